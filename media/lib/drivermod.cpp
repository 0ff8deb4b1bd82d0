/*
 * Keeps a fixed table of driver libraries opened with dlopen, each with its handle, entry points
 * and the name it reports. Loading builds a path beside the running program, resolves three
 * symbols, and stores an entry only after the driver's enter function has given a name. Lookup
 * compares those reported names, not file names. Unloading empties the table, so pointers obtained
 * from a lookup must not be used afterwards.
 */
#include "media/lib/drivermod.h"

#include "media/lib/device_link.h"
#include "media/lib/logging.h"
#include "server/thread/sthread.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{

// Written only while the media program loads its modules, before any
// connection is served.
driver_module modules[DRIVER_MODULE_MAX];
int module_count = 0;

} // namespace

void driver_module_init()
{
    std::memset(modules, 0, sizeof modules);
    module_count = 0;
}

int driver_module_path(const char *name, char *path, int size)
{
    // The modules sit beside the program, wherever it was started from.
    char exe[4096];
    // readlink adds no terminating zero, so one byte of the buffer stays free for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        exe[n] = '\0';
        const char *slash = std::strrchr(exe, '/');
        if (slash)
            dir.assign(exe, static_cast<size_t>(slash - exe));
    }
    const int len = std::snprintf(path, static_cast<size_t>(size), "%s/%s.so", dir.c_str(), name);
    // snprintf returns the length the whole path needs, so a result of size or more means it was
    // cut.
    return (len > 0 && len < size) ? 1 : 0;
}

void *slib_load(const char *path)
{
    void *handle = dlopen(path, RTLD_LAZY);
    if (!handle)
        std::fprintf(stderr, "%s\n", dlerror());
    return handle;
}

void slib_unload(void *handle)
{
    if (handle)
        dlclose(handle);
}

void *slib_sym(void *handle, const char *name)
{
    return dlsym(handle, name);
}

int driver_module_load(const char *name)
{
    char path[512];
    if (!driver_module_path(name, path, sizeof path))
        return 0;
    // Checked before the library is opened, so a full table runs none of its code.
    if (module_count >= DRIVER_MODULE_MAX) {
        log_printf(logger, 1, "driver_module_load: table full, %s not loaded\n", name);
        return 0;
    }
    void *handle = slib_load(path);
    if (!handle)
        return 0;
    auto *fn_new = reinterpret_cast<comm_driver_new_fn>(slib_sym(handle, "comm_driver_new"));
    auto *fn_enter = reinterpret_cast<comm_driver_enter_fn>(slib_sym(handle, "comm_driver_enter"));
    auto *fn_leave = reinterpret_cast<comm_driver_leave_fn>(slib_sym(handle, "comm_driver_leave"));
    if (!fn_new || !fn_enter || !fn_leave) {
        slib_unload(handle);
        return 0;
    }
    const char *driver_name = fn_enter();
    if (!driver_name) {
        slib_unload(handle);
        return 0;
    }
    // The table keeps the driver's own name pointer, not a copy, so the library must stay open
    // while the entry is in use.
    modules[module_count++] = driver_module{handle, fn_new, fn_leave, fn_enter, driver_name};
    return 1;
}

int driver_module_unload_all()
{
    for (int i = 0; i < module_count; ++i)
        modules[i].comm_driver_leave();
    // Listen threads that are just ending may still run module code: the
    // libraries close once they are out, or after four seconds.
    device_link_wait_all_ended(4);
    for (int i = 0; i < module_count; ++i)
        slib_unload(modules[i].handle);
    driver_module_init();
    return 1;
}

const driver_module *driver_module_find(const char *name)
{
    for (int i = 0; i < module_count; ++i)
        if (std::strcmp(modules[i].name, name) == 0)
            return &modules[i];
    return nullptr;
}

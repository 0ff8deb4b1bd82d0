// Driver modules: shared libraries loaded by name that create device
// records for one kind of device.
#pragma once

#include "media/lib/comm_master.h"

typedef cdev *(*comm_driver_new_fn)(int socket, const char *type, int passive, const char *options);
typedef const char *(*comm_driver_enter_fn)();
typedef int (*comm_driver_leave_fn)();

// Entry points every driver module defines.
extern "C" {
cdev *comm_driver_new(int socket, const char *type, int passive, const char *options);
const char *comm_driver_enter();
int comm_driver_leave();
int listen_func(cdev *device);
}

struct driver_module {
    void *handle;
    comm_driver_new_fn comm_driver_new;
    comm_driver_leave_fn comm_driver_leave;
    comm_driver_enter_fn comm_driver_enter;
    const char *name;
};

enum { DRIVER_MODULE_MAX = 5 };

void driver_module_init();
// Loads "<name>.so" from the media program's own directory.
int driver_module_load(const char *name);
int driver_module_unload_all();
const driver_module *driver_module_find(const char *name);

// The file of a module: the directory of the running program, "/", the
// name and ".so". 0 when it does not fit size.
int driver_module_path(const char *name, char *path, int size);

void *slib_load(const char *path);
void slib_unload(void *handle);
void *slib_sym(void *handle, const char *name);

// Tests loading driver modules: the module path and refusal of missing or incomplete modules.
#include "media/lib/drivermod.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{

std::string program_dir()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    std::string s(exe);
    return s.substr(0, s.rfind('/'));
}

TEST(DriverModule, PathIsBesideTheProgram)
{
    char path[512];
    ASSERT_EQ(driver_module_path("serial", path, sizeof path), 1);
    EXPECT_EQ(std::string(path), program_dir() + "/serial.so");
    EXPECT_EQ(driver_module_path(std::string(600, 'x').c_str(), path, sizeof path), 0);
}

TEST(DriverModule, LoadsFindsExactlyAndRefusesIncompleteModules)
{
    // Found from the program's directory whatever the working directory.
    ASSERT_EQ(chdir("/"), 0);
    driver_module_init();
    EXPECT_EQ(driver_module_load("nosymdrv"), 0);
    EXPECT_EQ(driver_module_find("nosymdrv"), nullptr);
    EXPECT_EQ(driver_module_load("no-such-module"), 0);

    ASSERT_EQ(driver_module_load("testdrv"), 1);
    const driver_module *m = driver_module_find("testdrv");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "testdrv");
    EXPECT_NE(m->comm_driver_new, nullptr);
    EXPECT_EQ(driver_module_find("testdr"), nullptr);
    EXPECT_EQ(driver_module_find("testdrv2"), nullptr);
    EXPECT_EQ(driver_module_find(""), nullptr);

    // The table holds five modules.
    for (int i = 1; i < DRIVER_MODULE_MAX; ++i)
        EXPECT_EQ(driver_module_load("testdrv"), 1);
    EXPECT_EQ(driver_module_load("testdrv"), 0);

    auto counts = reinterpret_cast<int *(*)()>(dlsym(m->handle, "testdrv_counts_storage"))();
    // Keep the library mapped to read the counter after unloading.
    void *keep = dlopen((program_dir() + "/testdrv.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(keep, nullptr);
    const int left = counts[2];
    EXPECT_EQ(driver_module_unload_all(), 1);
    EXPECT_EQ(counts[2], left + DRIVER_MODULE_MAX);
    EXPECT_EQ(driver_module_find("testdrv"), nullptr);
    dlclose(keep);
}

} // namespace

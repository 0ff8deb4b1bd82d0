// Tests loading driver modules: the module path, refusal of missing or
// incomplete modules, and unloading only once the listen threads are out.
#include "media/lib/device_link.h"
#include "media/lib/drivermod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Works out the program's directory separately from the code under test, so the two can be
// compared. If the link cannot be read, the result is empty.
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
    // 600 characters cannot fit in 512 bytes, so the path must be refused, not cut.
    EXPECT_EQ(driver_module_path(std::string(600, 'x').c_str(), path, sizeof path), 0);
}

TEST(DriverModule, LoadsFindsExactlyAndRefusesIncompleteModules)
{
    // Found from the program's directory whatever the working directory.
    ASSERT_EQ(chdir("/"), 0);
    // Starts from an empty table, so the count of free entries below does not depend on earlier
    // tests.
    driver_module_init();
    EXPECT_EQ(driver_module_load("nosymdrv"), 0);
    // A refused module must not leave an entry behind.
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
    // Loading a name again takes another entry: the first load and the four in the loop fill all
    // five, so the sixth is refused.
    EXPECT_EQ(driver_module_load("testdrv"), 0);

    // Fetched before unloading, because m points into the table, which is cleared then.
    auto counts = reinterpret_cast<int *(*)()>(dlsym(m->handle, "testdrv_counts_storage"))();
    // Keep the library mapped to read the counter after unloading.
    void *keep = dlopen((program_dir() + "/testdrv.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD opens nothing new but adds a reference to the library already loaded. Without
    // it, counts would point to unmapped memory after the unload.
    ASSERT_NE(keep, nullptr);
    const int left = counts[2];
    EXPECT_EQ(driver_module_unload_all(), 1);
    // Every entry's leave function is called, so one library loaded five times counts five leaves.
    EXPECT_EQ(counts[2], left + DRIVER_MODULE_MAX);
    EXPECT_EQ(driver_module_find("testdrv"), nullptr);
    dlclose(keep);
}

// Gives read the int-sized signature that device_link calls through.
int read_handle(int handle, void *buffer, int size)
{
    return static_cast<int>(read(handle, buffer, static_cast<size_t>(size)));
}

TEST(DeviceLink, UnloadingWaitsOnlyWhileAListenThreadRuns)
{
    int media[2], device_end[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, media), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, device_end), 0);
    // The device carries one end of the media pair; the other end, media[1], stands for the
    // server.
    cdev *device = cdev_new(media[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    device_link link;
    device_link_init(&link, device, "testlink", read_handle, "gone");

    // A bound of 0 seconds asks for the present state without waiting, and no listen thread has
    // started yet.
    EXPECT_EQ(device_link_wait_all_ended(0), 1);
    ASSERT_EQ(device_link_start(&link, device_end[0]), 1);
    EXPECT_EQ(device_link_wait_all_ended(0), 0); // the bound, with the thread still reading
    device_link_stop(&link);
    // One second leaves a thread that is just ending time to get out of the counted code.
    EXPECT_EQ(device_link_wait_all_ended(1), 1);

    device_link_free(&link);
    cdev_delete(device);
    for (int fd : {media[0], media[1], device_end[0], device_end[1]})
        close(fd);
}

// A frame the device gives in one read reaches the server in one send, cut
// into "R" messages of at most 256 bytes.
TEST(DeviceLink, ForwardsAReadInOneSendOfMessagesUpTo256Bytes)
{
    // Packets on the media side: a read gives exactly one send.
    int media[2], device_end[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, media), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, device_end), 0);
    cdev *device = cdev_new(media[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    device_link link;
    device_link_init(&link, device, "testlink", read_handle, "gone");
    ASSERT_EQ(device_link_start(&link, device_end[0]), 1);

    std::string frame(600, '\0');
    // Since 7 is odd, each full run of 256 bytes holds every byte value, zeros included, so code
    // that treated the data as text would fail.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<char>(i * 7);
    ASSERT_EQ(write(device_end[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    char got[4096];
    // A packet socket returns one send per read. The 600 bytes and three headers of three bytes
    // make 609, well within the buffer.
    const ssize_t n = read(media[1], got, sizeof got);
    device_link_stop(&link);

    std::string want;
    // Cuts 600 into 256, 256 and 88. The length counts the letter as well, so the headers hold 257
    // (01 01) twice and 89 (00 59) once.
    for (size_t at = 0; at < frame.size(); at += 256) {
        const size_t count = std::min<size_t>(256, frame.size() - at);
        want += static_cast<char>((count + 1) >> 8);
        want += static_cast<char>((count + 1) & 0xFF);
        want += 'R';
        want += frame.substr(at, count);
    }
    // A failed read gives an empty string here, as -1 cast to size_t would ask for a huge one.
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), want);

    device_link_free(&link);
    cdev_delete(device);
    for (int fd : {media[0], media[1], device_end[0], device_end[1]})
        close(fd);
}

TEST(DeviceLink, HardwareWaitsOnlyShortenFromTheEnvironment)
{
    // Values from 0 to the full wait are taken as they are. Larger, negative, empty or partly
    // numeric ones, such as "1s", leave the wait at 3000.
    struct {
        const char *value; // none: unset
        int ms;
    } cases[] = {{nullptr, 3000}, {"100", 100}, {"0", 0},   {"3000", 3000},
                 {"3001", 3000},  {"-1", 3000}, {"", 3000}, {"1s", 3000}};
    for (const auto &c : cases) {
        if (c.value)
            setenv("JX_TEST_WAIT", c.value, 1);
        else
            unsetenv("JX_TEST_WAIT");
        EXPECT_EQ(device_wait_ms("JX_TEST_WAIT", 3000), c.ms) << (c.value ? c.value : "-");
    }
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests.
    unsetenv("JX_TEST_WAIT");
}

} // namespace

// Tests the webmask forms.
#include "server/web/http_webmask.h"

#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

TEST(HttpWebmask, LoadForms)
{
    std::string file = std::filesystem::temp_directory_path() / ("jx_mask_" + std::to_string(getpid()));
    std::ofstream(file) << "!10.1.*\n10.*\n";
    // Mask files that are no regular file, or beyond the bound of a list of
    // masks, let nobody in, and none stops the reader (a pipe would).
    const std::string pipe = file + ".pipe", dir = file + ".dir", device = file + ".dev",
                      large = file + ".big";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(dir);
    std::filesystem::create_symlink("/dev/zero", device);
    {
        std::ofstream out(large);
        for (int i = 0; i < 20000; ++i)
            out << "10.*\n";
    }
    struct Case {
        std::string value;
        const char *peer;
        int allowed;
    } cases[] = {
        {"*", "8.8.8.8", 1},
        {"@" + file, "10.1.2.3", 0},
        {"@" + file, "10.2.3.4", 1},
        {"@/nonexistent/mask", "10.2.3.4", 0}, // an unreadable mask file lets nobody in
        {"@" + pipe, "10.2.3.4", 0},
        {"@" + dir, "10.2.3.4", 0},
        {"@" + device, "10.2.3.4", 0},
        {"@" + large, "10.2.3.4", 0},
        {"localnet", "127.0.0.1", 1},
        {"localnet", "203.0.113.9", 0},
        {"192.168.*", "192.168.1.5", 1},
        {"192.168.*", "10.0.0.1", 0},
    };
    for (const Case &c : cases) {
        char *mask = http_webmask_load(c.value.c_str(), -1);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(http_webmask_allows(mask, "192.0.2.1", c.peer), c.allowed) << c.value << " " << c.peer;
        jx_free(mask);
    }
    for (const std::string &made : {file, pipe, dir, device, large})
        std::filesystem::remove(made);

    // "local" without a socket stays, and is resolved per connection.
    char *mask = http_webmask_load("local", -1);
    EXPECT_STREQ(mask, "local");
    EXPECT_EQ(http_webmask_allows(mask, "192.0.2.1", "192.0.2.1"), 1);
    EXPECT_EQ(http_webmask_allows(mask, "192.0.2.1", "192.0.2.2"), 0);
    jx_free(mask);
}

// A mask of "local" with no local address given asks the connection's
// socket for it; any other mask, or a given address, asks nothing.
TEST(HttpWebmask, LocalAddressAskedOfTheSocket)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length), 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    struct Case {
        const char *mask;
        const char *local; // given, or none
        int socket;
        const char *peer;
        int allowed;
    } cases[] = {
        {"local", nullptr, served, "127.0.0.1", 1},
        {"local", nullptr, served, "10.0.0.1", 0},
        {"local", "192.0.2.5", served, "192.0.2.5", 1},
        {"local", "192.0.2.5", served, "127.0.0.1", 0},
        {"local", nullptr, -1, "127.0.0.1", 0}, // no socket: no address
        {"10.*", nullptr, served, "10.1.1.1", 1},
        {"10.*", nullptr, served, "127.0.0.1", 0},
        {"*", nullptr, -1, "8.8.8.8", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_webmask_allows_on(c.mask, c.local, c.socket, c.peer), c.allowed)
            << c.mask << " " << (c.local ? c.local : "(asked)") << " " << c.peer;
    close(served);
    close(client);
    close(listener);
}

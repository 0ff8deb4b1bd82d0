// Tests the webmask forms.
#include "server/web/http_webmask.h"

#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

TEST(HttpWebmask, LoadForms)
{
    std::string file = std::filesystem::temp_directory_path() / ("jx_mask_" + std::to_string(getpid()));
    std::ofstream(file) << "!10.1.*\n10.*\n";
    struct Case {
        std::string value;
        const char *peer;
        int allowed;
    } cases[] = {
        {"*", "8.8.8.8", 1},
        {"@" + file, "10.1.2.3", 0},
        {"@" + file, "10.2.3.4", 1},
        {"@/nonexistent/mask", "10.2.3.4", 0}, // an unreadable mask file lets nobody in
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
    std::filesystem::remove(file);

    // "local" without a socket stays, and is resolved per connection.
    char *mask = http_webmask_load("local", -1);
    EXPECT_STREQ(mask, "local");
    EXPECT_EQ(http_webmask_allows(mask, "192.0.2.1", "192.0.2.1"), 1);
    EXPECT_EQ(http_webmask_allows(mask, "192.0.2.1", "192.0.2.2"), 0);
    jx_free(mask);
}

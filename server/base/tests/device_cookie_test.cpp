#include "server/base/device_cookie.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct key_file {
    std::string path;
    key_file()
    {
        char name[] = "/tmp/device_key_XXXXXX";
        path = mkdtemp(name);
        path += "/device.key";
    }
    ~key_file()
    {
        device_cookie_close();
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
};

// A cookie names its user and lasts its days, across a restart (the key is
// kept); anything changed, another user, another key or no key makes it
// worthless.
TEST(DeviceCookie, ValidOnlyForItsUserUnchangedAndInTime)
{
    key_file key;
    const std::time_t now = 1800000000;
    EXPECT_EQ(device_cookie_make("admin", now), ""); // no key yet
    ASSERT_EQ(device_cookie_open(key.path.c_str()), 1);
    struct stat st {
    };
    ASSERT_EQ(stat(key.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string cookie = device_cookie_make("admin", now);
    ASSERT_FALSE(cookie.empty());
    EXPECT_TRUE(device_cookie_valid(cookie, "admin", now + 3600));

    std::string tampered = cookie;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const std::string later_issue = device_cookie_make("admin", now).replace(11, 1, "9");
    const struct {
        std::string value, user;
        std::time_t at;
        bool valid;
    } cases[] = {
        {cookie, "anna", now, false},                                    // another user
        {cookie, "Admin", now, false},                                   // names are exact
        {tampered, "admin", now, false},                                 // its signature
        {later_issue, "admin", now, false},                              // its time
        {cookie, "admin", now + DEVICE_COOKIE_DAYS * 86400L + 1, false}, // too old
        {cookie, "admin", now - 3600, false},                            // from the future
        {"", "admin", now, false},                                       // none
        {"61646d696e.1800000000", "admin", now, false},                  // no signature
        {std::string(300, 'a'), "admin", now, false},                    // too long
        {cookie, "admin", now + DEVICE_COOKIE_DAYS * 86400L - 1, true},  // still in time
    };
    for (const auto &c : cases)
        EXPECT_EQ(device_cookie_valid(c.value, c.user, c.at), c.valid) << c.value << " " << c.user;

    // The key survives a restart; another server's key does not take it.
    device_cookie_close();
    EXPECT_FALSE(device_cookie_valid(cookie, "admin", now));
    ASSERT_EQ(device_cookie_open(key.path.c_str()), 1);
    EXPECT_TRUE(device_cookie_valid(cookie, "admin", now));
    key_file other;
    ASSERT_EQ(device_cookie_open(other.path.c_str()), 1);
    EXPECT_FALSE(device_cookie_valid(cookie, "admin", now));
}

TEST(DeviceCookie, FoundInACookieHeader)
{
    const struct {
        const char *header;
        std::string value;
    } cases[] = {
        {"JXDEVICE=abc.1.ff", "abc.1.ff"},
        {"UID=x; JXDEVICE=abc.1.ff; other=1", "abc.1.ff"},
        {"XJXDEVICE=abc; JXDEVICEX=1", ""},
        {"UID=x", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(device_cookie_from_header(c.header), c.value) << (c.header ? c.header : "(none)");
}

// A key file of the wrong size is no key (and is not replaced).
TEST(DeviceCookie, AShortKeyFileIsNoKey)
{
    key_file key;
    std::FILE *f = std::fopen(key.path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("short", f);
    std::fclose(f);
    EXPECT_EQ(device_cookie_open(key.path.c_str()), 0);
    EXPECT_EQ(device_cookie_make("admin", 1), "");
    EXPECT_EQ(std::filesystem::file_size(key.path), 5u);
}

} // namespace

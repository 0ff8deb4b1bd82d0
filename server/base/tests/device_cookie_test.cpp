#include "server/base/device_cookie.h"

#include "server/platform/jx_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

constexpr const char *kHash = "$6$salt1$hash-of-admin";

// A cookie names its user and lasts its days, across a restart (the key is
// kept); anything changed, another user, another password, another key or
// no key makes it worthless.
TEST(DeviceCookie, ValidOnlyForItsUserUnchangedAndInTime)
{
    key_file key;
    const std::time_t now = 1800000000;
    EXPECT_EQ(device_cookie_make("admin", kHash, now), ""); // no key yet
    ASSERT_EQ(device_cookie_open(key.path.c_str()), 1);
    struct stat st {
    };
    ASSERT_EQ(stat(key.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(device_cookie_make("admin", "", now), ""); // an account without a password
    const std::string cookie = device_cookie_make("admin", kHash, now);
    ASSERT_FALSE(cookie.empty());
    EXPECT_TRUE(device_cookie_valid(cookie, "admin", kHash, now + 3600));

    std::string tampered = cookie;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const std::string later_issue = device_cookie_make("admin", kHash, now).replace(11, 1, "9");
    const struct {
        std::string value, user, hash;
        std::time_t at;
        bool valid;
    } cases[] = {
        {cookie, "anna", kHash, now, false},                                    // another user
        {cookie, "Admin", kHash, now, false},                                   // names are exact
        {cookie, "admin", "$6$salt2$hash-of-admin", now, false},                // password changed
        {cookie, "admin", "", now, false},                                      // password removed
        {tampered, "admin", kHash, now, false},                                 // its signature
        {later_issue, "admin", kHash, now, false},                              // its time
        {cookie, "admin", kHash, now + DEVICE_COOKIE_DAYS * 86400L + 1, false}, // too old
        {cookie, "admin", kHash, now - 3600, false},                            // from the future
        {"", "admin", kHash, now, false},                                       // none
        {"61646d696e.1800000000", "admin", kHash, now, false},                  // no signature
        {std::string(300, 'a'), "admin", kHash, now, false},                    // too long
        {cookie, "admin", kHash, now + DEVICE_COOKIE_DAYS * 86400L - 1, true},  // still in time
    };
    for (const auto &c : cases)
        EXPECT_EQ(device_cookie_valid(c.value, c.user, c.hash, c.at), c.valid) << c.value << " " << c.user;

    // The key survives a restart; another server's key does not take it.
    device_cookie_close();
    EXPECT_FALSE(device_cookie_valid(cookie, "admin", kHash, now));
    ASSERT_EQ(device_cookie_open(key.path.c_str()), 1);
    EXPECT_TRUE(device_cookie_valid(cookie, "admin", kHash, now));
    key_file other;
    ASSERT_EQ(device_cookie_open(other.path.c_str()), 1);
    EXPECT_FALSE(device_cookie_valid(cookie, "admin", kHash, now));
}

// Every device cookie of the header, in order (a stale one in front hides
// none behind it), a bounded number of them.
TEST(DeviceCookie, FoundInACookieHeader)
{
    using values = std::vector<std::string>;
    std::string many;
    for (std::size_t i = 0; i < DEVICE_COOKIE_HEADER_MAX + 2; ++i)
        many += "JXDEVICE=" + std::to_string(i) + "; ";
    values first_ones;
    for (std::size_t i = 0; i < DEVICE_COOKIE_HEADER_MAX; ++i)
        first_ones.push_back(std::to_string(i));
    const struct {
        const char *header;
        values found;
    } cases[] = {
        {"JXDEVICE=abc.1.ff", {"abc.1.ff"}},
        {"UID=x; JXDEVICE=abc.1.ff; other=1", {"abc.1.ff"}},
        {"JXDEVICE=old.1.00; UID=x; JXDEVICE=abc.2.ff", {"old.1.00", "abc.2.ff"}},
        {"JXDEVICE=; JXDEVICE=abc.2.ff", {"", "abc.2.ff"}},
        {"XJXDEVICE=abc; JXDEVICEX=1", {}},
        {"UID=x", {}},
        {"", {}},
        {nullptr, {}},
        {many.c_str(), first_ones},
    };
    for (const auto &c : cases)
        EXPECT_EQ(device_cookies_from_header(c.header), c.found) << (c.header ? c.header : "(none)");
    const values cut = device_cookies_from_header(("JXDEVICE=" + std::string(1000, 'a')).c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LT(cut[0].size(), 300u);
}

// A key file that is there but no key is said on the console in one line:
// one emptied or cut short is replaced by a new key; a directory or a file
// longer than a key is left as it was and cookies are off.
TEST(DeviceCookie, ADamagedKeyFileIsSaidAndReplacedOnlyWhenSafe)
{
    static std::vector<std::string> lines;
    jx_console_set_callback([](const char *line) { lines.emplace_back(line); });
    enum kind { file, directory };
    const struct {
        const char *label;
        kind what;
        std::string content;
        int opened;
        const char *said; // in the one line
    } cases[] = {
        {"empty", file, "", 1, "was empty; a new key is made"},
        {"truncated", file, std::string(20, 'k'), 1, "was cut short; a new key is made"},
        {"longer", file, std::string(40, 'k'), 0, "is longer than a key; cookies are off"},
        {"a directory", directory, "", 0, "is a directory, not a key; cookies are off"},
        {"whole", file, std::string(32, 'k'), 1, nullptr},
    };
    for (const auto &c : cases) {
        key_file key;
        lines.clear();
        if (c.what == directory) {
            ASSERT_TRUE(std::filesystem::create_directory(key.path));
        } else {
            std::FILE *f = std::fopen(key.path.c_str(), "w");
            ASSERT_TRUE(f);
            std::fwrite(c.content.data(), 1, c.content.size(), f);
            std::fclose(f);
        }
        EXPECT_EQ(device_cookie_open(key.path.c_str()), c.opened) << c.label;
        EXPECT_EQ(device_cookie_make("admin", kHash, 1).empty(), c.opened == 0) << c.label;
        if (c.said) {
            ASSERT_EQ(lines.size(), 1u) << c.label;
            EXPECT_NE(lines[0].find(key.path), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{}) << c.label;
        }
        if (c.what == directory) {
            EXPECT_TRUE(std::filesystem::is_directory(key.path)) << c.label;
        } else {
            // Replaced by a new key (private), or left as it was.
            EXPECT_EQ(std::filesystem::file_size(key.path), c.opened ? 32u : c.content.size()) << c.label;
            if (c.opened && c.said) {
                struct stat st {
                };
                ASSERT_EQ(stat(key.path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << c.label;
                // The new key stays: it is read again as it is.
                device_cookie_close();
                lines.clear();
                EXPECT_EQ(device_cookie_open(key.path.c_str()), 1) << c.label;
                EXPECT_EQ(lines, std::vector<std::string>{}) << c.label;
            }
        }
    }
    jx_console_set_callback(nullptr);
}

} // namespace

// Tests the language tables: lookup with fallback, the shipped table, format checks and damaged files.
#include "server/base/localizer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <jx_test_paths.h>
#include <string>

namespace
{

std::string u16(std::size_t n)
{
    return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}
std::string entry(const std::string &key, const std::string &text)
{
    return u16(key.size()) + key + u16(text.size()) + text;
}

class Localizer : public testing::Test
{
  protected:
    void SetUp() override
    {
        char templ[] = "/tmp/localizer_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        loc_ = loc_new();
    }
    void TearDown() override
    {
        loc_free(loc_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Compiles a key=text source with the build tool into <dir>/<base>_en.lng.
    void compile(const std::string &base, const std::string &source)
    {
        std::ofstream(dir_ + "/src.txt") << source;
        const std::string cmd =
            std::string(JX_LNGC) + " lng '" + dir_ + "/src.txt' '" + dir_ + "/" + base + "_en.lng'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void write(const std::string &base, const std::string &bytes)
    {
        std::ofstream(dir_ + "/" + base + "_en.lng", std::ios::binary) << bytes;
    }
    int load(const std::string &base) { return loc_load(loc_, (dir_ + "/" + base).c_str(), "en"); }

    std::string dir_;
    localizer *loc_ = nullptr;
};

} // namespace

TEST_F(Localizer, LookupWithMissingKeyFallback)
{
    compile("login", "warning=Warning\ntext_files=%s files\ntext_files=Second\nempty=\n");
    ASSERT_EQ(load("login"), 1);
    EXPECT_STREQ(localize(loc_, "warning"), "Warning");
    EXPECT_STREQ(localize(loc_, "Warning"), "Warning");     // keys are case-sensitive: the key itself
    EXPECT_STREQ(localize(loc_, "text_files"), "%s files"); // the first of two
    EXPECT_STREQ(localize(loc_, "empty"), "");
    const char *missing = "no_such_key";
    EXPECT_EQ(localize(loc_, missing), missing); // the very text given
    EXPECT_EQ(localize(nullptr, missing), missing);

    // Loading adds to the table; it is not emptied first.
    compile("more", "other=Other\nwarning=Later\n");
    ASSERT_EQ(load("more"), 1);
    EXPECT_STREQ(localize(loc_, "other"), "Other");
    EXPECT_STREQ(localize(loc_, "warning"), "Warning");
}

TEST_F(Localizer, ValueTextsFallBackToTheirPrefix)
{
    compile("job", "text_denied_val_0x01=Bad data\ntext_denied_val=Refused (reason %i)\n");
    ASSERT_EQ(load("job"), 1);
    struct {
        const char *prefix;
        std::uint32_t value;
        const char *text;
    } const cases[] = {
        {"text_denied_val", 1, "Bad data"},
        {"text_denied_val", 0x2a, "Refused (reason 42)"}, // a code the table does not know
        {"sub_err_val", 0x12, "sub_err_val_0x12"},        // no text at all: the key
    };
    for (const auto &c : cases) {
        char buffer[64];
        EXPECT_STREQ(localize_value_hex8(loc_, c.prefix, c.value, buffer, sizeof buffer), c.text) << c.value;
    }
}

// A state a peer reports in decimal keys ("<prefix>_%i"): its own text,
// else the prefix's format of it, never the raw key while either exists.
TEST_F(Localizer, DecimalValueTextsFallBackToTheirPrefix)
{
    compile("pbx", "cfg_lan_cause_val_0=no fault\ncfg_lan_cause_val=cause %i\n"
                   "cfg_lan_status_sip_val=SIP status %i\n");
    ASSERT_EQ(load("pbx"), 1);
    struct {
        const char *prefix;
        std::int32_t value;
        const char *text;
    } const cases[] = {
        {"cfg_lan_cause_val", 0, "no fault"},
        {"cfg_lan_cause_val", 2, "cause 2"},
        {"cfg_lan_status_sip_val", 3, "SIP status 3"},
        {"cfg_lan_status_sip_val", 65535, "SIP status 65535"},
        {"cfg_lan_status_wan_val", 1, "cfg_lan_status_wan_val_1"}, // no text at all: the key
    };
    for (const auto &c : cases) {
        char buffer[64];
        EXPECT_STREQ(localize_value_int(loc_, c.prefix, c.value, buffer, sizeof buffer), c.text) << c.value;
    }
}

// The test mode records each key a table has no text of, once, under the
// table's base name; lookups that found a text and lookups with a fallback
// of their own (a value's text falling back to its prefix) record nothing.
TEST_F(Localizer, TestModeRecordsEveryMissingKeyOnce)
{
    compile("job", "warning=Warning\ntext_denied_val_0x01=Bad data\ntext_denied_val=Refused (reason %i)\n");
    ASSERT_EQ(load("job"), 1);
    const std::string record = dir_ + "/missing.txt";
    loc_record_missing_keys(record.c_str());
    char buffer[64];
    localize(loc_, "warning");
    localize(loc_, "cfg_lan_status_sip_val_3");
    localize(loc_, "cfg_lan_status_sip_val_3");
    localize_format(loc_, "text_%s_gone", "x");
    localize_value_hex8(loc_, "text_denied_val", 0x01, buffer, sizeof buffer);
    localize_value_hex8(loc_, "text_denied_val", 0x2a, buffer, sizeof buffer);
    localize_value_hex8(loc_, "sub_err_val", 0x12, buffer, sizeof buffer);
    EXPECT_EQ(loc_find(loc_, "absent_key"), nullptr);
    EXPECT_STREQ(loc_find(loc_, "warning"), "Warning");
    loc_record_missing_keys(nullptr);
    localize(loc_, "after_the_mode");

    std::ifstream in(record);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "job cfg_lan_status_sip_val_3\njob text_%s_gone\njob sub_err_val_0x12\n");
}

TEST_F(Localizer, ShippedTableLoads)
{
    EXPECT_EQ(loc_load(loc_, JX_BINARY_DIR "/lang/login", "en"), 1);
}

TEST_F(Localizer, FormatsOnlyWhenConversionsMatchTheArguments)
{
    compile("fmt", "one_text=%s files\n"
                   "two_ints=%i of %i\n"
                   "long=%ld bytes\n"
                   "width=[%*d]\n"
                   "real=%5.2f%%\n"
                   "pct=100%%\n"
                   "write=%n\n"
                   "pos=%1$s\n"
                   "ptr=%p\n"
                   "trail=50%\n");
    ASSERT_EQ(load("fmt"), 1);
    char buf[64];
    struct {
        std::string got, want;
    } cases[] = {
        {localize_format(loc_, "one_text", "3"), "3 files"},
        {localize_format(loc_, "one_text", 3), "%s files"}, // an int for %s: shown as it is
        {localize_format(loc_, "one_text"), "%s files"},    // no argument at all
        {localize_format(loc_, "two_ints", 1, 2), "1 of 2"},
        {localize_format(loc_, "two_ints", 1), "%i of %i"},
        {localize_format(loc_, "two_ints", 1, 2, 3), "1 of 2"}, // extra arguments are harmless
        {localize_format(loc_, "two_ints", 'a', short{2}), "97 of 2"},
        {localize_format(loc_, "two_ints", 1L, 2), "%i of %i"},
        {localize_format(loc_, "long", 5L), "5 bytes"},
        {localize_format(loc_, "long", 5), "%ld bytes"},
        {localize_format(loc_, "width", 4, 7), "[   7]"},
        {localize_format(loc_, "real", 2.5), " 2.50%"},
        {localize_format(loc_, "real", 2.5f), " 2.50%"},
        {localize_format(loc_, "pct"), "100%"},
        {localize_format(loc_, "write", &buf), "%n"},
        {localize_format(loc_, "pos", "x"), "%1$s"},
        {localize_format(loc_, "ptr", static_cast<void *>(nullptr)), "(nil)"},
        {localize_format(loc_, "trail"), "50%"},
        // A missing key is never a format.
        {localize_format(loc_, "no_conversion", 1), "no_conversion"},
        {localize_format(loc_, "missing %s%n", "x"), "missing %s%n"},
        {localize_snprintf(loc_, "one_text", buf, 5, "1234"), "1234"},
        {localize_snprintf(loc_, "no_such_key", buf, 4), "no_"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(localize_format(loc_, "pct"), localize_format(loc_, "one_text", "x")); // one shared buffer
    EXPECT_DEATH(localize_snprintf(loc_, "pct", buf, 0), "Assertion failed: localizer.cpp");
}

TEST_F(Localizer, KeyBuilders)
{
    EXPECT_STREQ(loc_key_hex8("cfg_phone_port_val", 10), "cfg_phone_port_val_0x0a");
    EXPECT_STREQ(loc_key_int("p", -1), "p_-1");
    EXPECT_STREQ(loc_key_hex16("module_val", 0xb0), "module_val_0x00b0");
    EXPECT_STREQ(loc_key_hex32("k", 0xdeadbeef), "k_0xdeadbeef");
    EXPECT_EQ(loc_key_int("a", 1), loc_key_hex8("b", 2)); // one shared buffer
    // A long prefix is cut to the 64-byte buffer.
    EXPECT_EQ(std::string(loc_key_int(std::string(100, 'x').c_str(), 5)), std::string(63, 'x'));
}

TEST_F(Localizer, DamagedFilesStopAtTheDamage)
{
    struct {
        const char *name;
        std::string bytes;
        int result;
        int loaded; // how many of the keys a, b, c are found
    } cases[] = {
        {"long_key", u16(3) + entry("a", "A") + entry(std::string(64, 'k'), "B") + entry("c", "C"), 1, 1},
        {"long_text", u16(3) + entry("a", "A") + entry("b", std::string(4096, 't')) + entry("c", "C"), 1, 1},
        {"max_sizes", u16(2) + entry("a", "A") + entry(std::string(63, 'k'), std::string(4095, 't')), 1, 1},
        {"count_short", u16(5) + entry("a", "A") + entry("b", "B"), 1, 2},
        {"count_low", u16(1) + entry("a", "A") + entry("b", "B"), 1, 1},
        {"cut_in_text", u16(2) + entry("a", "A") + u16(1) + "b" + u16(10) + "BB", 0, 1},
        {"cut_in_key", u16(2) + entry("a", "A") + u16(5) + "b", 0, 1},
        {"cut_in_length", u16(2) + entry("a", "A") + std::string(1, '\0'), 0, 1},
        {"cut_count", std::string(1, '\0'), 0, 0},
        {"empty", "", 0, 0},
    };
    for (auto &c : cases) {
        loc_free(loc_);
        loc_ = loc_new();
        write(c.name, c.bytes);
        EXPECT_EQ(load(c.name), c.result) << c.name;
        int found = 0;
        for (const char *k : {"a", "b", "c"})
            found += localize(loc_, k) != k;
        EXPECT_EQ(found, c.loaded) << c.name;
    }
    EXPECT_STREQ(localize(loc_, "a"), "a");
}

// The caller says why, by errno, in its own line with what came of it
// (loc_load_refusal): no second, bare line here.
TEST_F(Localizer, MissingFileLeavesTheReasonInErrno)
{
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(load("absent"), 0);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(loc_load(loc_, std::string(300, 'x').c_str(), "en"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    loc_free(nullptr);
}

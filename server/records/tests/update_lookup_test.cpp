// The update lookup over update.xml and the directory "updates" of a
// temporary variable directory.
#include "server/records/update_lookup.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"

namespace fs = std::filesystem;

namespace
{

// Exercises the two halves of the update lookup: update_xml_match picks a file name pattern from
// update.xml for a system and language, and update_find_newer uses such a pattern to look for a
// higher version in "updates". Both find their directory through the global server_config, which
// SetUp points at a fresh directory for the running test. The helpers match and newer copy the
// results out of safestring buffers, so the tests compare plain values.
class UpdateLookupTest : public ::testing::Test
{
  protected:
    fs::path dir;

    void SetUp() override
    {
        // Process id and test name together keep tests that run at the same time in separate
        // processes out of each other's directories.
        dir = fs::temp_directory_path() / ("update_lookup_test." + std::to_string(getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a directory under the same process id, and stray files in it
        // would change the lookup.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The table is global and outlives a single test, so it is created once and later tests
        // only replace the directory in it.
        if (!server_config)
            server_config = jx_strtab_new();
        jx_strtab_set(server_config, "jxsock:var-dir", dir.c_str());
    }
    void TearDown() override
    {
        // Drops the settings, so that a fixed address set by one test does not decide the lookups
        // of the next.
        ini_free();
        fs::remove_all(dir);
    }
    void write(const std::string &name, const std::string &text)
    {
        // The name may contain a subdirectory, as in "updates/other.txt", and opening the stream
        // would not create it.
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << text;
    }

    struct match_result {
        int code;
        std::string pattern, info;
        int mode;
    };
    match_result match(const char *os, const char *language)
    {
        safestring *pattern = safestring_new(64, 64);
        safestring *info = safestring_new(64, 64);
        match_result r{};
        // Starts outside the modes 0 to 2, so a test can tell that a failed match left the mode
        // untouched.
        r.mode = -1;
        r.code = update_xml_match("oem", os, language, pattern, info, &r.mode);
        // The texts must be copied before the buffers are freed below.
        r.pattern = safestring_cstr(pattern);
        r.info = safestring_cstr(info);
        safestring_free(pattern);
        safestring_free(info);
        return r;
    }
    struct newer_result {
        int code;
        std::string address, version;
    };
    newer_result newer(const char *os, const char *pattern, const char *version)
    {
        safestring *address = safestring_new(64, 64);
        safestring *found = safestring_new(64, 64);
        newer_result r{};
        r.code = update_find_newer(os, pattern, version, "http://h:5080/", address, found);
        r.address = safestring_cstr(address);
        r.version = safestring_cstr(found);
        safestring_free(address);
        safestring_free(found);
        return r;
    }
};

// The windows rule has a general info text without a language plus two for "en" and "it", and a
// second windows rule that must not be used. The modes cover "auto", "autoinfo" and "manual"; the
// linux rule puts its info before the pattern.
constexpr const char *kUpdateXml = R"(<?xml version="1.0"?>
<updates>
  <match os="linux"><info>pattern comes too late</info><pattern>late-{VMAJ}.{VMIN}.{VREV}</pattern></match>
  <match os="windows">
    <pattern>jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz</pattern>
    <info>Neue Version</info>
    <mode>auto</mode>
    <info lng="en">New version</info>
    <info lng="it">Nuova versione</info>
  </match>
  <match os="windows"><pattern>second</pattern></match>
  <match os="mac"><pattern>mac-{VMAJ}.{VMIN}.{VREV}</pattern><mode>autoinfo</mode></match>
  <match os="bsd"><pattern>bsd</pattern><mode>manual</mode></match>
</updates>
)";

TEST_F(UpdateLookupTest, MatchesTheFirstRuleWithAPatternForTheSystem)
{
    // German has no text of its own and falls back to the general "Neue Version". The modes map to
    // 2 for "auto", 1 for "autoinfo" and 0 for "manual". The placeholders come back unfilled, even
    // {OEM}. System names are case-sensitive, so "Windows" finds no rule and gives 3.
    struct row {
        const char *os, *language;
        int code;
        const char *pattern, *info;
        int mode;
    } rows[] = {
        {"windows", "en", 0, "jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz", "New version", 2},
        {"windows", "de", 0, "jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz", "Neue Version", 2},
        {"windows", "it", 0, "jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz", "Nuova versione", 2},
        {"mac", "en", 0, "mac-{VMAJ}.{VMIN}.{VREV}", "", 1},
        {"bsd", "en", 0, "bsd", "", 0},
        // The first child is no pattern: that match has none, and no other
        // match for the system follows.
        {"linux", "en", 3, "", "", -1},
        {"Windows", "en", 3, "", "", -1},
        {"", "en", 3, "", "", -1},
    };
    write("update.xml", kUpdateXml);
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.os) + "/" + r.language);
        match_result m = match(r.os, r.language);
        EXPECT_EQ(m.code, r.code);
        EXPECT_EQ(m.pattern, r.pattern);
        EXPECT_EQ(m.info, r.info);
        EXPECT_EQ(m.mode, r.mode);
    }
}

TEST_F(UpdateLookupTest, AMissingOrBrokenFileGivesOne)
{
    EXPECT_EQ(match("windows", "en").code, 1);
    // The elements are never closed. Although a rule for windows can be seen in the text, the
    // result is 1 as for an absent file, not the 3 of a missing rule.
    write("update.xml", "<updates><match os=\"windows\">");
    EXPECT_EQ(match("windows", "en").code, 1);
}

TEST_F(UpdateLookupTest, FindsTheNewestFileAboveTheClient)
{
    const char *pattern = "jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz";
    // Without the directory nothing is newer.
    EXPECT_EQ(newer("windows", pattern, "2.1.5").code, 5);
    // Version parts compare as numbers: 2.10.0 beats 2.9.9, which a text comparison would rank
    // higher. "jxclient-2.11.0.tgz" would win if it counted, but it lacks the {OEM} part and its
    // dash. The file contents play no role.
    for (const char *name : {"jxclient-x-2.1.5.tgz", "jxclient-x-2.10.0.tgz", "jxclient-x-2.9.9.tgz",
                             "jxclient-2.11.0.tgz", "jxclient-y-3.0", "jxclient-a b-2.10.0.tgz", "other.txt"})
        write(std::string("updates/") + name, "x");
    // Code 4 reports a newer file, 5 that none is higher, and 6 a client version without three
    // numbers. A client at 2.10.0 gets 5 because an equal version is not newer.
    struct row {
        const char *version;
        int code;
        const char *address, *found;
    } rows[] = {
        // "jxclient-y-3.0" fills only three placeholders and is passed over;
        // equal versions keep the earlier name, escaped in the address.
        {"2.1.5", 4, "http://h:5080/updates/jxclient-a%20b-2.10.0.tgz", "2.10.0"},
        {"2.9.9", 4, "http://h:5080/updates/jxclient-a%20b-2.10.0.tgz", "2.10.0"},
        {"2.10.0", 5, "", ""},
        {"9.0.0", 5, "", ""},
        // A client's version beyond the number range counts as the highest.
        {"99999.99999.99999", 5, "", ""},
        {"2.1", 6, "", ""},
        {"", 6, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.version);
        newer_result n = newer("windows", pattern, r.version);
        EXPECT_EQ(n.code, r.code);
        EXPECT_EQ(n.address, r.address);
        EXPECT_EQ(n.version, r.found);
    }
    // With the earlier name gone, the other 2.10.0 file is offered, which shows that the two were
    // tied.
    fs::remove(dir / "updates" / "jxclient-a b-2.10.0.tgz");
    newer_result n = newer("windows", pattern, "2.1.5");
    EXPECT_EQ(n.address, "http://h:5080/updates/jxclient-x-2.10.0.tgz");
}

TEST_F(UpdateLookupTest, AFixedAddressWinsForItsSystem)
{
    // This file would be a valid find for windows, so the result below shows that the fixed
    // address is taken ahead of the directory.
    write("updates/jxclient-x-9.0.0.tgz", "x");
    ini_set("update:url_windows", "http://example.invalid/setup.exe");
    // The version "bad" would otherwise give 6; with a fixed address it does not matter.
    newer_result n = newer("windows", "jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz", "bad");
    EXPECT_EQ(n.code, 100);
    EXPECT_EQ(n.address, "http://example.invalid/setup.exe");
    // No file name was matched, so there is no version to report.
    EXPECT_EQ(n.version, "");
    // The setting names windows only, so linux still searches the directory and finds 9.0.0 above
    // 1.0.0.
    EXPECT_EQ(newer("linux", "jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz", "1.0.0").code, 4);
}

} // namespace

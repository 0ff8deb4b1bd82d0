// Tests the settings table, the variable directory, the edition and the language choice.
#include "server/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/pbxdata/cfgpool.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"
#include "server/settings/tests/settings_fixture.h"

namespace
{

// Runs without the fixture and uses the process-wide table, so it frees the table itself; the last
// check shows that a freed table answers with the caller's default again. Names match in either
// case: set as "Country:Code", found as "country:code".
TEST(IniSettings, GetAndSet)
{
    EXPECT_STREQ(ini_get("country:code", "0"), "0");
    ini_set("Country:Code", "49");
    EXPECT_STREQ(ini_get("country:code", "0"), "49");
    // An empty value still counts as set: the lookup gives "" and not the default "0".
    ini_set("country:code", "");
    EXPECT_STREQ(ini_get("country:code", "0"), "");
    ini_free();
    EXPECT_STREQ(ini_get("country:code", "x"), "x");
}

TEST_F(SettingsTest, VarDirAndPaths)
{
    char buffer[502];
    EXPECT_STREQ(var_dir(), "");
    EXPECT_STREQ(var_path(buffer, sizeof buffer, "users.xml"), "users.xml");
    set_config("jxsock:var-dir", "/srv/jx");
    EXPECT_STREQ(var_dir(), "/srv/jx");
    EXPECT_STREQ(var_path(buffer, sizeof buffer, "jxsock.ini"), "/srv/jx/jxsock.ini");
    // The value "$HOME" is not used as a path: it stands for a .jxsock directory below the home
    // directory.
    set_config("jxsock:var-dir", "$HOME");
    const char *home = std::getenv("HOME");
    // Copied before setenv, because changing the environment may invalidate the pointer that
    // getenv returned.
    std::string saved_home = home ? home : "";
    setenv("HOME", "/home/tester", 1);
    EXPECT_STREQ(var_dir(), "/home/tester/.jxsock");
    setenv("HOME", saved_home.c_str(), 1);
}

// Sections and the keys within them come out sorted, with a capital first letter and quoted
// values, whatever order they were set in. The text up to and including the "#*END" line is kept
// as it was.
TEST_F(SettingsTest, IniSaveWritesSortedSectionsAndKeepsHeader)
{
    std::ofstream("jxsock.ini") << "; site notes\n# kept\n#*END\n[old]\nstale=1\n";
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    ini_set("variant:oem", "2");
    ini_set("app:contact", "1");
    ini_set("app:bill_n", "0");
    // Compared as whole names, "app-x:key" would sort before "app:contact", since '-' (0x2D) is
    // below ':' (0x3A). The expected text has [App] first, so the order must come from the section
    // names alone.
    ini_set("app-x:key", "late");
    ASSERT_EQ(ini_save(), 1);
    EXPECT_EQ(read_file("jxsock.ini"), "; site notes\n# kept\n#*END\n"
                                       "\n[App]\n    Bill_n = \"0\"\n    Contact = \"1\"\n"
                                       "\n[App-x]\n    Key = \"late\"\n"
                                       "\n[Old]\n    Stale = \"1\"\n"
                                       "\n[Variant]\n    Oem = \"2\"\n");
    struct stat st {
    };
    // The mask 0777 leaves the permission bits without the file type. The saved file must be
    // readable and writable by its owner only.
    ASSERT_EQ(stat("jxsock.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Text above the first section survives a save only if the end mark closes it. Without the mark
// the note is lost and the file starts with a fresh mark.
TEST_F(SettingsTest, IniSaveWithoutEndMarkDropsOldText)
{
    std::ofstream("jxsock.ini") << "; no marker\n[a]\nb=c\n";
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    ASSERT_EQ(ini_save(), 1);
    EXPECT_EQ(read_file("jxsock.ini"), "#*END\n\n[A]\n    B = \"c\"\n");
}

// An administrator edits jxsock.ini while the server runs; the server then
// changes a setting and saves.  Both changes must be in the file, and the
// server's table must hold the edit too.
TEST_F(SettingsTest, IniSaveTakesInAnEditMadeOnDisk)
{
    // One hand edit, one server change and the settings that must hold afterwards, both in the
    // saved file and in the table.
    struct Case {
        const char *what;
        const char *edited;     // the file after the hand edit
        const char *server_key; // what the server sets after the edit
        const char *server_value;
        std::vector<std::pair<const char *, const char *>> expect; // name, value ("" = absent)
    };
    const char *before = "#*END\n[Device]\n    Interface = \"serial,p,/dev/ttyS0\"\n[Ui]\n    Ajax = \"1\"\n";
    const Case cases[] = {
        {"added section",
         "#*END\n[Device]\n    Interface = \"serial,p,/dev/ttyS0\"\n[Ui]\n    Ajax = "
         "\"1\"\n[Ldap]\nsizelimit=20\n",
         "ui:ajax",
         "0",
         {{"ldap:sizelimit", "20"}, {"ui:ajax", "0"}, {"device:interface", "serial,p,/dev/ttyS0"}}},
        {"edited key the server did not touch",
         "#*END\n[Device]\nInterface = \"ethbridge,a,127.0.0.1/5051/5050\"\n[Ui]\nAjax = \"1\"\n",
         "ui:ajax",
         "0",
         {{"device:interface", "ethbridge,a,127.0.0.1/5051/5050"}, {"ui:ajax", "0"}}},
        {"both changed the same key: the server's later value wins",
         "#*END\n[Device]\n    Interface = \"serial,p,/dev/ttyS0\"\n[Ui]\n    Ajax = \"maybe\"\n",
         "ui:ajax",
         "0",
         {{"ui:ajax", "0"}, {"device:interface", "serial,p,/dev/ttyS0"}}},
        {"removed key",
         "#*END\n[Ui]\n    Ajax = \"1\"\n",
         "app:contact",
         "1",
         {{"device:interface", ""}, {"app:contact", "1"}, {"ui:ajax", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the table of the case before, whose settings would otherwise be saved into this
        // case's file.
        ini_free();
        std::ofstream("jxsock.ini") << before;
        ASSERT_EQ(ini_load("jxsock.ini"), 1);
        // The edit comes after the load, so the table still holds the old text's values. Each
        // edited text also differs in length from the first one, so the edit shows in the file
        // size even if both writes get the same time stamp.
        std::ofstream("jxsock.ini", std::ios::trunc) << c.edited;
        ini_set(c.server_key, c.server_value);
        ASSERT_EQ(ini_save(), 1);
        const std::string saved = read_file("jxsock.ini");
        // A separate table filled straight from the file, so that the file is checked
        // independently of what the server's table holds.
        jx_strtab *disk = jx_strtab_new();
        ASSERT_EQ(jx_ini_load(disk, "jxsock.ini"), 1);
        for (const auto &[name, value] : c.expect) {
            // An absent name gives null here and the default "" from ini_get below; both then
            // compare equal to the "" that marks a removed setting.
            const char *on_disk = jx_strtab_get(disk, name);
            EXPECT_STREQ(on_disk ? on_disk : "", value) << name << " in\n" << saved;
            EXPECT_STREQ(ini_get(name, ""), value) << name << " in the table";
        }
        jx_strtab_free(disk);
    }
}

// The notes of the settings reach the console (terminal and capture file
// alike), not the terminal alone.
std::vector<std::string> g_console;
// Stores a copy of the line, so the caller's text need not outlive the call.
void take_console_line(const char *line)
{
    g_console.emplace_back(line);
}

TEST_F(SettingsTest, NotesGoThroughTheConsole)
{
    g_console.clear();
    jx_console_set_echo(false);
    jx_console_set_callback(take_console_line);
    std::ofstream("jxsock.ini") << "#*END\n[A]\n    B = \"1\"\n";
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    // Changed behind the table's back, one character longer than before, so that the save has to
    // read the file again and report it.
    std::ofstream("jxsock.ini", std::ios::trunc) << "#*END\n[A]\n    B = \"22\"\n";
    ini_set("a:c", "3");
    ASSERT_EQ(ini_save(), 1);
    // An empty file is enough: the language counts as found because pbx_de.lng exists. There is no
    // pbx_xx.lng, so the second request falls back to English.
    std::ofstream("pbx_de.lng") << "";
    language_request("de");
    language_check();
    language_request("xx");
    language_check();
    // The requested language, the callback and the echo switch are not part of what the fixture
    // restores, so they are put back here for the tests that follow.
    language_request(nullptr);
    jx_console_set_callback(nullptr);
    jx_console_set_echo(true);
    const std::vector<std::string> expected = {
        "jxsock.ini: jxsock.ini changed on disk, read again before saving",
        "locale: de... found localization.", "locale: xx... no localization found, using english."};
    // Must stop the test on a mismatch: the loop below indexes g_console by the expected count.
    ASSERT_EQ(g_console.size(), expected.size());
    // Only the end of each line is compared, so text that the console puts in front of a note does
    // not matter.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(g_console[i].ends_with(expected[i])) << g_console[i];
}

// Without an outside edit nothing is read back: a setting the server removed
// from its table stays out, and a second save changes nothing.
TEST_F(SettingsTest, IniSaveWithoutOutsideEditWritesTheTable)
{
    std::ofstream("jxsock.ini") << "#*END\n[A]\n    B = \"1\"\n";
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    ini_set("a:b", "2");
    ASSERT_EQ(ini_save(), 1);
    const std::string first = read_file("jxsock.ini");
    // The first save changed the file itself. The second must not take that for an outside edit,
    // nor add another blank line after the end mark.
    ASSERT_EQ(ini_save(), 1);
    EXPECT_EQ(read_file("jxsock.ini"), first);
    EXPECT_EQ(first, "#*END\n\n[A]\n    B = \"2\"\n");
}

// Each value holds something the file format could misread: quotes, a backslash, an open bracket,
// a line break, comment signs, outer blanks or nothing at all.
TEST_F(SettingsTest, IniValuesReadBackUnchanged)
{
    const char *values[] = {"plain",      "with \"quote\"",    "back\\slash", "open (paren",
                            "two\nlines", "semi;colon # hash", "  blanks  ",  ""};
    // The file does not exist yet, so nothing is read and the result is ignored. The call still
    // matters: it gives ini_save, which takes no path, the file to write.
    ini_load("jxsock.ini");
    int i = 0;
    for (const char *value : values)
        ini_set(("test:k" + std::to_string(i++)).c_str(), value);
    ASSERT_EQ(ini_save(), 1);
    // Emptied so that the values compared below can only come from the file.
    ini_free();
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    // Counts from zero again so that each value meets its own key, k0 to k7. The default "missing"
    // tells a lost key from the stored empty value.
    i = 0;
    for (const char *value : values)
        EXPECT_STREQ(ini_get(("test:k" + std::to_string(i++)).c_str(), "missing"), value) << value;
}

TEST_F(SettingsTest, IniLoadReadsOnlyTheGivenPath)
{
    // The directory does not exist yet; a missing file gives 0 and leaves the table without the
    // setting.
    EXPECT_EQ(ini_load("var/jxsock.ini"), 0);
    EXPECT_STREQ(ini_get("variant:lng", "de"), "de");
    fs::create_directory("var");
    // In an unquoted value the comment and the blank before it are cut off, which leaves "en".
    std::ofstream("var/jxsock.ini") << "[Variant]\nLng = en ; comment\n";
    EXPECT_EQ(ini_load("var/jxsock.ini"), 1);
    EXPECT_STREQ(ini_get("variant:lng", "de"), "en");
}

TEST_F(SettingsTest, IniSaveFailureLeavesFileAlone)
{
    // A directory of its own, so that any file the failed save leaves behind can be counted.
    fs::create_directory("ro");
    std::ofstream("ro/jxsock.ini") << "#*END\n[a]\n    B = \"1\"\n";
    ASSERT_EQ(ini_load("ro/jxsock.ini"), 1);
    ini_set("a:b", "2");
    // A directory in the way of the temporary file's rename.
    fs::remove("ro/jxsock.ini");
    fs::create_directory("ro/jxsock.ini");
    // A file cannot be renamed onto a directory, so the save fails at its last step, after the
    // temporary file was written.
    EXPECT_EQ(ini_save(), 0);
    EXPECT_TRUE(fs::is_directory("ro/jxsock.ini"));
    // The table keeps the unsaved change, so a later save can still write it.
    EXPECT_STREQ(ini_get("a:b", ""), "2");
    int leftovers = 0;
    for (const auto &entry : fs::directory_iterator("ro"))
        leftovers += entry.path().filename() != "jxsock.ini";
    EXPECT_EQ(leftovers, 0);
}

TEST_F(SettingsTest, EditionChosenFromSettingsAndMarkerFiles)
{
    // An existing oem.cfg decides over the setting, even when its line does not parse: " oem=4"
    // with its leading blank gives 0. The value 255 is lowered to 254 from either source, as 255
    // is the result of the testlook marker, which beats both and also turns developer mode on.
    struct {
        const char *oem;
        const char *dev;
        const char *oem_cfg; // none: no file
        bool testlook;
        int variant;
        int developer;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, 1, 0}, {"4", nullptr, nullptr, false, 4, 0},
        {"255", nullptr, nullptr, false, 254, 0}, {"4", nullptr, "oem=2\n", false, 2, 0},
        {"4", nullptr, " oem=4\n", false, 0, 0},  {"4", nullptr, "oem=255\n", false, 254, 0},
        {"4", nullptr, "oem=2\n", true, 255, 1},  {"1", "1", nullptr, false, 1, 1},
    };
    for (const auto &c : cases) {
        // The table and the marker files outlast a pass of the loop, so every case starts by
        // clearing them.
        ini_free();
        fs::remove("oem.cfg");
        fs::remove("testlook");
        if (c.oem)
            ini_set("variant:oem", c.oem);
        if (c.dev)
            ini_set("variant:dev", c.dev);
        // Set in every case, since legacy mode must not depend on which edition is chosen.
        ini_set("variant:legacy", "1");
        if (c.oem_cfg)
            std::ofstream("oem.cfg") << c.oem_cfg;
        if (c.testlook)
            std::ofstream("testlook") << "";
        edition_init();
        EXPECT_EQ(oem_variant, c.variant) << (c.oem_cfg ? c.oem_cfg : "-");
        EXPECT_EQ(developer_mode, c.developer);
        EXPECT_EQ(legacy_mode, 1);
    }
    EXPECT_EQ(remote_pbx_mode, 0);
    EXPECT_EQ(pool_from_remote_pbx(nullptr), 0);
}

TEST_F(SettingsTest, EditionNames)
{
    struct {
        int variant;
        const char *name, *module, *logo;
        int direct_dial;
    } cases[] = {
        {1, "brenmar", "pbx_meltra", "/images/oem.gif?1", 1},
        {2, "d_halvard", "pbx_corvane", "/images/oem.gif?2", 0},
        {4, "nerla", "pbx_zarvo", "/images/oem.gif?4", 1},
        {255, "brenmar", "pbx_meltra", "/images/oem.gif?255", 1},
    };
    for (const auto &c : cases) {
        // Set directly, without edition_init, because the names depend on this number alone.
        // Variant 255 shares its names with variant 1, but its logo address carries its own
        // number.
        oem_variant = c.variant;
        EXPECT_STREQ(oem_name(), c.name);
        EXPECT_STREQ(pbx_module_name(), c.module);
        EXPECT_STREQ(oem_logo_url(), c.logo);
        EXPECT_EQ(variant_has_feature(0), c.direct_dial);
        EXPECT_EQ(variant_has_feature(1), c.direct_dial);
        EXPECT_EQ(variant_has_feature(2), c.direct_dial);
        // Feature 3 is on in each listed variant, while features 0 to 2 follow the direct_dial
        // column.
        EXPECT_EQ(variant_has_feature(3), 1);
    }
    oem_variant = 1;
}

TEST_F(SettingsTest, LanguageChoice)
{
    const char *env = std::getenv("SOCK_LNG");
    std::string saved = env ? env : "";
    // The variable overrides the requested language, so it has to be out of the way for the first
    // checks.
    unsetenv("SOCK_LNG");

    // With no request the language is "de", although this directory holds no pbx_de.lng.
    language_request(nullptr);
    language_check();
    EXPECT_STREQ(ui_language(), "de");

    std::ofstream("pbx_fr.lng") << "";
    language_request("fr");
    language_check();
    EXPECT_STREQ(ui_language(), "fr");
    language_request("xx");
    language_check();
    EXPECT_STREQ(ui_language(), "en");

    // Takes effect at once, without another language_check.
    setenv("SOCK_LNG", "it", 1);
    EXPECT_STREQ(ui_language(), "it");
    language_request(nullptr);
    if (env)
        setenv("SOCK_LNG", saved.c_str(), 1);
    else
        unsetenv("SOCK_LNG");
}

TEST_F(SettingsTest, AdminPbxCode)
{
    char scrambled[32] = "1234";
    // Scrambles in place and lengthens the text, here from 4 characters to 8, so the array must be
    // larger than the code.
    scramble_code(scrambled, sizeof scrambled);
    ASSERT_EQ(std::strlen(scrambled), 8u);
    char longer[64] = "12345678901234"; // any length the PBX allows
    scramble_code(longer, sizeof longer);
    struct {
        const char *stored; // none: not set
        const char *code;
    } cases[] = {{nullptr, ""},      {scrambled, "1234"},        {"abcdefg", ""},
                 {"abcdefghij", ""}, {longer, "12345678901234"}, {"mkmkm", ""}};
    for (const auto &c : cases) {
        ini_free();
        if (c.stored)
            ini_set("admin:pbx_code", c.stored);
        // Filled beforehand, so that a call which left the buffer alone and returned it would give
        // "junk" and fail.
        char buffer[32] = "junk";
        EXPECT_STREQ(admin_pbx_code(buffer, sizeof buffer), c.code) << (c.stored ? c.stored : "-");
    }
}

TEST_F(SettingsTest, TestSpansOnlyShortenARule)
{
    // The stored number is read in the unit of the rule it shortens: "31" is too long for 30 s but
    // shortens 300 cs to 31. Zero, negative, fractional, empty and trailing-letter values leave
    // the rule as it is.
    struct {
        const char *stored; // none: not set
        int seconds;        // for a rule of 30 s
        int csecs;          // for a rule of 300 cs
    } cases[] = {{nullptr, 30, 300}, {"5", 5, 5},     {"30", 30, 30},   {"31", 30, 31}, {"301", 30, 300},
                 {"0", 30, 300},     {"-2", 30, 300}, {"1.5", 30, 300}, {"", 30, 300},  {"5x", 30, 300}};
    for (const auto &c : cases) {
        // The case without a value has to come first, because nothing removes the setting again
        // within this test.
        if (c.stored)
            set_config("test:span", c.stored);
        EXPECT_EQ(test_span_seconds("span", 30), c.seconds) << (c.stored ? c.stored : "-");
        EXPECT_EQ(test_span_csecs("span", 300), c.csecs) << (c.stored ? c.stored : "-");
    }
}

TEST(SettingsUtilities, PageBufferAndInertHooks)
{
    safestring *page = page_buffer_new();
    ASSERT_NE(page, nullptr);
    EXPECT_GE(page->capacity, 524288);
    safestring_free(page);
    EXPECT_EQ(always_on_supported(), 0);
    EXPECT_EQ(profile_clock(), 0);
}

} // namespace

// A page buffer starts as large as the last large page, so that the next
// build of that page never copies it to grow; small replies in between
// shrink it only slowly, and it stays within 512 KB and 32 MB.
TEST(PageBuffer, SizedFromThePagesSent)
{
    // Reads the starting size by making a buffer and freeing it. It reports no page as sent, so
    // looking does not change the size.
    auto next_capacity = [] {
        safestring *s = page_buffer_new();
        const std::uint32_t capacity = s->capacity;
        safestring_free(s);
        return capacity;
    };
    constexpr std::uint32_t kMin = 512 * 1024;
    constexpr std::uint32_t kMax = 32 * 1024 * 1024;
    page_buffer_sent(100);
    EXPECT_EQ(next_capacity(), kMin);
    page_buffer_sent(9'000'000);
    const std::uint32_t large = next_capacity();
    EXPECT_GE(large, 9'000'000u);
    page_buffer_sent(2'000);
    // One small reply may take off a sixteenth at most: from 9,000,000 the size stays at 8,437,500
    // or more.
    EXPECT_GE(next_capacity(), large - large / 16);
    // Even at a full sixteenth per reply it takes about 45 replies to get from 9,000,000 to the
    // lower limit; 500 leave room for a slower fall.
    for (int i = 0; i < 500; ++i)
        page_buffer_sent(2'000);
    EXPECT_EQ(next_capacity(), kMin);
    // Above the upper limit of 33,554,432 bytes, so the size stops there.
    page_buffer_sent(100'000'000);
    EXPECT_EQ(next_capacity(), kMax);
    for (int i = 0; i < 500; ++i) // the starting size again for the tests after this one
        page_buffer_sent(0);
}

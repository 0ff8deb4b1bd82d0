// Tests reading configuration files and detecting their changes.
#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Gives each test a directory of its own and an empty string table, writes small configuration
// files there and loads them into the table. Loaded values are then looked up under "section:key",
// beside entries the loader adds about the file itself, such as its name and date. Change
// detection works from the table alone, so it needs an earlier load. Tests that change PATH or the
// working directory put them back themselves, since the fixture only frees the table and removes
// the directory.
class IniFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Process id and test name together keep tests running at the same time out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() /
              ("jx_ini_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        table = jx_strtab_new();
    }
    void TearDown() override
    {
        jx_strtab_free(table);
        std::filesystem::remove_all(dir);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = (dir / name).string();
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the path is handed out.
        std::ofstream(path) << text;
        return path;
    }
    std::filesystem::path dir;
    jx_strtab *table = nullptr;
};

// The trace callback receives nothing but the text, so what it collects has to live at file scope.
std::vector<std::string> traced;
void collect(const char *text)
{
    traced.emplace_back(text);
}

TEST_F(IniFile, ReadsSectionsKeysAndValues)
{
    // The file refers to this variable in lower case, and the reference must still find it.
    setenv("JX_INI_TEST_HOME", "/home/jx", 1);
    // Blanks around names and values are dropped. An unquoted value ends at ";" or "#", even
    // inside a word, so "a#b" leaves "a". Within quotes both are kept, \" and \n are unescaped,
    // and what follows the closing quote is ignored. An unset variable expands to nothing, and a
    // line without "=" adds no entry.
    std::string path = write("a.cfg", "; comment\n"
                                      "# another\n"
                                      "\n"
                                      "[Server]   \n"
                                      "  Port  =   80  \n"
                                      "Name = value ; trailing comment\n"
                                      "Hash = a#b\n"
                                      "Quoted = \"a;b # c \\\"q\\\" \\n end\" ignored\n"
                                      "Home = $(jx_ini_test_home)/data\n"
                                      "Unset = x$(JX_INI_TEST_UNSET_VAR)y\n"
                                      "NoEquals line\n"
                                      "Empty =\n"
                                      "[]\n"
                                      "loose = 1\n"
                                      "[server]\n"
                                      "port = 8080\n"
                                      "! hello trace\n");
    traced.clear();
    jx_ini_set_trace(collect);
    ASSERT_EQ(jx_ini_load(table, path.c_str()), 1);
    // Takes the collector out again so that loads in later tests do not reach it.
    jx_ini_set_trace(nullptr);

    // Names are stored in lower case. A section also gets an entry of its own with an empty value,
    // and "[]" opens a section with an empty name, which turns loose into ":loose".
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"server", ""},
        {"server:port", "8080"}, // a later duplicate replaces
        {"server:name", "value"},
        {"server:hash", "a"},
        {"server:quoted", "a;b # c \"q\" \n end"},
        {"server:home", "/home/jx/data"},
        {"server:unset", "xy"},
        {"server:empty", ""},
        {":loose", "1"},
        {"filename", path.c_str()},
    };
    for (const Case &c : cases) {
        const char *got = jx_strtab_get(table, c.name);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.value) << c.name;
    }
    EXPECT_EQ(jx_strtab_get(table, "server:noequals line"), nullptr);
    EXPECT_EQ(traced, std::vector<std::string>{"hello trace"});
    // Lookup through section and key ignores case, unlike the stored names used above, which are
    // already in lower case.
    EXPECT_STREQ(jx_ini_get(table, "SERVER", "Port", "x"), "8080");
    EXPECT_STREQ(jx_ini_get(table, "server", "missing", "dflt"), "dflt");

    // Entries come back in name order.
    std::vector<std::string> names;
    // A null name starts the walk; each call then takes the last name and puts the following one
    // in its place. The values are not asked for.
    const char *name = nullptr;
    while (jx_strtab_next(table, name, &name, nullptr))
        names.emplace_back(name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(IniFile, RecordsFileDateAndDetectsChanges)
{
    std::string path = write("b.cfg", "[a]\nk=1\n");
    struct tm tm {
    };
    tm.tm_year = 2004 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    utimbuf times{mktime(&tm), mktime(&tm)};
    ASSERT_EQ(utime(path.c_str(), &times), 0);

    ASSERT_EQ(jx_ini_load(table, path.c_str()), 1);
    EXPECT_STREQ(jx_strtab_get(table, "filedate"), "20040506");
    // 07:08:09 is stored without the leading zero of the hour and with two zeros after the
    // seconds.
    EXPECT_STREQ(jx_strtab_get(table, "filetime"), "7080900");
    EXPECT_EQ(jx_ini_changed(table), 0);

    // One minute later is enough to differ from the time recorded at loading.
    times.modtime += 60;
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_EQ(jx_ini_changed(table), 1);

    std::filesystem::remove(path); // a vanished file is no change
    EXPECT_EQ(jx_ini_changed(table), 0);
}

TEST_F(IniFile, MissingFileAddsNothingAndPathIsSearched)
{
    EXPECT_EQ(jx_ini_load(table, (dir / "none.cfg").c_str()), 0);
    // Not even the "filename" entry is left behind by a failed load.
    EXPECT_EQ(jx_strtab_count(table), 0u);

    write("onpath.cfg", "[p]\nq=2\n");
    // Copied into a string, because the pointer from getenv need not survive the setenv below.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The first directory does not exist, so the search must go on to the second.
    setenv("PATH", ("/nonexistent:" + dir.string()).c_str(), 1);
    EXPECT_EQ(jx_ini_load(table, "onpath.cfg"), 1);
    char *found = jx_ini_locate("onpath.cfg");
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), (dir / "onpath.cfg").string());
    // The located path belongs to the caller and is released with jx_free.
    jx_free(found);
    EXPECT_STREQ(jx_strtab_get(table, "p:q"), "2");
    // The table keeps the name as it was asked for, not the place where it was found.
    EXPECT_STREQ(jx_strtab_get(table, "filename"), "onpath.cfg");
}

// Only a regular file within the bound is read: a pipe would stop the
// reader for good, a device feed it without end, a huge file cost the start
// its whole reading.  Something else in the file's place is refused with
// the reason, and no file of the same name along PATH is read instead.
TEST_F(IniFile, OnlyARegularFileWithinTheBoundIsRead)
{
    // A readable file of the same name waits on PATH; if the loader fell back to it, the table
    // would no longer be empty.
    write("onpath.cfg", "[p]\nq=2\n");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    const std::filesystem::path place = dir / "place";
    std::filesystem::create_directories(place);
    const std::filesystem::path was = std::filesystem::current_path();
    // The bare name is now looked for in this directory first, where each case puts something
    // unsuitable.
    std::filesystem::current_path(place);
    struct {
        const char *what;
        int error;
    } cases[] = {{"pipe", EINVAL}, {"directory", EISDIR}, {"device", EINVAL}, {"large", EFBIG}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all("onpath.cfg");
        const std::string what = c.what;
        if (what == "pipe")
            ASSERT_EQ(mkfifo("onpath.cfg", 0600), 0);
        else if (what == "directory")
            std::filesystem::create_directory("onpath.cfg");
        else if (what == "device")
            std::filesystem::create_symlink("/dev/zero", "onpath.cfg");
        else
            std::ofstream("onpath.cfg") << "[p]\nq=3\n" << std::string(100, '#') << "\n";
        errno = 0;
        // The large file has 8 bytes of settings and 101 of filler, 109 in all against a bound of
        // 64.
        EXPECT_EQ(jx_ini_load(table, "onpath.cfg", 64), 0);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(jx_strtab_count(table), 0u);
    }
    std::filesystem::remove_all("onpath.cfg");
    // At the bound it is read.
    std::ofstream("onpath.cfg") << "[p]\nq=4\n";
    EXPECT_EQ(jx_ini_load(table, "onpath.cfg", 9), 1);
    EXPECT_STREQ(jx_strtab_get(table, "p:q"), "4");
    // Leaves the directory before TearDown removes it.
    std::filesystem::current_path(was);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_STREQ(jx_ini_load_error(EFBIG), "larger than the 1 MiB a settings file may hold");
}

// A list of users (the password and FTP files) has the bound of users.xml,
// far beyond the settings files' one: a list that a settings file's bound
// would refuse is read, and each bound's refusal names it.
TEST_F(IniFile, AListOfUsersHasTheBoundOfTheUserFile)
{
    std::string users;
    // The list grows just past 2 MiB, above the default bound of 1 MiB and far below the 64 MiB
    // for lists of users.
    for (int n = 0; users.size() <= 2 * 1024 * 1024; ++n)
        users += "[user" + std::to_string(n) + "]\n    password = \"" + std::string(100, 'x') + "\"\n";
    write("users.aut", users);
    errno = 0;
    EXPECT_EQ(jx_ini_load(table, (dir / "users.aut").c_str()), 0);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(jx_ini_load(table, (dir / "users.aut").c_str(), JX_PATH_LIST_MAX_BYTES), 1);
    EXPECT_STREQ(jx_ini_get(table, "user0", "password", nullptr), std::string(100, 'x').c_str());
    const struct {
        long long bound;
        const char *said;
    } refusals[] = {{JX_INI_MAX_BYTES, "larger than the 1 MiB a settings file may hold"},
                    {JX_PATH_LIST_MAX_BYTES, "larger than the 64 MiB a list of users may hold"}};
    for (const auto &r : refusals)
        EXPECT_STREQ(jx_ini_load_error(EFBIG, r.bound), r.said);
}

} // namespace

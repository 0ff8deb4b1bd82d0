/*
 * Exercises the shell server's settings file, variable directory, edition, language and complete
 * start-up. The fixtures give each test a scratch working directory and an empty server_config,
 * because the code under test keeps its state in globals and resolves relative paths. Start-up
 * tests write their files and settings first, call server_startup and then inspect the global
 * managers. The last group declares a stub "jobthread" agent before start-up, so that the jobs
 * sent to it can be read from its queues as text.
 */
#include "server/shell/jxsock_init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/kernel/smtlib.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/platform/jx_ini.h"
#include "server/web/http_config.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"

namespace
{

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a check that some text is absent says
// little unless the file is known to exist.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs each test in a fresh working directory with its own server_config.
class ShellTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char name[] = "/tmp/jxsock_init_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        old = fs::current_path();
        fs::current_path(dir);
        // The code under test reads its options through this global pointer; the swap keeps a
        // test's options out of the table that was there before.
        saved_config = server_config;
        server_config = jx_strtab_new();
    }
    void TearDown() override
    {
        // The ini settings are global too and would otherwise carry over into the next test.
        ini_free();
        jx_strtab_free(server_config);
        server_config = saved_config;
        // Leaves the scratch directory before it is deleted, so that the process is not left in a
        // directory that no longer exists.
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void set_config(const char *name, const char *value) { jx_strtab_set(server_config, name, value); }

    fs::path dir, old;
    jx_strtab *saved_config = nullptr;
};

// Names are matched without regard to case. An empty value counts as set, so the default is
// returned just for names that were never set or were dropped by ini_free.
TEST(IniSettings, GetAndSet)
{
    EXPECT_STREQ(ini_get("country:code", "0"), "0");
    ini_set("Country:Code", "49");
    EXPECT_STREQ(ini_get("country:code", "0"), "49");
    ini_set("country:code", "");
    EXPECT_STREQ(ini_get("country:code", "0"), "");
    ini_free();
    EXPECT_STREQ(ini_get("country:code", "x"), "x");
}

TEST_F(ShellTest, VarDirAndPaths)
{
    char buffer[502];
    EXPECT_STREQ(var_dir(), "");
    // With an empty variable directory the path is the bare file name, without a leading slash.
    EXPECT_STREQ(var_path(buffer, sizeof buffer, "users.xml"), "users.xml");
    set_config("jxsock:var-dir", "/srv/jx");
    EXPECT_STREQ(var_dir(), "/srv/jx");
    EXPECT_STREQ(var_path(buffer, sizeof buffer, "jxsock.ini"), "/srv/jx/jxsock.ini");
    // This value is replaced when var_dir is called: HOME is changed after the option is set, and
    // the result still follows the new HOME with "/.jxsock" added.
    set_config("jxsock:var-dir", "$HOME");
    const char *home = std::getenv("HOME");
    std::string saved_home = home ? home : "";
    setenv("HOME", "/home/tester", 1);
    EXPECT_STREQ(var_dir(), "/home/tester/.jxsock");
    setenv("HOME", saved_home.c_str(), 1);

    set_config("jxsock:var-dir", "var");
    // The aliases are built from the directory in force at this call, so the option has to be set
    // first.
    web_aliases_set();
    EXPECT_STREQ(jx_strtab_get(server_config, "alias:contactimages"), "var/images");
    EXPECT_STREQ(jx_strtab_get(server_config, "alias:updates"), "var/updates");
}

// The text up to and including the "#*END" line is kept as it was; everything after it is rebuilt
// from the settings in memory. That is why "stale=1" comes back indented, quoted and capitalised,
// in its sorted place.
TEST_F(ShellTest, IniSaveWritesSortedSectionsAndKeepsHeader)
{
    std::ofstream("jxsock.ini") << "; site notes\n# kept\n#*END\n[old]\nstale=1\n";
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    ini_set("variant:oem", "2");
    ini_set("app:contact", "1");
    ini_set("app:bill_n", "0");
    // Sorting by the whole name would put this section first, since "-" comes before ":" in ASCII.
    // The expected order, App and then App-x, needs the section names compared on their own.
    ini_set("app-x:key", "late");
    ASSERT_EQ(ini_save(), 1);
    EXPECT_EQ(read_file("jxsock.ini"), "; site notes\n# kept\n#*END\n"
                                       "\n[App]\n    Bill_n = \"0\"\n    Contact = \"1\"\n"
                                       "\n[App-x]\n    Key = \"late\"\n"
                                       "\n[Old]\n    Stale = \"1\"\n"
                                       "\n[Variant]\n    Oem = \"2\"\n");
    struct stat st {
    };
    ASSERT_EQ(stat("jxsock.ini", &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without the marker the old comment is not taken as a header. The new file starts with a marker
// of its own, so text put above it later is kept by the next save.
TEST_F(ShellTest, IniSaveWithoutEndMarkDropsOldText)
{
    std::ofstream("jxsock.ini") << "; no marker\n[a]\nb=c\n";
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    ASSERT_EQ(ini_save(), 1);
    EXPECT_EQ(read_file("jxsock.ini"), "#*END\n\n[A]\n    B = \"c\"\n");
}

TEST_F(ShellTest, IniValuesReadBackUnchanged)
{
    const char *values[] = {"plain",      "with \"quote\"",    "back\\slash", "open (paren",
                            "two\nlines", "semi;colon # hash", "  blanks  ",  ""};
    // ini_save takes no path and writes to the one given here. The file does not exist yet, so the
    // result is not asserted.
    ini_load("jxsock.ini");
    int i = 0;
    for (const char *value : values)
        ini_set(("test:k" + std::to_string(i++)).c_str(), value);
    ASSERT_EQ(ini_save(), 1);
    // Drops the values in memory, so that what is compared below has come from the file.
    ini_free();
    ASSERT_EQ(ini_load("jxsock.ini"), 1);
    i = 0;
    for (const char *value : values)
        EXPECT_STREQ(ini_get(("test:k" + std::to_string(i++)).c_str(), "missing"), value) << value;
}

TEST_F(ShellTest, IniLoadReadsOnlyTheGivenPath)
{
    EXPECT_EQ(ini_load("var/jxsock.ini"), 0);
    EXPECT_STREQ(ini_get("variant:lng", "de"), "de");
    fs::create_directory("var");
    // An unquoted value ends before the ";" comment and loses the blank in front of it, which
    // leaves "en".
    std::ofstream("var/jxsock.ini") << "[Variant]\nLng = en ; comment\n";
    EXPECT_EQ(ini_load("var/jxsock.ini"), 1);
    EXPECT_STREQ(ini_get("variant:lng", "de"), "en");
}

TEST_F(ShellTest, IniSaveFailureLeavesFileAlone)
{
    fs::create_directory("ro");
    std::ofstream("ro/jxsock.ini") << "#*END\n[a]\n    B = \"1\"\n";
    ASSERT_EQ(ini_load("ro/jxsock.ini"), 1);
    ini_set("a:b", "2");
    // A directory in the way of the temporary file's rename.
    fs::remove("ro/jxsock.ini");
    // A file cannot be renamed over a directory, so the save fails at its last step, after the new
    // text has been written elsewhere.
    fs::create_directory("ro/jxsock.ini");
    EXPECT_EQ(ini_save(), 0);
    EXPECT_TRUE(fs::is_directory("ro/jxsock.ini"));
    EXPECT_STREQ(ini_get("a:b", ""), "2");
    // Counts whatever else is in the directory; a temporary file left behind by the failed save
    // would make this 1.
    int leftovers = 0;
    for (const auto &entry : fs::directory_iterator("ro"))
        leftovers += entry.path().filename() != "jxsock.ini";
    EXPECT_EQ(leftovers, 0);
}

// A line "oem=2" in oem.cfg beats the setting "4", and a leading blank in that file makes the
// result 0. The value 255 is lowered to 254 from either source; in these cases 255 itself comes
// from the testlook file, which overrides the rest and turns developer mode on.
TEST_F(ShellTest, EditionChosenFromSettingsAndMarkerFiles)
{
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
        // Settings and marker files outlive a pass of the loop, so each case starts by clearing
        // what the one before it left.
        ini_free();
        fs::remove("oem.cfg");
        fs::remove("testlook");
        if (c.oem)
            ini_set("variant:oem", c.oem);
        if (c.dev)
            ini_set("variant:dev", c.dev);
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

// Sets oem_variant directly, without edition_init. Variant 255 shares its names with variant 1 but
// keeps its own number in the logo address. Variant 2 lacks features 0 to 2, while feature 3 is
// present in all four.
TEST_F(ShellTest, EditionNames)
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
        oem_variant = c.variant;
        EXPECT_STREQ(oem_name(), c.name);
        EXPECT_STREQ(pbx_module_name(), c.module);
        EXPECT_STREQ(oem_logo_url(), c.logo);
        EXPECT_EQ(variant_has_feature(0), c.direct_dial);
        EXPECT_EQ(variant_has_feature(1), c.direct_dial);
        EXPECT_EQ(variant_has_feature(2), c.direct_dial);
        EXPECT_EQ(variant_has_feature(3), 1);
    }
    // The fixture does not restore this global, so the test puts it back to 1 itself.
    oem_variant = 1;
}

// Without a request the language is "de". A requested one is accepted when its pbx_*.lng file is
// in the working directory, and otherwise becomes "en". SOCK_LNG overrides the settled choice.
TEST_F(ShellTest, LanguageChoice)
{
    const char *env = std::getenv("SOCK_LNG");
    // A copy, because later changes to the environment may invalidate the pointer; after this env
    // serves just to tell whether the variable was set.
    std::string saved = env ? env : "";
    unsetenv("SOCK_LNG");

    language_request(nullptr);
    language_check();
    EXPECT_STREQ(ui_language(), "de");

    // An empty file is enough for the language to be accepted.
    std::ofstream("pbx_fr.lng") << "";
    language_request("fr");
    language_check();
    EXPECT_STREQ(ui_language(), "fr");
    language_request("xx");
    language_check();
    EXPECT_STREQ(ui_language(), "en");

    setenv("SOCK_LNG", "it", 1);
    // No language_check comes between, so ui_language looks at the variable on each call.
    EXPECT_STREQ(ui_language(), "it");
    language_request(nullptr);
    if (env)
        setenv("SOCK_LNG", saved.c_str(), 1);
    else
        unsetenv("SOCK_LNG");
}

TEST_F(ShellTest, AdminPbxCode)
{
    // The code is scrambled in place and grows from 4 to 8 characters, so the array needs room
    // beyond the plain text.
    char scrambled[32] = "1234";
    scramble_code(scrambled, sizeof scrambled);
    ASSERT_EQ(std::strlen(scrambled), 8u);
    char longer[64] = "12345678901234"; // any length the PBX allows
    scramble_code(longer, sizeof longer);
    // Besides the two scrambled codes and the unset one, the stored texts are not valid: two have
    // an odd length, 7 and 5, and one has an even length of 10. All three must give an empty code.
    struct {
        const char *stored; // none: not set
        const char *code;
    } cases[] = {{nullptr, ""},      {scrambled, "1234"},        {"abcdefg", ""},
                 {"abcdefghij", ""}, {longer, "12345678901234"}, {"mkmkm", ""}};
    for (const auto &c : cases) {
        ini_free();
        if (c.stored)
            ini_set("admin:pbx_code", c.stored);
        // Filled beforehand, so an empty result shows that the buffer was really written.
        char buffer[32] = "junk";
        EXPECT_STREQ(admin_pbx_code(buffer, sizeof buffer), c.code) << (c.stored ? c.stored : "-");
    }
}

TEST(ShellUtilities, PageBufferAndInertHooks)
{
    safestring *page = page_buffer_new();
    ASSERT_NE(page, nullptr);
    // 524288 bytes are 512 KiB; a larger buffer passes as well.
    EXPECT_GE(page->capacity, 524288);
    safestring_free(page);
    EXPECT_EQ(always_on_supported(), 0);
    EXPECT_EQ(profile_clock(), 0);
}

// Start-up without the media program, as with -m.
class StartupTest : public ShellTest
{
  protected:
    void SetUp() override
    {
        // The base comes first because start-up reads and writes files in the working directory
        // and takes its options from the fresh server_config.
        ShellTest::SetUp();
        smt_init();
        media_set_managed(0);
    }
    void TearDown() override
    {
        // Undoes the set-up in reverse: the server stops while the smt kernel still exists, and
        // the base then frees server_config and removes the directory. This also runs after a
        // start-up that returned 0.
        server_shutdown();
        smt_term();
        media_set_managed(1);
        ShellTest::TearDown();
    }
};

// With no users file present, start-up creates "admin" with the configured password and saves it
// at once, and the password is not readable in the file.
TEST_F(StartupTest, FirstStartCreatesAdminWithConfiguredPassword)
{
    set_config("jxsock:admin-password", "s3cret-Pw");
    std::ofstream("jxsock.ini") << "[variant]\nusermanager=0\n";
    ASSERT_EQ(server_startup(), 1);
    ASSERT_NE(web_users, nullptr);
    user_object *admin = user_manager_find(web_users, "admin");
    ASSERT_NE(admin, nullptr);
    EXPECT_TRUE(user_check_password(admin, "s3cret-Pw"));
    EXPECT_FALSE(user_check_password(admin, ""));
    EXPECT_STREQ(user_right_plain(admin, "admin"), "1");
    EXPECT_STREQ(user_right_plain(admin, "phone"), "*");
    // Without "jxsock:var-dir" both files are in the working directory.
    std::string users = read_file("users.xml");
    EXPECT_NE(users.find("admin"), std::string::npos);
    EXPECT_EQ(users.find("s3cret-Pw"), std::string::npos);
    EXPECT_STREQ(ini_get("variant:usermanager", ""), "0");
    // Sessions point to the same user manager as the global, not to a second copy.
    EXPECT_EQ(web_sessions->users, web_users);
    EXPECT_NE(cfgpool_manager_find(cfg_pools, "local"), nullptr);
    EXPECT_NE(billpool_manager_find(bill_pools, "local"), nullptr);
    EXPECT_NE(rpc_methods, nullptr);
}

TEST_F(StartupTest, ExistingUsersAreKept)
{
    fs::create_directory("var");
    set_config("jxsock:var-dir", "var");
    {
        // A separate manager writes the users file and is freed before start-up, so anna can reach
        // web_users just through the file.
        user_manager *users = user_manager_new("var/users.xml");
        user_object *anna = user_manager_add(users, "anna", "Anna");
        user_set_password(anna, "pw-anna");
        ASSERT_EQ(user_manager_save(users), 1);
        user_manager_free(users);
    }
    ASSERT_EQ(server_startup(), 1);
    // No admin is added when the users file already exists.
    EXPECT_EQ(user_manager_find(web_users, "admin"), nullptr);
    EXPECT_NE(user_manager_find(web_users, "anna"), nullptr);
}

TEST_F(StartupTest, EditionAndLanguageSettledFromTheIniFile)
{
    fs::create_directory("var");
    set_config("jxsock:var-dir", "var");
    std::ofstream("var/jxsock.ini") << "[variant]\noem=4\ndev=1\n";
    // Requested before start-up, which settles the language: "zz" has no language file here, so
    // "en" ends up in the settings.
    language_request("zz");
    ASSERT_EQ(server_startup(), 1);
    language_request(nullptr);
    EXPECT_EQ(oem_variant, 4);
    EXPECT_EQ(developer_mode, 1);
    EXPECT_STREQ(ini_get("variant:lng", ""), "en");
    // Not written back: only ini_save writes the file.
    EXPECT_EQ(read_file("var/jxsock.ini").find("lng"), std::string::npos);
    // Start-up has changed both globals, and the fixture does not reset them.
    oem_variant = 1;
    developer_mode = 0;
}

TEST_F(StartupTest, HomeInitRunsOnlyForHomeVariableDirectory)
{
    std::ofstream("home_init.sh") << "touch ran-home-init\n";
    ASSERT_EQ(server_startup(), 1);
    // The script is in the working directory, but without the "$HOME" option start-up leaves it
    // alone.
    EXPECT_FALSE(fs::exists("ran-home-init"));
    server_shutdown();

    const char *home = std::getenv("HOME");
    std::string saved_home = home ? home : "";
    // With HOME at the scratch directory, the variable directory becomes .jxsock inside it and is
    // removed together with it at the end.
    setenv("HOME", dir.c_str(), 1);
    set_config("jxsock:var-dir", "$HOME");
    // The script prepares the directory before the users file is read.
    std::ofstream("home_init.sh") << "touch ran-home-init\nmkdir -p \"$HOME/.jxsock\"\n";
    ASSERT_EQ(server_startup(), 1);
    setenv("HOME", saved_home.c_str(), 1);
    EXPECT_TRUE(fs::exists("ran-home-init"));
    EXPECT_TRUE(fs::exists(dir / ".jxsock" / "users.xml"));
}

TEST_F(StartupTest, MissingMediaProgramFailsStartup)
{
    const char *path = std::getenv("PATH");
    std::string saved = path ? path : "";
    // The scratch directory holds no programs, so a search through PATH cannot find the media
    // program.
    setenv("PATH", dir.c_str(), 1);
    // Reverses the fixture's setting, so that start-up has to launch the program and returns 0
    // when it cannot.
    media_set_managed(1);
    EXPECT_EQ(server_startup(), 0);
    setenv("PATH", saved.c_str(), 1);
}

} // namespace

namespace
{

// A stand-in "jobthread" agent whose threads only collect their events.
void collect_only(smt_thread *)
{
    // With no next event the thread does nothing further, and job_text finds the CREATE event
    // still in its queue.
    dialog_next_event = SMT_NULL_EVENT;
}

// Has to run after smt_init and before server_startup, so that the agent exists when start-up
// sends its jobs.
void declare_job_collector()
{
    // Static, so the names outlive this call.
    static const char *const states[] = {"Collect"};
    smt_agent_def def{.name = "jobthread"};
    def.dialog = {collect_only, {}, states};
    ASSERT_NE(smt_declare(def), nullptr);
}

// The text of the first event queued for the named job thread.
std::string job_text(const char *thread_name)
{
    smt_thread *thread = smt_lookup_thread("jobthread", thread_name);
    // A thread that was not created and one with an empty queue both give "-", which the tests use
    // to show that no job was sent.
    if (!thread || !thread->queue->events_head)
        return "-";
    const smt_event *event = thread->queue->events_head;
    EXPECT_STREQ(event->name, "CREATE");
    EXPECT_GT(event->body_size, 0u);
    // The body is turned into a string as far as its first zero byte, so the terminator has to be
    // part of what was sent.
    EXPECT_EQ(event->body[event->body_size - 1], 0) << "sent with its terminating zero";
    return std::string(reinterpret_cast<const char *>(event->body));
}

// The configured interface is passed on unchanged as the end of the device job. In each job text
// num gives the count of the jobN attributes that follow, 1 for the device and 3 for the
// configuration.
TEST_F(StartupTest, StartJobsGoToTheJobThreadAgent)
{
    declare_job_collector();
    std::ofstream("jxsock.ini") << "[device]\ninterface=ethbridge,a,10.0.0.9\n[path]\nfiles=/srv/f\n";
    ASSERT_EQ(server_startup(), 1);
    EXPECT_EQ(job_text("open_initial_device"),
              "create num=\"1\" job1=\"job_framer_ctrl 1 create local ethbridge,a,10.0.0.9\"");
    // File names in job lines are plain names; the step finds them in
    // "path:files".
    EXPECT_EQ(job_text("read_current_config"),
              "create num=\"3\" job1=\"job_cfgpool 0 load local \\\"local.ljxf\\\"\" "
              "job2=\"job_cfgpool 0 origin local pbx local\" job3=\"job_func 1 client_cfg_notify admin\"");
}

// With noui=1 the device is still opened, on the serial default as no interface is set, but no
// thread is given the configuration jobs.
TEST_F(StartupTest, NoUiSkipsLoadingTheLocalConfiguration)
{
    declare_job_collector();
    std::ofstream("jxsock.ini") << "[variant]\nnoui=1\n";
    ASSERT_EQ(server_startup(), 1);
    EXPECT_EQ(job_text("open_initial_device"),
              "create num=\"1\" job1=\"job_framer_ctrl 1 create local serial,p,/dev/ttyS0\"");
    EXPECT_EQ(job_text("read_current_config"), "-");
}

TEST_F(StartupTest, CallerListJobOnLinkReady)
{
    declare_job_collector();
    ASSERT_EQ(server_startup(), 1);
    // Without "cti:cl_pbx" the call returns 0 and creates no thread.
    EXPECT_EQ(framer_ready_callerlist_job(), 0);
    EXPECT_EQ(job_text("readcallerlist"), "-");
    ini_set("cti:cl_pbx", "1");
    // The setting is read at the call, so no restart is needed. The four jobs are queued on a
    // thread named "readcallerlist"; the stub agent does not finish it, which makes the next call
    // meet a job that is still running.
    EXPECT_EQ(framer_ready_callerlist_job(), 1);
    EXPECT_EQ(job_text("readcallerlist"),
              "create num=\"4\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_r\" "
              "job3=\"job_callerlist 0 0\" job4=\"job_connect 1 d\"");
    // The previous job still runs: the new one is skipped, not an error.
    EXPECT_EQ(framer_ready_callerlist_job(), 0);
}

} // namespace

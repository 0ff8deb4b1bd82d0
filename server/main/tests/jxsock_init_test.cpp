// Tests the daemon's start-up and shutdown: users, edition, start jobs and the media program.
#include "server/main/jxsock_init.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"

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
#include "server/settings/tests/settings_fixture.h"
#include "server/web/http_config.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

namespace
{

using ShellTest = SettingsTest;
// The kernel never runs here, so nothing listens on the ports.
constexpr int kPortBase = 5000;

// The alias is built from the setting as written, so the relative "var" gives "var/images" and is
// not turned into an absolute path.
TEST_F(ShellTest, WebAliasesInTheVariableDirectory)
{
    set_config("jxsock:var-dir", "var");
    web_aliases_set();
    EXPECT_STREQ(jx_strtab_get(server_config, "alias:contactimages"), "var/images");
    EXPECT_STREQ(jx_strtab_get(server_config, "alias:updates"), "var/updates");
}

// The files a start needs: the glossary's texts and help of every language
// and edition the tests use, each an empty table.
const char *const kStartFiles[] = {"glossary_de.lng",    "glossary_en.lng",   "pbx_meltra_de.hlp",
                                   "pbx_meltra_en.hlp",  "pbx_zarvo_de.hlp",  "pbx_zarvo_en.hlp",
                                   "pbx_corvane_de.hlp", "pbx_corvane_en.hlp"};

// Start-up without the media program, as with -m.
class StartupTest : public ShellTest
{
  protected:
    // The base set-up runs first because the steps below write files by relative name. TearDown
    // undoes the steps in the opposite order.
    void SetUp() override
    {
        ShellTest::SetUp();
        smt_init();
        // The switch is process-wide. Left at 1, a start also needs the media program and returns
        // 0 when it cannot be found, as MissingMediaProgramFailsStartup shows.
        media_set_managed(0);
        // Two zero bytes are accepted as an empty table. The string is built with a length because
        // a literal of zero bytes would be written as nothing.
        for (const char *name : kStartFiles)
            std::ofstream(name, std::ios::binary) << std::string(2, '\0');
    }
    void TearDown() override
    {
        // Runs after each test, including those whose start failed or never got as far as users,
        // so the shutdown has to cope with a half-finished start.
        server_shutdown();
        smt_term();
        // Back to 1, since the switch would otherwise carry over into later tests of the same
        // process.
        media_set_managed(1);
        ShellTest::TearDown();
    }
};

TEST_F(StartupTest, FirstStartCreatesAdminWithConfiguredPassword)
{
    // The password must be set before the start: the admin user is made during server_startup,
    // when no users file exists yet.
    set_config("jxsock:admin-password", "s3cret-Pw");
    std::ofstream("jxsock.ini") << "[variant]\nusermanager=0\n";
    ASSERT_EQ(server_startup(kPortBase), 1);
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
    // The user's name is in the file but the password must not appear there in clear text.
    EXPECT_EQ(users.find("s3cret-Pw"), std::string::npos);
    // The default here is empty, so "0" proves that the ini file was read during the start.
    EXPECT_STREQ(ini_get("variant:usermanager", ""), "0");
    // Compares pointers: the session manager has to share the one user manager, not work on a copy
    // of its own.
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
        // The file is written by the user manager itself and the manager is freed again, so the
        // start below can get "anna" only by reading the file from disk.
        user_manager *users = user_manager_new("var/users.xml");
        user_object *anna = user_manager_add(users, "anna", "Anna");
        user_set_password(anna, "pw-anna");
        ASSERT_EQ(user_manager_save(users), 1);
        user_manager_free(users);
    }
    ASSERT_EQ(server_startup(kPortBase), 1);
    // The first-start admin is made only when there are no users yet. A second administrator
    // appearing beside existing users would be an error.
    EXPECT_EQ(user_manager_find(web_users, "admin"), nullptr);
    EXPECT_NE(user_manager_find(web_users, "anna"), nullptr);
}

TEST_F(StartupTest, EditionAndLanguageSettledFromTheIniFile)
{
    fs::create_directory("var");
    set_config("jxsock:var-dir", "var");
    std::ofstream("var/jxsock.ini") << "[variant]\noem=4\ndev=1\n";
    // None of the start files is for "zz", so the start has to settle on another language; "en" is
    // expected below.
    language_request("zz");
    ASSERT_EQ(server_startup(kPortBase), 1);
    // The request is global state and is withdrawn before the checks, so that a failing check
    // cannot leave it set.
    language_request(nullptr);
    EXPECT_EQ(oem_variant, 4);
    EXPECT_EQ(developer_mode, 1);
    EXPECT_STREQ(ini_get("variant:lng", ""), "en");
    // Not written back: only ini_save writes the file.
    EXPECT_EQ(read_file("var/jxsock.ini").find("lng"), std::string::npos);
    // Both globals were changed by the ini file and would affect the tests that follow.
    oem_variant = 1;
    developer_mode = 0;
}

TEST_F(StartupTest, HomeInitRunsOnlyForHomeVariableDirectory)
{
    // First half: the script is present, but the variable directory is not the home one, so it
    // must not run.
    std::ofstream("home_init.sh") << "touch ran-home-init\n";
    ASSERT_EQ(server_startup(kPortBase), 1);
    EXPECT_FALSE(fs::exists("ran-home-init"));
    // The second start happens in the same process, so the first one has to be taken down before
    // it.
    server_shutdown();

    const char *home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer hold the old value after
    // setenv.
    std::string saved_home = home ? home : "";
    setenv("HOME", dir.c_str(), 1);
    set_config("jxsock:var-dir", "$HOME");
    // The script prepares the directory before the users file is read.
    std::ofstream("home_init.sh") << "touch ran-home-init\nmkdir -p \"$HOME/.jxsock\"\n";
    ASSERT_EQ(server_startup(kPortBase), 1);
    setenv("HOME", saved_home.c_str(), 1);
    EXPECT_TRUE(fs::exists("ran-home-init"));
    // With "$HOME" as the setting, the data goes to ".jxsock" below it. The file can be there only
    // if the script ran before the users were saved.
    EXPECT_TRUE(fs::exists(dir / ".jxsock" / "users.xml"));
}

// A start that stops for a missing file stops before the first user is
// made: no password was printed, none stored.
TEST_F(StartupTest, MissingStartFilesStopBeforeAnyUserIsMade)
{
    // Each row fills exactly one of the two names: the file is either removed or replaced by one
    // that cannot be read.
    struct {
        const char *missing;
        const char *unreadable; // a file there that is no table
    } cases[] = {
        {"glossary_de.lng", nullptr},
        {"pbx_meltra_de.hlp", nullptr},
        {nullptr, "glossary_de.lng"},
        {nullptr, "pbx_meltra_de.hlp"},
    };
    for (const auto &c : cases) {
        const char *name = c.missing ? c.missing : c.unreadable;
        if (c.missing)
            fs::remove(name);
        else
            std::ofstream(name, std::ios::binary) << std::string(1, '\1');
        // Both streams are captured because the error is expected on one and a generated password
        // would be printed on the other.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // A missing or damaged file gives -1, which is distinct from the 0 returned when the media
        // program cannot be started.
        EXPECT_EQ(server_startup(kPortBase), -1) << name;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string kind = std::strstr(name, ".hlp") ? "help" : "language";
        EXPECT_NE(err.find(c.missing ? "missing " + kind + " file: " + name
                                     : "cannot read " + kind + " file " + name + ": cut short or damaged"),
                  std::string::npos)
            << err;
        EXPECT_EQ(out.find("Generated password"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists("users.xml")) << name;
        // Shut down and repair the file before the next row, so that each start fails for its own
        // file alone.
        server_shutdown();
        std::ofstream(name, std::ios::binary) << std::string(2, '\0');
    }
    // With them in place the same directory starts and makes "admin".
    ASSERT_EQ(server_startup(kPortBase), 1);
    EXPECT_NE(user_manager_find(web_users, "admin"), nullptr);
    EXPECT_TRUE(fs::exists("users.xml"));
}

TEST_F(StartupTest, MissingMediaProgramFailsStartup)
{
    const char *path = std::getenv("PATH");
    std::string saved = path ? path : "";
    // With the search path reduced to the test directory the media program cannot be found. The
    // path is restored right after the start, before other tests need it.
    setenv("PATH", dir.c_str(), 1);
    media_set_managed(1);
    EXPECT_EQ(server_startup(kPortBase), 0);
    setenv("PATH", saved.c_str(), 1);
}

} // namespace

namespace
{

// A stand-in "jobthread" agent whose threads only collect their events.
void collect_only(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

// Returns void because ASSERT_NE needs that; a failure leaves this function but not the calling
// test. Call it before server_startup, so the agent exists when the start jobs are sent.
void declare_job_collector()
{
    static const char *const states[] = {"Collect"};
    smt_agent_def def{.name = "jobthread"};
    def.dialog = {collect_only, {}, states};
    ASSERT_NE(smt_declare(def), nullptr);
}

// The text of the first event queued for the named job thread.
std::string job_text(const char *thread_name)
{
    // "-" stands for no such thread or nothing queued, which the tests read as "no job was sent".
    // The event is only looked at, not removed, so asking twice gives the same text.
    smt_thread *thread = smt_lookup_thread("jobthread", thread_name);
    if (!thread || !thread->queue->events_head)
        return "-";
    const smt_event *event = thread->queue->events_head;
    EXPECT_STREQ(event->name, "CREATE");
    EXPECT_GT(event->body_size, 0u);
    // The return below reads the body as a C string, which is correct only with the zero inside
    // the body.
    EXPECT_EQ(event->body[event->body_size - 1], 0) << "sent with its terminating zero";
    return std::string(reinterpret_cast<const char *>(event->body));
}

TEST_F(StartupTest, StartJobsGoToTheJobThreadAgent)
{
    declare_job_collector();
    std::ofstream("jxsock.ini") << "[device]\ninterface=ethbridge,a,10.0.0.9\n[path]\nfiles=/srv/f\n";
    ASSERT_EQ(server_startup(kPortBase), 1);
    EXPECT_EQ(job_text("open_initial_device"),
              "create num=\"1\" job1=\"job_framer_ctrl 1 create local ethbridge,a,10.0.0.9\"");
    // File names in job lines are plain names; the step finds them in
    // "path:files".
    EXPECT_EQ(job_text("read_current_config"),
              "create num=\"3\" job1=\"job_cfgpool 0 load local \\\"local.ljxf\\\"\" "
              "job2=\"job_cfgpool 0 origin local pbx local\" job3=\"job_func 1 client_cfg_notify admin\"");
}

// Without a "device:interface" entry the device job falls back to the serial line; with "noui" the
// second job thread is not created at all.
TEST_F(StartupTest, NoUiSkipsLoadingTheLocalConfiguration)
{
    declare_job_collector();
    std::ofstream("jxsock.ini") << "[variant]\nnoui=1\n";
    ASSERT_EQ(server_startup(kPortBase), 1);
    EXPECT_EQ(job_text("open_initial_device"),
              "create num=\"1\" job1=\"job_framer_ctrl 1 create local serial,p,/dev/ttyS0\"");
    EXPECT_EQ(job_text("read_current_config"), "-");
}

TEST_F(StartupTest, CallerListJobOnLinkReady)
{
    declare_job_collector();
    ASSERT_EQ(server_startup(kPortBase), 1);
    // Without "cti:cl_pbx" nothing is started, and the return value 0 says so.
    EXPECT_EQ(framer_ready_callerlist_job(), 0);
    EXPECT_EQ(job_text("readcallerlist"), "-");
    ini_set("cti:cl_pbx", "1");
    EXPECT_EQ(framer_ready_callerlist_job(), 1);
    EXPECT_EQ(job_text("readcallerlist"),
              "create num=\"4\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_r\" "
              "job3=\"job_callerlist 0 0\" job4=\"job_connect 1 d\"");
    // The previous job still runs: the new one is skipped, not an error.
    EXPECT_EQ(framer_ready_callerlist_job(), 0);
}

} // namespace

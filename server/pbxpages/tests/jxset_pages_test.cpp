// The configuration application's pool and transfer actions: file names
// from users and patterns, the remote-number list, the service code, the
// reads they start and the admin checks in their callbacks.
#include "server/pbxpages/jxset_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/error_log.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"

namespace
{

TEST(PoolFileNames, PlainNamesInsideTheDirectoryOnly)
{
    struct row {
        const char *typed;
        const char *name; // after ".jxf" is appended
        bool valid;
    };
    const row rows[] = {
        {"backup", "backup.jxf", true},
        {"backup.JXF", "backup.JXF", true},
        {"b.jxf.bak", "b.jxf.bak.jxf", true}, // only the ending counts
        {"Anlage 3", "Anlage 3.jxf", true},
        {"../x", "../x.jxf", false},
        {"a/b", "a/b.jxf", false},
        {"x\"y", "x\"y.jxf", false},
        {"x'y", "x'y.jxf", false},
        {"a\\b", "a\\b.jxf", false},
        {"line\nbreak", "line\nbreak.jxf", false},
        {".hidden", ".hidden.jxf", false},
        {"", ".jxf", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.typed);
        const std::string name = pool_file_name(r.typed);
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(pool_file_name_valid(name.c_str()) != 0, r.valid);
    }
    EXPECT_FALSE(pool_file_name_valid(std::string(300, 'a').c_str()));
}

TEST(PoolFileNames, DefaultNameFromThePattern)
{
    cfg_pool *pool = cfgp_new("p", "tovik", 0, 1);
    cfgp_set_remote_number(pool, "123");
    std::tm day{};
    day.tm_year = 109;
    day.tm_mon = 2;
    day.tm_mday = 7;
    struct row {
        const char *pattern;
        const char *name;
    };
    const row rows[] = {
        {"#Y#M#D_#N.jxf", "20090307_123.jxf"},
        {"a##b#", "a#b"}, // # and another character gives it; a # at the end is dropped
        {"x#Zy", "xZy"},
        {"../#N/..\\x\"'", "123..x"}, // what a plain name may not hold is left out
        {"...#D", "07"},
        {"", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.pattern);
        EXPECT_EQ(file_name_from_pattern(r.pattern, pool, day), r.name);
    }
    cfgp_free(pool);
}

class JxsetActions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_pools = cfg_pools;
        saved_users = web_users;
        saved_log = current_error_log;
        cfg_pools = cfgpool_manager_new();
        local = cfgpool_manager_add(cfg_pools, "local", "tovik", 0, 1);
        web_users = users = user_manager_new(nullptr);
        user_set_password(user_manager_add(users, "admin", "Administrator"), "secret-a");
        user_set_password(user_manager_add(users, "anna", "Anna"), "secret-b");
        session = session_object_new();
        std::strcpy(session->id, "0123456789abcdef0123456789abcdef");
        navigator = navigator_new();
        navigator->session = session;
        pool = cfgpool_manager_add(cfg_pools, session->id, "tovik", 0, 1);
        current_error_log = log = error_log_new();
        // ini_save writes to the file the settings were loaded from.
        char dir[] = "/tmp/jxset_pages_testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        settings_dir = dir;
        std::FILE *file = std::fopen((settings_dir + "/jxsock.ini").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("#*END\n", file);
        std::fclose(file);
        ASSERT_TRUE(ini_load((settings_dir + "/jxsock.ini").c_str()));
        ini_set("remote:numbers", "");
        ini_set("admin:service_code", "");
    }
    void TearDown() override
    {
        navigator_free(navigator);
        session_object_free(session);
        cfgpool_manager_free(cfg_pools);
        user_manager_free(users);
        error_log_free(log);
        cfg_pools = saved_pools;
        web_users = saved_users;
        current_error_log = saved_log;
        ini_set("remote:numbers", "");
        ini_set("admin:service_code", "");
        std::remove((settings_dir + "/jxsock.ini").c_str());
        rmdir(settings_dir.c_str());
    }
    void login(const char *name, const char *password)
    {
        variables_set(session->vars, "user", name);
        login_session(web_users, session, password);
        ASSERT_NE(user_of_session(users, session), nullptr);
    }
    // The session's script as one text, a line per step.
    std::string script()
    {
        std::string lines;
        int count = variables_get_int(session->vars, "num_jobs");
        for (int i = 1; i <= count; ++i)
            lines += variables_get_or_empty(session->vars, ("job" + std::to_string(i)).c_str()) +
                     std::string("\n");
        return lines;
    }
    void clear_script() { variables_set(session->vars, "num_jobs", "0"); }
    int messages() { return log->count; }

    std::string settings_dir;
    cfgpool_manager *saved_pools = nullptr;
    user_manager *saved_users = nullptr;
    user_manager *users = nullptr;
    error_log *saved_log = nullptr;
    error_log *log = nullptr;
    session_object *session = nullptr;
    navigator_object *navigator = nullptr;
    cfg_pool *local = nullptr;
    cfg_pool *pool = nullptr;
};

TEST_F(JxsetActions, QuickReadReadsOnceThenCopiesForceAlwaysReads)
{
    login("admin", "secret-a");
    // Never read: the first quick read reads the PBX and marks the local pool.
    jxset_read_pbx(navigator, 0);
    EXPECT_NE(script().find("job_set_r 0 local mask=65535\n"), std::string::npos) << script();
    EXPECT_STREQ(variables_get(session->vars, "job_note"), "text_pbx_read");
    EXPECT_EQ(local->locked, 1);
    EXPECT_STREQ(variables_get(session->vars, "return_page"), "top");
    EXPECT_STREQ(variables_get(session->vars, "return_rebuild"), "1");
    // A second quick read while that read runs only copies.
    clear_script();
    jxset_read_pbx(navigator, 0);
    EXPECT_EQ(script().find("job_set_r"), std::string::npos) << script();
    EXPECT_NE(script().find("job_cfgpool 0 copy local " + std::string(session->id)), std::string::npos);
    // Nothing was read: the page must not say so.
    EXPECT_STREQ(variables_get(session->vars, "job_note"), "text_pbx_copied");
    // Force reads, also while the local pool is loaded.
    local->locked = 0;
    local->loaded = 1;
    clear_script();
    jxset_read_pbx(navigator, 1);
    EXPECT_NE(script().find("job_set_r 0 local mask=65535\n"), std::string::npos) << script();
    EXPECT_STREQ(variables_get(session->vars, "job_note"), "text_pbx_read");
    clear_script();
    // The pool loaded at start-up (or read by another session) is copied.
    jxset_read_pbx(navigator, 0);
    EXPECT_EQ(script().find("job_set_r"), std::string::npos) << script();
    EXPECT_STREQ(variables_get(session->vars, "job_note"), "text_pbx_copied");
    // The user's read returns to the first page of the user's tree.
    jxset_read_pbx_user(navigator, 0);
    EXPECT_STREQ(variables_get(session->vars, "return_page"), "@");
    EXPECT_STREQ(variables_get(session->vars, "job_note"), "text_pbx_copied");
}

TEST_F(JxsetActions, PartialReadsAndWritesByTheirFlags)
{
    login("admin", "secret-a");
    const std::string S = session->id;
    struct row {
        const char *name;
        void (*action)(navigator_object *);
        const char *has;     // a line the script holds
        const char *has_not; // and one it does not
    };
    const row rows[] = {
        {"part read, local", [](navigator_object *n) { read_part_local(n, 1024); },
         "local mask=1024 update=1", "copy local"},
        {"send changes", [](navigator_object *n) { write_local_pbx_action(n, reinterpret_cast<void *>(1)); },
         "job_cfgpool 0 nochanges", "job_set_w"},
        {"send all", [](navigator_object *n) { write_local_pbx_action(n, nullptr); }, "job_set_w 0 local\n",
         "merge"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        clear_script();
        r.action(navigator);
        EXPECT_NE(script().find(r.has), std::string::npos) << script();
        EXPECT_EQ(script().find(r.has_not), std::string::npos) << script();
    }
    // The send page's action returns to the top page.
    variables_set(session->vars, "return_page", "profi_codes");
    write_local_pbx_return_action(navigator, nullptr);
    EXPECT_STREQ(variables_get(session->vars, "return_page"), "top");
    // A pool read from a remote PBX re-reads from there, by its digits.
    cfgp_set_remote_number(pool, "0301234567");
    clear_script();
    read_part_remote(navigator, 64);
    EXPECT_NE(script().find("0301234567:"), std::string::npos) << script();
    EXPECT_NE(script().find("job_set_r 0 " + S + " mask=64 update=1"), std::string::npos) << script();
    // The typed number of a remote write keeps its digits; without any, nothing is written.
    variables_set(session->vars, "remote_nr", "#*");
    clear_script();
    write_remote_pbx_action(navigator, nullptr);
    EXPECT_EQ(script(), "");
    variables_set(session->vars, "remote_nr", "0 30-77");
    write_remote_pbx_action(navigator, nullptr);
    EXPECT_NE(script().find("03077:"), std::string::npos) << script();
    EXPECT_STREQ(ini_get("remote:numbers", ""), "03077");
}

TEST_F(JxsetActions, RemoteNumbersMostRecentFirstTenAtMostDigitsOnly)
{
    for (int i = 1; i <= 11; ++i)
        remote_numbers_add(std::to_string(100 + i).c_str());
    EXPECT_STREQ(ini_get("remote:numbers", ""), "111;110;109;108;107;106;105;104;103;102");
    remote_numbers_add("105");
    EXPECT_STREQ(ini_get("remote:numbers", ""), "105;111;110;109;108;107;106;104;103;102");
    remote_numbers_add("#10*7;\"x");
    EXPECT_STREQ(ini_get("remote:numbers", ""), "107;105;111;110;109;108;106;104;103;102");
    remote_numbers_remove("111");
    EXPECT_STREQ(ini_get("remote:numbers", ""), "107;105;110;109;108;106;104;103;102");
    remote_numbers_add("#*");
    EXPECT_STREQ(ini_get("remote:numbers", ""), "107;105;110;109;108;106;104;103;102");
}

TEST_F(JxsetActions, ServiceCodeTakesOneToFourDialCharacters)
{
    ASSERT_TRUE(service_code_set("12#*"));
    EXPECT_STREQ(service_code_get(), "12#*");
    for (const char *bad : {"", "12345", "12a", "1 2", "1\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(service_code_set(bad));
        EXPECT_STREQ(service_code_get(), "12#*");
    }
    EXPECT_EQ(messages(), 1); // one message: equal details count once
}

TEST_F(JxsetActions, PoolActionsAreAnAdministratorsOnly)
{
    login("anna", "secret-b");
    variables_set(navigator->vars, "forward", "/job?JXSID=x");
    variables_set(navigator->vars, "filename", "backup");
    save_as_clicked(navigator);
    EXPECT_EQ(script(), "");
    EXPECT_STREQ(variables_get(navigator->vars, "forward"), ""); // stays on the page
    EXPECT_GT(messages(), 0);
    variables_set(navigator->vars, "pbx_type", "0");
    pool_create_clicked(navigator);
    load_file_clicked(navigator, nullptr, "backup.jxf");
    read_remote_pbx_action(navigator, nullptr);
    EXPECT_EQ(script(), "");
    pool->loaded = 1;
    pool->origin_kind = CFGP_ORIGIN_FILE;
    cfgp_set_origin_name(pool, "a.jxf");
    pool_save_action(navigator, nullptr);
    EXPECT_EQ(script(), "");
    navigator_page *page = navigator_page_new("page_pool_save_as", "t", "top", nullptr, nullptr, 0);
    navigator_add_page(navigator, page);
    safestring *out = safestring_new(64, 64);
    page_pool_save_as_download(page, out);
    EXPECT_EQ(out->length, 0u);
    EXPECT_FALSE(jxset_admin_page_enabled(page));
    // The same session once the user is an administrator.
    login("admin", "secret-a");
    EXPECT_TRUE(jxset_admin_page_enabled(page));
    page_pool_save_as_download(page, out);
    EXPECT_GT(out->length, 0u);
    safestring_free(out);
    pool_save_action(navigator, nullptr);
    EXPECT_EQ(script(), std::string("job_cfgpool 0 save ") + session->id +
                            " \"a.jxf\" clean\njob_cfgpool 0 origin " + session->id +
                            " file \"a.jxf\"\njob_cfgpool 0 force_reset " + session->id + " 1\n");
}

TEST_F(JxsetActions, SaveAsRefusesNamesOutsideTheDirectory)
{
    login("admin", "secret-a");
    for (const char *bad : {"../x", "a/b", "x\"y", ""}) {
        SCOPED_TRACE(bad);
        clear_script();
        variables_set(navigator->vars, "forward", "/job?JXSID=x");
        variables_set(navigator->vars, "filename", bad);
        save_as_clicked(navigator);
        EXPECT_EQ(script(), "");
        EXPECT_STREQ(variables_get(navigator->vars, "forward"), "");
    }
    variables_set(navigator->vars, "filename", "backup");
    variables_set(navigator->vars, "save_copy", "1");
    save_as_clicked(navigator);
    EXPECT_EQ(script(), std::string("job_cfgpool 0 save ") + session->id + " \"backup.jxf\"\n");
    EXPECT_EQ(variables_get(navigator->vars, "filename"), nullptr);
    EXPECT_EQ(variables_get(navigator->vars, "save_copy"), nullptr);
}

// The error pages: a text of class "error" and the button back to the
// start; the integrity page leaves its content to the application frame.
class JxsetErrorPages : public EditorTest
{
};

TEST_F(JxsetErrorPages, NotFoundAndInvalidSessionLeadBackToTheStart)
{
    struct row {
        void (*build)(navigator_page *, visual_registry *);
        const char *text_key;
    };
    for (const row &r : {row{not_found_page, "err_page_not_found"}, row{invalid_page, "err_sess_invalid"}}) {
        SCOPED_TRACE(r.text_key);
        const std::string html = page(r.build);
        EXPECT_NE(html.find("class=\"error\""), std::string::npos) << html;
        EXPECT_NE(html.find("navbutton"), std::string::npos) << html;
        EXPECT_NE(html.find("/images/dot.gif"), std::string::npos) << html;
    }
    const std::string not_found = page(not_found_page);
    EXPECT_NE(not_found, page(invalid_page)); // each names its own fault
    EXPECT_EQ(page(data_integrity_page), page(editor_build_nothing));
}

// The receive page's quick read names the time of the last read of the
// PBX; before one (after a restart) the time the local pool's file was
// saved, named so, as a send writes the file too.
class JxsetReceivePage : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        char dir[] = "/tmp/jxset_recv_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        files_ = dir;
        saved_files_ = ini_get("path:files", "files");
        ini_set("path:files", files_.c_str());
        local_ = cfgpool_manager_add(cfg_pools, "local", "tovik", 0, 1);
    }
    void TearDown() override
    {
        cfgpool_manager_remove(cfg_pools, "local");
        std::remove((files_ + "/local.ljxf").c_str());
        rmdir(files_.c_str());
        ini_set("path:files", saved_files_.c_str());
        EditorTest::TearDown();
    }
    std::string files_, saved_files_;
    cfg_pool *local_ = nullptr;
};

TEST_F(JxsetReceivePage, QuickReadNamesTheLastReadOrTheFileSavedTime)
{
    EXPECT_EQ(page(page_pool_pbx_recv_page).find("pool_load_quick"), std::string::npos)
        << "no file, no quick read";
    const std::string file = files_ + "/local.ljxf";
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The file was last written by a send on 1 January.
    std::tm sent{};
    sent.tm_year = 121;
    sent.tm_mday = 1;
    sent.tm_hour = 9;
    sent.tm_isdst = -1;
    const struct timespec times[2] = {{std::mktime(&sent), 0}, {std::mktime(&sent), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    // No read since start-up (a restart): the file's time, named as the
    // time the file was saved, not as a read.
    std::string html = page(page_pool_pbx_recv_page);
    EXPECT_NE(html.find("pool_load_quick"), std::string::npos);
    EXPECT_NE(html.find(" (" + std::string(jxset_text("text_config_file_saved")) + ": 01.01. 09:00)"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find(jxset_text("text_last_update")), std::string::npos) << html;

    std::tm read{};
    read.tm_year = 120;
    read.tm_mon = 2;
    read.tm_mday = 5;
    read.tm_hour = 14;
    read.tm_min = 7;
    read.tm_isdst = -1;
    local_->read_time = static_cast<std::uint32_t>(std::mktime(&read));
    html = page(page_pool_pbx_recv_page);
    EXPECT_NE(html.find(" (" + std::string(jxset_text("text_last_update")) + ": 05.03. 14:07)"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("01.01."), std::string::npos) << html;
}

} // namespace

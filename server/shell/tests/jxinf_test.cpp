// The request lines of the storage, session, configuration and bill
// services, served against the shell's pools, sessions, users and settings.
#include "server/shell/jxinf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

namespace
{

// The time in seconds that test_clock hands to the session code. A test moves it forward to reach
// a deadline without waiting, and SetUp puts it back to 1000000 so that one test's jump does not
// carry over into the next.
time_t g_now = 1000000;
time_t test_clock()
{
    return g_now;
}

// A reply, or "ERR " and the error text.
struct outcome {
    std::string text;
};

// Builds a fresh set of the global managers for each test. jxinf_serve is given no manager, only a
// kind, a user name and a line, so what it works on has to be in these globals first. The three
// users differ in rights: admin has "admin", anna has "chat" and "phone", bert has none, and the
// rights and online tests count on exactly these three.
class InfoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The clock goes in before the session manager is made, so that times taken from here on
        // come from g_now.
        session_set_clock(test_clock);
        g_now = 1000000;
        cfg_pools = cfgpool_manager_new();
        bill_pools = billpool_manager_new();
        web_sessions = session_manager_new();
        web_users = user_manager_new(nullptr);
        // The session manager only refers to the users. TearDown frees the two separately.
        web_sessions->users = web_users;
        user_object *admin = user_manager_add(web_users, "admin", "Administrator");
        user_set_password(admin, "admin-pw");
        variables_set(admin->rights, "admin", "1");
        user_object *anna = user_manager_add(web_users, "anna", "Anna");
        user_set_password(anna, "anna-pw");
        variables_set(anna->rights, "chat", "1");
        variables_set(anna->rights, "phone", "#21#22#");
        user_manager_add(web_users, "bert", "Bert");
    }
    void TearDown() override
    {
        // Storage entries must not outlive a test: StorageCommandsAndTheirErrors begins by
        // expecting key "k" to be unknown, and an entry left by another test would break that.
        jxinf_reset();
        jxinf_set_online_test(nullptr);
        ini_free();
        // Sessions go before users, because the session manager still holds a pointer to the user
        // manager.
        session_manager_free(web_sessions);
        user_manager_free(web_users);
        billpool_manager_free(bill_pools);
        cfgpool_manager_free(cfg_pools);
        // The globals are cleared so that none of them points at a freed manager until the next
        // SetUp.
        web_sessions = nullptr;
        web_users = nullptr;
        bill_pools = nullptr;
        cfg_pools = nullptr;
        session_set_clock(nullptr);
    }

    // Folds the outcome into one string that a table can compare: the reply on success, "ERR " and
    // the error text on failure. An empty result therefore means success without a reply, as
    // "destroy" gives. On failure it also checks that nothing was written to the reply, so each
    // refused line in these tests covers that rule too. The kind is a plain int so that a test can
    // pass one that does not exist.
    static std::string serve(int kind, const char *user, const std::string &line)
    {
        std::string reply, error;
        if (jxinf_serve(kind, user, line.c_str(), line.size(), &reply, &error))
            return reply;
        EXPECT_TRUE(reply.empty()) << line;
        return "ERR " + error;
    }
    static std::string sto(const char *user, const std::string &line)
    {
        return serve(INF_KIND_STORAGE, user, line);
    }
    static std::string ses(const std::string &line, const char *user = "anna")
    {
        return serve(INF_KIND_SESSION, user, line);
    }
    static std::string cfg(const std::string &line, const char *user = "admin")
    {
        return serve(INF_KIND_CONFIG, user, line);
    }
    static std::string bil(const std::string &line) { return serve(INF_KIND_BILL, "admin", line); }

    // The sid of a new session.
    static std::string new_session(const char *user = "anna")
    {
        std::string reply = ses("create", user);
        EXPECT_EQ(reply.rfind("ok sid=\"", 0), 0u) << reply;
        // The prefix ok sid=" is 8 characters long, so the id starts at offset 8.
        return reply.substr(8, SESSION_ID_LENGTH);
    }
};

TEST_F(InfoTest, RefusesUnparsableLinesAndUnknownCommands)
{
    for (int kind : {INF_KIND_STORAGE, INF_KIND_SESSION, INF_KIND_CONFIG, INF_KIND_BILL}) {
        // The quote is never closed. That error is reported ahead of any judgement on the command
        // word, with the same text for all four kinds.
        EXPECT_EQ(serve(kind, "admin", "get key=\"a"), "ERR Invalid command string") << kind;
        EXPECT_EQ(serve(kind, "admin", "frobnicate"), "ERR Invalid command") << kind;
    }
    // A kind that is none of the four gets the error of an unknown word, even for "get", which the
    // storage service knows.
    EXPECT_EQ(serve(7, "admin", "get"), "ERR Invalid command");
}

TEST_F(InfoTest, StorageCommandsAndTheirErrors)
{
    // The cases run in order on one store, and each sees what the earlier ones left. The first
    // "set" that has everything creates the key as well. Deleting a missing subkey is fine, while
    // reading one is an error. After the last subkey is deleted the key itself remains, so "get"
    // reports an invalid subkey; it reports an invalid key only once "destroy" has run. "destroy"
    // answers with nothing, even for an unknown key or none at all.
    struct {
        const char *line;
        const char *expected;
    } cases[] = {
        {"get key=\"k\" subkey=\"s\"", "ERR invalid key"},
        {"del key=\"k\" subkey=\"s\"", "ERR invalid key"},
        {"set subkey=\"s\" value=\"v\"", "ERR no key"},
        {"set key=\"k\" value=\"v\"", "ERR no sub key"},
        {"set key=\"k\" subkey=\"s\"", "ERR no value"},
        {"get subkey=\"s\"", "ERR no key"},
        {"get key=\"k\"", "ERR no sub key"},
        {"set key=\"k\" subkey=\"s\" value=\"say \\\"hi\\\"\"", "ok\n"},
        {"get key=\"k\" subkey=\"s\"", "inf value=\"say \\\"hi\\\"\" \n"},
        {"set key=\"k\" subkey=\"s\" value=\"two\"", "ok\n"},
        {"get key=\"k\" subkey=\"s\"", "inf value=\"two\" \n"},
        {"get key=\"k\" subkey=\"never\"", "ERR invalid subkey"},
        {"del key=\"k\" subkey=\"never\"", "ok\n"},
        {"del key=\"k\" subkey=\"s\"", "ok\n"},
        {"get key=\"k\" subkey=\"s\"", "ERR invalid subkey"},
        {"destroy key=\"k\"", ""},
        {"get key=\"k\" subkey=\"s\"", "ERR invalid key"},
        {"destroy key=\"nothing\"", ""},
        {"destroy", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sto("anna", c.line), c.expected) << c.line;
}

TEST_F(InfoTest, StorageActsOnTheFirstEntryOfAName)
{
    EXPECT_EQ(sto("anna", "create key=\"k\" persistent=\"1\""), "ok\n");
    // A second "create" of the same name is not refused and does not replace the first; it adds
    // another entry behind it.
    EXPECT_EQ(sto("anna", "create key=\"k\""), "ok\n");
    EXPECT_EQ(sto("anna", "set key=\"k\" subkey=\"s\" value=\"1\""), "ok\n");
    EXPECT_EQ(sto("anna", "get key=\"k\" subkey=\"s\""), "inf value=\"1\" \n");
    // Destroying the first entry leaves the second, which never got the value.
    EXPECT_EQ(sto("anna", "destroy key=\"k\""), "");
    EXPECT_EQ(sto("anna", "get key=\"k\" subkey=\"s\""), "ERR invalid subkey");
}

TEST_F(InfoTest, StoredLineBreakNeverSplitsTheReply)
{
    // The byte form carries a real CR LF into the store; the reply writes
    // it as \r\n inside the one line, as the client's codec reads it.
    EXPECT_EQ(sto("anna", "create key=\"k\""), "ok\n");
    // The count 4 is that of the decoded bytes a, CR, LF and b, although six bytes stand between
    // the bars: \x03\x02 is the CR and \x03\x01 the LF. The literal is split before the b because
    // \x01b would otherwise be read as one hex escape.
    EXPECT_EQ(sto("anna", std::string("set key=\"k\" subkey=\"s\" value|4|a\x03\x02\x03\x01"
                                      "b|")),
              "ok\n");
    EXPECT_EQ(sto("anna", "get key=\"k\" subkey=\"s\""), "inf value=\"a\\r\\nb\" \n");
}

TEST_F(InfoTest, StorageIsKeptPerUser)
{
    // Both users use the same key and subkey, so a store that ignored the user would show here as
    // a value found, overwritten or destroyed by the other one.
    EXPECT_EQ(sto("anna", "set key=\"prefs\" subkey=\"color\" value=\"red\""), "ok\n");
    EXPECT_EQ(sto("bert", "get key=\"prefs\" subkey=\"color\""), "ERR invalid key");
    EXPECT_EQ(sto("bert", "set key=\"prefs\" subkey=\"color\" value=\"blue\""), "ok\n");
    EXPECT_EQ(sto("bert", "destroy key=\"prefs\""), "");
    EXPECT_EQ(sto("anna", "get key=\"prefs\" subkey=\"color\""), "inf value=\"red\" \n");
}

// The storage and the sessions live in memory: a client looping "create"
// or "set" meets a bound, replacing what exists still works, and other
// users are not held back.
TEST_F(InfoTest, StorageAndSessionItemsAreBounded)
{
    // Fills anna's storage with k0, k1 and so on up to the bound. The steps below reuse k5, so the
    // bound has to be above 5 for this test to work.
    for (int i = 0; i < INF_STORAGE_ENTRIES_PER_USER; ++i)
        ASSERT_EQ(sto("anna", "create key=\"k" + std::to_string(i) + "\""), "ok\n") << i;
    EXPECT_EQ(sto("anna", "create key=\"more\""), "ERR Out of memory");
    // "set" on an unknown key would have to create the entry, so it meets the same bound as
    // "create".
    EXPECT_EQ(sto("anna", "set key=\"more\" subkey=\"s\" value=\"v\""), "ERR Out of memory");
    EXPECT_EQ(sto("bert", "create key=\"k0\""), "ok\n");
    // Destroying one entry frees its place, and the "create" refused above then succeeds.
    sto("anna", "destroy key=\"k5\"");
    EXPECT_EQ(sto("anna", "create key=\"more\""), "ok\n");

    for (int i = 0; i < INF_STORAGE_VALUES_PER_ENTRY; ++i)
        ASSERT_EQ(sto("anna", "set key=\"k0\" subkey=\"s" + std::to_string(i) + "\" value=\"v\""), "ok\n")
            << i;
    EXPECT_EQ(sto("anna", "set key=\"k0\" subkey=\"new\" value=\"v\""), "ERR Out of memory");
    // The entry is full, yet s7 already exists and is only overwritten. With a bound of 7 or less
    // s7 would be a new name and this would fail.
    EXPECT_EQ(sto("anna", "set key=\"k0\" subkey=\"s7\" value=\"w\""), "ok\n");
    EXPECT_EQ(sto("anna", "get key=\"k0\" subkey=\"s7\""), "inf value=\"w\" \n");

    const std::string sid = new_session();
    // Variables and task data are filled side by side in one session, each up to the full limit.
    // This passes only if the two are counted separately.
    for (int i = 0; i < INF_SESSION_ITEMS_MAX; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(ses("set_var sid=\"" + sid + "\" key=\"v" + n + "\" value=\"x\""), "ok\n") << i;
        ASSERT_EQ(ses("set_task_data sid=\"" + sid + "\" task=\"t" + n + "\" data=\"x\""), "ok\n") << i;
    }
    EXPECT_EQ(ses("set_var sid=\"" + sid + "\" key=\"extra\" value=\"x\""), "ERR Out of memory");
    EXPECT_EQ(ses("set_task_data sid=\"" + sid + "\" task=\"extra\" data=\"x\""), "ERR Out of memory");
    EXPECT_EQ(ses("set_var sid=\"" + sid + "\" key=\"v3\" value=\"y\""), "ok\n");
    EXPECT_EQ(ses("set_task_data sid=\"" + sid + "\" task=\"t3\" data=\"y\""), "ok\n");
    // A "bin" reply gives the length, a line break and then the bare bytes, with no line break
    // after them.
    EXPECT_EQ(ses("get_task_data sid=\"" + sid + "\" task=\"t3\""), "bin\n1\ny");
}

TEST_F(InfoTest, SessionCreateCheckAndLogin)
{
    std::string sid = new_session();
    EXPECT_EQ(sid.find_first_not_of("0123456789"), std::string::npos) << sid;
    EXPECT_EQ(ses("check sid=\"" + sid + "\""), "ok state=\"nouser\" \n");
    EXPECT_EQ(ses("check"), "ERR no sid");
    // For "check" an unknown sid is a state and not an error; the other session commands answer
    // "ERR invalid session".
    EXPECT_EQ(ses("check sid=\"123\""), "ok state=\"invalid\" \n");

    // A wrong password leaves the session without user.
    EXPECT_EQ(ses("set_var sid=\"" + sid + "\" key=\"user\" value=\"anna\""), "ok\n");
    EXPECT_EQ(ses("set_var sid=\"" + sid + "\" key=\"password\" value=\"wrong\""), "ok\n");
    EXPECT_EQ(ses("check sid=\"" + sid + "\""), "ok state=\"nouser\" \n");
    EXPECT_EQ(ses("get_right sid=\"" + sid + "\" right=\"phone\""), "ok value=\"\" \n");

    // The right password too: only the log-in gate checks it, on the
    // workers, with the request waiting in the agent (the end-to-end tests
    // log in so); called here directly, nothing is hashed and nobody is
    // logged in.
    sid = new_session();
    EXPECT_EQ(ses("set_var sid=\"" + sid + "\" key=\"user\" value=\"anna\""), "ok\n");
    EXPECT_EQ(ses("set_var sid=\"" + sid + "\" key=\"password\" value=\"anna-pw\""), "ok\n");
    EXPECT_EQ(ses("check sid=\"" + sid + "\""), "ok state=\"nouser\" \n");
    EXPECT_EQ(ses("get_right sid=\"" + sid + "\" right=\"phone\""), "ok value=\"\" \n");
    for (const char *key : {"user", "password"})
        EXPECT_EQ(ses("get_var sid=\"" + sid + "\" key=\"" + key + "\""), "ERR writeonly values") << key;

    // The lock deadline passes when no check came for 900 seconds.
    g_now += 901;
    EXPECT_EQ(ses("check sid=\"" + sid + "\""), "ok state=\"locked\" \n");
}

TEST_F(InfoTest, SessionVariablesTasksAndErrors)
{
    const std::string sid = new_session();
    // Ends in a blank so that the attributes can follow directly. The first case uses it without a
    // command word, and the line is refused as an invalid command.
    const std::string s = "sid=\"" + sid + "\" ";
    // The cases share one session and build on each other. A variable or task that was never set
    // reads as zero bytes, not as an error. Asking for "user" with an unknown sid gives "writeonly
    // values", so the key is judged before the session is looked up. After "destroy" the sid is
    // still known: "check" says "nouser", where a sid that never existed gives "invalid".
    struct {
        std::string line;
        const char *expected;
    } cases[] = {
        {s + "key=\"color\" value=\"red\"", "ERR Invalid command"},
        {"set_var " + s + "key=\"color\" value=\"red\"", "ok\n"},
        {"get_var " + s + "key=\"color\"", "bin\n3\nred"},
        {"get_var " + s + "key=\"missing\"", "bin\n0\n"},
        {"set_var key=\"k\" value=\"v\"", "ERR no sid"},
        {"set_var " + s + "value=\"v\"", "ERR no key"},
        {"set_var " + s + "key=\"k\"", "ERR no value"},
        {"set_var sid=\"1\" key=\"k\" value=\"v\"", "ERR invalid session"},
        {"get_var sid=\"1\" key=\"k\"", "ERR invalid session"},
        {"get_var sid=\"1\" key=\"user\"", "ERR writeonly values"},
        {"get_right sid=\"1\" right=\"admin\"", "ERR invalid session"},
        {"set_task_data " + s + "task=\"t\" data=\"one two\"", "ok\n"},
        {"get_task_data " + s + "task=\"t\"", "bin\n7\none two"},
        {"set_task_data " + s + "task=\"t\" data=\"x\"", "ok\n"},
        {"get_task_data " + s + "task=\"t\"", "bin\n1\nx"},
        {"get_task_data " + s + "task=\"other\"", "bin\n0\n"},
        {"set_task_data " + s + "data=\"x\"", "ERR no task"},
        {"set_task_data " + s + "task=\"t\"", "ERR no data"},
        {"set_task_data sid=\"1\" task=\"t\" data=\"x\"", "ERR invalid session"},
        {"get_task_data " + s, "ERR no task"},
        {"destroy " + s, ""},
        {"check " + s, "ok state=\"nouser\" \n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ses(c.line), c.expected) << c.line;
}

TEST_F(InfoTest, SessionCreationIsCappedPerUser)
{
    // new_session checks each reply, so a cap that strikes too early fails inside this loop.
    for (int i = 0; i < INF_SESSIONS_PER_USER; ++i)
        new_session("anna");
    EXPECT_EQ(ses("create", "anna"), "ERR too many sessions");
    // Another user is not held back by anna's sessions.
    new_session("bert");
    // Once anna's sessions have expired she may create again.
    session_expire(web_sessions);
    g_now += 60; // past the idle deadline of sessions without user
    session_expire(web_sessions);
    new_session("anna");
}

TEST_F(InfoTest, ProfileGivesOnlyTheClientSettings)
{
    ini_set("contact:country_code", "41");
    ini_set("admin:pbx_code", "abcdefghabcdefgh");
    // A stored setting wins over def, def stands in for a missing one, and without either the
    // value is empty.
    EXPECT_EQ(ses("get_profile key=\"contact:country_code\" def=\"49\""), "ok value=\"41\" \n");
    EXPECT_EQ(ses("get_profile key=\"contact:foreign_prefix\" def=\"00\""), "ok value=\"00\" \n");
    EXPECT_EQ(ses("get_profile key=\"device:interface\""), "ok value=\"\" \n");
    EXPECT_EQ(ses("get_profile def=\"x\""), "ERR no key");
    // The first of these keys has been set above and the others have not, yet all get the same
    // refusal: def is not handed back for a key that clients may not read.
    for (const char *key : {"admin:pbx_code", "jxsock:admin-password", "app:bill"})
        EXPECT_EQ(ses(std::string("get_profile key=\"") + key + "\" def=\"\""), "ERR access denied") << key;
}

TEST_F(InfoTest, UsersByRightAndOnline)
{
    // Turns the reply into a sorted list, so the tests do not depend on the order in which users
    // are reported. The prefix ok users=" is 10 characters long, and the names run from there to
    // the next quote.
    auto names = [&](const std::string &line) {
        std::string reply = ses(line);
        EXPECT_EQ(reply.rfind("ok users=\"", 0), 0u) << reply;
        std::string list = reply.substr(10, reply.find('"', 10) - 10);
        std::vector<std::string> out;
        // For "anna,bert" the first pass takes "anna" and moves to offset 5, the second finds no
        // comma, takes "bert" and stops. An empty list skips the loop, so it gives no names rather
        // than one empty name. A trailing comma would add an empty name and fail the comparison.
        for (std::size_t at = 0; at <= list.size() && !list.empty();) {
            std::size_t comma = list.find(',', at);
            out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    using list = std::vector<std::string>;
    EXPECT_EQ(names("get_users"), (list{"admin", "anna", "bert"}));
    // The administrator holds every right.
    EXPECT_EQ(names("get_users right=\"chat\""), (list{"admin", "anna"}));
    // As long as no online test is set, nobody counts as online.
    EXPECT_EQ(names("get_users online=\"1\""), list{});
    jxinf_set_online_test([](const char *name) { return std::strcmp(name, "bert") != 0 ? 1 : 0; });
    EXPECT_EQ(names("get_users online=\"1\""), (list{"admin", "anna"}));
    // online="0" does not ask for the users who are offline; it lifts the filter, so bert appears
    // along with the others.
    EXPECT_EQ(names("get_users online=\"0\""), (list{"admin", "anna", "bert"}));
}

// A loaded pool with an access rule: administrators read and change
// everything, others read all but group 9.
class ConfigTest : public InfoTest
{
  protected:
    // Points into cfg_pools, which owns the pool; the inherited TearDown frees it with the
    // manager.
    cfg_pool *pool = nullptr;
    void SetUp() override
    {
        // Has to run first, since it creates the cfg_pools that the pool is added to.
        InfoTest::SetUp();
        pool = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", "KOLVAN_A");
        pool->fw_major = 43;
        // Without this mark "get_meta" answers that the pool is not in a valid state.
        pool->loaded = 1;
        pool->module_count = 2;
        pool->module_ids[0] = 0x1a;
        pool->module_ids[1] = 63;
        variables_set(pool->pbx_features, "restart", "1");
        variables_set(pool->pbx_values, "#lines", "8");
        // Mode 1 is reading: with this rule anna can read group 1 but is refused when she writes
        // to it. A missing user is turned away before user_is_admin is asked.
        pool->access = [](cfg_pool *, user_object *user, int mode, int ogrp, int, int) {
            if (!user)
                return 0;
            if (user_is_admin(user))
                return 1;
            return mode == 1 && ogrp != 9 ? 1 : 0;
        };
        // The elements cover the cases the readers must tell apart: three bytes that are not text,
        // no bytes at all, a text of length 5 that counts its terminating zero, and a single byte
        // in the group closed to ordinary users. The first three arguments are ogrp, ugrp and
        // index, the fourth is the length.
        const unsigned char three[] = {0x01, 0xab, 0xff};
        cfgp_insert(pool, cfgdata_new(1, 2, 3, 3, three, 0));
        cfgp_insert(pool, cfgdata_new(4, 0, 0, 0, nullptr, 0));
        cfgp_insert(pool, cfgdata_new(5, 0, 1, 5, "Mail", 1));
        cfgp_insert(pool, cfgdata_new(9, 0, 0, 1, "x", 0));
    }
};

TEST_F(ConfigTest, ReadsElementsInEveryAccessKind)
{
    // A word is read low byte first: 01 ab is 0xab01, or 43777. An element too short for the
    // number asked for reads as 0, as with the empty group 4 and the single byte in group 9. ogrp
    // 257 must not be cut to one byte, which would make it 1 and find the first element. A missing
    // index also counts as data not found.
    struct {
        const char *line;
        std::string expected;
    } cases[] = {
        {"get_hex pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", "hex len=\"3\" value=\"01 ab ff\"\n"},
        {"get_hex pool=\"local\" ogrp=\"4\" ugrp=\"0\" index=\"0\"", "hex len=\"0\" value=\"\"\n"},
        {"get pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", std::string("bin\n3\n\x01\xab\xff")},
        {"get_str_b pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", "ok value=\"1\"\n"},
        {"get_str_w pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", "ok value=\"43777\"\n"},
        {"get_str_b pool=\"local\" ogrp=\"4\" ugrp=\"0\" index=\"0\"", "ok value=\"0\"\n"},
        {"get_str_w pool=\"local\" ogrp=\"9\" ugrp=\"0\" index=\"0\"", "ok value=\"0\"\n"},
        {"get_str pool=\"local\" ogrp=\"5\" ugrp=\"0\" index=\"1\"", "ok value=\"Mail\" \n"},
        {"get_str pool=\"local\" ogrp=\"4\" ugrp=\"0\" index=\"0\"", "ok value=\"\" \n"},
        {"get pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"4\"", "ERR data not found"},
        {"get pool=\"local\" ogrp=\"257\" ugrp=\"2\" index=\"3\"", "ERR data not found"},
        {"get pool=\"local\" ogrp=\"1\" ugrp=\"2\"", "ERR data not found"},
        {"get ogrp=\"1\" ugrp=\"2\" index=\"3\"", "ERR no pool"},
        {"get pool=\"other\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", "ERR pool not found"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfg(c.line), c.expected) << c.line;
    // No user, and a user the rule refuses for that group.
    EXPECT_EQ(cfg("get pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", ""), "ERR access denied");
    EXPECT_EQ(cfg("get pool=\"local\" ogrp=\"9\" ugrp=\"0\" index=\"0\"", "anna"), "ERR access denied");
    EXPECT_EQ(cfg("get_str_b pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", "anna"), "ok value=\"1\"\n");
}

TEST_F(ConfigTest, WritesReplaceTheElementAndMarkItDirty)
{
    // Each case overwrites the same element, and a zero byte is stored after the value whatever
    // the form: 200 becomes c8 00, and 513, which is 2 * 256 + 1, becomes 01 02 00. In the counted
    // form \x03\x04 stands for a zero byte inside the value. The expected strings are given with a
    // length because they would otherwise end at their first zero.
    struct {
        const char *line;
        std::string bytes; // the stored element, terminating zero included
    } cases[] = {
        {"set pool=\"local\" ogrp=\"7\" ugrp=\"1\" index=\"300\" value=\"abc\"", std::string("abc\0", 4)},
        {"set pool=\"local\" ogrp=\"7\" ugrp=\"1\" index=\"300\" value|3|a\x03\x04z|",
         std::string("a\0z\0", 4)},
        {"set_str_b pool=\"local\" ogrp=\"7\" ugrp=\"1\" index=\"300\" value=\"200\"",
         std::string("\xc8\0", 2)},
        {"set_str_w pool=\"local\" ogrp=\"7\" ugrp=\"1\" index=\"300\" value=\"513\"",
         std::string("\x01\x02\0", 3)},
        {"set_hex pool=\"local\" ogrp=\"7\" ugrp=\"1\" index=\"300\" value=\"0a 0B ff\"",
         std::string("\x0a\x0b\xff\0", 4)},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(cfg(c.line), "ok\n") << c.line;
        cfg_data *e = cfgp_find(pool, 7, 1, 300);
        ASSERT_NE(e, nullptr) << c.line;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(cfgdata_bytes(e)), e->dl), c.bytes) << c.line;
        EXPECT_EQ(e->flags, CFGDATA_DIRTY) << c.line;
    }
    // SetUp inserted four elements. The five writes add just one more, because each replaces the
    // one before.
    EXPECT_EQ(cfgp_count(pool), 5);
}

TEST_F(ConfigTest, RefusedWritesChangeNothing)
{
    // One byte too many: with the terminating zero 255 characters need 256 bytes, and an element
    // holds at most 255. The hex text below comes to the same 255 bytes, written as pairs without
    // blanks.
    const std::string too_long(255, 'x');
    std::string hex_too_long;
    for (int i = 0; i < 255; ++i)
        hex_too_long += "41";
    // The numbers are checked strictly: 256 does not fit a byte, a sign is refused, and so is
    // anything after the digits. An index of 65536 is an invalid element when writing, whereas
    // reading with a number out of range just finds no data.
    struct {
        std::string line;
        const char *user;
        const char *expected;
    } cases[] = {
        {"set pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"" + too_long + "\"", "admin",
         "ERR value too long"},
        {"set_hex pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"" + hex_too_long + "\"", "admin",
         "ERR value too long"},
        {"set_str_b pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"256\"", "admin",
         "ERR invalid value"},
        {"set_str_w pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"-1\"", "admin",
         "ERR invalid value"},
        {"set_str_b pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"7x\"", "admin",
         "ERR invalid value"},
        {"set pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\"", "admin", "ERR no value"},
        {"set pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"65536\" value=\"a\"", "admin",
         "ERR invalid element"},
        {"set pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"a\"", "anna", "ERR access denied"},
        {"set pool=\"nope\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"a\"", "admin", "ERR pool not found"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfg(c.line, c.user), c.expected) << c.line;
    EXPECT_EQ(cfg("get_hex pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\""),
              "hex len=\"3\" value=\"01 ab ff\"\n");
    // A refused write must not mark the pool as changed either.
    EXPECT_EQ(cfgp_is_dirty(pool), 0);

    // The longest value that fits is taken.
    const std::string longest(254, 'y');
    EXPECT_EQ(cfg("set pool=\"local\" ogrp=\"1\" ugrp=\"2\" index=\"3\" value=\"" + longest + "\""), "ok\n");
    EXPECT_EQ(cfgp_find(pool, 1, 2, 3)->dl, 255);
}

TEST_F(ConfigTest, MetaValuesOfTheModelAndModules)
{
    // Module ids come back in hex, so 63 reads as 3f. A feature that is unknown, or not named at
    // all, gives an empty value and no error, unlike an unknown func.
    struct {
        const char *func;
        const char *expected;
    } cases[] = {
        {"func=\"pbx_id\"", "KOLVAN_A"},
        {"func=\"pbx_gv\"", "43"},
        {"func=\"pbx_feature\" param=\"restart\"", "1"},
        {"func=\"pbx_feature\" param=\"unknown\"", ""},
        {"func=\"pbx_feature\"", ""},
        {"func=\"pbx_value\" param=\"#lines\"", "8"},
        {"func=\"pbx_mod_num\"", "2"},
        {"func=\"pbx_mod_0\"", "1a"},
        {"func=\"pbx_mod_1\"", "3f"},
        {"func=\"pbx_mod_14\"", "3f"},
    };
    // Fills the remaining slots so that pbx_mod_14 has a known value. It is answered although
    // module_count is 2: the number of slots sets the limit, not the number of modules.
    for (int i = 2; i < CFGP_MODULE_SLOTS; ++i)
        pool->module_ids[i] = 63;
    for (const auto &c : cases)
        EXPECT_EQ(cfg(std::string("get_meta pool=\"local\" ") + c.func, "anna"),
                  std::string("ok value=\"") + c.expected + "\" \n")
            << c.func;
    // A name that is no meta function is an error, not an empty value.
    for (const char *func : {"pbx_mod_15", "pbx_mod_x", "pbx_mod_", "other", "nonsense", ""})
        EXPECT_EQ(cfg(std::string("get_meta pool=\"local\" func=\"") + func + "\""),
                  "ERR unknown meta function")
            << func;
    EXPECT_EQ(cfg("get_meta pool=\"local\""), "ERR no meta function");
    EXPECT_EQ(cfg("get_meta func=\"pbx_id\""), "ERR no pool");
    EXPECT_EQ(cfg("get_meta pool=\"x\" func=\"pbx_id\""), "ERR pool not found");
    pool->loaded = 0;
    EXPECT_EQ(cfg("get_meta pool=\"local\" func=\"pbx_id\""), "ERR pool not in valid state");
}

TEST_F(InfoTest, BillRecordsInTurnThenEndOfList)
{
    bill_pool *pool = billpool_manager_add(bill_pools, "local");
    // Asked twice, because the end of an empty pool must be reported again and not only the first
    // time.
    EXPECT_EQ(bil("next pool=\"local\""), "ERR end of list");
    EXPECT_EQ(bil("next pool=\"local\""), "ERR end of list");

    bill_record *first = billpool_add_record(pool);
    first->time = 0; // 1996-01-01 00:00:00
    first->id = 7;
    first->number_length = 4;
    // Only the first number_length bytes belong to the number, so the x characters must not show
    // up in the reply.
    std::memcpy(first->number, "0301xxxx", 8);
    std::memcpy(first->project, "P-1", 3);
    first->line = 2;
    first->user = 11;
    // This is 10921 seconds, which the reply splits into 03:02:01.
    first->duration = 3 * 3600 + 2 * 60 + 1;
    first->costs = 1234;
    first->in = 1;
    bill_record *second = billpool_add_record(pool);
    // 1996 is a leap year, so the four years up to 2000-01-01 have 4 * 365 + 1 = 1461 days. The
    // rest is 13 hours and 5 seconds.
    second->time = (4 * 365 + 1) * 86400u + 13 * 3600 + 5; // 2000-01-01 13:00:05
    second->id = 8;
    // The maximum comes first and the level second, as the "info" reply shows.
    billpool_set_fill(pool, 1000, 2);
    pool->num = 2;

    EXPECT_EQ(bil("info pool=\"local\""), "ok num=\"2\" fill_level=\"2\" fill_max=\"1000\" \n");
    EXPECT_EQ(bil("next pool=\"local\""),
              "ok id=\"7\" number=\"0301\" project=\"P-1\" date=\"1996-01-01\" time=\"00:00:00\" line=\"2\" "
              "user=\"11\" s0=\"0\" duration=\"03:02:01\" costs=\"1234\" in=\"1\" \n");
    std::string reply = bil("next pool=\"local\"");
    EXPECT_NE(reply.find("id=\"8\" "), std::string::npos) << reply;
    EXPECT_NE(reply.find("date=\"2000-01-01\" time=\"13:00:05\""), std::string::npos) << reply;
    EXPECT_EQ(bil("next pool=\"local\""), "ERR end of list");
    // After the end the cursor starts over.
    EXPECT_NE(bil("next pool=\"local\"").find("id=\"7\" "), std::string::npos);
    // The record with id 8 would be next here, so getting id 7 again shows that "rewind" moved the
    // cursor.
    EXPECT_EQ(bil("rewind pool=\"local\""), "ok\n");
    EXPECT_NE(bil("next pool=\"local\"").find("id=\"7\" "), std::string::npos);

    EXPECT_EQ(bil("info"), "ERR no pool");
    EXPECT_EQ(bil("info pool=\"none\""), "ERR pool not found");
    // An unknown configuration pool is refused before the cursor moves.
    EXPECT_EQ(bil("next pool=\"local\" cfg_pool=\"none\""), "ERR pool not found");
    EXPECT_NE(bil("next pool=\"local\"").find("id=\"8\" "), std::string::npos);
}

TEST_F(InfoTest, BillCostsScaledByTheConfiguration)
{
    bill_pool *pool = billpool_manager_add(bill_pools, "local");
    billpool_add_record(pool)->costs = 1234;
    cfg_pool *cp = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    cp->loaded = 1;
    // The stored costs are 1234 and the reply shows two decimals. Without the "floatcost" feature
    // they are hundredths, 12.34. With it and no element they are thousandths, shown as 1.23. With
    // it and an element of 1 there is one decimal place, so 123.4 is written as 123.40.
    struct {
        const char *floatcost;
        int decimals; // element (3, 11, 0); -1 none
        const char *costs;
    } cases[] = {
        {nullptr, -1, "12.34"},
        {"1", -1, "1.23"},
        {"1", 1, "123.40"},
    };
    for (const auto &c : cases) {
        // Feature and element are both taken away before each case, so that none inherits the
        // setting of the one before. In the first case there is no element to remove yet.
        variables_clear(cp->pbx_features);
        if (c.floatcost)
            variables_set(cp->pbx_features, "floatcost", c.floatcost);
        cfgp_remove(cp, 3, 11, 0);
        if (c.decimals >= 0) {
            const unsigned char d = static_cast<unsigned char>(c.decimals);
            cfgp_insert(cp, cfgdata_new(3, 11, 0, 1, &d, 1));
        }
        // The pool has a single record, which the previous case has already read.
        EXPECT_EQ(bil("rewind pool=\"local\""), "ok\n");
        std::string reply = bil("next pool=\"local\" cfg_pool=\"local\"");
        EXPECT_NE(reply.find(std::string("costs=\"") + c.costs + "\""), std::string::npos) << reply;
        // The reply has a linename once a configuration pool is named; it is empty here because
        // the pool holds no name for the line.
        EXPECT_NE(reply.find("linename=\"\" "), std::string::npos) << reply;
    }
}

TEST_F(InfoTest, BillRawBlocksAsCountedData)
{
    bill_pool *pool = billpool_manager_add(bill_pools, "trace");
    // The kind decides how "next" answers: a block comes back as one data attribute instead of the
    // fields of a bill record.
    pool->kind = BILLPOOL_BLOCKS;
    billpool_add_block(pool, 3, "a\nb");
    // The count 3 covers a, LF and b before encoding. The LF travels as \x03\x01, since a bare one
    // would end the reply line in the middle of the data.
    EXPECT_EQ(bil("next pool=\"trace\""), "ok data|3|a\x03\x01"
                                          "b| \n");
    EXPECT_EQ(bil("next pool=\"trace\""), "ERR end of list");
}

} // namespace

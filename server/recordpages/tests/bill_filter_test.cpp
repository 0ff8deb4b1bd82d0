// Filter conditions run against a small bill.db: every type, the mixed
// example, literal apostrophes and percent signs, the extensions a user
// who is not an administrator may see; the filter operations and user-box
// binding of a navigator; and the archive tables.
#include "server/recordpages/bill_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/records/bill_db.h"
#include "server/settings/run_objects.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_extra_db.h"

namespace
{

namespace fs = std::filesystem;

// Rows come back joined by newlines and columns by "|", with nothing at the end, so a whole result
// compares as one string: two users read "11\n12". A statement that cannot be prepared or bound
// gives "error", which no expected value here equals, so broken SQL fails the test instead of
// passing as an empty result.
std::string query(sqlite3 *db, const std::string &sql, const bill_values &values = {})
{
    std::string out;
    bill_statement s(db, sql);
    if (!s || !s.bind(values))
        return "error";
    while (s.step() == SQLITE_ROW) {
        if (!out.empty())
            out += "\n";
        for (int i = 0; i < sqlite3_column_count(s.stmt); ++i)
            out += (i ? "|" : "") + std::string(s.text(i));
    }
    return out;
}

// id, time, number, line, user, carrier, incoming, oldflag, project_id
constexpr const char *kRecords =
    "insert into stdbill (id, time, number, line, user, carrier, incoming, oldflag, project_id) values "
    "(1, '2009-03-14 10:22:05', '0301234', 'L1', 11, '010', 1, 0, '7'),"
    "(2, '2009-03-15 08:00:00', 'O''Brien%', 'L2', 12, '', 0, 1, ''),"
    "(3, '2009-04-01 09:00:00', '0309999', 'L1', 13, '', 0, 0, ''),"
    "(4, '2009-02-01 12:00:00', '0301299', 'L2', 11, '0100', 1, 1, '');";

// Each test gets a new database file, one configuration pool and three users, placed in the
// globals databases, cfg_pools and web_users. Conditions are tested without a navigator; a test
// that needs one calls login() first, since nav and session are null until then.
class BillFilter : public ::testing::Test
{
  protected:
    fs::path file;
    sqlite3 *db = nullptr;
    navigator_object *nav = nullptr;
    session_object *session = nullptr;

    void SetUp() override
    {
        // The process id keeps test processes that run at the same time apart. The remove clears a
        // file left behind by an earlier run with the same id, whose rows would mix with the four
        // records.
        file = fs::temp_directory_path() / ("bill_filter_test." + std::to_string(getpid()) + ".db");
        fs::remove(file);
        databases = db_manager_new();
        // The file is new, so bill_db_upgrade has to create the tables before kRecords can be
        // inserted.
        db = db_open(databases, "bill", file.c_str(), bill_db_upgrade);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(sqlite3_exec(db, kRecords, nullptr, nullptr, nullptr), SQLITE_OK);

        cfg_pools = cfgpool_manager_new();
        cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
        local->description = pbx_description_new();
        // Ten subscribers from 11 on, so extensions 11 to 20. In the user box a subscriber's bit
        // number is its offset from 11: bit 2 is 13.
        local->description->first_subscriber = 11;
        local->description->subscriber_count = 10;
        local->loaded = 1;

        web_users = user_manager_new(nullptr);
        user_set_password(user_manager_add(web_users, "admin", nullptr), "pw");
        user_object *anna = user_manager_add(web_users, "anna", nullptr);
        user_set_password(anna, "pw");
        // The right lists extensions between # signs, here 11 and 12. bert gets no such right, and
        // the administrator sees all records without it.
        variables_set(anna->rights, "phone", "#11#12#");
        user_set_password(user_manager_add(web_users, "bert", nullptr), "pw");
    }
    // The navigator holds a pointer to the session and its handlers use the database, so it goes
    // first and the database manager last. The globals are set to null to keep a later test from
    // using freed objects.
    void TearDown() override
    {
        if (nav)
            navigator_free(nav);
        if (session)
            session_object_free(session);
        user_manager_free(web_users);
        web_users = nullptr;
        cfgpool_manager_free(cfg_pools);
        cfg_pools = nullptr;
        db_manager_free(databases);
        databases = nullptr;
        fs::remove(file);
    }

    // Replaces the current navigator and session, so a test can change the user midway. Pointers
    // taken from the earlier navigator, such as a handler from vh_find, must not be used after the
    // call.
    void login(const char *name)
    {
        if (nav)
            navigator_free(nav);
        if (session)
            session_object_free(session);
        session = session_object_new();
        variables_set(session->vars, "user", name);
        login_session(web_users, session, "pw");
        nav = navigator_new();
        nav->session = session;
        db_value_handler_manager *manager = dbvh_manager_new(nav);
        // The navigator takes the manager together with its free function, which is why TearDown
        // has no call for it.
        navigator_object_add(nav, "vhm", manager, dbvh_manager_free_void);
        struct {
            const char *name;
            // The handlers share the filter table and differ in the type they are set up for: 5
            // for users, 1 for the direction. -1 is none of the filter types 0 to 7 used in these
            // tests.
            int type;
        } const handlers[] = {{"vh_filter", -1}, {"vh_filter_users", 5}, {"vh_filter_inout", 1}};
        for (const auto &h : handlers) {
            db_value_handler *handler = dbvh_new(db, h.name, "filter", 1, "id");
            variables_set(handler->vars, "owner", name);
            variables_set_int(handler->vars, "type", h.type);
            // The reload function and the variables have to be in place before dbvh_reload below,
            // which fills the handler for the first time.
            handler->reload = bill_filter_reload;
            dbvh_manager_add(manager, handler);
            dbvh_reload(handler, nullptr);
        }
    }

    // Writes the rows straight into the table, past the handlers, so a handler loaded earlier does
    // not know them until it is reloaded. It adds to what is there; a test that wants another set
    // deletes the old one first.
    void filters(const char *owner, const std::vector<std::pair<int, std::string>> &rows, int active = 1)
    {
        for (const auto &[type, p1] : rows) {
            std::string p2;
            std::string first = p1;
            if (type == BILL_FILTER_TIME) {
                // A time row carries both ends in one string: characters 0 to 18 are the start,
                // character 19 is the blank, and the end begins at 20. A string of fewer than 20
                // characters makes substr throw.
                first = p1.substr(0, 19);
                p2 = p1.substr(20);
            }
            // The values are bound, not written into the statement, so O'Brien% reaches the table
            // unchanged.
            bill_exec(db, "insert into filter (owner, type, active, p1, p2) values (?, ?, ?, ?, ?)",
                      {bill_value::of(std::string(owner)), bill_value::of(static_cast<long long>(type)),
                       bill_value::of(static_cast<long long>(active)), bill_value::of(first),
                       bill_value::of(p2)});
        }
    }

    // The ids the user's condition selects, and the condition in cond.
    std::string selected(const char *user, std::string *cond = nullptr)
    {
        // The condition and its values belong together: the placeholders are filled in the order
        // of the list. An empty condition means no restriction and has to drop the "where" too.
        // The inner select sorts, so that the ids come in a fixed order; if no row matches,
        // group_concat gives NULL, which the tests expect to read as an empty string.
        std::string condition;
        bill_values values;
        bill_filter_condition(db, user_manager_find(web_users, user),
                              cfgpool_manager_find(cfg_pools, "local"), &condition, &values);
        if (cond)
            *cond = condition;
        return query(db,
                     "select group_concat(id) from (select id from stdbill" +
                         (condition.empty() ? "" : " where " + condition) + " order by id)",
                     values);
    }
};

TEST_F(BillFilter, EveryTypeSelectsItsRows)
{
    // Both ends are texts, and in this fixed layout the order of the texts is the order in time.
    // Record 3 of April and record 4 of February fall outside.
    const std::string march = "2009-03-01 00:00:00 2009-03-31 23:59:59";
    // An unusable value drops the filter instead of matching nothing, hence all four ids for "1 or
    // 1". Carrier 010 leaves out record 4 with 0100, as the match is exact. In "0*9*" the second
    // star stands for itself; if both were wildcards, 0309999 and 0301299 would match and give
    // "3,4".
    struct row {
        const char *what;
        std::vector<std::pair<int, std::string>> filters;
        const char *ids;
    } const cases[] = {
        {"no filter", {}, "1,2,3,4"},
        {"time range", {{0, march}}, "1,2"},
        {"incoming", {{1, "1"}}, "1,4"},
        {"outgoing", {{1, "2"}}, "2,3"},
        {"direction that is no number is ignored", {{1, "1 or 1"}}, "1,2,3,4"},
        {"line", {{2, "L1"}}, "1,3"},
        {"carrier", {{3, "010"}}, "1"},
        {"number pattern", {{4, "030*"}}, "1,3,4"},
        {"number", {{4, "0301234"}}, "1"},
        {"apostrophe and percent literally", {{4, "O'Brien%"}}, "2"},
        {"pattern with a literal percent", {{4, "O'B*%"}}, "2"},
        {"percent is no wildcard", {{4, "0%"}}, ""},
        {"percent in a pattern is no wildcard", {{4, "0%*"}}, ""},
        {"only the first star is a wildcard", {{4, "0*9*"}}, ""},
        {"one user", {{5, "11"}}, "1,4"},
        {"two users", {{5, "11"}, {5, "13"}}, "1,3,4"},
        {"user that is no number is ignored", {{5, "11) or (1=1"}}, "1,2,3,4"},
        {"old records", {{6, "1"}}, "2,4"},
        {"project", {{7, "7"}}, "1"},
        {"two lines joined by or", {{2, "L1"}, {2, "L2"}}, "1,2,3,4"},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // filters() appends, so the rows of the case before have to go.
        bill_exec(db, "delete from filter");
        filters("admin", c.filters);
        // Other users' filters never count.
        filters("anna", {{2, "nothing"}});
        EXPECT_EQ(selected("admin"), c.ids);
    }
}

// Filters of one type are joined by OR, the types by AND. The times select 1, 2 and 4, line L2
// selects 2 and 4, users 11 and 12 select 1, 2 and 4, which leaves 2 and 4.
TEST_F(BillFilter, MixedExampleAndInactiveRows)
{
    filters("admin", {{0, "2009-03-01 00:00:00 2009-03-31 23:59:59"},
                      {0, "2009-02-01 00:00:00 2009-02-28 23:59:59"},
                      {2, "L2"},
                      {5, "11"},
                      {5, "12"}});
    // These rows are inactive. Had they counted, a third time range and a second line would stand
    // in the condition.
    filters("admin", {{0, "2000-01-01 00:00:00 2000-01-02 00:00:00"}, {2, "L1"}}, 0);
    std::string cond;
    EXPECT_EQ(selected("admin", &cond), "2,4");
    // The user numbers stand in the text itself, unlike times and line, so the value list has to
    // hold five entries: four times and L2.
    EXPECT_EQ(cond, "(time BETWEEN ? AND ? OR time BETWEEN ? AND ?) AND (line = ?) AND user IN (11, 12)");
}

// A user's extensions enter the condition even without a filter. anna holds 11 and 12, so record 3
// of extension 13 stays hidden whatever she filters by.
TEST_F(BillFilter, UsersWhoAreNotAdministratorsSeeTheirExtensionsOnly)
{
    std::string cond;
    EXPECT_EQ(selected("anna", &cond), "1,2,4");
    EXPECT_EQ(cond, "user IN (11, 12)");
    // A user filter narrows; one for an extension she does not hold adds none.
    filters("anna", {{5, "11"}});
    EXPECT_EQ(selected("anna"), "1,4");
    bill_exec(db, "delete from filter");
    filters("anna", {{5, "13"}});
    // A filter for 13 leaves no extension she holds. The result has to be empty; falling back to
    // her own two would show records she did not ask for.
    EXPECT_EQ(selected("anna"), "");
    bill_exec(db, "delete from filter");
    filters("anna", {{2, "L1"}});
    // L1 is on records 1 and 3, and 3 belongs to extension 13.
    EXPECT_EQ(selected("anna"), "1");
    // Without "phone" for any extension nothing is shown.
    EXPECT_EQ(selected("bert", &cond), "");
    // The constant 0 is false for each row. An empty condition would do the opposite, as
    // selected() then leaves out the "where" and returns all records.
    EXPECT_EQ(cond, "0");
}

TEST_F(BillFilter, AddFindAndDisable)
{
    login("anna");
    db_value_handler *all = vh_find(nav, "vh_filter");
    // A new filter waits in "vh_filter" for the page's commit.
    bill_filter_add(nav, 1, BILL_FILTER_LINE, "L1", nullptr, nullptr, nullptr);
    ASSERT_EQ(all->rows->size(), 1u);
    EXPECT_EQ(query(db, "select count(*) from filter"), "0");
    // The 1 means success and is no row count: UserBoxBits writes two rows with one commit and
    // gets 1 as well.
    ASSERT_EQ(dbvh_commit_rows(all), 1);
    EXPECT_EQ(query(db, "select owner, type, active, p1 from filter"), "anna|2|1|L1");

    // This works on the table at once, with no commit.
    bill_filters_disable_all(nav);
    EXPECT_EQ(query(db, "select active from filter"), "0");
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 0);
    // Adding it inactive changes nothing; active switches the stored row on.
    variables_set_int(nav->vars, "skip_count", 1);
    // skip_count was set to 1 to show that the call resets it even when the filter stays as it is.
    // The same type and value is already in the table, so no second row appears.
    bill_filter_add(nav, 0, BILL_FILTER_LINE, "L1", nullptr, nullptr, nullptr);
    EXPECT_EQ(query(db, "select count(*), sum(active) from filter"), "1|0");
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 0);
    bill_filter_add(nav, 1, BILL_FILTER_LINE, "L1", nullptr, nullptr, nullptr);
    EXPECT_EQ(query(db, "select count(*), sum(active) from filter"), "1|1");
    EXPECT_EQ(all->rows->size(), 1u);
    // Another user's filter is not found.
    login("admin");
    // The table still holds anna's active L1, so a search that left out the owner would find it
    // here.
    EXPECT_EQ(bill_filter_find(nav, 1, BILL_FILTER_LINE, "L1", nullptr, nullptr, nullptr), 0);
}

TEST_F(BillFilter, UserBoxBits)
{
    login("anna");
    // Bits 0 and 1 are extensions 11 and 12; bit 2 (13) is not hers.
    const unsigned char bits[2] = {0x07, 0};
    bill_users_bits_set(nav, bits, 2);
    // New user filters wait in vh_filter, while removed ones are committed through
    // vh_filter_users, so the handler to commit depends on the change.
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter")), 1);
    EXPECT_EQ(query(db, "select p1 from filter where type=5 order by p1"), "11\n12");
    // The rows were written through vh_filter; vh_filter_users has to be reloaded before the box
    // can read them from it.
    dbvh_reload(vh_find(nav, "vh_filter_users"), nullptr);
    // Filled with ones, so that the call has to clear the bits that are not set. 11 and 12 make
    // bits 0 and 1, which is 0x03.
    unsigned char got[2] = {0xff, 0xff};
    bill_users_bits_get(nav, got, 2);
    EXPECT_EQ(got[0], 0x03);
    EXPECT_EQ(got[1], 0);
    // Only 12 left: the row of 11 is deleted.
    const unsigned char only12[2] = {0x02, 0};
    bill_users_bits_set(nav, only12, 2);
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter_users")), 1);
    EXPECT_EQ(query(db, "select p1 from filter where type=5"), "12");
    // All bits set behaves as none: every user filter goes.
    dbvh_reload(vh_find(nav, "vh_filter_users"), nullptr);
    const unsigned char all[2] = {0xff, 0xff};
    bill_users_bits_set(nav, all, 2);
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter_users")), 1);
    EXPECT_EQ(query(db, "select count(*) from filter where type=5"), "0");
}

// After a change of model records name users the configuration does not
// hold (77), and records of no extension user 0: the administrator's box
// offers them after the subscribers, and they filter like the others.
TEST_F(BillFilter, UserBoxOffersEveryUserWithRecords)
{
    ASSERT_EQ(sqlite3_exec(db,
                           "insert into stdbill (id, time, user) values (5, '2009-05-01 10:00:00', 77),"
                           "(6, '2009-05-02 10:00:00', 0), (7, '2009-05-03 10:00:00', 77)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // An unavailable choice is marked with "-" but keeps its place, because the bit number is the
    // index in this list. The lambda reads nav at each call and so follows a later login().
    const auto extensions = [&] {
        std::string out;
        for (const bill_user_choice &c : bill_user_choices(nav))
            out += (c.available ? "" : "-") + std::to_string(c.extension) + " ";
        return out;
    };
    login("anna");
    // For anna the extensions she lacks are unavailable, and the users 0 and 77 are not listed at
    // all.
    EXPECT_EQ(extensions(), "11 12 -13 -14 -15 -16 -17 -18 -19 -20 ");
    login("admin");
    EXPECT_EQ(extensions(), "11 12 13 14 15 16 17 18 19 20 0 77 ");
    // A subscriber not in use is not offered; its records' user is.
    cfgpool_manager_find(cfg_pools, "local")->description->subscriber_kinds[2] = 32768;
    EXPECT_EQ(extensions(), "11 12 -13 14 15 16 17 18 19 20 0 13 77 ");
    // Needed before the bits below: while 13 stood among the record users, 0 was at index 10, 13
    // at 11 and 77 at 12. With the subscriber back in use, 77 is at 11 again.
    cfgpool_manager_find(cfg_pools, "local")->description->subscriber_kinds[2] = 0;

    // Bits 10 and 11: the unknown user and 77.
    const unsigned char bits[2] = {0x00, 0x0c};
    // 0x0c in the second byte sets its bits 2 and 3, that is 8 + 2 = 10 and 8 + 3 = 11.
    bill_users_bits_set(nav, bits, 2);
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter")), 1);
    EXPECT_EQ(query(db, "select p1 from filter where type=5 order by p1"), "0\n77");
    // User 0 has record 6, user 77 has records 5 and 7.
    EXPECT_EQ(selected("admin"), "5,6,7");
    dbvh_reload(vh_find(nav, "vh_filter_users"), nullptr);
    unsigned char got[2] = {0xff, 0xff};
    bill_users_bits_get(nav, got, 2);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0x0c);
    // 77 off, 12 on.
    const unsigned char next[2] = {0x02, 0x04};
    bill_users_bits_set(nav, next, 2);
    // This change needs both commits: the row of 77 goes through vh_filter_users, the new one for
    // 12 through vh_filter. User 0 keeps bit 10, 0x04 in the second byte, and with it its row.
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter_users")), 1);
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter")), 1);
    EXPECT_EQ(query(db, "select p1 from filter where type=5 order by p1"), "0\n12");
    EXPECT_EQ(selected("admin"), "2,6");
}

// The distinct users come from the index, one look-up each: a hundred
// times the records of the same users cost the same steps.
TEST_F(BillFilter, RecordUsersCostTheUsersNotTheRecords)
{
    long few = 0, many = 0;
    EXPECT_EQ(bill_record_users(db, "stdbill", 10, &few), (std::vector<long long>{11, 12, 13}));
    // Adds 5000 records, ids 100 to 5099, for the same three users 11 to 13.
    ASSERT_EQ(sqlite3_exec(db,
                           "with recursive n(i) as (select 100 union all select i + 1 from n where i < 5099) "
                           "insert into stdbill (id, time, user) select i, '2009-06-01', 11 + i % 3 from n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(bill_record_users(db, "stdbill", 10, &many), (std::vector<long long>{11, 12, 13}));
    // Without this check a counter that is not filled would pass the next one as 0 <= 0. Reading
    // each of the 5004 records would take far more than twice the steps.
    EXPECT_GT(few, 0);
    EXPECT_LE(many, 2 * few);
    // The limit cuts the ascending list at its end, so 13 is dropped.
    EXPECT_EQ(bill_record_users(db, "stdbill", 2), (std::vector<long long>{11, 12}));
    // A table name is quoted as one, never SQL.
    EXPECT_TRUE(bill_record_users(db, "stdbill\" where 1; --", 10).empty());
}

TEST_F(BillFilter, DirectionList)
{
    login("admin");
    // 0 stands for both directions and is not stored; 1 and 2 are written as p1. The value is
    // passed as raw memory, so the length 4 has to match the type.
    const std::int32_t outgoing = 2, incoming = 1, both = 0;
    bill_inout_set(nav, &outgoing, 4);
    ASSERT_EQ(dbvh_commit_rows(vh_find(nav, "vh_filter")), 1);
    dbvh_reload(vh_find(nav, "vh_filter_inout"), nullptr);
    std::int32_t got = -1;
    bill_inout_get(nav, &got, 4);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(selected("admin"), "2,3");
    // Changing from outgoing to incoming must leave one row, not two. Both handlers are committed
    // before the table is checked.
    bill_inout_set(nav, &incoming, 4);
    dbvh_commit_rows(vh_find(nav, "vh_filter_inout"));
    dbvh_commit_rows(vh_find(nav, "vh_filter"));
    EXPECT_EQ(query(db, "select p1 from filter where type=1"), "1");
    dbvh_reload(vh_find(nav, "vh_filter_inout"), nullptr);
    // Both directions need no condition, so the row itself is deleted.
    bill_inout_set(nav, &both, 4);
    dbvh_commit_rows(vh_find(nav, "vh_filter_inout"));
    EXPECT_EQ(query(db, "select count(*) from filter where type=1"), "0");
}

TEST_F(BillFilter, LabelsAndShownTable)
{
    filters("admin", {{3, "010"}});
    // The label comes from p2 of the owner's filter row; without a matching row the value itself
    // is appended. The three calls below give "Carrier A", "0100" and "010", one after the other
    // in the same string.
    bill_exec(db, "update filter set p2='Carrier A'");
    safestring *out = safestring_new(32, 32);
    bill_filter_label("010", BILL_FILTER_CARRIER, out, "admin");
    bill_filter_label("0100", BILL_FILTER_CARRIER, out, "admin");
    bill_filter_label("010", BILL_FILTER_CARRIER, out, "anna");
    EXPECT_STREQ(safestring_cstr(out), "Carrier A0100010");
    safestring_free(out);
    EXPECT_STREQ(bill_filter_column(3), "carrier");
    EXPECT_STREQ(bill_filter_column(7), "project_id");
    EXPECT_STREQ(bill_filter_column(2), "");

    login("admin");
    for (const char *name :
         std::vector<const char *>{"trash", "filter", "stdbill; drop table meta", nullptr}) {
        if (name)
            variables_set(nav->vars, "bill_arch", name);
        // The variable may name a record table and nothing else: filter exists in this database
        // and still falls back to stdbill.
        EXPECT_EQ(bill_shown_table(nav), name && std::string(name) == "trash" ? "trash" : "stdbill");
    }
}

TEST_F(BillFilter, Archives)
{
    // The returned id also makes the table name: 2 gives arch_2.
    EXPECT_EQ(bill_archive_create(db, "A1"), 2);
    EXPECT_EQ(query(db, "select id, archivename, tablename from archive where id=2"), "2|A1|arch_2");
    EXPECT_EQ(query(db, "select count(*) from arch_2"), "0");

    // A move with a number filter moves only matching rows, all old after.
    bill_exec(db, "insert into arch_2 (id, time, oldflag) values (9, '2001-01-01 00:00:00', 0)");
    ASSERT_EQ(
        bill_archive_move(db, "stdbill", "arch_2", "number LIKE ?", {bill_value::of(std::string("030%"))}),
        1);
    EXPECT_EQ(query(db, "select group_concat(id) from (select id from arch_2 order by id)"), "1,3,4,9");
    // Record 9 went in with oldflag 0, so the move marks the whole target table, not just the
    // records it brought along.
    EXPECT_EQ(query(db, "select count(*) from arch_2 where oldflag<>1"), "0");
    EXPECT_EQ(query(db, "select id from stdbill"), "2");

    // A move whose insert fails (record 2 is already in the archive) leaves
    // both tables as they were.
    bill_exec(db, "insert into arch_2 (id, time, oldflag) values (2, '2009-03-15 08:00:00', 0)");
    EXPECT_EQ(bill_archive_move(db, "stdbill", "arch_2", nullptr, {}), 0);
    EXPECT_EQ(query(db, "select id, oldflag from stdbill"), "2|1");
    // Of the five rows 1, 3, 4 and 9 are old and the new row 2 is not, so the failed move has left
    // no marks either.
    EXPECT_EQ(query(db, "select count(*), sum(oldflag) from arch_2"), "5|4");

    // Only listed tables take part.
    EXPECT_EQ(bill_archive_move(db, "filter", "arch_2", nullptr, {}), 0);
    EXPECT_EQ(bill_archive_move(db, "stdbill", "meta", nullptr, {}), 0);

    // The two entries a new database starts with cannot be deleted. Deleting 2 a second time finds
    // nothing and gives 0 as well.
    EXPECT_EQ(bill_archive_delete(db, 0), 0);
    EXPECT_EQ(bill_archive_delete(db, 1), 0);
    EXPECT_EQ(bill_archive_delete(db, 2), 1);
    EXPECT_EQ(query(db, "select count(*) from archive"), "2");
    EXPECT_EQ(query(db, "select count(*) from sqlite_master where name='arch_2'"), "0");
    EXPECT_EQ(bill_archive_delete(db, 2), 0);
    // The id is given out again, so the table of the deleted archive must be gone by now: a
    // leftover arch_2 would be in the way of the new one.
    EXPECT_EQ(bill_archive_create(db, "A2"), 2);
}

} // namespace

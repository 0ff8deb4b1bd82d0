// The call-billing page's CSV lines and record-row count.
#include "server/recordpages/bill_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/records/bill_db.h"
#include "server/settings/run_objects.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_extra_db.h"

namespace
{

// Exercises the billing page in three ways: its CSV export, the number of record rows for a window
// height, and the second pass that stores edits and filters. The two plain tests build what they
// need and free it themselves. The fixture points the globals databases and bill_pools at managers
// of its own, hangs handlers for stdbill and filter on a navigator and undoes this in TearDown.
// Its test brings the counters to known values with settle(), performs one action, runs
// bill_page_second_pass and reads skip_count and limit_offset to see what was reset.
TEST(BillPage, CsvLines)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(bill_db_upgrade(db), 1);
    // The rows go in as 2, 1, 3, but the export is expected in ascending order of time and id.
    // They cover the formatting cases: 3725 seconds become 01:02:05 (3600 + 120 + 5), 12.5 becomes
    // 12,50, a quote inside a name is doubled, and NULL gives an empty quoted field rather than a
    // zero.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "insert into stdbill (id, time, number, carrier, user, username, line, linename, "
                     "project_id, duration, costs, ucosts, incoming) values "
                     "(2, '2009-03-15 08:00:00', '0301234', '010', 11, 'Front \"desk\"', 'L1', 'Line, one', "
                     "'7', 3725, 12.5, 0, 0),"
                     "(1, '2009-03-14 10:22:05', '0309999', '', 12, 'Back', 'L2', 'Line two', '', 90, "
                     "1.5, 1.5, 1),"
                     "(3, '2009-03-16 08:00:00', '0301299', NULL, 13, '', NULL, NULL, NULL, NULL, NULL, "
                     "NULL, 0)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    safestring *out = safestring_new(256, 256);
    bill_csv_write(db, "stdbill", "", {}, out);
    EXPECT_EQ(
        std::string(safestring_cstr(out)),
        "\"2009-03-14 10:22:05\",\"0309999\",\"0309999\",\"\",\"12\",\"Back\",\"L2\",\"Line two\",\"\","
        "\"00:01:30\",\"1,50\",\"1,50\",\"1\"\r\n"
        "\"2009-03-15 08:00:00\",\"0301234\",\"0301234\",\"010\",\"11\",\"Front \"\"desk\"\"\",\"L1\","
        "\"Line, one\",\"7\",\"01:02:05\",\"12,50\",\"0,00\",\"0\"\r\n"
        "\"2009-03-16 08:00:00\",\"0301299\",\"0301299\",\"\",\"13\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
        "\"0\"\r\n");
    // With a condition and its values.
    safestring_clear(out);
    bill_csv_write(db, "stdbill", "user = ?", {bill_value::of(11LL)}, out);
    // 22 characters are the 19 of the time, its two quotes and the comma.
    EXPECT_EQ(std::string(safestring_cstr(out)).substr(0, 22), "\"2009-03-15 08:00:00\",");
    // The first line end lies two characters before the end of the text, so exactly one record
    // matched.
    EXPECT_EQ(std::string(safestring_cstr(out)).find("\r\n"), std::string(safestring_cstr(out)).size() - 2);
    safestring_free(out);
    sqlite3_close(db);
}

TEST(BillPage, RecordRowsFollowTheWindowHeight)
{
    session_object *session = session_object_new();
    navigator_object *nav = navigator_new();
    nav->session = session;
    struct {
        const char *height;
        int rows;
    } const cases[] = {{"400", 12}, {"300", 7}, {nullptr, 7}};
    // The null case removes the height left by the case before it, so it stands for a page that
    // has sent none.
    for (const auto &c : cases) {
        if (c.height)
            variables_set(session->vars, "page_height", c.height);
        else
            variables_remove(session->vars, "page_height");
        EXPECT_EQ(bill_record_rows(nav), c.rows);
    }
    // The navigator goes first because it still points to the session.
    navigator_free(nav);
    session_object_free(session);
}

} // namespace

namespace
{

// The second pass of "top": which writes reset the counts and the list.
class BillSecondPass : public ::testing::Test
{
  protected:
    std::filesystem::path file;
    session_object *session = nullptr;
    navigator_object *nav = nullptr;
    navigator_page *page = nullptr;
    sqlite3 *db = nullptr;

    void SetUp() override
    {
        // The process id in the name keeps test processes running side by side off each other's
        // database.
        file =
            std::filesystem::temp_directory_path() / ("bill_page_test." + std::to_string(getpid()) + ".db");
        std::filesystem::remove(file);
        databases = db_manager_new();
        db = db_open(databases, "bill", file.c_str(), bill_db_upgrade);
        ASSERT_NE(db, nullptr);
        sqlite3_exec(db, "insert into stdbill (id, time, costs) values (1, '2009-01-01 00:00:00', 1)",
                     nullptr, nullptr, nullptr);
        bill_pools = billpool_manager_new();
        billpool_manager_add(bill_pools, "local");
        session = session_object_new();
        nav = navigator_new();
        nav->session = session;
        db_value_handler_manager *manager = dbvh_manager_new(nav);
        // The manager is handed over together with its free function, so TearDown has no separate
        // free for it.
        navigator_object_add(nav, "vhm", manager, dbvh_manager_free_void);
        dbvh_manager_add(manager, dbvh_new(db, "vh_bill", "stdbill", 1, "_ROWID_"));
        dbvh_manager_add(manager, dbvh_new(db, "vh_filter", "filter", 1, "id"));
        page = navigator_page_new("top", "top", "bill", nullptr, bill_page_build, 2);
        navigator_add_page(nav, page);
    }
    // The navigator goes before the databases because its handlers were built on db, and the file
    // is removed last, once the database manager is gone.
    void TearDown() override
    {
        navigator_free(nav);
        session_object_free(session);
        billpool_manager_free(bill_pools);
        bill_pools = nullptr;
        db_manager_free(databases);
        databases = nullptr;
        std::filesystem::remove(file);
    }

    // Sets both values to something a reset would change: skip_count goes from 1 to 0,
    // limit_offset from 5 to -1.
    void settle()
    {
        variables_set_int(nav->vars, "skip_count", 1);
        variables_set_int(vh_find(nav, "vh_bill")->vars, "limit_offset", 5);
    }
};

// The steps share one page, so each builds on what the passes before it have already seen.
TEST_F(BillSecondPass, OnlyFilterWritesAndNewReadsReset)
{
    // The first pass sees the pool's fill time for the first time.
    bill_page_second_pass(page);
    // This pass comes before the first settle() so that the record save below is judged with a
    // fill time already known.
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 0);

    // Saving an edited record keeps the counts and the list position.
    settle();
    db_value_handler *bill = vh_find(nav, "vh_bill");
    // "*" does not deliver the rowid, and the handler was created with _ROWID_ as its key, so the
    // query has to name it.
    dbvh_select(bill, "select _ROWID_ as _ROWID_, * from stdbill");
    ASSERT_EQ(bill->rows->size(), 1u);
    dbvh_row *row = bill->rows->front();
    dbvh_row_edit(row);
    variables_set(row->values, "costs", "2");
    dbvh_row_confirm(row);
    bill_page_second_pass(page);
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 1);
    EXPECT_EQ(variables_get_int(bill->vars, "limit_offset"), 5);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "select costs from stdbill", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text "2" reads back as a number because the FLOAT column converts it on storing.
    EXPECT_EQ(sqlite3_column_double(stmt, 0), 2.0);
    sqlite3_finalize(stmt);

    // A new filter does both.
    settle();
    dbvh_row *filter = dbvh_add_row(vh_find(nav, "vh_filter"), DBVH_NEW);
    dbvh_row_confirm(filter);
    variables_set(filter->values, "owner", "admin");
    variables_set(filter->values, "type", "2");
    bill_page_second_pass(page);
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 0);
    EXPECT_EQ(variables_get_int(bill->vars, "limit_offset"), -1);

    // A new reading of the PBX does too.
    settle();
    // Raising the time by one is enough to pass for a new reading; no import runs here.
    billpool_manager_find(bill_pools, "local")->fill_time += 1;
    bill_page_second_pass(page);
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 0);
    EXPECT_EQ(variables_get_int(bill->vars, "limit_offset"), -1);

    // The view-mode list resets the counts only.
    settle();
    variables_set(nav->vars, "clicked", "view_mode");
    bill_page_second_pass(page);
    EXPECT_EQ(variables_get_int(nav->vars, "skip_count"), 0);
    // The offset still being 5 also shows that the earlier filter and reading are not acted on a
    // second time.
    EXPECT_EQ(variables_get_int(bill->vars, "limit_offset"), 5);
}

} // namespace

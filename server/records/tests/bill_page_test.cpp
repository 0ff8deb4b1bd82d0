// The call-billing page's CSV lines and record-row count.
#include "server/records/bill_page.h"

#include <gtest/gtest.h>

#include <string>

#include <sqlite3.h>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/records/bill_db.h"
#include "server/webfw/navigator.h"
#include "server/webfw/session_manager.h"

namespace
{

// Checks the billing page against real objects: CSV output from an in-memory SQLite database
// filled with three calls, and the row count from a navigator whose session carries the page
// height. The database must be upgraded before the insert, as the new file has no stdbill until
// then.
TEST(BillPage, CsvLines)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(bill_db_upgrade(db), 1);
    // The rows go in as ids 2, 1, 3 but are expected back in time order, so insertion order cannot
    // pass by accident. Row 3 holds the NULLs.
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
    // Each number fills two adjacent fields. A duration of 3725 seconds becomes 01:02:05, and 12.5
    // becomes 12,50 with a decimal comma. Quotes inside a field are doubled. NULL gives an empty
    // quoted field, whereas a cost of 0 gives 0,00.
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
    // The quoted time and its comma take 22 characters.
    EXPECT_EQ(std::string(safestring_cstr(out)).substr(0, 22), "\"2009-03-15 08:00:00\",");
    // The first line end is also the last two characters, so exactly one row matched user 11.
    EXPECT_EQ(std::string(safestring_cstr(out)).find("\r\n"), std::string(safestring_cstr(out)).size() - 2);
    safestring_free(out);
    sqlite3_close(db);
}

TEST(BillPage, RecordRowsFollowTheWindowHeight)
{
    session_object *session = session_object_new();
    navigator_object *nav = navigator_new();
    nav->session = session;
    // A null height stands for a session without the variable, which must give the same 7 rows as
    // 300. It comes last, so the removal has a value to clear.
    struct {
        const char *height;
        int rows;
    } const cases[] = {{"400", 12}, {"300", 7}, {nullptr, 7}};
    for (const auto &c : cases) {
        if (c.height)
            variables_set(session->vars, "page_height", c.height);
        else
            variables_remove(session->vars, "page_height");
        EXPECT_EQ(bill_record_rows(nav), c.rows);
    }
    // The navigator goes first because it still points at the session, which is freed separately.
    navigator_free(nav);
    session_object_free(session);
}

} // namespace

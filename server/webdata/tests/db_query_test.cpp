/*
 * Runs statements through a db_query_object against a small SQLite file and checks the result
 * grid, error texts, console log, bound values and stepping into a db_value_handler. The fixture
 * opens the database through a db_manager whose create callback fills a two-row table, so the
 * tests count on Ann as id 1 and Bob as id 2. Console lines are gathered in a shared vector that
 * starts empty for each test. The last tests leave the query object aside and check the manager
 * and its connection: lookup by name, file mode, waiting for a lock and refusal of unreadable
 * files.
 */
#include "server/webdata/db_query.h"

#include "server/platform/jx_console.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// At namespace scope because the console callback is a captureless lambda turned into a plain
// function pointer, which can reach nothing but static storage.
std::vector<std::string> console_lines;
int create_calls = 0;

// Not repeatable on one file: name is UNIQUE, so a second run would fail at inserting Ann again.
int create_schema(sqlite3 *database)
{
    // Counted before the SQL runs, so the number tells whether db_open got as far as the schema,
    // whatever the SQL returns.
    ++create_calls;
    return sqlite3_exec(database,
                        "CREATE TABLE IF NOT EXISTS person (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "name TEXT UNIQUE, note TEXT);"
                        "INSERT INTO person (name, note) VALUES ('Ann', NULL), ('Bob', 'b');",
                        nullptr, nullptr, nullptr);
}

class DbQuery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. What an earlier process
        // of the same id left is removed, since old rows would clash with the UNIQUE names.
        dir = fs::temp_directory_path() / ("db_query_test_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        manager = db_manager_new();
        create_calls = 0;
        db = db_open(manager, "demo", (dir / "demo.db").c_str(), create_schema);
        ASSERT_NE(db, nullptr);
        query = db_query_new(db);
        console_lines.clear();
        jx_console_set_callback([](const char *line) { console_lines.emplace_back(line); });
    }
    void TearDown() override
    {
        // The callback and the debug switch outlive the test unless reset here. The query goes
        // before the manager because it was made on the manager's connection.
        jx_console_set_callback(nullptr);
        db_query_sql_debug(0);
        db_query_free(query);
        db_manager_free(manager);
        fs::remove_all(dir);
    }
    fs::path dir;
    db_manager *manager = nullptr;
    sqlite3 *db = nullptr;
    db_query_object *query = nullptr;
};

TEST_F(DbQuery, EmptyResultHasNoColumnNames)
{
    // The condition is false for each row, so the statement succeeds with nothing to return. The
    // grid then has no heading row either, which is why even "id" has no index.
    ASSERT_EQ(db_query_exec(query, "select id, name from person where 0"), 1);
    EXPECT_EQ(db_query_row_count(query), 0);
    EXPECT_EQ(db_query_column_index(query, "id"), -1);
    EXPECT_EQ(db_query_column_name(query, 0), nullptr);
    EXPECT_EQ(db_query_error(query), nullptr);
}

TEST_F(DbQuery, GridCellsAndBounds)
{
    ASSERT_EQ(db_query_exec(query, "select name, note from person order by id"), 1);
    ASSERT_EQ(db_query_row_count(query), 2);
    ASSERT_EQ(db_query_column_count(query), 2);
    // Grid row 0 holds the column names and data row n sits in grid row n + 1, while
    // db_query_value counts data rows from 0. Bob is therefore cell (2, 0) but value (1, 0).
    EXPECT_STREQ(db_query_cell(query, 0, 0), "name");
    EXPECT_STREQ(db_query_cell(query, 2, 0), "Bob"); // grid row = row count: last data row
    EXPECT_EQ(db_query_cell(query, 3, 0), nullptr);
    EXPECT_EQ(db_query_cell(query, 1, 2), nullptr);
    EXPECT_EQ(db_query_value(query, 0, 1), nullptr); // NULL cell
    EXPECT_STREQ(db_query_value(query, 1, 1), "b");
    EXPECT_EQ(db_query_column_index(query, "note"), 1);
    // Column names are compared with case, unlike in SQL itself.
    EXPECT_EQ(db_query_column_index(query, "NOTE"), -1);
    EXPECT_STREQ(db_query_value_by_name(query, 1, "name"), "Bob");
    db_query_clear(query);
    EXPECT_EQ(db_query_cell(query, 1, 0), nullptr);
}

TEST_F(DbQuery, FormatQuotingAndErrors)
{
    // "%q" doubles the quote: the statement becomes select 'O''Brien' as v, and SQLite reads the
    // pair back as one quote.
    ASSERT_EQ(db_query_printf(query, "select '%q' as v", "O'Brien"), 1);
    EXPECT_STREQ(db_query_value(query, 0, 0), "O'Brien");
    // "%s" inserts the text unchanged: the quote ends the literal.
    EXPECT_EQ(db_query_printf(query, "select '%s' as v", "O'Brien"), 0);
    ASSERT_NE(db_query_error(query), nullptr);
    // In select 'O'Brien' as v the literal ends after O, and the last quote opens a string that
    // has no end, which SQLite reports as an unrecognized token.
    EXPECT_NE(std::string(db_query_error(query)).find("unrecognized token"), std::string::npos);
    EXPECT_NE(query->result, 0);
    // The row of the successful select above must not survive the failure.
    EXPECT_EQ(db_query_row_count(query), 0);
}

TEST_F(DbQuery, LoggingWritesEachStatementAndFailures)
{
    db_query_sql_debug(1);
    // "%Q" adds the surrounding quotes as well as doubling the inner one, so the format has none
    // of its own.
    db_query_printf(query, "select %Q", "it's");
    db_query_exec(query, "select nope from person");
    std::vector<const char *> values{"O'Brien", nullptr};
    db_query_exec_bound(query, "select ?, ?, '?'", values);
    // Three statements give four lines, because the failing one logs its text and then its error.
    ASSERT_EQ(console_lines.size(), 4u);
    EXPECT_EQ(console_lines[0], "dbq_query_vprintf: select 'it''s'");
    EXPECT_EQ(console_lines[1], "dbq_query_vprintf: select nope from person");
    EXPECT_EQ(console_lines[2], "dbq_query_vprintf: no such column: nope");
    // Bound values are written into the logged text as literals: the quote is doubled and a null
    // pointer shows as NULL. The question mark inside quotes is text, so it takes no value.
    EXPECT_EQ(console_lines[3], "dbq_query_vprintf: select 'O''Brien', NULL, '?'");
    db_query_sql_debug(0);
    db_query_exec(query, "select 1");
    EXPECT_EQ(console_lines.size(), 4u);
}

TEST_F(DbQuery, BoundValuesAreNeverSql)
{
    // Pasted between quotes, this text would close the literal and start a second statement. As a
    // bound value it is stored and compared as plain text.
    const char *hostile = "'); DROP TABLE person;--";
    ASSERT_EQ(db_query_exec_bound(query, "INSERT INTO person (name) VALUES (?)", {hostile}), 1);
    ASSERT_EQ(db_query_exec_bound(query, "select name from person where name=?", {hostile}), 1);
    ASSERT_EQ(db_query_row_count(query), 1);
    EXPECT_STREQ(db_query_value(query, 0, 0), hostile);
    // Ann and Bob took ids 1 and 2. The select after the insert does not change the last insert
    // id.
    EXPECT_EQ(db_query_last_insert_id(query), 3);
}

TEST_F(DbQuery, SteppingIntoHandler)
{
    db_value_handler *vh = dbvh_new(db, "vh_person", "person", 1, "id");
    ASSERT_EQ(dbvh_select(vh, "select name, note from person order by id"), 1);
    ASSERT_EQ(vh->rows->size(), 2u);
    EXPECT_STREQ(variables_get((*vh->rows)[0]->values, "note"), ""); // NULL as empty text
    EXPECT_STREQ(variables_get((*vh->rows)[1]->values, "name"), "Bob");

    // A second compile while a handler is attached is refused.
    db_query_object *q = db_query_new(db);
    // dbq_query_vh_compile wants a va_list, which takes a variadic function to make. The inner
    // lambda is that function and is called at once with "%s", so the SQL passes the formatting
    // unchanged.
    auto compile = [&](const char *sql) {
        return [&](const char *format, ...) {
            va_list args;
            va_start(args, format);
            int ok = dbq_query_vh_compile(q, vh, format, args);
            va_end(args);
            return ok;
        }("%s", sql);
    };
    ASSERT_EQ(compile("select name from person"), 1);
    EXPECT_EQ(compile("select name from person"), 0);
    EXPECT_EQ(console_lines.back(), "query_handler in use!");
    EXPECT_EQ(db_query_step_into_handler(q, 0), 1);
    // The two rows of the earlier select are gone by now; the next step, with 1, adds to what is
    // there.
    EXPECT_EQ(vh->rows->size(), 1u);
    EXPECT_EQ(db_query_step_into_handler(q, 1), 1);
    EXPECT_EQ(vh->rows->size(), 2u);
    EXPECT_EQ(db_query_step_into_handler(q, 1), 0);
    db_query_finalize(q);
    // Finalizing lets go of the handler, so q holds no pointer to it when the handler is deleted
    // below.
    EXPECT_EQ(q->handler, nullptr);
    db_query_free(q);
    dbvh_delete(vh);
}

// An error while stepping is not the end of the rows.
TEST_F(DbQuery, SteppingErrorFailsTheSelect)
{
    db_value_handler *vh = dbvh_new(db, nullptr, nullptr, 0, nullptr);
    db_query_object *q = db_query_new(db);
    auto select = [&](const char *format, ...) {
        va_list args;
        va_start(args, format);
        int ok = db_query_select_into_handler(q, vh, format, args);
        va_end(args);
        return ok;
    };
    // The smallest 64-bit integer has no positive counterpart, so abs fails, and it does so when
    // the row is stepped, after the statement compiled. It is written as a subtraction because
    // 9223372036854775808 alone does not fit an integer and would be read as a floating-point
    // number.
    EXPECT_EQ(select("select abs(-9223372036854775807 - 1) from person"), 0);
    ASSERT_NE(db_query_error(q), nullptr);
    EXPECT_NE(std::string(db_query_error(q)).find("overflow"), std::string::npos);
    // The same query object and handler work again after a failure, with no clearing in between.
    EXPECT_EQ(select("select name from person"), 1);
    EXPECT_EQ(vh->rows->size(), 2u);
    db_query_free(q);
    dbvh_delete(vh);
}

TEST_F(DbQuery, ManagerOpensFindsAndCloses)
{
    EXPECT_EQ(create_calls, 1);
    struct stat st {
    };
    ASSERT_EQ(stat((dir / "demo.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(db_find(manager, "demo"), db);
    EXPECT_EQ(db_find(manager, "other"), nullptr);

    // A second entry under the same name stays behind the first.
    sqlite3 *second = db_open(manager, "demo", (dir / "second.db").c_str(), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(db_find(manager, "demo"), db);
    EXPECT_EQ(db_close(manager, "demo"), 1);
    EXPECT_EQ(db_find(manager, "demo"), second);
    EXPECT_EQ(db_close(manager, "missing"), 0);
}

TEST_F(DbQuery, AWriteWaitsForAnotherReaderOfTheFile)
{
    // Another connection (the sqlite3 shell, a backup) in the middle of a
    // read while the server commits: the commit waits instead of failing.
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "demo.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // BEGIN alone takes no lock. The SELECT takes the shared lock, and the open transaction holds
    // it until COMMIT.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM person;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::thread release([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    });
    // The COMMIT needs the file to itself. Without a busy timeout or handler on db it would return
    // SQLITE_BUSY at once instead of waiting about 300 ms for the reader.
    EXPECT_EQ(sqlite3_exec(db, "BEGIN; INSERT INTO person (name) VALUES ('Cleo'); COMMIT;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    // Joined before the close, as the thread still uses reader.
    release.join();
    sqlite3_close(reader);
    sqlite3_stmt *count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM person", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 3);
    sqlite3_finalize(count);
}

TEST_F(DbQuery, UnreadableFilesAreNotRegistered)
{
    std::string garbage = (dir / "garbage.db").string();
    FILE *f = std::fopen(garbage.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The header of an SQLite 2 file: the engine cannot read it.
    std::fputs("** This file contains an SQLite 2.1 database **\n", f);
    for (int i = 0; i < 100; ++i)
        std::fputs("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", f);
    std::fclose(f);
    // A directory, a file of a foreign format and a file in a directory that does not exist.
    // SQLite reads a file's header at first use and not at opening, so the second fails later than
    // a plain open would show.
    const std::string paths[] = {dir.string(), garbage, (dir / "missing" / "x.db").string()};
    for (const std::string &path : paths) {
        create_calls = 0;
        // The path doubles as the name, so the lookup below asks for exactly the entry that
        // failed.
        EXPECT_EQ(db_open(manager, path.c_str(), path.c_str(), create_schema), nullptr) << path;
        EXPECT_EQ(create_calls, 0);
        EXPECT_EQ(db_find(manager, path.c_str()), nullptr);
    }
}

} // namespace

/*
 * Runs the row handler against a real SQLite file: rows are selected into a set, edited, marked,
 * and written back by a commit. Each test starts with the same three rows loaded, changes their
 * variables, then compares row states and write marks with what a separate query reads from the
 * database. A failing statement gives 0 and adds an entry to the global current_error_log, which
 * the fixture makes anew for each test. The handler works on a connection the database manager
 * opened, and deleting it may still roll back a transaction, so it goes before the manager does.
 */
#include "server/webdata/db_value_handler.h"

#include "server/base/error_log.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_query.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_object.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// The fixture database: a person table with an automatic key, a UNIQUE
// name, and a trigger that refuses to delete the row named "keep".
int create_schema(sqlite3 *database)
{
    // The rows get the keys 1, 2 and 3 in this order, so the next automatic key is 4; later tests
    // count on that. The result is SQLite's own code, 0 for success.
    return sqlite3_exec(
        database,
        "CREATE TABLE person (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE, note TEXT);"
        "CREATE TRIGGER no_keep BEFORE DELETE ON person WHEN old.name='keep' "
        "BEGIN SELECT RAISE(ABORT, 'row is kept'); END;"
        "INSERT INTO person (name, note) VALUES ('Ann', 'a'), ('Bob', 'b'), ('keep', 'k');",
        nullptr, nullptr, nullptr);
}

// Loads person ordered by id, so row(0) is Ann, row(1) is Bob and row(2) is the row the trigger
// protects.
class RowSet : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart. A directory left by an
        // earlier process with the same id is removed first, or its old rows would still be in the
        // database.
        dir = fs::temp_directory_path() / ("dbvh_test_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        manager = db_manager_new();
        db = db_open(manager, "demo", (dir / "demo.db").c_str(), create_schema);
        ASSERT_NE(db, nullptr);
        current_error_log = error_log_new();
        // "id" is the key column: generated statements leave it out of the INSERT and select the
        // row by it in UPDATE and DELETE.
        vh = dbvh_new(db, "vh_person", "person", 1, "id");
        ASSERT_EQ(dbvh_select(vh, "select id, name, note from person order by id"), 1);
        ASSERT_EQ(vh->rows->size(), 3u);
    }
    void TearDown() override
    {
        // Null when SetUp stopped at an assertion, or when a test handed the handler to a manager
        // that has already freed it.
        if (vh)
            dbvh_delete(vh);
        // The log goes after the handler and the global is cleared, so nothing later writes to a
        // freed log.
        error_log_free(current_error_log);
        current_error_log = nullptr;
        db_manager_free(manager);
        fs::remove_all(dir);
    }
    // Indexes by position in the set, not by the row's number. Positions move down when a commit
    // or a cancel takes a row out, so row(1) may be another row afterwards.
    dbvh_row *row(std::size_t i) { return (*vh->rows)[i]; }
    std::string stored(const char *sql)
    {
        // A query object of its own, so the text shows what the database holds and not what the
        // handler's rows say. The first column of each result row is joined with "|", for example
        // "Ann|Bob|keep"; a failed query gives an empty text.
        db_query_object *q = db_query_new(db);
        std::string out;
        if (db_query_exec(q, sql))
            for (int r = 0; r < db_query_row_count(q); ++r) {
                const char *v = db_query_value(q, r, 0);
                out += (r ? "|" : "") + std::string(v ? v : "NULL");
            }
        db_query_free(q);
        return out;
    }
    // One text of all entries in log order, each as message, colon, detail and semicolon, so a
    // test can compare the whole log or search it.
    std::string errors()
    {
        std::string out;
        for (error_log_entry *e = error_log_first(current_error_log); e;
             e = error_log_next(current_error_log, e))
            out += std::string(e->message) + ":" + (e->detail ? e->detail : "") + ";";
        return out;
    }
    fs::path dir;
    db_manager *manager = nullptr;
    sqlite3 *db = nullptr;
    // Owned by the fixture unless a test sets it to null after giving it away.
    db_value_handler *vh = nullptr;
};

TEST_F(RowSet, GeneratedStatementsBindValuesAndQuoteIdentifiers)
{
    dbvh_row *r = row(0);
    // A variable with the tmp_ prefix may sit in the row beside the columns, but must not reach a
    // statement, where the table has no such column.
    variables_set(r->values, "tmp_shown", "x");
    std::string sql;
    std::vector<const char *> values;
    dbvh_build_statement(vh, r, DBVH_WRITE_INSERT, &sql, &values);
    EXPECT_EQ(sql.find("\"id\""), std::string::npos);
    EXPECT_EQ(sql.find("tmp_"), std::string::npos);
    // Of id, name, note and tmp_shown only name and note are left, one bound value for each
    // question mark.
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(sql.rfind("INSERT INTO \"person\" (", 0), 0u);
    EXPECT_NE(sql.find(") VALUES (?, ?)"), std::string::npos);
    dbvh_build_statement(vh, r, DBVH_WRITE_UPDATE, &sql, &values);
    EXPECT_EQ(sql.find("tmp_"), std::string::npos);
    EXPECT_NE(sql.find(" WHERE \"id\"=?"), std::string::npos);
    // The two assigned columns come first and the key last, in the order of the question marks;
    // another order would bind the key to a column.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_STREQ(values.back(), "1");
    dbvh_build_statement(vh, r, DBVH_WRITE_DELETE, &sql, &values);
    EXPECT_EQ(sql, "DELETE FROM \"person\" WHERE \"id\"=?");

    // A double quote inside an identifier is doubled, so the name cannot end early.
    dbvh_set_table(vh, "odd\"name");
    dbvh_build_statement(vh, r, DBVH_WRITE_DELETE, &sql, &values);
    EXPECT_EQ(sql, "DELETE FROM \"odd\"\"name\" WHERE \"id\"=?");
}

// Values with quotes, markup and SQL are stored exactly, in INSERT, UPDATE
// and WHERE alike.
TEST_F(RowSet, HostileValuesAreStoredExactly)
{
    const char *names[] = {"O'Brien <b>x</b>", "'); DROP TABLE person;--"};
    dbvh_row_edit(row(0));
    variables_set(row(0)->values, "name", names[0]);
    dbvh_row_confirm(row(0));
    dbvh_row *fresh = dbvh_add_row(vh, DBVH_NEW);
    variables_set(fresh->values, "name", names[1]);
    variables_set(fresh->values, "note", "n");
    dbvh_row_confirm(fresh);
    // One commit writes both rows, an UPDATE for the edited one and an INSERT for the new one, and
    // counts them in rows_written.
    ASSERT_EQ(dbvh_commit_rows(vh), 1) << errors();
    EXPECT_EQ(vh->rows_written, 2);
    EXPECT_EQ(stored("select name from person order by id"), std::string(names[0]) + "|Bob|keep|" + names[1]);
    // Automatic key: stored back into the row and the handler variables.
    EXPECT_STREQ(variables_get(fresh->values, "id"), "4");
    EXPECT_STREQ(variables_get(vh->vars, "id"), "4");
    EXPECT_EQ(fresh->state, DBVH_CLEAN);
    EXPECT_EQ(fresh->write_mark, 0);

    // A key holding a quote reaches the WHERE clause as a value.
    variables_set(row(0)->values, "id", "1' OR '1'='1");
    dbvh_row_delete(row(0));
    // Bound as one value, the text equals no key: the DELETE matches nothing, which counts as
    // success, and the three first rows plus the inserted one remain. As part of the SQL text the
    // condition would hold for every row.
    EXPECT_EQ(dbvh_commit_rows(vh), 1);
    EXPECT_EQ(stored("select count(*) from person"), "4");
}

// A row whose statement fails keeps its edit and its write mark.
TEST_F(RowSet, FailingRowKeepsItsEdit)
{
    dbvh_row_delete(row(0)); // this one goes
    dbvh_row_edit(row(1));
    variables_set(row(1)->values, "name", "keep"); // UNIQUE
    dbvh_row_confirm(row(1));
    dbvh_row_delete(row(2)); // the trigger refuses
    // A failing row does not stop the commit. All three statements are tried and counted, the
    // first delete takes effect, and the 0 says that at least one failed.
    EXPECT_EQ(dbvh_commit_rows(vh), 0);
    EXPECT_EQ(vh->rows_written, 3);
    // The deleted row has left the set, so from here row(0) is Bob's row and row(1) is the
    // protected one.
    ASSERT_EQ(vh->rows->size(), 2u);
    EXPECT_EQ(row(0)->state, DBVH_EDIT);
    EXPECT_EQ(row(0)->write_mark, 1);
    EXPECT_STREQ(variables_get(row(0)->values, "name"), "keep");
    EXPECT_EQ(row(1)->state, DBVH_DELETE);
    EXPECT_EQ(row(1)->write_mark, 1);
    EXPECT_EQ(stored("select name from person order by id"), "Bob|keep");
    EXPECT_NE(errors().find("SQL Error:UNIQUE constraint failed: person.name;"), std::string::npos)
        << errors();
    EXPECT_NE(errors().find("SQL Error:row is kept;"), std::string::npos) << errors();

    // Fixing the edit and committing again writes the kept rows.
    variables_set(row(0)->values, "name", "Bobby");
    variables_set(row(1)->values, "id", "99"); // no such row: deleting it succeeds
    EXPECT_EQ(dbvh_commit_rows(vh), 1) << errors();
    // The row leaves the set although its DELETE matched nothing. The trigger runs only for
    // matched rows, so "keep" stays in the table.
    EXPECT_EQ(vh->rows->size(), 1u);
    EXPECT_EQ(stored("select name from person order by id"), "Bobby|keep");
}

TEST_F(RowSet, EditCancelAndNewRows)
{
    dbvh_row *r = row(0);
    dbvh_row_edit(r);
    EXPECT_EQ(vh->mode, DBVH_MODE_EDIT);
    variables_set(r->values, "name", "first");
    dbvh_row_confirm(r); // ok: the backup follows
    EXPECT_EQ(vh->mode, DBVH_MODE_NONE);
    variables_set(r->values, "name", "second");
    // Cancel goes back to the last confirmed value, not to the selected one: Ann was replaced by
    // "first" at the confirm, and only "second" is lost.
    dbvh_row_cancel(r);
    EXPECT_STREQ(variables_get(r->values, "name"), "first");
    EXPECT_EQ(r->state, DBVH_CLEAN);
    EXPECT_EQ(r->backup, nullptr);

    dbvh_row *fresh = dbvh_add_row(vh, DBVH_CLEAN);
    dbvh_row_mark_new(fresh);
    EXPECT_EQ(vh->mode, DBVH_MODE_NEW);
    dbvh_row *later = dbvh_add_row(vh, DBVH_CLEAN);
    int later_number = later->number;
    // Cancelling a new row takes it out of the set: three selected rows and two added ones, less
    // this one, leave four.
    dbvh_row_cancel(fresh);
    EXPECT_EQ(vh->rows->size(), 4u);
    // Numbers stay with their rows and are not given out again, so the next row follows the
    // highest number even though the set has shrunk.
    EXPECT_EQ(later->number, later_number);
    EXPECT_EQ(dbvh_add_row(vh, DBVH_CLEAN)->number, later_number + 1);

    // Changed marks: only from clean or changed.
    dbvh_row_mark_changed(row(1));
    EXPECT_EQ(row(1)->state, DBVH_CHANGED);
    EXPECT_EQ(row(1)->write_mark, 1);
    // A row being edited keeps its state and gets no write mark here; it would otherwise be
    // written before its edit is confirmed.
    dbvh_row_edit(row(2));
    dbvh_row_mark_changed(row(2));
    EXPECT_EQ(row(2)->state, DBVH_EDIT);
    EXPECT_EQ(row(2)->write_mark, 0);
}

TEST_F(RowSet, CommitWithNothingMarked)
{
    // A leftover count shows that a commit resets it even when it writes nothing.
    vh->rows_written = 7;
    row(0)->write_mark = 1; // state 0: skipped, keeps its mark
    EXPECT_EQ(dbvh_commit_rows(vh), 1);
    EXPECT_EQ(vh->rows_written, 0);
    EXPECT_EQ(row(0)->write_mark, 1);
}

TEST_F(RowSet, KeepOnceAndCancelAll)
{
    dbvh_row_edit(row(0));
    variables_set(row(0)->values, "name", "x");
    // The flag holds for one call: the first cancel leaves the edit alone and clears the flag, the
    // second restores "Ann".
    vh->keep_once = 1;
    dbvh_cancel_edits(vh);
    EXPECT_STREQ(variables_get(row(0)->values, "name"), "x");
    EXPECT_EQ(vh->keep_once, 0);
    dbvh_cancel_edits(vh);
    EXPECT_STREQ(variables_get(row(0)->values, "name"), "Ann");
}

TEST_F(RowSet, Transactions)
{
    ASSERT_EQ(dbvh_transaction_begin(vh, 0), 1);
    EXPECT_EQ(dbvh_transaction_begin(vh, 0), 0); // runs nothing
    // The refused second begin leaves the first transaction open, so the delete below can still be
    // rolled back.
    EXPECT_EQ(vh->transaction_open, 1);
    ASSERT_EQ(dbvh_exec(vh, "delete from person where name=%Q", "Bob"), 1);
    EXPECT_EQ(dbvh_transaction_rollback(vh), 1);
    EXPECT_EQ(stored("select count(*) from person"), "3");
    // With no transaction open, commit and rollback both report 0.
    EXPECT_EQ(dbvh_transaction_commit(vh), 0);
    EXPECT_EQ(dbvh_transaction_rollback(vh), 0);

    // BEGIN failing is no open transaction.
    db_value_handler *other = dbvh_new(db, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(dbvh_transaction_begin(other, 0), 1);
    // Both handlers share one connection, and SQLite allows one transaction on it. The handler's
    // own flag is still 0, so BEGIN really runs, fails in SQLite and is logged.
    EXPECT_EQ(dbvh_transaction_begin(vh, 0), 0);
    EXPECT_EQ(vh->transaction_open, 0);
    EXPECT_NE(errors().find("SQL Error:cannot start a transaction within a transaction"), std::string::npos);
    // Deleting a handler with an open transaction rolls it back.
    ASSERT_EQ(dbvh_exec(other, "delete from person where name='Bob'"), 1);
    dbvh_delete(other);
    EXPECT_EQ(stored("select count(*) from person"), "3");

    // Ignoring conflicts: a duplicate name is skipped, not an error.
    ASSERT_EQ(dbvh_transaction_begin(vh, 1), 1);
    dbvh_row *dup = dbvh_add_row(vh, DBVH_NEW);
    variables_set(dup->values, "name", "Bob");
    dbvh_row_confirm(dup);
    // The name Bob is in the table again after the rollbacks, so this INSERT conflicts and adds
    // nothing, yet the commit succeeds.
    EXPECT_EQ(dbvh_commit_rows(vh), 1) << errors();
    EXPECT_EQ(dbvh_transaction_commit(vh), 1);
    EXPECT_EQ(stored("select count(*) from person"), "3");
}

TEST_F(RowSet, SelectErrorsAreReportedOnce)
{
    EXPECT_EQ(dbvh_select(vh, "select nope from person"), 0);
    EXPECT_EQ(dbvh_select(vh, "select nope from person"), 0);
    // The repeated select fails again with 0 but adds no second entry.
    EXPECT_EQ(errors(), "SQL Error:no such column: nope;");
    EXPECT_EQ(dbvh_exec(vh, "insert into person (name) values ('Ann')"), 0);
    EXPECT_NE(errors().find("UNIQUE"), std::string::npos);
    // The failed selects do not spoil the handler: a reload still brings the three rows.
    EXPECT_EQ(dbvh_reload(vh, nullptr), 1);
    EXPECT_EQ(vh->rows->size(), 3u);
}

TEST_F(RowSet, StepwiseReplacesTheRows)
{
    ASSERT_EQ(dbvh_select_stepwise(vh, "select name from person where name > %Q order by name", "Ann"), 1);
    std::string seen;
    // Each call replaces the one row in the set, so a row has to be used before the next call. The
    // names after "Ann" are Bob and keep.
    while (dbvh_row *r = dbvh_next_row(vh)) {
        EXPECT_EQ(vh->rows->size(), 1u);
        seen += variables_get(r->values, "name");
    }
    EXPECT_EQ(seen, "Bobkeep");
    EXPECT_EQ(dbvh_next_row(vh), nullptr);
}

TEST_F(RowSet, Clipboard)
{
    db_value_handler *clip = dbvh_new(db, "vh_clip", nullptr, 0, nullptr);
    variables_set(clip->vars, "stale", "1");
    // Pasting from an empty clipboard gives no row but still clears the clipboard's variables.
    EXPECT_EQ(dbvh_clip_paste(clip, vh), nullptr);
    EXPECT_EQ(variables_get(clip->vars, "stale"), nullptr);

    variables_set(vh->vars, "limit_offset", "20");
    // Copies the row together with its handler's variables, and notes the source handler's name in
    // clip_content.
    dbvh_clip_copy(clip, row(1));
    EXPECT_STREQ(variables_get(clip->vars, "clip_content"), "vh_person");
    EXPECT_STREQ(variables_get(clip->vars, "limit_offset"), "20");
    dbvh_row *pasted = dbvh_clip_paste(clip, vh);
    ASSERT_NE(pasted, nullptr);
    // The pasted row is new and already marked, so the next commit would insert it. The clipboard
    // is empty afterwards: a copy can be pasted once.
    EXPECT_EQ(pasted->state, DBVH_NEW);
    EXPECT_EQ(pasted->write_mark, 1);
    EXPECT_STREQ(variables_get(pasted->values, "name"), "Bob");
    EXPECT_TRUE(clip->rows->empty());
    EXPECT_EQ(variables_get(clip->vars, "clip_content"), nullptr);
    dbvh_delete(clip);
}

TEST_F(RowSet, ManagerAndColumnBindings)
{
    navigator_object *nav = navigator_new();
    db_value_handler_manager *m = dbvh_manager_new(nav);
    // The navigator frees the manager through this hook, and the manager frees its handlers, so
    // neither is freed by hand below.
    navigator_object_add(nav, "vhm", m, dbvh_manager_free_void);
    dbvh_manager_add(m, vh);
    db_value_handler *side = dbvh_new(db, "vh_side", "person", 1, "id");
    dbvh_manager_add(vh_manager_of(nav), side);
    EXPECT_EQ(vh_find(nav, "vh_person"), vh);
    EXPECT_EQ(side->manager, m);
    EXPECT_EQ(dbvh_manager_editing(m), nullptr);
    dbvh_row_edit(row(0));
    EXPECT_EQ(dbvh_manager_editing(m), vh);
    dbvh_manager_cancel_all(m);
    EXPECT_EQ(dbvh_manager_editing(m), nullptr);

    db_column_binding *name = db_column_binding_new(nav, row(1), "name", DB_BIND_TEXT, nullptr, 1);
    EXPECT_STREQ(db_column_binding_id(name), "db_vh_person_1_name");
    widget_binding wb = db_column_binding_widget(name);
    const char *same = "Bob";
    // Setting the text the row already holds leaves it clean, so an unchanged form field causes no
    // UPDATE.
    wb.set(wb.user_data, same, 4);
    EXPECT_EQ(row(1)->state, DBVH_CLEAN);
    const char *other = "Robert";
    wb.set(wb.user_data, other, 4);
    EXPECT_EQ(row(1)->state, DBVH_CHANGED);
    EXPECT_EQ(row(1)->write_mark, 1);
    char *text = nullptr;
    // The binding stores an allocated text in the pointer and frees what was there, so it must
    // start as null and the last text is the caller's to free.
    wb.get(wb.user_data, &text, 4);
    EXPECT_STREQ(text, "Robert");
    wb.get(wb.user_data, &text, 4); // replaces (and frees) the old text
    EXPECT_STREQ(text, "Robert");
    jx_free(text);

    db_column_binding *id = db_column_binding_new(nav, row(2), "id", DB_BIND_INT, nullptr, 0);
    int value = 0;
    // The row holds text; an integer binding converts it both ways, "3" to 3 here and 42 to "42"
    // below.
    db_column_binding_get(id, &value, 4);
    EXPECT_EQ(value, 3);
    value = 42;
    db_column_binding_set(id, &value, 4);
    EXPECT_STREQ(variables_get(row(2)->values, "id"), "42");
    // This binding was made with 0 as its last argument, the one above with 1; here the value is
    // stored without marking the row.
    EXPECT_EQ(row(2)->state, DBVH_CLEAN);
    db_column_binding_free(id);
    // Frees the name binding through its widget interface, so it gets no db_column_binding_free of
    // its own.
    wb.free(wb.user_data);

    // Only Bob's row is marked. The row whose id variable now says 42 is clean and is not written.
    ASSERT_EQ(dbvh_commit_rows(vh), 1);
    EXPECT_EQ(stored("select name from person where id=2"), "Robert");
    vh = nullptr; // owned by the manager now
    navigator_free(nav);
}

} // namespace

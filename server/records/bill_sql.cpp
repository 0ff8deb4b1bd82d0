/*
 * Runs SQL text against a SQLite connection for the billing code. A bill_statement is prepared in
 * its constructor, tested through its bool, bound by position, stepped, and finalized when it goes
 * out of scope. bill_exec and bill_select_into follow that path, while bill_exec_script hands a
 * text of several statements to sqlite3_exec. Engine failures end in bill_sql_error, and the
 * caller learns of them from the return value.
 */
#include "server/records/bill_sql.h"

#include "server/base/error_log.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/webdata/db_value_handler.h"

void bill_sql_error(sqlite3 *db, const char *detail)
{
    const char *message = detail ? detail : sqlite3_errmsg(db);
    error_log_add(current_error_log, ERROR_LOG_ERROR, "SQL Error", message, 0);
    log_message("SQL Error: %s\n", message);
}

bill_statement::bill_statement(sqlite3 *database, const std::string &sql) : db(database)
{
    // Without a database nothing is reported; stmt stays null, so callers test the object before
    // bind or step.
    if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        if (db)
            bill_sql_error(db);
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

bill_statement::~bill_statement()
{
    sqlite3_finalize(stmt);
}

bool bill_statement::bind(const bill_values &values, int first)
{
    int at = first;
    for (const bill_value &v : values) {
        int rc = SQLITE_OK;
        switch (v.type) {
        case bill_value::TEXT:
            // The length is passed along, and SQLITE_TRANSIENT makes SQLite copy the text, so the
            // values may go away before the step.
            rc = sqlite3_bind_text(stmt, at, v.text.c_str(), static_cast<int>(v.text.size()),
                                   SQLITE_TRANSIENT);
            break;
        case bill_value::INT:
            rc = sqlite3_bind_int64(stmt, at, v.number);
            break;
        case bill_value::NONE:
            rc = sqlite3_bind_null(stmt, at);
            break;
        }
        if (rc != SQLITE_OK) {
            bill_sql_error(db);
            return false;
        }
        ++at;
    }
    return true;
}

int bill_statement::step()
{
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        bill_sql_error(db);
    return rc;
}

const char *bill_statement::text(int column)
{
    const unsigned char *t = sqlite3_column_text(stmt, column);
    return t ? reinterpret_cast<const char *>(t) : "";
}

long long bill_statement::integer(int column)
{
    return sqlite3_column_int64(stmt, column);
}

bool bill_exec(sqlite3 *db, const std::string &sql, const bill_values &values)
{
    bill_statement s(db, sql);
    if (!s || !s.bind(values))
        return false;
    int rc;
    // Rows are read and dropped, because a statement has finished its work only at SQLITE_DONE.
    while ((rc = s.step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

bool bill_exec_script(sqlite3 *db, const char *script)
{
    char *error = nullptr;
    if (sqlite3_exec(db, script, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    bill_sql_error(db, error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    return false;
}

int bill_select_into(db_value_handler *handler, const std::string &sql, const bill_values &values)
{
    // Emptied before the statement is prepared, so that a failed prepare or bind also leaves no
    // old rows behind.
    dbvh_clear_rows(handler);
    handler->mode = DBVH_MODE_NONE;
    bill_statement s(handler->database, sql);
    if (!s || !s.bind(values))
        return 0;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        dbvh_row *row = dbvh_add_row(handler, DBVH_CLEAN);
        const int count = sqlite3_column_count(s.stmt);
        for (int c = 0; c < count; ++c)
            variables_set(row->values, sqlite3_column_name(s.stmt, c), s.text(c));
    }
    if (rc != SQLITE_DONE) {
        // An error in the middle of the result drops the rows read so far.
        dbvh_clear_rows(handler);
        return 0;
    }
    return 1;
}

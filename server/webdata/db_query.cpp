/*
 * Runs SQL on an open SQLite database and hands the results out as text. One path runs a whole
 * text at once and keeps a grid of strings whose first line is the header, read afterwards by row,
 * column or name. The other compiles one statement, steps through it row by row, into a value
 * handler or into vectors of the caller, and must end with a finalize. Both leave the SQLite code
 * in result and the message in error, and the functions that run or step return 1 for success or a
 * row and 0 otherwise.
 */
#include "server/webdata/db_query.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/webdata/db_value_handler.h"

#include <sqlite3.h>

#include <string>

namespace
{
// One switch for the whole process: when set, each query object writes its SQL to the console
// before running or compiling it.
int g_sql_debug = 0;

void query_assert(bool condition, unsigned line)
{
    if (!condition)
        jx_assert_fail("db_query_object", line);
}

void console_line(const char *prefix, const char *text)
{
    std::string line = std::string(prefix) + ": " + (text ? text : "");
    jx_console_print(line.c_str());
}

void set_error(db_query_object *query, const char *text)
{
    // The flag is kept apart from the text, so an error with an empty message still counts as one.
    query->has_error = true;
    query->error = text ? text : "";
}

void drop_error(db_query_object *query)
{
    query->has_error = false;
    query->error.clear();
}

// The SQL with each "?" outside literals replaced by the bound value as a
// quoted literal: what the log shows for a bound statement.
std::string with_values(const char *sql, const std::vector<const char *> &values)
{
    // Used for the log alone; the statement that runs keeps its placeholders. With the value x,
    // "a=? AND b='?'" becomes "a='x' AND b='?'", as the second mark stands inside quotes. A
    // placeholder with no value left stays a question mark.
    std::string out;
    std::size_t next = 0;
    char quote = 0;
    for (const char *p = sql; *p; ++p) {
        if (quote) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        } else if (*p == '?' && next < values.size()) {
            // %Q adds the quotes, doubles those inside the value and writes NULL for a null
            // pointer. The result is null only when memory runs out.
            char *literal = sqlite3_mprintf("%Q", values[next++]);
            out += literal ? literal : "NULL";
            sqlite3_free(literal);
            continue;
        }
        out += *p;
    }
    return out;
}

// Runs every statement of the text, collecting the rows into the grid the
// way the engine's get-table does: the first statement with columns gives
// the header, every row of every statement is appended.
int run_into_grid(db_query_object *query, const char *sql, const std::vector<const char *> *values)
{
    query->has_grid = true;
    query->cells.clear();
    query->cell_null.clear();
    query->rows = 0;
    query->columns = 0;
    const char *tail = sql;
    int rc = SQLITE_OK;
    bool header = false;
    while (tail && *tail) {
        sqlite3_stmt *statement = nullptr;
        // The engine moves tail past the statement it compiled, which is what takes the loop
        // through the text.
        rc = sqlite3_prepare_v2(query->database, tail, -1, &statement, &tail);
        if (rc != SQLITE_OK)
            break;
        if (!statement) // only blanks or a comment were left
            continue;
        if (values) {
            // SQLite numbers parameters from 1, hence i + 1. A value too many fails the bind and
            // so the query, while a parameter without a value stays NULL.
            for (std::size_t i = 0; i < values->size(); ++i) {
                const char *value = (*values)[i];
                rc = value
                         ? sqlite3_bind_text(statement, static_cast<int>(i) + 1, value, -1, SQLITE_TRANSIENT)
                         : sqlite3_bind_null(statement, static_cast<int>(i) + 1);
                if (rc != SQLITE_OK)
                    break;
            }
        }
        // A failed bind skips this loop and goes straight to the error handling below, so the
        // statement is not run with half its values.
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(statement);
            if (rc != SQLITE_ROW)
                break;
            int count = sqlite3_column_count(statement);
            // The header is taken when the first row arrives, so a query that finds nothing has no
            // columns and no names either.
            if (!header) {
                header = true;
                query->columns = count;
                for (int c = 0; c < count; ++c) {
                    const char *name = sqlite3_column_name(statement, c);
                    query->cells.emplace_back(name ? name : "");
                    // cell_null runs parallel to cells, so the header cells need their entries too
                    // or later indexes would be off.
                    query->cell_null.push_back(0);
                }
            }
            // The grid has one width. "SELECT 1; SELECT 1, 2" fails here on the second statement's
            // row; a statement that yields no row is not compared.
            if (count != query->columns) {
                rc = SQLITE_ERROR;
                sqlite3_finalize(statement);
                statement = nullptr;
                set_error(query, "column count changed between statements");
                return rc;
            }
            for (int c = 0; c < count; ++c) {
                const unsigned char *text = sqlite3_column_text(statement, c);
                query->cells.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
                // An SQL NULL is stored as an empty string, and only this mark tells it from a
                // real empty text.
                query->cell_null.push_back(text ? 0 : 1);
            }
            ++query->rows;
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
        if (rc != SQLITE_OK) {
            // The message is copied before the finalize, while it still belongs to this failure.
            // Nothing here rolls back the statements that ran earlier in the text.
            set_error(query, sqlite3_errmsg(query->database));
            sqlite3_finalize(statement);
            return rc;
        }
        rc = sqlite3_finalize(statement);
        if (rc != SQLITE_OK)
            break;
        values = nullptr; // parameters belong to the first statement
    }
    if (rc != SQLITE_OK)
        set_error(query, sqlite3_errmsg(query->database));
    return rc;
}

// Records the outcome of a run and turns it into 1 or 0. On failure the rows gathered so far are
// dropped, so callers never see part of a result.
int finish_grid(db_query_object *query, int rc, const char *prefix)
{
    query->result = rc;
    if (rc != SQLITE_OK) {
        console_line(prefix, query->error.c_str());
        query->cells.clear();
        query->cell_null.clear();
        query->has_grid = false;
        query->rows = 0;
        query->columns = 0;
        return 0;
    }
    if (query->rows == 0)
        return 1;
    // The names are pointers into the header cells. They are taken only now that the grid is
    // complete, since growing it could move the strings.
    query->column_names.clear();
    for (int c = 0; c < query->columns; ++c)
        query->column_names.push_back(query->cells[static_cast<std::size_t>(c)].c_str());
    return 1;
}
} // namespace

void db_query_sql_debug(int on)
{
    g_sql_debug = on ? 1 : 0;
}

int db_query_sql_debug_enabled()
{
    return g_sql_debug;
}

db_query_object *db_query_new(sqlite3 *database)
{
    auto *query = new db_query_object{};
    query->database = database;
    // -1 is no SQLite result code and marks a query that has not run yet.
    query->result = -1;
    return query;
}

// Cell texts, column names and error texts handed out earlier become invalid here. A compiled
// statement and its handler are left alone.
void db_query_clear(db_query_object *query)
{
    query->has_grid = false;
    query->cells.clear();
    query->cell_null.clear();
    query->column_names.clear();
    drop_error(query);
    query->result = -1;
}

void db_query_free(db_query_object *query)
{
    if (!query)
        return;
    // The finalize asserts that there is a statement, hence the test. The database handle is not
    // closed, as the query only borrows it.
    if (query->statement)
        db_query_finalize(query);
    db_query_clear(query);
    delete query;
}

int dbq_query_vprintf(db_query_object *query, const char *format, va_list args)
{
    db_query_clear(query);
    // SQLite's own formatter is used, so %q and %Q are available for quoting values.
    char *sql = sqlite3_vmprintf(format, args);
    if (!sql) {
        set_error(query, "out of memory");
        query->result = SQLITE_NOMEM;
        return 0;
    }
    if (g_sql_debug)
        console_line("dbq_query_vprintf", sql);
    int rc = run_into_grid(query, sql, nullptr);
    sqlite3_free(sql);
    return finish_grid(query, rc, "dbq_query_vprintf");
}

int db_query_printf(db_query_object *query, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ok = dbq_query_vprintf(query, format, args);
    va_end(args);
    return ok;
}

int db_query_exec(db_query_object *query, const char *sql)
{
    // Passing the text through "%s" keeps its percent signs literal, as in LIKE 'a%'.
    return db_query_printf(query, "%s", sql);
}

int db_query_exec_bound(db_query_object *query, const char *sql, const std::vector<const char *> &values)
{
    db_query_clear(query);
    if (g_sql_debug)
        console_line("dbq_query_vprintf", with_values(sql, values).c_str());
    int rc = run_into_grid(query, sql, &values);
    return finish_grid(query, rc, "dbq_query_vprintf");
}

int db_query_row_count(const db_query_object *query)
{
    return query->rows;
}

int db_query_column_count(const db_query_object *query)
{
    return query->columns;
}

const char *db_query_cell(const db_query_object *query, int grid_row, int column)
{
    // Grid row 0 is the header, so grid_row may equal rows. With 3 columns, grid row 2 and column
    // 1 give index 7.
    if (!query->has_grid || grid_row < 0 || column < 0 || grid_row > query->rows || column >= query->columns)
        return nullptr;
    std::size_t index = static_cast<std::size_t>(grid_row) * static_cast<std::size_t>(query->columns) +
                        static_cast<std::size_t>(column);
    if (index >= query->cells.size() || query->cell_null[index])
        return nullptr;
    return query->cells[index].c_str();
}

const char *db_query_value(const db_query_object *query, int row, int column)
{
    // Data rows count from 0 and the header takes the first grid line, so row 0 is grid row 1.
    return db_query_cell(query, row + 1, column);
}

// Names must match exactly, including case, and the first of two equal names wins. After a result
// without rows every name gives -1.
int db_query_column_index(const db_query_object *query, const char *name)
{
    if (!name)
        return -1;
    for (std::size_t c = 0; c < query->column_names.size(); ++c)
        if (query->column_names[c] == std::string_view(name))
            return static_cast<int>(c);
    return -1;
}

const char *db_query_value_by_name(const db_query_object *query, int row, const char *name)
{
    int column = db_query_column_index(query, name);
    // Null can mean an unknown name, a row out of range or an SQL NULL.
    return column < 0 ? nullptr : db_query_value(query, row, column);
}

const char *db_query_column_name(const db_query_object *query, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= query->column_names.size())
        return nullptr;
    return query->column_names[static_cast<std::size_t>(index)];
}

const char *db_query_error(const db_query_object *query)
{
    return query->has_error ? query->error.c_str() : nullptr;
}

long long db_query_last_insert_id(const db_query_object *query)
{
    // The id belongs to the connection, so an insert through another query on the same database
    // changes it.
    return sqlite3_last_insert_rowid(query->database);
}

int dbq_query_vh_compile(db_query_object *query, db_value_handler *handler, const char *format, va_list args)
{
    // A handler stays attached until the finalize, which stops a second compile from overwriting a
    // statement still in use.
    if (query->handler) {
        jx_console_print("query_handler in use!");
        return 0;
    }
    query->handler = handler;
    drop_error(query);
    char *sql = sqlite3_vmprintf(format, args);
    if (!sql) {
        set_error(query, "out of memory");
        query->result = SQLITE_NOMEM;
        return 0;
    }
    if (g_sql_debug)
        console_line("dbq_query_vh_compile", sql);
    const char *tail = nullptr;
    query->result = sqlite3_prepare_v2(query->database, sql, -1, &query->statement, &tail);
    if (query->result != SQLITE_OK) {
        set_error(query, sqlite3_errmsg(query->database));
        console_line("dbq_query_vh_compile", query->error.c_str());
        query->statement = nullptr;
    } else if (!query->statement) {
        // An empty text compiles to nothing: there is nothing to step.
        query->result = SQLITE_MISUSE;
        set_error(query, "not an SQL statement");
        console_line("dbq_query_vh_compile", query->error.c_str());
    }
    // The compiled statement keeps its own copy of the text, so this one can go.
    sqlite3_free(sql);
    return query->result == SQLITE_OK ? 1 : 0;
}

int db_query_step_into_handler(db_query_object *query, int keep)
{
    query_assert(query->statement && query->handler, __LINE__);
    // With keep at 0 the handler holds just the current row, and none once the rows have run out.
    if (!keep)
        dbvh_clear_rows(query->handler);
    int rc = sqlite3_step(query->statement);
    if (rc != SQLITE_ROW) {
        // The end of the rows and an error both return 0; only an error changes result, so callers
        // must look there to tell them apart.
        if (rc != SQLITE_DONE) {
            query->result = rc;
            set_error(query, sqlite3_errmsg(query->database));
        }
        return 0;
    }
    dbvh_row *row = dbvh_add_row(query->handler, 0);
    int count = sqlite3_column_count(query->statement);
    for (int c = 0; c < count; ++c) {
        const unsigned char *text = sqlite3_column_text(query->statement, c);
        // An SQL NULL reaches the handler as an empty text, whereas db_query_step passes it on as
        // a null pointer.
        variables_set(row->values, sqlite3_column_name(query->statement, c),
                      text ? reinterpret_cast<const char *>(text) : "");
    }
    return 1;
}

// The outputs may each be null and are left untouched when no row comes. The texts belong to the
// engine, so copy what must outlast the next step or the finalize.
int db_query_step(db_query_object *query, int *column_count, std::vector<const char *> *values,
                  std::vector<const char *> *names)
{
    query_assert(query->statement != nullptr, __LINE__);
    int rc = sqlite3_step(query->statement);
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE) {
            query->result = rc;
            set_error(query, sqlite3_errmsg(query->database));
        }
        return 0;
    }
    int count = sqlite3_column_count(query->statement);
    if (column_count)
        *column_count = count;
    if (values)
        values->clear();
    if (names)
        names->clear();
    for (int c = 0; c < count; ++c) {
        if (values)
            values->push_back(reinterpret_cast<const char *>(sqlite3_column_text(query->statement, c)));
        if (names)
            names->push_back(sqlite3_column_name(query->statement, c));
    }
    return 1;
}

int db_query_finalize(db_query_object *query)
{
    query_assert(query->statement != nullptr, __LINE__);
    sqlite3_finalize(query->statement);
    query->statement = nullptr;
    // Detaching the handler lets the query be compiled again; result and error stay readable.
    query->handler = nullptr;
    return 1;
}

int db_query_select_into_handler(db_query_object *query, db_value_handler *handler, const char *format,
                                 va_list args)
{
    if (!dbq_query_vh_compile(query, handler, format, args)) {
        // The compile stores the handler before it parses the text, so a failure there leaves it
        // set, and the next compile would be refused.
        query->handler = nullptr;
        return 0;
    }
    query->result = SQLITE_OK;
    // Keeping the rows adds each one to those already in the handler. If a later step fails, the
    // rows read before it stay there although 0 is returned.
    while (db_query_step_into_handler(query, 1)) {
    }
    int ok = query->result == SQLITE_OK ? 1 : 0;
    db_query_finalize(query);
    return ok;
}

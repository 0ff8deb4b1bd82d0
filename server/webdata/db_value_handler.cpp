/*
 * Loads rows of a query into memory, tracks edits on them and writes the marked rows back. A
 * select goes through a db_query object, which appends the rows to the handler. The row actions
 * then set a row's state, write mark and backup and the handler's mode. dbvh_commit_rows picks the
 * rows that are both marked and not clean and sends them through the handler's function pointers,
 * by default to dbvh_write_row. It opens no transaction itself, so a caller wanting all or nothing
 * must put dbvh_transaction_begin and a commit or rollback around it.
 */
#include "server/webdata/db_value_handler.h"

#include "server/base/error_log.h"
#include "server/base/key_value_gen.h"
#include "server/base/keyvalue.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/db_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The engine may leave no message, so a missing detail is logged as empty text. The entry goes to
// whichever log current_error_log names at the time of the call.
void report_sql_error(const char *detail)
{
    error_log_add(current_error_log, ERROR_LOG_ERROR, "SQL Error", detail ? detail : "", 0);
}

// A function, not a macro: callers pass their own __LINE__, since __LINE__ in here would report
// the same line for them all.
void handler_assert(bool condition, unsigned line)
{
    if (!condition)
        jx_assert_fail("db_value_handler", line);
}

// "name" with inner double quotes doubled: an identifier, never a value.
std::string quote_identifier(const char *name)
{
    std::string out = "\"";
    for (const char *p = name; *p; ++p) {
        // A quote inside the name must not end the identifier: a"b becomes "a""b".
        if (*p == '"')
            out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

// Columns of a row in the store's order, the same for every list of one
// statement.
std::vector<keyvalue *> row_columns(dbvh_row *row)
{
    std::vector<keyvalue *> columns;
    hashtab_iter *iter = variables_iter_new(row->values);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(iter)))
        columns.push_back(kv);
    hashtab_iter_free(iter);
    return columns;
}

// Decides which columns an INSERT or UPDATE lists. Names starting with "tmp_" stay in memory, and
// an automatic key is left to the engine; in an UPDATE it appears in the WHERE part alone. Both
// comparisons are case-sensitive, so "TMP_x" would be written.
bool written_column(db_value_handler *handler, const char *column)
{
    if (std::strncmp(column, "tmp_", 4) == 0)
        return false;
    return !(handler->automatic_key && handler->key_column && std::strcmp(column, handler->key_column) == 0);
}

// Clears the pointer as well, so that a second call, or dbvh_next_row after it, finds no query
// instead of a freed one.
void free_stepwise(db_value_handler *handler)
{
    if (handler->stepwise)
        db_query_free(handler->stepwise);
    handler->stepwise = nullptr;
}

// Runs one printf-style statement into a grid with the "SQL Error" report.
int run_formatted(db_value_handler *handler, const char *format, va_list args)
{
    db_query_object *query = db_query_new(handler->database);
    int ok = dbq_query_vprintf(query, format, args);
    // The message belongs to the query object, so it must be reported before the query is freed.
    if (!ok)
        report_sql_error(db_query_error(query));
    db_query_free(query);
    return ok;
}

// For fixed SQL such as BEGIN: the text is not treated as a format, so a percent sign in it stays
// as it is.
int run_plain(db_value_handler *handler, const char *sql)
{
    db_query_object *query = db_query_new(handler->database);
    int ok = db_query_exec(query, sql);
    if (!ok)
        report_sql_error(db_query_error(query));
    db_query_free(query);
    return ok;
}

void copy_values(variables *target, variables *source)
{
    variables_copy(target, source);
}
} // namespace

// ------------------------------------------------------------ handler

db_value_handler *dbvh_new(sqlite3 *database, const char *name, const char *table, int automatic_key,
                           const char *key_column)
{
    // The braces zero the remaining fields: no open transaction, mode none, row counter 0, no
    // stepwise query.
    auto *handler = new db_value_handler{};
    handler->rows = new std::vector<dbvh_row *>;
    handler->database = database;
    handler->name = name;
    handler->key_column = key_column;
    handler->table = table ? jx_strdup(table) : nullptr;
    handler->vars = variables_new();
    handler->automatic_key = automatic_key;
    // Defaults that a caller may replace; dbvh_reload and dbvh_commit_rows call through these
    // pointers, not the functions directly.
    handler->reload = dbvh_select_table;
    handler->delete_function = dbvh_delete_row;
    handler->insert_function = dbvh_insert_row;
    handler->update_function = dbvh_update_row;
    return handler;
}

// The rollback comes first because it still needs the handler and its open database; the database
// itself is not closed here. Rows, including unsaved edits, are lost.
void dbvh_delete(db_value_handler *handler)
{
    handler_assert(handler != nullptr, __LINE__);
    if (handler->transaction_open) {
        jx_console_print("dbvh_delete: rollback!");
        dbvh_transaction_rollback(handler);
    }
    dbvh_clear_rows(handler);
    delete handler->rows;
    variables_free(handler->vars);
    jx_free(handler->table);
    free_stepwise(handler);
    delete handler;
}

// Has the untyped signature that key_value_gen_new takes, so a manager entry can carry it as the
// destructor of its handler.
void dbvh_delete_void(void *handler)
{
    dbvh_delete(static_cast<db_value_handler *>(handler));
}

void dbvh_set_table(db_value_handler *handler, const char *table)
{
    jx_free(handler->table);
    handler->table = table ? jx_strdup(table) : nullptr;
}

// The row knows its handler but is not in the handler's list, so the caller must free it;
// dbvh_add_row is the call that also links it. Zeroed memory means state DBVH_CLEAN, no write mark
// and no backup.
dbvh_row *dbvh_row_new(db_value_handler *handler)
{
    auto *row = static_cast<dbvh_row *>(jx_calloc(sizeof(dbvh_row)));
    row->values = variables_new();
    row->handler = handler;
    return row;
}

// Does not unlink the row. For a row in a handler's list use dbvh_remove_row, or the list keeps a
// pointer to freed memory.
void dbvh_row_free(dbvh_row *row)
{
    if (!row)
        return;
    variables_free(row->values);
    if (row->backup)
        variables_free(row->backup);
    jx_free(row);
}

// Empties the values and drops the backup, but state, write mark and number stay as they were.
void dbvh_row_clear(dbvh_row *row)
{
    variables_clear(row->values);
    if (row->backup)
        variables_free(row->backup);
    row->backup = nullptr;
}

// Frees the rows, so row pointers held elsewhere become invalid, and numbering starts again at 0.
void dbvh_clear_rows(db_value_handler *handler)
{
    for (dbvh_row *row : *handler->rows)
        dbvh_row_free(row);
    handler->rows->clear();
    handler->row_counter = 0;
}

dbvh_row *dbvh_add_row(db_value_handler *handler, int state)
{
    handler_assert(handler != nullptr, __LINE__);
    dbvh_row *row = dbvh_row_new(handler);
    row->state = state;
    // The number is a running count, not an index: with rows 0, 1 and 2, removing row 1 and adding
    // another gives numbers 0, 2 and 3.
    row->number = handler->row_counter++;
    handler->rows->push_back(row);
    return row;
}

// The row must have been added to the handler it names. The pointer is dead afterwards, and a
// caller looping over the handler's list must loop over a copy, because the erase shifts the later
// rows.
void dbvh_remove_row(dbvh_row *row)
{
    std::vector<dbvh_row *> &rows = *row->handler->rows;
    rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
    dbvh_row_free(row);
}

// ------------------------------------------------------------ queries

int dbvh_select(db_value_handler *handler, const char *format, ...)
{
    // Ends a stepwise select still running, which would otherwise go on putting rows into the same
    // list.
    free_stepwise(handler);
    db_query_object *query = db_query_new(handler->database);
    // The old rows go before the statement runs, so after a failed select they are gone too, along
    // with edits not yet written.
    dbvh_clear_rows(handler);
    va_list args;
    va_start(args, format);
    int ok = db_query_select_into_handler(query, handler, format, args);
    va_end(args);
    if (!ok)
        report_sql_error(db_query_error(query));
    db_query_free(query);
    handler->mode = DBVH_MODE_NONE;
    return ok;
}

// Only compiles the statement; the rows come one at a time from dbvh_next_row. The rows already
// held stay until the first step replaces them.
int dbvh_select_stepwise(db_value_handler *handler, const char *format, ...)
{
    free_stepwise(handler);
    handler->stepwise = db_query_new(handler->database);
    va_list args;
    va_start(args, format);
    int ok = dbq_query_vh_compile(handler->stepwise, handler, format, args);
    va_end(args);
    if (!ok) {
        // Report before freeing: the message lives in the stepwise query.
        report_sql_error(db_query_error(handler->stepwise));
        free_stepwise(handler);
    }
    handler->mode = DBVH_MODE_NONE;
    return ok;
}

// Returns the next row of dbvh_select_stepwise, or null at the end, on an error or when no
// statement is compiled. Each step first removes the row before it, so a returned row is valid
// only until the next call and must be copied to be kept.
dbvh_row *dbvh_next_row(db_value_handler *handler)
{
    if (!handler->stepwise || !handler->stepwise->statement)
        return nullptr;
    if (!db_query_step_into_handler(handler->stepwise, 0)) {
        // A step gives 0 both at the end and on an error; only an error leaves a message, which
        // tells the two apart.
        if (db_query_error(handler->stepwise))
            report_sql_error(db_query_error(handler->stepwise));
        // A finished statement would start over when stepped again.
        db_query_finalize(handler->stepwise);
        return nullptr;
    }
    return handler->rows->empty() ? nullptr : handler->rows->back();
}

int dbvh_exec(db_value_handler *handler, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ok = run_formatted(handler, format, args);
    va_end(args);
    return ok;
}

int dbvh_reload(db_value_handler *handler, void *argument)
{
    return handler->reload ? handler->reload(handler, argument) : 0;
}

// The default reload function; the unnamed argument is there to fit dbvh_reload_function. Without
// a table name it returns 0 and logs nothing.
int dbvh_select_table(db_value_handler *handler, void *)
{
    if (!handler->table)
        return 0;
    // "%w" doubles double quotes, as quote_identifier does, so a table named a"b is read as
    // "a""b".
    return dbvh_select(handler, "select * from \"%w\"", handler->table);
}

// ------------------------------------------------------------ writing

void dbvh_build_statement(db_value_handler *handler, dbvh_row *row, int kind, std::string *sql,
                          std::vector<const char *> *values)
{
    // The pointers put into values borrow the row's own text, so the statement must run before the
    // row's values change or the row is freed. Example: table t with automatic key id and a row
    // id=7, name=Bob gives UPDATE "t" SET "name"=? WHERE "id"=? with the values Bob, 7, and INSERT
    // INTO "t" ("name") VALUES (?) with the value Bob.
    handler_assert(handler && row && handler->table, __LINE__);
    sql->clear();
    values->clear();
    const std::string table = quote_identifier(handler->table);
    const char *conflict = handler->transaction_open && handler->ignore_conflicts ? " OR IGNORE" : "";
    std::vector<keyvalue *> columns = row_columns(row);
    if (kind == DBVH_WRITE_INSERT) {
        std::string names, marks;
        for (keyvalue *kv : columns) {
            if (!written_column(handler, kv->key))
                continue;
            if (!names.empty()) {
                names += ",";
                marks += ", ";
            }
            names += quote_identifier(kv->key);
            marks += "?";
            // Name, mark and value are added in the same pass, so the n-th "?" always belongs to
            // the n-th name.
            values->push_back(safestring_cstr(kv->value));
        }
        *sql =
            std::string("INSERT") + conflict + " INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        return;
    }
    if (kind == DBVH_WRITE_UPDATE) {
        *sql = std::string("UPDATE") + conflict + " " + table + " SET ";
        bool first = true;
        for (keyvalue *kv : columns) {
            if (!written_column(handler, kv->key))
                continue;
            if (!first)
                *sql += ", ";
            first = false;
            *sql += quote_identifier(kv->key) + "=?";
            values->push_back(safestring_cstr(kv->value));
        }
    } else {
        *sql = "DELETE FROM " + table;
    }
    // Reached by UPDATE and DELETE, which must name one key; without a key column or a key value
    // the assertion stops here, as a statement lacking its WHERE part would hit the whole table.
    handler_assert(handler->key_column != nullptr, __LINE__);
    const char *key = variables_get(row->values, handler->key_column);
    handler_assert(key != nullptr, __LINE__);
    *sql += " WHERE " + quote_identifier(handler->key_column) + "=?";
    // The key's mark is the last in the text, so its value must be pushed after those of the SET
    // list.
    values->push_back(key);
}

// Runs the statement of dbvh_build_statement for one row. State and write mark are left to
// dbvh_commit_rows, so a direct caller must reset them itself.
int dbvh_write_row(db_value_handler *handler, dbvh_row *row, int kind)
{
    std::string sql;
    std::vector<const char *> values;
    dbvh_build_statement(handler, row, kind, &sql, &values);
    db_query_object *query = db_query_new(handler->database);
    int ok = db_query_exec_bound(query, sql.c_str(), values);
    if (!ok) {
        report_sql_error(db_query_error(query));
    } else if (kind == DBVH_WRITE_INSERT && handler->automatic_key && handler->key_column) {
        // The engine chose the key, so it is read back at once, before another insert on the same
        // connection replaces it. Stored in the row, it lets a later UPDATE or DELETE find the
        // record; the copy in the handler's variables gives callers the latest new key.
        std::string id = std::to_string(db_query_last_insert_id(query));
        variables_set(row->values, handler->key_column, id.c_str());
        variables_set(handler->vars, handler->key_column, id.c_str());
    }
    db_query_free(query);
    return ok;
}

// This and the next two fix the kind, so that they fit dbvh_row_function and can serve as the
// handler's default pointers.
int dbvh_delete_row(db_value_handler *handler, dbvh_row *row)
{
    return dbvh_write_row(handler, row, DBVH_WRITE_DELETE);
}

int dbvh_update_row(db_value_handler *handler, dbvh_row *row)
{
    return dbvh_write_row(handler, row, DBVH_WRITE_UPDATE);
}

int dbvh_insert_row(db_value_handler *handler, dbvh_row *row)
{
    return dbvh_write_row(handler, row, DBVH_WRITE_INSERT);
}

// A row whose statement failed keeps its state and write mark (a deleted
// row stays), so the edit is not lost and can be retried or cancelled.
int dbvh_commit_rows(db_value_handler *handler)
{
    int attempted = 0;
    int succeeded = 0;
    // Collected first because a successful delete takes its row out of handler->rows, which would
    // upset a loop running over that list.
    std::vector<dbvh_row *> marked;
    for (dbvh_row *row : *handler->rows)
        if (row->write_mark && row->state != DBVH_CLEAN)
            marked.push_back(row);
    for (dbvh_row *row : marked) {
        int ok = 0;
        ++attempted;
        if (row->state == DBVH_DELETE) {
            ok = handler->delete_function(handler, row);
            if (ok)
                dbvh_remove_row(row);
        } else {
            // Only DBVH_NEW inserts; DBVH_EDIT and DBVH_CHANGED both update.
            ok = row->state == DBVH_NEW ? handler->insert_function(handler, row)
                                        : handler->update_function(handler, row);
            if (ok) {
                row->state = DBVH_CLEAN;
                row->write_mark = 0;
            }
        }
        succeeded += ok ? 1 : 0;
    }
    // Counts the statements tried, failed ones included. The result is 1 only if they all
    // succeeded, which also holds when no row was marked: 0 equals 0.
    handler->rows_written = attempted;
    return attempted == succeeded ? 1 : 0;
}

// ------------------------------------------------------------ transactions

int dbvh_transaction_begin(db_value_handler *handler, int ignore_conflicts)
{
    // The flag belongs to this handler, but a transaction belongs to the database connection. If
    // another handler on the same connection has begun one, BEGIN itself fails, since SQLite does
    // not nest them.
    if (handler->transaction_open)
        return 0;
    if (!run_plain(handler, "BEGIN"))
        return 0;
    handler->transaction_open = 1;
    handler->ignore_conflicts = ignore_conflicts ? 1 : 0;
    return 1;
}

int dbvh_transaction_commit(db_value_handler *handler)
{
    if (!handler->transaction_open) {
        jx_console_print("dbvh_transaction_commit: no transaction active");
        return 0;
    }
    // A failed COMMIT keeps the flag set, so the caller can try again or roll back, and
    // dbvh_delete still rolls back.
    if (!run_plain(handler, "COMMIT"))
        return 0;
    handler->transaction_open = 0;
    handler->ignore_conflicts = 0;
    return 1;
}

// Undoes the database changes only; rows in memory keep the state that dbvh_commit_rows gave them.
int dbvh_transaction_rollback(db_value_handler *handler)
{
    if (!handler->transaction_open)
        return 0;
    if (!run_plain(handler, "ROLLBACK TRANSACTION"))
        return 0;
    handler->transaction_open = 0;
    handler->ignore_conflicts = 0;
    return 1;
}

void dbvh_cancel_edits(db_value_handler *handler)
{
    // Works once: the flag lets the edits survive a single cancel round and is reset, so the next
    // round cancels them.
    if (handler->keep_once) {
        handler->keep_once = 0;
        return;
    }
    std::vector<dbvh_row *> rows = *handler->rows; // cancel may remove new rows
    for (dbvh_row *row : rows)
        dbvh_row_cancel(row);
}

// ------------------------------------------------------------ clipboard

void dbvh_clip_copy(db_value_handler *clipboard, dbvh_row *row)
{
    handler_assert(clipboard && row, __LINE__);
    // The clipboard is emptied before the row is read, so the row must not be one of the
    // clipboard's own.
    variables_clear(clipboard->vars);
    dbvh_clear_rows(clipboard);
    if (row->handler) {
        copy_values(clipboard->vars, row->handler->vars);
        // Set after the copy, so that the source's own "clip_content", if it has one, does not
        // win. It records the source handler's name, empty for a handler without one and "?" for a
        // row without handler.
        variables_set(clipboard->vars, "clip_content", row->handler->name ? row->handler->name : "");
    } else {
        variables_set(clipboard->vars, "clip_content", "?");
    }
    dbvh_row *copy = dbvh_add_row(clipboard, DBVH_CLEAN);
    copy_values(copy->values, row->values);
}

// Adds the copied row to the target as a confirmed new row, so the target's next dbvh_commit_rows
// inserts it. With an automatic key the copied key is not written and the insert gives it a fresh
// one. The clipboard is emptied in either case, so a copy can be pasted once; null means it held
// no row.
dbvh_row *dbvh_clip_paste(db_value_handler *clipboard, db_value_handler *target)
{
    handler_assert(clipboard && target, __LINE__);
    dbvh_row *pasted = nullptr;
    if (!clipboard->rows->empty()) {
        pasted = dbvh_add_row(target, DBVH_NEW);
        dbvh_row_confirm(pasted);
        copy_values(pasted->values, clipboard->rows->front()->values);
    }
    variables_clear(clipboard->vars);
    dbvh_clear_rows(clipboard);
    return pasted;
}

// ------------------------------------------------------------ row actions

void dbvh_row_edit(dbvh_row *row)
{
    handler_assert(row && row->handler, __LINE__);
    row->state = DBVH_EDIT;
    if (!row->backup)
        row->backup = variables_new();
    // Taken before the widgets change the values; dbvh_row_cancel copies it back.
    copy_values(row->backup, row->values);
    row->handler->mode = DBVH_MODE_EDIT;
}

void dbvh_row_mark_new(dbvh_row *row)
{
    // Sets no write mark, so a commit passes over a fresh row until dbvh_row_confirm marks it.
    handler_assert(row && row->handler, __LINE__);
    row->state = DBVH_NEW;
    row->handler->mode = DBVH_MODE_NEW;
}

void dbvh_row_confirm(dbvh_row *row)
{
    handler_assert(row && row->handler, __LINE__);
    // The state stays, because it tells the commit what to run: DBVH_NEW inserts, DBVH_EDIT
    // updates. The backup takes over the confirmed values, so a later cancel returns to these.
    row->write_mark = 1;
    if (row->backup)
        copy_values(row->backup, row->values);
    row->handler->mode = DBVH_MODE_NONE;
}

// A new row has no stored values to return to, so it is removed and the caller's pointer is dead.
// Other rows become clean, which also withdraws a pending delete.
void dbvh_row_cancel(dbvh_row *row)
{
    handler_assert(row && row->handler, __LINE__);
    db_value_handler *handler = row->handler;
    handler->mode = DBVH_MODE_NONE;
    if (row->state == DBVH_NEW) {
        dbvh_remove_row(row);
        return;
    }
    row->state = DBVH_CLEAN;
    if (row->backup) {
        copy_values(row->values, row->backup);
        variables_free(row->backup);
        row->backup = nullptr;
    }
}

// First half of a delete: the mode shows that an answer is awaited, and no write mark is set.
// dbvh_row_delete sets it.
void dbvh_row_delete_confirm(dbvh_row *row)
{
    handler_assert(row && row->handler, __LINE__);
    row->state = DBVH_DELETE;
    row->handler->mode = DBVH_MODE_DELETE;
}

void dbvh_row_delete(dbvh_row *row)
{
    handler_assert(row && row->handler, __LINE__);
    row->state = DBVH_DELETE;
    row->write_mark = 1;
    row->handler->mode = DBVH_MODE_NONE;
}

void dbvh_row_mark_changed(dbvh_row *row)
{
    handler_assert(row != nullptr, __LINE__);
    // Both states already lead to a write of their own; a new row turned into DBVH_CHANGED would
    // run an UPDATE for a record not yet in the table.
    if (row->state == DBVH_NEW || row->state == DBVH_EDIT)
        return;
    row->state = DBVH_CHANGED;
    row->write_mark = 1;
}

// ------------------------------------------------------------ manager

db_value_handler_manager *dbvh_manager_new(navigator_object *)
{
    return hashtab_new(13, kvg_descriptor());
}

void dbvh_manager_free(db_value_handler_manager *manager)
{
    if (manager)
        hashtab_free(manager);
}

void dbvh_manager_free_void(void *manager)
{
    dbvh_manager_free(static_cast<db_value_handler_manager *>(manager));
}

// The name is the key, so a handler without one cannot be added. The entry carries
// dbvh_delete_void as destructor, which hands the handler over to the manager.
void dbvh_manager_add(db_value_handler_manager *manager, db_value_handler *handler)
{
    handler_assert(manager && handler && handler->name, __LINE__);
    hashtab_insert(manager, key_value_gen_new(handler->name, handler, dbvh_delete_void));
    handler->manager = manager;
}

db_value_handler *dbvh_manager_find(db_value_handler_manager *manager, const char *name)
{
    if (!manager || !name)
        return nullptr;
    // Serves the lookup only and owns nothing; the cast is needed because the key field is not
    // const.
    key_value_gen probe{const_cast<char *>(name), nullptr, nullptr};
    auto *kvg = static_cast<key_value_gen *>(hashtab_find(manager, &probe));
    return kvg ? static_cast<db_value_handler *>(kvg->pointer) : nullptr;
}

// Returns the first handler in table order whose mode is not DBVH_MODE_NONE, or null.
db_value_handler *dbvh_manager_editing(db_value_handler_manager *manager)
{
    db_value_handler *found = nullptr;
    hashtab_iter *iter = hashtab_iter_new(manager);
    while (auto *kvg = static_cast<key_value_gen *>(hashtab_iter_next(iter))) {
        auto *handler = static_cast<db_value_handler *>(kvg->pointer);
        if (handler->mode != DBVH_MODE_NONE) {
            found = handler;
            break;
        }
    }
    hashtab_iter_free(iter);
    return found;
}

// A handler with keep_once set sits out this round.
void dbvh_manager_cancel_all(db_value_handler_manager *manager)
{
    hashtab_iter *iter = hashtab_iter_new(manager);
    while (auto *kvg = static_cast<key_value_gen *>(hashtab_iter_next(iter)))
        dbvh_cancel_edits(static_cast<db_value_handler *>(kvg->pointer));
    hashtab_iter_free(iter);
}

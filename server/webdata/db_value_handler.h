// The row-set editor: the rows of one SQL table (or of any query) held in
// memory for a web page.  Rows are loaded by SELECT, edited through widgets
// bound to their columns and written back by INSERT, UPDATE and DELETE
// statements the handler generates itself: identifiers are quoted and every
// value is bound as a parameter, so no value ever becomes SQL text.
//
// Each row carries an edit state and a backup of its values so that an edit
// can be cancelled.  A row whose statement fails while the marked rows are
// written keeps its state and write mark (a deleted row stays in the set),
// so the user's edit survives the error shown in the page.  Failed
// statements add "SQL Error" with the engine's message to the request's
// error log.  The handlers of one navigator form its manager, the object
// "vhm".  Single server thread; no locks.
#pragma once

#include "server/base/hashtab.h"
#include "server/base/variables.h"

#include <string>
#include <vector>

struct sqlite3;
struct db_query_object;
struct db_value_handler;
struct navigator_object;

enum { DBVH_CLEAN = 0, DBVH_NEW = 1, DBVH_EDIT = 2, DBVH_CHANGED = 3, DBVH_DELETE = 4 };
enum { DBVH_MODE_NONE = 0, DBVH_MODE_EDIT = 1, DBVH_MODE_NEW = 2, DBVH_MODE_DELETE = 3 };
enum { DBVH_WRITE_DELETE = 0, DBVH_WRITE_UPDATE = 1, DBVH_WRITE_INSERT = 2 };

struct dbvh_row {
    variables *values; // column name -> text
    variables *backup; // values before an edit, or none
    int state;
    int write_mark;
    db_value_handler *handler;
    int number;
};

typedef hashtab db_value_handler_manager;

typedef int (*dbvh_reload_function)(db_value_handler *handler, void *argument);
typedef int (*dbvh_row_function)(db_value_handler *handler, dbvh_row *row);
typedef void (*dbvh_row_builder)(dbvh_row *row, navigator_object *navigator, void *group);

struct db_value_handler {
    std::vector<dbvh_row *> *rows; // load and append order
    int row_counter;
    sqlite3 *database;
    const char *name;       // not copied; may be none
    const char *key_column; // not copied; may be none
    char *table;            // copied, or none
    variables *vars;
    int automatic_key;
    int mode;
    int keep_once;
    int transaction_open;
    int ignore_conflicts; // INSERT/UPDATE OR IGNORE while the transaction is open
    int rows_written;
    db_query_object *stepwise;
    dbvh_row_builder row_builder;
    dbvh_reload_function reload;
    dbvh_row_function delete_function;
    dbvh_row_function insert_function;
    dbvh_row_function update_function;
    db_value_handler_manager *manager;
};

db_value_handler *dbvh_new(sqlite3 *database, const char *name, const char *table, int automatic_key,
                           const char *key_column);
// Rolls back an open transaction ("dbvh_delete: rollback!"), then frees.
void dbvh_delete(db_value_handler *handler);
void dbvh_delete_void(void *handler);
void dbvh_set_table(db_value_handler *handler, const char *table);
void dbvh_clear_rows(db_value_handler *handler);
dbvh_row *dbvh_add_row(db_value_handler *handler, int state);
dbvh_row *dbvh_row_new(db_value_handler *handler);
void dbvh_row_free(dbvh_row *row);
void dbvh_row_clear(dbvh_row *row);
// Unlinks the row from its handler and frees it.
void dbvh_remove_row(dbvh_row *row);

// printf-style with the engine's formatter ("%q" doubles quotes).
int dbvh_select(db_value_handler *handler, const char *format, ...);
int dbvh_select_stepwise(db_value_handler *handler, const char *format, ...);
dbvh_row *dbvh_next_row(db_value_handler *handler);
int dbvh_exec(db_value_handler *handler, const char *format, ...);
int dbvh_reload(db_value_handler *handler, void *argument);
int dbvh_select_table(db_value_handler *handler, void *argument);

int dbvh_commit_rows(db_value_handler *handler);
int dbvh_write_row(db_value_handler *handler, dbvh_row *row, int kind);
int dbvh_delete_row(db_value_handler *handler, dbvh_row *row);
int dbvh_update_row(db_value_handler *handler, dbvh_row *row);
int dbvh_insert_row(db_value_handler *handler, dbvh_row *row);
// The statement and its bound values that dbvh_write_row runs.
void dbvh_build_statement(db_value_handler *handler, dbvh_row *row, int kind, std::string *sql,
                          std::vector<const char *> *values);

// 0 without running anything when a transaction is open, and when BEGIN fails.
int dbvh_transaction_begin(db_value_handler *handler, int ignore_conflicts);
int dbvh_transaction_commit(db_value_handler *handler);
int dbvh_transaction_rollback(db_value_handler *handler);
void dbvh_cancel_edits(db_value_handler *handler);

void dbvh_clip_copy(db_value_handler *clipboard, dbvh_row *row);
dbvh_row *dbvh_clip_paste(db_value_handler *clipboard, db_value_handler *target);

// Row actions: they change the row and its handler's mode.
void dbvh_row_edit(dbvh_row *row);
void dbvh_row_mark_new(dbvh_row *row);
void dbvh_row_confirm(dbvh_row *row);
void dbvh_row_cancel(dbvh_row *row);
void dbvh_row_delete_confirm(dbvh_row *row);
void dbvh_row_delete(dbvh_row *row);
void dbvh_row_mark_changed(dbvh_row *row);

db_value_handler_manager *dbvh_manager_new(navigator_object *navigator);
void dbvh_manager_free(db_value_handler_manager *manager);
void dbvh_manager_free_void(void *manager);
void dbvh_manager_add(db_value_handler_manager *manager, db_value_handler *handler);
db_value_handler *dbvh_manager_find(db_value_handler_manager *manager, const char *name);
db_value_handler *dbvh_manager_editing(db_value_handler_manager *manager);
void dbvh_manager_cancel_all(db_value_handler_manager *manager);

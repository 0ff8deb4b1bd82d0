// One SQL statement on one open database.  A query either runs at once into
// a result grid (row 0 the column names, then the data rows) or is compiled
// and stepped row by row into a row-set editor (db_value_handler).  The
// printf-style calls format with the engine's formatter, so "%q" doubles
// single quotes and "%Q" quotes and doubles (or writes NULL); values from
// outside enter SQL only that way or as bound parameters
// (db_query_exec_bound).
//
// A global switch writes every SQL text to the console before it runs (-Q on
// the command line, "qprints" on the control port); bound values are shown
// in the logged text as quoted literals.  Everything runs on the server
// thread; results are 1 for success and 0 for failure unless said.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct db_value_handler;

struct db_query_object {
    sqlite3 *database;       // not owned
    sqlite3_stmt *statement; // compiled for stepping, or none
    std::string error;       // the engine's message of the last failure
    bool has_error;
    int result; // engine code of the last call; -1 while none ran
    bool has_grid;
    std::vector<std::string> cells;         // (rows + 1) x columns, row 0 = names
    std::vector<char> cell_null;            // 1 where the cell is NULL
    std::vector<const char *> column_names; // into row 0; only with data rows
    int rows;
    int columns;
    db_value_handler *handler; // receives stepped rows
};

db_query_object *db_query_new(sqlite3 *database);
void db_query_free(db_query_object *query);
// Frees grid, error text and column names; result -1.  Counts stay.
void db_query_clear(db_query_object *query);

int dbq_query_vprintf(db_query_object *query, const char *format, va_list args);
int db_query_printf(db_query_object *query, const char *format, ...);
// The text is run unchanged (format "%s").
int db_query_exec(db_query_object *query, const char *sql);
// Runs one statement with every "?" bound to the next value (none binds
// NULL) into the grid.
int db_query_exec_bound(db_query_object *query, const char *sql, const std::vector<const char *> &values);

int db_query_row_count(const db_query_object *query);
int db_query_column_count(const db_query_object *query);
// Grid row 0 is the header; none beyond the rows or columns and for NULL.
const char *db_query_cell(const db_query_object *query, int grid_row, int column);
const char *db_query_value(const db_query_object *query, int row, int column);
// First column of that name (case-sensitive); -1 without grid or column.
int db_query_column_index(const db_query_object *query, const char *name);
const char *db_query_value_by_name(const db_query_object *query, int row, const char *name);
const char *db_query_column_name(const db_query_object *query, int index);
const char *db_query_error(const db_query_object *query);
long long db_query_last_insert_id(const db_query_object *query);

// Compiles the first statement of the formatted text for stepping into the
// handler; 0 when a handler is already attached or compiling failed.
int dbq_query_vh_compile(db_query_object *query, db_value_handler *handler, const char *format, va_list args);
// One step: without keep the handler's rows are removed first; the row is
// appended in state 0 (NULL as empty text).  0 at the end of the rows or on
// an engine error, which is then readable through db_query_error.
int db_query_step_into_handler(db_query_object *query, int keep);
// One raw step: column count, values and names of the row (valid until the
// next step); 1 when a row came.
int db_query_step(db_query_object *query, int *column_count, std::vector<const char *> *values,
                  std::vector<const char *> *names);
// Finalizes the statement and detaches the handler; 1.
int db_query_finalize(db_query_object *query);
// Compile, step to the end keeping the rows, finalize.  0 when compiling or
// a step failed (the engine's message in db_query_error).
int db_query_select_into_handler(db_query_object *query, db_value_handler *handler, const char *format,
                                 va_list args);

void db_query_sql_debug(int on);
int db_query_sql_debug_enabled();

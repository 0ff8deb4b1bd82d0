// Small SQLite helpers shared by the call-billing units: a prepared
// statement that finalizes itself, values bound by position, and the
// report of a failed statement ("SQL Error" with the engine's message in
// the current error log and on the console).
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

// A bound value: text, integer or NULL.
struct bill_value {
    enum kind { TEXT, INT, NONE } type = NONE;
    std::string text;
    long long number = 0;

    static bill_value of(const std::string &t) { return {TEXT, t, 0}; }
    static bill_value of(long long n) { return {INT, {}, n}; }
};
using bill_values = std::vector<bill_value>;

void bill_sql_error(sqlite3 *db, const char *detail = nullptr);

struct bill_statement {
    sqlite3 *db;
    sqlite3_stmt *stmt = nullptr;
    bill_statement(sqlite3 *database, const std::string &sql);
    ~bill_statement();
    bill_statement(const bill_statement &) = delete;
    bill_statement &operator=(const bill_statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    // Binds the values from position first on; false when one fails.
    bool bind(const bill_values &values, int first = 1);
    // SQLITE_ROW, SQLITE_DONE or an error (reported).
    int step();
    const char *text(int column);
    long long integer(int column);
};

// Runs one statement with bound values to its end; false on failure (reported).
bool bill_exec(sqlite3 *db, const std::string &sql, const bill_values &values = {});
// Runs a script of statements without values; false on failure (reported).
bool bill_exec_script(sqlite3 *db, const char *script);

struct db_value_handler;
// Loads the rows of a query with bound values into the handler (its rows
// are replaced, its mode reset); 1 on success, 0 with the handler empty.
int bill_select_into(db_value_handler *handler, const std::string &sql, const bill_values &values = {});

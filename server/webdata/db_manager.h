// The registry of the server's open database files by short name
// ("contact", "bill").  The start-up makes it, the shutdown frees it and so
// closes every database.  Files are SQLite 3 files; a file the registry
// creates gets mode 0600 (the engine's journals take the same mode).
#pragma once

struct hashtab;
struct sqlite3;

// Creates or upgrades the schema of a database just opened.
typedef int (*db_create_function)(sqlite3 *database);

struct db_entry {
    sqlite3 *database;
    char *path;
    db_create_function create;
};

typedef hashtab db_manager;

db_manager *db_manager_new();
void db_manager_free(db_manager *manager);
// Closes every database and empties the registry.
void db_manager_clear(db_manager *manager);
// Opens the file and registers it under the name, then calls create (when
// given).  The handle, or none when the file cannot be opened or read as a
// database: nothing is registered then and create is not called.
sqlite3 *db_open(db_manager *manager, const char *name, const char *path, db_create_function create);
sqlite3 *db_find(db_manager *manager, const char *name);
// Closes and removes the entry; 0 when there is none.
int db_close(db_manager *manager, const char *name);
void db_entry_close(void *entry);

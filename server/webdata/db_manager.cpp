#include "server/webdata/db_manager.h"

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/scron.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// A database file the server creates holds user data: it is made 0600
// before the engine opens it, and the engine gives its journals the mode of
// the database file.
void create_private_file(const char *path)
{
    if (!*path || std::strcmp(path, ":memory:") == 0)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void report_open_failure(sqlite3 *database)
{
    log_message("fatal sqlite error: %s\n", database ? sqlite3_errmsg(database) : "out of memory");
    sqlite3_close(database);
}
} // namespace

db_manager *db_manager_new()
{
    return hashtab_new(13, kvg_descriptor());
}

void db_manager_free(db_manager *manager)
{
    if (manager)
        hashtab_free(manager);
}

void db_manager_clear(db_manager *manager)
{
    if (manager)
        hashtab_clear(manager);
}

void db_entry_close(void *pointer)
{
    auto *entry = static_cast<db_entry *>(pointer);
    if (!entry)
        return;
    sqlite3_close(entry->database);
    jx_free(entry->path);
    jx_free(entry);
}

sqlite3 *db_open(db_manager *manager, const char *name, const char *path, db_create_function create)
{
    log_message("open database file %s\n", path);
    create_private_file(path);
    // The engine would wait for good on a pipe in the file's place, and
    // take a device for a database.
    if (*path && std::strcmp(path, ":memory:") != 0) {
        const int fd = jx_path_open_regular(path);
        if (fd < 0) {
            jx_console_print_always((std::string("database ") + path + ": not opened - " +
                                     jx_path_open_error(errno) + "; what it holds is not available this run")
                                        .c_str());
            return nullptr;
        }
        ::close(fd);
    }
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(path, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        report_open_failure(database);
        return nullptr;
    }
    // Another process reading the file (a backup, the sqlite3 shell) holds
    // its lock only briefly; wait for it rather than lose a write.
    sqlite3_busy_timeout(database, 2000);
    // The engine reads the file lazily; reading the schema now turns an
    // unreadable file (a directory, an SQLite 2 file, garbage) into an open
    // failure instead of an error on the first query.
    if (sqlite3_exec(database, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        report_open_failure(database);
        return nullptr;
    }
    auto *entry = static_cast<db_entry *>(jx_calloc(sizeof(db_entry)));
    entry->database = database;
    entry->path = jx_strdup(path);
    entry->create = create;
    hashtab_insert(manager, key_value_gen_new(name, entry, db_entry_close));
    if (create)
        create(database);
    return database;
}

sqlite3 *db_find(db_manager *manager, const char *name)
{
    if (!manager || !name)
        return nullptr;
    key_value_gen probe{const_cast<char *>(name), nullptr, nullptr};
    auto *kvg = static_cast<key_value_gen *>(hashtab_find(manager, &probe));
    return kvg ? static_cast<db_entry *>(kvg->pointer)->database : nullptr;
}

int db_close(db_manager *manager, const char *name)
{
    if (!manager || !name)
        return 0;
    key_value_gen probe{const_cast<char *>(name), nullptr, nullptr};
    return hashtab_remove(manager, &probe);
}

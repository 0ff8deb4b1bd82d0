#include "server/records/contact_db.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"

namespace
{

sqlite3 *open_db = nullptr;
// The connection belongs to the server's database registry ("contact").
bool registered = false;
// What the upgrade reported while the registry opened the file.
int upgrade_result = 0;
variables *lookup_table = nullptr;

// ------------------------------------------------------------------ schema

constexpr const char *base_script =
    "CREATE TABLE contact (id INTEGER PRIMARY KEY, name TEXT, firstname TEXT, middlename TEXT, title TEXT,"
    " company TEXT, position TEXT, lng_id INTEGER, greeting_id INTEGER, birthday DATE, owner TEXT,"
    " permissions INTEGER, pb_id INTEGER);"
    "CREATE INDEX contact_namefirstname ON contact (name, firstname);"
    "CREATE INDEX contact_name ON contact (name);"
    "CREATE INDEX contact_firstname ON contact (firstname);"
    "CREATE INDEX contact_company ON contact (company);"
    "CREATE TABLE communication (comm_id INTEGER PRIMARY KEY, id INTEGER, number TEXT, realnumber TEXT,"
    " description TEXT, type_id INTEGER, kind_id INTEGER, standard INTEGER, powerdial INTEGER,"
    " pb_index INTEGER, pb_name TEXT, rings INTEGER);"
    "CREATE INDEX communication_realnumber ON communication (realnumber);"
    "CREATE INDEX communication_ov ON communication (id, standard);"
    "CREATE INDEX communication_pb ON communication (pb_index);"
    "CREATE TABLE commkind (kind_id INTEGER, lng_id INTEGER, kind TEXT, description TEXT,"
    " PRIMARY KEY (kind_id, lng_id));"
    "INSERT INTO commkind VALUES (0, 0, 'private', 'privat');"
    "INSERT INTO commkind VALUES (0, 1, 'private', 'private');"
    "INSERT INTO commkind VALUES (0, 2, 'private', 'privato');"
    "INSERT INTO commkind VALUES (0, 3, 'private', 'privat');"
    "INSERT INTO commkind VALUES (1, 0, 'business', 'gesch\xe4"
    "ftlich');"
    "INSERT INTO commkind VALUES (1, 1, 'business', 'business');"
    "INSERT INTO commkind VALUES (1, 2, 'business', 'ufficio');"
    "INSERT INTO commkind VALUES (1, 3, 'business', 'arbejde');"
    "CREATE TABLE commtype (type_id INTEGER, lng_id INTEGER, type TEXT, description TEXT,"
    " PRIMARY KEY (type_id, lng_id));"
    "INSERT INTO commtype VALUES (0, 0, 'fon', 'Telefon');"
    "INSERT INTO commtype VALUES (0, 1, 'fon', 'Phone');"
    "INSERT INTO commtype VALUES (0, 2, 'fon', 'Telefono');"
    "INSERT INTO commtype VALUES (0, 3, 'fon', 'Telefon');"
    "INSERT INTO commtype VALUES (1, 0, 'mobile', 'Mobil');"
    "INSERT INTO commtype VALUES (1, 1, 'mobile', 'Mobile');"
    "INSERT INTO commtype VALUES (1, 2, 'mobile', 'Cellulare');"
    "INSERT INTO commtype VALUES (1, 3, 'mobile', 'Mobil');"
    "INSERT INTO commtype VALUES (2, 0, 'email', 'E-Mail');"
    "INSERT INTO commtype VALUES (2, 1, 'email', 'E-Mail');"
    "INSERT INTO commtype VALUES (2, 2, 'email', 'E-Mail');"
    "INSERT INTO commtype VALUES (2, 3, 'email', 'E-Mail');"
    "CREATE TABLE greeting (greeting_id INTEGER, greeting TEXT, lng_id INTEGER, PRIMARY KEY (greeting_id, "
    "lng_id));"
    "INSERT INTO greeting VALUES (0, 'Sehr geehrter Herr', 0);"
    "INSERT INTO greeting VALUES (0, 'Dear Mr.', 1);"
    "INSERT INTO greeting VALUES (0, 'Egr. Sig.', 2);"
    "INSERT INTO greeting VALUES (1, 'Sehr geehrte Frau', 0);"
    "INSERT INTO greeting VALUES (1, 'Dear Mrs.', 1);"
    "INSERT INTO greeting VALUES (1, 'Egr. Sig.ra', 2);"
    "INSERT INTO greeting VALUES (2, 'Hallo', 0);"
    "INSERT INTO greeting VALUES (2, 'Hello', 1);"
    "INSERT INTO greeting VALUES (2, 'Goddag', 3);"
    "CREATE TABLE language (lng_id INTEGER PRIMARY KEY, name TEXT);"
    "INSERT INTO language VALUES (0, 'Deutsch');"
    "INSERT INTO language VALUES (1, 'English');"
    "INSERT INTO language VALUES (2, 'Italiano');"
    "INSERT INTO language VALUES (3, 'Dansk');"
    "CREATE TABLE address (addr_id INTEGER PRIMARY KEY, id INTEGER, kind_id INTEGER, street TEXT, zip TEXT,"
    " city TEXT, country TEXT, province TEXT, description TEXT);"
    "CREATE TABLE addrkind (kind_id INTEGER, lng_id INTEGER, description TEXT, PRIMARY KEY (kind_id, "
    "lng_id));"
    "INSERT INTO addrkind VALUES (0, 0, 'gesch\xe4"
    "ftlich');"
    "INSERT INTO addrkind VALUES (0, 1, 'business');"
    "INSERT INTO addrkind VALUES (0, 2, 'ufficio');"
    "INSERT INTO addrkind VALUES (0, 3, 'arbejde');"
    "INSERT INTO addrkind VALUES (1, 0, 'privat');"
    "INSERT INTO addrkind VALUES (1, 1, 'private');"
    "INSERT INTO addrkind VALUES (1, 2, 'privato');"
    "INSERT INTO addrkind VALUES (1, 3, 'privat');"
    "CREATE TABLE note (note_id INTEGER PRIMARY KEY, owner TEXT, id INTEGER, title TEXT, note TEXT, date "
    "DATE);"
    "CREATE TABLE reminder (reminder_id INTEGER PRIMARY KEY, created_by TEXT, user TEXT, id INTEGER, number "
    "TEXT,"
    " due_on TIMESTAMP, created_on TIMESTAMP, comment TEXT);"
    "CREATE TABLE meta (key TEXT, value TEXT);"
    "INSERT INTO meta VALUES ('version', 4);"
    "INSERT INTO meta VALUES ('sync_ts', 0);";

constexpr const char *types_3_4_script = "INSERT INTO commtype VALUES (3, 0, 'web', 'Web');"
                                         "INSERT INTO commtype VALUES (3, 1, 'web', 'Web');"
                                         "INSERT INTO commtype VALUES (3, 2, 'web', 'Web');"
                                         "INSERT INTO commtype VALUES (3, 3, 'web', 'Web');"
                                         "INSERT INTO commtype VALUES (4, 0, 'fax', 'Fax');"
                                         "INSERT INTO commtype VALUES (4, 1, 'fax', 'Fax');"
                                         "INSERT INTO commtype VALUES (4, 2, 'fax', 'Fax');"
                                         "INSERT INTO commtype VALUES (4, 3, 'fax', 'Fax');";

constexpr const char *type_5_script = "INSERT INTO commtype VALUES (5, 0, 'info', 'Info');"
                                      "INSERT INTO commtype VALUES (5, 1, 'info', 'Info');"
                                      "INSERT INTO commtype VALUES (5, 2, 'info', 'Info');"
                                      "INSERT INTO commtype VALUES (5, 3, 'info', 'Info');";

constexpr const char *id_index_script =
    "CREATE INDEX address_id ON address (id);CREATE INDEX comunication_id ON communication (id);";

// Indexes for the directory's searches, kept by every upgrade (they are no
// part of a version step: a file of any version gets the missing ones).
// Equality compares as stored; prefixes and substrings fold ASCII case as
// LIKE does, so those are served by NOCASE indexes as ranges.
struct directory_index {
    const char *name;
    const char *table;
    const char *expression; // as the index is made
    const char *column;     // as a search names it, qualified
    bool nocase;
};
constexpr directory_index directory_indexes[] = {
    {"contact_fullname", "contact", "(firstname || ' ' || name)", "contact.firstname || ' ' || contact.name",
     true},
    {"contact_fullname_exact", "contact", "(firstname || ' ' || name)",
     "contact.firstname || ' ' || contact.name", false},
    {"contact_name_nocase", "contact", "name", "contact.name", true},
    {"contact_firstname_nocase", "contact", "firstname", "contact.firstname", true},
    {"contact_company_nocase", "contact", "company", "contact.company", true},
    {"contact_title", "contact", "title", "contact.title", false},
    {"contact_title_nocase", "contact", "title", "contact.title", true},
    {"communication_number", "communication", "number", "communication.number", false},
    {"communication_number_nocase", "communication", "number", "communication.number", true},
    {"communication_realnumber_nocase", "communication", "realnumber", "communication.realnumber", true},
    {"address_city", "address", "city", "address.city", false},
    {"address_zip", "address", "zip", "address.zip", false},
    {"address_street", "address", "street", "address.street", false},
    {"address_country", "address", "country", "address.country", false},
    {"address_province", "address", "province", "address.province", false},
};

std::string directory_index_script()
{
    std::string sql;
    for (const directory_index &i : directory_indexes) {
        sql += std::string("CREATE INDEX IF NOT EXISTS ") + i.name + " ON " + i.table + " (" + i.expression +
               (i.nocase ? " COLLATE NOCASE" : "") + ");";
    }
    return sql;
}

void (*close_hook)() = nullptr;

// A trigram index of the contact's texts, so that a substring search reads
// candidate rows instead of every contact: contentless (the texts stay in
// contact only), kept by triggers.  Optional: a database engine without
// FTS5 leaves it out, and searches scan as before.
struct text_column {
    const char *fts;    // column of contact_fts
    const char *value;  // its value from a contact row ("@" for new or old)
    const char *column; // as a search names it
};
constexpr text_column text_columns[] = {
    {"fullname", "@.firstname || ' ' || @.name", "contact.firstname || ' ' || contact.name"},
    {"name", "@.name", "contact.name"},
    {"firstname", "@.firstname", "contact.firstname"},
    {"company", "@.company", "contact.company"},
    {"title", "@.title", "contact.title"},
};
sqlite3 *text_index_db = nullptr; // the connection that has the index

std::string text_values(const char *row)
{
    std::string out;
    for (const text_column &c : text_columns) {
        std::string v = c.value;
        for (std::size_t at; (at = v.find('@')) != std::string::npos;)
            v.replace(at, 1, row);
        out += (out.empty() ? "" : ", ") + v;
    }
    return out;
}

std::string text_index_script()
{
    std::string names;
    for (const text_column &c : text_columns)
        names += std::string(names.empty() ? "" : ", ") + c.fts;
    const std::string del = "INSERT INTO contact_fts (contact_fts, rowid, " + names +
                            ") VALUES ('delete', old.id, " + text_values("old") + ");";
    const std::string ins =
        "INSERT INTO contact_fts (rowid, " + names + ") VALUES (new.id, " + text_values("new") + ");";
    // Triggers left without their table (dropped by hand) would fail every
    // insert: they are made anew with it.
    return "DROP TRIGGER IF EXISTS contact_fts_insert; DROP TRIGGER IF EXISTS contact_fts_delete;"
           "DROP TRIGGER IF EXISTS contact_fts_update;"
           "CREATE VIRTUAL TABLE contact_fts USING fts5(" +
           names +
           ", content='', tokenize='trigram');"
           "INSERT INTO contact_fts (rowid, " +
           names + ") SELECT id, " + text_values("contact") +
           " FROM contact;"
           "CREATE TRIGGER contact_fts_insert AFTER INSERT ON contact BEGIN " +
           ins +
           " END;"
           "CREATE TRIGGER contact_fts_delete AFTER DELETE ON contact BEGIN " +
           del +
           " END;"
           "CREATE TRIGGER contact_fts_update AFTER UPDATE ON contact BEGIN " +
           del + ins + " END;";
}

// Makes the text index when the file has none; a failure leaves the file
// as it was and the searches without it.
void ensure_text_index(sqlite3 *db)
{
    text_index_db = nullptr;
    sqlite3_stmt *q = nullptr;
    bool present = false;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name='contact_fts'", -1, &q,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        present = sqlite3_column_int(q, 0) > 0;
    sqlite3_finalize(q);
    if (!present) {
        const std::string script = "BEGIN TRANSACTION;" + text_index_script() + "COMMIT;";
        char *error = nullptr;
        if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            char line[600];
            std::snprintf(line, sizeof line, "contact database: no text index: %s",
                          error ? error : sqlite3_errmsg(db));
            jx_console_print(line);
            sqlite3_free(error);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return;
        }
    }
    text_index_db = db;
}

constexpr const char *counter_script = "CREATE TABLE ainc (v INTEGER PRIMARY KEY, x);"
                                       "INSERT INTO ainc (x) VALUES ('-');"
                                       "CREATE TRIGGER ainc_up AFTER UPDATE OF x ON ainc BEGIN UPDATE ainc "
                                       "SET v = (SELECT max(v) FROM ainc) + 1; "
                                       "END;"
                                       "CREATE VIEW ainc_get AS SELECT v FROM ainc;";

constexpr const char *callerlist_script =
    "CREATE TABLE callerlist (entry_id INTEGER, time TIMESTAMP, source INTEGER, pbx_user INTEGER, number "
    "TEXT,"
    " incoming INTEGER, internal INTEGER, line TEXT, id INTEGER, comm_id INTEGER, state INTEGER, mark "
    "INTEGER,"
    " duration INTEGER, winner INTEGER);"
    "CREATE INDEX callerlist_time ON callerlist (pbx_user, time);"
    "CREATE TRIGGER callerlist_insert AFTER INSERT ON callerlist BEGIN UPDATE callerlist SET entry_id = "
    "(SELECT v FROM ainc_get) WHERE ROWID = new.ROWID; UPDATE ainc SET x = '-'; END;";

constexpr const char *version_11_script =
    "UPDATE communication SET standard=0 WHERE standard ISNULL OR standard='';"
    "UPDATE communication SET powerdial=0 WHERE powerdial ISNULL OR powerdial='';"
    "UPDATE meta SET value=11 WHERE key='version';";

void console(const char *format, auto... args)
{
    char line[600];
    std::snprintf(line, sizeof line, format, args...);
    jx_console_print(line);
}

bool run_script(sqlite3 *db, const char *script)
{
    char *error = nullptr;
    if (sqlite3_exec(db, script, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    console("SQL Error: %s", error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    return false;
}

// RAII for one prepared statement.
struct statement {
    sqlite3_stmt *stmt = nullptr;
    statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            console("SQL Error: %s", sqlite3_errmsg(db));
            stmt = nullptr;
        }
    }
    ~statement() { sqlite3_finalize(stmt); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    const char *text(int column) const
    {
        const unsigned char *t = sqlite3_column_text(stmt, column);
        return t ? reinterpret_cast<const char *>(t) : "";
    }
};

// The stored version: -1 when meta exists without a version row (an
// unknown state that no step may run over), 0 when there is no meta.
int stored_version(sqlite3 *db)
{
    // Prepared quietly: a new file has no meta table, which is no error.
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key='version'", -1, &query, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(query);
        return 0;
    }
    int version = -1;
    while (sqlite3_step(query) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(query, 0);
        version = std::atoi(text ? reinterpret_cast<const char *>(text) : "");
    }
    sqlite3_finalize(query);
    return version;
}

cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

std::string lookup_key(const char *table, const char *by, const char *value, int language, const char *result)
{
    char key[128];
    std::snprintf(key, sizeof key, "%s_%s_%s_%i_%s", table, by, value, language, result);
    return key;
}

} // namespace

// ------------------------------------------------------------------ open

char *contact_db_path(char *buffer, int size)
{
    const char *dir = ini_get("path:dbf", "dbf");
    if (dir[0] == '/')
        std::snprintf(buffer, size, "%s/contact.db", dir);
    else {
        char relative[512];
        std::snprintf(relative, sizeof relative, "%s/contact.db", dir);
        var_path(buffer, size, relative);
    }
    return buffer;
}

static int upgrade_and_remember(sqlite3 *db)
{
    upgrade_result = contact_db_upgrade(db);
    return upgrade_result;
}

int contact_db_open(const char *path)
{
    contact_db_close();
    const std::string directory = std::string(path).substr(0, std::string(path).find_last_of('/') + 1);
    if (!directory.empty())
        ::mkdir(directory.c_str(), 0700); // the "dbf" directory on a first start
    if (!lookup_table)
        contact_lookup_table_new();
    if (databases) {
        // Registered under "contact", where every other user finds it; the
        // registry creates a new file 0600.
        upgrade_result = 0;
        sqlite3 *db = db_open(databases, "contact", path, upgrade_and_remember);
        if (!db)
            return 0;
        if (!upgrade_result) {
            console("contact database %s cannot be upgraded; the contact database stays off", path);
            db_close(databases, "contact");
            return 0;
        }
        open_db = db;
        registered = true;
        return 1;
    }
    // Without a registry (tools and tests) the file gets its own connection.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        console("contact database %s cannot be opened", path);
        return 0;
    }
    ::close(fd);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        console("contact database %s cannot be opened: %s", path, db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 0;
    }
    sqlite3_busy_timeout(db, 2000);
    if (!contact_db_upgrade(db)) {
        console("contact database %s cannot be upgraded; the contact database stays off", path);
        sqlite3_close(db);
        return 0;
    }
    open_db = db;
    return 1;
}

void contact_db_set_close_hook(void (*hook)())
{
    close_hook = hook;
}

bool contact_db_has_prefix_index(std::string_view column)
{
    for (const directory_index &i : directory_indexes)
        if (i.nocase && column == i.column)
            return true;
    return false;
}

const char *contact_db_text_index_column(std::string_view column)
{
    if (!open_db || open_db != text_index_db)
        return nullptr;
    for (const text_column &c : text_columns)
        if (column == c.column)
            return c.fts;
    return nullptr;
}

void contact_db_close()
{
    if (open_db && close_hook)
        close_hook();
    text_index_db = nullptr;
    if (open_db && registered && databases && db_find(databases, "contact") == open_db)
        db_close(databases, "contact");
    else if (open_db && !registered)
        sqlite3_close(open_db);
    open_db = nullptr;
    registered = false;
    if (lookup_table)
        contact_lookup_table_free();
}

sqlite3 *contact_db()
{
    return open_db;
}

int contact_db_upgrade(sqlite3 *db)
{
    const int v = stored_version(db);
    if (v < 0) {
        console("contact database: meta holds no version");
        return 0;
    }
    if (!run_script(db, "BEGIN TRANSACTION"))
        return 0;
    // Every step of one upgrade commits together or not at all, so a file
    // is never left half-upgraded under a new version number.
    struct step {
        bool wanted;
        const char *script;
    };
    const std::string index_script = directory_index_script();
    const step steps[] = {
        {v == 0, base_script},        {v <= 1, types_3_4_script},
        {v <= 2, type_5_script},      {v <= 7, id_index_script},
        {v <= 9, counter_script},     {v <= 9 && v > 2, "DROP TABLE callerlist;"},
        {v <= 9, callerlist_script},  {v <= 10, version_11_script},
        {true, index_script.c_str()},
    };
    for (const step &s : steps) {
        if (s.wanted && !run_script(db, s.script)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return 0;
        }
    }
    if (!run_script(db, "COMMIT")) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    ensure_text_index(db);
    if (lookup_table) {
        sqlite3 *previous = open_db;
        open_db = db;
        contact_lookup_fill();
        open_db = previous;
    }
    return 1;
}

// ---------------------------------------------------------------- lookup

void contact_lookup_table_new()
{
    JX_ASSERT(!lookup_table);
    lookup_table = variables_new();
}

void contact_lookup_table_free()
{
    JX_ASSERT(lookup_table);
    variables_free(lookup_table);
    lookup_table = nullptr;
}

void contact_lookup_fill()
{
    JX_ASSERT(lookup_table);
    variables_clear(lookup_table);
    if (!open_db)
        return;
    struct load {
        const char *table, *by, *result;
    };
    constexpr load loads[] = {
        {"commtype", "type_id", "type"},        {"commtype", "type_id", "description"},
        {"commtype", "type", "type_id"},        {"commkind", "kind_id", "kind"},
        {"commkind", "kind_id", "description"}, {"commkind", "kind", "kind_id"},
        {"addrkind", "kind_id", "description"}, {"addrkind", "description", "kind_id"},
    };
    for (const load &l : loads) {
        // Table and column names come from the table above, never from outside.
        const std::string sql = std::string("SELECT ") + l.by + ", lng_id, " + l.result + " FROM " + l.table;
        statement query(open_db, sql.c_str());
        if (!query)
            continue;
        while (sqlite3_step(query.stmt) == SQLITE_ROW) {
            const std::string key =
                lookup_key(l.table, l.by, query.text(0), sqlite3_column_int(query.stmt, 1), l.result);
            variables_set(lookup_table, key.c_str(), query.text(2));
        }
    }
}

void contact_lookup_text(const char *table, const char *by, int value, const char *result, safestring *out)
{
    safestring_set(out, "");
    if (!lookup_table)
        return;
    const std::string key =
        lookup_key(table, by, std::to_string(value).c_str(), contact_language_id(), result);
    const char *text = variables_get(lookup_table, key.c_str());
    if (text)
        safestring_set(out, text);
}

int contact_lookup_id(const char *table, const char *by, const char *text, const char *result)
{
    if (!lookup_table || !text)
        return 0;
    const std::string key = lookup_key(table, by, text, contact_language_id(), result);
    const char *value = variables_get(lookup_table, key.c_str());
    return value ? std::atoi(value) : 0;
}

void commtype_name(int type_id, safestring *out)
{
    contact_lookup_text("commtype", "type_id", type_id, "type", out);
}
void commtype_description(int type_id, safestring *out)
{
    contact_lookup_text("commtype", "type_id", type_id, "description", out);
}
void commkind_name(int kind_id, safestring *out)
{
    contact_lookup_text("commkind", "kind_id", kind_id, "kind", out);
}
void commkind_description(int kind_id, safestring *out)
{
    contact_lookup_text("commkind", "kind_id", kind_id, "description", out);
}
void addrkind_description(int kind_id, safestring *out)
{
    contact_lookup_text("addrkind", "kind_id", kind_id, "description", out);
}
int commtype_id(const char *type)
{
    return contact_lookup_id("commtype", "type", type, "type_id");
}
int commkind_id(const char *kind)
{
    return contact_lookup_id("commkind", "kind", kind, "kind_id");
}
int addrkind_id(const char *kind)
{
    // The address kinds have no short-name column; the names the clients
    // send are mapped here, descriptions are looked up as a fallback.
    if (kind && std::strcmp(kind, "business") == 0)
        return 0;
    if (kind && std::strcmp(kind, "private") == 0)
        return 1;
    return contact_lookup_id("addrkind", "description", kind, "kind_id");
}

const char *contact_access_sql(bool administrator)
{
    // The mask arrives as a bound text; the casts keep the comparison numeric.
    return administrator ? "(owner LIKE ? OR (permissions & CAST(? AS INTEGER)) = CAST(? AS INTEGER))"
                         : "(owner = ? OR (permissions & CAST(? AS INTEGER)) = CAST(? AS INTEGER))";
}

std::string contact_like_literal(std::string_view text)
{
    std::string pattern;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

int contact_language_id()
{
    const std::string_view language = ui_language();
    if (language == "dk")
        return 3;
    if (language == "it")
        return 2;
    if (language == "en")
        return 1;
    return 0;
}

bool is_mobile_number(const char *number)
{
    if (!number || std::strlen(number) < 3)
        return false;
    std::string_view codes = ini_get("contact:mobile_codes", "015,016,017");
    while (true) {
        const std::size_t comma = codes.find(',');
        const std::string_view prefix = codes.substr(0, comma);
        if (!prefix.empty() && std::string_view(number).starts_with(prefix))
            return true;
        if (comma == std::string_view::npos)
            return false;
        codes.remove_prefix(comma + 1);
    }
}

bool commtype_is_dialable(int type_id)
{
    return type_id != 2 && type_id != 3 && type_id != 5;
}

int contact_lookup_number(const char *number, int *id, int *comm_id, int *type_id, int *kind_id)
{
    *id = -1;
    *comm_id = -1;
    if (!open_db || !number || !number[0])
        return 0;
    safestring *normal = safestring_new(64, 64);
    if (cfg_pool *pool = local_pool())
        normalize_number(pool, number, normal);
    else
        safestring_set(normal, number);
    statement query(open_db, "SELECT id, comm_id, type_id, kind_id FROM communication"
                             " WHERE realnumber IN (?, ?) AND type_id <= 4");
    int found = 0;
    if (query) {
        sqlite3_bind_text(query.stmt, 1, safestring_cstr(normal), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(query.stmt, 2, number, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query.stmt) == SQLITE_ROW) {
            *id = sqlite3_column_int(query.stmt, 0);
            *comm_id = sqlite3_column_int(query.stmt, 1);
            if (type_id)
                *type_id = sqlite3_column_int(query.stmt, 2);
            if (kind_id)
                *kind_id = sqlite3_column_int(query.stmt, 3);
            found = 1;
        }
    }
    safestring_free(normal);
    return found;
}

int contact_caller_text(const char *number, safestring *name, safestring *kind)
{
    int id = -1, comm_id = -1, type_id = 0, kind_id = 0;
    if (!contact_lookup_number(number, &id, &comm_id, &type_id, &kind_id)) {
        safestring_append(name, number ? number : "");
        return 0;
    }
    statement query(open_db, "SELECT name, firstname FROM contact WHERE id = ?");
    if (!query)
        return 0;
    sqlite3_bind_int(query.stmt, 1, id);
    if (sqlite3_step(query.stmt) != SQLITE_ROW)
        return 0;
    safestring_append(name, query.text(0));
    if (query.text(1)[0]) {
        safestring_append(name, ", ");
        safestring_append(name, query.text(1));
    }
    if (kind) {
        safestring *text = safestring_new(32, 32);
        commtype_description(type_id, text);
        safestring_append(kind, safestring_cstr(text));
        safestring_append(kind, ", ");
        commkind_description(kind_id, text);
        safestring_append(kind, safestring_cstr(text));
        safestring_free(text);
    }
    return 1;
}

int contact_name_by_id(int id, safestring *out)
{
    if (!open_db)
        return 0;
    statement query(open_db, "SELECT name, firstname FROM contact WHERE id = ?");
    if (!query)
        return 0;
    sqlite3_bind_int(query.stmt, 1, id);
    if (sqlite3_step(query.stmt) != SQLITE_ROW)
        return 0;
    if (query.text(1)[0]) {
        safestring_append(out, query.text(1));
        safestring_append(out, " ");
    }
    safestring_append(out, query.text(0));
    return 1;
}

void contact_image_path(int id, safestring *out, bool directory_only)
{
    safestring_set(out, var_dir());
    safestring_append(out, "/images");
    if (!directory_only) {
        char name[32];
        std::snprintf(name, sizeof name, "/con_%i.img", id);
        safestring_append(out, name);
    }
}

void extension_image_path(int extension, safestring *out, bool directory_only)
{
    safestring_set(out, var_dir());
    safestring_append(out, "/images");
    if (!directory_only) {
        char name[32];
        std::snprintf(name, sizeof name, "/ext_%.4i.img", extension);
        safestring_append(out, name);
    }
}

// ------------------------------------------------------------ caller list

struct callerlist_batch {
    sqlite3_stmt *insert = nullptr;
};

callerlist_batch *contact_func_add_callerlist_begin()
{
    if (!open_db || !run_script(open_db, "BEGIN TRANSACTION"))
        return nullptr;
    auto *batch = new callerlist_batch;
    if (sqlite3_prepare_v2(
            open_db,
            "INSERT INTO callerlist (number, time, source, pbx_user, winner, id, comm_id, incoming,"
            " internal, duration, line, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            -1, &batch->insert, nullptr) != SQLITE_OK) {
        console("SQL Error: %s", sqlite3_errmsg(open_db));
        sqlite3_exec(open_db, "ROLLBACK", nullptr, nullptr, nullptr);
        delete batch;
        return nullptr;
    }
    return batch;
}

void contact_func_add_callerlist_entry(callerlist_batch *batch, int source, const char *peer,
                                       const char *line, int extension, int date, int time, int external,
                                       int outgoing, int state, int winner, int duration)
{
    if (!batch)
        return;
    if (duration < 0)
        duration = 0;
    if (ini_get("cti:cl", "1")[0] == '0')
        return;
    if (!peer)
        peer = "";
    char when[40];
    std::snprintf(when, sizeof when, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", date / 10000, date / 100 % 100,
                  date % 100, time / 1000000, time / 10000 % 100, time / 100 % 100);
    console("contact_func_add_callerlist_entry: date: %s duration: %i peer: %s extn: %i", when, duration,
            peer, extension);

    int id = -1, comm_id = -1;
    std::string number;
    cfg_pool *pool = local_pool();
    if (external)
        contact_lookup_number(peer, &id, &comm_id);
    else
        number = "#";
    for (const char *p = pool ? strip_line_prefix(pool, peer) : peer; *p; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '#')
            number += *p;
        else
            console("cti_manager bug: invalid character in callerlist entry: %s", peer);
    }

    sqlite3_stmt *s = batch->insert;
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, when, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, source);
    sqlite3_bind_int(s, 4, extension);
    sqlite3_bind_int(s, 5, winner);
    sqlite3_bind_int(s, 6, id);
    sqlite3_bind_int(s, 7, comm_id);
    sqlite3_bind_int(s, 8, outgoing == 0);
    sqlite3_bind_int(s, 9, external == 0);
    sqlite3_bind_int(s, 10, duration);
    sqlite3_bind_text(s, 11, line ? line : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 12, state);
    if (sqlite3_step(s) != SQLITE_DONE)
        console("SQL Error: %s", sqlite3_errmsg(open_db));
}

void contact_func_add_callerlist_end(callerlist_batch *batch)
{
    if (!batch)
        return;
    sqlite3_finalize(batch->insert);
    delete batch;
    if (!open_db)
        return;
    jx_console_print("contact_func_add_callerlist_end: deleting old entries...");
    const std::time_t cut =
        std::time(nullptr) - static_cast<std::time_t>(std::atoi(ini_get("cti:days", "7"))) * 86400;
    if (cut > 0) {
        std::tm local{};
        localtime_r(&cut, &local);
        char when[40];
        std::snprintf(when, sizeof when, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        statement erase(open_db, "DELETE FROM callerlist WHERE time < ?");
        if (erase) {
            sqlite3_bind_text(erase.stmt, 1, when, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(erase.stmt) != SQLITE_DONE)
                console("SQL Error: %s", sqlite3_errmsg(open_db));
        }
    }
    if (!run_script(open_db, "COMMIT"))
        sqlite3_exec(open_db, "ROLLBACK", nullptr, nullptr, nullptr);
    jx_console_print("contact_func_add_callerlist_end: committed");
}

/*
 * Keeps the contact database: it opens and upgrades the SQLite file, and answers the queries on
 * contacts, numbers, addresses, notes, reminders and the caller list. contact_db_open sets the
 * shared connection open_db, which most functions use; the page and phone-book functions take a
 * connection as an argument instead. Statements are built by contact_sql, which binds by position
 * and hands its result out as contact_rows, to be stepped by the caller. Beside the tables stand
 * two indexes kept by triggers, one of text trigrams and one of number tails, whose absence only
 * makes searches slower. The directory searches at the end use statements from a cache that is
 * tied to open_db and has to be cleared before that connection is closed.
 */
#include "server/records/contact_db.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_path.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"

namespace
{

// The one connection the functions without a database argument work on; null while the database is
// off. contact_db_upgrade points it at the new connection for a moment to fill the look-up table.
sqlite3 *open_db = nullptr;
// The connection belongs to the server's database registry ("contact").
bool registered = false;
// What the upgrade reported while the registry opened the file.
int upgrade_result = 0;
// Names, descriptions and ids of the number and address kinds by key, see lookup_key. It has to
// exist before an upgrade runs, since the upgrade fills it only when it is there.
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

// base_script writes version 4 but ends its number types at 2. A new file therefore gets types 3
// and 4 from this step as well, because the upgrade judges by the version found at the start,
// which is 0 there.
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

// These names are stored in existing files, so they stay spelled as they are. The statements have
// no IF NOT EXISTS; the version test in contact_db_upgrade is what keeps them from running twice.
constexpr const char *id_index_script =
    "CREATE INDEX address_id ON address (id);CREATE INDEX comunication_id ON communication (id);";

// Indexes for the directory's searches, kept by every upgrade (they are no
// part of a version step: a file of any version gets the missing ones).
// Searches match without regard to case (contact_directory_fold); the
// NOCASE indexes, which fold ASCII, serve their equalities and prefixes as
// ranges up to the first accented letter.
struct directory_index {
    const char *name;
    const char *table;
    const char *expression; // as the index is made
    const char *column;     // as a search names it, qualified
    bool nocase;
};
// The column text must be the one a search writes into its statement, since SQLite uses an index
// on an expression only when the query holds the same expression. contact_db_has_prefix_index and
// contact_db_prefix_ranges_narrow compare it letter by letter, and kFullName repeats the text of
// the full name.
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
    // A page's numbers in the order of a contact's card, read without a sort.
    {"communication_card", "communication", "id, standard DESC, kind_id DESC", "communication.id", false},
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
        // The collation goes behind the expression. The first entry becomes CREATE INDEX IF NOT
        // EXISTS contact_fullname ON contact ((firstname || ' ' || name) COLLATE NOCASE); and the
        // exact one is the same without the collation.
        sql += std::string("CREATE INDEX IF NOT EXISTS ") + i.name + " ON " + i.table + " (" + i.expression +
               (i.nocase ? " COLLATE NOCASE" : "") + ");";
    }
    return sql;
}

void directory_cache_clear();

// A trigram index of the contact's texts, so that a substring search reads
// candidate rows instead of every contact: contentless (the texts stay in
// contact only), kept by triggers.  Optional: a database engine without
// FTS5 leaves it out, and searches scan as before.
struct text_column {
    const char *fts;    // column of contact_fts
    const char *value;  // its value from a contact row ("@" for new or old)
    const char *column; // as a search names it
};
// The order of this table is the order of the columns in contact_fts and of the values in the
// triggers. A change of the columns does not rebuild an index that is already in a file, because
// index_not_kept looks at the names of the table and triggers, not at their columns.
constexpr text_column text_columns[] = {
    {"fullname", "@.firstname || ' ' || @.name", "contact.firstname || ' ' || contact.name"},
    {"name", "@.name", "contact.name"},
    {"firstname", "@.firstname", "contact.firstname"},
    {"company", "@.company", "contact.company"},
    {"title", "@.title", "contact.title"},
};
// Set only when ensure_index reports the index as kept. Searches compare it with open_db, so an
// index found on one connection is not assumed for another.
sqlite3 *text_index_db = nullptr; // the connection that has the index

// Writes the value list for one row name: with "new" the first entry becomes new.firstname || ' '
// || new.name. The inner loop runs until no "@" is left, so the row name itself must not contain
// one.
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
    // A contentless FTS5 table cannot look up what it indexed, so its 'delete' command needs the
    // same values that were inserted. That is why they are computed from the old row with the very
    // expressions used for the insert.
    const std::string del = "INSERT INTO contact_fts (contact_fts, rowid, " + names +
                            ") VALUES ('delete', old.id, " + text_values("old") + ");";
    // In the update trigger this comes after the delete, so that the tokens of the old texts are
    // gone before the new ones are added under the same rowid.
    const std::string ins =
        "INSERT INTO contact_fts (rowid, " + names + ") VALUES (new.id, " + text_values("new") + ");";
    // Triggers left without their table (dropped by hand) would fail every
    // insert: they are made anew with it, and a table left without its
    // triggers is made anew from the rows.
    return "DROP TRIGGER IF EXISTS contact_fts_insert; DROP TRIGGER IF EXISTS contact_fts_delete;"
           "DROP TRIGGER IF EXISTS contact_fts_update; DROP TABLE IF EXISTS contact_fts;"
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

// An index that triggers keep: its table, the triggers, the script that
// makes all of it anew, and optionally a statement that counts the sampled
// rows the index lacks.
struct kept_index {
    const char *table;
    std::vector<const char *> triggers;
    // A reference, not a copy: the script must outlive the kept_index. Both users pass an object
    // that lives as long as the program.
    const std::string &script;
    const char *what;
    const char *lacking; // nullptr: only the table and triggers are checked
};

// Compared by address in ensure_index to tell a first build from a rebuild, so index_not_kept must
// return this very pointer and not an equal text.
constexpr const char *kNoIndex = "none in the file";

// Why the file's index is not kept (nullptr: it is).  Triggers go with
// their table when another program rebuilds it, and a program may drop them
// or the index's rows; the index would then miss every later change.  The
// check costs a few look-ups of the schema and the bounded sample.
const char *index_not_kept(sqlite3 *db, const kept_index &index)
{
    // Gives the single number a query returns, or -1 when it cannot be prepared, bound or stepped.
    // Both callers below count -1 as "not kept", so a check that fails leads to a rebuild.
    auto count = [db](const char *sql, const char *name) {
        sqlite3_stmt *q = nullptr;
        long long n = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK &&
            (!name || sqlite3_bind_text(q, 1, name, -1, SQLITE_STATIC) == SQLITE_OK) &&
            sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
        return n;
    };
    constexpr const char *named = "SELECT count(*) FROM sqlite_master WHERE name=?1";
    if (count(named, index.table) <= 0)
        return kNoIndex;
    for (const char *trigger : index.triggers)
        if (count(named, trigger) <= 0)
            return "its triggers are missing";
    // Asked last, because the query reads the index table and would fail while that is missing.
    if (index.lacking && count(index.lacking, nullptr) != 0)
        return "its rows are not those of the table";
    return nullptr;
}

// Makes the index anew when the file's is not kept (a file from before it
// gets it at its first open), by the script in one transaction, so that a
// crash in the middle leaves the file as it was for the next start to
// judge again; the console names the build and its time.  A failure leaves
// the file as it was, says so, and is false: the searches go on without
// the index.
bool ensure_index(sqlite3 *db, const kept_index &index)
{
    const char *why = index_not_kept(db, index);
    if (!why)
        return true;
    const auto started = std::chrono::steady_clock::now();
    // The script holds several statements, and sqlite3_exec stops at the first that fails. The
    // COMMIT at the end is then not reached and the transaction is still open, which the ROLLBACK
    // further down ends.
    const std::string all = "BEGIN TRANSACTION;" + index.script + "COMMIT;";
    char *error = nullptr;
    char line[600];
    if (sqlite3_exec(db, all.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::snprintf(line, sizeof line, "contact database: %s built%s (%s) in %.2f s", index.what,
                      why == kNoIndex ? "" : " anew", why, took.count());
        jx_console_print(line);
        return true;
    }
    // The message is written before sqlite3_free and the ROLLBACK: the first releases the text,
    // and the second would replace what sqlite3_errmsg returns.
    std::snprintf(line, sizeof line, "contact database: no %s: %s", index.what,
                  error ? error : sqlite3_errmsg(db));
    jx_console_print(line);
    sqlite3_free(error);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

void ensure_text_index(sqlite3 *db)
{
    // Built once for the life of the program; the kept_index below refers to it.
    static const std::string script = text_index_script();
    const kept_index index{"contact_fts",
                           {"contact_fts_insert", "contact_fts_delete", "contact_fts_update"},
                           script,
                           "text index",
                           nullptr};
    // A missing index is no failure of the database. The pointer stays null and
    // contact_db_text_index_column then offers no column.
    text_index_db = ensure_index(db, index) ? db : nullptr;
}

// Every place of each stored number, so that a piece of a number (a
// caller's number looked up by its end) is a range of an index instead of a
// scan of every number: the first 16 characters from each place of the
// normalised number where a dialled character stands, kept by triggers.  A number longer than 64 characters
// has a row with an empty tail instead, found by every search.  Plain SQL,
// so that every writer of the file keeps it.
constexpr int kTailPlaces = 64;
// Longer tails are cut here. A search piece is cut to the same length in
// contact_directory_number_place_range; the two have to agree, or a long piece would find no row.
constexpr int kTailLength = 16;
// Only the places where a dialled character stands: a number's piece
// begins with one (an address's letters have no place here).
std::string tail_dialled(const char *row)
{
    // k is the place, counted from 1, and comes from communication_tail_at. instr gives 0 for a
    // character that is not in the list, which leaves that place out of the index.
    return std::string("instr('0123456789*#', substr(") + row + ".realnumber, k, 1)) > 0";
}

// The index's rows of one number (the row's name in the statement): one
// column, its tails.
std::string tail_places(const char *row)
{
    const std::string places = std::to_string(kTailPlaces), length = std::to_string(kTailLength);
    // The number 0301234 gives the rows 0301234, 301234, 01234, 1234, 234, 34 and 4, so a search
    // for 1234 finds it by the tail that begins there. The two halves of the UNION exclude each
    // other: up to 64 characters the first gives the tails, above that the second gives one empty
    // tail.
    return std::string("SELECT substr(") + row + ".realnumber, k, " + length +
           ") FROM communication_tail_at " + "WHERE k <= length(" + row + ".realnumber) AND length(" + row +
           ".realnumber) <= " + places + " AND " + tail_dialled(row) + " UNION ALL SELECT '' WHERE length(" +
           row + ".realnumber) > " + places;
}

// Triggers, tables and first filling come from the same expressions, so that a row written by a
// trigger equals the row a rebuild would make. The script begins by dropping all of it and can
// therefore run over a half-present index.
const std::string tail_script = [] {
    const std::string places = std::to_string(kTailPlaces), length = std::to_string(kTailLength);
    const auto dialled = tail_dialled;
    const auto tails = tail_places;
    // The leading SELECT without rows is there to give the column its name t. OR IGNORE is needed
    // because tails of one number can coincide after the cut: twenty equal digits give the same 16
    // characters from places 1 to 5.
    const std::string add =
        "INSERT OR IGNORE INTO communication_tail (tail, comm_id) SELECT t, new.comm_id FROM (" +
        std::string("SELECT NULL AS t WHERE 0 UNION ALL ") + tails("new") + ");";
    // The tails of the old number are named as well as the comm_id, because the primary key begins
    // with the tail. By comm_id alone, each deletion would have to read the whole index.
    const std::string remove =
        "DELETE FROM communication_tail WHERE comm_id = old.comm_id AND tail IN (" + tails("old") + ");";
    // communication_tail_at holds the numbers 1 to 64, one per row, made by the recursive query.
    // The tail table is WITHOUT ROWID, so its rows lie in the order of tail and comm_id and a
    // range of tails is read in one piece. The update trigger fires only for comm_id and
    // realnumber; other changes to a number leave its tails as they are.
    return "DROP TRIGGER IF EXISTS communication_tail_insert; DROP TRIGGER IF EXISTS "
           "communication_tail_delete;"
           "DROP TRIGGER IF EXISTS communication_tail_update; DROP TABLE IF EXISTS communication_tail_at;"
           "DROP TABLE IF EXISTS communication_tail;"
           "CREATE TABLE communication_tail_at (k INTEGER PRIMARY KEY);"
           "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
           places +
           ") INSERT INTO communication_tail_at SELECT k FROM n;"
           "CREATE TABLE communication_tail (tail TEXT, comm_id INTEGER, PRIMARY KEY (tail, comm_id)) "
           "WITHOUT ROWID;"
           "INSERT OR IGNORE INTO communication_tail (tail, comm_id) SELECT substr(c.realnumber, k, " +
           length +
           "), c.comm_id FROM communication c, communication_tail_at WHERE k <= length(c.realnumber) AND "
           "length(c.realnumber) <= " +
           places + " AND " + dialled("c") +
           " UNION ALL SELECT '', comm_id FROM communication WHERE length(realnumber) > " + places +
           ";"
           "CREATE TRIGGER communication_tail_insert AFTER INSERT ON communication BEGIN " +
           add +
           " END;"
           "CREATE TRIGGER communication_tail_delete AFTER DELETE ON communication BEGIN " +
           remove +
           " END;"
           "CREATE TRIGGER communication_tail_update AFTER UPDATE OF comm_id, realnumber ON communication "
           "BEGIN " +
           remove + add + " END;";
}();
// The places the index lacks of a bounded sample of the numbers: the 64
// with the highest ids (the newest) and 64 spread over the ids (a table
// rebuilt with other numbers or ids, an index emptied or cut), and a table
// of places that is not whole.  The cost does not grow with the file.
const std::string tail_lacking = [] {
    const std::string places = std::to_string(kTailPlaces);
    // The spread part cuts the id range into 64 steps and takes the first id at or after each.
    // With ids from 1 to 6401 the steps start at 1, 101, 201 and so on. UNION removes ids that
    // both parts give. In an empty table min and max are NULL, and the count of lacking numbers is
    // 0.
    const std::string sample =
        "WITH ends(lo, hi) AS (SELECT (SELECT min(comm_id) FROM communication), "
        "(SELECT max(comm_id) FROM communication)), "
        "step(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM step WHERE i < 63), "
        "sample(comm_id) AS (SELECT comm_id FROM "
        "(SELECT comm_id FROM communication ORDER BY comm_id DESC LIMIT 64) UNION "
        "SELECT (SELECT comm_id FROM communication WHERE comm_id >= lo + (hi - lo) * i / 64 "
        "ORDER BY comm_id LIMIT 1) FROM ends, step) ";
    const std::string lacking = "SELECT count(*) FROM communication c WHERE c.comm_id IN sample AND EXISTS ("
                                "SELECT 1 FROM (SELECT NULL AS t WHERE 0 UNION ALL " +
                                tail_places("c") +
                                ") p WHERE NOT EXISTS (SELECT 1 FROM communication_tail "
                                "WHERE tail = p.t AND comm_id = c.comm_id))";
    // k is the primary key, so 64 rows between 1 and 64 mean that no place is missing. The
    // comparison gives 0 or 1 and is added to the count of numbers with lacking tails; any sum but
    // 0 has the index built again.
    const std::string whole =
        "(SELECT count(*) FROM communication_tail_at WHERE k BETWEEN 1 AND " + places + ") != " + places;
    return sample + "SELECT (" + lacking + ") + (" + whole + ")";
}();
sqlite3 *tail_index_db = nullptr; // the connection that has the index

void ensure_tail_index(sqlite3 *db)
{
    const kept_index index{
        "communication_tail",
        {"communication_tail_insert", "communication_tail_delete", "communication_tail_update"},
        tail_script,
        "index of the numbers' places",
        tail_lacking.c_str()};
    // Tied to the connection like text_index_db; contact_directory_number_places_condition offers
    // the index only while this equals open_db.
    tail_index_db = ensure_index(db, index) ? db : nullptr;
}

// ---------------------------------------------- directory string matching

// A substrings pattern taken apart once per statement: its pieces, each
// with its folded spellings (any one of which matches), and whether the
// first begins and the last ends the text.
struct substrings_pattern {
    std::vector<std::vector<std::string>> pieces;
    bool anchored_start = true;
    bool anchored_end = true;
};

// In the pattern '%' separates pieces, '|' separates spellings of one piece, and a backslash takes
// the next byte literally. The pattern %ab|cd%ef gives the pieces {ab, cd} and {ef}, free at the
// start and anchored at the end. The caller owns the result.
substrings_pattern *parse_substrings(const unsigned char *p, int n)
{
    auto *pattern = new substrings_pattern;
    std::vector<std::string> piece{std::string()};
    bool open = false; // the last byte was a separator
    for (int i = 0; i < n; ++i) {
        if (p[i] == '%') {
            // A '%' at the very start closes no piece, it only frees the start. Any later one
            // closes the piece before it, which may be empty and then matches wherever it is
            // tried.
            if (i == 0)
                pattern->anchored_start = false;
            else
                pattern->pieces.push_back(std::move(piece));
            piece.assign(1, std::string());
            open = true;
            continue;
        }
        open = false;
        if (p[i] == '|') {
            piece.emplace_back();
            continue;
        }
        // A backslash as the last byte has nothing to escape and is taken as itself.
        if (p[i] == '\\' && i + 1 < n)
            ++i;
        piece.back() += static_cast<char>(contact_directory_fold(p[i]));
    }
    // After a trailing '%' there is no further piece. The pattern "%" alone thus has no pieces and
    // no anchors and matches each text, while an empty pattern has one empty piece that must be
    // the whole text.
    if (open)
        pattern->anchored_end = false;
    else
        pattern->pieces.push_back(std::move(piece));
    return pattern;
}

// Only the text is folded here, as parse_substrings has already folded the pieces. It does no
// length check: the caller has to make sure that at plus the piece's size does not pass the end of
// the text.
bool folded_at(const unsigned char *text, std::size_t at, const std::string &piece)
{
    for (std::size_t k = 0; k < piece.size(); ++k)
        if (contact_directory_fold(text[at + k]) != static_cast<unsigned char>(piece[k]))
            return false;
    return true;
}

// Each piece ends as early as one of its spellings lets it: the earliest
// end leaves the most room for the pieces after it, so one pass decides,
// however many spellings each piece has.
bool substrings_match(const substrings_pattern &p, const unsigned char *text, std::size_t n)
{
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t first = 0, last = p.pieces.size(), at = 0;
    // Without any '%' the text must equal one spelling in full. This case stands apart because the
    // steps below would take the single piece for the start and then have none left for the end.
    if (p.anchored_start && p.anchored_end && last == 1)
        return std::any_of(p.pieces[0].begin(), p.pieces[0].end(), [&](const std::string &s) {
            return s.size() == n && folded_at(text, 0, s);
        }); // one piece that must be the whole text
    // Of the spellings that fit at the start, the shortest is taken. If both "a" and "an" begin
    // the text, "a" leaves one more byte to the pieces that follow, and whatever matches after
    // "an" still lies within reach.
    if (p.anchored_start && first < last) {
        std::size_t shortest = kNone;
        for (const std::string &s : p.pieces[first])
            if (s.size() <= n && s.size() < shortest && folded_at(text, 0, s))
                shortest = s.size();
        if (shortest == kNone)
            return false;
        ++first;
        at = shortest;
    }
    std::size_t end = n;
    // Measured against n - at, so the last piece cannot overlap the first. With the pattern ab%ba
    // the text "aba" fails: "ab" takes two bytes, one is left, and "ba" needs two.
    if (p.anchored_end && first < last) {
        std::size_t shortest = kNone;
        for (const std::string &s : p.pieces[last - 1])
            if (s.size() <= n - at && s.size() < shortest && folded_at(text, n - s.size(), s))
                shortest = s.size();
        if (shortest == kNone)
            return false;
        --last;
        end = n - shortest;
    }
    // The middle pieces are looked for from left to right between at and end. For a%n%a and the
    // text "anna" the ends leave bytes 1 to 2, and "n" is found at 1. The inner loop also gives up
    // once a spelling could not end before the best end found so far.
    for (std::size_t i = first; i < last; ++i) {
        std::size_t earliest = kNone;
        for (const std::string &s : p.pieces[i])
            for (std::size_t from = at; from + s.size() <= end && from + s.size() < earliest; ++from)
                if (folded_at(text, from, s)) {
                    earliest = from + s.size();
                    break;
                }
        if (earliest == kNone)
            return false;
        at = earliest;
    }
    return true;
}

void directory_substrings(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The text is asked for before the byte count, the order SQLite wants, because fetching the
    // text may convert the value and change its length.
    const unsigned char *text = sqlite3_value_text(argv[0]);
    if (!text)
        return; // NULL: unknown
    const int n = sqlite3_value_bytes(argv[0]);
    if (const auto *pattern = static_cast<const substrings_pattern *>(sqlite3_get_auxdata(ctx, 1))) {
        sqlite3_result_int(ctx, substrings_match(*pattern, text, static_cast<std::size_t>(n)));
        return;
    }
    // Taken apart once per statement while the pattern stays bound.
    const unsigned char *p = sqlite3_value_text(argv[1]);
    // A NULL pattern is treated as an empty one and matches only an empty text; its byte count is
    // 0.
    auto *pattern =
        parse_substrings(p ? p : reinterpret_cast<const unsigned char *>(""), sqlite3_value_bytes(argv[1]));
    sqlite3_result_int(ctx, substrings_match(*pattern, text, static_cast<std::size_t>(n)));
    // Last: the engine may free it at once.
    sqlite3_set_auxdata(ctx, 1, pattern, [](void *x) { delete static_cast<substrings_pattern *>(x); });
}

// Orders two texts by their folded bytes: -1, 0 or 1, and NULL when either argument is NULL, as no
// result is set then. Where one text begins the other, the shorter comes first, so "ab" against
// "abc" gives -1.
void directory_compare(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const unsigned char *a = sqlite3_value_text(argv[0]);
    if (!a)
        return;
    const int an = sqlite3_value_bytes(argv[0]);
    const unsigned char *b = sqlite3_value_text(argv[1]);
    if (!b)
        return;
    const int bn = sqlite3_value_bytes(argv[1]);
    for (int i = 0; i < an && i < bn; ++i) {
        const unsigned char x = contact_directory_fold(a[i]), y = contact_directory_fold(b[i]);
        if (x != y) {
            sqlite3_result_int(ctx, x < y ? -1 : 1);
            return;
        }
    }
    sqlite3_result_int(ctx, an < bn ? -1 : an > bn ? 1 : 0);
}

void add_directory_functions(sqlite3 *db)
{
    // SQLITE_DETERMINISTIC promises the same result for the same arguments, so the engine may
    // reuse results and keep the function out of inner loops. Functions belong to one connection,
    // which is why contact_db_upgrade registers them on each connection it prepares.
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db, "directory_compare", 2, flags, nullptr, directory_compare, nullptr, nullptr);
    sqlite3_create_function(db, "directory_substrings", 2, flags, nullptr, directory_substrings, nullptr,
                            nullptr);
}

// A counter for entry numbers in a single row. Setting x fires the trigger, which raises v by one;
// the trigger watches x only, so its own change of v does not fire it again. The view ainc_get
// gives the current value.
constexpr const char *counter_script = "CREATE TABLE ainc (v INTEGER PRIMARY KEY, x);"
                                       "INSERT INTO ainc (x) VALUES ('-');"
                                       "CREATE TRIGGER ainc_up AFTER UPDATE OF x ON ainc BEGIN UPDATE ainc "
                                       "SET v = (SELECT max(v) FROM ainc) + 1; "
                                       "END;"
                                       "CREATE VIEW ainc_get AS SELECT v FROM ainc;";

// After each insert the trigger copies the counter into entry_id and then sets x, which moves the
// counter on. The first entry of a new file gets 1 and the next 2. Because the number comes from
// the counter and not from the rows, deleting old entries does not make numbers repeat.
constexpr const char *callerlist_script =
    "CREATE TABLE callerlist (entry_id INTEGER, time TIMESTAMP, source INTEGER, pbx_user INTEGER, number "
    "TEXT,"
    " incoming INTEGER, internal INTEGER, line TEXT, id INTEGER, comm_id INTEGER, state INTEGER, mark "
    "INTEGER,"
    " duration INTEGER, winner INTEGER);"
    "CREATE INDEX callerlist_time ON callerlist (pbx_user, time);"
    "CREATE TRIGGER callerlist_insert AFTER INSERT ON callerlist BEGIN UPDATE callerlist SET entry_id = "
    "(SELECT v FROM ainc_get) WHERE ROWID = new.ROWID; UPDATE ainc SET x = '-'; END;";

// The last of the versioned steps, and the one that writes the version number. A later step needs
// its own update of meta behind this one, or it would run again at each start.
constexpr const char *version_11_script =
    "UPDATE communication SET standard=0 WHERE standard ISNULL OR standard='';"
    "UPDATE communication SET powerdial=0 WHERE powerdial ISNULL OR powerdial='';"
    "UPDATE meta SET value=11 WHERE key='version';";

// Lines are cut at 599 characters, which matters for long engine messages or paths.
void console(const char *format, auto... args)
{
    char line[600];
    std::snprintf(line, sizeof line, format, args...);
    jx_console_print(line);
}

// Stops at the first failing statement and does not roll back. A caller that has opened a
// transaction must end it itself.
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
        // A failed prepare is reported here and leaves the object false, so users only test it and
        // need not report again.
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
    // Only the absence of a readable meta table comes out as 0 here; a table without the row goes
    // on and keeps the -1 set below.
    if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key='version'", -1, &query, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(query);
        return 0;
    }
    int version = -1;
    // Should there be several version rows, the last one read counts.
    while (sqlite3_step(query) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(query, 0);
        version = std::atoi(text ? reinterpret_cast<const char *>(text) : "");
    }
    sqlite3_finalize(query);
    return version;
}

cfg_pool *local_pool()
{
    // Null when there are no pools or none is called "local". The callers then work with the
    // number as it was given, neither normalised nor stripped of its prefix.
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// Both the filling and the reading of the table go through this function, so the keys agree, even
// for a text so long that it is cut at 127 characters. For the German name of type 1 the key is
// commtype_type_id_1_0_description, and its value is "Mobil".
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
    // An absolute directory is used as it is; any other is placed below the variable directory by
    // var_path. The result lies in the caller's buffer, which is also returned.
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

// The registry's open takes this as its callback. The result is kept beside the return value
// because contact_db_open has to tell a connection whose upgrade failed from a usable one.
static int upgrade_and_remember(sqlite3 *db)
{
    upgrade_result = contact_db_upgrade(db);
    return upgrade_result;
}

// Closes whatever was open, makes the directory and the look-up table, and then opens the file by
// one of two ways: through the registry when there is one, else with a connection of its own. In
// both ways open_db is set only after the upgrade succeeded, so other functions do not see a
// half-prepared database.
int contact_db_open(const char *path)
{
    contact_db_close();
    // Everything up to and including the last slash. For a bare file name find_last_of gives npos,
    // npos + 1 is 0, and the directory is empty, so no mkdir is tried.
    const std::string directory = std::string(path).substr(0, std::string(path).find_last_of('/') + 1);
    if (!directory.empty())
        ::mkdir(directory.c_str(), 0700); // the "dbf" directory on a first start
    // Before the opening, because contact_db_upgrade fills the table only if it exists by then;
    // contact_db_close has just freed the earlier one.
    if (!lookup_table)
        contact_lookup_table_new();
    if (databases) {
        // Registered under "contact", where every other user finds it; the
        // registry creates a new file 0600.
        upgrade_result = 0;
        // The result was set to 0 just before, so a success left over from an earlier open cannot
        // pass for this one.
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
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL above creates a new file with mode 0600 before SQLite touches it. An existing file
    // ends in EEXIST and is opened here to test it.
    if (fd < 0 && errno == EEXIST)
        fd = jx_path_open_regular(path); // a pipe in its place would stop the engine
    if (fd < 0) {
        console("contact database %s cannot be opened: %s", path, jx_path_open_error(errno));
        return 0;
    }
    ::close(fd);
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_CREATE is left out, since the file exists by now and SQLite should not make one
    // with its own mode.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        console("contact database %s cannot be opened: %s", path, db ? sqlite3_errmsg(db) : "out of memory");
        // A failed sqlite3_open_v2 usually still hands back a connection that has to be closed;
        // for a null pointer the close does nothing.
        sqlite3_close(db);
        return 0;
    }
    // A lock held by another connection is waited for up to two seconds before a statement fails
    // as busy.
    sqlite3_busy_timeout(db, 2000);
    if (!contact_db_upgrade(db)) {
        console("contact database %s cannot be upgraded; the contact database stays off", path);
        sqlite3_close(db);
        return 0;
    }
    open_db = db;
    return 1;
}

// The name has to be spelled as the column member is, "contact.name" for instance. The bare "name"
// is not found.
bool contact_db_has_prefix_index(std::string_view column)
{
    for (const directory_index &i : directory_indexes)
        if (i.nocase && column == i.column)
            return true;
    return false;
}

// Gives the column of contact_fts to put into a MATCH expression, or null when this connection has
// no text index or the column is not in it. A null answer tells the search to do without the
// index.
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
    // The cached statements have to go first, as sqlite3_close refuses a connection that still has
    // unfinalized statements.
    directory_cache_clear();
    text_index_db = nullptr;
    tail_index_db = nullptr;
    // The registry is asked to close only if it still holds this same connection under the name.
    // If it has been replaced or removed there, the pointer is dropped and nothing is closed here.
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

// Brings the file to the current schema and prepares the connection for searches. The versioned
// steps run in one transaction and decide over the result; the two kept indexes come afterwards
// and may fail without spoiling it. A file already current still gets missing directory indexes,
// the index checks and the SQL functions.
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
    // Held in a variable because the step table keeps only a pointer to its text.
    const std::string index_script = directory_index_script();
    // The conditions compare with the version found at the start, not with one that grows from
    // step to step. From version 5 the steps run are the id indexes, the counter, the drop, the
    // new callerlist and version 11. From 0 all run except the drop, as base_script makes no
    // callerlist. The order matters: tables come before the rows and indexes that need them.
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
    // Outside the transaction above, because ensure_index starts its own and SQLite does not nest
    // BEGIN.
    ensure_text_index(db);
    ensure_tail_index(db);
    add_directory_functions(db);
    if (lookup_table) {
        // contact_lookup_fill reads from open_db, which is not yet set while a database is being
        // opened. It is pointed at db for the call and put back, so that setting it for good stays
        // with contact_db_open.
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
    // Emptied even when no database is open, so that texts of a closed file do not live on.
    variables_clear(lookup_table);
    if (!open_db)
        return;
    struct load {
        const char *table, *by, *result;
    };
    // Each pair is loaded in the directions that are asked for: from the id to its name or
    // description, and from the name back to the id. For addrkind the description stands in for
    // the name, since that table has no name column.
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
            // The language of the row becomes part of the key, so all languages are loaded at once
            // and a change of the interface language needs no refill.
            const std::string key =
                lookup_key(l.table, l.by, query.text(0), sqlite3_column_int(query.stmt, 1), l.result);
            variables_set(lookup_table, key.c_str(), query.text(2));
        }
    }
}

void contact_lookup_text(const char *table, const char *by, int value, const char *result, safestring *out)
{
    // Set empty first, so that an unknown id or a missing table leaves "" and not what the caller
    // had in there. The text is replaced and not appended, which lets contact_caller_text use one
    // buffer twice.
    safestring_set(out, "");
    if (!lookup_table)
        return;
    const std::string key =
        lookup_key(table, by, std::to_string(value).c_str(), contact_language_id(), result);
    const char *text = variables_get(lookup_table, key.c_str());
    if (text)
        safestring_set(out, text);
}

// The reverse look-up, from a text to an id. The text has to match the stored one exactly, in the
// current language. An unknown text gives 0, which is also the id of "fon" and of "private", so
// the result does not tell whether the text was found.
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
// The ids run the other way round than in commkind: here business is 0 and private 1, there
// private is 0 and business 1. A kind id of a number must not be used for an address without
// translating it.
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

// Both forms have three places in the same order, owner, mask, mask, so that bind_rule serves
// either. All bits of the mask must be set: with mask 3 a contact with permissions 1 fails, since
// 1 & 3 is 1. An owner of NULL matches neither comparison, not even LIKE '%', and such a contact
// is reached through its permissions only.
const char *contact_access_sql(bool administrator)
{
    // The mask arrives as a bound text; the casts keep the comparison numeric.
    return administrator ? "(owner LIKE ? OR (permissions & CAST(? AS INTEGER)) = CAST(? AS INTEGER))"
                         : "(owner = ? OR (permissions & CAST(? AS INTEGER)) = CAST(? AS INTEGER))";
}

// Makes a text stand for itself in a LIKE pattern: a%b_c becomes a\%b\_c. The statement has to say
// ESCAPE '\', as SQLite has no escape character by default. Wildcards that are wanted are added
// after this call.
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

// The numbers are the lng_id values base_script writes: 0 Deutsch, 1 English, 2 Italiano, 3 Dansk.
// Any other interface language falls back to 0.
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
    // A comma-separated list of prefixes. With the default a number beginning with 0171 is mobile
    // because of 017, and one beginning with 030 is not.
    std::string_view codes = ini_get("contact:mobile_codes", "015,016,017");
    while (true) {
        const std::size_t comma = codes.find(',');
        const std::string_view prefix = codes.substr(0, comma);
        // Empty entries, as from a doubled or trailing comma, are passed over; every number starts
        // with an empty prefix and would count as mobile.
        if (!prefix.empty() && std::string_view(number).starts_with(prefix))
            return true;
        if (comma == std::string_view::npos)
            return false;
        codes.remove_prefix(comma + 1);
    }
}

// Leaves out email (2), web (3) and info (5). Phone, mobile and fax remain, and so does any type
// id not listed here.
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
    // The number is looked up both normalised and as given, because realnumber holds normalised
    // numbers while a caller may already pass one, or there may be no pool to normalise with.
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
        // Only the first match is taken; which one that is among several contacts with the same
        // number is left to the engine. type_id and kind_id may be null, and they keep their old
        // values when nothing is found.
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

// Appends to both texts and does not clear them. A known number gives "name, firstname" and, if
// kind is wanted, a pair such as "Mobil, privat" for type 1 and kind 0 in German. An unknown
// number is appended itself, with 0 as the result.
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

// Writes the first name in front, "firstname name", unlike contact_caller_text, which writes the
// surname first. With no first name the separating blank is left out too.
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
        // Contact 7 gives con_7.img in the images directory. With directory_only the path ends at
        // that directory, without a trailing slash.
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
        // Padded to four digits, so extension 42 gives ext_0042.img; longer numbers keep all their
        // digits.
        std::snprintf(name, sizeof name, "/ext_%.4i.img", extension);
        safestring_append(out, name);
    }
}

// ------------------------------------------------------------ caller list

struct callerlist_batch {
    sqlite3_stmt *insert = nullptr;
};

// Opens a transaction that stays open until contact_func_add_callerlist_end, so no other BEGIN may
// run on this connection in between. A null result means that nothing is open; the two other
// functions take it and do nothing.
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
        // Reported before the ROLLBACK, whose own result would replace the message.
        console("SQL Error: %s", sqlite3_errmsg(open_db));
        sqlite3_exec(open_db, "ROLLBACK", nullptr, nullptr, nullptr);
        delete batch;
        return nullptr;
    }
    return batch;
}

// Adds one call to the batch. The call's peer is matched to a contact when it is external; an
// internal one is stored as "#" and the number, with -1 for both ids. A row that fails is reported
// and the batch goes on, so the end commits the others.
void contact_func_add_callerlist_entry(callerlist_batch *batch, int source, const char *peer,
                                       const char *line, int extension, int date, int time, int external,
                                       int outgoing, int state, int winner, int duration)
{
    if (!batch)
        return;
    if (duration < 0)
        duration = 0;
    // The setting "cti:cl" turns the caller list off when it begins with 0. The batch itself still
    // runs, so the deletion of old entries at its end is not affected.
    if (ini_get("cti:cl", "1")[0] == '0')
        return;
    if (!peer)
        peer = "";
    char when[40];
    // date and time are numbers whose decimal digits hold the parts. The time 14305900 gives 14
    // for the hour, 30 for the minute and 59 for the second; its last two digits are not used.
    // Fixed widths make the texts sort in order of time, which the deletion and the queries by
    // time rely on.
    std::snprintf(when, sizeof when, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", date / 10000, date / 100 % 100,
                  date % 100, time / 1000000, time / 10000 % 100, time / 100 % 100);
    console("contact_func_add_callerlist_entry: date: %s duration: %i peer: %s extn: %i", when, duration,
            peer, extension);

    int id = -1, comm_id = -1;
    std::string number;
    cfg_pool *pool = local_pool();
    // Looked up with the peer as it came, before the line prefix is stripped for the stored
    // number. If nothing is found, both ids are -1.
    if (external)
        contact_lookup_number(peer, &id, &comm_id);
    else
        number = "#";
    for (const char *p = pool ? strip_line_prefix(pool, peer) : peer; *p; ++p) {
        // Digits, '*' and '#' are kept. Any other character is left out of the number, with one
        // console line for each.
        if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '#')
            number += *p;
        else
            console("cti_manager bug: invalid character in callerlist entry: %s", peer);
    }

    sqlite3_stmt *s = batch->insert;
    // The statement was run to its end by the entry before, and SQLite accepts new values only
    // after a reset.
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, when, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, source);
    sqlite3_bind_int(s, 4, extension);
    sqlite3_bind_int(s, 5, winner);
    sqlite3_bind_int(s, 6, id);
    sqlite3_bind_int(s, 7, comm_id);
    // The columns hold the opposite of the arguments: incoming is 1 when outgoing is 0, and
    // internal is 1 when external is 0.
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
    // Finalized before the COMMIT, so that no statement of the batch is still in use when the
    // transaction ends.
    sqlite3_finalize(batch->insert);
    delete batch;
    if (!open_db)
        return;
    jx_console_print("contact_func_add_callerlist_end: deleting old entries...");
    // With the default of 7 days the cut lies 604800 seconds back. A setting that would put it
    // before the start of the epoch fails the test below, and nothing is deleted.
    const std::time_t cut =
        std::time(nullptr) - static_cast<std::time_t>(std::atoi(ini_get("cti:days", "7"))) * 86400;
    if (cut > 0) {
        std::tm local{};
        localtime_r(&cut, &local);
        char when[40];
        // The same layout as the time of an entry, since the two are compared as text.
        std::snprintf(when, sizeof when, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        statement erase(open_db, "DELETE FROM callerlist WHERE time < ?");
        if (erase) {
            sqlite3_bind_text(erase.stmt, 1, when, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(erase.stmt) != SQLITE_DONE)
                console("SQL Error: %s", sqlite3_errmsg(open_db));
        }
    }
    // The entries of the batch and the deletion become visible together. If the commit fails, the
    // rollback also frees the connection for the next BEGIN.
    if (!run_script(open_db, "COMMIT"))
        sqlite3_exec(open_db, "ROLLBACK", nullptr, nullptr, nullptr);
    jx_console_print("contact_func_add_callerlist_end: committed");
}

// ------------------------------------------------------------------ store

contact_rows::contact_rows(contact_rows &&other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), next_(other.next_)
{
}

contact_rows &contact_rows::operator=(contact_rows &&other) noexcept
{
    // Without this test, assigning an object to itself would finalize the statement it is about to
    // keep.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        next_ = other.next_;
    }
    return *this;
}

contact_rows::~contact_rows()
{
    sqlite3_finalize(stmt_);
}

// Moves to the next row, and has to be called before the first column is read. End, error and an
// empty object all give false; only the error is reported, through the connection the statement
// belongs to.
bool contact_rows::step()
{
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        console("SQL Error: %s", sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    return false;
}

// Finds the column by its name in the result and takes the first of that name. Null stands for SQL
// NULL as well as for a column that is not there. The pointer belongs to the statement and is good
// until the next step or until the rows are destroyed.
const char *contact_rows::text(const char *column) const
{
    if (!stmt_)
        return nullptr;
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i)
        if (const char *name = sqlite3_column_name(stmt_, i); name && std::strcmp(name, column) == 0)
            return column_text(i);
    return nullptr;
}

// As text(), but 0 covers a missing column, SQL NULL and a real zero alike. Where the difference
// matters, text() tells NULL apart.
int contact_rows::integer(const char *column) const
{
    if (!stmt_)
        return 0;
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i)
        if (const char *name = sqlite3_column_name(stmt_, i); name && std::strcmp(name, column) == 0)
            return sqlite3_column_int(stmt_, i);
    return 0;
}

int contact_rows::column_count() const
{
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

const char *contact_rows::column_name(int column) const
{
    return stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
}

const char *contact_rows::column_text(int column) const
{
    if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return nullptr;
    return reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
}

// Makes and binds the store's statements; the one friend of contact_rows.
struct contact_sql {
    // The connection the statement was made on; insert() asks it for the new row's id and run()
    // for its message.
    sqlite3 *db;
    contact_rows rows;
    // The place the next bind fills, counted from 1 as in SQLite. It moves on even when there is
    // no statement, so a chain of binds needs no test in between and the failure shows at run,
    // step or first_int.
    int next = 1;

    contact_sql(sqlite3 *database, const std::string &sql) : db(database)
    {
        // A closed database gives an empty object and no message; queries then simply return no
        // rows.
        if (!db)
            return;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows.stmt_, nullptr) != SQLITE_OK) {
            console("SQL Error: %s", sqlite3_errmsg(db));
            sqlite3_finalize(rows.stmt_);
            rows.stmt_ = nullptr;
        }
    }
    explicit contact_sql(const std::string &sql) : contact_sql(open_db, sql) {}
    explicit operator bool() const { return rows.stmt_ != nullptr; }

    contact_sql &bind(int number)
    {
        if (rows.stmt_)
            sqlite3_bind_int(rows.stmt_, next, number);
        ++next;
        return *this;
    }
    contact_sql &bind(const char *text)
    {
        // A null pointer is stored as an empty text and not as NULL; bind_null is there for that.
        // The text is copied, so temporaries such as the result of std::to_string may be passed.
        if (rows.stmt_)
            sqlite3_bind_text(rows.stmt_, next, text ? text : "", -1, SQLITE_TRANSIENT);
        ++next;
        return *this;
    }
    contact_sql &bind(const std::string &text) { return bind(text.c_str()); }
    // Bound where it lies, not copied: the text must outlive the rows.
    contact_sql &bind_in_place(std::string_view text)
    {
        // The length is given, so the view need not end in a zero byte.
        if (rows.stmt_)
            sqlite3_bind_text64(rows.stmt_, next, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        ++next;
        return *this;
    }
    contact_sql &bind_null()
    {
        if (rows.stmt_)
            sqlite3_bind_null(rows.stmt_, next);
        ++next;
        return *this;
    }
    // Hands the statement over with its bound values. The contact_sql holds none afterwards, and
    // run() on it would give false.
    contact_rows take() { return std::move(rows); }
    // Runs to the end: true on success.
    bool run()
    {
        if (!rows.stmt_)
            return false;
        int rc = 0;
        // Rows are skipped, as only the end shows whether the statement succeeded. An UPDATE or
        // DELETE that touches no row also ends in SQLITE_DONE and counts as a success;
        // contact_changes tells the number.
        while ((rc = sqlite3_step(rows.stmt_)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            console("SQL Error: %s", sqlite3_errmsg(db));
            return false;
        }
        return true;
    }
    // Runs an INSERT: the new row's id, or -1.
    long long insert() { return run() ? sqlite3_last_insert_rowid(db) : -1; }
    // The first column of the first row, fallback when none or NULL.
    int first_int(int fallback)
    {
        // The statement is not reset afterwards; the object is meant to be dropped once the number
        // is read.
        if (!rows.stmt_ || sqlite3_step(rows.stmt_) != SQLITE_ROW ||
            sqlite3_column_type(rows.stmt_, 0) == SQLITE_NULL)
            return fallback;
        return sqlite3_column_int(rows.stmt_, 0);
    }
};

namespace
{

// For transaction statements on open_db. A failure is reported on the console and gives false.
bool exec_quiet(const char *sql)
{
    if (!open_db)
        return false;
    char *error = nullptr;
    if (sqlite3_exec(open_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        console("SQL Error: %s", error ? error : "");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// SOAP's access rule, bound after the other values.
constexpr const char *kSoapRule = "(owner LIKE ? OR (permissions & ? = ?))";

// Fills the three places of the access rule in the order owner, mask, mask. It has to be called at
// the point where the rule stands in the statement, thus after the values of the conditions before
// it and before those behind it.
void bind_rule(contact_sql &q, const contact_soap_rule &rule)
{
    q.bind(rule.owner_pattern).bind(rule.mask).bind(rule.mask);
}

void bind_rule(contact_sql &q, const contact_text_rule &rule)
{
    const std::string mask = std::to_string(rule.mask);
    // An administrator gets the pattern "%", which fits the LIKE form contact_access_sql chooses
    // for him; others are compared by equality. The two functions must be given the same rule.
    q.bind(rule.administrator ? std::string("%") : rule.login).bind(mask).bind(mask);
}

// The columns a complex look-up may name, per table.
struct table_columns {
    const char *table;
    std::vector<const char *> columns;
};

// The order is fixed: the index is used for the joins in contact_lookup_complex_soap and for
// kTableNames, and as the bit number in contact_directory_tables. These lists are also the only
// names that may reach a statement as a table or column, so a new column has to be entered here
// before a search can name it.
const table_columns kTables[] = {
    {"contact",
     {"id", "name", "firstname", "middlename", "title", "company", "position", "lng_id", "greeting_id",
      "birthday", "owner", "permissions", "pb_id"}},
    {"communication",
     {"comm_id", "id", "number", "realnumber", "description", "type_id", "kind_id", "standard", "powerdial",
      "pb_index", "pb_name", "rings"}},
    {"address", {"addr_id", "id", "kind_id", "street", "zip", "city", "country", "province", "description"}},
};

// The index of the table in kTables when it has that column, else -1.
int table_with_column(const char *table, const char *column)
{
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(kTables[i].table, table) == 0) {
            for (const char *c : kTables[i].columns)
                if (std::strcmp(c, column) == 0)
                    return i;
            // The table is known but the column is not, and no later entry has the same table
            // name.
            return -1;
        }
    return -1;
}

// One group per value, all of which must hold, with three places in each. Two values make six
// places, and bind_export_values fills them in the same order. Without values the text is empty
// and the rule before it stands alone.
std::string export_conditions(const std::vector<std::string> &values)
{
    std::string sql;
    for (std::size_t i = 0; i < values.size(); ++i)
        sql += " AND (firstname LIKE ? OR name LIKE ? OR company LIKE ?)";
    return sql;
}

void bind_export_values(contact_sql &q, const std::vector<std::string> &values)
{
    for (const std::string &value : values) {
        const std::string pattern = "%" + value + "%";
        q.bind(pattern).bind(pattern).bind(pattern);
    }
}

// The list filter of the pages and its values, the rule's after them.
std::string list_condition(const std::string &filter, std::vector<std::string> *values)
{
    // Either empty or ending in AND, so the access rule can be appended directly. For each of the
    // three columns the filter is added to values once, and the caller binds them in that order
    // before the rule.
    std::string sql;
    if (!filter.empty()) {
        // Compared as bytes: names are ISO-8859-1, which the engine's LIKE
        // would read as UTF-8.  Short filters match beginnings, longer ones
        // any part; ASCII letters ignore case.
        const char *test = filter.size() >= 3 ? "> 0" : "= 1";
        for (const char *column : {"name", "firstname", "company"}) {
            sql += sql.empty() ? "(" : " OR ";
            sql += std::string("instr(CAST(lower(") + column + ") AS BLOB), CAST(lower(?) AS BLOB)) " + test;
            values->push_back(filter);
        }
        sql += ") AND ";
    }
    return sql;
}

// A statement of the pages on the handler's connection: SQL errors go to the
// current error log.
sqlite3_stmt *page_statement(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
        return stmt;
    // Nothing is left to finalize for the caller when null comes back, and finalizing a null
    // pointer does nothing. Callers treat null as "not found" or "failed".
    sqlite3_finalize(stmt);
    return nullptr;
}

// For a query with one integer place and one result column. The fallback is returned for no row,
// for NULL and for a statement that could not be prepared alike.
int page_int(sqlite3 *db, const char *sql, int key, int fallback)
{
    sqlite3_stmt *stmt = page_statement(db, sql);
    int out = fallback;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, key);
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            out = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return out;
}

bool page_run(sqlite3 *db, const char *sql, int key)
{
    sqlite3_stmt *stmt = page_statement(db, sql);
    bool ok = false;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, key);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    // Logged before the finalize below, while the connection still holds the message of this
    // statement. Without a current log the failure shows only in the result.
    if (!ok && current_error_log)
        error_log_add(current_error_log, 1, "SQL Error", sqlite3_errmsg(db), 0);
    sqlite3_finalize(stmt);
    return ok;
}

std::string column_string(sqlite3_stmt *stmt, int column)
{
    const unsigned char *t = sqlite3_column_text(stmt, column);
    return t ? reinterpret_cast<const char *>(t) : "";
}

} // namespace

// SQLite does not nest transactions, so this fails while one is open on the connection, for
// example between the begin and end of a caller-list batch.
bool contact_begin()
{
    return exec_quiet("BEGIN TRANSACTION");
}

bool contact_commit()
{
    return exec_quiet("COMMIT");
}

void contact_rollback()
{
    exec_quiet("ROLLBACK");
}

int contact_changes()
{
    // Counts the rows of the last INSERT, UPDATE or DELETE on the connection and must be read
    // before the next one. Rows changed by triggers, such as those of the kept indexes, are not in
    // it.
    return open_db ? sqlite3_changes(open_db) : 0;
}

// -------------------------------------------------------------- contacts

contact_rows contact_by_id(int id)
{
    // The rows come back unstepped, here and in the other functions that return contact_rows. An
    // empty result shows only when the first step() gives false.
    return contact_sql("SELECT * FROM contact WHERE id = ?").bind(id).take();
}

contact_rows contact_by_id_text(const char *id)
{
    // The id is bound as text, and SQLite converts it because the column is INTEGER: "12" finds
    // contact 12. A text that is no number matches nothing.
    return contact_sql("SELECT * FROM contact WHERE id = ?").bind(id).take();
}

contact_rows contact_by_id_soap(int id, const contact_soap_rule &rule)
{
    contact_sql q(std::string("SELECT * FROM contact WHERE id = ? AND ") + kSoapRule);
    q.bind(id);
    bind_rule(q, rule);
    return q.take();
}

contact_rows contact_by_id_readable(int id, const char *owner_pattern)
{
    // In SQLite & binds more tightly than =, so this tests whether bit 1 of the permissions is
    // set.
    return contact_sql("SELECT * FROM contact WHERE id = ? AND (owner LIKE ? OR (permissions & 1 = 1))")
        .bind(id)
        .bind(owner_pattern)
        .take();
}

contact_rows contact_by_id_ruled(const char *id, const contact_text_rule &rule)
{
    contact_sql q(std::string("SELECT * FROM contact WHERE id = ? AND ") +
                  contact_access_sql(rule.administrator));
    q.bind(id);
    bind_rule(q, rule);
    return q.take();
}

contact_rows contact_lookup_by_id_soap(int id, const contact_soap_rule &rule, bool descending)
{
    std::string sql = std::string("SELECT * FROM contact WHERE id = ? AND ") + kSoapRule + " ORDER BY name ";
    sql += descending ? "DESC" : "";
    sql += " LIMIT 30";
    contact_sql q(sql);
    q.bind(id);
    bind_rule(q, rule);
    return q.take();
}

// Each pattern must match the name, first name or company, and all patterns must hold. The list
// may not be empty, since the rule is joined with AND. The patterns are bound where they lie, so
// the vector has to live and stay unchanged until the returned rows are gone.
contact_rows contact_lookup_by_patterns_soap(const std::vector<std::string> &patterns,
                                             const contact_soap_rule &rule, bool descending)
{
    std::string sql = "SELECT * FROM contact WHERE ";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i)
            sql += " AND ";
        sql += " (name LIKE ? OR firstname LIKE ? OR company LIKE ?) ";
    }
    sql += std::string(" AND ") + kSoapRule + " ORDER BY name ";
    sql += descending ? "DESC" : "";
    sql += " LIMIT 30";
    contact_sql q(sql);
    for (const std::string &pattern : patterns)
        q.bind_in_place(pattern).bind_in_place(pattern).bind_in_place(pattern);
    bind_rule(q, rule);
    return q.take();
}

// Lets a caller check a name before it builds a condition. It gives false for null pointers and
// for the tables that are not in kTables, such as note.
bool contact_has_column(const char *table, const char *column)
{
    return table && column && table_with_column(table, column) >= 0;
}

// Builds a search over up to three tables from conditions that name a table, a column and a value.
// Conditions with an unknown name or an empty value are left out without notice, and when none
// remains the result is empty instead of holding all contacts.
contact_rows contact_lookup_complex_soap(const std::vector<contact_condition> &conditions,
                                         const contact_soap_rule &rule)
{
    // Contact is always read; the other two are joined only when a condition names them. An
    // unneeded join would drop the contacts that have no number or no address.
    bool used[3] = {true, false, false};
    std::string terms;
    std::vector<std::string> values;
    for (const contact_condition &c : conditions) {
        // Only real tables and columns reach the statement, as names.
        const int t = table_with_column(c.table.c_str(), c.attribute.c_str());
        if (t < 0 || c.value.empty())
            continue;
        used[t] = true;
        if (!terms.empty())
            terms += " AND ";
        terms += std::string(kTables[t].table) + "." + c.attribute + " LIKE ?";
        // The wildcards are part of the value. The values are bound later in the order in which
        // their terms were added.
        values.push_back("%" + c.value + "%");
    }
    if (terms.empty())
        return {};
    std::string sql =
        "SELECT contact.id AS id, contact.name AS name, contact.firstname AS firstname, "
        "contact.company AS company, contact.title AS title, contact.permissions AS permissions "
        "FROM contact";
    if (used[1])
        sql += " JOIN communication ON communication.id = contact.id";
    if (used[2])
        sql += " JOIN address ON address.id = contact.id";
    // A contact with three matching numbers comes out of the join three times; GROUP BY makes it
    // one row, and LIMIT 30 then counts contacts.
    sql += " WHERE " + terms +
           " AND (contact.owner LIKE ? OR (contact.permissions & ? = ?)) GROUP BY contact.id LIMIT 30";
    contact_sql q(sql);
    for (const std::string &value : values)
        q.bind(value);
    bind_rule(q, rule);
    return q.take();
}

contact_rows contact_lookup_by_name_rpc(const char *name, const contact_text_rule &rule)
{
    // What the user typed is taken literally. The wildcards are added below, outside the escaped
    // text, which is why each LIKE names its escape character.
    const std::string literal = contact_like_literal(name);
    const std::string access = contact_access_sql(rule.administrator);
    if (std::strlen(name) < 3) {
        // A short text matches the beginning of the surname only.
        contact_sql q("SELECT * FROM contact WHERE (name LIKE ? ESCAPE '\\') AND " + access +
                      " ORDER BY name DESC LIMIT 30");
        q.bind(literal + "%");
        bind_rule(q, rule);
        return q.take();
    }
    contact_sql q("SELECT * FROM contact WHERE (name LIKE ? ESCAPE '\\' OR firstname LIKE ? ESCAPE "
                  "'\\' OR company LIKE ? ESCAPE '\\') AND " +
                  access + " ORDER BY name DESC LIMIT 30");
    const std::string anywhere = "%" + literal + "%";
    // Three places for the three columns, and only then the rule, in the order of the statement.
    // bind copies the text, so the local string may end with this function.
    q.bind(anywhere).bind(anywhere).bind(anywhere);
    bind_rule(q, rule);
    return q.take();
}

int contact_export_count(const char *owner_pattern, const std::vector<std::string> &values)
{
    // permissions & 3 is true when either of the two lowest bits is set, unlike the mask rule
    // elsewhere, which wants all bits. contact_export_page has the same condition, so this count
    // is the number of rows its pages share out.
    contact_sql q("SELECT count(*) AS c FROM contact WHERE (owner LIKE ? OR (permissions & 3)) " +
                  export_conditions(values));
    q.bind(owner_pattern);
    bind_export_values(q, values);
    contact_rows rows = q.take();
    return rows.step() ? rows.integer("c") : 0;
}

contact_rows contact_export_page(const char *owner_pattern, const std::vector<std::string> &values, int limit,
                                 int offset)
{
    contact_sql q("SELECT * FROM contact WHERE (owner LIKE ? OR (permissions & 3)) " +
                  export_conditions(values) + " LIMIT ? OFFSET ?");
    q.bind(owner_pattern);
    bind_export_values(q, values);
    // Last, because LIMIT and OFFSET stand behind the conditions in the statement.
    q.bind(limit).bind(offset);
    return q.take();
}

// Uses the same condition as contact_list_page. The two have to change together, or the number of
// pages would no longer fit the rows shown. A failed statement counts as 0.
int contact_list_count(sqlite3 *db, const std::string &filter, const contact_text_rule &rule)
{
    std::vector<std::string> values;
    const std::string condition = list_condition(filter, &values) + contact_access_sql(rule.administrator);
    contact_sql q(db, "select count(*) as count from contact where " + condition);
    for (const std::string &v : values)
        q.bind(v);
    bind_rule(q, rule);
    return q.first_int(0);
}

contact_rows contact_list_page(sqlite3 *db, const std::string &filter, const contact_text_rule &rule,
                               int rows, int offset)
{
    std::vector<std::string> values;
    const std::string condition = list_condition(filter, &values) + contact_access_sql(rule.administrator);
    contact_sql q(db, "select * from contact where " + condition +
                          " order by name, firstname limit CAST(? AS INTEGER) offset CAST(? AS INTEGER)");
    for (const std::string &v : values)
        q.bind(v);
    bind_rule(q, rule);
    // Bound as text; the casts in the statement turn them into integers. They follow the filter's
    // values and the rule.
    q.bind(std::to_string(rows)).bind(std::to_string(offset));
    return q.take();
}

// Exact equality in all three columns: case counts, and a column that is NULL matches nothing, not
// even an empty text. The id of the first match comes back, or -1.
int contact_find_duplicate(const char *name, const char *firstname, const char *company)
{
    contact_rows rows = contact_sql("SELECT id FROM contact WHERE name = ? AND firstname = ? AND company = ?")
                            .bind(name)
                            .bind(firstname)
                            .bind(company)
                            .take();
    return rows.step() ? rows.integer("id") : -1;
}

long long contact_insert_imported(const contact_new &c)
{
    // greeting_id is not named and stays NULL, whereas contact_insert_rpc sets it to 0. The result
    // is the new contact's id, or -1; the insert trigger adds the contact to the text index.
    return contact_sql("INSERT INTO contact (name, firstname, middlename, company, title, owner, lng_id, "
                       "permissions) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(c.name)
        .bind(c.firstname)
        .bind(c.middlename)
        .bind(c.company)
        .bind(c.title)
        .bind(c.owner)
        .bind(c.lng_id)
        .bind(c.permissions)
        .insert();
}

long long contact_insert_rpc(const contact_new &c)
{
    // Language and permissions are bound as text and stored as integers, because the columns are
    // declared INTEGER.
    return contact_sql(
               "INSERT INTO contact (name, firstname, company, owner, lng_id, greeting_id, permissions)"
               " VALUES (?, ?, ?, ?, ?, 0, ?)")
        .bind(c.name)
        .bind(c.firstname)
        .bind(c.company)
        .bind(c.owner)
        .bind(std::to_string(c.lng_id))
        .bind(std::to_string(c.permissions))
        .insert();
}

// True only for an exact match of the owner. Permission bits play no part here, and a contact that
// does not exist gives false as well.
bool contact_owned_by(int id, const char *owner)
{
    return contact_sql("SELECT id FROM contact WHERE id = ? AND owner = ?")
        .bind(id)
        .bind(owner)
        .take()
        .step();
}

// Runs four statements without a transaction of its own and without a result. A caller who needs
// all or nothing puts contact_begin and contact_commit around it. Reminders and caller-list
// entries of the contact are not touched; contact_detach_reminders_calls is there for those.
void contact_delete_with_children(int id)
{
    for (const char *sql : {"DELETE FROM contact WHERE id = ?", "DELETE FROM communication WHERE id = ?",
                            "DELETE FROM address WHERE id = ?", "DELETE FROM note WHERE id = ?"})
        contact_sql(sql).bind(id).run();
}

// Tells a missing contact (false) from one without an owner (true with owner_null set and an empty
// owner). The outputs are written only when the contact is found.
bool contact_owner_permissions(sqlite3 *db, int id, std::string *owner, int *permissions, bool *owner_null)
{
    sqlite3_stmt *stmt = page_statement(db, "select owner, permissions from contact where id=?");
    bool found = false;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, id);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            found = true;
            *owner_null = sqlite3_column_type(stmt, 0) == SQLITE_NULL;
            *owner = column_string(stmt, 0);
            *permissions = sqlite3_column_int(stmt, 1);
        }
    }
    sqlite3_finalize(stmt);
    return found;
}

// For callers to whom an owner of NULL and an empty one are the same; it works on open_db.
bool contact_owner_permissions(int id, std::string *owner, int *permissions)
{
    bool owner_null = false;
    return contact_owner_permissions(open_db, id, owner, permissions, &owner_null);
}

bool contact_names(int id, std::string *name, std::string *firstname, std::string *company)
{
    sqlite3_stmt *stmt = page_statement(open_db, "select name, firstname, company from contact where id=?");
    bool found = false;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, id);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            found = true;
            *name = column_string(stmt, 0);
            *firstname = column_string(stmt, 1);
            *company = column_string(stmt, 2);
        }
    }
    sqlite3_finalize(stmt);
    return found;
}

// --------------------------------------------------------------- numbers

contact_rows contact_numbers_of(int id)
{
    // Within a type, business numbers (kind 1) come before private ones (kind 0), and within a
    // kind the standard number comes first. contact_select_numbers has the same order for the
    // pages.
    return contact_sql(
               "SELECT * FROM communication WHERE id = ? ORDER BY type_id, kind_id DESC, standard DESC")
        .bind(id)
        .take();
}

contact_rows contact_numbers_by_powerdial(const char *id)
{
    return contact_sql("SELECT * FROM communication WHERE id = ? ORDER BY powerdial").bind(id).take();
}

contact_rows contact_standard_numbers(sqlite3 *db, int id)
{
    // A contact none of whose numbers is marked standard shows its numbers
    // in the order they were added rather than none at all.
    return contact_sql(db,
                       "select comm_id, type_id, kind_id, number from communication where id=?1 and "
                       "(standard=1 or not exists (select 1 from communication where id=?1 and standard=1)) "
                       "order by comm_id")
        .bind(id)
        .take();
}

// With comm_id -1 it gives the contact's numbers marked for power dialling, in their order; a
// powerdial of 0 or NULL leaves a number out. Otherwise it gives the one number, and the contact
// id is compared too, so a comm_id of another contact finds nothing.
contact_rows contact_dial_numbers(int id, int comm_id)
{
    if (comm_id == -1)
        return contact_sql("select number, realnumber, rings from communication where id=? and powerdial!=0 "
                           "order by powerdial")
            .bind(id)
            .take();
    return contact_sql("select number, realnumber, rings from communication where comm_id=? and id=?")
        .bind(comm_id)
        .bind(id)
        .take();
}

contact_rows contact_ids_by_realnumber_soap(const char *pattern, const char *number)
{
    return contact_sql("SELECT id FROM communication WHERE realnumber LIKE ? OR realnumber = ? LIMIT 30")
        .bind(pattern)
        .bind(number)
        .take();
}

// The prefix is taken literally and the wildcard is added behind it. There is no limit and no
// DISTINCT: a contact with two matching numbers appears twice.
contact_rows contact_ids_by_realnumber_prefix(const std::string &prefix)
{
    return contact_sql("SELECT id AS id FROM communication WHERE realnumber LIKE ? ESCAPE '\\'")
        .bind(contact_like_literal(prefix) + "%")
        .take();
}

// Adds one number. A negative standard or powerdial means "not given": the column is left out of
// the statement and stays NULL. With standard 1 and powerdial -1 the statement has seven columns
// and seven places.
long long contact_add_number(const contact_number &n)
{
    std::string columns = "id, number, realnumber, type_id, kind_id, pb_index";
    std::string places = "?, ?, ?, ?, ?, ?";
    if (n.standard >= 0) {
        columns += ", standard";
        places += ", ?";
    }
    if (n.powerdial >= 0) {
        columns += ", powerdial";
        places += ", ?";
    }
    contact_sql q("INSERT INTO communication (" + columns + ") VALUES (" + places + ")");
    // Chooses between binding as text and as a number for all the integer values, by one flag. The
    // columns are INTEGER, so a numeric text is stored as an integer.
    auto number = [&](int v) -> contact_sql & { return n.as_text ? q.bind(std::to_string(v)) : q.bind(v); };
    if (n.as_text)
        q.bind(n.id);
    else
        q.bind(std::atoi(n.id.c_str()));
    // The binds have to keep the order of the column list above, with standard before powerdial at
    // the end.
    q.bind(n.number).bind(n.realnumber);
    number(n.type_id);
    number(n.kind_id);
    number(n.pb_index);
    if (n.standard >= 0)
        number(n.standard);
    if (n.powerdial >= 0)
        number(n.powerdial);
    return q.insert();
}

// The inner query counts the numbers of each kind for each contact, the outer one takes the
// highest. If one contact has two private mobile numbers and another has one, the row for that
// type and kind holds 2. Combinations nobody uses have no row.
contact_rows contact_number_field_counts()
{
    return contact_sql(
               "SELECT max(c) AS c, type_id AS t, kind_id AS k FROM (SELECT count(*) AS c, type_id, "
               "kind_id, id FROM communication GROUP BY type_id, kind_id, id) GROUP BY type_id, kind_id")
        .take();
}

contact_rows contact_address_field_counts()
{
    return contact_sql(
               "SELECT max(c) AS c, kind_id AS k FROM (SELECT count(*) AS c, kind_id, id FROM address "
               "GROUP BY kind_id, id) GROUP BY kind_id")
        .take();
}

int contact_number_contact(sqlite3 *db, int comm_id)
{
    return page_int(db, "select id from communication where comm_id=?", comm_id, -1);
}

// -1 means not linked to a phone-book entry, and it also comes back for a number that does not
// exist or whose pb_index is NULL.
int contact_number_pb_index(sqlite3 *db, int comm_id)
{
    return page_int(db, "select pb_index from communication where comm_id=?", comm_id, -1);
}

bool contact_number_set_link(sqlite3 *db, int comm_id, int pb_index, const char *pb_name)
{
    sqlite3_stmt *stmt = page_statement(db, "update communication set pb_index=?, pb_name=? where comm_id=?");
    bool ok = false;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, pb_index);
        // Removing the link with -1 also empties the stored name, whatever pb_name holds.
        // SQLITE_DONE is reached even if no number has this comm_id.
        sqlite3_bind_text(stmt, 2, pb_index == -1 ? "" : pb_name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 3, comm_id);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    return ok;
}

// ------------------------------------------------------------- addresses

contact_rows contact_addresses_of(int id)
{
    return contact_sql("SELECT * FROM address WHERE id = ? ORDER BY kind_id").bind(id).take();
}

bool contact_add_address(const contact_address &a)
{
    return contact_sql("INSERT INTO address (id, street, zip, city, country, province, kind_id) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(a.id)
        .bind(a.street)
        .bind(a.zip)
        .bind(a.city)
        .bind(a.country)
        .bind(a.province)
        .bind(a.kind_id)
        .run();
}

// Finds the contact a number, address or note belongs to; -1 when the row does not exist or the
// names are refused.
int contact_of_child(sqlite3 *db, const char *table, const char *key_column, int key)
{
    // Names only from the store's own tables, never from outside.
    const int t = table && key_column ? table_with_column(table, key_column) : -1;
    if (t < 0 &&
        !(table && key_column && std::strcmp(table, "note") == 0 && std::strcmp(key_column, "note_id") == 0))
        return -1;
    const std::string sql = std::string("select id from ") + table + " where " + key_column + "=?";
    return page_int(db, sql.c_str(), key, -1);
}

// ----------------------------------------------------------------- notes

contact_rows contact_notes_titled(int id, const char *title, const char *owner)
{
    return contact_sql("SELECT * FROM note WHERE id = ? AND title = ? AND owner = ?")
        .bind(id)
        .bind(title)
        .bind(owner)
        .take();
}

contact_rows contact_notes_titled_text(const char *id, const char *title, const char *owner)
{
    return contact_sql("SELECT * FROM note WHERE id = ? AND title = ? AND owner = ?")
        .bind(id)
        .bind(title)
        .bind(owner)
        .take();
}

// Returns how many notes were changed, so 0 may mean a failure or that there is no such note. The
// count is read directly after the statement, before another one can replace it.
int contact_note_update_titled(int id, const char *title, const char *owner, const char *text,
                               const char *date)
{
    contact_sql q("UPDATE note SET note = ?, date = ? WHERE id = ? AND title = ? AND owner = ?");
    q.bind(text).bind(date).bind(id).bind(title).bind(owner);
    return q.run() ? sqlite3_changes(open_db) : 0;
}

bool contact_note_update_text(const char *note_id, const char *text, const char *date)
{
    return contact_sql("UPDATE note SET note = ?, date = ? WHERE note_id = ?")
        .bind(text)
        .bind(date)
        .bind(note_id)
        .run();
}

// The two forms differ in more than the binding. Without as_text the note is created empty and
// text is not used; with it the text is stored at once. The date stays NULL in both.
long long contact_note_insert(const char *id, const char *title, const char *owner, const char *text,
                              bool as_text)
{
    if (!as_text)
        return contact_sql("INSERT INTO note (id, title, owner, note) VALUES (?, ?, ?, '')")
            .bind(std::atoi(id))
            .bind(title)
            .bind(owner)
            .insert();
    return contact_sql("INSERT INTO note (id, title, owner, note) VALUES (?, ?, ?, ?)")
        .bind(id)
        .bind(title)
        .bind(owner)
        .bind(text)
        .insert();
}

bool contact_note_owner(sqlite3 *db, int note_id, std::string *owner)
{
    sqlite3_stmt *stmt = page_statement(db, "select owner from note where note_id=?");
    bool found = false;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, note_id);
        // An owner of NULL is reported as not found, so true always comes with a stored owner.
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
            found = true;
            *owner = column_string(stmt, 0);
        }
    }
    sqlite3_finalize(stmt);
    return found;
}

// ------------------------------------------------------------- reminders

contact_rows contact_reminders_of(const char *user, bool by_due_date)
{
    return contact_sql(by_due_date ? "SELECT * FROM reminder WHERE user = ? ORDER BY due_on"
                                   : "SELECT * FROM reminder WHERE user = ?")
        .bind(user)
        .take();
}

// Finds the reminder only when it is addressed to this user. contact_reminder_involving also
// accepts the one who created it.
contact_rows contact_reminder_own(int reminder_id, const char *user)
{
    return contact_sql("SELECT reminder_id FROM reminder WHERE reminder_id = ? AND user = ?")
        .bind(reminder_id)
        .bind(user)
        .take();
}

contact_rows contact_reminder_involving(const char *reminder_id, const char *user)
{
    return contact_sql("SELECT * FROM reminder WHERE reminder_id = ? AND (created_by = ? OR user = ?)")
        .bind(reminder_id)
        .bind(user)
        .bind(user)
        .take();
}

// created_on is not among the columns and stays NULL. The result is the new reminder's id, or -1.
long long contact_reminder_insert(const contact_reminder &r)
{
    return contact_sql(
               "INSERT INTO reminder (created_by, user, id, number, due_on, comment) VALUES (?, ?, ?, "
               "?, ?, ?)")
        .bind(r.created_by)
        .bind(r.user)
        .bind(r.id)
        .bind(r.number)
        .bind(r.due_on)
        .bind(r.comment)
        .insert();
}

namespace
{
// Fills the six columns in the order of kReminderUpdate. The reminder's id is the seventh place,
// and each of the two update functions binds it in its own type afterwards.
contact_sql &bind_reminder(contact_sql &q, const contact_reminder &r)
{
    return q.bind(r.created_by).bind(r.user).bind(r.id).bind(r.number).bind(r.due_on).bind(r.comment);
}
constexpr const char *kReminderUpdate = "UPDATE reminder SET created_by = ?, user = ?, id = ?, number = ?, "
                                        "due_on = ?, comment = ? WHERE reminder_id = ?";
} // namespace

// The statement filters by the id alone, so whether the user may change the reminder has to be
// settled by the caller. An unknown id still gives true.
bool contact_reminder_update(const char *reminder_id, const contact_reminder &r)
{
    contact_sql q(kReminderUpdate);
    return bind_reminder(q, r).bind(reminder_id).run();
}

bool contact_reminder_update(int reminder_id, const contact_reminder &r)
{
    contact_sql q(kReminderUpdate);
    return bind_reminder(q, r).bind(reminder_id).run();
}

// Only the addressee's own reminders are deleted. True says that the statement ran, not that a row
// was removed; contact_changes gives the number.
bool contact_reminder_delete(const char *reminder_id, const char *user)
{
    return contact_sql("DELETE FROM reminder WHERE reminder_id = ? AND user = ?")
        .bind(reminder_id)
        .bind(user)
        .run();
}

bool contact_reminder_delete(int reminder_id, const char *user)
{
    return contact_sql("DELETE FROM reminder WHERE reminder_id = ? AND user = ?")
        .bind(reminder_id)
        .bind(user)
        .run();
}

// ----------------------------------------------------------- caller list

namespace
{
// " AND column = 1 " for 1, " AND column = 0 " for 2, nothing otherwise.
std::string choice_filter(int choice, const char *column)
{
    // For the column internal, 1 adds " AND internal = 1 ", 2 adds " AND internal = 0 ", and
    // anything else adds no condition. The column name goes into the text as it is, so only fixed
    // names may be passed.
    if (choice == 1)
        return std::string(" AND ") + column + " = 1 ";
    if (choice == 2)
        return std::string(" AND ") + column + " = 0 ";
    return "";
}
} // namespace

// Gives at most 500 calls of one extension, newest entry first. An offset above 0 is not a number
// of rows to skip but the lowest entry_id wanted. since is exclusive: an entry with exactly that
// time is not returned.
contact_rows contact_callerlist_page(const char *extension, const contact_callerlist_filter &filter)
{
    const bool since = filter.since && *filter.since;
    std::string sql = "SELECT * FROM callerlist WHERE ";
    if (filter.offset > 0)
        sql += " entry_id >= ? AND ";
    if (since)
        sql += " time > ? AND ";
    sql += " pbx_user = ? ";
    sql += choice_filter(filter.internal, "internal");
    sql += choice_filter(filter.outgoing, "incoming");
    sql += choice_filter(filter.reached, "state");
    sql += " ORDER BY entry_id DESC  LIMIT 500";
    contact_sql q(sql);
    // These tests repeat the ones that built the statement. A clause and its bind must appear or
    // be missing together, or the later values would move to the wrong places.
    if (filter.offset > 0)
        q.bind(filter.offset);
    if (since)
        q.bind(filter.since);
    q.bind(extension);
    return q.take();
}

contact_rows contact_callerlist_missed(const char *since, const char *extension, bool with_internal)
{
    // An aggregate without GROUP BY gives one row even when nothing matches: missed is 0 then and
    // latest is NULL. Counted are incoming calls with state 0, and internal ones only when they
    // are asked for.
    std::string sql = "SELECT count(*) AS missed, max(time) AS latest FROM callerlist WHERE time > ? AND "
                      "pbx_user = ? ";
    if (!with_internal)
        sql += " AND internal = 0 ";
    sql += " AND incoming = 1 AND state = 0";
    return contact_sql(sql).bind(since).bind(extension).take();
}

contact_rows contact_callerlist_of(const char *extension)
{
    return contact_sql("SELECT * FROM callerlist WHERE pbx_user = ? ORDER BY time").bind(extension).take();
}

// The extension is part of the condition, so an entry of another extension stays; the result is
// true even then.
bool contact_callerlist_delete(int entry_id, const char *extension)
{
    return contact_sql("DELETE FROM callerlist WHERE entry_id = ? AND pbx_user = ?")
        .bind(entry_id)
        .bind(extension)
        .run();
}

bool contact_callerlist_extension(int entry_id, std::string *extension)
{
    contact_rows rows =
        contact_sql("SELECT pbx_user FROM callerlist WHERE entry_id = ?").bind(entry_id).take();
    if (!rows.step())
        return false;
    // An entry whose pbx_user is NULL counts as found and gives an empty text.
    const char *text = rows.text("pbx_user");
    *extension = text ? text : "";
    return true;
}

bool contact_callerlist_mark(int entry_id)
{
    return contact_sql("UPDATE callerlist SET mark = 1 WHERE entry_id = ?").bind(entry_id).run();
}

// ----------------------------------------------------------------- pages

int contact_select_readable(db_value_handler *handler, int id, bool administrator, const char *login)
{
    // Text for a format function, so the doubled percent sign stands for a single one. The pattern
    // '%' accepts any owner except NULL; such contacts appear only when bit 1 of their permissions
    // is set.
    if (administrator)
        return dbvh_select(
            handler, "select * from contact where id=%i and (owner LIKE '%%' or (permissions & 1 = 1))", id);
    return dbvh_select(handler, "select * from contact where id=%i and (owner='%q' or (permissions & 1 = 1))",
                       id, login ? login : "");
}

int contact_select_numbers(db_value_handler *handler, int id)
{
    return dbvh_select(
        handler, "SELECT * FROM communication where id=%i ORDER BY type_id, kind_id DESC, standard DESC", id);
}

int contact_select_numbers_unordered(db_value_handler *handler, int id)
{
    return dbvh_select(handler, "select * from communication where id=%i", id);
}

int contact_select_addresses(db_value_handler *handler, int id)
{
    return dbvh_select(handler, "select * from address where id=%i order by kind_id", id);
}

int contact_select_notes(db_value_handler *handler, int id, const char *owner)
{
    return dbvh_select(handler, "select * from note where id=%i and owner='%q' order by date", id,
                       owner ? owner : "");
}

int contact_select_number(db_value_handler *handler, int comm_id)
{
    return dbvh_select(handler, "select * from communication where comm_id=%i", comm_id);
}

bool contact_delete_addresses_notes(sqlite3 *db, int id)
{
    // The second statement runs only when the first succeeded. There is no transaction here, so
    // after a false result the addresses may already be gone unless the caller has one open.
    return page_run(db, "delete from address where id=?", id) &&
           page_run(db, "delete from note where id=?", id);
}

// Keeps reminders and calls when their contact goes away and sets their id to -1, the value
// contact_func_add_callerlist_entry also stores for a caller without a contact.
bool contact_detach_reminders_calls(sqlite3 *db, int id)
{
    return page_run(db, "update reminder set id=-1 where id=?", id) &&
           page_run(db, "update callerlist set id=-1 where id=?", id);
}

const char *contact_language_options_sql()
{
    return "select lng_id, name from language";
}

std::string contact_greeting_options_sql(int lng_id)
{
    // The language is an integer written out, so no foreign text can get into the statement.
    return "select greeting_id, greeting from greeting where lng_id=" + std::to_string(lng_id);
}

// ------------------------------------------------------- phone-book sync

namespace
{
// The query must have one place and the columns comm_id, pb_name and realnumber in that order. The
// place is filled with text if that is given, otherwise with key. A failed statement gives an
// empty list, just as no match does.
std::vector<contact_pb_number> pb_numbers(sqlite3 *db, const char *sql, const std::string *text, int key)
{
    std::vector<contact_pb_number> rows;
    sqlite3_stmt *stmt = page_statement(db, sql);
    if (!stmt)
        return rows;
    if (text)
        sqlite3_bind_text(stmt, 1, text->c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_int(stmt, 1, key);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int(stmt, 0), column_string(stmt, 1), column_string(stmt, 2)});
    sqlite3_finalize(stmt);
    return rows;
}
} // namespace

std::vector<contact_pb_number> contact_pb_numbers_at(sqlite3 *db, int pb_index)
{
    return pb_numbers(db, "select comm_id, pb_name, realnumber from communication where pb_index=?", nullptr,
                      pb_index);
}

std::vector<contact_pb_number> contact_pb_numbers_of(sqlite3 *db, const std::string &realnumber)
{
    return pb_numbers(db, "select comm_id, pb_name, realnumber from communication where realnumber=?",
                      &realnumber, 0);
}

bool contact_pb_link(sqlite3 *db, int comm_id, int pb_index)
{
    // Changes the link only. The stored pb_name stays, unlike in contact_number_set_link, which
    // writes both.
    return contact_sql(db, "update communication set pb_index=? where comm_id=?")
        .bind(pb_index)
        .bind(comm_id)
        .run();
}

bool contact_pb_unlink(sqlite3 *db, int comm_id)
{
    return contact_sql(db, "update communication set pb_index=-1 where comm_id=?").bind(comm_id).run();
}

bool contact_pb_rename(sqlite3 *db, int comm_id, const std::string &pb_name, int pb_index)
{
    return contact_sql(db, "update communication set pb_name=?, pb_index=? where comm_id=?")
        .bind(pb_name)
        .bind(pb_index)
        .bind(comm_id)
        .run();
}

bool contact_pb_renumber(sqlite3 *db, int comm_id, const std::string &realnumber, const std::string &number,
                         int pb_index)
{
    return contact_sql(db, "update communication set realnumber=?, number=?, pb_index=? where comm_id=?")
        .bind(realnumber)
        .bind(number)
        .bind(pb_index)
        .bind(comm_id)
        .run();
}

// Makes a contact and its one number from a phone-book entry. The contact belongs to "admin" with
// permissions 3, so it passes any rule whose mask is 1, 2 or 3. The two inserts are separate; a
// caller who wants both or neither needs a transaction around the call.
bool contact_pb_insert(sqlite3 *db, const std::string &name, const std::string &realnumber,
                       const std::string &number, int pb_index)
{
    contact_sql contact(db, "insert into contact (owner, permissions, lng_id, greeting_id, name) "
                            "values ('admin', 3, ?, 0, ?)");
    const long long id = contact.bind(contact_language_id()).bind(name).insert();
    if (id < 0)
        return false;
    contact_sql comm(db, "insert into communication (type_id, kind_id, standard, rings, pb_index, pb_name, "
                         "realnumber, number, id, powerdial) values (?, 1, 1, 4, ?, ?, ?, ?, ?, 0)");
    // The type is 1 (mobile) or 0 (phone) by the prefix of the normalised number. The fixed values
    // in the statement make it a business number and the standard one, with 4 rings and no power
    // dialling.
    return comm.bind(is_mobile_number(realnumber.c_str()) ? 1 : 0)
        .bind(pb_index)
        .bind(name)
        .bind(realnumber)
        .bind(number)
        .bind(static_cast<int>(id))
        .run();
}

// ------------------------------------------------------------- directory

namespace
{

// Prepared statements of the directory by their text, kept while the
// database stays open.  Every use binds, steps and resets within one call,
// so that searches of several connections can share them.
struct statement_cache {
    // The connection the statements were prepared on. If it differs from open_db, cached_statement
    // discards the whole cache.
    sqlite3 *db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> statements;
};
statement_cache directory_cache;
constexpr std::size_t kCacheMax = 64; // filter shapes differ in text only by their structure

// Returns a statement that is reset, with all places NULL, or null on failure. It belongs to the
// cache and must not be finalized by the caller. A later call may empty a full cache, so a
// statement has to be read and reset before other texts are asked for.
sqlite3_stmt *cached_statement(const std::string &sql)
{
    sqlite3 *db = open_db;
    if (!db)
        return nullptr;
    if (directory_cache.db != db) {
        directory_cache_clear();
        directory_cache.db = db;
    }
    auto found = directory_cache.statements.find(sql);
    if (found != directory_cache.statements.end()) {
        // Both are needed: the reset allows a new run, and the clearing keeps values of the last
        // use out of places that stay unbound, which ids_statement depends on.
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }
    // At 64 texts everything is dropped, instead of choosing one to go. The clearing also forgets
    // the connection, hence the assignment after it.
    if (directory_cache.statements.size() >= kCacheMax) {
        directory_cache_clear();
        directory_cache.db = db;
    }
    sqlite3_stmt *stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so that it does
    // not take its memory from the small pool meant for short-lived ones.
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "LDAP-SQL error: %s\n", sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    directory_cache.statements.emplace(sql, stmt);
    return stmt;
}

void bind_texts(sqlite3_stmt *stmt, const std::vector<std::string> &params)
{
    // params[0] goes to place 1. Any place behind the params is left for the caller, such as the
    // last id in contact_directory_page.
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT);
}

// In the order of kTables, with the position as the table number and as the bit in
// contact_directory_tables.
constexpr const char *kTableNames[] = {"contact", "communication", "address"};
constexpr const char *kFullName = "contact.firstname || ' ' || contact.name";

// The statement of the page's contact ids (ascending).  Ids close together
// (a range at most twice as long as the list) are one range of the id
// index, read in one pass; the rows of ids between them that the page does
// not hold are the caller's to skip.  Otherwise an IN list with a
// power-of-two number of places, so that a few statement texts serve every
// page size; places beyond the page's ids stay NULL and match nothing.
sqlite3_stmt *ids_statement(const std::vector<long long> &ids, const char *select, const char *order)
{
    const int n = static_cast<int>(ids.size());
    // The ids have to be ascending, since only the first and last are looked at. For 10, 12, 15
    // the distance 5 is below 6 and the range is read; for 10, 12, 17 it is 7 and the list is
    // used.
    if (n > 0 && ids.back() >= ids.front() && ids.back() - ids.front() < 2LL * n) {
        sqlite3_stmt *stmt = cached_statement(std::string(select) + " WHERE id BETWEEN ? AND ? " + order);
        if (stmt) {
            sqlite3_bind_int64(stmt, 1, ids.front());
            sqlite3_bind_int64(stmt, 2, ids.back());
        }
        return stmt;
    }
    // Three ids take four places, five take eight. An empty list gets one place that stays NULL,
    // which gives a statement without rows rather than a syntax error.
    int places = 1;
    while (places < n)
        places *= 2;
    std::string sql = std::string(select) + " WHERE id IN (";
    for (int i = 0; i < places; ++i)
        sql += i ? ",?" : "?";
    sql += std::string(") ") + order;
    sqlite3_stmt *stmt = cached_statement(sql);
    if (!stmt)
        return nullptr;
    for (int i = 0; i < n; ++i)
        sqlite3_bind_int64(stmt, i + 1, ids[i]);
    return stmt;
}

} // namespace

namespace
{
// Rows of the text index per column and piece ("column:piece"), kept with
// the statements.
std::unordered_map<std::string, long long> text_index_rows;
constexpr std::size_t kTextIndexRowsMax = 16384;

// Finalizes the statements, so none handed out before may be used afterwards. The row counts go
// with them, as they describe the same connection.
void directory_cache_clear()
{
    for (auto &entry : directory_cache.statements)
        sqlite3_finalize(entry.second);
    directory_cache.statements.clear();
    directory_cache.db = nullptr;
    text_index_rows.clear();
}
} // namespace

long long contact_db_text_index_rows(const char *index_column, std::string_view piece)
{
    std::string key = std::string(index_column) + ":";
    // ASCII letters are made small in the key, because the trigram tokenizer ignores case by
    // default and both spellings would count the same rows.
    for (char c : piece)
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The connection is compared too, as the counts of an earlier database could still be here
    // until the cache notices the change.
    if (auto found = text_index_rows.find(key);
        found != text_index_rows.end() && directory_cache.db == open_db)
        return found->second;
    sqlite3_stmt *q = cached_statement("SELECT count(*) FROM contact_fts WHERE contact_fts MATCH ?");
    if (!q)
        return -1;
    // The piece becomes a quoted FTS5 string limited to one column: a"b in name gives name :
    // "a""b". Inside the quotes the operators of the query language have no meaning. A piece of
    // fewer than three characters has no trigram and finds no rows.
    std::string match = std::string(index_column) + " : \"";
    for (char c : piece)
        match += c == '"' ? std::string("\"\"") : std::string(1, c);
    match += '"';
    sqlite3_bind_text(q, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    const long long rows = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_reset(q);
    // A failure gives -1 and is not kept, so the next call tries again.
    if (rows >= 0) {
        if (text_index_rows.size() >= kTextIndexRowsMax)
            text_index_rows.clear();
        text_index_rows.emplace(std::move(key), rows);
    }
    return rows;
}

// Turns a table number and field into the text for a statement. An unknown name becomes NULL,
// which makes a comparison with it unknown instead of putting the name into the SQL.
std::string contact_directory_column(int table, const char *field)
{
    if (table == CONTACT_TABLE_CONTACT && std::strcmp(field, "fullname") == 0)
        return kFullName;
    if (table < 0 || table > 2 || table_with_column(kTableNames[table], field) != table)
        return "NULL";
    return std::string(kTableNames[table]) + "." + field;
}

const char *contact_directory_text_index_condition()
{
    // The rowid of the index is the contact's id, as the triggers write it. The one place takes an
    // FTS5 expression and not a plain search text.
    return "contact.id IN (SELECT rowid FROM contact_fts WHERE contact_fts MATCH ?)";
}

namespace
{
// The directory reads its matches in pages of 250 contacts, each page a run
// of the condition from the last id on.  Through an index every run reads
// all the candidate rows again (they come in the index's order, not the
// ids'), so K candidates cost K a page and about K * K / 250 in all, where
// the scan reads each of the table's N rows once over all the pages.  An
// index narrows while its candidates stay below the root of 250 * N, where
// the two meet (a page's worth at least).  The rows are counted no further
// than that bound: the decision costs at most what the index would read for
// one page.
constexpr long long kDirectoryPage = 250;

// For 100000 rows the root of 250 * 100000 is 5000. For 200 rows it would be 223, and the page's
// 250 is used. When the table is empty or the query fails, rows is 0 and 250 comes back too.
long long narrowing_bound(const char *table)
{
    long long rows = 0;
    // The highest row id: a look-up, not a count, and never below the rows.
    if (sqlite3_stmt *q = cached_statement(std::string("SELECT max(rowid) FROM ") + table)) {
        if (sqlite3_step(q) == SQLITE_ROW)
            rows = sqlite3_column_int64(q, 0);
        sqlite3_reset(q);
    }
    return std::max(kDirectoryPage, static_cast<long long>(std::sqrt(static_cast<double>(kDirectoryPage) *
                                                                     static_cast<double>(rows))));
}

// Whether the rows of the condition in the index (its ranges bound in
// order) stay below the bound of the table the search reads.
bool ranges_narrow(const char *index, const char *table, const std::string &condition,
                   const std::vector<std::pair<std::string, std::string>> &ranges)
{
    // Asked for before the statement below is fetched, because it uses the cache itself and could
    // empty it.
    const long long bound = narrowing_bound(table);
    sqlite3_stmt *q = cached_statement("SELECT count(*) FROM (SELECT 1 FROM " + std::string(index) +
                                       " WHERE " + condition + " LIMIT ?)");
    if (!q)
        return true; // the search itself will say what is wrong
    int at = 1;
    // Two places for each range, in the order of the condition, and the limit last. A count that
    // reaches the limit equals the bound and is therefore not below it.
    for (const auto &[low, high] : ranges) {
        sqlite3_bind_text(q, at++, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(q, at++, high.data(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(q, at, bound);
    const long long rows = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_reset(q);
    return rows < bound;
}
} // namespace

// Answers whether a prefix search on the column is better read through its NOCASE index. Where
// there is nothing to judge, for an unknown column, no database or no prefixes, the answer is
// true.
bool contact_db_prefix_ranges_narrow(std::string_view column, const std::vector<std::string> &lows)
{
    const directory_index *index = nullptr;
    for (const directory_index &i : directory_indexes)
        if (i.nocase && column == i.column)
            index = &i;
    if (!open_db || !index || lows.empty())
        return true;
    std::string condition;
    std::vector<std::pair<std::string, std::string>> ranges;
    for (const std::string &low : lows) {
        // The upper end is made by raising the last byte by one, which does not work for 0xff, and
        // an empty prefix has no last byte.
        if (low.empty() || static_cast<unsigned char>(low.back()) == 0xff)
            return true; // no range to count
        // The prefix "mei" gives the range from "mei" up to but not including "mej", which holds
        // exactly the texts that begin with it.
        std::string high = low;
        high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
        ranges.emplace_back(low, std::move(high));
        // The column gets into the text only after it was found in directory_indexes. Collation
        // and expression are those of the index, so that the engine can read the ranges from it.
        condition += std::string(condition.empty() ? "" : " OR ") + "((" + std::string(column) +
                     ") COLLATE NOCASE >= ? AND (" + std::string(column) + ") COLLATE NOCASE < ?)";
    }
    return ranges_narrow(index->table, index->table, condition, ranges);
}

// Gives a condition that limits the numbers to those with one of the spellings at some place, or
// an empty text when a scan should be used. For a non-empty result the caller binds two values per
// spelling, in the same order, from contact_directory_number_place_range.
std::string contact_directory_number_places_condition(const std::vector<std::string> &spellings)
{
    if (!open_db || open_db != tail_index_db || spellings.empty())
        return std::string();
    // Numbers too long for the index have the empty tail. They are always let through, so the
    // search's own comparison still has to decide on them.
    std::string ranges = "tail = ''";
    std::vector<std::pair<std::string, std::string>> bounds;
    for (const std::string &spelling : spellings) {
        ranges += " OR (tail >= ? AND tail < ?)";
        bounds.push_back(contact_directory_number_place_range(spelling));
    }
    // A piece most numbers hold (a common area code) is read faster by the
    // scan than through its places.
    if (!ranges_narrow("communication_tail", "communication", ranges, bounds))
        return std::string();
    return "communication.comm_id IN (SELECT comm_id FROM communication_tail WHERE " + ranges + ")";
}

std::pair<std::string, std::string> contact_directory_number_place_range(std::string_view piece)
{
    // A piece longer than 16 characters is cut to the length of the stored tails and then finds
    // candidates only. For 0309 the range runs from 0309 to "030:", as ':' follows '9'. An empty
    // piece gives two empty ends and thus no rows.
    std::string low(piece.substr(0, kTailLength)), high = low;
    if (!high.empty())
        high.back() = static_cast<char>(high.back() + 1);
    return {low, high};
}

// The form for a known user has one place for the login, the anonymous one has none. The params of
// the search must match the form chosen.
const char *contact_directory_read_rule(bool anonymous)
{
    return anonymous ? "(contact.permissions & 1 = 1)"
                     : "(contact.owner = ? OR (contact.permissions & 1 = 1))";
}

// Each bit names a table: 1 contact, 2 communication, 4 address. The value 5 adds "contact,
// address" to the list and " AND address.id=contact.id" to the condition. Both texts are appended
// to, and since the joins begin with AND, the condition must already hold something.
void contact_directory_tables(int tables, std::string *list, std::string *cond)
{
    const char *previous = nullptr;
    for (int i = 0; i < 3; ++i) {
        if (!(tables & (1 << i)))
            continue;
        if (previous) {
            *list += ", ";
            *cond += std::string(" AND ") + kTableNames[i] + ".id=" + previous + ".id";
        }
        *list += kTableNames[i];
        previous = kTableNames[i];
    }
}

std::string contact_directory_count_text(const std::string &tables, const std::string &condition)
{
    // A contact with several matching numbers is one row per number in the join; DISTINCT counts
    // it once.
    return "SELECT COUNT(*) AS c FROM (SELECT DISTINCT contact.id, 'person' AS objectclass FROM " + tables +
           " WHERE " + condition + ")";
}

long long contact_directory_count(const std::string &tables, const std::string &condition,
                                  const std::vector<std::string> &params)
{
    long long count = 0;
    if (sqlite3_stmt *q = cached_statement(contact_directory_count_text(tables, condition))) {
        bind_texts(q, params);
        if (sqlite3_step(q) == SQLITE_ROW)
            count = sqlite3_column_int64(q, 0);
        // Without the reset the statement would stay active in the cache and keep its read lock on
        // the database.
        sqlite3_reset(q);
    }
    return count;
}

sqlite3_stmt *contact_directory_page(const std::string &tables, const std::string &condition,
                                     const std::vector<std::string> &params, long long after, int rows,
                                     std::string *text)
{
    // Pages go on from an id and not from a row count: after is the last id of the page before,
    // and a negative value asks for the first page. Contacts added or removed in the meantime
    // therefore do not shift the later pages.
    const bool first = after < 0;
    *text = "SELECT contact.id, " + std::string(kFullName) +
            ", contact.name, contact.firstname, contact.company, contact.title FROM " + tables + " WHERE " +
            (first ? condition : "(" + condition + ") AND contact.id > ?") +
            // The contact table alone has one row per contact: no grouping
            // (and no sorter) is needed for the ids' order.
            (tables == kTableNames[0] ? "" : " GROUP BY contact.id") + " ORDER BY contact.id LIMIT " +
            std::to_string(rows);
    // The parentheses around the condition keep an OR in it from bypassing the test of the id. The
    // number of rows is part of the text, so each page size has its own cached statement.
    sqlite3_stmt *page = cached_statement(*text);
    if (!page)
        return nullptr;
    bind_texts(page, params);
    // The place of the id comes after all params, so its number is their count plus one.
    if (!first)
        sqlite3_bind_int64(page, static_cast<int>(params.size() + 1), after);
    return page;
}

sqlite3_stmt *contact_directory_numbers(const std::vector<long long> &ids)
{
    // Sorted by contact first, in the order of the page, so the caller can go through contacts and
    // numbers side by side. As the range form may also bring rows of other contacts, the id column
    // has to be compared.
    return ids_statement(ids, "SELECT id, type_id, kind_id, number FROM communication",
                         "ORDER BY id, standard DESC, kind_id DESC, comm_id");
}

sqlite3_stmt *contact_directory_addresses(const std::vector<long long> &ids)
{
    return ids_statement(ids, "SELECT id, kind_id, street, zip, city, country, province FROM address",
                         "ORDER BY id, addr_id");
}

contact_read_transaction::contact_read_transaction()
{
    // Begins a transaction only if none is open, so that all pages of a search see one state of
    // the file. Inside a transaction of the caller, open keeps its value and the destructor leaves
    // the commit to the caller.
    if (open_db && sqlite3_get_autocommit(open_db))
        if (sqlite3_stmt *begin = cached_statement("BEGIN"))
            open = sqlite3_step(begin) == SQLITE_DONE;
}

contact_read_transaction::~contact_read_transaction()
{
    if (!open || !open_db)
        return;
    sqlite3_stmt *commit = cached_statement("COMMIT");
    // When the COMMIT cannot be run, the ROLLBACK ends the transaction, so that it does not stay
    // open and block the next BEGIN. Nothing is lost by it, as long as only reads took place.
    if (!commit || sqlite3_step(commit) != SQLITE_DONE)
        sqlite3_exec(open_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (commit)
        sqlite3_reset(commit);
}

// The result tells whether the row exists, not whether a sync took place: base_script stores 0.
// contact_set_sync_time needs this answer to choose between updating and inserting. When false
// comes back, synced is unchanged.
bool contact_sync_time(sqlite3 *db, long long *synced)
{
    sqlite3_stmt *stmt = page_statement(db, "select value from meta where key='sync_ts'");
    bool stored = false;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        stored = true;
        *synced = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return stored;
}

void contact_set_sync_time(sqlite3 *db, bool stored, long long now)
{
    // meta has no unique key, so an insert while the row exists would add a second one. Hence
    // stored must be what contact_sync_time returned for this connection.
    sqlite3_stmt *stmt = page_statement(db, stored ? "update meta set value=? where key='sync_ts'"
                                                   : "insert into meta (key, value) values ('sync_ts', ?)");
    if (!stmt)
        return;
    sqlite3_bind_int64(stmt, 1, now);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

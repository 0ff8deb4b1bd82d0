/*
 * Keeps call records in an SQLite database and fills it from the PBX. bill_db_upgrade builds the
 * tables in an empty database. An import runs through bill_import_begin, bill_import_add and
 * bill_import_end inside one transaction: records are collected in batches, turned into readable
 * values with the PBX configuration and inserted, and the last id is saved with them.
 * bill_read_job_text puts that id into the job which reads the PBX, and the job is started by
 * bill_read_start, directly or from the cron entry that bill_schedule_update maintains.
 * bill_currency supplies the currency text from the same configuration.
 */
#include "server/records/bill_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/tools_date.h"
#include "server/base/variables.h"
#include "server/kernel/jxcron.h"
#include "server/kernel/smtlib.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_date.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"
#include "server/records/bill_sql.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"

// A printf format with ten slots: the first takes a word such as TEMP or nothing, the other nine
// the table name. The name goes in unquoted, so it has to be a plain identifier. The primary key
// over id and time lets an id occur again with another time, while the same record cannot be
// stored twice.
const char *const bill_record_table_template =
    "CREATE %s TABLE %s (    id INTEGER,   time TIMESTAMP,   number TEXT,   lineno INTEGER,   line TEXT,   "
    "linename TEXT,   user INTEGER,   username TEXT,   carrier TEXT,   s0 INTEGER,   duration INTEGER,   "
    "costs FLOAT,   ucosts FLOAT,   incoming INTEGER,   oldflag INTEGER,   project_id INTEGER,   "
    "object_id INTEGER,   PRIMARY KEY (id, time));CREATE INDEX %s_number ON %s (number);CREATE INDEX "
    "%s_time ON %s (time);CREATE INDEX %s_user ON %s (user);CREATE INDEX %s_carrier ON %s (carrier);";

namespace
{

// The meta row is what bill_db_version looks for, so it marks the database as built. The last_id
// row must exist from the start because an import updates it and does not insert it.
constexpr const char *kOtherTables =
    "CREATE TABLE filter (  id INTEGER PRIMARY KEY,  owner TEXT,  type INTEGER,  active INTEGER,  p1 TEXT,  "
    "p2 TEXT,  p3 TEXT,  p4 TEXT);"
    "CREATE table meta ( key TEXT, value TEXT);INSERT INTO meta (key, value) VALUES (\"version\", 2);"
    "CREATE table archive ( id INTEGER PRIMARY KEY, archivename TEXT, tablename TEXT);"
    "INSERT INTO archive (id, archivename, tablename) VALUES (0, \"stdbill\", \"stdbill\");"
    "INSERT INTO archive (id, archivename, tablename) VALUES (1, \"trash\", \"trash\");"
    "CREATE table objects ( object_id INTEGER PRIMARY KEY, name TEXT, desc TEXT, number TEXT);"
    "CREATE table last_id ( object_id INTEGER PRIMARY KEY, last_id INTEGER);"
    "INSERT INTO last_id (object_id, last_id) VALUES (0, 0);";

// oldflag and object_id are fixed at 0, so project_id is parameter 15, right after incoming at 14.
// OR IGNORE leaves a row that is already stored as it is, including values edited since.
constexpr const char *kInsert =
    "INSERT OR IGNORE INTO stdbill (id, time, number, lineno, line, linename, user, username, carrier, s0, "
    "duration, costs, ucosts, incoming, oldflag, project_id, object_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0)";

// Null before the manager exists, so callers have to check.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// Takes the text out and empties the buffer. The string functions here append, so the shared
// scratch buffer must be empty before its next use.
std::string text_of(safestring *s)
{
    std::string out = safestring_cstr(s);
    safestring_clear(s);
    return out;
}

// A value that goes into a quoted job-language attribute.
std::string line_safe(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // dropped as control characters.
        auto u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && u != 0x7f && *p != '"' && *p != '\\')
            out += *p;
    }
    return out;
}

} // namespace

// An absolute path:dbf is used as it is: "/data" gives "/data/bill.db". Anything else is resolved
// by var_path, so the default becomes "dbf/bill.db" below its directory.
char *bill_db_path(char *buffer, int size)
{
    const char *dir = ini_get("path:dbf", "dbf");
    if (dir[0] == '/')
        std::snprintf(buffer, size, "%s/bill.db", dir);
    else {
        char relative[512];
        std::snprintf(relative, sizeof relative, "%s/bill.db", dir);
        var_path(buffer, size, relative);
    }
    return buffer;
}

sqlite3 *bill_db()
{
    return databases ? db_find(databases, "bill") : nullptr;
}

// Gives 0 when the query cannot be prepared, as in a new database without a meta table, -1 when
// the table has no version row, and otherwise the stored number. bill_db_upgrade treats the three
// cases differently.
int bill_db_version(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    // No column is called version, so SQLite reads the double-quoted word as a string.
    if (sqlite3_prepare_v2(db, "select * from meta where key=\"version\"", -1, &stmt, nullptr) != SQLITE_OK)
        return 0;
    int version = -1;
    const int columns = sqlite3_column_count(stmt);
    int value_column = -1;
    for (int i = 0; i < columns; ++i)
        if (std::strcmp(sqlite3_column_name(stmt, i), "value") == 0)
            value_column = i;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        if (value_column >= 0)
            version = sqlite3_column_int(stmt, value_column);
    sqlite3_finalize(stmt);
    return version;
}

// Runs the table and its four indexes as one script. On failure part of it may remain, so
// bill_db_upgrade calls this inside a transaction.
int bill_create_record_table(sqlite3 *db, const char *table)
{
    char *sql = sqlite3_mprintf(bill_record_table_template, "", table, table, table, table, table, table,
                                table, table, table);
    bool ok = bill_exec_script(db, sql);
    sqlite3_free(sql);
    return ok ? 1 : 0;
}

// Returns 1 when the database can be used and 0 when it was refused or could not be built. A
// database that already has a version is accepted without any change.
int bill_db_upgrade(sqlite3 *db)
{
    const int version = bill_db_version(db);
    // A meta table without a version row is not ours to rebuild.
    if (version < 0) {
        log_message("bill database has no version: left untouched\n");
        return 0;
    }
    if (version != 0)
        return 1;
    // All tables appear together or not at all. If stdbill were left behind without meta, the next
    // start would see version 0 again and fail on creating stdbill a second time.
    if (!bill_exec_script(db, "BEGIN TRANSACTION"))
        return 0;
    bool ok = bill_create_record_table(db, "stdbill") && bill_create_record_table(db, "trash") &&
              bill_exec_script(db, kOtherTables);
    if (!ok || !bill_exec_script(db, "COMMIT")) {
        bill_exec_script(db, "ROLLBACK");
        return 0;
    }
    return 1;
}

// ------------------------------------------------------------------ import

void bill_import_settings_load(cfg_pool *pool, bill_import_settings *s)
{
    char *prefix = nullptr;
    pool_get_string(pool, 12, 5, 0, &prefix);
    s->line_prefix = prefix ? prefix : "";
    jx_free(prefix);
    int m = 0, q = 0;
    // With floatcost the pool itself says how many decimals a cost has; otherwise it is two.
    if (pool->pbx_features && variables_get_int(pool->pbx_features, "floatcost")) {
        pool_get_byte(pool, 3, 11, 0, &s->decimals, 3);
        pool_get_word(pool, 3, 2, 0, &m, 61);
        pool_get_word(pool, 3, 5, 0, &q, 61);
    } else {
        s->decimals = 2;
        pool_get_word(pool, 3, 2, 0, &m, 6);
        pool_get_word(pool, 3, 5, 0, &q, 6);
    }
    s->multiplier = static_cast<std::uint32_t>(m);
    // record_values divides by this number, so 0 must not get through.
    s->divisor = q == 0 ? 61u : static_cast<std::uint32_t>(q);
    // Ten to the power of decimals: 2 gives 100, 3 gives 1000.
    s->scale = 1.0;
    for (int i = 0; i < s->decimals; ++i)
        s->scale *= 10.0;
    cbc_prefix_table_load(&s->cbc);
}

namespace
{

// The values of one record, with s as scratch text.
void record_values(cfg_pool *pool, bill_import_settings *settings, const bill_record &record,
                   bill_row_values *out, safestring *s)
{
    char buffer[64];

    pbx_date date{};
    seconds_to_pbx_time(record.time, &date);
    // The PBX year has two digits and turns over after 95: 9 becomes 2009, 96 becomes 1996.
    const int year = date.year <= 95 ? 2000 + date.year : 1900 + date.year;
    // Fixed widths with the largest unit first make the stored text sort in order of time.
    std::snprintf(buffer, sizeof buffer, "%.4i-%.2i-%.2i %.2i:%.2i:%.2i", year, date.month, date.day,
                  date.hour, date.minute, date.second);
    out->time = buffer;

    // Names are looked up once per user and kept in the settings, as for lines below. A name
    // changed in the pool during an import is therefore not picked up for users already seen.
    auto &user = settings->users[record.user];
    if (!user) {
        extension_display_name(pool, record.user, s, 0);
        user.emplace(subscriber_to_extension(pool, record.user), text_of(s));
    }
    out->user = user->first;
    out->username = user->second;
    // The output row is reused from record to record, so the previous line must not remain for a
    // record without one.
    out->line.clear();
    out->linename.clear();
    if (record.line <= 100) {
        auto &line = settings->lines[record.line];
        if (!line) {
            line_name(pool, record.line, s);
            // The name has to be taken out before the display name goes into the same buffer.
            std::string name = text_of(s);
            line_display_name(pool, record.line, s, 0);
            line.emplace(name, text_of(s));
        }
        out->line = line->first;
        out->linename = line->second;
    }

    // Costs arrive as whole units: 1250 with two decimals gives "12.50".
    std::snprintf(buffer, sizeof buffer, "%.2f", record.costs / settings->scale);
    out->costs = buffer;
    // 64 bits: the 32-bit product of costs and multiplier wraps.
    const std::uint64_t u =
        static_cast<std::uint64_t>(record.costs) * settings->multiplier / settings->divisor;
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(u) / settings->scale);
    out->ucosts = buffer;

    // The record's number may fill its array without a terminator, so the copy has one byte more.
    char number[sizeof record.number + 1];
    std::memcpy(number, record.number, sizeof record.number);
    number[sizeof record.number] = '\0';
    const char *rest = strip_line_prefix(pool, number);
    out->carrier.clear();
    append_cbc_prefix(&settings->cbc, rest, s);
    out->carrier = text_of(s);
    // This compares pointers, not texts: strip_line_prefix returning its argument means that
    // nothing was removed. With no prefix configured that says nothing, and the number goes on to
    // the other two ways.
    if (!settings->line_prefix.empty() && rest == number) {
        out->number = number; // internal, or without the outside-line prefix
    } else if (!out->line.empty() && line_select_number(pool, s, rest, out->line.c_str())) {
        out->number = text_of(s);
    } else {
        // Drops whatever the attempt above may have left in the buffer before the number is
        // normalized without its carrier prefix.
        safestring_clear(s);
        normalize_number(pool, strip_cbc_prefix(&settings->cbc, rest), s);
        out->number = text_of(s);
    }
}

} // namespace

// For a single record outside an import. The user and line names looked up stay in settings for
// the next call.
void bill_record_values(cfg_pool *pool, bill_import_settings *settings, const bill_record &record,
                        bill_row_values *out)
{
    safestring *s = safestring_new(64, 64);
    record_values(pool, settings, record, out, s);
    safestring_free(s);
}

// State of one import between begin and end. It owns the statement, the batch and the scratch
// buffer; db and pool belong to the caller and must outlive it.
struct bill_import_stream {
    sqlite3 *db;
    cfg_pool *pool;
    // True once the transaction is open and the statement prepared. While false, adding and ending
    // have no effect on the database.
    bool ok = false;
    // Id of the record added last, -1 while there is none.
    long last = -1;
    long stored = 0; // rows new to stdbill; a record read again is ignored
    bill_import_settings settings;
    // Optional because it can be prepared no earlier than in bill_import_begin and is dropped
    // before the transaction ends.
    std::optional<bill_statement> insert;
    std::vector<bill_record> batch;
    // Bound without copying, so it must stay unchanged until the statement has run.
    bill_row_values row;
    safestring *scratch = safestring_new(64, 64);

    bill_import_stream(sqlite3 *database, cfg_pool *config) : db(database), pool(config) {}
    ~bill_import_stream() { safestring_free(scratch); }
    bill_import_stream(const bill_import_stream &) = delete;
    bill_import_stream &operator=(const bill_import_stream &) = delete;

    void write(const bill_record &r);
    void flush()
    {
        for (const bill_record &r : batch)
            write(r);
        batch.clear();
    }
};

// Converts one record and inserts it. SQLITE_STATIC makes SQLite use the strings of row and r in
// place, which holds because both live past the step and all fifteen parameters are bound anew for
// the next record.
void bill_import_stream::write(const bill_record &r)
{
    record_values(pool, &settings, r, &row, scratch);
    sqlite3_stmt *st = insert->stmt;
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, r.id);
    sqlite3_bind_text(st, 2, row.time.c_str(), static_cast<int>(row.time.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, row.number.c_str(), static_cast<int>(row.number.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 4, r.line);
    if (r.line <= 100) {
        sqlite3_bind_text(st, 5, row.line.c_str(), static_cast<int>(row.line.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 6, row.linename.c_str(), static_cast<int>(row.linename.size()), SQLITE_STATIC);
    } else {
        // A reset keeps old bindings, so without these two calls the record would inherit the line
        // of the one before it.
        sqlite3_bind_null(st, 5);
        sqlite3_bind_null(st, 6);
    }
    sqlite3_bind_int(st, 7, row.user);
    sqlite3_bind_text(st, 8, row.username.c_str(), static_cast<int>(row.username.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 9, row.carrier.c_str(), static_cast<int>(row.carrier.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 10, r.s0);
    sqlite3_bind_int64(st, 11, r.duration);
    sqlite3_bind_text(st, 12, row.costs.c_str(), static_cast<int>(row.costs.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 13, row.ucosts.c_str(), static_cast<int>(row.ucosts.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 14, r.in);
    // A project that fills its array has no terminator. The column is INTEGER, so "7" is stored as
    // the number 7, while text that is no number stays text.
    const std::size_t project_length = strnlen(r.project, sizeof r.project);
    sqlite3_bind_text(st, 15, r.project, static_cast<int>(project_length), SQLITE_STATIC);
    // A failed record is reported and skipped; the others are kept.
    if (insert->step() != SQLITE_DONE)
        log_message("bill import: record %u not stored\n", r.id);
    else if (sqlite3_changes(db) > 0)
        ++stored;
}

// Returns a stream even when starting failed, so the caller has to pass it to bill_import_end in
// either case, which frees it.
bill_import_stream *bill_import_begin(sqlite3 *db, cfg_pool *pool)
{
    auto *stream = new bill_import_stream(db, pool);
    bill_import_settings_load(pool, &stream->settings);
    if (!bill_exec_script(db, "BEGIN TRANSACTION"))
        return stream;
    stream->insert.emplace(db, kInsert);
    // Rows from earlier imports get oldflag 1 and new ones are inserted with 0, so afterwards 0
    // marks what the latest import added. A rollback restores the old flags too.
    stream->ok = bill_exec_script(db, "update stdbill set oldflag=1 where oldflag=0") && *stream->insert;
    if (!stream->ok) {
        stream->insert.reset();
        bill_exec_script(db, "ROLLBACK");
        return stream;
    }
    stream->batch.reserve(bill_import_batch_records);
    return stream;
}

// Copies the record and returns 0 if the import never started. A full batch is written at once,
// the rest in bill_import_end.
int bill_import_add(bill_import_stream *stream, const bill_record &record)
{
    if (!stream->ok)
        return 0;
    stream->batch.push_back(record);
    stream->last = record.id;
    if (stream->batch.size() >= static_cast<std::size_t>(bill_import_batch_records))
        stream->flush();
    return 1;
}

namespace
{
// Belongs to the latest import that ended, not to a stream; it is 0 after one that failed or was
// called off.
long last_import_stored = 0;
}

long bill_import_last_stored()
{
    return last_import_stored;
}

// Ends the import and frees the stream on every path. With commit false, records still in the
// batch are dropped and those already inserted are rolled back.
int bill_import_end(bill_import_stream *stream, bool commit)
{
    std::unique_ptr<bill_import_stream> owned(stream);
    last_import_stored = 0;
    if (!stream->ok)
        return 0;
    bool ok = commit;
    if (ok)
        stream->flush();
    // COMMIT fails while a writing statement is still in progress, so the insert is finished
    // first.
    stream->insert.reset();
    // Without any record the old id stays. Otherwise it is saved in the same transaction as the
    // rows, so the two cannot disagree after a failure.
    if (ok && stream->last >= 0)
        ok = bill_exec(stream->db, "update last_id set last_id=? where object_id=0",
                       {bill_value::of(stream->last)});
    if (!ok || !bill_exec_script(stream->db, "COMMIT")) {
        bill_exec_script(stream->db, "ROLLBACK");
        return 0;
    }
    last_import_stored = stream->stored;
    return 1;
}

int bill_import(sqlite3 *db, cfg_pool *pool, bill_pool *bills)
{
    bill_import_stream *stream = bill_import_begin(db, pool);
    // The list is a ring that ends at its own head. The cast relies on the list link being the
    // first thing in a bill_record.
    for (jx_list *item = bills->items.next; item != &bills->items; item = item->next)
        if (!bill_import_add(stream, *reinterpret_cast<bill_record *>(item)))
            break;
    return bill_import_end(stream, true);
}

// Returns 0 for success and 1 for failure, the reverse of bill_import.
int bill_import_pool(bill_pool *bills)
{
    sqlite3 *db = bill_db();
    cfg_pool *pool = local_pool();
    if (!db || !pool || !bills) {
        log_message("bill import: %s missing\n", !db ? "bill database" : "pool");
        return 1;
    }
    return bill_import(db, pool, bills) ? 0 : 1;
}

// Gives 0 when there is no database or no stored id, and the reading job then carries 0.
long bill_last_id()
{
    sqlite3 *db = bill_db();
    if (!db)
        return 0;
    bill_statement s(db, "select last_id from last_id where object_id=0");
    if (!s || s.step() != SQLITE_ROW)
        return 0;
    return static_cast<long>(s.integer(0));
}

// ---------------------------------------------------------- reading job

std::string bill_read_job_text()
{
    // The number from the settings stands between quotes and so passes through line_safe. With a
    // last id of 120 the third job reads "job_bill 0 local 120". The value of num matches the five
    // job attributes.
    return "create num=\"5\" job1=\"job_connect 0 c 9997:" + line_safe(ini_get("admin:msn", "59")) +
           "\" job2=\"job_rvd 0 bill_r\" job3=\"job_bill 0 local " + std::to_string(bill_last_id()) +
           "\" job4=\"job_func 0 bill_pool_to_db\" job5=\"job_connect 1 d\"";
}

namespace
{
int (*g_job_running)(const char *) = nullptr;
}

// Passing null takes the extra check out again, leaving the thread lookup.
void bill_set_job_running_test(int (*running)(const char *thread_name))
{
    g_job_running = running;
}

// Has the signature the cron entry calls. Returns 1 once the job has been sent to its thread,
// which says nothing yet about the reading itself, and 0 otherwise.
int bill_read_start(const char *)
{
    // One reading at a time, for the whole run of its job: the thread lives
    // only until the job manager took the job.
    if (smt_lookup_thread("jobthread", "read_bill") || (g_job_running && g_job_running("read_bill"))) {
        log_message("bill reading still running: not started again\n");
        return 0;
    }
    smt_thread *thread = smt_create_thread("jobthread", "read_bill");
    if (!thread)
        return 0;
    // Built at the moment of starting, so that it carries the latest stored id.
    const std::string job = bill_read_job_text();
    return smt_send_event(&thread->queue->qid, nullptr, "CREATE", job.c_str(),
                          static_cast<std::uint32_t>(job.size() + 1), nullptr, nullptr, nullptr, 0) == 0
               ? 1
               : 0;
}

bool bill_schedule_text(std::string *schedule)
{
    if (ini_get("bill:schedule_active", "0")[0] == '0')
        return false;
    // A cron expression takes precedence over the separate time and day settings.
    const char *cron = ini_get("bill:schedule_cron", "");
    if (*cron) {
        *schedule = cron;
        return true;
    }
    int hour = 0, minute = 0;
    parse_time_hm(ini_get("bill:schedule_time", "00:00"), &hour, &minute);
    const int day = std::atoi(ini_get("bill:schedule_day", "0"));
    char text[64];
    // 06:30 on day 1 gives "30 6 * * 1"; day 0 stands for daily and gives "30 6 * * *".
    std::snprintf(text, sizeof text, "%i %i * * %c", minute, hour,
                  day == 0 ? '*' : static_cast<char>('0' + day));
    *schedule = text;
    return true;
}

// Brings the cron entry in line with the settings, removing it when the schedule is off.
int bill_schedule_update()
{
    std::string schedule;
    if (!bill_schedule_text(&schedule))
        return cron_entry_remove("bill");
    return cron_entry_add("bill", schedule.c_str(), bill_read_start, "");
}

// The text lives in one static buffer that the next call overwrites, so callers must not free it
// or keep the pointer. It holds at most 15 characters and is empty while no configuration is
// loaded.
const char *bill_currency()
{
    static char buffer[16];
    buffer[0] = '\0';
    cfg_pool *pool = local_pool();
    if (!pool || !pool->loaded)
        return buffer;
    char *text = nullptr;
    pool_get_string(pool, 3, 6, 0, &text);
    if (text)
        std::snprintf(buffer, sizeof buffer, "%s", text);
    jx_free(text);
    return buffer;
}

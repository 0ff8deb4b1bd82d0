// The call-billing database bill.db: the call records read from the PBX
// (table stdbill, the waste bin trash and the archive tables arch_<id>),
// each user's filters, the archive list, the projects and the id of the
// last imported record.  This unit owns the schema, the import of the bill
// pool "local" into stdbill, the last id, the reading job and its jxcron
// schedule "bill", and the currency text of the cost columns.
//
// The database is opened by the bill application and registered as "bill"
// in the server's database registry; every user finds it there.  The
// import runs as one transaction with one prepared INSERT OR IGNORE, so a
// record read twice (same id and time) keeps its stored values.  Single
// server thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "server/pbxdata/pbx_numbers.h"

struct bill_pool;
struct bill_record;
struct cfg_pool;
struct sqlite3;

// The statement template of every record table; "%s" is the table name
// (nine times after the leading empty text).
extern const char *const bill_record_table_template;

// The file of "path:dbf" (default "dbf"; a relative directory lies in the
// variable directory) and "/bill.db", in the caller's buffer.
char *bill_db_path(char *buffer, int size);
// The open database "bill" of the registry, or none.
sqlite3 *bill_db();

// Creates the schema of a new database (meta without a version row counts
// as no schema: nothing is touched then and 0 comes back).  1 when the
// database is at version 2 afterwards.
int bill_db_upgrade(sqlite3 *db);
// The schema version: 0 without table meta, -1 with meta but no version row.
int bill_db_version(sqlite3 *db);
// "create %s table %s ..." for one record table, run on db; 1 on success.
int bill_create_record_table(sqlite3 *db, const char *table);

// An import that streams: the records are handed over one by one as they
// are read and go to stdbill in batches of bill_import_batch_records, so
// the memory it takes does not grow with their number.  The whole import
// is still one transaction, opened by bill_import_begin (every older row
// marked old first) and closed by bill_import_end: last_id becomes the id
// of the last record handed over, or stays when there was none.  A record
// the INSERT refuses is reported and skipped; any other failed statement,
// or an end without commit (the reading failed), rolls everything back.
struct bill_import_stream;
constexpr int bill_import_batch_records = 1024;
// Never none; a stream whose start failed takes records and ends with 0.
bill_import_stream *bill_import_begin(sqlite3 *db, cfg_pool *pool);
// Takes one record (copied); 0 once the import has failed.
int bill_import_add(bill_import_stream *stream, const bill_record &record);
// Writes what is left and commits (commit true) or rolls back, and frees
// the stream.  1 when the import was committed.
int bill_import_end(bill_import_stream *stream, bool commit);
// How many records the last committed import added to stdbill (records
// already stored are not counted); 0 after a failed one.
long bill_import_last_stored();

// Imports the records of bills into stdbill of db, reading the numbering,
// the line names and the cost settings from pool: a stream fed in list
// order.  1 on success; 0 when a statement fails, which rolls everything
// back (last_id stays).
int bill_import(sqlite3 *db, cfg_pool *pool, bill_pool *bills);
// The job function "bill_pool_to_db": imports bill pool "local" with pool
// "local" into the database "bill".  0, or 1 when the database or a pool is
// missing or the import failed.
int bill_import_pool(bill_pool *bills);

// The column values the import writes for one record (exposed for tests).
struct bill_row_values {
    std::string time, number, line, linename, username, carrier, costs, ucosts;
    int user = 0;
};
// The pool's cost settings and prefixes, and the names of subscribers and
// lines looked up once per import.
struct bill_import_settings {
    std::string line_prefix; // element (12, 5, 0)
    int decimals = 2;
    std::uint32_t multiplier = 6, divisor = 6;
    double scale = 100.0;
    cbc_prefix_table cbc{};
    std::array<std::optional<std::pair<int, std::string>>, 256> users;
    std::array<std::optional<std::pair<std::string, std::string>>, 256> lines;
};
void bill_import_settings_load(cfg_pool *pool, bill_import_settings *settings);
void bill_record_values(cfg_pool *pool, bill_import_settings *settings, const bill_record &record,
                        bill_row_values *out);

// last_id of object 0; 0 without database or row.
long bill_last_id();

// The cron function of the entry "bill": starts one reading of the call
// records as the job thread "read_bill", unless a reading still runs (its
// thread waits for the job manager, or the job it created has not ended).
// 1 when a reading was started.
int bill_read_start(const char *argument);
// Tells whether the job of the thread of that name still runs; installed by
// the server's start-up (the job manager sits above this library).  Without
// it only a waiting thread counts.
void bill_set_job_running_test(int (*running)(const char *thread_name));
// The job text bill_read_start sends.
std::string bill_read_job_text();
// The schedule from the settings: false when "bill:schedule_active" is off.
bool bill_schedule_text(std::string *schedule);
// Installs, replaces or removes the jxcron entry "bill".
int bill_schedule_update();

// Element (3, 6, 0) of pool "local" cut to 15 characters, in a shared
// buffer; empty when the pool is missing or not loaded.
const char *bill_currency();

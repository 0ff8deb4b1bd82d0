// The call-billing database: the schema of a new file, the import of bill
// pools built here (cost scaling, years, prefixes, lines, conflicts, old
// flags, last id) and the reading schedule's texts.
#include "server/records/bill_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/jxcron.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/pbxdata/pool_access.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"

namespace
{

namespace fs = std::filesystem;

// 2095-03-04 10:11:12 and 1996-05-06 07:00:00 in PBX seconds.
constexpr std::uint32_t kYear95 = 3129617472u;
// PBX seconds count from 1996-01-01 00:00:00: 126 days of 86400 seconds plus 7 hours are 10886400
// + 25200 = 10911600. The 2095 value lies above 2^31, so these times must stay unsigned.
constexpr std::uint32_t kYear96 = 10911600u;

// Flattens a result to one text so that a single comparison covers all its rows: columns are
// joined by |, rows by a line break, and SQL NULL reads as NULL. A statement that cannot be
// prepared gives its error text instead, which then shows up in the failed expectation.
std::string query(sqlite3 *db, const std::string &sql)
{
    std::string out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return "error: " + std::string(sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!out.empty())
            out += "\n";
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i)
                out += "|";
            // The text belongs to the statement and is valid only until the next step or finalize,
            // so it is copied at once. It is a null pointer for SQL NULL, which must not be
            // appended to a string.
            const unsigned char *t = sqlite3_column_text(stmt, i);
            out += t ? reinterpret_cast<const char *>(t) : "NULL";
        }
    }
    sqlite3_finalize(stmt);
    return out;
}

// Every test gets its own in-memory database, already brought to the current schema, together with
// an empty configuration pool and an empty bill pool. No rows carry over from one test to another.
class BillDb : public ::testing::Test
{
  protected:
    sqlite3 *db = nullptr;
    cfg_pool *pool = nullptr;
    bill_pool *bills = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(bill_db_upgrade(db), 1);
        pool = cfgp_new("local", "admin", 0, 0);
        bills = billpool_new("local");
    }
    void TearDown() override
    {
        billpool_free(bills);
        cfgp_free(pool);
        sqlite3_close(db);
    }

    // Appends a record to the bill pool, which keeps ownership; the returned pointer is for
    // further changes. The id is narrowed to 16 bits, user and line to 8 bits, so test values must
    // fit these ranges.
    bill_record *add(int id, std::uint32_t time, std::uint32_t costs, const char *number = "0301234",
                     int line = 5, int user = 11)
    {
        bill_record *r = billpool_add_record(bills);
        r->id = static_cast<std::uint16_t>(id);
        r->time = time;
        r->costs = costs;
        r->user = static_cast<std::uint8_t>(user);
        r->line = static_cast<std::uint8_t>(line);
        r->duration = 90;
        std::snprintf(r->number, sizeof r->number, "%s", number);
        return r;
    }
};

TEST_F(BillDb, NewDatabaseHasTheSchemaAndVersion2)
{
    EXPECT_EQ(query(db, "select value from meta where key='version'"), "2");
    EXPECT_EQ(query(db, "select id, archivename, tablename from archive order by id"),
              "0|stdbill|stdbill\n1|trash|trash");
    EXPECT_EQ(query(db, "select object_id, last_id from last_id"), "0|0");
    EXPECT_EQ(query(db, "select name from sqlite_master where type='table' order by name"),
              "archive\nfilter\nlast_id\nmeta\nobjects\nstdbill\ntrash");
    // The name pattern leaves out the indexes SQLite creates by itself, whose names begin with
    // sqlite_, and counts only those the schema defines.
    EXPECT_EQ(query(db, "select count(*) from sqlite_master where type='index' and tbl_name='stdbill' and "
                        "name like 'stdbill_%'"),
              "4");
    // A second run changes nothing.
    EXPECT_EQ(bill_db_upgrade(db), 1);
    // The upgrade also returns 1 when there is nothing to do, so the row count is what shows that
    // the two archive rows were not inserted again.
    EXPECT_EQ(query(db, "select count(*) from archive"), "2");
}

TEST_F(BillDb, MetaWithoutVersionIsLeftAlone)
{
    // A separate connection is needed because the fixture's database already has its version row.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &other), SQLITE_OK);
    sqlite3_exec(other, "create table meta (key TEXT, value TEXT)", nullptr, nullptr, nullptr);
    EXPECT_EQ(bill_db_version(other), -1);
    EXPECT_EQ(bill_db_upgrade(other), 0);
    // The refused upgrade must not leave a partly built schema behind: meta is still the only
    // table.
    EXPECT_EQ(query(other, "select name from sqlite_master where type='table'"), "meta");
    sqlite3_close(other);
}

TEST_F(BillDb, RecordValuesByCase)
{
    struct row {
        const char *what;
        bool floatcost;
        int decimals;       // (3, 11, 0); -1 absent
        int multiplier;     // (3, 2, 0); -1 absent
        // Absent is -1 and not 0 because 0 is itself a value under test: it is written to the pool
        // and must then count as 61.
        int divisor;        // (3, 5, 0); -1 absent
        const char *prefix; // (12, 5, 0); none absent
        std::uint32_t time;
        std::uint32_t costs;
        const char *number;
        int line;
        // Costs without settings have two decimals: 1234 gives 12.34. With floatcost and three
        // decimals it is 1.234, shown as 1.23. The second text is first multiplied and divided:
        // 6100 * 10 / 61 = 1000 gives 10.00. In the 64-bit case 100000000 * 100 = 10000000000 no
        // longer fits 32 bits.
        const char *time_text, *costs_text, *ucosts_text;
        // A literal is given where the number must come through unchanged: 012 starts with the
        // prefix 0 but has only three digits, and 5551234 does not start with it. Elsewhere the
        // source is the number after prefix removal, so 0301234 with prefix 0 is expected as the
        // normalized form of 301234.
        const char *number_text; // none: normalize_number of number_source
        const char *number_source;
    } const cases[] = {
        {"plain costs", false, -1, -1, -1, nullptr, kYear96, 1234, "0301234", 5, "1996-05-06 07:00:00",
         "12.34", "12.34", nullptr, "0301234"},
        {"floatcost, 3 decimals", true, 3, -1, -1, nullptr, kYear96, 1234, "0301234", 5,
         "1996-05-06 07:00:00", "1.23", "1.23", nullptr, "0301234"},
        {"year 95 is 2095", false, -1, -1, -1, nullptr, kYear95, 0, "0301234", 5, "2095-03-04 10:11:12",
         "0.00", "0.00", nullptr, "0301234"},
        {"divisor 0 counts as 61", false, -1, 10, 0, nullptr, kYear96, 6100, "0301234", 5,
         "1996-05-06 07:00:00", "61.00", "10.00", nullptr, "0301234"},
        {"64-bit product", false, -1, 100, 1, nullptr, kYear96, 100000000, "0301234", 5,
         "1996-05-06 07:00:00", "1000000.00", "100000000.00", nullptr, "0301234"},
        {"prefix removed", false, -1, -1, -1, "0", kYear96, 0, "0301234", 5, "1996-05-06 07:00:00", "0.00",
         "0.00", nullptr, "301234"},
        {"three digits unchanged", false, -1, -1, -1, "0", kYear96, 0, "012", 5, "1996-05-06 07:00:00",
         "0.00", "0.00", "012", nullptr},
        {"without prefix unchanged", false, -1, -1, -1, "0", kYear96, 0, "5551234", 5, "1996-05-06 07:00:00",
         "0.00", "0.00", "5551234", nullptr},
        {"line 101 has no line", false, -1, -1, -1, nullptr, kYear96, 0, "0301234", 101,
         "1996-05-06 07:00:00", "0.00", "0.00", nullptr, "0301234"},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // One pool serves all cases, so both the pool values and the feature variables are emptied
        // first. Otherwise floatcost or a prefix from one case would change the results of the
        // next.
        cfgp_clear(pool);
        variables_clear(pool->pbx_features);
        if (c.floatcost)
            variables_set(pool->pbx_features, "floatcost", "1");
        if (c.decimals >= 0)
            pool_set_byte(pool, 3, 11, 0, c.decimals, 0);
        if (c.multiplier >= 0)
            pool_set_word(pool, 3, 2, 0, c.multiplier, 0);
        if (c.divisor >= 0)
            pool_set_word(pool, 3, 5, 0, c.divisor, 0);
        if (c.prefix)
            pool_set_string(pool, 12, 5, 0, c.prefix, 0);
        bill_import_settings settings;
        // Must come after the writes above so that the settings hold this case's values, or the
        // defaults for what was left absent.
        bill_import_settings_load(pool, &settings);
        bill_record r{};
        r.time = c.time;
        r.costs = c.costs;
        r.line = static_cast<std::uint8_t>(c.line);
        r.user = 11;
        std::snprintf(r.number, sizeof r.number, "%s", c.number);
        bill_row_values v;
        bill_record_values(pool, &settings, r, &v);
        EXPECT_EQ(v.time, c.time_text);
        EXPECT_EQ(v.costs, c.costs_text);
        EXPECT_EQ(v.ucosts, c.ucosts_text);
        if (c.number_text) {
            EXPECT_EQ(v.number, c.number_text);
        } else {
            safestring *expected = safestring_new(64, 64);
            // The expected text comes from the same normalization with the same pool, so this test
            // depends on which number is passed to it, not on its rules.
            normalize_number(pool, c.number_source, expected);
            EXPECT_EQ(v.number, safestring_cstr(expected));
            safestring_free(expected);
        }
        EXPECT_EQ(v.user, 11);
    }
}

TEST_F(BillDb, ImportStoresOnceAndMarksOld)
{
    add(4, kYear96, 150, "0301234", 5);
    add(5, kYear96 + 60, 0, "0301234", 101);
    ASSERT_EQ(bill_import(db, pool, bills), 1);
    EXPECT_EQ(query(db,
                    "select id, time, costs, oldflag, line is null, linename is null, object_id from stdbill "
                    "order by id"),
              "4|1996-05-06 07:00:00|1.5|0|0|0|0\n5|1996-05-06 07:01:00|0.0|0|1|1|0");
    EXPECT_EQ(query(db, "select last_id from last_id where object_id=0"), "5");
    EXPECT_EQ(bill_import_last_stored(), 2);

    // The same pool again: stored once, all old; a changed value of a
    // stored record does not overwrite it.
    reinterpret_cast<bill_record *>(bills->items.next)->costs = 999;
    ASSERT_EQ(bill_import(db, pool, bills), 1);
    // Both rows are found again by the second import, so none is added and the flags sum to 2.
    // Marking rows old happens on each successful import, even if it stores nothing.
    EXPECT_EQ(query(db, "select count(*), sum(oldflag) from stdbill"), "2|2");
    EXPECT_EQ(bill_import_last_stored(), 0); // what was stored, not what was read
    // Had the changed record been written over the stored one, this would be 9.99.
    EXPECT_EQ(query(db, "select costs from stdbill where id=4"), "1.5");

    // A new record: only it is new.
    billpool_clear(bills);
    add(6, kYear96 + 120, 1);
    ASSERT_EQ(bill_import(db, pool, bills), 1);
    EXPECT_EQ(query(db, "select id from stdbill where oldflag=0"), "6");
    EXPECT_EQ(bill_import_last_stored(), 1);
    EXPECT_EQ(query(db, "select last_id from last_id"), "6");

    // An empty pool only marks every row old; last_id stays.
    billpool_clear(bills);
    ASSERT_EQ(bill_import(db, pool, bills), 1);
    EXPECT_EQ(query(db, "select count(*) from stdbill where oldflag=0"), "0");
    EXPECT_EQ(query(db, "select last_id from last_id"), "6");
}

TEST_F(BillDb, FailedImportKeepsEverything)
{
    add(7, kYear96, 100);
    // This first import succeeds and leaves row 7 as new with a stored count of 1, so both the
    // flag and the count have something to lose in the failing import.
    ASSERT_EQ(bill_import(db, pool, bills), 1);
    // Without the last_id table the import cannot finish: nothing changes.
    sqlite3_exec(db, "drop table last_id", nullptr, nullptr, nullptr);
    billpool_clear(bills);
    add(8, kYear96 + 60, 100);
    EXPECT_EQ(bill_import(db, pool, bills), 0);
    // Row 8 is absent and row 7 still has flag 0, so the marking was undone together with the
    // insert. The stored count is that of the failed import, 0, not the earlier 1.
    EXPECT_EQ(query(db, "select id, oldflag from stdbill"), "7|0");
    EXPECT_EQ(bill_import_last_stored(), 0);
}

// More records than one batch: every batch goes into the one transaction,
// so the end decides for all of them.  A reading that fails midway, or a
// last_id that cannot be written, leaves the database as it was.
TEST_F(BillDb, StreamOverSeveralBatchesIsOneTransaction)
{
    struct {
        const char *name;
        bool commit;
        bool drop_last_id;
        int result;
        const char *rows; // count, new rows, last id after the end
    } cases[] = {
        {"committed", true, false, 1, "2561|2560|2599"},
        {"reading failed", false, false, 0, "1|1|7"},
        {"last id not written", true, true, 0, "1|1|7"},
    };
    // Two and a half batches, so the end also meets a partly filled one. The multiplication must
    // come first, as 5 / 2 alone would be 2. The expected rows follow from 2560 records: ids 40 to
    // 2599, and with row 7 a total of 2561.
    constexpr int kCount = bill_import_batch_records * 5 / 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The database is shared by the cases, so each one starts from no rows and last id 0. The
        // import of record 7 then sets the state 1|1|7 that a failed stream has to restore.
        sqlite3_exec(db, "delete from stdbill; update last_id set last_id=0", nullptr, nullptr, nullptr);
        billpool_clear(bills);
        add(7, kYear96, 100);
        ASSERT_EQ(bill_import(db, pool, bills), 1);
        // Renaming makes the table unavailable to the import but keeps its content, so the last id
        // can still be compared once the name is back.
        if (c.drop_last_id)
            sqlite3_exec(db, "alter table last_id rename to kept", nullptr, nullptr, nullptr);

        bill_import_stream *stream = bill_import_begin(db, pool);
        bill_record r{};
        for (int i = 0; i < kCount; ++i) {
            r.id = static_cast<std::uint16_t>(40 + i);
            // Each record gets its own id, minute and number, so that none can be taken for a
            // repetition of another and the row count is exact.
            r.time = kYear96 + 60 * static_cast<std::uint32_t>(i + 1);
            r.user = 11;
            r.line = 5;
            std::snprintf(r.number, sizeof r.number, "030%d", i);
            // Adding succeeds in the failing cases too, even while the last_id table is missing.
            // Only the end reports the outcome.
            ASSERT_EQ(bill_import_add(stream, r), 1);
        }
        EXPECT_EQ(bill_import_end(stream, c.commit), c.result);

        if (c.drop_last_id)
            sqlite3_exec(db, "alter table kept rename to last_id", nullptr, nullptr, nullptr);
        EXPECT_EQ(query(db, "select count(*), (select count(*) from stdbill where oldflag=0), "
                            "(select last_id from last_id where object_id=0) from stdbill"),
                  c.rows);
        // Nothing of a failed import stays, and the older row is not marked old.
        if (!c.result) {
            EXPECT_EQ(query(db, "select id, oldflag from stdbill"), "7|0");
        }
    }
}

TEST_F(BillDb, ImportPoolAndLastIdNeedTheRegisteredDatabase)
{
    databases = nullptr;
    // The return value is the reverse of bill_import: here 0 means success, as the call further
    // down shows, and 1 is the failure without a database manager.
    EXPECT_EQ(bill_import_pool(bills), 1);
    EXPECT_EQ(bill_last_id(), 0);

    // The process id keeps test runs at the same time from sharing a file. A leftover of the same
    // name is removed first, as its rows and last id would falsify the results.
    const fs::path file = fs::temp_directory_path() / ("bill_db_test." + std::to_string(getpid()) + ".db");
    fs::remove(file);
    databases = db_manager_new();
    cfg_pools = cfgpool_manager_new();
    // The import call gets only the bill pool, so the configuration pool and the database have to
    // be reachable through the global managers before it runs.
    cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    // The upgrade function is passed along so that the new file gets its schema on opening. The
    // name "bill" is the one under which bill_db finds this connection.
    sqlite3 *registered = db_open(databases, "bill", file.c_str(), bill_db_upgrade);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(bill_db(), registered);
    add(42, kYear96, 100);
    EXPECT_EQ(bill_import_pool(bills), 0);
    EXPECT_EQ(bill_last_id(), 42);
    // The last stored id becomes part of the reading job. With no database registered the same
    // place holds 0, as in the job line test at the end.
    EXPECT_NE(bill_read_job_text().find("job3=\"job_bill 0 local 42\""), std::string::npos);
    db_manager_free(databases);
    // The managers are globals that later tests also see, so the pointers are reset once freed.
    // The job line test relies on this for its last id of 0.
    databases = nullptr;
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
    fs::remove(file);
}

TEST(BillSchedule, TextsFromTheSettings)
{
    struct row {
        // Only active "1" switches the schedule on; unset counts as off. A cron text that is not
        // empty wins over time and day. Otherwise 07:30 becomes "30 7", minute first and without
        // the leading zero, day 0 means every day and 3 that weekday, and a missing time means
        // midnight.
        const char *active, *cron, *time, *day;
        bool on;
        const char *schedule;
    } const cases[] = {
        {"1", "", "07:30", "0", true, "30 7 * * *"},
        {"1", "", "07:30", "3", true, "30 7 * * 3"},
        {"1", "", nullptr, nullptr, true, "0 0 * * *"},
        {"1", "*/5 * * * *", "07:30", "3", true, "*/5 * * * *"},
        {"0", "*/5 * * * *", "07:30", "3", false, ""},
        {nullptr, "", "07:30", "3", false, ""},
    };
    for (const row &c : cases) {
        // Drops the settings of the previous case, so that a null column really leaves its key
        // unset instead of keeping the older value.
        ini_free();
        if (c.active)
            ini_set("bill:schedule_active", c.active);
        ini_set("bill:schedule_cron", c.cron);
        if (c.time)
            ini_set("bill:schedule_time", c.time);
        if (c.day)
            ini_set("bill:schedule_day", c.day);
        std::string schedule;
        EXPECT_EQ(bill_schedule_text(&schedule), c.on) << c.schedule;
        EXPECT_EQ(schedule, c.schedule);
    }
    ini_free();
}

TEST(BillSchedule, UpdateAddsAndRemovesTheCronEntry)
{
    ini_free();
    ini_set("bill:schedule_active", "1");
    // The result tells whether the cron table changed: 1 for the entry added here and again for
    // its removal, 0 once there is no entry left.
    EXPECT_EQ(bill_schedule_update(), 1);
    ini_set("bill:schedule_active", "0");
    EXPECT_EQ(bill_schedule_update(), 1); // removed
    EXPECT_EQ(bill_schedule_update(), 0); // nothing left to remove
    ini_free();
    // The cron table outlives the settings and is shared by the process, so it is released
    // separately.
    jxcron_table_free();
}

TEST(BillCurrency, TextOfTheLoadedPool)
{
    cfg_pools = cfgpool_manager_new();
    // With no local pool the result is an empty text and not a null pointer, which this comparison
    // would tell apart.
    EXPECT_STREQ(bill_currency(), "");
    cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    pool_set_string(local, 3, 6, 0, "EUR and a long tail", 0);
    EXPECT_STREQ(bill_currency(), ""); // not loaded
    // Values in a pool count only once it is marked as loaded. The 19 characters set above then
    // come back cut to 15, including the space at the end.
    local->loaded = 1;
    EXPECT_STREQ(bill_currency(), "EUR and a long ");
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
}

TEST(BillReadJob, MsnCannotBreakTheJobLine)
{
    ini_free();
    // The value closes the quoted text and begins another attribute. In the expected line its
    // quotes are gone, so 59 job9=x stays inside job1 and the line still has five jobs, matching
    // its num.
    ini_set("admin:msn", "59\" job9=\"x");
    const std::string job = bill_read_job_text();
    EXPECT_EQ(job,
              "create num=\"5\" job1=\"job_connect 0 c 9997:59 job9=x\" job2=\"job_rvd 0 bill_r\" "
              "job3=\"job_bill 0 local 0\" job4=\"job_func 0 bill_pool_to_db\" job5=\"job_connect 1 d\"");
    ini_free();
}

} // namespace

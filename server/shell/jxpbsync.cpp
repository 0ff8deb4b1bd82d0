/*
 * Brings the contact rows into line with the phone book by comparing each visited entry with the
 * rows linked to its index and writing just the differences. A timer tick drives it: run_a_step
 * asks check whether the pool is newer than the stored time, then hands one block per tick to
 * jxpbsync_block. g_next keeps the place between ticks, and g_force makes the first check after a
 * start succeed whatever time is stored. The pool and database are looked up and tested again on
 * each tick, so a pool that is locked or unloaded between blocks ends the run.
 */
#include "server/shell/jxpbsync.h"

#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/kernel/periodic_agent.h"
#include "server/kernel/smtlib.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_console.h"
#include "server/records/contact_db.h"
#include "server/settings/run_objects.h"
#include "server/webdata/db_manager.h"

namespace
{

const char *const kAgentName = "jxpbsync";
constexpr std::uint32_t kCheckCsecs = 3000;
constexpr std::uint32_t kPauseCsecs = 20;
constexpr int kBlock = 100;

bool g_force = true; // the first check synchronises
int g_next = -1;     // first index of the next block; -1 between synchronisations

cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// The text ends at the first zero byte or after dl bytes, whichever comes first, so the bytes need
// no terminating zero. A missing element reads as empty text.
std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element)
        return "";
    const char *bytes = reinterpret_cast<const char *>(cfgdata_bytes(element));
    return std::string(bytes, strnlen(bytes, element->dl));
}

// Decides whether a synchronisation starts now.
bool check(cfg_pool *pool, sqlite3 *db)
{
    if (!pool || !db || pool->locked || !pool->loaded)
        return false;
    long long synced = 0;
    // Equal times count as synchronised: with 1000 stored, a change time of 1000 starts nothing
    // and 1001 starts a run.
    const bool stored = contact_sync_time(db, &synced);
    // Without a stored time the row is made and the phone book synchronised.
    if (stored && synced >= static_cast<long long>(pool->change_time) && !g_force)
        return false;
    g_force = false;
    jx_console_print("jxpbsync: syncing phonebook");
    // The time stored is that of the start, so a pool change stamped later than this while the
    // blocks run makes the next check start again.
    long long now = static_cast<long long>(std::time(nullptr));
    contact_set_sync_time(db, stored, now);
    return true;
}

void run_a_step(smt_thread *thread)
{
    cfg_pool *pool = local_pool();
    sqlite3 *db = databases ? db_find(databases, "contact") : nullptr;
    if (g_next < 0) {
        if (check(pool, db))
            g_next = 0;
    }
    // Not an else branch: a check that has just succeeded goes on to its first block in the same
    // tick.
    if (g_next >= 0) {
        int count = pool ? static_cast<int>(variables_get_int(pool->pbx_values, "#pb")) : 0;
        if (!pool || !db || pool->locked || !pool->loaded) {
            g_next = -1;
        } else {
            jxpbsync_block(pool, db, g_next, kBlock);
            g_next += kBlock;
            // With 250 entries the blocks begin at 0, 100 and 200, and 300 ends the run. With no
            // entries one block still runs, which unlinks rows left at indexes 0 to 99.
            if (g_next < count) {
                periodic_alarm_after(thread, kPauseCsecs);
                return;
            }
            g_next = -1;
        }
    }
    periodic_alarm_after(thread, kCheckCsecs);
}

void start(smt_thread *thread)
{
    g_force = true;
    g_next = -1;
    periodic_alarm_after(thread, kCheckCsecs);
}

} // namespace

int jxpbsync_block(cfg_pool *pool, sqlite3 *db, int first, int count)
{
    if (!pool || !db || pool->locked || !pool->loaded)
        return 0;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 0;
    const int entries = static_cast<int>(variables_get_int(pool->pbx_values, "#pb"));
    const bool has_prefix = !element_text(pool, 12, 5, 0).empty();
    bool ok = true;
    for (int index = first; ok && index < first + count; ++index) {
        // Indexes past "#pb" have no entry: rows still linked there are unlinked.
        std::string name = index < entries ? element_text(pool, 30, 0, index) : "";
        std::string number = index < entries ? element_text(pool, 30, 1, index) : "";
        const char *stripped = strip_line_prefix(pool, number.c_str());
        std::string s = stripped ? stripped : "";
        std::string r = s;
        // Unchanged text means that no line prefix was stripped. With a prefix configured, "23"
        // becomes "!23", while "#23" stays as it is.
        if (has_prefix && s == number && !s.empty() && s[0] != '#')
            r = "!" + s; // an internal number gets no area code
        safestring *normal = safestring_new(64, 64);
        normalize_number(pool, r.c_str(), normal);
        std::string q = safestring_cstr(normal);
        safestring_free(normal);

        std::vector<contact_pb_number> rows = contact_pb_numbers_at(db, index);
        bool needs_contact = false;
        if (rows.empty() && !q.empty()) {
            // The first row that holds the number is linked at once; the
            // others follow below, each taking the entry's name.
            rows = contact_pb_numbers_of(db, q);
            if (!rows.empty())
                ok = contact_pb_link(db, rows[0].comm_id, index);
        }
        // Tested after the search by number, so a contact is added only if no row is linked here
        // and none holds the number.
        needs_contact = rows.empty();
        for (const contact_pb_number &row : rows) {
            if (!ok)
                break;
            // If name and number both differ, the index now belongs to another entry: the old row
            // is released and the new entry gets its own contact. A single difference is taken as
            // an edit of the same entry, and the row is kept.
            if (row.pb_name != name && row.realnumber != q) {
                ok = contact_pb_unlink(db, row.comm_id);
                if (!name.empty() && !s.empty())
                    needs_contact = true;
            } else if (row.pb_name != name) {
                ok = contact_pb_rename(db, row.comm_id, name, index);
            } else if (row.realnumber != q) {
                ok = contact_pb_renumber(db, row.comm_id, q, r, index);
            }
        }
        // Placed after the loop so that several released rows still lead to one new contact. An
        // entry without a name or number adds none.
        if (ok && needs_contact && !name.empty() && !s.empty())
            ok = contact_pb_insert(db, name, q, r, index);
    }
    // One failed write undoes the whole block, so no entry of it stays half updated.
    if (!ok) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

int jxpbsync_init()
{
    return periodic_agent_init({.name = kAgentName, .start = start, .tick = run_a_step});
}

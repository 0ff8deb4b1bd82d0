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

std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element)
        return "";
    const char *bytes = reinterpret_cast<const char *>(cfgdata_bytes(element));
    return std::string(bytes, strnlen(bytes, element->dl));
}

struct statement {
    sqlite3_stmt *stmt = nullptr;
    statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    ~statement() { sqlite3_finalize(stmt); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    void text(int k, const std::string &value)
    {
        sqlite3_bind_text(stmt, k, value.c_str(), -1, SQLITE_TRANSIENT);
    }
    void integer(int k, long long value) { sqlite3_bind_int64(stmt, k, value); }
    bool done() { return stmt && sqlite3_step(stmt) == SQLITE_DONE; }
};

struct number_row {
    long long comm_id;
    std::string pb_name, realnumber;
};

std::vector<number_row> rows_where(sqlite3 *db, const char *sql, const std::string *text, int index)
{
    std::vector<number_row> out;
    statement s(db, sql);
    if (!s.stmt)
        return out;
    if (text)
        s.text(1, *text);
    else
        s.integer(1, index);
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
        auto col = [&](int c) {
            const unsigned char *t = sqlite3_column_text(s.stmt, c);
            return std::string(t ? reinterpret_cast<const char *>(t) : "");
        };
        out.push_back({sqlite3_column_int64(s.stmt, 0), col(1), col(2)});
    }
    return out;
}

// Decides whether a synchronisation starts now.
bool check(cfg_pool *pool, sqlite3 *db)
{
    if (!pool || !db || pool->locked || !pool->loaded)
        return false;
    bool stored = false;
    long long synced = 0;
    {
        statement s(db, "select value from meta where key='sync_ts'");
        if (s.stmt && sqlite3_step(s.stmt) == SQLITE_ROW) {
            stored = true;
            synced = sqlite3_column_int64(s.stmt, 0);
        }
    }
    // Without a stored time the row is made and the phone book synchronised.
    if (stored && synced >= static_cast<long long>(pool->change_time) && !g_force)
        return false;
    g_force = false;
    jx_console_print("jxpbsync: syncing phonebook");
    long long now = static_cast<long long>(std::time(nullptr));
    statement s(db, stored ? "update meta set value=? where key='sync_ts'"
                           : "insert into meta (key, value) values ('sync_ts', ?)");
    if (s.stmt) {
        s.integer(1, now);
        s.done();
    }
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
    if (g_next >= 0) {
        int count = pool ? static_cast<int>(variables_get_int(pool->pbx_values, "#pb")) : 0;
        if (!pool || !db || pool->locked || !pool->loaded) {
            g_next = -1;
        } else {
            jxpbsync_block(pool, db, g_next, kBlock);
            g_next += kBlock;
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
        if (has_prefix && s == number && !s.empty() && s[0] != '#')
            r = "!" + s; // an internal number gets no area code
        safestring *normal = safestring_new(64, 64);
        normalize_number(pool, r.c_str(), normal);
        std::string q = safestring_cstr(normal);
        safestring_free(normal);

        std::vector<number_row> rows = rows_where(
            db, "select comm_id, pb_name, realnumber from communication where pb_index=?", nullptr, index);
        bool needs_contact = false;
        if (rows.empty() && !q.empty()) {
            rows = rows_where(db, "select comm_id, pb_name, realnumber from communication where realnumber=?",
                              &q, 0);
            if (!rows.empty()) {
                rows.resize(1);
                statement link(db, "update communication set pb_index=? where comm_id=?");
                link.integer(1, index);
                link.integer(2, rows[0].comm_id);
                ok = link.done();
            }
        }
        needs_contact = rows.empty();
        for (const number_row &row : rows) {
            if (!ok)
                break;
            if (row.pb_name != name && row.realnumber != q) {
                statement unlink(db, "update communication set pb_index=-1 where comm_id=?");
                unlink.integer(1, row.comm_id);
                ok = unlink.done();
                if (!name.empty() && !s.empty())
                    needs_contact = true;
            } else if (row.pb_name != name) {
                statement rename(db, "update communication set pb_name=?, pb_index=? where comm_id=?");
                rename.text(1, name);
                rename.integer(2, index);
                rename.integer(3, row.comm_id);
                ok = rename.done();
            } else if (row.realnumber != q) {
                statement renumber(
                    db, "update communication set realnumber=?, number=?, pb_index=? where comm_id=?");
                renumber.text(1, q);
                renumber.text(2, r);
                renumber.integer(3, index);
                renumber.integer(4, row.comm_id);
                ok = renumber.done();
            }
        }
        if (ok && needs_contact && !name.empty() && !s.empty()) {
            statement contact(db, "insert into contact (owner, permissions, lng_id, greeting_id, name) "
                                  "values ('admin', 3, ?, 0, ?)");
            contact.integer(1, contact_language_id());
            contact.text(2, name);
            ok = contact.done();
            if (ok) {
                long long id = sqlite3_last_insert_rowid(db);
                statement comm(
                    db, "insert into communication (type_id, kind_id, standard, rings, pb_index, pb_name, "
                        "realnumber, number, id, powerdial) values (?, 1, 1, 4, ?, ?, ?, ?, ?, 0)");
                comm.integer(1, is_mobile_number(q.c_str()) ? 1 : 0);
                comm.integer(2, index);
                comm.text(3, name);
                comm.text(4, q);
                comm.text(5, r);
                comm.integer(6, id);
                ok = comm.done();
            }
        }
    }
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

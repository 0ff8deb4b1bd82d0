/*
 * Follows the calls of a telephone system from its text records and passes them on to clients and
 * to the caller list. cti_manager_process reads one record, changes the state rows in g_rows and
 * the calls in g_calls, and then lets after_record expire old rows and broadcast the changed ones.
 * cti_manager_flush_calls later turns finished calls into caller-list entries. Both tables are
 * shared by all functions here and are used only between enable and disable. Records come in a
 * short form with two-digit extensions and an extended form with four-digit ones, told apart by
 * the flag x.
 */
#include "server/shell/cti_manager.h"

#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/xmlstr.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/records/contact_db.h"
#include "server/shell/jxcti.h"
#include "server/webdata/user_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

using steady = std::chrono::steady_clock;

// Replaces the steady clock when set. It affects only the timing of calls; row timeouts and the
// alert time still come from std::time.
cti_clock g_clock = nullptr;

steady::time_point steady_now()
{
    return g_clock ? g_clock() : steady::now();
}

// One extension's view of one call, found by extension and call_id together. An internal call has
// two mirrored rows, in which the call_id is the other extension: 11 calling 12 gives the rows
// 11/12 and 12/11.
struct state_row {
    int guid = 0;
    int klass = -1;
    int extension = -1;
    std::string peer;
    int call_id = -1;
    int external = 0;
    // 0 or 2 for a new call, 1 on connect, 4 on hold, 3 on disconnect, 5 on record 0x1072, 6 on
    // status, 7 from the status list and 10 when that list clears a 7, 8 on record 0x1056, 9 on
    // pickup, 11 on transfer.
    int state = -1;
    int cause = 0;
    int outgoing = 0;
    std::string msn;
    // Start of the row's timeout. In a reset row it tells whether the deletion is still to be
    // reported (-1) or has been (0).
    std::time_t changed = 0;
    int mark = 0; // 0 unchanged, 1 changed, 2 reset
};

// One call with all the extensions it reached. An internal call has two entries, one from each
// end.
struct call_entry {
    int guid = 0;
    int call_id = 0;
    int internal = 0;
    std::string peer;
    std::string line;
    int outgoing = 0;
    std::set<int> extensions;
    // Extensions still taking part; at zero or below the call has ended.
    int count = 0;
    // The extension that answered last, or -1 if none did.
    int winner = -1;
    int transfer = 0;
    // Monotonic and finer than a second: an ended external call is due
    // exactly three seconds after its last record.
    std::chrono::steady_clock::time_point last_seen{};
    // The row's date and time.
    std::time_t alert = 0;
    // The conversation's length: monotonic, so that it does not depend on
    // where the wall clock's seconds turn over (or on the wall clock being
    // set).
    std::optional<steady::time_point> connect, end;
};

// How long an ended external call waits for more records of it (the PBX
// may still report the call's other legs) before it becomes caller-list
// rows; also how long an entry no row refers to is kept.
constexpr std::chrono::seconds kCallLinger{3};

// The first moment an entry counts as last seen more than kCallLinger ago.
std::chrono::steady_clock::time_point linger_end(const call_entry &k)
{
    return k.last_seen + kCallLinger + std::chrono::milliseconds(1);
}

// An internal call is due as soon as it has ended, while an external one waits out the linger
// time: last seen at 10.000 s, it is due at 13.001 s. With flag 1 a transferred call is due even
// while extensions still take part in it.
bool call_finished(const call_entry &k, int flag, std::chrono::steady_clock::time_point now)
{
    return (flag == 1 && k.transfer == 1) || (k.count <= 0 && (k.internal || now >= linger_end(k)));
}

bool g_enabled = false;
std::vector<state_row> g_rows;
std::vector<call_entry> g_calls;
int g_row_guid = 0;
int g_call_guid = 0;

// Goes from 0x7fffffff back to 1, so the sum cannot overflow and a counter that starts at 0 never
// hands out 0 or -1.
int next_guid(int *counter)
{
    *counter = *counter == -1 || *counter == 0x7fffffff ? 1 : *counter + 1;
    return *counter;
}

// ------------------------------------------------------------ readers

int dec(const std::string &s)
{
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}
// Base 0 lets a prefix choose the base: "12" is 12 but "010" is 8. dec reads the same text as 10.
int autonum(const std::string &s)
{
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 0));
}
// Keeps one zero of an all-zero text, so "000" becomes "0", while an empty text stays empty.
std::string strip_zeros(const std::string &s)
{
    std::size_t i = s.find_first_not_of('0');
    return i == std::string::npos ? (s.empty() ? s : std::string("0")) : s.substr(i);
}
// substr throws when the start lies beyond the end; short records must give an empty part instead.
std::string sub(const std::string &s, std::size_t from, std::size_t n = std::string::npos)
{
    return from >= s.size() ? std::string() : s.substr(from, n);
}

// Extended "001100012" gives extension 11 and call 12, as does short "1112". A short text of fewer
// than four characters gives 0 for both.
void read_pair(const std::string &t2, bool x, int *e, int *c)
{
    *e = *c = 0;
    if (x) {
        *e = dec(sub(t2, 0, 4));
        *c = dec(sub(t2, 4));
    } else if (t2.size() >= 4) {
        *e = autonum(sub(t2, 0, 2));
        *c = autonum(sub(t2, 2));
    }
}

// The same two halves with their roles exchanged, for the far end of an internal call: "001100012"
// gives extension 12 and call 11.
void read_swapped(const std::string &t2, bool x, int *e, int *c)
{
    *e = *c = 0;
    if (x) {
        *e = dec(strip_zeros(sub(t2, 4)));
        *c = dec(strip_zeros(sub(t2, 0, 4)));
    } else if (t2.size() >= 4) {
        *c = autonum(sub(t2, 0, 2));
        *e = autonum(sub(t2, 2));
    }
}

// ------------------------------------------------------ call-state table

void touch(state_row &r)
{
    // A reset row stays marked as reset, because clients still have to be told of its deletion.
    if (r.mark != 2)
        r.mark = 1;
    r.changed = std::time(nullptr);
}
// Only a real change marks the row and restarts its timeout, so a repeated record sends nothing to
// the clients.
template <class T> void set_field(state_row &r, T &field, const T &value)
{
    if (field != value) {
        field = value;
        touch(r);
    }
}
// Texts of up to 31 characters are kept; a longer one is replaced as a whole by "ovfl".
void set_text(state_row &r, std::string &field, const std::string &value)
{
    set_field(r, field, value.size() > 31 ? std::string("ovfl") : value);
}

// The pointer is valid only until a row is added or erased, since g_rows is a vector. Callers look
// a row up again after row_set.
state_row *find_row(int e, int c)
{
    for (state_row &r : g_rows)
        if (r.mark != 2 && r.extension == e && r.call_id == c)
            return &r;
    return nullptr;
}
// Searches from the end, so the newest of several matching rows wins.
state_row *find_last_row(int e, int c)
{
    for (auto it = g_rows.rbegin(); it != g_rows.rend(); ++it)
        if (it->mark != 2 && it->extension == e && it->call_id == c)
            return &*it;
    return nullptr;
}

// Updates the row of this extension and call or appends one. It leaves outgoing and msn alone;
// callers set those afterwards. A new row is marked changed even if its values equal the defaults.
// The reference holds only until the next call, which may move all rows.
state_row &row_set(int klass, int e, const std::string &peer, int c, int external, int state, int cause)
{
    state_row *r = find_row(e, c);
    if (!r) {
        g_rows.emplace_back();
        r = &g_rows.back();
        r->guid = next_guid(&g_row_guid);
        r->extension = e;
        r->call_id = c;
        r->mark = 1;
        r->changed = std::time(nullptr);
    }
    set_field(*r, r->klass, klass);
    set_text(*r, r->peer, peer);
    set_field(*r, r->external, external);
    set_field(*r, r->state, state);
    set_field(*r, r->cause, cause);
    return *r;
}

// The number that the newest matching row already has, for records that name only the extension
// and the call; empty if there is no such row.
std::string peer_of(const std::string &t2, bool x)
{
    int e, c;
    if (x) {
        e = dec(strip_zeros(sub(t2, 0, 4)));
        c = dec(sub(t2, 4));
    } else {
        e = autonum(sub(t2, 0, 2));
        c = autonum(sub(t2, 2));
    }
    state_row *r = find_last_row(e, c);
    return r ? r->peer : std::string();
}

// ----------------------------------------------------------- call table

void log_calls()
{
    for (const call_entry &k : g_calls) {
        log_message(">> guid %i cid: %i int: %i count: %i peer: %s out: %i win %i transfer: %i\n", k.guid,
                    k.call_id, k.internal, k.count, k.peer.c_str(), k.outgoing, k.winner, k.transfer);
        std::string exts;
        for (int e : k.extensions)
            exts += std::to_string(e) + " ";
        log_message("   exts: %s\n", exts.c_str());
    }
}

// Finds an external call by its id alone, so all ringing extensions share one entry. For an
// internal call the id is just the other extension, so the caller must be among the entry's
// extensions too. Each hit renews last_seen and with it the linger time. An unknown call gets a
// new entry, whichever record asked for it.
call_entry &call_lookup(int cid, int internal, int e, const std::string &line, const std::string &peer,
                        int outgoing)
{
    for (call_entry &k : g_calls)
        if (k.call_id == cid && (!k.internal || k.extensions.count(e))) {
            k.last_seen = steady_now();
            return k;
        }
    call_entry k;
    k.guid = next_guid(&g_call_guid);
    k.call_id = cid;
    k.internal = internal;
    k.peer = peer;
    k.line = line;
    k.outgoing = outgoing;
    k.last_seen = steady_now();
    g_calls.push_back(std::move(k));
    return g_calls.back();
}

void call_alert(int cid, int internal, int e, const std::string &line, const std::string &peer, int outgoing)
{
    call_entry &k = call_lookup(cid, internal, e, line, peer, outgoing);
    k.extensions.insert(e);
    // The first alert gives the call its date and time; later ones do not move it.
    if (!k.alert)
        k.alert = std::time(nullptr);
    ++k.count;
    log_message("** alert cid: %i, int: %i, extn %i\n", cid, internal, e);
    log_calls();
}

void call_connect(int cid, int internal, int e, const std::string &line, const std::string &peer,
                  int outgoing)
{
    call_entry &k = call_lookup(cid, internal, e, line, peer, outgoing);
    k.winner = e;
    // An extension that already rang was counted by call_alert. Only one that connects without an
    // alert adds to the count.
    if (k.extensions.insert(e).second)
        ++k.count;
    // Kept from the first connect, so a second one does not shorten the duration.
    if (!k.connect)
        k.connect = steady_now();
    if (!k.alert)
        k.alert = std::time(nullptr);
    log_message("** connect cid: %i, int: %i, extn %i, peer %i\n", cid, internal, e, dec(peer));
    log_calls();
}

// If three extensions ring, the count is 3. One answers, the other two drop out and leave 1, and
// when the winner hangs up the count is 0 and the end time is taken.
void call_disconnect(int cid, int internal, int e, const std::string &line, const std::string &peer)
{
    call_entry &k = call_lookup(cid, internal, e, line, peer, 0);
    log_message("** disconnect cid: %i, int: %i, extn %i, winner: %i, transfer: %i\n", cid, internal, e,
                k.winner, k.transfer);
    // The lookup may just have made an entry for an unknown call. It has no extensions, so the
    // flush later drops it without writing a caller-list row.
    if (!k.extensions.count(e))
        return;
    // The call is over for everyone once the answering extension leaves, even if others never
    // reported their end.
    if (k.winner == e) {
        k.end = steady_now();
        k.count = 0;
    } else {
        --k.count;
    }
    // Read before the flush, which erases the finished entry and leaves k dangling.
    bool transferred = k.transfer == 1;
    log_calls();
    if (transferred)
        cti_manager_flush_calls(1);
}

// Marks the call so that the next call_disconnect of a participating extension flushes it at once
// and does not wait for the linger time.
void call_transfer(int cid, int internal, int e)
{
    call_entry &k = call_lookup(cid, internal, e, "", "", 0);
    k.transfer = 1;
    log_message("** transfer cid: %i, int: %i, extn %i, winner: %i transfer: %i\n", cid, internal, e,
                k.winner, k.transfer);
    log_calls();
}

// Removes the call without a trace in the caller list. The guid is copied first because erase_if
// moves the entries that k refers to.
void call_cancel(int cid, int internal, int e)
{
    call_entry &k = call_lookup(cid, internal, e, "", "", 0);
    log_message("** cancel cid: %i, int: %i, extn %i, winner: %i transfer: %i\n", cid, internal, e, k.winner,
                k.transfer);
    const int guid = k.guid;
    std::erase_if(g_calls, [guid](const call_entry &entry) { return entry.guid == guid; });
    log_calls();
}

// --------------------------------------------------------------- output

cfg_pool *local_pool()
{
    // Null when there are no pools or none has that name; callers then use numbers unconverted.
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// The pool and the carrier prefixes, looked up once for all rows of a list.
struct row_context {
    cfg_pool *pool = local_pool();
    cbc_prefix_table cbc_table{};
    row_context() { cbc_prefix_table_load(&cbc_table); }
};

// Writes one row as a line of attributes. The carrier prefix is taken from the number before the
// line selection is added to it, and is then cut from the number to dial, so the client gets the
// two separately.
void row_line(const char *word, const state_row &r, const row_context &context, safestring *out)
{
    cfg_pool *pool = context.pool;
    const cbc_prefix_table &cbc_table = context.cbc_table;
    std::string number = pool ? strip_line_prefix(pool, r.peer.c_str()) : r.peer;
    safestring *cbc = safestring_new(16, 64);
    append_cbc_prefix(&cbc_table, number.c_str(), cbc);
    safestring *dial = safestring_new(32, 64);
    if (pool)
        line_select_number(pool, dial, number.c_str(), r.msn.c_str());
    else
        safestring_append(dial, number.c_str());
    safestring_append(out, word);
    xmlstr_put_int(out, "guid", r.guid);
    xmlstr_put_int(out, "prefix", r.klass);
    xmlstr_put_int(out, "user", r.extension);
    xmlstr_put(out, "peer", strip_cbc_prefix(&cbc_table, safestring_cstr(dial)));
    xmlstr_put_int(out, "call_id", r.call_id);
    xmlstr_put_int(out, "internal", r.external ? 0 : 1);
    xmlstr_put_int(out, "state", r.state);
    xmlstr_put_int(out, "cause", r.cause);
    xmlstr_put_int(out, "outgoing", r.outgoing);
    xmlstr_put(out, "msn", r.msn.c_str());
    xmlstr_put(out, "cbc", safestring_cstr(cbc));
    safestring_append(out, "\n");
    safestring_free(cbc);
    safestring_free(dial);
}

void event_line(const char *word, int code, int cause, int e, int c)
{
    char hex[16];
    safestring *line = safestring_new(128, 128);
    safestring_append(line, word);
    // Clients get the code and the cause as hexadecimal text without a 0x in front.
    std::snprintf(hex, sizeof hex, "%x", code);
    xmlstr_put(line, "code", hex);
    std::snprintf(hex, sizeof hex, "%x", cause);
    xmlstr_put(line, "cause", hex);
    xmlstr_put_int(line, "user", e);
    xmlstr_put_int(line, "callid", c);
    safestring_append(line, "\n");
    cti_broadcast_event(safestring_cstr(line), e);
    safestring_free(line);
}

void incoming_line(const std::string &from, const std::string &to, const std::string &line, int internal,
                   int extension)
{
    safestring *text = safestring_new(128, 128);
    safestring_append(text, "incomingcall ");
    xmlstr_put(text, "from", from.c_str());
    xmlstr_put(text, "to", to.c_str());
    xmlstr_put(text, "line", line.c_str());
    xmlstr_put_int(text, "internal", internal);
    safestring_append(text, "\n");
    cti_broadcast_event(safestring_cstr(text), extension);
    safestring_free(text);
}

// Seconds a row may stay in a state without a change; -1 means no limit. Ringing (2) and connected
// (1) rows have none and wait for a record that ends them.
int timeout_of(int state)
{
    switch (state) {
    case 0:
    case 6:
    case 7:
    case 8:
        return 180;
    case 3:
        return 1;
    case 4:
        return 1800;
    default:
        return -1;
    }
}

// Clears the fields by which rows are found but keeps the guid, which the deletion message to the
// clients needs.
void reset_row(state_row &r)
{
    r.klass = r.extension = r.call_id = r.external = r.state = -1;
    r.peer.clear();
    r.msn.clear();
    r.cause = 0;
    r.mark = 2;
}

// Tells whether the extension has a row in a state other than 7 besides the given one.
bool other_state_row(int extension, const state_row &self)
{
    for (const state_row &r : g_rows)
        if (&r != &self && r.mark != 2 && r.extension == extension && r.state != 7)
            return true;
    return false;
}

void dump_user(int diff, const char *user, safestring *out)
{
    cti_manager_dump(diff, user, out);
}

// Runs after every record, in a fixed order: erase the rows whose deletion was reported, reset
// expired ones, broadcast the differences, and only then clear the marks. Clearing them earlier
// would hide the changes from the clients.
void after_record(int code)
{
    // In state 1 the cause 0x76 lasts only until the next record that is not a status record.
    if (code != 0x2052)
        for (state_row &r : g_rows)
            if (r.state == 1 && r.cause == 0x76)
                set_field(r, r.cause, 0);
    g_rows.erase(std::remove_if(g_rows.begin(), g_rows.end(),
                                [](const state_row &r) {
                                    if (r.mark == 2 && r.changed != -1) {
                                        log_message("CTIMAN-Table deleting guid %i\n", r.guid);
                                        return true;
                                    }
                                    return false;
                                }),
                 g_rows.end());
    std::time_t now = std::time(nullptr);
    for (state_row &r : g_rows) {
        int t = timeout_of(r.state);
        // The time must be exceeded, not just reached: a row that entered state 3 at second 100
        // expires at the first record from second 102 on. State 10 expires at once.
        bool expired = r.state == 10 || (t >= 0 && now - r.changed > t);
        // A state 7 row outlives its time while its extension has another row in a different
        // state.
        if (!expired || (r.state == 7 && other_state_row(r.extension, r)))
            continue;
        reset_row(r);
        r.changed = -1; // reported once as deleted, removed at the next record
    }
    log_message("##  guid  pfx extn p              cid ext state cause outg msn\n");
    for (const state_row &r : g_rows)
        log_message("## %5i %4i %04i %-12s %05i %3i %5i %5x %4i %-12s\n", r.guid, r.klass, r.extension,
                    r.peer.c_str(), r.call_id, r.external, r.state, r.cause, r.outgoing, r.msn.c_str());
    cti_broadcast_user(dump_user, 1);
    for (state_row &r : g_rows) {
        if (r.mark == 1)
            r.mark = 0;
        if (r.mark == 2)
            r.changed = 0; // reported: removed at the next record
    }
}

// ------------------------------------------------------------ messages

void msg_alert(const std::string &t2, bool x, int cause)
{
    int e, c;
    read_pair(t2, x, &e, &c);
    // A short outgoing call starts with its extension as a provisional call id, for instance
    // 11/11. The record "1121" brings the real id and turns the row into 11/21.
    for (state_row &r : g_rows)
        if (r.extension == e && r.call_id == e && r.klass == 5)
            set_field(r, r.call_id, c);
    state_row *row = find_row(e, c);
    int klass = row ? row->klass : -1, external = row ? row->external : 0;
    // An internal call in the extended form. Known rows change to ringing at both ends; otherwise
    // a mirrored pair of class 9 is made, with outgoing 1 at the calling end and 0 at the other.
    if ((klass == -1 || klass == 0) && x) {
        if (row) {
            set_field(*row, row->state, 2);
            if (state_row *o = find_row(c, e))
                set_field(*o, o->state, 2);
        } else {
            // All fields of a are set before the next row_set, which may move the rows and
            // invalidate the reference.
            state_row &a = row_set(0, e, std::to_string(c), c, 0, 2, 0);
            set_field(a, a.outgoing, 1);
            set_field(a, a.klass, 9);
            state_row &b = row_set(0, c, std::to_string(e), e, 0, 2, 0);
            set_field(b, b.outgoing, 0);
            set_field(b, b.klass, 9);
            // Rows that still wait in state 0 for this extension as their far end start ringing as
            // well.
            for (state_row &r : g_rows)
                if (r.call_id == e && r.state == 0 && r.external == 0 && r.outgoing == 0 && r.klass == 0)
                    set_field(r, r.state, 2);
        }
    } else if (klass == 5) {
        std::string peer = peer_of(t2, x);
        state_row &r = row_set(5, e, peer, c, external, 2, cause);
        set_field(r, r.outgoing, 1);
        // Only in the short form: an extended outgoing call was already entered into the call
        // table when its first record came in.
        if (!x)
            call_alert(c, !external, e, r.msn, peer, 1);
    }
    event_line("alert_ind ", 0x1032, cause, e, c);
}

// Picks the other party's digits by kind of record, cause and length of the text. A release with
// cause 0 takes the first half, so "001100012" gives "11"; with cause 0x16 "1112" gives the second
// half, "12". An unlisted combination such as cause 0x19 gives an empty text, which callers read
// as 0.
std::string number_of(const std::string &s, const char *kind, int cause, bool x)
{
    std::size_t n = s.size();
    std::string k = kind;
    if (k == "released" && cause == 0)
        return n == 9 ? strip_zeros(s.substr(0, 4)) : s.substr(0, std::min<std::size_t>(2, n));
    if (k == "released" && (cause == 0x16 || cause == 0x31)) {
        if (n == 2)
            return s;
        if (n == 4)
            return s.substr(2);
        if (n == 5)
            return strip_zeros(s);
        if (n == 9)
            return strip_zeros(s.substr(0, 4));
        return "";
    }
    if (k == "released" && cause == 0x17)
        return x ? strip_zeros(s) : sub(s, 2);
    if (k == "held") {
        if (n == 2)
            return s;
        if (n == 4)
            return s.substr(0, 2);
        if (n == 5)
            return strip_zeros(s);
        if (n == 9)
            return strip_zeros(s.substr(0, 4));
        return "";
    }
    if (k == "active")
        return strip_zeros(s);
    return "";
}

// If a row of call c has this number as its peer, the record speaks of the far end, so e is
// replaced by that row's own extension. The first match decides.
void map_through_peers(int *e, int c)
{
    for (const state_row &r : g_rows)
        if (r.mark != 2 && r.peer == std::to_string(*e) && r.call_id == c) {
            *e = r.extension;
            return;
        }
}

void msg_connect(const std::string &t2, bool x, int cause)
{
    int e, c;
    read_pair(t2, x, &e, &c);
    // When the mirrored row of a short internal call exists, this end is put into the connected
    // state too.
    if (t2.size() == 4 && find_row(c, e))
        row_set(0, e, std::to_string(c), c, 0, 1, 0);
    if (!x)
        map_through_peers(&e, c);
    // Looked up only now, because the steps above may have added a row or changed e.
    state_row *row = find_row(e, c);
    int klass = row ? row->klass : -1, external = row ? row->external : 0;
    // A row in state 8 waits for its call to be taken over. It passes to the extension that now
    // connects, and nothing more happens: no event and no new entry in the call table.
    for (state_row &r : g_rows)
        if (r.mark != 2 && r.call_id == c && r.state == 8) {
            set_field(r, r.extension, e);
            set_field(r, r.state, 1);
            return;
        }
    std::string peer;
    switch (klass) {
    case 1:
        peer = peer_of(t2, x);
        row_set(1, e, peer, c, external, 1, cause);
        break;
    // An extension with no row for this call is taken to have answered an external call. The
    // caller's number comes from another row of the same call that still rings.
    case -1:
        klass = 1;
        external = 1;
        for (const state_row &r : g_rows)
            if (r.mark != 2 && r.call_id == c && r.klass == 1 && r.state == 2) {
                peer = r.peer;
                break;
            }
        row_set(1, e, peer, c, 1, 1, cause);
        break;
    case 5:
        for (state_row &r : g_rows)
            if (r.extension == e && r.call_id == e)
                set_field(r, r.call_id, c);
        peer = peer_of(t2, x);
        row_set(5, e, peer, c, external, 1, cause);
        break;
    default:
        peer = number_of(sub(t2, x ? 4 : 2), "active", cause, x);
        row_set(klass, e, peer, c, external, 1, cause);
    }
    event_line("connect_ind ", 0x1042, cause, e, c);
    // The connected extension's ringing class 9 rows are finished: at most one outgoing row of its
    // own and one incoming row that has it as peer.
    if (x) {
        for (state_row &r : g_rows)
            if (r.mark != 2 && r.extension == e && r.state == 2 && r.external == 0 && r.outgoing == 1 &&
                r.klass == 9) {
                set_field(r, r.state, 3);
                break;
            }
        for (state_row &r : g_rows)
            if (r.mark != 2 && r.peer == std::to_string(e) && r.state == 2 && r.external == 0 &&
                r.outgoing == 0 && r.klass == 9) {
                set_field(r, r.state, 3);
                break;
            }
    }
    // Searched again, as row_set may have created or moved the row.
    state_row *now = find_row(e, c);
    call_connect(c, external == 0, e, now ? now->msn : "", peer, now ? now->outgoing : 0);
}

void msg_disconnect(const std::string &t2, bool x, int cause)
{
    int e, c;
    read_pair(t2, x, &e, &c);
    if (!x && t2.size() < 4)
        for (state_row &r : g_rows)
            if (r.extension == e && r.call_id == e && r.klass == 5)
                set_field(r, r.call_id, c);
    // The record names no call, so the extension's newest outgoing row that has not been answered
    // supplies the id.
    if (c == 0)
        for (auto it = g_rows.rbegin(); it != g_rows.rend(); ++it)
            if (it->mark != 2 && it->extension == e && (it->state == 0 || it->state == 2) &&
                it->outgoing == 1) {
                c = it->call_id;
                break;
            }
    if (!x)
        map_through_peers(&e, c);
    state_row *row = find_row(e, c);
    int klass = row ? row->klass : -1, external = row ? row->external : 0;
    if (cause == 0 || cause == 0x19) {
        std::string peer = peer_of(t2, x);
        if (klass == 1) {
            row_set(1, e, peer, c, external, 3, cause);
        } else if (klass == 5) {
            if (!x) {
                std::string p = sub(t2, 0, 2);
                int cc = autonum(sub(t2, 2));
                for (state_row &r : g_rows)
                    if (r.peer == p && r.call_id == cc) {
                        set_field(r, r.state, 3);
                        set_field(r, r.cause, cause);
                    }
            } else {
                row_set(5, e, peer, c, external, 3, cause);
            }
        } else {
            // For an internal call with cause 0, "001100012" reads as extension 12, call 11 and
            // peer "11". That ends the row 12/11 here and its mirror 11/12 below.
            read_swapped(t2, x, &e, &c);
            peer = number_of(t2, "released", cause, x);
            row_set(klass, e, peer, c, external, 3, cause);
            // A record that names no far extension (cause 0x19 reads none)
            // leaves the far end to its own record: there is no extension 0.
            if (dec(peer) != 0)
                row_set(klass, dec(peer), std::to_string(e), e, external, 3, cause);
        }
        state_row *r = find_row(e, c);
        call_disconnect(c, external == 0, e, r ? r->msn : "", peer);
        // An internal call has a second entry, seen from the far end, which must end as well.
        if (klass == 0 && dec(peer) != 0)
            call_disconnect(e, 1, dec(peer), "", std::to_string(e));
    } else if (cause == 1) {
        if (klass == 5)
            row_set(5, e, peer_of(t2, x), c, external, 3, 1);
    } else if (cause == 0x16 || cause == 0x17 || cause == 0x18 || cause == 0x31) {
        std::string peer = peer_of(t2, x);
        // Keeps a repeated record from ending a row twice: a row already in state 3 no longer
        // matches.
        auto live = [](const state_row &r) {
            return r.klass == 0 && (r.state == 0 || r.state == 1 || r.state == 2 || r.state == 4);
        };
        if (klass == 0) {
            for (auto it = g_rows.rbegin(); it != g_rows.rend(); ++it)
                if (it->mark != 2 && it->extension == e && it->call_id == c && live(*it)) {
                    set_field(*it, it->state, 3);
                    set_field(*it, it->cause, cause);
                    call_disconnect(c, 1, e, it->msn, it->peer);
                    break;
                }
            // The mirrored row, with extension and call id exchanged, ends in the same way.
            for (auto it = g_rows.rbegin(); it != g_rows.rend(); ++it)
                if (it->mark != 2 && it->extension == c && it->call_id == e && live(*it)) {
                    set_field(*it, it->state, 3);
                    set_field(*it, it->cause, cause);
                    call_disconnect(e, 1, c, it->msn, it->peer);
                    break;
                }
        } else if (klass == -1) {
            row_set(-1, e, "", c, external, 3, cause);
        } else if (klass == 1) {
            // A row in state 8 is left alone here, since its call is still to be taken over by
            // another extension.
            if (!(row && row->state == 8)) {
                // The call table counts a leg down only once; a row already in state 3 has had its
                // disconnect.
                if (!row || row->state != 3)
                    call_disconnect(c, external == 0, e, row ? row->msn : "", peer);
                row_set(1, e, peer, c, external, 3, cause);
            }
        } else if (klass == 5) {
            if (!(row && row->state == 8) && (t2.size() > 2 || x)) {
                if (!row || row->state != 3)
                    call_disconnect(c, external == 0, e, row ? row->msn : "", peer);
                if (cause == 0x16)
                    for (state_row &r : g_rows)
                        if (r.extension == e && r.call_id == e)
                            set_field(r, r.call_id, c);
                // The provisional id may just have been replaced, so the row is looked up under
                // the real one. The cause is kept only if the row was in state 1, 4, 5 or 6
                // before.
                row = find_row(e, c);
                if (!row || !(row->state == 1 || row->state == 4 || row->state == 5 || row->state == 6))
                    cause = 0;
                row_set(5, e, peer, c, external, 3, cause);
            }
        }
    } else if (cause == 0x21) {
        if (klass == 5) {
            if (t2.size() > 2) {
                read_pair(t2, x, &e, &c);
                for (state_row &r : g_rows)
                    if (r.extension == e && r.call_id == e)
                        set_field(r, r.call_id, c);
            }
            row_set(5, e, peer_of(t2, x), c, external, 3, cause);
        }
    }
    event_line("disconnect_ind ", 0x1052, cause, e, c);
}

// An external row changes alone, an internal call at both ends. With "001100012" row 11/12 gets
// peer "12", and after the swap row 12/11 gets peer "11".
void msg_hold(const std::string &t2, bool x, int cause)
{
    int e, c;
    read_pair(t2, x, &e, &c);
    state_row *row = find_row(e, c);
    int klass = row ? row->klass : -1, external = row ? row->external : 0;
    if (klass == 1) {
        row_set(1, e, peer_of(t2, x), c, external, 4, cause);
    } else if (klass == 5) {
        row_set(5, e, peer_of(t2, x), c, external, 4, 0);
    } else {
        row_set(klass, e, number_of(sub(t2, x ? 4 : 2), "held", cause, x), c, external, 4, 0);
        read_swapped(t2, x, &e, &c);
        row_set(klass, e, number_of(t2, "held", cause, x), c, external, 4, 0);
    }
}

void msg_transfer(const std::string &t2, const std::string &t3, bool x);

void msg_status(const std::string &t2, const std::string &t3, bool x, int cause)
{
    int e, c;
    // t3 holds a class digit followed by the number: "1555" sets class 1 and peer "555", in the
    // row and in the calls with this id.
    if (cause == 0x12) {
        read_pair(t2, x, &e, &c);
        state_row *r = find_row(e, c);
        if (r && t3.size() > 1) {
            set_text(*r, r->peer, t3.substr(1));
            set_field(*r, r->klass, t3[0] - '0');
            for (call_entry &k : g_calls)
                if (k.call_id == c)
                    k.peer = t3.substr(1);
        }
    } else if (cause == 1) {
        bool updated = false;
        if (x) {
            c = dec(strip_zeros(sub(t2, 4)));
            e = dec(sub(t2, 0, 4));
        } else {
            e = autonum(sub(t2, 0, 2));
            c = autonum(sub(t2, 2));
        }
        // In the extended form extension 10 stands for whichever extension has the call, so the
        // call id alone decides there.
        for (state_row &r : g_rows)
            if (r.mark != 2 &&
                ((r.extension == e && r.call_id == c) || (x && e == 10 && r.call_id == c && r.state != 6))) {
                set_field(r, r.state, 6);
                set_field(r, r.cause, 1);
                updated = true;
            }
        // No row matched, so the call enters the table as an external one in state 6.
        if (!updated) {
            read_pair(t2, x, &e, &c);
            row_set(1, e, "", c, 1, 6, 1);
        }
    } else if (cause == 0x76) {
        msg_transfer(t2, t3, x);
    } else {
        read_pair(t2, x, &e, &c);
        row_set(-1, e, "", c, 1, 6, cause);
    }
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool live_state(int state)
{
    return state == 0 || state == 1 || state == 2 || state == 4;
}

// The last (or first) live row matching pred, as an index: rows move when
// new ones are appended.
template <class P> std::size_t find_index(P pred, bool last)
{
    std::size_t found = npos;
    for (std::size_t i = 0; i < g_rows.size(); ++i)
        if (g_rows[i].mark != 2 && pred(g_rows[i])) {
            found = i;
            if (!last)
                break;
        }
    return found;
}

// Moves call c from the extension that passes it on to extension e, with n as the other party. It
// ends the old row and the row of the call between the two extensions, then builds new rows for
// the connected parties. The numbers t, i, u and u2 are indexes into g_rows.
void msg_transfer(const std::string &t2, const std::string &t3, bool x)
{
    if (t3.empty())
        return;
    const int l = autonum(t3.substr(0, 1));
    const int e = x ? dec(strip_zeros(sub(t2, 0, 4))) : autonum(sub(t2, 0, 2));
    // In the extended form only classes 1 and 5 carry an outside number, whose zeros must stay;
    // otherwise "00012" is extension 12.
    const std::string n =
        x ? ((t3[0] == '1' || t3[0] == '5') ? t3.substr(1) : strip_zeros(t3)) : t3.substr(1);
    const int c = x ? dec(strip_zeros(sub(t2, 4))) : autonum(sub(t2, 2));
    // The row already shows the result, so a repeated record changes nothing.
    if (state_row *r = find_row(e, c); r && r->peer == n && r->klass == l)
        return;
    bool is_new = false;
    // State 11 marks a row that an earlier record of the same transfer has prepared. Only without
    // one is a live row taken and the transfer counted as new.
    std::size_t t = find_index([c](const state_row &r) { return r.call_id == c && r.state == 11; }, true);
    if (t == npos) {
        t = find_index([c](const state_row &r) { return r.call_id == c && live_state(r.state); }, true);
        is_new = true;
    }
    if (t == npos)
        return;
    // Copied because row_set below may move the rows, and because the old values are needed after
    // the row has changed.
    const int t_ext = g_rows[t].extension, t_cid = g_rows[t].call_id, t_external = g_rows[t].external;
    const int t_outgoing = g_rows[t].outgoing;
    const std::string t_msn = g_rows[t].msn;
    std::size_t i = find_index(
        [&](const state_row &r) {
            return r.extension == t_ext && r.call_id == t_ext && r.state == 2 && r.external == 0 &&
                   r.klass == 9;
        },
        true);
    if (i != npos) {
        set_field(g_rows[i], g_rows[i].state, 3);
        i = find_index(
            [&](const state_row &r) {
                return r.extension == t_ext && r.call_id == e && r.state == 0 && r.external == 0 &&
                       r.klass == 0;
            },
            true);
        if (i != npos)
            set_field(g_rows[i], g_rows[i].state, 2);
    }
    // Only on the first record: the ringing class 9 rows of the passing extension are rewritten to
    // name the new party if the call is internal, or ended if it is external.
    if (g_rows[t].state != 11) {
        i = find_index(
            [&](const state_row &r) {
                return r.extension == t_ext && r.state == 2 && r.external == 0 && r.outgoing == 1 &&
                       r.klass == 9;
            },
            false);
        if (i != npos) {
            if (!t_external)
                set_field(g_rows[i], g_rows[i].extension, dec(n));
            else
                set_field(g_rows[i], g_rows[i].state, 3);
        }
        i = find_index(
            [&](const state_row &r) {
                return r.call_id == t_ext && r.state == 2 && r.external == 0 && r.outgoing == 0 &&
                       r.klass == 9;
            },
            false);
        if (i != npos) {
            if (!t_external) {
                set_field(g_rows[i], g_rows[i].call_id, dec(n));
                set_text(g_rows[i], g_rows[i].peer, n);
            } else {
                set_field(g_rows[i], g_rows[i].state, 3);
            }
        }
    }
    // The old state is saved before 11 replaces it, since the new rows may have to continue in it.
    int s1 = g_rows[t].state;
    set_field(g_rows[t], g_rows[t].state, 11);
    if (!t_external)
        if (state_row *r = find_last_row(c, t_ext))
            set_field(*r, r->state, 11);
    std::size_t u =
        find_index([e](const state_row &r) { return r.extension == e && live_state(r.state); }, false);
    // Extension e has no live row yet. The transferred row stays in state 11, where the next
    // record for this call finds it.
    if (u == npos)
        return;
    const int u_ext = g_rows[u].extension, u_cid = g_rows[u].call_id, u_state = g_rows[u].state;
    const int u_external = g_rows[u].external, u_outgoing = g_rows[u].outgoing;
    std::size_t u2 = find_index(
        [&](const state_row &r) {
            return r.extension == u_cid && r.call_id == e && live_state(r.state) && r.outgoing != u_outgoing;
        },
        false);
    int s2 = 0, o = 0;
    // If e's row is on hold, the new rows take over the state and direction of the transferred
    // call. Otherwise they continue in the states of the call between the two extensions.
    if (u_state == 4) {
        o = t_outgoing;
        s2 = s1;
    } else {
        s1 = u_state;
        s2 = u2 != npos ? g_rows[u2].state : 0;
    }
    // A call between the two extensions that was never answered disappears without a caller-list
    // row; an answered one is ended normally and gets listed. An internal one has an entry for
    // each end.
    if (u_state == 2 || u_state == 0) {
        call_cancel(u_cid, !u_external, u_ext);
        if (!u_external)
            call_cancel(u_ext, 1, u_cid);
    } else {
        call_disconnect(u_cid, !u_external, u_ext, g_rows[u].msn, g_rows[u].peer);
        if (!u_external)
            call_disconnect(u_ext, 1, u_cid, "", "");
    }
    if (t_external && s1 == 0)
        s1 = 2;
    set_field(g_rows[u], g_rows[u].state, 3);
    if (!u_external && u2 != npos)
        set_field(g_rows[u2], g_rows[u2].state, 3);
    // Has to come before the disconnect, which writes the call to the caller list at once only if
    // it finds the transfer mark.
    if (is_new && t_external)
        call_transfer(t_cid, 0, t_ext);
    call_disconnect(t_cid, !t_external, t_ext, t_msn, "");
    state_row &row = row_set(l, e, n, c, t_external, s1, 0);
    set_field(row, row.outgoing, o);
    set_text(row, row.msn, t_msn);
    // Opens the entry for the part of the call that the new extension takes over.
    call_alert(c, l == 0, e, t_msn, n, o);
    if (s1 == 1)
        call_connect(c, l == 0, e, t_msn, n, o);
    // An internal call also needs the mirrored row and entry of the other party, with the opposite
    // direction.
    if (!t_external) {
        const int out2 = o == 0 ? 1 : 0;
        state_row &other = row_set(l, dec(n), std::to_string(e), e, t_external, s2, 0);
        set_field(other, other.outgoing, out2);
        call_alert(e, l == 0, dec(n), t_msn, std::to_string(e), out2);
        if (s2 == 1)
            call_connect(e, l == 0, dec(n), t_msn, std::to_string(e), out2);
    }
}

// Called for every record; the shape of t2 decides whether it is a status list at all.
void status_list(const std::string &t2, bool x)
{
    if (!x && t2.size() == 21) {
        const int decade = autonum(t2.substr(0, 1));
        for (int i = 1; i <= 20; ++i) {
            // The first digit gives the decade for 20 flags: with "1" in front they stand for the
            // extensions 11 to 30.
            const int extension = decade * 10 + i;
            if (t2[i] == '0') {
                for (state_row &r : g_rows)
                    if (r.mark != 2 && r.extension == extension && r.state != 3) {
                        set_field(r, r.state, 3);
                        set_field(r, r.cause, 0);
                    }
            } else {
                row_set(0, extension, "", 0, 0, 7, 0);
            }
        }
        return;
    }
    if (!x || t2.empty() || t2[0] != '#')
        return;
    // Each group is a flag and a four-digit extension, so "#10011" reports extension 11 with flag
    // 1. An incomplete group at the end is ignored.
    for (std::size_t i = 1; i + 5 <= t2.size(); i += 5) {
        char flag = t2[i];
        int extension = dec(t2.substr(i + 1, 4));
        if (extension == 0)
            continue;
        if (flag == '0') {
            for (state_row &r : g_rows)
                if (r.mark != 2 &&
                    (r.extension == extension || (r.external == 0 && r.call_id == extension))) {
                    // A state 7 row goes to 10 and is removed right after this record. Other rows
                    // end in state 3, except those in state 8, which wait to be taken over.
                    if (r.state == 7)
                        set_field(r, r.state, 10);
                    else if (r.state != 8)
                        set_field(r, r.state, 3);
                }
        } else {
            row_set(0, extension, "", 0, 0, 7, 0);
        }
    }
}

} // namespace

// Starts with empty tables, but the guid counters run on, so clients do not see an old row's
// number on a new row.
void cti_manager_enable()
{
    g_rows.clear();
    g_calls.clear();
    g_enabled = true;
    log_message("Enabled CTI-Manager\n");
}

// Calls not yet flushed are dropped without reaching the caller list.
void cti_manager_disable()
{
    if (!g_enabled)
        return;
    g_rows.clear();
    g_calls.clear();
    g_enabled = false;
}

int cti_manager_enabled()
{
    return g_enabled;
}

void cti_manager_reset()
{
    if (!g_enabled)
        return;
    g_rows.clear();
    g_calls.clear();
    // The rows vanish without deletion messages, so clients are told to empty their own lists.
    cti_broadcast_text("flush\n", 1, 255);
}

// Administrators and users without the restriction see every extension, others only those listed
// in their "phone" right. An unknown user sees nothing.
int cti_manager_user_sees(const char *user, int extension)
{
    user_object *u = web_users && user ? user_manager_find(web_users, user) : nullptr;
    if (!u)
        return 0;
    if (user_is_admin(u) || !user_right(u, "phone_notify_restrict"))
        return 1;
    return user_right_has_value(u, "phone", extension) ? 1 : 0;
}

// Writes the whole table or, with diff set, only what the marks show as changed. The marks are not
// cleared here because the same differences go to several users; after_record clears them when all
// have been served.
void cti_manager_dump(int diff, const char *user, safestring *out)
{
    user_object *u = web_users && user ? user_manager_find(web_users, user) : nullptr;
    if (!u)
        return;
    bool restricted = !user_is_admin(u) && user_right(u, "phone_notify_restrict");
    auto sees = [&](const state_row &r) {
        // Rows in state 7 are shown to restricted users as well.
        return !restricted || r.state == 7 || user_right_has_value(u, "phone", r.extension);
    };
    const row_context context;
    if (!diff) {
        safestring_append(out, "list_begin\n");
        for (const state_row &r : g_rows)
            if (r.mark != 2 && sees(r))
                row_line("list_entry ", r, context, out);
        safestring_append(out, "list_end\n");
        return;
    }
    bool any = false;
    for (const state_row &r : g_rows) {
        // Sent to everyone, because a reset row has lost the extension by which the right could be
        // checked.
        if (r.mark == 2) {
            safestring_append(out, "list_delete ");
            xmlstr_put_int(out, "guid", r.guid);
            safestring_append(out, "\n");
            any = true;
        } else if (r.mark == 1 && sees(r)) {
            row_line("list_modify ", r, context, out);
            any = true;
        }
    }
    if (any)
        safestring_append(out, "modify_end\n");
}

void ctiman_set_call_pickup(int extension, int call_id)
{
    state_row *found = nullptr;
    for (state_row &r : g_rows)
        if (r.mark != 2 && r.call_id == call_id) {
            found = &r;
            break;
        }
    if (!found) {
        log_message("ctiman_set_call_pickup: found no entry for call_id %i\n", call_id);
        return;
    }
    // A copy, since row_set may move the rows while the values are still needed.
    state_row f = *found;
    state_row &p = row_set(f.external ? 1 : 0, extension, f.peer, f.call_id, f.external, 9, 0);
    set_text(p, p.msn, f.msn);
    // An internal call needs its mirrored row as well: the former peer now has the picking
    // extension as its partner.
    if (!f.external) {
        state_row &o = row_set(f.klass, dec(f.peer), std::to_string(extension), extension, f.external, 9, 0);
        set_field(o, o.outgoing, 1);
        set_text(o, o.msn, f.msn);
    }
}

// The first character of t1 selects the kind of record: 0 an internal call, 1 an incoming and 5 an
// outgoing external one, 2 an event with a code. The result is 1 for every record while enabled,
// also for one that matches none of these.
int cti_manager_process(const char *t1_text, const char *t2_text, const char *t3_text, int extended)
{
    if (!g_enabled)
        return 0;
    const std::string t1 = t1_text ? t1_text : "", t2 = t2_text ? t2_text : "", t3 = t3_text ? t3_text : "";
    const bool x = extended != 0;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    log_message("CTIMAN-Process %4d/%02d/%02d %02d:%02d:%02d: %s %s %s\n", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t1.c_str(), t2.c_str(), t3.c_str());
    int code = 0;
    if (!t1.empty() && t1[0] == '0') {
        int e = dec(sub(t1, 1));
        std::string p = strip_zeros(t2);
        int state = x ? 0 : 2;
        state_row &a = row_set(0, e, p, dec(p), 0, state, 0);
        set_field(a, a.outgoing, 1);
        state_row &b = row_set(0, dec(p), std::to_string(e), e, 0, state, 0);
        set_field(b, b.outgoing, 0);
        std::string to;
        if (x) {
            to = strip_zeros(sub(t2, 0, 4));
        } else {
            // Short texts can name several two-digit extensions, which are listed with commas:
            // "1213" becomes "12,13".
            for (std::size_t i = 0; i < t2.size(); ++i) {
                to += t2[i];
                if (i % 2 == 1 && i + 1 < t2.size())
                    to += ',';
            }
        }
        incoming_line(strip_zeros(t1), to, t3, 1, dec(p));
        // Two entries, one from each end, as call_lookup expects for internal calls.
        call_alert(dec(p), 1, e, "", p, 1);
        call_alert(e, 1, dec(p), "", std::to_string(e), 0);
    } else if (!t1.empty() && t1[0] == '1') {
        std::string caller = t1.size() > 1 ? t1.substr(1) : "unknown";
        state_row *used = nullptr;
        if (x) {
            int e = dec(strip_zeros(sub(t2, 0, 4))), c = dec(sub(t2, 4));
            used = &row_set(1, e, caller, c, 1, 2, 0);
        } else {
            // In the short form the call already has a row under extension 10, which now gets the
            // called extension and the caller's number.
            for (state_row &r : g_rows)
                if (r.mark != 2 && r.extension == 10) {
                    set_field(r, r.klass, autonum(t1.substr(0, 1)));
                    set_text(r, r.peer, caller);
                    set_field(r, r.extension, autonum(t2));
                    set_field(r, r.state, 2);
                    set_field(r, r.external, 1);
                    used = &r;
                }
        }
        incoming_line(strip_zeros(t1), x ? strip_zeros(sub(t2, 0, 4)) : t2, t3, 0,
                      used ? used->extension : -1);
        if (used) {
            int e = used->extension, c = used->call_id;
            for (state_row &r : g_rows)
                if (r.mark != 2 && r.extension == e && r.call_id == c)
                    set_text(r, r.msn, t3);
            call_alert(c, 0, e, used->msn, used->peer, 0);
        }
    } else if (!t1.empty() && t1[0] == '5') {
        std::string number = t1.substr(1);
        int e = 0, c = 0;
        state_row *existing = nullptr;
        if (x) {
            e = dec(strip_zeros(sub(t2, 0, 4)));
            c = dec(strip_zeros(sub(t2, 4)));
            existing = find_row(e, c);
        } else {
            e = autonum(t2);
            // The same extension and number with a row that has not ended: the record continues
            // that call instead of adding another.
            for (state_row &r : g_rows)
                if (r.mark != 2 && r.extension == e && r.peer == number && r.state != 3) {
                    existing = &r;
                    set_field(r, r.state, 2);
                    set_field(r, r.cause, 0);
                    break;
                }
        }
        if (!existing) {
            if (x) {
                e = dec(strip_zeros(sub(t2, 0, 4)));
                c = dec(sub(t2, 4));
            } else {
                e = autonum(sub(t2, 0, 2));
                // For "11" both the extension and the provisional call id are 11, until a later
                // record brings the real id.
                c = autonum(t2);
            }
            row_set(autonum(t1.substr(0, 1)), e, number, c, 1, 0, 0);
        }
        for (state_row &r : g_rows)
            if (r.mark != 2 && r.extension == e && r.call_id == c) {
                set_text(r, r.msn, t3);
                if (x)
                    set_field(r, r.outgoing, 1);
            }
        // A new outgoing call enters the call table here; a record for a call
        // already seen adds no second alert.
        if (x && !existing)
            if (state_row *r = find_row(e, c))
                call_alert(c, 0, e, r->msn, r->peer, 1);
    } else if (!t1.empty() && t1[0] == '2' && t1.size() >= 5) {
        // Four hexadecimal digits of code and then the cause: "2104216" is code 0x1042 with cause
        // 0x16.
        code = static_cast<int>(std::strtol(t1.substr(1, 4).c_str(), nullptr, 16));
        int cause = t1.size() >= 6 ? static_cast<int>(std::strtol(t1.substr(5).c_str(), nullptr, 16)) : 0;
        int e, c;
        switch (code) {
        case 0x1032:
            msg_alert(t2, x, cause);
            break;
        case 0x1042:
            msg_connect(t2, x, cause);
            break;
        case 0x1052:
            msg_disconnect(t2, x, cause);
            break;
        case 0x1056:
            read_pair(t2, x, &e, &c);
            // State 8 keeps the row from being ended by a disconnect with cause 0x16 or the like
            // until msg_connect hands it to another extension.
            for (state_row &r : g_rows)
                if (r.mark != 2 && r.extension == e && r.call_id == c) {
                    set_field(r, r.state, 8);
                    set_field(r, r.cause, 0);
                }
            break;
        case 0x1062:
            msg_hold(t2, x, cause);
            break;
        case 0x1072:
            if (x) {
                e = dec(sub(t2, 0, 4));
                c = dec(strip_zeros(sub(t2, 4)));
            } else {
                e = autonum(sub(t2, 0, 2));
                c = autonum(sub(t2, 2));
            }
            // Changes both ends of an internal call, but only from connected or held.
            for (state_row &r : g_rows)
                if (r.mark != 2 &&
                    ((r.extension == e && r.call_id == c) || (r.extension == c && r.call_id == e)) &&
                    (r.state == 1 || r.state == 4))
                    set_field(r, r.state, 5);
            break;
        case 0x1086:
            read_pair(t2, x, &e, &c);
            ctiman_set_call_pickup(e, c);
            break;
        case 0x2052:
            msg_status(t2, t3, x, cause);
            break;
        default:
            break;
        }
    }
    // The list must be applied first, because after_record broadcasts what has changed and clears
    // the marks.
    status_list(t2, x);
    after_record(code);
    log_message("--------------\n");
    return 1;
}

void cti_manager_flush_calls(int flag)
{
    if (!g_enabled)
        return;
    const auto now = steady_now();
    callerlist_batch *batch = nullptr;
    bool written = false;
    cfg_pool *pool = local_pool();
    for (auto it = g_calls.begin(); it != g_calls.end();) {
        if (!call_finished(*it, flag, now)) {
            ++it;
            continue;
        }
        // The batch is opened for the first finished call only, so a check that finds none does
        // not touch the caller list.
        if (!batch)
            batch = contact_func_add_callerlist_begin();
        safestring *dial = safestring_new(32, 64);
        if (pool)
            line_select_number(pool, dial, it->peer.c_str(), it->line.c_str());
        else
            safestring_append(dial, it->peer.c_str());
        std::tm tm{};
        localtime_r(&it->alert, &tm);
        int date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
        // Two digits each for hour, minute, second and hundredths, the last always 00: 14:07:09
        // becomes 14070900.
        int time = tm.tm_hour * 1000000 + tm.tm_min * 10000 + tm.tm_sec * 100;
        // Whole seconds talked, as the client's call counter shows them.
        const int duration =
            it->end && it->connect
                ? static_cast<int>(
                      std::chrono::duration_cast<std::chrono::seconds>(*it->end - *it->connect).count())
                : 0;
        // Each extension the call reached gets its own row; all of them name the winner and the
        // same duration.
        for (int extension : it->extensions) {
            contact_func_add_callerlist_entry(batch, 1, safestring_cstr(dial), it->line.c_str(), extension,
                                              date, time, !it->internal, it->outgoing, it->winner != -1,
                                              it->winner, duration);
            written = true;
        }
        safestring_free(dial);
        it = g_calls.erase(it);
    }
    if (batch)
        contact_func_add_callerlist_end(batch);
    // Removes calls whose end was never reported: not seen for longer than the linger time and
    // with no row left under their id. They get no caller-list row.
    std::erase_if(g_calls, [&](const call_entry &k) {
        if (now < linger_end(k))
            return false;
        for (const state_row &r : g_rows)
            if (r.mark != 2 && r.call_id == k.call_id)
                return false;
        return true;
    });
    // One notice after the batch is closed, however many rows were added.
    if (written)
        cti_notify_clients("#jxsock", "*", "callinglog", nullptr, nullptr, nullptr, nullptr);
}

// Returns the previous clock so that a caller can put it back; null selects the real steady clock.
cti_clock cti_manager_set_clock(cti_clock clock)
{
    const cti_clock previous = g_clock;
    g_clock = clock;
    return previous;
}

// Gives the earliest moment at which an ended external call becomes due, so that a caller can time
// its next flush. Without such a call it returns false and leaves *due unset.
bool cti_manager_next_flush(std::chrono::steady_clock::time_point *due)
{
    bool any = false;
    if (!g_enabled)
        return any;
    for (const call_entry &k : g_calls) {
        // Internal calls and orphans wait for the regular check.
        if (k.count > 0 || k.internal || (any && *due <= linger_end(k)))
            continue;
        *due = linger_end(k);
        any = true;
    }
    return any;
}

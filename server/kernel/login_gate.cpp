#include "server/kernel/login_gate.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "server/base/device_cookie.h"
#include "server/base/login_throttle.h"
#include "server/base/password_hash.h"
#include "server/base/test_hooks.h"
#include "server/kernel/smtwork.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_path.h"

namespace
{

login_gate_resolver g_resolver = nullptr;
std::time_t (*g_clock)() = nullptr;

std::time_t now()
{
    return g_clock ? g_clock() : std::time(nullptr);
}

// A lost trust as kept on disk: lost until `until`, with its failures in
// the window that began at `first`.
struct kept_loss {
    int failures = 0;
    std::time_t first = 0;
    std::time_t until = 0;
};

// Failures go on counting while a trust is lost (abuse keeps it lost); past
// the few that end it their number changes nothing, and it stops here.
constexpr int kFailuresMax = 1 << 20;

// The file of lost trusts: a stranger who made the server forget them by
// a restart would find every cookie and address trusted again.  Written
// whole (atomically, mode 0600) on a worker of the work agent, one write
// at a time: what changes during one goes into the next, which writes the
// latest state; the kernel's thread only hands over the record that
// changed.  What is pending is written when the kernel ends.
struct loss_file {
    std::mutex lock;                                    // the fields below
    std::mutex write_lock;                              // one writer of the file at a time
    std::string path;                                   // "" while no file is kept
    std::unordered_map<std::string, kept_loss> changes; // until 0: gone
    std::map<std::string, kept_loss> rows;              // the writer's copy
    bool in_flight = false;
    std::uint64_t writes = 0;
    login_file_state state; // of the last write
};

loss_file &kept()
{
    static loss_file f;
    return f;
}

// Takes the changes into the writer's copy and writes it, until none is
// left.  Any thread but the kernel's while the kernel runs.
void write_losses(loss_file &f)
{
    std::lock_guard writing(f.write_lock);
    while (true) {
        std::string path, text;
        {
            std::lock_guard hold(f.lock);
            if (f.changes.empty() || f.path.empty()) {
                f.in_flight = false;
                return;
            }
            for (auto &[key, loss] : f.changes)
                if (loss.until == 0)
                    f.rows.erase(key);
                else
                    f.rows[key] = loss;
            f.changes.clear();
            for (const auto &[key, loss] : f.rows)
                text += std::to_string(loss.until) + '\t' + std::to_string(loss.failures) + '\t' +
                        std::to_string(loss.first) + '\t' + jx_http_escape_line(key) + '\n';
            path = f.path;
        }
        errno = 0;
        const bool ok = jx_path_write_file(path.c_str(), text.data(), text.size(), 0600);
        const int error = ok ? 0 : errno ? errno : EIO;
        std::lock_guard hold(f.lock);
        ++f.writes;
        f.state.failed = error;
    }
}

// Tells the console that the file cannot be written, and that it is written
// again: once each, however many writes fail in between (a flood of
// failures would make one a write).  On the kernel's thread, or as it ends.
void tell_write_state(loss_file &f)
{
    std::string line;
    {
        std::lock_guard hold(f.lock);
        line = login_file_state_line(f.state, f.path, "trusts lost are not kept");
    }
    if (line.empty())
        return;
    jx_console_print(line.c_str());
}

// The record changed: handed to the writer, which a worker runs unless a
// write is under way (that one takes it along).  On the kernel's thread.
void keep_loss(const std::string &key, const kept_loss &loss)
{
    loss_file &f = kept();
    {
        std::lock_guard hold(f.lock);
        if (f.path.empty())
            return;
        f.changes.insert_or_assign(key, loss);
        if (f.in_flight)
            return;
        f.in_flight = true;
    }
    // Written whole, beside the old file: a stop waits for it.
    if (smtwork_submit_lasting(
            [&f] {
                write_losses(f);
                return std::string("1");
            },
            [&f](const std::string &) { tell_write_state(f); }) != 0) {
        write_losses(f); // no work agent (a test without one): here
        tell_write_state(f);
    }
}

// What is pending goes to the file as the kernel ends (its workers may be
// gone by then).
void flush_losses()
{
    write_losses(kept());
    tell_write_state(kept());
}

// A lost trust whose end moves later is written again only once it has
// moved this far: a flood that keeps it lost costs no write per failure.
constexpr std::time_t kKeptSlack = 60;

// The failures of trusts (a device cookie, an address for an account):
// few, as only failures with a trust make a record, and bounded, the
// record touched longest ago going first.  Lost ones are kept on disk
// (keep_loss).  On the kernel's thread.
class trust_losses
{
  public:
    // Whether the trust is lost now.
    bool lost(const std::string &key, std::time_t at)
    {
        auto it = by_key_.find(key);
        return it != by_key_.end() && it->second->until > at;
    }

    void failed(const std::string &key, std::time_t at)
    {
        record &r = place(key, at);
        if (at - r.first >= LOGIN_GATE_TRUST_WINDOW && r.until <= at) {
            r.failures = 0;
            r.first = at;
        }
        // Failures go on counting while it is lost: abuse keeps it lost.
        r.failures = std::min(r.failures + 1, kFailuresMax);
        if (r.failures >= LOGIN_GATE_TRUST_FAILURES)
            r.until = at + LOGIN_GATE_DISTRUST_SECONDS;
        if (r.until > at && r.until - r.kept_until >= kKeptSlack) {
            r.kept_until = r.until;
            keep_loss(r.key, {r.failures, r.first, r.until});
        }
    }

    // Takes one of a lost trust's turns (see LOGIN_GATE_LOST_TURNS): false
    // when none is left now.  Its turns fill up at one a period, to a few
    // at most; the first ones are there when the trust is lost (a record
    // starts with all of them).
    bool take_turn(const std::string &key, std::time_t at)
    {
        auto it = by_key_.find(key);
        if (it == by_key_.end())
            return true;
        record &r = *it->second;
        const std::time_t full = at - LOGIN_GATE_LOST_TURNS * LOGIN_GATE_LOST_TURN_SECONDS;
        const std::time_t base = std::max(r.turns_from, full);
        if (at - base < LOGIN_GATE_LOST_TURN_SECONDS)
            return false;
        r.turns_from = base + LOGIN_GATE_LOST_TURN_SECONDS;
        return true;
    }

    // A turn taken for a check that was never hashed (its client left, or
    // no worker took it) is given back.
    void give_back_turn(const std::string &key)
    {
        if (auto it = by_key_.find(key); it != by_key_.end())
            it->second->turns_from -= LOGIN_GATE_LOST_TURN_SECONDS;
    }

    // A lost trust read from the file, unless it has ended: whether it was
    // taken (it may push the one read longest ago out).
    bool read(const std::string &key, const kept_loss &loss, std::time_t at)
    {
        if (loss.until <= at || by_key_.contains(key))
            return false;
        record &r = place(key, at);
        r.failures = loss.failures;
        r.first = loss.first;
        r.until = r.kept_until = loss.until;
        return true;
    }

    // The lost trusts the file has, as kept.
    std::map<std::string, kept_loss> kept_rows() const
    {
        std::map<std::string, kept_loss> rows;
        for (const record &r : order_)
            if (r.kept_until)
                rows[r.key] = {r.failures, r.first, r.kept_until};
        return rows;
    }

    void restored(const std::string &key)
    {
        auto it = by_key_.find(key);
        if (it == by_key_.end())
            return;
        forget(it);
    }

    std::size_t size() const { return by_key_.size(); }

    void clear()
    {
        by_key_.clear();
        order_.clear();
    }

  private:
    struct record {
        std::string key;
        int failures;
        std::time_t first;      // the window's start
        std::time_t until;      // lost until then
        std::time_t kept_until; // the end the file has (0: not in it)
        // The turns of a lost trust: one for each period since then, a few
        // at most (0: all of them).
        std::time_t turns_from = 0;
    };

    // The key's record, made (the one touched longest ago going when there
    // are too many) or moved to the front.
    record &place(const std::string &key, std::time_t at)
    {
        auto it = by_key_.find(key);
        if (it == by_key_.end()) {
            if (by_key_.size() >= LOGIN_GATE_TRUST_RECORDS)
                forget(by_key_.find(order_.back().key));
            order_.push_front(record{key, 0, at, 0, 0, 0});
            it = by_key_.emplace(key, order_.begin()).first;
        } else {
            order_.splice(order_.begin(), order_, it->second);
        }
        return *it->second;
    }

    void forget(std::unordered_map<std::string, std::list<record>::iterator>::iterator it)
    {
        if (it->second->kept_until)
            keep_loss(it->first, {});
        order_.erase(it->second);
        by_key_.erase(it);
    }

    std::list<record> order_; // touched last first
    std::unordered_map<std::string, std::list<record>::iterator> by_key_;
};

trust_losses &losses()
{
    static trust_losses table;
    return table;
}

// A cookie is itself (its value names the account and its issue), not the
// address it comes from; kept as a digest, so that the file of lost trusts
// holds no cookie a thief could send.
std::string cookie_key(const std::string &cookie)
{
    unsigned char digest[32];
    hmac_sha256("device cookie", cookie, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key = "c";
    for (unsigned char b : digest) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

std::string address_key(const std::string &address, const std::string &account)
{
    return "a" + address + '\0' + account;
}

// What an attempt is trusted by: the address (the account logged in from
// there before), the account's valid device cookies among those sent.
// turn: a lost address trust's turn was taken for it (given back when it
// is not hashed).
struct trust {
    bool trusted = false;
    bool known = false;
    std::vector<std::string> cookies;
    bool turn = false;
};

trust trust_of(const std::string &address, const login_account &account,
               const std::vector<std::string> &devices)
{
    trust t;
    if (account.name.empty() || account.name == LOGIN_GATE_UNKNOWN)
        return t;
    const std::time_t at = now();
    t.known = !address.empty() && login_throttle_known(address.c_str(), account.name.c_str());
    t.trusted = t.known && !losses().lost(address_key(address, account.name), at);
    // Every one: a stale cookie in front does not hide a valid one.
    for (const std::string &device : devices)
        if (device_cookie_valid(device, account.name, account.hash, at)) {
            t.cookies.push_back(device);
            t.trusted = t.trusted || !losses().lost(cookie_key(device), at);
        }
    return t;
}

// Whether the accounts of a door with secrets of its own keep them hashed,
// as its last known account showed (by the door's name; few).  A name that
// is no account there takes the path its accounts take: at once while they
// are kept in the clear, else a stand-in's hash.
std::unordered_map<std::string, bool> &doors_hashed()
{
    static std::unordered_map<std::string, bool> doors;
    return doors;
}

// The account a typed name logs in as, for an attempt.
struct resolved {
    bool known = false;
    login_account account;
};

resolved resolve(const login_attempt &attempt)
{
    resolved r;
    if (attempt.matches) {
        // "ftp:anna" is not the user manager's "anna".
        r.known = !attempt.stored.empty();
        r.account = {std::string(attempt.door) + ":" +
                         (attempt.account.empty() ? attempt.name : attempt.account),
                     attempt.stored};
    } else {
        r.known = g_resolver && g_resolver(attempt.name.c_str(), &r.account);
    }
    if (!r.known)
        r.account = {LOGIN_GATE_UNKNOWN, ""};
    return r;
}

void wipe(std::string &secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The outcome reaches the throttle (and the log) before the door: a right
// password of an account that still has that hash logs in.
login_result finish(const char *door, const std::string &typed, const std::string &address, const resolved &r,
                    const trust &t, bool own_matches, const std::string &result, bool hashed)
{
    login_result out;
    const bool unhashed = result.empty() || result == SMTWORK_TIMED_OUT || result == SMTWORK_UNCHECKED;
    if (unhashed && t.turn)
        losses().give_back_turn(address_key(address, r.account.name));
    if (result.empty()) {
        out.verdict = login_verdict::gone;
        return out;
    }
    if (unhashed) {
        out.verdict = login_verdict::busy;
        return out;
    }
    bool matched = result == "1" && r.known;
    if (matched && !own_matches) {
        // The password may have changed while the check waited.
        login_account now;
        matched = g_resolver && g_resolver(typed.c_str(), &now) && now.name == r.account.name &&
                  now.hash == r.account.hash;
    }
    if (matched) {
        // The trust it came with is whole again.
        for (const std::string &cookie : t.cookies)
            losses().restored(cookie_key(cookie));
        losses().restored(address_key(address, r.account.name));
        login_throttle_succeeded(address.c_str(), r.account.name.c_str());
        out.verdict = login_verdict::granted;
        out.account = r.account.name;
        return out;
    }
    if (hashed) {
        // A wrong password with a trust counts against it (an empty one
        // took no worker, nor any place).
        const std::time_t at = now();
        for (const std::string &cookie : t.cookies)
            losses().failed(cookie_key(cookie), at);
        if (t.known)
            losses().failed(address_key(address, r.account.name), at);
    }
    out.verdict = login_verdict::refused;
    out.delay_ms =
        login_throttle_refused(door, typed.c_str(), address.c_str(), hashed, r.account.name.c_str());
    return out;
}

// The tests' witness that an address's checks go one at a time, each
// after the delay of the one before (JX_LOGIN_COUNTS, in a program with
// the test hooks): its own account, apart from the workers', of each
// address's untrusted checks under way and of when its last delay ends.
// Trusted checks are not held by the address's delay, and are left out.
struct witness_record {
    char magic[8];
    std::uint64_t taken;      // checks the workers took
    std::uint64_t overlapped; // taken while another of the address was under way
    std::uint64_t early;      // taken before the address's delay had passed
};

struct witness {
    struct address {
        int under_way = 0;
        std::chrono::steady_clock::time_point free_at{};
    };
    std::mutex lock; // the worker that takes a check, the kernel's thread that counts it
    witness_record *record = nullptr;
    std::unordered_map<std::string, address> addresses;
};

witness &witnessed()
{
    static witness w;
    return w;
}

// On the worker, as it takes a check.
void witness_take(const std::string &address, const std::string &, bool trusted)
{
    if (trusted)
        return;
    witness &w = witnessed();
    std::lock_guard hold(w.lock);
    witness::address &a = w.addresses[address];
    ++w.record->taken;
    w.record->overlapped += a.under_way > 0;
    w.record->early += std::chrono::steady_clock::now() < a.free_at;
    ++a.under_way;
}

// An answer, before the throttle hears of it (which lets the address's
// next check go); with the delay it then gave from `at`.  A check that was
// never taken (dropped, busy, riding along) only makes the witness miss a
// fault, never see one that is not there.
void witness_answered(const std::string &address)
{
    witness &w = witnessed();
    std::lock_guard hold(w.lock);
    if (auto it = w.addresses.find(address); it != w.addresses.end() && it->second.under_way > 0)
        --it->second.under_way;
}

void witness_delay(const std::string &address, std::chrono::steady_clock::time_point at, int delay_ms)
{
    witness &w = witnessed();
    std::lock_guard hold(w.lock);
    w.addresses[address].free_at = at + std::chrono::milliseconds(delay_ms);
}

bool witnessing()
{
    static const bool on = [] {
        void *mapped = smt_test_record(test_hook::login_counts, sizeof(witness_record), "JXGATE01");
        if (!mapped)
            return false;
        witnessed().record = static_cast<witness_record *>(mapped);
        smtwork_set_take_hook(witness_take);
        return true;
    }();
    return on;
}

} // namespace

void login_gate_set_resolver(login_gate_resolver resolver)
{
    g_resolver = resolver;
}

std::string login_gate_key(const char *typed)
{
    login_account account;
    if (typed && g_resolver && g_resolver(typed, &account))
        return account.name;
    return LOGIN_GATE_UNKNOWN;
}

bool login_gate_trusted(const char *address, const char *account, const std::vector<std::string> &devices)
{
    login_account found;
    if (!account || !g_resolver || !g_resolver(account, &found) || found.name != account)
        found = {account ? account : "", ""};
    return trust_of(address ? address : "", found, devices).trusted;
}

std::size_t login_gate_loss_records()
{
    return losses().size();
}

void login_gate_forget_losses()
{
    losses().clear();
}

void login_gate_set_clock(std::time_t (*clock)())
{
    g_clock = clock;
}

int login_gate_check(login_attempt attempt, login_gate_done done)
{
    const resolved r = resolve(attempt);
    const bool own_matches = attempt.matches != nullptr;
    trust t = trust_of(attempt.address, r.account, attempt.devices);
    smtwork_from from{attempt.address, attempt.owner, r.account.name, attempt.socket, t.trusted};
    const bool hashed = !attempt.password.empty();
    int at_once = -1;
    if (hashed && own_matches && attempt.at_once) {
        bool &kept_hashed = doors_hashed()[attempt.door];
        if (r.known) {
            at_once = attempt.at_once(attempt.stored.c_str(), attempt.password.c_str());
            kept_hashed = attempt.at_once(attempt.stored.c_str(), "") < 0;
        } else if (!kept_hashed) {
            // A name that is no account at a door that keeps its secrets
            // in the clear takes the path of a known one's wrong password:
            // answered at once, never behind the workers' queue, so that
            // its time does not tell the name.
            at_once = 0;
        }
    }
    smtwork_job job;
    if (at_once >= 0) {
        // Kept in the clear: compared already, the answer waits only for
        // the address's turn.
        from.at_once = true;
        job = [matched = at_once == 1] { return std::string(matched ? "1" : "0"); };
    } else if (!hashed) {
        // Nothing to check: refused without a hash, in a later turn like
        // any answer.
        job = smtwork_instant([] { return std::string("0"); });
    } else {
        // A name that is no account is hashed all the same, against a
        // stand-in: its refusal takes as long as a wrong password's.
        job = smtwork_password_job(r.account.hash, attempt.password,
                                   own_matches && r.known ? attempt.matches : crypt_password_check);
    }
    if (hashed && at_once < 0 && t.known && !t.trusted &&
        !crypt_password_confirmed(r.account.hash.c_str(), attempt.password.c_str())) {
        // The account's own address, its trust lost: in the trusted lane all
        // the same, at a few checks a minute; beyond them busy at once.
        if (!losses().take_turn(address_key(attempt.address, r.account.name), now())) {
            wipe(attempt.password);
            return LOGIN_GATE_BUSY;
        }
        t.turn = true;
        from.trusted = true;
    }
    wipe(attempt.password);
    const bool watched = witnessing() && hashed && at_once < 0 && !from.trusted;
    const int submitted = smtwork_submit_then(
        std::move(job),
        [door = attempt.door, typed = attempt.name, address = attempt.address, r, t, own_matches, hashed,
         watched, done = std::move(done)](const std::string &result) {
            const auto at = std::chrono::steady_clock::now();
            if (watched)
                witness_answered(address);
            const login_result out = finish(door, typed, address, r, t, own_matches, result, hashed);
            if (watched)
                witness_delay(address, at, out.delay_ms);
            done(out);
        },
        &from);
    // Without room (or without the work agent) nothing is hashed here: the
    // door answers that the server is busy.
    if (submitted != 0 && t.turn)
        losses().give_back_turn(address_key(attempt.address, r.account.name));
    return submitted == 0 ? 0 : LOGIN_GATE_BUSY;
}

int login_gate_check_event(login_attempt attempt, const smt_qid *reply_to, const char *event_name)
{
    if (!reply_to || !event_name)
        return LOGIN_GATE_BUSY;
    const smt_qid to = *reply_to;
    std::string name = event_name;
    return login_gate_check(std::move(attempt), [to, name](const login_result &result) {
        std::string body;
        if (result.verdict == login_verdict::granted)
            body = "1 " + result.account;
        else if (result.verdict == login_verdict::refused)
            body = "0 " + std::to_string(result.delay_ms);
        else if (result.verdict == login_verdict::busy)
            body = "b";
        if (smt_lookup_queue(&to))
            smt_send_event(&to, &to, name.c_str(), body.data(), static_cast<std::uint32_t>(body.size()),
                           nullptr, nullptr, nullptr, 0);
    });
}

login_result login_gate_event_result(const char *body, std::size_t size)
{
    login_result result;
    if (!body || size == 0) {
        result.verdict = login_verdict::gone;
        return result;
    }
    if (size == 1 && body[0] == 'b') {
        result.verdict = login_verdict::busy;
        return result;
    }
    if (size < 2 || body[1] != ' ')
        return result;
    const std::string rest(body + 2, size - 2);
    if (body[0] == '1') {
        result.verdict = login_verdict::granted;
        result.account = rest;
    } else {
        result.verdict = login_verdict::refused;
        result.delay_ms = std::atoi(rest.c_str());
    }
    return result;
}

login_result login_gate_event_result(const smt_event *event)
{
    return event ? login_gate_event_result(reinterpret_cast<const char *>(event->body), event->body_size)
                 : login_result{};
}

namespace
{

// A row of the file: "until<TAB>failures<TAB>first<TAB>key", the key
// escaped.  False for a line that is no row (a number that does not fit
// its type among them).
bool parse_row(std::string_view text, kept_loss *loss, std::string *key)
{
    auto number = [&text](auto *value) {
        const std::size_t tab = text.find('\t');
        if (tab == std::string_view::npos)
            return false;
        const auto [end, error] = std::from_chars(text.data(), text.data() + tab, *value);
        if (error != std::errc() || end != text.data() + tab)
            return false;
        text.remove_prefix(tab + 1);
        return true;
    };
    if (!number(&loss->until) || !number(&loss->failures) || !number(&loss->first) || text.empty())
        return false;
    key->assign(text);
    key->resize(jx_http_unescape(key->data()));
    return !key->empty();
}

// Brings a lost trust's numbers into their range, keeping it lost: at least
// the failures that end a trust and at most kFailuresMax, a window that
// began not later than now, lost for one period at most from now.  A window
// that began longer ago than its length counts the same from any start, so
// it is kept as one that began that long ago.  True when one was out of
// range (the console is told).
bool clamp_loss(kept_loss *loss, std::time_t at)
{
    const bool out = loss->failures < LOGIN_GATE_TRUST_FAILURES || loss->failures > kFailuresMax ||
                     loss->first < 0 || loss->first > at || loss->until > at + LOGIN_GATE_DISTRUST_SECONDS;
    loss->failures = std::clamp(loss->failures, LOGIN_GATE_TRUST_FAILURES, kFailuresMax);
    loss->first = std::clamp(loss->first, at - LOGIN_GATE_TRUST_WINDOW, at);
    loss->until = std::min(loss->until, at + LOGIN_GATE_DISTRUST_SECONDS);
    return out;
}

// Reads the lost trusts that have not ended yet, in one pass: beyond the
// bound of records the ones read last stay (the table pushes out the one
// read longest ago), and the file's next write has only those.  A line
// that is no row is skipped, a row with numbers out of range clamped; one
// console line tells what was dropped, skipped and clamped, naming the
// first such line.  False with *error when the file is there but cannot be
// read (then it is never written over).
bool read_losses(const char *path, int *error)
{
    // Its rows fill some 4 MiB at most (4,096 records).
    std::FILE *file = jx_path_fopen_regular(path, JX_PATH_LIST_MAX_BYTES);
    if (!file) {
        *error = errno;
        return errno == ENOENT;
    }
    if (const std::string link = jx_path_link_line(path); !link.empty())
        jx_console_print_always(("login: " + link).c_str());
    const std::time_t at = now();
    // Three numbers and a key of a door's, an address's and an account's
    // name (64 bytes each, escaped as three at most).
    constexpr std::size_t kLongestRow = 1024;
    const std::size_t before = losses().size();
    std::size_t number = 0, taken = 0;
    std::size_t skipped = 0, first_skipped = 0, clamped = 0, first_clamped = 0;
    std::string line;
    bool too_long = false;
    errno = 0;
    while (jx_path_read_line(file, line, kLongestRow, too_long)) {
        ++number;
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        kept_loss loss;
        std::string key;
        if (too_long || !parse_row(line, &loss, &key)) {
            if (too_long || !line.empty())
                first_skipped = skipped++ ? first_skipped : number;
            continue;
        }
        if (loss.until <= at)
            continue; // ended: gone at the next write
        if (clamp_loss(&loss, at))
            first_clamped = clamped++ ? first_clamped : number;
        taken += losses().read(key, loss, at);
    }
    *error = std::ferror(file) ? (errno ? errno : EIO) : 0;
    std::fclose(file);
    {
        std::lock_guard hold(kept().lock);
        kept().rows = losses().kept_rows();
    }
    const std::size_t dropped = before + taken - std::min(before + taken, losses().size());
    if (dropped || skipped || clamped) {
        std::string said = "login: " + std::string(path) + ":";
        auto part = [&said](const std::string &text) { said += (said.back() == ':' ? " " : "; ") + text; };
        if (dropped)
            part(std::to_string(losses().size()) + " lost trusts read, the rest beyond the bound of " +
                 std::to_string(LOGIN_GATE_TRUST_RECORDS) + " dropped (" + std::to_string(dropped) +
                 " rows)");
        if (skipped)
            part(std::to_string(skipped) + " lines that are no rows skipped (the first at line " +
                 std::to_string(first_skipped) + ")");
        if (clamped)
            part(std::to_string(clamped) + " rows with numbers out of range clamped (the first at line " +
                 std::to_string(first_clamped) + ")");
        jx_console_print(said.c_str());
    }
    return *error == 0;
}

} // namespace

int login_gate_keep_trust(const char *known_path, const char *key_path, const char *distrust_path)
{
    const int known = login_throttle_keep_known(known_path);
    const int key = device_cookie_open(key_path);
    int distrust = 1;
    loss_file &f = kept();
    flush_losses();
    {
        std::lock_guard hold(f.lock);
        f.path.clear();
        f.rows.clear();
        f.changes.clear();
    }
    if (distrust_path && *distrust_path) {
        int error = 0;
        distrust = read_losses(distrust_path, &error) ? 1 : 0;
        if (distrust) {
            std::lock_guard hold(f.lock);
            f.path = distrust_path;
            f.state = {};
        } else {
            jx_console_print_always(("login: cannot read " + std::string(distrust_path) + ": " +
                                     jx_path_open_error(error) +
                                     ": no trust lost before is known, and none lost now is kept until it is "
                                     "moved away")
                                        .c_str());
        }
        // Written as the kernel ends, or the process when it has none.
        static const bool at_exit = std::atexit(flush_losses) == 0;
        (void)at_exit;
        (void)smt_register_term_hook(flush_losses);
    }
    return known && key && distrust ? 1 : 0;
}

std::uint64_t login_gate_flush_losses()
{
    flush_losses();
    std::lock_guard hold(kept().lock);
    return kept().writes;
}

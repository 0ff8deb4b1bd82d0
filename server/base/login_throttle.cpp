#include "server/base/login_throttle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>

#include "server/base/test_hooks.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_path.h"

namespace
{

// An address's failures in a row, and how many of them each of the last
// few user names had (a good login forgets only its own user's).  The
// failures of names beyond those stay counted but are never forgotten by
// a login.
constexpr std::size_t kNamesKept = 8;

struct failures {
    int count;
    std::time_t last;
    std::vector<std::pair<std::string, int>> names;
    bool hashed = false; // one of them cost a hash
};

// Bounded: an attacker with many addresses cannot make it grow without end.
constexpr std::size_t kMaxAddresses = 4096;
// Where failures of new addresses go while every address in the table is
// still delaying (so none can go): shared, so they are still slowed.
constexpr const char *kOverflow = "*";

login_throttle_log_fn g_log = nullptr;
login_throttle_pause_fn g_pause = nullptr;

// Replies waiting for their connection; bounded like the addresses, since
// a connection may end before it takes its reply.
std::unordered_map<std::uint32_t, int> &holds()
{
    static std::unordered_map<std::uint32_t, int> h;
    return h;
}

std::unordered_map<std::string, failures> &table()
{
    static std::unordered_map<std::string, failures> t;
    return t;
}

// Addresses that logged in, per user, each with a number that orders them
// by their last success (the smallest goes when a user has too many), and
// how many users know each address.  The users are listed from the one
// that logged in longest ago, so the one that goes when there are too many
// is found without looking at the others.
using known_rows = std::vector<std::pair<std::string, std::uint64_t>>;

struct known_user {
    known_rows addresses;
    std::list<std::string>::iterator place;
    bool privileged = false; // as the predicate said at its last log-in
};

// How many users, and how many privileged ones, know an address.
struct address_users {
    int users = 0;
    int privileged = 0;
};

// An address's key in the counts: an IPv4 address's number (network
// order), or, for text that is none (a row written by hand), a key of its
// own above every number.
constexpr std::uint64_t kOtherKeys = std::uint64_t{1} << 32;

struct known_addresses {
    std::unordered_map<std::string, known_user> users;
    std::list<std::string> order; // oldest log-in first
    // By the address's key: every connection's standing is asked at its
    // accept, with the number accept gave, in one look-up and no text.
    std::unordered_map<std::uint64_t, address_users> counts;
    std::unordered_map<std::string, std::uint64_t> other_keys; // while counted
    std::uint64_t next_other = kOtherKeys;
    std::uint64_t clock = 0;
    std::size_t dropped = 0; // users pushed out by newer ones
};

known_addresses &known()
{
    static known_addresses k;
    return k;
}

// The file of the known addresses is written by a thread of its own: the
// event thread hands it the rows of the one user whose log-in changed them
// (none for a user pushed out), and the writer keeps its own copy of every
// user's rows to write whole.  Changes made while a write is under way
// wait for the next one, which takes the latest rows of each user: at most
// one write in flight, and never one per log-in under a burst.
struct known_writer {
    std::mutex lock;
    std::condition_variable wake; // something to write, or stop
    std::condition_variable done; // a write ended
    std::string path;             // "" while no file is kept
    std::unordered_map<std::string, known_rows> changes;
    bool due = false; // a row was added or removed: write
    bool writing = false;
    bool stop = false;
    login_file_state state; // of the last write
    std::uint64_t writes = 0;
    login_throttle_write_fn write = nullptr;
    std::unique_ptr<std::thread> thread;
    pid_t owner = 0;
    // The writer thread's own copy, by user.
    std::unordered_map<std::string, known_rows> rows;
};

known_writer &writer()
{
    static known_writer w;
    return w;
}

// One line a user and address, "address<TAB>user", oldest log-in first:
// read back in that order, they come back in the same order.
std::string known_text(const std::unordered_map<std::string, known_rows> &users)
{
    std::vector<std::tuple<std::uint64_t, const std::string *, const std::string *>> rows;
    for (const auto &[name, addresses] : users)
        for (const auto &[address, stamp] : addresses)
            rows.emplace_back(stamp, &address, &name);
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const auto &[stamp, address, name] : rows) {
        text += *address;
        text += '\t';
        text += jx_http_escape_line(*name);
        text += '\n';
    }
    return text;
}

// A test hook (test_hooks.h): each write of the file stops that long with
// half of its temporary file written, so that a test can kill the process
// with a write certainly under way.
int test_write_pause_ms()
{
    static const int ms = [] {
        const char *text = test_hook_value(test_hook::known_write_pause_ms);
        return text ? std::max(std::atoi(text), 0) : 0;
    }();
    return ms;
}

int paused_write(const char *path, const char *data, std::size_t length, mode_t mode)
{
    return jx_path_write_file_midway(path, data, length, mode, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(test_write_pause_ms()));
    });
}

void run_writer(known_writer *w)
{
    std::unique_lock hold(w->lock);
    while (true) {
        w->wake.wait(hold, [w] { return w->due || w->stop; });
        if (!w->due)
            break;
        auto changes = std::move(w->changes);
        w->changes.clear();
        w->due = false;
        w->writing = true;
        const std::string path = w->path;
        login_throttle_write_fn write = w->write ? w->write : jx_path_write_file;
        if (!w->write && test_write_pause_ms())
            write = paused_write;
        hold.unlock();
        for (auto &[name, addresses] : changes)
            if (addresses.empty())
                w->rows.erase(name);
            else
                w->rows[name] = std::move(addresses);
        const std::string text = known_text(w->rows);
        errno = 0;
        const bool ok = write(path.c_str(), text.data(), text.size(), 0600);
        const int error = errno ? errno : EIO;
        hold.lock();
        w->writing = false;
        ++w->writes;
        w->state.failed = ok ? 0 : error;
        w->done.notify_all();
    }
}

// Tells the console (on the event thread) that the file cannot be written,
// or is written again.
void tell_failure(known_writer &w, std::unique_lock<std::mutex> &hold)
{
    const std::string line = login_file_state_line(w.state, w.path, "known addresses are not kept");
    if (line.empty())
        return;
    hold.unlock();
    jx_console_print(line.c_str());
    hold.lock();
}

// The user's rows as they are now go to the writer; added (a row came or
// went) asks for a write, a new order alone rides with the next one.
void hand_over(const std::string &name, const known_rows &addresses, bool added)
{
    known_writer &w = writer();
    if (!w.thread)
        return;
    known_rows copy = addresses;
    std::unique_lock hold(w.lock);
    w.changes.insert_or_assign(name, std::move(copy));
    if (added) {
        w.due = true;
        w.wake.notify_one();
    }
    tell_failure(w, hold);
}

// Waits for the writer to write what it was handed.
std::uint64_t flush_writer(known_writer &w)
{
    std::unique_lock hold(w.lock);
    if (!w.thread)
        return w.writes;
    if (!w.changes.empty()) {
        w.due = true;
        w.wake.notify_one();
    }
    w.done.wait(hold, [&w] { return !w.due && !w.writing; });
    tell_failure(w, hold);
    return w.writes;
}

// Writes what is pending and ends the writer; the file is no longer kept.
void stop_writer()
{
    known_writer &w = writer();
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard hold(w.lock);
        if (!w.thread)
            return;
        if (!w.changes.empty())
            w.due = true;
        w.stop = true;
        thread = std::move(w.thread);
    }
    w.wake.notify_one();
    if (w.owner == getpid())
        thread->join();
    else
        thread.release(); // a forked child has no such thread
    std::lock_guard hold(w.lock);
    w.stop = false;
    w.due = false;
    w.path.clear();
    w.changes.clear();
    w.rows.clear();
}

// Starts the writer of the file with every user's rows as they are now.
void start_writer(const char *path)
{
    known_writer &w = writer();
    w.path = path;
    for (const auto &[name, user] : known().users)
        w.rows[name] = user.addresses;
    static const bool registered = std::atexit(stop_writer) == 0;
    (void)registered;
    w.owner = getpid();
    try {
        w.thread = std::make_unique<std::thread>(run_writer, &w);
    } catch (const std::system_error &) {
        jx_console_print(
            ("login: cannot start writing " + w.path + ": its known addresses are not kept").c_str());
        w.path.clear();
        w.rows.clear();
    }
}

std::string name_of(const char *user)
{
    return std::string(user ? user : "", user ? strnlen(user, 64) : 0);
}

login_throttle_privileged_fn g_privileged = nullptr;

// The address's key; a text that is no IPv4 address gets one when `make`
// (none: kOtherKeys - 1, which no address has).
constexpr std::uint64_t kNoKey = kOtherKeys - 1;
std::uint64_t key_of(known_addresses &k, const std::string &address, bool make)
{
    in_addr number{};
    if (inet_pton(AF_INET, address.c_str(), &number) == 1)
        return number.s_addr;
    auto found = k.other_keys.find(address);
    if (found != k.other_keys.end())
        return found->second;
    if (!make)
        return kNoKey;
    return k.other_keys[address] = k.next_other++;
}

void count_known(known_addresses &k, const std::string &address, int users, int privileged)
{
    const std::uint64_t key = key_of(k, address, users > 0 || privileged > 0);
    if (key == kNoKey)
        return;
    address_users &c = k.counts[key];
    c.users += users;
    c.privileged += privileged;
    if (c.users > 0)
        return;
    k.counts.erase(key);
    if (key >= kOtherKeys)
        k.other_keys.erase(address);
}

void unknow(known_addresses &k, const std::string &address, bool privileged)
{
    count_known(k, address, -1, privileged ? -1 : 0);
}

login_known known_by_key(std::uint64_t key)
{
    const known_addresses &k = known();
    auto found = k.counts.find(key);
    if (found == k.counts.end())
        return login_known::nobody;
    return found->second.privileged > 0 ? login_known::privileged : login_known::account;
}

// The user's standing as the predicate says now, moved to every address of
// the user (a few) when it changed.
void restate(known_addresses &k, const std::string &name, known_user &u)
{
    const bool privileged = g_privileged && g_privileged(name.c_str());
    if (privileged == u.privileged)
        return;
    u.privileged = privileged;
    for (const auto &a : u.addresses)
        count_known(k, a.first, 0, privileged ? 1 : -1);
}

// Whether the user's address was new; the user's rows go to the writer.
bool remember_known(const char *address, const char *user)
{
    if (!address || !*address)
        return false;
    known_addresses &k = known();
    const std::string name = name_of(user);
    auto it = k.users.find(name);
    if (it == k.users.end()) {
        if (k.users.size() >= LOGIN_THROTTLE_KNOWN_USERS) {
            auto oldest = k.users.find(k.order.front());
            for (const auto &a : oldest->second.addresses)
                unknow(k, a.first, oldest->second.privileged);
            hand_over(oldest->first, {}, true);
            k.users.erase(oldest);
            k.order.pop_front();
            ++k.dropped;
        }
        it = k.users.try_emplace(name).first;
        it->second.place = k.order.insert(k.order.end(), name);
    } else {
        k.order.splice(k.order.end(), k.order, it->second.place);
    }
    known_user &u = it->second;
    restate(k, name, u);
    const std::uint64_t now = ++k.clock;
    auto found = std::find_if(u.addresses.begin(), u.addresses.end(),
                              [&](const auto &a) { return a.first == address; });
    if (found != u.addresses.end()) {
        found->second = now;
        hand_over(name, u.addresses, false);
        return false;
    }
    if (u.addresses.size() >= LOGIN_THROTTLE_KNOWN_PER_USER) {
        auto oldest = std::min_element(u.addresses.begin(), u.addresses.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
        unknow(k, oldest->first, u.privileged);
        u.addresses.erase(oldest);
    }
    u.addresses.emplace_back(address, now);
    count_known(k, u.addresses.back().first, 1, u.privileged ? 1 : 0);
    hand_over(name, u.addresses, true);
    return true;
}

int delay_of(int count)
{
    if (count <= 2)
        return 0;
    const int shift = std::min(count - 3, 8);
    return std::min(500 << shift, LOGIN_THROTTLE_MAX_MS);
}

// Makes room for a new address: false when none can go.  An address whose
// failures already delay it stays until it is forgotten, so failures made
// from other addresses cannot wipe it, unless none of its failures cost a
// hash; of those that may go, one without a hashed failure goes first,
// then the one that would be forgotten soonest.
bool make_room(std::time_t now)
{
    auto &t = table();
    std::erase_if(t, [now](const auto &e) { return now - e.second.last > LOGIN_THROTTLE_FORGET_SECONDS; });
    if (t.size() < kMaxAddresses)
        return true;
    auto victim = t.end();
    auto before = [](const failures &a, const failures &b) {
        return a.hashed != b.hashed ? !a.hashed : a.last < b.last;
    };
    for (auto it = t.begin(); it != t.end(); ++it)
        if ((delay_of(it->second.count + 1) == 0 || !it->second.hashed) && it->first != kOverflow &&
            (victim == t.end() || before(it->second, victim->second)))
            victim = it;
    if (victim == t.end())
        return false;
    t.erase(victim);
    return true;
}

void tell_pause(const std::string &address, int delay, int count)
{
    if (g_pause)
        g_pause(address.c_str(), delay, count);
}

// A file of known addresses that cannot be read is left as it is (never
// written over), and the operator is told why no address is trusted.
void tell_unreadable(const char *path, int error)
{
    jx_console_print_always(("login: cannot read " + std::string(path) + ": " + jx_path_open_error(error) +
                             ": no address known before is trusted, and none known now is kept until it is "
                             "moved away")
                                .c_str());
}

} // namespace

int login_throttle_failed(const char *address, std::time_t now, int *count, const char *user, bool hashed)
{
    std::string key = address ? address : "";
    auto &t = table();
    auto it = t.find(key);
    if (it != t.end() && now - it->second.last > LOGIN_THROTTLE_FORGET_SECONDS)
        it->second = failures{0, now, {}};
    if (it == t.end()) {
        if (!make_room(now)) {
            // A failure that cost nothing is not worth a place the table
            // has not got: counted alone, never shared with new addresses.
            if (!hashed) {
                if (count)
                    *count = 1;
                tell_pause(address ? address : "", 0, 1);
                return 0;
            }
            key = kOverflow;
        }
        it = t.try_emplace(key, failures{0, now, {}}).first;
    }
    failures &f = it->second;
    f.hashed = f.hashed || hashed;
    f.count = std::min(f.count + 1, 1000);
    f.last = now;
    const std::string name(user ? user : "", user ? strnlen(user, 64) : 0);
    auto named = std::find_if(f.names.begin(), f.names.end(), [&](const auto &n) { return n.first == name; });
    if (named != f.names.end())
        named->second = std::min(named->second + 1, 1000);
    else if (f.names.size() < kNamesKept)
        f.names.emplace_back(name, 1);
    if (count)
        *count = f.count;
    const int delay = delay_of(f.count);
    tell_pause(address ? address : "", delay, f.count);
    return delay;
}

void login_throttle_succeeded(const char *address, const char *user)
{
    if (!address)
        return;
    remember_known(address, user);
    auto &t = table();
    auto it = t.find(address);
    int left = 0;
    if (it != t.end()) {
        failures &f = it->second;
        const std::string name(user ? user : "", user ? strnlen(user, 64) : 0);
        auto named =
            std::find_if(f.names.begin(), f.names.end(), [&](const auto &n) { return n.first == name; });
        if (user && named != f.names.end()) {
            f.count = std::max(0, f.count - named->second);
            f.names.erase(named);
        }
        left = f.count;
        if (left == 0)
            t.erase(it);
    }
    // The check is over: the address's next one need not wait for it.
    tell_pause(address, 0, left);
}

int login_throttle_failures(const char *address)
{
    auto &t = table();
    auto it = t.find(address ? address : "");
    return it == t.end() ? 0 : it->second.count;
}

login_known login_throttle_known_address(std::uint32_t address)
{
    return known_by_key(address);
}

bool login_throttle_known(const char *address, const char *user)
{
    if (!address)
        return false;
    known_addresses &k = known();
    if (!user)
        return known_by_key(key_of(k, address, false)) != login_known::nobody;
    auto it = k.users.find(name_of(user));
    return it != k.users.end() && std::any_of(it->second.addresses.begin(), it->second.addresses.end(),
                                              [&](const auto &a) { return a.first == address; });
}

bool login_throttle_known_privileged(const char *address)
{
    return address && known_by_key(key_of(known(), address, false)) == login_known::privileged;
}

bool login_throttle_privileged(const char *user)
{
    return g_privileged && user && g_privileged(user);
}

void login_throttle_set_privileged(login_throttle_privileged_fn privileged)
{
    g_privileged = privileged;
    known_addresses &k = known();
    for (auto &[name, user] : k.users)
        restate(k, name, user);
}

void login_throttle_restate(const char *user)
{
    known_addresses &k = known();
    const std::string name = name_of(user);
    if (auto it = k.users.find(name); it != k.users.end())
        restate(k, name, it->second);
}

void login_throttle_forget_user(const char *user)
{
    known_addresses &k = known();
    const std::string name = name_of(user);
    auto it = k.users.find(name);
    if (it == k.users.end())
        return;
    for (const auto &a : it->second.addresses)
        unknow(k, a.first, it->second.privileged);
    k.order.erase(it->second.place);
    k.users.erase(it);
    hand_over(name, {}, true);
}

void login_throttle_rename_user(const char *from, const char *to)
{
    known_addresses &k = known();
    const std::string old_name = name_of(from), new_name = name_of(to);
    auto it = k.users.find(old_name);
    if (it == k.users.end() || old_name == new_name)
        return;
    // Rows left under the new name (of a user gone before) give way.
    if (k.users.contains(new_name))
        login_throttle_forget_user(new_name.c_str());
    it = k.users.find(old_name);
    auto node = k.users.extract(it);
    node.key() = new_name;
    *node.mapped().place = new_name;
    known_user &u = k.users.insert(std::move(node)).position->second;
    hand_over(old_name, {}, true);
    hand_over(new_name, u.addresses, true);
    restate(k, new_name, u);
}

void login_throttle_set_pause(login_throttle_pause_fn pause)
{
    g_pause = pause;
}

void login_throttle_clear()
{
    stop_writer();
    table().clear();
    holds().clear();
    known() = known_addresses{};
}

int login_throttle_keep_known(const char *path)
{
    stop_writer();
    if (!path || !*path)
        return 1;
    // Its rows fill some 17 MiB at most (4,096 users of 16 addresses).
    std::FILE *file = jx_path_fopen_regular(path, JX_PATH_LIST_MAX_BYTES);
    if (!file) {
        if (errno != ENOENT) {
            tell_unreadable(path, errno);
            return 0;
        }
        start_writer(path);
        return 1;
    }
    if (const std::string link = jx_path_link_line(path); !link.empty())
        jx_console_print_always(("login: " + link).c_str());
    // The longest row the file holds: an address, a tab and a name of 64
    // bytes each escaped as three (and a carriage return a hand may add).
    constexpr std::size_t kLongestRow = 64 + 1 + 3 * 64 + 1;
    known_addresses &k = known();
    k.dropped = 0;
    std::size_t rows = 0;
    std::size_t skipped = 0;
    std::string line;
    bool too_long = false;
    errno = 0;
    while (jx_path_read_line(file, line, kLongestRow, too_long)) {
        std::string_view text(line);
        while (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        const std::size_t tab = text.find('\t');
        if (too_long || tab == std::string_view::npos || tab == 0 || tab > 64) {
            skipped += !text.empty() || too_long;
            continue;
        }
        const std::string address(text.substr(0, tab));
        std::string name(text.substr(tab + 1));
        name.resize(jx_http_unescape(name.data()));
        remember_known(address.c_str(), name.c_str());
        ++rows;
    }
    const int read_error = std::ferror(file) ? (errno ? errno : EIO) : 0;
    const bool read = read_error == 0;
    std::fclose(file);
    if (k.dropped || skipped) {
        // Read in one pass, the users beyond the bound pushed out as they
        // come: a huge file costs the start its reading, and says so.
        std::size_t kept = 0;
        for (const auto &[name, user] : k.users)
            kept += user.addresses.size();
        std::string line = "login: " + std::string(path) + ":";
        if (k.dropped)
            line += " " + std::to_string(k.users.size()) + " users read (" + std::to_string(kept) +
                    " addresses), the rest beyond the bound of " +
                    std::to_string(LOGIN_THROTTLE_KNOWN_USERS) + " users dropped (" +
                    std::to_string(rows - std::min(rows, kept)) + " rows)" + (skipped ? ";" : "");
        if (skipped)
            line += " " + std::to_string(skipped) + " lines that are no rows skipped";
        jx_console_print(line.c_str());
    }
    if (read)
        start_writer(path);
    else
        tell_unreadable(path, read_error);
    return read ? 1 : 0;
}

std::uint64_t login_throttle_flush_known()
{
    return flush_writer(writer());
}

void login_throttle_set_known_writer(login_throttle_write_fn write)
{
    known_writer &w = writer();
    std::lock_guard hold(w.lock);
    w.write = write;
}

void login_throttle_hold(std::uint32_t queue_ident, int ms)
{
    if (ms <= 0)
        return;
    auto &h = holds();
    if (h.size() >= kMaxAddresses)
        h.clear();
    h[queue_ident] = ms;
}

int login_throttle_take_hold(std::uint32_t queue_ident)
{
    auto &h = holds();
    auto it = h.find(queue_ident);
    if (it == h.end())
        return 0;
    int ms = it->second;
    h.erase(it);
    return ms;
}

void login_throttle_set_log(login_throttle_log_fn log)
{
    g_log = log;
}

int login_throttle_refused(const char *service, const char *user, const char *address, bool hashed,
                           const char *key)
{
    int count = 0;
    const int delay = login_throttle_failed(address, std::time(nullptr), &count, key ? key : user, hashed);
    // The name as the other logs show a client's text, inside its quotes.
    const std::string name = jx_log_escaped(std::string_view(user ? user : "", user ? strnlen(user, 64) : 0),
                                            jx_log_field::quoted);
    char tail[96];
    std::snprintf(tail, sizeof tail, "\" from %s (%i in a row)", address && *address ? address : "?", count);
    const std::string line = std::string(service ? service : "") + ": login failed: user \"" + name + tail;
    if (g_log)
        g_log(line.c_str());
    else
        jx_console_print(line.c_str());
    return delay;
}

std::string login_file_state_line(login_file_state &state, const std::string &path, const char *lost)
{
    std::string line;
    if (state.failed && !state.told)
        line = "login: cannot write " + path + ": " + std::strerror(state.failed) + ": " + lost +
               " across a restart until it can be";
    else if (!state.failed && state.told)
        line = "login: " + path + " is written again";
    state.told = state.failed != 0;
    return line;
}

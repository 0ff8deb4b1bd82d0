#include "server/base/login_throttle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server/platform/jx_console.h"
#include "server/platform/jx_http.h"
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
// how many users know each address.
struct known_user {
    std::vector<std::pair<std::string, std::uint64_t>> addresses;
    std::uint64_t last = 0;
};

struct known_addresses {
    std::unordered_map<std::string, known_user> users;
    std::unordered_map<std::string, int> users_of;
    std::uint64_t clock = 0;
};

known_addresses &known()
{
    static known_addresses k;
    return k;
}

// The file the known addresses are kept in ("" for none).
std::string &known_file()
{
    static std::string path;
    return path;
}

// A name in the file: bytes that would break its lines escaped as %XX
// (read back by jx_http_unescape).
std::string file_name_text(const std::string &name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 32 || c == 127 || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One line a user and address, "address<TAB>user", oldest log-in first:
// read back in that order, they come back in the same order.
void save_known()
{
    const std::string &path = known_file();
    if (path.empty())
        return;
    std::vector<std::tuple<std::uint64_t, const std::string *, const std::string *>> rows;
    for (const auto &[name, user] : known().users)
        for (const auto &[address, stamp] : user.addresses)
            rows.emplace_back(stamp, &address, &name);
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const auto &[stamp, address, name] : rows) {
        text += *address;
        text += '\t';
        text += file_name_text(*name);
        text += '\n';
    }
    if (!jx_path_write_file(path.c_str(), text.data(), text.size(), 0600))
        jx_console_print(("login: cannot write " + path).c_str());
}

std::string name_of(const char *user)
{
    return std::string(user ? user : "", user ? strnlen(user, 64) : 0);
}

void unknow(known_addresses &k, const std::string &address)
{
    auto it = k.users_of.find(address);
    if (it != k.users_of.end() && --it->second <= 0)
        k.users_of.erase(it);
}

// Whether the user's address was new (the file must be written).
bool remember_known(const char *address, const char *user)
{
    if (!address || !*address)
        return false;
    known_addresses &k = known();
    const std::string name = name_of(user);
    if (!k.users.contains(name) && k.users.size() >= LOGIN_THROTTLE_KNOWN_USERS) {
        auto oldest = std::min_element(k.users.begin(), k.users.end(), [](const auto &a, const auto &b) {
            return a.second.last < b.second.last;
        });
        for (const auto &a : oldest->second.addresses)
            unknow(k, a.first);
        k.users.erase(oldest);
    }
    known_user &u = k.users[name];
    u.last = ++k.clock;
    auto found = std::find_if(u.addresses.begin(), u.addresses.end(),
                              [&](const auto &a) { return a.first == address; });
    if (found != u.addresses.end()) {
        found->second = u.last;
        return false;
    }
    if (u.addresses.size() >= LOGIN_THROTTLE_KNOWN_PER_USER) {
        auto oldest = std::min_element(u.addresses.begin(), u.addresses.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
        unknow(k, oldest->first);
        u.addresses.erase(oldest);
    }
    u.addresses.emplace_back(address, u.last);
    ++k.users_of[address];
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
    if (remember_known(address, user))
        save_known();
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

bool login_throttle_known(const char *address, const char *user)
{
    if (!address)
        return false;
    const known_addresses &k = known();
    if (!user)
        return k.users_of.contains(address);
    auto it = k.users.find(name_of(user));
    return it != k.users.end() && std::any_of(it->second.addresses.begin(), it->second.addresses.end(),
                                              [&](const auto &a) { return a.first == address; });
}

void login_throttle_set_pause(login_throttle_pause_fn pause)
{
    g_pause = pause;
}

void login_throttle_clear()
{
    table().clear();
    holds().clear();
    known() = known_addresses{};
    known_file().clear();
}

int login_throttle_keep_known(const char *path)
{
    known_file().clear();
    if (!path || !*path)
        return 1;
    std::FILE *file = std::fopen(path, "r");
    if (!file) {
        if (errno != ENOENT)
            return 0;
        known_file() = path;
        return 1;
    }
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        const std::size_t tab = text.find('\t');
        if (tab == std::string_view::npos || tab == 0 || tab > 64)
            continue;
        const std::string address(text.substr(0, tab));
        std::string name(text.substr(tab + 1));
        name.resize(jx_http_unescape(name.data()));
        remember_known(address.c_str(), name.c_str());
    }
    const bool read = !std::ferror(file);
    std::fclose(file);
    if (read)
        known_file() = path;
    return read ? 1 : 0;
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

std::string login_throttle_peer(int sock)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&sin), &len) != 0 || sin.sin_family != AF_INET ||
        !inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text))
        return "";
    return text;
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
    std::string name(user ? user : "", user ? strnlen(user, 64) : 0);
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127 || c == '"')
            c = '?';
    char line[256];
    std::snprintf(line, sizeof line, "%s: login failed: user \"%s\" from %s (%i in a row)", service,
                  name.c_str(), address && *address ? address : "?", count);
    if (g_log)
        g_log(line);
    else
        jx_console_print(line);
    return delay;
}

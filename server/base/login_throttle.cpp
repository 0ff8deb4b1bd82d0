#include "server/base/login_throttle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server/platform/jx_console.h"

namespace
{

struct failures {
    int count;
    std::time_t last;
};

// Bounded: an attacker with many addresses cannot make it grow without end.
constexpr std::size_t kMaxAddresses = 4096;

login_throttle_log_fn g_log = nullptr;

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

void forget_old(std::time_t now)
{
    auto &t = table();
    std::erase_if(t, [now](const auto &e) { return now - e.second.last > LOGIN_THROTTLE_FORGET_SECONDS; });
    if (t.size() < kMaxAddresses)
        return;
    // Still full: the address that failed longest ago goes.
    auto oldest = std::min_element(
        t.begin(), t.end(), [](const auto &a, const auto &b) { return a.second.last < b.second.last; });
    t.erase(oldest);
}

} // namespace

int login_throttle_failed(const char *address, std::time_t now, int *count)
{
    const std::string key = address ? address : "";
    auto &t = table();
    auto it = t.find(key);
    if (it != t.end() && now - it->second.last > LOGIN_THROTTLE_FORGET_SECONDS)
        it->second.count = 0;
    if (it == t.end()) {
        forget_old(now);
        it = t.emplace(key, failures{0, now}).first;
    }
    failures &f = it->second;
    f.count = std::min(f.count + 1, 1000);
    f.last = now;
    if (count)
        *count = f.count;
    if (f.count <= 2)
        return 0;
    const int shift = std::min(f.count - 3, 8);
    return std::min(500 << shift, LOGIN_THROTTLE_MAX_MS);
}

void login_throttle_succeeded(const char *address)
{
    table().erase(address ? address : "");
}

void login_throttle_clear()
{
    table().clear();
    holds().clear();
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

int login_throttle_refused(const char *service, const char *user, const char *address)
{
    int count = 0;
    const int delay = login_throttle_failed(address, std::time(nullptr), &count);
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

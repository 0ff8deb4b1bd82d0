/*
 * Keeps a process-wide map from address text to failure count and last failure time, turns the
 * count into a delay, and sweeps expired entries only when an address not yet in the map fails.
 */
#include "server/webfw/login_throttle.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace
{

struct failures {
    int count;
    std::time_t last;
};

// Bounded: an attacker with many addresses cannot make it grow without end.
constexpr std::size_t kMaxAddresses = 4096;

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
    // The sweep below runs only for new addresses, so a known one has its expiry checked here.
    if (it != t.end() && now - it->second.last > LOGIN_THROTTLE_FORGET_SECONDS)
        it->second.count = 0;
    if (it == t.end()) {
        // Making room before the insert keeps the map at 4096 entries or fewer.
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
    // Failures 3, 4, 5 and 6 give 500, 1000, 2000 and 4000 ms, the last cut to 3000; capping the
    // shift keeps high counts from overflowing int.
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
}

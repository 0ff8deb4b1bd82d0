// Device cookies from the Cookie header a browser sends: the values found
// in the header are bounded in number and length, and a value taken as
// valid for a user is exactly the cookie this server made for that user
// (and that password hash) at the time it names.
#include "server/base/device_cookie.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::time_t kNow = 1800000000;
// The account's stored password hash, and another (a changed password).
constexpr const char *kHash = "$6$salt$hash";
constexpr const char *kOtherHash = "$6$salt2$hash";

// A key of this run, in a file of its own.
void open_key()
{
    static const bool opened = [] {
        const std::string path = "/tmp/device_cookie_fuzz." + std::to_string(getpid()) + ".key";
        unlink(path.c_str());
        const bool ok = device_cookie_open(path.c_str()) == 1;
        unlink(path.c_str());
        return ok;
    }();
    if (!opened)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    open_key();
    const std::string header(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> values = device_cookies_from_header(header.c_str());
    if (values.size() > DEVICE_COOKIE_HEADER_MAX)
        std::abort();
    for (const std::string &value : values) {
        if (value.size() > 257)
            std::abort();
        for (const char *user : {"admin", "anna", "x"}) {
            if (!device_cookie_valid(value, user, kHash, kNow))
                continue;
            const std::size_t first = value.find('.');
            const std::size_t second = value.find('.', first + 1);
            const std::time_t issued = std::atoll(value.substr(first + 1, second - first - 1).c_str());
            if (device_cookie_make(user, kHash, issued) != value)
                std::abort();
        }
    }
    // A cookie made here is valid for its user alone, and only while the
    // user has that password hash.
    const std::string user = header.substr(0, 32);
    const std::string made = device_cookie_make(user, kHash, kNow);
    if (!made.empty() && (!device_cookie_valid(made, user, kHash, kNow) ||
                          device_cookie_valid(made, user + "x", kHash, kNow) ||
                          device_cookie_valid(made, user, kOtherHash, kNow)))
        std::abort();
    return 0;
}

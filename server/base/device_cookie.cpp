#include "server/base/device_cookie.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "server/base/password_hash.h"
#include "server/base/tools.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

namespace
{

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMacBytes = 16;
// A cookie longer than this is no cookie of ours (user names are short).
constexpr std::size_t kMaxValue = 256;

std::string &key()
{
    static std::string k;
    return k;
}

std::string hex(std::string_view bytes)
{
    char *text = hex_encode(bytes.data(), bytes.size());
    std::string out(text);
    jx_free(text);
    return out;
}

std::string mac(std::string_view user_hex, std::string_view issued)
{
    std::string message(user_hex);
    message += '.';
    message += issued;
    unsigned char out[32];
    hmac_sha256(key(), message, out);
    return hex(std::string_view(reinterpret_cast<const char *>(out), kMacBytes));
}

} // namespace

int device_cookie_open(const char *key_path)
{
    key().clear();
    if (!key_path || !*key_path)
        return 0;
    const int fd = open(key_path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char bytes[kKeyBytes];
        const ssize_t n = read(fd, bytes, sizeof bytes);
        close(fd);
        if (n != static_cast<ssize_t>(kKeyBytes))
            return 0;
        key().assign(bytes, kKeyBytes);
        explicit_bzero(bytes, sizeof bytes);
        return 1;
    }
    if (errno != ENOENT)
        return 0;
    char bytes[kKeyBytes];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(kKeyBytes))
        return 0;
    if (!jx_path_write_file(key_path, bytes, sizeof bytes, 0600)) {
        explicit_bzero(bytes, sizeof bytes);
        return 0;
    }
    key().assign(bytes, kKeyBytes);
    explicit_bzero(bytes, sizeof bytes);
    return 1;
}

void device_cookie_close()
{
    explicit_bzero(key().data(), key().size());
    key().clear();
}

std::string device_cookie_make(std::string_view user, std::time_t now)
{
    if (key().empty() || user.empty())
        return {};
    const std::string user_hex = hex(user);
    const std::string issued = std::to_string(static_cast<long long>(now));
    return user_hex + "." + issued + "." + mac(user_hex, issued);
}

bool device_cookie_valid(std::string_view value, std::string_view user, std::time_t now)
{
    if (key().empty() || user.empty() || value.size() > kMaxValue)
        return false;
    const std::size_t first = value.find('.');
    const std::size_t second = first == std::string_view::npos ? first : value.find('.', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::string_view user_hex = value.substr(0, first);
    const std::string_view issued = value.substr(first + 1, second - first - 1);
    if (user_hex != hex(user) || issued.empty() || issued.size() > 19 ||
        issued.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const long long when = std::atoll(std::string(issued).c_str());
    if (when > now + 60 || now - when > static_cast<long long>(DEVICE_COOKIE_DAYS) * 86400)
        return false;
    return secret_equal(value.substr(second + 1), mac(user_hex, issued));
}

std::string device_cookie_from_header(const char *cookie_header)
{
    if (!cookie_header)
        return {};
    const std::string_view text(cookie_header);
    const std::string name = std::string(DEVICE_COOKIE_NAME) + "=";
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ';'))
            ++at;
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view pair = text.substr(at, end - at);
        if (pair.starts_with(name))
            return std::string(pair.substr(name.size(), kMaxValue + 1));
        at = end;
    }
    return {};
}

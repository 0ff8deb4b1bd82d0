/*
 * Signs and checks browser cookies with one process-wide key that is kept in a file.
 * device_cookie_open has to run first: it leaves the key either 32 bytes long or empty, and an
 * empty key is the off switch that making and checking both test. Checking recomputes the
 * signature from the cookie's own user and time and the account's current password hash, so no
 * list of issued cookies is needed. Splitting a Cookie header is a separate step that only
 * extracts candidates, which still have to be checked.
 */
#include "server/base/device_cookie.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/password_hash.h"
#include "server/base/tools.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

namespace
{

constexpr std::size_t kKeyBytes = 32;
// Half of the 32-byte HMAC is kept, which makes 32 hex digits in the cookie.
constexpr std::size_t kMacBytes = 16;
// A cookie longer than this is no cookie of ours (user names are short).
constexpr std::size_t kMaxValue = 256;

// A function-local static is built on first use, so the key does not depend on the order in which
// source files are initialised.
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

// The signature binds the account's stored hash too: a new password (or
// a new account of the same name) gets a new salt, and no cookie of
// before matches it.
std::string mac(std::string_view user_hex, std::string_view issued, std::string_view password_hash)
{
    // The dot and the NUL keep the three parts apart. Hex digits contain no dot and
    // device_cookie_valid admits only digits as issue time, so two different sets of parts cannot
    // run together into the same message.
    std::string message(user_hex);
    message += '.';
    message += issued;
    message += '\0';
    message += password_hash;
    unsigned char out[32];
    if (!hmac_sha256(key(), message, out))
        return {};
    return hex(std::string_view(reinterpret_cast<const char *>(out), kMacBytes));
}

void say(const std::string &line)
{
    jx_console_print_always(("device cookies: " + line).c_str());
    jx_console_flush();
}

// A new key, written to the file: 1, or 0 (said) when it cannot be.
int make_key(const char *key_path)
{
    char bytes[kKeyBytes];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(kKeyBytes)) {
        say(std::string("no random key: ") + std::strerror(errno) + "; cookies are off");
        return 0;
    }
    // The key is taken into use only after the file holds it; a key that exists in memory alone
    // would make cookies that stop working at the next restart.
    if (!jx_path_write_file(key_path, bytes, sizeof bytes, 0600)) {
        explicit_bzero(bytes, sizeof bytes);
        say(std::string("cannot write ") + key_path + ": " + std::strerror(errno) + "; cookies are off");
        return 0;
    }
    key().assign(bytes, kKeyBytes);
    explicit_bzero(bytes, sizeof bytes);
    return 1;
}

} // namespace

int device_cookie_open(const char *key_path)
{
    // Dropping the old key first means that every failing return below leaves cookies off.
    key().clear();
    if (!key_path || !*key_path)
        return 0;
    // A pipe put there must not stop the start.
    const int fd = jx_path_open_regular(key_path);
    if (fd < 0) {
        if (errno == ENOENT)
            return make_key(key_path);
        if (errno == EISDIR || errno == EINVAL)
            say(std::string(key_path) + " is " + (errno == EISDIR ? "a directory" : "no file") +
                ", not a key; cookies are off until it is moved away");
        else
            say(std::string("cannot read ") + key_path + ": " + std::strerror(errno) + "; cookies are off");
        return 0;
    }
    // One byte more than a key: a longer file is told from a key.
    char bytes[kKeyBytes + 1];
    ssize_t n = 0;
    int read_errno = 0;
    // read may deliver less than asked, so the loop gathers until the buffer is full, the file
    // ends or an error comes. With room for 33 bytes, n = 32 is a key, 33 a longer file, and 0 to
    // 31 an empty or cut one.
    while (n < static_cast<ssize_t>(sizeof bytes)) {
        const ssize_t got = read(fd, bytes + n, sizeof bytes - static_cast<std::size_t>(n));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Saved here because close could overwrite errno before the message is built.
            read_errno = got < 0 ? errno : 0;
            break;
        }
        n += got;
    }
    close(fd);
    if (read_errno == 0 && n == static_cast<ssize_t>(kKeyBytes)) {
        key().assign(bytes, kKeyBytes);
        explicit_bzero(bytes, sizeof bytes);
        return 1;
    }
    explicit_bzero(bytes, sizeof bytes);
    if (read_errno != 0) {
        say(std::string("cannot read ") + key_path + ": " + std::strerror(read_errno) + "; cookies are off");
        return 0;
    }
    if (n > static_cast<ssize_t>(kKeyBytes)) {
        say(std::string(key_path) + " is longer than a key; cookies are off until it is moved away");
        return 0;
    }
    // Empty or cut short (a full disk, a crash): what it held is lost.
    say(std::string(key_path) + " was " + (n == 0 ? "empty" : "cut short") +
        "; a new key is made, browsers are trusted again after their next log-in");
    return make_key(key_path);
}

void device_cookie_close()
{
    // clear only sets the length to 0 and may leave the key bytes in memory, so they are
    // overwritten first.
    explicit_bzero(key().data(), key().size());
    key().clear();
}

// For user "abc" at time 1700000000 the value is "616263.1700000000." followed by 32 hex digits.
// Hex keeps dots and semicolons out of the user part, so the value can be split again and fits in
// a Cookie header.
std::string device_cookie_make(std::string_view user, std::string_view password_hash, std::time_t now)
{
    if (key().empty() || user.empty() || password_hash.empty())
        return {};
    const std::string user_hex = hex(user);
    const std::string issued = std::to_string(static_cast<long long>(now));
    const std::string signature = mac(user_hex, issued, password_hash);
    if (signature.empty())
        return {};
    return user_hex + "." + issued + "." + signature;
}

bool device_cookie_valid(std::string_view value, std::string_view user, std::string_view password_hash,
                         std::time_t now)
{
    if (key().empty() || user.empty() || password_hash.empty() || value.size() > kMaxValue)
        return false;
    const std::size_t first = value.find('.');
    // A missing first dot is passed on as npos; npos + 1 would wrap to 0 and search from the
    // start.
    const std::size_t second = first == std::string_view::npos ? first : value.find('.', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::string_view user_hex = value.substr(0, first);
    const std::string_view issued = value.substr(first + 1, second - first - 1);
    // A cookie of another user is refused here, before any HMAC is computed. The digits-only test
    // keeps signs and spaces away from atoll.
    if (user_hex != hex(user) || issued.empty() || issued.size() > 19 ||
        issued.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const long long when = std::atoll(std::string(issued).c_str());
    // An issue time up to 60 seconds ahead of now is accepted, which tolerates a clock that was
    // set back a little. The age limit is 180 * 86400 = 15552000 seconds, and a cookie of exactly
    // that age still passes.
    if (when > now + 60 || now - when > static_cast<long long>(DEVICE_COOKIE_DAYS) * 86400)
        return false;
    const std::string signature = mac(user_hex, issued, password_hash);
    // An empty signature means that the HMAC failed; without this test it would equal the empty
    // last part of a value such as "616263.1700000000.".
    return !signature.empty() && secret_equal(value.substr(second + 1), signature);
}

std::vector<std::string> device_cookies_from_header(const char *cookie_header)
{
    std::vector<std::string> values;
    if (!cookie_header)
        return values;
    const std::string_view text(cookie_header);
    const std::string name = std::string(DEVICE_COOKIE_NAME) + "=";
    // Each round skips spaces and semicolons, then takes the text up to the next semicolon: "a=1;
    // JXDEVICE=x" gives the pairs "a=1" and "JXDEVICE=x", and only "x" is kept.
    for (std::size_t at = 0; at < text.size() && values.size() < DEVICE_COOKIE_HEADER_MAX;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ';'))
            ++at;
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view pair = text.substr(at, end - at);
        // Up to 257 characters are kept, one more than kMaxValue, so that device_cookie_valid
        // still sees an overlong value as too long and refuses it.
        if (pair.starts_with(name))
            values.emplace_back(pair.substr(name.size(), kMaxValue + 1));
        at = end;
    }
    return values;
}

#include "server/base/password_hash.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/random.h>
#include <unordered_map>

namespace
{

constexpr bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Methods whose hash needs memory in proportion to its cost: such a hash
// fails where the memory cannot be had, and the library says EINVAL then
// as for a malformed one.
bool memory_hard(std::string_view stored)
{
    return starts_with(stored, "$y$") || starts_with(stored, "$gy$") || starts_with(stored, "$7$");
}

// The library knows the method and every character is one of its.
bool method_known(const char *stored)
{
    const int verdict = crypt_checksalt(stored);
    return verdict == CRYPT_SALT_OK || verdict == CRYPT_SALT_METHOD_LEGACY;
}

constexpr std::string_view kBase64 = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The stored hash with its cost made the least the method takes, all else
// kept (salt, flavour, the other parameters): what the library says of it
// tells whether the stored form is one it reads, at no cost ("*", which
// the library refuses, for parameters no cost could be paid for).  Empty
// for a method without such a form here (its hash is taken as the
// library's check of its characters says).
std::string cheap_form(std::string_view stored)
{
    std::string cheap(stored);
    for (std::string_view prefix : {"$y$", "$gy$"}) {
        // The parameters' second and third characters are the memory
        // cost's two factors (N as a power of two, r).
        if (!starts_with(stored, prefix))
            continue;
        const std::size_t at = prefix.size();
        const std::size_t n = stored.size() < at + 3 ? std::string_view::npos : kBase64.find(stored[at + 1]);
        const std::size_t r = stored.size() < at + 3 ? std::string_view::npos : kBase64.find(stored[at + 2]);
        // Their digits' values n and r name N = 2^(n + 1) and r + 1; the
        // memory is 128 * N * (r + 1) bytes: more than an address space
        // holds is no cost anyone could pay.
        if (n == std::string_view::npos || n == 0 || r == std::string_view::npos ||
            7 + (n + 1) + std::bit_width(r + 1) - 1 > 47)
            return "*";
        cheap[at + 1] = '/';
        cheap[at + 2] = '.';
        return cheap;
    }
    for (std::string_view prefix : {"$2a$", "$2b$", "$2x$", "$2y$"}) {
        if (!starts_with(stored, prefix))
            continue;
        const std::size_t at = prefix.size();
        // Two digits, a power of two from 4 to 31.
        const int cost = stored.size() < at + 2 || !std::isdigit(static_cast<unsigned char>(stored[at])) ||
                                 !std::isdigit(static_cast<unsigned char>(stored[at + 1]))
                             ? 0
                             : (stored[at] - '0') * 10 + (stored[at + 1] - '0');
        if (cost < 4 || cost > 31)
            return "*";
        cheap.replace(at, 2, "04");
        return cheap;
    }
    for (std::string_view prefix : {"$5$rounds=", "$6$rounds="}) {
        if (!starts_with(stored, prefix))
            continue;
        const std::size_t end = stored.find('$', prefix.size());
        if (end == std::string_view::npos)
            return "*";
        cheap.replace(prefix.size(), end - prefix.size(), "1000");
        return cheap;
    }
    for (std::string_view prefix : {"$5$", "$6$"})
        if (starts_with(stored, prefix))
            return cheap.insert(prefix.size(), "rounds=1000$");
    // Cheap as they are: MD5-crypt, DES.
    if (starts_with(stored, "$1$") || (!stored.empty() && stored[0] != '$' && stored[0] != '_'))
        return cheap;
    return {};
}

// What the library makes of the setting, empty when it refuses.
std::string computed_under(const char *password, const char *setting, int *error = nullptr)
{
    auto area = std::make_unique<crypt_area>();
    errno = 0;
    const char *computed = crypt_rn(password, setting, &area->data, sizeof area->data);
    if (error)
        *error = errno;
    if (!computed || computed[0] == '*')
        return {};
    return computed;
}

// Whether a stored hash the library could not compute for the password
// may yet be right: a well-formed one of a method that needs memory, which
// could not be had.  Its cheap form tells: computed, the stored form and
// the password are sound and the cost was what failed; refused, the form
// is wrong, unless the cheap form of a setting the library made itself
// fails too (no memory even for that).  A password longer than the library
// takes is no memory's fault.
bool memory_failed(const char *stored, const char *password)
{
    if (!memory_hard(stored) || !method_known(stored) || std::strlen(password) >= CRYPT_MAX_PASSPHRASE_SIZE)
        return false;
    const std::string cheap = cheap_form(stored);
    if (cheap.empty())
        return true;
    if (!computed_under(password, cheap.c_str()).empty())
        return true;
    static const char kSalt[16] = {'f', 'o', 'r', 'm', '-', 'o', 'f', '-',
                                   'a', '-', 'h', 'a', 's', 'h', '!', '!'};
    const std::string_view text = stored;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = "";
    const std::string prefix(text.substr(0, text.find('$', 1) + 1));
    if (!crypt_gensalt_rn(prefix.c_str(), 0, kSalt, sizeof kSalt, setting, sizeof setting))
        return false;
    const std::string made = cheap_form(setting);
    return !made.empty() && computed_under(password, made.c_str()).empty();
}

// The password's hash under the setting; empty when the library refuses
// (*unchecked, when given, tells whether for lack of memory: a costly
// setting on a loaded machine, which says nothing of the password).
std::string hash_under(const char *password, const char *setting, bool *unchecked = nullptr)
{
    int error = 0;
    std::string computed = computed_under(password, setting, &error);
    if (unchecked)
        *unchecked = computed.empty() && (error == ENOMEM || memory_failed(setting, password));
    return computed;
}

// The process's key, drawn once from the kernel; empty when it cannot be
// (nothing is remembered then).
const std::string &process_key()
{
    // Never destroyed, as the cache below: a check's hash left running by
    // a stop may end while the process exits.
    static const std::string &key = *new std::string([] {
        std::string k(32, '\0');
        for (std::size_t done = 0; done < k.size();) {
            ssize_t n = getrandom(k.data() + done, k.size() - done, 0);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (errno != EINTR)
                return std::string();
        }
        return k;
    }());
    return key;
}

// The remembered form of a password under a stored hash: the stored hash
// is part of the message, so one tag never stands for another hash.
std::string tag_of(const char *stored, const char *password)
{
    std::string message = stored;
    message.push_back('\0');
    message += password;
    unsigned char out[32];
    const bool made = hmac_sha256(process_key(), message, out);
    explicit_bzero(message.data(), message.size());
    std::string tag = made ? std::string(reinterpret_cast<const char *>(out), sizeof out) : std::string();
    explicit_bzero(out, sizeof out);
    return tag;
}

class matched_passwords
{
  public:
    bool confirms(const char *stored, const char *password)
    {
        if (process_key().empty())
            return false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!by_hash_.contains(stored))
                return false;
        }
        const std::string tag = tag_of(stored, password);
        if (tag.empty())
            return false;
        std::lock_guard<std::mutex> guard(lock_);
        auto it = by_hash_.find(stored);
        return it != by_hash_.end() && secret_equal(it->second, tag);
    }

    void remember(const char *stored, const char *password)
    {
        if (process_key().empty())
            return;
        std::string tag = tag_of(stored, password);
        if (tag.empty())
            return;
        std::lock_guard<std::mutex> guard(lock_);
        // Bounded: stored hashes of changed passwords are never asked for again.
        if (by_hash_.size() >= kMax && !by_hash_.contains(stored))
            by_hash_.clear();
        by_hash_[stored] = std::move(tag);
    }

    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return by_hash_.size();
    }

    void forget()
    {
        std::lock_guard<std::mutex> guard(lock_);
        by_hash_.clear();
    }

  private:
    static constexpr std::size_t kMax = 4096;

    std::mutex lock_;
    std::unordered_map<std::string, std::string> by_hash_;
};

matched_passwords &matched()
{
    static matched_passwords &passwords = *new matched_passwords;
    return passwords;
}

} // namespace

crypt_area::~crypt_area()
{
    explicit_bzero(&data, sizeof data);
}

bool secret_equal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool crypt_hash_text(const char *stored)
{
    return stored && stored[0] == '$' && std::strchr(stored + 1, '$') != nullptr;
}

bool crypt_hash_well_formed(const char *stored)
{
    if (!stored || !*stored || !method_known(stored))
        return false;
    const std::string cheap = cheap_form(stored);
    if (cheap.empty())
        return true;
    const std::string computed = computed_under("x", cheap.c_str());
    if (computed.empty())
        return false;
    // The form the library writes: as many parts, the last as long (a
    // hash cut short or run on never matches), the setting as it reads it.
    const std::string_view text = cheap;
    const std::string_view made = computed;
    const std::size_t text_last = text.rfind('$');
    const std::size_t made_last = made.rfind('$');
    if (text_last == std::string_view::npos || made_last == std::string_view::npos)
        return text_last == made_last && text.size() == made.size();
    return std::count(text.begin(), text.end(), '$') == std::count(made.begin(), made.end(), '$') &&
           text.size() - text_last == made.size() - made_last &&
           text.substr(0, text_last) == made.substr(0, made_last);
}

bool hmac_sha256(std::string_view key, std::string_view message, unsigned char out[32])
{
    // A null key would mean "the key before" to the library: an empty one
    // is given as a pointer all the same.
    static const char kNoKey = 0;
    // The library's state stays until the process is gone (no clean-up at
    // exit), for a hash that ends as the process exits.
    static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)ready;
    unsigned int length = 0;
    const bool ok = HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
                         reinterpret_cast<const unsigned char *>(message.data()), message.size(), out,
                         &length) != nullptr &&
                    length == 32;
    if (!ok)
        explicit_bzero(out, 32);
    return ok;
}

int crypt_password_confirmed(const char *stored, const char *password)
{
    if (!stored || !*stored || !password || !*password)
        return 0;
    return matched().confirms(stored, password) ? 1 : 0;
}

int crypt_password_matches(const char *stored, const char *password)
{
    if (!stored || !*stored || !password || !*password)
        return 0;
    if (matched().confirms(stored, password))
        return 1;
    bool unchecked = false;
    const std::string computed = hash_under(password, stored, &unchecked);
    if (unchecked)
        return -1;
    if (computed.empty() || !secret_equal(computed, stored))
        return 0;
    matched().remember(stored, password);
    return 1;
}

int crypt_password_check(const char *stored, const char *password)
{
    if ((!stored || !*stored) && password && *password) {
        // A setting like the one a stored hash has (same method, same
        // cost), made once, thread-safe.
        static const std::string &setting = *new std::string([] {
            char text[CRYPT_GENSALT_OUTPUT_SIZE] = "";
            static const char kSalt[16] = {'u', 'n', 'k', 'n', 'o', 'w', 'n', '-',
                                           'u', 's', 'e', 'r', '-', 'p', 'w', '!'};
            for (const char *prefix : {"$y$", "$6$"})
                if (crypt_gensalt_rn(prefix, 0, kSalt, sizeof kSalt, text, sizeof text))
                    break;
            return std::string(text);
        }());
        // A stand-in that could not be computed answers as an account's
        // hash would: the refusal does not tell that the name is none.
        bool unchecked = false;
        if (!setting.empty())
            hash_under(password, setting.c_str(), &unchecked);
        return unchecked ? -1 : 0;
    }
    return crypt_password_matches(stored, password);
}

std::size_t crypt_password_remembered()
{
    return matched().size();
}

void crypt_password_forget()
{
    matched().forget();
}

#include "server/base/password_hash.h"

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

// The password's hash under the setting; empty when the library refuses
// (*unchecked, when given, tells whether for lack of memory: a costly
// setting on a loaded machine, which says nothing of the password).
std::string hash_under(const char *password, const char *setting, bool *unchecked = nullptr)
{
    auto area = std::make_unique<crypt_area>();
    errno = 0;
    const char *computed = crypt_rn(password, setting, &area->data, sizeof area->data);
    const bool failed = !computed || computed[0] == '*';
    if (unchecked)
        *unchecked = failed && errno == ENOMEM;
    if (failed)
        return {};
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
        if (!setting.empty())
            hash_under(password, setting.c_str());
        return 0;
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

#include "server/base/password_hash.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/random.h>
#include <unordered_map>

namespace
{

// Methods whose cost is worth remembering a match of: the memory-hard and
// many-round ones.  SHA-256/512 crypt cost what the remembered form costs,
// the old ones less.
bool costly(const char *stored)
{
    for (std::string_view prefix : {"$y$", "$gy$", "$7$", "$2a$", "$2b$", "$2y$"})
        if (std::strncmp(stored, prefix.data(), prefix.size()) == 0)
            return true;
    return false;
}

// The password's hash under the setting; empty when the library refuses.
std::string hash_under(const char *password, const char *setting)
{
    auto area = std::make_unique<crypt_area>();
    const char *computed = crypt_rn(password, setting, &area->data, sizeof area->data);
    if (!computed || computed[0] == '*')
        return {};
    return computed;
}

class matched_passwords
{
  public:
    // The remembered form of the password that matched `stored`; empty
    // when none is remembered.
    std::string find(const char *stored)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = by_hash_.find(stored);
        return it == by_hash_.end() ? std::string() : it->second;
    }

    void remember(const char *stored, const char *password)
    {
        std::string quick = hash_under(password, setting().c_str());
        if (quick.empty())
            return;
        std::lock_guard<std::mutex> guard(lock_);
        // Bounded: stored hashes of changed passwords are never asked for again.
        if (by_hash_.size() >= kMax)
            by_hash_.clear();
        by_hash_[stored] = std::move(quick);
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

    // "$6$" and a salt drawn once per process.
    static const std::string &setting()
    {
        static const std::string text = [] {
            unsigned char salt[16];
            for (std::size_t done = 0; done < sizeof salt;) {
                ssize_t n = getrandom(salt + done, sizeof salt - done, 0);
                if (n > 0)
                    done += static_cast<std::size_t>(n);
                else if (errno != EINTR)
                    return std::string();
            }
            char out[CRYPT_GENSALT_OUTPUT_SIZE];
            if (!crypt_gensalt_rn("$6$", 0, reinterpret_cast<const char *>(salt), sizeof salt, out,
                                  sizeof out))
                return std::string();
            return std::string(out);
        }();
        return text;
    }

    std::mutex lock_;
    std::unordered_map<std::string, std::string> by_hash_;
};

matched_passwords &matched()
{
    static matched_passwords passwords;
    return passwords;
}

} // namespace

crypt_area::~crypt_area()
{
    explicit_bzero(&data, sizeof data);
}

bool secret_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool crypt_hash_text(const char *stored)
{
    return stored && stored[0] == '$' && std::strchr(stored + 1, '$') != nullptr;
}

int crypt_password_matches(const char *stored, const char *password)
{
    if (!stored || !*stored || !password || !*password)
        return 0;
    const bool remembered = costly(stored);
    if (remembered) {
        const std::string quick = matched().find(stored);
        if (!quick.empty() && secret_equal(hash_under(password, quick.c_str()), quick))
            return 1;
    }
    const std::string computed = hash_under(password, stored);
    if (computed.empty() || !secret_equal(computed, stored))
        return 0;
    if (remembered)
        matched().remember(stored, password);
    return 1;
}

std::size_t crypt_password_remembered()
{
    return matched().size();
}

void crypt_password_forget()
{
    matched().forget();
}

#include "server/base/password_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// SHA-256 (FIPS 180-4), enough for the HMAC below: no dependency for one
// keyed hash.
class sha256
{
  public:
    void update(std::string_view data)
    {
        for (char c : data) {
            block_[used_++] = static_cast<unsigned char>(c);
            if (used_ == 64) {
                compress();
                used_ = 0;
            }
        }
        bytes_ += data.size();
    }

    void finish(unsigned char out[32])
    {
        const std::uint64_t bits = bytes_ * 8;
        block_[used_++] = 0x80;
        if (used_ > 56) {
            std::fill(block_ + used_, block_ + 64, 0);
            compress();
            used_ = 0;
        }
        std::fill(block_ + used_, block_ + 56, 0);
        for (int i = 0; i < 8; ++i)
            block_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        compress();
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = static_cast<unsigned char>(h_[i] >> (24 - 8 * j));
    }

    ~sha256() { explicit_bzero(this, sizeof *this); }

  private:
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress()
    {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{block_[4 * i]} << 24 | std::uint32_t{block_[4 * i + 1]} << 16 |
                   std::uint32_t{block_[4 * i + 2]} << 8 | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t v[8];
        std::copy(h_, h_ + 8, v);
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::copy_backward(v, v + 7, v + 8);
            v[4] += t1;
            v[0] = t1 + s0 + maj;
        }
        for (int i = 0; i < 8; ++i)
            h_[i] += v[i];
        explicit_bzero(w, sizeof w);
        explicit_bzero(v, sizeof v);
    }

    std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t bytes_ = 0;
};

// The password's hash under the setting; empty when the library refuses.
std::string hash_under(const char *password, const char *setting)
{
    auto area = std::make_unique<crypt_area>();
    const char *computed = crypt_rn(password, setting, &area->data, sizeof area->data);
    if (!computed || computed[0] == '*')
        return {};
    return computed;
}

// The process's key, drawn once from the kernel; empty when it cannot be
// (nothing is remembered then).
const std::string &process_key()
{
    static const std::string key = [] {
        std::string k(32, '\0');
        for (std::size_t done = 0; done < k.size();) {
            ssize_t n = getrandom(k.data() + done, k.size() - done, 0);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (errno != EINTR)
                return std::string();
        }
        return k;
    }();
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
    hmac_sha256(process_key(), message, out);
    explicit_bzero(message.data(), message.size());
    std::string tag(reinterpret_cast<const char *>(out), sizeof out);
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
        std::lock_guard<std::mutex> guard(lock_);
        auto it = by_hash_.find(stored);
        return it != by_hash_.end() && secret_equal(it->second, tag);
    }

    void remember(const char *stored, const char *password)
    {
        if (process_key().empty())
            return;
        std::string tag = tag_of(stored, password);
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

void hmac_sha256(std::string_view key, std::string_view message, unsigned char out[32])
{
    unsigned char block[64] = {};
    if (key.size() > sizeof block) {
        sha256 h;
        h.update(key);
        h.finish(block);
    } else {
        std::copy(key.begin(), key.end(), block);
    }
    unsigned char pad[64];
    for (std::size_t i = 0; i < sizeof pad; ++i)
        pad[i] = block[i] ^ 0x36;
    unsigned char inner[32];
    {
        sha256 h;
        h.update({reinterpret_cast<const char *>(pad), sizeof pad});
        h.update(message);
        h.finish(inner);
    }
    for (std::size_t i = 0; i < sizeof pad; ++i)
        pad[i] = block[i] ^ 0x5c;
    sha256 h;
    h.update({reinterpret_cast<const char *>(pad), sizeof pad});
    h.update({reinterpret_cast<const char *>(inner), sizeof inner});
    h.finish(out);
    explicit_bzero(block, sizeof block);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(inner, sizeof inner);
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
    const std::string computed = hash_under(password, stored);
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
        static const std::string setting = [] {
            char text[CRYPT_GENSALT_OUTPUT_SIZE] = "";
            static const char kSalt[16] = {'u', 'n', 'k', 'n', 'o', 'w', 'n', '-',
                                           'u', 's', 'e', 'r', '-', 'p', 'w', '!'};
            for (const char *prefix : {"$y$", "$6$"})
                if (crypt_gensalt_rn(prefix, 0, kSalt, sizeof kSalt, text, sizeof text))
                    break;
            return std::string(text);
        }();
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

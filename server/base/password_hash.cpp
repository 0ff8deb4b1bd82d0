#include "server/base/password_hash.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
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

int base64_value(char c)
{
    const std::size_t at = kBase64.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// A yescrypt parameter as the library writes it: the first character's
// value tells how many follow (up to 47: none; each further range of
// values half as wide as the one before adds one), and each range counts
// on from where the one before ended.  False when the text has no such
// number.
bool read_yescrypt_number(std::string_view &text, std::uint64_t least, std::uint64_t *value)
{
    if (text.empty())
        return false;
    const int first = base64_value(text[0]);
    if (first < 0)
        return false;
    std::uint64_t start = 0, end = 47, skipped = 0;
    unsigned more = 0;
    while (static_cast<std::uint64_t>(first) > end) {
        skipped += (end + 1 - start) << (6 * more);
        start = end + 1;
        end = start + (62 - end) / 2;
        ++more;
    }
    std::uint64_t number = (static_cast<std::uint64_t>(first) - start) << (6 * more);
    if (text.size() < 1 + more)
        return false;
    for (unsigned i = 1; i <= more; ++i) {
        const int digit = base64_value(text[i]);
        if (digit < 0)
            return false;
        number += static_cast<std::uint64_t>(digit) << (6 * (more - i));
    }
    *value = least + skipped + number;
    text.remove_prefix(1 + more);
    return true;
}

// A decimal count as the library writes it: digits, no leading zero.
bool read_decimal(std::string_view text, std::uint64_t *value)
{
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// What a stored hash costs to check, in its method's own work (rounds,
// blocks of memory times passes), and its twin: the same hash with that
// cost made small and all else kept (salt, flavour, the other parameters),
// which the library computes at once and judges as it would the stored
// one.  The method's name keys the measured time of its work.
struct cost_form {
    std::string method;
    double work = 0;
    std::string twin;
    double twin_work = 0;
};

// The cost of a stored hash, or false when its cost field is not one the
// library writes (or takes: crypt_gensalt's limits): such a hash can never
// be checked.  A method without a cost of its own costs one unit.
bool cost_of(std::string_view stored, cost_form *form)
{
    auto starts = [&stored](std::string_view prefix) { return starts_with(stored, prefix); };
    for (std::string_view prefix : {"$y$", "$gy$"}) {
        if (!starts(prefix))
            continue;
        std::string_view text = stored.substr(prefix.size());
        std::uint64_t flavor = 0, n_log2 = 0, r = 0, have = 0, p = 1, t = 0, g = 0, rom = 0;
        if (!read_yescrypt_number(text, 0, &flavor))
            return false;
        const std::size_t n_at = stored.size() - text.size();
        if (!read_yescrypt_number(text, 1, &n_log2) || n_log2 > 63)
            return false;
        const std::size_t n_end = stored.size() - text.size();
        if (!read_yescrypt_number(text, 1, &r))
            return false;
        if (!text.empty() && text[0] != '$') {
            if (!read_yescrypt_number(text, 1, &have) || ((have & 1) && !read_yescrypt_number(text, 2, &p)) ||
                ((have & 2) && !read_yescrypt_number(text, 1, &t)) ||
                ((have & 4) && !read_yescrypt_number(text, 1, &g)) ||
                ((have & 8) && !read_yescrypt_number(text, 1, &rom)))
                return false;
        }
        if (text.empty() || text[0] != '$')
            return false;
        // Memory of N blocks of r, filled and read t + 1 times, p times
        // over; each upgrade of g at least doubles it.
        const double each = static_cast<double>(r) * static_cast<double>(p) * static_cast<double>(t + 1) *
                            std::ldexp(1.0, static_cast<int>(std::min<std::uint64_t>(g, 64)));
        // A few blocks, but never fewer than the lanes need.
        const std::uint64_t small =
            std::min<std::uint64_t>(n_log2, std::max<std::uint64_t>(5, std::bit_width(p) + 2));
        form->method = std::string(prefix);
        form->work = std::ldexp(each, static_cast<int>(n_log2));
        form->twin =
            std::string(stored.substr(0, n_at)) + kBase64[small - 1] + std::string(stored.substr(n_end));
        form->twin_work = std::ldexp(each, static_cast<int>(small));
        return true;
    }
    if (starts("$7$")) {
        // N as a power of two in one character, r and p in five each.
        if (stored.size() < 14)
            return false;
        const int n_log2 = base64_value(stored[3]);
        double rp = 1;
        for (std::size_t field : {4u, 9u}) {
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < 5; ++i) {
                const int digit = base64_value(stored[field + i]);
                if (digit < 0)
                    return false;
                value |= static_cast<std::uint64_t>(digit) << (6 * i);
            }
            rp *= static_cast<double>(value);
        }
        if (n_log2 < 1)
            return false;
        const int small = std::min(n_log2, 5);
        form->method = "$7$";
        form->work = std::ldexp(rp, n_log2);
        form->twin = std::string(stored);
        form->twin[3] = kBase64[static_cast<std::size_t>(small)];
        form->twin_work = std::ldexp(rp, small);
        return true;
    }
    for (std::string_view prefix : {"$2a$", "$2b$", "$2x$", "$2y$"}) {
        if (!starts(prefix))
            continue;
        // Two digits, in the range the library makes them.
        const std::size_t at = prefix.size();
        std::uint64_t cost = 0;
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        if (stored.size() < at + 3 || stored[at + 2] != '$' ||
            !(stored[at] == '0' ? read_decimal(stored.substr(at + 1, 1), &cost)
                                : read_decimal(stored.substr(at, 2), &cost)) ||
            !crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
            return false;
        form->method = "$2b$";
        form->work = std::ldexp(1.0, static_cast<int>(cost));
        form->twin = std::string(stored);
        form->twin.replace(at, 2, "04");
        form->twin_work = 16;
        return true;
    }
    for (std::string_view prefix : {"$5$", "$6$"}) {
        if (!starts(prefix))
            continue;
        // "rounds=<count>$" unless the count is the default; the count as
        // the library writes it, within the limits it writes.
        constexpr std::string_view kRounds = "rounds=";
        std::uint64_t rounds = 5000;
        std::size_t rest = prefix.size();
        if (stored.substr(rest, kRounds.size()) == kRounds) {
            const std::size_t end = stored.find('$', rest + kRounds.size());
            char setting[CRYPT_GENSALT_OUTPUT_SIZE];
            if (end == std::string_view::npos ||
                !read_decimal(stored.substr(rest + kRounds.size(), end - rest - kRounds.size()), &rounds) ||
                !crypt_gensalt_rn(std::string(prefix).c_str(), static_cast<unsigned long>(rounds), nullptr, 0,
                                  setting, sizeof setting))
                return false;
            const std::string_view made = setting;
            const std::string written = std::string(kRounds) + std::to_string(rounds) + "$";
            if (made.find(written) != prefix.size() && !(rounds == 5000 && made.find(kRounds) == made.npos))
                return false;
            rest = end + 1;
        }
        form->method = std::string(prefix);
        form->work = static_cast<double>(rounds);
        form->twin = std::string(prefix) + "rounds=1000$" + std::string(stored.substr(rest));
        form->twin_work = 1000;
        return true;
    }
    if (starts("$sha1$")) {
        const std::size_t end = stored.find('$', 6);
        std::uint64_t rounds = 0;
        if (end == std::string_view::npos || !read_decimal(stored.substr(6, end - 6), &rounds) ||
            rounds > 0xffffffffu)
            return false;
        form->method = "$sha1$";
        form->work = static_cast<double>(rounds);
        form->twin = "$sha1$1" + std::string(stored.substr(end));
        form->twin_work = 1;
        return true;
    }
    if (starts("$md5")) {
        // 4,096 rounds and the count given, if any.
        constexpr std::string_view kRounds = "$md5,rounds=";
        std::uint64_t rounds = 0;
        std::size_t rest = 4;
        if (starts(kRounds)) {
            const std::size_t end = stored.find('$', kRounds.size());
            if (end == std::string_view::npos ||
                (stored.substr(kRounds.size(), end - kRounds.size()) != "0" &&
                 !read_decimal(stored.substr(kRounds.size(), end - kRounds.size()), &rounds)) ||
                rounds > 0xffffffffu)
                return false;
            rest = end;
        }
        form->method = "$md5";
        form->work = 4096.0 + static_cast<double>(rounds);
        form->twin = "$md5" + std::string(stored.substr(rest));
        form->twin_work = 4096;
        return true;
    }
    if (starts("_")) {
        // A count of 24 bits in four characters, least first.
        if (stored.size() < 5)
            return false;
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int digit = base64_value(stored[1 + i]);
            if (digit < 0)
                return false;
            count |= static_cast<std::uint64_t>(digit) << (6 * i);
        }
        form->method = "_";
        form->work = static_cast<double>(count);
        form->twin = "_/..." + std::string(stored.substr(5));
        form->twin_work = 1;
        return true;
    }
    // No cost of its own (MD5-crypt, NT, DES and its kin): itself.
    form->method = stored.substr(0, 1) == "$" ? std::string(stored.substr(0, stored.find('$', 1) + 1)) : "";
    form->work = 1;
    form->twin = std::string(stored);
    form->twin_work = 1;
    return true;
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

// The processor seconds of the calling thread.
double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A setting of the method that the library makes itself, with a cost that
// takes measurable time (empty when it makes none).
std::string made_setting(const std::string &method, unsigned long count)
{
    static const char kSalt[16] = {'f', 'o', 'r', 'm', '-', 'o', 'f', '-',
                                   'a', '-', 'h', 'a', 's', 'h', '!', '!'};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = "";
    if (!crypt_gensalt_rn(method.c_str(), count, kSalt, sizeof kSalt, setting, sizeof setting))
        return {};
    return setting;
}

// Processor seconds per unit of the method's work on this machine, measured
// once on a setting the library made (0 while it cannot be: no memory for
// it).  A method that has no cost of its own is cheap.
double seconds_per_work(const std::string &method)
{
    static std::mutex lock;
    static std::unordered_map<std::string, double> &measured = *new std::unordered_map<std::string, double>;
    {
        std::lock_guard hold(lock);
        if (auto it = measured.find(method); it != measured.end())
            return it->second;
    }
    // Counts that take some tens of milliseconds here (the library's
    // default for the memory-hard ones).
    static const std::unordered_map<std::string, unsigned long> kCounts = {
        {"$y$", 0},      {"$gy$", 0},        {"$7$", 6},       {"$2b$", 8},  {"$5$", 100000},
        {"$6$", 100000}, {"$sha1$", 100000}, {"$md5", 100000}, {"_", 100000}};
    const auto count = kCounts.find(method);
    if (count == kCounts.end())
        return 1e-9;
    const std::string setting = made_setting(method, count->second);
    cost_form form;
    if (setting.empty() || !cost_of(setting, &form) || form.work <= 0)
        return 0;
    const double before = thread_seconds();
    if (computed_under("trial", setting.c_str()).empty())
        return 0;
    // At least a microsecond's work: never "free".
    const double each = std::max(thread_seconds() - before, 1e-6) / form.work;
    std::lock_guard hold(lock);
    measured.emplace(method, each);
    return each;
}

// The library's verdict on a stored hash, kept for each hash judged (a
// few: the users file's; bounded all the same).
struct verdict {
    crypt_hash_verdict kind = crypt_hash_verdict::malformed;
    double seconds = 0;
};

// The library's own form check of a hash by its twin: true when it
// answers (*sound: the form is the one it writes), false when it cannot
// tell (no memory even for a least form).
bool twin_sound(const cost_form &form, bool *sound)
{
    *sound = false;
    int error = 0;
    const std::string computed = computed_under("x", form.twin.c_str(), &error);
    if (computed.empty()) {
        // Refused: the form is wrong, unless the least form of a setting
        // the library made itself fails too (no memory even for that).
        cost_form made;
        const std::string setting = made_setting(form.method, 0);
        return !(error == ENOMEM || (!setting.empty() && cost_of(setting, &made) &&
                                     computed_under("x", made.twin.c_str()).empty()));
    }
    // The form the library writes: as many parts, the last as long (a
    // hash cut short or run on never matches), the setting as it reads it.
    const std::string_view twin = form.twin;
    const std::string_view made = computed;
    const std::size_t twin_last = twin.rfind('$');
    const std::size_t made_last = made.rfind('$');
    *sound = twin_last == std::string_view::npos || made_last == std::string_view::npos
                 ? twin_last == made_last && twin.size() == made.size()
                 : std::count(twin.begin(), twin.end(), '$') == std::count(made.begin(), made.end(), '$') &&
                       twin.size() - twin_last == made.size() - made_last &&
                       twin.substr(0, twin_last) == made.substr(0, made_last);
    return true;
}

// The work of the method's own default setting: a twin within a few of it
// is cheap to try before anything is measured.
double default_work(const std::string &method)
{
    cost_form form;
    const std::string setting = made_setting(method, 0);
    return !setting.empty() && cost_of(setting, &form) ? form.work : 1;
}

// The verdict, or false when it cannot be told now (no memory to try or
// measure the hash).
bool judge(std::string_view stored, verdict *out)
{
    out->kind = crypt_hash_verdict::malformed;
    out->seconds = 0;
    const std::string text(stored);
    cost_form form;
    if (text.empty() || !method_known(text.c_str()) || !cost_of(stored, &form))
        return true;
    const bool cheap_twin = form.twin_work <= 4 * default_work(form.method);
    bool sound = false;
    if (cheap_twin) {
        if (!twin_sound(form, &sound))
            return false;
        if (!sound)
            return true;
    }
    const double each = seconds_per_work(form.method);
    if (each <= 0)
        return false;
    out->seconds = form.work * each;
    if (!cheap_twin) {
        if (form.twin_work * each > CRYPT_HASH_SECONDS_MAX) {
            // Not even its least form could be tried.
            out->kind = crypt_hash_verdict::too_costly;
            return true;
        }
        if (!twin_sound(form, &sound))
            return false;
        if (!sound)
            return true;
    }
    out->kind = out->seconds > CRYPT_HASH_SECONDS_MAX ? crypt_hash_verdict::too_costly
                                                      : crypt_hash_verdict::checkable;
    return true;
}

// The verdicts given, by stored hash; one that could not be told (no
// memory) is not kept, and asked again.
bool judged(const char *stored, verdict *out)
{
    static std::mutex lock;
    static std::unordered_map<std::string, verdict> &kept = *new std::unordered_map<std::string, verdict>;
    {
        std::lock_guard hold(lock);
        if (auto it = kept.find(stored); it != kept.end()) {
            *out = it->second;
            return true;
        }
    }
    if (!judge(stored, out))
        return false;
    std::lock_guard hold(lock);
    if (kept.size() >= 4096)
        kept.clear();
    kept.emplace(stored, *out);
    return true;
}

// Whether a stored hash (or a setting) the library could not compute for
// the password may yet be right: one of a method that needs memory, which
// could not be had.  Its twin tells: computed, the form and the password
// are sound and the cost was what failed; refused, the form is wrong,
// unless the library cannot compute even its own least setting.  A
// password longer than the library takes is no memory's fault.
bool memory_failed(const char *stored, const char *password)
{
    cost_form form;
    if (!memory_hard(stored) || !method_known(stored) || std::strlen(password) >= CRYPT_MAX_PASSPHRASE_SIZE ||
        !cost_of(stored, &form))
        return false;
    bool sound = false;
    return !twin_sound(form, &sound) || !computed_under(password, form.twin.c_str()).empty();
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

crypt_hash_judgement crypt_hash_judge(const char *stored)
{
    verdict v;
    if (!stored || !*stored)
        return {crypt_hash_verdict::malformed, 0};
    if (!judged(stored, &v))
        return {crypt_hash_verdict::unknown, 0};
    return {v.kind, v.seconds};
}

bool crypt_hash_well_formed(const char *stored)
{
    return crypt_hash_judge(stored).kind != crypt_hash_verdict::malformed;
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
    // A hash the library cannot check, or whose cost no worker may pay, is
    // never computed.
    verdict v;
    if (judged(stored, &v) && v.kind != crypt_hash_verdict::checkable)
        return 0;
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
    if (!password || !*password)
        return 0;
    // A setting like the one a stored hash has (same method, same cost),
    // made once, thread-safe, with the memory its check takes.
    struct stand_in {
        std::string setting;
        std::size_t bytes = 0;
    };
    static const stand_in &standin = *new stand_in([] {
        stand_in made;
        char text[CRYPT_GENSALT_OUTPUT_SIZE] = "";
        static const char kSalt[16] = {'u', 'n', 'k', 'n', 'o', 'w', 'n', '-',
                                       'u', 's', 'e', 'r', '-', 'p', 'w', '!'};
        for (const char *prefix : {"$y$", "$6$"})
            if (crypt_gensalt_rn(prefix, 0, kSalt, sizeof kSalt, text, sizeof text))
                break;
        made.setting = text;
        cost_form form;
        // yescrypt's default: N blocks of 128 r bytes, once.
        if (memory_hard(made.setting) && cost_of(made.setting, &form))
            made.bytes = static_cast<std::size_t>(form.work) * 128;
        return made;
    }());
    if (!stored || !*stored) {
        // A stand-in that could not be computed answers as an account's
        // hash would: the refusal does not tell that the name is none.
        bool unchecked = false;
        if (!standin.setting.empty())
            hash_under(password, standin.setting.c_str(), &unchecked);
        return unchecked ? -1 : 0;
    }
    // A hash that is not checkable is refused at once (its user was named
    // at the start).
    const int matched = crypt_password_matches(stored, password);
    if (matched == 0 && standin.bytes && !memory_hard(stored)) {
        // Where the stand-in's memory cannot be had (a limit of the address
        // space), a name that is no account answers "busy": so does a wrong
        // password of a hash that needs no such memory, or "busy" would
        // tell which names are accounts.
        void *room = mmap(nullptr, standin.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED)
            return -1;
        munmap(room, standin.bytes);
    }
    return matched;
}

std::size_t crypt_password_remembered()
{
    return matched().size();
}

void crypt_password_forget()
{
    matched().forget();
}

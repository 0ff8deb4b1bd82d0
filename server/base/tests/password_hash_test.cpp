#include "server/base/password_hash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

std::string hash_of(const char *prefix, const char *password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const char salt[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    EXPECT_NE(crypt_gensalt_rn(prefix, 0, salt, sizeof salt, setting, sizeof setting), nullptr);
    crypt_area area;
    return crypt_rn(password, setting, &area.data, sizeof area.data);
}

// Runs body in a child whose address space may grow by only `room` bytes
// past what it holds: a costly hash's memory cannot be had there, and
// nothing else is faked.  body returns what went wrong ("" for nothing);
// the child's answer, or why there is none.
std::string under_address_limit(std::size_t room, std::string (*body)())
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(pipe_ends[0]);
        unsigned long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        std::string said;
        if (pages == 0 || getrlimit(RLIMIT_AS, &limit) != 0)
            said = "cannot read the address space";
        else {
            // The soft limit only: the child may lift it again.
            limit.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                said = "cannot limit the address space";
            else
                said = body();
        }
        if (write(pipe_ends[1], said.data(), said.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status) + "; it said: " + said;
    return said;
}

// Runs body in a child that is ended when it has not answered within a
// generous deadline: what it said ("" for nothing wrong), or that it was
// still running.
std::string in_child_within(int seconds, std::string (*body)())
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(pipe_ends[0]);
        const std::string said = body();
        if (write(pipe_ends[1], said.data(), said.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(pipe_ends[1]);
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == seconds * 10) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(pipe_ends[0]);
            return "still checking after " + std::to_string(seconds) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status) + "; it said: " + said;
    return said;
}

class PasswordHash : public ::testing::Test
{
  protected:
    void SetUp() override { crypt_password_forget(); }
    void TearDown() override { crypt_password_forget(); }
};

} // namespace

TEST_F(PasswordHash, MatchesOnlyTheRightPasswordWhetherRememberedOrNot)
{
    const std::string yescrypt = hash_of("$y$", "Right-pw1");
    const std::string sha512 = hash_of("$6$", "Right-pw1");
    struct check {
        const std::string *stored;
        const char *password;
        int matches;
        std::size_t remembered_after;
    } checks[] = {
        {&yescrypt, "Wrong-pw1", 0, 0}, {&yescrypt, "", 0, 0},
        {&yescrypt, "Right-pw1", 1, 1}, // a costly hash: the match is remembered
        {&yescrypt, "Right-pw1", 1, 1}, // and taken from memory
        {&yescrypt, "Wrong-pw1", 0, 1}, // which never lets another password in
        {&yescrypt, "Right-pw", 0, 1},  {&yescrypt, "Right-pw1x", 0, 1},
        {&sha512, "Wrong-pw1", 0, 1},   {&sha512, "Right-pw1", 1, 2}, // every method's match
        {&sha512, "Wrong-pw1", 0, 2},
    };
    for (const check &c : checks) {
        SCOPED_TRACE(c.stored->substr(0, 3) + " " + c.password);
        EXPECT_EQ(crypt_password_matches(c.stored->c_str(), c.password), c.matches);
        EXPECT_EQ(crypt_password_remembered(), c.remembered_after);
    }
}

TEST_F(PasswordHash, RefusesWhatIsNoHash)
{
    EXPECT_EQ(crypt_password_matches(nullptr, "x"), 0);
    EXPECT_EQ(crypt_password_matches("", "x"), 0);
    EXPECT_EQ(crypt_password_matches("$y$", "x"), 0);
    EXPECT_EQ(crypt_password_matches("*", "x"), 0);
    EXPECT_EQ(crypt_password_matches(hash_of("$y$", "pw").c_str(), nullptr), 0);
    EXPECT_TRUE(crypt_hash_text("$6$salt$hash"));
    EXPECT_FALSE(crypt_hash_text("plain"));
    EXPECT_FALSE(crypt_hash_text("$nothing"));
}

// A changed password has a new hash: the old one's remembered match lets
// nobody in with the new hash, and the new password is checked in full.
TEST_F(PasswordHash, RememberedPerStoredHash)
{
    const std::string old_hash = hash_of("$y$", "Old-pw1");
    const std::string new_hash = hash_of("$y$", "New-pw1");
    EXPECT_EQ(crypt_password_matches(old_hash.c_str(), "Old-pw1"), 1);
    EXPECT_EQ(crypt_password_matches(new_hash.c_str(), "Old-pw1"), 0);
    EXPECT_EQ(crypt_password_matches(new_hash.c_str(), "New-pw1"), 1);
    EXPECT_EQ(crypt_password_remembered(), 2u);
}

// The cheap confirmation says yes only for the password that matched the
// very stored hash before; it never says no for a right one it has not
// seen (the costly check tells).
TEST_F(PasswordHash, ConfirmsOnlyARememberedMatchOfTheSameHash)
{
    const std::string anna = hash_of("$6$", "Right-pw1");
    const std::string admin = hash_of("$y$", "Right-pw1");             // the same password, another hash
    EXPECT_EQ(crypt_password_confirmed(anna.c_str(), "Right-pw1"), 0); // not checked yet
    ASSERT_EQ(crypt_password_matches(anna.c_str(), "Right-pw1"), 1);
    struct case_ {
        const char *stored, *password;
        int confirmed;
    } cases[] = {
        {anna.c_str(), "Right-pw1", 1}, {anna.c_str(), "Right-pw2", 0}, {anna.c_str(), "Right-pw", 0},
        {anna.c_str(), "", 0},          {anna.c_str(), nullptr, 0},     {admin.c_str(), "Right-pw1", 0},
        {"", "Right-pw1", 0},           {nullptr, "Right-pw1", 0},
    };
    for (const case_ &c : cases)
        EXPECT_EQ(crypt_password_confirmed(c.stored, c.password), c.confirmed)
            << (c.stored ? c.stored : "(null)") << " " << (c.password ? c.password : "(null)");
    crypt_password_forget();
    EXPECT_EQ(crypt_password_confirmed(anna.c_str(), "Right-pw1"), 0);
}

// The keyed hash is HMAC-SHA-256 as published (RFC 4231 test cases 1, 2
// and 6: a short key, a key shorter than the block, a key longer than it).
TEST(HmacSha256, KnownAnswers)
{
    const std::string key6(131, '\xaa');
    struct case_ {
        std::string key, message;
        const char *hex;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {key6, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const case_ &c : cases) {
        unsigned char out[32];
        ASSERT_TRUE(hmac_sha256(c.key, c.message, out));
        char hex[65];
        for (int i = 0; i < 32; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
        EXPECT_STREQ(hex, c.hex) << c.message;
    }
}

// The password workers check at the same time.
TEST_F(PasswordHash, ChecksFromManyThreads)
{
    const std::string stored = hash_of("$y$", "Shared-pw1");
    std::vector<std::thread> threads;
    std::vector<int> results(6, -1);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = crypt_password_matches(stored.c_str(), i % 2 ? "Shared-pw1" : "Other-pw1");
        });
    for (std::thread &t : threads)
        t.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 ? 1 : 0) << i;
}

// Hashes the library refuses never match; well-formed ones of every method
// the server writes or a users file may hold are read as such, whatever
// their cost (the check tries them at their least).
TEST(PasswordHashForm, WellFormedOnlyInTheLibrarysOwnForm)
{
    const std::string yescrypt = hash_of("$y$", "pw");
    const std::string gost = hash_of("$gy$", "pw");
    const std::string sha512 = hash_of("$6$", "pw");
    const std::string sha256 = hash_of("$5$", "pw");
    const std::string bcrypt = hash_of("$2b$", "pw");
    const std::string md5 = hash_of("$1$", "pw");
    struct case_ {
        std::string stored;
        bool well_formed;
    } cases[] = {
        {yescrypt, true},
        {gost, true},
        {sha512, true},
        {sha256, true},
        {bcrypt, true},
        {md5, true},
        {"abtQmArjayHUs", true}, // DES
        {"$6$rounds=1500000$ldapslow$" + sha512.substr(sha512.rfind('$') + 1), true},
        {"$y$jFT$" + yescrypt.substr(7), true}, // a GiB's cost: read, not paid
        // Cut short, run on, without its hash, a salt the library does not
        // take, costs it refuses, unknown methods, characters of none.
        {yescrypt.substr(0, yescrypt.size() - 1), false},
        {yescrypt + "x", false},
        {yescrypt.substr(0, yescrypt.rfind('$')), false},
        {yescrypt.substr(0, yescrypt.rfind('$') + 1), false},
        {"$y$j9T$abc$def", false},
        {"$y$j.T$" + yescrypt.substr(7), false},
        {"$y$jzz$" + yescrypt.substr(7), false},
        {"$y$j9$" + yescrypt.substr(7), false},
        {"$y$", false},
        {"$6$saltsaltsaltsaltsalt$" + sha512.substr(sha512.rfind('$') + 1), false},
        {sha512.substr(0, sha512.rfind('$')), false},
        {"$2b$99$" + bcrypt.substr(7), false},
        {"$nothing$x$y", false},
        {yescrypt.substr(0, 20) + "!" + yescrypt.substr(21), false},
        {yescrypt + "\n", false},
        {"ab", false},
        {"plain", false},
        {"*", false},
        {"", false},
    };
    for (const case_ &c : cases)
        EXPECT_EQ(crypt_hash_well_formed(c.stored.c_str()), c.well_formed) << c.stored;
    EXPECT_FALSE(crypt_hash_well_formed(nullptr));
}

// The processor seconds the library takes for the password under the
// setting (the test's own measure of a method's cost).
double library_seconds(const std::string &setting)
{
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    crypt_area area;
    const char *made = crypt_rn("pw", setting.c_str(), &area.data, sizeof area.data);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    EXPECT_TRUE(made && made[0] != '*') << setting;
    return static_cast<double>(after.tv_sec - before.tv_sec) +
           static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
}

// Whether the library itself refuses the stored hash as a setting (cheap:
// it refuses before any work).
bool library_refuses(const std::string &stored)
{
    crypt_area area;
    const char *made = crypt_rn("pw", stored.c_str(), &area.data, sizeof area.data);
    return !made || made[0] == '*';
}

// The part of a hash between its setting and its hash.
std::string salt_of(const std::string &hash)
{
    const std::size_t end = hash.rfind('$');
    const std::size_t begin = hash.rfind('$', end - 1) + 1;
    return hash.substr(begin, end - begin);
}

// Stored hashes as a users file may hold them, each judged by the library:
// a hash the library made and takes back is checkable and logs in,
// whatever optional parameters it has; one the library refuses is not; one
// whose check would cost more than a few seconds here (measured here with
// the library, scaled by its cost) is named as such.  A check of a hash
// that is not checkable holds no worker: it ends as soon as a stand-in's.
TEST(PasswordHashForm, StoredHashesAreJudgedByWhatTheLibrarySays)
{
    const std::string yescrypt = hash_of("$y$", "pw");
    const std::string salt = salt_of(yescrypt);
    const std::string bcrypt = hash_of("$2b$", "pw");
    const std::string sha512 = hash_of("$6$", "pw");
    const std::string sha_hash = sha512.substr(sha512.rfind('$') + 1);
    // yescrypt's optional field: "have" (one digit, values from 1), then
    // what it has: a time factor t (2: one digit from 1), parallelism p
    // (1: one digit from 2).
    auto made = [](const std::string &setting) {
        crypt_area area;
        const char *hash = crypt_rn("pw", setting.c_str(), &area.data, sizeof area.data);
        EXPECT_TRUE(hash && hash[0] != '*') << setting;
        return std::string(hash && hash[0] != '*' ? hash : "");
    };
    const std::string with_t = made("$y$j9T/.$" + salt);
    const std::string with_p = made("$y$j9T..$" + salt);
    const std::string sha_million = made("$6$rounds=1000000$" + salt_of(sha512));
    ASSERT_EQ(made(with_t), with_t); // the library takes its own back
    ASSERT_EQ(made(with_p), with_p);

    // The library's cost of a bcrypt of 2^10 and a SHA-512 of a million
    // rounds, scaled: far beyond the few seconds a check may take.
    const double bcrypt_31 = library_seconds("$2b$10$" + bcrypt.substr(7, 22)) * std::ldexp(1.0, 21);
    const double sha_max = library_seconds("$6$rounds=1000000$" + salt_of(sha512)) * 999.999999;
    ASSERT_GT(bcrypt_31, CRYPT_HASH_SECONDS_MAX);
    ASSERT_GT(sha_max, CRYPT_HASH_SECONDS_MAX);
    // 2^33 blocks of 128 bytes: more memory than this machine has.
    const double tebibyte = std::ldexp(128.0, 33);
    ASSERT_GT(tebibyte,
              static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE)));

    const struct case_ {
        std::string stored;
        crypt_hash_verdict kind;
    } cases[] = {
        {yescrypt, crypt_hash_verdict::checkable},
        {with_t, crypt_hash_verdict::checkable},
        {with_p, crypt_hash_verdict::checkable},
        {sha_million, crypt_hash_verdict::checkable},
        {bcrypt, crypt_hash_verdict::checkable},
        {"$2b$31$" + bcrypt.substr(7), crypt_hash_verdict::too_costly},
        {"$6$rounds=999999999$" + salt_of(sha512) + "$" + sha_hash, crypt_hash_verdict::too_costly},
    };
    for (const case_ &c : cases) {
        EXPECT_EQ(crypt_hash_judge(c.stored.c_str()).kind, c.kind) << c.stored;
        EXPECT_TRUE(crypt_hash_well_formed(c.stored.c_str())) << c.stored;
    }
    for (const std::string *hash : {&with_t, &with_p, &sha_million}) {
        EXPECT_EQ(crypt_password_check(hash->c_str(), "pw"), 1) << *hash;
        EXPECT_EQ(crypt_password_check(hash->c_str(), "wrong"), 0) << *hash;
    }

    // Refused by the library as they are, or beyond any memory here: never
    // checkable.
    const std::vector<std::string> never = {
        "$y$jU.$" + salt + "$" + yescrypt.substr(yescrypt.rfind('$') + 1),
        "$7$",
        "$6$rounds=999$" + salt_of(sha512) + "$" + sha_hash,
        "$6$rounds=abc$" + salt_of(sha512) + "$" + sha_hash,
        "$6$rounds=01000$" + salt_of(sha512) + "$" + sha_hash,
        "$6$rounds=1000000000$" + salt_of(sha512) + "$" + sha_hash,
    };
    for (std::size_t i = 1; i < never.size(); ++i)
        ASSERT_TRUE(library_refuses(never[i])) << never[i];
    for (const std::string &stored : never) {
        const crypt_hash_verdict kind = crypt_hash_judge(stored.c_str()).kind;
        EXPECT_TRUE(kind == crypt_hash_verdict::malformed || kind == crypt_hash_verdict::too_costly)
            << stored;
    }

    // Checks of those that are not checkable, right passwords or not, in a
    // child: each answered (refused), none holding its thread.
    static std::vector<std::string> unpaid;
    unpaid = never;
    unpaid.push_back(cases[5].stored);
    unpaid.push_back(cases[6].stored);
    const std::string said = in_child_within(120, [] {
        std::string wrong;
        for (const std::string &stored : unpaid)
            for (const char *password : {"pw", "wrong"})
                if (const int answer = crypt_password_check(stored.c_str(), password); answer != 0)
                    wrong += stored + ": " + std::to_string(answer) + "\n";
        return wrong;
    });
    EXPECT_EQ(said, "");
}

// A costly hash whose memory cannot be had (a real limit of the address
// space) tells nothing of the password: neither the right one nor a wrong
// one is answered, nor a name that is no account; a malformed hash is
// still refused, and a method that needs no such memory is checked.  Once
// the memory is there again, the same hash takes the right password.
TEST_F(PasswordHash, AHashWhoseMemoryCannotBeHadTellsNothing)
{
    static std::string yescrypt, gost, sha512, too_long;
    too_long.assign(CRYPT_MAX_PASSPHRASE_SIZE, 'p');
    ASSERT_EQ(crypt_password_matches(hash_of("$y$", "pw").c_str(), too_long.c_str()), 0);
    yescrypt = hash_of("$y$", "Right-pw1");
    gost = hash_of("$gy$", "Right-pw1");
    sha512 = hash_of("$6$", "Right-pw1");
    const std::string said = under_address_limit(6 << 20, [] {
        std::string wrong;
        {
            crypt_area area;
            errno = 0;
            if (crypt_rn("Right-pw1", yescrypt.c_str(), &area.data, sizeof area.data))
                return std::string("the limit leaves the hash its memory");
        }
        struct case_ {
            const std::string *stored;
            const char *password;
            int (*check)(const char *, const char *);
            int answer;
        } cases[] = {
            {&yescrypt, "Right-pw1", crypt_password_matches, -1},
            {&yescrypt, "Wrong-pw1", crypt_password_matches, -1},
            {&yescrypt, "Right-pw1", crypt_password_check, -1},
            {&gost, "Right-pw1", crypt_password_matches, -1},
            {nullptr, "Right-pw1", crypt_password_check, -1}, // the stand-in of no account
            {&sha512, "Right-pw1", crypt_password_matches, 1},
            {&sha512, "Wrong-pw1", crypt_password_matches, 0},
            // A log-in's check: where no account's name answers busy, a
            // wrong password of an account answers the same, whatever its
            // hash's method; the right one gets in.
            {&sha512, "Right-pw1", crypt_password_check, 1},
            {&sha512, "Wrong-pw1", crypt_password_check, -1},
            // Longer than any hash takes: wrong, memory or not.
            {&yescrypt, too_long.c_str(), crypt_password_matches, 0},
            {&yescrypt, too_long.c_str(), crypt_password_check, 0},
            {nullptr, too_long.c_str(), crypt_password_check, 0},
        };
        for (const case_ &c : cases) {
            const int answer = c.check(c.stored ? c.stored->c_str() : "", c.password);
            if (answer != c.answer)
                wrong += (c.stored ? c.stored->substr(0, 4) : std::string("none")) + " " +
                         std::string(c.password).substr(0, 12) + ": " + std::to_string(answer) + "\n";
        }
        for (const char *malformed : {"$y$j9T$abc$def", "$y$jzz$abcdefghijklmnopqrstuv$x"})
            if (const int answer = crypt_password_matches(malformed, "Right-pw1"); answer != 0)
                wrong += std::string(malformed) + ": " + std::to_string(answer) + "\n";
        if (crypt_password_remembered() != 1)
            wrong += "remembered " + std::to_string(crypt_password_remembered()) + "\n";
        // The memory back: the same check is a match.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_AS, &limit);
        if (const int answer = crypt_password_matches(yescrypt.c_str(), "Right-pw1"); answer != 1)
            wrong += "without the limit: " + std::to_string(answer) + "\n";
        return wrong;
    });
    EXPECT_EQ(said, "");
}

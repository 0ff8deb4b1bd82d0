#include "server/base/password_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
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

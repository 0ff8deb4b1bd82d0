#include "server/base/password_hash.h"

#include <gtest/gtest.h>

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
        {&sha512, "Right-pw1", 1, 1}, // as cheap as the remembered form: not remembered
        {&sha512, "Wrong-pw1", 0, 1},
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

// Tests the log-in gate over the real work agent: it names the account,
// counts and logs the outcome before the door hears it, trusts only what
// the user used before, refuses an empty password unhashed, and lets
// nobody in whose password changed while the check waited.
#include "server/kernel/login_gate.h"

#include "probe.h"
#include "server/base/device_cookie.h"
#include "server/base/login_throttle.h"
#include "server/base/password_hash.h"
#include "server/kernel/smtwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{

// The accounts of the test: a name and its stored hash.
std::map<std::string, std::string> g_accounts;

bool resolve(const char *typed, login_account *account)
{
    auto it = g_accounts.find(typed);
    if (it == g_accounts.end())
        return false;
    *account = {it->first, it->second};
    return true;
}

std::string hash_of(const char *password)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$6$", 1000, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_area area;
    return crypt_rn(password, setting, &area.data, sizeof area.data);
}

std::vector<std::string> g_lines;

struct gate_fixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtwork_init(), 0);
        probe_init({"CHECKED"});
        login_throttle_clear();
        crypt_password_forget();
        g_lines.clear();
        login_throttle_set_log([](const char *line) { g_lines.emplace_back(line); });
        g_accounts = {{"admin", hash_of("Admin-pw1")}, {"anna", hash_of("Anna-pw2")}};
        login_gate_set_resolver(resolve);
    }
    void TearDown() override
    {
        smt_term();
        login_throttle_set_log(nullptr);
        login_gate_set_resolver(nullptr);
        login_throttle_clear();
        device_cookie_close();
    }

    // The gate's answers to the attempts, in order, the kernel running
    // until all have come.
    std::vector<login_result> check(std::vector<login_attempt> attempts)
    {
        std::vector<login_result> results(attempts.size());
        std::size_t answered = 0, started = 0;
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            const int rc = login_gate_check(std::move(attempts[i]), [&, i](const login_result &r) {
                results[i] = r;
                if (++answered == started)
                    smt_request_shutdown();
            });
            EXPECT_EQ(rc, 0) << i;
            started += rc == 0;
        }
        EXPECT_TRUE(run_kernel(60));
        return results;
    }
};

login_attempt attempt(const char *address, const char *name, const char *password)
{
    login_attempt a;
    a.door = "door";
    a.address = address;
    a.name = name;
    a.password = password;
    return a;
}

TEST_F(gate_fixture, OutcomesAreCountedAndLoggedUnderTheAccount)
{
    const auto results = check({
        attempt("10.1.0.1", "admin", "Admin-pw1"),  // right
        attempt("10.1.0.2", "admin", "wrong"),      // wrong
        attempt("10.1.0.3", "nobody", "Admin-pw1"), // no such account
        attempt("10.1.0.4", "anna", ""),            // nothing to check
    });
    EXPECT_EQ(results[0].verdict, login_verdict::granted);
    EXPECT_EQ(results[0].account, "admin");
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(results[i].verdict, login_verdict::refused) << i;
        EXPECT_EQ(results[i].account, "") << i;
    }
    EXPECT_TRUE(login_throttle_known("10.1.0.1", "admin"));
    EXPECT_EQ(login_throttle_failures("10.1.0.2"), 1);
    EXPECT_EQ(login_throttle_failures("10.1.0.4"), 1);
    // In the order the checks end, which the workers decide.
    std::sort(g_lines.begin(), g_lines.end());
    EXPECT_EQ(g_lines, (std::vector<std::string>{
                           "door: login failed: user \"admin\" from 10.1.0.2 (1 in a row)",
                           "door: login failed: user \"anna\" from 10.1.0.4 (1 in a row)",
                           "door: login failed: user \"nobody\" from 10.1.0.3 (1 in a row)",
                       }));
    for (const std::string &line : g_lines)
        EXPECT_EQ(line.find("Admin-pw1"), std::string::npos);
    // Names that are no account share one key.
    EXPECT_EQ(login_gate_key("nobody"), LOGIN_GATE_UNKNOWN);
    EXPECT_EQ(login_gate_key("someone-else"), LOGIN_GATE_UNKNOWN);
    EXPECT_EQ(login_gate_key("anna"), "anna");
}

// The third failure in a row from one address waits; the door is told how
// long.
TEST_F(gate_fixture, TheThirdFailureInARowWaits)
{
    const auto results = check({attempt("10.2.0.1", "admin", "w1"), attempt("10.2.0.1", "admin", "w2"),
                                attempt("10.2.0.1", "admin", "w3")});
    EXPECT_EQ(results[0].delay_ms, 0);
    EXPECT_EQ(results[1].delay_ms, 0);
    EXPECT_EQ(results[2].delay_ms, 500);
}

// A password changed while its check waited logs nobody in.
TEST_F(gate_fixture, APasswordChangedWhileCheckedLetsNobodyIn)
{
    std::vector<login_result> results(1);
    ASSERT_EQ(login_gate_check(attempt("10.3.0.1", "anna", "Anna-pw2"),
                               [&](const login_result &r) {
                                   results[0] = r;
                                   smt_request_shutdown();
                               }),
              0);
    g_accounts["anna"] = hash_of("New-pw3");
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(results[0].verdict, login_verdict::refused);
}

// Trust: an address the account logged in from, or that account's device
// cookie; never for a name that is no account, nor another account's.
TEST_F(gate_fixture, TrustedAreTheUsersOwnAddressesAndBrowsers)
{
    const std::string dir = std::filesystem::temp_directory_path() / "login_gate_test_key";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(device_cookie_open((dir + "/device.key").c_str()), 1);
    login_throttle_succeeded("10.4.0.1", "admin");
    const std::string cookie = device_cookie_make("admin", std::time(nullptr));
    EXPECT_TRUE(login_gate_trusted("10.4.0.1", "admin", ""));
    EXPECT_FALSE(login_gate_trusted("10.4.0.1", "anna", ""));
    EXPECT_TRUE(login_gate_trusted("10.9.9.9", "admin", cookie));
    EXPECT_FALSE(login_gate_trusted("10.9.9.9", "anna", cookie));
    EXPECT_FALSE(login_gate_trusted("10.4.0.1", LOGIN_GATE_UNKNOWN, cookie));
    std::filesystem::remove_all(dir);
}

TEST(LoginGateEvent, BodiesReadBack)
{
    const struct {
        std::string body;
        login_verdict verdict;
        int delay;
        std::string account;
    } cases[] = {
        {"1 admin", login_verdict::granted, 0, "admin"},
        {"0 1500", login_verdict::refused, 1500, ""},
        {"", login_verdict::gone, 0, ""},
        {"x", login_verdict::refused, 0, ""},
        {"1", login_verdict::refused, 0, ""},
    };
    for (const auto &c : cases) {
        const login_result r = login_gate_event_result(c.body.data(), c.body.size());
        EXPECT_EQ(r.verdict, c.verdict) << c.body;
        EXPECT_EQ(r.delay_ms, c.delay) << c.body;
        EXPECT_EQ(r.account, c.account) << c.body;
    }
}

} // namespace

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
#include "server/platform/jx_console.h"
#include "test_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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
        held.end(); // stops the kernel
        login_throttle_set_log(nullptr);
        login_gate_set_resolver(nullptr);
        login_gate_set_clock(nullptr);
        login_gate_forget_losses();
        smtwork_set_take_hook(nullptr);
        smtwork_set_wait_max_ms(0);
        login_throttle_clear();
        device_cookie_close();
        if (!key_dir.empty())
            std::filesystem::remove_all(key_dir);
    }

    // A device cookies' key of the test's own.
    void open_key()
    {
        key_dir =
            std::filesystem::temp_directory_path() / ("login_gate_test_key." + std::to_string(getpid()));
        std::filesystem::create_directories(key_dir);
        ASSERT_EQ(device_cookie_open((key_dir + "/device.key").c_str()), 1);
    }
    std::string cookie_of(const char *user, std::time_t issued)
    {
        return device_cookie_make(user, g_accounts[user], issued);
    }
    std::string key_dir;
    bool ran = false;

    // Jobs that keep check workers busy until the gate opens (at the
    // latest at the test's end, which waits for them to end).
    struct held_checks {
        std::atomic<bool> gate{false};
        std::atomic<int> held{0};
    };
    test_jobs<held_checks> held{[](held_checks &h) { h.gate = true; }};

    // Keeps every check worker (both lanes') busy until held->gate opens: a
    // check from each of four addresses under prefix that waits for it.
    // Returns once all run.
    void hold_check_workers(const std::string &prefix, bool trusted_too = true)
    {
        const int count = trusted_too ? 4 : 2;
        for (int i = 1; i <= count; ++i) {
            const smtwork_from f{prefix + "." + std::to_string(i), g_probe_qid, "held-" + std::to_string(i),
                                 -1, i > 2};
            ASSERT_EQ(smtwork_submit_then(
                          held.job([h = held.state()] {
                              ++h->held;
                              while (!h->gate)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              return std::string("0");
                          }),
                          [](const std::string &) {}, &f),
                      0);
        }
        while (held->held < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // A kernel of its own for the next checks (what the gate and the
    // throttle keep stays).
    void fresh_kernel()
    {
        if (ran) {
            smt_term();
            ASSERT_EQ(smt_init(), 0);
            ASSERT_EQ(smtwork_init(), 0);
            probe_init({"CHECKED"});
        }
        ran = true;
    }

    // The gate's answer to one attempt: busy when it found no room at once.
    login_result try_check(login_attempt a)
    {
        fresh_kernel();
        login_result result;
        if (login_gate_check(std::move(a), [&](const login_result &r) {
                result = r;
                smt_request_shutdown();
            }) != 0) {
            result.verdict = login_verdict::busy;
            return result;
        }
        EXPECT_TRUE(run_kernel(300));
        return result;
    }

    // The gate's answers to the attempts, in order, the kernel running
    // until all have come.
    std::vector<login_result> check(std::vector<login_attempt> attempts)
    {
        if (ran) {
            // A kernel runs once: the next checks get a new one (what the
            // gate and the throttle keep stays).
            smt_term();
            EXPECT_EQ(smt_init(), 0);
            EXPECT_EQ(smtwork_init(), 0);
            probe_init({"CHECKED"});
        }
        ran = true;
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
        EXPECT_TRUE(run_kernel(300));
        return results;
    }

    // The same for many attempts in one run, batch after batch (each
    // submitted once the one before is answered); the refusals counted.
    int check_in_batches(std::vector<login_attempt> attempts, std::size_t batch)
    {
        if (ran) {
            smt_term();
            EXPECT_EQ(smt_init(), 0);
            EXPECT_EQ(smtwork_init(), 0);
            probe_init({"CHECKED"});
        }
        ran = true;
        struct run {
            std::vector<login_attempt> attempts;
            std::size_t batch, next = 0, waiting = 0;
            int refused = 0;
            void submit()
            {
                for (; waiting < batch && next < attempts.size(); ++next) {
                    const int rc = login_gate_check(std::move(attempts[next]), [this](const login_result &r) {
                        refused += r.verdict == login_verdict::refused;
                        if (--waiting == 0)
                            submit();
                    });
                    EXPECT_EQ(rc, 0) << next;
                    waiting += rc == 0;
                }
                if (waiting == 0)
                    smt_request_shutdown();
            }
        } r{std::move(attempts), batch};
        r.submit();
        // Thousands of hashes on workers that yield to every other thread
        // of a busy machine: a generous deadline.
        EXPECT_TRUE(run_kernel(600));
        return r.refused;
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

// Trust: an address the account logged in from, or one of that account's
// device cookies (each one sent is tried), made while it had its present
// password; never for a name that is no account, nor another account's.
TEST_F(gate_fixture, TrustedAreTheUsersOwnAddressesAndBrowsers)
{
    open_key();
    login_throttle_succeeded("10.4.0.1", "admin");
    const std::string cookie = cookie_of("admin", std::time(nullptr));
    const std::string stale = device_cookie_make("admin", hash_of("Old-pw0"), std::time(nullptr));
    using cookies = std::vector<std::string>;
    const struct {
        const char *address, *account;
        cookies sent;
        bool trusted;
    } cases[] = {
        {"10.4.0.1", "admin", {}, true},
        {"10.4.0.1", "anna", {}, false},
        {"10.9.9.9", "admin", {cookie}, true},
        {"10.9.9.9", "anna", {cookie}, false},
        {"10.4.0.1", LOGIN_GATE_UNKNOWN, {cookie}, false},
        {"10.9.9.9", "admin", {stale}, false},             // made for an old password
        {"10.9.9.9", "admin", {stale, "x", cookie}, true}, // a stale one in front
        {"10.9.9.9", "admin", {"61646d696e.1.00"}, false}, // forged
    };
    for (const auto &c : cases)
        EXPECT_EQ(login_gate_trusted(c.address, c.account, c.sent), c.trusted)
            << c.address << " " << c.account << " " << c.sent.size();
    // A new password (or the account deleted and made anew) ends every
    // cookie of before.
    g_accounts["admin"] = hash_of("Admin-pw1");
    EXPECT_FALSE(login_gate_trusted("10.9.9.9", "admin", {cookie}));
}

// The clock of the trust rules, driven by the tests.
std::time_t g_now = 1800000000;

// Wrong passwords with a trust end it: with a device cookie wherever it
// comes from, from a known address for that account only.  Each trust
// counts apart (the cookie's value, not its address, is the cookie); a
// right log-in with it gives it back, and so does time.  A lost trust's
// checks wait in the untrusted lane, as the workers take them.
TEST_F(gate_fixture, TrustIsLostByFailuresAndGivenBackByARightLogIn)
{
    open_key();
    g_now = 1800000000;
    login_gate_set_clock([] { return g_now; });
    static std::vector<std::string> lanes;
    lanes.clear();
    smtwork_set_take_hook([](const std::string &address, const std::string &, bool trusted) {
        lanes.push_back((trusted ? "T " : "U ") + address);
    });
    const std::string cookie = cookie_of("anna", g_now);
    const std::string other_cookie = cookie_of("anna", g_now - 60); // another browser
    login_throttle_succeeded("10.20.0.1", "anna");
    login_throttle_succeeded("10.20.0.1", "admin");
    int fresh = 0;
    auto with_cookie = [&](const char *password) {
        login_attempt a = attempt(("10.21.0." + std::to_string(++fresh)).c_str(), "anna", password);
        a.devices = {cookie};
        return a;
    };
    auto cookie_trusted = [&] { return login_gate_trusted("10.22.0.1", "anna", {cookie}); };
    auto address_trusted = [&] { return login_gate_trusted("10.20.0.1", "anna", {}); };

    // The cookie from ever new addresses: trusted for the first failures,
    // then lost wherever it comes from.
    for (int i = 1; i < LOGIN_GATE_TRUST_FAILURES; ++i) {
        EXPECT_EQ(check({with_cookie("wrong")})[0].verdict, login_verdict::refused);
        EXPECT_TRUE(cookie_trusted()) << i;
    }
    EXPECT_EQ(check({with_cookie("wrong")})[0].verdict, login_verdict::refused);
    EXPECT_FALSE(cookie_trusted());
    EXPECT_TRUE(login_gate_trusted("10.22.0.1", "anna", {other_cookie})); // its own trust
    EXPECT_TRUE(address_trusted());                                       // the address's own
    EXPECT_EQ(check({with_cookie("wrong")})[0].verdict, login_verdict::refused);
    EXPECT_EQ(lanes.back(), "U 10.21.0." + std::to_string(fresh)); // waited with everyone
    // A right log-in with it, from anywhere, gives it back.
    EXPECT_EQ(check({with_cookie("Anna-pw2")})[0].verdict, login_verdict::granted);
    EXPECT_TRUE(cookie_trusted());
    EXPECT_EQ(check({with_cookie("wrong")})[0].verdict, login_verdict::refused);
    EXPECT_EQ(lanes.back(), "T 10.21.0." + std::to_string(fresh));

    // A known address: its failures for anna end its trust for anna only.
    for (int i = 0; i < LOGIN_GATE_TRUST_FAILURES; ++i)
        EXPECT_EQ(check({attempt("10.20.0.1", "anna", "wrong")})[0].verdict, login_verdict::refused);
    EXPECT_FALSE(address_trusted());
    EXPECT_TRUE(login_gate_trusted("10.20.0.1", "admin", {}));
    EXPECT_TRUE(cookie_trusted()); // the cookie was not sent
    // Lost for a while: back once that has passed.
    g_now += LOGIN_GATE_DISTRUST_SECONDS - 1;
    EXPECT_FALSE(address_trusted());
    g_now += 1;
    EXPECT_TRUE(address_trusted());
    // Failures further apart than the window do not add up.
    for (int i = 0; i < LOGIN_GATE_TRUST_FAILURES; ++i) {
        g_now += LOGIN_GATE_TRUST_WINDOW / (LOGIN_GATE_TRUST_FAILURES - 1);
        EXPECT_EQ(check({attempt("10.20.0.1", "anna", "wrong")})[0].verdict, login_verdict::refused);
        EXPECT_TRUE(address_trusted()) << i;
    }
    // An empty password took no worker: it costs no trust.
    for (int i = 0; i < 2 * LOGIN_GATE_TRUST_FAILURES; ++i)
        EXPECT_EQ(check({with_cookie("")})[0].verdict, login_verdict::refused);
    EXPECT_TRUE(cookie_trusted());
}

// Only failures with a trust make a record: a flood with one cookie from
// ever new addresses is one.  The records are bounded: failures from ever
// more known addresses push the oldest out and keep the newest.
TEST_F(gate_fixture, TheRecordsOfLostTrustAreBounded)
{
    open_key();
    const std::string cookie = cookie_of("anna", std::time(nullptr));
    for (int round = 0; round < 3; ++round) {
        std::vector<login_attempt> attempts;
        for (int i = 0; i < SMTWORK_TRUSTED_USER_SHARE; ++i) {
            const std::string address = "10.25." + std::to_string(round) + "." + std::to_string(i + 1);
            attempts.push_back(attempt(address.c_str(), "anna", "wrong"));
            attempts.back().devices = {cookie};
        }
        check(std::move(attempts));
    }
    EXPECT_EQ(login_gate_loss_records(), 1u);
    EXPECT_FALSE(login_gate_trusted("10.9.9.9", "anna", {cookie}));

    // Accounts whose hash no password matches (cheaply), each known at a
    // few addresses.
    const std::size_t per_account = 4, accounts = LOGIN_GATE_TRUST_RECORDS / per_account + 2;
    std::vector<std::pair<std::string, std::string>> known; // (address, account), in the order they fail
    for (std::size_t u = 0; u < accounts; ++u)
        g_accounts["u" + std::to_string(u)] = "x";
    for (std::size_t k = 0; k < per_account; ++k)
        for (std::size_t u = 0; u < accounts; ++u) {
            const std::size_t n = u * per_account + k;
            known.emplace_back("10.26." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1),
                               "u" + std::to_string(u));
            login_throttle_succeeded(known.back().first.c_str(), known.back().second.c_str());
        }
    ASSERT_GT(known.size(), LOGIN_GATE_TRUST_RECORDS);
    // One failure from each, in batches of other accounts each that the
    // trusted lane takes whole.
    std::vector<login_attempt> flood;
    for (const auto &[address, account] : known)
        flood.push_back(attempt(address.c_str(), account.c_str(), "wrong"));
    EXPECT_EQ(check_in_batches(std::move(flood), SMTWORK_TRUSTED_MAX / 2), static_cast<int>(known.size()));
    EXPECT_EQ(login_gate_loss_records(), LOGIN_GATE_TRUST_RECORDS);
    // The cookie's record, the oldest, is gone; the newest counts on.
    EXPECT_TRUE(login_gate_trusted("10.9.9.9", "anna", {cookie}));
    const auto &[address, account] = known.back();
    for (int i = 1; i < LOGIN_GATE_TRUST_FAILURES; ++i) {
        login_throttle_succeeded(address.c_str(), account.c_str()); // no delay in the way
        EXPECT_TRUE(login_gate_trusted(address.c_str(), account.c_str(), {})) << i;
        check({attempt(address.c_str(), account.c_str(), "wrong")});
    }
    EXPECT_FALSE(login_gate_trusted(address.c_str(), account.c_str(), {}));
}

// A check that no worker takes in time is answered busy: nothing hashed,
// counted nor logged, the trust it came with untouched.
TEST_F(gate_fixture, ACheckNotTakenInTimeIsBusyAndCountsNothing)
{
    login_throttle_succeeded("10.27.0.1", "admin");
    smtwork_set_wait_max_ms(200);
    hold_check_workers("10.27.1");
    std::vector<login_result> results;
    // A trusted check and an untrusted one.
    for (const auto &[address, name] : {std::pair{"10.27.0.1", "admin"}, std::pair{"10.27.0.2", "anna"}}) {
        ASSERT_EQ(login_gate_check(attempt(address, name, "wrong"),
                                   [&](const login_result &r) {
                                       results.push_back(r);
                                       if (results.size() == 2) {
                                           held->gate = true;
                                           smt_request_shutdown();
                                       }
                                   }),
                  0);
    }
    const bool finished = run_kernel(60);
    held->gate = true;
    ASSERT_TRUE(finished);
    ASSERT_EQ(results.size(), 2u);
    for (const login_result &r : results)
        EXPECT_EQ(r.verdict, login_verdict::busy);
    EXPECT_EQ(g_lines, std::vector<std::string>{});
    EXPECT_EQ(login_throttle_failures("10.27.0.1"), 0);
    EXPECT_EQ(login_gate_loss_records(), 0u);
}

// A check whose hash could not be computed (no memory for it) tells
// nothing of the password: busy, as a check not taken in time, with
// nothing counted nor logged; a right password is never refused for it.
TEST_F(gate_fixture, ACheckThatCouldNotHashIsBusyAndCountsNothing)
{
    login_throttle_succeeded("10.28.0.1", "admin");
    login_attempt a = attempt("10.28.0.1", "admin", "Admin-pw1");
    a.stored = g_accounts["admin"];
    a.matches = [](const char *, const char *) { return -1; };
    const std::vector<login_result> results = check({std::move(a)});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].verdict, login_verdict::busy);
    EXPECT_EQ(g_lines, std::vector<std::string>{});
    EXPECT_EQ(login_throttle_failures("10.28.0.1"), 0);
    EXPECT_EQ(login_gate_loss_records(), 0u);
    EXPECT_TRUE(login_gate_trusted("10.28.0.1", "admin", {}));
}

// Trust per account: failures count against the account they named, from
// that address.  Strangers behind the administrator's address (a NAT)
// failing at made-up names, or at another's, take nothing of his trust
// there, nor move or hold his checks; three wrong at "admin" from there
// end it.  In order, one check at a time from the shared address.
TEST_F(gate_fixture, FailuresCountAgainstTheAccountTheyNamed)
{
    static std::vector<std::string> lanes;
    lanes.clear();
    smtwork_set_take_hook([](const std::string &address, const std::string &user, bool trusted) {
        lanes.push_back((trusted ? "T " : "U ") + user + "@" + address);
    });
    const char *shared = "10.30.0.1";
    login_throttle_succeeded(shared, "admin");
    const struct {
        const char *name, *password;
        login_verdict verdict;
        const char *lane;   // where its check waited
        bool admin_trusted; // after it
    } steps[] = {
        {"u1f3a", "guess1", login_verdict::refused, "U *", true},
        {"u9c02", "guess2", login_verdict::refused, "U *", true},
        {"u77d1", "guess3", login_verdict::refused, "U *", true},
        {"anna", "guess4", login_verdict::refused, "U anna", true},
        {"u0b5e", "guess5", login_verdict::refused, "U *", true},
        {"admin", "Admin-pw1", login_verdict::granted, "T admin", true},
        {"admin", "wrong1", login_verdict::refused, "T admin", true},
        {"admin", "wrong2", login_verdict::refused, "T admin", true},
        {"admin", "wrong3", login_verdict::refused, "T admin", false},
        // His own lane all the same: never behind strangers' checks.
        {"admin", "Admin-pw1", login_verdict::granted, "T admin", true},
    };
    for (const auto &step : steps) {
        // Each right one is hashed, not confirmed from memory: it waits in
        // a lane like any.
        crypt_password_forget();
        const std::size_t taken = lanes.size();
        EXPECT_EQ(check({attempt(shared, step.name, step.password)})[0].verdict, step.verdict)
            << step.password;
        ASSERT_EQ(lanes.size(), taken + 1) << step.password;
        EXPECT_EQ(lanes.back(), std::string(step.lane) + "@" + shared) << step.password;
        EXPECT_EQ(login_gate_trusted(shared, "admin", {}), step.admin_trusted) << step.password;
    }
    EXPECT_GE(login_throttle_failures(shared), 5);
}

// A known address is often several people (a NAT): three wrong passwords
// there at an account end the address's trust for it, yet its owner's right
// password there is not put behind a flood of strangers' checks; and
// guessing there stays at a few tries a minute, each answered one counted
// and logged, the others told busy at once.  A password that matched
// before in this process needs no turn.
TEST_F(gate_fixture, ALostAddressIsNotPutBehindAFloodYetGuessesSlowly)
{
    g_now = 1800000000;
    login_gate_set_clock([] { return g_now; });
    const char *shared = "10.37.0.1";
    login_throttle_succeeded(shared, "admin");
    const auto lose_trust = [&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(check({attempt(shared, "admin", "wrong")})[0].verdict, login_verdict::refused);
        EXPECT_FALSE(login_gate_trusted(shared, "admin", {}));
    };
    lose_trust();

    // Strangers' checks hold every worker of the untrusted lane; a check
    // waiting behind them would be told busy in a while.  His right
    // password (not remembered: hashed) gets in.
    fresh_kernel();
    smtwork_set_wait_max_ms(2000);
    hold_check_workers("10.37.1", false);
    crypt_password_forget();
    login_result right;
    ASSERT_EQ(login_gate_check(attempt(shared, "admin", "Admin-pw1"),
                               [&](const login_result &r) {
                                   right = r;
                                   held->gate = true;
                                   smt_request_shutdown();
                               }),
              0);
    const bool finished = run_kernel(60);
    held->gate = true;
    ASSERT_TRUE(finished);
    EXPECT_EQ(right.verdict, login_verdict::granted);
    EXPECT_TRUE(login_gate_trusted(shared, "admin", {}));
    smtwork_set_wait_max_ms(0);

    // A guesser there, trying every five seconds for ten minutes (the
    // address's own delay after failures set aside: only the trust's rule
    // is counted here).
    lose_trust();
    const std::size_t lines_before = g_lines.size();
    constexpr int kMinutes = 10;
    int answered = 0, busy = 0;
    for (int second = 5; second <= kMinutes * 60; second += 5) {
        g_now += 5;
        login_throttle_succeeded(shared, "admin");
        const std::string guess = "guess" + std::to_string(second);
        const login_verdict v = try_check(attempt(shared, "admin", guess.c_str())).verdict;
        EXPECT_NE(v, login_verdict::granted) << second;
        answered += v == login_verdict::refused;
        busy += v == login_verdict::busy;
    }
    EXPECT_LE(answered, 4 * kMinutes); // a few a minute
    EXPECT_GE(answered, kMinutes);     // and a turn every minute
    EXPECT_EQ(answered + busy, kMinutes * 12);
    // Busy answers count nothing and log nothing.
    EXPECT_EQ(g_lines.size() - lines_before, static_cast<std::size_t>(answered));
    EXPECT_FALSE(login_gate_trusted(shared, "admin", {}));

    // Every turn taken now: a right password that matched before still gets
    // in at once.
    int tries = 0;
    while (try_check(attempt(shared, "admin", "again")).verdict != login_verdict::busy && ++tries < 10) {
    }
    EXPECT_LT(tries, 10);
    EXPECT_EQ(try_check(attempt(shared, "admin", "Admin-pw1")).verdict, login_verdict::granted);
    EXPECT_TRUE(login_gate_trusted(shared, "admin", {}));
}

// A secret a door keeps in the clear is compared at once: answered while
// every worker is held, counted and logged like any.  A second check from
// the same address waits until the first answer has reached the throttle,
// and then goes at once too, still with the workers held; a stored hash
// waits for a worker.
TEST_F(gate_fixture, ClearSecretsAreComparedAtOnce)
{
    hold_check_workers("10.31.1");
    auto clear = [](const char *address, const char *password, const char *stored) {
        login_attempt a = attempt(address, "ftpuser", password);
        a.door = "ftp";
        a.stored = stored;
        a.matches = [](const char *s, const char *g) { return std::strcmp(s, g) == 0 ? 1 : 0; };
        a.at_once = [](const char *s, const char *g) {
            return *s == '$' ? -1 : std::strcmp(s, g) == 0 ? 1 : 0;
        };
        return a;
    };
    struct expected {
        login_attempt attempt;
        login_verdict verdict;
    };
    std::vector<expected> cases;
    cases.push_back({clear("10.31.0.1", "Ftp-pw1", "Ftp-pw1"), login_verdict::granted});
    cases.push_back({clear("10.31.0.2", "wrong", "Ftp-pw1"), login_verdict::refused});
    cases.push_back({clear("10.31.0.1", "Ftp-pw1", "Ftp-pw1"), login_verdict::granted});   // same address
    cases.push_back({clear("10.31.0.3", "Ftp-pw1", "$6$hashed"), login_verdict::refused}); // a worker's
    std::vector<std::pair<std::size_t, login_verdict>> answers;
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_EQ(login_gate_check(std::move(cases[i].attempt),
                                   [&, i](const login_result &r) {
                                       answers.emplace_back(i, r.verdict);
                                       if (answers.size() == 3)
                                           held->gate = true; // the hashed one may go now
                                       if (answers.size() == 4)
                                           smt_request_shutdown();
                                   }),
                  0);
    const bool finished = run_kernel(60);
    held->gate = true;
    ASSERT_TRUE(finished);
    ASSERT_EQ(answers.size(), 4u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].first, i) << "the clear ones before the hashed one";
        EXPECT_EQ(answers[i].second, cases[i].verdict) << i;
    }
    EXPECT_EQ(login_throttle_failures("10.31.0.2"), 1);
    EXPECT_TRUE(login_throttle_known("10.31.0.1", "ftp:ftpuser"));
    EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                        "ftp: login failed: user \"ftpuser\" from 10.31.0.2 (1 in a row)"),
              g_lines.end());
}

// A name that is no account, at a door that keeps its secrets in the clear,
// takes the path of a known name's wrong password: compared at once, never
// queued for a worker (every worker held here), counted and logged alike.
// Where the door's accounts keep hashes, it is hashed against a stand-in
// like theirs.
TEST_F(gate_fixture, UnknownNamesAtAClearDoorTakeTheKnownOnesPath)
{
    hold_check_workers("10.32.1");
    const int workers_busy = smtwork_pending();
    auto at_door = [](const char *door, const char *address, const char *name, const char *stored) {
        login_attempt a = attempt(address, name, "wrong");
        a.door = door;
        a.stored = stored;
        a.matches = [](const char *s, const char *g) { return std::strcmp(s, g) == 0 ? 1 : 0; };
        a.at_once = [](const char *s, const char *g) {
            return *s == '$' ? -1 : std::strcmp(s, g) == 0 ? 1 : 0;
        };
        return a;
    };
    const struct {
        const char *door, *address, *name, *stored;
        bool queued;
    } cases[] = {
        {"ftpclear", "10.32.0.1", "ftpuser", "Ftp-pw1", false}, // known, wrong
        {"ftpclear", "10.32.0.2", "nobody", "", false},         // no such account
        {"ftphashed", "10.32.0.3", "ftpuser", "$6$hashed", true},
        {"ftphashed", "10.32.0.4", "nobody", "", true},
    };
    std::vector<login_verdict> verdicts;
    int queued = 0;
    for (const auto &c : cases) {
        ASSERT_EQ(login_gate_check(at_door(c.door, c.address, c.name, c.stored),
                                   [&](const login_result &r) {
                                       verdicts.push_back(r.verdict);
                                       if (verdicts.size() == 2)
                                           held->gate = true; // the hashed ones may go now
                                       if (verdicts.size() == std::size(cases))
                                           smt_request_shutdown();
                                   }),
                  0)
            << c.address;
        queued += c.queued;
        EXPECT_EQ(smtwork_pending() - workers_busy, queued) << c.address;
    }
    const bool finished = run_kernel(60);
    held->gate = true;
    ASSERT_TRUE(finished);
    EXPECT_EQ(verdicts, std::vector<login_verdict>(std::size(cases), login_verdict::refused));
    for (const auto &c : cases) {
        EXPECT_EQ(login_throttle_failures(c.address), 1) << c.address;
        EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                            std::string(c.door) + ": login failed: user \"" + c.name + "\" from " +
                                c.address + " (1 in a row)"),
                  g_lines.end())
            << c.address;
    }
}

// A trust lost (a cookie, an address for an account) stays lost after a
// restart, until its time has passed; the file holds no cookie's value; a
// right log-in that gives it back is kept as well.
TEST_F(gate_fixture, TrustLostSurvivesARestart)
{
    const std::string dir =
        std::filesystem::temp_directory_path() / ("login_gate_test_trust." + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string known = dir + "/login_known", key = dir + "/device.key", lost = dir + "/login_distrust";
    g_now = 1800000000;
    login_gate_set_clock([] { return g_now; });
    ASSERT_EQ(login_gate_keep_trust(known.c_str(), key.c_str(), lost.c_str()), 1);
    login_throttle_succeeded("10.33.0.1", "anna");
    login_throttle_succeeded("10.33.0.1", "admin");
    const std::string cookie = cookie_of("anna", g_now), other_cookie = cookie_of("anna", g_now - 60);
    auto restart = [&] {
        // What a new process has: the files, nothing in memory.
        login_gate_flush_losses();
        login_throttle_flush_known();
        smt_term();
        login_gate_forget_losses();
        login_throttle_clear();
        device_cookie_close();
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtwork_init(), 0);
        probe_init({"CHECKED"});
        ran = false;
        ASSERT_EQ(login_gate_keep_trust(known.c_str(), key.c_str(), lost.c_str()), 1);
    };
    std::vector<login_attempt> wrong;
    for (int i = 0; i < LOGIN_GATE_TRUST_FAILURES; ++i) {
        wrong.push_back(attempt(("10.34.0." + std::to_string(i + 1)).c_str(), "anna", "wrong"));
        wrong.back().devices = {cookie};
        wrong.push_back(attempt("10.33.0.1", "anna", "wrong"));
    }
    for (login_attempt &a : wrong)
        check({std::move(a)});
    const struct {
        const char *address, *account;
        std::vector<std::string> devices;
        bool trusted;
    } states[] = {
        {"10.35.0.1", "anna", {cookie}, false},      // the abused cookie
        {"10.33.0.1", "anna", {}, false},            // the abused address, for anna
        {"10.35.0.1", "anna", {other_cookie}, true}, // another browser of hers
        {"10.33.0.1", "admin", {}, true},            // the address, for another account
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto &s : states)
            EXPECT_EQ(login_gate_trusted(s.address, s.account, s.devices), s.trusted)
                << round << " " << s.address << " " << s.account << " " << s.devices.size();
        EXPECT_EQ(login_gate_loss_records(), 2u) << round;
        restart();
    }
    {
        std::ifstream in(lost);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(cookie), std::string::npos);
        EXPECT_NE(text.find("10.33.0.1"), std::string::npos);
        EXPECT_EQ(std::filesystem::status(lost).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // A right log-in with the cookie gives it back, after the next start too.
    login_attempt right = attempt("10.35.0.2", "anna", "Anna-pw2");
    right.devices = {cookie};
    EXPECT_EQ(check({std::move(right)})[0].verdict, login_verdict::granted);
    restart();
    EXPECT_TRUE(login_gate_trusted("10.35.0.1", "anna", {cookie}));
    EXPECT_FALSE(login_gate_trusted("10.33.0.1", "anna", {}));
    // Once its time has passed, a start has it back too.
    g_now += LOGIN_GATE_DISTRUST_SECONDS;
    restart();
    EXPECT_TRUE(login_gate_trusted("10.33.0.1", "anna", {}));
    EXPECT_EQ(login_gate_loss_records(), 0u);
    login_gate_keep_trust(nullptr, nullptr, nullptr);
    std::filesystem::remove_all(dir);
}

// The console's lines, taken while a test listens.
std::vector<std::string> g_console;

struct console_lines {
    console_lines()
    {
        g_console.clear();
        jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    }
    ~console_lines() { jx_console_set_callback(nullptr); }
    int count(const std::string &part) const
    {
        return static_cast<int>(
            std::count_if(g_console.begin(), g_console.end(),
                          [&part](const std::string &line) { return line.find(part) != std::string::npos; }));
    }
};

std::string temp_dir(const char *name)
{
    const std::string dir = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

int lines_of(const std::string &path)
{
    std::ifstream in(path);
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// The file of lost trusts as read at a start: no number from it can make
// the next failure overflow (each is brought into its range, the trust
// kept lost, for one period at most), a line that is no row is skipped,
// and of a file beyond the bound of records only that many are kept (and
// written back); one console line says so, naming the lines.
TEST_F(gate_fixture, TheFileOfLostTrustsIsReadWithinItsBounds)
{
    console_lines console;
    const std::string dir = temp_dir("login_gate_test_bounds.");
    const std::string known = dir + "/login_known", key = dir + "/device.key", lost = dir + "/login_distrust";
    g_now = 1800000000;
    login_gate_set_clock([] { return g_now; });
    const int beyond = 1000;
    {
        std::ofstream out(lost);
        char digest[65];
        for (std::size_t i = 0; i < LOGIN_GATE_TRUST_RECORDS + beyond; ++i) {
            std::snprintf(digest, sizeof digest, "%064zx", i);
            out << g_now + 600 << "\t3\t" << g_now - 10 << "\tc" << digest << "\n";
        }
        const std::string now = std::to_string(g_now), soon = std::to_string(g_now + 600);
        const std::string rows[] = {
            soon + "\t2147483647\t-9223372036854775808\ta10.36.0.1%00anna", // line first + 1
            "no row",
            "99999999999999999999\t3\t1\ta10.36.0.3%00anna",                            // no time_t
            std::to_string(g_now + 1000000000) + "\t3\t" + now + "\ta10.36.0.2%00anna", // lost for ages
            soon + "\t-5\t" + now + "\ta10.36.0.4%00anna",
        };
        for (const std::string &row : rows)
            out << row << "\n";
    }
    ASSERT_EQ(login_gate_keep_trust(known.c_str(), key.c_str(), lost.c_str()), 1);
    const int first = static_cast<int>(LOGIN_GATE_TRUST_RECORDS) + beyond;
    EXPECT_EQ(console.count(
                  "login: " + lost + ": " + std::to_string(LOGIN_GATE_TRUST_RECORDS) +
                  " lost trusts read, the rest beyond the bound of " +
                  std::to_string(LOGIN_GATE_TRUST_RECORDS) + " dropped (" + std::to_string(beyond + 3) +
                  " rows); 2 lines that are no rows skipped (the first at line " + std::to_string(first + 2) +
                  "); 3 rows with numbers out of range clamped (the first at line " +
                  std::to_string(first + 1) + ")"),
              1)
        << (g_console.empty() ? "" : g_console.back());
    EXPECT_EQ(login_gate_loss_records(), LOGIN_GATE_TRUST_RECORDS);
    for (const char *address : {"10.36.0.1", "10.36.0.2", "10.36.0.3", "10.36.0.4"})
        login_throttle_succeeded(address, "anna");
    EXPECT_FALSE(login_gate_trusted("10.36.0.1", "anna", {}));
    EXPECT_FALSE(login_gate_trusted("10.36.0.2", "anna", {}));
    EXPECT_TRUE(login_gate_trusted("10.36.0.3", "anna", {}));
    EXPECT_FALSE(login_gate_trusted("10.36.0.4", "anna", {}));
    // The failures and the window of the first row count on without an
    // overflow; the change writes the file with the records kept alone.
    EXPECT_EQ(check({attempt("10.36.0.1", "anna", "wrong")})[0].verdict, login_verdict::refused);
    EXPECT_FALSE(login_gate_trusted("10.36.0.1", "anna", {}));
    login_gate_flush_losses();
    EXPECT_EQ(lines_of(lost), static_cast<int>(LOGIN_GATE_TRUST_RECORDS));
    // A trust the file said lost for ages is lost for one period at most.
    g_now += LOGIN_GATE_DISTRUST_SECONDS;
    EXPECT_TRUE(login_gate_trusted("10.36.0.2", "anna", {}));
    login_gate_keep_trust(nullptr, nullptr, nullptr);
    std::filesystem::remove_all(dir);
}

// A file of lost trusts that cannot be read (a directory in its place) is
// said at the start; one that cannot be written is said once, however many
// writes fail, and once more when it is written again.
TEST_F(gate_fixture, AFileOfLostTrustsThatCannotBeKeptIsSaidOnce)
{
    console_lines console;
    const std::string dir = temp_dir("login_gate_test_unkept.");
    const std::string known = dir + "/login_known", key = dir + "/device.key", lost = dir + "/login_distrust";
    g_now = 1800000000;
    login_gate_set_clock([] { return g_now; });
    std::filesystem::create_directory(lost);
    EXPECT_EQ(login_gate_keep_trust(known.c_str(), key.c_str(), lost.c_str()), 0);
    EXPECT_EQ(console.count("login: cannot read " + lost + ": Is a directory"), 1);
    std::filesystem::remove(lost);
    ASSERT_EQ(login_gate_keep_trust(known.c_str(), key.c_str(), lost.c_str()), 1);
    std::filesystem::create_directory(lost); // after the start
    // Each round a trust lost: a write of the file, each failing.
    auto lose = [&](int round) {
        const std::string address = "10.37.0." + std::to_string(round);
        login_throttle_succeeded(address.c_str(), "anna");
        std::vector<login_attempt> wrong;
        for (int i = 0; i < LOGIN_GATE_TRUST_FAILURES; ++i)
            wrong.push_back(attempt(address.c_str(), "anna", "wrong"));
        check(std::move(wrong));
        EXPECT_FALSE(login_gate_trusted(address.c_str(), "anna", {})) << round;
        return login_gate_flush_losses();
    };
    const std::uint64_t writes = login_gate_flush_losses();
    const int rounds = 3;
    for (int round = 1; round <= rounds; ++round)
        lose(round);
    EXPECT_GE(login_gate_flush_losses(), writes + rounds);
    EXPECT_EQ(console.count("login: cannot write " + lost + ": "), 1);
    EXPECT_EQ(console.count("is written again"), 0);
    std::filesystem::remove(lost);
    lose(rounds + 1);
    EXPECT_EQ(console.count("login: " + lost + " is written again"), 1);
    EXPECT_EQ(console.count("login: cannot write "), 1);
    EXPECT_EQ(lines_of(lost), rounds + 1);
    login_gate_keep_trust(nullptr, nullptr, nullptr);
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
        {"b", login_verdict::busy, 0, ""},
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

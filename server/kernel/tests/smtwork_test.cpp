// Tests the work agent: jobs run on its workers, never on the kernel's
// thread, and each answers by event or by its continuation on the kernel's
// thread, while the kernel goes on serving.
#include "server/kernel/smtwork.h"

#include "probe.h"
#include "server/base/login_throttle.h"
#include "server/kernel/smtsock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

TEST(SmtWork, JobsRunOffTheKernelThreadAndAnswerTheirAsker)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    ASSERT_EQ(smtwork_init(), 0); // a second call does nothing
    probe_init({"CHECKED", "CONTINUED", "TICK"});
    const std::thread::id kernel = std::this_thread::get_id();
    auto where = [kernel] { return std::this_thread::get_id() == kernel ? "kernel" : "worker"; };

    // A slow job does not hold up the kernel: events sent meanwhile arrive
    // before its answer.
    ASSERT_EQ(smtwork_submit(&g_probe_qid, "CHECKED",
                             [where] {
                                 std::this_thread::sleep_for(300ms);
                                 return std::string("slow on ") + where();
                             }),
              0);
    ASSERT_EQ(smtwork_submit(&g_probe_qid, "CHECKED", [where] { return std::string("fast on ") + where(); }),
              0);
    ASSERT_EQ(smtwork_submit_then([where] { return std::string(where()); },
                                  [where](const std::string &result) {
                                      const std::string text = result + ", continued on " + where();
                                      smt_send_event(&g_probe_qid, nullptr, "CONTINUED", text.data(),
                                                     static_cast<std::uint32_t>(text.size()), nullptr,
                                                     nullptr, nullptr, 0);
                                  }),
              0);
    smt_send_event(&g_probe_qid, nullptr, "TICK", "", 0, nullptr, nullptr, nullptr, 0);
    g_probe_on_event = [](smt_thread *, const probe_event &) {
        if (g_probe_events.size() >= 4)
            smt_request_shutdown();
    };
    ASSERT_TRUE(run_kernel(10));

    std::set<std::string> answers;
    for (const probe_event &e : g_probe_events)
        answers.insert(e.name + ": " + std::string(e.body.begin(), e.body.end()));
    EXPECT_EQ(answers, (std::set<std::string>{"CHECKED: slow on worker", "CHECKED: fast on worker",
                                              "CONTINUED: worker, continued on kernel", "TICK: "}));
    EXPECT_EQ(g_probe_events.back().name, "CHECKED");
    EXPECT_EQ(std::string(g_probe_events.back().body.begin(), g_probe_events.back().body.end()),
              "slow on worker");
    smt_term();
    // Without the agent nothing is taken.
    EXPECT_EQ(smtwork_submit(&g_probe_qid, "CHECKED", [] { return std::string(); }), -1);
}

// Checks of client addresses: one at a time per address, the next only once
// the throttle has its answer; the fewest failures first; a bounded share
// per address; the work of a connection that has gone is dropped unrun.
TEST(SmtWork, AddressesTakeTurnsShareTheQueueAndLoseTheWorkOfGoneConnections)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    login_throttle_set_log([](const char *) {});

    std::mutex m;
    std::vector<std::string> started;
    std::atomic<int> inflight_s{0}, most_s{0}, finished{0};
    std::atomic<bool> gate1{false}, gate2{false};
    auto from = [](const char *address) { return smtwork_from{address, g_probe_qid}; };
    auto job = [&](std::string name, std::atomic<bool> *gate) {
        return [&, name, gate] {
            {
                std::lock_guard lock(m);
                started.push_back(name);
            }
            const bool shared = name == "S";
            if (shared)
                most_s = std::max(most_s.load(), ++inflight_s);
            while (gate && !*gate)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(20ms);
            if (shared)
                --inflight_s;
            return name;
        };
    };
    int expected = 0;
    // Each answer reaches the throttle as the login's would.
    auto submit = [&](const char *address, std::string name, std::atomic<bool> *gate = nullptr) {
        const smtwork_from f = from(address);
        const int rc = smtwork_submit_then(
            job(name, gate),
            [&, address](const std::string &result) {
                EXPECT_FALSE(result.empty()) << address;
                login_throttle_succeeded(address, "someone");
                if (++finished == expected)
                    smt_request_shutdown();
            },
            &f);
        expected += rc == 0;
        return rc;
    };

    // Both workers held.
    ASSERT_EQ(submit("10.0.0.1", "D1", &gate1), 0);
    ASSERT_EQ(submit("10.0.0.2", "D2", &gate2), 0);
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard lock(m);
            if (started.size() == 2)
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(started.size(), 2u);

    login_throttle_failed("10.0.0.3", std::time(nullptr), nullptr, "admin");
    ASSERT_EQ(submit("10.0.0.3", "R"), 0); // an address with a failure
    for (int i = 0; i < SMTWORK_ADDRESS_SHARE; ++i)
        ASSERT_EQ(submit("10.0.0.4", "S"), 0) << i;
    EXPECT_EQ(submit("10.0.0.4", "S"), SMTWORK_FULL); // its share is full
    ASSERT_EQ(submit("10.0.0.5", "F"), 0);            // an address without failures

    // A check whose connection has gone is dropped at the next submit.
    bool dropped = false;
    const smtwork_from gone{"10.0.0.6", smt_qid{0, 0x7ffffff0u}};
    ASSERT_EQ(smtwork_submit_then(
                  [&] {
                      std::lock_guard lock(m);
                      started.push_back("gone");
                      return std::string("ran");
                  },
                  [&](const std::string &result) { dropped = result.empty(); }, &gone),
              0);
    ASSERT_EQ(submit("10.0.0.7", "G"), 0);
    EXPECT_TRUE(dropped);

    gate1 = true;
    gate2 = true;
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(finished.load(), expected);
    ASSERT_GE(started.size(), 3u);
    // The first free worker took an address without failures and with the
    // fewest waiting: F or G, never R or S.
    EXPECT_TRUE(started[2] == "F" || started[2] == "G") << started[2];
    EXPECT_EQ(std::count(started.begin(), started.end(), "gone"), 0);
    EXPECT_EQ(std::count(started.begin(), started.end(), "S"), SMTWORK_ADDRESS_SHARE);
    EXPECT_EQ(most_s.load(), 1); // one check of an address at a time
    smt_term();
    login_throttle_set_log(nullptr);
    login_throttle_clear();
}

// Waits (off the kernel) until the condition holds: false after 20 s.
template <typename Condition> bool wait_until(Condition condition)
{
    for (int i = 0; i < 4000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A flood of checks from addresses that never logged in fills the places
// open to them; an address that logged in before still finds room, and its
// check runs before the flood's.
TEST(SmtWork, AFullQueueKeepsRoomForAddressesThatLoggedInBefore)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    login_throttle_succeeded("10.2.0.1", "admin");

    std::mutex m;
    std::vector<std::string> started;
    std::atomic<bool> gate{false};
    int expected = 0, finished = 0;
    auto submit = [&](const std::string &address, std::string name, bool held) {
        const smtwork_from f{address, g_probe_qid};
        const int rc = smtwork_submit_then(
            [&, name, held] {
                {
                    std::lock_guard lock(m);
                    started.push_back(name);
                }
                while (held && !gate)
                    std::this_thread::sleep_for(5ms);
                return name;
            },
            [&](const std::string &) {
                if (++finished == expected)
                    smt_request_shutdown();
            },
            &f);
        expected += rc == 0;
        return rc;
    };
    // Both checks' workers held, then the open places filled.
    ASSERT_EQ(submit("10.3.0.1", "held", true), 0);
    ASSERT_EQ(submit("10.3.0.2", "held", true), 0);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return started.size() == 2;
    }));
    for (int i = 0; i < SMTWORK_QUEUE_MAX; ++i)
        ASSERT_EQ(submit("10.4." + std::to_string(i / 200) + "." + std::to_string(i % 200), "flood", false),
                  0)
            << i;
    EXPECT_EQ(submit("10.5.0.1", "flood", false), SMTWORK_FULL);
    EXPECT_EQ(submit("10.2.0.1", "known", false), 0);
    gate = true;
    ASSERT_TRUE(run_kernel(60));
    // The two workers free at once: one takes the known address's check,
    // the other the flood's first.
    const auto known = std::find(started.begin(), started.end(), "known");
    ASSERT_NE(known, started.end());
    EXPECT_LE(known - started.begin(), 3);
    smt_term();
    login_throttle_clear();
}

// Other work (a large body to parse) has workers of its own: however much
// of it waits or runs, a password check is not held up by it.
TEST(SmtWork, OtherWorkDoesNotHoldPasswordChecksUp)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    std::atomic<bool> release{false};
    std::atomic<int> others_started{0};
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(smtwork_submit_then(
                      [&] {
                          // Held until the check is done (or long enough
                          // to fail the run where they would hold it up).
                          ++others_started;
                          const auto until = std::chrono::steady_clock::now() + 10s;
                          while (!release && std::chrono::steady_clock::now() < until)
                              std::this_thread::sleep_for(5ms);
                          return std::string("parsed");
                      },
                      [](const std::string &) {}),
                  0);
    ASSERT_TRUE(wait_until([&] { return others_started >= 2; }));
    bool checked = false;
    const smtwork_from f{"10.6.0.1", g_probe_qid};
    ASSERT_EQ(smtwork_submit_then([] { return std::string("1"); },
                                  [&](const std::string &result) {
                                      checked = result == "1" && !release;
                                      release = true;
                                      smt_request_shutdown();
                                  },
                                  &f),
              0);
    const bool ran = run_kernel(20);
    release = true;
    EXPECT_TRUE(ran);
    EXPECT_TRUE(checked);
    smt_term();
}

} // namespace

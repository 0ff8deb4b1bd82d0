// Tests the work agent: jobs run on its workers, never on the kernel's
// thread, and each answers by event or by its continuation on the kernel's
// thread, while the kernel goes on serving.
#include "server/kernel/smtwork.h"

#include "probe.h"
#include "server/base/login_throttle.h"
#include "server/base/password_hash.h"
#include "server/kernel/smtsock.h"
#include "server/platform/jx_socket.h"
#include "test_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

    // A job still running does not hold up the kernel: the event sent
    // meanwhile and the other jobs' answers arrive while it runs.  It ends
    // only once they all came, whatever the machine's speed.
    test_jobs<std::atomic<bool>> jobs{[](std::atomic<bool> &release) { release = true; }};
    const auto release = jobs.state();
    ASSERT_EQ(smtwork_submit(&g_probe_qid, "CHECKED", jobs.job([where, release] {
                  while (!*release)
                      std::this_thread::sleep_for(5ms);
                  return std::string("slow on ") + where();
              })),
              0);
    ASSERT_EQ(smtwork_submit(&g_probe_qid, "CHECKED",
                             jobs.job([where] { return std::string("fast on ") + where(); })),
              0);
    ASSERT_EQ(smtwork_submit_then(jobs.job([where] { return std::string(where()); }),
                                  [where](const std::string &result) {
                                      const std::string text = result + ", continued on " + where();
                                      smt_send_event(&g_probe_qid, nullptr, "CONTINUED", text.data(),
                                                     static_cast<std::uint32_t>(text.size()), nullptr,
                                                     nullptr, nullptr, 0);
                                  }),
              0);
    smt_send_event(&g_probe_qid, nullptr, "TICK", "", 0, nullptr, nullptr, nullptr, 0);
    g_probe_on_event = [release](smt_thread *, const probe_event &) {
        if (g_probe_events.size() == 3)
            *release = true;
        if (g_probe_events.size() >= 4)
            smt_request_shutdown();
    };
    const bool ran = run_kernel(60);
    *release = true; // the job ends however the run went
    ASSERT_TRUE(ran);

    std::set<std::string> answers;
    for (const probe_event &e : g_probe_events)
        answers.insert(e.name + ": " + std::string(e.body.begin(), e.body.end()));
    EXPECT_EQ(answers, (std::set<std::string>{"CHECKED: slow on worker", "CHECKED: fast on worker",
                                              "CONTINUED: worker, continued on kernel", "TICK: "}));
    EXPECT_EQ(g_probe_events.back().name, "CHECKED");
    EXPECT_EQ(std::string(g_probe_events.back().body.begin(), g_probe_events.back().body.end()),
              "slow on worker");
    jobs.end();
    // Without the agent nothing is taken.
    EXPECT_EQ(smtwork_submit(&g_probe_qid, "CHECKED", [] { return std::string(); }), -1);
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

// The order the checks' workers take checks in ("T address" for the
// trusted lane, "U address" for the other), told by the agent as it takes
// them: not the order jobs happen to record their start in.
struct take_order {
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &taken()
    {
        static std::vector<std::string> t;
        return t;
    }
    take_order()
    {
        {
            std::lock_guard lock(mutex());
            taken().clear();
        }
        // Installed without the test's lock held: the worker calls the hook
        // under the agent's lock, and the hook takes the test's.
        smtwork_set_take_hook([](const std::string &address, const std::string &, bool trusted) {
            std::lock_guard lock(mutex());
            taken().push_back((trusted ? "T " : "U ") + address);
        });
        // No check is answered busy for its wait, however slow the run.
        smtwork_set_wait_max_ms(600000);
    }
    ~take_order()
    {
        smtwork_set_take_hook(nullptr);
        smtwork_set_wait_max_ms(0);
    }
    std::vector<std::string> order() const
    {
        std::lock_guard lock(mutex());
        return taken();
    }
};

// Checks of client addresses: one at a time per address, the next only once
// the throttle has its answer; addresses in turns (failures give no
// place in line); a bounded share per address; the work of a connection
// that has gone is dropped unrun.
TEST(SmtWork, AddressesTakeTurnsShareTheQueueAndLoseTheWorkOfGoneConnections)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    login_throttle_set_log([](const char *) {});
    take_order takes;

    struct state {
        std::mutex m;
        std::vector<std::string> started;
        std::atomic<int> inflight_s{0}, most_s{0};
        std::atomic<bool> gate1{false}, gate2{false};
    };
    test_jobs<state> jobs{[](state &s) { s.gate1 = s.gate2 = true; }};
    std::atomic<int> finished{0};
    auto from = [](const char *address) { return smtwork_from{address, g_probe_qid}; };
    using gate_of = std::atomic<bool> state::*;
    auto job = [&jobs](std::string name, gate_of gate) {
        return jobs.job([s = jobs.state(), name, gate] {
            {
                std::lock_guard lock(s->m);
                s->started.push_back(name);
            }
            const bool shared = name == "S";
            if (shared)
                s->most_s = std::max(s->most_s.load(), ++s->inflight_s);
            while (gate && !(s.get()->*gate))
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(20ms);
            if (shared)
                --s->inflight_s;
            return name;
        });
    };
    int expected = 0;
    // Each answer reaches the throttle as the login's would.
    auto submit = [&](const char *address, std::string name, gate_of gate = nullptr) {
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
    ASSERT_EQ(submit("10.0.0.1", "D1", &state::gate1), 0);
    ASSERT_EQ(submit("10.0.0.2", "D2", &state::gate2), 0);
    ASSERT_TRUE(wait_until([&] { return takes.order().size() == 2; }));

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
                  jobs.job([s = jobs.state()] {
                      std::lock_guard lock(s->m);
                      s->started.push_back("gone");
                      return std::string("ran");
                  }),
                  [&](const std::string &result) { dropped = result.empty(); }, &gone),
              0);
    ASSERT_EQ(submit("10.0.0.7", "G"), 0);
    EXPECT_TRUE(dropped);

    jobs->gate1 = true;
    jobs->gate2 = true;
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(finished.load(), expected);
    ASSERT_TRUE(jobs.end());
    // Once the held checks ended, R's and S's first checks were taken in
    // the order they came, then the turns went to F and G (never served)
    // before S's second, whichever worker was free first.
    const std::map<std::string, std::string> names{{"U 10.0.0.1", "D1"}, {"U 10.0.0.2", "D2"},
                                                   {"U 10.0.0.3", "R"},  {"U 10.0.0.4", "S"},
                                                   {"U 10.0.0.5", "F"},  {"U 10.0.0.7", "G"}};
    std::vector<std::string> order;
    for (const std::string &taken : takes.order())
        order.push_back(names.contains(taken) ? names.at(taken) : taken);
    EXPECT_EQ(order, (std::vector<std::string>{"D1", "D2", "R", "S", "F", "G", "S", "S", "S"}));
    const std::vector<std::string> &started = jobs->started;
    EXPECT_EQ(std::count(started.begin(), started.end(), "gone"), 0);
    EXPECT_EQ(std::count(started.begin(), started.end(), "S"), SMTWORK_ADDRESS_SHARE);
    EXPECT_EQ(jobs->most_s.load(), 1); // one check of an address at a time
    login_throttle_set_log(nullptr);
    login_throttle_clear();
}

// A flood of checks from addresses that never logged in fills the places
// open to them; an address that logged in before still finds room, and its
// check is the first taken after the flood's came.
TEST(SmtWork, AFullQueueLeavesTheTrustedLaneFree)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    take_order takes;

    struct state {
        std::mutex m;
        std::vector<std::string> started;
        std::atomic<bool> gate{false};
    };
    test_jobs<state> jobs{[](state &s) { s.gate = true; }};
    int expected = 0, finished = 0;
    auto submit = [&](const std::string &address, std::string name, bool held, bool trusted = false) {
        // A name of its own each: only the addresses' bounds are tried here.
        const smtwork_from f{address, g_probe_qid, "user-" + address, -1, trusted};
        const int rc = smtwork_submit_then(
            jobs.job([s = jobs.state(), name, held] {
                {
                    std::lock_guard lock(s->m);
                    s->started.push_back(name);
                }
                while (held && !s->gate)
                    std::this_thread::sleep_for(5ms);
                return name;
            }),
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
        std::lock_guard lock(jobs->m);
        return jobs->started.size() == 2;
    }));
    EXPECT_FALSE(smtwork_untrusted_full());
    for (int i = 0; i < SMTWORK_QUEUE_MAX; ++i)
        ASSERT_EQ(submit("10.4." + std::to_string(i / 200) + "." + std::to_string(i % 200), "flood", false),
                  0)
            << i;
    // Full for a stranger whatever his name: a door may refuse him at once.
    EXPECT_TRUE(smtwork_untrusted_full());
    EXPECT_EQ(submit("10.5.0.1", "flood", false), SMTWORK_FULL);
    // An address a user logged in from before is no pass by itself: only
    // the gate's trust puts a check in the trusted lane.
    login_throttle_succeeded("10.2.0.2", "admin");
    EXPECT_EQ(submit("10.2.0.2", "flood", false), SMTWORK_FULL);
    EXPECT_EQ(submit("10.2.0.1", "known", false, true), 0);
    // Its lane's own workers take it while the flood's are all held.
    EXPECT_TRUE(wait_until([&] { return takes.order().size() == 3; }));
    jobs->gate = true;
    ASSERT_TRUE(run_kernel(60));
    const std::vector<std::string> order = takes.order();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(order[2], "T 10.2.0.1");
    EXPECT_EQ(std::count(order.begin(), order.end(), "T 10.2.0.1"), 1);
    EXPECT_FALSE(smtwork_untrusted_full());
    jobs.end();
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
    struct state {
        std::atomic<bool> release{false};
        std::atomic<int> others_started{0};
    };
    test_jobs<state> jobs{[](state &s) { s.release = true; }};
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(smtwork_submit_then(jobs.job([s = jobs.state()] {
                      // Held until the check is done (or long enough
                      // to fail the run where they would hold it up).
                      ++s->others_started;
                      const auto until = std::chrono::steady_clock::now() + 10s;
                      while (!s->release && std::chrono::steady_clock::now() < until)
                          std::this_thread::sleep_for(5ms);
                      return std::string("parsed");
                  }),
                                      [](const std::string &) {}),
                  0);
    ASSERT_TRUE(wait_until([&] { return jobs->others_started >= 2; }));
    bool checked = false;
    const smtwork_from f{"10.6.0.1", g_probe_qid};
    ASSERT_EQ(smtwork_submit_then(
                  jobs.job([] { return std::string("1"); }),
                  [&](const std::string &result) {
                      checked = result == "1" && !jobs->release;
                      jobs->release = true;
                      smt_request_shutdown();
                  },
                  &f),
              0);
    const bool ran = run_kernel(20);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(checked);
    jobs.end();
}

// A stand-in for a hash comparison: counts the hashes made and those
// running; "h:<password>" matches that password.  While g_hash_gate is
// shut, a hash waits for it (only the hash of g_held_password when one is
// set).  It reads only these globals.
std::atomic<int> g_hashes{0}, g_hashing{0};
std::atomic<bool> g_hash_gate{true};
std::string g_held_password;

int counted_matches(const char *stored, const char *given)
{
    ++g_hashing;
    ++g_hashes;
    while (!g_hash_gate && (g_held_password.empty() || g_held_password == given))
        std::this_thread::sleep_for(5ms);
    const int matched = std::string(stored) == std::string("h:") + given ? 1 : 0;
    --g_hashing;
    return matched;
}

// A test's checks over the stand-in hash.  They stay bare password jobs
// (the agent tells equal checks by what such a job holds), so their end is
// the stand-in's: at the test's end g_hash_gate opens, the kernel stops
// and the test waits until no hash runs.
struct hash_jobs {
    hash_jobs() = default;
    hash_jobs(const hash_jobs &) = delete;
    hash_jobs &operator=(const hash_jobs &) = delete;
    ~hash_jobs() { end(); }

    static smtwork_job check(std::string stored, std::string password)
    {
        return smtwork_password_job(std::move(stored), std::move(password), counted_matches);
    }
    void end()
    {
        if (ended)
            return;
        ended = true;
        g_hash_gate = true;
        smt_term();
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (g_hashing > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(g_hashing.load(), 0) << "hashes of the test left after its end";
    }
    bool ended = false;
};

// Every check worker (both lanes') held until the gate opens: the checks
// submitted meanwhile stay queued.  The test's other jobs are made here
// too (jobs), counting their runs in ran; all are let go at its end.
struct held_workers {
    struct state {
        std::atomic<bool> gate{false};
        std::atomic<int> started{0}, ran{0};
    };
    test_jobs<state> jobs{[](state &s) {
        s.gate = true;
        g_hash_gate = true;
    }};
    static constexpr int count = 4;
    state *operator->() const { return jobs.operator->(); }

    void hold(int *expected, std::atomic<int> *finished)
    {
        const smtwork_from holders[] = {{"10.9.0.1", g_probe_qid},
                                        {"10.9.0.2", g_probe_qid},
                                        {"10.9.250.1", g_probe_qid, "held-a", -1, true},
                                        {"10.9.250.2", g_probe_qid, "held-b", -1, true}};
        for (const smtwork_from &f : holders) {
            ASSERT_EQ(smtwork_submit_then(
                          jobs.job([s = jobs.state()] {
                              ++s->started;
                              while (!s->gate)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              return std::string("held");
                          }),
                          [=](const std::string &) {
                              if (++*finished == *expected)
                                  smt_request_shutdown();
                          },
                          &f),
                      0);
            ++*expected;
        }
        ASSERT_TRUE(wait_until([this] { return jobs->started == count; }));
    }
};

// A user name holds a few places of the queue, whoever asks for it: a flood
// of guesses at one name from many addresses leaves the rest to others, and
// the addresses that user logged in from before are not held back by it.
TEST(SmtWork, EachUserNameHasAFewPlacesInEachLane)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    login_throttle_succeeded("10.8.0.1", "admin");
    login_throttle_succeeded("10.8.0.2", "anna");
    int expected = 0;
    std::atomic<int> finished{0};
    held_workers held;
    held.hold(&expected, &finished);
    // Trusted as the log-in gate trusts: where the user logged in before.
    auto submit = [&](const char *address, const char *user) {
        const smtwork_from f{address, g_probe_qid, user, -1, login_throttle_known(address, user)};
        const int rc = smtwork_submit_then([] { return std::string("0"); },
                                           [&, address = std::string(address)](const std::string &) {
                                               // The throttle has the answer: the address's next
                                               // check need not wait for it.
                                               login_throttle_succeeded(address.c_str(), "checker");
                                               if (++finished == expected)
                                                   smt_request_shutdown();
                                           },
                                           &f);
        expected += rc == 0;
        return rc;
    };
    struct attempt {
        const char *address, *user;
        int rc;
    };
    std::vector<attempt> attempts;
    std::vector<std::string> flood;
    for (int i = 0; i < SMTWORK_USER_SHARE; ++i)
        flood.push_back("10.7.0." + std::to_string(i + 1));
    for (const std::string &a : flood)
        attempts.push_back({a.c_str(), "admin", 0});
    const attempt rest[] = {
        {"10.7.1.1", "admin", SMTWORK_FULL}, // the name's places are taken
        {"10.7.1.1", "ADMIN", 0},            // another name
        {"10.8.0.2", "admin", SMTWORK_FULL}, // anna's address, not admin's
        {"10.8.0.1", "admin", 0},            // where admin logged in before
        {"10.8.0.1", "admin", 0},
    };
    attempts.insert(attempts.end(), std::begin(rest), std::end(rest));
    for (const attempt &a : attempts)
        EXPECT_EQ(submit(a.address, a.user), a.rc) << a.address << " " << a.user;
    // An account's own few trusted places.
    for (int i = 2; i < SMTWORK_TRUSTED_USER_SHARE; ++i)
        EXPECT_EQ(submit("10.8.0.1", "admin"), 0) << i;
    EXPECT_EQ(submit("10.8.0.1", "admin"), SMTWORK_FULL);
    // The trusted lane bounds a name however many addresses it comes from:
    // the addresses of one account cannot fill it for everyone.
    std::vector<std::string> own;
    for (int i = 0; i < SMTWORK_TRUSTED_USER_SHARE / SMTWORK_ADDRESS_SHARE + 2; ++i) {
        own.push_back("10.9.1." + std::to_string(i + 1));
        login_throttle_succeeded(own.back().c_str(), "anna");
    }
    int taken = 0;
    for (const std::string &a : own)
        for (int i = 0; i < SMTWORK_ADDRESS_SHARE; ++i)
            taken += submit(a.c_str(), "anna") == 0;
    EXPECT_EQ(taken, SMTWORK_TRUSTED_USER_SHARE);
    held->gate = true;
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(finished.load(), expected);
    smt_term();
    login_throttle_clear();
}

// A password that matched before is confirmed without a worker: answered
// while every worker is held and the user name's places are full, from an
// address never seen; any other password still waits for its turn.
TEST(SmtWork, ARightPasswordThatMatchedBeforeIsAnsweredAtOnce)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    crypt_password_forget();
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_area area;
    const std::string stored = crypt_rn("Right-pw1", setting, &area.data, sizeof area.data);
    ASSERT_EQ(crypt_password_matches(stored.c_str(), "Right-pw1"), 1);

    int expected = 0;
    std::atomic<int> finished{0};
    held_workers held;
    held.hold(&expected, &finished);
    for (int i = 0; i < SMTWORK_USER_SHARE; ++i) {
        const smtwork_from f{"10.10.0." + std::to_string(i + 1), g_probe_qid, "admin"};
        ASSERT_EQ(smtwork_submit_then([] { return std::string("0"); },
                                      [&](const std::string &) {
                                          if (++finished == expected)
                                              smt_request_shutdown();
                                      },
                                      &f),
                  0);
        ++expected;
    }
    std::vector<std::string> answers;
    for (const char *password : {"Right-pw1", "Wrong-pw1", "Right-pw1"}) {
        const smtwork_from f{"10.10.1.1", g_probe_qid, "admin"};
        const int rc = smtwork_submit_then(
            smtwork_password_job(stored, password, crypt_password_matches),
            [&](const std::string &result) {
                answers.push_back(result + (held->gate ? " late" : " early"));
                if (answers.size() == 2)
                    held->gate = true;
                if (++finished == expected)
                    smt_request_shutdown();
            },
            &f);
        // The wrong one finds no place: the name's are taken.
        EXPECT_EQ(rc, std::string(password) == "Right-pw1" ? 0 : SMTWORK_FULL) << password;
        expected += rc == 0;
    }
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(answers, (std::vector<std::string>{"1 early", "1 early"}));
    smt_term();
    login_throttle_clear();
    crypt_password_forget();
}

// A check whose client closed its connection is dropped unrun soon after,
// though the connection's queue is still there: the event asker gets its
// event with an empty body, a continuation an empty result.  So is one whose
// connection was closed on the kernel's thread (through the socket layer)
// and its number taken at once by another connection, open at both ends.
TEST(SmtWork, ChecksOfClosedConnectionsAreDroppedUnrun)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    int expected = 0;
    std::atomic<int> finished{0};
    held_workers held;
    held.hold(&expected, &finished);
    // A job that counts its run and answers result.
    auto counted = [&held](const char *result) {
        return held.jobs.job([s = held.jobs.state(), result = std::string(result)] {
            ++s->ran;
            return result;
        });
    };
    int open_pair[2], closed_pair[2], reused_pair[2], other_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, open_pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, closed_pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, reused_pair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other_pair), 0);
    std::string continued = "none";
    const smtwork_from closing{"10.11.0.1", g_probe_qid, "admin", closed_pair[0]};
    const smtwork_from staying{"10.11.0.2", g_probe_qid, "admin", open_pair[0]};
    ASSERT_EQ(smtwork_submit_then(
                  counted("0"), [&](const std::string &result) { continued = result; }, &closing),
              0);
    ASSERT_EQ(smtwork_submit(&g_probe_qid, "CHECKED", counted("0"), &closing), 0);
    ASSERT_EQ(smtwork_submit_then(
                  counted("1"),
                  [&](const std::string &result) {
                      EXPECT_EQ(result, "1");
                      if (++finished == expected)
                          smt_request_shutdown();
                  },
                  &staying),
              0);
    ++expected;
    const smtwork_from reused{"10.11.0.3", g_probe_qid, "admin", reused_pair[0]};
    std::string reused_result = "none";
    ASSERT_EQ(smtwork_submit_then(
                  counted("0"),
                  [&](const std::string &result) {
                      reused_result = result;
                      if (++finished == expected)
                          smt_request_shutdown();
                  },
                  &reused),
              0);
    ++expected;
    close(closed_pair[1]);
    // The connection's owner closes it and the number goes at once to
    // another connection, whose peer is still there.
    close(reused_pair[1]);
    close_socket(reused_pair[0]);
    ASSERT_EQ(dup2(other_pair[0], reused_pair[0]), reused_pair[0]);
    // Once both dropped checks have answered, the workers go on.
    g_probe_on_event = [&](smt_thread *, const probe_event &e) {
        EXPECT_TRUE(e.body.empty());
        EXPECT_EQ(continued, "");
        held->gate = true;
    };
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(held->ran.load(), 1); // only the open connection's
    EXPECT_EQ(reused_result, "");
    ASSERT_EQ(g_probe_events.size(), 1u);
    EXPECT_EQ(g_probe_events[0].name, "CHECKED");
    EXPECT_EQ(smtwork_pending(), 0);
    smt_term();
    close(closed_pair[0]);
    close(open_pair[0]);
    close(open_pair[1]);
    close(reused_pair[0]);
    close(other_pair[0]);
    close(other_pair[1]);
    login_throttle_clear();
}

// A TCP connection on the loopback: the server's end and the client's.
struct tcp_pair {
    int server = -1;
    int client = -1;
};

tcp_pair connect_loopback(int listener)
{
    sockaddr_in at{};
    socklen_t length = sizeof at;
    tcp_pair pair;
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) != 0)
        return pair;
    pair.client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(pair.client, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
        return pair;
    pair.server = accept(listener, nullptr, nullptr);
    return pair;
}

// A check is dropped unrun only when its connection has ended: closed by
// the kernel's thread (through the socket layer), or reset by the client.
// A client that only half-closed after its request, or closed its side (the
// server cannot tell the two apart before it writes), still gets its
// answer.  A number the closed connection's socket held, taken at once by
// another, neither brings its check back nor ends the new one's.
TEST(SmtWork, OnlyAnEndedConnectionDropsItsCheck)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    int expected = 0;
    std::atomic<int> finished{0};
    held_workers held;
    held.hold(&expected, &finished);
    // A job that counts its run and answers result.
    auto counted = [&held](const char *result) {
        return held.jobs.job([s = held.jobs.state(), result = std::string(result)] {
            ++s->ran;
            return result;
        });
    };
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener, 16), 0);

    auto reset = [](tcp_pair &p) {
        const linger abort{1, 0};
        setsockopt(p.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(p.client);
        p.client = -1;
    };
    auto server_closes = [](tcp_pair &p) {
        close_socket(p.server);
        p.server = -1;
    };
    struct end_case {
        const char *name;
        std::function<void(tcp_pair &)> end;
        bool answered;
    };
    const end_case cases[] = {
        {"open", [](tcp_pair &) {}, true},
        {"half-closed", [](tcp_pair &p) { shutdown(p.client, SHUT_WR); }, true},
        {"client closed its side",
         [](tcp_pair &p) { shutdown(p.client, SHUT_WR), close(p.client), p.client = -1; }, true},
        {"reset", reset, false},
        {"closed by the server", server_closes, false},
    };
    std::map<std::string, std::string> results;
    int dropped_expected = 0, dropped = 0;
    std::vector<tcp_pair> pairs;
    int n = 0;
    for (const end_case &c : cases) {
        tcp_pair p = connect_loopback(listener);
        ASSERT_GE(p.server, 0) << c.name;
        const smtwork_from from{"10.19.0." + std::to_string(++n), g_probe_qid, "admin", p.server};
        ASSERT_EQ(smtwork_submit_then(
                      counted("1"),
                      [&, name = std::string(c.name)](const std::string &result) {
                          results[name] = result;
                          if (result.empty() && ++dropped == dropped_expected)
                              held->gate = true; // the workers go on once the ended ones are dropped
                          if (++finished == expected)
                              smt_request_shutdown();
                      },
                      &from),
                  0)
            << c.name;
        ++expected;
        dropped_expected += !c.answered;
        pairs.push_back(p);
    }
    // The closed connection's number goes at once to another connection:
    // the old check stays dropped, the new connection's is answered.
    tcp_pair reused = connect_loopback(listener);
    ASSERT_GE(reused.server, 0);
    const smtwork_from old_from{"10.19.1.1", g_probe_qid, "admin", reused.server};
    ASSERT_EQ(smtwork_submit_then(
                  counted("1"),
                  [&](const std::string &result) {
                      results["reused, before"] = result;
                      if (result.empty() && ++dropped == dropped_expected)
                          held->gate = true;
                      if (++finished == expected)
                          smt_request_shutdown();
                  },
                  &old_from),
              0);
    ++expected;
    ++dropped_expected;
    const int number = reused.server;
    close_socket(number);
    tcp_pair next = connect_loopback(listener);
    ASSERT_EQ(dup2(next.server, number), number);
    close(next.server);
    next.server = number;
    const smtwork_from new_from{"10.19.1.2", g_probe_qid, "admin", number};
    ASSERT_EQ(smtwork_submit_then(
                  counted("1"),
                  [&](const std::string &result) {
                      results["reused, after"] = result;
                      if (++finished == expected)
                          smt_request_shutdown();
                  },
                  &new_from),
              0);
    ++expected;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        cases[i].end(pairs[i]);

    ASSERT_TRUE(run_kernel(60));
    for (const end_case &c : cases)
        EXPECT_EQ(results[c.name], c.answered ? "1" : "") << c.name;
    EXPECT_EQ(results["reused, before"], "");
    EXPECT_EQ(results["reused, after"], "1");
    EXPECT_EQ(held->ran.load(), 4);
    EXPECT_EQ(smtwork_pending(), 0);
    smt_term();
    for (tcp_pair &p : pairs) {
        if (p.server >= 0)
            close(p.server);
        if (p.client >= 0)
            close(p.client);
    }
    close(reused.client);
    close(next.server);
    close(next.client);
    close(listener);
    login_throttle_clear();
}

// An address that was served waits behind the addresses served before it,
// never behind those that came after it: a flood of ever new addresses
// cannot keep a client's next check (its second try) out.
TEST(SmtWork, NewAddressesJoinTheTurnsBehindOnesServedBefore)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    struct state {
        std::mutex m;
        std::vector<std::string> started;
        std::atomic<bool> gate_h{false}, gate_a{false}, gate_n{false};
    };
    test_jobs<state> jobs{[](state &s) { s.gate_h = s.gate_a = s.gate_n = true; }};
    std::atomic<int> finished{0};
    int expected = 0;
    using gate_of = std::atomic<bool> state::*;
    auto submit = [&](const char *address, std::string name, gate_of gate) {
        const smtwork_from f{address, g_probe_qid, std::string("user-") + address};
        ASSERT_EQ(smtwork_submit_then(
                      jobs.job([s = jobs.state(), name, gate] {
                          {
                              std::lock_guard lock(s->m);
                              s->started.push_back(name);
                          }
                          while (gate && !(s.get()->*gate))
                              std::this_thread::sleep_for(5ms);
                          return name;
                      }),
                      [&](const std::string &) {
                          if (++finished == expected)
                              smt_request_shutdown();
                      },
                      &f),
                  0);
        ++expected;
    };
    auto count = [&] {
        std::lock_guard lock(jobs->m);
        return jobs->started.size();
    };
    submit("10.13.0.1", "H", &state::gate_h);
    submit("10.13.0.2", "A1", &state::gate_a);
    ASSERT_TRUE(wait_until([&] { return count() == 2; }));
    submit("10.13.0.2", "A2", nullptr); // the client's next try
    submit("10.13.1.1", "N1", &state::gate_n);
    submit("10.13.1.2", "N2", nullptr);
    jobs->gate_a = true; // A1 ends; its worker takes N1 (A waits for its answer)
    ASSERT_TRUE(wait_until([&] { return count() == 3; }));
    login_throttle_succeeded("10.13.0.2", "user-10.13.0.2"); // the answer: A may go on
    jobs->gate_h = true;                                     // the other worker is free
    ASSERT_TRUE(wait_until([&] { return count() >= 4; }));
    jobs->gate_n = true;
    ASSERT_TRUE(run_kernel(60));
    ASSERT_TRUE(jobs.end());
    const std::vector<std::string> &started = jobs->started;
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(started[2], "N1");
    EXPECT_EQ(started[3], "A2");
    login_throttle_clear();
}

// Checks that wait while both check workers are held: each from an
// address of its own, for a user name, in a lane; submit's results.
struct queued_checks {
    int expected = 0;
    std::atomic<int> finished{0};

    int submit(const std::string &address, const std::string &user, bool trusted)
    {
        const smtwork_from f{address, g_probe_qid, user, -1, trusted};
        const int rc = smtwork_submit_then([] { return std::string("0"); },
                                           [this](const std::string &) {
                                               if (++finished == expected)
                                                   smt_request_shutdown();
                                           },
                                           &f);
        expected += rc == 0;
        return rc;
    }
};

// Each lane has workers of its own: while the untrusted lane's are held by
// a flood's checks, trusted checks are taken and answered.
TEST(SmtWork, EachLaneHasWorkersOfItsOwn)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    take_order takes;
    struct state {
        std::atomic<bool> gate{false};
        std::atomic<int> held{0};
    };
    test_jobs<state> jobs{[](state &s) { s.gate = true; }};
    std::atomic<int> untrusted_done{0};
    int trusted_done = 0;
    const int trusted = 5, untrusted = 4;
    // What was taken when the last trusted check was answered: once the
    // gate opens, the freed workers may take more of the flood before the
    // kernel's end stops them.
    int held_then = 0;
    std::vector<std::string> order;
    for (int i = 0; i < 2 + untrusted; ++i) {
        const smtwork_from f{"10.14.1." + std::to_string(i + 1), g_probe_qid, "u" + std::to_string(i)};
        ASSERT_EQ(smtwork_submit_then(
                      jobs.job([s = jobs.state()] {
                          ++s->held;
                          while (!s->gate)
                              std::this_thread::sleep_for(5ms);
                          return std::string("0");
                      }),
                      [&](const std::string &) { ++untrusted_done; }, &f),
                  0);
    }
    ASSERT_TRUE(wait_until([&] { return jobs->held == 2; }));
    for (int i = 0; i < trusted; ++i) {
        const smtwork_from f{"10.14.0." + std::to_string(i + 1), g_probe_qid, "t" + std::to_string(i), -1,
                             true};
        ASSERT_EQ(smtwork_submit_then([] { return std::string("0"); },
                                      [&](const std::string &) {
                                          // Every trusted one in while the flood's still wait.
                                          EXPECT_EQ(untrusted_done.load(), 0);
                                          if (++trusted_done == trusted) {
                                              held_then = jobs->held;
                                              order = takes.order();
                                              smt_request_shutdown();
                                          }
                                      },
                                      &f),
                  0);
    }
    const bool ran = run_kernel(60);
    jobs.end(); // the flood's held checks let go, and ended
    EXPECT_TRUE(ran);
    EXPECT_EQ(held_then, 2);
    EXPECT_EQ(order.size(), static_cast<std::size_t>(2 + trusted));
    for (int i = 0; i < trusted && 2 + i < static_cast<int>(order.size()); ++i)
        EXPECT_EQ(order[2 + i], "T 10.14.0." + std::to_string(i + 1));
    login_throttle_clear();
}

// In the trusted lane the accounts take turns, the one served longest ago
// first.  Right after a start none was served: of those, the one with fewer
// checks waiting goes first (equal checks, the same log-in typed at several
// doors, counted once), so that an account's first log-in is not behind
// the checks others' floods queued before it; then the arrival.  Equal
// checks take one turn: one hash answers them all.  Each case is a fresh
// start: the checks queued in that order ("account:password", each from an
// address of its own unless "@address" follows), every worker held.
TEST(SmtWork, TrustedAccountsTakeTurnsFromTheStart)
{
    const struct {
        std::vector<std::string> queued;
        std::string taken; // the accounts, one a turn, in the order taken
    } cases[] = {
        {{"anna:a1", "anna:a2", "anna:a3", "bob:b1", "bob:b2", "bob:b3", "admin:A"},
         "admin anna bob anna bob anna bob"},
        {{"anna:a1", "anna:a2", "anna:a3", "bob:b1", "bob:b2", "admin:A"}, "admin bob anna bob anna anna"},
        {{"anna:a1", "anna:a2", "bob:b1", "bob:b2"}, "anna bob anna bob"},
        {{"anna:a1", "bob:b1", "bob:b2", "bob:b3", "carl:c1"}, "anna carl bob bob bob"},
        // Arrival no longer decides between the same log-in at three doors
        // and a flood's three guesses: they count as one.
        {{"anna:a1", "anna:a2", "anna:a3", "bob:b1", "bob:b2", "bob:b3", "admin:A", "admin:A", "admin:A"},
         "admin anna bob anna bob anna bob"},
        // Four doors from one address: beyond the account's three places,
        // the equal one joins the others' turn.
        {{"anna:a1", "anna:a2", "anna:a3", "admin:A@10.15.9.1", "admin:A@10.15.9.1", "admin:A@10.15.9.1",
          "admin:A@10.15.9.1"},
         "admin anna anna anna"},
        // Two passwords: two turns; the second waits behind the accounts
        // served longer ago.
        {{"anna:a1", "anna:a2", "anna:a3", "bob:b1", "admin:A", "admin:B", "admin:A"},
         "bob admin anna admin anna anna"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtwork_init(), 0);
        probe_init({"CHECKED"});
        login_throttle_clear();
        crypt_password_forget();
        g_hashes = 0;
        g_hash_gate = true;
        take_order takes;
        queued_checks checks;
        held_workers held;
        held.hold(&checks.expected, &checks.finished);
        hash_jobs hashes;
        std::map<std::string, std::string> account_of;
        std::map<std::string, std::string> answers; // address and password -> answer
        int n = 0;
        for (const std::string &q : c.queued) {
            const std::size_t colon = q.find(':'), at = q.find('@');
            const std::string account = q.substr(0, colon);
            const std::string password = q.substr(colon + 1, at == std::string::npos ? at : at - colon - 1);
            const std::string address =
                at == std::string::npos ? "10.15.0." + std::to_string(++n) : q.substr(at + 1);
            account_of["T " + address] = account;
            const smtwork_from f{address, g_probe_qid, account, -1, true};
            const int rc = smtwork_submit_then(
                hashes.check("h:A", password),
                [&checks, &answers, key = address + " " + password](const std::string &result) {
                    answers[key] += result;
                    if (++checks.finished == checks.expected)
                        smt_request_shutdown();
                },
                &f);
            ASSERT_EQ(rc, 0) << c.taken << ": " << q;
            ++checks.expected;
        }
        held->gate = true;
        ASSERT_TRUE(run_kernel(60));
        std::vector<std::string> order = takes.order();
        ASSERT_GE(order.size(), std::size_t{held_workers::count}) << c.taken;
        std::string taken;
        for (auto it = order.begin() + held_workers::count; it != order.end(); ++it)
            taken += (taken.empty() ? "" : " ") + account_of[*it];
        EXPECT_EQ(taken, c.taken);
        // One hash a turn, and every check answered by it.
        EXPECT_EQ(g_hashes.load(), static_cast<int>(order.size()) - held_workers::count) << c.taken;
        EXPECT_EQ(checks.finished.load(), checks.expected) << c.taken;
        for (const auto &[key, answer] : answers)
            EXPECT_EQ(answer.find_first_not_of(key.ends_with(" A") ? "1" : "0"), std::string::npos)
                << c.taken << ": " << key << " " << answer;
        smt_term();
    }
    login_throttle_clear();
    crypt_password_forget();
}

// A check equal to one being hashed takes its answer when that ends, from
// either lane, whatever the account's share: no second hash.  A trusted
// check is never left to the other lane's worker: an untrusted check's
// equal ones from the trusted lane are hashed there.  Another password of
// the account waits for its own turn.
TEST(SmtWork, AnEqualCheckTakesTheAnswerOfTheOneBeingHashed)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    crypt_password_forget();
    g_hashes = 0;
    g_hash_gate = false;
    hash_jobs jobs;
    std::vector<std::string> answers;
    int expected = 0;
    auto submit = [&](const char *address, const char *password, bool trusted, int socket = -1) {
        const smtwork_from f{address, g_probe_qid, "admin", socket, trusted};
        const int rc = smtwork_submit_then(
            jobs.check("h:Right", password),
            [&, name = std::string(address) + " " + password](const std::string &result) {
                answers.push_back(name + " " + result);
                if (static_cast<int>(answers.size()) == expected)
                    smt_request_shutdown();
            },
            &f);
        expected += rc == 0;
        return rc;
    };
    ASSERT_EQ(submit("10.18.0.1", "Right", true), 0);
    ASSERT_TRUE(wait_until([] { return g_hashes == 1; }));
    // While it is hashed: the same log-in at the other doors, beyond the
    // account's share, from another address of no trust, and another
    // password.
    for (int i = 0; i < SMTWORK_TRUSTED_USER_SHARE + 1; ++i)
        EXPECT_EQ(submit("10.18.0.1", "Right", true), 0) << i;
    EXPECT_EQ(submit("10.18.0.2", "Right", false), 0);
    EXPECT_EQ(submit("10.18.0.3", "Other", true), 0);
    ASSERT_TRUE(wait_until([] { return g_hashes == 2; })); // the other password, on the other worker
    // One whose connection ends before the answer (the kernel's thread
    // closes it): it gets none (nothing to count), hashed or not.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(submit("10.18.0.4", "Right", true, pair[0]), 0);
    close(pair[1]);
    close_socket(pair[0]);
    g_hash_gate = true;
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(g_hashes.load(), 2);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "10.18.0.1 Right 1"),
              SMTWORK_TRUSTED_USER_SHARE + 2);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "10.18.0.2 Right 1"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "10.18.0.3 Other 0"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "10.18.0.4 Right "), 1);
    EXPECT_EQ(smtwork_pending(), 0);
    jobs.end();
    login_throttle_clear();
    crypt_password_forget();
}

// An address whose waiting check was taken along with another address's
// equal one still has its own first check being hashed: its next check is
// not taken beside that one, before the throttle has counted its answer.
TEST(SmtWork, AnAddressChecksOneAtATimeWhenItsCheckRidesAlong)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    crypt_password_forget();
    take_order takes;
    g_hashes = 0;
    g_hash_gate = false;
    g_held_password = "first";
    hash_jobs jobs;
    int expected = 0, finished = 0;
    std::function<void(const char *, const char *)> submit = [&](const char *address, const char *password) {
        const smtwork_from f{address, g_probe_qid, "admin"};
        const int rc = smtwork_submit_then(
            jobs.check("h:Right", password),
            [&, address = std::string(address), password = std::string(password)](const std::string &) {
                // The throttle has the answer: nothing more to wait for.
                login_throttle_succeeded(address.c_str(), "checker");
                if (address == "10.19.0.1" && password == "shared") {
                    // Its first check still hashes: this one must wait for it.
                    submit("10.19.0.1", "third");
                    submit("10.19.0.3", "other");
                }
                if (address == "10.19.0.3")
                    g_hash_gate = true;
                if (++finished == expected)
                    smt_request_shutdown();
            },
            &f);
        ASSERT_EQ(rc, 0) << address << " " << password;
        ++expected;
    };
    submit("10.19.0.1", "first");
    ASSERT_TRUE(wait_until([] { return g_hashes == 1; }));
    submit("10.19.0.1", "shared"); // waits for its address's first
    submit("10.19.0.2", "shared"); // takes the one above along
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(finished, 5);
    EXPECT_EQ(takes.order(),
              (std::vector<std::string>{"U 10.19.0.1", "U 10.19.0.2", "U 10.19.0.3", "U 10.19.0.1"}));
    EXPECT_EQ(smtwork_pending(), 0);
    jobs.end(); // no hash reads the password now
    g_held_password.clear();
    login_throttle_clear();
}

// The same log-in typed at many doors of one address waits for the one
// hash under way without a place of the address's own few: those stay free
// for other passwords.  Such riders are bounded per address all the same.
TEST(SmtWork, EqualChecksHoldNoPlaceOfTheirAddress)
{
    for (const bool trusted : {false, true}) {
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtwork_init(), 0);
        probe_init({"CHECKED"});
        login_throttle_clear();
        crypt_password_forget();
        g_hashes = 0;
        g_hash_gate = false;
        g_held_password = "Right";
        hash_jobs jobs;
        std::map<std::string, int> answers;
        int expected = 0, finished = 0;
        auto submit = [&](const char *password) {
            const smtwork_from f{"10.19.1.1", g_probe_qid, "admin", -1, trusted};
            const int rc = smtwork_submit_then(
                jobs.check("h:Right", password),
                [&, password = std::string(password)](const std::string &r) {
                    answers[password + " " + r] += 1;
                    login_throttle_succeeded("10.19.1.1", "checker");
                    if (++finished == expected)
                        smt_request_shutdown();
                },
                &f);
            expected += rc == 0;
            return rc;
        };
        ASSERT_EQ(submit("Right"), 0);
        ASSERT_TRUE(wait_until([] { return g_hashes == 1; }));
        for (int i = 0; i < SMTWORK_EQUAL_SHARE; ++i)
            EXPECT_EQ(submit("Right"), 0) << trusted << " " << i;
        EXPECT_EQ(submit("Right"), SMTWORK_FULL) << trusted;
        // Other passwords still find the address's (and the name's) places.
        const int own = trusted ? SMTWORK_TRUSTED_USER_SHARE : SMTWORK_ADDRESS_SHARE;
        for (int i = 0; i < own; ++i)
            EXPECT_EQ(submit(("wrong" + std::to_string(i)).c_str()), 0) << trusted << " " << i;
        EXPECT_EQ(submit("wrong"), SMTWORK_FULL) << trusted;
        g_hash_gate = true;
        ASSERT_TRUE(run_kernel(60)) << trusted;
        EXPECT_EQ(g_hashes.load(), 1 + own) << trusted;
        EXPECT_EQ(answers["Right 1"], 1 + SMTWORK_EQUAL_SHARE) << trusted;
        EXPECT_EQ(finished, expected) << trusted;
        EXPECT_EQ(smtwork_pending(), 0);
        jobs.end();
    }
    g_held_password.clear();
    login_throttle_clear();
    crypt_password_forget();
}

// The workers run below the kernel's thread (a higher nice value, each),
// but for the trusted lane's, which hash at its priority.
TEST(SmtWork, WorkersRunBelowTheKernelThreadButTheTrustedLanes)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    ASSERT_TRUE(wait_until(
        [] { return smtwork_worker_threads().size() == 4 && smtwork_worker_threads(true).size() == 2; }));
    auto nice_of = [](int tid) {
        errno = 0;
        const int nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        EXPECT_EQ(errno, 0) << tid;
        return nice_value;
    };
    for (const int tid : smtwork_worker_threads())
        EXPECT_GT(nice_of(tid), std::min(own, 18)) << tid;
    for (const int tid : smtwork_worker_threads(true))
        EXPECT_EQ(nice_of(tid), own) << tid;
    smt_term();
}

// However many accounts fill their trusted places, a quarter of the lane
// stays for accounts that have nothing queued in it: eight accounts (or
// twice as many) cannot keep another's trusted check out.
TEST(SmtWork, NoSetOfAccountsHoldsTheTrustedLane)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    take_order takes;
    queued_checks checks;
    held_workers held;
    held.hold(&checks.expected, &checks.finished);
    const int shared = SMTWORK_TRUSTED_MAX * 3 / 4;
    const int accounts = shared / SMTWORK_TRUSTED_USER_SHARE;
    ASSERT_GE(accounts, 8);
    for (int a = 0; a < accounts; ++a)
        for (int i = 0; i < SMTWORK_TRUSTED_USER_SHARE; ++i)
            ASSERT_EQ(checks.submit("10.16." + std::to_string(a) + "." + std::to_string(i + 1),
                                    "user" + std::to_string(a), true),
                      0)
                << a << " " << i;
    const struct {
        const char *address, *user;
        bool trusted;
        int rc;
    } cases[] = {
        {"10.16.100.1", "user0", true, SMTWORK_FULL}, // its own share is full
        {"10.16.100.2", "admin", true, 0},            // nothing queued: a kept place
        {"10.16.100.3", "admin", true, SMTWORK_FULL}, // one queued: no kept place
        {"10.16.100.4", "anna", true, 0},             // another with nothing queued
        {"10.16.100.5", "user0", false, 0},           // the other lane has room
    };
    for (const auto &c : cases)
        EXPECT_EQ(checks.submit(c.address, c.user, c.trusted), c.rc) << c.address << " " << c.user;
    held->gate = true;
    ASSERT_TRUE(run_kernel(60));
    EXPECT_EQ(checks.finished.load(), checks.expected);
    smt_term();
    login_throttle_clear();
}

// A check no worker takes within the longest wait is answered unrun, with
// SMTWORK_TIMED_OUT (the caller says "busy"), never left waiting: both to
// a continuation and to an event asker.
TEST(SmtWork, ACheckNoWorkerTakesInTimeIsAnsweredBusy)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    smtwork_set_wait_max_ms(200);
    int expected = 0;
    std::atomic<int> finished{0};
    held_workers held;
    held.hold(&expected, &finished);
    // A job that counts its run and answers result.
    auto counted = [&held](const char *result) {
        return held.jobs.job([s = held.jobs.state(), result = std::string(result)] {
            ++s->ran;
            return result;
        });
    };
    std::string continued = "none";
    const smtwork_from f{"10.17.0.1", g_probe_qid, "anna"};
    const smtwork_from trusted{"10.17.0.2", g_probe_qid, "admin", -1, true};
    ASSERT_EQ(smtwork_submit_then(
                  counted("0"), [&](const std::string &result) { continued = result; }, &f),
              0);
    ASSERT_EQ(smtwork_submit(&g_probe_qid, "CHECKED", counted("0"), &trusted), 0);
    // Once both have their answer, the workers go on.
    g_probe_on_event = [&](smt_thread *, const probe_event &) { held->gate = true; };
    ASSERT_TRUE(run_kernel(60));
    smtwork_set_wait_max_ms(0);
    EXPECT_EQ(held->ran.load(), 0);
    EXPECT_EQ(continued, SMTWORK_TIMED_OUT);
    ASSERT_EQ(g_probe_events.size(), 1u);
    EXPECT_EQ(std::string(g_probe_events[0].body.begin(), g_probe_events[0].body.end()), SMTWORK_TIMED_OUT);
    EXPECT_EQ(smtwork_pending(), 0);
    smt_term();
    login_throttle_clear();
}

// A stop waits for nothing whose answer nobody will read: the checks still
// queued are dropped unrun and unanswered, and the stop ends while every
// check worker is still in the middle of its hash (held here until the
// stop has ended; a stop that waited would be let go only after 60 s).
TEST(SmtWork, AStopDropsQueuedChecksAndWaitsForNoHashUnderWay)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    probe_init({"CHECKED"});
    login_throttle_clear();
    take_order takes;
    struct held_state {
        std::atomic<bool> release{false};
        std::atomic<int> ran{0}, ended{0}, answered{0};
    };
    // Shared with the jobs: a hash left running outlives the stop.
    test_jobs<held_state> jobs{[](held_state &h) { h.release = true; }};
    const auto held = jobs.state();
    auto submit = [&jobs, &held](const smtwork_from &f) {
        return smtwork_submit_then(
            jobs.job([held] {
                ++held->ran;
                while (!held->release)
                    std::this_thread::sleep_for(5ms);
                ++held->ended;
                return std::string("0");
            }),
            [held](const std::string &) { ++held->answered; }, &f);
    };
    // Every check worker of both lanes in the middle of a check.
    const smtwork_from running[] = {{"10.21.0.1", g_probe_qid, "u1"},
                                    {"10.21.0.2", g_probe_qid, "u2"},
                                    {"10.21.1.1", g_probe_qid, "t1", -1, true},
                                    {"10.21.1.2", g_probe_qid, "t2", -1, true}};
    for (const smtwork_from &f : running)
        ASSERT_EQ(submit(f), 0);
    ASSERT_TRUE(wait_until([&] { return held->ran == 4; }));
    // Then checks that wait for a worker, in both lanes.
    constexpr int kQueued = 12;
    std::vector<smtwork_from> queued;
    for (int i = 0; i < kQueued; ++i)
        queued.push_back(smtwork_from{"10.21.2." + std::to_string(i + 1), g_probe_qid,
                                      "q" + std::to_string(i), -1, i % 3 == 0});
    for (const smtwork_from &f : queued)
        ASSERT_EQ(submit(f), 0);
    EXPECT_EQ(smtwork_pending(), 4 + kQueued);

    std::mutex m;
    std::condition_variable cv;
    bool stopped = false, let_go = false;
    std::thread releaser([&] {
        std::unique_lock lock(m);
        let_go = !cv.wait_for(lock, 60s, [&] { return stopped; });
        held->release = true;
    });
    smt_request_shutdown();
    const bool ran = run_kernel(120);
    {
        std::lock_guard lock(m);
        stopped = true;
    }
    cv.notify_one();
    releaser.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(let_go) << "the stop waited for the hashes under way";
    // The hashes left running end on their own; the queued never start.
    ASSERT_TRUE(wait_until([&] { return held->ended == 4; }));
    EXPECT_EQ(held->ran.load(), 4);
    EXPECT_EQ(takes.order().size(), 4u);
    EXPECT_EQ(held->answered.load(), 0);
    jobs.end();
    login_throttle_clear();
}

// A check whose client's address could not be told (it reset before it was
// heard) is busy at once: it never waits outside the checks' bounds.
TEST(SmtWork, ACheckWithoutAnAddressIsBusy)
{
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(smtwork_init(), 0);
    const smtwork_from nowhere{"", smt_qid{0, 0}, "admin"};
    test_jobs<std::atomic<bool>> jobs;
    EXPECT_EQ(smtwork_submit_then(
                  jobs.job([ran = jobs.state()] {
                      *ran = true;
                      return std::string("1");
                  }),
                  [](const std::string &) {}, &nowhere),
              SMTWORK_FULL);
    EXPECT_EQ(smtwork_pending(), 0);
    jobs.end();
    EXPECT_FALSE(*jobs);
}

} // namespace

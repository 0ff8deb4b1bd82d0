// Tests the work agent: jobs run on its workers, never on the kernel's
// thread, and each answers by event or by its continuation on the kernel's
// thread, while the kernel goes on serving.
#include "server/kernel/smtwork.h"

#include "probe.h"
#include "server/kernel/smtsock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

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

} // namespace

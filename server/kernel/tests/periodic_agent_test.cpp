// Periodic agents: the thread starts, runs at each alarm it asked for, and
// ends at shutdown; a second declaration changes nothing.
#include "server/kernel/periodic_agent.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/tests/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::vector<std::string> g_calls;
// Counts the calls of prepare, which must stay at one however often the agent is declared.
int g_prepared = 0;

TEST(PeriodicAgent, StartsTicksAtItsAlarmsAndEndsAtShutdown)
{
    g_calls.clear();
    g_prepared = 0;
    const periodic_agent_def def{
        .name = "periodic_test",
        .prepare =
            [] {
                ++g_prepared;
                return 0;
            },
        .start =
            [](smt_thread *thread) {
                g_calls.push_back("start");
                periodic_alarm_after(thread, 1);
            },
        .tick =
            [](smt_thread *thread) {
                g_calls.push_back("tick");
                // The third entry is the second tick (start, tick, tick); it asks for shutdown
                // instead of a new alarm, so the run ends by itself.
                if (g_calls.size() == 3)
                    smt_request_shutdown();
                else
                    periodic_alarm_after(thread, 1);
            },
    };
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(periodic_agent_init(def), 0);
    EXPECT_EQ(periodic_agent_init(def), 0); // declared once, one thread
    EXPECT_EQ(g_prepared, 1);
    // Five seconds is the watchdog's limit, not the expected time. On its SIGTERM run_kernel gives
    // false, and the check of ended fails.
    bool ended = run_kernel(5.0);
    smt_term();
    EXPECT_TRUE(ended);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start", "tick", "tick"}));
}

TEST(PeriodicAgent, AFailedPreparationIsReported)
{
    ASSERT_EQ(smt_init(), 0);
    // The -1 from prepare comes back from the declaration; a definition without a name is refused
    // with the same value.
    EXPECT_EQ(periodic_agent_init({.name = "periodic_failing", .prepare = [] { return -1; }}), -1);
    EXPECT_EQ(periodic_agent_init({.name = nullptr}), -1);
    smt_term();
}

} // namespace

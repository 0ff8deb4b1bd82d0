// The settings application's restart clock, as the timer receives it.
#include "server/apps/wsx_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "server/kernel/smtmsg.h"
#include "server/kernel/tests/probe.h"

namespace
{

// The clock that ends the server after a page asked for a restart ticks
// every second without end and carries the tag "TOKEN".
TEST(SettingsRestart, ClockIsTaggedToken)
{
    ASSERT_EQ(smt_init(), 0);
    probe_init({"CLOCK"});
    const smt_qid self = g_probe_qid;
    ASSERT_EQ(settings_restart_clock(&g_probe_qid, &self), 0);
    while (smt_step() == 1) {
    }
    ASSERT_EQ(g_probe_events.size(), 1u);
    smttime_clock_msg *msg = nullptr;
    ASSERT_EQ(decode_smttime_clock(g_probe_events[0].body.data(), g_probe_events[0].body.size(), &msg), 0);
    EXPECT_EQ(msg->days, 0u);
    EXPECT_EQ(msg->csecs, 100u);
    EXPECT_EQ(msg->cycles, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(msg->tag_data), msg->tag_size), "TOKEN");
    free_smttime_clock(&msg);
    smt_term();
}

} // namespace

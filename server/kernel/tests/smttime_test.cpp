// Tests the timer agent: alarms, clocks, flushes and clock changes.
#include "server/kernel/smttime.h"

#include "probe.h"
#include "server/kernel/smtmsg.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/time.h>

namespace
{

std::string tag_of(const probe_event &e)
{
    time_reply_msg *msg = nullptr;
    EXPECT_EQ(decode_time_reply(e.body.data(), e.body.size(), &msg), 0);
    if (!msg)
        return "";
    std::string tag(reinterpret_cast<const char *>(msg->tag_data), msg->tag_size);
    free_time_reply(&msg);
    return tag;
}

double seconds_after(const probe_event &e, std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(e.at - start).count();
}

class SmtTime : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smttime_init(), 0);
        timer_ = smt_lookup_thread("smttime", "")->queue->qid;
        probe_init({"TIME_ALARM", "TIME_ERROR"});
        start_ = std::chrono::steady_clock::now();
    }
    void TearDown() override
    {
        smt_term();
        smttime_set_clock(nullptr);
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }
    // Runs until the probe holds n alarms; false when it ran out of time.
    bool run_until(std::size_t n, double seconds)
    {
        g_probe_on_event = [n](smt_thread *, const probe_event &) {
            if (g_probe_events.size() >= n)
                smt_request_shutdown();
        };
        return run_kernel(seconds);
    }

    smt_qid timer_{0, 0};
    const smt_qid *me_ = &g_probe_qid;
    std::chrono::steady_clock::time_point start_;
};

#define SEND_TO_TIMER &timer_, me_, nullptr, nullptr, nullptr, 0

TEST_F(SmtTime, ZeroAlarmFiresAtOnceWithItsTag)
{
    send_smttime_alarm(SEND_TO_TIMER, 0, 0, 5, "ab\0cd");
    ASSERT_TRUE(run_until(1, 2));
    EXPECT_EQ(g_probe_events[0].name, "TIME_ALARM");
    EXPECT_EQ(tag_of(g_probe_events[0]), std::string("ab\0cd", 5));
    EXPECT_LT(seconds_after(g_probe_events[0], start_), 0.1);
}

TEST_F(SmtTime, ClockWithCountFiresThatManyTimes)
{
    send_smttime_clock(SEND_TO_TIMER, 0, 10, 3, 4, "tick");
    // Long enough for six periods: exactly three alarms come.
    EXPECT_FALSE(run_until(4, 0.6));
    ASSERT_EQ(g_probe_events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tag_of(g_probe_events[i]), "tick");
        EXPECT_NEAR(seconds_after(g_probe_events[i], start_), 0.1 * static_cast<double>(i + 1), 0.05);
    }
}

TEST_F(SmtTime, ClockWithoutCountGoesOn)
{
    send_smttime_clock(SEND_TO_TIMER, 0, 5, 0, 0, nullptr);
    EXPECT_TRUE(run_until(6, 2));
}

TEST_F(SmtTime, FlushCancelsAndNewRequestReplacesOld)
{
    struct {
        const char *name;
        bool flush;
        std::size_t alarms;
        const char *last_tag;
    } cases[] = {{"flush", true, 0, ""}, {"replace", false, 1, "second"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        send_smttime_alarm(SEND_TO_TIMER, 0, 10, 5, "first");
        if (c.flush)
            smt_send_event(&timer_, me_, "FLUSH", nullptr, 0, nullptr, nullptr, nullptr, 0);
        else
            send_smttime_alarm(SEND_TO_TIMER, 0, 20, 6, "second");
        run_until(2, 0.5);
        ASSERT_EQ(g_probe_events.size(), c.alarms);
        if (c.alarms) {
            EXPECT_EQ(tag_of(g_probe_events.back()), c.last_tag);
        }
    }
}

TEST_F(SmtTime, WakeupInThePastIsAnsweredAtOnce)
{
    long date = 0, time = 0;
    jx_date_time_local(std::time(nullptr), &date, &time);
    jx_datetime_sub(&date, &time, 6000);
    // WAKEUP has the body of ALARM and no sender of its own.
    unsigned char *body = nullptr;
    std::size_t size = encode_smttime_alarm(&body, static_cast<std::uint32_t>(date),
                                            static_cast<std::uint32_t>(time), 1, "w");
    smt_send_event(&timer_, me_, "WAKEUP", body, static_cast<std::uint32_t>(size), nullptr, nullptr, nullptr,
                   0);
    jx_free(body);
    ASSERT_TRUE(run_until(1, 1));
    EXPECT_LT(seconds_after(g_probe_events[0], start_), 0.1);
}

// A settable clock for the tests below.
long g_fake_date = 20240101;
long g_fake_time = 12000000;
void fake_clock(long *date, long *time)
{
    *date = g_fake_date;
    *time = g_fake_time;
}

double armed_seconds()
{
    itimerval value{};
    getitimer(ITIMER_REAL, &value);
    return static_cast<double>(value.it_value.tv_sec) + value.it_value.tv_usec / 1e6;
}

void run_ready_threads()
{
    while (smt_step() == 1) {
    }
}

TEST_F(SmtTime, ClockSetBackKeepsTheRemainingWait)
{
    smttime_set_clock(fake_clock);
    g_fake_date = 20240101;
    g_fake_time = 12000000;
    send_smttime_alarm(SEND_TO_TIMER, 0, 1000, 1, "x"); // 10 seconds
    run_ready_threads();
    EXPECT_NEAR(armed_seconds(), 10, 0.1);

    // Two seconds pass, then the clock is set back by an hour.
    g_fake_time = 12000200;
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    g_fake_time = 11000200;
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    EXPECT_NEAR(armed_seconds(), 8, 0.1);
    EXPECT_TRUE(g_probe_events.empty());
}

TEST_F(SmtTime, LongDelayArmsAtMost24Days)
{
    smttime_set_clock(fake_clock);
    g_fake_date = 20240101;
    g_fake_time = 0;
    send_smttime_alarm(SEND_TO_TIMER, 40, 0, 1, "x");
    run_ready_threads();
    EXPECT_NEAR(armed_seconds(), 2073600, 1);

    // When that timer fires nothing is due yet; the rest is armed.
    g_fake_date = 20240125;
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    EXPECT_TRUE(g_probe_events.empty());
    EXPECT_NEAR(armed_seconds(), 16 * 86400, 1);
}

TEST_F(SmtTime, LateClockGivesOneAlarmAndGoesOnFromNow)
{
    smttime_set_clock(fake_clock);
    g_fake_date = 20240101;
    g_fake_time = 12000000;
    send_smttime_clock(SEND_TO_TIMER, 0, 100, 0, 1, "c");
    run_ready_threads();
    // The server stalled for ten periods.
    g_fake_time = 12001000;
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    EXPECT_EQ(g_probe_events.size(), 1u);
    EXPECT_NEAR(armed_seconds(), 1, 0.05);
}

} // namespace

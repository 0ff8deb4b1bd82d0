// Tests the timer agent: alarms, clocks, flushes and clock changes.
//
// What is checked is the count and the order of the alarms and that none
// comes before it is due, never how late a loaded machine delivers one: an
// end is marked by a second client's alarm, due after anything that must or
// must not come before it (the timer answers in the order things are due).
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
        marker_ = smt_create_thread("probe", "marker")->queue->qid;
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
    bool run_until(std::size_t n, double seconds = kPatience)
    {
        g_probe_on_event = [n](smt_thread *, const probe_event &) {
            if (g_probe_events.size() >= n)
                smt_request_shutdown();
        };
        return run_kernel(seconds);
    }

    // Another client of the timer (its alarms do not replace the probe's),
    // asking for an alarm tagged "end"; the run ends when it comes.
    void end_after(std::uint32_t csecs)
    {
        send_smttime_alarm(&timer_, &marker_, nullptr, nullptr, nullptr, 0, 0, csecs, 3, "end");
    }
    // Runs until the "end" alarm; the tags of everything that came, in order.
    std::vector<std::string> run_to_end()
    {
        auto before = g_probe_on_event;
        g_probe_on_event = [before](smt_thread *t, const probe_event &e) {
            if (before)
                before(t, e);
            if (tag_of(e) == "end")
                smt_request_shutdown();
        };
        EXPECT_TRUE(run_kernel(kPatience));
        std::vector<std::string> tags;
        for (const auto &e : g_probe_events)
            tags.push_back(tag_of(e));
        return tags;
    }

    // How long a run may wait for what must come: only a fault uses it up.
    static constexpr double kPatience = 30;
    smt_qid timer_{0, 0};
    smt_qid marker_{0, 0};
    const smt_qid *me_ = &g_probe_qid;
    std::chrono::steady_clock::time_point start_;
};

#define SEND_TO_TIMER &timer_, me_, nullptr, nullptr, nullptr, 0

TEST_F(SmtTime, ZeroAlarmFiresAtOnceWithItsTag)
{
    send_smttime_alarm(SEND_TO_TIMER, 0, 0, 5, "ab\0cd");
    end_after(100); // at once: before an alarm of one second asked for with it
    const std::vector<std::string> tags = run_to_end();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(g_probe_events[0].name, "TIME_ALARM");
    EXPECT_EQ(tags[0], std::string("ab\0cd", 5));
}

TEST_F(SmtTime, ClockWithCountFiresThatManyTimes)
{
    send_smttime_clock(SEND_TO_TIMER, 0, 10, 3, 4, "tick");
    // Three periods after the third tick a fourth would be due before the end.
    g_probe_on_event = [this](smt_thread *, const probe_event &e) {
        if (tag_of(e) == "tick" && g_probe_events.size() == 3)
            end_after(30);
    };
    const std::vector<std::string> tags = run_to_end();
    EXPECT_EQ(tags, (std::vector<std::string>{"tick", "tick", "tick", "end"}));
    // None comes early: tick i is due i periods after the request (the
    // clock reads whole centiseconds, hence the 10 ms).
    for (std::size_t i = 0; i < 3 && i < g_probe_events.size(); ++i)
        EXPECT_GE(seconds_after(g_probe_events[i], start_), 0.1 * static_cast<double>(i + 1) - 0.01) << i;
}

TEST_F(SmtTime, ClockWithoutCountGoesOn)
{
    send_smttime_clock(SEND_TO_TIMER, 0, 5, 0, 0, nullptr);
    EXPECT_TRUE(run_until(6));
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
        end_after(40); // due after both
        std::vector<std::string> tags = run_to_end();
        ASSERT_EQ(tags.size(), c.alarms + 1);
        if (c.alarms) {
            EXPECT_EQ(tags[0], c.last_tag);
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
    end_after(100); // at once: before an alarm of one second asked for with it
    const std::vector<std::string> tags = run_to_end();
    EXPECT_EQ(tags, (std::vector<std::string>{"w", "end"}));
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

// The interval timer counts down in real time: right after it was armed it
// holds the wanted wait less what has passed since then.
void expect_armed(double wanted, std::chrono::steady_clock::time_point since, double tolerance)
{
    const double left = armed_seconds();
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    EXPECT_LE(left, wanted + tolerance);
    EXPECT_GE(left, wanted - passed - tolerance);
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
    auto armed_at = std::chrono::steady_clock::now();
    send_smttime_alarm(SEND_TO_TIMER, 0, 1000, 1, "x"); // 10 seconds
    run_ready_threads();
    expect_armed(10, armed_at, 0.01);

    // Two seconds pass, then the clock is set back by an hour.
    g_fake_time = 12000200;
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    g_fake_time = 11000200;
    armed_at = std::chrono::steady_clock::now();
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    expect_armed(8, armed_at, 0.01);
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
    const auto armed_at = std::chrono::steady_clock::now();
    smt_send_event(&timer_, nullptr, "TIMER", "", 1, nullptr, nullptr, nullptr, 0);
    run_ready_threads();
    EXPECT_EQ(g_probe_events.size(), 1u);
    expect_armed(1, armed_at, 0.01);
}

} // namespace

// Tests the cron table and agent: entries, checks and minute boundaries.
#include "server/kernel/jxcron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/time.h>
#include <vector>

#include "server/kernel/smtlib.h"
#include "server/kernel/smttime.h"
#include "server/kernel/tests/probe.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_date.h"

namespace
{

std::vector<std::string> g_calls;

int record(const char *argument)
{
    g_calls.emplace_back(argument);
    return 0;
}

int record_other(const char *argument)
{
    g_calls.push_back(std::string("other:") + argument);
    return 0;
}

// Changes the table from inside a check: drops "b", replaces itself.
int change_table(const char *argument)
{
    g_calls.push_back(std::string("change:") + argument);
    cron_entry_remove("b");
    cron_entry_add("a", "* * * * *", record, "replaced");
    cron_entry_add("new", "* * * * *", record, "new");
    return 0;
}

class Cron : public ::testing::Test
{
  protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { jxcron_table_free(); }
};

// 2024-05-06 is a Monday.
constexpr long kMonday = 20240506;

TEST_F(Cron, AddingUnderOneNameReplacesTheEntry)
{
    ASSERT_EQ(cron_entry_add("bill", "0 3 * * *", record, "first"), 1);
    ASSERT_EQ(cron_entry_add("bill", "30 2 * * *", record_other, "second"), 1);
    EXPECT_EQ(jxcron_check(kMonday, 3000000), 0); // the first schedule is gone
    EXPECT_EQ(jxcron_check(kMonday, 2301500), 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"other:second"});
}

TEST_F(Cron, ChecksRunOnlyMatchingEntries)
{
    cron_entry_add("every", "* * * * *", record, "every");
    cron_entry_add("quarter", "*/15 * * * *", record, "quarter");
    cron_entry_add("weekend", "0 12 * * 6,7", record, "weekend");
    cron_entry_add("bad", "61 * * * *", record, "bad");
    struct {
        long date, time;
        std::vector<std::string> ran;
    } cases[] = {
        {kMonday, 12070000, {"every"}},
        {kMonday, 12150000, {"every", "quarter"}},
        {20240512, 12005999, {"every", "quarter", "weekend"}}, // Sunday 12:00:59.99
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        g_calls.clear();
        EXPECT_EQ(jxcron_check(c.date, c.time), static_cast<int>(c.ran.size()));
        std::sort(g_calls.begin(), g_calls.end());
        EXPECT_EQ(g_calls, c.ran);
    }
}

TEST_F(Cron, RemoveAndFree)
{
    EXPECT_EQ(cron_entry_remove("none"), 0); // also before any table exists
    cron_entry_add("a", "* * * * *", record, "a");
    EXPECT_EQ(cron_entry_remove("a"), 1);
    EXPECT_EQ(cron_entry_remove("a"), 0);
    EXPECT_EQ(jxcron_check(kMonday, 0), 0);
    EXPECT_EQ(cron_entry_add(nullptr, "* * * * *", record, ""), 0);
    EXPECT_EQ(cron_entry_add("x", nullptr, record, ""), 0);
    EXPECT_EQ(cron_entry_add("x", "* * * * *", nullptr, ""), 0);
    cron_entry_add("x", "* * * * *", record, nullptr);
    EXPECT_EQ(jxcron_check(kMonday, 0), 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{""});
}

// Functions that change the table while the check runs: the entries due
// when the check began run once each, and the table stays sound.
TEST_F(Cron, EntriesMayChangeTheTableWhileTheyRun)
{
    cron_entry_add("a", "* * * * *", change_table, "a");
    cron_entry_add("b", "* * * * *", record, "b");
    EXPECT_EQ(jxcron_check(kMonday, 0), 2);
    std::sort(g_calls.begin(), g_calls.end());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b", "change:a"}));
    g_calls.clear();
    EXPECT_EQ(jxcron_check(kMonday, 10000), 2);
    std::sort(g_calls.begin(), g_calls.end());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"new", "replaced"}));
}

TEST(CronNextMinute, StartOfTheFollowingMinute)
{
    struct {
        long date, time, next_date, next_time;
    } cases[] = {
        {kMonday, 12000000, kMonday, 12010000}, // on a boundary: the next one
        {kMonday, 12005999, kMonday, 12010000}, // a centisecond before
        {kMonday, 12003000, kMonday, 12010000}, // half way
        {kMonday, 12590001, kMonday, 13000000}, // hour carry
        {20240229, 23594500, 20240301, 0},      // leap day into March
        {20231231, 23595999, 20240101, 0},      // year carry
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        long date = 0, time = 0;
        jxcron_next_minute(c.date, c.time, &date, &time);
        EXPECT_EQ(date, c.next_date);
        EXPECT_EQ(time, c.next_time);
    }
}

// The agent with a clock moved to just before a minute boundary: the check
// runs as the minute begins, not a whole minute after the start.
long g_offset = 0; // centiseconds added to the system clock
void moved_clock(long *date, long *time)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    jx_date_time_local(tv.tv_sec, date, time);
    *time = *time / 100 * 100 + tv.tv_usec / 10000;
    jx_datetime_add(date, time, g_offset);
}

std::vector<std::string> g_lines;
std::vector<long> g_run_minutes;
int shut_down(const char *argument)
{
    long date = 0, time = 0;
    moved_clock(&date, &time);
    g_run_minutes.push_back(time / 10000);
    g_calls.emplace_back(argument);
    smt_request_shutdown();
    return 0;
}

TEST_F(Cron, AgentChecksAtTheMinuteBoundary)
{
    g_offset = 0;
    long date = 0, time = 0;
    moved_clock(&date, &time);
    g_offset = 6000 - jx_time_to_csecs(time) % 6000 - 40; // 0.4 s before the boundary
    moved_clock(&date, &time);
    long minute_before = time / 10000;

    g_lines.clear();
    g_run_minutes.clear();
    jx_console_set_callback([](const char *line) { g_lines.emplace_back(line); });
    smttime_set_clock(moved_clock);
    jxcron_set_clock(moved_clock);
    ASSERT_EQ(smt_init(), 0);
    ASSERT_EQ(jxcron_init(), 0);
    EXPECT_EQ(jxcron_init(), 0);
    cron_entry_add("test", "* * * * *", shut_down, "arg");
    // The boundary is 0.4 s away; the bound only ends a run that never checks.
    bool ended = run_kernel(60.0);
    smt_term();
    smttime_set_clock(nullptr);
    jxcron_set_clock(nullptr);
    jx_console_set_callback(nullptr);

    EXPECT_TRUE(ended) << "no check within a minute";
    ASSERT_EQ(g_calls, std::vector<std::string>{"arg"});
    EXPECT_NE(g_run_minutes[0], minute_before);
    bool logged = false;
    for (const std::string &line : g_lines)
        logged |= line.find("JXCRON: running test(arg)") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace

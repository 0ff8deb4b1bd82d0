// Tests the schedule matcher and the debug log switches.
#include "server/base/scron.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "server/platform/jx_date.h"

namespace
{

// Minutes of one day at which the schedule matches.
std::vector<int> matching_minutes(const char *schedule, long date)
{
    // Collects the matching minutes as numbers from 0 to 1439, in rising order, so that a whole
    // day compares with one vector.
    std::vector<int> out;
    // Asks once per whole minute, with the last two arguments of jx_time_make at zero; m = 485
    // becomes 08:05.
    for (int m = 0; m < 24 * 60; ++m)
        if (scron_match(schedule, date, jx_time_make(m / 60, m % 60, 0, 0)))
            out.push_back(m);
    return out;
}

// Dates of 2004 whose midnight the schedule matches.
std::vector<long> matching_days(const char *schedule)
{
    std::vector<long> out;
    // Dates are decimal numbers of the form YYYYMMDD, so the step has to go through
    // jx_date_add_days: a plain increment would run from 20040131 to 20040132. The bounds are
    // inclusive and cover the 366 days of the leap year.
    for (long d = 20040101; d <= 20041231; d = jx_date_add_days(d, 1))
        if (scron_match(schedule, d, 0))
            out.push_back(d);
    return out;
}

// Shared by both DebugLog tests and only ever appended to by the callback, so a test clears it
// before each text it wants to check alone.
std::string captured;
int capture(const char *text)
{
    // Appending joins the output into one text, however many calls deliver it.
    captured += text;
    // Differs from the lengths of the short texts logged here, so a 42 coming back from a log call
    // shows that the callback's own result was passed on.
    return 42;
}

} // namespace

// Compares the full list of matching minutes for a day, so one minute too many fails just like a
// missing one.
TEST(ScronMatch, MinutesAndHours)
{
    // The three dates lie in one week of May 2004, which lets the same weekday range 1-5 be seen
    // both matching and refusing.
    const long monday = 20040503, saturday = 20040508, sunday = 20040509;
    struct {
        const char *schedule;
        long date;
        std::vector<int> minutes;
    } cases[] = {
        {"*/15 * * * *", monday, {}}, // every quarter, filled in below
        {"0 8-17/2 * * 1-5", monday, {8 * 60, 10 * 60, 12 * 60, 14 * 60, 16 * 60}},
        {"0 8-17/2 * * 1-5", saturday, {}},
        {"0 8-17/2 * * 1-5", sunday, {}},
        {"30 6,18 * * *", sunday, {6 * 60 + 30, 18 * 60 + 30}},
        {"0 0 1 1", 20040101, {0}},              // four fields: any weekday
        {"70 23 * * *", monday, {23 * 60 + 59}}, // acts as minute 59
        {"0,5-6,58/30 0 * * *", monday, {0, 5, 6, 58}},
        {"0 12  * *", monday, {12 * 60}}, // an empty field matches anything
        {"*/0 * * * *", monday, {}},      // a step of 0 matches nothing
        {"* * * * 7", sunday, std::vector<int>(24 * 60)},
    };
    // Fills row 0 with its 96 quarters: 0, 15, 30 and so on up to 1425. The row is addressed by
    // index and has to stay first.
    for (int m = 0; m < 24 * 60; m += 15)
        cases[0].minutes.push_back(m);
    // Row 10 already has 1440 elements, and element m becomes m, meaning that each minute of the
    // Sunday matches. Inserting a row before it would break this index.
    for (int m = 0; m < 24 * 60; ++m)
        cases[10].minutes[m] = m;
    for (auto &c : cases)
        EXPECT_EQ(matching_minutes(c.schedule, c.date), c.minutes) << c.schedule << " on " << c.date;
    // A step after a single number does not open a range: 5/10 matches minute 5 but not minute 15.
    // The times read as HHMMSS plus two more digits, so 50000 is 00:05, 150000 is 00:15 and the
    // last one is 05:05.
    EXPECT_EQ(scron_match("5/10 * * * *", monday, 50000), 1);
    EXPECT_EQ(scron_match("5/10 * * * *", monday, 150000), 0);
    EXPECT_EQ(scron_match("5/10 * * * *", monday, 5000000 + 50000), 1);
}

// The helper asks at midnight only, so each schedule here starts with minute 0 and hour 0.
TEST(ScronMatch, DaysMonthsAndWeekdays)
{
    // Months */3: January, April, July, October (first day of each).
    std::vector<long> want;
    // Builds the first day of each month by decimal places: 20040001 + 4 * 100 = 20040401.
    for (int m : {1, 4, 7, 10})
        want.push_back(20040001L + m * 100);
    EXPECT_EQ(matching_days("0 0 1 */3 *"), want);
    // Weekday 0 passes the check but matches no day; 0-6 is Monday to Saturday.
    EXPECT_TRUE(matching_days("0 0 * * 0").empty());
    // 2004 has 52 Sundays, and these are the days that 0-6 leaves out and that 7 selects.
    EXPECT_EQ(matching_days("0 0 * * 0-6").size(), 366u - 52u);
    EXPECT_EQ(matching_days("0 0 * * 7").size(), 52u);
    EXPECT_EQ(matching_days("0 0 * * *").size(), 366u);
    EXPECT_EQ(matching_days("0 0 29 2 *"), (std::vector<long>{20040229}));
    // Day of month and weekday must both fit, so only the two Fridays that fall on a 13th remain.
    // Common cron programs would accept either one.
    EXPECT_EQ(matching_days("0 0 13 * 5"), (std::vector<long>{20040213, 20040813}));
    EXPECT_EQ(matching_days("0 0 1-3,31 12 *"), (std::vector<long>{20041201, 20041202, 20041203, 20041231}));
}

// A date of -1 asks whether the schedule is well formed instead of matching it. The check is
// stricter than the match: minute 70 is refused here, although matching treats it as 59.
TEST(ScronMatch, CheckMode)
{
    struct {
        const char *schedule;
        int valid;
    } cases[] = {
        {"*/15 * * * *", 1},
        {"0 8-17/2 * * 1-5", 1},
        {"0 0 * * 0", 1},
        {"59 23 31 12 7", 1},
        {"70 * * * *", 0},
        {"0 24 * * *", 0},
        {"0 0 32 * *", 0},
        {"0 0 * 0 *", 0},
        {"0 0 * 13 *", 0},
        {"0 0 * * 8", 0},
        {"*/0 * * * *", 0},
        {"5/ * * * *", 0},
        {"0,99 * * * *", 0}, // every item is examined, not only the first
        {"", 1},
        {"0 0 1 1", 1},
        {"0 0 * * * ignored 99", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(scron_match(c.schedule, -1, 0), c.valid) << c.schedule;
    // No schedule at all counts as valid, just like the empty text in the table.
    EXPECT_EQ(scron_match(nullptr, -1, 0), 1);
}

// The log switches are global and stay set between calls, so the order of the steps matters: each
// part relies on the target chosen before it, and the end removes the callback and disables the
// log again.
TEST(DebugLog, OffByDefaultThenToCallbackFileOrStdout)
{
    EXPECT_EQ(log_message("hidden %i\n", 1), 0);
    EXPECT_EQ(log_text("hidden"), 0);

    log_enable(1);
    log_set_callback(capture);
    captured.clear();
    // The result is the callback's, not a length. The precision in %.3i pads with zeros, which
    // turns 1 into 001.
    EXPECT_EQ(log_message("cfgp_set_data: %.3i %.3i %.4i [%.3i] unchanged\n", 1, 2, 3, 4), 42);
    EXPECT_EQ(captured, "cfgp_set_data: 001 002 0003 [004] unchanged\n");
    // Longer messages are cut to the shared buffer.
    captured.clear();
    log_message("%s", std::string(5000, 'x').c_str());
    // 1023 characters plus the terminating zero fill a buffer of 1024 bytes.
    EXPECT_EQ(captured.size(), 1023u);
    captured.clear();
    // log_text does no formatting, so a %s in the text arrives as it stands.
    EXPECT_EQ(log_text("plain %s"), 42);
    EXPECT_EQ(captured, "plain %s");

    // A log file takes precedence over the callback for messages only.
    char path[] = "/tmp/scron_log_XXXXXX";
    // mkstemp replaces the X characters in place, which is why path is a writable array. The
    // descriptor is closed at once, as log_open opens the file by name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_NE(log_open(path), nullptr);
    captured.clear();
    // With a file open the result is the number of characters written: "to file 7" and the line
    // end make 10.
    EXPECT_EQ(log_message("to file %i\n", 7), 10);
    EXPECT_EQ(log_text("to callback"), 42);
    // Has to come before the file is read back, so that buffered output is on disk, and before the
    // stdout checks, which need the file out of the way.
    log_close();
    std::FILE *in = std::fopen(path, "r");
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    std::fclose(in);
    std::remove(path);
    EXPECT_STREQ(line, "to file 7\n");
    EXPECT_EQ(captured, "to callback");

    log_set_callback(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_message("out %s\n", "here"), 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out here\n");
    // A message without a line end still ends its line: the next one never
    // runs on after it.
    testing::internal::CaptureStdout();
    // The text has 30 characters; the added line end makes the result 31.
    EXPECT_EQ(log_message("pbxbtntp_load: %s", "var/buttons.tpl"), 31);
    log_message("cfgp_read: %i elements %li netto data", 2, 5L);
    log_message("pbx_set_features: pool %s\n", "local");
    // The third message brings its own line end and does not get a second one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pbxbtntp_load: var/buttons.tpl\n"
                                                      "cfgp_read: 2 elements 5 netto data\n"
                                                      "pbx_set_features: pool local\n");
    log_enable(0);
    EXPECT_EQ(log_message("again hidden\n"), 0);
}

TEST(DebugLog, HexDumpOnlyWithTheFlag)
{
    log_enable(1);
    log_set_callback(capture);
    unsigned char bytes[20];
    // Twenty bytes give one full row of 16 and a short row of 4. The largest value is 19 * 13 =
    // 247, or f7, so none wraps.
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<unsigned char>(i * 13);
    captured.clear();
    log_hex_dump(bytes, sizeof bytes);
    // Enabling the log is not enough for a dump; it has a switch of its own, set next.
    EXPECT_EQ(captured, "");
    log_set_hex_dump(1);
    log_hex_dump(bytes, sizeof bytes);
    EXPECT_EQ(captured, "00 0d 1a 27 34 41 4e 5b 68 75 82 8f 9c a9 b6 c3 \nd0 dd ea f7 \n");
    captured.clear();
    log_hex_dump(bytes, 0);
    EXPECT_EQ(captured, "");
    log_set_hex_dump(0);
    log_set_callback(nullptr);
    log_enable(0);
}

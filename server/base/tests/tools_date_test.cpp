// Tests the date and time texts of pages and billing: parsing, formats and durations.
#include "server/base/tools_date.h"

#include <gtest/gtest.h>

#include <string>

// Dates are YYYYMMDD numbers and times HHMMSS with two further digits, so 12:34:56 is 12345600. In
// both, 0 means that nothing was found and -1 that the value is out of range or malformed.
TEST(ToolsDate, DateAndTimeFromDatabaseTexts)
{
    struct {
        const char *text;
        long date, time;
    } cases[] = {
        {"2004-05-06 12:34:56", 20040506, 12345600},
        {"2004-05-06T12:34:56", -1, 12345600}, // the first word holds both
        {"2004-05-06", 20040506, 0},
        {"2004-02-30 00:00:00", -1, 0},
        {"yesterday 25:00", 0, -1},
        {"", 0, 0},
        {nullptr, 0, 0},
        // A first word longer than 31 bytes is cut, never overrun.
        {"2004-05-06xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 1:2", 20040506, 1020000},
    };
    // Each function reads the same text on its own, so one can fail while the other succeeds:
    // 2004-02-30 gives date -1 but time 0. In the last row 1:2 is 01:02, or 1020000.
    for (auto &c : cases) {
        EXPECT_EQ(date_from_text(c.text), c.date) << (c.text ? c.text : "(none)");
        EXPECT_EQ(time_from_text(c.text), c.time) << (c.text ? c.text : "(none)");
    }
}

TEST(ToolsDate, Formatters)
{
    EXPECT_STREQ(time_to_text(12345678), "12:34:56");
    EXPECT_STREQ(date_to_text(20040506), "06.05.2004");
    EXPECT_STREQ(datetime_to_text(20040506, 7080900), "06.05.2004 07:08:09");
    EXPECT_STREQ(datetime_to_iso(20040506, 7080900), "2004-05-06T07:08:09");
    EXPECT_STREQ(date_to_iso(20040506), "2004-05-06");
    // Eleven bytes hold the ten characters of the date and the terminating zero, so the time is
    // cut off.
    char small[11];
    EXPECT_STREQ(datetime_to_text_buf(20040506, 7080900, small, sizeof small), "06.05.2004");
    EXPECT_STREQ(datetime_to_iso_buf(20040506, 7080900, small, sizeof small), "2004-05-06");
    // Shared buffers: the same pointer, overwritten by the next call.
    const char *first = date_to_text(20040506);
    EXPECT_EQ(date_to_text(19991231), first);
    EXPECT_STREQ(first, "31.12.1999");
    EXPECT_EQ(days_in_month(2004, 2), 29);
    EXPECT_EQ(days_in_month(2003, 2), 28);
    // There is no month 0, and the answer is 0 days.
    EXPECT_EQ(days_in_month(2003, 0), 0);
}

TEST(ToolsDate, Durations)
{
    char buf[32];
    struct {
        int (*format)(char *, std::size_t, long);
        long seconds;
        const char *want;
    } cases[] = {
        {seconds_to_hms_text, 3661, "01:01:01"},
        {seconds_to_ms_text, 3661, "61:01"},
        {seconds_to_hm_text, 3661, "01:01"},
        {seconds_to_hms_text, 0, "00:00:00"},
        {seconds_to_hms_text, 360000, "100:00:00"},
        // Hours wrap modulo 3600.
        {seconds_to_hms_text, 12960000 + 7200, "02:00:00"},
    };
    // 3661 seconds are 1 hour, 1 minute and 1 second. The minutes form does not wrap at 60 and
    // gives 61:01, and the hours and minutes form drops the second. 12960000 is 3600 hours, so
    // only the extra 7200 seconds remain visible as 02.
    for (auto &c : cases) {
        // The result is the length of the text without its terminating zero.
        EXPECT_EQ(c.format(buf, sizeof buf, c.seconds), static_cast<int>(std::string(c.want).size()));
        EXPECT_STREQ(buf, c.want) << c.seconds;
    }
}

TEST(ToolsDate, ParseTime)
{
    struct {
        const char *text;
        int h, m, s;
    } cases[] = {
        {"12:34:56", 12, 34, 56},
        {"123456", 12, 34, 56},
        {"1:2:3", 1, 2, 3},
        {"99:75:80", 99, 59, 59},
        {"12345:00:00", 12345, 0, 0},
        {"5", 0, 0, 5},
        {"", 0, 0, 0},
        {"ab", 0, 0, 0},
        {"99999999999999999999:00:00", 2147483647, 0, 0},
    };
    for (auto &c : cases) {
        // No case expects -7, so an output left unwritten is noticed.
        int h = -7, m = -7, s = -7;
        // A lone number counts as seconds, and six digits without colons are split in pairs.
        // Minutes and seconds are cut to 59, while hours are limited only by the largest int.
        parse_time_hms(c.text, &h, &m, &s);
        EXPECT_EQ(h, c.h) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
        EXPECT_EQ(s, c.s) << c.text;
    }
    int m = -1;
    // Parts the caller does not want may be passed as null.
    parse_time_hms("1:02:03", nullptr, &m, nullptr);
    EXPECT_EQ(m, 2);

    struct {
        const char *text;
        int first, second;
    } hm[] = {{"8", 8, 0}, {"7:75", 7, 59}, {"08:30", 8, 30}, {"830", 8, 30}, {"", 0, 0}, {"99", 59, 0}};
    for (auto &c : hm) {
        int a = -1, b = -1;
        // Here a lone number goes to the first part, unlike the seconds above, and 99 is cut to
        // 59. Three digits split before the last two: 830 gives 8 and 30.
        parse_time_hm(c.text, &a, &b);
        EXPECT_EQ(a, c.first) << c.text;
        EXPECT_EQ(b, c.second) << c.text;
    }
}

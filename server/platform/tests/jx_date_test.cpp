// Tests calendar dates and times of day: rules, arithmetic and texts.
#include "server/platform/jx_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Checks the date and time helpers against fixed examples and against the C library's own
// calendar. A date is one number, year * 10000 + month * 100 + day, and a time is hour, minute,
// second and hundredths in two digits each, so 12345678 is 12:34:56.78. Day counts start at
// 1970-01-01. The tests go from single rules to conversions there and back, then to parsed texts
// and the local clock. The last test changes the process's TZ and has to put it back for whatever
// runs after it.
TEST(JxDate, CalendarRules)
{
    EXPECT_TRUE(jx_leap_year(2000));
    EXPECT_TRUE(jx_leap_year(2004));
    EXPECT_FALSE(jx_leap_year(1900));
    EXPECT_FALSE(jx_leap_year(2003));
    EXPECT_EQ(jx_days_in_month(2004, 2), 29);
    EXPECT_EQ(jx_days_in_month(1900, 2), 28);
    EXPECT_EQ(jx_days_in_month(2003, 4), 30);
    // A month outside 1 to 12 has 0 days instead of an error.
    EXPECT_EQ(jx_days_in_month(2003, 13), 0);
    EXPECT_EQ(jx_days_in_month(2003, 0), 0);
    EXPECT_TRUE(jx_date_valid(20040229));
    EXPECT_FALSE(jx_date_valid(20030229));
    EXPECT_FALSE(jx_date_valid(20031301));
    EXPECT_FALSE(jx_date_valid(0));
    EXPECT_TRUE(jx_time_valid(23595999));
    EXPECT_FALSE(jx_time_valid(24000000));
    // Smaller than the largest valid time, yet refused for its minute 60: each field has its own
    // range.
    EXPECT_FALSE(jx_time_valid(12600000));
}

TEST(JxDate, WeekdayAndDayCountsAgreeWithTheCLibrary)
{
    // Every 97th day over four centuries, against timegm/gmtime_r.
    for (long days = -25000; days < 120000; days += 97) {
        // 97 leaves 6 when divided by 7, so successive samples move back one weekday and all seven
        // are covered.
        std::time_t t = static_cast<std::time_t>(days) * 86400;
        struct tm tm {
        };
        gmtime_r(&t, &tm);
        const long date = (tm.tm_year + 1900) * 10000L + (tm.tm_mon + 1) * 100 + tm.tm_mday;
        ASSERT_EQ(jx_days_to_date(days), date) << days;
        ASSERT_EQ(jx_date_to_days(date), days) << date;
        // tm_wday counts from Sunday as 0; here Monday is 1 and Sunday 7.
        ASSERT_EQ(jx_date_weekday(date), tm.tm_wday == 0 ? 7 : tm.tm_wday) << date;
    }
    EXPECT_EQ(jx_date_weekday(20000101), 6);
    EXPECT_EQ(jx_date_weekday(20040502), 7);
}

TEST(JxDate, AddingDaysAndCentiseconds)
{
    EXPECT_EQ(jx_date_add_days(20040228, 1), 20040229);
    EXPECT_EQ(jx_date_add_days(20041231, 1), 20050101);
    EXPECT_EQ(jx_date_sub_days(20050301, 1), 20050228);
    EXPECT_EQ(jx_date_add_days(20000101, -365), 19990101);

    // A day is 8640000 hundredths. In the first case 23:59:59.50 plus 0.60 s passes midnight by
    // 0.10 s, which gives the next date and time 10.
    struct {
        long date, time;
        long long csecs;
        long want_date, want_time;
    } cases[] = {
        {20041231, 23595950, 60, 20050101, 10},
        {20050101, 10, -60, 20041231, 23595950},
        {20040101, 12000000, 8640000LL * 3, 20040104, 12000000},
        {20040101, 12000000, -8640000LL * 3 - 1, 20031229, 11595999},
        {20040101, 0, 0, 20040101, 0},
    };
    for (auto &c : cases) {
        long d = c.date, t = c.time;
        jx_datetime_add(&d, &t, c.csecs);
        EXPECT_EQ(d, c.want_date) << c.csecs;
        EXPECT_EQ(t, c.want_time) << c.csecs;
        // Works on the sums just made in d and t, so it must lead back to the starting values,
        // also for negative amounts.
        jx_datetime_sub(&d, &t, c.csecs);
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
    EXPECT_EQ(jx_time_to_csecs(12345678), ((12 * 60 + 34) * 60 + 56) * 100 + 78);
    EXPECT_EQ(jx_csecs_to_time(((12 * 60 + 34) * 60 + 56) * 100 + 78), 12345678);
}

TEST(JxDate, DateTexts)
{
    // -1 stands for a malformed or impossible date, 0 for a text that holds no date. Two-digit
    // years fall in either century: 04 becomes 2004, 99 becomes 1999.
    struct {
        const char *text;
        jx_date_order order;
        long want;
    } cases[] = {
        {"2004-05-06", JX_DATE_YMD, 20040506},
        {"20040506", JX_DATE_YMD, 20040506},
        {"040506", JX_DATE_YMD, 20040506},
        {"99-12-31", JX_DATE_YMD, 19991231},
        {"06.05.2004", JX_DATE_DMY, 20040506},
        {"06052004", JX_DATE_DMY, 20040506},
        {"5/6/2004", JX_DATE_MDY, 20040506},
        {"2004-02-30", JX_DATE_YMD, -1},
        {"2004-13-01", JX_DATE_YMD, -1},
        {"2004-05", JX_DATE_YMD, -1},
        {"2004-05-06-07", JX_DATE_YMD, -1},
        {"12345", JX_DATE_YMD, -1},
        {"99999999999999999999", JX_DATE_YMD, -1},
        {"none", JX_DATE_YMD, 0},
        {"", JX_DATE_YMD, 0},
        {nullptr, JX_DATE_YMD, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(jx_date_from_text(c.text, c.order), c.want) << (c.text ? c.text : "(none)");
}

TEST(JxDate, TimeTexts)
{
    // Digits without colons are read by their count: "8" is an hour, "1234" hour and minute, "123"
    // is refused. A fraction of .5 means 50 hundredths. Midnight gives 0, the same as no time at
    // all.
    struct {
        const char *text;
        long want;
    } cases[] = {
        {"12:34:56", 12345600},
        {"12:34", 12340000},
        {"12:34:56.78", 12345678},
        {"12:34:56.5", 12345650},
        {"123456", 12345600},
        {"1234", 12340000},
        {"8", 8000000},
        {"00:00:00", 0},
        {"24:00:00", -1},
        {"12:60:00", -1},
        {"123", -1},
        {"1:2:3:4:5", -1},
        {"abc", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(jx_time_from_text(c.text), c.want) << (c.text ? c.text : "(none)");
}

TEST(JxDate, NowIsAValidLocalDateAndTime)
{
    const long before = jx_date_now();
    const long time = jx_time_now();
    const long after = jx_date_now();
    EXPECT_TRUE(jx_date_valid(before));
    EXPECT_TRUE(jx_time_valid(time));
    // Midnight may pass between the two date readings, so the next day is accepted too.
    EXPECT_TRUE(before == after || jx_date_add_days(before, 1) == after);
}

// Local date and time back to a system time agree with mktime, in zones
// with and without summer time, on both sides of a change.
TEST(JxDate, LocalDateAndTimeToSystemTime)
{
    const char *saved = std::getenv("TZ");
    // Copied because setenv below may invalidate the text getenv returned; afterwards the pointer
    // only tells whether TZ was set.
    std::string saved_tz = saved ? saved : "";
    struct Zone {
        const char *tz;
        std::vector<std::pair<long, long>> moments; // date, time
    } zones[] = {
        {"UTC0", {{20040506, 12345678}, {19700101, 0}, {20381231, 23595900}}},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {{20240115, 8000000},
          {20240715, 23000000},
          {20240331, 1595900},
          {20240331, 3000000},
          {20241027, 3300000},
          {20241231, 23595999}}},
        {"EST5EDT,M3.2.0,M11.1.0", {{20240310, 1000000}, {20240310, 4000000}, {20240801, 12000000}}},
        {"IST-5:30", {{20240601, 12000000}}},
    };
    for (const Zone &zone : zones) {
        setenv("TZ", zone.tz, 1);
        tzset();
        for (auto [date, time] : zone.moments) {
            SCOPED_TRACE(std::string(zone.tz) + " " + std::to_string(date) + " " + std::to_string(time));
            std::tm tm{};
            tm.tm_year = jx_date_year(date) - 1900;
            tm.tm_mon = jx_date_month(date) - 1;
            tm.tm_mday = jx_date_day(date);
            tm.tm_hour = jx_time_hour(time);
            tm.tm_min = jx_time_minute(time);
            tm.tm_sec = jx_time_second(time);
            // Lets mktime find out whether summer time applies. With 0, 23:00 on 2024-07-15 in the
            // CET zone would come out an hour late.
            tm.tm_isdst = -1;
            std::time_t expected = std::mktime(&tm);
            // No zone here has this offset, so a call that leaves it unwritten is noticed.
            long offset = -1;
            EXPECT_EQ(jx_time_from_local(date, time, &offset), expected);
            EXPECT_EQ(offset, tm.tm_gmtoff);
            // And back again to the same local date and time.
            long back_date = 0, back_time = 0;
            jx_date_time_local(expected, &back_date, &back_time);
            EXPECT_EQ(back_date, date);
            // A system time holds whole seconds, so the hundredths are lost: 12345678 comes back
            // as 12345600.
            EXPECT_EQ(back_time, time / 100 * 100);
        }
    }
    // An unset TZ and an empty one are different settings, so each is restored as it was.
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

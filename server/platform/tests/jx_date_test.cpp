#include "server/platform/jx_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(JxDate, CalendarRules)
{
    EXPECT_TRUE(jx_leap_year(2000));
    EXPECT_TRUE(jx_leap_year(2004));
    EXPECT_FALSE(jx_leap_year(1900));
    EXPECT_FALSE(jx_leap_year(2003));
    EXPECT_EQ(jx_days_in_month(2004, 2), 29);
    EXPECT_EQ(jx_days_in_month(1900, 2), 28);
    EXPECT_EQ(jx_days_in_month(2003, 4), 30);
    EXPECT_EQ(jx_days_in_month(2003, 13), 0);
    EXPECT_EQ(jx_days_in_month(2003, 0), 0);
    EXPECT_TRUE(jx_date_valid(20040229));
    EXPECT_FALSE(jx_date_valid(20030229));
    EXPECT_FALSE(jx_date_valid(20031301));
    EXPECT_FALSE(jx_date_valid(0));
    EXPECT_TRUE(jx_time_valid(23595999));
    EXPECT_FALSE(jx_time_valid(24000000));
    EXPECT_FALSE(jx_time_valid(12600000));
}

TEST(JxDate, WeekdayAndDayCountsAgreeWithTheCLibrary)
{
    // Every 97th day over four centuries, against timegm/gmtime_r.
    for (long days = -25000; days < 120000; days += 97) {
        std::time_t t = static_cast<std::time_t>(days) * 86400;
        struct tm tm {
        };
        gmtime_r(&t, &tm);
        const long date = (tm.tm_year + 1900) * 10000L + (tm.tm_mon + 1) * 100 + tm.tm_mday;
        ASSERT_EQ(jx_days_to_date(days), date) << days;
        ASSERT_EQ(jx_date_to_days(date), days) << date;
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
        jx_datetime_sub(&d, &t, c.csecs);
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
    EXPECT_EQ(jx_time_to_csecs(12345678), ((12 * 60 + 34) * 60 + 56) * 100 + 78);
    EXPECT_EQ(jx_csecs_to_time(((12 * 60 + 34) * 60 + 56) * 100 + 78), 12345678);
}

TEST(JxDate, DateTexts)
{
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
    EXPECT_TRUE(before == after || jx_date_add_days(before, 1) == after);
}

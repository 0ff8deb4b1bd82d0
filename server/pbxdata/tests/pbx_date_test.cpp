// Tests PBX time: seconds since 1996 to date and back, and durations.
#include "server/pbxdata/pbx_date.h"

#include <gtest/gtest.h>

namespace
{

TEST(PbxDate, SecondsToPbxTime)
{
    constexpr std::uint32_t day = 86400;
    struct {
        std::uint32_t seconds;
        pbx_date expected;
    } cases[] = {
        {0, {96, 1, 1, 0, 0, 0}},
        {58 * day, {96, 2, 28, 0, 0, 0}},
        {59 * day, {96, 2, 29, 0, 0, 0}},
        {60 * day, {96, 3, 1, 0, 0, 0}},
        {365 * day, {96, 12, 31, 0, 0, 0}},
        {366 * day + 3661, {97, 1, 1, 1, 1, 1}},
        {426 * day, {97, 3, 2, 0, 0, 0}}, // not a leap year: no Feb 29
        {126230400, {0, 1, 1, 0, 0, 0}},  // first day of 2000
        {126230400 - 1, {99, 12, 31, 23, 59, 59}},
        // 2095-12-31 23:59:59, the last day the two-digit year names
        {1461u * 25 * day - 1, {95, 12, 31, 23, 59, 59}},
        {1461u * 25 * day, {96, 1, 1, 0, 0, 0}}, // 2096 reads as 96 again
        {4294967295u, {32, 2, 6, 6, 28, 15}},    // 2100 counted as a leap year
    };
    for (const auto &c : cases) {
        pbx_date d{};
        EXPECT_EQ(seconds_to_pbx_time(c.seconds, &d), 1);
        EXPECT_EQ(d.year, c.expected.year) << c.seconds;
        EXPECT_EQ(d.month, c.expected.month) << c.seconds;
        EXPECT_EQ(d.day, c.expected.day) << c.seconds;
        EXPECT_EQ(d.hour, c.expected.hour) << c.seconds;
        EXPECT_EQ(d.minute, c.expected.minute) << c.seconds;
        EXPECT_EQ(d.second, c.expected.second) << c.seconds;
    }
}

TEST(PbxDate, EveryDayOfACycleIsValidAndFollowsTheLast)
{
    pbx_date previous{};
    seconds_to_pbx_time(0, &previous);
    for (std::uint32_t d = 1; d < 1461 * 2; ++d) {
        pbx_date date{};
        seconds_to_pbx_time(d * 86400u, &date);
        ASSERT_GE(date.month, 1);
        ASSERT_LE(date.month, 12);
        ASSERT_GE(date.day, 1);
        if (date.day == 1)
            ASSERT_TRUE(date.month != previous.month) << d;
        else
            ASSERT_EQ(date.day, previous.day + 1) << d;
        previous = date;
    }
}

TEST(PbxDate, Duration)
{
    pbx_date d{1, 2, 3, 0, 0, 0};
    EXPECT_EQ(seconds_to_duration(3725, &d), 1);
    EXPECT_EQ(d.year, 1);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(d.hour, 1);
    EXPECT_EQ(d.minute, 2);
    EXPECT_EQ(d.second, 5);
    seconds_to_duration(257 * 3600 + 1, &d);
    EXPECT_EQ(d.hour, 1); // only the low 8 bits of the hours
}

} // namespace

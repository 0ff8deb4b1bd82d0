// Tests the time-stamp codes.
#include "server/platform/jx_timestamp.h"

#include <gtest/gtest.h>

namespace
{

// date holds yyyymmdd and time hhmmss with two digits of hundredths, so 7080912 means 07:08:09.12.
// A number loses its leading zero and the formatter must pad it again.
struct stamp_case {
    const char *format;
    long date;
    long time;
    const char *expected;
};

TEST(JxTimestamp, Codes)
{
    // A lone %y is the day of the year: 31 + 29 + 1 = 61 for 1 March 2024.
    const stamp_case cases[] = {
        {"ac%yy%mm%dd.log", 20261212, 13450600, "ac261212.log"},
        {"%yyyy-%y", 20240301, 0, "2024-061"}, // leap year
        {"%mmm %mmmm %MMM %MMMM", 20260105, 0, "Jan January JAN JANUARY"},
        {"%ddd %dddd %DDD %DDDD", 20261213, 0, "Sun Sunday SUN SUNDAY"},
        {"%h:%m:%s.%c", 20261212, 7080912, "07:08:09.12"},
        {"%w %ww %q", 20261213, 0, "1 50 4"}, // Sunday of ISO week 50
        {"%w %ww %q", 20260101, 0, "5 01 1"},
        {"100%% %f %xyz %", 20261212, 0, "100% %f %xyz %"},
        {"plain", 20261212, 0, "plain"},
    };
    for (const stamp_case &c : cases)
        EXPECT_EQ(jx_timestamp_format(c.format, c.date, c.time), c.expected) << c.format;
    EXPECT_EQ(jx_timestamp_format(nullptr, 20261212, 0), "");
}

} // namespace

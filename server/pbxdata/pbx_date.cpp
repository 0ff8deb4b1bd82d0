#include "server/pbxdata/pbx_date.h"

#include "server/platform/jx_assert.h"

namespace
{

constexpr std::uint16_t days_normal[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr std::uint16_t days_leap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
// A four-year cycle that begins with a leap year (every fourth year from
// 1996 on, 2100 included).
constexpr std::uint16_t days_cycle[5] = {0, 366, 731, 1096, 1461};

// Entries from the second one on that are not above value.
template <int N>
std::uint32_t entries_not_above(const std::uint16_t (&table)[N], std::uint32_t value, int last)
{
    std::uint32_t count = 0;
    for (int i = 1; i <= last; ++i)
        if (table[i] <= value)
            ++count;
    return count;
}

} // namespace

int seconds_to_pbx_time(std::uint32_t seconds, pbx_date *date)
{
    JX_ASSERT(date);
    date->second = static_cast<std::uint8_t>(seconds % 60);
    date->minute = static_cast<std::uint8_t>((seconds / 60) % 60);
    date->hour = static_cast<std::uint8_t>((seconds / 3600) % 24);
    const std::uint32_t days = seconds / 86400;
    const std::uint32_t in_cycle = days % 1461;
    const std::uint32_t year_offset = (days / 1461) * 4 + entries_not_above(days_cycle, in_cycle, 3);
    const std::uint32_t day_of_year = days - (year_offset * 365 + (year_offset + 3) / 4);
    const auto &months = year_offset % 4 == 0 ? days_leap : days_normal;
    // January's entry 0 is never above the day, so the month counts from 1.
    const std::uint32_t month = 1 + entries_not_above(months, day_of_year, 12);
    date->month = static_cast<std::uint8_t>(month);
    date->day = static_cast<std::uint8_t>(day_of_year - months[month - 1] + 1);
    date->year = static_cast<std::uint8_t>((year_offset + 96) % 100);
    return 1;
}

int seconds_to_duration(std::uint32_t seconds, pbx_date *date)
{
    JX_ASSERT(date);
    date->second = static_cast<std::uint8_t>(seconds % 60);
    date->minute = static_cast<std::uint8_t>((seconds / 60) % 60);
    date->hour = static_cast<std::uint8_t>(seconds / 3600);
    return 1;
}

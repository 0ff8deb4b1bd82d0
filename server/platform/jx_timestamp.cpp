/*
 * Expands percent codes in one pass from left to right, taking the date and time apart with the
 * jx_date helpers. A code is matched as a whole run of one letter, by exact length and case, and a
 * run that matches nothing goes out unchanged. Replaced text is not scanned again.
 */
#include "server/platform/jx_timestamp.h"

#include "server/platform/jx_date.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace
{

constexpr const char *kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char *kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

std::string number(int value, int digits)
{
    char buffer[16];
    // The digits are a minimum width: 7 in two digits gives "07", and a longer number is not cut.
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    return buffer;
}

std::string name(std::string_view full, bool shorten, bool upper)
{
    std::string text(shorten ? full.substr(0, 3) : full);
    if (upper)
        for (char &c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

int day_of_year(long date)
{
    // The difference is 0 on 1 January, hence the 1 added.
    return static_cast<int>(jx_date_to_days(date) - jx_date_to_days(jx_date_make(jx_date_year(date), 1, 1))) +
           1;
}

// ISO 8601 week number.
int week_of_year(long date)
{
    int weekday = jx_date_weekday(date); // 1 Monday ... 7 Sunday
    // A week belongs to the year that holds its Thursday. Friday 1 January 2021 has weekday 5, so
    // this steps back to 31 December 2020, day 366, and (366 - 1) / 7 + 1 gives week 53.
    long thursday = jx_date_add_days(date, 4 - weekday);
    return (day_of_year(thursday) - 1) / 7 + 1;
}

} // namespace

std::string jx_timestamp_format(const char *format, long date, long time)
{
    std::string out;
    if (!format)
        return out;
    const int month = jx_date_month(date);
    const int weekday = jx_date_weekday(date) % 7; // 0 Sunday ... 6 Saturday
    // A month outside 1 to 12 gets an empty name instead of an index outside the table.
    const char *month_name = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
    for (const char *p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // The code is the run of one repeated letter after the percent sign.
        const char letter = p[1];
        // A percent sign before a non-letter or at the end of the format leaves the run at 0, so
        // only the sign is copied and the loop goes on right after it.
        std::size_t run = 0;
        while (std::isalpha(static_cast<unsigned char>(letter)) && p[1 + run] == letter)
            ++run;
        const std::string code(p + 1, run);
        std::string value;
        bool known = true;
        // Length decides between "mm" for the month and "m" for the minute. The quarter rounds up:
        // March gives 5 / 3 = 1, April 6 / 3 = 2.
        if (code == "yy")
            value = number(jx_date_year(date) % 100, 2);
        else if (code == "yyyy")
            value = number(jx_date_year(date), 4);
        else if (code == "y")
            value = number(day_of_year(date), 3);
        else if (code == "mm")
            value = number(month, 2);
        else if (code == "mmm" || code == "MMM" || code == "mmmm" || code == "MMMM")
            value = name(month_name, run == 3, letter == 'M');
        else if (code == "dd")
            value = number(jx_date_day(date), 2);
        else if (code == "ddd" || code == "DDD" || code == "dddd" || code == "DDDD")
            value = name(kDays[weekday], run == 3, letter == 'D');
        else if (code == "h")
            value = number(jx_time_hour(time), 2);
        else if (code == "m")
            value = number(jx_time_minute(time), 2);
        else if (code == "s")
            value = number(jx_time_second(time), 2);
        else if (code == "c")
            value = number(jx_time_centi(time), 2);
        else if (code == "w")
            value = number(weekday + 1, 1);
        else if (code == "ww")
            value = number(week_of_year(date), 2);
        else if (code == "q")
            value = number((month + 2) / 3, 1);
        else
            known = false;
        if (known)
            out += value;
        else
            out.append(p, 1 + run);
        p += 1 + run;
    }
    return out;
}

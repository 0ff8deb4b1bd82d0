/*
 * Calculates with day numbers and milliseconds since midnight, and joins the two into s_datetime
 * values. Calendar work goes through s_date_from_ymd and its inverse s_date_to_ymd; adding months
 * or years converts there and back. Zone conversion goes through the C library's time functions,
 * with the day first moved into years they cover and moved back afterwards. Day 0 and time -1
 * stand for "none", and much of the arithmetic takes a missing time as midnight. The descriptors
 * at the end let containers hold all three kinds of value.
 */
#include "server/base/sdatetime.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr int32_t ms_per_day = 86400000;
constexpr int32_t unix_epoch_day = 2440588; // day number of 1970-01-01

// The system's zone rules only cover 1971..2036 safely everywhere.
constexpr int first_safe_year = 1971;
constexpr int last_safe_year = 2036;

// Today's local date and time of day with milliseconds.
void local_now(int32_t *day, int32_t *time)
{
    // Day and time come from one clock reading, so they belong together even at midnight. Separate
    // calls to s_date_today and s_time_now give no such guarantee.
    struct timeval tv {
    };
    gettimeofday(&tv, nullptr);
    struct tm tm {
    };
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    if (day)
        *day = s_date_from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (time)
        *time = s_time_make(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

// Moves a day into the years the system converts, same month and day;
// *shift gets what to add back to the converted day.
int32_t move_into_safe_years(int32_t day, int32_t *shift)
{
    // 2050-07-01 is converted as 2036-07-01, under that year's clock rules. The shift is measured
    // from the moved day number, so adding it back is exact even where 29 February lands on 1
    // March 1971.
    int y, m, d;
    s_date_to_ymd(day, &y, &m, &d);
    int32_t moved = day;
    if (y < first_safe_year)
        moved = s_date_from_ymd(first_safe_year, m, d);
    else if (y > last_safe_year)
        moved = s_date_from_ymd(last_safe_year, m, d);
    *shift = day - moved;
    return moved;
}

s_datetime from_tm(const struct tm &tm, int32_t msec, int zone)
{
    s_datetime v;
    v.day = s_date_from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    v.time = s_time_make(tm.tm_hour, tm.tm_min, tm.tm_sec, msec);
    v.zone = zone;
    return v;
}

char *empty_buffer(char *buffer, std::size_t size)
{
    // The text functions call this first, so each early return leaves "" in the buffer. The size
    // must leave room for the terminator.
    JX_ASSERT(size > 0);
    buffer[0] = 0;
    return buffer;
}

} // namespace

// --- day numbers ------------------------------------------------------------

int32_t s_date_from_ymd(int year, int month, int day)
{
    if (year < 100)
        year += 1900;
    int64_t y, m;
    // Years are counted from March, which puts the leap day at the very end; January and February
    // become months 10 and 11 of the year before.
    if (month > 2) {
        m = month - 3;
        y = year;
    } else {
        m = month + 9;
        y = year - 1;
    }
    const int64_t c = y / 100;
    const int64_t a = y - 100 * c;
    // Adds the days of whole centuries, of the years left over and of the months since March. For
    // 2000-01-01, y is 1999 and m is 10: 693960 + 36159 + 306 + 1 + 1721119 = 2451545. The
    // divisions must truncate term by term.
    return static_cast<int32_t>(146097 * c / 4 + 1461 * a / 4 + (153 * m + 2) / 5 + day + 1721119);
}

int32_t s_date_make(int year, int month, int day)
{
    return s_date_from_ymd(year, month, day);
}

void s_date_to_ymd(int32_t day, int *year, int *month, int *mday)
{
    int64_t j = static_cast<int64_t>(day) - 1721119;
    // Takes off centuries, then years, then months since March. For 2451545 that leaves century
    // 19, year 99, month 10 and day 1, which is January 2000 after the correction below.
    int64_t y = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * y;
    int64_t d = j / 4;
    j = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;
    int64_t m = (5 * d - 3) / 153;
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5;
    y = 100 * y + j;
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        ++y;
    }
    if (year)
        *year = static_cast<int>(y);
    if (month)
        *month = static_cast<int>(m);
    if (mday)
        *mday = static_cast<int>(d);
}

int s_date_year(int32_t day)
{
    int y;
    s_date_to_ymd(day, &y, nullptr, nullptr);
    return y;
}

int s_date_month(int32_t day)
{
    int m;
    s_date_to_ymd(day, nullptr, &m, nullptr);
    return m;
}

int s_date_day(int32_t day)
{
    int d;
    s_date_to_ymd(day, nullptr, nullptr, &d);
    return d;
}

int s_date_weekday(int32_t day)
{
    // Day number 2451545 (2000-01-01) leaves 5, which gives 6, a Saturday.
    return day % 7 + 1;
}

const char *s_date_weekday_name(int weekday)
{
    static constexpr const char *names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return weekday >= 1 && weekday <= 7 ? names[weekday - 1] : "";
}

int s_date_day_of_year(int32_t day)
{
    return day - s_date_from_ymd(s_date_year(day), 1, 1) + 1;
}

int s_date_is_leap_year(int year)
{
    return jx_leap_year(year);
}

int s_date_days_in_month(int32_t day)
{
    int y, m;
    s_date_to_ymd(day, &y, &m, nullptr);
    return jx_days_in_month(y, m); // 0 only for day numbers before the calendar's start
}

int s_date_days_in_year(int32_t day)
{
    return s_date_is_leap_year(s_date_year(day)) ? 366 : 365;
}

int32_t s_date_last_weekday(int32_t day, int weekday)
{
    // Goes back 0 to 6 days, staying put when the weekday already fits. From a Monday (1) to
    // Saturday (6) the difference -5 becomes 2 days back; adding 7 is needed because a remainder
    // of a negative number is not positive.
    return day - ((s_date_weekday(day) - weekday) % 7 + 7) % 7;
}

int32_t s_date_add_days(int32_t day, int32_t n)
{
    return day + n;
}
int32_t s_date_diff(int32_t first, int32_t second)
{
    return second - first;
}

namespace
{

// The day of month cut to the length of the target month.
int32_t ymd_cut(int year, int month, int mday)
{
    // The length has to come from the target month, so its first day is built before the day of
    // month is cut.
    const int32_t first = s_date_from_ymd(year, month, 1);
    const int length = s_date_days_in_month(first);
    return s_date_from_ymd(year, month, mday > length ? length : mday);
}

} // namespace

int32_t s_date_add_months(int32_t day, int32_t n)
{
    int y, m, d;
    s_date_to_ymd(day, &y, &m, &d);
    // Whole years are taken off first, then the remaining months in one step. The day is cut only
    // at the end: 31 January plus 2 months is 31 March, and 2024-01-31 plus 13 is 2025-02-28.
    while (n != 0) {
        if (n <= -12) {
            --y;
            n += 12;
        } else if (n < 0) {
            m += n;
            if (m <= 0) {
                --y;
                m += 12;
            }
            n = 0;
        } else if (n >= 12) {
            ++y;
            n -= 12;
        } else if (m == 12) {
            // December is treated as month 0 of the next year; n is unchanged and gets added in
            // the next pass.
            ++y;
            m = 0;
        } else {
            m += n;
            if (m > 12) {
                ++y;
                m -= 12;
            }
            n = 0;
        }
    }
    return ymd_cut(y, m, d);
}

int32_t s_date_add_years(int32_t day, int32_t n)
{
    int y, m, d;
    s_date_to_ymd(day, &y, &m, &d);
    // 29 February becomes 28 February when the target year is not a leap year.
    return ymd_cut(y + n, m, d);
}

int32_t s_date_today()
{
    int32_t day;
    local_now(&day, nullptr);
    return day;
}

char *s_date_to_text(int32_t day, char *buffer, std::size_t size, int format)
{
    empty_buffer(buffer, size);
    if (day == 0 || format != 1)
        return buffer;
    int y, m, d;
    s_date_to_ymd(day, &y, &m, &d);
    std::snprintf(buffer, size, "%04d-%02d-%02d", y, m, d);
    return buffer;
}

int32_t s_date_from_text(const char *text, int format)
{
    int y, m, d;
    // All three numbers must be read; text after them is not looked at. The day is not validated,
    // so "2023-02-31" gives 3 March 2023.
    if (!text || !*text || format != 1 || std::sscanf(text, "%04d-%02d-%02d", &y, &m, &d) != 3)
        return 0;
    return s_date_from_ymd(y, m, d);
}

// --- times of day -----------------------------------------------------------

int s_time_is_valid(int hour, int minute, int second, int msec)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
           msec >= 0 && msec <= 999;
}

int32_t s_time_make(int hour, int minute, int second, int msec)
{
    // Unlike dates, times do not roll over: hour 24 or second 60 gives -1.
    if (!s_time_is_valid(hour, minute, second, msec))
        return -1;
    return hour * 3600000 + minute * 60000 + second * 1000 + msec;
}

int32_t s_time_make_hms(int hour, int minute, int second)
{
    return s_time_make(hour, minute, second, 0);
}
int32_t s_time_from_seconds(int32_t seconds)
{
    return seconds * 1000;
}

int32_t s_time_now()
{
    int32_t time;
    local_now(nullptr, &time);
    return time;
}

int s_time_hour(int32_t t)
{
    // For -1 (no time) the division truncates to 0, as in the minute and second functions;
    // s_time_msec needs its own test because -1 % 1000 is -1.
    return t / 3600000;
}
int s_time_minute(int32_t t)
{
    return t % 3600000 / 60000;
}
int s_time_second(int32_t t)
{
    return t / 1000 % 60;
}
int s_time_msec(int32_t t)
{
    return t == -1 ? 0 : t % 1000;
}

int32_t s_time_add(int32_t t, int32_t ms)
{
    int64_t base = t == -1 ? 0 : t;
    // Adds enough whole days to keep the sum from going negative. 00:00:01 minus 2000 ms becomes
    // 86401000 - 2000 = 86399000, which is 23:59:59. The change of day is lost here;
    // s_datetime_add_msecs carries it.
    if (ms < 0)
        base += (static_cast<int64_t>(ms_per_day) - ms) / ms_per_day * ms_per_day;
    return static_cast<int32_t>((base + ms) % ms_per_day);
}

int32_t s_time_diff(int32_t first, int32_t second)
{
    return (second == -1 ? 0 : second) - (first == -1 ? 0 : first);
}

char *s_time_to_text(int32_t t, char *buffer, std::size_t size, int format)
{
    empty_buffer(buffer, size);
    if (t == -1 || format != 1)
        return buffer;
    std::snprintf(buffer, size, "%02d:%02d:%02d", s_time_hour(t), s_time_minute(t), s_time_second(t));
    return buffer;
}

int32_t s_time_from_text(const char *text, int format)
{
    int h, m, s;
    if (!text || !*text || format != 1 || std::sscanf(text, "%02d:%02d:%02d", &h, &m, &s) != 3)
        return -1;
    return s_time_make_hms(h, m, s);
}

// --- date-time values -------------------------------------------------------

s_datetime *s_datetime_new()
{
    return jx_new(s_datetime);
}

s_datetime *s_datetime_clone(const s_datetime *value)
{
    // The copy belongs to the caller; datetime_destroy frees such values with jx_free.
    s_datetime *copy = jx_new(s_datetime);
    *copy = *value;
    return copy;
}

s_datetime s_datetime_make(int year, int month, int day, int hour, int minute, int second, int msec, int zone)
{
    return {s_time_make(hour, minute, second, msec), s_date_from_ymd(year, month, day), zone};
}

s_datetime s_datetime_make_hms(int year, int month, int day, int hour, int minute, int second, int zone)
{
    return s_datetime_make(year, month, day, hour, minute, second, 0, zone);
}

s_datetime s_datetime_from_parts(int32_t day, int32_t time, int zone)
{
    // The braces follow the member order of s_datetime, time before day, which differs from the
    // parameter order.
    return {time, day, zone};
}

s_datetime s_datetime_now()
{
    s_datetime v{0, 0, S_ZONE_LOCAL};
    local_now(&v.day, &v.time);
    return v;
}

s_datetime s_datetime_add_days(s_datetime value, int32_t n)
{
    value.day = s_date_add_days(value.day, n);
    return value;
}

s_datetime s_datetime_add_months(s_datetime value, int32_t n)
{
    value.day = s_date_add_months(value.day, n);
    return value;
}

s_datetime s_datetime_add_years(s_datetime value, int32_t n)
{
    value.day = s_date_add_years(value.day, n);
    return value;
}

s_datetime s_datetime_last_weekday(s_datetime value, int weekday)
{
    value.day = s_date_last_weekday(value.day, weekday);
    return value;
}

s_datetime s_datetime_add_msecs(s_datetime value, int64_t ms)
{
    int64_t t = value.time == -1 ? 0 : value.time;
    int64_t day = value.day;
    const int64_t magnitude = ms < 0 ? -ms : ms;
    const int64_t days = magnitude / ms_per_day;
    const int64_t rest = magnitude % ms_per_day;
    if (ms < 0) {
        day -= days;
        t -= rest;
    } else {
        day += days;
        t += rest;
    }
    // Carries the overflow into the day. With t = -1000, 86399999 - t is 86400999: one day back,
    // and a time of 86399999 - 999 = 86399000.
    if (t < 0) {
        day -= (86399999 - t) / ms_per_day;
        t = 86399999 - (86399999 - t) % ms_per_day;
    } else if (t > 86399999) {
        day += t / ms_per_day;
        t %= ms_per_day;
    }
    value.day = static_cast<int32_t>(day);
    value.time = static_cast<int32_t>(t);
    return value;
}

int64_t s_datetime_diff_seconds(s_datetime first, s_datetime second)
{
    // The zones are not considered, so both values should be in the same one. The result is
    // positive when second is the later.
    const int64_t t1 = first.time == -1 ? 0 : first.time;
    const int64_t t2 = second.time == -1 ? 0 : second.time;
    // Truncate the whole difference, so 86399.5 s is 86399 in either order.
    return ((static_cast<int64_t>(second.day) - first.day) * ms_per_day + (t2 - t1)) / 1000;
}

namespace
{

int order(s_datetime a, s_datetime b)
{
    // The zone does not take part. A missing time sorts before midnight, although the arithmetic
    // above takes it as midnight.
    if (a.day != b.day)
        return a.day < b.day ? -1 : 1;
    if (a.time != b.time)
        return a.time < b.time ? -1 : 1;
    return 0;
}

} // namespace

int s_datetime_equal(s_datetime a, s_datetime b)
{
    return order(a, b) == 0;
}
int s_datetime_less(s_datetime a, s_datetime b)
{
    return order(a, b) < 0;
}
int s_datetime_greater(s_datetime a, s_datetime b)
{
    return order(a, b) > 0;
}
int s_datetime_less_equal(s_datetime a, s_datetime b)
{
    return order(a, b) <= 0;
}
int s_datetime_greater_equal(s_datetime a, s_datetime b)
{
    return order(a, b) >= 0;
}

int s_datetime_is_valid(s_datetime value)
{
    return value.time != -1 && value.day != 0;
}

s_datetime s_datetime_clear()
{
    // Also the result of a failed parse or zone conversion, so callers can test for failure with
    // s_datetime_is_valid.
    return {-1, 0, S_ZONE_LOCAL};
}

char *s_datetime_to_text(s_datetime value, char *buffer, std::size_t size, int format)
{
    empty_buffer(buffer, size);
    if (!s_datetime_is_valid(value) || format != 1)
        return buffer;
    int y, m, d;
    s_date_to_ymd(value.day, &y, &m, &d);
    std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, s_time_hour(value.time),
                  s_time_minute(value.time), s_time_second(value.time));
    return buffer;
}

s_datetime s_datetime_from_text(const char *text, int format)
{
    int y, mo, d, h, mi, s;
    if (!text || !*text || format != 1 ||
        std::sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s) != 6)
        return s_datetime_clear();
    return {s_time_make_hms(h, mi, s), s_date_from_ymd(y, mo, d), S_ZONE_LOCAL};
}

s_datetime s_datetime_from_unix(uint32_t seconds, int zone)
{
    s_datetime v;
    v.day = static_cast<int32_t>(unix_epoch_day + seconds / 86400);
    v.time = static_cast<int32_t>(seconds % 86400 * 1000);
    if (zone == S_ZONE_LOCAL) {
        // The value has to be marked UTC first, since s_datetime_to_local returns one marked local
        // unchanged. Other zones are only noted, without moving the time.
        v.zone = S_ZONE_UTC;
        return s_datetime_to_local(v);
    }
    v.zone = zone;
    return v;
}

int64_t s_datetime_to_unix(s_datetime value)
{
    const s_datetime utc = s_datetime_to_utc(value);
    const int32_t time = utc.time == -1 ? 0 : utc.time;
    const int64_t seconds = (static_cast<int64_t>(utc.day) - unix_epoch_day) * 86400 + time / 1000;
    // Moments before 1970 give -1, and so does a failed conversion, because its day 0 lies far
    // before the epoch.
    return seconds < 0 ? -1 : seconds;
}

s_datetime s_datetime_to_utc(s_datetime value)
{
    // Any zone other than UTC is converted as local time; s_datetime_to_local in turn takes any
    // zone other than local as UTC.
    if (value.zone == S_ZONE_UTC)
        return value;
    int32_t shift;
    const int32_t day = move_into_safe_years(value.day, &shift);
    struct tm tm {
    };
    s_date_to_ymd(day, &tm.tm_year, &tm.tm_mon, &tm.tm_mday);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_hour = s_time_hour(value.time);
    tm.tm_min = s_time_minute(value.time);
    tm.tm_sec = s_time_second(value.time);
    // Lets mktime find out itself whether daylight saving time applies on that day.
    tm.tm_isdst = -1;
    const time_t seconds = mktime(&tm);
    struct tm utc {
    };
    // A result of -1 can only mean failure here, as the moved day lies in 1971 or later.
    if (seconds == static_cast<time_t>(-1) || !gmtime_r(&seconds, &utc))
        return s_datetime_clear();
    // Struct tm holds no milliseconds, so they are carried around the conversion.
    s_datetime out = from_tm(utc, s_time_msec(value.time), S_ZONE_UTC);
    // The conversion may have crossed midnight; adding the shift keeps that change of day.
    out.day += shift;
    return out;
}

s_datetime s_datetime_to_local(s_datetime value)
{
    if (value.zone == S_ZONE_LOCAL)
        return value;
    int32_t shift;
    const int32_t day = move_into_safe_years(value.day, &shift);
    const int32_t time = value.time == -1 ? 0 : value.time;
    const time_t seconds =
        static_cast<time_t>(static_cast<int64_t>(day - unix_epoch_day) * 86400 + time / 1000);
    struct tm local {
    };
    if (!localtime_r(&seconds, &local))
        return s_datetime_clear();
    s_datetime out = from_tm(local, s_time_msec(value.time), S_ZONE_LOCAL);
    out.day += shift;
    return out;
}

// --- descriptors ------------------------------------------------------------

namespace
{

int32_t slot_number(const void *slot)
{
    // The number sits in the pointer itself, which is never dereferenced. Copying is thus
    // returning the pointer, and the date and time descriptors name no destroy function.
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(slot));
}

int number_compare(const void *a, const void *b)
{
    // Compares instead of subtracting, as a difference could overflow.
    const int32_t x = slot_number(a), y = slot_number(b);
    return x == y ? 0 : (x < y ? -1 : 1);
}

void *number_copy(const void *slot)
{
    return const_cast<void *>(slot);
}

void datetime_destroy(void *value)
{
    jx_free(value);
}

int datetime_compare(const void *a, const void *b)
{
    return order(*static_cast<const s_datetime *>(a), *static_cast<const s_datetime *>(b));
}

void *datetime_copy(const void *value)
{
    return s_datetime_clone(static_cast<const s_datetime *>(value));
}

constexpr class_descriptor date_descriptor = {nullptr, number_compare, nullptr,        number_copy,
                                              nullptr, "s_date",       sizeof(int32_t)};
constexpr class_descriptor time_descriptor = {nullptr, number_compare, nullptr,        number_copy,
                                              nullptr, "s_time",       sizeof(int32_t)};
constexpr class_descriptor datetime_descriptor = {
    datetime_destroy, datetime_compare, nullptr, datetime_copy, nullptr, "s_datetime", sizeof(s_datetime)};

} // namespace

const class_descriptor *s_date_descriptor()
{
    return &date_descriptor;
}
const class_descriptor *s_time_descriptor()
{
    return &time_descriptor;
}
const class_descriptor *s_datetime_descriptor()
{
    return &datetime_descriptor;
}

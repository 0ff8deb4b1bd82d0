/*
 * Does calendar arithmetic by unpacking the decimal dates and times into plain counts, days since
 * 1970 or centiseconds since midnight, and packing the result again. The packing functions check
 * nothing; the validity functions do that, and the text readers end in a range check of their own.
 * Text goes through one digit scanner first, whose groups the date and time readers then assign to
 * fields. The local zone enters only in the conversions from and to system time, and no state is
 * kept between calls.
 */
#include "server/platform/jx_date.h"

#include <cctype>
#include <ctime>
#include <sys/time.h>

namespace
{

constexpr long csecs_per_day = 8640000;

// Days from 1970-01-01 of a civil date (proleptic Gregorian, eras of 400
// years), and back; exact for every year the numbers can hold.
long days_from_civil(long y, long m, long d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // March is month 0 and February 11; February 29 so becomes day 337 + 28 = 365, after every
    // other day of the year.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long z, long *y, long *m, long *d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Leap days are taken out before the division by 365: day 1460, the leap day that ends the
    // fourth year, gives 1459 / 365 = 3, not 4.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Up to `max` groups of digits; returns how many were found (more than
// `max` counts as max + 1).  Overlong groups saturate instead of wrapping.
struct digit_groups {
    long value[5];
    int length[5];
    // Can be one more than the entries filled: a group beyond the limit is counted but not stored.
    int count;
};

digit_groups read_groups(const char *text, int max)
{
    digit_groups g{};
    for (const char *p = text; *p;) {
        // Any other character only separates, a minus sign too, so no value is negative. The cast
        // keeps isdigit defined for bytes above 127.
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        if (g.count == max) {
            g.count = max + 1;
            break;
        }
        long v = 0;
        int n = 0;
        // The value stops growing at nine digits while the length counts on; the readers refuse
        // such a group by its length.
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++n)
            if (v < 100000000)
                v = v * 10 + (*p - '0');
        g.value[g.count] = v;
        g.length[g.count] = n;
        ++g.count;
    }
    return g;
}

// Goes by the digits written, not by the value: "49" is 2049 and "50" is 1950, but "0049" stays
// the year 49.
int full_year(long year, int digits)
{
    return digits <= 2 ? static_cast<int>(year < 50 ? 2000 + year : 1900 + year) : static_cast<int>(year);
}

} // namespace

void jx_date_time_local(std::time_t when, long *date, long *time)
{
    struct tm tm {
    };
    localtime_r(&when, &tm);
    if (date)
        *date = jx_date_make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (time)
        *time = jx_time_make(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

std::time_t jx_time_from_local(long date, long time, long *utc_offset)
{
    struct tm tm {
    };
    tm.tm_year = jx_date_year(date) - 1900;
    tm.tm_mon = jx_date_month(date) - 1;
    tm.tm_mday = jx_date_day(date);
    tm.tm_hour = jx_time_hour(time);
    tm.tm_min = jx_time_minute(time);
    tm.tm_sec = jx_time_second(time);
    // The fields read as UTC, less the offset in force at that moment; a
    // second look settles a guess that fell on the other side of a change.
    const std::time_t as_utc = timegm(&tm);
    struct tm local {
    };
    std::time_t when = as_utc;
    for (int pass = 0; pass < 2; ++pass) {
        if (!localtime_r(&when, &local))
            return static_cast<std::time_t>(-1);
        // Always taken from as_utc, not from the last guess, or the offset would be subtracted
        // twice. One hour east of UTC, 12:00 gives 11:00 UTC, and the second pass confirms it.
        std::time_t next = as_utc - local.tm_gmtoff;
        if (next == when)
            break;
        when = next;
    }
    // The loop may end on a guess not yet looked up, so the offset is read again for the moment
    // returned.
    if (!localtime_r(&when, &local))
        return static_cast<std::time_t>(-1);
    if (utc_offset)
        *utc_offset = local.tm_gmtoff;
    return when;
}

long jx_date_now()
{
    long date = 0;
    jx_date_time_local(std::time(nullptr), &date, nullptr);
    return date;
}

long jx_time_now()
{
    struct timeval tv {
    };
    gettimeofday(&tv, nullptr);
    long time = 0;
    jx_date_time_local(tv.tv_sec, nullptr, &time);
    // The packed time ends in 00, so the hundredths (0-99) can simply be added.
    return time + tv.tv_usec / 10000;
}

long jx_date_make(int year, int month, int day)
{
    return year * 10000L + month * 100L + day;
}

long jx_time_make(int hour, int minute, int second, int centi)
{
    return hour * 1000000L + minute * 10000L + second * 100L + centi;
}

int jx_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int jx_days_in_month(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the table index; the 0 also makes jx_date_valid refuse every day of such a month.
    if (month < 1 || month > 12)
        return 0;
    return days[month - 1] + (month == 2 && jx_leap_year(year));
}

int jx_date_valid(long date)
{
    const int y = jx_date_year(date), m = jx_date_month(date), d = jx_date_day(date);
    return date > 0 && y >= 1 && y <= 9999 && d >= 1 && d <= jx_days_in_month(y, m);
}

int jx_time_valid(long time)
{
    return time >= 0 && jx_time_hour(time) < 24 && jx_time_minute(time) < 60 && jx_time_second(time) < 60;
}

int jx_date_weekday(long date)
{
    // 1970-01-01 was a Thursday (4).
    const long r = (jx_date_to_days(date) + 3) % 7;
    // The remainder is negative for days before 1970: 1969-12-28 is day -4, so -1 becomes 6 and
    // the result 7, a Sunday.
    return static_cast<int>((r < 0 ? r + 7 : r) + 1);
}

long jx_date_to_days(long date)
{
    return days_from_civil(jx_date_year(date), jx_date_month(date), jx_date_day(date));
}

long jx_days_to_date(long days)
{
    long y, m, d;
    civil_from_days(days, &y, &m, &d);
    return y * 10000 + m * 100 + d;
}

long jx_date_add_days(long date, long days)
{
    return jx_days_to_date(jx_date_to_days(date) + days);
}
long jx_date_sub_days(long date, long days)
{
    return jx_days_to_date(jx_date_to_days(date) - days);
}

long jx_time_to_csecs(long time)
{
    return ((jx_time_hour(time) * 60L + jx_time_minute(time)) * 60 + jx_time_second(time)) * 100 +
           jx_time_centi(time);
}

long jx_csecs_to_time(long csecs)
{
    csecs %= csecs_per_day;
    // A negative count wraps to the end of the day: -1 becomes 8639999, which is 23:59:59.99.
    if (csecs < 0)
        csecs += csecs_per_day;
    return jx_time_make(static_cast<int>(csecs / 360000), static_cast<int>(csecs / 6000 % 60),
                        static_cast<int>(csecs / 100 % 60), static_cast<int>(csecs % 100));
}

void jx_datetime_add(long *date, long *time, std::int64_t csecs)
{
    std::int64_t total = jx_time_to_csecs(*time) + csecs;
    std::int64_t days = total / csecs_per_day;
    total %= csecs_per_day;
    // Division truncates toward zero, so a negative rest borrows a day: midnight less one
    // centisecond gives 23:59:59.99 of the day before.
    if (total < 0) {
        total += csecs_per_day;
        --days;
    }
    *date = jx_date_add_days(*date, static_cast<long>(days));
    *time = jx_csecs_to_time(static_cast<long>(total));
}

void jx_datetime_sub(long *date, long *time, std::int64_t csecs)
{
    jx_datetime_add(date, time, -csecs);
}

long jx_date_from_text(const char *text, jx_date_order order)
{
    if (!text)
        return 0;
    const digit_groups g = read_groups(text, 3);
    long y, m, d;
    int ydigits;
    if (g.count == 0)
        return 0;
    if (g.count == 1) {
        // One run of digits: CCYYMMDD or YYMMDD laid out in the given order.
        const int n = g.length[0];
        if (n != 8 && n != 6)
            return -1;
        const long v = g.value[0];
        // The year's width comes from the length, as the value has lost its leading zeros:
        // "06052004" in day-first order is 6052004, giving day 6, month 5, year 2004.
        const long yscale = n == 8 ? 10000 : 100;
        switch (order) {
        case JX_DATE_YMD:
            y = v / 10000, m = v / 100 % 100, d = v % 100;
            break;
        case JX_DATE_DMY:
            d = v / (100 * yscale), m = v / yscale % 100, y = v % yscale;
            break;
        default:
            m = v / (100 * yscale), d = v / yscale % 100, y = v % yscale;
            break;
        }
        ydigits = n - 4;
    } else if (g.count == 3) {
        const int yi = order == JX_DATE_YMD ? 0 : 2;
        const int mi = order == JX_DATE_MDY ? 0 : 1;
        const int di = order == JX_DATE_YMD ? 2 : (order == JX_DATE_DMY ? 0 : 1);
        y = g.value[yi], m = g.value[mi], d = g.value[di];
        ydigits = g.length[yi];
        if (g.length[mi] > 2 || g.length[di] > 2 || ydigits > 4 || ydigits == 3)
            return -1;
    } else {
        // Two groups, or more than three, as when a time follows the date, are refused.
        return -1;
    }
    const long date = jx_date_make(full_year(y, ydigits), static_cast<int>(m), static_cast<int>(d));
    return jx_date_valid(date) ? date : -1;
}

long jx_time_from_text(const char *text)
{
    if (!text)
        return 0;
    const digit_groups g = read_groups(text, 4);
    long part[4] = {};
    if (g.count == 0)
        return 0;
    if (g.count > 4)
        return -1;
    // A lone group of one or two digits is an hour and takes the other branch: "7" is 07:00.
    if (g.count == 1 && g.length[0] > 2) {
        const int n = g.length[0];
        if (n != 4 && n != 6 && n != 8)
            return -1;
        long v = g.value[0];
        // Pairs are cut off from the right, so the last one goes to the highest field: "1234"
        // fills the minutes with 34, then the hours with 12.
        for (int i = n / 2 - 1; i >= 0; --i, v /= 100)
            part[i] = v % 100;
    } else {
        for (int i = 0; i < g.count; ++i) {
            if (g.length[i] > 2)
                return -1;
            part[i] = g.value[i];
        }
        // Hundredths are a fraction: ".5" is 50.
        if (g.count == 4 && g.length[3] == 1)
            part[3] *= 10;
    }
    const long time = jx_time_make(static_cast<int>(part[0]), static_cast<int>(part[1]),
                                   static_cast<int>(part[2]), static_cast<int>(part[3]));
    // Checked on the parts, before packing could blur them; hundredths have two digits at most and
    // need no check. Midnight gives 0, the same as a text without digits.
    return part[0] < 24 && part[1] < 60 && part[2] < 60 ? time : -1;
}

// Calendar dates as CCYYMMDD numbers (20040506) and times of day as
// HHMMSSCC numbers (12345678 is 12:34:56.78), proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <ctime>

// Current local date and time of day.
long jx_date_now();
long jx_time_now();
// Local date and time of day of a system time.
void jx_date_time_local(std::time_t when, long *date, long *time);
// System time of a local date and time of day (seconds; the centiseconds are
// dropped), and the zone's offset from UTC then in seconds (may be null).
// Unlike mktime it does not look for a changed zone file on every call.
std::time_t jx_time_from_local(long date, long time, long *utc_offset);

long jx_date_make(int year, int month, int day);                // CCYYMMDD
long jx_time_make(int hour, int minute, int second, int centi); // HHMMSSCC
inline int jx_date_year(long date)
{
    return static_cast<int>(date / 10000);
}
inline int jx_date_month(long date)
{
    return static_cast<int>(date / 100 % 100);
}
inline int jx_date_day(long date)
{
    return static_cast<int>(date % 100);
}
inline int jx_time_hour(long time)
{
    return static_cast<int>(time / 1000000);
}
inline int jx_time_minute(long time)
{
    return static_cast<int>(time / 10000 % 100);
}
inline int jx_time_second(long time)
{
    return static_cast<int>(time / 100 % 100);
}
inline int jx_time_centi(long time)
{
    return static_cast<int>(time % 100);
}

int jx_leap_year(int year);
// Days of a month (1-12) of a year; 0 for a month out of range.
int jx_days_in_month(int year, int month);
// 1 when the number is a real calendar date (year 1-9999) or time of day.
int jx_date_valid(long date);
int jx_time_valid(long time);

// Day of the week: 1 Monday ... 7 Sunday.
int jx_date_weekday(long date);

// Days since 1970-01-01 (negative before) and back.
long jx_date_to_days(long date);
long jx_days_to_date(long days);
// The date n days later (n < 0: earlier).
long jx_date_add_days(long date, long days);
long jx_date_sub_days(long date, long days);

// Centiseconds since midnight and back (reduced to one day).
long jx_time_to_csecs(long time);
long jx_csecs_to_time(long csecs);
// Moves a date and time by a signed count of centiseconds, carrying days.
void jx_datetime_add(long *date, long *time, std::int64_t csecs);
void jx_datetime_sub(long *date, long *time, std::int64_t csecs);

// Order of the numbers of a date text.
enum jx_date_order { JX_DATE_YMD, JX_DATE_DMY, JX_DATE_MDY };

// Reads a date text: three groups of digits separated by any non-digits in
// the given order ("2004-05-06", "06.05.2004"), or one group of 8 or 6
// digits (CCYYMMDD / YYMMDD in that order).  A two-digit year means
// 1950-2049.  0 when the text holds no digit, -1 when the digits form no
// valid date.
long jx_date_from_text(const char *text, jx_date_order order);
// Reads a time text: up to four groups of digits (hours, minutes, seconds,
// hundredths: "12:34", "12:34:56", "12:34:56.78") or one group of 4, 6 or 8
// digits (HHMM, HHMMSS, HHMMSSCC).  0 when the text holds no digit, -1 when
// the digits form no valid time.
long jx_time_from_text(const char *text);

// Dates as Julian Day Numbers, times of day in milliseconds and the
// combined s_datetime, with conversion between local time and UTC through
// the system's time-zone rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/class_descriptor.h"

// Day number: Julian Day Number (0 = no date).  Time of day: milliseconds
// since midnight, 0..86399999 (-1 = no time).
enum { S_ZONE_LOCAL = -1, S_ZONE_UTC = 2 };

struct s_datetime {
    int32_t time; // ms since midnight, -1 none
    int32_t day;  // day number, 0 none
    int32_t zone; // S_ZONE_LOCAL or S_ZONE_UTC; other values are carried along
};

// Day numbers.  Years below 100 mean 19xx; dates are not validated (day 31
// of a 30-day month is the first of the next month).
int32_t s_date_from_ymd(int year, int month, int day);
int32_t s_date_make(int year, int month, int day);
void s_date_to_ymd(int32_t day, int *year, int *month, int *mday);
int s_date_year(int32_t day);
int s_date_month(int32_t day);
int s_date_day(int32_t day);
int s_date_weekday(int32_t day);              // 1 Monday ... 7 Sunday
const char *s_date_weekday_name(int weekday); // "Mon".."Sun", "" otherwise
int s_date_day_of_year(int32_t day);
int s_date_days_in_month(int32_t day);
int s_date_days_in_year(int32_t day);
int s_date_is_leap_year(int year);
int32_t s_date_last_weekday(int32_t day, int weekday);
int32_t s_date_add_days(int32_t day, int32_t n);
int32_t s_date_diff(int32_t first, int32_t second); // second - first
int32_t s_date_add_months(int32_t day, int32_t n);
int32_t s_date_add_years(int32_t day, int32_t n);
int32_t s_date_today();
// Format 1: "%04d-%02d-%02d"; any other format or day 0 gives "".
char *s_date_to_text(int32_t day, char *buffer, std::size_t size, int format);
int32_t s_date_from_text(const char *text, int format);

// Times of day.
int s_time_is_valid(int hour, int minute, int second, int msec);
int32_t s_time_make(int hour, int minute, int second, int msec);
int32_t s_time_make_hms(int hour, int minute, int second);
int32_t s_time_from_seconds(int32_t seconds);
int32_t s_time_now();
int s_time_hour(int32_t t);
int s_time_minute(int32_t t);
int s_time_second(int32_t t);
int s_time_msec(int32_t t);
int32_t s_time_add(int32_t t, int32_t ms);
int32_t s_time_diff(int32_t first, int32_t second);
// Format 1: "%02d:%02d:%02d"; any other format or time -1 gives "".
char *s_time_to_text(int32_t t, char *buffer, std::size_t size, int format);
int32_t s_time_from_text(const char *text, int format);

// Date-time values.
s_datetime *s_datetime_new();
s_datetime *s_datetime_clone(const s_datetime *value);
s_datetime s_datetime_make(int year, int month, int day, int hour, int minute, int second, int msec,
                           int zone);
s_datetime s_datetime_make_hms(int year, int month, int day, int hour, int minute, int second, int zone);
s_datetime s_datetime_from_parts(int32_t day, int32_t time, int zone);
s_datetime s_datetime_now();
s_datetime s_datetime_add_days(s_datetime value, int32_t n);
s_datetime s_datetime_add_months(s_datetime value, int32_t n);
s_datetime s_datetime_add_years(s_datetime value, int32_t n);
s_datetime s_datetime_last_weekday(s_datetime value, int weekday);
s_datetime s_datetime_add_msecs(s_datetime value, int64_t ms);
int64_t s_datetime_diff_seconds(s_datetime first, s_datetime second);
int s_datetime_equal(s_datetime a, s_datetime b);
int s_datetime_less(s_datetime a, s_datetime b);
int s_datetime_greater(s_datetime a, s_datetime b);
int s_datetime_less_equal(s_datetime a, s_datetime b);
int s_datetime_greater_equal(s_datetime a, s_datetime b);
int s_datetime_is_valid(s_datetime value);
s_datetime s_datetime_clear();
// Format 1: "%04d-%02d-%02dT%02d:%02d:%02d"; "" when not valid.
char *s_datetime_to_text(s_datetime value, char *buffer, std::size_t size, int format);
s_datetime s_datetime_from_text(const char *text, int format);
s_datetime s_datetime_from_unix(uint32_t seconds, int zone);
int64_t s_datetime_to_unix(s_datetime value);
s_datetime s_datetime_to_utc(s_datetime value);
s_datetime s_datetime_to_local(s_datetime value);

// Descriptors "s_date" and "s_time" (the number in the slot) and
// "s_datetime" (an owned heap value).  Their compare follows the container
// convention (0 equal, negative/positive for order; s_datetime by day, then
// time).
const class_descriptor *s_date_descriptor();
const class_descriptor *s_time_descriptor();
const class_descriptor *s_datetime_descriptor();

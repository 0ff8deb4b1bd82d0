// Date and time texts of the web pages and the billing, on date numbers
// yyyymmdd and time numbers hhmmsscc, and durations in seconds.  Functions
// that return a shared buffer return the same buffer on every call,
// overwritten by the next call of that function.
#pragma once

#include <cstddef>

// Days of a month (1-12) of a year; 0 for a month out of range.
int days_in_month(int year, int month);
// Date number of the first word of a date-and-time text ("2004-05-06
// 12:34:56"); 0 for none or a word without digits, -1 for no valid date.
long date_from_text(const char *text);
// Time number of the part after the first blank, or else after the first
// 'T'; 0 when there is no such part.
long time_from_text(const char *text);

const char *time_to_text(long time); // "12:34:56", shared 32 bytes
const char *date_to_text(long date); // "06.05.2004", shared 32 bytes
char *datetime_to_text_buf(long date, long time, char *buffer, std::size_t size); // "06.05.2004 12:34:56"
const char *datetime_to_text(long date, long time);                               // shared 64 bytes
char *datetime_to_iso_buf(long date, long time, char *buffer, std::size_t size);  // "2004-05-06T12:34:56"
const char *datetime_to_iso(long date, long time);                                // shared 64 bytes
const char *date_to_iso(long date); // "2004-05-06", shared 64 bytes

// Durations; each returns the count of characters formatted.
int seconds_to_hms_text(char *buffer, std::size_t size, long seconds); // "01:01:01"
int seconds_to_hm_text(char *buffer, std::size_t size, long seconds);  // "01:01"
int seconds_to_ms_text(char *buffer, std::size_t size, long seconds);  // minutes not reduced: "61:01"

// Reads up to three groups of digits from the end of the text: seconds,
// minutes (two digits at most each), then hours.  Minutes and seconds above
// 59 become 59.  The minutes output is required, the others may be none.
void parse_time_hms(const char *text, int *hours, int *minutes, int *seconds);
// Hours and minutes ("8" is 8:00, "7:75" is 7:59), both limited to 0-59.
void parse_time_hm(const char *text, int *first, int *second);

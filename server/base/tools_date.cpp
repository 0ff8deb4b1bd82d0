/*
 * Converts between date or time numbers and their texts, and between durations in seconds and
 * clock-like texts. The calendar work is left to the jx_date functions; this code cuts the input
 * into parts and sets the output layout. Each function returning a shared text has its own static
 * buffer, so a date text and a time text can be used side by side, but two results of the same
 * function cannot. Duration parsing runs through parse_time_hms, which reads from the end of the
 * text.
 */
#include "server/base/tools_date.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_date.h"

namespace
{

// Gives the hours modulo 3600, since 12960000 seconds are 3600 hours: 12963600 seconds are 3601
// hours and yield 1.
int hours_of(long seconds)
{
    return static_cast<int>(seconds / 3600 - seconds / 12960000 * 3600);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

int days_in_month(int year, int month)
{
    return jx_days_in_month(year, month);
}

long date_from_text(const char *text)
{
    if (!text)
        return 0;
    char word[32];
    std::size_t n = 0;
    // Stops at the first blank or after 31 characters, leaving room for the terminator. A text
    // that starts with a blank gives an empty word.
    while (text[n] && text[n] != ' ' && n < sizeof word - 1) {
        word[n] = text[n];
        ++n;
    }
    word[n] = 0;
    return jx_date_from_text(word, JX_DATE_YMD);
}

long time_from_text(const char *text)
{
    if (!text)
        return 0;
    // The blank is tried first, so a 'T' counts only in a text without blanks. A bare "12:34:56"
    // has neither and gives 0.
    const char *part = std::strchr(text, ' ');
    if (!part)
        part = std::strchr(text, 'T');
    if (!part)
        return 0;
    return jx_time_from_text(part + 1);
}

const char *time_to_text(long time)
{
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2i:%.2i:%.2i", jx_time_hour(time), jx_time_minute(time),
                  jx_time_second(time));
    return buffer;
}

const char *date_to_text(long date)
{
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2i.%.2i.%.4i", jx_date_day(date), jx_date_month(date),
                  jx_date_year(date));
    return buffer;
}

// Returns the caller's buffer so that the shared-buffer variant can pass it straight on. A text
// that does not fit is cut off but still terminated.
char *datetime_to_text_buf(long date, long time, char *buffer, std::size_t size)
{
    std::snprintf(buffer, size, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", jx_date_day(date), jx_date_month(date),
                  jx_date_year(date), jx_time_hour(time), jx_time_minute(time), jx_time_second(time));
    return buffer;
}

const char *datetime_to_text(long date, long time)
{
    static char buffer[64];
    return datetime_to_text_buf(date, time, buffer, sizeof buffer);
}

char *datetime_to_iso_buf(long date, long time, char *buffer, std::size_t size)
{
    std::snprintf(buffer, size, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", jx_date_year(date), jx_date_month(date),
                  jx_date_day(date), jx_time_hour(time), jx_time_minute(time), jx_time_second(time));
    return buffer;
}

const char *datetime_to_iso(long date, long time)
{
    static char buffer[64];
    return datetime_to_iso_buf(date, time, buffer, sizeof buffer);
}

const char *date_to_iso(long date)
{
    static char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4i-%.2i-%.2i", jx_date_year(date), jx_date_month(date),
                  jx_date_day(date));
    return buffer;
}

// The result is the length the full text needs, as snprintf reports it; a value of size or more
// means that the text was cut.
int seconds_to_hms_text(char *buffer, std::size_t size, long seconds)
{
    return std::snprintf(buffer, size, "%02i:%02i:%02i", hours_of(seconds),
                         static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

// Leftover seconds are dropped, not rounded: 3719 seconds give "01:01".
int seconds_to_hm_text(char *buffer, std::size_t size, long seconds)
{
    return std::snprintf(buffer, size, "%02i:%02i", hours_of(seconds), static_cast<int>(seconds / 60 % 60));
}

int seconds_to_ms_text(char *buffer, std::size_t size, long seconds)
{
    return std::snprintf(buffer, size, "%02i:%02i", static_cast<int>(seconds / 60),
                         static_cast<int>(seconds % 60));
}

// Reading backwards lets short texts fill the small units first: "5" is five seconds and "2:05" is
// two minutes and five seconds. Separators are optional, so "12345" reads as 1:23:45. Any
// character that is not a digit separates groups, including a minus sign.
void parse_time_hms(const char *text, int *hours, int *minutes, int *seconds)
{
    JX_ASSERT(minutes);
    int values[3] = {0, 0, 0}; // seconds, minutes, hours
    // The outputs are zeroed before the early return, so an empty or null text leaves defined
    // values.
    if (hours)
        *hours = 0;
    *minutes = 0;
    if (seconds)
        *seconds = 0;
    if (!text || !*text)
        return;

    // Walk from the end: groups of digits, two at most for seconds and
    // minutes, any number for the hours.
    const char *p = text + std::strlen(text);
    for (int group = 0; group < 3 && p > text; ++group) {
        while (p > text && !is_digit(p[-1]))
            --p;
        if (p == text)
            break;
        const char *end = p;
        // The limit of two digits is what splits a run without separators; the hours take all
        // digits that remain.
        const int limit = group < 2 ? 2 : INT_MAX;
        int count = 0;
        while (p > text && is_digit(p[-1]) && count < limit) {
            --p;
            ++count;
        }
        long value = 0;
        // Stops growing near INT_MAX, so a long run of hour digits neither overflows nor turns
        // negative.
        for (const char *q = p; q < end; ++q)
            value = value < INT_MAX / 10 ? value * 10 + (*q - '0') : INT_MAX;
        values[group] = static_cast<int>(value);
    }
    for (int i = 0; i < 3; ++i)
        if (values[i] < 0)
            values[i] = 0;
    for (int i = 0; i < 2; ++i)
        if (values[i] > 59)
            values[i] = 59;
    if (hours)
        *hours = values[2];
    *minutes = values[1];
    if (seconds)
        *seconds = values[0];
}

// Hours and minutes are read in the minute and second places of parse_time_hms, which is why the
// hour is limited to 59 and not 23. In a text with three groups the first is dropped: "1:30:00"
// gives 30 and 0.
void parse_time_hm(const char *text, int *first, int *second)
{
    static char extended[10];
    // A text of one or two characters is taken as the hour alone. Without the added ":00" its
    // digits would land in the minutes.
    if (text && std::strlen(text) <= 2) {
        std::snprintf(extended, sizeof extended, "%s:00", text);
        text = extended;
    }
    parse_time_hms(text, nullptr, first, second);
}

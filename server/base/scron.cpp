/*
 * Sends debug messages to one chosen destination and tests schedule texts against a date and time.
 * The log functions share one settings object that the writers consult on each call, so a change
 * takes effect with the next message. The matcher keeps no state: it splits the text at blanks
 * into fields and each field at commas into items, and reads an item as a range with a step.
 */
#include "server/base/scron.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/platform/jx_date.h"

namespace
{

struct log_settings {
    int on = 0;
    int hex_dump = 0;
    log_callback callback = nullptr;
    std::FILE *file = nullptr;
};

log_settings settings;

} // namespace

int log_enable(int on)
{
    settings.on = on;
    return 0;
}

int log_message(const char *format, ...)
{
    if (!settings.on)
        return 0;
    va_list args;
    va_start(args, format);
    int result;
    // A set file takes precedence over the callback here, while log_text prefers the callback.
    if (settings.callback && !settings.file) {
        // The buffer is static, so the next message overwrites the text; a callback that needs it
        // longer has to copy it.
        static char buffer[1024];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        result = settings.callback(buffer);
    } else {
        // Every message ends its line, also one written without a line end,
        // so that the next never runs on after it.
        va_list counting;
        // Measuring uses up an argument list, so it works on a copy and leaves args for the real
        // formatting.
        va_copy(counting, args);
        const int length = std::vsnprintf(nullptr, 0, format, counting);
        va_end(counting);
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length > 0)
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        if (text.empty() || text.back() != '\n')
            text += '\n';
        // Standard output is buffered with the console's lines; the event
        // loop flushes them.
        std::FILE *out = settings.file ? settings.file : stdout;
        result =
            std::fwrite(text.data(), 1, text.size(), out) == text.size() ? static_cast<int>(text.size()) : -1;
        if (settings.file)
            std::fflush(settings.file);
    }
    va_end(args);
    return result;
}

int log_text(const char *text)
{
    if (!settings.on || !text)
        return 0;
    if (settings.callback)
        return settings.callback(text);
    return std::fputs(text, stdout) < 0 ? -1 : static_cast<int>(std::strlen(text));
}

std::FILE *log_open(const char *path)
{
    // Opens for appending. A null path or a failed open also clears the stored file, so messages
    // go back to the callback or standard output.
    std::FILE *file = path ? std::fopen(path, "ae") : nullptr;
    settings.file = file;
    return file;
}

void log_set_file(std::FILE *file)
{
    settings.file = file;
}

// Closes whichever stream is set, also one given through log_set_file, whose caller must then not
// close it again.
void log_close()
{
    if (settings.file)
        std::fclose(settings.file);
    settings.file = nullptr;
}

log_callback log_set_callback(log_callback callback)
{
    settings.callback = callback;
    return callback;
}

void log_set_hex_dump(int on)
{
    settings.hex_dump = on;
}

void log_hex_dump(const void *bytes, std::size_t length)
{
    if (!settings.hex_dump || !bytes)
        return;
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (std::size_t at = 0; at < length; at += 16) {
        char line[16 * 3 + 1];
        std::size_t used = 0;
        for (std::size_t i = at; i < length && i < at + 16; ++i)
            used += std::snprintf(line + used, sizeof line - used, "%02x ", p[i]);
        line[used] = 0;
        log_message("%s\n", line);
    }
}

// --- schedule matcher -------------------------------------------------------

namespace
{

struct field_bounds {
    int lowest, highest;
};

constexpr field_bounds bounds[5] = {{0, 59}, {0, 23}, {0, 31}, {1, 12}, {0, 7}};

// Leading decimal digits; none read as 0.  Saturates instead of wrapping.
long leading_number(std::string_view text)
{
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // The value stops growing at seven digits, at most 9999999, which fits a 32-bit long and
        // still lies above every bound.
        if (value < 1000000)
            value = value * 10 + (c - '0');
    }
    return value;
}

struct item_result {
    bool valid;
    bool matches;
};

// One item of a field: "*", "n", "n-m", "n/s", "*/s" or "n-m/s".
item_result match_item(std::string_view item, const field_bounds &b, long value, bool check)
{
    // The last separator decides what the next number is: an end after "-", a step after "/". An
    // end of -1 means none was given.
    enum { reading_start, reading_end, reading_step } state = reading_start;
    long start = 0, end = -1, step = 1;
    bool valid = true;

    auto take = [&](std::string_view number, bool first) {
        switch (state) {
        case reading_start:
            if (first && !number.empty() && number[0] == '*') {
                start = b.lowest;
                end = b.highest;
            } else {
                start = leading_number(number);
            }
            break;
        case reading_end:
            end = leading_number(number);
            break;
        case reading_step:
            step = leading_number(number);
            break;
        }
    };

    std::size_t from = 0;
    for (std::size_t i = 0; i <= item.size(); ++i) {
        const char c = i < item.size() ? item[i] : 0;
        if (c != '-' && c != '/' && c != 0)
            continue;
        take(item.substr(from, i - from), from == 0);
        if (c == '-')
            state = reading_end;
        else if (c == '/')
            state = reading_step;
        from = i + 1;
    }

    // Without an end the range is the start alone, so "5" and "5/15" both cover only 5.
    if (end == -1)
        end = start;
    // An out-of-range number is pulled to the nearest bound and marked invalid. Only check mode
    // reports the mark; when matching, minute 75 counts as 59.
    auto clamp = [&](long &n) {
        if (n > b.highest) {
            n = b.highest;
            valid = false;
        } else if (n < b.lowest) {
            n = b.lowest;
            valid = false;
        }
    };
    clamp(start);
    clamp(end);
    const long width = b.highest - b.lowest + 1;
    // A step of the full width or more can hit only the start, so the cap changes no result.
    if (step > width)
        step = width;
    // A step of 0 ("*/0", "5/") is malformed: it matches nothing.
    if (step <= 0)
        return {false, false};
    if (check)
        return {valid, false};
    return {valid, start <= value && value <= end && (value - start) % step == 0};
}

// Splits at every single blank: two blanks in a row make an empty field.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

} // namespace

int scron_match(const char *schedule, long date, long time)
{
    const bool check = date == -1;
    const std::vector<std::string_view> fields = split(schedule ? schedule : "", ' ');
    bool valid = true;

    // Fields after the fifth are ignored, and missing or empty ones set no condition; a null
    // schedule therefore matches at any time.
    for (std::size_t f = 0; f < 5 && f < fields.size(); ++f) {
        if (fields[f].empty())
            continue;
        long value = 0;
        if (!check) {
            switch (f) {
            case 0:
                // For time 14300000 the remainder 300000 gives minute 30, and the hour case gets
                // 14; seconds and hundredths play no part.
                value = time % 1000000 / 10000;
                break;
            case 1:
                value = time / 1000000;
                break;
            case 2:
                value = date % 100;
                break;
            case 3:
                value = date % 10000 / 100;
                break;
            default:
                value = jx_date_weekday(date);
                break;
            }
        }
        bool matched = false;
        for (std::string_view item : split(fields[f], ',')) {
            const item_result r = match_item(item, bounds[f], value, check);
            // In check mode no item reports a match, so the loop runs through all of them.
            valid = valid && r.valid;
            if (r.matches) {
                matched = true;
                break;
            }
        }
        // One failing field decides: day of month and weekday must both match when both are given.
        if (!check && !matched)
            return 0;
    }
    return check ? valid : 1;
}

/*
 * Converts between the text forms HTTP uses and plain values. Query texts are cut into pairs first
 * and decoded afterwards, then stored in a table; the splitting needs no table, so it can run
 * apart from the storing. Base64 and dates are each written and read by a matching pair of
 * functions, and the date functions share the name tables below. The address test walks a mask
 * from left to right until a pattern matches. Nothing here keeps state between calls.
 */
#include "server/platform/jx_http.h"

#include "server/platform/jx_mem.h"
#include "server/platform/jx_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

// Gives 0 to 15, or -1 for any other character, including the terminating zero. The decoders rely
// on that -1 to leave an incomplete escape alone.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // tolower is undefined for negative values, so bytes above 127 have to pass through unsigned
    // char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes one name or value that has already been cut out of the query: "%41+b" becomes "A b".
std::string form_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Runs of plain bytes go over whole (a form value may be megabytes).
        const std::size_t special = std::min(text.find_first_of("+%", i), text.size());
        out.append(text.substr(i, special - i));
        i = special;
        if (i == text.size())
            break;
        if (text[i] == '+') {
            out += ' ';
        } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            char byte = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits; the increment at the end of the loop skips the percent sign.
            i += 2;
            // An encoded line end "%0D%0A" thus arrives as a single newline. A carriage return
            // that stands unencoded is copied with its run.
            if (byte != '\r')
                out += byte;
        } else {
            // Just the percent sign is consumed, so what follows it is scanned again: "%+" gives a
            // percent sign and a space.
            out += '%';
        }
        ++i;
    }
    return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Counts from 0 as tm_mon does. The -1 for an unknown name is later refused by valid_fields.
int month_number(const char *name)
{
    for (int i = 0; i < 12; ++i)
        if (jx_lexcmp(name, kMonths[i]) == 0)
            return i;
    return -1;
}

// Short and long day names are both accepted, whichever date form the text has.
bool day_name(const char *name)
{
    for (int i = 0; i < 7; ++i)
        if (jx_lexcmp(name, kDays[i]) == 0 || jx_lexcmp(name, kLongDays[i]) == 0)
            return true;
    return false;
}

// Second 60 is let through for leap seconds, and years before 1900 are refused because tm_year
// counts from there.
bool valid_fields(const struct tm &tm)
{
    return tm.tm_mon >= 0 && tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour >= 0 && tm.tm_hour <= 23 &&
           tm.tm_min >= 0 && tm.tm_min <= 59 && tm.tm_sec >= 0 && tm.tm_sec <= 60 && tm.tm_year >= 0;
}

} // namespace

std::string jx_http_escape_line(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: as negative chars, those above 127 would pass the test for
    // control bytes and be escaped.
    for (unsigned char c : text) {
        // The percent sign is escaped too, so that jx_http_unescape restores the text exactly: a
        // newline becomes "%0A", while a literal "%0A" becomes "%250A".
        if (c < 32 || c == 127 || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::size_t jx_http_unescape(char *text)
{
    if (!text)
        return 0;
    // Writing over the input works because three bytes shrink to one, so the write position never
    // gets ahead of the read position.
    char *out = text;
    for (const char *in = text; *in; ++in) {
        // The tests run in order and stop at the first failure, so a text ending in "%" or "%4" is
        // not read past its terminating zero.
        if (in[0] == '%' && hex_value(in[1]) >= 0 && hex_value(in[2]) >= 0) {
            *out++ = static_cast<char>(hex_value(in[1]) * 16 + hex_value(in[2]));
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}

int jx_http_query_parse(jx_strtab *table, const char *query)
{
    return query ? jx_http_query_parse_text(table, query) : 0;
}

int jx_http_query_parse_text(jx_strtab *table, std::string_view query)
{
    if (!table)
        return 0;
    const jx_http_pairs pairs = jx_http_query_pairs(query);
    jx_http_pairs_store(table, pairs);
    // Repeated names are counted each time, so the result may be larger than the number of entries
    // the table gains.
    return static_cast<int>(pairs.size());
}

jx_http_pairs jx_http_query_pairs(std::string_view rest)
{
    jx_http_pairs pairs;
    if (!rest.empty() && rest.front() == '&')
        rest.remove_prefix(1);
    while (!rest.empty()) {
        // The split comes before the decoding, so an encoded separator stays part of its value:
        // "a=1%262;b" gives the one pair "a" with "1&2", and "b" is dropped for want of "=".
        std::size_t end = rest.find_first_of("&;");
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            continue;
        pairs.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
    return pairs;
}

void jx_http_pairs_store(jx_strtab *table, const jx_http_pairs &pairs)
{
    // The order matters: a later pair with the same name has to be set last to win.
    for (const auto &[name, value] : pairs)
        jx_strtab_set(table, name.c_str(), value.c_str());
}

char *jx_base64_encode(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Four characters for every three bytes begun, plus the terminating zero: 4 bytes need (4 + 2)
    // / 3 * 4 + 1 = 9.
    char *out = static_cast<char *>(jx_alloc((size + 2) / 3 * 4 + 1));
    char *p = out;
    for (std::size_t i = 0; i < size; i += 3) {
        // Three bytes form a 24-bit group that is read out as four 6-bit indexes. Absent bytes
        // stay zero and their characters become "=": the single byte 77 gives indexes 19 and 16,
        // hence "TQ==".
        unsigned v = bytes[i] << 16;
        if (i + 1 < size)
            v |= bytes[i + 1] << 8;
        if (i + 2 < size)
            v |= bytes[i + 2];
        *p++ = kAlphabet[v >> 18 & 63];
        *p++ = kAlphabet[v >> 12 & 63];
        *p++ = i + 1 < size ? kAlphabet[v >> 6 & 63] : '=';
        *p++ = i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    *p = '\0';
    return out;
}

// On failure the output may already hold some decoded bytes, and the count is not written.
int jx_base64_decode(const char *text, unsigned char *out, std::size_t out_size, std::size_t *decoded)
{
    if (!text || !out || out_size == 0)
        return 0;
    std::size_t count = 0;
    // Bits are collected here six at a time and taken off the top eight at a time. Older bits may
    // be shifted out, since only the lowest ones, counted by bits, are still pending.
    unsigned acc = 0;
    int bits = 0;
    int padding = 0;
    int sextets = 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        // strchr would also find the terminating zero, but the loop ends before c can be zero.
        const char *pos = std::strchr(kAlphabet, c);
        if (!pos || padding)
            return 0; // a data character after padding is malformed too
        acc = acc << 6 | static_cast<unsigned>(pos - kAlphabet);
        bits += 6;
        ++sextets;
        if (bits >= 8) {
            bits -= 8;
            // Keeps one byte free for the terminating zero: three decoded bytes need an out_size
            // of 4.
            if (count + 1 >= out_size)
                return 0;
            out[count++] = static_cast<unsigned char>(acc >> bits & 0xFF);
        }
    }
    // A lone last character carries 6 bits, too few for a byte. Padding may be left out, but if
    // present it must complete a group of four: "TQ" and "TQ==" are accepted, "TQ=" is not.
    if (sextets % 4 == 1 || padding > 2 || (padding && (sextets + padding) % 4 != 0))
        return 0;
    out[count] = 0;
    if (decoded)
        *decoded = count;
    return 1;
}

// Names come from the fixed English tables instead of strftime, so the locale cannot change them.
// An unknown form is written as RFC 1123.
char *jx_http_date_format(std::time_t when, jx_http_date_form form, char *buffer)
{
    struct tm tm {
    };
    gmtime_r(&when, &tm);
    switch (form) {
    case JX_HTTP_DATE_RFC850:
        std::snprintf(buffer, JX_HTTP_DATE_SIZE, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kLongDays[tm.tm_wday],
                      tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    case JX_HTTP_DATE_ASCTIME:
        std::snprintf(buffer, JX_HTTP_DATE_SIZE, "%s %s %2d %02d:%02d:%02d %04d", kDays[tm.tm_wday],
                      kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
        break;
    default:
        std::snprintf(buffer, JX_HTTP_DATE_SIZE, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                      tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    }
    return buffer;
}

int jx_http_date_parse(const char *text, std::time_t *when)
{
    if (!text || !when)
        return 0;
    // Each size is the width limit in the sscanf formats plus the terminating zero; change them
    // together.
    char day[16] = "", month[4] = "", zone[4] = "";
    // The end offset is set only once all fields before it have matched, and it does not count in
    // sscanf's result. A failed form may leave some variables filled, but the next one must match
    // all of its own fields to be accepted.
    int mday = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    struct tm tm {
    };
    // RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT
    bool rfc1123 = std::sscanf(text, "%15[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3s%n", day, &mday, month,
                               &year, &hour, &minute, &second, zone, &used) == 8 &&
                   year >= 1000;
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    bool rfc850 = !rfc1123 && std::sscanf(text, "%15[A-Za-z], %2d-%3[A-Za-z]-%4d %2d:%2d:%2d %3s%n", day,
                                          &mday, month, &year, &hour, &minute, &second, zone, &used) == 8;
    // asctime: Sun Nov  6 08:49:37 1994
    bool asctime_form = !rfc1123 && !rfc850 &&
                        std::sscanf(text, "%15[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", day, month, &mday,
                                    &hour, &minute, &second, &year, &used) == 7;
    // So 94 becomes 1994 and 24 becomes 2024; a year written with four digits in this form is
    // kept.
    if (rfc850 && year < 100)
        year += year >= 70 ? 1900 : 2000;
    // This form carries no zone, so one is filled in to pass the common check below.
    if (asctime_form)
        std::strcpy(zone, "GMT");
    if (!rfc1123 && !rfc850 && !asctime_form)
        return 0;
    if (!day_name(day) || jx_lexcmp(zone, "GMT") != 0)
        return 0;
    while (text[used] == ' ' || text[used] == '\t')
        ++used;
    if (text[used] != '\0' && text[used] != ';') // IE sends "; length=..."
        return 0;
    tm.tm_mon = month_number(month);
    tm.tm_mday = mday;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    if (!valid_fields(tm))
        return 0;
    *when = timegm(&tm);
    return 1;
}

int jx_address_permitted(const char *address, const char *mask)
{
    if (!address || !mask)
        return 0;
    std::string_view rest(mask);
    std::string_view addr(address);
    while (!rest.empty()) {
        std::size_t start = rest.find_first_not_of(" \t,\r\n");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        std::size_t end = rest.find_first_of(" \t,\r\n");
        std::string_view pattern = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        bool deny = pattern.front() == '!';
        if (deny)
            pattern.remove_prefix(1);
        bool match;
        // A lone "*" compares two empty prefixes and so matches any address. A lone "!" leaves an
        // empty pattern, which matches nothing.
        if (!pattern.empty() && pattern.back() == '*')
            match = addr.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
        else
            match = !pattern.empty() && addr == pattern;
        if (match)
            return deny ? 0 : 1;
    }
    return 0;
}

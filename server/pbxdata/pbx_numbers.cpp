/*
 * Turns phone numbers between their written, stored and dialled forms, using the area code and
 * line prefix of the pool and the country and carrier settings. normalize_number brings a written
 * number to digits with its area code, phonebook_dial_form takes the own area code off again and
 * can add the line prefix, and line_select_number puts a LAN line's name in front. The carrier
 * functions share a table that cbc_prefix_table_load must fill first. The number plan is cached,
 * and some results lie in static buffers that the next call overwrites.
 */
#include "server/pbxdata/pbx_numbers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"

namespace
{

int plan_kind = -1; // not read yet

// A text begins with a prefix when the prefix is at most as long and equal
// to its start; an empty prefix matches only an empty text.
bool begins_with(const char *text, const char *prefix)
{
    // Comparing zero characters would match any text; with this test an area code that is not set
    // removes nothing from a number.
    if (!prefix[0])
        return !text[0];
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Decimal value of a setting; a text without digits gives 0.
int decimal(const char *text)
{
    return static_cast<int>(std::strtol(text ? text : "", nullptr, 10));
}

// Copies the text and frees the pool's buffer at once, so callers own nothing that needs freeing.
// A text that is not delivered becomes an empty string.
std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string result = text ? text : "";
    jx_free(text);
    return result;
}

// strchr also finds the closing zero of its text, so c is tested first to keep a zero byte from
// counting as a dial character.
bool is_dial_char(char c)
{
    return c && std::strchr("0123456789#*", c);
}

// Length of the carrier part, kept between 0 and the number's length.
std::size_t cbc_span(const cbc_prefix_table *table, const char *number)
{
    // The length comes from the settings and not from the number: a carrier length of 5 on "0101"
    // is cut to 4, so that callers stay inside the text.
    const int length = cbc_prefix_length(table, number);
    if (length <= 0)
        return 0;
    const std::size_t available = std::strlen(number);
    return static_cast<std::size_t>(length) < available ? static_cast<std::size_t>(length) : available;
}

} // namespace

// The result is valid until the next call and holds at most 31 characters; a caller that needs it
// longer must copy it.
const char *pbx_area_code(cfg_pool *pool)
{
    static char shared[32];
    const std::string code = element_text(pool, CFG_AREA_CODE);
    std::snprintf(shared, sizeof shared, "%s", code.c_str());
    return shared;
}

int number_plan_kind()
{
    if (plan_kind < 0)
        plan_kind = decimal(ini_get("country:np", "0"));
    return plan_kind;
}

// Must follow a change of "country:np"; until then number_plan_kind keeps giving the value it read
// first.
void number_plan_cache_reset()
{
    plan_kind = -1;
}

int number_wants_line_prefix(const char *number)
{
    return number && (number[0] == '!' || number[0] == '#') ? 0 : 1;
}

// Appends to out without clearing it. With country code 49 and area prefix 0, "+49 (0)30 123"
// becomes "030123": the code gives way to 0, the group (0) is dropped, and spaces are not copied.
// An empty number adds nothing.
void normalize_number(cfg_pool *pool, const char *number, safestring *out)
{
    const int plan = number_plan_kind();
    if (!number || !number[0])
        return;
    const bool wants_prefix = number_wants_line_prefix(number);
    // A text with '@' is an address and not a dial number, so it is passed on whole, leading
    // spaces included.
    if (std::strchr(number, '@')) {
        safestring_append(out, number);
        return;
    }

    const char *p = number;
    while (*p == ' ')
        ++p;

    // first_digit set means that no area code may be put in front any more; plus remembers that a
    // country code was handled, which matters for the trunk zero in brackets.
    bool plus = false;
    bool first_digit = false;
    if (*p == '+') {
        ++p;
        const char *country = ini_get("contact:country_code", "49");
        if (country[0] && begins_with(p, country)) {
            // Own country: the country code gives way to the national prefix.
            safestring_append(out, ini_get("contact:area_prefix", "0"));
            p += std::strlen(country);
        } else {
            // Foreign: two characters of the country code go with the
            // international prefix; the rest follows in the scan.
            safestring_append(out, ini_get("contact:foreign_prefix", "00"));
            for (int i = 0; i < 2 && *p; ++i, ++p)
                if (is_dial_char(*p))
                    safestring_append_char(out, *p);
        }
        plus = true;
        first_digit = true;
    } else {
        // A number that starts with '!' or '#' begins with first_digit set and so never gets the
        // area code.
        first_digit = !wants_prefix;
    }

    bool skip = false;
    for (; *p; ++p) {
        const char c = *p;
        if (c == '(') {
            const char *close = std::strchr(p + 1, ')');
            // A bracket that is never closed counts up to the end of the text. After a plus,
            // "(030)" loses its first zero here and the rest is copied.
            const std::size_t inside = close ? static_cast<std::size_t>(close - (p + 1)) : std::strlen(p + 1);
            if (inside == 1)
                skip = true; // a group such as (0) is dropped whole
            else if (plus && p[1] == '0')
                ++p; // the trunk zero after an international prefix
        } else if (c == ')') {
            skip = false;
        } else if (is_dial_char(c) && !skip) {
            // With area code 030, "12345" becomes "03012345", while "0171" stays as it is because
            // its leading zero already marks a full number. Plan 1 adds no area code.
            if (!first_digit && c != '0' && c != '*' && c != '#' && plan != 1)
                safestring_append(out, pbx_area_code(pool));
            safestring_append_char(out, c);
            first_digit = true;
        }
    }
}

// With area code 030 and line prefix 0, "03012345" becomes "012345". The result lies in a static
// buffer, so it must not be passed back in as number: source and target would overlap.
const char *phonebook_dial_form(cfg_pool *pool, const char *number, int with_line_prefix)
{
    static char shared[256];
    if (!number)
        number = "";
    const char *rest = number;
    if (number_plan_kind() != 1) {
        const char *area = pbx_area_code(pool);
        if (begins_with(number, area))
            rest = number + std::strlen(area);
    }
    const std::string prefix = with_line_prefix ? element_text(pool, CFG_LINE_PREFIX) : std::string();
    std::snprintf(shared, sizeof shared, "%s%s", prefix.c_str(), rest);
    return shared;
}

const char *strip_line_prefix(cfg_pool *pool, const char *number)
{
    if (!number)
        return number;
    const std::string prefix = element_text(pool, CFG_LINE_PREFIX);
    // Numbers of up to three characters stay whole: with prefix 0, "0123" gives "123" but "012" is
    // kept. The result points into the caller's text.
    if (!prefix.empty() && std::strlen(number) > 3 && begins_with(number, prefix.c_str()))
        return number + prefix.size();
    return number;
}

void cbc_prefix_table_load(cbc_prefix_table *table)
{
    static constexpr const char *prefix_defaults[4] = {"010", "0100", "", ""};
    static constexpr const char *length_defaults[4] = {"5", "6", "0", "0"};
    for (int i = 0; i < 4; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "bill:cbc_prefix_%i", i + 1);
        // The table keeps the pointer from ini_get and not a copy, so it depends on that text
        // staying in place.
        table->prefix[i] = ini_get(key, prefix_defaults[i]);
        std::snprintf(key, sizeof key, "bill:cbc_len_%i", i + 1);
        table->length[i] = decimal(ini_get(key, length_defaults[i]));
    }
}

int cbc_prefix_length(const cbc_prefix_table *table, const char *number)
{
    if (!number)
        return 0;
    // Goes from the last prefix to the first, so that by default "0100" is tried before the
    // shorter "010", which would match the same numbers: "010012345" gives 6 and "0101312345"
    // gives 5.
    for (int i = 3; i >= 0; --i) {
        const char *prefix = table->prefix[i];
        if (prefix && prefix[0] && begins_with(number, prefix))
            return table->length[i];
    }
    return 0;
}

// The result points into number. By default "0101312345" gives "12345"; a number without a carrier
// prefix comes back unchanged.
const char *strip_cbc_prefix(const cbc_prefix_table *table, const char *number)
{
    if (!number)
        return number;
    return number + cbc_span(table, number);
}

// The counterpart of strip_cbc_prefix: both cut at the same place, so the two parts together give
// the number again.
void append_cbc_prefix(const cbc_prefix_table *table, const char *number, safestring *out)
{
    if (!number)
        return;
    const std::size_t n = cbc_span(table, number);
    if (n)
        safestring_append_bytes(out, number, n);
}

int line_select_number(cfg_pool *pool, safestring *out, const char *number, const char *line_name)
{
    if (!number)
        number = "";
    // Set before the checks, so that each return of 0 leaves the plain number in out.
    safestring_set(out, number);
    if (!line_name || !line_name[0] || number[0] == '*')
        return 0;
    const std::uint8_t *line = line_by_name(pool, line_name);
    if (!line)
        return 0;
    const std::uint8_t *port = line_s0_port(pool, line);
    // Only a line on a LAN port is selected by name. For a line "sip1" the number 123 becomes
    // "*00sip1#123".
    if (!port || !(s0_port_flags(port) & S0_LAN))
        return 0;
    safestring_set(out, "*00");
    safestring_append(out, line_name);
    safestring_append_char(out, '#');
    safestring_append(out, number);
    return 1;
}

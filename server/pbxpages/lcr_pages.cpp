/*
 * Moves the LCR tables of a configuration pool to and from a line-based text file, and builds the
 * web pages around that. An upload is first parsed against the pool's table sizes into a list of
 * writes, and the pool is touched only once the whole text has been accepted. Applying resets the
 * tables to defaults, replays the writes and then restores the flags of elements that ended
 * unchanged. The export emits its lines in the order the reader's states expect, so the two have
 * to be changed together. Upload and download share one permission check.
 */
#include "server/pbxpages/lcr_pages.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/lcr_editors.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

constexpr std::size_t kMaxText = 254;
// Doubles as the fill byte of profile rows and the default S0 byte, so a table entry that is
// absent reads as 0xFF on both import and export.
constexpr int kNoCarrier = 0xFF;

// Without loaded texts the key itself is shown, so callers always have something to display.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// A null pool, a missing value table or a negative setting counts as 0. Sizes are therefore never
// negative, and loops and range checks built on them simply admit nothing.
int value_of(cfg_pool *pool, const char *name)
{
    const int v = pool && pool->pbx_values ? variables_get_int(pool->pbx_values, name) : 0;
    return v > 0 ? v : 0;
}

bool has(cfg_pool *pool, const char *name)
{
    return pool && pool->pbx_features && variables_get_int(pool->pbx_features, name) != 0;
}

// The file is exchanged by administrators and by users with the "lcr"
// right, asked on every request.
bool may_transfer(navigator_object *navigator)
{
    if (!navigator || !navigator->session || !web_users)
        return false;
    user_object *user = user_of_session(web_users, navigator->session);
    return user && (user_is_admin(user) || user_right(user, "lcr") != nullptr);
}

// The result is a view into the caller's buffer and is valid only as long as that buffer lives. A
// line of blanks gives an empty view.
std::string_view trimmed(std::string_view line)
{
    constexpr const char *blanks = " \t\r\n\v\f";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// The length of text without the blanks at its end.
std::size_t trimmed_end(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
    return last == std::string_view::npos ? 0 : last + 1;
}

bool contains(std::string_view line, std::string_view word)
{
    return line.find(word) != std::string_view::npos;
}

bool begins(std::string_view line, char c)
{
    return !line.empty() && line.front() == c;
}

// The decimal integer at the start of text (leading blanks and a sign
// allowed); none reads as 0, and numbers beyond an int read as INT_MAX or
// INT_MIN so that they fall outside every table.
int number_at(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // The cap at 2^40 keeps the next multiplication by ten far inside a long long, however many
    // digits follow. For example, "99999999999" ends as INT_MAX, while "12,5" stops at the comma
    // and gives 12.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 40);
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A missing word and a word without digits both give 0, so callers that must tell them apart check
// for the word first.
int number_after(std::string_view line, std::string_view word)
{
    const auto at = find_after(line, word);
    return at ? number_at(line.substr(*at)) : 0;
}

// Blanks directly after the word stay in the text: "name= A" yields " A".
std::string rest_after(std::string_view line, std::string_view word)
{
    const auto at = find_after(line, word);
    return at ? std::string(line.substr(*at)) : std::string();
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A text of the file as the pool keeps it and the export writes it back:
// the pool holds no NUL (a text ends at the first), the export no line
// break (a blank stands for it), and the reader no blank at a line's end.
std::string pool_text(std::string_view text)
{
    std::string value(text.substr(0, text.find('\0')));
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // Trimming comes after the replacement because a break at the end has just become a blank:
    // "A\r\n" turns into "A" plus two blanks and then into "A".
    value.resize(trimmed_end(value));
    return value;
}

// The CFG_LCR_ macros at the call sites expand to the three numbers ogrp, ugrp and index.
std::string read_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string value = text ? text : "";
    // The pool hands over an allocated string that this function must release; the copy above is
    // made first, and a null text has become an empty one.
    jx_free(text);
    // A line break inside a text would end its line: blanks keep the file readable.
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return value;
}

// Joins the localized line number with the message whose key is formed from the error code, so a
// new code also needs a text under its own key.
std::string error_text(const lcr_import_result &result)
{
    char line[160];
    localize_snprintf(setup_texts(), "text_pb_imp_line", line, sizeof line, result.line);
    return std::string(line) + " " +
           pbx_text(loc_key_hex8("text_lcr_ul_err", static_cast<std::uint32_t>(result.error)));
}

using element_key = std::tuple<int, int, int>;
// A copy of an element's content and flags, taken before the import so that the final state can be
// compared with it.
struct element_state {
    std::vector<std::uint8_t> bytes;
    std::uint8_t flags;
};

// Takes the elements of groups 60 to 64 only. The bytes are copied rather than referenced, because
// the import overwrites elements in place.
std::map<element_key, element_state> lcr_elements(cfg_pool *pool)
{
    std::map<element_key, element_state> out;
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it)) {
        if (e->ogrp < 60 || e->ogrp > 64)
            continue;
        const std::uint8_t *b = cfgdata_bytes(e);
        out[{e->ogrp, e->ugrp, e->index}] = {std::vector<std::uint8_t>(b, b + e->dl), e->flags};
    }
    return out;
}

} // namespace

// Returns the offset just behind the first occurrence of the word, anywhere in the line. That
// offset may equal the line's length, which substr accepts and turns into an empty rest.
std::optional<std::size_t> find_after(std::string_view line, std::string_view word)
{
    const std::size_t at = line.find(word);
    if (at == std::string_view::npos)
        return std::nullopt;
    return at + word.size();
}

// These sizes bound what the reader accepts and what the export writes, so both must take them
// from the same pool. A null pool gives zero sizes and no features.
lcr_table_sizes lcr_sizes_of(cfg_pool *pool)
{
    lcr_table_sizes s;
    s.carriers = value_of(pool, "#lcr_carrier");
    s.zones = value_of(pool, "#lcr_zones");
    s.profiles_in_zone = value_of(pool, "#lcr_profiles_in_zone");
    // The prefix counts exist for zones 0 to 7 only; code that indexes them has to keep the zone
    // below 8.
    for (int z = 0; z < 8; ++z) {
        char name[32];
        std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", z);
        s.prefixes[z] = value_of(pool, name);
    }
    s.s0 = has(pool, "lcr_s0");
    s.fallback = has(pool, "lcr_fb");
    return s;
}

// A state machine over the lines that never touches the pool. States 4 to 8 read a carrier, 9 to
// 11 a zone, 12 and 13 the table, and state 3 waits for the next block, skipping lines it does not
// know. Carrier and zone blocks may come in any order, but they must precede TABLE, since nothing
// returns to state 3 after it.
lcr_import_result lcr_import_read(const std::string &text, const lcr_table_sizes &sizes)
{
    lcr_import_result result;
    int state = 0;
    int carrier = 0, zone = 0, row = 0, prefix = 0;
    const int rows = sizes.zones * sizes.profiles_in_zone;
    int line_no = 0;
    std::size_t start = 0;
    // Every LF ends a line; the text after the last one is a line too.  An
    // empty upload (a click without a file) is a file without its first
    // line, so it never resets the tables.
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        const std::string_view raw(text.data() + start, end - start);
        // Stepping past the LF also ends the loop: on the last line end equals the text size, so
        // start becomes one more than that.
        start = end + 1;
        ++line_no;
        // Dropping the writes collected so far means a rejected file carries no partial import.
        // The line reported counts from 1.
        auto fail = [&](int error) {
            result.writes.clear();
            result.error = error;
            result.line = line_no;
            return result;
        };
        // The empty text after a final LF counts here as well, so a file of two lines ending in LF
        // is counted as three.
        if (line_no > kLcrMaxLines)
            return fail(LCR_IMP_TOO_MANY_LINES);
        // The raw length is measured, so indentation and a trailing CR count towards the limit.
        if (raw.size() > kLcrMaxLineLength)
            return fail(LCR_IMP_LONG_LINE);
        const std::string_view line = trimmed(raw);
        // The limit applies to the cleaned text, after line breaks, anything from a NUL on and
        // trailing blanks have been dealt with. False means too long, and nothing is queued.
        auto add_text = [&](lcr_write::kind_t kind, int a, int b, std::string value) {
            value = pool_text(value);
            if (value.size() > kMaxText)
                return false;
            result.writes.push_back({kind, a, b, std::move(value), 0, {}});
            return true;
        };
        // Only the low byte is kept: -1 becomes 255, which equals kNoCarrier, and 300 becomes 44.
        auto add_value = [&](lcr_write::kind_t kind, int value) {
            result.writes.push_back({kind, carrier, 0, {}, value & 0xFF, {}});
        };

        // A version-1 file of a pool with S0 bytes carries "s0=" after the
        // colour line: it belongs to the carrier just read.
        if (state == 16) {
            // If the line is not "s0=", it is not consumed: the switch below handles it in state
            // 3, so a "CARRIER " or "ZONE " line directly after the colour is still seen.
            state = 3;
            if (contains(line, "s0=")) {
                if (sizes.s0)
                    add_value(lcr_write::CARRIER_S0, number_after(line, "s0="));
                continue;
            }
        }
        switch (state) {
        case 0:
            if (!contains(line, "JX-LCR"))
                return fail(LCR_IMP_MAGIC);
            state = 1;
            break;
        case 1:
            if (!contains(line, "ver="))
                return fail(LCR_IMP_VERSION);
            result.version = number_after(line, "ver=");
            // Version 3 has one extra line after the version, which state 2 skips whatever it
            // contains. Other numbers are accepted too and only steer how many lines follow a
            // carrier's colour.
            state = result.version == 3 ? 2 : 3;
            break;
        case 2:
            state = 3;
            break;
        case 3:
            if (contains(line, "CARRIER ")) {
                carrier = number_after(line, "CARRIER ");
                // The carrier number is kept for the following lines, so it is checked before any
                // write can use it. Number 4 with four carriers is refused, as they run from 0 to
                // 3.
                if (carrier < 0 || carrier >= sizes.carriers)
                    return fail(LCR_IMP_CARRIER);
                state = 4;
            } else if (contains(line, "ZONE ")) {
                zone = number_after(line, "ZONE ");
                // The separate limit of 8 protects the prefix counts, which state 11 indexes by
                // zone, even if the pool is configured with more zones.
                if (zone < 0 || zone >= sizes.zones || zone >= 8)
                    return fail(LCR_IMP_ZONE);
                state = 9;
            } else if (contains(line, "TABLE")) {
                row = 0;
                state = 12;
            }
            break;
        case 4:
            if (!contains(line, "name="))
                return fail(LCR_IMP_NAME);
            if (!add_text(lcr_write::CARRIER_NAME, carrier, 0, rest_after(line, "name=")))
                return fail(LCR_IMP_TEXT);
            state = 5;
            break;
        case 5:
            if (!contains(line, "number="))
                return fail(LCR_IMP_NUMBER);
            if (!add_text(lcr_write::CARRIER_NUMBER, carrier, 0, rest_after(line, "number=")))
                return fail(LCR_IMP_TEXT);
            state = 6;
            break;
        case 6: // the colour is the PBX's own
            // Version 1 may or may not have an S0 line next, which state 16 decides. Version 2 and
            // later have a fallback line first.
            state = result.version <= 1 ? 16 : 7;
            break;
        case 7: // the fallback line is fixed
            // Versions 2 and 3 end the carrier here, while version 4 and above have one more line
            // for S0.
            state = result.version <= 3 ? 3 : 8;
            break;
        case 8:
            // The line is used up even when the pool has no S0 bytes or the line lacks "s0="; in
            // the latter case the carrier gets kNoCarrier.
            if (sizes.s0)
                add_value(lcr_write::CARRIER_S0,
                          contains(line, "s0=") ? number_after(line, "s0=") : kNoCarrier);
            state = 3;
            break;
        case 9:
            if (!contains(line, "name="))
                return fail(LCR_IMP_NAME);
            if (!add_text(lcr_write::ZONE_NAME, zone, 0, rest_after(line, "name=")))
                return fail(LCR_IMP_TEXT);
            state = 10;
            break;
        case 10:
            if (!begins(line, '{'))
                return fail(LCR_IMP_BRACE);
            // Counting restarts for each zone, as prefixes are stored by their position between
            // the braces. An empty line there takes a position too and stores an empty prefix.
            prefix = 0;
            state = 11;
            break;
        case 11:
            if (begins(line, '}')) {
                state = 3;
                break;
            }
            if (prefix >= sizes.prefixes[zone])
                return fail(LCR_IMP_PREFIX);
            if (!add_text(lcr_write::PREFIX, zone, prefix, std::string(line)))
                return fail(LCR_IMP_TEXT);
            ++prefix;
            break;
        case 12:
            if (!begins(line, '{'))
                return fail(LCR_IMP_BRACE);
            state = 13;
            break;
        case 13: {
            if (begins(line, '}')) {
                state = 14;
                break;
            }
            // Rows are numbered straight through all zones: with 3 zones of 4 profiles, rows 0 to
            // 11 are accepted and a thirteenth line fails.
            if (row >= rows)
                return fail(LCR_IMP_ROW);
            lcr_write w{lcr_write::ROW, row, 0, {}, 0, {}};
            // Filling with 0xFF first lets a short line leave the remaining entries at kNoCarrier;
            // an empty line makes a whole row of them.
            std::memset(w.row, kNoCarrier, sizeof w.row);
            // Characters beyond the row's width are ignored and not checked for being hex digits.
            const std::size_t digits = std::min<std::size_t>(line.size(), 2 * kLcrRowBytes);
            for (std::size_t n = 0; n < digits; ++n) {
                const int d = hex_digit(line[n]);
                if (d < 0)
                    return fail(LCR_IMP_HEX);
                std::uint8_t &byte = w.row[n / 2];
                // The first digit of a pair sets the high half and the second the low half. "1a"
                // takes the byte from 0xFF to 0x1F and then to 0x1A; a lone last digit "1" leaves
                // 0x1F.
                byte = n % 2 == 0 ? static_cast<std::uint8_t>((byte & 0x0F) | d << 4)
                                  : static_cast<std::uint8_t>((byte & 0xF0) | d);
            }
            result.writes.push_back(std::move(w));
            ++row;
            break;
        }
        case 14:
            // Only the line directly after the table's closing brace is looked at, and its value
            // counts only if the pool has the fallback feature.
            if (contains(line, "fallbackTries=") && sizes.fallback)
                result.writes.push_back(
                    {lcr_write::FALLBACK, 0, 0, {}, number_after(line, "fallbackTries=") & 0xFF, {}});
            state = 15;
            break;
        default: // 15: the rest is not read
            break;
        }
    }
    return result;
}

// Replaces the tables rather than merging into them: what the file does not mention stays at the
// default set by the reset. Writes run in file order, so if a carrier or zone appears twice the
// later text wins.
void lcr_import_apply(cfg_pool *pool, const lcr_import_result &result)
{
    if (!pool || result.error != LCR_IMP_OK)
        return;
    // Must be taken before the reset, which would otherwise be the state compared against at the
    // end.
    const std::map<element_key, element_state> before = lcr_elements(pool);
    default_lcr_tables(pool, 0, 0);
    for (const lcr_write &w : result.writes) {
        switch (w.kind) {
        case lcr_write::CARRIER_NAME:
            pool_set_string(pool, CFG_LCR_CARRIER_NAME(w.a), w.text.c_str(), 0);
            break;
        case lcr_write::CARRIER_NUMBER:
            pool_set_string(pool, CFG_LCR_CARRIER_TEXT(w.a), w.text.c_str(), 0);
            break;
        case lcr_write::CARRIER_S0:
            pool_set_byte(pool, CFG_LCR_CARRIER_S0(w.a), w.value, 0);
            break;
        case lcr_write::ZONE_NAME:
            pool_set_string(pool, CFG_LCR_ZONE_NAME(w.a), w.text.c_str(), 0);
            break;
        case lcr_write::PREFIX:
            pool_set_string(pool, CFG_LCR_ZONE_PREFIX(w.a, w.b), w.text.c_str(), 0);
            break;
        case lcr_write::ROW: {
            cfg_data *row = pool_lcr_profile_row(pool, CFG_LCR_PROFILE_ROW(w.a));
            // A row that is absent, shorter than the data to copy or flagged as outside is
            // skipped, and the import goes on with the next write.
            if (!row || row->dl < kLcrRowBytes || (row->flags & CFGDATA_OUTSIDE))
                break;
            std::uint8_t *bytes = cfgdata_bytes(row);
            if (std::memcmp(bytes, w.row, kLcrRowBytes) != 0) {
                std::memcpy(bytes, w.row, kLcrRowBytes);
                // The bytes were changed directly in the element, so the change has to be flagged
                // here by hand.
                row->flags = static_cast<std::uint8_t>((row->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
            }
            break;
        }
        case lcr_write::FALLBACK:
            pool_set_byte(pool, CFG_OPTION_64, w.value, 0);
            break;
        }
    }
    // The reset touched every table: what ends as it was is not a change.
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it)) {
        const auto was = before.find({e->ogrp, e->ugrp, e->index});
        // An element that did not exist before the import has no earlier flags to return to and
        // keeps its present ones.
        if (was == before.end())
            continue;
        const std::uint8_t *b = cfgdata_bytes(e);
        // The sizes are compared first so that std::equal cannot run past the end of the saved
        // bytes.
        if (was->second.bytes.size() == e->dl && std::equal(b, b + e->dl, was->second.bytes.begin()))
            e->flags = was->second.flags;
    }
}

// Produces CRLF lines that the reader takes back. The indentation is for people only, since the
// reader trims it.
std::string lcr_export_text(cfg_pool *pool)
{
    const lcr_table_sizes s = lcr_sizes_of(pool);
    std::string out;
    auto line = [&out](const std::string &text) { out += text + "\r\n"; };
    line("JX-LCR");
    // The number tells the reader which lines follow a carrier's colour: 4 for fallback and S0, 2
    // for fallback alone, 1 for neither or for S0 alone. In that last case the reader recognises
    // the S0 line by its word.
    line("ver=" + std::to_string(s.fallback && s.s0 ? 4 : s.fallback ? 2 : 1));
    for (int c = 0; c < s.carriers; ++c) {
        line("CARRIER " + std::to_string(c));
        line("  name=" + read_text(pool, CFG_LCR_CARRIER_NAME(c)));
        line("  number=" + read_text(pool, CFG_LCR_CARRIER_TEXT(c)));
        // Carriers from number 8 on share colour row 8. The reader skips this line, so the colours
        // are informative only.
        const int color_row = std::min(c, 8);
        char colour[48];
        std::snprintf(colour, sizeof colour, "  colour=%i,%i,%i", lcr_carrier_color(color_row, 1),
                      lcr_carrier_color(color_row, 2), lcr_carrier_color(color_row, 3));
        line(colour);
        if (s.fallback)
            line("  fallback=-1,-1,-1,-1,-1,-1,-1,-1");
        if (s.s0) {
            int s0 = kNoCarrier;
            pool_get_byte(pool, CFG_LCR_CARRIER_S0(c), &s0, kNoCarrier);
            line("  s0=" + std::to_string(s0));
        }
    }
    for (int z = 0; z < s.zones; ++z) {
        line("ZONE " + std::to_string(z));
        line("  name=" + read_text(pool, CFG_LCR_ZONE_NAME(z)));
        line("  {");
        for (int j = 0; z < 8 && j < s.prefixes[z]; ++j) {
            const std::string prefix = read_text(pool, CFG_LCR_ZONE_PREFIX(z, j));
            // A blank line would take up a prefix position when read back, so empty prefixes are
            // left out. Prefixes at positions 0 and 2 therefore return at 0 and 1.
            if (!trimmed(prefix).empty())
                line("  " + prefix);
        }
        line("  }");
    }
    line("TABLE");
    line("  {");
    const int rows = s.zones * s.profiles_in_zone;
    for (int r = 0; r < rows; ++r) {
        std::uint8_t bytes[kLcrRowBytes];
        // A row missing from the pool, or the tail of one that is too short, is written as ff,
        // matching what the reader fills in for absent digits.
        std::memset(bytes, kNoCarrier, sizeof bytes);
        if (const cfg_data *e = cfgp_find(pool, CFG_LCR_PROFILE_ROW(r)))
            std::memcpy(bytes, cfgdata_bytes(e), std::min<std::size_t>(e->dl, sizeof bytes));
        std::string hex = "  ";
        for (std::uint8_t b : bytes) {
            char pair[3];
            // Each half is printed on its own so that a byte always gives two digits: 0x0A becomes
            // "0a".
            std::snprintf(pair, sizeof pair, "%x%x", b >> 4, b & 0x0F);
            hex += pair;
        }
        line(hex);
    }
    line("  }");
    if (s.fallback) {
        int tries = 0;
        pool_get_byte(pool, CFG_OPTION_64, &tries, 0);
        // This must stay the first line after the table's closing brace, the only place where the
        // reader looks for it.
        line("  fallbackTries=" + std::to_string(tries));
    }
    return out;
}

void profi_lcr_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    // The editor can be null; the page then consists of the frame and the help box.
    if (visual_object *editor = lcr_editor(page, registry))
        visual_container_add(content, editor);
}

// Leaves the output untouched if the user lacks the right or the session has no pool.
void profi_impexp_lcr_download(navigator_page *page, safestring *out)
{
    if (!may_transfer(page->navigator))
        return;
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool)
        return;
    const std::string text = lcr_export_text(pool);
    safestring_append_bytes(out, text.data(), text.size());
}

// One page with three outcomes: a refusal, the upload form while no uploaded data is waiting, or
// the result of importing that data.
void profi_impexp_lcr_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    if (!may_transfer(navigator)) {
        // A refused upload is dropped, so it cannot be imported by a later request in which the
        // right has been granted.
        variables_remove(navigator->vars, "upload_data");
        visual_registry_add(registry, visual_text_new(registry, "error", pbx_text("text_lcr_no_right"), 0));
        return;
    }
    visual_registry_add(registry, page_line_breaks(registry, 1));
    const char *info = navigator_page_var(page, "info");
    visual_registry_add(registry, visual_smarttext_new(registry, "text", info ? info : "", nullptr, nullptr));
    visual_registry_add(registry, page_line_breaks(registry, 2));

    safestring *data = variables_get_ss(navigator->vars, "upload_data");
    if (!data) {
        std::string action = "/jxset";
        if (navigator->session)
            action += std::string("?JXSID=") + navigator->session->id;
        visual_registry_add(registry,
                            visual_upload_form_new(registry, "dialog", action.c_str(), "*.lcr",
                                                   pbx_text("text_lcr_file"), pbx_text("text_post")));
        return;
    }
    cfg_pool *pool = session_pool(navigator);
    // Parsing also runs without a pool, against zero sizes; the ok flag below then prevents the
    // import. The explicit length passes the data on in full even if it contains a NUL.
    const lcr_import_result result =
        lcr_import_read(std::string(safestring_cstr(data), data->length), lcr_sizes_of(pool));
    // Removed whether or not the import succeeds, so the next visit shows the form again instead
    // of importing twice. The result holds its own copies of the texts, and data is not used after
    // this.
    variables_remove(navigator->vars, "upload_data");
    const bool ok = pool && result.error == LCR_IMP_OK;
    if (ok)
        lcr_import_apply(pool, result);

    visual_object *dialog = visual_layout_new(registry, "dialog", -1, nullptr);
    visual_layout_row *row = visual_layout_add_row(dialog);
    if (ok) {
        visual_layout_add_cell(row, -1, -1, 1, 1, 10,
                               visual_text_new(registry, "textb", pbx_text("text_lcr_ul_ok"), 0), nullptr);
    } else {
        std::string message = pbx_text("text_lcr_ul_error");
        // With a missing pool there may be no parse error to describe, and the general message
        // then stands alone.
        if (result.error != LCR_IMP_OK)
            message += " " + error_text(result);
        visual_layout_add_cell(row, -1, -1, 1, 1, 10, visual_text_new(registry, "error", message.c_str(), 0),
                               nullptr);
    }
    visual_layout_add_cell(
        row, -1, -1, 1, 1, 10,
        visual_nav_button_new(registry, {.label = "",
                                         .image = ok ? "/images/ok_off.gif" : "/images/cancel_off.gif",
                                         .id = ok ? "lcr_ul_ok" : "lcr_ul_cancel",
                                         .target = "<"}),
        nullptr);
    visual_registry_add(registry, dialog);
}

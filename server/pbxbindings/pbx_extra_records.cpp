// Converters of the fixed-layout records (timers, events, least-cost
// routing, diversions, caller routing, wake-up, holidays, registry) and of
// the LAN module, ISP, LAN-access and building-bus elements.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/error_log.h"
#include "server/base/tools.h"
#include "server/base/tools_date.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_extra_detail.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_eib_addresses.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pbx_timer_actions.h"
#include "server/webfw/visual_bars.h"

using namespace extra_detail;

namespace
{

// Maps form fields to fixed byte offsets of timer, event, routing, diversion, wake-up, holiday and
// registry data, with a getter and a setter for each kind. Timer, event and profile setters write
// in place and mark the element without comparing, while diversion, caller routing, wake-up and
// registry setters edit a copy that store_record writes back on a difference. A time range arrives
// in separate posts: its end, and a profile's value, wait in the pool's page state until the post
// of the start draws the range. A changed diversion mode clears the destination, so the mode has
// to come first.
std::uint8_t *data_of(cfg_data *e)
{
    return cfgdata_bytes(e);
}

// Pending values of a form's start and end fields live with the pool: one
// session's post never shapes another session's record.
void pending_set(cfg_pool *pool, const char *name, int value)
{
    variables_set_int(pool->page_state, name, value);
}

int pending_get(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->page_state, name);
}

// Names in the pool's page state that carry a range between posts. The end, and for a profile the
// value, must be posted before the start, because the start's setter reads them and fills the
// slots at once.
constexpr const char *PENDING_TIMER_END = "pending_timer_end";
constexpr const char *PENDING_PROFILE_END = "pending_profile_end";
constexpr const char *PENDING_PROFILE_VALUE = "pending_profile_value";

// A time field's text counts when it is not empty and does not start with
// a blank; the minutes of the day.
bool time_text(const char *text, int *minutes)
{
    // A rejected text leaves minutes untouched; the callers then draw nothing and store no pending
    // end.
    if (!text || !*text || *text == ' ')
        return false;
    int h = 0, m = 0;
    parse_time_hm(text, &h, &m);
    *minutes = h * 60 + m;
    return true;
}

// Returns a heap text the receiver owns. -1 stands for no time and gives an empty text; 450 gives
// "07:30", and 1440, the end of the day, wraps to "00:00", which for_range takes as the end of the
// day again.
char *hm_text(int minutes)
{
    if (minutes == -1)
        return jx_strdup("");
    char text[16];
    std::snprintf(text, sizeof text, "%02i:%02i", (minutes / 60) % 24, minutes % 60);
    return jx_strdup(text);
}

// Slots from start up to end - 1 of a day of n slots; end 0 is the end of
// the day and an end below the start wraps through midnight.
template <typename F> void for_range(int start, int end, int n, F f)
{
    if (start < 0)
        start = 0;
    if (end == 0)
        end = n;
    // With 96 quarter hours, start 88 and end 24 turn into 88 up to 120, and the modulo below maps
    // this to slots 88 to 95 and then 0 to 23.
    if (end < start)
        end += n;
    // The count stops after n slots, so a range covers the day at most once. Equal nonzero start
    // and end give no slot at all, while 0 and 0 give the whole day.
    for (int s = start, count = 0; s < end && count < n; ++s, ++count)
        f(s % n);
}

// A Latin-1 copy of a 0-terminated PBX text of at most n characters.
char *pbx_text_copy(const std::uint8_t *text, int n)
{
    // The length is found within n characters, so a field filled to its end without a zero byte is
    // still read correctly.
    int length = 0;
    while (length < n && text[length])
        ++length;
    return pbx_to_latin1_dup(reinterpret_cast<const char *>(text), length, nullptr, 0, nullptr);
}

// Writes the Latin-1 text, cut to n characters, in the PBX set into a field
// of n + 1 bytes.
void pbx_text_put(std::uint8_t *field, int n, const char *text)
{
    // Clearing all n + 1 bytes first keeps the tail of a longer old text from surviving behind a
    // shorter new one.
    std::memset(field, 0, static_cast<std::size_t>(n) + 1);
    const int length = std::min<int>(static_cast<int>(std::strlen(text)), n);
    latin1_to_pbx(reinterpret_cast<char *>(field), text, length);
    field[n] = 0;
}

void put_word(std::uint8_t *at, int value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

int get_word(const std::uint8_t *at)
{
    return at[0] | at[1] << 8;
}

// The setters for diversions, caller routing, wake-up and the holiday name refuse such an element.
bool outside(const cfg_data *e)
{
    return (e->flags & CFGDATA_OUTSIDE) != 0;
}

// The cells get a heap copy of their own, since the callers build the slots in a local array that
// ends with the call.
void put_timeline(void *out, int count, const std::uint8_t *slots)
{
    auto *cells = static_cast<timeline_cells *>(out);
    cells->count = count;
    cells->slots = static_cast<unsigned char *>(jx_alloc(static_cast<std::size_t>(count)));
    std::memcpy(cells->slots, slots, static_cast<std::size_t>(count));
}

int timer_count(cfg_pool *pool)
{
    return value_of(pool, "#tmr");
}

// The furthest field is the second group of eight bit bytes, 39 to 46, so a record needs 47 bytes
// before any offset below may be used. Byte 37 holds the group that timer_field_set compares.
constexpr int TIMER_LENGTH = 47;
constexpr int TIMER_GROUP = 37;

} // namespace

// ---------------------------------------------------------------- timers

void timer_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    // The record is looked up in user group 0; the binding's own ugrp is a marker in
    // timer_field_set_one and not part of the address.
    cfg_data *e = pool_timer_record(b->pool, b->ogrp, 0, b->index);
    if (!e || e->dl < TIMER_LENGTH)
        return;
    const std::uint8_t *r = data_of(e);
    switch (b->part) {
    case 0:
        JX_ASSERT(size == 4);
        *static_cast<char **>(out) = pbx_text_copy(r, 11);
        break;
    case 1:
        JX_ASSERT(size == 1);
        *static_cast<std::uint8_t *>(out) = r[13];
        break;
    case 2:
        JX_ASSERT(size == 4);
        // param_a 0 asks for the whole timeline from the record. For 1 and 2 the time shown comes
        // from the minutes in param_b, not from the record.
        if (b->param_a == 0) {
            // One bit per quarter hour from byte 14 on, highest bit first. Quarter 30, which is
            // 07:30, is bit 0x02 of byte 17.
            std::uint8_t slots[96];
            for (int q = 0; q < 96; ++q)
                slots[q] = (r[14 + q / 8] >> (7 - q % 8)) & 1;
            put_timeline(out, 96, slots);
        } else if (b->param_a == 1 || b->param_a == 2) {
            *static_cast<char **>(out) = hm_text(b->param_b);
        }
        break;
    case 3:
    case 5:
    case 6:
    case 8:
    case 22: {
        JX_ASSERT(size == 4);
        // Fixed byte for each part: 3 is byte 26, 5 is 35, 6 is 36, 8 is 38 and 22 is 12.
        // timer_field_set_one repeats this choice, so both must be changed together.
        const int at = b->part == 3 ? 26 : b->part == 5 ? 35 : b->part == 6 ? 36 : b->part == 8 ? 38 : 12;
        put_int(out, r[at]);
        break;
    }
    case 4:
        JX_ASSERT(size >= 1 && size <= 16);
        // The output is cleared first so that bytes the gathering does not fill read as 0. The
        // bits lie in two separate runs of eight bytes, at 27 and at 39.
        std::memset(out, 0, static_cast<std::size_t>(size));
        bitset_gather(r + 27, 8, r + 39, 8, static_cast<std::uint8_t *>(out), size);
        break;
    default:
        break;
    }
}

// Writes one record in place. It marks the record and returns 1 without comparing old and new
// bytes, and also for a part it has no case for.
int timer_field_set_one(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    cfg_pool *pool = b->pool;
    // Access is asked for user group 0, where the records live, because b->ugrp may carry the
    // value 255 that asks for a cleared timeline.
    if (!may_change(pool, b->ogrp, 0, b->index))
        return 0;
    cfg_data *e = pool_timer_record(pool, b->ogrp, 0, b->index);
    if (!e || e->dl < TIMER_LENGTH)
        return 0;
    std::uint8_t *r = data_of(e);
    switch (b->part) {
    case 0:
        JX_ASSERT(size == 4);
        pbx_text_put(r, 11, text_in(value));
        break;
    case 1:
        JX_ASSERT(size == 1);
        r[13] = *static_cast<const std::uint8_t *>(value);
        break;
    case 3:
    case 5:
    case 6:
    case 8:
    case 22: {
        JX_ASSERT(size == 4);
        const int at = b->part == 3 ? 26 : b->part == 5 ? 35 : b->part == 6 ? 36 : b->part == 8 ? 38 : 12;
        r[at] = static_cast<std::uint8_t>(int_of(value));
        break;
    }
    case 4:
        JX_ASSERT(size >= 1 && size <= 16);
        // Spreads the posted bits over the same two runs that timer_field_get gathers from.
        bitset_scatter(r + 27, 8, r + 39, 8, static_cast<const std::uint8_t *>(value), size);
        break;
    case 2: {
        if (b->param_a != 1 && b->param_a != 2)
            break;
        JX_ASSERT(size == 4);
        // The 255 marker wipes the 12 timeline bytes before the text is looked at, so a blank time
        // clears the timeline as well. Bindings without it add their range to what is already
        // drawn.
        if (b->ugrp == 255)
            std::memset(r + 14, 0, 12);
        int minutes = 0;
        if (!time_text(text_in(value), &minutes))
            break;
        // The end is only remembered; the later post of the start draws. With an end of 08:00
        // pending, a start of 07:30 gives quarters 450 / 15 = 30 up to 480 / 15 = 32, so quarters
        // 30 and 31 are set, adding 0x03 to byte 17. Times between quarters are rounded down.
        if (b->param_a == 2) {
            pending_set(pool, PENDING_TIMER_END, minutes);
        } else {
            for_range(minutes / 15, pending_get(pool, PENDING_TIMER_END) / 15, 96,
                      [r](int q) { r[14 + q / 8] |= static_cast<std::uint8_t>(0x80 >> (q % 8)); });
        }
        break;
    }
    default:
        break;
    }
    mark_dirty(e);
    return 1;
}

// Applies a post to its own timer and, for parts shared by a group, to the other timers with the
// same group byte. Parts 3 to 6 stay with the one record, and so does a post whose own record is
// missing or too short.
int timer_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    const int part = b->part;
    const bool group_wide = part == 0 || part == 1 || part == 2 || part == 7 || part == 8 || part == 22;
    cfg_data *own = pool_timer_record(b->pool, b->ogrp, 0, b->index);
    if (!group_wide || !own || own->dl < TIMER_LENGTH)
        return timer_field_set_one(binding, value, size);
    const int group = data_of(own)[TIMER_GROUP];
    int result = timer_field_set_one(binding, value, size);
    // Limited to 16 bits because the loop number is stored in the binding's 16-bit index.
    const int count = std::min(timer_count(b->pool), 0xFFFF);
    for (int t = 0; t < count; ++t) {
        // The timer itself was written before the loop.
        if (t == b->index)
            continue;
        // Looks the timer up before any setter runs, so numbers without an element in the pool are
        // passed over.
        const cfg_data *e = cfgp_find(b->pool, b->ogrp, 0, t);
        if (!e || e->dl < TIMER_LENGTH || cfgdata_bytes(e)[TIMER_GROUP] != group)
            continue;
        // A copy of the binding differs in the index alone, so access is checked for each timer
        // separately and a range start is drawn in each from the same pending end.
        key_param_binding other = *b;
        other.index = static_cast<std::uint16_t>(t);
        // The result is 1 as soon as one timer of the group took the value, even if access to
        // another was refused.
        result |= timer_field_set_one(&other, value, size);
    }
    return result;
}

// ---------------------------------------------------------------- events

void event_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    cfg_data *e = pool_event_record(b->pool, b->ogrp, 0, b->index);
    // The last field, eight bit bytes from 29 on, ends at byte 36, hence the 37 bytes required.
    if (!e || e->dl < 37)
        return;
    const std::uint8_t *r = data_of(e);
    switch (b->part) {
    case 0:
        JX_ASSERT(size == 4);
        *static_cast<char **>(out) = pbx_text_copy(r, 11);
        break;
    case 1:
    case 3:
    case 8:
        JX_ASSERT(size == 4);
        // Part 1 is byte 14, part 3 is byte 15 and part 8 is byte 28; event_field_set uses the
        // same choice.
        put_int(out, r[b->part == 1 ? 14 : b->part == 3 ? 15 : 28]);
        break;
    case 4:
        JX_ASSERT(size >= 1 && size <= 16);
        std::memset(out, 0, static_cast<std::size_t>(size));
        // As with timers, the bits lie in two runs of eight bytes, here at 16 and at 29.
        bitset_gather(r + 16, 8, r + 29, 8, static_cast<std::uint8_t *>(out), size);
        break;
    case 5:
    case 6:
        JX_ASSERT(size == 4);
        put_int(out, get_word(r + (b->part == 5 ? 24 : 26)));
        break;
    default:
        break;
    }
}

// Writes in place in user group 0 and returns 1 for any reachable record, without comparing old
// and new bytes.
int event_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    if (!may_change(b->pool, b->ogrp, 0, b->index))
        return 0;
    cfg_data *e = pool_event_record(b->pool, b->ogrp, 0, b->index);
    if (!e || e->dl < 37)
        return 0;
    mark_dirty(e);
    std::uint8_t *r = data_of(e);
    switch (b->part) {
    case 0:
        JX_ASSERT(size == 4);
        pbx_text_put(r, 11, text_in(value));
        break;
    case 1:
    case 3:
    case 8:
        JX_ASSERT(size == 4);
        r[b->part == 1 ? 14 : b->part == 3 ? 15 : 28] = static_cast<std::uint8_t>(int_of(value));
        break;
    case 4:
        JX_ASSERT(size >= 1 && size <= 16);
        bitset_scatter(r + 16, 8, r + 29, 8, static_cast<const std::uint8_t *>(value), size);
        break;
    case 5:
    case 6:
        JX_ASSERT(size == 4);
        put_word(r + (b->part == 5 ? 24 : 26), int_of(value) & 0xFFFF);
        break;
    // Parts 20 and 21 are resets and do not read the posted value. This one zeroes byte 15, the
    // name field and the eight bit bytes at 16.
    case 20:
        r[15] = 0;
        std::memset(r, 0, 12);
        std::memset(r + 16, 0, 8);
        break;
    // Zeroes byte 15 and the two words that parts 5 and 6 edit.
    case 21:
        r[15] = 0;
        put_word(r + 24, 0);
        put_word(r + 26, 0);
        break;
    default:
        break;
    }
    mark_dirty(e);
    return 1;
}

// ---------------------------------------------------------------- least-cost routing

void lcr_profile_get(void *binding, void *out, int size)
{
    // param_a picks the view: 0 the timeline of the row, 1 and 2 a range's start and end, 3 its
    // value. The last three come from param_b, not from the row.
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    switch (b->param_a) {
    case 0: {
        const cfg_data *e = pool_lcr_profile_row(b->pool, b->ogrp, 0, b->index);
        if (!e || e->dl < 24)
            return;
        const std::uint8_t *r = cfgdata_bytes(e);
        // A row holds 48 half hours, two per byte, with the even one in the high four bits. Half
        // hour 15, which is 07:30, is the low half of byte 7.
        std::uint8_t slots[48];
        for (int h = 0; h < 48; ++h)
            slots[h] = h % 2 ? r[h / 2] & 0x0F : r[h / 2] >> 4;
        put_timeline(out, 48, slots);
        break;
    }
    case 1:
    case 2:
        *static_cast<char **>(out) = hm_text(b->param_b);
        break;
    case 3:
        // -1 in param_b means no value and shows as 0.
        put_int(out, b->param_b == -1 ? 0 : b->param_b);
        break;
    default:
        break;
    }
}

// Takes a range in up to three posts. The value (param_a 3) and the end (2) are parked in the page
// state, and the start (1) writes the slots, so it has to come last.
int lcr_profile_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(pool, b->ogrp, 0, b->index))
        return 0;
    cfg_data *e = pool_lcr_profile_row(pool, b->ogrp, 0, b->index);
    if (!e || e->dl < 24)
        return 0;
    mark_dirty(e);
    std::uint8_t *r = data_of(e);
    if (b->param_a == 3) {
        pending_set(pool, PENDING_PROFILE_VALUE, int_of(value));
        return 1;
    }
    if (b->param_a != 1 && b->param_a != 2)
        return 1;
    // The marker 199 resets the row to 15 in all 48 half hours before the text is examined, so a
    // blank time leaves the row reset.
    if (b->ugrp == 199)
        std::memset(r, 0xFF, 24);
    int minutes = 0;
    if (!time_text(text_in(value), &minutes))
        return 1;
    if (b->param_a == 2) {
        pending_set(pool, PENDING_PROFILE_END, minutes);
        return 1;
    }
    // A slot has four bits, so the pending value is cut to 0 to 15.
    const int v = pending_get(pool, PENDING_PROFILE_VALUE) & 0x0F;
    // With a pending end of 09:00 and value 3, a start of 07:30 covers half hours 15, 16 and 17:
    // the low half of byte 7 becomes 3 and byte 8 becomes 0x33.
    for_range(minutes / 30, pending_get(pool, PENDING_PROFILE_END) / 30, 48, [r, v](int h) {
        // Replaces one half of the byte and keeps the other, which belongs to the neighbouring
        // half hour.
        std::uint8_t &byte = r[h / 2];
        byte = h % 2 ? static_cast<std::uint8_t>((byte & 0xF0) | v)
                     : static_cast<std::uint8_t>((byte & 0x0F) | v << 4);
    });
    mark_dirty(e);
    return 1;
}

namespace
{

constexpr const char *XXL = "XXL-";

// Copies the pool's text into a string and frees the original, so callers have nothing to release.
// A text pointer that stays null gives an empty string.
std::string stored_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string s = text ? text : "";
    jx_free(text);
    return s;
}

int zone_prefix_count(cfg_pool *pool, int zone)
{
    char name[40];
    std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", zone);
    // The count comes from a value named after the zone, for example "#lcr_prefixes_z2". The clamp
    // rules out negative counts and keeps indexes within 16 bits.
    return std::clamp(value_of(pool, name), 0, 0xFFFF);
}

} // namespace

// Part 0 shows the whole zone as one text, part 1 a single name without its marker, part 2 whether
// the name carries the marker.
void lcr_prefix_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    switch (b->part) {
    case 0: {
        std::string all;
        const int count = zone_prefix_count(b->pool, b->ugrp);
        for (int i = 0; i < count; ++i) {
            const std::string prefix = stored_text(b->pool, b->ogrp, b->ugrp, i);
            // Empty entries are left out and each prefix shown ends in a newline, the separator
            // lcr_prefix_set splits at.
            if (!prefix.empty())
                all += prefix + "\n";
        }
        put_text(out, all.c_str());
        break;
    }
    case 1: {
        const std::string name = stored_text(b->pool, b->ogrp, b->ugrp, b->index);
        const std::size_t at = name.find(XXL);
        // A marked name is shown from its fifth character on, so "XXL-ABC" appears as "ABC".
        put_text(out, at != std::string::npos ? name.c_str() + std::min<std::size_t>(4, name.size())
                                              : name.c_str());
        break;
    }
    case 2:
        put_int(out, stored_text(b->pool, b->ogrp, b->ugrp, b->index).find(XXL) != std::string::npos);
        break;
    default:
        break;
    }
}

// Part 0 replaces the whole prefix list of a zone. Part 2 replaces the stored name by the bare
// marker or clears it, and part 1 looks at what is stored, so the marker must be posted before the
// name.
int lcr_prefix_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    int changed = 0;
    switch (b->part) {
    case 0: {
        const int count = zone_prefix_count(pool, b->ugrp);
        const std::string text = text_in(value);
        int n = 0;
        std::size_t from = 0;
        // Ends with the text or when the zone's entries are used up; lines beyond the count are
        // dropped.
        while (from <= text.size() && n < count) {
            std::size_t to = text.find('\n', from);
            if (to == std::string::npos)
                to = text.size();
            std::string piece = text.substr(from, to - from);
            from = to + 1;
            // Counting the carriage return as blank lets texts with CR LF line ends work as well.
            const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
            while (!piece.empty() && blank(piece.back()))
                piece.pop_back();
            std::size_t lead = 0;
            while (lead < piece.size() && blank(piece[lead]))
                ++lead;
            // A prefix is cut to 16 characters after the blanks at both ends are gone, so blanks
            // do not use up its length.
            piece = piece.substr(lead, 16);
            // n advances for stored pieces alone, so empty lines leave no gap in the list.
            if (!piece.empty())
                changed |= pool_set_string(pool, b->ogrp, b->ugrp, n++, piece.c_str(), 0);
            if (to == text.size())
                break;
        }
        // Overwrites the remaining entries; otherwise a shorter list would keep the tail of the
        // old one.
        for (; n < count; ++n)
            changed |= pool_set_string(pool, b->ogrp, b->ugrp, n, "", 0);
        break;
    }
    case 1: {
        const char *text = text_in(value);
        const std::string stored = stored_text(pool, b->ogrp, b->ugrp, b->index);
        char name[64];
        // Holds only when the stored name is the bare marker, as part 2 leaves it. The marker is
        // put in front of at most seven characters, without a leading "CITY-": "CITY-ABCDEFGHI"
        // becomes "XXL-ABCDEFG".
        if (stored == XXL) {
            const char *rest = std::strncmp(text, "CITY-", 5) == 0 ? text + 5 : text;
            std::snprintf(name, sizeof name, "%s%.7s", XXL, rest);
        } else if (std::strcmp(text, "ONKZ") == 0) {
            // Of the unmarked names just "ONKZ" is given the "CITY-" prefix.
            std::snprintf(name, sizeof name, "CITY-%s", text);
        } else {
            std::snprintf(name, sizeof name, "%s", text);
        }
        // Limits the stored name to 31 characters; a shorter one already ended earlier in the
        // buffer.
        name[31] = '\0';
        changed = pool_set_string(pool, b->ogrp, b->ugrp, b->index, name, 0);
        break;
    }
    case 2:
        changed = pool_set_string(pool, b->ogrp, b->ugrp, b->index, int_of(value) ? XXL : "", 0);
        break;
    default:
        break;
    }
    return changed;
}

// ---------------------------------------------------------------- diversions and caller routing

namespace
{

// Each record ends in a 23-character text field and its zero byte: from byte 6 this gives 30, from
// byte 8 it gives 32.
constexpr int DIVERSION_LENGTH = 30;
constexpr int VXP_LENGTH = 32;

// Parts 0 to 3 are separate bit fields of the word at byte 2. Any other part gives 0, which the
// setter takes as not being a field of that word.
int diversion_mask(int part)
{
    static constexpr int masks[] = {0xF000, 0x000F, 0x0300, 0x0C00};
    return part >= 0 && part < 4 ? masks[part] : 0;
}

// Lets a caller choose whether 0 means no number, stored as an empty text, or is itself a number
// to keep as "0".
std::string number_text(int value, bool empty_for_zero)
{
    if (value == 0 && empty_for_zero)
        return "";
    return std::to_string(value);
}

// Clears n + 1 bytes and copies at most n, so the field stays terminated and keeps nothing of an
// older text. The bytes are copied unconverted, unlike in pbx_text_put.
void put_field_text(std::uint8_t *field, int n, const std::string &text)
{
    std::memset(field, 0, static_cast<std::size_t>(n) + 1);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(n)));
}

std::string field_text(const std::uint8_t *field, int n)
{
    int length = 0;
    while (length < n && field[length])
        ++length;
    return std::string(reinterpret_cast<const char *>(field), static_cast<std::size_t>(length));
}

// Stores a record buffer; 1 when a byte changed (the record is then dirty).
int store_record(cfg_data *e, const std::uint8_t *buffer, int length)
{
    if (std::memcmp(cfgdata_bytes(e), buffer, static_cast<std::size_t>(length)) == 0)
        return 0;
    std::memcpy(cfgdata_bytes(e), buffer, static_cast<std::size_t>(length));
    mark_dirty(e);
    return 1;
}

} // namespace

// Edits a copy of the record: first the bit fields of the word at byte 2, then the byte or text of
// the posted part. Since a changed part 2 or 3 clears the destination, these have to be posted
// before parts 4 to 6.
int diversion_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_diversion_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < DIVERSION_LENGTH || outside(e))
        return 0;
    std::uint8_t r[DIVERSION_LENGTH];
    std::memcpy(r, cfgdata_bytes(e), sizeof r);
    int word = get_word(r + 2);
    // param_a 1 puts the second and fourth hex digit of the word to 1 and keeps the others, before
    // the posted field is applied: 0x2A35 becomes 0x2131.
    if (b->param_a == 1)
        word = (word & 0xF0F0) | 0x0101;
    const int mask = diversion_mask(b->part);
    if (mask) {
        const int v = int_of(value);
        // Posted values already sit at the position of their mask and are not shifted. Comparing
        // before the change lets a repeated post of the same value keep the destination.
        const bool moved = (word & mask) != (v & mask);
        word = (word & ~mask) | (v & mask);
        if (b->part == 2 && moved)
            put_field_text(r + 6, 23, "");
        // A changed part 3 also puts the part 2 field back to 0x0100 and clears bytes 1 and 4,
        // since these belonged to the previous choice.
        if (b->part == 3 && moved) {
            word = (word & ~0x0200) | 0x0100;
            r[1] = 0;
            r[4] = 0;
            put_field_text(r + 6, 23, "");
        }
    }
    put_word(r + 2, word);
    switch (b->part) {
    case 4:
        // The posted subscriber is stored as its extension number in text form. Subscriber 0 is
        // not looked up and gives an empty destination.
        put_field_text(
            r + 6, 23,
            number_text((int_of(value) & 0xFF) ? subscriber_to_extension(b->pool, int_of(value) & 0xFF) : 0,
                        true));
        break;
    case 5:
        // Here 0 is kept as "0", unlike for part 4.
        put_field_text(r + 6, 23, number_text(int_of(value), false));
        break;
    case 6:
        put_field_text(r + 6, 23, text_in(value));
        break;
    case 7:
        r[1] = static_cast<std::uint8_t>(int_of(value));
        break;
    case 8:
        r[4] = static_cast<std::uint8_t>(int_of(value));
        break;
    default:
        break;
    }
    return store_record(e, r, DIVERSION_LENGTH);
}

void diversion_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_data *e = pool_diversion_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < DIVERSION_LENGTH)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    // One text field serves parts 4, 5 and 6, which read it as a subscriber, a number or plain
    // text.
    const std::string destination = field_text(r + 6, 23);
    switch (b->part) {
    case 0:
    case 1:
    case 2:
    case 3:
        // Returned in place, not shifted down, as diversion_field_set expects it back.
        put_int(out, get_word(r + 2) & diversion_mask(b->part));
        break;
    case 4:
        // Undoes the setter's conversion: digits to number, extension to subscriber, low byte.
        put_int(out, extension_to_subscriber(b->pool, std::atoi(destination.c_str())) & 0xFF);
        break;
    case 5:
        put_int(out, std::atoi(destination.c_str()));
        break;
    case 6:
        put_text(out, destination.c_str());
        break;
    case 7:
        put_int(out, r[1]);
        break;
    case 8:
        put_int(out, r[4]);
        break;
    default:
        break;
    }
}

// Works like diversion_field_set on a 32-byte record: a change of the fields of parts 0 and 1
// clears the text at byte 8, so they must be posted before the parts that fill it.
int vxp_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_vxp_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < VXP_LENGTH || outside(e))
        return 0;
    std::uint8_t r[VXP_LENGTH];
    std::memcpy(r, cfgdata_bytes(e), sizeof r);
    // Part 6 posts a text, the others an int.
    const int v = b->part == 6 ? 0 : int_of(value);
    if (b->part == 0 || b->part == 1) {
        const int mask = b->part == 0 ? 0x001F : 0x0300;
        int word = get_word(r + 2);
        // Cleared only when the field really changes; posting the current choice again keeps the
        // text.
        if ((word & mask) != (v & mask))
            put_field_text(r + 8, 23, "");
        word = (word & ~mask) | (v & mask);
        put_word(r + 2, word);
    }
    switch (b->part) {
    case 4:
        put_word(r + 6, v & 0xFFFF);
        break;
    case 5:
        // 0 is stored as an empty text here, while part 10 keeps it as "0".
        put_field_text(r + 8, 23, number_text(v, true));
        break;
    case 6:
        put_field_text(r + 8, 23, text_in(value));
        break;
    case 7:
        // The record holds a port, not a subscriber; vxp_field_get translates it back.
        r[1] = static_cast<std::uint8_t>(subscriber_port(b->pool, v & 0xFF));
        break;
    case 8:
        r[4] = static_cast<std::uint8_t>(v);
        break;
    case 9:
        // Stored as the extension's digits; subscriber 0 clears the text without a lookup.
        put_field_text(r + 8, 23,
                       number_text((v & 0xFF) ? subscriber_to_extension(b->pool, v & 0xFF) : 0, true));
        break;
    case 10:
        put_field_text(r + 8, 23, number_text(v, false));
        break;
    default:
        break;
    }
    return store_record(e, r, VXP_LENGTH);
}

void vxp_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_data *e = pool_vxp_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < VXP_LENGTH)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    const std::string text = field_text(r + 8, 23);
    switch (b->part) {
    case 0:
        put_int(out, get_word(r + 2) & 0x001F);
        break;
    case 1:
        put_int(out, get_word(r + 2) & 0x0300);
        break;
    case 4:
        put_int(out, get_word(r + 6));
        break;
    case 5:
    case 10:
        // An empty text reads as 0, so after part 5 has cleared the number, the getter shows the 0
        // that was posted.
        put_int(out, std::atoi(text.c_str()));
        break;
    case 6:
        put_text(out, text.c_str());
        break;
    case 7:
        put_int(out, port_subscriber(b->pool, r[1]));
        break;
    case 8:
        put_int(out, r[4]);
        break;
    case 9:
        put_int(out, extension_to_subscriber(b->pool, std::atoi(text.c_str())) & 0xFF);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- per-user and ISDN diversions

namespace
{

// The flag byte and the number of a diversion element.
void flags_and_number(cfg_pool *pool, int ogrp, int ugrp, int index, int *flags, std::string *number)
{
    // Both outputs are reset before the element is checked, so an absent element reads as flags 0
    // and no number.
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    *flags = 0;
    number->clear();
    if (!e || e->dl < 1)
        return;
    const std::uint8_t *d = cfgdata_bytes(e);
    *flags = d[0];
    // The number runs from byte 1 to the end of the element without needing a zero byte; at most
    // 34 characters are taken.
    if (e->dl > 1)
        *number = field_text(d + 1, std::min<int>(e->dl - 1, 34));
}

int store_flags_and_number(cfg_pool *pool, int ogrp, int ugrp, int index, int flags,
                           const std::string &number)
{
    // Holds the flag byte and at most 34 characters. Just 1 + n bytes are stored, so the element
    // length tells where the number ends.
    std::uint8_t block[36] = {};
    block[0] = static_cast<std::uint8_t>(flags);
    const std::size_t n = std::min<std::size_t>(number.size(), 34);
    std::memcpy(block + 1, number.data(), n);
    return pool_set_block(pool, ogrp, ugrp, index, block, 1 + static_cast<int>(n), 0);
}

// Shared by the per-user and ISDN setters. masks gives the flag bits of parts 0 to 2, mode_part
// names the part whose change makes the number invalid, and with_defaults enables the preset and
// the subscriber part 3.
int diversion_flags_set(key_param_binding *b, const void *value, const int *masks, int mode_part,
                        bool with_defaults)
{
    if (!may_change(b))
        return 0;
    int flags = 0;
    std::string number;
    flags_and_number(b->pool, b->ogrp, b->ugrp, b->index, &flags, &number);
    // The preset keeps bits 0x80, 0x40 and 0x08 and fixes the others to 0x13: 0xA5 becomes 0x93.
    if (with_defaults && b->param_a == 1)
        flags = (flags & 0xC8) | 0x13;
    const pbx_description *d = b->pool->description;
    // Part 4 posts a text, the others an int.
    const int v = b->part == 4 ? 0 : int_of(value);
    // A mask of 0 means the part has no field; such a post stores flags and number as they were.
    if (b->part >= 0 && b->part <= 2 && masks[b->part]) {
        const int mask = masks[b->part];
        // The old number belongs to the old mode, so it is dropped on a change. The new number
        // therefore has to be posted after the mode.
        if (b->part == mode_part && (flags & mask) != (v & mask))
            number.clear();
        flags = (flags & ~mask) | (v & mask);
    } else if (b->part == 3 && with_defaults) {
        // The low byte of the post is the subscriber; with an offset of 100, subscriber 12 is
        // stored as "112". 0 clears the number.
        number = (v & 0xFF) ? std::to_string((v & 0xFF) + (d ? d->number_offset : 0)) : "";
    } else if (b->part == 4) {
        number = std::string(text_in(value)).substr(0, 31);
    }
    return store_flags_and_number(b->pool, b->ogrp, b->ugrp, b->index, flags, number);
}

void diversion_flags_get(key_param_binding *b, void *out, const int *masks)
{
    const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
    int flags = 0;
    std::string number;
    flags_and_number(b->pool, b->ogrp, b->ugrp, b->index, &flags, &number);
    const int dl = e ? e->dl : 0;
    if (b->part >= 0 && b->part <= 2 && masks[b->part]) {
        // Flags are shown only for an element that also has bytes behind the flag byte; otherwise
        // the part reads as 0.
        put_int(out, dl >= 2 ? flags & masks[b->part] : 0);
    } else if (b->part == 3) {
        // The number the setter wrote: subscriber plus the number offset.
        const pbx_description *d = b->pool->description;
        // Nine digits are the most that surely fit an int, so a long external number cannot
        // overflow the conversion.
        const int n = d ? std::atoi(number.substr(0, 9).c_str()) - d->number_offset : 0;
        // Just numbers within the subscriber range count: with first 10 and count 20 these are 10
        // to 29. Any other number, or a pool without a description, reads as 0.
        put_int(out, d && n >= d->first_subscriber && n < d->first_subscriber + d->subscriber_count ? n : 0);
    } else if (b->part == 4) {
        // A number shows from three characters on, as dl counts the flag byte too.
        put_text(out, dl >= 4 ? number.c_str() : "");
    }
}

// Flag masks of parts 0, 1 and 2. The ISDN form has two fields, so its third mask is 0.
constexpr int USER_DIVERSION_MASKS[3] = {0x80, 0x30, 0x07};
constexpr int ISDN_DIVERSION_MASKS[3] = {0x80, 0x03, 0};

} // namespace

int user_diversion_set(void *binding, const void *value, int size)
{
    JX_ASSERT(size == 4);
    // Part 2 is the mode whose change clears the number; the preset and the subscriber part are
    // enabled.
    return diversion_flags_set(kp(binding), value, USER_DIVERSION_MASKS, 2, true);
}

void user_diversion_get(void *binding, void *out, int size)
{
    JX_ASSERT(size == 4);
    diversion_flags_get(kp(binding), out, USER_DIVERSION_MASKS);
}

int isdn_diversion_set(void *binding, const void *value, int size)
{
    JX_ASSERT(size == 4);
    key_param_binding *b = kp(binding);
    // ISDN diversions have no subscriber part: a post is refused here, and isdn_diversion_get
    // leaves its output alone.
    if (b->part == 3)
        return 0;
    return diversion_flags_set(b, value, ISDN_DIVERSION_MASKS, 1, false);
}

void isdn_diversion_get(void *binding, void *out, int size)
{
    JX_ASSERT(size == 4);
    key_param_binding *b = kp(binding);
    if (b->part != 3)
        diversion_flags_get(b, out, ISDN_DIVERSION_MASKS);
}

// ---------------------------------------------------------------- wake-up, holidays, registry

int wakeup_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_extension_options_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 13 || outside(e))
        return 0;
    // Works on the first 13 bytes; anything behind them in a longer element stays untouched.
    std::uint8_t r[13];
    std::memcpy(r, cfgdata_bytes(e), sizeof r);
    if (b->part == 0) {
        JX_ASSERT(size == 4);
        int h = 0, m = 0;
        parse_time_hm(text_in(value), &h, &m);
        // A time outside the day is logged and dropped with the record unchanged. This also keeps
        // the shifts below within bytes 1 to 11.
        if (h > 23 || m > 59) {
            error_log_add(current_error_log, ERROR_LOG_INFO, text_of("warning"), text_in(value), 0);
            return 0;
        }
        r[0] = static_cast<std::uint8_t>(b->index & 0xFF);
        // Clears the old hour and minute bits, since wakeup_field_get expects one bit of each.
        std::memset(r + 1, 0, 11);
        // The time is one bit per hour in bytes 3 down to 1 and one bit per minute in bytes 11
        // down to 4. For 07:30 the hour sets 0x80 in byte 3 and the minute sets 0x40 in byte 8.
        r[3 - h / 8] |= static_cast<std::uint8_t>(1 << (h % 8));
        r[11 - m / 8] |= static_cast<std::uint8_t>(1 << (m % 8));
    } else if (b->part == 1) {
        JX_ASSERT(size == 1);
        r[12] = *static_cast<const std::uint8_t *>(value);
    }
    return store_record(e, r, 13);
}

void wakeup_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    cfg_data *e = pool_extension_options_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 13)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    if (b->part == 0) {
        JX_ASSERT(size == 4);
        int h = 0, m = 0;
        // Counting down makes the lowest set bit win if several are set; without any set bit the
        // time reads as 00:00.
        for (int i = 23; i >= 0; --i)
            if (r[3 - i / 8] & (1 << (i % 8)))
                h = i;
        for (int i = 59; i >= 0; --i)
            if (r[11 - i / 8] & (1 << (i % 8)))
                m = i;
        char text[16];
        std::snprintf(text, sizeof text, "%02i:%02i", h, m);
        put_text(out, text);
    } else if (b->part == 1) {
        JX_ASSERT(size == 1);
        *static_cast<std::uint8_t *>(out) = r[12];
    }
}

void holiday_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    if (b->part == 0 || b->part == 1) {
        JX_ASSERT(size == 8);
        // Two pairs of day and month, start and end. A missing or shorter element leaves the rest
        // at 0, which reads as no date.
        std::uint8_t r[4] = {};
        const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
        if (e)
            std::memcpy(r, cfgdata_bytes(e), static_cast<std::size_t>(std::min<int>(e->dl, 4)));
        const int year = byte_of(b->pool, CFG_CALENDAR_YEAR(b->ugrp), 0);
        const int day = r[2 * b->part], month = r[2 * b->part + 1];
        int *v = static_cast<int *>(out);
        // The element stores no year, so it comes from the calendar entry of this group. Year 25,
        // month 12, day 24 give 20251224; month 0 gives 0 for no date.
        v[0] = month ? (2000 + year) * 10000 + month * 100 + day : 0;
        v[1] = 0;
    } else if (b->part == 2) {
        JX_ASSERT(size == 4);
        // The name lies in the element's extra bytes. A zero at their end is not counted, and the
        // length is tested first because an empty block has no last byte to look at.
        const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
        *static_cast<char **>(out) =
            e && e->extra_length
                ? jx_strndup(e->extra, e->extra[e->extra_length - 1] ? e->extra_length : e->extra_length - 1)
                : jx_strdup("");
    }
}

int holiday_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    if (!may_change(b))
        return 0;
    cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
    if (b->part == 0 || b->part == 1) {
        JX_ASSERT(size == 8);
        // Starts from the stored bytes so that posting one date keeps the other.
        std::uint8_t r[4] = {};
        if (e)
            std::memcpy(r, cfgdata_bytes(e), static_cast<std::size_t>(std::min<int>(e->dl, 4)));
        const int date = static_cast<const int *>(value)[0];
        // Takes day and month from the decimal date and drops the year: 20251224 gives 24 and 12.
        // A date of 0 stores zeros, which the getter shows as no date.
        r[2 * b->part] = static_cast<std::uint8_t>(date % 100);
        r[2 * b->part + 1] = static_cast<std::uint8_t>((date % 10000) / 100);
        return pool_set_block(b->pool, b->ogrp, b->ugrp, b->index, r, 4, 0);
    }
    if (b->part == 2) {
        JX_ASSERT(size == 4);
        // A name needs an existing element, while a date post does not, so for a new holiday the
        // date has to be stored first.
        if (!e || outside(e))
            return 0;
        const char *text = text_in(value);
        const int length = static_cast<int>(std::min<std::size_t>(std::strlen(text), 254));
        // The stored length includes the terminating zero. It is compared first, so memcmp runs
        // only over bytes that exist.
        const bool same = e->extra_length == length + 1 && std::memcmp(e->extra, text, length) == 0;
        if (same)
            return 0;
        // A cut text has no zero at the new end, so a terminated copy is made to store length + 1
        // bytes.
        std::string kept(text, static_cast<std::size_t>(length));
        cfgdata_set_extra(e, kept.c_str(), length + 1);
        mark_dirty(e);
        return 1;
    }
    return 0;
}

int registry_field_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_registry_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 8)
        return 0;
    // Bytes 0 to 3 are a short text and bytes 4 to 7 a number, low byte first.
    std::uint8_t r[8];
    std::memcpy(r, cfgdata_bytes(e), sizeof r);
    if (b->part == 0) {
        // Clearing first removes leftovers of a longer text. A text of four characters fills the
        // field without a zero byte, so readers must stop at four.
        std::memset(r, 0, 4);
        std::memcpy(r, text_in(value), std::min<std::size_t>(std::strlen(text_in(value)), 4));
    } else if (b->part == 1) {
        const auto v = static_cast<std::uint32_t>(std::atoi(text_in(value)));
        for (int i = 0; i < 4; ++i)
            r[4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return store_record(e, r, 8);
}

void registry_field_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_data *e = pool_registry_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 8)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    if (b->part == 0) {
        put_text(out, field_text(r, 4).c_str());
    } else if (b->part == 1) {
        // Without a text in the first four bytes the entry counts as unused, and its number shows
        // as "-" whatever bytes 4 to 7 hold.
        if (!r[0] && !r[1] && !r[2] && !r[3]) {
            put_text(out, "-");
            return;
        }
        // The top byte is widened before the shift so that it cannot run into the sign bit of an
        // int.
        const std::uint32_t v = r[4] | r[5] << 8 | r[6] << 16 | static_cast<std::uint32_t>(r[7]) << 24;
        char text[16];
        std::snprintf(text, sizeof text, "%i", static_cast<int>(v));
        // At most four characters are shown: 12345 appears as "1234".
        text[4] = '\0';
        put_text(out, text);
    }
}

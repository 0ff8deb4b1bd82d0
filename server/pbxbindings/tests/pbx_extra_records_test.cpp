// Tests the record converters (timers, routing, calendars) and the LAN and
// building-bus converters through the widgets that the pages bind to them,
// posted in form order and dispatched newest field first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/tests/pbx_form_fixture.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pool_file.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/visual_bars.h"

namespace
{

// Copies the payload, e->dl bytes long, into ints so that gtest prints failures as numbers. A
// missing element gives an empty vector, so comparing whole vectors also checks that the element
// exists. The CFG_ macros passed here expand to the three keys ogrp, ugrp and index.
std::vector<int> bytes_of(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    if (!e)
        return {};
    return std::vector<int>(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl);
}

// A missing element counts as not dirty, so EXPECT_FALSE(dirty(...)) alone does not prove that the
// element is there.
bool dirty(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    return e && (e->flags & CFGDATA_DIRTY);
}

// Takes ownership of a text that a getter allocated and frees it with jx_free, so the pointer must
// not be used afterwards. A null pointer becomes "(none)", which keeps "getter returned nothing"
// apart from "getter returned an empty text".
std::string take(char *text)
{
    std::string s = text ? text : "(none)";
    jx_free(text);
    return s;
}

// Lists the quarter hours set in a timer record, in ascending order. The day is a bitmap of 96
// bits in bytes 14 to 25, highest bit first: quarter 32 (08:00) is byte 14 + 32 / 8 = 18, mask
// 0x80, and quarter 7 (01:45) is byte 14, mask 0x01.
std::vector<int> quarters(cfg_pool *pool, int timer)
{
    std::vector<int> out;
    const cfg_data *e = cfgp_find(pool, CFG_TIMER_RECORD(timer));
    if (!e)
        return out;
    for (int q = 0; q < 96; ++q)
        if (cfgdata_bytes(e)[14 + q / 8] & (0x80 >> (q % 8)))
            out.push_back(q);
    return out;
}

// Both ends are included, while the end time of a timer is not: 08:00 to 12:30 is range(32, 49),
// because quarter 50 is the one that starts at 12:30.
std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// Appends without sorting. Expected values compared with quarters() must therefore be joined in
// ascending order.
std::vector<int> join(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// List iterator that produces one numbered entry per call and returns 0 when there are no more.
// The counter is raised before use, so the last value is 15, the largest that fits the half byte
// in which a profile row keeps a slot. A counter of -2 yields no entry.
int value_list(visual_list_entry *e, void *, void *)
{
    if (e->counter == -2 || e->counter >= 15)
        return 0;
    e->value = ++e->counter;
    std::snprintf(e->text, 8, "%i", e->value);
    return 1;
}

class PbxRecords : public PbxFormTest
{
  protected:
    // Gives the pool room for four timers and four prefixes in zone 3; the tests below stay within
    // these indexes.
    cfg_pool *timers()
    {
        cfg_pool *p = pool_with({});
        set_values({{"#tmr", 4}, {"#lcr_prefixes_z3", 4}});
        return p;
    }
    // Byte 37 of the timer record holds the group. Timers with the same number there share their
    // name.
    void timer_group(cfg_pool *p, int timer, int group)
    {
        cfg_data *e = pool_timer_record(p, 42, 0, timer);
        cfgdata_bytes(e)[37] = static_cast<std::uint8_t>(group);
    }
    // A time field of the timer page: start (a = 1) or end (a = 2).
    visual_object *time_field(cfg_pool *p, int timer, int marker, int a, int minutes)
    {
        // The argument order differs from that of key_param_binding: the functions take the part
        // (2 here) before param_a and param_b, while the struct has the part as its last member.
        // The marker goes into the ugrp place, and minutes is the time the page showed, or -1 for
        // a field that was empty.
        return input(p, as_setter<timer_field_set>, timer_field_get, 42, marker, timer, 2, a, minutes);
    }
};

// Since the newest field is dispatched first, the setter of an end time runs before that of its
// start. The end has to be kept until the start arrives and completes the range, so the order in
// which the widgets are created is part of what is checked.
TEST_F(PbxRecords, TimerRangesFromThePostedTimeFields)
{
    struct field {
        int marker, a, minutes;
        const char *posted;
    };
    struct row {
        const char *name;
        std::vector<int> before;
        std::vector<field> form;
        std::vector<int> after;
    };
    // Times become quarters by dividing minutes by 15. 22:00 is quarter 88 and 02:00 is quarter 8,
    // so the wrapped range is 88 to 95 plus 0 to 7. In the row with the emptied start, 14:00 to
    // 15:00 (56 to 59) disappears, 08:00 to 09:00 stays, and 18:00 to 18:15 adds the single
    // quarter 72.
    const row rows[] = {
        {"08:00 to 12:30 on an empty day", {}, {{253, 1, -1, "08:00"}, {254, 2, -1, "12:30"}}, range(32, 49)},
        {"22:00 to 02:00 wraps through midnight",
         {},
         {{253, 1, -1, "22:00"}, {254, 2, -1, "02:00"}},
         join(range(0, 7), range(88, 95))},
        {"an end of 00:00 is the end of the day",
         {},
         {{253, 1, -1, "20:00"}, {254, 2, -1, "00:00"}},
         range(80, 95)},
        {"an emptied start removes its range; the new pair adds one",
         join(range(32, 35), range(56, 59)),
         {{253, 1, -1, "18:00"},
          {254, 2, -1, "18:15"},
          {0, 1, 480, "08:00"},
          {1, 2, 540, "09:00"},
          {2, 1, 840, ""},
          {255, 2, 900, "15:00"}},
         join(range(32, 35), {72})},
        {"a text starting with a blank is no time",
         range(40, 41),
         {{0, 1, 600, " 10:00"}, {255, 2, 630, "10:30"}},
         {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cfg_pool *p = timers();
        cfg_data *e = pool_timer_record(p, 42, 0, 1);
        // Clears the 12 bytes of the day bitmap, so that the quarters found later come only from
        // the row's before list and the posted fields.
        std::memset(cfgdata_bytes(e) + 14, 0, 12);
        for (int q : r.before)
            cfgdata_bytes(e)[14 + q / 8] |= static_cast<std::uint8_t>(0x80 >> (q % 8));
        // The widgets of the previous row are bound to that row's pool, so they are dropped before
        // new ones are made.
        visual_registry_clear(reg);
        std::string query;
        for (const field &f : r.form) {
            // Widgets are created in the order of the form table, and the query uses the ids they
            // were given. Reordering the table changes which end is matched with which start.
            visual_object *w = time_field(p, 1, f.marker, f.a, f.minutes);
            query += (query.empty() ? "" : "&") + std::string(w->id) + "=" + f.posted;
        }
        // Encodes blanks as "+" the way a form does, so that the leading blank of " 10:00" reaches
        // the setter. Each pass replaces one blank and the loop ends when none is left.
        for (std::size_t at; (at = query.find(' ')) != std::string::npos;)
            query.replace(at, 1, "+");
        post(query.c_str());
        EXPECT_EQ(quarters(p, 1), r.after);
        EXPECT_TRUE(dirty(p, CFG_TIMER_RECORD(1)));
    }
}

TEST_F(PbxRecords, TimerTimelineAndTimeTexts)
{
    cfg_pool *p = timers();
    cfg_data *e = pool_timer_record(p, 42, 0, 0);
    std::memset(cfgdata_bytes(e) + 14, 0, 12);
    cfgdata_bytes(e)[14] = 0x81; // quarters 0 and 7
    // With param_a 0, part 2 returns the whole day as cells instead of one time text.
    key_param_binding line{p, 42, 0, 0, 0, 0, 2};
    timeline_cells cells{};
    // The getter allocates cells.slots and the caller frees it. There is one slot per quarter
    // hour, 1 when the timer is on.
    timer_field_get(&line, &cells, 4);
    ASSERT_EQ(cells.count, 96);
    EXPECT_EQ(cells.slots[0], 1);
    EXPECT_EQ(cells.slots[1], 0);
    EXPECT_EQ(cells.slots[7], 1);
    jx_free(cells.slots);
    // The text comes from param_b of the binding and not from the record, which only has quarters
    // 0 and 7 set. 750 minutes is 12 * 60 + 30, thus "12:30"; 1440 wraps to "00:00"; -1 stands for
    // no time and gives an empty text.
    struct row {
        int minutes;
        const char *shown;
    } rows[] = {{-1, ""}, {0, "00:00"}, {750, "12:30"}, {1440, "00:00"}};
    for (const row &r : rows) {
        key_param_binding b{p, 42, 3, 0, 1, r.minutes, 2};
        char *text = nullptr;
        timer_field_get(&b, &text, 4);
        EXPECT_EQ(take(text), r.shown) << r.minutes;
    }
}

TEST_F(PbxRecords, TimerNameRenamesTheGroupOtherFieldsOneTimer)
{
    cfg_pool *p = timers();
    // Timers 0 and 1 share group 5 and timer 2 is in group 6, so a rename through timer 0 must
    // reach timer 1 and leave timer 2 unnamed.
    timer_group(p, 0, 5);
    timer_group(p, 1, 5);
    timer_group(p, 2, 6);
    visual_object *name = input(p, as_setter<timer_field_set>, timer_field_get, 42, 0, 0, 0);
    // %FC is a single Latin-1 byte. It must arrive in the record as 0xFC, not converted to UTF-8.
    post((std::string(name->id) + "=M%FCller").c_str());
    struct row {
        int timer;
        const char *name;
    } rows[] = {{0, "M\xfcller"}, {1, "M\xfcller"}, {2, ""}};
    for (const row &r : rows) {
        key_param_binding b{p, 42, 0, static_cast<std::uint16_t>(r.timer), 0, 0, 0};
        char *text = nullptr;
        timer_field_get(&b, &text, 4);
        EXPECT_EQ(take(text), r.name) << r.timer;
    }
    const int choice = 7;
    // Part 3 writes byte 26 of the addressed timer alone; timer 1 keeps its own value although it
    // is in the same group.
    apply_part_setter(p, 42, 0, 0, 3, 0, 0, &choice, 4, timer_field_set);
    EXPECT_EQ(bytes_of(p, CFG_TIMER_RECORD(0))[26], 7);
    EXPECT_NE(bytes_of(p, CFG_TIMER_RECORD(1))[26], 7);
    // The member set: widget byte 0 is record byte 34, byte 8 is record byte 46.
    std::uint8_t set[16] = {};
    set[0] = 0x01;
    set[8] = 0x80;
    // The two halves of the 16-byte set are not adjacent in the record: widget bytes 0 and 8 land
    // 12 bytes apart, so a plain copy of 16 bytes would put the second half in the wrong place.
    apply_part_setter(p, 42, 0, 2, 4, 0, 0, set, 16, timer_field_set);
    EXPECT_EQ(bytes_of(p, CFG_TIMER_RECORD(2))[34], 0x01);
    EXPECT_EQ(bytes_of(p, CFG_TIMER_RECORD(2))[46], 0x80);
}

TEST_F(PbxRecords, TwoSessionsNeverMixTheirPendingEnds)
{
    cfg_pool *a = timers();
    // The second session's pool is built by hand and needs its own description and its own "#tmr"
    // value before timer records can be used.
    cfg_pool *b = cfgp_new("other", "admin", 0, 0);
    b->description = pbx_description_new();
    variables_set_int(b->pbx_values, "#tmr", 4);
    for (cfg_pool *p : {a, b})
        std::memset(cfgdata_bytes(pool_timer_record(p, 42, 0, 0)) + 14, 0, 12);
    // Session a posts an end whose start the user emptied.
    visual_object *start_a = time_field(a, 0, 0, 1, 480);
    visual_object *end_a = time_field(a, 0, 255, 2, 750);
    // The end 12:30 is dispatched first and becomes pending; then the emptied start arrives, so no
    // range is formed and the day stays empty.
    post((std::string(start_a->id) + "=&" + end_a->id + "=12%3A30").c_str());
    EXPECT_TRUE(quarters(a, 0).empty());
    // Session b's start without an end in its form runs to the end of the day.
    visual_registry_clear(reg);
    visual_object *start_b = time_field(b, 0, 253, 1, -1);
    post((std::string(start_b->id) + "=08%3A00").c_str());
    // Had the pending 12:30 of session a leaked into this pool, the range would stop at quarter 49
    // instead of running to 95.
    EXPECT_EQ(quarters(b, 0), range(32, 95));
    // This pool was created by the test itself, so the test frees it.
    cfgp_free(b);
}

// A profile row holds one byte per hour, split into two half bytes of 30 minutes each. The value
// list is created last and so dispatched first, then the end, then the start, which needs both of
// them to fill the range.
TEST_F(PbxRecords, ProfileRangeTakesThePendingValueAndEnd)
{
    cfg_pool *p = timers();
    visual_object *start = input(p, as_setter<lcr_profile_set>, lcr_profile_get, 63, 0, 5, 0, 1, -1);
    visual_object *end = input(p, as_setter<lcr_profile_set>, lcr_profile_get, 63, 199, 5, 0, 2, -1);
    visual_object *value = visual_list_new(
        reg, {.class_style = nullptr,
              .binding = {key_param_binding_free, as_setter<lcr_profile_set>, lcr_profile_get,
                          key_param_binding_field_name, new_key_param_binding(p, 63, 1, 5, 0, 3, 0)},
              .iterator = value_list});
    post((std::string(start->id) + "=06%3A00&" + end->id + "=07%3A00&" + value->id + "=2").c_str());
    // 0xFF means that both half hours hold 15, the value of a slot without an entry. 06:00 to
    // 07:00 with value 2 fills both halves of byte 6, giving 0x22, and leaves the other 23 bytes
    // alone.
    std::vector<int> expected(24, 0xFF);
    expected[6] = 0x22;
    std::vector<int> row = bytes_of(p, CFG_LCR_PROFILE_ROW(5));
    // Only the 24 hour bytes are compared; whatever follows them in the record is cut off.
    row.resize(24);
    EXPECT_EQ(row, expected);
    key_param_binding line{p, 63, 0, 5, 0, 0, 0};
    timeline_cells cells{};
    lcr_profile_get(&line, &cells, 4);
    // The timeline has 48 half-hour slots. Slots 12 and 13 are 06:00 and 06:30; slot 14 is 07:00,
    // the excluded end, and still shows 15.
    ASSERT_EQ(cells.count, 48);
    EXPECT_EQ(cells.slots[12], 2);
    EXPECT_EQ(cells.slots[13], 2);
    EXPECT_EQ(cells.slots[14], 15);
    jx_free(cells.slots);
}

TEST_F(PbxRecords, ZoneNameAndPrefixes)
{
    struct row {
        const char *name;
        const char *stored;
        const char *posted_name;
        int checked;
        const char *result;
        const char *shown;
    };
    // The name and the XXL box are two fields over one stored string. "CITY-12345678" with the box
    // checked loses "CITY-", is cut to seven characters and gets "XXL-" in front, giving
    // "XXL-1234567". The getter hides "XXL-" again but shows "CITY-" in full.
    const row rows[] = {
        {"ONKZ on an ordinary name", "Nah", "ONKZ", 0, "CITY-ONKZ", "CITY-ONKZ"},
        {"XXL keeps seven characters after CITY-", "Nah", "CITY-12345678", 1, "XXL-1234567", "1234567"},
        {"XXL with a plain name", "XXL-Fern", "Weit", 1, "XXL-Weit", "Weit"},
        {"unchecking drops XXL", "XXL-Fern", "Fern", 0, "Fern", "Fern"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cfg_pool *p = timers();
        pool_set_string(p, CFG_LCR_ZONE_NAME(3), r.stored, 0);
        visual_registry_clear(reg);
        visual_object *name = input(p, as_setter<lcr_prefix_set>, lcr_prefix_get, 61, 0, 3, 1);
        visual_object *xxl = visual_bool_new(
            reg, {.binding = {key_param_binding_free, as_setter<lcr_prefix_set>, lcr_prefix_get,
                              key_param_binding_field_name, new_key_param_binding(p, 61, 0, 3, 2, 0, 0)}});
        // The box is posted as an explicit 0 when unchecked, so its setter runs in every row. It
        // comes after the name in the form and is therefore handled before it.
        post((std::string(name->id) + "=" + r.posted_name + "&" + xxl->id + "=" + (r.checked ? "1" : "0"))
                 .c_str());
        // The stored string is read directly first and then through the getter, because the two
        // differ when the name carries the XXL prefix.
        char *text = nullptr;
        pool_get_string(p, CFG_LCR_ZONE_NAME(3), &text);
        EXPECT_EQ(take(text), r.result);
        key_param_binding b{p, 61, 0, 3, 0, 0, 1};
        char *shown = nullptr;
        lcr_prefix_get(&b, &shown, 4);
        EXPECT_EQ(take(shown), r.shown);
    }
    cfg_pool *p = pool_;
    // All four entries are filled beforehand, so an entry that the setter fails to clear would
    // show up as "old".
    for (int i = 0; i < 4; ++i)
        pool_set_string(p, 62, 3, i, "old", 0);
    key_param_binding prefixes{p, 62, 3, 0, 0, 0, 0};
    // One text area feeds several elements: lines that are empty or only blanks are skipped, the
    // blank after 0302 is trimmed, and the remaining prefixes move up without gaps. The getter
    // ends each prefix with a newline.
    lcr_prefix_set(&prefixes, "0301\n  \n0302 \n\n", 4);
    char *all = nullptr;
    lcr_prefix_get(&prefixes, &all, 4);
    EXPECT_EQ(take(all), "0301\n0302\n");
    // Index 2 lies past the two new prefixes and must have been emptied; otherwise the old prefix
    // would stay active.
    char *third = nullptr;
    pool_get_string(p, 62, 3, 2, &third);
    EXPECT_EQ(take(third), "");
}

TEST_F(PbxRecords, DiversionFlagBitsAndDestination)
{
    struct row {
        const char *name;
        int word;
        int part, param_a, value;
        int expected_word;
        const char *destination;
    };
    // Each part replaces only its own bits of the word. A source kind of 0x0400 on 0x0A00 clears
    // 0x0800 and also turns the destination kind 0x0200 into 0x0100, giving 0x0500 and an empty
    // number. With param_a 1 the old 0xFFFF is discarded: the defaults and mode 2 give 0xF1F2, and
    // the number stays.
    const row rows[] = {
        {"destination kind change empties the number", 0x0100, 2, 0, 0x0200, 0x0200, ""},
        {"the same destination kind keeps it", 0x0100, 2, 0, 0x0100, 0x0100, "0301"},
        {"part 0 alone keeps the number", 0x0100, 0, 0, 0x3000, 0x3100, "0301"},
        {"mode bits", 0x0101, 1, 0, 0x0004, 0x0104, "0301"},
        {"source kind change resets the destination kind", 0x0A00, 3, 0, 0x0400, 0x0500, ""},
        {"param_a 1 starts from the defaults", 0xFFFF, 1, 1, 0x0002, 0xF1F2, "0301"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cfg_pool *p = timers();
        cfg_data *e = pool_diversion_record(p, 53, 0, 4);
        std::uint8_t *d = cfgdata_bytes(e);
        d[1] = 9;
        // The word is stored low byte first in bytes 2 and 3, and the destination number starts at
        // byte 6.
        d[2] = static_cast<std::uint8_t>(r.word & 0xFF);
        d[3] = static_cast<std::uint8_t>(r.word >> 8);
        std::strcpy(reinterpret_cast<char *>(d + 6), "0301");
        e->flags = 0;
        // The setter reports a change exactly when the word or the number differs from before.
        // Posting the same destination kind again must therefore return 0.
        EXPECT_EQ(apply_part_setter(p, 53, 0, 4, r.part, r.param_a, 0, &r.value, 4, diversion_field_set),
                  r.expected_word != r.word || std::strcmp(r.destination, "0301") != 0);
        const std::vector<int> after = bytes_of(p, CFG_DIVERSION_RECORD(4));
        EXPECT_EQ(after[2] | after[3] << 8, r.expected_word);
        key_param_binding b{p, 53, 0, 4, 0, 0, 6};
        char *text = nullptr;
        diversion_field_get(&b, &text, 4);
        EXPECT_EQ(take(text), r.destination);
    }
}

TEST_F(PbxRecords, WakeupHolidayAndRegistry)
{
    cfg_pool *p = timers();
    key_param_binding wake{p, 50, 6, 21, 0, 0, 0};
    EXPECT_EQ(wakeup_field_set(&wake, "06:45", 4), 1);
    std::vector<int> r = bytes_of(p, CFG_SUBSCRIBER_OPTIONS_RECORD(21));
    EXPECT_EQ(r[0], 21);
    // The bytes fit a layout of one bit per hour in bytes 1 to 3 and one bit per minute in bytes 4
    // to 11, with the lowest bits in the last byte of each. Hour 6 is 0x40 in byte 3; minute 45 is
    // bit 5 of the sixth byte from the end, thus 0x20 in byte 6.
    EXPECT_EQ(r[3], 0x40);
    EXPECT_EQ(r[6], 0x20);
    // All other bytes must be zero, since a stray bit would mean a second hour or minute.
    EXPECT_EQ(r[1] | r[2] | r[4] | r[5] | r[7] | r[8] | r[9] | r[10] | r[11], 0);
    char *shown = nullptr;
    wakeup_field_get(&wake, &shown, 4);
    EXPECT_EQ(take(shown), "06:45");
    // An hour the PBX cannot hold is refused with a warning.
    const int before = warnings();
    EXPECT_EQ(wakeup_field_set(&wake, "25:10", 4), 0);
    EXPECT_EQ(warnings(), before + 1);
    // The refused time leaves the earlier 06:45 in place, byte for byte.
    EXPECT_EQ(bytes_of(p, CFG_SUBSCRIBER_OPTIONS_RECORD(21)), r);

    // The record holds day and month of the first and the last date but no year. The getter takes
    // the year from the calendar, so 24, 12 and year 25 become 20251224.
    const std::uint8_t holiday[4] = {24, 12, 26, 12};
    pool_set_block(p, CFG_HOLIDAY_1(2), holiday, 4, 0);
    pool_set_byte(p, CFG_CALENDAR_YEAR(1), 25, 0);
    struct holiday_row {
        int part;
        int date;
    } rows[] = {{0, 20251224}, {1, 20251226}};
    for (const holiday_row &h : rows) {
        key_param_binding b{p, 73, 1, 2, 0, 0, h.part};
        int value[2] = {-1, -1};
        holiday_field_get(&b, value, 8);
        EXPECT_EQ(value[0], h.date);
        EXPECT_EQ(value[1], 0);
    }
    key_param_binding to{p, 73, 1, 2, 0, 0, 1};
    // Only 31 and 12 of the new end reach this record; the year 2026 does not appear in it. The
    // start date must stay as it was.
    const int new_end[2] = {20261231, 0};
    holiday_field_set(&to, new_end, 8);
    EXPECT_EQ(bytes_of(p, CFG_HOLIDAY_1(2)), (std::vector<int>{24, 12, 31, 12, 0}));
    key_param_binding name{p, 73, 1, 2, 0, 0, 2};
    EXPECT_EQ(holiday_field_set(&name, "Christmas", 4), 1);
    // Setting the same name a second time reports no change.
    EXPECT_EQ(holiday_field_set(&name, "Christmas", 4), 0);
    char *text = nullptr;
    holiday_field_get(&name, &text, 4);
    EXPECT_EQ(take(text), "Christmas");

    key_param_binding chars{p, 25, 0, 1, 0, 0, 0}, number{p, 25, 0, 1, 0, 0, 1};
    // The number is stored although no characters are set yet. The getter shows "-" until they
    // are, and afterwards the number posted earlier appears. Both fields keep four characters:
    // "123456" becomes "1234" and "ABCDE" becomes "ABCD".
    registry_field_set(&number, "123456", 4);
    char *n = nullptr;
    registry_field_get(&number, &n, 4);
    EXPECT_EQ(take(n), "-");
    registry_field_set(&chars, "ABCDE", 4);
    registry_field_get(&number, &n, 4);
    EXPECT_EQ(take(n), "1234");
    registry_field_get(&chars, &n, 4);
    EXPECT_EQ(take(n), "ABCD");
}

TEST_F(PbxRecords, EventFieldsAndClearingParts)
{
    cfg_pool *p = timers();
    key_param_binding name{p, 46, 0, 2, 0, 0, 0}, kind{p, 46, 0, 2, 0, 0, 3}, word{p, 46, 0, 2, 0, 0, 5},
        clear_name{p, 46, 0, 2, 0, 0, 20}, clear_words{p, 46, 0, 2, 0, 0, 21};
    event_field_set(&name, "Alarm", 4);
    // The word has 16 bits in the record, low byte first in bytes 24 and 25, so 0x12345 is cut to
    // 0x2345.
    const int k = 4, w = 0x12345;
    event_field_set(&kind, &k, 4);
    event_field_set(&word, &w, 4);
    std::vector<int> r = bytes_of(p, CFG_EVENT_RECORD(2));
    EXPECT_EQ(std::string(r.begin(), r.begin() + 5), "Alarm");
    EXPECT_EQ(r[15], 4);
    EXPECT_EQ(r[24] | r[25] << 8, 0x2345);
    EXPECT_TRUE(dirty(p, CFG_EVENT_RECORD(2)));
    // Parts 20 and 21 are actions and not values, so they are called with a null value. Part 21
    // zeroes the kind and the word but must leave the name, which part 20 clears.
    event_field_set(&clear_words, nullptr, 4);
    r = bytes_of(p, CFG_EVENT_RECORD(2));
    EXPECT_EQ(r[15] | r[24] | r[25], 0);
    EXPECT_EQ(r[0], 'A');
    event_field_set(&clear_name, nullptr, 4);
    char *text = nullptr;
    event_field_get(&name, &text, 4);
    EXPECT_EQ(take(text), "");
}

TEST_F(PbxRecords, CallerRoutingAndPerUserDiversions)
{
    cfg_pool *p = timers();
    // Subscribers run from 11 to 50, and the number of a subscriber is its index plus 100. The
    // conversions at the end of this test depend on these three values.
    p->description->first_subscriber = 11;
    p->description->subscriber_count = 40;
    p->description->number_offset = 100;
    struct vxp_row {
        int part, value;
        const char *text; // posted for text parts, else none
        int word;
        const char *stored;
    };
    // The rows build on each other in one record. Changing bits through part 0 or 1 empties the
    // number, while parts 5, 9 and 10 write an integer as decimal text without the offset and
    // leave the word 0x0303 alone.
    const vxp_row rows[] = {
        {6, 0, "0301", 0, "0301"},        {0, 0x0003, nullptr, 0x0003, ""}, {5, 42, nullptr, 0x0003, "42"},
        {1, 0x0300, nullptr, 0x0303, ""}, {10, 0, nullptr, 0x0303, "0"},    {9, 12, nullptr, 0x0303, "12"},
    };
    std::memset(cfgdata_bytes(pool_vxp_record(p, 65, 0, 1)), 0, 32);
    for (const vxp_row &r : rows) {
        SCOPED_TRACE(r.part);
        key_param_binding b{p, 65, 0, 1, 0, 0, r.part};
        // The setter gets an untyped pointer and reads it according to the part: text for part 6,
        // an int for the others used here. Passing the wrong kind would make it read foreign
        // memory.
        if (r.text)
            vxp_field_set(&b, r.text, 4);
        else
            vxp_field_set(&b, &r.value, 4);
        const std::vector<int> v = bytes_of(p, CFG_VXP_RECORD(1));
        EXPECT_EQ(v[2] | v[3] << 8, r.word);
        EXPECT_EQ(std::string(v.begin() + 8, v.begin() + 8 + static_cast<long>(std::strlen(r.stored))),
                  r.stored);
        // The comparison before this covers only the expected length, which is nothing for an
        // empty number. The terminator shows that no digits of an earlier number remain.
        EXPECT_EQ(v[8 + std::strlen(r.stored)], 0);
    }

    struct user_row {
        const char *name;
        int part, param_a, value;
        const char *text;
        std::vector<int> stored;
    };
    // These rows also run on one record. The defaults supply 0x10, so mode 5 gives 0x15;
    // subscriber 12 is stored as "112"; mode 6 changes the low bits to 0x16 and drops the number;
    // flag 0x80 gives 0x96 and keeps the number.
    const user_row users[] = {
        {"defaults then mode", 2, 1, 0x05, nullptr, {0x15}},
        {"number of subscriber 12", 3, 0, 12, nullptr, {0x15, '1', '1', '2'}},
        {"mode change empties the number", 2, 0, 0x06, nullptr, {0x16}},
        {"typed number", 4, 0, 0, "0301", {0x16, '0', '3', '0', '1'}},
        {"flag bit keeps it", 0, 0, 0x80, nullptr, {0x96, '0', '3', '0', '1'}},
    };
    for (const user_row &u : users) {
        SCOPED_TRACE(u.name);
        key_param_binding b{p, 50, 3, 12, u.param_a, 0, u.part};
        if (u.text)
            user_diversion_set(&b, u.text, 4);
        else
            user_diversion_set(&b, &u.value, 4);
        std::vector<int> expected = u.stored;
        // The record is as long as its text plus the final zero, so comparing the whole vector
        // checks the length too.
        expected.push_back(0);
        EXPECT_EQ(bytes_of(p, CFG_SUBSCRIBER_DIVERSION(12)), expected);
    }
    // The subscriber shown is the one whose number (with the offset) is stored.
    key_param_binding subscriber{p, 50, 3, 12, 0, 0, 3};
    struct back_row {
        const char *number;
        // 112 - 100 is subscriber 12 and 150 is 50, the last one. 151 would be 51 and 99 would be
        // -1, both outside the range, so they give 0, as does the outside number "0301".
        int subscriber;
    } back[] = {{"112", 12}, {"150", 50}, {"151", 0}, {"99", 0}, {"0301", 0}};
    for (const back_row &r : back) {
        apply_part_setter(p, 50, 3, 12, 4, 0, 0, r.number, 4, user_diversion_set);
        // Starts at -1 so that a getter that writes nothing is not mistaken for one that answers
        // 0.
        int v = -1;
        user_diversion_get(&subscriber, &v, 4);
        EXPECT_EQ(v, r.subscriber) << r.number;
    }

    // The mode binding has param_a 1, which starts from the defaults. The number is written first
    // to show that the later mode change discards it and leaves just the mode byte and the
    // terminator.
    key_param_binding isdn_mode{p, 52, 0, 1, 1, 0, 1}, isdn_number{p, 52, 0, 1, 0, 0, 4};
    isdn_diversion_set(&isdn_number, "0711", 4);
    const int mode = 0x02;
    isdn_diversion_set(&isdn_mode, &mode, 4);
    EXPECT_EQ(bytes_of(p, CFG_ISDN_DIVERSION(1)), (std::vector<int>{0x02, 0}));
}

// ---------------------------------------------------------------- LAN modules and the building bus

class PbxLanSettings : public PbxFormTest
{
  protected:
    // The description must carry the module ids by slot as well as the pool.
    cfg_pool *lan_pool()
    {
        cfg_pool *p = pool_with({63, 176});
        p->description->slot_module_ids[0] = 63;
        p->description->slot_module_ids[1] = 176;
        return p;
    }
    // Reads one part through a getter as a page would. The pointer starts as null, so a getter
    // that supplies no text gives "(none)".
    std::string text_get(cfg_pool *p, pbx_binding_getter get, int ogrp, int ugrp, int index, int part = 0)
    {
        key_param_binding b{p,
                            static_cast<std::uint8_t>(ogrp),
                            static_cast<std::uint8_t>(ugrp),
                            static_cast<std::uint16_t>(index),
                            0,
                            0,
                            part};
        char *text = nullptr;
        get(&b, &text, 4);
        return take(text);
    }
    int int_get(cfg_pool *p, pbx_binding_getter get, int ogrp, int ugrp, int index, int part = 0)
    {
        key_param_binding b{p,
                            static_cast<std::uint8_t>(ogrp),
                            static_cast<std::uint8_t>(ugrp),
                            static_cast<std::uint16_t>(index),
                            0,
                            0,
                            part};
        // An unlikely start value, so that a getter that leaves the int untouched is noticed.
        int v = -99;
        get(&b, &v, 4);
        return v;
    }
};

TEST_F(PbxLanSettings, TypedSettingsStoreAndReadBack)
{
    cfg_pool *p = lan_pool();
    const int five = 5;
    EXPECT_EQ(apply_part_setter(p, 56, 9, 0, 0, 0, 0, &five, 4, lan_setting_set), 1);
    // The first byte is the type and a zero ends the payload. In between, each channel takes a
    // byte, 1 for on and 2 for off: 5 has bits 0 and 2 set, so channels 1 and 3 are on.
    EXPECT_EQ(bytes_of(p, 56, 9, 0), (std::vector<int>{4, 1, 2, 1, 2, 0}));
    EXPECT_EQ(int_get(p, lan_setting_get, 56, 9, 0), 5);

    struct text_row {
        int setting;
        const char *posted;
        std::vector<int> stored;
        const char *shown;
    };
    // A time is kept as minutes, low byte first: 7:30 is 450 = 0x01C2, and it is shown with a
    // leading zero. 1234 is 0x04D2. Texts have type 1 and a final zero. Settings 23 and 37 are
    // stored in full but read back empty, so a page never shows the password.
    const text_row rows[] = {
        {30, "7:30", {4, 0xC2, 0x01, 0}, "07:30"},
        {25, "1234", {4, 0xD2, 0x04, 0}, "1234"},
        {0, "box", {1, 'b', 'o', 'x', 0}, "box"},
        {23, "secret", {1, 's', 'e', 'c', 'r', 'e', 't', 0}, ""},
        {37, "sip-pass", {1, 's', 'i', 'p', '-', 'p', 'a', 's', 's', 0}, ""},
    };
    for (const text_row &r : rows) {
        SCOPED_TRACE(r.setting);
        apply_part_setter(p, 56, r.setting, 0, 0, 0, 0, r.posted, 4, lan_setting_set);
        EXPECT_EQ(bytes_of(p, 56, r.setting, 0), r.stored);
        EXPECT_EQ(text_get(p, lan_setting_get, 56, r.setting, 0), r.shown);
    }
    // A password posted through its form field replaces the stored one; the
    // empty field posted back changes nothing.
    visual_object *password =
        input(p, as_setter<lan_setting_set>, lan_setting_get, 56, 23, 0, 0, 0, 0, false);
    post((std::string(password->id) + "=").c_str());
    // The first letter is still that of "secret", stored by the table above. Because the getter
    // shows nothing, an unchanged page posts an empty field, and taking it literally would erase
    // the password.
    EXPECT_EQ(bytes_of(p, 56, 23, 0)[1], 's');
    post((std::string(password->id) + "=fresh").c_str());
    EXPECT_EQ(bytes_of(p, 56, 23, 0), (std::vector<int>{1, 'f', 'r', 'e', 's', 'h', 0}));

    key_param_binding isp{p, 90, 12, 0, 0, 0, 0};
    typed_setting_set(&isp, "isp-secret", 4);
    EXPECT_EQ(text_get(p, typed_setting_get, 90, 12, 0), "");
    // Setting 15 is empty here only because nothing has been stored yet; once set it reads back,
    // while setting 12 stays hidden even when filled.
    EXPECT_EQ(text_get(p, typed_setting_get, 90, 15, 0), "");
    key_param_binding port{p, 90, 15, 0, 0, 0, 0};
    typed_setting_set(&port, "8080", 4);
    EXPECT_EQ(text_get(p, typed_setting_get, 90, 15, 0), "8080");
}

TEST_F(PbxLanSettings, SideEffectsOfModeAddressAndSwitches)
{
    cfg_pool *p = lan_pool();
    // Setting 65 is filled first so that the effect of the mode in setting 64 can be seen: value 0
    // leaves the text, value 3 empties it to the type byte and the terminator.
    apply_part_setter(p, 56, 65, 0, 0, 0, 0, "abc", 4, lan_setting_set);
    struct row {
        int value;
        std::vector<int> setting_65;
    } rows[] = {{0, {1, 'a', 'b', 'c', 0}}, {3, {1, 0}}};
    for (const row &r : rows) {
        apply_part_setter(p, 56, 64, 0, 0, 0, 0, &r.value, 4, lan_setting_set);
        EXPECT_EQ(bytes_of(p, 56, 65, 0), r.setting_65) << r.value;
    }

    set_features({{"lan_on_pbx", 1}});
    apply_part_setter(p, 56, 3, 0, 0, 0, 0, "255.255.255.0", 4, lan_setting_set);
    apply_part_setter(p, 56, 2, 0, 0, 0, 0, "192.168.1.10", 4, lan_setting_set);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 8, 0), "192.168.1.11");
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 8, 1), "192.168.1.254");
    // A second address replaces the range derived from the first one.
    apply_part_setter(p, 56, 2, 0, 0, 0, 0, "10.0.0.5", 4, lan_setting_set);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 8, 0), "10.0.0.6");
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 8, 1), "10.0.0.254");

    // Mode 2 of a module of type 176 gives it its default address.
    cfgp_clean(p);
    const int mode = 2;
    apply_part_setter(p, 56, 7, 0, 0, 0, 0, &mode, 4, lan_setting_set);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 2, 0), "192.168.100.1");
    // The pool was marked clean just before, so a dirty mask shows that the mode change wrote it
    // together with the address.
    EXPECT_TRUE(dirty(p, 56, 3, 0));

    // Changed from outside: left alone.
    cfg_data *e = cfgp_find(p, 56, 30, 0);
    if (!e) {
        apply_part_setter(p, 56, 30, 0, 0, 0, 0, "1:00", 4, lan_setting_set);
        e = cfgp_find(p, 56, 30, 0);
    }
    // Replaces all flags, so the element is marked as changed outside and nothing else.
    e->flags = CFGDATA_OUTSIDE;
    EXPECT_EQ(apply_part_setter(p, 56, 30, 0, 0, 0, 0, "2:00", 4, lan_setting_set), 0);
}

TEST_F(PbxLanSettings, StatusTextsAndHardwareAddress)
{
    cfg_pool *p = lan_pool();
    // After the type byte come two 16-bit values, low byte first: the status 3 and the cause 2.
    // Each selects a text key that ends in the value.
    const std::uint8_t status[5] = {4, 3, 0, 2, 0};
    pool_set_block(p, 56, 55, 0, status, 5, 0);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 55, 0, 0), "cfg_lan_status_sip_val_3");
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 55, 0, 1), "cfg_lan_cause_val_2");
    // Three bytes are too short to hold a cause as well, and here the getter supplies no text at
    // all.
    const std::uint8_t short_status[3] = {4, 3, 0};
    pool_set_block(p, 56, 32, 0, short_status, 3, 0);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 32, 0), "(none)");
    const std::uint8_t hw[7] = {0, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    pool_set_block(p, 56, 6, 0, hw, 7, 0);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 6, 0), "001a2b3c4d5e");
    // The length is 4, so only three address bytes follow the type byte. An incomplete address
    // reads as an empty text, unlike the short status, which gives none.
    pool_set_block(p, 56, 6, 1, hw, 4, 0);
    EXPECT_EQ(text_get(p, lan_setting_get, 56, 6, 1), "");
}

TEST_F(PbxLanSettings, AccessRecordMarksTheWholeTable)
{
    cfg_pool *p = lan_pool();
    visual_object *text = input(p, as_setter<lan_access_set>, lan_access_get, 86, 0, 3, 0);
    post((std::string(text->id) + "=branch+office").c_str());
    // Only entry 3 was posted, yet all 30 entries must become dirty, so that a write of changes
    // alone carries the complete table.
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(dirty(p, 86, 0, i)) << i;
    EXPECT_EQ(text_get(p, lan_access_get, 86, 0, 3), "branch office");
    key_param_binding switches{p, 86, 0, 3, 0, 0, 1};
    // Each switch bit has its own byte from 42 on, and a set bit is stored as 3: 0x5 gives 3, 0,
    // 3. The getter packs them back into bits.
    const std::uint8_t bits = 0x5;
    lan_access_set(&switches, &bits, 1);
    EXPECT_EQ(bytes_of(p, 86, 0, 3)[42], 3);
    EXPECT_EQ(bytes_of(p, 86, 0, 3)[43], 0);
    EXPECT_EQ(bytes_of(p, 86, 0, 3)[44], 3);
    std::uint8_t back = 0;
    lan_access_get(&switches, &back, 1);
    EXPECT_EQ(back, 0x5);
}

TEST_F(PbxLanSettings, BuildingBusValuesAndAddresses)
{
    cfg_pool *p = lan_pool();
    struct row {
        int type;
        const char *posted;
        int stored;
        const char *shown;
    };
    // The type decides how the same text is read. Type 60 is a percentage limited to 0 to 100, so
    // "150" becomes 100 and "-4" becomes 0. Type 10 takes only the key "text_on" as 1 and other
    // texts as 0. Type 7 is a plain number.
    const row rows[] = {
        {60, "50%", 50, "50%"},
        {60, "150", 100, "100%"},
        {60, "-4", 0, "0%"},
        {10, "text_on", 1, "text_on_val_0x01"},
        {10, "", 0, "text_on_val_0x00"},
        {10, "off", 0, "text_on_val_0x00"},
        {7, "1234", 1234, "1234"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.posted);
        key_param_binding type{p, 75, 0, 2, 0, 0, 10}, value{p, 75, 0, 2, 0, 0, 12};
        // The type has to be stored before the value, because the value is converted according to
        // the type in the record.
        eib_short_set(&type, &r.type, 4);
        eib_short_set(&value, r.posted, 4);
        const std::vector<int> b = bytes_of(p, 75, 0, 2);
        EXPECT_EQ(b[2] | b[3] << 8, r.stored);
        EXPECT_EQ(text_get(p, eib_short_get, 75, 0, 2, 12), r.shown);
    }
    key_param_binding address{p, 75, 0, 2, 0, 0, 11};
    eib_short_set(&address, "1/2/3", 4);
    EXPECT_EQ(text_get(p, eib_short_get, 75, 0, 2, 11), "1/2/3");

    key_param_binding name{p, 74, 0, 1, 0, 0, 1}, group{p, 74, 0, 1, 1, 0, 6};
    // The literal is split after \xfc because a hex escape takes in every hex digit that follows,
    // and the "c" of "che" would be one of them.
    eib_object_set(&name,
                   "K\xfc"
                   "che Licht",
                   4);
    eib_object_set(&group, "2/1/7", 4);
    EXPECT_EQ(text_get(p, eib_object_get, 74, 0, 1, 1), "K\xfc"
                                                        "che Licht");
    key_param_binding g{p, 74, 0, 1, 1, 0, 6};
    char *text = nullptr;
    eib_object_get(&g, &text, 4);
    EXPECT_EQ(take(text), "2/1/7");
    // A group address packs into 16 bits as main * 2048 + middle * 256 + sub. 2/1/7 is 4096 + 256
    // + 7 = 4359 = 0x1107, stored low byte first in bytes 31 and 32.
    EXPECT_EQ(bytes_of(p, 74, 0, 1)[31] | bytes_of(p, 74, 0, 1)[32] << 8, 2 * 2048 + 256 + 7);
}

TEST_F(PbxLanSettings, RecomputeKeepsTheChannelSwitchesOfLanModules)
{
    struct row {
        int module_id;
        // The number of channels that are on depends on the module id: none for 176, two for 179,
        // three for 183 and four for 191.
        std::vector<int> bytes; // type 4, channels 1 on 2 off, terminator
    } rows[] = {{176, {4, 2, 2, 2, 2, 0}},
                {179, {4, 1, 1, 2, 2, 0}},
                {183, {4, 1, 1, 1, 2, 0}},
                {191, {4, 1, 1, 1, 1, 0}}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.module_id);
        cfg_pool *p = make_pool("KOLVAN_D", 67, 0);
        // The first recompute sets up the modules; only then can module 2 be replaced by the id
        // under test, and the second recompute must react to it.
        pbx_set_features(p);
        ASSERT_GT(p->module_count, 2);
        p->module_ids[2] = static_cast<std::int16_t>(r.module_id);
        // A session's pool: its user's rights do not stop the recompute.
        user_object clerk{};
        p->user = &clerk;
        pbx_set_features(p);
        // The user object is local to this loop pass, so the pool must not keep pointing at it.
        p->user = nullptr;
        EXPECT_EQ(bytes_of(p, CFG_LAN_CHANNELS(2)), r.bytes);
        EXPECT_TRUE(dirty(p, CFG_LAN_CHANNELS(2)));
        // Recomputing again changes nothing.
        cfgp_clean(p);
        pbx_set_features(p);
        EXPECT_FALSE(dirty(p, CFG_LAN_CHANNELS(2)));
    }
}

TEST_F(PbxLanSettings, EditedPoolSavesAndReloadsIdentically)
{
    cfg_pool *p = make_pool("KOLVAN_D", 67, 0);
    p->loaded = 1;
    pbx_set_features(p);
    // The recompute marks elements dirty on its own. Cleaning afterwards leaves only the edits
    // below in the list of changes.
    cfgp_clean(p);
    const int five = 5, mode = 3;
    apply_part_setter(p, 56, 9, 0, 0, 0, 0, &five, 4, lan_setting_set);
    apply_part_setter(p, 56, 30, 0, 0, 0, 0, "7:30", 4, lan_setting_set);
    apply_part_setter(p, 42, 0, 1, 3, 0, 0, &mode, 4, timer_field_set);
    key_param_binding wake{p, 50, 6, 21, 0, 0, 0};
    wakeup_field_set(&wake, "06:45", 4);
    key_param_binding holiday{p, 73, 0, 0, 0, 0, 2};
    // The bytes are 24, 12, 24, 12: a holiday that starts and ends on 24 December.
    pool_set_block(p, CFG_HOLIDAY_0(0), "\x18\x0c\x18\x0c", 4, 0);
    holiday_field_set(&holiday, "Heiligabend", 4);

    // Exactly the edited elements are dirty: a changes-only write sends them.
    std::vector<std::string> changed;
    cfgp_iter it = cfgp_iterate(p);
    while (cfg_data *e = cfgp_iter_next(&it))
        if (e->flags & CFGDATA_DIRTY)
            changed.push_back(std::to_string(e->ogrp) + "," + std::to_string(e->ugrp) + "," +
                              std::to_string(e->index));
    // The sort is by text and not by number, which is why "56,30,0" comes before "56,9,0" in the
    // expected list.
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"42,0,1", "50,6,21", "56,30,0", "56,9,0", "73,0,0"}));

    // mkstemp writes the final name into this array, so it must be writable. The descriptor is
    // closed at once because the pool is written by path.
    char path[] = "/tmp/jx_records_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string extra = std::string(path) + ".extra";
    ASSERT_EQ(cfgp_write_file(p, path), 1);
    ASSERT_EQ(cfgp_write_extra_file(p, extra.c_str()), 1);
    cfg_pool *back = cfgp_new("back", "admin", 0, 0);
    std::FILE *f = std::fopen(path, "r");
    ASSERT_TRUE(f);
    ASSERT_EQ(cfgp_read(back, f), 1);
    std::fclose(f);
    f = std::fopen(extra.c_str(), "r");
    ASSERT_TRUE(f);
    // The extra texts are in a file of their own and are read after the elements they belong to.
    ASSERT_EQ(cfgp_read_extra(back, f), 1);
    std::fclose(f);
    // Equal counts, together with finding each element of p in back, show that the two pools hold
    // the same set; the lookup alone would miss surplus elements in back.
    EXPECT_EQ(cfgp_count(back), cfgp_count(p));
    cfgp_iter all = cfgp_iterate(p);
    while (cfg_data *e = cfgp_iter_next(&all)) {
        const cfg_data *o = cfgp_find(back, e->ogrp, e->ugrp, e->index);
        ASSERT_TRUE(o) << e->ogrp << "," << e->ugrp << "," << e->index;
        EXPECT_EQ(bytes_of(back, e->ogrp, e->ugrp, e->index), bytes_of(p, e->ogrp, e->ugrp, e->index));
        // The extra text may be null, in which case an empty string is compared.
        EXPECT_EQ(std::string(o->extra ? o->extra : "", o->extra_length),
                  std::string(e->extra ? e->extra : "", e->extra_length));
    }
    cfgp_free(back);
    std::remove(path);
    std::remove(extra.c_str());
}

} // namespace

/*
 * Builds the LCR page and takes back what its form posts. lcr_editor lays out the carrier buttons,
 * the options and the zones with their profile time lines; which carrier, zone or profile is open
 * is kept in navigator variables that the click handlers set and the next drawing reads. A profile
 * is a record of 24 bytes with one carrier code per half hour, shown as from/to rows. The edges of
 * those rows arrive one setter call at a time, gather in a shared batch and are applied together.
 * Prefix lists are checked as a whole before they are stored.
 */
#include "server/pbxpages/components/lcr_editors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/time_inputs.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bars.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

// The code of a half hour without a carrier. Being 15, it is also what a byte of 0xFF holds in
// both halves, which interval_table uses for a missing record.
constexpr int NO_CARRIER = 15;
// Sequence number kept for the end of the day's last interval. The other rows count up from 1 and
// use at most three numbers per interval, so 48 intervals reach 143 and stay below it.
constexpr int LAST_END = 199;
// The three fields of the empty entry row have fixed numbers above those of the interval rows.
// They travel in the binding's ugrp, which lcr_profile_checked_set casts to 8 bits, so a sequence
// number must not exceed 255.
constexpr int ENTRY_START = 200;
constexpr int ENTRY_END = 201;
constexpr int ENTRY_CARRIER = 202;
// Longest prefix line accepted: 16 characters pass, 17 are refused.
constexpr int PREFIX_LENGTH = 16;

// Code, red, green, blue; the end row has code 255.
constexpr std::uint8_t COLORS[][4] = {
    {0, 0xdd, 0xcc, 0xcc},  {1, 0xff, 0xff, 0x00}, {2, 0xff, 0x00, 0xff}, {3, 0xff, 0x00, 0x00},
    {4, 0x00, 0xff, 0xff},  {5, 0x00, 0xff, 0x00}, {6, 0x00, 0x77, 0xff}, {7, 0x00, 0xcc, 0xdd},
    {15, 0xff, 0xff, 0xff}, {255, 0, 0, 0},
};

// Click handlers receive their number inside the user_data pointer; going through intptr_t keeps
// negative values such as the -1 of the close buttons.
int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// Copies the text and frees the pool's buffer at once, so callers have nothing to release. A null
// text becomes an empty one.
std::string stored_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string s = text ? text : "";
    jx_free(text);
    return s;
}

// The limit is a pool value of its own for each zone: zone 2 reads "#lcr_prefixes_z2".
int prefix_count(cfg_pool *pool, int zone)
{
    char name[40];
    std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", zone);
    return pool_value(pool, name);
}

// A null pool refuses the change, and a pool without a user accepts it; otherwise the user's
// access to this one element decides.
bool may_change(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return pool && (!pool->user || cfgp_access_allowed(pool, pool->user, 0, ogrp, ugrp, index));
}

visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// The time fields depend on this flag: lcr_profile_checked_set applies a form only when the entry
// row's start is stored, so that field has to reach its setter even when the user left it alone.
visual_object *always_store(visual_object *widget)
{
    visual_object_set_flag(widget, VO_STORE_EVERY_POST, 1);
    return widget;
}

// A carrier without a stored name is shown by number, counted from 1: index 0 gives the carrier
// text followed by " 1".
std::string carrier_label(cfg_pool *pool, int c)
{
    std::string name = stored_text(pool, CFG_LCR_CARRIER_NAME(c));
    if (name.empty())
        name = std::string(text("cfg_lcr_carrier")) + " " + std::to_string(c + 1);
    return name;
}

// Edge 3 in the binding marks the carrier of an interval, beside 1 for its start and 2 for its
// end. A carrier of -1 is passed for the entry row, which has none yet.
visual_object *carrier_drop(visual_registry *registry, cfg_pool *pool, int sequence, int r, int carrier)
{
    visual_object *list = visual_list_new(
        registry,
        {.class_style = nullptr,
         .binding = {key_param_binding_free, lcr_profile_checked_set, lcr_profile_get,
                     key_param_binding_field_name,
                     new_key_param_binding(pool, CFG_LCR_PROFILE_GROUP, sequence, r, 0, 3, carrier)},
         .iterator = lcr_carrier_list});
    return submit_on_change(list);
}

visual_object *colour_swatch(visual_registry *registry, int code)
{
    // The search goes by code and not by row, because code 15 sits in row 8. Codes 8 to 14 have no
    // row and fall through to white, the colour of code 15.
    for (int row = 0; COLORS[row][0] != 255; ++row)
        if (COLORS[row][0] == code)
            return page_color_swatch(registry, COLORS[row][1], COLORS[row][2], COLORS[row][3]);
    return page_color_swatch(registry, 0xff, 0xff, 0xff);
}

// Two half hours share a byte, the earlier one in the high half. 08:00 is h = 16 and reads the
// high half of byte 8; 08:30 is h = 17 and reads its low half.
std::uint8_t code_at(const std::uint8_t *r, int h)
{
    return h % 2 ? r[h / 2] & 0x0F : r[h / 2] >> 4;
}

// The from/to rows of profile r: the empty entry row, then one row per
// run of half hours with one carrier.
visual_object *interval_table(visual_registry *registry, cfg_pool *pool, int r)
{
    visual_object *table = visual_table_new(registry, nullptr, "stst", 0);
    visual_table_add_header_text(table, text("text_from"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("text_to"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_lcr_carrier"), nullptr, 2, 255);
    visual_table_row *row = visual_table_add_row(table, nullptr);
    // The minutes value -1 marks a field without a time. The start widget is kept in a variable
    // because its id is needed for the focus below.
    visual_object *start = lcr_time_input(registry, pool, -1, r, 1, ENTRY_START);
    add_cell(row, start, "tabcell", -1, 2);
    add_cell(row, lcr_time_input(registry, pool, -1, r, 2, ENTRY_END), "tabcell", -1, 2);
    empty_cell(row);
    add_cell(row, carrier_drop(registry, pool, ENTRY_CARRIER, r, -1), "tabcell", -1, 2);
    visual_registry_add(registry, page_set_focus(registry, start->id));

    std::uint8_t bytes[24];
    // A missing record, or one shorter than 24 bytes, leaves each half hour at code 15, and the
    // table then shows the entry row alone.
    std::memset(bytes, 0xFF, sizeof bytes);
    if (const cfg_data *e = cfgp_find(pool, CFG_LCR_PROFILE_ROW(r)); e && e->dl >= 24)
        std::memcpy(bytes, cfgdata_bytes(e), sizeof bytes);
    // Finds the last half hour with a carrier, since the interval that ends right after it gets
    // the reserved sequence number.
    int last = -1;
    for (int h = 0; h < 48; ++h)
        if (code_at(bytes, h) != NO_CARRIER)
            last = h;
    // Example: carrier 2 from 08:00 to 12:00, then carrier 5 until 14:00. The first row gets start
    // 1, end 2 and carrier 3; the second gets start 4, end 199 and carrier 5.
    int sequence = 1;
    int open = -1; // the carrier of the open interval
    int code = NO_CARRIER;
    row = nullptr;
    // The extra step at h = 48 counts as no carrier and closes an interval that runs to midnight;
    // its end is then 48 * 30 = 1440 minutes.
    for (int h = 0; h <= 48; ++h) {
        const int now = h < 48 ? code_at(bytes, h) : NO_CARRIER;
        if (now == code)
            continue;
        // Closing comes before opening: when one carrier follows another directly, the end and
        // carrier cells must still go into the old row before row is replaced.
        if (open >= 0) {
            // The reserved number does not advance the sequence, so the carrier field that follows
            // takes the number the end would have had.
            const int seq = h == last + 1 ? LAST_END : sequence++;
            add_cell(row, lcr_time_input(registry, pool, h * 30, r, 2, seq), "tabcell", -1, 2);
            add_cell(row, colour_swatch(registry, open), "tabcell", -1, 2);
            add_cell(row, carrier_drop(registry, pool, sequence++, r, open), "tabcell", -1, 2);
            open = -1;
        }
        if (now != NO_CARRIER) {
            row = visual_table_add_row(table, nullptr);
            add_cell(row, lcr_time_input(registry, pool, h * 30, r, 1, sequence++), "tabcell", -1, 2);
            open = now;
        }
        code = now;
    }
    return table;
}

// One batch for the whole program. It has to outlive a single setter call, because each call
// brings just one edge and the last one applies them all.
time_inputs::edge_batch &profile_batch()
{
    static time_inputs::edge_batch batch;
    return batch;
}

} // namespace

// Component 0 is the code, 1 to 3 are red, green and blue. Row 8, for no carrier, can be read, but
// the end row is outside the range; anything outside gives 0.
int lcr_carrier_color(int row, int component)
{
    if (row < 0 || row > 8 || component < 0 || component > 3)
        return 0;
    return COLORS[row][component];
}

// The sequence number goes into the binding's ugrp and the edge into param_a;
// lcr_profile_checked_set tells the posted fields apart by these two.
visual_object *lcr_time_input(visual_registry *registry, cfg_pool *pool, int minutes, int row, int edge,
                              int sequence)
{
    return always_store(visual_input_new(
        registry,
        {.binding = {key_param_binding_free, lcr_profile_checked_set, lcr_profile_get,
                     key_param_binding_field_name,
                     new_key_param_binding(pool, CFG_LCR_PROFILE_GROUP, sequence, row, 0, edge, minutes)},
         .size = 5,
         .maxlength = 5,
         .allowed = "0123456789:."}));
}

// Collects one posted edge of a profile and, when the entry row's start arrives, applies the whole
// collection through lcr_profile_set. Until then nothing is stored, so intervals can be judged
// together and not in the half-changed state between two fields.
void lcr_profile_checked_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    // Anything that is not an interval edge in the expected form skips the batch and is stored
    // directly.
    if (size != 4 || b->part != 0 || b->param_a < 1 || b->param_a > 3) {
        lcr_profile_set(binding, value, size);
        return;
    }
    if (b->param_a == 3) {
        const int carrier = value ? *static_cast<const int *>(value) : 0;
        // Codes from 15 up can never be carriers, whatever number the pool gives, because 15 means
        // none and a code has only four bits. An unknown carrier is still added, but marked as not
        // valid.
        const bool known =
            carrier >= 0 && carrier < std::min(pool_value(b->pool, "#lcr_carrier"), NO_CARRIER);
        profile_batch().add(b->pool, b->index, b->ugrp, 3, carrier, "", known);
    } else {
        const char *posted = value ? static_cast<const char *>(value) : "";
        // The flag tells the parser that the time is an end, not a start. A text that cannot be
        // read is still added, with the posted words kept, but marked as not valid.
        const int minutes = time_inputs::parse_minutes(posted, b->param_a == 2);
        profile_batch().add(b->pool, b->index, b->ugrp, b->param_a, minutes, posted,
                            minutes != time_inputs::BAD_TIME);
    }
    if (b->ugrp != ENTRY_START)
        return;
    // The entry row's start is the form's last field: apply the form now.
    cfg_data *e = cfgp_find(b->pool, CFG_LCR_PROFILE_ROW(b->index));
    // The bytes and flags are saved before the commit, to find out afterwards whether the form
    // changed anything.
    std::uint8_t before[24] = {};
    const std::uint8_t flags = e ? e->flags : 0;
    if (e && e->dl >= 24)
        std::memcpy(before, cfgdata_bytes(e), sizeof before);
    const char *bad = nullptr;
    const bool valid = profile_batch().commit(
        b->pool, b->index,
        [b](const time_inputs::edge_call &call) {
            // Each call works on its own copy of the binding, so the sequence number and edge of
            // the posted field stay as they are while lcr_profile_set sees those of the collected
            // edge.
            key_param_binding edge = *b;
            edge.ugrp = static_cast<std::uint8_t>(call.ugrp);
            edge.param_a = call.edge;
            // For edge 3 the minutes member carries the carrier number, as it was given to add()
            // above.
            if (call.edge == 3) {
                lcr_profile_set(&edge, &call.minutes, 4);
                return;
            }
            // Times are written out again in one form, so 510 minutes become "08:30" however they
            // were typed. A negative value has no such form, and the posted text is passed on
            // instead.
            char text[16];
            if (call.minutes >= 0)
                std::snprintf(text, sizeof text, "%02i:%02i", call.minutes / 60, call.minutes % 60);
            else
                std::snprintf(text, sizeof text, "%s", call.text);
            lcr_profile_set(&edge, text, 4);
        },
        &bad);
    if (!valid)
        input_error("text_time_refused", bad);
    // Looked up again, because there may have been no record before the commit.
    e = cfgp_find(b->pool, CFG_LCR_PROFILE_ROW(b->index));
    // The setters may mark the record as changed although the same times were written back. If it
    // was not dirty before and its 24 bytes are equal, the old flags return; a record that was
    // already dirty keeps its mark.
    if (e && e->dl >= 24 && !(flags & CFGDATA_DIRTY) && std::memcmp(before, cfgdata_bytes(e), 24) == 0)
        e->flags = flags;
}

// Checks a prefix list line by line and stores it only if every line passes; the first bad line is
// reported and the old list stays. Other parts, such as the zone name, go straight to
// lcr_prefix_set.
void lcr_prefix_checked_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    if (b->part == 0 && size == 4) {
        const std::string all = value ? static_cast<const char *>(value) : "";
        int lines = 0;
        std::size_t from = 0;
        // The last line needs no line break. For "030\n040" the second search finds none, takes
        // the end at 7 and sets from to 8, which ends the loop. An empty text makes one pass with
        // a blank line.
        while (from <= all.size()) {
            std::size_t to = all.find('\n', from);
            if (to == std::string::npos)
                to = all.size();
            std::string line = all.substr(from, to - from);
            from = to + 1;
            // The carriage return counts as blank because browsers send the lines of a text area
            // with CR and LF, and only the LF is split off here.
            const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
            while (!line.empty() && blank(line.back()))
                line.pop_back();
            std::size_t lead = 0;
            while (lead < line.size() && blank(line[lead]))
                ++lead;
            line.erase(0, lead);
            if (line.empty())
                continue;
            // Blank lines are skipped before counting, so they do not use up the zone's number of
            // prefixes. For these bindings ugrp is the zone.
            ++lines;
            if (line.size() > PREFIX_LENGTH || line.find_first_not_of(dial_chars()) != std::string::npos ||
                lines > prefix_count(b->pool, b->ugrp)) {
                input_error("text_lcr_prefix_refused", line.c_str());
                return;
            }
        }
    }
    // The trimmed lines served the check alone; the setter gets the text as it was posted.
    lcr_prefix_set(binding, value, size);
}

void lcr_charge_get(void *binding, void *out, int)
{
    auto *b = static_cast<key_param_binding *>(binding);
    // A charge that is not stored reads as 0xFFFFFFFF, which turns into -1 when it is handed to
    // cost_to_text as a signed number.
    std::uint32_t v = 0xFFFFFFFFu;
    pool_get_dword(b->pool, b->ogrp, b->ugrp, b->index, &v, 0xFFFFFFFFu);
    *static_cast<char **>(out) = cost_to_text(b->pool, static_cast<std::int32_t>(v), 2);
}

void lcr_charge_set(void *binding, const void *value, int)
{
    auto *b = static_cast<key_param_binding *>(binding);
    // A user without access to this charge leaves it unchanged, and no message is given.
    if (!may_change(b->pool, b->ogrp, b->ugrp, b->index))
        return;
    const std::int32_t v = cost_from_text(b->pool, value ? static_cast<const char *>(value) : "", 1, 2);
    pool_set_dword(b->pool, b->ogrp, b->ugrp, b->index, static_cast<std::uint32_t>(v), 0);
}

void lcr_carrier_select(navigator_object *navigator, void *c)
{
    nav_set_int(navigator, "carrier_active", int_of_arg(c));
}

// Opens zone z, or shows all zones again for -1. The open profile is closed as well, because
// profile numbers run on across the zones and the old one belongs to the zone just left.
void lcr_zone_select(navigator_object *navigator, void *z)
{
    nav_set_int(navigator, "zone_active", int_of_arg(z));
    nav_set_int(navigator, "profile_active", -1);
}

// Opens a profile together with its zone, or closes the profile if it is the open one. Both
// numbers come in one value, the profile in the upper 16 bits: profile 5 of zone 1 is 5 * 65536 +
// 1 = 327681.
void lcr_profile_select(navigator_object *navigator, void *rz)
{
    const int r = int_of_arg(rz) >> 16 & 0xFFFF;
    const bool exists = navigator && navigator->vars && variables_get(navigator->vars, "profile_active");
    nav_set_int(navigator, "zone_active", int_of_arg(rz) & 0xFFFF);
    nav_set_int(navigator, "profile_active",
                exists && nav_int(navigator, "profile_active", -1) == r ? -1 : r);
}

// Fills a zone with the prefixes 2 to 9, one per line, and names it "ONKZ". That name is also what
// makes zone_fields leave out the button that leads here.
void lcr_zone_setup_area_codes(navigator_object *navigator, void *z)
{
    cfg_pool *pool = session_pool(navigator);
    const int zone = int_of_arg(z);
    // The zone number comes from a click, so it is checked against the pool's number of zones
    // before anything is written.
    if (!pool || zone < 0 || zone >= pool_value(pool, "#lcr_zones"))
        return;
    // Size 4 tells the setter that a text is passed, the same convention lcr_prefix_checked_set
    // tests for. Part 0 is the prefix list, part 1 the name.
    apply_part_setter(pool, CFG_LCR_ZONE_PREFIX(zone, 0), 0, 0, 0, "2\n3\n4\n5\n6\n7\n8\n9\n", 4,
                      lcr_prefix_set);
    apply_part_setter(pool, CFG_LCR_ZONE_NAME(zone), 1, 0, 0, "ONKZ", 4, lcr_prefix_set);
}

visual_object *lcr_carrier_table(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, "cl", 0);
    visual_table_set_width(table, -100);
    if (!pool)
        return table;
    const bool printing = registry->print_mode != 0;
    // In print no carrier counts as open, so each one appears as its plain button without the edit
    // fields.
    const int active = printing ? -1 : nav_int(page->navigator, "carrier_active", -1);
    visual_table_row *row = visual_table_add_row(table, nullptr);
    // At most eight, because only rows 0 to 7 of COLORS stand for carriers with row and code
    // equal; that allows COLORS[c] below without a search.
    const int carriers = std::min(pool_value(pool, "#lcr_carrier"), 8);
    for (int c = 0; c < carriers; ++c) {
        visual_object *box = visual_container_new(registry, nullptr, nullptr);
        const std::string label = carrier_label(pool, c);
        if (c != active) {
            char style[64];
            // The part after the @ is inline style. Carrier 1 gives
            // "lcrbtn@background-color:#ffff00", the colour it also has in the time lines.
            std::snprintf(style, sizeof style, "lcrbtn@background-color:#%02x%02x%02x", COLORS[c][1],
                          COLORS[c][2], COLORS[c][3]);
            char id[32];
            std::snprintf(id, sizeof id, "edit_carrier_%i", c);
            visual_container_add(box, visual_nav_button_new(registry, {.class_style = style,
                                                                       .kind = 0,
                                                                       .label = label.c_str(),
                                                                       .image = "/images/edit_sm_off.gif",
                                                                       .id = id,
                                                                       .target = page->name,
                                                                       .click = lcr_carrier_select,
                                                                       .user_data = int_arg(c)}));
        } else {
            visual_container_add(box, page_color_swatch(registry, COLORS[c][1], COLORS[c][2], COLORS[c][3]));
            visual_object *fields = visual_table_new(registry, nullptr, "cp", 0);
            visual_table_row *name_row = visual_table_add_row(fields, nullptr);
            visual_table_add_text_cell(name_row, text("text_name"), "firstcol");
            add_cell(name_row, always_store(visual_input_new(
                                   registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                          item_binding_get, item_binding_field_name,
                                                          text_binding(pool, CFG_LCR_CARRIER_NAME(c))},
                                              .size = 11,
                                              .maxlength = 11,
                                              .allowed = name_chars()})));
            visual_table_row *prefix_row = visual_table_add_row(fields, nullptr);
            visual_table_add_text_cell(prefix_row, text("cfg_lcr_carrier_prefix"), "firstcol");
            // The pool sets the longest prefix, and the same number serves as visible width and as
            // input limit. The letters P and p are accepted only where the pool has lcr_pause.
            const int length = pool_value(pool, "lcr_prefix_l");
            add_cell(prefix_row,
                     always_store(visual_input_new(
                         registry,
                         {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                      item_binding_field_name, text_binding(pool, CFG_LCR_CARRIER_TEXT(c))},
                          .size = length,
                          .maxlength = length,
                          .allowed = pool_value(pool, "lcr_pause") ? "0123456789#*Pp" : dial_chars()})));
            if (feature(pool, "lcr_s0")) {
                visual_table_row *s0_row = visual_table_add_row(fields, nullptr);
                visual_table_add_text_cell(s0_row, text("cfg_lcr_carrier_s0"), "firstcol");
                add_cell(s0_row,
                         item_drop(registry, nullptr, pool, CFG_LCR_CARRIER_S0(c), item_kind::byte,
                                   ptp_group_list, int_arg(LINE_INDEX_ENTRIES)),
                         "firstcol");
            }
            char id[32];
            std::snprintf(id, sizeof id, "close_carrier_%i", c);
            // Closing uses the same handler as opening, with -1 as the carrier; no index equals
            // that, so all carriers become buttons again.
            add_cell(visual_table_add_row(fields, nullptr),
                     visual_nav_button_new(registry, {.label = text("text_close"),
                                                      .id = id,
                                                      .target = page->name,
                                                      .click = lcr_carrier_select,
                                                      .user_data = int_arg(-1)}),
                     "tabcell", -1, 0, 2);
            visual_container_add(box, fields);
        }
        add_cell(row, box, c == active ? "popup" : "tabcell");
    }
    return table;
}

namespace
{

// Slots of a profile's time line: as many as the browser's width leaves
// room for beside the menu, 12 in print.
int timeline_slots(navigator_object *navigator, session_object *session, bool printing)
{
    if (printing)
        return 12;
    // Without a session the width is 0, the rest turns negative and the minimum of 6 applies.
    const int page_width = session ? variables_get_int(session->vars, "page_width") : 0;
    const bool wide_menu = nav_int(navigator, "mbut_menu_sib", 1) != 0;
    const int rest = page_width - (wide_menu ? 330 : 100);
    // A width of 1280 beside the wide menu leaves 950, and 950 / 48 gives 19 slots. Just above the
    // limit, 289 / 48 is 6, so the result never drops below 6 and does not jump there.
    return rest > 288 ? rest / 48 : 6;
}

// The upload and download buttons of the LCR file.
visual_object *transfer_bar(visual_registry *registry, session_object *session)
{
    visual_object *bar = visual_layout_new(registry, "bingounsel", -100, nullptr);
    visual_layout_set_cellspacing(bar, 2);
    visual_layout_row *row = visual_layout_add_row(bar);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                            .label = text("text_ul_lcr"),
                                                            .target = "profi_impexp_lcr"}),
                           "tabcell");
    // Set while the page is drawn, so the variable is in place before the download button can be
    // pressed.
    if (session)
        variables_set(session->vars, "dl_for_task", "jxset");
    const std::string target = std::string("location:/download?JXSID=") + (session ? session->id : "") +
                               "&page=profi_impexp_lcr&filename=export.lcr&mimetype=application/octet-stream";
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                            .label = text("text_dl_lcr"),
                                                            .target = target.c_str()}),
                           "tabcell");
    return bar;
}

// The zone's own fields while it is open: name, XXL flag, prefixes and
// charge.
visual_object *zone_fields(navigator_page *page, visual_registry *registry, cfg_pool *pool, int z,
                           const std::string &zone_name, bool xxl_feature)
{
    // Each field adds its header and its value cell as a pair. An optional column must leave out
    // both, or the values after it would stand under the wrong headers.
    visual_object *fields = visual_table_new(registry, nullptr, "stst", 0);
    visual_table_row *values = visual_table_add_row(fields, nullptr);
    visual_table_add_header_text(fields, text("text_name"), nullptr, 1, 255);
    const int name_size = zone_name.find("XXL") != std::string::npos ? 7 : 11;
    add_cell(values, always_store(visual_input_new(
                         registry, {.binding = {key_param_binding_free, lcr_prefix_checked_set,
                                                lcr_prefix_get, key_param_binding_field_name,
                                                new_key_param_binding(pool, CFG_LCR_ZONE_NAME(z), 1, 0, 0)},
                                    .size = name_size,
                                    .maxlength = name_size,
                                    .allowed = name_chars()})));
    if (xxl_feature) {
        visual_table_add_header_text(fields, text("text_xxl"), nullptr, 1, 255);
        add_cell(values, submit_on_change(param_check(registry, nullptr, pool, CFG_LCR_ZONE_NAME(z), 2,
                                                      lcr_prefix_checked_set, lcr_prefix_get, 1, 0)));
    }
    visual_table_add_header_text(fields, text("cfg_lcr_prefixes"), nullptr, 1, 255);
    visual_object *prefixes = visual_layout_new(registry, "tabcell", -100, "zp");
    char count_text[160];
    // The number shown is the same prefix_count that lcr_prefix_checked_set enforces, so the text
    // and the check agree.
    format_number_text(text("text_num_lcr_std_codes"), prefix_count(pool, z), count_text, sizeof count_text);
    visual_layout_add_cell(visual_layout_add_row(prefixes), -1, -1, 1, 1, 0,
                           visual_text_new(registry, "textb", count_text, 0), nullptr);
    // CR and LF are among the allowed characters because the list holds one prefix per line.
    visual_layout_add_cell(
        visual_layout_add_row(prefixes), -1, -1, 1, 1, 0,
        visual_textarea_new(registry,
                            {.binding = {key_param_binding_free, lcr_prefix_checked_set, lcr_prefix_get,
                                         key_param_binding_field_name,
                                         new_key_param_binding(pool, CFG_LCR_ZONE_PREFIX(z, 0), 0, 0, 0)},
                             .columns = 15,
                             .rows = 10,
                             .allowed = "01234567890\r\n"}),
        nullptr);
    // Offered only with the XXL feature, and not for a zone whose name already contains "ONKZ".
    if (xxl_feature && zone_name.find("ONKZ") == std::string::npos)
        visual_layout_add_cell(visual_layout_add_row(prefixes), -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "toolbtn",
                                                                .label = text("text_setup_onkz_lcr"),
                                                                .image = "/images/dot.gif",
                                                                .target = page->name,
                                                                .click = lcr_zone_setup_area_codes,
                                                                .user_data = int_arg(z)}),
                               nullptr);
    add_cell(values, prefixes);
    if (feature(pool, "lcr_charges")) {
        visual_table_add_header_text(fields, text("cfg_lcr_charges"), nullptr, 1, 255);
        visual_object *charge = visual_layout_new(registry, nullptr, -1, nullptr);
        visual_layout_row *crow = visual_layout_add_row(charge);
        visual_layout_add_cell(crow, -1, -1, 1, 1, 0,
                               visual_text_new(registry, "textb", text("cfg_lrc_charge_pm"), 0), nullptr);
        visual_layout_add_cell(
            crow, -1, -1, 1, 1, 0,
            visual_input_new(registry,
                             {.binding = {key_param_binding_free, lcr_charge_set, lcr_charge_get,
                                          key_param_binding_field_name,
                                          new_key_param_binding(pool, CFG_LCR_ZONE_CHARGE(z), 0, 0, 0)},
                              .size = 15,
                              .maxlength = 15,
                              .allowed = "0123456789,"}),
            nullptr);
        add_cell(values, charge);
    }
    return fields;
}

// One profile row of a zone: its button, its time line and, while it is
// edited, its intervals.
void profile_row(navigator_page *page, visual_registry *registry, visual_object *body, cfg_pool *pool, int z,
                 int j, int r, int slots, bool editing, safestring *label)
{
    const bool printing = registry->print_mode != 0;
    visual_layout_row *row = visual_layout_add_row(body);
    // Refills the caller's buffer; the caller uses one label for all rows and frees it after the
    // last.
    lcr_profile_label(pool, r, label);
    char id[32];
    std::snprintf(id, sizeof id, "edit_profile_%i", r);
    // The user data packs profile and zone the way lcr_profile_select takes them apart, with the
    // zone in the lower 16 bits.
    visual_object *button = visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                             .kind = 0,
                                                             .label = label->buffer,
                                                             .image = "/images/dot.gif",
                                                             .id = id,
                                                             .target = page->name,
                                                             .click = lcr_profile_select,
                                                             .user_data = int_arg(r << 16 | z)});
    // While the profile is edited, its button spans two rows: the time line stands beside it in
    // the first and the interval table in the second, which adds no button cell of its own.
    if (editing)
        visual_layout_add_cell(row, 70, -1, 1, 2, 4, button, "bingounsel");
    else
        visual_layout_add_cell(row, printing ? 60 : 70, -1, 1, 1, 5, button, "tabcell");
    // There is no setter, so the time line only displays; changes come through the interval table.
    // The header is drawn above the zone's first profile alone.
    visual_object *timeline = visual_timeline_new(
        registry, {.binding = {key_param_binding_free, nullptr, lcr_profile_get, key_param_binding_field_name,
                               new_key_param_binding(pool, CFG_LCR_PROFILE_ROW(r), 0, 0, 0)},
                   .cell_width = slots,
                   .row_height = 5,
                   .step = 2,
                   .header = j == 0});
    // Each code gets its colour, including 15 for no carrier in row 8, which has no name to look
    // up.
    for (int c = 0; COLORS[c][0] != 255; ++c) {
        const std::string name = c < 8 ? stored_text(pool, CFG_LCR_CARRIER_NAME(c)) : "";
        visual_timeline_set_slot(timeline, COLORS[c][0], COLORS[c][1], COLORS[c][2], COLORS[c][3],
                                 name.c_str());
    }
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, timeline, nullptr);
    if (editing)
        visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 1, 1, 0,
                               interval_table(registry, pool, r), nullptr);
}

} // namespace

// Draws the whole page from top to bottom: file transfer, carriers, options, then the zones. With
// no zone open all are listed; an open one is shown alone, with its fields above the profiles and
// a close button below. Without a pool the container stays empty.
visual_object *lcr_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, "@text-align:left", nullptr);
    if (!pool)
        return container;
    const bool printing = registry->print_mode != 0;
    navigator_object *navigator = page->navigator;
    session_object *session = navigator ? navigator->session : nullptr;

    // Worked out once, since the time lines and the width of the zone bodies must use the same
    // number.
    const int w = timeline_slots(navigator, session, printing);
    if (!printing)
        visual_container_add(container, transfer_bar(registry, session));
    visual_container_add(container, lcr_carrier_table(page, registry));

    int fallback = 0;
    const bool with_fallback = feature(pool, "lcr_fb");
    if (with_fallback) {
        // Read here because the value also decides, further down, which profile rows are drawn.
        pool_get_byte(pool, CFG_OPTION_64, &fallback, 0);
        visual_container_add(
            container,
            visual_list_new_box(registry,
                                {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                             item_binding_field_name, byte_binding(pool, CFG_OPTION_64)},
                                 .iterator = lcr_fallback_list,
                                 .width = -100}));
    }
    if (feature(pool, "holiday")) {
        visual_object *holiday = item_check(registry, "text", pool, CFG_HOLIDAY_OPTION, item_kind::byte);
        visual_bool_set_label(holiday, text("cfg_lcr_holiday"));
        visual_container_add(container, holiday);
    }

    visual_object *table = visual_table_new(registry, nullptr, "profi_lcr", 0);
    visual_table_set_width(table, -100);
    visual_container_add(container, table);
    const int zones = pool_value(pool, "#lcr_zones");
    const int profiles = pool_value(pool, "#lcr_profiles_in_zone");
    const int zone_active = nav_int(navigator, "zone_active", -1);
    // Print shows no profile in editing state, so the interval tables are left out there. An open
    // zone still counts in print.
    const int profile_active = printing ? -1 : nav_int(navigator, "profile_active", -1);
    const bool xxl_feature = feature(pool, "lcr_xxl");
    safestring *label = safestring_new(64, 64);
    // r0 is the number of the zone's first profile. It has to advance for skipped zones too, which
    // is why it is stepped in the loop header: with 4 profiles per zone, zone 2 starts at 8.
    for (int z = 0, r0 = 0; z < zones; ++z, r0 += profiles) {
        if (zone_active >= 0 && z != zone_active)
            continue;
        const bool selected = z == zone_active;
        const std::string zone_name = stored_text(pool, CFG_LCR_ZONE_NAME(z));
        visual_table_row *title = visual_table_add_row(table, nullptr);
        if (selected) {
            add_cell(title, visual_text_new(registry, "currentpage", zone_name.c_str(), 0), "currentpage");
        } else {
            char id[32];
            std::snprintf(id, sizeof id, "edit_zone_%i", r0);
            add_cell(title,
                     visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%;text-align:left;",
                                                      .label = zone_name.c_str(),
                                                      .image = "/images/edit_sm_off.gif",
                                                      .id = id,
                                                      .target = page->name,
                                                      .click = lcr_zone_select,
                                                      .user_data = int_arg(z)}));
        }
        char width_style[48];
        // The width follows the slot count: 12 slots in print give 12 * 49 + 80 = 668 pixels.
        std::snprintf(width_style, sizeof width_style, "tabcell@width:%ipx", w * 49 + 80);
        visual_object *body = visual_layout_new(registry, width_style, -1, "atg");
        visual_layout_set_nowrap(body, 0);

        if (selected) {
            visual_object *fields = zone_fields(page, registry, pool, z, zone_name, xxl_feature);
            visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 2, 1, 0, fields, nullptr);
        }

        for (int j = 0; j < profiles; ++j) {
            const int r = r0 + j;
            // With the lcr_fb feature and its option at 0, every second profile (j = 1, 3, ...) is
            // hidden. The number r comes from j and not from the rows drawn, so the visible
            // profiles keep their own records.
            if (with_fallback && j % 2 == 1 && fallback == 0)
                continue;
            profile_row(page, registry, body, pool, z, j, r, w, r == profile_active, label);
        }

        // The close button passes -1 to lcr_zone_select, which brings back the list of all zones.
        if (selected) {
            char id[32];
            std::snprintf(id, sizeof id, "close_zone_%i", z);
            visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 2, 1, 0,
                                   visual_nav_button_new(registry, {.class_style = "pushbtn@margin-top:10px",
                                                                    .label = text("text_close"),
                                                                    .id = id,
                                                                    .target = page->name,
                                                                    .click = lcr_zone_select,
                                                                    .user_data = int_arg(-1)}),
                                   nullptr);
        }
        add_cell(visual_table_add_row(table, nullptr), body, selected ? "popup" : "tabcell");
    }
    safestring_free(label);
    visual_registry_add(registry, page_hidden_submit(registry));
    return container;
}

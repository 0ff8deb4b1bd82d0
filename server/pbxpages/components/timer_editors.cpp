/*
 * Builds the pages that show and edit the time switch groups and the users' wake-up times, with
 * the click callbacks and setters behind their widgets. A group has no record of its own here: it
 * is the set of timer records with the same group byte, and the lowest numbered one supplies the
 * name and day shown. Clicks store the open group for the session or change a record, and the next
 * build reads the pool afresh. The time fields of an open group arrive one by one in a shared
 * batch, which starts with the last interval's end and is applied at the empty row's start.
 */
#include "server/pbxpages/components/timer_editors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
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
#include "server/webfw/visual_bingobox.h"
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

// Byte offsets into a timer record. The name takes bytes 0 to 11 and the slots bytes 14 to 25, one
// bit per quarter hour (12 * 8 = 96), so OBJECT follows at 26. Records shorter than TIMER_SIZE are
// skipped before their bytes are used, which keeps these offsets in range.
constexpr int TIMER_SIZE = 47;
constexpr int NAME = 0;
constexpr int HOLIDAY = 12;
constexpr int DAYS = 13;
constexpr int SLOTS = 14;
constexpr int OBJECT = 26;
constexpr int ACTION_ON = 35;
constexpr int ACTION_OFF = 36;
constexpr int GROUP = 37;
constexpr int ACTIVE = 38;

// Sequence numbers of the fields with a fixed role in a form; the other edges count up from 1. A
// day of 96 quarters holds at most 48 intervals, that is 48 starts and 47 numbered ends, so the
// count stops at 95 and cannot run into 253.
constexpr int LAST_END = 255;
constexpr int ENTRY_START = 253;
constexpr int ENTRY_END = 254;

// Click data are ints carried in a pointer. The step through intptr_t is needed because a 64-bit
// pointer cannot be cast straight to int; the narrowing keeps negative values such as the -1 that
// closes a group.
int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

const char *TIME_CHARS = "0123456789:.";

// A copy of one record's bytes, so that a page is built from one state of the pool. When present
// is false the bytes are all zero and would look like group 0 without an object, so test present
// first.
struct timer_view {
    std::uint8_t bytes[TIMER_SIZE] = {};
    bool present = false;
    int group() const { return bytes[GROUP]; }
    int object() const { return bytes[OBJECT]; }
    // Quarter 0 is the top bit of byte 14. For q = 33 (08:15) the byte is 14 + 33 / 8 = 18 and the
    // shift 7 - 1 = 6. q must stay within 0 to 95, or the read leaves the slot bytes.
    bool slot(int q) const { return (bytes[SLOTS + q / 8] >> (7 - q % 8)) & 1; }
};

// The index in the result is the record number, which the widgets and callbacks use as t. A
// missing or short record therefore keeps its place with present false instead of being left out.
std::vector<timer_view> read_timers(cfg_pool *pool)
{
    std::vector<timer_view> out(static_cast<std::size_t>(pool_value(pool, "#tmr")));
    for (std::size_t t = 0; t < out.size(); ++t)
        if (const cfg_data *e = cfgp_find(pool, CFG_TIMER_RECORD(static_cast<int>(t)));
            e && e->dl >= TIMER_SIZE) {
            std::memcpy(out[t].bytes, cfgdata_bytes(e), TIMER_SIZE);
            out[t].present = true;
        }
    return out;
}

// The lowest record number of the group, or -1 when no record carries it. That record stands for
// the group: the title, the timeline and the editing fields are all bound to it.
int first_of_group(const std::vector<timer_view> &timers, int g)
{
    for (std::size_t t = 0; t < timers.size(); ++t)
        if (timers[t].present && timers[t].group() == g)
            return static_cast<int>(t);
    return -1;
}

// A pool without a user is not restricted; otherwise the user's access to record t decides. A null
// pool gives false, so callers need no separate answer for it.
bool may_change_timer(cfg_pool *pool, int t)
{
    return pool && (!pool->user || cfgp_access_allowed(pool, pool->user, 0, 42, 0, t));
}

// The caller owns the new binding. Widgets get it together with key_param_binding_free; code that
// uses it directly has to free it itself, as timer_editor does after reading the name. For time
// fields a is the edge, b the minutes and ugrp the sequence number.
key_param_binding *timer_param(cfg_pool *pool, int t, int part, int a = 0, int b = 0, int ugrp = 0)
{
    return new_key_param_binding(pool, CFG_TIMER_GROUP, ugrp, t, part, a, b);
}

visual_object *ajax(visual_object *widget)
{
    visual_object_set_ajax(widget, 1);
    return widget;
}

visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// days (7 or 8) sets both the number of boxes and how many may be ticked, so the whole week can be
// selected at once.
visual_object *weekday_box(visual_registry *registry, cfg_pool *pool, int t, int days)
{
    visual_object *box = visual_bingobox_new(
        registry, {.binding = {key_param_binding_free, as_setter<timer_field_set>, timer_field_get,
                               key_param_binding_field_name, timer_param(pool, t, 1)},
                   .iterator = day_box,
                   .argument = int_arg(days),
                   .entries = days,
                   .max_selected = days});
    return ajax(box);
}

visual_object *timer_drop(visual_registry *registry, cfg_pool *pool, int t, int part,
                          visual_list_iterator entries, void *argument)
{
    return param_drop(registry, "listelement", pool, CFG_TIMER_RECORD(t), part, as_setter<timer_field_set>,
                      timer_field_get, entries, argument);
}

// The object travels in the top byte of the iterator's argument, so object 3 becomes 0x03000000.
// function_table passes the same form to the two action lists, which ties all three choices to the
// object of the record.
visual_object *number_box(visual_registry *registry, cfg_pool *pool, int t, int object, int columns)
{
    visual_object *box = visual_bingobox_new(
        registry, {.binding = {key_param_binding_free, as_setter<timer_field_set>, timer_field_get,
                               key_param_binding_field_name, timer_param(pool, t, 4)},
                   .iterator = timer_target_box,
                   .argument = int_arg(object << 24),
                   .entries = 128,
                   .max_selected = 128,
                   .layout = columns});
    visual_bingobox_set_collapsible(box);
    visual_bingobox_set_collapsible_rows(box, 4);
    return ajax(box);
}

// The function table of a group: every record from the group's first one
// on (only those with an object unless editing).
visual_object *function_table(visual_registry *registry, cfg_pool *pool,
                              const std::vector<timer_view> &timers, int g, int first, bool editing,
                              bool printing, int move_to)
{
    visual_object *table = visual_table_new(registry, editing ? "@width:100%" : nullptr, "topt", 0);
    for (const char *key :
         {"cfg_timer_object", "cfg_timer_number", "cfg_timer_action_on", "cfg_timer_action_off"})
        visual_table_add_header_text(table, text(key), nullptr, 1, 255);
    if (editing)
        visual_table_add_header_text(table, "", nullptr, 1, 255);
    // Starting at the group's first record skips nothing, as first_of_group returned the lowest
    // number.
    for (std::size_t i = static_cast<std::size_t>(first); i < timers.size(); ++i) {
        const timer_view &r = timers[i];
        const int t = static_cast<int>(i);
        if (!r.present || r.group() != g || (!editing && r.object() == 0))
            continue;
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_object *object = timer_drop(registry, pool, t, 3, timer_action_list, nullptr);
        visual_object *numbers = number_box(registry, pool, t, r.object(), editing ? 5 : 1);
        visual_object *on = timer_drop(registry, pool, t, 5, timer_parameter_list, int_arg(r.object() << 24));
        visual_object *off =
            timer_drop(registry, pool, t, 6, timer_parameter_list, int_arg(r.object() << 24));
        if (editing) {
            visual_list_set_sorted(object);
            // The numbers and both action lists below were built for the current object. A new
            // object has to submit the page so that they are built again to match it.
            submit_on_change(object);
        }
        // Reading and editing share the same widgets; outside editing they are only disabled, so
        // both views show a value in the same way.
        for (visual_object *w : {object, numbers, on, off}) {
            visual_object_set_enabled(w, editing);
            add_cell(row, w);
        }
        if (editing && !printing) {
            // The click data hold the record in the high half and the group it moves to in the low
            // half: record 5 and empty group 2 give 5 << 16 | 2 = 327682. Without an empty group
            // (move_to -1) the record stays in g.
            visual_object *remove = visual_nav_button_new(
                registry, {.class_style = "flatbtn",
                           .kind = 0,
                           .image = "/images/delete_sm_off.gif",
                           .click = timer_function_remove,
                           .user_data = int_arg(t << 16 | (move_to >= 0 ? move_to : g))});
            visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
            add_cell(row, remove);
        }
    }
    if (!editing)
        return table;
    // Looks for a record without an object in another group; that is what counts as free for a new
    // function. timer_function_add tests the same two conditions again when the click arrives.
    for (std::size_t i = 0; i < timers.size(); ++i) {
        const timer_view &r = timers[i];
        if (static_cast<int>(i) == first || !r.present || r.object() != 0 || r.group() == g)
            continue;
        if (!printing) {
            visual_table_row *row = visual_table_add_row(table, nullptr);
            add_cell(row,
                     visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                      .kind = 0,
                                                      .label = text("text_add_timer_func"),
                                                      .image = "/images/new_off.gif",
                                                      .click = timer_function_add,
                                                      .user_data = int_arg(static_cast<int>(i) << 16 | g)}));
        }
        // One free record is enough, since a click adds one function and the rebuilt page looks
        // for the next.
        break;
    }
    return table;
}

// The from/to rows of the group's day, the empty entry row first.
visual_object *interval_table(visual_registry *registry, cfg_pool *pool, const timer_view &r, int t)
{
    visual_object *table = visual_table_new(registry, nullptr, "stst", 0);
    visual_table_add_header_text(table, text("text_from"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("text_to"), nullptr, 1, 255);
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_object *start = timer_time_input(registry, pool, -1, t, 1, ENTRY_START);
    add_cell(row, start);
    add_cell(row, timer_time_input(registry, pool, -1, t, 2, ENTRY_END));
    // Puts the cursor into the empty row, so a new interval can be typed at once.
    visual_registry_add(registry, page_set_focus(registry, start->id));

    // The last quarter that is on must be known before the walk, because only the final interval's
    // end gets LAST_END, the number that starts a new batch. On an empty day it stays -1 and no
    // interval rows follow.
    int last_on = -1;
    for (int q = 0; q < 96; ++q)
        if (r.slot(q))
            last_on = q;
    int sequence = 1;
    bool on = false;
    row = nullptr;
    // Runs one step past the day: quarter 96 counts as off, so an interval that lasts until
    // midnight still gets its end, at 96 * 15 = 1440 minutes, which is 24:00.
    for (int q = 0; q <= 96; ++q) {
        const bool now = q < 96 && r.slot(q);
        if (now == on)
            continue;
        if (now) {
            row = visual_table_add_row(table, nullptr);
            add_cell(row, timer_time_input(registry, pool, q * 15, t, 1, sequence++));
        } else {
            // With 08:00-12:00 and 13:00-17:00, quarters 32-47 and 52-67 are on. The starts (480
            // and 780 minutes) get numbers 1 and 3, the first end (720) gets 2, and the end at
            // quarter 68 = last_on + 1 (1020) gets 255.
            const int seq = q == last_on + 1 ? LAST_END : sequence++;
            add_cell(row, timer_time_input(registry, pool, q * 15, t, 2, seq));
        }
        on = now;
    }
    return table;
}

// The batch has to outlive a single setter call, because each call brings just one field of the
// form. A function-local static is built on first use and keeps the edges in between.
time_inputs::edge_batch &timer_batch()
{
    static time_inputs::edge_batch batch;
    return batch;
}

// The group's records and their dirty flags before a change, so that a
// record whose bytes came out the same is not sent again.
struct group_snapshot {
    // The pointer leads to the live record, while bytes and flags are its state before the change.
    // A snapshot must not outlive the records it points to.
    struct entry {
        cfg_data *e;
        std::uint8_t bytes[TIMER_SIZE];
        std::uint8_t flags;
    };
    std::vector<entry> entries;

    // Takes in all records of the group, not just the edited one, so that each of them can be
    // compared after the setter has run.
    group_snapshot(cfg_pool *pool, int group)
    {
        const int count = pool_value(pool, "#tmr");
        for (int t = 0; t < count; ++t) {
            cfg_data *e = cfgp_find(pool, CFG_TIMER_RECORD(t));
            if (!e || e->dl < TIMER_SIZE || cfgdata_bytes(e)[GROUP] != group)
                continue;
            entry x{e, {}, e->flags};
            std::memcpy(x.bytes, cfgdata_bytes(e), TIMER_SIZE);
            entries.push_back(x);
        }
    }
    // Only a record that was clean before and has the same 47 bytes now gets its old flags back.
    // One that was already dirty stays dirty, as its earlier change still has to be sent.
    void keep_unchanged_clean()
    {
        for (const entry &x : entries)
            if (!(x.flags & CFGDATA_DIRTY) && std::memcmp(x.bytes, cfgdata_bytes(x.e), TIMER_SIZE) == 0)
                x.e->flags = x.flags;
    }
};

} // namespace

visual_object *timer_time_input(visual_registry *registry, cfg_pool *pool, int minutes, int t, int edge,
                                int sequence)
{
    // The binding carries all that the setter needs to place the field: the edge, the minutes
    // shown and the sequence number. Five characters are enough for the longest form, such as
    // "24:00".
    visual_object *input =
        visual_input_new(registry, {.binding = {key_param_binding_free, timer_edge_checked_set,
                                                timer_field_get, key_param_binding_field_name,
                                                timer_param(pool, t, 2, edge, minutes, sequence)},
                                    .size = 5,
                                    .maxlength = 5,
                                    .allowed = TIME_CHARS});
    // The entry row's start triggers the whole form and is often left empty. It must reach the
    // setter even when nothing in it changed, or edits to the other rows would never be applied.
    visual_object_set_flag(input, VO_STORE_EVERY_POST, 1);
    return input;
}

// Collects instead of writing: each call parses one field and adds it to the batch, and the record
// is touched only in the call for ENTRY_START. The fields must therefore arrive with LAST_END
// first, when there is one, and ENTRY_START last.
void timer_edge_checked_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    // Anything but a from or to edge posted as text goes straight to the plain setter; it has no
    // time to check and belongs to no batch.
    if (b->part != 2 || (b->param_a != 1 && b->param_a != 2) || size != 4) {
        timer_field_set(binding, value, size);
        return;
    }
    const char *posted = value ? static_cast<const char *>(value) : "";
    // Drops edges left over from a form that never reached its entry row, so they cannot be
    // replayed into this one.
    if (b->ugrp == LAST_END)
        timer_batch().forget(); // the first field of a form
    // Only a to edge (2) may be 24:00, the end of the day. An empty field gives NO_TIME, which
    // differs from BAD_TIME and so counts as valid; an unused entry row does not refuse the form.
    const int minutes = time_inputs::parse_minutes(posted, b->param_a == 2);
    timer_batch().add(b->pool, b->index, b->ugrp, b->param_a, minutes, posted,
                      minutes != time_inputs::BAD_TIME);
    if (b->ugrp != ENTRY_START)
        return;
    // The entry row's start is the form's last field: apply the form now.
    const cfg_data *own = cfgp_find(b->pool, CFG_TIMER_RECORD(b->index));
    // Without a usable record there is no group byte to take the snapshot by, so the collected
    // edges are dropped.
    if (!own || own->dl < TIMER_SIZE) {
        timer_batch().forget();
        return;
    }
    // Must be taken before commit, since the replay is what changes the bytes and flags.
    group_snapshot before(b->pool, cfgdata_bytes(own)[GROUP]);
    const char *bad = nullptr;
    const bool valid = timer_batch().commit(
        b->pool, b->index,
        [b](const time_inputs::edge_call &call) {
            // Each edge is replayed through a copy of this field's binding that carries the edge's
            // own number and side. The original still belongs to the widget and keeps its values.
            key_param_binding edge = *b;
            edge.ugrp = static_cast<std::uint8_t>(call.ugrp);
            edge.param_a = call.edge;
            char text[16];
            // Times are rewritten as hh:mm before they are stored: "830" was parsed to 510 minutes
            // and becomes "08:30". A negative value can only be NO_TIME here, as a form with a bad
            // time is not replayed; its text is passed on as typed.
            if (call.minutes >= 0)
                std::snprintf(text, sizeof text, "%02i:%02i", call.minutes / 60, call.minutes % 60);
            else
                std::snprintf(text, sizeof text, "%s", call.text);
            timer_field_set(&edge, text, 4);
        },
        &bad);
    if (!valid)
        input_error("text_time_refused", bad);
    // Also runs after a refused form. No edge was replayed then, so bytes and flags are still
    // equal and nothing changes.
    before.keep_unchanged_clean();
}

// Checks the time field (part 0) and hands everything else, such as the weekday boxes, to
// wakeup_field_set as it came. Each field stands alone here, so no batch is needed.
void wakeup_checked_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    if (b->part == 0 && size == 4) {
        const char *posted = value ? static_cast<const char *>(value) : "";
        // A wake-up is a moment and not the end of an interval, so 24:00 is refused.
        const int minutes = time_inputs::parse_minutes(posted, false);
        if (minutes < 0) {
            // An empty field keeps the time; anything else is no time of day.
            if (minutes == time_inputs::BAD_TIME)
                input_error("text_time_refused", posted);
            return;
        }
        char text[16];
        // Stores one spelling for all accepted ones: "730" and "7.30" both parse to 450 minutes
        // and become "07:30".
        std::snprintf(text, sizeof text, "%02i:%02i", minutes / 60, minutes % 60);
        wakeup_field_set(binding, text, 4);
        return;
    }
    wakeup_field_set(binding, value, size);
}

// Only remembers the group for the next page build; timer_editor checks the number there, so -1 or
// a group that has lost its records simply shows the list.
void timer_group_select(navigator_object *navigator, void *g)
{
    nav_set_int(navigator, "tmr_group_active", int_of_arg(g));
}

// Frees a function by emptying its record in place and moving it to the group in the low half of
// the click data. With object 0 it is then one of the records that function_table offers for a new
// function.
void timer_function_remove(navigator_object *navigator, void *tg)
{
    cfg_pool *pool = session_pool(navigator);
    const int t = int_of_arg(tg) >> 16 & 0xFFFF;
    const int g = int_of_arg(tg) & 0xFFFF;
    // The record number comes from the page, so it is checked against the pool's count and the
    // user's rights before the record is fetched.
    if (!pool || t >= pool_value(pool, "#tmr") || !may_change_timer(pool, t))
        return;
    cfg_data *e = pool_timer_record(pool, CFG_TIMER_RECORD(t));
    if (!e || e->dl < TIMER_SIZE)
        return;
    std::uint8_t *r = cfgdata_bytes(e);
    std::memset(r + NAME, 0, 12);
    // timer_editor treats a name of "-" like an empty one and shows the "no name" text for it.
    r[NAME] = '-';
    r[OBJECT] = 0;
    r[ACTIVE] = 0;
    std::memset(r + SLOTS, 0, 12);
    std::memset(r + 27, 0, 8);
    r[GROUP] = static_cast<std::uint8_t>(g);
    // Marks the record as changed and takes away CFGDATA_OUTSIDE in one step, leaving the other
    // flags alone.
    e->flags = static_cast<std::uint8_t>((e->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Turns a free record into a further function of group g: it copies a record that is already in
// the group, then clears the object and both actions for the user to choose.
void timer_function_add(navigator_object *navigator, void *tg)
{
    cfg_pool *pool = session_pool(navigator);
    const int t = int_of_arg(tg) >> 16 & 0xFFFF;
    const int g = int_of_arg(tg) & 0xFFFF;
    if (!pool || t >= pool_value(pool, "#tmr") || !may_change_timer(pool, t))
        return;
    cfg_data *e = pool_timer_record(pool, CFG_TIMER_RECORD(t));
    if (!e || e->dl < TIMER_SIZE)
        return;
    std::uint8_t *r = cfgdata_bytes(e);
    // The page was built from an older state: the record may have been
    // taken since.
    if (r[OBJECT] != 0 || r[GROUP] == g) {
        input_error("text_no_free_timer_func", nullptr);
        return;
    }
    const std::uint8_t own_group = r[GROUP];
    r[GROUP] = 255;
    const int count = pool_value(pool, "#tmr");
    // The first other record of the group is the model. Copying it whole gives the new function
    // the group's name, weekdays, active switch and slots, so the records of the group agree.
    for (int o = 0; o < count; ++o) {
        const cfg_data *other = cfgp_find(pool, CFG_TIMER_RECORD(o));
        if (o == t || !other || other->dl < TIMER_SIZE || cfgdata_bytes(other)[GROUP] != g)
            continue;
        std::memcpy(r, cfgdata_bytes(other), TIMER_SIZE);
        break;
    }
    if (r[GROUP] == 255 && own_group != 255)
        r[GROUP] = own_group;
    r[GROUP] = static_cast<std::uint8_t>(g);
    // Object 0 means that nothing is switched yet. The row still appears while the group is open,
    // because function_table hides such records only outside editing.
    r[OBJECT] = 0;
    r[ACTION_ON] = 0;
    r[ACTION_OFF] = 0;
    e->flags = static_cast<std::uint8_t>((e->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Walks the records and draws each group once, at the first record that qualifies. With no group
// open it lists the groups that have a function; with one open it draws that group alone, with its
// editing fields.
visual_object *timer_editor(navigator_page *page, visual_registry *registry, int)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, "@width:100%", "profi_timer", 0);
    if (!pool)
        return table;
    const bool printing = registry->print_mode != 0;
    const int groups = pool_value(pool, "#tmr_grp");
    int width = 5;
    if (!printing) {
        const session_object *session = page->navigator ? page->navigator->session : nullptr;
        const int page_width = session ? variables_get_int(session->vars, "page_width") : 0;
        // Five pixels for each of 96 quarters make 480, so wider cells are used only when more
        // room than that is left beside the 260. A page width of 1220 gives 960 / 96 = 10.
        if (page_width - 260 > 480)
            width = (page_width - 260) / 96;
    }
    const std::vector<timer_view> timers = read_timers(pool);
    int selected = printing ? -1 : nav_int(page->navigator, "tmr_group_active", -1);
    // The stored choice may be out of date. A group out of range or without records falls back to
    // the list, which also ensures that first_of_group finds a record for the open group.
    if (selected < 0 || selected >= groups || first_of_group(timers, selected) < 0)
        selected = -1;
    // Ends as the highest group without records, or -1. Removed functions are moved there, out of
    // the open group.
    int empty_group = -1;
    for (int g = 0; g < groups; ++g)
        if (first_of_group(timers, g) < 0)
            empty_group = g;

    std::vector<bool> done(static_cast<std::size_t>(std::max(groups, 0)), false);
    int candidate = -1;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        const timer_view &r = timers[i];
        const int g = r.group();
        // The range test must come before the lookup in done, which has only as many entries as
        // there are groups.
        if (!r.present || g >= groups || done[static_cast<std::size_t>(g)])
            continue;
        const bool show = (selected < 0 || g == selected) && (r.object() != 0 || g == selected);
        if (!show) {
            // Remembers the group of the first record without an object; the button at the end
            // opens it as a new group.
            if (r.object() == 0 && g != selected && candidate < 0)
                candidate = g;
            continue;
        }
        done[static_cast<std::size_t>(g)] = true;
        const int first = first_of_group(timers, g);
        const timer_view &head = timers[static_cast<std::size_t>(first)];
        const bool editing = g == selected;

        // The getter hands back an allocated string. It is freed only after the title has its own
        // copy, and the binding is freed at once because no widget takes it over.
        char *name = nullptr;
        {
            key_param_binding *b = timer_param(pool, first, 0);
            timer_field_get(b, &name, 4);
            key_param_binding_free(b);
        }
        std::string title = name && *name && *name != '-' ? name : text("text_noname");
        jx_free(name);
        title += " (" + std::to_string(g + 1) + ")";
        visual_table_row *title_row = visual_table_add_row(table, nullptr);
        if (editing) {
            add_cell(title_row, visual_text_new(registry, "currentpage", title.c_str(), 0), "currentpage");
        } else {
            char id[32];
            std::snprintf(id, sizeof id, "edit_grp_%i", g);
            add_cell(title_row,
                     visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%;text-align:left;",
                                                      .label = title.c_str(),
                                                      .image = "/images/edit_sm_off.gif",
                                                      .id = id,
                                                      .target = page->name,
                                                      .click = timer_group_select,
                                                      .user_data = int_arg(g)}));
        }

        visual_object *body = visual_layout_new(registry, "tabcell", -100, "atg");
        // A display only: the binding has no setter. On-quarters are green while the group is
        // active and red while it is not.
        visual_object *timeline = visual_timeline_new(
            registry, {.binding = {key_param_binding_free, nullptr, timer_field_get,
                                   key_param_binding_field_name, timer_param(pool, first, 2, 0, -1)},
                       .cell_width = width,
                       .row_height = 10});
        visual_timeline_set_slot(timeline, 0, 255, 255, 255, "");
        if (head.bytes[ACTIVE])
            visual_timeline_set_slot(timeline, 1, 0, 255, 0, "");
        else
            visual_timeline_set_slot(timeline, 1, 255, 0, 0, "");
        visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 2, 1, 0, timeline, nullptr);
        // The record's holiday byte adds an eighth box to the seven weekdays.
        const int days = head.bytes[HOLIDAY] ? 8 : 7;

        if (editing) {
            visual_layout_row *row = visual_layout_add_row(body);
            visual_layout_add_cell(row, -1, -1, 1, 1, 0, interval_table(registry, pool, head, first),
                                   nullptr);
            visual_object *options = visual_table_new(registry, "bingounsel@width:100%", "tgo", 0);
            for (const char *key : {"text_name", "text_active", "cfg_timer_weekprofile"})
                visual_table_add_header_text(options, text(key), nullptr, 1, 255);
            visual_table_row *orow = visual_table_add_row(options, nullptr);
            add_cell(orow,
                     param_input(registry, "inputelement", pool, CFG_TIMER_RECORD(first), 0,
                                 as_setter<timer_field_set>, timer_field_get, 11, 11),
                     "bingounsel");
            add_cell(orow,
                     submit_on_change(param_check(registry, nullptr, pool, CFG_TIMER_RECORD(first), 8,
                                                  as_setter<timer_field_set>, timer_field_get, 1, 0)),
                     "bingounsel");
            add_cell(orow, weekday_box(registry, pool, first, days), "bingounsel");
            if (feature(pool, "holiday")) {
                visual_table_row *hrow = visual_table_add_row(options, nullptr);
                empty_cell(hrow, "bingounsel");
                empty_cell(hrow, "bingounsel");
                visual_object *holiday =
                    submit_on_change(param_check(registry, nullptr, pool, CFG_TIMER_RECORD(first), 22,
                                                 as_setter<timer_field_set>, timer_field_get, 1, 0));
                visual_bool_set_label(holiday, text("cfg_timer_holiday"));
                add_cell(hrow, holiday, "text");
            }
            visual_layout_add_cell(row, -1, -1, 1, 1, 0, options, nullptr);
            visual_layout_add_cell(
                visual_layout_add_row(body), -1, -1, 2, 1, 0,
                function_table(registry, pool, timers, g, first, true, printing, empty_group), nullptr);
            char id[32];
            std::snprintf(id, sizeof id, "close_grp_%i", g);
            // Closing is a selection of -1, which leads back to the list of groups.
            visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 2, 1, 0,
                                   visual_nav_button_new(registry, {.label = text("text_close"),
                                                                    .id = id,
                                                                    .target = page->name,
                                                                    .click = timer_group_select,
                                                                    .user_data = int_arg(-1)}),
                                   nullptr);
        } else if (selected < 0) {
            visual_object *box = weekday_box(registry, pool, first, days);
            visual_bingobox_set_collapsible(box);
            visual_object_set_enabled(box, 0);
            visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 1, 1, 0, box, nullptr);
            visual_layout_add_cell(visual_layout_add_row(body), -1, -1, 1, 1, 0,
                                   function_table(registry, pool, timers, g, first, false, printing, -1),
                                   "bingounsel");
        }
        add_cell(visual_table_add_row(table, nullptr), body, "tabcell");
    }

    visual_table_row *last = visual_table_add_row(table, nullptr);
    if (candidate < 0) {
        visual_table_add_text_cell(last, text("text_no_timer"), "bingounsel");
    } else if (!printing && selected < 0) {
        // Adding a group just opens the candidate for editing; the click itself changes no record.
        add_cell(last, visual_nav_button_new(registry, {.label = text("text_add_timer_group"),
                                                        .image = "/images/new_off.gif",
                                                        .id = "add_group",
                                                        .target = page->name,
                                                        .click = timer_group_select,
                                                        .user_data = int_arg(candidate)}));
    }
    visual_registry_add(registry, page_hidden_submit(registry));
    return table;
}

// One row per user, with every field bound directly to that user's data. Time and weekdays share
// wakeup_checked_set, which tells them apart by the part number, 0 or 1.
visual_object *wakeup_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, "profi_wakeup", 0);
    // Copies into enabled widgets only: the check-in state is the PBX's.
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_set_nowrap(table, 2);
    if (!pool)
        return table;
    const bool holiday = feature(pool, "holiday");
    visual_table_add_header_text(table, text("cfg_user"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("text_active"), nullptr, 1, 255);
    // Spans two columns, the time and the weekday boxes.
    visual_table_add_header_text(table, text("cfg_wakeup"), nullptr, 2, 255);
    if (holiday)
        visual_table_add_header_text(table, text("cfg_wakeup_not_on_hd"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_checkin"), nullptr, 1, 255);

    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    // Subscriber number 0 gets no row. i is the offset that the wake-up elements are addressed by
    // and s the number used for the user and the rights; s wraps within a byte, so first 250 and i
    // 10 give 260 & 0xFF = 4.
    for (int i = first == 0 ? 1 : 0; i < count; ++i) {
        const int s = (first + i) & 0xFF;
        if (!(subscriber_kind_of(pool, s) & 0x82201Fu) || !may_see(pool, s))
            continue;
        visual_table_row *row = subscriber_row(table, pool, s);
        add_cell(row, pbx_user_cell(page, registry, s, 1));
        add_cell(row, ajax(item_check(registry, nullptr, pool, CFG_WAKEUP_5(i), item_kind::flag)),
                 "sloteven");
        visual_object *time = param_input(registry, "inputelement", pool, CFG_SUBSCRIBER_OPTIONS_RECORD(i), 0,
                                          wakeup_checked_set, wakeup_field_get, 5, 5);
        add_cell(row, ajax(time), "sloteven");
        visual_object *days = visual_bingobox_new(
            registry, {.binding = {key_param_binding_free, wakeup_checked_set, wakeup_field_get,
                                   key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_SUBSCRIBER_OPTIONS_RECORD(i), 1, 0, 0)},
                       .iterator = day_box,
                       .argument = int_arg(7),
                       .entries = 8,
                       .max_selected = 8});
        add_cell(row, ajax(days), "sloteven");
        if (holiday)
            add_cell(row, ajax(item_check(registry, nullptr, pool, CFG_WAKEUP_HOLIDAY(i), item_kind::flag)),
                     "sloteven");
        visual_object *checkin = item_check(registry, nullptr, pool, CFG_WAKEUP_4(i), item_kind::flag);
        visual_object_set_enabled(checkin, 0);
        add_cell(row, checkin);
    }
    return table;
}

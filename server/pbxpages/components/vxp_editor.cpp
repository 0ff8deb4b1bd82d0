/*
 * Builds the table of an extension's call handling entries and holds the setter and click
 * callbacks behind it. Used records are collected, sorted by port and drawn in blocks with one
 * switch per port; all rows show the same widgets, but only those of the selected entry are
 * enabled. The selection lives in the session as "vxp_sel": toggling and adding write it, and the
 * next build reads it. Changes pass through one checked setter, which refuses unknown action bits
 * before the record is touched.
 */
#include "server/pbxpages/components/vxp_editor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/webfw/navigator.h"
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

// Marks an entry without a port. As the largest value of the port byte it also sorts such entries
// to the end.
constexpr int NO_PORT = 255;
// The five action bits, 0 to 4, that the setter lets through.
constexpr int ACTION_MASK = 0x001F;

int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

visual_object *enabled(visual_object *widget, bool on)
{
    visual_object_set_enabled(widget, on);
    return widget;
}

// Binds a list to one part of record v, always through the checked setter, so that no widget built
// here gets round the test of the action bits.
visual_object *vxp_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int v, int part,
                        visual_list_iterator entries, void *argument)
{
    return param_drop(registry, class_style, pool, CFG_VXP_RECORD(v), part, vxp_checked_set, vxp_field_get,
                      entries, argument);
}

visual_object *vxp_chooser(visual_registry *registry, cfg_pool *pool, int v, int part, int kind_mask,
                           int flags, int width)
{
    return number_chooser_list(
        registry, key_param_binding_free, vxp_checked_set, vxp_field_get, key_param_binding_field_name,
        new_key_param_binding(pool, CFG_VXP_RECORD(v), part, 0, 0), kind_mask, flags, nullptr, width);
}

// A pool without a user is not restricted; otherwise access to record v decides. A null pool gives
// false.
bool may_change_record(cfg_pool *pool, int v)
{
    return pool && (!pool->user || cfgp_access_allowed(pool, pool->user, 0, 65, 0, v));
}

// Sorting separates an entry from its position, so the record number v travels with it: widgets
// and clicks address the record by v and not by the row.
struct entry {
    int port;
    int v;
    int flags;
};

} // namespace

// Part 0 is the action, posted as an int. Bits above the lowest five refuse the value and leave
// the record as it was: 0x14 passes, while 0x21 & ~0x1F leaves 0x20 and is reported as "0x21".
// Other parts go on unchanged.
void vxp_checked_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    if (b->part == 0 && value && size == 4) {
        const int action = *static_cast<const int *>(value);
        if (action & ~ACTION_MASK) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "0x%x", static_cast<unsigned>(action));
            input_error("text_vxp_action_refused", shown);
            return;
        }
    }
    vxp_field_set(binding, value, size);
}

// A click on the open entry closes it and a click on another one switches to it: with 3 selected,
// clicking 3 stores -1 and clicking 4 stores 4. Without a stored selection the entry is opened.
void vxp_select_toggle(navigator_object *navigator, void *v)
{
    const int n = int_of_arg(v);
    const bool exists = navigator && navigator->vars && variables_get(navigator->vars, "vxp_sel");
    nav_set_int(navigator, "vxp_sel", exists && nav_int(navigator, "vxp_sel", -1) == n ? -1 : n);
}

void vxp_add(navigator_object *navigator, void *v)
{
    cfg_pool *pool = session_pool(navigator);
    const int n = int_of_arg(v);
    if (!pool || !may_change_record(pool, n))
        return;
    // The page may be older than the pool: the record taken is the first
    // free one now, and there may be none left.
    const cfg_data *e = vxp_for_subscriber(pool, NO_PORT);
    if (!e) {
        input_error("text_no_free_vxp", nullptr);
        return;
    }
    // Selects the record that was really taken, so the next page build opens it for editing.
    nav_set_int(navigator, "vxp_sel", e->index);
}

// The number is held within the pool's count before the rights are asked and the record is
// deleted; anything else makes the click do nothing.
void vxp_remove(navigator_object *navigator, void *v)
{
    cfg_pool *pool = session_pool(navigator);
    const int n = int_of_arg(v);
    if (pool && n >= 0 && n < pool_value(pool, "#vxp") && may_change_record(pool, n))
        vxp_delete(pool, n);
}

// Works in two passes: the first reads all records into a list and notes a free one, the second
// draws the list in port order. The rows can therefore be grouped by port although the records lie
// in any order.
visual_object *vxp_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, "@text-align:left", nullptr);
    visual_object *table = visual_table_new(registry, "@width:100%", "profi_so", 0);
    visual_table_set_nowrap(table, 2);
    visual_container_add(container, table);
    if (!pool)
        return container;
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_vxp_extn"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_vxp_pb_entry"), nullptr, 1, 255);
    // Spans two columns, the action boxes and the details that depend on them. That makes six
    // columns in all, which is also the span of the port's switch row.
    visual_table_add_header_text(table, text("cfg_vxp_action"), nullptr, 2, 255);
    visual_table_add_header_text(table, "", nullptr, 1, 255);

    const bool printing = registry->print_mode != 0;
    const int selected = nav_int(page->navigator, "vxp_sel", -1);
    const int count = pool_value(pool, "#vxp");
    std::vector<entry> entries;
    int first_free = -1;
    for (int v = 0; v < count; ++v) {
        const cfg_data *e = cfgp_find(pool, CFG_VXP_RECORD(v));
        // A missing or short record is treated like one whose first byte is 0, namely as free. The
        // first such number decides whether an add button is shown.
        const std::uint8_t *r = e && e->dl >= VXP_SIZE ? cfgdata_bytes(e) : nullptr;
        if (!r || !r[0]) {
            if (first_free < 0)
                first_free = v;
            continue;
        }
        // The flags are two bytes, low one first: 0x04 and 0x02 give 0x0204, a diversion whose
        // destination comes from the phone book list.
        entries.push_back({r[1], v, r[2] | r[3] << 8});
    }
    // The stable sort keeps entries of one port in record order. Ports 7, 255, 3, 7 in records 0
    // to 3 are drawn as records 2, 0, 3, 1.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const entry &a, const entry &b) { return a.port < b.port; });

    const bool tam_ext = feature(pool, "tam_ext");
    // Starting with NO_PORT means that a table holding only entries without a port gets no empty
    // row in front of them.
    int previous = NO_PORT;
    int rows = 0;
    for (const entry &x : entries) {
        if (x.port != NO_PORT) {
            // Entries of a port the session may not see are skipped before previous is set, so
            // they leave neither a row nor a switch behind.
            const int s = port_subscriber(pool, x.port);
            if (!may_see(pool, s))
                continue;
        }
        // A new port starts a block: an empty row, then the switch for the whole port. Entries
        // without a port get only the empty row, as there is no subscriber to switch.
        if (x.port != previous) {
            visual_table_add_row(table, nullptr);
            if (x.port != NO_PORT) {
                visual_object *active = item_check(registry, nullptr, pool, CFG_SUBSCRIBER_VXP(x.port),
                                                   item_kind::word, 0xFFFF, 0);
                visual_bool_set_label(active, text("text_active"));
                add_cell(visual_table_add_row(table, nullptr), active, "tabcell", -1, 0, 6);
            }
        }
        previous = x.port;
        ++rows;
        const int v = x.v;
        const bool editing = v == selected;
        const char *cell = editing ? "tabcell_selected" : "tabcell";
        visual_table_row *row = visual_table_add_row(table, nullptr);

        char label[160];
        // Records count from 0 but are labelled from 1.
        format_number_text(text("text_vxp_index"), v + 1, label, sizeof label);
        add_cell(row,
                 visual_nav_button_new(registry, {.class_style = "flatbtn@width:100%",
                                                  .label = label,
                                                  .image = "/images/edit_sm_off.gif",
                                                  .click = vxp_select_toggle,
                                                  .user_data = int_arg(v)}),
                 editing ? "tabcell_selected@text-align: center" : "tabcell@text-align: center", 100);

        // The table is ordered by port, so a new extension may move the entry to another block.
        // The chooser therefore submits the page instead of saving by itself.
        visual_object *extension = vxp_chooser(registry, pool, v, 7, 0x83241F, 0x308, -100);
        visual_object_set_ajax(extension, 0);
        add_cell(row, enabled(submit_on_change(extension), editing), cell);

        visual_object *caller =
            vxp_drop(registry, "listelement", pool, v, 4, phonebook_entry_list, int_arg(2));
        visual_list_set_sorted(caller);
        add_cell(row, enabled(caller, editing), cell);

        visual_object *action = param_box(registry, "listelement", pool, CFG_VXP_RECORD(v), 0,
                                          vxp_checked_set, vxp_field_get, vxp_action_list, nullptr, 6, -1);
        add_cell(row, enabled(action, editing), cell);

        // What stands here follows from the flags as they were read at the start of the build, so
        // a changed action shows its own fields only when the page is built again.
        visual_object *details = visual_layout_new(registry, cell, -100, nullptr);
        if ((x.flags & 0x02) && tam_ext)
            visual_layout_add_cell(
                visual_layout_add_row(details), -1, -1, 1, 1, 0,
                enabled(param_box(registry, nullptr, pool, CFG_VXP_RECORD(v), 10, vxp_checked_set,
                                  vxp_field_get, tam_line_list, int_arg(0), 10, -1),
                        editing),
                nullptr);
        if (x.flags & 0x04) {
            // Which destination field follows depends on this choice, so a change submits the
            // page.
            visual_layout_add_cell(visual_layout_add_row(details), -1, -1, 1, 1, 0,
                                   enabled(submit_on_change(vxp_drop(registry, nullptr, pool, v, 1,
                                                                     div_destination_list, int_arg(0x10000))),
                                           editing),
                                   nullptr);
            visual_object *destination = nullptr;
            // Two flag bits choose how the destination is entered: typed (0x100), from the phone
            // book (0x200) or from the number chooser (0). With both bits set no destination field
            // is drawn.
            switch (x.flags & 0x0300) {
            case 0x100:
                destination = visual_input_new(
                    registry, {.binding = {key_param_binding_free, vxp_checked_set, vxp_field_get,
                                           key_param_binding_field_name,
                                           new_key_param_binding(pool, CFG_VXP_RECORD(v), 6, 0, 0)},
                               .size = 16,
                               .maxlength = 24,
                               .allowed = name_chars()});
                break;
            case 0x200:
                destination = vxp_drop(registry, nullptr, pool, v, 5, phonebook_entry_list, int_arg(0));
                visual_list_set_sorted(destination);
                break;
            case 0x000:
                destination = vxp_chooser(registry, pool, v, 9, 0xDA73DF, 1, -1);
                break;
            default:
                break;
            }
            if (destination)
                visual_layout_add_cell(visual_layout_add_row(details), -1, -1, 1, 1, 0,
                                       enabled(destination, editing), nullptr);
        } else if (x.flags & 0x10) {
            // The ring rhythm is offered only when the diversion bit 0x04 is not set; an entry
            // with both bits shows the diversion fields alone.
            visual_layout_add_cell(
                visual_layout_add_row(details), -1, -1, 1, 1, 0,
                enabled(submit_on_change(vxp_drop(registry, nullptr, pool, v, 5, call_rhythm_list,
                                                  int_arg(call_rhythm_m_available(pool)))),
                        editing),
                nullptr);
        }
        add_cell(row, details, cell);

        if (!printing) {
            // Every visible entry has its own remove button, whether it is selected or not; a
            // printed page leaves the column out.
            visual_object *remove = visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                                     .kind = 0,
                                                                     .image = "/images/delete_sm_off.gif",
                                                                     .click = vxp_remove,
                                                                     .user_data = int_arg(v)});
            visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
            add_cell(row, remove, cell);
        }
    }
    if (!printing && first_free >= 0)
        visual_container_add(container, visual_nav_button_new(registry, {.label = text("text_add_vxp"),
                                                                         .image = "/images/new_off.gif",
                                                                         .click = vxp_add,
                                                                         .user_data = int_arg(first_free)}));
    // rows counts the entries drawn, not those found, so the header also goes when the session may
    // see none of them.
    if (rows == 0)
        visual_table_hide_header(table);
    return container;
}

/*
 * Builds the phone-port table of a configuration page: for each matching port group a unit cell
 * beside a nested table with one row per shown port. phone_ports_editor settles the column layout
 * once, walks the groups by module position with the station groups last, and hands the layout to
 * port_table_header and port_rows. The port widgets are bound by group record and port position to
 * the module_port_field functions, which read and write the values. phone_type_entries translates
 * such a binding into the slot and offset that the phone-type list needs.
 */
#include "server/pbxpages/components/phone_ports_editor.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/lan_access_lists.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

// Selectors carried in each port binding; module_port_field_get and module_port_field_set receive
// them and must know the same numbers.
constexpr int FIELD_NUMBER = 1;
constexpr int FIELD_SECOND_NUMBER = 2;
constexpr int FIELD_PHONE_TYPE = 21;
constexpr int FIELD_CLIP = 31;
constexpr int FIELD_FLASH_TIME = 32;
constexpr int FIELD_UNIT_PULSES = 33;
constexpr int FIELD_SEND_ZERO = 34;
constexpr int FIELD_DECT_HANDSET = 35;
constexpr int FIELD_CLIP_CONNECTED = 36;

// Bits of a group's abilities. The header and the cells both test them, so a new bit has to be
// handled in both places.
constexpr int ABLE_CLIP = 0x1;
constexpr int ABLE_FLASH = 0x2;
constexpr int ABLE_UNIT_PULSES = 0x4;

// A mask of several kind bits (0x40, 0x10 and 0x01); one of them in the group's kind is enough.
constexpr int KIND_DECT_HANDSETS = 0x51;
// Values of the high byte of a port's terminal word.
constexpr int USED_AS_TFE = 9;
constexpr int USED_AS_MOH = 10;
constexpr int CAP_DECT_HANDSET = 9;

field_binding *port_binding(cfg_pool *pool, int k, int pos, int field)
{
    // Each widget gets a binding of its own, because field_binding_free is handed over along with
    // it.
    return new_field_binding(pool, k, pos, field);
}

visual_object *port_check(visual_registry *registry, const char *class_style, cfg_pool *pool, int k, int pos,
                          int field)
{
    return visual_bool_new(
        registry, {.class_style = class_style,
                   .binding = {field_binding_free, as_setter<module_port_field_set>, module_port_field_get,
                               field_binding_field_name, port_binding(pool, k, pos, field)}});
}

visual_object *port_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int k, int pos,
                         int field, visual_list_iterator entries, void *argument)
{
    // The list is not told here to own the argument. A caller that passes an allocated one has to
    // call visual_list_own_iterator_arg afterwards, as analogue_cells does.
    return visual_list_new(
        registry, {.class_style = class_style,
                   .binding = {field_binding_free, as_setter<module_port_field_set>, module_port_field_get,
                               field_binding_field_name, port_binding(pool, k, pos, field)},
                   .iterator = entries,
                   .argument = argument});
}

visual_object *port_number(visual_registry *registry, cfg_pool *pool, int k, int pos, int field,
                           int kind_mask)
{
    return number_chooser_list(registry, field_binding_free, as_setter<module_port_field_set>,
                               module_port_field_get, field_binding_field_name,
                               port_binding(pool, k, pos, field), kind_mask, 1, nullptr, -1);
}

visual_object *enabled_if(visual_object *widget, bool enabled)
{
    // Only ever disables; with true the widget keeps the state it has. Returning the widget lets
    // the call sit inside add_cell.
    if (!enabled)
        visual_object_set_enabled(widget, 0);
    return widget;
}

visual_object *submitting(visual_object *widget)
{
    // A change posts the form at once. The phone type needs this, since analogue_cells chooses a
    // row's option fields by the stored type and the row has to be built again.
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

bool dect_handsets(cfg_pool *pool, const port_group *g)
{
    // The header and the rows both ask this function, so the handset column appears in both or in
    // neither.
    return (g->kind & KIND_DECT_HANDSETS) && feature(pool, "dect_hs_port") && pool_value(pool, "has_dect");
}

void clip_block(visual_registry *registry, visual_object *container, cfg_pool *pool)
{
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_width(table, -100);
    // Each box is bound to a byte item of CFG_SYSTEM_GROUP chosen by ugrp, so these settings hold
    // for the whole system and not for one port.
    auto check = [&](visual_table_row *row, const char *key, int ugrp) {
        visual_object *box = item_check(registry, nullptr, pool, CFG_SYSTEM_GROUP, ugrp, 0, item_kind::byte);
        visual_bool_set_label(box, text(key));
        add_cell(row, box);
    };
    visual_table_row *row = visual_table_add_row(table, nullptr);
    check(row, "cfg_clip_number", 11);
    check(row, "cfg_clip_name", 12);
    row = visual_table_add_row(table, nullptr);
    check(row, "cfg_clip_date", 13);
    if (feature(pool, "anlg_clip_redir"))
        check(row, "cfg_clip_redir", 16);
    visual_container_add(container, table);
}

// Worked out once per page and shared by headers and rows, so that both agree on the columns.
// view0 and view1 are the tab numbers 0 and 1; without tabs both are 255 and the columns are not
// split.
struct module_layout {
    bool tabs;
    bool second_number;
    bool second_view;
    int view0;
    int view1;
};

// port_rows and analogue_cells add their cells in this order. A column inserted here needs its
// cell at the same place there, under the same condition.
void port_table_header(visual_object *table, cfg_pool *pool, const port_group *g, const module_layout &l)
{
    auto header = [&](const char *label, int view) {
        visual_table_add_header_text(table, label, nullptr, 1, view);
    };
    header("", l.view0);
    if (l.second_number) {
        header(text("cfg_int_nr_1"), l.view0);
        header(text("cfg_int_nr_2"), l.view0);
    } else {
        header(text("cfg_int_nr"), l.view0);
    }
    header(text("cfg_phone_type"), l.view0);
    if (dect_handsets(pool, g))
        header(text("cfg_assign_dect_hs"), l.view0);
    if (!l.second_view)
        return;
    // With tabs, the second view repeats the number so that a row can still be matched to its
    // port.
    if (l.tabs)
        header(text("cfg_int_nr_1"), l.view1);
    if ((g->abilities & ABLE_UNIT_PULSES) && feature(pool, "costs"))
        header(text("cfg_unit_pulse"), l.view1);
    if (g->abilities & ABLE_FLASH)
        header(text("cfg_flashtime"), l.view1);
    if ((g->abilities & ABLE_CLIP) && feature(pool, "anlg_clip")) {
        header(text("cfg_clip"), l.view1);
        header(text("cfg_send_zero"), l.view1);
    }
}

// The analogue options of a port, by its phone type.
void analogue_cells(visual_registry *registry, visual_table_row *row, cfg_pool *pool, const port_group *g,
                    int k, int pos, const module_layout &l)
{
    if (l.tabs) {
        // Disabled because the first tab holds the field that edits this number. The filter made
        // for the list is passed into the list's ownership right after.
        visual_object *number =
            port_drop(registry, "listelement", pool, k, pos, FIELD_NUMBER, subscriber_list,
                      new_number_filter(0x8000, NF_FIRST_NONE_0, nullptr));
        visual_list_own_iterator_arg(number);
        add_cell(row, enabled_if(number, false));
    }
    const bool clip = (g->abilities & ABLE_CLIP) && feature(pool, "anlg_clip");
    // The terminal word holds the phone type in its low byte and the use in its high byte: 0x0913
    // is type 19 with use 9.
    const int code = g->terminal[pos] & 0xFF;
    // These types have no options to set here and get blank cells only. Type 12, which lies
    // between them, does go on to the ordinary options below.
    if ((code >= 3 && code <= 11) || code == 13 || (code >= 32 && code <= 34)) {
        if (g->abilities & ABLE_FLASH)
            empty_cell(row);
        if (clip)
            empty_cell(row);
        return;
    }
    // Type 19 has its own four cells: unit pulses by the feature costs_orbelg instead of costs, a
    // blank, a list for FIELD_CLIP_CONNECTED where other types have the FIELD_CLIP box, and send
    // zero.
    if (code == 19) {
        if (feature(pool, "costs_orbelg"))
            add_cell(row, port_check(registry, "boolelement", pool, k, pos, FIELD_UNIT_PULSES));
        else
            empty_cell(row);
        empty_cell(row);
        visual_object *connected =
            port_drop(registry, "listelement@display:block;float_none", pool, k, pos, FIELD_CLIP_CONNECTED,
                      visual_list_iter_localized, keyed_range_arg("clip_whilst_connected_val", 0, 1));
        visual_list_own_iterator_arg(connected);
        add_cell(row, connected);
        add_cell(row, port_check(registry, nullptr, pool, k, pos, FIELD_SEND_ZERO));
        return;
    }
    // From here the conditions repeat those of port_table_header one by one, so each option
    // heading gets its cell.
    if ((g->abilities & ABLE_UNIT_PULSES) && feature(pool, "costs"))
        add_cell(row, port_check(registry, nullptr, pool, k, pos, FIELD_UNIT_PULSES));
    if (g->abilities & ABLE_FLASH)
        add_cell(row, port_drop(registry, "listelement", pool, k, pos, FIELD_FLASH_TIME, short_delay_list,
                                nullptr));
    if (clip) {
        add_cell(row, port_check(registry, nullptr, pool, k, pos, FIELD_CLIP));
        add_cell(row, port_check(registry, nullptr, pool, k, pos, FIELD_SEND_ZERO));
    }
}

// One row per shown port; returns how many.
int port_rows(navigator_page *page, visual_registry *registry, visual_object *table, cfg_pool *pool,
              const port_group *g, int k, const module_layout &l)
{
    (void)page;
    const bool simple = feature(pool, "simple_pbx");
    const int model_kind = pool->description ? pool->description->group & 0xFF : 0;
    int shown = 0;
    // Positions from 16 on are ignored; phone_type_entries keeps to the same limit.
    for (int pos = 0; pos < g->port_count && pos < 16; ++pos) {
        const int type = g->port_type[pos];
        if (type == 0)
            continue;
        const int use = g->terminal[pos] >> 8;
        const bool special = use == USED_AS_TFE || use == USED_AS_MOH;
        // A port set to one of the two special uses is left out altogether unless the PBX has the
        // feature ab_tfe.
        if (special && !feature(pool, "ab_tfe"))
            continue;
        // The port number counts across groups: with first_port 8, position 2 is port 10.
        // Subscriber and phone-type checks want this number, the bindings want pos.
        const int port = g->first_port + pos;
        const int subscriber = port_subscriber(pool, port);
        // Ports hidden from the user are not counted, so a page on which none is visible still
        // ends with the hint button of phone_ports_editor.
        if (!may_see(pool, subscriber))
            continue;
        ++shown;
        visual_table_row *row = visual_table_add_row(table, nullptr);
        safestring *label = safestring_new(64, 64);
        phone_port_label(pool, g, label, pos);
        add_cell(row, visual_text_new(registry, "firstcol", safestring_cstr(label), 0), "tabcell@width:13em");
        safestring_free(label);
        // Type and use must both match. The row then ends with a fixed text in place of the number
        // and type fields; a port with only one of the two matching gets an ordinary row.
        if ((type == PORT_TYPE_DOOR_VOICE && use == USED_AS_TFE) ||
            (type == PORT_TYPE_MOH && use == USED_AS_MOH)) {
            add_cell(row,
                     visual_text_new(registry, nullptr,
                                     text(use == USED_AS_TFE ? "text_used_as_tfe" : "text_used_as_moh"), 0),
                     "tabcell", -1, 0, 2);
            continue;
        }
        const bool read_only = g->read_only != 0;
        // The first number is locked by a read-only group and also on a simple PBX. The second
        // number needs only the read-only test, because its column does not exist on a simple PBX.
        add_cell(row,
                 enabled_if(port_number(registry, pool, k, pos, FIELD_NUMBER, 0x8000), !simple && !read_only),
                 "tabcell@width:12em");
        if (l.second_number)
            add_cell(row, enabled_if(port_number(registry, pool, k, pos, FIELD_SECOND_NUMBER, 0x8100),
                                     !read_only));
        const int fixed = g->fixed_type[pos];
        // The list argument packs the fixed type into bits 16 to 23 and the model kind above it:
        // fixed type 5 and kind 2 give 0x02050000. A nonzero fixed type also locks the list.
        add_cell(row,
                 enabled_if(
                     submitting(port_drop(registry, "listelement@width:15em", pool, k, pos, FIELD_PHONE_TYPE,
                                          phone_type_entries, int_arg(fixed << 16 | model_kind << 24))),
                     !fixed && !read_only),
                 "tabcell@width:10em");
        if (dect_handsets(pool, g)) {
            // Every ordinary row of such a group gets this cell to keep the columns aligned, but
            // the list can be used only where the port allows the DECT handset capability.
            visual_object *handset = port_drop(registry, "listelement@width:9.5em", pool, k, pos,
                                               FIELD_DECT_HANDSET, dect_port_list, nullptr);
            if (port_phone_type_allowed(pool, port, CAP_DECT_HANDSET))
                submitting(handset);
            else
                visual_object_set_enabled(handset, 0);
            add_cell(row, handset);
        }
        if (l.second_view)
            analogue_cells(registry, row, pool, g, k, pos, l);
    }
    return shown;
}

} // namespace

int phone_type_entries(visual_list_entry *entry, void *argument, void *binding)
{
    // The phone-type list wants the module's slot and the port's offset;
    // the widget is bound through the converter by module record and port.
    // The port's offset counts the ports of the slot's earlier groups.
    const auto *f = static_cast<const field_binding *>(binding);
    const port_group *g = f ? module_record(f->pool, f->a) : nullptr;
    // Without a binding, a record or a position from 0 to 15 the result is 0 and phone_type_list
    // is not asked.
    if (!g || f->b < 0 || f->b >= 16)
        return 0;
    // Example: if an earlier group of the same slot has 8 ports, position 3 of this group becomes
    // offset 11. An earlier group adds 16 at most.
    int offset = f->b;
    for (int k = 0; k < f->a; ++k) {
        const port_group *other = module_record(f->pool, k);
        if (other && other->slot == g->slot)
            offset += other->port_count < 16 ? other->port_count : 16;
    }
    // The reference lives on the stack, so phone_type_list must not keep its address beyond the
    // call.
    port_reference ref{f->pool, g->slot, offset};
    return phone_type_list(entry, argument, &ref);
}

visual_object *phone_ports_editor(navigator_page *page, visual_registry *registry, int kind_mask)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, nullptr, nullptr);
    // The caller gets a container in any case; without a pool or description it is empty.
    if (!pool || !pool->description)
        return container;
    const bool printing = registry->print_mode != 0;
    const bool simple = feature(pool, "simple_pbx");
    if ((kind_mask & 0x4) && feature(pool, "anlg_clip"))
        clip_block(registry, container, pool);

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_container_add(container, table);
    module_layout l{};
    // Bit 0x4 of kind_mask brings in the analogue options. They go on a second tab on screen; in
    // print and on a simple PBX they stand beside the other columns.
    l.tabs = !printing && !simple && (kind_mask & 0x4);
    l.second_number = feature(pool, "sec_ext_no") && !simple;
    l.second_view = (kind_mask & 0x4) != 0;
    l.view0 = l.tabs ? 0 : 255;
    l.view1 = l.tabs ? 1 : 255;

    // A negative module count falls back to one position for each of the PBX_SLOTS slots.
    const int positions = pool->module_count >= 0 ? pool->module_count : PBX_SLOTS;
    int shown = 0;
    bool first = true;
    int previous_slot = -1;
    int previous_abilities = -1;
    // Runs one step past the last position on purpose. With 4 positions, passes 0 to 3 take the
    // modules and pass 4 takes the station groups, which therefore come last.
    for (int j = 0; j <= positions; ++j) {
        // All records are scanned anew for each position, so the output follows module order
        // whatever order the records have.
        for (int k = 0; k < PBX_PORT_GROUPS - 1; ++k) {
            const port_group *g = module_record(pool, k);
            // The first missing record, or one with slot 255, ends the scan, so used records must
            // stand in front without gaps.
            if (!g || g->slot == 255)
                break;
            const bool dect_pass = j == positions;
            if (dect_pass != (g->slot == PORT_GROUP_STATION_SLOT))
                continue;
            // Slots outside the module range are dropped before slot_module_index is asked about
            // them.
            if (!dect_pass && (g->slot >= PBX_SLOTS || slot_module_index(pool, g->slot) != j))
                continue;
            if (!(g->kind & kind_mask))
                continue;
            const char *slot_class = slot_row_class(pool, g->slot < PBX_SLOTS ? g->slot : -1);
            // For a further group of the same slot this row takes the unit cell. For the very
            // first slot it takes the slot cell, and for each later slot it stays empty as a gap,
            // with new rows added for the slot cell and the unit cell.
            visual_table_row *row = visual_table_add_row(table, nullptr);
            bool hide_header = false;
            if (g->slot == previous_slot) {
                // Equal abilities within a slot would repeat the option headings, so the later
                // group hides its header and passes 0 instead of 1 to visual_table_set_view_tabs.
                hide_header = g->abilities == previous_abilities;
            } else {
                if (!first)
                    row = visual_table_add_row(table, nullptr);
                if (visual_object *cell = pbx_slot_cell(page, registry, slot_class, g->slot))
                    add_cell(row, cell, slot_class, 120);
                row = visual_table_add_row(table, nullptr);
            }
            // Updated only for groups that are output; groups filtered out above do not count as
            // the previous one.
            first = false;
            previous_slot = g->slot;
            previous_abilities = g->abilities;

            visual_object *unit = visual_container_new(registry, nullptr, nullptr);
            const std::string unit_text = dect_pass && dect_multicell_mode(pool)
                                              ? std::string(text("cfg_dect_multicell_mode"))
                                              : keyed_text("cfg_phone_port_unit_val", g->kind);
            visual_container_add(unit, pbx_unit_cell(page, registry, nullptr, g->unit == 255 ? -1 : g->unit,
                                                     nullptr, unit_text.c_str()));
            if (!dect_pass) {
                const int id = slot_module_id(pool, g->slot);
                if (id == 176 || id == 2736) {
                    // The table is chosen by the group's rank within its slot: if records 2, 3 and
                    // 4 share the slot, record 4 has index 2.
                    int index = 0;
                    for (int m = 0; m < k; ++m) {
                        const port_group *other = module_record(pool, m);
                        if (other && other->slot == g->slot)
                            ++index;
                    }
                    visual_container_add(unit, lan_access_group_table(registry, "text", pool,
                                                                      CFG_LAN_ACCESS_KIND_16, j, index));
                }
            } else {
                // Counts every earlier station record, including those kind_mask leaves out, so a
                // station keeps its number whatever kinds the page shows.
                int station = 0;
                for (int m = 0; m < k; ++m) {
                    const port_group *other = module_record(pool, m);
                    if (other && other->slot == PORT_GROUP_STATION_SLOT)
                        ++station;
                }
                visual_container_add(unit, lan_access_s0_ports(registry, "text", pool, station));
            }
            add_cell(row, unit, slot_class, 120);

            char id[32];
            // The record number keeps the ids of the nested tables apart on the page.
            std::snprintf(id, sizeof id, "port_options_%i", k);
            visual_object *ports = visual_table_new(registry, "@width:100%", id, 0);
            visual_table_set_nowrap(ports, 0);
            visual_table_set_row_height(ports, 23);
            if (l.tabs) {
                visual_table_add_view(ports, text("cfg_og_internal_nr"), 0);
                visual_table_add_view(ports, text("cfg_og_phone_type"), 1);
                visual_table_set_view_tabs(ports, "vtcg_port_options", 0, hide_header ? 0 : 1);
            }
            // Built even when it is hidden next, because the headings are what assigns the columns
            // to the tab views.
            port_table_header(ports, pool, g, l);
            if (hide_header)
                visual_table_hide_header(ports);
            shown += port_rows(page, registry, ports, pool, g, k, l);
            add_cell(row, ports);
        }
    }
    // Reached when no group matched or when all ports were skipped in port_rows; the button leads
    // to the hardware page. Printed pages go without it.
    if (!printing && shown == 0) {
        visual_container_add(container, page_line_breaks(registry, 1));
        visual_container_add(container, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                         .kind = 0,
                                                                         .label = text("err_no_phone_ports"),
                                                                         .image = "/images/dot.gif",
                                                                         .target = "profi_hardware"}));
    }
    return container;
}

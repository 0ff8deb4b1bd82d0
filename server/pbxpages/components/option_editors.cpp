/*
 * Builds three option tables for the PBX pages: system phone settings with a row per qualifying
 * port, phone options with a row per port, and dialling options with a row per subscriber. Each
 * builder takes the pool from the page, adds its headers, then walks the subscribers and skips
 * those that may_see refuses. Rows are filled cell by cell from left to right, so the feature
 * tests around the cells must mirror those around the headers. Widgets are bound to pool elements
 * by group, subgroup and index. The navigator integer "edit_display" links the click callback
 * systel_edit_toggle to the status-key layout, which enables its lists for one port at a time.
 */
#include "server/pbxpages/components/option_editors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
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

// Packs both limits into the pointer itself, low in the upper half: 1..5 becomes 0x00010005. high
// must fit in 16 bits, or it would spill into low. Nothing is allocated, so there is nothing to
// free.
void *range_arg(int low, int high)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(low << 16 | high));
}

// Hands back the widget it was given, so that the switch can be made inside a nested add_cell or
// container call.
visual_object *ajax(visual_object *widget)
{
    visual_object_set_ajax(widget, 1);
    return widget;
}

// A list box of the numbers low..high over an item of type 0, AJAX.
visual_object *range_box(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index, int low,
                         int high)
{
    // The argument is a number dressed as a pointer, so this list must not be made its owner as
    // the keyed lists below are.
    return ajax(item_box(registry, pool, ogrp, ugrp, index, item_kind::byte, visual_list_iter_range,
                         range_arg(low, high)));
}

// A drop-down over a byte element whose entries are localized texts, found by the prefix and the
// numbers first..last.
visual_object *keyed_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int index, const char *prefix, int first, int last)
{
    visual_object *list = item_drop(registry, class_style, pool, ogrp, ugrp, index, item_kind::byte,
                                    visual_list_iter_localized, keyed_range_arg(prefix, first, last));
    // The pointer from keyed_range_arg is kept nowhere else here, so the list has to take it over
    // before the function returns.
    visual_list_own_iterator_arg(list);
    return list;
}

// The counterpart of keyed_drop as a list box. It fills in the list description itself, with the
// get, set, name and free functions of an item binding around one byte element.
visual_object *keyed_box(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                         int ugrp, int index, const char *prefix, int first, int last)
{
    visual_object *list = visual_list_new_box(
        registry, {.class_style = class_style,
                   .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                               item_binding_field_name, byte_binding(pool, ogrp, ugrp, index)},
                   .iterator = visual_list_iter_localized,
                   .argument = keyed_range_arg(prefix, first, last)});
    visual_list_own_iterator_arg(list);
    return list;
}

// Reduces the answer to yes or no. For codes 3, 4 and 14 the same call is used as a quantity in
// status_layout, so those go to port_phone_type_allowed directly.
bool capable(cfg_pool *pool, int port, int capability)
{
    return port_phone_type_allowed(pool, port, capability) != 0;
}

// Puts the text before the class, the reverse of visual_text_new, so that the class can be left
// out.
visual_object *text_widget(visual_registry *registry, const char *text, const char *class_style = nullptr)
{
    return visual_text_new(registry, class_style, text, 0);
}

// Gives the subscriber's number in brackets, such as "(21)", to tell apart two controls in one
// cell. Callers use c_str() on the returned temporary, so that pointer is valid only until the end
// of their statement.
std::string number_label(cfg_pool *pool, int subscriber)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%i)", decade_number(pool, subscriber));
    return text;
}

// ---------------------------------------------------------------- system phones

// The port whose status keys are in edit mode (absent: 0).
int edit_port(navigator_page *page)
{
    // Because of the default, port 0 counts as being edited until a toggle has stored something
    // else.
    return nav_int(page->navigator, "edit_display", 0);
}

// An inner section of the status-key layout: its edit button spans the
// section's columns; returns the inner layout.
visual_object *status_section(visual_registry *registry, visual_object *outer, const char *label, int port,
                              bool editing, int columns)
{
    visual_object *inner = visual_layout_new(registry, "@width:100%;border-collapse:collapse", -1, nullptr);
    visual_layout_set_cellspacing(inner, 1);
    // The button carries the port as its user data, so a click on any section's button toggles the
    // whole phone and not just that section.
    visual_object *button =
        visual_nav_button_new(registry, {.class_style = "flatbtn@width:100%;text-align:left",
                                         .label = text(label),
                                         .image = "/images/edit_sm_off.gif",
                                         .click = systel_edit_toggle,
                                         .user_data = int_arg(port)});
    // A section may have no columns at all, as with a phone without user keys; its button still
    // needs a span of at least 1.
    visual_layout_add_cell(visual_layout_add_row(inner), -1, -1, columns > 0 ? columns : 1, 1, 0, button,
                           nullptr);
    visual_layout_add_cell(visual_layout_add_row(outer), -1, -1, 1, 1, 0, inner,
                           editing ? "tabcell_selected" : "tabcell");
    return inner;
}

constexpr const char *STATUS_CELL = "@border: 1px dashed white;";

// Stacks the S0 section, the user section and, where offered, the status-name check in one outer
// layout. The lists are built in both modes and only enabled when this port is the one in edit
// mode, so the current assignment stays visible either way.
visual_object *status_layout(navigator_page *page, visual_registry *registry, cfg_pool *pool, int p)
{
    const bool editing = edit_port(page) == p;
    visual_object *outer = visual_layout_new(registry, nullptr, -100, nullptr);

    // The S0 buses a phone may watch: never more than the PBX has.
    const int buses = std::max(0, std::min(port_phone_type_allowed(pool, p, 14), pool_value(pool, "#s0")));
    visual_object *s0 = status_section(registry, outer, "cfg_systel_opt_s0_bus", p, editing, 3);
    visual_layout_row *row = nullptr;
    // Three lists to a row: with 4 buses, n = 0 and n = 3 open rows and the second row holds one
    // list. Since n = 0 always opens a row, the pointer is set before its first use.
    for (int n = 0; n < buses; ++n) {
        if (n % 3 == 0)
            row = visual_layout_add_row(s0);
        // The bus number n is the index within the phone's S0 column group. The user keys below go
        // through the same getter and setter with another group.
        visual_object *list =
            param_drop(registry, "listelement", pool, CFG_PHONE_S0_COLUMNS(p), n, as_setter<s0_column_set>,
                       s0_column_get, s0_port_list, int_arg(0x03014000));
        visual_object_set_enabled(list, editing);
        visual_layout_add_cell(row, -33, -1, 1, 1, 0, list, STATUS_CELL);
    }

    // Negative answers become 0, so a phone without such keys gets the section's button but no key
    // rows.
    const int columns = std::max(0, port_phone_type_allowed(pool, p, 3));
    const int rows = std::max(0, port_phone_type_allowed(pool, p, 4));
    visual_object *users = status_section(registry, outer, "cfg_systel_opt_users", p, editing, columns);
    for (int r = 0; columns > 0 && r < rows; ++r) {
        row = visual_layout_add_row(users);
        for (int c = 0; c < columns; ++c) {
            // Keys are numbered row by row: with 4 columns, row 1 and column 2 give index 4 * 1 +
            // 2 = 6. The index depends on the column count, so a different count would show stored
            // entries at other positions.
            visual_object *chooser =
                number_chooser_list(registry, key_param_binding_free, as_setter<s0_column_set>, s0_column_get,
                                    key_param_binding_field_name,
                                    new_key_param_binding(pool, CFG_PHONE_BLOCK_16(p), columns * r + c, 0, 0),
                                    static_cast<int>(0xFFFF7FFF), 2, nullptr, -1);
            visual_list_set_input_size(chooser, 6);
            visual_object_set_enabled(chooser, editing);
            // Same width scheme as the -33 of the S0 lists. The division rounds down, 3 columns
            // giving 33 and 8 giving 12, so the widths of a row never add up to more than 100.
            visual_layout_add_cell(row, -(100 / columns), -1, 1, 1, 0, chooser, STATUS_CELL);
        }
    }

    // Needs both the PBX feature and the phone's capability. Unlike the lists above, this check is
    // not switched by edit mode; only its cell style follows it.
    if (feature(pool, "status_name") && capable(pool, p, 16)) {
        visual_object *check = item_check(registry, nullptr, pool, CFG_PHONE_STATUS_NAME(p), item_kind::flag);
        visual_bool_set_label(check, text("cfg_systel_status_name"));
        visual_layout_add_cell(visual_layout_add_row(outer), -1, -1, 1, 1, 0, check,
                               editing ? "tabcell_selected" : "tabcell");
    }
    return outer;
}

// Adds one row for port p in the header order of systel_options_editor. A capability the phone
// lacks leaves an empty cell, since the column exists for other phones; a missing PBX feature
// mostly drops the cell, as its header is dropped too.
void systel_row(navigator_page *page, visual_registry *registry, visual_object *table, cfg_pool *pool, int s,
                int p)
{
    const int kind = port_kind(pool, p);
    // Capability 20 recurs below: it takes away several volume boxes and the display selection,
    // and moves the automatic microphone flag to another element.
    const bool keys = capable(pool, p, 20);
    visual_table_row *row = subscriber_row(table, pool, s);
    add_cell(row, pbx_port_cell(page, registry, p, 1), "tabcell", 150, 2);

    // Adds exactly one cell either way, so the columns to the right keep their places. ugrp picks
    // the setting within the phone settings group, and p is the index in it.
    auto box_or_empty = [&](bool show, int ugrp, int low, int high, const char *class_style) {
        if (show)
            add_cell(row, range_box(registry, pool, CFG_PHONE_SETTINGS_GROUP, ugrp, p, low, high),
                     class_style);
        else
            empty_cell(row, class_style);
    };
    box_or_empty(capable(pool, p, 8), 6, 1, 5, "sloteven");
    box_or_empty(capable(pool, p, 6), 20, 1, 5, "sloteven");
    // These phones have only the two handset boxes. The seven empty cells stand for speaker (2),
    // headset (2), automatic microphone, ring volume and ring tone, with the same classes as the
    // filled cells in the other branch.
    if (kind & 0x8) {
        for (const char *class_style :
             {"slotodd", "slotodd", "sloteven", "sloteven", "tabcell", "tabcell", "tabcell"})
            empty_cell(row, class_style);
    } else {
        box_or_empty(!keys, 8, 1, 7, "slotodd");
        box_or_empty(capable(pool, p, 6), 21, 1, 5, "slotodd");
        // Only phones with this kind bit have headset settings; the others still fill both headset
        // columns.
        if (kind & 0x4) {
            box_or_empty(true, 7, 1, 5, "sloteven");
            box_or_empty(capable(pool, p, 6), 22, 1, 5, "sloteven");
        } else {
            empty_cell(row, "sloteven");
            empty_cell(row, "sloteven");
        }
        // One column, two storage places: the flag is kept with the port when the phone has
        // capability 20, otherwise with the phone options.
        add_cell(row, keys ? item_check(registry, nullptr, pool, CFG_PORT_ORBEL_20(p), item_kind::flag)
                           : item_check(registry, nullptr, pool, CFG_PHONE_OPTION_1(p), item_kind::flag));
        box_or_empty(!keys, 9, 1, 7, "tabcell");
        box_or_empty(!keys, 10, 1, 7, "tabcell");
    }
    // Capability 7 also decides about the status-key cell at the end of the row.
    if (capable(pool, p, 7))
        add_cell(row, item_check(registry, nullptr, pool, CFG_PHONE_OPTION_3(p), item_kind::flag));
    else
        empty_cell(row);
    // The feature decides whether the column exists, the capability whether this phone's cell has
    // a control in it. Swapping the two tests would shift the cells that follow.
    if (feature(pool, "context")) {
        if (capable(pool, p, 11))
            add_cell(row, item_check(registry, nullptr, pool, CFG_PHONE_OPTION_15(p), item_kind::flag));
        else
            empty_cell(row);
    }
    if (feature(pool, "systel_display_selection")) {
        if (!keys) {
            // The selection limit equals the number of entries, so a user may tick all 16.
            visual_object *box = visual_bingobox_new(
                registry,
                {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                             item_binding_field_name, block_binding(pool, CFG_PHONE_DISPLAY_SELECTION(p))},
                 .iterator = systel_display_box,
                 .entries = 16,
                 .max_selected = 16,
                 .layout = 9});
            // A printed page cannot be expanded by a click, so the rows are made collapsible only
            // on screen.
            if (!registry->print_mode)
                visual_bingobox_set_collapsible_rows(box, 3);
            add_cell(row, ajax(box));
        } else {
            empty_cell(row);
        }
    }
    // Two clock options share one column. The container is added even if the phone supports
    // neither, which keeps the cell count right.
    if (feature(pool, "wt_clock") || feature(pool, "large_clock")) {
        visual_object *clock = visual_container_new(registry, nullptr, nullptr);
        if (capable(pool, p, 2)) {
            visual_object *check =
                item_check(registry, nullptr, pool, CFG_PHONE_WORLD_CLOCK(p), item_kind::flag);
            visual_bool_set_label(check, text("cfg_systel_opt_wt"));
            visual_container_add(clock, check);
        }
        if (capable(pool, p, 17))
            visual_container_add(clock, keyed_drop(registry, "listelement@display:block;float_none", pool,
                                                   CFG_PHONE_LARGE_CLOCK(p), "cfg_large_clock_val", 0, 2));
        add_cell(row, clock);
    }
    box_or_empty(capable(pool, p, 1), 5, 1, 7, "sloteven");
    // The backlight header is there without any feature test, so here a missing feature must leave
    // an empty cell and not omit it.
    if (feature(pool, "backlight") && capable(pool, p, 0))
        add_cell(row, keyed_drop(registry, "listelement", pool, CFG_PHONE_BACKLIGHT(p),
                                 "cfg_systel_opt_backlight_val", 0, 2));
    else
        empty_cell(row);
    if (capable(pool, p, 7))
        add_cell(row, status_layout(page, registry, pool, p));
    else
        empty_cell(row);
}

// ---------------------------------------------------------------- phone options

constexpr std::uint32_t RIGHTS_PROFILES[] = {0xFFFFFFFF, 0x000009FC, 0x00000134, 0x00000820, 0};

// A drop-down of the four rights masks in RIGHTS_PROFILES, bound to the whole 32-bit word of
// subscriber index i. The closing 0 ends the table, so 0 cannot itself be offered as a profile. A
// stored word that matches none of the masks is shown with the text for unknown rights.
visual_object *rights_profile_list(visual_registry *registry, cfg_pool *pool, int i)
{
    // On the heap because the list becomes its owner below. The values themselves stay in the
    // constant table; read as int, 0xFFFFFFFF is -1 with the same bits.
    auto *arg = static_cast<visual_list_array_arg *>(jx_calloc(sizeof(visual_list_array_arg)));
    arg->prefix = "cfg_phone_right_profile_val";
    arg->values = reinterpret_cast<const int *>(RIGHTS_PROFILES);
    arg->terminator = 0;
    arg->loc = setup_texts();
    visual_object *list = item_drop(registry, "listelement", pool, CFG_SUBSCRIBER_PHONE_RIGHTS(i),
                                    item_kind::dword, visual_list_iter_localized_array32, arg);
    visual_list_own_iterator_arg(list);
    visual_list_set_width(list, -1);
    visual_list_set_unknown_text(list, text("text_unknown_phone_rights"));
    return list;
}

// The device on a port: the high byte of its module's word.
int port_device(cfg_pool *pool, int p)
{
    // A kind word of 0x0203, for example, gives device 2. A port without a module gives 0, which
    // lies outside the range 1-3 that phone_port_cells treats as fixed.
    const port_group *group = module_of_port(pool, p, nullptr, nullptr);
    return group ? (group->kind >> 8) & 0xFF : 0;
}

// Adds the cells that belong to the port: call waiting, mute ring and caller list, then one more
// each for the new caller list and for mute call. phone_options_editor pads subscribers without
// ports by the same count, so both places must change together.
void phone_port_cells(visual_registry *registry, visual_table_row *row, cfg_pool *pool, int s, int p)
{
    const int kind = subscriber_kind_of(pool, s);
    const int device = port_device(pool, p);
    // 0 means that no second subscriber shares the port; the tests below rely on it.
    int secondary = 0;
    pool_get_byte(pool, CFG_PORT_SECOND_SUBSCRIBER(p), &secondary, 0);
    // For these devices call waiting is shown as a plain "X" instead of a control.
    const bool fixed_device = device >= 1 && device <= 3;

    visual_object *waiting = visual_container_new(registry, nullptr, nullptr);
    if (feature(pool, "call_waiting_ext")) {
        if (fixed_device) {
            visual_container_add(waiting, text_widget(registry, "X", "tabcell"));
        } else {
            // With the extended feature, option 5 is a choice of three values, 0 to 2; without it,
            // the same element is edited as a simple flag below.
            visual_object *box =
                keyed_box(registry, nullptr, pool, CFG_PHONE_PORT_OPTION_5(p), "cfg_phone_opt_cw_val", 0, 2);
            visual_container_add(waiting, ajax(box));
        }
    } else if (fixed_device) {
        visual_container_add(waiting, text_widget(registry, "X", "tabcell"));
    } else {
        visual_container_add(
            waiting, ajax(item_check(registry, nullptr, pool, CFG_PHONE_PORT_OPTION_5(p), item_kind::flag)));
        // On a shared port there are two checks, option 5 for the first subscriber and option 6
        // for the second, with the number in brackets after each one. Without a second subscriber
        // the check needs no label.
        if (secondary) {
            visual_container_add(waiting, text_widget(registry, number_label(pool, s).c_str()));
            visual_container_add(waiting, page_line_breaks(registry, 1));
            visual_container_add(waiting, ajax(item_check(registry, nullptr, pool, CFG_PHONE_PORT_OPTION_6(p),
                                                          item_kind::flag)));
            visual_container_add(waiting, text_widget(registry, number_label(pool, secondary).c_str()));
        }
    }
    add_cell(row, waiting);

    visual_object *mute = visual_container_new(registry, nullptr, nullptr);
    visual_container_add(mute, ajax(keyed_drop(registry, "listelement", pool, CFG_PHONE_MUTE_RING(p),
                                               "cfg_phone_opt_cp_val", 0, 3)));
    // The second ring setting needs the feature as well as a second subscriber. The first
    // drop-down is always present and only gets its number when there are two to tell apart.
    if (feature(pool, "sec_ext_no") && secondary) {
        visual_container_add(mute, text_widget(registry, number_label(pool, s).c_str()));
        visual_container_add(mute, page_line_breaks(registry, 1));
        visual_container_add(mute, ajax(keyed_drop(registry, "listelement", pool, CFG_PHONE_PORT_OPTION_4(p),
                                                   "cfg_phone_opt_cp_val", 0, 3)));
        visual_container_add(mute, text_widget(registry, number_label(pool, secondary).c_str()));
    }
    add_cell(row, mute);

    const bool new_list = feature(pool, "new_callerlist");
    // Here kind is the subscriber's kind, while the mute call test further down asks for the
    // port's kind. The bits of the two are not interchangeable.
    if (feature(pool, "callerlist_devezer") || (kind & 0x80000E)) {
        // The new caller list keeps its mode in a different element from the old one and adds a
        // flag with a column of its own, hence the second empty cell in the other branch.
        if (new_list) {
            add_cell(row, item_drop(registry, "listelement", pool, CFG_PORT_OPTION_5(p), item_kind::byte,
                                    caller_list_mode_list, nullptr));
            add_cell(row, item_check(registry, nullptr, pool, CFG_PORT_OPTION_9(p), item_kind::flag));
        } else {
            add_cell(row, item_drop(registry, "listelement", pool, CFG_PHONE_CALLER_LIST_MODE(p),
                                    item_kind::byte, caller_list_mode_list, nullptr));
        }
    } else {
        empty_cell(row);
        if (new_list)
            empty_cell(row);
    }
    if (mute_call_available(pool)) {
        if (port_kind(pool, p) & 0x6)
            add_cell(row,
                     ajax(item_check(registry, nullptr, pool, CFG_PHONE_PORT_OPTION_7(p), item_kind::flag)));
        else
            empty_cell(row);
    }
}

// Adds the cells of the second view. i is the subscriber's index in the pool tables, not its
// number, while p is a port and is read only if with_ports is set.
void phone_subscriber_cells(visual_registry *registry, visual_table_row *row, cfg_pool *pool, int i, int p,
                            bool first, bool with_ports, int personal)
{
    if (feature(pool, "clir")) {
        // The setting belongs to the subscriber, so it appears only in the row of the first port.
        // Otherwise a subscriber with two ports would have two controls for one element.
        if (first)
            add_cell(row, ajax(item_check(registry, nullptr, pool, CFG_SUBSCRIBER_FLAG_0(i), item_kind::flag,
                                          0, 1)));
        else
            empty_cell(row);
    }
    if (feature(pool, "colp")) {
        if (first)
            add_cell(row,
                     ajax(item_check(registry, nullptr, pool, CFG_SUBSCRIBER_FLAG_1(i), item_kind::flag)));
        else
            empty_cell(row);
    }
    // Without a port the remaining columns are filled with blanks: room observation, the rights
    // profile if that feature is on, and code and lock if personal is set.
    if (!with_ports) {
        empty_cell(row);
        if (feature(pool, "phone_rights"))
            empty_cell(row);
        if (personal) {
            empty_cell(row);
            empty_cell(row);
        }
        return;
    }
    visual_object *room = visual_container_new(registry, nullptr, nullptr);
    visual_object *watch =
        ajax(item_check(registry, nullptr, pool, CFG_PHONE_PORT_OPTION_0(p), item_kind::flag));
    // Displayed for information only; this table does not let the user change it. The same goes
    // for the second flag after the slash.
    visual_object_set_enabled(watch, 0);
    visual_container_add(room, watch);
    if (port_kind(pool, p) & 0x6) {
        visual_container_add(room, text_widget(registry, " / "));
        visual_object *second =
            ajax(item_check(registry, nullptr, pool, CFG_PHONE_PORT_OPTION_1(p), item_kind::flag));
        visual_object_set_enabled(second, 0);
        visual_container_add(room, second);
    } else {
        visual_container_add(room, text_widget(registry, "", "textb"));
    }
    add_cell(row, room);
    if (feature(pool, "phone_rights"))
        add_cell(row, rights_profile_list(registry, pool, i));
    if (personal) {
        // The code is stored per subscriber and the lock per port, so a subscriber with two ports
        // shows the same code in both rows but two separate locks. Input passes through
        // lock_code_set before it is stored.
        add_cell(row, ajax(param_input(registry, "inputelement", pool, CFG_PERSONAL_CODE(i), 0, lock_code_set,
                                       code_get, 4, 4)));
        add_cell(row, ajax(item_check(registry, nullptr, pool, CFG_PHONE_LOCKED(p), item_kind::flag)));
    }
}

} // namespace

// Only one port number is stored, so opening a phone closes the one open before. Clicking the open
// phone stores -1, which matches no port; 0 would not do, as it is a valid port and also the
// default.
void systel_edit_toggle(navigator_object *navigator, void *port)
{
    const int p = static_cast<int>(reinterpret_cast<std::intptr_t>(port));
    nav_set_int(navigator, "edit_display", nav_int(navigator, "edit_display", 0) == p ? -1 : p);
}

// Passes on to code_set an empty or null value, "****", text containing a "-", and one to four
// digits. Anything else, such as "12*4" or "12345", reports an error and leaves the stored code as
// it was.
void lock_code_set(void *binding, const void *value, int size)
{
    const char *posted = value ? static_cast<const char *>(value) : "";
    // Starts out false for empty text and for more than four characters, in which case the loop
    // does not run; otherwise the loop stops at the first character that is not a digit.
    bool digits = *posted != 0 && std::strlen(posted) <= 4;
    for (const char *c = posted; *c && digits; ++c)
        digits = *c >= '0' && *c <= '9';
    // "*" and "#" would be lost in the stored four-digit number.
    if (*posted && !std::strchr(posted, '-') && std::strcmp(posted, "****") != 0 && !digits) {
        input_error("text_code_digits_only", nullptr);
        return;
    }
    // Hands over the original pointer, so code_set still sees null where the check above used an
    // empty string.
    code_set(binding, value, size);
}

// One table serves three tabs: each header names its view, 0 for audio, 2 for display and 3 for
// status keys. The user column has 255 instead, the number that the dial table, which has no
// views, gives to its headers.
visual_object *systel_options_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, "profi_so", 0);
    visual_table_enable_copy(table, 1, visual_registry_localizer());
    visual_table_set_width(table, -100);
    visual_table_set_nowrap(table, 2);
    visual_table_add_view(table, text("cfg_og_systel_audio"), 0);
    visual_table_add_view(table, text("cfg_og_systel_display"), 2);
    visual_table_add_view(table, text("cfg_og_systel_status"), 3);
    visual_table_set_view_tabs(table, "vtcg_systel_opt", 0, 1);
    auto header = [&](const char *key, int colspan, int view) {
        visual_table_add_header_text(table, text(key), nullptr, colspan, view);
    };
    header("cfg_user", 1, 255);
    // The span of 2 covers the pair of boxes that systel_row adds for the handset; speaker and
    // headset work the same way.
    header("cfg_systel_opt_handset", 2, 0);
    header("cfg_systel_opt_speaker", 2, 0);
    header("cfg_systel_opt_headset", 2, 0);
    header("cfg_systel_opt_auto_mic", 1, 0);
    header("cfg_systel_opt_vol_ring", 1, 0);
    header("cfg_systel_opt_tone_ring", 1, 0);
    header("cfg_systel_opt_costs", 1, 2);
    // This test and the two below must stay the same as those in systel_row, or headers and cells
    // no longer line up.
    if (feature(pool, "context"))
        header("cfg_systel_opt_context", 1, 2);
    if (feature(pool, "systel_display_selection"))
        header("cfg_systel_display", 1, 2);
    if (feature(pool, "wt_clock") || feature(pool, "large_clock"))
        header("cfg_systel_opt_clock", 1, 2);
    header("cfg_systel_opt_contrast", 1, 2);
    header("cfg_systel_opt_backlight", 1, 2);
    header("cfg_systel_opt_status_content", 1, 3);

    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    // Number 0 is never listed: if numbering starts at 0, the walk begins at index 1. With a first
    // number of 10 it begins at index 0, which is subscriber 10.
    for (int i = first == 0 ? 1 : 0; i < count; ++i) {
        // Numbers wrap at 256: a first number of 250 and index 10 give 260, which becomes 4.
        const int s = (first + i) & 0xFF;
        if (!may_see(pool, s))
            continue;
        std::uint8_t ports[5];
        const int n = subscriber_ports(pool, s, ports, 5);
        for (int k = 0; k < n; ++k) {
            const int p = ports[k];
            // A subscriber gets one row for each port that qualifies, so it may appear several
            // times or not at all.
            if ((port_kind(pool, p) & 0xE) || capable(pool, p, 20))
                systel_row(page, registry, table, pool, s, p);
        }
    }
    return table;
}

// Lists each wanted subscriber once per port, with the code and lock columns only if personal is
// set. phone_port_cells fills the first view and phone_subscriber_cells the second, in that order,
// to match the headers.
visual_object *phone_options_editor(navigator_page *page, visual_registry *registry, int personal)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, "profi_po", 0);
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    // With the simple variant no views are registered, although the headers below still carry
    // their view numbers.
    if (!feature(pool, "simple_phone_opt")) {
        visual_table_add_view(table, text("cfg_og_phone_calls"), 0);
        visual_table_add_view(table, text("cfg_og_phone_options"), 1);
        visual_table_set_view_tabs(table, "vtcg_profi_po", 0, 1);
    }
    auto header = [&](const char *key, int view) {
        visual_table_add_header_text(table, text(key), nullptr, 1, view);
    };
    header("cfg_user", 255);
    // The title follows the same feature that switches the cell between a three-way choice and a
    // plain flag.
    header(feature(pool, "call_waiting_ext") ? "cfg_phone_opt_phone_cw" : "cfg_phone_opt_phone_deny_cw", 0);
    header("cfg_phone_opt_phone_mute_ring", 0);
    header("cfg_callerlistmode", 0);
    if (feature(pool, "new_callerlist"))
        header("cfg_callerlistinternal", 0);
    if (mute_call_available(pool))
        header("cfg_phone_opt_phone_mute_call", 0);
    if (feature(pool, "clir"))
        header("cfg_phone_opt_clip", 1);
    if (feature(pool, "colp"))
        header("cfg_phone_opt_colp", 1);
    header(pool_value(pool, "has_systel") ? "cfg_phone_opt_room_obs_warn" : "cfg_phone_opt_room_obs", 1);
    if (feature(pool, "phone_rights"))
        header("cfg_phone_right_profile", 1);
    if (personal) {
        header("cfg_phone_code", 1);
        header("cfg_phone_lock", 1);
    }

    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    for (int i = first == 0 ? 1 : 0; i < count; ++i) {
        const int s = (first + i) & 0xFF;
        const std::uint32_t kind = subscriber_kind_of(pool, s);
        // Bit 0x20 is not part of the main mask, so a subscriber with that bit alone is listed
        // only with the "ab_tfe" feature. Bit 0x100 excludes a subscriber even if another bit
        // matches: 0x101 is skipped, 0x001 is not.
        const bool wanted = (kind & 0x83261F) || (feature(pool, "ab_tfe") && (kind & 0x20));
        if (!wanted || (kind & 0x100) || !may_see(pool, s))
            continue;
        std::uint8_t ports[5];
        const int n = subscriber_ports(pool, s, ports, 5);
        // A subscriber without ports still gets a row, because its CLIR and COLP flags do not
        // depend on one. The blanks replace the cells of phone_port_cells: three fixed ones and
        // one for each of the two features.
        if (n == 0) {
            visual_table_row *row = subscriber_row(table, pool, s);
            add_cell(row, pbx_user_cell(page, registry, s, 1), "tabcell", 150);
            for (int k = 0; k < 3; ++k)
                empty_cell(row);
            if (feature(pool, "new_callerlist"))
                empty_cell(row);
            if (mute_call_available(pool))
                empty_cell(row);
            // Passing true for first keeps the subscriber flags editable; 255 is not read as a
            // port, since with_ports is false.
            phone_subscriber_cells(registry, row, pool, i, 255, true, false, personal);
            continue;
        }
        for (int k = 0; k < n; ++k) {
            visual_table_row *row = subscriber_row(table, pool, s);
            add_cell(row, pbx_port_cell(page, registry, ports[k], 1), "tabcell", 150);
            phone_port_cells(registry, row, pool, s, ports[k]);
            // Only k == 0 counts as the first port, so the subscriber's own flags appear once
            // however many rows it has.
            phone_subscriber_cells(registry, row, pool, i, ports[k], k == 0, true, personal);
        }
    }
    return table;
}

// Uses a single port per subscriber, the one from subscriber_port, and so makes exactly one row
// for each subscriber listed. Elements indexed by i belong to the subscriber, those indexed by p
// to the port.
visual_object *dial_options_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, "profi_dial", 0);
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    const bool dial_mode_ext = feature(pool, "dial_mode_ext");
    const bool lcr = feature(pool, "lcr");
    const bool remote = feature(pool, "rem_dial");
    // The CTI columns extend the remote dialling ones, so the feature has no effect here unless
    // remote dialling is on as well.
    const bool cti = remote && feature(pool, "cti");
    const bool direct = feature(pool, "direct_dial");
    auto header = [&](const char *key) { visual_table_add_header_text(table, text(key), nullptr, 1, 255); };
    header("cfg_user");
    header(dial_mode_ext ? "cfg_dial_mode_direct_ext" : "cfg_ex_access_dial_mode");
    if (lcr)
        header("cfg_ex_access_use_lcr");
    header("cfg_automatic_dial");
    if (remote) {
        header("cfg_remote_dial_user");
        if (cti) {
            header("cfg_remote_dial_cti");
            header("cfg_remote_dial_auto_gu");
        }
    }
    if (direct)
        header("cfg_direct_dial");

    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    // Here a feature decides whether index 0 is left out, whatever its number, while the other two
    // tables look at the first subscriber number.
    for (int i = feature(pool, "skip_def_0") ? 1 : 0; i < count; ++i) {
        const int s = (first + i) & 0xFF;
        const std::uint32_t kind = subscriber_kind_of(pool, s);
        if (!(kind & 0x832FFF) || !may_see(pool, s))
            continue;
        const int p = subscriber_port(pool, s);
        visual_table_row *row = subscriber_row(table, pool, s);
        add_cell(row, pbx_user_cell(page, registry, s, 1), "tabcell", 150);
        // Both variants edit the same byte, as a check with the extended dial mode and as a
        // drop-down of modes otherwise.
        add_cell(row, dial_mode_ext
                          ? item_check(registry, nullptr, pool, CFG_SUBSCRIBER_OPTION_2(i), item_kind::byte)
                          : item_drop(registry, "listelement", pool, CFG_SUBSCRIBER_OPTION_2(i),
                                      item_kind::byte, dial_mode_list, nullptr));
        if (lcr)
            add_cell(row, item_check(registry, nullptr, pool, CFG_SUBSCRIBER_OPTION_5(i), item_kind::byte));
        // Kinds that cannot dial automatically get an empty text, so that the port columns after
        // it stay in place.
        if (kind & 0x82201F)
            add_cell(row, item_check(registry, nullptr, pool, CFG_SUBSCRIBER_FLAG_2(i), item_kind::byte));
        else
            add_cell(row, text_widget(registry, ""));
        // The columns from here on are stored per port. With 255, meaning no port, there is no
        // element to bind to and the row ends here.
        if (p == 255)
            continue;
        if (remote)
            add_cell(row, number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>,
                                              item_binding_get, item_binding_field_name,
                                              byte_binding(pool, CFG_PORT_OPTION_10(p)), 0x83241F, 24,
                                              nullptr, -1));
        // Two cells for the two CTI headers; the second needs capability 15 and is otherwise left
        // empty.
        if (cti) {
            add_cell(row, item_check(registry, "boolelement", pool, CFG_PORT_REDIAL_11(p), item_kind::byte));
            if (capable(pool, p, 15))
                add_cell(row,
                         item_check(registry, "boolelement", pool, CFG_PORT_REDIAL_12(p), item_kind::byte));
            else
                empty_cell(row);
        }
        if (direct) {
            if (port_kind(pool, p) & 0x4)
                add_cell(row,
                         item_check(registry, "boolelement", pool, CFG_PHONE_OPTION_24(p), item_kind::byte));
            else
                empty_cell(row);
        }
    }
    return table;
}

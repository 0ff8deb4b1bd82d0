/*
 * Builds the hardware page, one table row per occupied slot with the slot's name, a module type
 * list, the options that fit that module, and a swap button where exchanges are possible. The
 * widgets carry bindings into the session's pool, so a post writes the slot fields, port markers
 * and pool bytes without a separate save step here. Feature flags and computed values such as the
 * port numbers steer which widgets appear, which is why the prepare function refreshes the
 * features before the build and the second pass recomputes the derived tables after a post. The
 * edit lock and a half-finished swap live in the navigator's variables, where the button callbacks
 * change them between two page builds.
 */
#include "server/pbxpages/module_pages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_conversion.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/setup_pages.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

using editor_kit::numbered;

// Without a text table the key itself comes back, so a label is still readable and the callers
// need no null check.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// A feature counts as set when its number is not zero. The flags are derived data, so they are
// only as fresh as the last pbx_info_hardware_features call.
bool feature(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name) != 0;
}

// Tells a missing value from a stored 0, which variables_get_int could not do for the callers
// here: port 0 is a usable number, so they pass -1 as the fallback and test for it. A text that is
// not a number reads as 0, not as the fallback.
int value_or(cfg_pool *pool, const char *name, int fallback)
{
    const char *text = variables_get(pool->pbx_values, name);
    return text ? std::atoi(text) : fallback;
}

// Turns a setter that returns int into the void callback a widget binding takes; the result is
// dropped. The target is a template argument, so each instance is an ordinary function pointer and
// needs no object to carry it.
template <int (*F)(void *, const void *, int)> void setter(void *binding, const void *value, int size)
{
    F(binding, value, size);
}

// Packs a number into the pointer-sized user data of a list or button. Nothing is allocated, so
// nothing has to be freed; from_arg is the way back.
void *as_arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

// Undoes as_arg. It goes through intptr_t because a pointer is wider than int on 64-bit platforms
// and a direct cast would not compile there.
int from_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// The navigator's swap source, or -1 when no exchange is under way.
int swap_source(navigator_object *navigator)
{
    // A missing variable must not read as 0, because slot 0 is a valid source. The swap functions
    // therefore test for a negative number, never for zero.
    const char *text = variables_get(navigator->vars, "swap_src");
    return text ? std::atoi(text) : -1;
}

// A drop-down on one field of a slot: kind picks the field and n the entry within it. The widget
// gets the binding together with its free function and so takes charge of it. A change submits the
// page at once, because the rest of the row, such as the options cell, depends on the value chosen
// here.
visual_object *slot_list(visual_registry *registry, cfg_pool *pool, int slot, int n, int kind,
                         visual_list_iterator entries, void *argument)
{
    visual_object *w = visual_list_new(
        registry, {.binding = {field_binding_free, setter<slot_field_set>, slot_field_get,
                               field_binding_field_name, new_field_binding(pool, slot, n, kind)},
                   .iterator = entries,
                   .argument = argument});
    visual_object_set_flag(w, VO_SUBMIT_ON_CHANGE, 1);
    return w;
}

// Bit n of the slot's option byte: S0 bus n external or internal.
visual_object *s0_list(visual_registry *registry, cfg_pool *pool, int slot, int bit, bool enabled)
{
    // The same slot binding as in slot_list, with field kind 2 and the bit number in place of the
    // entry. Both directions are shown as boxes side by side. A change waits for the next submit,
    // since no other widget of the page depends on it. With enabled false the setting stays
    // visible but cannot be changed.
    visual_object *w = visual_list_new_box(
        registry, {.binding = {field_binding_free, setter<slot_field_set>, slot_field_get,
                               field_binding_field_name, new_field_binding(pool, slot, bit, 2)},
                   .iterator = s0_direction_list,
                   .per_line = 2});
    visual_object_set_enabled(w, enabled ? 1 : 0);
    return w;
}

// Shows a bus whose direction cannot be chosen. It is plain text without a binding, so a post
// never writes anything for it. Unit 1 takes the first text, any other number the second.
visual_object *fixed_s0(visual_registry *registry, int unit)
{
    return visual_text_new(registry, nullptr,
                           pbx_text(unit == 1 ? "cfg_s0_unit_val_0x01" : "cfg_s0_unit_val_0x02"), 0);
}

// Door intercom (code 9) or music on hold (code 10) on a port; tfe is the
// 2 or 4 of the door intercom text.
visual_object *port_mode_list(visual_registry *registry, cfg_pool *pool, int port, int code, int tfe)
{
    // The marker belongs to the port, not to the slot, so the binding is keyed by the port's
    // device function and the code. The list argument carries two numbers in one: the code in the
    // upper 16 bits and tfe in the lower. Code 9 with tfe 4 becomes 0x00090004. The iterator has
    // to take them apart in the same way.
    visual_object *w = visual_list_new(
        registry, {.binding = {key_param_binding_free, setter<port_marker_set>, port_marker_get,
                               key_param_binding_field_name,
                               new_key_param_binding(pool, CFG_PORT_DEVICE_FUNCTION(port), 0, code, 0)},
                   .iterator = analogue_mode_list,
                   .argument = as_arg((code << 16) | tfe)});
    visual_object_set_flag(w, VO_SUBMIT_ON_CHANGE, 1);
    return w;
}

// The small table inside an options cell, with the one row that receives the widgets. Both
// pointers travel together because the cells go to the row while the caller returns the table.
struct options_table {
    visual_object *table;
    visual_table_row *row;
};

// Makes the header line and a single empty row below it. The headers and the cells are matched by
// position alone, so the caller must add exactly one cell per header and in the same order.
options_table new_options(visual_registry *registry, const std::vector<std::string> &headers)
{
    visual_object *table = visual_table_new(registry, "options", nullptr, 0);
    for (const std::string &h : headers)
        visual_table_add_header_text(table, h.c_str(), nullptr, 1, 0);
    return {table, visual_table_add_row(table, nullptr)};
}

// S0 cells get a fixed width of 60, so the bus columns line up between the rows of different
// modules.
void s0_cell(options_table &t, visual_object *widget)
{
    visual_table_add_cell(t.row, widget, "tabcell", 60, 0, 1, 1);
}

// Like s0_cell but without a fixed width, for drop-downs and check boxes that take the room they
// need.
void mode_cell(options_table &t, visual_object *widget)
{
    visual_table_add_cell(t.row, widget, "tabcell", -1, 0, 1, 1);
}

// Numbered bus headings counted up from first: first 0 and count 4 give the numbers 0 to 3, first
// 1 and count 2 give 1 and 2. Modules differ in whether their buses start at 0 or at 1.
std::vector<std::string> buses(int first, int count)
{
    std::vector<std::string> h;
    for (int k = 0; k < count; ++k)
        h.push_back(numbered("cfg_s0_bus_nr", first + k));
    return h;
}

// One fixed text for unit 1, then S0 lists on the given bits.
visual_object *fixed_then_lists(visual_registry *registry, cfg_pool *pool, int slot, int first_bus,
                                int columns, std::initializer_list<int> bits, bool edit)
{
    // The number of columns must be one more than the number of bits, as the fixed bus takes the
    // first column. Bits count only the switchable buses: with first_bus 1, columns 2 and bit 0,
    // bus 1 is the fixed text and bus 2 is stored in bit 0.
    options_table t = new_options(registry, buses(first_bus, columns));
    s0_cell(t, fixed_s0(registry, 1));
    for (int bit : bits)
        s0_cell(t, s0_list(registry, pool, slot, bit, edit));
    return t.table;
}

// Every bus can be switched here. The headings are counted from the list of bits, so the two
// cannot drift apart; bit 0 stands under bus 1.
visual_object *lists_only(visual_registry *registry, cfg_pool *pool, int slot,
                          std::initializer_list<int> bits, bool edit)
{
    options_table t = new_options(registry, buses(1, static_cast<int>(bits.size())));
    for (int bit : bits)
        s0_cell(t, s0_list(registry, pool, slot, bit, edit));
    return t.table;
}

// The module ids whose type is fixed by the hardware.
bool type_list_disabled(int id)
{
    // For these ids the type list is shown disabled even when the page is unlocked. An id that
    // options_for handles is not automatically in this list: 48 and 144, for instance, can be
    // exchanged for another type.
    switch (id) {
    case 81:
    case 161:
    case 165:
    case 213:
    case 227:
    case 229:
    case 225:
    case 60420:
    case 60421:
    case 60624:
    case 61056:
    case 61064:
    case 61136:
        return true;
    default:
        return false;
    }
}

// The options cell's content by module id; null for an empty cell.
visual_object *options_for(navigator_page *page, visual_registry *registry, cfg_pool *pool, int slot, int id,
                           bool edit)
{
    // The id decides which widgets appear, and edit is passed on to those that follow the page's
    // lock. A null result is a valid answer when the needed port data is missing, and the caller
    // then adds an empty text cell so that the columns stay aligned.
    switch (id) {
    // These modules have their settings on a page of their own, so the cell holds only a button
    // leading there. Id 131 gets the alarm label, the others the door intercom label; the target
    // is the same.
    case 34:
    case 35:
    case 52:
    case 53:
    case 130:
    case 131:
        return visual_nav_button_new(registry,
                                     {.class_style = "navbutton",
                                      .kind = 0,
                                      .label = pbx_text(id == 131 ? "text_alarm_config" : "text_tfe_config"),
                                      .image = "/images/dot.gif",
                                      .target = "profi_door_relay"});
    // Both buses are fixed to the second direction. The widgets are text already and are disabled
    // in addition, which makes them look like the locked lists of other rows.
    case 48: {
        options_table t = new_options(registry, buses(1, 2));
        for (int k = 0; k < 2; ++k) {
            visual_object *w = fixed_s0(registry, 2);
            visual_object_set_enabled(w, 0);
            s0_cell(t, w);
        }
        return t.table;
    }
    // Bus 1 is fixed; bus 2 is the only choice and sits in bit 0 of the option byte.
    case 50:
    case 81:
    case 161:
    case 165:
        return fixed_then_lists(registry, pool, slot, 1, 2, {0}, edit);
    // Two check boxes in the DECT group: the first index is the column (0 antenna, 1 repeater) and
    // the second the slot. They are pool bytes and not slot fields, hence the item binding.
    case 59: {
        options_table t =
            new_options(registry, {pbx_text("cfg_dect_antenna"), pbx_text("cfg_dect_repeater")});
        for (int u = 0; u < 2; ++u)
            mode_cell(t,
                      visual_bool_new(registry, {.binding = {item_binding_free, setter<item_binding_set>,
                                                             item_binding_get, item_binding_field_name,
                                                             byte_binding(pool, CFG_DECT_GROUP, u, slot)}}));
        return t.table;
    }
    case 144:
    case 2768:
        return lists_only(registry, pool, slot, {0, 1, 2, 3}, edit);
    case 2656:
    case 60720:
    case 61056:
        return lists_only(registry, pool, slot, {0, 1}, edit);
    case 61064:
        return lists_only(registry, pool, slot, {0}, edit);
    // One mode for the whole module, kept in field kind 3. It comes from slot_list, so a change
    // submits the page at once, unlike the S0 boxes.
    case 176: {
        options_table t = new_options(registry, {pbx_text("cfg_lan_mode")});
        visual_object *w = slot_list(registry, pool, slot, 0, 3, s0_direction_mask_list, nullptr);
        visual_object_set_enabled(w, edit ? 1 : 0);
        mode_cell(t, w);
        return t.table;
    }
    // Four channels, each with its own mode in field kind 4. The headings count from 1 while the
    // channel in the binding counts from 0, so heading 1 edits channel 0.
    case 2736: {
        std::vector<std::string> h;
        for (int n = 1; n <= 4; ++n)
            h.push_back(numbered("cfg_lan_module_mode", n));
        options_table t = new_options(registry, h);
        // The field binding's pool, slot and channel line up with a port
        // reference, which the mode list reads.
        for (int n = 0; n < 4; ++n)
            s0_cell(t, visual_list_new_box(registry, {.class_style = "listelement",
                                                      .binding = {field_binding_free, setter<slot_field_set>,
                                                                  slot_field_get, field_binding_field_name,
                                                                  new_field_binding(pool, slot, n, 4)},
                                                      .iterator = lan_module_mode_list,
                                                      .per_line = 4,
                                                      .width = 60}));
        return t.table;
    }
    // The buses are numbered from 0 here: bus 0 is fixed, bus 1 is bit 0. A second table for the
    // two analogue ports is added only when the pool knows a door intercom port. The ids shift two
    // different things: 229 adds 4 to the numbers in the headings, 227 adds 4 to the ports the
    // lists are bound to. With tfe_voice_port 2, id 229 shows heading 7 (2 + 4 + 1) over a list on
    // port 2, while id 227 shows heading 3 over a list on port 6.
    case 213:
    case 227:
    case 229: {
        visual_object *box = visual_container_new(registry, nullptr, nullptr);
        visual_container_add(box, fixed_then_lists(registry, pool, slot, 0, 2, {0}, edit));
        const int tfe = value_or(pool, "tfe_voice_port", -1);
        if (tfe != -1) {
            const int t_off = id == 229 ? 4 : 0;
            const int b = id == 227 ? 4 : 0;
            const int moh = value_or(pool, "moh_port", -1);
            options_table t = new_options(registry, {numbered("cfg_ab_mode_nr", tfe + t_off + 1),
                                                     numbered("cfg_ab_mode_nr", moh + t_off + 1)});
            mode_cell(t, port_mode_list(registry, pool, b + 2, 9, 4));
            mode_cell(t, port_mode_list(registry, pool, b + 3, 10, 4));
            visual_container_add(box, t.table);
        }
        return box;
    }
    // Four buses numbered from 0, of which only bus 1 can be switched, through bit 0. Buses 2 and
    // 3 are fixed the other way from bus 0.
    case 225: {
        options_table t = new_options(registry, buses(0, 4));
        s0_cell(t, fixed_s0(registry, 1));
        s0_cell(t, s0_list(registry, pool, slot, 0, edit));
        s0_cell(t, fixed_s0(registry, 2));
        s0_cell(t, fixed_s0(registry, 2));
        return t.table;
    }
    // The ports are found through the port group of the slot, so they move with the module when it
    // sits elsewhere. Both ports offer the door intercom, the first with the text for 2 and the
    // second with the text for 4. Without a port group there is nothing to bind to and the cell
    // stays empty.
    case 2604: {
        port_group *group = module_find(pool, slot, -1);
        if (!group)
            return nullptr;
        const int p = group->first_port;
        options_table t =
            new_options(registry, {numbered("cfg_ab_mode_nr", 1), numbered("cfg_ab_mode_nr", 2)});
        mode_cell(t, port_mode_list(registry, pool, p, 9, 2));
        mode_cell(t, port_mode_list(registry, pool, p + 1, 9, 4));
        return t.table;
    }
    // The column order is the reverse of that for ids 213, 227 and 229: music on hold on port b +
    // 2 comes first, the door intercom on b + 3 second. Id 60421 uses ports 6 and 7, id 60420
    // ports 2 and 3.
    case 60420:
    case 60421: {
        const int tfe = value_or(pool, "tfe_voice_port", -1);
        if (tfe == -1)
            return nullptr;
        const int b = id == 60421 ? 4 : 0;
        options_table t =
            new_options(registry, {numbered("cfg_ab_mode_nr", value_or(pool, "moh_port", -1) + 1),
                                   numbered("cfg_ab_mode_nr", tfe + 1)});
        mode_cell(t, port_mode_list(registry, pool, b + 2, 10, 4));
        visual_object *door = port_mode_list(registry, pool, b + 3, 9, 4);
        // A nonzero tfe_voice_port_dip locks the door list whatever the page's own lock says; the
        // current mode remains visible.
        visual_object_set_enabled(door, value_or(pool, "tfe_voice_port_dip", 0) == 0 ? 1 : 0);
        mode_cell(t, door);
        return t.table;
    }
    // Bus 1 shows its stored direction but is locked for good; only bus 2 follows the page's lock.
    case 60624: {
        options_table t = new_options(registry, buses(1, 2));
        s0_cell(t, s0_list(registry, pool, slot, 0, false));
        s0_cell(t, s0_list(registry, pool, slot, 1, edit));
        return t.table;
    }
    // The bit number equals the column's position here, so bus 2 is bit 1 and bus 4 is bit 3. Bit
    // 0 belongs to the fixed bus and is not offered. This differs from fixed_then_lists as called
    // above, where the first list is bit 0.
    case 61136: {
        options_table t = new_options(registry, buses(1, 4));
        s0_cell(t, fixed_s0(registry, 1));
        for (int bit = 1; bit < 4; ++bit)
            s0_cell(t, s0_list(registry, pool, slot, bit, edit));
        return t.table;
    }
    // A module without options gets an invisible image 40 wide, which keeps the options column
    // from collapsing when no row has a widget.
    default: {
        visual_object *spacer = visual_text_new(registry, nullptr, "", 0);
        visual_text_set_image(spacer, "/images/pixel.gif", 40, -1);
        return spacer;
    }
    }
    (void)page;
}

// Adds the switches that concern the whole PBX above the slot table. Each needs its feature flag,
// and both submit on change because the page's content depends on them.
void add_options_fieldset(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    const bool vio = feature(pool, "vio");
    const bool dect = feature(pool, "dect_station");
    if (!vio && !dect)
        return;
    // The variables start at 0, so an element missing from the pool counts as switched off.
    int controller = 0;
    pool_get_byte(pool, CFG_VIO_ON, &controller, 0);
    int station = 0;
    pool_get_byte(pool, CFG_DECT_STATIONS_ON, &station, 0);
    // The alarm controller row needs a nonzero controller value as well as the feature. The
    // station row appears when the support is official, or when the stations are already on;
    // otherwise somebody who has them on could not turn them off here.
    const bool show_vio = vio && controller != 0;
    const bool show_station = dect && (station != 0 || !feature(pool, "dect_station_inofficial"));
    // The fieldset only when it gets a row.
    if (!show_vio && !show_station)
        return;
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &table));
    if (show_vio) {
        visual_object *w = visual_list_new(
            registry, {.binding = {item_binding_free, setter<item_binding_set>, item_binding_get,
                                   item_binding_field_name, byte_binding(pool, CFG_VIO_ON)},
                       .iterator = alarm_controller_list});
        visual_object_set_flag(w, VO_SUBMIT_ON_CHANGE, 1);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, pbx_text("cfg_vio_enable"), "optiontext");
        visual_table_add_cell(row, w, nullptr, -1, 0, 1, 1);
    }
    if (show_station) {
        visual_object *w = visual_bool_new(
            registry, {.class_style = "listelement",
                       .binding = {item_binding_free, setter<item_binding_set>, item_binding_get,
                                   item_binding_field_name, byte_binding(pool, CFG_DECT_STATIONS_ON)}});
        visual_object_set_flag(w, VO_SUBMIT_ON_CHANGE, 1);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, pbx_text("cfg_ds_enable"), "optiontext");
        visual_table_add_cell(row, w, nullptr, -1, 0, 1, 1);
    }
}

// The button's meaning depends on whether an exchange is under way. With no source chosen, each
// row offers to become the source. With a source chosen, only the rows that could take part get a
// button, and the source's own row offers to cancel. A row without a button gets no cell at all.
void add_swap_cell(visual_registry *registry, visual_table_row *row, cfg_pool *pool, navigator_page *page,
                   int slot, int id)
{
    const int source = swap_source(page->navigator);
    visual_object *button = nullptr;
    char button_id[32];
    // The slot number makes the id unique within the page, as several rows carry such a button.
    std::snprintf(button_id, sizeof button_id, "swap_%i", slot);
    if (source < 0) {
        button = visual_nav_button_new(registry, {.label = pbx_text("text_swap"),
                                                  .id = button_id,
                                                  .target = page->name,
                                                  .click = hardware_swap_source,
                                                  .user_data = as_arg(slot)});
    } else if (source < PBX_SLOTS && module_allowed_in_slot(pool, slot, slot_module_ids(pool)[source]) &&
               module_allowed_in_slot(pool, source, id)) {
        const bool self = source == slot;
        button = visual_nav_button_new(
            registry, {.label = pbx_text(self ? "text_cancel" : "text_swap_with"),
                       .image = self ? "images/key_tool_stop.gif" : "images/key_tool_exchange.gif",
                       .id = button_id,
                       .target = page->name,
                       .click = hardware_swap_target,
                       .user_data = as_arg(slot)});
    }
    if (button)
        visual_table_add_cell(row, button, "tabcell", -1, 0, 1, 1);
}

} // namespace

// Builds the page from top to bottom: frame and help, the lock, the general options, then the
// slots. Without a loaded configuration only the frame and the help box remain.
void profi_hardware_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    int edit = variables_get_int(navigator->vars, "hw_edit") != 0;
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    if (!pool || !pool->description)
        return;
    const bool printing = registry->print_mode != 0;

    // Only a configuration with origin kind 1 has a lock. Any other one can be edited at once,
    // whatever hw_edit holds from an earlier page.
    if (pool->origin_kind != 1)
        edit = 1;
    // The lock button and its notes are of no use on paper, so a printed page leaves them out.
    if (!printing) {
        visual_object *lock = visual_container_new(registry, "@text-align:left", nullptr);
        if (pool->origin_kind == 1) {
            if (!edit)
                visual_container_add(lock, visual_text_new(registry, "textb@display:block;padding:2px",
                                                           pbx_text("text_hardware_modify_pbx"), 0));
            visual_container_add(
                lock, visual_nav_button_new(registry, {.label = pbx_text(edit ? "text_lock" : "text_unlock"),
                                                       .id = "hw_edit",
                                                       .target = page->name,
                                                       .click = hardware_edit_toggle}));
        } else {
            visual_container_add(
                lock, visual_text_new(registry, "textb", pbx_text("text_hardware_modify_file"), 0));
        }
        visual_container_add(content, lock);
    }
    add_options_fieldset(registry, content, pool);

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_add_header_text(table, pbx_text("cfg_module_slot"), nullptr, 1, 0);
    visual_table_add_header_text(table, pbx_text("cfg_module_type"), nullptr, 1, 0);
    visual_table_add_header_text(table, pbx_text("cfg_options"), nullptr, 1, 0);
    const bool can_swap = !printing && edit && feature(pool, "can_swap_modules");
    int previous = -1;
    // The loop runs in display order, and slot_module_index turns the position i into the slot
    // index s that the module ids, attributes and bindings use. An index of 255 marks a position
    // without a slot; the other tests keep s inside the arrays.
    for (int i = 0; i < pool->module_count && i < PBX_SLOTS; ++i) {
        const int s = slot_module_index(pool, i);
        if (!slot_present(pool, i) || s == 255 || s < 0 || s >= PBX_SLOTS)
            continue;
        const int id = slot_module_ids(pool)[s];
        const int a = slot_attributes(pool, s);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        // Bits 0x60 of the attributes form a group. When they differ from those of the row before,
        // the row just made stays empty as a gap and a second one takes the cells. Attributes 0x21
        // and then 0x41 differ by 0x60 and give a gap, 0x21 and then 0x22 do not. The start value
        // -1 prevents a gap above the first slot.
        if (previous >= 0 && ((previous ^ a) & 0x60))
            row = visual_table_add_row(table, nullptr);
        previous = a;

        const char *row_class = slot_row_class(pool, s);
        visual_object *slot_box = visual_container_new(registry, row_class, nullptr);
        safestring *text = safestring_new(64, 64);
        slot_display_name(pool, s, text);
        visual_container_add(slot_box, visual_text_new(registry, "slotnr", safestring_cstr(text), 0));
        visual_container_add(slot_box,
                             visual_generic_new(registry, nullptr, html_new("br", nullptr, nullptr, 0)));
        safestring_free(text);
        text = safestring_new(64, 64);
        slot_role_text(pool, s, text);
        visual_container_add(slot_box, visual_text_new(registry, "slotnrdetail", safestring_cstr(text), 0));
        safestring_free(text);
        visual_table_add_cell(row, slot_box, row_class, -1, 0, 1, 1);

        // This id gets an error text in place of the type list. The options and the swap button
        // are skipped, since they would be built for a module that is not valid.
        if (id == 167) {
            visual_table_add_cell(row, visual_text_new(registry, "error", pbx_text("text_module_invalid"), 0),
                                  "tabcell", -1, 0, 1, 1);
            continue;
        }
        // The list's argument carries the slot in its top byte, and the binding carries it a
        // second time for reading and writing. The list is enabled only if the page is unlocked,
        // attribute bit 0x80 is clear and the type is not fixed by the hardware.
        visual_object *type = slot_list(registry, pool, s, 0, 1, module_type_list, as_arg(s << 24));
        visual_object_set_enabled(type, edit && !(a & 0x80) && !type_list_disabled(id) ? 1 : 0);
        visual_table_add_cell(row, type, "tabcell", -1, 0, 1, 1);
        visual_object *options = options_for(page, registry, pool, s, id, edit != 0);
        if (options)
            visual_table_add_cell(row, options, "tabcell", -1, 0, 1, 1);
        else
            visual_table_add_text_cell(row, "", "tabcell");
        // A slot takes part in exchanges only if one of its lower five attribute bits is set, and
        // only on an unlocked page that is not being printed.
        if (can_swap && (a & 0x1f))
            add_swap_cell(registry, row, pool, page, s, id);
    }
    visual_container_add(content, table);
}

// Must run before the page is built, because the build reads feature flags such as
// can_swap_modules and vio that this call derives.
void profi_hardware_prepare(navigator_page *page)
{
    cfg_pool *pool = session_pool(page->navigator);
    if (pool && pool->description)
        pbx_info_hardware_features(pool);
}

// Keep the order. A posted type change alters the module ids, so these are refreshed before the
// tables computed from them and before the defaults are reset. The hardware features are then
// derived afresh, and the page titles come last so that they reflect the finished pool.
void profi_hardware_second_pass(navigator_page *page)
{
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool || !pool->description)
        return;
    pbx_info_module_ids(pool);
    pbx_info_compute_all(pool);
    pbx_info_reset(pool);
    reset_pool_defaults(pool, 1, 0, 0);
    pbx_info_hardware_features(pool);
    page_titles_update(page->navigator, pool);
}

// A missing variable counts as locked, so the first click unlocks. The setting belongs to the
// navigator and therefore outlasts a single page.
void hardware_edit_toggle(navigator_object *navigator, void *)
{
    variables_set_int(navigator->vars, "hw_edit", variables_get_int(navigator->vars, "hw_edit") ? 0 : 1);
}

// First click: only the slot is remembered and the pool is untouched. The next build of the page
// sees it and offers the target buttons.
void hardware_swap_source(navigator_object *navigator, void *slot)
{
    variables_set_int(navigator->vars, "swap_src", from_arg(slot));
}

// Second click. A click that arrives with no exchange under way does nothing. Choosing the source
// itself is the cancel button, so no modules are moved. In each remaining case the remembered
// source is removed, or the page would go on offering targets.
void hardware_swap_target(navigator_object *navigator, void *slot)
{
    const int source = swap_source(navigator);
    if (source < 0)
        return;
    const int target = from_arg(slot);
    cfg_pool *pool = session_pool(navigator);
    if (source != target && pool)
        swap_module_slots(pool, source, target);
    variables_remove(navigator->vars, "swap_src");
}

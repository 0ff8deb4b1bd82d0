/*
 * Builds the expert pages for door, relay and sensor devices and for the virtual I/O items, and
 * handles their button clicks. Widgets carry bindings that write posted values into the pool; a
 * page is built from the pool afresh, so a choice that adds or removes rows submits at once. The
 * click callbacks receive packed integers instead of pointers and leave notes for the next build
 * in navigator variables (unfolded outputs, the item being assigned, the zone to show) or in the
 * pool's page state (the item changed last). Configuring an item's group on the second page leads
 * to the matching device on the first.
 */
#include "server/pbxpages/io_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/diversion_editors.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/pbxpages/setup_pages.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

using editor_kit::int_arg;

constexpr int OUTPUTS = 4; // outputs of a device that carry settings

// Reverses int_arg: the number travels in the pointer itself, so there is nothing to dereference
// or free.
int arg_of(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// Reads one or two bytes, low byte first: 0x34 0x12 gives 0x1234. A missing or empty element
// counts as 0, so callers cannot tell it from a stored 0.
int word_at(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    if (!e || e->dl == 0)
        return 0;
    const std::uint8_t *b = cfgdata_bytes(e);
    return e->dl == 1 ? b[0] : b[0] | b[1] << 8;
}

std::uint32_t dword_at(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    std::uint32_t v = 0;
    // Takes up to four bytes, low byte first, and leaves missing ones 0. The cast comes before the
    // shift because a byte moved up by 24 bits may not fit a signed int.
    for (int n = 0; e && n < e->dl && n < 4; ++n)
        v |= static_cast<std::uint32_t>(cfgdata_bytes(e)[n]) << (8 * n);
    return v;
}

bool print_mode(visual_registry *registry)
{
    return registry->print_mode != 0;
}

visual_object *text_widget(visual_registry *registry, const char *class_style, const std::string &text)
{
    return visual_text_new(registry, class_style, text.c_str(), 0);
}

// The bit texts of a status word joined by ", "; the keys name each set
// bit in hex digits of the given width.
std::string bit_texts(const char *prefix, std::uint32_t bits, int count, int digits)
{
    // With four digits the bits 0x5 look up the keys prefix_0x0001 and prefix_0x0004 and join
    // their texts. count must not exceed 32, the width of the word being shifted; no set bit gives
    // an empty string.
    std::string out;
    for (int n = 0; n < count; ++n) {
        if (!(bits >> n & 1))
            continue;
        char key[96];
        std::snprintf(key, sizeof key, "%s_0x%.*x", prefix, digits, 1u << n);
        if (!out.empty())
            out += ", ";
        out += text(key);
    }
    return out;
}

// ------------------------------------------------------------------ door page widgets

widget_binding_setter door_set = as_setter<door_field_set>;

// Makes a new binding for one widget; the widgets below receive it together with
// field_binding_free. The number selects the setting: 1 is the device's mode, 2 an output's
// internal number, 4 its relay mode, 10 and 11 the two ringing assignments, 12 the switch between
// them.
field_binding *field(cfg_pool *pool, int device, int output, int number)
{
    return new_field_binding(pool, device, output, number);
}

visual_object *door_list(visual_registry *registry, const char *class_style, cfg_pool *pool, int device,
                         int output, int number, visual_list_iterator entries, void *argument)
{
    return visual_list_new(registry,
                           {.class_style = class_style,
                            .binding = {field_binding_free, door_set, door_field_get,
                                        field_binding_field_name, field(pool, device, output, number)},
                            .iterator = entries,
                            .argument = argument});
}

// on is the value that stands for a ticked box. It is 1 for plain switches and a single bit for
// others, such as 64 for the inversion, so it has to match what the field's getter delivers.
visual_object *door_check(visual_registry *registry, const char *class_style, cfg_pool *pool, int device,
                          int output, int number, int on)
{
    return visual_bool_new(registry,
                           {.class_style = class_style,
                            .binding = {field_binding_free, door_set, door_field_get,
                                        field_binding_field_name, field(pool, device, output, number)},
                            .on_value = on});
}

visual_object *door_input(visual_registry *registry, cfg_pool *pool, int device, int output, int number)
{
    return visual_input_new(registry,
                            {.binding = {field_binding_free, door_set, door_field_get,
                                         field_binding_field_name, field(pool, device, output, number)},
                             .size = 8,
                             .maxlength = 16,
                             .allowed = "01234567890:."});
}

// count is the number of entries offered and max_selected the number that may be chosen together:
// the ringing boxes offer all subscribers but take five.
visual_object *door_box(visual_registry *registry, cfg_pool *pool, int device, int output, int number,
                        bingobox_iterator entries, void *argument, int count, int max_selected, int columns)
{
    return visual_bingobox_new(registry,
                               {.binding = {field_binding_free, door_set, door_field_get,
                                            field_binding_field_name, field(pool, device, output, number)},
                                .iterator = entries,
                                .argument = argument,
                                .entries = count,
                                .max_selected = max_selected,
                                .layout = columns});
}

visual_object *door_chooser(visual_registry *registry, cfg_pool *pool, int device, int output, int number,
                            int mask)
{
    return number_chooser_list(registry, field_binding_free, door_set, door_field_get,
                               field_binding_field_name, field(pool, device, output, number), mask, 1,
                               nullptr, -1);
}

// Returns its argument so that it can be wrapped around a widget where the widget is created.
visual_object *ajax(visual_object *widget)
{
    visual_object_set_ajax(widget, 1);
    return widget;
}

// Meant for fields whose value decides which other rows exist; the page has to be built again
// before those rows can appear or go.
visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// The outputs a device in the mode lists.
int output_count(const door_device &d)
{
    // Modes without a case, among them no mode at all, list no outputs, and the device row then
    // shows just its mode chooser.
    switch (d.function) {
    case DOOR_FN_RELAY:
        return 2;
    case DOOR_FN_INTERCOM_BELL:
        return 4;
    case DOOR_FN_AUDIO:
    case DOOR_FN_BELL:
    case DOOR_FN_BELL_INPUT:
    case DOOR_FN_SENSOR:
    case DOOR_FN_OUTPUT:
    case DOOR_FN_UNUSED:
        return 1;
    case DOOR_FN_MALFUNCTION:
        // For malfunction devices the pool says how far the outputs go. A last number of 6 still
        // gives 4, because no more than OUTPUTS of them carry settings.
        return std::min<int>(d.last_number[door_function_index(DOOR_FN_MALFUNCTION)], OUTPUTS);
    default:
        return 0;
    }
}

// Decides which builder an output gets: relay_output for these modes, sensor_output for the rest.
// The audio mode counts as a relay here.
bool relay_mode(int mode)
{
    return mode == DOOR_FN_RELAY || mode == DOOR_FN_AUDIO || mode == DOOR_FN_OUTPUT;
}

bool four_wire_door(int mode)
{
    return mode == DOOR_FN_BELL || mode == DOOR_FN_BELL_INPUT;
}

// The zone of a virtual I/O output: its number for the mode.
int vio_zone(const door_device &d)
{
    // The mask keeps the index within 0 to 15, whatever door_function_index returns for the mode.
    return d.first_number[door_function_index(d.function) & 15];
}

// The toggle callback and sensor_output have to form the same name. n is the device index times
// 65536 plus the output, so output 1 of device 2 uses door_expander_131073.
std::string expander_variable(int n)
{
    return "door_expander_" + std::to_string(n);
}

// What the settings fieldsets below the device list need to know.
struct door_summary {
    bool door_outputs = false;  // sensor outputs of door modes with a number
    bool alarm_outputs = false; // alarm, malfunction or baby outputs with a number
    bool four_wire = false;     // a device in mode 8 or 32
    bool audio = false;         // a device in mode 4
};

// One output block: a row of the nested table with the output's own table
// in the first column and its option rows in the second.
struct output_block {
    visual_registry *registry;
    visual_object *head;    // first column: text, state, active, options button
    visual_object *options; // second column: label and widget rows

    void head_widget(visual_object *w)
    {
        visual_table_add_cell(visual_table_add_row(head, nullptr), w, nullptr, -1, 0, 1, 1);
    }
    // A null label still gets a cell of the same width, so the widget lines up below the one it
    // continues.
    void option(const char *label, visual_object *w)
    {
        visual_table_row *row = visual_table_add_row(options, nullptr);
        if (label)
            visual_table_add_text_cell(row, text(label), "text@width:12em");
        else
            visual_table_add_text_cell(row, "", "text@width:12em");
        visual_table_add_cell(row, w, "tabcell", -1, 0, 1, 1);
    }
};

// Both tables are hooked into the row while still empty and are filled through the returned block.
// Blocks after the first get a line on top that separates the outputs.
output_block new_block(visual_registry *registry, visual_object *outputs, bool first)
{
    visual_table_row *row = visual_table_add_row(outputs, nullptr);
    visual_object *head = visual_table_new(registry, nullptr, nullptr, 0);
    visual_object *options = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_add_cell(row, head,
                          first ? "tabcell@width:8em" : "tabcell@width:8em;border-top: 1px solid #eeeeee", -1,
                          0, 1, 1);
    visual_table_add_cell(row, options, first ? "tabcell" : "tabcell@border-top: 1px solid #eeeeee", -1, 0, 1,
                          1);
    return {registry, head, options};
}

// With an image the text turns into the image's title; without one it is shown as plain text.
visual_object *state_image(visual_registry *registry, const std::string &tip, const char *image)
{
    visual_object *w = text_widget(registry, nullptr, tip);
    if (image) {
        visual_text_set_image(w, image, -1, -1);
        visual_text_as_image_title(w);
    }
    return w;
}

void relay_output(visual_registry *registry, cfg_pool *pool, int index, const door_device &d, int u,
                  output_block &block)
{
    // Bit 0 of opt22 is the relay's state: set gives text 1 and the second image, clear gives text
    // 0 and the first.
    if (feature(pool, "door_status")) {
        const bool on = d.opt22[u] & 1;
        block.head_widget(state_image(registry, keyed_text("cfg_vio_state_relay_val", on ? 1 : 0),
                                      on ? "images/ios_0002.gif" : "images/ios_0001.gif"));
    }
    const bool second = feature(pool, "sec_ext_no");
    // Submits at once, because the rows below exist only for an output that has a number.
    block.option(second ? "cfg_int_nr_1" : "cfg_int_nr",
                 submit_on_change(door_chooser(registry, pool, index, u, 2, 0x8000)));
    // Without a number nothing else can be set, so the block ends after the chooser.
    if (!d.subscriber[u])
        return;
    if (second)
        block.option("cfg_int_nr_2", ajax(door_chooser(registry, pool, index, u, 3, 0x8100)));
    // Tells the mode list whether this is a virtual I/O output with a zone below 50; zone 49
    // passes 1 and zone 50 passes 0.
    const bool vio_low_zone = d.module_id == DOOR_MODULE_VIO && vio_zone(d) < 50;
    block.option("cfg_mode", submit_on_change(door_list(registry, "listelement", pool, index, u, 4,
                                                        relay_mode_list, int_arg(vio_low_zone ? 1 : 0))));
    // The relay mode decides whether a value field follows and which one: mode 8 brings field 19,
    // mode 9 and above bring field 18, lower modes none. That is why the list submits on change.
    const int mode = d.linked[u];
    if (mode == 8)
        block.option(nullptr, door_input(registry, pool, index, u, 19));
    else if (mode >= 9)
        block.option(nullptr, door_input(registry, pool, index, u, 18));
    if (feature(pool, "relay_ext")) {
        block.option("text_invert", door_check(registry, nullptr, pool, index, u, 20, 64));
        block.option("cfg_relay_callable",
                     ajax(door_box(registry, pool, index, u, 21, relay_callable_box, nullptr, 8, 8, 1)));
    }
}

// Returns false when the build must stop (a pool error was recorded).
bool sensor_output(navigator_page *page, visual_registry *registry, cfg_pool *pool, int index,
                   const door_device &d, int u, output_block &block, int columns, door_summary &summary)
{
    // Fills one output block in a fixed order: state and buttons in the head, then number, relay
    // options, ringing assignments, announcement and diversion. It also notes in summary which
    // settings fieldsets the page needs below the list.
    navigator_object *navigator = page->navigator;
    const int mode = d.function;
    const bool print = print_mode(registry);
    const int number = d.subscriber[u];
    // Packs device and output into one number for the expander button; door_expander_toggle turns
    // it back into the variable name.
    const int n = index * 65536 + u;
    const bool complex = feature(pool, "complex_tfe");
    // The short view exists only where complex_tfe is on. Printing shows the long form regardless
    // of the stored state, and an output is folded until its button has been used.
    const bool expanded = !complex || print || nav_int(navigator, expander_variable(n).c_str(), 0) != 0;
    // Devices of type 0xC3 get neither the inversion nor the activation and feedback rows.
    const bool options_byte = d.type != 0xC3;
    const bool alarm_like = mode == DOOR_FN_SENSOR || mode == DOOR_FN_MALFUNCTION || mode == DOOR_FN_UNUSED;
    // Outputs without a number do not count, so the settings below the list appear once at least
    // one output is in use.
    if (number) {
        if (alarm_like)
            summary.alarm_outputs = true;
        else
            summary.door_outputs = true;
    }

    if (feature(pool, "door_status") && mode == DOOR_FN_SENSOR) {
        const int state = d.opt22[u];
        // Bit 3 takes precedence: when it is set the two low bits are not looked at. A state of
        // 0x9 therefore shows text 8, not text 1.
        if (state & 0x8) {
            block.head_widget(
                state_image(registry, keyed_text("cfg_vio_state_sensor_val", 8), "images/ios_0006.gif"));
        } else {
            // The value 3 has no image, and state_image then shows its text instead.
            static const char *const images[] = {"images/ios_0003.gif", "images/ios_0004.gif",
                                                 "images/ios_0005.gif", nullptr};
            block.head_widget(
                state_image(registry, keyed_text("cfg_vio_state_sensor_val", state & 3), images[state & 3]));
        }
    }
    if (alarm_like) {
        visual_object *active = ajax(door_check(registry, nullptr, pool, index, u, 14, 1));
        visual_bool_set_label(active, text("text_active"));
        block.head_widget(active);
    }
    // Offered only with a number, since without one the block has no options to unfold.
    if (!print && complex && number) {
        visual_object *button = visual_nav_button_new(
            registry, {.class_style = "toolbtn@width:7em",
                       .label = text(expanded ? "text_less_options" : "text_more_options"),
                       .click = door_expander_toggle,
                       .user_data = int_arg(n)});
        visual_nav_button_set_tooltip(button, text("text_expander"));
        block.head_widget(button);
    }
    // The number decides whether the rest of the block is built, so a change submits the page.
    block.option("cfg_int_nr", submit_on_change(door_chooser(registry, pool, index, u, 2, 0x8000)));
    if (!number)
        return true;

    const bool relay_ext = feature(pool, "relay_ext");
    // Sensors and unused outputs share these two rows; the other modes of this function do not
    // have them.
    if ((mode == DOOR_FN_SENSOR || mode == DOOR_FN_UNUSED) && expanded && relay_ext) {
        if (options_byte)
            block.option("text_invert", door_check(registry, nullptr, pool, index, u, 20, 64));
        block.option("cfg_door_relay_delay", door_check(registry, nullptr, pool, index, u, 24, 16));
    }
    if (mode == DOOR_FN_SENSOR && expanded && options_byte) {
        if (relay_ext) {
            block.option("cfg_door_relay_act_conf",
                         door_box(registry, pool, index, u, 22, door_relay_conf_box, nullptr, 8, 8, 1));
            // The low four bits of opt27 hold the selection that needs a target, so the chooser
            // appears only while one of them is set. It belongs to the box above and has no label.
            if (d.opt27[u] & 0x0F)
                block.option(nullptr, ajax(door_chooser(registry, pool, index, u, 23, 0xDA73DF)));
        }
        if (feature(pool, "act_fb")) {
            block.option("cfg_door_relay_act_fb",
                         door_box(registry, pool, index, u, 26, door_relay_fb_box, nullptr, 8, 1, 1));
            // Bits 5 and 7 of opt27 ask for a second number in the same way. This chooser submits
            // at once, while the one for the activation goes by ajax.
            if (d.opt27[u] & 0xA0)
                block.option(nullptr, submit_on_change(door_chooser(registry, pool, index, u, 25, 0x40)));
        }
    }
    if (mode == DOOR_FN_SENSOR && expanded && feature(pool, "act_input_fb"))
        block.option("cfg_door_relay_act_input_fb", ajax(door_chooser(registry, pool, index, u, 27, 0x40)));
    if (mode == DOOR_FN_MALFUNCTION && feature(pool, "malfunc_ext")) {
        // The count is forced into 1 to 8 because it serves both as the selection limit and as the
        // number of columns of a box with eight entries.
        const int inputs = std::clamp(pool_value(pool, "#io_malfunction"), 1, 8);
        visual_object *box =
            door_box(registry, pool, index, u, 5, malfunction_box, nullptr, 8, inputs, inputs);
        visual_bingobox_set_empty_text(box, text("text_no_selection"));
        visual_bingobox_set_collapsible(box);
        visual_bingobox_set_collapsible_rows(box, 3);
        block.option("cfg_malfunc", ajax(box));
    }
    if (expanded && feature(pool, "door_options"))
        block.option("cfg_relay_mode_val_0x02",
                     door_list(registry, "listelement@width:18em", pool, index, u, 13, call_rhythm_list,
                               int_arg(call_rhythm_m_available(pool) ? 1 : 0)));
    const int night = d.opt10[u];
    // At least 1, so that the box is not built with a count of 0 when the pool reports no
    // subscribers.
    const int subscribers = std::max(subscriber_count(pool), 1);
    for (int assignment = 0; assignment < 2; ++assignment) {
        // The short view shows just the assignment in force: 0 is the first and 1 the second,
        // chosen by opt10. The long view shows both.
        if (!expanded && night != assignment)
            continue;
        visual_object *box = door_box(registry, pool, index, u, 10 + assignment, subscriber_box,
                                      new_user_filter(0xDA73DF, 0xFFFF, -1), subscribers, 5, columns);
        // The filter was allocated for this box; handing it over makes the box responsible for
        // releasing it.
        visual_bingobox_own_iterator_arg(box);
        visual_bingobox_set_collapsible(box);
        block.option(assignment == 0 ? "text_ava_1" : "text_ava_2", ajax(box));
    }
    // Sensors need only active announcements, door modes need tfe_enabled as well.
    const bool announcements =
        pool_value(pool, "am_active") && (mode == DOOR_FN_SENSOR || pool_value(pool, "tfe_enabled"));
    visual_object *night_check = door_check(registry, nullptr, pool, index, u, 12, 1);
    // In the short view this switch decides which of the two assignment boxes is visible, so it
    // has to rebuild the page. In the long view both are there already.
    if (!expanded)
        submit_on_change(night_check);
    block.option(announcements && mode != DOOR_FN_SENSOR ? "text_night_ann_active" : "text_night_active",
                 night_check);
    // The short view mentions the sample only if one is chosen.
    if (announcements && (expanded || d.opt21[u]))
        block.option("cfg_wav_sample",
                     door_list(registry, "listelement@width:18em", pool, index, u, 15, wave_sample_list,
                               int_arg(mode == DOOR_FN_SENSOR || mode == DOOR_FN_MALFUNCTION ? 0x10004 : 4)));

    const bool div_ext = feature(pool, "div_ext");
    int d_index = -1;
    // With div_ext, diversions are records found by their source number; without it they are
    // elements addressed by subscriber index. The lookup also supplies the short view at the end,
    // and d_index is meant for the row widgets.
    cfg_data *diversion = div_ext ? diversion_find_by_source(pool, number, &d_index) : nullptr;
    if (expanded && div_ext) {
        if (diversion) {
            // The diversion page's row builder fills this box with named widgets, of which three
            // are moved into the block; a name it did not create is passed over. The box is freed
            // after the widgets have been taken out.
            visuals_box *box = visuals_box_new();
            diversion_row_widgets(page, registry, box, 1, 0, d_index, nullptr);
            for (const char *name : {"dest_type", "dest", "active"})
                if (visual_object *w = visuals_box_find(box, name)) {
                    if (std::strcmp(name, "active") == 0)
                        visual_bool_set_label(w, text("text_ext_active"));
                    block.option(std::strcmp(name, "dest_type") == 0 ? "text_div_ext" : nullptr, w);
                }
            visuals_box_free(box);
        } else {
            // There is no record to edit yet. The click creates one for this number and the target
            // is the same page, whose next build can then show the widgets above.
            block.option("text_div_ext", visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                          .label = text("text_create_div"),
                                                                          .image = "/images/dot.gif",
                                                                          .target = page->name,
                                                                          .click = door_create_diversion,
                                                                          .user_data = int_arg(number)}));
        }
    } else if (expanded) {
        const int first = first_subscriber(pool);
        if (number < first) {
            // The diversion element cannot be addressed.  The page says so
            // and stops; the pool itself is sound, so the session keeps it
            // (another number chosen above clears the fault).
            block.option(nullptr, text_widget(registry, "error", text("err_door_number")));
            return false;
        }
        // The elements count from the first subscriber number: with a first number of 20, number
        // 23 uses element 3. The test above keeps the index from becoming negative.
        const int s = number - first;
        block.option(
            "text_div_ext",
            visual_input_new(registry,
                             {.binding = {key_param_binding_free, as_setter<user_diversion_set>,
                                          user_diversion_get, key_param_binding_field_name,
                                          new_key_param_binding(pool, CFG_SUBSCRIBER_DIVERSION(s), 4, 1, 0)},
                              .size = 16,
                              .maxlength = 24,
                              .allowed = name_chars()}));
        block.option(
            "text_ext_active",
            visual_bool_new(registry,
                            {.binding = {key_param_binding_free, as_setter<user_diversion_set>,
                                         user_diversion_get, key_param_binding_field_name,
                                         new_key_param_binding(pool, CFG_SUBSCRIBER_DIVERSION(s), 0, 1, 0)},
                             .on_value = 128}));
    } else if (div_ext && diversion && diversion->dl >= DIV_FLAGS + 2) {
        // The short view just notes an active extended diversion. The length test makes sure that
        // both flag bytes exist before the 16-bit word is put together from them; 0x8000 is the
        // top bit of the second byte.
        const std::uint8_t *bytes = cfgdata_bytes(diversion);
        if ((bytes[DIV_FLAGS] | bytes[DIV_FLAGS + 1] << 8) & 0x8000)
            block.option(nullptr, text_widget(registry, "textb", text("text_vxp_action_val_0x04")));
    }
    return true;
}

// A time input of the settings fieldsets through the seconds converter.
visual_object *seconds_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                             int flags, int minimum, int maximum)
{
    // The limits and flags travel in the binding, so duration_get and duration_set have them at
    // hand; the input itself restricts only length and characters.
    visual_object *w = visual_input_new(
        registry, {.binding = {key_param_binding_free, as_setter<duration_set>, duration_get,
                               key_param_binding_field_name,
                               new_key_param_binding(pool, ogrp, ugrp, index, flags, minimum, maximum)},
                   .size = 20,
                   .maxlength = 20,
                   .allowed = "0123456789"});
    return ajax(w);
}

void setting_row(visual_object *table, const std::string &label, visual_object *widget)
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, label.c_str(), "text@width:30em");
    visual_table_add_cell(row, widget, nullptr, -1, 0, 1, 1);
}

visual_object *fieldset(visual_registry *registry, visual_object *content, const char *legend, bool wide,
                        visual_object **table)
{
    // Hands the fieldset's inner table back through table, which the caller then fills; a second
    // call with the same pointer replaces it, so rows always go to the fieldset opened last.
    visual_object *set = page_fieldset_table(registry, "@text-align:left", text(legend), table);
    if (wide)
        visual_table_set_width(*table, -100);
    visual_container_add(content, set);
    return set;
}

void door_settings(visual_registry *registry, cfg_pool *pool, visual_object *content, const door_summary &s)
{
    // Each fieldset appears only when the summary reports a device it applies to and the PBX
    // offers the setting. The summary therefore has to be complete, that is, the whole device list
    // built, before this is called.
    visual_object *table = nullptr;
    if ((s.door_outputs || s.alarm_outputs) && feature(pool, "door_options")) {
        fieldset(registry, content, "text_door_settings", true, &table);
        if (s.door_outputs)
            setting_row(table, text("cfg_door_time"),
                        seconds_input(registry, pool, CFG_ALARM_OPTION_6, 8, 10, 240));
        if (s.door_outputs && feature(pool, "door_div"))
            setting_row(table, text("cfg_t4_4"), seconds_input(registry, pool, CFG_TIMING_4, 0, 10, 3600));
    }
    if (s.door_outputs && pool_value(pool, "door_dtmf")) {
        fieldset(registry, content, "text_door_dtmf", false, &table);
        // Three texts with the indexes 0 to 2, labelled by the same number. The character set is
        // what a DTMF sequence may hold, plus P.
        for (int n = 0; n < 3; ++n) {
            item_binding *b = text_binding(pool, CFG_DOOR_INTERCOM_TEXT(n));
            setting_row(
                table, keyed_text("cfg_door_dtmf_val", static_cast<unsigned>(n)),
                visual_input_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                        item_binding_get, item_binding_field_name, b},
                                            .size = 24,
                                            .maxlength = 24,
                                            .allowed = "0123456789#*ABCDP"}));
        }
    }
    if ((s.door_outputs || s.alarm_outputs || s.four_wire) && feature(pool, "sensor_call_options")) {
        fieldset(registry, content, "text_door_rings", false, &table);
        for (const auto &[label, ugrp] :
             {std::pair{"cfg_tfe_breaks_dnd", 33}, std::pair{"cfg_tfe_force_cw_signal", 34}}) {
            visual_object *check =
                item_check(registry, "width:20em", pool, CFG_SYSTEM_GROUP, ugrp, 0, item_kind::flag);
            visual_bool_set_label(check, text(label));
            visual_table_add_cell(visual_table_add_row(table, nullptr), check, nullptr, -1, 0, 2, 1);
        }
    }
    if ((s.audio || s.four_wire) && feature(pool, "tfe_adapt")) {
        fieldset(registry, content, "text_tfe_adaptions", true, &table);
        visual_object *impedance =
            item_drop(registry, "listelement", pool, CFG_DOOR_ADAPTER_OPTION_9, item_kind::flag,
                      visual_list_iter_localized, keyed_range_arg("cfg_tfe_imp_val", 0, 1));
        // keyed_range_arg makes an argument for this one list, which is told to release it.
        visual_list_own_iterator_arg(impedance);
        setting_row(table, text("cfg_tfe_impedance"), impedance);
        for (const auto &[label, ugrp] : {std::pair{"cfg_tfe_vol_rx", 10}, std::pair{"cfg_tfe_vol_tx", 11}}) {
            // The range is packed into one number, first value in the upper half and last in the
            // lower: here 1 to 7.
            visual_object *box = item_box(registry, pool, CFG_PBX_SETTINGS_GROUP, ugrp, 0, item_kind::flag,
                                          visual_list_iter_range, int_arg(1 << 16 | 7));
            setting_row(table, text(label), ajax(box));
        }
    }
    if (s.alarm_outputs) {
        fieldset(registry, content, "text_alarm_settings", true, &table);
        const bool seconds = feature(pool, "alarm_time_in_secs");
        const bool short_alarm = feature(pool, "short_alarm");
        // The limits are written in minutes and multiplied when the PBX counts in seconds, so 9
        // becomes 540 and 30 becomes 1800. Factor and flags have to be changed together, as the
        // flags tell the converter which of the two cases applies.
        const int factor = seconds ? 60 : 1;
        const int flags = seconds ? 0 : 8 | 2;
        struct row {
            const char *label;
            int ugrp, minimum, maximum;
        };
        // Only the alarm duration has a lower limit above 0: 1 with short_alarm, otherwise 5 for a
        // PBX that counts in seconds and 1 for one that does not.
        const row rows[] = {
            {"cfg_alarm_ttt", 1, 0, 9 * factor},
            {"cfg_alarm_tta", 2, 0, 9 * factor},
            {short_alarm ? "cfg_alarm_t_short" : "cfg_alarm_t", 3, short_alarm ? 1 : (seconds ? 5 : 1),
             30 * factor},
            {"cfg_alarm_lt", 4, 0, 30 * factor},
            {"cfg_alarm_tte", 5, 0, 9 * factor},
        };
        for (const row &r : rows)
            setting_row(
                table, text(r.label),
                seconds_input(registry, pool, CFG_ALARM_GROUP, r.ugrp, 0, flags, r.minimum, r.maximum));
    }
}

} // namespace

// ------------------------------------------------------------------ door page

visual_object *vio_checklist_button(navigator_page *page, visual_registry *registry)
{
    // The help window opens under its own address and so needs the session id; without a session
    // the parameter stays empty.
    std::string target = "javascript:open_glossary_window('/glossary?JXSID=";
    if (page->navigator && page->navigator->session)
        target += page->navigator->session->id;
    target += "&topic=vio_checklist')";
    return visual_nav_button_new(
        registry, {.class_style = "pushbtn@display:block;float:clear;color:red;font-weight:bold",
                   .label = text("text_vio_checklist"),
                   .target = target.c_str()});
}

visual_object *door_relay_table(navigator_page *page, visual_registry *registry)
{
    // Lists the devices grouped by module slot, one row each with unit, mode chooser and output
    // blocks, and adds the common settings last. It returns the content container, also when the
    // list is cut short.
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = page_pool(page);
    const bool print = print_mode(registry);
    const int columns = print ? 1 : 12;
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    // The device records hang on the pool's description, so without it there is nothing to list.
    if (!pool || !pool->description)
        return content;
    const int vio_on = byte_at(pool, CFG_VIO_ON);
    if (!print && feature(pool, "relay_ext") && feature(pool, "vio") && pool->origin_kind == 1) {
        visual_container_add(content, read_from_pbx_button(page, registry, text("text_update"), 64));
        visual_container_add(content, page_line_breaks(registry, 1));
    }
    if (pool_value(pool, "vio_active"))
        visual_container_add(content, vio_checklist_button(page, registry));
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_width(table, -100);
    visual_container_add(content, table);

    const door_device *devices = pool->description->door_devices;
    const int modules = std::clamp<int>(pool->module_count, 0, PBX_SLOTS);
    // Left by vio_configure_click on the virtual I/O page. The default of -1 matches no zone from
    // that page, so nothing is highlighted on a normal visit.
    const int conf_zone = nav_int(navigator, "vio_conf_zone", -1);
    door_summary summary;
    int listed = 0;
    bool stopped = false;
    // Runs once per module slot and then one more time, with s equal to the module count, for the
    // devices in slots 14 and 15, which belong to no module.
    for (int s = 0; s <= modules && !stopped; ++s) {
        const bool last_pass = s == modules;
        const int module = last_pass ? -1 : slot_module_index(pool, s);
        int previous_slot = -1;
        bool first_group = listed == 0;
        // The device array ends at the first entry without a slot, or at its limit. It is walked
        // in full for each pass, so index stays the device's place in the array, which the field
        // bindings need.
        for (int index = 0; index < DOOR_DEVICE_LIMIT && devices[index].slot != PBX_NONE && !stopped;
             ++index) {
            const door_device &d = devices[index];
            if (last_pass) {
                if (d.slot != 14 && d.slot != 15)
                    continue;
                // Virtual I/O outputs are listed only while virtual I/O is switched on.
                if (d.module_id == DOOR_MODULE_VIO && !vio_on)
                    continue;
            } else if (d.slot != module || d.slot == 14 || d.slot == 15) {
                continue;
            }
            const char *row_class = slot_row_class(pool, last_pass ? -1 : s);
            visual_table_row *row = visual_table_add_row(table, nullptr);
            ++listed;
            // A change of slot puts a heading row before the device. The very first group uses the
            // row just made; later groups leave that one empty as a gap and add another, and the
            // device itself then goes into a fresh row.
            if (d.slot != previous_slot) {
                if (!first_group)
                    row = visual_table_add_row(table, nullptr);
                first_group = false;
                // Devices without a module are shown under the virtual I/O slot.
                if (visual_object *slot_cell = pbx_slot_cell(page, registry, row_class, last_pass ? 15 : s))
                    visual_table_add_cell(row, slot_cell, row_class, 120, 0, 3, 1);
                row = visual_table_add_row(table, nullptr);
                previous_slot = d.slot;
            }
            // Gathered while the devices are listed and used by door_settings afterwards.
            if (d.function == DOOR_FN_AUDIO)
                summary.audio = true;
            if (four_wire_door(d.function))
                summary.four_wire = true;

            // Unit cell.
            const bool vio_output = d.module_id == DOOR_MODULE_VIO;
            // Marks the output whose zone the user came to configure; only virtual I/O outputs can
            // match.
            const bool highlighted = vio_output && vio_zone(d) == conf_zone;
            const char *unit_class = highlighted ? "hint" : row_class;
            visual_object *unit = visual_container_new(registry, nullptr, nullptr);
            std::string type_text = keyed_text("cfg_door_relay_unit_val", d.kind);
            if (d.ordinal != PBX_NONE)
                type_text += " " + std::to_string(d.ordinal);
            visual_container_add(unit, pbx_unit_cell(page, registry, unit_class,
                                                     static_cast<std::uint8_t>(d.number), nullptr,
                                                     type_text.c_str()));
            // The request is removed when it is served, so a later build highlights the device
            // without scrolling to it again. The anchor sits in the unit cell, the jump itself
            // goes to the registry.
            if (highlighted && nav_int(navigator, "vio_conf_zone_jump", 0)) {
                variables_remove(navigator->vars, "vio_conf_zone_jump");
                visual_container_add(unit, page_anchor(registry, "v"));
                visual_registry_add(registry, page_jump_to_anchor(registry, "v"));
            }
            if (vio_output) {
                // Names the items that act on this output. The string is only a work buffer and is
                // freed as soon as the widget has been made from it.
                safestring *items = safestring_new(64, 64);
                vio_items_of_output(pool, vio_zone(d), items, 0);
                visual_container_add(unit, text_widget(registry, "textb", safestring_cstr(items)));
                safestring_free(items);
                if (highlighted) {
                    visual_container_add(unit, page_line_breaks(registry, 1));
                    visual_container_add(unit,
                                         visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                          .kind = 0,
                                                                          .label = "",
                                                                          .image = "images/back_off.gif",
                                                                          .hover_image = "images/back_on.gif",
                                                                          .target = "profi_virtual_io"}));
                }
            }
            visual_table_add_cell(row, unit, unit_class, 120, 0, 1, 1);

            // Mode chooser.
            visual_object *modes = visual_list_new_box(
                registry, {.class_style = "@width:100%",
                           .binding = {field_binding_free, door_set, door_field_get, field_binding_field_name,
                                       field(pool, index, 0, 1)},
                           .iterator = door_relay_mode_list,
                           .argument = int_arg(d.functions << 16),
                           .per_line = 4,
                           .width = -100});
            // Changing the mode of a device already in use discards its present role, so it asks
            // first; a device without a mode does not.
            if (d.function != DOOR_FN_NONE)
                visual_list_set_confirm(modes, text("text_mode_cf"));
            // The callback resets the output fields that the relay_ext options rely on.
            if (feature(pool, "relay_ext"))
                visual_list_set_on_select(modes, door_mode_selected, int_arg(index));
            visual_table_add_cell(row, modes, "tabcell", -2, 0, 1, 1);

            // Output blocks.
            visual_object *outputs = visual_table_new(registry, "@width:100%", nullptr, 0);
            visual_table_set_cellspacing(outputs, 0);
            const int count = output_count(d);
            // Lets the user choose how many malfunction outputs there are, 1 to 4, the same upper
            // limit that output_count applies. It spans both columns of the nested table.
            if (d.function == DOOR_FN_MALFUNCTION && feature(pool, "malfunc_ext"))
                visual_table_add_cell(visual_table_add_row(outputs, nullptr),
                                      item_box(registry, pool, CFG_IO_ITEMS, item_kind::byte,
                                               visual_list_iter_range, int_arg(1 << 16 | 4)),
                                      "tabcell", -1, 0, 2, 1);
            for (int u = 0; u < count && !stopped; ++u) {
                output_block block = new_block(registry, outputs, u == 0);
                safestring *label = safestring_new(32, 32);
                door_device_text(pool, &d, label, u);
                block.head_widget(text_widget(registry, "textb", safestring_cstr(label)));
                safestring_free(label);
                // sensor_output may report an output that cannot be shown. The flag then ends all
                // three loops, but only after the cells begun have been attached.
                if (relay_mode(d.function))
                    relay_output(registry, pool, index, d, u, block);
                else if (!sensor_output(page, registry, pool, index, d, u, block, columns, summary))
                    stopped = true;
            }
            // Attached after a stop as well, so that the error text in the last block reaches the
            // page.
            visual_table_add_cell(row, outputs, "tabcell", -1, 0, 1, 1);
        }
    }
    // The summary is incomplete after a stop, so the settings below the list are left out.
    if (stopped)
        return content;
    // An empty list leads to the hardware page, where devices come from; a printout has no use for
    // the link.
    if (!print && listed == 0)
        visual_container_add(content, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                       .label = text("err_no_door_relay"),
                                                                       .image = "/images/dot.gif",
                                                                       .id = "profi_hardware",
                                                                       .target = "profi_hardware"}));
    door_settings(registry, pool, content, summary);
    return content;
}

void profi_door_relay_page(navigator_page *page, visual_registry *registry)
{
    door_relay_table(page, registry);
    visual_registry_add(registry, page_hidden_submit(registry));
}

int profi_door_relay_enabled(navigator_page *page)
{
    // One of the three features is enough, as the page lists all kinds of devices together.
    cfg_pool *pool = page_pool(page);
    return pool && (feature(pool, "relay") || feature(pool, "alarm") || feature(pool, "door")) ? 1 : 0;
}

void profi_door_relay_prepare(navigator_page *page)
{
    if (cfg_pool *pool = page_pool(page))
        pbx_info_audio_door_vio(pool);
}

void profi_door_relay_posted(navigator_page *page)
{
    if (cfg_pool *pool = page_pool(page)) {
        // The clean-up comes first, so the two calls after it work on the diversions that remain.
        diversions_clean(pool);
        pbx_info_door_relays(pool);
        pbx_info_subscriber_kinds(pool);
    }
}

// Gives the outputs of a device fresh values when its mode is chosen anew. An index without a
// record and malfunction modules are left alone.
void door_mode_selected(navigator_object *navigator, void *device)
{
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    door_device *d = door_device_record(pool, arg_of(device));
    if (!d || d->module_id == DOOR_MODULE_MALFUNCTION)
        return;
    // Covers all four outputs, whatever number the new mode lists. The value 9 in linked makes a
    // relay output show the input for field 18.
    for (int u = 0; u < OUTPUTS; ++u) {
        d->opt23[u] = 3;
        d->linked[u] = 9;
    }
}

void door_expander_toggle(navigator_object *navigator, void *n)
{
    const std::string name = expander_variable(arg_of(n));
    // An unset variable reads as 0, folded, so the first click unfolds the output.
    nav_set_int(navigator, name.c_str(), nav_int(navigator, name.c_str(), 0) ? 0 : 1);
}

void door_create_diversion(navigator_object *navigator, void *subscriber)
{
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    // Unlike diversion_find_by_source, which the page uses for display, this is the call made when
    // a record is wanted for the number; it may still return none.
    cfg_data *record = diversion_for_source(pool, arg_of(subscriber));
    if (!record || record->dl < DIV_FLAGS + 2)
        return;
    // The flag byte is changed in place and not through a pool setter, so the element has to be
    // marked dirty by hand or the change would go unnoticed.
    cfgdata_bytes(record)[DIV_FLAGS] |= 1;
    record->flags = static_cast<std::uint8_t>(record->flags | CFGDATA_DIRTY);
}

// ------------------------------------------------------------------ virtual I/O page

namespace
{

// A snapshot of one item's sort keys and type, taken once per page build. The replacement values
// 15 and 255 stand for "none" and make such items sort behind the others.
struct vio_item {
    int index;
    bool fixed;
    int mode_group; // 0 read as 15
    int type;
    int low_options;
    int group;  // 0 read as 255
    int number; // 0 read as 255
};

// Gives the order of the sections on the page: 1, 3, 4, 2, then the rest by their own value, so 5
// follows and 15, the unassigned items, comes behind it. The ranks 0 to 4 do not collide with the
// values passed through, which start at 5.
int mode_group_rank(int mode_group)
{
    switch (mode_group) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 2:
        return 4;
    default:
        return mode_group;
    }
}

// Sorts by section, then group, then number, then the low option bits. The page depends on the
// first two: headings are written when the mode group changes, and control_cell joins neighbours
// of the same group.
bool vio_item_order(const vio_item &a, const vio_item &b)
{
    if (mode_group_rank(a.mode_group) != mode_group_rank(b.mode_group))
        return mode_group_rank(a.mode_group) < mode_group_rank(b.mode_group);
    if (a.group != b.group)
        return a.group < b.group;
    if (a.number != b.number)
        return a.number < b.number;
    return a.low_options < b.low_options;
}

// Kind of a type: 0 none, 1 sensor, 2 key pad, 3 in/output, 4 key, 5 bus.
int type_kind(int type)
{
    static constexpr std::uint8_t kinds[33] = {0, 1, 1, 1, 1, 2, 3, 3, 4, 3, 0, 0, 0, 0, 0, 0, 3,
                                               3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    // The range test is needed because types up to 255 occur; those outside the table count as
    // kind 0.
    return type >= 0 && type <= 32 ? kinds[type] : 0;
}

// Items of these types cannot be set up freely: they get no add or unregister button, and their
// number list is disabled.
bool fixed_type(int type)
{
    return type == 16 || type == 17 || type == 18;
}

vio_item read_item(cfg_pool *pool, int i)
{
    // Brings together the bytes that the pool keeps in separate elements. Changes made to the pool
    // later in the same build are not seen in the result.
    vio_item it{};
    it.index = i;
    it.type = byte_at(pool, CFG_VIO_TYPE(i));
    it.fixed = fixed_type(it.type);
    it.mode_group = byte_at(pool, CFG_VIO_OPTION_1(i));
    if (it.mode_group == 0)
        it.mode_group = 15;
    // The low five bits hold a number from 0 to 31; the upper three are separate options and do
    // not take part in the sorting.
    it.low_options = byte_at(pool, CFG_VIO_OPTION_5(i)) & 31;
    it.group = byte_at(pool, CFG_VIO_OPTION_8(i));
    if (it.group == 0)
        it.group = 255;
    it.number = byte_at(pool, CFG_VIO_NUMBER(i));
    if (it.number == 0)
        it.number = 255;
    return it;
}

// Notes the item for the next build of the page. The index stays and keeps the item highlighted,
// while the jump request is used up by one build.
void mark_item(cfg_pool *pool, int i)
{
    variables_set_int(pool->page_state, "vio_index_modified", i);
    variables_set_int(pool->page_state, "vio_index_jump", 1);
}

int vio_count(cfg_pool *pool)
{
    // The upper limit keeps the index below 255, so it fits the packed arguments of the click
    // callbacks.
    return std::clamp(pool_value(pool, "#vio"), 0, 255);
}

// Runs after the new controller mode has been stored. Mode 2 fills the items with their defaults,
// which replaces what was set, and is therefore the value that vio_mode_needs_confirm asks about.
// A set that reports 0 has no effect here.
void vio_mode_after_set(item_binding *binding, int result)
{
    if (result && byte_at(binding->pool, CFG_VIO_SWITCH_1) == 2)
        default_vio_items(binding->pool, 0);
}

// A changed group moves the item to another place in the sorted table, so it is marked for the
// next build to jump to.
void vio_group_after_set(item_binding *binding, int result)
{
    if (result)
        mark_item(binding->pool, binding->index);
}

visual_object *vio_param_list(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                              int ugrp, int index, int part, visual_list_iterator entries, void *argument)
{
    return visual_list_new(registry, {.class_style = class_style,
                                      .binding = {key_param_binding_free, as_setter<vio_item_set>,
                                                  vio_item_get, key_param_binding_field_name,
                                                  new_key_param_binding(pool, ogrp, ugrp, index, part, 0, 0)},
                                      .iterator = entries,
                                      .argument = argument});
}

// Each CFG_VIO macro stands for group, subgroup and index together, which is why the binding call
// seems to have fewer arguments than the one in vio_param_list. The part tells the setter which
// bits of the option byte are meant.
visual_object *vio_param_box(visual_registry *registry, const char *class_style, cfg_pool *pool, int index,
                             int part, visual_list_iterator entries, void *argument, int per_line, int width)
{
    return visual_list_new_box(registry,
                               {.class_style = class_style,
                                .binding = {key_param_binding_free, as_setter<vio_item_set>, vio_item_get,
                                            key_param_binding_field_name,
                                            new_key_param_binding(pool, CFG_VIO_OPTION_5(index), part, 0, 0)},
                                .iterator = entries,
                                .argument = argument,
                                .per_line = per_line,
                                .width = width});
}

visual_object *vio_param_check(visual_registry *registry, cfg_pool *pool, int index, int part, int on,
                               const char *label)
{
    visual_object *w = visual_bool_new(
        registry, {.binding = {key_param_binding_free, as_setter<vio_item_set>, vio_item_get,
                               key_param_binding_field_name,
                               new_key_param_binding(pool, CFG_VIO_OPTION_5(index), part, 0, 0)},
                   .on_value = on});
    visual_bool_set_label(w, text(label));
    return w;
}

void controller_row(visual_object *table, const char *label, visual_object *widget)
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, text(label), "text");
    visual_table_add_cell(row, widget, nullptr, -1, 0, 1, 1);
}

// options is the stored option word. The rows for its bits 0 and 1 therefore appear with the first
// build after those options have been saved.
visual_object *controller_table(visual_registry *registry, cfg_pool *pool, int options)
{
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    item_binding *mode_binding = flag_binding(pool, CFG_VIO_SWITCH_1, {.after_set = vio_mode_after_set});
    visual_object *mode =
        visual_list_new_box(registry, {.class_style = "listelement",
                                       .binding = {item_binding_free, as_setter<item_binding_set>,
                                                   item_binding_get, item_binding_field_name, mode_binding},
                                       .iterator = vio_mode_list,
                                       .argument = int_arg(pool_value(pool, "#vio_modes")),
                                       .per_line = 4});
    visual_list_no_cell_width(mode);
    visual_list_set_confirm(mode, text("text_vio_mode_cf"));
    // The question is asked only for a value that passes this test, so switching to a harmless
    // mode needs no answer.
    visual_list_set_confirm_test(mode, vio_mode_needs_confirm);
    controller_row(table, "cfg_vio_ctl_mode", mode);

    // The status is either two or four bytes long. Both end up in one 32-bit value, and the upper
    // bits of the short form are simply 0.
    const std::uint32_t status = feature(pool, "vio_ctl_status_dw")
                                     ? dword_at(pool, CFG_VIO_CONTROLLER_STATUS)
                                     : static_cast<std::uint32_t>(word_at(pool, CFG_VIO_CONTROLLER_STATUS));
    controller_row(table, "cfg_vio_ctl_status",
                   text_widget(registry, "tabcell", bit_texts("cfg_vio_ctl_s_val", status, 32, 8)));

    item_binding *options_binding = block_binding(pool, CFG_VIO_CONTROLLER_OPTIONS);
    controller_row(table, "cfg_vio_ctl_opts",
                   visual_bingobox_new(
                       registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                              item_binding_get, item_binding_field_name, options_binding},
                                  .iterator = vio_control_option_box,
                                  .entries = 16,
                                  .layout = 2}));
    // Bit 0 of the options brings the time for the power supply.
    if (options & 1)
        controller_row(table, "cfg_vio_ctl_ups_time",
                       vio_param_list(registry, "listelement", pool, CFG_VIO_CONTROLLER_TIMES, 0,
                                      minutes_list, int_arg(0x0A1E00)));
    // Bit 1 brings the keep-alive time and, where the PBX has it, the down time. The same bit
    // opens further choices in options_cell.
    if (options & 2) {
        controller_row(table, "cfg_vio_ctl_keep_alive",
                       vio_param_list(registry, "listelement", pool, CFG_VIO_CONTROLLER_TIMES, 1,
                                      duration_list, nullptr));
        if (feature(pool, "vio_down_time"))
            controller_row(table, "cfg_vio_ctl_down_time",
                           item_drop(registry, "listelement", pool, CFG_VIO_SWITCH_6, item_kind::flag,
                                     minutes_list, int_arg(0x01031000)));
    }
    return table;
}

void item_headers(visual_object *table, bool unassigned)
{
    const char *const assigned[] = {"cfg_vio_s_p1",  "cfg_vio_name", "cfg_vio_type",    "",
                                    "cfg_vio_group", "cfg_vio_s_p2", "cfg_vio_options", "cfg_vio_status"};
    const char *const others[] = {"cfg_vio_s_p1", "cfg_vio_name", "cfg_vio_type", "", "cfg_vio_status"};
    // Unassigned items have no group, options or control cells, so their table gets five headings
    // instead of eight. A new column has to be added here and in the page's row loop alike.
    if (unassigned) {
        for (const char *h : others)
            visual_table_add_header_text(table, *h ? text(h) : "", nullptr, 1, 0);
    } else {
        for (const char *h : assigned)
            visual_table_add_header_text(table, *h ? text(h) : "", nullptr, 1, 0);
    }
}

// The name of a relay position: 1 is the controller, n the item numbered
// n - 1; escaped, as it goes into raw HTML.
std::string position_name(cfg_pool *pool, int position)
{
    // A position without an item is shown by its number, so position 8 with no item 7 gives "7".
    // Escaping covers all three cases.
    std::string name;
    if (position == 1) {
        name = text("cfg_vio_controller");
    } else {
        const int item = vio_find_by_number(pool, position - 1);
        if (item >= 0) {
            safestring *s = safestring_new(32, 32);
            vio_display_name(pool, item, s, 1);
            name = safestring_cstr(s);
            safestring_free(s);
        } else {
            name = std::to_string(position - 1);
        }
    }
    return html_encode(name.c_str());
}

void relay_table(visual_registry *registry, cfg_pool *pool, visual_object *content)
{
    // Shows for each relaying unit which others pass through it, from up to 48 status elements.
    // Elements that are missing or too short are skipped.
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_width(table, -100);
    visual_table_add_header_text(table, text("cfg_vio_s_p1"), nullptr, 1, 0);
    visual_table_add_header_text(table, text("cfg_vio_relays"), nullptr, 1, 0);
    for (int r = 0; r < 48; ++r) {
        const cfg_data *e = cfgp_find(pool, CFG_READONLY_70(r));
        // Ten bytes are the least that the loop below needs: the owner in byte 0, a marked
        // position in byte 2 and 49 position bits from byte 3 up to byte 9.
        if (!e || e->dl < 10)
            continue;
        const std::uint8_t *b = cfgdata_bytes(e);
        const int owner = b[0];
        // Tested before a row is made, so an unused entry leaves no trace in the table.
        if (owner == 255)
            continue;
        visual_table_row *row = visual_table_add_row(table, nullptr);
        std::string owner_name;
        if (owner == 0) {
            owner_name = text("cfg_vio_controller");
        } else {
            const int item = vio_find_by_number(pool, owner);
            if (item < 0) {
                // An owner that is not among the items gives an empty row.
                empty_cell(row);
                empty_cell(row);
                continue;
            }
            safestring *s = safestring_new(32, 32);
            vio_display_name(pool, item, s, 1);
            owner_name = safestring_cstr(s);
            safestring_free(s);
        }
        visual_table_add_text_cell(row, owner_name.c_str(), "tabcell");
        const int own_position = owner + 1;
        std::string html;
        bool own_set = false;
        // Bit 0 of byte 3 is position 1, the controller. Position 10 is bit 9 and thus bit 1 of
        // byte 4.
        for (int position = 1; position <= 49; ++position) {
            const int bit = position - 1;
            if (!(b[3 + bit / 8] >> (bit % 8) & 1))
                continue;
            // A unit's own bit is not listed among the others, but it is remembered, because it
            // changes the text shown when the list stays empty.
            if (position == own_position) {
                own_set = true;
                continue;
            }
            if (!html.empty())
                html += ", ";
            // Byte 2 names the one neighbour to be set in bold, by the same number as the owner
            // byte. As 0 means none, the controller is not set in bold.
            const bool bold = b[2] != 0 && b[2] == position - 1;
            html += bold ? "<b>" + position_name(pool, position) + "</b>" : position_name(pool, position);
        }
        visual_object *cell;
        if (html.empty()) {
            cell = text_widget(registry, "tabcell",
                               text(own_set ? "cfg_vio_s_val_0x0004_c" : "cfg_vio_s_val_0x0004"));
        } else {
            cell = text_widget(registry, "tabcell", html);
            // The text contains markup and must not be escaped again. This relies on position_name
            // having escaped each name.
            visual_text_set_raw(cell, 1);
        }
        visual_table_add_cell(row, cell, "tabcell", -1, 0, 1, 1);
    }
    visual_container_add(content, table);
}

} // namespace

int vio_mode_needs_confirm(int value)
{
    // Mode 2 is the one after which vio_mode_after_set loads the default items.
    return value == 2 ? 1 : 0;
}

// What every row of the item tables needs besides its item.
struct vio_row_context {
    navigator_page *page;
    visual_registry *registry;
    cfg_pool *pool;
    bool print;
    bool registration; // the controller registers items
    int options;       // the controller's options
    int assigning;     // the item being assigned, or -1
    int modified;      // the item changed last, or -1
    bool jump;         // jump to the changed item
};

void position_cell(const vio_row_context &c, visual_table_row *row, const vio_item &it)
{
    visual_registry *registry = c.registry;
    const int i = it.index;
    const int modified = c.modified;
    const bool jump = c.jump;
    visual_object *position = visual_container_new(registry, nullptr, nullptr);
    // Numbers from 96 up are not shown as such; the text of the item's type takes their place.
    if (it.number < 96) {
        visual_container_add(position, text_widget(registry, "slotnr", std::to_string(it.number)));
    } else {
        char key[64];
        std::snprintf(key, sizeof key, "cfg_vio_type_val_0x%.2x", it.type);
        visual_container_add(position, text_widget(registry, "textb", text(key)));
    }
    // The highlight stays on the item changed last, but the jump happens only in the build that
    // follows the change.
    if (jump && i == modified) {
        visual_container_add(position, page_anchor(registry, "v"));
        visual_registry_add(registry, page_jump_to_anchor(registry, "v"));
    }
    visual_table_add_cell(row, position, i == modified ? "hint" : "tabcell", -1, 0, 1, 1);
}

void name_cell(const vio_row_context &c, visual_table_row *row, int i)
{
    visual_registry *registry = c.registry;
    cfg_pool *pool = c.pool;
    // The name is limited to 12 characters, or to 16 where the PBX stores long names; the visible
    // width stays the same.
    const int name_length = feature(pool, "vio_long_names") ? 16 : 12;
    item_binding *name_binding = text_binding(pool, CFG_VIO_NAME(i));
    visual_table_add_cell(
        row,
        visual_input_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                item_binding_get, item_binding_field_name, name_binding},
                                    .size = 12,
                                    .maxlength = name_length,
                                    .allowed = name_chars()}),
        "tabcell", -1, 0, 1, 1);
}

// Shows one of three things: the type chooser for an item that is assigned or being assigned, an
// icon that starts the assignment for other items, and a plain error text for types from 240 up.
void type_cell(const vio_row_context &c, visual_table_row *row, const vio_item &it)
{
    visual_registry *registry = c.registry;
    cfg_pool *pool = c.pool;
    const int i = it.index;
    const bool unassigned = it.mode_group == 15;
    const bool being_assigned = i == c.assigning;
    const bool registration = c.registration;
    visual_object *type_widget;
    if (it.type < 240) {
        if (!unassigned || being_assigned) {
            // Packs number, type and the registration flag for the list iterator. Number 5 with
            // type 7 gives 0x00050007, or 0x01050007 while the controller registers items.
            const int arg = it.number << 16 | it.type | (registration ? 1 << 24 : 0);
            type_widget = visual_list_new_box(
                registry, {.binding = {key_param_binding_free, as_setter<vio_item_set>, vio_item_get,
                                       key_param_binding_field_name,
                                       new_key_param_binding(pool, CFG_VIO_TYPE(i), 0, 0, 0)},
                           .iterator = vio_type_list,
                           .argument = int_arg(arg),
                           .per_line = feature(pool, "vio_ctl_func") ? 5 : 4});
            visual_list_text_as_title(type_widget);
            // The callback finds a group for the item after the choice.
            visual_list_set_on_select(type_widget, vio_type_selected, int_arg(i));
            // An assigned item shows its type without letting it be changed; it has to be released
            // and assigned again for that.
            visual_object_set_enabled(type_widget, being_assigned ? 1 : 0);
        } else {
            // The click stores this index as the item being assigned, and the next build shows the
            // chooser in place of the icon.
            type_widget = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                           .kind = 0,
                                                           .label = "",
                                                           .image = io_icon(it.type, it.mode_group),
                                                           .click = vio_assign_click,
                                                           .user_data = int_arg(i)});
        }
    } else {
        char key[64];
        std::snprintf(key, sizeof key, "cfg_vio_type_val_0x%.2x", it.type);
        type_widget = text_widget(registry, "error", text(key));
    }
    visual_table_add_cell(row, type_widget, "tabcell", -1, 0, 1, 1);
}

void actions_cell(const vio_row_context &c, visual_table_row *row, const vio_item &it, int kind)
{
    visual_registry *registry = c.registry;
    const int i = it.index;
    const bool unassigned = it.mode_group == 15;
    const bool being_assigned = i == c.assigning;
    const bool registration = c.registration;
    const int assigning = c.assigning;
    // Up to three buttons stand below each other: release or cancel, unregister and add. The cell
    // is added even without a button, so that the columns stay aligned.
    visual_object *actions = visual_layout_new(registry, nullptr, -1, nullptr);
    auto action = [&](visual_object *w) {
        visual_layout_add_cell(visual_layout_add_row(actions), -1, -1, 1, 1, 0, w, nullptr);
    };
    // An unassigned item normally has nothing to release. The exceptions are the types 240 to 242
    // and the item whose assignment has just been started.
    if (!unassigned || (it.type >= 240 && it.type <= 242) || being_assigned) {
        const bool delete_image = !unassigned || it.type > 239;
        visual_object *b;
        // An item of type 0 has nothing to undo, so cancelling just forgets the assignment and
        // leaves the pool as it is. Other types go through vio_item_release.
        if (it.type == 0)
            b = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                 .kind = 0,
                                                 .label = "",
                                                 .image = "images/cancel_off.gif",
                                                 .hover_image = "images/cancel_on.gif",
                                                 .click = vio_assign_cancel,
                                                 .user_data = int_arg(i)});
        else
            b = visual_nav_button_new(
                registry, {.class_style = "imgbtn",
                           .kind = 0,
                           .label = "",
                           .image = delete_image ? "images/delete_off.gif" : "images/cancel_off.gif",
                           .hover_image = delete_image ? "images/delete_on.gif" : "images/cancel_on.gif",
                           .click = vio_item_release,
                           .user_data = int_arg(i | (it.type >= 240 ? 2 : 0) << 16)});
        visual_nav_button_set_tooltip(b, text(unassigned ? "text_cancel" : "text_vio_unassign"));
        action(b);
    }
    // The 2 in the upper half asks vio_item_release to unregister instead of merely unassign; item
    // 5 is sent as 0x20005. Type 243 is what that call stores, so an item already carrying it gets
    // no button.
    if (registration && unassigned && !it.fixed && it.type != 243)
        action(visual_nav_button_new(registry, {.class_style = "navbutton",
                                                .label = text("text_vio_unregister"),
                                                .image = "/images/dot.gif",
                                                .click = vio_item_release,
                                                .user_data = int_arg(i | 2 << 16)}));
    // Another use of the same unit can be added for in/outputs and keys. It is not offered while
    // an assignment is open, since vio_item_add would replace that one.
    if (it.type < 240 && !it.fixed && !unassigned && assigning < 0 && (kind == 3 || kind == 4)) {
        visual_object *add = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                              .kind = 0,
                                                              .label = "",
                                                              .image = "images/new_off.gif",
                                                              .hover_image = "images/new_on.gif",
                                                              .click = vio_item_add,
                                                              .user_data = int_arg(i)});
        visual_nav_button_set_tooltip(add, text("text_vio_add"));
        action(add);
    }
    visual_table_add_cell(row, actions, "tabcell", -1, 0, 1, 1);
}

// The group list of an item of a mode with groups.
void group_cell(const vio_row_context &c, visual_table_row *row, const vio_item &it)
{
    visual_registry *registry = c.registry;
    cfg_pool *pool = c.pool;
    const int i = it.index;
    if (it.mode_group == 1 || it.mode_group == 2) {
        // The modes 1 and 2 are the ones with groups. A new group changes the sorting and the
        // joined control cells, so the list submits at once, and the after-set hook marks the
        // item.
        item_binding *gb = flag_binding(pool, CFG_VIO_OPTION_8(i), {.after_set = vio_group_after_set});
        visual_object *group =
            visual_list_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                   item_binding_get, item_binding_field_name, gb},
                                       .iterator = vio_group_list,
                                       .argument = int_arg(it.mode_group)});
        visual_table_add_cell(row, submit_on_change(group), "tabcell", -1, 0, 1, 1);
    } else {
        // The table needs a cell in this column even for modes without groups.
        empty_cell(row);
    }
}

void options_cell(const vio_row_context &c, visual_table_row *row, const vio_item &it, int kind)
{
    visual_registry *registry = c.registry;
    cfg_pool *pool = c.pool;
    const int i = it.index;
    const int options = c.options;
    visual_object *opts = visual_layout_new(registry, nullptr, -1, nullptr);
    auto option = [&](visual_object *w) {
        visual_layout_add_cell(visual_layout_add_row(opts), -1, -1, 1, 1, 0, w, nullptr);
    };
    // Bit 1 of the controller's options is the condition for the toggle modes and inversion below;
    // the item must also be in mode group 3, 4 or 5.
    const bool keep_alive = options & 2;
    const bool mg345 = it.mode_group >= 3 && it.mode_group <= 5;
    if (kind == 3) {
        const int count = it.type == 9 ? 1 : 2;
        // The argument packs a count in bits 8 to 15, the type from bit 16 and a flag for mode
        // group 2 in bit 24: type 7 with count 2 in mode group 2 gives 0x01070200.
        visual_object *w =
            vio_param_box(registry, nullptr, pool, i, 0, vio_number_list,
                          int_arg(count << 8 | it.type << 16 | (it.mode_group == 2 ? 1 : 0) << 24), 2, -1);
        visual_object_set_enabled(w, it.fixed ? 0 : 1);
        option(w);
    } else if (kind == 5) {
        visual_object *w = vio_param_list(registry, "listelement", pool, CFG_VIO_OPTION_5(i), 0,
                                          visual_list_iter_range, int_arg(0 << 16 | 255));
        visual_object_set_enabled(w, 0);
        option(w);
    }
    // The behaviour at a power loss is asked for only where the controller's option bit 0 is set,
    // the same bit that brings its time row.
    if (it.mode_group == 2 && (options & 1))
        option(vio_param_list(registry, "listelement", pool, CFG_VIO_OPTION_5(i), 1, vio_power_loss_list,
                              nullptr));
    if (kind == 2) {
        option(text_widget(registry, nullptr, ""));
        // An item of this kind works only with option 1.  The store marks
        // the item only when its option differs (as a PBX may report it),
        // so one view puts it right for the next send and later views
        // change nothing.
        pool_set_byte(pool, CFG_VIO_OPTION_5(i), 1, 0);
    } else if (kind == 3 || kind == 5) {
        if (keep_alive && (it.type == 7 || it.type == 16) && mg345)
            option(vio_param_check(registry, pool, i, 2, 32, "text_invert"));
        if (keep_alive && mg345)
            option(vio_param_box(registry, nullptr, pool, i, 1, vio_toggle_mode_list, int_arg(1), 2, -100));
    } else if (kind == 4) {
        option(submit_on_change(
            vio_param_list(registry, "listelement", pool, CFG_VIO_OPTION_5(i), 0, vio_key_list, nullptr)));
        if (keep_alive && mg345)
            option(vio_param_box(registry, nullptr, pool, i, 1, vio_toggle_mode_list, int_arg(0), 2, -100));
    }
    // The sensor or in/output has to be in mode group 1, the controller's bit 1 has to be set and
    // the PBX has to know the option; the switch is bit 7 of the option byte.
    if ((kind == 1 || kind == 3) && feature(pool, "vio_deact_switchoff") && keep_alive && it.mode_group == 1)
        option(vio_param_check(registry, pool, i, 4, 128, "cfg_vio_gvr_deac_no_off"));
    visual_table_add_cell(row, opts, "tabcell", -1, 0, 1, 1);
}

// The control cell of item k: one cell over all following items of the same
// group; gives the number of rows it covers.
std::size_t control_cell(const vio_row_context &c, visual_table_row *row,
                         const std::vector<const vio_item *> &shown, std::size_t k, int kind)
{
    navigator_page *page = c.page;
    visual_registry *registry = c.registry;
    cfg_pool *pool = c.pool;
    const bool print = c.print;
    const vio_item &it = *shown[k];
    const int i = it.index;
    // The items are sorted by mode group and group, so those sharing a control cell are
    // neighbours. Three items of one group give 3 for the first of them, and the caller skips the
    // next two.
    std::size_t run = 1;
    while (k + run < shown.size() && shown[k + run]->mode_group == it.mode_group &&
           shown[k + run]->group == it.group)
        ++run;
    visual_object *control = visual_container_new(registry, nullptr, nullptr);
    char key[64];
    std::snprintf(key, sizeof key, "cfg_vio_control_val_0x%.2x", it.mode_group);
    // Mode groups 3, 4 and 5 act on a target of the item's own: a number from one of two choosers,
    // or a timer group. Other modes, and sensors or key pads in any mode, act through the group's
    // door device.
    if (kind >= 3 && (it.mode_group == 3 || it.mode_group == 4)) {
        visual_container_add(control, text_widget(registry, "text", text(key)));
        const bool three = it.mode_group == 3;
        visual_container_add(control,
                             number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>,
                                                 item_binding_get, item_binding_field_name,
                                                 flag_binding(pool, CFG_VIO_TARGET(i)), three ? 2048 : 64,
                                                 three ? 65 : 1, nullptr, -1));
    } else if (kind >= 3 && it.mode_group == 5) {
        visual_container_add(control, text_widget(registry, "text", text(key)));
        visual_container_add(control, item_drop(registry, "listelement", pool, CFG_VIO_TARGET(i),
                                                item_kind::flag, timer_group_list, nullptr));
    } else {
        // The group doubles as the zone of a device on the door page. The device's first number,
        // if it has one, is shown as its user.
        if (const door_device *door = vio_door_record(pool, it.group))
            if (door->subscriber[0])
                visual_container_add(control, pbx_user_cell(page, registry, door->subscriber[0], 1));
        if (!print) {
            // A group of 255 means that none is set, so there is no device to configure.
            if (it.group == 255)
                visual_container_add(control, text_widget(registry, "text", text("text_vio_no_configure")));
            else
                visual_container_add(control,
                                     visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                      .label = text("text_vio_configure"),
                                                                      .image = "/images/dot.gif",
                                                                      .target = "profi_door_relay",
                                                                      .click = vio_configure_click,
                                                                      .user_data = int_arg(i)}));
        }
    }
    // The last argument is the height of the cell in rows; it has to be the number returned, or
    // the cells of the following rows shift.
    visual_table_add_cell(row, control, "tabcell", 150, 0, 1, static_cast<int>(run));
    return run;
}

void status_cell(const vio_row_context &c, visual_table_row *row, int i)
{
    const int status = word_at(c.pool, CFG_VIO_STATE(i));
    // A status with only bits 0 and 1 is normal; from 4 up at least one higher bit is set and the
    // cell is shown as an error.
    visual_table_add_cell(row, text_widget(c.registry, nullptr, bit_texts("cfg_vio_s_val", status, 16, 4)),
                          status < 4 ? "tabcell" : "error", -1, 0, 1, 1);
}

// How many items are placed of how many the PBX has.
void usage_text(visual_registry *registry, visual_object *usage, int count, int items)
{
    // The full message needs at least one possible item; a PBX without items gets the count text
    // with two zeros.
    if (count >= items && items > 0) {
        visual_container_add(usage, text_widget(registry, "error", text("text_vio_usage_full")));
    } else {
        char line[256];
        const std::string format = text("text_vio_usage");
        // Two counts in the text: shown and "#vio"; never used as a format.
        std::string out;
        int which = 0;
        for (std::size_t at = 0; at < format.size(); ++at) {
            if (format[at] == '%' && at + 1 < format.size() &&
                (format[at + 1] == 'i' || format[at + 1] == 'd') && which < 2) {
                // The first placeholder receives count and the second items: "%i of %i" with 3 and
                // 10 becomes "3 of 10". Further placeholders are copied as they are.
                out += std::to_string(which++ == 0 ? count : items);
                ++at;
            } else {
                out += format[at];
            }
        }
        // Limits the finished text to 255 bytes.
        std::snprintf(line, sizeof line, "%s", out.c_str());
        visual_container_add(usage, text_widget(registry, "text", line));
    }
}

void profi_virtual_io_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = page_pool(page);
    const bool print = print_mode(registry);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    if (!pool)
        return;
    const int controller_mode = byte_at(pool, CFG_VIO_SWITCH_1);
    // Controller mode 1 registers items; the page then warns and the rows offer to unregister
    // them.
    const bool registration = controller_mode == 1;
    if (registration) {
        visual_container_add(content, text_widget(registry, "error", text("cfg_vio_reg_warning")));
        visual_container_add(content, page_line_breaks(registry, 1));
    }
    if (!print && pool->origin_kind == 1) {
        visual_container_add(content, read_from_pbx_button(page, registry, text("text_update"), 64));
        visual_container_add(content, page_line_breaks(registry, 2));
    }
    // Placed above the controller table but filled at the very end, when the number of shown items
    // is known.
    visual_object *usage = visual_container_new(registry, nullptr, nullptr);
    visual_container_add(content, usage);
    const int options = word_at(pool, CFG_VIO_CONTROLLER_OPTIONS);
    visual_container_add(content, controller_table(registry, pool, options));
    visual_container_add(content, page_line_breaks(registry, 1));

    const int items = vio_count(pool);
    std::vector<vio_item> list;
    for (int i = 0; i < items; ++i)
        list.push_back(read_item(pool, i));
    // Items that compare equal stay in the order of the pool, so the rows do not change places
    // between two builds.
    std::stable_sort(list.begin(), list.end(), vio_item_order);
    // Holds pointers into list, which must not grow or be sorted again from here on. Items without
    // a number, read as 255, are free entries and are left out.
    std::vector<const vio_item *> shown;
    for (const vio_item &it : list)
        if (it.number != 255)
            shown.push_back(&it);

    vio_row_context c{.page = page,
                      .registry = registry,
                      .pool = pool,
                      .print = print,
                      .registration = registration,
                      .options = options,
                      .assigning = nav_int(navigator, "vio_to_be_assigned", -1),
                      .modified = -1,
                      .jump = false};
    // The variable is fetched as text first because item 0 is a valid index; a missing variable
    // must become -1, not 0.
    const char *modified_text = variables_get(pool->page_state, "vio_index_modified");
    c.modified = modified_text ? variables_get_int(pool->page_state, "vio_index_modified") : -1;
    c.jump = variables_get_int(pool->page_state, "vio_index_jump") != 0;
    // Cleared as soon as it has been read, so the page scrolls once per change.
    variables_set_int(pool->page_state, "vio_index_jump", 0);

    visual_object *table = nullptr;
    int current_mode_group = -1;
    std::size_t span_left = 0; // rows still covered by the last control cell
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const vio_item &it = *shown[k];
        const int i = it.index;
        // The first shown item decides which headings the first table gets, as there may be no
        // assigned item at all.
        if (!table) {
            table = visual_table_new(registry, nullptr, nullptr, 0);
            item_headers(table, it.mode_group == 15);
            visual_container_add(content, table);
        } else if (it.mode_group != current_mode_group && it.mode_group == 15) {
            // The unassigned items have fewer columns and so begin a table of their own.
            visual_container_add(content, page_line_breaks(registry, 1));
            table = visual_table_new(registry, nullptr, nullptr, 0);
            item_headers(table, true);
            visual_container_add(content, table);
        }
        if (it.mode_group != current_mode_group) {
            // Each section starts with an empty row as a gap, followed by its heading.
            visual_table_add_row(table, nullptr);
            visual_table_row *head = visual_table_add_row(table, nullptr);
            char key[64];
            std::snprintf(key, sizeof key, "text_vio_mode_header_val_0x%.2x", it.mode_group);
            visual_table_add_cell(head, text_widget(registry, "textb", text(key)), "textb", -1, 0, 7, 1);
            current_mode_group = it.mode_group;
            // A control cell does not reach across sections, so the count of covered rows starts
            // anew.
            span_left = 0;
        }
        const bool unassigned = it.mode_group == 15;
        const int kind = type_kind(it.type > 32 ? 0 : it.type);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        position_cell(c, row, it);
        name_cell(c, row, i);
        type_cell(c, row, it);
        actions_cell(c, row, it, kind);
        // Unassigned items and types from 240 up go without these cells, which leaves them with
        // position, name, type, actions and status.
        if (!unassigned && it.type < 240) {
            group_cell(c, row, it);
            options_cell(c, row, it, kind);
            // Only the first row of a run gets the control cell. A run of 3 sets the count to 3,
            // the three rows take it down to 0, and the next row begins a new cell.
            if (span_left == 0)
                span_left = control_cell(c, row, shown, k, kind);
            --span_left;
        }
        status_cell(c, row, i);
    }
    // The test is on the shown items, so the note also appears when the PBX has entries but none
    // with a number.
    if (shown.empty() && !print)
        visual_container_add(content, text_widget(registry, "error", text("text_no_vio_units")));
    relay_table(registry, pool, content);
    usage_text(registry, usage, static_cast<int>(shown.size()), items);
    visual_registry_add(registry, page_hidden_submit(registry));
}

int profi_virtual_io_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    // The page is offered while virtual I/O is switched on in the pool.
    return pool && byte_at(pool, CFG_VIO_ON) != 0 ? 1 : 0;
}

void profi_virtual_io_posted(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    if (!pool)
        return;
    // Door devices and relays depend on the items, so their information is renewed after a post
    // and the page titles are updated last.
    pbx_info_audio_door_vio(pool);
    pbx_info_door_relays(pool);
    page_titles_update(page->navigator, pool);
}

// Stores the choice but changes nothing in the item itself; its bytes are written when a type is
// chosen or the assignment is released.
void vio_assign_click(navigator_object *navigator, void *item)
{
    nav_set_int(navigator, "vio_to_be_assigned", arg_of(item));
    if (cfg_pool *pool = session_pool(navigator))
        mark_item(pool, arg_of(item));
}

void vio_assign_cancel(navigator_object *navigator, void *)
{
    // The value -1 matches no item index, so the next build shows no open assignment.
    nav_set_int(navigator, "vio_to_be_assigned", -1);
}

void vio_item_release(navigator_object *navigator, void *item_and_mode)
{
    cfg_pool *pool = session_pool(navigator);
    // The lower half is the item and the upper half the mode: 0x20005 means item 5 with mode 2,
    // unregister; a plain index means mode 0, unassign.
    const int i = arg_of(item_and_mode) & 0xFFFF;
    const int mode = arg_of(item_and_mode) >> 16;
    if (!pool || i >= vio_count(pool))
        return;
    mark_item(pool, i);
    const int type = byte_at(pool, CFG_VIO_TYPE(i));
    // Unregistering only marks the item by a special type, 244 for this range and 243 for the
    // types outside 16 to 47 below. The group bytes and the open assignment are left as they are.
    if (type >= 32 && type <= 47 && mode == 2) {
        pool_set_byte(pool, CFG_VIO_TYPE(i), 244, 0);
        return;
    }
    if (type < 16 || type > 47) {
        if (mode == 2) {
            pool_set_byte(pool, CFG_VIO_TYPE(i), 243, 0);
            return;
        }
        const int number = byte_at(pool, CFG_VIO_NUMBER(i));
        // Another item with the same number and type means that this one is an additional use of
        // the same unit, as made by vio_item_add. It then gives up its number and name and becomes
        // a free entry; the last such item keeps them.
        for (int k = 0; k < vio_count(pool); ++k)
            if (k != i && byte_at(pool, CFG_VIO_NUMBER(k)) == number &&
                byte_at(pool, CFG_VIO_TYPE(k)) == type) {
                pool_set_byte(pool, CFG_VIO_NUMBER(i), 0, 0);
                pool_set_string(pool, CFG_VIO_NAME(i), "", 0);
                break;
            }
        // Items of type 8 keep their type when released; others fall back to 0.
        if (type != 8)
            pool_set_byte(pool, CFG_VIO_TYPE(i), 0, 0);
        pool_set_byte(pool, CFG_VIO_OPTION_5(i), 0, 0);
    }
    // Reached for the types 16 to 47 as well, which keep type, number and options and lose only
    // their place in a mode and group.
    nav_set_int(navigator, "vio_to_be_assigned", -1);
    pool_set_byte(pool, CFG_VIO_OPTION_1(i), 0, 0);
    pool_set_byte(pool, CFG_VIO_OPTION_8(i), 0, 0);
}

// Follows the choice of a type and looks for a group in three steps: share one with the same use,
// take the lowest free one, or join the one seen last. If all three fail the assignment is undone
// with a warning.
void vio_type_selected(navigator_object *navigator, void *item)
{
    cfg_pool *pool = session_pool(navigator);
    const int i = arg_of(item);
    if (!pool || i < 0 || i >= vio_count(pool))
        return;
    mark_item(pool, i);
    nav_set_int(navigator, "vio_to_be_assigned", -1);
    const int mode_group = byte_at(pool, CFG_VIO_OPTION_1(i));
    // Modes other than 1 and 2 have no groups, so a group left from an earlier use is cleared.
    if (mode_group != 1 && mode_group != 2) {
        pool_set_byte(pool, CFG_VIO_OPTION_8(i), 0, 0);
        return;
    }
    const int type = byte_at(pool, CFG_VIO_TYPE(i));
    // Groups are tracked as bits 1 to 31 of one 32-bit word, which sets the upper limit even if
    // the PBX reports more.
    const int limit = std::min(pool_value(pool, "#vio_groups"), 31);
    std::uint32_t used = 0;
    int remembered = 0;
    for (int k = 0; k < vio_count(pool); ++k) {
        if (k == i)
            continue;
        const int mg = byte_at(pool, CFG_VIO_OPTION_1(k));
        const int group = byte_at(pool, CFG_VIO_OPTION_8(k));
        // In mode 1 items of the same type work together, so the first match settles the group.
        if (mode_group == 1 && mg == 1 && byte_at(pool, CFG_VIO_TYPE(k)) == type) {
            pool_set_byte(pool, CFG_VIO_OPTION_8(i), group, 0);
            return;
        }
        // Keeps the group of the last item in the same mode, in case no free one is left.
        if (mg == mode_group)
            remembered = group;
        // Both modes draw on the same groups, so either one occupies them. The range test keeps
        // the shift within the word.
        if ((mg == 1 || mg == 2) && group >= 1 && group <= 31)
            used |= 1u << group;
    }
    // With the groups 1, 2 and 4 in use the item gets 3.
    for (int g = 1; g <= limit; ++g)
        if (!(used >> g & 1)) {
            pool_set_byte(pool, CFG_VIO_OPTION_8(i), g, 0);
            return;
        }
    // All groups are taken, but an item of the same mode already has one that can be shared. A
    // value of 0 means that none was found.
    if (remembered) {
        pool_set_byte(pool, CFG_VIO_OPTION_8(i), remembered, 0);
        return;
    }
    // Nothing to share either. A plain index is passed, so the item is unassigned and not
    // unregistered.
    vio_item_release(navigator, int_arg(i));
    std::string warning = text("text_vio_no_free_group");
    // The placeholder may be %i or %d. It is replaced as text, and a translation without one is
    // used unchanged.
    const std::size_t at = warning.find("%i") != std::string::npos ? warning.find("%i") : warning.find("%d");
    if (at != std::string::npos)
        warning.replace(at, 2, std::to_string(pool_value(pool, "#vio_groups")));
    error_log_add(current_error_log, ERROR_LOG_INFO, text("warning"), warning.c_str(), 0);
}

// Makes a second entry for the unit of item i, so that the same unit can serve another use. Number
// and type are shared by both entries, which is how vio_item_release later recognises the extra
// one.
void vio_item_add(navigator_object *navigator, void *item)
{
    cfg_pool *pool = session_pool(navigator);
    const int i = arg_of(item);
    const int items = pool ? vio_count(pool) : 0;
    if (!pool || i < 0 || i >= items)
        return;
    // Looks for the first entry that is free, that is, with neither type nor number. If there is
    // none the click has no effect.
    int h = -1;
    for (int k = 0; k < items && h < 0; ++k)
        if (byte_at(pool, CFG_VIO_TYPE(k)) == 0 && byte_at(pool, CFG_VIO_NUMBER(k)) == 0)
            h = k;
    if (h < 0)
        return;
    const int type = byte_at(pool, CFG_VIO_TYPE(i));
    const int number = byte_at(pool, CFG_VIO_NUMBER(i));
    pool_set_byte(pool, CFG_VIO_TYPE(h), type, 0);
    // Mode and group start empty, so the copy appears among the unassigned items until the user
    // places it.
    pool_set_byte(pool, CFG_VIO_OPTION_1(h), 0, 0);
    pool_set_byte(pool, CFG_VIO_OPTION_8(h), 0, 0);
    pool_set_byte(pool, CFG_VIO_NUMBER(h), number, 0);
    pool_set_word(pool, CFG_VIO_STATE(h), word_at(pool, CFG_VIO_STATE(i)), 0);
    // The string handed out has to be freed here; a null result is stored as an empty name.
    char *name = nullptr;
    pool_get_string(pool, CFG_VIO_NAME(i), &name);
    pool_set_string(pool, CFG_VIO_NAME(h), name ? name : "", 0);
    jx_free(name);
    if (type == 7 || type == 8) {
        std::uint8_t used[4];
        vio_number_bits(pool, number, used, sizeof used);
        // Picks the lowest of 32 numbers not yet used by this unit. Only the low five bits of the
        // option byte are replaced, the upper three are kept; if all are in use the byte stays as
        // it is.
        for (int c = 0; c < 32; ++c)
            if (!(used[c / 8] >> (c % 8) & 1)) {
                pool_set_byte(pool, CFG_VIO_OPTION_5(h), (byte_at(pool, CFG_VIO_OPTION_5(h)) & ~31) | c, 0);
                break;
            }
    }
    // Opens the assignment for the copy right away, so the next build shows its type chooser and
    // jumps to it.
    nav_set_int(navigator, "vio_to_be_assigned", h);
    mark_item(pool, h);
}

void vio_configure_click(navigator_object *navigator, void *item)
{
    cfg_pool *pool = session_pool(navigator);
    const int i = arg_of(item);
    if (!pool || i < 0 || i >= vio_count(pool))
        return;
    // The group byte is the zone that door_relay_table compares with its virtual I/O outputs. The
    // jump flag makes that page scroll there once, and marking the item brings the user back to it
    // on returning.
    nav_set_int(navigator, "vio_conf_zone", byte_at(pool, CFG_VIO_OPTION_8(i)));
    nav_set_int(navigator, "vio_conf_zone_jump", 1);
    mark_item(pool, i);
}

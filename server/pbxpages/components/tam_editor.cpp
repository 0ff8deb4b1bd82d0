/*
 * Builds the editor for the answering machines of the PBX and handles the clicks that add or
 * remove a voicebox. The machine shown comes from the session variable "tam_index", which the
 * chooser at the top is bound to; its block of voicebox positions then gives one fieldset per
 * filled position. Most settings of a box are bits of one flags dword, so its checkboxes and
 * drop-downs each bind a mask and write through tam_flags_set. The flags also decide which rows
 * are built, so controls that change the rows submit the page at once while others use ajax. The
 * click handlers check machine, position and visibility again, because the pool may have changed
 * since the page was built.
 */
#include "server/pbxpages/components/tam_editor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/bound_elements.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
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

// The mask of the usage field in a box's flags. USAGE_VALUES lists its values 0x1000, 0x2000 and
// 0x4000.
constexpr int USAGE = 0x7000;
constexpr int USAGE_RECORD = 0x1000; // the usages with rings and recording
constexpr int USAGE_ACCESS = 0x2000; // remote access: forwarding, info extension
// Passed as the usage for a single-channel machine. It has all usage bits set, so tam_box_options
// does not leave out rows because of the box's own usage.
constexpr int SINGLE_CHANNEL_ALL = 0xFFFF;

// Unpacks the integer that int_arg put into a callback's user data pointer; the pointer is never
// followed.
int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// For controls whose value decides which other rows exist: the page has to be built again to show
// or drop them. Returns the widget so that the call can be nested.
visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

visual_object *ajax(visual_object *widget)
{
    visual_object_set_ajax(widget, 1);
    return widget;
}

// Gives absent when the pool has no such byte, so callers choose a default that their next test
// understands, such as TAM_NONE for a port or 0 for flags.
int byte_value(cfg_pool *pool, int ogrp, int ugrp, int index, int absent)
{
    int value = absent;
    pool_get_byte(pool, ogrp, ugrp, index, &value, absent);
    return value;
}

// A checkbox over the flag bits of mask of box v.
visual_object *flag_check(visual_registry *registry, cfg_pool *pool, int v, int mask)
{
    // Ticked stands for the value mask and unticked for 0, both limited to the bits of mask.
    visual_object *check = param_check(registry, nullptr, pool, CFG_VOICEBOX_FLAGS(v), mask, tam_flags_set,
                                       masked_dword_get, mask, 0);
    char key[48];
    // The label's text key is made from the mask with four hex digits: 0x0004 gives
    // "cfg_tam_flag_val_0x0004". A new flag therefore needs a language text under that key.
    std::snprintf(key, sizeof key, "cfg_tam_flag_val_0x%.4x", static_cast<unsigned>(mask));
    visual_bool_set_label(check, text(key));
    return check;
}

visual_list_array_arg *array_arg(visual_list_array_arg *arg)
{
    // The argument tables below are shared by all pages, so the language table is set again each
    // time a list is built. Build the list through this function and not from the bare table.
    arg->loc = setup_texts();
    return arg;
}

// A drop-down of the keyed values under mask of box v.
visual_object *flag_drop(visual_registry *registry, cfg_pool *pool, int v, int mask,
                         visual_list_iterator iterator, visual_list_array_arg *arg)
{
    return param_drop(registry, nullptr, pool, CFG_VOICEBOX_FLAGS(v), mask, tam_flags_set, masked_dword_get,
                      iterator, array_arg(arg));
}

// The value lists end with -1. Each value must lie within the mask its drop-down is bound to,
// since tam_flags_set cuts off other bits: 0x500 and 0x400 fit the record mask 0x500, while 0x800
// needs the separate playback mask.
constexpr int USAGE_VALUES[] = {0x1000, 0x2000, 0x4000, -1};
constexpr int RECORD_VALUES[] = {0x500, 0x100, 0x400, -1};
constexpr int PLAYBACK_VALUES[] = {0x000, 0x800, -1};
constexpr int CALLBACK_VALUES[] = {0x00, 0x20, 0x10, -1};
visual_list_array_arg usage_arg{"cfg_tam_usage_val", USAGE_VALUES, -1, nullptr, nullptr};
visual_list_array_arg record_arg{"cfg_tam_record_mode_val", RECORD_VALUES, -1, nullptr, nullptr};
visual_list_array_arg playback_arg{"cfg_tam_playback_val", PLAYBACK_VALUES, -1, nullptr, nullptr};
visual_list_array_arg callback_arg{"cfg_tam_cb_sms_val", CALLBACK_VALUES, -1, nullptr, nullptr};

visual_table_row *option_row(visual_object *table)
{
    return visual_table_add_row(table, nullptr);
}

// A machine without a port counts as not visible. Otherwise the right to see it is that of the
// subscriber on its port.
bool may_see_machine(cfg_pool *pool, int t)
{
    const int port = byte_value(pool, CFG_TAM_PORT(t), TAM_NONE);
    if (port == TAM_NONE)
        return false;
    return may_see(pool, port_subscriber(pool, port));
}

} // namespace

// Trims the value to the binding's own bits before masked_dword_set stores it, so a posted value
// cannot carry bits of another setting. With part 0x30, a value of 0x130 is passed on as 0x30; a
// null value is passed on as 0.
void tam_flags_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    const int masked = (value ? *static_cast<const int *>(value) : 0) & b->part;
    masked_dword_set(binding, &masked, size);
}

// Keeps the lower 16 bits of the stored dword, and gives 0 for a box without flags, which then has
// no usage and no recording.
int tam_box_flags(cfg_pool *pool, int v)
{
    std::uint32_t flags = 0;
    pool_get_dword(pool, CFG_VOICEBOX_FLAGS(v), &flags, 0);
    return static_cast<int>(flags & 0xFFFF);
}

// True when at least one bit of mask is set; a mask of several bits does not need all of them.
int tam_box_has_flag(cfg_pool *pool, int v, int mask)
{
    return (tam_box_flags(pool, v) & mask) != 0;
}

// Leaves out subscribers whose port has phone type 12 from the chooser for the info extension.
int tam_info_extension_filter(cfg_pool *pool, int subscriber)
{
    return port_phone_type(pool, subscriber_port(pool, subscriber)) != 12;
}

void tam_voicebox_remove_click(navigator_object *navigator, void *tp)
{
    cfg_pool *pool = session_pool(navigator);
    // The user data holds the machine in the upper and the position in the lower 16 bits: 0x10003
    // is machine 1, position 3. Both are compared with the pool's limits before they are used as
    // an index.
    const int t = int_of_arg(tp) >> 16 & 0xFFFF;
    const int position = int_of_arg(tp) & 0xFFFF;
    if (!pool || t >= pool_value(pool, "#tam") || position >= TAM_POSITIONS || !may_see_machine(pool, t))
        return;
    tam_voicebox_release(pool, t, position);
}

void tam_voicebox_add_click(navigator_object *navigator, void *tp)
{
    // Takes the same packed machine and position as the remove click. Beyond the range and
    // visibility tests, the position must still be empty and the pool must still have a free box.
    cfg_pool *pool = session_pool(navigator);
    const int t = int_of_arg(tp) >> 16 & 0xFFFF;
    const int position = int_of_arg(tp) & 0xFFFF;
    if (!pool || t >= pool_value(pool, "#tam") || position >= TAM_POSITIONS || !may_see_machine(pool, t))
        return;
    std::uint8_t boxes[TAM_POSITIONS];
    const bool read = pool_get_block(pool, CFG_TAM_VOICEBOXES(t), boxes, TAM_POSITIONS) != 0;
    // The page may be older than the pool: the position may have been
    // filled meanwhile, or the last free box taken.
    if (!read || boxes[position] != TAM_NONE || tam_voicebox_free(pool) < 0) {
        input_error("text_no_free_voicebox", nullptr);
        return;
    }
    // If the assignment fails, nothing is named and the position is left as tam_voicebox_assign
    // left it.
    if (!tam_voicebox_assign(pool, t, position))
        return;
    // The new box is named after the machine's user.
    pool_get_block(pool, CFG_TAM_VOICEBOXES(t), boxes, TAM_POSITIONS);
    // The block was read again above because the number of the new box is known only after the
    // assignment; the earlier copy still holds TAM_NONE at this position.
    const int s = port_subscriber(pool, byte_value(pool, CFG_TAM_PORT(t), TAM_NONE));
    const char *name = subscriber_name(pool, (s - first_subscriber(pool)) & 0xFF);
    // Twelve characters and the terminating zero, the same length that the name input of the
    // editor accepts. Longer names are cut.
    char shown[13];
    if (name && *name)
        std::snprintf(shown, sizeof shown, "%s", name);
    else
        std::snprintf(shown, sizeof shown, "%i", subscriber_to_extension(pool, s));
    pool_set_string(pool, CFG_VOICEBOX_NAME(boxes[position]), shown, 0);
}

// Adds the rows for notification, remote access and the related flags to a table that the caller
// has made. For a single-channel machine the caller passes 0xFFFF as usage; otherwise it passes
// the box's own flags, so the usage bits in them select the rows.
void tam_box_options(navigator_page *page, visual_registry *registry, cfg_pool *pool, visual_object *table,
                     int single_channel, int v, int usage)
{
    (void)page;
    const int flags = tam_box_flags(pool, v);
    // Bit 0x100 is part of two of the record modes, 0x500 and 0x100. In mode 0x400 it is clear,
    // and the rows that depend on recording are left out.
    const bool recorded = (flags & 0x100) != 0;
    if (recorded && (usage & (USAGE_RECORD | USAGE_ACCESS))) {
        visual_object *layout = visual_layout_new(registry, nullptr, -1, nullptr);
        visual_layout_row *row = visual_layout_add_row(layout);
        visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                               submit_on_change(flag_drop(registry, pool, v, 0x30,
                                                          visual_list_iter_localized_array, &callback_arg)),
                               nullptr);
        // The phone book entry to notify is offered only once a value other than 0x00 is chosen in
        // the drop-down before it. That drop-down submits on change, so the second list appears
        // with the next build.
        if (flags & 0x30) {
            visual_object *entry =
                param_drop(registry, nullptr, pool, CFG_VOICEBOX_WORD_4(v), 0, as_setter<tam_option_set>,
                           tam_option_get, phonebook_entry_list, int_arg(1));
            visual_list_set_sorted(entry);
            visual_layout_add_cell(row, -1, -1, 1, 1, 0, ajax(entry), nullptr);
        }
        add_cell(option_row(table), layout, "tabcell", -1, 0, 2);
    }
    if (recorded && (usage & USAGE_ACCESS)) {
        visual_table_row *row = option_row(table);
        visual_table_add_text_cell(row, text("cfg_tam_info_extn"), "optiontext");
        // The binding is made here and passed with key_param_binding_free as its release function.
        // The filter that goes with the chooser leaves out phone type 12.
        visual_object *chooser = number_chooser_list(
            registry, key_param_binding_free, as_setter<tam_option_set>, tam_option_get,
            key_param_binding_field_name, new_key_param_binding(pool, CFG_VOICEBOX_OPTION_3(v), 0, 0, 0), 142,
            2, tam_info_extension_filter, -1);
        add_cell(row, submit_on_change(chooser));
        // This flag needs an info extension; 255 stands for none and is also the default for a
        // missing byte. A single-channel machine does not get the row.
        if (byte_value(pool, CFG_VOICEBOX_OPTION_3(v), 255) != 255 && !single_channel)
            add_cell(option_row(table), flag_check(registry, pool, v, 0x0004), "tabcell", -1, 0, 2);
    }
    if (recorded && (usage & (USAGE_RECORD | USAGE_ACCESS)))
        add_cell(option_row(table), ajax(flag_check(registry, pool, v, 0x0080)), "tabcell", -1, 0, 2);
    if (usage & USAGE_ACCESS)
        add_cell(option_row(table), ajax(flag_check(registry, pool, v, 0x0200)), "tabcell", -1, 0, 2);
}

// Returns a container in every case: empty without a pool, with just the heading and chooser when
// no machine can be shown, and with the boxes otherwise.
visual_object *tam_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, "@text-align:left", nullptr);
    if (!pool)
        return container;
    navigator_object *navigator = page->navigator;
    const bool printing = registry->print_mode != 0;
    visual_object *head = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_row *head_row = visual_layout_add_row(head);
    visual_layout_add_cell(head_row, -1, -1, 1, 1, 0, visual_text_new(registry, "textb", text("cfg_tam"), 0),
                           nullptr);
    // The chooser is added before a machine is looked for, so the user can still pick another one
    // when the stored index leads to an early return.
    visual_object *chooser = visual_list_new(
        registry, {.binding = {session_var_binding_free, as_setter<session_var_set>, session_var_get,
                               session_var_binding_field_name,
                               new_session_var_binding(pool, navigator, "tam_index", "tam_index", 1)},
                   .iterator = tam_port_list});
    visual_layout_add_cell(head_row, -1, -1, 1, 1, 0, submit_on_change(chooser), nullptr);
    visual_container_add(container, head);

    const int machines = pool_value(pool, "#tam");
    int t = nav_int(navigator, "tam_index", -1);
    // Nothing is chosen yet in this session, so the first machine with a port that the user may
    // see is taken.
    if (t < 0) {
        for (int m = 0; m < machines && t < 0; ++m)
            if (byte_value(pool, CFG_TAM_PORT(m), TAM_NONE) != TAM_NONE && may_see_machine(pool, m))
                t = m;
        if (t < 0)
            return container;
        // Written back so that the chooser, bound to the same variable, agrees with the machine
        // shown below it.
        nav_set_int(navigator, "tam_index", t);
    }
    // A stored index can be out of date: there may be fewer machines now, or this one may no
    // longer be visible to the user.
    if (t >= machines || !may_see_machine(pool, t))
        return container;
    // may_see_machine has just ruled out TAM_NONE, so the port can serve as an index for the phone
    // flags below.
    const int port = byte_value(pool, CFG_TAM_PORT(t), TAM_NONE);

    const int mode = byte_value(pool, CFG_TAM_IN_USE(t), 0);
    // Bit 0 of the port's answering machine flags tells whether the channel options are offered.
    // Without it the machine is handled as single-channel, whatever its mode byte holds.
    const bool channel_modes = (byte_value(pool, CFG_PHONE_TAM_FLAGS(port), 0) & 1) != 0;
    if (channel_modes) {
        visual_object *options = nullptr;
        visual_container_add(container,
                             page_fieldset_table(registry, nullptr, text("cfg_tam_options"), &options));
        visual_table_set_width(options, -100);
        // The item is a whole byte, so both checkbox values carry the other bits of the mode read
        // above: mode 2 gives 3 when ticked and 2 when not.
        visual_object *two = submit_on_change(
            item_check(registry, nullptr, pool, CFG_TAM_IN_USE(t), item_kind::byte, mode | 1, mode & ~1));
        visual_bool_set_label(two, text("cfg_tam_mode_2_b_channels"));
        add_cell(visual_table_add_row(options, nullptr), two);
        if (mode & 2) {
            visual_object *fresh = submit_on_change(
                item_check(registry, nullptr, pool, CFG_TAM_IN_USE(t), item_kind::byte, mode | 2, mode & ~2));
            visual_bool_set_label(fresh, text("cfg_tam_mode_new_call"));
            add_cell(visual_table_add_row(options, nullptr), fresh);
        }
    }
    // Two channels need both the port's capability and mode bit 1. This decides below where the
    // box options go and whether a box has a usage list.
    const bool single = !(channel_modes && (mode & 1));

    std::uint8_t boxes[TAM_POSITIONS];
    // An unreadable block counts as having no boxes, which also keeps uninitialized bytes from
    // being used as box numbers.
    if (!pool_get_block(pool, CFG_TAM_VOICEBOXES(t), boxes, TAM_POSITIONS))
        std::fill_n(boxes, TAM_POSITIONS, static_cast<std::uint8_t>(TAM_NONE));

    // With one channel, the options of the first box stand in a fieldset of their own before the
    // boxes. The loop below then leaves them out, so they are not drawn twice.
    if (single && boxes[0] != TAM_NONE) {
        visual_object *options = nullptr;
        visual_container_add(container,
                             page_fieldset_table(registry, nullptr, text("cfg_tam_options"), &options));
        tam_box_options(page, registry, pool, options, 1, boxes[0], SINGLE_CHANNEL_ALL);
    }

    // Remembers the first empty position, which the add button at the end offers to fill. Filled
    // positions may follow an empty one, so the loop goes on.
    int empty = -1;
    for (int position = 0; position < TAM_POSITIONS; ++position) {
        const int v = boxes[position];
        if (v == TAM_NONE) {
            if (empty < 0)
                empty = position;
            continue;
        }
        // The rows of this fieldset follow the flags as stored at this moment. A change to a
        // submitting control shows its effect on the rows when the page is built again.
        const int flags = tam_box_flags(pool, v);
        char legend[96];
        // Positions are counted from 0 but shown from 1, so position 0 is labelled with the number
        // 1.
        format_number_text(text("cfg_tam_line"), position + 1, legend, sizeof legend);
        visual_object *table = nullptr;
        visual_container_add(container, page_fieldset_table(registry, nullptr, legend, &table));
        visual_table_set_width(table, -100);

        visual_object *title = visual_layout_new(registry, "vistableheader", -1, nullptr);
        visual_layout_row *title_row = visual_layout_add_row(title);
        visual_layout_add_cell(title_row, -1, -1, 1, 1, 0,
                               visual_text_new(registry, "textb", text("cfg_name"), 0), nullptr);
        visual_layout_add_cell(
            title_row, -1, -1, 1, 1, 0,
            visual_input_new(registry,
                             {.class_style = "inputelement@margin:4px",
                              .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                          item_binding_field_name, text_binding(pool, CFG_VOICEBOX_NAME(v))},
                              .size = 10,
                              .maxlength = 12,
                              .allowed = name_chars()}),
            nullptr);
        if (flags & (USAGE_RECORD | USAGE_ACCESS))
            visual_layout_add_cell(title_row, -1, -1, 1, 1, 0, ajax(flag_check(registry, pool, v, 0x0008)),
                                   nullptr);
        // The usage can be chosen only on a machine with two channels. The list stores through the
        // mask USAGE and so keeps the box's other flags.
        if (!single)
            visual_layout_add_cell(
                title_row, -1, -1, 1, 1, 0,
                visual_list_new_box(
                    registry, {.class_style = "listelement",
                               .binding = {key_param_binding_free, tam_flags_set, masked_dword_get,
                                           key_param_binding_field_name,
                                           new_key_param_binding(pool, CFG_VOICEBOX_FLAGS(v), USAGE, 0, 0)},
                               .iterator = visual_list_iter_localized_array16,
                               .argument = array_arg(&usage_arg),
                               .width = -100}),
                nullptr);
        // The first box of a single-channel machine gets no delete button, and neither does a
        // printed page.
        if (!printing && !(single && position == 0)) {
            visual_object *remove =
                visual_nav_button_new(registry, {.image = "/images/delete_sm_off.gif",
                                                 .click = tam_voicebox_remove_click,
                                                 .user_data = int_arg(t << 16 | position)});
            visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
            visual_layout_add_cell(title_row, -1, -1, 1, 1, 0, remove, nullptr);
        }
        add_cell(visual_table_add_row(table, nullptr), title, "tabcell", -1, 0, 2);

        // Ring count and recording belong to the usages 0x1000 and 0x2000; a box with usage 0x4000
        // does not get these rows.
        if (flags & (USAGE_RECORD | USAGE_ACCESS)) {
            visual_table_row *row = visual_table_add_row(table, nullptr);
            visual_table_add_text_cell(row, text("cfg_tam_rings"), "optiontext");
            visual_object *rings =
                param_box(registry, nullptr, pool, CFG_VOICEBOX_OPTION_2(v), 0, as_setter<tam_option_set>,
                          tam_option_get, visual_list_iter_range, int_arg(0 << 16 | 9), 1, -1);
            add_cell(row, ajax(rings));
        }
        if (flags & USAGE_ACCESS) {
            visual_table_row *row = visual_table_add_row(table, nullptr);
            add_cell(row, submit_on_change(flag_check(registry, pool, v, 0x0001)));
            // The access controls appear only while flag 0x0001 is set; its checkbox submits on
            // change so that they come and go with it.
            if (flags & 0x0001) {
                visual_object *access = visual_layout_new(registry, nullptr, -1, nullptr);
                visual_layout_row *arow = visual_layout_add_row(access);
                visual_layout_add_cell(
                    arow, -1, -1, 1, 1, 0,
                    bound_choice_box(page, registry, key_param_binding_free, as_setter<tam_option_set>,
                                     tam_option_get, key_param_binding_field_name,
                                     new_key_param_binding(pool, CFG_VOICEBOX_WORD_5(v), 0, 0, 0)),
                    nullptr);
                // Both controls edit the same word, the choice box as part 0 and the list as part
                // 1. The list also needs the current word to know what to offer; 0xFFFF stands in
                // when the word is missing.
                int word = 0xFFFF;
                pool_get_word(pool, CFG_VOICEBOX_WORD_5(v), &word, 0xFFFF);
                visual_object *select =
                    bound_select_list(page, registry, word & 0xFFFF, key_param_binding_free,
                                      as_setter<tam_option_set>, tam_option_get, key_param_binding_field_name,
                                      new_key_param_binding(pool, CFG_VOICEBOX_WORD_5(v), 1, 0, 0));
                visual_layout_add_cell(arow, -1, -1, 1, 1, 0, ajax(select), nullptr);
                add_cell(row, access);
            }
            row = visual_table_add_row(table, nullptr);
            add_cell(row, submit_on_change(flag_check(registry, pool, v, 0x0002)));
            // The same pattern for forwarding: flag 0x0002 decides whether the target chooser is
            // shown.
            if (flags & 0x0002) {
                visual_object *forward =
                    number_chooser_list(registry, key_param_binding_free, as_setter<tam_option_set>,
                                        tam_option_get, key_param_binding_field_name,
                                        new_key_param_binding(pool, CFG_VOICEBOX_OPTION_0(v), 0, 0, 0),
                                        0x907FFF, 16, nullptr, -1);
                add_cell(row, ajax(forward), "tabcell", -1, 0, 2);
            }
        }
        // The record mode submits on change because later rows depend on it: 0x400 brings the
        // playback choice and 0x100 the rows of tam_box_options. Mode 0x500 has both bits and
        // brings both.
        if (flags & (USAGE_RECORD | USAGE_ACCESS)) {
            visual_object *layout = visual_layout_new(registry, nullptr, -1, nullptr);
            visual_layout_row *lrow = visual_layout_add_row(layout);
            visual_layout_add_cell(
                lrow, -1, -1, 1, 1, 0,
                submit_on_change(
                    flag_drop(registry, pool, v, 0x500, visual_list_iter_localized_array16, &record_arg)),
                nullptr);
            if (flags & 0x400)
                visual_layout_add_cell(
                    lrow, -1, -1, 1, 1, 0,
                    flag_drop(registry, pool, v, 0x800, visual_list_iter_localized_array, &playback_arg),
                    nullptr);
            add_cell(visual_table_add_row(table, nullptr), layout, "tabcell", -1, 0, 2);
        }
        // On a machine with two channels each box has its own options. Its flags double as the
        // usage argument, since the usage bits are part of them.
        if (!single)
            tam_box_options(page, registry, pool, table, 0, v, flags);
        // The last row needs recording and any one of the three usages, including 0x4000, which
        // the rows above leave out.
        if ((flags & 0x100) && (flags & USAGE))
            add_cell(visual_table_add_row(table, nullptr), ajax(flag_check(registry, pool, v, 0x0040)),
                     "tabcell", -1, 0, 2);
    }

    // Free boxes are counted for the whole pool, so the add button can be missing although this
    // machine has an empty position.
    if (tam_voicebox_free(pool) < 0)
        return container;
    // The button carries the first empty position found by the loop. The click handler tests again
    // that it is still empty.
    if (empty >= 0 && !printing)
        visual_container_add(container,
                             visual_nav_button_new(registry, {.label = text("text_add_tam_voicebox"),
                                                              .image = "/images/new_off.gif",
                                                              .click = tam_voicebox_add_click,
                                                              .user_data = int_arg(t << 16 | empty)}));
    return container;
}

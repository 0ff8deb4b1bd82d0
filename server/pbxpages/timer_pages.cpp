/*
 * Builds the setup pages for timers, switchbox, events, batch dialling and CLIP without screening,
 * and handles what users post back to them. A page function creates widgets whose bindings connect
 * a field to an element of the page's cfg_pool, so showing reads the pool and posting writes to
 * it. Text fields mostly go through a checking setter first, which drops an unacceptable text with
 * an input error and otherwise passes it to the ordinary setter. The event page also keeps the
 * number of the open event in the navigator: click handlers change it, and the next build of the
 * page decides from it what to show. Batch dialling works through a table model instead, with a
 * delegate that picks an editor for each cell.
 */
#include "server/pbxpages/timer_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/s_object.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/batch_dial_models.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/timer_editors.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/mvc_extra.h"
#include "server/webfw/mvc_view.h"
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

using editor_kit::numbered;

// Used as the input's maximum, as the limit for posted names and as the number of bytes
// profi_event_page converts into a 16-byte buffer. Raising it beyond 15 would leave that buffer no
// room for the terminating zero.
constexpr int EVENT_NAME_LENGTH = 11;
constexpr int NO_PIN_LENGTH = 24;
constexpr int BD_NAME_LENGTH = 24;
constexpr int BD_ADDRESS_LENGTH = 48;
constexpr int BD_DIGITS_LENGTH = 20;
constexpr const char *DIGITS = "0123456789";
constexpr const char *EVENT_ACTIVE = "event_nr_active";
// Offset of the group number inside a timer record. The byte exists only in records of at least 38
// bytes, so check dl before touching it.
constexpr int TIMER_GROUP_BYTE = 37;

// Counterpart to int_arg: click handlers receive their number inside the pointer value itself, so
// there is nothing to dereference or free. Going through intptr_t keeps negative numbers intact,
// which matters because -1 means "no event open".
int from_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// Returns its argument so that it can be wrapped around a constructor call inside an expression.
visual_object *ajax(visual_object *w)
{
    visual_object_set_ajax(w, 1);
    return w;
}

// A posted text longer than the PBX keeps, or with other characters, is
// refused with an input error; the element keeps its text.  The inputs
// filter nothing themselves: a stored text the page could not take is
// shown as it is and stays unless the user changes it.
bool refused(const char *posted, const char *allowed, int length)
{
    if (text_fits(posted, allowed, length))
        return false;
    // A caller must stop when this returns true. The stored text survives only because the real
    // setter is then not called.
    input_error("text_input_refused", posted);
    return true;
}

// The limit is a template parameter because a setter's signature has no place for one. Each Length
// yields a separate plain function that fits the binding's setter slot.
template <int Length> void checked_dial_set(void *binding, const void *value, int size)
{
    if (!refused(static_cast<const char *>(value), dial_chars(), Length))
        item_binding_set(binding, value, size);
}

void checked_event_name_set(void *binding, const void *value, int size)
{
    if (!refused(static_cast<const char *>(value), name_chars(), EVENT_NAME_LENGTH))
        event_field_set(binding, value, size);
}

// --------------------------------------------------------------- switchbox

void code_digits_set(void *binding, const void *value, int size)
{
    // A null value skips the check and goes straight to code_set; the null test has to come first
    // because strcmp needs a real string. The two placeholders are exempt since neither consists
    // of digits. So "1234" and "****" are passed on, while "12a4" and "12345" are refused.
    const char *posted = static_cast<const char *>(value);
    // "-" is how the field reads when no code is set, "****" when one is.
    if (posted && std::strcmp(posted, "-") != 0 && std::strcmp(posted, "****") != 0 &&
        refused(posted, DIGITS, 4))
        return;
    code_set(binding, value, size);
}

// The CFG_ macros used at the call sites expand to the last three arguments, so ogrp, ugrp and
// index must stay together in this order. The same length limits the input and the checking
// setter; change both together.
visual_object *dial_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return visual_input_new(registry,
                            {.binding = {item_binding_free, checked_dial_set<NO_PIN_LENGTH>, item_binding_get,
                                         item_binding_field_name, text_binding(pool, ogrp, ugrp, index)},
                             .size = 25,
                             .maxlength = NO_PIN_LENGTH});
}

// Adds a row of two cells, the text looked up under key on the left and the widget on the right.
void label_row(visual_object *table, const char *key, visual_object *widget)
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, text(key), "tabcell");
    add_cell(row, widget);
}

// --------------------------------------------------------------- events

key_param_binding *event_part(cfg_pool *pool, int e, int part)
{
    // The part number selects the field of the event: 0 is the name, 1 the DECT user, 3 the
    // object, 4 the numbers, 5 and 6 the actions for on and off, and 8 the active switch.
    return new_key_param_binding(pool, CFG_EVENT_RECORD(e), part, 0, 0);
}

// The list does not take charge of argument here. That suits null and int_arg values; a caller
// that passes an allocated argument must hand it over with visual_list_own_iterator_arg, as
// dect_user_list does.
visual_object *event_list(visual_registry *registry, cfg_pool *pool, int e, int part,
                          visual_list_iterator entries, void *argument)
{
    return visual_list_new(registry,
                           {.binding = {key_param_binding_free, as_setter<event_field_set>, event_field_get,
                                        key_param_binding_field_name, event_part(pool, e, part)},
                            .iterator = entries,
                            .argument = argument});
}

visual_object *dect_user_list(visual_registry *registry, cfg_pool *pool, int e)
{
    // The filter is allocated anew for each list, and the next call makes the list its owner.
    // Without that call nothing here would release it.
    visual_object *w = event_list(registry, pool, e, 1, subscriber_list, new_number_filter(8, 0, nullptr));
    visual_list_own_iterator_arg(w);
    return w;
}

void event_select_click(navigator_object *navigator, void *number)
{
    event_select(navigator, from_arg(number));
}

void event_delete_click(navigator_object *navigator, void *event)
{
    event_delete(navigator, from_arg(event));
}

int event_count(cfg_pool *pool)
{
    // A count above 65535 is cut to 65535. A zero or negative count makes the page's loop run zero
    // times and event_delete reject every number.
    return std::min(pool_value(pool, "#events"), 0xFFFF);
}

// Adds three rows to the layout: a table with name, user and active switch, a table with the
// event's action, and a close button. The object parameter is the value stored in the record, and
// it determines what the number box and the two action lists offer.
void add_open_event(navigator_page *page, visual_registry *registry, cfg_pool *pool, visual_object *layout,
                    int e, int object, bool printing)
{
    visual_object *head = visual_table_new(registry, nullptr, "tgo", 0);
    visual_table_set_width(head, -100);
    for (const char *key : {"text_name", "text_dect_user", "text_active"})
        visual_table_add_header_text(head, text(key), nullptr, 1, 255);
    visual_table_row *row = visual_table_add_row(head, nullptr);
    add_cell(row, visual_input_new(
                      registry, {.binding = {key_param_binding_free, checked_event_name_set, event_field_get,
                                             key_param_binding_field_name, event_part(pool, e, 0)},
                                 .size = EVENT_NAME_LENGTH,
                                 .maxlength = EVENT_NAME_LENGTH}));
    add_cell(row, dect_user_list(registry, pool, e));
    visual_object *active = visual_bool_new(
        registry, {.binding = {key_param_binding_free, as_setter<event_field_set>, event_field_get,
                               key_param_binding_field_name, event_part(pool, e, 8)}});
    visual_object_set_flag(active, VO_SUBMIT_ON_CHANGE, 1);
    add_cell(row, active);
    visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0, head, nullptr);

    visual_object *options = visual_table_new(registry, nullptr, "topt", 0);
    visual_table_set_width(options, -100);
    // The empty key heads the column of the delete button and is not looked up as a text.
    for (const char *key :
         {"cfg_event_object", "cfg_event_number", "cfg_event_action_on", "cfg_event_action_off", ""})
        visual_table_add_header_text(options, key[0] ? text(key) : "", nullptr, 1, 255);
    row = visual_table_add_row(options, nullptr);
    visual_object *objects = event_list(registry, pool, e, 3, timer_action_list, nullptr);
    visual_list_set_sorted(objects);
    // The number box and both action lists below are built for the stored object. Choosing another
    // object therefore submits at once, so that the page is built again with entries that match
    // it.
    visual_object_set_flag(objects, VO_SUBMIT_ON_CHANGE, 1);
    add_cell(row, objects);
    // The object travels to the iterator in the top byte of the argument, leaving the low 24 bits
    // zero: object 3 becomes 0x03000000. The on and off lists receive the same value, so all three
    // must be changed together if this packing changes.
    visual_object *numbers = visual_bingobox_new(
        registry, {.binding = {key_param_binding_free, as_setter<event_field_set>, event_field_get,
                               key_param_binding_field_name, event_part(pool, e, 4)},
                   .iterator = timer_target_box,
                   .argument = int_arg(object << 24),
                   .entries = 128,
                   .max_selected = 128,
                   .layout = 5});
    visual_bingobox_set_collapsible(numbers);
    visual_bingobox_set_collapsible_rows(numbers, 4);
    add_cell(row, ajax(numbers));
    add_cell(row, event_list(registry, pool, e, 5, timer_parameter_list, int_arg(object << 24)));
    add_cell(row, event_list(registry, pool, e, 6, timer_parameter_list, int_arg(object << 24)));
    if (!printing) {
        char id[32];
        // The event number makes the id unique on the page. With at most 65535 events the longest
        // id is "del_nr_65534", well within the 32 bytes.
        std::snprintf(id, sizeof id, "del_nr_%i", e);
        visual_object *remove = visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                                 .label = "",
                                                                 .image = "/images/delete_sm_off.gif",
                                                                 .id = id,
                                                                 .target = page->name,
                                                                 .click = event_delete_click,
                                                                 .user_data = int_arg(e)});
        visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
        add_cell(row, remove);
    } else {
        // On paper the button is left out, but its cell is still filled so that the row keeps as
        // many cells as the table has headings.
        empty_cell(row);
    }
    visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 2, 1, 0, options, nullptr);

    char id[32];
    std::snprintf(id, sizeof id, "close_nr_%i", e);
    // Closing selects event -1, which profi_event_page reads as "none open" and answers with the
    // list of all used events.
    visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 2, 1, 0,
                           visual_nav_button_new(registry, {.label = text("text_close"),
                                                            .id = id,
                                                            .target = page->name,
                                                            .click = event_select_click,
                                                            .user_data = int_arg(-1)}),
                           "tabcell");
}

// A closed event reads as a sentence: "user: object [on/off]".
void add_closed_event(visual_registry *registry, cfg_pool *pool, visual_object *layout, int e, int object)
{
    visual_object *sentence = visual_container_new(registry, nullptr, nullptr);
    // The same lists as in the open view are used, only disabled. They turn stored values into the
    // same texts without letting the user change anything here.
    auto part = [&](visual_object *w) {
        visual_object_set_enabled(w, 0);
        visual_container_add(sentence, w);
    };
    auto words = [&](const char *t) {
        visual_container_add(sentence, visual_text_new(registry, nullptr, t, 0));
    };
    part(dect_user_list(registry, pool, e));
    words(": ");
    part(event_list(registry, pool, e, 3, timer_action_list, nullptr));
    words(" [");
    part(event_list(registry, pool, e, 5, timer_parameter_list, int_arg(object << 24)));
    words("/");
    part(event_list(registry, pool, e, 6, timer_parameter_list, int_arg(object << 24)));
    words("]");
    visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 2, 1, 0, sentence, "tabcell");
}

// --------------------------------------------------------------- batch dial

// The extension that triggers a message number: -1 while none is stored.
void trigger_get(void *binding, void *out, int size)
{
    // Only the missing element is handled here; everything else is left to item_binding_get. The
    // size is not looked at in the -1 case, so out must point to an int, as it does for a number
    // chooser.
    const auto *b = static_cast<const item_binding *>(binding);
    if (!cfgp_find(b->pool, b->ogrp, b->ugrp, b->index)) {
        *static_cast<int *>(out) = -1;
        return;
    }
    item_binding_get(binding, out, size);
}

// List iterator that continues from the counter left by the previous call. Counter -1 gives i = 0
// and the entry "-" with value 0; the following calls give "1" to "10" with the same values. At
// counter 10, i is 11 and the 0 returned ends the list after eleven entries.
int call_count_entries(visual_list_entry *entry, void *, void *)
{
    const int i = entry->counter + 1;
    if (entry->counter < -1 || i > 10)
        return 0;
    entry->counter = i;
    entry->value = i;
    if (i == 0)
        std::snprintf(entry->text, sizeof entry->text, "-");
    else
        std::snprintf(entry->text, sizeof entry->text, "%i", i);
    return 1;
}

// The type tells how the value is exchanged with the model: text inputs ask for MVC_TEXT, check
// boxes and lists for MVC_UINT16.
mvc_binding *cell_binding(const mvc_index *index, int type)
{
    return mvc_binding_new(index->model, index->row, index->column, type, nullptr,
                           pbx_list_model_pool(index->model));
}

// Posted cell texts are checked against the column's characters and length
// before the model sees them.
void checked_cell_set(void *binding, const void *value, int size)
{
    const auto *b = static_cast<const mvc_binding *>(binding);
    const char *posted = static_cast<const char *>(value);
    const char *allowed = b->column == 6 ? DIGITS : name_chars();
    // These limits repeat the ones batch_dial_editor gives its inputs and have to be kept in step
    // with them. The final 4 is for column 7, the one remaining column edited as text; columns 0,
    // 1, 4 and 5 use mvc_binding_set directly and do not come through here.
    const int length = b->column == 2   ? BD_NAME_LENGTH
                       : b->column == 3 ? BD_ADDRESS_LENGTH
                       : b->column == 6 ? BD_DIGITS_LENGTH
                                        : 4;
    if (!refused(posted, allowed, length))
        mvc_binding_set(binding, value, size);
}

visual_object *cell_input(visual_registry *registry, const mvc_index *index, const char *class_style,
                          int size, int length)
{
    return ajax(visual_input_new(registry, {.class_style = class_style,
                                            .binding = {mvc_binding_free, checked_cell_set, mvc_binding_get,
                                                        nullptr, cell_binding(index, MVC_TEXT)},
                                            .size = size,
                                            .maxlength = length}));
}

visual_object *cell_list(visual_registry *registry, const mvc_index *index, visual_list_iterator entries,
                         void *argument)
{
    return ajax(visual_list_new(registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get,
                                                       nullptr, cell_binding(index, MVC_UINT16)},
                                           .iterator = entries,
                                           .argument = argument}));
}

// The click goes to the model's move_up or move_down together with the index, so the model can
// tell which row to move. The button itself holds no row number.
visual_object *move_button(visual_registry *registry, const mvc_index *index, bool up)
{
    visual_object *button = visual_nav_button_new(
        registry, {.class_style = up ? "flatbtn@white-space:nowrap;display:block;height:20px;float:left"
                                     : "flatbtn@white-space:nowrap;display:block;height:20px;float:right",
                   .image = up ? "images/arrow_u_sm.gif" : "images/arrow_d_sm.gif"});
    mvc_map_signal(index, index->column, ajax(button), "clicked", &index->model->base,
                   up ? "move_up" : "move_down");
    return button;
}

// Called through the delegate's create_editor to make the widget for one cell. Null means that the
// cell gets no editor: without a model or a stored entry, for a column not listed, and for columns
// 5 to 7 of a row that is not counted.
visual_object *batch_dial_editor(mvc_delegate *delegate, visual_registry *registry, const mvc_index *index)
{
    if (!index || !index->model)
        return nullptr;
    const std::uint8_t *entry = batch_dial_row_entry(index->model, index);
    if (!entry)
        return nullptr;
    // The first two bytes form a 16-bit number, low byte first. Bytes 01 00 give 1 and make the
    // row counted; 00 01 give 256 and do not.
    const bool counted = (entry[0] | entry[1] << 8) == 1;
    switch (index->column) {
    case 0:
    case 1:
        return ajax(visual_bool_new(registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get,
                                                           nullptr, cell_binding(index, MVC_UINT16)}}));
    case 2:
        return cell_input(registry, index, "inputelement@width:8em", 24, BD_NAME_LENGTH);
    case 3:
        return cell_input(registry, index, "inputelement@width:8em", 48, BD_ADDRESS_LENGTH);
    case 4: {
        // The range argument covers the values 0 to 2 and is made for this list alone, so the list
        // is told to own it.
        visual_object *w = cell_list(registry, index, visual_list_iter_localized,
                                     keyed_range_arg("cfg_bd_entry_service_val", 0, 2));
        visual_list_own_iterator_arg(w);
        // Columns 5 to 7 have editors only in a counted row. A new selection in this list
        // therefore asks the view to update exactly these cells; a delegate without a parent view
        // has nobody to ask and skips the step.
        auto *view = reinterpret_cast<s_object *>(delegate->base.parent);
        if (view)
            for (int column = 5; column <= 7; ++column)
                mvc_map_signal(index, column, w, "selected", view, "update_editor");
        return w;
    }
    case 5:
        return counted ? cell_list(registry, index, call_count_entries, nullptr) : nullptr;
    case 6:
        return counted ? cell_input(registry, index, "inputelement", 6, BD_DIGITS_LENGTH) : nullptr;
    case 7:
        return counted ? cell_input(registry, index, "inputelement", 4, 4) : nullptr;
    case 8: {
        visual_object *box =
            visual_container_new(registry, "@display:block;width:40px;white-space:nowrap", nullptr);
        // The first row gets no up button and the last no down button. With three rows, row 0 can
        // only move down, row 1 both ways and row 2 only up; a single row gets an empty box.
        const int rows = mvc_model_row_count(index->model);
        if (index->row > 0)
            visual_container_add(box, move_button(registry, index, true));
        if (index->row < rows - 1)
            visual_container_add(box, move_button(registry, index, false));
        return box;
    }
    default:
        return nullptr;
    }
}

mvc_delegate_class batch_dial_delegate_class;

// Prepared once per process; all four views share it.
void batch_dial_delegate_init()
{
    // The record starts out as zeros, so a nonzero instance_size shows that an earlier call has
    // filled it.
    if (batch_dial_delegate_class.base.instance_size != 0)
        return;
    // The order matters: the base class must be set up before its record is copied, and the copy
    // must come before the two assignments, because it overwrites the whole record including
    // parent and create_editor.
    mvc_delegate_class_init();
    batch_dial_delegate_class = mvc_delegate_class_record;
    batch_dial_delegate_class.base.parent = &mvc_delegate_class_record.base;
    batch_dial_delegate_class.create_editor = batch_dial_editor;
}

// --------------------------------------------------------------- CLIP without screening

visual_object *clip_extension_view(navigator_page *page, visual_registry *registry, cfg_pool *pool)
{
    // Lists the subscribers that can have this feature, each with a switch and a drop-down list
    // for the number to use. A row is given the extension's display name in addition to its cells.
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    for (const char *key : {"cfg_user", "cfg_clip_no_scr_enabled", "cfg_ugrp_clip_no_scr_index"})
        visual_table_add_header_text(table, text(key), nullptr, 1, 255);
    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    // With the feature "skip_def_0" the first subscriber is left out. The count is not reduced,
    // since i still runs over positions within the whole range.
    for (int i = feature(pool, "skip_def_0") ? 1 : 0; i < count; ++i) {
        // Two numberings are in use and must not be mixed: s is the subscriber's overall number,
        // wanted by the kind, name and user cell functions, while the CLIP elements are indexed by
        // i. With first = 10 and i = 2, the user is 12 but the settings are at 2.
        const int s = first + i;
        // A subscriber is listed if its kind shares at least one bit with the mask. The test
        // stands before the name is allocated, so skipping leaves nothing to free.
        if (!(subscriber_kind_of(pool, s) & 0x832EFF))
            continue;
        safestring *name = safestring_new(64, 64);
        extension_display_name(pool, s, name, 1);
        visual_table_row *row = visual_table_add_row(table, safestring_cstr(name));
        safestring_free(name);
        add_cell(row, pbx_user_cell(page, registry, s, 1), "tabcell", 150);
        add_cell(row, item_check(registry, nullptr, pool, CFG_SUBSCRIBER_CLIP(i), item_kind::flag));
        add_cell(row, item_drop(registry, "listelement", pool, CFG_SUBSCRIBER_CLIP_8(i), item_kind::flag,
                                line_text_list, nullptr));
    }
    return table;
}

// Names and numbers of the PBX's "msn_length"; numbers are digits only.
void clip_text_set(void *binding, const void *value, int size)
{
    const auto *b = static_cast<const item_binding *>(binding);
    // One setter serves both columns of clip_number_view and tells them apart by the binding's
    // ugrp, 8 for the name and 9 for the number. The length limit is read from the pool at each
    // post.
    if (!refused(static_cast<const char *>(value), b->ugrp == 8 ? name_chars() : DIGITS,
                 pool_value(b->pool, "msn_length")))
        item_binding_set(binding, value, size);
}

visual_object *clip_number_view(visual_registry *registry, cfg_pool *pool)
{
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_width(table, -100);
    for (const char *key : {"", "cfg_name", "cfg_clip_no_screening_number"})
        visual_table_add_header_text(table, key[0] ? text(key) : "", nullptr, 1, 255);
    // Keeps the size of the inputs at 1 or more even if the pool reports no length.
    const int length = std::max(pool_value(pool, "msn_length"), 1);
    for (int n = 0; n < 10; ++n) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        // Rows are shown as 1 to 10 but stored under the indexes 0 to 9.
        add_cell(row, visual_text_new(registry, "textb", std::to_string(n + 1).c_str(), 0),
                 "vistableheaderv");
        // Group 8 comes first to match the headings, name before number. The second cell claims
        // the full width, so the number column takes the space the others leave.
        for (int ugrp : {8, 9}) {
            visual_object *w = visual_input_new(
                registry, {.binding = {item_binding_free, clip_text_set, item_binding_get,
                                       item_binding_field_name, text_binding(pool, CFG_TEXT_GROUP, ugrp, n)},
                           .size = length,
                           .maxlength = length});
            add_cell(row, w, ugrp == 8 ? "tabcell" : "tabcell@width:100%");
        }
    }
    return table;
}

} // namespace

// --------------------------------------------------------------- timers

void profi_timer_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    visual_container_add(content, timer_editor(page, registry, 0));
}

void profi_timer_posted(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    if (!pool)
        return;
    // A missing record is made as the factory makes it, a group of its own:
    // zero bytes would put it into group 0, and the next edit of that
    // group's times would rewrite it.
    for (int t = 0; t < pool_value(pool, "#tmr"); ++t) {
        // This has to be asked before the next line: pool_timer_record supplies a record where
        // none exists, and afterwards a new one could not be told from an old one.
        const bool missing = cfgp_find(pool, CFG_TIMER_RECORD(t)) == nullptr;
        cfg_data *record = pool_timer_record(pool, CFG_TIMER_RECORD(t));
        // Only a new record gets its own number as group, so timer 5 starts in group 5. Existing
        // records keep their group, because several timers may share one on purpose. The length
        // test ensures that the byte is really there.
        if (missing && record && record->dl > TIMER_GROUP_BYTE)
            cfgdata_bytes(record)[TIMER_GROUP_BYTE] = static_cast<std::uint8_t>(t);
    }
}

// --------------------------------------------------------------- switchbox

void profi_switchbox_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = page_start(page, registry);
    // The frame is already in place at this point, so without a pool the user still gets a page,
    // only with no settings on it.
    if (!pool)
        return;
    const bool printing = registry->print_mode != 0;
    visual_object *table = visual_table_new(registry, nullptr, "profi_lcr", 0);
    if (!printing)
        visual_table_set_width(table, -100);
    visual_table_hide_header(table);
    visual_container_add(content, table);
    visual_object *user = number_chooser_list(
        registry, item_binding_free, as_setter<item_binding_set>, item_binding_get, item_binding_field_name,
        flag_binding(pool, CFG_SWITCHBOX_EXTENSION), 0x8000, 1, nullptr, -100);
    // The extension is still shown in this case, but the user cannot choose another.
    if (feature(pool, "switchbox_fix"))
        visual_object_set_enabled(user, 0);
    label_row(table, "cfg_switchbox_user", user);
    // The field shows a placeholder instead of the code, and code_digits_set recognises that
    // placeholder when it is posted back unchanged. The four characters allowed are enough for
    // either "****" or a full code.
    label_row(
        table, "cfg_switchbox_code",
        visual_input_new(registry, {.binding = {key_param_binding_free, code_digits_set, code_get,
                                                key_param_binding_field_name,
                                                new_key_param_binding(pool, CFG_SYSTEM_BLOCK_2, 0, 0, 0)},
                                    .size = 4,
                                    .maxlength = 4}));

    // The numbers without PIN below need the extended feature; otherwise the page ends after the
    // two rows above.
    if (!feature(pool, "switchbox_ext"))
        return;
    const bool callback = feature(pool, "switchbox_cb");
    visual_container_add(content, page_line_breaks(registry, 2));
    visual_object *numbers = visual_table_new(registry, nullptr, "profi_lcr", 0);
    visual_table_set_width(numbers, -100);
    visual_table_add_header_text(numbers, text("cfg_switchbox_no_pin"), nullptr, 1, 255);
    if (callback) {
        visual_table_add_header_text(numbers, text("cfg_switchbox_cb"), nullptr, 1, 255);
        visual_table_add_header_text(numbers, text("cfg_number"), nullptr, 1, 255);
    }
    visual_container_add(content, numbers);
    for (int i = 0; i < pool_value(pool, "#no_pin_numbers"); ++i) {
        visual_table_row *row = visual_table_add_row(numbers, nullptr);
        add_cell(row, dial_input(registry, pool, CFG_NO_PIN_NUMBER(i)));
        if (!callback)
            continue;
        visual_object *mode =
            item_drop(registry, "listelement", pool, CFG_NO_PIN_CALLBACK(i), item_kind::flag,
                      visual_list_iter_localized, keyed_range_arg("cfg_cb_val", 0, 2));
        visual_list_own_iterator_arg(mode);
        // Whether the row has a number field depends on the stored mode, so a change is submitted
        // at once to have the row built again.
        visual_object_set_flag(mode, VO_SUBMIT_ON_CHANGE, 1);
        add_cell(row, mode);
        int kind = 0;
        // Reads the stored mode, not the widget's. After the user switches from 1 to 2, the submit
        // stores 2, and the next build finds it here and adds the number input. In the other modes
        // the third column stays without a cell.
        pool_get_byte(pool, CFG_NO_PIN_CALLBACK(i), &kind, 0);
        if (kind == 2)
            add_cell(row, dial_input(registry, pool, CFG_NO_PIN_CALLBACK_TEXT(i)));
    }
}

void profi_switchbox_posted(navigator_page *page)
{
    // This page and the batch dial page both let the user assign an extension, and both run this
    // step on the pool in their posted handler. Without a pool nothing happens.
    if (cfg_pool *pool = page_pool(page))
        pbx_info_subscriber_kinds(pool);
}

// --------------------------------------------------------------- events

int profi_event_enabled(navigator_page *page)
{
    // Each event belongs to a DECT user, so the page depends on the "dect" feature.
    return feature(page_pool(page), "dect") ? 1 : 0;
}

// The number is stored unchecked. That is enough because profi_event_page treats a number outside
// the current events as -1 when it builds the page.
void event_select(navigator_object *navigator, int number)
{
    nav_set_int(navigator, EVENT_ACTIVE, number);
}

void event_delete(navigator_object *navigator, int event)
{
    // Deleting does not remove the record: byte 15, the object, is set to zero, which marks the
    // event as free, and the other bytes stay. The slot can then be offered again by the add
    // button of profi_event_page.
    cfg_pool *pool = session_pool(navigator);
    if (pool && event >= 0 && event < event_count(pool)) {
        cfg_data *record = pool_event_record(pool, CFG_EVENT_RECORD(event));
        // Byte 15 exists only if the record is longer than 15 bytes. An event that is already free
        // is left alone, so its flags do not change without a reason.
        if (record && record->dl > 15 && cfgdata_bytes(record)[15] != 0) {
            cfgdata_bytes(record)[15] = 0;
            record->flags = static_cast<std::uint8_t>((record->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
        }
    }
    // Done even when nothing was deleted, so the page always returns to the list of events.
    nav_set_int(navigator, EVENT_ACTIVE, -1);
}

void profi_event_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    visual_registry_add(registry, page_line_breaks(registry, 2));
    visual_object *table = visual_table_new(registry, nullptr, "profi_event", 0);
    visual_table_set_width(table, -100);
    visual_table_hide_header(table);
    visual_container_add(content, table);
    const bool printing = registry->print_mode != 0;
    const int events = pool ? event_count(pool) : 0;
    int open = nav_int(page->navigator, EVENT_ACTIVE, -1);
    // The number comes from the session and may not fit the events of the current pool. With 8
    // events, 7 stays open while 8 or -2 falls back to -1.
    if (open < -1 || open >= events)
        open = -1;
    int first_free = -1;
    for (int e = 0; e < events; ++e) {
        cfg_data *record = pool_event_record(pool, CFG_EVENT_RECORD(e));
        // A record that is absent or shorter than 37 bytes is neither shown nor offered as a free
        // slot.
        if (!record || record->dl < 37)
            continue;
        const int object = cfgdata_bytes(record)[15];
        // Keeps the lowest free event for the add button. This must happen before the next test,
        // which skips free events.
        if (object == 0 && first_free < 0)
            first_free = e;
        // With nothing open, all events that have an object are shown and free ones are skipped.
        // With event 3 open, only event 3 is shown, even if it is still free; that is how a newly
        // added event appears for editing.
        if ((object == 0 && e != open) || (open != -1 && e != open))
            continue;
        // The buffer starts as zeros and is longer than the converted name, so the text stays
        // terminated. An empty name is replaced by a standard text, as the button that opens the
        // event would otherwise have no label.
        char name[16] = {};
        pbx_to_latin1(name, reinterpret_cast<const char *>(cfgdata_bytes(record)), EVENT_NAME_LENGTH);
        const char *shown = name[0] ? name : text("text_noname");
        visual_table_row *row = visual_table_add_row(table, nullptr);
        if (e == open) {
            add_cell(row, visual_text_new(registry, "currentpage", shown, 0), "currentpage");
        } else {
            char id[32];
            std::snprintf(id, sizeof id, "edit_nr_%i", e);
            add_cell(row,
                     visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%;text-align:left;",
                                                      .label = shown,
                                                      .image = "/images/edit_sm_off.gif",
                                                      .id = id,
                                                      .target = page->name,
                                                      .click = event_select_click,
                                                      .user_data = int_arg(e)}));
        }
        visual_object *layout = visual_layout_new(registry, e == open ? "popup" : "tabcell", -100, "edevnt");
        if (e == open)
            add_open_event(page, registry, pool, layout, e, object, printing);
        else
            add_closed_event(registry, pool, layout, e, object);
        add_cell(visual_table_add_row(table, nullptr), layout, nullptr);
    }
    // Adding merely opens the first free event with the same click handler as editing. The slot
    // counts as used once an object has been stored in it; closing it before that leaves it free.
    // With no free event left the button is missing.
    if (first_free >= 0 && open == -1 && !printing) {
        add_cell(visual_table_add_row(table, nullptr), visual_text_new(registry, nullptr, "", 0), nullptr);
        add_cell(visual_table_add_row(table, nullptr),
                 visual_nav_button_new(registry, {.label = text("text_add_event_entry"),
                                                  .image = "/images/new_off.gif",
                                                  .id = "add_group",
                                                  .target = page->name,
                                                  .click = event_select_click,
                                                  .user_data = int_arg(first_free)}),
                 nullptr);
    }
    visual_registry_add(registry, page_hidden_submit(registry));
    visual_registry_add(registry, page_set_focus(registry, nullptr));
}

// --------------------------------------------------------------- batch dial

void profi_batch_dial_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    // The class record must be ready before the loop below points its delegates at it.
    batch_dial_delegate_init();
    for (int m = 0; m < 4; ++m) {
        visual_object *table = nullptr;
        visual_container_add(content, page_fieldset_table(registry, "@text-align:left",
                                                          numbered("cfg_bd", m + 1).c_str(), &table));
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, text("cfg_extension"), "optiontext");
        // Reads through trigger_get instead of the usual getter, so that a message number without
        // a stored extension shows as -1.
        add_cell(row,
                 number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>, trigger_get,
                                     item_binding_field_name,
                                     word_binding(pool, CFG_BATCH_DIAL_SUBSCRIBER(m)), 0x8000, 1, nullptr,
                                     -1),
                 nullptr);

        visual_object *view = mvc_table_view_new(registry);
        visual_object_set_text(view, "vistable");
        mvc_table_view_of(view)->flags &= ~MVC_ROW_HEADER;
        mvc_delegate *delegate = mvc_delegate_new(&view->base.base);
        // Replacing the class record turns the ordinary delegate into one that makes its editors
        // with batch_dial_editor. It is done before the view receives the delegate, so the view
        // does not get to use the base version.
        delegate->base.class_rec = &batch_dial_delegate_class.base;
        mvc_view_set_delegate(view, delegate);
        mvc_table_view_hide_column(view, 4);
        mvc_table_view_hide_column(view, 7);
        mvc_model *model = batch_dial_model_new(&view->base, pool, m);
        mvc_view_set_model(view, model);
        // The view may have no such button, in which case there is nothing to connect. The model
        // must exist by now, since it receives the click and adds the entry.
        if (visual_object *add = mvc_table_view_new_button(view))
            s_object_connect(&add->base, "clicked", &model->base, "add_entry");
        row = visual_table_add_row(table, nullptr);
        add_cell(row, view, nullptr, -1, 0, 2);
    }
}

void profi_batch_dial_posted(navigator_page *page)
{
    if (cfg_pool *pool = page_pool(page))
        pbx_info_subscriber_kinds(pool);
}

// --------------------------------------------------------------- CLIP without screening

void profi_clip_no_screening_numbers_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    visual_object *table = visual_table_new(registry, nullptr, "profi_cns", 0);
    visual_table_set_width(table, -100);
    visual_table_add_view(table, text("group_cns_extensions"), 0);
    visual_table_add_view(table, text("group_cns_numbers"), 1);
    visual_table_set_view_tabs(table, "vtcg_profi_cns", 0, 1);
    // The last argument assigns each column to one of the two views, 0 for the extensions and 1
    // for the numbers. The headings are empty and hidden; the columns are there to hold one inner
    // table each.
    visual_table_add_header_text(table, "", nullptr, 1, 0);
    visual_table_add_header_text(table, "", nullptr, 1, 1);
    visual_table_hide_header(table);
    visual_table_row *row = visual_table_add_row(table, nullptr);
    // The order of these two cells must follow the columns above, or each tab would show the
    // other's table.
    add_cell(row, clip_extension_view(page, registry, pool), nullptr);
    add_cell(row, clip_number_view(registry, pool), nullptr);
    visual_container_add(content, table);
    visual_registry_add(registry, page_hidden_submit(registry));
}

int profi_clip_no_screening_numbers_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    // The feature is only queried when there is a pool; without one the result is 0.
    return pool && has_clip_no_screening(pool) ? 1 : 0;
}

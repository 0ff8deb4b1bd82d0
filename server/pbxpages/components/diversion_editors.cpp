/*
 * Builds three call-diversion editors: one row per subscriber, one per ISDN diversion, and a table
 * of the shared diversion records. Widgets are bound to numbered parts of pool elements, so posts
 * go back through the setters given here. The record table keeps its selected row in the navigator
 * variable "div_ext_sel", which the edit and add buttons set and the next build reads to decide
 * which row is editable. diversion_row_widgets makes the widgets for one record and hands them
 * over by name in a box, from which the table takes them.
 */
#include "server/pbxpages/components/diversion_editors.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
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

// The two values of the source kind, compared with the flags masked by 0x0C00. A record can also
// match neither.
constexpr int SOURCE_LINE = 0x400;
constexpr int SOURCE_USER = 0x800;

// Button callbacks get their number packed into the pointer argument; this unpacks what int_arg
// put there.
int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// Returns its argument so that calls can be nested around the construction of a widget, as
// submit_on_change does too.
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

// The image has an empty alternative text, so it adds no wording to the page.
visual_object *picture(visual_registry *registry, const char *url)
{
    html_object *img = html_new("img", nullptr, nullptr, 0);
    html_set_attr(img, "src", url);
    html_set_attr(img, "alt", "");
    return visual_generic_new(registry, nullptr, img);
}

// The record's bytes (a copy; zeros when it is missing or short).
struct record_view {
    // The flags are two bytes, low byte first: 0x01 followed by 0x08 reads as 0x0801, which gives
    // source kind 0x0800 (a user) and destination type 0. The zero default makes a missing record
    // read as not in use.
    std::uint8_t bytes[DIV_SIZE] = {};
    int in_use() const { return bytes[DIV_IN_USE]; }
    int source() const { return bytes[DIV_SOURCE]; }
    int flags() const { return bytes[DIV_FLAGS] | bytes[DIV_FLAGS + 1] << 8; }
    int source_kind() const { return flags() & 0x0C00; }
    int destination_type() const { return flags() & 0x0300; }
};

// Bytes passed in given replace the pool lookup and must be DIV_SIZE long, as that many are copied
// without a check.
record_view read_record(cfg_pool *pool, int d, const std::uint8_t *given = nullptr)
{
    record_view r;
    if (given) {
        std::copy(given, given + DIV_SIZE, r.bytes);
        return r;
    }
    // The copy is limited by both the element's own length and DIV_SIZE, so neither buffer is
    // overrun; bytes beyond a short element stay zero.
    const cfg_data *e = cfgp_find(pool, CFG_DIVERSION_RECORD(d));
    if (e)
        std::copy(cfgdata_bytes(e), cfgdata_bytes(e) + std::min<int>(e->dl, DIV_SIZE), r.bytes);
    return r;
}

// A drop-down over one part of record d. Its posts pass through diversion_checked_set, so the rule
// about line sources holds for whichever part is bound.
visual_object *record_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int d,
                           int part, visual_list_iterator entries, void *argument)
{
    return param_drop(registry, class_style, pool, CFG_DIVERSION_RECORD(d), part, diversion_checked_set,
                      diversion_field_get, entries, argument);
}

// The number-chooser counterpart of record_drop, with the same setter and getter. kind_mask
// selects the kinds of number offered.
visual_object *record_chooser(visual_registry *registry, cfg_pool *pool, int d, int part, int kind_mask,
                              int flags, int width)
{
    return number_chooser_list(registry, key_param_binding_free, diversion_checked_set, diversion_field_get,
                               key_param_binding_field_name,
                               new_key_param_binding(pool, CFG_DIVERSION_RECORD(d), part, 0, 0), kind_mask,
                               flags, nullptr, width);
}

// A pool without a user is not restricted; otherwise the user needs access to element (0, 53, 0,
// d).
bool may_change_record(cfg_pool *pool, int d)
{
    return !pool->user || cfgp_access_allowed(pool, pool->user, 0, 53, 0, d);
}

// A sort entry: the key gives the place in the table, d is the record number that bindings and
// buttons still need after sorting.
struct listed {
    int key;
    int d;
};

} // namespace

// The setter behind the record widgets. Part 3 holds the source kind, and choosing a line there is
// reserved for administrators: a posted 0x0400 from another user ends in an input error and leaves
// the record alone, while 0x0800 goes on to diversion_field_set. The source list is already built
// differently for other users, but the test has to be here because the setter takes whatever value
// is posted.
void diversion_checked_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    if (b->part == 3 && value && (*static_cast<const int *>(value) & 0x0C00) == SOURCE_LINE &&
        !is_admin(b->pool)) {
        input_error("text_div_source_refused", nullptr);
        return;
    }
    diversion_field_set(binding, value, size);
}

// Clicking the selected row's button closes it again: with 3 selected, a click on 3 stores -1 (no
// row), and a click on 5 stores 5.
void diversion_select_toggle(navigator_object *navigator, void *d)
{
    const int n = int_of_arg(d);
    const bool exists = navigator && navigator->vars && variables_get(navigator->vars, "div_ext_sel");
    nav_set_int(navigator, "div_ext_sel", exists && nav_int(navigator, "div_ext_sel", -1) == n ? -1 : n);
}

// Click handler of the add button; d is the free record number found when the table was built. The
// rights are tested before a record is requested, and the selection moves to n only when one was
// obtained, so a failed attempt leaves the open row as it was.
void diversion_add(navigator_object *navigator, void *d)
{
    cfg_pool *pool = session_pool(navigator);
    const int n = int_of_arg(d);
    if (!pool || !may_change_record(pool, n))
        return;
    cfg_data *e = diversion_for_source(pool, 0);
    if (!e)
        return;
    // With this feature the table disables both the source and the destination type lists, so the
    // user could not set them later. They are preset here: the bytes make the flags 0x0801, a user
    // source with destination type 0. The length test covers both bytes written.
    if (feature(pool, "div_internal_only") && e->dl >= DIV_FLAGS + 2) {
        cfgdata_bytes(e)[DIV_FLAGS] = 0x01;
        cfgdata_bytes(e)[DIV_FLAGS + 1] = 0x08;
    }
    nav_set_int(navigator, "div_ext_sel", n);
}

// Click handler of a row's delete button. The number must lie within the pool's "#div" records and
// the user must have access to that record; otherwise the click does nothing.
void diversion_remove(navigator_object *navigator, void *d)
{
    cfg_pool *pool = session_pool(navigator);
    const int n = int_of_arg(d);
    if (pool && n >= 0 && n < pool_value(pool, "#div") && may_change_record(pool, n))
        diversion_delete(pool, n);
}

// Lists the subscribers whose kind matches kind_mask and whom the session may see, each with an
// active box, mode, type and destination. The setter and getter are the same for all four; the
// part number tells them which field is meant.
visual_object *user_diversions_editor(navigator_page *page, visual_registry *registry, int kind_mask)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, nullptr, nullptr);
    visual_object *table = visual_table_new(registry, nullptr, "profi_so", 0);
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    visual_table_add_header_text(table, text("cfg_user"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("text_active"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_div_mode"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_div_dest_number"), nullptr, 2, 255);
    visual_container_add(container, table);

    int rows = 0;
    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    // Subscriber number 0 gets no row: when numbering starts at 0 the loop begins with offset 1.
    // With a first number of 10 it begins at offset 0, which is subscriber 10.
    for (int i = first == 0 ? 1 : 0; i < count; ++i) {
        // Two numberings run side by side: the diversion elements are addressed by the offset i,
        // while kind, visibility and the user cell go by the subscriber number s. Mixing them up
        // would show one subscriber next to another's diversion whenever first is not 0.
        const int s = (first + i) & 0xFF;
        if (!(subscriber_kind_of(pool, s) & static_cast<std::uint32_t>(kind_mask)) || !may_see(pool, s))
            continue;
        ++rows;
        visual_table_row *row = subscriber_row(table, pool, s);
        add_cell(row, pbx_user_cell(page, registry, s, 1));
        auto set = as_setter<user_diversion_set>;
        add_cell(row, param_check(registry, nullptr, pool, CFG_SUBSCRIBER_DIVERSION(i), 0, set,
                                  user_diversion_get, 128, 0));
        add_cell(row, param_box(registry, "listelement", pool, CFG_SUBSCRIBER_DIVERSION(i), 1, set,
                                user_diversion_get, div_mode_list, nullptr, 1, -1));
        add_cell(row, param_box(registry, "listelement", pool, CFG_SUBSCRIBER_DIVERSION(i), 2, set,
                                user_diversion_get, div_type_list, nullptr, 1, -1));
        // Starts at 0 so that the test below has a defined value even if no byte is delivered; the
        // row then gets the number chooser.
        int flags = 0;
        pool_get_byte(pool, CFG_SUBSCRIBER_DIVERSION(i), &flags, 0);
        visual_object *destination;
        // The low three bits of the first byte decide the destination widget. 0x83 gives 3, so the
        // row gets a picture and a text field on part 4; 0x81 gives 1 and the number chooser on
        // part 3. The two bind different parts, so the widget has to match the stored type.
        if ((flags & 0x07) == 3) {
            destination = visual_container_new(registry, nullptr, nullptr);
            visual_container_add(destination, picture(registry, "/images/user_free.gif"));
            visual_container_add(
                destination,
                visual_input_new(
                    registry, {.binding = {key_param_binding_free, set, user_diversion_get,
                                           key_param_binding_field_name,
                                           new_key_param_binding(pool, CFG_SUBSCRIBER_DIVERSION(i), 4, 0, 0)},
                               .size = 16,
                               .maxlength = 24,
                               .allowed = name_chars()}));
        } else {
            destination = number_chooser_list(
                registry, key_param_binding_free, set, user_diversion_get, key_param_binding_field_name,
                new_key_param_binding(pool, CFG_SUBSCRIBER_DIVERSION(i), 3, 0, 0), 0xDA73DF, 1, nullptr, -1);
        }
        add_cell(row, destination, "tabcell", -100);
    }
    // Counts the rows really added, so the note also appears when subscribers exist but were
    // filtered out. A printout omits it.
    if (rows == 0 && !registry->print_mode)
        visual_container_add(container, visual_text_new(registry, "texts", text("text_no_users"), 1));
    return container;
}

// One row for each of the pool's "#div_isdn" diversions. Without a pool the count is 0 and the
// table has its header only.
visual_object *isdn_diversions_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, "profi_so", 0);
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    // An empty key stands for a column without a heading and is not looked up as a text.
    for (const char *key : {"", "text_active", "cfg_div_mode", "cfg_div_number", "cfg_div_dest_number"})
        visual_table_add_header_text(table, *key ? text(key) : "", nullptr, 1, 255);
    const int count = pool ? pool_value(pool, "#div_isdn") : 0;
    auto set = as_setter<isdn_diversion_set>;
    for (int n = 0; n < count; ++n) {
        char label[160];
        // The localized word and " %i" form the format, and n + 1 makes the numbering start at 1.
        // The temporary string lives until the call returns, which is long enough because the
        // result is written to label.
        format_number_text((std::string(text("cfg_div_ext")) + " %i").c_str(), n + 1, label, sizeof label);
        visual_table_row *row = visual_table_add_row(table, label);
        add_cell(row, visual_text_new(registry, nullptr, label, 0));
        visual_object *active =
            param_check(registry, nullptr, pool, CFG_ISDN_DIVERSION(n), 0, set, isdn_diversion_get, 128, 0);
        // The active state is displayed here but cannot be changed.
        visual_object_set_enabled(active, 0);
        add_cell(row, active, "tabcell", -1, 10);
        add_cell(row, param_box(registry, "listelement", pool, CFG_ISDN_DIVERSION(n), 1, set,
                                isdn_diversion_get, div_net_mode_list, nullptr, 1, -1));
        // The line is held in an element of its own, CFG_ISDN_DIVERSION_LINE, and not as a part of
        // the diversion, so it uses a plain byte binding instead of isdn_diversion_set.
        add_cell(row, item_drop(registry, "listelement", pool, CFG_ISDN_DIVERSION_LINE(n), item_kind::byte,
                                line_list, int_arg(0x00FF0021)));
        add_cell(row,
                 visual_input_new(registry,
                                  {.binding = {key_param_binding_free, set, isdn_diversion_get,
                                               key_param_binding_field_name,
                                               new_key_param_binding(pool, CFG_ISDN_DIVERSION(n), 4, 0, 0)},
                                   .size = 20,
                                   .maxlength = 24,
                                   .allowed = name_chars()}),
                 "tabcell", -100);
    }
    return table;
}

// Fills the box with the widgets "active", "dest_type" and, for three of the four destination
// types, "dest". editable enables them; batch selects the batch-dialling variants of the type list
// and the number chooser. A caller that already has the record's bytes passes them to spare the
// lookup, but the widgets still bind to record d in the pool.
void diversion_row_widgets(navigator_page *page, visual_registry *registry, visuals_box *box, int editable,
                           int batch, int d, const std::uint8_t *record)
{
    cfg_pool *pool = page_pool(page);
    // Emptied before the pool test, so a reused box never keeps widgets of an earlier record, even
    // when no new ones are made.
    visuals_box_clear(box);
    box->edit_mode = 1;
    if (!pool)
        return;
    const record_view r = read_record(pool, d, record);

    visual_object *active = param_check(registry, "boolelement", pool, CFG_DIVERSION_RECORD(d), 0,
                                        diversion_checked_set, diversion_field_get, 0x8000, 0);
    visual_object_set_enabled(active, editable);
    visuals_box_add(box, "active", active, 0, 0);

    // Set when the source is a user whose kind has neither of the bits in 0x820. It travels to the
    // list iterator in the upper half of the argument, with batch in the lower: both set give
    // 0x10001. For other sources it stays 0.
    int internal = 0;
    if (r.source_kind() == SOURCE_USER) {
        const std::uint32_t kind = subscriber_kind_of(pool, r.source());
        internal = (kind & 0x820) ? 0 : 1;
    }
    visual_object *type = submit_on_change(record_drop(
        registry, "listelement", pool, d, 2, div_destination_list, int_arg(batch | internal << 16)));
    // Locked under "div_internal_only" even in the selected row, where the type was preset by
    // diversion_add.
    visual_object_set_enabled(type, editable && !feature(pool, "div_internal_only"));
    visuals_box_add(box, "dest_type", type, 0, 0);

    visual_object *destination = nullptr;
    // Each destination type has its own part of the record: a typed number is part 6, a phonebook
    // entry part 5, a chosen number part 4. Flags of 0x0901 give 0x100 and so the text field. Type
    // 0x300 gets no widget, so callers must expect "dest" to be missing.
    switch (r.destination_type()) {
    case 0x100:
        destination = visual_input_new(
            registry, {.binding = {key_param_binding_free, diversion_checked_set, diversion_field_get,
                                   key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_DIVERSION_RECORD(d), 6, 0, 0)},
                       .size = 16,
                       .maxlength = 24,
                       .allowed = name_chars()});
        break;
    case 0x200:
        destination = record_drop(registry, "listelement", pool, d, 5, phonebook_entry_list, int_arg(0));
        visual_list_set_sorted(destination);
        break;
    case 0x000:
        // Batch mode offers just the kind 0x200000, a bit that the usual mask 0xDA73DF does not
        // contain.
        destination = record_chooser(registry, pool, d, 4, batch ? 0x200000 : 0xDA73DF, 1, -1);
        break;
    default:
        break;
    }
    if (destination) {
        visual_object_set_enabled(destination, editable);
        visuals_box_add(box, "dest", destination, 0, 0);
    }
}

// Reads the records twice: first to collect and sort those in use and find a free one, then to
// build a row for each that the session may see. Only the row whose number is in "div_ext_sel" is
// editable; the last argument is ignored.
visual_object *extension_diversions_editor(navigator_page *page, visual_registry *registry, int)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, "@text-align:left", nullptr);
    if (!pool)
        return container;
    const bool admin = is_admin(pool);
    const bool internal_only = feature(pool, "div_internal_only");
    const bool printing = registry->print_mode != 0;
    // The options box is added only where the pool has this feature. page_fieldset_table returns
    // the frame and hands out the inner table through options, which receives the row.
    if (has_clip_no_screening(pool)) {
        visual_object *options = nullptr;
        visual_container_add(container,
                             page_fieldset_table(registry, nullptr, text("cfg_options"), &options));
        visual_object *check =
            item_check(registry, nullptr, pool, CFG_CLIP_NO_SCREENING_DIVERSION, item_kind::flag);
        visual_bool_set_label(check, text("cfg_clip_no_scr_div"));
        add_cell(visual_table_add_row(options, nullptr), check);
    }
    visual_object *table = visual_table_new(registry, "@width:100%", "profi_so", 0);
    visual_table_set_nowrap(table, 2);
    for (const char *key : {"", "text_active", "cfg_div_from", "cfg_div_to", "cfg_div_mode", ""})
        visual_table_add_header_text(table, *key ? text(key) : "", nullptr, 1, 255);
    visual_container_add(container, table);

    const int selected = nav_int(page->navigator, "div_ext_sel", -1);
    const int count = pool_value(pool, "#div");
    std::vector<listed> entries;
    // The lowest unused record number, handed to the add button below; it stays -1 when all
    // records are in use, and then there is no button.
    int first_free = -1;
    for (int d = 0; d < count; ++d) {
        const record_view r = read_record(pool, d);
        if (!r.in_use()) {
            if (first_free < 0)
                first_free = d;
            continue;
        }
        int key = 3000; // neither a line nor a user: after all others
        if (r.source_kind() == SOURCE_LINE)
            key = 1000 + r.source();
        else if (r.source_kind() == SOURCE_USER)
            key = r.source() ? r.source() : 2000;
        entries.push_back({key, d});
    }
    // A stable sort, so several diversions of the same source stay in record order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const listed &a, const listed &b) { return a.key < b.key; });

    int rows = 0;
    for (const listed &entry : entries) {
        const int d = entry.d;
        record_view r = read_record(pool, d);
        const int kind = r.source_kind();
        // Diversions of a line are listed for administrators only.
        if (!admin && kind == SOURCE_LINE)
            continue;
        // Source 0 is not put to may_see, so a user record without a chosen user stays in the list
        // and can be completed or removed.
        if (kind == SOURCE_USER && r.source() != 0 && !may_see(pool, r.source()))
            continue;
        ++rows;
        const bool is_selected = d == selected;
        const char *row_class = is_selected ? "tabcell_selected" : "tabcell";
        char label[160];
        format_number_text(text("text_div_index"), d + 1, label, sizeof label);
        visual_table_row *row = visual_table_add_row(table, label);
        visuals_box *box = visuals_box_new();
        // The row's own copy of the bytes is passed on, so the widgets are chosen from the same
        // state as the rest of the row.
        diversion_row_widgets(page, registry, box, is_selected, 0, d, r.bytes);

        visual_object *edit = visual_nav_button_new(registry, {.class_style = "flatbtn@width:100%",
                                                               .label = label,
                                                               .image = "/images/edit_sm_off.gif",
                                                               .click = diversion_select_toggle,
                                                               .user_data = int_arg(d)});
        add_cell(row, edit, is_selected ? "tabcell_selected@text-align:center" : "tabcell@text-align:center",
                 100);

        visual_object *active = submit_on_change(ajax(visuals_box_find(box, "active")));
        // Overrides the state set by diversion_row_widgets: the active box of a line diversion
        // stays disabled even in the selected row.
        if (kind == SOURCE_LINE)
            visual_object_set_enabled(active, 0);
        add_cell(row, active, row_class);

        visual_object *source = visual_layout_new(registry, row_class, -100, nullptr);
        // The selected row shows the source list whatever its kind, so a record with no source
        // kind yet can be given one and a line diversion can be switched.
        if (kind == SOURCE_USER || is_selected) {
            visual_object *list = submit_on_change(record_drop(registry, "listelement@width:100%", pool, d, 3,
                                                               div_source_list, int_arg(admin ? 1 : 0)));
            visual_object_set_enabled(list, is_selected && !internal_only);
            visual_layout_add_cell(visual_layout_add_row(source), -1, -1, 1, 1, 0, list, nullptr);
        }
        // A line source takes two inner rows: the line itself in part 7 and the number to bill in
        // part 8.
        if (kind == SOURCE_LINE) {
            visual_object *inner = visual_layout_new(registry, "@width:100%", -1, nullptr);
            visual_layout_row *line_row = visual_layout_add_row(inner);
            visual_layout_add_cell(line_row, -1, -1, 1, 1, 0,
                                   visual_text_new(registry, nullptr, text("cfg_number"), 0), "@width:8em");
            visual_object *line =
                record_drop(registry, "listelement", pool, d, 7, line_list, int_arg(0x00FF0060));
            visual_list_set_strict(line);
            visual_object_set_enabled(line, is_selected);
            visual_layout_add_cell(line_row, -1, -1, 1, 1, 0, line, nullptr);
            visual_layout_row *bill_row = visual_layout_add_row(inner);
            visual_layout_add_cell(bill_row, -1, -1, 1, 1, 0,
                                   visual_text_new(registry, nullptr, text("text_bill_for"), 0), row_class);
            visual_object *bill = record_chooser(registry, pool, d, 8, 0x83241F, 0x201, -100);
            visual_object_set_enabled(bill, is_selected);
            visual_layout_add_cell(bill_row, -1, -1, 1, 1, 0, bill, nullptr);
            visual_layout_add_cell(visual_layout_add_row(source), -1, -1, 1, 1, 0, inner, nullptr);
        } else if (kind == SOURCE_USER) {
            // The same part 7 as the line above; the source kind decides whether the number means
            // a line or a user.
            visual_object *user = record_chooser(registry, pool, d, 7, 0x83201F, 0x201, -100);
            // The user's kind decides which destination types and modes the row offers, so a
            // change submits the form instead of going by AJAX, which lets the dependent lists be
            // rebuilt.
            visual_object_set_ajax(user, 0);
            submit_on_change(user);
            visual_object_set_enabled(user, is_selected);
            visual_layout_add_cell(visual_layout_add_row(source), -1, -1, 1, 1, 0, user, nullptr);
        }
        add_cell(row, source, row_class);

        visual_object *destination = visual_layout_new(registry, row_class, -100, nullptr);
        visual_layout_add_cell(visual_layout_add_row(destination), -1, -1, 1, 1, 0,
                               visuals_box_find(box, "dest_type"), nullptr);
        // Missing for destination type 0x300; the cell then holds the type list alone.
        if (visual_object *dest = visuals_box_find(box, "dest"))
            visual_layout_add_cell(visual_layout_add_row(destination), -1, -1, 1, 1, 0, ajax(dest), nullptr);
        add_cell(row, destination, row_class);
        // The last lookup is done and the widgets now sit in the table, so the box can go; they
        // must outlive it.
        visuals_box_free(box);

        // Drawing the row writes to the pool here: a source of 255 is stored as 0. The record is
        // read again so that the kind lookup below uses the new number.
        if (r.source() == 255) {
            const int zero = 0;
            apply_part_setter(pool, CFG_DIVERSION_RECORD(d), 7, 0, 0, &zero, 4, diversion_field_set);
            r = read_record(pool, d);
        }
        // Bits 0x820 of the user's kind switch the mode list to its other variant. The same bits
        // clear the internal flag in diversion_row_widgets, so a kind of 0x800 gives 1 here and 0
        // there.
        const std::uint32_t source_kind = kind == SOURCE_USER ? subscriber_kind_of(pool, r.source()) : 0;
        visual_object *mode = param_box(registry, "listelement@width:10em", pool, CFG_DIVERSION_RECORD(d), 1,
                                        diversion_checked_set, diversion_field_get, div_ext_mode_list,
                                        int_arg((source_kind & 0x820) ? 1 : 0), 4, -1);
        visual_object_set_enabled(ajax(mode), is_selected);
        add_cell(row, mode, row_class);

        // Printouts carry neither delete nor add buttons.
        if (!printing) {
            visual_object *remove = visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                                     .kind = 0,
                                                                     .image = "/images/delete_sm_off.gif",
                                                                     .click = diversion_remove,
                                                                     .user_data = int_arg(d)});
            visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
            add_cell(row, remove, row_class);
        }
    }
    if (!printing && first_free >= 0)
        visual_container_add(container, visual_nav_button_new(registry, {.label = text("text_add_div"),
                                                                         .image = "/images/new_off.gif",
                                                                         .click = diversion_add,
                                                                         .user_data = int_arg(first_free)}));
    // rows counts what was shown, not what is stored, so the header also disappears when the
    // session may see none of the records.
    if (rows == 0)
        visual_table_hide_header(table);
    return container;
}

/*
 * Builds the call-charge page and the limit page from the session's configuration pool. Widgets
 * are bound straight to pool elements, so a posted value goes back through the widget's own
 * binding and not through code in the page functions. Feature flags and values already stored
 * decide which rows appear, and switches that open further rows submit on change so that the page
 * is built again with them. The value of CFG_COST_OPTION_9 links both pages: 1 adds the log format
 * row on the first and fills the print column on the second. Changing the limit mode resets the
 * stored limits through a hook on its binding.
 */
#include "server/pbxpages/cost_pages.h"

#include <cstdint>
#include <string>
#include <utility>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/pbxpages/setup_pages.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

using editor_kit::byte_at;
using editor_kit::page_start;

using editor_kit::as_setter;
using editor_kit::feature;
using editor_kit::item_check;
using editor_kit::text;

// The comma is the only separator offered. There is no minus sign, so the stored "no limit" value
// of -1 cannot be typed as a number.
constexpr const char *kAmountChars = "0123456789,";
// Subscriber kinds that can carry a limit: phones of every kind, ISDN
// devices and virtual extensions.
constexpr std::uint32_t kLimitKinds = 0x83241F;

// Makes a drop-down for one byte element whose choices are texts numbered from 0 to last under the
// key prefix. Callers seem to pass too few arguments because a CFG_COST_OPTION macro expands to
// ogrp, ugrp and index together.
visual_object *option_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                           const char *prefix, int last)
{
    visual_object *list =
        editor_kit::item_drop(registry, "listelement", pool, ogrp, ugrp, index, item_kind::byte,
                              visual_list_iter_localized, editor_kit::keyed_range_arg(prefix, 0, last));
    // The range argument was made for this list alone, so the list takes ownership of it; no other
    // pointer to it is kept here for releasing it later.
    visual_list_own_iterator_arg(list);
    return list;
}

// Returns the widget it was given, so it can be wrapped around a constructor call inside add(). It
// is needed where the new value changes which rows the page shows, as with the serial output and
// the CTI switch.
visual_object *submitting(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// Charge factors and extension limits share this field, so both are converted between text and
// stored value by the same pair, cost_get and cost_set. A change to either function therefore
// affects both pages. The binding is created for this input and released through
// key_param_binding_free.
visual_object *amount_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return visual_input_new(registry, {.binding = {key_param_binding_free, as_setter<cost_set>, cost_get,
                                                   key_param_binding_field_name,
                                                   new_key_param_binding(pool, ogrp, ugrp, index, 0, 0, 0)},
                                       .size = 15,
                                       .maxlength = 15,
                                       .allowed = kAmountChars});
}

// One fieldset of label and widget rows; it reaches the page only when a
// row was added.
struct option_fieldset {
    visual_registry *registry;
    // What close() hands to the page; the rows themselves go into table, which lies inside it.
    visual_object *box;
    visual_object *table = nullptr;

    option_fieldset(visual_registry *r, const char *legend_key) : registry(r)
    {
        // One call yields both parts: the box as its result and the inner table through the last
        // argument. Nothing is attached to the page yet.
        box = page_fieldset_table(registry, nullptr, text(legend_key), &table);
    }

    // Adds only the label and returns the row, for callers that have to build the value cell
    // themselves, such as the factor rows with their unit text.
    visual_table_row *row(const char *label_key)
    {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, text(label_key), "optiontext");
        return row;
    }

    void add(const char *label_key, visual_object *widget, const char *cell_class)
    {
        // row() runs while the arguments are evaluated, so the label cell is already in place when
        // the widget's cell is appended after it.
        visual_table_add_cell(row(label_key), widget, cell_class, -1, 0, 1, 1);
    }

    // Call this once, after the last row: the count is read here, and a group without rows leaves
    // no empty legend on the page.
    void close(visual_object *content)
    {
        if (visual_table_row_count(table) > 0)
            visual_container_add(content, box);
    }
};

// Most rows hang on the costs feature, some on a second one as well, while the frequency row needs
// only its own. With neither costs nor freq no row is added and the group disappears.
void costs_fieldset(visual_registry *registry, cfg_pool *pool, visual_object *content)
{
    option_fieldset set(registry, "group_costs");
    const bool costs = feature(pool, "costs");
    const bool floatcost = feature(pool, "floatcost");
    if (costs && floatcost) {
        // Static because the list receives only a pointer to the array and may read it after this
        // function has returned. The null entry marks the end.
        static const char *const places[] = {"1", "1,0", "1,00", "1,000", nullptr};
        set.add("cfg_cur_dec",
                submitting(editor_kit::item_drop(registry, "listelement", pool, CFG_CURRENCY_DIGITS,
                                                 item_kind::byte, visual_list_iter_texts,
                                                 const_cast<char **>(places))),
                "text");
    }
    if (costs && feature(pool, "lcr_charges")) {
        visual_object *box =
            editor_kit::item_box(registry, pool, CFG_CHARGE_MODE, item_kind::byte, visual_list_iter_localized,
                                 editor_kit::keyed_range_arg("cfg_charge_mode_val", 0, 1));
        visual_list_own_iterator_arg(box);
        visual_object_set_ajax(box, 1);
        set.add("cfg_charge_mode", box, "text");
    }
    if (costs) {
        // The two rows differ only in label and sub-group of CFG_COST_GROUP: 5 holds the base
        // factor, 2 the custom one, both at index 0.
        for (auto [label, ugrp] :
             {std::pair{"cfg_cur_base_factor", 5}, std::pair{"cfg_cur_custom_factor", 2}}) {
            visual_table_row *row = set.row(label);
            visual_object *cell = visual_container_new(registry, nullptr, nullptr);
            visual_container_add(cell, amount_input(registry, pool, CFG_COST_GROUP, ugrp, 0));
            // The cent unit is shown only when floatcost is missing; the column header of the
            // limit page follows the same rule.
            if (!floatcost)
                visual_container_add(cell, visual_text_new(registry, nullptr, text("text_cent"), 0));
            visual_table_add_cell(row, cell, "optiontext", -1, 0, 1, 1);
        }
        set.add("cfg_cur_symbol",
                visual_input_new(
                    registry, {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                           item_binding_field_name, text_binding(pool, CFG_CURRENCY)},
                               .size = 3,
                               .maxlength = 3,
                               .allowed = name_chars()}),
                "text");
    }
    // Outside the costs condition on purpose of the feature test: a pool with freq alone still
    // gets this group, with this single row.
    if (feature(pool, "freq"))
        set.add("cfg_con_freq",
                submitting(option_list(registry, pool, CFG_COST_OPTION_10, "cfg_con_freq_val", 1)), "text");
    set.close(content);
}

// Each row depends on a feature only. None of them decides whether another row appears, so none
// has to submit on change.
void log_fieldset(navigator_page *page, visual_registry *registry, cfg_pool *pool, visual_object *content)
{
    (void)page;
    option_fieldset set(registry, "group_log");
    if (feature(pool, "costs_log")) {
        set.add("cfg_con_log", option_list(registry, pool, CFG_COST_OPTION_8, "cfg_con_log_val", 3), "text");
        set.add("cfg_con_log_num", option_list(registry, pool, CFG_COST_OPTION_3, "cfg_con_log_num_val", 2),
                "text");
    }
    if (feature(pool, "cost_del"))
        set.add("cfg_con_auto_delete",
                item_check(registry, nullptr, pool, CFG_COST_OPTION_12, item_kind::flag, 1, 0), "text");
    if (feature(pool, "fax_switch"))
        set.add("cfg_fax_cost_extn",
                number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>,
                                    item_binding_get, item_binding_field_name,
                                    flag_binding(pool, CFG_FAX_SWITCH), -1, 1, nullptr, -100),
                "text");
    set.close(content);
}

void serial_fieldset(visual_registry *registry, cfg_pool *pool, visual_object *content)
{
    option_fieldset set(registry, "group_serial");
    // With the virtual controller on, a fixed text takes the place of the list and the stored
    // choice cannot be changed here. Otherwise the list runs from 0 to 2, or from 0 to 1 when the
    // cti_if feature is present, which leaves out value 2.
    if (feature(pool, "sio_app")) {
        // The serial port may serve the virtual I/O controller instead.
        if (byte_at(pool, CFG_VIO_ON, 0) != 0)
            set.add("cfg_con_serial_output",
                    visual_text_new(registry, nullptr, text("cfg_vio_controller"), 0), "optiontext");
        else
            set.add("cfg_con_serial_output",
                    submitting(option_list(registry, pool, CFG_COST_OPTION_9, "cfg_con_serial_output_val",
                                           feature(pool, "cti_if") ? 1 : 2)),
                    "optiontext");
    }
    // Looks at the stored value alone, not at sio_app or the virtual controller. Choosing 1 in the
    // list above submits the page, and the next build finds 1 here and adds the row. The formats
    // run from 0 to 2, or to 3 with the extra feature.
    if (byte_at(pool, CFG_COST_OPTION_9, 0) == 1)
        set.add("cfg_con_log_format",
                option_list(registry, pool, CFG_COST_OPTION_4, "cfg_con_log_format_val",
                            feature(pool, "cf_fidelio") ? 3 : 2),
                "text");
    set.close(content);
}

void cti_fieldset(visual_registry *registry, cfg_pool *pool, visual_object *content)
{
    option_fieldset set(registry, "group_cti");
    if (feature(pool, "cti_if")) {
        set.add("cfg_cti_mode",
                submitting(item_check(registry, nullptr, pool, CFG_COST_OPTION_13, item_kind::flag, 1, 0)),
                "text");
        // Reads the value stored by the checkbox above, which submits on change; ticking it
        // therefore brings up the interface list on the next build.
        if (byte_at(pool, CFG_COST_OPTION_13, 0) == 1)
            set.add("cfg_cti_if",
                    editor_kit::item_drop(registry, "listelement", pool, CFG_COST_OPTION_14, item_kind::byte,
                                          cti_interface_list, nullptr),
                    "text");
    }
    set.close(content);
}

// Hook called through the after_set member of the mode binding. A result of zero or below leaves
// the limits untouched.
void limit_mode_changed(item_binding *binding, int result)
{
    if (result > 0)
        costs_limit_reset_all(binding->pool);
}

} // namespace

void profi_connection_list_page(navigator_page *page, visual_registry *registry)
{
    // The frame is made before the pool is checked, so a session without a pool still gets a page,
    // only without settings.
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool)
        return;
    costs_fieldset(registry, pool, content);
    log_fieldset(page, registry, pool, content);
    serial_fieldset(registry, pool, content);
    cti_fieldset(registry, pool, content);
    visual_registry_add(registry, page_hidden_submit(registry));
}

// Places the options above a table with one row per subscriber that can have a limit. The limit
// mode has to be read before the table is built, because it selects the header of the amount
// column.
void profi_costs_limit_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool)
        return;
    visual_object *options = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &options));
    visual_object *disconnect = item_check(registry, nullptr, pool, CFG_COST_OPTION_1, item_kind::flag, 1, 0);
    // The checkbox carries its own label, so its row has one cell and no separate label cell.
    visual_bool_set_label(disconnect, text("cfg_costs_disc_limit"));
    visual_table_add_cell(visual_table_add_row(options, nullptr), disconnect, "text", -1, 0, 1, 1);

    // 255 stands for a pool without the limit_mode feature. It differs from 0, so the header test
    // below does not take such a pool for one in time mode.
    int mode = 255;
    if (feature(pool, "limit_mode")) {
        // Built directly because the binding needs the limit_mode_changed hook, which resets all
        // limits when the mode is set.
        visual_object *box = visual_list_new_box(
            registry,
            {.class_style = "listelement",
             .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                         item_binding_field_name,
                         byte_binding(pool, CFG_COST_LIMIT_MODE, {.after_set = limit_mode_changed})},
             .iterator = visual_list_iter_localized,
             .argument = editor_kit::keyed_range_arg("cfg_limit_mode_val", 0, 1)});
        visual_list_own_iterator_arg(box);
        // Asks first, since a change of mode wipes the limits of all extensions and they cannot be
        // restored from here.
        visual_list_set_confirm(box, text("text_limit_cf"));
        visual_table_add_cell(visual_table_add_row(options, nullptr), box, "text", -1, 0, 1, 1);
        mode = byte_at(pool, CFG_COST_LIMIT_MODE, 0);
    }

    visual_object *table = visual_table_new(registry, nullptr, "profi_costs_limit", -1);
    visual_table_enable_copy(table, 0, setup_texts());
    if (!registry->print_mode)
        visual_table_set_width(table, -100);
    visual_table_add_header_text(table, text("cfg_extension"), nullptr, 1, 255);
    const bool time_limit = feature(pool, "time_limit");
    std::string limit_header;
    if (feature(pool, "floatcost")) {
        // Mode 0 means a time limit. With floatcost and no time_limit feature, mode 0 gives the
        // time header, while 1 or the initial 255 gives the cost header.
        limit_header = text(time_limit || mode == 0 ? "cfg_time_limit" : "cfg_costs_limit");
    } else {
        limit_header = text(time_limit ? "cfg_time_limit" : "cfg_costs_limit");
        limit_header += " ";
        limit_header += text("text_cent");
    }
    visual_table_add_header_text(table, limit_header.c_str(), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_costs_print"), nullptr, 1, 255);

    // The same test that shows the log format row on the other page: printing per extension needs
    // serial output set to 1.
    const bool print_column = byte_at(pool, CFG_COST_OPTION_9, 0) == 1;
    const bool door_rows = feature(pool, "ab_tfe") && feature(pool, "door_div");
    const int first = editor_kit::first_subscriber(pool);
    const int count = editor_kit::subscriber_count(pool);
    // The index i counts from the first subscriber: lookups by subscriber take first + i, the
    // CFG_SUBSCRIBER_16 elements take i alone. Entry 0 is skipped when first is 0. With count 3,
    // first 0 visits subscribers 1 and 2, while first 10 visits 10, 11 and 12.
    for (int i = first == 0 ? 1 : 0; i < count; ++i) {
        const std::uint32_t kind = subscriber_kind_of(pool, first + i);
        // Bit 0x20 is not part of kLimitKinds, so a subscriber of kind 0x20 gets a row only when
        // both door features are present. A kind of 0 matches neither test and is skipped.
        if (!(kind & kLimitKinds) && !((kind & 0x20) && door_rows))
            continue;
        safestring *name = safestring_new(64, 64);
        extension_display_name(pool, first + i, name, 1);
        visual_table_row *row = visual_table_add_row(table, safestring_cstr(name));
        safestring_free(name);
        visual_table_add_cell(row, pbx_user_cell(page, registry, first + i, 1), "tabcell", -1, 0, 1, 1);
        visual_table_add_cell(row, amount_input(registry, pool, CFG_SUBSCRIBER_16_1(i)), "tabcell", -1, 0, 1,
                              1);
        // Without serial output there is nothing to print: the column keeps
        // its header over empty cells.
        if (print_column)
            visual_table_add_cell(
                row, item_check(registry, nullptr, pool, CFG_SUBSCRIBER_16_0(i), item_kind::flag, 1, 0),
                "tabcell", -1, 0, 1, 1);
        else
            editor_kit::empty_cell(row);
    }
    visual_container_add(content, table);
    visual_registry_add(registry, page_hidden_submit(registry));
}

// The titles are computed again from the pool after the post, when a new limit mode is already
// stored.
void profi_costs_limit_posted(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator))
        page_titles_update(page->navigator, pool);
}

void costs_limit_reset_all(cfg_pool *pool)
{
    const int first = editor_kit::first_subscriber(pool);
    const int count = editor_kit::subscriber_count(pool);
    // Uses the same bounds as the table on the limit page, but no kind filter, so subscribers
    // without a row there are reset too. The value is -1 as 32 bits.
    for (int i = first == 0 ? 1 : 0; i < count; ++i)
        pool_set_dword(pool, CFG_SUBSCRIBER_16_1(i), 0xFFFFFFFFu, 0);
}

/*
 * Builds the page part where the external lines of a telephone system are edited, and handles its
 * buttons. The editor walks the modules and their line ports and draws for each port its mode, its
 * numbers with names and an expandable block of options. Input widgets are bound straight to items
 * of the configuration pool, while buttons call handlers that receive their port and line packed
 * into one pointer-sized argument. The add and remove handlers check rights and bounds again
 * before touching the pool; the expander handler only flips a navigator variable that the next
 * build of the options block reads.
 */
#include "server/pbxpages/components/external_lines_editor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/lan_access_lists.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/settings/settings.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

constexpr int LINE_PORTS = PBX_S0_PORTS;
// Marks an unset byte in a port record. It is tested on the slot, where it ends the list of ports,
// and on the shown number, where it becomes -1 for the unit cell.
constexpr int NONE = 255;

// Handler and iterator arguments carry a number in the pointer itself, so the value must never be
// dereferenced. Going through intptr_t first lets the narrowing to int compile where pointers are
// wider.
int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

// Returns its argument so that a constructor call can be wrapped in place. It is used for options
// whose new value changes what the page has to show.
visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

bool has_line(const std::uint8_t *port, int line)
{
    return (port[LP_MASK + line / 8] >> (line % 8)) & 1;
}

// Modes that own lines and so get a line table and an options block. A port in another mode, such
// as 0 for none, keeps an empty cell.
bool line_port_type(int type)
{
    return type == LINE_MODE_PTP || type == LINE_MODE_PTMP || type == LINE_MODE_ANALOGUE ||
           type == LINE_MODE_7 || type == LINE_MODE_PTP_GROUP;
}

// These two modes have a main line, held in LP_MAIN, which gets its own row ahead of the others.
// In the other modes LP_MAIN must not be used to pick out a line.
bool point_to_point(int type)
{
    return type == LINE_MODE_PTP || type == LINE_MODE_PTP_GROUP;
}

// The modes a port of these S0 flags can take: none, then by kind.
int port_mode_entries(visual_list_entry *entry, void *argument, void *)
{
    const int flags = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    static constexpr int ab[] = {0, LINE_MODE_ANALOGUE, LINE_MODE_7, -1};
    static constexpr int s2m[] = {0, LINE_MODE_PTP_GROUP, -1};
    static constexpr int s0[] = {0, LINE_MODE_PTP, LINE_MODE_PTMP, -1};
    // S0_AB is tested before S0_S2M, so a port with both flags gets the analogue choices. Each
    // list starts with 0, which lets the user switch the port off whatever its kind.
    const int *values = flags & S0_AB ? ab : flags & S0_S2M ? s2m : s0;
    // The counter holds the index delivered last, so a counter of -1 gives the first entry. With
    // the s0 list, successive calls give 0, LINE_MODE_PTP and LINE_MODE_PTMP, and the fourth call
    // meets the -1 and stops.
    const int n = entry->counter + 1;
    // The counter is left alone at the end marker, so a further call reads the same marker again
    // and not past the array.
    if (values[n] < 0)
        return 0;
    entry->counter = n;
    entry->value = values[n];
    const std::string key = keyed_text("cfg_port_mode_val", static_cast<unsigned>(values[n]));
    std::snprintf(entry->text, sizeof entry->text, "%s", key.c_str());
    return 1;
}

// Delivers the values 0, 1 and 2, then stops. A non-zero choice is what makes the options block
// add a second chooser beside this list.
int fax_switch_entries(visual_list_entry *entry, void *, void *)
{
    const int n = entry->counter + 1;
    if (n > 2)
        return 0;
    entry->counter = n;
    entry->value = n;
    const std::string key = keyed_text("cfg_fax_switch_val", static_cast<unsigned>(n));
    std::snprintf(entry->text, sizeof entry->text, "%s", key.c_str());
    return 1;
}

// Binds an input to one field of one line on a port. As used below, field 2 is the number, 3 the
// name and 4 the extension behind a point-to-point number. The port here is the index of the line
// port record, not the S0 number that the option items use.
visual_object *line_input(visual_registry *registry, cfg_pool *pool, int port, int line, int field, int size,
                          int maxlength, const char *allowed)
{
    return visual_input_new(
        registry, {.binding = {key_param_binding_free, as_setter<line_field_set>, line_field_get,
                               field_binding_field_name, new_field_binding(pool, port, line, field)},
                   .size = size,
                   .maxlength = maxlength,
                   .allowed = allowed});
}

// Returns the widget so that the call can wrap a constructor directly inside add_cell.
visual_object *disabled(visual_object *widget)
{
    visual_object_set_enabled(widget, 0);
    return widget;
}

// Shows the same pool item as the editable prefix at the top of the page. The line rows wrap it in
// disabled(), so the prefix is changed in one place and merely repeated beside each number.
visual_object *local_prefix_input(visual_registry *registry, cfg_pool *pool)
{
    return visual_input_new(registry,
                            {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                         item_binding_field_name, text_binding(pool, CFG_AREA_CODE)},
                             .size = 14,
                             .maxlength = 25,
                             .allowed = dial_chars()});
}

// A missing pool refuses the change, and a pool without a user allows it. With a user set, the
// access check decides. Both handlers that alter lines call this first, because a handler cannot
// rely on what the page displayed.
bool may_change_lines(cfg_pool *pool)
{
    return pool && (!pool->user || cfgp_access_allowed(pool, pool->user, 0, 12, 0, 0));
}

// The options block of a line port; shown rows only when expanded.
void options_block(navigator_page *page, visual_registry *registry, cfg_pool *pool, visual_object *cell,
                   int type, int p, int flags)
{
    const bool printing = registry->print_mode != 0;
    char variable[40];
    // The name must match the one in line_expander_toggle exactly, and both use the S0 number.
    // Each port therefore expands on its own. A printout has no button to press, so it shows the
    // options in full.
    std::snprintf(variable, sizeof variable, "line_expander_%i", p);
    const bool expanded = printing || nav_int(page->navigator, variable, 0) != 0;
    // A row is kept as functions and not as finished widgets, so a collapsed block creates no
    // option widgets at all. The optional extra function fills a third cell.
    struct shown_option {
        const char *label;
        std::function<visual_object *()> make;
        std::function<visual_object *()> extra;
    };
    std::vector<shown_option> rows;
    int counted = 0;
    // Options are counted whether shown or not; built only when shown.
    auto option = [&](const char *label, std::function<visual_object *()> make, bool count = true,
                      std::function<visual_object *()> extra = nullptr) {
        // Counting happens even when the row is dropped, since the count decides whether an
        // expander button is needed. A row passed with count set to false is shown in both states
        // and does not call for a button by itself.
        if (count)
            ++counted;
        if (expanded || !count)
            rows.push_back({label, std::move(make), std::move(extra)});
    };
    const bool no_ab_unit_s2m = !(flags & (S0_AB | S0_UNIT | S0_S2M));
    // With the extended group feature the rows inside appear for every line mode, otherwise for
    // LINE_MODE_PTP alone. The same group item is edited as a list in the extended case and as a
    // check box in the simple one.
    if (type == LINE_MODE_PTP || feature(pool, "ptp_group_ext")) {
        if (feature(pool, "ptp_group_ext"))
            option("cfg_ptp_group", [=] {
                return submit_on_change(item_drop(registry, nullptr, pool, CFG_S0_EXT_PTP_GROUP(p),
                                                  item_kind::byte, ptp_group_list,
                                                  int_arg(LINE_INDEX_ENTRIES_NONE_0)));
            });
        else if (feature(pool, "ptp_group"))
            option("cfg_ptp_group", [=] {
                return item_check(registry, nullptr, pool, CFG_S0_EXT_PTP_GROUP(p), item_kind::byte);
            });
        // The range argument packs two numbers into one int, the first in the upper half and the
        // second in the lower, here 0 and 9.
        if (feature(pool, "ptp_offset"))
            option("cfg_ptp_offset", [=] {
                return item_drop(registry, nullptr, pool, CFG_S0_EXT_OPTION_6(p), item_kind::byte,
                                 visual_list_iter_range, int_arg(0 << 16 | 9));
            });
    }
    // Both branches edit the same item, CFG_S0_EXT_MODE, with different meanings for its value: a
    // fallback number or a length from 1 to 3. They must stay exclusive, or two widgets would
    // write to one byte.
    if (feature(pool, "ddi_fb"))
        option("cfg_ddi_fallback", [=] {
            return number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>,
                                       item_binding_get, item_binding_field_name,
                                       byte_binding(pool, CFG_S0_EXT_MODE(p)), 0xDA73DF, 1, nullptr, -1);
        });
    else if (type == LINE_MODE_PTP)
        option("cfg_ptp_ddi_length", [=] {
            return item_drop(registry, nullptr, pool, CFG_S0_EXT_MODE(p), item_kind::byte,
                             visual_list_iter_range, int_arg(1 << 16 | 3));
        });
    if (feature(pool, "partial_rr") && no_ab_unit_s2m)
        option("cfg_ptp_partial_rerouting",
               [=] { return item_check(registry, nullptr, pool, CFG_S0_EXT_OPTION_3(p), item_kind::byte); });
    if (remote_pbx_mode && feature(pool, "bus_active") && !(flags & S0_AB))
        option("cfg_bus_active", [=] {
            return item_check(registry, nullptr, pool, CFG_S0_EXT_BUS_ACTIVE(p), item_kind::byte);
        });
    // The label and the confirmation text speak of the bus not being synchronised, so they replace
    // the plain check box defaults here. The other check boxes in this block keep theirs.
    if (remote_pbx_mode && feature(pool, "bus_sync") && !(flags & (S0_LAN | S0_AB | S0_UNIT | S0_S2M)))
        option("cfg_bus_sync", [=] {
            visual_object *check =
                item_check(registry, nullptr, pool, CFG_S0_EXT_BUS_SYNC(p), item_kind::byte);
            visual_bool_set_label(check, text("cfg_bus_nosync"));
            visual_bool_set_confirm(check, text("cfg_bus_nosync_cf"));
            return check;
        });
    if (feature(pool, "national_number_s0") && !(flags & (S0_AB | S0_UNIT)))
        option("cfg_national_number", [=] {
            return item_check(registry, nullptr, pool, CFG_S0_EXT_NATIONAL_NUMBER(p), item_kind::byte);
        });
    // The stored mode is read while the page is built, and a non-zero one adds the chooser for
    // CFG_S0_EXT_FAX_12 in a third cell. The list submits on change so that the next build can add
    // or drop that chooser. The row is not counted, so it stays visible when the block is
    // collapsed.
    if (feature(pool, "fax_switch") && (flags & S0_AB)) {
        int mode = 0;
        pool_get_byte(pool, CFG_S0_EXT_FAX_13(p), &mode, 0);
        std::function<visual_object *()> chooser;
        if (mode)
            chooser = [=] {
                return number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>,
                                           item_binding_get, item_binding_field_name,
                                           byte_binding(pool, CFG_S0_EXT_FAX_12(p)), 0xDA73DF, 1, nullptr,
                                           -1);
            };
        option(
            "cfg_fax_switch",
            [=] {
                return submit_on_change(item_drop(registry, nullptr, pool, CFG_S0_EXT_FAX_13(p),
                                                  item_kind::byte, fax_switch_entries, nullptr));
            },
            false, chooser);
    }
    if (feature(pool, "pbx_ab_wait_for_clip") && (flags & S0_AB))
        option("cfg_wait_for_clip", [=] {
            return item_check(registry, nullptr, pool, CFG_S0_EXT_WAIT_FOR_CLIP(p), item_kind::byte);
        });
    if (feature(pool, "clip_no_scr") && !(flags & (S0_AB | S0_UNIT)))
        option("cfg_clip_no_scr", [=] {
            return submit_on_change(
                item_check(registry, nullptr, pool, CFG_S0_EXT_OPTION_14(p), item_kind::byte));
        });
    // A status row without a label, whose text is empty unless the stored byte is non-zero. It is
    // counted in either case, so a port of this kind has an expander outside print mode even when
    // no feature adds an option.
    if (no_ab_unit_s2m) {
        int ptp = 0;
        pool_get_byte(pool, CFG_S0_EXT_PTMP_AS_PTP(p), &ptp, 0);
        option(nullptr,
               [=] { return visual_text_new(registry, "textb", ptp ? text("cfg_ptmp_ptp") : "", 0); });
    }
    // When collapsed with three counted options, rows is empty but the toggle is true, so the
    // table holds just the button. With no rows and no toggle nothing is added, which avoids an
    // empty frame under the lines.
    const bool toggle = !printing && counted > 0;
    if (rows.empty() && !toggle)
        return;
    visual_object *table = visual_table_new(registry, "@width:30em", "lineopt", 0);
    visual_table_set_cellspacing(table, 2);
    // The stored functions run here, in the order the options were registered. They captured the
    // registry, pool and port by value.
    for (const shown_option &o : rows) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, o.label ? text(o.label) : "", "text@width:14em");
        add_cell(row, o.make());
        if (o.extra)
            add_cell(row, o.extra());
    }
    if (toggle) {
        // The argument is the S0 number, since that is what the variable name is built from.
        // Passing the line port index would toggle the block of another port.
        visual_object *button = visual_nav_button_new(
            registry, {.class_style = "toolbtn@width:7em",
                       .label = text(expanded ? "text_less_options" : "text_more_options"),
                       .click = line_expander_toggle,
                       .user_data = int_arg(p)});
        visual_nav_button_set_tooltip(button, text("text_expander"));
        add_cell(visual_table_add_row(table, nullptr), button, "tabcell", -1, 0, 2);
    }
    visual_object *separator = visual_container_new(registry, "separator@text-align:left", nullptr);
    visual_container_set_legend(separator, "");
    visual_container_add(separator, table);
    visual_container_add(cell, separator);
}

} // namespace

// The argument packs the line port into the upper 16 bits and the line into the lower 16. A
// refused or out-of-range request returns without any change.
void line_remove(navigator_object *navigator, void *port_line)
{
    cfg_pool *pool = session_pool(navigator);
    // The shift binds tighter than the mask, and masking makes both halves non-negative. Testing
    // the upper bounds is therefore enough to keep the record and mask accesses in range.
    const int j = int_of_arg(port_line) >> 16 & 0xFFFF;
    const int n = int_of_arg(port_line) & 0xFFFF;
    if (!may_change_lines(pool) || j >= LINE_PORTS || n >= PBX_LINES)
        return;
    std::uint8_t *port = line_port_record(pool, j);
    if (!port)
        return;
    // Removing the main line of a point-to-point port takes the whole port down, because its other
    // numbers hang on the main one. Any other line is detached alone, and the port keeps its mode
    // and remaining lines.
    if (port[LP_MODE] == LINE_MODE_PTP && port[LP_MAIN] == n) {
        line_port_clear(pool, j);
        // The port keeps no line once its main number is gone.
        for (int l = 0; l < PBX_LINES; ++l)
            port[LP_MASK + l / 8] = static_cast<std::uint8_t>(port[LP_MASK + l / 8] & ~(1 << (l % 8)));
    } else {
        line_detach(pool, n);
    }
    // Called after each completed change to the lines, here and in line_add, but not on the early
    // returns, where nothing was changed.
    pbx_info_line_variants(pool);
}

// Only the upper half of the argument is used, as the pool chooses the line itself. The button
// packs its port as j << 16 for this reason.
void line_add(navigator_object *navigator, void *port)
{
    cfg_pool *pool = session_pool(navigator);
    const int j = int_of_arg(port) >> 16 & 0xFFFF;
    if (!may_change_lines(pool) || j >= LINE_PORTS)
        return;
    // The page offers the button only while a free record exists, but the last one may have been
    // taken since it was drawn. The failure is therefore reported to the user and not ignored.
    if (!line_attach(pool, j)) {
        input_error("text_no_free_line", nullptr);
        return;
    }
    pbx_info_line_variants(pool);
}

// An unset variable reads as 0, meaning collapsed, so the first click expands the block. This
// changes only the view and needs no access check on the pool.
void line_expander_toggle(navigator_object *navigator, void *s0_port)
{
    char variable[40];
    std::snprintf(variable, sizeof variable, "line_expander_%i", int_of_arg(s0_port));
    nav_set_int(navigator, variable, nav_int(navigator, variable, 0) ? 0 : 1);
}

// The result is always a container, left empty when there is no pool or no system description, so
// a caller need not treat that case apart.
visual_object *external_lines_editor(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *container = visual_container_new(registry, nullptr, nullptr);
    if (!pool || !pool->description)
        return container;
    const bool printing = registry->print_mode != 0;

    visual_object *head = nullptr;
    visual_container_add(container, page_fieldset_table(registry, "@text-align:center", nullptr, &head));
    visual_table_row *prefix_row = visual_table_add_row(head, nullptr);
    visual_table_add_text_cell(prefix_row, text("cfg_local_prefix"), "text");
    add_cell(prefix_row,
             visual_input_new(registry,
                              {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                           item_binding_field_name, text_binding(pool, CFG_AREA_CODE)},
                               .size = 16,
                               .maxlength = 16,
                               .allowed = dial_chars()}));
    if (feature(pool, "dekade")) {
        visual_table_row *row = visual_table_add_row(head, nullptr);
        visual_table_add_text_cell(row, text("cfg_decade"), "text");
        add_cell(row,
                 visual_list_new_box(
                     registry, {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                            item_binding_field_name, byte_binding(pool, CFG_NUMBER_OFFSET)},
                                .iterator = visual_list_iter_range,
                                .argument = int_arg(0 << 16 | 9)}));
    }

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_cellpadding(table, 0);
    visual_container_add(container, table);
    // Taken once before the loops, so that every mode cell on the page gets the same class.
    const char *mode_class = smarttext_take_hint_marker(page->navigator, "port_mode") ? "hint" : "tabcell";
    const bool line_numbers = std::strcmp(ini_get("variant:line_no", "0"), "1") == 0;
    const bool msn_prefix = feature(pool, "msn_ac_prefix");
    // A missing, zero or negative length in the description falls back to 25 characters, so the
    // number inputs never get a useless limit.
    const int msn_length = pool_value(pool, "msn_length") > 0 ? pool_value(pool, "msn_length") : 25;
    const int modules = pool->module_count > 0 ? pool->module_count : 0;
    int previous_slot = -1;
    bool first = true;
    // The modules set the order and the ports are searched again for each one, so ports appear
    // grouped by slot whatever their record order. With modules in slots 3 and 5 and ports in
    // slots 3, 5, 3, the rows come out as ports 0, 2, 1.
    for (int i = 0; i < modules; ++i) {
        const int slot = slot_module_index(pool, i);
        for (int j = 0; j < LINE_PORTS; ++j) {
            std::uint8_t *port = line_port_record(pool, j);
            // Port records are used without gaps, so the first one with no slot ends the search. A
            // free record in the middle would hide all ports behind it.
            if (!port || port[LP_SLOT] == NONE)
                break;
            if (port[LP_SLOT] != slot)
                continue;
            const std::uint8_t *s0 = s0_port_record(pool, port[LP_S0]);
            const int flags = s0 ? s0_port_flags(s0) : 0;
            // A port without its S0 record cannot be described, and one flagged as idle hybrid is
            // left out. Neither updates previous_slot, so a slot whose ports are all skipped gets
            // no heading.
            if (!s0 || (flags & S0_HYBRID_IDLE))
                continue;
            // Two numbers identify a port from here on. The index j addresses the line port record
            // and goes to the line handlers, while p selects the extended S0 items and the
            // expander variable.
            const int p = s0[S0_NUMBER];
            const char *slot_class = slot_row_class(pool, port[LP_SLOT]);
            visual_table_row *row = visual_table_add_row(table, nullptr);
            // The first slot takes the row just made for its heading and adds one for the port. A
            // later slot leaves that row empty as a gap, then adds a heading row and a port row.
            // Further ports of the same slot need just the one row.
            if (port[LP_SLOT] != previous_slot) {
                if (!first)
                    row = visual_table_add_row(table, nullptr);
                if (visual_object *cell = pbx_slot_cell(page, registry, slot_class, port[LP_SLOT]))
                    add_cell(row, cell, slot_class, 120);
                row = visual_table_add_row(table, nullptr);
            }
            first = false;
            previous_slot = port[LP_SLOT];
            if (!feature(pool, "simple_pbx")) {
                visual_object *unit_box = visual_container_new(registry, nullptr, nullptr);
                visual_container_add(
                    unit_box,
                    pbx_unit_cell(page, registry, nullptr, port[LP_SHOWN] == NONE ? -1 : port[LP_SHOWN],
                                  nullptr,
                                  keyed_text("cfg_s0_unit_val", static_cast<unsigned>(flags)).c_str()));
                if (flags & S0_LAN)
                    visual_container_add(unit_box,
                                         lan_access_account_table(registry, "text", pool, i, s0[S0_PORT]));
                add_cell(row, unit_box, slot_class, 120);
            }
            if (!feature(pool, "ptmp_only") && !feature(pool, "analogue_only")) {
                // The mode belongs to the port and not to a line, hence line -1 with field 1. The
                // S0 flags go to port_mode_entries, which limits the choices to those that fit the
                // port.
                visual_object *mode = visual_list_new_box(
                    registry, {.binding = {field_binding_free, as_setter<line_field_set>, line_field_get,
                                           field_binding_field_name, new_field_binding(pool, j, -1, 1)},
                               .iterator = port_mode_entries,
                               .argument = int_arg(flags),
                               .per_line = 3,
                               .width = -100});
                // A port that already has a mode asks before it is changed; choosing the first
                // mode of an unused port does not.
                if (port[LP_MODE] != 0)
                    visual_list_set_confirm(mode, text("text_mode_cf"));
                if (flags & S0_UNIT)
                    visual_object_set_enabled(mode, 0);
                add_cell(row, mode, mode_class);
            }

            visual_object *cell = visual_container_new(registry, nullptr, nullptr);
            const int type = port[LP_MODE];
            if (line_port_type(type)) {
                visual_object *lines = visual_table_new(registry, nullptr, nullptr, 0);
                visual_table_add_header_text(lines, "", "vistableheader", 1, 255);
                if (line_numbers)
                    visual_table_add_header_text(lines, "", "vistableheader", 1, 255);
                const bool prefix_here = msn_prefix && !(flags & S0_LAN);
                // The heading spans the cells of a number. For LINE_MODE_PTP these are number,
                // dash and extension, and a repeated prefix adds its own cell and dash, giving 5.
                visual_table_add_header_text(lines, "", "vistableheader",
                                             (type == LINE_MODE_PTP ? 3 : 1) + (prefix_here ? 2 : 0), 255);
                visual_table_add_header_text(lines, text("cfg_name_optional"), nullptr, 2, 255);
                if (point_to_point(type)) {
                    const int main = port[LP_MAIN];
                    visual_table_row *mrow = visual_table_add_row(lines, nullptr);
                    add_cell(mrow, visual_text_new(registry, "firstcol", text("cfg_ptp_nr"), 0), "textb");
                    if (line_numbers)
                        visual_table_add_text_cell(mrow, std::to_string(main).c_str(), "text");
                    if (prefix_here) {
                        add_cell(mrow, disabled(local_prefix_input(registry, pool)));
                        visual_table_add_text_cell(mrow, "-", "tabcell");
                    }
                    // The main line keeps its number in the line record like the others, but the
                    // extension after the dash comes from an S0 item of the port. It therefore
                    // uses p and a text binding where the other rows use field 4.
                    add_cell(mrow, line_input(registry, pool, j, main, 2, 14, msn_length, dial_chars()));
                    visual_table_add_text_cell(mrow, "-", "tabcell");
                    add_cell(mrow, visual_input_new(
                                       registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                              item_binding_get, item_binding_field_name,
                                                              text_binding(pool, CFG_S0_EXT_NUMBER(p))},
                                                  .size = 4,
                                                  .maxlength = 4,
                                                  .allowed = dial_chars()}));
                    add_cell(mrow, line_input(registry, pool, j, main, 3, 14, 12, name_chars()));
                    empty_cell(mrow);
                }
                int k = 0;
                for (int n = 0; n < PBX_LINES; ++n) {
                    if (!has_line(port, n) || (point_to_point(type) && n == port[LP_MAIN]))
                        continue;
                    // Numbers the labels by position, not by line index. After the loop it holds
                    // the count of listed lines, which the message about exhausted lines uses.
                    ++k;
                    visual_table_row *lrow = visual_table_add_row(lines, nullptr);
                    char label[160];
                    const char *key = point_to_point(type)     ? "cfg_ptp_ddi_nr"
                                      : type == LINE_MODE_PTMP ? "cfg_ptmp_nr"
                                                               : "cfg_analogue_nr";
                    format_number_text(text(key), k, label, sizeof label);
                    add_cell(lrow, visual_text_new(registry, "textb", label, 0),
                             "tabcell@white-space:nowrap");
                    if (prefix_here) {
                        add_cell(lrow, disabled(local_prefix_input(registry, pool)));
                        visual_table_add_text_cell(lrow, "-", "tabcell");
                    }
                    if (point_to_point(type)) {
                        add_cell(lrow, line_input(registry, pool, j, n, 2, 14, msn_length, dial_chars()));
                        visual_table_add_text_cell(lrow, "-", "tabcell");
                        add_cell(lrow, line_input(registry, pool, j, n, 4, 4, 5, dial_chars()));
                    } else {
                        visual_object *number =
                            line_input(registry, pool, j, n, 2, 14, msn_length, dial_chars());
                        // In this mode the number is shown but cannot be typed over, while the
                        // name stays editable.
                        if (type == LINE_MODE_7)
                            visual_object_set_enabled(number, 0);
                        add_cell(lrow, number);
                    }
                    if (line_numbers)
                        visual_table_add_text_cell(lrow, std::to_string(n).c_str(), "text");
                    add_cell(lrow, line_input(registry, pool, j, n, 3, 14, 12, name_chars()));
                    // Analogue and unit ports do not offer removal, and print mode has no buttons.
                    // The empty cell in the other branch keeps the row as wide as its neighbours.
                    if (!printing && !(flags & (S0_AB | S0_UNIT))) {
                        visual_object *remove =
                            visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                             .kind = 0,
                                                             .image = "/images/delete_sm_off.gif",
                                                             .click = line_remove,
                                                             .user_data = int_arg(j << 16 | n)});
                        visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
                        add_cell(lrow, remove);
                    } else {
                        empty_cell(lrow);
                    }
                }
                visual_container_add(cell, lines);
                if (!printing && (point_to_point(type) || type == LINE_MODE_PTMP)) {
                    // Lines come from one supply shared by all ports, so when it runs out each
                    // port shows the message in place of its button.
                    if (line_free_record(pool)) {
                        visual_container_add(
                            cell, visual_nav_button_new(
                                      registry,
                                      {.label = text(point_to_point(type) ? "cfg_s0_external_new_line_ddi"
                                                                          : "cfg_s0_external_new_line_ptmp"),
                                       .image = "/images/new_off.gif",
                                       .click = line_add,
                                       .user_data = int_arg(j << 16)}));
                    } else {
                        char none[160];
                        format_number_text(text("err_lines_empty"), k, none, sizeof none);
                        visual_container_add(cell, visual_text_new(registry, "firstcol", none, 0));
                    }
                }
                // Added after the lines, to the same cell, and only for modes that own lines. It
                // receives p because its items and its expander variable go by S0 number.
                options_block(page, registry, pool, cell, type, p, flags);
            }
            add_cell(row, cell);
        }
    }
    return container;
}

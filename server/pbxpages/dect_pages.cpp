/*
 * Shows the DECT stations as a table, one row each with ports, name, identity and firmware bound
 * to the pool elements of that station's index. The identity controls the row: while it is set the
 * port lists are locked, and dect_station_remove unlocks them by zeroing it and clearing the
 * ports. Row count and remove callback both rely on station_count, which follows the multicell
 * mode. After a post, the second pass brings port and subscriber information in line with the pool
 * before titles and defaults are updated.
 */
#include "server/pbxpages/dect_pages.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/setup_pages.h"
#include "server/platform/jx_mem.h"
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

// S0 ports with flag 0x2, without 0x10 and 0x40, then "-".
constexpr int kStationPorts = 2 << 24 | 1 << 16 | 0x50 << 8;

// Carries a small number in a pointer-sized user argument. The result must not be dereferenced;
// dect_station_remove turns it back into a number the same way.
void *as_arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

// The limit depends on the multicell mode, so switching that mode can change the number of rows
// and the range of indexes the remove callback accepts.
int station_count(cfg_pool *pool)
{
    return pool_value(pool, dect_multicell_mode(pool) ? "#dect_station" : "#dect_station_singlecell");
}

visual_object *error_text(visual_registry *registry, const char *key)
{
    // The block display puts each message on a line of its own, so several can stand below one
    // port list.
    return visual_text_new(registry, "error@display:block", text(key), 0);
}

// The active flag of a station port, display only.
visual_object *active_flag(visual_registry *registry, cfg_pool *pool, int station, int sub)
{
    // On the heap because the list still reads the range after this function has returned; the
    // list becomes its owner below.
    auto *range = static_cast<visual_list_localized_arg *>(jx_calloc(sizeof(visual_list_localized_arg)));
    *range = {"text_dect_active_val", 0, 1, nullptr, setup_texts()};
    visual_object *w = item_drop(registry, nullptr, pool, CFG_DECT_STATION_GROUP, sub, station,
                                 item_kind::flag, visual_list_iter_localized, range);
    visual_list_own_iterator_arg(w);
    visual_object_set_enabled(w, 0);
    visual_object_set_ajax(w, 1);
    return w;
}

// The port list of one station port with its error texts, and the
// port's active flag beside it.
void port_row(visual_registry *registry, visual_object *layout, cfg_pool *pool, int station, int second,
              bool editable)
{
    // The first port uses sub-group 1 with its active flag in 3, the second uses 2 with its flag
    // in 6. Both numbers must be changed together.
    const int sub = second ? 2 : 1;
    visual_object *list = item_drop(registry, "listelement", pool, CFG_DECT_STATION_GROUP, sub, station,
                                    item_kind::flag, s0_port_list, as_arg(kStationPorts));
    visual_object_set_enabled(list, editable ? 1 : 0);
    visual_object_set_ajax(list, 1);
    // Submitting at once lets the checks below run against the new port, so the messages beside
    // the list match the choice.
    visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
    visual_object *cell = visual_container_new(registry, nullptr, nullptr);
    visual_container_add(cell, list);
    // 255 means that no port is chosen. It is also the default for a missing element, so a station
    // never set up reads as unassigned.
    const int first = byte_at(pool, CFG_DECT_STATION_C1(station), 255);
    const int port = second ? byte_at(pool, CFG_DECT_STATION_C2(station), 255) : first;
    // Checks that compare the two ports appear only in the second row, so that a conflict is
    // reported once. Whether the bus is free is checked for each port in its own row.
    if (second) {
        if (first != 255 && port != 255 && !s0_ports_same_side(pool, first, port))
            visual_container_add(cell, error_text(registry, "text_dect_s0_diff_pbx"));
        if (!dect_station_bus_free(pool, port))
            visual_container_add(cell, error_text(registry, "text_dect_s0_not_excl"));
        // The test against 255 matters: two unassigned ports are equal, 255 and 255, but are no
        // conflict. First 4 and second 4 gives the message.
        if (first != 255 && first == port)
            visual_container_add(cell, error_text(registry, "text_dect_same_s0"));
    } else if (!dect_station_bus_free(pool, port)) {
        visual_container_add(cell, error_text(registry, "text_dect_s0_not_excl"));
    }
    visual_object *flag = active_flag(registry, pool, station, second ? 6 : 3);
    visual_layout_row *row = visual_layout_add_row(layout);
    visual_layout_add_cell(row, -50, -1, 1, 1, 0, cell, nullptr);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, flag, nullptr);
}

} // namespace

bool dect_station_has_identity(cfg_pool *pool, int station)
{
    // An element of four bytes or fewer holds no identity.
    const cfg_data *e = cfgp_find(pool, CFG_DECT_STATION_TEXT_4(station));
    if (!e || e->dl < 5)
        return false;
    // One nonzero byte among the first five is enough: 0, 0, 0, 0, 1 counts as an identity. Five
    // zeros, as written by dect_station_remove, count as none, just like a missing element.
    for (int i = 0; i < 5; ++i)
        if (cfgdata_bytes(e)[i] != 0)
            return true;
    return false;
}

int profi_dect_station_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    // A missing pool and a missing element both give 0, so the page counts as disabled until the
    // switch is stored as nonzero.
    return pool && byte_at(pool, CFG_DECT_STATIONS_ON, 0) != 0 ? 1 : 0;
}

// Frame and help box come before the pool check, so they appear even when there is no pool or no
// description to build the table from.
void profi_dect_station_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    if (!pool || !pool->description)
        return;
    // The second port list is offered only when this value is above one; with a single port there
    // would be nothing different to choose.
    const bool two_ports = pool_value(pool, "#s0_int") > 1;

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_width(table, -100);
    visual_table_add_header_text(table, "", nullptr, 1, 0);
    for (const char *key : {"cfg_ds_s0", "cfg_ds_name", "cfg_ds_rfpi", "cfg_ds_fw"})
        visual_table_add_header_text(table, text(key), nullptr, 1, 0);
    const int stations = station_count(pool);
    for (int j = 0; j < stations; ++j) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        char number[128];
        // Stations are indexed from 0 but numbered from 1 on the page: index 0 is shown as station
        // 1.
        format_number_text(text("cfg_ds_nr"), j + 1, number, sizeof number);
        add_cell(row, visual_text_new(registry, nullptr, number, 0));

        // A station with an identity keeps its ports fixed. They have to be freed with the remove
        // button before other ports can be chosen.
        const bool editable = !dect_station_has_identity(pool, j);
        visual_object *ports = visual_layout_new(registry, "@width:100%", -100, nullptr);
        port_row(registry, ports, pool, j, 0, editable);
        if (two_ports)
            port_row(registry, ports, pool, j, 1, editable);
        add_cell(row, ports);

        visual_object *name = visual_input_new(
            registry, {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                   item_binding_field_name, text_binding(pool, CFG_DECT_STATION_TEXT_0(j))},
                       .size = 12,
                       .maxlength = 12,
                       .allowed = name_chars()});
        visual_object_set_ajax(name, 1);
        add_cell(row, name);

        visual_object *identity = visual_layout_new(registry, "tabcell", -100, nullptr);
        // The setter is null and the field read-only, so the identity cannot be typed here; on
        // this page only the remove button alters it.
        visual_object *rfpi = visual_input_new(
            registry, {.class_style = nullptr,
                       .binding = {key_param_binding_free, nullptr, rfpi_get, key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_DECT_STATION_TEXT_4(j), 0, 0, 0)},
                       .size = 12,
                       .maxlength = 12,
                       .allowed = "0123456789"});
        visual_input_set_read_only(rfpi);
        visual_object_set_ajax(rfpi, 1);
        visual_layout_add_cell(visual_layout_add_row(identity), -1, -1, 1, 1, 0, rfpi, nullptr);
        // A printed page has no use for a button, so there the cell holds the identity alone.
        if (!registry->print_mode) {
            char id[32];
            // The index makes the id unique within the table. Ten characters of prefix, at most
            // eleven for the number and the terminator make 22, which fits into 32.
            std::snprintf(id, sizeof id, "ds_remove_%i", j);
            visual_object *remove = visual_nav_button_new(registry, {.label = text("text_remove_cross"),
                                                                     .id = id,
                                                                     .target = page->name,
                                                                     .click = dect_station_remove,
                                                                     .user_data = as_arg(j)});
            // One click clears identity, ports and firmware together, hence the question first.
            visual_nav_button_set_confirm(remove, text("text_dect_del_cf"));
            visual_layout_add_cell(visual_layout_add_row(identity), -1, -1, 1, 1, 0, remove, nullptr);
        }
        add_cell(row, identity);

        visual_object *firmware = visual_input_new(
            registry, {.class_style = nullptr,
                       .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                   item_binding_field_name, text_binding(pool, CFG_DECT_STATION_TEXT_5(j))},
                       .size = 10,
                       .maxlength = 10,
                       .allowed = "0123456789ABCDEFabcdef"});
        visual_object_set_enabled(firmware, 0);
        visual_object_set_ajax(firmware, 1);
        add_cell(row, firmware);
    }
    visual_container_add(content, table);

    // The same check is asked twice with different second arguments: with 1 it decides whether the
    // options appear at all, with 0 whether the message about multicell is added below the
    // checkbox.
    if (feature(pool, "dect_multicell") && dect_stations_configured(pool, 1)) {
        visual_object *options = nullptr;
        visual_container_add(content,
                             page_fieldset_table(registry, nullptr, text("cfg_dect_options"), &options));
        visual_object *multicell =
            item_check(registry, nullptr, pool, CFG_DECT_MULTICELL_MODE, item_kind::flag, 1, 0);
        // The mode feeds station_count, so the table has to be built again with the number of rows
        // for the new mode.
        visual_object_set_flag(multicell, VO_SUBMIT_ON_CHANGE, 1);
        visual_table_row *row = visual_table_add_row(options, nullptr);
        visual_table_add_text_cell(row, text("cfg_dect_multicell"), "optiontext");
        add_cell(row, multicell, nullptr);
        if (!dect_stations_configured(pool, 0)) {
            row = visual_table_add_row(options, nullptr);
            visual_table_add_cell(row, visual_text_new(registry, "error", text("text_no_multicell"), 0),
                                  nullptr, -1, 0, 2, 1);
        }
    }
}

void profi_dect_station_second_pass(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    if (!pool || !pool->description)
        return;
    // The posted ports are in the pool by now. Ports, port types and subscriber kinds are derived
    // again first, so that titles and defaults are updated last, from the new state.
    pbx_info_physical_ports(pool);
    pbx_info_port_types(pool);
    pbx_info_subscriber_kinds(pool);
    page_titles_update(page->navigator, pool);
    reset_pool_defaults(pool, 1, 0, 0);
}

void dect_station_remove(navigator_object *navigator, void *station)
{
    cfg_pool *pool = session_pool(navigator);
    const int j = static_cast<int>(reinterpret_cast<std::intptr_t>(station));
    // The index comes from a page built earlier, so it is checked against the present count. If
    // the mode has changed and only 2 stations remain, a click for index 3 does nothing.
    if (!pool || !pool->description || j < 0 || j >= station_count(pool))
        return;
    static constexpr std::uint8_t no_identity[5] = {};
    // Zeros of full length are written, which dect_station_has_identity reads as no identity, so
    // the port lists are editable on the next build. The station's name is left as it is.
    pool_set_block(pool, CFG_DECT_STATION_TEXT_4(j), no_identity, sizeof no_identity, 0);
    pool_set_byte(pool, CFG_DECT_STATION_STATUS_3(j), 0, 0);
    pool_set_byte(pool, CFG_DECT_STATION_STATUS_6(j), 0, 0);
    // The ports go back to 255, not 0, because port_row treats 0 as a chosen port.
    pool_set_byte(pool, CFG_DECT_STATION_C1(j), 255, 0);
    pool_set_byte(pool, CFG_DECT_STATION_C2(j), 255, 0);
    pool_set_string(pool, CFG_DECT_STATION_TEXT_5(j), "", 0);
}

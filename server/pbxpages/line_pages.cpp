/*
 * Builds the setup pages for incoming calls, access rights, barred and free prefixes, phone ports
 * and external lines. The page functions lay out widgets; each bound widget carries a getter and
 * setter for one pool element, so values are read and written through the binding. One table
 * builder serves the three call assignments, the line settings and the SMS targets: a kind from 0
 * to 4 picks its headings and cells, which must stay in step. Port and line pages also have
 * prepare and posted hooks, which refresh derived pool data and do nothing unless the pool is
 * loaded.
 */
#include "server/pbxpages/line_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/bound_elements.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/external_lines_editor.h"
#include "server/pbxpages/components/phone_ports_editor.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/setup_pages.h"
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

using editor_kit::page_start;

// Subscribers an assignment may ring, and those that may be an SMS target.
constexpr int kAssignableKinds = 0xDA73DF;
// Each bit set here is also set in kAssignableKinds, so a possible SMS target is also a subscriber
// that an assignment may ring. Keep it a subset when adding a kind.
constexpr int kSmsTargetKinds = 0x82201F;
// Subscribers that dial out: the rows of the access-class page.
constexpr std::uint32_t kDialingKinds = 0x832EFF;

// In print the assignment boxes shrink to one column, and the button under an empty table is left
// out.
bool printing(visual_registry *registry)
{
    return registry->print_mode != 0;
}

// Stricter than page_pool: a pool that exists but is not loaded also gives null. The prepare and
// posted hooks go through here; the page builders take page_pool and check the pointer themselves
// where they read the pool directly.
cfg_pool *loaded_pool(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    return pool && pool->loaded ? pool : nullptr;
}

// The common frame with the page's help box; the content container.
visual_object *ajax(visual_object *widget)
{
    // The widget is handed back so that the call can wrap a constructor inside add_cell.
    visual_object_set_ajax(widget, 1);
    return widget;
}

// ---------------------------------------------------------------- incoming calls

visual_object *line_check(visual_registry *registry, cfg_pool *pool, int line, int field, int on, int off)
{
    // on and off are the stored values for a ticked and an unticked box. Passing them swapped, on
    // 0 and off 1, makes a ticked box stand for a stored 0. Each call makes its own binding and
    // passes field_binding_free along with it.
    return visual_bool_new(registry,
                           {.binding = {field_binding_free, as_setter<line_field_set>, line_field_get,
                                        field_binding_field_name, new_field_binding(pool, -1, line, field)},
                            .on_value = on,
                            .off_value = off});
}

// Uses the same getter and setter as line_check, so both widget types reach a line's settings by
// field number; the iterator and its argument supply the choices.
visual_object *line_drop(visual_registry *registry, cfg_pool *pool, int line, int field,
                         visual_list_iterator entries, void *argument)
{
    return visual_list_new(registry,
                           {.binding = {field_binding_free, as_setter<line_field_set>, line_field_get,
                                        field_binding_field_name, new_field_binding(pool, -1, line, field)},
                            .iterator = entries,
                            .argument = argument});
}

// Adds the cells behind the line's name. The first switch places the extension box that kinds 0 to
// 2 share, the second the cells of the single kind. Number and order must match the headings in
// line_assignment_table: two cells for kinds 0 and 1, three for 2, up to two for 3 and one for 4.
void add_assignment_cells(navigator_page *page, visual_registry *registry, cfg_pool *pool,
                          visual_table_row *row, int line, int kind, int compact, int columns)
{
    const int box_width = compact ? -50 : -1;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        visual_object *box =
            extension_bingobox(page, registry, line, kind, kAssignableKinds, columns, compact ? 1 : 0);
        // Without a box a blank cell still goes in; otherwise the active box would slide under the
        // heading for the users.
        if (box)
            add_cell(row, box, "tabcell", box_width);
        else
            empty_cell(row);
        break;
    }
    default:
        break;
    }
    switch (kind) {
    case 0: {
        // The selector is 0 while assignment 1 is active: the box shows the inverse.
        visual_object *active = ajax(line_check(registry, pool, line, 9, 0, 1));
        // On the combined page this box submits as soon as it is changed, since the box of
        // assignment 1 further down mirrors the same choice and cannot be operated there.
        if (compact)
            visual_object_set_flag(active, VO_SUBMIT_ON_CHANGE, 1);
        add_cell(row, active);
        break;
    }
    case 1: {
        visual_object *active = ajax(line_check(registry, pool, line, 99, 1, 0));
        // On the combined page the box of assignment 1 switches; this one shows it.
        if (compact)
            visual_object_set_enabled(active, 0);
        add_cell(row, active);
        break;
    }
    case 2:
        add_cell(row, line_check(registry, pool, line, 10, 1, 0));
        // The range argument packs two numbers into one int: 1 in the upper 16 bits and 8 in the
        // lower, 0x10008 in all.
        add_cell(row, line_drop(registry, pool, line, 11, visual_list_iter_range, int_arg(1 << 16 | 8)));
        break;
    case 3:
        // The feature decides whether the column exists, line_mode_allowed whether this line may
        // use it. A line that may not gets a blank cell, so the rhythm list next to it stays in
        // its own column.
        if (feature(pool, "busy_on_busy")) {
            if (line_mode_allowed(pool, line, 2))
                add_cell(row, ajax(line_check(registry, pool, line, 8, 1, 0)));
            else
                empty_cell(row);
        }
        if (feature(pool, "call_rhythm"))
            add_cell(row, line_drop(registry, pool, line, 12, call_rhythm_list,
                                    int_arg(call_rhythm_m_available(pool))));
        break;
    case 4: {
        // The chooser is bound to field 13 of the line, and kSmsTargetKinds narrows the
        // subscribers it offers.
        visual_object *target = number_chooser_list(
            registry, field_binding_free, as_setter<line_field_set>, line_field_get, field_binding_field_name,
            new_field_binding(pool, -1, line, 13), kSmsTargetKinds, 1, nullptr, -100);
        add_cell(row, target);
        break;
    }
    default:
        break;
    }
}

// The lines of the pool in table order: by port, each port's main line
// first, then its other lines by index.
std::vector<int> lines_in_port_order(cfg_pool *pool)
{
    // The sort key is kept beside the line's pool index, as the index is what the caller needs
    // after sorting.
    struct keyed {
        int key;
        int line;
    };
    // The caller must have checked pool->description, which is read here without a test.
    std::vector<keyed> order;
    for (int l = 0; l < PBX_LINES; ++l) {
        const std::uint8_t *line = pool->description->lines[l];
        const int port = line[LINE_PORT];
        // The remainder keeps the table access in bounds for a port number of PBX_S0_PORTS or
        // more; the sort key below still uses the full number.
        const std::uint8_t *lp = pool->description->line_ports[port % PBX_S0_PORTS];
        // Main line gets rank 0 and the others their index plus 1, so index 0 cannot tie with the
        // main line. On port 2 the main line has key 200 and a further line with index 3 has 204.
        // Ranks must stay below 100, that is indexes up to 98, or a line would sort among those of
        // the next port.
        const int rank = lp[LP_MAIN] == line[LINE_INDEX] ? 0 : line[LINE_INDEX] + 1;
        order.push_back({port * 100 + rank, l});
    }
    // Stable, so lines with equal keys stay in the order of their pool index.
    std::stable_sort(order.begin(), order.end(),
                     [](const keyed &a, const keyed &b) { return a.key < b.key; });
    std::vector<int> lines;
    for (const keyed &k : order)
        lines.push_back(k.line);
    return lines;
}

// Frame for a page that holds one full-size assignment table and nothing else; compact 0 gives the
// wide boxes and the switchable active box of assignment 1.
void incoming_page(navigator_page *page, visual_registry *registry, int kind)
{
    visual_object *content = page_start(page, registry);
    visual_container_add(content, line_assignment_table(page, registry, kind, 0));
}

} // namespace

// Returns a container rather than the table itself, because a button may have to follow the table.
// Kinds 0 to 2 are the call assignments, 3 the line settings, 4 the SMS targets; compact is set
// for the combined page.
visual_object *line_assignment_table(navigator_page *page, visual_registry *registry, int kind, int compact)
{
    cfg_pool *pool = page_pool(page);
    // Groups as (printing or compact) ? 1 : 8, so either condition alone brings the boxes down to
    // one column.
    const int columns = printing(registry) || compact ? 1 : 8;
    visual_object *container = visual_container_new(registry, nullptr, nullptr);
    visual_object *table = visual_table_new(registry, nullptr, "profi_ava", 0);
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    visual_container_add(container, table);

    visual_table_add_header_text(table, text("cfg_line_number"), "vistableheader@width:18em", 1, 0);
    auto header = [&](const char *key) { visual_table_add_header_text(table, text(key), nullptr, 1, 0); };
    // Each case lists its headings in the order in which add_assignment_cells adds the cells. For
    // kind 3 both places test the same features, so a switched-off feature drops heading and cell
    // together.
    switch (kind) {
    case 0:
    case 1:
        header("cfg_ava_users");
        header("cfg_ava_active");
        break;
    case 2:
        header("cfg_ava_users");
        header("cfg_ava_active");
        header("cfg_ava_num_calls");
        break;
    case 3:
        if (feature(pool, "busy_on_busy"))
            header("cfg_busy_on_busy");
        if (feature(pool, "call_rhythm"))
            header("cfg_call_rhythm");
        break;
    case 4:
        header("cfg_ava_sms");
        break;
    default:
        break;
    }
    // With no pool or no description the page still shows the table with its headings; everything
    // below reads the description.
    if (!pool || !pool->description)
        return container;

    // An extra first row for the rhythm of the users, not of a line: its list is bound to a system
    // option instead of a line field. The blank cell fills the busy-on-busy column. The row is not
    // counted in rows, so the hint about missing numbers can still appear below it.
    if (kind == 3 && feature(pool, "call_rhythm_int")) {
        visual_table_row *row = visual_table_add_row(table, text("cfg_user"));
        visual_table_add_text_cell(row, text("cfg_user"), "tabcell");
        if (feature(pool, "busy_on_busy"))
            empty_cell(row);
        add_cell(row, item_drop(registry, "listelement", pool, CFG_SYSTEM_OPTION_28, item_kind::flag,
                                call_rhythm_list, int_arg(call_rhythm_m_available(pool))));
    }

    int rows = 0;
    // One buffer serves all lines: it is cleared before each name and freed after the loop. A
    // return added inside the loop would have to free it too.
    safestring *name = safestring_new(64, 64);
    for (int l : lines_in_port_order(pool)) {
        const std::uint8_t *line = pool->description->lines[l];
        if (line[LINE_GROUP_STATE] == 1)
            continue; // a secondary number stands under its main number
        safestring_clear(name);
        line_display_name(pool, l, name, 1);
        // A line without a display name gets no row and does not count as one.
        if (name->length == 0)
            continue;
        // Copied into a std::string so that the suffix for group state 2 can be appended without
        // touching the shared buffer.
        std::string shown = safestring_cstr(name);
        if (line[LINE_GROUP_STATE] == 2)
            shown += std::string(" (") + text("text_ava_multi") + ")";
        visual_table_row *row = visual_table_add_row(table, shown.c_str());
        visual_table_add_cell(row, visual_text_new(registry, nullptr, shown.c_str(), 0), "tabcell",
                              compact ? 150 : -1, 0, 1, 1);
        add_assignment_cells(page, registry, pool, row, l, kind, compact, columns);
        ++rows;
    }
    safestring_free(name);

    // The hint leads to the page where lines are entered. The combined page calls this builder
    // three times, so there the button is held back until kind 2, the last table; otherwise an
    // empty pool would show it three times.
    if (!printing(registry) && rows == 0 && (!compact || kind == 2))
        visual_container_add(container, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                         .kind = 0,
                                                                         .label = text("err_no_numbers"),
                                                                         .image = "/images/dot.gif",
                                                                         .id = "err_profi_lines",
                                                                         .target = "profi_lines"}));
    return container;
}

void profi_ava_combined_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    static constexpr const char *titles[] = {"page_profi_ava_1", "page_profi_ava_2", "page_profi_ava_3"};
    // The loop index is both the title index and the kind. Kind 2 has to stay last, as the builder
    // puts its button for missing numbers under that table.
    for (int kind = 0; kind < 3; ++kind) {
        visual_container_add(content, visual_text_new(registry, "textb", text(titles[kind]), 0));
        visual_container_add(content, line_assignment_table(page, registry, kind, 1));
    }
}

void profi_ava_1_page(navigator_page *page, visual_registry *registry)
{
    incoming_page(page, registry, 0);
}

void profi_ava_2_page(navigator_page *page, visual_registry *registry)
{
    incoming_page(page, registry, 1);
}

void profi_ava_3_page(navigator_page *page, visual_registry *registry)
{
    incoming_page(page, registry, 2);
}

void profi_line_settings_page(navigator_page *page, visual_registry *registry)
{
    incoming_page(page, registry, 3);
}

void profi_ava_sms_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    if (!printing(registry))
        visual_table_set_width(table, -100);
    visual_table_add_header_text(table, "", nullptr, 1, 0);
    visual_table_add_header_text(table, text("cfg_hotline_name"), nullptr, 1, 0);
    visual_table_add_header_text(table, text("cfg_hotline_number"), nullptr, 1, 0);
    const int centres = pool_value(pool, "#sms");
    // Without the "sms" feature no centre rows appear, whatever count the pool gives; the headings
    // and the table of lines below remain.
    for (int n = 0; n < centres && feature(pool, "sms"); ++n) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        char label[256];
        // The numbered label is used from two centres on; a single centre gets the plain one.
        format_number_text(text(centres >= 2 ? "cfg_sms_srv_nr" : "cfg_sms_srv"), n, label, sizeof label);
        visual_table_add_text_cell(row, label, "tabcell");
        // Name and number of centre n are separate text elements with their own limits: 16
        // characters from the name set here, 24 from the dialling set in the next cell.
        add_cell(row, visual_input_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                              item_binding_get, item_binding_field_name,
                                                              text_binding(pool, CFG_TEXT_2(n))},
                                                  .size = 16,
                                                  .maxlength = 16,
                                                  .allowed = name_chars()}));
        add_cell(row, visual_input_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                              item_binding_get, item_binding_field_name,
                                                              text_binding(pool, CFG_TEXT_3(n))},
                                                  .size = 24,
                                                  .maxlength = 24,
                                                  .allowed = dial_chars()}));
    }
    visual_container_add(content, table);
    visual_container_add(content, page_line_breaks(registry, 1));
    visual_container_add(content, line_assignment_table(page, registry, 4, 0));
}

// ---------------------------------------------------------------- outgoing calls

namespace
{

// The line access of subscriber position i: the choice of the mode and the
// line or access list (with access lists), or the box of lines it may seize.
void add_line_access_cells(navigator_page *page, visual_registry *registry, cfg_pool *pool,
                           visual_table_row *row, int i)
{
    // Two numberings are in use: pool keys take the position i, functions about a subscriber take
    // first_subscriber plus i, wrapped to a byte. With a first subscriber of 250, position 10
    // becomes 260 & 0xFF = 4.
    const int subscriber = (first_subscriber(pool) + i) & 0xFF;
    const bool acl = feature(pool, "acl");
    // A missing element reads as 0xFFFF, so the decoding below has a defined word to work on in
    // that case too.
    int word = 0xFFFF;
    pool_get_word(pool, CFG_SUBSCRIBER_ACCESS_CLASS(i), &word, 0xFFFF);
    const int mode = tristate_decode(word, 0);
    if (acl) {
        // Both widgets in this cell are bound to the same access-class element and differ in the
        // part they name: 0 for the choice of the mode, 1 for the line or list. They share
        // tristate_set, so neither may be given a setter that overwrites the whole word.
        visual_object *cell = visual_container_new(registry, nullptr, nullptr);
        visual_container_add(
            cell, bound_choice_box(page, registry, key_param_binding_free, as_setter<tristate_set>,
                                   tristate_get, key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_SUBSCRIBER_ACCESS_CLASS(i), 0, 0, 0)));
        visual_container_add(
            cell, bound_select_list(page, registry, word, key_param_binding_free, as_setter<tristate_set>,
                                    tristate_get, key_param_binding_field_name,
                                    new_key_param_binding(pool, CFG_SUBSCRIBER_ACCESS_CLASS(i), 1, 0, 0)));
        add_cell(row, cell, "tabcell@vertical-align:top");
    } else {
        // Part 0 of the line-mask element is the set of lines, one of 32 entries each; part 1 of
        // the same element is the primary line chosen in the next cell. The common setter
        // mask_and_byte_set serves both.
        visual_object *box = visual_bingobox_new(
            registry, {.binding = {key_param_binding_free, as_setter<mask_and_byte_set>, mask_and_byte_get,
                                   key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_SUBSCRIBER_LINE_MASK(i), 0, 0, 0)},
                       .iterator = line_box,
                       .argument = int_arg(1),
                       .entries = 32,
                       .max_selected = 32,
                       .layout = 4});
        visual_bingobox_set_collapsible_rows(box, 2);
        visual_bingobox_set_all_label(box, text("text_all_numbers"));
        visual_bingobox_keep_unavailable_bits(box);
        add_cell(row, box);
    }
    // Mode 1 offers no choice of a primary line, yet the cell must be filled because the heading
    // is there. The mode counts only with access lists; without them the list below always
    // appears.
    if (acl && mode == 1) {
        empty_cell(row);
        return;
    }
    // In mode 2 the choices come from acl_line_list, which is given the access-class word without
    // its top bit: 0x8003 would pass 3. In the other cases line_list gets the subscriber number in
    // the upper 16 bits. The bound element is the same either way.
    visual_object *primary = acl && mode == 2
                                 ? param_drop(registry, "listelement", pool, CFG_SUBSCRIBER_LINE_MASK(i), 1,
                                              as_setter<mask_and_byte_set>, mask_and_byte_get, acl_line_list,
                                              int_arg(word & 0x7FFF))
                                 : param_drop(registry, "listelement", pool, CFG_SUBSCRIBER_LINE_MASK(i), 1,
                                              as_setter<mask_and_byte_set>, mask_and_byte_get, line_list,
                                              int_arg(subscriber << 16));
    visual_list_set_width(primary, -100);
    add_cell(row, primary, "tabcell@width:100%");
}

} // namespace

void profi_access_class_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = page_pool(page);
    // A setting for the whole system, so it stands in its own small table above the rows for the
    // single subscribers.
    if (feature(pool, "pb_ext_right")) {
        visual_object *options = nullptr;
        visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &options));
        visual_object *right =
            item_check(registry, nullptr, pool, CFG_SYSTEM_OPTION_10, item_kind::flag, 1, 0);
        visual_bool_set_label(right, text("cfg_pb_ext_right"));
        add_cell(visual_table_add_row(options, nullptr), right, "text");
    }

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_set_nowrap(table, 2);
    visual_table_set_width(table, -100);
    const bool one_line = feature(pool, "one_line_pbx");
    const bool ptp_column = !feature(pool, "ptmp_only");
    auto header = [&](const char *key) { visual_table_add_header_text(table, text(key), nullptr, 1, 0); };
    header("cfg_user");
    // These two headings belong to the two cells that add_line_access_cells adds; the row loop
    // tests one_line again so that both vanish together.
    if (!one_line) {
        header("cfg_ex_access_lines");
        header("cfg_ex_access_prim_line");
    }
    header("cfg_ex_access_class");
    header(feature(pool, "barring_ext") ? "cfg_ex_access_prefixes_ext" : "cfg_ex_access_prefixes");
    if (ptp_column)
        header("cfg_ex_access_ptp_send");
    visual_container_add(content, table);

    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    safestring *name = safestring_new(64, 64);
    // The counter starts at 1 to pass over position 0 when "skip_def_0" is set. The test of pool
    // in the condition leaves the table without rows when there is none.
    for (int i = feature(pool, "skip_def_0") ? 1 : 0; pool && i < count; ++i) {
        // s is the subscriber number for kind, name and user cell; i stays the position for the
        // option keys. Exchanging them would show one subscriber's name beside another's rights.
        const int s = (first + i) & 0xFF;
        if (!(subscriber_kind_of(pool, s) & kDialingKinds))
            continue;
        safestring_clear(name);
        extension_display_name(pool, s, name, 1);
        visual_table_row *row = visual_table_add_row(table, safestring_cstr(name));
        add_cell(row, pbx_user_cell(page, registry, s, 1), "tabcell", 150);
        if (!one_line)
            add_line_access_cells(page, registry, pool, row, i);
        add_cell(row, item_drop(registry, "listelement", pool, CFG_SUBSCRIBER_OPTION_1(i), item_kind::flag,
                                external_access_list, nullptr));
        // The same element, option 3 of the subscriber, is edited in two forms: as a block of four
        // region boxes with "barring_regions", as a single flag without it.
        if (feature(pool, "barring_regions")) {
            visual_object *regions =
                visual_bingobox_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                           item_binding_get, item_binding_field_name,
                                                           block_binding(pool, CFG_SUBSCRIBER_OPTION_3(i))},
                                               .iterator = barring_region_box,
                                               .entries = 4,
                                               .max_selected = 4,
                                               .layout = 2});
            add_cell(row, ajax(regions));
        } else {
            add_cell(row,
                     item_check(registry, nullptr, pool, CFG_SUBSCRIBER_OPTION_3(i), item_kind::flag, 1, 0));
        }
        // Whether the box is shown is decided per subscriber; one without it gets a blank cell as
        // long as the column has a heading.
        if (access_class_has_ptp(pool, i))
            add_cell(row,
                     item_check(registry, nullptr, pool, CFG_SUBSCRIBER_OPTION_6(i), item_kind::flag, 1, 0));
        else if (ptp_column)
            empty_cell(row);
    }
    safestring_free(name);

    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_container_add(content, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                   .kind = 0,
                                                                   .label = text("text_dial_setting"),
                                                                   .image = "/images/dot.gif",
                                                                   .target = "profi_dial"}));
    visual_registry_add(registry, page_line_breaks(registry, 1));
}

void profi_prefixes_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = page_pool(page);
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    const bool ext = feature(pool, "barring_ext");
    visual_table_add_header_text(table, "", nullptr, 1, 0);
    visual_table_add_header_text(table, text(ext ? "cfg_barring_ext_barred" : "cfg_zone_deny"), nullptr, 1,
                                 0);
    visual_table_add_header_text(table, text(ext ? "cfg_barring_ext_free" : "cfg_zone_near"), nullptr, 1, 0);
    visual_container_add(content, table);

    const int length = pool_value(pool, "barring_prefix_l");
    const int barred = pool_value(pool, "#prefix_barred");
    const int free_count = pool_value(pool, "#prefix_free");
    // Adds one input of prefix group ugrp, or a blank cell once that list has ended, since the two
    // lists can differ in length.
    auto prefix = [&](visual_table_row *row, int ugrp, int n, int count) {
        if (n >= count) {
            empty_cell(row);
            return;
        }
        add_cell(row, visual_input_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                              item_binding_get, item_binding_field_name,
                                                              text_binding(pool, CFG_PREFIX_GROUP, ugrp, n)},
                                                  .size = length,
                                                  .maxlength = length,
                                                  .allowed = dial_chars()}));
    };
    // Runs to the longer list. With 8 barred and 5 free prefixes there are 8 rows, and the free
    // cell is blank from n = 5, the sixth row.
    for (int n = 0; n < std::max(barred, free_count); ++n) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        char label[256];
        // Labels count from 1, while the pool key keeps the index from 0.
        format_number_text(text("cfg_prefix_nr"), n + 1, label, sizeof label);
        visual_table_add_text_cell(row, label, "tabcell");
        // Group 1 holds the barred prefixes and group 0 the free ones; the order of the two calls
        // follows the headings.
        prefix(row, 1, n, barred);
        prefix(row, 0, n, free_count);
    }
}

// ---------------------------------------------------------------- phone ports

void phone_ports_page_frame(navigator_page *page, visual_registry *registry, int kind_mask)
{
    // Common body of the three port pages; kind_mask tells the editor which kinds of port to
    // handle. When the editor returns null, the page consists of the frame and the hidden submit.
    visual_object *content = page_start(page, registry);
    if (visual_object *editor = phone_ports_editor(page, registry, kind_mask))
        visual_container_add(content, editor);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_phone_ports_analog_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    // Bit 0x02 joins the mask only if module_flags_all reports flag 0x2, which makes 0x06 instead
    // of 0x04.
    const int analog_systel = pool && (module_flags_all(pool) & 0x2) ? 0x02 : 0;
    phone_ports_page_frame(page, registry, 0x04 | analog_systel);
}

void profi_phone_ports_systel_page(navigator_page *page, visual_registry *registry)
{
    // The masks of the three pages, 0x51 here, 0x28 for DECT and at most 0x06 for analog, have no
    // bit in common, so no kind is asked for on two pages. A new bit should go to one of them
    // only.
    phone_ports_page_frame(page, registry, 0x51);
}

void profi_phone_ports_dect_page(navigator_page *page, visual_registry *registry)
{
    phone_ports_page_frame(page, registry, 0x28);
}

namespace
{

// Turns any non-zero value into 1 and gives 0 without a pool. It does not ask whether the pool is
// loaded.
int pool_value_set(navigator_page *page, const char *name)
{
    cfg_pool *pool = page_pool(page);
    return pool && variables_get_int(pool->pbx_values, name) != 0 ? 1 : 0;
}

} // namespace

int profi_phone_ports_analog_enabled(navigator_page *page)
{
    return pool_value_set(page, "has_analog");
}

int profi_phone_ports_systel_enabled(navigator_page *page)
{
    return pool_value_set(page, "has_dsystel");
}

int profi_phone_ports_dect_enabled(navigator_page *page)
{
    return pool_value_set(page, "has_dect");
}

void phone_ports_prepare(navigator_page *page)
{
    if (cfg_pool *pool = loaded_pool(page))
        pbx_info_physical_ports(pool);
}

void phone_ports_posted(navigator_page *page)
{
    cfg_pool *pool = loaded_pool(page);
    if (!pool)
        return;
    // The titles are updated last, when the port types, door and audio data and subscriber kinds
    // have been worked out anew from the posted settings.
    pbx_info_port_types(pool);
    pbx_info_audio_door_vio(pool);
    pbx_info_subscriber_kinds(pool);
    page_titles_update(page->navigator, pool);
}

// ---------------------------------------------------------------- external lines

void profi_lines_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    if (visual_object *editor = external_lines_editor(page, registry))
        visual_container_add(content, editor);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_lines_prepare(navigator_page *page)
{
    if (cfg_pool *pool = loaded_pool(page)) {
        pbx_info_s0_ports(pool);
        pbx_info_lines(pool);
    }
}

void profi_lines_posted(navigator_page *page)
{
    cfg_pool *pool = loaded_pool(page);
    if (!pool)
        return;
    pbx_info_line_variants(pool);
    if (pool->description) {
        // Stays 0 without the "dekade" feature and when the element is missing, so an offset left
        // from an earlier setting is cleared.
        int decade = 0;
        if (feature(pool, "dekade"))
            pool_get_byte(pool, CFG_NUMBER_OFFSET, &decade, 0);
        pool->description->number_offset = decade;
    }
    if (!feature(pool, "lan_on_pbx") && !feature(pool, "lan_with_modules"))
        return;
    // A LAN module keeps its own copy of the local prefix: kind byte 1,
    // the text, a closing 0.
    std::string field(1, '\1');
    // An area code "030" gives the five bytes 1, '0', '3', '0', 0. If the pool has no area code,
    // the field is just 1 and 0, which replaces an older copy in the modules with an empty text.
    if (const cfg_data *prefix = cfgp_find(pool, CFG_AREA_CODE)) {
        const char *bytes = reinterpret_cast<const char *>(cfgdata_bytes(prefix));
        // strnlen stops at the first 0 byte or at the element's length dl, so stored text without
        // a closing 0 is not read past its end.
        field.append(bytes, strnlen(bytes, static_cast<std::size_t>(prefix->dl)));
    }
    // Appended as a single character, so size() counts the closing 0 and the block written below
    // includes it.
    field += '\0';
    const int first = pool_value(pool, "first_lan_slot");
    const int last = first + pool_value(pool, "#max_lan_modules");
    // The range excludes last: first slot 2 with 3 modules covers slots 2, 3 and 4. The second
    // condition ends the loop before the group number, CFG_LAN_FIRST_GROUP plus slot, would exceed
    // 255.
    for (int slot = first; slot < last && CFG_LAN_FIRST_GROUP + slot < 256; ++slot)
        pool_set_block(pool, CFG_LAN_AREA_CODE(slot), field.data(), static_cast<int>(field.size()), 0);
}

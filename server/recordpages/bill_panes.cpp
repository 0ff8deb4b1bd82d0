/*
 * Draws the filter, archive and ring buffer panes of the billing page and carries out their clicks
 * and database writes. A pane takes its rows from a value handler, lets a row renderer put named
 * widgets into a group and places them by name in a table. Clicks either change handler rows,
 * which are written when the handler is committed, or run SQL on the shown table at once.
 * bill_editors_install has to run first: it connects the renderers and write functions to the
 * handlers and records which navigator each handler belongs to. Only one row of a navigator can be
 * in edit, and the panes lock their buttons meanwhile.
 */
#include "server/recordpages/bill_panes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/tools_date.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"
#include "server/recordpages/bill_filter.h"
#include "server/recordpages/bill_list.h"
#include "server/recordpages/bill_page.h"
#include "server/records/bill_db.h"
#include "server/records/bill_sql.h"
#include "server/records/contact_db.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_calendar.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// The navigator of each handler, for the write functions that need the
// session's user.
std::unordered_map<db_value_handler *, navigator_object *> g_navigators;

// Gives null while there is no pool manager or no pool of that name, so callers test the result
// and fall back to empty texts.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

bool admin(navigator_object *navigator)
{
    return user_is_admin(bill_user(navigator)) != 0;
}

bool editing(navigator_object *navigator)
{
    // Asks the manager and not a single handler, so an open edit in one pane also locks the
    // buttons of the others.
    return dbvh_manager_editing(vh_manager_of(navigator)) != nullptr;
}

bool in_edit(dbvh_row *row)
{
    return row->state == DBVH_NEW || row->state == DBVH_EDIT;
}

visual_object *text(visual_registry *registry, const std::string &value)
{
    return visual_text_new(registry, "text", value.c_str(), 0);
}

// "active" of a filter row: a checkbox that submits on change.
void add_active(dbvh_row *row, navigator_object *navigator, visuals_box *group)
{
    widget_binding b =
        db_column_binding_widget(db_column_binding_new(navigator, row, "active", DB_BIND_INT, nullptr, 1));
    visual_object *box = visual_bool_new(navigator->registry, {.binding = b});
    // The flag sends the page as soon as the box is ticked, so switching a filter takes effect
    // without a save button.
    visual_object_set_flag(box, VO_SUBMIT_ON_CHANGE, 1);
    visuals_box_add(group, "active", box, 0, 1);
}

visual_object *input(navigator_object *navigator, dbvh_row *row, const char *column, int size, int maxlength)
{
    widget_binding b =
        db_column_binding_widget(db_column_binding_new(navigator, row, column, DB_BIND_TEXT, nullptr, 1));
    return visual_input_new(navigator->registry, {.binding = b, .size = size, .maxlength = maxlength});
}

std::string caller_text(navigator_object *navigator, const char *number)
{
    // With the phone book switched off the number is shown as it is. Otherwise the contact text is
    // used, followed by the kind in brackets if there is one, in the form "name (kind)".
    if (!variables_get_int(navigator->vars, "use_pb"))
        return number;
    safestring *name = safestring_new(64, 64);
    safestring *kind = safestring_new(32, 32);
    contact_caller_text(number, name, kind);
    // The text is copied out before the two buffers are freed; returning a pointer into them would
    // leave it dangling.
    std::string out = safestring_cstr(name);
    if (*safestring_cstr(kind))
        out += std::string(" (") + safestring_cstr(kind) + ")";
    safestring_free(name);
    safestring_free(kind);
    return out;
}

// A new row of the handler with the user as owner, active, of the type.
dbvh_row *new_filter_row(navigator_object *navigator, const char *handler_name, int type)
{
    db_value_handler *handler = vh_find(navigator, handler_name);
    // No second row is started while another is in edit, and a handler that does not exist gives
    // null as well. Callers that fill in more values have to test for it.
    if (!handler || editing(navigator))
        return nullptr;
    dbvh_row *row = dbvh_add_row(handler, DBVH_NEW);
    dbvh_row_mark_new(row);
    // The owner set here is for the row on the page; own() sets it again from the session when the
    // row is written.
    variables_set(row->values, "owner", bill_owner(navigator));
    variables_set_int(row->values, "type", type);
    variables_set_int(row->values, "active", 1);
    return row;
}

// A pane: a container with a legend holding a table of the handler's rows.
struct pane {
    visual_object *box;
    visual_object *table;
};

// The table takes the class the page passes.
pane pane_new(visual_registry *registry, const char *class_style, const char *legend, const char *id)
{
    pane p;
    p.box = visual_container_new(registry, "@width:100%", nullptr);
    visual_container_set_legend(p.box, bill_text(legend));
    p.table = visual_table_new(registry, class_style, id, -1);
    visual_table_set_width(p.table, -100);
    visual_table_set_cellspacing(p.table, 0);
    visual_table_set_header_height(p.table, 20);
    visual_table_hide_header(p.table);
    // The table is already inside the box when the function returns. Callers go on adding rows
    // through p.table and hand only p.box to the page.
    visual_container_add(p.box, p.table);
    return p;
}

// One table row per handler row: the named widgets, then the row actions.
void list_rows(navigator_page *page, visual_registry *registry, pane &p, db_value_handler *handler,
               std::initializer_list<const char *> names, int flags, const char *confirm = nullptr)
{
    // The handler must not be null, because its rows are read without a test. The names give the
    // cells and their order, and a cell for the row actions follows them.
    navigator_object *navigator = page->navigator;
    int n = 0;
    for (dbvh_row *row : *handler->rows) {
        // A row whose deletion has been marked for writing is no longer shown, though it still
        // stands in the handler's list.
        if (row->state == DBVH_DELETE && row->write_mark)
            continue;
        // The counter moves only for rows that are shown, so the stripes keep alternating across a
        // skipped row. The first row gets "vistableodd".
        const char *row_class = n++ % 2 ? "vistableeven" : "vistableodd";
        visuals_box *group = visuals_box_new();
        group->edit_mode = in_edit(row) ? 1 : 0;
        // The builder puts its widgets into the group under the names searched below. A handler
        // without a builder leaves the group empty.
        if (handler->row_builder)
            handler->row_builder(row, navigator, group);
        visual_table_row *line = visual_table_add_row(p.table, nullptr);
        for (const char *name : names) {
            visual_object *widget = visuals_box_find(group, name);
            // A missing "p1" gets no cell at all, while other missing widgets get an empty text so
            // that the columns after them stay in place.
            if (!widget && std::strcmp(name, "p1") == 0)
                continue;
            // Applies to panes that ask for "active" and "p1" only, such as the time pane, whose
            // renderer adds two calendars while a row is edited. The list pane names "p2" itself
            // and so has three names, which keeps its two inputs in separate cells.
            if (std::strcmp(name, "p1") == 0 && visuals_box_find(group, "p2") && names.size() == 2) {
                // p1 and p2 share one cell.
                visual_object *both = visual_container_new(registry, nullptr, nullptr);
                visual_container_add(both, widget);
                visual_container_add(both, visuals_box_find(group, "p2"));
                widget = both;
            }
            visual_table_add_cell(line, widget ? widget : text(registry, ""), row_class, -1, 0, 1, 1);
        }
        visual_table_add_cell(
            line,
            db_row_actions(page, registry,
                           {.flags = flags, .row = row, .confirm_text = confirm, .loc = bill_texts()}),
            row_class, -1, 0, 1, 1);
        // The group only served the lookup by name, so it is freed once the row's widgets have
        // been placed in the table.
        visuals_box_free(group);
    }
}

visual_object *new_button(navigator_object *navigator, visual_registry *registry,
                          visual_nav_button_click click, void *data, const char *id)
{
    visual_object *button = visual_nav_button_new(registry, {.class_style = "imgbtn@margin-right:2px",
                                                             .kind = 0,
                                                             .image = "/images/new_sm_off.gif",
                                                             .id = id,
                                                             .click = click,
                                                             .user_data = data});
    // Locked during an edit, to match the click functions, which refuse a new row at that time.
    visual_object_set_enabled(button, editing(navigator) ? 0 : 1);
    return button;
}

std::string month_name(int month)
{
    return bill_text(loc_key_int("month_name", month));
}

// The condition of the user's filters and its values; the shown table.
struct filtered {
    // The three belong together: the values fill the placeholders of the condition in their order,
    // and the condition is meant for this table. An empty condition stands for no restriction, so
    // callers must then leave out the "where".
    std::string table;
    std::string condition;
    bill_values values;
};

filtered filtered_of(navigator_object *navigator)
{
    filtered f;
    f.table = bill_shown_table(navigator);
    bill_filter_where(navigator, &f.condition, &f.values);
    return f;
}

void count_again(navigator_object *navigator)
{
    // Needed after a change that the second pass does not see as a written row, such as SQL run
    // directly or a switch to another archive. Otherwise the page could keep a count and an offset
    // that belong to the old set of records.
    variables_set_int(navigator->vars, "skip_count", 0);
    if (db_value_handler *bill = vh_find(navigator, "vh_bill"))
        variables_set_int(bill->vars, "limit_offset", -1);
}

bool whole_number(const char *text)
{
    // Nine digits are the limit so that the number fits 32 bits: 999999999 is below 2147483647,
    // while ten digits could exceed it. Null, empty text, signs and blanks are refused; leading
    // zeros pass.
    if (!text || !*text || std::strlen(text) > 9)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

} // namespace

// ------------------------------------------------------------ direction list

namespace
{
struct inout_entry {
    const char *text;
    const char *image;
};
// The position is also the value of the entry, so reordering these rows would change what a choice
// stands for.
constexpr inout_entry kInout[] = {
    {"flt_inout_inout", "/images/bill_inout.gif"},
    {"flt_inout_in", "/images/bill_in.gif"},
    {"flt_inout_out", "/images/bill_out.gif"},
};
int inout_options(visual_list_entry *entry, void *, void *)
{
    // Advances before reading, so a walk has to start with the counter at -1 to offer entry 0.
    // Returning 0 ends the list after the third entry; the 3 must match the table.
    if (++entry->counter >= 3)
        return 0;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", bill_text(kInout[entry->counter].text));
    entry->image = kInout[entry->counter].image;
    entry->value = entry->counter;
    return 1;
}
const char *inout_id(void *)
{
    return "bill_inout";
}
} // namespace

visual_object *bill_direction_list(navigator_page *page, visual_registry *registry)
{
    // The binding has no free function because its data is the navigator itself, which the list
    // does not own.
    return visual_list_new_box(
        registry, {.binding = {nullptr, bill_inout_set, bill_inout_get, inout_id, page->navigator},
                   .iterator = inout_options,
                   .per_line = 3,
                   .width = -100});
}

// ------------------------------------------------------------ panes

visual_object *bill_time_pane(navigator_page *page, visual_registry *registry, const char *class_style)
{
    navigator_object *navigator = page->navigator;
    pane p = pane_new(registry, class_style, "flt_time", "pane_time");
    db_value_handler *handler = vh_find(navigator, "vh_filter_time");
    // With two names the calendars of an edited row end up in one cell, which keeps the pane at
    // three columns: the checkbox, the period and the actions.
    list_rows(page, registry, p, handler, {"active", "p1"}, DB_ROW_EDIT | DB_ROW_DELETE);

    // The current month and the four before it, and the new button.
    visual_object *quick = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_row *line = visual_layout_add_row(quick);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900, month = local.tm_mon + 1;
    int months[5][2];
    // Filled from the back, so the oldest month comes first and the current one last. In February
    // 2024 the loop stores 2024/2, 2024/1, then steps to month 12 of 2023 and stores 2023/12,
    // 2023/11 and 2023/10.
    for (int i = 4; i >= 0; --i) {
        months[i][0] = year;
        months[i][1] = month;
        if (--month == 0) {
            month = 12;
            --year;
        }
    }
    const bool locked = editing(navigator);
    for (const auto &m : months) {
        char label[8];
        // The precision cuts the month name to its first three bytes, so it fits the small button
        // and the 8-byte array whatever the translation's length.
        std::snprintf(label, sizeof label, "%.3s", month_name(m[1]).c_str());
        std::string from, to;
        // Day 0 asks for the whole month; filter_time_new_row passes a real day to the same
        // function and gets that single day.
        bill_period(m[0], m[1], 0, &from, &to);
        visual_object *button = bill_filter_button_new(navigator, registry, "pushbtn@width:100%", nullptr,
                                                       label, BILL_FILTER_TIME, from.c_str(), to.c_str());
        visual_object_set_enabled(button, locked ? 0 : 1);
        visual_layout_add_cell(line, -20, -1, 1, 1, 0, button, nullptr);
    }
    visual_layout_add_cell(line, -1, -1, 1, 1, 0,
                           new_button(navigator, registry, filter_time_new_row, nullptr, "new_time"),
                           nullptr);
    // Spans the three columns of the filter rows above, so the quick buttons do not widen the
    // first one.
    visual_table_add_cell(visual_table_add_row(p.table, nullptr), quick, nullptr, -100, 0, 3, 1);
    return p.box;
}

namespace
{
visual_object *simple_pane(navigator_page *page, visual_registry *registry, const char *class_style,
                           const char *legend, const char *handler_name, visual_nav_button_click click,
                           const char *id)
{
    navigator_object *navigator = page->navigator;
    pane p = pane_new(registry, class_style, legend, id);
    list_rows(page, registry, p, vh_find(navigator, handler_name), {"active", "p1"},
              DB_ROW_EDIT | DB_ROW_DELETE);
    // Prefixing the pane's id keeps the buttons apart on one page: "pane_line" gives
    // "new_pane_line".
    std::string new_id = std::string("new_") + id;
    visual_table_add_cell(visual_table_add_row(p.table, nullptr),
                          new_button(navigator, registry, click, nullptr, new_id.c_str()), nullptr, -100, 0,
                          3, 1);
    return p.box;
}
} // namespace

visual_object *bill_number_pane(navigator_page *page, visual_registry *registry, const char *class_style)
{
    return simple_pane(page, registry, class_style, "flt_number", "vh_filter_number", filter_number_new_row,
                       "pane_number");
}

visual_object *bill_line_pane(navigator_page *page, visual_registry *registry, const char *class_style)
{
    return simple_pane(page, registry, class_style, "flt_line", "vh_filter_line", filter_line_new_row,
                       "pane_line");
}

visual_object *bill_list_pane(navigator_page *page, visual_registry *registry, const char *class_style,
                              int type)
{
    navigator_object *navigator = page->navigator;
    // The column name supplies the language key, the widget ids and the handler's name. It
    // therefore has to match the handler names in bill_editors_install, for example "project_id"
    // for "vh_filter_project_id".
    const std::string column = bill_filter_column(type);
    const std::string legend = "flt_" + column;
    pane p = pane_new(registry, class_style, legend.c_str(), ("pane_" + column).c_str());
    list_rows(page, registry, p, vh_find(navigator, ("vh_filter_" + column).c_str()), {"active", "p1", "p2"},
              DB_ROW_EDIT | DB_ROW_DELETE);
    const bool locked = editing(navigator);
    visual_table_row *line = visual_table_add_row(p.table, nullptr);
    // The filter type travels as a number inside the user data pointer, and the click function
    // turns it back and checks it. Nothing is allocated, so nothing has to be freed.
    visual_object *automatic =
        visual_nav_button_new(registry, {.label = bill_text("text_auto_list"),
                                         .id = ("auto_" + column).c_str(),
                                         .click = bill_auto_list_click,
                                         .user_data = reinterpret_cast<void *>(static_cast<long>(type))});
    visual_object_set_enabled(automatic, locked ? 0 : 1);
    // This cell spans three columns and the next one takes the fourth, which matches the four
    // cells of a filter row: checkbox, value, name and actions.
    visual_table_add_cell(line, automatic, nullptr, -1, 0, 3, 1);
    visual_table_add_cell(line,
                          new_button(navigator, registry, filter_typed_new_row,
                                     reinterpret_cast<void *>(static_cast<long>(type)),
                                     ("new_" + column).c_str()),
                          nullptr, -1, 0, 1, 1);
    // The carrier pane ends here; the tools below assign project numbers to records and belong to
    // the other type.
    if (type != BILL_FILTER_PROJECT)
        return p.box;

    int on = 0;
    // Has to be created before the tools table, because it reports through on whether the assign
    // mode is active, and that decides the table's class and whether the further cells are built.
    visual_object *mode = bill_mode_button_new(
        page, registry, "pushbtn", "project_ewer_mode", bill_text("text_project_ewer"),
        "/images/bill_p_pick_d_off.gif", nullptr, "/images/bill_p_pick_e_off.gif", nullptr, &on);
    visual_object *tools = visual_table_new(registry, on ? "bingounsel" : "tabcell", "project_tools", -1);
    visual_table_hide_header(tools);
    visual_table_row *first = visual_table_add_row(tools, nullptr);
    visual_table_add_cell(first, mode, "bingounsel", -1, 0, 1, 1);
    if (on) {
        // Binds the input to the navigator variable that both assign buttons and their click
        // functions use, so the number stays there between the input and the click.
        widget_binding b = navigator_var_binding_of(
            navigator_var_binding_new(navigator, "project_ewer_value", "project_ewer_value", 0, 0));
        visual_table_add_cell(
            first,
            visual_input_new(registry, {.binding = b, .size = 6, .maxlength = 6, .allowed = "1234567890"}),
            "bingounsel", -1, 0, 1, 1);
        visual_object *view =
            visual_nav_button_new(registry, {.class_style = "pushbtn@width:100%",
                                             .label = bill_text("text_assign_project_id_to_view"),
                                             .id = "assign_view",
                                             .click = bill_assign_project_view_click});
        visual_nav_button_set_confirm(view, bill_text("text_assign_project_id_cf"));
        visual_table_add_cell(first, view, "bingounsel", -1, 0, 1, 1);
        visual_table_row *second = visual_table_add_row(tools, nullptr);
        // Fills the two columns under the mode button and the input, so that this button stands
        // below the one for the shown records.
        visual_table_add_cell(second, text(registry, ""), "bingounsel", -1, 0, 2, 1);
        visual_object *all =
            visual_nav_button_new(registry, {.class_style = "pushbtn@width:100%",
                                             .label = bill_text("text_assign_project_id_to_filtered"),
                                             .id = "assign_filtered",
                                             .click = bill_assign_project_filtered_click});
        // This button changes records that are not on the screen, so it asks first, as the other
        // assign button does.
        visual_nav_button_set_confirm(all, bill_text("text_assign_project_id_cf"));
        visual_table_add_cell(second, all, "bingounsel", -1, 0, 1, 1);
        visual_table_row *third = visual_table_add_row(tools, nullptr);
        visual_table_add_cell(third, text(registry, ""), "bingounsel", -1, 0, 2, 1);
        visual_table_add_cell(third, text(registry, bill_text("text_assign_project_id_single")), "bingounsel",
                              -1, 0, 1, 1);
    }
    visual_table_add_cell(visual_table_add_row(p.table, nullptr), tools, nullptr, -100, 0, 4, 1);
    return p.box;
}

namespace
{
const char *users_id(void *)
{
    return "bill_users";
}
} // namespace

// The class parameter has no name because it is not used: the bingo box does its own layout and
// there is no table to give the class to.
visual_object *bill_user_box(navigator_page *page, visual_registry *registry, const char *)
{
    visual_object *box = visual_container_new(registry, "@width:100%", nullptr);
    visual_container_set_legend(box, bill_text("flt_user"));
    // The limit on selected entries equals the number of entries, so the whole box can be ticked.
    // The binding's data is the navigator, hence no free function.
    visual_object *bingo = visual_bingobox_new(
        registry, {.binding = {nullptr, bill_users_bits_set, bill_users_bits_get, users_id, page->navigator},
                   .iterator = bill_user_options,
                   .argument = page->navigator,
                   .entries = BILL_USER_BOX_ENTRIES,
                   .max_selected = BILL_USER_BOX_ENTRIES,
                   .layout = -2});
    visual_bingobox_set_all_label(bingo, bill_text("text_deselect_all"));
    visual_container_add(box, bingo);
    return box;
}

int bill_user_options(bingobox_entry *entry, void *argument, void *)
{
    auto *navigator = static_cast<navigator_object *>(argument);
    // The choices of this walk over the entries, taken at its first.
    static std::vector<bill_user_choice> choices;
    ++entry->position;
    // The list is fetched once per walk, when the position reaches 0, and kept for the calls that
    // follow. A walk has to begin at the first entry, since one that started later would read the
    // choices of the walk before it.
    if (entry->position == 0)
        choices = navigator ? bill_user_choices(navigator) : std::vector<bill_user_choice>{};
    if (entry->position < 0 || entry->position >= static_cast<int>(choices.size()))
        return 0;
    const bill_user_choice &choice = choices[static_cast<std::size_t>(entry->position)];
    // An unavailable choice still returns 1. The walk goes on and the entry keeps its position, so
    // the positions of the entries after it do not shift.
    if (!choice.available) {
        entry->unavailable = 1;
        return 1;
    }
    cfg_pool *pool = local_pool();
    // Choices without a subscriber, or without a pool to look it up in, are shown by their
    // extension and get no icon.
    if (choice.subscriber >= 0 && pool) {
        safestring *out = safestring_new(64, 64);
        extension_display_name(pool, choice.subscriber, out, 1);
        std::snprintf(entry->text, BINGOBOX_TEXT_SIZE, "%s", safestring_cstr(out));
        safestring_free(out);
        entry->image = user_kind_icon(subscriber_kind_of(pool, choice.subscriber));
    } else {
        std::snprintf(entry->text, BINGOBOX_TEXT_SIZE, "%s",
                      bill_user_text(choice.extension, nullptr).c_str());
    }
    return 1;
}

int bill_line_options(visual_list_entry *entry, void *, void *)
{
    cfg_pool *pool = local_pool();
    for (;;) {
        if (entry->counter < 0)
            entry->counter = 0;
        if (++entry->counter > 63 || !pool)
            return 0;
        safestring *out = safestring_new(64, 64);
        line_display_name(pool, entry->counter, out, 1);
        const std::string name = safestring_cstr(out);
        safestring_free(out);
        if (name.empty())
            continue;
        std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", name.c_str());
        // The value is the line number and not the place in the list, because it is stored in the
        // filter's p2 and used there to look up the name.
        entry->value = entry->counter;
        return 1;
    }
}

visual_object *bill_archive_pane(navigator_page *page, visual_registry *registry, const char *class_style)
{
    navigator_object *navigator = page->navigator;
    pane p = pane_new(registry, class_style, "text_archive_name", "pane_archive");
    db_value_handler *handler = vh_find(navigator, "vh_archives");
    const bool is_admin = admin(navigator);
    const bool locked = editing(navigator);
    const std::string shown = bill_shown_table(navigator);
    visual_table_row *head = visual_table_add_row(p.table, nullptr);
    // The headings span 2 and 3 columns, which makes the five of a full row: image, name, count,
    // move button and actions.
    visual_table_add_cell(head, text(registry, bill_text("text_archive_name")), "vistableheader", -1, 0, 2,
                          1);
    visual_table_add_cell(head, text(registry, bill_text("text_archive_count")), "vistableheader", -1, 0, 3,
                          1);
    int n = 0;
    for (dbvh_row *row : *handler->rows) {
        const char *row_class = n++ % 2 ? "vistableeven" : "vistableodd";
        visuals_box *group = visuals_box_new();
        // A row in edit gets 1, the other rows get -1 while some row of the navigator is being
        // edited, and 0 otherwise.
        group->edit_mode = in_edit(row) ? 1 : (locked ? -1 : 0);
        archive_row_render(row, navigator, group);
        // The archive on display is found by its table name, the same text that archive_view_click
        // stores, and its image and name cells get the highlight colour.
        const bool current = shown == variables_get_or_empty(row->values, "tablename");
        const char *mark = current ? "@background-color:#ffcb33;" : row_class;
        visual_table_row *line = visual_table_add_row(p.table, nullptr);
        visual_object *image = visual_text_new(registry, nullptr, "", 0);
        visual_text_set_image(image, "/images/bill_archive.gif", -1, -1);
        visual_table_add_cell(line, image, mark, -10, 0, 1, 1);
        visual_table_add_cell(line, visuals_box_find(group, "archivename"), mark, -30, 0, 1, 1);
        visual_table_add_cell(line, visuals_box_find(group, "count"), row_class, -15, 0, 1, 1);
        if (!locked && is_admin)
            visual_table_add_cell(line, visuals_box_find(group, "move"), row_class, -20, 0, 1, 1);
        // Only rows with an id above 1 can be changed. Ids 0 and 1 are the standard table and the
        // trash, which the renderer labels with fixed texts.
        const int flags =
            is_admin && variables_get_int(row->values, "id") > 1 ? DB_ROW_EDIT | DB_ROW_DELETE_ASK : 0;
        visual_table_add_cell(line,
                              db_row_actions(page, registry,
                                             {.flags = flags,
                                              .row = row,
                                              .confirm_text = bill_text("text_del_arch_cf"),
                                              .loc = bill_texts()}),
                              row_class, -1, 0, 1, 1);
        visuals_box_free(group);
    }
    visual_container_set_legend(p.box, bill_text("text_archive_name"));
    // Deleting records and adding an archive are offered to administrators only, and not during an
    // edit. The click functions check the user again.
    if (is_admin && !locked) {
        visual_object *tools = visual_table_new(registry, "@width:100%", "archive_tools", -1);
        visual_table_hide_header(tools);
        visual_table_row *line = visual_table_add_row(tools, nullptr);
        visual_object *del = visual_nav_button_new(
            registry,
            {.label = bill_text("text_del_rec"), .id = "del_rec", .click = bill_delete_records_click});
        visual_nav_button_set_confirm(del, bill_text("text_del_rec_cf"));
        visual_table_add_cell(line, del, "@text-align:right", -1, 0, 1, 1);
        visual_table_add_cell(line, text(registry, ""), nullptr, -1, 0, 1, 1);
        visual_table_add_cell(line, new_button(navigator, registry, archive_new_row, nullptr, "new_archive"),
                              nullptr, -1, 0, 1, 1);
        visual_container_add(p.box, tools);
    }
    return p.box;
}

visual_object *bill_ringbuffer_pane(navigator_page *page, visual_registry *registry, const char *class_style)
{
    navigator_object *navigator = page->navigator;
    pane p = pane_new(registry, class_style, "text_ringbuffer", "pane_ringbuffer");
    bill_pool *pool = bill_pools ? billpool_manager_find(bill_pools, "local") : nullptr;
    // Without a pool the level is -1, the same value as for an unknown state, so both end in the
    // same message; -2 means that the buffer is not supported.
    const int level = pool ? pool->fill_level : -1;
    const int size = pool ? pool->fill_max : -1;
    std::string state;
    if (level == -2) {
        state = bill_text("text_ringbuffer_unsup");
    } else if (level == -1) {
        state = bill_text("text_ringbuffer_nn");
    } else {
        state = bill_text("text_ringbuffer_state");
        // Each round replaces the first placeholder still left, so the level goes into the first
        // and the size into the second. With 12 and 200, "%i of %i" becomes "12 of 200".
        for (int value : {level, size})
            if (const std::size_t at = state.find("%i"); at != std::string::npos)
                state.replace(at, 2, std::to_string(value));
    }
    visual_table_row *line = visual_table_add_row(p.table, nullptr);
    visual_table_add_cell(line, text(registry, state), "tabcell", -50, 0, 1, 1);
    // Both buttons lead to the job page of this session, because the click only starts a job.
    // ringbuffer() sets the page to come back to.
    const std::string job = std::string("/job?JXSID=") + navigator->session->id;
    visual_object *query = visual_nav_button_new(registry, {.class_style = "pushbtn@width:100%",
                                                            .label = bill_text("text_ringbuffer_query"),
                                                            .id = "rb_query",
                                                            .target = job.c_str(),
                                                            .click = bill_ringbuffer_query_click});
    visual_object *clear = visual_nav_button_new(registry, {.class_style = "pushbtn@width:100%",
                                                            .label = bill_text("text_ringbuffer_clear"),
                                                            .id = "rb_clear",
                                                            .target = job.c_str(),
                                                            .click = bill_ringbuffer_clear_click});
    visual_nav_button_set_confirm(clear, bill_text("text_ringbuffer_cf"));
    // Clearing needs a known level, and 0 counts as known. The query button stays enabled, since a
    // query is how an unknown level gets filled in.
    visual_object_set_enabled(clear, level >= 0 ? 1 : 0);
    visual_table_add_cell(line, query, nullptr, 60, 0, 1, 1);
    visual_table_add_cell(line, clear, nullptr, 60, 0, 1, 1);
    return p.box;
}

// ------------------------------------------------------------ pane actions

void bill_auto_list_click(navigator_object *navigator, void *data)
{
    const int type = static_cast<int>(reinterpret_cast<long>(data));
    // The type comes out of a pointer and selects a column name for SQL, so only the two types
    // that have a list pane are let through.
    if (type != BILL_FILTER_CARRIER && type != BILL_FILTER_PROJECT)
        return;
    sqlite3 *db = bill_db();
    if (!db)
        return;
    const std::string c = bill_filter_column(type);
    const std::string table = "\"" + bill_shown_table(navigator) + "\"";
    // The values are collected first and the block ends the select before filters are added and
    // committed, so no open read on the table overlaps with the writes.
    std::vector<std::string> found;
    {
        // Grouping returns each different value once, whatever number of records carries it.
        bill_statement s(db, "select " + c + ", count(" + c + ") from " + table + " group by " + c);
        if (!s)
            return;
        while (s.step() == SQLITE_ROW)
            found.push_back(s.text(0));
    }
    cfg_pool *pool = local_pool();
    for (const std::string &value : found) {
        std::string name;
        bool named = false;
        // Records without a value become one filter with the name "-", because an empty entry
        // could not be recognised in the list.
        if (value.empty()) {
            name = "-";
            named = true;
        } else if (type == BILL_FILTER_CARRIER && pool) {
            // Compares the value with up to 8 carrier codes of the pool and takes the label stored
            // under the same index. The search stops at the first match, even if that entry has no
            // label.
            for (int i = 0; i < 8 && !named; ++i) {
                char *code = nullptr;
                if (pool_get_string(pool, 60, 1, i, &code) && code && value == code) {
                    char *label = nullptr;
                    if (pool_get_string(pool, 60, 0, i, &label) && label)
                        name = label;
                    jx_free(label);
                    named = true;
                }
                // The pool hands out the strings through the pointer, so code and label are freed
                // in each round; name keeps its own copy.
                jx_free(code);
            }
        }
        // A null name tells bill_filter_add that none was found, which differs from an empty name.
        bill_filter_add(navigator, 0, type, value.c_str(), named ? name.c_str() : nullptr, "", "");
    }
    // The additions are written here in one transaction and not left for later, because the two
    // list handlers below load them from the database.
    if (db_value_handler *filters = vh_find(navigator, "vh_filter")) {
        const bool began = bill_exec_script(db, "BEGIN TRANSACTION");
        dbvh_commit_rows(filters);
        if (began && !bill_exec_script(db, "COMMIT"))
            bill_exec_script(db, "ROLLBACK");
    }
    // The filters were committed through "vh_filter", so the handlers behind the two panes do not
    // have the new rows until they are loaded again.
    for (const char *name : {"vh_filter_carrier", "vh_filter_project_id"})
        if (db_value_handler *h = vh_find(navigator, name))
            dbvh_reload(h, nullptr);
}

void bill_assign_project_view_click(navigator_object *navigator, void *)
{
    const char *value = variables_get(navigator->vars, "project_ewer_value");
    db_value_handler *bill = vh_find(navigator, "vh_bill");
    if (!whole_number(value) || !bill)
        return;
    // Works on the rows loaded for the current view only. They are just marked as changed; the
    // writing is done by bill_record_update when "vh_bill" is committed.
    for (dbvh_row *row : *bill->rows) {
        variables_set(row->values, "project_id", value);
        dbvh_row_mark_changed(row);
    }
}

void bill_assign_project_filtered_click(navigator_object *navigator, void *)
{
    const char *value = variables_get(navigator->vars, "project_ewer_value");
    sqlite3 *db = bill_db();
    if (!whole_number(value) || !db)
        return;
    filtered f = filtered_of(navigator);
    // The project number comes first because its placeholder stands in the "set" part, ahead of
    // those in the condition. With 42 and one filter value X the list is 42, X.
    bill_values values{bill_value::of(std::atoll(value))};
    values.insert(values.end(), f.values.begin(), f.values.end());
    // Without an active filter there is no "where", and the number goes to the whole shown table.
    bill_exec(db,
              "update \"" + f.table + "\" set project_id=?" +
                  (f.condition.empty() ? "" : " where " + f.condition),
              values);
    // The statement bypasses the handlers, so nothing counts it as a written row. A filter on the
    // project can now match other records, which makes the old count useless.
    count_again(navigator);
}

void bill_delete_records_click(navigator_object *navigator, void *)
{
    sqlite3 *db = bill_db();
    if (!db || !admin(navigator))
        return;
    filtered f = filtered_of(navigator);
    // The filters decide what is deleted, so with none active the shown table is emptied. The
    // button asks for confirmation before this runs.
    bill_exec(db, "delete from \"" + f.table + "\"" + (f.condition.empty() ? "" : " where " + f.condition),
              f.values);
    count_again(navigator);
}

namespace
{
void ringbuffer(navigator_object *navigator, int clear)
{
    if (!admin(navigator))
        return;
    job_factory_log_query(navigator->session, clear);
    // Tells the job page where to go once the job is done. It is set for the query and the
    // clearing alike.
    variables_set(navigator->session->vars, "return_page", "top");
}
} // namespace

void bill_ringbuffer_query_click(navigator_object *navigator, void *)
{
    ringbuffer(navigator, 0);
}

void bill_ringbuffer_clear_click(navigator_object *navigator, void *)
{
    ringbuffer(navigator, 1);
}

// ------------------------------------------------------------ row renderers

void filter_time_row_render(dbvh_row *row, navigator_object *navigator, void *group_data)
{
    auto *group = static_cast<visuals_box *>(group_data);
    visual_registry *registry = navigator->registry;
    add_active(row, navigator, group);
    const char *p1 = variables_get_or_empty(row->values, "p1");
    const char *p2 = variables_get_or_empty(row->values, "p2");
    // Dates are numbers of the form yyyymmdd, so division and remainder take them apart: 20240229
    // gives 20240229 / 10000 = 2024, 202402 % 100 = 2 and 29.
    const long d1 = date_from_text(p1), d2 = date_from_text(p2);
    const long t1 = time_from_text(p1) / 10000, t2 = time_from_text(p2) / 10000; // hhmm
    const int y1 = static_cast<int>(d1 / 10000), m1 = static_cast<int>(d1 / 100 % 100),
              day1 = static_cast<int>(d1 % 100);
    const int y2 = static_cast<int>(d2 / 10000), m2 = static_cast<int>(d2 / 100 % 100),
              day2 = static_cast<int>(d2 % 100);
    // A period counts as whole days when it runs from 0:00 to 23:59, which is what the short forms
    // below rely on.
    const bool whole_days = t1 == 0 && t2 == 2359;
    char out[64];
    // Shortens the common periods. 1 January to 31 December of one year shows as "2024", and 1 to
    // 29 February 2024 as the month's name and the year, since days_in_month gives 29 there. Rows
    // in edit skip both forms because they need the inputs.
    if (!in_edit(row) && whole_days && y1 == y2 && m1 == 1 && day1 == 1 && m2 == 12 && day2 == 31) {
        std::snprintf(out, sizeof out, "%.4i", y1);
    } else if (!in_edit(row) && whole_days && y1 == y2 && m1 == m2 && day1 == 1 &&
               day2 == days_in_month(y2, m2)) {
        std::snprintf(out, sizeof out, "%s %.4i", month_name(m1).c_str(), y1);
    } else if (in_edit(row) || !whole_days) {
        // Calendars are used for rows in edit and also for periods with a time of day, as the
        // texts below have no room for hours. list_rows puts the two into one cell.
        for (const char *column : {"p1", "p2"}) {
            widget_binding b = db_column_binding_widget(
                db_column_binding_new(navigator, row, column, DB_BIND_TEXT, nullptr, 1));
            visual_object *calendar = visual_calendar_new(registry, {.binding = b, .with_time = 1});
            visual_calendar_set_years(calendar, 1996, 2010);
            visuals_box_add(group, column, calendar, 0, 0);
        }
        // "p1" is already in the group, so the text below must not be added as well.
        return;
    } else if (d1 == d2) {
        std::snprintf(out, sizeof out, "%.2i.%.2i.%.4i", day1, m1, y1);
    } else {
        std::snprintf(out, sizeof out, "%.2i.%.2i.%.4i - %.2i.%.2i.%.4i", day1, m1, y1, day2, m2, y2);
    }
    visuals_box_add(group, "p1", text(registry, out), 0, 0);
}

void filter_number_row_render(dbvh_row *row, navigator_object *navigator, void *group_data)
{
    auto *group = static_cast<visuals_box *>(group_data);
    add_active(row, navigator, group);
    if (in_edit(row))
        visuals_box_add(group, "p1", input(navigator, row, "p1", 20, 50), 1, 0);
    else
        visuals_box_add(
            group, "p1",
            text(navigator->registry, caller_text(navigator, variables_get_or_empty(row->values, "p1"))), 0,
            0);
}

void filter_line_row_render(dbvh_row *row, navigator_object *navigator, void *group_data)
{
    auto *group = static_cast<visuals_box *>(group_data);
    add_active(row, navigator, group);
    if (in_edit(row)) {
        // The list is bound to p2, the line number, although the widget is named "p1", which is
        // the cell the pane looks for. p1 itself is filled with the line's name by line_text when
        // the row is written.
        widget_binding b =
            db_column_binding_widget(db_column_binding_new(navigator, row, "p2", DB_BIND_INT, nullptr, 1));
        visuals_box_add(group, "p1",
                        visual_list_new_box(navigator->registry, {.class_style = "tabcell",
                                                                  .binding = b,
                                                                  .iterator = bill_line_options,
                                                                  .per_line = 32,
                                                                  .width = -100}),
                        1, 0);
        return;
    }
    // Stays empty when there is no pool, so the row still gets its cell.
    safestring *out = safestring_new(64, 64);
    if (cfg_pool *pool = local_pool())
        line_display_name(pool, variables_get_int(row->values, "p2"), out, 1);
    visuals_box_add(group, "p1", text(navigator->registry, safestring_cstr(out)), 0, 0);
    safestring_free(out);
}

void filter_typed_row_render(dbvh_row *row, navigator_object *navigator, void *group_data)
{
    auto *group = static_cast<visuals_box *>(group_data);
    add_active(row, navigator, group);
    // Inputs are built whether or not the row is in edit, unlike in the number and line filters.
    // p1 allows 15 characters and p2 allows 20.
    visuals_box_add(group, "p1", input(navigator, row, "p1", 15, 15), 1, 0);
    visuals_box_add(group, "p2", input(navigator, row, "p2", 15, 20), 0, 0);
}

void archive_row_render(dbvh_row *row, navigator_object *navigator, void *group_data)
{
    auto *group = static_cast<visuals_box *>(group_data);
    visual_registry *registry = navigator->registry;
    const int id = variables_get_int(row->values, "id");
    const char *table = variables_get_or_empty(row->values, "tablename");
    // The test for an empty name keeps a new archive, which has no table yet, from being taken for
    // the one on display.
    const bool current = bill_shown_table(navigator) == table && *table;
    // The labels of ids 0 and 1 come from the language table, so they follow the user's language;
    // other archives show the name stored with them.
    const std::string label = id == 0   ? bill_text("text_standard")
                              : id == 1 ? bill_text("text_trash")
                                        : variables_get_or_empty(row->values, "archivename");
    if (in_edit(row)) {
        visuals_box_add(group, "archivename", input(navigator, row, "archivename", 30, 50), 1, 0);
    } else {
        visual_object *view = bill_action_button_new(navigator, registry, "flatbtn", nullptr, label.c_str(),
                                                     row, archive_view_click);
        visuals_box_add(group, "archivename", view, 0, current ? 0 : 1);
    }
    if (current) {
        // The shown table is the source of a move, so its own row gets an empty text in place of
        // the button. That also keeps the column filled.
        visuals_box_add(group, "move", text(registry, ""), 0, 1);
    } else {
        visual_object *move = visual_nav_button_new(
            registry,
            {.image = "/images/bill_archive_move_off.gif", .click = archive_move_click, .user_data = row});
        visual_nav_button_set_tooltip(move, bill_text("text_move_rec"));
        // Names the target in the question by replacing the first "%s". A translation without the
        // placeholder is used as it is.
        std::string confirm = bill_text("text_move_rec_cf");
        if (const std::size_t at = confirm.find("%s"); at != std::string::npos)
            confirm.replace(at, 2, label);
        visual_nav_button_set_confirm(move, confirm.c_str());
        visuals_box_add(group, "move", move, 0, 1);
    }
    std::string count;
    sqlite3 *db = bill_db();
    // The name becomes part of the SQL text, so it is first checked to be a record table. A new
    // row or an unknown table gets an empty count.
    if (*table && db && bill_is_record_table(db, table)) {
        bill_statement s(db, std::string("select count(*) as c from \"") + table + "\"");
        if (s && s.step() == SQLITE_ROW)
            count = s.text(0);
    }
    // For the shown archive the matching records stand before the total, as in "12/340". The first
    // number is the navigator's "count", which the record list or the charts have to set before
    // this pane is drawn.
    if (current)
        count = std::string(variables_get_or_empty(navigator->vars, "count")) + "/" + count;
    visuals_box_add(group, "count", text(registry, count), 0, 0);
}

// ------------------------------------------------------------ new rows and clicks

void filter_time_new_row(navigator_object *navigator, void *)
{
    dbvh_row *row = new_filter_row(navigator, "vh_filter_time", BILL_FILTER_TIME);
    if (!row)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string from, to;
    // Starts the filter with today, so the row holds a valid period even if the user saves it
    // unchanged.
    bill_period(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, &from, &to);
    variables_set(row->values, "p1", from.c_str());
    variables_set(row->values, "p2", to.c_str());
}

void filter_number_new_row(navigator_object *navigator, void *)
{
    new_filter_row(navigator, "vh_filter_number", BILL_FILTER_NUMBER);
}

void filter_line_new_row(navigator_object *navigator, void *)
{
    new_filter_row(navigator, "vh_filter_line", BILL_FILTER_LINE);
}

void filter_typed_new_row(navigator_object *navigator, void *data)
{
    const int type = static_cast<int>(reinterpret_cast<long>(data));
    // The type picks the handler by its column name, so a number outside the two list types ends
    // here.
    if (type != BILL_FILTER_CARRIER && type != BILL_FILTER_PROJECT)
        return;
    new_filter_row(navigator, (std::string("vh_filter_") + bill_filter_column(type)).c_str(), type);
}

void archive_new_row(navigator_object *navigator, void *)
{
    db_value_handler *handler = vh_find(navigator, "vh_archives");
    if (!handler || !admin(navigator) || editing(navigator))
        return;
    dbvh_row *row = dbvh_add_row(handler, DBVH_NEW);
    dbvh_row_mark_new(row);
    // The empty table name marks the archive as not yet created: the renderer neither highlights
    // it nor counts its records.
    variables_set(row->values, "tablename", "");
}

void archive_view_click(navigator_object *navigator, void *data)
{
    auto *row = static_cast<dbvh_row *>(data);
    // This variable decides which table bill_shown_table returns, and with it the target of the
    // filters, the export and the delete button.
    variables_set(navigator->vars, "bill_arch", variables_get_or_empty(row->values, "tablename"));
    count_again(navigator);
}

void archive_move_click(navigator_object *navigator, void *data)
{
    auto *row = static_cast<dbvh_row *>(data);
    sqlite3 *db = bill_db();
    if (!db || !admin(navigator))
        return;
    filtered f = filtered_of(navigator);
    // Moves the records that match the filters from the shown table into that of the clicked row.
    // A null condition stands for no filter, and then the whole table is moved.
    bill_archive_move(db, f.table.c_str(), variables_get_or_empty(row->values, "tablename"),
                      f.condition.empty() ? nullptr : f.condition.c_str(), f.values);
    count_again(navigator);
}

// ------------------------------------------------------------ write functions

namespace
{
navigator_object *navigator_of(db_value_handler *handler)
{
    // A handler that bill_editors_install has not seen gives null. The record and archive
    // functions refuse to write in that case, since the user's rights cannot be checked.
    auto it = g_navigators.find(handler);
    return it == g_navigators.end() ? nullptr : it->second;
}

void own(db_value_handler *handler, dbvh_row *row)
{
    navigator_object *navigator = navigator_of(handler);
    // Sets the owner from the session at each write, replacing whatever the row carried, so a
    // filter is stored under the user who saves it. Without a navigator the owner is empty.
    variables_set(row->values, "owner", navigator ? bill_owner(navigator) : "");
}

void line_text(dbvh_row *row)
{
    safestring *out = safestring_new(32, 32);
    // p1 is derived from p2 and stored with the row, so the two agree after each write. Without a
    // pool p1 becomes empty.
    if (cfg_pool *pool = local_pool())
        line_name(pool, variables_get_int(row->values, "p2"), out);
    variables_set(row->values, "p1", safestring_cstr(out));
    safestring_free(out);
}
} // namespace

int filter_insert(db_value_handler *handler, dbvh_row *row)
{
    own(handler, row);
    return dbvh_insert_row(handler, row);
}

int filter_update(db_value_handler *handler, dbvh_row *row)
{
    own(handler, row);
    return dbvh_update_row(handler, row);
}

int filter_line_insert(db_value_handler *handler, dbvh_row *row)
{
    // Has to run before the row is written, because the name it puts into p1 is saved by the same
    // insert.
    line_text(row);
    return filter_insert(handler, row);
}

int filter_line_update(db_value_handler *handler, dbvh_row *row)
{
    line_text(row);
    return filter_update(handler, row);
}

int bill_record_update(db_value_handler *handler, dbvh_row *row)
{
    navigator_object *navigator = navigator_of(handler);
    sqlite3 *db = handler->database;
    const char *project = variables_get(row->values, "project_id");
    const char *rowid = variables_get(row->values, "_ROWID_");
    // Both texts must be plain digits of at most nine places; an empty project number is refused
    // too. Returning 0 reports the failure to the commit, and the second pass then takes back this
    // handler's rows.
    if (!navigator || !db || !whole_number(project) || !whole_number(rowid))
        return 0;
    filtered f = filtered_of(navigator);
    // The order follows the placeholders: the project in "set", the row id, then the values of the
    // filters.
    bill_values values{bill_value::of(std::atoll(project)), bill_value::of(std::atoll(rowid))};
    values.insert(values.end(), f.values.begin(), f.values.end());
    // The filters are part of the condition, so a record that does not match them is left alone
    // even if its row id is right. The brackets are needed because "and" binds tighter than "or",
    // and a filter with "or" would otherwise reach other records.
    return bill_exec(db,
                     "update \"" + f.table + "\" set project_id=? where _ROWID_=?" +
                         (f.condition.empty() ? "" : " and (" + f.condition + ")"),
                     values)
               ? 1
               : 0;
}

int archive_insert(db_value_handler *handler, dbvh_row *row)
{
    navigator_object *navigator = navigator_of(handler);
    if (!navigator || !admin(navigator))
        return 0;
    // Creates the archive from its name alone; the table name in the row is still empty at this
    // point.
    return bill_archive_create(handler->database, variables_get_or_empty(row->values, "archivename")) ? 1 : 0;
}

int archive_delete(db_value_handler *handler, dbvh_row *row)
{
    navigator_object *navigator = navigator_of(handler);
    if (!navigator || !admin(navigator))
        return 0;
    // Goes back to the standard table before the archive is removed, so that the page does not go
    // on showing a table that is gone. This happens whichever archive is deleted.
    variables_set(navigator->vars, "bill_arch", "stdbill");
    return bill_archive_delete(handler->database, variables_get_int(row->values, "id"));
}

// Renaming an archive is an administrator's change too.
int archive_refuse(db_value_handler *handler, dbvh_row *row)
{
    navigator_object *navigator = navigator_of(handler);
    // Returns 0 without a write for other users; for an administrator the row is updated in the
    // normal way.
    if (!navigator || !admin(navigator))
        return 0;
    return dbvh_update_row(handler, row);
}

void bill_editors_install(navigator_object *navigator)
{
    struct install_row {
        const char *name;
        dbvh_row_builder builder;
        dbvh_row_function insert;
        dbvh_row_function update;
        dbvh_row_function remove;
    };
    // Gives the renderer and the write functions of each handler. Only "vh_archives" has its own
    // delete function, and the two line functions exist because that filter has to derive its name
    // text before it is written.
    static const install_row kRows[] = {
        {"vh_bill", bill_row_render, nullptr, bill_record_update, nullptr},
        {"vh_filter", nullptr, filter_insert, filter_update, nullptr},
        {"vh_filter_time", filter_time_row_render, filter_insert, filter_update, nullptr},
        {"vh_filter_number", filter_number_row_render, filter_insert, filter_update, nullptr},
        {"vh_filter_line", filter_line_row_render, filter_line_insert, filter_line_update, nullptr},
        {"vh_filter_carrier", filter_typed_row_render, filter_insert, filter_update, nullptr},
        {"vh_filter_project_id", filter_typed_row_render, filter_insert, filter_update, nullptr},
        {"vh_filter_users", nullptr, filter_insert, filter_update, nullptr},
        {"vh_filter_inout", nullptr, filter_insert, filter_update, nullptr},
        {"vh_filter_newold", nullptr, filter_insert, filter_update, nullptr},
        {"vh_archives", archive_row_render, archive_insert, archive_refuse, archive_delete},
    };
    for (const install_row &r : kRows) {
        db_value_handler *handler = vh_find(navigator, r.name);
        if (!handler)
            continue;
        // The write functions receive only the handler, and this entry is how they find the
        // session and its user. It must be there before the first commit.
        g_navigators[handler] = navigator;
        // The renderer is set even when it is null, while a null write function leaves the
        // handler's own one in place.
        handler->row_builder = r.builder;
        if (r.insert)
            handler->insert_function = r.insert;
        if (r.update)
            handler->update_function = r.update;
        if (r.remove)
            handler->delete_function = r.remove;
    }
}

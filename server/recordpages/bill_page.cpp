/*
 * Builds the call-billing page and its print page, writes edited rows back to the database,
 * exports the filtered records as CSV and serves the toolbar clicks. The parts talk to each other
 * through navigator variables: clicks and the second pass change them, and the page build reads
 * view_mode, calc_mode and count from them. bill_page_second_pass commits the rows of the
 * navigator's value handlers in one transaction, resets the counting state if something changed
 * and then reloads the filters. Labels come from the localizer handed to bill_pages_set_language,
 * so that call has to come before a page is built.
 */
#include "server/recordpages/bill_page.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/recordpages/bill_filter.h"
#include "server/recordpages/bill_list.h"
#include "server/recordpages/bill_panes.h"
#include "server/records/bill_db.h"
#include "server/records/contact_db.h"
#include "server/settings/settings.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

// A bill_print_binding stores an index into this table, so the order here is also the order of the
// checkboxes on the print page. The two rows of kind 0 appear only when variant_has_feature(0)
// holds. The widths add up to 170, or to 140 without those two. The 9 is repeated in the header
// and in the loop of bill_print_page_build, and the three must agree.
const bill_print_column bill_print_columns[9] = {
    {"dbf_time", 30, 65535, 0, "time"},         {"dbf_number", 40, 65535, 0, "number"},
    {"dbf_carrier", 15, 65535, 0, "carrier"},   {"dbf_project_id", 15, 65535, 0, "project_id"},
    {"dbf_line", 15, 65535, 0, "line"},         {"dbf_duration", 15, 65535, 0, "duration"},
    {"dbf_costs", 15, 0, 1, "costs"},           {"dbf_ucosts", 15, 0, 1, "ucosts"},
    {"dbf_incoming", 10, 65535, 0, "incoming"},
};

namespace
{

localizer *g_texts = nullptr;

// The handlers the second pass writes, in this order ("vh_bill" first).
constexpr const char *kWritten[] = {
    "vh_bill",          "vh_archives",     "vh_filter",         "vh_filter_time",
    "vh_filter_number", "vh_filter_line",  "vh_filter_carrier", "vh_filter_project_id",
    "vh_filter_users",  "vh_filter_inout", "vh_filter_newold",  "vh_objects",
};

// The handlers reloaded after the second pass, with their load argument.
struct reload_row {
    const char *name;
    // A plain number that travels through the void pointer parameter of dbvh_reload; it is not an
    // address.
    long argument;
};
// "vh_bill" is written by the second pass but has no row here; for that handler only limit_offset
// is touched.
constexpr reload_row kReloaded[] = {
    {"vh_filter", 0},         {"vh_filter_time", 0},       {"vh_filter_number", 0}, {"vh_filter_line", 0},
    {"vh_filter_carrier", 3}, {"vh_filter_project_id", 7}, {"vh_filter_users", 0},  {"vh_filter_inout", 0},
    {"vh_filter_newold", 0},  {"vh_archives", 0},          {"vh_objects", 0},
};

// The null test comes first, so a session without a user counts as having no right and user_right
// is not called for it.
bool may_bill(user_object *user)
{
    return user && user_right(user, "bill");
}

// "%i" in a localized text replaced by the number (no printf on data).
std::string with_number(const char *text, long number)
{
    // Only the first "%i" is replaced, and a text without one comes back unchanged. A translation
    // with a wrong placeholder therefore shows no number but cannot read a stray argument, as a
    // printf format could.
    std::string out = text;
    const std::size_t at = out.find("%i");
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(number));
    return out;
}

// Each field is put in quotes and inner quotes are doubled, so commas, quotes and line breaks in
// the data cannot split a record. The text say "hi" becomes "say ""hi""" in the output. The first
// flag only decides about the comma in front.
void csv_field(safestring *out, const char *text, bool first)
{
    if (!first)
        safestring_append(out, ",");
    safestring_append(out, "\"");
    for (const char *p = text; *p; ++p) {
        if (*p == '"')
            safestring_append(out, "\"\"");
        else
            safestring_append_char(out, *p);
    }
    safestring_append(out, "\"");
}

std::string amount(sqlite3_stmt *stmt, int column)
{
    // NULL and empty text both give an empty field, so a call without a recorded amount can be
    // told from one that cost zero.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return "";
    const unsigned char *raw = sqlite3_column_text(stmt, column);
    if (!raw || !*raw)
        return "";
    return bill_amount(sqlite3_column_double(stmt, column), 1);
}

std::string duration(sqlite3_stmt *stmt, int column)
{
    const unsigned char *raw = sqlite3_column_text(stmt, column);
    if (!raw || !*raw)
        return "";
    // Hours are not wrapped at 24 and take more digits when needed: 3725 seconds give 3725/3600 =
    // 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05", while 360000 gives "100:00:00".
    const long long seconds = sqlite3_column_int64(stmt, column);
    char text[64];
    std::snprintf(text, sizeof text, "%.2lli:%.2lli:%.2lli", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

const char *print_binding_id(void *data)
{
    // The id stays in one static buffer that the next call overwrites, so a caller that needs two
    // ids at once must copy the first. Index 0 gives "print_dbf_time".
    static char id[64];
    auto *binding = static_cast<bill_print_binding *>(data);
    std::snprintf(id, sizeof id, "print_%s", bill_print_columns[binding->index].key);
    return id;
}

void print_binding_free(void *data)
{
    delete static_cast<bill_print_binding *>(data);
}

void build_main_area(navigator_page *page, visual_registry *registry, visual_object *main)
{
    navigator_object *navigator = page->navigator;
    visual_layout_add_cell(visual_layout_add_row(main), -100, -1, 2, 1, 0,
                           bill_view_mode_list(page, registry), nullptr);
    const int view = variables_get_int(navigator->vars, "view_mode");
    const bool costs = variant_has_feature(0) != 0;
    // View 1 shows the comparison charts, view 2 the progression charts, and every other value
    // falls back to the record list, so an unknown mode still yields a page.
    if (view != 1 && view != 2) {
        visual_layout_add_cell(visual_layout_add_row(main), -100, -1, 2, 1, 0,
                               bill_record_list(page, registry, "tabcell", bill_record_rows(navigator)),
                               nullptr);
        return;
    }
    // The switch between costs and time appears in the two chart views, and only where feature 0
    // is present; the record list has returned before this point.
    if (costs)
        visual_layout_add_cell(visual_layout_add_row(main), -1, -1, 2, 1, 0,
                               bill_calc_mode_list(page, registry), nullptr);
    if (view == 2) {
        visual_layout_add_cell(visual_layout_add_row(main), -100, -1, 2, 1, 0,
                               bill_progression_charts(page, registry, "tabcell", 200), nullptr);
        return;
    }
    // The bool serves as the second index into kHeads: 0 picks the costs heading and 1 the time
    // heading. The first index, kind, also goes to bill_comparison_chart, so heading and chart
    // stay paired only while both use the same numbering.
    const bool time = variables_get_int(navigator->vars, "calc_mode") == 1;
    static const char *const kHeads[3][2] = {{"text_comp_users_costs", "text_comp_users_time"},
                                             {"text_comp_lines_costs", "text_comp_lines_time"},
                                             {"text_comp_projects_costs", "text_comp_projects_time"}};
    for (int kind = 0; kind < 3; ++kind) {
        visual_layout_add_cell(visual_layout_add_row(main), -100, -1, 2, 1, 0,
                               visual_text_new(registry, "vistableheader", bill_text(kHeads[kind][time]), 0),
                               nullptr);
        visual_layout_add_cell(visual_layout_add_row(main), -100, -1, 2, 1, 0,
                               bill_comparison_chart(page, registry, "tabcell", -100, kind), nullptr);
    }
}

} // namespace

void bill_pages_set_language(localizer *texts)
{
    g_texts = texts;
}

localizer *bill_texts()
{
    return g_texts;
}

const char *bill_text(const char *key)
{
    // Without a language table the key itself is returned, so labels stay visible and callers that
    // build strings from the result get valid text.
    return g_texts ? localize(g_texts, key) : key;
}

// ------------------------------------------------------------ page "top"

int bill_record_rows(navigator_object *navigator)
{
    const char *height = variables_get(navigator->session->vars, "page_height");
    // Integer division drops a partly visible row: a height of 768 gives 608 / 20 = 30 rows, and
    // the default of 300 gives 7. Heights below 180 give zero or less.
    return ((height ? std::atoi(height) : 300) - 160) / 20;
}

void bill_page_build(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_object *outer = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_row *outer_row = visual_layout_add_row(outer);
    visual_object *panes = visual_layout_new(registry, nullptr, 250, nullptr);
    visual_object *main = visual_layout_new(registry, nullptr, -100, "bill_main");
    visual_layout_add_cell(outer_row, 250, -1, 1, 1, 0, panes, "@vertical-align:top");
    visual_layout_add_cell(outer_row, -100, -1, 1, 1, 0, main, "@vertical-align:top");
    // The main area first: the record list and the charts set "count",
    // which the filter view shows.
    build_main_area(page, registry, main);

    // The two views are matched to the cells of the single row by position: the filters cell is
    // added first for view 0 and the archives cell second for view 1. Swapping the cells would put
    // the wrong content under each tab.
    visual_object *tabs = visual_table_new(registry, "@width:100%", "profi_so", -1);
    visual_table_add_header_text(tabs, "", nullptr, 1, 0);
    visual_table_add_header_text(tabs, "", nullptr, 1, 1);
    visual_table_hide_header(tabs);
    visual_table_add_view(tabs, bill_text("tab_filter"), 0);
    visual_table_add_view(tabs, bill_text("tab_archive"), 1);
    visual_table_row *tab_row = visual_table_add_row(tabs, nullptr);

    visual_object *filters = visual_container_new(registry, "@width:100%", "bill_filters");
    visual_object *head = visual_container_new(registry, "@display:block;width:100%", nullptr);
    visual_container_add(head, visual_nav_button_new(registry, {.class_style = "pushbtn",
                                                                .label = bill_text("text_disable_all_filter"),
                                                                .id = "disable_all",
                                                                .click = bill_disable_all_click}));
    // Reads the variable that the main area has just set; building this head earlier would show
    // the count of the previous page.
    const std::string count =
        with_number(bill_text("text_num_filtered"), variables_get_int(navigator->vars, "count"));
    visual_container_add(head, visual_text_new(registry, "text@margin-left:10px", count.c_str(), 0));
    visual_container_add(filters, head);
    visual_container_add(filters, bill_direction_list(page, registry));
    visual_container_add(filters, bill_time_pane(page, registry, "vistableheader"));
    visual_container_add(filters, bill_number_pane(page, registry, "vistableheader"));
    visual_container_add(filters, bill_line_pane(page, registry, "vistableheader"));
    visual_container_add(filters, bill_user_box(page, registry, "vistableheader"));
    visual_container_add(filters, bill_list_pane(page, registry, "vistableheader", BILL_FILTER_CARRIER));
    visual_container_add(filters, bill_list_pane(page, registry, "vistableheader", BILL_FILTER_PROJECT));
    visual_table_add_cell(tab_row, filters, nullptr, -100, 0, 1, 1);

    visual_object *archives = visual_container_new(registry, "@width:100%;padding-top:4px", "bill_archives");
    visual_container_add(archives, bill_archive_pane(page, registry, "vistableheader"));
    // The ring buffer pane is left out for other users; its click functions check for an
    // administrator once more when they run.
    if (user_is_admin(bill_user(navigator)))
        visual_container_add(archives, bill_ringbuffer_pane(page, registry, "vistableheader"));
    visual_table_add_cell(tab_row, archives, nullptr, -100, 0, 1, 1);
    visual_table_set_view_tabs(tabs, "vtcg_bill", 0, 1);
    visual_layout_add_cell(visual_layout_add_row(panes), -100, -1, 1, 1, 0, tabs, nullptr);

    visual_registry_add(registry, outer);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void bill_page_second_pass(navigator_page *page)
{
    navigator_object *navigator = page->navigator;
    sqlite3 *db = bill_db();
    if (!db)
        return;
    // Counts the rows written by handlers other than "vh_bill", plus one for a refilled bill pool.
    // Above zero, the set of matching records may have changed, so offset and count have to be
    // worked out again. Edits of the records themselves do not add to it.
    int written = 0;
    const bool began = bill_exec_script(db, "BEGIN TRANSACTION");
    for (const char *name : kWritten) {
        db_value_handler *handler = vh_find(navigator, name);
        if (!handler)
            continue;
        // A failed statement takes back the rows its handler wrote.
        const bool saved = began && bill_exec_script(db, "SAVEPOINT handler_rows");
        // On failure only this handler's rows are rolled back; those of earlier handlers stay in
        // the transaction. ROLLBACK TO leaves the savepoint open in SQLite, so the RELEASE has to
        // follow in both cases. If BEGIN failed, the rows are still written, but without
        // savepoints.
        const int ok = dbvh_commit_rows(handler);
        if (saved && !ok)
            bill_exec_script(db, "ROLLBACK TO handler_rows");
        if (saved)
            bill_exec_script(db, "RELEASE handler_rows");
        if (ok && std::strcmp(name, "vh_bill") != 0)
            written += handler->rows_written;
    }
    // A COMMIT can fail and leave the transaction open, for example when the database is busy. The
    // ROLLBACK closes it, since otherwise the next BEGIN on this connection would fail.
    if (began && !bill_exec_script(db, "COMMIT"))
        bill_exec_script(db, "ROLLBACK");

    bill_pool *pool = bill_pools ? billpool_manager_find(bill_pools, "local") : nullptr;
    if (pool) {
        const std::string seen = variables_get_or_empty(navigator->vars, "billp_ts");
        const std::string now = std::to_string(pool->fill_time);
        // A fill time other than the one this navigator saw last means that the pool was filled in
        // between, so new records can exist although the user edited nothing. On the first pass
        // the stored text is empty and therefore differs too.
        if (seen != now) {
            variables_set(navigator->vars, "billp_ts", now.c_str());
            ++written;
        }
    }
    if (written)
        if (db_value_handler *bill = vh_find(navigator, "vh_bill"))
            variables_set_int(bill->vars, "limit_offset", -1);
    const char *clicked = variables_get(navigator->vars, "clicked");
    // Switching the view writes no rows, yet the new view needs its own count, so the click alone
    // is enough to set skip_count to 0.
    if (written || (clicked && std::strcmp(clicked, "view_mode") == 0))
        variables_set_int(navigator->vars, "skip_count", 0);
    // While a row is in edit the reload is left out, so that the handlers keep the rows the user
    // is working on. The commits above have run by then.
    if (dbvh_manager_editing(vh_manager_of(navigator)))
        return;
    for (const reload_row &r : kReloaded)
        if (db_value_handler *handler = vh_find(navigator, r.name))
            dbvh_reload(handler, reinterpret_cast<void *>(r.argument));
}

// ------------------------------------------------------------ CSV export

void bill_csv_write(sqlite3 *db, const std::string &table, const std::string &condition,
                    const bill_values &values, safestring *out)
{
    // The positions in this list are the case numbers below. The number is selected twice: column
    // 1 is turned into the caller's text from the contacts, and column 2 keeps the dialled digits.
    // The table name is pasted in because SQL cannot bind identifiers, while the values of the
    // condition are bound.
    std::string sql = "select time, number, number AS number_2, carrier, user, username, line, linename, "
                      "project_id, duration, costs, ucosts, incoming from \"" +
                      table + "\" ";
    if (!condition.empty())
        sql += " where " + condition;
    sql += " order by time";
    bill_statement s(db, sql);
    // If the statement cannot be prepared or bound, nothing is appended and the output stays as it
    // was. The name buffer is created after this test, so the early return has nothing to free.
    if (!s || !s.bind(values))
        return;
    safestring *name = safestring_new(64, 64);
    while (s.step() == SQLITE_ROW) {
        for (int column = 0; column < 13; ++column) {
            std::string field;
            switch (column) {
            case 1:
                safestring_clear(name);
                contact_caller_text(s.text(1), name);
                field = safestring_cstr(name);
                break;
            case 9:
                field = duration(s.stmt, column);
                break;
            case 10:
            case 11:
                field = amount(s.stmt, column);
                break;
            default:
                field = s.text(column);
            }
            csv_field(out, field.c_str(), column == 0);
        }
        safestring_append(out, "\r\n");
    }
    safestring_free(name);
}

void bill_csv_export(navigator_page *page, safestring *out)
{
    navigator_object *navigator = page->navigator;
    sqlite3 *db = bill_db();
    // Checked here because the export is a download of its own: without the billing right, or
    // without a user, the output stays empty.
    if (!db || !may_bill(bill_user(navigator)))
        return;
    std::string condition;
    bill_values values;
    bill_filter_where(navigator, &condition, &values);
    bill_csv_write(db, bill_shown_table(navigator), condition, values, out);
}

// ------------------------------------------------------------ print page

int bill_print_column_on(int index)
{
    char key[64];
    std::snprintf(key, sizeof key, "bill:bill_print_%s", bill_print_columns[index].key);
    // A setting that is not there counts as 1, so a column is printed until an administrator
    // switches it off.
    return std::atoi(ini_get(key, "1"));
}

void bill_print_column_set(void *data, const void *value, int size)
{
    auto *binding = static_cast<bill_print_binding *>(data);
    // The checkbox is only drawn as disabled for other users, so the right is checked again where
    // the value arrives. The size has to be 4 because the value is copied into an int32.
    if (size != 4 || !user_is_admin(bill_user(binding->navigator)))
        return;
    std::int32_t v;
    // Copied byte by byte because the untyped pointer need not be aligned for an int32.
    std::memcpy(&v, value, sizeof v);
    char key[64];
    std::snprintf(key, sizeof key, "bill:bill_print_%s", bill_print_columns[binding->index].key);
    ini_set(key, v ? "1" : "0");
    ini_save();
}

void bill_print_column_get(void *data, void *value, int size)
{
    auto *binding = static_cast<bill_print_binding *>(data);
    const std::int32_t v = bill_print_column_on(binding->index);
    // With another size the caller's buffer is left untouched.
    if (size == 4)
        std::memcpy(value, &v, sizeof v);
}

void bill_print_page_build(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    session_object *session = navigator->session;
    // Stored in the session and not in the navigator, so that the print window, opened through its
    // own address with the same session id, can find it.
    variables_set(session->vars, "print_for_task", "bill");
    visual_registry_add(registry, page_line_breaks(registry, 1));

    visual_object *layout = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_row *row = visual_layout_add_row(layout);
    const std::string target =
        std::string("javascript:open_print_window('/pdfprint?filename=jxbill.pdf&JXSID=") + session->id +
        "')";
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                            .label = bill_text("menu_print_window"),
                                                            .image = "/images/print_off.gif",
                                                            .id = "print_window",
                                                            .target = target.c_str()}),
                           nullptr);
    visual_layout_add_cell(
        row, -100, -1, 1, 1, 0,
        visual_smarttext_new(registry, "steptext", bill_text("text_print_hint_acrobat"), nullptr, nullptr),
        nullptr);
    visual_registry_add(registry, layout);
    variables_set_int(navigator->vars, "print_page_top", 1);

    const bool admin = user_is_admin(bill_user(navigator));
    visual_object *table = visual_table_new(registry, "popup@width:100%", "print_columns", -1);
    for (int i = 0; i < 9; ++i) {
        if (!variant_has_feature(bill_print_columns[i].kind))
            continue;
        // The widget gets the binding together with print_binding_free, which deletes it, so this
        // function must not delete it or share one binding between boxes.
        auto *binding = new bill_print_binding{navigator, i};
        visual_object *box =
            visual_bool_new(registry, {.binding = {print_binding_free, bill_print_column_set,
                                                   bill_print_column_get, print_binding_id, binding}});
        visual_bool_set_label(box, bill_text(bill_print_columns[i].key));
        visual_object_set_enabled(box, admin ? 1 : 0);
        visual_object_set_flag(box, 0x4, 1);
        visual_table_add_cell(visual_table_add_row(table, nullptr), box, nullptr, -1, 0, 1, 1);
    }
    visual_registry_add(registry, table);
}

// ------------------------------------------------------------ toolbar

void bill_read_pbx_click(navigator_object *navigator, void *flag)
{
    session_object *session = navigator->session;
    // A start id of 0 asks for the whole store; otherwise the job continues after the highest id
    // imported so far.
    job_factory_read_bills(session, flag ? 0 : bill_last_id());
    // The page reports the reading once the job page saw it done.
    variables_set(session->vars, "job_note", "bill");
    variables_set(session->vars, "return_page", "top");
    variables_set(session->vars, "return_rebuild", "1");
}

void bill_use_pb_click(navigator_object *navigator, void *)
{
    // Flips between 0 and 1. The number filter's renderer reads the same variable to choose
    // between the plain number and the name from the contacts.
    variables_set_int(navigator->vars, "use_pb", 1 - variables_get_int(navigator->vars, "use_pb"));
}

void bill_disable_all_click(navigator_object *navigator, void *)
{
    bill_filters_disable_all(navigator);
}

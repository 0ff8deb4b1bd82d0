// Test web application "demo".  Its dialog calls the page-cycle modules in
// the order every web application uses; its pages exercise the furniture:
//   top       title bar, error box, help box with glossary words, a page
//             menu of its steps in two menu groups, and a demo widget whose
//             poll hook watches a value this agent changes on a timer
//   w1..w3    a wizard with its arrow box
//   upload    an upload form whose handler writes the upload to a file
//   forward   a button whose target is another application's URL
//   widgets   every value widget bound to navigator variables, a table of 45
//             rows with two views, tabs, paging and row copy, and an echo
//             of every bound value; rows and entries from a fixture list
//             that holds hostile names
//   bigtable  1,000 rows of eight widgets (the page-build benchmark)
//   persons   the person table of the host's SQLite file through the
//             row-set editor: action bars, inputs bound to columns while a
//             row is edited, a department drop-down filled by a query
//   rowset    every person row loaded at once into a table of text (the
//             row-set benchmark)
//   pdf       the person table as a PDF document
//   composite bingo boxes, multi-select, calendars, bar charts, a timeline
//   table     a table model of 25 rows (22 to 27 allowed) in a table view
//             of 10 rows a page with pager, remove and new-row buttons, a
//             delegate of its own, and an echo of the model's rows
// The user "mallory" gets the same pages with hostile titles, menu groups,
// messages and help texts.
#include "tests/e2e/hosts/demo_app.h"
#include "tests/e2e/hosts/demo_keys.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/class_descriptor.h"
#include "server/base/error_log.h"
#include "server/base/glossary.h"
#include "server/base/key_value_char.h"
#include "server/base/localizer.h"
#include "server/base/s_table.h"
#include "server/base/s_variant.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/mvc_extra.h"
#include "server/webfw/mvc_model.h"
#include "server/webfw/mvc_view.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/pdf_document.h"
#include "server/webfw/visual_bars.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_calendar.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_multilist.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"
#include "server/webfw/web_login.h"
#include "tests/e2e/hosts/person_pdf.h"

namespace
{

constexpr const char *kApplication = "demo";
// Holds a script tag, a bare apostrophe, and an apostrophe in URL form (%27) followed by the end
// of a call. Each would end a different context (HTML text, a quoted script string, a decoded
// address), so output that is escaped properly shows the whole text literally.
constexpr const char *kHostile = "<script>alert(1)</script> O'Brien %27);alert(1);('";

// Set by decode_wsx_request and emptied by end_request. It is null between requests, which
// decode_wsx_request asserts.
nl_state *g_state = nullptr; // the request in progress (one thread)
glossary *g_glossary = nullptr;
std::string g_upload_path;
// In hundredths of a second; demo_app_init replaces this value before the thread starts its clock.
unsigned g_period = 500;
// Counted up by change_value at each alarm. Widgets keep the number they last showed and compare
// it with this one.
int g_value = 0;
// Owns the connection behind g_db, which is a borrowed pointer and must be dropped together with
// it.
db_manager *g_databases = nullptr;
sqlite3 *g_db = nullptr; // the person file, or none

// ------------------------------------------------------------ demo widget

html_object *value_render(visual_object *widget)
{
    // Shows the number kept by value_reset, not g_value itself, so that value_poll compares
    // against what the browser really has on screen.
    char text[64];
    std::snprintf(text, sizeof text, "Value %d",
                  static_cast<int>(reinterpret_cast<intptr_t>(widget->private_data)));
    return html_span("demo_value", text);
}

void value_reset(visual_object *widget)
{
    // The number is stored in the pointer itself. Nothing is allocated, so this widget needs no
    // destroy hook, unlike the echo widgets below.
    widget->private_data = reinterpret_cast<void *>(static_cast<intptr_t>(g_value));
}

// With 3 on screen and g_value counted up to 4 this returns 1; after the next reset stores 4 it
// returns 0 until the clock ticks again.
int value_poll(visual_object *widget)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(widget->private_data)) != g_value;
}

visual_object *demo_widget(visual_registry *registry)
{
    visual_object *w = visual_object_new("demo_value", registry, nullptr, value_reset, nullptr, value_render);
    visual_object_set_poll_hook(w, value_poll);
    visual_object_set_ajax(w, 1);
    return w;
}

// ------------------------------------------------------------------ pages

bool hostile(navigator_object *navigator)
{
    // The variable is set in create_navigator_object before register_pages first asks for it; for
    // other users it stays unset and the answer is false.
    return variables_get_int(navigator->vars, "hostile") == 1;
}

void add_menu_and_help(navigator_page *page, visual_registry *registry, navigator_page *menu_page)
{
    visual_registry_add(registry, page_helpbox(page, registry, g_glossary, "Help:"));
    visual_registry_add(registry, page_menu_of_page(menu_page, registry, "pagemenu", "menu", 0));
}

void build_top(navigator_page *page, visual_registry *registry)
{
    add_menu_and_help(page, registry, page);
    visual_registry_add(registry, demo_widget(registry));
}

void build_wizard(navigator_page *page, visual_registry *registry)
{
    // register_pages puts the wizard into the navigator, so it is there before a page can be
    // built. All three wizard pages share this function and this one object, which therefore
    // carries the state from step to step.
    auto *wizard = static_cast<navigator_wizard *>(navigator_object_get(page->navigator, "wizard"));
    visual_registry_add(registry, page_helpbox(page, registry, g_glossary, "Help:"));
    visual_registry_add(registry,
                        navigator_wizard_arrows(wizard, page, "wizard", nullptr, "text", nullptr, nullptr));
}

// Runs for a posted form and takes the upload out of the navigator's variables. Without
// "upload_data" it returns at once and leaves the last "upload_info" as it was.
void upload_handler(visual_object *form)
{
    navigator_object *navigator = visual_object_navigator(form);
    safestring *data = variables_get_ss(navigator->vars, "upload_data");
    if (!data)
        return;
    if (std::FILE *f = std::fopen(g_upload_path.c_str(), "wb")) {
        // Written by length and in binary mode, so zero bytes and line ends in the upload reach
        // the file unchanged.
        std::fwrite(safestring_data(data), 1, data->length, f);
        std::fclose(f);
    }
    std::string info = std::to_string(data->length) + " bytes from " +
                       variables_get_or_empty(navigator->vars, "upload_filename");
    variables_set(navigator->vars, "upload_info", info.c_str());
    // Drops the data once it is used: the navigator outlives the request and would otherwise hold
    // the whole upload, which a later call of this handler would write again.
    variables_remove(navigator->vars, "upload_data");
}

html_object *upload_info_html(void *navigator, void *, void *)
{
    return html_span("upload_info",
                     variables_get_or_empty(static_cast<navigator_object *>(navigator)->vars, "upload_info"));
}

void build_upload(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    // The form has an address of its own, so the session id has to be part of it for the post to
    // find its session.
    std::string action = std::string("/demo?JXSID=") + navigator->session->id;
    visual_object *form =
        visual_upload_form_new(registry, "upload", action.c_str(), "text/*", "File:", "Send");
    visual_upload_form_set_handler(form, upload_handler, nullptr);
    visual_registry_add(registry, form);
    // Rendered after the handler ran: the builder reads the variable then.
    visual_object *info = visual_generic_new(registry, nullptr, nullptr);
    visual_generic_set_builder(info, upload_info_html, navigator, nullptr, nullptr);
    visual_registry_add(registry, info);
}

void build_forward(navigator_page *, visual_registry *registry)
{
    visual_registry_add(
        registry, visual_nav_button_new(
                      registry, {.label = "Forward to echo", .id = "to_echo", .target = "/echo/forwarded"}));
}

// ---------------------------------------------------------- widget page

// Entry and row names; the hostile ones must show as text everywhere.
const char *const kNames[] = {"<script>alert(1)</script>", "O'Brien", "a\"b\\c",
                              "%27);alert(1);('",          "Plain",   nullptr};
// Made and filled in demo_app_init, before the thread exists, and freed in free_demo; the pages
// just borrow it.
localizer *g_copy_texts = nullptr;
localizer *g_db_texts = nullptr; // tool tips of the action bars

// The id is passed for both names, which is why the echo can read a widget's value from the
// variables under the widget's own id. Type 0 is used here for texts, 1 for check boxes and number
// lists.
widget_binding var_binding(navigator_object *navigator, const char *id, int type)
{
    return navigator_var_binding_of(navigator_var_binding_new(navigator, id, id, type, 0));
}

visual_object *var_input(navigator_object *navigator, visual_registry *registry, const char *id, int size,
                         const char *allowed)
{
    widget_binding b = var_binding(navigator, id, 0);
    return visual_input_new(registry,
                            {.class_style = "input", .binding = b, .size = size, .allowed = allowed});
}

// The on and off values are what the variable receives. "w_cb2" uses 64 and 0, so a ticked box
// shows as 64 in the echo, not as 1.
visual_object *var_bool(navigator_object *navigator, visual_registry *registry, const char *id, int on,
                        int off)
{
    widget_binding b = var_binding(navigator, id, 1);
    return visual_bool_new(registry, {.class_style = "text", .binding = b, .on_value = on, .off_value = off});
}

// Every bound value of the widget page, refreshed by AJAX when one changes.
const char *const kEchoed[] = {"w_name", "w_dial", "w_text",  "w_cb1", "w_cb2", "w_strict",
                               "w_dd",   "w_box",  "w_combo", "view",  "r0_v",  "r1_v",
                               "r2_v",   "r3_v",   "r0_c",    "r1_c",  "r2_c",  "r3_c"};

// Joins all echoed values as "name=value" lines, so that one string comparison finds any change.
// An unset variable and an empty one look the same. Replacing one password by another changes
// nothing here, since both give "set".
std::string echo_snapshot(navigator_object *navigator)
{
    std::string s;
    for (const char *name : kEchoed)
        s += std::string(name) + "=" + variables_get_or_empty(navigator->vars, name) + "\n";
    // The password is never shown: only whether one was stored.
    s += std::string("w_pw=") + (*variables_get_or_empty(navigator->vars, "w_pw") ? "set" : "empty") + "\n";
    return s;
}

// Remembers the values at the moment the widget is brought up to date. The string belongs to the
// widget: each reset deletes the one before it, and echo_destroy the last. Deleting a null pointer
// does nothing, so the first reset needs no case of its own.
void echo_reset(visual_object *widget)
{
    delete static_cast<std::string *>(widget->private_data);
    widget->private_data = new std::string(echo_snapshot(visual_object_navigator(widget)));
}

// A widget without a snapshot counts as changed, so it is drawn before the first comparison.
int echo_poll(visual_object *widget)
{
    auto *shown = static_cast<std::string *>(widget->private_data);
    return !shown || *shown != echo_snapshot(visual_object_navigator(widget));
}

html_object *echo_render(visual_object *widget)
{
    navigator_object *navigator = visual_object_navigator(widget);
    // A node without a tag: it holds the labels, spans and breaks as siblings and adds no element
    // around them.
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    auto line = [&](const char *name, const char *value) {
        // The value is encoded because the entries and inputs can hold markup. The span gets the
        // id "echo_" plus the name, for example "echo_w_dd", so a test can read one value without
        // parsing the rest.
        html_object *span = html_new("span", "echo", html_encode(value), HTML_ALWAYS_END);
        html_set_attr(span, "id", (std::string("echo_") + name).c_str());
        html_append_child(fragment, html_span(nullptr, (std::string(name) + ": ").c_str()));
        html_append_child(fragment, span);
        html_append_child(fragment, html_new("br", nullptr, nullptr, HTML_NO_END));
    };
    for (const char *name : kEchoed)
        line(name, variables_get_or_empty(navigator->vars, name));
    line("w_pw", *variables_get_or_empty(navigator->vars, "w_pw") ? "set" : "empty");
    return fragment;
}

void echo_destroy(visual_object *widget)
{
    delete static_cast<std::string *>(widget->private_data);
    // Nulled so that a later poll or reset would see "no snapshot" and not a freed string.
    widget->private_data = nullptr;
}

visual_object *echo_widget(visual_registry *registry)
{
    visual_object *w = visual_object_new("echo", registry, "echo", echo_reset, nullptr, echo_render);
    visual_object_set_poll_hook(w, echo_poll);
    visual_object_set_destroy_hook(w, echo_destroy);
    visual_object_set_ajax(w, 1);
    return w;
}

// The label is made in the widget's own registry, so both belong to the same page whichever
// registry the caller works with.
void add_labelled(visual_object *layout, const char *label, visual_object *widget)
{
    visual_layout_row *row = visual_layout_add_row(layout);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, visual_text_new(widget->registry, "text", label, 0), "text");
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, widget, "text");
}

void build_widgets(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_object *form = visual_layout_new(registry, "widgets", -1, "wlayout");
    visual_object *name = var_input(navigator, registry, "w_name", 30, name_chars());
    visual_object_set_ajax(name, 1);
    add_labelled(form, "Name", name);
    add_labelled(form, "Dial", var_input(navigator, registry, "w_dial", 20, dial_chars()));
    visual_object *pw = var_input(navigator, registry, "w_pw", 20, nullptr);
    visual_input_set_password(pw);
    add_labelled(form, "Password", pw);
    widget_binding tb = var_binding(navigator, "w_text", 0);
    add_labelled(
        form, "Text",
        visual_textarea_new(registry, {.class_style = "input", .binding = tb, .columns = 40, .rows = 3}));
    visual_object *cb1 = var_bool(navigator, registry, "w_cb1", 1, 0);
    visual_bool_set_label(cb1, "O'Brien <b>agrees</b>");
    visual_object_set_ajax(cb1, 1);
    add_labelled(form, "Flag", cb1);
    visual_object *cb2 = var_bool(navigator, registry, "w_cb2", 64, 0);
    visual_object_set_ajax(cb2, 1);
    add_labelled(form, "Mask", cb2);
    widget_binding sb = var_binding(navigator, "w_strict", 1);
    // The range travels inside the pointer: (1 << 16) | 5 is 65541, with 1 in the upper half and 5
    // in the lower. The argument is a number dressed as an address and must not be dereferenced.
    visual_object *strict = visual_list_new(
        registry, {.class_style = "input",
                   .binding = sb,
                   .iterator = visual_list_iter_range,
                   .argument = reinterpret_cast<void *>(static_cast<std::uintptr_t>((1u << 16) | 5u))});
    visual_list_set_strict(strict);
    visual_object_set_ajax(strict, 1);
    add_labelled(form, "Strict", strict);
    // The three lists below walk kNames without being told its length, so the null entry has to
    // stay last. The const_cast is there because the argument is a plain void pointer.
    widget_binding db = var_binding(navigator, "w_dd", 0);
    visual_object *dd = visual_list_new(registry, {.class_style = "input",
                                                   .binding = db,
                                                   .iterator = visual_list_iter_texts,
                                                   .argument = const_cast<char **>(kNames)});
    visual_list_set_text_values(dd);
    visual_object_set_ajax(dd, 1);
    add_labelled(form, "Choice", dd);
    widget_binding bb = var_binding(navigator, "w_box", 0);
    visual_object *box = visual_list_new_box(registry, {.binding = bb,
                                                        .iterator = visual_list_iter_texts,
                                                        .argument = const_cast<char **>(kNames),
                                                        .selected_class = "tabsel",
                                                        .unselected_class = "tabunsel"});
    visual_list_set_text_values(box);
    visual_object_set_ajax(box, 1);
    add_labelled(form, "Box", box);
    widget_binding cb = var_binding(navigator, "w_combo", 0);
    visual_object *combo = visual_list_new_combo(registry, {.class_style = "input",
                                                            .binding = cb,
                                                            .iterator = visual_list_iter_texts,
                                                            .argument = const_cast<char **>(kNames),
                                                            .selected_class = "tabsel",
                                                            .unselected_class = "tabunsel",
                                                            .input_size = 20,
                                                            .input_maxlength = 60});
    visual_list_set_text_values(combo);
    visual_object_set_ajax(combo, 1);
    add_labelled(form, "Editable", combo);
    visual_registry_add(registry, form);

    visual_object *table = visual_table_new(registry, "grid", "wtable", 20);
    visual_table_add_header_text(table, "Name", nullptr, 1, 255);
    // The last argument has to agree with the views added below the loop: 0 is the number of
    // "Values" and 1 that of "Flags".
    visual_table_add_header_text(table, "Value", nullptr, 1, 0);
    visual_table_add_header_text(table, "Flag", nullptr, 1, 1);
    for (int i = 0; i < 45; ++i) {
        // The bound 5 is the number of real names in kNames. One more would reach the null entry,
        // from which no std::string can be made.
        std::string row_name = i < 5 ? kNames[i] : "Row " + std::to_string(i + 1);
        visual_table_row *row = visual_table_add_row(table, row_name.c_str());
        visual_table_add_text_cell(row, row_name.c_str(), "text");
        // Gives "r0_v" and "r0_c" for the first row. kEchoed lists these names for rows 0 to 3, so
        // changes in later rows are stored but not echoed.
        std::string id = "r" + std::to_string(i) + "_v";
        visual_table_add_cell(row, var_input(navigator, registry, id.c_str(), 12, nullptr), nullptr, -1, 2, 1,
                              1);
        id = "r" + std::to_string(i) + "_c";
        visual_table_add_cell(row, var_bool(navigator, registry, id.c_str(), 1, 0), nullptr, -1, 2, 1, 1);
    }
    visual_table_add_view(table, "Values", 0);
    visual_table_add_view(table, "Flags", 1);
    // The chosen view is kept in the variable "view", which the echo also shows.
    visual_table_set_view_tabs(table, "view", 0, 1);
    visual_table_enable_copy(table, 0, g_copy_texts);
    visual_registry_add(registry, table);
    visual_registry_add(registry, echo_widget(registry));
}

// The benchmark page: 1,000 rows of eight widgets.
int hundred_entries(visual_list_entry *e, void *, void *)
{
    // The counter starts at -1 and is raised before use: calls yield 0 to 99, and at 99 the sum
    // reaches 100 and the list ends. A counter below -1 is the form that asks for the text of one
    // value (see multi_entries); it gets no answer here.
    if (e->counter < -1 || e->counter + 1 >= 100)
        return 0;
    ++e->counter;
    e->value = e->counter;
    // "Entry N", written without the printf family: the page lists 200,000.
    static constexpr char kPrefix[] = "Entry ";
    std::memcpy(e->text, kPrefix, sizeof kPrefix - 1);
    // The limit of 127 leaves one byte for the terminator written below, so the text field must
    // hold at least 128 bytes. The two lists in each of 1,000 rows make the 200,000 entries.
    char *end = std::to_chars(e->text + sizeof kPrefix - 1, e->text + 127, e->counter).ptr;
    *end = '\0';
    return 1;
}

void build_bigtable(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_object *table = visual_table_new(registry, "grid", "btable", -1);
    // One buffer serves all 8,000 ids. Its first character stays "b" and the loops rewrite the
    // rest, which saves building a string for every cell.
    char id[32] = "b";
    for (int i = 0; i < 1000; ++i) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        // Stops three bytes early to leave room for the underscore, the column digit and the
        // terminator. For row 12 the buffer holds "b12_" and column points behind it; the inner
        // loop then changes just that one digit, giving "b12_0" to "b12_7".
        char *column = std::to_chars(id + 1, id + sizeof id - 3, i).ptr;
        *column++ = '_';
        column[1] = '\0';
        for (int k = 0; k < 8; ++k) {
            *column = static_cast<char>('0' + k); // "b<row>_<k>"
            visual_object *w;
            // The remainder picks the kind: columns 0, 3 and 6 are inputs, 1, 4 and 7 check boxes,
            // 2 and 5 drop-downs of a hundred entries.
            if (k % 3 == 0) {
                w = var_input(navigator, registry, id, 10, nullptr);
            } else if (k % 3 == 1) {
                w = var_bool(navigator, registry, id, 1, 0);
            } else {
                widget_binding b = var_binding(navigator, id, 1);
                w = visual_list_new(registry,
                                    {.class_style = "input", .binding = b, .iterator = hundred_entries});
            }
            visual_object_set_ajax(w, 1);
            visual_table_add_cell(row, w, nullptr, -1, 2, 1, 1);
        }
    }
    visual_registry_add(registry, table);
}

// ----------------------------------------------------------- person pages

constexpr const char *kPersonColumns = "SELECT id, name, city, amount, dept FROM person ORDER BY id";

// Each insert looks at the table first, so running this on a filled file adds nothing. On an empty
// one "Sales" goes in because there is no row, then the second department because the count is now
// 1; the persons follow in the same way. sqlite3_exec stops at the first statement that fails, and
// the result is then -1.
int create_person_tables(sqlite3 *db)
{
    return sqlite3_exec(
               db,
               "CREATE TABLE IF NOT EXISTS dept (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS person (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
               " city TEXT, amount INTEGER, dept INTEGER);"
               "INSERT INTO dept (id, name) SELECT 1, 'Sales' WHERE NOT EXISTS (SELECT 1 FROM dept);"
               "INSERT INTO dept (id, name) SELECT 2, 'R&D <lab>' WHERE (SELECT count(*) FROM dept) = 1;"
               "INSERT INTO person (name, city, amount, dept) SELECT 'Ann', 'Bonn', 120, 1"
               " WHERE NOT EXISTS (SELECT 1 FROM person);"
               "INSERT INTO person (name, city, amount, dept) SELECT 'Bob', 'Ulm', 75, 2"
               " WHERE (SELECT count(*) FROM person) = 1;",
               nullptr, nullptr, nullptr) == SQLITE_OK
               ? 0
               : -1;
}

// The navigator's handler of the person table, made on first use.
db_value_handler *person_handler(navigator_object *navigator, const char *name)
{
    // The handlers live in the navigator, so rows being edited survive from one request to the
    // next and go when the navigator is freed. Each name gets a handler with rows of its own:
    // "vh_rowset" can reload without touching an edit open in "vh_person". g_db must be open,
    // which the callers check.
    auto *manager = static_cast<db_value_handler_manager *>(navigator_object_get(navigator, "vhm"));
    if (!manager) {
        manager = dbvh_manager_new(navigator);
        navigator_object_add(navigator, "vhm", manager, dbvh_manager_free_void);
    }
    db_value_handler *handler = dbvh_manager_find(manager, name);
    if (!handler) {
        handler = dbvh_new(g_db, name, "person", 1, "id");
        dbvh_manager_add(manager, handler);
    }
    return handler;
}

// A mark on a clean row does not count, since such a row has nothing to write.
bool has_marked_rows(db_value_handler *handler)
{
    for (dbvh_row *row : *handler->rows)
        if (row->write_mark && row->state != DBVH_CLEAN)
            return true;
    return false;
}

// Writes what the action bars confirmed.  A row the engine refused stays in
// its edit, with the user's values, beside the error in the error box.
void write_person_rows(db_value_handler *handler)
{
    // The commit is tried just when a row is marked, and a nonzero result means that everything
    // was written. The loop below is thus reached after a failure and puts the refused rows back
    // into a state the user can act on.
    if (!has_marked_rows(handler) || dbvh_commit_rows(handler))
        return;
    for (dbvh_row *row : *handler->rows) {
        if (!row->write_mark || row->state == DBVH_CLEAN)
            continue;
        // Without this the next request would try the same write again before the user had changed
        // anything. A new row goes back to new mode, a refused delete becomes an ordinary row, and
        // a changed row is opened for editing again. If Ann was renamed to Bob, the UNIQUE name
        // refuses it and the row stays open.
        row->write_mark = 0;
        if (row->state == DBVH_NEW)
            handler->mode = DBVH_MODE_NEW;
        else if (row->state == DBVH_DELETE)
            row->state = DBVH_CLEAN;
        else
            dbvh_row_edit(row);
        // One row at a time may hold the handler's edit mode, so the walk ends once a row has
        // taken it. A refused delete takes no mode, and the walk goes on.
        if (handler->mode != DBVH_MODE_NONE)
            break;
    }
}

// Click handler of the "New" button; handler_data is the handler given as user_data there. It does
// nothing while another row is edited or new, so a repeated post cannot open two.
void new_person(navigator_object *, void *handler_data)
{
    auto *handler = static_cast<db_value_handler *>(handler_data);
    if (handler->mode != DBVH_MODE_NONE)
        return;
    // The row starts clean, gets its defaults, and is marked new last, so the values are in place
    // when the row enters its new state. Department "1" is the "Sales" row made with the tables.
    dbvh_row *row = dbvh_add_row(handler, DBVH_CLEAN);
    variables_set(row->values, "name", "");
    variables_set(row->values, "city", "");
    variables_set(row->values, "amount", "0");
    variables_set(row->values, "dept", "1");
    dbvh_row_mark_new(row);
}

// Binds straight to one column of the row, so posted text goes into the row's values and is still
// there when the commit fails and the page is built again.
visual_object *column_input(navigator_object *navigator, visual_registry *registry, dbvh_row *row,
                            const char *column, int size)
{
    widget_binding b =
        db_column_binding_widget(db_column_binding_new(navigator, row, column, DB_BIND_TEXT, nullptr, 0));
    return visual_input_new(registry, {.class_style = "input", .binding = b, .size = size});
}

// After the buttons ran and before the page (and its error box) is built.
void persons_posted(navigator_page *page)
{
    // Uses the name build_persons uses, so both work on the same rows.
    if (g_db)
        write_person_rows(person_handler(page->navigator, "vh_person"));
}

void build_persons(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    if (!g_db) {
        visual_registry_add(registry, visual_text_new(registry, "text", "No person database", 0));
        return;
    }
    db_value_handler *handler = person_handler(navigator, "vh_person");
    // The rows are read again just when no edit is open and every row is clean. A select during an
    // edit would replace the rows and with them what the user has typed or what the engine
    // refused.
    bool busy = handler->mode != DBVH_MODE_NONE;
    for (dbvh_row *row : *handler->rows)
        busy = busy || row->state != DBVH_CLEAN;
    if (!busy)
        dbvh_select(handler, kPersonColumns);

    visual_object *table = visual_table_new(registry, "grid", "ptable", -1);
    // The empty fifth heading stands over the column of action buttons.
    for (const char *heading : {"Name", "City", "Amount", "Department", ""})
        visual_table_add_header_text(table, heading, nullptr, 1, 0);
    for (dbvh_row *row : *handler->rows) {
        visual_table_row *line = visual_table_add_row(table, nullptr);
        if (row->state == DBVH_EDIT || row->state == DBVH_NEW) {
            visual_table_add_cell(line, column_input(navigator, registry, row, "name", 30), nullptr, -1, 2, 1,
                                  1);
            visual_table_add_cell(line, column_input(navigator, registry, row, "city", 20), nullptr, -1, 2, 1,
                                  1);
            visual_table_add_cell(line, column_input(navigator, registry, row, "amount", 8), nullptr, -1, 2,
                                  1, 1);
            // The alias gives the department's id the name of the bound column, so the choice of a
            // name stores its number in "dept".
            widget_binding b = db_column_binding_widget(db_column_binding_new(
                navigator, row, "dept", DB_BIND_INT, "SELECT id AS dept, name FROM dept ORDER BY id", 0));
            visual_table_add_cell(
                line,
                visual_list_new(registry,
                                {.class_style = "input", .binding = b, .iterator = db_list_iterator}),
                nullptr, -1, 2, 1, 1);
        } else {
            // A row at rest shows the department as its stored number, because kPersonColumns
            // reads the person table alone; the names appear in the drop-down of an edited row.
            for (const char *column : {"name", "city", "amount", "dept"})
                visual_table_add_text_cell(line, variables_get_or_empty(row->values, column), "text");
        }
        // Added to every row, in whichever state it is. The three targets all lead back to this
        // page, where write_person_rows has by then written what was confirmed.
        visual_table_add_cell(line,
                              db_row_actions(page, registry,
                                             {.flags = DB_ROW_EDIT | DB_ROW_DELETE_CONFIRM,
                                              .row = row,
                                              .after_delete_target = "persons",
                                              .after_cancel_target = "persons",
                                              .after_ok_target = "persons",
                                              .confirm_text = "Delete this person?",
                                              .small_images = 0,
                                              .loc = g_db_texts}),
                              nullptr, -1, 2, 1, 1);
    }
    visual_registry_add(registry, table);
    // Hidden while a row is edited or new, matching the check at the start of new_person.
    if (handler->mode == DBVH_MODE_NONE)
        visual_registry_add(
            registry,
            visual_nav_button_new(
                registry, {.label = "New", .id = "person_new", .click = new_person, .user_data = handler}));
}

// Every row at once, as text: what the row-set benchmark measures.
void build_rowset(navigator_page *page, visual_registry *registry)
{
    if (!g_db)
        return;
    // A handler of its own, reloaded at each build. No row is edited here, so there is no check
    // for open edits as in build_persons.
    db_value_handler *handler = person_handler(page->navigator, "vh_rowset");
    dbvh_select(handler, kPersonColumns);
    visual_object *table = visual_table_new(registry, "grid", "rtable", -1);
    for (const char *heading : {"Id", "Name", "City", "Amount", "Department"})
        visual_table_add_header_text(table, heading, nullptr, 1, 0);
    for (dbvh_row *row : *handler->rows) {
        visual_table_row *line = visual_table_add_row(table, nullptr);
        for (const char *column : {"id", "name", "city", "amount", "dept"})
            visual_table_add_text_cell(line, variables_get_or_empty(row->values, column), "text");
    }
    visual_registry_add(registry, table);
}

// Carries the result out of the print hook, which returns nothing. send_print clears it before the
// call and reads it after.
int g_print_ok = 0;

void print_persons(navigator_page *, void *document)
{
    // Without a database the result is 0, and send_print then answers with a page in place of the
    // document.
    g_print_ok = g_db ? person_pdf_render(static_cast<pdf_document *>(document), g_db) : 0;
}

// The "pdf" page is answered by its print hook. When that fails, send_print has already moved the
// navigator to "persons", so this page has nothing to show in either case.
void build_nothing(navigator_page *, visual_registry *) {}

// ------------------------------------------------------- composite page

// Bindings of the composite widgets to navigator variables, kept as
// readable texts so that the echo shows them: bits as the list of set bit
// numbers, chosen values as numbers with "f" for the flag, the number
// pair as "yyyymmdd hhmmsscc".
struct var_slot {
    // Borrowed: the slot lives as long as its widget's binding, and the navigator, which keeps the
    // value itself, must outlive it. The name is the slot's own copy.
    navigator_object *navigator;
    std::string name;
};

// The pointer leads into the slot and is valid until slot_free runs.
const char *slot_id(void *user)
{
    return static_cast<var_slot *>(user)->name.c_str();
}

void slot_free(void *user)
{
    delete static_cast<var_slot *>(user);
}

// The value goes into the navigator's variables and not into the slot, so it is still there when
// the next request builds new widgets with new slots.
void set_var(void *user, const std::string &text)
{
    auto *s = static_cast<var_slot *>(user);
    variables_set(s->navigator->vars, s->name.c_str(), text.c_str());
}

std::string get_var(void *user)
{
    auto *s = static_cast<var_slot *>(user);
    return variables_get_or_empty(s->navigator->vars, s->name.c_str());
}

// The size is in bytes, and bits count from the lowest of the first byte. A first byte of 6 has
// bits 1 and 2 set and is stored as "1,2"; with no bit set the text is empty.
void bits_set(void *user, const void *value, int size)
{
    auto *bytes = static_cast<const unsigned char *>(value);
    std::string text;
    for (int i = 0; i < size * 8; ++i)
        if (bytes[i / 8] >> (i % 8) & 1)
            text += (text.empty() ? "" : ",") + std::to_string(i);
    set_var(user, text);
}

// The reverse of bits_set: "1,2" gives a first byte of 6. The buffer is cleared first because the
// text names just the bits that are set.
void bits_get(void *user, void *out, int size)
{
    auto *bytes = static_cast<unsigned char *>(out);
    std::memset(bytes, 0, static_cast<std::size_t>(size));
    std::string text = get_var(user);
    for (const char *p = text.c_str(); *p;) {
        int i = std::atoi(p);
        // Numbers outside the buffer are ignored, so a longer list stored for another size cannot
        // write past its end.
        if (i >= 0 && i < size * 8)
            bytes[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
}

// The flag is a bit inside the number, so it is masked off before printing and written as a
// letter: 3 with the flag and 7 without become "3f,7".
void chosen_set(void *user, const void *value, int)
{
    auto *v = static_cast<const multilist_values *>(value);
    std::string text;
    for (int i = 0; i < v->count; ++i) {
        std::uint32_t w = multilist_items(v)[i];
        text += (i ? "," : "") + std::to_string(w & ~MULTILIST_FLAG) + (w & MULTILIST_FLAG ? "f" : "");
    }
    set_var(user, text);
}

void chosen_get(void *user, void *out, int)
{
    // Reads back what chosen_set wrote. strtoul works in base 10 and stops at the "f", so end
    // points at the letter exactly when the flag was stored: "3f,7" gives 3 with the flag, then 7.
    std::string text = get_var(user);
    std::vector<std::uint32_t> values;
    for (const char *p = text.c_str(); *p;) {
        char *end = nullptr;
        std::uint32_t w = static_cast<std::uint32_t>(std::strtoul(p, &end, 10));
        if (end && *end == 'f')
            w |= MULTILIST_FLAG;
        values.push_back(w);
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    // Room for the widget's maximum.
    multilist_values *v = multilist_values_new(std::max<int>(static_cast<int>(values.size()), 16));
    // The count says how many places are in use, while the block has room for 16 or more. The new
    // block is handed out through the pointer and nothing here keeps or frees it.
    v->count = static_cast<std::int32_t>(values.size());
    std::copy(values.begin(), values.end(), multilist_items(v));
    *static_cast<multilist_values **>(out) = v;
}

void text_set(void *user, const void *value, int)
{
    set_var(user, static_cast<const char *>(value));
}

void text_get(void *user, void *out, int)
{
    // The slot must hold null or a string from the jx allocator, since the old text is freed
    // before a copy of the variable takes its place.
    auto **slot = static_cast<char **>(out);
    jx_free(*slot);
    *slot = jx_strdup(get_var(user).c_str());
}

void pair_set(void *user, const void *value, int)
{
    auto *pair = static_cast<const std::int32_t *>(value);
    set_var(user, std::to_string(pair[0]) + " " + std::to_string(pair[1]));
}

// An empty variable leaves both numbers as the caller set them. "20100805 12300000" is read as 5
// August 2010 and 12:30:00.00.
void pair_get(void *user, void *out, int)
{
    auto *pair = static_cast<std::int32_t *>(out);
    std::string text = get_var(user);
    if (!text.empty())
        std::sscanf(text.c_str(), "%d %d", &pair[0], &pair[1]);
}

// The initial value is set when the variable is missing and not otherwise. The page is built anew
// for later requests, and without this test each build would undo the user's choice. The caller
// hands the slot to a binding, which frees it through slot_free.
var_slot *slot_of(navigator_object *navigator, const char *name, const char *initial)
{
    if (!variables_get(navigator->vars, name))
        variables_set(navigator->vars, name, initial);
    return new var_slot{navigator, name};
}

// 32 entries, the first named like the hostile names; entry 31 is not offered.
int bingo_entries(bingobox_entry *e, void *, void *)
{
    // Raised before the test, so a position of -1 at the start yields 0 to 31 and the list ends at
    // 32.
    if (++e->position >= 32)
        return 0;
    // The names go through "%s" because one of them holds a percent sign and would be misread as a
    // format of its own.
    if (e->position < 5)
        std::snprintf(e->text, sizeof e->text, "%s", kNames[e->position]);
    else
        std::snprintf(e->text, sizeof e->text, "Entry %i", e->position);
    e->unavailable = e->position == 31;
    return 1;
}

// Ten entries with the values 1 to 10; the lookup form names any value.
int multi_entries(visual_list_entry *e, void *, void *)
{
    // Shared by the listing and the lookup, so a chosen entry has the same name in both places.
    // The values start at 1 and the names at index 0, hence value - 1: value 2 is "O'Brien".
    auto name = [](int value, char *out, std::size_t size) {
        if (value >= 1 && value <= 5)
            std::snprintf(out, size, "%s", kNames[value - 1]);
        else
            std::snprintf(out, size, "Member %i", value);
    };
    // The lookup form: the value is given and just the text is filled in. It has no upper limit,
    // so value 37 becomes "Member 37" although the list ends at 10.
    if (e->counter == -2) {
        name(e->value, e->text, sizeof e->text);
        return 1;
    }
    // Raised before the test: starting at -1 the counter runs from 0 to 9 and the values from 1 to
    // 10.
    if (++e->counter >= 10)
        return 0;
    e->value = e->counter + 1;
    name(e->value, e->text, sizeof e->text);
    return 1;
}

// A day in quarter hours: night, work, lunch, work, night.
void day_cells(void *, void *out, int)
{
    auto *cells = static_cast<timeline_cells *>(out);
    // 96 quarter hours make 24 hours. Index 32 is 8:00 and 72 is 18:00, the limits of work; 48 to
    // 51 are the hour from 12:00, which gets slot 2. The slot numbers are those build_composite
    // gives colours to.
    cells->count = 96;
    cells->slots = static_cast<unsigned char *>(jx_calloc(96));
    for (int i = 0; i < 96; ++i)
        cells->slots[i] = static_cast<unsigned char>(i < 32 || i >= 72 ? 0 : (i >= 48 && i < 52) ? 2 : 1);
    cells->slots[95] = 40; // no such slot: an empty cell
}

const char *const kCompositeEchoed[] = {"c_bingo", "c_bingo2", "c_multi", "c_cal", "c_calbin", "c_cal1y"};

struct composite_echo {
    std::string shown;
};

// Works like echo_snapshot for the composite widgets: one string to compare, with unset and empty
// values looking alike.
std::string composite_snapshot(navigator_object *navigator)
{
    std::string s;
    for (const char *name : kCompositeEchoed)
        s += std::string(name) + "=" + variables_get_or_empty(navigator->vars, name) + "\n";
    return s;
}

// Keeps the values current at this moment; the widget owns the string, and its destroy hook in
// build_composite deletes the last one.
void composite_echo_reset(visual_object *widget)
{
    delete static_cast<std::string *>(widget->private_data);
    widget->private_data = new std::string(composite_snapshot(visual_object_navigator(widget)));
}

int composite_echo_poll(visual_object *widget)
{
    auto *shown = static_cast<std::string *>(widget->private_data);
    return !shown || *shown != composite_snapshot(visual_object_navigator(widget));
}

html_object *composite_echo_render(visual_object *widget)
{
    navigator_object *navigator = visual_object_navigator(widget);
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    for (const char *name : kCompositeEchoed) {
        const char *value = variables_get_or_empty(navigator->vars, name);
        // An empty value is shown as "(none)", so a reader can tell an empty selection from a
        // missing span. The stored value is encoded, the fixed text needs no encoding.
        html_object *span = html_new("span", "echo", *value ? html_encode(value) : "(none)", HTML_ALWAYS_END);
        html_set_attr(span, "id", (std::string("echo_") + name).c_str());
        html_append_child(fragment, html_span(nullptr, (std::string(name) + ": ").c_str()));
        html_append_child(fragment, span);
        html_append_child(fragment, html_new("br", nullptr, nullptr, HTML_NO_END));
    }
    return fragment;
}

void build_composite(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_object *form = visual_layout_new(registry, "composite", -1, "clayout");

    // The bindings below list their functions in the order free, set, get, id, followed by the
    // slot they share. The widget frees the slot through the first, while the value stays in the
    // navigator.
    var_slot *b1 = slot_of(navigator, "c_bingo", "");
    visual_object *bingo =
        visual_bingobox_new(registry, {.class_style = "grid",
                                       .binding = {slot_free, bits_set, bits_get, slot_id, b1},
                                       .iterator = bingo_entries,
                                       .entries = 32,
                                       .max_selected = 4,
                                       .layout = 4});
    visual_bingobox_set_all_label(bingo, kHostile);
    visual_object_set_ajax(bingo, 1);
    add_labelled(form, "Bingo", bingo);

    // Starts with bits 1 and 2 set, so "O'Brien" and the name with a quote and a backslash are
    // selected at the first visit.
    var_slot *b2 = slot_of(navigator, "c_bingo2", "1,2");
    visual_object *bingo2 =
        visual_bingobox_new(registry, {.class_style = "grid",
                                       .binding = {slot_free, bits_set, bits_get, slot_id, b2},
                                       .iterator = bingo_entries,
                                       .entries = 32,
                                       .max_selected = 32,
                                       .layout = -8});
    visual_bingobox_set_collapsible(bingo2);
    visual_bingobox_set_empty_text(bingo2, "(none)");
    visual_object_set_ajax(bingo2, 1);
    add_labelled(form, "Collapsed", bingo2);

    var_slot *m = slot_of(navigator, "c_multi", "");
    visual_object *multi =
        visual_multilist_new(registry, {.class_style = "grid",
                                        .binding = {slot_free, chosen_set, chosen_get, slot_id, m},
                                        .iterator = multi_entries,
                                        .rows = 4,
                                        .width = -100,
                                        .max_chosen = 4});
    visual_multilist_set_mode(multi, 1);
    visual_object_set_ajax(multi, 1);
    add_labelled(form, "Members", multi);

    // text_set and text_get pass this text through unchanged, so the initial value must already
    // have the form the calendar reads. "c_cal1y" below has no time part and leaves with_time at
    // 0.
    var_slot *c1 = slot_of(navigator, "c_cal", "2004-01-31 10:00:00");
    visual_object *cal = visual_calendar_new(
        registry, {.binding = {slot_free, text_set, text_get, slot_id, c1}, .with_time = 1});
    visual_calendar_set_popup(cal);
    visual_object_set_ajax(cal, 1);
    add_labelled(form, "Date", cal);

    // Uses the pair functions because set_binary makes the calendar exchange two 32-bit numbers, a
    // date and a time, where the other two exchange text.
    var_slot *c2 = slot_of(navigator, "c_calbin", "20100805 12300000");
    visual_object *calbin = visual_calendar_new(
        registry, {.binding = {slot_free, pair_set, pair_get, slot_id, c2}, .with_time = 1});
    visual_calendar_set_binary(calbin);
    visual_object_set_ajax(calbin, 1);
    add_labelled(form, "Number pair", calbin);

    var_slot *c3 = slot_of(navigator, "c_cal1y", "2004-06-15");
    visual_object *cal1y =
        visual_calendar_new(registry, {.binding = {slot_free, text_set, text_get, slot_id, c3}});
    // First and last year are equal, so the choice stays within 2004, the year of the initial
    // date.
    visual_calendar_set_years(cal1y, 2004, 2004);
    visual_calendar_set_popup(cal1y);
    visual_object_set_ajax(cal1y, 1);
    add_labelled(form, "This year", cal1y);

    // Both charts get the same four bars in one loop, so they differ in direction and size but not
    // in data.
    visual_object *bars = visual_bars_new(registry, "chart", 0, 120, -1, 30);
    visual_object *hbars = visual_bars_new(registry, "chart", 1, -60, -1, 12);
    const float values[] = {50, 100, 0, 33.3f};
    for (int i = 0; i < 4; ++i) {
        std::string id = "bar" + std::to_string(i);
        const char *label = kNames[i];
        // The cast cuts the fraction, so the bar of 33.3 is labelled "33 min O'Brien" while its
        // length still uses the exact value.
        std::string value_text = std::to_string(static_cast<int>(values[i])) + " min " + kNames[1];
        visual_bars_add(bars, id.c_str(), label, value_text.c_str(), values[i], i % 2 ? "blue" : "#c04000",
                        "text");
        visual_bars_add(hbars, id.c_str(), label, value_text.c_str(), values[i], i % 2 ? "blue" : "#c04000",
                        "text");
    }
    add_labelled(form, "Bars", bars);
    add_labelled(form, "Bars across", hbars);

    // The binding has a getter and nothing else: the timeline stores no choice, and with no slot
    // behind it there is nothing to free.
    visual_object *timeline =
        visual_timeline_new(registry, {.class_style = "text",
                                       .binding = {nullptr, nullptr, day_cells, nullptr, nullptr},
                                       .cell_width = 5,
                                       .row_height = 12,
                                       .class_name = nullptr});
    visual_timeline_set_slot(timeline, 0, 200, 200, 200, "night");
    visual_timeline_set_slot(timeline, 1, 40, 160, 40, kNames[0]);
    visual_timeline_set_slot(timeline, 2, 240, 200, 0, "lunch");
    add_labelled(form, "Day", timeline);
    visual_registry_add(registry, form);

    visual_object *echo =
        visual_object_new("cecho", registry, "echo", composite_echo_reset, nullptr, composite_echo_render);
    visual_object_set_poll_hook(echo, composite_echo_poll);
    // The snapshot was made with new in composite_echo_reset, so it is deleted as a std::string;
    // the pointer is nulled because the poll hook takes null as "not drawn yet".
    visual_object_set_destroy_hook(echo, [](visual_object *w) {
        delete static_cast<std::string *>(w->private_data);
        w->private_data = nullptr;
    });
    visual_object_set_ajax(echo, 1);
    visual_registry_add(registry, echo);
}

// ----------------------------------------------------------- table page

// The model lives in the navigator, so that its rows outlast the widgets
// built for each request; the first rows carry the hostile names.
const s_table_column kTableColumns[] = {{"Name"}, {"Active"}, {"Count"}, {nullptr}};
// A static record starts zeroed, so an instance size of 0 tells row_model that it is still to be
// filled. g_row_editor_class works the same way in build_table.
mvc_table_model_class g_row_model_class;
mvc_delegate_class g_row_editor_class;

// The text is copied, so callers may pass a temporary, as row_model does with each row's name.
s_variant *text_cell(const char *text)
{
    return s_variant_new(cstring_descriptor(), jx_strdup(text));
}

// Hook for rows added later, such as those of the view's new-row button: it gives all three cells
// a value, so that no editor or snapshot meets an empty one. A null pointer is the number 0 here,
// since cells of this type keep the integer in the pointer itself.
void name_new_row(mvc_model *model, int row)
{
    s_table *t = mvc_table_model_table(model);
    s_table_set(t, row, 0, text_cell("New row"));
    s_table_set(t, row, 1, text_cell("NO"));
    s_table_set(t, row, 2, s_variant_new(cint32_descriptor(), nullptr));
}

void free_model(void *model)
{
    mvc_model_free(static_cast<mvc_model *>(model));
}

mvc_model *row_model(navigator_object *navigator)
{
    // Made on first use and then found in the navigator, so each session edits rows of its own and
    // keeps them between requests.
    if (auto *model = static_cast<mvc_model *>(navigator_object_get(navigator, "row_model")))
        return model;
    if (g_row_model_class.base.base.instance_size == 0) {
        // Derives a class by copying: the parent's record must be initialised first, then copied,
        // and the hook set last, as the copy would overwrite it. The parent link points to the
        // original record, not to this copy.
        mvc_table_model_class_init();
        g_row_model_class = mvc_table_model_class_record;
        g_row_model_class.base.base.parent = &mvc_table_model_class_record.base.base;
        g_row_model_class.init_row = name_new_row;
    }
    s_table *t = s_table_new_columns(25, kTableColumns);
    for (int i = 0; i < 25; ++i) {
        // Row 12, for example, becomes "Row 13", "NO" and 2: the names count from 1, odd indexes
        // are active, and the count is the last digit of the index.
        std::string name = i < 3 ? kNames[i] : "Row " + std::to_string(i + 1);
        s_table_set(t, i, 0, text_cell(name.c_str()));
        s_table_set(t, i, 1, text_cell(i % 2 ? "YES" : "NO"));
        s_table_set(t, i, 2,
                    s_variant_new(cint32_descriptor(), reinterpret_cast<void *>(std::intptr_t{i % 10})));
    }
    mvc_model *model = mvc_table_model_new(nullptr, t);
    // The constructor makes an object of the parent class. Pointing it at the derived record is
    // what brings name_new_row into effect.
    model->base.base.class_rec = &g_row_model_class.base.base;
    // From the 25 rows at the start three can be removed and two added before a limit is met.
    model->minimum_rows = 22;
    model->maximum_rows = 27;
    // The navigator owns the model from here on and frees it through free_model.
    navigator_object_add(navigator, "row_model", model, free_model);
    return model;
}

// Name: the default text input; Active: a check box over "YES"/"NO";
// Count: a drop-down of 0..9.  Every editor stores at once by AJAX.
visual_object *row_editor(mvc_delegate *delegate, visual_registry *registry, const mvc_index *index)
{
    // Chosen by column. Each binding is made for one cell of the model and is freed by its widget,
    // so the editor reads and writes the model directly and the echo sees the change in its next
    // snapshot.
    visual_object *editor = nullptr;
    if (index->column == 1) {
        mvc_binding *b = mvc_binding_new(index->model, index->row, 1, MVC_YES_NO, nullptr, nullptr);
        editor = visual_bool_new(
            registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr, b}});
    } else if (index->column == 2) {
        mvc_binding *b = mvc_binding_new(index->model, index->row, 2, MVC_INT32, nullptr, nullptr);
        editor = visual_list_new(registry,
                                 {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr, b},
                                  .iterator = visual_list_iter_range,
                                  .argument = reinterpret_cast<void *>(std::intptr_t{9})});
    } else {
        // Calls the parent's function through the original record. Going through the delegate's
        // own class would lead back here without end.
        editor = mvc_delegate_class_record.create_editor(delegate, registry, index);
    }
    // The parent may return no editor, so the pointer is tested before it is used.
    if (editor)
        visual_object_set_ajax(editor, 1);
    return editor;
}

// Gives three lines: the row count, the names joined by "|", and the other two columns as pairs.
// For the first rows the last line begins "NO/0 YES/1 NO/2". The line breaks are what
// rows_echo_render splits at.
std::string rows_snapshot(navigator_object *navigator)
{
    mvc_model *model = row_model(navigator);
    std::string names, values;
    for (int row = 0; row < mvc_model_row_count(model); ++row) {
        std::string cells[3];
        for (int column = 0; column < 3; ++column) {
            mvc_index index = {model, row, column};
            // Both the variant and the text made from it belong to this function and are freed in
            // each round, after the text has been copied into the cell.
            s_variant *v = mvc_model_data(model, &index, MVC_ROLE_VALUE);
            char *text = s_variant_to_string(v, nullptr, 0);
            cells[column] = text;
            jx_free(text);
            s_variant_free(v);
        }
        names += (row ? "|" : "") + cells[0];
        values += (row ? " " : "") + cells[1] + "/" + cells[2];
    }
    return std::to_string(mvc_model_row_count(model)) + "\n" + names + "\n" + values;
}

// Keeps the rows as they are now, so that the poll notices edited cells as well as added and
// removed rows.
void rows_echo_reset(visual_object *widget)
{
    delete static_cast<std::string *>(widget->private_data);
    widget->private_data = new std::string(rows_snapshot(visual_object_navigator(widget)));
}

int rows_echo_poll(visual_object *widget)
{
    auto *shown = static_cast<std::string *>(widget->private_data);
    return !shown || *shown != rows_snapshot(visual_object_navigator(widget));
}

html_object *rows_echo_render(visual_object *widget)
{
    // Takes a fresh snapshot and cuts it at the line breaks. The names in the array stand in the
    // order of the lines, so a change in rows_snapshot has to be made here too.
    std::string snapshot = rows_snapshot(visual_object_navigator(widget));
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    const char *names[] = {"rows", "names", "values"};
    std::size_t at = 0;
    for (const char *name : names) {
        std::size_t end = snapshot.find('\n', at);
        // The last line has no break behind it: find then returns npos, the part runs to the end,
        // and at moves to the end of the string, where a further substr would still be valid.
        std::string part = snapshot.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? snapshot.size() : end + 1;
        html_object *span = html_new("span", "echo", html_encode(part.c_str(), 4000), HTML_ALWAYS_END);
        html_set_attr(span, "id", (std::string("echo_") + name).c_str());
        html_append_child(fragment, html_span(nullptr, (std::string(name) + ": ").c_str()));
        html_append_child(fragment, span);
        html_append_child(fragment, html_new("br", nullptr, nullptr, HTML_NO_END));
    }
    return fragment;
}

void build_table(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    // The view is new for each build and the model is not, so edits outlast the widgets that made
    // them.
    mvc_model *model = row_model(navigator);
    // The same set-up as in row_model: initialise the parent, copy its record, then replace one
    // function. It happens once for the whole process.
    if (g_row_editor_class.base.instance_size == 0) {
        mvc_delegate_class_init();
        g_row_editor_class = mvc_delegate_class_record;
        g_row_editor_class.base.parent = &mvc_delegate_class_record.base;
        g_row_editor_class.create_editor = row_editor;
    }
    visual_object *view = mvc_table_view_new(registry);
    visual_object_set_text(view, "vistable");
    mvc_delegate *delegate = mvc_delegate_new(&view->base.base);
    // Until its class pointer is changed this is an ordinary delegate that would give every column
    // the default editor.
    delegate->base.class_rec = &g_row_editor_class.base;
    mvc_view_set_delegate(view, delegate);
    mvc_table_view_of(view)->flags |= MVC_ROW_HEADER;
    // The 25 rows at the start fill two pages of ten and one of five.
    mvc_table_view_set_page_rows(view, 10);
    mvc_view_set_model(view, model);
    // The names of signal and slot are matched at run time, so renaming one means changing this
    // text. The button is new at each build and has to be connected each time; a row it adds
    // passes through name_new_row.
    s_object_connect(&mvc_table_view_new_button(view)->base, "clicked", &model->base, "append_row");
    visual_registry_add(registry, view);

    visual_object *echo =
        visual_object_new("recho", registry, "echo", rows_echo_reset, nullptr, rows_echo_render);
    visual_object_set_poll_hook(echo, rows_echo_poll);
    visual_object_set_destroy_hook(echo, [](visual_object *w) {
        delete static_cast<std::string *>(w->private_data);
        w->private_data = nullptr;
    });
    visual_object_set_ajax(echo, 1);
    visual_registry_add(registry, echo);
}

// One line of the page table; register_pages turns it into a page. Title, group and help are
// replaced by the hostile text for the user who gets it, so other code must use the name to
// recognise a page.
struct page_row {
    const char *name;
    const char *title;
    const char *group; // menu group: the page's user data
    navigator_page_build_function build;
    // Stored in the page's variable "info".
    const char *help;
};

// The order here is the order in which the steps are added under "top". The names are repeated as
// text elsewhere: "top" in set_next_page_top, "persons" in send_print, "pdf" and the wizard steps
// in register_pages. A renamed page has to be changed there too.
const page_row kPages[] = {
    {"top", "Demo start", nullptr, build_top,
     "This page shows the PBX status.\nEvery Extension has a \\link{upload,number} of its own."},
    {"upload", "Upload", "Tools", build_upload, "Send a file."},
    {"forward", "Forwarding", "Tools", build_forward, "Leaves for another application."},
    {"widgets", "Widgets", "Tools", build_widgets, "Every value widget."},
    {"bigtable", "Big table", "Tools", build_bigtable, "A thousand rows."},
    {"persons", "Persons", "Tools", build_persons, "The person table."},
    {"rowset", "All persons", "Tools", build_rowset, "Every person at once."},
    {"pdf", "Person list", "Tools", build_nothing, "The person table as PDF."},
    {"composite", "Composite widgets", "Tools", build_composite,
     "Bingo box, multi-select, calendars, charts."},
    {"table", "Table model", "Tools", build_table, "Rows of a table model, ten a page."},
    {"w1", "First step", "Wizard", build_wizard, "The first step."},
    {"w2", "Second step", "Wizard", build_wizard, "The second step."},
    {"w3", "Last step", "Wizard", build_wizard, "The last step."},
};

void destroy_navigator(void *navigator)
{
    navigator_free(static_cast<navigator_object *>(navigator));
}

void destroy_wizard(void *wizard)
{
    navigator_wizard_free(static_cast<navigator_wizard *>(wizard));
}

// Runs when a navigator is created and again when a reply asks for a rebuild. Clearing the pages
// first keeps the second run from adding them twice; it also means that page pointers taken before
// this call must be looked up again.
void register_pages(navigator_object *navigator)
{
    bool bad = hostile(navigator);
    navigator_clear_pages(navigator);
    for (const page_row &row : kPages) {
        navigator_page *page =
            navigator_page_new(row.name, bad ? kHostile : row.title, "base",
                               const_cast<char *>(row.group && bad ? kHostile : row.group), row.build, 0);
        navigator_page_set_var(page, "info", bad ? kHostile : row.help);
        // The hooks are set by name because the page table has no column for them.
        if (std::strcmp(row.name, "pdf") == 0)
            page->print_pdf = print_persons;
        if (std::strcmp(row.name, "persons") == 0)
            page->second_pass = persons_posted;
        navigator_add_page(navigator, page);
    }
    // A second pass, so that all pages exist before they are named as steps. Every page but "top"
    // itself becomes one.
    for (const page_row &row : kPages)
        if (std::strcmp(row.name, "top") != 0)
            navigator_add_step(navigator, "top", row.name);
    demo_keys_register(navigator);
    // Unlike the pages, the wizard is kept on a rebuild, so the user's progress in it is not lost.
    if (!navigator_object_get(navigator, "wizard")) {
        navigator_wizard *wizard = navigator_wizard_new(navigator, "Wizard done", "Step %i of %i");
        for (const char *step : {"w1", "w2", "w3"})
            navigator_wizard_add_step(wizard, step);
        navigator_object_add(navigator, "wizard", wizard, destroy_wizard);
    }
}

// ---------------------------------------------------------------- modules

// clang-format off
#define DEMO_EVENTS(X)                        \
    X(ev_ok, "Ok-Event")                      \
    X(ev_request, "Request-Event")            \
    X(ev_alarm, "Alarm-Event")                \
    X(ev_shutdown, "Shutdown-Event")          \
    X(ev_error, "Error-Event")                \
    X(ev_unknown_session, "Unknown-Event")    \
    X(ev_no_session, "No-Session-Event")      \
    X(ev_no_user, "No-User-Event")            \
    X(ev_ajax, "Ajax-Event")                  \
    X(ev_no_navigator, "No-Navigator-Event")

// Made from the same list as kEventNames, so a number and its name have the same index. An event
// is added in the list and nowhere else.
enum { DEMO_EVENTS(SMT_ID) event_count };

#define DEMO_STATES(X)             \
    X(st_after_init, "After-Init") \
    X(st_main, "Main")             \
    X(st_session, "Session")       \
    X(st_user, "User")             \
    X(st_navigator, "Navigator")   \
    X(st_defaults, "Defaults")

// The last state stands for no step of a request; it holds the row that demo_app_init names as the
// defaults.
enum { DEMO_STATES(SMT_ID) state_count };
// clang-format on

void raise(int event)
{
    // Just notes the event: the rest of the calling module still runs, which is why early exits
    // return after it.
    dialog_next_event = event;
}

// Frees and clears in one place. Every way a request can end has to come through here or clear
// g_state otherwise, or the next request fails the assertion in decode_wsx_request.
void end_request()
{
    nl_free(g_state);
    g_state = nullptr;
}

void register_alias(smt_thread *thread)
{
    // Asks the HTTP thread to pass requests for "/demo" to this thread's queue. Without such a
    // thread the agent still runs, but gets no requests by this path.
    if (smt_thread *http = smt_lookup_thread("smthttp", "main"))
        send_wsx_install(&http->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, "", "/demo",
                         "demo_app");
}

void start_clock(smt_thread *thread)
{
    smt_qid timer = smt_agent_queue("smttime");
    // The alarms come back as TIME_ALARM messages, which kMethods turns into the event that runs
    // change_value.
    send_smttime_clock(&timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, g_period, 0, 0, nullptr);
}

void change_value(smt_thread *)
{
    // Nothing is sent to the browsers here; each demo widget finds the difference at its next
    // poll.
    ++g_value;
}

void decode_wsx_request(smt_thread *thread)
{
    // One request at a time: every row that answers leads back to the Main state with g_state
    // cleared, and new requests are taken there.
    JX_ASSERT(!g_state);
    g_state = nl_new(kApplication);
    // Broken (answered already), or waiting for a worker to read its body
    // (it comes again): nothing more for this pass.
    if (nl_decode_request(g_state, thread) != 1) {
        end_request();
        // raise() would not be enough: check_session_id is the next module of the same row and
        // would run on the state just freed. The exception gives up the rest of the row.
        smt_raise_exception(ev_error);
    }
}

void check_session_id(smt_thread *thread)
{
    // Indexed by the result of nl_find_session, so the order is fixed: 0 for a session found, 1
    // for an unknown one, 2 for none given.
    static constexpr int results[] = {ev_ok, ev_unknown_session, ev_no_session};
    const int found = nl_find_session(g_state);
    // A log-in by USER and PWD waits for its password check (or was told
    // the server is busy): nothing more for this pass.
    if (found == 0 && web_login_by_address(&g_state, thread, kApplication)) {
        // The Session row for this event runs no module and so frees nothing. That is why the
        // address of g_state is passed: the call has to clear it, or the next request would fail
        // the assertion.
        raise(ev_error);
        return;
    }
    raise(results[found]);
}

void check_user(smt_thread *)
{
    // A failed login deletes its session: nothing of it stays.
    if (!user_of_session(web_users, g_state->session)) {
        // Ends the session but keeps g_state, because forward_to_login still needs it to answer.
        nl_logout(g_state);
        raise(ev_no_user);
        return;
    }
    raise(ev_ok);
}

void check_navigator(smt_thread *)
{
    // Indexed by the result of nl_find_navigator: 0 leads to a whole page, 1 to an AJAX reply, 2
    // to a new navigator and then a whole page.
    static constexpr int results[] = {ev_ok, ev_ajax, ev_no_navigator};
    raise(results[nl_find_navigator(g_state)]);
}

void create_navigator_object(smt_thread *)
{
    nl_create_navigator(g_state, destroy_navigator);
    navigator_object *navigator = g_state->navigator;
    const char *user = variables_get_or_empty(g_state->session->vars, "user");
    // The flag must be set before register_pages reads it, as titles, groups and help texts are
    // chosen there.
    if (std::strcmp(user, "mallory") == 0)
        variables_set(navigator->vars, "hostile", "1");
    register_pages(navigator);
    bool bad = hostile(navigator);
    // Added once per navigator, not per request. The last argument differs with the texts: 1 for
    // the message to be confirmed, 0 for the one shown once.
    error_log_add(navigator->errors, ERROR_LOG_INFO, bad ? kHostile : "Welcome to the demo",
                  bad ? kHostile : "Confirm this message with Ok.", 1);
    error_log_add(navigator->errors, ERROR_LOG_ERROR, bad ? kHostile : "A demo error",
                  bad ? "O'Brien" : "It is shown once.", 0);
}

void set_next_page_top(smt_thread *)
{
    navigator_goto(g_state->navigator, "top", 0);
    // The reply asks for the current page, so the move has to be completed here; a new navigator
    // has none before.
    navigator_commit(g_state->navigator);
}

void renew_expiration_time(smt_thread *)
{
    // Part of all three rows that answer with a page or an AJAX reply, so a page that merely polls
    // also keeps its session alive.
    session_renew(g_state->session);
    session_touch(g_state->session);
}

// A print page answers its document behind the header lines and leaves
// the navigator on the page it came from.  A document that failed is not
// sent: the page shows the error box instead.  True when sent.
bool send_print(nl_state *state, smt_thread *thread, navigator_page *page)
{
    navigator_object *navigator = state->navigator;
    // Moved before printing, so the next request starts from "persons" whether or not the document
    // succeeds. Staying on "pdf" would print again at each request.
    navigator_goto(navigator, "persons", 0);
    navigator_commit(navigator);
    safestring *out = safestring_new(64 * 1024, 64 * 1024);
    // The empty line ends the header. The document writes into the same buffer behind it, so
    // header and body leave as one reply.
    safestring_append(out, "Content-Type: application/pdf\n"
                           "Pragma: no-cache\n"
                           "Cache-Control: no-cache, must-revalidate\n"
                           "Content-Disposition: inline; filename=\"persons.pdf\"\n\n");
    pdf_document *doc = pdf_new(out);
    // A result left from an earlier print must not pass for this one's.
    g_print_ok = 0;
    navigator_page_print_pdf(page, doc);
    pdf_finish(doc);
    pdf_free(doc);
    if (!g_print_ok) {
        safestring_free(out);
        // The half-finished reply is thrown away. The registry is emptied and a full reply forced
        // because the page now current is another one than the browser asked for, and an update of
        // single widgets would not fit it.
        visual_registry_clear(navigator->registry);
        nl_force_full_reply(state);
        return false;
    }
    // The buffer is not freed after this call; only the path that did not send it does so.
    nl_send_page(state, thread, out);
    end_request();
    return true;
}

// Puts the pages in order first, then applies the posted values, then runs the buttons, and builds
// the reply last. The order matters: a button handler must see the values posted with it, and the
// page to show is known only after the handlers ran.
void reply_to_wsx_request(smt_thread *thread)
{
    nl_state *state = g_state;
    navigator_object *navigator = state->navigator;
    nl_return_page(state);
    // Before the posted values are applied, so that they meet the new pages.
    if (nl_return_rebuild(state))
        register_pages(navigator);
    nl_check_cur_page(state);
    nl_apply_request(state);
    safestring *page_text = page_buffer_new();
    nl_dispatch_post(state);
    // Looked up after the dispatch, because a button may have moved the navigator to another page.
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    if (page->print_pdf && send_print(state, thread, page)) {
        // send_print has sent a buffer of its own and ended the request, so this one is unused and
        // g_state is already null.
        safestring_free(page_text);
        return;
    }
    // A failed print has moved the navigator to "persons"; the pointer from above would still be
    // the print page.
    page = navigator_find(navigator, navigator_current(navigator));
    visual_registry *registry = navigator->registry;
    // The title bar and error box go in before the page's own widgets. A reply that is not full
    // skips this and works with the registry as it stands.
    if (nl_full_reply(state)) {
        visual_object *menubar = nullptr;
        visual_registry_add(registry,
                            page_title_bar(page, registry, "/images/pixel.gif",
                                           hostile(navigator) ? kHostile : "Demo application", nullptr,
                                           &menubar, TITLE_BAR_PATH | TITLE_BAR_BACK | TITLE_BAR_FORWARD));
        visual_registry_add(registry, page_error_box(page, registry, "errorbox"));
        nl_invalid_spacing(state);
        nl_forward(state, page);
    }
    // The calls follow the order of the document: head, body, form, script. The headers and text
    // are put into the buffer after that, so these calls have to be complete by then.
    nl_html(state);
    nl_head(state, page->title, page->parent, "text/html; charset=iso-8859-15");
    nl_body(state);
    nl_main_form(state, page->name);
    nl_ajax_script(state);
    nl_reply_headers(state, page_text);
    nl_send_page(state, thread, page_text);
    end_request();
}

void reply_to_wsx_ajax_request(smt_thread *thread)
{
    safestring *text = page_buffer_new();
    // Works from the widgets already in the navigator: no page is built and no title bar added.
    nl_ajax_reply(g_state, text, "text/html; charset=iso-8859-15");
    nl_send_page(g_state, thread, text);
    end_request();
}

void forward_to_login(smt_thread *thread)
{
    // Reached when there is no valid session or the user is not logged in. "/demo" is passed along
    // with the login address as the place this came from.
    nl_redirect_page(g_state, "/login", "/demo");
    safestring *text = safestring_new(512, 256);
    nl_reply_headers(g_state, text);
    send_wsx_bin(&g_state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, text->length,
                 safestring_cstr(text));
    safestring_free(text);
    end_request();
}

void terminate_the_thread(smt_thread *)
{
    // Shutdown is in the defaults row and so may come in any state; a request still open is
    // dropped before the thread ends.
    end_request();
    raise(SMT_TERMINATE_EVENT);
}

void initialise(smt_thread *)
{
    // The first row of the dialog waits for this event to register the alias and start the clock.
    raise(ev_ok);
}

#define DEMO_MODULES(X)                                                                                      \
    X(decode_wsx_request, "Decode-Wsx-Request")                                                              \
    X(check_session_id, "Check-Session-Id")                                                                  \
    X(check_user, "Check-User")                                                                              \
    X(check_navigator, "Check-Navigator")                                                                    \
    X(create_navigator_object, "Create-Navigator-Object")                                                    \
    X(set_next_page_top, "Set-Next-Page-Top")                                                                \
    X(renew_expiration_time, "Rewnew-Expiration-Time")                                                       \
    X(reply_to_wsx_request, "Reply-To-Wsx-Request")                                                          \
    X(reply_to_wsx_ajax_request, "Reply-To-Wsx-Ajax-Request")                                                \
    X(forward_to_login, "Forward-To-Login")                                                                  \
    X(terminate_the_thread, "Terminate-The-Thread")                                                          \
    X(register_alias, "Register-Alias")                                                                      \
    X(start_clock, "Start-Clock")                                                                            \
    X(change_value, "Change-Value")

// Gives the "m_" names used in dialog_rows. They are indexes into kModules, which is made from the
// same list and so has the same order.
enum module_id { DEMO_MODULES(SMT_MODULE_ID) module_count };

const smt_module_entry kModules[] = {DEMO_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {DEMO_STATES(SMT_NAME)};
const char *const kEventNames[] = {DEMO_EVENTS(SMT_NAME)};

// Each row reads: in this state, on these events, go to that state and run these modules in order.
// A first page after log-in passes Main, Session, User and Navigator, finds no navigator, creates
// one, goes to "top", renews the session and replies, and is back in Main.
std::vector<smt_dialog_row> dialog_rows()
{
    constexpr int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ev_ok}, st_main, {m_register_alias, m_start_clock}},
        {st_main, {ev_request}, st_session, {m_decode_wsx_request, m_check_session_id}},
        {st_main, {ev_alarm}, SAME, {m_change_value}},
        {st_main, {ev_error}, SAME, {}},
        {st_session, {ev_error}, st_main, {}},
        {st_session, {ev_ok}, st_user, {m_check_user}},
        {st_session, {ev_unknown_session, ev_no_session}, st_main, {m_forward_to_login}},
        {st_user, {ev_ok}, st_navigator, {m_check_navigator}},
        {st_user, {ev_no_user}, st_main, {m_forward_to_login}},
        {st_navigator, {ev_ok}, st_main, {m_renew_expiration_time, m_reply_to_wsx_request}},
        {st_navigator, {ev_ajax}, st_main, {m_renew_expiration_time, m_reply_to_wsx_ajax_request}},
        {st_navigator,
         {ev_no_navigator},
         st_main,
         {m_create_navigator_object, m_set_next_page_top, m_renew_expiration_time, m_reply_to_wsx_request}},
        {st_defaults, {ev_shutdown}, SAME, {m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"WSX_REQBIN", ev_request, 0},
    {"TIME_ALARM", ev_alarm, 0},
    {"SHUTDOWN", ev_shutdown, 255},
};

// Runs at the agent's end. g_db is just cleared, since the manager freed before it owns the
// connection. All pointers are nulled, so a later use finds nothing and not freed memory.
void free_demo()
{
    db_manager_free(g_databases);
    g_databases = nullptr;
    g_db = nullptr;
    nl_free(g_state);
    g_state = nullptr;
    glos_free(g_glossary);
    g_glossary = nullptr;
    loc_free(g_copy_texts);
    g_copy_texts = nullptr;
    loc_free(g_db_texts);
    g_db_texts = nullptr;
    smarttext_functions_release();
}

} // namespace

int demo_app_open_database(const char *path)
{
    // The manager is made once; a further call opens its file through the same one and replaces
    // g_db. Without a successful call the person pages still work and say that there is no
    // database.
    if (!g_databases)
        g_databases = db_manager_new();
    g_db = db_open(g_databases, "demo", path, create_person_tables);
    return g_db ? 0 : -1;
}

// Prepares everything the pages use and creates the thread last, so no request can be handled
// before the glossary and the texts exist. Returns 0, or -1 when a service, the declaration or the
// thread fails.
int demo_app_init(const char *upload_path, unsigned period_csecs)
{
    g_upload_path = upload_path;
    g_period = period_csecs;
    // Log-ins by address go through the log-in gate's workers.
    if (smttime_init() != 0 || smtwork_init() != 0)
        return -1;
    smt_agent_def def{.name = "demo_app", .priority = 100};
    // initialise runs first and raises the event of the After-Init row. st_defaults names the
    // state whose rows apply in the others as well, which is how one shutdown row serves them all.
    def.dialog = {initialise, kModules, kStateNames, kEventNames, dialog_rows(), st_defaults, st_defaults};
    def.methods = kMethods;
    def.term = free_demo;
    if (!smt_declare(def))
        return -1;
    smarttext_functions_init();
    g_glossary = glos_new();
    // Words to be marked in the help texts: "Extension" and "PBX" occur in the text of "top", and
    // the last is in the list to try an apostrophe in a key.
    for (const char *topic : {"PBX", "Extension", "O'Brien"})
        hashtab_insert(g_glossary->table, key_value_char_new(topic, "A word of the glossary."));
    g_copy_texts = loc_new();
    // The keys are fixed names the table's copy function looks up; the second column is what the
    // user sees.
    const char *const copy_texts[][2] = {{"vistab_copy", "Copy this row"},
                                         {"vistab_copy_col", "copy"},
                                         {"vistab_sel_cols", "All columns"},
                                         {"vistab_unsel_cols", "No column"},
                                         {"vistab_help", "Choose the rows and the columns to copy into."},
                                         {"vistab_do_copy", "Copy"},
                                         {"vistab_cancel", "Cancel"}};
    for (const auto &text : copy_texts)
        hashtab_insert(g_copy_texts->table, key_value_char_new(text[0], text[1]));
    g_db_texts = loc_new();
    // Tool tips for the buttons of db_row_actions, found by key in the same way.
    const char *const db_texts[][2] = {{"tip_db_edit", "Edit"},
                                       {"tip_db_delete", "Delete"},
                                       {"tip_db_ok", "Ok"},
                                       {"tip_db_cancel", "Cancel"}};
    for (const auto &text : db_texts)
        hashtab_insert(g_db_texts->table, key_value_char_new(text[0], text[1]));
    return smt_create_thread("demo_app", "main") ? 0 : -1;
}

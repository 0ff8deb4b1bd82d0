/*
 * Builds the three contact pages (the list, one contact with its tabs, the phone-book link of a
 * number) and commits the rows submitted from them. The page functions take rows from the
 * navigator's value handlers, let each handler's row_builder fill a visuals_box with named
 * widgets, and place these in tables and layouts. The functions ending in _second commit the
 * handlers' rows and then mark the cached count as stale or reload what depends on the change.
 * State between two builds sits in navigator->vars (filter, count, skip_count, contact_tab,
 * change_image) and in limit_offset of vh_browser. Button callbacks mostly just change these
 * variables, and the next build acts on them.
 */
#include "server/recordpages/contact_pages.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/base/xmlstr.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/platform/jx_mem.h"
#include "server/recordpages/contact_editors.h"
#include "server/records/contact_db.h"
#include "server/settings/settings.h"
#include "server/shell/jxcti.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

const char *T(const char *key)
{
    return contact_text(key);
}

// The result is null while cfg_pools is not set, so a caller has to test it before use, as
// dial_for_entries does.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// Without a session, or with a stored height of 0 or less, 300 is used. contact_rows_per_page
// turns that into (300 - 110) / 24 = 7 rows.
int page_height(navigator_object *navigator)
{
    int height = navigator->session ? variables_get_int(navigator->session->vars, "page_height") : 0;
    return height > 0 ? height : 300;
}

// The fallback of 600 gives addresses_tab 600 / 354 = 1 address per line.
int page_width(navigator_object *navigator)
{
    int width = navigator->session ? variables_get_int(navigator->session->vars, "page_width") : 0;
    return width > 0 ? width : 600;
}

// A row waiting for its delete to be confirmed counts as active too, so the tabs build it with
// edit_mode 1. contact_page_contact uses a narrower test for the contact itself: there a row in
// state DBVH_DELETE stays in the normal view.
bool row_active(const dbvh_row *row)
{
    return row->state == DBVH_NEW || row->state == DBVH_EDIT || row->state == DBVH_DELETE;
}

// The result can be null when the row builder made no widget of that name. numbers_tab and
// labelled put an empty text in its place, so that their cells stay aligned.
visual_object *widget_of(visuals_box &box, const char *name)
{
    visual_object *widget = visuals_box_find(&box, name);
    return widget;
}

void add_cell(visual_table_row *row, visual_object *widget, int width, const char *class_style = nullptr)
{
    visual_table_add_cell(row, widget, class_style, width, 0, 1, 1);
}

// Returns a string by value. Callers that pass c_str() on must use it within the same expression,
// because the temporary ends with it.
std::string client_address(navigator_object *navigator)
{
    return variables_get_or_empty(navigator->vars, "REMOTE_ADDR");
}

// True when a desktop client is registered under both the user's name and the address of this
// browser; a client of the same user at another address does not count. The toolbar offers the
// dial-for list when this is false, and the contact form offers the image change when it is true.
bool client_here(navigator_object *navigator)
{
    user_object *user = contact_user(navigator);
    return user && user_name(user) &&
           cti_client_registered(user_name(user), client_address(navigator).c_str());
}

// ------------------------------------------------------------ list callbacks

void letter_click(navigator_object *navigator, void *data)
{
    // The character code travels inside the user data pointer: 65 sets the filter "A". Code 0
    // clears the filter; the show_all button depends on that, as it shares this callback and gives
    // no user data. The offset needs no reset here, since contact_page_top notices the changed
    // filter.
    int code = static_cast<int>(reinterpret_cast<intptr_t>(data));
    char text[2] = {static_cast<char>(code), 0};
    variables_set(navigator->vars, "contact_filter", code ? text : "");
}

// The step is a signed number of rows packed into the pointer. With offset 5 and step -7 the sum
// is -2, which becomes 0. The upper end is not checked here: contact_page_top sets an offset at or
// beyond the count back to 0.
void page_click(navigator_object *navigator, void *data)
{
    int delta = static_cast<int>(reinterpret_cast<intptr_t>(data));
    db_value_handler *browser = vh_find(navigator, "vh_browser");
    int offset = variables_get_int(browser->vars, "limit_offset") + delta;
    variables_set_int(browser->vars, "limit_offset", offset < 0 ? 0 : offset);
}

// A subscriber the PBX's configuration has, by a device on a port (or a
// group, door or other use) or by a name in its numbering plan: the plan
// reserves more subscriber numbers than a PBX uses.
bool configured(cfg_pool *pool, int subscriber)
{
    // The kind is looked up by subscriber number, the name by the index counted from
    // first_subscriber: with first_subscriber 8, subscriber 10 has name index 2. pool->description
    // must not be null; dial_for_entries tests it before calling.
    const std::uint32_t kind = subscriber_kind_of(pool, subscriber);
    return (kind != 0 && kind != SUBSCRIBER_FREE) ||
           subscriber_name(pool, subscriber - pool->description->first_subscriber);
}

// Dial-for list: the extensions of the PBX the user holds "phone" for.
struct dial_for_binding {
    // The binding keeps the navigator and not the user. Each callback looks the user up again and
    // so copes with a session that has ended since the page was built.
    navigator_object *navigator;
};

// Gives 0 without a user or a stored choice. That is the value of the first entry in
// dial_for_entries, so the list then shows its "none chosen" text.
void dial_for_get(void *data, void *out, int)
{
    auto *b = static_cast<dial_for_binding *>(data);
    user_object *user = contact_user(b->navigator);
    const char *value = user ? user_right_plain(user, "dial_for") : nullptr;
    *static_cast<int *>(out) = value ? std::atoi(value) : 0;
}

// The submitted number is checked against the user's rights again, whatever the list offered.
// Extension 0, the first entry, is refused as well, so picking it leaves the earlier choice in
// place.
void dial_for_set(void *data, const void *value, int)
{
    auto *b = static_cast<dial_for_binding *>(data);
    user_object *user = contact_user(b->navigator);
    int extension = *static_cast<const int *>(value);
    // Only an extension the user holds "phone" for.
    if (!user || extension <= 0 || !user_right_has_value(user, "phone", extension))
        return;
    // The comparison is made on the text, and an unchanged choice returns before
    // user_manager_save. A submit that merely brings the same extension back therefore saves
    // nothing.
    std::string text = std::to_string(extension);
    const char *old = user_right_plain(user, "dial_for");
    if (old && text == old)
        return;
    variables_set(user->rights, "dial_for", text.c_str());
    user_manager_save(web_users);
}

const char *dial_for_id(void *)
{
    return "dial_for";
}

// Counterpart of the jx_calloc in toolbar: the list's binding carries this function along with the
// memory it has to release.
void dial_for_free(void *data)
{
    jx_free(data);
}

// List iterator: every call that returns 1 has filled in one entry, and 0 ends the list. The
// position is kept in entry->counter, which is -1 on the first call. Subscribers that do not
// qualify are skipped inside one call, so the list sees only usable extensions.
int dial_for_entries(visual_list_entry *entry, void *, void *data)
{
    auto *b = static_cast<dial_for_binding *>(data);
    // First an entry for "no extension chosen yet": the list never shows a
    // bare "?" for a user without a choice or without extensions.
    constexpr std::int32_t after_none = INT32_MIN;
    // INT32_MIN marks that the "none" entry has been given out. Leaving the counter at -1 would
    // produce that entry again on each call, and 0 could be mistaken for a real subscriber number.
    if (entry->counter == -1) {
        entry->counter = after_none;
        entry->value = 0;
        std::snprintf(entry->text, sizeof entry->text, "%s", T("text_dial_for"));
        return 1;
    }
    cfg_pool *pool = local_pool();
    user_object *user = contact_user(b->navigator);
    // This test comes after the first entry, so a pool that is absent, not loaded or locked still
    // gives a list with one entry. It also guards the uses of pool->description below and in
    // configured.
    if (!pool || !pool->loaded || pool->locked || !user || !pool->description)
        return 0;
    int first = pool->description->first_subscriber;
    int last = pool->description->subscriber_count - 1;
    // Starts one below the first subscriber because the loop increments before it tests. With
    // first_subscriber 8 and subscriber_count 40 it looks at 8 to 39.
    if (entry->counter == after_none)
        entry->counter = first - 1;
    for (;;) {
        ++entry->counter;
        if (entry->counter > last)
            return 0;
        int extension = subscriber_to_extension(pool, entry->counter);
        if (extension <= 0 || !configured(pool, entry->counter) ||
            !user_right_has_value(user, "phone", extension))
            continue;
        // The entry's value is the extension and not the subscriber number, because dial_for_set
        // checks and stores extensions.
        entry->value = extension;
        safestring *text = safestring_new(64, 64);
        extension_display_name(pool, entry->counter, text, 1);
        // The name is copied, cut to the size of entry->text if need be, before the safestring
        // that holds it is freed.
        std::snprintf(entry->text, sizeof entry->text, "%s", safestring_cstr(text));
        safestring_free(text);
        return 1;
    }
}

// Puts the help button, the letters, the filter field, the show-all button and, where no desktop
// client is registered, the dial-for list into one layout row. That layout goes into the page's
// menu bar if there is one, otherwise straight into the registry.
void toolbar(navigator_page *page, visual_registry *registry, visual_object *menubar, const char *filter)
{
    navigator_object *navigator = page->navigator;
    visual_object *alpha = visual_layout_new(registry, nullptr, -1, "alpha");
    visual_layout_row *cells = visual_layout_add_row(alpha);
    std::string help = std::string("javascript:open_help_window('/help/contact_") + ui_language() + ".html')";
    visual_object *help_button = visual_nav_button_new(registry, {.class_style = "toolbtn@width:4em",
                                                                  .kind = 0,
                                                                  .image = "/images/hs_0006.gif",
                                                                  .id = "help",
                                                                  .target = help.c_str()});
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, help_button, nullptr);
    visual_object *letters = visual_layout_new(registry, "menu@margin-right:5px;", -1, "letter");
    visual_layout_row *letter_row = visual_layout_add_row(letters);
    // The three bytes after Z are the Latin-1 codes of the umlauts. That makes 29 letters, so the
    // break after 40 buttons is not reached unless the alphabet grows.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC4\xD6\xDC";
    int n = 0;
    for (const char *p = alphabet; *p; ++p, ++n) {
        if (n && n % 40 == 0)
            letter_row = visual_layout_add_row(letters);
        // The cast to unsigned char matters for the umlauts: where char is signed, \xC4 would give
        // -60 instead of 196, and the button id and the comparisons below would not fit.
        int code = static_cast<unsigned char>(*p);
        char label[2] = {*p, 0};
        char id[16];
        std::snprintf(id, sizeof id, "ls_%i", code);
        // A letter is highlighted when the filter is exactly that one character, in either case.
        // For ASCII, "a" matches through toupper. For the umlauts the lower-case Latin-1 code lies
        // 32 higher: 0xE4 (228) matches 0xC4 (196).
        bool selected = std::strlen(filter) == 1 &&
                        (static_cast<unsigned char>(filter[0]) == code ||
                         (code < 128 && std::toupper(filter[0]) == code) ||
                         (code >= 0xC0 && static_cast<unsigned char>(filter[0]) == code + 32));
        visual_object *button = visual_nav_button_new(
            registry, {.class_style = selected ? "bingosel" : "bingounsel",
                       .kind = 0,
                       .label = label,
                       .id = id,
                       .click = letter_click,
                       .user_data = reinterpret_cast<void *>(static_cast<intptr_t>(code))});
        visual_layout_add_cell(letter_row, -1, -1, 1, 1, 0, button, nullptr);
    }
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, letters, nullptr);
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, visual_text_new(registry, nullptr, T("text_filter"), 0),
                           nullptr);
    // The field reads and writes the variable contact_filter directly. Typed text and a clicked
    // letter thus end up in the same place, and a letter shows up in the field.
    navigator_var_binding *fb =
        navigator_var_binding_new(navigator, "contact_filter", "contact_filter", 0, 0);
    visual_object *input =
        visual_input_new(registry, {.binding = {navigator_var_binding_free, navigator_var_binding_set,
                                                navigator_var_binding_get, navigator_var_binding_id, fb},
                                    .size = 12,
                                    .maxlength = 32});
    // The filter looks at names, first names and companies only; say so,
    // numbers are not searched here.  The note sits under the field, so the
    // toolbar keeps to one row of buttons on a window 1280 pixels wide.
    visual_object *filter_box = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_add_cell(visual_layout_add_row(filter_box), -1, -1, 1, 1, 0, input, nullptr);
    visual_layout_add_cell(
        visual_layout_add_row(filter_box), -1, -1, 1, 1, 0,
        visual_text_new(registry, "text@white-space:nowrap;font-size:smaller", T("text_filter_scope"), 0),
        nullptr);
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, filter_box, nullptr);
    visual_object *all = visual_nav_button_new(registry, {.class_style = "toolbtn@white-space:nowrap",
                                                          .kind = 0,
                                                          .label = T("text_show_all"),
                                                          .image = "/images/dot.gif",
                                                          .id = "show_all",
                                                          .click = letter_click});
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, all, nullptr);
    if (!client_here(navigator)) {
        // The binding is allocated because it has to outlive this function; the list calls it when
        // it is drawn and submitted. Its release is left to dial_for_free.
        auto *b = static_cast<dial_for_binding *>(jx_calloc(sizeof(dial_for_binding)));
        b->navigator = navigator;
        visual_object *list =
            visual_list_new(registry, {.class_style = nullptr,
                                       .binding = {dial_for_free, dial_for_set, dial_for_get, dial_for_id, b},
                                       .iterator = dial_for_entries});
        visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
        visual_layout_add_cell(cells, -1, -1, 1, 1, 0, list, nullptr);
    }
    if (menubar)
        visual_container_add(menubar, alpha);
    else
        visual_registry_add(registry, alpha);
}

// The list's access rule for the navigator's user.
contact_text_rule list_rule(navigator_object *navigator)
{
    // A missing user, or one without a name, gives a rule with an empty name and no administrator
    // right, so the queries can be called without a separate test.
    user_object *user = contact_user(navigator);
    const bool admin = user && user_is_admin(user);
    return {admin, user && user_name(user) ? user_name(user) : "", 1};
}

} // namespace

// 24 is the row height contact_page_top sets on its table. A height of 300 gives 190 / 24 = 7
// rows, while 120 gives 0 and is raised to 1. The result must stay at least 1, because it is also
// the step of the page buttons and a step of 0 would not move.
int contact_rows_per_page(int height)
{
    int rows = (height - 110) / 24;
    return rows > 0 ? rows : 1;
}

// ------------------------------------------------------------ the list

void contact_page_top(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    db_value_handler *browser = vh_find(navigator, "vh_browser");
    std::string filter = variables_get_or_empty(navigator->vars, "contact_filter");
    // Offset and count belong to the old filter. Offset 14 in a list of 20 means nothing once the
    // new filter leaves 3 contacts, so both are given up before they are used below.
    if (filter != variables_get_or_empty(navigator->vars, "contact_old_filter")) {
        variables_set_int(browser->vars, "limit_offset", 0);
        variables_set_int(navigator->vars, "skip_count", 0);
    }
    variables_set(navigator->vars, "contact_old_filter", filter.c_str());
    const contact_text_rule rule = list_rule(navigator);
    sqlite3 *db = browser->database;
    int count = 0;
    // The count is cached in the navigator: skip_count 0 asks for a new count, 1 reuses the old
    // one. Code that adds or removes contacts must set skip_count to 0, as the two _second
    // functions do after a write, or the page buttons work with an outdated number.
    if (variables_get_int(navigator->vars, "skip_count") == 0) {
        count = contact_list_count(db, filter, rule);
        variables_set_int(navigator->vars, "count", count);
        variables_set_int(navigator->vars, "skip_count", 1);
    } else {
        count = variables_get_int(navigator->vars, "count");
    }
    int offset = variables_get_int(browser->vars, "limit_offset");
    // Happens when the last page has lost its rows: with 7 rows a page and offset 14, deleting the
    // 15th contact leaves count 14, and the list returns to its start. An empty list ends here as
    // well, with offset 0.
    if (offset >= count || offset < 0) {
        offset = 0;
        variables_set_int(browser->vars, "limit_offset", 0);
    }
    int rows = contact_rows_per_page(page_height(navigator));
    // Rows are read again only while the browser is in no special mode. During an edit or a delete
    // the loaded rows carry the state of that action, and clearing them would lose it.
    if (browser->mode == DBVH_MODE_NONE) {
        dbvh_clear_rows(browser);
        // This local page is the query result and hides the parameter of the same name until the
        // end of the block; the navigator page is usable again below.
        contact_rows page = contact_list_page(db, filter, rule, rows, offset);
        while (page.step()) {
            dbvh_row *row = dbvh_add_row(browser, DBVH_CLEAN);
            // The values are stored under the query's column names, and these are the names
            // row_builder and the owner test below look up. SQL NULL becomes an empty text.
            for (int c = 0; c < page.column_count(); ++c) {
                const char *text = page.column_text(c);
                variables_set(row->values, page.column_name(c), text ? text : "");
            }
        }
    }
    db_value_handler_manager *manager = vh_manager_of(navigator);
    // The toolbar is left out while some other handler of this navigator is editing, so the filter
    // cannot be changed from here in the middle of that edit.
    if (!dbvh_manager_editing(manager) || dbvh_manager_editing(manager) == browser) {
        visual_object *menubar = visual_registry_find(registry, "menubar");
        toolbar(page, registry, menubar, filter.c_str());
    }

    user_object *user = contact_user(navigator);
    bool admin = user && user_is_admin(user);
    std::string login = user && user_name(user) ? user_name(user) : "";
    visual_object *table = visual_table_new(registry, "menu", "contact_list", -1);
    visual_table_set_width(table, -100);
    visual_table_set_cellspacing(table, 0);
    visual_table_set_nowrap(table, 0);
    visual_table_set_row_height(table, 24);
    for (const char *key :
         {"dbf_name", "dbf_num_pri", "dbf_num_bus", "dbf_num_mob", "dbf_email", "dbf_permissions"})
        visual_table_add_header_text(table, T(key), nullptr, 1, 255);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    int shown = 0;
    for (dbvh_row *row : *browser->rows) {
        visuals_box box;
        box.edit_mode = 0;
        browser->row_builder(row, navigator, &box);
        visual_table_row *line = visual_table_add_row(table, nullptr);
        const char *row_class = shown % 2 == 0 ? "vistableodd" : "vistableeven";
        add_cell(line, widget_of(box, "name"), -20, row_class);
        for (const char *slot : {"comm1", "comm2", "comm3", "email"})
            add_cell(line, widget_of(box, slot), -15, row_class);
        add_cell(line, widget_of(box, "permissions"), -5, row_class);
        add_cell(line, widget_of(box, "edit"), -5, row_class);
        // Decides only whether the delete button is shown. The row's owner comes from the list
        // query and is compared with the login name; an administrator gets the button on each row.
        bool may_delete = admin || login == variables_get_or_empty(row->values, "owner");
        visual_object *actions = db_row_actions(page, registry,
                                                {.flags = may_delete ? DB_ROW_DELETE_CONFIRM : 0,
                                                 .row = row,
                                                 .after_delete_target = "top",
                                                 .after_cancel_target = "top",
                                                 .after_ok_target = "top",
                                                 .confirm_text = T("text_confirm"),
                                                 .loc = contact_texts()});
        add_cell(line, actions, -5, row_class);
        ++shown;
    }
    // No empty rows below the last contact: a short result stays short.
    visual_registry_add(registry, table);

    visual_object *bottom = visual_layout_new(registry, nullptr, -1, "contact_buttons");
    visual_layout_row *cells = visual_layout_add_row(bottom);
    visual_object *add = visual_nav_button_new(registry, {.class_style = "pushbutton",
                                                          .label = T("text_add_contact"),
                                                          .image = "/images/new_off.gif",
                                                          .id = "add_contact",
                                                          .target = "page_contact",
                                                          .click = contact_action_add_contact});
    visual_layout_add_cell(cells, 40, -1, 1, 1, 0, add, nullptr);
    // With 15 contacts and 7 rows a page: offset 0 shows only "down" (7 < 15), offset 7 shows both
    // (14 < 15), offset 14 shows only "up" (21 is not below 15). Each button carries the step of
    // this build, so a click moves by the number of rows the user actually saw.
    if (offset > 0) {
        visual_object *up = visual_nav_button_new(
            registry, {.class_style = "imgbtn",
                       .kind = 0,
                       .image = "/images/page_up_off.gif",
                       .hover_image = "/images/page_up_on.gif",
                       .id = "page_up",
                       .click = page_click,
                       .user_data = reinterpret_cast<void *>(static_cast<intptr_t>(-rows))});
        visual_layout_add_cell(cells, 40, -1, 1, 1, 0, up, nullptr);
    }
    if (offset + rows < count) {
        visual_object *down = visual_nav_button_new(
            registry, {.class_style = "imgbtn",
                       .kind = 0,
                       .image = "/images/page_down_off.gif",
                       .hover_image = "/images/page_down_on.gif",
                       .id = "page_down",
                       .click = page_click,
                       .user_data = reinterpret_cast<void *>(static_cast<intptr_t>(rows))});
        visual_layout_add_cell(cells, 40, -1, 1, 1, 0, down, nullptr);
    }
    visual_registry_add(registry, bottom);
    visual_registry_add(registry, page_hidden_submit(registry));
    visual_registry_add(registry, page_set_focus(registry, "contact_filter"));
}

void contact_page_top_second(navigator_page *page)
{
    // A deleted contact changes the total, so the next build must count again. When nothing was
    // written the cached count stays in use and the query is saved.
    db_value_handler *browser = vh_find(page->navigator, "vh_browser");
    dbvh_commit_rows(browser);
    if (browser->rows_written > 0)
        variables_set_int(page->navigator->vars, "skip_count", 0);
}

// ------------------------------------------------------------ one contact

namespace
{

void image_change(navigator_object *navigator, void *data)
{
    // The contact id comes packed in the user data, and the click checks write access (2 or more)
    // itself. The message has the form "#<address>|image_upload id=..." and is dispatched under
    // the user's name, with the address of this browser in front. change_image then makes the next
    // form show the "done" button.
    int id = static_cast<int>(reinterpret_cast<intptr_t>(data));
    user_object *user = contact_user(navigator);
    if (!user || contact_access(user, id) < 2)
        return;
    safestring *line = safestring_new(64, 64);
    safestring_append(line, "#");
    safestring_append(line, client_address(navigator).c_str());
    safestring_append(line, "|image_upload ");
    xmlstr_put_int(line, "id", id);
    cti_dispatch(user_name(user), safestring_cstr(line));
    safestring_free(line);
    variables_set(navigator->vars, "change_image", "1");
}

void image_change_done(navigator_object *navigator, void *)
{
    // The variable has to be removed, not emptied: contact_page_contact tests whether it exists,
    // not what it contains.
    variables_remove(navigator->vars, "change_image");
}

// Language key and picture of one tab.
struct tab_arg {
    const char *key;
    const char *image;
};
// The position in this table is the value of contact_tab: 0 numbers, 1 addresses, 2 notes.
// contact_page_contact picks the content by the same numbers, so a change of order must be made in
// both places.
const tab_arg kTabs[] = {{"lv_tab_show_commm", "/images/contact_comm.gif"},
                         {"lv_tab_show_address", "/images/contact_address.gif"},
                         {"lv_tab_show_notes", "/images/contact_note.gif"}};

// Counts from -1, so the entries get the values 0 to 2. The limit 2 is the last index of kTabs and
// has to grow with the table.
int tab_entries(visual_list_entry *entry, void *, void *)
{
    ++entry->counter;
    if (entry->counter > 2)
        return 0;
    entry->value = entry->counter;
    entry->image = kTabs[entry->counter].image;
    std::snprintf(entry->text, sizeof entry->text, "%s", T(kTabs[entry->counter].key));
    return 1;
}

void cut_click(navigator_object *navigator, void *row)
{
    contact_action_cut(navigator, row);
}

// Builds nine columns: seven for the number, one for the row actions, one for cut. The powerdial
// header spans two of them, powerdial and rings. Every row adds all nine cells, with empty texts
// where a button is not allowed, because a missing cell would shift the rest of the line.
void numbers_tab(navigator_page *page, visual_registry *registry, db_value_handler *comm, bool read_only,
                 bool writer, visual_object *box_target)
{
    navigator_object *navigator = page->navigator;
    db_value_handler_manager *manager = vh_manager_of(navigator);
    visual_object *table = visual_table_new(registry, "menu", "contact_numbers", -1);
    visual_table_set_width(table, -100);
    visual_table_set_cellspacing(table, 0);
    for (const char *key : {"dbf_type", "dbf_number"})
        visual_table_add_header_text(table, T(key), nullptr, 1, 255);
    visual_table_add_header_text(table, T("dbf_powerdial"), nullptr, 2, 255);
    for (const char *key : {"dbf_description", "dbf_standard", "dbf_pb_index"})
        visual_table_add_header_text(table, T(key), nullptr, 1, 255);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    // Taken once for the whole tab and for any handler of the navigator, not just this one. While
    // an edit is open, the cut, add and paste buttons are all left out.
    bool editing = dbvh_manager_editing(manager) != nullptr;
    int n = 0;
    for (dbvh_row *row : *comm->rows) {
        visuals_box box;
        // The mode handed to the row builder: -1 for a contact the user may only read, 1 for a row
        // being changed, 0 for plain display. The read-only test comes first, so an active row
        // cannot bring up input fields there.
        box.edit_mode = read_only ? -1 : row_active(row) ? 1 : 0;
        comm->row_builder(row, navigator, &box);
        visual_table_row *line = visual_table_add_row(table, nullptr);
        const char *cls = n++ % 2 == 0 ? "vistableodd" : "vistableeven";
        auto cell = [&](const char *name, int width) {
            visual_object *w = widget_of(box, name);
            add_cell(line, w ? w : visual_text_new(registry, nullptr, "", 0), width, cls);
        };
        cell("type", -10);
        cell("number", -25);
        cell("powerdial", 10);
        cell("rings", -5);
        cell("description", -20);
        cell("standard", -10);
        cell("pb_index", -5);
        if (writer && !read_only)
            add_cell(line,
                     db_row_actions(page, registry,
                                    {.flags = DB_ROW_EDIT | DB_ROW_DELETE_CONFIRM,
                                     .row = row,
                                     .confirm_text = T("text_confirm"),
                                     .loc = contact_texts()}),
                     -1, cls);
        else
            add_cell(line, visual_text_new(registry, nullptr, "", 0), -1, cls);
        if (writer && !read_only && !editing) {
            // The comm_id makes the id unique within the table: number 12 gets "cut_12". The user
            // data is the row itself and not a copy, so the row must still exist when the click is
            // handled.
            std::string id = std::string("cut_") + variables_get_or_empty(row->values, "comm_id");
            visual_object *cut = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                                  .kind = 0,
                                                                  .image = "/images/cut_off.gif",
                                                                  .hover_image = "/images/cut_on.gif",
                                                                  .id = id.c_str(),
                                                                  .click = cut_click,
                                                                  .user_data = row});
            visual_nav_button_set_tooltip(cut, T("text_comm_cut"));
            add_cell(line, cut, -1, cls);
        } else {
            add_cell(line, visual_text_new(registry, nullptr, "", 0), -1, cls);
        }
        if (box.focused_id)
            visual_registry_add(registry, page_set_focus(registry, box.focused_id));
    }
    visual_container_add(box_target, table);
    if (writer && !read_only && !editing) {
        visual_container_add(box_target, visual_nav_button_new(registry, {.class_style = "pushbutton",
                                                                          .label = T("text_add_comm"),
                                                                          .id = "add_comm",
                                                                          .click = contact_action_add_comm}));
        // The clipboard handler notes in clip_content which handler its content came from. The
        // paste button appears only for a cut number, since this tab cannot take anything else.
        const char *clip = variables_get(vh_find(navigator, "vh_clip")->vars, "clip_content");
        if (clip && std::strcmp(clip, "vh_comm") == 0)
            visual_container_add(box_target,
                                 visual_nav_button_new(registry, {.class_style = "pushbutton",
                                                                  .label = T("text_paste_comm"),
                                                                  .image = "/images/paste_off.gif",
                                                                  .id = "paste_comm",
                                                                  .click = contact_action_paste}));
    }
}

// Adds one line with the translated label on the left and the widget on the right. A null widget
// becomes an empty text, so the label still has its cell beside it.
void labelled(visual_object *layout, const char *key, visual_object *widget, visual_registry *registry)
{
    visual_layout_row *line = visual_layout_add_row(layout);
    visual_layout_add_cell(line, -1, -1, 1, 1, 0, visual_text_new(registry, nullptr, T(key), 0),
                           "addresstitle");
    visual_layout_add_cell(line, -1, -1, 1, 1, 0, widget ? widget : visual_text_new(registry, nullptr, "", 0),
                           "address");
}

void addresses_tab(navigator_page *page, visual_registry *registry, db_value_handler *addr, bool read_only,
                   bool writer, visual_object *target)
{
    navigator_object *navigator = page->navigator;
    // A width of 1280 gives 1280 / 354 = 3 addresses a line. A width below 354 gives 0 and is
    // raised to 1, because the remainder taken below would otherwise divide by zero.
    int per_row = page_width(navigator) / 354;
    if (per_row < 1)
        per_row = 1;
    visual_object *grid = visual_layout_new(registry, nullptr, -1, "contact_addresses");
    visual_layout_set_align(grid, "center");
    visual_layout_row *line = nullptr;
    int n = 0;
    for (dbvh_row *row : *addr->rows) {
        visuals_box box;
        box.edit_mode = read_only ? -1 : row_active(row) ? 1 : 0;
        addr->row_builder(row, navigator, &box);
        // The first address has n = 0 and therefore opens a line whatever per_row is. This
        // guarantees that line is set before the address is added to it.
        if (n++ % per_row == 0)
            line = visual_layout_add_row(grid);
        visual_object *cell = visual_layout_new(registry, "address", 350, nullptr);
        visual_layout_row *head = visual_layout_add_row(cell);
        visual_layout_add_cell(head, -1, -1, 1, 1, 0, widget_of(box, "kind"), "addresstitle");
        visual_layout_add_cell(head, -1, -1, 1, 1, 0,
                               writer && !read_only
                                   ? db_row_actions(page, registry,
                                                    {.flags = DB_ROW_EDIT | DB_ROW_DELETE_CONFIRM,
                                                     .row = row,
                                                     .confirm_text = T("text_confirm"),
                                                     .loc = contact_texts()})
                                   : visual_text_new(registry, nullptr, "", 0),
                               "addresstitle");
        // The first element names std::pair so that the list's type can be deduced; the plain
        // braces after it are converted to that type.
        for (auto [key, name] : {std::pair{"dbf_street", "street"},
                                 {"dbf_zip", "zip"},
                                 {"dbf_city", "city"},
                                 {"dbf_country", "country"},
                                 {"dbf_province", "province"},
                                 {"dbf_description", "description"}})
            labelled(cell, key, widget_of(box, name), registry);
        visual_layout_add_cell(line, 350, -1, 1, 1, 0, cell, nullptr);
        if (box.focused_id)
            visual_registry_add(registry, page_set_focus(registry, box.focused_id));
    }
    visual_container_add(target, grid);
    if (writer && !read_only && !dbvh_manager_editing(vh_manager_of(navigator)))
        visual_container_add(target, visual_nav_button_new(registry, {.class_style = "pushbutton",
                                                                      .label = T("text_add_address"),
                                                                      .id = "add_address",
                                                                      .click = contact_action_add_address}));
}

void notes_tab(navigator_page *page, visual_registry *registry, db_value_handler *note, bool readable,
               visual_object *target)
{
    navigator_object *navigator = page->navigator;
    // As soon as one note is being written or deleted, the others are hidden and only the active
    // notes are built. This needs a pass of its own, since the active note may stand last.
    bool any_active = false;
    for (dbvh_row *row : *note->rows)
        any_active = any_active || row_active(row);
    visual_object *column = visual_layout_new(registry, nullptr, -1, "contact_notes");
    visual_layout_set_align(column, "center");
    for (dbvh_row *row : *note->rows) {
        if (any_active && !row_active(row))
            continue;
        visuals_box box;
        // There is no read-only mode (-1) as in the other tabs: whether the contact may be written
        // does not matter for a note.
        box.edit_mode = row_active(row) ? 1 : 0;
        note->row_builder(row, navigator, &box);
        // The note with this reserved title is the scratch pad. It gets a translated heading in
        // place of its title and no edit or delete actions; its date and text are built like those
        // of any other note.
        bool scratch = std::strcmp(variables_get_or_empty(row->values, "title"), "__SCRATCH_BUFFER__") == 0;
        visual_object *cell = visual_layout_new(registry, "address", 550, nullptr);
        visual_layout_row *head = visual_layout_add_row(cell);
        visual_layout_add_cell(head, -1, -1, 1, 1, 0,
                               scratch ? visual_text_new(registry, nullptr, T("text_scratch"), 0)
                                       : widget_of(box, "title"),
                               "addresstitle");
        visual_layout_add_cell(head, -1, -1, 1, 1, 0, widget_of(box, "date"), "addresstitle");
        visual_layout_add_cell(head, -1, -1, 1, 1, 0,
                               scratch ? visual_text_new(registry, nullptr, "", 0)
                                       : db_row_actions(page, registry,
                                                        {.flags = DB_ROW_EDIT | DB_ROW_DELETE_CONFIRM,
                                                         .row = row,
                                                         .confirm_text = T("text_confirm"),
                                                         .loc = contact_texts()}),
                               "addresstitle");
        // Spans the three cells of the head line: title, date and actions.
        visual_layout_add_cell(visual_layout_add_row(cell), -1, -1, 3, 1, 0, widget_of(box, "note"),
                               "address");
        visual_layout_add_cell(visual_layout_add_row(column), 550, -1, 1, 1, 0, cell, nullptr);
        if (box.focused_id)
            visual_registry_add(registry, page_set_focus(registry, box.focused_id));
    }
    visual_container_add(target, column);
    if (readable && !dbvh_manager_editing(vh_manager_of(navigator)))
        visual_container_add(target, visual_nav_button_new(registry, {.class_style = "pushbutton",
                                                                      .label = T("text_add_note"),
                                                                      .id = "add_note",
                                                                      .click = contact_action_add_note}));
}

} // namespace

void contact_page_contact(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    db_value_handler *contact = vh_find(navigator, "vh_contact");
    // No row means that there is nothing this user can be shown. The return is also needed for the
    // code below, which takes the first row without a further test.
    if (contact->rows->empty()) {
        visual_registry_add(registry, visual_text_new(registry, "error", T("text_no_access"), 0));
        return;
    }
    dbvh_row *row = contact->rows->front();
    user_object *user = contact_user(navigator);
    bool admin = user && user_is_admin(user);
    std::string login = user && user_name(user) ? user_name(user) : "";
    bool is_new = row->state == DBVH_NEW;
    // A new contact counts as the user's own, as it has no stored owner to compare with yet. For
    // others bit 2 of permissions decides: 3 & 2 is 2, so the contact can be written, while 1 & 2
    // is 0 and makes it read-only.
    bool owner = admin || is_new || login == variables_get_or_empty(row->values, "owner");
    bool read_only = !owner && (variables_get_int(row->values, "permissions") & 2) == 0;
    int id = variables_get_int(row->values, "id");
    visuals_box box;
    bool editing = row->state == DBVH_NEW || row->state == DBVH_EDIT;
    box.edit_mode = read_only ? -1 : editing ? 1 : 0;
    contact->row_builder(row, navigator, &box);
    // Someone who may write the contact but does not own it still sees the permissions, but cannot
    // change them.
    if (!owner)
        visual_object_set_enabled(widget_of(box, "permissions"), 0);

    // The form replaces the whole view: the function returns at its end, so no tabs are built
    // while the contact itself is being edited.
    if (editing) {
        visual_registry_add(registry,
                            visual_text_new(registry, "contacttitle",
                                            T(is_new ? "text_add_contact" : "text_edit_contact"), 0));
        visual_object *form = visual_layout_new(registry, nullptr, -1, "contact_form");
        for (auto [key, name] : {std::pair{"dbf_name", "name"},
                                 {"dbf_firstname", "firstname"},
                                 {"dbf_title", "title"},
                                 {"dbf_company", "company"},
                                 {"dbf_birthday", "birthday"},
                                 {"dbf_language", "lng_id"},
                                 {"dbf_greeting", "greeting_id"}})
            labelled(form, key, widget_of(box, name), registry);
        // The image line needs a stored contact, because the upload request names the contact by
        // its id.
        if (!is_new) {
            visual_object *image = visual_layout_new(registry, nullptr, -1, nullptr);
            visual_layout_row *cells = visual_layout_add_row(image);
            visual_layout_add_cell(cells, -1, -1, 1, 1, 0, widget_of(box, "image"), nullptr);
            visual_object *change;
            if (client_here(navigator)) {
                // The button has two states, kept in change_image: the first click sends the
                // upload request, the second ends the change. Both carry the same id, which
                // image_change_done ignores.
                bool pending = variables_get(navigator->vars, "change_image") != nullptr;
                change = visual_nav_button_new(
                    registry, {.class_style = "pushbutton",
                               .label = T(pending ? "dbf_image_change_done" : "dbf_image_change"),
                               .id = "image_change",
                               .click = pending ? image_change_done : image_change,
                               .user_data = reinterpret_cast<void *>(static_cast<intptr_t>(id))});
            } else {
                change = visual_text_new(registry, nullptr, T("dbf_image_disabled"), 0);
            }
            visual_layout_add_cell(cells, -1, -1, 1, 1, 0, change, nullptr);
            labelled(form, "dbf_image", image, registry);
        }
        visual_registry_add(registry, form);
        // Cancelling a new contact needs a target of its own, as there is no stored contact to
        // return to. For an existing one no cancel target is given.
        visual_registry_add(registry, db_row_actions(page, registry,
                                                     {.row = row,
                                                      .after_delete_target = "top",
                                                      .after_cancel_target = is_new ? "<" : nullptr,
                                                      .confirm_text = T("text_confirm"),
                                                      .small_images = 0,
                                                      .loc = contact_texts()}));
        if (box.focused_id)
            visual_registry_add(registry, page_set_focus(registry, box.focused_id));
        visual_registry_add(registry, page_hidden_submit(registry));
        return;
    }

    // View mode: the header, the tabs and the current tab.
    visual_object *header = visual_layout_new(registry, nullptr, -1, "contact_header");
    visual_layout_row *cells = visual_layout_add_row(header);
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, widget_of(box, "image"), nullptr);
    // Empty parts are skipped together with their space: first name "A", no name and company "C"
    // give "A C".
    std::string title;
    for (const char *column : {"firstname", "name", "company"}) {
        const char *part = variables_get_or_empty(row->values, column);
        if (*part) {
            if (!title.empty())
                title += " ";
            title += part;
        }
    }
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0,
                           visual_text_new(registry, "contacttitle", title.c_str(), 0), nullptr);
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, widget_of(box, "permissions"), nullptr);
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0, widget_of(box, "owner"), nullptr);
    // Owners and administrators may edit and delete, others with write permission may edit, and
    // readers get no buttons.
    int flags = owner ? DB_ROW_EDIT | DB_ROW_DELETE_CONFIRM : read_only ? 0 : DB_ROW_EDIT;
    visual_layout_add_cell(cells, -1, -1, 1, 1, 0,
                           db_row_actions(page, registry,
                                          {.flags = flags,
                                           .row = row,
                                           .after_delete_target = "top",
                                           .confirm_text = T("text_confirm"),
                                           .small_images = 0,
                                           .loc = contact_texts()}),
                           nullptr);
    visual_registry_add(registry, header);

    navigator_var_binding *tb = navigator_var_binding_new(navigator, "contact_tab", "contact_tab", 1, 0);
    visual_object *tabs =
        visual_list_new_box(registry, {.binding = {navigator_var_binding_free, navigator_var_binding_set,
                                                   navigator_var_binding_get, navigator_var_binding_id, tb},
                                       .iterator = tab_entries,
                                       .per_line = 3,
                                       .selected_class = "contactviewsel",
                                       .unselected_class = "contactviewunsel"});
    visual_registry_add(registry, tabs);
    visual_object *content = visual_container_new(registry, nullptr, "contact_tab_content");
    // Values other than 1 and 2 lead to the numbers, so a page opened without a chosen tab starts
    // there.
    int tab = variables_get_int(navigator->vars, "contact_tab");
    if (tab == 1)
        addresses_tab(page, registry, vh_find(navigator, "vh_addr"), read_only, !read_only, content);
    else if (tab == 2)
        notes_tab(page, registry, vh_find(navigator, "vh_note"), true, content);
    else
        numbers_tab(page, registry, vh_find(navigator, "vh_comm"), read_only, !read_only, content);
    visual_registry_add(registry, content);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void contact_page_contact_second(navigator_page *page)
{
    navigator_object *navigator = page->navigator;
    db_value_handler *contact = vh_find(navigator, "vh_contact");
    // The contact has to be committed before its numbers, addresses and notes: for a new contact
    // the id they refer to is known only afterwards.
    dbvh_commit_rows(contact);
    int written = contact->rows_written;
    // This pointer is used again for the reload below, so nothing in between may replace the id in
    // the contact handler's variables.
    const char *id = variables_get(contact->vars, "id");
    for (const char *name : {"vh_comm", "vh_addr", "vh_note"}) {
        db_value_handler *handler = vh_find(navigator, name);
        // Rows entered for a contact that was not stored yet receive its id here. Without this
        // step they would be written without belonging to any contact. Existing rows already have
        // their id and are left alone.
        if (id) {
            variables_set(handler->vars, "id", id);
            for (dbvh_row *row : *handler->rows)
                if (row->state == DBVH_NEW)
                    variables_set(row->values, "id", id);
        }
        dbvh_commit_rows(handler);
    }
    // Reloading replaces the rows of all four handlers, so it has to wait until no edit is open;
    // otherwise a row still being edited would lose its input.
    if (!dbvh_manager_editing(vh_manager_of(navigator)))
        contact_editor_load(navigator, id ? std::atoi(id) : 0);
    // Uses the number taken right after the contact's own commit. Changed numbers, addresses or
    // notes do not alter how many contacts the list has, so they do not cause a new count.
    if (written > 0)
        variables_set_int(navigator->vars, "skip_count", 0);
}

// ------------------------------------------------------------ phone-book link

void contact_page_pb(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    // Each row gets a table of its own. OK, cancel and delete all share the target "<", so each of
    // them leaves this page in the same way.
    db_value_handler *pb = vh_find(navigator, "vh_phonebook");
    for (dbvh_row *row : *pb->rows) {
        visuals_box box;
        box.edit_mode = row_active(row) ? 1 : 0;
        pb->row_builder(row, navigator, &box);
        visual_object *table = visual_table_new(registry, "menu", "contact_pb", -1);
        for (const char *key : {"dbf_number", "dbf_pb_index_long", "dbf_pb_name_long"})
            visual_table_add_header_text(table, T(key), nullptr, 1, 255);
        visual_table_add_header_text(table, "", nullptr, 1, 255);
        visual_table_row *line = visual_table_add_row(table, nullptr);
        add_cell(line, widget_of(box, "number"), -30);
        add_cell(line, widget_of(box, "pb_index"), -30);
        add_cell(line, widget_of(box, "pb_name"), -30);
        add_cell(line,
                 db_row_actions(page, registry,
                                {.flags = DB_ROW_EDIT,
                                 .row = row,
                                 .after_delete_target = "<",
                                 .after_cancel_target = "<",
                                 .after_ok_target = "<",
                                 .small_images = 0,
                                 .loc = contact_texts()}),
                 -1);
        visual_registry_add(registry, table);
        if (box.focused_id)
            visual_registry_add(registry, page_set_focus(registry, box.focused_id));
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

void contact_page_pb_second(navigator_page *page)
{
    // The order matters: the phone-book row must be written before vh_comm is reloaded, or the
    // numbers tab would go on showing the previous phone-book index.
    navigator_object *navigator = page->navigator;
    dbvh_commit_rows(vh_find(navigator, "vh_phonebook"));
    dbvh_reload(vh_find(navigator, "vh_comm"), nullptr);
}

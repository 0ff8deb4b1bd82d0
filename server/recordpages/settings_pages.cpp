// The settings pages built from rows of labels and widgets bound to the
// settings fields.
#include "server/recordpages/settings_pages.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/base/tools_date.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/platform/jx_date.h"
#include "server/recordpages/settings_fields.h"
#include "server/records/bill_db.h"
#include "server/settings/settings.h"
#include "server/shell/server_restart.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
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

// Null until settings_pages_set_language runs. Nothing here frees it, so the caller must keep the
// localizer alive for as long as pages are built.
localizer *g_texts = nullptr;
// Only printed in the LDAP note of the contact page; it stays 0 until settings_pages_set_ldap_port
// is called.
int g_ldap_port = 0;

const char *text(const char *key)
{
    return settings_text(key);
}

} // namespace

// Builds the two-pane frame, then puts the help box and a line break into the right pane before
// returning it. Callers append their own widgets afterwards, which keeps the help above the page's
// content.
visual_object *settings_page_start(navigator_page *page, visual_registry *registry)
{
    visual_object *right = settings_page_frame(page, registry);
    visual_container_add(right, page_helpbox(page, registry, nullptr, text("text_help")));
    visual_container_add(right, page_line_breaks(registry, 1));
    return right;
}

// Ties a text input to a numbered settings field. The number goes through settings_field together
// with the registry's navigator, and the result is the data of the shared load, save and id
// callbacks; the check boxes and lists below use the same binding.
visual_object *settings_field_input(visual_registry *registry, int field, int size, int maxlength,
                                    const char *allowed, int mode)
{
    visual_object *input = visual_input_new(
        registry, {.binding = {nullptr, settings_save_field, settings_load_field, settings_field_id,
                               settings_field(registry->navigator, field)},
                   .size = size,
                   .maxlength = maxlength,
                   .allowed = allowed});
    // The pages have no save button: a typed value is stored as its field
    // is left, not only with a later post that may never come.
    visual_input_set_post_on_leave(input, mode);
    return input;
}

namespace
{

visual_object *page_start(navigator_page *page, visual_registry *registry)
{
    return settings_page_start(page, registry);
}

visual_object *form_table(visual_registry *registry)
{
    return visual_table_new(registry, "text", nullptr, 0);
}

void cell(visual_table_row *row, visual_object *widget, int colspan = 1)
{
    visual_table_add_cell(row, widget, "tabcell", -1, 2, colspan, 1);
}

// The key is looked up here. Captions with inserted values are therefore formatted first and
// passed to visual_text_new directly, not through this helper.
visual_object *label(visual_registry *registry, const char *key)
{
    return visual_text_new(registry, "firstcol", text(key), 0);
}

// With submit left at its default, a change is posted at once, so a page whose rows depend on the
// setting can be built anew with the stored value.
visual_object *checkbox(visual_registry *registry, int field, bool submit = true)
{
    visual_object *box = visual_bool_new(
        registry, {.binding = {nullptr, settings_save_field, settings_load_field, settings_field_id,
                               settings_field(registry->navigator, field)}});
    if (submit)
        visual_object_set_flag(box, VO_SUBMIT_ON_CHANGE, 1);
    return box;
}

// The iterator supplies the choices while the binding supplies the stored value. Submit has no
// default here: the language list passes false, because the switch button beside it is the
// deliberate second step.
visual_object *list(visual_registry *registry, int field, visual_list_iterator iterator, bool submit)
{
    visual_object *widget =
        visual_list_new(registry, {.binding = {nullptr, settings_save_field, settings_load_field,
                                               settings_field_id, settings_field(registry->navigator, field)},
                                   .iterator = iterator});
    if (submit)
        visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// A row of a label and one widget.
void labelled(visual_object *table, visual_registry *registry, const char *key, visual_object *widget)
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    cell(row, label(registry, key));
    cell(row, widget);
}

// The code goes to the setter as posted: it refuses a malformed code as a
// whole instead of storing what is left of it, and keeps the code on the mask.
void code_filter(const char *posted, safestring *out)
{
    safestring_append(out, posted);
}

// Records that a restart was asked for through settings_request_restart. The server keeps its own
// flag, and settings_restart_requested needs both.
bool g_restart = false;

} // namespace

void settings_pages_set_language(localizer *texts)
{
    g_texts = texts;
}

void settings_pages_set_ldap_port(int port)
{
    g_ldap_port = port;
}

const char *settings_text(const char *key)
{
    // Without a localizer the key itself is returned, so a page can still be built and shows its
    // keys as captions. The pointer is never null as long as the key is not.
    return g_texts ? localize(g_texts, key) : key;
}

// Lays out a menu pane on the left and a content pane on the right, registers the layout and
// returns the right pane. Both panes are filled after they have been placed in the layout, so a
// caller must add content to the returned container and not register it a second time.
visual_object *settings_page_frame(navigator_page *page, visual_registry *registry)
{
    visual_object *left = visual_container_new(registry, nullptr, nullptr);
    visual_object *right = visual_container_new(registry, nullptr, nullptr);
    visual_object *layout = visual_layout_new(registry, "@margin-top:2px", -100, "panes");
    visual_layout_set_cellpadding(layout, 0);
    visual_layout_set_cellspacing(layout, 2);
    visual_layout_row *row = visual_layout_add_row(layout);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, left, nullptr);
    visual_layout_add_cell(row, -100, -1, 1, 1, 8, right, nullptr);
    visual_registry_add(registry, layout);
    // The page named "top" shows its own menu, while every other page shows the menu of its
    // parent.
    const bool top = std::strcmp(page->name, "top") == 0;
    visual_container_add(left, top ? page_menu_of_page(page, registry, "pagemenu", "profi_sidebar", 0)
                                   : page_menu_of_parent(page, registry, "pagemenu", "profi_sidebar", 0));
    return right;
}

// Uses the bare frame instead of settings_page_start, so there is a menu but no help box, and the
// right pane stays empty.
void settings_page_welcome(navigator_page *page, visual_registry *registry)
{
    settings_page_frame(page, registry);
}

// Puts the text straight into the registry without the frame, so a visitor without access gets no
// settings menu.
void settings_page_sorry(navigator_page *, visual_registry *registry)
{
    visual_registry_add(registry, visual_text_new(registry, "menu", text("text_no_access"), 0));
}

// Click handler that raises both flags and does nothing else; neither argument is used.
void settings_request_restart(navigator_object *, void *)
{
    g_restart = true;
    server_set_restart_flag();
}

int settings_restart_requested()
{
    // A restart flagged by other code leaves g_restart false and gives 0. So does a request from
    // here once the server's flag is no longer set.
    return g_restart && server_restart_flag() ? 1 : 0;
}

void settings_restart_clear()
{
    // Drops only the local mark. The server's flag is left as it is, so a restart already flagged
    // there is not withdrawn.
    g_restart = false;
}

void settings_page_ui(navigator_page *page, visual_registry *registry)
{
    visual_object *right = page_start(page, registry);
    // Filled by page_fieldset_table through its last argument, once for each group, so rows added
    // later go to the group created last.
    visual_object *table = nullptr;
    // The language group is left out when language_was_requested() is true; the second group is
    // shown in either case.
    if (!language_was_requested()) {
        visual_container_add(right, page_fieldset_table(registry, nullptr, text("text_lng"), &table));
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, text("text_lng"), "optiontext");
        cell(row, list(registry, 34, language_file_iterator, false));
        visual_object *button = visual_nav_button_new(registry, {.label = text("text_lng_switch"),
                                                                 .id = "lng_switch",
                                                                 .target = "/login",
                                                                 .click = settings_request_restart});
        // The button raises the restart flags, so the user has to confirm before the click takes
        // effect.
        visual_nav_button_set_confirm(button, text("text_lng_switch_cf"));
        visual_table_add_cell(row, button, "text", -1, 2, 1, 1);
    }
    visual_container_add(right, page_fieldset_table(registry, nullptr, text("group_ui"), &table));
    // The caption is attached to the check box itself, which is why this row has one cell instead
    // of a label and a widget.
    visual_object *ajax = checkbox(registry, 45);
    visual_bool_set_label(ajax, text("enable_ajax"));
    visual_table_add_cell(visual_table_add_row(table, nullptr), ajax, "text", -1, 2, 1, 1);
}

void settings_page_update(navigator_page *page, visual_registry *registry)
{
    visual_object *right = page_start(page, registry);
    visual_object *table = form_table(registry);
    // Pairs the system name shown in the caption with the number of its settings field. A further
    // row here needs a field of that number in the settings fields.
    const struct {
        const char *system;
        int field;
    } rows[] = {{"Windows", 40}, {"Mac OS X", 41}};
    for (const auto &r : rows) {
        char caption[256];
        // The translated text is the format string, so every translation must hold exactly one %s.
        // A longer result is cut to 255 characters.
        std::snprintf(caption, sizeof caption, text("text_update_os"), r.system);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        cell(row, visual_text_new(registry, "firstcol", caption, 0));
        cell(row, settings_field_input(registry, r.field, 64, 512));
    }
    visual_container_add(right, table);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void settings_page_pbx_code(navigator_page *page, visual_registry *registry)
{
    visual_object *right = page_start(page, registry);
    visual_object *table = form_table(registry);
    visual_object *code = settings_field_input(registry, 0, 4, 4);
    visual_input_set_filter(code, code_filter);
    labelled(table, registry, "text_pbx_code", code);
    visual_container_add(right, table);
}

void settings_page_cfg(navigator_page *page, visual_registry *registry)
{
    visual_object *right = page_start(page, registry);
    visual_object *table = form_table(registry);
    // The file name pattern and the second field matter only in remote mode and are not built
    // otherwise; the path row below is always shown.
    if (remote_pbx_mode) {
        labelled(table, registry, "text_filename_pattern", settings_field_input(registry, 2, 32, 32));
        labelled(table, registry, "text_rp", settings_field_input(registry, 4, 4, 4, dial_chars()));
    }
    labelled(table, registry, "text_path", settings_field_input(registry, 3, 64, 512));
    if (oem_variant == 1 || oem_variant == 255) {
        // The value is read as a number, so "0", an empty value and text without leading digits
        // all suppress the warning.
        if (std::atoi(ini_get("variant:legacy", "0")) != 0) {
            visual_table_row *row = visual_table_add_row(table, nullptr);
            // An empty first cell moves the message into the widget column, in line with the
            // inputs above and below.
            cell(row, visual_text_new(registry, "firstcol", "", 0));
            cell(row, visual_text_new(registry, "error", text("text_old_pbx"), 0));
        }
        labelled(table, registry, "text_support_old_pbx", checkbox(registry, 5));
    }
    visual_container_add(right, table);
}

// Appends the next due times to out, each followed by a line break tag, and does not clear out
// first. It tests one minute after another from now on and stops after count hits or after the
// given days; 14 days are at most 20160 tests. An expression that never matches leaves out
// unchanged.
void cron_preview(std::string &out, const char *cron, int count, int days)
{
    const long start = static_cast<long>(std::time(nullptr));
    int found = 0;
    for (long m = start; m < start + days * 86400L && found < count; m += 60) {
        // The steps are absolute seconds converted to local time one by one. When the clocks go
        // back, a due time in the repeated hour is therefore listed twice, and a skipped hour
        // yields nothing.
        const std::time_t t = m;
        std::tm local{};
        localtime_r(&t, &local);
        // The date becomes a decimal number: 9 March 2024 gives 20240309. tm_year counts from 1900
        // and tm_mon from 0, hence the two corrections.
        const long date = (local.tm_year + 1900) * 10000L + (local.tm_mon + 1) * 100L + local.tm_mday;
        // The hour sits above six digits and the minute above four, so 14:05 gives 14050000.
        // Seconds are left out, so the last four digits are always 0.
        const long time = local.tm_hour * 1000000L + local.tm_min * 10000L;
        if (scron_match(cron, date, time)) {
            out += datetime_to_text(date, time);
            out += "<br>";
            ++found;
        }
    }
}

void settings_page_bill(navigator_page *page, visual_registry *registry)
{
    visual_object *right = page_start(page, registry);
    visual_object *prefixes = form_table(registry);
    for (int i = 1; i <= 4; ++i) {
        // Each prefix takes two neighbouring fields, the prefix and then its length: i = 1 uses 10
        // and 11, i = 4 uses 16 and 17.
        const int f = 8 + 2 * i;
        char caption[128];
        std::snprintf(caption, sizeof caption, text("text_cbc_prefix_nr"), i);
        visual_table_row *row = visual_table_add_row(prefixes, nullptr);
        cell(row, visual_text_new(registry, "firstcol", caption, 0));
        cell(row, settings_field_input(registry, f, 7, 7));
        cell(row, label(registry, "text_cbc_len"));
        cell(row, settings_field_input(registry, f + 1, 1, 1));
    }
    visual_container_add(right, prefixes);

    // A non-empty cron text takes precedence over the simple day and time. The header, the row and
    // the preview all depend on this one value, so they agree within a page.
    const std::string cron = ini_get("bill:schedule_cron", "");
    visual_object *schedule = form_table(registry);
    visual_table_add_header_text(schedule, text("bill_schedule_active"), nullptr, 1, -1);
    // The simple schedule needs two cells, day and time, while a cron text replaces them with one
    // note. An active row thus has four cells or three, and the headers span the same number.
    visual_table_add_header_text(schedule, text("bill_schedule_simple"), nullptr, cron.empty() ? 2 : 1, -1);
    visual_table_add_header_text(schedule, text("bill_schedule_cron"), nullptr, 1, -1);
    visual_table_row *row = visual_table_add_row(schedule, nullptr);
    cell(row, checkbox(registry, 29));
    // Stays null unless the schedule is active and its cron text is valid. It is added only after
    // the schedule table, so the due times appear below it.
    visual_object *preview = nullptr;
    // Only a value starting with '1' counts as active. Otherwise the row ends after the check box,
    // and ticking that posts the page so the other cells can appear.
    if (ini_get("bill:schedule_active", "0")[0] == '1') {
        if (cron.empty()) {
            cell(row, list(registry, 27, schedule_day_iterator, true));
            cell(row, settings_field_input(registry, 28, 5, 5, "01234567890.:"));
        } else {
            cell(row, visual_text_new(registry, "text", text("bill_schedule_use_cron"), 0));
        }
        // The schedule row and the due times follow the cron text: the
        // whole page comes back when it was typed.
        cell(row, settings_field_input(registry, 30, 32, 256, "01234567890*/-, ", VI_POST_ON_LEAVE_PAGE));
        if (!cron.empty()) {
            // With -1 as the date the result is taken as a check of the expression and not of a
            // moment: false leads to the error cell.
            if (scron_match(cron.c_str(), -1, 0)) {
                std::string times;
                // At most 15 times within 14 days: a schedule due every minute stops after 15
                // tests, while a weekly one normally gives two lines.
                cron_preview(times, cron.c_str(), 15, 14);
                preview = form_table(registry);
                visual_table_add_header_text(preview, text("bill_schedule_times"), nullptr, 1, -1);
                // The times are formatted here from numbers only.
                visual_object *shown = visual_text_new(registry, "tabcell", times.c_str(), 0);
                // The line break tags from cron_preview must reach the browser as markup; escaped,
                // they would show up as text.
                visual_text_set_raw(shown, 1);
                cell(visual_table_add_row(preview, nullptr), shown);
            } else {
                cell(row, visual_text_new(registry, "error", text("cron_invalid"), 0));
            }
        }
    }
    visual_container_add(right, schedule);
    if (preview)
        visual_container_add(right, preview);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void settings_fields_posted(navigator_page *)
{
    settings_fields_save();
}

// Saving comes first so that the schedule update works with the values just posted. In the reverse
// order it would still see the old ones.
void settings_bill_posted(navigator_page *)
{
    settings_fields_save();
    bill_schedule_update();
}

// Starts the job for the session and then stores the current page as "return_page". The button's
// target is the job's progress page, so this variable is what remembers where the click was made.
void settings_read_callerlist_click(navigator_object *navigator, void *)
{
    job_factory_read_callerlist(navigator->session);
    variables_set(navigator->session->vars, "return_page", navigator_current(navigator));
}

void settings_page_contact(navigator_page *page, visual_registry *registry)
{
    visual_object *right = page_start(page, registry);
    visual_object *table = form_table(registry);
    labelled(table, registry, "text_mob_prefix", settings_field_input(registry, 20, 50, 50));
    labelled(table, registry, "text_country_code", settings_field_input(registry, 25, 50, 50));
    labelled(table, registry, "text_foreign_prefix", settings_field_input(registry, 26, 50, 50));
    labelled(table, registry, "text_cti_cl", checkbox(registry, 23));
    labelled(table, registry, "text_cl_max_days", list(registry, 24, callerlist_days_iterator, true));
    // The default is "1", so these rows appear until the setting is explicitly something else.
    if (ini_get("cti:cl", "1")[0] == '1') {
        // The PBX's own caller list can be read only over an active link.
        const bool active = std::strstr(ini_get("device:interface", ""), ",a,") != nullptr;
        visual_object *from_pbx = checkbox(registry, 31);
        visual_object_set_enabled(from_pbx, active);
        labelled(table, registry, "text_cl_pbx", from_pbx);
        // Kept in a local string because the button receives only a pointer to its characters,
        // which must stay valid during the call.
        const std::string target = job_progress_url(page->navigator->session);
        visual_object *now = visual_nav_button_new(registry, {.class_style = "navbutton",
                                                              .kind = 0,
                                                              .label = text("text_cl_pbx_now"),
                                                              .image = "/images/dot.gif",
                                                              .id = "cl_pbx_now",
                                                              .target = target.c_str(),
                                                              .click = settings_read_callerlist_click});
        visual_object_set_enabled(now, active);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        cell(row, visual_text_new(registry, "firstcol", "", 0));
        cell(row, now);
        if (!active) {
            row = visual_table_add_row(table, nullptr);
            cell(row, visual_text_new(registry, "firstcol", "", 0));
            cell(row, visual_text_new(registry, "error", text("text_cl_pbx_active_only"), 0));
        }
    }
    // Two settings decide in turn: variant:ldap whether LDAP is offered at all, and contact:ldap
    // whether the notes on port and user follow the check box.
    if (ini_get("variant:ldap", "0")[0] == '1') {
        labelled(table, registry, "text_ldap", checkbox(registry, 33));
        if (ini_get("contact:ldap", "0")[0] == '1') {
            char info[512];
            // The text is the format and must hold one integer placeholder for the port. The
            // result is cut to 511 characters.
            std::snprintf(info, sizeof info, text("info_ldap"), g_ldap_port);
            visual_object *shown = visual_text_new(registry, "textb", info, 0);
            // Raw output lets the translated text carry its own markup; the only value inserted
            // into it is a number.
            visual_text_set_raw(shown, 1);
            visual_table_row *row = visual_table_add_row(table, nullptr);
            cell(row, visual_text_new(registry, "firstcol", "", 0));
            cell(row, shown);
            // "#ldap" is a user name (the LDAP bind looks it up by name), not
            // a user id.  The key names are the shipped ones: "no_ldap_user"
            // is the text for an existing user "#ldap".
            const bool have = web_users && user_manager_find(web_users, "#ldap");
            shown = visual_text_new(registry, "textb",
                                    text(have ? "info_ldap_no_ldap_user" : "info_ldap_have_ldap_user"), 0);
            visual_text_set_raw(shown, 1);
            row = visual_table_add_row(table, nullptr);
            cell(row, visual_text_new(registry, "firstcol", "", 0));
            cell(row, shown);
        }
    }
    visual_container_add(right, table);
}

// List iterators advance the counter before using it, so a list starts at -1. The first call here
// moves it to 0 and yields 9600; the sixth reaches 5 and returns 0 to end the list.
int serial_speed_iterator(visual_list_entry *entry, void *, void *)
{
    static constexpr int speeds[] = {9600, 19200, 38400, 57600, 115200};
    // The limit must equal the number of speeds, or the lookup below would run past the array or
    // miss its last entries.
    if (++entry->counter >= 5)
        return 0;
    entry->value = speeds[entry->counter];
    std::snprintf(entry->text, sizeof entry->text, "%i", entry->value);
    return 1;
}

// Offers 1 to 365 days. The value is the counter plus one, so zero days cannot be chosen, and only
// the first entry uses the singular text.
int callerlist_days_iterator(visual_list_entry *entry, void *, void *)
{
    if (++entry->counter >= 365)
        return 0;
    entry->value = entry->counter + 1;
    std::snprintf(entry->text, sizeof entry->text, "%i %s", entry->value,
                  text(entry->value == 1 ? "text_day" : "text_days"));
    return 1;
}

// Yields eight entries: the days 1 to 7 first, then "daily" with the value 0. Daily is last on
// screen although its value is the smallest.
int schedule_day_iterator(visual_list_entry *entry, void *, void *)
{
    if (++entry->counter >= 8)
        return 0;
    if (entry->counter < 7) {
        char key[32];
        entry->value = entry->counter + 1;
        std::snprintf(key, sizeof key, "text_day_%i", entry->value);
        // Copied through "%s" so that a percent sign in a translation is not taken as a format;
        // overlong text is cut to fit the entry.
        std::snprintf(entry->text, sizeof entry->text, "%s", text(key));
    } else {
        entry->value = 0;
        std::snprintf(entry->text, sizeof entry->text, "%s", text("text_daily"));
    }
    return 1;
}

namespace
{
// The language numbers of the files "settings_*.lng" (case-insensitive) of
// the working directory, sorted.
std::vector<int> language_files()
{
    std::vector<int> values;
    DIR *dir = opendir(".");
    // An unreadable directory gives an empty list, which the iterator reports as having no
    // entries.
    if (!dir)
        return values;
    while (dirent *item = readdir(dir)) {
        std::string name = item->d_name;
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Lowercasing replaces byte for byte, so the position found in the copy is also valid in
        // the original name.
        const std::size_t underscore = name.find('_');
        // The pattern is tested first. It guarantees an underscore, so the position is a real one
        // when the sum is formed.
        if (!wildcard_match(name.c_str(), "settings_*.lng") || underscore + 2 >= name.size())
            continue;
        const char *original = item->d_name + underscore;
        // The two characters after the underscore form the number, in the case the file name has:
        // "settings_de.lng" gives 100 * 256 + 101 = 25701, "settings_DE.lng" gives 17477. The
        // unsigned casts keep bytes above 127 from turning negative.
        values.push_back(static_cast<unsigned char>(original[1]) * 256 +
                         static_cast<unsigned char>(original[2]));
    }
    closedir(dir);
    // readdir promises no order. Sorting gives each position in the list a fixed meaning, which
    // the iterator relies on because it reads the directory again for every entry.
    std::sort(values.begin(), values.end());
    return values;
}
} // namespace

int language_file_iterator(visual_list_entry *entry, void *, void *)
{
    // Each call reads the directory itself, so no handle outlives a call
    // and two lists never share one.
    char key[16];
    // A counter of -2 asks for the text of a value already in the entry, without stepping on. The
    // value is split back into its characters: 25701 gives 'd' and 'e', hence the key "lng_de". No
    // directory is read, so the text is found even when the language file is gone.
    if (entry->counter == -2) {
        std::snprintf(key, sizeof key, "lng_%c%c", (entry->value / 256) & 0xFF, entry->value % 256);
        std::snprintf(entry->text, sizeof entry->text, "%s", text(key));
        return 1;
    }
    const std::vector<int> values = language_files();
    // The counter holds the index delivered last, so -1 leads to index 0.
    const std::size_t next = static_cast<std::size_t>(entry->counter + 1);
    // At the end the counter is left unchanged, unlike in the other iterators, so another call
    // looks for the same next entry again.
    if (next >= values.size())
        return 0;
    entry->counter = static_cast<std::int32_t>(next);
    entry->value = values[next];
    std::snprintf(key, sizeof key, "lng_%c%c", entry->value / 256, entry->value % 256);
    std::snprintf(entry->text, sizeof entry->text, "%s", text(key));
    return 1;
}

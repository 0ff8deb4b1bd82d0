/*
 * Builds the widgets of the call-record page: the record table with page buttons and month links,
 * the comparison and progression charts, the mode lists and the buttons that set a filter. A view
 * takes table, condition and values from shown(), runs its selects through bill_select_into into
 * handlers found by name, and makes widgets from the handlers' rows. The click callbacks draw
 * nothing: they change filters, a row, or variables of the navigator or of vh_bill, which the next
 * rendering reads. The views share the navigator variables skip_count and count: while skip_count
 * is set, the counting and summing statements are left out and the rows loaded earlier are used
 * again, so a change that makes those rows stale has to reset it to 0.
 */
#include "server/recordpages/bill_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/tools_date.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/platform/jx_mem.h"
#include "server/recordpages/bill_filter.h"
#include "server/recordpages/bill_page.h"
#include "server/records/bill_db.h"
#include "server/records/bill_sql.h"
#include "server/records/contact_db.h"
#include "server/settings/settings.h"
#include "server/webdata/db_value_handler.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_bars.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// Gives nullptr when no pool manager exists. The callers test for that and fall back to the texts
// and numbers stored with the record.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// Filter-button data, owned by the button; a first byte of 255 marks an
// absent parameter.
struct filter_data {
    // One of the BILL_FILTER_ values. It decides what p1 and p2 mean: for a time filter they are
    // start and end, for a line filter the line's text and its index.
    int type;
    char p1[64];
    char p2[64];
};

// Keeps the difference between a null parameter (not given) and an empty one (given as ""), which
// a plain copy into an array would lose. The array must have 64 bytes; a longer text is cut to 63
// characters. The mark cannot be taken for text in UTF-8, where the byte 255 does not occur.
void copy_param(char *to, const char *from)
{
    if (!from) {
        to[0] = static_cast<char>(255);
        return;
    }
    std::snprintf(to, 64, "%s", from);
}

// Undoes copy_param. The cast is needed because char may be signed, and then the stored 255 would
// compare as -1. The result points into the button's data and lives no longer than that.
const char *param(const char *p)
{
    return static_cast<unsigned char>(p[0]) == 255 ? nullptr : p;
}

// Runs when the button is pressed, long after the caller's strings may be gone, so it works from
// the button's own copy. The filter is added as active; p3 and p4 go in as given but empty, not as
// absent.
void filter_click(navigator_object *navigator, void *data)
{
    auto *f = static_cast<filter_data *>(data);
    bill_filter_add(navigator, 1, f->type, param(f->p1), param(f->p2), "", "");
}

// Common base of the filter buttons and filter links, which differ in kind alone. p1 and p2 are
// copied here, so callers may pass temporaries and use their strings again for the next button.
visual_object *filter_widget(navigator_object *navigator, visual_registry *registry, int kind,
                             const char *class_style, const char *image, const char *label, int type,
                             const char *p1, const char *p2)
{
    (void)navigator;
    auto *data = static_cast<filter_data *>(jx_calloc(sizeof(filter_data)));
    data->type = type;
    copy_param(data->p1, p1);
    copy_param(data->p2, p2);
    visual_object *button = visual_nav_button_new(registry, {.class_style = class_style,
                                                             .kind = kind,
                                                             .label = label,
                                                             .image = image,
                                                             .click = filter_click,
                                                             .user_data = data});
    // Hands the allocated data over to the button. Without this call nothing here would release
    // it, and a page of records makes several such buttons per row.
    visual_nav_button_own_user_data(button);
    return button;
}

// The rows of the shown table matching the user's filters: " where ..." or "".
struct shown_query {
    // The table name in double quotes, ready for use in a statement.
    std::string table;
    // The condition with " where " in front, or empty, so that it can be appended to a statement
    // without a test.
    std::string where;
    // The bare condition, for a statement that joins it with conditions of its own.
    std::string condition;
    // The values in the order of the condition's placeholders. A statement that adds placeholders
    // after the condition must append their values after these.
    bill_values values;
};

shown_query shown(navigator_object *navigator)
{
    shown_query q;
    // A table name cannot be bound to a placeholder, so it becomes part of the SQL text.
    // bill_shown_table gives a name from the archive list or "stdbill", nothing else.
    q.table = "\"" + bill_shown_table(navigator) + "\"";
    bill_filter_where(navigator, &q.condition, &q.values);
    if (!q.condition.empty())
        q.where = " where " + q.condition;
    return q;
}

bool editing(navigator_object *navigator)
{
    return dbvh_manager_editing(vh_manager_of(navigator)) != nullptr;
}

// A line of the records: the first non-empty of the texts in order, where
// none stands for what the configuration calls line index now (mode as
// line_display_name), else the index itself, so that no line goes unnamed
// (a line without a number, or records of another PBX).
std::string line_label(int index, std::initializer_list<const char *> texts, int mode)
{
    // An entry that yields nothing passes on to the next one, also nullptr when no pool is loaded.
    // With the texts "", "" and nullptr, index 3 and no pool, the loop runs out and the label is
    // "3".
    for (const char *text : texts) {
        std::string label;
        if (text) {
            label = text;
        } else if (cfg_pool *pool = local_pool()) {
            safestring *out = safestring_new(64, 64);
            line_display_name(pool, index, out, mode);
            label = safestring_cstr(out);
            safestring_free(out);
        }
        if (!label.empty())
            return label;
    }
    return std::to_string(index);
}

// Months count from 1 here, so a caller with a running month number passes m % 12 + 1.
std::string month_name(int month)
{
    return bill_text(loc_key_int("month_name", month));
}

std::string money(double value)
{
    return bill_amount(value) + " " + bill_currency();
}

// Moves the shown part of the list by the signed number of rows that travels in the pointer value
// itself; nothing is allocated for it.
void scroll_click(navigator_object *navigator, void *data)
{
    db_value_handler *bill = vh_find(navigator, "vh_bill");
    if (!bill)
        return;
    const long step = reinterpret_cast<long>(data);
    // The lower bound matters: -1 in limit_offset means "last page" to bill_record_list. From
    // offset 19 a step of -20 would give just that and jump to the end instead of the start. An
    // offset past the end is corrected by bill_record_list, which knows the total.
    variables_set_int(bill->vars, "limit_offset",
                      std::max(0L, variables_get_int(bill->vars, "limit_offset") + step));
}

// Sets an absolute position: for a month link the number of records before that month, for the end
// link the start of the last page.
void offset_click(navigator_object *navigator, void *data)
{
    if (db_value_handler *bill = vh_find(navigator, "vh_bill"))
        variables_set_int(bill->vars, "limit_offset", static_cast<int>(reinterpret_cast<long>(data)));
}

// Flips a variable between 0 and 1. The variable must hold one of these two: 2 would become -1 and
// then 2 again. The data is the button's own copy of the variable's name.
void mode_click(navigator_object *navigator, void *data)
{
    const char *variable = static_cast<const char *>(data);
    variables_set_int(navigator->vars, variable, 1 - variables_get_int(navigator->vars, variable));
}

// bar_id is the "yyyy-mm" id bill_progression_charts gave the bar. It is checked before it is
// stored because the charts later cut year and month out of it by position.
void detail_click(navigator_object *navigator, const char *bar_id)
{
    if (bill_is_month(bar_id))
        variables_set(navigator->vars, "prog_detail_month", bar_id);
}

void close_detail_click(navigator_object *navigator, void *)
{
    variables_remove(navigator->vars, "prog_detail_month");
}

struct mode_entry {
    // Key of the localized text; nullptr gives an entry with an image alone.
    const char *text;
    const char *image;
};
// An entry's position is the value stored in view_mode, so a change of order changes what a stored
// value selects.
constexpr mode_entry kViewModes[] = {
    {"text_vm_browse", "/images/bill_vm_browse.gif"},
    {"text_vm_statistic_comp", "/images/bill_vm_statistic_comp.gif"},
    {"text_vm_statistic_prog", "/images/bill_vm_statistic_prog.gif"},
};
// The position is the value of calc_mode. The charts and value_text take 1 as time and anything
// else as money, so the time entry has to stay second.
constexpr mode_entry kCalcModes[] = {
    {nullptr, "/images/bill_cm_cash.gif"},
    {nullptr, "/images/bill_cm_time.gif"},
};

// Iterator over one of the tables above: fills the entry and returns 1, or returns 0 after the
// last one. The counter is raised before use, so the first option needs a counter of -1. Table and
// length are template arguments, so the callback needs no user data; count must equal the table's
// length, as nothing else bounds the index.
template <const mode_entry *entries, int count> int mode_options(visual_list_entry *entry, void *, void *)
{
    if (++entry->counter >= count)
        return 0;
    const mode_entry &e = entries[entry->counter];
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", e.text ? bill_text(e.text) : "");
    entry->image = e.image;
    entry->value = entry->counter;
    return 1;
}

// A new view mode counts again: the other view's statements did not run.
void view_mode_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<navigator_var_binding *>(binding);
    // Read before the ordinary setter overwrites it. Comparing the variable before and after shows
    // a real change; sending the same mode again leaves skip_count alone and saves the statements.
    const int before = variables_get_int(b->navigator->vars, b->name);
    navigator_var_binding_set(binding, value, size);
    if (variables_get_int(b->navigator->vars, b->name) != before)
        variables_set_int(b->navigator->vars, "skip_count", 0);
}

visual_object *mode_list(navigator_page *page, visual_registry *registry, const char *variable,
                         visual_list_iterator options, int count, int width)
{
    widget_binding b =
        navigator_var_binding_of(navigator_var_binding_new(page->navigator, variable, variable, 1, 0));
    // Only the view mode needs the setter that counts again. The chart statements select both the
    // sum of costs and the sum of durations, so a new calc_mode just reads another column of rows
    // already loaded.
    if (std::strcmp(variable, "view_mode") == 0)
        b.set = view_mode_set;
    return visual_list_new_box(registry,
                               {.binding = b, .iterator = options, .per_line = count, .width = width});
}

// A missing column and a text that is not a number both count as 0, because atof gives 0 for them.
double column_double(dbvh_row *row, const char *column)
{
    return std::atof(variables_get_or_empty(row->values, column));
}

// The value must come from the column that fits calc_mode: summe_d in seconds for 1, summe_c
// otherwise. The charts choose their column by the same test, so the two have to be changed
// together.
std::string value_text(navigator_object *navigator, double value)
{
    if (variables_get_int(navigator->vars, "calc_mode") == 1)
        return bill_hms(static_cast<long long>(value));
    return money(value);
}

} // namespace

// Finds a name in steps: the subscriber that now holds the extension, then the name stored in the
// record, then the bare number. For extension 23 without a subscriber, a stored name "Office"
// gives "Office (23)" and an empty one "23". For extension 0 the subscriber is never asked, and
// "Office" only follows the text for an unknown user in brackets. stored_name may be null.
std::string bill_user_text(int extension, const char *stored_name)
{
    std::string text;
    // User 0 is a record of no extension: whichever subscriber holds 0
    // here is not the one who called.
    if (extension == 0) {
        text = bill_text("text_unknown_user");
        if (stored_name && *stored_name)
            text = text + " (" + stored_name + ")";
        return text;
    }
    // A look-up that finds no subscriber gives one that holds another
    // number (with free numbering the default number, 0): only the
    // subscriber that holds the extension names it.
    if (cfg_pool *pool = local_pool()) {
        const int subscriber = extension_to_subscriber(pool, extension);
        if (subscriber_to_extension(pool, subscriber) == extension) {
            safestring *out = safestring_new(64, 64);
            extension_display_name(pool, subscriber, out, 1);
            text = safestring_cstr(out);
            safestring_free(out);
        }
    }
    // Also reached when the subscriber was found but has an empty display name.
    if (text.empty() && stored_name && *stored_name)
        text = std::string(stored_name) + " (" + std::to_string(extension) + ")";
    if (text.empty())
        text = std::to_string(extension);
    return text;
}

// ------------------------------------------------------------ helpers

int bill_decimal_comma()
{
    return std::strcmp(ui_language(), "en") != 0 ? 1 : 0;
}

// Rounds to two decimals and writes no thousands separators: 1234.5 with comma set becomes
// "1234,50". Where the C locale already writes a comma, no point is found and the text stays as it
// is.
std::string bill_amount(double value, int comma)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    if (comma)
        if (char *point = std::strchr(text, '.'))
            *point = ',';
    return text;
}

// Hours are not wrapped at a day, since sums over many calls pass through here as well: 90061
// seconds give "25:01:01". A negative duration is shown as zero.
std::string bill_hms(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.2lli:%.2lli:%.2lli", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// Month 0 means the whole year (day is then ignored), day 0 the whole month. Both ends belong to
// the period. The texts have the form of the time column, where text order is time order, so they
// can be compared with it directly. Year 2024, month 2, day 0 gives "2024-02-01 00:00:00" to
// "2024-02-29 23:59:59". Month and day are not checked.
void bill_period(int year, int month, int day, std::string *from, std::string *to)
{
    char a[32], b[32];
    if (month == 0) {
        std::snprintf(a, sizeof a, "%.4i-01-01 00:00:00", year);
        std::snprintf(b, sizeof b, "%.4i-12-31 23:59:59", year);
    } else if (day == 0) {
        std::snprintf(a, sizeof a, "%.4i-%.2i-01 00:00:00", year, month);
        std::snprintf(b, sizeof b, "%.4i-%.2i-%.2i 23:59:59", year, month, days_in_month(year, month));
    } else {
        std::snprintf(a, sizeof a, "%.4i-%.2i-%.2i 00:00:00", year, month, day);
        std::snprintf(b, sizeof b, "%.4i-%.2i-%.2i 23:59:59", year, month, day);
    }
    *from = a;
    *to = b;
}

// Accepts exactly "yyyy-mm" with a month from 01 to 12: "2024-03" passes, while "2024-3",
// "2024-13" and null do not. After this test a caller may read the month at position 5.
bool bill_is_month(const char *text)
{
    if (!text || std::strlen(text) != 7 || text[4] != '-')
        return false;
    // The length test above guarantees that these positions exist; position 4 is the hyphen
    // already checked.
    for (int i : {0, 1, 2, 3, 5, 6})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int month = std::atoi(text + 5);
    return month >= 1 && month <= 12;
}

// ------------------------------------------------------------ buttons

visual_object *bill_filter_button_new(navigator_object *navigator, visual_registry *registry,
                                      const char *class_style, const char *image, const char *label, int type,
                                      const char *p1, const char *p2)
{
    // The kind, 1 here and 0 in bill_filter_link_new, is the sole difference between the two.
    return filter_widget(navigator, registry, 1, class_style, image, label, type, p1, p2);
}

visual_object *bill_filter_link_new(navigator_object *navigator, visual_registry *registry,
                                    const char *class_style, const char *image, const char *label, int type,
                                    const char *p1, const char *p2)
{
    return filter_widget(navigator, registry, 0, class_style, image, label, type, p1, p2);
}

// Unlike the filter buttons, this one does not take over user_data: it stays the caller's and must
// still be valid when the button is clicked.
visual_object *bill_action_button_new(navigator_object *, visual_registry *registry, const char *class_style,
                                      const char *image, const char *label, void *user_data, bill_click click)
{
    return visual_nav_button_new(registry, {.class_style = class_style,
                                            .kind = 0,
                                            .label = label,
                                            .image = image,
                                            .click = click,
                                            .user_data = user_data});
}

// value, when given, receives the state at rendering time, before a click can flip it. The two
// unnamed image parameters are ignored.
visual_object *bill_mode_button_new(navigator_page *page, visual_registry *registry, const char *class_style,
                                    const char *variable, const char *tooltip, const char *image_off,
                                    const char *, const char *image_on, const char *, int *value)
{
    const int on = variables_get_int(page->navigator->vars, variable);
    if (value)
        *value = on;
    // The name is copied and the copy given to the button, since the caller's string need not live
    // until the click.
    visual_object *button = visual_nav_button_new(registry, {.class_style = class_style,
                                                             .image = on ? image_on : image_off,
                                                             .id = variable,
                                                             .click = mode_click,
                                                             .user_data = jx_strdup(variable)});
    visual_nav_button_own_user_data(button);
    if (tooltip)
        visual_nav_button_set_tooltip(button, tooltip);
    return button;
}

// ------------------------------------------------------------ mode lists

visual_object *bill_view_mode_list(navigator_page *page, visual_registry *registry)
{
    return mode_list(page, registry, "view_mode", mode_options<kViewModes, 3>, 3, -100);
}

visual_object *bill_calc_mode_list(navigator_page *page, visual_registry *registry)
{
    return mode_list(page, registry, "calc_mode", mode_options<kCalcModes, 2>, 2, -1);
}

// ------------------------------------------------------------ record rows

void bill_row_pick_project(navigator_object *navigator, void *data)
{
    auto *row = static_cast<dbvh_row *>(data);
    // Without a chosen value the row stays untouched, so a click cannot empty a record's project.
    const char *value = variables_get(navigator->vars, "project_ewer_value");
    if (!value || !*value)
        return;
    variables_set(row->values, "project_id", value);
    dbvh_row_mark_changed(row);
}

// Puts one widget per column name into the box. bill_record_list fetches them by the same names
// from its cell table, so a name changed on one side alone leaves that column blank. The row needs
// the columns bill_record_list selects; a missing one reads as "". The cost cells are made in any
// case, and the list decides whether to show them.
void bill_row_render(dbvh_row *row, navigator_object *navigator, void *group_data)
{
    auto *group = static_cast<visuals_box *>(group_data);
    visual_registry *registry = navigator->registry;
    variables *v = row->values;
    auto column = [&](const char *name) { return variables_get_or_empty(v, name); };
    const char *owner = bill_owner(navigator);
    constexpr const char *kFlat = "flatbtn";
    constexpr const char *kFlatWrapping = "flatbtn@white-space: normal";
    constexpr const char *kFilterImage = "/images/filter.gif";

    visual_object *fresh = visual_text_new(registry, nullptr, "", 0);
    // An old record gets a blank image of the same size as the mark for a new one.
    visual_text_set_image(fresh, std::atoi(column("oldflag")) ? "/images/pixel.gif" : "/images/bill_new.gif",
                          9, 10);
    visuals_box_add(group, "new", fresh, 0, 0);

    // The day, month and year of the call as filter buttons, then hh:mm.
    visual_object *time = visual_container_new(registry, nullptr, nullptr);
    const char *when = column("time");
    const long date = date_from_text(when);
    // The date is one number, yyyymmdd: 20240315 splits into 2024, 3 and 15. When the text holds
    // no date the three links are left out, and just the clock time, if there is one, is shown.
    if (date > 0) {
        const int y = static_cast<int>(date / 10000), m = static_cast<int>(date / 100 % 100),
                  d = static_cast<int>(date % 100);
        char label[16];
        std::string from, to;
        std::snprintf(label, sizeof label, "%.2i", d);
        // The three links filter by ever longer periods: this day, this month, this year. from and
        // to are reused for each, which works because the button copies its parameters at once.
        bill_period(y, m, d, &from, &to);
        visual_container_add(time, bill_filter_link_new(navigator, registry, kFlat, nullptr, label,
                                                        BILL_FILTER_TIME, from.c_str(), to.c_str()));
        visual_container_add(time, visual_text_new(registry, nullptr, ".", 0));
        std::snprintf(label, sizeof label, "%.2i", m);
        bill_period(y, m, 0, &from, &to);
        visual_container_add(time, bill_filter_link_new(navigator, registry, kFlat, nullptr, label,
                                                        BILL_FILTER_TIME, from.c_str(), to.c_str()));
        visual_container_add(time, visual_text_new(registry, nullptr, ".", 0));
        std::snprintf(label, sizeof label, "%.4i", y);
        bill_period(y, 0, 0, &from, &to);
        visual_container_add(time, bill_filter_link_new(navigator, registry, kFlat, nullptr, label,
                                                        BILL_FILTER_TIME, from.c_str(), to.c_str()));
        visual_container_add(time, visual_text_new(registry, nullptr, " ", 0));
    }
    // Takes the first five characters after the blank: "2024-03-15 14:05:33" shows "14:05".
    if (const char *blank = std::strchr(when, ' '))
        visual_container_add(time,
                             visual_text_new(registry, nullptr, std::string(blank + 1, 0, 5).c_str(), 0));
    visuals_box_add(group, "time", time, 0, 1);

    const char *number = column("number");
    std::string number_label = number;
    // With use_pb on, the label becomes the contact's text, but the filter still gets the number
    // as stored, as that is what the records hold.
    if (variables_get_int(navigator->vars, "use_pb")) {
        safestring *name = safestring_new(64, 64);
        safestring *kind = safestring_new(32, 32);
        contact_caller_text(number, name, kind);
        number_label = safestring_cstr(name);
        if (*safestring_cstr(kind))
            number_label += std::string(" (") + safestring_cstr(kind) + ")";
        safestring_free(name);
        safestring_free(kind);
    }
    // A contact's name (with the kind of its number) is as long as it is:
    // it may wrap at its spaces, so that the list keeps to the window's
    // width; the record's other cells keep their lines.
    visuals_box_add(group, "number",
                    bill_filter_link_new(navigator, registry, kFlatWrapping, kFilterImage,
                                         number_label.c_str(), BILL_FILTER_NUMBER, number, ""),
                    0, 1);

    safestring *label = safestring_new(64, 64);
    bill_filter_label(column("carrier"), BILL_FILTER_CARRIER, label, owner);
    visuals_box_add(group, "carrier",
                    bill_filter_link_new(navigator, registry, kFlat, kFilterImage, safestring_cstr(label),
                                         BILL_FILTER_CARRIER, column("carrier"), nullptr),
                    0, 1);

    // The record's own texts come first here and the configured name last, so a line named anew
    // keeps its old name in old records. The comparison chart asks in the opposite order.
    const std::string line =
        line_label(std::atoi(column("lineno")), {column("linename"), column("line"), nullptr}, 0);
    visuals_box_add(group, "line",
                    bill_filter_link_new(navigator, registry, kFlat, kFilterImage, line.c_str(),
                                         BILL_FILTER_LINE, column("line"), column("lineno")),
                    0, 1);

    visuals_box_add(
        group, "user",
        bill_filter_link_new(navigator, registry, kFlat, kFilterImage,
                             bill_user_text(std::atoi(column("user")), column("username")).c_str(),
                             BILL_FILTER_USER, column("user"), nullptr),
        0, 1);

    // The string still holds the carrier's label, and bill_filter_label appends: without clearing,
    // the project would show both.
    safestring_clear(label);
    bill_filter_label(column("project_id"), BILL_FILTER_PROJECT, label, owner);
    visual_object *project;
    // In this mode a click assigns the chosen project to the record instead of filtering by it.
    // The button carries a plain pointer to the row, so the row must still be loaded when the
    // click arrives.
    if (variables_get_int(navigator->vars, "project_ewer_mode"))
        project = bill_action_button_new(navigator, registry, kFlat, "/images/pick_project.gif",
                                         safestring_cstr(label), row, bill_row_pick_project);
    else
        project = bill_filter_link_new(navigator, registry, kFlat, kFilterImage, safestring_cstr(label),
                                       BILL_FILTER_PROJECT, column("project_id"), nullptr);
    visuals_box_add(group, "project", project, 0, 1);
    safestring_free(label);

    visuals_box_add(group, "duration",
                    visual_text_new(registry, nullptr, bill_hms(std::atoll(column("duration"))).c_str(), 0),
                    0, 0);
    visuals_box_add(group, "costs",
                    visual_text_new(registry, nullptr, money(column_double(row, "costs")).c_str(), 0), 0, 0);
    visuals_box_add(group, "ucosts",
                    visual_text_new(registry, nullptr, money(column_double(row, "ucosts")).c_str(), 0), 0, 0);
    // The filter's values are those of the direction list, 1 incoming and 2 outgoing, not those of
    // the column, where anything but 1 is shown as outgoing.
    const bool incoming = std::atoi(column("incoming")) == 1;
    visuals_box_add(group, "incoming",
                    bill_filter_link_new(navigator, registry, kFlat,
                                         incoming ? "/images/filter_in.gif" : "/images/filter_out.gif",
                                         nullptr, BILL_FILTER_INOUT, incoming ? "1" : "2", ""),
                    0, 1);
}

// ------------------------------------------------------------ record list

visual_object *bill_record_list(navigator_page *page, visual_registry *registry, const char *class_style,
                                int rows)
{
    // Works in a fixed order: count by month into vh_jumper, bring the offset into range, load one
    // page into vh_bill, then draw. vh_bill and vh_jumper must be registered with the navigator;
    // without vh_filter merely no heading is highlighted.
    navigator_object *navigator = page->navigator;
    db_value_handler *bill = vh_find(navigator, "vh_bill");
    db_value_handler *jumper = vh_find(navigator, "vh_jumper");
    db_value_handler *filters = vh_find(navigator, "vh_filter");
    // While a handler is being edited, vh_bill is not loaded again, which would replace the rows
    // being worked on, and the navigation below the table is left out.
    const bool locked = editing(navigator);

    // Indexed by filter type, to highlight the headings of columns with an active filter. The
    // range test below keeps a stray type in a row from writing outside the array.
    bool active[10] = {};
    if (filters)
        for (dbvh_row *row : *filters->rows) {
            const int type = variables_get_int(row->values, "type");
            if (type >= 0 && type < 10 && variables_get_int(row->values, "active"))
                active[type] = true;
        }

    const shown_query q = shown(navigator);
    long long offset = variables_get_int(bill->vars, "limit_offset");
    long long total = 0;
    // Uses the stored total together with the month rows vh_jumper still holds from the last
    // count; the two belong together.
    if (variables_get_int(navigator->vars, "skip_count") == 1) {
        total = variables_get_int(navigator->vars, "count");
    } else {
        // One statement serves two ends: its rows become the month links, and their counts add up
        // to the total.
        bill_select_into(jumper,
                         "select count(*) as count, substr(time, 1, 7) as month from " + q.table + q.where +
                             " group by substr(time, 1, 7) order by month asc",
                         q.values);
        for (dbvh_row *row : *jumper->rows)
            total += std::atoll(variables_get_or_empty(row->values, "count"));
        variables_set(navigator->vars, "count", std::to_string(total).c_str());
        // A fresh count opens the list on its last page, which holds the newest records because
        // the list runs by ascending time.
        offset = -1;
    }
    const int months = static_cast<int>(jumper->rows->size());
    // The page gives up a row for every full twelve months after the first: 20 rows with 25 months
    // become 20 - 24 / 12 = 18.
    if (months)
        rows -= (months - 1) / 12;
    // The row count is also the step of the page buttons and the upper bound of the limit, so it
    // must not fall to 0.
    rows = std::max(rows, 1);
    // With 95 records and 20 rows the last page starts at 75; with 7 records it starts at 0. Each
    // correction is written back to limit_offset, so that scroll_click goes on from the page
    // really shown.
    if (offset == -1) {
        offset = std::max(0LL, total - rows);
        // An empty result takes the next branch when its offset is 0 and stays there, as 0 >= 0.
        variables_set_int(bill->vars, "limit_offset", static_cast<int>(offset));
    } else if (offset >= total || offset < 0) {
        offset = 0;
        variables_set_int(bill->vars, "limit_offset", 0);
    }
    if (!locked) {
        // The handler must name the table its rows come from, as the _ROWID_ selected below
        // identifies a record within one table only.
        dbvh_set_table(bill, bill_shown_table(navigator).c_str());
        bill_values values = q.values;
        // These two placeholders stand last in the statement, so their values follow those of the
        // condition. With 50 records, offset 40 and 20 rows the limit is 10. The difference cannot
        // be negative after the corrections above; SQLite would take a negative limit as no limit.
        values.push_back(bill_value::of(std::min<long long>(total - offset, rows)));
        values.push_back(bill_value::of(offset));
        bill_select_into(
            bill,
            "select _ROWID_, oldflag, time, number, line, lineno, linename, user, username, carrier, "
            "project_id, duration, costs, ucosts, incoming from " +
                q.table + q.where + " order by time asc limit ? offset ?",
            values);
    }

    visual_object *container = visual_container_new(registry, "@width:100%", "bill_records");
    visual_object *table = visual_table_new(registry, class_style ? class_style : "menu", "bill_list", -1);
    visual_table_set_width(table, -100);
    visual_table_set_cellspacing(table, 0);
    // The records' cells keep their lines; a heading may wrap at its
    // spaces when the columns are short of room (German ones are long).
    visual_table_set_nowrap(table, 2);
    visual_table_set_header_height(table, 20);
    visual_table_set_row_height(table, 20);
    // Decides on the two cost columns in three places that must agree: the headings, the cells and
    // the column count of the filler lines.
    const bool costs = variant_has_feature(0) != 0;
    // type is the filter type whose activity highlights the heading; -1 stands for a column that
    // has no filter.
    auto header = [&](const char *key, int type) {
        visual_table_add_header_text(table, key ? bill_text(key) : "",
                                     type >= 0 && active[type] ? "vistableheaderh" : "vistableheader", 1,
                                     255);
    };
    header(nullptr, -1);
    header("dbf_time", 0);
    header("dbf_number", 4);
    header("dbf_carrier", 3);
    header("dbf_line", 2);
    header("dbf_user", 5);
    header("dbf_project_id", 7);
    header("dbf_duration", -1);
    if (costs) {
        header("dbf_costs", -1);
        header("dbf_ucosts", -1);
    }
    header("dbf_incoming", 1);

    struct cell {
        // Name under which bill_row_render puts the widget into the box.
        const char *name;
        int width;
        // Set for a column that is shown only when the variant has the cost feature.
        bool cost;
    };
    // The order must be that of the header calls above, since nothing else ties a cell to its
    // heading.
    constexpr cell kCells[] = {
        {"new", 2, false},   {"time", 18, false}, {"number", 15, false},  {"carrier", 10, false},
        {"line", 10, false}, {"user", 15, false}, {"project", 15, false}, {"duration", 10, false},
        {"costs", 8, true},  {"ucosts", 8, true}, {"incoming", 4, false},
    };
    int shown_rows = 0;
    for (dbvh_row *row : *bill->rows) {
        const char *row_class = shown_rows % 2 ? "vistableeven" : "vistableodd";
        visuals_box *group = visuals_box_new();
        group->edit_mode = locked ? -1 : 0;
        bill_row_render(row, navigator, group);
        visual_table_row *line = visual_table_add_row(table, nullptr);
        for (const cell &c : kCells) {
            if (c.cost && !costs)
                continue;
            // A blank text stands in for a missing widget, so that the cells after it stay under
            // their headings.
            visual_object *widget = visuals_box_find(group, c.name);
            if (!widget)
                widget = visual_text_new(registry, nullptr, "", 0);
            visual_table_add_cell(line, widget, row_class, -c.width, c.cost ? 6 : 2, 1, 1);
        }
        // The box just carries the widgets from bill_row_render to the table line, so it can go
        // once the cells are added.
        visuals_box_free(group);
        ++shown_rows;
    }
    const int columns = costs ? 11 : 9;
    // Fills a short page up to the full number of rows. The count runs on from the records, so the
    // alternating colours continue without a break.
    for (; shown_rows < rows; ++shown_rows) {
        visual_table_row *line = visual_table_add_row(table, nullptr);
        visual_table_add_cell(line, visual_text_new(registry, nullptr, "", 0),
                              shown_rows % 2 ? "vistableeven" : "vistableodd", -100, 0, columns, 1);
    }
    visual_container_add(container, table);
    // A page button would change nothing visible during an edit, because the rows are not loaded
    // again until it ends.
    if (locked)
        return container;

    // Page buttons and the month jumper.
    visual_object *nav = visual_table_new(registry, "@width:100%", "bill_jumper", -1);
    visual_table_hide_header(nav);
    visual_table_row *line = visual_table_add_row(nav, nullptr);
    // At the start of the list a blank cell takes the button's place, so the month links keep
    // their position. The same holds for the button down.
    if (offset >= 1)
        visual_table_add_cell(line,
                              visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                               .kind = 0,
                                                               .image = "/images/page_up_off.gif",
                                                               .hover_image = "/images/page_up_on.gif",
                                                               .id = "page_up",
                                                               .click = scroll_click,
                                                               .user_data = reinterpret_cast<void *>(
                                                                   static_cast<long>(-rows))}),
                              "text", 40, 0, 1, 1);
    else
        visual_table_add_cell(line, visual_text_new(registry, nullptr, "", 0), "text", 40, 0, 1, 1);
    // With 60 records, offset 40 and 20 rows, 60 < 60 is false: the last page offers no button
    // down.
    if (offset + rows < total)
        visual_table_add_cell(
            line,
            visual_nav_button_new(registry, {.class_style = "imgbtn",
                                             .kind = 0,
                                             .image = "/images/page_down_off.gif",
                                             .hover_image = "/images/page_down_on.gif",
                                             .id = "page_down",
                                             .click = scroll_click,
                                             .user_data = reinterpret_cast<void *>(static_cast<long>(rows))}),
            "text", 40, 0, 1, 1);
    else
        visual_table_add_cell(line, visual_text_new(registry, nullptr, "", 0), "text", 40, 0, 1, 1);
    // Number of records in the months already passed. As months and records both run by ascending
    // time, it is also the offset of the current month's first record.
    long long before = 0;
    int in_row = 0;
    for (dbvh_row *row : *jumper->rows) {
        const long long count = std::atoll(variables_get_or_empty(row->values, "count"));
        // After ten months a new line starts, with two blank cells under the page buttons to keep
        // the months in their columns.
        if (in_row == 10) {
            line = visual_table_add_row(nav, nullptr);
            visual_table_add_cell(line, visual_text_new(registry, nullptr, "", 0), nullptr, -1, 0, 1, 1);
            visual_table_add_cell(line, visual_text_new(registry, nullptr, "", 0), nullptr, -1, 0, 1, 1);
            in_row = 0;
        }
        // True when the month shares at least one record with the page. With offset 40 and 20
        // rows, a month with 30 records before it and 15 of its own is marked (30 < 60 and 45 >
        // 40); one with 60 before it is not.
        const bool overlaps = before < offset + rows && before + count > offset;
        visual_object *link = visual_nav_button_new(
            registry, {.class_style = nullptr,
                       .kind = 0,
                       .label = variables_get_or_empty(row->values, "month"),
                       .click = offset_click,
                       .user_data = reinterpret_cast<void *>(static_cast<long>(before))});
        visual_table_add_cell(line, link, overlaps ? "bingosel" : "bingounsel", -1, 0, 1, 1);
        before += count;
        ++in_row;
    }
    // The same start a fresh count chooses, so the end link is the marked one when the list opens.
    const long long last = std::max(0LL, total - rows);
    visual_table_add_cell(
        line,
        visual_nav_button_new(registry, {.class_style = nullptr,
                                         .kind = 0,
                                         .label = "-->>",
                                         .id = "to_end",
                                         .click = offset_click,
                                         .user_data = reinterpret_cast<void *>(static_cast<long>(last))}),
        offset >= last ? "bingosel" : "bingounsel", -1, 0, 1, 1);
    visual_container_add(container, nav);
    return container;
}

// ------------------------------------------------------------ charts

visual_object *bill_comparison_chart(navigator_page *page, visual_registry *registry, const char *class_style,
                                     int width, int kind)
{
    navigator_object *navigator = page->navigator;
    // The handler, the colour and the case of the switch below belong together by index: 0 users,
    // 1 lines, 2 projects.
    static const char *const kHandlers[] = {"vh_stat_comp_u", "vh_stat_comp_l", "vh_stat_comp_p"};
    static const char *const kColours[] = {"red", "blue", "green"};
    // Keeps an unexpected kind from reading outside the two arrays.
    kind = std::clamp(kind, 0, 2);
    db_value_handler *handler = vh_find(navigator, kHandlers[kind]);
    // Otherwise the handler's rows from the last select are drawn again. view_mode_set resets
    // skip_count when the user changes views, as this handler may not have been loaded by then.
    if (variables_get_int(navigator->vars, "skip_count") == 0) {
        const shown_query q = shown(navigator);
        std::string sql;
        switch (kind) {
        case 0:
            sql =
                "select user as u, max(username) as un, count(*) as count, round(sum(costs), 2) as summe_c, "
                "sum(duration) as summe_d from " +
                q.table + q.where + " group by u order by u";
            break;
        case 1:
            // Groups by the line's index. line is neither grouped nor aggregated, so SQLite takes
            // it from one row of the group; it serves as a label when the configuration names no
            // such line.
            sql = "select line as l, count(*) as count, lineno as ln, round(sum(costs), 2) as summe_c, "
                  "sum(duration) as summe_d from " +
                  q.table + q.where + " group by ln order by ln";
            break;
        default:
            sql = "select project_id as p, count(*) as count, round(sum(costs), 2) as summe_c, "
                  "sum(duration) as summe_d from " +
                  q.table + q.where + " group by project_id order by project_id";
        }
        bill_select_into(handler, sql, q.values);
    }
    const bool time = variables_get_int(navigator->vars, "calc_mode") == 1;
    const char *measure = time ? "summe_d" : "summe_c";
    visual_object *chart = visual_bars_new(registry, class_style, 1, width, -70, 20);
    double sum = 0;
    long long count = 0;
    for (dbvh_row *row : *handler->rows) {
        std::string label;
        if (kind == 0) {
            label = bill_user_text(variables_get_int(row->values, "u"), variables_get(row->values, "un"));
        } else if (kind == 1) {
            // A line the configuration does not name (none loaded, or records
            // of another PBX) by the text the record brought, or its number.
            label = line_label(variables_get_int(row->values, "ln"),
                               {nullptr, variables_get_or_empty(row->values, "l")}, 1);
        } else {
            // Projects are texts ("Alpha") as often as numbers: a number is
            // shown as one ("-" for none), any other text as it is.
            const std::string p = variables_get_or_empty(row->values, "p");
            // "Alpha" and "12a" are shown as they are, "0042" becomes "42", and both "0" and an
            // empty project become "-".
            if (!p.empty() && p.find_first_not_of("0123456789") != std::string::npos) {
                label = p;
            } else {
                const long long n = std::atoll(p.c_str());
                label = n == 0 ? "-" : std::to_string(n);
            }
        }
        const double value = column_double(row, measure);
        visual_bars_add(chart, nullptr, label.c_str(), value_text(navigator, value).c_str(),
                        static_cast<float>(value), kColours[kind], nullptr);
        sum += value;
        count += std::atoll(variables_get_or_empty(row->values, "count"));
    }
    // Worked out from the rows, so it is right for rows used again as well as for freshly loaded
    // ones.
    variables_set(navigator->vars, "count", std::to_string(count).c_str());
    // The total appears as text only: its bar gets the value 0 and no colour.
    visual_bars_add(chart, nullptr, bill_text("text_sum"), value_text(navigator, sum).c_str(), 0, "",
                    "textb");
    return chart;
}

visual_object *bill_progression_charts(navigator_page *page, visual_registry *registry,
                                       const char *class_style, int height)
{
    navigator_object *navigator = page->navigator;
    visual_object *layout = visual_layout_new(registry, nullptr, -100, "bill_progression");
    // Three separate handlers, because their rows are in use at the same time: the detail is
    // loaded anew for every user while the loop still reads the rows of the sums.
    db_value_handler *range = vh_find(navigator, "vh_stat_prog_min");
    db_value_handler *sums = vh_find(navigator, "vh_stat_prog");
    db_value_handler *detail = vh_find(navigator, "vh_stat_prog_detail");
    const shown_query q = shown(navigator);
    if (variables_get_int(navigator->vars, "skip_count") == 0) {
        // An aggregate select without "group by" gives one row even when no record matches, with
        // null for min and max. No records therefore show in the dates tested further down, not in
        // a missing row.
        if (!bill_select_into(range,
                              "select count(*) as count , min(time) as mit, max(time) as mat from " +
                                  q.table + q.where,
                              q.values))
            return layout;
        bill_select_into(sums,
                         "select substr(time, 1, 7) as t, user as u, max(username) as un, round(sum(costs), "
                         "2) as summe_c, "
                         "sum(duration) as summe_d from " +
                             q.table + q.where + " group by t, u order by u, t",
                         q.values);
    }
    if (range->rows->empty())
        return layout;
    dbvh_row *first_row = range->rows->front();
    const long first = date_from_text(variables_get_or_empty(first_row->values, "mit"));
    const long last = date_from_text(variables_get_or_empty(first_row->values, "mat"));
    // Set before the dates are tested, so that a result without records still replaces an earlier
    // count.
    variables_set(navigator->vars, "count", variables_get_or_empty(first_row->values, "count"));
    if (first <= 0 || last <= 0)
        return layout;
    // Months become one running number, year * 12 + month - 1, so that the loop below can cross
    // the end of a year: 20240315 gives 2024 * 12 + 2 = 24290, and 24290 / 12 and 24290 % 12 + 1
    // lead back to 2024 and 3.
    const int first_month = static_cast<int>(first / 10000 * 12 + (first / 100 % 100) - 1);
    const int last_month = static_cast<int>(last / 10000 * 12 + (last / 100 % 100) - 1);
    const bool time = variables_get_int(navigator->vars, "calc_mode") == 1;
    const char *measure = time ? "summe_d" : "summe_c";
    const char *chosen = variables_get(navigator->vars, "prog_detail_month");
    // The variable is tested again here, since the code below reads the month at a fixed position;
    // an unusable value is dropped for good.
    if (chosen && !bill_is_month(chosen)) {
        variables_remove(navigator->vars, "prog_detail_month");
        chosen = nullptr;
    }

    std::vector<dbvh_row *> rows = *sums->rows;
    bool first_user = true;
    // One turn per user. The inner loop moves i over all rows of that user, which stand together
    // because the statement orders by user first. It takes at least the row it starts with, so the
    // outer loop always gets on.
    for (std::size_t i = 0; i < rows.size();) {
        const std::string user = variables_get_or_empty(rows[i]->values, "u");
        const std::string name =
            bill_user_text(std::atoi(user.c_str()), variables_get(rows[i]->values, "un"));
        std::map<std::string, double> by_month;
        for (; i < rows.size() && user == variables_get_or_empty(rows[i]->values, "u"); ++i)
            by_month[variables_get_or_empty(rows[i]->values, "t")] = column_double(rows[i], measure);

        std::string head = bill_text(time ? "text_prog_time" : "text_prog_costs");
        // The name is put in by hand, so the localized text never serves as a format string. A
        // text without the mark gets the name at its end.
        if (const std::size_t at = head.find("%s"); at != std::string::npos)
            head.replace(at, 2, name);
        else
            head += " " + name;
        visual_layout_add_cell(visual_layout_add_row(layout), -100, -1, 1, 1, 0,
                               visual_text_new(registry, "vistableheader", head.c_str(), 0), nullptr);
        visual_object *chart = visual_bars_new(registry, class_style, 0, height, -90, 20);
        visual_bars_hide_values(chart);
        visual_bars_set_click(chart, detail_click);
        // Every user gets the same months, from the first to the last of the whole result, so the
        // charts can be compared. A month without records has no entry in by_month and gets a bar
        // of 0.
        for (int m = first_month; m <= last_month; ++m) {
            char id[16];
            // Must have the form of substr(time, 1, 7): the id is the key into by_month, is
            // compared with the chosen month and comes back through detail_click.
            std::snprintf(id, sizeof id, "%.4i-%.2i", m / 12, m % 12 + 1);
            char label[8];
            std::snprintf(label, sizeof label, "%.3s", month_name(m % 12 + 1).c_str());
            const auto it = by_month.find(id);
            const double value = it == by_month.end() ? 0.0 : it->second;
            visual_bars_add(chart, id, label, value_text(navigator, value).c_str(), static_cast<float>(value),
                            chosen && std::strcmp(chosen, id) == 0 ? "cyan" : "yellow", nullptr);
        }
        visual_layout_add_cell(visual_layout_add_row(layout), -100, -1, 1, 1, 0, chart, nullptr);

        if (chosen) {
            visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0,
                                   visual_nav_button_new(registry, {.label = bill_text("text_close_detail"),
                                                                    .click = close_detail_click}),
                                   nullptr);
            const int year = std::atoi(chosen), month = std::atoi(chosen + 5);
            std::string from, to;
            bill_period(year, month, 0, &from, &to);
            // A fresh copy for each user: values appended to q.values itself would pile up from
            // one user to the next. The order follows the placeholders: condition, start, end,
            // user.
            bill_values values = q.values;
            values.push_back(bill_value::of(from));
            values.push_back(bill_value::of(to));
            values.push_back(bill_value::of(std::atoll(user.c_str())));
            bill_select_into(
                detail,
                "select substr(time, 1, 10) as t, round(sum(costs), 2) as summe_c, sum(duration) "
                "as summe_d from " +
                    q.table + " where " + (q.condition.empty() ? "" : "(" + q.condition + ") and ") +
                    "time >= ? and time <= ? and user = ? group by t order by t",
                values);
            std::map<int, double> by_day;
            for (dbvh_row *row : *detail->rows)
                by_day[std::atoi(variables_get_or_empty(row->values, "t") + 8)] = column_double(row, measure);
            visual_object *days = visual_bars_new(registry, class_style, 0, height, -90, 14);
            visual_bars_hide_values(days);
            // Unlike the month bars, a day without records gets an empty value text instead of a
            // formatted zero.
            for (int d = 1; d <= days_in_month(year, month); ++d) {
                char label[12], id[16];
                std::snprintf(label, sizeof label, "%.2i", d);
                std::snprintf(id, sizeof id, "%s-%.2i", chosen, d);
                const auto it = by_day.find(d);
                const double value = it == by_day.end() ? 0.0 : it->second;
                visual_bars_add(days, id, label,
                                it == by_day.end() ? "" : value_text(navigator, value).c_str(),
                                static_cast<float>(value), "cyan", nullptr);
            }
            // The hint how to open a detail appears once, under the first user's chart, and not at
            // all while a month is chosen.
            visual_layout_add_cell(visual_layout_add_row(layout), -100, -1, 1, 1, 0, days, nullptr);
        } else if (first_user) {
            visual_layout_add_cell(visual_layout_add_row(layout), -100, -1, 1, 1, 0,
                                   visual_text_new(registry, "hint", bill_text("text_view_detail"), 0),
                                   nullptr);
        }
        first_user = false;
    }
    return layout;
}

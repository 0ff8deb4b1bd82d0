/*
 * Shows a date, optionally with a time, as text fields plus clickable year, month and day grids,
 * and carries changes to a bound value. The state sits in a calendar_record: cal_reset fills it
 * from the binding, cal_render draws it, and cal_post changes it from a posted "action|date|time"
 * text and writes it back through store. cal_poll compares a fresh read with the record to detect
 * outside changes. Which popup is open is kept in the navigator variable "ctrl_open", so calendars
 * under one navigator share it and one id at a time can hold it.
 */
#include "server/webfw/visual_calendar.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

namespace
{

// State of one calendar, allocated by visual_calendar_new and deleted by cal_destroy. Dates are
// yyyymmdd numbers and times hhmmsscc, so 20240517 with 13450000 is 17 May 2024, 13:45.
struct calendar_record {
    widget_binding binding{};
    // Starting value until a read or a post replaces it; 0 would mean no date.
    long date = 19000101;
    long time = 0;
    bool text_value = true;
    // The three class names and loc are kept as plain pointers, so the caller's strings and
    // localizer must outlive the widget.
    const char *selected_class = nullptr;
    const char *other_class = nullptr;
    const char *header_class = nullptr;
    // Equal first and last years switch the widget to a fixed year: the year disappears from the
    // field and the selection, and cal_post forces it into the date.
    int first_year = 1996;
    int last_year = 2010;
    bool with_time = false;
    bool popup = false;
    localizer *loc = nullptr;
    int date_tab = 0;
    int time_tab = 0;
    // Whether the grids were unfolded at the last render; cal_poll needs it to notice that a popup
    // has since been closed.
    bool open = false;
};

calendar_record *rec(visual_object *w)
{
    return static_cast<calendar_record *>(w->private_data);
}

// A day beyond the month's length becomes the last day; day 0 becomes 1.
long clamp_day(long date)
{
    int y = jx_date_year(date), m = jx_date_month(date), d = jx_date_day(date);
    // A length of 0 means the year and month form no real month; such a date goes back unchanged,
    // and the caller has to check it.
    int last = jx_days_in_month(y, m);
    if (last == 0)
        return date;
    return jx_date_make(y, m, std::max(1, std::min(d, last)));
}

// Fetches the bound value in its binary or text form. Parts that are missing or unreadable leave
// out untouched, so the caller's starting values act as defaults.
void read_value(calendar_record *r, calendar_value *out)
{
    if (!r->binding.get)
        return;
    if (!r->text_value) {
        // The pair starts with the caller's values, so a getter that writes nothing changes
        // nothing. Date and time are checked apart: a bad date does not discard a good time.
        std::int32_t pair[2] = {static_cast<std::int32_t>(out->date), static_cast<std::int32_t>(out->time)};
        r->binding.get(r->binding.user_data, pair, 8);
        // Bound numbers that form no date or time are not taken.
        if (pair[0] == 0 || jx_date_valid(pair[0]))
            out->date = pair[0];
        if (jx_time_valid(pair[1]))
            out->time = pair[1];
        return;
    }
    // The getter hands over a heap text that this function must release; it is copied into a
    // string first so that the early returns below cannot leak it.
    char *text = nullptr;
    r->binding.get(r->binding.user_data, &text, 4);
    if (!text)
        return;
    std::string all = text;
    jx_free(text);
    // With "2024-05-17 13:45:00" the blank is at 10: the first ten characters are the date and the
    // rest is the time. Without a blank the whole text is the date and the time stays as it was.
    std::size_t blank = all.find(' ');
    std::string date_part = all.substr(0, blank);
    // An empty text is no date, as "0000-00-00" is: nothing to show.
    if (date_part.empty() || date_part.compare(0, 4, "0000") == 0) {
        out->date = 0;
        out->time = 0;
        return;
    }
    long date = jx_date_from_text(date_part.c_str(), JX_DATE_YMD);
    if (date > 0)
        out->date = date;
    if (blank != std::string::npos) {
        long time = jx_time_from_text(all.c_str() + blank + 1);
        if (time >= 0)
            out->time = time;
    }
}

// Takes the bound value into the record. Starting from the present date and time keeps whatever
// the binding does not supply.
void cal_reset(visual_object *w)
{
    calendar_record *r = rec(w);
    calendar_value v{r->date, r->time};
    read_value(r, &v);
    r->date = v.date;
    r->time = v.time;
}

// Tells whether this calendar is the one named in "ctrl_open"; without a navigator it counts as
// closed.
bool open_is(visual_object *w)
{
    navigator_object *n = visual_object_navigator(w);
    const char *open = n ? variables_get(n->vars, "ctrl_open") : nullptr;
    return open && std::strcmp(open, w->id) == 0;
}

// Returns nonzero when the widget needs redrawing, without changing the record.
int cal_poll(visual_object *w)
{
    calendar_record *r = rec(w);
    // A popup drawn open may have lost "ctrl_open" to another calendar; it must be redrawn to fold
    // its grids, even if its value is the same.
    if (r->open && r->popup && !open_is(w))
        return 1;
    if (!r->binding.get)
        return 0;
    calendar_value v{0, 0};
    read_value(r, &v);
    return v.date != r->date || v.time != r->time;
}

// Accepts one to six decimal digits, with no sign or blanks. The length limit keeps the number
// within the range of long and of the later casts to int.
bool parse_number(const char *text, long *out)
{
    if (!*text || std::strlen(text) > 6)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    *out = std::atol(text);
    return true;
}

// Writes the record to the binding in the form read_value expects. The text form carries a time
// only when the time field is in use, and its seconds are written as 00.
void store(visual_object *w)
{
    calendar_record *r = rec(w);
    if (!r->binding.set)
        return;
    if (!r->text_value) {
        std::int32_t pair[2] = {static_cast<std::int32_t>(r->date), static_cast<std::int32_t>(r->time)};
        r->binding.set(r->binding.user_data, pair, 8);
        return;
    }
    char text[32];
    int y = jx_date_year(r->date), m = jx_date_month(r->date), d = jx_date_day(r->date);
    if (r->with_time)
        std::snprintf(text, sizeof text, "%.4i-%.2i-%.2i %.2i:%.2i:00", y, m, d, jx_time_hour(r->time),
                      jx_time_minute(r->time));
    else
        std::snprintf(text, sizeof text, "%.4i-%.2i-%.2i", y, m, d);
    r->binding.set(r->binding.user_data, text, 4);
}

// Handles a post of the form "action|date|time". "D17|3.5.2024|12:30" splits into the action
// "D17", the date "3.5.2024" and the time "12:30". Grid actions (D, M, Y) start from the recorded
// date and ignore the posted one; other actions take the date text. A disabled calendar ignores
// the post.
void cal_post(visual_object *w, const char *value)
{
    calendar_record *r = rec(w);
    if (!value || !(w->flags & VO_ENABLED))
        return;
    std::string v = value;
    std::size_t bar1 = v.find('|');
    std::string action = v.substr(0, bar1);
    bool has_date = bar1 != std::string::npos;
    std::size_t bar2 = has_date ? v.find('|', bar1 + 1) : std::string::npos;
    std::string date_text =
        has_date ? v.substr(bar1 + 1, bar2 == std::string::npos ? std::string::npos : bar2 - bar1 - 1)
                 : std::string();
    bool has_time = bar2 != std::string::npos;
    std::string time_text = has_time ? v.substr(bar2 + 1) : std::string();
    navigator_object *n = visual_object_navigator(w);

    // Opening puts this id in place of any other calendar's, which folds that one. These actions
    // go on through the date and time handling below.
    if (action == "c" && n)
        variables_remove(n->vars, "ctrl_open");
    else if (action == "o" && n)
        variables_set(n->vars, "ctrl_open", w->id);

    char kind = action.empty() ? 0 : action[0];
    if (kind == 'D' || kind == 'M' || kind == 'Y') {
        long number = 0;
        // A calendar click works on the shown date (today without one).
        long base = r->date > 0 && jx_date_valid(r->date) ? r->date : jx_date_now();
        int y = jx_date_year(base), m = jx_date_month(base), d = jx_date_day(base);
        if (parse_number(action.c_str() + 1, &number)) {
            bool taken = false;
            if (kind == 'D') {
                // A day beyond the month's length becomes its last day.
                d = static_cast<int>(std::max(1L, number));
                taken = true;
            } else if (kind == 'M' && number >= 1 && number <= 12) {
                m = static_cast<int>(number);
                taken = true;
            } else if (kind == 'Y' && number >= 1 && number <= 9999) {
                y = static_cast<int>(number);
                taken = true;
            }
            if (taken) {
                // Month and year clicks can leave the day too high: 31 January with M2 in 2024
                // becomes 20240229, since February has 29 days there.
                d = std::min(d, jx_days_in_month(y, m));
                r->date = jx_date_make(y, m, d);
                // Under ajax, picking a day completes the choice and closes the popup; a month or
                // year click leaves it open for the day to follow.
                if (kind == 'D' && visual_object_ajax_active(w) && n)
                    variables_remove(n->vars, "ctrl_open");
            }
        }
    } else {
        // Without a date text there is nothing to store, so the post ends with a redraw; this also
        // serves a bare open or close action.
        if (!has_date || date_text.empty()) {
            visual_object_update(w);
            return;
        }
        // A single dash clears the date. A text that cannot be read as a date leaves the recorded
        // one in place.
        if (date_text == "-") {
            r->date = 0;
        } else {
            long date = jx_date_from_text(date_text.c_str(), JX_DATE_DMY);
            if (date <= 0 && r->first_year == r->last_year) {
                // The field shows day and month only.
                std::string full = date_text + "." + std::to_string(r->first_year);
                date = jx_date_from_text(full.c_str(), JX_DATE_DMY);
            }
            if (date > 0)
                r->date = date;
        }
    }
    if (r->date > 0) {
        // The fixed year has to be set before the day is clamped: 20240229 moved to 2023 gives
        // 20230229, which clamp_day then turns into 20230228.
        if (r->first_year == r->last_year)
            r->date = jx_date_make(r->first_year, jx_date_month(r->date), jx_date_day(r->date));
        r->date = clamp_day(r->date);
    }
    // The binding is written only when the post has its time part, even if no time field is shown.
    // A shorter post changes the record alone.
    if (has_time) {
        if (time_text == "-") {
            r->time = 0;
        } else {
            long time = jx_time_from_text(time_text.c_str());
            // A text without digits is no time (an empty one is midnight).
            if (!time_text.empty() && time_text.find_first_of("0123456789") == std::string::npos)
                time = -1;
            if (time >= 0)
                r->time = time;
        }
        store(w);
    }
    visual_object_update(w);
}

// Builds a page script call such as cal_day('id','17',1), where the last argument tells the page
// whether ajax is active. With scheme set it becomes a javascript: address for an href; without
// it, it suits an event handler. The id and argument are escaped because they stand inside quoted
// script strings.
std::string script(visual_object *w, const char *function, const char *argument, bool quoted, bool scheme)
{
    safestring *s = safestring_new(128, 128);
    if (scheme)
        safestring_append(s, "javascript:");
    safestring_append(s, function);
    safestring_append(s, "('");
    js_escape(s, w->id);
    safestring_append(s, quoted ? "','" : "',");
    js_escape(s, argument);
    safestring_append(s, quoted ? "'," : ",");
    safestring_append(s, visual_object_ajax_active(w) ? "1" : "0");
    safestring_append(s, ")");
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

// Builds the onchange handler of a text field. The first call passes the typed value to the page
// script; under ajax a second call submits, and it must come after the first so that the hidden
// field is already up to date.
std::string input_change(visual_object *w, const char *function)
{
    safestring *s = safestring_new(128, 128);
    safestring_append(s, function);
    safestring_append(s, "('");
    js_escape(s, w->id);
    safestring_append(s, "', this.value)");
    if (visual_object_ajax_active(w)) {
        safestring_append(s, "; do_submit_current_ajax_onchange('");
        js_escape(s, w->id);
        safestring_append(s, "')");
    }
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

// Makes a grid link. The text is encoded here, so callers pass it plain; the high tabindex puts
// the links behind the input fields in the tab order.
html_object *link(const char *class_style, const char *text, const std::string &href)
{
    html_object *a = html_new("a", nullptr, html_encode(text), HTML_WITH_END);
    html_set_attr(a, "href", href.c_str());
    html_set_attr(a, "tabindex", "999");
    if (class_style)
        html_set_attr(a, "class", class_style);
    return a;
}

// Cuts a localized month or day name to its first length bytes; without a localizer the key itself
// is cut instead.
std::string name_prefix(localizer *loc, const char *prefix, int i, std::size_t length)
{
    const char *key = loc_key_int(prefix, i);
    std::string text = loc ? localize(loc, key) : key;
    return text.substr(0, length);
}

// Draws the hidden field, the row of input fields and, while open, the year, month and day grids.
// Apart from the open flag it leaves the record alone.
html_object *cal_render(visual_object *w)
{
    calendar_record *r = rec(w);
    bool enabled = (w->flags & VO_ENABLED) != 0;
    bool print = visual_object_print_mode(w) != 0;
    int ajax = visual_object_ajax_active(w);
    // A calendar that is not a popup is open whenever it is enabled.
    r->open = enabled && (!r->popup || open_is(w));
    // Works on a clamped copy, so a recorded 20230231 is drawn as 28 February. A date that is
    // still invalid is shown as no date, with y, m and d all 0.
    long date = r->date > 0 && jx_date_valid(clamp_day(r->date)) ? clamp_day(r->date) : 0;
    int y = date ? jx_date_year(date) : 0, m = date ? jx_date_month(date) : 0,
        d = date ? jx_date_day(date) : 0;
    int hh = date ? jx_time_hour(r->time) : 0, mm = date ? jx_time_minute(r->time) : 0;

    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    char text[64];
    // The hidden field starts with an empty action, for example "|17.5.2024|13:45"; a submit
    // without any click then posts the shown values. The text buffer is reused from here on, which
    // relies on the html calls copying it.
    std::snprintf(text, sizeof text, "|%i.%i.%i|%i:%i", d, m, y, hh, mm);
    html_append_child(fragment, html_hidden_input(w->id, text));

    // Row 0 holds the fields, row 1 the year, row 2 the months and row 3 the days; a closed or
    // printed calendar has row 0 alone.
    html_object *outer = html_table_new(w->class_style, r->open && !print ? 4 : 1, 1);
    html_set_attr(outer, "cellpadding", "0");
    html_set_attr(outer, "cellspacing", "0");
    html_object *inner = html_table_new(nullptr, 1, 3);
    html_set_attr(inner, "cellpadding", "0");
    html_set_attr(inner, "cellspacing", "2");
    // Counts the cells in use, so the popup button moves up to the second cell when there is no
    // time field.
    int cell = 0;

    bool fixed_year = r->first_year == r->last_year;
    // The dash format has no conversions, so the extra arguments d and m are ignored.
    if (fixed_year)
        std::snprintf(text, sizeof text, date ? "%.2i.%.2i." : "--.--.", d, m);
    else if (date)
        std::snprintf(text, sizeof text, "%.2i.%.2i.%.4i", d, m, y);
    else
        std::snprintf(text, sizeof text, "--.--.----");
    int size = fixed_year ? 6 : 10;
    html_object *date_field;
    if (!enabled || print) {
        date_field = html_span(w->class_style ? w->class_style : "", text);
    } else {
        std::string name = std::string(w->id) + "_d_inp";
        date_field = html_text_input("inputelement", name.c_str(), size, size, text, 0);
        html_set_attr(date_field, "onchange", input_change(w, "cal_inp_date").c_str());
        html_set_attr(date_field, "onfocus", "select()");
        html_set_attr_int(date_field, "tabindex", r->date_tab);
    }
    html_table_set_cell(inner, w->class_style, 0, cell++, -1, -1, 1, 1, 2, date_field);

    if (r->with_time) {
        if (date)
            std::snprintf(text, sizeof text, "%.2i:%.2i", hh, mm);
        else
            std::snprintf(text, sizeof text, "--:--");
        html_object *time_field;
        if (!enabled) {
            time_field = html_span(w->class_style ? w->class_style : "", text);
        } else {
            std::string name = std::string(w->id) + "_t_inp";
            time_field = html_text_input("inputelement", name.c_str(), 5, 5, text, 0);
            html_set_attr(time_field, "onchange", input_change(w, "cal_inp_time").c_str());
            html_set_attr(time_field, "onfocus", "select()");
            html_set_attr_int(time_field, "tabindex", r->time_tab);
        }
        html_table_set_cell(inner, nullptr, 0, cell++, -1, -1, 1, 1, 2, time_field);
    }
    if (r->popup && enabled && !print) {
        // The button's action is the opposite of the present state: "c" closes an open popup, "o"
        // opens a closed one.
        std::string s = script(w, "cal_open", r->open ? "c" : "o", true, false);
        html_object *button = html_image_link(
            w->id, nullptr, r->open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
            r->open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif", nullptr, s.c_str());
        html_set_attr(button, "class", "imgbtn");
        html_table_set_cell(inner, nullptr, 0, cell++, -1, -1, 1, 1, 2, button);
    }
    html_table_set_cell(outer, nullptr, 0, 0, -1, -1, 1, 1, 2, inner);

    if (!print && r->open) {
        if (!fixed_year) {
            std::string name = std::string(w->id) + "_year";
            html_object *select = html_new("select", "listelement", nullptr, HTML_WITH_END);
            html_set_attr(select, "name", name.c_str());
            html_set_attr(select, "tabindex", "999");
            safestring *s = safestring_new(64, 64);
            safestring_append(s, "cal_year('");
            js_escape(s, w->id);
            safestring_append(s, ajax ? "',this.value,1)" : "',this.value,0)");
            html_set_attr(select, "onchange", safestring_cstr(s));
            safestring_free(s);
            auto option = [&](int year) {
                std::snprintf(text, sizeof text, "%i", year);
                html_object *o = html_new("option", nullptr, text, HTML_WITH_END);
                html_set_attr(o, "value", text);
                if (year == y)
                    html_set_attr(o, "selected", "selected");
                html_append_child(select, o);
            };
            for (int year = r->first_year; year <= r->last_year; ++year)
                option(year);
            // A shown year outside the range gets an option of its own; otherwise the browser
            // would preselect some other year.
            if (date && (y < r->first_year || y > r->last_year))
                option(y);
            html_table_set_cell(outer, nullptr, 1, 0, -1, -1, 1, 1, 2, select);
        }
        html_object *months = html_table_new(nullptr, 2, 6);
        html_set_attr(months, "width", "100%");
        for (int month = 1; month <= 12; ++month) {
            std::string label = name_prefix(r->loc, "month_name", month, 3);
            html_object *e;
            // Without a date m is 0, so no month matches and all twelve become links. Months fill
            // two rows of six: month 7 lands in row 1, column 0.
            const char *cls = month == m ? r->selected_class : r->other_class;
            if (month == m) {
                e = html_new(nullptr, nullptr, html_encode(label.c_str()), HTML_NO_END);
            } else {
                std::snprintf(text, sizeof text, "%i", month);
                e = link(cls, label.c_str(), script(w, "cal_month", text, true, true));
            }
            html_table_set_cell(months, cls, (month - 1) / 6, (month - 1) % 6, -1, -1, 1, 1, 2, e);
        }
        html_table_set_cell(outer, nullptr, 2, 0, -1, -1, 1, 1, 2, months);
        if (date) {
            html_object *days = html_table_new(nullptr, 7, 7);
            html_set_attr(days, "width", "100%");
            for (int i = 0; i < 7; ++i) {
                std::string label = name_prefix(r->loc, "day_name", i, 2);
                html_table_set_cell(days, r->header_class, 0, i, -1, -1, 1, 1, 2,
                                    html_new(nullptr, nullptr, html_encode(label.c_str()), HTML_NO_END));
            }
            // Number of blank cells before the 1st, counted from the first column.
            int wd = jx_date_weekday(jx_date_make(y, m, 1)) - 1;
            int last = jx_days_in_month(y, m);
            // With 2 blanks and 31 days, 33 cells are needed, which gives 5 weeks; 6 blanks and 31
            // days need 37 and so 6 weeks. Four weeks suffice only for 28 days without blanks.
            int weeks = wd + last < 29 ? 4 : wd + last < 36 ? 5 : 6;
            for (int week = 0; week < 6; ++week)
                for (int col = 0; col < 7; ++col) {
                    // With 2 blanks, week 0 column 2 gives day 1 and week 1 column 0 gives day 6;
                    // results below 1 or above last are cells outside the month.
                    int day = week * 7 + col - wd + 1;
                    html_object *e;
                    const char *cls = r->other_class;
                    // Unused week rows are filled with hard blanks, so the table keeps its six
                    // week rows in every month.
                    if (week >= weeks) {
                        e = html_new(nullptr, nullptr, "&nbsp;", HTML_NO_END);
                    } else if (day < 1 || day > last) {
                        e = html_new(nullptr, nullptr, "", HTML_NO_END);
                    } else {
                        std::snprintf(text, sizeof text, "%i", day);
                        if (day == d) {
                            cls = r->selected_class;
                            e = html_new(nullptr, nullptr, text, HTML_NO_END);
                        } else {
                            e = link(cls, text, script(w, "cal_day", text, true, true));
                        }
                    }
                    html_table_set_cell(days, cls, week + 1, col, -1, -1, 1, 1, 2, e);
                }
            html_table_set_cell(outer, nullptr, 3, 0, -1, -1, 1, 1, 2, days);
        }
    }
    html_append_child(fragment, outer);
    return fragment;
}

// Releases the binding's user data through its own free hook and deletes the record. Clearing
// private_data makes a second call harmless; the widget's own memory is not released here.
void cal_destroy(visual_object *w)
{
    calendar_record *r = rec(w);
    if (!r)
        return;
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    delete r;
    w->private_data = nullptr;
}

// Asserts that the widget is a calendar, using its destroy function as the type mark; changing
// destroy on a calendar would break the public functions below.
calendar_record *checked(visual_object *w)
{
    JX_ASSERT(w && w->destroy == cal_destroy);
    return rec(w);
}

} // namespace

// Creates the widget and its record. The binding is taken over, since cal_destroy later calls its
// free hook, and its id hook, if there is one, names the widget.
visual_object *visual_calendar_new(visual_registry *registry, const visual_calendar_options &options)
{
    visual_object_class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    const widget_binding &b = options.binding;
    visual_object_init(w, b.id ? b.id(b.user_data) : nullptr, registry, options.class_style, cal_reset,
                       cal_post, cal_render);
    auto *r = new calendar_record;
    r->binding = b;
    r->selected_class = options.selected_class;
    r->other_class = options.other_class;
    r->header_class = options.header_class;
    r->with_time = options.with_time != 0;
    r->loc = options.loc;
    // Two tab positions are taken even without a time field, so the numbering of later widgets
    // does not depend on that option.
    r->date_tab = registry->tab_index++;
    r->time_tab = registry->tab_index++;
    w->private_data = r;
    w->destroy = cal_destroy;
    w->poll = cal_poll;
    return w;
}

// Sets the range of the year selection. An invalid range is ignored as a whole, leaving both old
// years in place.
void visual_calendar_set_years(visual_object *calendar, int first_year, int last_year)
{
    calendar_record *r = checked(calendar);
    if (first_year < 1 || last_year > 9999 || first_year > last_year)
        return;
    r->first_year = first_year;
    r->last_year = last_year;
}

void visual_calendar_set_popup(visual_object *calendar)
{
    checked(calendar)->popup = true;
}

// Must match what the binding's get and set expect, because it changes the type of the buffer
// passed to them; call it before the value is first read or stored.
void visual_calendar_set_binary(visual_object *calendar)
{
    checked(calendar)->text_value = false;
}

void visual_calendar_read(visual_object *calendar, calendar_value *out)
{
    read_value(checked(calendar), out);
}

// Returns the record as it stands, without asking the binding; the day is not clamped here as it
// is in cal_render.
calendar_value visual_calendar_value(visual_object *calendar)
{
    calendar_record *r = checked(calendar);
    return calendar_value{r->date, r->time};
}

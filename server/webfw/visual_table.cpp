/*
 * Builds the HTML for a grid of child widgets and takes the posts of its own pager links, copy
 * buttons and copy dialog. The caller makes the table, then adds views, headers, rows and cells,
 * which collect in a table_record behind private_data. A post is a one-letter code: table_post
 * handles paging, opening and cancelling, and table_second does the copy. Both leave their result
 * in navigator variables, which visual_table_new reads when the next table is built. On render,
 * table_render settles print and copy mode, and render_grid picks rows and columns and hands over
 * to write_dialog while a copy source is chosen.
 */
#include "server/webfw/visual_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// Shared by all tables and filled once by class_init; an instance_size of zero means it is not
// filled yet.
visual_object_class table_class;

// One header entry. Beyond its caption it decides, through view and colspan, in which views the
// row cells below it appear; view 255 stands for all views.
struct header_cell {
    visual_object *widget;
    int colspan;
    int view;
    char *class_style;
};

// State of one table. The value -1 means "not set" for sizes, "no dialog" for copy_source, "all
// rows" for rows_per_page and "no cells yet" for max_span.
struct table_record {
    // Index of the first row shown, not a page number: with 10 rows a page, the third page has the
    // value 20.
    int page = 0;
    int copy_source = -1;
    int rows_per_page = -1;
    int width = -1;
    int nowrap = 1;
    // 0 is no copying, 1 is copying, 2 is copying with the force flag passed to
    // visual_object_copy_from.
    int copy_mode = 0;
    int header_hidden = 0;
    // Largest span_sum of the rows, so the column count the widest row needs.
    int max_span = -1;
    std::vector<header_cell> headers;
    std::vector<visual_table_row *> rows;
    visual_object *tab_list = nullptr;
    std::vector<std::pair<std::string, int>> views;
    std::string view_var; // empty: no views in use
    std::string page_var;
    std::string copy_var;
    // Borrowed pointer, not freed by table_destroy.
    const char *empty_class = nullptr;
    localizer *loc = nullptr;
    int row_height = -1;
    int header_height = -1;
    int cellpadding = 1;
    int cellspacing = 2;
};

table_record *rec(visual_object *w)
{
    return static_cast<table_record *>(w->private_data);
}

// Declared early because checked uses its address as the mark of a table.
void table_destroy(visual_object *w);

// Used by the public functions, which can be handed a foreign widget. A table is known by its
// destroy function, so replacing w->destroy on a table would make this assertion fail.
table_record *checked(visual_object *w)
{
    JX_ASSERT(w && w->destroy == table_destroy);
    return rec(w);
}

variables *nav_vars(visual_object *w)
{
    navigator_object *navigator = visual_object_navigator(w);
    return navigator ? navigator->vars : nullptr;
}

int row_count(const table_record *t)
{
    return static_cast<int>(t->rows.size());
}

// Finds the view to draw: 255 (all columns) when no view variable is set, else the variable's
// number if it belongs to a defined view, else the first view added. With views 1 and 2 defined
// and 7 in the variable, the result is 1.
int current_view(visual_object *w)
{
    table_record *t = rec(w);
    if (t->view_var.empty())
        return 255;
    variables *vars = nav_vars(w);
    const char *text = vars ? variables_get(vars, t->view_var.c_str()) : nullptr;
    int view = text ? nl_parse_int(text) : 255;
    for (const auto &v : t->views)
        if (v.second == view)
            return view;
    return t->views.empty() ? -1 : t->views.front().second;
}

// Whether the k-th cell of a row is shown in the view.
bool cell_shown(const table_record *t, int k, int view)
{
    // Without headers there is nothing to tie a cell to a view, so the whole row shows.
    if (view == 255 || t->headers.empty())
        return true;
    // Walks the headers by colspan until one covers position k. With colspans 2 and 1, cells 0 and
    // 1 follow the first header and cell 2 the second. A colspan below 1 counts as 1, and k counts
    // cells, whatever their own colspan.
    int position = 0;
    for (const header_cell &h : t->headers) {
        int span = std::max(1, h.colspan);
        if (k < position + span)
            return h.view == view || h.view == 255;
        position += span;
    }
    // Cells to the right of the last header belong to no view and always show.
    return true;
}

// Without a localizer the key itself becomes the text.
const char *text_of(const table_record *t, const char *key)
{
    return t->loc ? localize(t->loc, key) : key;
}

// Replaces the base class's remove so that the header and cell widgets go with the table. The rows
// and records stay until table_destroy, and a null widget is a legal empty cell.
void slot_remove(visual_object *w)
{
    table_record *t = rec(w);
    for (header_cell &h : t->headers)
        if (h.widget)
            visual_object_remove(h.widget);
    for (visual_table_row *row : t->rows)
        for (visual_table_cell &c : row->cells)
            if (c.widget)
                visual_object_remove(c.widget);
    visual_object_mark_deleted(w);
}

void class_init()
{
    if (table_class.base.instance_size != 0)
        return;
    visual_object_class_init();
    // The base record is copied whole first, so slots not overridden here keep the base behaviour;
    // the parent and remove must be set after the copy or it would overwrite them.
    table_class = visual_object_class_record;
    table_class.base.parent = &visual_object_class_record.base;
    table_class.remove = slot_remove;
}

void table_post(visual_object *w, const char *text)
{
    table_record *t = rec(w);
    variables *vars = nav_vars(w);
    if (!text || !vars)
        return;
    // Upper and lower case differ: a lone "C" cancels the dialog, "c" with a number opens it for
    // that row. "D" matches nothing here and is left to table_second.
    if (text[0] == 'C' && !text[1]) {
        variables_set(vars, t->copy_var.c_str(), "");
    } else if (text[0] == 'c') {
        // Only a row of this table opens the dialog.
        int row = nl_parse_int(text + 1);
        if (text[1] >= '0' && text[1] <= '9' && row >= 0 && row < row_count(t))
            variables_set_int(vars, t->copy_var.c_str(), row);
    } else if (text[0] == 'j') {
        // "j20" makes row 20 the first one shown. A negative number becomes 0, and a number past
        // the end is ignored, which also covers a table without rows.
        int page = nl_parse_int(text + 1);
        if (page < 0)
            page = 0;
        if (page >= row_count(t))
            return; // beyond the rows: the page stays
        // The field serves a render of this same object, the variable the table built next.
        t->page = page;
        variables_set_int(vars, t->page_var.c_str(), page);
    }
}

bool posted_list_has(const char *list, int index)
{
    char probe[24];
    // The bars on both sides keep numbers apart: looking for 1 in "|12|3|" fails, while 12 and 3
    // are found.
    std::snprintf(probe, sizeof probe, "|%i|", index);
    return list && std::strstr(list, probe) != nullptr;
}

const char *posted(visual_object *w, const char *name)
{
    return w->registry->posted ? jx_strtab_get(w->registry->posted, name) : nullptr;
}

// Copies the ticked columns of the source row into each row named in the posted target list. It
// must number the shown cells just as write_dialog does, since the checkbox names carry that
// number.
void copy_rows(visual_object *w)
{
    table_record *t = rec(w);
    int view = current_view(w);
    std::string field = "vt_lb_d_" + std::string(w->id);
    const char *targets = posted(w, field.c_str());
    // The source index came from a variable before the rows existed, so its range is checked here,
    // when they do.
    if (!targets || t->copy_source < 0 || t->copy_source >= row_count(t))
        return;
    visual_table_row *source = t->rows[t->copy_source];
    for (int i = 0; i < row_count(t); ++i) {
        // The source row is skipped even if the list names it.
        if (i == t->copy_source || !posted_list_has(targets, i))
            continue;
        visual_table_row *target = t->rows[i];
        std::size_t a = 0, b = 0;
        int k = 0;
        // Pairs the n-th shown cell of the source with the n-th shown cell of the target and stops
        // at the shorter row. If the view hides cell 1 of three, cells 0 and 2 are pairs k = 0 and
        // k = 1.
        while (true) {
            while (a < source->cells.size() && !cell_shown(t, static_cast<int>(a), view))
                ++a;
            while (b < target->cells.size() && !cell_shown(t, static_cast<int>(b), view))
                ++b;
            if (a >= source->cells.size() || b >= target->cells.size())
                break;
            char name[160];
            std::snprintf(name, sizeof name, "vt_cb_%i_%s", k, w->id);
            visual_object *from = source->cells[a].widget;
            visual_object *to = target->cells[b].widget;
            // Browsers do not send unticked checkboxes, so a missing name means the column is not
            // wanted. Column 0 gets no checkbox in the dialog.
            if (posted(w, name) && from && to)
                visual_object_copy_from(to, from, t->copy_mode == 2);
            ++a;
            ++b;
            ++k;
        }
    }
}

void table_second(visual_object *w, const char *text)
{
    table_record *t = rec(w);
    if (!text || text[0] != 'D')
        return;
    // The copy has to come first and the variable is cleared afterwards in any case, so the dialog
    // closes even when no target was chosen.
    copy_rows(w);
    if (variables *vars = nav_vars(w))
        variables_set(vars, t->copy_var.c_str(), "");
}

// Builds the onclick call: id "t", code 'c' and number 3 give do_submit('t', 'c3'). A negative
// number is left out, as in do_submit('t','D'). The spacer is only the blank after the comma.
std::string submit_script(visual_object *w, const char *spacer, char code, int number)
{
    safestring *s = safestring_new(128, 128);
    safestring_append(s, "do_submit('");
    js_escape(s, w->id);
    safestring_append(s, "',");
    safestring_append(s, spacer);
    safestring_append(s, "'");
    char c[2] = {code, 0};
    safestring_append(s, c);
    if (number >= 0)
        safestring_append_int(s, number);
    safestring_append(s, "')");
    // Copied out before the buffer is freed.
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

html_object *image(const char *src)
{
    html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
    html_set_attr(img, "src", src);
    html_set_attr(img, "border", "0");
    html_set_attr(img, "alt", "");
    return img;
}

// Target is a row index, which comes back as a "j" post. The suffix tells apart the links above
// and below the grid, which otherwise share the widget's id.
html_object *pager_link(visual_object *w, const char *suffix, const char *off, const char *on, int target)
{
    std::string script = submit_script(w, " ", 'j', target);
    html_object *link = html_image_link(w->id, suffix, off, on, nullptr, script.c_str());
    html_set_attr(link, "class", "imgbtn");
    return link;
}

html_object *button(const char *label, const std::string &onclick)
{
    html_object *b = html_new("button", "pushbtn@width:100%", html_encode(label), HTML_WITH_END);
    // A button without a type submits its form by default; here the script alone is to do that.
    html_set_attr(b, "type", "button");
    html_set_attr(b, "onclick", onclick.c_str());
    return b;
}

// Adds the dialog's lower rows to a grid that already holds the source row: checkboxes at header +
// 1, then the target list and the buttons at header + 2. Here header is the number of header rows,
// 0 or 1. The caller must have checked copy_source. The value behind columns_used only grows.
void write_dialog(visual_object *w, html_object *grid, int header, int used_columns, int *columns_used)
{
    table_record *t = rec(w);
    int view = current_view(w);
    std::string target_field = "vt_lb_d_" + std::string(w->id);
    std::string list_name = "vt_lb_" + std::string(w->id);
    const char *targets = posted(w, target_field.c_str());
    html_object *select = html_new("select", "listelement", nullptr, HTML_WITH_END);
    html_set_attr(select, "name", list_name.c_str());
    html_set_attr(select, "multiple", nullptr);
    safestring *s = safestring_new(256, 256);
    safestring_append(s, "ms_lb_to_hf('");
    js_escape(s, list_name.c_str());
    safestring_append(s, "', '");
    js_escape(s, target_field.c_str());
    safestring_append(s, "')");
    // The script call gets the names of the list and of the hidden field. The hidden field, not
    // the list itself, is what copy_rows reads.
    html_set_attr(select, "onchange", safestring_cstr(s));
    html_set_attr_int(select, "size", t->rows_per_page > 0 ? t->rows_per_page : std::min(row_count(t), 20));
    for (int i = 0; i < row_count(t); ++i) {
        if (i == t->copy_source)
            continue;
        const char *name = t->rows[i]->name ? t->rows[i]->name : "";
        html_object *option = html_new("option", nullptr, html_encode(name), HTML_WITH_END);
        // The row index is the value, so rows with equal or missing names stay distinct.
        html_set_attr_int(option, "value", i);
        if (posted_list_has(targets, i))
            html_set_attr(option, "selected", nullptr);
        html_append_child(select, option);
    }
    html_object *select_cell = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    html_append_child(select_cell, html_hidden_input(target_field.c_str(), targets ? targets : ""));
    html_append_child(select_cell, select);
    html_table_set_cell(grid, "vistablecopy", header + 2, 0, -1, -1, 1, 1, 8, select_cell);
    // Column checkboxes over the source row's shown cells.
    visual_table_row *source = t->rows[t->copy_source];
    // Counts shown cells only, in step with copy_rows.
    int k = 0;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < source->cells.size(); ++i) {
        if (!cell_shown(t, static_cast<int>(i), view))
            continue;
        char name[160];
        std::snprintf(name, sizeof name, "vt_cb_%i_%s", k, w->id);
        names.push_back(name);
        // Column 0 has no checkbox, as the target list stands below it. Its name still goes into
        // the list for the select buttons.
        if (k >= 1 && k < used_columns) {
            html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
            // On first opening no target list was posted and all boxes start ticked; on a redraw
            // each box keeps its posted state.
            html_object *box = html_checkbox(nullptr, name, nullptr, nullptr, posted(w, name) || !targets);
            html_set_attr(box, "id", name);
            html_append_child(fragment, box);
            html_object *label =
                html_new("label", w->class_style, html_encode(text_of(t, "vistab_copy_col")), HTML_WITH_END);
            html_set_attr(label, "for", name);
            html_append_child(fragment, label);
            html_table_set_cell(grid, "vistablecopy", header + 1, k, -1, 25, 1, 1, 0, fragment);
            *columns_used = std::max(*columns_used, k + 1);
        }
        ++k;
    }
    html_object *inner = html_table_new("@width:25em", 4, 2);
    // Selecting all or none is offered from three shown cells up, which means two checkboxes.
    if (k > 2) {
        std::string all;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                all += "|";
            all += names[i];
        }
        for (int state = 0; state < 2; ++state) {
            safestring_clear(s);
            safestring_append(s, "cb_select_all('");
            js_escape(s, all.c_str());
            safestring_append(s, state ? "', 1)" : "', 0)");
            html_table_set_cell(
                inner, nullptr, 0, state, -1, -1, 1, 1, 2,
                button(text_of(t, state ? "vistab_sel_cols" : "vistab_unsel_cols"), safestring_cstr(s)));
        }
    }
    html_table_set_cell(inner, nullptr, 1, 0, -1, -1, 2, 1, 10,
                        html_span("text@white-space:normal", text_of(t, "vistab_help")));
    html_table_set_cell(inner, nullptr, 2, 0, -1, -1, 2, 1, 10,
                        button(text_of(t, "vistab_do_copy"), submit_script(w, "", 'D', -1)));
    html_table_set_cell(inner, nullptr, 3, 0, -1, -1, 2, 1, 10,
                        button(text_of(t, "vistab_cancel"), submit_script(w, "", 'C', -1)));
    // The button block starts in column 1 and fills the rest: with 4 columns used it spans 3.
    int span = std::max(1, *columns_used - 1);
    html_table_set_cell(grid, nullptr, header + 2, 1, -1, -1, span, 1, 0, inner);
    safestring_free(s);
}

// Draws one view of the table with its tabs and pager. It starts at t->page, and a rows_per_page
// of -1 means all rows.
html_object *render_grid(visual_object *w, int view, const char *caption, int copy_mode, int rows_per_page)
{
    table_record *t = rec(w);
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    int count = row_count(t);
    if (rows_per_page == -1)
        rows_per_page = count;
    // No rows, or no cell added yet: the result is an empty fragment, without tabs.
    if (count == 0 || t->max_span == -1)
        return fragment;
    bool dialog = t->copy_source >= 0 && t->copy_source < count && copy_mode != 0;
    bool with_header = !t->headers.empty() && !t->header_hidden;
    int header = with_header ? 1 : 0;
    // The stored page may come from a time when the table had more rows; an index that no longer
    // fits starts over at row 0.
    if (t->page >= count || t->page < 0)
        t->page = 0;
    // With 25 rows, page 20 and 10 a page, 5 rows are left to draw. The dialog has a fixed height
    // instead, since it shows a single data row.
    int shown_rows = dialog ? 4 : std::min(count - t->page, rows_per_page);
    // Copy mode needs two columns even for one-column rows, because the dialog puts its buttons
    // beside the list.
    int columns = std::max(t->max_span, copy_mode ? 2 : 1);
    int grid_rows = header + shown_rows;
    html_object *grid = html_table_new(w->class_style, grid_rows, columns);
    if (t->empty_class)
        html_table_set_empty_class(grid, t->empty_class);
    html_set_attr_int(grid, "cellpadding", t->cellpadding);
    html_set_attr_int(grid, "cellspacing", t->cellspacing);
    html_table_set_nowrap(grid, t->nowrap);
    if (t->width == -100)
        html_set_attr(grid, "width", "100%");
    else if (t->width != -1)
        html_set_attr_int(grid, "width", t->width);
    int used = copy_mode ? 2 : 1;
    if (with_header) {
        int column = 0;
        for (const header_cell &h : t->headers) {
            if (column >= t->max_span)
                break;
            // A header outside the view takes no column, so the shown ones close up to the left as
            // the cells below them do.
            if (!(h.view == 255 || h.view == view || view == 255))
                continue;
            html_table_set_cell(grid, h.class_style ? h.class_style : "vistableheader", 0, column, -1,
                                t->header_height, h.colspan, 1, 2, visual_object_render(h.widget));
            column += std::max(1, h.colspan);
            used = std::max(used, column);
        }
    }
    int first = dialog ? t->copy_source : t->page;
    int last = dialog ? t->copy_source : std::min(count, t->page + rows_per_page) - 1;
    for (int index = first; index <= last; ++index) {
        visual_table_row *row = t->rows[index];
        // The dialog's source row sits directly under the header, whatever its index.
        int grid_row = header + (dialog ? 0 : index - t->page);
        int column = 0;
        bool button_placed = false;
        for (std::size_t k = 0; k < row->cells.size(); ++k) {
            if (!cell_shown(t, static_cast<int>(k), view))
                continue;
            visual_table_cell &c = row->cells[k];
            int colspan = std::max(1, c.colspan);
            // Cuts a rowspan that would reach below the grid: in the last grid row a rowspan of 3
            // becomes 1.
            int rowspan = std::min(std::max(1, c.rowspan), grid_rows - grid_row);
            if (column >= columns)
                break;
            // An empty cell is still set, so that later cells keep their columns.
            if (!c.widget) {
                html_table_set_cell(grid, nullptr, grid_row, column, c.width, t->row_height, colspan, rowspan,
                                    2, nullptr);
            } else if (copy_mode && !dialog && !button_placed) {
                // One copy button per row, set beside the first shown cell that has a widget. The
                // small inner table keeps both in one grid cell, so the headers still line up.
                button_placed = true;
                char suffix[160];
                std::snprintf(suffix, sizeof suffix, "%s_%i", w->id, index);
                std::string script = submit_script(w, " ", 'c', index);
                html_object *copy = html_image_link(w->id, suffix, "/images/tab_copy_off.gif",
                                                    "/images/tab_copy_on.gif", nullptr, script.c_str());
                html_set_attr(copy, "class", "imgbtn");
                html_set_title(copy, text_of(t, "vistab_copy"));
                html_object *pair = html_table_new(w->class_style, 1, 2);
                html_table_set_cell(pair, c.class_style, 0, 0, -1, -1, 1, 1, 2, copy);
                html_table_set_cell(pair, c.class_style, 0, 1, -1, -1, 1, 1, 2,
                                    visual_object_render(c.widget));
                html_table_set_cell(grid, c.class_style, grid_row, column, c.width, t->row_height, colspan,
                                    rowspan, c.align, pair);
            } else {
                html_table_set_cell(grid, c.class_style, grid_row, column, c.width, t->row_height, colspan,
                                    rowspan, c.align, visual_object_render(c.widget));
            }
            column += colspan;
            used = std::max(used, column);
        }
    }
    // Must come before the column count is set, as the dialog can raise it.
    if (dialog)
        write_dialog(w, grid, header, columns, &used);
    html_table_set_columns(grid, std::min(columns, used));
    if (t->tab_list) {
        // Tabs cannot be clicked on paper, so print shows the view's name in their place.
        if (visual_object_print_mode(w))
            html_append_child(fragment, html_span("bingosel", caption ? caption : ""));
        else
            html_append_child(fragment, visual_object_render(t->tab_list));
    }
    // The pager also appears when all rows would fit but the page is not 0, since the earlier rows
    // could not be reached otherwise.
    bool pager = !dialog && (t->page != 0 || count > rows_per_page);
    if (!pager) {
        html_append_child(fragment, grid);
        return fragment;
    }
    // Two of each, because the arrows stand above and below the grid and each place needs its own
    // object.
    html_object *previous[2], *next[2];
    for (int i = 0; i < 2; ++i) {
        // Paging back stops at row 0: from row 5 with 10 a page the link goes to 0, not -5.
        if (t->page == 0)
            previous[i] = image("/images/page_up_dis.gif");
        else
            previous[i] = pager_link(w, i ? "prev2" : "prev1", "/images/page_up_off.gif",
                                     "/images/page_up_on.gif", std::max(0, t->page - rows_per_page));
        if (t->page + rows_per_page < count)
            next[i] = pager_link(w, i ? "next2" : "next1", "/images/page_down_off.gif",
                                 "/images/page_down_on.gif", t->page + rows_per_page);
        else
            next[i] = image("/images/page_down_dis.gif");
    }
    html_append_child(fragment, previous[0]);
    html_append_child(fragment, next[0]);
    html_append_child(fragment, grid);
    html_append_child(fragment, previous[1]);
    html_append_child(fragment, next[1]);
    return fragment;
}

html_object *table_render(visual_object *w)
{
    table_record *t = rec(w);
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    bool print = visual_object_print_mode(w) != 0;
    int copy_mode = t->copy_mode;
    int rows_per_page = t->rows_per_page;
    // A single row has no other row to copy into, and print has no use for buttons.
    if (row_count(t) == 1 || print)
        copy_mode = 0;
    if (print)
        rows_per_page = -1;
    if (!print) {
        char number[16];
        // A bare number matches none of the codes in table_post.
        std::snprintf(number, sizeof number, "%i", t->page);
        html_append_child(fragment, html_hidden_input(w->id, number));
    }
    if (print && !t->view_var.empty()) {
        // Print puts out the views one after another, each from the first row. The page is set
        // aside because render_grid reads it from the record, and is put back afterwards.
        int saved = t->page;
        t->page = 0;
        for (const auto &v : t->views)
            html_append_child(fragment, render_grid(w, v.second, v.first.c_str(), 0, -1));
        t->page = saved;
        return fragment;
    }
    html_append_child(fragment, render_grid(w, current_view(w), nullptr, copy_mode, rows_per_page));
    return fragment;
}

// Frees the rows, the record and the strings copied by the add functions. The widgets in the cells
// are not touched here; slot_remove deals with them. A second call finds private_data null and
// returns.
void table_destroy(visual_object *w)
{
    table_record *t = rec(w);
    if (!t)
        return;
    for (visual_table_row *row : t->rows) {
        for (visual_table_cell &c : row->cells)
            jx_free(c.class_style);
        jx_free(row->name);
        delete row;
    }
    for (header_cell &h : t->headers)
        jx_free(h.class_style);
    delete t;
    w->private_data = nullptr;
}

// Feeds the tab list one view per call. The counter starts at -1 and moves to the entry just
// delivered; 0 ends the list. The entry's value is the view number that current_view looks for,
// and the name is cut to 127 characters.
int view_iterator(visual_list_entry *e, void *argument, void *)
{
    auto *t = static_cast<table_record *>(argument);
    int index = e->counter + 1;
    if (e->counter < -1 || index >= static_cast<int>(t->views.size()))
        return 0;
    e->counter = index;
    std::snprintf(e->text, 128, "%s", t->views[index].first.c_str());
    e->image = "/images/tab_tab.gif";
    e->value = t->views[index].second;
    return 1;
}

} // namespace

visual_object *visual_table_new(visual_registry *registry, const char *class_style, const char *id,
                                int rows_per_page)
{
    class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    visual_object_init(w, id, registry, class_style, nullptr, table_post, table_render);
    // Set after visual_object_init, so that the table's own record with its remove slot is the one
    // in force.
    w->base.base.class_rec = &table_class.base;
    auto *t = new table_record;
    t->rows_per_page = rows_per_page < 1 ? -1 : rows_per_page;
    char name[80];
    // The 64 bytes leave room for 56 characters of the id after the 7 of the prefix, so the ids of
    // tables in one navigator should differ within those.
    std::snprintf(name, 64, "vtab_p_%s", w->id);
    t->page_var = name;
    std::snprintf(name, 64, "vtab_c_%s", w->id);
    t->copy_var = name;
    w->private_data = t;
    w->destroy = table_destroy;
    w->post_second = table_second;
    // Print ignores the stored state and so starts at row 0 with no dialog.
    if (!registry->print_mode) {
        if (variables *vars = nav_vars(w)) {
            // Only negative values can be corrected now. The rows are added later, so the upper
            // limits are checked on rendering and copying.
            if (variables_get(vars, t->page_var.c_str()))
                t->page = std::max(0, variables_get_int(vars, t->page_var.c_str()));
            const char *copy = variables_get(vars, t->copy_var.c_str());
            // An empty string is how table_post and table_second record a closed dialog.
            if (copy && *copy)
                t->copy_source = nl_parse_int(copy);
        }
    }
    return w;
}

// The table owns the returned row and frees it in table_destroy. The name is what the copy dialog
// lists; null shows as an empty entry.
visual_table_row *visual_table_add_row(visual_object *table, const char *name)
{
    table_record *t = checked(table);
    auto *row = new visual_table_row{table, name ? jx_strdup(name) : nullptr, 0, {}};
    t->rows.push_back(row);
    return row;
}

// Gives out the live vector, not a copy. Cells pushed into a row directly bypass span_sum and
// max_span, so the grid would not widen for them; use visual_table_add_cell.
std::vector<visual_table_row *> *visual_table_rows(visual_object *table)
{
    return &checked(table)->rows;
}

int visual_table_row_count(visual_object *table)
{
    return row_count(checked(table));
}

void visual_table_add_cell(visual_table_row *row, visual_object *widget, const char *class_style, int width,
                           int align, int colspan, int rowspan)
{
    JX_ASSERT(row);
    colspan = std::max(1, colspan);
    rowspan = std::max(1, rowspan);
    row->cells.push_back(visual_table_cell{widget, width, align, colspan, rowspan,
                                           class_style ? jx_strdup(class_style) : nullptr});
    // Colspans of 1, 2 and 1 give a span_sum of 4, and max_span rises to 4 if no row was wider.
    row->span_sum += colspan;
    table_record *t = checked(row->table);
    t->max_span = std::max(t->max_span, row->span_sum);
}

// The class goes to both the text widget and the cell around it.
void visual_table_add_text_cell(visual_table_row *row, const char *text, const char *class_style)
{
    JX_ASSERT(row);
    visual_table_add_cell(row, visual_text_new(row->table->registry, class_style, text, 0), class_style, -1,
                          2, 1, 1);
}

// Headers must be added from left to right, because cell_shown finds a cell's header by adding up
// the colspans. Number the view as in visual_table_add_view, or pass 255 to show the column in all
// views.
int visual_table_add_header(visual_object *table, visual_object *widget, const char *class_style, int colspan,
                            int view)
{
    table_record *t = checked(table);
    t->headers.push_back(header_cell{widget, static_cast<std::uint16_t>(colspan),
                                     static_cast<std::uint16_t>(view),
                                     class_style ? jx_strdup(class_style) : nullptr});
    return 1;
}

void visual_table_add_header_text(visual_object *table, const char *text, const char *class_style,
                                  int colspan, int view)
{
    visual_table_add_header(table, visual_text_new(table->registry, nullptr, text, 0), class_style, colspan,
                            view);
}

#define TABLE_SETTER(name, field)                                                                            \
    void name(visual_object *table, int value)                                                               \
    {                                                                                                        \
        checked(table)->field = value;                                                                       \
    }
// A width of -1 writes no attribute and -100 writes 100%; other values are written as they are.
TABLE_SETTER(visual_table_set_width, width)
TABLE_SETTER(visual_table_set_nowrap, nowrap)
TABLE_SETTER(visual_table_set_row_height, row_height)
TABLE_SETTER(visual_table_set_header_height, header_height)
TABLE_SETTER(visual_table_set_cellspacing, cellspacing)
TABLE_SETTER(visual_table_set_cellpadding, cellpadding)
#undef TABLE_SETTER

void visual_table_set_empty_class(visual_object *table, const char *class_style)
{
    // The pointer is kept, not the text, so the string must live as long as the table.
    checked(table)->empty_class = class_style;
}

// Hides the header row only; the headers still decide which cells a view shows.
void visual_table_hide_header(visual_object *table)
{
    checked(table)->header_hidden = 1;
}

// The localizer is borrowed and is used when rendering, so it must outlive the table. Null is
// allowed and shows the text keys.
void visual_table_enable_copy(visual_object *table, int force, localizer *loc)
{
    table_record *t = checked(table);
    t->copy_mode = force ? 2 : 1;
    t->loc = loc;
}

// The first view added is the fallback in current_view. The number 255 would show all columns, as
// it matches any header.
int visual_table_add_view(visual_object *table, const char *name, int number)
{
    std::string text = name ? name : "";
    if (text.size() > 129)
        text.resize(129);
    checked(table)->views.emplace_back(text, number);
    return 1;
}

// Names the variable that holds the view and, if wanted, builds a tab list bound to it. Add the
// views first when default_view is -1, since the current view is worked out at once.
void visual_table_set_view_tabs(visual_object *table, const char *variable, int default_view, int with_tabs)
{
    table_record *t = checked(table);
    JX_ASSERT(variable);
    navigator_object *navigator = visual_object_navigator(table);
    if (with_tabs && navigator) {
        std::string id = "vtcgl_" + std::string(table->id);
        navigator_var_binding *b = navigator_var_binding_new(navigator, id.c_str(), variable, 1, 0);
        widget_binding wb = navigator_var_binding_of(b);
        // The iterator gets the live record, so it reads the views as they stand when it runs.
        t->tab_list = visual_list_new_box(table->registry, {.binding = wb,
                                                            .iterator = view_iterator,
                                                            .argument = t,
                                                            .width = -100,
                                                            .selected_class = "tabsel",
                                                            .unselected_class = "tabunsel"});
        visual_list_set_cellspacing(t->tab_list, 0);
        visual_list_set_cellpadding(t->tab_list, 4);
        // Choosing a tab triggers the table's update; both widgets are switched to ajax for this.
        s_object_connect(&t->tab_list->base, "selected", &table->base, "update");
        visual_object_set_ajax(t->tab_list, 1);
        visual_object_set_ajax(table, 1);
    }
    // Must be set before current_view is called below, which would otherwise answer 255.
    t->view_var = variable;
    variables *vars = nav_vars(table);
    if (!vars)
        return;
    // With -1 the variable is always written: a valid view is kept, anything else becomes the
    // first view. Any other default is stored only if the variable does not exist yet, so an
    // earlier choice stays.
    if (default_view == -1)
        variables_set_int(vars, variable, current_view(table));
    else if (!variables_get(vars, variable))
        variables_set_int(vars, variable, default_view);
}

int visual_table_current_view(visual_object *table)
{
    // Called for its assertion alone, as current_view does not check the widget.
    checked(table);
    return current_view(table);
}

int visual_table_page(visual_object *table)
{
    return checked(table)->page;
}

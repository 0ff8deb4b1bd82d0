/*
 * Turns two kinds of display widget into HTML tables: a bar chart filled through calls, and a
 * timeline that pulls its cells from a binding. Each visual_object carries its state in a record
 * behind private_data, and its destroy pointer doubles as the tag by which the public functions
 * tell the kinds apart. Bars are scaled at render time against the largest value added by then.
 * The timeline has no cells until its reset callback has run; its render then merges equal
 * neighbours into one table cell.
 */
#include "server/webfw/visual_bars.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/html_object.h"
#include "server/webfw/visual_registry.h"

namespace
{

// The texts are copies, but cell_class stays the caller's pointer, so that string must outlive the
// last render.
struct bar {
    std::string id, label, value_text, colour;
    const char *cell_class;
    float value;
};

// size is in pixels when positive and a percentage when negative. largest is kept current by
// visual_bars_add, so rendering needs no extra pass to find it.
struct bars_record {
    std::vector<bar> bars;
    float largest = 0;
    int horizontal = 0;
    int size = 0;
    int bar_length = -1;
    int bar_thickness = -1;
    int values_hidden = 1;
    visual_bars_click click = nullptr;
};

bars_record *bars(visual_object *w)
{
    return static_cast<bars_record *>(w->private_data);
}

std::string encoded(const std::string &text)
{
    return html_encode(text.c_str());
}

// Wraps markup in a node without a tag. Plain text must be encoded before it is passed here.
html_object *raw(const std::string &text)
{
    return html_new(nullptr, nullptr, text.c_str(), HTML_NO_END);
}

// Without a click callback the label is plain text. With one it is a link that submits the bar's
// id under the widget's id, which is the value bars_post receives.
html_object *label_element(visual_object *w, const bar &b)
{
    bars_record *r = bars(w);
    if (!r->click)
        return raw(encoded(b.label));
    safestring *s = safestring_new(128, 128);
    safestring_append(s, "javascript:do_submit('");
    // Both ids stand inside quoted script strings, so an unescaped quote in one would end its
    // string early.
    js_escape(s, w->id);
    safestring_append(s, "', '");
    js_escape(s, b.id.c_str());
    safestring_append(s, "')");
    html_object *a = html_new("a", nullptr, encoded(b.label).c_str(), HTML_WITH_END);
    html_set_attr(a, "href", safestring_cstr(s));
    safestring_free(s);
    return a;
}

html_object *bars_render(visual_object *w)
{
    bars_record *r = bars(w);
    // The hidden field brings the clicked bar's id back to the server. It starts empty, which
    // bars_post takes as no click.
    if (r->click)
        visual_registry_add_form_head(w->registry, html_hidden_input(w->id, ""));
    int n = static_cast<int>(r->bars.size());
    // The sign only selects the unit: -50 becomes 50%, 300 becomes 300 pixels.
    int amount = r->size < 0 ? -r->size : r->size;
    char text[512];
    html_object *table;
    if (!r->horizontal) {
        // Vertical: row 0 holds the bars and row 1 their labels, one column per bar. The maximum
        // with 1 leaves a chart without bars one column.
        table = html_table_new(w->class_style, 2, std::max(n, 1));
        std::snprintf(text, sizeof text, r->size < 0 ? "height:%i%%" : "height:%ipx", amount);
        html_set_attr(table, "style", text);
    } else {
        // Horizontal: one row per bar, with label, value text and bar side by side.
        table = html_table_new(w->class_style, std::max(n, 1), 3);
        std::snprintf(text, sizeof text, r->size < 0 ? "%i%%" : "%i", amount);
        html_set_attr(table, "width", text);
    }
    html_table_set_nowrap(table, 0);
    html_set_attr(table, "cellpadding", "0");
    for (int i = 0; i < n; ++i) {
        const bar &b = r->bars[static_cast<std::size_t>(i)];
        int p = visual_bars_percentage(b.value, r->largest);
        std::string colour = encoded(b.colour);
        std::string html = "&nbsp;";
        if (!r->horizontal) {
            // p is 0 for a zero value and also for one below 1% of the largest, such as 1 of 200.
            // The cell then keeps its blank.
            if (p) {
                // The blank upper row takes the remaining height and so pushes the bar to the
                // bottom: 3 of 8 gives p = 37, hence 63% blank above 37% colour.
                std::snprintf(
                    text, sizeof text,
                    "<table cellpadding=\"0\" cellspacing=\"0\" style=\"height:100%%\" width=\"100%%\"><tr>"
                    "<td height=\"%i%%\"></td></tr><tr><td title=\"%s\" height=\"%i%%\" bgcolor=\"%s\">"
                    "</td></tr></table>",
                    100 - p, encoded(b.value_text).c_str(), p, colour.c_str());
                html = text;
            }
            // Thickness is the width of a vertical bar and length its height; the horizontal
            // branch passes the two the other way round.
            html_table_set_cell(table, nullptr, 0, i, r->bar_thickness, r->bar_length, 1, 1, 2, raw(html));
            html_table_set_cell(table, b.cell_class, 1, i, -1, -1, 1, 1, 2, label_element(w, b));
        } else {
            if (p) {
                std::snprintf(
                    text, sizeof text,
                    "<table cellpadding=\"0\" cellspacing=\"0\" width=\"100%%\"><tr><td width=\"%i%%\" "
                    "bgcolor=\"%s\">&nbsp;</td><td width=\"%i%%\">&nbsp;</td></tr></table>",
                    p, colour.c_str(), 100 - p);
                html = text;
            }
            html_table_set_cell(table, b.cell_class, i, 0, -1, -1, 1, 1, 2, label_element(w, b));
            html_table_set_cell(table, b.cell_class, i, 1, -1, -1, 1, 1, 6, raw(encoded(b.value_text)));
            html_table_set_cell(table, nullptr, i, 2, r->bar_length, r->bar_thickness, 1, 1, 2, raw(html));
        }
    }
    return table;
}

void bars_post(visual_object *w, const char *value)
{
    bars_record *r = bars(w);
    navigator_object *n = visual_object_navigator(w);
    // A form submitted for another reason leaves the field empty, so the callback runs only when a
    // bar id arrived.
    if (r->click && value && *value && n)
        r->click(n, value);
}

void bars_destroy(visual_object *w)
{
    delete bars(w);
    w->private_data = nullptr;
}

// Compares the destroy pointer before the cast, because the record of another widget kind would be
// misread as a bars_record.
bars_record *checked_bars(visual_object *w)
{
    JX_ASSERT(w && w->destroy == bars_destroy);
    return bars(w);
}

// ---- timeline --------------------------------------------------------------

struct slot {
    unsigned char red = 0, green = 0, blue = 0;
    bool has_label = false;
    std::string label;
};

// Owns cells.slots, which timeline_reset and timeline_destroy release with jx_free. class_name
// stays the caller's pointer.
struct timeline_record {
    widget_binding binding{};
    timeline_cells cells{0, nullptr};
    int cell_width = 1;
    int row_height = 1;
    slot slots[32];
    int step = 1;
    int header = 0;
    const char *class_name = nullptr;
};

timeline_record *timeline(visual_object *w)
{
    return static_cast<timeline_record *>(w->private_data);
}

void timeline_reset(visual_object *w)
{
    timeline_record *r = timeline(w);
    if (!r->binding.get)
        return;
    timeline_cells fresh{0, nullptr};
    // The pair starts out empty, so a getter that writes nothing yields an empty timeline. The
    // widget frees the array at the next reset, so the getter must hand over a separate array each
    // time.
    r->binding.get(r->binding.user_data, &fresh, 4);
    jx_free(r->cells.slots);
    r->cells = fresh;
    // A count without an array is set to 0, which keeps the loops in timeline_render from indexing
    // a null pointer.
    if (r->cells.count < 0 || !r->cells.slots)
        r->cells.count = 0;
}

void timeline_post(visual_object *, const char *) {}

html_object *timeline_render(visual_object *w)
{
    timeline_record *r = timeline(w);
    int n = r->cells.count;
    std::string out;
    std::string width = std::to_string(r->cell_width * n);
    std::string cls = r->class_name ? std::string(" class=\"") + encoded(r->class_name) + "\"" : "";
    if (r->header) {
        out += "\n<table bgcolor=\"silver\" cellspacing=\"0\" cellpadding=\"0\" width=\"" + width + "\"" +
               cls + "><tr>\n";
        // A step of 0 or less would keep the loop below from ending. With 96 cells and a step of 4
        // the labels run from 0 to 23.
        int step = std::max(r->step, 1);
        int label = 0;
        for (int i = 0; i < n; i += step) {
            out += "<td";
            if (w->class_style)
                out += std::string(" class=\"") + encoded(w->class_style) + "\"";
            out += " width=\"" + std::to_string(r->cell_width * step) + "\">" + std::to_string(label++) +
                   "</td>\n";
        }
        out += "</tr>\n</table>\n";
    }
    out += "<table bgcolor=\"silver\" cellspacing=\"0\" cellpadding=\"0\" width=\"" + width +
           "\"><tr style=\"height:" + std::to_string(r->row_height) + "px\">\n";
    for (int i = 0; i < n;) {
        int s = r->cells.slots[i];
        // Equal neighbours are joined: slots 0 0 0 2 2 at 5 pixels a cell give two table cells of
        // 15 and 10 pixels.
        int run = 1;
        while (i + run < n && r->cells.slots[i + run] == s)
            ++run;
        i += run;
        int run_width = r->cell_width * run;
        char colour[16];
        std::string text = "&nbsp;";
        // A slot number beyond the table is drawn as an empty cell.
        if (s <= 31) {
            const slot &sl = r->slots[s];
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", sl.red, sl.green, sl.blue);
            if (sl.has_label && !sl.label.empty()) {
                // One character is allowed per 7 pixels of the run, up to 63, so 40 pixels show 5.
                // The cut comes before the encoding, which keeps it from splitting an escape
                // sequence.
                std::size_t cut =
                    std::min<std::size_t>(static_cast<std::size_t>(std::max(run_width / 7, 0)), 63);
                text = encoded(sl.label.substr(0, cut));
            }
        } else {
            std::snprintf(colour, sizeof colour, "silver");
        }
        out += std::string("<td bgcolor=\"") + colour + "\" width=\"" + std::to_string(run_width) + "\"" +
               cls + ">" + text + "</td>\n";
    }
    out += "</tr>\n</table>\n";
    return raw(out);
}

void timeline_destroy(visual_object *w)
{
    timeline_record *r = timeline(w);
    // private_data is cleared at the end, so a second call finds no record and returns.
    if (!r)
        return;
    jx_free(r->cells.slots);
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    delete r;
    w->private_data = nullptr;
}

} // namespace

int visual_bars_percentage(float value, float largest)
{
    // Also covers a chart whose values are all 0, where the division below would be by zero.
    if (value <= 0 || largest <= 0)
        return 0;
    return static_cast<int>(value * 100 / largest);
}

visual_object *visual_bars_new(visual_registry *registry, const char *class_style, int horizontal, int size,
                               int bar_length, int bar_thickness)
{
    visual_object_class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    visual_object_init(w, nullptr, registry, class_style, nullptr, bars_post, bars_render);
    // The record holds a std::vector, so it needs new and its constructor; the zero-filled memory
    // used for the visual_object would not do.
    auto *r = new bars_record;
    r->horizontal = horizontal;
    r->size = size;
    r->bar_length = bar_length;
    r->bar_thickness = bar_thickness;
    w->private_data = r;
    w->destroy = bars_destroy;
    return w;
}

void visual_bars_add(visual_object *chart, const char *id, const char *label, const char *value_text,
                     float value, const char *colour, const char *cell_class)
{
    bars_record *r = checked_bars(chart);
    // A negative value draws as no bar.
    value = value > 0 ? value : 0;
    r->bars.push_back(bar{id ? id : "", label ? label : "", value_text ? value_text : "",
                          colour ? colour : "", cell_class, value});
    // Earlier bars shrink as largest grows: a 4 on its own is drawn at 100%, and once an 8 is
    // added it is drawn at 50%.
    r->largest = std::max(r->largest, value);
}

// Takes effect at the next render: a callback turns the labels into links, null turns them back
// into text.
void visual_bars_set_click(visual_object *chart, visual_bars_click callback)
{
    checked_bars(chart)->click = callback;
}

void visual_bars_hide_values(visual_object *chart)
{
    checked_bars(chart)->values_hidden = 1;
}

// The binding is copied into the record and released through its free function on destroy. Slots
// that are not set afterwards are drawn black and without a label.
visual_object *visual_timeline_new(visual_registry *registry, const visual_timeline_options &options)
{
    visual_object_class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    const widget_binding &b = options.binding;
    visual_object_init(w, b.id ? b.id(b.user_data) : nullptr, registry, options.class_style, timeline_reset,
                       timeline_post, timeline_render);
    auto *r = new timeline_record;
    r->binding = b;
    r->cell_width = options.cell_width;
    r->row_height = options.row_height;
    r->step = options.step;
    r->header = options.header;
    r->class_name = options.class_name;
    w->private_data = r;
    w->destroy = timeline_destroy;
    return w;
}

void visual_timeline_set_slot(visual_object *timeline_widget, int slot_number, int red, int green, int blue,
                              const char *label)
{
    JX_ASSERT(timeline_widget && timeline_widget->destroy == timeline_destroy);
    JX_ASSERT(slot_number >= 0 && slot_number <= 31);
    slot &s = timeline(timeline_widget)->slots[slot_number];
    // The casts keep the low 8 bits, so 256 would become 0; colour parts belong in 0 to 255.
    s.red = static_cast<unsigned char>(red);
    s.green = static_cast<unsigned char>(green);
    s.blue = static_cast<unsigned char>(blue);
    // The first label given to a slot stays; later calls for that slot change only its colour.
    if (!s.has_label && label) {
        s.has_label = true;
        s.label = label;
    }
}

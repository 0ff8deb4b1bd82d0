/*
 * Draws a grid of selectable entries and turns clicks into changes of a bit set. The entries are
 * not stored: an iterator lists them afresh for each render and for the posts that need them, so a
 * click is judged by what is on offer at that moment. Reset loads the bits from the binding, post
 * alters and stores them, and poll tells whether the page is out of date. Render also records
 * whether the box is open, which poll reads later. Which box is open lives in one navigator
 * variable, so opening one closes another.
 */
#include "server/webfw/visual_bingobox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

namespace
{

// bits is sized once from entries and keeps that size. limit counts the columns shown while the
// box is closed, and open is the state of the last render. The class names and all_label are the
// caller's pointers and must outlive the box.
struct bingo_record {
    bingobox_iterator iterator = nullptr;
    void *argument = nullptr;
    bool owns_argument = false;
    widget_binding binding{};
    std::vector<unsigned char> bits;
    int entries = 0;
    int max_selected = 0;
    int layout = 1;
    const char *selected_class = nullptr;
    const char *unselected_class = nullptr;
    std::string empty_text;
    bool has_empty_text = false;
    bool collapsible = false;
    int limit = BINGOBOX_NO_LIMIT;
    bool keep_unavailable = false;
    bool open = false;
    const char *all_label = nullptr;
};

// One entry as the iterator described it.
struct scanned {
    std::string text;
    std::string image;
    bool has_image;
    int position;
    bool unavailable;
    bool not_clickable;
};

bingo_record *rec(visual_object *w)
{
    return static_cast<bingo_record *>(w->private_data);
}

// Rounds up to whole bytes: 8 entries need 1 byte, 9 need 2. Even 0 entries give 1, so the binding
// is handed a real buffer in that case too.
int byte_count(int entries)
{
    return entries > 0 ? (entries - 1) / 8 + 1 : 1;
}

// Entry 10 is bit 2 of byte 1. A position outside the set reads as off, so positions from the
// iterator can be passed unchecked.
bool bit(const bingo_record *r, int i)
{
    return i >= 0 && i < r->entries && (r->bits[i / 8] >> (i % 8) & 1);
}

// Positions outside the set are ignored, which protects bits from an iterator that numbers entries
// beyond it.
void set_bit(bingo_record *r, int i, bool on)
{
    if (i < 0 || i >= r->entries)
        return;
    if (on)
        r->bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    else
        r->bits[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8)));
}

// Collects all entries by calling the iterator until it returns 0. text and position carry over
// from call to call, as the iterator counts on from the last position; flags and image are cleared
// each time, so it sets them just for the entries concerned.
std::vector<scanned> scan(visual_object *w)
{
    bingo_record *r = rec(w);
    std::vector<scanned> out;
    bingobox_entry e{};
    e.position = -1;
    // The guard ends the loop after 100000 entries if the iterator does not return 0.
    for (int guard = 0; guard < 100000; ++guard) {
        e.unavailable = 0;
        e.not_clickable = 0;
        e.image = nullptr;
        if (!r->iterator(&e, r->argument, r->binding.user_data))
            break;
        // Forces a terminator, so an iterator that filled the whole buffer cannot make the copy
        // below read past it.
        e.text[BINGOBOX_TEXT_SIZE - 1] = 0;
        // e is reused by the next call, so text and image are copied now. has_image keeps a null
        // image apart from an empty one.
        out.push_back(scanned{e.text, e.image ? e.image : "", e.image != nullptr, e.position,
                              e.unavailable != 0, e.not_clickable != 0});
    }
    return out;
}

navigator_object *nav(visual_object *w)
{
    return visual_object_navigator(w);
}

// The variable holds one widget id per navigator, so at most one id counts as open there. Without
// a navigator the box counts as closed.
bool is_open_var(visual_object *w)
{
    navigator_object *n = nav(w);
    const char *open = n ? variables_get(n->vars, "ctrl_open") : nullptr;
    return open && std::strcmp(open, w->id) == 0;
}

// Hands over the whole set, not just the changed bit.
void store(visual_object *w)
{
    bingo_record *r = rec(w);
    if (r->binding.set)
        r->binding.set(r->binding.user_data, r->bits.data(), byte_count(r->entries));
}

// A bit number as written by the widget: decimal digits only.
bool parse_position(const char *text, int *out)
{
    // Nine digits are at most 999999999, which fits an int, so atoi below cannot overflow.
    if (!*text || std::strlen(text) > 9)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    *out = std::atoi(text);
    return true;
}

// Carries out the commands that bingo_render puts into its links: "a" all, "n" none, "c" close,
// "o" open, "s 12" select entry 12, "u 12" unselect it. Opening and closing touch only the
// navigator variable, so they do not write to the binding.
void bingo_post(visual_object *w, const char *v)
{
    bingo_record *r = rec(w);
    if (!v || !(w->flags & VO_ENABLED))
        return;
    navigator_object *n = nav(w);
    bool changed = false;
    if (!std::strcmp(v, "a")) {
        // Only what the page offered is taken.
        for (const scanned &e : scan(w))
            if (!e.unavailable)
                set_bit(r, e.position, true);
        changed = true;
    } else if (!std::strcmp(v, "n")) {
        std::fill(r->bits.begin(), r->bits.end(), 0);
        changed = true;
    } else if (!std::strcmp(v, "c")) {
        if (n)
            variables_remove(n->vars, "ctrl_open");
    } else if (!std::strcmp(v, "o")) {
        if (n)
            variables_set(n->vars, "ctrl_open", w->id);
    } else if ((v[0] == 's' || v[0] == 'u') && v[1] == ' ') {
        if (std::strlen(v) <= 2)
            return;
        int i = 0;
        if (parse_position(v + 2, &i) && i < r->entries) {
            bool on = v[0] == 's';
            // The page may be older than the current entries, so the click is checked against a
            // new scan; an entry that is gone or unavailable by now is left alone.
            std::vector<scanned> all = scan(w);
            // Unavailable entries do not count towards the maximum, the same way bingo_render
            // counts. With a maximum of 2 and two entries on, selecting a third is refused while
            // unselecting still works.
            int selected = 0;
            for (const scanned &e : all)
                if (!e.unavailable && bit(r, e.position))
                    ++selected;
            for (const scanned &e : all) {
                if (e.position != i || e.unavailable || e.not_clickable)
                    continue;
                // A click the page could not have offered (maximum reached) is ignored.
                if (on && !bit(r, i) && selected >= r->max_selected)
                    break;
                set_bit(r, i, on);
                changed = true;
                break;
            }
        }
    }
    // Any other value changes nothing, yet the box is sent again, as after
    // every post but a too short "s" or "u".
    if (changed)
        store(w);
    visual_object_update(w);
}

void bingo_reset(visual_object *w)
{
    bingo_record *r = rec(w);
    if (!r->binding.get)
        return;
    // Cleared first, so bytes the getter does not write read as off. Without a getter the bits
    // stay as the last post left them.
    std::fill(r->bits.begin(), r->bits.end(), 0);
    r->binding.get(r->binding.user_data, r->bits.data(), byte_count(r->entries));
}

// Returns 1 when the box should be drawn again: another widget has taken over "ctrl_open" while
// this one was drawn open, or the bound bits differ from the displayed ones. It changes neither
// the bits nor the open flag.
int bingo_poll(visual_object *w)
{
    bingo_record *r = rec(w);
    if (r->open && r->collapsible) {
        navigator_object *n = nav(w);
        const char *open = n ? variables_get(n->vars, "ctrl_open") : nullptr;
        if (open && std::strcmp(open, w->id) != 0)
            return 1;
    }
    if (!r->binding.get)
        return 0;
    // Starts from zeros as bingo_reset does, so bytes the getter leaves out compare equal.
    std::vector<unsigned char> now(r->bits.size(), 0);
    r->binding.get(r->binding.user_data, now.data(), byte_count(r->entries));
    return now != r->bits;
}

int bingo_copy(visual_object *destination, visual_object *source, int)
{
    bingo_record *d = rec(destination);
    bingo_record *s = rec(source);
    // The same setter and the same number of entries are required, since the bytes are passed on
    // unchanged and must mean the same on both sides.
    if (!d->binding.set || d->binding.set != s->binding.set || d->entries != s->entries)
        return 0;
    d->binding.set(d->binding.user_data, s->bits.data(), byte_count(s->entries));
    return 1;
}

// Builds a link such as javascript:do_submit_ajax('id','s 12',1), where the last argument tells
// whether AJAX is active. Id and value are escaped because they stand in quoted script strings.
std::string submit_script(visual_object *w, const char *value)
{
    safestring *s = safestring_new(128, 128);
    safestring_append(s, "javascript:do_submit_ajax('");
    js_escape(s, w->id);
    safestring_append(s, "','");
    js_escape(s, value);
    safestring_append(s, "',");
    safestring_append(s, visual_object_ajax_active(w) ? "1" : "0");
    safestring_append(s, ")");
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

// A null href gives plain text, and class_style is then not used; the table cell carries the class
// instead. e may be null for labels that are not entries.
html_object *text_element(const char *class_style, const std::string &text, const scanned *e,
                          const char *href)
{
    html_object *element;
    if (href) {
        element = html_new("a", nullptr, html_encode(text.c_str()), HTML_WITH_END);
        html_set_attr(element, "href", href);
        if (class_style)
            html_set_attr(element, "class", class_style);
    } else {
        element = html_new(nullptr, nullptr, html_encode(text.c_str()), HTML_NO_END);
    }
    if (e && e->has_image) {
        element->flags |= HTML_TEXT_AFTER;
        html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
        html_set_attr(img, "src", e->image.c_str());
        html_set_attr(img, "border", "0");
        html_set_attr(img, "alt", "");
        html_append_child(element, img);
    }
    return element;
}

// Works in three steps: count what is offered and selected, derive the size of the grid, then fill
// it. A disabled or printed box is static: no hidden field, no button, no links, and only the
// selected entries.
html_object *bingo_render(visual_object *w)
{
    bingo_record *r = rec(w);
    bool is_static = !(w->flags & VO_ENABLED) || visual_object_print_mode(w);
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    if (!is_static)
        html_append_child(fragment, html_hidden_input(w->id, ""));
    // Kept for bingo_poll, which compares it with the variable later. A box that is not
    // collapsible is open whenever it is not static.
    r->open = !is_static && (!r->collapsible || is_open_var(w));

    std::vector<scanned> entries = scan(w);
    int offered = 0, selected = 0;
    bool all = true;
    for (const scanned &e : entries) {
        // An unavailable entry is not drawn. Its bit is dropped from the displayed bits, or, when
        // such bits are kept, a bit that is off means that not all are selected. No store happens
        // here, so a dropped bit reaches the binding with the next change.
        if (e.unavailable) {
            if (!r->keep_unavailable)
                set_bit(r, e.position, false);
            else if (!bit(r, e.position))
                all = false;
            continue;
        }
        ++offered;
        if (bit(r, e.position))
            ++selected;
        else
            all = false;
    }
    // Nothing offered is nothing chosen: "all" of no entries would claim
    // every one (a user's extensions before the PBX lists any).
    if (offered == 0)
        all = false;
    bool label = r->all_label != nullptr;
    if (offered == 0 && !label)
        return fragment;

    int n = offered;
    int rows = r->layout;
    bool closed = r->collapsible && !r->open;
    bool empty_shown = closed && !is_static && selected == 0 && r->has_empty_text;
    // Static and closed boxes show just the selected entries, so the grid is sized by selected
    // instead of offered.
    if (is_static) {
        if (selected == 0) {
            return fragment;
        }
        n = selected;
        if (all && label)
            rows = 1;
    } else if (closed) {
        rows = 1;
        n = selected;
    }
    // A negative layout gives the entries per row: -4 with 12 entries makes 12 / 4 = 3 rows, and
    // (12 - 1) / 3 + 1 = 4 columns below.
    if (rows < 0)
        rows = (n + (label ? 1 : 0)) / -rows;
    // At least 1 row, as rows is the divisor in the next line. With n = 0 the columns come out as
    // (0 - 1) / 1 + 1 = 0, which the later maximums raise to 1.
    rows = std::max(1, std::min(rows, n));
    int columns = (n - 1) / rows + 1;
    if (label)
        columns = std::max(columns, 1);
    // An open box gets an extra top row for the all/none cell, and the entries start below it.
    int offset = 0;
    if (label && r->open) {
        offset = 1;
        ++rows;
    }
    bool limited = r->limit != BINGOBOX_NO_LIMIT;
    int table_columns;
    if (!r->collapsible)
        table_columns = columns;
    else if (r->open)
        table_columns = columns + 1;
    else if (empty_shown)
        table_columns = 2;
    else
        table_columns = std::min(columns, r->limit) + 1 + (limited ? 1 : 0);
    table_columns = std::max(table_columns, 1);

    html_object *table = html_table_new(w->class_style, rows, table_columns);
    html_table_set_nowrap(table, 0);
    if (!r->collapsible)
        html_set_attr(table, "width", "100%");
    int first = r->collapsible ? 1 : 0;
    if (r->collapsible && !is_static) {
        // The button is given the bare call, so the 11 characters of "javascript:" are cut off.
        std::string script = submit_script(w, r->open ? "c" : "o").substr(11);
        html_object *button = html_image_link(
            w->id, nullptr, r->open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
            r->open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif", nullptr, script.c_str());
        html_set_attr(button, "class", "imgbtn");
        // Column 0 belongs to the button, which spans all rows; this is why first is 1 in a
        // collapsible box.
        html_table_set_cell(table, nullptr, 0, 0, 6, -1, 1, rows, 0, button);
    }
    int span = std::max(1, table_columns - first);
    if (empty_shown) {
        html_table_set_cell(table, r->unselected_class, 0, first, -1, -1, span, 1, 2,
                            text_element(nullptr, r->empty_text, nullptr, nullptr));
        html_append_child(fragment, table);
        return fragment;
    }
    // The cell toggles: it submits "n" when everything is selected and "a" otherwise. In a box
    // that is not open it appears only when all are selected, and then stands in for the entries.
    if (label && (all || r->open)) {
        const char *cls = all ? r->selected_class : r->unselected_class;
        html_object *cell;
        if (is_static) {
            cell = text_element(nullptr, r->all_label, nullptr, nullptr);
        } else {
            std::string href = submit_script(w, all ? "n" : "a");
            cell = text_element(cls, r->all_label, nullptr, href.c_str());
        }
        html_table_set_cell(table, cls, 0, first, -1, -1, span, 1, 2, cell);
    }
    if (!(label && all && !r->open)) {
        // The grid fills column by column: with 3 entry rows, entries 0 to 2 go into the first
        // column and entry 3 starts the second.
        int row = offset, column = first;
        int width = r->collapsible ? -1 : -(100 / table_columns);
        for (const scanned &e : entries) {
            // An entry the iterator numbered beyond the bits is not drawn.
            if (e.unavailable || e.position < 0 || e.position >= r->entries)
                continue;
            bool on = bit(r, e.position);
            if ((is_static || closed) && !on)
                continue;
            if (row >= rows) {
                row = offset;
                ++column;
            }
            // More selected entries remain than the limit allows, so dots take the place of the
            // rest.
            if (closed && limited && column - first >= r->limit) {
                html_table_set_cell(table, r->unselected_class, row, column, width, -1, 1, 1, 2,
                                    html_new(nullptr, nullptr, "...", HTML_NO_END));
                break;
            }
            // Once the maximum is reached, only selected entries stay clickable, so that one can
            // be given up. bingo_post applies the same rule to what arrives.
            bool clickable = !is_static && !e.not_clickable && (selected < r->max_selected || on);
            const char *cls = on ? r->selected_class : r->unselected_class;
            html_object *element;
            if (clickable) {
                char value[32];
                std::snprintf(value, sizeof value, "%c %i", on ? 'u' : 's', e.position);
                std::string href = submit_script(w, value);
                element = text_element(cls, e.text, &e, href.c_str());
            } else {
                element = text_element(nullptr, e.text, &e, nullptr);
            }
            if (column < table_columns)
                html_table_set_cell(table, cls, row, column, width, -1, 1, 1, 2, element);
            else
                html_free(element);
            ++row;
        }
    }
    html_append_child(fragment, table);
    return fragment;
}

// Frees the iterator's argument only if ownership was handed over. private_data is cleared last,
// so a second call does nothing.
void bingo_destroy(visual_object *w)
{
    bingo_record *r = rec(w);
    if (!r)
        return;
    if (r->owns_argument)
        jx_free(r->argument);
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    delete r;
    w->private_data = nullptr;
}

// The destroy pointer identifies a bingo box; the cast in rec would misread the record of another
// widget.
bingo_record *checked(visual_object *w)
{
    JX_ASSERT(w && w->destroy == bingo_destroy);
    return rec(w);
}

} // namespace

visual_object *visual_bingobox_new(visual_registry *registry, const visual_bingobox_options &options)
{
    JX_ASSERT(options.iterator);
    visual_object_class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    const widget_binding &b = options.binding;
    visual_object_init(w, b.id ? b.id(b.user_data) : nullptr, registry, options.class_style, bingo_reset,
                       bingo_post, bingo_render);
    auto *r = new bingo_record;
    r->iterator = options.iterator;
    r->argument = options.argument;
    r->binding = b;
    // A negative count becomes 0. The bits are sized from this value, so it must not change
    // afterwards without resizing them.
    r->entries = std::max(options.entries, 0);
    r->bits.assign(static_cast<std::size_t>(byte_count(r->entries)), 0);
    r->max_selected = options.max_selected;
    r->layout = options.layout;
    r->selected_class = options.selected_class;
    r->unselected_class = options.unselected_class;
    w->private_data = r;
    w->destroy = bingo_destroy;
    w->copy = bingo_copy;
    w->poll = bingo_poll;
    return w;
}

// The argument must come from the jx_ allocator, because bingo_destroy passes it to jx_free.
void visual_bingobox_own_iterator_arg(visual_object *box)
{
    checked(box)->owns_argument = true;
}

// Also lifts a limit set earlier by visual_bingobox_set_collapsible_rows, so the later of the two
// calls decides.
void visual_bingobox_set_collapsible(visual_object *box)
{
    bingo_record *r = checked(box);
    r->collapsible = true;
    r->limit = BINGOBOX_NO_LIMIT;
}

void visual_bingobox_set_collapsible_rows(visual_object *box, int limit)
{
    bingo_record *r = checked(box);
    r->collapsible = true;
    // At least one column is shown. Passing BINGOBOX_NO_LIMIT itself means no limit.
    r->limit = std::max(limit, 1);
}

// Keeps the pointer and not a copy, unlike visual_bingobox_set_empty_text. Null removes the
// all/none cell.
void visual_bingobox_set_all_label(visual_object *box, const char *text)
{
    checked(box)->all_label = text;
}

// Without this, rendering switches off the bits of entries that are unavailable at that moment.
void visual_bingobox_keep_unavailable_bits(visual_object *box)
{
    checked(box)->keep_unavailable = true;
}

void visual_bingobox_set_empty_text(visual_object *box, const char *text)
{
    bingo_record *r = checked(box);
    // Null turns the text off, while an empty string still counts as a text and draws its cell.
    r->has_empty_text = text != nullptr;
    r->empty_text = text ? text : "";
}

// Points into the record, so it is valid until the box is destroyed; its contents change with
// posts, resets and renders.
const unsigned char *visual_bingobox_bits(visual_object *box)
{
    return checked(box)->bits.data();
}

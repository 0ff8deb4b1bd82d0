/*
 * Draws an ordered multi-select list and edits it from posted action strings. The widget keeps a
 * working copy of the chosen values in its private record: the reset hook loads it through the
 * bound getter, the post hook edits it and hands it to the bound setter, and the render hook draws
 * it. Rendering writes each action into the page as a letter, followed by a value for all but open
 * and close, and the post hook parses the same strings back. Which list is open lives in one
 * navigator variable, so opening one list closes another. The poll hook compares the working copy
 * with the bound value to detect outside changes.
 */
#include "server/webfw/visual_multilist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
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

struct multi_record {
    // The iterator and its argument serve two kinds of call: walking the offered entries for the
    // grid, and looking up the text and image of one chosen value.
    visual_list_iterator iterator = nullptr;
    void *argument = nullptr;
    bool owns_argument = false;
    widget_binding binding{};
    int rows = 1;
    int width = -1;
    const char *chosen_class = nullptr;
    const char *available_class = nullptr;
    // Order matters here, as it is the display order and the order stored. Values keep their flag
    // bit, so code comparing entries rather than stored values has to mask it.
    std::vector<std::uint32_t> chosen;
    int max_chosen = 0;
    int cellspacing = -1;
    bool sorted = false;
    // 0 draws no check box, 1 draws one for each chosen entry, 2 also sets the flag on entries
    // being added.
    int mode = 0;
    // The state as last rendered, not as last requested, which lets multi_poll see that the page
    // no longer matches the navigator variable.
    bool open = false;
};

struct available {
    std::string text;
    std::string image;
    bool has_image;
    std::int32_t value;
};

multi_record *rec(visual_object *w)
{
    return static_cast<multi_record *>(w->private_data);
}

bool is_chosen(const multi_record *r, std::uint32_t value)
{
    // The flag is masked on both sides, so 5 and 0x80000005 count as the same entry and an entry
    // cannot be added twice with different flags.
    for (std::uint32_t c : r->chosen)
        if ((c & ~MULTILIST_FLAG) == (value & ~MULTILIST_FLAG))
            return true;
    return false;
}

std::vector<available> collect_available(visual_object *w)
{
    multi_record *r = rec(w);
    std::vector<available> out;
    visual_list_entry e{};
    // The counter is set once, before the loop, and then left to the iterator, which can keep its
    // position there. The other fields are reset on each pass so that nothing from the previous
    // entry lingers.
    e.counter = -1;
    // The bound ends the walk even if the iterator keeps reporting entries.
    for (int guard = 0; guard < 100000; ++guard) {
        e.kind = 0;
        e.not_selectable = 0;
        e.text[0] = 0;
        e.image = nullptr;
        if (!r->iterator(&e, r->argument, r->binding.user_data))
            break;
        e.text[VISUAL_LIST_TEXT_SIZE - 1] = 0;
        // Entries of another kind than 0 are left out, and so are those already chosen. The
        // strings are copied because the next pass reuses the same text buffer.
        if (e.kind == 0 && !is_chosen(r, static_cast<std::uint32_t>(e.value)))
            out.push_back(available{e.text, e.image ? e.image : "", e.image != nullptr, e.value});
    }
    // The sort ignores case and is stable, so entries with equal text stay in the iterator's
    // order. The chosen entries are not affected.
    if (r->sorted)
        std::stable_sort(out.begin(), out.end(), [](const available &a, const available &b) {
            return strcasecmp(a.text.c_str(), b.text.c_str()) < 0;
        });
    return out;
}

// Reads the bound values; false without getter or value.
bool read_bound(multi_record *r, std::vector<std::uint32_t> *out)
{
    if (!r->binding.get)
        return false;
    multilist_values *got = nullptr;
    r->binding.get(r->binding.user_data, &got, 4);
    if (!got)
        return false;
    // A negative count is read as an empty list. The array belongs to this function once the
    // getter has stored it, hence the free after copying.
    int n = std::max(0, got->count);
    out->assign(multilist_items(got), multilist_items(got) + n);
    jx_free(got);
    return true;
}

void store(multi_record *r)
{
    if (!r->binding.set)
        return;
    // The array has room for at least max_chosen values, even when fewer are in use. With 2 chosen
    // and a maximum of 5 it has 5 slots, a count of 2 and three zero slots at the end.
    int capacity = std::max<int>(static_cast<int>(r->chosen.size()), r->max_chosen);
    multilist_values *v = multilist_values_new(capacity);
    v->count = static_cast<std::int32_t>(r->chosen.size());
    std::copy(r->chosen.begin(), r->chosen.end(), multilist_items(v));
    r->binding.set(r->binding.user_data, v, 4);
    // The array is gone once the setter has returned, so its pointer is good only during the call.
    jx_free(v);
}

navigator_object *nav(visual_object *w)
{
    return visual_object_navigator(w);
}

// The number after the action: unsigned decimal, or negative as the page
// writes flagged values in "r" and "t" (taken modulo 2^32).
bool parse_unsigned(const char *text, std::uint32_t *out)
{
    bool negative = *text == '-';
    if (negative)
        ++text;
    // Ten digits hold the largest 32-bit value, 4294967295; the length test also keeps the sum far
    // from overflowing 64 bits. An action letter without a number fails here as well.
    if (!*text || std::strlen(text) > 10)
        return false;
    unsigned long long n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    // Negation wraps modulo 2^32. The stored value 0x80000005 is printed by %i as -2147483643, and
    // 4294967296 - 2147483643 gives 2147483653, which is 0x80000005 again.
    if (n > 0xffffffffull)
        return false;
    *out = negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(n))
                    : static_cast<std::uint32_t>(n);
    return true;
}

// Applies one action: "o" and "c" open and close the grid, "+", "-", "r", "t" and "a" followed by
// a number change the chosen values. Unknown actions, malformed numbers and values that don't fit
// the current list return early, leaving the list, the bound value and the changed mark as they
// were.
void multi_post(visual_object *w, const char *v)
{
    multi_record *r = rec(w);
    if (!v || !*v || !(w->flags & VO_ENABLED))
        return;
    navigator_object *n = nav(w);
    auto &c = r->chosen;
    std::uint32_t value = 0;
    char action = v[0];
    if (action == 'c' || action == 'o') {
        if (n) {
            if (action == 'c')
                variables_remove(n->vars, "ctrl_open");
            else
                variables_set(n->vars, "ctrl_open", w->id);
        }
    } else {
        if (!parse_unsigned(v + 1, &value))
            return;
        // The search compares whole values, flag included. After a toggle turns 5 into 0x80000005,
        // an "r5" from a page drawn earlier finds nothing and is ignored.
        auto at = std::find(c.begin(), c.end(), value);
        std::size_t i = static_cast<std::size_t>(at - c.begin());
        switch (action) {
        case '+':
            if (at == c.end())
                return;
            // Moving past the end wraps round: with three entries, "+" on index 2 swaps it with
            // index 0.
            std::swap(c[i], c[(i + 1) % c.size()]);
            break;
        case '-':
            if (at == c.end())
                return;
            // Adding the size first keeps the unsigned index from going below zero: with three
            // entries, index 0 gives (0 + 3 - 1) % 3 = 2, the last one.
            std::swap(c[i], c[(i + c.size() - 1) % c.size()]);
            break;
        case 'r':
            if (at == c.end())
                return;
            c.erase(at);
            break;
        case 't':
            if (at == c.end())
                return;
            c[i] ^= MULTILIST_FLAG;
            break;
        case 'a': {
            // Only an entry the page offered, within the maximum.
            if (static_cast<int>(c.size()) >= r->max_chosen || is_chosen(r, value))
                return;
            // The iterator is walked again at post time, so an entry that has disappeared since
            // the page was drawn is refused.
            bool offered = false;
            for (const available &a : collect_available(w))
                if (static_cast<std::uint32_t>(a.value) == value)
                    offered = true;
            if (!offered)
                return;
            c.push_back(r->mode == 2 ? value | MULTILIST_FLAG : value);
            break;
        }
        default:
            return;
        }
    }
    // Opening and closing get here too, so the setter is then called with unchanged values; the
    // update is what marks the widget for redrawing.
    store(r);
    visual_object_update(w);
}

void multi_reset(visual_object *w)
{
    multi_record *r = rec(w);
    // Cleared first because read_bound leaves its output alone when it fails; without a bound
    // value the list ends up empty.
    r->chosen.clear();
    read_bound(r, &r->chosen);
}

int multi_poll(visual_object *w)
{
    multi_record *r = rec(w);
    // An open list reports a change as soon as the navigator variable is gone or names another
    // widget, since its grid then has to disappear. A closed list goes straight to the value
    // comparison.
    if (r->open) {
        navigator_object *n = nav(w);
        const char *open = n ? variables_get(n->vars, "ctrl_open") : nullptr;
        if (!open || std::strcmp(open, w->id) != 0)
            return 1;
    }
    std::vector<std::uint32_t> now;
    if (!read_bound(r, &now))
        return 0;
    // Order and flags take part in the comparison, so a mere reordering of the bound value counts
    // as a change.
    return now != r->chosen;
}

int multi_copy(visual_object *destination, visual_object *source, int)
{
    multi_record *d = rec(destination);
    multi_record *s = rec(source);
    // Both lists must use the same setter function, which is taken as the sign that their bound
    // values are of the same sort.
    if (!d->binding.set || d->binding.set != s->binding.set)
        return 0;
    // The source's values go to the destination's binding only. The displayed values are put back
    // afterwards, so the next poll can notice the difference and the widget is not silently out of
    // step with its page.
    std::vector<std::uint32_t> keep = d->chosen;
    d->chosen = s->chosen;
    store(d);
    d->chosen = keep;
    return 1;
}

// Builds the script call that posts a value for this widget, such as
// do_submit_ajax('list','r5',0). The last argument is 1 when ajax is active. The scheme prefix is
// for use in an href; onclick handlers go without it.
std::string submit(visual_object *w, const char *value, bool with_scheme)
{
    safestring *s = safestring_new(128, 128);
    if (with_scheme)
        safestring_append(s, "javascript:");
    safestring_append(s, "do_submit_ajax('");
    // The id and the value stand inside quoted script strings, so both are escaped.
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

html_object *entry_element(const char *class_style, const std::string &text, const std::string *image,
                           const char *href)
{
    html_object *element;
    if (href) {
        element = html_new("a", nullptr, html_encode(text.c_str()), HTML_WITH_END);
        html_set_attr(element, "href", href);
        if (class_style)
            html_set_attr(element, "class", class_style);
    } else {
        // Without a link the element has no tag and carries just the encoded text.
        element = html_new(nullptr, nullptr, html_encode(text.c_str()), HTML_NO_END);
    }
    if (image && !image->empty()) {
        element->flags |= HTML_TEXT_AFTER;
        html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
        html_set_attr(img, "src", image->c_str());
        html_set_attr(img, "border", "0");
        html_set_attr(img, "alt", "");
        html_append_child(element, img);
    }
    return element;
}

html_object *arrow(visual_object *w, const char *image, char direction, std::uint32_t value)
{
    // One letter, at most ten digits and the terminator need 12 bytes. The arrows print the value
    // unsigned, while "r" and "t" print it signed; parse_unsigned accepts both.
    char v[16];
    std::snprintf(v, sizeof v, "%c%u", direction, value);
    std::string script = submit(w, v, false);
    html_object *link = html_image_link(w->id, nullptr, image, nullptr, nullptr, script.c_str());
    html_set_attr(link, "class", "imgbtn");
    return link;
}

html_object *multi_render(visual_object *w)
{
    multi_record *r = rec(w);
    // A disabled or printed list shows its chosen entries without button, arrows, check boxes or
    // links, and never opens its grid.
    bool is_static = !(w->flags & VO_ENABLED) || visual_object_print_mode(w);
    navigator_object *n = nav(w);
    const char *open_id = n ? variables_get(n->vars, "ctrl_open") : nullptr;
    r->open = !is_static && open_id && std::strcmp(open_id, w->id) == 0;
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    html_append_child(fragment, html_hidden_input(w->id, ""));

    int count = static_cast<int>(r->chosen.size());
    // Column 0 is kept for the open button, so chosen entry j stands in column j + 1. An
    // interactive table has the controls in row 0 and the entries in row 1; a static one has the
    // entries alone in row 0.
    html_object *table = html_table_new(nullptr, is_static ? 1 : 2, count + 1);
    html_table_set_nowrap(table, 0);
    if (r->cellspacing != -1)
        html_set_attr_int(table, "cellspacing", r->cellspacing);
    html_set_attr(table, "width", "100");
    if (!is_static) {
        std::string script = submit(w, r->open ? "c" : "o", false);
        html_object *button = html_image_link(
            w->id, nullptr, r->open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
            r->open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif", nullptr, script.c_str());
        html_set_attr(button, "class", "imgbtn");
        html_table_set_cell(table, nullptr, 0, 0, 6, -1, 1, 2, 0, button);
    }
    for (int j = 0; j < count; ++j) {
        std::uint32_t stored = r->chosen[static_cast<std::size_t>(j)];
        visual_list_entry e{};
        // Here -2 goes with a value already filled in, asking the iterator for that one entry, in
        // contrast to the walk that starts at -1. The flag is masked off because the iterator
        // knows entries without it.
        e.counter = -2;
        e.value = static_cast<std::int32_t>(stored & ~MULTILIST_FLAG);
        std::string text, image;
        // A chosen value the iterator does not recognise stays in the table with empty text, so
        // the positions still match the stored order.
        if (r->iterator(&e, r->argument, r->binding.user_data)) {
            e.text[VISUAL_LIST_TEXT_SIZE - 1] = 0;
            text = e.text;
            image = e.image ? e.image : "";
        }
        if (!is_static) {
            html_object *controls = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
            html_append_child(controls, arrow(w, "/images/left.gif", '-', stored));
            html_append_child(controls, html_new(nullptr, nullptr, "&nbsp;", HTML_NO_END));
            html_append_child(controls, arrow(w, "/images/right.gif", '+', stored));
            if (r->mode) {
                char v[16];
                std::snprintf(v, sizeof v, "t%i", static_cast<int>(stored));
                html_object *box =
                    html_checkbox(nullptr, nullptr, nullptr, nullptr, (stored & MULTILIST_FLAG) != 0);
                html_set_attr(box, "onclick", submit(w, v, false).c_str());
                html_append_child(controls, box);
            }
            html_table_set_cell(table, w->class_style, 0, j + 1, -1, -1, 1, 1, 2, controls);
        }
        char v[16];
        std::snprintf(v, sizeof v, "r%i", static_cast<int>(stored));
        std::string href = submit(w, v, true);
        html_table_set_cell(table, r->chosen_class, is_static ? 0 : 1, j + 1, -1, -1, 1, 1, 2,
                            entry_element(r->chosen_class, text, &image, is_static ? nullptr : href.c_str()));
    }
    html_append_child(fragment, table);

    if (r->open) {
        std::vector<available> entries = collect_available(w);
        int total = static_cast<int>(entries.size());
        if (total > 0) {
            // At least one row, even if the option is zero or negative, because the next line
            // divides by it.
            int rows = std::max(1, std::min(total, r->rows));
            // Rounds up so that all entries fit. Ten entries in 4 rows give 9 / 4 + 1 = 3 columns.
            int columns = (total - 1) / rows + 1;
            html_object *grid = html_table_new(w->class_style, rows, columns);
            html_table_set_nowrap(grid, 0);
            if (r->cellspacing != -1)
                html_set_attr_int(grid, "cellspacing", r->cellspacing);
            if (r->width == -100)
                html_set_attr(grid, "width", "100%");
            else if (r->width != -1)
                html_set_attr_int(grid, "width", r->width);
            // At the maximum the entries are still shown, but as plain text without links.
            // multi_post tests the limit again.
            bool can_add = count < r->max_chosen;
            for (int i = 0; i < total; ++i) {
                const available &a = entries[static_cast<std::size_t>(i)];
                char v[16];
                std::snprintf(v, sizeof v, "a%i", static_cast<int>(a.value));
                std::string href = submit(w, v, true);
                // The grid fills column by column: with 4 rows, entry 5 lands in row 1, column 1.
                html_table_set_cell(
                    grid, r->available_class, i % rows, i / rows, -(100 / columns), -1, 1, 1, 2,
                    entry_element(r->available_class, a.text, &a.image, can_add ? href.c_str() : nullptr));
            }
            html_append_child(fragment, grid);
        }
    }
    return fragment;
}

// Runs as the destroy hook, while the widget's own strings still exist. The iterator argument is
// freed only if ownership was handed over; otherwise it stays with the caller.
void multi_destroy(visual_object *w)
{
    multi_record *r = rec(w);
    if (!r)
        return;
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    if (r->owns_argument)
        jx_free(r->argument);
    delete r;
    w->private_data = nullptr;
}

// The destroy hook doubles as a type mark for the public functions below. Replacing it on a
// multilist makes this assertion fail.
multi_record *checked(visual_object *w)
{
    JX_ASSERT(w && w->destroy == multi_destroy);
    return rec(w);
}

} // namespace

multilist_values *multilist_values_new(int capacity)
{
    // A negative capacity is treated as zero and yields just the header. Zeroed memory means the
    // count starts at 0.
    std::size_t size =
        sizeof(multilist_values) + sizeof(std::uint32_t) * static_cast<std::size_t>(std::max(capacity, 0));
    return static_cast<multilist_values *>(jx_calloc(size));
}

// The list starts with nothing chosen; its values arrive with the first reset. The class style is
// duplicated by visual_object_init, but the two entry class strings are kept as pointers and must
// outlive the widget.
visual_object *visual_multilist_new(visual_registry *registry, const visual_multilist_options &options)
{
    JX_ASSERT(options.iterator);
    visual_object_class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    const widget_binding &b = options.binding;
    visual_object_init(w, b.id ? b.id(b.user_data) : nullptr, registry, options.class_style, multi_reset,
                       multi_post, multi_render);
    auto *r = new multi_record;
    r->iterator = options.iterator;
    r->argument = options.argument;
    r->binding = b;
    r->rows = options.rows;
    r->width = options.width;
    r->max_chosen = options.max_chosen;
    r->chosen_class = options.chosen_class;
    r->available_class = options.available_class;
    w->private_data = r;
    w->destroy = multi_destroy;
    w->copy = multi_copy;
    w->poll = multi_poll;
    return w;
}

void visual_multilist_own_iterator_arg(visual_object *list)
{
    // From here on multi_destroy passes the argument to jx_free, so it must come from the matching
    // allocator and must not be shared with another owner.
    checked(list)->owns_argument = true;
}

void visual_multilist_set_cellspacing(visual_object *list, int pixels)
{
    checked(list)->cellspacing = pixels;
}

void visual_multilist_set_sorted(visual_object *list)
{
    checked(list)->sorted = true;
}

void visual_multilist_set_mode(visual_object *list, int flag_set_on_add)
{
    checked(list)->mode = flag_set_on_add ? 2 : 1;
}

int visual_multilist_count(visual_object *list)
{
    return static_cast<int>(checked(list)->chosen.size());
}

// An index out of range gives 0, which a stored value can equal too; visual_multilist_count tells
// the two apart.
std::uint32_t visual_multilist_value(visual_object *list, int index)
{
    multi_record *r = checked(list);
    return index >= 0 && index < static_cast<int>(r->chosen.size())
               ? r->chosen[static_cast<std::size_t>(index)]
               : 0;
}

/*
 * Lets a user pick one entry of a list, drawn as a drop-down, as a grid of buttons or as a combo
 * field with a list that opens. Entries are not stored: an iterator callback produces them anew
 * for each check and render, through walk_entries or collect. A reset loads the current value
 * through the binding, and list_post checks a posted choice against the entries before it stores
 * it, calls the callback and emits the signal. A list is keyed by number or, with VL_TEXT_VALUES,
 * by text, and methods that compare or store must follow that choice. Drop-downs also share one
 * cache of written options.
 */
#include "server/webfw/visual_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

visual_object_class visual_list_class_record;
meta_table visual_list_meta;

namespace
{

// A break is no entry: it ends the current line of a grid. A hidden entry is left out unless the
// caller of walk_entries asks for it.
enum { KIND_ENTRY = 0, KIND_HIDDEN = 1, KIND_BREAK = 2 };

// Depending on VL_TEXT_VALUES the current choice is in text or in value, and the other one is not
// to be relied on. The record owns text, confirm, fallback and the two class strings; argument is
// freed with it only when owns_argument is set.
struct list_record {
    visual_list_iterator iterator;
    void *argument;
    int owns_argument;
    visual_list_parse parse;
    visual_list_on_select on_select;
    void *on_select_argument;
    char *confirm;
    visual_list_confirm_test confirm_test;
    widget_binding binding;
    int value;
    char *text;
    int open;
    int per_line;
    int width;
    int height;
    char *selected_class;
    char *unselected_class;
    int cellspacing;
    int cellpadding;
    std::uint32_t options;
    int input_size;
    int input_maxlength;
    int tab_index;
    char *fallback;
};

// A copy of an iterator's entry. The iterator reuses its record for the next entry, so whatever
// outlives the walk must be copied like this.
struct collected {
    std::string text;
    std::string image;
    bool has_image;
    bool not_selectable;
    bool ends_line;
    int value;
};

list_record *rec(visual_object *w)
{
    return static_cast<list_record *>(w->private_data);
}

void class_init()
{
    if (visual_list_class_record.base.instance_size != 0)
        return;
    visual_object_class_init();
    visual_list_class_record = visual_object_class_record;
    visual_list_class_record.base.parent = &visual_object_class_record.base;
    // selected must stay the first own entry, because the emits below address it by
    // visual_object_meta.count.
    static const meta_entry own[] = {{"selected", nullptr, 0}};
    meta_table_build(&visual_list_meta, &visual_object_meta, own, 1);
}

bool text_keyed(const list_record *r)
{
    return (r->options & VL_TEXT_VALUES) != 0;
}

// Resets what an iterator may leave unset, so that an image or a hidden mark does not carry over
// to the next entry. The counter, value and cursor are left alone, as the iterator finds its place
// by them.
void clear_entry(visual_list_entry *e)
{
    e->kind = 0;
    e->not_selectable = 0;
    e->image = nullptr;
    e->text[0] = 0;
}

// Walks the entries: take gets each entry to list and each line break
// (kind KIND_BREAK), in order, as the iterator's own record, valid only
// during the call, and whether the entry carries the current value.
// current_hidden lists kind-1 entries while they are the current value
// (the first only); all_hidden lists every kind-1 entry.
template <typename Take> void walk_entries(visual_object *w, bool current_hidden, bool all_hidden, Take take)
{
    list_record *r = rec(w);
    visual_list_entry e{};
    // -1 means before the first entry. The iterators below add 1 to it to find the next place.
    // combo_render and list_post use -2 for another question: the one entry that carries e.value.
    e.counter = -1;
    e.value = -1;
    e.cursor = nullptr;
    bool hidden_taken = false;
    clear_entry(&e);
    while (r->iterator(&e, r->argument, r->binding.user_data)) {
        // Ends the text whatever the iterator wrote, since the comparisons below read up to a 0
        // byte.
        e.text[VISUAL_LIST_TEXT_SIZE - 1] = 0;
        if (e.kind == KIND_BREAK) {
            take(e, false);
        } else {
            bool current =
                text_keyed(r) ? (r->text && std::strcmp(r->text, e.text) == 0) : e.value == r->value;
            // Say the value is 7 and two hidden entries carry 7: with current_hidden the first is
            // listed and the second is not, with all_hidden both are, and with neither flag none
            // is.
            bool listed = e.kind == KIND_ENTRY || (e.kind == KIND_HIDDEN && all_hidden) ||
                          (e.kind == KIND_HIDDEN && current_hidden && current && !hidden_taken);
            if (e.kind == KIND_HIDDEN && listed && !all_hidden)
                hidden_taken = true;
            if (listed)
                take(e, current);
        }
        clear_entry(&e);
    }
}

// Collects the entries (see walk_entries).
std::vector<collected> collect(visual_object *w, bool current_hidden, bool all_hidden, int *cells)
{
    list_record *r = rec(w);
    std::vector<collected> out;
    out.reserve(64);
    int position = 0;
    int count = 0;
    const int per_line = std::max(1, r->per_line);
    walk_entries(w, current_hidden, all_hidden, [&](const visual_list_entry &e, bool) {
        if (e.kind == KIND_BREAK) {
            // A break at the start of a line is ignored, so a leading break, a doubled one or one
            // right after a full line adds no empty line.
            if (position > 0 && !out.empty()) {
                out.back().ends_line = true;
                // The rest of the line counts as used cells. With 3 per line, the entries A and B,
                // a break and C count 2, then 3, then 4 cells, from which the render gets two
                // lines.
                count += per_line - position;
                position = 0;
            }
        } else {
            out.push_back(collected{e.text, e.image ? e.image : "", e.image != nullptr, e.not_selectable != 0,
                                    false, e.value});
            ++count;
            ++position;
        }
        if (position >= per_line)
            position = 0;
    });
    if (cells)
        *cells = count;
    return out;
}

// Checks against a fresh walk, so the answer follows what the iterator offers at this moment. With
// with_hidden, hidden entries count as well.
bool has_text(visual_object *w, const char *text, bool with_hidden)
{
    for (const collected &c : collect(w, false, with_hidden, nullptr))
        if (c.text == text)
            return true;
    return false;
}

bool has_value(visual_object *w, int value, bool with_hidden)
{
    for (const collected &c : collect(w, false, with_hidden, nullptr))
        if (c.value == value)
            return true;
    return false;
}

// The result points into s, so it is valid only as long as s is unchanged.
const char *lstrip(const std::string &s)
{
    const char *p = s.c_str();
    while (*p == ' ')
        ++p;
    return p;
}

// Leading spaces and case do not count: " beta" comes after "Alpha". The stable sort leaves
// entries with equal texts in the iterator's order.
void sort_entries(std::vector<collected> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const collected &a, const collected &b) {
        return strcasecmp(lstrip(a.text), lstrip(b.text)) < 0;
    });
}

// Must give the same answer as the test in walk_entries, since drop-downs use one or the other
// depending on whether they are sorted. A text list without a text has no current entry.
bool is_current(const list_record *r, const collected &c)
{
    return text_keyed(r) ? (r->text && c.text == r->text) : c.value == r->value;
}

// The argument is the text itself or the number packed into the pointer, so a receiver must know
// how the list is keyed before it reads it.
void emit_selected(visual_object *w)
{
    list_record *r = rec(w);
    void *argument = text_keyed(r) ? static_cast<void *>(r->text)
                                   : reinterpret_cast<void *>(static_cast<std::intptr_t>(r->value));
    s_object_emit(&w->base, &w->base.meta->entries[visual_object_meta.count], argument);
}

// The old string is freed first, so text must not point to the slot's own string. Null empties the
// slot.
void set_text(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

void list_post(visual_object *w, const char *posted)
{
    list_record *r = rec(w);
    if (!(w->flags & VO_ENABLED) || !posted)
        return;
    navigator_object *navigator = visual_object_navigator(w);
    bool strict = (r->options & VL_STRICT) != 0;
    if (r->options & VL_COMBO) {
        // A click on the combo's open button toggles the list. A single variable holds the id of
        // the open combo, so opening one closes another. The text posted along with the click is
        // still handled below.
        if (navigator && navigator_clicked_is(navigator, w->id, 0)) {
            const char *open = variables_get(navigator->vars, "ctrl_open");
            if (!open || std::strcmp(open, w->id) != 0)
                variables_set(navigator->vars, "ctrl_open", w->id);
            else
                variables_remove(navigator->vars, "ctrl_open");
        }
        if (text_keyed(r)) {
            if (strict && !has_text(w, posted, false))
                return;
            set_text(&r->text, posted);
        } else {
            // The text the field showed, posted back: nothing was typed.
            // (An entry's text can be cut short, so it need not parse.)
            visual_list_entry shown{};
            // Asks the iterator for the entry of the current value. An iterator that does not
            // answer this, such as those at the end of the file, returns 0, and the posted text is
            // then parsed.
            shown.counter = -2;
            shown.value = r->value;
            if (r->iterator(&shown, r->argument, r->binding.user_data)) {
                shown.text[VISUAL_LIST_TEXT_SIZE - 1] = 0;
                if (std::strcmp(shown.text, posted) == 0)
                    return;
            }
            // Without a parse callback the text is read as a number. A list that is not strict
            // takes the result even if no entry carries it.
            int value =
                r->parse ? r->parse(posted, 0, r->argument, r->binding.user_data, 0) : nl_parse_int(posted);
            if (strict && !has_value(w, value, false))
                return;
            r->value = value;
        }
    } else {
        // box_render puts a hidden field with an empty value into the page, so an empty post means
        // that another control submitted the form and nothing was picked here.
        if (!*posted)
            return;
        // Only a value one of the offered entries carries is taken.
        if (text_keyed(r)) {
            // A list that is not strict also accepts hidden entries, because render shows a hidden
            // entry while it is the current one and the browser then posts it back.
            if (!has_text(w, posted, !strict))
                return;
            set_text(&r->text, posted);
        } else {
            int value = nl_parse_int(posted);
            if (!has_value(w, value, !strict))
                return;
            r->value = value;
        }
    }
    // The setter gets the string itself for a text list and the address of the number otherwise.
    // It runs before the callback and the signal, so both find the choice already stored.
    if (r->binding.set) {
        if (text_keyed(r))
            r->binding.set(r->binding.user_data, r->text ? r->text : "", 4);
        else
            r->binding.set(r->binding.user_data, &r->value, 4);
    }
    if (r->on_select && navigator)
        r->on_select(navigator, r->on_select_argument);
    emit_selected(w);
    // These forms show the choice in their own markup, so they are drawn again after a post. A
    // plain drop-down already shows in the browser what the user chose.
    if ((r->options & VL_COMBO) || r->per_line > 0 || (r->options & VL_AJAX_SUBMIT))
        visual_object_update(w);
}

void list_reset(visual_object *w)
{
    list_record *r = rec(w);
    r->value = 0;
    if (!r->binding.get)
        return;
    if (text_keyed(r)) {
        // Frees the old text and leaves a null slot, which the getter fills with a string the
        // record then owns.
        set_text(&r->text, nullptr);
        r->binding.get(r->binding.user_data, &r->text, 4);
    } else {
        r->binding.get(r->binding.user_data, &r->value, 4);
    }
}

// Reports whether the list must be drawn again. It does not take over the new value: that is the
// work of list_reset.
int list_poll(visual_object *w)
{
    list_record *r = rec(w);
    if ((r->options & VL_COMBO) && r->open) {
        navigator_object *navigator = visual_object_navigator(w);
        const char *open = navigator ? variables_get(navigator->vars, "ctrl_open") : nullptr;
        // The combo was drawn open, but the variable now names another one or none, so it has to
        // be drawn again, closed.
        if (!open || std::strcmp(open, w->id) != 0)
            return 1;
    }
    if (!r->binding.get)
        return 0;
    if (text_keyed(r)) {
        char *now = nullptr;
        r->binding.get(r->binding.user_data, &now, 4);
        int changed = 0;
        if (now && r->text && std::strcmp(now, r->text) != 0) {
            // The signal carries the new text while the record still holds the old one. The string
            // is freed right after, so a receiver must not keep the pointer.
            s_object_emit(&w->base, &w->base.meta->entries[visual_object_meta.count], now);
            changed = 1;
        }
        jx_free(now);
        return changed;
    }
    // Starting from the current value makes a getter that writes nothing count as unchanged.
    int now = r->value;
    r->binding.get(r->binding.user_data, &now, 4);
    if (now == r->value)
        return 0;
    s_object_emit(&w->base, &w->base.meta->entries[visual_object_meta.count],
                  reinterpret_cast<void *>(static_cast<std::intptr_t>(now)));
    return 1;
}

int list_copy(visual_object *destination, visual_object *source, int)
{
    list_record *d = rec(destination);
    list_record *s = rec(source);
    // Equal setters are the sign that both lists edit the same kind of setting.
    if (!d->binding.set || d->binding.set != s->binding.set)
        return 0;
    if (text_keyed(d)) {
        // The destination's own entries decide: a choice that it does not list, or lists as
        // hidden, is not copied, and 0 is returned.
        if (!s->text || !has_text(destination, s->text, false))
            return 0;
        d->binding.set(d->binding.user_data, s->text, 4);
        return 1;
    }
    if (!has_value(destination, s->value, false))
        return 0;
    // The setter gets a pointer it could write through, so it is handed a local copy and not the
    // source's own value.
    int value = s->value;
    d->binding.set(d->binding.user_data, &value, 4);
    return 1;
}

// Adds a style to a string of the form class@style. "a" becomes "a@width:100%", "a@color:red"
// becomes "a@color:red;width:100%", and no class at all gives "@width:100%".
std::string with_style(const char *class_style, const char *style)
{
    std::string out = class_style ? class_style : "";
    if (out.find('@') == std::string::npos)
        out += "@";
    else if (out.back() != '@' && out.back() != ';')
        out += ";";
    return out + style;
}

// The decimal text of a value in the caller's buffer of 16 bytes.
const char *int_text(char *buffer, int value)
{
    *std::to_chars(buffer, buffer + 15, value).ptr = '\0';
    return buffer;
}

// One option as an <option> element of its own would write itself, written
// straight into the list's text: a list of a hundred entries costs one
// element, not a hundred.  Returns where " selected" stands in the option,
// or would stand in an option written unselected: at the end of its open
// tag, before ">" or "/>".
std::size_t append_option(std::string *out, const char *text, const char *value, const char *style,
                          bool selected)
{
    // The usual option, a plain value and text without a style, goes in as
    // one piece.
    const std::size_t key_size = html_escape_attr_plain(value, 0);
    const std::size_t shown_size = html_encode_plain(text);
    // Both scans must have reached the 0 byte, meaning that nothing needs escaping. The limits
    // keep line large enough: 15 bytes of opening, 64 of value, 1 quote, 9 for the mark, 1
    // bracket, 256 of text and 9 of closing make 355 of 384.
    if (!style && !value[key_size] && !text[shown_size] && key_size <= 64 && shown_size <= 256) {
        const std::string_view key(value, key_size);
        const std::string_view shown(text, shown_size);
        char line[384];
        char *end = line;
        auto put = [&end](std::string_view piece) {
            std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        };
        put("<option value=\"");
        put(key);
        put("\"");
        // Taken before the append, so the place in line is added to the size that out has now.
        const std::size_t mark = out->size() + static_cast<std::size_t>(end - line);
        if (selected)
            put(" selected");
        if (shown.empty()) {
            put("/>"); // no text: the element closes itself
        } else {
            put(">");
            put(shown);
            put("</option>");
        }
        out->append(line, static_cast<std::size_t>(end - line));
        return mark;
    }
    out->append("<option value=\"");
    html_escape_attr(out, value, 0);
    out->push_back('"');
    if (style) {
        out->append(" style=\"");
        html_escape_attr(out, style, 0);
        out->push_back('"');
    }
    const std::size_t mark = out->size();
    if (selected)
        out->append(" selected");
    const std::size_t open_end = out->size();
    out->push_back('>');
    html_encode_append(out, text);
    // Only the ">" was added, so the text encoded to nothing. For value 3 the option becomes
    // <option value="3"/>.
    if (out->size() == open_end + 1) {
        // No text: the element closes itself.
        out->replace(open_end, 1, "/>");
        return mark;
    }
    out->append("</option>");
    return mark;
}

// The options of the last drop-down written, each written unselected, kept
// for the next one: a page shows the same list in many drop-downs (a column
// of a table), and only the selected mark differs between them.  Each entry
// the next list's iterator gives is compared with the kept one at its place;
// the kept text is taken while they are equal, and the options are written
// anew from the first one that differs, so the text of every list is what
// writing each option would give.
//
// A drop-down does not copy the text: its <select> gets one child that
// writes the pieces of the shared text it shows (and " selected" where it
// goes) when the page is serialized, and holds the text until it is freed.
// The cache changes a text that elements still hold only in a copy.
struct option_text {
    std::string html; // each entry's option, written unselected
    int holders;
};

// Gives up one hold; the last holder deletes the text. It makes no difference whether the cache or
// an element goes first.
void option_text_release(option_text *text)
{
    if (text && --text->holders == 0)
        delete text;
}

// One piece of what a drop-down shows: bytes of the shared text, or (begin
// kMarkPiece) the selected mark.
struct option_piece {
    std::uint32_t begin;
    std::uint32_t end;
};
constexpr std::uint32_t kMarkPiece = 0xffffffffu;
constexpr std::string_view kSelectedMark = " selected";

// The child's private data: the pieces, then the first option's text.
struct shown_options {
    option_text *text;
    std::uint32_t pieces;
    std::uint32_t first_size;
    option_piece *piece() { return reinterpret_cast<option_piece *>(this + 1); }
    const char *first() { return reinterpret_cast<const char *>(piece() + pieces); }
};

void shown_options_render(html_object *element, safestring *out)
{
    auto *shown = static_cast<shown_options *>(element->private_data);
    safestring_append_bytes(out, shown->first(), shown->first_size);
    // The offsets still fit at this late point because the cache moves to a copy before it changes
    // a text that is held.
    const std::string &html = shown->text->html;
    for (std::uint32_t i = 0; i < shown->pieces; ++i) {
        const option_piece &p = shown->piece()[i];
        if (p.begin == kMarkPiece)
            safestring_append_bytes(out, kSelectedMark.data(), kSelectedMark.size());
        else
            safestring_append_bytes(out, html.data() + p.begin, p.end - p.begin);
    }
}

// The hold is given up before the block that contains the pointer is freed. The cleared
// private_data stops a second call at the test above.
void shown_options_destroy(html_object *element)
{
    auto *shown = static_cast<shown_options *>(element->private_data);
    if (!shown)
        return;
    option_text_release(shown->text);
    jx_free(shown);
    element->private_data = nullptr;
}

// Writes lists of options by reusing the text of the list before. The order is start, then take
// for each entry, then finish, and two lists must not be mixed in between, as the position and the
// marks belong to the list being written. entries_, keys_ and the shared text grow and shrink
// together: an entry's offsets point into the other two.
class option_cache
{
  public:
    option_cache() : text_(new option_text{{}, 1}) {}
    ~option_cache() { option_text_release(text_); }
    option_cache(const option_cache &) = delete;
    option_cache &operator=(const option_cache &) = delete;

    // Starts a list; text_values: the entries' texts are their values.
    void start(bool text_values)
    {
        // The same entry has another value attribute in a text list than in a number list, and
        // same() does not look at that, so nothing kept can be reused after a change.
        if (text_values != text_values_) {
            truncate(0);
            text_values_ = text_values;
        }
        used_ = 0;
        marks_.clear();
        left_out_ = 0;
    }

    // The next listed entry of the list, written selected or not; left out
    // while it cannot be chosen and is not selected.  The text has length
    // bytes, or is the text of an entry record (npos).
    void take(const char *text, std::size_t length, const char *image, bool not_selectable, int value,
              bool selected)
    {
        // Once one entry differs, write_from drops the rest, so the entries after it are written
        // anew too. If a list differs from the last one in its third entry, the first two are
        // reused.
        if (used_ == entries_.size() || !same(entries_[used_], text, length, image, not_selectable, value))
            write_from(used_, text, image, not_selectable, value);
        // Only the entries that are not shown as kept are marked.
        const auto index = static_cast<std::uint32_t>(used_++);
        // Selected is tested first: a current entry that cannot be chosen is still shown, as it is
        // the stored value.
        if (selected) {
            marks_.push_back(index | kSelected);
        } else if (not_selectable) {
            marks_.push_back(index | kLeftOut);
            ++left_out_;
        }
    }

    // Ends the list: the options chosen since start, after a first option
    // of its own (already written), become the content of the element.
    void finish(html_object *element, std::string_view first)
    {
        // The entries after the list's last are not this list's: dropped,
        // so a list never takes them as its own.
        truncate(used_);
        if (used_ == left_out_ && first.empty())
            return; // no content: the element stays empty
        // The list's options follow each other in the text: one piece up to
        // each mark, without the entries left out.
        pieces_.clear();
        std::uint32_t run = 0;
        // Take options A at 0 to 10, B at 10 to 20 with its mark at 15, and C at 20 to 30. With B
        // selected the pieces are 0 to 15, the mark and 15 to 30. If C is left out as well, the
        // last piece is 15 to 20.
        for (std::uint32_t m : marks_) {
            const entry &e = entries_[m & kIndex];
            if (m & kLeftOut) {
                if (run != e.begin)
                    pieces_.push_back({run, e.begin});
                run = e.end;
            } else {
                if (run != e.mark)
                    pieces_.push_back({run, e.mark});
                pieces_.push_back({kMarkPiece, kMarkPiece});
                run = e.mark;
            }
        }
        // With C left out, run already stands at the end, 30, and no empty piece is added.
        const std::uint32_t list_end = used_ ? entries_[used_ - 1].end : 0;
        if (run != list_end)
            pieces_.push_back({run, list_end});
        const std::size_t piece_bytes = pieces_.size() * sizeof(option_piece);
        auto *shown =
            static_cast<shown_options *>(jx_alloc(sizeof(shown_options) + piece_bytes + first.size()));
        shown->text = text_;
        // The element's own hold, given back in shown_options_destroy. From here on the cache
        // copies the text before it changes it.
        ++text_->holders;
        shown->pieces = static_cast<std::uint32_t>(pieces_.size());
        shown->first_size = static_cast<std::uint32_t>(first.size());
        // Either may be empty (only a "?" option, or no "?"): no copy from
        // the null pointer an empty vector or view may hold.
        if (piece_bytes)
            std::memcpy(shown->piece(), pieces_.data(), piece_bytes);
        if (!first.empty())
            std::memcpy(const_cast<char *>(shown->first()), first.data(), first.size());
        // A nameless element adds no tag of its own; its render hook writes the options straight
        // into the select.
        html_object *child = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
        child->private_data = shown;
        html_set_render(child, shown_options_render);
        html_set_destroy_hook(child, shown_options_destroy);
        html_append_child(element, child);
    }

  private:
    static constexpr std::uint32_t kSelected = 0x80000000u;
    static constexpr std::uint32_t kLeftOut = 0x40000000u;
    static constexpr std::uint32_t kIndex = 0x3fffffffu;

    // key is an offset and not a pointer, because keys_ can move in memory when it grows. The same
    // goes for the offsets into the text.
    struct entry {
        int value;
        bool not_selectable;
        bool has_image;
        std::uint32_t key; // the text, then the image, in keys_
        std::uint32_t text_size;
        std::uint32_t begin; // the option in the text
        std::uint32_t mark;
        std::uint32_t end;
    };

    bool same(const entry &e, const char *text, std::size_t length, const char *image, bool not_selectable,
              int value) const
    {
        if (e.value != value || e.not_selectable != not_selectable || e.has_image != (image != nullptr))
            return false;
        const char *key = keys_.data() + e.key;
        // A known length settles most differences without reading the text; npos means that the
        // caller does not know it.
        if (length != std::string_view::npos && length != e.text_size)
            return false;
        // Byte by byte, with the 0 byte (equal lengths): a record's text was
        // just written, in pieces, and wider loads of it stall.
        for (std::uint32_t i = 0; i <= e.text_size; ++i)
            if (key[i] != text[i])
                return false;
        // The image follows the text's 0 byte. That it was stored at all is known from the
        // has_image comparison above.
        return !image || std::strcmp(key + e.text_size + 1, image) == 0;
    }

    // Keeps the first count entries; a text that elements hold is left to
    // them, the cache goes on with a copy.
    void truncate(std::size_t count)
    {
        if (count >= entries_.size())
            return;
        // Read before the entries are cut, since the entry at count holds the point from which
        // text and keys are dropped.
        const std::size_t keep = entries_[count].begin;
        if (text_->holders > 1) {
            // Copies just the kept part. The old text stays unchanged for the elements, and the
            // last of them deletes it.
            auto *copy = new option_text{text_->html.substr(0, keep), 1};
            option_text_release(text_);
            text_ = copy;
        } else {
            text_->html.resize(keep);
        }
        keys_.resize(entries_[count].key);
        entries_.resize(count);
    }

    // Writes the entry at index (the ones from there on are dropped).
    [[gnu::noinline]] void write_from(std::size_t index, const char *text, const char *image,
                                      bool not_selectable, int value)
    {
        truncate(index);
        // truncate does nothing when index is the end of the list, so the text can still be held
        // here and must be copied before an option is added to it.
        if (text_->holders > 1) {
            auto *copy = new option_text{text_->html, 1};
            option_text_release(text_);
            text_ = copy;
        }
        entry e{};
        e.value = value;
        e.not_selectable = not_selectable;
        e.has_image = image != nullptr;
        e.key = static_cast<std::uint32_t>(keys_.size());
        e.text_size = static_cast<std::uint32_t>(std::strlen(text));
        // The 0 byte is stored too: same() compares it, and it separates the text from the image.
        keys_.append(text, e.text_size + 1);
        if (image) {
            keys_.append(image, std::strlen(image) + 1);
            // The image is shown as a background with the text moved 20 pixels to the right.
            // style_ is a member so that its memory is reused from entry to entry.
            style_.assign("padding-left: 20px; background-image: url(");
            style_.append(image);
            style_.append("); background-repeat: no-repeat;");
        }
        char number[16];
        std::string &html = text_->html;
        e.begin = static_cast<std::uint32_t>(html.size());
        // The value attribute is the text itself in a text list and the number otherwise. The
        // option is written unselected, and the returned mark shows where finish can put the
        // selection.
        e.mark = static_cast<std::uint32_t>(append_option(&html, text,
                                                          text_values_ ? text : int_text(number, value),
                                                          image ? style_.c_str() : nullptr, false));
        e.end = static_cast<std::uint32_t>(html.size());
        entries_.push_back(e);
    }

    option_text *text_;
    bool text_values_ = false;
    std::vector<entry> entries_;
    std::string keys_;
    std::string style_;
    std::size_t used_ = 0;
    std::vector<std::uint32_t> marks_; // entry index with kSelected or kLeftOut, in order
    std::size_t left_out_ = 0;
    std::vector<option_piece> pieces_;
};

// Gives a select, or plain text when the list cannot be used. The unsorted case passes entries
// straight from the iterator to the cache; sorting and the plain text need collected copies.
html_object *dropdown_render(visual_object *w)
{
    list_record *r = rec(w);
    bool strict = (r->options & VL_STRICT) != 0;
    // With a fallback text set, a value that no ordinary entry carries is shown as that text in
    // place of a select. Hidden entries do not count here.
    if (r->fallback &&
        !(text_keyed(r) ? (r->text && has_text(w, r->text, false)) : has_value(w, r->value, false)))
        return html_span(nullptr, r->fallback);
    const bool shown_as_text = !(w->flags & VO_ENABLED) || visual_object_print_mode(w);
    std::vector<collected> entries;
    // A list that is not strict also shows a hidden entry while it is current, which list_post
    // accepts when it comes back.
    if (shown_as_text || (r->options & VL_SORTED))
        entries = collect(w, !strict, false, nullptr);
    if (shown_as_text) {
        const char *text = "";
        for (const collected &c : entries)
            if (is_current(r, c)) {
                text = c.text.c_str();
                break;
            }
        if (w->class_style && *w->class_style)
            return html_new("div", w->class_style, html_encode(text), HTML_WITH_END);
        return html_span(nullptr, text);
    }
    // A width of -100 stands for the full width; other widths do not affect a drop-down.
    std::string cs =
        r->width == -100 ? with_style(w->class_style, "width:100%") : (w->class_style ? w->class_style : "");
    html_object *select = html_new("select", cs.empty() ? nullptr : cs.c_str(), nullptr, HTML_WITH_END);
    if (w->id)
        html_set_attr(select, "name", w->id);
    html_set_attr_int(select, "tabindex", r->tab_index);
    safestring *s = safestring_new(128, 128);
    int ajax = visual_object_ajax_active(w);
    // The first match wins: an AJAX submit asked for, then a submit on change, then active AJAX
    // alone. If none applies, s stays empty and the select gets no onchange. The AJAX submit also
    // works with AJAX inactive and tells the script so by a 0.
    if (r->options & VL_AJAX_SUBMIT) {
        safestring_append(s, "do_submit_ajax_form_current('");
        js_escape(s, w->id);
        safestring_append(s, ajax ? "',1,1)" : "',0,1)");
    } else if (w->flags & VO_SUBMIT_ON_CHANGE) {
        safestring_append(s, "do_submit_current('");
        js_escape(s, w->id);
        safestring_append(s, "')");
    } else if (ajax) {
        safestring_append(s, "do_submit_ajax_form_current('");
        js_escape(s, w->id);
        safestring_append(s, "',1,0)");
    }
    if (s->length)
        html_set_attr(select, "onchange", safestring_cstr(s));
    // One cache for every drop-down of the page (see option_cache).
    static option_cache options;
    options.start(text_keyed(r));
    bool any_current = false;
    if (r->options & VL_SORTED) {
        // Sorting needs the whole list, so entries was filled above for this case.
        sort_entries(entries);
        for (const collected &c : entries) {
            const bool current = is_current(r, c);
            any_current = any_current || current;
            options.take(c.text.c_str(), c.text.size(), c.has_image ? c.image.c_str() : nullptr,
                         c.not_selectable, c.value, current);
        }
    } else {
        walk_entries(w, !strict, false, [&](const visual_list_entry &e, bool current) {
            if (e.kind == KIND_BREAK)
                return;
            any_current = any_current || current;
            options.take(e.text, std::string_view::npos, e.image, e.not_selectable != 0, e.value, current);
        });
    }
    // A stored value none of the entries carries is kept as a first choice
    // "?": a browser posts the first option of a list without a selected
    // one, which would change the value on any submit of the page.
    std::string unknown;
    // If 7 is stored and the entries carry 1 to 3, the select starts with a selected option of
    // value 7 that shows "?". Posted back, 7 fails the check in list_post, so the stored value
    // stays. Text lists get no such option.
    if (!text_keyed(r) && !any_current) {
        char number[16];
        append_option(&unknown, "?", int_text(number, r->value), nullptr, true);
    }
    options.finish(select, unknown);
    safestring_free(s);
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    html_append_child(fragment, select);
    return fragment;
}

// A null href gives a button that cannot be clicked. With VL_TEXT_AS_TITLE the text moves from the
// button to its title, which leaves the image to show.
html_object *entry_button(const list_record *r, const collected &c, const char *href)
{
    bool title = (r->options & VL_TEXT_AS_TITLE) != 0;
    html_object *button =
        html_link_button(title ? "" : c.text.c_str(), nullptr, c.has_image ? c.image.c_str() : nullptr,
                         nullptr, href, href != nullptr);
    html_link_no_accesskey(button);
    if (title)
        html_set_title(button, c.text.c_str());
    return button;
}

std::string box_script(visual_object *w, const list_record *r, const collected &c)
{
    // Without a test every entry asks for confirmation, provided that a confirm text is set; with
    // one, the test decides by the entry's value.
    bool confirm = r->confirm && (!r->confirm_test || r->confirm_test(c.value));
    bool ajax_flag = (w->flags & VO_AJAX) != 0;
    safestring *s = safestring_new(256, 256);
    // For the id lang and value 3 this gives javascript:do_submit('lang',3). A confirm text
    // follows as a further argument. The AJAX forms end with the current AJAX state, so the script
    // can tell when AJAX is not active.
    safestring_append(s, "javascript:");
    safestring_append(s, ajax_flag ? (confirm ? "do_submit_cf_ajax_form('" : "do_submit_ajax_form('")
                                   : (confirm ? "do_submit_cf('" : "do_submit('"));
    js_escape(s, w->id);
    safestring_append(s, "',");
    // Texts are quoted and escaped for the script, numbers stand bare. list_post reads them back
    // in the same way.
    if (text_keyed(r)) {
        safestring_append(s, "'");
        js_escape(s, c.text.c_str());
        safestring_append(s, "'");
    } else {
        safestring_append_int(s, c.value);
    }
    if (confirm) {
        safestring_append(s, ",'");
        js_escape(s, r->confirm);
        safestring_append(s, "'");
    }
    if (ajax_flag) {
        safestring_append(s, ",");
        safestring_append_int(s, visual_object_ajax_active(w));
    }
    safestring_append(s, ")");
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

// Without a height the caller's class is taken as it is. A height of 200 gives max-height:200px
// where the browser supports it and height:200px elsewhere, with a scroll bar when the content is
// longer.
html_object *scroll_div(visual_object *w, const list_record *r, const char *fixed_format_class)
{
    char cs[128];
    if (r->height == -1) {
        std::snprintf(cs, sizeof cs, "%s", fixed_format_class);
    } else {
        int browser = visual_object_browser(w);
        std::snprintf(cs, sizeof cs, "combolist_list@%sheight:%ipx;width:100%%;overflow:auto",
                      browser_supports_max_height(browser) ? "max-" : "", r->height);
    }
    return html_new("div", cs, nullptr, HTML_WITH_END);
}

html_object *box_render(visual_object *w)
{
    list_record *r = rec(w);
    int cells = 0;
    std::vector<collected> entries = collect(w, false, false, &cells);
    bool enabled = (w->flags & VO_ENABLED) != 0;
    // In print, or when disabled without VL_SHOW_DISABLED, just the current entry is shown,
    // without a link. If nothing is current, an empty span takes its place.
    if ((!enabled && !(r->options & VL_SHOW_DISABLED)) || visual_object_print_mode(w)) {
        for (const collected &c : entries)
            if (is_current(r, c))
                return entry_button(r, c, nullptr);
        return html_span(w->class_style ? w->class_style : "", "");
    }
    html_object *outer =
        r->height == -1 ? html_new(nullptr, nullptr, nullptr, HTML_NO_END) : scroll_div(w, r, "");
    html_append_child(outer, html_hidden_input(w->id, ""));
    if (r->options & VL_SORTED)
        sort_entries(entries);
    // At least one cell is assumed, so that an empty list still gives a valid table and the
    // divisions below have no zero.
    int n = std::max(1, cells);
    int per_line = std::max(1, std::min(r->per_line, n));
    // Rounds up: 7 cells at 3 per line need (7 - 1) / 3 + 1 = 3 lines.
    int lines = (n - 1) / per_line + 1;
    bool by_rows = (r->options & VL_BY_ROWS) != 0;
    // Normally a line of entries runs down a column, so per_line is the number of rows. VL_BY_ROWS
    // swaps this and runs the lines across.
    int grid_rows = by_rows ? lines : per_line;
    int grid_columns = by_rows ? per_line : lines;
    html_object *grid = html_table_new(w->class_style, grid_rows, grid_columns);
    html_table_set_nowrap(grid, 0);
    if (r->cellspacing != -1)
        html_set_attr_int(grid, "cellspacing", r->cellspacing);
    if (r->cellpadding != -1)
        html_set_attr_int(grid, "cellpadding", r->cellpadding);
    if (r->width == -100)
        html_set_attr(grid, "width", "100%");
    else if (r->width != -1)
        html_set_attr_int(grid, "width", r->width);
    int p = 0, l = 0;
    for (const collected &c : entries) {
        if (p >= r->per_line) {
            ++l;
            p = 0;
        }
        bool current = is_current(r, c);
        // The current entry has no link, since choosing it again would change nothing, unless
        // VL_SELECTED_CLICKABLE asks for it.
        bool clickable = (!current || (r->options & VL_SELECTED_CLICKABLE)) && enabled && !c.not_selectable;
        html_object *element;
        if (clickable) {
            std::string script = box_script(w, r, c);
            element = entry_button(r, c, script.c_str());
        } else {
            element = entry_button(r, c, nullptr);
        }
        int row = by_rows ? l : p;
        int column = by_rows ? p : l;
        // The columns share the width equally, passed as a negative number: three columns give -33
        // each.
        int width = (r->options & VL_NO_CELL_WIDTH) ? -1 : -(100 / grid_columns);
        if (width == -1 && !(r->options & VL_NO_CELL_WIDTH))
            width = -1;
        // An entry that falls outside the table is not put into it, so its element has to be freed
        // here.
        if (row < grid_rows && column < grid_columns)
            html_table_set_cell(grid, current ? r->selected_class : r->unselected_class, row, column, width,
                                -1, 1, 1, 2, element);
        else
            html_free(element);
        // A break came after this entry, so the next one starts a new line even if this one is not
        // full. This matches the padding that collect counted.
        if (c.ends_line) {
            ++l;
            p = 0;
        } else {
            ++p;
        }
    }
    html_append_child(outer, grid);
    return outer;
}

// Draws the edit field with its button, and the grid of entries while the list is open. The print
// form is a small table without controls.
html_object *combo_render(visual_object *w)
{
    list_record *r = rec(w);
    navigator_object *navigator = visual_object_navigator(w);
    bool enabled = (w->flags & VO_ENABLED) != 0;
    bool print = visual_object_print_mode(w) != 0;
    const char *open_id = navigator ? variables_get(navigator->vars, "ctrl_open") : nullptr;
    // Kept in the record because list_poll compares it with the variable later, to notice that an
    // open list has to close.
    r->open = enabled && !print && open_id && std::strcmp(open_id, w->id) == 0;
    std::vector<collected> entries;
    int n = 0;
    // A closed number list needs just its current entry, so the iterator is asked for that one and
    // the walk is saved. A text list has to be walked, as this question goes by number.
    if (!r->open && !text_keyed(r)) {
        visual_list_entry e{};
        e.counter = -2;
        e.value = r->value;
        if (r->iterator(&e, r->argument, r->binding.user_data)) {
            e.text[VISUAL_LIST_TEXT_SIZE - 1] = 0;
            // The value is taken from the record and not from the iterator, so that is_current
            // matches this entry below.
            entries.push_back(collected{e.text, e.image ? e.image : "", e.image != nullptr,
                                        e.not_selectable != 0, false, r->value});
        }
        n = 1;
    } else {
        entries = collect(w, true, false, &n);
    }
    int per_line = std::max(1, std::min(r->per_line, n));
    const collected *current = nullptr;
    for (const collected &c : entries)
        if (is_current(r, c)) {
            current = &c;
            break;
        }
    if (print) {
        if (!current)
            return nullptr;
        html_object *table = html_table_new(w->class_style, 1, 2);
        html_set_attr(table, "cellpadding", "0");
        html_set_attr(table, "cellspacing", "0");
        int column = 0;
        if (current->has_image) {
            html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
            html_set_attr(img, "src", current->image.c_str());
            html_set_attr(img, "alt", "");
            html_table_set_cell(table, nullptr, 0, column++, -1, -1, 1, 1, 2, img);
        }
        html_table_set_cell(table, nullptr, 0, column++, -1, -1, 1, 1, 2,
                            html_span(w->class_style ? w->class_style : "", current->text.c_str()));
        // The table was made for an image and a text. Without an image one column was filled, and
        // the table is cut down to it.
        html_table_set_columns(table, column);
        return table;
    }
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    html_object *div = html_new("div", "combolist_edit", nullptr, HTML_WITH_END);
    html_append_child(fragment, div);
    if (current && current->has_image) {
        html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
        html_set_attr(img, "src", current->image.c_str());
        html_set_attr(img, "alt", "");
        html_append_child(div, img);
    }
    // A text list shows its own text even when no entry carries it, because the user may have
    // typed it freely.
    const char *shown = text_keyed(r) ? (r->text ? r->text : "") : (current ? current->text.c_str() : "");
    int ajax = visual_object_ajax_active(w);
    safestring *s = safestring_new(256, 256);
    // -1 means that the text cannot be typed, just picked from the list.
    if (r->input_size == -1) {
        html_append_child(div, html_span(w->class_style ? w->class_style : "", shown));
    } else {
        html_object *input =
            html_text_input(w->class_style, w->id, r->input_size, r->input_maxlength, shown, 0);
        html_set_attr(input, "onfocus", "select();");
        if (ajax) {
            safestring_append(s, "do_submit_current_ajax_onchange('");
            js_escape(s, w->id);
            safestring_append(s, "')");
            html_set_attr(input, "onchange", safestring_cstr(s));
        }
        html_set_attr_int(input, "tabindex", r->tab_index);
        if (!enabled)
            html_set_attr(input, "disabled", "disabled");
        html_append_child(div, input);
    }
    // The buffer may still hold the onchange script of the field, which must not run into the
    // button's link.
    safestring_clear(s);
    if (enabled) {
        safestring_append(s, ajax ? "javascript:do_submit_current_ajax('" : "javascript:do_submit_current('");
        js_escape(s, w->id);
        safestring_append(s, ajax ? "',1)" : "')");
    }
    // The button carries the widget's id, by which list_post recognises the click that opens or
    // closes the list.
    html_object *toggle = html_link_button(
        nullptr, w->id, r->open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
        r->open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif",
        enabled ? safestring_cstr(s) : nullptr, enabled);
    html_append_child(div, toggle);
    if (r->options & VL_SORTED)
        sort_entries(entries);
    if (r->open) {
        html_object *list = scroll_div(w, r, "combolist_list@width:100%;");
        // Rounds up as in box_render, with the lines side by side as columns.
        int lines = std::max(1, (std::max(1, n) - 1) / per_line + 1);
        html_object *grid = html_table_new("@width:100%", per_line, lines);
        if (r->cellspacing != -1)
            html_set_attr_int(grid, "cellspacing", r->cellspacing);
        int p = 0, l = 0;
        // The scroll position goes into the links of the full-page submit, which loads the page
        // again. The AJAX link does without it.
        int x = navigator ? variables_get_int(navigator->vars, "scroll_x") : 0;
        int y = navigator ? variables_get_int(navigator->vars, "scroll_y") : 0;
        for (const collected &c : entries) {
            if (p >= r->per_line) {
                ++l;
                p = 0;
            }
            bool is_cur = is_current(r, c);
            html_object *element;
            // In a number list the current entry has no link. In a text list it keeps one, so
            // picking it again still posts its text.
            if (is_cur && !text_keyed(r)) {
                element = entry_button(r, c, nullptr);
            } else {
                safestring_clear(s);
                safestring_append(s, ajax ? "javascript:do_submit_ajax('" : "javascript:do_submit_xy('");
                js_escape(s, w->id);
                safestring_append(s, "','");
                // An entry posts its text and not its number, as if it had been typed. list_post
                // turns it back into a value through the parse callback.
                js_escape(s, c.text.c_str());
                if (ajax) {
                    safestring_append(s, "',1)");
                } else {
                    safestring_append(s, "',");
                    safestring_append_int(s, x);
                    safestring_append(s, ",");
                    safestring_append_int(s, y);
                    safestring_append(s, ")");
                }
                element = entry_button(r, c, safestring_cstr(s));
            }
            if (p < per_line && l < lines)
                html_table_set_cell(grid, is_cur ? r->selected_class : r->unselected_class, p, l, -1, -1, 1,
                                    1, 2, element);
            else
                html_free(element);
            if (c.ends_line) {
                ++l;
                p = 0;
            } else {
                ++p;
            }
        }
        html_append_child(list, grid);
        html_append_child(fragment, list);
    }
    safestring_free(s);
    return fragment;
}

// Frees the binding's data and the strings the record owns. The iterator's argument goes too, but
// only after visual_list_own_iterator_arg; otherwise it belongs to the caller.
void list_destroy(visual_object *w)
{
    list_record *r = rec(w);
    if (!r)
        return;
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    jx_free(r->confirm);
    jx_free(r->text);
    if (r->owns_argument)
        jx_free(r->argument);
    jx_free(r->fallback);
    jx_free(r->selected_class);
    jx_free(r->unselected_class);
    jx_free(r);
    w->private_data = nullptr;
}

list_record *checked(visual_object *w)
{
    // The destroy hook is the type mark: it shows that private_data holds a list_record before it
    // is cast to one.
    JX_ASSERT(w && w->destroy == list_destroy);
    return rec(w);
}

// Common start of the three list forms, which differ in their render function. A caller may bring
// its own widget memory; with null it is allocated here. The iterator is required, because it is
// called without a further test.
visual_object *init(visual_object *w, visual_registry *registry, const char *class_style,
                    widget_binding binding, visual_list_iterator iterator, void *argument,
                    visual_render_function render)
{
    JX_ASSERT(iterator);
    class_init();
    if (!w)
        w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    visual_object_init(w, binding.id ? binding.id(binding.user_data) : nullptr, registry, class_style,
                       list_reset, list_post, render);
    w->base.base.class_rec = &visual_list_class_record.base;
    w->base.meta = &visual_list_meta;
    list_record *r = jx_new(list_record);
    r->iterator = iterator;
    r->argument = argument;
    r->binding = binding;
    // -1 stands for not set in these fields: the renders then leave out the attribute or, for
    // input_size, the edit field.
    r->value = -1;
    r->width = -1;
    r->height = -1;
    r->cellspacing = -1;
    r->cellpadding = -1;
    r->input_size = -1;
    r->input_maxlength = -1;
    r->tab_index = registry->tab_index++;
    w->private_data = r;
    w->destroy = list_destroy;
    w->copy = list_copy;
    w->poll = list_poll;
    return w;
}

// per_line must be at least 1, because the grids are filled by it and list_post takes a positive
// value as the sign to draw the widget again. The class strings are copied, so the caller's may go
// away.
void init_box_fields(visual_object *w, int per_line, int width, const char *selected, const char *unselected)
{
    list_record *r = rec(w);
    JX_ASSERT(per_line >= 1);
    r->per_line = per_line;
    r->width = width;
    r->selected_class = selected ? jx_strdup(selected) : nullptr;
    r->unselected_class = unselected ? jx_strdup(unselected) : nullptr;
}

// Iterators: write a text cut at 127 characters.
void put_text(visual_list_entry *e, const char *text)
{
    std::snprintf(e->text, 128, "%s", text ? text : "");
}

// Without a localizer the key itself is shown. A translation that is empty hides the entry, so a
// text can be switched off per language without touching the list.
int localized_entry(visual_list_entry *e, localizer *loc, const char *key, const char *image)
{
    const char *text = loc ? localize(loc, key) : key;
    put_text(e, text);
    if (!*e->text)
        e->kind = 1;
    e->image = image;
    return 1;
}

// Lists the values up to the terminator, which is not an entry itself. With the values 3, 5, 0 and
// the terminator 0 there are two entries. key builds the text key from the prefix and the value.
int array_iter(visual_list_entry *e, void *argument, const char *(*key)(const char *, uint32_t))
{
    auto *a = static_cast<visual_list_array_arg *>(argument);
    // A counter below -1 asks for the entry of a given value, which this iterator does not answer.
    // The same test stands in the iterators below.
    if (e->counter < -1 || !a || !a->values)
        return 0;
    int index = e->counter + 1;
    if (a->values[index] == a->terminator)
        return 0;
    e->counter = index;
    e->value = a->values[index];
    return localized_entry(e, a->loc, key(a->prefix, static_cast<uint32_t>(e->value)), a->image);
}

} // namespace

visual_object *visual_list_init(visual_object *widget, visual_registry *registry,
                                const visual_list_options &options)
{
    return init(widget, registry, options.class_style, options.binding, options.iterator, options.argument,
                dropdown_render);
}

visual_object *visual_list_new(visual_registry *registry, const visual_list_options &options)
{
    return visual_list_init(nullptr, registry, options);
}

// The grid fields are set after init, which creates the record they are stored in.
visual_object *visual_list_init_box(visual_object *widget, visual_registry *registry,
                                    const visual_list_box_options &options)
{
    visual_object *w = init(widget, registry, options.class_style, options.binding, options.iterator,
                            options.argument, box_render);
    init_box_fields(w, options.per_line, options.width, options.selected_class, options.unselected_class);
    return w;
}

visual_object *visual_list_new_box(visual_registry *registry, const visual_list_box_options &options)
{
    return visual_list_init_box(nullptr, registry, options);
}

visual_object *visual_list_init_combo(visual_object *widget, visual_registry *registry,
                                      const visual_list_combo_options &options)
{
    visual_object *w = init(widget, registry, options.class_style, options.binding, options.iterator,
                            options.argument, combo_render);
    init_box_fields(w, options.per_line, options.width, options.selected_class, options.unselected_class);
    list_record *r = rec(w);
    r->options |= VL_COMBO;
    // Narrowed to 16 bits, so that 65535 becomes -1 and means no edit field, as -1 itself does.
    r->input_size = static_cast<std::int16_t>(options.input_size);
    r->input_maxlength = static_cast<std::int16_t>(options.input_maxlength);
    r->parse = options.parse;
    r->tab_index = registry->tab_index++; // an editable list takes two numbers
    return w;
}

visual_object *visual_list_new_combo(visual_registry *registry, const visual_list_combo_options &options)
{
    return visual_list_init_combo(nullptr, registry, options);
}

// The argument must come from the jx_ allocator, since list_destroy releases it with jx_free.
void visual_list_own_iterator_arg(visual_object *list)
{
    checked(list)->owns_argument = 1;
}

// Each of these setters adds its bit and none takes one away, so an option stays on for the life
// of the list. VL_TEXT_VALUES belongs before the first reset, which fills either the text or the
// number.
#define LIST_OPTION(name, bit)                                                                               \
    void name(visual_object *list)                                                                           \
    {                                                                                                        \
        checked(list)->options |= bit;                                                                       \
    }
LIST_OPTION(visual_list_set_sorted, VL_SORTED)
LIST_OPTION(visual_list_show_when_disabled, VL_SHOW_DISABLED)
LIST_OPTION(visual_list_set_strict, VL_STRICT)
LIST_OPTION(visual_list_text_as_title, VL_TEXT_AS_TITLE)
LIST_OPTION(visual_list_selected_clickable, VL_SELECTED_CLICKABLE)
LIST_OPTION(visual_list_set_by_rows, VL_BY_ROWS)
LIST_OPTION(visual_list_no_cell_width, VL_NO_CELL_WIDTH)
LIST_OPTION(visual_list_set_text_values, VL_TEXT_VALUES)
#undef LIST_OPTION

void visual_list_set_ajax_submit(visual_object *list)
{
    checked(list)->options |= VL_AJAX_SUBMIT;
    // Without this the widget would not count as an AJAX one, and box_script would write the plain
    // submit.
    visual_object_set_ajax(list, 1);
}

// The text is copied. Null removes it, and with it the question, whatever the confirm test says.
void visual_list_set_confirm(visual_object *list, const char *text)
{
    set_text(&checked(list)->confirm, text);
}

void visual_list_set_confirm_test(visual_object *list, visual_list_confirm_test test)
{
    checked(list)->confirm_test = test;
}

void visual_list_set_on_select(visual_object *list, visual_list_on_select callback, void *argument)
{
    list_record *r = checked(list);
    r->on_select = callback;
    r->on_select_argument = argument;
}

void visual_list_set_width(visual_object *list, int width)
{
    checked(list)->width = width;
}

void visual_list_set_height(visual_object *list, int height)
{
    checked(list)->height = height;
}

void visual_list_set_cellspacing(visual_object *list, int value)
{
    checked(list)->cellspacing = value;
}

void visual_list_set_cellpadding(visual_object *list, int value)
{
    checked(list)->cellpadding = value;
}

// -1 turns the edit field of a combo into plain text. The number is narrowed to 16 bits as on
// creation.
void visual_list_set_input_size(visual_object *list, int size)
{
    checked(list)->input_size = static_cast<std::int16_t>(size);
}

void visual_list_set_unknown_text(visual_object *list, const char *text)
{
    set_text(&checked(list)->fallback, text);
}

int visual_list_value(visual_object *list)
{
    return checked(list)->value;
}

// The string belongs to the list and can be freed by the next post or reset. It is meaningful for
// lists keyed by text.
const char *visual_list_text(visual_object *list)
{
    return checked(list)->text;
}

int visual_list_has_value(visual_object *list, int value, int with_hidden)
{
    checked(list);
    return has_value(list, value, with_hidden != 0) ? 1 : 0;
}

// The argument is no pointer but two packed numbers, the first value in the upper 16 bits and the
// last in the lower: 0x00020005 lists 2, 3, 4 and 5. If the first is above the last, the list is
// empty.
int visual_list_iter_range(visual_list_entry *e, void *argument, void *)
{
    auto packed = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
    int first = static_cast<int>(packed >> 16);
    int last = static_cast<int>(packed & 0xffff);
    if (e->counter < -1)
        return 0;
    int value = first + e->counter + 1;
    if (value > last)
        return 0;
    ++e->counter;
    e->value = value;
    std::snprintf(e->text, 128, "%i", value);
    return 1;
}

// Packs the first value into the top 8 bits, the last into the next 8 and the offset into the
// lower 16. 0x01030064 gives the values 1 to 3, shown as 101 to 103, so the stored number can
// differ from the displayed one.
int visual_list_iter_range_offset(visual_list_entry *e, void *argument, void *)
{
    auto packed = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
    int first = static_cast<int>(packed >> 24);
    int last = static_cast<int>((packed >> 16) & 0xff);
    int offset = static_cast<int>(packed & 0xffff);
    if (e->counter < -1)
        return 0;
    int value = first + e->counter + 1;
    if (value > last)
        return 0;
    ++e->counter;
    e->value = value;
    std::snprintf(e->text, 128, "%i", value + offset);
    return 1;
}

// Lists first to last, both included, with a text looked up per value. A value whose translation
// is empty becomes a hidden entry, but the walk goes on behind it.
int visual_list_iter_localized(visual_list_entry *e, void *argument, void *)
{
    auto *a = static_cast<visual_list_localized_arg *>(argument);
    if (e->counter < -1 || !a)
        return 0;
    int value = a->first + e->counter + 1;
    if (value > a->last)
        return 0;
    ++e->counter;
    e->value = value;
    return localized_entry(e, a->loc, loc_key_hex8(a->prefix, static_cast<uint32_t>(value)), a->image);
}

int visual_list_iter_labelled(visual_list_entry *e, void *argument, void *)
{
    auto *a = static_cast<visual_list_labelled_arg *>(argument);
    if (e->counter < -1 || !a)
        return 0;
    int value = a->first + e->counter + 1;
    if (value > a->last)
        return 0;
    ++e->counter;
    e->value = value;
    const char *label = a->loc ? localize(a->loc, a->label) : a->label;
    std::snprintf(e->text, 128, "%s %i", label ? label : "", value + a->offset);
    e->image = a->image;
    return 1;
}

// This and the next two iterators differ only in the function that builds the key from the value.
int visual_list_iter_localized_array(visual_list_entry *e, void *argument, void *)
{
    return array_iter(e, argument, loc_key_hex8);
}

int visual_list_iter_localized_array16(visual_list_entry *e, void *argument, void *)
{
    return array_iter(e, argument, loc_key_hex16);
}

int visual_list_iter_localized_array32(visual_list_entry *e, void *argument, void *)
{
    return array_iter(e, argument, loc_key_hex32);
}

// The array ends with a null pointer. An entry's value is its place, counted from 0, so inserting
// a text shifts the values of those after it unless the list is keyed by text.
int visual_list_iter_texts(visual_list_entry *e, void *argument, void *)
{
    auto *texts = static_cast<const char *const *>(argument);
    if (!texts || e->counter < -1 || !texts[e->counter + 1])
        return 0;
    ++e->counter;
    e->value = e->counter;
    put_text(e, texts[e->counter]);
    return 1;
}

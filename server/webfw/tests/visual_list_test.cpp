// List widget: entry collection, posted values within the offered entries,
// drop-down, box and editable list rendering, standard iterators.
#include "server/webfw/visual_list.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Entries 1..4 with 3 of kind 1; a line break after entry 1 when asked.
struct demo_entries {
    // Lets the iterator report the break; otherwise it steps over that position.
    bool with_break = false;
    // Counts the requests for the text of a single value, so a test can tell them from walks
    // through the entries.
    int lookups = 0;
    // Counts each entry into the iterator, look-ups and its own recursive call included.
    int calls = 0;
};

// Follows the iterator protocol: the counter is -1 before the first entry and the index of the
// last one afterwards, 1 means an entry was filled in and 0 means the end. A counter of -2 asks
// for the text of e->value instead.
int demo_iterator(visual_list_entry *e, void *argument, void *)
{
    auto *d = static_cast<demo_entries *>(argument);
    ++d->calls;
    // The look-up accepts any value, so 99 gives "Entry 99" although the walk does not offer it.
    // The editable list tests depend on this.
    if (e->counter == -2) {
        ++d->lookups;
        std::snprintf(e->text, 128, "Entry %d", e->value);
        return 1;
    }
    // The -100 holds the place of the line break and is not handed out as a value.
    static const int values[] = {1, -100, 2, 3, 4};
    int index = e->counter + 1;
    if (index >= 5)
        return 0;
    e->counter = index;
    int value = values[index];
    if (value == -100) {
        // The counter already stands on the break, so the recursive call moves on to the next
        // entry: from index 1 to index 2, which is value 2.
        if (!d->with_break)
            return demo_iterator(e, argument, nullptr);
        // Only the kind is set, and ordinary entries do not reset it. The caller must therefore
        // pass a cleared kind with each call.
        e->kind = 2;
        return 1;
    }
    e->value = value;
    std::snprintf(e->text, 128, "Entry %d", value);
    if (value == 3)
        e->kind = 1;
    return 1;
}

// The widget keeps the addresses of both the store and the entries, so both must outlive its use.
visual_object *dropdown(visual_registry *reg, bound_store &s, demo_entries &d)
{
    return visual_list_new(reg, {.class_style = nullptr,
                                 .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                 .iterator = demo_iterator,
                                 .argument = &d});
}

// The null pointer ends the list: visual_list_iter_texts gets no count. The texts contain quotes,
// tags, a backslash and a percent sequence, which HTML and script output have to escape in
// different ways.
const char *const kHostile[] = {"<script>alert(1)</script>", "O'Brien", "a\"b\\c", "%27);alert(1);('",
                                nullptr};

// Entries with images, an empty text and texts to escape.
int picture_iterator(visual_list_entry *e, void *, void *)
{
    struct entry {
        int value;
        const char *text;
        const char *image;
    };
    static const entry entries[] = {{5, "", "/i/a.gif"}, {6, "Six & <b>", nullptr}, {7, "x\"y", "a b'c"}};
    int index = e->counter + 1;
    if (index >= 3)
        return 0;
    e->counter = index;
    e->value = entries[index].value;
    // Copying through "%s" with the buffer size keeps percent signs literal and the text within
    // its 128 bytes. The image is only a pointer, which stays valid because the table is static.
    std::snprintf(e->text, 128, "%s", entries[index].text);
    e->image = entries[index].image;
    return 1;
}

TEST_F(ValueWidgets, DropDownOptionsWithImagesAndEmptyTexts)
{
    bound_store s;
    s.value = 5;
    visual_object *w = visual_list_new(reg, {.class_style = nullptr,
                                             .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                             .iterator = picture_iterator});
    visual_object_reset(w);
    // An image adds a style to its option, and an empty text closes the element at once. The
    // apostrophe in the second image name is escaped inside the style attribute.
    EXPECT_EQ(render(w), "<select name=\"f\" tabindex=\"1\">"
                         "<option value=\"5\" style=\"padding-left: 20px; background-image: url(/i/a.gif); "
                         "background-repeat: no-repeat;\" selected/>"
                         "<option value=\"6\">Six &amp; &lt;b&gt;</option>"
                         "<option value=\"7\" style=\"padding-left: 20px; background-image: url(a b&#39;c); "
                         "background-repeat: no-repeat;\">x&quot;y</option></select>");
}

// Three entries, the first not selectable.
int fruit_iterator(visual_list_entry *e, void *, void *)
{
    struct entry {
        int value;
        const char *text;
    };
    static const entry entries[] = {{3, "cherry"}, {1, "apple"}, {2, "Banana"}};
    int index = e->counter + 1;
    if (index >= 3)
        return 0;
    e->counter = index;
    e->value = entries[index].value;
    // The flag is assigned for each entry and not only set for the first, so it cannot stick to
    // the entries that follow in the same structure.
    e->not_selectable = index == 0;
    std::snprintf(e->text, 128, "%s", entries[index].text);
    return 1;
}

// The options in the order of the entries or sorted by text; an entry that
// cannot be chosen is listed only while it is the value; a value no entry
// has comes first as "?".
TEST_F(ValueWidgets, DropDownOrderAndEntriesNotToChoose)
{
    struct row {
        const char *name;
        bool sorted;
        int stored;
        const char *options;
    };
    // Sorting ignores case: by byte values "Banana" would stand before "apple", as B is 0x42 and a
    // is 0x61. The unselectable cherry takes its sorted place when it is the value. With 9 stored,
    // the "?" choice stays in front of the sorted options and cherry is absent.
    const row rows[] = {
        {"in order", false, 1,
         "<option value=\"1\" selected>apple</option><option value=\"2\">Banana</option>"},
        {"in order, the one not to choose is current", false, 3,
         "<option value=\"3\" selected>cherry</option><option value=\"1\">apple</option>"
         "<option value=\"2\">Banana</option>"},
        {"sorted", true, 2, "<option value=\"1\">apple</option><option value=\"2\" selected>Banana</option>"},
        {"sorted, the one not to choose is current", true, 3,
         "<option value=\"1\">apple</option><option value=\"2\">Banana</option>"
         "<option value=\"3\" selected>cherry</option>"},
        {"sorted, unknown value", true, 9,
         "<option value=\"9\" selected>?</option><option value=\"1\">apple</option>"
         "<option value=\"2\">Banana</option>"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store s;
        s.value = r.stored;
        visual_object *w =
            visual_list_new(reg, {.class_style = nullptr,
                                  .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                  .iterator = fruit_iterator});
        if (r.sorted)
            visual_list_set_sorted(w);
        visual_object_reset(w);
        EXPECT_EQ(render(w), std::string("<select name=\"f\" tabindex=\"1\">") + r.options + "</select>");
        visual_registry_clear(reg);
    }
}

// Entries from a table; kind 2 is a line break.
struct table_entry {
    const char *text;
    int value;
    const char *image;
    bool not_selectable;
    unsigned char kind;
};

// The count is kept apart from the array, so several lists can share one array and differ only in
// length.
struct entry_table {
    const table_entry *entries;
    std::size_t count;
};

int table_iterator(visual_list_entry *e, void *argument, void *)
{
    auto *table = static_cast<const entry_table *>(argument);
    const std::size_t index = static_cast<std::size_t>(e->counter + 1);
    // Rejects look-ups, whose counter is -2, as well as the end of the table. A fresh walk with -1
    // gives index 0.
    if (e->counter < -1 || index >= table->count)
        return 0;
    const table_entry &t = table->entries[index];
    e->counter = static_cast<std::int32_t>(index);
    // Every member is written for each entry, so nothing is left over from the one before.
    e->value = t.value;
    std::snprintf(e->text, 128, "%s", t.text);
    e->image = t.image;
    e->not_selectable = t.not_selectable;
    e->kind = t.kind;
    return 1;
}

// Each text ends in its own value, so the same table serves lists keyed by number and lists keyed
// by text: "Entry 2" and 2 mean the same option.
const table_entry kFive[] = {{"Entry 0", 0, nullptr, false, 0},
                             {"Entry 1", 1, nullptr, false, 0},
                             {"Entry 2", 2, nullptr, false, 0},
                             {"Entry 3", 3, nullptr, false, 0},
                             {"Entry 4", 4, nullptr, false, 0}};
// The third text holds bytes above 0x7F in a single-byte encoding, and the last one is empty and
// so is written without content.
const table_entry kHostileEntries[] = {{"<script>alert(1)</script>", 1, nullptr, false, 0},
                                       {"O'Brien & \"Sons\"", 2, nullptr, false, 0},
                                       {"M\xfcller \xa4", 3, nullptr, false, 0},
                                       {"", 4, nullptr, false, 0}};
// The last two entries have the same text but different images, so options compared by text alone
// would get the wrong style.
const table_entry kStyled[] = {{"", 5, "/i/a.gif", false, 0},
                               {"Six & <b>", 6, nullptr, false, 0},
                               {"x\"y", 7, "a b'c", false, 0},
                               {"x\"y", 8, "/i/a.gif", false, 0}};
// Combines the special cases: an entry that cannot be chosen, a break that carries the same value
// 0, a kind-1 entry, and value 1 occurring twice.
const table_entry kMixed[] = {{"Entry 0", 0, nullptr, true, 0},  {"Entry 1", 1, nullptr, false, 0},
                              {"", 0, nullptr, false, 2},        {"Entry 2", 2, nullptr, false, 1},
                              {"Entry 3", 3, nullptr, false, 0}, {"Entry 1", 1, nullptr, false, 0}};
const table_entry kOther[] = {{"Other", -7, nullptr, false, 0}};

const entry_table kFiveList{kFive, 5};
// A prefix of the same array: its texts match those of the longer list, and only the length tells
// them apart.
const entry_table kFirstThree{kFive, 3};
const entry_table kHostileList{kHostileEntries, 4};
const entry_table kStyledList{kStyled, 4};
const entry_table kMixedList{kMixed, 6};
const entry_table kOtherList{kOther, 1};
// The pointer is valid but the count is 0, so the first call of the iterator already ends the
// walk.
const entry_table kEmptyList{kFive, 0};
const entry_table kUnchoosableOnly{kMixed, 1};

// One drop-down to render. The text decides the kind of list: null means keyed by number with the
// member value as the stored one, anything else means keyed by text.
struct dropdown_case {
    const char *name;
    const entry_table *entries;
    int value;
    const char *text; // text-keyed lists: the value
    bool sorted;
    bool strict;
};

// A page shows one list in many drop-downs, whose options are written once
// and then taken for each drop-down with its own selected mark.  Each
// drop-down of a sequence that shares, changes, lengthens and shortens
// lists must render the same bytes as when its options are written anew.
TEST_F(ValueWidgets, DropDownsSharingAListRenderAsWrittenAlone)
{
    // The order is part of the test, because each case meets the options its predecessor left
    // behind. Neighbours change one thing at a time, such as the selected value, the length, the
    // key type, the image or the sorting.
    const dropdown_case cases[] = {
        {"five, 1 selected", &kFiveList, 1, nullptr, false, false},
        {"same list, 3 selected", &kFiveList, 3, nullptr, false, false},
        {"same list, first selected", &kFiveList, 0, nullptr, false, false},
        {"same list, last selected", &kFiveList, 4, nullptr, false, false},
        {"same list, unknown value", &kFiveList, 42, nullptr, false, false},
        {"shorter list", &kFirstThree, 2, nullptr, false, false},
        {"longer again", &kFiveList, 4, nullptr, false, false},
        {"as texts", &kFiveList, 0, "Entry 2", false, false},
        {"as texts, none chosen", &kFiveList, 0, "Entry 9", false, false},
        {"as numbers again", &kFiveList, 2, nullptr, false, false},
        {"hostile texts", &kHostileList, 2, nullptr, false, false},
        {"hostile texts, empty one selected", &kHostileList, 4, nullptr, false, false},
        {"hostile texts as texts", &kHostileList, 0, "O'Brien & \"Sons\"", false, false},
        {"styled", &kStyledList, 5, nullptr, false, false},
        {"styled, same text other image", &kStyledList, 8, nullptr, false, false},
        {"not selectable, hidden and break", &kMixedList, 1, nullptr, false, false},
        {"the one not to choose selected", &kMixedList, 0, nullptr, false, false},
        {"the hidden one selected", &kMixedList, 2, nullptr, false, false},
        {"the hidden one selected, strict", &kMixedList, 2, nullptr, false, true},
        {"sorted", &kMixedList, 3, nullptr, true, false},
        {"sorted, same list, other value", &kMixedList, 1, nullptr, true, false},
        {"styled sorted", &kStyledList, 7, nullptr, true, false},
        {"empty list", &kEmptyList, 0, nullptr, false, false},
        {"empty list, as texts", &kEmptyList, 0, "", false, false},
        {"five after the empty one", &kFiveList, 1, nullptr, false, false},
        {"only an entry not to choose, unknown value", &kUnchoosableOnly, 9, nullptr, false, false},
    };
    // Creates a drop-down for a case and loads its value. The store is passed by reference and
    // kept by the widget, so the caller has to keep it alive and in place.
    auto make = [&](const dropdown_case &c, bound_store &s) {
        const bool texts = c.text != nullptr;
        // A std::string must not be assigned from a null pointer, so numeric cases leave the text
        // alone.
        if (texts)
            s.text = c.text;
        s.value = c.value;
        visual_object *w = visual_list_new(
            reg, {.class_style = nullptr,
                  .binding = texts ? widget_binding{nullptr, store_set_text, store_get_text, store_id, &s}
                                   : widget_binding{nullptr, store_set_int, store_get_int, store_id, &s},
                  .iterator = table_iterator,
                  .argument = const_cast<entry_table *>(c.entries)});
        if (texts)
            visual_list_set_text_values(w);
        if (c.sorted)
            visual_list_set_sorted(w);
        if (c.strict)
            visual_list_set_strict(w);
        // The reset loads the stored value, so it comes last, once the list knows whether it holds
        // numbers or texts.
        visual_object_reset(w);
        return w;
    };
    // Its single entry, "Other" with value -7, occurs in none of the lists under test, so
    // rendering it replaces any options kept from them.
    const dropdown_case other{"other", &kOtherList, -7, nullptr, false, false};
    bound_store other_store;
    visual_object *evict = make(other, other_store);
    // Rendered in sequence, each tree serialized after the whole sequence
    // (as a page is), then each drop-down alone after a different list.
    std::vector<bound_store> stores(std::size(cases));
    std::vector<html_object *> trees;
    std::vector<visual_object *> widgets;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        widgets.push_back(make(cases[i], stores[i]));
        trees.push_back(visual_object_render(widgets.back()));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Serialized only now, after all the later renders. A tree whose shared options were
        // altered by a following drop-down would show the wrong selection here.
        const std::string in_sequence = html_to_string(trees[i]);
        html_free(trees[i]);
        // Renders the other list and drops the result, so that the next render of this widget has
        // to write its options again.
        html_free(visual_object_render(evict));
        EXPECT_EQ(in_sequence, render(widgets[i]));
        EXPECT_EQ(in_sequence, render(widgets[i])); // taken from the kept options
    }
}

// What two drop-downs of one list show: the same options, each with its own
// selected one, a stored value no entry has as "?".
TEST_F(ValueWidgets, DropDownsSharingAListKeepTheirOwnSelection)
{
    bound_store first, second, third;
    first.value = 1;
    second.value = 2;
    third.value = 9;
    visual_object *widgets[3];
    // Pairs each widget with its own store, while all three use the same table. A selection that
    // shows up in a neighbour must then come from the shared options.
    bound_store *stores[] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i) {
        widgets[i] =
            visual_list_new(reg, {.class_style = nullptr,
                                  .binding = {nullptr, store_set_int, store_get_int, store_id, stores[i]},
                                  .iterator = table_iterator,
                                  .argument = const_cast<entry_table *>(&kFirstThree)});
        visual_object_reset(widgets[i]);
    }
    EXPECT_EQ(render(widgets[0]), "<select name=\"f\" tabindex=\"1\"><option value=\"0\">Entry 0</option>"
                                  "<option value=\"1\" selected>Entry 1</option>"
                                  "<option value=\"2\">Entry 2</option></select>");
    // The tabindex goes up with each render while the options stay the same, so it must be written
    // per drop-down and not kept with the options.
    EXPECT_EQ(render(widgets[1]), "<select name=\"f\" tabindex=\"2\"><option value=\"0\">Entry 0</option>"
                                  "<option value=\"1\">Entry 1</option>"
                                  "<option value=\"2\" selected>Entry 2</option></select>");
    EXPECT_EQ(render(widgets[2]), "<select name=\"f\" tabindex=\"3\"><option value=\"9\" selected>?</option>"
                                  "<option value=\"0\">Entry 0</option><option value=\"1\">Entry 1</option>"
                                  "<option value=\"2\">Entry 2</option></select>");
    // An empty list writes an empty element.
    bound_store none;
    // The stored text is empty and no entry matches it, yet no "?" choice is added, so the element
    // stays without content.
    visual_object *empty =
        visual_list_new(reg, {.class_style = nullptr,
                              .binding = {nullptr, store_set_text, store_get_text, store_id, &none},
                              .iterator = table_iterator,
                              .argument = const_cast<entry_table *>(&kEmptyList)});
    visual_list_set_text_values(empty);
    visual_object_reset(empty);
    EXPECT_EQ(render(empty), "<select name=\"f\" tabindex=\"4\"/>");
}

TEST_F(ValueWidgets, DropDownPostsStayWithinTheEntries)
{
    struct row {
        const char *name;
        bool strict;
        int stored;
        const char *posted;
        int result;
        int sets;
    };
    // A posted value counts only if an entry has it. The number in the overflow row is just below
    // 10^20 and exceeds 64 bits, so it must be refused and not wrapped into some offered value.
    // The kind-1 entry 3 can be posted in a normal list, even when it is not the current value,
    // but not in a strict one.
    const row rows[] = {
        {"an offered value", false, 1, "f=2", 2, 1},
        {"empty text changes nothing", false, 1, "f=", 1, 0},
        {"a value no entry has", false, 1, "f=77", 1, 0},
        {"overflowing number", false, 1, "f=99999999999999999999", 1, 0},
        {"kind-1 entry counts when not strict", false, 1, "f=3", 3, 1},
        {"kind-1 entry does not count when strict", true, 1, "f=3", 1, 0},
        {"strict and offered", true, 1, "f=4", 4, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store s;
        s.value = r.stored;
        // Fresh entries for each row. Like the store, they end with the round, so the registry is
        // cleared before that.
        demo_entries d;
        visual_object *w = dropdown(reg, s, d);
        if (r.strict)
            visual_list_set_strict(w);
        visual_object_reset(w);
        post(r.posted);
        EXPECT_EQ(s.value, r.result);
        EXPECT_EQ(s.sets, r.sets);
        visual_registry_clear(reg);
    }
}

TEST_F(ValueWidgets, DropDownRendering)
{
    bound_store s;
    s.value = 3;
    demo_entries d;
    d.with_break = true;
    visual_object *w = dropdown(reg, s, d);
    visual_object_reset(w);
    // The kind-1 entry is listed while current; a line break shows nothing.
    EXPECT_EQ(render(w), "<select name=\"f\" tabindex=\"1\"><option value=\"1\">Entry 1</option>"
                         "<option value=\"2\">Entry 2</option><option value=\"3\" selected>Entry 3</option>"
                         "<option value=\"4\">Entry 4</option></select>");
    // Changing the store alone does not reach the widget, which holds its own value until the next
    // reset.
    s.value = 1;
    visual_object_reset(w);
    EXPECT_EQ(render(w).find("Entry 3"), std::string::npos);
    // A strict list hides the kind-1 entry even while it is the value; the same stored 3 listed it
    // before.
    visual_list_set_strict(w);
    s.value = 3;
    visual_object_reset(w);
    EXPECT_EQ(render(w).find("Entry 3"), std::string::npos);
    // A stored value no entry carries stays selected as a choice "?", so
    // a submit of the page posts it back (and changes nothing).
    s.value = 42;
    visual_object_reset(w);
    // Searching backwards from position 0 makes this a test for the beginning of the text: the "?"
    // option must come first.
    EXPECT_EQ(render(w).rfind("<select name=\"f\" tabindex=\"1\"><option value=\"42\" selected>?</option>"
                              "<option value=\"1\">Entry 1</option>",
                              0),
              0u);
    post("f=42");
    EXPECT_EQ(s.value, 42);
    // With a text for unknown values the whole drop-down is replaced by that text, escaped,
    // instead of offering a "?" choice.
    visual_list_set_unknown_text(w, "unknown <x>");
    s.value = 42;
    visual_object_reset(w);
    EXPECT_EQ(render(w), "unknown &lt;x&gt;");
    s.value = 2;
    visual_object_reset(w);
    // A disabled list shows only the text of its current entry. The class set next applies to this
    // plain form and wraps it in a div.
    visual_object_set_enabled(w, 0);
    EXPECT_EQ(render(w), "Entry 2");
    visual_object_set_text(w, "sel");
    EXPECT_EQ(render(w), "<div class=\"sel\">Entry 2</div>");
    visual_object_set_enabled(w, 1);
    visual_list_set_ajax_submit(w);
    EXPECT_NE(scripts(w).find("onchange=\"do_submit_ajax_form_current('f',1,1)\""), std::string::npos);
}

TEST_F(ValueWidgets, TextListsEscapeHostileEntries)
{
    bound_store s;
    s.text = "O'Brien";
    visual_object *w =
        visual_list_new(reg, {.class_style = nullptr,
                              .binding = {nullptr, store_set_text, store_get_text, store_id, &s},
                              .iterator = visual_list_iter_texts,
                              .argument = const_cast<char **>(kHostile)});
    // Switches the list to texts as values, so a post is checked against the entry texts and not
    // against numbers.
    visual_list_set_text_values(w);
    visual_object_reset(w);
    std::string html = scripts(w);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("<option value=\"&lt;script&gt;alert(1)&lt;/script&gt;\">&lt;script&gt;"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<option value=\"O'Brien\" selected>O'Brien</option>"), std::string::npos) << html;
    post("f=a%22b%5Cc");
    EXPECT_EQ(s.text, "a\"b\\c");
    // The plus sign decodes to a space. No entry reads "not there", so the store keeps its text
    // and the count stays at the one set from the valid post.
    post("f=not+there");
    EXPECT_EQ(s.text, "a\"b\\c");
    EXPECT_EQ(s.sets, 1);

    // The box writes texts into javascript: links through the JS escaper.
    bound_store b;
    b.id = "b";
    // Matches no entry, so none of them is current. The current entry of a box has no link, and
    // here each one must show how its text is escaped.
    b.text = "none";
    visual_object *box =
        visual_list_new_box(reg, {.binding = {nullptr, store_set_text, store_get_text, store_id, &b},
                                  .iterator = visual_list_iter_texts,
                                  .argument = const_cast<char **>(kHostile),
                                  .per_line = 4,
                                  .selected_class = "on",
                                  .unselected_class = "off"});
    visual_list_set_text_values(box);
    visual_list_set_confirm(box, "Sure');alert(1);('?");
    visual_object_reset(box);
    html = scripts(box);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    // The apostrophes in both the entry and the question become \x27, so neither can end the
    // script string it stands in.
    EXPECT_NE(html.find("do_submit_cf('b','O\\x27Brien','Sure\\x27);alert(1);(\\x27?')"), std::string::npos)
        << html;
    post("b=O%27Brien");
    EXPECT_EQ(b.text, "O'Brien");
}

TEST_F(ValueWidgets, BoxGridLayout)
{
    bound_store s;
    s.value = 2;
    demo_entries d;
    // The entries offered are 1, 2 and 4, with 3 left out as kind 1. At two per line the lines are
    // columns at first: 1 and 2 form the first column and 4 the second, so the first table row
    // reads 1, 4.
    visual_object *w =
        visual_list_new_box(reg, {.binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                  .iterator = demo_iterator,
                                  .argument = &d,
                                  .per_line = 2,
                                  .selected_class = "on",
                                  .unselected_class = "off"});
    visual_object_reset(w);
    std::string html = scripts(w);
    // Three entries (kind 1 left out), two per line, lines are columns.
    EXPECT_NE(html.find("<input type=\"hidden\" name=\"f\" value=\"\">"), std::string::npos) << html;
    EXPECT_NE(html.find("do_submit('f',1)"), std::string::npos) << html;
    EXPECT_EQ(html.find("do_submit('f',2)"), std::string::npos) << html; // current: no link
    size_t first_row = html.find("<tr>");
    size_t second_row = html.find("<tr>", first_row + 1);
    // Without a second row the cut below would run to the end of the page, and the checks for the
    // first row would prove nothing.
    ASSERT_NE(second_row, std::string::npos) << html;
    std::string row0 = html.substr(first_row, second_row - first_row);
    EXPECT_NE(row0.find("Entry 1"), std::string::npos) << html;
    EXPECT_NE(row0.find("Entry 4"), std::string::npos) << html;
    // Now the lines are rows: the first one reads 1, 2 and the second holds 4. Finding "Entry 2"
    // in the first row is what tells the two layouts apart.
    visual_list_set_by_rows(w);
    html = scripts(w);
    first_row = html.find("<tr>");
    second_row = html.find("<tr>", first_row + 1);
    row0 = html.substr(first_row, second_row - first_row);
    EXPECT_NE(row0.find("Entry 2"), std::string::npos) << html;
    // Disabled: only the current entry, without link.
    visual_object_set_enabled(w, 0);
    html = scripts(w);
    EXPECT_EQ(html.find("Entry 1"), std::string::npos) << html;
    EXPECT_NE(html.find("Entry 2"), std::string::npos) << html;
    // Brings back the other entries of a disabled box, but still without links, so nothing can be
    // chosen.
    visual_list_show_when_disabled(w);
    html = scripts(w);
    EXPECT_NE(html.find("Entry 1"), std::string::npos) << html;
    EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;
}

TEST_F(ValueWidgets, EditableListKeepsAValueWhoseShownTextComesBack)
{
    // An entry's text may be cut short and no longer parse: posting it back
    // unchanged keeps the value; other text still goes through the parse.
    bound_store s;
    // No entry has the value 7; its text "Entry 7" comes from the look-up. The parse function
    // returns 0 for any text, so a stored 0 shows that it ran.
    s.value = 7;
    demo_entries d;
    visual_object *w =
        visual_list_new_combo(reg, {.class_style = "combo",
                                    .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                    .iterator = demo_iterator,
                                    .argument = &d,
                                    .selected_class = "on",
                                    .unselected_class = "off",
                                    .input_size = 8,
                                    .input_maxlength = 20,
                                    .parse = [](const char *, int, void *, void *, int) { return 0; }});
    visual_object_reset(w);
    // Decodes to exactly the text shown for 7, so the value stays and the parse result is not
    // used. "Entry 8" in the next post differs and is stored as 0.
    post("f=Entry+7");
    EXPECT_EQ(s.value, 7);
    post("f=Entry+8");
    EXPECT_EQ(s.value, 0);
}

TEST_F(ValueWidgets, EditableListOpensAndParses)
{
    bound_store s;
    s.value = 2;
    demo_entries d;
    visual_object *w =
        visual_list_new_combo(reg, {.class_style = "combo",
                                    .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                    .iterator = demo_iterator,
                                    .argument = &d,
                                    .selected_class = "on",
                                    .unselected_class = "off",
                                    .input_size = 8,
                                    .input_maxlength = 20,
                                    .parse = [](const char *text, int, void *, void *, int) {
                                        // Accepts both an entry's text and a bare number. "Entry
                                        // 4" starts with E, so six characters are skipped and "4"
                                        // is read; "17" is read from its start.
                                        return std::atoi(text + (text[0] == 'E' ? 6 : 0));
                                    }});
    visual_object_reset(w);
    // Only the calls are set back, not the look-ups. One call and one look-up in total mean that a
    // closed list fetches just the text of its value, does not walk the entries, and that the
    // reset made no look-up.
    d.calls = 0;
    std::string html = scripts(w);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.lookups, 1);
    EXPECT_NE(html.find("value=\"Entry 2\""), std::string::npos) << html;
    EXPECT_NE(html.find("bingo_open_off.gif"), std::string::npos) << html;
    // The open button posts "clicked" = the id: the list opens.
    variables_set(nav->vars, "clicked", "f");
    post("f=Entry+2");
    EXPECT_STREQ(variables_get(nav->vars, "ctrl_open"), "f");
    visual_object_reset(w);
    html = scripts(w);
    // The open list links each entry by its text, with the space as %20. That text returns as a
    // normal post and goes through the parse function.
    EXPECT_NE(html.find("do_submit_xy('f','Entry%204',0,0)"), std::string::npos) << html;
    EXPECT_NE(html.find("bingo_close_off.gif"), std::string::npos) << html;
    // Left in place, the next post would count as another press of the open button.
    variables_remove(nav->vars, "clicked");
    post("f=Entry+4");
    EXPECT_EQ(s.value, 4);
    // Free typing goes through the parse function.
    post("f=17");
    EXPECT_EQ(s.value, 17);

    // Another list opening makes this one report a change.
    variables_set(nav->vars, "ctrl_open", "other");
    EXPECT_EQ(visual_object_poll(w), 1);
    reg->print_mode = 1;
    // No entry offers 99, but the look-up still names it, so print mode shows a text for it and
    // leaves the input out.
    s.value = 99;
    visual_object_reset(w);
    html = scripts(w);
    EXPECT_NE(html.find("<span class=\"combo\">Entry 99</span>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<input"), std::string::npos) << html;
}

TEST_F(ValueWidgets, StandardIterators)
{
    // Walks an iterator to its end and writes each entry as value=text, with a star for a kind
    // other than 0. Text and kind are cleared between calls because an iterator may leave them
    // untouched; the counter must stay, as it holds the position.
    auto texts = [](visual_list_iterator it, void *arg) {
        std::string out;
        visual_list_entry e{};
        e.counter = -1;
        while (it(&e, arg, nullptr)) {
            out += std::to_string(e.value) + "=" + e.text + (e.kind ? "*" : "") + ";";
            e.text[0] = 0;
            e.kind = 0;
        }
        return out;
    };
    // The range is packed into the pointer itself: the first value in the upper 16 bits and the
    // last in the lower 16, both included. So (3 << 16) | 5 gives 3, 4, 5.
    EXPECT_EQ(texts(visual_list_iter_range, reinterpret_cast<void *>(std::uintptr_t{(3u << 16) | 5u})),
              "3=3;4=4;5=5;");
    // Three numbers are packed here: first value 1 from bit 24, last value 3 from bit 16, and the
    // offset 100 below. The offset changes only the text, so value 1 shows as 101.
    EXPECT_EQ(texts(visual_list_iter_range_offset,
                    reinterpret_cast<void *>(std::uintptr_t{(1u << 24) | (3u << 16) | 100u})),
              "1=101;2=102;3=103;");
    const char *list[] = {"a", "b", nullptr};
    EXPECT_EQ(texts(visual_list_iter_texts, list), "0=a;1=b;");
    // A null list counts as an empty one.
    EXPECT_EQ(texts(visual_list_iter_texts, nullptr), "");
    // Label, first value, last value and offset: value 1 with offset 10 reads "Port 11".
    visual_list_labelled_arg labelled{"Port", 1, 2, 10, nullptr, nullptr};
    EXPECT_EQ(texts(visual_list_iter_labelled, &labelled), "1=Port 11;2=Port 12;");
    int values[] = {5, 7, -2};
    // The -2 is passed as the end mark, so the walk stops before that element. Each text is built
    // from the prefix and the value as four hex digits: 7 gives "k_0x0007".
    visual_list_array_arg array{"k", values, -2, nullptr, nullptr};
    EXPECT_EQ(texts(visual_list_iter_localized_array16, &array), "5=k_0x0005;7=k_0x0007;");
    // Texts are cut at 127 characters.
    std::string longer(300, 'x');
    const char *one[] = {longer.c_str(), nullptr};
    visual_list_entry e{};
    e.counter = -1;
    ASSERT_EQ(visual_list_iter_texts(&e, one, nullptr), 1);
    EXPECT_EQ(std::string(e.text).size(), 127u);
    // No look-up answers.
    e.counter = -2;
    // With a counter of -2 this iterator returns 0, so a caller has to find the text of a value by
    // walking the entries.
    EXPECT_EQ(visual_list_iter_range(&e, reinterpret_cast<void *>(std::uintptr_t{5}), nullptr), 0);
}

} // namespace

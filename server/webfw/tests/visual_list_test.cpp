// List widget: entry collection, posted values within the offered entries,
// drop-down, box and editable list rendering, standard iterators.
#include "server/webfw/visual_list.h"

#include <cstdint>

#include "server/base/variables.h"
#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Entries 1..4 with 3 of kind 1; a line break after entry 1 when asked.
struct demo_entries {
    bool with_break = false;
    int lookups = 0;
    int calls = 0;
};

int demo_iterator(visual_list_entry *e, void *argument, void *)
{
    auto *d = static_cast<demo_entries *>(argument);
    ++d->calls;
    if (e->counter == -2) {
        ++d->lookups;
        std::snprintf(e->text, 128, "Entry %d", e->value);
        return 1;
    }
    static const int values[] = {1, -100, 2, 3, 4};
    int index = e->counter + 1;
    if (index >= 5)
        return 0;
    e->counter = index;
    int value = values[index];
    if (value == -100) {
        if (!d->with_break)
            return demo_iterator(e, argument, nullptr);
        e->kind = 2;
        return 1;
    }
    e->value = value;
    std::snprintf(e->text, 128, "Entry %d", value);
    if (value == 3)
        e->kind = 1;
    return 1;
}

visual_object *dropdown(visual_registry *reg, bound_store &s, demo_entries &d)
{
    return visual_list_new(reg, {.class_style = nullptr,
                                 .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                 .iterator = demo_iterator,
                                 .argument = &d});
}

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
    s.value = 1;
    visual_object_reset(w);
    EXPECT_EQ(render(w).find("Entry 3"), std::string::npos);
    visual_list_set_strict(w);
    s.value = 3;
    visual_object_reset(w);
    EXPECT_EQ(render(w).find("Entry 3"), std::string::npos);
    // A stored value no entry carries stays selected as a choice "?", so
    // a submit of the page posts it back (and changes nothing).
    s.value = 42;
    visual_object_reset(w);
    EXPECT_EQ(render(w).rfind("<select name=\"f\" tabindex=\"1\"><option value=\"42\" selected>?</option>"
                              "<option value=\"1\">Entry 1</option>",
                              0),
              0u);
    post("f=42");
    EXPECT_EQ(s.value, 42);
    visual_list_set_unknown_text(w, "unknown <x>");
    s.value = 42;
    visual_object_reset(w);
    EXPECT_EQ(render(w), "unknown &lt;x&gt;");
    s.value = 2;
    visual_object_reset(w);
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
    post("f=not+there");
    EXPECT_EQ(s.text, "a\"b\\c");
    EXPECT_EQ(s.sets, 1);

    // The box writes texts into javascript: links through the JS escaper.
    bound_store b;
    b.id = "b";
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
    ASSERT_NE(second_row, std::string::npos) << html;
    std::string row0 = html.substr(first_row, second_row - first_row);
    EXPECT_NE(row0.find("Entry 1"), std::string::npos) << html;
    EXPECT_NE(row0.find("Entry 4"), std::string::npos) << html;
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
                                        return std::atoi(text + (text[0] == 'E' ? 6 : 0));
                                    }});
    visual_object_reset(w);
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
    EXPECT_NE(html.find("do_submit_xy('f','Entry%204',0,0)"), std::string::npos) << html;
    EXPECT_NE(html.find("bingo_close_off.gif"), std::string::npos) << html;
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
    s.value = 99;
    visual_object_reset(w);
    html = scripts(w);
    EXPECT_NE(html.find("<span class=\"combo\">Entry 99</span>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<input"), std::string::npos) << html;
}

TEST_F(ValueWidgets, StandardIterators)
{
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
    EXPECT_EQ(texts(visual_list_iter_range, reinterpret_cast<void *>(std::uintptr_t{(3u << 16) | 5u})),
              "3=3;4=4;5=5;");
    EXPECT_EQ(texts(visual_list_iter_range_offset,
                    reinterpret_cast<void *>(std::uintptr_t{(1u << 24) | (3u << 16) | 100u})),
              "1=101;2=102;3=103;");
    const char *list[] = {"a", "b", nullptr};
    EXPECT_EQ(texts(visual_list_iter_texts, list), "0=a;1=b;");
    EXPECT_EQ(texts(visual_list_iter_texts, nullptr), "");
    visual_list_labelled_arg labelled{"Port", 1, 2, 10, nullptr, nullptr};
    EXPECT_EQ(texts(visual_list_iter_labelled, &labelled), "1=Port 11;2=Port 12;");
    int values[] = {5, 7, -2};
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
    EXPECT_EQ(visual_list_iter_range(&e, reinterpret_cast<void *>(std::uintptr_t{5}), nullptr), 0);
}

} // namespace

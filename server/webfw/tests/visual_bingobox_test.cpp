// Bingo box: grid geometry, maximum, collapsed form, static form, posts
// (including values the page never offered) and escaping.
#include "server/webfw/visual_bingobox.h"

#include <cstdio>
#include <cstring>

#include "server/base/variables.h"
#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Checks a grid of entries whose on/off states are single bits. A bits_store holds the bits,
// iterate offers the entries as an offer describes them, and Bingo::box joins both in a widget and
// loads it. The store must therefore be filled before box is called, and the store and the offer
// must live as long as the widget is used; tests that loop clear the registry while both are still
// in scope. Posts then change the store through bits_set, and renderings are compared as text.
struct bits_store {
    unsigned char bits[8] = {};
    int sets = 0;
    const char *id = "b";
};

void bits_set(void *user, const void *value, int size)
{
    auto *s = static_cast<bits_store *>(user);
    // The size is in bytes and must not exceed the eight of the store, which are enough for 64
    // entries.
    std::memcpy(s->bits, value, static_cast<std::size_t>(size));
    ++s->sets;
}
void bits_get(void *user, void *out, int size)
{
    std::memcpy(out, static_cast<bits_store *>(user)->bits, static_cast<std::size_t>(size));
}
const char *bits_id(void *user)
{
    return static_cast<bits_store *>(user)->id;
}

// Offers entries 0..count-1 named "E<i>"; entries listed in hidden are not
// offered, those in frozen are not clickable.
struct offer {
    int count;
    unsigned hidden = 0;
    unsigned frozen = 0;
    const char *name = nullptr; // every entry's text when set
};

// Moves to the next entry and fills it in, or returns 0 when there is none left. The position is
// raised before it is tested, so the caller has to start at -1 to be offered entry 0: with a count
// of 3 the calls return 1 for positions 0, 1 and 2, then 0.
int iterate(bingobox_entry *e, void *argument, void *)
{
    auto *o = static_cast<offer *>(argument);
    if (++e->position >= o->count)
        return 0;
    // The name is an argument and not the format, since some of the tests' names contain percent
    // signs; a long name is cut to the size of the text field.
    if (o->name)
        std::snprintf(e->text, sizeof e->text, "%s", o->name);
    else
        std::snprintf(e->text, sizeof e->text, "E%i", e->position);
    // Bit i of a mask belongs to entry i: a hidden mask of 0x0a keeps back entries 1 and 3.
    // Positions must stay below the number of bits in the mask.
    e->unavailable = (o->hidden >> e->position) & 1;
    e->not_clickable = (o->frozen >> e->position) & 1;
    return 1;
}

int count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Entry i is bit i % 8 of byte i / 8, counted from the lowest bit: entry 10 is bit 2 of byte 1.
bool on(const bits_store &s, int i)
{
    return s.bits[i / 8] >> (i % 8) & 1;
}

class Bingo : public ValueWidgets
{
  protected:
    // The closing reset loads the stored bits into the widget. A max of 99 is above every number
    // of entries used here, so it sets no limit.
    visual_object *box(bits_store &s, offer &o, int entries, int max, int layout)
    {
        visual_object *w = visual_bingobox_new(reg, {.class_style = "grid",
                                                     .binding = {nullptr, bits_set, bits_get, bits_id, &s},
                                                     .iterator = iterate,
                                                     .argument = &o,
                                                     .entries = entries,
                                                     .max_selected = max,
                                                     .layout = layout});
        visual_object_reset(w);
        return w;
    }
};

TEST_F(Bingo, GridGeometry)
{
    struct row {
        const char *name;
        int entries, layout;
        const char *label;
        int rows, columns;
    };
    // A positive layout gives the number of rows, a negative one the number of columns: 10 entries
    // with -2 make 5 rows of 2. Ten rows asked for 3 entries shrink to 3. In the last case 4
    // entries in 2 rows need 2 columns, and the label adds a third row.
    const row rows[] = {
        {"4 rows by 8 columns", 32, 4, nullptr, 4, 8},
        {"-2 gives 2 columns", 10, -2, nullptr, 5, 2},
        {"rows at most the entries", 3, 10, nullptr, 3, 1},
        {"label row reserved when open", 4, 2, "All", 3, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bits_store s;
        offer o{r.entries};
        visual_object *w = box(s, o, r.entries, 99, r.layout);
        if (r.label)
            visual_bingobox_set_all_label(w, r.label);
        std::string html = render(w);
        EXPECT_EQ(count(html, "<tr"), r.rows);
        // No bit is set, so each entry offers the set action "s" with its number. The quotes are
        // entities because the script stands in an attribute.
        EXPECT_EQ(count(html, "do_submit_ajax(&#39;b&#39;,&#39;s%20"), r.entries);
        // column-wise filling: the second entry sits below the first
        std::size_t first_row_end = html.find("</tr>");
        if (r.rows > 1 && !r.label) {
            // The closing bracket in the searched text keeps E10 to E19 from matching.
            EXPECT_EQ(html.substr(0, first_row_end).find(">E1<"), std::string::npos) << html;
        }
        EXPECT_NE(first_row_end, std::string::npos);
        // The label has the first row to itself, in a single cell.
        EXPECT_EQ(count(html.substr(0, first_row_end), "<td"), r.label ? 1 : r.columns);
        visual_registry_clear(reg);
    }
}

TEST_F(Bingo, MaximumMakesOthersPlain)
{
    bits_store s;
    s.bits[0] = 0x03; // entries 0 and 1
    offer o{5};
    visual_object *w = box(s, o, 5, 2, 1);
    std::string html = scripts(w);
    // With two of at most two entries set, only the clear action "u" remains, for entries 0 and 1;
    // the others are still shown, but as plain text.
    EXPECT_NE(html.find("'u%200'"), std::string::npos);
    EXPECT_NE(html.find("'u%201'"), std::string::npos);
    EXPECT_EQ(html.find("'s%20"), std::string::npos) << html;
    EXPECT_NE(html.find("E4"), std::string::npos);
    // the page offered no "s", so a forged one stores nothing
    post("b=s+3");
    EXPECT_FALSE(on(s, 3));
    EXPECT_EQ(s.sets, 0);
}

TEST_F(Bingo, CollapsedWithLimitAndStatic)
{
    bits_store s;
    s.bits[0] = 0x0d; // 0, 2, 3
    offer o{6};
    visual_object *w = box(s, o, 6, 99, 2);
    visual_bingobox_set_collapsible_rows(w, 2);
    std::string html = render(w);
    EXPECT_NE(html.find("bingo_open_off.gif"), std::string::npos);
    // Three entries are set, but the limit of 2 applies while the box is collapsed: two names are
    // shown, and the dots stand for the rest.
    EXPECT_EQ(count(html, ">E"), 2);
    EXPECT_NE(html.find(">...\n"), std::string::npos) << html;
    // The variable ctrl_open holds the id of the open widget. Once it names this box, all six
    // entries are listed, whether set or not.
    variables_set(nav->vars, "ctrl_open", "b");
    html = render(w);
    EXPECT_NE(html.find("bingo_close_off.gif"), std::string::npos);
    EXPECT_EQ(count(html, ">E"), 6);
    // another widget opened: the open box wants to be sent again
    variables_set(nav->vars, "ctrl_open", "other");
    EXPECT_EQ(visual_object_poll(w), 1);

    bits_store all;
    all.bits[0] = 0x0f;
    offer o4{4};
    visual_object *fixed = box(all, o4, 4, 99, 2);
    visual_bingobox_set_all_label(fixed, "Todos");
    visual_object_set_enabled(fixed, 0);
    html = render(fixed);
    EXPECT_NE(html.find("Todos"), std::string::npos);
    EXPECT_EQ(html.find(">E"), std::string::npos) << html;
    EXPECT_EQ(html.find("<input"), std::string::npos);
}

TEST_F(Bingo, NothingOfferedIsNotAll)
{
    // A collapsed box with an all label and no entry to offer shows its
    // empty text, never the label as chosen.
    for (int enabled : {1, 0}) {
        SCOPED_TRACE(enabled);
        bits_store s;
        // The first call of iterate returns 0 here, so both the chosen and the offered entries
        // number zero; that equality must not count as everything chosen.
        offer none{0};
        visual_object *w = box(s, none, 8, 99, 2);
        visual_bingobox_set_all_label(w, "All");
        visual_bingobox_set_empty_text(w, "None");
        visual_bingobox_set_collapsible_rows(w, 3);
        visual_object_set_enabled(w, enabled);
        std::string html = render(w);
        EXPECT_EQ(html.find("class=\"bingosel\""), std::string::npos) << html;
        EXPECT_EQ(html.find(">All<"), std::string::npos) << html;
        visual_registry_clear(reg);
    }
}

TEST_F(Bingo, Posts)
{
    struct row {
        const char *name;
        unsigned char before;
        unsigned hidden, frozen;
        const char *posted;
        unsigned char after;
        int sets;
        bool marked; // to be sent again by the AJAX reply
    };
    // The letters s, u, a and n set one entry, clear one, set all and clear all. Clearing entry 1
    // of 0x06 leaves 0x04; setting all with entries 1 and 3 hidden gives 0xff without 0x0a, which
    // is 0xf5. Most refused values leave the store alone but still mark the box, so that the page
    // gets the real state back; "s+" without a number does not even mark it.
    const row rows[] = {
        {"set one", 0x00, 0, 0, "b=s+2", 0x04, 1, true},
        {"clear one", 0x06, 0, 0, "b=u+1", 0x04, 1, true},
        {"all sets offered entries only", 0x00, 0x0a, 0, "b=a", 0xf5, 1, true},
        {"none", 0xff, 0, 0, "b=n", 0x00, 1, true},
        {"beyond the entries", 0x00, 0, 0, "b=s+999", 0x00, 0, true},
        {"negative", 0x00, 0, 0, "b=s+-1", 0x00, 0, true},
        {"not a number", 0x01, 0, 0, "b=u+x", 0x01, 0, true},
        {"too short", 0x00, 0, 0, "b=s+", 0x00, 0, false},
        {"entry not offered", 0x00, 0x04, 0, "b=s+2", 0x00, 0, true},
        {"entry not clickable", 0x00, 0, 0x04, "b=s+2", 0x00, 0, true},
        {"empty hidden field", 0x01, 0, 0, "b=", 0x01, 0, true},
        {"unknown value", 0x01, 0, 0, "b=x", 0x01, 0, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bits_store s;
        s.bits[0] = r.before;
        offer o{8, r.hidden, r.frozen};
        visual_object *w = box(s, o, 8, 99, 1);
        // Building the box may leave it marked, so the flag is cleared first and a mark found
        // later comes from the post.
        w->flags &= ~VO_CHANGED;
        post(r.posted);
        EXPECT_EQ(s.bits[0], r.after);
        EXPECT_EQ(s.sets, r.sets);
        EXPECT_EQ((w->flags & VO_CHANGED) != 0, r.marked);
        visual_registry_clear(reg);
    }
}

TEST_F(Bingo, UnavailableBitsClearedUnlessKept)
{
    for (int keep = 0; keep < 2; ++keep) {
        bits_store s;
        // Entries 0 and 2 are set, but entry 2 is not offered. Rendering drops its bit, giving
        // 0x01, unless the box was told to keep such bits, when 0x05 remains.
        s.bits[0] = 0x05;
        offer o{4, 0x04};
        visual_object *w = box(s, o, 4, 99, 1);
        if (keep)
            visual_bingobox_keep_unavailable_bits(w);
        render(w);
        EXPECT_EQ(visual_bingobox_bits(w)[0], keep ? 0x05 : 0x01);
        visual_registry_clear(reg);
    }
}

TEST_F(Bingo, TextsAreEscaped)
{
    const char *names[] = {"<script>alert(1)</script>", "O'Brien", "%27);alert(1);('"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        bits_store s;
        s.id = "%27);x('";
        offer o{2, 0, 0, name};
        visual_object *w = box(s, o, 2, 99, 1);
        visual_bingobox_set_all_label(w, name);
        visual_bingobox_set_collapsible(w);
        visual_bingobox_set_empty_text(w, name);
        std::string html = render(w);
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        // script strings hold the id only JS-escaped
        std::string js = scripts(w);
        EXPECT_EQ(js.find("do_submit_ajax('%27"), std::string::npos) << js;
        // In a script string the percent sign becomes \x25 and the quote \x27, so the leading %27
        // of the id turns into \x2527 and can no longer be read as a coded quote.
        EXPECT_NE(js.find("do_submit_ajax('\\x2527);x(\\x27'"), std::string::npos) << js;
        visual_registry_clear(reg);
    }
}

} // namespace

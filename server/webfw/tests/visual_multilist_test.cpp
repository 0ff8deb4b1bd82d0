// Multi-select list: moves around the ends, flags, additions within the
// offered entries and the maximum, the lookup call and escaping.
#include "server/webfw/visual_multilist.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/base/variables.h"
#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Backing store that the widget reads and writes through its binding. sets counts the writes, so a
// test can tell a refused command from one that left the values as they were.
struct list_store {
    std::vector<std::uint32_t> values;
    int sets = 0;
    const char *id = "m";
};

void list_set(void *user, const void *value, int)
{
    auto *s = static_cast<list_store *>(user);
    auto *v = static_cast<const multilist_values *>(value);
    s->values.assign(multilist_items(v), multilist_items(v) + v->count);
    ++s->sets;
}
// Builds a fresh array object sized to the store on each call and hands its pointer out. The store
// keeps no reference to it, so it belongs to the receiver.
void list_get(void *user, void *out, int)
{
    auto *s = static_cast<list_store *>(user);
    multilist_values *v = multilist_values_new(static_cast<int>(s->values.size()));
    v->count = static_cast<std::int32_t>(s->values.size());
    std::copy(s->values.begin(), s->values.end(), multilist_items(v));
    *static_cast<multilist_values **>(out) = v;
}
const char *list_id(void *user)
{
    return static_cast<list_store *>(user)->id;
}

// Entries 1..count named "N<value>" (or name); value 7 is a line break
// (kind 2) and never available.
struct offer {
    int count;
    const char *name = nullptr;
};

// Serves two kinds of call. With counter at -2 it only looks up the text of the given value and
// checks neither the count nor the shared name. Otherwise it steps: counter is raised before the
// test, so entering with -1 yields value 1, and with count 9 the call that raises counter to 9
// ends the walk.
int iterate(visual_list_entry *e, void *argument, void *)
{
    auto *o = static_cast<offer *>(argument);
    if (e->counter == -2) {
        std::snprintf(e->text, sizeof e->text, "N%i", e->value);
        return 1;
    }
    if (++e->counter >= o->count)
        return 0;
    e->value = e->counter + 1;
    if (o->name)
        std::snprintf(e->text, sizeof e->text, "%s", o->name);
    else
        std::snprintf(e->text, sizeof e->text, "N%i", e->value);
    e->kind = e->value == 7 ? 2 : 0;
    return 1;
}

class Multi : public ValueWidgets
{
  protected:
    // The widget is given pointers to s and o, so both must outlive it.
    visual_object *list(list_store &s, offer &o, int max)
    {
        visual_object *w = visual_multilist_new(reg, {.class_style = "ml",
                                                      .binding = {nullptr, list_set, list_get, list_id, &s},
                                                      .iterator = iterate,
                                                      .argument = &o,
                                                      .rows = 3,
                                                      .width = -100,
                                                      .max_chosen = max});
        visual_object_reset(w);
        return w;
    }
};

// The flag is the top bit: 5 | F is 0x80000005, which reads as -2147483643 when signed, and 2 | F
// is 2147483650 unsigned. The rows below post both spellings.
constexpr std::uint32_t F = MULTILIST_FLAG;

TEST_F(Multi, Posts)
{
    // Mode 0 leaves the widget's mode untouched, 1 calls the mode setter with false and 2 with
    // true. A refused command must show 0 in sets as well as unchanged values.
    struct row {
        const char *name;
        std::vector<std::uint32_t> before;
        int mode;
        const char *posted;
        std::vector<std::uint32_t> after;
        int sets;
    };
    // %2B is an encoded plus sign, since a bare + in a query stands for a space. A move past an
    // end swaps with the entry at the other end and does not rotate: 1 moved left in {1, 2, 3}
    // gives {3, 2, 1}, not {2, 3, 1}.
    const row rows[] = {
        {"first moves left to the end", {1, 2, 3}, 0, "m=-1", {3, 2, 1}, 1},
        {"last moves right to the front", {1, 2, 3}, 0, "m=%2B3", {3, 2, 1}, 1},
        {"middle moves right", {1, 2, 3}, 0, "m=%2B2", {1, 3, 2}, 1},
        {"remove", {1, 2, 3}, 0, "m=r2", {1, 3}, 1},
        {"remove a flagged value as the page writes it", {1, 5 | F}, 1, "m=r-2147483643", {1}, 1},
        {"flip a flag", {1, 2}, 1, "m=t2", {1, 2 | F}, 1},
        {"flip back with the flag in the value", {1, 2 | F}, 1, "m=t2147483650", {1, 2}, 1},
        {"add plain", {1}, 0, "m=a5", {1, 5}, 1},
        {"add with the flag in mode 2", {1}, 2, "m=a5", {1, 5 | F}, 1},
        {"add an entry not offered", {1}, 0, "m=a999999", {1}, 0},
        {"add a line break entry", {1}, 0, "m=a7", {1}, 0},
        {"add one already chosen", {1 | F}, 0, "m=a1", {1 | F}, 0},
        {"add beyond the maximum", {1, 2, 3, 4}, 0, "m=a5", {1, 2, 3, 4}, 0},
        {"remove a value not chosen", {1}, 0, "m=r9", {1}, 0},
        {"not a number", {1}, 0, "m=rx", {1}, 0},
        {"empty", {1}, 0, "m=", {1}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        list_store s;
        s.values = r.before;
        offer o{9};
        visual_object *w = list(s, o, 4);
        if (r.mode)
            visual_multilist_set_mode(w, r.mode == 2);
        post(r.posted);
        EXPECT_EQ(s.values, r.after);
        EXPECT_EQ(s.sets, r.sets);
        // Has to come before s and o leave scope, because the widget points at them; the next row
        // also creates a widget with the id m again.
        visual_registry_clear(reg);
    }
}

TEST_F(Multi, Rendering)
{
    list_store s;
    s.values = {2, 5 | F};
    offer o{9};
    visual_object *w = list(s, o, 3);
    visual_multilist_set_mode(w, 1);
    std::string html = scripts(w);
    EXPECT_NE(html.find(">N2<"), std::string::npos);
    EXPECT_NE(html.find("'r-2147483643'"), std::string::npos) << html;
    EXPECT_NE(html.find("checked"), std::string::npos);
    EXPECT_NE(html.find("/images/left.gif"), std::string::npos);
    EXPECT_EQ(html.find("'a"), std::string::npos); // closed: no grid
    variables_set(nav->vars, "ctrl_open", "m");
    html = scripts(w);
    // Now open, the grid offers 1 but not 2, which is already chosen.
    EXPECT_NE(html.find("'a1'"), std::string::npos);
    EXPECT_EQ(html.find("'a2'"), std::string::npos);
    EXPECT_EQ(html.find("'a7'"), std::string::npos);
    // at the maximum the available entries are plain texts
    s.values = {1, 2, 3};
    // The store was changed behind the widget's back, so it is reset to take up the new values
    // before rendering.
    visual_object_reset(w);
    html = scripts(w);
    EXPECT_EQ(html.find("'a"), std::string::npos);
    EXPECT_NE(html.find("N4"), std::string::npos);
    variables_set(nav->vars, "ctrl_open", "other");
    // The store is the same as at the last rendering; what differs is that ctrl_open now names
    // another control.
    EXPECT_EQ(visual_object_poll(w), 1);
}

TEST_F(Multi, TextsAreEscaped)
{
    const char *names[] = {"<script>alert(1)</script>", "%27);alert(1);('"};
    // The first name targets HTML text. The second targets a script call inside a link, where a
    // browser decodes %27 to a quote before running the script.
    for (const char *name : names) {
        SCOPED_TRACE(name);
        list_store s;
        s.values = {1};
        // Only walked entries carry this name; the chosen value 1 is looked up as N1. The list
        // must therefore be opened below for the name to be rendered.
        offer o{3, name};
        visual_object *w = list(s, o, 5);
        variables_set(nav->vars, "ctrl_open", "m");
        std::string html = render(w);
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        EXPECT_EQ(html.find("('%27"), std::string::npos);
        visual_registry_clear(reg);
    }
}

} // namespace

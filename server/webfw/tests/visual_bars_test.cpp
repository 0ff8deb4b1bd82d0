// Bar chart and timeline: percentages, sizes, empty charts, header row,
// runs of slots, label cuts and escaping of every text.
#include "server/webfw/visual_bars.h"

#include <cstring>

#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Checks the HTML of the bar chart and the timeline by searching the rendered string and by
// counting pieces of markup. The chart gets its bars from direct calls, whereas the timeline reads
// slot numbers from a cells_store through cells_get, so the test resets the widget after changing
// the slots and before rendering it. The counting helper goes on behind each match, so matches do
// not overlap and the searched text must not be empty.
int count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

TEST(Bars, Percentage)
{
    struct row {
        float value, largest;
        int percent;
    };
    // A largest value of 0 has to give 0 percent instead of a division by zero; 33.3 of 100 gives
    // 33.
    const row rows[] = {{50, 100, 50}, {100, 100, 100}, {0, 100, 0}, {33.3f, 100, 33}, {5, 0, 0}};
    for (const row &r : rows)
        EXPECT_EQ(visual_bars_percentage(r.value, r.largest), r.percent) << r.value;
}

TEST_F(ValueWidgets, BarsLayout)
{
    struct row {
        const char *name;
        int horizontal, size;
        int bars;
        const char *expect;
    };
    // A negative size is a percentage and a positive one is pixels: -90 gives height:90%, 200
    // gives height:200px.
    const row rows[] = {
        {"vertical percent", 0, -90, 2, "style=\"height:90%\""},
        {"vertical pixels", 0, 200, 2, "style=\"height:200px\""},
        {"horizontal percent", 1, -70, 2, "width=\"70%\""},
        {"vertical empty", 0, 100, 0, "<td"},
        {"horizontal empty", 1, 100, 0, "<tr"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        visual_object *w = visual_bars_new(reg, "chart", r.horizontal, r.size, 100, 12);
        if (r.bars) {
            visual_bars_add(w, "a", "A", "50 min", 50, "red", "c");
            visual_bars_add(w, "b", "B", "0 min", 0, "blue", "c");
        }
        std::string html = render(w);
        EXPECT_NE(html.find(r.expect), std::string::npos) << html;
        if (r.bars) {
            EXPECT_NE(html.find("bgcolor=\"red\""), std::string::npos);
            EXPECT_EQ(html.find("bgcolor=\"blue\""), std::string::npos); // 0: no bar table
            // The 50 of bar A is the larger of the two values, so it is scaled to 100% along the
            // chart's axis: the width when horizontal, the height otherwise.
            EXPECT_NE(html.find(r.horizontal ? "width=\"100%\" bgcolor" : "height=\"100%\" bgcolor"),
                      std::string::npos)
                << html;
        } else {
            EXPECT_EQ(count(html, "<td"), r.horizontal ? 3 : 2); // one empty row or column
        }
        visual_registry_clear(reg);
    }
}

TEST_F(ValueWidgets, BarsEscapeTextsAndClick)
{
    // Static, so that the lambda below can reach it without a capture.
    static std::string clicked;
    visual_object *w = visual_bars_new(reg, "chart", 1, -100, 100, 12);
    visual_bars_set_click(w, [](navigator_object *, const char *id) { clicked = id; });
    visual_bars_add(w, "%27);alert(1);('", "<script>alert(1)</script>", "O\"Brien", 10,
                    "red\" onmouseover=\"x", "c");
    std::string html = render(w);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("O\"Brien"), std::string::npos);
    EXPECT_EQ(html.find("red\" onmouseover"), std::string::npos);
    // The raw %27 of the bar's id must not open a quoted script argument.
    EXPECT_EQ(html.find("('%27"), std::string::npos) << html;
    // The field name is read from the widget; the click handler is expected to receive the posted
    // text b7 as it stands.
    std::string query = std::string(w->id) + "=b7";
    post(query.c_str());
    EXPECT_EQ(clicked, "b7");
}

struct cells_store {
    std::vector<unsigned char> slots;
};
void cells_get(void *user, void *out, int)
{
    auto *s = static_cast<cells_store *>(user);
    auto *cells = static_cast<timeline_cells *>(out);
    cells->count = static_cast<int>(s->slots.size());
    // The extra byte keeps the request above zero when there are no slots. The store keeps no
    // pointer to the array, so it passes to the receiver.
    cells->slots = static_cast<unsigned char *>(jx_calloc(s->slots.size() + 1));
    std::memcpy(cells->slots, s->slots.data(), s->slots.size());
}

TEST_F(ValueWidgets, Timeline)
{
    cells_store s;
    s.slots.assign(96, 0);
    for (int i = 32; i < 40; ++i)
        s.slots[static_cast<std::size_t>(i)] = 1;
    s.slots[95] = 77; // no such slot: an empty cell
    visual_object *w = visual_timeline_new(reg, {.class_style = "hdr",
                                                 .binding = {nullptr, nullptr, cells_get, nullptr, &s},
                                                 .cell_width = 5,
                                                 .row_height = 10,
                                                 .class_name = "tl"});
    visual_timeline_set_slot(w, 1, 255, 0, 0, "Working <hours> long label");
    // A second call for slot 1 replaces the colour, but the first label stays: the checks below
    // expect green with "Worki" and no "second".
    visual_timeline_set_slot(w, 1, 0, 255, 0, "second");
    visual_object_reset(w);
    std::string html = render(w);
    // The 96 slots of 5 pixels make 480 pixels, so each of the 24 header cells covers four slots,
    // or 20 pixels.
    EXPECT_EQ(count(html, " width=\"20\">"), 24);
    EXPECT_NE(html.find(">23</td>"), std::string::npos);
    EXPECT_NE(html.find("width=\"480\"><tr style=\"height:10px\">"), std::string::npos) << html;
    // the run of eight cells is 40 pixels: its label is cut to 5 characters
    EXPECT_NE(html.find("bgcolor=\"#00ff00\" width=\"40\" class=\"tl\">Worki</td>"), std::string::npos)
        << html;
    // Equal neighbours are joined, so slots 32 to 39 yield one green cell and not eight.
    EXPECT_EQ(count(html, "bgcolor=\"#00ff00\""), 1);
    EXPECT_NE(html.find("bgcolor=\"silver\" width=\"5\""), std::string::npos);
    EXPECT_EQ(html.find("second"), std::string::npos);
    visual_timeline_set_slot(w, 2, 0, 0, 0, "<b>");
    // Twenty slots of 5 pixels form a run of 100 pixels, wide enough for the three characters of
    // the label, which must then appear escaped.
    s.slots.assign(20, 2);
    visual_object_reset(w);
    html = render(w);
    EXPECT_NE(html.find("&lt;b&gt;"), std::string::npos) << html;
}

} // namespace

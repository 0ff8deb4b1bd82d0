// Table widget: paging and clamped posts, views and tabs, the copy dialog,
// print views, and the fieldset table.
#include "server/webfw/visual_table.h"

#include <regex>

#include "server/base/variables.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/tests/value_widget_fixture.h"
#include "server/webfw/visual_input.h"

namespace
{

class Tables : public ValueWidgets
{
  protected:
    // A table of n rows "row i" with two input cells each ("a<i>", "b<i>").
    visual_object *table(int n, int per_page, std::vector<bound_store> &stores)
    {
        // Both vectors get their full size before the loop, because each input keeps a pointer to
        // its store and each store a pointer into ids. Growing either one later would leave those
        // pointers dangling.
        stores.resize(2 * n);
        ids.resize(2 * n);
        visual_object *t = visual_table_new(reg, "tab", "t", per_page);
        visual_table_add_header_text(t, "A", nullptr, 1, 0);
        visual_table_add_header_text(t, "B", nullptr, 1, 1);
        for (int i = 0; i < n; ++i) {
            visual_table_row *row = visual_table_add_row(t, ("row " + std::to_string(i)).c_str());
            for (int c = 0; c < 2; ++c) {
                // Stores lie row by row with two per row, so row 1, column 1 is stores[3] and row
                // 3, column 1 is stores[7]. The copy test relies on this. Each call also sets the
                // texts back to the ids.
                bound_store &s = stores[2 * i + c];
                ids[2 * i + c] = std::string(c ? "b" : "a") + std::to_string(i);
                s.id = ids[2 * i + c].c_str();
                s.text = ids[2 * i + c];
                visual_object *in =
                    visual_input_new(reg, {.class_style = nullptr,
                                           .binding = {nullptr, store_set_text, store_get_text, store_id, &s},
                                           .size = 8});
                visual_object_reset(in);
                visual_table_add_cell(row, in, nullptr, -1, 2, 1, 1);
            }
        }
        return t;
    }
    // Lists the inputs of the first column in page order, which tells which rows a page shows.
    // Inputs named "b..." are not counted, so the size equals the number of rows only while the
    // first column is visible.
    std::vector<std::string> shown_rows(const std::string &html)
    {
        std::vector<std::string> out;
        std::regex name("name=\"(a[0-9]+)\"");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), name); it != std::sregex_iterator();
             ++it)
            out.push_back((*it)[1]);
        return out;
    }
    // Owns the characters that the id pointers of the stores refer to, so it has to outlive
    // table() and the widgets built there.
    std::vector<std::string> ids;
};

TEST_F(Tables, PagingWalksTheRowsAndClampsPosts)
{
    std::vector<bound_store> stores;
    // With 45 rows and 20 per page, the pages start at rows 0, 20 and 40, and the last one holds
    // five rows.
    visual_object *t = table(45, 20, stores);
    std::string html = scripts(t);
    auto rows = shown_rows(html);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front(), "a0");
    EXPECT_NE(html.find("page_up_dis.gif"), std::string::npos);
    EXPECT_NE(html.find("do_submit('t',%20'j20')"), std::string::npos) << html;
    struct row {
        const char *posted;
        int page;
    };
    // The posts run in order on one table, and each starts from the page the one before it left.
    // The number after "j" is a row index: 99999 is brought down to 40, the start of the last
    // page, and -5 up to 0. The overlong number expects 20, the page set just before it, so
    // changing the order can change what is expected.
    const row posts[] = {
        {"t=j40", 40}, {"t=j99999", 40}, {"t=j-5", 0}, {"t=j20", 20}, {"t=j99999999999999999999999", 20},
        {"t=jx", 0},   {"t=c77", 0}};
    for (const row &p : posts) {
        SCOPED_TRACE(p.posted);
        post(p.posted);
        EXPECT_EQ(visual_table_page(t), p.page);
    }
    post("t=j40");
    html = scripts(t);
    rows = shown_rows(html);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front(), "a40");
    EXPECT_EQ(rows.back(), "a44");
    // From row 40 the way back is 40 - 20 = 20, and the way forward is drawn disabled.
    EXPECT_NE(html.find("do_submit('t',%20'j20')"), std::string::npos);
    EXPECT_NE(html.find("page_down_dis.gif"), std::string::npos);
    // "c77" opened no dialog: no such row.
    EXPECT_EQ(variables_get(nav->vars, "vtab_c_t"), nullptr);
    // A stored page beyond the rows falls back to 0.
    variables_set_int(nav->vars, "vtab_p_t", 50);
    // The old widgets point into stores and use the same ids, so they are cleared before table()
    // fills the stores again. The new table then finds its page in the navigator variable, which
    // outlives the widgets.
    visual_registry_clear(reg);
    t = table(45, 20, stores);
    EXPECT_EQ(shown_rows(render(t)).front(), "a0");
}

TEST_F(Tables, ViewsShowTheirColumns)
{
    std::vector<bound_store> stores;
    visual_object *t = table(3, -1, stores);
    visual_table_add_view(t, "First", 0);
    visual_table_add_view(t, "Second", 1);
    visual_table_set_view_tabs(t, "view", 0, 1);
    visual_registry_reset_all(reg);
    std::string html = scripts(t);
    EXPECT_NE(html.find("name=\"a0\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"b0\""), std::string::npos);
    EXPECT_NE(html.find("tab_tab.gif"), std::string::npos);
    // Only the tab of the other view gets a submit call. The view on show has no call of its own,
    // as the next check confirms.
    EXPECT_NE(html.find("do_submit_ajax_form('vtcgl_t',1,1)"), std::string::npos) << html;
    EXPECT_EQ(html.find("do_submit_ajax_form('vtcgl_t',0,"), std::string::npos) << html;
    // The tab click stores the view and marks the table changed.
    t->flags &= ~VO_CHANGED;
    post("vtcgl_t=1");
    EXPECT_EQ(variables_get_int(nav->vars, "view"), 1);
    EXPECT_TRUE(t->flags & VO_CHANGED);
    html = scripts(t);
    EXPECT_EQ(html.find("name=\"a0\""), std::string::npos);
    EXPECT_NE(html.find("name=\"b0\""), std::string::npos);
    // An unknown view number falls back to the first view.
    post("vtcgl_t=7");
    // The posted 7 is not stored and the earlier 1 stays. The fallback to view 0 is a separate
    // rule for a bad number already in the variable, which is why 7 is written there directly.
    EXPECT_EQ(variables_get_int(nav->vars, "view"), 1);
    variables_set_int(nav->vars, "view", 7);
    EXPECT_EQ(visual_table_current_view(t), 0);
    // Print mode: one grid per view, each under its name.
    reg->print_mode = 1;
    html = scripts(t);
    EXPECT_NE(html.find("<span class=\"bingosel\">First</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"bingosel\">Second</span>"), std::string::npos) << html;
    EXPECT_EQ(html.find("type=\"hidden\" name=\"t\""), std::string::npos);
}

TEST_F(Tables, CopyDialogCopiesTickedColumns)
{
    std::vector<bound_store> stores;
    visual_object *t = table(4, 20, stores);
    visual_table_enable_copy(t, 0, nullptr);
    std::string html = scripts(t);
    EXPECT_NE(html.find("do_submit('t',%20'c2')"), std::string::npos) << html;
    // "c1" asks to copy from row 1. The row number is kept in a navigator variable, so the table
    // built afresh below still opens the dialog.
    post("t=c1");
    EXPECT_STREQ(variables_get(nav->vars, "vtab_c_t"), "1");
    visual_registry_clear(reg);
    t = table(4, 20, stores);
    visual_table_enable_copy(t, 0, nullptr);
    html = scripts(t);
    // The dialog: the source row, the other rows to choose, every column ticked at first, none for column 0.
    EXPECT_NE(html.find("name=\"vt_lb_t\" multiple"), std::string::npos) << html;
    EXPECT_NE(html.find("<option value=\"0\">row 0</option>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<option value=\"1\">"), std::string::npos) << html;
    EXPECT_NE(html.find("name=\"vt_cb_1_t\" checked id=\"vt_cb_1_t\""), std::string::npos) << html;
    EXPECT_EQ(html.find("vt_cb_0_t\""), std::string::npos) << html;
    EXPECT_NE(html.find("do_submit('t','D')"), std::string::npos) << html;
    // Copy column 1 of row 1 into rows 0 and 3.
    visual_registry_clear(reg);
    t = table(4, 20, stores);
    visual_table_enable_copy(t, 0, nullptr);
    // This is row 1, column 1, the source cell. It has to be changed after table(), which refills
    // every store, and before the reset of the widgets that follows.
    stores[3].text = "copied";
    visual_registry_reset_all(reg);
    // %7C decodes to a bar, so the list field reads |0||3|, each chosen row between its own pair
    // of bars. The tick box field names column 1, and "D" is the value that the dialog's own
    // button submits.
    post("vt_lb_d_t=%7C0%7C%7C3%7C&vt_cb_1_t=on&t=D");
    EXPECT_EQ(stores[1].text, "copied");
    EXPECT_EQ(stores[7].text, "copied");
    // Row 2 was not in the list, so its cell at 2 * 2 + 1 keeps its text.
    EXPECT_EQ(stores[5].text, "b2");
    EXPECT_EQ(stores[0].text, "a0"); // column 0 was not ticked
    EXPECT_STREQ(variables_get(nav->vars, "vtab_c_t"), "");
    // A one-row table shows no copy buttons.
    visual_registry_clear(reg);
    t = table(1, 20, stores);
    visual_table_enable_copy(t, 0, nullptr);
    EXPECT_EQ(render(t).find("tab_copy_off.gif"), std::string::npos);
}

TEST_F(Tables, HostileRowNamesAndEmptyTables)
{
    visual_object *empty = visual_table_new(reg, nullptr, "e", -1);
    visual_table_add_row(empty, "x");
    // A row without cells does not make a grid. Only the hidden field that carries the table's
    // posts is written.
    EXPECT_EQ(render(empty), "<input type=\"hidden\" name=\"e\" value=\"0\">");
    visual_object *t = visual_table_new(reg, nullptr, "h", -1);
    visual_table_enable_copy(t, 0, nullptr);
    for (const char *name : {"<script>alert(1)</script>", "O'Brien", "a\"b\\c"})
        visual_table_add_text_cell(visual_table_add_row(t, name), name, "text");
    // Opens the dialog with row 1, "O'Brien", as the source. The script name in row 0 is then one
    // of the rows to choose and has to appear as an escaped option.
    variables_set(nav->vars, "vtab_c_h", "1");
    visual_registry_clear(reg);
    t = visual_table_new(reg, nullptr, "h", -1);
    visual_table_enable_copy(t, 0, nullptr);
    for (const char *name : {"<script>alert(1)</script>", "O'Brien", "a\"b\\c"})
        visual_table_add_text_cell(visual_table_add_row(t, name), name, "text");
    std::string html = scripts(t);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;</option>"), std::string::npos) << html;

    visual_object *inner = nullptr;
    // The call returns the outer widget to render and hands back the table inside it through the
    // last argument. Rows are added to the inner one.
    visual_object *set = page_fieldset_table(reg, nullptr, "Legend <", &inner);
    ASSERT_NE(inner, nullptr);
    visual_table_add_text_cell(visual_table_add_row(inner, nullptr), "cell", nullptr);
    html = scripts(set);
    // Position 0 means that nothing is written ahead of the fieldset.
    EXPECT_EQ(html.find("<fieldset style=\"text-align:left\"><legend>Legend &lt;</legend>"), 0u) << html;
    EXPECT_NE(html.find("<table class=\"text\""), std::string::npos) << html;
}

} // namespace

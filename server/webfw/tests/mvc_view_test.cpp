// Table view over a table model: pager and pages, row limits, hidden
// columns, print mode, row headers, the default delegate, remove and
// new-row clicks as the page cycle hands them over, and editor refresh.
#include "server/webfw/mvc_view.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "server/base/class_descriptor.h"
#include "server/base/s_table.h"
#include "server/base/s_variant.h"
#include "server/base/variables.h"
#include "server/webfw/tests/value_widget_fixture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_table.h"

namespace
{

const s_table_column kColumns[] = {{"Name"}, {"<script>alert(1)</script>"}, {"Count"}, {nullptr}};

int count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

class TableView : public ValueWidgets
{
  protected:
    void TearDown() override
    {
        ValueWidgets::TearDown(); // the widgets first: they hold connections to the model
        mvc_model_free(model);
    }
    // rows rows: "Row <n>" (n from 1), a hostile text and the number n.
    void make(int rows, int page_rows = -1)
    {
        s_table *t = s_table_new_columns(rows, kColumns);
        for (int i = 0; i < rows; ++i) {
            s_table_set(
                t, i, 0,
                s_variant_new(cstring_descriptor(), jx_strdup(("Row " + std::to_string(i + 1)).c_str())));
            s_table_set(t, i, 1, s_variant_new(cstring_descriptor(), jx_strdup("O'Brien <b>")));
            s_table_set(t, i, 2,
                        s_variant_new(cint32_descriptor(), reinterpret_cast<void *>(std::intptr_t{i + 1})));
        }
        model = mvc_table_model_new(nullptr, t);
        view = mvc_table_view_new(reg);
        mvc_view_set_delegate(view, mvc_delegate_new(&view->base.base));
        mvc_table_view_set_page_rows(view, page_rows);
        mvc_view_set_model(view, model);
        visual_registry_add(reg, view);
        visual_registry_reset_all(reg);
    }
    std::string cell_id(int row, int column)
    {
        return std::string(view->id) + "_" + std::to_string(row) + "_" + std::to_string(column);
    }
    bool has_cell(int row, int column)
    {
        // Cells of older tables wait for the purge under the same ids.
        for (const visual_object *w : visual_registry_find_all(reg, cell_id(row, column).c_str()))
            if (!(w->flags & VO_DELETED))
                return true;
        return false;
    }
    // Row numbers of the table widget of the last rebuild.
    std::string shown_rows()
    {
        std::string out;
        for (int row = 0; row < 40; ++row)
            if (has_cell(row, 0))
                out += (out.empty() ? "" : ",") + std::to_string(row);
        return out;
    }
    std::string cell_text(int row, int column)
    {
        mvc_index index = {model, row, column};
        s_variant *v = mvc_model_data(model, &index, MVC_ROLE_VALUE);
        char *text = s_variant_to_string(v, nullptr, 0);
        std::string out = text;
        jx_free(text);
        s_variant_free(v);
        return out;
    }
    // The posts of one AJAX click, then the purge the page cycle does.
    void click(visual_object *button)
    {
        post((std::string(button->id) + "=1").c_str());
        visual_registry_purge(reg);
    }
    // The remove button of a shown row (the cell after the model's cells).
    visual_object *remove_button(int row)
    {
        for (visual_table_row *line : *visual_table_rows(mvc_table_view_table(view))) {
            visual_object *first = line->cells.front().widget;
            if (std::strcmp(first->id, cell_id(row, 0).c_str()) == 0)
                return line->cells.size() == 4 ? line->cells.back().widget : nullptr;
        }
        return nullptr;
    }
    mvc_model *model = nullptr;
    visual_object *view = nullptr;
};

TEST_F(TableView, PagerOffersThePagesAndShowsOnePage)
{
    make(25, 10);
    std::string html = render(view);
    visual_object *pager = mvc_table_view_pager(view);
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(shown_rows(), "0,1,2,3,4,5,6,7,8,9");
    for (int page : {1, 2, 3})
        EXPECT_TRUE(visual_list_has_value(pager, page - 1, 0)) << page;
    EXPECT_FALSE(visual_list_has_value(pager, 3, 0));
    // Page 1 is the selected entry; 2 and 3 are links.
    EXPECT_NE(html.find("class=\"bingosel\" style=\"width:1.5em;text-align:center\" width=\"33%\">1\n"),
              std::string::npos);
    EXPECT_NE(html.find(",1,1)\" >2</a>"), std::string::npos);
    EXPECT_NE(html.find(",2,1)\" >3</a>"), std::string::npos);

    // Page index 2 (as the pager posts it) shows rows 20 to 24.
    post((std::string(pager->id) + "=2").c_str());
    EXPECT_EQ(shown_rows(), "20,21,22,23,24");
    EXPECT_EQ(mvc_table_view_first_row(view), 20);
    EXPECT_EQ(variables_get_int(nav->vars, ("mvct_pager_" + std::string(view->id)).c_str()), 2);
    EXPECT_TRUE(view->flags & VO_CHANGED);
    // A page the pager does not offer changes nothing.
    post((std::string(pager->id) + "=7").c_str());
    EXPECT_EQ(mvc_table_view_first_row(view), 20);

    // A model reset goes back to the first page.
    mvc_model_reset(model);
    EXPECT_EQ(shown_rows(), "0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(variables_get_int(nav->vars, ("mvct_pager_" + std::string(view->id)).c_str()), 0);
}

TEST_F(TableView, RowLimitsHideTheNewRowAndRemoveButtons)
{
    make(3);
    visual_object *add = mvc_table_view_new_button(view);
    s_object_connect(&add->base, "clicked", &model->base, "append_row");
    model->maximum_rows = 3;
    model->minimum_rows = 1;
    visual_object_update(view);
    EXPECT_FALSE(add->flags & VO_VISIBLE);
    EXPECT_EQ(count(render(view), "new_off.gif"), 0);
    EXPECT_EQ(count(render(view), "delete_sm_off.gif"), 3);

    // A click of the hidden button (a stale page) inserts nothing.
    click(add);
    EXPECT_EQ(mvc_model_row_count(model), 3);

    click(remove_button(1));
    EXPECT_EQ(mvc_model_row_count(model), 2);
    EXPECT_EQ(cell_text(1, 0), "Row 3");
    EXPECT_TRUE(add->flags & VO_VISIBLE);
    EXPECT_EQ(count(render(view), "new_off.gif"), 1);
    click(remove_button(0));
    ASSERT_EQ(mvc_model_row_count(model), 1);
    // At the minimum no remove button is drawn.
    EXPECT_EQ(remove_button(0), nullptr);
    EXPECT_EQ(count(render(view), "delete_sm_off.gif"), 0);

    click(add);
    EXPECT_EQ(mvc_model_row_count(model), 2);
    EXPECT_EQ(shown_rows(), "0,1");
}

TEST_F(TableView, RemoveClickForARowGoneDoesNothing)
{
    make(3);
    visual_object *stale = remove_button(2);
    ASSERT_NE(stale, nullptr);
    mvc_model_remove_rows(model, 0, 2);
    // The button of the old table still carries row 2.
    s_object_call_slot(&model->base, "remove_row", stale, reinterpret_cast<void *>(std::intptr_t{2}));
    EXPECT_EQ(mvc_model_row_count(model), 1);
    EXPECT_EQ(cell_text(0, 0), "Row 3");
}

TEST_F(TableView, RemovingTheLastRowsOfTheLastPageShowsThePageBefore)
{
    make(21, 10);
    post((std::string(mvc_table_view_pager(view)->id) + "=2").c_str());
    EXPECT_EQ(shown_rows(), "20");
    click(remove_button(20));
    EXPECT_EQ(shown_rows(), "10,11,12,13,14,15,16,17,18,19");
    EXPECT_EQ(variables_get_int(nav->vars, ("mvct_pager_" + std::string(view->id)).c_str()), 1);
}

TEST_F(TableView, PageLeftByAnEarlierTableIsIgnored)
{
    // Tables of an earlier page left their pages under ids the view's
    // tables will get again.
    for (int id = 0; id < 40; ++id)
        variables_set(nav->vars, ("vtab_p_vo" + std::to_string(id)).c_str(), "3");
    make(6);
    std::string html = render(view);
    EXPECT_NE(html.find("value=\"Row 1\""), std::string::npos);
    EXPECT_EQ(visual_table_page(mvc_table_view_table(view)), 0);
    EXPECT_EQ(variables_get(nav->vars, ("vtab_p_" + std::string(mvc_table_view_table(view)->id)).c_str()),
              nullptr);
}

TEST_F(TableView, HiddenColumnsKeepTheCellNumbers)
{
    make(2);
    mvc_table_view_hide_column(view, 1);
    std::string html = render(view);
    EXPECT_TRUE(has_cell(0, 0));
    EXPECT_FALSE(has_cell(0, 1));
    EXPECT_TRUE(has_cell(0, 2));
    EXPECT_EQ(html.find("alert"), std::string::npos);
    EXPECT_NE(html.find(">Name\n"), std::string::npos);
    EXPECT_NE(html.find(">Count\n"), std::string::npos);

    mvc_table_view_show_column(view, 1);
    html = render(view);
    EXPECT_TRUE(has_cell(1, 1));
    // Header texts are escaped.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST_F(TableView, PrintModeDrawsEveryRowWithoutControls)
{
    make(25, 10);
    post((std::string(mvc_table_view_pager(view)->id) + "=1").c_str());
    reg->print_mode = 1;
    visual_object_update(view);
    std::string html = render(view);
    EXPECT_EQ(shown_rows(), "10,11,12,13,14,15,16,17,18,19,20,21,22,23,24");
    EXPECT_EQ(count(html, "delete_sm_off.gif"), 0);
    EXPECT_EQ(count(html, "new_off.gif"), 0);
    EXPECT_EQ(count(html, "bingosel"), 0);
    reg->print_mode = 0;
}

TEST_F(TableView, RowHeadersAndFlags)
{
    make(12, 10);
    mvc_table_view_of(view)->flags |= MVC_ROW_HEADER;
    post((std::string(mvc_table_view_pager(view)->id) + "=1").c_str());
    std::string html = render(view);
    EXPECT_EQ(count(html, "vistableheaderv"), 2);
    EXPECT_NE(html.find(">11\n"), std::string::npos);
    EXPECT_NE(html.find(">12\n"), std::string::npos);
    // Without the header row and the remove buttons.
    mvc_table_view_of(view)->flags = MVC_NEW_BUTTON;
    visual_object_update(view);
    html = render(view);
    EXPECT_EQ(html.find(">Name\n"), std::string::npos);
    EXPECT_EQ(count(html, "delete_sm_off.gif"), 0);
    EXPECT_EQ(count(html, "new_off.gif"), 1);
}

TEST_F(TableView, DefaultDelegateEditsTextCellsOnly)
{
    make(1);
    std::string html = render(view);
    // Text cells get an input (hostile text as a value attribute); the
    // number cell gets none.
    EXPECT_EQ(count(html, "type=\"text\""), 2);
    EXPECT_NE(html.find("value=\"Row 1\""), std::string::npos);
    EXPECT_EQ(html.find("O'Brien <b>"), std::string::npos);
    visual_object *name =
        visual_container_children(visual_registry_find(reg, cell_id(0, 0).c_str()))->children[0];
    EXPECT_TRUE(
        visual_container_children(visual_registry_find(reg, cell_id(0, 2).c_str()))->children.empty());

    // A typed name reaches the model's cell.
    post((std::string(name->id) + "=Renamed").c_str());
    EXPECT_EQ(cell_text(0, 0), "Renamed");

    mvc_delegate *delegate = mvc_table_view_of(view)->view.delegate;
    mvc_index text_cell = {model, 0, 0};
    mvc_index number_cell = {model, 0, 2};
    visual_object *disabled = mvc_delegate_create_disabled_editor(delegate, reg, &text_cell);
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->flags & VO_ENABLED);
    EXPECT_EQ(mvc_delegate_create_disabled_editor(delegate, reg, &number_cell), nullptr);
}

TEST_F(TableView, UpdateEditorReplacesOneCell)
{
    make(2);
    render(view);
    visual_object *cell = visual_registry_find(reg, cell_id(1, 0).c_str());
    visual_object *old_editor = visual_container_children(cell)->children[0];
    mvc_index index = {model, 1, 0};
    mvc_model_set_data(model, &index, MVC_ROLE_VALUE,
                       s_variant_new(cstring_descriptor(), jx_strdup("Changed")));
    s_object_call_slot(&view->base, "update_editor", nullptr, &index);
    EXPECT_TRUE(old_editor->flags & VO_DELETED);
    visual_object *editor = visual_container_children(cell)->children[0];
    EXPECT_NE(editor, old_editor);
    EXPECT_TRUE(cell->flags & VO_CHANGED);
    visual_object_reset(editor);
    EXPECT_STREQ(visual_input_text(editor), "Changed");
    // A cell the view does not show: nothing happens.
    mvc_index missing = {model, 9, 0};
    mvc_view_update_editor(view, &missing);
}

TEST_F(TableView, ANewModelReplacesTheOld)
{
    make(2);
    mvc_model *other = mvc_table_model_new(nullptr, s_table_new_columns(5, kColumns));
    mvc_view_set_model(view, other);
    EXPECT_EQ(shown_rows(), "0,1,2,3,4");
    // The old model's changes no longer reach the view.
    view->flags &= ~VO_CHANGED;
    mvc_model_insert_rows(model, 0, 1);
    EXPECT_FALSE(view->flags & VO_CHANGED);
    mvc_model_insert_rows(other, 0, 1);
    EXPECT_TRUE(view->flags & VO_CHANGED);
    EXPECT_EQ(shown_rows(), "0,1,2,3,4,5");
    mvc_view_set_model(view, model);
    mvc_model_free(other);
}

TEST_F(TableView, RemovedViewTakesItsControlsAlong)
{
    make(3, 2);
    visual_object *pager = mvc_table_view_pager(view);
    visual_object *add = mvc_table_view_new_button(view);
    visual_object *table = mvc_table_view_table(view);
    std::string cell = cell_id(0, 0);
    visual_object_remove(view);
    for (visual_object *w : {view, pager, add, table})
        EXPECT_TRUE(w->flags & VO_DELETED);
    EXPECT_TRUE(visual_registry_purge(reg));
    EXPECT_EQ(visual_registry_find(reg, cell.c_str()), nullptr);
    view = nullptr;
}

} // namespace

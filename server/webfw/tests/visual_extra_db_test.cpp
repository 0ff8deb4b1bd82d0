// The row action bar over a real navigator, registry and fixture database.
#include "server/webfw/visual_extra_db.h"

#include "server/base/error_log.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace
{

// Page builder that adds no widgets. The tests create their bars themselves, so the pages only
// have to exist as targets the navigator can name.
void build_nothing(navigator_page *, visual_registry *) {}

class RowActions : public ::testing::Test
{
  protected:
    // The order follows the dependencies: the database before the handlers that query it, the
    // navigator and its registry before the pages and widgets that hang on them.
    void SetUp() override
    {
        manager = db_manager_new();
        // The callback returns the result code of sqlite3_exec. SQLite numbers the rows itself, so
        // Ann gets id 1 and Bob id 2, which later expectations rely on. An in-memory database
        // lasts only as long as its connection, so each test starts from these two rows.
        db = db_open(manager, "demo", ":memory:", [](sqlite3 *d) {
            return sqlite3_exec(d,
                                "CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT);"
                                "INSERT INTO person (name) VALUES ('Ann'), ('Bob');",
                                nullptr, nullptr, nullptr);
        });
        ASSERT_NE(db, nullptr);
        nav = navigator_new();
        nav->browser = 1;
        reg = nav->registry;
        page = navigator_page_new("list", "list", "top", nullptr, build_nothing, 0);
        navigator_add_page(nav, page);
        navigator_add_page(nav, navigator_page_new("done", "done", "top", nullptr, build_nothing, 0));
        navigator_set_current(nav, "list");
        vhm = dbvh_manager_new(nav);
        // The manager is handed over together with its free function. TearDown therefore frees the
        // navigator and does not free the handlers separately.
        navigator_object_add(nav, "vhm", vhm, dbvh_manager_free_void);
        vh = dbvh_new(db, "vh_person", "person", 1, "id");
        dbvh_manager_add(vhm, vh);
        // A second handler over the same table in the same manager. It lets a test put a sibling
        // into an edit mode while vh itself stays at rest.
        other = dbvh_new(db, "vh_other", "person", 1, "id");
        dbvh_manager_add(vhm, other);
        // The expected 1 is a success result and not the row count: the query yields two rows,
        // later read as row(0) and row(1).
        ASSERT_EQ(dbvh_select(vh, "select id, name from person order by id"), 1);
        fields = jx_strtab_new();
    }
    void TearDown() override
    {
        // The registry still points at the posted fields after a click, so it has to let go of
        // them before they are freed. The database manager goes last because the handlers inside
        // the navigator refer to its database.
        visual_registry_set_posted(reg, nullptr);
        jx_strtab_free(fields);
        navigator_free(nav);
        db_manager_free(manager);
    }
    // Builds a bar with fixed targets and texts, so a test varies only the row and the flags. The
    // angle brackets in the confirmation text make missing escaping visible in the output.
    visual_object *bar(dbvh_row *row, int flags)
    {
        return db_row_actions(page, reg,
                              {.class_style = "act",
                               .flags = flags,
                               .row = row,
                               .after_delete_target = "done",
                               .after_cancel_target = "list",
                               .after_ok_target = "done",
                               .confirm_text = "Really <delete>?",
                               .small_images = 0});
    }
    // The rendered tree belongs to the caller: its text is copied before the tree is freed. A
    // render without a result reads as "(none)", so a failing search prints something useful.
    std::string render(visual_object *w)
    {
        html_object *e = visual_object_render(w);
        std::string s = e ? html_to_string(e) : "(none)";
        html_free(e);
        return s;
    }
    // Flattens the layout row by row and cell by cell, so an index in the result is the position
    // in reading order.
    std::vector<visual_object *> widgets(visual_object *layout)
    {
        std::vector<visual_object *> out;
        for (visual_layout_row *r : *visual_layout_data(layout))
            for (const visual_layout_cell &c : r->cells)
                out.push_back(c.widget);
        return out;
    }
    // Plays a browser post in which the button's id is the only field, for example "ok=1".
    // Clearing first keeps an earlier button from being pressed again, and both dispatch passes
    // run as for a whole request.
    void click(visual_object *button)
    {
        jx_strtab_clear(fields);
        jx_http_query_parse(fields, (std::string(button->id) + "=1").c_str());
        visual_registry_set_posted(reg, fields);
        visual_registry_dispatch_post(reg);
        visual_registry_dispatch_second(reg);
    }
    // The index is the position in the query result and not the id: row(0) holds id 1. It must be
    // below the number of rows, as nothing checks it.
    dbvh_row *row(std::size_t i) { return (*vh->rows)[i]; }

    db_manager *manager = nullptr;
    sqlite3 *db = nullptr;
    navigator_object *nav = nullptr;
    navigator_page *page = nullptr;
    visual_registry *reg = nullptr;
    db_value_handler_manager *vhm = nullptr;
    db_value_handler *vh = nullptr;
    db_value_handler *other = nullptr;
    jx_strtab *fields = nullptr;
};

TEST_F(RowActions, RestingRowShowsTheFlaggedButtons)
{
    visual_object *b = bar(row(0), DB_ROW_EDIT | DB_ROW_DELETE_CONFIRM | DB_ROW_DELETE_ASK | DB_ROW_DELETE);
    std::vector<visual_object *> w = widgets(b);
    ASSERT_EQ(w.size(), 4u);
    std::string html = render(b);
    EXPECT_NE(html.find("/images/edit_off.gif"), std::string::npos) << html;
    EXPECT_NE(html.find("/images/delete_off.gif"), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"imgbtn\""), std::string::npos) << html;
    EXPECT_NE(html.find("tip_db_edit"), std::string::npos) << html;
    // The confirmation text is asked in the browser, escaped for the script.
    EXPECT_NE(html.find("do_submit_cf(&#39;vo3&#39;,&#39;1&#39;,&#39;Really%20\\x3Cdelete\\x3E?&#39;)"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<delete>"), std::string::npos) << html;

    // small_images is left out here while bar() passes 0, and the expected image name is the small
    // one: leaving the member out is not the same as passing 0.
    visual_object *small = db_row_actions(page, reg, {.flags = DB_ROW_EDIT, .row = row(1)});
    EXPECT_NE(render(small).find("/images/edit_sm_off.gif"), std::string::npos);

    click(w[0]); // edit
    EXPECT_EQ(row(0)->state, DBVH_EDIT);
    EXPECT_EQ(vh->mode, DBVH_MODE_EDIT);
}

TEST_F(RowActions, EditedRowShowsOkAndCancel)
{
    // Editing row 0 puts the handler into edit mode, which is what changes the bars of both rows
    // below.
    dbvh_row_edit(row(0));
    // Other rows of the page show the placeholder while one is edited.
    std::string resting = render(bar(row(1), DB_ROW_EDIT));
    EXPECT_NE(resting.find("/images/pixel.gif"), std::string::npos) << resting;
    EXPECT_EQ(resting.find("edit_off"), std::string::npos);

    visual_object *b = bar(row(0), DB_ROW_EDIT);
    std::vector<visual_object *> w = widgets(b);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_STREQ(w[0]->id, "ok");
    EXPECT_STREQ(w[1]->id, "cancel");
    std::string html = render(b);
    EXPECT_NE(html.find("/images/ok_off.gif"), std::string::npos) << html;
    EXPECT_NE(html.find("/images/cancel_off.gif"), std::string::npos) << html;
    // The new name is set directly in the row, standing for an edited field. The click on ok then
    // marks the row for writing, ends the edit mode and requests the page named by
    // after_ok_target.
    variables_set(row(0)->values, "name", "Anna");
    click(w[0]);
    EXPECT_EQ(row(0)->write_mark, 1);
    EXPECT_EQ(vh->mode, DBVH_MODE_NONE);
    EXPECT_STREQ(navigator_pending(nav), "done");
}

TEST_F(RowActions, DeleteConfirmationAndOtherHandlers)
{
    dbvh_row_delete_confirm(row(1));
    visual_object *b = bar(row(1), DB_ROW_DELETE_CONFIRM);
    std::vector<visual_object *> w = widgets(b);
    ASSERT_EQ(w.size(), 3u); // the question, ok, cancel
    // Here the question is page text and so HTML-escaped. The resting bar passes the same text
    // through a script call and escapes it differently.
    EXPECT_NE(render(b).find("Really &lt;delete&gt;?"), std::string::npos);
    click(w[2]); // cancel
    EXPECT_EQ(row(1)->state, DBVH_CLEAN);
    EXPECT_EQ(vh->mode, DBVH_MODE_NONE);

    // A sibling handler in an edit mode hides this handler's actions.
    dbvh_row *sibling = dbvh_add_row(other, DBVH_CLEAN);
    // Marking the new row puts the other handler into an edit mode. Row 0 is clean and its own
    // handler is back at rest, so the placeholder can come only from the sibling.
    dbvh_row_mark_new(sibling);
    EXPECT_NE(render(bar(row(0), DB_ROW_EDIT)).find("/images/pixel.gif"), std::string::npos);
}

} // namespace

namespace
{

TEST_F(RowActions, ListEntriesFromAQueryAndRebuildAfterAction)
{
    dbvh_row *row = vh->rows->front();
    // The first column becomes the value and the remaining ones the text, joined by "|". The NULL
    // column shows how an empty field is written: row 1 reads "Ann|(null)".
    db_column_binding *b = db_column_binding_new(nav, row, "id", DB_BIND_INT,
                                                 "select id, name, NULL as note from person order by id", 0);
    widget_binding wb = db_column_binding_widget(b);
    visual_object *list =
        visual_list_new(reg, {.class_style = nullptr, .binding = wb, .iterator = db_list_iterator});
    visual_object_reset(list);
    html_object *e = visual_object_render(list);
    std::string html = html_to_string(e);
    html_free(e);
    EXPECT_NE(
        html.find("<option value=\"1\" selected>Ann|(null)</option><option value=\"2\">Bob|(null)</option>"),
        std::string::npos)
        << html;
    // A failing query gives no entries.
    db_column_binding *bad =
        db_column_binding_new(nav, row, "id", DB_BIND_INT, "select nothing from nowhere", 0);
    visual_list_entry entry{};
    // A counter of -1 stands before the first entry, so the iterator runs its query on this call.
    entry.counter = -1;
    EXPECT_EQ(db_list_iterator(&entry, nullptr, bad), 0);
    db_column_binding_free(bad);

    // A lambda without captures can reach only static storage. The counter is set to 0 separately
    // because a static keeps its value when the test is repeated in one process.
    static int built;
    built = 0;
    vh->row_builder = [](dbvh_row *, navigator_object *, void *group) {
        ++built;
        // The group holds a widget when the action ends, so finding it empty here proves that it
        // is cleared before the row is built again.
        EXPECT_TRUE(static_cast<visuals_box *>(group)->entries.empty());
    };
    visuals_box *group = visuals_box_new();
    visuals_box_add(group, "x", list, 0, 1);
    dbvh_after_action(row, nav, group);
    EXPECT_EQ(built, 1);
    visuals_box_free(group);
}

} // namespace

// Models: nested row notifications, the table model over an s_table, row
// limits through the page slots, and the filter model's row map.
#include "server/webfw/mvc_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/base/class_descriptor.h"
#include "server/base/s_table.h"
#include "server/base/s_variant.h"
#include "server/platform/jx_mem.h"

namespace
{

// Every signal a model sends, as "name first-last" (or "name" alone).
std::vector<std::string> heard;

// Carries no state of its own: the slots ignore their receiver and write to the shared list. The
// base comes first so that the allocation can be used as an s_object.
struct listener {
    s_object base;
};

meta_table listener_meta;

// Both ends are inclusive, so two rows inserted at 2 give " 2-3". The leading space separates the
// range from the slot name.
std::string range_text(void *argument)
{
    auto *r = static_cast<mvc_range *>(argument);
    return " " + std::to_string(r->first) + "-" + std::to_string(r->last);
}

// Defines a slot that records its own name. For signals without a range the argument is not
// touched, as range_text would read it as an mvc_range.
#define LISTEN(slot, with_range)                                                                             \
    void slot(void *, void *, void *argument)                                                                \
    {                                                                                                        \
        heard.push_back(std::string(#slot) + (with_range ? range_text(argument) : std::string()));           \
    }
LISTEN(about_insert, true)
LISTEN(about_remove, true)
LISTEN(inserted, true)
LISTEN(removed, true)
LISTEN(reset, false)
LISTEN(modified, false)
#undef LISTEN

void changed(void *, void *, void *argument)
{
    // Only the top left corner is recorded; the other end of the changed area is not checked.
    auto *pair = static_cast<mvc_index_pair *>(argument);
    heard.push_back("changed " + std::to_string(pair->top_left->row) + "," +
                    std::to_string(pair->top_left->column));
}

// Attaches a recorder to the model's signals. The caller need not free the result, and a test
// calls this after building its model, since what was heard before is dropped.
listener *listen_to(mvc_model *model)
{
    // The table is built on the first call and shared by later listeners.
    if (!listener_meta.entries) {
        static const meta_entry own[] = {
            {"about_insert", about_insert, 0},
            {"about_remove", about_remove, 0},
            {"inserted", inserted, 0},
            {"removed", removed, 0},
            {"reset", reset, 0},
            {"modified", modified, 0},
            {"changed", changed, 0},
        };
        meta_table_build(&listener_meta, &s_object_meta, own, sizeof own / sizeof own[0]);
    }
    auto *l = static_cast<listener *>(jx_calloc(sizeof(listener)));
    s_object_init(&l->base, &model->base); // destroyed with the model
    // Has to precede the connects below, which look up the slot names in this table.
    l->base.meta = &listener_meta;
    const char *pairs[][2] = {
        {"about_to_insert_rows", "about_insert"},
        {"about_to_remove_rows", "about_remove"},
        {"rows_inserted", "inserted"},
        {"rows_removed", "removed"},
        {"model_reset", "reset"},
        {"model_modified", "modified"},
        {"data_changed", "changed"},
    };
    // A failed connect would leave the list empty, and tests that expect silence would then pass
    // for the wrong reason.
    for (auto &p : pairs)
        EXPECT_TRUE(s_object_connect(&model->base, p[0], &l->base, p[1]));
    heard.clear();
    return l;
}

// The entry with a null name ends the list, so tables made from it have two columns.
const s_table_column kColumns[] = {{"name"}, {"number"}, {nullptr}};

// A table of rows "r0".."r<n-1>" in column 0 and the row number in column 1.
s_table *numbered(int rows)
{
    s_table *t = s_table_new_columns(rows, kColumns);
    for (int i = 0; i < rows; ++i) {
        s_table_set(t, i, 0,
                    s_variant_new(cstring_descriptor(), jx_strdup(("r" + std::to_string(i)).c_str())));
        // The number is stored in the pointer value itself, without an allocation; intptr_t widens
        // the int to pointer size first.
        s_table_set(t, i, 1, s_variant_new(cint32_descriptor(), reinterpret_cast<void *>(std::intptr_t{i})));
    }
    return t;
}

// Reads through the model rather than the table, so it works for filter models too. The variant
// returned by mvc_model_data belongs to the caller and is freed here, after its text has been
// copied.
std::string text_at(mvc_model *model, int row, int column)
{
    mvc_index index;
    mvc_model_index(model, &index, row, column);
    s_variant *v = mvc_model_data(model, &index, MVC_ROLE_VALUE);
    if (!v)
        return "(none)";
    char *text = s_variant_to_string(v, nullptr, 0);
    std::string out = text;
    jx_free(text);
    s_variant_free(v);
    return out;
}

// Joins column 0 with commas, as in "r0,r1,r2", so one comparison checks both the order and the
// number of rows.
std::string column_texts(mvc_model *model)
{
    std::string out;
    for (int row = 0; row < mvc_model_row_count(model); ++row)
        out += (row ? "," : "") + text_at(model, row, 0);
    return out;
}

// Each test creates its own model and the fixture frees it, together with a listener attached to
// it. The recorded signals are global, so they are cleared between tests.
class Models : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        mvc_model_free(model);
        heard.clear();
    }
    mvc_model *model = nullptr;
};

TEST_F(Models, NestedBeginsNotifyOnceAtTheOutermostEnd)
{
    model = mvc_table_model_new(nullptr, numbered(2));
    listen_to(model);
    // Only the notifications are exercised; no row is added to the table. Rows 2-3 are the two
    // that would follow the existing rows 0 and 1.
    mvc_model_begin_insert_rows(model, 2, 3);
    mvc_model_begin_insert_rows(model, 2, 3);
    EXPECT_EQ(heard, (std::vector<std::string>{"about_insert 2-3"}));
    // The nesting goes from 2 to 1, so nothing is sent yet. The second end brings it to 0 and
    // sends "inserted" and then "modified".
    mvc_model_end_insert_rows(model);
    EXPECT_EQ(heard.size(), 1u);
    mvc_model_end_insert_rows(model);
    EXPECT_EQ(heard, (std::vector<std::string>{"about_insert 2-3", "inserted 2-3", "modified"}));
    EXPECT_EQ(model->nesting, 0);
    // A first row of -1 means that no insertion is pending.
    EXPECT_EQ(model->pending_insert.first, -1);

    heard.clear();
    mvc_model_begin_remove_rows(model, 0, 0);
    mvc_model_begin_remove_rows(model, 0, 0);
    mvc_model_end_remove_rows(model);
    mvc_model_end_remove_rows(model);
    EXPECT_EQ(heard, (std::vector<std::string>{"about_remove 0-0", "removed 0-0", "modified"}));
    EXPECT_EQ(model->nesting, 0);
}

TEST_F(Models, UnbalancedOrMismatchedNotificationsEndTheProcess)
{
    model = mvc_table_model_new(nullptr, numbered(2));
    // Without an open begin there is nothing to end, so both calls stop the process.
    EXPECT_DEATH(mvc_model_end_insert_rows(model), "Assertion failed: mvc_model.cpp");
    EXPECT_DEATH(mvc_model_end_remove_rows(model), "Assertion failed: mvc_model.cpp");
    mvc_model_begin_insert_rows(model, 0, 1);
    // A nested begin must repeat the range of the open one: 0-2 does not match 0-1.
    EXPECT_DEATH(mvc_model_begin_insert_rows(model, 0, 2), "Assertion failed: mvc_model.cpp");
    // Insertions and removals share the nesting count.
    EXPECT_DEATH(mvc_model_begin_remove_rows(model, 0, 1), "Assertion failed: mvc_model.cpp");
    // The failing begins ran in child processes, so here the nesting is still 1 and one end
    // balances it.
    mvc_model_end_insert_rows(model);
    // A count of zero is a caller's error, unlike a row outside the table, which is answered with
    // 0.
    EXPECT_DEATH(mvc_model_insert_rows(model, 0, 0), "Assertion failed: mvc_model.cpp");
    EXPECT_DEATH(mvc_model_remove_rows(model, 0, 0), "Assertion failed: mvc_model.cpp");
}

TEST_F(Models, TableModelServesHeadersAndCells)
{
    model = mvc_table_model_new(nullptr, numbered(3));
    EXPECT_EQ(mvc_model_row_count(model), 3);
    EXPECT_EQ(mvc_model_column_count(model), 2);
    struct {
        // Row headers count from 1, so section 0 gives "1". Column section 2 is one past the last
        // column and, like -1, gets no answer.
        int orientation, section, role;
        const char *text; // none: no answer
    } cases[] = {
        {MVC_ROW_HEADERS, 0, MVC_ROLE_HEADER, "1"},         {MVC_ROW_HEADERS, 2, MVC_ROLE_HEADER, "3"},
        {MVC_COLUMN_HEADERS, 1, MVC_ROLE_HEADER, "number"}, {MVC_COLUMN_HEADERS, 2, MVC_ROLE_HEADER, nullptr},
        {MVC_COLUMN_HEADERS, -1, MVC_ROLE_HEADER, nullptr}, {MVC_COLUMN_HEADERS, 0, MVC_ROLE_VALUE, nullptr},
    };
    for (auto &c : cases) {
        s_variant *v = mvc_model_header_data(model, c.orientation, c.section, c.role);
        EXPECT_EQ(v != nullptr, c.text != nullptr) << c.orientation << "/" << c.section;
        if (v && c.text) {
            EXPECT_STREQ(s_variant_cstring(v), c.text);
        }
        // Also reached with null, in the cases that have no answer.
        s_variant_free(v);
    }
    EXPECT_EQ(text_at(model, 1, 0), "r1");
    EXPECT_EQ(text_at(model, 2, 1), "2");
    // Valid rows are 0 to 2 and valid columns 0 and 1, so this read and the next fall outside the
    // table.
    EXPECT_EQ(text_at(model, 3, 0), "(none)");
    EXPECT_EQ(text_at(model, 0, 5), "(none)");
    mvc_index index;
    mvc_model_index(model, &index, 0, 0);
    EXPECT_EQ(mvc_model_data(model, &index, MVC_ROLE_HEADER), nullptr);
}

TEST_F(Models, SetDataStoresAndNotifiesOnlyWhenStored)
{
    model = mvc_table_model_new(nullptr, numbered(2));
    listen_to(model);
    mvc_index index;
    mvc_model_index(model, &index, 1, 0);
    // The model takes over the variant whether or not it stores it, so the caller must not free it
    // afterwards.
    EXPECT_EQ(mvc_model_set_data(model, &index, MVC_ROLE_VALUE,
                                 s_variant_new(cstring_descriptor(), jx_strdup("x"))),
              1);
    EXPECT_EQ(text_at(model, 1, 0), "x");
    EXPECT_EQ(heard, (std::vector<std::string>{"changed 1,0", "modified"}));
    heard.clear();
    // Outside the table, or a role the model does not serve: the value is
    // dropped (the sanitizer sees a leak otherwise) and nothing is sent.
    mvc_index outside[] = {{model, 2, 0}, {model, -1, 0}, {model, 0, 9}};
    for (auto &i : outside)
        EXPECT_EQ(mvc_model_set_data(model, &i, MVC_ROLE_VALUE,
                                     s_variant_new(cstring_descriptor(), jx_strdup("y"))),
                  0);
    EXPECT_EQ(mvc_model_set_data(model, &index, MVC_ROLE_HEADER,
                                 s_variant_new(cstring_descriptor(), jx_strdup("z"))),
              0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(text_at(model, 1, 0), "x");
}

// A table model whose new rows get a name.
mvc_table_model_class named_rows_class;
// Hook run for each inserted row. It writes to the table directly, so no "changed" shows up among
// the recorded signals.
void name_new_row(mvc_model *model, int row)
{
    s_table_set(mvc_table_model_table(model), row, 0, s_variant_new(cstring_descriptor(), jx_strdup("new")));
}

TEST_F(Models, TableModelInsertsAndRemovesRows)
{
    // The class record has to be filled before it is copied below; otherwise the copy would lack
    // the inherited methods.
    mvc_table_model_class_init();
    named_rows_class = mvc_table_model_class_record;
    // The copy names the original record as its parent, then replaces a single hook.
    named_rows_class.base.base.parent = &mvc_table_model_class_record.base.base;
    named_rows_class.init_row = name_new_row;
    model = mvc_table_model_new(nullptr, numbered(3));
    // Switches just this instance to the derived class; the shared record stays as it was for
    // other table models.
    model->base.base.class_rec = &named_rows_class.base.base;
    listen_to(model);

    EXPECT_EQ(mvc_model_insert_rows(model, 1, 2), 1);
    EXPECT_EQ(column_texts(model), "r0,new,new,r1,r2");
    EXPECT_EQ(heard, (std::vector<std::string>{"about_insert 1-2", "inserted 1-2", "modified"}));
    heard.clear();
    // The second argument is a count, while the signals carry the last row: two rows from 0 are
    // reported as 0-1.
    EXPECT_EQ(mvc_model_remove_rows(model, 0, 2), 1);
    EXPECT_EQ(column_texts(model), "new,r1,r2");
    EXPECT_EQ(heard, (std::vector<std::string>{"about_remove 0-1", "removed 0-1", "modified"}));
    heard.clear();
    // Rows the table does not have: no change and no notification.
    EXPECT_EQ(mvc_model_insert_rows(model, 4, 1), 0);
    EXPECT_EQ(mvc_model_insert_rows(model, -1, 1), 0);
    // Rows 2 and 3 are asked for but only row 2 exists. The request is refused as a whole, not cut
    // down to what is there.
    EXPECT_EQ(mvc_model_remove_rows(model, 2, 2), 0);
    EXPECT_EQ(mvc_model_remove_rows(model, -1, 1), 0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(mvc_model_row_count(model), 3);
}

// A model may exist without a table. Reads then give null or zero, and changes are refused with 0
// instead of ending the process.
TEST_F(Models, ModelWithoutTableAnswersNothing)
{
    model = mvc_table_model_new(nullptr, nullptr);
    mvc_index index = {model, 0, 0};
    EXPECT_EQ(mvc_model_row_count(model), 0);
    EXPECT_EQ(mvc_model_column_count(model), 0);
    EXPECT_EQ(mvc_model_data(model, &index, MVC_ROLE_VALUE), nullptr);
    EXPECT_EQ(mvc_model_header_data(model, MVC_ROW_HEADERS, 0, MVC_ROLE_HEADER), nullptr);
    EXPECT_EQ(mvc_model_set_data(model, &index, MVC_ROLE_VALUE,
                                 s_variant_new(cstring_descriptor(), jx_strdup("x"))),
              0);
    EXPECT_EQ(mvc_model_insert_rows(model, 0, 1), 0);
    EXPECT_EQ(mvc_model_can_insert(model), 0);
    EXPECT_EQ(mvc_model_can_remove(model, 0), 0);

    // Replacing the table resets the model (the old table is freed).
    listen_to(model);
    // The first call replaces no table, the second one replaces the two-row table. Each sends
    // "reset" followed by "modified".
    mvc_table_model_set_table(model, numbered(2));
    mvc_table_model_set_table(model, numbered(4));
    EXPECT_EQ(heard, (std::vector<std::string>{"reset", "modified", "reset", "modified"}));
    EXPECT_EQ(mvc_model_row_count(model), 4);
}

TEST_F(Models, RowLimitsGuardTheSlotsThePageCalls)
{
    model = mvc_table_model_new(nullptr, numbered(2));
    // The limits are plain fields that may change at any time; the checks after the loop alter
    // them again.
    model->maximum_rows = 3;
    model->minimum_rows = 1;
    struct {
        const char *slot;
        // The slot gets the row as the pointer value of its argument, hence the pointer-sized
        // integer.
        std::intptr_t row;
        int rows_after;
    } steps[] = {
        {"append_row", 0, 3}, {"append_row", 0, 3},                        // at the maximum
        {"remove_row", 7, 3}, {"remove_row", -1, 3},                       // rows the model does not have
        {"remove_row", 2, 2}, {"remove_row", 0, 1},  {"remove_row", 0, 1}, // at the minimum
        {"append_row", 0, 2},
    };
    for (auto &s : steps) {
        // True says that the slot was found, not that a row was added or removed: it also holds
        // for the refused steps. The row count tells the two apart.
        EXPECT_TRUE(s_object_call_slot(&model->base, s.slot, nullptr, reinterpret_cast<void *>(s.row)));
        EXPECT_EQ(mvc_model_row_count(model), s.rows_after) << s.slot << " " << s.row;
        // A refused step must not leave a begin without its end, or later notifications would stay
        // unsent.
        EXPECT_EQ(model->nesting, 0);
    }
    EXPECT_EQ(mvc_model_can_insert(model), 1);
    // The steps end with two rows, so a maximum of 2 forbids inserting and a minimum of 2 forbids
    // removing.
    model->maximum_rows = 2;
    EXPECT_EQ(mvc_model_can_insert(model), 0);
    model->minimum_rows = 2;
    EXPECT_EQ(mvc_model_can_remove(model, 0), 0);
}

// A filter that keeps the rows whose number (column 1) is even.
mvc_filter_model_class even_class;
// Asks the source model directly, because the row given is a source row and not a filter row. A
// row without a number is rejected: v is null and keep becomes 0. Of the rows 0 to 4 it keeps 0, 2
// and 4.
int even_rows(mvc_model *model, int source_row)
{
    mvc_model *source = reinterpret_cast<mvc_filter_model *>(model)->source;
    mvc_index index = {source, source_row, 1};
    s_variant *v = mvc_model_data(source, &index, MVC_ROLE_VALUE);
    int keep = v && s_variant_int32(v) % 2 == 0;
    s_variant_free(v);
    return keep;
}

// Puts an even-number filter over a five-row source. The inherited model pointer holds the filter,
// so the helpers and tests address it like any other model.
class Filters : public Models
{
  protected:
    void SetUp() override
    {
        mvc_filter_model_class_init();
        even_class = mvc_filter_model_class_record;
        even_class.base.base.parent = &mvc_filter_model_class_record.base.base;
        even_class.accept_row = even_rows;
        source = mvc_table_model_new(nullptr, numbered(5));
        // The filter lives as the source's child.
        model = mvc_filter_model_new(&source->base, source);
        model->base.base.class_rec = &even_class.base.base;
        // The class was switched after the filter had been created, so the rows must be mapped
        // again for even_rows to take effect.
        s_object_call_slot(&model->base, "refilter", nullptr, nullptr);
    }
    // Replaces the base version, which would free the filter itself. Here freeing the source
    // destroys the filter as its child, and a second free of it would be an error.
    void TearDown() override
    {
        mvc_model_free(source);
        model = nullptr;
        heard.clear();
    }
    mvc_model *source = nullptr;
};

TEST_F(Filters, MapsTheAcceptedRows)
{
    EXPECT_EQ(mvc_model_row_count(model), 3);
    EXPECT_EQ(mvc_model_column_count(model), 2);
    EXPECT_EQ(column_texts(model), "r0,r2,r4");
    // Filter rows 0, 1 and 2 stand for source rows 0, 2 and 4. A row past the end of the map gives
    // -1.
    EXPECT_EQ(mvc_filter_model_source_row(model, 1), 2);
    EXPECT_EQ(mvc_filter_model_source_row(model, 3), -1);
    EXPECT_EQ(text_at(model, 3, 0), "(none)");
    // The filter has no columns of its own: the name comes from the source's header.
    s_variant *header = mvc_model_header_data(model, MVC_COLUMN_HEADERS, 0, MVC_ROLE_HEADER);
    EXPECT_STREQ(s_variant_cstring(header), "name");
    s_variant_free(header);

    // Edits reach the source row.
    mvc_index index;
    // Filter row 2 maps to source row 4, which is where the new text must appear.
    mvc_model_index(model, &index, 2, 0);
    EXPECT_EQ(mvc_model_set_data(model, &index, MVC_ROLE_VALUE,
                                 s_variant_new(cstring_descriptor(), jx_strdup("four"))),
              1);
    EXPECT_EQ(text_at(source, 4, 0), "four");
    mvc_index beyond = {model, 3, 0};
    EXPECT_EQ(mvc_model_set_data(model, &beyond, MVC_ROLE_VALUE,
                                 s_variant_new(cstring_descriptor(), jx_strdup("x"))),
              0);
}

TEST_F(Filters, FollowsTheSourceRows)
{
    // Listens to the filter, not the source. A removal in the source therefore arrives as a reset
    // of the filter, without row ranges.
    listen_to(model);
    // Removing filter row 1 removes source row 2; the filter maps again.
    EXPECT_EQ(mvc_model_remove_rows(model, 1, 1), 1);
    EXPECT_EQ(column_texts(source), "r0,r1,r3,r4");
    // The numbers left in the source are 0, 1, 3 and 4, of which 0 and 4 are even.
    EXPECT_EQ(column_texts(model), "r0,r4");
    EXPECT_EQ(heard, (std::vector<std::string>{"reset", "modified"}));
    EXPECT_EQ(mvc_model_remove_rows(model, 5, 1), 0);

    // Appending through the filter appends to the source; the new row has
    // no number, so the filter does not show it.
    EXPECT_EQ(mvc_model_insert_rows(model, mvc_model_row_count(model), 1), 1);
    // The removal left four source rows, so the appended one is row 4.
    EXPECT_EQ(mvc_model_row_count(source), 5);
    EXPECT_EQ(text_at(source, 4, 0), "(none)");
    // Inserting at a mapped row inserts before its source row.
    EXPECT_EQ(mvc_model_insert_rows(model, 1, 1), 1);
    // Filter row 1 is "r4" at source row 3, so the new row takes position 3 and pushes "r4" to 4.
    // The last "(none)" is the row appended before.
    EXPECT_EQ(column_texts(source), "r0,r1,r3,(none),r4,(none)");
}

TEST_F(Filters, IndexOfAnotherModelOrSeveralRowsEndTheProcess)
{
    // An index carries the model it belongs to, and the filter accepts only its own: a source
    // index would be taken for a filter row.
    mvc_index foreign = {source, 0, 0};
    EXPECT_DEATH(mvc_model_data(model, &foreign, MVC_ROLE_VALUE), "Assertion failed: mvc_model.cpp");
    // The filter removes one row per call. Filter rows 0 and 1 are source rows 0 and 2, which a
    // single source range could not name without row 1.
    EXPECT_DEATH(mvc_model_remove_rows(model, 0, 2), "Assertion failed: mvc_model.cpp");
}

} // namespace

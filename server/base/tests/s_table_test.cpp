// Tests the two-dimensional variant table: cells, row marks, inserts, removes and dumps.
#include "server/base/s_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/platform/jx_mem.h"

namespace
{

// The entry with a null name ends the list. Tables made from it get 3 columns by counting up to
// that entry.
const s_table_column columns[] = {{"name"}, {"number"}, {"note"}, {nullptr}};

// Makes a heap copy because the variant takes over the string and releases it later. A literal
// passed straight in could not be freed.
s_variant *text(const char *t)
{
    return s_variant_new(cstring_descriptor(), jx_strdup(t));
}

// The number is stored in the value pointer itself, so there is nothing to allocate or release for
// it.
s_variant *number(std::intptr_t n)
{
    return s_variant_new(cint32_descriptor(), reinterpret_cast<void *>(n));
}

std::string dump(const s_table *table, int only_modified, const char *prefix = "row ")
{
    safestring *out = safestring_new(64, 64);
    s_table_dump(table, only_modified, prefix, out);
    // Copies the text out before the safestring that holds it is freed.
    std::string result = safestring_cstr(out);
    safestring_free(out);
    return result;
}

} // namespace

TEST(STable, NewTableIsEmptyAndUnmodified)
{
    s_table *t = s_table_new(2, 3);
    EXPECT_EQ(t->rows.size, 2);
    EXPECT_EQ(t->column_count, 3);
    EXPECT_EQ(t->columns, nullptr);
    EXPECT_EQ(s_table_is_modified(t), 0);
    EXPECT_EQ(s_table_get(t, 1, 2), nullptr);
    ASSERT_NE(s_table_row(t, 1), nullptr);
    EXPECT_EQ(s_table_row(t, 1)->size, 3);
    // Rows run from 0 to 1 here. Asking for row 2 gives null instead of ending the process.
    EXPECT_EQ(s_table_row(t, 2), nullptr);
    s_table_free(t);
    s_table_free(nullptr);

    s_table *named = s_table_new_columns(1, columns);
    EXPECT_EQ(named->column_count, 3);
    // The table keeps the pointer, not a copy, so the column array has to outlive the table.
    EXPECT_EQ(named->columns, columns);
    s_table_free(named);
}

TEST(STable, SetMarksTheRowWhenTheCellChanges)
{
    s_table *t = s_table_new(3, 2);
    ASSERT_EQ(s_table_set(t, 1, 0, text("a")), 1);
    EXPECT_EQ(s_table_row_modified(t, 1), 1);
    EXPECT_EQ(s_table_row_modified(t, 0), 0);
    EXPECT_EQ(s_table_is_modified(t), 1);

    // An equal value replaces the stored variant without marking the row.
    s_table_clear_modified(t);
    // Kept in a variable to show by its address that the table now holds this very variant, and
    // not the equal one from before.
    s_variant *same = text("a");
    ASSERT_EQ(s_table_set(t, 1, 0, same), 1);
    EXPECT_EQ(s_table_get(t, 1, 0), same);
    EXPECT_EQ(s_table_row_modified(t, 1), 0);
    EXPECT_EQ(s_table_is_modified(t), 0);

    // A value of another type is a change.
    ASSERT_EQ(s_table_set(t, 1, 0, number(7)), 1);
    EXPECT_EQ(s_table_row_modified(t, 1), 1);
    EXPECT_EQ(s_variant_int32(s_table_get(t, 1, 0)), 7);
    EXPECT_EQ(s_table_clear_row_modified(t, 1), 0);
    EXPECT_EQ(s_table_row_modified(t, 1), 0);

    // Emptying a cell is a change.
    ASSERT_EQ(s_table_set(t, 1, 0, nullptr), 1);
    EXPECT_EQ(s_table_row_modified(t, 1), 1);
    s_table_free(t);
}

TEST(STable, SetOutsideTheTable)
{
    s_table *t = s_table_new(1, 2);
    // The same variant is offered twice and then freed by the test, which works because a refused
    // row leaves it with the caller.
    s_variant *kept = text("mine");
    EXPECT_EQ(s_table_set(t, 1, 0, kept), 0);
    EXPECT_EQ(s_table_set(t, -1, 0, kept), 0);
    EXPECT_STREQ(s_variant_cstring(kept), "mine"); // the row refused it: still the caller's
    s_variant_free(kept);
    // A column outside the row takes the variant and destroys it.
    EXPECT_EQ(s_table_set(t, 0, 2, text("gone")), 0);
    EXPECT_EQ(s_table_is_modified(t), 0);
    EXPECT_EQ(s_table_row_modified(t, 5), 0);
    EXPECT_EQ(s_table_clear_row(t, 1), 0);
    s_table_free(t);
}

TEST(STable, ClearRowEmptiesAndMarksIt)
{
    s_table *t = s_table_new(2, 2);
    s_table_set(t, 0, 0, text("a"));
    s_table_set(t, 0, 1, number(1));
    s_table_clear_modified(t);
    EXPECT_EQ(s_table_clear_row(t, 0), 1);
    EXPECT_EQ(s_table_get(t, 0, 0), nullptr);
    EXPECT_EQ(s_table_get(t, 0, 1), nullptr);
    EXPECT_EQ(s_table_row_modified(t, 0), 1);
    EXPECT_EQ(s_table_clear_row(t, 1), 1); // an empty row is marked too
    EXPECT_EQ(s_table_row_modified(t, 1), 1);
    s_table_free(t);
}

TEST(STable, InsertMarksNewRowsRemoveMarksTheTable)
{
    s_table *t = s_table_new(2, 2);
    s_table_set(t, 0, 0, text("first"));
    s_table_set(t, 1, 0, text("second"));
    s_table_clear_modified(t);

    // The table has 2 rows: position 3 lies beyond the end, -1 before the start, and a count of 0
    // or less inserts nothing. All are refused without leaving a mark.
    struct {
        int position, count, result;
    } refused[] = {{3, 1, 0}, {-1, 1, 0}, {0, 0, 0}, {1, -1, 0}};
    for (const auto &r : refused)
        EXPECT_EQ(s_table_insert_rows(t, r.position, r.count), r.result);
    EXPECT_EQ(t->rows.size, 2);
    EXPECT_EQ(s_table_is_modified(t), 0);

    // Two rows go in at position 1: "first" stays at 0, the new ones become 1 and 2, and "second"
    // moves to 3 with its cells and its unset mark.
    ASSERT_EQ(s_table_insert_rows(t, 1, 2), 1);
    EXPECT_EQ(t->rows.size, 4);
    EXPECT_EQ(t->modified, 0); // only the rows are marked
    EXPECT_EQ(s_table_is_modified(t), 1);
    int expected_marks[] = {0, 1, 1, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s_table_row_modified(t, i), expected_marks[i]) << i;
    EXPECT_STREQ(s_variant_cstring(s_table_get(t, 3, 0)), "second");
    EXPECT_EQ(s_table_row(t, 2)->size, 2);
    // Inserted rows have the full set of columns, so the last one can be filled at once.
    ASSERT_EQ(s_table_set(t, 2, 1, number(5)), 1);

    s_table_clear_modified(t);
    // Rows 3 and 4 are asked for, but the table ends at row 3. The request is refused as a whole,
    // not cut to fit.
    EXPECT_EQ(s_table_remove_rows(t, 3, 2), 0);
    EXPECT_EQ(s_table_is_modified(t), 0);
    // The remaining row was not changed itself, so its mark stays 0 and the removal shows in the
    // table's flag instead.
    EXPECT_EQ(s_table_remove_rows(t, 0, 3), 1);
    EXPECT_EQ(t->rows.size, 1);
    EXPECT_EQ(s_table_row_modified(t, 0), 0);
    EXPECT_EQ(s_table_is_modified(t), 1); // through the table's own flag
    EXPECT_STREQ(s_variant_cstring(s_table_get(t, 0, 0)), "second");
    EXPECT_EQ(s_table_clear_modified(t), 1);
    EXPECT_EQ(s_table_is_modified(t), 0);
    s_table_free(t);
}

TEST(STable, DumpListsNamedCellsOfChangedRows)
{
    s_table *t = s_table_new_columns(3, columns);
    EXPECT_EQ(dump(t, 1), ""); // fresh table: nothing changed

    s_table_set(t, 0, 0, text("Anna"));
    s_table_set(t, 0, 1, number(12));
    s_table_set(t, 2, 2, text("say \"hi\" \\ bye"));
    s_table_set(t, 2, 0, s_variant_new(nullptr, nullptr)); // empty variant, not an empty cell
    // Takes row 0 out of the dump of changed rows. It keeps its cells and returns in the full dump
    // below.
    s_table_clear_row_modified(t, 0);
    s_table_set(t, 1, 1, number(-3));

    // Lines keep the row's real index. An empty cell is left out, while the empty variant in row 2
    // is written as name="". Quotes and backslashes get a backslash in front.
    EXPECT_EQ(dump(t, 1), "row index=\"1\" number=\"-3\"\n"
                          "row index=\"2\" name=\"\" note=\"say \\\"hi\\\" \\\\ bye\"\n");
    // A null prefix is accepted and writes nothing before the index, just like an empty one.
    EXPECT_EQ(dump(t, 0, nullptr), "index=\"0\" name=\"Anna\" number=\"12\"\n"
                                   "index=\"1\" number=\"-3\"\n"
                                   "index=\"2\" name=\"\" note=\"say \\\"hi\\\" \\\\ bye\"\n");

    safestring *out = safestring_new(16, 16);
    EXPECT_EQ(s_table_dump(t, 1, "", out), 3); // the row count, not the lines written
    safestring_free(out);
    s_table_free(t);
}

TEST(STable, DumpCutsLongValues)
{
    s_table *t = s_table_new_columns(1, columns);
    s_table_set(t, 0, 0, text(std::string(300, 'x').c_str()));
    // Of the 300 characters, 126 arrive. The closing quote and line end still follow, so a cut
    // value does not break the line's form.
    EXPECT_EQ(dump(t, 0, ""), "index=\"0\" name=\"" + std::string(126, 'x') + "\"\n");
    s_table_free(t);
}

TEST(STable, CallerOwnedTable)
{
    // Lives on the stack, so it is paired with init and destroy. s_table_free is for tables made
    // by s_table_new.
    s_table local;
    s_table_init_columns(&local, 1, columns);
    s_table_set(&local, 0, 0, text("x"));
    s_table_destroy(&local);
    EXPECT_EQ(local.rows.size, 0);
}

TEST(STableDeathTest, DumpNeedsColumnDefinitions)
{
    // A table made from plain counts has null columns, so the dump has no names to write and stops
    // the process.
    s_table *t = s_table_new(1, 1);
    safestring *out = safestring_new(16, 16);
    EXPECT_DEATH(s_table_dump(t, 0, "", out), "\nAssertion failed: s_table.cpp, line [0-9]+\n");
    safestring_free(out);
    s_table_free(t);
}

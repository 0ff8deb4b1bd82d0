/*
 * Keeps a grid of cells as a vector of row vectors and tracks changes at two levels. Reads and
 * writes of a cell first fetch the row, then go to the column inside it. A change to a cell or a
 * new row shows on that row's flag, while a removal shows on the table's flag, and the modified
 * query combines the two. The dump turns the rows into text and needs a table made with column
 * definitions.
 */
#include "server/base/s_table.h"

#include "server/base/xmlstr.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// Puts a fresh row vector into each slot from the given position on. The slots must already exist
// in the outer vector.
void fill_rows(s_table *table, std::int32_t from, std::int32_t count, int modified)
{
    for (std::int32_t i = from; i < from + count; ++i) {
        s_vector *row = s_vector_new(s_variant_descriptor(), table->column_count);
        row->modified = modified;
        s_vector_set(&table->rows, i, row);
    }
}

// Stops at the first entry without a name; no definitions at all count as 0 columns.
std::int32_t count_columns(const s_table_column *columns)
{
    std::int32_t count = 0;
    if (columns)
        while (columns[count].name)
            ++count;
    return count;
}

} // namespace

s_table *s_table_init(s_table *table, std::int32_t rows, std::int32_t columns)
{
    JX_ASSERT(table && rows >= 0 && columns >= 0);
    s_vector_init(&table->rows, s_vector_descriptor(), rows);
    table->columns = nullptr;
    table->column_count = columns;
    table->modified = 0;
    fill_rows(table, 0, rows, 0);
    // Leaves the outer vector's own flag clear after the filling, so a new table starts out
    // unmodified.
    table->rows.modified = 0;
    return table;
}

s_table *s_table_new(std::int32_t rows, std::int32_t columns)
{
    return s_table_init(jx_new(s_table), rows, columns);
}

s_table *s_table_init_columns(s_table *table, std::int32_t rows, const s_table_column *columns)
{
    s_table_init(table, rows, count_columns(columns));
    // Only the pointer is stored, so the definitions must outlive the table.
    table->columns = columns;
    return table;
}

s_table *s_table_new_columns(std::int32_t rows, const s_table_column *columns)
{
    return s_table_init_columns(jx_new(s_table), rows, columns);
}

void s_table_destroy(s_table *table)
{
    if (table)
        s_vector_destroy(&table->rows);
}

void s_table_free(s_table *table)
{
    if (!table)
        return;
    s_table_destroy(table);
    jx_free(table);
}

s_vector *s_table_row(const s_table *table, std::int32_t row)
{
    if (!table)
        return nullptr;
    return static_cast<s_vector *>(s_vector_get(&table->rows, row));
}

int s_table_set(s_table *table, std::int32_t row, std::int32_t column, s_variant *variant)
{
    s_vector *cells = s_table_row(table, row);
    if (!cells)
        return 0;
    return s_vector_set(cells, column, variant);
}

s_variant *s_table_get(const s_table *table, std::int32_t row, std::int32_t column)
{
    return static_cast<s_variant *>(s_vector_get(s_table_row(table, row), column));
}

int s_table_clear_row(s_table *table, std::int32_t row)
{
    s_vector *cells = s_table_row(table, row);
    if (!cells)
        return 0;
    s_vector_clear(cells);
    return 1;
}

// A row outside the table reads as not modified.
int s_table_row_modified(const s_table *table, std::int32_t row)
{
    s_vector *cells = s_table_row(table, row);
    return cells ? cells->modified : 0;
}

int s_table_clear_row_modified(s_table *table, std::int32_t row)
{
    if (s_vector *cells = s_table_row(table, row))
        cells->modified = 0;
    return 0;
}

// Checks the table's flag first and scans the rows only when it is clear.
int s_table_is_modified(const s_table *table)
{
    if (!table)
        return 0;
    if (table->modified)
        return 1;
    for (std::int32_t i = 0; i < table->rows.size; ++i)
        if (s_table_row_modified(table, i))
            return 1;
    return 0;
}

// Has to reset both levels, or s_table_is_modified would still find the one left over.
int s_table_clear_modified(s_table *table)
{
    JX_ASSERT(table);
    for (std::int32_t i = 0; i < table->rows.size; ++i)
        s_table_clear_row_modified(table, i);
    table->modified = 0;
    return 1;
}

int s_table_insert_rows(s_table *table, std::int32_t position, std::int32_t count)
{
    JX_ASSERT(table);
    if (!s_vector_insert(&table->rows, position, count))
        return 0;
    // The insertion only opened the slots. Inserting 2 rows at position 3 fills slots 3 and 4,
    // each flagged as modified.
    fill_rows(table, position, count, 1);
    return 1;
}

int s_table_remove_rows(s_table *table, std::int32_t start, std::int32_t count)
{
    JX_ASSERT(table);
    int removed = s_vector_remove(&table->rows, start, count);
    // A removed row can no longer carry a flag, so the table records the change.
    if (removed)
        table->modified = 1;
    return removed;
}

// The index written is the row's place in the table, not a line number. With three rows of which
// only row 1 is modified, a modified-only dump writes one line with index="1" and still returns 3.
std::int32_t s_table_dump(const s_table *table, int only_modified, const char *prefix, safestring *out)
{
    // The column names come from the definitions, so a table made from a bare column count fails
    // here.
    JX_ASSERT(table && table->columns && out);
    for (std::int32_t i = 0; i < table->rows.size; ++i) {
        const s_vector *cells = s_table_row(table, i);
        JX_ASSERT(cells);
        if (only_modified && !cells->modified)
            continue;
        if (prefix)
            safestring_append(out, prefix);
        safestring_append(out, "index=\"");
        safestring_append_int(out, i);
        safestring_append_char(out, '"');
        for (std::int32_t c = 0; c < table->column_count; ++c) {
            const auto *cell = static_cast<const s_variant *>(s_vector_get(cells, c));
            // Empty cells are left out, so a row without values still gives a line with its index.
            if (!cell)
                continue;
            char text[128];
            s_variant_to_string(cell, text, sizeof text);
            safestring_append_char(out, ' ');
            safestring_append(out, table->columns[c].name);
            safestring_append(out, "=\"");
            xmlstr_put_escaped(out, text);
            safestring_append_char(out, '"');
        }
        safestring_append_char(out, '\n');
    }
    return table->rows.size;
}

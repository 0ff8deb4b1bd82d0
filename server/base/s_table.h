// A two-dimensional table of s_variant cells: an s_vector of rows, each row
// an s_vector of cells (empty slot = empty cell).  A row's modified flag is
// its vector's flag; the table's own flag records inserted or removed rows.
#pragma once

#include <cstdint>

#include "server/base/s_variant.h"
#include "server/base/s_vector.h"
#include "server/base/safestring.h"

// One column; an array of them ends with a definition without name.
struct s_table_column {
    const char *name;
};

struct s_table {
    s_vector rows;                 // "s_vector" values, one per row
    const s_table_column *columns; // kept, not copied; none without definitions
    std::int32_t column_count;
    std::int32_t modified; // rows inserted or removed
};

s_table *s_table_new(std::int32_t rows, std::int32_t columns);
s_table *s_table_init(s_table *table, std::int32_t rows, std::int32_t columns);
s_table *s_table_new_columns(std::int32_t rows, const s_table_column *columns);
s_table *s_table_init_columns(s_table *table, std::int32_t rows, const s_table_column *columns);
// Frees the rows with their cells, not the structure (for s_table_init).
void s_table_destroy(s_table *table);
// Frees the rows with their cells, then the table; none is allowed.
void s_table_free(s_table *table);

// Stores the variant (the table takes it), marking the row modified when the
// cell's value changes.  0 for a row outside the table (the variant stays
// the caller's) or a column outside the row (the variant is destroyed).
int s_table_set(s_table *table, std::int32_t row, std::int32_t column, s_variant *variant);
s_variant *s_table_get(const s_table *table, std::int32_t row, std::int32_t column);
s_vector *s_table_row(const s_table *table, std::int32_t row);
int s_table_clear_row(s_table *table, std::int32_t row);
int s_table_row_modified(const s_table *table, std::int32_t row);
int s_table_clear_row_modified(s_table *table, std::int32_t row);
int s_table_is_modified(const s_table *table);
int s_table_clear_modified(s_table *table);
// New rows are empty and marked modified; the table's flag is not set.
int s_table_insert_rows(s_table *table, std::int32_t position, std::int32_t count);
// Sets the table's flag when rows were removed.
int s_table_remove_rows(s_table *table, std::int32_t start, std::int32_t count);
// Appends one attribute line per row (or per modified row):
//     prefix index="i" name="value" ...\n
// listing the named columns whose cells are not empty, values escaped as
// in the attribute lines of the text protocols.  Returns the row count.
std::int32_t s_table_dump(const s_table *table, int only_modified, const char *prefix, safestring *out);

// Item models of the model/view layer.  A model is an s_object that serves
// a table of cells as s_variant values through the operations of its class
// record, and tells its views about changes by signals.  Row insertions and
// removals are announced by begin/end pairs that may nest: only the
// outermost begin emits "about_to_..." and only the outermost end emits
// "rows_inserted"/"rows_removed" and "model_modified", so a model that
// builds one change from smaller ones notifies once.  Insertions and
// removals share one nesting count.
//
// mvc_model itself leaves the data operations empty; applications derive
// their models from it (copy mvc_model_class_record into their own record
// after mvc_model_class_init(), point the record's parent at it, override,
// and build their meta table on mvc_model_meta).  Two ready models: the
// table model over an s_table that it owns, and the filter model that
// shows the rows of a source model that its accept_row operation keeps (a
// derived filter calls its "refilter" slot once its own record is set).
//
// Roles: 1 asks for header texts, 2 for cell values; a model answers none
// for a role it does not serve.  Everything runs on the server thread while
// a page is built or a post is handled; signals call their slots at once.
#pragma once

#include <cstdint>

#include "server/base/c_object.h"
#include "server/base/s_object.h"

struct s_table;
struct s_variant;
struct s_vector;
struct mvc_model;

enum { MVC_ROLE_HEADER = 1, MVC_ROLE_VALUE = 2 };
enum { MVC_COLUMN_HEADERS = 0, MVC_ROW_HEADERS = 1 };

struct mvc_index {
    mvc_model *model;
    std::int32_t row;
    std::int32_t column;
};

// The argument of the row signals: first and last row, inclusive.
struct mvc_range {
    std::int32_t first;
    std::int32_t last;
};

// The argument of "data_changed".
struct mvc_index_pair {
    const mvc_index *top_left;
    const mvc_index *bottom_right;
};

struct mvc_model {
    s_object base;
    mvc_range pending_insert; // {-1, -1} when none
    mvc_range pending_remove;
    std::int32_t nesting;      // open begin calls
    std::int32_t maximum_rows; // -1 none; owners set it directly
    std::int32_t minimum_rows; // -1 none
};

// Virtual operations, in slot order after the class_record fields.
struct mvc_model_class {
    class_record base;
    // New variant or none.
    s_variant *(*header_data)(mvc_model *model, int orientation, int section, int role);
    s_variant *(*data)(mvc_model *model, const mvc_index *index, int role);
    // The model takes the variant over, also when it fails (0).
    int (*set_data)(mvc_model *model, const mvc_index *index, int role, s_variant *value);
    int (*remove_rows)(mvc_model *model, int first, int count);
    int (*insert_rows)(mvc_model *model, int first, int count);
    int (*row_count)(mvc_model *model);
    int (*column_count)(mvc_model *model);
    int (*index)(mvc_model *model, mvc_index *out, int row, int column);
    int (*can_insert)(mvc_model *model);
    int (*can_remove)(mvc_model *model, int row);
};

struct mvc_table_model_class {
    mvc_model_class base;
    // Called for every row the model inserts, after it is in the table.
    void (*init_row)(mvc_model *model, int row);
};

struct mvc_filter_model_class {
    mvc_model_class base;
    int (*accept_row)(mvc_model *model, int source_row);
};

struct mvc_table_model {
    mvc_model base;
    s_table *table; // owned
};

struct mvc_filter_model {
    mvc_model base;
    mvc_model *source; // not owned
    s_vector *row_map; // cint32 source rows
    std::int32_t mapped;
};

// Signals of every model, by position after the s_object entries.
enum mvc_model_signal {
    MVC_ABOUT_TO_INSERT_ROWS,
    MVC_ABOUT_TO_REMOVE_ROWS,
    MVC_ROWS_INSERTED,
    MVC_ROWS_REMOVED,
    MVC_DATA_CHANGED,
    MVC_MODEL_RESET,
    MVC_MODEL_MODIFIED,
};

extern mvc_model_class mvc_model_class_record;
extern mvc_table_model_class mvc_table_model_class_record;
extern mvc_filter_model_class mvc_filter_model_class_record;
extern meta_table mvc_model_meta;
extern meta_table mvc_table_model_meta;
extern meta_table mvc_filter_model_meta;

// Build the records and meta tables (once); derived classes call them first.
void mvc_model_class_init();
void mvc_table_model_class_init();
void mvc_filter_model_class_init();

mvc_index *mvc_index_init(mvc_index *index, mvc_model *model, int row, int column);
// Allocated with jx_new; jx_free it.
mvc_index *mvc_index_new(mvc_model *model, int row, int column);

// Initialises the mvc_model part of an object allocated with jx_calloc of
// the derived size; derived models call it first, then set their class
// record and meta table.
mvc_model *mvc_model_init(mvc_model *model, s_object *parent);
void mvc_model_destroy(c_object *object);
// Destroys a model through its class record and frees it; none is allowed.
void mvc_model_free(mvc_model *model);

void mvc_model_begin_insert_rows(mvc_model *model, int first, int last);
void mvc_model_end_insert_rows(mvc_model *model);
void mvc_model_begin_remove_rows(mvc_model *model, int first, int last);
void mvc_model_end_remove_rows(mvc_model *model);
// "model_reset", then "model_modified".
void mvc_model_reset(mvc_model *model);
// "data_changed" with both indexes, then "model_modified".
void mvc_model_emit_data_changed(mvc_model *model, const mvc_index *top_left, const mvc_index *bottom_right);
const meta_entry *mvc_model_signal_entry(mvc_model *model, mvc_model_signal signal);

// Calls of the virtual operations (the derived class's override runs).
s_variant *mvc_model_header_data(mvc_model *model, int orientation, int section, int role);
s_variant *mvc_model_data(mvc_model *model, const mvc_index *index, int role);
int mvc_model_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value);
int mvc_model_remove_rows(mvc_model *model, int first, int count);
int mvc_model_insert_rows(mvc_model *model, int first, int count);
int mvc_model_row_count(mvc_model *model);
int mvc_model_column_count(mvc_model *model);
int mvc_model_index(mvc_model *model, mvc_index *out, int row, int column);
int mvc_model_can_insert(mvc_model *model);
int mvc_model_can_remove(mvc_model *model, int row);

// Table model over table (owned, may be none: then every operation answers
// 0 or none).
mvc_model *mvc_table_model_new(s_object *parent, s_table *table);
mvc_model *mvc_table_model_init(mvc_table_model *model, s_object *parent, s_table *table);
// Frees the old table, takes the new one and resets the model.
void mvc_table_model_set_table(mvc_model *model, s_table *table);
s_table *mvc_table_model_table(mvc_model *model);

// Filter model over source (not owned).
mvc_model *mvc_filter_model_new(s_object *parent, mvc_model *source);
mvc_model *mvc_filter_model_init(mvc_filter_model *model, s_object *parent, mvc_model *source);
// The source row of a row of the filter, -1 beyond the map.
int mvc_filter_model_source_row(mvc_model *model, int row);

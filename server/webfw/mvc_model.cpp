/*
 * Routes reads and edits of cells and rows through a model's class record, and turns changes into
 * signals for the views. The base record supplies the row limits and the append and remove slots;
 * the table record works directly on an s_table, while the filter record translates its row
 * numbers through row_map and passes the work on to its source. A row edited through a filter
 * therefore changes the source, whose signal runs the filter's refilter slot, which rebuilds the
 * map and resets the filter's views. The class records and meta tables are globals built on first
 * use, base before derived, because each derived record starts as a copy of its parent's.
 */
#include "server/webfw/mvc_model.h"

#include <cstdint>
#include <cstdio>

#include "server/base/class_descriptor.h"
#include "server/base/localizer.h"
#include "server/base/s_table.h"
#include "server/base/s_variant.h"
#include "server/base/s_vector.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/visual_registry.h"

mvc_model_class mvc_model_class_record;
mvc_table_model_class mvc_table_model_class_record;
mvc_filter_model_class mvc_filter_model_class_record;
meta_table mvc_model_meta;
meta_table mvc_table_model_meta;
meta_table mvc_filter_model_meta;

namespace
{

// Marks a pending range as unused; it matches no real change, since rows count from 0.
constexpr mvc_range kNoRange = {-1, -1};

// The cast holds because a model's class_rec points at the start of a record that begins with
// mvc_model_class; a derived record must keep that layout.
const mvc_model_class *class_of(const mvc_model *model)
{
    return reinterpret_cast<const mvc_model_class *>(model->base.base.class_rec);
}

// The row travels inside the pointer argument itself as an integer, so the argument is never
// dereferenced.
int slot_row(void *argument)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
}

void emit(mvc_model *model, mvc_model_signal signal, void *argument)
{
    s_object_emit(&model->base, mvc_model_signal_entry(model, signal), argument);
}

// Slots of every model.  They are the page's way in (buttons connect to
// them), so a row the model no longer has, or a change the row limits do
// not allow, does nothing.
void slot_append_row(void *receiver, void *, void *)
{
    // Inserting at the current row count places the new row after the last one, so with 4 rows the
    // new one gets index 4.
    auto *model = static_cast<mvc_model *>(receiver);
    if (mvc_model_can_insert(model))
        mvc_model_insert_rows(model, mvc_model_row_count(model), 1);
}

void slot_remove_row(void *receiver, void *, void *argument)
{
    auto *model = static_cast<mvc_model *>(receiver);
    int row = slot_row(argument);
    // The range is tested first, so can_remove is asked only about a row that exists.
    if (row >= 0 && row < mvc_model_row_count(model) && mvc_model_can_remove(model, row))
        mvc_model_remove_rows(model, row, 1);
}

// With maximum_rows 5, a model of 4 rows answers 1 and a model of 5 answers 0. The limit is only a
// query for callers such as slot_append_row; the insert_rows operations here do not consult it.
int base_can_insert(mvc_model *model)
{
    return model->maximum_rows == -1 || mvc_model_row_count(model) < model->maximum_rows ? 1 : 0;
}

// The base rule ignores which row is meant and looks only at the count: with minimum_rows 1, the
// last remaining row cannot go. The row parameter is there for overrides that protect particular
// rows.
int base_can_remove(mvc_model *model, int)
{
    return model->minimum_rows == -1 || mvc_model_row_count(model) > model->minimum_rows ? 1 : 0;
}

// ------------------------------------------------------------ table model

s_table *table_of(mvc_model *model)
{
    // Stops a model of another class before its memory is read as an mvc_table_model. The result
    // may still be null, so callers test it.
    JX_ASSERT(c_object_is_a(&model->base.base, &mvc_table_model_class_record.base.base));
    return reinterpret_cast<mvc_table_model *>(model)->table;
}

// Gives access to init_row, which lies behind the mvc_model_class part. A class derived from the
// table model must therefore begin its record with mvc_table_model_class.
const mvc_table_model_class *table_class_of(mvc_model *model)
{
    return reinterpret_cast<const mvc_table_model_class *>(model->base.base.class_rec);
}

s_variant *table_header_data(mvc_model *model, int orientation, int section, int role)
{
    s_table *table = table_of(model);
    if (!table || role != MVC_ROLE_HEADER || section < 0)
        return nullptr;
    // Row headers are numbers counted from 1, so section 0 yields "1". The section is not compared
    // with the row count.
    if (orientation == MVC_ROW_HEADERS) {
        char number[16];
        std::snprintf(number, sizeof number, "%i", section + 1);
        return s_variant_new(cstring_descriptor(), jx_strdup(number));
    }
    if (!table->columns || section >= table->column_count || !table->columns[section].name)
        return nullptr;
    const char *name = table->columns[section].name;
    // The column name doubles as the lookup text for the localizer; without a localizer the name
    // is shown as it is. The variant is given a duplicate, so it does not share the table's
    // string.
    localizer *loc = visual_registry_localizer();
    return s_variant_new(cstring_descriptor(), jx_strdup(loc ? localize(loc, name) : name));
}

s_variant *table_data(mvc_model *model, const mvc_index *index, int role)
{
    s_table *table = table_of(model);
    if (!table || !index || role != MVC_ROLE_VALUE)
        return nullptr;
    s_variant *cell = s_table_get(table, index->row, index->column);
    // The caller receives a clone that it may change or free without touching the table. A cell
    // without a descriptor counts as empty and gives null.
    return cell && cell->descriptor ? s_variant_clone(cell) : nullptr;
}

int table_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    s_table *table = table_of(model);
    if (!table || !index || role != MVC_ROLE_VALUE || index->row < 0 ||
        index->row >= mvc_model_row_count(model)) {
        // The caller has already given the value up, so a refusal has to free it here or it would
        // leak.
        s_variant_free(value);
        return 0;
    }
    // A column outside the row: the table destroys the value.
    if (!s_table_set(table, index->row, index->column, value))
        return 0;
    // One cell changed, so the same index serves as both corners of the changed area.
    mvc_model_emit_data_changed(model, index, index);
    return 1;
}

int table_insert_rows(mvc_model *model, int first, int count)
{
    JX_ASSERT(count >= 1);
    s_table *table = table_of(model);
    // first may equal the row count, which appends; anything beyond that is refused before a
    // signal goes out.
    if (!table || first < 0 || first > mvc_model_row_count(model))
        return 0;
    // The range is inclusive: inserting 2 rows at row 3 announces {3, 4}.
    mvc_model_begin_insert_rows(model, first, first + count - 1);
    int done = s_table_insert_rows(table, first, count);
    // New rows are initialised between begin and end, so views that react to "rows_inserted" find
    // them already filled. The call goes through the class record so that a derived model's
    // init_row runs.
    if (done)
        for (int row = first; row < first + count; ++row)
            table_class_of(model)->init_row(model, row);
    // Runs whether or not the table accepted the rows, because each begin has raised nesting and
    // needs its matching end.
    mvc_model_end_insert_rows(model);
    return done;
}

int table_remove_rows(mvc_model *model, int first, int count)
{
    JX_ASSERT(count >= 1);
    s_table *table = table_of(model);
    // With 5 rows, first 3 and count 2 pass because 3 + 2 is 5, while count 3 is refused as a
    // whole rather than shortened.
    if (!table || first < 0 || first + count > mvc_model_row_count(model))
        return 0;
    // Views are told before the table drops the rows, so their slots can still read the cells that
    // are about to go.
    mvc_model_begin_remove_rows(model, first, first + count - 1);
    int done = s_table_remove_rows(table, first, count);
    mvc_model_end_remove_rows(model);
    return done;
}

int table_row_count(mvc_model *model)
{
    s_table *table = table_of(model);
    return table ? table->rows.size : 0;
}

int table_column_count(mvc_model *model)
{
    s_table *table = table_of(model);
    return table ? table->column_count : 0;
}

// Does no range check; the operations that use the index check it. The filter record uses this
// function too, so it must not call table_of, which asserts a table model.
int table_index(mvc_model *model, mvc_index *out, int row, int column)
{
    JX_ASSERT(out);
    mvc_index_init(out, model, row, column);
    return 1;
}

// Without a table the row count is 0, which the base rule could accept, so the missing table has
// to be tested first.
int table_can_insert(mvc_model *model)
{
    return table_of(model) ? base_can_insert(model) : 0;
}

int table_can_remove(mvc_model *model, int row)
{
    return table_of(model) ? base_can_remove(model, row) : 0;
}

// An empty default lets table_insert_rows call init_row without testing the pointer.
void table_init_row(mvc_model *, int) {}

void table_destroy(c_object *object)
{
    auto *model = reinterpret_cast<mvc_table_model *>(object);
    // The table belongs to the model and goes first; the base part is destroyed last.
    s_table_free(model->table);
    model->table = nullptr;
    mvc_model_destroy(object);
}

// ----------------------------------------------------------- filter model

mvc_filter_model *filter_of(mvc_model *model)
{
    JX_ASSERT(c_object_is_a(&model->base.base, &mvc_filter_model_class_record.base.base));
    return reinterpret_cast<mvc_filter_model *>(model);
}

// Walks the source rows in order and records the accepted ones, so the filter keeps the source's
// order. If 4 source rows exist and accept_row keeps rows 1 and 3, row_map begins 1, 3 and mapped
// is 2. The function emits nothing; callers reset the model afterwards.
void rebuild_map(mvc_filter_model *filter)
{
    auto *model = &filter->base;
    int rows = filter->source ? mvc_model_row_count(filter->source) : 0;
    s_vector_free(filter->row_map);
    // Sized for the case that every row is accepted. Only the first mapped entries carry meaning,
    // so use mapped, not the vector's size, as the filter's row count.
    filter->row_map = s_vector_new(cint32_descriptor(), rows);
    filter->mapped = 0;
    // accept_row is read from the object's current record, so a derived filter's version counts
    // only after that record has been set. It receives source row numbers, not filter rows.
    auto accept = reinterpret_cast<const mvc_filter_model_class *>(model->base.base.class_rec)->accept_row;
    for (int row = 0; row < rows; ++row)
        if (accept(model, row))
            s_vector_set(filter->row_map, filter->mapped++, reinterpret_cast<void *>(std::intptr_t{row}));
}

void slot_refilter(void *receiver, void *, void *)
{
    auto *model = static_cast<mvc_model *>(receiver);
    // The map has to be new before the reset, because views answer the reset by reading rows
    // through it.
    rebuild_map(filter_of(model));
    mvc_model_reset(model);
}

// The source index of an index of this filter; 0 beyond the map.
int source_index(mvc_model *model, const mvc_index *index, mvc_index *out)
{
    mvc_filter_model *filter = filter_of(model);
    // An index made for the source would be translated a second time and hit the wrong row, so
    // only indexes of this filter are accepted.
    JX_ASSERT(index && index->model == model);
    // Only the row is translated; the column is the same in filter and source.
    int row = mvc_filter_model_source_row(model, index->row);
    if (row < 0 || !filter->source)
        return 0;
    return mvc_model_index(filter->source, out, row, index->column);
}

s_variant *filter_header_data(mvc_model *model, int orientation, int section, int role)
{
    mvc_filter_model *filter = filter_of(model);
    // The section goes through untranslated, so row headers follow the filter's own numbering, 1,
    // 2, 3, not the source rows.
    return filter->source ? mvc_model_header_data(filter->source, orientation, section, role) : nullptr;
}

s_variant *filter_data(mvc_model *model, const mvc_index *index, int role)
{
    mvc_index source;
    if (!source_index(model, index, &source))
        return nullptr;
    return mvc_model_data(filter_of(model)->source, &source, role);
}

int filter_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    mvc_index source;
    if (!source_index(model, index, &source)) {
        // set_data takes the value over even on failure, and no source call follows here that
        // could free it.
        s_variant_free(value);
        return 0;
    }
    return mvc_model_set_data(filter_of(model)->source, &source, role, value);
}

int filter_remove_rows(mvc_model *model, int first, int count)
{
    // Neighbouring filter rows may lie apart in the source, so one call cannot pass a longer range
    // on. To remove several rows, call once per row and remember that the map changes after each
    // removal.
    JX_ASSERT(count == 1);
    mvc_filter_model *filter = filter_of(model);
    int row = mvc_filter_model_source_row(model, first);
    if (row < 0 || !filter->source)
        return 0;
    // No begin or end is called for the filter itself: the source's "rows_removed" runs refilter,
    // and the filter's views see a reset.
    return mvc_model_remove_rows(filter->source, row, 1);
}

int filter_insert_rows(mvc_model *model, int first, int count)
{
    mvc_filter_model *filter = filter_of(model);
    if (!filter->source || first < 0)
        return 0;
    // Take 6 source rows and a map of 1, 3. Inserting at filter row 1 inserts before source row 3,
    // and at filter row 2, past the map, appends at source row 6. The new row shows up in the
    // filter only if accept_row keeps it.
    int source_rows = mvc_model_row_count(filter->source);
    // A row past the filter's own rows appends to the source.
    int row = first == source_rows || first >= filter->mapped ? source_rows
                                                              : mvc_filter_model_source_row(model, first);
    return mvc_model_insert_rows(filter->source, row, count);
}

int filter_row_count(mvc_model *model)
{
    return filter_of(model)->mapped;
}

int filter_column_count(mvc_model *model)
{
    mvc_filter_model *filter = filter_of(model);
    return filter->source ? mvc_model_column_count(filter->source) : 0;
}

// The default keeps every row, so a plain filter model mirrors its source.
int filter_accept_row(mvc_model *, int)
{
    return 1;
}

void filter_destroy(c_object *object)
{
    // Only the map is released; the source belongs to someone else.
    auto *filter = reinterpret_cast<mvc_filter_model *>(object);
    s_vector_free(filter->row_map);
    filter->row_map = nullptr;
    mvc_model_destroy(object);
}

} // namespace

// ------------------------------------------------------------------ model

void mvc_model_class_init()
{
    // A non-zero instance_size marks the record as built, so repeated calls do nothing.
    if (mvc_model_class_record.base.instance_size != 0)
        return;
    // The s_object record is built on the first s_object construction.
    s_object probe;
    // The copy below needs a filled s_object_class, which is why a short-lived object is
    // constructed before it.
    s_object_init(&probe, nullptr);
    mvc_model_class_record.base = s_object_class;
    s_object_destroy(&probe.base);
    mvc_model_class_record.base.instance_size = sizeof(mvc_model);
    mvc_model_class_record.base.parent = &s_object_class;
    mvc_model_class_record.base.destroy = mvc_model_destroy;
    // Only the two limit checks get defaults. The data operations stay null, and calling one trips
    // the assertion in MVC_CALL until a derived record fills it.
    mvc_model_class_record.can_insert = base_can_insert;
    mvc_model_class_record.can_remove = base_can_remove;
    // The signals must stand in the order of mvc_model_signal, because mvc_model_signal_entry
    // finds them by position. The slots follow them; an entry put in front or between would shift
    // the signals.
    static const meta_entry own[] = {
        {"about_to_insert_rows", nullptr, 0}, {"about_to_remove_rows", nullptr, 0},
        {"rows_inserted", nullptr, 0},        {"rows_removed", nullptr, 0},
        {"data_changed", nullptr, 0},         {"model_reset", nullptr, 0},
        {"model_modified", nullptr, 0},       {"append_row", slot_append_row, 0},
        {"remove_row", slot_remove_row, 0},
    };
    meta_table_build(&mvc_model_meta, &s_object_meta, own, sizeof own / sizeof own[0]);
}

mvc_index *mvc_index_init(mvc_index *index, mvc_model *model, int row, int column)
{
    JX_ASSERT(index);
    index->model = model;
    index->row = row;
    index->column = column;
    return index;
}

mvc_index *mvc_index_new(mvc_model *model, int row, int column)
{
    return mvc_index_init(jx_new(mvc_index), model, row, column);
}

mvc_model *mvc_model_init(mvc_model *model, s_object *parent)
{
    JX_ASSERT(model);
    mvc_model_class_init();
    s_object_init(&model->base, parent);
    // Set after s_object_init so that the model's record and meta table are the ones in force.
    // Derived initialisers replace both again in the same way.
    model->base.base.class_rec = &mvc_model_class_record.base;
    model->base.meta = &mvc_model_meta;
    model->pending_insert = kNoRange;
    model->pending_remove = kNoRange;
    model->nesting = 0;
    model->maximum_rows = -1;
    model->minimum_rows = -1;
    return model;
}

void mvc_model_destroy(c_object *object)
{
    s_object_destroy(object);
}

void mvc_model_free(mvc_model *model)
{
    if (!model)
        return;
    // Destroying through the class record reaches the derived destroy, such as the one that frees
    // the table. The memory itself is released only afterwards, so the model must be a heap
    // object.
    model->base.base.class_rec->destroy(&model->base.base);
    jx_free(model);
}

const meta_entry *mvc_model_signal_entry(mvc_model *model, mvc_model_signal signal)
{
    // Skips the entries inherited from s_object: MVC_ROWS_REMOVED is 3, so its entry is at
    // s_object_meta.count + 3.
    return &model->base.meta->entries[s_object_meta.count + signal];
}

namespace
{

void begin_rows(mvc_model *model, mvc_range *pending, mvc_model_signal about, int first, int last)
{
    JX_ASSERT(model);
    // A nested begin must repeat the range of the outer one. As insertions and removals share
    // nesting, a removal begun inside an insertion finds its own pending range at {-1, -1} and
    // trips this assertion.
    if (model->nesting > 0)
        JX_ASSERT(pending->first == first && pending->last == last);
    *pending = {first, last};
    // For two nested pairs the count goes 0, 1, 2, 1, 0: the first begin emits the announcement,
    // the second is silent, the first end is silent and the last one reports the change.
    if (model->nesting == 0)
        emit(model, about, pending);
    ++model->nesting;
}

void end_rows(mvc_model *model, mvc_range *pending, mvc_model_signal done)
{
    JX_ASSERT(model && model->nesting > 0);
    if (--model->nesting > 0)
        return;
    // The slots get a local copy, since one of them may start another change of the same kind and
    // overwrite the pending range. The argument is valid only during the emit.
    mvc_range range = *pending;
    emit(model, done, &range);
    emit(model, MVC_MODEL_MODIFIED, nullptr);
    *pending = kNoRange;
}

} // namespace

void mvc_model_begin_insert_rows(mvc_model *model, int first, int last)
{
    begin_rows(model, &model->pending_insert, MVC_ABOUT_TO_INSERT_ROWS, first, last);
}

void mvc_model_end_insert_rows(mvc_model *model)
{
    end_rows(model, &model->pending_insert, MVC_ROWS_INSERTED);
}

void mvc_model_begin_remove_rows(mvc_model *model, int first, int last)
{
    begin_rows(model, &model->pending_remove, MVC_ABOUT_TO_REMOVE_ROWS, first, last);
}

void mvc_model_end_remove_rows(mvc_model *model)
{
    end_rows(model, &model->pending_remove, MVC_ROWS_REMOVED);
}

void mvc_model_reset(mvc_model *model)
{
    JX_ASSERT(model);
    emit(model, MVC_MODEL_RESET, nullptr);
    emit(model, MVC_MODEL_MODIFIED, nullptr);
}

void mvc_model_emit_data_changed(mvc_model *model, const mvc_index *top_left, const mvc_index *bottom_right)
{
    JX_ASSERT(model);
    // The pair lives on the stack and points at the caller's indexes, so a slot that needs them
    // later must copy the indexes themselves.
    mvc_index_pair pair = {top_left, bottom_right};
    emit(model, MVC_DATA_CHANGED, &pair);
    emit(model, MVC_MODEL_MODIFIED, nullptr);
}

// A derived class must supply the data operations: calling one it left
// empty is a programming error.
#define MVC_CALL(operation, ...)                                                                             \
    JX_ASSERT(model &&class_of(model)->operation);                                                           \
    return class_of(model)->operation(model __VA_OPT__(, ) __VA_ARGS__)

// This wrapper and those below look the operation up in the model's own record. That is how
// base_can_insert, calling mvc_model_row_count, gets the table's size for a table model and the
// mapped count for a filter.
s_variant *mvc_model_header_data(mvc_model *model, int orientation, int section, int role)
{
    MVC_CALL(header_data, orientation, section, role);
}

s_variant *mvc_model_data(mvc_model *model, const mvc_index *index, int role)
{
    MVC_CALL(data, index, role);
}

int mvc_model_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    MVC_CALL(set_data, index, role, value);
}

int mvc_model_remove_rows(mvc_model *model, int first, int count)
{
    MVC_CALL(remove_rows, first, count);
}

int mvc_model_insert_rows(mvc_model *model, int first, int count)
{
    MVC_CALL(insert_rows, first, count);
}

int mvc_model_row_count(mvc_model *model)
{
    MVC_CALL(row_count);
}

int mvc_model_column_count(mvc_model *model)
{
    MVC_CALL(column_count);
}

int mvc_model_index(mvc_model *model, mvc_index *out, int row, int column)
{
    MVC_CALL(index, out, row, column);
}

int mvc_model_can_insert(mvc_model *model)
{
    MVC_CALL(can_insert);
}

int mvc_model_can_remove(mvc_model *model, int row)
{
    MVC_CALL(can_remove, row);
}

#undef MVC_CALL

// ------------------------------------------------------------ table model

void mvc_table_model_class_init()
{
    if (mvc_table_model_class_record.base.base.instance_size != 0)
        return;
    mvc_model_class_init();
    // Copying the finished base record first carries over whatever is not overridden below; done
    // later, it would wipe the overrides.
    mvc_table_model_class_record.base = mvc_model_class_record;
    mvc_model_class &c = mvc_table_model_class_record.base;
    c.base.instance_size = sizeof(mvc_table_model);
    c.base.parent = &mvc_model_class_record.base;
    c.base.destroy = table_destroy;
    c.header_data = table_header_data;
    c.data = table_data;
    c.set_data = table_set_data;
    c.remove_rows = table_remove_rows;
    c.insert_rows = table_insert_rows;
    c.row_count = table_row_count;
    c.column_count = table_column_count;
    c.index = table_index;
    c.can_insert = table_can_insert;
    c.can_remove = table_can_remove;
    mvc_table_model_class_record.init_row = table_init_row;
    // The table model adds no signals or slots of its own, so positions in its meta table match
    // those of the base.
    meta_table_build(&mvc_table_model_meta, &mvc_model_meta, nullptr, 0);
}

mvc_model *mvc_table_model_init(mvc_table_model *model, s_object *parent, s_table *table)
{
    JX_ASSERT(model);
    mvc_table_model_class_init();
    mvc_model_init(&model->base, parent);
    // mvc_model_init has just installed the base record and meta table, so these two lines have to
    // come after it.
    model->base.base.base.class_rec = &mvc_table_model_class_record.base.base;
    model->base.base.meta = &mvc_table_model_meta;
    model->table = table;
    return &model->base;
}

mvc_model *mvc_table_model_new(s_object *parent, s_table *table)
{
    // Allocated on the heap to suit mvc_model_free, which ends with jx_free.
    auto *model = static_cast<mvc_table_model *>(jx_calloc(sizeof(mvc_table_model)));
    return mvc_table_model_init(model, parent, table);
}

void mvc_table_model_set_table(mvc_model *model, s_table *table)
{
    auto *t = reinterpret_cast<mvc_table_model *>(model);
    // Called only for its assertion that the model is a table model; the result is not needed.
    table_of(model);
    // Passing the current table again must not free it. The call then just resets the views, which
    // helps after the table was edited directly.
    if (t->table != table)
        s_table_free(t->table);
    t->table = table;
    mvc_model_reset(model);
}

s_table *mvc_table_model_table(mvc_model *model)
{
    return table_of(model);
}

// ----------------------------------------------------------- filter model

void mvc_filter_model_class_init()
{
    if (mvc_filter_model_class_record.base.base.instance_size != 0)
        return;
    mvc_model_class_init();
    // The filter does not override can_insert and can_remove, so the copied base versions apply:
    // they compare the rows the filter shows with the filter's own limits, not the source's.
    mvc_filter_model_class_record.base = mvc_model_class_record;
    mvc_model_class &c = mvc_filter_model_class_record.base;
    c.base.instance_size = sizeof(mvc_filter_model);
    c.base.parent = &mvc_model_class_record.base;
    c.base.destroy = filter_destroy;
    c.header_data = filter_header_data;
    c.data = filter_data;
    c.set_data = filter_set_data;
    c.remove_rows = filter_remove_rows;
    c.insert_rows = filter_insert_rows;
    c.row_count = filter_row_count;
    c.column_count = filter_column_count;
    c.index = table_index;
    mvc_filter_model_class_record.accept_row = filter_accept_row;
    static const meta_entry own[] = {{"refilter", slot_refilter, 0}};
    meta_table_build(&mvc_filter_model_meta, &mvc_model_meta, own, 1);
}

mvc_model *mvc_filter_model_init(mvc_filter_model *model, s_object *parent, mvc_model *source)
{
    JX_ASSERT(model);
    mvc_filter_model_class_init();
    mvc_model_init(&model->base, parent);
    // The record must be in place before rebuild_map reads accept_row from it. In a derived filter
    // this is still the default that keeps every row, hence the later call of "refilter".
    model->base.base.base.class_rec = &mvc_filter_model_class_record.base.base;
    model->base.base.meta = &mvc_filter_model_meta;
    model->source = source;
    // rebuild_map frees the previous map, so the pointer must hold a defined value first.
    model->row_map = nullptr;
    model->mapped = 0;
    rebuild_map(model);
    if (source) {
        // "data_changed" is not among them: editing a source cell leaves the map as it is until
        // refilter runs. The slot's name is an entry of the filter's meta table, so that table is
        // set before connecting.
        for (const char *signal : {"rows_inserted", "rows_removed", "model_reset"})
            s_object_connect(&source->base, signal, &model->base.base, "refilter");
    }
    mvc_model_reset(&model->base);
    return &model->base;
}

mvc_model *mvc_filter_model_new(s_object *parent, mvc_model *source)
{
    auto *model = static_cast<mvc_filter_model *>(jx_calloc(sizeof(mvc_filter_model)));
    return mvc_filter_model_init(model, parent, source);
}

int mvc_filter_model_source_row(mvc_model *model, int row)
{
    mvc_filter_model *filter = filter_of(model);
    // Entries from mapped onward are unused room, so they are cut off here. With a map of 1, 3,
    // row 1 gives 3 and row 2 gives -1.
    if (row < 0 || row >= filter->mapped)
        return -1;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(s_vector_get(filter->row_map, row)));
}

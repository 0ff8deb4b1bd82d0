// The base of the item models that show records of a PBX configuration
// pool in the table views of the configuration pages.  A list model keeps
// no copy of the configuration: every cell is read from and written to the
// pool's elements, and an element is marked dirty only when one of its
// bytes changed.  Record tables keep their used slots first, so row r is
// slot r.
//
// Subclasses copy pbx_list_model_class_record after
// pbx_list_model_class_init(), override what they serve and build their
// meta table on pbx_list_model_meta.  Their initialiser calls
// pbx_list_model_init first and then sets the column count and, where the
// row count is fixed, the row count.
//
// Rows and columns reach the models from posted forms; a row a model does
// not have is an input error (pbx_list_model_bad_row), never a reason to
// end the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/webfw/mvc_model.h"

struct cfg_pool;

struct pbx_list_model {
    mvc_model base;
    cfg_pool *pool; // not owned
    std::int32_t column_count;
    std::int32_t row_count; // for subclasses with a fixed number of rows
};

extern mvc_model_class pbx_list_model_class_record;
extern meta_table pbx_list_model_meta;

void pbx_list_model_class_init();

// Starts a subclass's class record: the list model's record copied, with
// the subclass's instance size and its three cell functions.  False when the
// record was made before (then nothing changes).
bool pbx_list_model_subclass(mvc_model_class *record, std::size_t instance_size,
                             decltype(mvc_model_class::header_data) header_data,
                             decltype(mvc_model_class::data) data,
                             decltype(mvc_model_class::set_data) set_data);

// Initialises memory of a subclass instance (jx_calloc of its size) as a
// pbx_list_model under parent (as a rule the table view).
mvc_model *pbx_list_model_init(mvc_model *model, s_object *parent, cfg_pool *pool);

cfg_pool *pbx_list_model_pool(mvc_model *model);

// True when the index belongs to the model and its row lies in [0, rows);
// otherwise an input error goes to the request's error log.
bool pbx_list_model_row_ok(mvc_model *model, const mvc_index *index, int rows);
// Records the input error of a row the model does not have.
void pbx_list_model_bad_row(int row);

// Helpers the list models share: the configuration pages' text of a key,
// new cell values, and little-endian 16-bit words of record bytes.
const char *pbx_list_text(const char *key);
s_variant *pbx_list_text_variant(const char *text);
s_variant *pbx_list_number_variant(int value);
int pbx_list_word(const std::uint8_t *record, int at);
void pbx_list_put_word(std::uint8_t *record, int at, int value);

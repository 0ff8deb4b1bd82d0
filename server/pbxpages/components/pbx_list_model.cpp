/*
 * Shared groundwork for the table models of the configuration pages. A subclass fills its class
 * record through pbx_list_model_subclass, which builds the base record on demand, and every
 * instance then passes through pbx_list_model_init. From there the class record answers row count,
 * column count and index out of the instance, while headers and cells come from the subclass's own
 * functions. The remaining helpers check rows against a limit, make cell variants and convert
 * 16-bit record words.
 */
#include "server/pbxpages/components/pbx_list_model.h"

#include <cstdint>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/s_variant.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

mvc_model_class pbx_list_model_class_record;
meta_table pbx_list_model_meta;

namespace
{

pbx_list_model *self(mvc_model *model)
{
    return reinterpret_cast<pbx_list_model *>(model);
}

int list_row_count(mvc_model *model)
{
    return self(model)->row_count;
}

int list_column_count(mvc_model *model)
{
    return self(model)->column_count;
}

int list_index(mvc_model *model, mvc_index *out, int row, int column)
{
    // The row is not checked here, so a cell function has to call pbx_list_model_row_ok before it
    // touches a record.
    mvc_index_init(out, model, row, column);
    return 1;
}

} // namespace

void pbx_list_model_class_init()
{
    // A nonzero instance size marks the record as built; later calls leave it alone.
    if (pbx_list_model_class_record.base.instance_size != 0)
        return;
    mvc_model_class_init();
    pbx_list_model_class_record = mvc_model_class_record;
    pbx_list_model_class_record.base.instance_size = sizeof(pbx_list_model);
    pbx_list_model_class_record.base.parent = &mvc_model_class_record.base;
    pbx_list_model_class_record.row_count = list_row_count;
    pbx_list_model_class_record.column_count = list_column_count;
    pbx_list_model_class_record.index = list_index;
    meta_table_build(&pbx_list_model_meta, &mvc_model_meta, nullptr, 0);
}

bool pbx_list_model_subclass(mvc_model_class *record, std::size_t instance_size,
                             decltype(mvc_model_class::header_data) header_data,
                             decltype(mvc_model_class::data) data,
                             decltype(mvc_model_class::set_data) set_data)
{
    // Relies on the record starting out zeroed, as a global does.
    if (record->base.instance_size != 0)
        return false;
    pbx_list_model_class_init();
    *record = pbx_list_model_class_record;
    record->base.instance_size = instance_size;
    record->base.parent = &pbx_list_model_class_record.base;
    record->header_data = header_data;
    record->data = data;
    record->set_data = set_data;
    return true;
}

mvc_model *pbx_list_model_init(mvc_model *model, s_object *parent, cfg_pool *pool)
{
    JX_ASSERT(model);
    pbx_list_model_class_init();
    mvc_model_init(model, parent);
    // Set after mvc_model_init so that these values stand; a subclass puts in its own record after
    // this call for the same reason.
    model->base.base.class_rec = &pbx_list_model_class_record.base;
    model->base.meta = &pbx_list_model_meta;
    self(model)->pool = pool;
    return model;
}

cfg_pool *pbx_list_model_pool(mvc_model *model)
{
    return self(model)->pool;
}

void pbx_list_model_bad_row(int row)
{
    localizer *texts = setup_texts();
    const std::string detail = "row " + std::to_string(row);
    error_log_add(current_error_log, ERROR_LOG_ERROR,
                  texts ? localize(texts, "cfg_list_no_such_row") : "cfg_list_no_such_row", detail.c_str(),
                  0);
}

bool pbx_list_model_row_ok(mvc_model *model, const mvc_index *index, int rows)
{
    // The limit is exclusive: with rows 3, rows 0 to 2 pass and 3 is refused. A missing index is
    // logged as row -1.
    if (!index || index->model != model || index->row < 0 || index->row >= rows) {
        pbx_list_model_bad_row(index ? index->row : -1);
        return false;
    }
    return true;
}

const char *pbx_list_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

s_variant *pbx_list_text_variant(const char *text)
{
    return s_variant_new(cstring_descriptor(), jx_strdup(text ? text : ""));
}

s_variant *pbx_list_number_variant(int value)
{
    // The value travels in the pointer itself and is cut to 16 bits: 65537 becomes 1, -1 becomes
    // 65535.
    return s_variant_new(cuint16_descriptor(),
                         reinterpret_cast<void *>(static_cast<std::uintptr_t>(value & 0xFFFF)));
}

int pbx_list_word(const std::uint8_t *record, int at)
{
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    return record[at] | record[at + 1] << 8;
}

void pbx_list_put_word(std::uint8_t *record, int at, int value)
{
    record[at] = static_cast<std::uint8_t>(value & 0xFF);
    record[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

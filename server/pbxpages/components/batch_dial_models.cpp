/*
 * Presents the batch dial entries of one message number, and the texts of the message numbers, as
 * editable list models over the pool. A row leads to its data in two steps: the message number's
 * slot table gives an entry number, and that entry's record and strings hold the values. A
 * parallel flag table holds the active and forced bits by slot, so adding, removing and moving
 * rows must keep both tables in step. Edits work on local copies that are then written back to the
 * pool. The constructors set up the class records and meta tables that the models share.
 */
#include "server/pbxpages/components/batch_dial_models.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/s_variant.h"
#include "server/base/tools.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

mvc_model_class batch_dial_model_class_record;
meta_table batch_dial_model_meta;
mvc_model_class message_number_model_class_record;
meta_table message_number_model_meta;

namespace
{

// Shown in place of a PIN and recognised again when the field is posted, so display and setter
// must use the same text.
constexpr const char *PIN_MASK = "****";
// Bit in byte 6 of a record that marks the entry as taken; adding a row searches for a record
// without it.
constexpr std::uint8_t IN_USE = 0x80;

cfg_pool *pool_of(mvc_model *model)
{
    return pbx_list_model_pool(model);
}

// The cast relies on the mvc_model lying at the very start of batch_dial_model, as the first
// member of its first member.
int message_of(mvc_model *model)
{
    return reinterpret_cast<batch_dial_model *>(model)->message_number;
}

// The slot table (fill 255: a missing table has no entries) or the flags
// (fill 0) of a message number.
void read_table(cfg_pool *pool, int ogrp, int ugrp, int m, std::uint8_t *t, std::uint8_t fill)
{
    // Filling first covers a missing element as well as one shorter than the table, whose
    // remaining slots keep the fill. A longer element is cut at BATCH_DIAL_SLOTS.
    std::memset(t, fill, BATCH_DIAL_SLOTS);
    if (const cfg_data *e = cfgp_find(pool, ogrp, ugrp, m))
        std::memcpy(t, cfgdata_bytes(e), static_cast<std::size_t>(std::min<int>(e->dl, BATCH_DIAL_SLOTS)));
}

// A missing table that would hold only its fill stays missing.
void write_table(cfg_pool *pool, int ogrp, int ugrp, int m, const std::uint8_t *t)
{
    // The fill must match the one given to read_table: 255 for the slot table in ugrp 2, 0 for the
    // flags. An element that already exists is written even when it holds nothing but fill, or the
    // last row could not be removed.
    const std::uint8_t fill = ugrp == 2 ? 0xFF : 0;
    if (!cfgp_find(pool, ogrp, ugrp, m) && std::count(t, t + BATCH_DIAL_SLOTS, fill) == BATCH_DIAL_SLOTS)
        return;
    pool_set_block(pool, ogrp, ugrp, m, t, BATCH_DIAL_SLOTS, 0);
}

// Needed where bytes are changed directly in the element and not through a pool_set_ function.
void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Replaces the record's 12 bytes; dirty when one changed.
void store_record(cfg_pool *pool, int e, const std::uint8_t *r)
{
    cfg_data *element = pool_batch_dial_record(pool, CFG_BATCH_DIAL_RECORD(e));
    // Comparing first keeps an edit that changes nothing from marking the element dirty.
    if (std::memcmp(cfgdata_bytes(element), r, BATCH_DIAL_RECORD_BYTES) != 0) {
        std::memcpy(cfgdata_bytes(element), r, BATCH_DIAL_RECORD_BYTES);
        mark_dirty(element);
    }
}

// Counts the slots that are not 255. The count doubles as the number of rows, which holds because
// used slots lie at the front without gaps: adding takes the first free slot and removing closes
// the hole.
int used_slots(const std::uint8_t *table)
{
    return BATCH_DIAL_SLOTS - static_cast<int>(std::count(table, table + BATCH_DIAL_SLOTS, 0xFF));
}

// The entry of a row, or -1 (an input error) for a row without one.
int entry_at(mvc_model *model, const mvc_index *index)
{
    std::uint8_t table[BATCH_DIAL_SLOTS];
    read_table(pool_of(model), CFG_BATCH_DIAL_BLOCK_2(message_of(model)), table, 0xFF);
    if (!pbx_list_model_row_ok(model, index, used_slots(table)))
        return -1;
    const int e = table[index->row];
    // A slot may hold a number that names no entry, and it still counts as a row. It is refused
    // here, before the number is used to reach a record.
    if (e >= BATCH_DIAL_ENTRIES) {
        pbx_list_model_bad_row(index->row);
        return -1;
    }
    return e;
}

s_variant *batch_header(mvc_model *, int, int section, int role)
{
    static const char *const keys[] = {"text_active",
                                       "cfg_bd_entry_force",
                                       "cfg_name",
                                       "cfg_bd_address_address",
                                       "cfg_bd_entry_service",
                                       "cfg_bd_entry_call_cnt",
                                       "cfg_bd_entry_call_time",
                                       "cfg_bd_entry_pin"};
    // Section 8 is a ninth column with a blank heading. It has no key in the array, so it is
    // handled apart, and batch_data gives no value for it.
    if (role != MVC_ROLE_HEADER || section < 0 || section > 8)
        return nullptr;
    return pbx_list_text_variant(section == 8 ? "" : pbx_list_text(keys[section]));
}

// Reads the table anew on each call, so the count follows the pool with no copy to keep up to
// date.
int batch_row_count(mvc_model *model)
{
    std::uint8_t table[BATCH_DIAL_SLOTS];
    read_table(pool_of(model), CFG_BATCH_DIAL_BLOCK_2(message_of(model)), table, 0xFF);
    return used_slots(table);
}

s_variant *element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    s_variant *v = pbx_list_text_variant(text);
    jx_free(text);
    return v;
}

// Active and forced come from the flag table by row; the other columns come from the record or the
// strings by entry number. Flags of 2, for example, show as not active but forced.
s_variant *batch_data(mvc_model *model, const mvc_index *index, int role)
{
    if (role != MVC_ROLE_VALUE)
        return nullptr;
    const int e = entry_at(model, index);
    if (e < 0)
        return nullptr;
    cfg_pool *pool = pool_of(model);
    std::uint8_t flags[BATCH_DIAL_SLOTS];
    read_table(pool, CFG_BATCH_DIAL_BLOCK_3(message_of(model)), flags, 0);
    // Record layout as used here: words at bytes 0, 2 and 4 for service, call count and call time,
    // the in-use bit in byte 6, and the PIN from byte 7 on.
    const std::uint8_t *r = batch_dial_entry_record(pool, e);
    switch (index->column) {
    case 0:
        return pbx_list_number_variant(flags[index->row] & 1);
    case 1:
        return pbx_list_number_variant(flags[index->row] >> 1 & 1);
    case 2:
        return element_text(pool, CFG_BATCH_DIAL_NAME(e));
    case 3:
        return element_text(pool, CFG_BATCH_DIAL_NUMBER(e));
    case 4:
        return pbx_list_number_variant(pbx_list_word(r, 0));
    case 5:
        return pbx_list_number_variant(pbx_list_word(r, 2));
    case 6: {
        // Zero means that no call time is set and shows as a dash; 30 shows as "30" followed by
        // the language's short word for seconds.
        const int seconds = pbx_list_word(r, 4);
        if (seconds == 0)
            return pbx_list_text_variant("-");
        char text[64];
        std::snprintf(text, sizeof text, "%i %s", seconds, pbx_list_text("text_s_short"));
        return pbx_list_text_variant(text);
    }
    case 7:
        // The PIN stays in the PBX: the page shows only whether one is set.
        return pbx_list_text_variant(r[7] ? PIN_MASK : "-");
    default:
        return nullptr;
    }
}

// Takes back what batch_data shows: atoi stops at the blank in "30 s" and gives 30, and a dash
// gives 0, which stays "none". Other values are brought into 5 to 120, so 3 becomes 5 and 300
// becomes 120.
int call_time_of(const char *text)
{
    const int seconds = static_cast<std::uint16_t>(std::atoi(text));
    if (seconds == 0)
        return 0;
    return std::clamp(seconds, 5, 120);
}

// Takes ownership of value and frees it on every path, also when the role or the row is refused.
// The result is 1 in either case, so it does not tell whether anything was stored.
int batch_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    const int e = role == MVC_ROLE_VALUE ? entry_at(model, index) : -1;
    if (e >= 0) {
        cfg_pool *pool = pool_of(model);
        const int m = message_of(model);
        std::uint8_t flags[BATCH_DIAL_SLOTS];
        read_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags, 0);
        std::uint8_t r[BATCH_DIAL_RECORD_BYTES];
        // The edit works on a copy, which lets store_record see whether a byte differs. For the
        // flag and text columns the copy stays as it was and the record is not touched.
        std::memcpy(r, batch_dial_entry_record(pool, e), sizeof r);
        const char *text = s_variant_cstring(value);
        if (!text)
            text = "";
        std::uint8_t &f = flags[index->row];
        switch (index->column) {
        case 0:
            f = static_cast<std::uint8_t>(s_variant_uint16(value) ? f | 1 : f & ~1);
            write_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags);
            break;
        case 1: {
            // The count is set to 10 only on the change from off to on. Posting "on" again keeps a
            // count edited since, and switching off leaves the count alone.
            const int on = s_variant_uint16(value) != 0;
            // Forcing an entry asks for repeated calls.
            if (!(f & 2) && on)
                pbx_list_put_word(r, 2, 10);
            f = static_cast<std::uint8_t>(on ? f | 2 : f & ~2);
            write_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags);
            break;
        }
        case 2:
        case 3:
            // Column 2 becomes ugrp 0, the name, and column 3 becomes ugrp 1, the number.
            pool_set_string(pool, CFG_BATCH_DIAL_ENTRY_GROUP, index->column - 2, e, text, 0);
            break;
        case 4:
            pbx_list_put_word(r, 0, s_variant_uint16(value));
            break;
        case 5:
            pbx_list_put_word(r, 2, s_variant_uint16(value));
            break;
        case 6:
            pbx_list_put_word(r, 4, call_time_of(text));
            break;
        case 7:
            // The mask coming back means that the user left the field alone, so the stored PIN is
            // kept.
            if (std::strcmp(text, PIN_MASK) != 0) {
                // Bytes 7 to 11 are cleared first, so no digit of an older, longer PIN is left
                // behind a shorter one. An empty text leaves byte 7 at zero, which shows as no
                // PIN.
                std::memset(r + 7, 0, 5);
                latin1_to_pbx(reinterpret_cast<char *>(r + 7), text,
                              static_cast<int>(std::min<std::size_t>(std::strlen(text), 4)));
            }
            break;
        default:
            break;
        }
        store_record(pool, e, r);
    }
    s_variant_free(value);
    return 1;
}

int batch_remove_rows(mvc_model *model, int first, int count)
{
    // Rows are removed one at a time; a request for several is refused without a change.
    if (count != 1 || first < 0 || first >= BATCH_DIAL_SLOTS)
        return 0;
    cfg_pool *pool = pool_of(model);
    const int m = message_of(model);
    std::uint8_t table[BATCH_DIAL_SLOTS], flags[BATCH_DIAL_SLOTS];
    read_table(pool, CFG_BATCH_DIAL_BLOCK_2(m), table, 0xFF);
    read_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags, 0);
    if (first >= used_slots(table)) {
        pbx_list_model_bad_row(first);
        return 0;
    }
    // Comes after the last check that can refuse, so each begin is matched by the end below.
    mvc_model_begin_remove_rows(model, first, first);
    const int e = table[first];
    // Zeroing the record also clears its in-use bit, which frees the entry for a later add. A slot
    // whose number names no entry has no record to clear and is simply dropped.
    if (e < BATCH_DIAL_ENTRIES) {
        const std::uint8_t zero[BATCH_DIAL_RECORD_BYTES] = {};
        store_record(pool, e, zero);
        pool_set_string(pool, CFG_BATCH_DIAL_NAME(e), "", 0);
        pool_set_string(pool, CFG_BATCH_DIAL_NUMBER(e), "", 0);
    }
    const std::uint8_t empty = 0xFF, none = 0;
    // Both tables close the gap at the same position, so the flags stay with their entries.
    // Removing row 1 from 4, 7, 2 leaves 4, 2, and 255 moves in at the end; the flag table gets a
    // 0 there.
    array_remove_at(table, BATCH_DIAL_SLOTS, 1, first, &empty);
    array_remove_at(flags, BATCH_DIAL_SLOTS, 1, first, &none);
    write_table(pool, CFG_BATCH_DIAL_BLOCK_2(m), table);
    write_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags);
    mvc_model_end_remove_rows(model);
    return 1;
}

void slot_add_entry(void *receiver, void *, void *)
{
    batch_dial_model_add(static_cast<mvc_model *>(receiver));
}

// A signal without an index is ignored. Rows outside the list are left to batch_dial_model_move.
void slot_move(void *receiver, void *argument, bool up)
{
    const auto *index = static_cast<const mvc_index *>(argument);
    if (index)
        batch_dial_model_move(static_cast<mvc_model *>(receiver), index->row, up);
}

void slot_move_up(void *receiver, void *, void *argument)
{
    slot_move(receiver, argument, true);
}

void slot_move_down(void *receiver, void *, void *argument)
{
    slot_move(receiver, argument, false);
}

// Runs at each construction, but goes on to fill the class record only when
// pbx_list_model_subclass returns nonzero.
void batch_class_init()
{
    if (!pbx_list_model_subclass(&batch_dial_model_class_record, sizeof(batch_dial_model), batch_header,
                                 batch_data, batch_set_data))
        return;
    mvc_model_class &c = batch_dial_model_class_record;
    // These two are set by hand because the subclass call takes only the header, data and set
    // functions.
    c.remove_rows = batch_remove_rows;
    c.row_count = batch_row_count;
    static const meta_entry own[] = {
        {"add_entry", slot_add_entry, 0}, {"move_up", slot_move_up, 0}, {"move_down", slot_move_down, 0}};
    // The last argument must equal the number of entries in own. Their names are what the slots
    // are known by.
    meta_table_build(&batch_dial_model_meta, &pbx_list_model_meta, own, 3);
}

// ------------------------------------------------------------ message numbers

s_variant *message_header(mvc_model *, int orientation, int section, int role)
{
    if (role != MVC_ROLE_HEADER)
        return nullptr;
    if (orientation == MVC_ROW_HEADERS) {
        // The language text holds the number's place; it is never a format.
        const std::string text = pbx_list_text("cfg_msg_no");
        std::string out;
        // With "Message %i" and section 4 the result is "Message 5"; the + 2 below skips the
        // placeholder. A text without one gets the number appended after a blank. The result is
        // cut to 31 characters.
        const std::size_t at = text.find("%i") != std::string::npos ? text.find("%i") : text.find("%d");
        if (at == std::string::npos)
            out = text + " " + std::to_string(section + 1);
        else
            out = text.substr(0, at) + std::to_string(section + 1) + text.substr(at + 2);
        return pbx_list_text_variant(out.substr(0, 31).c_str());
    }
    if (orientation == MVC_COLUMN_HEADERS && section == 0)
        return pbx_list_text_variant(pbx_list_text("cfg_msg_text"));
    return nullptr;
}

s_variant *message_data(mvc_model *model, const mvc_index *index, int role)
{
    // The row check stands first, so a bad row is refused before the index is used to reach an
    // element.
    if (!pbx_list_model_row_ok(model, index, MESSAGE_NUMBERS) || role != MVC_ROLE_VALUE || index->column != 0)
        return nullptr;
    return element_text(pool_of(model), CFG_BATCH_DIAL_MESSAGE(index->row));
}

int message_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    if (pbx_list_model_row_ok(model, index, MESSAGE_NUMBERS) && role == MVC_ROLE_VALUE &&
        index->column == 0) {
        const char *text = s_variant_cstring(value);
        pool_set_string(pool_of(model), CFG_BATCH_DIAL_MESSAGE(index->row), text ? text : "", 0);
    }
    // The value is freed here whether or not it was stored, and the result is 1 in both cases.
    s_variant_free(value);
    return 1;
}

void message_class_init()
{
    if (!pbx_list_model_subclass(&message_number_model_class_record, sizeof(message_number_model),
                                 message_header, message_data, message_set_data))
        return;
    meta_table_build(&message_number_model_meta, &pbx_list_model_meta, nullptr, 0);
}

} // namespace

mvc_model *batch_dial_model_new(s_object *parent, cfg_pool *pool, int message_number)
{
    auto *m = static_cast<batch_dial_model *>(jx_calloc(sizeof(batch_dial_model)));
    // The base is initialised first, and the class record and meta table are then replaced with
    // this model's own. Its class has to be set up before a model points to it.
    mvc_model *model = pbx_list_model_init(&m->base.base, parent, pool);
    batch_class_init();
    model->base.base.class_rec = &batch_dial_model_class_record.base;
    model->base.meta = &batch_dial_model_meta;
    // Must match the sections that batch_header accepts, 0 to 8.
    m->base.column_count = 9;
    m->message_number = static_cast<std::uint16_t>(message_number);
    model->maximum_rows = BATCH_DIAL_SLOTS;
    return model;
}

mvc_model *message_number_model_new(s_object *parent, cfg_pool *pool)
{
    auto *m = static_cast<message_number_model *>(jx_calloc(sizeof(message_number_model)));
    mvc_model *model = pbx_list_model_init(&m->base.base, parent, pool);
    message_class_init();
    model->base.base.class_rec = &message_number_model_class_record.base;
    model->base.meta = &message_number_model_meta;
    m->base.column_count = 1;
    // The rows are fixed, one per message number, so this model has no row count function or slots
    // of its own.
    m->base.row_count = MESSAGE_NUMBERS;
    return model;
}

// Returns null without a pool or for a number out of range. Otherwise the pointer leads into the
// pool's own bytes, and a write through it does not mark the element dirty as store_record does.
std::uint8_t *batch_dial_entry_record(cfg_pool *pool, int e)
{
    if (!pool || e < 0 || e >= BATCH_DIAL_ENTRIES)
        return nullptr;
    return cfgdata_bytes(pool_batch_dial_record(pool, CFG_BATCH_DIAL_RECORD(e)));
}

// Gives the record behind a row, or null when the row has no valid entry.
std::uint8_t *batch_dial_row_entry(mvc_model *model, const mvc_index *index)
{
    const int e = entry_at(model, index);
    return e < 0 ? nullptr : batch_dial_entry_record(pool_of(model), e);
}

int batch_dial_model_add(mvc_model *model)
{
    cfg_pool *pool = pool_of(model);
    const int m = message_of(model);
    std::uint8_t table[BATCH_DIAL_SLOTS];
    read_table(pool, CFG_BATCH_DIAL_BLOCK_2(m), table, 0xFF);
    const std::uint8_t empty = 0xFF;
    // The first 255 is also the end of the used slots, so the new row appears last.
    const int slot = array_find(table, BATCH_DIAL_SLOTS, 1, &empty);
    if (slot < 0) {
        error_log_add(current_error_log, ERROR_LOG_ERROR, pbx_list_text("cfg_bd_slots_full"), nullptr, 0);
        return 0;
    }
    // Entries are numbered across the whole pool, not per message number, so adding can fail here
    // although this message number still has a free slot. With entries 0 to 2 taken and 3 free, e
    // ends at 3.
    int e = 0;
    while (e < BATCH_DIAL_ENTRIES && (batch_dial_entry_record(pool, e)[6] & IN_USE))
        ++e;
    if (e == BATCH_DIAL_ENTRIES) {
        error_log_add(current_error_log, ERROR_LOG_ERROR, pbx_list_text("cfg_bd_entries_full"), nullptr, 0);
        return 0;
    }
    std::uint8_t r[BATCH_DIAL_RECORD_BYTES] = {};
    pbx_list_put_word(r, 0, 1); // service 1, no calls counted, no call time, no PIN
    r[6] = IN_USE;
    // The record is claimed before the table refers to it. Both limits were tested above, so a
    // refused add changes nothing.
    store_record(pool, e, r);
    table[slot] = static_cast<std::uint8_t>(e);
    mvc_model_begin_insert_rows(model, slot, slot);
    // The row count is read from the table, so this write between begin and end is what makes the
    // row appear. The flags are not written; removal left zeros in the free slots, so a new row
    // starts inactive and not forced.
    write_table(pool, CFG_BATCH_DIAL_BLOCK_2(m), table);
    mvc_model_end_insert_rows(model);
    return 1;
}

void batch_dial_model_move(mvc_model *model, int row, int up)
{
    const int rows = batch_row_count(model);
    // Swaps with the direct neighbour: moving row 1 of 4, 7, 2 up gives 7, 4, 2. Moving the first
    // row up or the last one down has no neighbour and is ignored.
    const int other = up ? row - 1 : row + 1;
    if (row < 0 || row >= rows || other < 0 || other >= rows)
        return;
    cfg_pool *pool = pool_of(model);
    const int m = message_of(model);
    std::uint8_t table[BATCH_DIAL_SLOTS], flags[BATCH_DIAL_SLOTS];
    read_table(pool, CFG_BATCH_DIAL_BLOCK_2(m), table, 0xFF);
    read_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags, 0);
    // Active and forced travel with their entry.
    std::swap(table[row], table[other]);
    std::swap(flags[row], flags[other]);
    // Stored before the reset, so that the views rebuild from the new order.
    write_table(pool, CFG_BATCH_DIAL_BLOCK_2(m), table);
    write_table(pool, CFG_BATCH_DIAL_BLOCK_3(m), flags);
    mvc_model_reset(model);
}

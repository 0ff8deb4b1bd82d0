/*
 * Presents scenes and actors stored in the PBX pool as editable table models. A scene is a table
 * of 16-bit slots, each naming a shared six-byte record or holding 0xFFFF when empty; an actor is
 * one fixed record per row. Every read fetches the bytes from the pool again, so the models hold
 * no copy that could go stale. An edit reads the record, changes a copy and stores it only if it
 * differs. Adding and removing scene rows changes both record and slot table, with the table
 * written between the model's begin and end calls.
 */
#include "server/pbxpages/components/eib_models.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/s_variant.h"
#include "server/base/tools.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_eib_addresses.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

// These records and tables are filled by the class_init functions, which each constructor runs
// before it points its new model at them.
mvc_model_class eib_scene_model_class_record;
meta_table eib_scene_model_meta;
mvc_model_class eib_actor_model_class_record;
meta_table eib_actor_model_meta;

namespace
{

constexpr int SCENE_TABLE_BYTES = EIB_SCENE_SLOTS * 2;
constexpr int SCENE_RECORD_BYTES = 6;
// A 25-byte name followed by five 16-bit words at offsets 25, 27, 29, 31 and 33.
constexpr int ACTOR_BYTES = 35;
// The last name byte stays zero as terminator, so a name holds at most 24 characters.
constexpr int NAME_BYTES = 25;

// A record of fixed size: absent bytes read as zeros.
void read_record(cfg_pool *pool, int ogrp, int ugrp, int index, std::uint8_t *r, int size)
{
    // Clearing first pads a short element: with four stored bytes of a scene record, the address
    // word at offset 4 reads 0. Bytes beyond the size are ignored.
    std::memset(r, 0, static_cast<std::size_t>(size));
    if (const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index))
        std::memcpy(r, cfgdata_bytes(e), static_cast<std::size_t>(std::min<int>(e->dl, size)));
}

// Stores the record when a byte differs from what was read (then dirty).
void write_record(cfg_pool *pool, int ogrp, int ugrp, int index, const std::uint8_t *before,
                  const std::uint8_t *after, int size)
{
    // Since a missing record reads as zeros, an edit that leaves it all zero does not create an
    // element.
    if (std::memcmp(before, after, static_cast<std::size_t>(size)) != 0)
        pool_set_block(pool, ogrp, ugrp, index, after, size, 0);
}

// The scene table; a missing one (or one of another length) is all empty.
void read_scene_table(cfg_pool *pool, int scene, std::uint16_t *slots)
{
    const cfg_data *e = cfgp_find(pool, CFG_EIB_SCENE_SLOTS(scene));
    // A table one byte longer than the slots is accepted and its last byte ignored; saving writes
    // the exact length again.
    if (!e || (e->dl != SCENE_TABLE_BYTES && e->dl != SCENE_TABLE_BYTES + 1)) {
        std::fill(slots, slots + EIB_SCENE_SLOTS, 0xFFFF);
        return;
    }
    for (int i = 0; i < EIB_SCENE_SLOTS; ++i)
        slots[i] = static_cast<std::uint16_t>(pbx_list_word(cfgdata_bytes(e), 2 * i));
}

void write_scene_table(cfg_pool *pool, int scene, const std::uint16_t *slots)
{
    std::uint8_t bytes[SCENE_TABLE_BYTES];
    // All slots are written, including empty ones, so the stored length passes the check in
    // read_scene_table.
    for (int i = 0; i < EIB_SCENE_SLOTS; ++i)
        pbx_list_put_word(bytes, 2 * i, slots[i]);
    pool_set_block(pool, CFG_EIB_SCENE_SLOTS(scene), bytes, SCENE_TABLE_BYTES, 0);
}

eib_scene_model *scene_of(mvc_model *model)
{
    // The cast relies on the mvc_model being the first member of the scene model, as the
    // constructor's use of base.base sets it up.
    return reinterpret_cast<eib_scene_model *>(model);
}

cfg_pool *pool_of(mvc_model *model)
{
    return pbx_list_model_pool(model);
}

void refuse(const char *key)
{
    error_log_add(current_error_log, ERROR_LOG_ERROR, pbx_list_text(key), nullptr, 0);
}

// ------------------------------------------------------------ scene model

s_variant *scene_header(mvc_model *, int, int section, int role)
{
    static const char *const keys[] = {"cfg_eib_scene_object_type", "cfg_eib_scene_object_addr",
                                       "cfg_eib_scene_object_value"};
    if (role != MVC_ROLE_HEADER || section < 0 || section > 2)
        return nullptr;
    return pbx_list_text_variant(pbx_list_text(keys[section]));
}

// Counts the used slots. Row numbers are used directly as slot numbers, so used slots have to stay
// packed at the front of the table; removing a row therefore closes the gap.
int scene_row_count(mvc_model *model)
{
    std::uint16_t slots[EIB_SCENE_SLOTS];
    read_scene_table(pool_of(model), scene_of(model)->scene, slots);
    return static_cast<int>(std::count_if(slots, slots + EIB_SCENE_SLOTS, [](int s) { return s != 0xFFFF; }));
}

// The record of the index's row, or -1 (an input error) for a row the
// scene does not have or a record number out of range.
int scene_record_at(mvc_model *model, const mvc_index *index)
{
    if (!pbx_list_model_row_ok(model, index, scene_row_count(model)))
        return -1;
    // The row exists at this point, but its slot may still hold a number beyond the last record;
    // that also gives -1.
    return eib_scene_model_record(model, index->row);
}

s_variant *scene_data(mvc_model *model, const mvc_index *index, int role)
{
    if (role != MVC_ROLE_VALUE)
        return nullptr;
    const int k = scene_record_at(model, index);
    if (k < 0)
        return nullptr;
    std::uint8_t r[SCENE_RECORD_BYTES];
    read_record(pool_of(model), CFG_EIB_SCENE_RECORD(k), r, SCENE_RECORD_BYTES);
    // The record's words are the kind at offset 0, the value at 2 and the group address at 4.
    const int kind = pbx_list_word(r, 0), value = pbx_list_word(r, 2);
    switch (index->column) {
    case 0:
        return pbx_list_number_variant(kind);
    case 1: {
        char *text = eib_group_address_text(pool_of(model), pbx_list_word(r, 4));
        s_variant *v = pbx_list_text_variant(text);
        jx_free(text);
        return v;
    }
    case 2: {
        char text[32];
        // Kind 10 shows its value as the on or off text, with any nonzero value as on; other kinds
        // show the plain number.
        if (kind == 10)
            std::snprintf(text, sizeof text, "%s",
                          pbx_list_text(value ? "text_on_val_0x01" : "text_on_val_0x00"));
        else
            std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
        return pbx_list_text_variant(text);
    }
    default:
        return nullptr;
    }
}

// Takes ownership of the value and frees it on every path, including a wrong role or row. It
// returns 1 even when nothing was changed.
int scene_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    const int k = role == MVC_ROLE_VALUE ? scene_record_at(model, index) : -1;
    if (k >= 0) {
        std::uint8_t before[SCENE_RECORD_BYTES], r[SCENE_RECORD_BYTES];
        read_record(pool_of(model), CFG_EIB_SCENE_RECORD(k), before, SCENE_RECORD_BYTES);
        std::memcpy(r, before, sizeof r);
        const char *text = s_variant_cstring(value);
        if (!text)
            text = "";
        // The kind decides how the value text is parsed. The kind itself cannot be edited here:
        // column 0 matches no branch, and neither does the value column of kinds other than 10 and
        // 60.
        const int kind = pbx_list_word(r, 0);
        if (index->column == 1) {
            pbx_list_put_word(r, 4, eib_parse_group_address(text));
        } else if (index->column == 2 && kind == 10) {
            // Any leading part of the "on" text means on.
            const char *on = pbx_list_text("text_on_val_0x01");
            // The comparison covers the length typed and respects case: if the on text is "On",
            // then "O" and "On" give 1, while "Off", "on" and an empty text give 0.
            pbx_list_put_word(r, 2, *text && std::strncmp(on, text, std::strlen(text)) == 0 ? 1 : 0);
        } else if (index->column == 2 && kind == 60) {
            // Text without a leading number becomes 0; "300" is stored as 255 and "-5" as 0.
            pbx_list_put_word(r, 2, std::clamp(std::atoi(text), 0, 255));
        }
        write_record(pool_of(model), CFG_EIB_SCENE_RECORD(k), before, r, SCENE_RECORD_BYTES);
    }
    // Freed only here, because the text used above was obtained from this value.
    s_variant_free(value);
    return 1;
}

int scene_remove_rows(mvc_model *model, int first, int count)
{
    // Only one row can be removed per call; larger counts are refused without touching the pool.
    if (count != 1 || first < 0 || first >= EIB_SCENE_SLOTS)
        return 0;
    cfg_pool *pool = pool_of(model);
    const int scene = scene_of(model)->scene;
    std::uint16_t slots[EIB_SCENE_SLOTS];
    read_scene_table(pool, scene, slots);
    if (slots[first] == 0xFFFF) {
        pbx_list_model_bad_row(first);
        return 0;
    }
    // The begin call comes before the pool is changed, because row_count reads the pool and would
    // otherwise already report the smaller number.
    mvc_model_begin_remove_rows(model, first, first);
    const int k = slots[first];
    // A slot with a number beyond the last record has no record to free, but the slot itself is
    // still removed.
    if (k < EIB_SCENE_RECORDS) {
        // Free the record; its value and address bytes stay.
        std::uint8_t before[SCENE_RECORD_BYTES], r[SCENE_RECORD_BYTES];
        read_record(pool, CFG_EIB_SCENE_RECORD(k), before, SCENE_RECORD_BYTES);
        std::memcpy(r, before, sizeof r);
        // Kind 0 marks a record as free, which is what eib_scene_model_add looks for.
        pbx_list_put_word(r, 0, 0);
        write_record(pool, CFG_EIB_SCENE_RECORD(k), before, r, SCENE_RECORD_BYTES);
    }
    const std::uint16_t fill = 0xFFFF;
    // Later slots move down by one and the last becomes empty: removing row 1 from 4, 7, 9 leaves
    // 4, 9 and then 0xFFFF.
    array_remove_at(slots, EIB_SCENE_SLOTS, sizeof slots[0], first, &fill);
    write_scene_table(pool, scene, slots);
    mvc_model_end_remove_rows(model);
    return 1;
}

void slot_scene_add_entry(void *receiver, void *, void *argument)
{
    // The kind arrives as a number inside the pointer, not as an address, and the result of the
    // add is dropped.
    eib_scene_model_add(static_cast<mvc_model *>(receiver),
                        static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
}

void scene_class_init()
{
    if (!pbx_list_model_subclass(&eib_scene_model_class_record, sizeof(eib_scene_model), scene_header,
                                 scene_data, scene_set_data))
        return;
    mvc_model_class &c = eib_scene_model_class_record;
    // Scene rows vary with the stored table, so the count is computed by a function; the actor
    // model sets a fixed row_count in its constructor instead.
    c.remove_rows = scene_remove_rows;
    c.row_count = scene_row_count;
    static const meta_entry own[] = {{"add_entry", slot_scene_add_entry, 0}};
    meta_table_build(&eib_scene_model_meta, &pbx_list_model_meta, own, 1);
}

// ------------------------------------------------------------ actor model

s_variant *actor_header(mvc_model *, int, int section, int role)
{
    static const char *const keys[] = {"text_active",
                                       "cfg_name",
                                       "cfg_eib_actor_group_addr",
                                       "cfg_eib_actor_trigger",
                                       "cfg_eib_actor_function",
                                       "cfg_eib_actor_param"};
    if (role != MVC_ROLE_HEADER || section < 0 || section > 5)
        return nullptr;
    return pbx_list_text_variant(pbx_list_text(keys[section]));
}

// Offsets of the words of an actor record by column (name: 0).
constexpr int kActorWord[] = {27, 0, 25, 33, 29, 31};

s_variant *actor_data(mvc_model *model, const mvc_index *index, int role)
{
    if (!pbx_list_model_row_ok(model, index, EIB_ACTORS) || role != MVC_ROLE_VALUE || index->column < 0 ||
        index->column > 5)
        return nullptr;
    std::uint8_t r[ACTOR_BYTES];
    read_record(pool_of(model), CFG_EIB_ACTOR(index->row), r, ACTOR_BYTES);
    if (index->column == 1) {
        char name[NAME_BYTES + 1] = {};
        // Reading stops at a zero byte or after 24 bytes, and the zeroed buffer leaves the
        // converted name terminated.
        pbx_to_latin1(name, reinterpret_cast<const char *>(r),
                      static_cast<int>(strnlen(reinterpret_cast<const char *>(r), NAME_BYTES - 1)));
        return pbx_list_text_variant(name);
    }
    if (index->column == 2) {
        char *text = eib_group_address_text(pool_of(model), pbx_list_word(r, 25));
        s_variant *v = pbx_list_text_variant(text);
        // The address text is allocated for the caller and is freed once the variant has been made
        // from it.
        jx_free(text);
        return v;
    }
    // The remaining columns are plain words: column 3, for example, reads bytes 33 and 34, the
    // last two of the record.
    return pbx_list_number_variant(pbx_list_word(r, kActorWord[index->column]));
}

int actor_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    if (pbx_list_model_row_ok(model, index, EIB_ACTORS) && role == MVC_ROLE_VALUE && index->column >= 0 &&
        index->column <= 5) {
        std::uint8_t before[ACTOR_BYTES], r[ACTOR_BYTES];
        read_record(pool_of(model), CFG_EIB_ACTOR(index->row), before, ACTOR_BYTES);
        std::memcpy(r, before, sizeof r);
        const char *text = s_variant_cstring(value);
        switch (index->column) {
        case 1: {
            // The whole name field is cleared first, so a shorter name leaves no tail: "Lamp" over
            // "Kitchen" would otherwise keep "hen".
            std::memset(r, 0, NAME_BYTES);
            const char *t = text ? text : "";
            latin1_to_pbx(reinterpret_cast<char *>(r), t,
                          static_cast<int>(std::min<std::size_t>(std::strlen(t), NAME_BYTES - 1)));
            break;
        }
        case 2:
            pbx_list_put_word(r, 25, eib_parse_group_address(text));
            break;
        case 4: {
            const int function = s_variant_uint16(value);
            // The old function must be compared before it is overwritten below. Choosing the same
            // function again keeps the parameter; a different one resets it to 0.
            if (function != pbx_list_word(r, 29))
                pbx_list_put_word(r, 31, 0); // a parameter belongs to its function
            pbx_list_put_word(r, 29, function);
            break;
        }
        default:
            pbx_list_put_word(r, kActorWord[index->column], s_variant_uint16(value));
            break;
        }
        write_record(pool_of(model), CFG_EIB_ACTOR(index->row), before, r, ACTOR_BYTES);
    }
    // As in the scene model, the value is freed whether or not the edit was accepted.
    s_variant_free(value);
    return 1;
}

void actor_class_init()
{
    if (!pbx_list_model_subclass(&eib_actor_model_class_record, sizeof(eib_actor_model), actor_header,
                                 actor_data, actor_set_data))
        return;
    meta_table_build(&eib_actor_model_meta, &pbx_list_model_meta, nullptr, 0);
}

} // namespace

mvc_model *eib_scene_model_new(s_object *parent, cfg_pool *pool, int scene)
{
    auto *m = static_cast<eib_scene_model *>(jx_calloc(sizeof(eib_scene_model)));
    // The general list setup runs first; the class record and meta table assigned afterwards
    // replace the general ones with those of this model.
    mvc_model *model = pbx_list_model_init(&m->base.base, parent, pool);
    scene_class_init();
    model->base.base.class_rec = &eib_scene_model_class_record.base;
    model->base.meta = &eib_scene_model_meta;
    m->base.column_count = 3;
    m->scene = static_cast<std::uint16_t>(scene);
    return model;
}

mvc_model *eib_actor_model_new(s_object *parent, cfg_pool *pool)
{
    auto *m = static_cast<eib_actor_model *>(jx_calloc(sizeof(eib_actor_model)));
    mvc_model *model = pbx_list_model_init(&m->base.base, parent, pool);
    actor_class_init();
    model->base.base.class_rec = &eib_actor_model_class_record.base;
    model->base.meta = &eib_actor_model_meta;
    m->base.column_count = 6;
    // Every actor has a row, even one with nothing stored; its fields then read as zeros.
    m->base.row_count = EIB_ACTORS;
    return model;
}

// Gives -1 for a row outside the table, for an empty slot and for a slot whose number is beyond
// the last record, so callers need only test for a negative result.
int eib_scene_model_record(mvc_model *model, int row)
{
    if (row < 0 || row >= EIB_SCENE_SLOTS)
        return -1;
    std::uint16_t slots[EIB_SCENE_SLOTS];
    read_scene_table(pool_of(model), scene_of(model)->scene, slots);
    return slots[row] < EIB_SCENE_RECORDS ? slots[row] : -1;
}

int eib_scene_model_add(mvc_model *model, int kind)
{
    // Kind 0 would leave the record marked as free, and a later add could hand it out a second
    // time.
    if (kind == 0)
        return 0;
    cfg_pool *pool = pool_of(model);
    const int scene = scene_of(model)->scene;
    std::uint16_t slots[EIB_SCENE_SLOTS];
    read_scene_table(pool, scene, slots);
    const std::uint16_t empty = 0xFFFF;
    const int slot = array_find(slots, EIB_SCENE_SLOTS, sizeof slots[0], &empty);
    // Both searches finish before anything is written, so a full scene or a full record pool
    // leaves the stored data unchanged.
    if (slot < 0) {
        refuse("cfg_eib_scene_full");
        return 0;
    }
    std::uint8_t r[SCENE_RECORD_BYTES];
    int k = 0;
    for (; k < EIB_SCENE_RECORDS; ++k) {
        read_record(pool, CFG_EIB_SCENE_RECORD(k), r, SCENE_RECORD_BYTES);
        // A record never stored reads as zeros and therefore counts as free too.
        if (pbx_list_word(r, 0) == 0)
            break;
    }
    if (k == EIB_SCENE_RECORDS) {
        refuse("cfg_eib_scene_records_full");
        return 0;
    }
    std::uint8_t before[SCENE_RECORD_BYTES];
    // The loop stopped at the free record, so r still holds its bytes and serves as the state
    // before the change.
    std::memcpy(before, r, sizeof r);
    pbx_list_put_word(r, 0, kind); // value and address stay as they were
    write_record(pool, CFG_EIB_SCENE_RECORD(k), before, r, SCENE_RECORD_BYTES);
    slots[slot] = static_cast<std::uint16_t>(k);
    // The record is already stored when the slot starts to refer to it. The table write, which
    // raises row_count, has to lie between the begin and end calls.
    mvc_model_begin_insert_rows(model, slot, slot);
    write_scene_table(pool, scene, slots);
    mvc_model_end_insert_rows(model);
    return 1;
}

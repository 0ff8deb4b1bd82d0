/*
 * Claims, frees and checks the diversion and routing records of a pool in place, and indexes its
 * timers by group. A nonzero in-use byte marks a record as taken; deleting zeroes the record,
 * which frees it for the next claim. The loops run up to counts held in pbx_values, so those must
 * be filled before a call. Each change to a record or key is followed by mark_dirty, while the
 * keys that name a diversion are released before its record is emptied.
 */
#include "server/pbxdata/pbx_diversions.h"

#include <cstring>

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";
constexpr int PHONE_KEYS = 20;
constexpr int KEYBOX_KEYS = 30;
constexpr int DIVERSION_KEY = 17;

int count_of(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_values, name);
}

// Sets the dirty bit and drops the outside bit in one step; the other flag bits stay as they are.
void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Low byte first: the bytes 01 09 read as 0x0901.
std::uint16_t word_at(const std::uint8_t *bytes, int offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void set_word_at(std::uint8_t *bytes, int offset, int value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

cfg_data *diversion(cfg_pool *pool, int d)
{
    return pool_diversion_record(pool, CFG_DIVERSION_RECORD(d));
}

cfg_data *vxp(cfg_pool *pool, int v)
{
    return pool_vxp_record(pool, CFG_VXP_RECORD(v));
}

// Points a diversion key that names d at no diversion.
void clear_key(cfg_pool *pool, int ogrp, int ugrp, int index, int d)
{
    cfg_data *key = cfgp_find(pool, ogrp, ugrp, index);
    // A key too short to hold both the function byte and the diversion number cannot name d.
    if (!key || key->dl < 2)
        return;
    std::uint8_t *bytes = cfgdata_bytes(key);
    if (bytes[0] != DIVERSION_KEY || bytes[1] != static_cast<std::uint8_t>(d))
        return;
    // The function byte stays, so the key remains a diversion key and merely names none.
    bytes[1] = KEY_NO_DIVERSION;
    mark_dirty(key); // the PBX must learn that the key lost its diversion
}

} // namespace

// Returns the first match in record order. Only the low byte of source is compared, and index is
// left untouched when nothing matches, so callers must test the result first.
cfg_data *diversion_find_by_source(cfg_pool *pool, int source, int *index)
{
    const int count = count_of(pool, "#div");
    for (int d = 0; d < count; ++d) {
        cfg_data *record = diversion(pool, d);
        const std::uint8_t *bytes = cfgdata_bytes(record);
        // Emptied records carry source 0, so without the in-use test a search for 0 would return a
        // free record.
        if (bytes[DIV_IN_USE] != 0 && bytes[DIV_SOURCE] == static_cast<std::uint8_t>(source)) {
            if (index)
                *index = d;
            return record;
        }
    }
    return nullptr;
}

cfg_data *diversion_for_source(cfg_pool *pool, int source)
{
    // Source 0 skips the search, so two calls with 0 take two different records.
    if (source != 0)
        if (cfg_data *record = diversion_find_by_source(pool, source, nullptr))
            return record;
    const int count = count_of(pool, "#div");
    for (int d = 0; d < count; ++d) {
        cfg_data *record = diversion(pool, d);
        std::uint8_t *bytes = cfgdata_bytes(record);
        if (bytes[DIV_IN_USE] != 0)
            continue;
        bytes[DIV_IN_USE] = 1;
        bytes[DIV_SOURCE] = static_cast<std::uint8_t>(source);
        // DIV_TAKEN (0x0901) contains DIV_NEEDS_SOURCE (0x0800) but not DIV_ACTIVE (0x8000), so
        // the new record starts inactive. The target is not written here.
        set_word_at(bytes, DIV_FLAGS, DIV_TAKEN);
        mark_dirty(record);
        return record;
    }
    return nullptr;
}

void diversion_delete(cfg_pool *pool, int d)
{
    if (d < 0 || d >= count_of(pool, "#div")) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return;
    }
    // The sweep covers PBX_PORTS and not the model's own port count, so keys stored for higher
    // ports are released too.
    for (int port = 0; port < PBX_PORTS; ++port)
        for (int key = 0; key < PHONE_KEYS; ++key)
            clear_key(pool, CFG_PHONE_KEY(key, port), d);
    const int boxes = count_of(pool, "#keybox");
    for (int box = 0; box < boxes; ++box)
        for (int key = 0; key < KEYBOX_KEYS; ++key)
            clear_key(pool, CFG_KEYBOX_KEY(key, box), d);
    cfg_data *record = diversion(pool, d);
    std::memset(cfgdata_bytes(record), 0, DIV_SIZE);
    mark_dirty(record);
}

int diversions_clean(cfg_pool *pool)
{
    int met = 0;
    const int count = count_of(pool, "#div");
    for (int d = 0; d < count; ++d) {
        std::uint8_t *bytes = cfgdata_bytes(diversion(pool, d));
        if (bytes[DIV_IN_USE] == 0)
            continue;
        const int flags = word_at(bytes, DIV_FLAGS);
        // The result reports the condition and not a change: a record that is already inactive
        // still yields 1 but is not marked dirty. With no source, flags 0x8901 become 0x0901.
        if (bytes[DIV_TARGET] == 0 || ((flags & DIV_NEEDS_SOURCE) && bytes[DIV_SOURCE] == 0)) {
            met = 1;
            if (flags & DIV_ACTIVE) {
                set_word_at(bytes, DIV_FLAGS, flags & ~DIV_ACTIVE);
                mark_dirty(diversion(pool, d));
            }
        }
    }
    return met;
}

int vxp_subscriber_count(cfg_pool *pool, int subscriber)
{
    int found = 0;
    const int count = count_of(pool, "#vxp");
    for (int v = 0; v < count; ++v)
        if (cfgdata_bytes(vxp(pool, v))[VXP_SUBSCRIBER] == static_cast<std::uint8_t>(subscriber))
            ++found;
    return found;
}

void vxp_delete(cfg_pool *pool, int v)
{
    if (v < 0 || v >= count_of(pool, "#vxp")) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return;
    }
    const int subscriber = cfgdata_bytes(vxp(pool, v))[VXP_SUBSCRIBER];
    // The count still includes record v, so 1 means it is the subscriber's last routing and the
    // subscriber's own word is reset. This has to happen before the record is zeroed, which loses
    // the subscriber number.
    if (vxp_subscriber_count(pool, subscriber) == 1)
        pool_set_word(pool, CFG_SUBSCRIBER_VXP(subscriber), 0, 0);
    cfg_data *record = vxp(pool, v);
    std::memset(cfgdata_bytes(record), 0, VXP_SIZE);
    mark_dirty(record);
}

cfg_data *vxp_for_subscriber(cfg_pool *pool, int subscriber)
{
    const int count = count_of(pool, "#vxp");
    const auto wanted = static_cast<std::uint8_t>(subscriber);
    // PBX_NONE names no subscriber, so it goes straight to taking a free record.
    if (wanted != PBX_NONE)
        for (int v = 0; v < count; ++v) {
            cfg_data *record = vxp(pool, v);
            const std::uint8_t *bytes = cfgdata_bytes(record);
            if (bytes[VXP_IN_USE] != 0 && bytes[VXP_SUBSCRIBER] == wanted)
                return record;
        }
    for (int v = 0; v < count; ++v) {
        cfg_data *record = vxp(pool, v);
        std::uint8_t *bytes = cfgdata_bytes(record);
        if (bytes[VXP_IN_USE] != 0)
            continue;
        bytes[VXP_IN_USE] = 1;
        bytes[VXP_SUBSCRIBER] = wanted;
        set_word_at(bytes, VXP_VALUE, 1);
        mark_dirty(record);
        return record;
    }
    return nullptr;
}

std::uint8_t **timer_group_table(cfg_pool *pool, int active_only)
{
    const int groups = count_of(pool, "#tmr_grp");
    const int timers = count_of(pool, "#tmr");
    // At least one entry is allocated, so a pool without groups still gets an array to free.
    auto **table = static_cast<std::uint8_t **>(
        jx_calloc(sizeof(std::uint8_t *) * static_cast<std::size_t>(groups > 0 ? groups : 1)));
    for (int t = 0; t < timers; ++t) {
        std::uint8_t *bytes = cfgdata_bytes(pool_timer_record(pool, CFG_TIMER_RECORD(t)));
        const int group = bytes[TIMER_GROUP];
        // The range test comes first because it guards the table access. An inactive timer skipped
        // under active_only does not occupy its group, so a later active one can still fill it.
        if (group >= groups || table[group] || (active_only && bytes[TIMER_ACTIVE] == 0))
            continue;
        table[group] = bytes;
    }
    return table;
}

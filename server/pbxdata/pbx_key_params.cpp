/*
 * Manages a table of ten-byte parameter entries that keys refer to by number. The in-use byte is
 * the whole allocation state: creating takes an entry where it is 0, releasing sets it back to 0,
 * and both mark the element dirty. Nothing counts references, so cleanup collects the numbers
 * found in keys and releases the other entries. A new index must therefore be stored in a key
 * before cleanup runs, or its entry is freed again.
 */
#include "server/pbxdata/pbx_key_params.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_console.h"

namespace
{

constexpr int MPS_GROUP = 49;
constexpr int PHONE_KEYS = 20;
constexpr int KEYBOX_KEYS = 30;
constexpr int CAPABILITY_KEYS = 12; // a phone, not an analogue device

int entry_count(cfg_pool *pool)
{
    return variables_get_int(pool->pbx_values, "#mps");
}

void console_line(const char *format, int index)
{
    char line[80];
    std::snprintf(line, sizeof line, format, index);
    jx_console_print(line);
}

} // namespace

std::uint8_t *mps_record_data(cfg_pool *pool, int index)
{
    return cfgdata_bytes(pool_mps_record(pool, MPS_GROUP, 0, index));
}

void mps_mark_dirty(cfg_pool *pool, int index)
{
    // Clears CFGDATA_OUTSIDE along with setting CFGDATA_DIRTY; an index without an element is
    // ignored, not created.
    if (cfg_data *element = cfgp_find(pool, MPS_GROUP, 0, index))
        element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

std::uint8_t *pbx_info_create_mps(cfg_pool *pool, int tag, std::uint16_t *index)
{
    for (int i = entry_count(pool) - 1; i >= 0; --i) {
        std::uint8_t *data = mps_record_data(pool, i);
        if (data[MPS_IN_USE] != 0)
            continue;
        if (index)
            *index = static_cast<std::uint16_t>(i);
        mps_mark_dirty(pool, i);
        data[MPS_TAG] = static_cast<std::uint8_t>(tag);
        data[MPS_IN_USE] = 1;
        console_line("pbx_info_create_mps: reserving index %i", i);
        return data;
    }
    jx_console_print("pbx_info_create_mps: no free mps index found");
    return nullptr;
}

void pbx_info_release_mps(cfg_pool *pool, int index)
{
    // The lookup comes first because mps_record_data would create a missing entry just to release
    // it.
    if (index < 0 || !cfgp_find(pool, MPS_GROUP, 0, index))
        return;
    std::uint8_t *data = mps_record_data(pool, index);
    if (data[MPS_IN_USE] == 0)
        return;
    console_line("pbx_info_release_mps: releasing index %i", index);
    // Clears bytes 2 to 9. Creating does not clear them, so a reused entry starts with zero
    // parameters only because of this.
    std::memset(data + MPS_PARAMS, 0, MPS_SIZE - MPS_PARAMS);
    data[MPS_IN_USE] = 0;
    mps_mark_dirty(pool, index);
}

void mps_table_cleanup(cfg_pool *pool)
{
    const int count = entry_count(pool);
    if (count <= 0)
        return;
    // key_mps_index answers only numbers below "#mps", so the set covers
    // every entry whatever the count.
    std::vector<bool> used(static_cast<std::size_t>(count), false);
    auto note = [&](int ogrp, int ugrp, int index) {
        const int entry = key_mps_index(pool, ogrp, ugrp, index);
        if (entry >= 0 && entry < count)
            used[static_cast<std::size_t>(entry)] = true;
    };
    for (int port = 0; port < PBX_PORTS; ++port) {
        // An entry referred to only from a port that fails this test counts as unused and is freed
        // below.
        if (!port_phone_type_allowed(pool, port, CAPABILITY_KEYS))
            continue;
        for (int key = 0; key < PHONE_KEYS; ++key)
            note(CFG_PHONE_KEY(key, port));
    }
    const int boxes = variables_get_int(pool->pbx_values, "#keybox");
    for (int box = 0; box < boxes; ++box)
        for (int key = 0; key < KEYBOX_KEYS; ++key)
            note(48, key, box);
    // Releasing waits until phones and key boxes are both scanned, since a later key may still
    // refer to an entry.
    for (int i = 0; i < count; ++i)
        if (!used[static_cast<std::size_t>(i)])
            pbx_info_release_mps(pool, i);
}

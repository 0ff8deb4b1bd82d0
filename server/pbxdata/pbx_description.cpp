/*
 * Answers questions about a pool's subscribers, ports and module slots, chiefly from the tables of
 * its description record. The table lookups by subscriber, port or slot check the index, record a
 * pool error when it is out of range, and give 0 when there is no description. Two port lookups
 * read configuration elements instead. Translating between subscribers and extensions depends on
 * the numbering: fixed numbering has a non-zero first subscriber, while free numbering starts at 0
 * and knows its real numbers only once the pool is loaded.
 */
#include "server/pbxdata/pbx_description.h"

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";

int first_subscriber(const cfg_pool *pool)
{
    return pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
}

// Table position of a subscriber index, or -1 (pool error recorded) when
// it lies outside the table.
int position_of(cfg_pool *pool, int subscriber, int line)
{
    // With 11 as the first subscriber, subscriber 15 is position 4, and subscriber 10 becomes -1,
    // which the range check rejects.
    const int position = subscriber - first_subscriber(pool);
    if (position < 0 || position >= PBX_SUBSCRIBERS) {
        cfgp_set_error(pool, ORIGIN, line);
        return -1;
    }
    return position;
}

// Callers run this ahead of their description test, so a bad slot is recorded even for a pool
// without description.
bool slot_ok(cfg_pool *pool, int slot, int line)
{
    if (slot < 0 || slot >= PBX_SLOTS) {
        cfgp_set_error(pool, ORIGIN, line);
        return false;
    }
    return true;
}

// The element macros supply the three arguments after pool. A missing or empty element reads as 0.
int first_byte(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    return element && element->dl > 0 ? cfgdata_bytes(element)[0] : 0;
}

} // namespace

pbx_description *pbx_description_new()
{
    pbx_description *description = jx_new(pbx_description);
    description->guard_a = 'A';
    description->guard_z = 'Z';
    return description;
}

std::uint32_t subscriber_kind_of(cfg_pool *pool, int subscriber)
{
    const int position = position_of(pool, subscriber, __LINE__);
    if (position < 0 || !pool->description)
        return 0;
    return pool->description->subscriber_kinds[position];
}

int subscriber_port(cfg_pool *pool, int subscriber)
{
    const int position = position_of(pool, subscriber, __LINE__);
    if (position < 0 || !pool->description)
        return 0;
    return pool->description->subscriber_first_port[position];
}

int subscriber_ports(cfg_pool *pool, int subscriber, std::uint8_t *buffer, int size)
{
    const int ports = variables_get_int(pool->pbx_values, "#port");
    int found = 0;
    for (int port = 0; port < ports && port < PBX_PORTS && found < size; ++port) {
        cfg_data *element = cfgp_find(pool, CFG_PORT_SUBSCRIBER(port));
        // A missing or empty element matches nobody, not even subscriber 0, whereas
        // port_subscriber reads it as 0.
        if (element && element->dl > 0 && cfgdata_bytes(element)[0] == subscriber)
            buffer[found++] = static_cast<std::uint8_t>(port);
    }
    return found;
}

int port_kind(cfg_pool *pool, int port)
{
    if (port < 0 || port >= PBX_PORTS) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return 0;
    }
    return pool->description ? pool->description->port_kinds[port] : 0;
}

int port_subscriber(cfg_pool *pool, int port)
{
    return first_byte(pool, CFG_PORT_SUBSCRIBER(port));
}

// Takes a table position, so callers subtract the first subscriber. The returned text lies inside
// the description record and is gone once the next pbx_set_features replaces it.
const char *subscriber_name(cfg_pool *pool, int position)
{
    if (!pool->description || position < 0 || position >= PBX_SUBSCRIBERS)
        return nullptr;
    const char *name = pool->description->subscriber_names[position];
    return name[0] ? name : nullptr;
}

int subscriber_to_extension(cfg_pool *pool, int subscriber)
{
    const int s = subscriber & 0xFF;
    const int first = first_subscriber(pool);
    if (first != 0)
        return s < first || s >= PBX_SUBSCRIBERS ? 0 : s;
    // Free numbering: the numbers are known only once the pool is complete.
    if (!pool->loaded)
        return s + 10;
    // The description exists here: without one first_subscriber gives 11, and the fixed branch has
    // already returned.
    return s < PBX_SUBSCRIBERS ? pool->description->extension_numbers[s] : 0;
}

int extension_to_subscriber(cfg_pool *pool, int extension)
{
    if (first_subscriber(pool) != 0)
        return extension & 0xFF;
    if (!pool->loaded) {
        // Reverses the provisional s + 10 of subscriber_to_extension: 15 gives 5. A low byte of 11
        // or less gives 1, so the result is never 0.
        const int s = (extension & 0xFF) - 10;
        return s < 1 ? 1 : s;
    }
    for (int position = 0; position < PBX_SUBSCRIBERS; ++position)
        if (pool->description->extension_numbers[position] == extension)
            return position;
    return 0;
}

int module_flags_all(cfg_pool *pool)
{
    if (!pool->description)
        return 0;
    int flags = 0;
    // Stops before the last of the 41 entries, which is kept for the end entry.
    for (int i = 0; i < PBX_PORT_GROUPS - 1; ++i)
        flags |= pool->description->port_groups[i].kind;
    return flags;
}

const std::uint16_t *slot_module_ids(cfg_pool *pool)
{
    return pool->description ? pool->description->slot_module_ids : nullptr;
}

int slot_module_id(cfg_pool *pool, int slot)
{
    if (!slot_ok(pool, slot, __LINE__) || !pool->description)
        return 0;
    return pool->description->slot_module_ids[slot];
}

int slot_module_option(cfg_pool *pool, int slot)
{
    if (!slot_ok(pool, slot, __LINE__) || !pool->description)
        return 0;
    return pool->description->slot_module_options[slot];
}

int slot_module_index(cfg_pool *pool, int slot)
{
    if (!slot_ok(pool, slot, __LINE__) || !pool->description)
        return 0;
    return pool->description->slot_position[slot];
}

int slot_attributes(cfg_pool *pool, int slot)
{
    if (!slot_ok(pool, slot, __LINE__) || !pool->description)
        return 0;
    return pool->description->slot_attributes[slot];
}

int slot_present(cfg_pool *pool, int slot)
{
    if (!slot_ok(pool, slot, __LINE__) || !pool->description)
        return 0;
    return pool->description->slot_present[slot];
}

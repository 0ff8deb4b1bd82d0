/*
 * Keeps the configuration pools in one hash table keyed by name and carries out operations that
 * callers request by pool name. Each operation looks up its pools first, then leaves the element
 * work to the cfgp functions, and may finish with pbx_set_features on the pool that received
 * content. Pools are linked only through the name in sync_source: copying and merging set that
 * link, and synchronising follows it from a source to its mirrors.
 */
#include "server/pbxdata/cfgpool_manager.h"

#include <cstring>

#include "server/base/tools.h"
#include "server/pbxdata/pbx_info.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

void destroy_pool(void *value)
{
    cfgp_free(static_cast<cfg_pool *>(value));
}

int compare_pools(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const cfg_pool *>(probe)->name,
                       static_cast<const cfg_pool *>(stored)->name);
}

std::uint32_t hash_pool(const void *value)
{
    return string_hash(static_cast<const cfg_pool *>(value)->name);
}

const class_descriptor cfg_pool_class = {
    destroy_pool, compare_pools, hash_pool, nullptr, nullptr, "cfg_pool", sizeof(cfg_pool),
};

// Lookups by name use a probe that carries only the name.
cfg_pool probe_for(const char *name)
{
    // Everything except the name is zero, which is enough because comparing and hashing read only
    // the name. The name is borrowed from the caller, so a probe must not outlive it or be passed
    // to cfgp_free.
    cfg_pool probe{};
    probe.name = const_cast<char *>(name);
    return probe;
}

} // namespace

cfgpool_manager *cfg_pools = nullptr;

const class_descriptor *cfg_pool_descriptor()
{
    return &cfg_pool_class;
}

cfgpool_manager *cfgpool_manager_new()
{
    cfgpool_manager *table = jx_new(cfgpool_manager);
    table->pools = hashtab_new(POOL_TABLE_BUCKETS, cfg_pool_descriptor());
    return table;
}

void cfgpool_manager_free(cfgpool_manager *table)
{
    if (!table)
        return;
    hashtab_free(table->pools);
    jx_free(table);
}

cfg_pool *cfgpool_manager_add(cfgpool_manager *table, const char *name, const char *owner, std::int32_t tag_a,
                              std::int16_t tag_b)
{
    JX_ASSERT(table && name);
    cfg_pool *pool = cfgp_new(name, owner, tag_a, tag_b);
    // From here the table owns the pool. The name is its hash key, so it must not change while the
    // pool is stored.
    hashtab_insert(table->pools, pool);
    return pool;
}

cfg_pool *cfgpool_manager_find(cfgpool_manager *table, const char *name)
{
    JX_ASSERT(table && name);
    const cfg_pool probe = probe_for(name);
    return static_cast<cfg_pool *>(hashtab_find(table->pools, &probe));
}

void cfgpool_manager_remove(cfgpool_manager *table, const char *name)
{
    JX_ASSERT(table && name);
    const cfg_pool probe = probe_for(name);
    hashtab_remove(table->pools, &probe);
}

int cfgpool_manager_sync(cfgpool_manager *table, const char *name, int recompute, int force)
{
    cfg_pool *source = cfgpool_manager_find(table, name);
    if (!source)
        return 0;
    hashtab_iter iter;
    hashtab_iter_init(&iter, table->pools);
    while (auto *pool = static_cast<cfg_pool *>(hashtab_iter_next(&iter))) {
        // Only direct mirrors are updated. If B mirrors A and C mirrors B, synchronising A changes
        // B, while C waits until B is synchronised by name.
        if (pool == source || !pool->sync_source || std::strcmp(pool->sync_source, name) != 0)
            continue;
        cfgp_sync(pool, source, force);
        if (recompute)
            pbx_set_features(pool);
    }
    return 1;
}

int cfgpool_manager_merge(cfgpool_manager *table, const char *source_name, const char *target_name)
{
    cfg_pool *source = cfgpool_manager_find(table, source_name);
    cfg_pool *target = cfgpool_manager_find(table, target_name);
    if (!source || !target)
        return 0;
    cfgp_merge(target, source);
    // The merge has made the handed-over elements clean in the source. Naming the target as its
    // sync source lets later changes of the target reach this working copy through
    // cfgpool_manager_sync.
    cfgp_set_sync_source(source, target->name);
    pbx_set_features(target);
    return 1;
}

int cfgpool_manager_copy(cfgpool_manager *table, const char *source_name, const char *target_name,
                         int target_mirrors_source, int source_mirrors_target)
{
    cfg_pool *source = cfgpool_manager_find(table, source_name);
    cfg_pool *target = cfgpool_manager_find(table, target_name);
    if (!source || !target)
        return 0;
    // Flags are not taken along, so the copied elements arrive clean in the target.
    cfgp_copy_all(target, source, 0);
    target->loaded = 1;
    if (target_mirrors_source)
        cfgp_set_sync_source(target, source->name);
    // Both links may be set at once. That cannot loop, since a synchronisation makes a single pass
    // over the table and skips the pool it started from.
    if (source_mirrors_target)
        cfgp_set_sync_source(source, target->name);
    pbx_set_features(target);
    return 1;
}

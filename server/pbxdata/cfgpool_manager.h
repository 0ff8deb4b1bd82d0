// The server's table of configuration pools by name, with the operations
// that move content between pools by name.
#pragma once

#include <cstdint>

#include "server/base/hashtab.h"
#include "server/pbxdata/cfgpool.h"

constexpr int POOL_TABLE_BUCKETS = 13;

struct cfgpool_manager {
    hashtab *pools; // "cfg_pool" values, owned
};

// The run's configuration pools ("local" and the ones loaded or read since):
// made by the daemon's start-up, freed by its shutdown.
extern cfgpool_manager *cfg_pools;

// Descriptor "cfg_pool": destroy cfgp_free, compare and hash by name.
const class_descriptor *cfg_pool_descriptor();

cfgpool_manager *cfgpool_manager_new();
void cfgpool_manager_free(cfgpool_manager *table);
cfg_pool *cfgpool_manager_add(cfgpool_manager *table, const char *name, const char *owner, std::int32_t tag_a,
                              std::int16_t tag_b);
cfg_pool *cfgpool_manager_find(cfgpool_manager *table, const char *name);
void cfgpool_manager_remove(cfgpool_manager *table, const char *name);
// Brings every mirror of the named pool in line with it; 0 when there is no such pool.
int cfgpool_manager_sync(cfgpool_manager *table, const char *name, int recompute, int force);
// Hands the source's changes to the target; 0 when either pool is missing.
int cfgpool_manager_merge(cfgpool_manager *table, const char *source_name, const char *target_name);
// Copies source into target; 0 when either pool is missing.
int cfgpool_manager_copy(cfgpool_manager *table, const char *source_name, const char *target_name,
                         int target_mirrors_source, int source_mirrors_target);

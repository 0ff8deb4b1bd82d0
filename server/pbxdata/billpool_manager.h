// The server's table of bill pools by name.
#pragma once

#include "server/base/hashtab.h"
#include "server/pbxdata/billpool.h"

struct billpool_manager {
    hashtab *pools; // "bill_pool" values, owned
};

// The run's bill pools ("local"): made by the daemon's start-up, freed by
// its shutdown.
extern billpool_manager *bill_pools;

// Descriptor "bill_pool": destroy billpool_free, compare and hash by name.
const class_descriptor *bill_pool_descriptor();

billpool_manager *billpool_manager_new();
void billpool_manager_free(billpool_manager *table);
bill_pool *billpool_manager_add(billpool_manager *table, const char *name);
bill_pool *billpool_manager_find(billpool_manager *table, const char *name);

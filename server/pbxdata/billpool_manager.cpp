/*
 * Keeps bill pools in a hash table keyed by name. The descriptor supplies the table's hash,
 * compare and destroy functions, and a pool handed out by add or find still belongs to the table,
 * so callers must not free it.
 */
#include "server/pbxdata/billpool_manager.h"

#include <cstring>

#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr int bill_pool_buckets = 13;

void destroy_pool(void *value)
{
    billpool_free(static_cast<bill_pool *>(value));
}

int compare_pools(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const bill_pool *>(probe)->name,
                       static_cast<const bill_pool *>(stored)->name);
}

// Hashes the same string that compare_pools compares, so equal names get equal hashes. A pool's
// name must therefore not change while the pool is in the table.
std::uint32_t hash_pool(const void *value)
{
    return string_hash(static_cast<const bill_pool *>(value)->name);
}

const class_descriptor bill_pool_class = {
    destroy_pool, compare_pools, hash_pool, nullptr, nullptr, "bill_pool", sizeof(bill_pool),
};

} // namespace

billpool_manager *bill_pools = nullptr;

const class_descriptor *bill_pool_descriptor()
{
    return &bill_pool_class;
}

billpool_manager *billpool_manager_new()
{
    billpool_manager *table = jx_new(billpool_manager);
    table->pools = hashtab_new(bill_pool_buckets, bill_pool_descriptor());
    return table;
}

void billpool_manager_free(billpool_manager *table)
{
    if (!table)
        return;
    hashtab_free(table->pools);
    jx_free(table);
}

bill_pool *billpool_manager_add(billpool_manager *table, const char *name)
{
    JX_ASSERT(table && name);
    bill_pool *pool = billpool_new(name);
    hashtab_insert(table->pools, pool);
    return pool;
}

bill_pool *billpool_manager_find(billpool_manager *table, const char *name)
{
    JX_ASSERT(table && name);
    // Name is the one field hashing and comparing read. The probe borrows the caller's string, so
    // it must never reach billpool_free.
    bill_pool probe{};
    probe.name = const_cast<char *>(name);
    return static_cast<bill_pool *>(hashtab_find(table->pools, &probe));
}

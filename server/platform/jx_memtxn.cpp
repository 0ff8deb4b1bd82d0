/*
 * Records the address of each block a transaction hands out, so that roll-back can free them;
 * begin must come first, as the other calls rely on its fields.
 */
#include "server/platform/jx_memtxn.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstring>

void jx_mem_txn_begin(jx_mem_txn *txn)
{
    JX_ASSERT(txn);
    txn->blocks = txn->first;
    txn->count = 0;
    txn->capacity = sizeof txn->first / sizeof txn->first[0];
}

namespace
{

void release_list(jx_mem_txn *txn)
{
    // The inline array is part of the transaction itself; only a grown one is freed.
    if (txn->blocks != txn->first)
        jx_free(txn->blocks);
}

} // namespace

void *jx_mem_txn_alloc_at(jx_mem_txn *txn, std::size_t size, const char *file, unsigned line)
{
    JX_ASSERT(txn);
    if (txn->count == txn->capacity) {
        // The 17th block finds count at 16 and moves the list to a heap array of 32.
        txn->capacity *= 2;
        auto **grown = static_cast<void **>(jx_alloc(txn->capacity * sizeof(void *)));
        std::memcpy(grown, txn->blocks, txn->count * sizeof(void *));
        release_list(txn);
        txn->blocks = grown;
    }
    void *block = jx_mem_alloc_at(size, file, line);
    txn->blocks[txn->count++] = block;
    return block;
}

void jx_mem_txn_commit(jx_mem_txn *txn)
{
    JX_ASSERT(txn);
    release_list(txn);
    jx_mem_txn_begin(txn);
}

void jx_mem_txn_rollback(jx_mem_txn *txn)
{
    JX_ASSERT(txn);
    for (std::size_t i = 0; i < txn->count; ++i)
        jx_free(txn->blocks[i]);
    release_list(txn);
    // Leaves no pointer to a freed list, so the transaction can be used again.
    jx_mem_txn_begin(txn);
}

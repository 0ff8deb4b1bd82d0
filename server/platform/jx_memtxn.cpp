#include "server/platform/jx_memtxn.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

void jx_mem_txn_begin(jx_mem_txn *txn)
{
    JX_ASSERT(txn);
    txn->blocks = nullptr;
    txn->count = 0;
    txn->capacity = 0;
}

void *jx_mem_txn_alloc_at(jx_mem_txn *txn, std::size_t size, const char *file, unsigned line)
{
    JX_ASSERT(txn);
    if (txn->count == txn->capacity) {
        txn->capacity = txn->capacity ? txn->capacity * 2 : 8;
        txn->blocks = static_cast<void **>(jx_realloc(txn->blocks, txn->capacity * sizeof(void *)));
    }
    void *block = jx_mem_alloc_at(size, file, line);
    txn->blocks[txn->count++] = block;
    return block;
}

void jx_mem_txn_commit(jx_mem_txn *txn)
{
    JX_ASSERT(txn);
    jx_free(txn->blocks);
    jx_mem_txn_begin(txn);
}

void jx_mem_txn_rollback(jx_mem_txn *txn)
{
    JX_ASSERT(txn);
    for (std::size_t i = 0; i < txn->count; ++i)
        jx_free(txn->blocks[i]);
    jx_free(txn->blocks);
    jx_mem_txn_begin(txn);
}

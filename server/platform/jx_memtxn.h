// Memory transactions: allocations made through a transaction are either
// kept together (commit) or freed together (roll-back).  Works the same with
// allocation tracking on or off, since it only records the blocks it handed
// out.
#pragma once

#include <cstddef>

struct jx_mem_txn {
    void **blocks; // first, or a heap array once more blocks are held
    std::size_t count;
    std::size_t capacity;
    void *first[16];
};

void jx_mem_txn_begin(jx_mem_txn *txn);
void *jx_mem_txn_alloc_at(jx_mem_txn *txn, std::size_t size, const char *file, unsigned line);
// Keeps every block; the caller owns them from now on.
void jx_mem_txn_commit(jx_mem_txn *txn);
// Frees every block allocated through the transaction.
void jx_mem_txn_rollback(jx_mem_txn *txn);

#define jx_mem_txn_alloc(txn, size) jx_mem_txn_alloc_at((txn), (size), __FILE__, __LINE__)

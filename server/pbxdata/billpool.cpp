/*
 * Keeps a named pool of call records or raw blocks as a ring of separately allocated items, with
 * the ring's head inside the pool itself. Both add functions link a new item in front of that head
 * and hand it back for the caller to fill in. The pool's kind tells which type the items have, so
 * it must be set before the first add and stay unchanged until the pool is cleared.
 */
#include "server/pbxdata/billpool.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

std::uint32_t now()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

void append(bill_pool *pool, jx_list *item)
{
    jx_list_link_before(&pool->items, item);
    ++pool->num;
    pool->fill_time = now();
}

} // namespace

bill_pool *billpool_new(const char *name)
{
    JX_ASSERT(name);
    bill_pool *pool = jx_new(bill_pool);
    jx_list_reset(&pool->items);
    pool->name = jx_strdup(name);
    pool->kind = BILLPOOL_RECORDS;
    pool->fill_max = -1;
    pool->fill_level = -1;
    pool->fill_time = now();
    return pool;
}

void billpool_free(bill_pool *pool)
{
    if (!pool)
        return;
    billpool_clear(pool);
    jx_free(pool->name);
    jx_free(pool);
}

void billpool_clear(bill_pool *pool)
{
    JX_ASSERT(pool);
    while (!jx_list_empty(&pool->items)) {
        // The cast to bill_block relies on link being its first member. The bytes go first, while
        // the item still holds their address.
        jx_list *item = jx_list_unlink(pool->items.next);
        if (pool->kind == BILLPOOL_BLOCKS)
            std::free(reinterpret_cast<bill_block *>(item)->bytes); // plain heap: see billpool_add_block
        jx_free(item);
    }
    pool->num = 0;
    // The cursor may point at an item just freed. Kind, fill levels and fill time survive a clear.
    pool->cursor = nullptr;
}

bill_record *billpool_add_record(bill_pool *pool)
{
    JX_ASSERT(pool && pool->kind == BILLPOOL_RECORDS);
    bill_record *record = jx_new(bill_record);
    jx_list_reset(&record->link);
    append(pool, &record->link);
    return record;
}

bill_block *billpool_add_block(bill_pool *pool, int length, const void *bytes)
{
    JX_ASSERT(pool && pool->kind == BILLPOOL_BLOCKS);
    bill_block *block = jx_new(bill_block);
    jx_list_reset(&block->link);
    // A null source or a length of 0 or less still adds a block, without a copy.
    if (bytes && length > 0) {
        // Without memory for the copy the block stays empty rather than stop the read.
        block->bytes = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(length)));
        if (block->bytes) {
            std::memcpy(block->bytes, bytes, static_cast<std::size_t>(length));
            block->length = length;
        }
    }
    append(pool, &block->link);
    return block;
}

void billpool_set_fill(bill_pool *pool, int fill_max, int fill_level)
{
    JX_ASSERT(pool);
    pool->fill_max = fill_max;
    pool->fill_level = fill_level;
}

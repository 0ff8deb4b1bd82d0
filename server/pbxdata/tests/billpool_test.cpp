// Tests bill pools: records in order, raw blocks and refused items.
#include "server/pbxdata/billpool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(BillPool, NewPool)
{
    bill_pool *pool = billpool_new("local");
    EXPECT_STREQ(pool->name, "local");
    EXPECT_EQ(pool->num, 0);
    // Both fill values are -1 until billpool_set_fill is called.
    EXPECT_EQ(pool->fill_max, -1);
    EXPECT_EQ(pool->fill_level, -1);
    EXPECT_EQ(pool->kind, BILLPOOL_RECORDS);
    EXPECT_EQ(pool->cursor, nullptr);
    EXPECT_TRUE(jx_list_empty(&pool->items));
    billpool_free(pool);
}

TEST(BillPool, RecordsAreAppendedInOrderAndStartEmpty)
{
    bill_pool *pool = billpool_new("local");
    // Zeroed so that a nonzero value below can only come from billpool_add_record.
    pool->fill_time = 0;
    bill_record *first = billpool_add_record(pool);
    EXPECT_NE(pool->fill_time, 0u); // the billing pages notice a new read by it
    EXPECT_EQ(first->time, 0u);
    EXPECT_STREQ(first->number, "");
    EXPECT_STREQ(first->project, "");
    first->id = 1;
    billpool_add_record(pool)->id = 2;
    billpool_add_record(pool)->id = 3;
    EXPECT_EQ(pool->num, 3);

    // The information service walks with the cursor until it is back at the head.
    int expected = 1;
    // The list is circular and ends at its head. The cast requires the list link to be the first
    // member of a record.
    for (jx_list *item = pool->items.next; item != &pool->items; item = item->next)
        EXPECT_EQ(reinterpret_cast<bill_record *>(item)->id, expected++);
    // Three records raise the counter from 1 to 4, so none was missed or repeated.
    EXPECT_EQ(expected, 4);

    // A cursor on a record shows that clearing resets it instead of leaving it on a freed item.
    pool->cursor = pool->items.next;
    billpool_set_fill(pool, 2000, 150);
    // Taken after billpool_set_fill, so the comparison below concerns billpool_clear alone.
    const std::uint32_t fill_time = pool->fill_time;
    billpool_clear(pool);
    EXPECT_EQ(pool->num, 0);
    EXPECT_EQ(pool->cursor, nullptr);
    EXPECT_EQ(pool->fill_max, 2000);
    EXPECT_EQ(pool->fill_level, 150);
    EXPECT_EQ(pool->fill_time, fill_time);
    billpool_free(pool);
}

TEST(BillPool, RawBlocks)
{
    bill_pool *pool = billpool_new("local");
    pool->kind = BILLPOOL_BLOCKS;
    const char data[] = "trace";
    bill_block *block = billpool_add_block(pool, 5, data);
    EXPECT_EQ(block->length, 5);
    EXPECT_EQ(0, std::memcmp(block->bytes, data, 5));
    bill_block *empty = billpool_add_block(pool, 0, nullptr);
    EXPECT_EQ(empty->length, 0);
    EXPECT_EQ(empty->bytes, nullptr);
    EXPECT_EQ(pool->num, 2);
    billpool_clear(pool);
    // Left in the pool, so billpool_free has to cope with remaining blocks.
    billpool_add_block(pool, 5, data);
    billpool_free(pool);
}

TEST(BillPoolDeathTest, ItemOfTheWrongKindIsRefused)
{
    bill_pool *pool = billpool_new("local");
    // The statement runs in a child process, so the pool here stays intact and can be used and
    // freed afterwards.
    EXPECT_DEATH(billpool_add_block(pool, 1, "x"), "Assertion failed");
    pool->kind = BILLPOOL_BLOCKS;
    EXPECT_DEATH(billpool_add_record(pool), "Assertion failed");
    billpool_free(pool);
}

} // namespace

// Tests the table of bill pools by name.
#include "server/pbxdata/billpool_manager.h"

#include <gtest/gtest.h>

namespace
{

TEST(BillPoolTable, AddAndFind)
{
    billpool_manager *table = billpool_manager_new();
    EXPECT_EQ(billpool_manager_find(table, "local"), nullptr);
    bill_pool *local = billpool_manager_add(table, "local");
    billpool_add_record(local);
    bill_pool *other = billpool_manager_add(table, "other");
    EXPECT_EQ(billpool_manager_find(table, "local"), local);
    EXPECT_EQ(billpool_manager_find(table, "other"), other);
    EXPECT_EQ(billpool_manager_find(table, "loca"), nullptr);
    EXPECT_STREQ(bill_pool_descriptor()->type_name, "bill_pool");
    billpool_manager_free(table); // frees the pools with their records
}

} // namespace

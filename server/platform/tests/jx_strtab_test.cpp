// Tests the ordered text table.
#include "server/platform/jx_strtab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Strtab, SetReplaceRemoveCopyAndWalkInOrder)
{
    jx_strtab *table = jx_strtab_new();
    jx_strtab_set(table, "b", "2");
    jx_strtab_set(table, "a", "1");
    jx_strtab_set(table, "c", nullptr);
    jx_strtab_set(table, "b", "two");
    EXPECT_STREQ(jx_strtab_get(table, "b"), "two");
    EXPECT_STREQ(jx_strtab_get(table, "c"), "");
    EXPECT_EQ(jx_strtab_get(table, "d"), nullptr);
    EXPECT_EQ(jx_strtab_get(nullptr, "a"), nullptr);
    EXPECT_EQ(jx_strtab_count(table), 3u);

    jx_strtab *copy = jx_strtab_new();
    jx_strtab_set(copy, "a", "old");
    jx_strtab_set(copy, "z", "kept");
    jx_strtab_copy(copy, table);
    EXPECT_STREQ(jx_strtab_get(copy, "a"), "1");
    EXPECT_STREQ(jx_strtab_get(copy, "z"), "kept");

    // Removing the current entry while walking goes on with the next.
    std::vector<std::string> seen;
    const char *name = nullptr;
    while (jx_strtab_next(copy, name, &name, nullptr)) {
        seen.emplace_back(name);
        if (seen.back() == "b") {
            EXPECT_EQ(jx_strtab_remove(copy, "b"), 1);
        }
        name = seen.back().c_str();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "z"}));
    EXPECT_EQ(jx_strtab_remove(copy, "b"), 0);
    jx_strtab_free(copy);
    jx_strtab_free(table);
}

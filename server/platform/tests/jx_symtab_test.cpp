// Tests the symbol table: duplicates, deletion and growth.
#include "server/platform/jx_symtab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(Symtab, NewestDuplicateWinsAndDeleteByHandle)
{
    jx_symtab *t = jx_symtab_new();
    int a = 1, b = 2, c = 3;
    // Each insert returns the entry's handle, and deletion works by that handle. This is how the
    // older of two equal keys can be removed.
    jx_symbol *sa = jx_symtab_insert(t, "key", &a);
    jx_symbol *sb = jx_symtab_insert(t, "key", &b);
    jx_symtab_insert(t, "other", &c);
    EXPECT_EQ(jx_symtab_lookup(t, "key")->data, &b);
    EXPECT_EQ(jx_symtab_lookup(t, "KEY"), nullptr); // keys are exact

    jx_symtab_delete(t, sa); // the older one: the newer stays found
    EXPECT_EQ(jx_symtab_lookup(t, "key"), sb);
    jx_symtab_delete(t, sb);
    EXPECT_EQ(jx_symtab_lookup(t, "key"), nullptr);
    EXPECT_EQ(jx_symtab_lookup(t, "other")->data, &c);
    // Three inserted and two deleted: size follows deletions too.
    EXPECT_EQ(t->size, 1u);
    jx_symtab_free(t);
}

TEST(Symtab, GrowingKeepsEveryEntryAndTheOrderOfDuplicates)
{
    jx_symtab *t = jx_symtab_new();
    std::vector<int> values(5000);
    std::vector<jx_symbol *> firsts;
    // The handles of the first round are kept so that the last loop can check identity. Growing
    // must move these very entries, not make new ones, or the handles would dangle.
    for (int i = 0; i < 2500; ++i)
        firsts.push_back(jx_symtab_insert(t, ("k" + std::to_string(i)).c_str(), &values[i]));
    for (int i = 0; i < 2500; ++i)
        jx_symtab_insert(t, ("k" + std::to_string(i)).c_str(), &values[2500 + i]);
    // Proves that the table did grow; without this the loop below would say nothing about growth.
    EXPECT_GT(t->bucket_count, 64u);
    for (int i = 0; i < 2500; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(jx_symtab_lookup(t, key.c_str())->data, &values[2500 + i]) << key;
        jx_symtab_delete(t, jx_symtab_lookup(t, key.c_str()));
        ASSERT_EQ(jx_symtab_lookup(t, key.c_str()), firsts[i]) << key;
    }
    jx_symtab_free(t);
}

} // namespace

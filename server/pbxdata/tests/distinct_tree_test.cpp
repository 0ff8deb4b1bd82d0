// Tests the numbering-plan prefix check.
#include "server/pbxdata/distinct_tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// The characters have to be known before the first number goes in, because a tree that holds
// numbers accepts no new ones.
distinct_tree *digit_tree()
{
    distinct_tree *tree = distinct_tree_new();
    for (char c = '0'; c <= '9'; ++c)
        distinct_tree_add_char(tree, c);
    return tree;
}

TEST(DistinctTree, PrefixCheck)
{
    struct step {
        const char *number;
        int result;
    };
    // In the first plan 1 is refused because 12 begins with it, 123 because it begins with 12, and
    // the second 12 as a duplicate, while 14 is still free. An empty number is accepted and blocks
    // nothing.
    const std::vector<std::vector<step>> plans = {
        {{"12", 1}, {"13", 1}, {"1", 0}, {"123", 0}, {"12", 0}, {"14", 1}},
        {{"9", 1}, {"91", 0}, {"900", 0}, {"9", 0}, {"19", 1}},
        {{"12", 1}, {"123", 0}, {"13", 1}}, // a refused number leaves nothing behind
        {{"", 1}, {"5", 1}, {"", 1}, {"55", 0}},
        {{"1234", 1}, {"12", 0}, {"1235", 1}, {"124", 1}, {"1", 0}},
    };
    for (const auto &plan : plans) {
        // Each plan needs its own tree, since accepted numbers stay in it.
        distinct_tree *tree = digit_tree();
        for (const auto &s : plan)
            EXPECT_EQ(distinct_tree_insert(tree, s.number), s.result) << s.number;
        distinct_tree_free(tree);
    }
}

TEST(DistinctTree, AddingACharacterTwiceKeepsItsCode)
{
    distinct_tree *tree = distinct_tree_new();
    distinct_tree_add_char(tree, 'a');
    distinct_tree_add_char(tree, 'b');
    distinct_tree_add_char(tree, 'a');
    EXPECT_EQ(tree->size, 2);
    // Codes are given in the order of adding, and the repeated 'a' keeps 0. A character never
    // added reads 0xFF.
    EXPECT_EQ(tree->map[static_cast<unsigned char>('a')], 0);
    EXPECT_EQ(tree->map[static_cast<unsigned char>('b')], 1);
    EXPECT_EQ(tree->map[static_cast<unsigned char>('c')], 0xFF);
    distinct_tree_free(tree);
}

TEST(DistinctTreeDeathTest, MisuseEndsTheProcess)
{
    distinct_tree *tree = digit_tree();
    EXPECT_DEATH(distinct_tree_insert(tree, "1a"), "Assertion failed");
    // EXPECT_DEATH ran the call above in a child process, so this tree is still empty. It needs a
    // number in it before the next check makes sense.
    distinct_tree_insert(tree, "1");
    EXPECT_DEATH(distinct_tree_add_char(tree, '#'), "Assertion failed");
    distinct_tree_free(tree);
}

} // namespace

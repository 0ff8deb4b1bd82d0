// Tests the intrusive node lists: linking and sorting.
#include "server/platform/jx_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{

// Builds lists from nodes embedded in items and checks linking, unlinking and sorting by reading
// the keys back in order. The head is a bare node that closes the ring and carries no key. Every
// read-back also checks the backward links, so a broken ring shows up in each test.
struct item {
    // Must stay the first member, since node pointers are cast straight to item pointers.
    jx_list links;
    int key;
    int order; // position before sorting, to see what moved
};

int greater_key(const jx_list *a, const jx_list *b, void *calls)
{
    // The caller's context pointer carries a counter of comparisons.
    ++*static_cast<int *>(calls);
    return reinterpret_cast<const item *>(a)->key > reinterpret_cast<const item *>(b)->key;
}

std::vector<int> keys(jx_list *head)
{
    std::vector<int> out;
    for (jx_list *n = head->next; n != head; n = n->next) {
        EXPECT_EQ(n->next->prev, n);
        out.push_back(reinterpret_cast<item *>(n)->key);
    }
    EXPECT_EQ(head->prev->next, head);
    return out;
}

} // namespace

TEST(JxList, LinkAndUnlink)
{
    jx_list head;
    jx_list_reset(&head);
    EXPECT_TRUE(jx_list_empty(&head));
    item a{{}, 1, 0}, b{{}, 2, 1}, c{{}, 3, 2};
    jx_list_link_before(&head, &a.links);
    jx_list_link_before(&head, &c.links);
    jx_list_link_after(&a.links, &b.links);
    EXPECT_EQ(keys(&head), (std::vector<int>{1, 2, 3}));
    jx_list_unlink(&b.links);
    // An unlinked node points to itself and can be linked in again.
    EXPECT_EQ(b.links.next, &b.links);
    EXPECT_EQ(keys(&head), (std::vector<int>{1, 3}));
    jx_list_link_after(&head, &b.links);
    EXPECT_EQ(keys(&head), (std::vector<int>{2, 1, 3}));
}

TEST(JxList, SortsAscendingKeepingEveryNode)
{
    for (int n : {0, 1, 2, 3, 7, 64, 1000}) {
        std::vector<item> items(n);
        jx_list head;
        jx_list_reset(&head);
        std::srand(n);
        std::vector<int> want;
        for (int i = 0; i < n; ++i) {
            // Only 50 different keys, so the longer lists are certain to hold duplicates.
            items[i] = {{}, std::rand() % 50, i};
            want.push_back(items[i].key);
            jx_list_link_before(&head, &items[i].links);
        }
        std::sort(want.begin(), want.end());
        int calls = 0;
        jx_list_sort(&head, greater_key, &calls);
        EXPECT_EQ(keys(&head), want) << n;
        // For 1000 nodes this allows 12000 comparisons; a merge sort needs about 10000.
        EXPECT_LE(calls, n * 12) << "not n log n for " << n;
    }
}

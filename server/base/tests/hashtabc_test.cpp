// Tests the hash table of self-linked values: duplicates, replace, iteration and misuse during a walk.
#include "server/base/hashtabc.h"
#include "server/base/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Values carry their own links ahead of the key.
struct element {
    // As the first member it shares the element's address, so a void pointer to the element also
    // points to its links.
    hashtabc_link link;
    const char *key;
    int tag;
};

// Tags in the order of destruction, cleared by SetUp before each test.
std::vector<int> destroyed;

const element *as_element(const void *v)
{
    return static_cast<const element *>(v);
}
int element_compare(const void *a, const void *b)
{
    // Compares the key alone; links and tag play no part, so a probe with null links matches a
    // stored element.
    return std::strcmp(as_element(a)->key, as_element(b)->key);
}
uint32_t element_hash(const void *v)
{
    return string_hash(as_element(v)->key);
}
void element_destroy(void *v)
{
    destroyed.push_back(as_element(v)->tag);
    delete static_cast<element *>(v);
}
const class_descriptor element_descriptor = {element_destroy, element_compare, element_hash,   nullptr,
                                             nullptr,         "element",       sizeof(element)};

element *make(const char *key, int tag)
{
    // The links start out null; new pairs with the delete in element_destroy, which runs once the
    // table owns the element.
    return new element{{nullptr, nullptr}, key, tag};
}

// Builds a search value on the stack. It must never be inserted, since element_destroy would
// delete memory that did not come from new.
element probe(const char *key)
{
    return element{{nullptr, nullptr}, key, 0};
}

// The iterator yields the elements themselves, and a null ends the loop. The tags are copied, so
// the result outlives the table.
std::vector<int> walk(hashtabc *table)
{
    std::vector<int> tags;
    hashtabc_iter *iter = hashtabc_iter_new(table);
    while (auto *v = static_cast<element *>(hashtabc_iter_next(iter)))
        tags.push_back(v->tag);
    hashtabc_iter_free(iter);
    return tags;
}

std::vector<std::pair<int, int>> hooked;
void record_hook(void *old_value, void *new_value)
{
    // Both elements must still be alive here, so the table has to call the hook before it destroys
    // the old one.
    hooked.emplace_back(as_element(old_value)->tag, as_element(new_value)->tag);
}

class Hashtabc : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        destroyed.clear();
        hooked.clear();
    }
};

} // namespace

TEST_F(Hashtabc, DuplicatesFindRemoveAndUnlink)
{
    hashtabc *t = hashtabc_new(11, &element_descriptor);
    element *first = make("a", 1);
    hashtabc_insert(t, first);
    hashtabc_insert(t, make("a", 2));
    hashtabc_insert(t, make("b", 3));
    EXPECT_EQ(hashtabc_count(t), 3);
    element a = probe("a");
    EXPECT_EQ(hashtabc_find(t, &a), first); // the value itself, first inserted
    EXPECT_EQ(hashtabc_lookup(t, &a), first);

    // Takes out the first "a" without destroying it, which leaves the second "a" to be found and
    // makes the test the owner of first.
    EXPECT_EQ(hashtabc_unlink(t, &a), 1);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(as_element(hashtabc_find(t, &a))->tag, 2);
    delete first;

    EXPECT_EQ(hashtabc_remove(t, &a), 1);
    EXPECT_EQ(destroyed, std::vector<int>{2});
    // Both elements with this key are gone by now, so the removal reports 0 and the count stays at
    // the single "b".
    EXPECT_EQ(hashtabc_remove(t, &a), 0);
    EXPECT_EQ(hashtabc_count(t), 1);
    hashtabc_free(t);
    EXPECT_EQ(destroyed, (std::vector<int>{2, 3}));
}

TEST_F(Hashtabc, ReplaceTakesTheOldPosition)
{
    // One bucket keeps all elements in one chain, so the walk shows where the replacement was
    // linked in.
    hashtabc *t = hashtabc_new(1, &element_descriptor);
    t->replace_hook = record_hook;
    hashtabc_insert(t, make("x", 1));
    hashtabc_insert(t, make("y", 2));
    hashtabc_insert(t, make("z", 3));
    // The new element takes over the old one's place in the chain: 20 appears between 1 and 3, and
    // the count does not change.
    EXPECT_EQ(hashtabc_replace(t, make("y", 20)), 1);
    EXPECT_EQ(hooked, (std::vector<std::pair<int, int>>{{2, 20}}));
    EXPECT_EQ(destroyed, std::vector<int>{2});
    EXPECT_EQ(hashtabc_count(t), 3);
    EXPECT_EQ(walk(t), (std::vector<int>{1, 20, 3}));
    // No "w" exists yet, so replace inserts it at the end of the chain.
    EXPECT_EQ(hashtabc_replace(t, make("w", 4)), 1);
    EXPECT_EQ(walk(t), (std::vector<int>{1, 20, 3, 4}));
    hashtabc_free(t);
}

TEST_F(Hashtabc, IterationAndClear)
{
    hashtabc *t = hashtabc_new(3, &element_descriptor);
    EXPECT_TRUE(walk(t).empty());
    hashtabc_insert(t, make("c", 1)); // 99 % 3 = 0
    hashtabc_insert(t, make("b", 2)); // 2
    hashtabc_insert(t, make("a", 3)); // 1
    hashtabc_insert(t, make("d", 4)); // 1
    // Buckets are walked in the order 0, 1, 2, and bucket 1 holds tags 3 and 4 in insertion order.
    EXPECT_EQ(walk(t), (std::vector<int>{1, 3, 4, 2}));

    hashtabc_clear(t);
    EXPECT_EQ(hashtabc_count(t), 0);
    // All four elements are destroyed by the clear, so the later free finds nothing left to
    // destroy.
    EXPECT_EQ(destroyed.size(), 4u);
    EXPECT_TRUE(walk(t).empty());
    hashtabc_free(t);
}

TEST_F(Hashtabc, ChangeDuringWalkEndsTheProcess)
{
    hashtabc *t = hashtabc_new(1, &element_descriptor);
    hashtabc_insert(t, make("a", 1));
    hashtabc_insert(t, make("b", 2));
    hashtabc_iter *iter = hashtabc_iter_new(t);
    hashtabc_iter_next(iter);
    // Both calls run in the child process of the death test, so the parent's table still holds the
    // original "a". The links live inside the values, so here even a replace counts as a change,
    // and the next step of the walk ends the process.
    EXPECT_DEATH(
        {
            hashtabc_replace(t, make("a", 3));
            hashtabc_iter_next(iter);
        },
        "Assertion failed: hashtabc.cpp");
    hashtabc_iter_free(iter);
    hashtabc_free(t);
}

TEST_F(Hashtabc, PrintStats)
{
    hashtabc *t = hashtabc_new(2, &element_descriptor);
    hashtabc_insert(t, make("a", 1)); // 97 % 2 = 1
    testing::internal::CaptureStdout();
    hashtabc_print_stats(t);
    // The free bucket 0 does not enter the minimum, which is therefore 1 and not 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0: free\n1: 1 buckets\nmin: 1 max: 1 sum: 1\n");
    hashtabc_free(t);
}

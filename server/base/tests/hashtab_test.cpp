// Tests the chained hash table: duplicates, unlink, replace, iteration order.
#include "server/base/hashtab.h"
#include "server/base/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Values are records whose first word is the key text, as the text-keyed
// descriptors expect; the destroy is counted so ownership can be checked.
struct item {
    // The text is borrowed: the tests pass string literals, and item_destroy deletes the record
    // without touching the key.
    const char *key;
    // Tells items with equal keys apart. Neither compare nor hash reads it, so a probe can carry 0
    // and still match.
    int tag;
};

// Tags in the order of destruction. The destroy callback receives nothing but the value, so the
// record has to live at namespace scope.
std::vector<int> destroyed;

int item_compare(const void *a, const void *b)
{
    return std::string(static_cast<const item *>(a)->key).compare(static_cast<const item *>(b)->key);
}
uint32_t item_hash(const void *v)
{
    return string_hash(static_cast<const item *>(v)->key);
}
void item_destroy(void *v)
{
    // The tag has to be read before the delete below ends the item's life.
    destroyed.push_back(static_cast<item *>(v)->tag);
    delete static_cast<item *>(v);
}

// The initializers are positional, so their order must follow the fields of class_descriptor.
const class_descriptor item_descriptor = {item_destroy, item_compare, item_hash,   nullptr,
                                          nullptr,      "item",       sizeof(item)};

// Hash and compare that disagree: equal by the first letter, hashed by the
// whole key.
int first_letter_compare(const void *a, const void *b)
{
    // "ab" and "ax" give 'a' - 'a' = 0 and so count as equal, although item_hash covers the whole
    // of each key.
    return static_cast<const item *>(a)->key[0] - static_cast<const item *>(b)->key[0];
}
const class_descriptor inconsistent_descriptor = {
    item_destroy, first_letter_compare, item_hash, nullptr, nullptr, "item", sizeof(item)};

// Allocates with new to match the delete in item_destroy. A table that accepts the item owns it
// from then on; after an unlink or a refused replace the test has to delete it itself.
item *make(const char *key, int tag)
{
    return new item{key, tag};
}

// Returns the tags in iteration order. A null from the iterator ends the loop, so a stored null
// value would look like the end of the table.
std::vector<int> walk(hashtab *table)
{
    std::vector<int> tags;
    hashtab_iter *iter = hashtab_iter_new(table);
    while (auto *v = static_cast<item *>(hashtab_iter_next(iter)))
        tags.push_back(v->tag);
    hashtab_iter_free(iter);
    return tags;
}

std::vector<std::pair<int, int>> hooked;
// Reads both tags, so the table must call it while the old value is still alive, that is, before
// destroying it.
void record_hook(void *old_value, void *new_value)
{
    hooked.emplace_back(static_cast<item *>(old_value)->tag, static_cast<item *>(new_value)->tag);
}

class Hashtab : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Each test gets a fresh fixture object, but these vectors are namespace variables and
        // would carry entries over from the test before.
        destroyed.clear();
        hooked.clear();
    }
};

} // namespace

TEST_F(Hashtab, DuplicatesAreKeptAndTheFirstIsFound)
{
    hashtab *t = hashtab_new(7, &item_descriptor);
    hashtab_insert(t, make("a", 1));
    hashtab_insert(t, make("a", 2));
    EXPECT_EQ(hashtab_count(t), 2);
    // A probe is never inserted, so it can live on the stack; item_destroy must not reach it.
    item probe{"a", 0};
    EXPECT_EQ(static_cast<item *>(hashtab_find(t, &probe))->tag, 1);

    // Removal reaches the first too, and destroys it through the descriptor.
    EXPECT_EQ(hashtab_remove(t, &probe), 1);
    // Two items match the probe, yet one removal takes out one of them.
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_EQ(static_cast<item *>(hashtab_find(t, &probe))->tag, 2);

    item missing{"zz", 0};
    // A miss reports 0 and destroys nothing, which the final check of destroyed confirms.
    EXPECT_EQ(hashtab_remove(t, &missing), 0);
    EXPECT_EQ(hashtab_find(t, &missing), nullptr);
    EXPECT_EQ(hashtab_contains(t, &missing), 0);
    EXPECT_EQ(hashtab_contains(t, &probe), 1);
    EXPECT_EQ(hashtab_count(t), 1);
    hashtab_free(t);
    // Freeing the table destroys what it still holds: tag 2 joins the 1 left by the removal.
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST_F(Hashtab, UnlinkHandsTheValueBack)
{
    hashtab *t = hashtab_new(3, &item_descriptor);
    item *kept = make("k", 5);
    hashtab_insert(t, kept);
    item probe{"k", 0};
    // Unlike remove, unlink takes the entry out without calling the descriptor's destroy, so kept
    // stays valid.
    EXPECT_EQ(hashtab_unlink(t, &probe), 1);
    EXPECT_EQ(hashtab_count(t), 0);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(hashtab_unlink(t, &probe), 0);
    hashtab_free(t);
    EXPECT_TRUE(destroyed.empty());
    // The table gave up ownership at the unlink, so neither it nor hashtab_free releases this
    // item.
    delete kept;
}

TEST_F(Hashtab, ReplaceCallsHookDestroysOldAndKeepsPosition)
{
    // One bucket puts all the keys in a single chain, which makes the position of a replaced entry
    // visible in the walk.
    hashtab *t = hashtab_new(1, &item_descriptor);
    t->replace_hook = record_hook;
    hashtab_insert(t, make("x", 1));
    hashtab_insert(t, make("y", 2));
    hashtab_insert(t, make("z", 3));
    // The key matches the item tagged 2, so the hook sees the pair (2, 20), the old item is
    // destroyed and the count stays 3.
    EXPECT_EQ(hashtab_replace(t, make("y", 20)), 1);
    EXPECT_EQ(hooked, (std::vector<std::pair<int, int>>{{2, 20}}));
    EXPECT_EQ(destroyed, std::vector<int>{2});
    EXPECT_EQ(hashtab_count(t), 3);
    EXPECT_EQ(walk(t), (std::vector<int>{1, 20, 3}));

    // A new key is inserted.
    EXPECT_EQ(hashtab_replace(t, make("w", 4)), 1);
    EXPECT_EQ(hashtab_count(t), 4);
    // An insert through replace has no old value, so the hook is not called again and the one
    // earlier pair remains.
    EXPECT_EQ(hooked.size(), 1u);
    hashtab_free(t);
}

// The entry stays where it was and only its value changes, so a walk goes
// on over a replace (a table of self-linked values ends it instead).
TEST_F(Hashtab, ReplaceDuringWalkKeepsTheWalkGoing)
{
    hashtab *t = hashtab_new(1, &item_descriptor);
    hashtab_insert(t, make("x", 1));
    hashtab_insert(t, make("y", 2));
    hashtab_insert(t, make("z", 3));
    hashtab_iter *iter = hashtab_iter_new(t);
    // The tag is copied out at once, because the replace of "x" below destroys the item this call
    // returned.
    std::vector<int> tags{static_cast<item *>(hashtab_iter_next(iter))->tag};
    // Replaces the entry the walk has just passed, so tag 10 never shows up in the result.
    EXPECT_EQ(hashtab_replace(t, make("x", 10)), 1);
    // Replaces an entry still ahead of the walk, so the iterator delivers the new 20 in place of
    // 2.
    EXPECT_EQ(hashtab_replace(t, make("y", 20)), 1);
    while (auto *v = static_cast<item *>(hashtab_iter_next(iter)))
        tags.push_back(v->tag);
    EXPECT_EQ(tags, (std::vector<int>{1, 20, 3}));
    hashtab_iter_free(iter);
    hashtab_free(t);
}

TEST_F(Hashtab, ReplaceRefusesAValueEqualButHashedElsewhere)
{
    // With one bucket both keys share a chain whatever their hashes are, so the mismatch comes
    // from the hash values and not from a different bucket.
    hashtab *t = hashtab_new(1, &inconsistent_descriptor);
    hashtab_insert(t, make("ab", 1));
    item *other = make("ax", 2);
    // A result of 0 means the table did not take the value: the old item stays in place and the
    // new one still belongs to the caller.
    EXPECT_EQ(hashtab_replace(t, other), 0);
    EXPECT_EQ(hashtab_count(t), 1);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(walk(t), std::vector<int>{1});
    delete other;
    hashtab_free(t);
}

TEST_F(Hashtab, IterationOrder)
{
    // One bucket: insertion order.
    hashtab *one = hashtab_new(1, &item_descriptor);
    // The index of each key becomes its tag, so insertion order reads as 0 to 4 in the walk.
    static const char *keys[] = {"q", "w", "e", "r", "t"};
    for (int i = 0; i < 5; ++i)
        hashtab_insert(one, make(keys[i], i));
    EXPECT_EQ(walk(one), (std::vector<int>{0, 1, 2, 3, 4}));
    hashtab_free(one);

    // Several buckets: bucket by bucket, insertion order within each.
    // string_hash of a one-letter key is its byte: a=97, b=98, c=99, d=100.
    hashtab *t = hashtab_new(3, &item_descriptor);
    hashtab_insert(t, make("c", 1)); // bucket 0
    hashtab_insert(t, make("b", 2)); // bucket 2
    hashtab_insert(t, make("a", 3)); // bucket 1
    hashtab_insert(t, make("d", 4)); // bucket 1
    hashtab_insert(t, make("c", 5)); // bucket 0
    // Bucket 0 gives 1 and 5, bucket 1 gives 3 and 4, bucket 2 gives 2. The buckets follow from
    // the key byte modulo 3, for example 100 % 3 = 1 for "d".
    EXPECT_EQ(walk(t), (std::vector<int>{1, 5, 3, 4, 2}));

    // Rewind starts over; init works on a caller's record.
    hashtab_iter iter;
    // The record is on the stack, so it must not be passed to hashtab_iter_free, unlike one from
    // hashtab_iter_new.
    hashtab_iter_init(&iter, t);
    EXPECT_EQ(static_cast<item *>(hashtab_iter_next(&iter))->tag, 1);
    hashtab_iter_rewind(&iter);
    EXPECT_EQ(static_cast<item *>(hashtab_iter_next(&iter))->tag, 1);
    hashtab_free(t);
}

TEST_F(Hashtab, IteratorOverEmptyOrEmptiedTable)
{
    hashtab *t = hashtab_new(5, &item_descriptor);
    EXPECT_TRUE(walk(t).empty());
    hashtab_insert(t, make("a", 1));
    hashtab_insert(t, make("b", 2));
    item a{"a", 0}, b{"b", 0};
    hashtab_remove(t, &a);
    hashtab_remove(t, &b);
    EXPECT_TRUE(walk(t).empty()); // empty heads remain
    hashtab_iter *iter = hashtab_iter_new(t);
    EXPECT_EQ(hashtab_iter_next(iter), nullptr);
    // Asking again after the end is allowed and gives null again.
    EXPECT_EQ(hashtab_iter_next(iter), nullptr);
    hashtab_iter_free(iter);
    hashtab_iter_free(nullptr);
    hashtab_free(t);
}

TEST_F(Hashtab, ClearDestroysEverythingAndTheTableStaysUsable)
{
    hashtab *t = hashtab_new(4, &item_descriptor);
    // Ten items share two keys, so clear has to destroy duplicates as well as distinct entries.
    for (int i = 0; i < 10; ++i)
        hashtab_insert(t, make(i % 2 ? "odd" : "even", i));
    hashtab_clear(t);
    EXPECT_EQ(hashtab_count(t), 0);
    EXPECT_EQ(destroyed.size(), 10u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t->buckets[i], nullptr);
    hashtab_insert(t, make("again", 11));
    EXPECT_EQ(walk(t), std::vector<int>{11});
    hashtab_free(t);
}

TEST_F(Hashtab, ChangeDuringWalkEndsTheProcess)
{
    hashtab *t = hashtab_new(1, &item_descriptor);
    hashtab_insert(t, make("a", 1));
    hashtab_insert(t, make("b", 2));
    hashtab_iter *iter = hashtab_iter_new(t);
    hashtab_iter_next(iter);
    item a{"a", 0};
    // Takes out the entry the iterator stands on; the next step must detect the change.
    hashtab_remove(t, &a);
    // The death test runs its statement in a child process, so the iterator and table are still
    // intact here and can be freed below.
    EXPECT_DEATH(hashtab_iter_next(iter), "Assertion failed: hashtab.cpp");
    hashtab_iter_free(iter);
    hashtab_free(t);
}

TEST_F(Hashtab, NoneTableEndsTheProcess)
{
    EXPECT_DEATH(hashtab_count(nullptr), "Assertion failed: hashtab.cpp");
    EXPECT_DEATH(hashtab_insert(nullptr, nullptr), "Assertion failed: hashtab.cpp");
}

TEST_F(Hashtab, PrintStats)
{
    hashtab *t = hashtab_new(3, &item_descriptor);
    testing::internal::CaptureStdout();
    hashtab_print_stats(t);
    // With no bucket in use, min keeps its starting value of 999999 and max stays 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0: free\n1: free\n2: free\nmin: 999999 max: 0 sum: 0\n");

    hashtab_insert(t, make("a", 1)); // bucket 1
    hashtab_insert(t, make("d", 2)); // bucket 1
    hashtab_insert(t, make("b", 3)); // bucket 2
    item b{"b", 0};
    // Leaves bucket 2 with an empty head. It prints as "0 buckets" and pulls min down to 0, while
    // the never used bucket 0 prints as free and does not count.
    hashtab_remove(t, &b);
    testing::internal::CaptureStdout();
    hashtab_print_stats(t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0: free\n1: 2 buckets\n2: 0 buckets\nmin: 0 max: 2 sum: 2\n");
    hashtab_free(t);
}

// Tests the typed vector: slots, modified marks, insert and remove.
#include "server/base/s_vector.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/platform/jx_mem.h"

namespace
{

// Heap numbers whose destruction is counted.
int destroyed = 0;

// Destroy entry of both descriptors below. It counts before it frees, so a test that sets
// destroyed to 0 just before an action can read how many values that action released.
void number_destroy(void *value)
{
    ++destroyed;
    jx_free(value);
}
// Orders by the numbers, not by the pointers: 5 and 6 give -1, 6 and 5 give 1 through x > y, 5 and
// 5 give 0. Comparing instead of subtracting cannot overflow.
int number_compare(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y;
}
// The entries are positional: destroy comes first, compare second, the type name and instance size
// last. One shared object serves the tests, so the vector's type can be checked by address.
const class_descriptor counted = {number_destroy, number_compare, nullptr,    nullptr,
                                  nullptr,        "counted",      sizeof(int)};
// Shares the destroy entry, so destructions still count, but has no compare. A vector of this type
// cannot tell 5 from 6.
const class_descriptor counted_no_compare = {number_destroy, nullptr,   nullptr,    nullptr,
                                             nullptr,        "counted", sizeof(int)};

// Allocates with jx_new because number_destroy releases with jx_free. Passing the pointer to
// s_vector_set gives it away, even when the index is refused, so tests do not free it themselves.
int *number(int n)
{
    int *p = jx_new(int);
    *p = n;
    return p;
}

// An empty slot and an index outside the vector both come back as -1, so the tests store
// non-negative numbers only.
int at(const s_vector *v, int index)
{
    auto *p = static_cast<int *>(s_vector_get(v, index));
    return p ? *p : -1;
}

// Walks v->size slots, so a wrong size shows as a list of the wrong length and an empty slot as
// -1. One expectation then covers size, order and gaps.
std::vector<int> contents(const s_vector *v)
{
    std::vector<int> out;
    for (int i = 0; i < v->size; ++i)
        out.push_back(at(v, i));
    return out;
}

} // namespace

TEST(SVector, EmptyVectorHasNoSlots)
{
    destroyed = 0;
    s_vector *v = s_vector_new(&counted, 0);
    // Even with no slots the items array must exist.
    ASSERT_NE(v->items, nullptr);
    EXPECT_EQ(s_vector_get(v, 0), nullptr);
    EXPECT_EQ(s_vector_get(v, -1), nullptr);
    EXPECT_EQ(s_vector_set(v, 0, number(1)), 0);
    EXPECT_EQ(destroyed, 1); // the refused value is not leaked
    EXPECT_EQ(s_vector_clear_at(v, 0), 0);
    EXPECT_EQ(v->modified, 0);
    // Compares addresses: the vector refers to the descriptor it was given, so the descriptor has
    // to outlive it.
    EXPECT_EQ(s_vector_type(v), &counted);
    s_vector_free(v);
    // Null must be accepted; the check is that the test gets past this call.
    s_vector_free(nullptr);
}

// The mark follows two rules. Going from empty to filled or back counts as a change; replacing one
// value by another counts only if compare says they differ, so without compare 5 to 6 leaves
// modified at 0.
TEST(SVector, SetMarksModifiedOnlyWhenTheValueChanges)
{
    struct {
        const char *what;
        const class_descriptor *descriptor;
        int old_value; // -1: empty slot
        int new_value; // -1: none
        int modified;
        // Counts what the set itself releases, which is the old value; the new one goes later with
        // s_vector_free, after the check.
        int destroyed;
    } cases[] = {
        {"empty to filled", &counted, -1, 5, 1, 0},
        {"filled to empty", &counted, 5, -1, 1, 1},
        {"empty to empty", &counted, -1, -1, 0, 0},
        {"to a different value", &counted, 5, 6, 1, 1},
        {"to an equal value", &counted, 5, 5, 0, 1},
        {"without compare", &counted_no_compare, 5, 6, 0, 1},
        {"without compare, emptied", &counted_no_compare, 5, -1, 1, 1},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        s_vector *v = s_vector_new(t.descriptor, 3);
        // Fills the slot directly, since s_vector_set would already set modified and hide what the
        // tested call does.
        if (t.old_value >= 0)
            v->items[1] = number(t.old_value);
        // Must come after the set-up: freeing the previous row's vector has also counted up.
        destroyed = 0;
        int *value = t.new_value >= 0 ? number(t.new_value) : nullptr;
        EXPECT_EQ(s_vector_set(v, 1, value), 1);
        EXPECT_EQ(v->modified, t.modified);
        EXPECT_EQ(destroyed, t.destroyed);
        // Checks the pointer, not the number. For 5 over an equal 5 the old object is destroyed
        // and the new one takes its place, although modified stays 0.
        EXPECT_EQ(s_vector_get(v, 1), value); // the new value is stored in any case
        s_vector_free(v);
    }
}

TEST(SVector, SetOutsideDestroysTheValue)
{
    s_vector *v = s_vector_new(&counted, 2);
    destroyed = 0;
    // Index 2 equals the size and is the first one outside.
    EXPECT_EQ(s_vector_set(v, 2, number(1)), 0);
    EXPECT_EQ(s_vector_set(v, -1, number(1)), 0);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(v->modified, 0);
    // Storing the value a slot already holds keeps it alive.
    int *held = number(3);
    ASSERT_EQ(s_vector_set(v, 0, held), 1);
    // Filling the empty slot has set the mark, so it is reset before the second store.
    v->modified = 0;
    // Here the old and the new value are the same pointer. Destroying the old one as usual would
    // leave the slot pointing at freed memory, which the read below would touch.
    EXPECT_EQ(s_vector_set(v, 0, held), 1);
    EXPECT_EQ(at(v, 0), 3);
    EXPECT_EQ(v->modified, 0);
    s_vector_free(v);
}

TEST(SVector, ClearSetsTheFlagClearAtDoesNot)
{
    s_vector *v = s_vector_new(&counted, 3);
    s_vector_clear(v);
    EXPECT_EQ(v->modified, 1); // even when nothing was there

    v->modified = 0;
    s_vector_set(v, 0, number(1));
    s_vector_set(v, 2, number(2));
    // Both stores marked the vector; without this reset the check for 0 below would fail.
    v->modified = 0;
    destroyed = 0;
    EXPECT_EQ(s_vector_clear_at(v, 0), 1);
    // The result says whether the index lies inside the vector, not whether something was
    // destroyed, so an empty slot also gives 1.
    EXPECT_EQ(s_vector_clear_at(v, 1), 1); // empty slot
    EXPECT_EQ(s_vector_clear_at(v, 3), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(v->modified, 0);
    EXPECT_EQ(contents(v), (std::vector<int>{-1, -1, 2}));
    s_vector_clear(v);
    // A running total: clear_at released the value in slot 0, and clear now releases the one in
    // slot 2.
    EXPECT_EQ(destroyed, 2);
    // Clearing empties the slots but keeps their number.
    EXPECT_EQ(v->size, 3);
    s_vector_free(v);
}

// Insert opens count empty slots at position and moves the values from there up. A refused call
// must leave the contents alone, and modified stays 0 even on success.
TEST(SVector, InsertMovesLaterSlotsUp)
{
    // Position 3 equals the size and is the last one accepted. In the overflow row 3 + 0x7fffffff
    // exceeds the int range, so the size limit cannot be checked by simply adding the two.
    struct {
        const char *what;
        int position, count, result;
        std::vector<int> after;
    } cases[] = {
        {"front", 0, 2, 1, {-1, -1, 10, 11, 12}},
        {"middle", 1, 1, 1, {10, -1, 11, 12}},
        {"at size appends", 3, 2, 1, {10, 11, 12, -1, -1}},
        {"beyond size", 4, 1, 0, {10, 11, 12}},
        {"negative position", -1, 1, 0, {10, 11, 12}},
        {"zero count", 1, 0, 0, {10, 11, 12}},
        {"negative count", 1, -2, 0, {10, 11, 12}},
        {"count that overflows the size", 1, 0x7fffffff, 0, {10, 11, 12}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        s_vector *v = s_vector_new(&counted, 3);
        for (int i = 0; i < 3; ++i)
            s_vector_set(v, i, number(10 + i));
        v->modified = 0;
        EXPECT_EQ(s_vector_insert(v, t.position, t.count), t.result);
        EXPECT_EQ(contents(v), t.after);
        EXPECT_EQ(v->modified, 0);
        s_vector_free(v);
    }
}

// The range must lie wholly inside the vector: start 2 with count 3 ends at 5, past the size of 4,
// and is refused as a whole instead of being cut to two.
TEST(SVector, RemoveClosesTheGap)
{
    struct {
        const char *what;
        int start, count, result;
        std::vector<int> after;
        int destroyed;
    } cases[] = {
        {"front", 0, 2, 1, {12, 13}, 2},
        {"middle", 1, 2, 1, {10, 13}, 2},
        {"tail", 2, 2, 1, {10, 11}, 2},
        {"all", 0, 4, 1, {}, 4},
        {"past the end", 2, 3, 0, {10, 11, 12, 13}, 0},
        {"start at size", 4, 1, 0, {10, 11, 12, 13}, 0},
        {"negative start", -1, 1, 0, {10, 11, 12, 13}, 0},
        {"zero count", 1, 0, 0, {10, 11, 12, 13}, 0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        s_vector *v = s_vector_new(&counted, 4);
        for (int i = 0; i < 4; ++i)
            s_vector_set(v, i, number(10 + i));
        v->modified = 0;
        destroyed = 0;
        EXPECT_EQ(s_vector_remove(v, t.start, t.count), t.result);
        EXPECT_EQ(contents(v), t.after);
        EXPECT_EQ(destroyed, t.destroyed);
        EXPECT_EQ(v->modified, 0);
        // The old slots behind the new size must be out of reach, or a removed value could still
        // be read.
        EXPECT_EQ(s_vector_get(v, v->size), nullptr);
        s_vector_free(v);
    }
}

TEST(SVector, VectorsAsValuesAreFreedWithTheirValues)
{
    EXPECT_STREQ(s_vector_descriptor()->type_name, "s_vector");
    EXPECT_EQ(s_vector_descriptor()->instance_size, sizeof(s_vector));
    destroyed = 0;
    // The vector's own descriptor makes vectors usable as values. Freeing outer destroys inner,
    // which destroys its two numbers; slot 0 of outer stays empty and has to be passed over.
    s_vector *outer = s_vector_new(s_vector_descriptor(), 2);
    s_vector *inner = s_vector_new(&counted, 2);
    s_vector_set(inner, 0, number(1));
    s_vector_set(inner, 1, number(2));
    s_vector_set(outer, 1, inner);
    s_vector_free(outer);
    EXPECT_EQ(destroyed, 2);

    // A caller's structure: destroy releases the values and the array.
    s_vector local;
    // The structure lives on the stack, so it is paired with s_vector_destroy; s_vector_free is
    // for vectors from s_vector_new.
    s_vector_init(&local, &counted, 1);
    s_vector_set(&local, 0, number(1));
    s_vector_destroy(&local);
    // The counter was not reset: two numbers from inner plus this one.
    EXPECT_EQ(destroyed, 3);
}

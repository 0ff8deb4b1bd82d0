// Tests the typed linked list: adding, lookup, ownership, sorting and moving nodes.
#include "server/base/s_linked_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/platform/jx_mem.h"

namespace
{

// A keyed record: compare looks at the key only, so equal keys with
// different tags show whether an order was kept.
struct item {
    int key;
    char tag;
};

// Counts calls of item_destroy across the whole program, and other tests raise it too when they
// free their lists. A test that checks it must set it to 0 just before the part it measures.
int destroyed = 0;

void item_destroy(void *value)
{
    ++destroyed;
    jx_free(value);
}
int item_compare(const void *a, const void *b)
{
    int x = static_cast<const item *>(a)->key, y = static_cast<const item *>(b)->key;
    // Comparing instead of subtracting keeps the result at -1, 0 or 1 and cannot overflow for keys
    // far apart.
    return x < y ? -1 : x > y;
}
void *item_copy(const void *value)
{
    // The copy must come from jx_new, since the list that receives it releases it through
    // item_destroy and so jx_free.
    item *copy = jx_new(item);
    *copy = *static_cast<const item *>(value);
    return copy;
}
const class_descriptor item_type = {item_destroy, item_compare, nullptr,     item_copy,
                                    nullptr,      "item",       sizeof(item)};
// Has neither compare nor copy, so a list of this type can hold and destroy values but cannot
// search by equality, sort or clone. The death test relies on that.
const class_descriptor item_plain = {item_destroy, nullptr, nullptr, nullptr, nullptr, "item", sizeof(item)};

// The item is on the heap and belongs to the caller until it is appended to an owning list. Only
// then does item_destroy release it.
item *make(int key, char tag = 'x')
{
    item *p = jx_new(item);
    p->key = key;
    p->tag = tag;
    return p;
}

// "1a 2b ..." in list order.
std::string text(const s_linked_list *list)
{
    std::string out;
    for (int i = 0; i < s_linked_list_count(list); ++i) {
        auto *p = static_cast<const item *>(s_linked_list_get_at(list, i));
        out += (out.empty() ? "" : " ") + std::to_string(p->key) + p->tag;
    }
    return out;
}

// Builds an owning list with fresh heap copies of the given items, in the given order. The caller
// frees the list, and its values go with it.
s_linked_list *list_of(std::initializer_list<item> items)
{
    s_linked_list *list = s_linked_list_new(&item_type);
    for (const item &i : items)
        s_linked_list_append(list, make(i.key, i.tag));
    return list;
}

int descending(const void *a, const void *b)
{
    // Swaps the arguments rather than changing the sort, so equal keys still compare as 0 and must
    // keep their order here too.
    return item_compare(b, a);
}

} // namespace

TEST(SLinkedList, AddsAtBothEndsAndAfterANode)
{
    s_linked_list *list = s_linked_list_new(&item_type);
    EXPECT_EQ(list->owns_values, 1);
    EXPECT_EQ(s_linked_list_first(list), nullptr);
    EXPECT_EQ(s_linked_list_last_node(list), nullptr);
    s_linked_list_append(list, make(2));
    s_linked_list_prepend(list, make(1));
    s_linked_list_append(list, make(4));
    // Index 1 holds 2 at this point (1, 2, 4), so 3 lands before 4. The next insertion is behind
    // the last node and must also make the new node the last one.
    s_linked_list_insert_after(list, s_linked_list_node_at(list, 1), make(3));
    s_linked_list_insert_after(list, s_linked_list_last_node(list), make(5));
    EXPECT_EQ(text(list), "1x 2x 3x 4x 5x");
    EXPECT_EQ(s_linked_list_count(list), 5);
    EXPECT_EQ(static_cast<item *>(s_linked_list_first(list))->key, 1);
    EXPECT_EQ(static_cast<item *>(s_linked_list_last(list))->key, 5);
    EXPECT_EQ(s_linked_list_node_at(list, 5), nullptr);
    EXPECT_EQ(s_linked_list_node_at(list, -1), nullptr);
    EXPECT_EQ(s_linked_list_get_at(list, 5), nullptr);
    destroyed = 0;
    s_linked_list_free(list);
    EXPECT_EQ(destroyed, 5);
}

TEST(SLinkedList, LooksUpByIdentityOrByEquality)
{
    s_linked_list *list = list_of({{1, 'a'}, {2, 'b'}, {2, 'c'}});
    item probe{2, 'z'};
    // The second of the two values with key 2. Identity must find this one at index 2, while a
    // search by equality stops at index 1, and the probe, equal but at another address, is not
    // found by identity.
    void *stored = s_linked_list_get_at(list, 2);

    EXPECT_EQ(s_linked_list_contains(list, &probe), 0);
    EXPECT_EQ(s_linked_list_contains(list, stored), 1);
    EXPECT_EQ(s_linked_list_find_node(list, stored), s_linked_list_node_at(list, 2));
    EXPECT_EQ(s_linked_list_contains_equal(list, &probe), 1);
    EXPECT_EQ(s_linked_list_find_equal_node(list, &probe), s_linked_list_node_at(list, 1)); // the first
    item missing{9, 'z'};
    EXPECT_EQ(s_linked_list_find_equal_node(list, &missing), nullptr);
    s_linked_list_free(list);
}

TEST(SLinkedList, RemovingDestroysTakingDoesNot)
{
    s_linked_list *list = list_of({{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}, {5, 'e'}});
    item probe{4, 'z'};
    destroyed = 0;

    EXPECT_EQ(s_linked_list_remove_at(list, 0), 1);
    EXPECT_EQ(s_linked_list_remove_at(list, 9), 0);
    // The probe lives on the stack and only equals a stored value. Removal by identity must leave
    // it alone, as destroying it would pass stack memory to jx_free.
    EXPECT_EQ(s_linked_list_remove(list, &probe), 0); // not the stored pointer
    EXPECT_EQ(s_linked_list_remove_equal(list, &probe), 1);
    // Only key 1, removed by index, and key 4, removed by equality, were destroyed. The two calls
    // that returned 0 add nothing.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(text(list), "2b 3c 5e");

    auto *taken = static_cast<item *>(s_linked_list_take_at(list, 1));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->tag, 'c');
    EXPECT_EQ(s_linked_list_take(list, taken), nullptr); // no longer in the list
    item five{5, 'z'};
    auto *taken5 = static_cast<item *>(s_linked_list_take_equal(list, &five));
    ASSERT_NE(taken5, nullptr);
    EXPECT_EQ(taken5->tag, 'e');
    EXPECT_EQ(s_linked_list_take_at(list, 3), nullptr);
    EXPECT_EQ(destroyed, 2); // taken values are ours now
    EXPECT_EQ(text(list), "2b");
    EXPECT_EQ(s_linked_list_count(list), 1);
    // Released with jx_free directly, not item_destroy, so the counter stays at 2 and the 3
    // expected below comes from the last removal alone.
    jx_free(taken);
    jx_free(taken5);

    EXPECT_EQ(s_linked_list_remove(list, s_linked_list_first(list)), 1);
    EXPECT_EQ(s_linked_list_count(list), 0);
    EXPECT_EQ(destroyed, 3);
    s_linked_list_free(list);
}

TEST(SLinkedList, ListThatDoesNotOwnLeavesValuesAlone)
{
    item a{1, 'a'}, b{2, 'b'};
    s_linked_list list;
    s_linked_list_init(&list, &item_type);
    // Must be cleared before anything is removed: the values are on the stack, and an owning list
    // would hand them to item_destroy.
    list.owns_values = 0;
    s_linked_list_append(&list, &a);
    s_linked_list_append(&list, &b);
    destroyed = 0;
    EXPECT_EQ(s_linked_list_remove(&list, &a), 1);
    // The list structure itself is a local variable set up by s_linked_list_init, so it is emptied
    // with s_linked_list_destroy and not s_linked_list_free. Its count can still be read
    // afterwards.
    s_linked_list_destroy(&list);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(s_linked_list_count(&list), 0);
}

TEST(SLinkedList, SortIsAscendingAndKeepsEqualValuesInOrder)
{
    // The descending text is not the ascending one read backwards: keys fall, but equal keys keep
    // their original order, so 3a stays before 3e in both. The fourth case has only equal keys and
    // must come out unchanged.
    struct {
        std::initializer_list<item> items;
        const char *ascending;
        const char *descending;
    } cases[] = {
        {{}, "", ""},
        {{{1, 'a'}}, "1a", "1a"},
        {{{3, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {3, 'e'}, {2, 'f'}, {1, 'g'}},
         "1b 1d 1g 2c 2f 3a 3e",
         "3a 3e 2c 2f 1b 1d 1g"},
        {{{5, 'a'}, {5, 'b'}, {5, 'c'}, {5, 'd'}}, "5a 5b 5c 5d", "5a 5b 5c 5d"},
        {{{9, 'a'}, {8, 'b'}, {7, 'c'}, {6, 'd'}, {5, 'e'}, {4, 'f'}, {3, 'g'}, {2, 'h'}, {1, 'i'}},
         "1i 2h 3g 4f 5e 6d 7c 8b 9a",
         "9a 8b 7c 6d 5e 4f 3g 2h 1i"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.ascending);
        s_linked_list *list = list_of(t.items);
        s_linked_list_sort(list);
        EXPECT_EQ(text(list), t.ascending);
        EXPECT_EQ(s_linked_list_count(list), static_cast<int>(t.items.size()));
        s_linked_list_free(list);

        // A new list, so that the second sort starts from the original order and not from the
        // ascending result.
        list = list_of(t.items);
        s_linked_list_sort_by(list, descending);
        EXPECT_EQ(text(list), t.descending);
        // The back links are whole again: the last node is the last value.
        if (t.items.size()) {
            EXPECT_EQ(s_linked_list_last(list), s_linked_list_get_at(list, s_linked_list_count(list) - 1));
        }
        s_linked_list_free(list);
    }
}

TEST(SLinkedList, MoveUpAndDown)
{
    // The result is 1 when the node changed places and 0 when it had no neighbour on that side or
    // the index is out of range; then the order stays as it was. Moving index 3 up and index 2
    // down swap the same pair, so both give "1a 2b 4d 3c".
    struct {
        bool up;
        int index;
        int result;
        const char *after;
    } cases[] = {
        {true, 0, 0, "1a 2b 3c 4d"},  {true, 1, 1, "2b 1a 3c 4d"},  {true, 3, 1, "1a 2b 4d 3c"},
        {true, 4, 0, "1a 2b 3c 4d"},  {true, -1, 0, "1a 2b 3c 4d"}, {false, 0, 1, "2b 1a 3c 4d"},
        {false, 2, 1, "1a 2b 4d 3c"}, {false, 3, 0, "1a 2b 3c 4d"}, {false, 4, 0, "1a 2b 3c 4d"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(std::string(t.up ? "up " : "down ") + std::to_string(t.index));
        s_linked_list *list = list_of({{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}});
        EXPECT_EQ(t.up ? s_linked_list_move_up(list, t.index) : s_linked_list_move_down(list, t.index),
                  t.result);
        EXPECT_EQ(text(list), t.after);
        // Walk backwards too: both link directions must agree.
        std::string backwards;
        // The list is a ring closed by its head, so the walk starts at head.prev and ends on
        // reaching the head again. The cast needs the link to be at the start of
        // s_linked_list_node. Inserting at the front turns the backward walk into list order.
        for (jx_list *l = list->head.prev; l != &list->head; l = l->prev)
            backwards.insert(0, 1,
                             static_cast<item *>(reinterpret_cast<s_linked_list_node *>(l)->value)->tag);
        // Keeps only the letters of the expected text: "2b 1a 3c 4d" becomes "bacd".
        std::string tags;
        for (char c : std::string(t.after))
            if (c >= 'a' && c <= 'z')
                tags += c;
        EXPECT_EQ(backwards, tags);
        s_linked_list_free(list);
    }
    s_linked_list *one = list_of({{1, 'a'}});
    EXPECT_EQ(s_linked_list_move_up(one, 0), 0);
    EXPECT_EQ(s_linked_list_move_down(one, 0), 0);
    s_linked_list_free(one);
}

TEST(SLinkedList, CompareCountsThenValues)
{
    // Lists of different length give -1 whichever is longer, so {1a} against {} is -1 just as the
    // reverse is. With equal counts the first differing key decides (3 against 2 gives 1), and the
    // tags play no part.
    struct {
        std::initializer_list<item> a, b;
        int result;
    } cases[] = {
        {{}, {{1, 'a'}}, -1},
        {{{1, 'a'}}, {}, -1},
        {{}, {}, 0},
        {{{1, 'a'}, {2, 'b'}}, {{1, 'x'}, {2, 'y'}}, 0},
        {{{1, 'a'}, {3, 'b'}}, {{1, 'x'}, {2, 'y'}}, 1},
        {{{1, 'a'}, {2, 'b'}}, {{1, 'x'}, {3, 'y'}}, -1},
        {{{1, 'a'}}, {{1, 'a'}, {1, 'a'}}, -1},
    };
    for (const auto &t : cases) {
        s_linked_list *a = list_of(t.a), *b = list_of(t.b);
        EXPECT_EQ(s_linked_list_compare(a, b), t.result) << text(a) << " / " << text(b);
        s_linked_list_free(a);
        s_linked_list_free(b);
    }
}

TEST(SLinkedList, CopyAndCloneMakeIndependentValues)
{
    s_linked_list *source = list_of({{1, 'a'}, {2, 'b'}});
    // Starts without a descriptor. The copy must take over the source's, or the destination could
    // not destroy the values it now holds.
    s_linked_list *destination = s_linked_list_new(nullptr);
    s_linked_list_copy(destination, source);
    EXPECT_EQ(destination->descriptor, &item_type);
    EXPECT_EQ(text(destination), "1a 2b");
    EXPECT_NE(s_linked_list_first(destination), s_linked_list_first(source));

    s_linked_list *clone = s_linked_list_clone(source);
    EXPECT_EQ(s_linked_list_compare(clone, source), 0);
    // The source goes first, so the clone can only still print its values if it has its own.
    s_linked_list_free(source);
    EXPECT_EQ(text(clone), "1a 2b"); // still there after the source is gone

    // Onto itself: nothing is lost.
    s_linked_list_copy(clone, clone);
    EXPECT_EQ(text(clone), "1a 2b");
    s_linked_list_free(clone);
    s_linked_list_free(destination);
}

TEST(SLinkedList, CopyReplacesAnOwnedDestination)
{
    s_linked_list *source = list_of({{1, 'a'}});
    s_linked_list *destination = list_of({{5, 'e'}, {6, 'f'}});
    // Reset after both lists are built. The 2 expected below are the destination's old values 5e
    // and 6f, which the copy must destroy before or while replacing them.
    destroyed = 0;
    s_linked_list_copy(destination, source);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(text(destination), "1a");
    s_linked_list_free(source);
    s_linked_list_free(destination);
}

TEST(SLinkedList, IteratorAllowsTakingTheCurrentValue)
{
    s_linked_list *list = list_of({{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}});
    int user = 0;
    s_linked_list_iter *iter = s_linked_list_iter_new(list, &user);
    EXPECT_EQ(iter->user, &user);
    std::string seen;
    // Removing the value just returned is allowed because the iterator no longer depends on its
    // node. Keys 2 and 4 go this way, so it is tried both in the middle and at the very end.
    while (s_linked_list_iter_has_next(iter)) {
        auto *p = static_cast<item *>(s_linked_list_iter_next(iter));
        // The tag is read before the removal, which destroys the item in this owning list.
        seen += p->tag;
        if (p->key % 2 == 0)
            s_linked_list_remove(list, p);
    }
    EXPECT_EQ(seen, "abcd");
    EXPECT_EQ(s_linked_list_iter_next(iter), nullptr);
    EXPECT_EQ(text(list), "1a 3c");

    s_linked_list_iter_rewind(iter);
    EXPECT_EQ(static_cast<item *>(s_linked_list_iter_next(iter))->tag, 'a');
    s_linked_list_iter_free(iter);
    s_linked_list_iter_free(nullptr);

    s_linked_list_iter none;
    // An iterator over no list at all acts like one over an empty list: it has no next value and
    // returns null.
    s_linked_list_iter_init(&none, nullptr, nullptr);
    EXPECT_EQ(s_linked_list_iter_has_next(&none), 0);
    EXPECT_EQ(s_linked_list_iter_next(&none), nullptr);

    s_linked_list *empty = s_linked_list_new(&item_type);
    s_linked_list_iter_init(&none, empty, nullptr);
    EXPECT_EQ(s_linked_list_iter_has_next(&none), 0);
    s_linked_list_free(empty);
    s_linked_list_free(list);
}

// Each EXPECT_DEATH runs its statement in a child process, so the failed assertion ends only the
// child. The lists here stay intact and are still freed at the end.
TEST(SLinkedListDeathTest, OperationsNeedTheirDescriptorOperations)
{
    const char *message = "\nAssertion failed: s_linked_list.cpp, line [0-9]+\n";
    s_linked_list *list = s_linked_list_new(&item_plain);
    // Appending needs no compare or copy, so the plain descriptor is enough up to this point.
    s_linked_list_append(list, make(1));
    item probe{1, 'z'};
    EXPECT_DEATH(s_linked_list_find_equal_node(list, &probe), message);
    EXPECT_DEATH(s_linked_list_sort(list), message);
    EXPECT_DEATH(s_linked_list_free(s_linked_list_clone(list)), message);
    // Has one value like the first list, so the counts agree and the comparison has to go on to
    // the values, where the first list's missing compare matters.
    s_linked_list *other = list_of({{1, 'a'}});
    EXPECT_DEATH(s_linked_list_compare(list, other), message);
    s_linked_list_free(other);
    s_linked_list_free(list);
}

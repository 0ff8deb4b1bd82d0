// Tests the key-value ring list: appending, unlinking and integer nodes.
#include "server/base/key_value_list.h"

#include <gtest/gtest.h>

#include <string>

TEST(KeyValueList, AddAppendsToTheRingAndFreeUnlinks)
{
    // A null head starts a new ring, whose single node is linked to itself in both directions.
    key_value_list *head = key_value_list_add_text(nullptr, "head", nullptr);
    EXPECT_EQ(head->next, head);
    EXPECT_EQ(head->prev, head);
    key_value_list_add_text(head, "a", "1");
    key_value_list *b = key_value_list_add_text(head, "b", nullptr);
    key_value_list_add_text(head, "c", "3");

    // Starts behind the head and stops on coming back to it, so the head's own key is left out.
    auto keys = [&] {
        std::string s;
        for (key_value_list *n = head->next; n != head; n = n->next)
            s += n->key;
        return s;
    };
    EXPECT_EQ(keys(), "abc");
    // In a ring the node before the head is the last one, so an append needs no walk.
    EXPECT_EQ(head->prev->key, std::string("c"));
    EXPECT_EQ(b->text, nullptr);

    key_value_list_free_text(b);
    EXPECT_EQ(keys(), "ac");
    // Frees the first node until the head is alone. The head goes last because the loop reads its
    // next pointer.
    while (head->next != head)
        key_value_list_free_text(head->next);
    key_value_list_free_text(head);
}

TEST(KeyValueList, IntegerNodes)
{
    key_value_list *head = key_value_list_add_int(nullptr, "", 0);
    key_value_list *n = key_value_list_add_int(head, "count", -42);
    EXPECT_EQ(n->value, -42);
    EXPECT_EQ(head->next, n);
    // Nodes made with an integer go through their own free function, which also unlinks them.
    key_value_list_free_int(n);
    EXPECT_EQ(head->next, head);
    key_value_list_free_int(head);
}

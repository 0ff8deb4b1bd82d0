// Tests the owned-text list: call order and UTF-8 conversion.
#include "server/base/stringlist.h"

#include <gtest/gtest.h>

#include <string>

TEST(Stringlist, AddThroughTailKeepsCallOrder)
{
    stringlist *head = nullptr;
    // tail holds the address of the pointer where the next node belongs, at first head itself. It
    // is passed by address so that each call can move it on, and adding needs no walk through the
    // list.
    stringlist **tail = &head;
    const char *texts[] = {"one", "two", "three"};
    for (const char *t : texts) {
        char *copy = stringlist_add(&tail, t);
        EXPECT_STREQ(copy, t);
        EXPECT_NE(copy, t);
    }
    std::string all;
    for (stringlist *n = head; n; n = n->next)
        all += std::string(n->text) + ",";
    EXPECT_EQ(all, "one,two,three,");
    EXPECT_EQ(tail, &head->next->next->next);
    stringlist_free(head);
    stringlist_free(nullptr);
}

TEST(Stringlist, AddUtf8ConvertsOnlyWithACharset)
{
    stringlist *head = nullptr;
    stringlist **tail = &head;
    int length = -1;
    // The single byte fc becomes the two bytes c3 bc, so the length grows from 6 to 7.
    EXPECT_STREQ(stringlist_add_utf8(&tail, "M\xfcller", &length, "utf-8"), "M\xc3\xbcller");
    EXPECT_EQ(length, 7);
    EXPECT_STREQ(stringlist_add_utf8(&tail, "M\xfcller", &length, nullptr), "M\xfcller");
    EXPECT_EQ(length, 6);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->next, nullptr);
    stringlist_free(head);
}

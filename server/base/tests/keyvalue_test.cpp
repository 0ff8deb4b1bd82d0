// Tests the growable-text key-value: texts, buffers, clones and use in a hash table.
#include "server/base/hashtab.h"
#include "server/base/keyvalue.h"
#include "server/base/tools.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Keyvalue, NewWithoutTextAndToString)
{
    keyvalue *kv = keyvalue_new("a", nullptr);
    // A null text becomes an empty string object, not a null value, so the value can be read
    // without a check.
    EXPECT_STREQ(safestring_cstr(kv->value), "");
    EXPECT_EQ(kv->value->length, 0u);
    const class_descriptor *d = kv_descriptor();
    EXPECT_STREQ(d->type_name, "kv");
    // A null buffer asks for an allocated text, which the test releases with jx_free.
    char *text = d->to_string(kv, nullptr, 0);
    EXPECT_STREQ(text, "a=\"\"");
    jx_free(text);
    keyvalue_free(kv);
}

TEST(Keyvalue, ToStringIntoABufferKeepsTwoBytesFree)
{
    keyvalue *kv = keyvalue_new("key", "value");
    char buffer[8];
    // Fills the buffer with a nonzero byte, so a zero found later must have been written by
    // to_string.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kv_descriptor()->to_string(kv, buffer, sizeof buffer), buffer);
    // Of the 8 bytes 2 stay reserved, which leaves 6 for key="v; the text is cut there and bytes 6
    // and 7 are zero.
    EXPECT_STREQ(buffer, "key=\"v");
    EXPECT_EQ(buffer[7], 0);
    keyvalue_free(kv);
}

TEST(Keyvalue, CloneOfStringKeepsZeroBytes)
{
    safestring *s = safestring_new(8, 8);
    // The length is passed explicitly because the text contains a zero byte at which a C string
    // would end.
    safestring_append_bytes(s, "a\0b", 3);
    keyvalue *kv = keyvalue_new_ss("k", s);
    // The source is freed before the checks, so they pass only if the key-value holds its own
    // copy.
    safestring_free(s);
    ASSERT_EQ(kv->value->length, 3u);
    // Compares by length, since a string comparison would stop after the "a".
    EXPECT_EQ(std::memcmp(safestring_data(kv->value), "a\0b", 3), 0);
    keyvalue_free(kv);
}

TEST(Keyvalue, DescriptorDrivesAHashtab)
{
    hashtab *t = hashtab_new(5, kv_descriptor());
    hashtab_insert(t, keyvalue_new("name", "one"));
    hashtab_insert(t, keyvalue_new("other", "two"));
    // A one-word record holding the key is a probe.
    const char *probe[] = {"name"};
    auto *kv = static_cast<keyvalue *>(hashtab_find(t, probe));
    ASSERT_NE(kv, nullptr);
    EXPECT_STREQ(safestring_cstr(kv->value), "one");
    // The hash covers the key alone, so the one-word probe lands in the same bucket as the full
    // record.
    EXPECT_EQ(kv_descriptor()->hash(kv), string_hash("name"));
    EXPECT_EQ(hashtab_remove(t, probe), 1); // destroyed through keyvalue_free
    hashtab_free(t);
}

// Tests the type descriptors' value operations for integers and C strings.
#include "server/base/class_descriptor.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "server/base/tools.h"
#include "server/platform/jx_mem.h"

namespace
{

// Integer descriptors take the value itself in the pointer argument, not the address of one.
void *word(std::intptr_t value)
{
    return reinterpret_cast<void *>(value);
}

// For strings only the sign of a comparison counts, not its size.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(ClassDescriptorTest, IntegerCompareOrdersByTheDescriptorsType)
{
    struct Case {
        const class_descriptor *d;
        std::intptr_t a;
        std::intptr_t b;
        int result;
    };
    // The words are wider than the types where pointers have 64 bits: 0xFFFFFFFF and -1 are then
    // different words, yet the same cint32, and must compare equal. As cuint32 the same 0xFFFFFFFF
    // is the largest value and sorts after 1.
    const Case cases[] = {
        {cint32_descriptor(), -1, 1, -1}, // signed: negatives sort first
        {cint32_descriptor(), 7, 7, 0},           {cint32_descriptor(), INT32_MIN, INT32_MAX, -1},
        {cint32_descriptor(), 0xFFFFFFFF, -1, 0}, // zero- or sign-extended, same value
        {cint16_descriptor(), -5, 3, -1},         {cint16_descriptor(), 0xFFFF, -1, 0},
        {cuint32_descriptor(), 0xFFFFFFFF, 1, 1}, {cuint16_descriptor(), 0xFFFF, 1, 1},
        {cbyte_descriptor(), 200, 100, 1},        {cchar_descriptor(), 'a', 'b', -1},
        {cchar_descriptor(), 'x', 'x', 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.d->type_name << " " << c.a << " vs " << c.b);
        EXPECT_EQ(c.d->compare(word(c.a), word(c.b)), c.result);
        if (c.result == 0) {
            // Values that compare equal must hash alike, or a hash table would miss a key stored
            // in its other extension.
            EXPECT_EQ(c.d->hash(word(c.a)), c.d->hash(word(c.b)));
        }
        // The copy is the word unchanged, upper bits included; nothing is allocated, so there is
        // no destroy function either.
        EXPECT_EQ(c.d->copy(word(c.a)), word(c.a));
        EXPECT_EQ(c.d->destroy, nullptr);
    }
}

TEST(ClassDescriptorTest, IntegerToString)
{
    struct Case {
        const class_descriptor *d;
        std::intptr_t value;
        const char *text;
    };
    // Bits above the type's width are dropped before printing: 0x1FFFF as cuint16 leaves 0xFFFF,
    // 65535, and 0x141 as cchar leaves 0x41, the letter A.
    const Case cases[] = {
        {cint32_descriptor(), -5, "-5"},
        {cuint32_descriptor(), 0xFFFFFFFF, "4294967295"},
        {cint16_descriptor(), 0xFFFF, "-1"},
        {cuint16_descriptor(), 0x1FFFF, "65535"},
        {cbyte_descriptor(), 0x1FF, "255"},
        {cchar_descriptor(), 0x141, "A"},
        {cint32_descriptor(), INT32_MIN, "-2147483648"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.d->type_name);
        // Without a buffer the text is allocated, and the caller frees it.
        char *text = c.d->to_string(word(c.value), nullptr, 0);
        EXPECT_STREQ(text, c.text);
        jx_free(text);
    }

    char buffer[3];
    // Filled with a visible character, so that the zeros found afterwards must have been written
    // by to_string. Of three bytes one is left for text: "-5" is cut to "-".
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(cint32_descriptor()->to_string(word(-5), buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer, 3), std::string("-\0\0", 3)); // n - 2 characters, zero-filled
}

TEST(ClassDescriptorTest, CstringOperations)
{
    const class_descriptor *d = cstring_descriptor();
    EXPECT_STREQ(d->type_name, "cstring");
    EXPECT_EQ(d->instance_size, sizeof(void *));

    // Unlike the integers, a string is really duplicated, and the copy goes back through the
    // descriptor's destroy.
    char *copy = static_cast<char *>(d->copy("abc"));
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(d->compare("abc", copy), 0);
    EXPECT_EQ(d->hash(copy), string_hash("abc"));
    EXPECT_LT(sign(d->compare("ab", "abc")), 0);
    // 0xE4 is 228 as an unsigned byte, above 'z' at 122; as a signed char it would be negative and
    // sort first.
    EXPECT_GT(sign(d->compare("\xE4", "z")), 0); // unsigned bytes
    d->destroy(copy);

    // A null string gives an empty text, which is still allocated and must be freed.
    char *empty = d->to_string(nullptr, nullptr, 0);
    EXPECT_STREQ(empty, "");
    jx_free(empty);
    char buffer[4];
    // Four bytes less two leave room for two characters.
    EXPECT_STREQ(d->to_string("hello", buffer, sizeof buffer), "he");
    EXPECT_STREQ(d->to_string(nullptr, buffer, sizeof buffer), "");
}

TEST(ClassDescriptorDeathTest, CstringBufferBelowThreeBytes)
{
    char buffer[2];
    // Two bytes are held back from the size, so a buffer of two could not hold a single character;
    // this is asserted, not cut short.
    EXPECT_DEATH(cstring_descriptor()->to_string("x", buffer, sizeof buffer),
                 "Assertion failed: class_descriptor.cpp, line [0-9]+");
}

TEST(ClassDescriptorTest, GettersReturnTheSameRecord)
{
    // One record per type, so descriptors can be told apart by their address.
    EXPECT_EQ(cint32_descriptor(), cint32_descriptor());
    EXPECT_NE(cint32_descriptor(), cuint32_descriptor());
    EXPECT_STREQ(cint16_descriptor()->type_name, "cint16");
    EXPECT_STREQ(cuint16_descriptor()->type_name, "cuint16");
    EXPECT_STREQ(cbyte_descriptor()->type_name, "cbyte");
    EXPECT_STREQ(cchar_descriptor()->type_name, "cchar");
}

} // namespace

// Tests the variant cell: comparison, typed getters, texts, clones and hashing.
#include "server/base/s_variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "server/base/tools.h"
#include "server/platform/jx_mem.h"

namespace
{

// Integer descriptors keep their number in the value pointer itself, sign included.
void *word(std::intptr_t n)
{
    return reinterpret_cast<void *>(n);
}

// The variant takes over the string and frees it, so it gets a heap copy of its own.
s_variant *text_variant(const char *text)
{
    return s_variant_new(cstring_descriptor(), jx_strdup(text));
}

// Reduces a comparison to -1, 0 or 1, because the tests rely on its sign and not its size: 7 gives
// 1 - 0 = 1 and -3 gives 0 - 1 = -1.
int sign(int n)
{
    return (n > 0) - (n < 0);
}

} // namespace

TEST(SVariant, CompareOrdersNoneAndEmptyLast)
{
    s_variant *empty1 = s_variant_new(nullptr, nullptr), *empty2 = s_variant_new(nullptr, nullptr);
    s_variant *i5 = s_variant_new(cint32_descriptor(), word(5)),
              *i7 = s_variant_new(cint32_descriptor(), word(7));
    s_variant *neg = s_variant_new(cint32_descriptor(), word(-1));
    s_variant *text42 = text_variant("42"), *text_a = text_variant("a"), *text_b = text_variant("b");
    // cuint32 and cbyte share one compare operation: numbers compare across them.
    s_variant *u7 = s_variant_new(cuint32_descriptor(), word(7)),
              *b5 = s_variant_new(cbyte_descriptor(), word(5));
    // So do the signed ones with the unsigned: by their numbers.
    s_variant *u5 = s_variant_new(cuint32_descriptor(), word(5)),
              *s_neg = s_variant_new(cint16_descriptor(), word(-2));

    // A null variant and an empty one sort behind real values. For int and text the result is -1
    // in both directions, so there it tells that they differ, not which comes first. In "negative
    // int and uint", -1 stays below 5 instead of being read as a huge unsigned number.
    struct {
        const char *what;
        const s_variant *a, *b;
        int result; // its sign
    } cases[] = {
        {"same variant", i5, i5, 0},       {"none first", nullptr, i5, 1},
        {"none second", i5, nullptr, -1},  {"both none", nullptr, nullptr, 0},
        {"two empty", empty1, empty2, 0},  {"empty first", empty1, i5, 1},
        {"empty second", i5, empty1, -1},  {"int and text", i5, text42, -1},
        {"text and int", text42, i5, -1},  {"ints", i5, i7, -1},
        {"ints reversed", i7, i5, 1},      {"negative int", neg, i5, -1},
        {"texts", text_a, text_b, -1},     {"shared compare", u7, b5, 1},
        {"int and uint", i5, u7, -1},      {"uint and int", u7, i5, 1},
        {"equal int and uint", i5, u5, 0}, {"negative int and uint", neg, u5, -1},
        {"int16 and byte", s_neg, b5, -1}, {"int16 and int", s_neg, neg, -1},
    };
    for (const auto &t : cases)
        EXPECT_EQ(sign(s_variant_compare(t.a, t.b)), t.result) << t.what;

    for (s_variant *v : {empty1, empty2, i5, i7, neg, text42, text_a, text_b, u7, b5, u5, s_neg})
        s_variant_free(v);
}

TEST(SVariant, TypedGettersFallBackToTheText)
{
    // Narrow getters keep the low bits: 70000 is 0x11170, so 16 bits give 0x1170 = 4464 and the
    // byte 0x70. Read as signed, 65535 becomes -1. Text is parsed from its leading number,
    // skipping blanks before it and ignoring letters after it. Text beyond 32 bits stops at
    // INT32_MAX, whose low 16 bits are all set, hence -1.
    struct {
        const char *what;
        const class_descriptor *descriptor;
        std::intptr_t number; // for the integer descriptors
        const char *text;     // for cstring
        std::int32_t int32;
        std::uint32_t uint32;
        std::int16_t int16;
        std::uint16_t uint16;
        std::uint8_t byte;
    } cases[] = {
        {"cint32", cint32_descriptor(), -5, nullptr, -5, 0xFFFFFFFBu, -5, 0xFFFB, 0xFB},
        {"cuint32", cuint32_descriptor(), 70000, nullptr, 70000, 70000, 4464, 4464, 0x70},
        {"cint16", cint16_descriptor(), -3, nullptr, -3, 0xFFFFFFFDu, -3, 0xFFFD, 0xFD},
        {"cuint16", cuint16_descriptor(), 65535, nullptr, 65535, 65535, -1, 65535, 255},
        {"cbyte", cbyte_descriptor(), 200, nullptr, 200, 200, 200, 200, 200},
        {"text with number", cstring_descriptor(), 0, "42abc", 42, 42, 42, 42, 42},
        {"text without number", cstring_descriptor(), 0, "abc", 0, 0, 0, 0, 0},
        {"negative text", cstring_descriptor(), 0, " -7", -7, 0xFFFFFFF9u, -7, 0xFFF9, 0xF9},
        {"text beyond 16 bits", cstring_descriptor(), 0, "70000", 70000, 70000, 4464, 4464, 0x70},
        {"text beyond 32 bits", cstring_descriptor(), 0, "99999999999", INT32_MAX, INT32_MAX, -1, 0xFFFF,
         0xFF},
        {"empty variant", nullptr, 0, nullptr, 0, 0, 0, 0, 0},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.what);
        // A row with text builds a cstring variant and ignores its number. The others put the
        // number in as a word, and the empty variant has a null descriptor.
        s_variant *v = t.text ? text_variant(t.text) : s_variant_new(t.descriptor, word(t.number));
        EXPECT_EQ(s_variant_int32(v), t.int32);
        EXPECT_EQ(s_variant_uint32(v), t.uint32);
        EXPECT_EQ(s_variant_int16(v), t.int16);
        EXPECT_EQ(s_variant_uint16(v), t.uint16);
        EXPECT_EQ(s_variant_byte(v), t.byte);
        s_variant_free(v);
    }
    // A missing variant reads as 0, the same as an empty one.
    EXPECT_EQ(s_variant_int32(nullptr), 0);
    EXPECT_EQ(s_variant_byte(nullptr), 0);
}

TEST(SVariant, PointerGettersNeedTheirDescriptor)
{
    s_variant *number = s_variant_new(cint32_descriptor(), word(1));
    s_variant *text = text_variant("x");
    // Handed to the variant below and freed with it. The same goes for the safebuf.
    safestring *ss = safestring_new(16, 16);
    s_variant *string = s_variant_new(safe_string_descriptor(), ss);
    safebuf *sb = safebuf_new(8);
    s_variant *buffer = s_variant_new(safe_buf_descriptor(), sb);

    // Unlike the number getters these convert nothing: a mismatched descriptor gives null, a
    // matching one the stored pointer itself, which still belongs to the variant.
    EXPECT_EQ(s_variant_cstring(number), nullptr);
    EXPECT_STREQ(s_variant_cstring(text), "x");
    EXPECT_EQ(s_variant_safestring(text), nullptr);
    EXPECT_EQ(s_variant_safestring(string), ss);
    EXPECT_EQ(s_variant_safebuf(string), nullptr);
    EXPECT_EQ(s_variant_safebuf(buffer), sb);
    EXPECT_EQ(s_variant_cstring(nullptr), nullptr);

    for (s_variant *v : {number, text, string, buffer})
        s_variant_free(v);
}

TEST(SVariant, ToStringOfValuesWithoutText)
{
    s_variant *empty = s_variant_new(nullptr, nullptr);
    s_variant *buffer = s_variant_new(safe_buf_descriptor(), safebuf_new(4)); // no to_string
    s_variant *neg = s_variant_new(cint32_descriptor(), word(-5));
    char out[8];
    // The casts give the three elements one common type, which the braced list needs to be
    // deduced.
    for (const s_variant *v : {static_cast<const s_variant *>(nullptr), static_cast<const s_variant *>(empty),
                               static_cast<const s_variant *>(buffer)}) {
        // Fills the buffer first, so an empty result proves that the call wrote the terminator and
        // did not just leave the buffer alone.
        std::memcpy(out, "garbage", 8);
        EXPECT_EQ(s_variant_to_string(v, out, sizeof out), out);
        EXPECT_STREQ(out, "");
        // Without a buffer the text is newly allocated, even when it is empty, and the caller has
        // to release it with jx_free.
        char *fresh = s_variant_to_string(v, nullptr, 0);
        EXPECT_STREQ(fresh, "");
        jx_free(fresh);
    }
    char small[3];
    // A buffer of 3 leaves room for 3 - 2 = 1 character, so "-5" is cut to its sign. The full text
    // would need a size of 4.
    EXPECT_STREQ(s_variant_to_string(neg, small, sizeof small), "-"); // n - 2 characters
    char *fresh = s_variant_to_string(neg, nullptr, 0);
    EXPECT_STREQ(fresh, "-5");
    jx_free(fresh);
    for (s_variant *v : {empty, buffer, neg})
        s_variant_free(v);
}

TEST(SVariant, CloneCopiesTheValue)
{
    s_variant *text = text_variant("hello");
    s_variant *copy = s_variant_clone(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->descriptor, cstring_descriptor());
    EXPECT_NE(copy->value, text->value);
    EXPECT_EQ(s_variant_compare(copy, text), 0);
    // The original goes first on purpose: the copy must still read "hello" afterwards, which shows
    // that it has a string of its own.
    s_variant_free(text);
    EXPECT_STREQ(s_variant_cstring(copy), "hello");
    s_variant_free(copy);

    EXPECT_EQ(s_variant_clone(nullptr), nullptr);
    s_variant *empty = s_variant_new(nullptr, nullptr);
    s_variant *empty_copy = s_variant_clone(empty);
    // Cloning null gives null, but cloning an empty variant gives a new empty variant that has to
    // be freed like any other.
    ASSERT_NE(empty_copy, nullptr);
    EXPECT_EQ(empty_copy->descriptor, nullptr);
    s_variant_free(empty);
    s_variant_free(empty_copy);
}

TEST(SVariant, SetAndClearReleaseTheOldValue)
{
    s_variant v;
    // The storage is uninitialized, so it needs init. A set would first try to release whatever
    // value it found there.
    s_variant_init(&v, cstring_descriptor(), jx_strdup("old"));
    // Changes the type along with the value. The old string has to be released by its old
    // descriptor before the new one is stored.
    s_variant_set(&v, safe_string_descriptor(), safestring_new(8, 8));
    EXPECT_NE(s_variant_safestring(&v), nullptr);
    // Leaves both fields null. The variant itself is on the stack, so nothing remains to be freed.
    s_variant_clear(&v);
    EXPECT_EQ(v.descriptor, nullptr);
    EXPECT_EQ(v.value, nullptr);
    EXPECT_EQ(s_variant_free(nullptr), nullptr);
}

TEST(SVariant, HashFollowsTheDescriptor)
{
    s_variant *text = text_variant("ab");
    s_variant *empty = s_variant_new(nullptr, nullptr);
    // A text hashes exactly as string_hash does on its characters. Empty and missing variants have
    // no descriptor to ask and give 0.
    EXPECT_EQ(s_variant_hash(text), string_hash("ab"));
    EXPECT_EQ(s_variant_hash(empty), 0u);
    EXPECT_EQ(s_variant_hash(nullptr), 0u);
    s_variant_free(text);
    s_variant_free(empty);
}

TEST(SVariant, TakeEqualsFreesTheVariant)
{
    // Each call consumes its variant whether or not the values match, which is why they are
    // created in place and not freed here.
    EXPECT_EQ(s_variant_take_equals_int(s_variant_new(cint32_descriptor(), word(42)), 42), 1);
    // The number is read with the same fallback to text as the getters, so "42abc" equals 42. The
    // string comparison below does not convert the other way: the number 1 is not equal to "1".
    EXPECT_EQ(s_variant_take_equals_int(text_variant("42abc"), 42), 1);
    EXPECT_EQ(s_variant_take_equals_int(text_variant("43"), 42), 0);
    EXPECT_EQ(s_variant_take_equals_string(text_variant("abc"), "abc"), 1);
    EXPECT_EQ(s_variant_take_equals_string(text_variant("abc"), "abd"), 0);
    EXPECT_EQ(s_variant_take_equals_string(s_variant_new(cint32_descriptor(), word(1)), "1"), 0);
    EXPECT_EQ(s_variant_take_equals_string(nullptr, "x"), 0);
}

TEST(SVariant, DescriptorLetsVariantsBeContainerValues)
{
    // Used as a container would use it: the operations take and return void pointers to whole
    // variants and pass the work on to the descriptor inside.
    const class_descriptor *d = s_variant_descriptor();
    EXPECT_STREQ(d->type_name, "s_variant");
    EXPECT_EQ(d->instance_size, sizeof(s_variant));
    s_variant *a = text_variant("a");
    auto *copy = static_cast<s_variant *>(d->copy(a));
    EXPECT_EQ(d->compare(copy, a), 0);
    EXPECT_EQ(d->hash(copy), d->hash(a));
    char out[8];
    EXPECT_STREQ(d->to_string(copy, out, sizeof out), "a");
    // Releases the variant as well as its value, so both pointers are finished with after these
    // two calls.
    d->destroy(copy);
    d->destroy(a);
}

TEST(SVariantDeathTest, MissingOperationsEndTheProcess)
{
    const char *message = "\nAssertion failed: s_variant.cpp, line [0-9]+\n";
    // A descriptor with a name and a size but no operations, so each call that needs one finds
    // null.
    static const class_descriptor bare = {nullptr, nullptr, nullptr,       nullptr,
                                          nullptr, "bare",  sizeof(void *)};
    // The value is no real address. Nothing follows it, because this descriptor has no operation
    // that could.
    s_variant *v = s_variant_new(&bare, word(1));
    EXPECT_DEATH(s_variant_clone(v), message);
    EXPECT_DEATH(s_variant_hash(v), message);
    char out[4];
    // The size of 0 with a buffer present is what ends the process. A missing to_string alone
    // gives an empty text, as the safebuf shows in ToStringOfValuesWithoutText.
    EXPECT_DEATH(s_variant_to_string(v, out, 0), message);
    // The deaths happen in child processes, so v is still whole here. Freeing copes with a
    // descriptor that has no destroy operation.
    s_variant_free(v);
}

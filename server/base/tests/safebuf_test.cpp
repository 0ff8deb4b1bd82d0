// Tests the fixed byte buffer: writes that do not fit, reads and copies.
#include "server/base/safebuf.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "server/platform/jx_mem.h"

namespace
{

// Runs op with standard error captured; returns what it printed.
template <typename Op> std::string stderr_of(Op op)
{
    // Google Test allows one capture of standard error at a time, so op must not call stderr_of
    // itself.
    testing::internal::CaptureStderr();
    op();
    return testing::internal::GetCapturedStderr();
}

TEST(SafebufTest, NewAndClear)
{
    // A size of 0 yields no buffer at all, so callers with a computed size have to check for null.
    EXPECT_EQ(safebuf_new(0), nullptr);
    safebuf *b = safebuf_new(8);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 8u);
    EXPECT_EQ(b->used, 0u);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(b->data[i], 0);
    // Gives clear something to undo: used becomes 3 and the first byte 'a'.
    safebuf_write_str(b, 0, "abc", __FILE__, __LINE__);
    safebuf_clear(b);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(b->data[0], 0);
    safebuf_free(b);
}

// A write fits when position + count stays below the size, so a 16-byte buffer takes 15 bytes at
// most. A refused write changes neither used nor the data.
TEST(SafebufTest, WriteRefusesWhatDoesNotFitWithAWarning)
{
    struct Case {
        std::uint32_t position;
        std::uint32_t count;
        int result;
        bool warns;
    };
    const Case cases[] = {
        {12, 4, 0, true},  // 12 + 4 is not below 16
        {11, 4, 1, false}, // one byte stays free
        {0, 15, 1, false},
        {0, 16, 0, true},
        {3, 0, 0, false},             // nothing to write: refused quietly
        {0xFFFFFFF0u, 0x20, 0, true}, // no wrap-around of position + count
    };
    // 31 characters and the terminator fill the array, so even the largest count, 0x20, stays
    // inside the source.
    const char source[32] = "0123456789abcdefghijklmnopqrstu";
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "+" << c.count);
        safebuf *b = safebuf_new(16);
        // Neither possible result, so a write that never ran would not pass for a refusal.
        int result = -1;
        std::string warning =
            stderr_of([&] { result = safebuf_write(b, c.position, source, c.count, "caller.cpp", 42); });
        EXPECT_EQ(result, c.result);
        // The warning names the file and line handed in by the caller, which is how a refused
        // write is traced to its place.
        EXPECT_EQ(warning, c.warns ? "safe_buf warning caller.cpp:42\n" : "");
        if (c.result) {
            EXPECT_EQ(b->used, c.position + c.count);
            EXPECT_EQ(std::memcmp(b->data + c.position, source, c.count), 0);
        } else {
            EXPECT_EQ(b->used, 0u);
            for (unsigned i = 0; i < 16; ++i)
                EXPECT_EQ(b->data[i], 0);
        }
        safebuf_free(b);
    }
}

TEST(SafebufTest, StringWrites)
{
    safebuf *b = safebuf_new(8);
    EXPECT_EQ(safebuf_write_str(b, 1, "abc", "f", 1), 1);
    // used is where the write ended, 1 + 3, so it includes byte 0, which was never written.
    EXPECT_EQ(b->used, 4u);
    EXPECT_EQ(std::memcmp(b->data, "\0abc\0", 5), 0);

    // Substrings: offset inside the text and count bytes left after it.
    EXPECT_EQ(safebuf_write_substr(b, 0, "hello", 1, 3, "f", 2), 1);
    EXPECT_EQ(std::memcmp(b->data, "ell", 3), 0);
    // used follows the latest write, not the furthest one: it drops from 4 to 3 although byte 3
    // still holds the old 'c'.
    EXPECT_EQ(b->used, 3u);
    // Offset 3 leaves two bytes of "hello", fewer than the three asked for. The buffer would have
    // room; the source is what falls short.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_write_substr(b, 0, "hello", 3, 3, "f", 3), 0); }),
              "safe_buf warning f:3\n");
    // An offset equal to the text length is already outside and warns even for count 0, unlike the
    // quiet zero count of safebuf_write.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_write_substr(b, 0, "hello", 5, 0, "f", 4), 0); }),
              "safe_buf warning f:4\n");

    // Takes the text from offset 2 to its end, "cdef", and writes it at position 2, so used
    // becomes 2 + 4.
    EXPECT_EQ(safebuf_write_tail(b, 2, "abcdef", 2, "f", 5), 1);
    EXPECT_EQ(std::memcmp(b->data + 2, "cdef", 4), 0);
    EXPECT_EQ(b->used, 6u);
    // 6 + 4 - 2 = 8 is not below the size.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_write_tail(b, 4, "abcdef", 2, "f", 6), 0); }),
              "safe_buf warning f:6\n");
    // Offset 3 lies beyond the two characters of the text.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_write_tail(b, 0, "ab", 3, "f", 7), 0); }),
              "safe_buf warning f:7\n");
    safebuf_free(b);
}

TEST(SafebufTest, ReadsNeedRoomForEverything)
{
    safebuf *b = safebuf_new(8);
    safebuf_write_str(b, 0, "abcd", "f", 1);

    char dest[8];
    // The filler makes it visible that a refused read still zeroes the destination.
    std::memset(dest, 'z', sizeof dest);
    // Four used bytes need a fifth for the terminator, so a size of 4 is refused and 5 accepted.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_read_str(b, dest, 4, "r", 1), 0); }),
              "safe_buf warning r:1\n");
    EXPECT_EQ(std::string(dest, 4), std::string(4, '\0')); // zero-filled even when refused
    EXPECT_EQ(safebuf_read_str(b, dest, 5, "r", 2), 1);
    EXPECT_STREQ(dest, "abcd");

    char small[7];
    // safebuf_read measures against the whole size of 8, not the 4 used bytes, so 7 is too small;
    // what it copies includes the zeros behind the text.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_read(b, small, sizeof small, "r", 3), 0); }),
              "safe_buf warning r:3\n");
    unsigned char all[8];
    EXPECT_EQ(safebuf_read(b, all, sizeof all, "r", 4), 1);
    EXPECT_EQ(std::memcmp(all, "abcd\0\0\0\0", 8), 0);
    safebuf_free(b);
}

TEST(SafebufTest, ByteAccessAndLength)
{
    safebuf *b = safebuf_new(4);
    b->data[3] = 0xE4;
    // Bytes come back signed: 0xE4 reads as -28, not 228.
    EXPECT_EQ(safebuf_byte_at(b, 3, "x", 1), static_cast<signed char>(0xE4));
    // A refused index also gives 0, so only the warning tells it from a stored zero byte.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_byte_at(b, 4, "x", 2), 0); }), "safe_buf warning x:2\n");
    EXPECT_EQ(safebuf_set_length(b, 3), 1);
    EXPECT_EQ(b->used, 3u);
    // The length must stay below the size, the same limit as for writes, but here the refusal
    // prints nothing.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(safebuf_set_length(b, 4), 0); }), "");
    EXPECT_EQ(b->used, 3u);
    safebuf_free(b);
}

TEST(SafebufTest, CopiesAndDescriptor)
{
    safebuf *b = safebuf_new(6);
    safebuf_write_str(b, 0, "abc", "f", 1);
    const class_descriptor *d = safe_buf_descriptor();
    EXPECT_STREQ(d->type_name, "safe_buf");
    // Code working through this descriptor has to do without compare, hash and to_string.
    EXPECT_EQ(d->compare, nullptr);
    EXPECT_EQ(d->hash, nullptr);
    EXPECT_EQ(d->to_string, nullptr);
    auto *copy = static_cast<safebuf *>(d->copy(b));
    EXPECT_EQ(copy->size, 6u);
    // The copy has all the bytes but starts with used at 0, so the length does not travel with it.
    EXPECT_EQ(copy->used, 0u);
    EXPECT_EQ(std::memcmp(copy->data, b->data, 6), 0);
    // Returns a separate block with all 6 bytes, not just the 3 used; the caller releases it with
    // jx_free.
    unsigned char *data = safebuf_dup_data(b);
    EXPECT_EQ(std::memcmp(data, "abc\0\0\0", 6), 0);
    jx_free(data);
    EXPECT_EQ(safebuf_dup_data(nullptr), nullptr);
    d->destroy(copy);
    safebuf_free(b);
}

} // namespace

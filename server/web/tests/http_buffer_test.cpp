// Tests the connection request buffer: grown on demand, its text's
// terminating zero kept, back to its start size or released once a request
// is answered.
#include "server/web/http_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

constexpr std::size_t kLimit = 131072;

} // namespace

TEST(HttpBuffer, GrowsForALargeRequestAndShrinksBack)
{
    http_buffer b;
    EXPECT_EQ(b.data, nullptr);
    ASSERT_TRUE(http_buffer_reserve(&b, 100, kLimit));
    EXPECT_EQ(b.size, HTTP_BUFFER_START);
    EXPECT_STREQ(b.data, ""); // a new buffer is the empty text
    EXPECT_EQ(b.data[b.size], 0);
    std::memset(b.data, 'a', 100);
    b.data[100] = '\0';

    // A request of 100,000 bytes: the buffer grows, its text and the zero
    // that ends it stay.
    ASSERT_TRUE(http_buffer_reserve(&b, 100000, kLimit));
    EXPECT_GE(b.size, 100000u);
    EXPECT_LE(b.size, kLimit);
    EXPECT_EQ(std::string(b.data), std::string(100, 'a'));
    EXPECT_EQ(b.data[b.size], 0);
    std::memset(b.data, 'b', 100000);

    // Answered with a pipelined request of 10 bytes left: start size again,
    // the kept bytes ended by a zero.
    std::memcpy(b.data, "GET / HTTP", 10);
    http_buffer_shrink(&b, 10);
    EXPECT_EQ(b.size, HTTP_BUFFER_START);
    EXPECT_STREQ(b.data, "GET / HTTP");

    // Nothing left: a waiting connection holds no buffer.
    http_buffer_shrink(&b, 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
    http_buffer_free(&b);
}

TEST(HttpBuffer, LimitAndEdges)
{
    http_buffer b;
    // Up to the limit exactly, not one byte more; a refusal changes nothing.
    ASSERT_TRUE(http_buffer_reserve(&b, kLimit, kLimit));
    EXPECT_EQ(b.size, kLimit);
    b.data[kLimit] = '\0';
    char *held = b.data;
    EXPECT_FALSE(http_buffer_reserve(&b, kLimit + 1, kLimit));
    EXPECT_EQ(b.data, held);
    EXPECT_EQ(b.size, kLimit);

    // A pipelined rest larger than the start size keeps its own size.
    std::memset(b.data, 'x', 9000);
    http_buffer_shrink(&b, 9000);
    EXPECT_EQ(b.size, 9000u);
    EXPECT_EQ(std::string(b.data, 9000), std::string(9000, 'x'));
    EXPECT_EQ(b.data[9000], 0);
    http_buffer_free(&b);

    // An empty reserve still gives a buffer with its terminating zero.
    ASSERT_TRUE(http_buffer_reserve(&b, 0, kLimit));
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.data[0], 0);
    http_buffer_free(&b);
    http_buffer_shrink(&b, 5); // nothing held: nothing to do
    EXPECT_EQ(b.data, nullptr);
}

// A start-size buffer given back is taken by the next connection's request
// as a new one: empty, with its terminating zero, and never for a request
// that needs more or a limit below the start size.
TEST(HttpBuffer, BufferGivenBackStartsEmptyForTheNext)
{
    http_buffer first;
    ASSERT_TRUE(http_buffer_reserve(&first, 100, 1 << 20));
    std::memset(first.data, 'x', HTTP_BUFFER_START);
    char *held = first.data;
    http_buffer_free(&first);
    EXPECT_EQ(first.data, nullptr);

    http_buffer small;
    ASSERT_TRUE(http_buffer_reserve(&small, 10, 100)); // a limit below the start size
    EXPECT_EQ(small.size, 100u);
    http_buffer next;
    ASSERT_TRUE(http_buffer_reserve(&next, 0, 1 << 20));
    EXPECT_EQ(next.data, held);
    EXPECT_EQ(next.size, HTTP_BUFFER_START);
    EXPECT_EQ(next.data[0], 0);
    EXPECT_EQ(next.data[HTTP_BUFFER_START], 0);
    http_buffer_free(&next);
    http_buffer_free(&small);

    http_buffer large;
    ASSERT_TRUE(http_buffer_reserve(&large, 3 * HTTP_BUFFER_START, 1 << 20));
    EXPECT_GE(large.size, 3 * HTTP_BUFFER_START);
    EXPECT_EQ(large.data[0], 0);
    http_buffer_free(&large);
}

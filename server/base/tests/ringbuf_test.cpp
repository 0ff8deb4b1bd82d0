// Tests the byte ring buffer: filling, reading and wrapping.
#include "server/base/ringbuf.h"

#include <gtest/gtest.h>

namespace
{

// With four slots, the first write stores "abcd" and brings the write position back to 0. Three
// reads leave 'd' at index 3, so the next two bytes go to indexes 0 and 1, which is why write_pos
// is then 2.
TEST(RingbufTest, FillsReadsAndWraps)
{
    ringbuf *rb = ringbuf_new(4);
    EXPECT_EQ(ringbuf_write(rb, "abcdef", 6), 4u);
    EXPECT_EQ(ringbuf_write(rb, "x", 1), 0u); // full
    EXPECT_EQ(ringbuf_read_byte(rb), 'a');
    EXPECT_EQ(ringbuf_read_byte(rb), 'b');
    EXPECT_EQ(ringbuf_read_byte(rb), 'c');
    EXPECT_EQ(ringbuf_write(rb, "\xE4g", 2), 2u); // wraps around the end
    EXPECT_EQ(rb->write_pos, 2u);
    EXPECT_EQ(ringbuf_read_byte(rb), 'd');
    EXPECT_EQ(ringbuf_read_byte(rb), 0xE4); // bytes come back unsigned
    EXPECT_EQ(ringbuf_read_byte(rb), 'g');
    EXPECT_EQ(ringbuf_read_byte(rb), -1);
    EXPECT_EQ(rb->count, 0u);
    ringbuf_free(rb);
    ringbuf_free(nullptr);
}

TEST(RingbufTest, LongRunOfSmallWrites)
{
    // Five slots and three-byte writes share no factor, so the start moves through 0, 3, 1, 4, 2.
    // Starting at 3 or 4, a write is split across the end.
    ringbuf *rb = ringbuf_new(5);
    int expected = 0;
    for (int round = 0; round < 50; ++round) {
        unsigned char bytes[3] = {static_cast<unsigned char>(round * 3),
                                  static_cast<unsigned char>(round * 3 + 1),
                                  static_cast<unsigned char>(round * 3 + 2)};
        ASSERT_EQ(ringbuf_write(rb, bytes, 3), 3u);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(ringbuf_read_byte(rb), (expected++) & 0xFF);
    }
    ringbuf_free(rb);
}

} // namespace

/*
 * Bytes enter at write_pos and leave at read_pos, both wrapping at size, while count alone tells a
 * full buffer from an empty one.
 */
#include "server/base/ringbuf.h"

#include <algorithm>
#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

ringbuf *ringbuf_new(std::uint32_t size)
{
    // Only size and data are set below: the positions and count rely on this memory being zeroed.
    auto *rb = static_cast<ringbuf *>(jx_calloc(sizeof(ringbuf) + size));
    rb->size = size;
    rb->data = reinterpret_cast<unsigned char *>(rb + 1);
    return rb;
}

void ringbuf_free(ringbuf *rb)
{
    if (rb)
        jx_free(rb);
}

std::size_t ringbuf_write(ringbuf *rb, const void *bytes, std::size_t count)
{
    JX_ASSERT(rb && (bytes || count == 0));
    const auto *in = static_cast<const unsigned char *>(bytes);
    std::size_t copied = 0;
    // At most two runs: up to the end of the data, then from its start.
    while (copied < count && rb->count < rb->size) {
        // With size 8, write_pos 6, count 3 and 5 bytes given, the first run is 2 bytes, the
        // second 3 from position 0.
        std::size_t run =
            std::min<std::size_t>({count - copied, rb->size - rb->count, rb->size - rb->write_pos});
        std::memcpy(rb->data + rb->write_pos, in + copied, run);
        rb->write_pos = static_cast<std::uint32_t>((rb->write_pos + run) % rb->size);
        rb->count += static_cast<std::uint32_t>(run);
        copied += run;
    }
    return copied;
}

int ringbuf_read_byte(ringbuf *rb)
{
    JX_ASSERT(rb);
    if (rb->count == 0)
        return -1;
    // The data is unsigned, so a byte 255 stays distinct from the -1 of an empty buffer.
    int byte = rb->data[rb->read_pos];
    rb->read_pos = (rb->read_pos + 1) % rb->size;
    --rb->count;
    return byte;
}

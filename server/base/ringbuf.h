// Byte ring buffer of a fixed size (a control connection's input before it
// is cut into lines).  Header and data are one allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct ringbuf {
    std::uint32_t size;      // capacity in bytes
    std::uint32_t read_pos;  // next byte to read
    std::uint32_t write_pos; // next byte to write
    std::uint32_t count;     // bytes held
    unsigned char *data;     // size bytes, right after the header
};

ringbuf *ringbuf_new(std::uint32_t size);
void ringbuf_free(ringbuf *rb);
// Copies as many bytes as fit; returns their number (the caller keeps the rest).
std::size_t ringbuf_write(ringbuf *rb, const void *bytes, std::size_t count);
// Next byte 0..255, or -1 when empty.
int ringbuf_read_byte(ringbuf *rb);

// Fixed-size byte buffer whose copy operations print
// "safe_buf warning <file>:<line>" on standard error, naming the caller's
// source position, instead of overflowing.  Copies return 1 when done and 0
// otherwise.
#pragma once

#include <cstdint>

#include "server/base/class_descriptor.h"

struct safebuf {
    unsigned char *data; // size bytes, zero-filled when made
    std::uint32_t size;  // fixed at creation
    std::uint32_t used;  // end of the last write (position + count)
};

// size 0: none.
safebuf *safebuf_new(std::uint32_t size);
void safebuf_free(safebuf *b);
void safebuf_clear(safebuf *b);
// Same size and bytes; the copy's used length starts at 0.
safebuf *safebuf_clone(const safebuf *b);

void safebuf_warning(const char *file, int line);

// count 0: 0 without warning; position + count must stay below size.
int safebuf_write(safebuf *b, std::uint32_t position, const void *source, std::uint32_t count,
                  const char *file, int line);
int safebuf_write_bytes(safebuf *b, std::uint32_t position, const void *source, std::uint32_t count,
                        const char *file, int line);
// The text's bytes without its terminator.
int safebuf_write_str(safebuf *b, std::uint32_t position, const char *text, const char *file, int line);
// count bytes of text from offset.
int safebuf_write_substr(safebuf *b, std::uint32_t position, const char *text, std::uint32_t offset,
                         std::uint32_t count, const char *file, int line);
// The rest of text from offset.
int safebuf_write_tail(safebuf *b, std::uint32_t position, const char *text, std::uint32_t offset,
                       const char *file, int line);
// Zero-fills dest, then copies all size bytes when dest_size is not smaller.
int safebuf_read(const safebuf *b, void *dest, std::uint32_t dest_size, const char *file, int line);
// Zero-fills dest, then copies used + 1 bytes when they fit.
int safebuf_read_str(const safebuf *b, char *dest, std::uint32_t dest_size, const char *file, int line);
// New copy of all size bytes (jx_free it); none for none.
unsigned char *safebuf_dup_data(const safebuf *b);
// The byte below size, else warning and 0.
signed char safebuf_byte_at(const safebuf *b, std::uint32_t index, const char *file, int line);
// used = count when count < size (1), else 0 without warning.
int safebuf_set_length(safebuf *b, std::uint32_t count);

// Descriptor "safe_buf": destroy and copy only.
const class_descriptor *safe_buf_descriptor();

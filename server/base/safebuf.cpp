/*
 * Holds raw bytes in a block whose size is set once, and refuses a copy that does not fit instead
 * of cutting it short. The write variants work out a source and a byte count and leave the copying
 * to safebuf_write, which also moves used. Writes and safebuf_set_length keep used below size, and
 * safebuf_read_str depends on that.
 */
#include "server/base/safebuf.h"

#include <cstdio>
#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

safebuf *safebuf_new(std::uint32_t size)
{
    if (size == 0)
        return nullptr;
    safebuf *b = jx_new(safebuf);
    b->data = static_cast<unsigned char *>(jx_calloc(size));
    b->size = size;
    b->used = 0;
    return b;
}

void safebuf_free(safebuf *b)
{
    if (!b)
        return;
    jx_free(b->data);
    jx_free(b);
}

void safebuf_clear(safebuf *b)
{
    JX_ASSERT(b);
    std::memset(b->data, 0, b->size);
    b->used = 0;
}

safebuf *safebuf_clone(const safebuf *b)
{
    JX_ASSERT(b);
    // The size cannot be 0 here, because safebuf_new makes no buffer of that size, so a real
    // buffer comes back.
    safebuf *copy = safebuf_new(b->size);
    std::memcpy(copy->data, b->data, b->size);
    return copy;
}

void safebuf_warning(const char *file, int line)
{
    std::fprintf(stderr, "safe_buf warning %s:%i\n", file, line);
}

int safebuf_write(safebuf *b, std::uint32_t position, const void *source, std::uint32_t count,
                  const char *file, int line)
{
    JX_ASSERT(b);
    if (count == 0)
        return 0;
    // One byte stays free after every write.
    if (std::uint64_t(position) + count >= b->size) {
        // With size 10, four bytes at position 5 end at 9 and pass, while five would end at 10 and
        // are refused. The 64-bit sum keeps a large position from wrapping round to a small one.
        safebuf_warning(file, line);
        return 0;
    }
    JX_ASSERT(source);
    std::memcpy(b->data + position, source, count);
    // This is the end of the latest write, not the highest byte ever written: 3 bytes at position
    // 0 after a longer text set used to 3.
    b->used = position + count;
    return 1;
}

int safebuf_write_bytes(safebuf *b, std::uint32_t position, const void *source, std::uint32_t count,
                        const char *file, int line)
{
    return safebuf_write(b, position, source, count, file, line);
}

int safebuf_write_str(safebuf *b, std::uint32_t position, const char *text, const char *file, int line)
{
    JX_ASSERT(text);
    std::size_t length = std::strlen(text);
    // The cast below would keep just the low 32 bits of a longer length and could make it seem to
    // fit.
    if (length > UINT32_MAX) {
        safebuf_warning(file, line);
        return 0;
    }
    return safebuf_write(b, position, text, static_cast<std::uint32_t>(length), file, line);
}

int safebuf_write_substr(safebuf *b, std::uint32_t position, const char *text, std::uint32_t offset,
                         std::uint32_t count, const char *file, int line)
{
    JX_ASSERT(text);
    std::size_t length = std::strlen(text);
    // The first test keeps length - offset from wrapping. For a text of 5 bytes and offset 3, a
    // count of 2 passes and 3 is refused.
    if (offset >= length || length < count || length - offset < count) {
        safebuf_warning(file, line);
        return 0;
    }
    return safebuf_write(b, position, text + offset, count, file, line);
}

int safebuf_write_tail(safebuf *b, std::uint32_t position, const char *text, std::uint32_t offset,
                       const char *file, int line)
{
    JX_ASSERT(b && text);
    std::size_t length = std::strlen(text);
    // A rest that passes is shorter than size, so the cast below loses nothing. An offset equal to
    // the length can pass as an empty rest, for which safebuf_write returns 0 without a warning.
    if (length < offset || std::uint64_t(length - offset) + position >= b->size) {
        safebuf_warning(file, line);
        return 0;
    }
    return safebuf_write(b, position, text + offset, static_cast<std::uint32_t>(length - offset), file, line);
}

int safebuf_read(const safebuf *b, void *dest, std::uint32_t dest_size, const char *file, int line)
{
    JX_ASSERT(b && dest);
    // Done before the size test, so a refused read leaves zeros in dest rather than old bytes.
    std::memset(dest, 0, dest_size);
    if (dest_size < b->size) {
        safebuf_warning(file, line);
        return 0;
    }
    std::memcpy(dest, b->data, b->size);
    return 1;
}

int safebuf_read_str(const safebuf *b, char *dest, std::uint32_t dest_size, const char *file, int line)
{
    JX_ASSERT(b && dest);
    std::memset(dest, 0, dest_size);
    if (dest_size < std::uint64_t(b->used) + 1) {
        safebuf_warning(file, line);
        return 0;
    }
    // used stays below size, so the byte after the used ones is inside the data.
    std::memcpy(dest, b->data, b->used + 1);
    return 1;
}

unsigned char *safebuf_dup_data(const safebuf *b)
{
    if (!b)
        return nullptr;
    auto *copy = static_cast<unsigned char *>(jx_alloc(b->size));
    std::memcpy(copy, b->data, b->size);
    return copy;
}

signed char safebuf_byte_at(const safebuf *b, std::uint32_t index, const char *file, int line)
{
    JX_ASSERT(b);
    // The limit is size, not used, so bytes past the last write can be read too. Bytes from 0x80
    // up come back negative.
    if (index >= b->size) {
        safebuf_warning(file, line);
        return 0;
    }
    return static_cast<signed char>(b->data[index]);
}

int safebuf_set_length(safebuf *b, std::uint32_t count)
{
    JX_ASSERT(b);
    // A count equal to size is refused because safebuf_read_str copies one byte more than used.
    if (count >= b->size)
        return 0;
    b->used = count;
    return 1;
}

namespace
{

void sb_destroy(void *value)
{
    safebuf_free(static_cast<safebuf *>(value));
}
void *sb_copy(const void *value)
{
    return safebuf_clone(static_cast<const safebuf *>(value));
}

// There is no compare function, so s_vector_set leaves its modified flag alone when one buffer
// replaces another.
const class_descriptor safe_buf = {sb_destroy, nullptr,    nullptr,        sb_copy,
                                   nullptr,    "safe_buf", sizeof(safebuf)};

} // namespace

const class_descriptor *safe_buf_descriptor()
{
    return &safe_buf;
}

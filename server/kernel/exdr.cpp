/*
 * Turns lists of values into big-endian bytes under a format string, and back again. All writing
 * goes through write_values, where the writer cursor passed in decides whether output is
 * unbounded, fatal on overflow or merely counted once it no longer fits. All reading goes through
 * read_values, which either copies texts and blocks or points into the body, and undoes its
 * pointers and allocations on failure. In both directions a size letter sets the length that the
 * next block letter uses, so the size must come first.
 */
#include "server/kernel/exdr.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_memtxn.h"

#include <cstring>

namespace
{

// Has to list the same letters as the switch in write_values: a letter added only here would use
// up a value and write nothing.
bool takes_value(char letter)
{
    switch (letter) {
    case 'b':
    case 'c':
    case 'B':
    case 'd':
    case 'w':
    case 'l':
    case 'q':
    case 's':
    case 'm':
    case 'M':
    case 'h':
    case 'H':
        return true;
    default:
        return false;
    }
}

// Output cursor: counts, writes, and in bounded mode refuses to pass the
// end: fatally, or (fitting) by going on counting without writing.
struct writer {
    unsigned char *out;
    std::size_t pos;
    std::size_t limit; // SIZE_MAX when unbounded
    bool bounded;
    bool fitting = false;

    // While out is set, pos never exceeds limit, so the subtraction cannot wrap. Once out is
    // dropped pos may pass limit, which is why out is tested first.
    void need(std::size_t bytes)
    {
        if (!bounded || !out || bytes <= limit - pos)
            return;
        JX_ASSERT(fitting);
        // Dropping out for good also keeps later, smaller items from being written after a gap.
        out = nullptr;
    }
    // A size's block, checked before the size is written; a fitting write
    // checks only what it writes (a size need not be followed by its block).
    void need_ahead(std::size_t bytes)
    {
        if (!fitting)
            need(bytes);
    }
    // Most significant byte first: 0x0102 with width 2 gives 01, then 02. The position advances
    // even without a buffer, which is how a counting run gets its total.
    void put(std::uint64_t value, unsigned width)
    {
        if (out)
            for (unsigned i = 0; i < width; ++i)
                out[pos + i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
        pos += width;
    }
    void put_bytes(const void *data, std::size_t n)
    {
        // An empty block may come with a null pointer, which must not reach memcpy.
        if (out && n)
            std::memcpy(out + pos, data, n);
        pos += n;
    }
};

} // namespace

namespace
{

std::size_t write_values(writer w, const char *format, const exdr_value *values, std::size_t count)
{
    JX_ASSERT(format);
    std::size_t next = 0;
    // Carries the size from m or h to the block letter. A three-byte block under "mM" gives 00 03
    // and the three bytes, five in all. It is not cleared afterwards, so a second block without
    // its own size would use the same length.
    std::uint64_t length = 0;
    for (const char *f = format; *f; ++f) {
        if (!takes_value(*f))
            continue;
        // Catches too few values for the format; the check after the loop catches too many.
        JX_ASSERT(next < count);
        const exdr_value &v = values[next++];
        switch (*f) {
        case 'b':
        case 'c':
            JX_ASSERT(!v.is_pointer);
            w.need(1);
            w.put(v.number & 0xFF, 1);
            break;
        case 'B':
        case 'd':
        case 'w':
            JX_ASSERT(!v.is_pointer);
            w.need(2);
            w.put(v.number & 0xFFFF, 2);
            break;
        case 'l':
        case 'q':
            JX_ASSERT(!v.is_pointer);
            w.need(4);
            w.put(v.number & 0xFFFFFFFF, 4);
            break;
        case 's': {
            JX_ASSERT(v.is_pointer);
            const char *text = static_cast<const char *>(v.pointer);
            std::size_t n = text ? std::strlen(text) : 0;
            w.need(n + 1);
            w.put_bytes(text ? text : "", n + 1);
            break;
        }
        case 'm':
            // A larger size would write a header that disagrees with the block.
            JX_ASSERT(!v.is_pointer && v.number <= 0xFFFF);
            length = v.number;
            w.need(2);
            // With 10 bytes left and a length of 9, the size alone would fit but the 11 bytes
            // together do not, so bounded mode stops before writing a header without its block.
            w.need_ahead(2 + length);
            w.put(length, 2);
            break;
        case 'h':
            JX_ASSERT(!v.is_pointer && v.number <= 0xFFFFFFFF);
            length = v.number;
            w.need(4);
            w.need_ahead(4 + length);
            w.put(length, 4);
            break;
        case 'M':
        case 'H':
            JX_ASSERT(v.is_pointer);
            JX_ASSERT(v.pointer || length == 0);
            w.need(length);
            w.put_bytes(v.pointer, length);
            break;
        }
    }
    JX_ASSERT(next == count);
    return w.pos;
}

} // namespace

// With bounds given, buffer is ignored. Without them nothing limits the write, so a non-null
// buffer must be large enough; a null one gives the size needed.
std::size_t exdr_write_values(unsigned char *buffer, const exdr_buffer *bounds, const char *format,
                              const exdr_value *values, std::size_t count)
{
    if (!bounds)
        return write_values(writer{buffer, 0, SIZE_MAX, false}, format, values, count);
    JX_ASSERT(bounds->data);
    return write_values(writer{bounds->data, 0, bounds->size, true}, format, values, count);
}

// A result above bounds->size means the values did not fit. For "qq" and a 5-byte buffer the first
// number is written, the second is only counted, and 8 is returned.
std::size_t exdr_fit_values(const exdr_buffer *bounds, const char *format, const exdr_value *values,
                            std::size_t count)
{
    JX_ASSERT(bounds && bounds->data);
    return write_values(writer{bounds->data, 0, bounds->size, true, true}, format, values, count);
}

namespace
{

// In place, a text or block target is pointed into the body instead of
// being copied.
int read_values(const void *body, std::size_t size, const char *format, const exdr_target *targets,
                std::size_t count, bool in_place)
{
    JX_ASSERT(body && format);
    const auto *in = static_cast<const unsigned char *>(body);
    std::size_t pos = 0;
    std::size_t length = 0;
    std::size_t next = 0;
    jx_mem_txn txn;
    jx_mem_txn_begin(&txn);

    // A target this call pointed at a new block, or into the body, points at
    // none again.
    auto fail = [&]() {
        // Only targets reached so far are visited. Those with a width hold numbers and keep what
        // was stored.
        for (std::size_t i = 0; i < next; ++i) {
            const exdr_target &t = targets[i];
            if (!t.address || t.width != 0)
                continue;
            void *block = nullptr;
            std::memcpy(&block, t.address, sizeof block);
            const auto *at = static_cast<const unsigned char *>(block);
            if (in_place && at >= in && at < in + size) {
                block = nullptr;
                std::memcpy(t.address, &block, sizeof block);
                continue;
            }
            // Only a pointer to a block of this transaction is reset, so a buffer supplied by the
            // caller stays in place. This must precede the rollback, while the block list can
            // still be searched.
            for (std::size_t b = 0; block && b < txn.count; ++b) {
                if (txn.blocks[b] == block) {
                    block = nullptr;
                    std::memcpy(t.address, &block, sizeof block);
                }
            }
        }
        jx_mem_txn_rollback(&txn);
        return -1;
    };
    // Does no bounds check itself; the caller must first make sure that width bytes remain.
    auto number = [&](unsigned width) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | in[pos + i];
        pos += width;
        return value;
    };
    auto store = [](const exdr_target &t, std::uint64_t value, unsigned width) {
        if (!t.address)
            return;
        JX_ASSERT(t.width == width);
        switch (width) {
        case 1:
            *static_cast<std::uint8_t *>(t.address) = static_cast<std::uint8_t>(value);
            break;
        case 2: {
            auto v = static_cast<std::uint16_t>(value);
            std::memcpy(t.address, &v, 2);
            break;
        }
        default: {
            auto v = static_cast<std::uint32_t>(value);
            std::memcpy(t.address, &v, 4);
            break;
        }
        }
    };
    // Copies n bytes into the memory the target points at, or into a new
    // block of exactly n bytes when it points at none.
    auto store_bytes = [&](const exdr_target &t, const unsigned char *data, std::size_t n) {
        if (!t.address)
            return;
        JX_ASSERT(t.width == 0);
        if (in_place) {
            const void *view = data;
            std::memcpy(t.address, &view, sizeof view);
            return;
        }
        // A non-null pointer counts as the caller's own memory and must have room for n bytes, so
        // pointer targets have to be initialised before the call.
        void *dest = nullptr;
        std::memcpy(&dest, t.address, sizeof dest);
        if (!dest) {
            dest = jx_mem_txn_alloc(&txn, n);
            std::memcpy(t.address, &dest, sizeof dest);
        }
        std::memcpy(dest, data, n);
    };

    for (const char *f = format; *f; ++f) {
        // Unlike the writer, every letter takes a target here, even one that reads no bytes.
        JX_ASSERT(next < count);
        const exdr_target &t = targets[next++];
        unsigned width = 0;
        switch (*f) {
        case 'b':
        case 'c':
            width = 1;
            break;
        case 'B':
        case 'd':
        case 'w':
        case 'm':
            width = 2;
            break;
        case 'l':
        case 'q':
        case 'h':
            width = 4;
            break;
        case 's': {
            // The search stops at the end of the body, so a text without its NUL fails instead of
            // running on. The length n below includes the NUL.
            const void *nul = std::memchr(in + pos, 0, size - pos);
            if (!nul)
                return fail();
            std::size_t n = static_cast<const unsigned char *>(nul) - (in + pos) + 1;
            store_bytes(t, in + pos, n);
            pos += n;
            continue;
        }
        case 'M':
        case 'H':
            // Compared with what remains, since pos + length could wrap where size_t is 32 bits
            // wide.
            if (length > size - pos)
                return fail();
            // An empty block leaves its target untouched, so a null pointer stays null and nothing
            // is allocated.
            if (length)
                store_bytes(t, in + pos, length);
            pos += length;
            continue;
        default:
            continue;
        }
        if (width > size - pos)
            return fail();
        std::uint64_t value = number(width);
        // Kept even when the target is null, so a caller can skip the size and still read the
        // block.
        if (*f == 'm' || *f == 'h')
            length = value;
        store(t, value, width);
    }
    // Checks targets against letters only; bytes left over at the end of the body are not an
    // error.
    JX_ASSERT(next == count);
    jx_mem_txn_commit(&txn);
    return 0;
}

} // namespace

int exdr_read_values(const void *body, std::size_t size, const char *format, const exdr_target *targets,
                     std::size_t count)
{
    return read_values(body, size, format, targets, count, false);
}

// Shares the decoder with exdr_read_values; the final flag alone selects pointing into the body
// over copying.
int exdr_view_values(const void *body, std::size_t size, const char *format, const exdr_target *targets,
                     std::size_t count)
{
    return read_values(body, size, format, targets, count, true);
}

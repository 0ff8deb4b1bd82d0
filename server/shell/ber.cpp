/*
 * Decodes and encodes the tag, length and content elements of LDAP messages. When reading,
 * ber_read_tag and ber_read_length move the cursor, and the element readers built on them put it
 * back on failure, so that a caller can try another kind of element at the same place. When
 * writing, all octets pass through ber_write_byte or ber_write_bytes, which choose between the
 * body and an open reservation. A buffer goes through init, body, reserve, envelope, and then
 * rewind or free.
 */
#include "server/shell/ber.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

void ber_reader_init(ber_reader *r, const void *data, std::size_t size)
{
    r->start = static_cast<const unsigned char *>(data);
    r->end = r->start + size;
    r->pos = r->start;
}

// Splits one octet without shifting, so the results compare directly with the BER_ constants: 0x30
// gives class 0, constructed 0x20 and number 16. On failure the cursor and the outputs are
// untouched.
int ber_read_tag(ber_reader *r, int *cls, int *constructed, int *number)
{
    if (r->pos >= r->end)
        return 0;
    const unsigned char c = *r->pos;
    if ((c & 0x1F) == 0x1F) // multi-octet tag numbers never occur in LDAP
        return 0;
    ++r->pos;
    *cls = c & 0xC0;
    *constructed = c & BER_CONSTRUCTED;
    *number = c & 0x1F;
    return 1;
}

// Below 128 the octet is the length itself; otherwise its low bits count the octets that follow,
// so 82 01 00 gives 256. A successful length fits the remaining data, which lets callers add it to
// the cursor unchecked. On failure the cursor may already have moved, so callers restore it.
int ber_read_length(ber_reader *r, long *length)
{
    if (r->pos >= r->end)
        return 0;
    const unsigned char c = *r->pos++;
    unsigned long len = c;
    if (c & 0x80) {
        const int n = c & 0x7F;
        if (n == 0 || n > 4 || r->end - r->pos < n) // indefinite or too wide
            return 0;
        len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | *r->pos++;
    }
    if (len > static_cast<unsigned long>(r->end - r->pos))
        return 0;
    *length = static_cast<long>(len);
    return 1;
}

int ber_read_element(ber_reader *r, int *cls, int *constructed, int *number, const unsigned char **content,
                     long *length)
{
    const unsigned char *save = r->pos;
    if (!ber_read_tag(r, cls, constructed, number) || !ber_read_length(r, length)) {
        r->pos = save;
        return 0;
    }
    *content = r->pos;
    r->pos += *length;
    return 1;
}

// Accepts any tag and hands its number back.
int ber_read_integer(ber_reader *r, int *number, long *value)
{
    const unsigned char *save = r->pos;
    int cls, cons;
    const unsigned char *p;
    long len;
    if (!ber_read_element(r, &cls, &cons, number, &p, &len))
        return 0;
    if (len == 0) {
        r->pos = save;
        return 0;
    }
    const bool negative = p[0] & 0x80;
    const unsigned char pad = negative ? 0xFF : 0x00;
    long i = 0;
    // Skips leading octets that only repeat the sign: 00 00 05 shrinks to 05, but 00 FF keeps its
    // zero, without which 255 would read as negative.
    while (i < len - 1 && p[i] == pad && ((p[i + 1] & 0x80) != 0) == negative)
        ++i;
    // Allows four octets, or five if the first is a sign octet that has to stay, as in 00 80 00 00
    // 00.
    if (len - i > 4 + (p[i] == pad ? 1 : 0)) {
        r->pos = save;
        return 0;
    }
    // Starting at -1 extends the sign: FF 7F becomes -1 and then -1 * 256 + 127 = -129.
    long long v = negative ? -1 : 0;
    for (; i < len; ++i)
        v = v * 256 + p[i];
    *value = static_cast<long>(v);
    return 1;
}

// Compares the whole tag octet, so class and constructed bits must match as well as the number.
int ber_expect_integer(ber_reader *r, int number, long *value)
{
    const unsigned char *save = r->pos;
    if (r->pos >= r->end || *r->pos != number) {
        return 0;
    }
    int got;
    if (!ber_read_integer(r, &got, value)) {
        r->pos = save;
        return 0;
    }
    return 1;
}

// Leaves the cursor on the first content octet instead of skipping the content, so that the caller
// can read the nested elements next.
int ber_expect_constructed(ber_reader *r, int number, long *length)
{
    const unsigned char *save = r->pos;
    if (r->pos >= r->end || *r->pos != (BER_CONSTRUCTED | number))
        return 0;
    ++r->pos;
    if (!ber_read_length(r, length)) {
        r->pos = save;
        return 0;
    }
    return 1;
}

// The text has no terminating zero; its end is known only from len.
int ber_read_octet_string(ber_reader *r, ber_string *out)
{
    const unsigned char *save = r->pos;
    if (r->pos >= r->end || *r->pos != BER_TAG_OCTET_STRING)
        return 0;
    ++r->pos;
    long len;
    if (!ber_read_length(r, &len)) {
        r->pos = save;
        return 0;
    }
    out->len = static_cast<int>(len);
    out->text = reinterpret_cast<const char *>(r->pos);
    r->pos += len;
    return 1;
}

int ber_buf_init(ber_buf *b, std::size_t size, std::size_t header)
{
    assert(header < size && "ber_buf header area must be smaller than the buffer");
    // Repeats the assertion's check, because assert is compiled out when NDEBUG is defined.
    if (header >= size)
        std::abort();
    *b = ber_buf{};
    b->data = static_cast<unsigned char *>(std::calloc(size, 1));
    if (!b->data)
        return 0;
    b->size = size;
    b->header = header;
    b->start = header;
    b->pos = header;
    return 1;
}

// Resetting the fields clears the pointer, so freeing the same buffer again does nothing.
void ber_buf_free(ber_buf *b)
{
    std::free(b->data);
    *b = ber_buf{};
}

void ber_buf_rewind(ber_buf *b)
{
    b->start = b->header;
    b->pos = b->header;
    b->reserve_left = 0;
    b->reserve_pos = 0;
    b->reserved = 0;
    b->overflow = 0;
}

int ber_buf_reserve(ber_buf *b, std::size_t n)
{
    if (b->reserve_left != 0)
        std::abort(); // a reservation is still being written: a coding error
    if (n == 0 || n > b->start) {
        b->overflow = 1;
        return 0;
    }
    // With a header area of 32 and an envelope of 7 octets the message now starts at 25, and the
    // next 7 octets written fill 25 to 31.
    b->start -= n;
    b->reserve_pos = b->start;
    b->reserve_left = n;
    b->reserved = 1;
    return 1;
}

int ber_write_byte(ber_buf *b, unsigned char c)
{
    if (!b)
        return 1;
    // An open reservation takes the octet first. Once it is full, reserved stays set, so a further
    // octet counts as overflow and cannot land behind the body.
    if (b->reserve_left) {
        b->data[b->reserve_pos++] = c;
        --b->reserve_left;
    } else if (b->data && !b->reserved && b->pos < b->size) {
        b->data[b->pos++] = c;
    } else {
        b->overflow = 1;
    }
    return 1;
}

int ber_write_bytes(ber_buf *b, const void *data, std::size_t n)
{
    if (b) {
        const auto *p = static_cast<const unsigned char *>(data);
        if (!b->reserved && b->data && b->size - b->pos >= n) {
            std::memcpy(b->data + b->pos, p, n);
            b->pos += n;
        } else {
            // Octet by octet, as the bytes may fill a reservation or run into the buffer's end,
            // where the rest is dropped and flagged.
            for (std::size_t i = 0; i < n; ++i)
                ber_write_byte(b, p[i]);
        }
    }
    return static_cast<int>(n);
}

namespace
{

// A length's octets (at most five) into out; their number.
int encode_length(unsigned char *out, std::size_t length)
{
    if (length < 128) {
        out[0] = static_cast<unsigned char>(length);
        return 1;
    }
    // Finds the fewest octets that hold the length: 300 needs two and is written as 82 01 2C.
    int n = 1;
    while (n < 4 && (length >> (8 * n)) != 0)
        ++n;
    out[0] = static_cast<unsigned char>(0x80 | n);
    for (int i = n - 1; i >= 0; --i)
        out[n - i] = static_cast<unsigned char>(length >> (8 * i));
    return n + 1;
}

} // namespace

int ber_write_length(ber_buf *b, std::size_t length)
{
    unsigned char octets[5];
    const int n = encode_length(octets, length);
    return ber_write_bytes(b, octets, static_cast<std::size_t>(n));
}

int ber_write_tag(ber_buf *b, int tag)
{
    ber_write_byte(b, static_cast<unsigned char>(tag));
    return 1;
}

// Tag and length go out in one copy: an entry has a header per attribute
// and per value.
int ber_write_header(ber_buf *b, int tag, std::size_t length)
{
    unsigned char octets[6];
    octets[0] = static_cast<unsigned char>(tag);
    const int n = 1 + encode_length(octets + 1, length);
    return ber_write_bytes(b, octets, static_cast<std::size_t>(n));
}

int ber_write_integer(ber_buf *b, int tag, long value)
{
    const auto v = static_cast<std::uint32_t>(value);
    int n = 4;
    while (n > 1 && ((v >> (8 * (n - 1))) & 0xFF) == 0)
        --n;
    // A set top bit would make the number read as negative, so a zero octet goes in front: 128 has
    // the content 00 80.
    const bool pad = (v >> (8 * (n - 1))) & 0x80;
    const int len = n + (pad ? 1 : 0);
    int out = ber_write_header(b, tag, len);
    if (pad)
        ber_write_byte(b, 0);
    for (int i = n - 1; i >= 0; --i)
        ber_write_byte(b, static_cast<unsigned char>(v >> (8 * i)));
    return out + len;
}

int ber_write_string(ber_buf *b, int tag, const char *text, long length)
{
    // A negative length means a zero-terminated text, and null then counts as empty.
    const std::size_t n = length < 0 ? (text ? std::strlen(text) : 0) : static_cast<std::size_t>(length);
    const int h = ber_write_header(b, tag, n);
    if (n)
        ber_write_bytes(b, text, n);
    return h + static_cast<int>(n);
}

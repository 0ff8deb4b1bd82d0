/*
 * Converts text between Latin-1 and UTF-8 into a new buffer sized for the worst case or by an
 * exact count. Both directions share the handling of the length and of a missing charset, which
 * turns the call into a plain copy. Encoding cannot fail, whereas decoding replaces what Latin-1
 * cannot hold and goes on. An explicit length allows zero bytes inside the text, and then the
 * output length is needed to find its end.
 */
#include "server/base/utf8.h"

#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

std::size_t text_length(const char *text, int length)
{
    return length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
}

// Copies exactly n bytes and adds the terminator itself, so the source need not have one.
char *plain_copy(const char *text, std::size_t n)
{
    char *out = static_cast<char *>(jx_alloc(n + 1));
    std::memcpy(out, text, n);
    out[n] = 0;
    return out;
}

bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

} // namespace

char *utf8_from_latin1(const char *text, int length, int *out_length, const char *charset)
{
    JX_ASSERT(text);
    std::size_t n = text_length(text, length);
    if (!charset)
        return plain_copy(text, n);
    // Each byte from 0x80 up grows to two, so counting them first gives the exact buffer size.
    std::size_t high = 0;
    for (std::size_t i = 0; i < n; ++i)
        high += static_cast<unsigned char>(text[i]) >= 0x80;
    char *out = static_cast<char *>(jx_alloc(n + high + 1));
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            // The top two bits go into the first byte and the lower six into the second: 0xE9
            // becomes 0xC3 0xA9.
            out[w++] = static_cast<char>(0xC0 | (b >> 6));
            out[w++] = static_cast<char>(0x80 | (b & 0x3F));
        } else {
            out[w++] = static_cast<char>(b);
        }
    }
    out[w] = 0;
    if (out_length)
        *out_length = static_cast<int>(w);
    return out;
}

char *utf8_to_latin1(const char *text, int length, int *out_length, const char *charset)
{
    JX_ASSERT(text);
    std::size_t n = text_length(text, length);
    if (!charset)
        return plain_copy(text, n);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    // Every step writes at most one byte for each byte it consumes, so the output is never longer
    // than the input.
    char *out = static_cast<char *>(jx_alloc(n + 1));
    std::size_t w = 0;
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = in[i];
        if (b < 0x80) {
            out[w++] = static_cast<char>(b);
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in
        // (the narrowed ranges exclude overlong forms, surrogates and code
        // points above U+10FFFF).
        std::size_t need;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            need = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            // Stray continuation byte or a byte that never starts a sequence.
            out[w++] = '?';
            ++i;
            continue;
        }
        std::size_t got = 1;
        while (got < need && i + got < n) {
            unsigned char c = in[i + got];
            // Only the second byte has a narrowed range; later ones need just the continuation
            // pattern.
            bool ok = got == 1 ? (c >= low && c <= high) : is_continuation(c);
            if (!ok)
                break;
            ++got;
        }
        // In E2 82 41 the third byte does not fit, so E2 82 becomes one '?' and 'A' is kept. If
        // the text ends after E2 82, nothing is written for them.
        if (got < need) {
            if (i + got == n)
                break;      // cut off by the end of the text: adds nothing
            out[w++] = '?'; // broken sequence: the next byte is read afresh
            i += got;
            continue;
        }
        if (need == 2) {
            unsigned code = ((b & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu);
            // C3 A9 yields 0xE9 and is kept, while C4 80 yields 0x100, the first code that does
            // not fit in a byte.
            out[w++] = code <= 0xFF ? static_cast<char>(code) : '?';
        } else {
            out[w++] = '?'; // beyond Latin-1
        }
        i += need;
    }
    out[w] = 0;
    if (out_length)
        *out_length = static_cast<int>(w);
    return out;
}

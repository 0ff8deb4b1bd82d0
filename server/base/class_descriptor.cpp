/*
 * Provides constant tables of compare, hash, copy and print functions for values held in a
 * pointer-sized slot. Numbers live in the slot word itself, so copying returns the word and their
 * tables have no destroy function. Strings are heap blocks that are duplicated on copy and freed
 * on destroy. The print functions return a new heap block when given no buffer and otherwise fill
 * the caller's buffer through descriptor_text.
 */
#include "server/base/class_descriptor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// Keeps the low 32 bits, so where pointers have 64 bits a sign-extended and a zero-extended -1
// both give 0xFFFFFFFF.
std::uint32_t word_u32(const void *word)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word));
}
std::int32_t word_i32(const void *word)
{
    return static_cast<std::int32_t>(word_u32(word));
}
// Reads the low 16 bits as signed: slot words 0xFFFF and 0xFFFFFFFF both give -1.
std::int16_t word_i16(const void *word)
{
    return static_cast<std::int16_t>(word_u32(word) & 0xFFFF);
}

// Compares instead of subtracting, because a difference such as 2147483647 - (-1) would overflow
// an int.
template <typename T> int order(T a, T b)
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

// Unsigned descriptors compare the slot words as unsigned numbers.
int int_compare(const void *a, const void *b)
{
    return order(word_u32(a), word_u32(b));
}
// Signed descriptors compare as signed numbers so that negatives sort first.
int int32_compare(const void *a, const void *b)
{
    return order(word_i32(a), word_i32(b));
}
int int16_compare(const void *a, const void *b)
{
    return order(word_i16(a), word_i16(b));
}

std::uint32_t int_hash(const void *word)
{
    return word_u32(word);
}
// Hash what the compare looks at, so equal values hash equal whichever way
// the caller widened them.
std::uint32_t int16_hash(const void *word)
{
    // Sign extension makes the words 0xFFFF and 0xFFFFFFFF both hash to 0xFFFFFFFF, in step with
    // int16_compare.
    return static_cast<std::uint32_t>(word_i16(word));
}

void *int_copy(const void *word)
{
    return const_cast<void *>(word);
}

// Prints formatted text: with no buffer into a new one of default_size
// bytes, else into the zero-filled buffer, at most size - 2 characters.
char *print_value(char *buffer, std::size_t size, std::size_t default_size, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

char *print_value(char *buffer, std::size_t size, std::size_t default_size, const char *format, ...)
{
    // Ample for the number formats used here; the longest result, "-2147483648", has 11
    // characters.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!buffer) {
        // The caller owns this block and must release it with jx_free; default_size has to include
        // the terminating zero.
        char *out = static_cast<char *>(jx_calloc(default_size));
        std::snprintf(out, default_size, "%s", text);
        return out;
    }
    return descriptor_text(text, buffer, size);
}

char *cint32_to_string(const void *word, char *buffer, std::size_t size)
{
    return print_value(buffer, size, 64, "%i", word_i32(word));
}
char *cuint32_to_string(const void *word, char *buffer, std::size_t size)
{
    return print_value(buffer, size, 64, "%u", word_u32(word));
}
char *cint16_to_string(const void *word, char *buffer, std::size_t size)
{
    return print_value(buffer, size, 64, "%hi", word_i16(word));
}
char *cuint16_to_string(const void *word, char *buffer, std::size_t size)
{
    return print_value(buffer, size, 64, "%hu", static_cast<unsigned short>(word_u32(word) & 0xFFFF));
}
char *cbyte_to_string(const void *word, char *buffer, std::size_t size)
{
    return print_value(buffer, size, 16, "%d", static_cast<int>(word_u32(word) & 0xFF));
}
char *cchar_to_string(const void *word, char *buffer, std::size_t size)
{
    // A zero byte ends the text at once, so it prints as an empty string.
    return print_value(buffer, size, 16, "%c", static_cast<int>(word_u32(word) & 0xFF));
}

void cstring_destroy(void *value)
{
    jx_free(value);
}

int cstring_compare(const void *a, const void *b)
{
    // Same order for none as the other text descriptors: none first.
    if (!a || !b)
        return order(a != nullptr, b != nullptr);
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Null hashes to 0 without reaching string_hash, which matches cstring_compare treating two nulls
// as equal.
std::uint32_t cstring_hash(const void *value)
{
    return value ? string_hash(static_cast<const char *>(value)) : 0;
}

void *cstring_copy(const void *value)
{
    return value ? jx_strdup(static_cast<const char *>(value)) : nullptr;
}

char *cstring_to_string(const void *value, char *buffer, std::size_t size)
{
    // Null prints as empty text, so the printed form cannot tell it from an empty string.
    const char *text = value ? static_cast<const char *>(value) : "";
    if (!buffer)
        return jx_strdup(text);
    // Three bytes is the smallest buffer in which descriptor_text stores a character, since it
    // holds two back.
    JX_ASSERT(size >= 3);
    return descriptor_text(text, buffer, size);
}

// This is the size of the slot, not of the value in it, so even cbyte reports a full pointer's
// width.
constexpr std::uint32_t word_size = sizeof(void *);

// Signed values can share int_hash with the unsigned tables, because equal 32-bit numbers have
// equal bits whatever their sign.
const class_descriptor cint32 = {nullptr,          int32_compare, int_hash, int_copy,
                                 cint32_to_string, "cint32",      word_size};
const class_descriptor cuint32 = {nullptr,           int_compare, int_hash, int_copy,
                                  cuint32_to_string, "cuint32",   word_size};
const class_descriptor cint16 = {nullptr,          int16_compare, int16_hash, int_copy,
                                 cint16_to_string, "cint16",      word_size};
const class_descriptor cuint16 = {nullptr,           int_compare, int_hash, int_copy,
                                  cuint16_to_string, "cuint16",   word_size};
const class_descriptor cbyte = {nullptr,         int_compare, int_hash, int_copy,
                                cbyte_to_string, "cbyte",     word_size};
const class_descriptor cchar = {nullptr,         int_compare, int_hash, int_copy,
                                cchar_to_string, "cchar",     word_size};
const class_descriptor cstring = {cstring_destroy,   cstring_compare, cstring_hash, cstring_copy,
                                  cstring_to_string, "cstring",       word_size};

} // namespace

const class_descriptor *cint32_descriptor()
{
    return &cint32;
}
const class_descriptor *cuint32_descriptor()
{
    return &cuint32;
}
const class_descriptor *cint16_descriptor()
{
    return &cint16;
}
const class_descriptor *cuint16_descriptor()
{
    return &cuint16;
}
const class_descriptor *cbyte_descriptor()
{
    return &cbyte;
}
const class_descriptor *cchar_descriptor()
{
    return &cchar;
}
const class_descriptor *cstring_descriptor()
{
    return &cstring;
}

char *descriptor_text(const char *text, char *buffer, std::size_t size)
{
    // Without a buffer the whole text is duplicated, size is ignored and the caller owns the
    // result.
    if (!buffer)
        return jx_strdup(text);
    if (size == 0)
        return buffer;
    // Zeroing the whole buffer first supplies the terminator, as the copy below moves characters
    // only. With size 8, "abcdefghij" is cut to "abcdef" and two zero bytes remain. Sizes 1 and 2
    // yield empty text, and the test on size also keeps the unsigned size - 2 from wrapping round.
    std::memset(buffer, 0, size);
    if (size > 2)
        std::memcpy(buffer, text, std::min(std::strlen(text), size - 2));
    return buffer;
}

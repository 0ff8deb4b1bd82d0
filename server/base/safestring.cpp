/*
 * Builds byte strings in a buffer that holds the text, a terminating 0 and a guard byte. Appending
 * text, numbers or other strings ends in safestring_append_bytes, which makes room, copies and
 * writes the new terminator; single characters take a shorter path in safestring_append_char. Both
 * check the guard first, and code that allocates or enlarges a buffer must write the guard again
 * at its new place. A fixed string is told by its initial_capacity mark, and its zero grow step
 * keeps the buffer from being reallocated.
 */
#include "server/base/safestring.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// With capacity 10, text fills indexes 0 to 9, the terminator reaches index 10 at most and the
// guard sits at 11, hence the capacity + 2 bytes of a buffer.
constexpr char guard_byte = 'D';
// Cannot clash with a real capacity, since safestring_new insists on one above 0.
constexpr std::int32_t fixed_mark = -1;

bool is_fixed(const safestring *s)
{
    return s->initial_capacity == fixed_mark;
}

void check_guard(const safestring *s)
{
    JX_ASSERT(s->buffer[s->capacity + 1] == guard_byte);
}

// Gives a growable string a fresh buffer of its initial capacity; any string
// ends up empty with its guard in place.
void safestring_alloc(safestring *s)
{
    // A fixed string already has its buffer and capacity. For a growable one the old pointer is
    // overwritten without being freed, so the caller must have freed that buffer before.
    if (!is_fixed(s)) {
        s->capacity = static_cast<std::uint32_t>(s->initial_capacity);
        s->buffer = static_cast<char *>(jx_alloc(std::size_t(s->capacity) + 2));
    }
    s->length = 0;
    s->buffer[0] = 0;
    s->buffer[s->capacity + 1] = guard_byte;
}

// Room for count more bytes; the growth covers the whole count in steps.
bool make_room(safestring *s, std::size_t count)
{
    std::uint64_t needed = std::uint64_t(s->length) + count;
    if (needed <= s->capacity)
        return true;
    if (s->grow_step == 0)
        return false;
    // Steps are counted from count, not from the shortage. With length 10, capacity 16, step 8 and
    // count 9, the 19 bytes needed exceed 16, two steps are added and the capacity becomes 32. A
    // count of 0 would wrap in count - 1, so the caller has to rule it out.
    std::uint64_t steps = (count - 1) / s->grow_step + 1;
    std::uint64_t capacity = s->capacity + steps * s->grow_step;
    // A string beyond 4 GB is as fatal as running out of memory.
    JX_ASSERT(capacity <= UINT32_MAX - 2);
    s->capacity = static_cast<std::uint32_t>(capacity);
    s->buffer = static_cast<char *>(jx_realloc(s->buffer, std::size_t(s->capacity) + 2));
    s->buffer[s->capacity + 1] = guard_byte;
    return true;
}

} // namespace

safestring *safestring_new(std::int32_t initial_capacity, std::uint32_t grow_step)
{
    JX_ASSERT(initial_capacity > 0);
    safestring *s = jx_new(safestring);
    s->initial_capacity = initial_capacity;
    s->grow_step = grow_step;
    safestring_alloc(s);
    return s;
}

safestring *safestring_new_fixed(char *buffer, std::uint32_t size)
{
    JX_ASSERT(buffer && size >= 65);
    safestring *s = jx_new(safestring);
    s->initial_capacity = fixed_mark;
    s->grow_step = 0;
    // Must be set before safestring_alloc, which places the guard by it. A 65-byte buffer gives
    // capacity 63, with the guard in its last byte, index 64.
    s->capacity = size - 2;
    s->buffer = buffer;
    safestring_alloc(s);
    return s;
}

void safestring_clear(safestring *s)
{
    JX_ASSERT(s);
    check_guard(s);
    // A growable buffer is replaced, so pointers taken earlier from safestring_cstr are no longer
    // valid.
    if (!is_fixed(s))
        jx_free(s->buffer);
    safestring_alloc(s);
}

void safestring_free(safestring *s)
{
    if (!s)
        return;
    check_guard(s);
    if (!is_fixed(s))
        jx_free(s->buffer);
    jx_free(s);
}

char *safestring_release(safestring *s)
{
    JX_ASSERT(s);
    check_guard(s);
    char *buffer = s->buffer;
    jx_free(s);
    return buffer;
}

char *safestring_cstr(const safestring *s)
{
    JX_ASSERT(s);
    return s->buffer;
}

unsigned char *safestring_data(const safestring *s)
{
    JX_ASSERT(s);
    return reinterpret_cast<unsigned char *>(s->buffer);
}

int safestring_set(safestring *s, const char *text)
{
    // The string is emptied before text is read, so text must not point into it. With a null text
    // the string stays empty and the result is 0.
    safestring_clear(s);
    return safestring_append(s, text);
}

int safestring_set_int(safestring *s, int value)
{
    safestring_clear(s);
    return safestring_append_int(s, value);
}

int safestring_append_int(safestring *s, int value)
{
    // The longest value, -2147483648, takes 11 characters. std::to_chars writes no terminator, so
    // the length comes from its end pointer.
    char text[16];
    char *end = std::to_chars(text, text + sizeof text, value).ptr;
    return safestring_append_bytes(s, text, static_cast<std::size_t>(end - text));
}

int safestring_append_bytes(safestring *s, const void *bytes, std::size_t count)
{
    JX_ASSERT(s);
    if (count == 0)
        return 1;
    JX_ASSERT(bytes);
    check_guard(s);
    // Appending a part of the string to itself: growth may move the buffer.
    const char *source = static_cast<const char *>(bytes);
    // A source below the buffer makes the unsigned difference wrap to a huge number, so one
    // comparison with length tests both ends. The offset must be taken before make_room, after
    // which the old address may be gone.
    std::uintptr_t at =
        reinterpret_cast<std::uintptr_t>(source) - reinterpret_cast<std::uintptr_t>(s->buffer);
    bool inside = at < s->length;
    if (!make_room(s, count))
        return 0;
    if (inside)
        source = s->buffer + at;
    std::memcpy(s->buffer + s->length, source, count);
    s->length += static_cast<std::uint32_t>(count);
    s->buffer[s->length] = 0;
    return 1;
}

int safestring_append_ss(safestring *s, const safestring *other)
{
    JX_ASSERT(other);
    return safestring_append_bytes(s, other->buffer, other->length);
}

int safestring_append(safestring *s, const char *text)
{
    if (!text)
        return 0;
    return safestring_append_bytes(s, text, std::strlen(text));
}

int safestring_append_char(safestring *s, char c)
{
    JX_ASSERT(s);
    check_guard(s);
    // One step is enough here, as it adds at least the one byte needed.
    if (s->length == s->capacity) {
        if (s->grow_step == 0)
            return 0;
        JX_ASSERT(std::uint64_t(s->capacity) + s->grow_step <= UINT32_MAX - 2);
        s->capacity += s->grow_step;
        s->buffer = static_cast<char *>(jx_realloc(s->buffer, std::size_t(s->capacity) + 2));
        s->buffer[s->capacity + 1] = guard_byte;
    }
    s->buffer[s->length++] = c;
    s->buffer[s->length] = 0;
    return 1;
}

int safestring_append_sql(safestring *s, const char *text, int count, int quote)
{
    JX_ASSERT(text);
    std::size_t n = count < 0 ? std::strlen(text) : std::size_t(count);
    // A failed append does not stop the work below. The string keeps what fitted, and just the
    // returned 0 tells that the text is incomplete.
    int ok = 1;
    if (quote && !safestring_append_char(s, '\''))
        ok = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        // The extra copy goes in first, then the character itself: it's 5% with quote set becomes
        // 'it''s 5%%'.
        if ((c == '\'' || c == '%') && !safestring_append_char(s, c))
            ok = 0;
        if (!safestring_append_char(s, c))
            ok = 0;
    }
    if (quote && !safestring_append_char(s, '\''))
        ok = 0;
    return ok;
}

int safestring_append_separator(safestring *s, const char *separator)
{
    JX_ASSERT(s);
    // Calling this before each item of a list puts no separator in front of the first; the 0
    // returned then is not a failure.
    if (s->length == 0)
        return 0;
    return safestring_append(s, separator);
}

int safestring_set_char(safestring *s, std::uint32_t position, char c)
{
    JX_ASSERT(s);
    if (position >= s->length)
        return 0;
    s->buffer[position] = c;
    return 1;
}

signed char safestring_char_at(const safestring *s, std::uint32_t position)
{
    JX_ASSERT(s);
    if (position >= s->length)
        return 0;
    return static_cast<signed char>(s->buffer[position]);
}

char *safestring_copy_to(char *dest, const safestring *s, std::size_t size)
{
    JX_ASSERT(dest && s);
    check_guard(s);
    if (size == 0)
        return dest;
    // The zero fill supplies the terminator: a string of 5 bytes copied with size 4 gives 3 bytes
    // and a 0.
    std::memset(dest, 0, size);
    std::memcpy(dest, s->buffer, std::min<std::size_t>(s->length, size - 1));
    return dest;
}

safestring *safestring_clone(const safestring *s)
{
    JX_ASSERT(s);
    check_guard(s);
    safestring *copy = jx_new(safestring);
    if (is_fixed(s)) {
        // The copy is growable and sized to the text; an empty source still
        // needs a step, or the copy could never grow.
        std::uint32_t size = s->length ? s->length : 32;
        copy->initial_capacity = static_cast<std::int32_t>(size);
        copy->grow_step = size;
        copy->capacity = size;
    } else {
        // The copy takes over the grown capacity, but clearing it later falls back to the source's
        // initial capacity.
        copy->initial_capacity = s->initial_capacity;
        copy->grow_step = s->grow_step;
        copy->capacity = s->capacity;
    }
    copy->buffer = static_cast<char *>(jx_alloc(std::size_t(copy->capacity) + 2));
    std::memcpy(copy->buffer, s->buffer, s->length);
    copy->length = s->length;
    copy->buffer[copy->length] = 0;
    copy->buffer[copy->capacity + 1] = guard_byte;
    return copy;
}

safestring *safestring_assign(safestring *target, const safestring *source)
{
    JX_ASSERT(target && source && !is_fixed(target) && !is_fixed(source));
    check_guard(source);
    safestring_clear(target);
    safestring_append(target, source->buffer);
    return target;
}

int safestring_compare(const safestring *a, const safestring *b)
{
    // The difference gives 0 for two nulls, -1 when just a is null and 1 when just b is.
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    check_guard(a);
    check_guard(b);
    std::uint32_t common = std::min(a->length, b->length);
    // memcmp orders bytes as unsigned char.
    int diff = std::memcmp(a->buffer, b->buffer, common);
    if (diff != 0)
        return diff < 0 ? -1 : 1;
    if (a->length == b->length)
        return 0;
    return a->length < b->length ? -1 : 1;
}

std::uint32_t safestring_hash(const safestring *s)
{
    JX_ASSERT(s);
    std::uint32_t hash = 0;
    // The text ab gives 97 + (98 << 1) = 293. The shift starts again at 0 after 32 bytes, since a
    // 32-bit value cannot be shifted by 32, and the sum wraps at 32 bits.
    for (std::uint32_t i = 0; i < s->length; ++i)
        hash += std::uint32_t(static_cast<unsigned char>(s->buffer[i])) << (i % 32);
    return hash;
}

void safestring_zero(safestring *s)
{
    JX_ASSERT(s);
    // A full string's terminator at index capacity and the guard behind it lie outside this range
    // and stay as they are.
    std::memset(s->buffer, 0, s->capacity);
}

namespace
{

void ss_destroy(void *value)
{
    safestring_free(static_cast<safestring *>(value));
}
int ss_compare(const void *a, const void *b)
{
    return safestring_compare(static_cast<const safestring *>(a), static_cast<const safestring *>(b));
}
std::uint32_t ss_hash(const void *value)
{
    return safestring_hash(static_cast<const safestring *>(value));
}
void *ss_copy(const void *value)
{
    return safestring_clone(static_cast<const safestring *>(value));
}

char *ss_to_string(const void *value, char *buffer, std::size_t size)
{
    const safestring *s = static_cast<const safestring *>(value);
    return descriptor_text(s ? s->buffer : "", buffer, size);
}

// The compare function lets s_vector_set leave its modified flag alone when a string is replaced
// by one with the same bytes.
const class_descriptor safe_string = {ss_destroy,   ss_compare,    ss_hash,           ss_copy,
                                      ss_to_string, "safe_string", sizeof(safestring)};

} // namespace

const class_descriptor *safe_string_descriptor()
{
    return &safe_string;
}

/*
 * Implements a value cell whose behaviour comes from the descriptor stored beside it. Copying,
 * destroying, hashing and printing go through that descriptor's operations, while numbers sit
 * directly in the pointer-sized value word. Descriptors are told apart by address, which is how
 * the typed getters decide between reading the word and going through the value's text. Clearing
 * is the common end of a value: both freeing a variant and setting a new value pass through it.
 * The file also describes variants themselves, so containers can own them.
 */
#include "server/base/s_variant.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// The pointer's own bits are the number; nothing is dereferenced.
std::uintptr_t word(const s_variant *variant)
{
    return reinterpret_cast<std::uintptr_t>(variant->value);
}

bool holds(const s_variant *variant, const class_descriptor *descriptor)
{
    return variant && variant->descriptor == descriptor;
}

// This and the next four functions adapt the variant operations to the untyped signatures of a
// descriptor.
void descriptor_destroy(void *value)
{
    s_variant_free(static_cast<s_variant *>(value));
}
int descriptor_compare(const void *a, const void *b)
{
    return s_variant_compare(static_cast<const s_variant *>(a), static_cast<const s_variant *>(b));
}
std::uint32_t descriptor_hash(const void *value)
{
    return s_variant_hash(static_cast<const s_variant *>(value));
}
void *descriptor_copy(const void *value)
{
    return s_variant_clone(static_cast<const s_variant *>(value));
}
char *descriptor_to_string(const void *value, char *buffer, std::size_t size)
{
    return s_variant_to_string(static_cast<const s_variant *>(value), buffer, size);
}

const class_descriptor s_variant_type_record = {descriptor_destroy, descriptor_compare,   descriptor_hash,
                                                descriptor_copy,    descriptor_to_string, "s_variant",
                                                sizeof(s_variant)};

} // namespace

s_variant *s_variant_init(s_variant *variant, const class_descriptor *descriptor, void *value)
{
    JX_ASSERT(variant);
    variant->descriptor = descriptor;
    variant->value = value;
    return variant;
}

s_variant *s_variant_new(const class_descriptor *descriptor, void *value)
{
    return s_variant_init(jx_new(s_variant), descriptor, value);
}

// An empty variant gives a new empty one. A descriptor that holds a value must offer a copy
// operation, or the assertion fails.
s_variant *s_variant_clone(const s_variant *variant)
{
    if (!variant)
        return nullptr;
    if (!variant->descriptor)
        return s_variant_new(nullptr, nullptr);
    JX_ASSERT(variant->descriptor->copy);
    // A null word is carried over without calling copy. For a number that word is simply 0, so the
    // clone still holds 0.
    return s_variant_new(variant->descriptor,
                         variant->value ? variant->descriptor->copy(variant->value) : nullptr);
}

void s_variant_clear(s_variant *variant)
{
    if (!variant)
        return;
    // A value word of 0 is never passed to destroy.
    if (variant->descriptor && variant->descriptor->destroy && variant->value)
        variant->descriptor->destroy(variant->value);
    // Resetting both fields makes a second clear harmless.
    variant->descriptor = nullptr;
    variant->value = nullptr;
}

s_variant *s_variant_free(s_variant *variant)
{
    if (variant) {
        s_variant_clear(variant);
        jx_free(variant);
    }
    return nullptr;
}

// The old value is destroyed before the new one is stored, so an owned value already held by this
// variant must not be passed in again.
void s_variant_set(s_variant *variant, const class_descriptor *descriptor, void *value)
{
    JX_ASSERT(variant);
    s_variant_clear(variant);
    variant->descriptor = descriptor;
    variant->value = value;
}

namespace
{

// The number of a variant of the integer descriptors, read with its
// descriptor's sign; false for every other descriptor.  The integer
// descriptors share one compare: a signed and an unsigned number compare
// by their values.
bool integer_of(const s_variant *v, long long *out)
{
    const class_descriptor *d = v->descriptor;
    // Only the low 32 bits count as the number.
    const auto word = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(v->value));
    if (d == cint32_descriptor())
        *out = static_cast<std::int32_t>(word);
    else if (d == cint16_descriptor())
        *out = static_cast<std::int16_t>(word & 0xFFFF);
    else if (d == cuint32_descriptor() || d == cuint16_descriptor() || d == cbyte_descriptor() ||
             d == cchar_descriptor())
        *out = word;
    else
        return false;
    return true;
}

} // namespace

// Sorts variants with a descriptor first, then empty ones, then null pointers.
int s_variant_compare(const s_variant *a, const s_variant *b)
{
    if (a == b)
        return 0;
    if (!a)
        return 1;
    if (!b)
        return -1;
    if (!a->descriptor && !b->descriptor)
        return 0;
    if (!a->descriptor)
        return 1;
    if (!b->descriptor)
        return -1;
    // Integers come before the general test so that numbers of different widths and signs compare
    // by value.
    long long x = 0, y = 0;
    if (integer_of(a, &x) && integer_of(b, &y))
        return x == y ? 0 : (x < y ? -1 : 1);
    // Here -1 means no more than "different", as there is no shared operation to order the two.
    if (a->descriptor->compare != b->descriptor->compare || !a->descriptor->compare)
        return -1;
    return a->descriptor->compare(a->value, b->value);
}

// Null and empty variants share the hash 0.
std::uint32_t s_variant_hash(const s_variant *variant)
{
    if (!variant || !variant->descriptor)
        return 0;
    JX_ASSERT(variant->descriptor->hash);
    return variant->descriptor->hash(variant->value);
}

char *s_variant_to_string(const s_variant *variant, char *buffer, std::size_t size)
{
    if (variant && variant->descriptor && variant->descriptor->to_string)
        return variant->descriptor->to_string(variant->value, buffer, size);
    // Without a buffer the caller still gets text of its own to free, even when it is empty.
    if (!buffer)
        return jx_strdup("");
    JX_ASSERT(size != 0);
    buffer[0] = 0;
    return buffer;
}

// Goes through the printed text, so "12abc" gives 12 and "abc" gives 0. Numbers outside the range
// are held at its ends: "3000000000" gives 2147483647.
std::int32_t s_variant_to_int(const s_variant *variant)
{
    char text[32];
    s_variant_to_string(variant, text, sizeof text);
    long number = std::strtol(text, nullptr, 10);
    if (number > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (number < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(number);
}

// Reads the word directly for its own descriptor alone; another integer type takes the way through
// text as well.
std::int32_t s_variant_int32(const s_variant *variant)
{
    if (!variant)
        return 0;
    if (holds(variant, cint32_descriptor()))
        return static_cast<std::int32_t>(word(variant));
    return s_variant_to_int(variant);
}

std::uint32_t s_variant_uint32(const s_variant *variant)
{
    if (!variant)
        return 0;
    if (holds(variant, cuint32_descriptor()))
        return static_cast<std::uint32_t>(word(variant));
    // A negative number wraps around, so a text of "-1" becomes 4294967295.
    return static_cast<std::uint32_t>(s_variant_to_int(variant));
}

std::int16_t s_variant_int16(const s_variant *variant)
{
    if (!variant)
        return 0;
    if (holds(variant, cint16_descriptor()))
        return static_cast<std::int16_t>(word(variant));
    // Narrowing keeps the low 16 bits: a text of "70000" gives 4464.
    return static_cast<std::int16_t>(s_variant_to_int(variant));
}

std::uint16_t s_variant_uint16(const s_variant *variant)
{
    if (!variant)
        return 0;
    if (holds(variant, cuint16_descriptor()))
        return static_cast<std::uint16_t>(word(variant));
    return static_cast<std::uint16_t>(s_variant_to_int(variant));
}

std::uint8_t s_variant_byte(const s_variant *variant)
{
    if (!variant)
        return 0;
    if (holds(variant, cbyte_descriptor()))
        return static_cast<std::uint8_t>(word(variant));
    // Keeps the low 8 bits, so a text of "300" gives 44.
    return static_cast<std::uint8_t>(s_variant_to_int(variant));
}

// This getter and the next two do not convert: another descriptor gives null. The pointer returned
// still belongs to the variant and must not be used after it is cleared or freed.
const char *s_variant_cstring(const s_variant *variant)
{
    return holds(variant, cstring_descriptor()) ? static_cast<const char *>(variant->value) : nullptr;
}

safestring *s_variant_safestring(const s_variant *variant)
{
    return holds(variant, safe_string_descriptor()) ? static_cast<safestring *>(variant->value) : nullptr;
}

safebuf *s_variant_safebuf(const s_variant *variant)
{
    return holds(variant, safe_buf_descriptor()) ? static_cast<safebuf *>(variant->value) : nullptr;
}

// Suits a variant handed over by a call, as it is used up here. A null variant counts as 0 and so
// equals 0.
int s_variant_take_equals_int(s_variant *variant, std::int32_t number)
{
    int equal = s_variant_int32(variant) == number;
    s_variant_free(variant);
    return equal;
}

int s_variant_take_equals_string(s_variant *variant, const char *text)
{
    const char *held = s_variant_cstring(variant);
    // Must be worked out before the free, since the held text belongs to the variant. A null on
    // either side is never equal, not even to another null.
    int equal = held && text && std::strcmp(held, text) == 0;
    s_variant_free(variant);
    return equal;
}

// Returns the same address on every call, as comparing descriptors by address requires.
const class_descriptor *s_variant_descriptor()
{
    return &s_variant_type_record;
}

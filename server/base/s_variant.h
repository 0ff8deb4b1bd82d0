// A value together with its class_descriptor: one cell that can hold a
// number (in the value word for cint32, cuint32, cint16, cuint16, cbyte), a
// text (cstring), a safestring, a safebuf or any other described value.  The
// variant owns its value.  Typed getters fall back to the value's text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/class_descriptor.h"
#include "server/base/safebuf.h"
#include "server/base/safestring.h"

struct s_variant {
    const class_descriptor *descriptor; // none = empty variant
    void *value;
};

s_variant *s_variant_new(const class_descriptor *descriptor, void *value);
s_variant *s_variant_init(s_variant *variant, const class_descriptor *descriptor, void *value);
// None for none; else a new variant holding a copy made by the descriptor.
s_variant *s_variant_clone(const s_variant *variant);
void s_variant_clear(s_variant *variant);
// Clear, then free; none is allowed.  Returns none.
s_variant *s_variant_free(s_variant *variant);
void s_variant_set(s_variant *variant, const class_descriptor *descriptor, void *value);

// 0 for the same variant; none and empty variants sort last; -1 when the
// descriptors' compare operations differ; else their compare.
int s_variant_compare(const s_variant *a, const s_variant *b);
std::uint32_t s_variant_hash(const s_variant *variant);
// The descriptor's text of the value, into buffer (size must not be 0) or,
// with no buffer, into new text the caller frees.  No text: empty.
char *s_variant_to_string(const s_variant *variant, char *buffer, std::size_t size);
// The decimal number at the start of the variant's text, 0 when none.
std::int32_t s_variant_to_int(const s_variant *variant);

std::int32_t s_variant_int32(const s_variant *variant);
std::uint32_t s_variant_uint32(const s_variant *variant);
std::int16_t s_variant_int16(const s_variant *variant);
std::uint16_t s_variant_uint16(const s_variant *variant);
std::uint8_t s_variant_byte(const s_variant *variant);
const char *s_variant_cstring(const s_variant *variant);
safestring *s_variant_safestring(const s_variant *variant);
safebuf *s_variant_safebuf(const s_variant *variant);

// Compare, then free the variant whatever the result.
int s_variant_take_equals_int(s_variant *variant, std::int32_t number);
int s_variant_take_equals_string(s_variant *variant, const char *text);

// "s_variant": variants as the values of containers.
const class_descriptor *s_variant_descriptor();

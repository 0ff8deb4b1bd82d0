// Growable byte string in which HTML, SQL, protocol lines and messages are
// built.  Always NUL-terminated at `length`; the byte at capacity + 1 holds
// the guard byte 'D', tested by the operations that touch the buffer so that
// an overrun is caught (a damaged guard ends the process).  A string made by
// safestring_new owns its buffer; one made by safestring_new_fixed wraps a
// caller's buffer that is never reallocated or freed.  The string may hold
// 0 bytes; the text-based operations then stop at the first one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/class_descriptor.h"

struct safestring {
    std::uint32_t length;          // bytes in use
    std::uint32_t capacity;        // bytes that fit without growing
    std::uint32_t grow_step;       // bytes added per growth step; 0 = never grows
    std::int32_t initial_capacity; // restored by safestring_clear; -1 = caller-owned fixed buffer
    char *buffer;                  // capacity + 2 bytes
};

// New empty growable string; initial_capacity must be above 0.
safestring *safestring_new(std::int32_t initial_capacity, std::uint32_t grow_step);
// New empty fixed string over a caller's buffer of at least 65 bytes:
// capacity size - 2, never grows; appends that do not fit return 0.
safestring *safestring_new_fixed(char *buffer, std::uint32_t size);
// Empties the string; a growable string gets a fresh buffer of its initial capacity.
void safestring_clear(safestring *s);
// Frees the buffer (growable only) and the record; none is ignored.
void safestring_free(safestring *s);
// Frees the record and hands its buffer to the caller (jx_free it).
char *safestring_release(safestring *s);

char *safestring_cstr(const safestring *s);
unsigned char *safestring_data(const safestring *s);

// All of these return 1 on success, 0 when the text did not fit (or no text).
int safestring_set(safestring *s, const char *text);
int safestring_set_int(safestring *s, int value);
int safestring_append_int(safestring *s, int value);
int safestring_append_bytes(safestring *s, const void *bytes, std::size_t count);
int safestring_append_ss(safestring *s, const safestring *other);
int safestring_append(safestring *s, const char *text);
int safestring_append_char(safestring *s, char c);
// Appends text (count bytes, or up to its NUL with count -1) with every
// apostrophe and percent sign doubled; with quote set, enclosed in apostrophes.
int safestring_append_sql(safestring *s, const char *text, int count, int quote);
// Appends only to a non-empty string (list separators); empty: 0, unchanged.
int safestring_append_separator(safestring *s, const char *separator);

// Overwrites a byte below the length; 0 at or beyond it.
int safestring_set_char(safestring *s, std::uint32_t position, char c);
// The byte below the length, else 0.
signed char safestring_char_at(const safestring *s, std::uint32_t position);
// Zero-fills dest and copies at most size - 1 bytes of the string; returns dest.
char *safestring_copy_to(char *dest, const safestring *s, std::size_t size);
// Independent growable copy (a fixed source gives capacity = grow step =
// initial capacity = its length).
safestring *safestring_clone(const safestring *s);
// Clears target and appends source's text; both must be growable.  Returns target.
safestring *safestring_assign(safestring *target, const safestring *source);
// Bytewise unsigned order; none sorts before any string, a prefix before the longer.
int safestring_compare(const safestring *a, const safestring *b);
// Sum of byte[i] << (i mod 32), as string_hash.
std::uint32_t safestring_hash(const safestring *s);
// Zeroes the first capacity bytes of the buffer; the length is unchanged.
void safestring_zero(safestring *s);

// Descriptor "safe_string": destroy, compare, hash, copy (clone), to_string.
const class_descriptor *safe_string_descriptor();

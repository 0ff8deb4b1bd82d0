// Small text and number helpers shared by many server modules.  Functions
// that return new text allocate it with the jx_ allocator; the caller frees
// it with jx_free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "server/platform/jx_list.h"

// Sum over the bytes b[i] (unsigned) of b[i] << (i mod 32), 32-bit wrap-around.
std::uint32_t string_hash(const char *text);

// New text holding only the characters of text found in allowed, in order.
// With multibyte set, a byte >= 0x80 forms a pair with the next byte and is
// kept only when that pair is one of allowed's pairs.
char *string_keep_chars(const char *text, const char *allowed, int multibyte);

// Rewrites text in place into two lower-case letters per byte; size must be
// at least 2 * strlen(text) + 2.  Obfuscation of stored access codes and
// passwords, not protection: never log the input of either function.
void scramble_code(char *text, std::size_t size);
// Reverses scramble_code in place; size is not used.
void unscramble_code(char *text, std::size_t size);

// Two lower-case hex digits per byte; with no bytes, 2 * count '0's.
char *hex_encode(const void *bytes, std::size_t count);
// New zero-filled buffer of max_size bytes decoded from hex digit pairs
// (blanks between pairs skipped); out_count (optional) gets the count decoded.
unsigned char *hex_decode(const char *text, std::size_t max_size, std::size_t *out_count);

// count random decimal digits and a terminating 0 (buffer holds count + 1
// bytes), drawn from the kernel's random source; returns buffer.
char *random_digits(char *buffer, std::size_t count);

// value in base 2..35 into buffer; 1 when the text fits, else 0 (buffer
// emptied; size below 2 leaves it untouched).
int int_to_text(long value, char *buffer, std::size_t size, int base);
// The number at the start of a text: an optional sign and digits, clamped to
// the int range; 0 for none or no digits.
int leading_int(const char *text);

// Index of the highest set bit; for 0: -1, or 0 when flag is set.
int highest_bit_index(std::uint32_t value, int flag);
// Index of the lowest set bit; -1 for 0.
int lowest_bit_index(std::uint32_t value);
int bit_count(std::uint32_t value);

// 1 when text matches pattern ('?' any character, '*' any run; the part
// after a '*' must end the text literally and case-sensitively).
int wildcard_match(const char *text, const char *pattern);
// Splits text in place at blanks (double quotes group) into at most n new
// texts in slots; returns how many were filled.
int split_args(char *text, char **slots, int n);
// Frees every text of slots and sets the slots to none; returns n.
int free_args(char **slots, int n);
// Removes one leading and all trailing quotes (" or '), in place; returns text.
char *strip_quotes(char *text);

// Creates and opens a new temporary file ("wb", mode 0600) in $TMPDIR or
// /tmp named by a counter as "%08lX.tmp"; out_path (optional) gets a new
// copy of the name.  None when no file can be created.
std::FILE *open_temp_file(char **out_path);

const char *system_type_text(); // "UNIX Type: Linux"
const char *default_language(); // "de"

// Switches SO_KEEPALIVE on; 1 on success.
int socket_set_keepalive(int socket);

// Fixed arrays of n elements of elem_size bytes; elements compare byte for byte.
int array_find(const void *array, int n, std::size_t elem_size, const void *element);
int array_count(const void *array, int n, std::size_t elem_size, const void *element);
int array_remove_at(void *array, int n, std::size_t elem_size, int index, const void *fill);
int array_insert_at(void *array, int n, std::size_t elem_size, int index, const void *element);
void *array_at(void *array, int n, std::size_t elem_size, int index);
int array_set_at(void *array, int n, std::size_t elem_size, int index, const void *element);

// Node lists: the number of nodes after the head; the node at a 0-based
// index after the head, or none.
int list_count(const jx_list *head);
jx_list *list_at(const jx_list *head, int index);

// Reverses the bytes from first to last (both included), in place.
void string_reverse(char *first, char *last);

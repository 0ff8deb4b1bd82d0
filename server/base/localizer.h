// Language tables: every user-visible text of the web applications is
// looked up by key; a key without a text shows as itself.  Tables are read
// from "<base>_<language>.lng" files made by the build tool lngc.
//
// Test mode: with JX_MISSING_KEYS naming a file (test builds only) or
// loc_record_missing_keys, every key a table is asked for and has no
// text of is appended to that file once, as "<base> <key>" a line, so that
// the tests can fail on a raw key a user would have seen.  A lookup with a
// fallback of its own asks loc_find, which records nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "server/base/hashtab.h"

struct localizer {
    hashtab *table; // "kvc" records: key -> text, keys case-sensitive
    char base[32];  // base name of the first file loaded, for the test mode's record
};

localizer *loc_new();
void loc_free(localizer *loc);
// Adds the entries of "<base>_<language>.lng" (the table is not emptied).
// Only a regular file is read (a pipe in its place would stop the server).
// 0 when the file cannot be opened or ends inside an entry, with errno
// (the caller says it, loc_load_refusal): ENOENT when there is none,
// EISDIR or EINVAL for another kind of file, EBADMSG for a cut one;
// an over-long key or text stops the loading with 1.  Entries read before
// a stop stay.
int loc_load(localizer *loc, const char *base, const char *language);
// Why a language table or help file ("language" or "help", the file's name)
// was not read, by the errno its loader left: "missing language file:
// pbx_de.lng" when there is none, else the file and the reason.
std::string loc_load_refusal(const char *kind, const std::string &file, int error);
// The key's text, or the key itself when the table has none (recorded in
// the test mode).
const char *localize(localizer *loc, const char *key);
// The key's text, or nullptr when the table has none.
const char *loc_find(localizer *loc, const char *key);

// Turns the test mode on with the record file path (appended to), or off with
// nullptr; without a call JX_MISSING_KEYS decides at the first lookup (test
// builds only).  Keys already recorded are not written again.
void loc_record_missing_keys(const char *path);

// Keys "%s_%i", "%s_0x%.2x", "%s_0x%.4x", "%s_0x%.8x", all four in one
// shared 64-byte buffer: use a key before building the next.
const char *loc_key_int(const char *prefix, int32_t value);
const char *loc_key_hex8(const char *prefix, uint32_t value);
const char *loc_key_hex16(const char *prefix, uint32_t value);
const char *loc_key_hex32(const char *prefix, uint32_t value);

// What one argument of localize_snprintf is, after the default promotions.
enum loc_arg_kind : unsigned char {
    LOC_ARG_END,
    LOC_ARG_INT,   // int-sized integers (and char, short, bool)
    LOC_ARG_INT64, // long, long long
    LOC_ARG_DOUBLE,
    LOC_ARG_TEXT,    // char pointers
    LOC_ARG_POINTER, // other pointers
};

// 1 when every conversion of the format takes the next argument of the
// given kinds (fewer conversions than arguments is fine; %n never is).
int loc_format_matches(const char *format, const loc_arg_kind *kinds, int count);

// The key's text used as a printf format with the arguments when its
// conversions match their kinds, else the text as it is; a missing key is
// printed as it is, never as a format.  size must be at least 1.
char *localize_snprintf_checked(localizer *loc, const char *key, char *buffer, std::size_t size,
                                const loc_arg_kind *kinds, int count, ...);

template <typename T> constexpr loc_arg_kind loc_kind_of()
{
    using U = std::decay_t<T>;
    if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        return std::is_same_v<P, char> || std::is_same_v<P, signed char> || std::is_same_v<P, unsigned char>
                   ? LOC_ARG_TEXT
                   : LOC_ARG_POINTER;
    } else if constexpr ((std::is_integral_v<U> || (std::is_enum_v<U> && std::is_convertible_v<U, int>)) &&
                         sizeof(U) <= sizeof(int)) {
        return LOC_ARG_INT;
    } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
        return LOC_ARG_INT64;
    } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
        return LOC_ARG_DOUBLE;
    } else {
        static_assert(sizeof(U) == 0, "localize_snprintf takes integers, doubles and pointers");
        return LOC_ARG_END;
    }
}

template <typename... Args>
char *localize_snprintf(localizer *loc, const char *key, char *buffer, std::size_t size, Args... args)
{
    static constexpr loc_arg_kind kinds[] = {loc_kind_of<Args>()..., LOC_ARG_END};
    return localize_snprintf_checked(loc, key, buffer, size, kinds, sizeof...(Args), args...);
}

// The text of the key "<prefix>_0x%.2x" of a value.  A value the table
// has no text for (a code a peer sent) gets the prefix's own text as a
// format of the value ("%i"), so that no key reaches a user; without that
// text either, the key itself.  Returns buffer (size at least 1).
char *localize_value_hex8(localizer *loc, const char *prefix, uint32_t value, char *buffer, std::size_t size);
// The same for the key "<prefix>_%i" of a value.
char *localize_value_int(localizer *loc, const char *prefix, int32_t value, char *buffer, std::size_t size);

// The same into one shared 4096-byte buffer, overwritten by the next call.
char *localize_format_buffer();
template <typename... Args> char *localize_format(localizer *loc, const char *key, Args... args)
{
    return localize_snprintf(loc, key, localize_format_buffer(), 4096, args...);
}

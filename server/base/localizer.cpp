/*
 * Loads language files into a hash table and turns keys into texts, falling back to the key itself
 * when there is none. Lookups through localize can also log each missing key once to a file, while
 * loc_find stays silent. Formatted texts come from files, so their conversions are checked against
 * the caller's argument kinds before they reach vsnprintf. Key builders and the format buffer use
 * static storage that later calls overwrite.
 */
#include "server/base/localizer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "server/base/key_value_char.h"
#include "server/base/test_hooks.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

namespace
{

constexpr int bucket_count = 300;
constexpr std::size_t max_key = 63;
constexpr std::size_t max_text = 4095;

// Shared by the loc_key functions: a result lasts until the next of these calls, so two of them in
// one expression would show the same key.
char key_buffer[64];
char format_buffer[4096];

// Reads exactly n bytes; false at the end of the file or on an error.
bool read_exact(std::FILE *file, void *to, std::size_t n)
{
    return n == 0 || std::fread(to, 1, n, file) == n;
}

// Reads a big-endian 16-bit number: 1 read, 0 nothing left, -1 one byte only.
int read_u16(std::FILE *file, unsigned *value)
{
    // High byte first: the bytes 1 and 44 give 1 * 256 + 44 = 300.
    unsigned char b[2];
    const std::size_t got = std::fread(b, 1, 2, file);
    if (got != 2)
        return got == 0 ? 0 : -1;
    *value = static_cast<unsigned>(b[0]) << 8 | b[1];
    return 1;
}

// The test mode's record: its file, read from the environment at the first
// lookup unless set, and the keys written to it so far.
struct missing_record {
    // Set once, so the environment is asked a single time and cannot undo a later choice.
    bool decided = false;
    // Empty means that nothing is recorded.
    std::string path;
    std::set<std::string> written;
};

missing_record &missing()
{
    static missing_record record;
    if (!record.decided) {
        record.decided = true;
        if (const char *path = test_hook_value(test_hook::missing_keys))
            record.path = path;
    }
    return record;
}

void record_missing(const localizer *loc, const char *key)
{
    missing_record &record = missing();
    if (record.path.empty())
        return;
    // The line is the base name, or a dash before any file was loaded, then a space and the key.
    std::string line = std::string(loc->base[0] ? loc->base : "-") + " " + key;
    // A key is one word: a line break in a text looked up as a key stays in its line.
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    // The set holds whole lines, so the same key under another base is written again.
    if (!record.written.insert(line).second)
        return;
    // Opened for append and closed for each new line, so earlier lines stay and each is handed
    // over at once.
    if (std::FILE *file = std::fopen(record.path.c_str(), "ae")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Kind that an integer conversion with the given length modifier takes.
loc_arg_kind integer_kind(std::size_t size)
{
    // With a 4-byte int and an 8-byte long, %d takes LOC_ARG_INT and %ld takes LOC_ARG_INT64.
    return size <= sizeof(int) ? LOC_ARG_INT : LOC_ARG_INT64;
}

} // namespace

localizer *loc_new()
{
    localizer *loc = jx_new(localizer);
    // The kvc descriptor makes keys case-sensitive and lets the table free its entries.
    loc->table = hashtab_new(bucket_count, kvc_descriptor());
    loc->base[0] = 0;
    return loc;
}

void loc_free(localizer *loc)
{
    if (!loc)
        return;
    hashtab_free(loc->table);
    jx_free(loc);
}

// Adds to what is already loaded. Duplicates are kept and the first inserted is found, so an
// earlier file wins over a later one. On failure it returns 0 with errno set, and entries read
// before the damage stay in the table.
int loc_load(localizer *loc, const char *base, const char *language)
{
    JX_ASSERT(loc && base && language);
    char name[256];
    // The result is the length wanted, so 256 or more means the name was cut and would point to a
    // different file.
    if (std::snprintf(name, sizeof name, "%s_%s.lng", base, language) >= static_cast<int>(sizeof name)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::FILE *file = jx_path_fopen_regular(name, JX_PATH_LIST_MAX_BYTES);
    if (!file)
        return 0; // errno for the caller's line (loc_load_refusal)
    // The first file opened names the localizer: base "lang/game" is kept as "game".
    if (!loc->base[0]) {
        const char *slash = std::strrchr(base, '/');
        std::snprintf(loc->base, sizeof loc->base, "%s", slash ? slash + 1 : base);
    }

    int result = 1;
    unsigned count = 0;
    if (read_u16(file, &count) != 1) {
        result = 0;
        count = 0;
    }
    // Each entry is a key length, the key, a text length and the text, without terminators.
    for (unsigned i = 0; i < count; ++i) {
        char key[max_key + 1];
        char text[max_text + 1];
        unsigned key_length, text_length;
        const int got = read_u16(file, &key_length);
        if (got == 0) // fewer entries than announced, but none cut short
            break;
        if (got < 0) {
            result = 0;
            break;
        }
        // Checked before reading, as key has 64 bytes and the terminator needs the last. A longer
        // length ends the loop but leaves the result at 1.
        if (key_length > max_key)
            break;
        if (!read_exact(file, key, key_length) || read_u16(file, &text_length) != 1) {
            result = 0;
            break;
        }
        if (text_length > max_text)
            break;
        if (!read_exact(file, text, text_length)) {
            result = 0;
            break;
        }
        key[key_length] = 0;
        text[text_length] = 0;
        hashtab_insert(loc->table, key_value_char_new(key, text));
    }
    std::fclose(file);
    // Set after fclose, which may itself change errno.
    if (!result)
        errno = EBADMSG;
    return result;
}

// Expects the errno that loc_load left; EBADMSG is the value loc_load sets for bad content, so it
// gets its own wording.
std::string loc_load_refusal(const char *kind, const std::string &file, int error)
{
    if (error == ENOENT)
        return std::string("missing ") + kind + " file: " + file;
    return std::string("cannot read ") + kind + " file " + file + ": " +
           (error == EBADMSG ? "cut short or damaged" : jx_path_open_error(error));
}

const char *loc_find(localizer *loc, const char *key)
{
    if (!loc || !key)
        return nullptr;
    // Hash and compare read only the key, so a stack record without text serves as the probe and
    // the cast never leads to a write.
    key_value_char probe{const_cast<char *>(key), nullptr};
    const auto *found = static_cast<key_value_char *>(hashtab_find(loc->table, &probe));
    return found ? found->text : nullptr;
}

const char *localize(localizer *loc, const char *key)
{
    if (!loc || !key)
        return key;
    if (const char *text = loc_find(loc, key))
        return text;
    // Reached only with a localizer and a key, so a null localizer returns the key unrecorded.
    record_missing(loc, key);
    // The same pointer goes back, which localize_snprintf_checked uses to recognise a missing
    // text.
    return key;
}

void loc_record_missing_keys(const char *path)
{
    // Settles the environment's choice first, so that the path given here replaces it for good; a
    // null path turns recording off.
    missing_record &record = missing();
    record.path = path ? path : "";
    record.written.clear();
}

namespace
{

// The text of a value's key, else the prefix's format of the value; the
// key only when neither exists, and only then is it a missing key.
char *localize_value(localizer *loc, const char *prefix, const char *key, int32_t value, char *buffer,
                     std::size_t size)
{
    // For prefix "race" and value 3 this tries "race_3", then "race" as a format for 3, and last
    // shows "race_3" itself. A text found here is copied as it is, percent signs included.
    if (const char *text = loc_find(loc, key)) {
        std::snprintf(buffer, size, "%s", text);
        return buffer;
    }
    if (loc_find(loc, prefix))
        return localize_snprintf(loc, prefix, buffer, size, static_cast<int>(value));
    std::snprintf(buffer, size, "%s", localize(loc, key));
    return buffer;
}

} // namespace

char *localize_value_hex8(localizer *loc, const char *prefix, uint32_t value, char *buffer, std::size_t size)
{
    // A local buffer, so a key the caller still holds from a loc_key function survives.
    char key[sizeof key_buffer];
    // The precision is a minimum: 5 gives _0x05, but 0x1a3 gives _0x1a3.
    std::snprintf(key, sizeof key, "%s_0x%.2x", prefix, value);
    return localize_value(loc, prefix, key, static_cast<int32_t>(value), buffer, size);
}

char *localize_value_int(localizer *loc, const char *prefix, int32_t value, char *buffer, std::size_t size)
{
    char key[sizeof key_buffer];
    std::snprintf(key, sizeof key, "%s_%i", prefix, value);
    return localize_value(loc, prefix, key, value, buffer, size);
}

const char *loc_key_int(const char *prefix, int32_t value)
{
    std::snprintf(key_buffer, sizeof key_buffer, "%s_%i", prefix, value);
    return key_buffer;
}

const char *loc_key_hex8(const char *prefix, uint32_t value)
{
    std::snprintf(key_buffer, sizeof key_buffer, "%s_0x%.2x", prefix, value);
    return key_buffer;
}

const char *loc_key_hex16(const char *prefix, uint32_t value)
{
    // Padding is part of the key: 0x1a is _0x001a here but _0x1a from loc_key_hex8.
    std::snprintf(key_buffer, sizeof key_buffer, "%s_0x%.4x", prefix, value);
    return key_buffer;
}

const char *loc_key_hex32(const char *prefix, uint32_t value)
{
    std::snprintf(key_buffer, sizeof key_buffer, "%s_0x%.8x", prefix, value);
    return key_buffer;
}

// Walks the format as printf would and returns 1 when each conversion finds an argument of its
// kind, in order. "%s: %i" with a single text fails at %i. Arguments left over are accepted, as
// printf ignores them.
int loc_format_matches(const char *format, const loc_arg_kind *kinds, int count)
{
    int next = 0;
    auto take = [&](loc_arg_kind want) {
        if (next >= count)
            return false;
        const loc_arg_kind have = kinds[next++];
        // A text may also be printed as a pointer, but not the reverse.
        return have == want || (want == LOC_ARG_POINTER && have == LOC_ARG_TEXT);
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };

    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // Flags, then width and precision (a '*' takes an int argument).
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        const char *digits = p;
        while (digit(*p))
            ++p;
        if (*p == '$' && p > digits) // positional arguments are not supported
            return 0;
        // A star takes its int before the value does, so "%*d" needs two ints.
        if (*p == '*') {
            if (!take(LOC_ARG_INT))
                return 0;
            ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                if (!take(LOC_ARG_INT))
                    return 0;
                ++p;
            }
            while (digit(*p))
                ++p;
        }
        std::size_t size = sizeof(int);
        bool wide = false, long_double = false;
        // h and hh keep the size of int, because such arguments are promoted to int when passed.
        if (p[0] == 'h') {
            p += p[1] == 'h' ? 2 : 1;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = sizeof(long long);
            p += 2;
        } else if (p[0] == 'l') {
            size = sizeof(long);
            // Tells %lc and %ls apart from %c and %s even where long is no larger than int.
            wide = true;
            ++p;
        } else if (p[0] == 'q') {
            size = sizeof(long long);
            ++p;
        } else if (p[0] == 'j') {
            size = sizeof(intmax_t);
            ++p;
        } else if (p[0] == 'z') {
            size = sizeof(std::size_t);
            ++p;
        } else if (p[0] == 't') {
            size = sizeof(std::ptrdiff_t);
            ++p;
        } else if (p[0] == 'L') {
            long_double = true;
            ++p;
        }
        switch (*p) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (long_double || !take(integer_kind(size)))
                return 0;
            break;
        case 'c':
            if (wide || long_double || size != sizeof(int) || !take(LOC_ARG_INT))
                return 0;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (long_double || size != sizeof(int) || !take(LOC_ARG_DOUBLE))
                return 0;
            break;
        case 's':
            if (wide || long_double || size != sizeof(int) || !take(LOC_ARG_TEXT))
                return 0;
            break;
        case 'p':
            if (!take(LOC_ARG_POINTER))
                return 0;
            break;
        default: // %n, unknown conversions and a '%' at the end
            return 0;
        }
    }
    return 1;
}

char *localize_snprintf_checked(localizer *loc, const char *key, char *buffer, std::size_t size,
                                const loc_arg_kind *kinds, int count, ...)
{
    JX_ASSERT(size >= 1);
    JX_ASSERT(buffer);
    const char *text = localize(loc, key);
    // Null only when the key itself is null.
    if (!text) {
        buffer[0] = 0;
        return buffer;
    }
    // A missing text or one whose conversions do not fit is shown literally, so no argument is
    // read under a wrong type.
    if (text == key || !loc_format_matches(text, kinds, count)) {
        std::snprintf(buffer, size, "%s", text);
        return buffer;
    }
    va_list args;
    // The arguments after count must be exactly those that kinds describes; the check above knows
    // only the kinds.
    va_start(args, count);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buffer, size, text, args);
#pragma GCC diagnostic pop
    va_end(args);
    return buffer;
}

char *localize_format_buffer()
{
    // Its 4096 bytes hold the longest loadable text, 4095, with its terminator; the next use
    // overwrites it.
    return format_buffer;
}

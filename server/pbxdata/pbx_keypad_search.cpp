/*
 * Searches phone book texts the way a telephone keypad does, where one key stands for several
 * letters. The search turns each typed character into a key and calls the narrowing step, which
 * drops the candidates whose character at that position is not on the key. The candidate list and
 * its count belong to the caller and carry the state between steps, so positions must be passed in
 * ascending order from 0, where the list is filled.
 */
#include "server/pbxdata/pbx_keypad_search.h"

#include <cstring>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr const char *ORIGIN = "pbx_services";

// The keypad groups of the keys '0' to '9' (Latin-1), then of any other key.
constexpr const char *groups[11] = {
    "0 ./+-",    "1@@@@@",    "2ABC\xC4@", "3DEF@@", "4GHI@@", "5JKL@@",
    "6MNO\xD6@", "7PQRS\xDF", "8TUV\xDC@", "9WXYZ@", "@@@@@@",
};

unsigned char latin1_upper(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    // Latin-1 small letters à..þ except the division sign; ß and ÿ stay.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

// A character of a PBX text as the keypad sees it.
unsigned char keypad_char(char c)
{
    // Conversion must come first, because the upper-casing works on Latin-1 codes.
    return latin1_upper(pbx_char_to_latin1(static_cast<unsigned char>(c)));
}

// The element's text: its bytes up to the first 0.
const char *element_text(const cfg_data *element, std::size_t *length)
{
    const char *bytes = reinterpret_cast<const char *>(cfgdata_bytes(element));
    const void *end = std::memchr(bytes, 0, element->dl);
    *length = end ? static_cast<std::size_t>(static_cast<const char *>(end) - bytes) : element->dl;
    return bytes;
}

} // namespace

// Expects an upper-case Latin-1 character: 'B' gives '2', but 'b' matches no range and falls
// through to '1'.
char keypad_key(unsigned char c)
{
    switch (c) {
    case ' ':
    case '+':
    case '-':
    case '.':
    case '/':
    case '0':
    case '_':
        return '0';
    case 0xC4:
        return '2';
    case 0xD6:
        return '6';
    case 0xDF:
        return '7';
    case 0xDC:
        return '8';
    default:
        break;
    }
    if (c >= '2' && c <= '9')
        return static_cast<char>(c);
    static constexpr struct {
        char first, last, key;
    } letters[] = {{'A', 'C', '2'}, {'D', 'F', '3'}, {'G', 'I', '4'}, {'J', 'L', '5'},
                   {'M', 'O', '6'}, {'P', 'S', '7'}, {'T', 'V', '8'}, {'W', 'Z', '9'}};
    for (const auto &l : letters)
        if (c >= static_cast<unsigned char>(l.first) && c <= static_cast<unsigned char>(l.last))
            return l.key;
    return '1';
}

const char *keypad_group(char key)
{
    return key >= '0' && key <= '9' ? groups[key - '0'] : groups[10];
}

int keypad_narrow(cfg_pool *pool, int group, int subgroup, const char *keys, int position, const char *typed,
                  int *count, cfg_data **candidates, int capacity)
{
    if (!typed)
        typed = "";
    if (position == 0) {
        *count = 0;
        const int entries = variables_get_int(pool->pbx_values, "#pb");
        // Counting before filling means an overflow leaves the candidate array untouched and the
        // count at 0. The typed text takes one place of its own.
        int needed = typed[0] ? 1 : 0;
        for (int n = 0; n < entries; ++n) {
            cfg_data *e = cfgp_find(pool, group, subgroup, n);
            if (e && e->dl > 0 && cfgdata_bytes(e)[0])
                ++needed;
        }
        if (needed > capacity) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            return KEYPAD_OVERFLOW;
        }
        // A null candidate stands for the typed text itself, which has no element; the loop below
        // reads typed for it.
        if (typed[0])
            candidates[(*count)++] = nullptr;
        for (int n = 0; n < entries; ++n) {
            cfg_data *e = cfgp_find(pool, group, subgroup, n);
            if (e && e->dl > 0 && cfgdata_bytes(e)[0])
                candidates[(*count)++] = e;
        }
    }

    const char *allowed = keypad_group(keys[position]);
    int kept = 0;
    // Compacts the list in place and keeps its order; kept never passes i, so no unread candidate
    // is overwritten.
    for (int i = 0; i < *count; ++i) {
        std::size_t length = 0;
        const char *text = candidates[i] ? element_text(candidates[i], &length) : typed;
        if (!candidates[i])
            length = std::strlen(typed);
        // A text that ends before this position cannot match the key and drops out.
        if (length <= static_cast<std::size_t>(position))
            continue;
        const unsigned char c = keypad_char(text[position]);
        if (std::memchr(allowed, c, 6))
            candidates[kept++] = candidates[i];
    }
    *count = kept;
    return 0;
}

// Example: "Bau" gives the keys 2, 2, 8. An entry "Car" passes the first two, as C and A are both
// on key 2, and drops out at the third, as R is not on key 8. An empty typed text returns
// KEYPAD_DONE with no candidates.
int phonebook_keypad_search(cfg_pool *pool, int group, int subgroup, const char *typed, int without_typed,
                            safestring *out, int *count, cfg_data **candidates, int capacity)
{
    safestring_clear(out);
    *count = 0;
    if (!typed)
        typed = "";
    char keys[KEYPAD_MAX_KEYS + 1] = {};
    for (int p = 0; typed[p]; ++p) {
        unsigned char c = keypad_char(typed[p]);
        if (c == ' ')
            c = '_';
        keys[p] = keypad_key(c);
        safestring_append_char(out, static_cast<char>(c));
        // The character that reaches the limit is already in out but no longer narrows, so the
        // candidates are those of the character before it.
        if (p + 1 == KEYPAD_MAX_KEYS)
            return KEYPAD_TOO_LONG;
        if (keypad_narrow(pool, group, subgroup, keys, p, without_typed ? "" : typed, count, candidates,
                          capacity) == KEYPAD_OVERFLOW)
            return KEYPAD_OVERFLOW;
        // Stops early, so out may hold only the start of the typed text. The one left can be the
        // null candidate unless without_typed is set.
        if (*count == 1)
            return KEYPAD_UNIQUE;
    }
    return KEYPAD_DONE;
}

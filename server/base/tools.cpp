/*
 * Filters, scrambles, encodes, splits and matches C texts, converts numbers to text and back, and
 * edits fixed arrays as raw bytes. Results land either in memory the caller supplies, which must
 * be large enough, or in a fresh jx_ buffer that the caller has to release. Random digits and the
 * first temporary file number are drawn through one kernel random reader. The temporary file
 * counter is the only state kept from one call to the next.
 */
#include "server/base/tools.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

// The shift makes the sum depend on position: "ab" gives 97 + (98 << 1) = 293, "ba" gives 98 + (97
// << 1) = 292. Bits pushed past bit 31 are lost, and a null text hashes like an empty one.
std::uint32_t string_hash(const char *text)
{
    std::uint32_t hash = 0;
    if (!text)
        return 0;
    for (std::uint32_t i = 0; text[i]; ++i)
        hash += std::uint32_t(static_cast<unsigned char>(text[i])) << (i % 32);
    return hash;
}

namespace
{

bool is_lead(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

// Whether the character at c (one byte, or a lead byte and its follower)
// is one of allowed's characters, walking allowed the same way so that a
// trail byte is never taken for a character of its own.
bool allowed_multibyte(const char *c, std::size_t width, const char *allowed)
{
    for (const char *a = allowed; *a;) {
        // A lead byte that ends allowed has no follower, so it counts as one byte wide and the
        // walk cannot step over the terminator.
        std::size_t aw = is_lead(*a) && a[1] ? 2 : 1;
        if (aw == width && std::memcmp(a, c, width) == 0)
            return true;
        a += aw;
    }
    return false;
}

} // namespace

// The result can only shrink, so one buffer of the input's size plus the terminator is enough.
// Without multibyte each byte is looked up alone with strchr; *c is never 0 inside the loop, so
// the terminator of allowed cannot match.
char *string_keep_chars(const char *text, const char *allowed, int multibyte)
{
    JX_ASSERT(text && allowed);
    char *out = static_cast<char *>(jx_alloc(std::strlen(text) + 1));
    char *w = out;
    for (const char *c = text; *c;) {
        if (multibyte && is_lead(*c)) {
            // Half a character cannot be looked up as a pair, so it is dropped.
            if (!c[1])
                break; // lead byte at the very end
            if (allowed_multibyte(c, 2, allowed)) {
                *w++ = c[0];
                *w++ = c[1];
            }
            c += 2;
            continue;
        }
        if (multibyte ? allowed_multibyte(c, 1, allowed) : std::strchr(allowed, *c) != nullptr)
            *w++ = *c;
        ++c;
    }
    *w = 0;
    return out;
}

// The scrambler obfuscates access codes and passwords in stored files so
// that they are not readable at a glance.  It is not protection: anyone with
// this key reverses it.  The key and tables live here and nowhere else.
namespace
{

constexpr char scramble_key[11] = "Kq7#vR2m!x";
constexpr char scramble_letters[17] = "mkrwaqzfjtbnhexc"; // hex digit -> letter

// strchr also finds the terminating 0, which would give 16, so a zero letter is sorted out first.
// Letters outside the table count as digit 0 and raise no error.
int letter_digit(char letter)
{
    const char *at = std::strchr(scramble_letters, letter);
    return letter && at ? static_cast<int>(at - scramble_letters) : 0;
}

} // namespace

// Each byte has a key character added modulo 256 and is then written as two letters, low half
// first. A sum of 0x8C becomes table letter 12, 'h', followed by letter 8, 'j'. unscramble_code
// relies on this order of halves. The key index repeats after 10, so the key's terminator is never
// used.
void scramble_code(char *text, std::size_t size)
{
    JX_ASSERT(text);
    std::size_t length = std::strlen(text);
    JX_ASSERT(size >= 2 * length + 2);
    // The new terminator lies at or beyond the old one, so no unread character is lost by writing
    // it first.
    text[2 * length] = 0;
    // Back to front, so that every byte is read before its place is overwritten.
    for (std::size_t i = length; i-- > 0;) {
        unsigned value =
            (static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(scramble_key[i % 10])) & 0xFF;
        text[2 * i] = scramble_letters[value & 0x0F];
        text[2 * i + 1] = scramble_letters[value >> 4];
    }
}

// Works front to back, the reverse of scramble_code: byte i is written only after letters 2i and
// 2i + 1 are read, and later letters all lie further on. A single letter left over at the end is
// ignored.
void unscramble_code(char *text, std::size_t)
{
    JX_ASSERT(text);
    std::size_t i = 0;
    for (; text[2 * i] && text[2 * i + 1]; ++i) {
        unsigned value = letter_digit(text[2 * i]) | (letter_digit(text[2 * i + 1]) << 4);
        // The unsigned subtraction may wrap below zero; the mask brings it back to the byte that
        // was there before the key was added.
        text[i] = static_cast<char>((value - static_cast<unsigned char>(scramble_key[i % 10])) & 0xFF);
    }
    text[i] = 0;
}

char *hex_encode(const void *bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    char *out = static_cast<char *>(jx_alloc(2 * count + 1));
    const auto *b = static_cast<const unsigned char *>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        // With null bytes the text still has its full length, so callers can count on 2 * count
        // characters.
        out[2 * i] = b ? digits[b[i] >> 4] : '0';
        out[2 * i + 1] = b ? digits[b[i] & 0x0F] : '0';
    }
    out[2 * count] = 0;
    return out;
}

namespace
{

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// A pair is taken only when both digits are valid, so "12 3g" yields just 0x12. Blanks are skipped
// after a complete pair only; one at the start or inside a pair ends the decoding. The buffer
// carries no terminator, so the count is the only way to tell decoded bytes from the zero filling.
unsigned char *hex_decode(const char *text, std::size_t max_size, std::size_t *out_count)
{
    // A max_size of 0 still allocates one byte, so the caller gets a buffer to free in that case
    // too.
    auto *out = static_cast<unsigned char *>(jx_calloc(max_size ? max_size : 1));
    std::size_t count = 0;
    const char *c = text ? text : "";
    // Decoding stops at the first character that is not a hex digit.
    while (*c && count < max_size) {
        int high = hex_value(c[0]);
        if (high < 0)
            break;
        if (!c[1]) {
            // A lone last digit becomes a byte of its own: "1af" decodes to 0x1a and 0x0f.
            out[count++] = static_cast<unsigned char>(high);
            break;
        }
        int low = hex_value(c[1]);
        if (low < 0)
            break;
        out[count++] = static_cast<unsigned char>(high << 4 | low);
        c += 2;
        while (*c == ' ' || *c == '\t')
            ++c;
    }
    if (out_count)
        *out_count = count;
    return out;
}

namespace
{

// Fills buffer from the kernel's CSPRNG; there is no weaker fallback, as
// session and user ids are made from these bytes.
void random_bytes(unsigned char *buffer, std::size_t count)
{
    while (count > 0) {
        // The kernel may deliver fewer bytes than asked for, so the loop goes on with the rest. An
        // interrupted call is simply repeated.
        ssize_t got = getrandom(buffer, count, 0);
        if (got < 0) {
            JX_ASSERT(errno == EINTR);
            continue;
        }
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
}

} // namespace

// Bytes 250 to 255 are thrown away, which leaves 25 byte values for each digit. Because of these
// losses one pool may not suffice even for 64 digits, so fresh pools are drawn until count is
// reached. A count of 0 writes only the terminator.
char *random_digits(char *buffer, std::size_t count)
{
    JX_ASSERT(buffer);
    std::size_t filled = 0;
    unsigned char pool[64];
    while (filled < count) {
        random_bytes(pool, sizeof pool);
        for (unsigned char b : pool) {
            // 250 is the largest multiple of 10 below 256: no digit is favoured.
            if (b >= 250)
                continue;
            buffer[filled++] = static_cast<char>('0' + b % 10);
            if (filled == count)
                break;
        }
    }
    buffer[count] = 0;
    return buffer;
}

void string_reverse(char *first, char *last)
{
    if (!first || !last)
        return;
    while (first < last)
        std::swap(*first++, *last--);
}

// Digits come out lowest first, with the sign last, and are reversed once they are in the caller's
// buffer. For -42 the scratch text is "24-", which needs a size of 4 with the terminator.
int int_to_text(long value, char *buffer, std::size_t size, int base)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (size < 2)
        return 0;
    if (base < 2 || base > 35) {
        buffer[0] = 0;
        return 0;
    }
    // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
    // not fit in a long.
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // Base 2 is the longest case: one character per bit, plus the sign.
    char text[sizeof(long) * 8 + 2];
    std::size_t n = 0;
    do {
        text[n++] = digits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude > 0);
    if (value < 0)
        text[n++] = '-';
    if (n + 1 > size) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, text, n);
    string_reverse(buffer, buffer + n - 1);
    buffer[n] = 0;
    return 1;
}

int highest_bit_index(std::uint32_t value, int flag)
{
    if (value == 0)
        return flag ? 0 : -1;
    // For 10, binary 1010, there are 28 leading zeros, which gives bit 3.
    return 31 - std::countl_zero(value);
}

int lowest_bit_index(std::uint32_t value)
{
    return value == 0 ? -1 : std::countr_zero(value);
}

int bit_count(std::uint32_t value)
{
    return std::popcount(value);
}

// Both texts are walked together, ignoring case, until a '*' meets a different character. For
// "a.txt" against "*.txt" the star is passed, the text skips to ".txt", and the walk then compares
// the two ends. There is no stepping back to try a later position.
int wildcard_match(const char *text, const char *pattern)
{
    JX_ASSERT(text && pattern);
    const std::size_t pattern_length = std::strlen(pattern);
    const char *t = text;
    const char *p = pattern;
    for (;;) {
        if (!*p && !*t)
            return 1;
        if (!*p || !*t)
            return 0;
        if (*p == '?' ||
            std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*t))) {
            ++p;
            ++t;
            continue;
        }
        if (*p != '*')
            return 0;
        // The comparison below may run past the end of the pattern's remainder, and this is
        // intended: the pattern's 0 then differs from any further text. That is why ".txt" is not
        // accepted at the start of ".txt.bak".
        ++p;
        // Skip to where the rest of the text is literally the rest of the
        // pattern (or a start of it); the walk above then checks the rest.
        while (*t && std::strncmp(t, p, std::min(std::strlen(t), pattern_length)) != 0)
            ++t;
    }
}

// For a "b c" d the slots become a, b c and d. Every slot is a separate copy, to be released with
// free_args, while text itself is left cut up by zeros. Two blanks in a row produce an empty slot.
// Once n slots are filled, the rest of the text is ignored.
int split_args(char *text, char **slots, int n)
{
    JX_ASSERT(slots || n <= 0);
    // Clearing all slots first means that unfilled ones are null, even when text is null.
    for (int i = 0; i < n; ++i)
        slots[i] = nullptr;
    if (!text)
        return 0;
    int filled = 0;
    bool quoted = false;
    char *start = text;
    char *c = text;
    while (*c && filled < n) {
        if (!quoted && *c == '"') {
            quoted = true;
            start = ++c;
            continue;
        }
        if ((!quoted && *c == ' ') || (quoted && *c == '"')) {
            bool closing = quoted;
            *c++ = 0;
            slots[filled++] = jx_strdup(start);
            if (closing) {
                quoted = false;
                // The blank that follows a closing quote belongs to the quoted argument; left in
                // place it would yield an extra empty slot.
                if (*c)
                    ++c;
            }
            start = c;
            continue;
        }
        ++c;
    }
    // The last argument has no separator behind it, and an unclosed quote ends here too. The check
    // for an empty rest keeps a trailing blank from adding a slot.
    if (filled < n && *start)
        slots[filled++] = jx_strdup(start);
    return filled;
}

int free_args(char **slots, int n)
{
    for (int i = 0; i < n; ++i) {
        jx_free(slots[i]);
        slots[i] = nullptr;
    }
    return n;
}

char *strip_quotes(char *text)
{
    if (!text)
        return text;
    auto is_quote = [](char c) { return c == '"' || c == '\''; };
    std::size_t length = std::strlen(text);
    if (length > 0 && is_quote(text[0])) {
        // Moving length bytes from the second character on includes the terminator.
        std::memmove(text, text + 1, length);
        --length;
    }
    // Only one quote goes at the front but all go at the end, so ''it'' becomes 'it.
    while (length > 0 && is_quote(text[length - 1]))
        text[--length] = 0;
    return text;
}

namespace
{

unsigned long temp_counter = 0;

} // namespace

// On success the caller owns the open file and, if requested, the path; nothing here deletes the
// file later. On failure the path output stays null.
std::FILE *open_temp_file(char **out_path)
{
    if (out_path)
        *out_path = nullptr;
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    // Zero means that no number has been drawn yet. The random start makes it less likely that a
    // new process collides with files left by an earlier one.
    if (temp_counter == 0) {
        std::uint16_t start = 0;
        random_bytes(reinterpret_cast<unsigned char *>(&start), sizeof start);
        temp_counter = start % 32767;
    }
    // The 32 extra bytes cover the slash, up to 16 hex digits of a 64-bit counter, ".tmp" and the
    // terminator.
    std::size_t path_size = std::strlen(dir) + 32;
    char *path = static_cast<char *>(jx_alloc(path_size));
    // Bounded, so that a directory that refuses every name cannot hang the server.
    for (int tries = 0; tries < 65536; ++tries) {
        std::snprintf(path, path_size, "%s/%08lX.tmp", dir, temp_counter++);
        // Exclusive creation: an existing file or a planted link is never opened.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name only means trying the next number; any other error, such as a missing
            // directory, would hit each name alike.
            if (errno == EEXIST)
                continue;
            break;
        }
        std::FILE *file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            // The file was already created by open, so it is removed rather than left behind
            // empty.
            unlink(path);
            break;
        }
        if (out_path)
            *out_path = path;
        else
            jx_free(path);
        return file;
    }
    jx_free(path);
    return nullptr;
}

const char *system_type_text()
{
    return "UNIX Type: Linux";
}

const char *default_language()
{
    return "de";
}

int socket_set_keepalive(int socket)
{
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 ? 1 : 0;
}

namespace
{

const unsigned char *element_at(const void *array, std::size_t elem_size, int index)
{
    // The index is widened before the multiplication, so the offset is not limited to the int
    // range. It must not be negative.
    return static_cast<const unsigned char *>(array) + std::size_t(index) * elem_size;
}

} // namespace

// The raw comparison includes padding bytes, so structs with padding are only found reliably if
// they were zeroed before being filled.
int array_find(const void *array, int n, std::size_t elem_size, const void *element)
{
    for (int i = 0; i < n; ++i)
        if (std::memcmp(element_at(array, elem_size, i), element, elem_size) == 0)
            return i;
    return -1;
}

int array_count(const void *array, int n, std::size_t elem_size, const void *element)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (std::memcmp(element_at(array, elem_size, i), element, elem_size) == 0)
            ++count;
    return count;
}

// With n = 4 and index 1, elements 2 and 3 move to 1 and 2, and fill goes into 3. The array keeps
// its size, so fill should be a value that callers recognise as empty. It is read after the move
// and must not point into the array.
int array_remove_at(void *array, int n, std::size_t elem_size, int index, const void *fill)
{
    if (index < 0 || index >= n)
        return 0;
    auto *base = static_cast<unsigned char *>(array);
    std::memmove(base + std::size_t(index) * elem_size, base + std::size_t(index + 1) * elem_size,
                 std::size_t(n - index - 1) * elem_size);
    std::memcpy(base + std::size_t(n - 1) * elem_size, fill, elem_size);
    return 1;
}

// With n = 4 and index 1, elements 1 and 2 move to 2 and 3, and the old element 3 is lost. An
// index of n is refused because there is no room to append. element is read after the move, so it
// must not lie in the part that shifts.
int array_insert_at(void *array, int n, std::size_t elem_size, int index, const void *element)
{
    if (index < 0 || index >= n)
        return 0;
    auto *base = static_cast<unsigned char *>(array);
    std::memmove(base + std::size_t(index + 1) * elem_size, base + std::size_t(index) * elem_size,
                 std::size_t(n - index - 1) * elem_size);
    std::memcpy(base + std::size_t(index) * elem_size, element, elem_size);
    return 1;
}

void *array_at(void *array, int n, std::size_t elem_size, int index)
{
    if (index < 0 || index >= n)
        return nullptr;
    return static_cast<unsigned char *>(array) + std::size_t(index) * elem_size;
}

int array_set_at(void *array, int n, std::size_t elem_size, int index, const void *element)
{
    void *at = array_at(array, n, elem_size, index);
    if (!at)
        return 0;
    std::memcpy(at, element, elem_size);
    return 1;
}

// The list is a ring that ends back at its head. The head is not counted, and an empty list has a
// head that points to itself.
int list_count(const jx_list *head)
{
    JX_ASSERT(head);
    int count = 0;
    for (const jx_list *node = head->next; node != head; node = node->next)
        ++count;
    return count;
}

// Walks from the start on each call, so a loop over indexes costs quadratic time. A negative index
// matches nothing and gives null after a full round.
jx_list *list_at(const jx_list *head, int index)
{
    JX_ASSERT(head);
    int i = 0;
    for (jx_list *node = head->next; node != head; node = node->next, ++i)
        if (i == index)
            return node;
    return nullptr;
}

// Leading blanks are not skipped, so " 5" gives 0, while "12px" gives 12.
int leading_int(const char *text)
{
    if (!text)
        return 0;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Capping at every digit keeps the long long from overflowing on long input. The cap is
        // one above INT_MAX so that INT_MIN can still be reached after negation; a positive value
        // is cut to INT_MAX at the end.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

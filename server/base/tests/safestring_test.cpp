// Tests the growable string: growth steps, fixed buffers, escaping and guard checks.
#include "server/base/safestring.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>

#include <string>

#include "server/base/tools.h"
#include "server/platform/jx_mem.h"

namespace
{

// Goes by the length instead of stopping at the first zero, so strings with embedded zeros compare
// in full.
std::string text_of(const safestring *s)
{
    return std::string(safestring_cstr(s), s->length);
}

// The line number is left open so that edits to safestring.cpp do not break the death tests.
constexpr const char *assert_death = "Assertion failed: safestring.cpp, line [0-9]+";

// One append: a string made with initial and step first receives held bytes, then appended bytes;
// the last three fields are what must come out.
struct GrowthCase {
    std::int32_t initial;
    std::uint32_t step;
    std::size_t held;
    std::size_t appended;
    int result;
    std::uint32_t capacity;
    std::uint32_t length;
};

// Growth rounds the appended count, not the shortfall, up to whole steps. With 10 of 32 held, 40
// more miss by 18, yet 40 rounds up to 64 and the capacity becomes 32 + 64 = 96.
TEST(SafestringTest, AppendGrowsByWholeStepsCoveringTheCount)
{
    const GrowthCase cases[] = {
        {32, 32, 10, 40, 1, 96, 50}, // covers all 40 bytes, not only the missing 18
        {32, 32, 0, 32, 1, 32, 32},  // fits exactly: no growth
        {32, 32, 0, 33, 1, 96, 33},  // 33 bytes need two steps
        {32, 32, 31, 1, 1, 32, 32},  {16, 8, 16, 1, 1, 24, 17},
        {16, 0, 10, 7, 0, 16, 10}, // step 0 never grows: refused, unchanged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.initial << "/" << c.step << " +" << c.held << " +" << c.appended);
        safestring *s = safestring_new(c.initial, c.step);
        std::string held(c.held, 'h');
        ASSERT_EQ(safestring_append_bytes(s, held.data(), held.size()), 1);
        std::string more(c.appended, 'm');
        EXPECT_EQ(safestring_append_bytes(s, more.data(), more.size()), c.result);
        EXPECT_EQ(s->capacity, c.capacity);
        EXPECT_EQ(s->length, c.length);
        EXPECT_EQ(safestring_cstr(s)[s->length], 0);
        // The capacity counts text only. Behind it come the terminator and one guard byte 'D', so
        // growing has to allocate two more bytes and place the guard anew.
        EXPECT_EQ(s->buffer[s->capacity + 1], 'D');
        // An append is all or nothing: with step 0 none of the seven bytes may arrive, although
        // six would fit.
        EXPECT_EQ(text_of(s), c.result ? held + more : held);
        safestring_free(s);
    }
}

TEST(SafestringTest, AppendCharGrowsByOneStep)
{
    safestring *s = safestring_new(4, 3);
    for (char c : std::string("abcde"))
        ASSERT_EQ(safestring_append_char(s, c), 1);
    // Four characters fill the capacity; the fifth adds one step of 3.
    EXPECT_EQ(s->capacity, 7u);
    EXPECT_EQ(text_of(s), "abcde");
    safestring_free(s);

    char buffer[65];
    // Two of the 65 bytes go to the terminator and the guard, leaving a capacity of 63.
    safestring *fixed = safestring_new_fixed(buffer, sizeof buffer);
    std::string full(63, 'x');
    ASSERT_EQ(safestring_append(fixed, full.c_str()), 1);
    EXPECT_EQ(safestring_append_char(fixed, 'y'), 0);
    EXPECT_EQ(text_of(fixed), full);
    safestring_free(fixed);
}

TEST(SafestringTest, ClearRestoresInitialCapacity)
{
    safestring *s = safestring_new(32, 32);
    safestring_append(s, std::string(50, 'a').c_str());
    // 50 bytes round up to two steps of 32 on top of the initial 32.
    ASSERT_EQ(s->capacity, 96u);
    safestring_clear(s);
    EXPECT_EQ(s->capacity, 32u);
    EXPECT_EQ(s->length, 0u);
    EXPECT_STREQ(safestring_cstr(s), "");
    // With the capacity back at 32 the guard must sit at 33. Left elsewhere, it would make the
    // next append end the process.
    EXPECT_EQ(s->buffer[33], 'D');
    EXPECT_EQ(safestring_append(s, "again"), 1);
    EXPECT_STREQ(safestring_cstr(s), "again");
    safestring_free(s);
}

TEST(SafestringTest, FixedBufferRefusesOverflowAndKeepsContent)
{
    char buffer[128];
    // Filler bytes show what safestring_new_fixed itself writes: a zero at the start and the guard
    // at the very end.
    std::memset(buffer, 'z', sizeof buffer);
    safestring *s = safestring_new_fixed(buffer, sizeof buffer);
    EXPECT_EQ(s->capacity, 126u);
    // An initial capacity of -1 and a step of 0 are what a string over a caller's buffer carries;
    // the step of 0 rules out growth.
    EXPECT_EQ(s->initial_capacity, -1);
    EXPECT_EQ(s->grow_step, 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[127], 'D');

    std::string full(126, 'f');
    // Fills the string to its limit, with the terminator at 126 right before the guard at 127.
    ASSERT_EQ(safestring_append(s, full.c_str()), 1);
    EXPECT_EQ(safestring_append(s, "x"), 0);
    EXPECT_EQ(safestring_append_char(s, 'x'), 0);
    EXPECT_EQ(text_of(s), full);
    EXPECT_EQ(buffer[127], 'D');

    // Clearing keeps the caller's buffer; freeing leaves it alone.
    safestring_clear(s);
    EXPECT_EQ(s->buffer, buffer);
    EXPECT_EQ(safestring_set(s, "ok"), 1);
    safestring_free(s);
    EXPECT_STREQ(buffer, "ok");
}

// EXPECT_DEATH runs its statement in a child process, so the string here survives one expected
// death after another and can be used for the next.
TEST(SafestringDeathTest, PreconditionsAndDamagedGuardEndTheProcess)
{
    char small[64];
    // One byte too few: the other tests use 65 and are accepted.
    EXPECT_DEATH(safestring_new_fixed(small, sizeof small), assert_death);
    EXPECT_DEATH(safestring_new(0, 32), assert_death);

    safestring *s = safestring_new(8, 8);
    // Uses up the capacity of 8, so the terminator sits at index 8 and the guard at 9.
    safestring_append(s, "12345678");
    s->buffer[s->capacity + 1] = 'X'; // what an overrun by one byte leaves behind
    EXPECT_DEATH(safestring_append(s, "more"), assert_death);
    EXPECT_DEATH(safestring_append_char(s, 'c'), assert_death);
    EXPECT_DEATH(safestring_clear(s), assert_death);
    // Comparing a string with itself must still check the guard, so equal pointers may not be a
    // shortcut around it.
    EXPECT_DEATH(safestring_compare(s, s), assert_death);
    EXPECT_DEATH(safestring_clone(s), assert_death);
    EXPECT_DEATH(safestring_free(s), assert_death);
    // Needed before the real free in this process, which would otherwise end the test run as the
    // line above shows.
    s->buffer[s->capacity + 1] = 'D';
    safestring_free(s);

    safestring *t = safestring_new(8, 8);
    // Null is refused only together with a count; null with count 0 is accepted, as the test of
    // text and number appends shows.
    EXPECT_DEATH(safestring_append_bytes(t, nullptr, 3), assert_death);
    char fixed_buffer[80];
    safestring *fixed = safestring_new_fixed(fixed_buffer, sizeof fixed_buffer);
    // Assigning needs growable strings on both sides. To copy out of a fixed one, use
    // safestring_clone.
    EXPECT_DEATH(safestring_assign(fixed, t), assert_death);
    EXPECT_DEATH(safestring_assign(t, fixed), assert_death);
    safestring_free(fixed);
    safestring_free(t);
}

TEST(SafestringTest, CompareOrdersBytesUnsignedAndPrefixesFirst)
{
    struct Case {
        const char *a;
        const char *b;
        int sign;
    };
    const Case cases[] = {
        {"ab", "abc", -1}, {"abc", "abd", -1}, {"", "", 0},      {"abc", "abc", 0},
        {"abd", "abc", 1}, {"b", "abc", 1},    {"\xE4", "z", 1}, // 0xE4 sorts after ASCII
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        safestring *a = safestring_new(8, 8);
        safestring *b = safestring_new(8, 8);
        safestring_set(a, c.a);
        safestring_set(b, c.b);
        int r = safestring_compare(a, b);
        // Callers may rely on the sign only, so the result is reduced to -1, 0 or 1 before it is
        // checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(safe_string_descriptor()->compare(a, b), r);
        safestring_free(a);
        safestring_free(b);
    }
    safestring *s = safestring_new(8, 8);
    // A null pointer sorts before a string, even before an empty one like this.
    EXPECT_EQ(safestring_compare(s, nullptr), 1);
    EXPECT_EQ(safestring_compare(nullptr, s), -1);
    EXPECT_EQ(safestring_compare(nullptr, nullptr), 0);
    safestring_free(s);
}

TEST(SafestringTest, CompareSeesBytesAfterAnEmbeddedZero)
{
    safestring *a = safestring_new(8, 8);
    safestring *b = safestring_new(8, 8);
    // The count is passed because the text holds a zero: a function that stops there would see "x"
    // in both strings.
    safestring_append_bytes(a, "x\0a", 3);
    safestring_append_bytes(b, "x\0b", 3);
    EXPECT_LT(safestring_compare(a, b), 0);
    // The hash has to run over the full length as well.
    EXPECT_NE(safestring_hash(a), safestring_hash(b));
    safestring_free(a);
    safestring_free(b);
}

TEST(SafestringTest, AppendSqlDoublesApostrophesAndPercentSigns)
{
    struct Case {
        const char *text;
        // -1 takes the text up to its terminator; 6 takes just "O'Neil" from the longer text.
        int count;
        int quote;
        const char *expected;
    };
    const Case cases[] = {
        {"it's 5%!", -1, 1, "'it''s 5%%!'"}, // 8 bytes in, 12 appended
        {"it's 5%!", -1, 0, "it''s 5%%!"},
        {"O'Neil'; DROP", 6, 1, "'O''Neil'"},
        {"", -1, 1, "''"},
        {"''", -1, 0, "''''"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Small enough that the 12 bytes of the first row force growth while escaping.
        safestring *s = safestring_new(4, 4);
        EXPECT_EQ(safestring_append_sql(s, c.text, c.count, c.quote), 1);
        EXPECT_EQ(text_of(s), c.expected);
        safestring_free(s);
    }

    // A fixed string that runs out reports the loss.
    char buffer[65];
    safestring *fixed = safestring_new_fixed(buffer, sizeof buffer);
    // Leaves 3 of the 63 bytes, while b'c needs six once quoted and doubled. Only the result is
    // checked, so do not assume what the string holds after a failure.
    safestring_append(fixed, std::string(60, 'a').c_str());
    EXPECT_EQ(safestring_append_sql(fixed, "b'c", -1, 1), 0);
    safestring_free(fixed);
}

TEST(SafestringTest, SeparatorOnlyAfterContent)
{
    safestring *s = safestring_new(8, 8);
    // On an empty string nothing is added and the result is 0, so a loop can call this before each
    // item without a leading separator. That 0 is no sign of lost text.
    EXPECT_EQ(safestring_append_separator(s, ", "), 0);
    EXPECT_EQ(s->length, 0u);
    safestring_append_char(s, 'a');
    EXPECT_EQ(safestring_append_separator(s, ", "), 1);
    EXPECT_EQ(text_of(s), "a, ");
    safestring_free(s);
}

TEST(SafestringTest, TextAndNumberAppends)
{
    safestring *s = safestring_new(2, 2);
    // A null text is refused here with 0, without ending the process.
    EXPECT_EQ(safestring_append(s, nullptr), 0);
    EXPECT_EQ(safestring_append_bytes(s, nullptr, 0), 1);
    EXPECT_EQ(safestring_set_int(s, -42), 1);
    // set_int replaced the content with "-42"; this call adds to it, which gives "-427".
    EXPECT_EQ(safestring_append_int(s, 7), 1);
    EXPECT_EQ(text_of(s), "-427");
    safestring *limits = safestring_new(2, 2);
    // The extremes matter because INT_MIN has no positive counterpart in an int, so negating it
    // before printing would overflow.
    for (int value : {INT_MIN, 0, INT_MAX})
        safestring_append_int(limits, value);
    EXPECT_EQ(text_of(limits), "-214748364802147483647");
    safestring_free(limits);
    safestring *other = safestring_new(4, 4);
    safestring_append_bytes(other, "a\0b", 3);
    EXPECT_EQ(safestring_append_ss(s, other), 1);
    // The explicit length 7 keeps the embedded zero and the 'b' behind it in the expected string.
    EXPECT_EQ(text_of(s), std::string("-427a\0b", 7));
    safestring_free(other);
    safestring_free(s);
}

// The source lies in the buffer that is about to grow. If growth moves the text, the old address
// is no longer valid, so the append must allow for that.
TEST(SafestringTest, AppendToItselfAcrossGrowth)
{
    safestring *s = safestring_new(4, 4);
    safestring_set(s, "abcd");
    EXPECT_EQ(safestring_append_ss(s, s), 1);
    // The string is full again at 8, so this grows too; the six bytes from offset 2 are "cdabcd".
    EXPECT_EQ(safestring_append_bytes(s, safestring_cstr(s) + 2, 6), 1);
    EXPECT_EQ(text_of(s), "abcdabcdcdabcd");
    safestring_free(s);
}

TEST(SafestringTest, CharAccessStaysBelowTheLength)
{
    safestring *s = safestring_new(8, 8);
    safestring_set(s, "ab\xE4");
    EXPECT_EQ(safestring_char_at(s, 2), static_cast<signed char>(0xE4));
    // Index 3 equals the length and counts as outside, so the 0 is the refusal's result.
    EXPECT_EQ(safestring_char_at(s, 3), 0);
    EXPECT_EQ(safestring_set_char(s, 0, 'X'), 1);
    EXPECT_EQ(safestring_set_char(s, 3, 'Y'), 0);
    EXPECT_EQ(text_of(s), "Xb\xE4");
    // A write at the length would have replaced the terminator; it must still be there.
    EXPECT_EQ(s->buffer[3], 0);
    safestring_free(s);
}

TEST(SafestringTest, CopyToTruncatesAndTerminates)
{
    safestring *s = safestring_new(8, 8);
    safestring_set(s, "abcdef");
    char dest[4];
    std::memset(dest, 'z', sizeof dest);
    // The size is that of the whole destination: 4 bytes take three characters and the terminator.
    EXPECT_EQ(safestring_copy_to(dest, s, sizeof dest), dest);
    EXPECT_STREQ(dest, "abc");
    char wide[10];
    safestring_copy_to(wide, s, sizeof wide);
    EXPECT_STREQ(wide, "abcdef");
    safestring_free(s);
}

TEST(SafestringTest, CloneAndAssignAreIndependent)
{
    safestring *s = safestring_new(16, 8);
    safestring_set(s, "hello");
    safestring *copy = safestring_clone(s);
    // A growable string passes on its capacity, step and initial capacity, so a later clear of the
    // clone goes back to 16.
    EXPECT_EQ(copy->capacity, 16u);
    EXPECT_EQ(copy->grow_step, 8u);
    EXPECT_EQ(copy->initial_capacity, 16);
    safestring_append(s, " world");
    EXPECT_EQ(text_of(copy), "hello");

    char buffer[100];
    safestring *fixed = safestring_new_fixed(buffer, sizeof buffer);
    safestring_set(fixed, "fixed");
    safestring *from_fixed = safestring_clone(fixed);
    // A fixed string has no growth settings to pass on, so its length of 5 serves for all three
    // and the clone can grow.
    EXPECT_EQ(from_fixed->capacity, 5u);
    EXPECT_EQ(from_fixed->grow_step, 5u);
    EXPECT_EQ(from_fixed->initial_capacity, 5);
    EXPECT_EQ(safestring_append(from_fixed, " grows"), 1);
    EXPECT_EQ(text_of(from_fixed), "fixed grows");

    // An empty fixed string still clones into one that can grow.
    safestring_clear(fixed);
    // The length is 0 here and cannot serve that way: a step of 0 never grows, and safestring_new
    // ends the process for a capacity of 0.
    safestring *empty = safestring_clone(fixed);
    EXPECT_EQ(safestring_append(empty, "x"), 1);

    EXPECT_EQ(safestring_assign(copy, s), copy);
    EXPECT_EQ(text_of(copy), "hello world");

    safestring_free(empty);
    safestring_free(from_fixed);
    safestring_free(fixed);
    safestring_free(copy);
    safestring_free(s);
}

// The buffer passes to the caller, who frees it with jx_free. The string is neither used nor freed
// after the release.
TEST(SafestringTest, ReleaseHandsOverTheBuffer)
{
    safestring *s = safestring_new(8, 8);
    safestring_set(s, "reply");
    char *text = safestring_release(s);
    EXPECT_STREQ(text, "reply");
    jx_free(text);
}

TEST(SafestringTest, HashMatchesStringHash)
{
    safestring *s = safestring_new(8, 8);
    const std::string long_text(40, '\xFF'); // positions past 32 wrap the shift
    for (const std::string &text : {std::string(""), std::string("ab"), long_text}) {
        safestring_set(s, text.c_str());
        EXPECT_EQ(safestring_hash(s), string_hash(text.c_str()));
    }
    safestring_set(s, "ab");
    // 293 is 97 + 2 * 98, the codes of 'a' and 'b'. The fixed number would catch both hash
    // functions changing together, which the comparison above cannot.
    EXPECT_EQ(safestring_hash(s), 293u);
    safestring_free(s);
}

TEST(SafestringTest, DescriptorOperations)
{
    const class_descriptor *d = safe_string_descriptor();
    EXPECT_STREQ(d->type_name, "safe_string");
    EXPECT_EQ(d->instance_size, sizeof(safestring));
    safestring *s = safestring_new(8, 8);
    safestring_set(s, "value");
    char buffer[5];
    // Five bytes yield only three characters, one fewer than safestring_copy_to would fit, so size
    // buffers for to_string with two spare bytes.
    EXPECT_STREQ(d->to_string(s, buffer, sizeof buffer), "val");
    // Without a buffer the text is allocated, and the caller has to free it.
    char *text = d->to_string(s, nullptr, 0);
    EXPECT_STREQ(text, "value");
    jx_free(text);
    auto *copy = static_cast<safestring *>(d->copy(s));
    EXPECT_EQ(d->compare(s, copy), 0);
    // Strings that compare equal must hash equal, or a lookup by hash would miss the copy.
    EXPECT_EQ(d->hash(s), d->hash(copy));
    d->destroy(copy);
    d->destroy(s);
}

} // namespace

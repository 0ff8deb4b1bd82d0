// Tests the in-place tokenizer: cuts, restoring the cut byte and bounded scans.
#include "server/base/safetoken.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Copies the tokens out, because they point into text, where the end of a token is a zero written
// over the separator and later put back. Stored pointers would then run on into the rest.
std::vector<std::string> tokens_of(char *text, int length, const char *separator)
{
    std::vector<std::string> tokens;
    safetoken *t = safetoken_new(text, length, separator);
    while (char *token = safetoken_next(t))
        tokens.emplace_back(token);
    EXPECT_EQ(safetoken_next(t), nullptr); // stays at the end
    safetoken_free(t);
    return tokens;
}

TEST(SafetokenTest, CutsAtEverySeparator)
{
    struct Case {
        std::string text;
        const char *separator;
        std::vector<std::string> tokens;
    };
    // A text with n separators gives n + 1 tokens, so "a,,b," gives four; the empty text is the
    // exception and gives none.
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}}, // empty tokens and a trailing separator
        {"", ",", {}},
        {"x::y", "::", {"x", "y"}},
        {"x:y::z:", "::", {"x:y", "z:"}},
        {",", ",", {"", ""}},
        {"plain", ",", {"plain"}},
        {"a::", "::", {"a", ""}},
        {"a:", "::", {"a:"}}, // separator longer than the rest
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The tokenizer writes into the text, so it works on a copy, which is then compared with
        // the original.
        std::string text = c.text;
        EXPECT_EQ(tokens_of(text.data(), static_cast<int>(text.size()), c.separator), c.tokens);
        EXPECT_EQ(text, c.text); // the caller gets its text back
    }
}

TEST(SafetokenTest, FreeRestoresTheCutByteMidway)
{
    char text[] = "one two three";
    safetoken *t = safetoken_new_text(text, " ");
    EXPECT_STREQ(safetoken_next(t), "one");
    // The cut shows in the caller's array: the space at index 3 is now a zero.
    EXPECT_STREQ(text, "one");
    EXPECT_STREQ(safetoken_next(t), "two");
    // Stops with the cut behind "two" still in place; freeing has to put that space back.
    safetoken_free(t);
    EXPECT_STREQ(text, "one two three");
}

TEST(SafetokenTest, ScansOnlyTheGivenLength)
{
    char text[] = "a,b,c";
    safetoken *t = safetoken_new(text, 3, ",");
    EXPECT_STREQ(safetoken_next(t), "a");
    char *last = safetoken_next(t);
    // Compares the position only: the given length ends right after 'b', and ",c" lies outside it.
    EXPECT_EQ(last, text + 2);
    EXPECT_EQ(safetoken_next(t), nullptr);
    safetoken_free(t);
}

TEST(SafetokenTest, OverASafestring)
{
    safestring *s = safestring_new(16, 16);
    safestring_set(s, "k=v;x=y");
    // Tokens are cut in the string's own buffer, so leave the string unchanged until the tokenizer
    // is freed.
    safetoken *t = safetoken_new_ss(s, ";");
    EXPECT_STREQ(safetoken_next(t), "k=v");
    EXPECT_STREQ(safetoken_next(t), "x=y");
    EXPECT_EQ(safetoken_next(t), nullptr);
    safetoken_free(t);
    EXPECT_STREQ(safestring_cstr(s), "k=v;x=y");
    safestring_free(s);
}

TEST(SafetokenDeathTest, EmptySeparatorIsRefused)
{
    char text[] = "abc";
    EXPECT_DEATH(safetoken_new_str(text, ""), "Assertion failed: safetoken.cpp, line [0-9]+");
    // A null tokenizer ends the process too, rather than looking like the end of the tokens.
    EXPECT_DEATH(safetoken_next(nullptr), "Assertion failed: safetoken.cpp, line [0-9]+");
}

} // namespace

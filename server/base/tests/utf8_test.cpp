// Tests the Latin-1 and UTF-8 conversions.
#include "server/base/utf8.h"

#include <gtest/gtest.h>
#include <string>

#include "server/platform/jx_mem.h"

namespace
{

// Converts a whole string and checks the terminator behind the reported length. The result is
// built from that length, so zero bytes inside survive. The start value of -7 cannot pass for a
// length the function reported.
std::string to_latin1(const std::string &in, int *length = nullptr)
{
    int n = -7;
    char *out = utf8_to_latin1(in.data(), static_cast<int>(in.size()), &n, "utf-8");
    std::string result(out, static_cast<std::size_t>(n));
    EXPECT_EQ(out[n], 0);
    jx_free(out);
    if (length)
        *length = n;
    return result;
}

std::string from_latin1(const std::string &in)
{
    int n = -7;
    char *out = utf8_from_latin1(in.data(), static_cast<int>(in.size()), &n, "utf8");
    std::string result(out, static_cast<std::size_t>(n));
    EXPECT_EQ(out[n], 0);
    jx_free(out);
    return result;
}

TEST(Utf8Test, Latin1RoundTripOverAllBytes)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    std::string utf8 = from_latin1(all);
    // The 255 bytes give one byte each, and the 128 from 0x80 upwards need a second one.
    EXPECT_EQ(utf8.size(), 255u + 128u);
    EXPECT_EQ(from_latin1("\xE4"), "\xC3\xA4");
    EXPECT_EQ(to_latin1(utf8), all);
}

TEST(Utf8Test, StrictDecoder)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // A malformed sequence costs one '?' for each of its bytes, while a well-formed character
    // beyond Latin-1 is replaced by a single '?'.
    const Case cases[] = {
        {"\xC3\xA4", "\xE4"},
        {"A\xC3", "A"}, // cut off at the end: adds nothing
        {"A\xE2\x82", "A"},
        {"\xC0\x80", "??"},           // overlong NUL
        {"\xC1\xBF", "??"},           // overlong DEL
        {"\xE0\x80\xAF", "???"},      // overlong three-byte form
        {"\x80x", "?x"},              // stray continuation byte
        {"\xC3x", "?x"},              // lead byte without its continuation
        {"\xE2\x82\xAC!", "?!"},      // euro sign: beyond Latin-1, taken whole
        {"\xF0\x9F\x98\x80.", "?."},  // four-byte sequence taken whole
        {"\xED\xA0\x80", "???"},      // UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????"}, // above U+10FFFF
        {"\xC4\x80", "?"},            // U+0100 is not Latin-1
        {"\xFF\xFE", "??"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // PrintToString escapes the input, which may hold zero bytes or invalid text that would garble
    // the trace.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(to_latin1(c.in), c.out);
    }
}

TEST(Utf8Test, NoCharsetCopiesUnchanged)
{
    int length = -7;
    // Without a charset the bytes are copied as they are and the length variable is not touched. A
    // length of -1 means up to the terminator.
    char *copy = utf8_to_latin1("\xC3\xA4x", -1, &length, nullptr);
    EXPECT_STREQ(copy, "\xC3\xA4x");
    EXPECT_EQ(length, -7);
    jx_free(copy);
    copy = utf8_from_latin1("\xE4xyz", 2, &length, nullptr);
    EXPECT_STREQ(copy, "\xE4x");
    EXPECT_EQ(length, -7);
    jx_free(copy);
    // The length pointer may be null when converting as well.
    copy = utf8_from_latin1("a\xE4", -1, nullptr, "utf-8");
    EXPECT_STREQ(copy, "a\xC3\xA4");
    jx_free(copy);
}

} // namespace

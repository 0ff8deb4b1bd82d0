// Tests the one rule by which the logs show text from outside: which bytes
// each place writes as "%XX", found wherever they fall in a long text.
#include "server/platform/jx_logtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

std::string hex(unsigned char c)
{
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", c);
    return text;
}

TEST(JxLogText, EachPlaceEscapesWhatWouldEndItsField)
{
    const struct {
        jx_log_field place;
        const char *extra; // escaped beside the control bytes and DEL
    } places[] = {
        {jx_log_field::plain, ""},
        {jx_log_field::quoted, "\""},
        {jx_log_field::bare, " \"[]"},
    };
    for (const auto &p : places) {
        for (int b = 0; b < 256; ++b) {
            const auto c = static_cast<unsigned char>(b);
            const bool escaped = c < 0x20 || c == 0x7F ||
                                 (c && std::string(p.extra).find(static_cast<char>(c)) != std::string::npos);
            const std::string text = std::string("a") + static_cast<char>(c) + "b";
            EXPECT_EQ(jx_log_escaped(text, p.place), escaped ? "a" + hex(c) + "b" : text)
                << static_cast<int>(p.place) << " byte " << b;
        }
    }
    // What a CLF line's user field could fake stays one field.
    EXPECT_EQ(jx_log_escaped("x [01/Jan/1999:00:00:00 +0000] \"GET /\" 200", jx_log_field::bare),
              "x%20%5B01/Jan/1999:00:00:00%20+0000%5D%20%22GET%20/%22%20200");
    EXPECT_EQ(jx_log_escaped("second\x1b[2J\t%41", jx_log_field::plain), "second%1B[2J%09%41");
    EXPECT_EQ(jx_log_escaped("", jx_log_field::bare), "");
}

// Long texts are looked at eight bytes at a time: a byte to escape is found
// wherever it falls in or across those words, beside bytes that pass.
TEST(JxLogText, FoundAtEveryPlaceOfALongText)
{
    const std::string passing = "ab!#~\x80\xff\xc3\xa9z09AZ%/.-_:;<=>?@{}|";
    const struct {
        jx_log_field place;
        std::string specials;
    } places[] = {
        {jx_log_field::plain, std::string("\x01\t\x1f\x7f", 4)},
        {jx_log_field::quoted, std::string("\x01\"\x7f", 3)},
        {jx_log_field::bare, std::string(" []\"\x1f", 5)},
    };
    for (const auto &p : places) {
        for (char special : p.specials) {
            for (std::size_t at = 0; at < 24; ++at) {
                std::string text = passing.substr(0, 24);
                text[at] = special;
                EXPECT_EQ(jx_log_escaped(text, p.place),
                          text.substr(0, at) + hex(static_cast<unsigned char>(special)) + text.substr(at + 1))
                    << static_cast<int>(p.place) << " at " << at;
            }
        }
        EXPECT_EQ(jx_log_escaped(passing, p.place), passing);
    }
    // The blank passes where only control bytes and quotes end the field.
    EXPECT_EQ(jx_log_escaped("a b c d e f g h i [j]", jx_log_field::quoted), "a b c d e f g h i [j]");
}

} // namespace

// Tests the attribute line writer and reader, byte for byte and against injection.
#include "server/base/xmlstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Uses the stored length and not the terminator, so zero bytes in byte attributes are kept.
std::string text_of(const safestring *s)
{
    return std::string(safestring_cstr(s), s->length);
}

struct attribute {
    std::string name, value;
    bool operator==(const attribute &) const = default;
};

// Reads a whole line: the command word, the attributes, and the last result
// of xmlstr_next (0 at the end, -1 when malformed).
struct reading {
    // Stays false when xmlstr_new returns null, which happens for a line without a command word.
    // In that case last keeps its 0, although nothing was read.
    bool has_reader = false;
    std::string command;
    std::vector<attribute> attributes;
    int last = 0;
};

reading read_line(const std::string &line)
{
    reading r;
    safestring *command = safestring_new(32, 32);
    safestring *name = safestring_new(128, 32);
    safestring *value = safestring_new(128, 32);
    xmlstr *reader = xmlstr_new(line.data(), static_cast<int32_t>(line.size()), command);
    r.command = text_of(command);
    if (reader) {
        r.has_reader = true;
        // The same two strings are refilled for each attribute, so their text is copied out before
        // the next call. Attributes read before a malformed one remain in the result.
        while ((r.last = xmlstr_next(reader, name, value)) == 1)
            r.attributes.push_back({text_of(name), text_of(value)});
        xmlstr_free(reader);
    }
    safestring_free(command);
    safestring_free(name);
    safestring_free(value);
    return r;
}

// The value is passed as a C string and ends at its first zero byte. Binary content has to go
// through put_data, which passes the length.
std::string put(const char *name, const std::string &value)
{
    safestring *s = safestring_new(32, 32);
    xmlstr_put(s, name, value.c_str());
    std::string line = text_of(s);
    safestring_free(s);
    return line;
}

std::string put_data(const char *name, const std::string &bytes)
{
    safestring *s = safestring_new(32, 32);
    xmlstr_put_data(s, name, bytes.data(), bytes.size());
    std::string line = text_of(s);
    safestring_free(s);
    return line;
}

} // namespace

TEST(Xmlstr, WriterBytes)
{
    struct {
        std::string written, expected;
    } cases[] = {
        {put("a", "plain"), "a=\"plain\" "},
        {put("q", "say \"hi\""), "q=\"say \\\"hi\\\"\" "},
        {put("b", "C:\\dir\\"), "b=\"C:\\\\dir\\\\\" "},
        {put("e", ""), "e=\"\" "},
        {put("l", "one\r\ntwo\n"), "l=\"one\\r\\ntwo\\n\" "},
        {put_data("d", std::string("\x00\x03\n\r", 4)),
         std::string("d|4|\x03\x04\x03\x03\x03\x01\x03\x02| ", 14)},
        {put_data("d", "a|b"), "d|3|a|b| "},
        {put_data("d", ""), "d|0|| "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.written, c.expected);

    safestring *s = safestring_new(16, 16);
    xmlstr_put_int(s, "n", -42);
    EXPECT_EQ(text_of(s), "n=\"-42\" ");
    safestring_free(s);
}

TEST(Xmlstr, RoundTripOfTextAndByteAttributes)
{
    // Holds all 256 byte values, so the four escaped ones, the bar and the quote are covered along
    // with the rest.
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes.push_back(static_cast<char>(b));
    const std::vector<attribute> values = {
        {"text", "hello world"},
        {"quote", "a \"quoted\" word"},
        {"backslash", "C:\\path\\file"},
        {"ends", "ends in a backslash\\"},
        {"escaped", "\\\" looks like an escape \\\\"},
        {"empty", ""},
        {"bar", "a|b=c"},
        {"escaped_break", "a \\n is no line break"},
    };
    std::string line = "cmd ";
    // The writer ends an attribute with a blank, so the pieces can simply be joined behind the
    // command word.
    for (const auto &a : values)
        line += put(a.name.c_str(), a.value);
    line += put_data("bytes", std::string("\x00\x03\n\r", 4));
    line += put_data("all", all_bytes);
    line += put_data("none", "");

    reading r = read_line(line);
    EXPECT_EQ(r.command, "cmd");
    EXPECT_EQ(r.last, 0);
    std::vector<attribute> expected = values;
    expected.push_back({"bytes", std::string("\x00\x03\n\r", 4)});
    expected.push_back({"all", all_bytes});
    expected.push_back({"none", ""});
    EXPECT_EQ(r.attributes, expected);
}

TEST(Xmlstr, ValueEndingInBackslashCannotInjectAnAttribute)
{
    // Outside text crafted to close the value early and add admin="1".
    std::string hostile = "x\\\" admin=\"1";
    // The backslash has to be doubled as well as the quote. If the quote alone were escaped, the
    // reader would take the two backslashes as one escaped backslash and the quote behind them as
    // the end of the value, and admin would become an attribute of its own.
    std::string line = "job " + put("user", hostile) + put("mode", "read");
    reading r = read_line(line);
    ASSERT_EQ(r.last, 0);
    EXPECT_EQ(r.attributes, (std::vector<attribute>{{"user", hostile}, {"mode", "read"}}));
}

TEST(Xmlstr, ReaderCases)
{
    struct {
        const char *label;
        std::string line;
        bool has_reader;
        std::string command;
        std::vector<attribute> attributes;
        int last;
    } cases[] = {
        {"empty line", "", false, "", {}, 0},
        {"blanks only", "    ", false, "", {}, 0},
        {"word and blanks", "  ping   ", true, "ping", {}, 0},
        {"blank inside a name", "c na me=\"v\"", true, "c", {{"name", "v"}}, 0},
        {"bytes before the quote ignored", "c a=xy\"v\"", true, "c", {{"a", "v"}}, 0},
        {"lone backslash kept", "c a=\"x\\y\"", true, "c", {{"a", "x\\y"}}, 0},
        {"escaped line breaks kept as written", "c a=\"1\\r\\n2\"", true, "c", {{"a", "1\\r\\n2"}}, 0},
        {"trailing word", "c a=\"1\" junk", true, "c", {{"a", "1"}}, -1},
        {"unclosed text", "c a=\"1", true, "c", {}, -1},
        {"no quote after equals", "c a=1", true, "c", {}, -1},
        {"byte value cut short", "c d|5|abc|", true, "c", {}, -1},
        {"byte value without closing bar", "c d|3|abcd", true, "c", {}, -1},
        {"count field of 16 bytes", "c d|0000000000000001|a|", true, "c", {}, -1},
        {"count field of 15 bytes", "c d|000000000000001|a|", true, "c", {{"d", "a"}}, 0},
        {"count without digits", "c d|x|| e=\"1\"", true, "c", {{"d", ""}, {"e", "1"}}, 0},
        {"unknown escape pair yields nothing", "c d|2|\x03\x09z|", true, "c", {{"d", "z"}}, 0},
        {"escape cut by the end", "c d|1|\x03", true, "c", {}, -1},
        {"zero byte ends the text", std::string("c a=\"1\"\0 b=\"2\"", 15), true, "c", {{"a", "1"}}, 0},
    };
    for (const auto &c : cases) {
        reading r = read_line(c.line);
        EXPECT_EQ(r.has_reader, c.has_reader) << c.label;
        EXPECT_EQ(r.command, c.command) << c.label;
        EXPECT_EQ(r.attributes, c.attributes) << c.label;
        EXPECT_EQ(r.last, c.last) << c.label;
    }
}

TEST(Xmlstr, NewSsReadsTheStringAndFixedStringsDropWhatDoesNotFit)
{
    safestring *line = safestring_new(64, 64);
    safestring_append(line, "set ");
    xmlstr_put(line, "value", std::string(100, 'v').c_str());
    safestring *command = safestring_new(32, 32);
    xmlstr *reader = xmlstr_new_ss(line, command);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(text_of(command), "set");

    // The fixed strings write into these arrays, so the arrays must live until both strings are
    // freed.
    char name_buffer[65], value_buffer[70];
    safestring *name = safestring_new_fixed(name_buffer, sizeof name_buffer);
    safestring *value = safestring_new_fixed(value_buffer, sizeof value_buffer);
    EXPECT_EQ(xmlstr_next(reader, name, value), 1);
    EXPECT_EQ(text_of(name), "value");
    // The 70-byte buffer keeps 68 of the 100 characters. The call still returns 1, so a caller
    // gets no sign that the value was cut.
    EXPECT_EQ(text_of(value), std::string(68, 'v'));
    // The reader has moved past the whole value and not just the part that fitted, so the line
    // ends cleanly here.
    EXPECT_EQ(xmlstr_next(reader, name, value), 0);
    xmlstr_free(reader);
    safestring_free(name);
    safestring_free(value);
    safestring_free(command);
    safestring_free(line);
}

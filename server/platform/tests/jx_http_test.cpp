// Tests the HTTP helpers: unescaping, queries, Base64, dates and address masks.
#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Runs each HTTP helper over a table of inputs and expected results, followed by single calls for
// the edges a table does not show. Helpers that have an inverse are checked both ways, so escaping
// is undone by unescaping, and Base64 and dates are formatted and parsed against the same text.
// Parsers report success by their return value and hand the result back through a pointer.
// Malformed input must be refused with 0.
TEST(Http, UnescapeTable)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"/a%20b", "/a b"}, {"%2e%2E/%2f", "..//"}, {"100%", "100%"},       {"%4", "%4"},
        {"%zz%41", "%zzA"}, {"a+b", "a+b"},         {"%c3%a9", "\xc3\xa9"}, {"", ""},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        // Decoding happens in place, so the text is copied to a writable string first. A "%"
        // without two hex digits after it stays as it is, and "+" is not turned into a blank here.
        std::size_t n = jx_http_unescape(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
        EXPECT_EQ(n, std::strlen(c.out)) << c.in;
    }
    std::string nul = "a%00b";
    EXPECT_EQ(jx_http_unescape(nul.data()), 3u); // the length still tells
}

// A text kept on one line comes back whole, whatever bytes it holds.
TEST(Http, EscapeLineRoundTrip)
{
    struct Case {
        std::string in;
        const char *line;
    } cases[] = {
        {"anna", "anna"},
        {"a\tb\nc", "a%09b%0Ac"},
        {"50%", "50%25"},
        {std::string("a\0b\x7f", 4), "a%00b%7F"},
        {"\xc3\xa9 x", "\xc3\xa9 x"},
    };
    for (const Case &c : cases) {
        std::string line = jx_http_escape_line(c.in);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // The returned length rebuilds the string, because the case with a NUL byte would be cut
        // short if it were read as a C string.
        std::size_t n = jx_http_unescape(line.data());
        EXPECT_EQ(std::string(line.data(), n), c.in);
    }
}

TEST(Http, QueryParse)
{
    jx_strtab *table = jx_strtab_new();
    // Six pairs count: a, b, c, a again, d and e. The empty piece before the first "&" and "noeq"
    // do not count, and the second a replaces the first. The value splits at its first "=", "+"
    // becomes a blank, and an escaped CR LF is stored as a single LF.
    EXPECT_EQ(jx_http_query_parse(table, "&a=1;b=x+y&noeq&c=%41%0D%0AB&a=2&d=&e=f=g"), 6);
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {{"a", "2"}, {"b", "x y"}, {"c", "A\nB"}, {"d", ""}, {"e", "f=g"}};
    for (const Case &c : cases)
        EXPECT_STREQ(jx_strtab_get(table, c.name), c.value) << c.name;
    EXPECT_EQ(jx_strtab_get(table, "noeq"), nullptr);
    EXPECT_EQ(jx_http_query_parse(table, nullptr), 0);
    jx_strtab_free(table);
}

TEST(Http, Base64Table)
{
    struct Case {
        const char *plain;
        const char *encoded;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
    };
    for (const Case &c : cases) {
        char *enc = jx_base64_encode(c.plain, std::strlen(c.plain));
        EXPECT_STREQ(enc, c.encoded);
        jx_free(enc);
        unsigned char out[64];
        // Starts at a wrong value so that the empty text proves the decoder sets the length
        // itself.
        std::size_t n = 99;
        ASSERT_EQ(jx_base64_decode(c.encoded, out, sizeof out, &n), 1) << c.encoded;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.plain);
    }
    unsigned char out[64];
    std::size_t n = 0;
    // The line break inside the text is skipped: "Zm9v" gives three bytes and "Yg==" one, four in
    // all.
    EXPECT_EQ(jx_base64_decode("Zm9v\r\nYg==", out, sizeof out, &n), 1);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(jx_base64_decode("Zm9vYg", out, sizeof out, &n), 1); // padding may be left out
    // In turn: a character outside the alphabet, a lone character that makes no byte, data after
    // padding, one "=" too many, and data after padding again.
    for (const char *bad : {"Zm9v!", "Z", "Zg=a", "Zg===", "Zm9=v"})
        EXPECT_EQ(jx_base64_decode(bad, out, sizeof out, &n), 0) << bad;
    // Eight characters decode to six bytes, which do not fit into four.
    unsigned char small[4];
    EXPECT_EQ(jx_base64_decode("Zm9vYmFy", small, sizeof small, &n), 0); // never beyond the target
}

TEST(Http, DatesInThreeForms)
{
    const std::time_t when = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        jx_http_date_form form;
        const char *text;
    } cases[] = {
        {JX_HTTP_DATE_RFC1123, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {JX_HTTP_DATE_RFC850, "Sunday, 06-Nov-94 08:49:37 GMT"},
        {JX_HTTP_DATE_ASCTIME, "Sun Nov  6 08:49:37 1994"},
    };
    for (const Case &c : cases) {
        char buffer[JX_HTTP_DATE_SIZE];
        EXPECT_STREQ(jx_http_date_format(when, c.form, buffer), c.text);
        std::time_t parsed = 0;
        ASSERT_EQ(jx_http_date_parse(c.text, &parsed), 1) << c.text;
        EXPECT_EQ(parsed, when) << c.text;
    }
    std::time_t t = 0;
    EXPECT_EQ(jx_http_date_parse("Tuesday, 01-Jan-30 00:00:00 GMT", &t), 1); // two-digit years below 70: 20yy
    // The year 30 is read as 2030, whose first second in GMT is this value.
    EXPECT_EQ(t, 1893456000);
    // Text after a semicolon is passed over, while the last of the bad dates shows that a plain
    // trailing word is not.
    EXPECT_EQ(jx_http_date_parse("Sun, 06 Nov 1994 08:49:37 GMT; length=12", &t), 1);
    for (const char *bad : {"", "yesterday", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET",
                            "Sun, 06 Nov 1994 08:49:37 GMT trailing"})
        EXPECT_EQ(jx_http_date_parse(bad, &t), 0) << bad;
}

TEST(Http, AddressPermittedFirstMatchDecides)
{
    struct Case {
        const char *address;
        const char *mask;
        int permitted;
    } cases[] = {
        {"10.1.2.3", "!10.1.*, 10.*", 0},
        {"10.2.3.4", "!10.1.*, 10.*", 1},
        {"127.0.0.1", "10.*", 0},
        {"1.2.3.4", "*", 1},
        {"192.168.1.5", "192.168.*", 1},
        {"192.168.1.5", "192.168.1.5", 1},
        {"192.168.1.50", "192.168.1.5", 0},
        {"1.2.3.4", "", 0},
        {"1.2.3.4", " , ", 0},
        {"1.2.3.4", "!", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jx_address_permitted(c.address, c.mask), c.permitted) << c.address << " / " << c.mask;
}

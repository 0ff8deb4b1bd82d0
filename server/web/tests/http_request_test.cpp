// Tests request parsing: request and header lines, bodies, keep-alive and authorization.
#include "server/web/http_request.h"

#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// ------------------------------------------------------------ parsing

struct Parsed {
    int ok;
    int status;
    http_context context;
};

class HttpParse : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        server_config = jx_strtab_new();
        jx_strtab_set(server_config, "server:keep-alive-max", "3");
    }
    // The context goes before the table it was initialised with.
    void TearDown() override
    {
        http_context_free(&context);
        jx_strtab_free(server_config);
        server_config = nullptr;
    }
    // Each call starts from a fresh context, so texts read from the previous one are no longer
    // valid after it. The result is that of http_parse_request: 1 when parsed, 0 when refused with
    // the reason in context.status.
    int parse(const std::string &request)
    {
        http_context_free(&context);
        http_context_init(&context, server_config);
        return http_parse_request(&context, request.data(), request.size());
    }
    // Zeroed here because the first parse() frees the context before anything has initialised it.
    http_context context{};
};

// The target runs from the first blank to the version, so it may hold blanks itself. It is split
// at "?" before it is decoded: "/a%20b/c%3fd" becomes "/a b/c?d" with no query, while the query
// keeps its "%41". Backslashes become slashes and the path is tidied: "//a///b/./c/../d" gives
// "/a/b/d".
TEST_F(HttpParse, RequestLines)
{
    struct Case {
        std::string line;
        int ok;
        int status;
        int method;
        const char *url;   // none: not set
        const char *query; // none: no query
    } cases[] = {
        {"GET /index.htm HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_GET, "/index.htm", nullptr},
        {"get /index.htm HTTP/1.0", 1, HTTP_INDEX_OK, HTTP_GET, "/index.htm", nullptr},
        {"HEAD /a", 1, HTTP_INDEX_OK, HTTP_HEAD, "/a", nullptr},
        {"POST /x?a=1&b=%41 HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_POST, "/x", "a=1&b=%41"},
        {"delete /x HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_DELETE, "/x", nullptr},
        {"GET /a%20b/c%3fd HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_GET, "/a b/c?d", nullptr},
        {"GET \\dir\\file.htm HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_GET, "/dir/file.htm", nullptr},
        {"GET //a///b/./c/../d HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_GET, "/a/b/d", nullptr},
        {"GET /a b c HTTP/1.1", 1, HTTP_INDEX_OK, HTTP_GET, "/a b c", nullptr},
        {" /x HTTP/1.1", 0, HTTP_INDEX_INTERNAL_ERROR, HTTP_GET, nullptr, nullptr},
        {"", 0, HTTP_INDEX_INTERNAL_ERROR, HTTP_GET, nullptr, nullptr},
        {"BREW /pot HTTP/1.1", 0, HTTP_INDEX_NOT_IMPLEMENTED, HTTP_GET, nullptr, nullptr},
        {"GETX /x HTTP/1.1", 0, HTTP_INDEX_NOT_IMPLEMENTED, HTTP_GET, nullptr, nullptr},
        // Traversal in any spelling is refused before anything is mapped.
        {"GET /../etc/passwd HTTP/1.1", 0, HTTP_INDEX_BAD_REQUEST, HTTP_GET, "/etc/passwd", nullptr},
        {"GET /%2e%2e/etc/passwd HTTP/1.1", 0, HTTP_INDEX_BAD_REQUEST, HTTP_GET, "/etc/passwd", nullptr},
        {"GET /a/..%2f..%2fetc HTTP/1.1", 0, HTTP_INDEX_BAD_REQUEST, HTTP_GET, "/etc", nullptr},
        {"GET /a\\..\\..\\etc HTTP/1.1", 0, HTTP_INDEX_BAD_REQUEST, HTTP_GET, "/etc", nullptr},
        {"GET /x%00.htm HTTP/1.1", 0, HTTP_INDEX_BAD_REQUEST, HTTP_GET, "/x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse(c.line + "\r\nHost: a\r\n\r\n"), c.ok);
        EXPECT_EQ(context.status, c.status);
        // The event follows from the result and the method: POST and DELETE have their own, GET
        // and HEAD share one, and a refused request gives the error event whatever its method.
        EXPECT_EQ(http_request_event(&context, c.ok),
                  c.ok ? (c.method == HTTP_POST     ? HTTP_EV_POST_REQUEST
                          : c.method == HTTP_DELETE ? HTTP_EV_UPDATE_REQUEST
                                                    : HTTP_EV_GET_REQUEST)
                       : HTTP_EV_ERROR);
        // The method is checked for accepted requests only; HTTP_GET in the refused rows merely
        // fills the column.
        if (c.ok) {
            EXPECT_EQ(context.method, c.method);
        }
        // Refused requests can still leave a URL: "/../etc/passwd" is reduced to "/etc/passwd",
        // yet the attempt to climb above the root makes the status a bad request.
        if (c.url) {
            EXPECT_STREQ(context.url, c.url);
        }
        if (c.query) {
            EXPECT_STREQ(context.query, c.query);
        } else {
            EXPECT_EQ(context.query, nullptr);
        }
    }
}

TEST_F(HttpParse, RequestLineEscapingAndLimits)
{
    parse("GET /a b c HTTP/1.1\r\n\r\n");
    // The blanks after the method and before the version stay, and the one inside the target is
    // written as "%20", so the logged line still splits into three parts.
    EXPECT_STREQ(context.request_line, "GET /a%20b%20c HTTP/1.1");
    // EXPECT_STREQ accepts two null pointers, so this checks that a URL without a dot has no
    // extension at all, not an empty one.
    EXPECT_STREQ(context.extension, nullptr);

    parse("GET /dir.v2/file.tar.gz HTTP/1.1\r\n\r\n");
    // Counted from the last dot: neither "v2" in the directory name nor ".tar" belongs to it.
    EXPECT_STREQ(context.extension, ".gz");

    // With its slash the target has 1024 characters, which is still accepted; the same target with
    // one more is refused.
    std::string target = "/" + std::string(1023, 'a');
    EXPECT_EQ(parse("GET " + target + " HTTP/1.1\r\n\r\n"), 1);
    EXPECT_EQ(parse("GET " + target + "b HTTP/1.1\r\n\r\n"), 0);
    EXPECT_EQ(context.status, HTTP_INDEX_TOO_LARGE);
    // A target that is too long leaves just its first 80 characters in the URL, while the line for
    // the log is kept up to HTTP_URL_MAX.
    EXPECT_EQ(std::string(context.url), target.substr(0, 80));
    EXPECT_EQ(std::strlen(context.request_line), HTTP_URL_MAX);

    // The filler alone is HTTP_HEADER_MAX bytes long, so with the lines around it the header is
    // certain to exceed the limit.
    std::string huge = "GET / HTTP/1.1\r\nX-Big: " + std::string(HTTP_HEADER_MAX, 'x') + "\r\n\r\n";
    EXPECT_EQ(parse(huge), 0);
    EXPECT_EQ(context.status, HTTP_INDEX_TOO_LARGE);
}

// The request line the log gets, byte by byte: every blank but the first
// and the last escaped when there are at least two, every control byte as
// %XX, the whole cut at HTTP_URL_MAX characters.
std::string logged_line(const std::string &line)
{
    // With one blank both searches find the same place, and with none both give npos. Equal
    // positions therefore mean that no blank is escaped.
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    std::string out;
    // An escape adds three characters at once, so the text can end up to two past the limit; the
    // substr at the end takes those off.
    for (std::size_t i = 0; i < line.size() && out.size() < HTTP_URL_MAX; ++i) {
        // As a signed char, a byte from 0x80 up would be negative, pass the test for control bytes
        // and be escaped. Such bytes have to be copied as they are.
        const auto c = static_cast<unsigned char>(line[i]);
        char hex[4];
        if (c == ' ' && first != last && i != first && i != last) {
            out += "%20";
        } else if (c < 0x20 || c == 0x7F) {
            // Four bytes hold the "%", two hex digits and the closing zero.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.substr(0, HTTP_URL_MAX);
}

TEST_F(HttpParse, RequestLineForTheLog)
{
    using namespace std::string_literals;
    // "GET /" has 5 characters, so this name ends one short of the limit. Shortened by 2, it
    // leaves room for exactly one escape and the next is dropped. Shortened by 1, it leaves two
    // places, so the "%20" is cut to "%2". Shortened by 3, the "%7F" fits and one place is left
    // for the blank.
    const std::string long_name(HTTP_URL_MAX - 6, 'a');
    // The row with a zero byte in the middle needs the "s" suffix, as a plain literal would end
    // there.
    const std::string lines[] = {
        "GET /f256k.bin HTTP/1.1",
        "GET /a b c HTTP/1.1",
        "GET /a  b HTTP/1.1",
        "GET /a\tb HTTP/1.1",
        "GET /nothing-after",
        "GET",
        " GET / HTTP/1.1 ",
        "GET /a\rb HTTP/1.1",
        "GET /a\0b\x01\x1f\x7f HTTP/1.1"s,
        "GET /\x80\xe4\xff~! HTTP/1.1",
        // Cut at the limit: a plain run, an escape and a blank that reach past it.
        "GET /" + long_name + " HTTP/1.1",
        "GET /" + long_name.substr(2) + "\x01\x02 HTTP/1.1",
        "GET /" + long_name.substr(1) + " x HTTP/1.1",
        "GET /" + long_name.substr(3) + "\x7f HTTP/1.1",
    };
    for (const std::string &line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        // The result is not checked: the log line has to be there for lines that do not parse as
        // well.
        parse(line + "\r\nHost: a\r\n\r\n");
        ASSERT_NE(context.request_line, nullptr);
        EXPECT_EQ(std::string(context.request_line), logged_line(line));
    }
}

// Names are found in any letter case, the last of two equal fields counts, and blanks before a
// value are dropped. A line without a colon is skipped without failing the request, and what
// follows the blank line is no longer a header.
TEST_F(HttpParse, HeaderLines)
{
    ASSERT_EQ(parse("GET / HTTP/1.1\r\n"
                    "User-Agent:   Test/1.0\r\n"
                    "NoColonLine\r\n"
                    "Referer: http://x/y?secret=1\r\n"
                    "X-Dup: first\r\n"
                    "x-dup: second\r\n"
                    "\r\n"
                    "Trailing: not a header\r\n"),
              1);
    EXPECT_STREQ(http_header_value(&context, "user-agent"), "Test/1.0");
    EXPECT_STREQ(http_header_value(&context, "USER-AGENT"), "Test/1.0");
    EXPECT_STREQ(http_header_value(&context, "referer"), "http://x/y");
    EXPECT_STREQ(context.referer, "http://x/y?secret=1");
    EXPECT_STREQ(http_header_value(&context, "x-dup"), "second");
    // A length that was not sent reads as "0", unlike other missing fields, which read as "".
    EXPECT_STREQ(http_header_value(&context, "content-length"), "0");
    EXPECT_STREQ(http_header_value(&context, "trailing"), "");
    EXPECT_STREQ(http_header_value(&context, "nocolonline"), "");
}

// A field the request did not send is answered without a look in the table:
// what a request sent is still found after the context served another one,
// and a field added to the table after the parse is found too.
TEST_F(HttpParse, HeaderLookupsAfterReuseAndLaterChanges)
{
    // Each field gets the value "v-" plus its own name, so an answer taken from the wrong field
    // shows at once.
    const char *const sent[] = {
        "host",   "range", "from", "connection", "if-modified-since",  "authorization", "cookie",
        "accept", "x-a",   "x-bb", "x-ccc",      "if-unmodified-since"};
    std::string request = "GET / HTTP/1.1\r\n";
    for (const char *name : sent)
        request += std::string(name) + ": v-" + name + "\r\n";
    ASSERT_EQ(parse("GET / HTTP/1.1\r\nUser-Agent: first\r\n\r\n"), 1);
    request += "\r\n";
    // Called without freeing or initialising the context in between, as when one context serves
    // several requests. The first request's User-Agent must be gone, although its table was in
    // use.
    ASSERT_EQ(http_parse_request(&context, request.data(), request.size()), 1); // the same context again
    for (const char *name : sent)
        EXPECT_EQ(http_header_value(&context, name), "v-" + std::string(name)) << name;
    EXPECT_STREQ(http_header_value(&context, "user-agent"), "");
    // Written straight into the table, past the parser. A note that the request did not send this
    // field must not hide it, in either letter case.
    jx_strtab_set(context.headers, "user-agent", "later");
    EXPECT_STREQ(http_header_value(&context, "user-agent"), "later");
    EXPECT_STREQ(http_header_value(&context, "User-Agent"), "later");
    EXPECT_STREQ(http_header_value(&context, "If-Modified-Since"), "v-if-modified-since");
}

// Two lengths are accepted if they are equal and refused if they differ. A value has to be digits
// only and fit the number type: signs, trailing letters, an empty value and twenty nines are
// refused.
TEST_F(HttpParse, ContentLengthAndBody)
{
    struct Case {
        std::string headers;
        int ok;
        const char *body; // none: no body
    } cases[] = {
        {"Content-Length: 5\r\n", 1, "hello"},
        {"content-length:5\r\nContent-Length: 5\r\n", 1, "hello"},
        {"Content-Length: 3\r\n", 1, "hel"},
        {"Content-Length: 50\r\n", 1, "hello"}, // only what the buffer holds
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 0, nullptr},
        {"Content-Length: -5\r\n", 0, nullptr},
        {"Content-Length: 5x\r\n", 0, nullptr},
        {"Content-Length: \r\n", 0, nullptr},
        {"Content-Length: 99999999999999999999\r\n", 0, nullptr},
        {"X-Content-Length: 5\r\n", 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        // Five bytes follow the header every time. A length of 3 takes "hel", 50 takes the five
        // that are there, and without a length field there is no body although bytes follow.
        EXPECT_EQ(parse("POST /x HTTP/1.1\r\n" + c.headers + "\r\nhello"), c.ok);
        if (!c.ok) {
            EXPECT_EQ(context.status, HTTP_INDEX_BAD_REQUEST);
        }
        if (c.body) {
            EXPECT_STREQ(context.body, c.body);
        } else {
            EXPECT_EQ(context.body, nullptr);
        }
    }
}

TEST_F(HttpParse, BinaryBodyKeepsEveryByte)
{
    // Zero bytes inside the body (an uploaded binary file) neither cut the
    // copy nor leave body_length pointing past it.
    const std::string body("ab\0cd\0\0ef", 9);
    ASSERT_EQ(parse("POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n" + body), 1);
    // The count includes the three zero bytes: 2 + 1 + 2 + 2 + 2 = 9.
    ASSERT_EQ(context.body_length, 9);
    // Compared by length, because a comparison as C text would stop after "ab" and miss the rest.
    EXPECT_EQ(std::string(context.body, static_cast<std::size_t>(context.body_length)), body);
    // One zero byte stands behind the counted ones, so a text body can also be read as a C string.
    EXPECT_EQ(context.body[9], '\0');
}

// Without "cgi:debug" both files go. With it the posted file stays, and the generated one stays
// only if the URL was a CGI one.
TEST_F(HttpParse, FreeDeletesTemporaryFiles)
{
    struct Case {
        const char *cgi_debug;
        int url_kind;
        bool posted_kept;
        bool generated_kept;
    } cases[] = {
        {"0", HTTP_KIND_CGI, false, false},
        {"1", HTTP_KIND_CGI, true, true},
        {"1", HTTP_KIND_FILE, true, false}, // a directory listing always goes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cgi_debug) + " " + std::to_string(c.url_kind));
        // Set before the context is made from the table, so that the new context works with this
        // value.
        jx_strtab_set(server_config, "cgi:debug", c.cgi_debug);
        fs::path dir = fs::temp_directory_path();
        std::string posted = dir / ("jx_posted_" + std::to_string(getpid()));
        std::string generated = dir / ("jx_generated_" + std::to_string(getpid()));
        std::ofstream(posted) << "body";
        std::ofstream(generated) << "out";
        http_context_free(&context);
        http_context_init(&context, server_config);
        // The context takes over both names and releases them itself, so they have to be copies
        // from jx_strdup; the test does not free them.
        context.posted_file = jx_strdup(posted.c_str());
        context.file_name = jx_strdup(generated.c_str());
        // Marks file_name as a file made for this request. In the resolving tests the same field
        // names a page of the site, which must survive the context.
        context.temp_file = 1;
        context.url_kind = c.url_kind;
        http_context_free(&context);
        EXPECT_EQ(fs::exists(posted), c.posted_kept);
        EXPECT_EQ(fs::exists(generated), c.generated_kept);
        // Clears up the files that were meant to stay; removing one that is already gone is no
        // error.
        fs::remove(posted);
        fs::remove(generated);
    }
}

// The result is -1 while the blank line is still to come, 0 for a complete header, and otherwise
// the status to refuse with. A header that grows past the limit without an end is refused rather
// than waited for.
TEST(HttpHeaderInfo, FindsEndAndWholeHeaderNames)
{
    using namespace std::string_literals;
    struct Case {
        std::string data;
        int result;
        // Counts up to and including the blank line: 16 bytes of request line, 9 of "Host: a" and
        // 2 for the end make 27, and a body is not included. For the longest host name the parts
        // around it make 16 + 6 + 2 + 2 = 26.
        std::size_t header_length;
        // Taken from a field with exactly this name. "Content-Length" inside another field's
        // value, as the ending of a longer name, or after the blank line leaves it 0.
        long content_length;
        int multipart;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n", -1, 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, 27, 0, 0},
        {"GET / HTTP/1.1\nHost: a\n\nbody", 0, 24, 0, 0},
        {"POST / HTTP/1.1\r\nCONTENT-LENGTH: 12\r\n\r\n", 0, 39, 12, 0},
        {"POST / HTTP/1.1\r\nX-Note: Content-Length: 9\r\nContent-type: Multipart/form-data\r\n\r\n", 0, 81,
         0, 1},
        {"POST / HTTP/1.1\r\nX-Content-Length: 9\r\n\r\nContent-Length: 7\r\n\r\n", 0, 40, 0, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0,
         0},
        {"POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nX: " + std::string(HTTP_HEADER_MAX, 'x'), HTTP_INDEX_TOO_LARGE, 0, 0, 0},
        // Shapes that other parsers read differently (smuggling) or that cut
        // a text short.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HTTP_INDEX_NOT_IMPLEMENTED, 0, 0, 0},
        {"POST / HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n", HTTP_INDEX_NOT_IMPLEMENTED, 0, 0, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", HTTP_INDEX_BAD_REQUEST,
         0, 0, 0},
        {"POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"POST / HTTP/1.1\r\nContent\tLength: 5\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"POST / HTTP/1.1\r\n: 5\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"POST / HTTP/1.1\r\nX: a\r\n Content-Length: 5\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nX: a\r\n\tmore\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: a\rSet-Cookie: x\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET /a\rb HTTP/1.1\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET /a.txt\0.htm HTTP/1.1\r\n\r\n"s, HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: " + std::string(HTTP_HOST_MAX + 1, 'h') + "\r\n\r\n",
         HTTP_INDEX_BAD_REQUEST, 0, 0, 0},
        {"GET / HTTP/1.1\r\nHost: " + std::string(HTTP_HOST_MAX, 'h') + "\r\n\r\n", 0, HTTP_HOST_MAX + 26, 0,
         0},
        {"GET / HTTP/1.1\r\nHost: [::1]:80\r\nHOST: Pbx.Example_1.\r\n\r\n", 0, 56, 0, 0},
        // Still fine: a line without colon is skipped, a NUL in the body is
        // the body's business, LF-only lines.
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 0, 27, 0, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\0\0"s, 0, 38, 2, 0},
        {"GET / HTTP/1.1\nX: a\n\n", 0, 21, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.substr(0, 60));
        // Start values that a complete header must overwrite: with -1 left in the length or the
        // multipart mark, the comparison with 0 would fail.
        std::size_t header_length = 0;
        long content_length = -1;
        int multipart = -1;
        EXPECT_EQ(http_request_header_info(c.data.data(), c.data.size(), &header_length, &content_length,
                                           &multipart),
                  c.result);
        // The outputs are compared for complete headers only; the zeros in the other rows are
        // placeholders.
        if (c.result == 0) {
            EXPECT_EQ(header_length, c.header_length);
            EXPECT_EQ(content_length, c.content_length);
            EXPECT_EQ(multipart, c.multipart);
        }
    }
}

TEST_F(HttpParse, KeepAlive)
{
    using namespace std::string_literals;
    struct Case {
        std::string lines; // header lines
        // With 1 the connection is not kept even though client and setting allow it, so this
        // request is the last one it serves; with 3 there is room for more.
        int count;
        const char *setting;
        int keep;
        int asked; // the field begins with "close": its end asks what the client still sends
    } cases[] = {
        {"Connection: keep-alive", 3, "1", 1, 0},
        {"Connection: ", 3, "1", 1, 0},
        {"Connection: close", 3, "1", 0, 1},
        {"Connection: CLOSE", 3, "1", 0, 1},
        {"Connection: Close, TE", 3, "1", 0, 1},
        {"Connection: closed", 3, "1", 1, 1},
        {"Connection: clos", 3, "1", 1, 0},
        {"Connection: keep-alive", 1, "1", 0, 0},
        {"Connection: keep-alive", 3, "0", 0, 0},
        // The field's last line counts, read as the header table holds it.
        {"Connection: close\r\nconnection: keep-alive", 3, "1", 1, 0},
        {"Connection: keep-alive\r\nCONNECTION: close", 3, "1", 0, 1},
        {"Connection: close\0more"s, 3, "1", 0, 1},
        {"Connection: clo\0se"s, 3, "1", 1, 0},
        {"X-Connection: close", 3, "1", 1, 0},
    };
    // The two answers use different tests. "close" as a whole word ends the connection, also in a
    // list such as "Close, TE"; close_asked needs just the first five letters. "closed" therefore
    // keeps the connection and still counts as asked, and "clos" does neither.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        jx_strtab_set(server_config, "server:keep-alive", c.setting);
        http_context_free(&context);
        http_context_init(&context, server_config);
        // Set after the init, which is why parse() is not used here: it would initialise the
        // context again and lose the count.
        context.keep_alive_count = c.count;
        // The lines are std::string, so the zero bytes in two of the cases reach the parser. The
        // value ends at the zero: "close" before it closes, "clo" does not.
        std::string request = "GET / HTTP/1.1\r\n" + c.lines + "\r\n\r\n";
        ASSERT_EQ(http_parse_request(&context, request.data(), request.size()), 1);
        EXPECT_EQ(context.keep_alive, c.keep);
        EXPECT_EQ(context.close_asked, c.asked);
        // The same decision from the table.
        const int parsed = context.keep_alive;
        // Run a second time on the finished header table, this has to come to the same two answers
        // as the parser did.
        http_check_keep_alive(&context);
        EXPECT_EQ(context.keep_alive, parsed);
        EXPECT_EQ(context.close_asked, c.asked);
    }
}

// The user name is lowered in every case, the password only when "security:password-case" is 0.
// The text is split at its first colon, so a password may contain colons itself: "a:b" stays
// whole.
TEST_F(HttpParse, BasicAuthorization)
{
    struct Case {
        const char *header;
        const char *password_case;
        const char *user; // none: no user
        const char *password;
    } cases[] = {
        {"Basic Qm9iOlNlQ3JldA==", "1", "bob", "SeCret"}, // Bob:SeCret
        {"Basic Qm9iOlNlQ3JldA==", "0", "bob", "secret"},
        {"Basic Qm9iOmE6Yg==", "1", "bob", "a:b"}, // Bob:a:b
        {"Basic Qm9i", "1", nullptr, nullptr},     // Bob, no colon
        {"Basic !!!", "1", nullptr, nullptr},
        {"Digest Qm9iOlNlQ3JldA==", "1", nullptr, nullptr},
        // The field's last line counts.
        {"Digest x\r\nauthorization: Basic Qm9iOlNlQ3JldA==", "1", "bob", "SeCret"},
        {"Basic Qm9iOlNlQ3JldA==\r\nAuthorization: Digest x", "1", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        jx_strtab_set(server_config, "security:password-case", c.password_case);
        // Credentials that cannot be used do not fail the parse: the request goes on without a
        // user name.
        ASSERT_EQ(parse(std::string("GET / HTTP/1.1\r\nAuthorization: ") + c.header + "\r\n\r\n"), 1);
        if (c.user) {
            EXPECT_STREQ(context.username, c.user);
            EXPECT_STREQ(context.password, c.password);
        } else {
            EXPECT_EQ(context.username, nullptr);
        }
    }
}

// ------------------------------------------------------- resolution

void set_mask(http_context *context, const char *mask)
{
    // The context owns its mask and releases it with jx_free, so the old one is freed here and the
    // new one has to be a jx_strdup copy, not the caller's text.
    jx_free(context->webmask);
    context->webmask = jx_strdup(mask);
}

// A scratch web site:
//   webpages/index.htm.en  page.htm  docs/index.htm  docs/intro.html  sub/
//   webpages/out -> ../secret.txt      webpages/updir -> ..
//   cgi-bin/run.sh (executable)  cgi-bin/readme.txt
//   scripts/tool.sh (executable; the cgi-alias "tools")
class HttpResolve : public ::testing::Test
{
  protected:
    // The files come first, then the settings, then the hosts. The given directories must be set
    // before http_load_virtual_hosts, since the hosts take their roots during that call.
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("jx_resolve_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(base / "webpages" / "docs");
        fs::create_directories(base / "webpages" / "sub");
        fs::create_directories(base / "cgi-bin");
        fs::create_directories(base / "scripts");
        put("webpages/index.htm.en", "en");
        put("webpages/page.htm", "page");
        put("webpages/docs/index.htm", "docs");
        put("webpages/docs/intro.html", "intro");
        put("secret.txt", "secret");
        put("cgi-bin/run.sh", "#!/bin/sh\n", 0755);
        put("cgi-bin/readme.txt", "read me");
        put("scripts/tool.sh", "#!/bin/sh\n", 0755);
        fs::create_symlink(base / "secret.txt", base / "webpages" / "out");
        fs::create_symlink(base, base / "webpages" / "updir");

        // Shared by the virtual hosts below; it switches CGI off for them, while the base host
        // keeps it.
        std::ofstream(base / "www.cfg") << "[cgi]\nenabled=0\n";
        server_config = jx_strtab_new();
        // States that there are no passwords; a named password file that is absent would make the
        // load of the hosts return 0.
        jx_strtab_set(server_config, "security:filename", "");
        jx_strtab_set(server_config, "console:capture", "0");
        jx_strtab_set(server_config, "cgi-alias:tools", (base / "scripts").c_str());
        jx_strtab_set(server_config, "filter:.flt", "/usr/bin/filterprog");
        jx_strtab_set(server_config, "virtual-hosts:www.example.com", (base / "www.cfg").c_str());
        jx_strtab_set(server_config, "virtual-hosts:192.0.2.1", (base / "www.cfg").c_str());
        http_config_load();
        http_set_given_dirs((base / "webpages").c_str(), (base / "cgi-bin").c_str());
        // A fatal failure in SetUp keeps the test body from running, so no test works without
        // hosts.
        ASSERT_EQ(http_load_virtual_hosts(), 1);
    }
    void TearDown() override
    {
        http_free_all_hosts();
        http_config_free();
        jx_strtab_free(server_config);
        server_config = nullptr;
        // Links are deleted as links and not followed, which matters for "updir", as it points
        // back to this directory.
        fs::remove_all(base);
    }
    void put(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        std::ofstream(base / name) << text;
        // A new file gets no execute permission from the stream, and the scripts need it to be
        // reported as executable.
        chmod((base / name).c_str(), mode);
    }

    // Plain copies of what the tests compare, because the context and its texts are freed before
    // serve() returns. Texts that were not set arrive as "".
    struct Outcome {
        std::vector<http_event> events;
        int status = 0;
        std::string url, file, vhost, path_info, script_name;
        int host_found = 0;
    };
    // Runs a request through the resolving modules as the agent's dialog does.
    Outcome serve(const std::string &request, const char *local_address = "192.0.2.99")
    {
        Outcome out;
        http_context context;
        http_context_init(&context, server_config);
        // Not the standard port, so it has to appear in the redirect addresses the tests expect.
        context.port = 5080;
        int parsed = http_parse_request(&context, request.data(), request.size());
        http_event event = http_request_event(&context, parsed);
        out.events.push_back(event);
        // The host comes before the URL, because its table and directories decide what the URL
        // maps to.
        if (event != HTTP_EV_ERROR && http_resolve_virtual_hostname(&context, local_address)) {
            // Normally two rounds do: "/docs/" is a directory, its default page is found, and the
            // second round resolves "/docs/index.htm" as a file. The bound ends the loop should
            // default pages keep leading to directories.
            for (int round = 0; round < 3; ++round) {
                event = http_resolve_url(&context);
                out.events.push_back(event);
                // Filters, errors and URLs that map to nothing end here, without a look at the
                // file system.
                if (event != HTTP_EV_HTML && event != HTTP_EV_CGI)
                    break;
                event = http_check_file_or_directory(&context);
                out.events.push_back(event);
                if (event != HTTP_EV_DIRECTORY)
                    break;
                // When a page is found the context holds its URL, so the next round maps and
                // checks it like one the client asked for.
                event = http_find_default_page(&context);
                out.events.push_back(event);
                if (event != HTTP_EV_FILE)
                    break;
            }
        }
        out.status = context.status;
        out.url = context.url ? context.url : "";
        out.file = context.file_name ? context.file_name : "";
        out.vhost = context.vhost ? context.vhost : "";
        out.path_info = context.path_info ? context.path_info : "";
        out.script_name = context.script_name ? context.script_name : "";
        out.host_found = context.host_found;
        http_context_free(&context);
        return out;
    }
    // Each line in headers has to bring its own CR LF; the last pair added here is the blank line
    // that ends the header.
    static std::string get(const std::string &target, const std::string &headers = "")
    {
        return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
    }
    std::string web(const std::string &rel) const { return (base / "webpages").string() + rel; }
    fs::path base;
};

// The name in the Host field is tried first, without letter case, final dot and port. If it names
// no host, the local address is tried, and after that the request goes to "<any>" with host_found
// 0, which is no error.
TEST_F(HttpResolve, VirtualHostChoice)
{
    struct Case {
        const char *host_header; // none: no Host header
        const char *local;
        const char *vhost;
        int found;
    } cases[] = {
        {"WWW.Example.COM.:8080", "192.0.2.99", "www.example.com", 1},
        {"www.example.com", "192.0.2.99", "www.example.com", 1},
        {"other.example.com", "192.0.2.1", "192.0.2.1", 1},
        {"other.example.com", "192.0.2.99", "<any>", 0},
        {nullptr, "192.0.2.99", "<any>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host_header ? c.host_header : "(none)");
        std::string headers = c.host_header ? std::string("Host: ") + c.host_header + "\r\n" : "";
        Outcome out = serve(get("/page.htm", headers), c.local);
        EXPECT_EQ(out.vhost, c.vhost);
        EXPECT_EQ(out.host_found, c.found);
    }
}

// The host a Host value chose is kept for the next requests only while the
// host table is unchanged: a host added, replaced or removed later is seen
// by the next request with the same values.
TEST_F(HttpResolve, VirtualHostChoiceFollowsTheHostTable)
{
    const std::string request = get("/page.htm", "Host: new.example.com\r\n");
    EXPECT_EQ(serve(request).vhost, "<any>");
    // The same request again, so that the next step has a kept answer to overcome.
    EXPECT_EQ(serve(request).vhost, "<any>");
    ASSERT_EQ(http_load_host("new.example.com", (base / "www.cfg").c_str()), 1);
    Outcome out = serve(request);
    EXPECT_EQ(out.vhost, "new.example.com");
    EXPECT_EQ(out.host_found, 1);
    // Loading a name that exists replaces the host, so a kept pointer to the old one would be
    // stale; the request must reach the new host.
    ASSERT_EQ(http_load_host("new.example.com", (base / "www.cfg").c_str()), 1); // replaced whole
    EXPECT_EQ(serve(request).vhost, "new.example.com");
    // With the host gone, the same request falls back to "<any>" instead of using what was kept.
    http_free_host(http_host_find("new.example.com"));
    out = serve(request);
    EXPECT_EQ(out.vhost, "<any>");
    EXPECT_EQ(out.host_found, 0);
}

// A connection's local address is asked of its socket for the choice of a
// host only while a host is named by an address: the answer follows the
// host table.
TEST_F(HttpResolve, HostsNamedByAnAddressFollowTheHostTable)
{
    EXPECT_TRUE(http_hosts_named_by_address()); // 192.0.2.1
    http_free_host(http_host_find("192.0.2.1"));
    EXPECT_FALSE(http_hosts_named_by_address());
    struct Case {
        const char *name;
        bool address;
    } cases[] = {
        {"new.example.com", false}, {"10.0.0.7", true},  {"host10", false},
        {"1.2.3.4.example", false}, {"127.0.0.1", true}, {"4.example", false},
    };
    // Only a complete dotted address counts: digits at the front, as in "1.2.3.4.example", or at
    // the end, as in "host10", do not make one. Each host is freed again before the next, so an
    // answer comes from that one name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(http_load_host(c.name, (base / "www.cfg").c_str()), 1);
        EXPECT_EQ(http_hosts_named_by_address(), c.address);
        http_free_host(http_host_find(c.name));
        EXPECT_FALSE(http_hosts_named_by_address());
    }
}

// What a URL maps to is kept for the next requests only while the host's
// table is unchanged: an alias or a filter added later is seen at once.
TEST_F(HttpResolve, UrlAnswersFollowTheHostsTable)
{
    // The live table of the base host, which serves these requests as they send no Host field.
    // Changing it changes the site without a reload.
    jx_strtab *config = http_host_find(HTTP_BASE_HOST)->config;
    // The second round may be answered from what the first one left behind and must agree with it.
    for (int round = 0; round < 2; ++round) {
        Outcome out = serve(get("/docs/readme.txt"));
        EXPECT_EQ(out.events.back(), HTTP_EV_NOT_FOUND);
        // The file name is filled in even when nothing is there, so it shows where the URL was
        // mapped to.
        EXPECT_EQ(out.file, web("/docs/readme.txt"));
    }
    // From now on "/docs" leads to the cgi-bin directory, where readme.txt exists. It is served as
    // a plain file, because the URL does not come from the CGI settings.
    jx_strtab_set(config, "alias:docs", (base / "cgi-bin").c_str());
    Outcome out = serve(get("/docs/readme.txt"));
    EXPECT_EQ(out.events.back(), HTTP_EV_FILE);
    EXPECT_EQ(out.file, (base / "cgi-bin" / "readme.txt").string());
    jx_strtab_set(config, "filter:.txt", "/usr/bin/filterprog");
    // A filter is chosen by the extension while the URL is resolved, ahead of the check of the
    // file.
    EXPECT_EQ(serve(get("/docs/readme.txt")).events.back(), HTTP_EV_FILTER);
    jx_strtab_remove(config, "filter:.txt");
    jx_strtab_remove(config, "alias:docs");
    EXPECT_EQ(serve(get("/docs/readme.txt")).file, web("/docs/readme.txt"));
}

TEST_F(HttpResolve, FilesDirectoriesDefaultsAndAlternatives)
{
    using E = http_event;
    struct Case {
        std::string request;
        // The full path through serve(), step by step, so a right result reached by a wrong way
        // fails as well. A refused request line gives a single error event and never gets as far
        // as a host.
        std::vector<E> events;
        // 0 as long as nothing has set a status. "/sub/", a directory without a default page, ends
        // with the not-found event and still has 0, whereas a missing file sets
        // HTTP_INDEX_NOT_FOUND.
        int status;
        std::string file; // empty: not checked
        // For the redirect this is the new target: "/docs" is replaced by the complete address
        // with host, port and final "/", and arrives as an error event with the status
        // HTTP_INDEX_FOUND.
        std::string url;  // empty: not checked
    } cases[] = {
        {get("/page.htm"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_FILE},
         0,
         web("/page.htm"),
         "/page.htm"},
        // .htm and .html stand in for each other.
        {get("/docs/intro.htm"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_FILE},
         0,
         web("/docs/intro.html"),
         ""},
        {get("/missing.htm"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_NOT_FOUND},
         HTTP_INDEX_NOT_FOUND,
         "",
         ""},
        // A directory without its final "/" is redirected.
        {get("/docs", "Host: www.example.com\r\n"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_ERROR},
         HTTP_INDEX_FOUND,
         "",
         "http://www.example.com:5080/docs/"},
        // With it, the default page is found and resolved again.
        {get("/docs/"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_DIRECTORY, HTTP_EV_FILE, HTTP_EV_HTML, HTTP_EV_FILE},
         0,
         web("/docs/index.htm"),
         "/docs/index.htm"},
        {get("/sub/"), {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_DIRECTORY, HTTP_EV_NOT_FOUND}, 0, "", ""},
        // Language alternatives: only index.htm.en exists.
        {get("/index.htm", "Accept-Language: de, en;q=0.8\r\n"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_FILE},
         0,
         web("/index.htm.en"),
         ""},
        {get("/index.htm"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_NOT_FOUND},
         HTTP_INDEX_NOT_FOUND,
         "",
         ""},
        {get("/", "Accept-Language: fr,en\r\n"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_DIRECTORY, HTTP_EV_FILE, HTTP_EV_HTML, HTTP_EV_FILE},
         0,
         web("/index.htm.en"),
         "/index.htm.en"},
        // Language names never become paths.
        {get("/page", "Accept-Language: ../secret.txt,/../../secret\r\n"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_NOT_FOUND},
         HTTP_INDEX_NOT_FOUND,
         "",
         ""},
        // Symbolic links that lead out of the root.
        {get("/out"), {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_ERROR}, HTTP_INDEX_FORBIDDEN, "", ""},
        {get("/updir/secret.txt"),
         {HTTP_EV_GET_REQUEST, HTTP_EV_HTML, HTTP_EV_ERROR},
         HTTP_INDEX_FORBIDDEN,
         "",
         ""},
        {get("/%2e%2e/secret.txt"), {HTTP_EV_ERROR}, HTTP_INDEX_BAD_REQUEST, "", ""},
        {get("/docs/..%2f..%2fsecret.txt"), {HTTP_EV_ERROR}, HTTP_INDEX_BAD_REQUEST, "", ""},
        {get("relative.htm"), {HTTP_EV_GET_REQUEST, HTTP_EV_NOT_FOUND}, HTTP_INDEX_NOT_FOUND, "", ""},
        {get("/x.flt"), {HTTP_EV_GET_REQUEST, HTTP_EV_FILTER}, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // The Accept-Language rows all turn on index.htm.en. "de, en;q=0.8" passes over the
        // missing "de" and finds it, and without the field "/index.htm" is not found. Names with
        // slashes or dots must not be joined to a path, so "../secret.txt" finds nothing.
        Outcome out = serve(c.request);
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(out.status, c.status);
        if (!c.file.empty()) {
            EXPECT_EQ(out.file, c.file);
        }
        if (!c.url.empty()) {
            EXPECT_EQ(out.url, c.url);
        }
    }
}

TEST_F(HttpResolve, CgiScriptsAndAliases)
{
    // The path is followed up to the first file, run.sh. What comes after it becomes path_info and
    // the part up to it script_name, while "x=1" belongs to neither.
    Outcome out = serve(get("/cgi-bin/run.sh/extra/path?x=1"));
    EXPECT_EQ(out.events, (std::vector<http_event>{HTTP_EV_GET_REQUEST, HTTP_EV_CGI, HTTP_EV_EXECUTABLE}));
    EXPECT_EQ(out.file, (base / "cgi-bin" / "run.sh").string());
    EXPECT_EQ(out.path_info, "/extra/path");
    EXPECT_EQ(out.script_name, "/cgi-bin/run.sh");

    out = serve(get("/cgi-bin/readme.txt")); // a resource file under the CGI URL (cgi:mixed-url)
    EXPECT_EQ(out.events, (std::vector<http_event>{HTTP_EV_GET_REQUEST, HTTP_EV_CGI, HTTP_EV_FILE}));

    // An entry in "cgi-alias" makes a URL a CGI one although its directory lies outside cgi-bin.
    out = serve(get("/tools/tool.sh"));
    EXPECT_EQ(out.events, (std::vector<http_event>{HTTP_EV_GET_REQUEST, HTTP_EV_CGI, HTTP_EV_EXECUTABLE}));
    EXPECT_EQ(out.file, (base / "scripts" / "tool.sh").string());

    // The same script as above: the host's "enabled=0" makes the resolving step itself answer not
    // found, so there is no check of the file in between.
    out = serve(get("/cgi-bin/run.sh", "Host: www.example.com\r\n")); // CGI switched off for this host
    EXPECT_EQ(out.events, (std::vector<http_event>{HTTP_EV_GET_REQUEST, HTTP_EV_NOT_FOUND}));
    EXPECT_EQ(out.status, HTTP_INDEX_NOT_FOUND);
}

TEST_F(HttpResolve, ClientAddressAndFullUrl)
{
    // Built by hand, since serve() frees its context and these calls need one that is parsed and
    // has its host.
    http_context context;
    http_context_init(&context, server_config);
    context.port = 80;
    std::string request = get("/a", "Host: h.example:81\r\n");
    ASSERT_EQ(http_parse_request(&context, request.data(), request.size()), 1);
    ASSERT_EQ(http_resolve_virtual_hostname(&context, "192.0.2.99"), 1);

    set_mask(&context, "!10.1.*,10.*");
    EXPECT_EQ(http_check_client_ip_allowed(&context, "192.0.2.99", "10.2.0.1"), HTTP_EV_OK);
    EXPECT_EQ(http_check_client_ip_allowed(&context, "192.0.2.99", "10.1.0.1"), HTTP_EV_FORBIDDEN);
    EXPECT_EQ(context.status, HTTP_INDEX_FORBIDDEN);
    // "local" admits a client whose address equals the connection's local address; a neighbour
    // differing in the last number is refused.
    set_mask(&context, "local");
    EXPECT_EQ(http_check_client_ip_allowed(&context, "192.0.2.99", "192.0.2.99"), HTTP_EV_OK);
    EXPECT_EQ(http_check_client_ip_allowed(&context, "192.0.2.99", "192.0.2.98"), HTTP_EV_FORBIDDEN);

    struct Case {
        const char *target;
        int port;
        const char *url;
    } cases[] = {
        {"/docs", 80, "http://h.example/docs/"},
        {"docs", 5080, "http://h.example:5080/docs/"},
        {"https://elsewhere/x", 80, "https://elsewhere/x"},
    };
    // The port comes from the context, not from the ":81" in the Host field, and 80 is left out as
    // the default for http. "docs" gets its missing first slash and the "/" is appended, but a
    // target that is already a complete address is returned unchanged.
    for (const Case &c : cases) {
        context.port = c.port;
        char *url = http_full_url(&context, c.target, "/");
        EXPECT_STREQ(url, c.url);
        // The address is a new text that belongs to the caller and goes back through jx_free.
        jx_free(url);
    }
    http_context_free(&context);
}

} // namespace

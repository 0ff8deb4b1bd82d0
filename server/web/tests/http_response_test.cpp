// Tests responses: status texts, error pages, file headers and redirects.
#include "server/web/http_response.h"

#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Fixture that builds one http_context by hand, without a socket or a real request. Each test
// fills in status, URL and headers, calls format() or a response function, and inspects the reply
// as plain text. The context reads the config table live, so a test may call set() at any point
// after SetUp and the next call sees the new value.
class ResponseTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal. The unique directory keeps tests that run in parallel
        // from touching each other's files.
        char pattern[] = "/tmp/http_response_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        config = jx_strtab_new();
        // Error pieces default to files that do not exist here.
        set("server:error-header", "@" + dir + "/none-header.htm");
        set("server:error-footer", "@" + dir + "/none-footer.htm");
        set("server:header-dir", dir + "/headers");
        set("server:temp-dir", dir + "/temp");
        http_context_init(&ctx, config);
        ctx.headers = jx_strtab_new();
        ctx.port = 80;
    }
    void TearDown() override
    {
        // The context refers to config, so it is released before the table. Removing the directory
        // comes last, once nothing needs the files in it.
        http_context_free(&ctx);
        jx_strtab_free(config);
        fs::remove_all(dir);
    }
    // Changes one setting under a "section:name" key. For the error page pieces, a value that
    // starts with "@" names a file to read; other values are the text itself.
    void set(const std::string &key, const std::string &value)
    {
        jx_strtab_set(config, key.c_str(), value.c_str());
    }
    void header(const char *name, const char *value) { jx_strtab_set(ctx.headers, name, value); }
    // Replaces a string field that the context owns, using the jx_ allocator on both sides.
    // Because value is a std::string, a char pointer passed in is copied before the old field is
    // freed, so passing the field's own text works too.
    void text(char **field, const std::string &value)
    {
        jx_free(*field);
        *field = jx_strdup(value.c_str());
    }
    std::string write_file(const std::string &name, const std::string &content)
    {
        std::string path = dir + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. Callers can therefore stat or read it as soon as they have the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Points the context at a file as file resolution would.
    void use_file(const std::string &path, const char *url)
    {
        text(&ctx.file_name, path);
        text(&ctx.url, url);
        // The extension runs from the last dot of the URL, dot included: "/a.gif" gives ".gif". A
        // URL without a dot leaves the previous extension in place.
        const char *dot = std::strrchr(url, '.');
        if (dot)
            text(&ctx.extension, dot);
        // Date, time and size are reset first, so that values left from an earlier file cannot
        // pass for what http_file_info finds.
        ctx.file_date = ctx.file_time = 0;
        ctx.content_size = -1;
        http_file_info(&ctx);
    }
    // Formats the header for the current context and cuts the buffer to the returned length, so
    // comparisons with the end of the reply see no padding. Error replies carry their page in the
    // same buffer; for files only the header is returned. Without ranges, a null pointer is passed
    // on.
    std::string format(const http_range_set *ranges = nullptr)
    {
        std::string buffer(131073, '\0');
        std::size_t n = http_format_header(&ctx, buffer.data(), buffer.size(), ranges);
        buffer.resize(n);
        return buffer;
    }
    // Returns what follows the first blank line. A reply with no blank line gives the same empty
    // string as one with no body, so tests that care about the end of the header check for it
    // separately.
    static std::string body_of(const std::string &reply)
    {
        std::size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : reply.substr(end + 4);
    }
    // Gives -1 when the header is absent, which keeps a missing length apart from a length of 0.
    // The 16 skips the characters of "Content-length: ", and atol stops at the carriage return.
    static long content_length(const std::string &reply)
    {
        std::size_t at = reply.find("Content-length: ");
        return at == std::string::npos ? -1 : std::atol(reply.c_str() + at + 16);
    }

    // Root of the paths that write_file creates; it is removed with all its contents after the
    // test.
    std::string dir;
    jx_strtab *config = nullptr;
    http_context ctx{};
};

// Pins entries by their position, because ctx.status holds an index into this table and not the
// HTTP code: index 13 stands for 404. Inserting an entry in the middle would shift the later ones
// and fail here.
TEST(StatusTable, CodesAndPhrases)
{
    struct row {
        int index;
        const char *code;
        const char *phrase;
    } rows[] = {{0, "200", "Ok"},
                {4, "206", "Partial content"},
                {6, "302", "Found"},
                {8, "304", "Not modified"},
                {9, "400", "Bad request"},
                {13, "404", "Not found"},
                {15, "413", "Request entity too large"},
                {18, "502", "Service temporarily overloaded"},
                {HTTP_INDEX_RANGE_NOT_SATISFIABLE, "416", "Range not satisfiable"},
                {HTTP_INDEX_URI_TOO_LONG, "414", "Request-URI too long"},
                {HTTP_INDEX_HEADERS_TOO_LARGE, "431", "Request header fields too large"}};
    for (const row &r : rows) {
        EXPECT_STREQ(http_status_table[r.index].code, r.code) << r.index;
        EXPECT_STREQ(http_status_table[r.index].phrase, r.phrase) << r.index;
    }
}

TEST_F(ResponseTest, BuiltInErrorPage)
{
    ctx.status = HTTP_INDEX_NOT_FOUND;
    // Keep-alive is asked for on purpose, so that the Close found below shows the error status
    // overriding it.
    ctx.keep_alive = 1;
    std::string reply = format();
    // rfind with position 0 can match only at the start, so this is a prefix test. It stops before
    // the date, whose value changes from run to run.
    EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not found\r\nServer: Jxweb\r\nDate: ", 0), 0u) << reply;
    // Errors always close the connection.
    EXPECT_NE(reply.find("Connection: Close\r\n"), std::string::npos);
    std::string body = body_of(reply);
    EXPECT_EQ(body, "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 404: Not found\r\n</H2></BODY></HTML>");
    EXPECT_EQ(content_length(reply), static_cast<long>(body.size()));
    EXPECT_NE(reply.find("Content-type: text/html\r\n"), std::string::npos);
}

// Covers the two sources of an error text and how the pieces are joined. Inline text is wrapped in
// the built-in header and footer; with all three pieces read from files, they are joined by line
// breaks, giving 1000 + 2 + 2000 + 2 + 500 = 3504 bytes of body.
TEST_F(ResponseTest, ErrorPageFromTextAndFiles)
{
    set("server:text-404", "Nothing here");
    ctx.status = HTTP_INDEX_NOT_FOUND;
    EXPECT_EQ(body_of(format()),
              "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nNothing here\r\n</H2></BODY></HTML>");

    std::string head(1000, 'h'), txt(2000, 't'), foot(500, 'f');
    set("server:error-header", "@" + write_file("e/header.htm", head));
    set("server:text-403", "@" + write_file("e/text-403.htm", txt));
    set("server:error-footer", "@" + write_file("e/footer.htm", foot));
    ctx.status = HTTP_INDEX_FORBIDDEN;
    std::string reply = format();
    std::string body = body_of(reply);
    EXPECT_EQ(body, head + "\r\n" + txt + "\r\n" + foot);
    EXPECT_EQ(content_length(reply), static_cast<long>(body.size()));

    // Pieces too large for the page fall back to the built-in page.
    set("server:text-403", "@" + write_file("e/big.htm", std::string(5000, 'x')));
    // The header and footer files are still configured and small enough, yet they vanish as well:
    // one oversized piece replaces the whole page, not just that piece.
    body = body_of(format());
    EXPECT_EQ(body, "<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 403: Forbidden\r\n</H2></BODY></HTML>");
}

// A HEAD reply still announces the length of the error page it leaves out, so the length must be
// positive while the body is empty.
TEST_F(ResponseTest, HeadErrorHasNoBody)
{
    ctx.method = HTTP_HEAD;
    ctx.status = HTTP_INDEX_NOT_FOUND;
    std::string reply = format();
    EXPECT_EQ(body_of(reply), "");
    EXPECT_GT(content_length(reply), 0);
}

TEST_F(ResponseTest, FileHeader)
{
    std::string path = write_file("web/a.gif", std::string(1234, 'g'));
    // The extra header file is chosen by extension: "header" plus ".gif" inside the configured
    // directory. Its lines are copied into the reply just before Content-type, so the file has to
    // supply its own line ends.
    write_file("headers/header.gif", "X-extra: yes\r\n");
    use_file(path, "/a.gif");
    ctx.keep_alive = 1;
    ctx.keep_alive_count = 7;
    std::string reply = format();
    EXPECT_NE(reply.find("Connection: Keep-alive\r\nKeep-alive: timeout=30, max=7\r\n"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("X-extra: yes\r\nContent-type: image/gif\r\nContent-length: 1234\r\n"),
              std::string::npos);
    EXPECT_NE(reply.find("Last-modified: "), std::string::npos);
    // The reply must stop at the blank line, since the 1234 bytes of the file are not part of what
    // the formatter writes.
    EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
}

TEST_F(ResponseTest, MimeTypes)
{
    struct row {
        const char *extension;
        const char *type;
    } rows[] = {{".gif", "image/gif"}, {".HTM", "text/html"}, {nullptr, "text/plain"}, {".qqq", "*/*"}};
    for (const row &r : rows) {
        // Done by hand instead of through text(), because the row without an extension needs a
        // null pointer, which cannot become a std::string.
        jx_free(ctx.extension);
        ctx.extension = r.extension ? jx_strdup(r.extension) : nullptr;
        EXPECT_STREQ(http_mime_type(&ctx), r.type) << (r.extension ? r.extension : "(none)");
    }
    // A type set later is answered from then on (answers are kept per table).
    set("mime:qqq", "application/x-qqq");
    EXPECT_STREQ(http_mime_type(&ctx), "application/x-qqq");
    set("mime:default", "application/octet-stream");
    // A fresh extension is needed here, as ".qqq" now has a type of its own and would not reach
    // the default.
    text(&ctx.extension, ".rrr");
    EXPECT_STREQ(http_mime_type(&ctx), "application/octet-stream");
}

// Unlike the 4xx replies, a 304 leaves the connection open. The explicit length of 0 tells the
// client that no body follows.
TEST_F(ResponseTest, NotModifiedKeepsConnection)
{
    ctx.status = HTTP_INDEX_NOT_MODIFIED;
    ctx.keep_alive = 1;
    std::string reply = format();
    EXPECT_EQ(reply.rfind("HTTP/1.1 304 Not modified\r\n", 0), 0u);
    EXPECT_NE(reply.find("Connection: Keep-alive"), std::string::npos);
    EXPECT_EQ(content_length(reply), 0);
    EXPECT_EQ(body_of(reply), "");
}

TEST_F(ResponseTest, RedirectHasLocationAndNoBody)
{
    header("host", "example.org:5080");
    ctx.port = 5080;
    text(&ctx.url, "/docs");
    // The host header already names port 5080, and the expected Location shows it once, so the
    // port must not be appended a second time. The returned string belongs to the caller, who
    // frees it after text() has made its copy.
    char *full = http_full_url(&ctx, "/docs", "/");
    text(&ctx.url, full);
    jx_free(full);
    ctx.status = HTTP_INDEX_FOUND;
    ctx.content_size = 4096; // a directory's size must not leak into the reply
    std::string reply = format();
    EXPECT_NE(reply.find("Location: http://example.org:5080/docs/\r\n"), std::string::npos) << reply;
    EXPECT_EQ(content_length(reply), 0);
    EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
}

TEST_F(ResponseTest, LongLocationIsWrittenWhole)
{
    // The longest host name and URL a request may bring still give a whole
    // Location line and an intact end of header.
    std::string host(HTTP_HOST_MAX, 'h');
    // The slash plus HTTP_URL_MAX - 1 letters makes exactly HTTP_URL_MAX characters. Here the host
    // header has no port, so http_full_url adds ":5080" from the context, and the result is longer
    // than either limit alone.
    std::string url = "/" + std::string(HTTP_URL_MAX - 1, 'u');
    header("host", host.c_str());
    ctx.port = 5080;
    char *full = http_full_url(&ctx, url.c_str(), "/");
    text(&ctx.url, full);
    jx_free(full);
    ctx.status = HTTP_INDEX_FOUND;
    std::string reply = format();
    // Location is the last header line, so a cut-off would lose the blank line too. Matching
    // through the double line break catches both.
    EXPECT_NE(reply.find("Location: http://" + host + ":5080" + url + "/\r\n\r\n"), std::string::npos)
        << reply;
}

// With no realm set, the URL of the request serves as the realm; a realm in the context takes its
// place.
TEST_F(ResponseTest, UnauthorizedCarriesRealm)
{
    text(&ctx.url, "/private/a.htm");
    ctx.status = HTTP_INDEX_UNAUTHORIZED;
    EXPECT_NE(format().find("WWW-authenticate: Basic realm=\"/private/a.htm\"\r\n"), std::string::npos);
    text(&ctx.realm, "Staff");
    EXPECT_NE(format().find("WWW-authenticate: Basic realm=\"Staff\"\r\n"), std::string::npos);
}

TEST_F(ResponseTest, ConditionalGet)
{
    std::string path = write_file("web/c.htm", "x");
    struct utimbuf times {
        1000000000, 1000000000
    }; // 2001-09-09 01:46:40 GMT
    // The file time is set before use_file, because the context takes its date from the file at
    // that point.
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    use_file(path, "/c.htm");
    char date[JX_HTTP_DATE_SIZE];
    struct row {
        const char *name;
        std::time_t when; // 0: the text below
        const char *text;
        http_conditional expect;
    } rows[] = {
        {"if-modified-since", 1000000000, nullptr, HTTP_COND_NOT_MODIFIED},
        {"if-modified-since", 1000000100, nullptr, HTTP_COND_NOT_MODIFIED},
        {"if-modified-since", 999999999, nullptr, HTTP_COND_OK},
        {"if-modified-since", 0, "not a date", HTTP_COND_OK},
        {"if-modified-since", 0, "Sunday, 09-Sep-01 01:46:40 GMT", HTTP_COND_NOT_MODIFIED},
        {"if-unmodified-since", 999999999, nullptr, HTTP_COND_PRECONDITION},
        {"if-unmodified-since", 1000000000, nullptr, HTTP_COND_OK},
    };
    // Each row compares one header with a file dated 1000000000. An equal or later
    // if-modified-since means not modified, one second earlier means the file is sent, and an
    // unreadable date is ignored. For if-unmodified-since, equality still passes.
    for (const row &r : rows) {
        // Without the clear, an if-modified-since from an earlier row would still be present when
        // the if-unmodified-since rows are checked.
        jx_strtab_clear(ctx.headers);
        header(r.name, r.text ? r.text : jx_http_date_format(r.when, JX_HTTP_DATE_RFC1123, date));
        EXPECT_EQ(http_check_conditional_get(&ctx), r.expect)
            << r.name << " " << http_header_value(&ctx, r.name);
    }
    // A default page is not cached when cache-defaults is off.
    jx_strtab_clear(ctx.headers);
    // The same header gave "not modified" in the first row, so the different answer below comes
    // from the default page and the setting alone.
    header("if-modified-since", jx_http_date_format(1000000000, JX_HTTP_DATE_RFC1123, date));
    ctx.default_page = 1;
    set("server:cache-defaults", "0");
    EXPECT_EQ(http_check_conditional_get(&ctx), HTTP_COND_OK);
}

TEST(Ranges, Parse)
{
    // The rows assume a file of 1000 bytes, with inclusive ends. "-100" becomes 1000 - 100 = 900
    // to 999, and an end of 5000 is clipped to 999. A range past the end is dropped if another one
    // fits; if none fits, the result is unsatisfiable. Bad syntax voids the whole header.
    // "0-599,400-999" asks for 600 + 600 = 1200 bytes, more than the file, and is ignored.
    struct row {
        const char *header;
        http_range_result result;
        std::vector<http_range> ranges;
    } rows[] = {
        {"bytes=0-99", HTTP_RANGE_OK, {{0, 99}}},
        {"bytes=-100", HTTP_RANGE_OK, {{900, 999}}},
        {"bytes=500-", HTTP_RANGE_OK, {{500, 999}}},
        {"bytes=0-0", HTTP_RANGE_OK, {{0, 0}}},
        {"bytes=990-5000", HTTP_RANGE_OK, {{990, 999}}},
        {"bytes=-5000", HTTP_RANGE_OK, {{0, 999}}},
        {"bytes=0-9, 20-29", HTTP_RANGE_OK, {{0, 9}, {20, 29}}},
        {"bytes=0-9,1000-1005", HTTP_RANGE_OK, {{0, 9}}},
        {"bytes=1000-", HTTP_RANGE_UNSATISFIABLE, {}},
        {"bytes=1000-2000,5000-", HTTP_RANGE_UNSATISFIABLE, {}},
        {"bytes=-0", HTTP_RANGE_UNSATISFIABLE, {}},
        {"bytes=9-5", HTTP_RANGE_NONE, {}},
        {"bytes=abc", HTTP_RANGE_NONE, {}},
        {"bytes=", HTTP_RANGE_NONE, {}},
        {"bytes=1-2-3", HTTP_RANGE_NONE, {}},
        // A fault after good ranges leaves none of them behind.
        {"bytes=0-1,-", HTTP_RANGE_NONE, {}},
        {"bytes=0-1,x", HTTP_RANGE_NONE, {}},
        {"bytes=99999999999999999999-", HTTP_RANGE_NONE, {}},
        {"items=0-1", HTTP_RANGE_NONE, {}},
        // Lists that would send more than the file: ignored, the file goes once.
        {"bytes=0-,0-", HTTP_RANGE_NONE, {}},
        {"bytes=0-599,400-999", HTTP_RANGE_NONE, {}},
        {"bytes=-1,-1,-1", HTTP_RANGE_OK, {{999, 999}, {999, 999}, {999, 999}}},
        {"", HTTP_RANGE_NONE, {}},
    };
    std::string many = "bytes=0-0";
    // Builds exactly HTTP_RANGE_MAX_PARTS one-byte ranges, the first being 0-0. Their sum stays
    // small, so the extra range in too_many fails on the count and not on the total size.
    for (std::size_t i = 1; i < HTTP_RANGE_MAX_PARTS; ++i)
        many += "," + std::to_string(i) + "-" + std::to_string(i);
    std::string too_many = many + ",900-900";
    {
        http_range_set set;
        EXPECT_EQ(http_parse_ranges(many.c_str(), 1000, &set), HTTP_RANGE_OK);
        EXPECT_EQ(set.ranges.size(), HTTP_RANGE_MAX_PARTS);
        // The set still holds the ranges of the call before, so this also shows that a refused
        // header empties it.
        EXPECT_EQ(http_parse_ranges(too_many.c_str(), 1000, &set), HTTP_RANGE_NONE);
        EXPECT_TRUE(set.ranges.empty());
    }
    for (const row &r : rows) {
        http_range_set set;
        EXPECT_EQ(http_parse_ranges(r.header, 1000, &set), r.result) << r.header;
        // Has to be an ASSERT, since the loop below indexes set.ranges by the expected count. For
        // rows that are not OK, the expected list is empty, so nothing may be left in the set.
        ASSERT_EQ(set.ranges.size(), r.ranges.size()) << r.header;
        for (std::size_t i = 0; i < r.ranges.size(); ++i) {
            EXPECT_EQ(set.ranges[i].start, r.ranges[i].start) << r.header;
            EXPECT_EQ(set.ranges[i].end, r.ranges[i].end) << r.header;
        }
    }
}

// A huge (sparse) file: range sets whose size, or whose multipart body,
// does not fit a long are ignored like a malformed header (whole file, 200).
TEST(Ranges, HugeFileNeverOverflows)
{
    // Leaves only 10 bytes below LONG_MAX. "0-0,2-" asks for huge - 1 bytes, which is less than
    // the file, but the part headers push the body past the limit. A lone "0-" has no part headers
    // and is accepted.
    const long huge = LONG_MAX - 10;
    const struct {
        const char *header;
        long file_size;
        http_range_result result;
    } rows[] = {
        {"bytes=0-,0-", huge, HTTP_RANGE_NONE},        {"bytes=0-0,2-", huge, HTTP_RANGE_NONE},
        {"bytes=1-,0-0", huge, HTTP_RANGE_NONE},       {"bytes=0-,0-", LONG_MAX, HTTP_RANGE_NONE},
        {"bytes=0-,-1", LONG_MAX, HTTP_RANGE_NONE},    {"bytes=0-", huge, HTTP_RANGE_OK},
        {"bytes=0-0,2-", LONG_MAX / 2, HTTP_RANGE_OK}, {"bytes=-1,-1", LONG_MAX, HTTP_RANGE_OK},
    };
    for (const auto &r : rows) {
        http_range_set set;
        EXPECT_EQ(http_parse_ranges(r.header, r.file_size, &set), r.result) << r.header;
        if (r.result != HTTP_RANGE_OK) {
            EXPECT_TRUE(set.ranges.empty()) << r.header;
            continue;
        }
        // The body length of an accepted set is positive: it cannot wrap.
        http_context ctx{};
        EXPECT_GT(http_range_body_length(&ctx, &set), 0) << r.header;
    }
}

TEST_F(ResponseTest, SingleRangeHeader)
{
    use_file(write_file("web/r.txt", std::string(1000, 'r')), "/r.txt");
    http_range_set set;
    // The last 100 of 1000 bytes are 900 to 999, which is where the range line and the length of
    // 100 come from.
    ASSERT_EQ(http_parse_ranges("bytes=-100", 1000, &set), HTTP_RANGE_OK);
    ctx.status = HTTP_INDEX_PARTIAL_CONTENT;
    std::string reply = format(&set);
    EXPECT_EQ(reply.rfind("HTTP/1.1 206 Partial content\r\n", 0), 0u);
    EXPECT_NE(reply.find("Content-type: text/plain\r\nContent-range: bytes 900-999/1000\r\n"),
              std::string::npos)
        << reply;
    EXPECT_EQ(content_length(reply), 100);
    char part[256];
    // A single range is sent as a plain body, so both the part header and the footer come back
    // with length 0. A sender can call them for any set without checking how many ranges it holds.
    EXPECT_EQ(http_format_range_part(&ctx, &set, 0, part, sizeof part), 0u);
    EXPECT_EQ(http_format_range_footer(&set, part, sizeof part), 0u);
}

// The length in the header is computed before any part is written, while the parts are formatted
// one by one later. The two calculations must agree to the byte, or a client on a kept connection
// would misread where the reply ends.
TEST_F(ResponseTest, MultipartRangeLengthMatchesBody)
{
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += static_cast<char>('a' + i % 26);
    use_file(write_file("web/m.txt", content), "/m.txt");
    http_range_set set;
    ASSERT_EQ(http_parse_ranges("bytes=0-9,-5", 1000, &set), HTTP_RANGE_OK);
    ctx.status = HTTP_INDEX_PARTIAL_CONTENT;
    std::string reply = format(&set);
    EXPECT_NE(reply.find("Content-type: multipart/byteranges; boundary=JXWEB_DELIVERS\r\n"),
              std::string::npos);

    // Build the body the way the agent sends it and compare the lengths.
    std::string body;
    char part[256];
    for (std::size_t i = 0; i < set.ranges.size(); ++i) {
        // The call fills part before append copies from it, and its return value is the number of
        // bytes to take.
        body.append(part, http_format_range_part(&ctx, &set, i, part, sizeof part));
        // Both ends are inclusive, hence the + 1: 0 to 9 is 10 bytes. The second range starts at
        // 995, and 995 % 26 = 7 is the letter h, which gives "hijkl".
        body += content.substr(set.ranges[i].start, set.ranges[i].end - set.ranges[i].start + 1);
    }
    body.append(part, http_format_range_footer(&set, part, sizeof part));
    EXPECT_EQ(content_length(reply), static_cast<long>(body.size()));
    EXPECT_EQ(
        body,
        "\r\n--JXWEB_DELIVERS\r\nContent-type: text/plain\r\nContent-range: bytes 0-9/1000\r\n\r\nabcdefghij"
        "\r\n--JXWEB_DELIVERS\r\nContent-type: text/plain\r\nContent-range: bytes 995-999/1000\r\n\r\nhijkl"
        "\r\n--JXWEB_DELIVERS--\r\n");
}

TEST_F(ResponseTest, RangeNotSatisfiable)
{
    use_file(write_file("web/s.txt", "12345"), "/s.txt");
    http_range_set set;
    ASSERT_EQ(http_parse_ranges("bytes=10-", 5, &set), HTTP_RANGE_UNSATISFIABLE);
    ctx.status = HTTP_INDEX_RANGE_NOT_SATISFIABLE;
    std::string reply = format(&set);
    EXPECT_EQ(reply.rfind("HTTP/1.1 416 Range not satisfiable\r\n", 0), 0u);
    EXPECT_NE(reply.find("Content-range: bytes */5\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Connection: Close"), std::string::npos);
}

// Follows a listing from the directory to a generated page in the temp directory, then to its
// removal. Names are escaped in two ways: percent codes inside the link and HTML entities in the
// visible text.
TEST_F(ResponseTest, DirectoryListingEscapesAndSizes)
{
    fs::create_directories(dir + "/temp");
    write_file("web/list/big.bin", std::string(150000, 'b'));
    write_file("web/list/small.txt", "12");
    write_file("web/list/<b>&x\".htm", "evil");
    write_file("web/list/.hidden", "h");
    fs::create_directories(dir + "/web/list/sub");
    text(&ctx.file_root, dir + "/web");
    text(&ctx.file_name, dir + "/web/list/");
    text(&ctx.url, "/docs/list/");
    // The socket number names the listing file, padded to five digits, so 7 gives tmp00007.htm.
    ctx.socket = 7;
    set("security:dirlist", "1");
    ASSERT_EQ(http_make_directory_listing(&ctx), 1);
    // URL, extension, file name and size now describe the generated page, so it can be sent like
    // an ordinary file.
    EXPECT_STREQ(ctx.url, "/tmp00007.htm");
    EXPECT_STREQ(ctx.extension, ".htm");
    EXPECT_EQ(std::string(ctx.file_name), dir + "/temp/tmp00007.htm");
    std::ifstream in(ctx.file_name, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ctx.content_size, static_cast<long>(page.size()));

    EXPECT_EQ(page.rfind("<HTML><BODY><H2>File list of /docs/list/ directory</H2><PRE><B>Name" +
                             std::string(16, ' ') + "Size         Last Modified<BR><HR>",
                         0),
              0u)
        << page;
    EXPECT_NE(page.find("<A HREF=\"/docs/\">/docs/</A>\r\n\r\n"), std::string::npos);
    // Names are padded to a column of 20 characters: 7 for "big.bin" plus 13 spaces. The size is
    // divided by 1024 and rounded down, so 150000 bytes show as 146 Kb.
    EXPECT_NE(
        page.find("<A HREF=\"/docs/list/big.bin\">big.bin</A>" + std::string(13, ' ') + "  146 Kb     "),
        std::string::npos);
    EXPECT_NE(
        page.find("<A HREF=\"/docs/list/small.txt\">small.txt</A>" + std::string(11, ' ') + "    2 bytes  "),
        std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"/docs/list/sub\">sub</A>" + std::string(17, ' ') + "Directory    "),
              std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"/docs/list/%3Cb%3E%26x%22.htm\">&lt;b&gt;&amp;x&quot;.htm</A>"),
              std::string::npos)
        << page;
    // The page's own bold tag is an uppercase <B>, so a lowercase one could come only from the
    // unescaped file name.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("hidden"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 24), "</PRE>\r\n</BODY></HTML>\r\n");

    // The listing file goes with the request.
    std::string listing = ctx.file_name;
    // The path is copied beforehand because it is needed after the context has been freed.
    // TearDown frees the same context again, so http_context_free has to accept a second call.
    http_context_free(&ctx);
    EXPECT_FALSE(fs::exists(listing));
}

TEST_F(ResponseTest, DirectoryListingRefused)
{
    fs::create_directories(dir + "/temp");
    fs::create_directories(dir + "/web/d");
    text(&ctx.file_name, dir + "/web/d/");
    text(&ctx.url, "/d/");
    set("security:dirlist", "0");
    EXPECT_EQ(http_make_directory_listing(&ctx), 0);
    EXPECT_EQ(ctx.status, HTTP_INDEX_FORBIDDEN);
    // Allowed, but nowhere to write it.
    set("security:dirlist", "1");
    set("server:temp-dir", dir + "/missing");
    // Status is set back to OK before each further case, so that the Forbidden below comes from
    // this call and not from the one before.
    ctx.status = HTTP_INDEX_OK;
    EXPECT_EQ(http_make_directory_listing(&ctx), 0);
    EXPECT_EQ(ctx.status, HTTP_INDEX_FORBIDDEN);
    // A directory that became a link out of the root after its check.
    set("server:temp-dir", dir + "/temp");
    fs::create_directories(dir + "/outside");
    // The path lies under the root by name, but the link leads to a sibling of it. The refusal
    // therefore has to depend on where the directory really is, not on comparing path text.
    fs::create_directory_symlink(dir + "/outside", dir + "/web/out");
    text(&ctx.file_root, dir + "/web");
    text(&ctx.file_name, dir + "/web/out/");
    ctx.status = HTTP_INDEX_OK;
    EXPECT_EQ(http_make_directory_listing(&ctx), 0);
    EXPECT_EQ(ctx.status, HTTP_INDEX_FORBIDDEN);
}

} // namespace

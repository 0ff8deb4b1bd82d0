// Tests CGI programs: temporary files, the environment, output headers and redirects.
#include "server/web/http_cgi.h"

#include "server/platform/jx_mem.h"
#include "server/web/http_config.h"
#include "server/web/http_response.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

class HttpCgi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/http_cgi_XXXXXX";
        dir = mkdtemp(pattern);
        server_config = jx_strtab_new();
        jx_strtab_set(server_config, "server:temp-dir", dir.c_str());
        jx_strtab_set(server_config, "cgi:environment", "0");
        http_context_init(&context, server_config);
    }
    void TearDown() override
    {
        http_context_free(&context);
        jx_strtab_free(server_config);
        server_config = nullptr;
        fs::remove_all(dir);
    }
    static std::string value_of(const http_env &env, const std::string &name)
    {
        std::string found = "(absent)";
        for (const auto &[key, value] : env)
            if (http_env_name(key) == name)
                found = value;
        return found;
    }
    fs::path dir;
    http_context context{};
};

TEST_F(HttpCgi, TemporaryNamesCountToTenThousandAndStartAgain)
{
    std::string previous = http_temp_name(&context, "cgi");
    EXPECT_EQ(previous.rfind(dir.string() + "/pipe", 0), 0u) << previous;
    bool wrapped = false;
    for (int i = 0; i < 10000; ++i) {
        std::string name = http_temp_name(&context, "cgi");
        if (previous == dir.string() + "/pipe10000.cgi") {
            EXPECT_EQ(name, dir.string() + "/pipe0001.cgi");
            wrapped = true;
        }
        EXPECT_NE(name, previous);
        // The start's sweep knows every name a crash may have left.
        EXPECT_TRUE(http_is_temp_name(fs::path(name).filename().string(), "cgi")) << name;
        previous = name;
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(HttpCgi, OnlyTheNamesTemporaryFilesGetAreTakenForThem)
{
    struct Case {
        const char *name;
        const char *extension;
        bool taken;
    } cases[] = {
        {"pipe0001.cgi", "cgi", true},
        {"pipe0999.cgi", "cgi", true},
        {"pipe10000.cgi", "cgi", true},
        {"pipe0001.cgo", "cgo", true},
        {"pipe0001.cgo", "cgi", false},
        {"pipe0000.cgi", "cgi", false},
        {"pipe10001.cgi", "cgi", false},
        {"pipe001.cgi", "cgi", false},
        {"pipe00001.cgi", "cgi", false},
        {"pipe09999.cgi", "cgi", false},
        {"pipe12a4.cgi", "cgi", false},
        {"pipe0001.cgi~", "cgi", false},
        {"pipe0001.cgix", "cgi", false},
        {"pipe0001cgi", "cgi", false},
        {"xpipe0001.cgi", "cgi", false},
        {"pipe.cgi", "cgi", false},
        {"pipe", "", false},
        {"", "cgi", false},
        {"pipe-001.cgi", "cgi", false},
        {"pipe+001.cgi", "cgi", false},
        {"pipe0001.cgi/", "cgi", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_is_temp_name(c.name, c.extension), c.taken) << c.name << " " << c.extension;
}

// Every numbered name the server makes in its temporary directory, which a
// crash may leave there, and nothing of a similar name.
TEST_F(HttpCgi, TheSweepKnowsEveryNumberedTemporaryName)
{
    struct Case {
        const char *name;
        bool taken;
    } cases[] = {
        {"pipe0001.cgi", true},   {"pipe0001.cgo", true},    {"pipe10000.flt", true},
        {"tmp00012.htm", true},   {"tmp123456.htm", true},   {"ls000001.ftp", true},
        {"ls065535.ftp", true},   {"ls000000.ftp", true},    {"pipe0001.txt", false},
        {"pipe0000.flt", false},  {"tmp0012.htm", false},    {"tmp00012.html", false},
        {"tmp012345.htm", false}, {"ls065536.ftp", false},   {"ls00001.ftp", false},
        {"ls0000001.ftp", false}, {"tmp-0001.htm", false},   {"ls000001.ftp.x", false},
        {"xtmp00012.htm", false}, {"post123456.cgo", false}, {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_is_counted_temp_name(c.name), c.taken) << c.name;
}

TEST_F(HttpCgi, EnvironmentNames)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"Server-Software", "SERVER_SOFTWARE"},
        {"HTTP_user-agent", "HTTP_USER_AGENT"},
        {"FORM_a b.c", "FORM_A_B_C"},
        {"x9", "X9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_env_name(c.in), c.out);
}

TEST_F(HttpCgi, EnvironmentOfARequest)
{
    jx_strtab_set(server_config, "cgi-environment:site", "test-site");
    jx_strtab_set(server_config, "cgi-environment:gateway-interface", "overridden");
    context.method = HTTP_POST;
    context.port = 5080;
    context.url = jx_strdup("/cgi-bin/run.sh/extra");
    context.query = jx_strdup("q=1");
    context.path_info = jx_strdup("/extra");
    context.script_name = jx_strdup("/cgi-bin/run.sh");
    context.rootdir = jx_strdup(dir.c_str());
    context.username = jx_strdup("mallory");
    context.body = jx_strdup("a=1&b=x%20y+z&c&=skip");
    context.body_length = static_cast<long>(std::strlen(context.body));
    context.headers = jx_strtab_new();
    jx_strtab_set(context.headers, "user-agent", "tester");
    jx_strtab_set(context.headers, "proxy", "http://evil.example:8080");
    jx_strtab_set(context.headers, "authorization", "Basic bWFsbG9yeTpzZWNyZXQ=");
    jx_strtab_set(context.headers, "content-type", "application/x-www-form-urlencoded");

    http_env env = http_cgi_environment(&context, 0);
    struct Expect {
        const char *name;
        std::string value;
    } expected[] = {
        {"SITE", "test-site"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SERVER_SOFTWARE", "Jxweb"},
        {"SERVER_PORT", "5080"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"REQUEST_METHOD", "POST"},
        {"SCRIPT_NAME", "/cgi-bin/run.sh"},
        {"PATH_INFO", "/extra"},
        {"PATH_TRANSLATED", fs::canonical(dir).string() + "/extra"},
        {"DOCUMENT_ROOT", fs::canonical(dir).string()},
        {"QUERY_STRING", "q=1"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
        {"CONTENT_LENGTH", "0"},
        {"HTTP_USER_AGENT", "tester"},
        {"FORM_A", "1"},
        {"FORM_B", "x y z"},
        // A user whose password was not checked is nobody.
        {"REMOTE_USER", "-"},
        // Neither a "Proxy" header nor the credentials reach the program.
        {"HTTP_PROXY", "(absent)"},
        {"HTTP_AUTHORIZATION", "(absent)"},
    };
    for (const Expect &e : expected)
        EXPECT_EQ(value_of(env, e.name), e.value) << e.name;
    int gateways = 0;
    for (const auto &entry : env)
        gateways += http_env_name(entry.first) == "GATEWAY_INTERFACE";
    EXPECT_EQ(gateways, 1);

    context.authenticated = 1;
    EXPECT_EQ(value_of(http_cgi_environment(&context, 1), "REMOTE_USER"), "mallory");
    EXPECT_EQ(value_of(http_cgi_environment(&context, 1), "PATH_TRANSLATED"),
              fs::canonical(dir).string() + "/cgi-bin/run.sh/extra");
}

TEST_F(HttpCgi, ProgramOutputHeaderLines)
{
    using namespace std::string_literals;
    struct Case {
        std::string output;
        int redirect;
        long offset;
        int status;
        const char *status_text;
        int own_header;
        const char *header; // name=value expected in the reply headers, or none
    } cases[] = {
        {"Content-Type: text/plain\n\nhi", 0, 26, HTTP_INDEX_OK, nullptr, 0, "content-type=text/plain"},
        {"Content-Type: text/plain\r\n\r\nhi", 0, 28, HTTP_INDEX_OK, nullptr, 0, "content-type=text/plain"},
        {"Status: 404 Gone\n\nx", 0, 18, HTTP_INDEX_OK, "404 Gone", 0, nullptr},
        {"Location: http://example.com/y\n\nmoved", 0, 32, HTTP_INDEX_FOUND, nullptr, 0, nullptr},
        {"Location: elsewhere\n\n", 0, 21, HTTP_INDEX_NOT_FOUND, nullptr, 0, nullptr},
        {"plain text\nmore", 0, 0, HTTP_INDEX_OK, nullptr, 0, nullptr},
        {"<html><body>x</body></html>", 0, 0, HTTP_INDEX_OK, nullptr, 0, nullptr},
        {"HTTP/1.0 200 OK\nX: y\n\nbody", 0, 0, HTTP_INDEX_OK, nullptr, 1, nullptr},
        {"Set-Cookie: a=1\nSet-Cookie: b=2\n\n", 0, 33, HTTP_INDEX_OK, nullptr, 0,
         "set-cookie=a=1\r\nSet-cookie: b=2"},
        // The length is the server's to state.
        {"Content-Length: 99999\n\nab", 0, 23, HTTP_INDEX_OK, nullptr, 0, nullptr},
        {"Location: /local/page.htm?q=1\n\n", 1, 0, HTTP_INDEX_OK, nullptr, 0, nullptr},
        // The last complete Location decides whether the reply is a local
        // redirect, as it decides the URL.
        {"Location: /local/page.htm?q=1\nLocation: elsewhere\n\n", 0, 51, HTTP_INDEX_NOT_FOUND, nullptr, 0,
         nullptr},
        {"Location: /local/page.htm?q=1\nLocation: http://example.com/y\n\n", 0, 62, HTTP_INDEX_FOUND,
         nullptr, 0, nullptr},
        {"Location: elsewhere\nLocation: /local/page.htm?q=1\n\n", 1, 0, HTTP_INDEX_OK, nullptr, 0, nullptr},
        {"Location: http://example.com/y\nLocation: /local/page.htm?q=1\n\n", 1, 0, HTTP_INDEX_OK, nullptr, 0,
         nullptr},
        {"Location: /local/page.htm?q=1\nLocation: http://x/\ry\n\n", 1, 0, HTTP_INDEX_OK, nullptr, 0,
         nullptr},
        // A line with a NUL is left out like one with a CR: it neither
        // replaces the Location nor ends the local redirect.
        {"Location: /local/page.htm?q=1\nLocation\0x: http://x/\n\n"s, 1, 0, HTTP_INDEX_OK, nullptr, 0,
         nullptr},
        {"Location: /local/page.htm?q=1\nLocation: http://x/\0\ry\n\n"s, 1, 0, HTTP_INDEX_OK, nullptr, 0,
         nullptr},
    };
    for (const Case &c : cases) {
        http_context_free(&context);
        http_context_init(&context, server_config);
        context.url = jx_strdup("/cgi-bin/x");
        context.url_kind = HTTP_KIND_CGI;
        std::string file = (dir / "out.cgo").string();
        std::ofstream(file, std::ios::binary) << c.output;
        context.file_name = jx_strdup(file.c_str());
        context.temp_file = 1;
        EXPECT_EQ(http_reparse_output(&context), c.redirect) << c.output;
        EXPECT_EQ(context.status, c.status) << c.output;
        EXPECT_STREQ(context.status_text ? context.status_text : nullptr, c.status_text) << c.output;
        EXPECT_EQ(context.own_header, c.own_header) << c.output;
        EXPECT_EQ(jx_strtab_get(context.reply_headers, "content-length"), nullptr) << c.output;
        if (c.redirect) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(context.file_name, nullptr);
            EXPECT_STREQ(context.url, "/local/page.htm");
            EXPECT_STREQ(context.query, "q=1");
            EXPECT_STREQ(context.extension, ".htm");
            continue;
        }
        EXPECT_EQ(context.content_offset, c.offset) << c.output;
        EXPECT_EQ(context.content_size, static_cast<long>(c.output.size())) << c.output;
        if (c.header) {
            std::string header = c.header;
            std::size_t eq = header.find('=');
            const char *value = jx_strtab_get(context.reply_headers, header.substr(0, eq).c_str());
            EXPECT_STREQ(value, header.substr(eq + 1).c_str()) << c.output;
        }
    }
}

// A header line is taken whole however long it is, up to the bound of the
// whole header; beyond it the output is refused, none of it taken.
TEST_F(HttpCgi, LongOutputHeaderLinesAreTakenWholeOrRefused)
{
    const std::size_t most = HTTP_HEADER_MAX;
    // Lengths of one header line with its CR LF.
    const std::size_t lengths[] = {
        4088, 4089, 4090,     4095, 4096,     4097,     4098,     4099,
        4100, 8192, most - 1, most, most + 1, most + 2, 3 * most,
    };
    const std::string prefix = "X-Long: ";
    auto reparse = [&](const std::string &output) {
        http_context_free(&context);
        http_context_init(&context, server_config);
        context.url = jx_strdup("/cgi-bin/x");
        context.url_kind = HTTP_KIND_CGI;
        std::string file = (dir / "out.cgo").string();
        std::ofstream(file, std::ios::binary) << output;
        context.file_name = jx_strdup(file.c_str());
        context.temp_file = 1;
        return http_reparse_output(&context);
    };
    for (std::size_t length : lengths) {
        std::string value;
        for (std::size_t i = 0; value.size() < length - prefix.size() - 2; ++i)
            value += static_cast<char>('a' + i % 26);
        const std::string output = prefix + value + "\r\nX-After: 1\r\n\r\nbody";
        const bool fits = length + std::strlen("X-After: 1\r\n") <= most;
        EXPECT_EQ(reparse(output), fits ? 0 : -1) << length;
        if (!fits) {
            EXPECT_EQ(context.reply_headers, nullptr) << length;
            continue;
        }
        EXPECT_STREQ(jx_strtab_get(context.reply_headers, "x-long"), value.c_str()) << length;
        EXPECT_STREQ(jx_strtab_get(context.reply_headers, "x-after"), "1") << length;
        EXPECT_EQ(context.content_size - context.content_offset, 4) << length;
    }
    // The bound is on the lines together.
    std::string lines;
    while (lines.size() <= most)
        lines += "X-Some: " + std::string(990, 'v') + "\r\n";
    EXPECT_EQ(reparse(lines + "\r\nbody"), -1);
    // Output that has no header lines is a body, whatever its line lengths.
    for (const std::string &body :
         {std::string(3 * most, 'b') + ": not a header\n", "<html>" + std::string(3 * most, 'h') + "\n\n",
          std::string(3 * most, '<')}) {
        EXPECT_EQ(reparse(body), 0);
        EXPECT_EQ(context.content_offset, 0);
    }
}

TEST_F(HttpCgi, LocalRedirectsEndWhenTheyGoInCircles)
{
    context.url = jx_strdup("/cgi-bin/loop");
    int rounds = 0;
    while (http_prepare_local_redirect(&context) == 0 && rounds < 100)
        ++rounds;
    EXPECT_EQ(rounds, 10);
    EXPECT_EQ(context.status, HTTP_INDEX_INTERNAL_ERROR);
}

TEST_F(HttpCgi, WebApplicationReplyHasAnExplicitHeaderBlock)
{
    struct Case {
        const char *reply;
        int result;
        long offset;
        int own_header;
        int status;
        const char *content_type; // none: no entry
    } cases[] = {
        {"Content-Type: text/plain\r\n\r\nhello", 0, 28, 0, HTTP_INDEX_OK, "text/plain"},
        {"\r\n<html>page</html>", 0, 2, 0, HTTP_INDEX_OK, nullptr},
        {"\n<html>page</html>", 0, 1, 0, HTTP_INDEX_OK, nullptr},
        {"X-A: 1\nX-B: 2\n\nbody", 0, 15, 0, HTTP_INDEX_OK, nullptr},
        // The first blank line ends the block, whichever line ends it has;
        // blank lines of the body change nothing.
        {"X-A: 1\r\n\nX-B: 2\r\n\r\nbody", 0, 9, 0, HTTP_INDEX_OK, nullptr},
        {"X-A: 1\nX-B: 2\r\n\r\nbody\n\nmore\r\n\r\n", 0, 17, 0, HTTP_INDEX_OK, nullptr},
        {"Location: /elsewhere\r\n\r\n", 0, 24, 0, HTTP_INDEX_FOUND, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-length: 1\r\n\r\nx", 0, 0, 1, HTTP_INDEX_OK, nullptr},
        // User data is never taken for header lines: without the block the
        // reply is refused rather than guessed at.
        {"<html>page</html>", -1, 0, 0, HTTP_INDEX_OK, nullptr},
        {"Location: http://evil.example/\r\nbody without a block", -1, 0, 0, HTTP_INDEX_OK, nullptr},
        {"not a header\r\n\r\nbody", -1, 0, 0, HTTP_INDEX_OK, nullptr},
    };
    for (const Case &c : cases) {
        http_context_free(&context);
        http_context_init(&context, server_config);
        context.url = jx_strdup("/app");
        context.url_kind = HTTP_KIND_WSX;
        context.reply_body = jx_strdup(c.reply);
        context.reply_size = static_cast<long>(std::strlen(c.reply));
        EXPECT_EQ(http_reparse_body(&context), c.result) << c.reply;
        if (c.result != 0)
            continue;
        EXPECT_EQ(context.content_offset, c.offset) << c.reply;
        EXPECT_EQ(context.content_size, context.reply_size) << c.reply;
        EXPECT_EQ(context.own_header, c.own_header) << c.reply;
        EXPECT_EQ(context.status, c.status) << c.reply;
        EXPECT_STREQ(jx_strtab_get(context.reply_headers, "content-type"), c.content_type) << c.reply;
    }
}

// A CR inside a header line would end the line at many a client, a NUL
// would cut its name or value short: the line is left out (program output
// and application replies alike), its neighbours are kept.
TEST_F(HttpCgi, HeaderLinesHoldingACarriageReturnOrANulAreLeftOut)
{
    using namespace std::string_literals;
    const std::string replies[] = {
        "X-A: one\rSet-Cookie: evil=1\r\nX-B: 2\r\nLocation: http://example.com/\rX: y\r\n\r\nbody",
        "X-A\r: one\r\nX-B: 2\r\nLocation: /lo\rcal\r\n\r\nbody",
        "X-A: one\0two\r\nX-B: 2\r\nLocation\0x: http://example.com/\r\n\r\nbody"s,
        "X-A\0: one\r\nX-B: 2\r\nLocation: http://example.com/\0\rx\r\n\r\nbody"s,
    };
    for (const std::string &reply : replies) {
        for (int in_memory = 0; in_memory < 2; ++in_memory) {
            http_context_free(&context);
            http_context_init(&context, server_config);
            context.url = jx_strdup("/app");
            if (in_memory) {
                context.url_kind = HTTP_KIND_WSX;
                context.reply_body = static_cast<char *>(jx_alloc(reply.size() + 1));
                std::memcpy(context.reply_body, reply.data(), reply.size() + 1);
                context.reply_size = static_cast<long>(reply.size());
                EXPECT_EQ(http_reparse_body(&context), 0) << reply;
            } else {
                context.url_kind = HTTP_KIND_CGI;
                std::string file = (dir / "out.cgo").string();
                std::ofstream(file, std::ios::binary) << reply;
                context.file_name = jx_strdup(file.c_str());
                context.temp_file = 1;
                EXPECT_EQ(http_reparse_output(&context), 0) << reply;
            }
            EXPECT_EQ(jx_strtab_get(context.reply_headers, "x-a"), nullptr) << reply;
            EXPECT_EQ(jx_strtab_get(context.reply_headers, "x-a\r"), nullptr) << reply;
            EXPECT_STREQ(jx_strtab_get(context.reply_headers, "x-b"), "2") << reply;
            EXPECT_EQ(context.status, HTTP_INDEX_OK) << reply;
            EXPECT_STREQ(context.url, "/app") << reply;
        }
    }
}

TEST_F(HttpCgi, ErrorPageShowsTheProgramError)
{
    context.status = HTTP_INDEX_INTERNAL_ERROR;
    context.cgi_error = HTTP_CGI_NOT_FOUND;
    char page[4096] = "";
    http_format_error_page(&context, page, sizeof page);
    EXPECT_NE(std::strstr(page, "<BR>Cannot create CGI process - program not found"), nullptr) << page;
    EXPECT_EQ(context.cgi_error, 0);
}

// A line about a program shows its name and text as every log shows text
// from outside: control bytes as "%XX", the rest as it is.
TEST_F(HttpCgi, LogLinesShowControlBytesAsTheOtherLogsDo)
{
    const struct {
        const char *script;
        std::string text;
        const char *line;
    } cases[] = {
        {"/cgi-bin/errs.sh", "second\x1b[2J \"quoted\"", "/cgi-bin/errs.sh: second%1B[2J \"quoted\""},
        {"/cgi-bin/a\rb.sh", std::string("nul\0tab\there\x7f", 13), "/cgi-bin/a%0Db.sh: nul%00tab%09here%7F"},
        {"", "no program", "-: no program"},
    };
    for (const auto &c : cases) {
        context.script_name = jx_strdup(c.script);
        EXPECT_EQ(http_cgi_log_line(&context, c.text), c.line) << c.script;
        jx_free(context.script_name);
        context.script_name = nullptr;
    }
}

} // namespace

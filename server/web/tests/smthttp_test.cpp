// Tests the HTTP agent's masking of credentials and secret arguments.
#include "server/web/smthttp.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string dump(const std::string &bytes)
{
    return http_debug_text(bytes.data(), bytes.size());
}

} // namespace

// The -H dump shows requests and replies, but never a credential.
TEST(HttpDebugDump, MasksCredentialsAndSecretArguments)
{
    struct row {
        const char *in, *out;
    } rows[] = {
        {"GET /a?x=1&PWD=secret HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET /a?x=1&PWD=*** HTTP/1.1\\x0d\nHost: h\\x0d\n\\x0d\n"},
        {"GET / HTTP/1.1\r\nAuthorization: Basic YTpi\r\nCookie: JXSID=abc\r\n\r\n",
         "GET / HTTP/1.1\\x0d\nAuthorization: ***\\x0d\nCookie: ***\\x0d\n\\x0d\n"},
        {"POST /f HTTP/1.1\r\nproxy-authorization: x\r\n\r\nuser=a&password=hunter2",
         "POST /f HTTP/1.1\\x0d\nproxy-authorization: ***\\x0d\n\\x0d\nuser=a&password=***"},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: JXSID=abc; Path=/\r\n\r\n",
         "HTTP/1.1 200 OK\\x0d\nSet-Cookie: ***\\x0d\n\\x0d\n"},
        {"GET /\x01\xff HTTP/1.0", "GET /\\x01\\xff HTTP/1.0"},
    };
    for (const row &r : rows)
        EXPECT_EQ(dump(r.in), r.out) << r.in;
}

// request.log keeps a request's line ends and always ends it with two line
// feeds; header.log adds them only when the reply header does not end with one.
TEST(HttpDebugDump, DebugLogsKeepLineEnds)
{
    struct row {
        const char *what, *in;
        bool always_two;
        const char *out;
    } rows[] = {
        {"request", "GET /?PWD=x HTTP/1.1\r\nCookie: a=b", true, "GET /?PWD=*** HTTP/1.1\r\nCookie: ***\n\n"},
        {"request ending in a line feed", "GET / HTTP/1.0\n", true, "GET / HTTP/1.0\n\n\n"},
        {"reply header", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", false,
         "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n"},
        {"reply header cut short", "HTTP/1.1 200 OK", false, "HTTP/1.1 200 OK\n\n"},
        {"a lone CR is still escaped", "GET /\r HTTP/1.1\r\n", true, "GET /\\x0d HTTP/1.1\r\n\n\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(http_debug_log_text(r.in, r.always_two), r.out) << r.what;
}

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

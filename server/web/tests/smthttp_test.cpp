// Tests the HTTP agent's masking of credentials and secret arguments, and
// what its door looks at in a request header.
#include "server/web/smthttp.h"

#include "server/base/device_cookie.h"
#include "server/kernel/login_gate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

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

// A saturated web door hears a stranger's address only with a device cookie
// the log-in gate trusts, found in any Cookie line of the request header.
TEST(WebDoor, HearsAHeaderWithATrustedDeviceCookie)
{
    char dir[] = "/tmp/web_door_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string key = std::string(dir) + "/device.key";
    ASSERT_EQ(device_cookie_open(key.c_str()), 1);
    login_gate_set_resolver([](const char *typed, login_account *account) {
        if (std::string(typed) != "admin")
            return false;
        *account = {"admin", "$6$salt$hash"};
        return true;
    });
    const std::string valid = device_cookie_make("admin", "$6$salt$hash", std::time(nullptr));
    const std::string other_hash = device_cookie_make("admin", "$6$salt$other", std::time(nullptr));
    const std::string no_user = device_cookie_make("nobody", "$6$salt$hash", std::time(nullptr));
    ASSERT_FALSE(valid.empty());
    struct row {
        const char *label;
        std::string header;
        bool heard;
    } rows[] = {
        {"no cookie", "GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"valid", "GET / HTTP/1.1\r\nCookie: JXDEVICE=" + valid + "\r\n", true},
        {"lower case, among others, LF lines",
         "GET / HTTP/1.1\ncookie: JXSID=1; JXDEVICE=" + valid + "; a=b\n", true},
        {"second Cookie line", "GET / HTTP/1.1\r\nCookie: a=b\r\nCookie: JXDEVICE=" + valid + "\r\n", true},
        {"stale one in front",
         "GET / HTTP/1.1\r\nCookie: JXDEVICE=" + other_hash + "; JXDEVICE=" + valid + "\r\n", true},
        {"made under another password", "GET / HTTP/1.1\r\nCookie: JXDEVICE=" + other_hash + "\r\n", false},
        {"no such account", "GET / HTTP/1.1\r\nCookie: JXDEVICE=" + no_user + "\r\n", false},
        {"forged user part", "GET / HTTP/1.1\r\nCookie: JXDEVICE=61646d696e.1.00\r\n", false},
        {"not hex", "GET / HTTP/1.1\r\nCookie: JXDEVICE=zz.1.2\r\n", false},
        {"in another header", "GET / HTTP/1.1\r\nX-Cookie: JXDEVICE=" + valid + "\r\n", false},
        {"in the request line", "GET /?Cookie:JXDEVICE=" + valid + " HTTP/1.1\r\n", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(http_header_has_trusted_device(r.header), r.heard) << r.label;
    login_gate_set_resolver(nullptr);
    device_cookie_close();
    std::remove(key.c_str());
    rmdir(dir);
}

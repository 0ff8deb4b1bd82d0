// Tests web-application dispatch: aliases, agent lookup and request blocks.
#include "server/web/http_wsx.h"

#include "server/platform/jx_mem.h"
#include "server/web/http_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Each test gets its own context and configuration table, but the installed aliases live outside
// the fixture. TearDown therefore calls http_wsx_free as well, so that one test's aliases do not
// answer another's lookups.
class HttpWsx : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        server_config = jx_strtab_new();
        jx_strtab_set(server_config, "cgi:environment", "0");
        http_context_init(&context, server_config);
    }
    void TearDown() override
    {
        // The context was initialised from server_config, so it is released before that table. The
        // global is then nulled, so nothing reaches the freed table between tests.
        http_context_free(&context);
        http_wsx_free();
        jx_strtab_free(server_config);
        server_config = nullptr;
    }
    // Rebuilds the context before the lookup, so a path_info or file_name left by an earlier call
    // cannot satisfy the next check. What the lookup stores in the context stays readable until
    // the next find.
    const char *find(const char *url, const char *host, int host_found)
    {
        http_context_free(&context);
        http_context_init(&context, server_config);
        context.url = jx_strdup(url);
        context.vhost = jx_strdup(host);
        context.host_found = host_found;
        // The last point starts an extension only if no slash follows it: "/calls/list.rpc" gives
        // ".rpc", while "/a.b/c" gives none. The point is kept, because extension aliases are
        // installed with it.
        const char *dot = std::strrchr(url, '.');
        if (dot && !std::strchr(dot, '/'))
            context.extension = jx_strdup(dot);
        return http_find_wsx_agent(&context);
    }
    http_context context{};
};

// Host and path are folded to lower case and an empty host becomes "<any>", so "/Login" is stored
// as "<any>:login". The slash is dropped before a name but kept when it is the whole path. Each
// host also gets an entry of its own under its bare name.
TEST_F(HttpWsx, InstallAndCancelKeys)
{
    http_wsx_install("", "/Login", "wsx_login");
    http_wsx_install("Intra.Example", "/", "wsx_root");
    const jx_strtab *aliases = http_wsx_aliases();
    EXPECT_STREQ(jx_strtab_get(aliases, "<any>:login"), "wsx_login");
    EXPECT_STREQ(jx_strtab_get(aliases, "<any>"), "");
    EXPECT_STREQ(jx_strtab_get(aliases, "intra.example:/"), "wsx_root");
    EXPECT_STREQ(jx_strtab_get(aliases, "intra.example"), "");
    // A null host makes the same key as an empty one, so this replaces the earlier agent instead
    // of adding a second alias.
    http_wsx_install(nullptr, "/login", "wsx_other");
    EXPECT_STREQ(jx_strtab_get(aliases, "<any>:login"), "wsx_other");
    http_wsx_cancel("", "/LOGIN");
    EXPECT_EQ(jx_strtab_get(aliases, "<any>:login"), nullptr);
}

// A path alias matches whole segments: "/login" takes "/login/x" and leaves "/x" as path info, but
// does not take "/loginx". A host's own aliases stay hidden from other hosts, while "<any>"
// aliases serve a named host too. An extension alias hands over the entire URL as path info.
TEST_F(HttpWsx, AgentLookup)
{
    http_wsx_install("", "/login", "wsx_login");
    http_wsx_install("intra.example", "/staff", "wsx_staff");
    http_wsx_install("", ".rpc", "wsx_rpc");
    jx_strtab_set(server_config, "wsx:/configured", "wsx_conf");
    struct Case {
        const char *url;
        const char *host;
        int host_found;
        const char *agent; // none: not found
        const char *path_info;
    } cases[] = {
        {"/login", "<any>", 0, "wsx_login", ""},
        {"/login/x", "<any>", 0, "wsx_login", "/x"},
        {"/LOGIN", "<any>", 0, "wsx_login", ""},
        {"/loginx", "<any>", 0, nullptr, nullptr},
        {"/staff/a", "<any>", 0, nullptr, nullptr},
        {"/staff/a", "intra.example", 1, "wsx_staff", "/a"},
        {"/login/y", "intra.example", 1, "wsx_login", "/y"},
        {"/configured/z", "<any>", 0, "wsx_conf", "/z"},
        {"/calls/list.rpc", "<any>", 0, "wsx_rpc", "/calls/list.rpc"},
        {"/plain.htm", "<any>", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const char *agent = find(c.url, c.host, c.host_found);
        EXPECT_STREQ(agent, c.agent) << c.url << " on " << c.host;
        if (c.agent) {
            EXPECT_STREQ(context.path_info, c.path_info) << c.url;
            EXPECT_NE(context.file_name, nullptr) << c.url;
        }
    }
    // The file name keeps the full URL, even though "/x" was also split off as path info.
    find("/login/x", "<any>", 0);
    EXPECT_STREQ(context.file_name, "/login/x");
}

// A URL that reached no application reaches one installed (or configured)
// later, and none once it is cancelled.
TEST_F(HttpWsx, LookupFollowsLaterAliases)
{
    EXPECT_EQ(find("/later/x", "<any>", 0), nullptr);
    // Asking again lets a miss remembered from the first call show itself; such a miss must not
    // outlive the install below.
    EXPECT_EQ(find("/later/x", "<any>", 0), nullptr);
    http_wsx_install("", "/later", "wsx_later");
    EXPECT_STREQ(find("/later/x", "<any>", 0), "wsx_later");
    http_wsx_cancel("", "/later");
    EXPECT_EQ(find("/later/x", "<any>", 0), nullptr);
    // This writes to the table directly, with no http_wsx call to announce it, so the lookup has
    // to notice the change itself.
    jx_strtab_set(server_config, "wsx:/later", "wsx_conf");
    EXPECT_STREQ(find("/later/x", "<any>", 0), "wsx_conf");
    EXPECT_EQ(find("/page.x", "<any>", 0), nullptr);
    jx_strtab_set(server_config, "wsx:.x", "wsx_ext");
    EXPECT_STREQ(find("/page.x", "<any>", 0), "wsx_ext");
}

// A soap-like agent that takes bodies while its held bytes stay within a
// bound, and answers "busy" in place of the rest.
std::size_t g_bound = 0;
// Keeps the held count the callback was given, which does not yet include the body being asked
// about.
std::size_t g_asked_held = 0;
const char *busy_beyond_bound(std::size_t length, std::size_t held, const char *)
{
    g_asked_held = held;
    // Reaching the bound exactly is still accepted: 6 held plus 4 asked is 10, not above 10. Null
    // means "take it"; otherwise the text is the complete answer, header included.
    return held + length > g_bound ? "Content-Type: text/plain\r\n\r\nbusy" : nullptr;
}

// Each accepted body adds its length to its agent's held count, and the caller must give back the
// same length with http_wsx_release. With a bound of 10, bodies of 4 and 6 fill it, 1 is refused
// and leaves the count at 10, and 0 still fits.
TEST_F(HttpWsx, BodiesAreAdmittedByTheirAgentAtTheHeader)
{
    http_wsx_install("", "/soap", "wsx_test_soap");
    http_wsx_install("", "/open", "wsx_test_open");
    http_wsx_set_admission("wsx_test_soap", busy_beyond_bound);
    g_bound = 10;
    // Starts as a non-null text so that the null check proves the call wrote the pointer.
    const char *agent = "unset";
    // A path that reaches no agent: taken, counted nowhere.
    EXPECT_EQ(http_wsx_admit("/plain.htm", 4, "127.0.0.1", &agent), nullptr);
    EXPECT_EQ(agent, nullptr);
    // Taken while the held bytes stay within the bound, refused beyond it
    // with the agent's own answer, taken again once bodies were released.
    struct Step {
        std::size_t length;
        bool taken;
        std::size_t held_after;
    } steps[] = {{4, true, 4}, {6, true, 10}, {1, false, 10}, {0, true, 10}};
    // One agent is kept per step, since the releases below need the agent each body was charged
    // to.
    const char *agents[4] = {};
    int n = 0;
    for (const Step &s : steps) {
        const char *answer = http_wsx_admit("/soap/x", s.length, "127.0.0.1", &agents[n]);
        EXPECT_EQ(answer == nullptr, s.taken) << s.length;
        if (!s.taken) {
            EXPECT_STREQ(answer, "Content-Type: text/plain\r\n\r\nbusy");
        }
        EXPECT_EQ(http_wsx_held("wsx_test_soap"), s.held_after) << s.length;
        ++n;
    }
    EXPECT_STREQ(agents[0], "wsx_test_soap");
    // A refused body names no agent, so there is nothing to release for it.
    EXPECT_EQ(agents[2], nullptr);
    http_wsx_release(agents[0], 4);
    EXPECT_EQ(http_wsx_held("wsx_test_soap"), 6u);
    EXPECT_EQ(http_wsx_admit("/soap", 4, "127.0.0.1", &agent), nullptr);
    EXPECT_EQ(g_asked_held, 6u);
    http_wsx_release(agent, 4);
    http_wsx_release(agents[1], 6);
    EXPECT_EQ(http_wsx_held("wsx_test_soap"), 0u);
    // An agent without an admission takes every body, and counts it.
    EXPECT_EQ(http_wsx_admit("/open", 1000, "127.0.0.1", &agent), nullptr);
    EXPECT_EQ(http_wsx_held("wsx_test_open"), 1000u);
    http_wsx_release(agent, 1000);
    // Removing the admission takes bodies again.
    http_wsx_set_admission("wsx_test_soap", nullptr);
    // The body is ten times g_bound, so it can only be taken if the callback is no longer asked.
    EXPECT_EQ(http_wsx_admit("/soap", 100, "127.0.0.1", &agent), nullptr);
    http_wsx_release(agent, 100);
    EXPECT_EQ(http_wsx_held("wsx_test_soap"), 0u);
}

// Each entry ends in a NUL and one more NUL closes the block, so an empty list gives a single NUL.
// The expected strings state their length, because a plain literal would end at its first NUL.
TEST_F(HttpWsx, SymbolBlocks)
{
    std::string block;
    ASSERT_EQ(http_symbol_block({{"A", "1"}}, &block), 0);
    EXPECT_EQ(block, std::string("A=1\0\0", 5));
    ASSERT_EQ(http_symbol_block({}, &block), 0);
    EXPECT_EQ(block, std::string("\0", 1));
    // 65,535 bytes is the most a 16-bit size can state.
    std::string value(65535 - 4, 'x'); // "A=" + value + NUL + closing NUL
    EXPECT_EQ(http_symbol_block({{"A", value}}, &block), 0);
    EXPECT_EQ(block.size(), 65535u);
    // One more byte makes the block 65,536 long, and the call fails instead of cutting the value.
    EXPECT_EQ(http_symbol_block({{"A", value + "x"}}, &block), -1);
}

TEST_F(HttpWsx, EnvironmentBlockOfARequest)
{
    context.url = jx_strdup("/echo/sub");
    context.path_info = jx_strdup("/sub");
    context.script_path = jx_strdup("/somewhere");
    context.headers = jx_strtab_new();
    jx_strtab_set(context.headers, "user-agent", "tester/1.0");
    jx_strtab_set(context.headers, "cookie", "UID=42");
    std::string block;
    ASSERT_EQ(http_wsx_environment(&context, &block), 0);
    for (const char *entry : {"SCRIPT_PATH=", "SCRIPT_NAME=/echo/sub", "PATH_INFO=/sub",
                              "USER_AGENT=tester/1.0", "COOKIE=UID=42", "GATEWAY_INTERFACE=CGI/1.1"})
        EXPECT_NE(block.find(std::string(entry) + '\0'), std::string::npos) << entry;
    EXPECT_EQ(block.back(), '\0');
}

// The 70,000-byte field alone is beyond the block's limit. The call still succeeds by leaving out
// the form fields altogether, the small "b" included, while the other variables remain.
TEST_F(HttpWsx, LargeFormsLeaveTheirFieldsOutOfTheEnvironment)
{
    context.url = jx_strdup("/echo");
    std::string body = "a=" + std::string(70000, 'x') + "&b=2";
    context.body = jx_strdup(body.c_str());
    context.body_length = static_cast<long>(body.size());
    std::string block;
    ASSERT_EQ(http_wsx_environment(&context, &block), 0);
    EXPECT_LE(block.size(), HTTP_SYMBOL_BLOCK_MAX);
    EXPECT_EQ(block.find("FORM_"), std::string::npos);
    EXPECT_NE(block.find("SCRIPT_NAME=/echo"), std::string::npos);
}

} // namespace

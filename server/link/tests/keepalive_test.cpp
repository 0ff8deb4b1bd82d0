// The keepalive agent against a local listener that stands in for the media
// program.  Lives with the shell's tests: the shell starts the agent.
#include "server/link/keepalive.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/kernel/smtlib.h"
#include "server/kernel/tests/probe.h"
#include "server/platform/jx_console.h"

namespace
{

std::vector<std::string> g_lines;
std::function<void(const std::string &)> g_on_line;

int count_lines(const char *text)
{
    int n = 0;
    for (const std::string &line : g_lines)
        n += line.find(text) != std::string::npos;
    return n;
}

// A TCP socket bound to a free loopback port; listening when asked.  An
// unlistened bound port refuses connections and stays ours.
int bound_socket(int *port, bool listening)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<std::uint16_t>(*port));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    if (listening) {
        EXPECT_EQ(listen(s, 4), 0);
    }
    socklen_t len = sizeof sin;
    getsockname(s, reinterpret_cast<sockaddr *>(&sin), &len);
    *port = ntohs(sin.sin_port);
    return s;
}

class Keepalive : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_lines.clear();
        g_on_line = nullptr;
        jx_console_set_callback([](const char *line) {
            g_lines.emplace_back(line);
            if (g_on_line)
                g_on_line(line);
        });
        keepalive_set_interval(1);
        keepalive_retry_count_reset();
        ASSERT_EQ(smt_init(), 0);
    }
    void TearDown() override
    {
        smt_term();
        jx_console_set_callback(nullptr);
        keepalive_set_interval(0);
        for (int fd : fds)
            close(fd);
    }
    // The port the agent looks for the media program at.
    void point_at(int port) { media_port = port; }

    int media_port = 0;
    std::vector<int> fds;
};

TEST_F(Keepalive, DeclaredOnceWithOneThread)
{
    ASSERT_EQ(keepalive_init(media_port), 0);
    EXPECT_EQ(keepalive_init(media_port), 0);
    smt_agent *agent = smt_lookup_agent("keepalive");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->cur_threads, 1);
    for (const char *agent_name : {"smtsock", "smtoper", "smtlog", "smttime"})
        EXPECT_NE(smt_lookup_agent(agent_name), nullptr) << agent_name;
}

// The peer's data change nothing; at shutdown exactly "shutdown" goes out
// and the link closes.
TEST_F(Keepalive, DiscardsDataAndSaysShutdownAtTheEnd)
{
    int port = 0;
    int listener = bound_socket(&port, true);
    fds.push_back(listener);
    point_at(port);
    ASSERT_EQ(keepalive_init(media_port), 0);

    std::string received;
    std::thread peer([&] {
        int s = accept(listener, nullptr, nullptr);
        ASSERT_GE(s, 0);
        const char noise[] = "shut\0down, anything at all\n";
        send(s, noise, sizeof noise, 0);
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[64];
        long n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        close(s);
    });
    // The watchdog's SIGTERM is the server's orderly end.
    EXPECT_FALSE(run_kernel(1.0));
    peer.join();
    EXPECT_EQ(received, "shutdown");
    EXPECT_EQ(count_lines("keepalive: opened connection"), 1);
    EXPECT_EQ(count_lines("could not open"), 0);
    EXPECT_EQ(keepalive_retry_count(), 0);
    EXPECT_EQ(smt_lookup_agent("keepalive")->cur_threads, 0); // SHUTDOWN ended it
}

// Nobody listening: ten attempts per try, the first try and six retries,
// then the server is asked to shut down.
TEST_F(Keepalive, GivesUpAfterSixRetriesAndShutsTheServerDown)
{
    int port = 0;
    fds.push_back(bound_socket(&port, false));
    point_at(port);
    ASSERT_EQ(keepalive_init(media_port), 0);
    EXPECT_TRUE(run_kernel(20.0)) << "the agent did not shut the server down";
    EXPECT_EQ(count_lines("keepalive: could not open keep alive connection: Connection refused"),
              1 + keepalive_max_retries);
    EXPECT_EQ(count_lines("opened connection"), 0);
    EXPECT_EQ(keepalive_retry_count(), keepalive_max_retries);
}

// Failures count only in a row: a link that was up again starts the count
// anew, so a later loss gets all its retries.
TEST_F(Keepalive, SuccessfulConnectionResetsTheRetryCount)
{
    int port = 0;
    int reserved = bound_socket(&port, false);
    point_at(port);
    int listener = -1;
    int retries_when_connected = -1;
    g_on_line = [&](const std::string &line) {
        if (line.find("could not open") != std::string::npos && count_lines("could not open") == 2 &&
            listener < 0) {
            // Listening before the reservation ends: the port is never free.
            listener = bound_socket(&port, true);
            close(reserved);
            reserved = -1;
        }
        if (line.find("opened connection") != std::string::npos) {
            retries_when_connected = keepalive_retry_count();
            // Lose the link at once: accept and drop it, and listen no more.
            int s = accept(listener, nullptr, nullptr);
            EXPECT_GE(s, 0);
            close(s);
            close(listener);
            listener = -1;
            fds.push_back(bound_socket(&port, false));
        }
    };
    ASSERT_EQ(keepalive_init(media_port), 0);
    EXPECT_TRUE(run_kernel(20.0));
    if (reserved >= 0)
        close(reserved);
    EXPECT_EQ(retries_when_connected, 0);
    EXPECT_EQ(count_lines("opened connection"), 1);
    EXPECT_EQ(count_lines("could not open"), 2 + keepalive_max_retries);
}

// With a media hook (the server manages the media program) the link is
// retried for as long as the hook can start the program, far past the six
// retries; only a program that cannot be started shuts the server down.
struct media_hook_case {
    const char *name;
    int starts_listening_at; // hook call that brings the program back; 0 never
    bool can_start;          // the hook's answer
};

int g_hook_calls = 0;
int g_hook_listen_at = 0;
bool g_hook_answer = true;
std::function<void()> g_hook_listen;

bool media_hook()
{
    if (++g_hook_calls == g_hook_listen_at && g_hook_listen)
        g_hook_listen();
    return g_hook_answer;
}

TEST_F(Keepalive, MediaHookKeepsTheLinkRetriedUntilTheProgramCannotStart)
{
    const media_hook_case cases[] = {
        {"program started again after many tries", 100, true},
        {"program cannot be started", 0, false},
    };
    for (const media_hook_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (smt_lookup_agent("keepalive")) {
            smt_term();
            ASSERT_EQ(smt_init(), 0);
        }
        g_lines.clear();
        keepalive_retry_count_reset();
        int port = 0;
        int reserved = bound_socket(&port, false);
        point_at(port);
        int listener = -1;
        g_hook_calls = 0;
        g_hook_listen_at = c.starts_listening_at;
        g_hook_answer = c.can_start;
        g_hook_listen = [&] {
            listener = bound_socket(&port, true);
            close(reserved);
            reserved = -1;
        };
        keepalive_set_media_hook(media_hook);
        ASSERT_EQ(keepalive_init(media_port), 0);
        std::thread peer;
        // The run ends once the link opened (the test ends it), or when the
        // server shuts itself down: by what happened, never by the time a
        // machine takes for so many tries.
        if (c.starts_listening_at)
            g_on_line = [&](const std::string &line) {
                if (line.find("opened connection") == std::string::npos || peer.joinable())
                    return;
                peer = std::thread([listener] {
                    int s = accept(listener, nullptr, nullptr);
                    char buffer[64];
                    while (s >= 0 && recv(s, buffer, sizeof buffer, 0) > 0) {
                    }
                    if (s >= 0)
                        close(s);
                });
                smt_request_shutdown();
            };
        EXPECT_TRUE(run_kernel(120));
        if (peer.joinable())
            peer.join();
        g_on_line = nullptr;
        g_hook_listen = nullptr;
        keepalive_set_media_hook(nullptr);
        EXPECT_GT(g_hook_calls, 0);
        if (c.starts_listening_at) {
            EXPECT_GE(g_hook_calls, c.starts_listening_at);
            EXPECT_EQ(count_lines("keepalive: opened connection"), 1);
        } else
            EXPECT_EQ(g_hook_calls, 1); // no second try once it cannot start
        for (int fd : {reserved, listener})
            if (fd >= 0)
                close(fd);
    }
}

} // namespace

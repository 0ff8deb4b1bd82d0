// Tests the TCP server kit under the running kernel: the per-address
// limit, the back-off when descriptors run out, a broken listening socket
// and the one bind address.
#include "server/kernel/tcpserver.h"

#include "server/base/login_throttle.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smttran.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Connections the kit gave to the service.
std::vector<int> g_accepted;
// The console's lines while a test listens for them.
std::vector<std::string> g_console;

// Steps of a test, each run once its condition holds, checked whenever the
// kernel would wait; the kernel ends after the last.
struct step {
    std::function<bool()> ready;
    std::function<void()> action;
};
std::vector<step> g_steps;
std::size_t g_next_step = 0;
std::chrono::steady_clock::time_point g_deadline;
smt_idle_fn g_idle = nullptr;

int stepping_idle(int timeout_ms)
{
    if (std::chrono::steady_clock::now() > g_deadline) {
        smt_request_shutdown();
        return 1;
    }
    while (g_next_step < g_steps.size() && g_steps[g_next_step].ready()) {
        if (g_steps[g_next_step].action)
            g_steps[g_next_step].action();
        ++g_next_step;
    }
    if (g_next_step == g_steps.size()) {
        smt_request_shutdown();
        return 1;
    }
    return g_idle(timeout_ms < 0 || timeout_ms > 10 ? 10 : timeout_ms);
}

// The peer closed the connection (without waiting for it).
bool closed_by_peer(int s)
{
    char c;
    return recv(s, &c, 1, MSG_DONTWAIT) == 0;
}

class TcpServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_nonblock = ip_nonblock;
        // The heap's give-back thread takes no descriptor under the tests'
        // feet (it reads /proc otherwise): the numbers they count on are
        // theirs alone.
        smt_set_give_back_probe([]() -> std::size_t { return 0; }, 0);
        ASSERT_EQ(smt_init(), 0);
        g_accepted.clear();
        g_steps.clear();
        g_next_step = 0;
        server.name = "test";
        server.local_only = true;
        server.accepted = [](int sock) { g_accepted.push_back(sock); };
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        for (int fd : g_accepted)
            close_socket(fd);
        tcp_server_stop(&server);
        smt_term();
        smt_set_give_back_probe(nullptr, 0);
        ip_nonblock = saved_nonblock;
        tcp_set_bind_address("*");
        // Nothing of a case reaches the next: no episode left open (its
        // end line would come in the next case), no connection of a
        // server gone left to shed.
        tcp_budget_reset();
        login_throttle_set_privileged(nullptr);
        login_throttle_clear();
        jx_console_set_callback(nullptr);
    }
    // A client from the loopback address given (127.0.0.1 without one).
    int connect_client(const char *from = nullptr)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from, &source.sin_addr);
            EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&source), sizeof source), 0);
        }
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<std::uint16_t>(server.port));
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        clients.push_back(s);
        return s;
    }
    // Runs the kernel through the steps; false when they were not all
    // done in time.
    bool run(std::vector<step> steps, double seconds = 60)
    {
        g_steps = std::move(steps);
        g_next_step = 0;
        g_deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
        // The socket agent installs its wait when its thread first runs.
        while (smt_step() == 1) {
        }
        g_idle = smt_set_idle_hook(stepping_idle);
        smt_run();
        smt_set_idle_hook(g_idle);
        return g_next_step == g_steps.size();
    }

    // Breaks the listening socket (a shut-down socket fails every accept)
    // and checks that it is closed and that the operator's lines hold the
    // parts, in order, each "%d" the port.
    void expect_broken(const char *accept_text, const std::vector<std::string> &parts)
    {
        jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
        g_console.clear();
        server.accept_text = accept_text;
        ASSERT_TRUE(tcp_server_start(&server, 0));
        const int listening = server.socket;
        const int port = server.port;
        std::vector<std::string> expected;
        for (const std::string &part : parts) {
            char text[128];
            std::snprintf(text, sizeof text, part.c_str(), port);
            expected.emplace_back(text);
        }
        auto logged = [&] {
            std::vector<std::string> found;
            for (const std::string &line : g_console)
                for (const std::string &want : expected)
                    if (line.find(want) != std::string::npos)
                        found.push_back(want);
            return found;
        };
        const bool done = run({
            {[] { return true; }, [&] { shutdown(listening, SHUT_RDWR); }},
            {[&] { return server.socket == 0 && logged().size() >= expected.size(); }, nullptr},
        });
        jx_console_set_callback(nullptr);
        ASSERT_TRUE(done);
        EXPECT_EQ(logged(), expected);
        EXPECT_EQ(server.port, port);
        EXPECT_TRUE(g_accepted.empty());
        // Nothing listens on the port any more.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_NE(connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        close(s);
    }

    bool saved_nonblock = false;
    tcp_server server;
    std::vector<int> clients;
};

TEST_F(TcpServer, OneAddressHoldsAtMostItsLimit)
{
    server.per_address = 2;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    connect_client();
    connect_client();
    int refused = -1;
    ASSERT_TRUE(run({
        {[] { return g_accepted.size() == 2; },
         [&] {
             EXPECT_EQ(tcp_server_connections(&server, htonl(INADDR_LOOPBACK)), 2);
             refused = connect_client();
         }},
        // The third is closed at once; the two held stay.
        {[&] { return closed_by_peer(refused); },
         [&] {
             EXPECT_EQ(g_accepted.size(), 2u);
             // A connection the service closes makes room.
             close_socket(g_accepted.front());
             g_accepted.erase(g_accepted.begin());
             EXPECT_EQ(tcp_server_connections(&server, htonl(INADDR_LOOPBACK)), 1);
             connect_client();
         }},
        {[] { return g_accepted.size() == 2; }, nullptr},
    }));
    EXPECT_EQ(tcp_server_connections(&server, htonl(INADDR_LOOPBACK)), 2);
}

std::uint32_t address_of(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST_F(TcpServer, EachAddressIsCountedApart)
{
    server.per_address = 1;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    const char *first = "127.0.0.2", *second = "127.0.0.3";
    connect_client(first);
    int refused = -1, again = -1;
    ASSERT_TRUE(run({
        {[] { return g_accepted.size() == 1; },
         [&] {
             // Another address is not held back by the first's one.
             connect_client(second);
         }},
        {[] { return g_accepted.size() == 2; },
         [&] {
             EXPECT_EQ(tcp_server_connections(&server, address_of(first)), 1);
             EXPECT_EQ(tcp_server_connections(&server, address_of(second)), 1);
             EXPECT_EQ(tcp_server_connections(&server, htonl(INADDR_LOOPBACK)), 0);
             refused = connect_client(first);
         }},
        {[&] { return closed_by_peer(refused); },
         [&] {
             // The first address's connection ends; its socket number goes
             // to the second address's next, which its one refuses.
             close_socket(g_accepted.front());
             g_accepted.erase(g_accepted.begin());
             again = connect_client(second);
         }},
        {[&] { return closed_by_peer(again); },
         [&] {
             EXPECT_EQ(tcp_server_connections(&server, address_of(first)), 0);
             EXPECT_EQ(tcp_server_connections(&server, address_of(second)), 1);
             connect_client(first);
         }},
        {[] { return g_accepted.size() == 2; }, nullptr},
    }));
    EXPECT_EQ(tcp_server_connections(&server, address_of(first)), 1);
    EXPECT_EQ(tcp_server_connections(&server, address_of(second)), 1);
}

// A refusal's line names what refused it: the service's own limit (kept
// for addresses that hold no connection yet) or the address's bound.
TEST_F(TcpServer, ARefusalSaysWhichLimitRefusedIt)
{
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_EQ(smtoper_init(), 0);
    server.per_address = 3;
    server.shared_most = 2;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    const char *first = "127.0.0.2", *second = "127.0.0.3";
    int refused = -1;
    auto refusals = [] {
        std::vector<std::string> found;
        for (const std::string &line : g_console)
            if (line.find("test: connection from ") != std::string::npos)
                found.push_back(line);
        return found;
    };
    const bool ran = run({
        {[] { return true; },
         [&] {
             connect_client(first);
             connect_client(first);
         }},
        // Within the address's bound of three, but the service holds its
        // two: only an address that holds none gets in.
        {[] { return g_accepted.size() == 2; }, [&] { refused = connect_client(first); }},
        {[&] { return closed_by_peer(refused); }, [&] { connect_client(second); }},
        {[&] { return g_accepted.size() == 3 && refusals().size() == 1; },
         [&] {
             tcp_episode_end_quiet(0);
             server.shared_most = 0;
             connect_client(first);
         }},
        // Now the address's bound.
        {[] { return g_accepted.size() == 4; }, [&] { refused = connect_client(first); }},
        {[&] { return closed_by_peer(refused) && refusals().size() == 2; }, nullptr},
    });
    ASSERT_TRUE(ran) << ::testing::PrintToString(g_console);
    const std::vector<std::string> lines = refusals();
    EXPECT_NE(
        lines[0].find("test: connection from 127.0.0.2 refused: the service holds 2 connections, the most "
                      "it gives addresses that hold one already (its 2)"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(
        lines[1].find("test: connection from 127.0.0.2 refused for descriptors: its 3 connections hold 3, "
                      "the bound of an address"),
        std::string::npos)
        << lines[1];
}

// A request waiting for its password check: what the client sends ahead is
// held up to the bound and handed over; more shuts the connection down.
TEST_F(TcpServer, WhatIsSentAheadIsHeldUpToItsBound)
{
    struct Case {
        const char *name;
        std::string before; // sent before the watch starts
        std::string during; // sent while it watches
        bool kept;
    } cases[] = {
        {"nothing", "", "", true},
        {"within the bound", "GET /a\r\n", "GET /b\r\n\r\n", true},
        {"the bound exactly", std::string(40, 'a'), std::string(24, 'b'), true},
        {"one byte beyond it while watched", std::string(40, 'a'), std::string(25, 'b'), false},
        {"beyond it before the watch", std::string(65, 'a'), "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A kernel for each case: a run ends with it.
        if (server.socket > 0) {
            tcp_server_stop(&server);
            smt_term();
            ASSERT_EQ(smt_init(), 0);
        }
        g_accepted.clear();
        ASSERT_TRUE(tcp_server_start(&server, 0));
        const int client = connect_client();
        std::string held;
        bool kept = true;
        ASSERT_TRUE(run({
            {[] { return g_accepted.size() == 1; },
             [&] {
                 if (!c.before.empty()) {
                     EXPECT_EQ(send(client, c.before.data(), c.before.size(), 0),
                               static_cast<ssize_t>(c.before.size()));
                 }
             }},
            {[&] { return tcp_pending_bytes(g_accepted.front()) == c.before.size(); },
             [&] {
                 tcp_ahead_start(g_accepted.front(), 64);
                 if (!c.during.empty()) {
                     EXPECT_EQ(send(client, c.during.data(), c.during.size(), 0),
                               static_cast<ssize_t>(c.during.size()));
                 }
             }},
            // Read by the kit, or the connection shut.
            {[&] { return tcp_pending_bytes(g_accepted.front()) == 0 || closed_by_peer(client); },
             [&] { kept = tcp_ahead_end(g_accepted.front(), &held); }},
        }));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(closed_by_peer(client), !c.kept);
        EXPECT_EQ(held, c.kept ? c.before + c.during : "");
        close_socket(g_accepted.front());
        g_accepted.clear();
    }
}

// The SYNs the system sent again for a client's connection (a dropped SYN,
// or a dropped handshake ACK that made data go again): on loopback only an
// overflowing accept queue causes them.
unsigned retransmits(int s)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return ~0u;
    return info.tcpi_total_retrans;
}

// A burst of connections from many addresses, far beyond the classic queue
// of 128, all arriving before the service takes any: none is dropped, and
// each wake takes a batch of them, not one.
TEST_F(TcpServer, ABurstOfConnectionsWaitsInTheQueueAndIsTakenInBatches)
{
    constexpr int kBurst = 1000;
    int somaxconn = 0;
    if (std::FILE *f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%d", &somaxconn) != 1)
            somaxconn = 0;
        std::fclose(f);
    }
    if (somaxconn < kBurst)
        GTEST_SKIP() << "the system caps accept queues at " << somaxconn;
    server.local_only = false;
    tcp_set_bind_address("127.0.0.1");
    ASSERT_TRUE(tcp_server_start(&server, 0));
    for (int n = 0; n < kBurst; ++n) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7f040000u + 1 + static_cast<std::uint32_t>(n)); // 127.4.x.y
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&source), sizeof source), 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<std::uint16_t>(server.port));
        const int rc = connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
        clients.push_back(s);
    }
    // Every handshake completes while the service takes nothing yet.
    for (int s : clients) {
        pollfd p{s, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(send(s, "x", 1, MSG_NOSIGNAL), 1);
    }
    // The kernel's turns until every connection is taken, and the most one
    // wake took.
    std::size_t most = 0, last = 0;
    ASSERT_TRUE(run({{[&] {
                          most = std::max(most, g_accepted.size() - last);
                          last = g_accepted.size();
                          return g_accepted.size() == kBurst;
                      },
                      nullptr}},
                    30));
    EXPECT_GT(most, 1u);
    unsigned sent_again = 0;
    for (int s : clients)
        sent_again += retransmits(s);
    EXPECT_EQ(sent_again, 0u);
}

// The console's lines about descriptors.
std::vector<std::string> told()
{
    std::vector<std::string> found;
    for (const std::string &line : g_console)
        if (line.find("descriptors") != std::string::npos)
            found.push_back(line);
    return found;
}

// The console's lines about accepts (the strangers shed for a shortage have
// lines of their own).
std::vector<std::string> accepts_told()
{
    std::vector<std::string> found;
    for (const std::string &line : told())
        if (line.find("accept") != std::string::npos)
            found.push_back(line);
    return found;
}

// Out of descriptors the kit backs off (doubling, bounded) instead of
// failing, and the waiting connection is taken once descriptors are free.
// The operator hears of it once an episode, however many back-offs and
// shortages it holds: when it begins, and when it ended with its count.
TEST_F(TcpServer, RunningOutOfDescriptorsBacksOffAndAcceptsAgain)
{
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_TRUE(tcp_server_start(&server, 0));
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> backoffs;
    auto seen = [&] {
        if (server.backoff_ms && (backoffs.empty() || backoffs.back() != server.backoff_ms))
            backoffs.push_back(server.backoff_ms);
        return !backoffs.empty() && backoffs.back() == 2000;
    };
    // Once the kernel waits on the port: a client, and no descriptor left
    // to take it with (every number below the limit taken, whatever other
    // threads hold meanwhile).
    std::vector<int> filler;
    auto exhaust = [&] {
        connect_client();
        int lowest = dup(0);
        close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (int fd; (fd = dup(0)) >= 0;)
            filler.push_back(fd);
    };
    auto release = [&] {
        setrlimit(RLIMIT_NOFILE, &saved);
        for (int fd : filler)
            close(fd);
        filler.clear();
    };
    const bool ran = run({
        {[] { return true; }, exhaust},
        {seen, release},
        {[] { return g_accepted.size() == 1; }, exhaust},
        // A second shortage in the same episode.
        {[&] { return server.backoff_ms != 0; }, release},
        {[] { return g_accepted.size() == 2; }, [] { tcp_episode_end_quiet(0); }},
        {[] { return accepts_told().size() == 2; }, nullptr},
    });
    release();
    ASSERT_TRUE(ran) << ::testing::PrintToString(g_console);
    EXPECT_EQ(backoffs, (std::vector<int>{50, 100, 200, 400, 800, 1600, 2000}));
    EXPECT_EQ(server.backoff_ms, 0);
    EXPECT_GT(server.socket, 0);
    // Two lines for the episode, none for each back-off or each accept
    // after one.
    const std::vector<std::string> lines = accepts_told();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(g_console);
    EXPECT_NE(lines[0].find("test: could not accept connection: Too many open files"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("test: accepts put off for want of descriptors: "), std::string::npos)
        << lines[1];
    for (const std::string &line : g_console)
        EXPECT_EQ(line.find("accepting connections again"), std::string::npos) << line;
}

// The reserve's part (the lower half, where accounts may go too, or the
// upper, the administrator's alone) begins at the lowest number free now:
// whatever another thread holds, the next number taken lies in it.
void reserve_from_here(bool administrators_half, int held_long_ms = -1)
{
    const int lowest = dup(0);
    close(lowest);
    // Room for a few connections in either half; never more than the limit.
    // None of the numbers is the process's own.
    const int reserve = std::min(20, 2 * lowest);
    tcp_budget_set(lowest + (administrators_half ? reserve / 2 : reserve), reserve, held_long_ms, 0);
}

// Whether the peer answered the text (without reading it).
bool gets(int s, const char *text)
{
    char buffer[64] = {};
    return recv(s, buffer, sizeof buffer - 1, MSG_DONTWAIT | MSG_PEEK) > 0 && std::strcmp(buffer, text) == 0;
}

bool is_admin(const char *user)
{
    return std::strcmp(user, "admin") == 0;
}

// A service's vouching in the tests: the connection's first byte 'D' is
// his device's.
std::uint64_t vouched_by_d(int sock)
{
    char c;
    return recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && c == 'D' ? 1 : 0;
}

// Whether "admin2" is an administrator now.
bool g_admin2 = false;

// Descriptors are a budget: a stranger's connection numbered in the
// reserve is refused with the service's "busy" (the strangers served go
// on); one from the administrator's address is served there and sheds the
// oldest stranger's connection; the operator hears of it once, and of its
// end with the count.
TEST_F(TcpServer, StrangersCannotTakeTheReserveAndAreShedForTheAdministrator)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    const char *stranger = "127.0.0.2";
    server.busy = "busy\r\n";
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int first = -1, second = -1, third = -1, known = -1;
    const bool ran = run({
        {[] { return true; }, [&] { first = connect_client(stranger); }},
        {[] { return g_accepted.size() == 1; }, [&] { second = connect_client(stranger); }},
        {[] { return g_accepted.size() == 2; },
         [&] {
             reserve_from_here(false);
             third = connect_client(stranger);
         }},
        // Refused with the service's answer; the strangers served go on.
        {[&] { return gets(third, "busy\r\n"); },
         [&] {
             EXPECT_EQ(g_accepted.size(), 2u);
             EXPECT_FALSE(closed_by_peer(first));
             EXPECT_FALSE(closed_by_peer(second));
             known = connect_client("127.0.0.1");
         }},
        // The administrator is served from the reserve, and the oldest
        // stranger shed for him.
        {[&] { return g_accepted.size() == 3 && closed_by_peer(first); },
         [&] {
             EXPECT_FALSE(closed_by_peer(second));
             EXPECT_FALSE(closed_by_peer(known));
             tcp_episode_end_quiet(0);
         }},
        {[] { return told().size() == 2; }, nullptr},
    });
    ASSERT_TRUE(ran) << ::testing::PrintToString(g_console);
    const std::vector<std::string> told = ::told();
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(g_console);
    EXPECT_NE(
        told[0].find("test: strangers refused for descriptors: " + std::to_string(tcp_budget_reserve()) +
                     " of " + std::to_string(tcp_budget_limit()) + " open files kept"),
        std::string::npos)
        << told[0];
    // The refusal and the shedding.
    EXPECT_NE(told[1].find("refused or shed for descriptors: 2 from "), std::string::npos) << told[1];
}

// A connection refused for the reserve sheds the oldest stranger's
// connection once that one has been held long (here: at once), so that the
// next one to come finds a descriptor.
TEST_F(TcpServer, AStrangerRefusedForTheReserveShedsOneHeldLong)
{
    const char *stranger = "127.0.0.2";
    server.busy = "busy\r\n";
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int first = -1, second = -1, third = -1;
    const bool ran = run({
        {[] { return true; }, [&] { first = connect_client(stranger); }},
        {[] { return g_accepted.size() == 1; }, [&] { second = connect_client(stranger); }},
        {[] { return g_accepted.size() == 2; },
         [&] {
             reserve_from_here(false, 0);
             third = connect_client(stranger);
         }},
        {[&] { return closed_by_peer(first); },
         [&] {
             EXPECT_EQ(g_accepted.size(), 2u);
             EXPECT_FALSE(closed_by_peer(second));
             EXPECT_TRUE(gets(third, "busy\r\n")); // refused
         }},
    });
    ASSERT_TRUE(ran);
}

// The reserve is the administrator's: another account's address (a user's,
// an FTP account's, or strangers behind its NAT) may take its lower half
// only, a stranger none of it.  Taken where he alone may go, the
// administrator's connection sheds a stranger's first, then, with none
// left, the connection of another account held longest.
TEST_F(TcpServer, OnlyTheAdministratorMaySpendTheReserveWhole)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.3", "ftp:anna");
    const char *stranger = "127.0.0.2", *account = "127.0.0.3", *admin = "127.0.0.1";
    server.busy = "busy\r\n";
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int stranger_held = -1, account_held = -1, refused = -1, admin_first = -1, admin_second = -1,
        account_lower = -1, stranger_lower = -1;
    const bool ran = run({
        {[] { return true; }, [&] { stranger_held = connect_client(stranger); }},
        {[] { return g_accepted.size() == 1; }, [&] { account_held = connect_client(account); }},
        // The administrator's half: the account's is refused (and sheds
        // nobody held briefly).
        {[] { return g_accepted.size() == 2; },
         [&] {
             reserve_from_here(true);
             refused = connect_client(account);
         }},
        {[&] { return gets(refused, "busy\r\n"); },
         [&] {
             EXPECT_EQ(g_accepted.size(), 2u);
             EXPECT_FALSE(closed_by_peer(stranger_held));
             EXPECT_FALSE(closed_by_peer(account_held));
             admin_first = connect_client(admin);
         }},
        // His connection is served, the stranger's shed for it ...
        {[&] { return g_accepted.size() == 3 && closed_by_peer(stranger_held); },
         [&] {
             EXPECT_FALSE(closed_by_peer(account_held));
             admin_second = connect_client(admin);
         }},
        // ... then, no stranger left, the account's held longest.
        {[&] { return g_accepted.size() == 4 && closed_by_peer(account_held); },
         [&] {
             EXPECT_FALSE(closed_by_peer(admin_first));
             EXPECT_FALSE(closed_by_peer(admin_second));
             // The lower half: the account's is served, a stranger's not.
             reserve_from_here(false);
             account_lower = connect_client(account);
         }},
        {[] { return g_accepted.size() == 5; }, [&] { stranger_lower = connect_client(stranger); }},
        {[&] { return gets(stranger_lower, "busy\r\n"); },
         [&] {
             EXPECT_EQ(g_accepted.size(), 5u);
             EXPECT_FALSE(closed_by_peer(account_lower));
         }},
    });
    ASSERT_TRUE(ran);
    EXPECT_FALSE(closed_by_peer(admin_first));
    EXPECT_FALSE(closed_by_peer(admin_second));
}

// A service's vouching (the web door: his device cookie in the request)
// makes a connection from any address the administrator's.
TEST_F(TcpServer, AVouchedConnectionTakesTheAdministratorsHalf)
{
    server.busy = "busy\r\n";
    server.vouch = vouched_by_d;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int plain = -1, vouched = -1;
    const bool ran = run({
        {[&] { return true; },
         [&] {
             reserve_from_here(true);
             plain = connect_client("127.0.0.2");
             EXPECT_EQ(send(plain, "x", 1, 0), 1);
         }},
        {[&] { return gets(plain, "busy\r\n"); },
         [&] {
             EXPECT_TRUE(g_accepted.empty());
             vouched = connect_client("127.0.0.2");
             EXPECT_EQ(send(vouched, "D", 1, 0), 1);
         }},
        {[] { return g_accepted.size() == 1; }, nullptr},
    });
    ASSERT_TRUE(ran);
    EXPECT_FALSE(closed_by_peer(vouched));
}

// What one device vouches for is a browser's few connections at once:
// beyond them a connection has its address's standing (a stranger's here,
// refused), while another device and a freed place are served again.
TEST_F(TcpServer, ADeviceVouchesForAFewConnectionsOnly)
{
    server.busy = "busy\r\n";
    // The device is the first byte the connection sent.
    server.vouch = [](int sock) -> std::uint64_t {
        char c;
        return recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && c != 'x' ? static_cast<unsigned char>(c)
                                                                           : 0;
    };
    ASSERT_TRUE(tcp_server_start(&server, 0));
    std::vector<int> vouched;
    int beyond = -1, other = -1, again = -1;
    auto from_device = [&](char device) {
        const int s = connect_client("127.0.0.2");
        EXPECT_EQ(send(s, &device, 1, 0), 1);
        return s;
    };
    const bool ran = run({
        {[] { return true; },
         [&] {
             // Only the administrator's half: room for the client's and
             // the kit's end of a dozen connections.
             const int lowest = dup(0);
             close(lowest);
             tcp_budget_set(lowest + 32, 64, -1, 0);
             for (int n = 0; n < kVouchedPerDevice; ++n)
                 vouched.push_back(from_device('D'));
         }},
        {[&] { return g_accepted.size() == vouched.size(); }, [&] { beyond = from_device('D'); }},
        {[&] { return beyond >= 0 && gets(beyond, "busy\r\n"); },
         [&] {
             EXPECT_EQ(g_accepted.size(), static_cast<std::size_t>(kVouchedPerDevice));
             other = from_device('E');
         }},
        {[&] { return g_accepted.size() == kVouchedPerDevice + 1; },
         [&] {
             // One of the first device's ends: its place is free again.
             close_socket(g_accepted.front());
             g_accepted.erase(g_accepted.begin());
             again = from_device('D');
         }},
        {[&] { return g_accepted.size() == kVouchedPerDevice + 1; }, nullptr},
    });
    ASSERT_TRUE(ran);
    EXPECT_FALSE(closed_by_peer(other));
    EXPECT_FALSE(closed_by_peer(again));
}

// The last numbers of the limit are the process's own (its logs, its state
// files): no connection gets one, the administrator's neither; his refusal
// there sheds a stranger held long, then another account's, as a refusal
// does, never one of his.
TEST_F(TcpServer, TheLastNumbersAreTheProcesssOwn)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.3", "anna");
    const char *admin = "127.0.0.1", *stranger = "127.0.0.2", *account = "127.0.0.3";
    server.busy = "busy\r\n";
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int admin_held = -1, account_held = -1, stranger_held = -1;
    std::vector<int> refused;
    auto refuse_from = [&](const char *from) {
        refused.push_back(connect_client(from));
        EXPECT_EQ(send(refused.back(), "x", 1, 0), 1);
    };
    const bool ran = run({
        {[] { return true; }, [&] { admin_held = connect_client(admin); }},
        {[] { return g_accepted.size() == 1; }, [&] { account_held = connect_client(account); }},
        {[] { return g_accepted.size() == 2; }, [&] { stranger_held = connect_client(stranger); }},
        {[] { return g_accepted.size() == 3; },
         [&] {
             // Every number from here on is the process's own; held long
             // is at once.
             const int lowest = dup(0);
             close(lowest);
             tcp_budget_set(lowest + 40, 2, 0, 40);
             refuse_from(admin);
         }},
        {[&] { return gets(refused.back(), "busy\r\n") && closed_by_peer(stranger_held); },
         [&] {
             EXPECT_FALSE(closed_by_peer(account_held));
             refuse_from(admin);
         }},
        {[&] { return gets(refused.back(), "busy\r\n") && closed_by_peer(account_held); },
         [&] { refuse_from(stranger); }},
        {[&] { return gets(refused.back(), "busy\r\n"); }, [&] { refuse_from(account); }},
        {[&] { return gets(refused.back(), "busy\r\n"); }, nullptr},
    });
    ASSERT_TRUE(ran) << ::testing::PrintToString(g_console);
    EXPECT_EQ(g_accepted.size(), 3u);
    EXPECT_FALSE(closed_by_peer(admin_held));
    // The first line names whose connection was refused, and why.
    ASSERT_FALSE(told().empty());
    EXPECT_NE(told()[0].find("test: the administrator refused for descriptors: the last 40 of "),
              std::string::npos)
        << told()[0];
}

// An account refused for the reserve never sheds another account's
// connection (a desk client on the control port): its own address's held
// longest may go, and strangers' held long; other accounts' are shed for
// the administrator only.
TEST_F(TcpServer, AnAccountRefusedShedsOnlyItsOwn)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.3", "anna");
    login_throttle_succeeded("127.0.0.4", "user1");
    const char *admin = "127.0.0.1", *anna = "127.0.0.3", *user1 = "127.0.0.4";
    server.busy = "busy\r\n";
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int desk = -1, annas_first = -1, annas_second = -1, refused = -1, again = -1, admins = -1;
    const bool ran = run({
        // user1's desk client was taken first: the account held longest.
        {[] { return true; }, [&] { desk = connect_client(user1); }},
        {[] { return g_accepted.size() == 1; }, [&] { annas_first = connect_client(anna); }},
        {[] { return g_accepted.size() == 2; }, [&] { annas_second = connect_client(anna); }},
        {[] { return g_accepted.size() == 3; },
         [&] {
             reserve_from_here(true, 0);
             refused = connect_client(anna);
         }},
        // Refused: her own connection held longest goes, nobody else's.
        {[&] { return gets(refused, "busy\r\n") && closed_by_peer(annas_first); },
         [&] {
             EXPECT_FALSE(closed_by_peer(desk));
             EXPECT_FALSE(closed_by_peer(annas_second));
             again = connect_client(anna);
         }},
        {[&] { return gets(again, "busy\r\n") && closed_by_peer(annas_second); },
         [&] {
             // None of hers left: refused, shedding nobody.
             refused = connect_client(anna);
         }},
        {[&] { return gets(refused, "busy\r\n"); },
         [&] {
             EXPECT_FALSE(closed_by_peer(desk));
             admins = connect_client(admin);
         }},
        // The administrator's connection taken in his half sheds the
        // account's held longest.
        {[&] { return closed_by_peer(desk); }, nullptr},
    });
    ASSERT_TRUE(ran) << "step " << g_next_step << ::testing::PrintToString(g_console);
    EXPECT_FALSE(closed_by_peer(admins));
    // The first line names an account's refusal, not strangers'.
    ASSERT_FALSE(told().empty());
    EXPECT_NE(told()[0].find("test: accounts refused for descriptors: "), std::string::npos) << told()[0];
}

// What a connection proved decides, never its address: user1's logged-in
// desk client is shed neither for a knock from its own address nor for
// one from the administrator's (a stranger behind his NAT), only for a
// connection the administrator's device vouched for; the console names
// whose it was.
TEST_F(TcpServer, ALoggedInConnectionIsShedOnlyForTheAdministratorsProof)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.4", "user1");
    const char *admin = "127.0.0.1", *user1 = "127.0.0.4";
    server.busy = "busy\r\n";
    server.vouch = vouched_by_d;
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int desk = -1, idle = -1, knock = -1, admins = -1, vouched = -1;
    const bool ran = run({
        {[] { return true; }, [&] { desk = connect_client(user1); }},
        {[] { return g_accepted.size() == 1; },
         [&] {
             tcp_server_login(g_accepted[0], "user1", false);
             idle = connect_client(user1);
         }},
        {[] { return g_accepted.size() == 2; },
         [&] {
             reserve_from_here(true, 0);
             knock = connect_client(user1);
         }},
        // Refused: its address's connection without a log-in goes ...
        {[&] { return gets(knock, "busy\r\n") && closed_by_peer(idle); },
         [&] { knock = connect_client(user1); }},
        // ... and with none left, nobody's.
        {[&] { return gets(knock, "busy\r\n"); },
         [&] {
             EXPECT_FALSE(closed_by_peer(desk));
             admins = connect_client(admin);
         }},
        // Taken in the administrator's half by his address alone: no
        // logged-in connection is shed for it.
        {[] { return g_accepted.size() == 3; },
         [&] {
             EXPECT_FALSE(closed_by_peer(desk));
             vouched = connect_client("127.0.0.2");
             EXPECT_EQ(send(vouched, "D", 1, 0), 1);
         }},
        // His device's proof sheds the account's logged-in connection.
        {[&] { return g_accepted.size() == 4 && closed_by_peer(desk); }, nullptr},
    });
    ASSERT_TRUE(ran) << "step " << g_next_step << ::testing::PrintToString(g_console);
    EXPECT_FALSE(closed_by_peer(admins));
    EXPECT_FALSE(closed_by_peer(vouched));
    const std::vector<std::string> told = ::told();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string &line) {
                                return line.find(
                                           "test: an account's connection shed for descriptors: user1's, "
                                           "logged in, to test from 127.0.0.4") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(told);
}

bool admins_now(const char *user)
{
    return std::strcmp(user, "admin") == 0 || (std::strcmp(user, "admin2") == 0 && g_admin2);
}

// A user removed on the users page loses his connections at once; one whose
// administrator's rights were taken keeps his, but they stand as an
// account's: his logged-in one may be shed for the administrator's proof,
// and one his address took as the administrator's without a log-in for
// the administrator's address alone.
TEST_F(TcpServer, ARemovedUsersConnectionsEndAndADemotedOnesLoseHisStanding)
{
    g_admin2 = true;
    login_throttle_set_privileged(admins_now);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.4", "user1");
    login_throttle_succeeded("127.0.0.5", "admin2");
    const char *admin = "127.0.0.1", *user1 = "127.0.0.4", *admin2 = "127.0.0.5";
    server.busy = "busy\r\n";
    server.vouch = vouched_by_d;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int desk = -1, his = -1, his_idle = -1, refused = -1, vouched = -1;
    const bool ran = run({
        {[] { return true; },
         [&] {
             desk = connect_client(user1);
             his = connect_client(admin2);
         }},
        {[] { return g_accepted.size() == 2; },
         [&] {
             for (int sock : g_accepted)
                 if (tcp_server_peer_address(&server, sock) == inet_addr(user1))
                     tcp_server_login(sock, "user1", false);
                 else
                     tcp_server_login(sock, "admin2", true);
             his_idle = connect_client(admin2);
         }},
        {[] { return g_accepted.size() == 3; },
         [&] {
             // What ended is told by service, for the operator's line.
             const std::vector<tcp_ended> ended = tcp_server_user_removed("user1");
             ASSERT_EQ(ended.size(), 1u);
             EXPECT_STREQ(ended[0].service, server.name);
             EXPECT_EQ(ended[0].count, 1);
             EXPECT_TRUE(tcp_server_user_removed("user1").empty());
             g_admin2 = false;
             login_throttle_restate("admin2");
             tcp_server_user_restated("admin2", false);
         }},
        {[&] { return closed_by_peer(desk); },
         [&] {
             EXPECT_FALSE(closed_by_peer(his));
             EXPECT_FALSE(closed_by_peer(his_idle));
             // Every number the process's own: his address's refusal
             // sheds what an account's address holds without a log-in.
             const int lowest = dup(0);
             close(lowest);
             tcp_budget_set(lowest + 40, 2, 0, 40);
             refused = connect_client(admin);
         }},
        {[&] { return gets(refused, "busy\r\n") && closed_by_peer(his_idle); },
         [&] {
             EXPECT_FALSE(closed_by_peer(his));
             reserve_from_here(true, 0);
             vouched = connect_client("127.0.0.2");
             EXPECT_EQ(send(vouched, "D", 1, 0), 1);
         }},
        {[&] { return g_accepted.size() == 4 && closed_by_peer(his); }, nullptr},
    });
    ASSERT_TRUE(ran) << "step " << g_next_step;
    EXPECT_FALSE(closed_by_peer(vouched));
}

// Whether what the kit keeps stays within the connections the service
// holds (its only one here).
::testing::AssertionResult kept_within(const tcp_server &server)
{
    const tcp_kept kept = tcp_kit_kept();
    if (kept.strangers + kept.accounts + kept.logged_in <= server.held && kept.logins <= server.held)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "held " << server.held << ", listed " << kept.strangers << " + " << kept.accounts << " + "
           << kept.logged_in << ", log-ins " << kept.logins;
}

// A connection stands in one shed list at most.  Thousands of log-ins and
// log-outs on a few open connections, by every path that changes their
// standing, leave the kit's lists and marks within the connections held;
// each connection is shed by where its last change put it, oldest first;
// and what a closed connection leaves goes when it is found out, by its
// number taken again or by its address's count.
TEST_F(TcpServer, LogInsAndLogOutsMoveAConnectionAndKeepNothingMore)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.3", "anna");
    const char *admin = "127.0.0.1", *stranger = "127.0.0.2", *anna = "127.0.0.3";
    server.busy = "busy\r\n";
    server.vouch = vouched_by_d;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    // Each way a connection's standing changes, ending without a log-in.
    using op = std::function<void(int)>;
    const op out = [](int s) { tcp_server_login(s, nullptr, false); };
    const struct {
        const char *what;
        std::vector<op> ops;
    } cycles[] = {
        {"log-in, log-out", {[](int s) { tcp_server_login(s, "anna", false); }, out}},
        {"another user's log-in over one",
         {[](int s) { tcp_server_login(s, "anna", false); },
          [](int s) { tcp_server_login(s, "user1", false); }, out}},
        {"the administrator's log-in", {[](int s) { tcp_server_login(s, "admin", true); }, out}},
        {"his rights taken and given",
         {[](int s) { tcp_server_login(s, "admin2", true); },
          [](int) { tcp_server_user_restated("admin2", false); },
          [](int) { tcp_server_user_restated("admin2", true); }, out}},
        {"renamed while logged in",
         {[](int s) { tcp_server_login(s, "anna", false); },
          [](int) { tcp_server_user_renamed("anna", "anna2"); }, out}},
    };
    constexpr int kCycles = 1000;
    // The clients' ends: the stranger's, anna's three, then those from the
    // administrator's address; first and second: anna's first two at the
    // service.
    int strangers = -1, first = -1, second = -1;
    std::vector<int> annas, admins;
    int reused = -1, vouched = -1;
    auto taken = [](std::size_t n) { return [n] { return g_accepted.size() == n; }; };
    const bool ran = run({
        {[] { return true; }, [&] { strangers = connect_client(stranger); }},
        {taken(1), [&] { annas.push_back(connect_client(anna)); }},
        {taken(2), [&] { annas.push_back(connect_client(anna)); }},
        {taken(3), [&] { annas.push_back(connect_client(anna)); }},
        {taken(4),
         [&] {
             first = g_accepted[1];
             second = g_accepted[2];
             for (const auto &cycle : cycles)
                 for (int n = 0; n < kCycles; ++n)
                     for (int sock : g_accepted)
                         for (const op &step : cycle.ops) {
                             step(sock);
                             const ::testing::AssertionResult within = kept_within(server);
                             ASSERT_TRUE(within) << cycle.what << ", cycle " << n;
                         }
             // Each stands once, without a log-in, as its address does.
             const tcp_kept kept = tcp_kit_kept();
             EXPECT_EQ(kept.strangers, 1u);
             EXPECT_EQ(kept.accounts, 3u);
             EXPECT_EQ(kept.logged_in, 0u);
             EXPECT_EQ(kept.logins, 0u);
             // The first logs in; the second logs out after the third: it
             // came into its list last.
             tcp_server_login(first, "anna", false);
             tcp_server_login(second, "anna", false);
             out(second);
             EXPECT_TRUE(kept_within(server));
             reserve_from_here(true, 0);
             admins.push_back(connect_client(admin));
         }},
        // In the administrator's half his address's connections shed the
        // stranger's, then anna's without a log-in, the third first ...
        {[&] { return g_accepted.size() == 5 && closed_by_peer(strangers); },
         [&] {
             EXPECT_FALSE(closed_by_peer(annas[1]));
             EXPECT_FALSE(closed_by_peer(annas[2]));
             admins.push_back(connect_client(admin));
         }},
        {[&] { return g_accepted.size() == 6 && closed_by_peer(annas[2]); },
         [&] {
             EXPECT_FALSE(closed_by_peer(annas[1]));
             admins.push_back(connect_client(admin));
         }},
        {[&] { return g_accepted.size() == 7 && closed_by_peer(annas[1]); },
         [&] { admins.push_back(connect_client(admin)); }},
        // ... but never her logged-in one for his address alone; his
        // device's proof sheds it.
        {taken(8),
         [&] {
             EXPECT_FALSE(closed_by_peer(annas[0]));
             vouched = connect_client(stranger);
             EXPECT_EQ(send(vouched, "D", 1, 0), 1);
         }},
        {[&] { return g_accepted.size() == 9 && closed_by_peer(annas[0]); },
         [&] {
             for (int s : admins)
                 EXPECT_FALSE(closed_by_peer(s));
             // A logged-in connection closes, and its number is taken
             // again by the next: nothing of the closed one stays.
             tcp_budget_set(0, 0);
             tcp_server_login(g_accepted[7], "user1", false);
             // anna's shed one keeps its mark until it is closed.
             EXPECT_EQ(tcp_kit_kept().logged_in, 1u);
             EXPECT_EQ(tcp_kit_kept().logins, 2u);
             connect_client(anna);
             reused = g_accepted[7];
             close_socket(reused);
             g_accepted.erase(g_accepted.begin() + 7);
         }},
        {taken(9),
         [&] {
             EXPECT_EQ(g_accepted.back(), reused) << "the number was not taken again";
             const tcp_kept kept = tcp_kit_kept();
             EXPECT_EQ(kept.logged_in, 0u);
             EXPECT_EQ(kept.logins, 1u);
             EXPECT_EQ(kept.accounts, 1u); // the new one
             EXPECT_TRUE(kept_within(server));
             // Every connection closes: once they are found out, nothing
             // is kept.
             for (int s : g_accepted)
                 close_socket(s);
             g_accepted.clear();
             for (const char *from : {admin, stranger, anna})
                 EXPECT_EQ(tcp_server_connections(&server, address_of(from)), 0) << from;
         }},
    });
    ASSERT_TRUE(ran) << "step " << g_next_step;
    const tcp_kept kept = tcp_kit_kept();
    EXPECT_EQ(server.held, 0u);
    EXPECT_EQ(kept.strangers + kept.accounts + kept.logged_in + kept.logins, 0u);
}

// An address's bound counts every descriptor its connections hold at the
// moment: a file handed over to the transfer agent counts from the hand-over,
// not from when its transfer starts, so that a connection accepted meanwhile
// cannot pass the bound.
TEST_F(TcpServer, AFileHandedOverCountsAtOnce)
{
    ASSERT_EQ(smttran_init(), 0); // its end closes what is still handed over
    server.per_address = 2;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    int refused = -1;
    const bool ran = run({
        {[] { return true; }, [&] { connect_client("127.0.0.2"); }},
        {[] { return g_accepted.size() == 1; },
         [&] {
             smttran_hand_over(static_cast<std::uint32_t>(g_accepted[0]), "/dev/null",
                               open("/dev/null", O_RDONLY | O_CLOEXEC));
             EXPECT_EQ(tcp_server_descriptors(&server, address_of("127.0.0.2")), 2);
             refused = connect_client("127.0.0.2");
         }},
        {[&] { return closed_by_peer(refused); }, nullptr},
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(g_accepted.size(), 1u);
    EXPECT_EQ(tcp_server_descriptors(&server, address_of("127.0.0.2")), 2);
}

// A file (or a data connection) a service opens for a connection counts
// where it is taken: against its address's bound when it opens, and against
// the reserve by its own number, by the address's standing.
TEST_F(TcpServer, AFileCountsWhenItOpens)
{
    login_throttle_set_privileged(is_admin);
    login_throttle_succeeded("127.0.0.1", "admin");
    login_throttle_succeeded("127.0.0.3", "anna");
    server.per_address = 3;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    const char *const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.1"};
    const bool ran = run({
        {[] { return true; },
         [&] {
             for (const char *address : from)
                 connect_client(address);
         }},
        {[] { return g_accepted.size() == 3; }, [&] { connect_client("127.0.0.2"); }},
        {[] { return g_accepted.size() == 4; }, nullptr},
    });
    ASSERT_TRUE(ran);
    const int stranger = g_accepted[0], account = g_accepted[1], admin = g_accepted[2];
    auto admitted = [](int sock) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const bool yes = tcp_file_admit(sock, fd);
        close(fd);
        return yes;
    };
    // Outside the reserve, within the bound: every one.
    for (int sock : {stranger, account, admin})
        EXPECT_TRUE(admitted(sock));
    const struct {
        bool administrators_half;
        bool stranger, account, admin;
    } halves[] = {{false, false, true, true}, {true, false, false, true}};
    for (const auto &half : halves) {
        SCOPED_TRACE(half.administrators_half ? "the administrator's half" : "the lower half");
        reserve_from_here(half.administrators_half);
        EXPECT_EQ(admitted(stranger), half.stranger);
        EXPECT_EQ(admitted(account), half.account);
        EXPECT_EQ(admitted(admin), half.admin);
    }
    tcp_budget_set(0, 0);
    // The bound counts the file: the stranger's address holds two sockets
    // of its bound of three, a file opened for either would be the third.
    EXPECT_TRUE(admitted(stranger));
    server.per_address = 2;
    EXPECT_FALSE(admitted(stranger));
    EXPECT_FALSE(admitted(g_accepted[3]));
    EXPECT_EQ(tcp_server_descriptors(&server, address_of("127.0.0.2")), 2);
    // A data connection attached to a connection, and its file, count
    // against the reserve by the owner's address, not against a bound that
    // counts sessions.
    const int data = passive_TCP(0, 1, htonl(INADDR_LOOPBACK)); // a socket of the layer's
    ASSERT_NE(data, INVALID_SOCKET);
    EXPECT_TRUE(tcp_server_attach(stranger, data));
    EXPECT_TRUE(admitted(data));
    reserve_from_here(false);
    EXPECT_FALSE(admitted(data)); // the stranger's, in the reserve
    close_socket(data);
    reserve_from_here(true);
    const int admins_data = passive_TCP(0, 1, htonl(INADDR_LOOPBACK)); // in his half
    EXPECT_TRUE(tcp_server_attach(admin, admins_data));
    EXPECT_TRUE(admitted(admins_data));
    close_socket(admins_data);
    reserve_from_here(false);
    const int strangers_data = passive_TCP(0, 1, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(tcp_server_attach(stranger, strangers_data));
    close_socket(strangers_data);
    tcp_budget_set(0, 0);
    // A socket the kit did not give is not counted.
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    EXPECT_TRUE(admitted(other[0]));
    close(other[0]);
    close(other[1]);
}

// An episode is told twice however many it counts: when it begins (its
// own line) and once it has been quiet (when it began and ended, how many).
TEST_F(TcpServer, AnEpisodeIsToldWhenItBeginsAndWhenItEnds)
{
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    g_console.clear();
    ASSERT_EQ(smtoper_init(), 0);
    tcp_episode episode{"test: told busy"};
    // Nothing of an earlier case is open to end here.
    tcp_episode_end_quiet(0);
    g_console.clear();
    ASSERT_TRUE(run({
        {[] { return true; },
         [&] {
             for (int n = 0; n < 1234; ++n)
                 tcp_episode_count(&episode, "test: busy now");
             // Not quiet yet for a while.
             tcp_episode_end_quiet(60000);
         }},
        {[] { return g_console.size() == 1; },
         [&] {
             tcp_episode_end_quiet(0);
             tcp_episode_count(&episode, "test: busy again");
         }},
        {[] { return g_console.size() == 3; }, [&] { tcp_episode_end_quiet(0); }},
        {[] { return g_console.size() == 4; }, nullptr},
    }));
    jx_console_set_callback(nullptr);
    ASSERT_EQ(g_console.size(), 4u);
    EXPECT_NE(g_console[0].find("test: busy now"), std::string::npos);
    EXPECT_NE(g_console[1].find("test: told busy: 1,234 from "), std::string::npos) << g_console[1];
    EXPECT_NE(g_console[2].find("test: busy again"), std::string::npos);
    EXPECT_NE(g_console[3].find("test: told busy: 1 from "), std::string::npos) << g_console[3];
}

// A listening socket that breaks is closed and not waited on again; the
// operator reads the service's own text when it has one, and that the port
// closed.
TEST_F(TcpServer, BrokenListeningSocketIsClosed)
{
    expect_broken(nullptr, {"test: listening socket broken (Invalid argument); port %d closed"});
}

TEST_F(TcpServer, BrokenListeningSocketSaysTheServicesText)
{
    expect_broken("smthttp: could not accept connection: %s",
                  {"smthttp: could not accept connection: Invalid argument", "test: port %d closed"});
}

TEST_F(TcpServer, BindAddressText)
{
    const struct {
        const char *setting;
        bool valid;
        const char *bound;
    } cases[] = {
        {"*", true, "0.0.0.0"},           {"", true, "0.0.0.0"},        {nullptr, true, "0.0.0.0"},
        {"127.0.0.1", true, "127.0.0.1"}, {"0.0.0.0", true, "0.0.0.0"}, {"localhost", false, "0.0.0.0"},
        {"300.1.1.1", false, "0.0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        EXPECT_EQ(tcp_set_bind_address(c.setting), c.valid);
        EXPECT_STREQ(tcp_bind_address_text(), c.bound);
    }
    // A service binds to the address set.
    tcp_set_bind_address("127.0.0.1");
    server.local_only = false;
    ASSERT_TRUE(tcp_server_start(&server, 0));
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(server.socket, reinterpret_cast<sockaddr *>(&sin), &len);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(sin.sin_port), server.port);
}

} // namespace

// Tests the socket agent: reads, ordered writes, flushes and peer closes.
#include "server/kernel/smtsock.h"

#include "probe.h"
#include "server/kernel/exdr.h"
#include "server/kernel/smtmsg.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;

struct tcp_pair {
    int agent_side; // non-blocking, served by the socket agent
    int peer;       // blocking, driven by the test
};

int listen_any(int *port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    EXPECT_EQ(listen(l, 16), 0);
    socklen_t len = sizeof sin;
    getsockname(l, reinterpret_cast<sockaddr *>(&sin), &len);
    *port = ntohs(sin.sin_port);
    return l;
}

tcp_pair make_pair()
{
    int port = 0;
    int l = listen_any(&port);
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    int a = accept(l, nullptr, nullptr);
    close(l);
    fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
    return {a, peer};
}

std::string read_all(int fd, std::size_t want, int timeout_ms = 5000)
{
    std::string out;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    while (out.size() < want) {
        long n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads from the blocking peer until it has `want` bytes, the connection
// ends, or the run is over and nothing more waits; each read counts as the
// run's progress.
std::string read_while(int fd, std::size_t want, const std::atomic<bool> &running)
{
    std::string out;
    char buf[65536];
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            if (!running)
                break;
            continue;
        }
        const long n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            ++g_probe_moves;
        }
    }
    return out;
}

struct read_reply {
    std::string name;
    std::uint16_t timeout;
    std::uint32_t socket;
    std::string data;
    std::uint32_t tag;
};

read_reply as_read_reply(const probe_event &e)
{
    sock_read_reply_msg *msg = nullptr;
    EXPECT_EQ(decode_sock_read_reply(e.body.data(), e.body.size(), &msg), 0) << e.name;
    if (!msg)
        return {e.name, 0, 0, "", 0};
    read_reply r{e.name, msg->timeout, msg->socket,
                 std::string(reinterpret_cast<const char *>(msg->data), msg->size), msg->tag};
    free_sock_read_reply(&msg);
    return r;
}

sock_done_reply_msg as_done(const probe_event &e)
{
    sock_done_reply_msg *msg = nullptr;
    EXPECT_EQ(decode_sock_done_reply(e.body.data(), e.body.size(), &msg), 0) << e.name;
    sock_done_reply_msg r = msg ? *msg : sock_done_reply_msg{0, 0};
    free_sock_done_reply(&msg);
    return r;
}

std::pair<std::string, sock_done_reply_msg> as_error(const probe_event &e)
{
    sock_error_msg *msg = nullptr;
    EXPECT_EQ(decode_sock_error(e.body.data(), e.body.size(), &msg), 0) << e.name;
    if (!msg)
        return {"", {0, 0}};
    std::pair<std::string, sock_done_reply_msg> r{msg->message, {msg->socket, msg->tag}};
    free_sock_error(&msg);
    return r;
}

class SmtSock : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtsock_init(), 0);
        sock_ = smt_lookup_thread("smtsock", "")->queue->qid;
        probe_init({"SOCK_READ_OK", "SOCK_READH_OK", "SOCK_WRITE_OK", "SOCK_WRITEH_OK", "SOCK_INPUT_OK",
                    "SOCK_OUTPUT_OK", "SOCK_CLOSED", "SOCK_TIMEOUT", "SOCK_ERROR"});
    }
    void TearDown() override
    {
        smt_term();
        for (int fd : fds_)
            close(fd);
    }

    tcp_pair pair()
    {
        tcp_pair p = make_pair();
        fds_.push_back(p.agent_side);
        fds_.push_back(p.peer);
        return p;
    }

    // How long a run may stand still (no event, no byte a peer counted)
    // before it counts as stuck: far beyond any pause of a starved machine,
    // whose runs go on moving, only slowly.
    static constexpr double kQuiet = 60;

    // Runs until the probe holds n replies; false when it stood still for
    // `quiet` seconds.
    bool run_until(std::size_t n, double quiet = kQuiet)
    {
        g_probe_on_event = [n](smt_thread *, const probe_event &) {
            if (g_probe_events.size() >= n)
                smt_request_shutdown();
        };
        return run_kernel(quiet, &g_probe_moves);
    }

    smt_qid sock_{0, 0};
    const smt_qid *me_ = &g_probe_qid;
    std::vector<int> fds_;
};

#define SEND_TO(q) &(q), me_, nullptr, nullptr, nullptr, 0

TEST_F(SmtSock, ReadWaitsForMinimumAndMaximum)
{
    struct {
        std::uint16_t min;
        std::string expect;
    } cases[] = {
        {0, std::string(60, 'a') + std::string(40, 'b')}, // minimum 0 means the maximum
        {1, std::string(60, 'a')},                        // the first arrival completes it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.min);
        TearDown();
        SetUp();
        tcp_pair p = pair();
        ASSERT_EQ(write(p.peer, std::string(60, 'a').data(), 60), 60);
        // The rest goes out only once the agent has taken the first part off
        // the socket: by that order, a read that stops at its minimum cannot
        // hold it, and one that waits for its maximum must have waited.
        std::atomic<bool> running{true};
        std::thread later([&] {
            int unread = 60;
            while (ioctl(p.agent_side, FIONREAD, &unread) == 0 && unread > 0 && running)
                std::this_thread::sleep_for(1ms);
            (void)!write(p.peer, std::string(40, 'b').data(), 40);
        });
        send_smtsock_read(SEND_TO(sock_), 7, static_cast<std::uint32_t>(p.agent_side), 100, c.min, 42);
        bool ok = run_until(1);
        running = false;
        later.join();
        ASSERT_TRUE(ok);
        ASSERT_EQ(g_probe_events.size(), 1u);
        read_reply r = as_read_reply(g_probe_events[0]);
        EXPECT_EQ(r.name, "SOCK_READ_OK");
        EXPECT_EQ(r.timeout, 7);
        EXPECT_EQ(r.socket, static_cast<std::uint32_t>(p.agent_side));
        EXPECT_EQ(r.data, c.expect);
        EXPECT_EQ(r.tag, 42u);
        if (c.expect.size() < 100) { // what the read left stays for the next one
            EXPECT_EQ(read_all(p.agent_side, 40), std::string(40, 'b'));
        }
    }
}

// A socket that becomes readable while nobody waits on it (its one read is
// answered, the peer goes on sending) must not keep the agent awake, and
// its data wait for the next read.
TEST_F(SmtSock, DataWithNobodyWaitingLeavesTheAgentIdle)
{
    tcp_pair p = pair();
    // A read on another, silent connection keeps the agent waiting.
    tcp_pair silent = pair();
    ASSERT_EQ(write(p.peer, "first", 5), 5);
    send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side), 100, 1, 1);
    send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(silent.agent_side), 100, 1, 3);
    const auto cpu_us = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    long cpu_before = 0;
    g_probe_on_event = [&](smt_thread *, const probe_event &) {
        (void)!write(p.peer, "second", 6);
        cpu_before = cpu_us();
    };
    EXPECT_FALSE(run_kernel(0.5));
    const long spent = cpu_us() - cpu_before;
    ASSERT_EQ(g_probe_events.size(), 1u);
    EXPECT_EQ(as_read_reply(g_probe_events[0]).data, "first");
    EXPECT_LT(spent, 200000L) << "the agent spun on the unread socket";
    char buf[16];
    EXPECT_EQ(recv(p.agent_side, buf, sizeof buf, MSG_DONTWAIT), 6);
}

TEST_F(SmtSock, RepeatedReadAnswersEachArrivalUntilReplaced)
{
    tcp_pair p = pair();
    send_smtsock_readr(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side), 1024, 1, 1);
    // Each text goes out once the one before was answered: each arrival is
    // its own, however late the agent looks.
    const char *texts[] = {"one", "two", "three"};
    ASSERT_EQ(write(p.peer, texts[0], 3), 3);
    g_probe_on_event = [&](smt_thread *, const probe_event &) {
        if (g_probe_events.size() < 3)
            (void)!write(p.peer, texts[g_probe_events.size()], std::strlen(texts[g_probe_events.size()]));
        if (g_probe_events.size() == 3) {
            // A plain READ replaces the repeated one without a reply.
            send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side), 1024, 1, 2);
            (void)!write(p.peer, "four", 4);
        }
        if (g_probe_events.size() == 4)
            smt_request_shutdown();
    };
    ASSERT_TRUE(run_kernel(kQuiet, &g_probe_moves));
    std::vector<std::string> data;
    std::vector<std::uint32_t> tags;
    for (const auto &e : g_probe_events) {
        read_reply r = as_read_reply(e);
        data.push_back(r.data);
        tags.push_back(r.tag);
    }
    EXPECT_EQ(data, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 1, 1, 2}));
}

TEST_F(SmtSock, WritesToOneSocketKeepTheirOrder)
{
    tcp_pair p = pair();
    // The first block is far larger than the socket buffers, so it stops
    // short many times while the second waits behind it.
    std::string big(4 << 20, 'A');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>('a' + (i / 4096) % 26);
    send_smtsock_writeh(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side),
                        static_cast<std::uint32_t>(big.size()), big.data(), 1);
    send_smtsock_write(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side), 4, "tail", 2);
    std::string got;
    std::atomic<bool> running{true};
    std::thread reader([&] { got = read_while(p.peer, big.size() + 4, running); });
    bool ok = run_until(2);
    running = false;
    reader.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(g_probe_events[0].name, "SOCK_WRITEH_OK");
    EXPECT_EQ(as_done(g_probe_events[0]).tag, 1u);
    EXPECT_EQ(g_probe_events[1].name, "SOCK_WRITE_OK");
    EXPECT_EQ(as_done(g_probe_events[1]).tag, 2u);
    ASSERT_EQ(got.size(), big.size() + 4);
    EXPECT_TRUE(got == big + "tail");
}

TEST_F(SmtSock, FlushDropsPendingWritesWithoutReply)
{
    tcp_pair p = pair();
    send_smtsock_write(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side), 3, "one", 1);
    send_smtsock_write(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side), 3, "two", 2);
    send_smtsock_flush(SEND_TO(sock_), static_cast<std::uint32_t>(p.agent_side));
    EXPECT_FALSE(run_until(1, 0.5)) << (g_probe_events.empty() ? "" : g_probe_events[0].name);
    EXPECT_TRUE(g_probe_events.empty());
    EXPECT_EQ(read_all(p.peer, 1, 200), "");
}

TEST_F(SmtSock, PeerCloseGivesClosedWithTheBytesSoFar)
{
    tcp_pair p = pair();
    ASSERT_EQ(write(p.peer, "0123456789", 10), 10);
    close(p.peer);
    fds_.pop_back();
    send_smtsock_read(SEND_TO(sock_), 3, static_cast<std::uint32_t>(p.agent_side), 100, 100, 9);
    ASSERT_TRUE(run_until(1));
    read_reply r = as_read_reply(g_probe_events[0]);
    EXPECT_EQ(r.name, "SOCK_CLOSED");
    EXPECT_EQ(r.timeout, 3);
    EXPECT_EQ(r.data, "0123456789");
    EXPECT_EQ(r.tag, 9u);
}

TEST_F(SmtSock, WriteToClosedPeerGivesClosedWithFiveFields)
{
    tcp_pair p = pair();
    close(p.peer);
    fds_.pop_back();
    std::string big(4 << 20, 'x');
    send_smtsock_writeh(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side),
                        static_cast<std::uint32_t>(big.size()), big.data(), 5);
    ASSERT_TRUE(run_until(1));
    read_reply r = as_read_reply(g_probe_events[0]);
    EXPECT_EQ(r.name, "SOCK_CLOSED");
    EXPECT_EQ(r.socket, static_cast<std::uint32_t>(p.agent_side));
    EXPECT_EQ(r.tag, 5u);
    EXPECT_TRUE(big.compare(0, r.data.size(), r.data) == 0);
}

TEST_F(SmtSock, DeadlineGivesTimeoutOnTime)
{
    tcp_pair p = pair();
    auto start = std::chrono::steady_clock::now();
    send_smtsock_read(SEND_TO(sock_), 1, static_cast<std::uint32_t>(p.agent_side), 10, 0, 3);
    ASSERT_TRUE(run_until(1));
    double elapsed = std::chrono::duration<double>(g_probe_events[0].at - start).count();
    EXPECT_EQ(g_probe_events[0].name, "SOCK_TIMEOUT");
    // Never before the deadline; how late a loaded machine tells it is no
    // property of the agent.
    EXPECT_GE(elapsed, 0.99);
    EXPECT_EQ(as_read_reply(g_probe_events[0]).tag, 3u);
}

// A read whose input came in time is answered with it, though the server
// itself was too busy to look before the time-out passed: the time-out is
// the client's silence, not the server's.  A machine so slow that the read
// timed out before the kernel's thread was held shows nothing: the case
// is tried again with a time-out twice as long.
TEST_F(SmtSock, InputWaitingWhenTheTimeOutIsLookedAtIsRead)
{
    for (std::uint16_t timeout = 1;; timeout = static_cast<std::uint16_t>(timeout * 2)) {
        ASSERT_LE(timeout, 32) << "each try's read timed out before the kernel's thread got to it";
        SCOPED_TRACE(timeout);
        TearDown();
        SetUp();
        tcp_pair late = pair(), ready = pair();
        ASSERT_EQ(write(ready.peer, "now", 3), 3);
        send_smtsock_read(SEND_TO(sock_), timeout, static_cast<std::uint32_t>(late.agent_side), 10, 1, 1);
        send_smtsock_read(SEND_TO(sock_), timeout, static_cast<std::uint32_t>(ready.agent_side), 10, 1, 2);
        // The ready read's answer holds the kernel's thread past the late
        // read's time-out (the agent took that read before answering this
        // one), its input arriving meanwhile.
        g_probe_on_event = [&](smt_thread *, const probe_event &e) {
            if (g_probe_events.size() == 1 && as_read_reply(e).tag == 2u) {
                EXPECT_EQ(write(late.peer, "line\n", 5), 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout * 1000 + 500));
            }
            if (g_probe_events.size() >= 2)
                smt_request_shutdown();
        };
        ASSERT_TRUE(run_kernel(kQuiet, &g_probe_moves));
        ASSERT_EQ(g_probe_events.size(), 2u);
        if (as_read_reply(g_probe_events[0]).tag == 1u) {
            EXPECT_EQ(g_probe_events[0].name, "SOCK_TIMEOUT");
            continue; // timed out while its peer was silent: rightly
        }
        read_reply r = as_read_reply(g_probe_events[1]);
        EXPECT_EQ(r.name, "SOCK_READ_OK");
        EXPECT_EQ(r.tag, 1u);
        EXPECT_EQ(r.data, "line\n");
        break;
    }
}

// A write's time-out counts from the last byte its peer took: a peer that
// keeps reading, in all for far longer than the time-out, gets the whole
// block; one that stops reading ends the write.  The reading peer pauses a
// tenth of the time-out between its reads; a try in which the machine held
// it far longer (half the time-out) shows nothing, and the case is tried
// again with a time-out twice as long.
TEST_F(SmtSock, WriteTimeoutCountsFromThePeersLastByte)
{
    for (std::uint16_t timeout = 1;; timeout = static_cast<std::uint16_t>(timeout * 2)) {
        ASSERT_LE(timeout, 32) << "the reading peer was held half a time-out in each try";
        SCOPED_TRACE(timeout);
        TearDown();
        SetUp();
        tcp_pair reading = pair(), idle = pair();
        std::string big(4 << 20, 'w');
        send_smtsock_writeh(SEND_TO(sock_), timeout, static_cast<std::uint32_t>(reading.agent_side),
                            static_cast<std::uint32_t>(big.size()), big.data(), 4);
        send_smtsock_writeh(SEND_TO(sock_), timeout, static_cast<std::uint32_t>(idle.agent_side),
                            static_cast<std::uint32_t>(big.size()), big.data(), 5);
        const auto pause = std::chrono::milliseconds(timeout * 100);
        std::size_t got = 0;
        std::chrono::steady_clock::duration longest{};
        std::atomic<bool> running{true};
        std::thread reader([&] {
            // 64 steps at least.  Its own pause runs from the end of one
            // read to the next look for bytes; waiting for the agent's
            // bytes is none of it.
            char buffer[65536];
            auto read_end = std::chrono::steady_clock::now();
            while (got < big.size()) {
                std::this_thread::sleep_for(pause);
                longest = std::max(longest, std::chrono::steady_clock::now() - read_end);
                pollfd p{reading.peer, POLLIN, 0};
                while (poll(&p, 1, 100) <= 0 && running) {
                }
                const long n = recv(reading.peer, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    break;
                if (n < 0 && !running)
                    break;
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                    ++g_probe_moves;
                }
                read_end = std::chrono::steady_clock::now();
            }
        });
        bool ok = run_until(2);
        running = false;
        reader.join();
        ASSERT_TRUE(ok);
        std::map<std::uint32_t, std::string> replies;
        for (const probe_event &e : g_probe_events)
            replies[e.name == "SOCK_TIMEOUT" ? as_read_reply(e).tag : as_done(e).tag] = e.name;
        EXPECT_EQ(replies[5], "SOCK_TIMEOUT");
        if (longest > std::chrono::milliseconds(timeout * 500))
            continue; // the machine held the reader: this try shows nothing
        EXPECT_EQ(replies[4], "SOCK_WRITEH_OK");
        EXPECT_EQ(got, big.size());
        break;
    }
}

// An answer that goes out whole at the first try costs no question about
// the peer's progress (a system call per answer); one that must wait asks.
TEST_F(SmtSock, OnlyAWriteThatWaitsAsksForThePeersProgress)
{
    tcp_pair p = pair();
    const smtsock_counts before = smtsock_stats();
    std::string small(1200, 's');
    // More than the socket takes at once, sent when the small one is done:
    // it waits, and asks.
    std::string big(16 << 20, 'b');
    smtsock_counts after_small{};
    g_probe_on_event = [&](smt_thread *, const probe_event &) {
        if (g_probe_events.size() == 1) {
            after_small = smtsock_stats();
            send_smtsock_writeh(SEND_TO(sock_), 30, static_cast<std::uint32_t>(p.agent_side),
                                static_cast<std::uint32_t>(big.size()), big.data(), 2);
        } else
            smt_request_shutdown();
    };
    send_smtsock_writeh(SEND_TO(sock_), 30, static_cast<std::uint32_t>(p.agent_side),
                        static_cast<std::uint32_t>(small.size()), small.data(), 1);
    std::string got;
    std::atomic<bool> running{true};
    std::thread reader([&] { got = read_while(p.peer, small.size() + big.size(), running); });
    const bool ok = run_kernel(kQuiet, &g_probe_moves);
    running = false;
    reader.join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(g_probe_events.size(), 2u);
    EXPECT_EQ(g_probe_events[0].name, "SOCK_WRITEH_OK");
    EXPECT_EQ(g_probe_events[1].name, "SOCK_WRITEH_OK");
    EXPECT_EQ(after_small.progress_asks, before.progress_asks);
    EXPECT_GT(smtsock_stats().progress_asks, before.progress_asks);
    EXPECT_EQ(got, small + big);
}

TEST_F(SmtSock, PointerWriteSendsCallerMemoryAndLeavesIt)
{
    tcp_pair p = pair();
    std::vector<char> mine(5000, 'p'); // not the allocator's: freeing it would be caught
    send_smtsock_writep(SEND_TO(sock_), 0, static_cast<std::uint32_t>(p.agent_side),
                        static_cast<std::uint32_t>(mine.size()), mine.data(), 8);
    ASSERT_TRUE(run_until(1));
    EXPECT_EQ(g_probe_events[0].name, "SOCK_WRITEH_OK");
    EXPECT_EQ(read_all(p.peer, mine.size()), std::string(mine.begin(), mine.end()));
}

TEST_F(SmtSock, NullRequestsAreRefused)
{
    tcp_pair p = pair();
    auto s = static_cast<std::uint32_t>(p.agent_side);
    send_smtsock_read(SEND_TO(sock_), 0, s, 0, 0, 1);
    send_smtsock_read(SEND_TO(sock_), 0, 0, 10, 0, 2);
    send_smtsock_readh(SEND_TO(sock_), 0, s, 0, 0, 3);
    send_smtsock_write(SEND_TO(sock_), 0, s, 0, nullptr, 4);
    send_smtsock_writeh(SEND_TO(sock_), 0, 0, 3, "abc", 5);
    send_smtsock_writep(SEND_TO(sock_), 0, s, 0, "abc", 6);
    send_smtsock_input(SEND_TO(sock_), 0, 0, 7);
    send_smtsock_output(SEND_TO(sock_), 0, 0, 8);
    ASSERT_TRUE(run_until(8));
    const char *expected[] = {"Null read request",  "Null read request",  "Null read request",
                              "Null write request", "Null write request", "Null write request",
                              "Null input request", "Null output request"};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_probe_events[i].name, "SOCK_ERROR");
        auto [text, done] = as_error(g_probe_events[i]);
        EXPECT_EQ(text, expected[i]);
        EXPECT_EQ(done.tag, i + 1);
    }
}

TEST_F(SmtSock, WriteWithoutItsBlockLeavesTheAgentServing)
{
    // A write whose block is missing from the body ends no agent: a body
    // cut short names no tag to answer and is dropped; a pointer write
    // whose memory handle is unknown is refused like a null write.  The
    // socket is still served afterwards.
    tcp_pair p = pair();
    auto s = static_cast<std::uint32_t>(p.agent_side);
    const char block[] = "0123456789";
    struct {
        const char *event;
        std::vector<unsigned char> body;
    } cases[] = {{"WRITE", {}}, {"WRITEH", {}}, {"WRITEP", {}}};
    unsigned char *body = nullptr;
    std::size_t n = encode_smtsock_write(&body, 0, s, 10, block, 1);
    cases[0].body.assign(body, body + n - 4 - 7); // tag and most of the block gone
    jx_free(body);
    n = encode_smtsock_writeh(&body, 0, s, 10, block, 2);
    cases[1].body.assign(body, body + n - 4 - 10); // tag and the whole block gone
    jx_free(body);
    cases[2].body.resize(exdr_write(nullptr, "dqhqq", std::uint16_t{0}, s, std::uint32_t{10},
                                    std::uint32_t{0x7FFFFFF0}, std::uint32_t{3}));
    exdr_write(cases[2].body.data(), "dqhqq", std::uint16_t{0}, s, std::uint32_t{10},
               std::uint32_t{0x7FFFFFF0}, std::uint32_t{3});
    for (const auto &c : cases)
        smt_send_event(&sock_, me_, c.event, c.body.data(), static_cast<std::uint32_t>(c.body.size()),
                       nullptr, nullptr, nullptr, 0);
    send_smtsock_write(SEND_TO(sock_), 0, s, 2, "ok", 9);
    ASSERT_TRUE(run_until(2));
    EXPECT_EQ(g_probe_events[0].name, "SOCK_ERROR");
    auto [text, done] = as_error(g_probe_events[0]);
    EXPECT_EQ(text, "Null write request");
    EXPECT_EQ(done.tag, 3u);
    EXPECT_EQ(g_probe_events[1].name, "SOCK_WRITE_OK");
    EXPECT_EQ(as_done(g_probe_events[1]).tag, 9u);
    EXPECT_EQ(read_all(p.peer, 2), "ok");
    EXPECT_EQ(g_probe_events.size(), 2u);
}

TEST_F(SmtSock, InputOnListeningSocketAndConnectToNumericService)
{
    int port = 0;
    int l = listen_any(&port);
    fds_.push_back(l);
    fcntl(l, F_SETFL, fcntl(l, F_GETFL) | O_NONBLOCK);
    send_smtsock_input(SEND_TO(sock_), 0, static_cast<std::uint32_t>(l), 11);
    // A numeric service is the port itself.
    send_smtsock_connect(SEND_TO(sock_), 0, "TCP", "", std::to_string(port).c_str(), 0, 0, 12);
    ASSERT_TRUE(run_until(2));
    std::vector<std::string> names{g_probe_events[0].name, g_probe_events[1].name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SOCK_INPUT_OK", "SOCK_OUTPUT_OK"}));
    for (const auto &e : g_probe_events) {
        sock_done_reply_msg d = as_done(e);
        if (e.name == "SOCK_OUTPUT_OK") {
            EXPECT_EQ(d.tag, 12u);
            EXPECT_NE(d.socket, 0u);
            EXPECT_EQ(socket_connect_result(static_cast<int>(d.socket)), 0);
            fds_.push_back(static_cast<int>(d.socket));
        } else {
            EXPECT_EQ(d.tag, 11u);
            EXPECT_EQ(d.socket, static_cast<std::uint32_t>(l));
        }
    }
}

TEST_F(SmtSock, ConnectByAddressAndRefusedConnect)
{
    int port = 0;
    int l = listen_any(&port);
    close(l); // now nothing listens there: the connect is refused
    send_smtsock_connect(SEND_TO(sock_), 0, "TCP", "", "", static_cast<std::uint16_t>(port), INADDR_LOOPBACK,
                         21);
    ASSERT_TRUE(run_until(1));
    ASSERT_EQ(g_probe_events[0].name, "SOCK_ERROR");
    auto [text, done] = as_error(g_probe_events[0]);
    EXPECT_EQ(text, std::strerror(ECONNREFUSED));
    EXPECT_EQ(done.socket, 0u);
    EXPECT_EQ(done.tag, 21u);
}

TEST_F(SmtSock, DescriptorsAbove1024AreServed)
{
    tcp_pair p = pair();
    int high = fcntl(p.agent_side, F_DUPFD, 1500);
    ASSERT_GE(high, 1500);
    fds_.push_back(high);
    ASSERT_EQ(write(p.peer, "high", 4), 4);
    send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(high), 100, 1, 1);
    send_smtsock_write(SEND_TO(sock_), 0, static_cast<std::uint32_t>(high), 5, "back!", 2);
    ASSERT_TRUE(run_until(2));
    for (const auto &e : g_probe_events)
        if (e.name == "SOCK_READ_OK")
            EXPECT_EQ(as_read_reply(e).data, "high");
        else
            EXPECT_EQ(e.name, "SOCK_WRITE_OK");
    EXPECT_EQ(read_all(p.peer, 5), "back!");
}

// A read pending on a descriptor that is closed and reused must never get
// the new connection's data.
TEST_F(SmtSock, ClosedDescriptorTakesItsRequestsAlong)
{
    for (bool through_layer : {true, false}) {
        SCOPED_TRACE(through_layer);
        TearDown();
        SetUp();
        tcp_pair old_pair = pair();
        int number = old_pair.agent_side;
        send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(number), 100, 1, 1);
        // Let the agent take the request, then swap the descriptor.
        while (smt_step() == 1) {
        }
        tcp_pair fresh = make_pair();
        if (through_layer)
            close_socket(number);
        else
            close(number);
        ASSERT_EQ(dup2(fresh.agent_side, number), number);
        close(fresh.agent_side);
        fds_.push_back(fresh.peer);
        ASSERT_EQ(write(fresh.peer, "new data", 8), 8);
        // The closed socket's reader is told at once; through the layer the
        // request went with the socket and nothing comes.
        if (through_layer)
            EXPECT_FALSE(run_until(1, 0.7));
        else
            EXPECT_TRUE(run_until(1));
        for (const auto &e : g_probe_events) {
            read_reply r = as_read_reply(e);
            EXPECT_EQ(r.name, "SOCK_CLOSED"); // the old requester learns its socket is gone
            EXPECT_EQ(r.data, "");
        }
        // The new connection's data are still there for its own reader.
        char buf[16];
        EXPECT_EQ(recv(number, buf, sizeof buf, MSG_DONTWAIT), 8);
    }
}

// An agent asks, then closes its socket before the agent has seen the
// request; the number stays free or another file takes it at once (a
// worker's temporary file).  The request dies with the socket: no reply,
// no byte read from or written to the file, and no look at the number.
TEST_F(SmtSock, RequestSentBeforeItsSocketClosedDiesWithIt)
{
    static const char kText[] = "never";
    using sender = void (*)(const smt_qid *to, std::uint32_t sock);
#define FROM_PROBE(to) to, &g_probe_qid, nullptr, nullptr, nullptr, 0
    const std::pair<const char *, sender> requests[] = {
        {"READ",
         [](const smt_qid *to, std::uint32_t s) { send_smtsock_read(FROM_PROBE(to), 0, s, 100, 1, 1); }},
        {"READR",
         [](const smt_qid *to, std::uint32_t s) { send_smtsock_readr(FROM_PROBE(to), 0, s, 100, 1, 1); }},
        {"READH",
         [](const smt_qid *to, std::uint32_t s) { send_smtsock_readh(FROM_PROBE(to), 0, s, 100, 1, 1); }},
        {"INPUT", [](const smt_qid *to, std::uint32_t s) { send_smtsock_input(FROM_PROBE(to), 0, s, 1); }},
        {"OUTPUT", [](const smt_qid *to, std::uint32_t s) { send_smtsock_output(FROM_PROBE(to), 5, s, 1); }},
        {"WRITE",
         [](const smt_qid *to, std::uint32_t s) { send_smtsock_write(FROM_PROBE(to), 5, s, 5, kText, 1); }},
        {"WRITEH",
         [](const smt_qid *to, std::uint32_t s) { send_smtsock_writeh(FROM_PROBE(to), 5, s, 5, kText, 1); }},
        {"WRITEP",
         [](const smt_qid *to, std::uint32_t s) { send_smtsock_writep(FROM_PROBE(to), 5, s, 5, kText, 1); }},
        {"FLUSH", [](const smt_qid *to, std::uint32_t s) { send_smtsock_flush(FROM_PROBE(to), s); }},
    };
#undef FROM_PROBE
    // Sockets of the layer, as the servers' connections are.
    auto layer_pair = [this] {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        fds_.push_back(ends[1]);
        return tcp_pair{sock_adopt(ends[0]), ends[1]};
    };
    for (bool taken : {false, true})
        for (const auto &[name, send] : requests) {
            SCOPED_TRACE(std::string(name) + (taken ? ", number taken by a file" : ", number free"));
            TearDown();
            SetUp();
            tcp_pair old_pair = layer_pair();
            const int number = old_pair.agent_side;
            // The agent takes its events in order: the reply to a later
            // request shows the earlier one was dealt with.
            tcp_pair marker = layer_pair();
            ASSERT_EQ(write(old_pair.peer, "old", 3), 3);
            send(&sock_, static_cast<std::uint32_t>(number));
            close_socket(number);
            if (taken) {
                char path[] = "/tmp/smtsock_test_XXXXXX";
                int file = mkstemp(path);
                ASSERT_GE(file, 0);
                unlink(path);
                ASSERT_EQ(write(file, "keep", 4), 4);
                ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
                if (file != number) { // most often it is the lowest number free
                    ASSERT_EQ(dup2(file, number), number);
                    close(file);
                }
                fds_.push_back(number);
            }
            ASSERT_EQ(write(marker.peer, "m", 1), 1);
            send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(marker.agent_side), 100, 1, 99);
            const smtsock_counts before = smtsock_stats();
            ASSERT_TRUE(run_until(1));
            close_socket(marker.agent_side);
            for (const auto &e : g_probe_events) {
                EXPECT_EQ(e.name, "SOCK_READ_OK");
                EXPECT_EQ(as_read_reply(e).tag, 99u);
            }
            const smtsock_counts after = smtsock_stats();
            EXPECT_EQ(after.outlived_requests - before.outlived_requests, 1u);
            EXPECT_EQ(after.identity_looks, before.identity_looks);
            if (taken) {
                struct stat st {
                };
                ASSERT_EQ(fstat(number, &st), 0);
                EXPECT_EQ(st.st_size, 4);
                EXPECT_EQ(lseek(number, 0, SEEK_CUR), 0);
            }
        }
}

// A pass looks at what changed: a connection read after read, beside many
// that wait in silence, makes no epoll call after its first and remakes
// only its own poll entry, however many others are watched.  A socket
// closed through the layer leaves the epoll set without a call, and a new
// socket under its number is watched and served.
TEST_F(SmtSock, PollSetFollowsTheRequestsThatChange)
{
    constexpr int kSilent = 60;
    constexpr int kRounds = 10;
    for (int i = 0; i < kSilent; ++i) {
        tcp_pair q = pair();
        send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(q.agent_side), 100, 1,
                          static_cast<std::uint32_t>(1000 + i));
    }
    tcp_pair p = pair();
    const auto active = static_cast<std::uint32_t>(p.agent_side);
    int rounds = 0;
    smtsock_counts first{};
    g_probe_on_event = [&](smt_thread *, const probe_event &e) {
        ASSERT_EQ(as_read_reply(e).socket, active);
        if (++rounds == 1)
            first = smtsock_stats();
        if (rounds > kRounds) {
            smt_request_shutdown();
            return;
        }
        ASSERT_EQ(write(p.peer, "x", 1), 1);
        send_smtsock_read(SEND_TO(sock_), 0, active, 100, 1, 7);
    };
    ASSERT_EQ(write(p.peer, "x", 1), 1);
    send_smtsock_read(SEND_TO(sock_), 0, active, 100, 1, 7);
    ASSERT_TRUE(run_kernel(kQuiet, &g_probe_moves));
    ASSERT_EQ(rounds, kRounds + 1);
    const smtsock_counts last = smtsock_stats();
    EXPECT_EQ(last.epoll_changes, first.epoll_changes);
    EXPECT_LE(last.entries_made - first.entries_made, 3u * kRounds);
    EXPECT_LT(last.entries_made - first.entries_made, static_cast<std::uint64_t>(kSilent));
}

TEST_F(SmtSock, SocketClosedThroughTheLayerLeavesWithoutACall)
{
    int port = 0;
    int l = listen_any(&port);
    fds_.push_back(l);
    // Sockets of the layer, as the servers' accepted ones are.
    auto layer_pair = [&] {
        int peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        fds_.push_back(peer);
        int a = accept_socket(l);
        EXPECT_GT(a, 0);
        return tcp_pair{a, peer};
    };
    tcp_pair old_pair = layer_pair();
    const int number = old_pair.agent_side;
    int fresh = -1;
    g_probe_on_event = [&](smt_thread *, const probe_event &e) {
        if (g_probe_events.size() == 1) {
            const smtsock_counts before = smtsock_stats();
            close_socket(number);
            EXPECT_EQ(smtsock_stats().epoll_changes, before.epoll_changes);
            // Most often the same number again.
            tcp_pair next = layer_pair();
            fresh = next.agent_side;
            ASSERT_EQ(write(next.peer, "b", 1), 1);
            send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(fresh), 100, 1, 2);
            return;
        }
        EXPECT_EQ(as_read_reply(e).data, "b");
        smt_request_shutdown();
    };
    ASSERT_EQ(write(old_pair.peer, "a", 1), 1);
    send_smtsock_read(SEND_TO(sock_), 0, static_cast<std::uint32_t>(number), 100, 1, 1);
    ASSERT_TRUE(run_kernel(kQuiet, &g_probe_moves));
    ASSERT_EQ(g_probe_events.size(), 2u);
    close_socket(fresh);
}

} // namespace

// Tests the transfer agent: blocks, files, conversions and limits.
#include "server/kernel/smttran.h"

#include "probe.h"
#include "server/kernel/smtmsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using namespace std::string_literals;

struct tcp_pair {
    int agent_side; // non-blocking, served by the socket agent
    int peer;       // blocking, driven by the test
};

tcp_pair make_pair()
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    EXPECT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof sin;
    getsockname(l, reinterpret_cast<sockaddr *>(&sin), &len);
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    int a = accept(l, nullptr, nullptr);
    close(l);
    fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
    return {a, peer};
}

// Everything the peer can read until the other side closes.
std::string read_to_end(int fd)
{
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[65536];
    long n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

struct reply {
    std::string name;
    std::uint32_t size = 0; // PUTF, GETF, PUTB, PUTH
    std::string data;       // GETB, GETH, or the error text
};

reply decode_reply(const probe_event &e)
{
    reply r{e.name, 0, {}};
    const void *body = e.body.data();
    std::size_t size = e.body.size();
    if (e.name == "TRAN_PUTF_OK" || e.name == "TRAN_GETF_OK" || e.name == "TRAN_PUTH_OK") {
        tran_putf_ok_msg *msg = nullptr;
        EXPECT_EQ(decode_tran_putf_ok(body, size, &msg), 0);
        r.size = msg ? msg->size : 0;
        free_tran_putf_ok(&msg);
    } else if (e.name == "TRAN_PUTB_OK") {
        tran_putb_ok_msg *msg = nullptr;
        EXPECT_EQ(decode_tran_putb_ok(body, size, &msg), 0);
        r.size = msg ? msg->size : 0;
        free_tran_putb_ok(&msg);
    } else if (e.name == "TRAN_GETB_OK") {
        tran_getb_ok_msg *msg = nullptr;
        EXPECT_EQ(decode_tran_getb_ok(body, size, &msg), 0);
        if (msg && msg->data)
            r.data.assign(reinterpret_cast<char *>(msg->data), msg->size);
        free_tran_getb_ok(&msg);
    } else if (e.name == "TRAN_GETH_OK") {
        tran_geth_ok_msg *msg = nullptr;
        EXPECT_EQ(decode_tran_geth_ok(body, size, &msg), 0);
        if (msg && msg->data)
            r.data.assign(reinterpret_cast<char *>(msg->data), msg->size);
        free_tran_geth_ok(&msg);
    } else if (e.name == "TRAN_ERROR") {
        tran_error_msg *msg = nullptr;
        EXPECT_EQ(decode_tran_error(body, size, &msg), 0);
        r.data = msg ? msg->message : "";
        free_tran_error(&msg);
    }
    return r;
}

class SmtTran : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/jx-smttran-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        start();
    }
    void TearDown() override
    {
        stop();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void start()
    {
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smttran_init(), 0);
        tran_ = smt_lookup_thread("smttran", "")->queue->qid;
        probe_init({"TRAN_PUTB_OK", "TRAN_GETB_OK", "TRAN_PUTH_OK", "TRAN_GETH_OK", "TRAN_PUTF_OK",
                    "TRAN_GETF_OK", "TRAN_CLOSED", "TRAN_ERROR"});
    }
    void stop()
    {
        smt_term();
        for (int fd : fds_)
            close(fd);
        fds_.clear();
    }
    // A fresh kernel for the next case of a table.
    void restart()
    {
        stop();
        start();
    }

    tcp_pair pair()
    {
        tcp_pair p = make_pair();
        fds_.push_back(p.agent_side);
        fds_.push_back(p.peer);
        return p;
    }
    void close_agent_side(tcp_pair &p)
    {
        std::erase(fds_, p.agent_side);
        close(p.agent_side);
    }

    // Runs until the probe holds n replies.
    bool run_until(std::size_t n, double seconds = 10)
    {
        g_probe_on_event = [n](smt_thread *, const probe_event &) {
            if (g_probe_events.size() >= n)
                smt_request_shutdown();
        };
        return run_kernel(seconds);
    }
    reply only_reply()
    {
        EXPECT_EQ(g_probe_events.size(), 1u);
        return g_probe_events.empty() ? reply{} : decode_reply(g_probe_events[0]);
    }

    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
    smt_qid tran_{0, 0};
    std::vector<int> fds_;
};

#define TO_TRAN &tran_, &g_probe_qid, nullptr, nullptr, nullptr, 0
#define SOCKET(p) static_cast<std::uint32_t>((p).agent_side)

TEST(SmtTranText, ConversionsKeepEveryOtherByte)
{
    struct {
        std::string in, to_net, to_ascii;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n", "a\nb\n"},
        {"a\r\nb", "a\r\nb", "a\nb"},
        {"x\0y\n"s, "x\0y\r\n"s, "x\0y\n"s}, // a NUL byte is data
        {"\x1a\r", "", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        std::string out(2 * c.in.size() + 1, '?');
        auto *in = reinterpret_cast<const unsigned char *>(c.in.data());
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        EXPECT_EQ(std::string(out.data(), smttran_ascii_to_net(in, c.in.size(), o)), c.to_net);
        EXPECT_EQ(std::string(out.data(), smttran_net_to_ascii(in, c.in.size(), o)), c.to_ascii);
    }
    // A step of line feeds only doubles without wrapping a 16-bit count.
    std::string lf(32767, '\n'), out(65534, 0);
    EXPECT_EQ(smttran_ascii_to_net(reinterpret_cast<const unsigned char *>(lf.data()), lf.size(),
                                   reinterpret_cast<unsigned char *>(out.data())),
              65534u);
}

// The kernel can end before the agent's threads had a turn (a restart at
// once after the start): their end closes no descriptor they never opened.
// Descriptor 0 closed here went to the next listening socket, which the
// socket agent takes for "no socket", so that service never accepted.
TEST_F(SmtTran, KernelEndingBeforeTheFirstTurnClosesNoDescriptor)
{
    if (fcntl(0, F_GETFD) < 0) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
    restart();
    restart();
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "descriptor 0 was closed";
}

TEST_F(SmtTran, PutFileSendsTheRangeAsked)
{
    std::string data(1000, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    const std::string lines = "one\ntwo\r\n\x1athree\n";
    const std::string empty;
    struct {
        const char *name;
        const std::string *content;
        std::uint16_t text;
        std::uint32_t start, end;
        std::string expect;
    } cases[] = {
        {"whole file", &data, 0, 0, SMTTRAN_TO_END, data},
        {"empty file", &empty, 0, 0, SMTTRAN_TO_END, ""},
        {"bytes 100 to 199", &data, 0, 100, 199, data.substr(100, 100)},
        {"a range that ends at 0", &data, 0, 0, 0, data.substr(0, 1)},
        {"from 990 to the end", &data, 0, 990, SMTTRAN_TO_END, data.substr(990)},
        {"end beyond the file", &data, 0, 998, 5000, data.substr(998)},
        {"start beyond the file", &data, 0, 2000, SMTTRAN_TO_END, ""},
        {"end before start", &data, 0, 10, 5, ""},
        {"text mode", &lines, 1, 0, SMTTRAN_TO_END, "one\r\ntwo\r\nthree\r\n"},
        {"text mode from 4", &lines, 1, 4, SMTTRAN_TO_END, "two\r\nthree\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        write_file(path("f"), *c.content);
        tcp_pair p = pair();
        send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), c.text, c.start, c.end, "");
        ASSERT_TRUE(run_until(1));
        reply r = only_reply();
        EXPECT_EQ(r.name, "TRAN_PUTF_OK");
        EXPECT_EQ(r.size, c.expect.size());
        close_agent_side(p);
        EXPECT_EQ(read_to_end(p.peer), c.expect);
    }
}

// A file much larger than the socket takes at once reaches a reader that
// starts late, whole and in order; a reader that goes away in the middle
// ends the transfer with TRAN_CLOSED.
TEST_F(SmtTran, LargeFileWaitsForTheSocket)
{
    std::string data(6 * 1024 * 1024 + 17, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + i / 4096);
    write_file(path("big"), data);
    for (bool reader_stays : {true, false}) {
        SCOPED_TRACE(reader_stays);
        restart();
        tcp_pair p = pair();
        int small = 16384;
        setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string got;
        std::thread peer([&] {
            std::this_thread::sleep_for(300ms);
            if (reader_stays) {
                got = read_to_end(p.peer);
                return;
            }
            char buf[4096];
            EXPECT_GT(recv(p.peer, buf, sizeof buf, 0), 0);
            linger hard{1, 0}; // reset: the sender's next write fails
            setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            std::erase(fds_, p.peer);
            close(p.peer);
        });
        send_smttran_put_file(TO_TRAN, SOCKET(p), path("big").c_str(), 0, 0, SMTTRAN_TO_END, "");
        bool ok = run_until(1, 20);
        if (reader_stays)
            close_agent_side(p);
        peer.join();
        ASSERT_TRUE(ok);
        reply r = only_reply();
        if (reader_stays) {
            EXPECT_EQ(r.name, "TRAN_PUTF_OK");
            EXPECT_EQ(r.size, data.size());
            EXPECT_TRUE(got == data) << got.size();
        } else {
            EXPECT_EQ(r.name, "TRAN_CLOSED");
        }
    }
}

// While a file is being sent, a look-up of the agent's unnamed thread (how
// the FTP data agent finds the transfer agent) still finds the master, not
// the file's own unnamed thread.
TEST_F(SmtTran, LookUpFindsTheMasterWhileAFileIsSent)
{
    write_file(path("big"), std::string(4 * 1024 * 1024, 'x'));
    tcp_pair p = pair();
    int small = 16384;
    setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_smttran_put_file(TO_TRAN, SOCKET(p), path("big").c_str(), 0, 0, SMTTRAN_TO_END, "");
    smt_agent *agent = smt_lookup_agent("smttran");
    ASSERT_NE(agent, nullptr);
    const int threads = agent->cur_threads;
    // The file counts from its open, a step or two after its thread.
    for (int i = 0; i < 100 && (agent->cur_threads == threads || smttran_files_held(SOCKET(p)) == 0); ++i)
        if (smt_step() != 1)
            smt_deliver_events();
    ASSERT_EQ(agent->cur_threads, threads + 1);
    ASSERT_EQ(smttran_files_held(SOCKET(p)), 1);
    smt_thread *found = smt_lookup_thread("smttran", "");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->queue->qid.ident, tran_.ident);
    EXPECT_EQ(smt_agent_queue("smttran").ident, tran_.ident);
}

// How many descriptors of this process are open on the file.
int open_copies(const std::string &file)
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        long n = readlink(link, target, sizeof target - 1);
        count += n > 0 && std::string(target, static_cast<std::size_t>(n)) == file;
    }
    return count;
}

// A peer that reset the connection before the transfer's first step: that
// very step meets the reset, in whatever state the transfer is then, and
// the transfer still answers its requester and closes its file.
TEST_F(SmtTran, PeerResetBeforeTheFirstStepIsAnsweredAndTheFileClosed)
{
    write_file(path("f"), std::string(1 << 20, 'x'));
    struct {
        const char *name;
        bool get;
        std::uint16_t text;
        std::uint32_t end;
    } cases[] = {
        {"sent straight from the file", false, 0, SMTTRAN_TO_END},
        {"a range sent straight from the file", false, 0, 999},
        {"sent as text", false, 1, SMTTRAN_TO_END},
        {"received", true, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        tcp_pair p = pair();
        linger hard{1, 0};
        setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        std::erase(fds_, p.peer);
        close(p.peer);
        pollfd reset{p.agent_side, POLLIN, 0};
        ASSERT_EQ(poll(&reset, 1, 10000), 1);
        if (c.get)
            send_smttran_get_file(TO_TRAN, SOCKET(p), path("f").c_str(), c.text, 0, 0, 0, SMTTRAN_NO_LIMIT,
                                  "");
        else
            send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), c.text, 0, c.end, "");
        ASSERT_TRUE(run_until(1));
        reply r = only_reply();
        EXPECT_TRUE(r.name == "TRAN_CLOSED" || r.name == "TRAN_ERROR") << r.name;
        EXPECT_EQ(open_copies(path("f")), 0);
    }
}

// A descriptor handed over with a PUT_FILE is what is sent, even when its
// name leads to another file by now; the agent closes every descriptor
// handed to it: after its transfer, when a second one replaces it, and when
// the kernel ends before a transfer took it.
TEST_F(SmtTran, HandedOverDescriptorIsSentAndClosed)
{
    auto swapped_open = [this] {
        write_file(path("f"), "checked");
        int fd = open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
        write_file(path("g"), "swapped in");
        EXPECT_EQ(rename(path("g").c_str(), path("f").c_str()), 0);
        return fd;
    };
    struct {
        const char *name;
        std::uint32_t end;
    } cases[] = {{"sent straight from the file", SMTTRAN_TO_END}, {"a range", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        int fd = swapped_open();
        tcp_pair p = pair();
        send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), 0, 0, c.end, "");
        smttran_hand_over(SOCKET(p), path("f").c_str(), fd);
        ASSERT_TRUE(run_until(1));
        EXPECT_EQ(only_reply().name, "TRAN_PUTF_OK");
        close_agent_side(p);
        EXPECT_EQ(read_to_end(p.peer), std::string("checked").substr(0, c.end == 3 ? 4 : 7));
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the handed descriptor stays open";
    }

    restart();
    int first = swapped_open();
    int second = open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
    smttran_hand_over(77, path("f").c_str(), first);
    EXPECT_NE(fcntl(first, F_GETFD), -1);
    smttran_hand_over(77, path("f").c_str(), second);
    EXPECT_EQ(fcntl(first, F_GETFD), -1) << "the replaced descriptor stays open";
    stop();
    EXPECT_EQ(fcntl(second, F_GETFD), -1) << "the kernel's end left the descriptor open";
    start();
}

// A lead handed over with the descriptor goes out ahead of the file's
// bytes, which alone count as sent; a transfer in text refuses one and
// sends nothing.
TEST_F(SmtTran, HandedOverLeadGoesAheadOfTheFile)
{
    struct {
        const char *name;
        const char *file;
        std::uint16_t text;
        std::uint32_t end;
        const char *reply;
        const char *sent;
    } cases[] = {
        {"whole file", "body", 0, SMTTRAN_TO_END, "TRAN_PUTF_OK", "HEAD\r\n\r\nbody"},
        {"range", "body", 0, 1, "TRAN_PUTF_OK", "HEAD\r\n\r\nbo"},
        {"empty file", "", 0, SMTTRAN_TO_END, "TRAN_PUTF_OK", "HEAD\r\n\r\n"},
        {"text", "body", 1, SMTTRAN_TO_END, "TRAN_ERROR", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        write_file(path("f"), c.file);
        int fd = open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
        tcp_pair p = pair();
        send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), c.text, 0, c.end, "");
        smttran_hand_over(SOCKET(p), path("f").c_str(), fd, 30, "HEAD\r\n\r\n");
        ASSERT_TRUE(run_until(1));
        reply r = only_reply();
        EXPECT_EQ(r.name, c.reply);
        if (r.name == "TRAN_PUTF_OK") {
            EXPECT_EQ(r.size, std::string(c.sent).size() - 8);
        }
        close_agent_side(p);
        EXPECT_EQ(read_to_end(p.peer), c.sent);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the handed descriptor stays open";
    }
}

// A sender may take the transfer's first step itself (smttran_send_step):
// a file the socket takes whole needs no transfer, and what is left (the
// lead's rest, the file from where the step stopped) goes by the transfer,
// so that the peer reads the lead and the range once each, in order.
TEST_F(SmtTran, FirstStepTakenByTheSenderAndTheRestHandedOver)
{
    std::string data(1024 * 1024 + 5, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 1000);
    write_file(path("f"), data);
    const std::string small_lead = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string large_lead(300 * 1024, 'h'); // more than a full socket takes at once
    struct {
        const char *name;
        const std::string &lead;
        std::uint32_t from, to;
        bool whole; // the step alone sends everything
    } cases[] = {
        {"small file, whole", small_lead, 0, 999, true},
        {"range inside, whole", small_lead, 5, 1004, true},
        {"large file: the rest by the transfer", small_lead, 0, static_cast<std::uint32_t>(data.size() - 1),
         false},
        {"lead not taken whole", large_lead, 0, 999, false},
        {"empty range", small_lead, 10, 9, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        tcp_pair p = pair();
        int small = 16384;
        setsockopt(p.agent_side, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        int fd = open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
        smttran_step step{
            c.lead.data(), static_cast<std::uint32_t>(c.lead.size()), 0, fd, c.from, std::uint64_t{c.to} + 1,
            false};
        smttran_send_step(p.agent_side, &step);
        const bool whole = step.lead_sent == step.lead_size && step.position >= step.limit;
        EXPECT_EQ(whole, c.whole) << step.lead_sent << " of the lead, the file up to " << step.position;
        EXPECT_EQ(step.full, !c.whole) << "a step that stopped short found the socket full";
        std::string got;
        std::thread peer([&] { got = read_to_end(p.peer); });
        if (whole) {
            close(fd);
        } else {
            send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), 0,
                                  static_cast<std::uint32_t>(step.position), c.to, "");
            // The transfer waits for the full socket before its first send.
            smttran_hand_over(SOCKET(p), path("f").c_str(), fd, 30,
                              std::string_view(c.lead).substr(step.lead_sent), step.full);
            EXPECT_TRUE(run_until(1, 20));
            EXPECT_EQ(only_reply().name, "TRAN_PUTF_OK");
        }
        close_agent_side(p);
        peer.join();
        const std::string want = c.lead + (c.to >= c.from ? data.substr(c.from, c.to - c.from + 1) : "");
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST_F(SmtTran, TextSendOfOnlyCarriageReturnsSendsNothing)
{
    write_file(path("f"), std::string(40000, '\r'));
    tcp_pair p = pair();
    send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), 1, 0, SMTTRAN_TO_END, "");
    ASSERT_TRUE(run_until(1));
    reply r = only_reply();
    EXPECT_EQ(r.name, "TRAN_PUTF_OK");
    EXPECT_EQ(r.size, 0u);
}

TEST_F(SmtTran, PutFileThatCannotBeOpened)
{
    tcp_pair p = pair();
    send_smttran_put_file(TO_TRAN, SOCKET(p), path("missing/").c_str(), 0, 0, SMTTRAN_TO_END, "");
    ASSERT_TRUE(run_until(1));
    reply r = only_reply();
    EXPECT_EQ(r.name, "TRAN_ERROR");
    EXPECT_EQ(r.data, std::strerror(ENOENT));
}

// A name is opened as its caller resolved it: a link in any segment ends
// the transfer instead of leading to its target, for sending and receiving.
TEST_F(SmtTran, FileNamesThroughALinkAreRefused)
{
    mkdir(path("real").c_str(), 0700);
    write_file(path("real/f"), "target");
    symlink(path("real").c_str(), path("dirlink").c_str());
    symlink(path("real/f").c_str(), path("filelink").c_str());
    for (const std::string &name : {path("filelink"), path("dirlink/f")}) {
        SCOPED_TRACE(name);
        restart();
        tcp_pair p = pair();
        send_smttran_put_file(TO_TRAN, SOCKET(p), name.c_str(), 0, 0, SMTTRAN_TO_END, "");
        ASSERT_TRUE(run_until(1));
        reply r = only_reply();
        EXPECT_EQ(r.name, "TRAN_ERROR");
        EXPECT_EQ(r.data, std::strerror(ELOOP));
        restart();
        tcp_pair q = pair();
        ASSERT_EQ(write(q.peer, "new", 3), 3);
        shutdown(q.peer, SHUT_WR);
        send_smttran_get_file(TO_TRAN, SOCKET(q), name.c_str(), 0, 0, 0, 0, SMTTRAN_NO_LIMIT, "");
        ASSERT_TRUE(run_until(1));
        EXPECT_EQ(only_reply().name, "TRAN_ERROR");
        EXPECT_EQ(file_text(path("real/f")), "target");
    }
}

TEST_F(SmtTran, GetFileStoresUpToTheMaximum)
{
    const std::string sent = "line 1\r\nline\0 2\r\n"s;
    struct {
        const char *name;
        std::uint16_t text, append;
        std::uint32_t max;
        std::string before;
        std::string reply_name;
        std::uint32_t reply_size;
        std::string error, stored;
    } cases[] = {
        {"binary, no limit", 0, 0, SMTTRAN_NO_LIMIT, "old contents", "TRAN_GETF_OK", 17, "", sent},
        {"text drops CR only", 1, 0, SMTTRAN_NO_LIMIT, "", "TRAN_GETF_OK", 15, "", "line 1\nline\0 2\n"s},
        {"append", 0, 1, SMTTRAN_NO_LIMIT, "old:", "TRAN_GETF_OK", 17, "", "old:" + sent},
        {"exactly the maximum", 0, 0, 17, "", "TRAN_GETF_OK", 17, "", sent},
        {"cut at 10", 0, 0, 10, "", "TRAN_ERROR", 0, "10 bytes stored", sent.substr(0, 10)},
        {"maximum 0", 0, 0, 0, "", "TRAN_ERROR", 0, "0 bytes stored", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        write_file(path("in"), c.before);
        tcp_pair p = pair();
        ASSERT_EQ(write(p.peer, sent.data(), sent.size()), static_cast<long>(sent.size()));
        shutdown(p.peer, SHUT_WR);
        send_smttran_get_file(TO_TRAN, SOCKET(p), path("in").c_str(), c.text, 0, 0, c.append, c.max, "");
        ASSERT_TRUE(run_until(1));
        reply r = only_reply();
        EXPECT_EQ(r.name, c.reply_name);
        if (!c.error.empty()) {
            EXPECT_NE(r.data.find(c.error), std::string::npos) << r.data;
        } else {
            EXPECT_EQ(r.size, c.reply_size);
        }
        EXPECT_EQ(file_text(path("in")), c.stored);
    }
}

TEST_F(SmtTran, BlocksTravelWithTheirLengthPrefix)
{
    tcp_pair p = pair();
    send_smttran_put_block(TO_TRAN, SOCKET(p), 3, "abc", "");
    send_smttran_put_huge(TO_TRAN, SOCKET(p), 2, "xy", "");
    ASSERT_TRUE(run_until(2));
    ASSERT_EQ(g_probe_events.size(), 2u);
    EXPECT_EQ(decode_reply(g_probe_events[0]).name, "TRAN_PUTB_OK");
    EXPECT_EQ(decode_reply(g_probe_events[0]).size, 3u);
    EXPECT_EQ(decode_reply(g_probe_events[1]).name, "TRAN_PUTH_OK");
    EXPECT_EQ(decode_reply(g_probe_events[1]).size, 2u);
    close_agent_side(p);
    EXPECT_EQ(read_to_end(p.peer), "\0\3abc\0\0\0\2xy"s);
}

TEST_F(SmtTran, GetBlockReadsWhatThePrefixAnnounces)
{
    tcp_pair p = pair();
    const std::string wire = "\0\5hello"s + "\0\0\0\3abc"s;
    ASSERT_EQ(write(p.peer, wire.data(), wire.size()), static_cast<long>(wire.size()));
    send_smttran_get_block(TO_TRAN, SOCKET(p), "");
    ASSERT_TRUE(run_until(1));
    reply r = only_reply();
    EXPECT_EQ(r.name, "TRAN_GETB_OK");
    EXPECT_EQ(r.data, "hello");

    restart();
    p = pair();
    ASSERT_EQ(write(p.peer, "\0\0\0\3abc", 7), 7);
    send_smttran_get_huge(TO_TRAN, SOCKET(p), "");
    ASSERT_TRUE(run_until(1));
    r = only_reply();
    EXPECT_EQ(r.name, "TRAN_GETH_OK");
    EXPECT_EQ(r.data, "abc");
}

TEST_F(SmtTran, HugeBlockAnnouncedTooLargeIsRefused)
{
    tcp_pair p = pair();
    ASSERT_EQ(write(p.peer, "\xff\xff\xff\xf0xyz", 7), 7);
    send_smttran_get_huge(TO_TRAN, SOCKET(p), "");
    ASSERT_TRUE(run_until(1));
    reply r = only_reply();
    EXPECT_EQ(r.name, "TRAN_ERROR");
}

TEST_F(SmtTran, PeerClosingDuringABlockGivesClosed)
{
    tcp_pair p = pair();
    ASSERT_EQ(write(p.peer, "\0\x09part", 6), 6);
    shutdown(p.peer, SHUT_WR);
    send_smttran_get_block(TO_TRAN, SOCKET(p), "");
    ASSERT_TRUE(run_until(1));
    EXPECT_EQ(only_reply().name, "TRAN_CLOSED");
}

TEST_F(SmtTran, CommitWaitsForTransfersInProgress)
{
    tcp_pair p = pair();
    // The receive ends only when the peer closes, after the commit was asked.
    send_smttran_get_file(TO_TRAN, SOCKET(p), path("in").c_str(), 0, 0, 0, 0, SMTTRAN_NO_LIMIT, "");
    send_tran_commit(TO_TRAN);
    std::thread peer([&] {
        std::this_thread::sleep_for(1500ms);
        (void)!write(p.peer, "data", 4);
        shutdown(p.peer, SHUT_WR);
    });
    bool ok = run_until(2, 15);
    peer.join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(g_probe_events.size(), 2u);
    EXPECT_EQ(g_probe_events[0].name, "TRAN_GETF_OK");
    EXPECT_EQ(g_probe_events[1].name, "TRAN_CLOSED");
}

TEST_F(SmtTran, CommitWithNothingLeftAnswersAtOnce)
{
    send_tran_commit(TO_TRAN);
    ASSERT_TRUE(run_until(1, 5));
    EXPECT_EQ(only_reply().name, "TRAN_CLOSED");
}

TEST_F(SmtTran, ClearingPipesDuringATransferLiftsTheLimit)
{
    write_file(path("f"), std::string(100000, 'x'));
    tcp_pair p = pair();
    std::thread peer([&] { EXPECT_EQ(read_to_end(p.peer).size(), 100000u); });
    // At 1000 bytes a second the file would take minutes; the transfer
    // holds its pipe by name and goes on unlimited once the pipes are gone.
    send_smttran_pipe_create(TO_TRAN, "slow", 1000, 1000);
    send_smttran_put_file(TO_TRAN, SOCKET(p), path("f").c_str(), 0, 0, SMTTRAN_TO_END, "slow");
    // The probe asks the timer for an alarm and clears the pipes when it
    // comes, in the kernel's own turn.
    smt_declare_method(smt_lookup_agent("probe"), "TIME_ALARM", 0, 0);
    smt_qid timer = smt_lookup_thread("smttime", "")->queue->qid;
    send_smttime_alarm(&timer, &g_probe_qid, nullptr, nullptr, nullptr, 0, 0, 150, 0, nullptr);
    g_probe_on_event = [this](smt_thread *, const probe_event &e) {
        if (e.name == "TIME_ALARM")
            send_smttran_clear_pipes(TO_TRAN);
        else
            smt_request_shutdown();
    };
    bool ok = run_kernel(15);
    close_agent_side(p);
    peer.join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(g_probe_events.size(), 2u);
    EXPECT_EQ(g_probe_events[0].name, "TIME_ALARM");
    reply r = decode_reply(g_probe_events[1]);
    EXPECT_EQ(r.name, "TRAN_PUTF_OK");
    EXPECT_EQ(r.size, 100000u);
}

TEST_F(SmtTran, ShutdownEndsEveryThreadWithoutReplies)
{
    tcp_pair p = pair();
    send_smttran_get_file(TO_TRAN, SOCKET(p), path("in").c_str(), 0, 0, 0, 0, SMTTRAN_NO_LIMIT, "");
    send_smttran_get_block(TO_TRAN, SOCKET(pair()), "");
    EXPECT_FALSE(run_kernel(1.0)); // ended by the watchdog's SIGTERM
    EXPECT_TRUE(g_probe_events.empty());
    EXPECT_EQ(smt_lookup_agent("smttran")->cur_threads, 0);
}

} // namespace

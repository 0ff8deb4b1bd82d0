// Tests the DNS agent: shared lookups, the hosts file, caching and referrals.
#include "server/web/smtrdns.h"

#include "dns_packets.h"
#include "server/kernel/dnsmsg.h"
#include "server/kernel/tests/probe.h"
#include "server/web/rdns_resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace dnstest;

// A name server on a loopback address, answering from a function in a
// thread of its own.  The function gets the query and returns the answer
// (empty: no answer).
class fake_server
{
  public:
    struct query {
        std::string name; // dotted
        unsigned type;
        bool recursion;
    };
    using answer_fn = std::function<bytes(const bytes &query, const fake_server::query &q)>;

    // before: a datagram sent ahead of each answer (none: nothing).
    fake_server(const char *address, std::uint16_t port, answer_fn answer, answer_fn before = nullptr)
        : answer_(std::move(answer)), before_(std::move(before))
    {
        // Port 0 lets the kernel pick a free port, so getsockname reads back the one it gave and
        // port() hands it to the test. With a fixed port, as the second server of a referral
        // needs, port_ is the same number again.
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        inet_pton(AF_INET, address, &sin.sin_addr);
        // A failed bind is kept as a flag and not asserted, because gtest's ASSERT macros cannot
        // return from a constructor. A caller that needs a certain port looks at bound() and may
        // try another.
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
        socklen_t len = sizeof sin;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        // The receive gives up after 50 ms, so serve() comes back to look at stop_ even when no
        // query arrives; without this the destructor's join could wait for ever.
        timeval tv{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { serve(); });
    }
    ~fake_server()
    {
        // The thread is joined before the descriptor is closed. Closed earlier, the number could
        // be given to another file while serve() still reads from it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    std::uint16_t port() const { return port_; }
    // Returns a copy made under the lock, since serve() may append to the list while the test
    // looks at it.
    std::vector<query> queries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }

  private:
    void serve()
    {
        while (!stop_) {
            unsigned char buffer[1536];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            long n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // A DNS header takes 12 bytes. A timeout gives -1 and lands here too, which leads back
            // to the test of stop_.
            if (n < 12)
                continue;
            bytes in(buffer, buffer + n);
            // The lowest bit of the third header byte is the "recursion desired" flag.
            query q{"", 0, (in[2] & 1) != 0};
            std::size_t at = 12;
            // A name is a row of labels, each a length byte and its text, ended by a zero byte: 1
            // '7' 1 '2' 0 becomes "7.2". The loop stops on that zero byte, with at pointing to it.
            while (at < in.size() && in[at]) {
                if (!q.name.empty())
                    q.name += '.';
                q.name.append(reinterpret_cast<const char *>(&in[at + 1]), in[at]);
                at += 1 + in[at];
            }
            // The type follows the zero byte, high byte first, so the bytes 0 and 12 give 12,
            // which is PTR. A query cut off before it keeps type 0.
            if (at + 3 <= in.size())
                q.type = static_cast<unsigned>(in[at + 1] << 8 | in[at + 2]);
            {
                // The query is recorded before the answer goes out, so a test that has its reply
                // is sure to find the query in queries().
                std::lock_guard<std::mutex> lock(mutex_);
                queries_.push_back(q);
            }
            if (before_) {
                bytes first = before_(in, q);
                sendto(fd_, first.data(), first.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
            }
            bytes out = answer_(in, q);
            if (!out.empty())
                sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }

    int fd_ = -1;
    bool bound_ = false;
    std::uint16_t port_ = 0;
    answer_fn answer_;
    answer_fn before_;
    // Atomic because the destructor sets it in the test's thread while serve() reads it in its
    // own.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<query> queries_;
    std::thread thread_;
};

std::uint16_t id_of(const bytes &query)
{
    return static_cast<std::uint16_t>(query[0] << 8 | query[1]);
}

// Returns the encoded name from the end of the header through its closing zero byte, without type
// and class. For "7.2.0.192.in-addr.arpa" that is 24 bytes: labels of 2, 2, 2, 4, 8 and 5 bytes
// and the zero.
bytes question_of(const bytes &query)
{
    std::size_t at = 12;
    while (at < query.size() && query[at])
        at += 1 + query[at];
    return bytes(query.begin() + 12, query.begin() + static_cast<long>(at) + 1);
}

// A PTR answer naming the address asked for.
fake_server::answer_fn ptr_answer(const std::string &host, unsigned flags = 0x8580)
{
    return [host, flags](const bytes &in, const fake_server::query &q) {
        // The default flags 0x8580 mark an authoritative response with recursion desired and
        // available. The query's own recursion bit is added for callers whose flags lack it.
        // Offset 12 is where the question's name starts, right after the header.
        return message(id_of(in), flags | (q.recursion ? 0x0100 : 0), question_of(in), PTR,
                       {{pointer(12), PTR, 300, name(host)}});
    };
}

fake_server::answer_fn nxdomain()
{
    return [](const bytes &in, const fake_server::query &) {
        // The flags differ from those of a good answer in the low four bits: response code 3 says
        // that the name does not exist.
        return message(id_of(in), 0x8583, question_of(in), PTR, {},
                       {{name("in-addr.arpa"), SOA, 60,
                         bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}});
    };
}

// What a test compares of one reply event. Address, name and tag keep their empty values for
// events other than HOST_NAME and HOST_IP.
struct reply {
    std::string event;
    std::uint32_t address = 0; // host byte order
    std::string name;
    std::uint32_t tag = 0;
};

reply decode(const probe_event &e)
{
    reply r;
    r.event = e.name;
    if (e.name == "HOST_NAME" || e.name == "HOST_IP") {
        // The pointer stays null if decoding fails; the expectation then reports it and the check
        // below keeps the test from reading through it.
        host_name_msg *msg = nullptr;
        EXPECT_EQ(decode_host_name(e.body.data(), e.body.size(), &msg), 0);
        if (msg) {
            r.address = msg->address;
            r.name = msg->host_name ? msg->host_name : "";
            r.tag = msg->tag;
            free_host_name(&msg);
        }
    }
    return r;
}

class SmtRdns : public ::testing::Test
{
  protected:
    std::string hosts;

    void SetUp() override
    {
        // An array and not a literal, because mkstemp writes the name it chose over the X's.
        char pattern[] = "/tmp/rdns_hosts_XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        hosts = pattern;
        // The lines cover an indented comment, a comment after the names and an alias, "pbx", that
        // stands on two lines with different addresses.
        std::ofstream(hosts) << "# test hosts\n10.9.8.7   pbx.local pbx   # the PBX\n  # 10.0.0.1 commented\n"
                                "10.9.8.8 other pbx\n";
        smtrdns_set_hosts_file(hosts.c_str());
        ASSERT_EQ(smt_init(), 0);
        probe_init({"HOST_NAME", "HOST_IP", "HOST_END", "HOST_ERROR", "HOST_TIMEOUT"});
    }
    void TearDown() override
    {
        // The hosts path, the resolver path and the port are settings of the whole process, so
        // they are put back here or the next test would start with them.
        smt_term();
        smtrdns_set_hosts_file(nullptr);
        dns_set_test_paths(nullptr, 0);
        std::remove(hosts.c_str());
    }

    // Starts the agent with the given servers on the fake port.
    void start(std::uint16_t port, const char *primary, const char *secondary = "", int recurse = 1)
    {
        // The resolv.conf path leads nowhere, which keeps the machine's own name servers out of
        // the test. With a null primary no server is set at all.
        dns_set_test_paths("/nonexistent/resolv.conf", port);
        if (primary)
            dns_set_name_servers(primary, secondary, recurse, 0);
        ASSERT_EQ(smtrdns_init(), 0);
        master_ = smt_lookup_thread("smtrdns", "")->queue->qid;
    }

    void ask_name(const char *text, std::uint32_t tag, std::uint32_t address = 0)
    {
        ASSERT_EQ(send_smtrdns_get_host_name(&master_, &g_probe_qid, nullptr, nullptr, nullptr, 0, address,
                                             text, tag),
                  0);
    }
    void ask_ip(const char *name, std::uint32_t tag)
    {
        ASSERT_EQ(send_smtrdns_get_host_ip(&master_, &g_probe_qid, nullptr, nullptr, nullptr, 0, name, tag),
                  0);
    }

    // The hook runs at each event and asks for shutdown once n events are recorded. More than n
    // may have come by then, so callers check the size of the result before they index it.
    std::vector<reply> run_until(std::size_t n, double seconds = 10)
    {
        g_probe_on_event = [n](smt_thread *, const probe_event &) {
            if (g_probe_events.size() >= n)
                smt_request_shutdown();
        };
        EXPECT_TRUE(run_kernel(seconds)) << "no " << n << " replies in time";
        std::vector<reply> out;
        for (const probe_event &e : g_probe_events)
            out.push_back(decode(e));
        return out;
    }

    smt_qid master_{0, 0};
};

TEST_F(SmtRdns, RequestersOfOneSubjectShareOneLookup)
{
    fake_server server("127.0.0.1", 0, ptr_answer("client.example.test"));
    ASSERT_TRUE(server.bound());
    start(server.port(), "127.0.0.1");
    // Both requests are sent before the kernel runs, so the second one meets the lookup that the
    // first one started.
    ask_name("192.0.2.7", 7);
    ask_name("192.0.2.7", 8);
    auto replies = run_until(2);
    ASSERT_EQ(replies.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(replies[i].event, "HOST_NAME");
        EXPECT_EQ(replies[i].name, "client.example.test");
        EXPECT_EQ(replies[i].address, 0xC0000207u); // made from the text
    }
    // The two replies may come in either order, so the tags are checked by their sum, 7 + 8.
    EXPECT_EQ(replies[0].tag + replies[1].tag, 15u);
    auto queries = server.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].name, "7.2.0.192.in-addr.arpa");
    EXPECT_EQ(queries[0].type, PTR);
    EXPECT_TRUE(queries[0].recursion);
}

TEST_F(SmtRdns, HostsFileAnswersWithoutQueries)
{
    // The server would answer with a wrong name, so a query sent in spite of the hosts file shows
    // in the reply as well as in the query count.
    fake_server server("127.0.0.1", 0, ptr_answer("wrong.example"));
    start(server.port(), "127.0.0.1");
    ask_name("10.9.8.7", 1);
    ask_ip("pbx", 2); // the first line that names it wins
    ask_ip("other", 3);
    auto replies = run_until(3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].event, "HOST_NAME");
    EXPECT_EQ(replies[0].name, "pbx.local");
    EXPECT_EQ(replies[1].event, "HOST_IP");
    EXPECT_EQ(replies[1].address, 0x0A090807u);
    EXPECT_EQ(replies[1].name, "pbx");
    EXPECT_EQ(replies[2].address, 0x0A090808u);
    EXPECT_TRUE(server.queries().empty());
}

TEST_F(SmtRdns, NotFoundEndsTheLookup)
{
    fake_server server("127.0.0.1", 0, nxdomain());
    start(server.port(), "127.0.0.1"); // secondary empty: the all-ones address, which fails
    ask_name("192.0.2.99", 1);
    auto replies = run_until(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].event, "HOST_END");
    EXPECT_EQ(server.queries().size(), 1u);
}

TEST_F(SmtRdns, CachedFailureWithinOneRun)
{
    fake_server server("127.0.0.1", 0, nxdomain());
    start(server.port(), "127.0.0.1");
    ask_name("192.0.2.99", 1);
    // The second request is sent from inside the first reply's event, when that lookup is over. It
    // therefore cannot share the lookup, and a single query in total means that the failure was
    // remembered.
    g_probe_on_event = [this](smt_thread *, const probe_event &) {
        if (g_probe_events.size() == 1)
            ask_name("192.0.2.99", 2); // after the first lookup has ended
        else
            smt_request_shutdown();
    };
    ASSERT_TRUE(run_kernel(10));
    ASSERT_EQ(g_probe_events.size(), 2u);
    EXPECT_EQ(g_probe_events[1].name, "HOST_END");
    EXPECT_EQ(server.queries().size(), 1u);
}

TEST_F(SmtRdns, ReferralIsFollowed)
{
    // The first server refers to a second one on another loopback address,
    // on the same port: the kernel's choice for the first one may be taken
    // on the second address, then another one is tried.
    const auto referral = [](const bytes &in, const fake_server::query &) {
        return message(id_of(in), 0x8080, question_of(in), PTR, {},
                       {{name("2.0.192.in-addr.arpa"), NS, 600, name("ns.example.test")}},
                       {{name("ns.example.test"), A, 600, ipv4(127, 0, 0, 2)}});
    };
    std::unique_ptr<fake_server> first_server, second_server;
    for (int attempt = 0; attempt < 20 && !(second_server && second_server->bound()); ++attempt) {
        second_server.reset();
        // The new first server is bound before the old one is destroyed, so the kernel cannot hand
        // out the same port again and each attempt tries a new one on 127.0.0.2.
        first_server = std::make_unique<fake_server>("127.0.0.1", 0, referral);
        const std::uint16_t port = first_server->port();
        second_server = std::make_unique<fake_server>("127.0.0.2", port, ptr_answer("referred.example.test"));
    }
    ASSERT_TRUE(second_server->bound());
    fake_server &first = *first_server, &second = *second_server;
    start(first.port(), "127.0.0.1");
    ask_name("192.0.2.5", 4);
    auto replies = run_until(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].event, "HOST_NAME");
    EXPECT_EQ(replies[0].name, "referred.example.test");
    EXPECT_EQ(first.queries().size(), 1u);
    ASSERT_EQ(second.queries().size(), 1u);
    EXPECT_EQ(second.queries()[0].name, "5.2.0.192.in-addr.arpa");
}

TEST_F(SmtRdns, ServerWithoutRecursionIsAskedAgainWithoutIt)
{
    // 0x8400 marks an authoritative response without the "recursion available" bit. The first
    // answer already holds the name, yet two queries are expected: one with recursion and one
    // without.
    fake_server server("127.0.0.1", 0, ptr_answer("plain.example.test", 0x8400)); // no RA
    start(server.port(), "127.0.0.1");
    ask_name("192.0.2.6", 1);
    auto replies = run_until(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].name, "plain.example.test");
    auto queries = server.queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_TRUE(queries[0].recursion);
    EXPECT_FALSE(queries[1].recursion);
    EXPECT_EQ(dns_name_servers.entry[0].recursion, 0); // never asked for it again
}

TEST_F(SmtRdns, ForgedAnswerIsIgnored)
{
    // An answer with the wrong id arrives first, then the real one.
    fake_server server(
        "127.0.0.1", 0, ptr_answer("real.example.test"), [](const bytes &in, const fake_server::query &) {
            // The exclusive or flips eight bits of the id, so it differs from the real one
            // whatever that is. The question matches, which leaves the id as the sign that the
            // answer is not the agent's.
            return message(static_cast<std::uint16_t>(id_of(in) ^ 0x5555), 0x8580, question_of(in), PTR,
                           {{pointer(12), PTR, 300, name("forged.example")}});
        });
    start(server.port(), "127.0.0.1");
    ask_name("192.0.2.8", 1);
    auto replies = run_until(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].name, "real.example.test");
    // Still one query: the wrong answer neither ended the wait nor made the agent ask again.
    EXPECT_EQ(server.queries().size(), 1u);
}

TEST_F(SmtRdns, AddressOfAName)
{
    fake_server server("127.0.0.1", 0, [](const bytes &in, const fake_server::query &) {
        return message(id_of(in), 0x8580, question_of(in), A, {{pointer(12), A, 60, ipv4(192, 0, 2, 77)}});
    });
    start(server.port(), "127.0.0.1");
    ask_ip("www.example.test", 9);
    auto replies = run_until(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].event, "HOST_IP");
    EXPECT_EQ(replies[0].address, 0xC000024Du);
    EXPECT_EQ(replies[0].name, "www.example.test");
    EXPECT_EQ(replies[0].tag, 9u);
    ASSERT_EQ(server.queries().size(), 1u);
    EXPECT_EQ(server.queries()[0].type, A);
}

TEST_F(SmtRdns, ErrorsStillAnswerEveryRequester)
{
    // No name server at all, and a request without any subject.
    start(0, nullptr);
    // This request has a good subject but no server to ask; the next one has neither text nor
    // address. Both must get HOST_ERROR, or a requester would wait without end.
    ask_name("192.0.2.1", 1);
    ask_name("", 2);
    auto replies = run_until(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].event, "HOST_ERROR");
    EXPECT_EQ(replies[1].event, "HOST_ERROR");
}

TEST_F(SmtRdns, RefusingServersEndTheLookup)
{
    // Each server refuses at once: the port is held by a socket connected
    // to itself, which takes no datagram from anyone else (the kernel
    // answers "port unreachable"), and no other program can bind it
    // meanwhile (a port found free and closed again could be).
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    getsockname(holder, reinterpret_cast<sockaddr *>(&sin), &len);
    ASSERT_EQ(connect(holder, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    // Primary and secondary are the same refusing port, so the lookup has to get past two refusals
    // before it ends.
    start(ntohs(sin.sin_port), "127.0.0.1", "127.0.0.1");
    ask_name("192.0.2.50", 1, 0xC0000232u);
    auto replies = run_until(1);
    // The holder is closed after the run; closed sooner, the port would be free for another
    // program during the lookup.
    close(holder);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].event, "HOST_END");
}

} // namespace

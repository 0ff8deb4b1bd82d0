/*
 * Sends batches of texts over real local socket pairs and compares both the reported results and
 * the bytes that arrive. A test fills an array of items, each with a socket, a chain of iovec
 * pieces and a result slot, and passes it to send_fanout_with along with a number of helpers. The
 * items only point at chains and texts owned by the test, so these must not move before the call
 * returns. Results are read and the sockets drained after that.
 */
#include "server/base/send_fanout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

// Socket pairs: the first end of each is sent on, the second read.
struct pairs {
    explicit pairs(int n)
    {
        for (int i = 0; i < n; ++i) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
                ADD_FAILURE() << "socketpair";
            ends.push_back({fds[0], fds[1]});
        }
    }
    // An end the test has closed is marked -1 and skipped, since its number may by then belong to
    // another open file.
    ~pairs()
    {
        for (auto [a, b] : ends) {
            close(a);
            if (b >= 0)
                close(b);
        }
    }
    // Takes what has already arrived and never waits: recv returns -1 on an empty socket and 0 on
    // a closed one, and both end the loop. It is therefore meaningful only after the send call has
    // returned.
    std::string read_all(int i)
    {
        std::string got;
        char buffer[65536];
        for (long n;
             (n = recv(ends[static_cast<std::size_t>(i)].second, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
    std::vector<std::pair<int, int>> ends;
};

TEST(SendFanout, EveryClientGetsItsOwnTextsWholeAndInOrder)
{
    // (clients, helpers): alone, too few for a helper, one helper, all of them.
    const struct {
        int clients, helpers;
    } cases[] = {{1, 3}, {20, 3}, {100, 1}, {500, 3}, {500, 0}};
    for (const auto &row : cases) {
        SCOPED_TRACE(testing::Message() << row.clients << " clients, " << row.helpers << " helpers");
        // 500 clients need 1000 descriptors at once, close to the common limit of 1024 per
        // process. The pairs are closed at the end of each row, before the next one opens its own.
        pairs p(row.clients);
        std::vector<std::string> heads, tails;
        std::vector<std::vector<iovec>> chains(static_cast<std::size_t>(row.clients));
        std::vector<send_fanout_item> items;
        const std::string common = "incomingcall from=\"10300000042\"\n";
        for (int i = 0; i < row.clients; ++i) {
            heads.push_back("state" + std::to_string(i) + " ");
            // Tail lengths vary from 1 to 7 bytes, so a result stored for the wrong client would
            // often show as a wrong size.
            tails.push_back(std::string(static_cast<std::size_t>(i % 7), 'x') + "\n");
        }
        // A second loop, because pointers are taken here: growing the vectors of strings would
        // move short texts, which are stored inside the string objects.
        for (int i = 0; i < row.clients; ++i) {
            auto &chain = chains[static_cast<std::size_t>(i)];
            // The middle piece is the same memory for all clients. iovec has no const form, hence
            // the cast; sending only reads from it.
            chain = {{heads[static_cast<std::size_t>(i)].data(), heads[static_cast<std::size_t>(i)].size()},
                     {const_cast<char *>(common.data()), common.size()},
                     {tails[static_cast<std::size_t>(i)].data(), tails[static_cast<std::size_t>(i)].size()}};
            items.push_back({p.ends[static_cast<std::size_t>(i)].first, chain.data(), 3, -1});
        }
        // Several batches in a row reuse the same helpers.
        for (int round = 0; round < 3; ++round) {
            send_fanout_with(items.data(), items.size(), row.helpers);
            // Each round drains the sockets, so the next one starts with empty buffers and its
            // bytes cannot mix with old ones.
            for (int i = 0; i < row.clients; ++i) {
                const std::string want =
                    heads[static_cast<std::size_t>(i)] + common + tails[static_cast<std::size_t>(i)];
                ASSERT_EQ(items[static_cast<std::size_t>(i)].result, static_cast<long>(want.size())) << i;
                ASSERT_EQ(p.read_all(i), want) << i;
            }
        }
    }
}

TEST(SendFanout, AGoneOrFullPeerIsReportedAndHoldsNoOneElseUp)
{
    pairs p(200);
    // Client 3's reader is gone; client 5 has a full socket; client 7 has room for part.
    close(p.ends[3].second);
    p.ends[3].second = -1;
    // With such a small send buffer, one megabyte cannot fit while nobody reads, which makes both
    // the full and the partial case certain.
    int small = 4096;
    setsockopt(p.ends[5].first, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string filler(1 << 20, 'f');
    // Keeps sending until the socket takes nothing more and send returns -1.
    while (send(p.ends[5].first, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
    }
    setsockopt(p.ends[7].first, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string line = "callinglog\n";
    const std::string big(1 << 20, 'b');
    std::vector<iovec> one{{const_cast<char *>(line.data()), line.size()}};
    std::vector<iovec> large{{const_cast<char *>(big.data()), big.size()}};
    std::vector<send_fanout_item> items;
    for (int i = 0; i < 200; ++i)
        items.push_back(
            {p.ends[static_cast<std::size_t>(i)].first, i == 7 ? large.data() : one.data(), 1, 0});
    send_fanout_with(items.data(), items.size(), 3);
    // A failure is reported as the negated errno value of that item, and the call itself goes on
    // with the others.
    EXPECT_EQ(items[3].result, -EPIPE); // and no SIGPIPE ended the test
    EXPECT_EQ(items[5].result, -EAGAIN);
    // A partial send reports the number of bytes taken, so a caller has to compare it with the
    // full length to notice the missing rest.
    EXPECT_GT(items[7].result, 0);
    EXPECT_LT(items[7].result, static_cast<long>(big.size()));
    // The sample includes the direct neighbours of the three troubled clients as well as the last
    // item.
    for (int i : {0, 1, 2, 4, 6, 8, 100, 199}) {
        EXPECT_EQ(items[static_cast<std::size_t>(i)].result, static_cast<long>(line.size())) << i;
        EXPECT_EQ(p.read_all(i), line) << i;
    }
}

} // namespace

// Tests the SSL message bodies byte for byte and their checks.
#include "server/kernel/sslmsg.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

// Copies the encoded body into a vector and frees the buffer, so each encode call can reuse the
// same pointer without leaking the previous body.
bytes take(unsigned char *buffer, std::size_t size)
{
    bytes out(buffer, buffer + size);
    jx_free(buffer);
    return out;
}

TEST(SslMsg, BodiesByteForByte)
{
    unsigned char *b = nullptr;
    std::size_t n = encode_ssl_open(&b, "ssl.cfg");
    EXPECT_EQ(take(b, n), (bytes{'s', 's', 'l', '.', 'c', 'f', 'g', 0}));
    n = encode_ssl_open_ok(&b, 5443);
    // Multi-byte numbers go high byte first: 5443 is 0x1543, so the port takes the two bytes 0x15
    // and 0x43.
    EXPECT_EQ(take(b, n), (bytes{0x15, 0x43}));
    n = encode_ssl_accepted(&b, 12, "admin", "", 3);
    // An empty text still costs its terminator: after the 'n' come the zero ending "admin", the
    // zero of the empty text, then 3 in two bytes.
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 12, 'a', 'd', 'm', 'i', 'n', 0, 0, 0, 3}));
    n = encode_ssl_read_request(&b, 12);
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 12}));
    n = encode_ssl_read_ok(&b, 2, "hi");
    EXPECT_EQ(take(b, n), (bytes{0, 2, 'h', 'i'}));
    n = encode_ssl_write_request(&b, 0, 12, 2, "hi", 9);
    // The layout is timeout in two bytes, socket in four, size in two, the data without a
    // terminator, then the tag in four.
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 0, 0, 12, 0, 2, 'h', 'i', 0, 0, 0, 9}));
    n = encode_ssl_write_ok(&b, 12, 9);
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 12, 0, 0, 0, 9}));
    n = encode_ssl_put_slice(&b, 12, "/f", 1, 2);
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 12, '/', 'f', 0, 0, 0, 0, 1, 0, 0, 0, 2}));
    n = encode_ssl_put_slice_ok(&b, 100);
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 100}));
    n = encode_ssl_error(&b, 1);
    EXPECT_EQ(take(b, n), (bytes{0, 0, 0, 1}));
}

TEST(SslMsg, DecodeChecksTheBody)
{
    unsigned char *b = nullptr;
    std::size_t n = encode_ssl_write_request(&b, 5, 12, 3, "abc", 9);
    ssl_write_request_msg *msg = nullptr;
    ASSERT_EQ(decode_ssl_write_request(b, n, &msg), 0);
    EXPECT_EQ(msg->timeout, 5);
    EXPECT_EQ(msg->socket, 12u);
    // Stops the test on a wrong size, so the memcmp below cannot read past the data.
    ASSERT_EQ(msg->size, 3);
    EXPECT_EQ(std::memcmp(msg->data, "abc", 3), 0);
    EXPECT_EQ(msg->tag, 9u);
    free_ssl_write_request(&msg);
    // The full body is 2 + 4 + 2 + 3 + 4 = 15 bytes, so every prefix from 0 to 14 bytes must be
    // refused, even one lacking just the last tag byte.
    for (std::size_t cut = 0; cut < n; ++cut)
        EXPECT_EQ(decode_ssl_write_request(b, cut, &msg), -1) << cut;
    jx_free(b);

    // A null text is encoded like an empty one and decodes to "", not to a null pointer.
    n = encode_ssl_accepted(&b, 12, "admin", nullptr, 3);
    ssl_accepted_msg *acc = nullptr;
    ASSERT_EQ(decode_ssl_accepted(b, n, &acc), 0);
    EXPECT_STREQ(acc->user, "admin");
    EXPECT_STREQ(acc->text, "");
    free_ssl_accepted(&acc);
    jx_free(b);
}

TEST(SslMsg, BodilessEventsAreEmpty)
{
    ASSERT_EQ(smt_init(), 0);
    smt_queue *q = smt_create_queue(nullptr, 0);
    EXPECT_EQ(send_ssl_close(&q->qid, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(send_ssl_restart(&q->qid, nullptr, nullptr, nullptr, nullptr, 0), 0);
    // Both events wait in the one queue, so this list must follow the order of the sends above.
    for (const char *name : {"SSL_CLOSE", "SSL_RESTART"}) {
        smt_event *e = smt_accept_event(q, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, name);
        EXPECT_EQ(e->body_size, 0u);
        smt_destroy_event(e);
    }
    smt_term();
}

} // namespace

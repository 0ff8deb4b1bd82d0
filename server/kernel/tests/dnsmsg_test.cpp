// Tests the DNS lookup message bodies byte for byte and their senders.
#include "server/kernel/dnsmsg.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

TEST(DnsMsg, BodiesByteForByte)
{
    unsigned char *buffer = nullptr;
    // A lookup by text alone: address 0, the dotted text, tag 0.
    std::size_t size = encode_smtrdns_get_host_name(&buffer, 0, "10.0.0.1", 0);
    // Seventeen bytes in all: four of address, eight characters of text and their NUL, four of
    // tag. Numbers take four bytes each, most significant byte first, with no padding after the
    // text.
    EXPECT_EQ(bytes(buffer, buffer + size),
              (bytes{0, 0, 0, 0, '1', '0', '.', '0', '.', '0', '.', '1', 0, 0, 0, 0, 0}));
    smtrdns_get_host_name_msg *ask = nullptr;
    ASSERT_EQ(decode_smtrdns_get_host_name(buffer, size, &ask), 0);
    EXPECT_EQ(ask->address, 0u);
    EXPECT_STREQ(ask->address_text, "10.0.0.1");
    free_smtrdns_get_host_name(&ask);
    // One byte less cuts the tag. The decoder then returns -1 and leaves ask null, so this path
    // has nothing to free.
    EXPECT_EQ(decode_smtrdns_get_host_name(buffer, size - 1, &ask), -1);
    EXPECT_EQ(ask, nullptr);
    jx_free(buffer);

    // Each encode call hands out a fresh buffer, so the one before must be freed with jx_free
    // before the pointer is used again.
    size = encode_smtrdns_get_host_ip(&buffer, "pbx", 0x01020304);
    EXPECT_EQ(bytes(buffer, buffer + size), (bytes{'p', 'b', 'x', 0, 1, 2, 3, 4}));
    jx_free(buffer);

    size = encode_host_name(&buffer, 0x0A000001, "pbx.local", 77);
    // Address 4, "pbx.local" 9 and its NUL, tag 4: 18 bytes.
    EXPECT_EQ(size, 4u + 10u + 4u);
    host_name_msg *answer = nullptr;
    ASSERT_EQ(decode_host_name(buffer, size, &answer), 0);
    EXPECT_EQ(answer->address, 0x0A000001u);
    EXPECT_STREQ(answer->host_name, "pbx.local");
    EXPECT_EQ(answer->tag, 77u);
    free_host_name(&answer);
    // A name without its NUL is refused.
    EXPECT_EQ(decode_host_name(buffer, 4 + 9, &answer), -1);
    jx_free(buffer);
}

TEST(DnsMsg, SendersNameTheirEvents)
{
    ASSERT_EQ(smt_init(), 0);
    smt_queue *q = smt_create_queue(nullptr, 0);
    send_smtrdns_get_host_name(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 0, "1.2.3.4", 0);
    send_smtrdns_get_host_ip(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, "pbx", 1);
    send_host_name(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, "a", 2);
    send_host_ip(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, "a", 2);
    // Events are taken from the queue in the order they were sent, so this list must follow the
    // order of the four sends above.
    for (const char *name : {"GET_HOST_NAME", "GET_HOST_IP", "HOST_NAME", "HOST_IP"}) {
        smt_event *e = smt_accept_event(q, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, name);
        // An accepted event belongs to the test, which has to destroy it once its name is checked.
        smt_destroy_event(e);
    }
    smt_term();
}

} // namespace

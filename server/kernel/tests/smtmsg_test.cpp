// Tests the core agents' message bodies: encoding, decoding and truncated bodies.
#include "server/kernel/smtmsg.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

// Copies an encoded body into a vector and frees the original, so a layout can be compared without
// leaking. The same ownership holds in all these tests: an encoder allocates a body that the
// caller releases with jx_free, and a decoder builds a separate record released by its own free
// function, which also nulls the pointer. Views differ, filling a record the caller supplies. The
// tests check exact bytes first, then round trips, refusal of shortened bodies, and the events
// that the senders queue.
bytes take(unsigned char *body, std::size_t size)
{
    bytes out(body, body + size);
    jx_free(body);
    return out;
}

TEST(SmtMsg, SetLogBody)
{
    unsigned char *body = nullptr;
    std::size_t size = encode_smtoper_set_log(&body, "xixlog", "server.log");
    // Each text carries its NUL: 6 + 1 for "xixlog" and 10 + 1 for "server.log" make 18.
    ASSERT_EQ(size, 18u);
    EXPECT_EQ(std::memcmp(body, "xixlog\0server.log\0", 18), 0);

    smtoper_set_log_msg *msg = nullptr;
    ASSERT_EQ(decode_smtoper_set_log(body, size, &msg), 0);
    EXPECT_STREQ(msg->agent_name, "xixlog");
    EXPECT_STREQ(msg->thread_name, "server.log");
    free_smtoper_set_log(&msg);
    EXPECT_EQ(msg, nullptr);
    free_smtoper_set_log(&msg); // an empty reference is left alone

    // A text sent as none arrives as an empty text.
    jx_free(body);
    // The body is now 8 bytes, "smtlog" with its NUL and a lone NUL for the null text. Dropping
    // one byte below therefore removes the second text's terminator, which is enough for a
    // refusal.
    size = encode_smtoper_set_log(&body, "smtlog", nullptr);
    ASSERT_EQ(decode_smtoper_set_log(body, size, &msg), 0);
    EXPECT_STREQ(msg->thread_name, "");
    free_smtoper_set_log(&msg);

    // A body cut short is refused and yields no record.
    EXPECT_EQ(decode_smtoper_set_log(body, size - 1, &msg), -1);
    EXPECT_EQ(msg, nullptr);
    jx_free(body);
}

// Byte layouts, one per body shape, written out by hand.
TEST(SmtMsg, BodiesByteForByte)
{
    // Shared by all the encode lambdas, which capture it by reference; each call points it at a
    // new body that take() then frees.
    unsigned char *b = nullptr;
    // The letters after each name give the field order. As the expected bytes show, d, w and B
    // take two bytes and q takes four, most significant byte first; s is a text with its NUL; m
    // and h are two-byte and four-byte counts for the block M or H that follows, which has no
    // terminator. The count 500 in CLOCK thus becomes 0, 0, 0x01, 0xF4.
    struct {
        const char *name;
        std::function<std::size_t()> encode;
        bytes expected;
    } cases[] = {
        {"READ dqddq",
         [&] { return encode_smtsock_read(&b, 30, 0x01020304, 1024, 1, 0xAABBCCDD); },
         {0, 30, 1, 2, 3, 4, 0x04, 0x00, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD}},
        {"READH dqqqq",
         [&] { return encode_smtsock_readh(&b, 0, 7, 0x10000, 0, 1); },
         {0, 0, 0, 0, 0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"WRITE dqmMq",
         [&] { return encode_smtsock_write(&b, 5, 9, 3, "abc", 2); },
         {0, 5, 0, 0, 0, 9, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2}},
        {"WRITEH dqhHq",
         [&] { return encode_smtsock_writeh(&b, 0, 9, 2, "xy", 0); },
         {0, 0, 0, 0, 0, 9, 0, 0, 0, 2, 'x', 'y', 0, 0, 0, 0}},
        {"INPUT dqq", [&] { return encode_smtsock_input(&b, 1, 2, 3); }, {0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
        {"CONNECT dsssdqq",
         [&] { return encode_smtsock_connect(&b, 30, "udp", nullptr, "", 53, 0x7F000001, 4); },
         {0, 30, 'u', 'd', 'p', 0, 0, 0, 0, 53, 0x7F, 0, 0, 1, 0, 0, 0, 4}},
        {"FLUSH q", [&] { return encode_smtsock_flush(&b, 0x1234); }, {0, 0, 0x12, 0x34}},
        {"SOCK_ERROR sqq", [&] { return encode_sock_error(&b, "Null read request", 0, 1); },
         [] {
             // The listed text ends in its own NUL, 18 bytes in all, and the two four-byte numbers
             // are appended after it.
             bytes e{'N', 'u', 'l', 'l', ' ', 'r', 'e', 'a', 'd', ' ', 'r', 'e', 'q', 'u', 'e', 's', 't', 0};
             e.insert(e.end(), {0, 0, 0, 0, 0, 0, 0, 1});
             return e;
         }()},
        {"SOCK_WRITE_OK qq", [&] { return encode_sock_done_reply(&b, 4, 5); }, {0, 0, 0, 4, 0, 0, 0, 5}},
        {"ALARM qqmM",
         [&] { return encode_smttime_alarm(&b, 1, 100, 2, "t!"); },
         {0, 0, 0, 1, 0, 0, 0, 100, 0, 2, 't', '!'}},
        {"CLOCK qqwmM",
         [&] { return encode_smttime_clock(&b, 0, 500, 3, 0, nullptr); },
         {0, 0, 0, 0, 0, 0, 0x01, 0xF4, 0, 3, 0, 0}},
        {"GET_FILE qsdqqBqs",
         [&] { return encode_smttran_get_file(&b, 6, "f", 1, 2, 3, 1, 0xFFFFFFFF, ""); },
         {0, 0, 0, 6, 'f', 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"TRAN_PUTB_OK d", [&] { return encode_tran_putb_ok(&b, 0x0102); }, {1, 2}},
        {"TRAN_GETH_OK hH", [&] { return encode_tran_geth_ok(&b, 1, "z"); }, {0, 0, 0, 1, 'z'}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Encoding is a statement of its own because it sets b. Nested in the call to take(), it
        // could run after b had been read, as C++ leaves the order of arguments open.
        std::size_t size = c.encode();
        EXPECT_EQ(take(b, size), c.expected);
    }
}

TEST(SmtMsg, DecodeRoundTripAndBlocks)
{
    unsigned char *body = nullptr;
    std::size_t size = encode_smtsock_connect(&body, 30, "TCP", "localhost", "81", 0, 0, 77);
    smtsock_connect_msg *c = nullptr;
    ASSERT_EQ(decode_smtsock_connect(body, size, &c), 0);
    EXPECT_EQ(c->timeout, 30);
    EXPECT_STREQ(c->type, "TCP");
    EXPECT_STREQ(c->host, "localhost");
    EXPECT_STREQ(c->service, "81");
    EXPECT_EQ(c->tag, 77u);
    // The record is freed apart from the body it came from; releasing one does not release the
    // other.
    free_smtsock_connect(&c);
    EXPECT_EQ(c, nullptr);
    jx_free(body);

    // A block of size 0 arrives as no block; the free skips it.
    size = encode_sock_read_reply(&body, 0, 3, 0, nullptr, 1);
    sock_read_reply_msg *r = nullptr;
    ASSERT_EQ(decode_sock_read_reply(body, size, &r), 0);
    EXPECT_EQ(r->size, 0);
    EXPECT_EQ(r->data, nullptr);
    free_sock_read_reply(&r);
    jx_free(body);

    size = encode_sock_read_reply(&body, 0, 3, 4, "data", 1);
    ASSERT_EQ(decode_sock_read_reply(body, size, &r), 0);
    // The string is built from the size field, since a block is counted and carries no NUL to stop
    // at.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r->data), r->size), "data");
    free_sock_read_reply(&r);
    jx_free(body);
}

// Every prefix of a valid body is refused without a record, and nothing
// allocated on the way is left behind (the sanitizer checks that).
TEST(SmtMsg, TruncatedBodiesAreRefused)
{
    unsigned char *body = nullptr;
    // The layout adds up to 34 bytes: 4 + 9 + 2 + 4 + 4 + 2 + 4 + 5. The lengths 0 to 33 therefore
    // cut inside and between all the fields, both texts included.
    std::size_t size = encode_smttran_get_file(&body, 6, "name.txt", 1, 2, 3, 1, 9, "pipe");
    for (std::size_t n = 0; n < size; ++n) {
        smttran_get_file_msg *msg = nullptr;
        EXPECT_EQ(decode_smttran_get_file(body, n, &msg), -1) << n;
        EXPECT_EQ(msg, nullptr);
    }
    jx_free(body);
    // This body has a counted block, so the cuts also leave a count of 5 with fewer than 5 bytes
    // behind it, or a whole block without its tag.
    size = encode_smtsock_write(&body, 0, 1, 5, "hello", 0);
    for (std::size_t n = 0; n < size; ++n) {
        smtsock_write_msg *msg = nullptr;
        EXPECT_EQ(decode_smtsock_write(body, n, &msg), -1) << n;
    }
    jx_free(body);
    // No body at all.
    tran_putf_ok_msg *none = nullptr;
    EXPECT_EQ(decode_tran_putf_ok(nullptr, 0, &none), -1);
}

// A viewed body reads as the decoded one; every prefix of it is refused
// and leaves the record empty.
TEST(SmtMsg, ViewedNumberBodies)
{
    unsigned char *body = nullptr;
    // The values have distinct bytes, so a swapped byte or field would show; 300 needs both bytes
    // of the timeout.
    std::size_t size = encode_smtsock_input(&body, 300, 0x01020304, 0x0a0b0c0d);
    smtsock_input_msg input{};
    ASSERT_EQ(view_smtsock_input(body, size, &input), 0);
    EXPECT_EQ(input.timeout, 300);
    EXPECT_EQ(input.socket, 0x01020304u);
    EXPECT_EQ(input.tag, 0x0a0b0c0du);
    for (std::size_t n = 0; n < size; ++n) {
        // The record starts with sevens so that the zero found afterwards proves the refused view
        // cleared it, and not that it was empty to begin with.
        smtsock_input_msg cut{7, 7, 7};
        EXPECT_EQ(view_smtsock_input(body, n, &cut), -1) << n;
        EXPECT_EQ(cut.socket, 0u) << n;
    }
    jx_free(body);

    size = encode_sock_done_reply(&body, 42, 9);
    sock_done_reply_msg done{};
    ASSERT_EQ(view_sock_done_reply(body, size, &done), 0);
    EXPECT_EQ(done.socket, 42u);
    EXPECT_EQ(done.tag, 9u);
    EXPECT_EQ(view_sock_done_reply(body, size - 1, &done), -1);
    EXPECT_EQ(view_sock_done_reply(nullptr, 0, &done), -1);
    jx_free(body);
}

TEST(SmtMsg, SendersCarryTheirEventNames)
{
    // The senders post to a real queue, so the kernel must be running; smt_term at the end of the
    // test matches this.
    ASSERT_EQ(smt_init(), 0);
    smt_queue *q = smt_create_queue(nullptr, 0);
    const smt_qid *to = &q->qid;
// Stands for the leading arguments that the senders share: the destination, then four null
// pointers and a zero.
#define NO_REPLY to, nullptr, nullptr, nullptr, nullptr, 0
    send_smtsock_read(NO_REPLY, 0, 1, 10, 0, 0);
    send_smtsock_readr(NO_REPLY, 0, 1, 10, 0, 0);
    send_smtsock_readrh(NO_REPLY, 0, 1, 10, 0, 0);
    send_smtsock_inputr(NO_REPLY, 0, 1, 0);
    send_sock_closed(NO_REPLY, 0, 1, 0, nullptr, 0);
    send_sock_timeout(NO_REPLY, 0, 1, 0, nullptr, 0);
    send_sock_output_ok(NO_REPLY, 1, 0);
    send_time_reply(NO_REPLY, 0, nullptr);
    send_tran_closed(NO_REPLY);
    send_smttran_clear_pipes(NO_REPLY);
#undef NO_REPLY
    std::vector<std::string> names;
    std::vector<std::uint32_t> sizes;
    // No step is run, so the events stay queued until taken here. The loop ends when the queue
    // gives null, and each event taken must be destroyed by the taker.
    while (smt_event *e = smt_accept_event(q, nullptr)) {
        names.push_back(e->name);
        sizes.push_back(e->body_size);
        smt_destroy_event(e);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"READ", "READR", "READRH", "INPUTR", "SOCK_CLOSED", "SOCK_TIMEOUT",
                                        "SOCK_OUTPUT_OK", "TIME_REPLY", "TRAN_CLOSED", "CLEAR_PIPES"}));
    // The sizes follow from the fields: READ is 2 + 4 + 2 + 2 + 4 = 14, while READRH has four-byte
    // counts and comes to 18. SOCK_CLOSED with no data still carries its two-byte count, giving
    // 12, and TIME_REPLY is nothing but such a count.
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{14, 14, 18, 10, 12, 12, 8, 2, 0, 0}));
    smt_term();
}

TEST(SmtMsg, PointerWriteCarriesAHandleRedeemedOnce)
{
    static const char data[] = "caller's memory";
    unsigned char *body = nullptr;
    std::size_t size = encode_smtsock_writep(&body, 0, 3, sizeof data, data, 1);
    // The size does not depend on the data: 2 bytes of timeout and four numbers of 4 bytes each.
    // The memory itself is not copied into the body.
    ASSERT_EQ(size, 18u);
    smtsock_writep_msg *msg = nullptr;
    ASSERT_EQ(decode_smtsock_writep(body, size, &msg), 0);
    EXPECT_NE(msg->address, 0u);
    // Taking the handle gives back the very pointer that was sent and uses the handle up, so the
    // second take yields null. Zero is never a valid handle, as the check above requires.
    EXPECT_EQ(smtsock_writep_take(msg->address), data);
    EXPECT_EQ(smtsock_writep_take(msg->address), nullptr);
    EXPECT_EQ(smtsock_writep_take(0), nullptr);
    free_smtsock_writep(&msg);
    jx_free(body);
}

} // namespace

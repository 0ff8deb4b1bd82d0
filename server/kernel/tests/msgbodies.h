// Recorded bodies of the message families: each case encodes fixed values
// and sends them, and both must give the bytes recorded here.  The sender's
// event name and reply names are checked on the queued event.  Numbers are
// chosen distinct per field so that a field out of place shows.
#pragma once

#include "server/kernel/smtlib.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// The reply arguments every sender in a case gets.
#define MSG_REPLIES to, from, "ACCEPT", "REJECT", "EXPIRE", 7

struct msg_body_case {
    const char *event; // the sender's event; none for an encoder without one
    std::function<std::size_t(unsigned char **)> encode;             // none: the event has no body
    std::function<int(const smt_qid *to, const smt_qid *from)> send; // none: no sender
    const char *hex;                                                 // the body, two digits a byte
};

// A family's encoder and one of its senders with the same values.
#define MSG_BODY(event, family, sender, hex, ...)                                                            \
    msg_body_case                                                                                            \
    {                                                                                                        \
        event, [](unsigned char **b) { return encode_##family(b, __VA_ARGS__); },                            \
            [](const smt_qid *to, const smt_qid *from) { return send_##sender(MSG_REPLIES, __VA_ARGS__); },  \
            hex                                                                                              \
    }
// An encoder without a sender.
#define MSG_ENCODED(family, hex, ...)                                                                        \
    msg_body_case                                                                                            \
    {                                                                                                        \
        nullptr, [](unsigned char **b) { return encode_##family(b, __VA_ARGS__); }, nullptr, hex             \
    }
// An event without a body.
#define MSG_NO_BODY(event, sender)                                                                           \
    msg_body_case                                                                                            \
    {                                                                                                        \
        event, nullptr, [](const smt_qid *to, const smt_qid *from) { return send_##sender(MSG_REPLIES); },   \
            ""                                                                                               \
    }

inline std::string msg_hex(const unsigned char *data, std::size_t size)
{
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        out += digits;
    }
    return out;
}

template <std::size_t N> void msg_check_bodies(const msg_body_case (&cases)[N])
{
    ASSERT_EQ(smt_init(), 0);
    smt_queue *queue = smt_create_queue(nullptr, 0);
    smt_queue *sender = smt_create_queue(nullptr, 0); // gets the accept replies
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event ? c.event : "(encoder only)");
        if (c.encode) {
            unsigned char *body = nullptr;
            std::size_t size = c.encode(&body);
            EXPECT_EQ(msg_hex(body, size), c.hex);
            jx_free(body);
        }
        if (!c.send)
            continue;
        EXPECT_EQ(c.send(&queue->qid, &sender->qid), 0);
        smt_event *e = smt_accept_event(queue, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.event);
        EXPECT_EQ(msg_hex(e->body, e->body_size), c.hex);
        EXPECT_STREQ(e->accept_event, "ACCEPT");
        EXPECT_STREQ(e->reject_event, "REJECT");
        EXPECT_STREQ(e->expire_event, "EXPIRE");
        EXPECT_NE(e->timeout, 0);
        smt_destroy_event(e);
        while (smt_event *reply = smt_accept_event(sender, nullptr))
            smt_destroy_event(reply);
    }
    EXPECT_EQ(smt_accept_event(queue, nullptr), nullptr);
    smt_term();
}

#include "server/kernel/smtmsg.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

TEST(SmtMsg, SetLogBody)
{
    unsigned char *body = nullptr;
    std::size_t size = encode_smtoper_set_log(&body, "xixlog", "server.log");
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
    size = encode_smtoper_set_log(&body, "smtlog", nullptr);
    ASSERT_EQ(decode_smtoper_set_log(body, size, &msg), 0);
    EXPECT_STREQ(msg->thread_name, "");
    free_smtoper_set_log(&msg);

    // A body cut short is refused and yields no record.
    EXPECT_EQ(decode_smtoper_set_log(body, size - 1, &msg), -1);
    EXPECT_EQ(msg, nullptr);
    jx_free(body);
}

TEST(SmtMsg, SendCarriesTheBody)
{
    ASSERT_EQ(smt_init(), 0);
    smt_queue *q = smt_create_queue(nullptr, 0);
    EXPECT_EQ(send_smtoper_set_log(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, "a", "b"), 0);
    smt_event *e = smt_accept_event(q, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "SET_LOG");
    EXPECT_EQ(std::vector<unsigned char>(e->body, e->body + e->body_size),
              (std::vector<unsigned char>{'a', 0, 'b', 0}));
    smt_destroy_event(e);
    smt_term();
}

} // namespace

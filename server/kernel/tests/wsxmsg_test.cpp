// Tests the web-extension message bodies: layouts, round trips and malformed bodies.
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

bytes of(const char *text, std::size_t size)
{
    return bytes(text, text + size);
}

bytes take(unsigned char *buffer, std::size_t size)
{
    bytes out(buffer, buffer + size);
    jx_free(buffer);
    return out;
}

// A kernel with one free-standing queue that stands for the receiving agent.
class WsxKernel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(smt_init(), 0);
        queue_ = smt_create_queue(nullptr, 0);
    }
    void TearDown() override { smt_term(); }

    // The one queued event; the caller destroys it.
    smt_event *received(const char *name)
    {
        smt_event *e = smt_accept_event(queue_, nullptr);
        EXPECT_NE(e, nullptr);
        if (e) {
            EXPECT_STREQ(e->name, name);
        }
        return e;
    }

    smt_queue *queue_ = nullptr;
};

TEST(WsxMsg, InstallBody)
{
    unsigned char *buffer = nullptr;
    std::size_t size = encode_wsx_install(&buffer, nullptr, "/login", "wsx_login");
    EXPECT_EQ(take(buffer, size), of("\0/login\0wsx_login\0", 18));

    wsx_install_msg *msg = nullptr;
    size = encode_wsx_install(&buffer, "", "/login", "wsx_login");
    ASSERT_EQ(decode_wsx_install(buffer, size, &msg), 0);
    EXPECT_STREQ(msg->virtual_host, ""); // none arrives as an empty text
    EXPECT_STREQ(msg->path, "/login");
    EXPECT_STREQ(msg->agent_name, "wsx_login");
    free_wsx_install(&msg);
    EXPECT_EQ(msg, nullptr);
    jx_free(buffer);
}

TEST(WsxMsg, ReqbinBodyLayout)
{
    // The environment block of one variable A=1: "A=1", its NUL, the closing NUL.
    const unsigned char env[] = {'A', '=', '1', 0, 0};
    unsigned char *buffer = nullptr;
    std::size_t size =
        encode_wsx_reqbin(&buffer, "/menu", "", "", "/menu", 3, "x=1", sizeof env, env, 0, nullptr, 0);
    const bytes expected = {
        '/', 'm', 'e', 'n', 'u', 0,        // URL
        0,                                 // arguments
        0,                                 // virtual host
        '/', 'm', 'e', 'n', 'u', 0,        // file name
        0,   0,   0,   3,   'x', '=', '1', // body
        0,   5,   'A', '=', '1', 0,   0,   // environment
        0,   0,                            // configuration
        0,   0,                            // body in file
    };
    EXPECT_EQ(take(buffer, size), expected);
}

struct reqbin_case {
    const char *name;
    const char *arguments;
    std::string body; // with its NUL when it is a file name
    std::uint16_t in_file;
    const char *body_file; // what the receiver may open, or none
};

const reqbin_case kReqbinCases[] = {
    {"form post", "", "JXSID=1&x=2", 0, nullptr},
    {"query", "JXSID=abc&page=3", "", 0, nullptr},
    {"body that begins with @", "", std::string("@/etc/passwd", 13), 0, nullptr},
    {"spooled body", "", std::string("/tmp/jx-body-1", 15), 1, "/tmp/jx-body-1"},
    {"flag without a name", "", std::string(), 1, nullptr},
    {"flagged name without its NUL", "", "/tmp/jx-body-1", 1, nullptr},
    {"flagged name with a second text", "", std::string("/tmp/a\0/tmp/b", 14), 1, nullptr},
};

TEST_F(WsxKernel, ReqbinRoundTrips)
{
    const unsigned char env[] = "CONTENT_TYPE=application/x-www-form-urlencoded\0USER_AGENT=test\0COOKIE=\0";
    const unsigned char config[] = "server:pipe=\0wsx:login=wsx_login\0";
    for (const reqbin_case &c : kReqbinCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(send_wsx_reqbin(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, "/login", c.arguments,
                                  "", "/login", static_cast<std::uint32_t>(c.body.size()), c.body.data(),
                                  sizeof env, env, sizeof config, config, c.in_file),
                  0);
        smt_event *e = received("WSX_REQBIN");
        ASSERT_NE(e, nullptr);
        wsx_reqbin_msg *msg = nullptr;
        ASSERT_EQ(decode_wsx_reqbin(e->body, e->body_size, &msg), 0);
        EXPECT_STREQ(msg->url, "/login");
        EXPECT_STREQ(msg->arguments, c.arguments);
        EXPECT_STREQ(msg->virtual_host, "");
        EXPECT_STREQ(msg->file_name, "/login");
        ASSERT_EQ(msg->body_size, c.body.size());
        if (c.body.empty())
            EXPECT_EQ(msg->body, nullptr);
        else
            EXPECT_EQ(std::memcmp(msg->body, c.body.data(), c.body.size()), 0);
        EXPECT_EQ(msg->env_size, sizeof env);
        EXPECT_EQ(std::memcmp(msg->env, env, sizeof env), 0);
        EXPECT_EQ(msg->config_size, sizeof config);
        EXPECT_EQ(msg->body_in_file, c.in_file);
        if (c.body_file)
            EXPECT_STREQ(wsx_reqbin_body_file(msg), c.body_file);
        else
            EXPECT_EQ(wsx_reqbin_body_file(msg), nullptr);
        free_wsx_reqbin(&msg);
        smt_destroy_event(e);
    }
}

TEST(WsxMsg, MalformedBodiesAreRefused)
{
    unsigned char *buffer = nullptr;
    std::size_t size = encode_wsx_reqbin(&buffer, "/a", "b", "c", "d", 4, "body", 2, "\0\0", 2, "\0\0", 1);
    wsx_reqbin_msg *msg = nullptr;
    for (std::size_t cut = 0; cut < size; ++cut) {
        EXPECT_EQ(decode_wsx_reqbin(buffer, cut, &msg), -1) << cut;
        EXPECT_EQ(msg, nullptr);
    }
    // A body size that claims more than the event holds.
    bytes lying(buffer, buffer + size);
    lying[9] = 0x7F; // high byte of the body size
    EXPECT_EQ(decode_wsx_reqbin(lying.data(), lying.size(), &msg), -1);
    EXPECT_EQ(decode_wsx_reqbin(nullptr, 0, &msg), -1);
    jx_free(buffer);
}

TEST_F(WsxKernel, BinPointerHandsOverTheBufferOnce)
{
    auto *page = static_cast<char *>(jx_alloc(6));
    std::memcpy(page, "<html>", 6);
    ASSERT_EQ(send_wsx_bin_pointer(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 6, page, 0), 0);
    smt_event *e = received("WSX_BIN_POINTER");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->body_size, 10u);
    wsx_bin_pointer_msg *msg = nullptr;
    ASSERT_EQ(decode_wsx_bin_pointer(e->body, e->body_size, &msg), 0);
    EXPECT_EQ(msg->size, 6u);
    EXPECT_EQ(msg->keep, 0);
    void *buffer = wsx_bin_pointer_take(msg->address);
    EXPECT_EQ(buffer, page);
    EXPECT_EQ(wsx_bin_pointer_take(msg->address), nullptr); // redeemed
    EXPECT_EQ(wsx_bin_pointer_take(0), nullptr);
    free_wsx_bin_pointer(&msg);
    smt_destroy_event(e);
    jx_free(buffer); // the receiver owns it now

    // A kept buffer: the flag travels, the sender keeps the memory.
    static char fixed[] = "fixed page";
    ASSERT_EQ(send_wsx_bin_pointer(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 10, fixed, 1), 0);
    e = received("WSX_BIN_POINTER");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(decode_wsx_bin_pointer(e->body, e->body_size, &msg), 0);
    EXPECT_EQ(msg->keep, 1);
    EXPECT_EQ(wsx_bin_pointer_take(msg->address), fixed);
    free_wsx_bin_pointer(&msg);
    smt_destroy_event(e);
}

// A page buffer travels with its message: one its receiver never redeems
// (the receiver ended, the send failed, the kernel ended) is freed, unless
// the sender keeps it.  Counted with tracked allocation.
TEST_F(WsxKernel, PagesNotRedeemedAreFreed)
{
    constexpr std::size_t kPage = 512 * 1024;
    jx_mem_set_tracking(true);
    const std::size_t before = jx_mem_tracked_bytes();
    auto page = [] { return jx_alloc(kPage); };
    // Pages still allocated (the events themselves are small).
    auto pages = [&] {
        const std::size_t now = jx_mem_tracked_bytes();
        return now > before ? (now - before) / kPage : 0;
    };

    // The receiver's queue is gone: not sent, freed at once.
    smt_queue *gone = smt_create_queue(nullptr, 0);
    const smt_qid gone_id = gone->qid;
    smt_destroy_queue(gone);
    EXPECT_NE(send_wsx_bin_pointer(&gone_id, nullptr, nullptr, nullptr, nullptr, 0, 1, page(), 0), 0);
    EXPECT_EQ(pages(), 0u);

    // A receiver that ends drops what waits in its queue; dropping twice,
    // or a redeemed page, frees nothing more.
    ASSERT_EQ(send_wsx_bin_pointer(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, page(), 0), 0);
    smt_event *e = received("WSX_BIN_POINTER");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(pages(), 1u);
    wsx_bin_pointer_drop(e);
    wsx_bin_pointer_drop(e);
    EXPECT_EQ(pages(), 0u);
    smt_destroy_event(e);

    // Left in a queue when the kernel ends (a shutdown while pages were
    // being made): freed then; a kept buffer stays its sender's.
    static char fixed[] = "fixed page";
    ASSERT_EQ(send_wsx_bin_pointer(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, page(), 0), 0);
    ASSERT_EQ(send_wsx_bin_pointer(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 10, fixed, 1), 0);
    EXPECT_EQ(pages(), 1u);
    smt_term();
    EXPECT_EQ(pages(), 0u);
    EXPECT_STREQ(fixed, "fixed page");
    jx_mem_set_tracking(false);
    ASSERT_EQ(smt_init(), 0); // for TearDown
}

TEST_F(WsxKernel, RepliesCarryTheirEvents)
{
    struct text_reply {
        int (*send)(SMTMSG_SEND_ARGS, const char *);
        const char *event;
    };
    const text_reply replies[] = {
        {send_wsx_ok, "WSX_OK"},
        {send_wsx_redirect, "WSX_REDIRECT"},
        {send_wsx_multipart, "WSX_MULTIPART"},
        {send_wsx_restart, "WSX_RESTART"},
        {send_wsx_kill, "WSX_KILL"},
    };
    for (const text_reply &r : replies) {
        ASSERT_EQ(r.send(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, "@/tmp/page"), 0);
        smt_event *e = received(r.event);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(bytes(e->body, e->body + e->body_size), of("@/tmp/page", 11));
        smt_destroy_event(e);
    }

    ASSERT_EQ(send_wsx_error(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 18), 0);
    smt_event *e = received("WSX_ERROR");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(bytes(e->body, e->body + e->body_size), (bytes{0, 18}));
    smt_destroy_event(e);

    ASSERT_EQ(send_wsx_bin(&queue_->qid, nullptr, nullptr, nullptr, nullptr, 0, 3, "abc"), 0);
    e = received("WSX_BIN");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(bytes(e->body, e->body + e->body_size), (bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
    wsx_bin_msg *bin = nullptr;
    ASSERT_EQ(decode_wsx_bin(e->body, e->body_size, &bin), 0);
    EXPECT_EQ(bin->size, 3u);
    EXPECT_EQ(std::memcmp(bin->data, "abc", 3), 0);
    free_wsx_bin(&bin);
    smt_destroy_event(e);
}

TEST(WsxMsg, RequestAndCancelBodies)
{
    unsigned char *buffer = nullptr;
    std::size_t size = encode_wsx_cancel(&buffer, "host", "/x");
    EXPECT_EQ(take(buffer, size), of("host\0/x\0", 8));

    size = encode_wsx_request(&buffer, "/u", "a", "h", "/f", "p", 1, "\0", 0, nullptr);
    EXPECT_EQ(take(buffer, size), of("/u\0a\0h\0/f\0p\0\0\1\0\0\0", 17));
}

} // namespace

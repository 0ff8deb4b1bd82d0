// Tests the FTP message bodies byte for byte and their senders.
#include "server/kernel/ftpmsg.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

// One row per message family. The std::function members let families with different record types
// share one table and one test loop.
struct layout_case {
    const char *family;
    std::function<std::size_t(unsigned char **)> encode;
    bytes expected;
    // Otherwise -1 when the body was refused and no record made, -2 when it was refused but a
    // record was left behind, and 1 when a field was wrong or the release did not null the
    // pointer.
    std::function<int(const void *, std::size_t)> decode_and_check; // 0 when decoded and right
};

// Callers must name M, because it cannot be deduced from a lambda passed as a std::function.
template <class M>
int check(int (*decode)(const void *, std::size_t, M **), void (*release)(M **), const void *body,
          std::size_t size, std::function<bool(const M &)> fields)
{
    M *msg = nullptr;
    // A refusal must also leave the pointer null, so the two results are kept apart: the
    // truncation loop accepts -1 alone.
    if (decode(body, size, &msg) != 0)
        return msg == nullptr ? -1 : -2;
    // The fields are read before the release, since the record and its strings are gone
    // afterwards.
    bool ok = fields(*msg);
    release(&msg);
    return ok && msg == nullptr ? 0 : 1;
}

// Integers go out high byte first at fixed widths and strings end in a NUL: port 2021 is 0x07E5,
// so it becomes 07 E5, and "/f" takes three bytes.
const std::vector<layout_case> &cases()
{
    static const std::vector<layout_case> list = {
        {"ftpd_put_file",
         [](unsigned char **b) { return encode_ftpd_put_file(b, 7, 1, 1, "/f", 100, 0x7F000001, 2021, "p"); },
         {0, 0, 0, 7, 0, 1, 0, 1, '/', 'f', 0, 0, 0, 0, 100, 0x7F, 0, 0, 1, 0x07, 0xE5, 'p', 0},
         [](const void *body, std::size_t size) {
             return check<ftpd_put_file_msg>(
                 decode_ftpd_put_file, free_ftpd_put_file, body, size, [](const auto &m) {
                     // The body's 23 bytes are 4 + 2 + 2 for the numbers, 3 for the name, 4 + 4 +
                     // 2 for restart, address and port, and 2 for the pipe.
                     return m.connection == 7 && m.passive == 1 && m.file_type == 1 &&
                            std::string(m.file_name) == "/f" && m.restart == 100 && m.address == 0x7F000001 &&
                            m.port == 2021 && std::string(m.pipe) == "p";
                 });
         }},
        {"ftpd_get_file",
         [](unsigned char **b) { return encode_ftpd_get_file(b, 7, 0, 2, "/f", 0, 1, 2, 0xFFFFFFFF, ""); },
         {0, 0, 0, 7, 0, 0, 0, 2, '/', 'f', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0},
         [](const void *body, std::size_t size) {
             return check<ftpd_get_file_msg>(
                 decode_ftpd_get_file, free_ftpd_get_file, body, size, [](const auto &m) {
                     // The largest 32-bit size must come back whole, and an empty pipe still takes
                     // one NUL byte.
                     return m.max_size == 0xFFFFFFFF && m.port == 2 && std::string(m.pipe).empty();
                 });
         }},
        // Append carries no restart offset.
        {"ftpd_append_file",
         [](unsigned char **b) { return encode_ftpd_append_file(b, 7, 0, 2, "/f", 1, 2, 10, ""); },
         {0, 0, 0, 7, 0, 0, 0, 2, '/', 'f', 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 10, 0},
         [](const void *body, std::size_t size) {
             // Address 1 follows the name's NUL directly, which makes this body 22 bytes where the
             // get body has 26.
             return check<ftpd_append_file_msg>(
                 decode_ftpd_append_file, free_ftpd_append_file, body, size,
                 [](const auto &m) { return m.address == 1 && m.max_size == 10; });
         }},
        {"ftpd_passive",
         [](unsigned char **b) { return encode_ftpd_passive(b, 3, 5020, 0x0A000001); },
         {0, 0, 0, 3, 0x13, 0x9C, 0x0A, 0, 0, 1},
         [](const void *body, std::size_t size) {
             return check<ftpd_passive_msg>(
                 decode_ftpd_passive, free_ftpd_passive, body, size, [](const auto &m) {
                     // The port comes before the address here; ftpd_pass_ok has them the other way
                     // round and carries no connection.
                     return m.connection == 3 && m.port == 5020 && m.address == 0x0A000001;
                 });
         }},
        {"ftpd_pass_ok",
         [](unsigned char **b) { return encode_ftpd_pass_ok(b, 0x0A000001, 5020); },
         {0x0A, 0, 0, 1, 0x13, 0x9C},
         [](const void *body, std::size_t size) {
             return check<ftpd_pass_ok_msg>(decode_ftpd_pass_ok, free_ftpd_pass_ok, body, size,
                                            [](const auto &m) { return m.port == 5020; });
         }},
        {"ftpd_abort",
         [](unsigned char **b) { return encode_ftpd_abort(b, 9); },
         {0, 0, 0, 9},
         [](const void *body, std::size_t size) {
             // Abort and closectrl bodies are identical, so only the event name tells them apart.
             return check<ftpd_abort_msg>(decode_ftpd_abort, free_ftpd_abort, body, size,
                                          [](const auto &m) { return m.connection == 9; });
         }},
        {"ftpd_closectrl",
         [](unsigned char **b) { return encode_ftpd_closectrl(b, 9); },
         {0, 0, 0, 9},
         [](const void *body, std::size_t size) {
             return check<ftpd_closectrl_msg>(decode_ftpd_closectrl, free_ftpd_closectrl, body, size,
                                              [](const auto &m) { return m.connection == 9; });
         }},
    };
    return list;
}

TEST(FtpMsg, BodiesByteForByte)
{
    for (const layout_case &c : cases()) {
        SCOPED_TRACE(c.family);
        unsigned char *buffer = nullptr;
        std::size_t size = c.encode(&buffer);
        // The length comes from the encoder's return value, so a missing or an extra byte fails as
        // well as a wrong one.
        EXPECT_EQ(bytes(buffer, buffer + size), c.expected);
        EXPECT_EQ(c.decode_and_check(buffer, size), 0);
        // Every shorter body is refused without a record.
        for (std::size_t cut = 0; cut < size; ++cut)
            EXPECT_EQ(c.decode_and_check(buffer, cut), -1) << cut;
        // The encoder allocated the buffer, and the test frees it once the shortened bodies have
        // been tried.
        jx_free(buffer);
    }
}

TEST(FtpMsg, SendersNameTheirEvents)
{
    ASSERT_EQ(smt_init(), 0);
    smt_queue *q = smt_create_queue(nullptr, 0);
    // The queue itself is the destination, so the events wait there until the loop below takes
    // them.
    send_ftpd_put_file(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, "/f", 0, 0, 0, "");
    send_ftpd_get_file(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, "/f", 0, 0, 0, 0, "");
    send_ftpd_append_file(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0, "/f", 0, 0, 0, "");
    send_ftpd_passive(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 0);
    send_ftpd_pass_ok(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    send_ftpd_abort(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1);
    send_ftpd_closectrl(&q->qid, nullptr, nullptr, nullptr, nullptr, 0, 1);
    // The names stand in the order of the sends above; a new sender needs its place in both.
    for (const char *name : {"FTPD_PUT_FILE", "FTPD_GET_FILE", "FTPD_APPEND_FILE", "FTPD_PASSIVE",
                             "FTPD_PASS_OK", "FTPD_ABORT", "FTPD_CLOSECTRL"}) {
        smt_event *e = smt_accept_event(q, nullptr);
        // Stops the test before a missing event is dereferenced.
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, name);
        // An accepted event belongs to the test, which destroys it after reading its name.
        smt_destroy_event(e);
    }
    smt_term();
}

} // namespace

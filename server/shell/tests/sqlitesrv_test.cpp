/*
 * Checks how a byte stream held in a ring buffer is cut into frames, how replies are built, and
 * how a session decides on its next frame. A frame is a four-octet big-endian length followed by
 * that many octets, the first of which is the frame's type. Bytes go into a fresh ring for each
 * case, and the calls under test take frames out of it until one is incomplete or refused. The
 * step tests add the logged-in flag, which decides whether a log-in frame is expected or ignored.
 */
#include "server/shell/sqlitesrv.h"

#include "server/base/ringbuf.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The braces build the string from four separate characters, so zero octets are kept: header(3) is
// 00 00 00 03.
std::string header(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

struct FrameCase {
    const char *what;
    std::string input;
    std::vector<int> results; // of successive calls
    std::vector<std::string> frames;
};

TEST(SqlitesrvFrames, TakesWholeFramesOnly)
{
    // A zero length is skipped within the same call, which then returns "s". The limit of 2043
    // counts the type octet, leaving 2042 for the payload. A length of 2044 is refused before its
    // body arrives, and again on the second call, so the stream does not recover from it.
    const FrameCase cases[] = {
        {"empty", "", {SQLITESRV_FRAME_NONE}, {}},
        {"partial header", std::string("\0\0", 2), {SQLITESRV_FRAME_NONE}, {}},
        {"partial body", header(4) + "qab", {SQLITESRV_FRAME_NONE}, {}},
        {"one", header(3) + "qab", {SQLITESRV_FRAME_READY, SQLITESRV_FRAME_NONE}, {"qab"}},
        {"two joined",
         header(2) + "qa" + header(2) + "qb",
         {SQLITESRV_FRAME_READY, SQLITESRV_FRAME_READY, SQLITESRV_FRAME_NONE},
         {"qa", "qb"}},
        {"zero length dropped", header(0) + header(1) + "s", {SQLITESRV_FRAME_READY}, {"s"}},
        {"largest",
         header(2043) + "q" + std::string(2042, 'x'),
         {SQLITESRV_FRAME_READY},
         {"q" + std::string(2042, 'x')}},
        {"too long", header(2044) + "q", {SQLITESRV_FRAME_TOO_LONG, SQLITESRV_FRAME_TOO_LONG}, {}},
        {"huge", header(0xffffffffu), {SQLITESRV_FRAME_TOO_LONG}, {}},
    };
    for (const FrameCase &c : cases) {
        ringbuf *ring = ringbuf_new(SQLITESRV_RING_SIZE);
        ASSERT_EQ(ringbuf_write(ring, c.input.data(), c.input.size()), c.input.size()) << c.what;
        std::vector<std::string> frames;
        for (int expected : c.results) {
            std::string frame;
            EXPECT_EQ(sqlitesrv_frame_next(ring, &frame), expected) << c.what;
            if (expected == SQLITESRV_FRAME_READY)
                frames.push_back(frame);
        }
        EXPECT_EQ(frames, c.frames) << c.what;
        ringbuf_free(ring);
    }
}

TEST(SqlitesrvFrames, RepliesAreCutToThePayloadLimit)
{
    EXPECT_EQ(sqlitesrv_frame('s', ""), header(1) + "s");
    std::string big = sqlitesrv_frame('e', std::string(5000, 'e'));
    EXPECT_EQ(big.size(), 4u + 1 + 2042);
    EXPECT_EQ(big.substr(0, 4), header(2043));

    const char *texts[] = {"id", nullptr, "name"};
    // The first octet is the number of texts, and each text ends in a zero octet. The null pointer
    // becomes an empty text, which gives 1 + 3 + 1 + 5 = 10 octets.
    EXPECT_EQ(sqlitesrv_texts(3, texts), std::string("\3id\0\0name\0", 10));
    std::string long_text(3000, 'y');
    const char *cut[] = {long_text.c_str(), "b"};
    // Cutting keeps the count at 2 and ends the payload with a terminator, so the last text is
    // still closed.
    std::string payload = sqlitesrv_texts(2, cut);
    EXPECT_EQ(payload.size(), 2042u);
    EXPECT_EQ(payload[0], 2);
    EXPECT_EQ(payload.back(), '\0');
}

TEST(SqlitesrvSteps, OnlyALogInFrameComesFirst)
{
    const struct {
        const char *what;
        std::string input;
        int result;
        const char *user, *password;
        std::string reply;
    } cases[] = {
        {"log-in", header(10) + std::string("ladmin\0pw\0", 10), SQLITESRV_STEP_LOGIN, "admin", "pw", ""},
        // A password left out is empty: the gate refuses it unhashed.
        {"no password", header(6) + "ladmin", SQLITESRV_STEP_LOGIN, "admin", "", ""},
        {"query first", header(3) + std::string("qx\0", 3), SQLITESRV_STEP_CLOSE, "", "",
         sqlitesrv_frame('e', "authentification failed")},
        {"too long", header(2044) + "l", SQLITESRV_STEP_CLOSE, "", "",
         sqlitesrv_frame('e', "frame too long")},
        {"incomplete", header(9) + "ladmin", SQLITESRV_STEP_NONE, "", "", ""},
    };
    for (const auto &c : cases) {
        ringbuf *ring = ringbuf_new(SQLITESRV_RING_SIZE);
        ringbuf_write(ring, c.input.data(), c.input.size());
        std::string reply;
        sqlitesrv_login login;
        EXPECT_EQ(sqlitesrv_step(ring, false, &reply, &login), c.result) << c.what;
        // User and password must stay empty for each result other than a log-in.
        EXPECT_EQ(login.user, c.user) << c.what;
        EXPECT_EQ(login.password, c.password) << c.what;
        EXPECT_EQ(reply, c.reply) << c.what;
        ringbuf_free(ring);
    }
    // Logged in, a log-in frame is ignored and answers nothing.
    ringbuf *ring = ringbuf_new(SQLITESRV_RING_SIZE);
    const std::string again = header(5) + std::string("la\0b\0", 5);
    ringbuf_write(ring, again.data(), again.size());
    std::string reply;
    sqlitesrv_login login;
    // The result is DONE and not LOGIN, so a caller that acts on LOGIN does not check credentials
    // a second time.
    EXPECT_EQ(sqlitesrv_step(ring, true, &reply, &login), SQLITESRV_STEP_DONE);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(login.user, "");
    ringbuf_free(ring);
}

} // namespace

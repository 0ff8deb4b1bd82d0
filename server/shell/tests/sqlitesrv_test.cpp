#include "server/shell/sqlitesrv.h"

#include "server/base/ringbuf.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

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
    EXPECT_EQ(sqlitesrv_texts(3, texts), std::string("\3id\0\0name\0", 10));
    std::string long_text(3000, 'y');
    const char *cut[] = {long_text.c_str(), "b"};
    std::string payload = sqlitesrv_texts(2, cut);
    EXPECT_EQ(payload.size(), 2042u);
    EXPECT_EQ(payload[0], 2);
    EXPECT_EQ(payload.back(), '\0');
}

} // namespace

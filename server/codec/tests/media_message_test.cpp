// Tests the media link message codec: encoding, reassembly and refused lengths.
#include "server/codec/media_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

// The two-byte length is big-endian and counts the letter as well as the data: three data bytes
// give 0x0004, while the call returns 6, the size with the length field included. A letter without
// data is a valid message of length 1.
TEST(MediaMessage, EncodesLengthLetterAndBytes)
{
    uint8_t out[16];
    const uint8_t data[] = {0x41, 0x00, 0x42};
    ASSERT_EQ(media_message_encode(out, sizeof out, 'R', data, 3), 6);
    EXPECT_EQ(bytes(out, out + 6), (bytes{0x00, 0x04, 'R', 0x41, 0x00, 0x42}));
    EXPECT_EQ(media_message_encode(out, sizeof out, 'U', nullptr, 0), 3);
    EXPECT_EQ(bytes(out, out + 3), (bytes{0x00, 0x01, 'U'}));
    EXPECT_EQ(media_message_encode(out, 5, 'R', data, 3), 0); // does not fit

    // 300 data bytes carry the length past one byte: 301 is 0x012D, sent as 0x01 and then 0x2D,
    // and the return value is 2 + 301 = 303.
    std::vector<uint8_t> big(300, 0x55), buf(400);
    ASSERT_EQ(media_message_encode(buf.data(), (int)buf.size(), 'W', big.data(), 300), 303);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(buf[1], 0x2D);
}

TEST(MediaMessage, RepliesAreFiveBytes)
{
    uint8_t out[MEDIA_REPLY_SIZE];
    // The last argument is cut to its low byte, so 0x1FF goes out as 0xFF. Error numbers without a
    // text give an empty string, not null.
    media_reply_encode(out, 'E', media_error_writing, 0x1FF);
    EXPECT_EQ(bytes(out, out + 5), (bytes{0x00, 0x03, 'E', 10, 0xFF}));
    EXPECT_STREQ(media_error_text(media_error_datasize_invalid), "datasize invalid");
    EXPECT_STREQ(media_error_text(12), "");
    EXPECT_STREQ(media_error_text(-1), "");
}

TEST(MediaReader, ReassemblesAcrossPiecesAndStopsAtEachMessage)
{
    const bytes stream = {0x00, 0x03, 'O', 0, 0, 0x00, 0x02, 'W', 0x41};
    // Fed one byte at a time and all at once, the same messages come out.
    for (int piece : {1, 2, 3, 100}) {
        media_reader r;
        media_reader_init(&r, MEDIA_MESSAGE_MAX);
        std::vector<std::string> got;
        size_t pos = 0;
        // A feed stops at the end of a message and may take fewer bytes than offered, so the
        // position moves by used, not by n. With a piece of 100, the first call is offered all 9
        // bytes and takes 5; the second takes the other 4. The payload is copied out before the
        // next feed, which begins a new message in the same reader.
        while (pos < stream.size()) {
            const int n = std::min<int>(piece, (int)(stream.size() - pos));
            int used = 0;
            const auto res = media_reader_feed(&r, stream.data() + pos, n, &used);
            ASSERT_NE(res, MEDIA_READ_INVALID);
            ASSERT_GT(used, 0);
            pos += used;
            if (res == MEDIA_READ_COMPLETE)
                got.emplace_back(reinterpret_cast<char *>(r.payload), r.length);
        }
        ASSERT_EQ(got.size(), 2u) << piece;
        EXPECT_EQ(got[0], std::string("O\0\0", 3));
        EXPECT_EQ(got[1], "WA");
        EXPECT_EQ(r.payload[r.length], 0); // terminated
        const uint8_t next = 0x00;
        int used = 0;
        EXPECT_EQ(media_reader_feed(&r, &next, 1, &used), MEDIA_READ_MORE); // a new message begins
        EXPECT_EQ(r.state, 1);
    }
}

TEST(MediaReader, RefusesZeroAndOversizedLengths)
{
    // The length is judged once its second byte is in, so used is 2 for refused and accepted
    // lengths alike. Zero cannot be valid because the letter itself counts as 1.
    const struct {
        bytes in;
        media_read_result want;
    } cases[] = {
        {{0x00, 0x00}, MEDIA_READ_INVALID},
        {{0x02, 0x01}, MEDIA_READ_INVALID}, // 513
        {{0xFF, 0xFF}, MEDIA_READ_INVALID},
        {{0x02, 0x00}, MEDIA_READ_MORE}, // 512 is served
    };
    for (const auto &c : cases) {
        media_reader r;
        media_reader_init(&r, MEDIA_MESSAGE_MAX);
        int used = 0;
        EXPECT_EQ(media_reader_feed(&r, c.in.data(), 2, &used), c.want);
        EXPECT_EQ(used, 2);
    }
    media_reader r;
    media_reader_init(&r, MEDIA_MESSAGE_MAX);
    bytes full = {0x02, 0x00};
    full.insert(full.end(), 512, 'W');
    int used = 0;
    EXPECT_EQ(media_reader_feed(&r, full.data(), (int)full.size(), &used), MEDIA_READ_COMPLETE);
    EXPECT_EQ(r.length, 512);
}

TEST(DeviceSpec, SplitsDriverTypeModeParameterOptions)
{
    // The first comma is required, and what follows it may be empty. The driver splits at its
    // first underscore ("capi_x_31" gives "capi" and "x_31"), the parameter at its first colon
    // ("1:a:b" gives "1" and "a:b"). Both "p" and "passive" set the passive flag.
    const struct {
        const char *text;
        int ok;
        const char *driver, *type, *mode;
        int passive;
        const char *parameter, *options;
    } cases[] = {
        {"serial,p,/dev/ttyS0", 1, "serial", "", "p", 1, "/dev/ttyS0", ""},
        {"serial,a,/dev/ttyUSB0:fc", 1, "serial", "", "a", 0, "/dev/ttyUSB0", "fc"},
        {"ethbridge,a,10.0.0.5/4001:", 1, "ethbridge", "", "a", 0, "10.0.0.5/4001", ""},
        {"capi_b,p,9997", 1, "capi", "b", "p", 1, "9997", ""},
        {"capi_x_31,passive,1:a:b", 1, "capi", "x_31", "passive", 1, "1", "a:b"},
        {"serial,a", 1, "serial", "", "a", 0, "", ""},
        {"serial,", 1, "serial", "", "", 0, "", ""},
        {"serial", 0, "", "", "", 0, "", ""},
        {"", 0, "", "", "", 0, "", ""},
    };
    for (const auto &c : cases) {
        device_spec s;
        EXPECT_EQ(device_spec_parse(c.text, &s), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_STREQ(s.driver, c.driver) << c.text;
        EXPECT_STREQ(s.type, c.type) << c.text;
        EXPECT_STREQ(s.mode, c.mode) << c.text;
        EXPECT_EQ(s.passive, c.passive) << c.text;
        EXPECT_STREQ(s.parameter, c.parameter) << c.text;
        EXPECT_STREQ(s.options, c.options) << c.text;
    }
}

TEST(DeviceSpec, LongTextsAreCut)
{
    // An overlong parameter is no error: the parse still returns 1, and the text kept leaves room
    // for its terminator.
    std::string text = "serial,a," + std::string(600, 'x');
    device_spec s;
    ASSERT_EQ(device_spec_parse(text.c_str(), &s), 1);
    EXPECT_EQ(std::strlen(s.parameter), (size_t)DEVICE_SPEC_TEXT - 1);
}

} // namespace

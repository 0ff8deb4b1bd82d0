// Tests the PBX frame codec: checksum, escaping, block numbers and refused input.
#include "server/codec/pbx_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

// Before each byte is added, the sum is rotated right by one bit, and carries out of the byte are
// dropped. Here 0x61 rotates to 0xB0, plus 0x62 gives 0x12; that rotates to 0x09, plus 0x63 gives
// 0x6C. The order of the bytes therefore matters.
TEST(FrameChecksum, RotatesAndAdds)
{
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(frame_checksum(abc, 3), 0x6C);
    EXPECT_EQ(frame_checksum(abc, 0), 0x00);
}

TEST(FrameChecksum, CountIsTakenModulo256)
{
    // The first byte differs from the rest so that the result shows how many bytes were summed:
    // 256 counts as 0 and leaves the sum at 0x00, 257 counts as 1 and yields just the 0x20.
    bytes b(257, 0x41);
    b[0] = 0x20;
    EXPECT_EQ(frame_checksum(b.data(), 256), 0x00);
    EXPECT_EQ(frame_checksum(b.data(), 257), 0x20); // one byte: the first
}

TEST(FrameEscape, EscapesTheFourBytesAndReverses)
{
    const bytes body = {0x01, 0x02, 0x03, 0x0C, 0x0D, 0xFF};
    // Each of 0x02, 0x03, 0x0C and 0x0D becomes 0x0C followed by a substitute from 0x05 to 0x08,
    // so none of the framing bytes appears raw in an escaped body.
    const bytes want = {0x01, 0x0C, 0x05, 0x0C, 0x06, 0x0C, 0x07, 0x0C, 0x08, 0xFF};
    EXPECT_EQ(frame_escape_count(body.data(), (int)body.size()), 4);
    // Escaping can at most double the data, so twice the input size is enough for any body.
    bytes out(2 * body.size());
    const int n = frame_escape(body.data(), out.data(), (int)body.size());
    out.resize(n);
    EXPECT_EQ(out, want);

    bytes back(out.size());
    back.resize(frame_unescape(out.data(), back.data(), (int)out.size()));
    EXPECT_EQ(back, body);

    // In place.
    bytes inplace = want;
    // Unescaping never writes more than it has read, which is what lets source and destination be
    // the same buffer.
    inplace.resize(frame_unescape(inplace.data(), inplace.data(), (int)inplace.size()));
    EXPECT_EQ(inplace, body);
}

TEST(FrameEscape, StrayEscapesAreConsumedWithinInput)
{
    const struct {
        bytes in, out;
    } cases[] = {
        {{0x41, 0x0C}, {0x41}},             // lone escape at the end
        {{0x0C, 0x41, 0x42}, {0x41, 0x42}}, // unknown escape
        {{0x0C}, {}},
    };
    for (const auto &c : cases) {
        // The filler 0xEE would show up in the comparison if the returned count were larger than
        // the number of bytes written. An escape byte that starts no known pair is dropped, and
        // the byte after it is kept.
        bytes out(c.in.size() + 1, 0xEE);
        out.resize(frame_unescape(c.in.data(), out.data(), (int)c.in.size()));
        EXPECT_EQ(out, c.out);
    }
}

struct frame_case {
    const char *name;
    int block, opcode, value;
    bytes data;
    bytes line; // the frame as the server sends it (lead byte included)
};

// After the lead byte, 0x03 and 0x02 come the block, the escaped body, the block again and 0x0D.
// The body is checksum, opcode, value and data; the checksum is taken over the unescaped bytes
// after it and is itself escaped if need be, as in the second entry, where 0x02 becomes 0x0C 0x05.
// Later tests pick entries 0, 2 and 4 by index, so new entries belong at the end.
const frame_case frame_table[] = {
    {"ping", 0xDE, 0x77, 1, {0x00, 0x00}, {0xF0, 0x03, 0x02, 0xDE, 0x2F, 0x77, 0x01, 0x00, 0x00, 0xDE, 0x0D}},
    {"fcs error report",
     0x15,
     0x02,
     1,
     {},
     {0xF0, 0x03, 0x02, 0x15, 0x0C, 0x05, 0x0C, 0x05, 0x01, 0x15, 0x0D}},
    {"confirmation", 0x14, 0x23, 1, {0x00}, {0xF0, 0x03, 0x02, 0x14, 0x49, 0x23, 0x01, 0x00, 0x14, 0x0D}},
    {"speed switch",
     0x15,
     0x45,
     1,
     {0x01, 0x03, 0x00},
     {0xF0, 0x03, 0x02, 0x15, 0x36, 0x45, 0x01, 0x01, 0x0C, 0x06, 0x00, 0x15, 0x0D}},
    {"cti with every escape",
     0xDE,
     0x72,
     1,
     {0x02, 0x03, 0x0C, 0x0D},
     {0xF0, 0x03, 0x02, 0xDE, 0xB7, 0x72, 0x01, 0x0C, 0x05, 0x0C, 0x06, 0x0C, 0x07, 0x0C, 0x08, 0xDE, 0x0D}},
    {"protocol 2 switch",
     0x16,
     0x76,
     1,
     {0x02, 0x1D, 0x1D, 0x00},
     {0xF0, 0x03, 0x02, 0x16, 0xD9, 0x76, 0x01, 0x0C, 0x05, 0x1D, 0x1D, 0x00, 0x16, 0x0D}},
};

TEST(FrameCompose, BuildsTheExactMediaMessage)
{
    for (const auto &c : frame_table) {
        frame_compose fc;
        ASSERT_EQ(frame_compose_build(&fc, c.block, c.opcode, c.value, c.data.data(), (int)c.data.size()), 1)
            << c.name;
        // The media length counts the 'W' too, hence the + 1: the 11-byte ping line is announced
        // as 12.
        bytes want = {uint8_t((c.line.size() + 1) >> 8), uint8_t((c.line.size() + 1) & 0xFF), 'W'};
        want.insert(want.end(), c.line.begin(), c.line.end());
        EXPECT_EQ(bytes(fc.bytes, fc.bytes + fc.length), want) << c.name;
        // The six bytes taken off are the lead byte, 0x03, 0x02, the two blocks and 0x0D; what
        // remains is the escaped body with its checksum.
        EXPECT_EQ(fc.escaped_length, (int)c.line.size() - 6) << c.name;

        uint8_t line[64];
        const int n = frame_build_line(line, sizeof line, 1, c.block, c.opcode, c.value, c.data.data(),
                                       (int)c.data.size());
        EXPECT_EQ(bytes(line, line + n), c.line) << c.name;
    }
}

TEST(FrameCompose, ExtractsWhatItBuilt)
{
    for (const auto &c : frame_table) {
        pbx_frame f;
        int used = 0;
        ASSERT_EQ(frame_extract(c.line.data(), (int)c.line.size(), &f, &used), FRAME_COMPLETE) << c.name;
        EXPECT_EQ(used, (int)c.line.size());
        EXPECT_EQ(f.block1, c.block);
        EXPECT_EQ(f.block2, c.block);
        EXPECT_EQ(frame_check_fcs(&f), 1) << c.name;
        EXPECT_EQ(frame_opcode(&f), c.opcode);
        EXPECT_EQ(frame_value(&f), c.value);
        EXPECT_EQ(bytes(frame_data(&f), frame_data(&f) + frame_data_length(&f)), c.data) << c.name;
    }
}

TEST(FrameCompose, ChecksumOverLongData)
{
    // 254 data bytes: the FCS covers 256 % 256 = 0 bytes; 255: one byte.
    for (int n : {254, 255}) {
        bytes data(n, 0x41);
        frame_compose fc;
        ASSERT_EQ(frame_compose_build(&fc, 20, 0x20, 1, data.data(), n), 1);
        // Index 7 is the checksum: two length bytes, 'W', the lead byte, 0x03, 0x02 and the block
        // precede it. Opcode and value add 2 to the data count, so 255 data bytes make 257, and
        // only the opcode 0x20 is summed.
        EXPECT_EQ(fc.bytes[7], n == 254 ? 0x00 : 0x20);
    }
}

TEST(FrameCompose, RefusesTooLongData)
{
    frame_compose fc;
    // The odd value is a marker: it must survive all the refusals below, which shows that a
    // refused build leaves the length alone. It has to be checked before the first build that
    // succeeds.
    fc.length = -7;
    bytes data(2048, 0x41);
    EXPECT_EQ(frame_compose_build(&fc, 20, 0x20, 1, data.data(), 2048), 0);
    EXPECT_EQ(frame_compose_build(&fc, 20, 0x20, 1, data.data(), -1), 0);
    // Fits the media link's 512-byte payload only unescaped: 300 data bytes
    // of 0x0D escape to 600.
    bytes ends(300, 0x0D);
    EXPECT_EQ(frame_compose_build(&fc, 20, 0x20, 1, ends.data(), 300), 0);
    // The largest frame that fits: 502 data bytes give a body of 505
    // bytes and a payload of exactly 512.
    EXPECT_EQ(fc.length, -7);
    // The body of 505 plus 6 framing bytes plus 'W' makes 512, and the two length bytes bring the
    // total to 514. The limit applies after escaping, so data with bytes to escape reaches it
    // sooner.
    EXPECT_EQ(frame_compose_build(&fc, 20, 0x20, 1, data.data(), 502), 1);
    EXPECT_EQ(fc.length, 514);
    EXPECT_EQ((fc.bytes[0] << 8) | fc.bytes[1], 512);
    EXPECT_EQ(frame_compose_build(&fc, 20, 0x20, 1, data.data(), 503), 0);
}

TEST(FrameExtract, SkipsLeadingBytesAndFindsConsecutiveFrames)
{
    bytes in = {0x55, 0xF0};
    const auto &a = frame_table[2].line;
    const auto &b = frame_table[4].line;
    in.insert(in.end(), a.begin() + 1, a.end()); // as the PBX sends: no lead byte
    in.insert(in.end(), b.begin(), b.end());
    pbx_frame f;
    int used = 0;
    ASSERT_EQ(frame_extract(in.data(), (int)in.size(), &f, &used), FRAME_COMPLETE);
    EXPECT_EQ(frame_opcode(&f), 0x23);
    // Skipped leading bytes count as used, so a caller can advance by used alone: 2 stray bytes
    // plus the 9 bytes of the first frame without its lead byte give 11.
    EXPECT_EQ(used, 2 + (int)a.size() - 1);
    int used2 = 0;
    ASSERT_EQ(frame_extract(in.data() + used, (int)in.size() - used, &f, &used2), FRAME_COMPLETE);
    EXPECT_EQ(frame_opcode(&f), 0x72);
    EXPECT_EQ(used + used2, (int)in.size());
}

TEST(FrameExtract, RefusesMalformedInput)
{
    const auto &ping = frame_table[0].line; // F0 03 02 DE 2F 77 01 00 00 DE 0D
    struct {
        const char *name;
        bytes in;
        frame_extract_result want;
        int consumed;
    } cases[] = {
        {"no start byte", {0xF0, 0x41, 0x42}, FRAME_TRASH, 3},
        {"empty", {}, FRAME_TRASH, 0},
        {"truncated after start", {0x03}, FRAME_INCOMPLETE, 0},
        {"truncated in body", bytes(ping.begin(), ping.begin() + 8), FRAME_INCOMPLETE, 0},
        {"truncated before end", bytes(ping.begin(), ping.end() - 1), FRAME_INCOMPLETE, 0},
        {"start without 0x02", {0x03, 0x41, 0x42, 0x43}, FRAME_MALFORMED, 1},
        {"cut short by a new frame", {0x03, 0x02, 0x14, 0x41, 0x42, 0x03, 0x02}, FRAME_MALFORMED, 5},
        {"no body", {0x03, 0x02, 0x14, 0x14, 0x0D}, FRAME_MALFORMED, 5},
    };
    for (const auto &c : cases) {
        pbx_frame f;
        int used = -1;
        EXPECT_EQ(frame_extract(c.in.data(), (int)c.in.size(), &f, &used), c.want) << c.name;
        EXPECT_EQ(used, c.consumed) << c.name;
    }
}

TEST(FrameExtract, RefusesOversizedBodies)
{
    // A body of 1100 bytes does not fit the decoded buffer.
    bytes in = {0x03, 0x02, 0x14};
    in.insert(in.end(), 1100, 0x41);
    in.insert(in.end(), {0x14, 0x0D});
    pbx_frame f;
    int used = 0;
    EXPECT_EQ(frame_extract(in.data(), (int)in.size(), &f, &used), FRAME_MALFORMED);
    EXPECT_EQ(used, (int)in.size());

    // Endless data without an end byte is given up after the longest body.
    bytes endless = {0x03, 0x02, 0x14};
    endless.insert(endless.end(), 5000, 0x41);
    // Reporting such input as incomplete would make a caller gather bytes without end. The used
    // count must also be above 0, or the caller would meet the same bytes again.
    EXPECT_EQ(frame_extract(endless.data(), (int)endless.size(), &f, &used), FRAME_MALFORMED);
    EXPECT_LE(used, 4 + FRAME_MAX_ESCAPED_BODY);
    EXPECT_GT(used, 0);
}

TEST(FrameExtract, BadChecksumIsDetected)
{
    bytes in = frame_table[2].line;
    // Index 4 is the checksum; 0x49 becomes 0x48, which is no framing byte, so the frame still
    // extracts as complete. Extraction does not judge the checksum: callers have to ask
    // frame_check_fcs themselves.
    in[4] ^= 0x01;
    pbx_frame f;
    int used = 0;
    ASSERT_EQ(frame_extract(in.data(), (int)in.size(), &f, &used), FRAME_COMPLETE);
    EXPECT_EQ(frame_check_fcs(&f), 0);

    // A body of one byte extracts as complete, unlike an empty one, but it has no room for opcode
    // and value, so the checksum test has to fail it.
    bytes trash = {0x03, 0x02, 0x14, 0x41, 0x14, 0x0D}; // body shorter than 3 bytes
    ASSERT_EQ(frame_extract(trash.data(), (int)trash.size(), &f, &used), FRAME_COMPLETE);
    EXPECT_EQ(f.body_length, 1);
    EXPECT_EQ(frame_check_fcs(&f), 0);
}

TEST(FrameBlocks, FixedBlockDependsOnDataVersion)
{
    // The tested versions 0 to 44 give 0x20; 45 gives the same block as -1.
    EXPECT_EQ(frame_fixed_block(-1), 0xDE); // no pool loaded
    EXPECT_EQ(frame_fixed_block(0), 0x20);
    EXPECT_EQ(frame_fixed_block(44), 0x20);
    EXPECT_EQ(frame_fixed_block(30), 0x20);
    EXPECT_EQ(frame_fixed_block(45), 0xDE);
}

TEST(FrameBlocks, AcceptanceRules)
{
    // For opcode 0x20 both blocks must agree and normally be last + 1: after 20, 21 passes, while
    // 22 and the pair 21/22 do not. Block 22 also passes after 23 and 200, and after 255 the
    // blocks 20, 22 and 23 pass. The rows for 0x55, 0x72, 0x77 and 0x78 pass out of sequence, the
    // first two even with unequal blocks; 0x02 gets no such exemption.
    const struct {
        int opcode, b1, b2, last, probing, want;
    } cases[] = {
        {0x20, 20, 20, 255, 0, 1}, {0x20, 22, 22, 255, 0, 1},   {0x20, 23, 23, 255, 0, 1},
        {0x20, 21, 21, 255, 0, 0}, {0x20, 0, 0, 255, 0, 0}, // 255 + 1 does not wrap
        {0x20, 21, 21, 20, 0, 1},  {0x20, 22, 22, 20, 0, 0},    {0x20, 21, 22, 20, 0, 0},
        {0x20, 22, 22, 200, 0, 1}, {0x20, 201, 201, 200, 0, 1}, {0x20, 22, 22, 23, 0, 1},
        {0x20, 24, 24, 23, 0, 1},  {0x20, 22, 22, 21, 0, 1},    {0x20, 20, 20, 30, 0, 0},
        {0x20, 99, 98, 30, 1, 1}, // probing: anything
        {0x55, 1, 2, 30, 0, 1},    {0x72, 1, 2, 30, 0, 1},      {0x77, 0xDE, 0xDE, 30, 0, 1},
        {0x78, 1, 1, 30, 0, 1},    {0x02, 31, 31, 30, 0, 1},    {0x02, 32, 32, 30, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(frame_block_accepted(c.opcode, c.b1, c.b2, c.last, c.probing), c.want)
            << "op " << c.opcode << " " << c.b1 << "/" << c.b2 << " last " << c.last;
}

} // namespace

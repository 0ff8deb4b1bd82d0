// The records of the PBX's caller-list frames: fields, port map, and
// lengths and counts that do not fit the frame.
#include "server/link/job_callerlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Builds a record of 71 bytes: the length byte, 25 bytes of number from 1, 27 bytes of line name
// from 26, the seconds from 53 and 14 bytes of port map from 57. The default length of 70 leaves
// out the length byte itself. A text that fills its field has no closing zero.
std::vector<std::uint8_t> record(const std::string &number, const std::string &line, std::uint32_t seconds,
                                 std::vector<int> ports, int length = 70)
{
    std::vector<std::uint8_t> r(71, 0);
    r[0] = static_cast<std::uint8_t>(length);
    std::copy(number.begin(), number.end(), r.begin() + 1);
    std::copy(line.begin(), line.end(), r.begin() + 26);
    for (int i = 0; i < 4; ++i)
        r[53 + i] = static_cast<std::uint8_t>(seconds >> (8 * i));
    // The map is stored with its last byte first. Port 0 is bit 0 of byte 70, port 9 is bit 1 of
    // byte 69, and port 111 is bit 7 of byte 57.
    for (int p : ports)
        r[57 + 13 - p / 8] |= static_cast<std::uint8_t>(1 << (p % 8));
    return r;
}

struct taken {
    std::string number, line;
    std::uint32_t seconds;
    std::vector<int> ports;
};

// Asks for each of the 112 ports, not just the expected ones, so a bit read from the wrong place
// shows up as an extra port. The texts are copied into strings and so stay valid after the
// callback.
int parse(const std::vector<std::uint8_t> &frame, int count, std::vector<taken> *out)
{
    return callerlist_records(frame.data(), static_cast<int>(frame.size()), count,
                              [&](const callerlist_record &r) {
                                  taken t{r.number, r.line, r.seconds, {}};
                                  for (int p = 0; p < 112; ++p)
                                      if (callerlist_port_set(r.port_map, p))
                                          t.ports.push_back(p);
                                  out->push_back(t);
                              });
}

TEST(CallerListRecords, FieldsAndPorts)
{
    // The four bytes of the seconds all differ, so a wrong byte order cannot pass.
    std::vector<std::uint8_t> frame = record("03012345", "Amt 1", 0x01020304, {0, 9});
    // Both texts fill their fields to the last byte. The number runs straight into the line name,
    // so a reader that looked for a zero would go past the field.
    const auto second = record(std::string(25, '7'), std::string(27, 'L'), 5, {111});
    frame.insert(frame.end(), second.begin(), second.end());
    std::vector<taken> rows;
    ASSERT_EQ(parse(frame, 2, &rows), 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, "03012345");
    EXPECT_EQ(rows[0].line, "Amt 1");
    EXPECT_EQ(rows[0].seconds, 0x01020304u);
    EXPECT_EQ(rows[0].ports, (std::vector<int>{0, 9}));
    // Unterminated texts end at their fields.
    EXPECT_EQ(rows[1].number, std::string(25, '7'));
    EXPECT_EQ(rows[1].line, std::string(27, 'L'));
    EXPECT_EQ(rows[1].ports, (std::vector<int>{111}));
}

TEST(CallerListRecords, WhatDoesNotFitEndsTheRead)
{
    const auto good = record("1", "a", 1, {3});
    struct bad_case {
        const char *what;
        std::vector<std::uint8_t> frame;
        int count;
        // Records reported before the read stopped. They count even when the whole read returns 0.
        std::size_t rows_before;
    } cases[] = {
        {"length past the frame", record("1", "a", 1, {3}, 200), 1, 0},
        {"length shorter than the fields", record("1", "a", 1, {3}, 10), 1, 0},
        {"fewer records than announced", good, 2, 1},
        {"empty frame with a count", {}, 1, 0},
    };
    // A record needs 70 bytes after its length byte: 200 runs past the frame, and 10 ends before
    // the fields do.
    for (const auto &c : cases) {
        std::vector<taken> rows;
        EXPECT_EQ(parse(c.frame, c.count, &rows), 0) << c.what;
        EXPECT_EQ(rows.size(), c.rows_before) << c.what;
    }
    // An empty frame is an error just when it should hold records: with a count of 0 the same
    // frame succeeds.
    std::vector<taken> rows;
    EXPECT_EQ(parse({}, 0, &rows), 1);
}

} // namespace

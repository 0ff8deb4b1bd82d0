// The call records of the PBX's record frames: every field, the incoming
// bit of the id word, two-word costs, cut texts, and lengths that do not fit.
#include "server/link/job_bill.h"

#include "server/pbxdata/billpool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Builds one record in the layout bill_records reads: 21 fixed bytes, the number with a closing
// zero and, when there is one, the project with its own zero. An empty project adds no bytes at
// all, not even the zero. The costs come as two words, so that a test can fill the high one.
std::vector<std::uint8_t> call_record(unsigned id_word, const std::string &number, const std::string &project,
                                      unsigned cost_high = 0, unsigned costs = 250, int extra_length = 0)
{
    std::vector<std::uint8_t> r(21, 0);
    // Writes the lowest byte first: 75 in four bytes becomes 4B 00 00 00.
    auto put = [&](int at, unsigned value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            r[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(1, 900000000, 4);
    put(5, id_word, 2);
    r[7] = 3;
    r[8] = 1;
    r[9] = 2;
    put(10, 0xBEEF, 2);
    put(12, 75, 4);
    put(16, cost_high, 2);
    put(18, costs, 2);
    r[20] = static_cast<std::uint8_t>(number.size());
    r.insert(r.end(), number.begin(), number.end());
    r.push_back(0);
    if (!project.empty()) {
        r.insert(r.end(), project.begin(), project.end());
        r.push_back(0);
    }
    // The length byte does not count itself: number "1" without a project gives 21 + 1 + 1 = 23
    // bytes and a length of 22. extra_length changes this byte alone, so the record then claims
    // more bytes than it holds.
    r[0] = static_cast<std::uint8_t>(r.size() - 1 + extra_length);
    return r;
}

struct taken {
    bill_record record;
    int id_word;
};

// Returns the result of bill_records and keeps a copy of each record it reports. Rows reported
// before a bad record stay in out, which the failure cases count.
int parse(const std::vector<std::uint8_t> &frame, int count, bool two_words, std::vector<taken> *out)
{
    return bill_records(frame.data(), static_cast<int>(frame.size()), count, two_words,
                        [&](const bill_record &r, int id_word) {
                            out->push_back({r, id_word});
                        });
}

TEST(BillRecords, FieldsAndIdWord)
{
    std::vector<taken> rows;
    // 0x2005 is 8197: bit 0x2000 marks the call as incoming and is taken out of the id, which
    // leaves 5. The handler still gets the whole word beside the record.
    ASSERT_EQ(parse(call_record(0x2005, "0301234", "Alpha"), 1, false, &rows), 1);
    ASSERT_EQ(rows.size(), 1u);
    const bill_record &r = rows[0].record;
    EXPECT_EQ(rows[0].id_word, 8197);
    EXPECT_EQ(r.id, 5);
    EXPECT_EQ(r.in, 1);
    EXPECT_EQ(r.time, 900000000u);
    EXPECT_EQ(r.user, 3);
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(r.s0, 2);
    EXPECT_EQ(r.extra_word, 0xBEEF);
    EXPECT_EQ(r.duration, 75u);
    EXPECT_EQ(r.costs, 250u);
    EXPECT_STREQ(r.number, "0301234");
    EXPECT_EQ(r.number_length, 7);
    EXPECT_STREQ(r.project, "Alpha");
}

TEST(BillRecords, CostsTextsAndSeveralRecords)
{
    // Both texts are longer than their fields: 40 digits are cut to 31 and 20 letters to 15. The
    // costs of 2 and 3 make 2 * 65536 + 3 = 131075, because this frame is read with two_words set.
    std::vector<std::uint8_t> frame = call_record(0x0001, std::string(40, '9'), std::string(20, 'P'), 2, 3);
    const auto second = call_record(0x0002, "1", "");
    frame.insert(frame.end(), second.begin(), second.end());
    std::vector<taken> rows;
    ASSERT_EQ(parse(frame, 2, true, &rows), 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].record.costs, 2u * 65536 + 3);
    EXPECT_EQ(std::string(rows[0].record.number), std::string(31, '9'));
    EXPECT_EQ(std::string(rows[0].record.project), std::string(15, 'P'));
    EXPECT_EQ(rows[0].record.in, 0);
    // L = n + 21: no project.
    EXPECT_STREQ(rows[1].record.project, "");
    EXPECT_EQ(rows[1].id_word, 2);
}

TEST(BillRecords, WhatDoesNotFitEndsTheRead)
{
    auto number_past = call_record(1, "12345", "");
    number_past[20] = 200; // n past the record
    const auto good = call_record(1, "1", "");
    std::vector<std::uint8_t> good_then_past = good;
    // The second record has 23 bytes but announces 122 after its length byte, more than the frame
    // has left.
    const auto past = call_record(2, "2", "", 0, 0, 100);
    good_then_past.insert(good_then_past.end(), past.begin(), past.end());
    struct bad_case {
        const char *what;
        std::vector<std::uint8_t> frame;
        int count;
        // Records reported before the one that does not fit: they are not taken back when the read
        // fails.
        std::size_t rows_before;
    } cases[] = {
        {"length past the frame", call_record(1, "1", "", 0, 0, 50), 1, 0},
        {"number past the record", number_past, 1, 0},
        {"record after a good one past the frame", good_then_past, 2, 1},
        {"fewer records than announced", good, 3, 1},
        {"length below the fixed fields", {5, 0, 0, 0, 0, 0}, 1, 0},
    };
    for (const auto &c : cases) {
        std::vector<taken> rows;
        EXPECT_EQ(parse(c.frame, c.count, false, &rows), 0) << c.what;
        EXPECT_EQ(rows.size(), c.rows_before) << c.what;
    }
}

} // namespace

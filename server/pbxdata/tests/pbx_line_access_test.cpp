// Tests the line and S0 port questions of the line pages and line access.
#include "server/pbxdata/pbx_line_access.h"

#include <gtest/gtest.h>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// Two external ports on slot 0 and four a/b ports on slot 1; line 0 is
// point-to-point on port 0, line 1 point-to-multipoint on port 1, line 2
// analogue on the first a/b port, line 3 unused.
class PbxLineAccess : public PbxTablesTest
{
  protected:
    // The base class sets up the pool before it is filled. Elements and values are stored before
    // the two builders run, because the tables are derived from them; a test that changes a line
    // element afterwards would have to build again.
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({50, 38});
        // Subscriber numbers start at 11 while elements are indexed from 0, so subscriber 12 in
        // the tests is index 1 in mask(1, ...) and CFG_SUBSCRIBER_ACCESS_CLASS(1).
        pool_->description->first_subscriber = 11;
        pool_->description->slot_attributes[0] = SLOT_MASTER;
        set_values({{"#lines", 4}});
        // Each pair is line and kind, and the line number also serves as its S0 port. Kinds 1, 2
        // and 6 are point-to-point, point-to-multipoint and analogue.
        const int lines[][2] = {{0, 1}, {1, 2}, {2, 6}};
        for (const auto &l : lines) {
            pool_set_byte(pool_, CFG_LINE_S0_PORT(l[0]), l[0], 0);
            pool_set_byte(pool_, CFG_LINE_KIND(l[0]), l[1], 0);
        }
        pbx_info_s0_ports(pool_);
        pbx_info_lines(pool_);
    }
    // The number of bytes given becomes the element length, which matters: four bytes are accepted
    // as a mask, three are not.
    void mask(int s, std::initializer_list<std::uint8_t> bytes)
    {
        const std::vector<std::uint8_t> data(bytes);
        pool_set_block(pool_, CFG_SUBSCRIBER_LINE_MASK(s), data.data(), static_cast<int>(data.size()), 0);
    }
    void access_class(int c, std::initializer_list<std::uint8_t> lines)
    {
        std::vector<std::uint8_t> data(lines);
        data.resize(10, 255);
        pool_set_block(pool_, CFG_ACL_LINES(c), data.data(), 10, 0);
    }
};

TEST_F(PbxLineAccess, LineModes)
{
    for (int mode = 1; mode <= 3; ++mode) {
        EXPECT_EQ(line_mode_allowed(pool_, 0, mode), 1) << mode;
        EXPECT_EQ(line_mode_allowed(pool_, 2, mode), 0) << "a/b line, mode " << mode;
    }
    EXPECT_EQ(line_mode_allowed(pool_, 0, 0), 0);
    EXPECT_EQ(line_mode_allowed(pool_, 0, 4), 0);
    EXPECT_EQ(line_mode_allowed(pool_, 64, 1), 0);
    EXPECT_EQ(any_line_mode_allowed(pool_, 2), 1);
    EXPECT_EQ(any_line_mode_allowed(pool_, 4), 0);
    EXPECT_EQ(line_s0_port(pool_, line_record(pool_, 1)), s0_port_record(pool_, 1));
    EXPECT_EQ(line_s0_port(pool_, nullptr), nullptr);
}

TEST_F(PbxLineAccess, S0PortExists)
{
    EXPECT_EQ(s0_port_exists(pool_, 1, 2, S0_AB | S0_EXTERNAL), 1);
    EXPECT_EQ(s0_port_exists(pool_, 0, 1, S0_AB), 0);
    // Flags of 0 ask for no particular kind, so the port that was just refused as S0_AB is found.
    // Slot 2 below holds no module and has no port even then.
    EXPECT_EQ(s0_port_exists(pool_, 0, 1, 0), 1);
    EXPECT_EQ(s0_port_exists(pool_, 2, 0, 0), 0);
}

// Without the acl feature the subscriber's bit mask decides, bit n standing for line n: 0x0D is
// binary 1101. A set bit alone is not enough, the line must also be in use.
TEST_F(PbxLineAccess, MaskWithoutAcl)
{
    mask(1, {0x0D, 0, 0, 0}); // lines 0, 2, 3
    EXPECT_EQ(subscriber_may_use_line(pool_, 12, 0), 1);
    EXPECT_EQ(subscriber_may_use_line(pool_, 12, 1), 0);
    EXPECT_EQ(subscriber_may_use_line(pool_, 12, 2), 1);
    EXPECT_EQ(subscriber_may_use_line(pool_, 12, 3), 0) << "the line is not in use";
    EXPECT_EQ(subscriber_may_use_line(pool_, 12, 64), 0);
    mask(1, {0x0D, 0, 0});
    EXPECT_EQ(subscriber_may_use_line(pool_, 12, 0), 0) << "a mask of another length refuses all";
    EXPECT_EQ(subscriber_may_use_line(pool_, 13, 0), 0) << "no mask";
}

TEST_F(PbxLineAccess, AccessValuesWithAcl)
{
    set_features({{"acl", 1}});
    struct row {
        int access, line, expected;
    };
    access_class(2, {255, 1, 0});
    const row rows[] = {
        {0xFFFF, 0, 1}, {0xFFFF, 2, 1}, {0xFFFF, 3, 0}, {1, 1, 1},      {1, 0, 0},
        {0x8002, 1, 1}, {0x8002, 0, 1}, {0x8002, 2, 0}, {0x8005, 1, 0},
    };
    for (const row &r : rows) {
        pool_set_word(pool_, CFG_SUBSCRIBER_ACCESS_CLASS(1), r.access, 0);
        EXPECT_EQ(subscriber_may_use_line(pool_, 12, r.line), r.expected)
            << std::hex << r.access << " " << r.line;
    }
    EXPECT_EQ(subscriber_may_use_line(pool_, 13, 0), 0) << "no access value";
}

TEST_F(PbxLineAccess, PointToPointReach)
{
    EXPECT_EQ(line_is_ptp(pool_, 0), 1);
    EXPECT_EQ(line_is_ptp(pool_, 1), 0);
    mask(4, {0x06, 0, 0, 0});
    EXPECT_EQ(access_class_has_ptp(pool_, 4), 0);
    mask(4, {0x07, 0, 0, 0});
    EXPECT_EQ(access_class_has_ptp(pool_, 4), 1);

    set_features({{"acl", 1}});
    access_class(2, {255, 1, 0});
    pool_set_word(pool_, CFG_SUBSCRIBER_ACCESS_CLASS(4), 0x8002, 0);
    EXPECT_EQ(access_class_has_ptp(pool_, 4), 0) << "only the first listed line counts";
    access_class(2, {255, 0, 1});
    EXPECT_EQ(access_class_has_ptp(pool_, 4), 1);
    pool_set_word(pool_, CFG_SUBSCRIBER_ACCESS_CLASS(4), 0xFFFF, 0);
    EXPECT_EQ(access_class_has_ptp(pool_, 4), 1) << "has_ptp";
    // Class 7 is not stored, so it reaches no line at all.
    pool_set_word(pool_, CFG_SUBSCRIBER_ACCESS_CLASS(4), 0x8007, 0);
    EXPECT_EQ(access_class_has_ptp(pool_, 4), 0);
}

TEST_F(PbxLineAccess, SameSide)
{
    // 255 matches whatever the other port is. Ports 0 and 1 are external, 2 and 3 are a/b ports,
    // and 90 has no record, so it matches no real port.
    EXPECT_TRUE(s0_ports_same_side(pool_, 255, 90));
    EXPECT_TRUE(s0_ports_same_side(pool_, 0, 1));
    EXPECT_FALSE(s0_ports_same_side(pool_, 0, 2));
    EXPECT_TRUE(s0_ports_same_side(pool_, 3, 2));
    EXPECT_FALSE(s0_ports_same_side(pool_, 0, 90));
}

} // namespace

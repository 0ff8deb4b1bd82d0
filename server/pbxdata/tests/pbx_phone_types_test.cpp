// Tests phone types: port codes, capabilities, masks and rights.
#include "server/pbxdata/pbx_phone_types.h"

#include <gtest/gtest.h>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// Adds nothing to the base fixture but a suite name. Several tests call a function, change a
// feature or value and call it again, so the order of the statements inside a test matters.
class PbxPhoneTypes : public PbxTablesTest
{
};

TEST_F(PbxPhoneTypes, PortCodes)
{
    pool_with({49, 48}); // analogue system-phone ports 0..3, pairs at 8..11
    // Stored while the phone_type feature is off, so port 8 first reports 4, which follows from
    // its port. Once the feature is on it reports the stored 40, and port 1, which has nothing
    // stored, goes from 3 to 0.
    pool_set_byte(pool_, CFG_PORT_PHONE_TYPE(8), 40, 0);
    pbx_info_physical_ports(pool_);
    EXPECT_EQ(port_phone_type(pool_, 1), 3);
    EXPECT_EQ(port_phone_type(pool_, 8), 4);
    EXPECT_EQ(port_phone_type(pool_, 30), 16) << "no group holds the port";
    EXPECT_EQ(port_phone_type_allowed(pool_, 30, 12), 0);
    // The result is more than yes or no: type 19 gives 10 here, so callers should not compare it
    // with 1.
    EXPECT_EQ(port_phone_type_allowed(pool_, 30, 19), 10);
    EXPECT_EQ(port_phone_type_allowed(pool_, 1, 0), 1);
    set_features({{"phone_type", 1}});
    EXPECT_EQ(port_phone_type(pool_, 8), 40);
    EXPECT_EQ(port_phone_type(pool_, 1), 0);
}

TEST_F(PbxPhoneTypes, Capabilities)
{
    pool_with({});
    set_features({{"phone_type", 1}, {"orbela_wc", 1}, {"large_clock", 0}});
    // Set to 0 before the table runs because one result depends on it: code 5 with capability 14
    // gives 0 here and 12 after the value changes below.
    set_values({{"#max_s0_cols", 0}});
    struct row {
        int code, capability, expected;
    };
    // Rows are ordered by capability. Some capabilities answer 0 or 1, while others return a
    // number, such as 4, 5 or 8 for capability 3. The unlisted code 200 gets 5 there, the same as
    // code 16.
    const row rows[] = {
        {3, 0, 0},   {5, 0, 1},   {41, 0, 1},  {9, 1, 1},   {10, 1, 0},  {11, 2, 1},  {5, 2, 1},
        {7, 2, 0},   {7, 3, 4},   {34, 3, 8},  {16, 3, 5},  {5, 4, 2},   {34, 4, 1},  {13, 5, 1},
        {5, 5, 0},   {18, 6, 1},  {17, 6, 0},  {12, 7, 0},  {34, 7, 1},  {3, 8, 0},   {18, 8, 1},
        {10, 9, 1},  {9, 9, 0},   {9, 10, 1},  {10, 11, 1}, {11, 11, 0}, {16, 12, 0}, {3, 12, 1},
        {19, 13, 1}, {5, 13, 2},  {5, 14, 0},  {17, 14, 6}, {17, 15, 1}, {12, 15, 0}, {19, 16, 0},
        {3, 16, 0},  {40, 16, 1}, {11, 17, 0}, {7, 18, 3},  {19, 18, 1}, {5, 18, 2},  {19, 19, 6},
        {5, 19, 10}, {19, 20, 1}, {5, 20, 0},  {5, 21, 0},  {200, 3, 5},
    };
    for (const row &r : rows)
        EXPECT_EQ(phone_type_supports(pool_, r.code, r.capability), r.expected)
            << "code " << r.code << " capability " << r.capability;
    set_values({{"#max_s0_cols", 12}});
    EXPECT_EQ(phone_type_supports(pool_, 5, 14), 12);
    // Turning the feature off changes the answers for the same codes. Code 5 with capability 14
    // falls from 12 to 6 although "#max_s0_cols" is still 12, and code 3 now has capability 0.
    set_features({{"phone_type", 0}});
    EXPECT_EQ(phone_type_supports(pool_, 5, 14), 6);
    EXPECT_EQ(phone_type_supports(pool_, 3, 0), 1);
    EXPECT_EQ(phone_type_supports(pool_, 17, 3), 8);
}

// Each type with a mask here has a single bit, but the bit does not follow the code: type 12 has
// bit 8 and type 8 has bit 12. Types 0 and 16 have none, so a test against any mask fails for
// them.
TEST_F(PbxPhoneTypes, Masks)
{
    EXPECT_EQ(phone_type_mask(3), 0x1u);
    EXPECT_EQ(phone_type_mask(12), 0x100u);
    EXPECT_EQ(phone_type_mask(8), 0x1000u);
    EXPECT_EQ(phone_type_mask(19), 0x40000u);
    EXPECT_EQ(phone_type_mask(16), 0u);
    EXPECT_EQ(phone_type_mask(0), 0u);
}

TEST_F(PbxPhoneTypes, Availabilities)
{
    pool_with({});
    set_features({{"call_rhythm_m", 1}, {"mute_call", 1}});
    EXPECT_EQ(call_rhythm_m_available(pool_), 0);
    set_values({{"has_systel", 2}});
    // The feature alone was not enough above; has_systel must be set as well, and 2 counts as set.
    EXPECT_EQ(call_rhythm_m_available(pool_), 1);
    EXPECT_EQ(mute_call_available(pool_), 1);
}

TEST_F(PbxPhoneTypes, RightsCheck)
{
    pool_with({});
    pool_->description->subscriber_count = 4;
    // Four subscribers cover the cases: 0 and 3 have accepted profiles, 1 holds a stored zero, and
    // 2 has no value at all.
    pool_set_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(0), 0x820, 0);
    pool_set_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(1), 0, 0);
    pool_set_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(3), 0x9FC, 0);
    EXPECT_EQ(phone_rights_check(pool_), 0) << "off without the feature";
    // Starts at 1 so that the 0 expected below must have come from the pool.
    std::uint32_t v = 1;
    pool_get_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(1), &v, 1);
    EXPECT_EQ(v, 0u);

    set_features({{"phone_rights", 1}});
    EXPECT_EQ(phone_rights_check(pool_), 0);
    pool_get_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(0), &v, 0);
    EXPECT_EQ(v, 0x820u);
    pool_get_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(1), &v, 0);
    EXPECT_EQ(v, 0xFFFFFFFFu) << "unset rights become all rights";
    pool_get_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(2), &v, 0);
    EXPECT_EQ(v, 0xFFFFFFFFu) << "a missing value counts as unset";
    EXPECT_EQ(warnings(), 0);

    // An unknown profile is kept, never widened, and the user is told.
    pool_set_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(3), 0x821, 0);
    // The value differs from the accepted 0x820 in one bit and is still unknown. The call returns
    // 0 as before, so the test relies on the warning count.
    EXPECT_EQ(phone_rights_check(pool_), 0);
    pool_get_dword(pool_, CFG_SUBSCRIBER_PHONE_RIGHTS(3), &v, 0);
    EXPECT_EQ(v, 0x821u);
    EXPECT_EQ(warnings(), 1);
}

} // namespace

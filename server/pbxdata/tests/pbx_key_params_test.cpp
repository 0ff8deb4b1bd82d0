// Tests the shared key-parameter entries: allocation, release and clean-up.
#include "server/pbxdata/pbx_key_params.h"

#include <string>
#include <vector>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_console.h"

namespace
{

// This is at file scope because the callback is a lambda without captures and can reach no member
// of the fixture.
std::vector<std::string> console_lines;

// The tests work on 48 shared records, indexes 0 to 47, and follow the code under test through the
// lines it prints, which a callback gathers in console_lines.
class KeyParams : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
        pool_->fw_major = 67;
        set_values({{"#mps", 48}, {"#keybox", 1}});
        console_lines.clear();
        jx_console_set_echo(false);
        jx_console_set_callback([](const char *line) { console_lines.emplace_back(line); });
    }
    void TearDown() override
    {
        // The callback goes first, so that a line printed while the base class tears down is not
        // added to the list.
        jx_console_set_callback(nullptr);
        jx_console_set_echo(true);
        PbxTablesTest::TearDown();
    }
    // Returns the index taken, or -1 when no record is free. The 2 is the tag stored in the
    // record.
    int take()
    {
        std::uint16_t index = 999;
        return pbx_info_create_mps(pool_, 2, &index) ? index : -1;
    }
    bool in_use(int i) { return mps_record_data(pool_, i)[MPS_IN_USE] == 1; }
};

TEST_F(KeyParams, AllocatesFromTheTopAndReleases)
{
    EXPECT_EQ(take(), 47);
    EXPECT_EQ(take(), 46);
    EXPECT_EQ(mps_record_data(pool_, 47)[MPS_TAG], 2);
    EXPECT_TRUE(cfgp_find(pool_, CFG_KEY_PARAM_RECORD(47))->flags & CFGDATA_DIRTY);
    EXPECT_EQ(console_lines.back(), "pbx_info_create_mps: reserving index 46");

    mps_record_data(pool_, 47)[5] = 9;
    pbx_info_release_mps(pool_, 47);
    EXPECT_FALSE(in_use(47));
    EXPECT_EQ(mps_record_data(pool_, 47)[5], 0);
    EXPECT_EQ(mps_record_data(pool_, 47)[MPS_TAG], 2) << "the tag stays";
    EXPECT_EQ(console_lines.back(), "pbx_info_release_mps: releasing index 47");

    pbx_info_release_mps(pool_, 46);
    pbx_info_release_mps(pool_, 45); // never taken: no element, no line
    EXPECT_EQ(cfgp_find(pool_, CFG_KEY_PARAM_RECORD(45)), nullptr);
    // The count is made up of two reservations and two releases; index 45 adds nothing.
    EXPECT_EQ(console_lines.size(), 4u);

    // Releasing 20 and allocating again gives the highest free entry.
    for (int i = 0; i < 48; ++i)
        mps_record_data(pool_, i)[MPS_IN_USE] = 1;
    // All 48 records are marked in use first, so the two released here are the free ones. The
    // search runs from the top, which gives 30 before 20 although 20 was released first, and then
    // -1.
    pbx_info_release_mps(pool_, 20);
    pbx_info_release_mps(pool_, 30);
    EXPECT_EQ(take(), 30);
    EXPECT_EQ(take(), 20);
    EXPECT_EQ(take(), -1);
    EXPECT_EQ(console_lines.back(), "pbx_info_create_mps: no free mps index found");
}

TEST_F(KeyParams, CleanupFreesEntriesNoPhoneKeyUses)
{
    set_features({{"phone_type", 1}});
    port_group &g = pool_->description->port_groups[0];
    g.slot = 0;
    g.first_port = 0;
    g.port_count = 2;
    g.port_type[0] = g.port_type[1] = 4;
    g.terminal[0] = 3;  // a system phone
    g.terminal[1] = 16; // an analogue device
    pool_->description->port_groups[1].slot = 255;
    for (int i : {2, 5, 7, 9, 11})
        mps_record_data(pool_, i)[MPS_IN_USE] = 1;
    // The second byte of a key is the index of the record it uses. Index 9 is named as well, but
    // by a key of port 1, whose terminal 16 is an analogue device, so the clean-up does not count
    // it.
    const std::uint8_t phone_key[] = {80, 7};
    const std::uint8_t device_key[] = {80, 9};
    const std::uint8_t box_key[] = {65, 11};
    cfgp_set_data(pool_, CFG_PHONE_KEY(3, 0), 2, phone_key);
    cfgp_set_data(pool_, CFG_PHONE_KEY(3, 1), 2, device_key);
    cfgp_set_data(pool_, CFG_KEYBOX_KEY(29, 0), 2, box_key);
    console_lines.clear();

    mps_table_cleanup(pool_);
    EXPECT_TRUE(in_use(7)) << "used by the phone";
    EXPECT_TRUE(in_use(11)) << "used by the key box";
    EXPECT_FALSE(in_use(9)) << "an analogue device protects nothing";
    EXPECT_FALSE(in_use(2));
    EXPECT_FALSE(in_use(5));
    EXPECT_EQ(console_lines, (std::vector<std::string>{"pbx_info_release_mps: releasing index 2",
                                                       "pbx_info_release_mps: releasing index 5",
                                                       "pbx_info_release_mps: releasing index 9"}));
}

} // namespace

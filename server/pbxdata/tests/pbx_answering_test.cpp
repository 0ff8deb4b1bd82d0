// Tests answering machines and their voice boxes: adding, removing and free places.
#include "server/pbxdata/pbx_answering.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_mem.h"

namespace
{

using six = std::array<int, 6>;

// Builds machine and voice box elements in pool_, runs the tam_ functions on them and reads the
// raw elements back, so the stored bytes are checked along with the return values. SetUp sets the
// sizes to three machines and four voice boxes but leaves the machine elements missing; a test
// that needs free places calls factory() first. A machine holds its port and six voice box
// positions, and a voice box holds flags and a name. factory() ends by clearing the dirty marks,
// so a mark seen later comes from calls after it. text_ is shared by the checks of display names.
class PbxAnswering : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
        set_values({{"#tam", 3}, {"#tam_voicebox", 4}});
        text_ = safestring_new(32, 32);
    }
    void TearDown() override
    {
        safestring_free(text_);
        PbxTablesTest::TearDown();
    }
    // The factory state: every place free, no voice box in use.
    void factory()
    {
        const std::uint8_t none[6] = {255, 255, 255, 255, 255, 255};
        for (int t = 0; t < 3; ++t) {
            // Free must be written as 255: a missing port byte reads as 0, which tam_count() takes
            // for a machine in use.
            pool_set_byte(pool_, CFG_TAM_PORT(t), 255, 0);
            pool_set_byte(pool_, CFG_TAM_IN_USE(t), 0, 0);
            pool_set_block(pool_, CFG_TAM_VOICEBOXES(t), none, 6, 0);
        }
        for (int v = 0; v < 4; ++v) {
            pool_set_dword(pool_, CFG_VOICEBOX_FLAGS(v), 0, 0);
            // A leftover name, so that adding a machine can be seen to blank it.
            pool_set_string(pool_, CFG_VOICEBOX_NAME(v), "old name", 0);
        }
        cfgp_clean(pool_);
    }
    six positions(int t)
    {
        std::uint8_t p[6] = {};
        pool_get_block(pool_, CFG_TAM_VOICEBOXES(t), p, 6);
        return {p[0], p[1], p[2], p[3], p[4], p[5]};
    }
    std::uint32_t flags(int v)
    {
        std::uint32_t f = 0;
        pool_get_dword(pool_, CFG_VOICEBOX_FLAGS(v), &f, 0xDEAD);
        return f;
    }
    std::string name(int v)
    {
        char *t = nullptr;
        pool_get_string(pool_, CFG_VOICEBOX_NAME(v), &t);
        // Copied before jx_free() releases the text. The voice box needs a name element here,
        // which factory() gives to all four.
        std::string s = t;
        jx_free(t);
        return s;
    }
    std::string display(int v)
    {
        safestring_clear(text_);
        tam_display_name(pool_, v, text_);
        return safestring_cstr(text_);
    }

    safestring *text_ = nullptr;
};

TEST_F(PbxAnswering, AddingAMachineTakesAPlaceAndAVoiceBox)
{
    factory();
    EXPECT_EQ(tam_count(pool_), 0);
    // 1 means success and not the place: this machine goes to place 0.
    EXPECT_EQ(tam_add_for_port(pool_, 20), 1);
    EXPECT_EQ(byte(CFG_TAM_PORT(0)), 20);
    EXPECT_EQ(byte(CFG_TAM_IN_USE(0)), 1);
    EXPECT_EQ(positions(0), (six{0, 255, 255, 255, 255, 255}));
    // 0xA500 is 0x8000, the mark for a voice box in use, plus 0x2500, which stays behind when the
    // machine is removed.
    EXPECT_EQ(flags(0), 0xA500u);
    EXPECT_EQ(name(0), "");
    EXPECT_EQ(byte(CFG_VOICEBOX_OPTION_0(0)), 255);
    EXPECT_EQ(byte(CFG_VOICEBOX_OPTION_3(0)), 255);
    EXPECT_TRUE(cfgp_find(pool_, CFG_TAM_PORT(0))->flags & CFGDATA_DIRTY);
    EXPECT_TRUE(cfgp_find(pool_, CFG_VOICEBOX_FLAGS(0))->flags & CFGDATA_DIRTY);

    EXPECT_EQ(tam_add_for_port(pool_, 21), 1);
    EXPECT_EQ(byte(CFG_TAM_PORT(1)), 21);
    EXPECT_EQ(positions(1)[0], 1); // the next free voice box
    EXPECT_EQ(tam_count(pool_), 2);
    // Unlike tam_add_for_port() this returns the place, with -1 for a port that has no machine.
    EXPECT_EQ(tam_find_by_port(pool_, 21), 1);
    EXPECT_EQ(tam_find_by_port(pool_, 22), -1);
}

TEST_F(PbxAnswering, MissingElementsCountAsFreeOrUsedAsEachRuleSays)
{
    // Without any machine element a place is free for adding, yet counts
    // as in use (port byte read as 0); it is no machine of port 0.
    EXPECT_EQ(tam_count(pool_), 3);
    EXPECT_EQ(tam_find_by_port(pool_, 0), -1);
    EXPECT_EQ(tam_voicebox_free(pool_), 0);
    EXPECT_EQ(tam_add_for_port(pool_, 20), 1);
    EXPECT_EQ(positions(0), (six{0, 255, 255, 255, 255, 255}));
}

// Removing the machine of port 0 where the machine elements are missing
// leaves the voice boxes alone (it used to release voice box 0 six times);
// a machine that port 0 really has is found and removed.
TEST_F(PbxAnswering, PortZeroMatchesOnlyAnExistingMachine)
{
    // Each voice box is in use and carries its own number in the low bits, so voice box 2 holds
    // 0x8002.
    for (int v = 0; v < 4; ++v)
        pool_set_dword(pool_, CFG_VOICEBOX_FLAGS(v), 0x8000 | v, 0);
    pool_set_string(pool_, CFG_VOICEBOX_NAME(0), "Urlaub", 0);
    cfgp_clean(pool_);
    EXPECT_EQ(tam_remove_for_port(pool_, 0), 0);
    EXPECT_EQ(flags(0), 0x8000u);
    EXPECT_EQ(name(0), "Urlaub");
    EXPECT_FALSE(cfgp_is_dirty(pool_));
    safestring_clear(text_);
    EXPECT_EQ(tam_position_name(pool_, 0, 0, text_), 0);

    factory();
    ASSERT_EQ(tam_add_for_port(pool_, 0), 1);
    EXPECT_EQ(tam_find_by_port(pool_, 0), 0);
    EXPECT_EQ(tam_remove_for_port(pool_, 0), 1);
    EXPECT_EQ(flags(0) & 0x8000u, 0u);
    EXPECT_EQ(byte(CFG_TAM_PORT(0)), 255);
}

TEST_F(PbxAnswering, NoFreePlaceOrNoFreeVoiceBox)
{
    factory();
    // Ports 10, 11 and 12 occupy all three places, so adding fails before anything is written.
    for (int t = 0; t < 3; ++t)
        pool_set_byte(pool_, CFG_TAM_PORT(t), 10 + t, 0);
    cfgp_clean(pool_);
    EXPECT_EQ(tam_add_for_port(pool_, 20), 0);
    EXPECT_FALSE(cfgp_is_dirty(pool_));

    factory();
    for (int v = 0; v < 4; ++v)
        pool_set_dword(pool_, CFG_VOICEBOX_FLAGS(v), 0x8000, 0);
    EXPECT_EQ(tam_voicebox_free(pool_), -1);
    // The place is taken, but the failure is reported.
    EXPECT_EQ(tam_add_for_port(pool_, 20), 0);
    EXPECT_EQ(byte(CFG_TAM_PORT(0)), 20);
    EXPECT_EQ(positions(0), (six{255, 255, 255, 255, 255, 255}));
}

TEST_F(PbxAnswering, RemovingAMachineReleasesItsVoiceBoxes)
{
    factory();
    ASSERT_EQ(tam_add_for_port(pool_, 20), 1);
    // Position 3 gets the first free voice box. Machine 0 already took voice box 0, so this is
    // voice box 1.
    ASSERT_EQ(tam_voicebox_assign(pool_, 0, 3), 1);
    pool_set_string(pool_, CFG_VOICEBOX_NAME(1), "Urlaub", 0);
    pool_set_dword(pool_, CFG_VOICEBOX_FLAGS(1), 0xA509, 0);
    EXPECT_EQ(positions(0), (six{0, 255, 255, 1, 255, 255}));

    EXPECT_EQ(tam_remove_for_port(pool_, 20), 1);
    EXPECT_EQ(byte(CFG_TAM_PORT(0)), 255);
    EXPECT_EQ(positions(0), (six{255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(flags(0), 0x2500u);
    // Only the 0x8000 bit goes: 0xA509 becomes 0x2509, with the low bits kept.
    EXPECT_EQ(flags(1), 0x2509u);
    EXPECT_EQ(name(1), "");
    EXPECT_EQ(tam_voicebox_free(pool_), 0);
    EXPECT_EQ(tam_remove_for_port(pool_, 20), 0);
}

TEST_F(PbxAnswering, PositionsOutsideTheMachineAreErrors)
{
    factory();
    ASSERT_EQ(tam_add_for_port(pool_, 20), 1);
    cfgp_clean(pool_);
    for (int position : {6, 7, -1}) {
        // Set back to 1 before each call, or the 0 left by the previous call would hide a missing
        // error.
        pool_->ok = 1;
        EXPECT_EQ(tam_voicebox_release(pool_, 0, position), 0);
        EXPECT_EQ(pool_->ok, 0) << position;
        pool_->ok = 1;
        EXPECT_EQ(tam_voicebox_assign(pool_, 0, position), 0);
        EXPECT_EQ(pool_->ok, 0) << position;
    }
    EXPECT_FALSE(cfgp_is_dirty(pool_));
    EXPECT_EQ(tam_voicebox_release(pool_, 0, 1), 0); // nothing there
    EXPECT_FALSE(cfgp_is_dirty(pool_));
}

TEST_F(PbxAnswering, DisplayNamesOfVoiceBoxes)
{
    factory();
    pool_->loaded = 1;
    pool_->description->first_subscriber = 11;
    // The names start at first_subscriber, so subscriber 21 has row 21 - 11 = 10.
    std::strcpy(pool_->description->subscriber_names[21 - 11], "Empfang");
    pool_set_byte(pool_, CFG_PORT_SUBSCRIBER(20), 21, 0); // port 20 belongs to subscriber 21
    ASSERT_EQ(tam_add_for_port(pool_, 20), 1);
    pool_set_block(pool_, CFG_TAM_VOICEBOXES(0), std::array<std::uint8_t, 6>{0, 255, 255, 0, 2, 255}.data(),
                   6, 0);
    pool_set_string(pool_, CFG_VOICEBOX_NAME(2), "Nacht", 0);

    EXPECT_EQ(display(0), "Empfang 1Empfang 4"); // once for every position that holds it
    // Its own name wins over the one built from the port, which would be Empfang 5.
    EXPECT_EQ(display(2), "Nacht");
    pool_set_string(pool_, CFG_VOICEBOX_NAME(3), "", 0);
    EXPECT_EQ(display(3), ""); // no name, held by no position

    safestring_set(text_, "x: ");
    EXPECT_EQ(tam_position_name(pool_, 20, 3, text_), 1);
    EXPECT_STREQ(safestring_cstr(text_), "x: Empfang 4");
    // Position 1 is empty, port 30 has no machine and position 9 does not exist; each returns 0
    // and leaves the text alone.
    EXPECT_EQ(tam_position_name(pool_, 20, 1, text_), 0);
    EXPECT_EQ(tam_position_name(pool_, 30, 0, text_), 0);
    EXPECT_EQ(tam_position_name(pool_, 20, 9, text_), 0);
    EXPECT_STREQ(safestring_cstr(text_), "x: Empfang 4");
}

} // namespace

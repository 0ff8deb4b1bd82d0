// Tests the data-version conversion step by step and the renumbering of a
// slot swap and a module change, element by element.
#include "server/pbxdata/pbx_conversion.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_timer_actions.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/pool_file.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"
#include "server/platform/jx_mem.h"

namespace
{

using key = std::tuple<int, int, int>;
using snapshot = std::map<key, std::vector<int>>;

// Converts pools from one data version to another, or moves modules between slots, and checks the
// elements that had to change. snap() copies a pool into a map from element key to bytes, so that
// comparing two copies also shows an unwanted change. The pools come from the fixtures: at() gives
// one of a chosen model and data version, modular() one with five slots. Tests that compare slots
// call pbx_set_features() after the module ids change, because the slot tables in the description
// are built from those ids. Tests of dirty marks clear them before the call.
snapshot snap(cfg_pool *pool)
{
    snapshot s;
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it)) {
        const std::uint8_t *b = cfgdata_bytes(e);
        s[{e->ogrp, e->ugrp, e->index}] = std::vector<int>(b, b + e->dl);
    }
    return s;
}

// Keys whose bytes differ (or that exist on one side only).
std::vector<key> changed(const snapshot &before, const snapshot &after)
{
    std::vector<key> keys;
    for (const auto &[k, v] : after) {
        auto it = before.find(k);
        if (it == before.end() || it->second != v)
            keys.push_back(k);
    }
    for (const auto &[k, v] : before)
        if (!after.count(k))
            keys.push_back(k);
    return keys;
}

// The element macros expand to the three numbers taken here. -1 is no byte value, so a missing
// element can be told from a stored 0.
int byte_of(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    int v = -1;
    pool_get_byte(pool, ogrp, ugrp, index, &v, -1);
    return v;
}

int word_of(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    int v = -1;
    pool_get_word(pool, ogrp, ugrp, index, &v, -1);
    return v;
}

std::string text_of(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *t = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &t);
    // A missing element and an empty text both give an empty string, so tests for removal use
    // cfgp_find().
    std::string s = t ? t : "";
    jx_free(t);
    return s;
}

bool dirty(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    return e && (e->flags & CFGDATA_DIRTY);
}

class PbxConversion : public PbxPoolTest
{
  protected:
    cfg_pool *at(const char *model, int major)
    {
        cfg_pool *pool = computed(model, major, 0);
        // Gives the conversion a firmware text to drop, which is how several tests see that a step
        // really ran.
        pool_set_string(pool, CFG_FIRMWARE_VERSION, "old firmware", 0);
        return pool;
    }
    // Every element that differs after the conversion must be dirty.
    void expect_changes_dirty(const snapshot &before)
    {
        const snapshot after = snap(pool_);
        // A removed element has no flags left to look at, so only keys that still exist are
        // checked.
        for (const key &k : changed(before, after))
            if (after.count(k)) {
                EXPECT_TRUE(dirty(pool_, std::get<0>(k), std::get<1>(k), std::get<2>(k)))
                    << std::get<0>(k) << "," << std::get<1>(k) << "," << std::get<2>(k);
            }
    }
};

TEST(BitSet, HalvesAreReversedAndJoined)
{
    const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t set[16] = {};
    // Byte i of the first half goes to set[7 - i] and byte i of the second to set[15 - i], so a[7]
    // = 8 comes first and b[0] = 9 last.
    bitset_gather(a, 8, b, 8, set, 16);
    EXPECT_EQ(set[0], 8);
    EXPECT_EQ(set[7], 1);
    EXPECT_EQ(set[8], 16);
    EXPECT_EQ(set[15], 9);
    std::uint8_t x[8] = {}, y[8] = {};
    bitset_scatter(x, 8, y, 8, set, 16);
    EXPECT_EQ(std::vector<int>(x, x + 8), std::vector<int>(a, a + 8));
    EXPECT_EQ(std::vector<int>(y, y + 8), std::vector<int>(b, b + 8));
    // Capacity limits what is written and read.
    std::uint8_t small[10] = {}, z[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    bitset_gather(a, 8, b, 8, small, 10);
    EXPECT_EQ(small[9], 15);
    // Reading 10 bytes fills z[7] and z[6]; z[5] would need set[10] and keeps its old value.
    bitset_scatter(x, 8, z, 8, small, 10);
    EXPECT_EQ(z[7], 16);
    EXPECT_EQ(z[5], 0xAA);
    EXPECT_EQ(timer_targets_are_ports(4) + timer_targets_are_ports(5) + timer_targets_are_ports(3), 2);
}

TEST_F(PbxConversion, SameVersionChangesNothing)
{
    cfg_pool *pool = at("KOLVAN_B", 55);
    pool_set_byte(pool, CFG_DOOR_LINK(3), 0, 0);
    cfgp_clean(pool);
    // The snapshot includes the firmware text, so even that must survive when both versions are
    // equal.
    const snapshot before = snap(pool);
    EXPECT_EQ(pbx_conversion_convert(pool, 55), 1);
    EXPECT_EQ(snap(pool), before);
    EXPECT_EQ(cfgp_is_dirty(pool), 0);
}

TEST_F(PbxConversion, DowngradeAcrossALayoutBreakIsRefusedUnchanged)
{
    for (auto [from, to] : {std::pair{50, 46}, std::pair{48, 47}, std::pair{45, 44}}) {
        cfg_pool *pool = at("KOLVAN_B", from);
        pool_set_byte(pool, CFG_DOOR_LINK(3), 0, 0);
        pool_set_byte(pool, CFG_SUBSCRIBER_OPTION_1(2), 3, 0);
        cfgp_clean(pool);
        const snapshot before = snap(pool);
        EXPECT_EQ(pbx_conversion_convert(pool, to), 0) << from << "->" << to;
        EXPECT_EQ(snap(pool), before) << from << "->" << to;
    }
}

TEST_F(PbxConversion, From43To44WithoutOffsetOnlyDropsTheFirmwareText)
{
    cfg_pool *pool = at("KOLVAN_A", 43);
    pool_set_byte(pool, CFG_PORT_SUBSCRIBER(3), 5, 0);
    cfgp_clean(pool);
    snapshot before = snap(pool);
    EXPECT_EQ(pbx_conversion_convert(pool, 44), 1);
    // The macro fills in all three parts of the key. Removing the text from the old snapshot
    // leaves everything else to compare, with subscriber 5 still unshifted.
    before.erase({CFG_FIRMWARE_VERSION});
    EXPECT_EQ(snap(pool), before);
}

TEST_F(PbxConversion, From43To44ShiftsByTheOffset)
{
    cfg_pool *pool = at("KOLVAN_A", 43);
    pool_set_byte(pool, CFG_NUMBER_OFFSET, 2, 0);
    pool_set_byte(pool, CFG_PORT_SUBSCRIBER(3), 5, 0);
    pool_set_byte(pool, CFG_PORT_SUBSCRIBER(4), 0, 0);
    // Members 0 and 126 of group 1: 126 + 2 is past the set and is dropped.
    std::uint8_t set[16] = {};
    // Member m is bit m % 8 of byte 15 - m / 8: member 0 is bit 0 of byte 15, member 126 is bit 6
    // of byte 0.
    set[15] = 0x01;
    set[0] = 0x40;
    pool_set_block(pool, CFG_GROUP_MEMBER_SET(1), set, 16, 0);
    pool_set_string(pool, CFG_SUBSCRIBER_NAME(10), "ten", 0);
    pool_set_string(pool, CFG_SUBSCRIBER_NAME(12), "twelve", 0);
    cfgp_clean(pool);
    const snapshot before = snap(pool);
    // The result is still 1 although a member is lost; only pool->ok tells of the loss.
    EXPECT_EQ(pbx_conversion_convert(pool, 44), 1);
    EXPECT_EQ(byte_of(pool, CFG_NUMBER_OFFSET), 0);
    EXPECT_EQ(byte_of(pool, CFG_PORT_SUBSCRIBER(3)), 7);
    EXPECT_EQ(byte_of(pool, CFG_PORT_SUBSCRIBER(4)), 0);
    const cfg_data *shifted = cfgp_find(pool, CFG_GROUP_MEMBER_SET(1));
    ASSERT_TRUE(shifted);
    // Member 0 + 2 = 2, which is bit 2 of byte 15.
    EXPECT_EQ(cfgdata_bytes(shifted)[15], 0x04);
    EXPECT_EQ(cfgdata_bytes(shifted)[0], 0);
    EXPECT_EQ(pool->ok, 0); // the lost member is reported
    EXPECT_EQ(text_of(pool, CFG_SUBSCRIBER_NAME(12)), "ten");
    EXPECT_FALSE(cfgp_find(pool, CFG_FIRMWARE_VERSION));
    expect_changes_dirty(before);
}

TEST_F(PbxConversion, From44To45TurnsMemberSetsIntoLists)
{
    cfg_pool *pool = at("KOLVAN_A", 44);
    std::uint8_t set[16] = {};
    // Positions count from the top bit of byte 0, so bit 0 of byte 15 is 15 * 8 + 7 = 127.
    set[0] = 0x80;  // position 0
    set[15] = 0x01; // position 127
    pool_set_block(pool, CFG_GROUP_MEMBER_SET(2), set, 16, 0);
    cfgp_clean(pool);
    EXPECT_EQ(pbx_conversion_convert(pool, 45), 1);
    EXPECT_FALSE(cfgp_find(pool, CFG_GROUP_MEMBER_SET(2)));
    std::uint8_t list[11] = {};
    EXPECT_EQ(pool_get_block(pool, CFG_GROUP_MEMBERS(2), list, 11), 1);
    // The last position comes first, as 138 - 127 = 11, and carries the 0x80 bit: 0x8B.
    EXPECT_EQ(list[0], (138 - 127) | 0x80);
    EXPECT_EQ(list[1], (138 - 0) | 0x80);
    EXPECT_EQ(list[2], 0);
    EXPECT_TRUE(dirty(pool, CFG_GROUP_MEMBERS(2)));
}

TEST_F(PbxConversion, From47To48MovesSubscribersAndNumbersThem)
{
    cfg_pool *pool = at("KOLVAN_A", 47);
    pool_set_string(pool, CFG_SUBSCRIBER_NAME(5), "five", 0);
    pool_set_string(pool, CFG_SUBSCRIBER_NAME(0), "zero", 0);
    // Stored numbers begin at 11 before the step and are reduced by 10, while element indexes
    // begin at 0 and grow by 1. Both lead to the same subscriber: the old index 4 is number 15,
    // and 15 - 10 = 4 + 1 = 5.
    pool_set_byte(pool, CFG_PORT_SUBSCRIBER(2), 15, 0);
    pool_set_byte(pool, CFG_SUBSCRIBER_OPTION_1(4), 3, 0);
    const std::uint8_t block[16] = {0, 12, 0xFF, 20};
    pool_set_block(pool, CFG_PHONE_BLOCK_16(1), block, 16, 0);
    const std::uint8_t members[11] = {0x8C, 0x0F, 0};
    pool_set_block(pool, CFG_GROUP_MEMBERS(0), members, 11, 0);
    cfgp_clean(pool);
    const snapshot before = snap(pool);
    ASSERT_EQ(pbx_conversion_convert(pool, 48), 1);
    EXPECT_EQ(text_of(pool, CFG_SUBSCRIBER_NAME(6)), "five");
    EXPECT_EQ(text_of(pool, CFG_SUBSCRIBER_NAME(1)), "zero");
    EXPECT_NE(text_of(pool, CFG_SUBSCRIBER_NAME(0)), "zero"); // the default name
    EXPECT_EQ(text_of(pool, CFG_SUBSCRIBER_NUMBER(0)), "");
    EXPECT_EQ(text_of(pool, CFG_SUBSCRIBER_NUMBER(1)), "11");
    EXPECT_EQ(text_of(pool, CFG_SUBSCRIBER_NUMBER(2)), "12");
    EXPECT_EQ(byte_of(pool, CFG_PORT_SUBSCRIBER(2)), 5);
    EXPECT_EQ(byte_of(pool, CFG_SUBSCRIBER_OPTION_1(5)), 2); // moved to 5, then 3 became 2
    EXPECT_EQ(byte_of(pool, CFG_SUBSCRIBER_OPTION_3(5)), 1);
    std::uint8_t b[16] = {};
    pool_get_block(pool, CFG_PHONE_BLOCK_16(1), b, 16);
    // 0 becomes 0xFF, 12 becomes 2, 0xFF stays and 20 becomes 10. The fifth byte was 0, like all
    // those not listed above.
    EXPECT_EQ(std::vector<int>(b, b + 5), (std::vector<int>{0xFF, 2, 0xFF, 10, 0xFF}));
    std::uint8_t m[11] = {};
    pool_get_block(pool, CFG_GROUP_MEMBERS(0), m, 11);
    // The 0x80 bit is kept apart from the number: 0x8C is 12 with the bit set and becomes 2 with
    // the bit set.
    EXPECT_EQ(m[0], 0x82);
    EXPECT_EQ(m[1], 0x05);
    EXPECT_EQ(byte_of(pool, CFG_S0_EXT_MODE(81)), 0);
    expect_changes_dirty(before);
}

TEST_F(PbxConversion, AccessClassesOnlyFromBelow60ToAbove60)
{
    // Only the first pair starts below 60 and ends above it; the other two touch 60 itself and
    // must keep the 7.
    for (auto [from, to, expected] :
         {std::tuple{59, 61, 0xFFFF}, std::tuple{60, 61, 7}, std::tuple{59, 60, 7}}) {
        cfg_pool *pool = at("KOLVAN_B", from);
        pool_set_word(pool, CFG_SUBSCRIBER_ACCESS_CLASS(3), 7, 0);
        cfgp_clean(pool);
        EXPECT_EQ(pbx_conversion_convert(pool, to), 1);
        EXPECT_EQ(word_of(pool, CFG_SUBSCRIBER_ACCESS_CLASS(3)), expected) << from << "->" << to;
        // Subscriber 124 had no element, so it reads as -1 unless the step created one with
        // 0xFFFF.
        EXPECT_EQ(word_of(pool, CFG_SUBSCRIBER_ACCESS_CLASS(124)), expected == 7 ? -1 : 0xFFFF);
        if (expected != 7) {
            EXPECT_TRUE(dirty(pool, CFG_SUBSCRIBER_ACCESS_CLASS(3)));
        }
    }
}

TEST_F(PbxConversion, LaterStepsUpTo70)
{
    cfg_pool *pool = at("KOLVAN_B", 56);
    pool_set_byte(pool, CFG_ALARM_TIME_2, 5, 0);
    // Both doors start with the same address. Door 0 with kind 1 ends at 0x13 in the low byte,
    // door 1 with kind 2 keeps 0x23, so the kind decides.
    pool_set_word(pool, CFG_DOOR_ADDRESS(0), 44 << 8 | 0x23, 0);
    pool_set_byte(pool, CFG_DOOR_KIND(0), 1, 0);
    pool_set_word(pool, CFG_DOOR_ADDRESS(1), 44 << 8 | 0x23, 0);
    pool_set_byte(pool, CFG_DOOR_KIND(1), 2, 0);
    pool_set_string(pool, CFG_PHONEBOOK_NAME(0), "Alpha", 0);
    pool_set_string(pool, CFG_PHONEBOOK_NUMBER(0), "0301", 0);
    cfgp_clean(pool);
    const snapshot before = snap(pool);
    ASSERT_EQ(pbx_conversion_convert(pool, 70), 1);
    EXPECT_EQ(word_of(pool, CFG_ALARM_TIME_2), 300);
    EXPECT_EQ(word_of(pool, CFG_SUBSCRIBER_ACCESS_CLASS(0)), 0xFFFF);
    std::uint32_t rights = 0;
    pool_get_dword(pool, CFG_SUBSCRIBER_PHONE_RIGHTS(124), &rights, 0);
    EXPECT_EQ(rights, 0xFFFFFFFFu);
    EXPECT_EQ(word_of(pool, CFG_DOOR_ADDRESS(0)), 44 << 8 | 0x13);
    EXPECT_EQ(word_of(pool, CFG_DOOR_ADDRESS(1)), 44 << 8 | 0x23);
    const std::uint8_t *layout = pool->description->phonebook_layout;
    EXPECT_EQ(std::vector<int>(layout, layout + 5), (std::vector<int>{31, 0, 32, 0, 1}));
    EXPECT_EQ(text_of(pool, CFG_PB2_CONTACT_NAME(0)), "Alpha");
    EXPECT_EQ(text_of(pool, CFG_PB2_NUMBER_TEXT(0)), "0301");
    const cfg_data *link = cfgp_find(pool, CFG_PB2_NUMBER_LINK(0));
    ASSERT_TRUE(link);
    EXPECT_EQ(std::vector<int>(cfgdata_bytes(link), cfgdata_bytes(link) + 4),
              (std::vector<int>{0, 0, 16, 1}));
    EXPECT_TRUE(dirty(pool, CFG_PB2_NUMBER_LINK(0)));
    EXPECT_FALSE(cfgp_find(pool, CFG_FIRMWARE_VERSION));
    expect_changes_dirty(before);
}

// Adds a pool with movable modules and a way to read the port numbers of one slot. Port numbers
// follow from which modules sit in which slots, so a swap renumbers them and the data has to
// follow.
class PbxSlotChange : public PbxConversion
{
  protected:
    // Kolvan B with S0 ports in slot 1 and analog ports in slot 4.
    cfg_pool *modular()
    {
        cfg_pool *pool = make_pool("KOLVAN_B", 55, 0);
        pool->module_count = 5;
        // The index is the slot number. 50 and 58 are the modules that the swap tests exchange; 63
        // in slots 2 and 3 is an empty slot.
        const int ids[5] = {82, 50, 63, 63, 58};
        for (int k = 0; k < 5; k++)
            pool->module_ids[k] = static_cast<std::int16_t>(ids[k]);
        // Has to follow the module ids, as it fills the tables of ports for each slot from them.
        pbx_set_features(pool);
        return pool;
    }
    std::vector<int> row(const std::uint8_t (&r)[12])
    {
        std::vector<int> v;
        for (std::uint8_t p : r)
            if (p != 0xFF)
                v.push_back(p);
        return v;
    }
};

TEST_F(PbxSlotChange, SwapMovesPortsS0PortsAndSlotGroups)
{
    cfg_pool *pool = modular();
    // Copied now, because the tables are rebuilt after the swap and would then show the new
    // places.
    const std::vector<int> s0_before = row(pool->description->slot_s0_ports[1]);
    const std::vector<int> ports_before = row(pool->description->slot_ports[4]);
    ASSERT_FALSE(s0_before.empty());
    ASSERT_FALSE(ports_before.empty());
    const int s0 = s0_before[0], port = ports_before[0];
    pool_set_byte(pool, CFG_S0_INT_SUBSCRIBER(s0), 21, 0);
    pool_set_byte(pool, CFG_LINE_S0_PORT(0), s0, 0);
    pool_set_byte(pool, CFG_PORT_SUBSCRIBER(port), 22, 0);
    pool_set_string(pool, CFG_LAN_IP_ADDRESS(1), "10.0.0.1", 0);
    pool_set_byte(pool, CFG_DECT_OPTION_0(4), 9, 0);
    cfgp_clean(pool);
    ASSERT_EQ(swap_module_slots(pool, 1, 4), 1);
    EXPECT_EQ(pool->module_ids[1], 58);
    EXPECT_EQ(pool->module_ids[4], 50);
    // Rebuilds the slot tables for the exchanged ids; the new port numbers are read from them.
    pbx_set_features(pool);
    const std::vector<int> s0_after = row(pool->description->slot_s0_ports[4]);
    const std::vector<int> ports_after = row(pool->description->slot_ports[1]);
    ASSERT_EQ(s0_after.size(), s0_before.size());
    ASSERT_EQ(ports_after.size(), ports_before.size());
    const int new_s0 = s0_after[0], new_port = ports_after[0];
    // The S0 port is part of the element key here, so the element moves to another index.
    EXPECT_EQ(byte_of(pool, CFG_S0_INT_SUBSCRIBER(new_s0)), 21);
    // Here the port is the stored value: the line keeps its index and its byte is rewritten.
    EXPECT_EQ(byte_of(pool, CFG_LINE_S0_PORT(0)), new_s0);
    EXPECT_EQ(byte_of(pool, CFG_PORT_SUBSCRIBER(new_port)), 22);
    // The port may have the same number in both slots, and then there is nothing to mark.
    if (new_port != port) {
        EXPECT_TRUE(dirty(pool, CFG_PORT_SUBSCRIBER(new_port)));
    }
    // These elements are indexed by slot, so the one of slot 1 goes to slot 4 and the one of slot
    // 4 to slot 1. The old places must be empty, as neither had a partner to trade with.
    EXPECT_EQ(text_of(pool, CFG_LAN_IP_ADDRESS(4)), "10.0.0.1");
    EXPECT_FALSE(cfgp_find(pool, CFG_LAN_IP_ADDRESS(1)));
    EXPECT_EQ(byte_of(pool, CFG_DECT_OPTION_0(1)), 9);
    EXPECT_FALSE(cfgp_find(pool, CFG_DECT_OPTION_0(4)));
    EXPECT_EQ(pool->ok, 1);
}

TEST_F(PbxSlotChange, SwapRemapsPortTimersOverAllPositions)
{
    cfg_pool *pool = modular();
    const std::vector<int> ports_before = row(pool->description->slot_ports[4]);
    cfg_data *timer = pool_timer_record(pool, CFG_TIMER_RECORD(0));
    ASSERT_TRUE(timer);
    // Byte 26 selects what the target set means; with 4 the bits are port numbers.
    cfgdata_bytes(timer)[26] = 4;
    std::uint8_t set[16] = {};
    const int p = ports_before.back();
    set[p / 8] = static_cast<std::uint8_t>(1 << (p % 8));
    set[100 / 8] |= 1 << (100 % 8); // no port: dropped
    // The record keeps the 16-byte set as two halves of 8 bytes, at 27 and at 39.
    bitset_scatter(cfgdata_bytes(timer) + 27, 8, cfgdata_bytes(timer) + 39, 8, set, 16);
    cfgp_clean(pool);
    ASSERT_EQ(swap_module_slots(pool, 1, 4), 1);
    pbx_set_features(pool);
    const std::vector<int> ports_after = row(pool->description->slot_ports[1]);
    timer = cfgp_find(pool, CFG_TIMER_RECORD(0));
    std::uint8_t out[16] = {};
    bitset_gather(cfgdata_bytes(timer) + 27, 8, cfgdata_bytes(timer) + 39, 8, out, 16);
    std::uint8_t expected[16] = {};
    const int q = ports_after.back();
    expected[q / 8] = static_cast<std::uint8_t>(1 << (q % 8));
    // All 16 bytes are compared, which also shows that bit 100 is gone.
    EXPECT_EQ(std::vector<int>(out, out + 16), std::vector<int>(expected, expected + 16));
    EXPECT_TRUE(timer->flags & CFGDATA_DIRTY);
}

TEST_F(PbxSlotChange, SwapOfEmptySlotsStillSwapsSlotGroupsAndSavesIdentical)
{
    cfg_pool *pool = modular();
    pool_set_string(pool, CFG_LAN_IP_ADDRESS(2), "10.0.0.2", 0);
    pool_set_byte(pool, CFG_DECT_OPTION_1(2), 4, 0);
    // Both slots hold id 63, so no port moves, yet the elements indexed by slot do.
    ASSERT_EQ(swap_module_slots(pool, 2, 3), 1);
    EXPECT_EQ(text_of(pool, CFG_LAN_IP_ADDRESS(3)), "10.0.0.2");
    EXPECT_EQ(byte_of(pool, CFG_DECT_OPTION_1(3)), 4);
    EXPECT_EQ(swap_module_slots(pool, 1, 4), 1);

    char path[] = "/tmp/jx_swap_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(cfgp_write_file(pool, path), 1);
    cfg_pool *loaded = cfgp_new("loaded", "admin", 0, 0);
    std::FILE *f = std::fopen(path, "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(cfgp_read(loaded, f), 1);
    std::fclose(f);
    std::remove(path);
    EXPECT_EQ(snap(loaded), snap(pool));
    // The module ids travel with the file, so a loaded pool can rebuild its description from them.
    EXPECT_EQ(std::vector<int>(loaded->module_ids, loaded->module_ids + 5),
              std::vector<int>(pool->module_ids, pool->module_ids + 5));
    pbx_set_features(loaded);
    EXPECT_EQ(loaded->description->slot_module_ids[1], pool->description->slot_module_ids[1]);
    cfgp_free(loaded);
}

TEST_F(PbxSlotChange, SlotOutOfRangeIsAPoolErrorWithoutChange)
{
    cfg_pool *pool = modular();
    const snapshot before = snap(pool);
    // Both calls must fail before they write anything, one with a slot past the end and one with a
    // negative slot.
    EXPECT_EQ(swap_module_slots(pool, 1, 15), 0);
    EXPECT_EQ(set_slot_module(pool, -1, 50), 0);
    EXPECT_EQ(snap(pool), before);
    EXPECT_EQ(pool->ok, 0);
}

TEST_F(PbxSlotChange, ModuleChangeRenumbersS0Ports)
{
    cfg_pool *pool = modular();
    const std::vector<int> s0_before = row(pool->description->slot_s0_ports[1]);
    ASSERT_FALSE(s0_before.empty());
    pool_set_byte(pool, CFG_S0_INT_SUBSCRIBER(s0_before.back()), 23, 0);
    pool_set_byte(pool, CFG_LINE_S0_PORT(2), s0_before.back(), 0);
    cfgp_clean(pool);
    // Removing the S0 module leaves its ports unmapped.
    ASSERT_EQ(set_slot_module(pool, 1, 63), 1);
    EXPECT_EQ(pool->module_ids[1], 50); // the caller records the new type
    // A line on a port that is gone names no port any more.
    EXPECT_EQ(byte_of(pool, CFG_LINE_S0_PORT(2)), 0xFF);
    EXPECT_TRUE(dirty(pool, CFG_LINE_S0_PORT(2)));
    pool->module_ids[1] = 63;
    pbx_set_features(pool);
    EXPECT_TRUE(row(pool->description->slot_s0_ports[1]).empty());
}

} // namespace

namespace
{

TEST_F(PbxConversion, From47To48TurnsOldDiversionsIntoRecords)
{
    cfg_pool *pool = at("KOLVAN_B", 45);
    // Subscriber 4: active, busy way (0x20), number mode 3 with a number.
    const std::uint8_t subscriber[6] = {0xA3, '0', '3', '0', '1', 0};
    pool_set_block(pool, CFG_SUBSCRIBER_DIVERSION(4), subscriber, 6, 0);
    // ISDN diversion 1 on line 7, way 2.
    const std::uint8_t isdn[4] = {0x02, '5', '5', 0};
    pool_set_block(pool, CFG_ISDN_DIVERSION(1), isdn, 4, 0);
    pool_set_byte(pool, CFG_ISDN_DIVERSION_LINE(1), 7, 0);
    // An entry without a number in its second byte stays.
    const std::uint8_t empty[2] = {0x01, 0};
    pool_set_block(pool, CFG_SUBSCRIBER_DIVERSION(6), empty, 2, 0);
    cfgp_clean(pool);
    ASSERT_EQ(pbx_conversion_convert(pool, 48), 1);
    // A converted entry is removed from the old group, while the one without a number is still
    // found at its old index.
    EXPECT_FALSE(cfgp_find(pool, CFG_SUBSCRIBER_DIVERSION(4)));
    EXPECT_TRUE(cfgp_find(pool, CFG_SUBSCRIBER_DIVERSION(6)));
    EXPECT_FALSE(cfgp_find(pool, CFG_ISDN_DIVERSION(1)));
    EXPECT_FALSE(cfgp_find(pool, CFG_ISDN_DIVERSION_LINE(1)));

    int index = -1;
    cfg_data *record = diversion_find_by_source(pool, 5, &index);
    ASSERT_TRUE(record);
    const std::uint8_t *r = cfgdata_bytes(record);
    // The two bytes form one word, low byte first: 0x8904. 0x8000 stands for active, which comes
    // from the 0x80 in 0xA3.
    EXPECT_EQ(r[DIV_FLAGS] | r[DIV_FLAGS + 1] << 8, 0x8000 | 0x0800 | 0x0100 | 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(r + DIV_TARGET), "0301");
    EXPECT_TRUE(record->flags & CFGDATA_DIRTY);

    record = diversion_find_by_source(pool, 7, &index); // the line went to byte 1
    ASSERT_TRUE(record);
    r = cfgdata_bytes(record);
    // 0x02 has no 0x80 bit, so 0x8000 is missing: the word is 0x0504.
    EXPECT_EQ(r[DIV_FLAGS] | r[DIV_FLAGS + 1] << 8, 0x0400 | 0x0100 | 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(r + DIV_TARGET), "55");
}

TEST_F(PbxConversion, TimerMembersFollowTheSubscribers)
{
    cfg_pool *pool = at("KOLVAN_B", 45);
    cfg_data *timer = pool_timer_record(pool, CFG_TIMER_RECORD(1));
    ASSERT_TRUE(timer);
    // 7 is a kind whose bits are subscribers, so they have to move up by 1 with them.
    cfgdata_bytes(timer)[26] = 7;
    std::uint8_t set[16] = {};
    // Unlike in the group sets, member m is bit m % 8 of byte m / 8 here.
    set[0] = 0x01;  // member 0
    set[15] = 0x40; // member 126
    bitset_scatter(cfgdata_bytes(timer) + 27, 8, cfgdata_bytes(timer) + 39, 8, set, 16);
    cfgp_clean(pool);
    ASSERT_EQ(pbx_conversion_convert(pool, 48), 1);
    timer = cfgp_find(pool, CFG_TIMER_RECORD(1));
    std::uint8_t out[16] = {};
    bitset_gather(cfgdata_bytes(timer) + 27, 8, cfgdata_bytes(timer) + 39, 8, out, 16);
    EXPECT_EQ(out[0], 0x02);
    // 126 + 1 = 127 is the top bit of the last byte, the highest member that fits.
    EXPECT_EQ(out[15], 0x80);
    EXPECT_TRUE(timer->flags & CFGDATA_DIRTY);
}

TEST_F(PbxConversion, KeysFollowTheRulesOfTheirVersion)
{
    cfg_pool *pool = at("KOLVAN_D", 49);
    const int port = 0;
    // Function 54 gets parameter 2, function 10 a low parameter becomes 3.
    struct key_case {
        int code, b1, b0_after, b1_after;
    } cases[] = {{54, 9, 54, 2}, {10, 7, 10, 3}, {10, 20, 10, 20}};
    int key = 0;
    std::vector<int> used;
    for (const key_case &c : cases) {
        // Codes that key_function_for_port() does not return for this port are skipped. The loop
        // after the conversion uses the same test, so that key counts in step with this one.
        if (key_function_for_port(c.code, pool, CFG_PHONE_KEY_GROUP, port).code != c.code)
            continue;
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.b1)};
        cfgp_set_data(pool, CFG_PHONE_KEY(key, port), 2, data);
        used.push_back(key++);
    }
    // Guards against a run in which every case was skipped and nothing was checked.
    ASSERT_FALSE(used.empty());
    cfgp_clean(pool);
    ASSERT_EQ(pbx_conversion_convert(pool, 55), 1);
    key = 0;
    for (const key_case &c : cases) {
        if (key_function_for_port(c.code, pool, CFG_PHONE_KEY_GROUP, port).code != c.code)
            continue;
        const cfg_data *k = cfgp_find(pool, CFG_PHONE_KEY(key++, port));
        ASSERT_TRUE(k);
        EXPECT_EQ(cfgdata_bytes(k)[0], c.b0_after) << c.code;
        EXPECT_EQ(cfgdata_bytes(k)[1], c.b1_after) << c.code;
        // A key is marked only if its parameter changed: 10 with 20 stays clean, 10 with 7 becomes
        // 3 and is dirty.
        EXPECT_EQ((k->flags & CFGDATA_DIRTY) != 0, c.b1 != c.b1_after) << c.code;
    }
}

} // namespace

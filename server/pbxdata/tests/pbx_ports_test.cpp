// Tests the physical port table built from the modules of a pool.
#include "server/pbxdata/pbx_ports.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// Runs module lists through pbx_info_physical_ports and compares the port groups, slot port lists
// and lookups that result, then the write-back of edited groups to the pool elements. The tests
// share one order: give the pool its modules, set features, values and elements, build, then look.
// A group is compared as a row of slot, unit, bus, kind, first port and port count. Input that
// does not fit the tables must end as a pool error with the origin "pbx_info".
struct group_row {
    int slot, unit, bus, kind, first, count;
    bool operator==(const group_row &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// group_row; otherwise a failed comparison prints raw bytes.
void PrintTo(const group_row &g, std::ostream *os)
{
    *os << "{" << g.slot << "," << g.unit << "," << g.bus << "," << g.kind << "," << g.first << "," << g.count
        << "}";
}

class PbxPorts : public PbxTablesTest
{
  protected:
    // Copies the port table up to its end mark, the first group whose slot is PBX_NONE. The index
    // bound is needed as well, because a completely filled table has no such mark.
    std::vector<group_row> built_groups()
    {
        std::vector<group_row> rows;
        for (int i = 0; i < PBX_PORT_GROUPS - 1 && pool_->description->port_groups[i].slot != PBX_NONE; ++i) {
            const port_group &g = pool_->description->port_groups[i];
            rows.push_back({g.slot, g.unit, g.bus, g.kind, g.first_port, g.port_count});
        }
        return rows;
    }
    // Skips the unused entries instead of stopping at the first, so a gap in the list would not
    // show here.
    std::vector<int> slot_ports(int slot)
    {
        std::vector<int> ports;
        for (std::uint8_t p : pool_->description->slot_ports[slot])
            if (p != PBX_NONE)
                ports.push_back(p);
        return ports;
    }
};

struct module_case {
    const char *name;
    // An initializer_list only refers to its elements. They live as long as the table because each
    // row is brace-initialised in place; a list built elsewhere and copied in would dangle.
    std::initializer_list<int> modules;
    // Expected groups in table order, which is slot order and then unit order; the comparison is
    // exact, so a group too many also fails.
    std::vector<group_row> groups;
    int anlg_clip, systels;
    // Masks made by OR-ing group kinds. For 81, 82, 24 the kinds are 2, 2, 1 and 4: has_systel is
    // 2|1 = 3 and has_analog is 2|4 = 6, so kind 2 counts in both.
    int has_systel, has_analog;
};

// Groups worked out by hand from the module table.
const module_case module_cases[] = {
    {"empty slots advance by 8", {63, 63, 63, 24}, {{3, 0, 255, 4, 24, 8}}, 0, 0, 0, 4},
    {"58 starts one port later and sets CLIP",
     {24, 58},
     {{0, 0, 255, 4, 0, 8}, {1, 0, 255, 4, 9, 7}},
     1,
     0,
     0,
     4},
    {"24 and 56 do not set CLIP", {24, 56}, {{0, 0, 255, 4, 0, 8}, {1, 0, 255, 4, 8, 8}}, 0, 0, 0, 4},
    {"81 one group, 82 a group and a pair, both by 6",
     {81, 82, 24},
     {{0, 0, 255, 2, 0, 3}, {1, 0, 255, 2, 6, 3}, {1, 1, 2, 1, 10, 2}, {2, 0, 255, 4, 12, 8}},
     0,
     1,
     3,
     6},
    {"225 pairs for 2 and 3, advance by 14",
     {225, 24},
     {{0, 0, 255, 4, 0, 6}, {0, 2, 2, 1, 8, 2}, {0, 3, 3, 1, 10, 2}, {1, 0, 255, 4, 14, 8}},
     1,
     1,
     1,
     4},
    {"226 also the pair for 1",
     {226},
     {{0, 0, 255, 4, 0, 6}, {0, 1, 1, 1, 6, 2}, {0, 2, 2, 1, 8, 2}, {0, 3, 3, 1, 10, 2}},
     1,
     1,
     1,
     4},
    {"60931 sets next port to 12",
     {24, 24, 60931, 24},
     {{0, 0, 255, 4, 0, 8}, {1, 0, 255, 4, 8, 8}, {2, 0, 255, 4, 0, 12}, {3, 0, 255, 4, 12, 8}},
     0,
     0,
     0,
     4},
    {"60944 sets next port to 12", {60944, 24}, {{0, 0, 255, 4, 0, 8}, {1, 0, 255, 4, 12, 8}}, 0, 0, 0, 4},
    {"145: a pair for bit 0 only", {145}, {{0, 0, 1, 1, 0, 2}}, 0, 1, 1, 0},
    {"177: LAN pairs", {24, 177}, {{0, 0, 255, 4, 0, 8}, {1, 0, 1, 16, 8, 2}}, 0, 1, 0x10, 4},
    {"48: two pairs", {48}, {{0, 0, 1, 1, 0, 2}, {0, 1, 2, 1, 2, 2}}, 0, 1, 1, 0},
    {"2657: pair for bit 0 then analogue", {2657}, {{0, 0, 1, 1, 0, 2}, {0, 0, 255, 4, 4, 4}}, 0, 1, 1, 4},
    {"61142: pairs for bits 1 and 2", {61142}, {{0, 1, 2, 1, 0, 2}, {0, 2, 3, 1, 2, 2}}, 0, 1, 1, 0},
    {"59: DECT handsets", {59}, {{0, 0, 255, 8, 0, 8}}, 0, 0, 8, 0},
};

// Each row starts with a new module list, so a flag or counter left over from the row before shows
// up as a failure in rows that expect 0.
TEST_F(PbxPorts, ModuleListsGiveTheirGroups)
{
    for (const module_case &c : module_cases) {
        SCOPED_TRACE(c.name);
        pool_with(c.modules);
        pbx_info_physical_ports(pool_);
        EXPECT_EQ(built_groups(), c.groups);
        EXPECT_EQ(feature("anlg_clip"), c.anlg_clip);
        EXPECT_EQ(feature("systels"), c.systels);
        EXPECT_EQ(value("has_systel"), c.has_systel);
        EXPECT_EQ(value("has_analog"), c.has_analog);
        EXPECT_EQ(pool_->ok, 1);
    }
}

// With nothing but empty slots the end mark stands in the very first entry. The lookup then
// returns null without raising an error value, and both output pointers may be null.
TEST_F(PbxPorts, EmptySlotsGiveNoGroups)
{
    pool_with({63, 63, 63});
    pbx_info_physical_ports(pool_);
    EXPECT_EQ(pool_->description->port_groups[0].slot, PBX_NONE);
    EXPECT_TRUE(slot_ports(0).empty());
    EXPECT_EQ(module_of_port(pool_, 0, nullptr, nullptr), nullptr);
}

TEST_F(PbxPorts, SlotPortsListThePortsOfEachPosition)
{
    pool_with({82, 58});
    pbx_info_physical_ports(pool_);
    // Module 82 has a group at offsets 0 to 2 and a pair at 4 and 5, so port 3 is left out. It
    // advances by 6, and 58 starts one later, which gives 7 ports from 7 to 13.
    EXPECT_EQ(slot_ports(0), (std::vector<int>{0, 1, 2, 4, 5}));
    EXPECT_EQ(slot_ports(1), (std::vector<int>{7, 8, 9, 10, 11, 12, 13}));
    EXPECT_TRUE(slot_ports(2).empty());
}

TEST_F(PbxPorts, Module98LeavesThePairOfAnUsedLinePort)
{
    pool_with({98});
    pbx_info_physical_ports(pool_);
    EXPECT_EQ(built_groups(), (std::vector<group_row>{{0, 2, 3, 1, 12, 2}, {0, 3, 4, 1, 14, 2}}));
    // Marks the line port as used. The pair of unit 2 must go, while unit 3 keeps port 14: ports
    // do not close up. The second build runs on the same pool, so it also has to clear the entry
    // that the first build had filled.
    pool_->description->line_ports[2][4] = 1;
    pbx_info_physical_ports(pool_);
    EXPECT_EQ(built_groups(), (std::vector<group_row>{{0, 3, 4, 1, 14, 2}}));
}

TEST_F(PbxPorts, HybridModuleMakesPairsForMode3Channels)
{
    pool_with({2736});
    // A mode-3 channel at index i gives the pair starting at port 2*i on bus i+1. Index 2
    // therefore gives port 4 and bus 3, and the channels with modes 2 and 7 give no group but
    // still take up their two ports.
    const std::uint8_t modes[8] = {3, 2, 3, 7};
    pool_set_block(pool_, CFG_SLOT_PORT_MODES(0), modes, 8, 0);
    pbx_info_physical_ports(pool_);
    EXPECT_EQ(built_groups(), (std::vector<group_row>{{0, 0, 1, 16, 0, 2}, {0, 2, 3, 16, 4, 2}}));
}

// Station groups use slot 16 and begin at the port offset, 8 ports for each station: 80 and 88.
// The only module is 63, which gives no group, so the stations are the first entries of the table.
TEST_F(PbxPorts, DectStationGroups)
{
    pool_with({63});
    set_features({{"dect_station", 1}});
    set_values({{"dect_station_port_offset", 80}, {"#dect_station_singlecell", 2}});
    pool_set_byte(pool_, CFG_DECT_STATIONS_ON, 1, 0);
    // Gives the second station some content, so station_empty is 1 for the first group and 0 for
    // the second.
    pool_set_byte(pool_, CFG_DECT_STATION_C2(1), 4, 0);
    pbx_info_physical_ports(pool_);
    EXPECT_EQ(built_groups(), (std::vector<group_row>{{16, 0, 1, 32, 80, 8}, {16, 1, 2, 32, 88, 8}}));
    EXPECT_EQ(pool_->description->port_groups[0].station_empty, 1);
    EXPECT_EQ(pool_->description->port_groups[1].station_empty, 0);
    EXPECT_EQ(feature("dect"), 1);
    EXPECT_EQ(value("has_dect"), 0x20);
}

// Module 24 in slot 0 starts at port 0, so here the index inside the group equals the port number.
TEST_F(PbxPorts, PortElementsAreReadIntoTheGroups)
{
    pool_with({24});
    pool_set_byte(pool_, CFG_PORT_SUBSCRIBER(2), 21, 0);
    pool_set_byte(pool_, CFG_PORT_DEVICE_FUNCTION(2), 9, 0); // door intercom on a port without phone type
    pool_set_byte(pool_, CFG_PORT_PHONE_TYPE(3), 5, 0);
    pool_set_byte(pool_, CFG_PORT_DEVICE_FUNCTION(3), 9, 0); // a phone type wins over the device function
    pool_set_byte(pool_, CFG_PORT_PHONE_TYPE(4), 16, 0);
    pool_set_byte(pool_, CFG_PORT_DEVICE_FUNCTION(4), 2, 0);
    pbx_info_physical_ports(pool_);
    const port_group &g = pool_->description->port_groups[0];
    EXPECT_EQ(g.primary[2], 21);
    // The device function goes into the high byte and 0x10 into the low byte: function 9 gives
    // 0x0910. Port 4 has phone type 16, which is the same 0x10, so its function 2 counts too and
    // gives 0x0210. Port 3 has the real type 5 and its function is dropped.
    EXPECT_EQ(g.terminal[2], 0x0910);
    EXPECT_EQ(g.terminal[3], 5);
    EXPECT_EQ(g.terminal[4], 0x0210);
    EXPECT_EQ(port_type_code(pool_, 3), 5);
    // A port outside every group reads as 0.
    EXPECT_EQ(port_type_code(pool_, 50), 0);
}

TEST_F(PbxPorts, WriteBack)
{
    // Module 58 starts at port 1, so index 0 of the group is port 1 and port 0 stays without a
    // group.
    pool_with({58});
    set_values({{"#port", 10}});
    pool_set_byte(pool_, CFG_PORT_SUBSCRIBER(0), 33, 0); // port 0 belongs to no group
    pool_set_byte(pool_, CFG_PORT_SECOND_SUBSCRIBER(0), 34, 0);
    pool_set_byte(pool_, CFG_PORT_PHONE_TYPE(1), 7, 0);
    pbx_info_physical_ports(pool_);
    port_group &g = pool_->description->port_groups[0];
    // The groups are edited in the description only; the elements change when pbx_info_port_types
    // runs.
    g.primary[0] = 12;
    g.terminal[0] = 0x0910;
    pbx_info_port_types(pool_);
    // Both subscriber elements of a port without a group are cleared on write-back, so the old 33
    // and 34 do not survive.
    EXPECT_EQ(byte(CFG_PORT_SUBSCRIBER(0)), 0);
    EXPECT_EQ(byte(CFG_PORT_SECOND_SUBSCRIBER(0)), 0);
    EXPECT_EQ(byte(CFG_PORT_SUBSCRIBER(1)), 12);
    EXPECT_EQ(byte(CFG_PORT_DEVICE_FUNCTION(1)), 9);
    EXPECT_EQ(byte(CFG_PORT_PHONE_TYPE(1)), 7) << "phone_type off leaves the phone type alone";
    // The second write uses the same groups; only the feature differs, and now the low byte 0x10
    // of the terminal replaces phone type 7.
    set_features({{"phone_type", 1}});
    pbx_info_port_types(pool_);
    EXPECT_EQ(byte(CFG_PORT_PHONE_TYPE(1)), 0x10);
}

TEST_F(PbxPorts, ModuleLookups)
{
    pool_with({24, 48});
    pbx_info_physical_ports(pool_);
    // Started at -1, so outputs that are never written fail the checks below.
    int offset = -1, index = -1;
    // Module 24 takes ports 0 to 7 as group 0, and 48 adds the pairs 8-9 and 10-11. Port 11 is
    // thus the second port of group 2.
    const port_group *g = module_of_port(pool_, 11, &offset, &index);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(module_find(pool_, 1, 1), g);
    // Unit -1 matches the first group of the slot, whatever its unit.
    EXPECT_EQ(module_find(pool_, 1, -1), &pool_->description->port_groups[1]);
    EXPECT_EQ(module_find(pool_, 2, -1), nullptr);
    // Index 39 is valid although only three groups are filled; the range is checked, not the
    // content. A lookup without a match returns null and leaves the pool without an error.
    EXPECT_EQ(module_record(pool_, 39), &pool_->description->port_groups[39]);
    EXPECT_EQ(pool_->ok, 1);
}

TEST_F(PbxPorts, KeyBoxes)
{
    pool_with({24});
    set_values({{"#keybox", 3}});
    pool_->description->first_subscriber = 11;
    pool_->description->subscriber_count = 40;
    // Each place is a pair of port and position. Boxes 0 and 1 both claim position 1 of port 5,
    // and box 2 has port 255, which means not placed.
    const std::uint8_t a[2] = {5, 1}, b[2] = {5, 1}, c[2] = {255, 0};
    pool_set_block(pool_, CFG_KEYBOX_PLACE(0), a, 2, 0);
    pool_set_block(pool_, CFG_KEYBOX_PLACE(1), b, 2, 0);
    pool_set_block(pool_, CFG_KEYBOX_PLACE(2), c, 2, 0);
    pool_set_byte(pool_, CFG_PORT_SUBSCRIBER(5), 17, 0);
    pbx_info_keyboxes(pool_);
    const std::uint8_t *row = keybox_of_port(pool_, 5);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[1], 1) << "a later key box overwrites an earlier one";
    EXPECT_EQ(keybox_subscriber(pool_, 0), 17);
    // A box that is not placed, or one beyond the count of 3 such as box 7, falls back to the last
    // subscriber: 11 + 40 - 1 = 50.
    EXPECT_EQ(keybox_subscriber(pool_, 2), 50);
    EXPECT_EQ(keybox_subscriber(pool_, 7), 50);
}

TEST_F(PbxPorts, PortLabels)
{
    pool_with({24});
    pbx_info_physical_ports(pool_);
    safestring *text = safestring_new(64, 64);
    pool_->description->model_type = 12;
    phone_port_label(pool_, &pool_->description->port_groups[0], text, 2);
    EXPECT_STREQ(safestring_cstr(text), "cfg_phone_port_val_0x01 7");
    safestring_clear(text);
    pool_->description->model_type = 41;
    // Moves the group to slot 1 directly. Building again here would put it back to slot 0, where
    // the module list has it.
    pool_->description->port_groups[0].slot = 1;
    phone_port_label(pool_, &pool_->description->port_groups[0], text, 2);
    EXPECT_STREQ(safestring_cstr(text), "cfg_phone_port_val_0x01");
    safestring_free(text);
}

// Input that the tables cannot hold ends as a pool error; nothing is
// written past a table.
TEST_F(PbxPorts, MalformedInputIsAPoolError)
{
    struct bad_case {
        const char *name;
        // Each function builds its own pool and must leave the error standing in pool_, since the
        // loop reads it afterwards.
        std::function<void()> run;
    };
    const bad_case cases[] = {
        {"more than 40 groups",
         [this] {
             // Each 159 has the four option bits 0 to 3 set and needs a pair for each, so twelve
             // modules ask for 48 groups.
             pool_with({159, 159, 159, 159, 159, 159, 159, 159, 159, 159, 159, 159});
             pbx_info_physical_ports(pool_);
             EXPECT_NE(pool_->description->port_groups[39].port_count, 0);
             EXPECT_NE(pool_->description->port_groups[40].slot, PBX_NONE);
         }},
        {"station ports beyond port 111",
         [this] {
             pool_with({63});
             set_features({{"dect_station", 1}, {"dect_multicell", 1}});
             set_values({{"dect_station_port_offset", 100}});
             pool_set_byte(pool_, CFG_DECT_STATIONS_ON, 1, 0);
             pool_set_byte(pool_, CFG_DECT_MULTICELL_MODE, 1, 0);
             pbx_info_physical_ports(pool_);
             // Ports 100 to 111 are the last 12, so the group is cut off there instead of being
             // dropped.
             EXPECT_EQ(pool_->description->port_groups[0].port_count, 12);
         }},
        {"key-box position above 3",
         [this] {
             pool_with({24});
             set_values({{"#keybox", 1}});
             // Port 3, position 4: a port has the positions 0 to 3, so this is the first one out
             // of range.
             const std::uint8_t place[2] = {3, 4};
             pool_set_block(pool_, CFG_KEYBOX_PLACE(0), place, 2, 0);
             pbx_info_keyboxes(pool_);
         }},
        {"group index 40",
         [this] {
             pool_with({24});
             EXPECT_EQ(module_record(pool_, 40), nullptr);
         }},
        {"key-box row 116",
         [this] {
             pool_with({24});
             EXPECT_EQ(keybox_of_port(pool_, 116), nullptr);
         }},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(pool_->ok, 0);
        EXPECT_STREQ(pool_->error_origin, "pbx_info");
    }
}

} // namespace

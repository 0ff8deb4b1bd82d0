// Tests LAN modules, DECT base stations and SIP accounts with their lines.
#include "server/pbxdata/pbx_lan.h"

#include <gtest/gtest.h>

#include <string>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_mem.h"

namespace
{

// Configures small module setups, runs the table builders on them and compares the LAN, DECT and
// SIP answers with hand-worked values. Elements go into the pool first and the tables are derived
// afterwards, because the builders work from what is stored. The SIP tests call build_lines() and
// then pbx_info_sip_lines(), which updates the line tables and also writes the line elements, so
// the next rebuild starts from what the previous pass left in the pool.
class PbxLan : public PbxTablesTest
{
  protected:
    // Module list and the base ids of the slots.
    cfg_pool *lan_pool(std::initializer_list<int> modules)
    {
        cfg_pool *pool = pool_with(modules);
        int slot = 0;
        // The position in the list is the slot number: {176, 2736} puts 176 into slot 0 and 2736
        // into slot 1.
        for (int id : modules)
            pool->description->slot_module_ids[slot++] = static_cast<std::uint16_t>(id);
        return pool;
    }
    void two_bytes(int ogrp, int ugrp, int index, int second)
    {
        // The value under test sits behind a leading 1, so 25 stored for CFG_LAN_ROUTER(0) is read
        // back as subscriber 25. The CFG macros expand to the three coordinates that the
        // parameters take.
        const std::uint8_t data[2] = {1, static_cast<std::uint8_t>(second)};
        pool_set_block(pool_, ogrp, ugrp, index, data, 2, 0);
    }
    void account(int slot, int a, const std::string &name)
    {
        // The name follows a leading byte 1 and is stored without a terminating zero, so "alice"
        // makes an element of 6 bytes.
        const std::string data = "\x01" + name;
        pool_set_block(pool_, 55 + slot, 35, a, data.data(), static_cast<int>(data.size()), 0);
    }
    std::string text(int ogrp, int ugrp, int index)
    {
        char *t = nullptr;
        pool_get_string(pool_, ogrp, ugrp, index, &t);
        // The text must be copied before jx_free() releases the buffer. A pointer that is still
        // null becomes an empty string.
        std::string result = t ? t : "";
        jx_free(t);
        return result;
    }
    std::string line_name(int l)
    {
        return reinterpret_cast<const char *>(pool_->description->lines[l] + LINE_NUMBER);
    }
    // Ports come before lines because lines refer to their S0 port by index. Accounts are not
    // matched to lines here; that takes a separate pbx_info_sip_lines() call.
    void build_lines()
    {
        pbx_info_s0_ports(pool_);
        pbx_info_lines(pool_);
    }
};

TEST_F(PbxLan, Channels)
{
    lan_pool({176, 2736, 60736, 24});
    // 0x05 has two bits set, and the rows below expect two channels in slot 0 for kind 2 and for
    // kind 3 alike.
    pool_->description->slot_module_options[0] = 0x05;
    // One mode per port, with the last four left 0. The list holds one 2, two 3s and one 7, which
    // are the counts expected for slot 1.
    const std::uint8_t modes[8] = {2, 3, 3, 7};
    pool_set_block(pool_, CFG_SLOT_PORT_MODES(1), modes, 8, 0);
    struct row {
        int slot, kind, expected;
    };
    const row rows[] = {
        {0, 3, 2}, {0, 2, 2}, {0, 7, 0}, {1, 3, 2}, {1, 2, 1}, {1, 7, 1}, {2, 7, 4}, {2, 3, 0}, {3, 3, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(slot_lan_channels(pool_, r.slot, r.kind), r.expected) << r.slot << " kind " << r.kind;
    // The totals add up the slots: kind 7 gives 0 + 1 + 4 and kind 3 gives 2 + 2, with nothing
    // from slot 3.
    EXPECT_EQ(lan_channels_total(pool_, 7), 5);
    EXPECT_EQ(lan_channels_total(pool_, 3), 4);

    cfgp_remove(pool_, CFG_SLOT_PORT_MODES(1));
    EXPECT_EQ(slot_lan_channels(pool_, 1, 3), 0);
    EXPECT_EQ(cfgp_find(pool_, CFG_SLOT_PORT_MODES(1)), nullptr) << "counting creates no mode element";
}

TEST_F(PbxLan, ModuleSwitchesAndRouter)
{
    lan_pool({176, 2736, 60736});
    two_bytes(CFG_LAN_ROUTER(0), 25);
    pool_set_byte(pool_, CFG_LAN_ROUTER(1), 7, 0); // too short to hold a router
    two_bytes(CFG_LAN_WAN_CHANNELS(0), 1);
    two_bytes(CFG_LAN_DSL(1), 1);
    two_bytes(CFG_LAN_DSL(2), 1);
    two_bytes(CFG_LAN_DSL(0), 1); // not a switch of module 176
    // Slot 0 returns the second byte of its element. The one-byte element of slot 1 must give 0
    // and not its stored 7.
    EXPECT_EQ(lan_module_subscriber(pool_, 0), 25);
    EXPECT_EQ(lan_module_subscriber(pool_, 1), 0);
    EXPECT_EQ(lan_module_wan_b(pool_, 0), 1);
    EXPECT_EQ(lan_module_wan_b(pool_, 1), 0);
    // A DSL element is stored for slot 0, yet the module type decides whether it counts. Slot 0
    // still reports WAN as enabled through its WAN channel element.
    EXPECT_EQ(lan_module_dsl_enabled(pool_, 0), 0);
    EXPECT_EQ(lan_module_wan_enabled(pool_, 0), 1);
    EXPECT_EQ(lan_module_wan_enabled(pool_, 2), 1);
    // Slots 1 and 2 count; the element stored for slot 0 does not.
    EXPECT_EQ(lan_dsl_count(pool_), 2);
}

// Module 2736 has functions 1 to 6, module 176 just 2 and 3, and 60736 neither of those two.
// Number 7 lies past the last function and is refused even for 2736.
TEST_F(PbxLan, ModuleFunctions)
{
    for (int f : {1, 4, 5, 6}) {
        EXPECT_EQ(lan_module_has_function(2736, f), 1) << f;
        EXPECT_EQ(lan_module_has_function(176, f), 0) << f;
    }
    for (int f : {2, 3}) {
        EXPECT_EQ(lan_module_has_function(2736, f), 1) << f;
        EXPECT_EQ(lan_module_has_function(176, f), 1) << f;
        EXPECT_EQ(lan_module_has_function(60736, f), 0) << f;
    }
    EXPECT_EQ(lan_module_has_function(2736, 7), 0);
}

TEST_F(PbxLan, DectStations)
{
    lan_pool({});
    set_values({{"#dect_station", 3}});
    EXPECT_EQ(dect_station_any(pool_), 1) << "missing configuration bytes count as set";
    // Both bytes of all three stations must be 255 before the pool counts as having no station,
    // since a single byte left out would count as set.
    for (int i = 0; i < 3; ++i) {
        pool_set_byte(pool_, CFG_DECT_STATION_C1(i), 255, 0);
        pool_set_byte(pool_, CFG_DECT_STATION_C2(i), 255, 0);
    }
    EXPECT_EQ(dect_station_any(pool_), 0);
    // With no station set, the second argument decides the answer: 0 accepts the empty setup, 1
    // does not.
    EXPECT_TRUE(dect_stations_configured(pool_, 0));
    EXPECT_FALSE(dect_stations_configured(pool_, 1));
    pool_set_byte(pool_, CFG_DECT_STATION_C2(1), 3, 0);
    EXPECT_EQ(dect_station_any(pool_), 1);
    // Station 1 now has a configuration byte but no mode, which fails both variants. Storing mode
    // 4 below completes it and both succeed.
    EXPECT_FALSE(dect_stations_configured(pool_, 0));
    EXPECT_FALSE(dect_stations_configured(pool_, 1));
    pool_set_byte(pool_, CFG_DECT_STATION_MODE(1), 4, 0);
    EXPECT_TRUE(dect_stations_configured(pool_, 0));
    EXPECT_TRUE(dect_stations_configured(pool_, 1));
}

TEST_F(PbxLan, StationBusFree)
{
    lan_pool({48}); // buses on S0 ports 0 and 1, pairs at ports 0 and 2
    // The bus check reads derived tables, so all three builders run first. The later steps write
    // into those tables directly and no builder runs again.
    pbx_info_physical_ports(pool_);
    pbx_info_s0_ports(pool_);
    pbx_info_internal_s0(pool_);
    // 255 is answered with 1 although it names no bus, unlike 5, which is refused.
    EXPECT_EQ(dect_station_bus_free(pool_, 255), 1);
    EXPECT_EQ(dect_station_bus_free(pool_, 0), 1);
    EXPECT_EQ(dect_station_bus_free(pool_, 5), 0) << "no such bus";
    pool_->description->port_groups[1].primary[1] = 12;
    EXPECT_EQ(dect_station_bus_free(pool_, 1), 0) << "a subscriber on the pair";
    // The device is entered at offset 79 of the subscriber bytes, so a check that looked at just
    // the first entries would miss it.
    pool_->description->internal_s0[0][BUS_SUBSCRIBER + 79] = 13;
    EXPECT_EQ(dect_station_bus_free(pool_, 0), 0) << "a device on the bus";
}

TEST_F(PbxLan, SipAccountsGetLines)
{
    lan_pool({60736});
    set_values({{"#sip_accounts", 3}, {"#lines", 4}});
    account(0, 0, "alice");
    account(0, 1, "bob");
    build_lines();
    pbx_info_sip_lines(pool_, 0);
    EXPECT_EQ(line_port_record(pool_, 0)[LP_MODE], 8); // the PBX's byte for lines of mode 7
    EXPECT_EQ(line_name(0), "alice");
    EXPECT_EQ(line_name(1), "bob");
    EXPECT_EQ(text(CFG_LINE_NUMBER(1)), "bob");
    EXPECT_EQ(byte(CFG_LINE_KIND(0)), 7);
    EXPECT_EQ(byte(CFG_LINE_S0_PORT(1)), 0);
    EXPECT_EQ(warnings(), 0);

    // A renamed account: the old line goes, a new one takes the new name.
    account(0, 1, "carol");
    build_lines();
    // The rebuild takes the names from the stored line elements, so the old name is still there
    // until the accounts are matched again.
    EXPECT_EQ(line_name(1), "bob");
    pbx_info_sip_lines(pool_, 0);
    EXPECT_EQ(line_name(0), "alice");
    EXPECT_EQ(line_name(1), "carol");
    EXPECT_EQ(text(CFG_LINE_NUMBER(1)), "carol");
    EXPECT_EQ(line_port_record(pool_, 0)[LP_MASK], 0x3);

    // No accounts: every line goes and the port carries none.
    cfgp_remove(pool_, CFG_LAN_ACCOUNT_NAME(0, 0));
    cfgp_remove(pool_, CFG_LAN_ACCOUNT_NAME(0, 1));
    build_lines();
    pbx_info_sip_lines(pool_, 0);
    EXPECT_EQ(line_port_record(pool_, 0)[LP_MODE], 0);
    EXPECT_EQ(line_port_record(pool_, 0)[LP_MASK], 0);
    // The stored line element is reset to 255 too, so a later rebuild does not bring the line
    // back.
    EXPECT_EQ(byte(CFG_LINE_KIND(0)), 255);
}

TEST_F(PbxLan, SipAccountWithoutFreeLineIsWarned)
{
    lan_pool({60736});
    set_values({{"#sip_accounts", 3}, {"#lines", 2}});
    account(0, 0, "a");
    account(0, 1, "b");
    account(0, 2, "a-name-longer-than-the-line-number-field");
    build_lines();
    pbx_info_sip_lines(pool_, 0);
    // Three accounts compete for two lines. They are served in account order, so the third one
    // goes without and causes the single warning.
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(line_name(0), "a");
    EXPECT_EQ(line_name(1), "b");

    set_values({{"#lines", 3}});
    build_lines();
    pbx_info_sip_lines(pool_, 0);
    EXPECT_EQ(line_name(2), "a-name-longer-than-the-li") << "cut to 25 characters";

    // The long name keeps its line even when a lower line becomes free.
    cfgp_remove(pool_, CFG_LAN_ACCOUNT_NAME(0, 0));
    build_lines();
    pbx_info_sip_lines(pool_, 0);
    EXPECT_EQ(pool_->description->lines[0][LINE_IN_USE], 0);
    EXPECT_EQ(line_name(2), "a-name-longer-than-the-li");
}

// An account is stored and two lines are available, so the module in slot 0 is what keeps the line
// from being set up.
TEST_F(PbxLan, SipLinesNeedTheModulesLinePort)
{
    lan_pool({50});
    set_values({{"#sip_accounts", 1}, {"#lines", 2}});
    account(0, 0, "x");
    build_lines();
    pbx_info_sip_lines(pool_, 0);
    EXPECT_EQ(pool_->description->lines[0][LINE_IN_USE], 0);
}

} // namespace

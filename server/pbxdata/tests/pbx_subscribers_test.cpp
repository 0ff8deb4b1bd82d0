// Tests the subscriber kinds and names of a pool's description.
#include "server/pbxdata/pbx_subscribers.h"

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// Builds one pool in which almost every subscriber number from 11 to 26 has a use of its own, then
// runs the subscriber computations on it and checks what they leave in the description. SetUp
// writes inputs only, partly into the description's tables and partly as pool elements. Each test
// changes what it needs and only then calls pbx_info_subscriber_kinds or pbx_info_load_numbers.
// Results are read back through d_, where the kinds lie at position number minus first_subscriber.
class Subscribers : public PbxTablesTest
{
  protected:
    // Phones on a port group, a door intercom, a group, a switch box, the
    // answering machine, an internal S0 bus with a LAN router and S0 numbers.
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
        d_ = pool_->description;
        // Number 11 is position 0, so 26, the last one checked, is position 15.
        d_->first_subscriber = 11;
        set_features({{"phone_type", 1}, {"sec_ext_no", 1}, {"groups", 1}, {"switchbox", 1}});
        set_values({{"am_active", 1}, {"#s0_int", 2}});

        port_group &g = d_->port_groups[0];
        g.slot = 0;
        g.first_port = 0;
        g.port_count = 5;
        // The three arrays run in parallel, one column per port. Ports 1 and 2 share type 1 and
        // differ in the terminal, which is why 12 is analogue while 14 stays free until "ab_tfe"
        // is set.
        const int types[] = {4, 1, 1, 8, 2};
        const int terminals[] = {3, 0x0010, 0x0910, 18, 0x0005};
        const int primaries[] = {11, 12, 14, 15, 21};
        for (int j = 0; j < 5; ++j) {
            g.port_type[j] = types[j];
            g.terminal[j] = static_cast<std::uint16_t>(terminals[j]);
            g.primary[j] = static_cast<std::uint8_t>(primaries[j]);
            // opt18 holds a port index, as port 4 shows below, so 255 names none of the five
            // ports.
            g.opt18[j] = 255;
            pool_set_byte(pool_, CFG_PORT_SUBSCRIBER(j), primaries[j], 0);
        }
        // 13 shares port 1 with the primary 12, so it is expected as analogue with the secondary
        // bit.
        g.secondary[1] = 13;
        g.secondary[4] = 11; // already a phone: not a secondary
        g.opt18[4] = 3;      // a station of the DECT handset on port 3
        d_->port_groups[1].slot = 255;

        door_device &door = d_->door_devices[0];
        door.slot = 0;
        door.function = 16;
        door.subscriber[0] = 16;
        door.subscriber2[0] = 17; // free: a secondary door subscriber
        door_device &relay = d_->door_devices[1];
        relay.slot = 0;
        relay.function = 2;
        relay.subscriber[0] = 22;
        relay.subscriber2[0] = 16; // already the door's: unchanged
        d_->door_devices[2].slot = 255;

        // One bus carries both 19 and 23, the latter in the sixth subscriber place. The router
        // element below names 19 as well, so 19 is expected as router only and 23 as plain ISDN.
        d_->internal_s0[0][BUS_SLOT] = 1;
        d_->internal_s0[0][BUS_SUBSCRIBER] = 19;
        d_->internal_s0[0][BUS_SUBSCRIBER + 5] = 23;
        d_->internal_s0[1][BUS_SLOT] = 255;
        const std::uint8_t router[] = {3, 19};
        pool_set_block(pool_, CFG_LAN_ROUTER(0), router, 2, 0);

        // S0_NUMBER selects the element that holds the port's subscriber: port number 2 leads to
        // 255 (none), 3 to 20 and 4 to 24. Since 4 also has S0_NO_BUS, 24 must stay free.
        d_->s0_ports[0][S0_NUMBER] = 2;
        d_->s0_ports[0][S0_FLAGS] = S0_INTERNAL;
        d_->s0_ports[1][S0_NUMBER] = 3;
        d_->s0_ports[1][S0_FLAGS] = S0_INTERNAL;
        d_->s0_ports[2][S0_NUMBER] = 4;
        d_->s0_ports[2][S0_FLAGS] = S0_INTERNAL | S0_NO_BUS;
        pool_set_byte(pool_, CFG_S0_INT_SUBSCRIBER(2), 255, 0);
        pool_set_byte(pool_, CFG_S0_INT_SUBSCRIBER(3), 20, 0);
        pool_set_byte(pool_, CFG_S0_INT_SUBSCRIBER(4), 24, 0);

        // 11 is already the phone on port 0, so the group bit has to be added to its kind, not
        // replace it.
        pool_set_byte(pool_, CFG_GROUP_SUBSCRIBER(0), 11, 0);
        pool_set_byte(pool_, CFG_SWITCHBOX_EXTENSION, 18, 0);
        pool_set_byte(pool_, CFG_AUDIO_SUBSCRIBER, 25, 0);
    }
    // There is no range check, so s must not be below first_subscriber; kind(13) reads position 2.
    std::uint32_t kind(int s) { return d_->subscriber_kinds[s - d_->first_subscriber]; }

    pbx_description *d_ = nullptr;
};

TEST_F(Subscribers, KindsOfAPoolWithPhonesADoorAGroupAndBoxes)
{
    pbx_info_subscriber_kinds(pool_);
    EXPECT_TRUE(pool_->ok);
    const struct {
        int subscriber;
        std::uint32_t kind;
    } expected[] = {
        {11, SUBSCRIBER_DIGITAL_SYSTEL | SUBSCRIBER_GROUP},
        {12, SUBSCRIBER_ANALOGUE},
        {13, SUBSCRIBER_ANALOGUE | SUBSCRIBER_SECONDARY},
        {14, SUBSCRIBER_FREE}, // a door intercom terminal without "ab_tfe"
        {15, SUBSCRIBER_DECT_18_STATION},
        {16, SUBSCRIBER_DOOR},
        {17, SUBSCRIBER_DOOR | SUBSCRIBER_SECONDARY},
        {18, SUBSCRIBER_SWITCHBOX},
        {19, SUBSCRIBER_ROUTER},
        {20, SUBSCRIBER_S0_NUMBER},
        {21, SUBSCRIBER_ANALOGUE_SYSTEL},
        {22, SUBSCRIBER_RELAY},
        {23, SUBSCRIBER_ISDN},
        {24, SUBSCRIBER_FREE}, // an S0 port without bus
        {25, SUBSCRIBER_AUDIO},
        {26, SUBSCRIBER_FREE},
    };
    for (const auto &e : expected)
        EXPECT_EQ(kind(e.subscriber), e.kind) << "subscriber " << e.subscriber;
    // The first port is known only for subscribers on a port: 21 sits on port 4, while the door's
    // 16 keeps 255.
    EXPECT_EQ(d_->subscriber_first_port[11 - 11], 0);
    EXPECT_EQ(d_->subscriber_first_port[21 - 11], 4);
    EXPECT_EQ(d_->subscriber_first_port[16 - 11], 255);
    EXPECT_EQ(d_->port_kinds[0], 4);
    EXPECT_EQ(d_->port_kinds[3], 8);
    EXPECT_EQ(d_->port_kinds[4], 2);
    EXPECT_EQ(byte(CFG_S0_INT_SUBSCRIBER(2)), 0) << "255 is written back as none";
}

TEST_F(Subscribers, SecondaryNumbersNeedTheFeature)
{
    // Overrides the 1 from SetUp. Both sources of secondaries must fall away, 13 on the phone port
    // and 17 at the door, while the primary 12 is unaffected.
    set_features({{"sec_ext_no", 0}});
    pbx_info_subscriber_kinds(pool_);
    EXPECT_EQ(kind(13), SUBSCRIBER_FREE);
    EXPECT_EQ(kind(17), SUBSCRIBER_FREE);
    EXPECT_EQ(kind(12), SUBSCRIBER_ANALOGUE);
}

TEST_F(Subscribers, DoorIntercomPortsWithTheFeature)
{
    set_features({{"ab_tfe", 1}});
    pbx_info_subscriber_kinds(pool_);
    EXPECT_EQ(kind(14), SUBSCRIBER_ANALOGUE);
}

TEST_F(Subscribers, SubscriberOutsideTheTableEndsTheComputation)
{
    // With 11 as first number, 200 would be position 189. Group 0 is handled before this entry and
    // the switch box after it, which the checks on 11 and 18 rely on.
    pool_set_byte(pool_, CFG_GROUP_SUBSCRIBER(1), 200, 0);
    pbx_info_subscriber_kinds(pool_);
    EXPECT_FALSE(pool_->ok);
    EXPECT_STREQ(pool_->error_origin, "pbx_info");
    EXPECT_EQ(kind(11), SUBSCRIBER_DIGITAL_SYSTEL | SUBSCRIBER_GROUP) << "what was computed stays";
    EXPECT_EQ(kind(18), SUBSCRIBER_FREE) << "later steps did not run";
}

TEST_F(Subscribers, FreeNumberingMarksPositionZeroAsS0Number)
{
    // Position and number are now the same, so 11 is read at index 11. Its group bit is gone
    // because group 0 is moved to number 0, yet position 0 shows neither a group nor a door bit.
    d_->first_subscriber = 0;
    pool_set_byte(pool_, CFG_GROUP_SUBSCRIBER(0), 0, 0);
    d_->door_devices[0].subscriber[1] = 0; // never marked
    pbx_info_subscriber_kinds(pool_);
    EXPECT_TRUE(pool_->ok);
    EXPECT_EQ(d_->subscriber_kinds[0], SUBSCRIBER_S0_NUMBER);
    EXPECT_EQ(d_->subscriber_kinds[11], SUBSCRIBER_DIGITAL_SYSTEL);
}

TEST_F(Subscribers, NamesAndExtensionNumbers)
{
    pool_set_string(pool_, CFG_SUBSCRIBER_NAME(0), "Anna", 0);
    pool_set_string(pool_, CFG_SUBSCRIBER_NUMBER(0), "21", 0);
    // Names and numbers are addressed by position, not by subscriber number.
    pool_set_string(pool_, CFG_SUBSCRIBER_NUMBER(124), "4711", 0);
    pbx_info_load_numbers(pool_);
    EXPECT_STREQ(subscriber_name(pool_, 0), "Anna");
    EXPECT_EQ(subscriber_name(pool_, 1), nullptr);
    EXPECT_EQ(d_->extension_numbers[0], 21);
    EXPECT_EQ(d_->extension_numbers[1], 0);
    EXPECT_EQ(d_->extension_numbers[124], 4711);

    cfgp_remove(pool_, CFG_SUBSCRIBER_NAME(0));
    // The names are a loaded copy of the state, so the removal shows only after loading again.
    pbx_info_load_numbers(pool_);
    EXPECT_EQ(subscriber_name(pool_, 0), nullptr) << "a removed name goes";
}

} // namespace

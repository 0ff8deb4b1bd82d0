// Tests the door, relay, sensor, audio and virtual I/O device table and its write-back.
#include "server/pbxdata/pbx_io_devices.h"

#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// The usual path is to put modules, features, values or raw entries into a pool, let
// pbx_info_audio_door_vio build the device table from them and read it through dev() and count().
// For the opposite direction a test changes devices in place, calls pbx_info_door_relays and reads
// the entries.
class IoDevices : public PbxTablesTest
{
  protected:
    // The position in the list is the slot, so {63, 35} puts module 35 in slot 1. The 24 door
    // entries are a default that a test may lower before the write-back.
    cfg_pool *devices_of(std::initializer_list<int> modules)
    {
        cfg_pool *pool = pool_with(modules);
        pool->description->first_subscriber = 11;
        set_values({{"#door_relay", 24}});
        return pool;
    }
    door_device &dev(int i) { return pool_->description->door_devices[i]; }
    int count()
    {
        // A slot of 255 marks the end of the table. A full table has no such entry, so the limit
        // is tested first and dev() is not read beyond the array.
        int n = 0;
        while (n < DOOR_DEVICE_LIMIT && dev(n).slot != 255)
            ++n;
        return n;
    }
    // A group-22 entry.
    void entry(int e, int slot, int sub, int type, int code, int number, int subscriber = 0)
    {
        // Slot, sub and type share one word. Slot 0, sub 1 and type 0x40 give 0 + 16 + 0x4000 =
        // 0x4010. Nothing masks the parts, so slot and sub must stay below 16.
        pool_set_word(pool_, CFG_DOOR_ADDRESS(e), slot + sub * 16 + type * 256, 0);
        pool_set_byte(pool_, CFG_DOOR_KIND(e), code, 0);
        pool_set_byte(pool_, CFG_DOOR_NUMBER(e), number, 0);
        pool_set_byte(pool_, CFG_DOOR_SUBSCRIBER(e), subscriber, 0);
    }
    int word(int ugrp, int e)
    {
        int v = -1;
        pool_get_word(pool_, 22, ugrp, e, &v, -1);
        return v;
    }
    std::string label(const door_device &d, int n)
    {
        safestring *s = safestring_new(64, 64);
        door_device_text(pool_, &d, s, n);
        std::string out = safestring_cstr(s);
        safestring_free(s);
        return out;
    }
};

TEST_F(IoDevices, AudioBitFollowsTheAnsweringMachine)
{
    struct audio_case {
        int module;
        int am_active;
        int device;
        int functions;
    };
    // Bit 0x04 is the difference between 0xF and 0xB. On modules 35 and 53 device 1 loses it while
    // the answering machine is active. On module 52 device 0 behaves that way, but device 1 lacks
    // the bit in both states.
    const audio_case cases[] = {
        {35, 0, 1, 0xF}, {35, 1, 1, 0xB}, {53, 0, 1, 0xF}, {53, 1, 1, 0xB},
        {52, 0, 0, 0xF}, {52, 1, 0, 0xB}, {52, 0, 1, 0xB}, {52, 1, 1, 0xB},
    };
    for (const audio_case &c : cases) {
        devices_of({63, c.module});
        set_values({{"am_active", c.am_active}});
        pbx_info_audio_door_vio(pool_);
        EXPECT_EQ(dev(c.device).functions, c.functions) << "module " << c.module << " am " << c.am_active;
        EXPECT_EQ(dev(c.device).slot, 1) << "the empty slot makes nothing";
        EXPECT_EQ(dev(c.device).type, c.module);
    }
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(feature("relay"), 1);
    EXPECT_EQ(feature("door"), 1);
    EXPECT_EQ(feature("alarm"), 0);
    EXPECT_EQ(feature("valid_timer_07"), 1);
    EXPECT_EQ(feature("valid_timer_0a"), 1);
    EXPECT_EQ(feature("valid_timer_0b"), 0);
    EXPECT_EQ(value("tfe_enabled"), 1);
}

TEST_F(IoDevices, BaseUnitDevicesAndAnEntryThatMatchesTwo)
{
    devices_of({130});
    set_features({{"sodrinxx_door", 1}, {"can_alarm", 1}});
    entry(0, 0, 1, 0x40, 0, 1, 20); // door-bell input 1 on sub 1
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(count(), 6);
    EXPECT_EQ(feature("alarm"), 1);
    EXPECT_EQ(dev(2).kind, 7);
    EXPECT_EQ(dev(2).number, -1);
    EXPECT_EQ(dev(4).kind, 5);
    EXPECT_EQ(dev(4).number, 3);
    // The kind-7 and the kind-5 device of input 1 both take the entry.
    EXPECT_EQ(dev(2).function, DOOR_FN_BELL_INPUT);
    // Matching an entry does not end at the first device that fits. A search that stopped at
    // device 2 would leave device 4 without function and subscriber.
    EXPECT_EQ(dev(2).subscriber[0], 20);
    EXPECT_EQ(dev(4).function, DOOR_FN_BELL_INPUT);
    EXPECT_EQ(dev(4).subscriber[0], 20);
    EXPECT_EQ(dev(3).function, DOOR_FN_NONE);
    EXPECT_EQ(dev(5).function, DOOR_FN_NONE);
}

TEST_F(IoDevices, AudioDeviceRoundTrip)
{
    devices_of({52});
    pbx_info_audio_door_vio(pool_);
    dev(0).function = DOOR_FN_AUDIO;
    dev(0).subscriber[0] = 12;
    dev(0).opt23[0] = 0x1234;
    dev(1).function = DOOR_FN_RELAY;
    dev(1).subscriber[1] = 13;
    set_values({{"#door_relay", 6}});
    entry(5, 3, 3, 3, 3, 3); // a stale entry the write-back clears
    pbx_info_door_relays(pool_);

    // The sum is 0x3400, which is slot 0 and sub 0 of module 52. Both entries of the audio device
    // carry it and differ in kind, 1 then 2. The subscriber goes into the first, and the second
    // gets 0.
    const int address = 0 + 0 * 16 + 52 * 256;
    EXPECT_EQ(word(0, 0), address);
    EXPECT_EQ(byte(CFG_DOOR_KIND(0)), 1);
    EXPECT_EQ(byte(CFG_DOOR_NUMBER(0)), 0);
    EXPECT_EQ(byte(CFG_DOOR_SUBSCRIBER(0)), 12);
    EXPECT_EQ(word(23, 0), 0x1234);
    EXPECT_EQ(word(0, 1), address);
    EXPECT_EQ(byte(CFG_DOOR_KIND(1)), 2);
    EXPECT_EQ(byte(CFG_DOOR_NUMBER(1)), 1);
    EXPECT_EQ(byte(CFG_DOOR_SUBSCRIBER(1)), 0);
    for (int e = 2; e < 4; ++e) {
        // The relay device has sub 1, so its address is 16 + 0x3400 = 0x3410. Both entries have
        // kind 1 and differ in number; entry 3 has number 1 and so carries subscriber[1].
        EXPECT_EQ(word(0, e), 0 + 1 * 16 + 52 * 256);
        EXPECT_EQ(byte(CFG_DOOR_KIND(e)), 1);
        EXPECT_EQ(byte(CFG_DOOR_NUMBER(e)), e - 2);
    }
    EXPECT_EQ(byte(CFG_DOOR_SUBSCRIBER(3)), 13);
    EXPECT_EQ(word(0, 4), 0);
    EXPECT_EQ(word(0, 5), 0);
    EXPECT_EQ(byte(CFG_DOOR_KIND(5)), 0);

    // The build now runs on the entries just written, so reader and writer must agree on the
    // layout: kinds 1 and 2 stand for audio, two entries of kind 1 for a relay.
    pbx_info_audio_door_vio(pool_);
    EXPECT_EQ(dev(0).function, DOOR_FN_AUDIO);
    EXPECT_EQ(dev(0).subscriber[0], 12);
    EXPECT_EQ(dev(0).opt23[0], 0x1234);
    EXPECT_EQ(dev(1).function, DOOR_FN_RELAY);
    EXPECT_EQ(dev(1).subscriber[1], 13);
    EXPECT_EQ(feature("ext_speaker_via_relay_audio"), 1);
}

TEST_F(IoDevices, IntercomBellsWriteFourEntriesWithinTheTable)
{
    devices_of({35});
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(dev(0).functions, 0x11);
    dev(0).function = DOOR_FN_INTERCOM_BELL;
    for (int u = 0; u < 4; ++u)
        dev(0).subscriber[u] = static_cast<std::uint8_t>(20 + u);
    pbx_info_door_relays(pool_);
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(word(0, e), 35 * 256);
        EXPECT_EQ(byte(CFG_DOOR_KIND(e)), 0);
        EXPECT_EQ(byte(CFG_DOOR_NUMBER(e)), e);
        EXPECT_EQ(byte(CFG_DOOR_SUBSCRIBER(e)), 20 + e);
    }
    EXPECT_EQ(word(0, 4), 0);

    // A table of three entries takes three of them and nothing beyond.
    cfgp_clear(pool_);
    // Without the clear, entry 3 from the first write-back would still be found below. The device
    // table lives in the description and keeps its function, so the same device is written again.
    set_values({{"#door_relay", 3}});
    pbx_info_door_relays(pool_);
    EXPECT_EQ(byte(CFG_DOOR_NUMBER(2)), 2);
    EXPECT_EQ(cfgp_find(pool_, CFG_DOOR_ADDRESS(3)), nullptr);
    EXPECT_EQ(cfgp_find(pool_, CFG_DOOR_KIND(3)), nullptr);
}

TEST_F(IoDevices, MalfunctionUnitsBeyondFourCarryNoSettings)
{
    devices_of({});
    set_features({{"io_malfunc", 1}});
    pool_set_byte(pool_, CFG_IO_ITEMS, 6, 0);
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(dev(0).last_number[8], 6);
    dev(0).function = DOOR_FN_MALFUNCTION;
    // Settings exist for units 0 to 3. Units 4 and 5 still get their entries, with kind and number
    // set and subscriber 0, and the writer must not index subscriber[] with them.
    for (int u = 0; u < 4; ++u)
        dev(0).subscriber[u] = static_cast<std::uint8_t>(30 + u);
    pbx_info_door_relays(pool_);
    for (int e = 0; e < 6; ++e) {
        EXPECT_EQ(byte(CFG_DOOR_KIND(e)), 5);
        EXPECT_EQ(byte(CFG_DOOR_NUMBER(e)), e);
        EXPECT_EQ(byte(CFG_DOOR_SUBSCRIBER(e)), e < 4 ? 30 + e : 0);
    }
    EXPECT_EQ(word(0, 6), 0);
}

TEST_F(IoDevices, LinkedSubscribersAreMarkedOnBothSides)
{
    devices_of({35});
    pbx_info_audio_door_vio(pool_);
    // Sensor 1 (device 3) names the subscriber of sensor 2 (device 4) as linked.
    dev(3).function = DOOR_FN_SENSOR;
    dev(3).subscriber[0] = 40;
    dev(4).function = DOOR_FN_SENSOR;
    dev(4).subscriber[0] = 41;
    // Option 29 of device 4 holds 40, the subscriber of device 3. Device 3 comes first in the
    // table, so its entry depends on a later device: its link byte is right once device 4 has been
    // looked at too.
    dev(4).opt27[0] = 0x80;
    dev(4).opt29[0] = 40;
    pbx_info_door_relays(pool_);
    EXPECT_EQ(byte(CFG_DOOR_SUBSCRIBER(0)), 40);
    EXPECT_EQ(byte(CFG_DOOR_LINK(0)), 1) << "the earlier entry learns its link";
    EXPECT_EQ(byte(CFG_DOOR_OPTION_29(1)), 40);
    EXPECT_EQ(dev(3).linked[0], 1);
}

TEST_F(IoDevices, SensorOrdinalsCountConfiguredSensorsOnly)
{
    devices_of({35});
    // Devices 3 to 6 are the sensors of module 35, so sensor number n is device n + 2: number 2 is
    // device 4 and number 4 is device 6.
    entry(0, 0, 3, 35, 3, 2); // sensor 2
    entry(1, 0, 3, 35, 3, 4); // sensor 4
    entry(2, 0, 3, 35, 9, 1); // unknown code: nothing
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(count(), 7);
    EXPECT_EQ(dev(3).function, DOOR_FN_NONE);
    EXPECT_EQ(dev(3).ordinal, 255);
    // Ordinals run over the configured sensors in table order, so sensor 4 gets 2. A device
    // without an ordinal keeps 255.
    EXPECT_EQ(dev(4).ordinal, 1);
    EXPECT_EQ(dev(5).ordinal, 255);
    EXPECT_EQ(dev(6).ordinal, 2);
    EXPECT_EQ(dev(0).ordinal, 255);
    EXPECT_EQ(feature("alarm"), 1);
}

TEST_F(IoDevices, VirtualIoGroupsAndLimits)
{
    devices_of({});
    set_features({{"vio", 1}});
    set_values({{"#vio", 8}, {"#vio_groups", 2}, {"#vio_items", 20}});
    auto item = [&](int i, int kind, int group) {
        pool_set_byte(pool_, CFG_VIO_OPTION_1(i), kind, 0);
        pool_set_byte(pool_, CFG_VIO_TYPE(i), 1, 0);
        pool_set_byte(pool_, CFG_VIO_NUMBER(i), 7, 0);
        pool_set_byte(pool_, CFG_VIO_OPTION_5(i), i, 0);
        pool_set_byte(pool_, CFG_VIO_OPTION_8(i), group, 0);
    };
    item(0, 1, 3);
    item(1, 1, 3); // same group: no second device
    item(2, 3, 4); // kind 3: none
    item(3, 5, 5); // another kind: counted, no device
    item(4, 2, 6);
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(dev(0).module_id, DOOR_MODULE_VIO);
    EXPECT_EQ(dev(0).number, 3);
    EXPECT_EQ(dev(0).functions, 0x41);
    EXPECT_STREQ(dev(0).name, "text_vio_group");
    EXPECT_EQ(dev(1).number, 6);
    EXPECT_EQ(dev(1).functions, 0x81);
    EXPECT_EQ(value("vio_active"), 0);
    EXPECT_EQ(feature("relay"), 0) << "virtual I/O switched off";
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(vio_door_record(pool_, 6), &dev(1));
    EXPECT_EQ(vio_door_record(pool_, 4), nullptr);

    std::uint8_t kinds[8];
    vio_group_kinds(pool_, kinds, sizeof kinds);
    EXPECT_EQ(kinds[3], 1);
    EXPECT_EQ(kinds[4], 255);
    EXPECT_EQ(kinds[5], 255);
    EXPECT_EQ(kinds[6], 2);
    std::uint8_t bits[4];
    vio_number_bits(pool_, 7, bits, 4);
    // Items 0 to 4 have number 7, whatever their kind, so contacts 0 to 4 set 1 + 2 + 4 + 8 + 16 =
    // 31 = 0x1F.
    EXPECT_EQ(bits[0], 0x1F);
    vio_number_bits(pool_, 8, bits, 4);
    EXPECT_EQ(bits[0], 0);

    // A third group finds none free: one warning, the build goes on.
    item(5, 2, 7);
    pool_set_byte(pool_, CFG_VIO_ON, 1, 0);
    pbx_info_audio_door_vio(pool_);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(value("vio_active"), 1);
    EXPECT_EQ(feature("relay"), 1);
    EXPECT_EQ(feature("alarm"), 1);

    // With more groups allowed, the item limit is the one that ends the build. Items 0 and 1 bring
    // the count from 1 to 3, so group 6 at item 4 is not reached. Warnings add up over the builds:
    // 1 + 1 = 2.
    set_values({{"#vio_groups", 10}, {"#vio_items", 3}});
    pbx_info_audio_door_vio(pool_);
    EXPECT_EQ(count(), 1) << "items start at 1: two items reach the limit";
    EXPECT_EQ(warnings(), 2);
}

TEST_F(IoDevices, AnalogueDoorIntercoms)
{
    devices_of({});
    set_features({{"ab_tfe", 1}});
    port_group &g = pool_->description->port_groups[0];
    g.slot = 2;
    g.first_port = 4;
    g.port_count = 3;
    g.port_type[0] = g.port_type[1] = 1;
    g.port_type[2] = 32;
    g.terminal[0] = g.terminal[1] = g.terminal[2] = 0x0910;
    pool_->description->port_groups[1].slot = 255;
    pool_set_byte(pool_, CFG_PORT_SUBSCRIBER(4), 15, 0);
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(count(), 2) << "a door voice port makes no intercom";
    EXPECT_EQ(dev(0).module_id, DOOR_MODULE_ANALOGUE);
    EXPECT_EQ(dev(0).slot, 2);
    EXPECT_EQ(dev(0).sub, 0);
    EXPECT_EQ(dev(0).number, 15);
    // Option 28 holds the port number, first_port plus the index in the group: 4 + 0 = 4 here and
    // 4 + 1 = 5 for the second device. The device number is the subscriber of that port, 15 for
    // port 4.
    EXPECT_EQ(dev(0).opt28[3], 4);
    EXPECT_EQ(dev(1).number, -1) << "no subscriber";
    EXPECT_EQ(dev(1).opt28[0], 5);
    EXPECT_EQ(value("door_dtmf"), 1);
    EXPECT_EQ(feature("door"), 1);
}

TEST_F(IoDevices, FullTableIsAPoolError)
{
    // Fifteen modules of 7 devices ask for 105 places and the table has 100. Fourteen fill 98, so
    // index 99 falls to the second device of the last module.
    devices_of({35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35, 35}); // 7 devices each
    pbx_info_audio_door_vio(pool_);
    EXPECT_FALSE(pool_->ok);
    EXPECT_EQ(dev(99).module_id, 35);
    EXPECT_NE(dev(99).slot, 255) << "no end entry";
    EXPECT_EQ(variables_get(pool_->pbx_features, "relay"), nullptr);

    // The flag is still 0 from the build. Setting it back lets the next checks show that index 99
    // leaves it alone and index 100 clears it.
    pool_->ok = 1;
    EXPECT_EQ(door_device_record(pool_, 99), &dev(99));
    EXPECT_TRUE(pool_->ok);
    EXPECT_EQ(door_device_record(pool_, 100), nullptr);
    EXPECT_FALSE(pool_->ok);
}

TEST_F(IoDevices, DeviceLabels)
{
    devices_of({});
    set_features({{"sodrinxx_door", 0}});
    struct label_case {
        int module;
        int function;
        int sub;
        int number;
        int first;
        int n;
        const char *text;
    };
    // The relay numbers fit two units to a device: number 2 with n 1 gives (2 - 1) * 2 + 1 + 1 =
    // 4. The intercom bell of module 152 shows n + 1 = 3, whatever its number 12 is. A module and
    // function without a label give an empty text.
    const label_case cases[] = {
        {128, DOOR_FN_RELAY, 0, 2, 0, 1, "cfg_relay 4"},
        {128, DOOR_FN_AUDIO, 0, 2, 0, 1, ""},
        {112, DOOR_FN_AUDIO, 0, 1, 0, 0, "cfg_relay 1"},
        {35, DOOR_FN_BELL, 1, 2, 0, 0, "cfg_door_bell"},
        {53, DOOR_FN_BELL, 1, 2, 0, 0, "cfg_door_bell 1"},
        {2604, DOOR_FN_SENSOR, 3, 1, 1, 0, "cfg_sensor"},
        {130, DOOR_FN_RELAY, 1, 2, 0, 1, "cfg_relay TS"},
        {130, DOOR_FN_RELAY, 0, 1, 0, 1, "cfg_relay 2"},
        {130, DOOR_FN_BELL_INPUT, 1, 2, 0, 0, "cfg_door_bell KT"},
        {130, DOOR_FN_BELL_INPUT, 1, 3, 1, 0, "cfg_door_bell pcb_alarm 1"},
        {130, DOOR_FN_SENSOR, 1, 3, 1, 0, "cfg_sensor pcb_alarm 1"},
        {228, DOOR_FN_SENSOR, 1, 3, 1, 0, "cfg_sensor KT2"},
        {153, DOOR_FN_OUTPUT, 0, 3, 3, 0, "cfg_relay"},
        {152, DOOR_FN_INTERCOM_BELL, 0, 12, 0, 2, "cfg_door_bell 3"},
        {60643, DOOR_FN_RELAY, 0, 1, 0, 0, ""},
    };
    for (const label_case &c : cases) {
        door_device d{};
        d.module_id = static_cast<std::uint16_t>(c.module);
        d.function = static_cast<std::int16_t>(c.function);
        d.sub = static_cast<std::uint8_t>(c.sub);
        d.number = static_cast<std::int16_t>(c.number);
        d.first_number[door_function_index(c.function)] = static_cast<std::uint8_t>(c.first);
        EXPECT_EQ(label(d, c.n), c.text) << "module " << c.module << " function " << c.function;
    }
    set_features({{"sodrinxx_door", 1}});
    door_device d{};
    d.module_id = 130;
    d.function = DOOR_FN_BELL_INPUT;
    d.first_number[5] = 1;
    EXPECT_EQ(label(d, 0), "cfg_door_bell KT2");
}

TEST_F(IoDevices, BuildingBusItems)
{
    devices_of({});
    set_features({{"eib_v2", 1}});
    set_values({{"#eib_objects", 3}, {"#vio_items", 10}});
    std::uint8_t actor[35] = {};
    actor[29] = 3;
    pool_set_block(pool_, CFG_EIB_ACTOR(2), actor, sizeof actor, 0);
    std::uint8_t object[39] = {};
    object[4] = 'L';
    object[31] = 0x05;
    object[32] = 0x08; // group address 0x0805
    object[37] = 1;
    pool_set_block(pool_, CFG_EIB_OBJECT(1), object, sizeof object, 0);
    pbx_info_audio_door_vio(pool_);
    ASSERT_EQ(count(), 2);
    EXPECT_TRUE(pool_->ok);
    EXPECT_EQ(dev(0).number, 3);
    EXPECT_EQ(dev(0).functions, 0x41);
    EXPECT_EQ(dev(1).number, 2);
    EXPECT_EQ(dev(1).functions, 0x81);
    EXPECT_EQ(feature("alarm"), 1);
    EXPECT_EQ(feature("relay"), 1);

    const std::uint8_t *found = eib_object_by_group_address(pool_, 0x0805);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[0], 'L');
    EXPECT_EQ(eib_object_by_group_address(pool_, 0), nullptr);
    EXPECT_EQ(eib_object_by_group_address(pool_, 0x0806), nullptr);

    // A record too short for its option word is a pool error, not an end.
    std::uint8_t short_object[20] = {};
    // The short record sits at index 0, ahead of the good object at index 1. The count below is
    // still 2, so the scan goes on after the error and object 1 keeps its device.
    pool_set_block(pool_, CFG_EIB_OBJECT(0), short_object, sizeof short_object, 0);
    pbx_info_audio_door_vio(pool_);
    EXPECT_FALSE(pool_->ok);
    EXPECT_EQ(count(), 2);
}

TEST_F(IoDevices, DamagedNumbersArePoolErrors)
{
    struct damage {
        const char *what;
        void (*apply)(cfg_pool *);
    };
    const damage cases[] = {
        {"virtual I/O group 40",
         [](cfg_pool *pool) {
             // Both limits are raised to 50 so that neither of them turns group 40 away; the group
             // number itself must be what fails.
             variables_set_int(pool->pbx_features, "vio", 1);
             variables_set_int(pool->pbx_values, "#vio", 1);
             variables_set_int(pool->pbx_values, "#vio_groups", 50);
             variables_set_int(pool->pbx_values, "#vio_items", 50);
             pool_set_byte(pool, CFG_VIO_OPTION_1(0), 1, 0);
             pool_set_byte(pool, CFG_VIO_TYPE(0), 1, 0);
             pool_set_byte(pool, CFG_VIO_NUMBER(0), 1, 0);
             pool_set_byte(pool, CFG_VIO_OPTION_8(0), 40, 0);
         }},
        {"malfunction unit 12",
         [](cfg_pool *pool) {
             variables_set_int(pool->pbx_features, "io_malfunc", 1);
             pool_set_byte(pool, CFG_IO_ITEMS, 20, 0);
             pool_set_word(pool, CFG_DOOR_ADDRESS(0), 0x28 * 256 + 15, 0);
             pool_set_byte(pool, CFG_DOOR_KIND(0), 5, 0);
             pool_set_byte(pool, CFG_DOOR_NUMBER(0), 12, 0);
         }},
    };
    for (const damage &c : cases) {
        devices_of({});
        c.apply(pool_);
        pbx_info_audio_door_vio(pool_);
        EXPECT_FALSE(pool_->ok) << c.what;
        EXPECT_STREQ(pool_->error_origin, "pbx_info") << c.what;
        // A count below the limit means that an end entry was found, so readers of the table can
        // stop even after an error.
        EXPECT_LT(count(), DOOR_DEVICE_LIMIT) << c.what << ": the table is complete";
    }
    std::uint8_t mask[1];
    pool_set_byte(pool_, CFG_VIO_NUMBER(0), 1, 0);
    pool_set_byte(pool_, CFG_VIO_OPTION_5(0), 9, 0);
    set_values({{"#vio", 1}});
    pool_->ok = 1;
    // Contact 9 would be bit 1 of a second byte, and one byte holds contacts 0 to 7. The mask has
    // no initial value, so the 0 checked below is written by the call even though it fails.
    vio_number_bits(pool_, 1, mask, 1);
    EXPECT_FALSE(pool_->ok) << "contact 9 does not fit a one-byte mask";
    EXPECT_EQ(mask[0], 0);
}

TEST_F(IoDevices, DeviceOfSubscriber)
{
    devices_of({128});
    pbx_info_audio_door_vio(pool_);
    // The test sets no function, so the search rests on the subscriber numbers. The place in the
    // array, 1, is the unit reported back.
    dev(1).subscriber[1] = 17;
    int unit = -1;
    EXPECT_EQ(door_device_of_subscriber(pool_, 17, &unit), &dev(1));
    EXPECT_EQ(unit, 1);
    EXPECT_EQ(door_device_of_subscriber(pool_, 18, &unit), nullptr);
}

} // namespace

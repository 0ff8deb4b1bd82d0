// Tests the door, relay and alarm page and the virtual I/O page on the pool
// of a model with a door module: devices by slot, a mode change written
// back as its entry alone, the clamps of the relay and alarm times, the
// stop at an output without a diversion element (shown, the pool kept), the
// malfunction item count, escaped pool texts, the item order, and the
// callbacks that release, add and group items.
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/io_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

constexpr const char *XSS = "<img src=x onerror=alert(1)>";

class IoPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
    }
    // Kolvan F with the base module and a door module in slot 1.
    cfg_pool *door_pool(int fw_major = 70)
    {
        cfgpool_manager_remove(cfg_pools, session_->id);
        cfg_pool *pool = cfgpool_manager_add(cfg_pools, session_->id, "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", "KOLVAN_F");
        pool->fw_major = static_cast<std::uint8_t>(fw_major);
        pool->module_count = 2;
        pool->module_ids[0] = 85;
        pool->module_ids[1] = 2604;
        pool->loaded = 1;
        pool->origin_kind = 2;
        pbx_set_features(pool);
        reset_pool_defaults(pool, 0, 0, 1);
        pool->user = admin_;
        pool_ = nullptr;
        pool__ = pool;
        pbx_info_audio_door_vio(pool);
        pool->ok = 1;
        return pool;
    }
    std::string door_page()
    {
        return build([&]() -> visual_object * {
            profi_door_relay_page(page_, reg_);
            return nullptr;
        });
    }
    std::string vio_page()
    {
        return build([&]() -> visual_object * {
            profi_virtual_io_page(page_, reg_);
            return nullptr;
        });
    }
    // The first device of the module in slot 1 with the function bit.
    int device_with(int bit)
    {
        const door_device *d = pool__->description->door_devices;
        for (int i = 0; i < DOOR_DEVICE_LIMIT && d[i].slot != PBX_NONE; ++i)
            if (d[i].module_id == 2604 && (d[i].functions & bit))
                return i;
        return -1;
    }
    door_device &device(int i) { return pool__->description->door_devices[i]; }
    // A registered item i.
    void item(int i, const char *name, int mode_group, int type, int number, int group, int options = 0)
    {
        pool_set_string(pool__, CFG_VIO_NAME(i), name, 0);
        pool_set_byte(pool__, CFG_VIO_OPTION_1(i), mode_group, 0);
        pool_set_byte(pool__, CFG_VIO_TYPE(i), type, 0);
        pool_set_byte(pool__, CFG_VIO_NUMBER(i), number, 0);
        pool_set_byte(pool__, CFG_VIO_OPTION_8(i), group, 0);
        pool_set_byte(pool__, CFG_VIO_OPTION_5(i), options, 0);
    }
    int byte(int g, int u, int i)
    {
        const std::vector<int> b = bytes(g, u, i);
        return b.empty() ? -1 : b[0];
    }
    static void *arg(int v) { return reinterpret_cast<void *>(static_cast<std::intptr_t>(v)); }
};

TEST_F(IoPages, DoorPageListsTheModuleDevicesAndItsSettings)
{
    door_pool();
    EXPECT_EQ(profi_door_relay_enabled(page_), 1);
    const int sensor = device_with(DOOR_FN_SENSOR);
    ASSERT_GE(sensor, 0);
    device(sensor).function = DOOR_FN_SENSOR;
    device(sensor).subscriber[0] = static_cast<std::uint8_t>(pool__->description->first_subscriber + 1);
    const std::string html = door_page();
    // One mode chooser per device of the slot; the sensor in alarm mode
    // offers its internal number and the alarm times.
    EXPECT_NE(html.find("name=\"cfg_wt_" + std::to_string(sensor) + "_0_1\""), std::string::npos);
    EXPECT_NE(html.find("dr_mode_alarm.gif"), std::string::npos);
    EXPECT_NE(html.find("text_alarm_settings"), std::string::npos);
    EXPECT_NE(html.find("cfg_68_1_0"), std::string::npos);
    EXPECT_EQ(html.find("err_no_door_relay"), std::string::npos);
    EXPECT_NE(html.find("width=\"2%\""), std::string::npos) << "the mode chooser's cell, in percent";
    EXPECT_TRUE(pool__->ok) << pool__->error_origin << ":" << pool__->error_position;
}

TEST_F(IoPages, WithoutDevicesTheHardwareButtonAndNoSettings)
{
    cfg_pool *pool = door_pool();
    pool->module_ids[1] = 63;
    variables_set_int(pool->pbx_features, "io_malfunc", 0);
    pbx_info_audio_door_vio(pool);
    std::string html = door_page();
    EXPECT_NE(html.find("err_no_door_relay"), std::string::npos);
    EXPECT_EQ(html.find("text_alarm_settings"), std::string::npos);
    EXPECT_EQ(html.find("text_door_settings"), std::string::npos);
    reg_->print_mode = 1;
    html = door_page();
    reg_->print_mode = 0;
    EXPECT_EQ(html.find("err_no_door_relay"), std::string::npos) << "no button in print";
}

// The mode chooser also resets the relay time and mode of the device's
// outputs (feature "relay_ext"): three elements of the one entry change.
TEST_F(IoPages, ModeChangeWritesOnlyTheDevicesEntry)
{
    door_pool();
    const int sensor = device_with(DOOR_FN_SENSOR);
    ASSERT_GE(sensor, 0);
    // The sensor rings as a door bell input first; the table is written
    // and clean.
    device(sensor).function = DOOR_FN_BELL_INPUT;
    profi_door_relay_posted(page_);
    clean();
    door_page();
    post(("cfg_wt_" + std::to_string(sensor) + "_0_1=64").c_str());
    profi_door_relay_posted(page_);
    EXPECT_EQ(device(sensor).function, DOOR_FN_SENSOR);
    std::vector<std::string> changed = dirty();
    std::sort(changed.begin(), changed.end());
    ASSERT_EQ(changed.size(), 3u) << ::testing::PrintToString(changed);
    const std::string entry = changed[0].substr(changed[0].rfind(',') + 1);
    EXPECT_EQ(changed, (std::vector<std::string>{"22,1," + entry, "22,18," + entry, "22,23," + entry}));
    EXPECT_EQ(byte(22, 1, std::stoi(entry)), 3) << "the sensor code";
    EXPECT_EQ(byte(22, 18, std::stoi(entry)), 9);
}

TEST_F(IoPages, TimesOutOfRangeAreClamped)
{
    door_pool();
    const int relay = device_with(DOOR_FN_RELAY);
    const int sensor = device_with(DOOR_FN_SENSOR);
    ASSERT_GE(relay, 0);
    ASSERT_GE(sensor, 0);
    const int first = pool__->description->first_subscriber + 1;
    device(relay).function = DOOR_FN_RELAY;
    device(relay).subscriber[0] = static_cast<std::uint8_t>(first);
    device(relay).linked[0] = 9;
    device(sensor).function = DOOR_FN_SENSOR;
    device(sensor).subscriber[0] = static_cast<std::uint8_t>(first + 1);
    variables_set_int(pool__->pbx_features, "alarm_time_in_secs", 0);
    variables_set_int(pool__->pbx_features, "short_alarm", 0);
    const std::string html = door_page();
    const std::string time_field = "cfg_wt_" + std::to_string(relay) + "_0_18";
    ASSERT_NE(html.find(time_field), std::string::npos);
    post((time_field + "=25:00:00").c_str());
    EXPECT_EQ(device(relay).opt23[0], 18 * 3600);
    post((time_field + "=00:00:00").c_str());
    EXPECT_EQ(device(relay).opt23[0], 1) << "a zero time stores one second";

    // Alarm times in minutes: 68/3/0 within 1..30, the others 0..9.
    door_page();
    post("cfg_68_3_0_10=99");
    EXPECT_EQ(byte(68, 3, 0), 30);
    door_page();
    post("cfg_68_3_0_10=0");
    EXPECT_EQ(byte(68, 3, 0), 1);
    door_page();
    post("cfg_68_1_0_10=99");
    EXPECT_EQ(byte(68, 1, 0), 9);
}

// The page says what is wrong and stops; the pool stays sound, so the
// session's later requests still reach it.
TEST_F(IoPages, OutputBelowTheSubscribersStopsTheBuildWithAnErrorOnThePage)
{
    door_pool(47); // subscribers from a fixed first index, no "div_ext"
    ASSERT_GT(pool__->description->first_subscriber, 1);
    const int sensor = device_with(DOOR_FN_SENSOR);
    ASSERT_GE(sensor, 0);
    device(sensor).function = DOOR_FN_SENSOR;
    device(sensor).subscriber[0] = 1; // below the first subscriber
    clean();
    const std::string html = door_page();
    EXPECT_TRUE(pool__->ok) << pool__->error_origin << ":" << pool__->error_position;
    EXPECT_TRUE(dirty().empty()) << "a view changes nothing";
    EXPECT_NE(html.find("class=\"error\">err_door_number<"), std::string::npos);
    EXPECT_NE(html.find("cfg_wt_" + std::to_string(sensor) + "_0_1"), std::string::npos) << "built so far";
    EXPECT_EQ(html.find("text_alarm_settings"), std::string::npos) << "the build stopped";
}

TEST_F(IoPages, MalfunctionDeviceOffersTheItemCountWithTheFeature)
{
    door_pool();
    int malfunction = -1;
    const door_device *d = pool__->description->door_devices;
    for (int i = 0; i < DOOR_DEVICE_LIMIT && d[i].slot != PBX_NONE; ++i)
        if (d[i].functions & DOOR_FN_MALFUNCTION) {
            malfunction = i;
            break;
        }
    ASSERT_GE(malfunction, 0);
    device(malfunction).function = DOOR_FN_MALFUNCTION;
    for (int on : {0, 1}) {
        variables_set_int(pool__->pbx_features, "malfunc_ext", on);
        const std::string html = door_page();
        EXPECT_EQ(html.find("cfg_68_8_0") != std::string::npos, on == 1) << on;
    }
    pool_set_byte(pool__, 68, 8, 0, 0, 0); // none of the entries: every one is offered
    const std::string html = door_page();
    for (int v = 0; v <= 5; ++v)
        EXPECT_EQ(html.find("cfg_68_8_0&#39;," + std::to_string(v) + ")") != std::string::npos,
                  v >= 1 && v <= 4)
            << v;
    post("cfg_68_8_0=3");
    EXPECT_EQ(byte(68, 8, 0), 3);
}

TEST_F(IoPages, ExpanderAndModeCallbacks)
{
    door_pool();
    const int n = 3 * 65536 + 1;
    door_expander_toggle(nav_, arg(n));
    EXPECT_STREQ(nav_var("door_expander_196609"), "1");
    door_expander_toggle(nav_, arg(n));
    EXPECT_STREQ(nav_var("door_expander_196609"), "0");

    const int relay = device_with(DOOR_FN_RELAY);
    ASSERT_GE(relay, 0);
    door_mode_selected(nav_, arg(relay));
    for (int u = 0; u < 4; ++u) {
        EXPECT_EQ(device(relay).linked[u], 9);
        EXPECT_EQ(device(relay).opt23[u], 3);
    }
}

TEST_F(IoPages, VirtualOutputShowsItsItemsEscaped)
{
    door_pool();
    pool_set_byte(pool__, CFG_VIO_ON, 3, 0);
    item(0, XSS, 2, 7, 5, 1);
    pbx_info_audio_door_vio(pool__);
    const std::string html = door_page();
    EXPECT_EQ(html.find(XSS), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

TEST_F(IoPages, VirtualIoPageSortsItemsAndEscapesNames)
{
    door_pool();
    pool_set_byte(pool__, CFG_VIO_ON, 3, 0);
    EXPECT_EQ(profi_virtual_io_enabled(page_), 1);
    item(0, "Output", 2, 7, 9, 2);
    item(1, "Sensor", 1, 1, 8, 1);
    item(2, XSS, 3, 8, 7, 0);
    // Relay 0 of item 9 switches the controller and item 8 (bold).
    std::uint8_t relay[10] = {9, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    relay[3] = 0x01;          // position 1: the controller
    relay[4] = 1 << (9 - 8);  // position 10: item 9 itself
    relay[4] |= 1 << (8 - 8); // position 9: item 8
    pool_set_block(pool__, 70, 0, 0, relay, 10, 0);
    std::uint8_t orphan[10] = {42, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    pool_set_block(pool__, 70, 0, 1, orphan, 10, 0);
    const std::string html = vio_page();
    // Mode groups 1, 3, then 2.
    const std::size_t sensor = html.find("value=\"Sensor\""), key = html.find("&lt;img src=x"),
                      output = html.find("value=\"Output\"");
    ASSERT_NE(sensor, std::string::npos);
    ASSERT_NE(key, std::string::npos);
    ASSERT_NE(output, std::string::npos);
    EXPECT_LT(sensor, key);
    EXPECT_LT(key, output);
    EXPECT_EQ(html.find(XSS), std::string::npos);
    // The relay row: names escaped, the bold one in <b>, not the owner.
    EXPECT_NE(html.find("cfg_vio_controller, <b>Sensor (8)</b>"), std::string::npos);
    EXPECT_EQ(count(html, "cfg_vio_controller"), 1) << "the relay of an unknown owner stays empty";
    EXPECT_NE(html.find("text_vio_usage"), std::string::npos);
}

TEST_F(IoPages, WithoutItemsTheNoUnitsTextAndUsageZero)
{
    door_pool();
    pool_set_byte(pool__, CFG_VIO_ON, 3, 0);
    const std::string html = vio_page();
    EXPECT_NE(html.find("text_no_vio_units"), std::string::npos);
    EXPECT_EQ(html.find("text_vio_usage_full"), std::string::npos);
}

TEST_F(IoPages, ReleaseUnregisterAndAdd)
{
    door_pool();
    item(0, "A", 3, 7, 5, 0);
    item(1, "B", 3, 7, 5, 0, 1);
    item(2, "Bus", 15, 32, 6, 0);
    item(3, "Key", 15, 8, 4, 0);

    // One of two items with the same number and type: its number and name go.
    vio_item_release(nav_, arg(1));
    EXPECT_EQ(byte(69, 4, 1), 0);
    EXPECT_EQ(bytes(69, 0, 1).size() <= 1, true);
    EXPECT_EQ(byte(69, 2, 1), 0);
    EXPECT_EQ(byte(69, 1, 1), 0);
    EXPECT_STREQ(variables_get(pool__->page_state, "vio_index_modified"), "1");

    // Unregistering: bus types 244, others 243.
    vio_item_release(nav_, arg(2 | 2 << 16));
    EXPECT_EQ(byte(69, 2, 2), 244);
    vio_item_release(nav_, arg(3 | 2 << 16));
    EXPECT_EQ(byte(69, 2, 3), 243);

    // Adding from item 0 takes the first free item with the next sub-number.
    vio_item_add(nav_, arg(0));
    EXPECT_EQ(byte(69, 2, 1), 7);
    EXPECT_EQ(byte(69, 4, 1), 5);
    EXPECT_EQ(byte(69, 5, 1) & 31, 1);
    EXPECT_STREQ(nav_var("vio_to_be_assigned"), "1");
}

TEST_F(IoPages, NoFreeGroupReleasesTheItemWithAWarning)
{
    door_pool();
    const int groups = std::min(variables_get_int(pool__->pbx_values, "#vio_groups"), 31);
    ASSERT_LT(groups, variables_get_int(pool__->pbx_values, "#vio"));
    // Every group taken by mode group 1 items of other types.
    for (int g = 1; g <= groups; ++g)
        item(g, "S", 1, g % 2 ? 2 : 3, 10 + g, g);
    item(0, "New", 2, 7, 9, 0);
    const std::int32_t before = log_->count;
    vio_type_selected(nav_, arg(0));
    EXPECT_EQ(byte(69, 8, 0), 0);
    EXPECT_EQ(byte(69, 1, 0), 0) << "released";
    EXPECT_GT(log_->count, before);
    // A mode-group-1 item joins the group of another of its type.
    item(0, "Door", 1, 2, 9, 0);
    vio_type_selected(nav_, arg(0));
    EXPECT_EQ(byte(69, 8, 0), 1);
}

TEST_F(IoPages, ControllerModeTwoAsksAndWritesDefaults)
{
    door_pool();
    EXPECT_EQ(vio_mode_needs_confirm(2), 1);
    EXPECT_EQ(vio_mode_needs_confirm(4), 0);
    pool_set_byte(pool__, CFG_VIO_ON, 3, 0);
    item(0, "X", 2, 7, 9, 3);
    vio_page();
    post("cfg_71_1_0=2");
    EXPECT_EQ(byte(71, 1, 0), 2);
    EXPECT_EQ(byte(69, 8, 0), 0) << "defaults written";
}

} // namespace

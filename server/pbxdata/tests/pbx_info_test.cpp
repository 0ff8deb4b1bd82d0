// Tests recomputing a pool's PBX knowledge and the version text.
#include "server/base/safestring.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/keyvalue.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_access.h"
#include "server/pbxdata/pbx_slots.h"

namespace
{

// Checks the version text of a pool and then the full recomputation of what the pool knows about
// its PBX. The first fixture turns the text into a std::string; the second catches error output in
// a log of its own and builds pools with the newest firmware of a model. The recompute tests keep
// copies of the dictionaries and the description, run pbx_set_features again and compare, since
// running it twice must change nothing. The last two tests split module ids into their parts and
// join them again.
class PbxVersionText : public PbxPoolTest
{
  protected:
    // The text is copied into a std::string before the safestring is freed, as the pointer from
    // safestring_cstr would not outlive it.
    std::string text(cfg_pool *pool)
    {
        safestring *s = safestring_new(64, 64);
        pbx_version_text(pool, s);
        std::string out = safestring_cstr(s);
        safestring_free(s);
        return out;
    }
};

TEST_F(PbxVersionText, PrefersTheStoredTextThenFirmwareElementThenTable)
{
    // Each step below adds a source that ranks higher and leaves the lower ones in place, so the
    // order of the steps is what shows the ranking.
    cfg_pool *pool = computed("KOLVAN_D", 67, 0);
    const pbx_description *d = pool->description;
    ASSERT_NE(d->display_name, nullptr);
    const char *table_name = pbx_firmware_name(d->group, d->model_type, 67, 0);
    ASSERT_NE(table_name, nullptr);

    EXPECT_EQ(text(pool), "") << "a pool that is not loaded has no version text";
    pool->loaded = 1;
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V" + table_name);

    // Blanks around the element's text are dropped, and the display name and " V" are put in
    // front.
    pool_set_string(pool, CFG_FIRMWARE_VERSION, "  7.12b  ", 0);
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V7.12b");

    // An element of blanks counts as empty, and the text falls back to the name from the firmware
    // table.
    pool_set_string(pool, CFG_FIRMWARE_VERSION, "   ", 0);
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V" + table_name);

    pool_set_string(pool, CFG_STORED_VERSION, "XT V7.3", 0);
    // The stored text is shown as it is, without the display name or another "V" in front.
    EXPECT_EQ(text(pool), "XT V7.3");
}

TEST_F(PbxVersionText, FirmwareTheTableDoesNotNameShowsItsNumbers)
{
    cfg_pool *pool = computed("KOLVAN_A", 43, 1);
    const pbx_description *d = pool->description;
    ASSERT_NE(d->display_name, nullptr);
    // "?" is the table's answer for a firmware it has no name for. Should 43.1 ever get a name,
    // this stops the test here instead of letting the next check fail without a clear reason.
    ASSERT_STREQ(pbx_firmware_name(d->group, d->model_type, 43, 1), "?");
    pool->loaded = 1;
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V43.1");
}

} // namespace

namespace
{

using dictionary = std::map<std::string, std::string>;

dictionary entries(variables *store)
{
    dictionary out;
    hashtab_iter *it = variables_iter_new(store);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(it)))
        out[kv->key] = safestring_cstr(kv->value);
    hashtab_iter_free(it);
    return out;
}

class PbxRecompute : public PbxPoolTest
{
  protected:
    // The global log is swapped for one owned by the test, and the old pointer is kept so that
    // TearDown can put it back.
    void SetUp() override
    {
        PbxPoolTest::SetUp();
        saved_log_ = current_error_log;
        current_error_log = log_ = error_log_new();
    }
    // The global is restored before the log is freed, so it does not point to freed memory at any
    // time.
    void TearDown() override
    {
        current_error_log = saved_log_;
        error_log_free(log_);
        PbxPoolTest::TearDown();
    }
    // The newest firmware of a model row, as a new configuration gets it.
    cfg_pool *latest(const pbx_model_row &row)
    {
        // The firmware table is searched by group as well as by model type, so the group has to be
        // worked out first.
        const int group = pbx_model_group(row.model_type);
        return make_pool(row.model_id, pbx_firmware_latest_major(group, row.model_type, 0),
                         pbx_firmware_latest_minor(group, row.model_type, 0));
    }

    error_log *log_ = nullptr;
    error_log *saved_log_ = nullptr;
};

TEST_F(PbxRecompute, TwiceGivesTheSameKnowledgeForEveryModel)
{
    // The table ends with a row whose model id is null; rows that are not valid are passed over
    // and do not end the loop.
    for (int row = 0; pbx_model_table[row].model_id; ++row) {
        if (!pbx_model_row_valid(row))
            continue;
        const pbx_model_row &model = pbx_model_table[row];
        cfg_pool *pool = latest(model);
        pbx_set_features(pool);
        const dictionary features = entries(pool->pbx_features);
        const dictionary values = entries(pool->pbx_values);
        auto *first = static_cast<pbx_description *>(std::malloc(sizeof(pbx_description)));
        // A raw copy of the whole struct, compared byte by byte below. Padding and pointers such
        // as display_name count too, so the second run must leave the same pointer and not just an
        // equal text.
        std::memcpy(first, pool->description, sizeof(pbx_description));
        const int elements = cfgp_count(pool);

        pbx_set_features(pool);
        const pbx_description *again = pool->description;
        EXPECT_EQ(entries(pool->pbx_features), features) << model.model_id;
        EXPECT_EQ(entries(pool->pbx_values), values) << model.model_id;
        EXPECT_EQ(std::memcmp(first, again, sizeof(pbx_description)), 0) << model.model_id;
        // Elements written by the recompute must replace those of the first run; a second copy of
        // one would raise the count.
        EXPECT_EQ(cfgp_count(pool), elements) << model.model_id;
        EXPECT_TRUE(pool->ok) << model.model_id;
        // The guard letters must still be intact, which would not hold if a table in the
        // description had been written past its end into them.
        EXPECT_EQ(again->guard_a, 'A');
        EXPECT_EQ(again->guard_z, 'Z');
        EXPECT_EQ(pool->access, &pool_access_check);
        EXPECT_EQ(again->model_type, model.model_type);
        std::free(first);
    }
}

TEST_F(PbxRecompute, ChangingTheModelDropsWhatOnlyTheOldModelSet)
{
    cfg_pool *pool = make_pool("KOLVAN_D", 67, 0);
    pbx_set_features(pool);
    const dictionary old_features = entries(pool->pbx_features);

    std::snprintf(pool->model_id, sizeof pool->model_id, "%s", "ZARVO_A");
    pool->fw_major = 70;
    // The first run leaves the module count of the old model behind. It is set to -1 so that the
    // new model does not start from those modules and can be compared with a fresh pool.
    pool->module_count = -1;
    pbx_set_features(pool);
    const dictionary changed = entries(pool->pbx_features);
    const dictionary changed_values = entries(pool->pbx_values);
    // Taking the pool out of pool_ keeps it alive while make_pool builds the second one. From here
    // on the test owns it and has to free it at the end.
    cfg_pool *moved = pool_;
    pool_ = nullptr;

    cfg_pool *fresh = make_pool("ZARVO_A", 70, 0);
    pbx_set_features(fresh);
    EXPECT_EQ(changed, entries(fresh->pbx_features));
    EXPECT_EQ(changed_values, entries(fresh->pbx_values));
    // Counts the names that are gone after the change. Without at least one, the comparison above
    // would hold even if old entries were never removed.
    int dropped = 0;
    for (const auto &[name, v] : old_features)
        dropped += changed.count(name) == 0;
    EXPECT_GT(dropped, 0) << "the two models differ in some names";
    cfgp_free(moved);
}

TEST_F(PbxRecompute, DerivedTablesOfAComputedPool)
{
    cfg_pool *pool = make_pool("KOLVAN_D", 67, 0);
    pool_set_string(pool, CFG_SUBSCRIBER_NAME(0), "Door", 0);
    pbx_set_features(pool);
    const pbx_description *d = pool->description;
    EXPECT_STREQ(subscriber_name(pool, 0), "Door");
    int devices = 0;
    // The bound is checked before the entry is read, so a table without its end mark of slot 255
    // stops at 100 and fails the check below.
    while (devices < 100 && d->door_devices[devices].slot != 255)
        ++devices;
    EXPECT_LT(devices, 100) << "the device table has its end entry";
    int phones = 0;
    for (std::uint32_t kind : d->subscriber_kinds)
        phones +=
            (kind & (SUBSCRIBER_ANALOGUE | SUBSCRIBER_DIGITAL_SYSTEL | SUBSCRIBER_ANALOGUE_SYSTEL)) != 0;
    EXPECT_GE(d->port_groups[0].port_count, 1);
    EXPECT_EQ(variables_get_int(pool->pbx_features, "valid_timer_07"),
              variables_get_int(pool->pbx_features, "relay"));
    // This test stores no firmware version itself, yet the element has to be there after the
    // recompute, marked read-only.
    ASSERT_NE(cfgp_find(pool, CFG_FIRMWARE_VERSION), nullptr);
    EXPECT_TRUE(cfgp_find(pool, CFG_FIRMWARE_VERSION)->flags & CFGDATA_READONLY);

    // Writing the tables back and reading them again changes nothing.
    pbx_info_reset(pool);
    const dictionary features = entries(pool->pbx_features);
    auto *before = static_cast<pbx_description *>(std::malloc(sizeof(pbx_description)));
    // The next run writes into the same description, so the state to compare with has to be copied
    // first.
    std::memcpy(before, pool->description, sizeof(pbx_description));
    pbx_set_features(pool);
    EXPECT_EQ(entries(pool->pbx_features), features);
    EXPECT_EQ(std::memcmp(before->subscriber_kinds, pool->description->subscriber_kinds,
                          sizeof before->subscriber_kinds),
              0);
    EXPECT_EQ(std::memcmp(before->door_devices, pool->description->door_devices, sizeof before->door_devices),
              0);
    std::free(before);
    (void)phones;
}

TEST_F(PbxRecompute, JoiningModuleIdsInvertsTheSplit)
{
    cfg_pool *pool = make_pool("KOLVAN_D", 67, 0);
    pbx_set_features(pool);
    // The ids replace the list from the recompute. pbx_info_hardware_features then splits each id
    // into its parts and pbx_info_module_ids joins them back, so the order of the two calls
    // matters.
    pool->module_count = 4;
    const std::int16_t ids[] = {51, 177, 145, 99};
    std::memcpy(pool->module_ids, ids, sizeof ids);
    pbx_info_hardware_features(pool);
    pbx_info_module_ids(pool);
    EXPECT_EQ(pool->module_ids[0], 51);
    EXPECT_EQ(pool->module_ids[1], 177);
    EXPECT_EQ(pool->module_ids[2], 145);
    EXPECT_EQ(pool->module_ids[3], 99);
    // The LAN module's option goes to its channel switches as well.
    const cfg_data *channels = cfgp_find(pool, CFG_LAN_CHANNELS(1));
    ASSERT_NE(channels, nullptr);
    const std::uint8_t expected[] = {4, 1, 2, 2, 2, 0};
    // The length is asserted first, because the comparison below reads six bytes.
    ASSERT_EQ(channels->dl, 6);
    EXPECT_EQ(std::memcmp(cfgdata_bytes(channels), expected, 6), 0);
}

TEST_F(PbxRecompute, EveryModuleIdSurvivesSplitAndJoin)
{
    // Every 16-bit id, so that each row of the split table and every id
    // between its rows (34 and 35, own bases, among them) comes back.
    cfg_pool *pool = make_pool("KOLVAN_D", 67, 0);
    pbx_set_features(pool);
    pool->module_count = PBX_SLOTS;
    // Wrong ids are collected and compared once at the end, so a broken row shows as one list and
    // not as thousands of failures.
    std::vector<int> wrong;
    // The ids go through in blocks that fill all slots. The counter is an int, as a 16-bit one
    // would wrap at 0xFFFF and the loop would not end. In the last block std::min repeats 0xFFFF
    // in places past the end.
    for (int first = 0; first <= 0xFFFF; first += PBX_SLOTS) {
        for (int k = 0; k < PBX_SLOTS; ++k)
            pool->module_ids[k] = static_cast<std::int16_t>(std::min(first + k, 0xFFFF));
        pbx_info_hardware_features(pool);
        pbx_info_module_ids(pool);
        // Ids above 0x7FFF are negative in the 16-bit signed field: 0xFFFF is stored as -1. The
        // cast turns it back into 65535, without which the upper half would count as wrong.
        for (int k = 0; k < PBX_SLOTS; ++k)
            if (static_cast<std::uint16_t>(pool->module_ids[k]) != std::min(first + k, 0xFFFF))
                wrong.push_back(std::min(first + k, 0xFFFF));
    }
    EXPECT_EQ(wrong, std::vector<int>{});
}

} // namespace

// Tests the key-function table and storing keys with their shared entries.
#include "server/pbxpages/components/pbx_phone_keys.h"

#include <cstring>
#include <vector>

#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// One expected lookup: the first three fields go into lookup_key_function, the last four are
// compared with the row that comes back.
struct lookup_case {
    int code;
    int firmware; // -1: no pool
    std::uint32_t mask;
    int editor_kind;
    int param_length;
    int text_id;
    std::uint32_t options;
};

class PhoneKeys : public PbxTablesTest
{
  protected:
    // Prepares the pool that the tests go on to use as pool_, so this call comes before keys or
    // ports are set up. The firmware number is cut to one byte and selects which table rows apply.
    cfg_pool *key_pool(int firmware)
    {
        cfg_pool *pool = pool_with({});
        pool->fw_major = static_cast<std::uint8_t>(firmware);
        // With "#mps" at 48 the shared entries run from 0 to 47. That is why the first entry taken
        // below is 47 and why index 48 is refused.
        set_values({{"#mps", 48}, {"#keybox", 2}});
        return pool;
    }
    // A port group of two ports on ports 0 and 1 whose phone types are
    // given (the phone_type feature is set).
    void phones(int type0, int type1)
    {
        // Must be set for the terminal values below to decide the phone mask of a port.
        set_features({{"phone_type", 1}});
        port_group &g = pool_->description->port_groups[0];
        g.slot = 0;
        g.first_port = 0;
        g.port_count = 2;
        g.port_type[0] = g.port_type[1] = 4;
        g.terminal[0] = static_cast<std::uint16_t>(type0);
        g.terminal[1] = static_cast<std::uint16_t>(type1);
        // Slot 255 marks the group as unused, so only ports 0 and 1 belong to a group and port 5
        // can serve as one that none holds.
        pool_->description->port_groups[1].slot = 255;
    }
    void key(int ogrp, int ugrp, int index, std::vector<std::uint8_t> bytes)
    {
        cfgp_set_data(pool_, ogrp, ugrp, index, static_cast<int>(bytes.size()), bytes.data());
    }
    // A missing element and one without bytes both give an empty vector. Where the difference
    // matters, the tests call cfgp_find themselves.
    std::vector<std::uint8_t> key_bytes(cfg_pool *pool, int ogrp, int ugrp, int index)
    {
        cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
        if (!e)
            return {};
        return {cfgdata_bytes(e), cfgdata_bytes(e) + e->dl};
    }
    // Byte 0 of a shared entry is its in-use mark. The 48 here has to follow the "#mps" value of
    // key_pool, or some entries would stay free or be addressed beyond the table.
    void fill_mps(int in_use)
    {
        for (int i = 0; i < 48; ++i)
            mps_record_data(pool_, i)[0] = static_cast<std::uint8_t>(in_use);
    }
};

TEST_F(PhoneKeys, LookupByCodeFirmwareAndPhoneMask)
{
    // One code can have several rows, told apart by firmware and phone mask. Code 1 shows both:
    // firmware 41 gives editor kind 10 with 8 parameter bytes, firmware 42 gives kind 16 with 2,
    // and there mask 0x40000 selects options 0x20 while 0x1 selects 0x4. Where no row fits, the
    // result is the default row with kind 0, length 1 and text 0, so callers get a usable row in
    // place of an error.
    const lookup_case cases[] = {
        {7, 67, 0x1, 0, 1, 0, 0},         // no row: the default row
        {67, 67, 0x1, 0, 1, 0, 0},        // the phone mask misses
        {1, 41, 0x1, 10, 8, 1, 0},        // old firmware row
        {1, 42, 0x40000, 16, 2, 1, 0x20}, // key-capable analogue device
        {1, 42, 0x1, 16, 2, 1, 0x4},
        {17, 43, 0x1, 2, 2, 17, 0x2d3f0004},
        {17, 48, 0x1, 24, 2, 1017, 0x1},
        {3, 67, KEY_TEMPLATE_MASK, 0, 2, 3, 0},
        {12, 67, KEY_TEMPLATE_MASK, 0, 1, 0, 0}, // for the oldest phone only
        {67, 67, KEY_TEMPLATE_MASK, 0, 1, 67, 0},
        {20, 31, 0x1, 6, 45, 20, 0},
        {31, -1, 0xFFFFFFFF, 12, 3, 31, 0}, // without a pool firmware 40
        {80, 48, 0x1, 26, 1, 80, 0},
        {80, 47, 0x1, 0, 1, 0, 0},
        {256 + 3, 67, 0x1, 0, 2, 3, 0}, // the code is compared as a byte
    };
    for (const lookup_case &c : cases) {
        cfg_pool *pool = c.firmware < 0 ? nullptr : key_pool(c.firmware);
        const key_function row = lookup_key_function(c.code, pool, c.mask);
        EXPECT_EQ(row.editor_kind, c.editor_kind) << "code " << c.code << " firmware " << c.firmware;
        EXPECT_EQ(row.param_length, c.param_length) << "code " << c.code;
        EXPECT_EQ(row.text_id, c.text_id) << "code " << c.code;
        EXPECT_EQ(row.editor_options, c.options) << "code " << c.code;
    }
    // These values reappear when the key is stored: the kind becomes byte 1 of the shared entry
    // and the defaults follow from byte 2, so defaults[1] is read back as entry[3] in the store
    // test.
    const key_function shared = lookup_key_function(65, key_pool(55), 0x1);
    EXPECT_EQ(shared.mps_kind, 1u);
    ASSERT_EQ(shared.default_count, 2);
    EXPECT_EQ(shared.defaults[1], 0x0F);
}

TEST_F(PhoneKeys, PhoneMaskOfPortsKeyBoxesAndTemplates)
{
    key_pool(67);
    phones(16, 3); // an analogue device, then a system phone
    // Code 3 exists for phones only; an analogue device gets the default row.
    EXPECT_EQ(key_function_for_port(3, pool_, 40, 0).code, 0);
    EXPECT_EQ(key_function_for_port(3, pool_, 40, 1).code, 3);
    EXPECT_EQ(key_function_for_port(3, pool_, 40, 5).code, 3) << "a port no group holds";
    // Groups 140 and 148 hold template keys, which belong to no port. The phone on port 0
    // therefore plays no part: code 12 misses the template mask, while code 3 is found although
    // port 0 has an analogue device.
    EXPECT_EQ(key_function_for_port(12, pool_, 140, 0).code, 0) << "template mask";
    EXPECT_EQ(key_function_for_port(3, pool_, 148, 0).code, 3);
    // A key box without an owner uses the template mask.
    EXPECT_EQ(key_function_for_port(12, pool_, 48, 0).code, 0);
    EXPECT_EQ(key_function_for_port(48, pool_, 48, 0).code, 48);
    // A key box of the phone on port 1 uses that phone's mask.
    pool_set_byte(pool_, 47, 0, 1, 1, 0);
    // Leads from box 1 to its phone: the 12 stored here less first_subscriber 11 gives index 1,
    // and subscriber_first_port[1] names port 1, which phones() gave type 3. Code 12 is then
    // found, though the template mask used for the ownerless box 0 refuses it.
    pool_set_byte(pool_, 10, 0, 1, 12, 0);
    pool_->description->first_subscriber = 11;
    pool_->description->subscriber_first_port[1] = 1;
    EXPECT_EQ(key_function_for_port(12, pool_, 48, 1).code, 12);
}

TEST_F(PhoneKeys, StoreWritesDefaultsAndTakesSharedEntries)
{
    key_pool(67);
    // Storing changes an existing key element and does not create one, so the key has to be set up
    // first.
    EXPECT_EQ(store_key(pool_, 5, 40, 0, 3), nullptr) << "no key element";
    EXPECT_EQ(cfgp_find(pool_, 40, 0, 3), nullptr);

    key(40, 0, 3, {0, 0});
    EXPECT_EQ(store_key(pool_, 20, 40, 0, 3), nullptr);
    // Code 20 takes 45 parameter bytes, so the key grows from 2 to 1 + 45 = 46 bytes, all zero
    // after the code. The null result means that no shared entry belongs to the key, not that
    // storing failed.
    std::vector<std::uint8_t> name_key(46, 0);
    name_key[0] = 20;
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), name_key);
    EXPECT_TRUE(cfgp_find(pool_, 40, 0, 3)->flags & CFGDATA_DIRTY);

    EXPECT_EQ(store_key(pool_, 54, 40, 0, 3), nullptr);
    // The element shrinks again from 46 to 3 bytes, with the defaults 2 and 0 behind the code;
    // nothing of the old parameter remains.
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), (std::vector<std::uint8_t>{54, 2, 0}));

    // A code with a long parameter keeps only the entry's index in the key. The free entry is
    // searched from the top, giving 47 here and 46 for the next key, and the returned pointer
    // leads to the entry: in-use mark, kind, then defaults.
    std::uint8_t *entry = store_key(pool_, 65, 40, 0, 3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), (std::vector<std::uint8_t>{65, 47}));
    EXPECT_EQ(entry[0], 1);
    EXPECT_EQ(entry[1], 1);
    EXPECT_EQ(entry[2], 0xF2);
    EXPECT_EQ(entry[3], 0x0F);
    EXPECT_EQ(key_mps_index(pool_, 40, 0, 3), 47);

    key(40, 1, 3, {0, 0});
    ASSERT_NE(store_key(pool_, 80, 40, 1, 3), nullptr);
    EXPECT_EQ(key_bytes(pool_, 40, 1, 3), (std::vector<std::uint8_t>{80, 46}));
    EXPECT_EQ(mps_record_data(pool_, 46)[1], 2);
    EXPECT_EQ(warnings(), 0);
}

// With all 48 entries in use the key loses its former function too: {31, 1, 2} becomes {0, 0}, so
// no key is left with a code whose entry is missing. The null result alone does not tell this case
// from a plain key; the warning does.
TEST_F(PhoneKeys, FullTableEmptiesTheKeyAndWarns)
{
    key_pool(67);
    fill_mps(1);
    key(40, 0, 3, {31, 1, 2});
    EXPECT_EQ(store_key(pool_, 80, 40, 0, 3), nullptr);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), (std::vector<std::uint8_t>{0, 0}));
    ASSERT_EQ(warnings(), 1);
    error_log_entry *entry = error_log_first(log_);
    EXPECT_STREQ(entry->detail, "text_mps_table_full");
    EXPECT_EQ(entry->keep, 1);
}

TEST_F(PhoneKeys, TemplateKeysOwnNoEntry)
{
    key_pool(67);
    button_templates_init("buttons.tpl");
    // Keys of group 140 are kept in this pool even though pool_ is passed to store_key. The
    // pointer is used up to button_templates_free, so checks on template keys belong before that
    // call.
    cfg_pool *templates = button_templates_pool_get();
    const std::uint8_t empty[] = {0, 0};
    cfgp_set_data(templates, 140, 2, 5, 2, empty);
    EXPECT_EQ(store_key(pool_, 80, 140, 2, 5), nullptr);
    EXPECT_EQ(key_bytes(templates, 140, 2, 5), (std::vector<std::uint8_t>{80, 0}));
    // Entry 47 would be the first one taken, so its absence shows that the index byte 0 in the
    // template key stands for no entry.
    EXPECT_EQ(cfgp_find(pool_, 49, 0, 47), nullptr) << "no entry was taken";
    key_release_mps(pool_, 140, 2, 5);
    button_templates_free();
}

TEST_F(PhoneKeys, SharedEntryIndexAndRelease)
{
    key_pool(67);
    key(40, 0, 1, {80, 5});
    key(40, 1, 1, {80});       // too short
    key(40, 2, 1, {3, 5});     // no long parameter
    key(40, 3, 1, {80, 48});   // beyond "#mps"
    key(40, 4, 1, {80, 0xFF}); // negative as a signed byte
    key(48, 0, 1, {65, 7});
    // Only a key whose code has a shared entry, with an index byte from 0 to 47, yields an index.
    // The other cases give -1, which callers must test before using it to reach a record.
    EXPECT_EQ(key_mps_index(pool_, 40, 0, 1), 5);
    EXPECT_EQ(key_mps_index(pool_, 40, 1, 1), -1);
    EXPECT_EQ(key_mps_index(pool_, 40, 2, 1), -1);
    EXPECT_EQ(key_mps_index(pool_, 40, 3, 1), -1);
    EXPECT_EQ(key_mps_index(pool_, 40, 4, 1), -1);
    EXPECT_EQ(key_mps_index(pool_, 40, 9, 1), -1) << "missing key";
    EXPECT_EQ(key_mps_index(pool_, 48, 0, 1), 7);

    std::uint8_t *entry = mps_record_data(pool_, 5);
    entry[0] = 1;
    entry[1] = 2;
    entry[2] = 'x';
    // This key's second byte is 5 as well, but for code 3 it is an ordinary parameter. Releasing
    // by that byte alone would wipe the entry that key 40, 0, 1 owns.
    key_release_mps(pool_, 40, 2, 1); // no long parameter: nothing
    EXPECT_EQ(entry[0], 1);
    key_release_mps(pool_, 40, 0, 1);
    // Fetched again so that the checks read what the pool holds after the release. Byte 0 is
    // cleared, which frees the entry, and the parameter is zeroed, while byte 1 keeps its kind.
    entry = mps_record_data(pool_, 5);
    EXPECT_EQ(entry[0], 0);
    EXPECT_EQ(entry[1], 2) << "the tag stays";
    EXPECT_EQ(entry[2], 0);
    EXPECT_TRUE(cfgp_find(pool_, 49, 0, 5)->flags & CFGDATA_DIRTY);
}

} // namespace

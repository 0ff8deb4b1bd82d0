// Tests the key-function table and storing keys with their shared entries.
#include "server/pbxdata/pbx_phone_keys.h"

#include <cstring>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// One row of the lookup test: the code, firmware and phone mask go in, and the other four fields
// are what the returned key_function must hold. The table fills the struct by position, so a new
// member has to go at the end or every row changes meaning.
struct lookup_case {
    int code;
    int firmware; // -1: no pool
    std::uint32_t mask;
    int editor_kind;
    int param_length;
    int text_id;
    std::uint32_t options;
};

// Fixture for the key tests. A test calls key_pool() first and then works on pool_, writing raw
// key bytes with key() and reading them back with key_bytes(). A key's first byte is its function
// code; the rest are parameters, or the index of a shared entry for functions such as 65 and 80.
class PhoneKeys : public PbxTablesTest
{
  protected:
    // With "#mps" at 48 the shared entries have indexes 0 to 47, which is why the store tests
    // expect 47 as the first one taken. The firmware is cut to a byte, so -1 would become 255; the
    // lookup test passes a null pool for that case instead.
    cfg_pool *key_pool(int firmware)
    {
        cfg_pool *pool = pool_with({});
        pool->fw_major = static_cast<std::uint8_t>(firmware);
        set_values({{"#mps", 48}, {"#keybox", 2}});
        return pool;
    }
    // A port group of two ports on ports 0 and 1 whose phone types are
    // given (the phone_type feature is set).
    void phones(int type0, int type1)
    {
        set_features({{"phone_type", 1}});
        port_group &g = pool_->description->port_groups[0];
        g.slot = 0;
        // The group covers ports 0 and 1, so port 5 in the mask test lies outside it.
        g.first_port = 0;
        g.port_count = 2;
        g.port_type[0] = g.port_type[1] = 4;
        g.terminal[0] = static_cast<std::uint16_t>(type0);
        g.terminal[1] = static_cast<std::uint16_t>(type1);
        pool_->description->port_groups[1].slot = 255;
    }
    // Sets up a key as raw bytes in pool_, without going through store_key(). The vector's size
    // becomes the element's length, so tests can build keys that are too short.
    void key(int ogrp, int ugrp, int index, std::vector<std::uint8_t> bytes)
    {
        cfgp_set_data(pool_, ogrp, ugrp, index, static_cast<int>(bytes.size()), bytes.data());
    }
    // Takes the pool as an argument because template keys live in a pool of their own. A missing
    // key gives an empty vector, which differs from the empty key {0, 0}.
    std::vector<std::uint8_t> key_bytes(cfg_pool *pool, int ogrp, int ugrp, int index)
    {
        cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
        if (!e)
            return {};
        // The vector is as long as the element, so comparing it checks the stored length as well
        // as the bytes.
        return {cfgdata_bytes(e), cfgdata_bytes(e) + e->dl};
    }
    // Byte 0 of a shared entry is its in-use mark, so 1 in each makes the table full. The 48 must
    // match the "#mps" value set in key_pool().
    void fill_mps(int in_use)
    {
        for (int i = 0; i < 48; ++i)
            mps_record_data(pool_, i)[0] = static_cast<std::uint8_t>(in_use);
    }
};

TEST_F(PhoneKeys, LookupByCodeFirmwareAndPhoneMask)
{
    // Neighbouring rows change one input to show what selects a row. Code 17 gives editor kind 2
    // on firmware 43 and 24 on 48, code 80 exists on 48 but falls to the default row on 47, and
    // code 1 on 42 gets options 0x20 or 0x4 depending on the mask.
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
    // The defaults of code 65 end up in its shared entry behind two header bytes: the store test
    // finds defaults[1], 0x0F, at entry[3]. The count is asserted first so that defaults[1] is
    // known to exist.
    const key_function shared = lookup_key_function(65, key_pool(55), 0x1);
    EXPECT_EQ(shared.mps_kind, 1u);
    ASSERT_EQ(shared.default_count, 2);
    EXPECT_EQ(shared.defaults[1], 0x0F);
}

// The third argument decides where the phone mask comes from: 40 uses the phone on the port, 140
// the template mask and 48 the phone that owns the key box. The returned code shows whether a row
// matched, since the default row has code 0.
TEST_F(PhoneKeys, PhoneMaskOfPortsKeyBoxesAndTemplates)
{
    key_pool(67);
    phones(16, 3); // an analogue device, then a system phone
    // Code 3 exists for phones only; an analogue device gets the default row.
    EXPECT_EQ(key_function_for_port(3, pool_, 40, 0).code, 0);
    EXPECT_EQ(key_function_for_port(3, pool_, 40, 1).code, 3);
    EXPECT_EQ(key_function_for_port(3, pool_, 40, 5).code, 3) << "a port no group holds";
    EXPECT_EQ(key_function_for_port(12, pool_, 140, 0).code, 0) << "template mask";
    EXPECT_EQ(key_function_for_port(3, pool_, 148, 0).code, 3);
    // A key box without an owner uses the template mask.
    EXPECT_EQ(key_function_for_port(12, pool_, 48, 0).code, 0);
    EXPECT_EQ(key_function_for_port(48, pool_, 48, 0).code, 48);
    // A key box of the phone on port 1 uses that phone's mask.
    pool_set_byte(pool_, 47, 0, 1, 1, 0);
    pool_set_byte(pool_, 10, 0, 1, 12, 0);
    // The numbers are chosen so that 12 - 11 = 1 picks subscriber_first_port[1], which is port 1,
    // where phones() put type 3. Code 12 therefore finds its row here, although it got the default
    // row on key box 0 above.
    pool_->description->first_subscriber = 11;
    pool_->description->subscriber_first_port[1] = 1;
    EXPECT_EQ(key_function_for_port(12, pool_, 48, 1).code, 12);
}

// store_key() rewrites a key element that must already exist. It returns the shared entry it took,
// so null is also the normal result for a function without one, and the key bytes have to show
// whether the store worked.
TEST_F(PhoneKeys, StoreWritesDefaultsAndTakesSharedEntries)
{
    key_pool(67);
    EXPECT_EQ(store_key(pool_, 5, 40, 0, 3), nullptr) << "no key element";
    EXPECT_EQ(cfgp_find(pool_, 40, 0, 3), nullptr);

    key(40, 0, 3, {0, 0});
    EXPECT_EQ(store_key(pool_, 20, 40, 0, 3), nullptr);
    // The new length is one code byte plus the function's parameters: code 20 has 45 of them, so
    // the two-byte key grows to 46 bytes, all zero after the code.
    std::vector<std::uint8_t> name_key(46, 0);
    name_key[0] = 20;
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), name_key);
    EXPECT_TRUE(cfgp_find(pool_, 40, 0, 3)->flags & CFGDATA_DIRTY);

    // Storing again shrinks the 46-byte key to three bytes: code 54 and its defaults 2 and 0.
    // Nothing of the old parameters may stay behind.
    EXPECT_EQ(store_key(pool_, 54, 40, 0, 3), nullptr);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), (std::vector<std::uint8_t>{54, 2, 0}));

    // The key itself holds just the code and an entry index. Entries are taken from the top, so
    // the first store gets 47 and the next one 46.
    std::uint8_t *entry = store_key(pool_, 65, 40, 0, 3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), (std::vector<std::uint8_t>{65, 47}));
    // Byte 0 marks the entry as used and byte 1 is a tag for the kind of content, 1 for code 65
    // and 2 for code 80. The function's defaults follow from byte 2.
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

// With no free entry the key loses its old function too: {31, 1, 2} becomes {0, 0}, so it cannot
// point at an entry that belongs to another key. The null result looks like an ordinary store,
// hence the check for the warning.
TEST_F(PhoneKeys, FullTableEmptiesTheKeyAndWarns)
{
    key_pool(67);
    fill_mps(1);
    key(40, 0, 3, {31, 1, 2});
    EXPECT_EQ(store_key(pool_, 80, 40, 0, 3), nullptr);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 3), (std::vector<std::uint8_t>{0, 0}));
    // This has to be an ASSERT, because the lines below read through the first log entry.
    ASSERT_EQ(warnings(), 1);
    error_log_entry *entry = error_log_first(log_);
    EXPECT_STREQ(entry->detail, "text_mps_table_full");
    EXPECT_EQ(entry->keep, 1);
}

// The calls pass pool_, yet group 140 leads them to the template pool. The index byte 0 stored
// there means that the key has no entry; it does not refer to entry 0.
TEST_F(PhoneKeys, TemplateKeysOwnNoEntry)
{
    key_pool(67);
    button_templates_init("buttons.tpl");
    cfg_pool *templates = button_templates_pool_get();
    const std::uint8_t empty[] = {0, 0};
    cfgp_set_data(templates, 140, 2, 5, 2, empty);
    EXPECT_EQ(store_key(pool_, 80, 140, 2, 5), nullptr);
    EXPECT_EQ(key_bytes(templates, 140, 2, 5), (std::vector<std::uint8_t>{80, 0}));
    // Entry 47 would be the first one taken, so its absence shows that none was. cfgp_find() fits
    // here because mps_record_data() hands out a writable record even where nothing was stored.
    EXPECT_EQ(cfgp_find(pool_, 49, 0, 47), nullptr) << "no entry was taken";
    key_release_mps(pool_, 140, 2, 5);
    button_templates_free();
}

// An index counts when the key has its second byte, its function uses shared entries and the value
// lies in 0 to 47; otherwise the result is -1. Callers must test for -1 before they use it as an
// index.
TEST_F(PhoneKeys, SharedEntryIndexAndRelease)
{
    key_pool(67);
    key(40, 0, 1, {80, 5});
    key(40, 1, 1, {80});       // too short
    key(40, 2, 1, {3, 5});     // no long parameter
    key(40, 3, 1, {80, 48});   // beyond "#mps"
    key(40, 4, 1, {80, 0xFF}); // negative as a signed byte
    key(48, 0, 1, {65, 7});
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
    key_release_mps(pool_, 40, 2, 1); // no long parameter: nothing
    EXPECT_EQ(entry[0], 1);
    key_release_mps(pool_, 40, 0, 1);
    // The entry is fetched again so that the checks do not depend on the old pointer still being
    // valid after the release.
    entry = mps_record_data(pool_, 5);
    EXPECT_EQ(entry[0], 0);
    EXPECT_EQ(entry[1], 2) << "the tag stays";
    EXPECT_EQ(entry[2], 0);
    EXPECT_TRUE(cfgp_find(pool_, 49, 0, 5)->flags & CFGDATA_DIRTY);
}

} // namespace

namespace
{

// Copying, exchanging, labels and display texts of keys.
class KeyOperations : public PhoneKeys
{
  protected:
    void SetUp() override
    {
        // The base fixture has to be set up before key_pool() can build on it.
        PhoneKeys::SetUp();
        key_pool(67);
        button_templates_init("buttons.tpl");
        templates = button_templates_pool_get();
    }
    // Undoes SetUp() in reverse order. The templates pointer must not be used after this point.
    void TearDown() override
    {
        button_templates_free();
        PhoneKeys::TearDown();
    }
    void template_key(int ugrp, int index, std::vector<std::uint8_t> bytes)
    {
        cfgp_set_data(templates, 140, ugrp, index, static_cast<int>(bytes.size()), bytes.data());
    }
    // The label is stored with a length, so the string is built from that and needs no terminator.
    // A missing key and a key without a label both give "".
    std::string label_text(cfg_pool *pool, int ogrp, int ugrp, int index)
    {
        cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
        return e && e->extra ? std::string(e->extra, e->extra_length) : std::string();
    }
    // The key must exist already, because the result of cfgp_find() is passed on unchecked.
    void set_extra(int ogrp, int ugrp, int index, const std::string &text)
    {
        cfgdata_set_extra(cfgp_find(pool_, ogrp, ugrp, index), text.data(), static_cast<int>(text.size()));
    }
    std::string display(int ogrp, int ugrp, int index, int label_mode)
    {
        safestring *s = safestring_new(32, 32);
        key_display_text(pool_, ogrp, ugrp, index, label_mode, s);
        // The text is copied into a std::string before the buffer is freed.
        std::string text = safestring_cstr(s);
        safestring_free(s);
        return text;
    }
    cfg_pool *templates = nullptr;
};

TEST_F(KeyOperations, CopyKeepsDataLabelAndReadOnlyBit)
{
    key(40, 0, 1, {54, 2, 0});
    set_extra(40, 0, 1, "Night\tff0000\t00ff00");
    cfgp_find(pool_, 40, 0, 1)->flags |= CFGDATA_READONLY;
    key(40, 3, 2, {3, 0, 0});
    ASSERT_EQ(copy_key(pool_, 40, 0, 1, 40, 3, 2), 1);
    EXPECT_EQ(key_bytes(pool_, 40, 3, 2), (std::vector<std::uint8_t>{54, 2, 0}));
    EXPECT_EQ(label_text(pool_, 40, 3, 2), "Night\tff0000\t00ff00");
    const cfg_data *target = cfgp_find(pool_, 40, 3, 2);
    EXPECT_TRUE(target->flags & CFGDATA_READONLY);
    EXPECT_TRUE(target->flags & CFGDATA_DIRTY);

    // The refused targets. A copy needs a target element of at least two bytes, and it does not
    // create a missing one: key_bytes() is empty both before and after.
    struct refused {
        int ogrp, ugrp, index;
        const char *why;
    } cases[] = {{40, 0, 1, "the same key"}, {40, 9, 9, "missing target"}, {40, 4, 2, "target of one byte"}};
    key(40, 4, 2, {0});
    for (const refused &c : cases) {
        const auto before = key_bytes(pool_, c.ogrp, c.ugrp, c.index);
        EXPECT_EQ(copy_key(pool_, 40, 0, 1, c.ogrp, c.ugrp, c.index), 0) << c.why;
        EXPECT_EQ(key_bytes(pool_, c.ogrp, c.ugrp, c.index), before) << c.why;
    }
    EXPECT_EQ(copy_key(pool_, 40, 8, 8, 40, 3, 2), 0) << "missing source";
}

// A copied key must not point at the source's entry, or releasing one key would clear the other's
// text. The copy therefore takes an entry of its own and duplicates the parameters into it.
TEST_F(KeyOperations, CopySharedEntryTakesANewEntryWithTheParameters)
{
    // Source: a short-text key on entry 5 holding "123".
    key(40, 0, 1, {80, 5});
    std::uint8_t *entry = mps_record_data(pool_, 5);
    entry[0] = 1;
    entry[1] = 2;
    // The text is written without its terminator. Reading entry 47 as a C string further down
    // relies on a zero byte after the three characters.
    std::memcpy(entry + 2, "123", 3);
    // Target: a voice-mail key on entry 20, which the copy frees.
    key(40, 1, 2, {65, 20});
    // Marked as used so that the check for 0 after the copy proves that it was released.
    mps_record_data(pool_, 20)[0] = 1;

    ASSERT_EQ(copy_key(pool_, 40, 0, 1, 40, 1, 2), 1);
    const auto copied = key_bytes(pool_, 40, 1, 2);
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0], 80);
    EXPECT_EQ(copied[1], 47) << "the highest free entry";
    EXPECT_EQ(mps_record_data(pool_, 20)[0], 0) << "the target's old entry is free";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mps_record_data(pool_, 47) + 2)), "123");
    EXPECT_EQ(mps_record_data(pool_, 5)[0], 1) << "the source keeps its entry";

    // Onto a template: no entry, index byte 0.
    template_key(3, 0, {0, 0});
    ASSERT_EQ(copy_key(pool_, 40, 0, 1, 140, 3, 0), 1);
    EXPECT_EQ(key_bytes(templates, 140, 3, 0), (std::vector<std::uint8_t>{80, 0}));
    // From a template (no entry of its own) onto a phone: a fresh entry, never entry 0.
    key(40, 2, 2, {3, 0, 0});
    ASSERT_EQ(copy_key(pool_, 140, 3, 0, 40, 2, 2), 1);
    // Entry 47 belongs to the first copy, so the search from the top now ends at 46.
    EXPECT_EQ(key_bytes(pool_, 40, 2, 2), (std::vector<std::uint8_t>{80, 46}));

    // A full table leaves the copied key empty and says why.
    fill_mps(1);
    key(40, 3, 2, {3, 0, 0});
    // The copy still returns 1 when the table is full. A caller cannot tell from the result that
    // the target ended up empty; the warning says so.
    ASSERT_EQ(copy_key(pool_, 40, 0, 1, 40, 3, 2), 1);
    EXPECT_EQ(key_bytes(pool_, 40, 3, 2)[0], 0);
    EXPECT_EQ(warnings(), 1);
}

// An exchange swaps the bytes, so each entry index moves with its key and still has one owner.
// Across pools this cannot work, because a template key owns no entry, and one key with a shared
// entry is enough to refuse.
TEST_F(KeyOperations, ExchangeSwapsKeysAndRefusesSharedEntriesAcrossPools)
{
    key(40, 0, 1, {80, 5});
    key(40, 1, 1, {80, 9});
    // Only one of the two keys has a label, so the swap has to move it over and also leave the
    // other key without one.
    set_extra(40, 0, 1, "A\t000000\tffffff");
    ASSERT_EQ(exchange_keys(pool_, 40, 0, 1, 40, 1, 1), 1);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 1), (std::vector<std::uint8_t>{80, 9}));
    EXPECT_EQ(key_bytes(pool_, 40, 1, 1), (std::vector<std::uint8_t>{80, 5}));
    EXPECT_EQ(label_text(pool_, 40, 1, 1), "A\t000000\tffffff");
    EXPECT_EQ(label_text(pool_, 40, 0, 1), "");
    EXPECT_EQ(cfgp_find(pool_, 49, 0, 5), nullptr) << "entries are not touched";

    template_key(0, 4, {54, 2, 0});
    EXPECT_EQ(exchange_keys(pool_, 40, 0, 1, 140, 0, 4), 0);
    EXPECT_EQ(key_bytes(pool_, 40, 0, 1), (std::vector<std::uint8_t>{80, 9}));
    ASSERT_EQ(warnings(), 1);
    EXPECT_STREQ(error_log_first(log_)->detail, "text_mps_cannot_exchange");

    // Without shared entries a phone key and a template key swap.
    key(40, 2, 1, {3, 7, 7});
    ASSERT_EQ(exchange_keys(pool_, 40, 2, 1, 140, 0, 4), 1);
    EXPECT_EQ(key_bytes(pool_, 40, 2, 1), (std::vector<std::uint8_t>{54, 2, 0}));
    EXPECT_EQ(key_bytes(templates, 140, 0, 4), (std::vector<std::uint8_t>{3, 7, 7}));

    key(40, 3, 1, {3});
    EXPECT_EQ(exchange_keys(pool_, 40, 3, 1, 40, 2, 1), 0) << "one byte";
    EXPECT_EQ(exchange_keys(pool_, 40, 9, 1, 40, 2, 1), 0) << "missing";
}

// A label is stored as text, text colour and background, separated by tabs. Each part is checked
// by itself on reading: in "X\t1234567\tabcdef" the seven-digit colour becomes the default while
// the label and "abcdef" are kept.
TEST_F(KeyOperations, LabelReadAndWrite)
{
    struct read_case {
        const char *stored;
        const char *label, *fg, *bg;
    } cases[] = {
        {"Door", "Door", "000000", "ffffff"},
        {"Door\tff0000", "Door", "000000", "ffffff"}, // one tab: default colours
        {"Door\tff0000\t00ff00", "Door", "ff0000", "00ff00"},
        {"abcdefghijklmnopqrstuvwxy\t111111\t222222", "", "111111", "222222"}, // 25 characters
        {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx", "000000", "ffffff"},
        {"X\t1234567\tabcdef", "X", "000000", "abcdef"},            // colour too long
        {"X\tred;x:\"\tzzzzzz", "X", "000000", "ffffff"},           // not hex
        {"X\t\" onmouseover=\"a\t#12345", "X", "000000", "ffffff"}, // no markup reaches a style
    };
    key(40, 0, 2, {3, 0, 0});
    for (const read_case &c : cases) {
        set_extra(40, 0, 2, c.stored);
        // The buffers hold 24 characters and six hex digits plus the terminator. A label of 25
        // characters is dropped as a whole, not cut.
        char label[25], fg[7], bg[7];
        EXPECT_EQ(key_label_get(pool_, 40, 0, 2, label, fg, bg), 1) << c.stored;
        EXPECT_STREQ(label, c.label) << c.stored;
        EXPECT_STREQ(fg, c.fg) << c.stored;
        EXPECT_STREQ(bg, c.bg) << c.stored;
    }
    char label[25], fg[7], bg[7];
    EXPECT_EQ(key_label_get(pool_, 40, 7, 2, label, fg, bg), 0) << "missing key";
    // The colour is filled with its default even though the call returned 0.
    EXPECT_STREQ(fg, "000000");

    // Writing: a missing key becomes the empty key; bad colours become defaults.
    EXPECT_EQ(key_label_set(pool_, 40, 5, 2, "Hall", "0000ff", "url(x)", 1), 1);
    // The new key is a single byte with function code 0. That is enough to carry a label, but
    // shorter than the two bytes that copying and exchanging require.
    EXPECT_EQ(key_bytes(pool_, 40, 5, 2), (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(label_text(pool_, 40, 5, 2), "Hall\t0000ff\tffffff");
    EXPECT_TRUE(cfgp_find(pool_, 40, 5, 2)->flags & CFGDATA_DIRTY);
    // A key owned by the PBX is left alone.
    cfgp_find(pool_, 40, 0, 2)->flags = CFGDATA_READONLY;
    EXPECT_EQ(key_label_set(pool_, 40, 0, 2, "New", "000000", "ffffff", 1), 0);
    // This is the string from the last table row, still with its bad colours: reading replaces
    // them in the caller's buffers and leaves the stored text alone.
    EXPECT_EQ(label_text(pool_, 40, 0, 2), "X\t\" onmouseover=\"a\t#12345");
    // The assignment above also cleared the dirty mark, so equality here shows that the refused
    // write did not set it again.
    EXPECT_EQ(cfgp_find(pool_, 40, 0, 2)->flags, CFGDATA_READONLY);
    // Template keys keep their labels in the template pool.
    template_key(1, 1, {3, 0, 0});
    EXPECT_EQ(key_label_set(pool_, 140, 1, 1, "Tpl", "000000", "ffffff", 0), 1);
    EXPECT_EQ(label_text(templates, 140, 1, 1), "Tpl\t000000\tffffff");
}

TEST_F(KeyOperations, DisplayTextPerEditorKind)
{
    // In a key of function 20 the name starts at byte 4 and the number at byte 20. The second
    // vector holds both, to show that the name wins over the number.
    std::vector<std::uint8_t> speed(46, 0);
    speed[0] = 20;
    std::memcpy(&speed[20], "0301234", 7);
    std::vector<std::uint8_t> named = speed;
    std::memcpy(&named[4], "Pizza", 5);
    std::uint8_t *entry = mps_record_data(pool_, 3);
    entry[0] = 1;
    std::memcpy(entry + 2, "4711", 4);
    // The key {31, 2, 1} stores its index low byte first: 2 + 1 * 256 = 258. The length 6 includes
    // the terminator of "Alice".
    cfgp_set_data(pool_, 30, 0, 258, 6, "Alice");
    cfgp_set_data(pool_, 60, 0, 2, 6, "Cheap");

    // One key and label mode with the text expected for it. Where an object has no name its number
    // counts from one, so {86, 4} shows 5.
    struct display_case {
        std::vector<std::uint8_t> bytes;
        int label_mode;
        const char *text;
    } cases[] = {
        {{3, 0, 0}, 1, "cfg_key_label_3"},         // kind 0: the label text in label mode
        {{3, 0, 0}, 0, ""},                        // ... and nothing otherwise
        {named, 1, "Pizza"},                       // kind 6: the name
        {speed, 1, "0301234"},                     // ... or the number
        {{20, 0, 0}, 1, "?"},                      // ... of a key too short
        {{2, 100}, 1, "cfg_key_label_2 text_all"}, // kind 2: all subscribers
        {{2, 242}, 1, "cfg_key_label_2 "},         // ... nobody
        {{80, 3}, 1, "cfg_key_label_80 4711"},     // kind 26: the entry's text
        {{80, 4}, 0, "cfg_key_val_80"},            // ... an empty entry names the function
        {{31, 2, 1}, 1, "Alice"},                  // kind 12: the phone-book entry (258)
        {{45, 2}, 1, "Cheap"},                     // kind 13: the carrier
        {{73, 240}, 1, "cfg_vio_led"},             // kind 25: the LED
        {{86, 4}, 1, "cfg_key_label_86 5"},        // kind 28: an unnamed object
        {{86, 242}, 1, "cfg_key_label_86"},
    };
    for (const display_case &c : cases) {
        key(40, 0, 0, c.bytes);
        // The code is cast to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(display(40, 0, 0, c.label_mode), c.text) << int(c.bytes[0]) << "/" << c.label_mode;
    }
    EXPECT_EQ(display(40, 9, 0, 1), "") << "missing key";
}

} // namespace

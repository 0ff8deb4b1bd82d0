// Tests a pool's factory defaults, the clearing and missing-only modes, and the fix-up after a load.
#include "server/pbxdata/pbx_defaults.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/base/sdatetime.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"
#include "server/platform/jx_mem.h"

namespace
{

using bytes = std::vector<int>;

// Builds pools for PBX models, lets reset_pool_defaults fill them and compares the stored elements
// byte by byte. A test makes its pool with fresh(), then resets it, then reads it through data(),
// text() and dirty_count(), which work on pool_ and not on the returned pointer. The three flags
// of reset_pool_defaults select the mode: the first keeps elements already present, the second
// writes zeros instead of factory values, the third leaves the pool clean instead of dirty. Later
// tests cover key layouts, the step after a load, and the codes and numbers needed before a write
// is allowed.
class PoolDefaults : public PbxPoolTest
{
  protected:
    // A new configuration as the new-configuration page makes it.
    cfg_pool *fresh(const char *model, int major, int minor = 0)
    {
        cfg_pool *pool = make_pool(model, major, minor);
        // The pool has to count as loaded before the reset, because extension lookups use the
        // stored numbers only in a loaded pool and otherwise derive them from the index.
        pool->loaded = 1;
        pbx_set_features(pool);
        return pool;
    }

    // The element's bytes without the trailing 0 the setters add; empty
    // with missing set when the element does not exist.
    bytes data(int g, int u, int i, bool *missing = nullptr)
    {
        // An existing element that holds just the trailing 0 also gives an empty result, so a
        // caller that must tell it from an absent element has to pass missing.
        const cfg_data *e = cfgp_find(pool_, g, u, i);
        if (missing)
            *missing = e == nullptr;
        bytes out;
        if (!e)
            return out;
        const std::uint8_t *b = cfgdata_bytes(e);
        // Stopping at n + 1 < dl drops the last byte and also copes with a length of 0 or 1. The
        // stored bytes 0x2C, 0x01, 0 come back as 0x2C, 0x01.
        for (int n = 0; n + 1 < e->dl; ++n)
            out.push_back(b[n]);
        return out;
    }

    // Reads an element as text. The string from pool_get_string belongs to the caller, so it is
    // copied into out before jx_free releases it; a null result becomes an empty text.
    std::string text(int g, int u, int i)
    {
        char *t = nullptr;
        pool_get_string(pool_, g, u, i, &t);
        std::string out = t ? t : "";
        jx_free(t);
        return out;
    }

    // Walks the whole pool instead of looking up known elements, so one dirty element anywhere is
    // enough to break a check for 0.
    int dirty_count()
    {
        int n = 0;
        cfgp_iter it = cfgp_iterate(pool_);
        while (cfg_data *e = cfgp_iter_next(&it))
            if (e->flags & CFGDATA_DIRTY)
                ++n;
        return n;
    }

    // The first port holding a digital system phone, -1 for none.
    int systel_port()
    {
        // The group table ends at the first entry whose slot is PBX_NONE. Port types are bit
        // masks, hence the test with &, and the pool-wide port number is the group's first_port
        // plus the place in the group.
        for (const port_group &g : pool_->description->port_groups) {
            if (g.slot == PBX_NONE)
                break;
            for (int j = 0; j < g.port_count; ++j)
                if (g.port_type[j] & PORT_TYPE_DSYSTEL)
                    return g.first_port + j;
        }
        return -1;
    }
};

// Splits a value into two bytes, low byte first, as the pool stores words: 600 is 0x0258 and gives
// 88, 2. Negative values are masked to 16 bits by the caller, so -1175 becomes 64361 and gives
// 105, 251.
bytes word(int v)
{
    return {v & 0xFF, v >> 8 & 0xFF};
}

bytes repeat(int value, int n)
{
    // The round brackets matter: with braces this would be a vector of the two elements n and
    // value instead of n copies of value.
    return bytes(n, value);
}

// One expected element. A CFG_ macro expands to the three coordinates g, u and i, so a row made of
// a macro and a byte list fills all four fields.
struct spot {
    int g, u, i;
    bytes expected;
};

// One model with its firmware and expected elements. A major of 0 is not a real version here but
// asks the loop to look up the newest one.
struct model_case {
    const char *model;
    int major;
    std::vector<spot> spots;
};

TEST_F(PoolDefaults, NewPoolsOfTwoModelsGetFactoryValuesAndEndClean)
{
    // The holiday elements hold the year in one byte. Adding 48 before masking leaves the
    // two-digit year, because 2000 + 48 is 2048, a multiple of 256: 2025 gives 2073 & 0xFF = 25.
    const int year = s_date_year(s_date_today());
    const std::vector<model_case> cases = {
        // A large current model: fnp, acl, alarm times in seconds, world clock,
        // holidays, answering machines, shared key parameters.
        {"KOLVAN_D",
         67,
         {
             {CFG_SYSTEM_OPTION_10, {1}},
             {CFG_SYSTEM_OPTION_11, {1}},
             {CFG_SYSTEM_BLOCK_2, repeat(0, 4)},
             {CFG_ACCESS_CODE, repeat(0, 4)}, // no built-in access code
             {CFG_PBX_OPTION_1, {0}},
             {CFG_PBX_OPTION_8, {6}},
             {CFG_TIMING_4, word(600)},
             {CFG_TIMING_1, word(240)},
             {CFG_COST_OPTION_8, {1}},
             {CFG_COST_OPTION_10, {1}},
             {CFG_COST_UNIT_5, word(61)},
             {CFG_CONNECTION_CODE, repeat(0, 4)},
             {CFG_BUS_DEVICE_S0(79), {255}},
             {CFG_SUBSCRIBER_LINE_MASK(0), repeat(0xFF, 5)},
             {CFG_SUBSCRIBER_ACCESS_CLASS(3), word(0xFFFF)},
             {CFG_SUBSCRIBER_16_1(0), {0xFF, 0xFF, 0xFF, 0xFF}},
             {CFG_SUBSCRIBER_FLAG_0(0), {1}},
             {CFG_SUBSCRIBER_PHONE_RIGHTS(0), {0xFF, 0xFF, 0xFF, 0xFF}},
             {CFG_WORLD_CLOCK_OFFSET(3), word(-1175 & 0xFFFF)},
             {CFG_WORLD_CLOCK_OFFSET(0), word(-800 & 0xFFFF)},
             {CFG_ALARM_TIME_5, word(1800)},
             {CFG_ALARM_TIME_3, word(60)},
             {CFG_TAM_PORT(0), {255}},
             {CFG_TAM_VOICEBOXES(0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
             {CFG_VOICEBOX_OPTION_2(0), {3}},
             {CFG_VOICEBOX_WORD_4(0), word(0xFFFF)},
             {CFG_BATCH_DIAL_BLOCK_3(1), repeat(0x80, 8)},
             {CFG_S0_SERVICE_0(81), {255}},
             {CFG_HOLIDAY_YEAR, {(year + 48) & 0xFF}},
             {CFG_HOLIDAY_NEXT_YEAR, {(year + 49) & 0xFF}},
             {CFG_ACL_LINES(0), repeat(0xFF, 10)},
             {CFG_KEYBOX_PLACE(0), repeat(0xFF, 2)},
         }},
        // A small model with a fixed switch box and the system numbers of its
        // type; no fnp, no acl, alarm times in bytes.
        {"PENDRA_C",
         0, // its newest firmware, below
         {
             {CFG_SYSTEM_OPTION_10, {1}},
             {CFG_ACCESS_CODE, repeat(0, 4)},
             {CFG_TIMING_4, word(600)},
             // Ten devices on each internal bus, packed to the front when
             // the bus table is written back.
             {CFG_BUS_DEVICE_S0(0), {1}},
             {CFG_BUS_DEVICE_S0(9), {1}},
             {CFG_BUS_DEVICE_S0(10), {2}},
             {CFG_BUS_DEVICE_S0(19), {2}},
             {CFG_BUS_DEVICE_S0(20), {255}},
             {CFG_ALARM_TIME_5, {30}},
             {CFG_ALARM_TIME_3, {1}},
             {CFG_PORT_SUBSCRIBER(6), {15}}, // second port range: base 15 at offset 6
             {CFG_PORT_SUBSCRIBER(7), {16}},
             {CFG_PORT_OPTION_4(0), {20}},
             {CFG_PORT_OPTION_18(0), {255}},
         }},
    };
    for (const model_case &c : cases) {
        SCOPED_TRACE(c.model);
        // Resolving the newest version at run time keeps the row valid when the firmware table
        // grows.
        const int major = c.major ? c.major : pbx_firmware_latest_major(1, pbx_model_by_name(c.model), 0);
        cfg_pool *pool = fresh(c.model, major);
        // The last flag of 1 asks for a clean pool, which the dirty count after the loop over the
        // spots relies on.
        ASSERT_GT(reset_pool_defaults(pool, 0, 0, 1), 0);
        for (const spot &s : c.spots) {
            bool missing = false;
            // The missing flag only feeds the failure message, so that an absent element can be
            // told from one with empty content.
            EXPECT_EQ(data(s.g, s.u, s.i, &missing), s.expected)
                << "(" << s.g << "," << s.u << "," << s.i << ")" << (missing ? " missing" : "");
        }
        EXPECT_EQ(dirty_count(), 0) << "clean asked";
        EXPECT_EQ(pool->ok, 1);
    }
}

TEST_F(PoolDefaults, FactoryModeMarksEveryWrittenElementDirty)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    // Same factory values as in the test before, but with the last flag 0 the written elements
    // keep their dirty mark.
    reset_pool_defaults(pool, 0, 0, 0);
    EXPECT_GT(dirty_count(), 1000);
    EXPECT_TRUE(cfgp_find(pool, CFG_CURRENCY)->flags & CFGDATA_DIRTY);
    EXPECT_EQ(text(CFG_CURRENCY), "EUR");
    // Names count from 1 while the index counts from 0, so index 1 carries the number 2.
    EXPECT_EQ(text(CFG_LCR_ZONE_NAME(1)), "cfg_lcr_zone 2") << "localized name and number";
    EXPECT_EQ(text(CFG_LCR_CARRIER_NAME(0)), "cfg_lcr_carrier 1");
    EXPECT_EQ(text(CFG_SUBSCRIBER_NAME(0)), "cfg_default_no");
    // The default extension is the index plus 10, so subscriber 5 gets 15.
    EXPECT_EQ(text(CFG_SUBSCRIBER_NUMBER(5)), "15");
    EXPECT_EQ(text(CFG_WORLD_CLOCK_CITY(3)), "Tokuluku");

    // Timers carry their own number; LCR rows start unused.
    for (int i = 0; i < value("#tmr"); ++i)
        ASSERT_EQ(cfgdata_bytes(cfgp_find(pool, CFG_TIMER_RECORD(i)))[37], i);
    EXPECT_EQ(data(CFG_LCR_PROFILE_ROW(0)), repeat(0xFF, 24));
    // The raw length is checked here, not the result of data(), which would be one shorter, 10.
    EXPECT_EQ(cfgp_find(pool, CFG_KEY_PARAM_RECORD(47))->dl, 11) << "shared key parameters padded";
}

// Calls default_key_layout directly on one port, once for each combination of firmware and phone
// type, and checks which keys exist, their codes and their number of parameters.
TEST_F(PoolDefaults, SystemPhonePortsGetTheDefaultKeyLayout)
{
    const int with7[10] = {1, 54, 13, 71, 85, 70, 31, 17, 31, 5};
    const int standard[10] = {3, 2, 6, 10, 25, 1, 27, 13, 17, 5};
    struct layout_case {
        int major;
        int terminal;     // phone type code on the port
        const int *first; // codes of keys 0..9, none: every key 31
        int keys;
    };
    const layout_case cases[] = {
        {67, 5, with7, 20},    // Orbel D, firmware with "def_buttons_7"
        {54, 5, standard, 20}, // before it
        {67, 12, nullptr, 10}, // Feluno C: ten keys without a function
        {67, 0, nullptr, 0},   // no phone chosen yet: no row fits
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << " terminal " << c.terminal);
        cfg_pool *pool = fresh("KOLVAN_D", c.major);
        // The reset has to come before the terminal type is set, because the test wants its own
        // type on the port when the layout is made.
        reset_pool_defaults(pool, 0, 0, 1);
        const int port = systel_port();
        ASSERT_GE(port, 0);
        int j = 0;
        port_group *group = module_of_port(pool, port, &j, nullptr);
        ASSERT_NE(group, nullptr);
        group->terminal[j] = static_cast<std::uint16_t>(c.terminal);
        // Keys are stored as 40, key, port. Those left by the reset are removed first, so that a
        // key found later can only come from the call below.
        for (int key = 0; key < 20; ++key)
            cfgp_remove(pool, 40, key, port);

        default_key_layout(pool, port, 0);
        for (int key = 0; key < 20; ++key) {
            bool missing = false;
            const bytes k = data(40, key, port, &missing);
            // With keys at 10, keys 10 to 19 must be absent. With keys at 0 the limit becomes 20,
            // so all twenty keys must exist, each with code 0.
            if (key >= (c.keys ? c.keys : 20)) {
                EXPECT_TRUE(missing) << key;
                continue;
            }
            ASSERT_FALSE(k.empty()) << key;
            // Three sources for the code: 0 when no phone is chosen, the table for keys 0 to 9
            // when there is one, otherwise 31. For terminal 5, key 3 of the older firmware expects
            // 10 and key 12 expects 31.
            const int expected = c.keys == 0 ? 0 : c.first && key < 10 ? c.first[key] : 31;
            EXPECT_EQ(k[0], expected) << key;
            const key_function row = c.terminal == 12 ? key_function_for_port(31, nullptr, 0, 0)
                                                      : key_function_for_port(k[0], pool, 40, port);
            // A key element is the code byte followed by the function's default parameters, so its
            // size follows from the function's row and is not a fixed number.
            EXPECT_EQ(static_cast<int>(k.size()), 1 + row.default_count)
                << "code and default parameters " << key;
        }
    }
}

TEST_F(PoolDefaults, PhonePortsAndKeyBoxesGetTheirSettings)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    reset_pool_defaults(pool, 0, 0, 1);
    const int port = systel_port();
    ASSERT_GE(port, 0);
    EXPECT_EQ(data(CFG_PHONE_BLOCK_16(port)), repeat(0xFF, 16));
    EXPECT_EQ(data(CFG_PHONE_S0_COLUMNS(port)), repeat(0xFF, value("#max_s0_cols")));
    EXPECT_EQ(data(CFG_PHONE_OPTION_5(port)), bytes{3});
    EXPECT_EQ(data(CFG_PERSONAL_CODE(port)), repeat(0, 4));
    // Without a key box the index below would be -1, so the test stops here in that case.
    ASSERT_GT(value("#keybox"), 0);
    // Checks the last key box, since a loop that ends too early would miss that one first. The
    // at(0) throws for an absent or empty element instead of reading past the end.
    for (int key = 0; key < 30; ++key)
        ASSERT_EQ(data(48, key, value("#keybox") - 1).at(0), 31) << key;
}

TEST_F(PoolDefaults, SwitchBoxKeepsItsNameAfterTheNamesAreCleared)
{
    const int type = pbx_model_by_name("PENDRA_B");
    cfg_pool *pool = fresh("PENDRA_B", pbx_firmware_latest_major(1, type, 0));
    // The name is expected only on a model with one of these two features, so the test checks this
    // before it resets the pool.
    ASSERT_TRUE(feature("switchbox_fix") || feature("switchbox_init"));
    reset_pool_defaults(pool, 0, 0, 0);
    const int extension = value("switchbox_extn");
    // Without "fnp" the subscriber table starts at extension 11, so extension 20 is position 9;
    // with it the value is used as the position directly.
    const int position = extension - (feature("fnp") ? 0 : 11);
    EXPECT_EQ(data(CFG_SWITCHBOX_EXTENSION), bytes{extension});
    EXPECT_EQ(text(CFG_SUBSCRIBER_NAME(position)), "page_profi_switchbox");
    // Looks at some other subscriber, position 0 or, if the switch box sits there, position 1, to
    // show that the remaining names are really empty.
    EXPECT_EQ(text(CFG_SUBSCRIBER_NAME(position == 0 ? 1 : 0)), "");
}

// A pool read from the PBX is completed with zero values and stays as the
// PBX sent it.
TEST_F(PoolDefaults, CompletingAReadPoolAddsZerosOnlyWhereMissing)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    // The bytes 0x2C, 0x01 are 0x012C = 300, chosen to differ from both the factory value 600 and
    // the zero of this mode, so an overwrite in either way would show.
    const std::uint8_t timing[] = {0x2C, 0x01, 0};
    const std::uint8_t code[] = {'4', '7', '1', '1', 0};
    const std::uint8_t name[] = {'H', 'o', 'f', 0};
    cfgp_set_data(pool, CFG_TIMING_4, sizeof timing, timing);
    cfgp_set_data(pool, CFG_ACCESS_CODE, sizeof code, code);
    cfgp_set_data(pool, CFG_SUBSCRIBER_NAME(0), sizeof name, name);
    // Some of the lengths and values expected below depend on these two features, so the test
    // first makes sure that the model has them.
    ASSERT_EQ(feature("fnp"), 1);
    ASSERT_EQ(feature("acl"), 1);

    // Keep present elements, use zeros for missing ones, leave all clean.
    reset_pool_defaults(pool, 1, 1, 1);
    EXPECT_EQ(data(CFG_TIMING_4), word(300)) << "present values stay";
    EXPECT_EQ(data(CFG_ACCESS_CODE), (bytes{'4', '7', '1', '1'}));
    EXPECT_EQ(data(CFG_SYSTEM_OPTION_10), bytes{0}) << "missing values are zero";
    EXPECT_EQ(data(CFG_CURRENCY), bytes{}) << "missing texts are empty";
    EXPECT_EQ(data(CFG_SUBSCRIBER_LINE_MASK(0)), repeat(0, 5)) << "blocks are zero of their length";
    EXPECT_EQ(data(CFG_ALARM_TIME_5), word(0));
    EXPECT_EQ(data(CFG_SUBSCRIBER_ACCESS_CLASS(0)), word(0xFFFF)) << "value of both modes";
    EXPECT_EQ(data(CFG_ACL_LINES(0)), repeat(0xFF, 10));
    EXPECT_EQ(data(CFG_TAM_PORT(0)), bytes{255});
    EXPECT_EQ(data(CFG_REMOTE_OPTION_21), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // This name was set to "Hof" above and is replaced although present elements are to be kept;
    // the mode does not protect it.
    EXPECT_EQ(text(CFG_SUBSCRIBER_NAME(0)), "cfg_default_no") << "always written";
    EXPECT_EQ(data(CFG_LCR_PROFILE_ROW(0)), repeat(0xFF, 24)) << "LCR rows are created unused";
    EXPECT_EQ(dirty_count(), 0);
}

TEST_F(PoolDefaults, ClearModeZeroesAllButTheValuesOfBothModes)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    // Filling the pool with factory values first gives the second reset something to clear; in an
    // empty pool the zeros would prove little.
    reset_pool_defaults(pool, 0, 0, 1);
    reset_pool_defaults(pool, 0, 1, 0);
    EXPECT_EQ(data(CFG_CURRENCY), bytes{});
    EXPECT_EQ(data(CFG_TIMING_4), word(0));
    EXPECT_EQ(data(CFG_SUBSCRIBER_LINE_MASK(2)), repeat(0, 5));
    EXPECT_EQ(data(CFG_SUBSCRIBER_ACCESS_CLASS(2)), word(0xFFFF));
    EXPECT_EQ(data(CFG_BATCH_DIAL_BLOCK_2(0)), repeat(0xFF, 8));
    EXPECT_EQ(data(CFG_S0_SERVICE_1(0)), bytes{255});
    EXPECT_EQ(data(CFG_VIO_TYPE(0)), bytes{0}) << "I/O items do not depend on the mode";
    EXPECT_EQ(text(CFG_SUBSCRIBER_NAME(0)), "cfg_default_no");
    EXPECT_EQ(text(CFG_LCR_ZONE_NAME(0)), "");
    for (int i = 0; i < value("#tmr"); ++i)
        ASSERT_EQ(cfgdata_bytes(cfgp_find(pool, CFG_TIMER_RECORD(i)))[37], i) << "timer numbers stay";
    EXPECT_GT(dirty_count(), 0);
}

TEST_F(PoolDefaults, ElementsChangedFromOutsideAreNotOverwritten)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    reset_pool_defaults(pool, 0, 0, 1);
    pool_set_string(pool, CFG_CURRENCY, "CHF", 0);
    // Assigning the flags instead of adding one leaves this mark as the only one, so the dirty bit
    // cannot be what protects the element.
    cfgp_find(pool, CFG_CURRENCY)->flags = CFGDATA_OUTSIDE;
    // A factory reset that would write "EUR" over an unmarked element.
    reset_pool_defaults(pool, 0, 0, 0);
    EXPECT_EQ(text(CFG_CURRENCY), "CHF");
}

TEST_F(PoolDefaults, FixupAfterLoad)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    reset_pool_defaults(pool, 0, 0, 1);

    struct fixup_case {
        int vio_active;
        int costs_before;
        int costs_after;
    };
    // The cost option goes from 1 to 0 only while the I/O switch is on; with the switch off it
    // keeps its 1.
    for (const fixup_case &c : {fixup_case{1, 1, 0}, fixup_case{0, 1, 1}}) {
        SCOPED_TRACE(c.vio_active);
        pool_set_byte(pool, CFG_VIO_ON, c.vio_active, 0);
        pool_set_byte(pool, CFG_COST_OPTION_9, c.costs_before, 0);
        // Setting the two bytes may leave dirty marks, so they are cleared here; a mark found
        // afterwards comes from the call below.
        cfgp_clean(pool);
        fixup_pool_after_load(pool);
        EXPECT_EQ(data(CFG_COST_OPTION_9), bytes{c.costs_after});
        // The element must be dirty exactly when its value changed, otherwise loading alone would
        // make the configuration look edited.
        EXPECT_EQ((cfgp_find(pool, CFG_COST_OPTION_9)->flags & CFGDATA_DIRTY) != 0,
                  c.costs_before != c.costs_after);
    }

    // A shared key-parameter entry that no key refers to is freed.
    std::uint8_t *entry = mps_record_data(pool, 5);
    // Writes straight into the stored record. The entry is marked in use, yet no key of the
    // default layout refers to it.
    entry[MPS_IN_USE] = 1;
    entry[MPS_TAG] = 7;
    entry[MPS_PARAMS] = 42;
    fixup_pool_after_load(pool);
    // Fetched again, so the checks do not rely on the record keeping its address during the call.
    entry = mps_record_data(pool, 5);
    EXPECT_EQ(entry[MPS_IN_USE], 0);
    EXPECT_EQ(entry[MPS_PARAMS], 0);
    // Freeing clears the in-use byte and the parameters but leaves the tag.
    EXPECT_EQ(entry[MPS_TAG], 7);
}

TEST_F(PoolDefaults, WritingToThePbxNeedsAnAccessCode)
{
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    EXPECT_EQ(pbx_code_is_set(pool), 0) << "missing";
    reset_pool_defaults(pool, 0, 0, 1);

    struct code_case {
        bytes code;
        int set;
    };
    // A code counts as set when it begins with at least four digit characters. Four bytes of value
    // 0 do not qualify but four characters '0' do, and a leading blank or a letter among the first
    // four spoils it.
    const code_case cases[] = {
        {{0, 0, 0, 0}, 0},
        {{'1', '2', '3', '4'}, 1},
        {{'0', '0', '0', '0'}, 1},
        {{'1', '2', 'a', '4'}, 0},
        {{'1', '2', '3', 0}, 0},
        {{'1', '2', '3', '4', '5', '6'}, 1},
        {{}, 0},
        {{' ', '1', '2', '3', '4'}, 0},
    };
    for (const code_case &c : cases) {
        std::vector<std::uint8_t> raw(c.code.begin(), c.code.end());
        // Adds the trailing 0 that stored elements carry, which also gives the empty case one byte
        // to store.
        raw.push_back(0);
        cfgp_set_data(pool, CFG_ACCESS_CODE, static_cast<int>(raw.size()), raw.data());
        EXPECT_EQ(pbx_code_is_set(pool), c.set) << testing::PrintToString(c.code);
        safestring *message = safestring_new(64, 64);
        EXPECT_EQ(pbx_write_allowed(pool, message), c.set);
        const std::string said = safestring_cstr(message);
        // The message must hold a reason exactly when the write is refused. It is created anew for
        // each case, so text from an earlier one cannot satisfy the check.
        EXPECT_EQ(said.empty(), c.set == 1);
        if (!c.set) {
            EXPECT_NE(said.find("access code"), std::string::npos);
        }
        safestring_free(message);
    }
}

TEST_F(PoolDefaults, RemoteServiceEditionNeedsItsNumbersSet)
{
    // The edition is a global and has to be set before the reset, since defaults depend on it: the
    // cost option below is 0 here but 1 for the same model and firmware in the first test.
    oem_variant = 4;
    cfg_pool *pool = fresh("KOLVAN_D", 67);
    reset_pool_defaults(pool, 0, 0, 1);
    EXPECT_EQ(text(CFG_REMOTE_SERVICE_NUMBER_1), "") << "no built-in numbers";
    EXPECT_EQ(text(CFG_REMOTE_SERVICE_NUMBER_2), "");
    EXPECT_EQ(data(CFG_COST_OPTION_10), bytes{1 - 1}) << "edition default";
    // With a valid access code in place, a refusal below can only come from the missing service
    // numbers.
    pool_set_block(pool, CFG_ACCESS_CODE, "4711", 4, 0);
    ASSERT_EQ(pbx_code_is_set(pool), 1);

    safestring *message = safestring_new(64, 64);
    EXPECT_EQ(pbx_write_allowed(pool, message), 0);
    EXPECT_NE(std::strstr(safestring_cstr(message), "remote-service"), nullptr);
    pool_set_string(pool, CFG_REMOTE_SERVICE_NUMBER_1, "0800123", 0);
    // The message is optional; a null pointer asks just for the answer.
    EXPECT_EQ(pbx_write_allowed(pool, nullptr), 0) << "both numbers";
    pool_set_string(pool, CFG_REMOTE_SERVICE_NUMBER_2, "0800456", 0);
    EXPECT_EQ(pbx_write_allowed(pool, nullptr), 1);
    safestring_free(message);

    oem_variant = 1;
    // Number 1 is emptied after the edition changes, so the result 1 comes from the edition and
    // not from numbers still stored.
    pool_set_string(pool, CFG_REMOTE_SERVICE_NUMBER_1, "", 0);
    EXPECT_EQ(pbx_remote_service_is_set(pool), 1) << "other editions do not need them";
}

} // namespace

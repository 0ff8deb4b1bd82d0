// Tests module slots: default modules, layouts, choice lists and LAN port modes.
#include "server/pbxdata/pbx_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"

namespace
{

// Computes pools of different models, firmware and editions and checks how the module list is
// completed, split into base id and option, and turned into layouts, choice lists, features and
// texts. Most tests go through compute(), which runs the rule steps of the fixture; the LAN port
// mode test works on the bare pool. The fixture owns one pool at a time, so making the next one
// frees the last and older pointers must not be used. The edition switches are globals that a test
// sets before computing and TearDown restores.
class PbxSlots : public PbxPoolTest
{
  protected:
    // A module_count of -1, meaning no list, gives an empty vector. Ids are stored as signed
    // 16-bit values, so without the cast 60624 would read as -4912.
    std::vector<int> module_list(cfg_pool *pool)
    {
        std::vector<int> ids;
        for (int k = 0; k < pool->module_count; ++k)
            ids.push_back(static_cast<std::uint16_t>(pool->module_ids[k]));
        return ids;
    }
    std::vector<int> choices(cfg_pool *pool, int slot)
    {
        std::vector<int> ids;
        const std::uint16_t *list = pool->description->slot_choices[slot];
        // A slot without a choice list has a null pointer; it reads as empty here, like a list
        // that holds only the end mark.
        for (int i = 0; list && list[i] != MODULE_LIST_END; ++i)
            ids.push_back(list[i]);
        return ids;
    }
    // Taking the array by reference keeps it from being passed as a plain pointer, but count is
    // not checked against N, so the caller must stay within the field.
    template <std::size_t N> std::vector<int> bytes(const std::uint8_t (&field)[N], int count)
    {
        // Widened to int so that a failed comparison prints numbers and not characters.
        return std::vector<int>(field, field + count);
    }
    // Splits the modules of a pool of a modular model.
    cfg_pool *with_modules(const char *model_id, int major, std::vector<int> ids)
    {
        // computed() would not do here: it runs the rules while the pool still has no modules, so
        // the list must be filled in between.
        cfg_pool *pool = make_pool(model_id, major, 0);
        pool->module_count = static_cast<std::int16_t>(ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k)
            pool->module_ids[k] = static_cast<std::int16_t>(ids[k]);
        compute(pool);
        return pool;
    }
};

TEST_F(PbxSlots, NewPoolGetsTheDefaultModules)
{
    cfg_pool *pool = computed("KOLVAN_B", 49, 0);
    // The pool came without a list (module_count -1), so the model supplies one. The entry 82 is
    // split into base 81 and option 1, and that is why the choice list of slot 0 names 81 and not
    // 82.
    EXPECT_EQ(module_list(pool), (std::vector<int>{82, 63, 63, 63, 63}));
    EXPECT_EQ(pool->description->slot_module_ids[0], 81);
    EXPECT_EQ(pool->description->slot_module_options[0], 1);
    EXPECT_EQ(choices(pool, 0), (std::vector<int>{81}));
    EXPECT_EQ(choices(pool, 4), (std::vector<int>{63, 50, 144, 49, 58, 56, 59, 52, 53, 176, 35}));
    EXPECT_TRUE(choices(pool, 5).empty());
    EXPECT_EQ(bytes(pool->description->slot_attributes, 6), (std::vector<int>{0, 1, 2, 3, 4, 0}));
}

TEST_F(PbxSlots, LoadedModuleListIsKept)
{
    cfg_pool *pool = make_pool("KOLVAN_B", 49, 0);
    // Only two of the three ids are set. The third must come out as the empty module 63, and the
    // list is filled up to the five slots of the model.
    pool->module_count = 3;
    pool->module_ids[0] = 81;
    pool->module_ids[1] = 144;
    compute(pool);
    EXPECT_EQ(module_list(pool), (std::vector<int>{81, 144, 63, 63, 63}));

    // Pendra C always gets its fixed list.
    pool = make_pool("PENDRA_C", 42, 0);
    // Unlike the list above, this one is valid input and is still replaced as a whole.
    pool->module_count = 2;
    pool->module_ids[0] = 81;
    pool->module_ids[1] = 50;
    compute(pool);
    EXPECT_EQ(module_list(pool), (std::vector<int>{117, 85, 118, 120}));
}

struct layout_case {
    const char *model_id;
    int oem;
    int developer;
    // Empty means that the model has no layout and module_count is expected to stay at -1.
    std::vector<int> modules;
    // Slot numbers in display order, with 255 for an unused place. Only as many entries as listed
    // are compared, so the lengths may differ between rows.
    std::vector<int> positions;
    std::vector<int> attributes;
    std::vector<int> present;
};

TEST_F(PbxSlots, Layouts)
{
    const layout_case cases[] = {
        {"KOLVAN_G",
         1,
         0,
         {85, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0},
         {0x80, 0x21, 0x22, 0x23, 0x24, 0x25, 0x41, 0x42, 0x43, 0x44, 0x45, 0x80, 0},
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
        {"KOLVAN_C",
         1,
         0,
         {161, 63, 63, 63, 63, 63, 63, 63, 63, 165},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0x20, 0x21, 0x22, 0x23, 0x24, 0x41, 0x42, 0x43, 0x44, 0x40},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"TAMREL_A",
         1,
         0,
         {225, 63, 63, 130, 131, 132},
         {0, 3, 4, 1, 5, 255, 0},
         {0, 1, 0x82, 0x83, 0x84, 5, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"TAMREL_A",
         1,
         1,
         {225, 63, 231, 130, 131, 132},
         {0, 3, 4, 1, 5, 2, 255},
         {0, 1, 0x82, 0x83, 0x84, 5, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"TAMREL_A",
         4,
         0,
         {225, 63, 63, 130, 131, 63},
         {0, 3, 4, 1, 5, 255, 0},
         {0, 1, 0x82, 0x83, 0x84, 5, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"SODRIN_I",
         1,
         0,
         {60421, 60624, 85, 60473, 60643, 63},
         {0, 1, 2, 3, 255, 255},
         {0x82, 0x82, 0x82, 0x83, 0x84, 0x84},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"SODRIN_K",
         1,
         0,
         {117, 63, 120, 130},
         {0, 1, 2, 3, 0},
         {0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"SODRIN_O",
         1,
         0,
         {117, 118, 120, 130},
         {0, 1, 2, 3},
         {0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"PENDRA_E",
         1,
         0,
         {117, 85, 133, 63},
         {0, 1, 2, 3},
         {0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"KOLVAN_I",
         1,
         0,
         {120, 158, 179, 63, 63},
         {0, 1, 2, 3, 4},
         {0x80, 0x80, 0x80, 0x80, 0x80, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"SODRIN_E", 1, 0, {}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(std::string(c.model_id) + " oem " + std::to_string(c.oem) + " dev " +
                     std::to_string(c.developer));
        // Must be set before the pool is computed, since the rules read the globals. For TAMREL_A,
        // developer mode puts 231 into slot 2 and gives that slot a position, and edition 4 leaves
        // slot 5 empty instead of 132.
        oem_variant = c.oem;
        developer_mode = c.developer;
        cfg_pool *pool = computed(c.model_id, 55, 0);
        if (c.modules.empty())
            EXPECT_EQ(pool->module_count, -1);
        else
            EXPECT_EQ(module_list(pool), c.modules);
        const pbx_description *d = pool->description;
        EXPECT_EQ(bytes(d->slot_position, static_cast<int>(c.positions.size())), c.positions);
        EXPECT_EQ(bytes(d->slot_attributes, static_cast<int>(c.attributes.size())), c.attributes);
        EXPECT_EQ(bytes(d->slot_present, 15), c.present);
    }
}

TEST_F(PbxSlots, ChoiceListsByEdition)
{
    const std::vector<int> extension_3 = {63, 50, 144, 49, 58, 56, 59, 52, 53, 176, 2736, 35, 38, 2601};
    // Edition 4 lacks module 53 here, and in the family 45 list it lacks 176 and 2736. Developer
    // mode adds 2792 and 2793 at the end.
    const std::vector<int> extension_3_oem4 = {63, 50, 144, 49, 58, 56, 59, 52, 176, 2736, 35, 38, 2601};
    const std::vector<int> family_45 = {63, 144, 2768, 2656, 24, 176, 2736, 38, 2604, 2601, 2617};
    const std::vector<int> family_45_dev = {63, 144,  2768, 2656, 24,   176, 2736,
                                            38, 2604, 2601, 2617, 2792, 2793};
    const std::vector<int> family_45_oem4 = {63, 144, 2768, 2656, 24, 38, 2604, 2601, 2617};

    // choices() copies the list at once, so the next computed() may free the pool it came from.
    EXPECT_EQ(choices(computed("KOLVAN_D", 55, 0), 1), extension_3);
    EXPECT_EQ(choices(computed("KOLVAN_A", 43, 0), 1),
              (std::vector<int>{63, 50, 144, 49, 58, 56, 59, 52, 53}));
    EXPECT_EQ(choices(computed("KOLVAN_F", 55, 0), 1), family_45);
    // Still the pool of the line before: its first slot offers no choice at all.
    EXPECT_EQ(choices(pool_, 0), std::vector<int>{});
    developer_mode = 1;
    EXPECT_EQ(choices(computed("KOLVAN_F", 55, 0), 5), family_45_dev);
    // Switched back first so that edition 4 is tested by itself. The edition then stays at 4 to
    // the end, so the last three models are checked under it as well.
    developer_mode = 0;
    oem_variant = 4;
    EXPECT_EQ(choices(computed("KOLVAN_D", 55, 0), 4), extension_3_oem4);
    EXPECT_EQ(choices(computed("KOLVAN_F", 55, 0), 1), family_45_oem4);
    EXPECT_EQ(choices(computed("ZARVO_G", 48, 0), 5), (std::vector<int>{63, 132}));
    EXPECT_EQ(choices(computed("SODRIN_A", 48, 0), 1), (std::vector<int>{63, 48, 32}));
    EXPECT_EQ(choices(computed("TAMREL_G", 55, 0), 3), (std::vector<int>{61068, 60930, 60931, 85}));
}

struct split_case {
    int module;
    int base;
    int option;
};

TEST_F(PbxSlots, ModuleIdSplits)
{
    // The split is not a plain mask. 177 and 191 belong to base 176, but 178 stays whole with
    // option 0; likewise 61138 splits from 61136 while 61137 does not. Ids close to a base are
    // listed for this reason.
    const split_case cases[] = {
        {50, 50, 0},       {51, 50, 1},       {81, 81, 0},        {82, 81, 1},       {162, 161, 1},
        {165, 165, 0},     {166, 165, 1},     {132, 132, 0},      {144, 144, 0},     {159, 144, 15},
        {177, 176, 1},     {191, 176, 15},    {178, 178, 0},      {213, 213, 0},     {214, 213, 1},
        {226, 225, 1},     {227, 227, 0},     {230, 229, 1},      {2604, 2604, 0},   {2659, 2656, 3},
        {2737, 2736, 1},   {2751, 2736, 15},  {2738, 2738, 0},    {2783, 2768, 15},  {60626, 60624, 2},
        {60625, 60625, 0}, {60723, 60720, 3}, {60736, 60736, 0},  {61065, 61064, 1}, {61070, 61056, 14},
        {61138, 61136, 2}, {61137, 61137, 0}, {61150, 61136, 14}, {63, 63, 0},       {34, 34, 0},
        {35, 35, 0},
    };
    std::vector<int> ids;
    for (const split_case &c : cases)
        ids.push_back(c.module);
    // 36 slots do not fit one pool; split them in groups of 15.
    for (std::size_t start = 0; start < ids.size(); start += 15) {
        // The last group is shorter: 36 ids make groups of 15, 15 and 6.
        const std::size_t n = std::min<std::size_t>(15, ids.size() - start);
        // This model has no layout, so no id is replaced by a fixed module before it is split.
        cfg_pool *pool = with_modules("SODRIN_E", 55,
                                      std::vector<int>(ids.begin() + static_cast<long>(start),
                                                       ids.begin() + static_cast<long>(start + n)));
        for (std::size_t k = 0; k < n; ++k) {
            // Position k in the pool is case start + k in the table.
            const split_case &c = cases[start + k];
            EXPECT_EQ(pool->description->slot_module_ids[k], c.base) << c.module;
            EXPECT_EQ(pool->description->slot_module_options[k], c.option) << c.module;
        }
    }
}

TEST_F(PbxSlots, ModuleFeatures)
{
    // Sodrin E has no layout and no model rules, so only the modules count.
    with_modules("SODRIN_E", 55, {177});
    EXPECT_EQ(value("#lan_modules"), 1);
    EXPECT_EQ(value("#lan_isdn_dial_in_modules"), 1);
    EXPECT_EQ(value("#lan_sip_modules"), 0);
    EXPECT_EQ(feature("lan_with_modules"), 1);
    EXPECT_EQ(feature("sip"), 0);

    // Every call makes a new pool and clears the variables, so counts do not add up over the
    // steps. One module may raise several counters: three modules give 2, 2, 2 and 1.
    with_modules("SODRIN_E", 55, {2737, 60736, 176});
    EXPECT_EQ(value("#lan_modules"), 2);
    EXPECT_EQ(value("#lan_sip_modules"), 2);
    EXPECT_EQ(value("#lan_dsl_modules"), 2);
    EXPECT_EQ(value("#lan_isdn_dial_in_modules"), 1);
    EXPECT_EQ(feature("sip"), 1);

    // The empty module and 81 bring none of these features, which shows that the values checked
    // below come from the modules added there.
    with_modules("SODRIN_E", 55, {63, 81});
    EXPECT_EQ(value("am_active"), 0);
    EXPECT_EQ(feature("ext_speaker"), 0);
    EXPECT_EQ(feature("lan_with_modules"), 0);
    EXPECT_EQ(feature("valid_timer_0d"), 0);

    with_modules("SODRIN_E", 55, {35});
    EXPECT_EQ(value("am_active"), 1);
    EXPECT_EQ(feature("ext_speaker"), 1);
    EXPECT_EQ(feature("valid_timer_0d"), 1); // am_timer from major 48 on
    // The firmware is below major 48, so the timer feature stays off although the answering
    // machine is active.
    with_modules("SODRIN_E", 45, {132});
    EXPECT_EQ(value("am_active"), 1);
    EXPECT_EQ(feature("valid_timer_0d"), 0);
    with_modules("SODRIN_E", 55, {2604, 2617});
    EXPECT_EQ(feature("ext_speaker"), 1);
    EXPECT_EQ(feature("moh_ext_on_module"), 1);
    EXPECT_EQ(feature("eib"), 1);

    // Answering machine on board (Kolvan F) and external speaker on board (Tamrel A).
    computed("KOLVAN_F", 55, 0);
    EXPECT_EQ(value("am_active"), 1);
    computed("TAMREL_A", 48, 0);
    EXPECT_EQ(feature("ext_speaker"), 1);
    EXPECT_EQ(value("am_active"), 1); // module 132 in slot 5
}

TEST_F(PbxSlots, ModuleCountBeyondTheSlotsIsAPoolError)
{
    cfg_pool *pool = make_pool("SODRIN_E", 55, 0);
    // The slot tables have 15 entries. The count must be refused with an error, and the last slot
    // must read as empty and not as some value from behind the list.
    pool->module_count = 40;
    compute(pool);
    EXPECT_EQ(pool->ok, 0);
    EXPECT_STREQ(pool->error_origin, "pbx_info");
    EXPECT_EQ(pool->description->slot_module_ids[14], 63);
}

TEST_F(PbxSlots, LanPortModes)
{
    // Not computed: the modes depend on the pool element alone and need no description.
    cfg_pool *pool = make_pool("KOLVAN_D", 67, 0);
    // Defaults for a slot that has no element yet: the first four groups get modes, the rest stay
    // 0.
    const int expected[8] = {2, 3, 3, 7, 0, 0, 0, 0};
    for (int position = 0; position < 8; ++position)
        EXPECT_EQ(lan_port_mode(pool, 2, position), expected[position]) << position;
    // Reading is not free of side effects; it has put the element with the defaults into the pool.
    ASSERT_NE(cfgp_find(pool, CFG_SLOT_PORT_MODES(2)), nullptr);
    EXPECT_EQ(pool->ok, 1);

    // Mode 2 pulls the following mode-3 groups along.
    EXPECT_EQ(lan_port_mode_set(pool, 2, 0, 2), 1);
    EXPECT_EQ(lan_port_mode(pool, 2, 1), 2);
    EXPECT_EQ(lan_port_mode(pool, 2, 2), 2);
    EXPECT_EQ(lan_port_mode(pool, 2, 3), 7);
    EXPECT_EQ(lan_port_mode_set(pool, 2, 0, 2), 0);
    // Mode 12 spreads up to a mode-7 group.
    EXPECT_EQ(lan_port_mode_set(pool, 2, 1, 12), 1);
    EXPECT_EQ(lan_port_mode(pool, 2, 2), 12);
    EXPECT_EQ(lan_port_mode(pool, 2, 3), 7);
    // A missing element starts from zeros.
    EXPECT_EQ(lan_port_mode_set(pool, 3, 3, 7), 1);
    EXPECT_EQ(lan_port_mode(pool, 3, 0), 0);
    EXPECT_EQ(lan_port_mode(pool, 3, 3), 7);

    EXPECT_EQ(pool->ok, 1);
    EXPECT_EQ(lan_port_mode(pool, 2, 8), 0);
    EXPECT_EQ(pool->ok, 0);
    // Without this the check after position -1 would pass on the error that position 8 left
    // behind.
    cfgp_reset(pool);
    EXPECT_EQ(lan_port_mode_set(pool, 2, -1, 2), 0);
    EXPECT_EQ(pool->ok, 0);
}

TEST_F(PbxSlots, DectMulticellMode)
{
    cfg_pool *pool = computed("KOLVAN_D", 67, 0);
    const std::uint8_t mode[] = {3, 0};
    cfgp_insert(pool, cfgdata_new(CFG_DECT_MULTICELL_MODE, 2, mode, 0));
    EXPECT_EQ(dect_multicell_mode(pool), 0);
    // The first pool is freed here, so pool is no longer valid and pool_ is used from now on. The
    // same element has to be inserted again; it reads as 0 with major 67 and as 3 with major 70.
    computed("KOLVAN_D", 70, 0);
    cfgp_insert(pool_, cfgdata_new(CFG_DECT_MULTICELL_MODE, 2, mode, 0));
    EXPECT_EQ(dect_multicell_mode(pool_), 3);
}

// Without a language table every text shows as its key.
TEST_F(PbxSlots, SlotTexts)
{
    // Covers names that depend on the model and numbers beyond the module slots, such as 15 and
    // 16. Slot 2 of TAMREL_A has no name because outside developer mode it has no position in the
    // layout.
    struct {
        const char *model_id;
        int slot;
        const char *name;
        const char *role;
    } const cases[] = {
        {"KOLVAN_C", 0, "text_slot_basic", "text_master"},
        {"KOLVAN_C", 7, "text_slot_kolvanx", "text_slave"},
        {"KOLVAN_C", 15, "text_slot_vio", ""},
        {"KOLVAN_C", 16, "text_slot_dect_station", ""},
        {"TAMREL_A", 0, "text_slot_on_board", ""},
        {"TAMREL_A", 1, "text_slot_extension", ""},
        {"TAMREL_A", 2, "", ""},
        {"TAMREL_A", 5, "text_slot_flash", ""},
        {"SODRIN_G", 0, "", ""},
    };
    safestring *out = safestring_new(64, 64);
    for (const auto &c : cases) {
        cfg_pool *pool = computed(c.model_id, 55, 0);
        // One buffer serves all rows and both texts, so it is cleared before each use.
        safestring_clear(out);
        slot_display_name(pool, c.slot, out);
        EXPECT_STREQ(safestring_cstr(out), c.name) << c.model_id << " " << c.slot;
        safestring_clear(out);
        slot_role_text(pool, c.slot, out);
        EXPECT_STREQ(safestring_cstr(out), c.role) << c.model_id << " " << c.slot;
    }
    safestring_free(out);
}

TEST(PbxSetupTexts, LoadedOncePerProcess)
{
    init_setup_texts("/nonexistent", "de");
    // The texts object exists even when the directory does not.
    ASSERT_NE(setup_texts(), nullptr);
    // The death test runs the second call in a child process. The texts of this process stay
    // loaded and still have to be released, since other tests expect to run without a language
    // table.
    EXPECT_DEATH(init_setup_texts("/nonexistent", "de"), "Assertion failed");
    release_setup_texts();
    EXPECT_EQ(setup_texts(), nullptr);
}

} // namespace

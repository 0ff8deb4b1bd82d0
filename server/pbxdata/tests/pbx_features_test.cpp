// Tests the feature flags and limits worked out from model, firmware and edition.
#include "server/pbxdata/pbx_features.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/base/keyvalue.h"

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"

namespace
{

// Checks the feature and value dictionaries that are worked out from model id, firmware and
// edition, along with the numbering in the pool's description. A test sets the globals oem_variant
// and developer_mode, has the fixture build and compute a pool, then looks names up in the two
// dictionaries. The globals and any element a rule reads must be in place before the computation,
// and a later change shows only after computing again. The last tests sweep the whole firmware
// table and compute pools twice to show that the result is stable.
class PbxFeatures : public PbxPoolTest
{
};

// Expected names after the rules.
constexpr int ABSENT = INT_MIN;
// A name is looked up in one dictionary only, and ABSENT differs from 0: a rule that clears a
// feature leaves the text "0", while a feature that no rule touched has no entry.
struct expect_name {
    char dict; // 'F' pbx_features, 'V' pbx_values
    const char *name;
    int value;
};

// The list holds only the names a case is about; other names in the dictionaries are not checked.
// A new rule therefore needs its own entry here to be covered.
struct rule_case {
    const char *why;
    const char *model_id;
    int major;
    int minor;
    int oem;
    int developer;
    int first_subscriber;
    int subscriber_count;
    std::vector<expect_name> names;
};

// Cases worked out by hand from the rule tables (defaults, firmware rules in
// order, the special rules, then the model rules and the final rules).
const rule_case rule_cases[] = {
    {"Kolvan B 5.0: fixed numbering, V 45000 is not above 45000",
     "KOLVAN_B",
     45,
     0,
     1,
     0,
     11,
     89,
     {{'F', "fnp", ABSENT},
      {'V', "is0_def_nr", 99},
      {'V', "#pb", 1000},
      {'F', "tfe_adapt", ABSENT},
      {'F', "dekade", 0},
      {'F', "pbx_modules", 1},
      {'V', "#port", 76},
      {'F', "am", 0},
      {'V', "#dect_station", 2},
      {'V', "#sms", 3},
      {'F', "bill_remote", 0},
      {'F', "cf_fidelio", ABSENT}}},
    {"Kolvan B 5.1: minor 1 lifts V above 45000", "KOLVAN_B", 45, 1, 1, 0, 11, 89, {{'F', "tfe_adapt", 1}}},
    {"Kolvan B 6.2: free numbering; national_number set at 48, cleared at 49; V 49000 not above 49000",
     "KOLVAN_B",
     49,
     0,
     1,
     0,
     0,
     100,
     {{'F', "fnp", 1},
      {'V', "is0_def_nr", 88},
      {'F', "national_number", 0},
      {'F', "national_number_s0", 1},
      {'V', "#port", 92},
      {'V', "#vio_ctl_opts", 2},
      {'F', "vio_deact_switchoff", ABSENT},
      {'F', "diagnose", 0},
      {'F', "cf_fidelio", 1},
      {'V', "#vxp", 64},
      {'F', "am", 1}}},
    {"Kolvan B 6.3 with minor 1: the major-50 rule",
     "KOLVAN_B",
     50,
     1,
     1,
     0,
     0,
     100,
     {{'F', "orbelb", 1},
      {'F', "orbelc", 1},
      {'F', "orbela_wc", 1},
      {'F', "remote_srv_extn", 1},
      {'F', "valid_vxp_10", ABSENT},
      {'V', "#voicebox_dtmf", 3},
      {'V', "#vio_ctl_opts", 3},
      {'F', "dect_hs", 1}}},
    {"Pendra H 6.9: model rules clear what the firmware set",
     "PENDRA_H",
     53,
     0,
     1,
     0,
     0,
     100,
     {{'F', "vio", 0},
      {'V', "#int_s0", 2},
      {'V', "#keybox", 0},
      {'F', "act_fb", 1},
      {'V', "#port", 4},
      {'F', "emerg_no", 0},
      {'F', "pbx_modules", ABSENT}}},
    {"Zarvo H in edition 4",
     "ZARVO_H",
     43,
     0,
     4,
     0,
     11,
     49,
     {{'F', "lcr_xxl", 0},
      {'F', "vio", 0},
      {'F', "msn_ac_prefix", ABSENT},
      {'F', "pbx_modules", 1},
      {'V', "is0_def_nr", 59}}},
    {"Kolvan J 2.1: model limits under the firmware's",
     "KOLVAN_J",
     70,
     0,
     1,
     0,
     0,
     125,
     {{'V', "#lines", 32},
      {'V', "#acl", 32},
      {'F', "pb2", 1},
      {'F', "sio_app", 1},
      {'F', "dect_multicell", 1},
      {'V', "#io_malfunction", 7},
      {'V', "#dect_station", 1},
      {'F', "cost_del", 0},
      {'V', "#max_s0_cols", 12},
      {'F', "num_updates", 0}}},
    {"Kolvan K 2.0 in developer mode",
     "KOLVAN_K",
     69,
     0,
     1,
     1,
     0,
     125,
     {{'F', "sio_app", 0}, {'V', "#io_malfunction", 8}, {'F', "bill_remote", 1}, {'F', "pb2", ABSENT}}},
    {"Pendra E in developer mode: ptmp_only always 0",
     "PENDRA_E",
     46,
     0,
     1,
     1,
     11,
     89,
     {{'F', "ptmp_only", 0},
      {'F', "emerg_no", 0},
      {'V', "#port", 6},
      {'V', "#int_s0", 2},
      {'F', "barring_ext", 1}}},
    {"Pendra D: emerg_no and star_replace",
     "PENDRA_D",
     46,
     0,
     1,
     0,
     11,
     89,
     {{'F', "ptmp_only", 1}, {'F', "emerg_no", 1}, {'F', "star_replace", 0}, {'V', "#port", 4}}},
    {"Corvane A: the 101 rules skip the 102/103 extras",
     "CORVANE_A",
     42,
     0,
     2,
     0,
     11,
     49,
     {{'F', "sms", 0},
      {'F', "emerg_no", 0},
      {'F', "barring_ext", 0},
      {'V', "#prefix_barred", 10},
      {'V', "#port", 4},
      {'F', "reset_bug", ABSENT},
      {'F', "groups", 0},
      {'F', "valid_timer_0e", 0}}},
    {"Corvane C",
     "CORVANE_C",
     45,
     0,
     2,
     0,
     11,
     89,
     {{'F', "barring_ext", 1}, {'V', "#prefix_barred", 20}, {'V', "#port", 6}, {'V', "#init_port", 6}}},
    {"Pendra C: the 32 variants",
     "PENDRA_C",
     42,
     0,
     1,
     0,
     11,
     49,
     {{'V', "#port", 8},
      {'V', "is0_number", 2},
      {'F', "sio_app", 0},
      {'F', "freq", 1},
      {'F', "emerg_no", 1},
      {'V', "#port_ext_base_2", 15}}},
    {"Sodrin G: no modules, no voice port",
     "SODRIN_G",
     69,
     0,
     1,
     0,
     0,
     125,
     {{'F', "pbx_modules", 0}, {'V', "tfe_voice_port", -1}, {'V', "#port", 30}}},
    {"Sodrin B",
     "SODRIN_B",
     48,
     0,
     1,
     0,
     0,
     100,
     {{'F', "pbx_modules", 2}, {'V', "tfe_voice_port", 2}, {'V', "moh_port", 3}, {'V', "#init_port", 4}}},
    {"Tamrel B: rules of 43 with a bell",
     "TAMREL_B",
     42,
     0,
     1,
     0,
     11,
     49,
     {{'F', "bell", 1}, {'V', "#init_port_offset", 2}, {'V', "#pb", 300}, {'F', "hw", 0}}},
    {"Model id not found: defaults and firmware rules only",
     "NO_SUCH_PBX",
     45,
     0,
     1,
     0,
     11,
     89,
     {{'F', "pbx_modules", ABSENT}, {'V', "#port", ABSENT}, {'V', "#pb", 1000}, {'V', "#lines", 32}}},
};

TEST_F(PbxFeatures, WorkedCases)
{
    for (const rule_case &c : rule_cases) {
        // The expectations below are shared by all cases, so a failure would not tell which case
        // it belongs to without this text.
        SCOPED_TRACE(c.why);
        // Both globals are set anew for each case, before the computation that reads them, so that
        // no case inherits the edition or mode of the one before.
        oem_variant = c.oem;
        developer_mode = c.developer;
        cfg_pool *pool = computed(c.model_id, c.major, c.minor);
        // With fixed numbering the range also shows in is0_def_nr: 11 + 89 - 1 = 99 for KOLVAN_B
        // at 45.0 and 11 + 49 - 1 = 59 for ZARVO_H.
        EXPECT_EQ(pool->description->first_subscriber, c.first_subscriber);
        EXPECT_EQ(pool->description->subscriber_count, c.subscriber_count);
        for (const expect_name &e : c.names) {
            variables *dict = e.dict == 'F' ? pool->pbx_features : pool->pbx_values;
            // The stored values are texts, and a null pointer means that the name is not in the
            // dictionary. This tells "tfe_adapt" at 45.0, which has no entry, from 45.1, where it
            // is "1".
            const char *text = variables_get(dict, e.name);
            if (e.value == ABSENT)
                EXPECT_EQ(text, nullptr) << e.name;
            else
                EXPECT_EQ(text ? std::atoi(text) : -999, e.value) << e.name;
        }
    }
}

TEST_F(PbxFeatures, Texts)
{
    // value_text reads the pool computed last, so the second model has to be computed again after
    // the edition changes.
    computed("KOLVAN_B", 45, 0);
    EXPECT_STREQ(value_text("qza_name"), "QZA");
    EXPECT_STREQ(value_text("dect_name"), "Feluno A");
    oem_variant = 4;
    computed("ZARVO_H", 43, 0);
    EXPECT_STREQ(value_text("qza_name"), "Duvede Vovezuririvu");
}

TEST_F(PbxFeatures, PbxModulesByModel)
{
    // All models run with the same firmware 48.0, so differences in the result come from the model
    // alone. -1 stands for a missing entry, which is not the same as the 0 that SODRIN_G and
    // SODRIN_I store.
    struct {
        const char *id;
        int value; // -1 absent
    } const cases[] = {
        {"TAMREL_A", 2},  {"SODRIN_A", 2},  {"SODRIN_B", 2},  {"SODRIN_C", 2}, {"SODRIN_D", 2},
        {"ZARVO_E", 2},   {"ZARVO_F", 2},   {"ZARVO_G", 2},   {"KOLVAN_A", 1}, {"KOLVAN_E", 1},
        {"KOLVAN_G", 1},  {"ZARVO_O", 1},   {"SODRIN_G", 0},  {"SODRIN_I", 0}, {"SODRIN_F", -1},
        {"KOLVAN_J", -1}, {"PENDRA_A", -1}, {"SODRIN_E", -1},
    };
    for (const auto &c : cases) {
        computed(c.id, 48, 0);
        const char *text = feature_text("pbx_modules");
        if (c.value == -1)
            EXPECT_EQ(text, nullptr) << c.id;
        else
            EXPECT_EQ(text ? std::atoi(text) : -999, c.value) << c.id;
    }
}

TEST_F(PbxFeatures, ElementDependentRules)
{
    // Pendra E with minor set and (1,3,0) = 6: no point-to-multipoint only.
    cfg_pool *pool = make_pool("PENDRA_E", 46, 1);
    const std::uint8_t six[] = {6, 0};
    // The element goes in before compute() because the rule reads it from the pool while it runs.
    cfgp_insert(pool, cfgdata_new(CFG_COUNTRY_CODE, 2, six, 0));
    compute(pool);
    EXPECT_EQ(feature("ptmp_only"), 0);
    // The country code stays at 6 and only the minor number goes back to 0, which brings
    // "ptmp_only" back. The exception therefore needs both conditions.
    pool->fw_minor = 0;
    compute(pool);
    EXPECT_EQ(feature("ptmp_only"), 1);

    pool = make_pool("PENDRA_I", 46, 0);
    compute(pool);
    // Computed once without the country code, to show that the element and not the model alone
    // brings "line_9" in.
    EXPECT_EQ(feature_text("line_9"), nullptr);
    cfgp_insert(pool, cfgdata_new(CFG_COUNTRY_CODE, 2, six, 0));
    compute(pool);
    EXPECT_EQ(feature("line_9"), 1);

    pool = make_pool("CORVANE_B", 45, 0);
    const char version[] = "V1.2 ";
    // The length of 5 covers the four visible characters and the trailing blank but not the
    // terminator, so the rule has to work from the element's length or cope with the blank.
    cfgp_insert(pool, cfgdata_new(CFG_FIRMWARE_VERSION, 5, version, 0));
    compute(pool);
    EXPECT_EQ(feature("reset_bug"), 1);

    // Tamrel A plays music on hold unless slot 5 is empty (edition 4).
    computed("TAMREL_A", 48, 0);
    EXPECT_EQ(value("def_moh"), 1);
    // Changing the edition has no effect on the pool already computed, so the same model and
    // firmware are computed once more.
    oem_variant = 4;
    computed("TAMREL_A", 48, 0);
    EXPECT_EQ(value("def_moh"), 0);
}

TEST_F(PbxFeatures, FinalRules)
{
    cfg_pool *pool = make_pool("KOLVAN_B", 45, 0);
    // The offset of 100 is stored low byte first. It is a real offset, so the 0 expected below
    // shows that the rules discarded it and not that it was missing.
    const std::uint8_t offset[] = {100, 0};
    cfgp_insert(pool, cfgdata_new(CFG_NUMBER_OFFSET, 2, offset, 0));
    compute(pool);
    // dekade is cleared above major 43, so no number offset survives.
    EXPECT_EQ(pool->description->number_offset, 0);
    // The phone book layout has two forms, and exactly these five bytes are compared. KOLVAN_B at
    // 45.0 gets this one, SODRIN_F at 70.0 the other.
    const std::uint8_t plain[5] = {30, 0, 30, 1, 0};
    EXPECT_EQ(std::memcmp(pool->description->phonebook_layout, plain, 5), 0);

    computed("SODRIN_F", 70, 0);
    const std::uint8_t pb2[5] = {31, 0, 32, 0, 1};
    EXPECT_EQ(std::memcmp(pool_->description->phonebook_layout, pb2, 5), 0);
}

// Every model with every firmware it knows stays inside the table limits
// (a violation would end the test program).
TEST_F(PbxFeatures, EveryModelAndFirmwareWithinLimits)
{
    // Both modes run over the full firmware table, since developer mode changes some of the rules
    // and could push a count over its limit by itself.
    for (int developer : {0, 1}) {
        developer_mode = developer;
        for (const pbx_firmware_row *f = pbx_firmware_table(); f->model_type != PBX_TABLE_END; ++f) {
            const char *id = pbx_model_name(f->model_type);
            if (!id)
                continue; // the remote-PBX edition's models
            cfg_pool *pool = computed(id, f->major, f->minor);
            // The model was looked up by its name, so this shows that the name leads back to the
            // same row type.
            EXPECT_EQ(pool->description->model_type, f->model_type);
            EXPECT_LE(value("#port"), PBX_PORTS);
            EXPECT_LE(value("#lines"), PBX_LINES);
            if (developer) {
                EXPECT_EQ(feature("ptmp_only"), 0) << id;
            }
        }
    }
}

// Copies a dictionary into a sorted map, so that two states compare by content and not by hash
// order. The copy also keeps the old state when the pool is computed again.
std::map<std::string, std::string> entries(variables *store)
{
    std::map<std::string, std::string> out;
    hashtab_iter *it = variables_iter_new(store);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(it)))
        out[kv->key] = safestring_cstr(kv->value);
    hashtab_iter_free(it);
    return out;
}

// The second recompute starts from the module list the first one wrote.
TEST_F(PbxFeatures, RecomputeIsStable)
{
    for (const char *id : {"KOLVAN_D", "TAMREL_A", "KOLVAN_G", "PENDRA_C"}) {
        cfg_pool *pool = computed(id, 55, 0);
        // Both copies must be taken before the second compute(), which rewrites the dictionaries
        // in place.
        const auto features = entries(pool->pbx_features);
        const auto values = entries(pool->pbx_values);
        compute(pool);
        EXPECT_EQ(entries(pool->pbx_features), features) << id;
        EXPECT_EQ(entries(pool->pbx_values), values) << id;
    }
}

} // namespace

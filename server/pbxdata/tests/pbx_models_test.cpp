// Tests the model, selection and firmware tables and model compatibility.
#include "server/pbxdata/pbx_models.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "server/settings/settings.h"

namespace
{

// Sets the edition switches for one test and restores them after it.
class PbxModelLookups : public ::testing::Test
{
  protected:
    // The lookups read these globals at call time, so a value left by another test would change
    // which rows they find. remote_pbx_mode is not touched; the tests read it and adapt.
    void SetUp() override
    {
        saved_[0] = oem_variant;
        saved_[1] = developer_mode;
        saved_[2] = legacy_mode;
        oem_variant = 1;
        developer_mode = 0;
        legacy_mode = 0;
    }
    // Runs even when an ASSERT has ended the test early, so a loop that stops with legacy_mode or
    // developer_mode set does not affect the tests after it.
    void TearDown() override
    {
        oem_variant = saved_[0];
        developer_mode = saved_[1];
        legacy_mode = saved_[2];
    }
    // Holds oem_variant, developer_mode and legacy_mode, in that order.
    int saved_[3] = {};
};

// Counts the rows before the end row. The caller supplies the end test because the tables close in
// different ways: a null id or name, family 0 or PBX_TABLE_END. A table without its end row would
// be read past its last element.
template <typename Row, typename End> int rows(const Row *table, End is_end)
{
    int n = 0;
    while (!is_end(table[n]))
        ++n;
    return n;
}

// The end rows are not included. The 66 selection rows are the 68 models less types 205 and 206,
// so together with the next test no type can be listed twice.
TEST(PbxModelTables, RowCounts)
{
    EXPECT_EQ(rows(pbx_model_table, [](const pbx_model_row &r) { return r.model_id == nullptr; }), 68);
    EXPECT_EQ(rows(pbx_family_images, [](const pbx_family_image_row &r) { return r.family == 0; }), 6);
    EXPECT_EQ(
        rows(pbx_model_list(), [](const pbx_model_list_row &r) { return r.model_type == PBX_TABLE_END; }),
        66);
    EXPECT_EQ(
        rows(pbx_firmware_table(), [](const pbx_firmware_row &r) { return r.model_type == PBX_TABLE_END; }),
        251);
    EXPECT_EQ(rows(phone_model_table, [](const phone_model_row &r) { return r.display_name == nullptr; }),
              13);
}

// Transcription checks across tables: every type once in the model table,
// the selection list names only known models (all but 205 and 206), and
// each firmware row carries its model's group.
TEST(PbxModelTables, TablesAgree)
{
    std::set<int> types;
    // insert() reports false in second when the type is already in the set, which exposes a
    // duplicate.
    for (const pbx_model_row *r = pbx_model_table; r->model_id; ++r)
        EXPECT_TRUE(types.insert(r->model_type).second) << r->model_id;

    std::set<int> listed;
    for (const pbx_model_list_row *r = pbx_model_list(); r->model_type != PBX_TABLE_END; ++r) {
        EXPECT_TRUE(types.count(r->model_type)) << r->display_name;
        listed.insert(r->model_type);
    }
    std::set<int> unlisted;
    for (int t : types)
        if (!listed.count(t))
            unlisted.insert(t);
    EXPECT_EQ(unlisted, (std::set<int>{205, 206}));

    for (const pbx_firmware_row *f = pbx_firmware_table(); f->model_type != PBX_TABLE_END; ++f) {
        const pbx_model_row *m = pbx_model_table;
        while (m->model_id && m->model_type != f->model_type)
            ++m;
        // Must stop the test: after a failed search m is the end row, and comparing its group
        // would say nothing about the firmware row.
        ASSERT_NE(m->model_id, nullptr) << f->model_type;
        EXPECT_EQ(f->group, m->group) << f->model_type << " " << f->version;
        // Each row is compared with the later ones alone, so a pair is checked once, about 31,000
        // pairs for 251 rows. Type, major and minor together must be unique, otherwise a version
        // could resolve to two names.
        for (const pbx_firmware_row *g = f + 1; g->model_type != PBX_TABLE_END; ++g)
            EXPECT_FALSE(g->model_type == f->model_type && g->major == f->major && g->minor == f->minor)
                << f->model_type << " " << f->version;
    }
}

// One expected model. The group values are single bits (1, 2, 4, 8, 16), which lets a group
// argument combine several of them.
struct model_case {
    const char *id;
    int type;
    int family;
    int group;
    char only; // 'L' legacy mode, 'R' remote-PBX edition, 0 always
};

// Every row of the model table, as the model id = type lists give them.
constexpr model_case model_cases[] = {
    {"KOLVAN_A", 1, 1, 1, 0},     {"KOLVAN_C", 3, 1, 1, 0},     {"KOLVAN_B", 2, 1, 1, 0},
    {"KOLVAN_D", 4, 1, 1, 0},     {"KOLVAN_E", 5, 1, 1, 0},     {"KOLVAN_H", 9, 1, 1, 0},
    {"KOLVAN_F", 7, 1, 1, 0},     {"KOLVAN_G", 8, 1, 1, 0},     {"KOLVAN_I", 50, 1, 1, 0},
    {"KOLVAN_J", 60, 1, 1, 0},    {"KOLVAN_K", 61, 1, 1, 0},    {"TAMREL_A", 10, 2, 1, 0},
    {"TAMREL_F", 51, 2, 1, 0},    {"TAMREL_G", 52, 2, 1, 0},    {"TAMREL_B", 41, 2, 1, 'L'},
    {"TAMREL_C", 42, 2, 1, 'L'},  {"TAMREL_D", 43, 2, 1, 'L'},  {"TAMREL_E", 44, 2, 1, 'L'},
    {"SODRIN_A", 11, 3, 1, 0},    {"SODRIN_B", 12, 3, 1, 0},    {"SODRIN_E", 15, 3, 1, 0},
    {"SODRIN_F", 16, 3, 1, 0},    {"SODRIN_G", 17, 3, 1, 0},    {"SODRIN_H", 18, 3, 1, 0},
    {"SODRIN_I", 19, 3, 1, 0},    {"SODRIN_C", 13, 3, 1, 0},    {"SODRIN_D", 14, 3, 1, 0},
    {"SODRIN_J", 20, 3, 1, 'L'},  {"SODRIN_N", 24, 3, 1, 'L'},  {"SODRIN_L", 22, 3, 1, 'L'},
    {"SODRIN_P", 26, 3, 1, 'L'},  {"SODRIN_K", 21, 3, 1, 'L'},  {"SODRIN_O", 25, 3, 1, 'L'},
    {"SODRIN_M", 23, 3, 1, 'L'},  {"SODRIN_Q", 27, 3, 1, 'L'},  {"KELMOR_A", 150, 3, 8, 0},
    {"OSTREL_A", 301, 3, 16, 0},  {"PENDRA_E", 34, 4, 1, 0},    {"PENDRA_D", 33, 4, 1, 0},
    {"PENDRA_F", 35, 4, 1, 'R'},  {"PENDRA_G", 36, 4, 1, 0},    {"PENDRA_H", 37, 4, 1, 0},
    {"PENDRA_I", 38, 4, 1, 0},    {"PENDRA_A", 30, 4, 1, 0},    {"PENDRA_B", 31, 4, 1, 0},
    {"PENDRA_C", 32, 4, 1, 0},    {"CORVANE_A", 101, 10, 2, 0}, {"CORVANE_B", 102, 10, 2, 0},
    {"CORVANE_C", 103, 10, 2, 0}, {"ZARVO_P", 220, 20, 4, 0},   {"ZARVO_A", 201, 20, 4, 0},
    {"ZARVO_B", 202, 20, 4, 0},   {"ZARVO_C", 203, 20, 4, 0},   {"ZARVO_D", 204, 20, 4, 0},
    {"ZARVO_E", 205, 20, 4, 0},   {"ZARVO_F", 206, 20, 4, 0},   {"ZARVO_G", 207, 20, 4, 0},
    {"ZARVO_H", 208, 20, 4, 0},   {"ZARVO_K", 211, 20, 4, 0},   {"ZARVO_L", 212, 20, 4, 0},
    {"ZARVO_I", 209, 20, 4, 0},   {"ZARVO_J", 210, 20, 4, 0},   {"ZARVO_M", 213, 20, 4, 0},
    {"ZARVO_N", 214, 20, 4, 0},   {"ZARVO_O", 215, 20, 4, 0},   {"ZARVO_Q", 221, 20, 4, 0},
    {"ZARVO_S", 223, 20, 4, 0},   {"ZARVO_R", 222, 20, 4, 0},
};

TEST_F(PbxModelLookups, EveryModelIdResolvesInItsModes)
{
    // The same 68 that RowCounts expects of the table itself. A new model needs both numbers
    // raised and a case of its own.
    ASSERT_EQ(std::size(model_cases), 68u);
    for (int legacy : {0, 1}) {
        legacy_mode = legacy;
        for (const model_case &c : model_cases) {
            SCOPED_TRACE(std::string(c.id) + (legacy ? " legacy" : ""));
            // Cases marked 0 must resolve in both passes. TAMREL_B is marked 'L' and resolves in
            // the second pass alone; PENDRA_F is marked 'R' and follows remote_pbx_mode as the
            // process has it, whatever the pass.
            const bool valid = c.only == 0 || (c.only == 'L' && legacy) || (c.only == 'R' && remote_pbx_mode);
            if (valid) {
                EXPECT_EQ(pbx_model_by_name(c.id), c.type);
                EXPECT_STREQ(pbx_model_name(c.type), c.id);
                EXPECT_EQ(pbx_model_family(c.type), c.family);
                EXPECT_EQ(pbx_model_group(c.type), c.group);
            } else {
                // A row that is not valid in the current mode must look exactly like an unknown
                // one in all four lookups: -1 for the numbers and a null pointer for the name.
                EXPECT_EQ(pbx_model_by_name(c.id), -1);
                EXPECT_EQ(pbx_model_name(c.type), nullptr);
                EXPECT_EQ(pbx_model_family(c.type), -1);
                EXPECT_EQ(pbx_model_group(c.type), -1);
            }
        }
    }
}

TEST_F(PbxModelLookups, ModelLookupMisses)
{
    EXPECT_EQ(pbx_model_by_name(nullptr), -1);
    EXPECT_EQ(pbx_model_by_name("kolvan_a"), -1); // case matters
    // The whole string is compared, so a trailing blank already makes the id unknown.
    EXPECT_EQ(pbx_model_by_name("KOLVAN_A "), -1);
    EXPECT_EQ(pbx_model_family(999), -1);
    // Rows 0 to 67 exist, so 68 is the first index past the models and belongs to the end row.
    EXPECT_EQ(pbx_model_row_valid(68), 0);
    EXPECT_EQ(pbx_model_row_valid(-1), 0);
    EXPECT_EQ(pbx_model_row_valid(0), 1);
    EXPECT_STREQ(pbx_family_image(20), "/images/pbx_fam_zarvo.gif");
    EXPECT_STREQ(pbx_family_image(1), "/images/pbx_fam_profi.gif");
    // Family 0 marks the end row of the image table and therefore has no image. Family 5 simply
    // has no row.
    EXPECT_EQ(pbx_family_image(0), nullptr);
    EXPECT_EQ(pbx_family_image(5), nullptr);
}

TEST_F(PbxModelLookups, SelectionList)
{
    // The group argument is a bit mask: 3 accepts groups 1 and 2, 255 accepts all. The result is
    // the first fitting row in list order and not the lowest type, hence 60 for each mask that
    // contains group 1.
    struct {
        int group;
        int developer;
        int first;
    } const cases[] = {
        {1, 0, 60},  {3, 0, 60},   {4, 0, 220},  {2, 0, 101},
        {8, 0, 150}, {16, 0, 301}, {255, 0, 60}, {255, 1, 60},
    };
    for (const auto &c : cases) {
        developer_mode = c.developer;
        EXPECT_EQ(pbx_model_first_in_group(c.group), c.first) << c.group;
    }

    EXPECT_STREQ(pbx_model_display_name(255, 13), "Sodrin C");
    EXPECT_STREQ(pbx_model_display_name(1, 15), "Sodrin C"); // developer-only rows count
    EXPECT_STREQ(pbx_model_display_name(4, 220), "Zarvo P");
    // Type 13 belongs to group 1, so asking with mask 2 finds nothing.
    EXPECT_EQ(pbx_model_display_name(2, 13), nullptr);
    // Type 205 is in the model table but not in the selection list, and the display name comes
    // from the list.
    EXPECT_EQ(pbx_model_display_name(255, 205), nullptr);
    EXPECT_EQ(pbx_model_list()[0].model_type, 60);
}

// One query and the version it should give. Major and minor both 0 mean that no row fits.
struct latest_case {
    int group;
    int type;
    int include_developer;
    int developer_mode;
    int major;
    int minor;
};

TEST_F(PbxModelLookups, FirmwareLatestVersions)
{
    // Type 2 shows the rule: 49.1 is the newest version open to all, and 50.0 appears when either
    // the argument or the global developer_mode admits developer rows. Types 60 and 15 have
    // nothing but developer rows and give 0.0 without them. Type 2 asked for in group 4 finds
    // nothing either, since it belongs to group 1.
    const latest_case cases[] = {
        {1, 2, 0, 0, 49, 1},   {1, 2, 1, 0, 50, 0},    {1, 2, 0, 1, 50, 0},  {255, 2, 0, 0, 49, 1},
        {4, 2, 0, 0, 0, 0},    {1, 60, 0, 0, 0, 0},    {1, 60, 1, 0, 70, 0}, {1, 4, 0, 0, 67, 0},
        {1, 4, 1, 0, 70, 0},   {1, 16, 0, 0, 69, 0},   {1, 13, 0, 0, 50, 0}, {4, 207, 0, 0, 48, 0},
        {4, 211, 0, 0, 67, 0}, {16, 301, 0, 0, 69, 0}, {1, 15, 0, 0, 0, 0},  {1, 15, 1, 0, 55, 1},
        {1, 999, 1, 0, 0, 0},
    };
    for (const latest_case &c : cases) {
        developer_mode = c.developer_mode;
        SCOPED_TRACE(testing::Message() << c.group << "/" << c.type << " flag " << c.include_developer
                                        << " dev " << c.developer_mode);
        // The two calls must describe the same row. For type 2 with developer rows that is 50.0,
        // although the older 49.1 has the higher minor.
        EXPECT_EQ(pbx_firmware_latest_major(c.group, c.type, c.include_developer), c.major);
        EXPECT_EQ(pbx_firmware_latest_minor(c.group, c.type, c.include_developer), c.minor);
    }
}

TEST_F(PbxModelLookups, FirmwareOldestAndNames)
{
    // The search for the oldest version reports 255 when nothing fits, where the search for the
    // latest reports 0. Type 10 asked for in group 4 ends the same way.
    EXPECT_EQ(pbx_firmware_oldest_major(1, 999), 255);
    EXPECT_EQ(pbx_firmware_oldest_major(1, 2), 43);
    EXPECT_EQ(pbx_firmware_oldest_major(1, 7), 53); // developer-only rows count
    EXPECT_EQ(pbx_firmware_oldest_major(1, 10), 44);
    EXPECT_EQ(pbx_firmware_oldest_major(4, 10), 255);

    struct {
        int group, type, major, minor;
        const char *name;
    } const names[] = {
        {1, 10, 44, 0, "1.0"},       {1, 10, 44, 255, "1.0"}, {4, 10, 44, 0, "?"},
        {255, 1, 43, 0, "3.6/3.7"},  {1, 2, 45, 2, "5.1k"},   {1, 2, 45, 255, "5.0"},
        {4, 207, 45, 2, "5.1r/5.2"}, {1, 13, 46, 0, "5.1"},   {1, 16, 55, 1, "7.0"},
        {1, 16, 55, 0, "?"},         {2, 103, 45, 0, "1.1"},  {255, 60, 65, 0, "0.9"},
        {1, 4, 65, 0, "7.7"},        {8, 150, 46, 0, "1.0"},
    };
    for (const auto &n : names)
        EXPECT_STREQ(pbx_firmware_name(n.group, n.type, n.major, n.minor), n.name)
            << n.group << "/" << n.type << " " << n.major << "." << n.minor;
}

// The relation has a direction: 1 to 3 is allowed, 3 to 1 is not, while 2 and 5 work both ways.
// Neighbouring numbers mean nothing by themselves, as 60 to 61 and 30 to 31 are refused. The
// lookup depends on no edition switch set here, though 20 and 27 are legacy-mode types.
TEST(PbxModelTables, Compatibility)
{
    struct {
        int a, b, ok;
    } const cases[] = {
        {1, 3, 1},     {3, 1, 0},     {1, 1, 1},     {2, 5, 1},     {5, 2, 1},     {1, 7, 0},
        {7, 9, 1},     {9, 8, 1},     {7, 4, 0},     {20, 27, 1},   {27, 20, 1},   {20, 28, 0},
        {202, 203, 1}, {202, 204, 0}, {208, 212, 1}, {212, 208, 1}, {213, 214, 0}, {214, 213, 0},
        {214, 215, 1}, {213, 213, 1}, {60, 61, 0},   {30, 31, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pbx_models_compatible(c.a, c.b), c.ok) << c.a << " -> " << c.b;
}

TEST(PbxModelTables, PhoneModels)
{
    // Rows are addressed by position, so inserting a phone model before index 5 breaks these
    // checks even when its data is right.
    EXPECT_STREQ(phone_model_table[0].display_name, "Orbel A");
    EXPECT_STREQ(phone_model_table[0].required_feature, "orbela");
    EXPECT_STREQ(phone_model_table[5].display_name, "Orbel G");
    EXPECT_EQ(phone_model_table[5].category, 1);
    EXPECT_STREQ(phone_model_table[5].required_feature, "orbelg");
    int group4 = 0;
    for (const phone_model_row *r = phone_model_table; r->display_name; ++r) {
        // The comparison adds 1 for a row of group 4 and 0 for others.
        group4 += r->group == 4;
        // strcmp() returns 0 on a match, so the condition holds for names that are neither of the
        // two. These must not depend on a feature.
        if (std::strcmp(r->display_name, "Orbel A") && std::strcmp(r->display_name, "Orbel G")) {
            EXPECT_EQ(r->required_feature, nullptr) << r->display_name;
        }
    }
    EXPECT_EQ(group4, 4);
}

} // namespace

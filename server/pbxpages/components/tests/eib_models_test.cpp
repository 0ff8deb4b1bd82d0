// Tests the building-bus address texts and the scene and actor models.
#include "server/pbxpages/components/eib_models.h"

#include "server/pbxdata/pbx_eib_addresses.h"
#include "server/pbxpages/components/tests/list_model_fixture.h"

namespace
{

using EibModels = ListModelTest;

TEST(EibAddresses, ParsersReadBothFormsAndLimitTheParts)
{
    // The group parser takes slashes or dots, the physical parser dots only. Parts that are too
    // large are clamped one by one: 31/9/300 becomes 15/7/255, which is 32767. Text after the
    // third part is ignored, while a negative part, a missing part or a null text gives 0.
    struct {
        const char *text;
        int group, physical;
    } cases[] = {
        {"1/2/3", 2563, 0}, {"1.2.3", 2563, 4611},  {"-", 0, 0},
        {"", 0, 0},         {nullptr, 0, 0},        {"junk", 0, 0},
        {"1/2", 0, 0},      {"31/9/300", 32767, 0}, {"15.15.255", 32767, 65535},
        {"-1/2/3", 0, 0},   {"0/0/1", 1, 0},        {"3/0/0 (Hall)", 6144, 0},
    };
    for (const auto &c : cases) {
        // A null text can't be streamed into the trace, so it gets a printable substitute.
        SCOPED_TRACE(c.text ? c.text : "(none)");
        EXPECT_EQ(eib_parse_group_address(c.text), c.group);
        EXPECT_EQ(eib_parse_physical_address(c.text), c.physical);
    }
}

TEST_F(EibModels, GroupAddressTextNamesTheObject)
{
    set_values({{"#eib_objects", 4}});
    // The record keeps its name from byte 4 and its group address in bytes 29 and 30, low byte
    // first.
    std::vector<std::uint8_t> object(37, 0);
    object[0] = 1;
    std::memcpy(&object[4], "Hall", 4);
    object[29] = 2563 & 0xFF;
    object[30] = 2563 >> 8;
    put(74, 0, 1, object);
    std::memcpy(&object[4], "Entrance hall, west wing", 24);
    // Only the low byte changes, so the word goes from 0x0A03 to 0x0A05, which is 2565 or 1/2/5.
    // The 24 name bytes end at byte 27, and byte 28 is still zero and ends the name.
    object[29] = 0x05;
    put(74, 0, 2, object);
    // The name needs both a pool and an object with that address; otherwise the bare address is
    // returned. In the last case "1/2/5 (" takes 7 characters and the name 24, which makes 31 and
    // leaves no room for the closing bracket.
    struct {
        cfg_pool *pool;
        int word;
        const char *text;
    } cases[] = {{pool_, 2563, "1/2/3 (Hall)"},
                 {nullptr, 2563, "1/2/3"},
                 {pool_, 0, "-"},
                 {pool_, 2564, "1/2/4"},
                 {pool_, 2565, "1/2/5 (Entrance hall, west wing"}}; // 31 characters at most
    for (const auto &c : cases) {
        char *t = eib_group_address_text(c.pool, c.word);
        EXPECT_STREQ(t, c.text);
        // The caller owns the returned text and has to release it with jx_free.
        jx_free(t);
    }
    char *p = eib_physical_address_text(nullptr, 65535);
    EXPECT_STREQ(p, "15.15.255");
    jx_free(p);
}

// The scene's table as a list of record numbers (0xFFFF for empty slots).
std::vector<int> slots_of(const std::vector<std::uint8_t> &b)
{
    std::vector<int> out;
    // Slots are stored low byte first. A trailing odd byte is ignored, and an empty record gives
    // an empty list.
    for (std::size_t i = 0; i + 1 < b.size() && out.size() < 16; i += 2)
        out.push_back(b[i] | b[i + 1] << 8);
    return out;
}

// Runs adds and removals in sequence on scene 2, each step starting from the table the previous
// one left.
TEST_F(EibModels, AddAndRemoveKeepTheUsedSlotsFirst)
{
    // Record 0 belongs to another scene; new objects take the next free records.
    put(78, 0, 0, {10, 0, 1, 0, 3, 10});
    mvc_model *m = keep(eib_scene_model_new(nullptr, pool_, 2));
    EXPECT_EQ(mvc_model_row_count(m), 0); // no table yet
    // The slots column lists record numbers in row order. Removing row 0 of {1, 2, 3} frees record
    // 1 and moves the others up; the next add takes record 1, the lowest free one, but appends it
    // as the last row, giving {2, 3, 1}.
    struct step {
        const char *what;
        int add_kind;   // 0: remove remove_row instead
        int remove_row; // -1: none
        std::vector<int> slots;
    } steps[] = {
        {"add on/off", 10, -1, {1}},
        {"add value", 60, -1, {1, 2}},
        {"add on/off", 10, -1, {1, 2, 3}},
        {"remove first", 0, 0, {2, 3}},
        {"add reuses the freed record", 60, -1, {2, 3, 1}},
        {"remove middle", 0, 1, {2, 1}},
        {"remove last", 0, 1, {2}},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.add_kind)
            EXPECT_EQ(eib_scene_model_add(m, s.add_kind), 1);
        else
            EXPECT_EQ(mvc_model_remove_rows(m, s.remove_row, 1), 1);
        std::vector<int> expected = s.slots;
        // The table always has 16 slots, so the unused tail must read 0xFFFF.
        expected.resize(16, 0xFFFF);
        EXPECT_EQ(slots_of(bytes(75, 2, 2)), expected);
        EXPECT_EQ(mvc_model_row_count(m), static_cast<int>(s.slots.size()));
    }
    // Freed records are kind 0 again; the one of the other scene is untouched.
    EXPECT_EQ(bytes(78, 0, 3, 2), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(bytes(78, 0, 0, 6), (std::vector<std::uint8_t>{10, 0, 1, 0, 3, 10}));
    // Record 2 is the one left, and it was added with kind 60.
    EXPECT_EQ(cell(m, 0, 0), "60");
    EXPECT_EQ(eib_scene_model_add(m, 0), 0); // the list's "new entry" line adds nothing
    EXPECT_EQ(errors(), 0);
}

TEST_F(EibModels, FullSceneOrNoFreeRecordIsRefusedAndChangesNothing)
{
    // The first half fills all 16 slots of scene 0, so the seventeenth add fails although records
    // are still free.
    mvc_model *m = keep(eib_scene_model_new(nullptr, pool_, 0));
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(eib_scene_model_add(m, 10), 1);
    auto before = snapshot();
    EXPECT_EQ(eib_scene_model_add(m, 60), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(errors(), 1);

    // Now every one of the 256 records is in use, so scene 1 is refused for lack of a record even
    // though its own table is empty. The snapshot also shows that no table is created for it.
    for (int k = 0; k < 256; ++k)
        put(78, 0, k, {60, 0, 0, 0, 0, 0});
    mvc_model *other = keep(eib_scene_model_new(nullptr, pool_, 1));
    before = snapshot();
    EXPECT_EQ(eib_scene_model_add(other, 10), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(mvc_model_row_count(other), 0);
    // The earlier refusal was already counted above, so exactly one new error is expected here.
    EXPECT_EQ(errors(), 1);
}

TEST_F(EibModels, SceneCellsShowAndTakeValues)
{
    set_values({{"#eib_objects", 4}});
    // Six bytes hold two valid slots and an end mark, yet give no rows, because the table must be
    // 32 bytes long (16 slots of two bytes).
    put(75, 2, 0, {5, 0, 6, 0, 0xFF, 0xFF});
    put(78, 0, 5, {10, 0, 1, 0, 0x03, 0x0A});
    put(78, 0, 6, {60, 0, 40, 0, 0, 0});
    mvc_model *m = keep(eib_scene_model_new(nullptr, pool_, 0));
    // A table of another length counts as empty.
    EXPECT_EQ(mvc_model_row_count(m), 0);
    std::vector<std::uint8_t> table(32, 0xFF);
    table[0] = 5, table[1] = 0, table[2] = 6, table[3] = 0;
    put(75, 2, 0, table);
    ASSERT_EQ(mvc_model_row_count(m), 2);
    EXPECT_EQ(cell(m, 0, 0), "10");
    EXPECT_EQ(cell(m, 0, 1), "1/2/3");
    EXPECT_EQ(cell(m, 0, 2), "text_on_val_0x01");
    EXPECT_EQ(cell(m, 1, 2), "40");
    EXPECT_EQ(header(m, 0, 1), "cfg_eib_scene_object_addr");
    EXPECT_EQ(header(m, 0, 3), "(none)");

    cfgp_clean(pool_);
    // The cases build on each other: the value 0 written by "x" is still there when the address
    // changes. Row 1 holds a number, which is limited to 0..255, so 300 is stored as 255 and -5 as
    // 0. An address that can't be parsed is stored as 0.
    struct {
        int row, column;
        const char *text;
        int value_word; // bytes 2-3 afterwards
        int address;    // bytes 4-5 afterwards
        bool dirty;
    } cases[] = {
        {0, 2, "text_on_val_0x01", 1, 2563, false}, // unchanged: stays clean
        {0, 2, "text_on", 1, 2563, false},          // a leading part means on
        {0, 2, "x", 0, 2563, true},
        {0, 1, "1.2.4", 0, 2564, true},
        {0, 1, "junk", 0, 0, true},
        {1, 2, "300", 255, 0, true},
        {1, 2, "-5", 0, 0, true},
        {1, 0, "10", 0, 0, false}, // the kind is not editable
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.row) + "/" + std::to_string(c.column));
        // Cleaning before each post makes the dirty flag tell about this post alone.
        cfgp_clean(pool_);
        // The call returns 1 even when the cell is unchanged or not editable, so only the record
        // bytes and the dirty flag show whether something was written.
        EXPECT_EQ(set_text(m, c.row, c.column, c.text), 1);
        // The table put in above maps row 0 to record 5 and row 1 to record 6.
        const int k = c.row == 0 ? 5 : 6;
        auto r = bytes(78, 0, k, 6);
        EXPECT_EQ(r[2] | r[3] << 8, c.value_word);
        EXPECT_EQ(r[4] | r[5] << 8, c.address);
        EXPECT_EQ(dirty(78, 0, k), c.dirty);
    }
}

TEST_F(EibModels, ForgedRowsGiveAnErrorAndNoValue)
{
    mvc_model *scene = keep(eib_scene_model_new(nullptr, pool_, 0));
    mvc_model *actors = keep(eib_actor_model_new(nullptr, pool_));
    eib_scene_model_add(scene, 10);
    const auto before = snapshot();
    // The scene has one row and the actor list 16, so rows 1 and 16 are the first ones past the
    // end.
    struct {
        mvc_model *model;
        int row;
    } cases[] = {{scene, 1}, {scene, 600}, {scene, -1}, {actors, 16}, {actors, 600}, {actors, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(cell(c.model, c.row, 1), "(none)");
        // Reading and writing must each log one error of their own, so the count is checked after
        // both.
        EXPECT_EQ(errors(), 1);
        set_text(c.model, c.row, 1, "1/2/3");
        EXPECT_EQ(errors(), 1);
    }
    EXPECT_EQ(mvc_model_remove_rows(scene, 600, 1), 0);
    EXPECT_EQ(mvc_model_remove_rows(scene, 3, 1), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(EibModels, ActorCellsAndTheParameterOfAFunction)
{
    // The name field is bytes 0 to 24 and the address follows in bytes 25 and 26, low byte first.
    std::vector<std::uint8_t> r(35, 0);
    std::memcpy(r.data(), "Blind", 5);
    r[25] = 0x03, r[26] = 0x0A; // 1/2/3
    r[27] = 1;                  // active
    r[29] = 1;                  // function
    r[31] = 7;                  // parameter
    r[33] = 1;                  // trigger
    put(79, 0, 4, r);
    mvc_model *m = keep(eib_actor_model_new(nullptr, pool_));
    const char *expected[] = {"1", "Blind", "1/2/3", "1", "1", "7"};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(cell(m, 4, column), expected[column]) << column;
    EXPECT_EQ(header(m, 0, 2), "cfg_eib_actor_group_addr");
    EXPECT_EQ(cell(m, 0, 1), "");

    cfgp_clean(pool_);
    set_number(m, 4, 4, 1); // the same function keeps the parameter
    EXPECT_EQ(bytes(79, 0, 4, 35)[31], 7);
    EXPECT_FALSE(dirty(79, 0, 4));
    // A parameter belongs to its function, so choosing another function resets byte 31 to 0.
    set_number(m, 4, 4, 2);
    EXPECT_EQ(bytes(79, 0, 4, 35)[31], 0);
    EXPECT_EQ(bytes(79, 0, 4, 35)[29], 2);
    EXPECT_TRUE(dirty(79, 0, 4));

    set_text(m, 4, 1, "A name longer than the field");
    EXPECT_EQ(text(79, 0, 4), "A name longer than the f"); // 24 characters and the NUL
    set_text(m, 4, 2, "31/9/300");
    // The address is clamped part by part before it is stored, so the cell reads back the limited
    // value.
    EXPECT_EQ(cell(m, 4, 2), "15/7/255");
    // A row whose record is missing reads as zeros and is not created by an unchanged post.
    set_number(m, 9, 0, 0);
    EXPECT_TRUE(bytes(79, 0, 9).empty());
}

} // namespace

// Tests the batch-dialling and message-number models.
#include "server/pbxpages/components/batch_dial_models.h"

#include "server/pbxpages/components/tests/list_model_fixture.h"

namespace
{

// Fixture for both models. A message number's list is two eight-byte tables: 85/2 holds the entry
// number in each slot and 85/3 the slot's flags, bit 0 active and bit 1 forced. The entries are
// shared by all message numbers and lie in group 86: name in 0, number in 1, and a 12-byte record
// in 2.
class BatchDial : public ListModelTest
{
  protected:
    // Message number 3 with the entries given (slot order), flags as given.
    mvc_model *message(std::vector<int> entries, std::vector<std::uint8_t> flags = {})
    {
        // 0xFF marks an empty slot; zero would not do, as it is a valid entry number.
        std::vector<std::uint8_t> table(8, 0xFF);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            table[i] = static_cast<std::uint8_t>(entries[i]);
            std::vector<std::uint8_t> record(12, 0);
            // A nonzero first byte marks the entry as taken, so adding passes over it.
            record[0] = 1;
            record[6] = 0x80;
            put(86, 2, entries[i], record);
            put_text(86, 0, entries[i], ("Name " + std::to_string(entries[i])).c_str());
            put_text(86, 1, entries[i], ("0301" + std::to_string(entries[i])).c_str());
        }
        put(85, 2, 3, table);
        // Slots without a given flag get 0, so a test need only name the flags it cares about.
        flags.resize(8, 0);
        put(85, 3, 3, flags);
        return keep(batch_dial_model_new(nullptr, pool_, 3));
    }
};

TEST_F(BatchDial, AddingGivesAFreshEntryInTheFirstEmptySlot)
{
    // With entry 0 taken, the first free one is 1, which is the number expected in slot 0 below.
    put(86, 2, 0, {1, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}); // taken by another message number
    mvc_model *m = keep(batch_dial_model_new(nullptr, pool_, 3));
    EXPECT_EQ(mvc_model_row_count(m), 0); // no table: no entries
    EXPECT_EQ(batch_dial_model_add(m), 1);
    ASSERT_EQ(mvc_model_row_count(m), 1);
    EXPECT_EQ(bytes(85, 2, 3, 8), (std::vector<std::uint8_t>{1, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(bytes(86, 2, 1, 12), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(dirty(86, 2, 1));
    const char *expected[] = {"0", "0", "", "", "1", "0", "-", "-", ""};
    for (int column = 0; column < 8; ++column)
        EXPECT_EQ(cell(m, 0, column), expected[column]) << column;
    // Columns 0 to 7 exist; a cell past them reads "(none)", while its header is empty.
    EXPECT_EQ(cell(m, 0, 8), "(none)");
    EXPECT_EQ(header(m, 0, 8), "");
    EXPECT_EQ(header(m, 0, 6), "cfg_bd_entry_call_time");
}

// Adding needs both a free slot in the message number and a free entry in the shared records. Each
// shortage is set up alone, and each must leave the pool as it was and log one error.
TEST_F(BatchDial, FullMessageNumberOrNoFreeEntryIsRefused)
{
    mvc_model *m = message({0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_FALSE(mvc_model_can_insert(m));
    auto before = snapshot();
    EXPECT_EQ(batch_dial_model_add(m), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(errors(), 1);

    // Entries 0 to 7 were taken by message(), so this fills the remaining 24 of the 32.
    for (int e = 8; e < 32; ++e)
        put(86, 2, e, {1, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0});
    // Message number 4 has no table and so has free slots; only the lack of entries can refuse the
    // add.
    mvc_model *other = keep(batch_dial_model_new(nullptr, pool_, 4));
    before = snapshot();
    EXPECT_EQ(batch_dial_model_add(other), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(mvc_model_row_count(other), 0);
    // Again 1 and not 2: errors() counts from its previous call.
    EXPECT_EQ(errors(), 1);
}

// Zero switches the call time off, and text that is no number counts as zero. Other values are
// brought into 5 to 120, so 3 becomes 5 and 500 becomes 120.
TEST_F(BatchDial, CallTimeIsBroughtIntoRange)
{
    mvc_model *m = message({4});
    struct {
        const char *posted;
        int stored;
        const char *shown;
    } cases[] = {{"3", 5, "5 text_s_short"},      {"500", 120, "120 text_s_short"}, {"0", 0, "-"},
                 {"60", 60, "60 text_s_short"},   {"1", 5, "5 text_s_short"},       {"junk", 0, "-"},
                 {"120", 120, "120 text_s_short"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.posted);
        EXPECT_EQ(set_text(m, 0, 6, c.posted), 1);
        const auto r = bytes(86, 2, 4, 12);
        // The call time is a 16-bit value with its low byte first, in bytes 4 and 5 of the record.
        EXPECT_EQ(r[4] | r[5] << 8, c.stored);
        EXPECT_EQ(cell(m, 0, 6), c.shown);
    }
}

// The steps build on each other and must stay in order. Entry 9 starts active with a call count of
// 0; forcing it turns flag 1 into 3 and the count into 10. Once the count is edited to 4, neither
// forcing again nor taking the force away changes it.
TEST_F(BatchDial, ForcingSetsTheCallCountOnce)
{
    mvc_model *m = message({2, 9}, {0, 1});
    struct {
        int row, column, value;
        std::vector<std::uint8_t> flags;
        int count_of_9;
    } steps[] = {
        {1, 1, 1, {0, 3}, 10}, // forced now: ten calls
        {1, 5, 4, {0, 3}, 4},  // the count is edited
        {1, 1, 1, {0, 3}, 4},  // forced again: the count stays
        {1, 1, 0, {0, 1}, 4},  // not forced: stays too
        {1, 0, 0, {0, 0}, 4},  // not active
        {0, 0, 1, {1, 0}, 4},
    };
    for (const auto &s : steps) {
        set_number(m, s.row, s.column, s.value);
        auto flags = s.flags;
        flags.resize(8, 0);
        EXPECT_EQ(bytes(85, 3, 3, 8), flags);
        // Byte 2 of the record is the call count; it belongs to entry 9, while the flags belong to
        // the slot.
        EXPECT_EQ(bytes(86, 2, 9, 12)[2], s.count_of_9);
    }
}

TEST_F(BatchDial, TextsServiceAndPin)
{
    mvc_model *m = message({6});
    EXPECT_EQ(cell(m, 0, 2), "Name 6");
    EXPECT_EQ(cell(m, 0, 3), "03016");
    // The umlaut is a single Latin-1 byte and must come back unchanged.
    set_text(m, 0, 2, "M\xfcller");
    set_text(m, 0, 3, "0049301234");
    set_number(m, 0, 4, 3);
    EXPECT_EQ(cell(m, 0, 2), "M\xfcller");
    EXPECT_EQ(text(86, 1, 6), "0049301234");
    EXPECT_EQ(cell(m, 0, 4), "3");
    // The PIN is written, never shown; its mask keeps it.
    set_text(m, 0, 7, "123456");
    // Byte 0 is the service set above. The PIN has bytes 7 to 11, four digits and a closing zero,
    // so "123456" is cut to "1234".
    EXPECT_EQ(bytes(86, 2, 6, 12),
              (std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0x80, '1', '2', '3', '4', 0}));
    EXPECT_EQ(cell(m, 0, 7), "****");
    // Clears the marks of the earlier writes, so that the dirty check below sees only what posting
    // the mask does.
    cfgp_clean(pool_);
    set_text(m, 0, 7, "****");
    EXPECT_EQ(bytes(86, 2, 6, 12)[7], '1');
    EXPECT_FALSE(dirty(86, 2, 6));
    // An empty text, unlike the mask, deletes the PIN.
    set_text(m, 0, 7, "");
    EXPECT_EQ(cell(m, 0, 7), "-");
    EXPECT_NE(batch_dial_row_entry(m, nullptr), batch_dial_entry_record(pool_, 6));
    mvc_index index{m, 0, 0};
    EXPECT_EQ(batch_dial_row_entry(m, &index), batch_dial_entry_record(pool_, 6));
    // Entries run from 0 to 31, so 32 is the first number without a record.
    EXPECT_EQ(batch_dial_entry_record(pool_, 32), nullptr);
}

// Removing row 1 of 4, 7, 9 clears the record and texts of entry 7 and closes the gap in both
// tables. Entry 9 moves to slot 1 together with its flags 3; if only one table moved, it would
// take over the flags of the removed entry.
TEST_F(BatchDial, RemovingFreesTheEntryAndMovesTheLaterOnesUp)
{
    mvc_model *m = message({4, 7, 9}, {0, 1, 3});
    EXPECT_EQ(mvc_model_remove_rows(m, 1, 1), 1);
    EXPECT_EQ(bytes(85, 2, 3, 8), (std::vector<std::uint8_t>{4, 9, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(bytes(85, 3, 3, 8), (std::vector<std::uint8_t>{0, 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(86, 2, 7, 12), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(text(86, 0, 7), "");
    EXPECT_EQ(text(86, 1, 7), "");
    EXPECT_EQ(cell(m, 1, 1), "1"); // the third entry kept its forced flag
    EXPECT_EQ(cell(m, 1, 2), "Name 9");
    // Two rows are left, so row 2 no longer exists.
    EXPECT_EQ(mvc_model_remove_rows(m, 2, 1), 0);
    // Two rows at once are refused, even though both exist.
    EXPECT_EQ(mvc_model_remove_rows(m, 0, 2), 0);
    EXPECT_EQ(batch_dial_model_add(m), 1);
    // The lowest free entry is taken, 0, and not the 7 just freed.
    EXPECT_EQ(bytes(85, 2, 3, 8)[2], 0); // entry 0 was free
}

// Each step starts from the result of the one before. Moving row 1 up turns 4, 7, 9 into 7, 4, 9
// and the flags 1, 2, 0 into 2, 1, 0; moving row 1 down then gives 7, 9, 4 and 2, 0, 1.
TEST_F(BatchDial, MovingExchangesEntriesWithTheirFlags)
{
    mvc_model *m = message({4, 7, 9}, {1, 2, 0});
    struct {
        int row;
        bool up;
        std::vector<std::uint8_t> table, flags;
    } steps[] = {
        {0, true, {4, 7, 9}, {1, 2, 0}},  // the first cannot move up
        {2, false, {4, 7, 9}, {1, 2, 0}}, // the last cannot move down
        {5, true, {4, 7, 9}, {1, 2, 0}},  // no such row
        {1, true, {7, 4, 9}, {2, 1, 0}},  {1, false, {7, 9, 4}, {2, 0, 1}},
    };
    // Counts the model's resets, to show that a refused move does not announce a change.
    signal_recorder resets;
    s_object_connect(&m->base, "model_reset", &resets.base, "record");
    for (const auto &s : steps) {
        mvc_index index{m, s.row, 0};
        s_object_call_slot(&m->base, s.up ? "move_up" : "move_down", nullptr, &index);
        auto table = s.table, flags = s.flags;
        table.resize(8, 255);
        flags.resize(8, 0);
        EXPECT_EQ(bytes(85, 2, 3, 8), table);
        EXPECT_EQ(bytes(85, 3, 3, 8), flags);
    }
    EXPECT_EQ(resets.count, 2); // only the two moves that happened
}

TEST_F(BatchDial, ForgedRowsGiveAnErrorAndTheModelGoesOn)
{
    mvc_model *m = message({4});
    const auto before = snapshot();
    // Row 1 is the first empty slot and 7 the last one; 600 and -1 lie outside the table. All four
    // must be refused alike, with one error for each access.
    for (int row : {1, 7, 600, -1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(m, row, 2), "(none)");
        EXPECT_EQ(errors(), 1);
        set_text(m, row, 2, "forged");
        EXPECT_EQ(errors(), 1);
        mvc_index index{m, row, 0};
        EXPECT_EQ(batch_dial_row_entry(m, &index), nullptr);
        EXPECT_EQ(errors(), 1);
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(cell(m, 0, 2), "Name 4");
}

// The ten texts are at 88/0, indexed from 0, while the row headers count from 1.
TEST_F(BatchDial, MessageNumbersHaveTenRowsWithTheirTexts)
{
    put_text(88, 0, 9, "Fire");
    mvc_model *m = keep(message_number_model_new(nullptr, pool_));
    EXPECT_EQ(header(m, MVC_ROW_HEADERS, 0), "cfg_msg_no 1");
    EXPECT_EQ(header(m, MVC_ROW_HEADERS, 9), "cfg_msg_no 10");
    EXPECT_EQ(header(m, MVC_COLUMN_HEADERS, 0), "cfg_msg_text");
    EXPECT_EQ(header(m, MVC_COLUMN_HEADERS, 1), "(none)");
    EXPECT_EQ(cell(m, 9, 0), "Fire");
    EXPECT_EQ(cell(m, 0, 0), "");
    EXPECT_EQ(cell(m, 0, 1), "(none)");
    set_text(m, 2, 0, "Burglary");
    EXPECT_EQ(text(88, 0, 2), "Burglary");
    EXPECT_TRUE(dirty(88, 0, 2));
    EXPECT_EQ(cell(m, 10, 0), "(none)");
    // One error for all the reads above: row 10 is logged, the missing column 1 is not.
    EXPECT_EQ(errors(), 1);
}

} // namespace

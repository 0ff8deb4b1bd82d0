// Tests the phone-book list models: rows, filter, sort, keypad text,
// adding and removing entries and numbers, the default number.
#include "server/pbxpages/components/pb2_models.h"

#include "server/pbxdata/pbx_phonebook.h"
#include "server/pbxpages/components/tests/list_model_fixture.h"

namespace
{

// Entries are written to the pool first, then a contact model is created over it and its rows are
// compared column by column. A number model is made from a contact that the contact model hands
// out, so it shows the numbers of that one entry. Adding, removing and setting the default go
// through named slots or model calls, and the tests then check the stored bytes, the signals and
// the logged errors. Refused operations are checked with a snapshot of the whole pool.
class Pb2Models : public ListModelTest
{
  protected:
    void SetUp() override
    {
        // The base fixture creates pool_, so the layout and the capacity of 500 can be set only
        // after it. Both must be in place before a model is made.
        ListModelTest::SetUp();
        const std::uint8_t layout[5] = {31, 0, 32, 0, 1};
        std::memcpy(pool_->description->phonebook_layout, layout, 5);
        set_values({{"#pb", 500}});
    }
    // Entry i with one default number of the same index.
    void entry(int i, const char *name, const char *number = "0301")
    {
        put_text(31, 0, i, name);
        // The record starts with the contact index, low byte first, followed by the number's type
        // and its default mark. Entry 300 would start with 0x2C, 0x01. A free slot has 0xFF in
        // both index bytes.
        put(32, 1, i, {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8), 16, 1});
        put_text(32, 0, i, number);
    }
    std::vector<std::string> column(mvc_model *m, int c)
    {
        // Keeps the order of the model's rows, so comparing the result also checks the sorting.
        std::vector<std::string> out;
        for (int r = 0; r < mvc_model_row_count(m); ++r)
            out.push_back(cell(m, r, c));
        return out;
    }
};

TEST_F(Pb2Models, FilterByNameOrIndex)
{
    entry(0, "MUELLER");
    entry(3, "Mu");
    entry(5, "Meier");
    entry(12, "Mueller");
    entry(20, "Schmidt");
    put_text(31, 0, 30, ""); // an empty name is no entry
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    // A name filter is stored with a star added and matches from the start of the name without
    // regard to case, so "mue" finds MUELLER and Mueller but not "Mu". A filter that starts with #
    // looks for an index and gets no star. A lone # shows everything, and one without a number
    // finds nothing. Rows are sorted with regard to case, which puts MUELLER before Meier.
    struct {
        const char *filter, *stored;
        std::vector<std::string> names;
    } cases[] = {
        {"mue", "mue*", {"MUELLER", "Mueller"}},
        {"", "", {"MUELLER", "Meier", "Mu", "Mueller", "Schmidt"}},
        {"#12", "#12", {"Mueller"}},
        {"#", "#", {"MUELLER", "Meier", "Mu", "Mueller", "Schmidt"}},
        {"m?ier", "m?ier*", {"Meier"}},
        {"mu", "mu*", {"MUELLER", "Mu", "Mueller"}},
        {"#99", "#99", {}},
        {"#x", "#x", {}},
        {"s*x", "s*x*", {"Schmidt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        // The same model is used for all cases, so a new filter must also bring back rows that the
        // previous one had hidden.
        pb2_contact_model_set_filter(m, c.filter);
        EXPECT_STREQ(pb2_contact_model_filter(m), c.stored);
        EXPECT_EQ(column(m, 1), c.names);
    }
    pb2_contact_model_set_filter(m, "#12");
    // The index is shown with three digits, although the filter is typed without the leading zero.
    EXPECT_EQ(column(m, 0), (std::vector<std::string>{"#012"}));
    EXPECT_EQ(header(m, 0, 2), "cfg_vanity");
    // A section beyond the last column has no header value.
    EXPECT_EQ(header(m, 0, 5), "(none)");
}

TEST_F(Pb2Models, EqualNamesBothAppearAndOwnerShows)
{
    // Written in an order that differs from both the names and the indexes, so the sorting has to
    // do the work. Equal names follow each other by index.
    entry(8, "Zoe");
    entry(2, "Anna");
    entry(4, "Anna");
    // Only entry 4 gets an owner element; the others have none and show 0.
    put(31, 1, 4, {3, 0, 0});
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    EXPECT_EQ(column(m, 0), (std::vector<std::string>{"#002", "#004", "#008"}));
    EXPECT_EQ(column(m, 3), (std::vector<std::string>{"0", "3", "0"}));
}

TEST_F(Pb2Models, KeypadTextTypesUntilTheEntryIsAlone)
{
    entry(0, "Anna Berg");
    entry(1, "Anna Bell");
    entry(2, "Bob");
    entry(3, "Anna");
    entry(4, "Christopher Columbus");
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    // Rows sorted by name: Anna, Anna Bell, Anna Berg, Bob, Christopher Columbus.
    EXPECT_EQ(column(m, 2), (std::vector<std::string>{"ANNA (!)", "ANNA_BEL", "ANNA_BER", "BOB", "CH"}));
    // Added behind the model's back; setting the filter makes it read the pool again.
    entry(5, "Christopher Colt");
    pb2_contact_model_set_filter(m, "chr");
    // Both texts end after 15 characters, before the two names part: the next letters, T and U,
    // share key 8.
    EXPECT_EQ(column(m, 2), (std::vector<std::string>{"CHRISTOPHER_COL", "CHRISTOPHER_COL"}));
}

TEST_F(Pb2Models, AddedEntryIsAnnouncedAndFoundByItsIndexText)
{
    entry(0, "Anna");
    entry(1, "Bob");
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    signal_recorder added;
    ASSERT_EQ(s_object_connect(&m->base, "added_entry", &added.base, "record"), 1);
    s_object_call_slot(&m->base, "add_entry", nullptr, nullptr);
    // Indexes 0 and 1 are taken, so the new entry gets 2. The text has the form of an index
    // filter, so it can be used as one directly.
    ASSERT_EQ(added.texts, (std::vector<std::string>{"#002"}));
    pb2_contact_model_set_filter(m, added.texts[0].c_str());
    ASSERT_EQ(mvc_model_row_count(m), 1);
    EXPECT_EQ(cell(m, 0, 1), "cfg_pb2_new_name");
    pb2_contact *c = pb2_contact_model_contact(m, 0);
    ASSERT_EQ(c->numbers.size(), 1u);
    // The new entry also takes the first free number slot, which is 2 as well because each
    // existing entry holds one.
    EXPECT_EQ(c->numbers[0]->number_index, 2);
    EXPECT_EQ(bytes(32, 1, 2, 4), (std::vector<std::uint8_t>{2, 0, 16, 1}));
    EXPECT_TRUE(dirty(31, 1, 2));
}

TEST_F(Pb2Models, FullPhoneBookRefusesToAddAndLeavesThePool)
{
    // Each entry also takes the number slot of its own index, so contacts and numbers run out
    // together.
    for (int i = 0; i < 500; ++i)
        entry(i, "X");
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    signal_recorder added;
    s_object_connect(&m->base, "added_entry", &added.base, "record");
    // Taken after the model was made, so the comparison covers the refused call alone.
    const auto before = snapshot();
    EXPECT_EQ(pb2_contact_model_add(m), -1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(added.count, 0);
    EXPECT_EQ(errors(), 1);
    EXPECT_EQ(mvc_model_row_count(m), 500);

    // Free contact slots but every number slot taken: refused as well.
    put_text(31, 0, 499, "");
    const auto numbers_full = snapshot();
    EXPECT_EQ(pb2_contact_model_add(m), -1);
    // The free contact slot must not be filled before the lack of a number is noticed, or half an
    // entry would remain.
    EXPECT_EQ(snapshot(), numbers_full);
    EXPECT_EQ(errors(), 1);
}

TEST_F(Pb2Models, RemovingSeveralRowsClearsEveryOne)
{
    entry(0, "A");
    entry(1, "B");
    entry(2, "C");
    entry(3, "D");
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    signal_recorder removed;
    s_object_connect(&m->base, "rows_removed", &removed.base, "record");
    // Takes a first row and a count, so this removes B and C. One signal reports both.
    EXPECT_EQ(mvc_model_remove_rows(m, 1, 2), 1);
    EXPECT_EQ(removed.count, 1);
    EXPECT_EQ(column(m, 1), (std::vector<std::string>{"A", "D"}));
    // The names sort in the order of their indexes here, so rows 1 and 2 are also entries 1 and 2.
    for (int i : {1, 2}) {
        EXPECT_EQ(text(31, 0, i), "");
        EXPECT_EQ(bytes(32, 1, i, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    }
    // Two rows are left, and rows 1 and 2 would reach past the end. The call is refused as a whole
    // instead of removing row 1.
    EXPECT_EQ(mvc_model_remove_rows(m, 1, 2), 0); // beyond the rows
    EXPECT_EQ(mvc_model_remove_rows(m, 500, 1), 0);
    EXPECT_EQ(column(m, 1), (std::vector<std::string>{"A", "D"}));
}

TEST_F(Pb2Models, ContactCellsAreEdited)
{
    entry(6, "Old");
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    // Cleared so that the dirty mark checked below comes from the edit and not from writing the
    // entry.
    cfgp_clean(pool_);
    // The byte 0xFC is the umlaut in Latin-1; it must be stored and read back unchanged.
    EXPECT_EQ(set_text(m, 0, 1, "M\xfcller"), 1);
    EXPECT_EQ(set_number(m, 0, 3, 12), 1);
    EXPECT_EQ(bytes(31, 1, 6, 3), (std::vector<std::uint8_t>{12, 0, 0}));
    EXPECT_TRUE(dirty(31, 0, 6));
    // A second model has nothing but the pool to read from, so it shows that the edits were stored
    // and not just kept in the first model.
    mvc_model *fresh = keep(pb2_contact_model_new(nullptr, pool_));
    EXPECT_EQ(cell(fresh, 0, 1), "M\xfcller");
    EXPECT_EQ(cell(fresh, 0, 3), "12");
}

TEST_F(Pb2Models, ForgedRowGivesAnErrorAndTheServerGoesOn)
{
    entry(0, "Anna");
    mvc_model *m = keep(pb2_contact_model_new(nullptr, pool_));
    pb2_contact *c = pb2_contact_model_contact(m, 0);
    mvc_model *numbers = keep(pb2_number_model_new(nullptr, c));
    const auto before = snapshot();
    for (mvc_model *model : {m, numbers}) {
        // One row far beyond the end, the first one past the single row, and a negative one.
        for (int row : {600, 1, -1}) {
            SCOPED_TRACE(row);
            EXPECT_EQ(cell(model, row, 1), "(none)");
            // Asked after each operation, because equal messages are logged once and two failures
            // in a row could not be told from one.
            EXPECT_EQ(errors(), 1);
            EXPECT_EQ(set_text(model, row, 1, "forged"), 0);
            EXPECT_EQ(errors(), 1);
        }
    }
    EXPECT_EQ(pb2_contact_model_contact(m, 600), nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(cell(m, 0, 1), "Anna");
}

TEST_F(Pb2Models, NumbersOfAnEntry)
{
    entry(0, "Anna", "111");
    mvc_model *contacts = keep(pb2_contact_model_new(nullptr, pool_));
    pb2_contact *c = pb2_contact_model_contact(contacts, 0);
    mvc_model *m = keep(pb2_number_model_new(nullptr, c));
    EXPECT_EQ(mvc_model_row_count(m), 1);
    // Refused without a change, so an entry does not lose its last number.
    EXPECT_EQ(mvc_model_remove_rows(m, 0, 1), 0); // the only number stays
    EXPECT_FALSE(mvc_model_can_remove(m, 0));
    EXPECT_EQ(bytes(32, 1, 0, 4), (std::vector<std::uint8_t>{0, 0, 16, 1}));

    s_object_call_slot(&m->base, "add_entry", nullptr, nullptr);
    s_object_call_slot(&m->base, "add_entry", nullptr, nullptr);
    ASSERT_EQ(mvc_model_row_count(m), 3);
    // A new number belongs to contact 0 but starts with type 0 and without the default mark, since
    // the first number already has it.
    EXPECT_EQ(bytes(32, 1, 1, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(column(m, 0), (std::vector<std::string>{"16", "0", "0"}));
    EXPECT_EQ(column(m, 2), (std::vector<std::string>{"1", "0", "0"}));
    set_text(m, 1, 1, "222");
    set_number(m, 1, 0, 17);
    EXPECT_EQ(text(32, 0, 1), "222");
    EXPECT_EQ(bytes(32, 1, 1, 4)[2], 17);

    // The default moves with "set_default" and when the default is removed.
    cfgp_clean(pool_);
    mvc_index second{m, 1, 2};
    s_object_call_slot(&m->base, "set_default", nullptr, &second);
    EXPECT_EQ(column(m, 2), (std::vector<std::string>{"0", "1", "0"}));
    // Moving the default rewrites two records: the old one loses the mark and the new one gets it.
    EXPECT_TRUE(dirty(32, 1, 0) && dirty(32, 1, 1));
    cfgp_clean(pool_);
    s_object_call_slot(&m->base, "set_default", nullptr, &second);
    // Setting the number that is already the default must not mark the pool as changed.
    EXPECT_FALSE(cfgp_is_dirty(pool_));
    EXPECT_EQ(mvc_model_remove_rows(m, 1, 1), 1);
    // The default number 222 was removed; the mark goes to the first number that is left, 111.
    EXPECT_EQ(column(m, 1), (std::vector<std::string>{"111", ""}));
    EXPECT_EQ(column(m, 2), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(bytes(32, 1, 1, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(text(32, 0, 1), "");
}

TEST_F(Pb2Models, ClassicEntryKeepsExactlyOneNumber)
{
    const std::uint8_t layout[5] = {30, 0, 30, 1, 0};
    // Replaces the layout from SetUp, and must do so before the contact model is created.
    std::memcpy(pool_->description->phonebook_layout, layout, 5);
    put_text(30, 0, 3, "Bert");
    put_text(30, 1, 3, "0301234");
    mvc_model *contacts = keep(pb2_contact_model_new(nullptr, pool_));
    ASSERT_EQ(mvc_model_row_count(contacts), 1);
    mvc_model *m = keep(pb2_number_model_new(nullptr, pb2_contact_model_contact(contacts, 0)));
    EXPECT_EQ(column(m, 1), (std::vector<std::string>{"0301234"}));
    EXPECT_FALSE(mvc_model_can_insert(m));
    // Here 0 comes with an unchanged row count, so nothing was added.
    EXPECT_EQ(pb2_number_model_add(m), 0);
    EXPECT_EQ(mvc_model_remove_rows(m, 0, 1), 0);
    EXPECT_EQ(mvc_model_row_count(m), 1);
    // A new classic entry uses its contact index for its number.
    EXPECT_EQ(pb2_contact_model_add(contacts), 0);
    EXPECT_EQ(text(30, 0, 0), "cfg_pb2_new_name");
    EXPECT_EQ(text(30, 1, 0), "");
    // The number exists as an empty text of one byte, its terminating zero.
    EXPECT_EQ(cfgp_find(pool_, 30, 1, 0)->dl, 1);
}

} // namespace

// Tests the phone-book objects in both layouts: load, store, the dirty
// marks, removing numbers with the default, and the free-slot searches.
#include "server/pbxdata/pbx_phonebook.h"

#include "server/pbxpages/components/tests/list_model_fixture.h"

namespace
{

// Fixture for both layouts. In the extended one a number points to its contact, not the other way
// round, so loading a contact means walking the links. The tests load a pb2_contact, change it and
// compare the pool elements; the name and number edits reach the pool through pb2_contact_store().
class Phonebook : public ListModelTest
{
  protected:
    void extended()
    {
        // Names are in group 31, subgroup 0, and number texts in group 32, subgroup 0. Subgroup 1
        // of each holds the contact data and the links.
        const std::uint8_t layout[5] = {31, 0, 32, 0, 1};
        std::memcpy(pool_->description->phonebook_layout, layout, 5);
    }
    void classic()
    {
        // Name and number share group 30 and differ in the subgroup, so one index serves both.
        const std::uint8_t layout[5] = {30, 0, 30, 1, 0};
        std::memcpy(pool_->description->phonebook_layout, layout, 5);
    }
    // Writes a four-byte link: the contact index with its low byte first, then type and flags. Bit
    // 0 of the flags marks the default number, and a contact of 0xFFFF marks a free slot.
    void link(int number, int contact, int type, int flags)
    {
        put(32, 1, number,
            {static_cast<std::uint8_t>(contact & 0xFF), static_cast<std::uint8_t>(contact >> 8),
             static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(flags)});
    }
    // Contact 7 "Anna" (owner 0x0102) with numbers 3 (default), 5 and 9.
    pb2_contact *anna()
    {
        extended();
        put_text(31, 0, 7, "Anna");
        // The owner is stored low byte first, so 2, 1 reads as 0x0102. The third byte is the one
        // loaded into extra.
        put(31, 1, 7, {2, 1, 0x40});
        link(3, 7, 16, 1);
        link(5, 7, 1, 0);
        link(9, 7, 2, 0);
        link(4, 8, 16, 1); // another contact's
        put_text(32, 0, 3, "111");
        put_text(32, 0, 5, "555");
        put_text(32, 0, 9, "999");
        // Clears the marks left by the setup, so that a dirty element in a test comes from the
        // call under test. The caller frees the returned contact.
        cfgp_clean(pool_);
        pb2_contact *c = pb2_contact_new(pool_, 7);
        pb2_contact_load(c);
        return c;
    }
    std::vector<int> number_indexes(const pb2_contact *c)
    {
        std::vector<int> out;
        for (const pb2_number *n : c->numbers)
            out.push_back(n->number_index);
        return out;
    }
};

TEST_F(Phonebook, ExtendedContactLoadsItsNumbersInIndexOrder)
{
    pb2_contact *c = anna();
    EXPECT_STREQ(pb2_contact_name(c), "Anna");
    EXPECT_EQ(pb2_contact_owner(c), 0x0102);
    EXPECT_EQ(c->extra, 0x40);
    EXPECT_EQ(number_indexes(c), (std::vector<int>{3, 5, 9}));
    EXPECT_STREQ(pb2_number_text(c->numbers[2]), "999");
    EXPECT_EQ(pb2_number_type(c->numbers[1]), 1);
    EXPECT_EQ(pb2_number_is_default(c->numbers[0]) & 1, 1);
    // The walk created every missing link as a free slot, and nothing is dirty.
    EXPECT_EQ(bytes(32, 1, 0, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0, 0}));
    EXPECT_FALSE(cfgp_is_dirty(pool_));
    pb2_contact_free(c);
}

// Storing compares with the pool and writes what differs, so the first store, with nothing
// changed, leaves the pool clean.
TEST_F(Phonebook, StoringMarksOnlyWhatChanged)
{
    pb2_contact *c = anna();
    pb2_contact_store(c);
    EXPECT_FALSE(cfgp_is_dirty(pool_));
    struct {
        const char *what;
        void (*change)(pb2_contact *);
        // Group and subgroup are packed into one number: 311 is group 31, subgroup 1, and is split
        // again by / 10 and % 10.
        std::vector<std::pair<int, int>> dirty; // (group, index) of subgroup-1 or text elements
    } cases[] = {
        {"owner", [](pb2_contact *c) { pb2_contact_set_owner(c, 5); }, {{311, 7}}},
        {"number text", [](pb2_contact *c) { pb2_number_set_text(c->numbers[1], "556"); }, {{320, 5}}},
        {"number type", [](pb2_contact *c) { pb2_number_set_type(c->numbers[2], 17); }, {{321, 9}}},
        {"name", [](pb2_contact *c) { pb2_contact_set_name(c, "Anne"); }, {{310, 7}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The changes pile up on the same contact. Cleaning before each one leaves just the newest
        // to be marked.
        cfgp_clean(pool_);
        k.change(c);
        pb2_contact_store(c);
        for (const auto &[code, index] : k.dirty)
            EXPECT_TRUE(dirty(code / 10, code % 10, index));
        // Counts the dirty elements of the whole pool, which catches a mark on an element that the
        // case does not list.
        int count = 0;
        cfgp_iter it = cfgp_iterate(pool_);
        while (cfg_data *e = cfgp_iter_next(&it))
            count += (e->flags & CFGDATA_DIRTY) ? 1 : 0;
        EXPECT_EQ(count, static_cast<int>(k.dirty.size()));
    }
    pb2_contact_free(c);
}

TEST_F(Phonebook, RemovingTheDefaultMovesItToTheNewFirstNumber)
{
    pb2_contact *c = anna();
    pb2_contact_remove_number(c, 0);
    pb2_contact_store(c);
    EXPECT_EQ(number_indexes(c), (std::vector<int>{5, 9}));
    // Freeing a link overwrites just the contact index; type 16 and the default flag stay in the
    // slot. Code that looks for defaults must therefore check the contact first.
    EXPECT_EQ(bytes(32, 1, 3, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 16, 1}));
    EXPECT_EQ(text(32, 0, 3), "");
    EXPECT_EQ(bytes(32, 1, 5, 4), (std::vector<std::uint8_t>{7, 0, 1, 1}));
    EXPECT_EQ(bytes(32, 1, 9, 4), (std::vector<std::uint8_t>{7, 0, 2, 0}));
    // Slot 0 was never used, so it is found before the freed slot 3.
    EXPECT_EQ(pb2_first_free_number(pool_), 0);
    // Removing a number that is not the default leaves the default.
    pb2_contact_remove_number(c, 1);
    // The argument is a position in the list, not a pool index. With number 3 gone, position 1 is
    // number 9, and number 5 keeps the default.
    EXPECT_EQ(bytes(32, 1, 5, 4)[3], 1);
    pb2_contact_free(c);
}

TEST_F(Phonebook, SettingTheDefaultClearsItOnTheOthers)
{
    pb2_contact *c = anna();
    pb2_contact_set_default_number(c, c->numbers[0]); // already the default
    EXPECT_FALSE(cfgp_is_dirty(pool_));
    // This goes straight into the pool without a store. The old and the new default are both
    // marked dirty, while number 9, whose flag does not change, is not.
    pb2_contact_set_default_number(c, c->numbers[1]);
    EXPECT_EQ(bytes(32, 1, 3, 4)[3], 0);
    EXPECT_EQ(bytes(32, 1, 5, 4)[3], 1);
    EXPECT_TRUE(dirty(32, 1, 3));
    EXPECT_TRUE(dirty(32, 1, 5));
    EXPECT_FALSE(dirty(32, 1, 9));
    pb2_contact_free(c);
}

TEST_F(Phonebook, ClearingFreesNameAndNumberSlots)
{
    pb2_contact *c = anna();
    // Clearing also works on the pool directly, with no store after it.
    pb2_contact_clear(c);
    EXPECT_EQ(text(31, 0, 7), "");
    for (int n : {3, 5, 9}) {
        EXPECT_EQ(bytes(32, 1, n, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
        EXPECT_EQ(text(32, 0, n), "");
    }
    EXPECT_EQ(bytes(32, 1, 4, 2), (std::vector<std::uint8_t>{8, 0})); // another contact's
    EXPECT_EQ(pb2_first_free_contact(pool_), 0);
    pb2_contact_free(c);
}

TEST_F(Phonebook, FreeSlotSearches)
{
    extended();
    EXPECT_EQ(pb2_first_free_contact(pool_), 0);
    EXPECT_EQ(cfgp_find(pool_, 32, 1, 0), nullptr);
    EXPECT_EQ(pb2_first_free_number(pool_), 0);
    EXPECT_NE(cfgp_find(pool_, 32, 1, 0), nullptr); // created free on the way
    put_text(31, 0, 0, "A");
    // An empty name counts as free, so the contact search stops at slot 1.
    put_text(31, 0, 1, "");
    link(0, 0, 16, 1);
    EXPECT_EQ(pb2_first_free_contact(pool_), 1);
    EXPECT_EQ(pb2_first_free_number(pool_), 1);
    // With slots 0 to 499 taken both searches must give PB2_NONE and not 500. Indexes from 256 on
    // also use the high byte of the link.
    for (int i = 0; i < 500; ++i) {
        put_text(31, 0, i, "X");
        link(i, i, 16, 1);
    }
    EXPECT_EQ(pb2_first_free_contact(pool_), PB2_NONE);
    EXPECT_EQ(pb2_first_free_number(pool_), PB2_NONE);
}

TEST_F(Phonebook, ClassicEntryHasOneNumberAndNoLinks)
{
    classic();
    put_text(30, 0, 4, "Bert");
    put_text(30, 1, 4, "0301234");
    pb2_contact *c = pb2_contact_new(pool_, 4);
    pb2_contact_load(c);
    ASSERT_EQ(number_indexes(c), (std::vector<int>{4}));
    EXPECT_STREQ(pb2_number_text(c->numbers[0]), "0301234");
    pb2_number_set_text(c->numbers[0], "0305678");
    // This layout has no element for the owner, so storing it must not create one; the count of
    // two below checks that.
    pb2_contact_set_owner(c, 3);
    pb2_contact_store(c);
    EXPECT_EQ(text(30, 1, 4), "0305678");
    // Taken before the search so that the comparison at the end shows whether it wrote anything.
    auto elements = snapshot();
    EXPECT_EQ(elements.size(), 2u); // name and number only
    // The free-number search reads the number texts, never writes links into them.
    EXPECT_EQ(pb2_first_free_number(pool_), 0);
    EXPECT_EQ(snapshot(), elements);
    pb2_contact_free(c);
}

} // namespace

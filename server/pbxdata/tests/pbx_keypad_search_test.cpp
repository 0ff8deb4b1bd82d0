// Tests the phone book searched with a phone's dial keys.
#include "server/pbxdata/pbx_keypad_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// The letters of the dial keys, written out independently of the code.
char key_of_letter(char c)
{
    // Indexed by the distance from A: S is 18 places on and finds '7'. Lower-case letters are
    // folded here, whereas keypad_key puts 'a' on key 1. The '?' at the end equals no key, so an
    // unknown character cannot match a digit.
    static const std::string keys = "22233344455566677778889999";
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return keys[static_cast<std::size_t>(c - 'A')];
    if (c >= '0' && c <= '9')
        return c;
    return c == ' ' ? '0' : '?';
}

class PbxKeypad : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
        out_ = safestring_new(32, 32);
    }
    void TearDown() override
    {
        safestring_free(out_);
        PbxTablesTest::TearDown();
    }
    void phonebook(const std::vector<std::string> &names)
    {
        // Empty names count in #pb but get no element, which gives the search gaps to pass over.
        // The candidate list has one place more than there are names, for the typed text.
        variables_set_int(pool_->pbx_values, "#pb", static_cast<int>(names.size()));
        for (std::size_t n = 0; n < names.size(); ++n)
            if (!names[n].empty())
                pool_set_string(pool_, CFG_PHONEBOOK_NAME(static_cast<int>(n)), names[n].c_str(), 0);
        candidates_.assign(names.size() + 1, nullptr);
    }
    // Returns 0 when one candidate is left, 1 when the text ends with another number of them, 2
    // when the search stops at fifteen characters, and KEYPAD_OVERFLOW when the list is too small.
    // With without_typed set, the typed text is not a candidate itself.
    int search(const char *typed, int without_typed = 0)
    {
        return phonebook_keypad_search(pool_, 30, 0, typed, without_typed, out_, &count_, candidates_.data(),
                                       static_cast<int>(candidates_.size()));
    }
    // The indexes of the candidates left, -1 for the typed text.
    std::vector<int> found() const
    {
        std::vector<int> result;
        for (int i = 0; i < count_; ++i)
            result.push_back(candidates_[static_cast<std::size_t>(i)]
                                 ? candidates_[static_cast<std::size_t>(i)]->index
                                 : -1);
        return result;
    }

    safestring *out_ = nullptr;
    std::vector<cfg_data *> candidates_;
    // Starts at -1 so that a search which leaves no candidate differs from one that set nothing.
    int count_ = -1;
};

TEST_F(PbxKeypad, KeysAndGroups)
{
    const struct {
        unsigned char c;
        char key;
    } cases[] = {
        {' ', '0'},  {'+', '0'}, {'-', '0'}, {'.', '0'},  {'/', '0'},  {'_', '0'},  {'0', '0'},
        {'1', '1'},  {'@', '1'}, {'!', '1'}, {'A', '2'},  {'C', '2'},  {0xC4, '2'}, {'F', '3'},
        {'I', '4'},  {'L', '5'}, {'O', '6'}, {0xD6, '6'}, {'S', '7'},  {0xDF, '7'}, {'V', '8'},
        {0xDC, '8'}, {'Z', '9'}, {'9', '9'}, {'a', '1'},  {0xE4, '1'}, {0xC9, '1'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keypad_key(c.c), c.key) << "character " << int(c.c);
    EXPECT_STREQ(keypad_group('2'), "2ABC\xC4@");
    EXPECT_STREQ(keypad_group('7'), "7PQRS\xDF");
    EXPECT_STREQ(keypad_group('*'), "@@@@@@");
    for (char k = '0'; k <= '9'; ++k) {
        const std::string group = keypad_group(k);
        EXPECT_EQ(group.size(), 6u);
        // A group is filled up to six characters with '@'. That character itself lies on key 1, so
        // the filler has to be skipped before the check against k.
        for (char c : group) {
            if (c == '@')
                continue;
            EXPECT_EQ(keypad_key(static_cast<unsigned char>(c)), k) << "group of " << k;
        }
    }
}

TEST_F(PbxKeypad, NarrowsLikeAPhoneOverAThousandNames)
{
    static const char *first[] = {"Anna",  "Bernd", "Clara",  "Dieter", "Emil", "Frieda", "Gustav",
                                  "Hanna", "Ingo",  "Jana",   "Klaus",  "Lena", "Max",    "Nina",
                                  "Otto",  "Paula", "Quirin", "Rita",   "Sven", "Tina",   "Uwe",
                                  "Vera",  "Willi", "Xaver",  "Yvonne"};
    static const char *last[] = {
        "Mueller",  "Nuller",     "Schmidt",  "Schneider", "Fischer", "Weber",    "Meyer", "Wagner",
        "Becker",   "Schulz",     "Hoffmann", "Koch",      "Richter", "Klein",    "Wolf",  "Neumann",
        "Schwarz",  "Zimmermann", "Braun",    "Krueger",   "Hofmann", "Hartmann", "Lange", "Schmitt",
        "Werner",   "Krause",     "Meier",    "Lehmann",   "Schmid",  "Schulze",  "Maier", "Koehler",
        "Herrmann", "Koenig",     "Walter",   "Mayer",     "Huber",   "Kaiser",   "Fuchs", "Peters"};
    std::vector<std::string> names;
    // 40 last names times 25 first names make 1000 different pairs. Index 41 is "Nuller Bernd": 41
    // % 40 = 1 and 41 / 40 = 1. Eleven indexes, from 5 and 102 up to 975, stay empty.
    for (int n = 0; n < 1000; ++n)
        names.push_back(n % 97 == 5 ? std::string() // some entries are empty
                                    : std::string(last[n % 40]) + " " + first[(n / 40) % 25]);
    phonebook(names);

    for (const char *typed : {"SCH", "MUEL", "NULL", "KOEN", "WAG", "SCHMI", "Z", "HOFF"}) {
        std::string keys;
        for (const char *p = typed; *p; ++p)
            keys += key_of_letter(*p);
        // The expected list comes from a plain comparison of the names, key by key, with -1 in
        // front for the typed text. "Z" also finds the names with W, as both letters lie on 9.
        std::vector<int> expected{-1};
        for (int n = 0; n < 1000; ++n) {
            const std::string &name = names[static_cast<std::size_t>(n)];
            if (name.size() < keys.size())
                continue;
            bool match = true;
            for (std::size_t i = 0; i < keys.size() && match; ++i)
                match = key_of_letter(name[i]) == keys[i];
            if (match)
                expected.push_back(n);
        }
        const int result = search(typed);
        EXPECT_EQ(found(), expected) << typed;
        EXPECT_EQ(result, expected.size() == 1 ? 0 : 1) << typed;
        EXPECT_STREQ(safestring_cstr(out_), typed);
    }

    // M and N lie on one key: the same candidates position by position.
    search("MULLER");
    const std::vector<int> via_m = found();
    search("NULLER");
    const std::vector<int> via_n = found();
    // Both texts are the keys 685537. The "Nuller" entries are 1, 41, 81 and so on to 961, none of
    // them among the empty ones. "Mueller" drops out at its third letter, E on key 3 against L on
    // 5.
    EXPECT_EQ(via_m, via_n);
    EXPECT_EQ(via_m.size(), 26u); // the typed text and the 25 entries "Nuller ..."
    EXPECT_EQ(via_m[1], 1);
}

TEST_F(PbxKeypad, StopsWhenOneCandidateIsLeft)
{
    phonebook({"Anton", "Berta", "Bernd"});
    // Keys 2, 3 and 7 leave Berta and Bernd; the fourth, 8 for T against 6 for N, decides.
    EXPECT_EQ(search("BERT", 1), 0);
    EXPECT_EQ(found(), std::vector<int>{1});
    // It stopped after "BERT": the typed characters up to there.
    EXPECT_STREQ(safestring_cstr(out_), "BERT");

    // Without the typed text a text no entry matches ends with nothing left.
    EXPECT_EQ(search("XY", 1), 1);
    EXPECT_EQ(count_, 0);
    // With it, the typed text itself stays the only candidate.
    EXPECT_EQ(search("XY", 0), 0);
    EXPECT_EQ(found(), std::vector<int>{-1});
}

TEST_F(PbxKeypad, UpperCaseSpacesAndUmlauts)
{
    char typed[8] = {};
    latin1_to_pbx(typed, "m\xfcl le", 6);
    phonebook({"M\xdcL LER", "MUL LER", "N\xdcL"});
    // The keys are 685053. The third name fits the first three and has no fourth character, so it
    // is dropped. The output holds capitals, with the space as an underscore.
    EXPECT_EQ(search(typed), 1);
    EXPECT_STREQ(safestring_cstr(out_), "M\xdcL_LE");
    // The lower-case umlaut is taken as its capital and stays on key 8.
    EXPECT_EQ(found(), (std::vector<int>{-1, 0, 1}));
}

TEST_F(PbxKeypad, FifteenCharactersStopTheSearch)
{
    phonebook({"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRT"});
    // Eighteen letters are typed, and the search stops after O, the fifteenth. The two names
    // differ in the nineteenth, so both stay, with the typed text as the third candidate.
    EXPECT_EQ(search("abcdefghijklmnopqr"), 2);
    EXPECT_STREQ(safestring_cstr(out_), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(count_, 3);
}

TEST_F(PbxKeypad, TooManyCandidatesIsAnErrorNotACrash)
{
    phonebook({"Anna", "Anton", "Arne"});
    candidates_.resize(3); // one too few for the typed text and three entries
    EXPECT_EQ(search("A"), KEYPAD_OVERFLOW);
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(pool_->ok, 0);
    // The pool's ok flag is still 0 from the search before, and this one works all the same.
    EXPECT_EQ(search("A", 1), 1); // without the typed text they fit
    EXPECT_EQ(count_, 3);
}

} // namespace

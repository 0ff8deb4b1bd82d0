// Tests phone numbers in canonical form under the country settings.
#include "server/pbxdata/pbx_numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/settings/settings.h"

namespace
{

// One entry for ini_set(), key in the form section:name.
struct setting {
    const char *key;
    const char *value;
};

class PbxNumbers : public PbxTablesTest
{
  protected:
    // Old settings are dropped and the cached number plan reset, because the plan outlives a
    // change of the settings. Each test thus starts from the default country settings and a pool
    // without modules.
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        ini_free();
        number_plan_cache_reset();
        pool_with({});
        out_ = safestring_new(64, 64);
    }
    // Releases what this class added before the base class takes down its own part, the reverse of
    // SetUp().
    void TearDown() override
    {
        safestring_free(out_);
        ini_free();
        number_plan_cache_reset();
        PbxTablesTest::TearDown();
    }
    void settings(std::initializer_list<setting> list)
    {
        for (const auto &s : list)
            ini_set(s.key, s.value);
        // Without the reset a changed country:np would have no effect once the kind has been read.
        number_plan_cache_reset();
    }
    std::string normalized(const char *number)
    {
        // The buffer is shared by all cases, so it is emptied first. The result is returned as a
        // copy and stays valid after the next call.
        safestring_clear(out_);
        normalize_number(pool_, number, out_);
        return safestring_cstr(out_);
    }
    // Line l, in use, named number, on S0 port record r with the flags.
    void line_on_port(int l, const char *number, int r, int flags)
    {
        variables_set_int(pool_->pbx_values, "#lines", 8);
        std::uint8_t *rec = pool_->description->lines[l];
        // The size includes the terminating zero, so a longer number is cut to LINE_NUMBER_LENGTH
        // characters.
        std::snprintf(reinterpret_cast<char *>(rec + LINE_NUMBER), LINE_NUMBER_LENGTH + 1, "%s", number);
        rec[LINE_IN_USE] = 1;
        rec[LINE_INDEX] = static_cast<std::uint8_t>(l);
        // Line l uses line port l, and that port names S0 record r. Looking up the flags of a line
        // follows this chain, so all three tables need an entry.
        rec[LINE_PORT] = static_cast<std::uint8_t>(l);
        pool_->description->line_ports[l][LP_S0] = static_cast<std::uint8_t>(r);
        // The flags are a 16-bit value stored low byte first.
        pool_->description->s0_ports[r][S0_FLAGS] = static_cast<std::uint8_t>(flags);
        pool_->description->s0_ports[r][S0_FLAGS + 1] = static_cast<std::uint8_t>(flags >> 8);
    }

    safestring *out_ = nullptr;
};

TEST_F(PbxNumbers, NormalisesUnderDefaultCountrySettings)
{
    pool_set_string(pool_, CFG_AREA_CODE, "0123", 0);
    // The defaults behave as country 49, area prefix 0 and foreign prefix 00. An own-country
    // number swaps +49 for 0, other countries get 00 for the plus, and a plain 4567 gets the area
    // code 0123. Numbers with * or # at the front get no area code, and an address with @ stays as
    // it is, leading blank included. An opening bracket that is never closed loses the rest: 12(3
    // becomes 0123 plus 12.
    const struct {
        const char *number, *expected;
    } cases[] = {
        {"", ""},
        {"    ", ""},
        {"+49 (0123) 4567-0", "012345670"},
        {"+49 171 2345", "01712345"},
        {"+44 20 7946 0958", "00442079460958"},
        {"+4", "004"},
        {"+", "00"},
        {"4567", "01234567"},
        {"0123 4567", "01234567"},
        {"(0)12 345", "012312345"},
        {"0049/30-123.45", "00493012345"},
        {"!123", "123"},
        {"**21#", "**21#"},
        {"#12 *3", "#12*3"},
        {"*21#", "*21#"},
        {"  4567", "01234567"},
        {"max@example.com", "max@example.com"},
        {" Max M. <max@example.com>", " Max M. <max@example.com>"},
        {"12(3", "012312"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalized(c.number), c.expected) << "number \"" << c.number << "\"";
}

TEST_F(PbxNumbers, NormalisesUnderOtherCountrySettings)
{
    pool_set_string(pool_, CFG_AREA_CODE, "01", 0);
    settings(
        {{"contact:country_code", "43"}, {"contact:area_prefix", "0"}, {"contact:foreign_prefix", "00"}});
    // +43 is now the own country and becomes 0, while +49 is foreign and becomes 0049.
    EXPECT_EQ(normalized("+43 1 234 56"), "0123456");
    EXPECT_EQ(normalized("+49 89 1234"), "0049891234");
    EXPECT_EQ(normalized("234"), "01234");

    // A one-digit own country code takes only its own digit away.
    settings(
        {{"contact:country_code", "1"}, {"contact:area_prefix", "1"}, {"contact:foreign_prefix", "011"}});
    // The code 1 goes and the area prefix 1 takes its place, so the digits look unchanged. For +44
    // the foreign prefix 011 is put in front.
    EXPECT_EQ(normalized("+1 212 555 0100"), "12125550100");
    EXPECT_EQ(normalized("+12125550100"), "12125550100");
    EXPECT_EQ(normalized("+44 20 7946"), "01144207946");
    // A space inside the two characters after the plus sign is not copied.
    EXPECT_EQ(normalized("+4 20"), "011420");
}

TEST_F(PbxNumbers, NumberPlanWithoutAreaCodes)
{
    pool_set_string(pool_, CFG_AREA_CODE, "0123", 0);
    settings({{"country:np", "1"}});
    EXPECT_EQ(number_plan_kind(), 1);
    // Under plan 1 a local number stays short, and the dial form below does not cut the area code
    // off either.
    EXPECT_EQ(normalized("4567"), "4567");
    EXPECT_STREQ(phonebook_dial_form(pool_, "01234567", 0), "01234567");

    // The kind is kept until the cache is reset.
    ini_set("country:np", "0");
    // The value was changed with ini_set() directly; settings() would have reset the cache and
    // made the kind 0 at once.
    EXPECT_EQ(number_plan_kind(), 1);
    number_plan_cache_reset();
    EXPECT_EQ(number_plan_kind(), 0);
    EXPECT_EQ(normalized("4567"), "01234567");
}

// No area code element is stored, so a number passes unchanged through both directions,
// normalising and dial form.
TEST_F(PbxNumbers, WithoutAreaCodeElementNothingIsAddedOrCut)
{
    EXPECT_STREQ(pbx_area_code(pool_), "");
    EXPECT_EQ(normalized("4567"), "4567");
    EXPECT_STREQ(phonebook_dial_form(pool_, "4567", 0), "4567");
}

TEST_F(PbxNumbers, AreaCodeIsCutToThirtyOneCharacters)
{
    pool_set_string(pool_, CFG_AREA_CODE, std::string(40, '7').c_str(), 0);
    EXPECT_EQ(std::string(pbx_area_code(pool_)), std::string(31, '7'));
}

TEST_F(PbxNumbers, LinePrefixMarks)
{
    EXPECT_EQ(number_wants_line_prefix("!123"), 0);
    EXPECT_EQ(number_wants_line_prefix("#123"), 0);
    EXPECT_EQ(number_wants_line_prefix("123"), 1);
    // The mark counts only as the first character, so a blank before it makes the number an
    // ordinary one.
    EXPECT_EQ(number_wants_line_prefix(" !123"), 1);
}

TEST_F(PbxNumbers, PhonebookDialFormAndLinePrefix)
{
    pool_set_string(pool_, CFG_AREA_CODE, "0123", 0);
    // The own area code is cut off for dialling. 0304567 begins with another one and is kept
    // whole.
    EXPECT_STREQ(phonebook_dial_form(pool_, "01234567", 0), "4567");
    EXPECT_STREQ(phonebook_dial_form(pool_, "0304567", 0), "0304567");
    EXPECT_STREQ(phonebook_dial_form(pool_, "01234567", 1), "4567"); // no sub-PBX prefix stored

    pool_set_string(pool_, CFG_LINE_PREFIX, "0", 0);
    // The area code goes first and the prefix is added afterwards: 01234567 becomes 4567, then
    // 04567.
    EXPECT_STREQ(phonebook_dial_form(pool_, "01234567", 1), "04567");
    EXPECT_STREQ(phonebook_dial_form(pool_, "0304567", 1), "00304567");
    // Results past 255 characters are cut.
    EXPECT_EQ(std::strlen(phonebook_dial_form(pool_, std::string(300, '9').c_str(), 1)), 255u);

    // Just one prefix is taken off, so the second 0 stays as part of the number.
    EXPECT_STREQ(strip_line_prefix(pool_, "00304567"), "0304567");
    EXPECT_STREQ(strip_line_prefix(pool_, "012"), "012");   // 3 characters or fewer stay
    EXPECT_STREQ(strip_line_prefix(pool_, "1234"), "1234"); // no prefix
    pool_set_string(pool_, CFG_LINE_PREFIX, "", 0);
    EXPECT_STREQ(strip_line_prefix(pool_, "00304567"), "00304567");
}

TEST_F(PbxNumbers, CallByCallPrefixes)
{
    cbc_prefix_table table{};
    cbc_prefix_table_load(&table);
    const struct {
        const char *number;
        int length;
        // By default 0100 takes six characters and other numbers starting with 010 take five, so
        // the longer prefix has to win for 0100881234567. In the last row the length is still
        // reported as 6 although the number has 4 characters, and the callers have to stop at its
        // end.
        const char *stripped, *carrier;
    } defaults[] = {
        {"010881234567", 5, "1234567", "01088"},
        {"0100881234567", 6, "1234567", "010088"},
        {"0301234567", 0, "0301234567", ""},
        {"", 0, "", ""},
        {"0100", 6, "", "0100"}, // longer than the number: never beyond its end
    };
    for (const auto &c : defaults) {
        EXPECT_EQ(cbc_prefix_length(&table, c.number), c.length) << c.number;
        EXPECT_STREQ(strip_cbc_prefix(&table, c.number), c.stripped) << c.number;
        safestring_clear(out_);
        append_cbc_prefix(&table, c.number, out_);
        EXPECT_STREQ(safestring_cstr(out_), c.carrier) << c.number;
    }

    // A higher slot wins over a lower one; a nonsensical length takes nothing.
    settings({{"bill:cbc_prefix_4", "01"},
              {"bill:cbc_len_4", "3"},
              {"bill:cbc_prefix_3", "09"},
              {"bill:cbc_len_3", "-4"}});
    // The settings reach the table only through a load, so it is filled again. Slot 4 with prefix
    // 01 and length 3 now comes before the default 010 with length 5.
    cbc_prefix_table_load(&table);
    EXPECT_EQ(cbc_prefix_length(&table, "010881234"), 3);
    EXPECT_STREQ(strip_cbc_prefix(&table, "0912"), "0912");
    safestring_clear(out_);
    append_cbc_prefix(&table, "0912", out_);
    EXPECT_STREQ(safestring_cstr(out_), "");
}

TEST_F(PbxNumbers, LineSelectionOverLanPorts)
{
    // Record 4 carries the LAN flag and record 5 does not, which alone decides whether the line
    // can be selected by number.
    line_on_port(2, "5551234", 4, S0_LAN | S0_EXTERNAL);
    line_on_port(3, "5559999", 5, S0_EXTERNAL);
    const struct {
        const char *number, *line;
        int result;
        const char *expected;
    } cases[] = {
        {"0301234", "5551234", 1, "*005551234#0301234"},
        {"*21#", "5551234", 0, "*21#"},
        {"0301234", "5559999", 0, "0301234"}, // not a LAN port
        {"0301234", "5550000", 0, "0301234"}, // no such line
        {"0301234", "", 0, "0301234"},
        {"0301234", nullptr, 0, "0301234"},
    };
    for (const auto &c : cases) {
        // The old content shows that the output is replaced in every case: even with result 0 it
        // must hold the plain number.
        safestring_set(out_, "old");
        EXPECT_EQ(line_select_number(pool_, out_, c.number, c.line), c.result) << c.number;
        EXPECT_STREQ(safestring_cstr(out_), c.expected);
    }
}

} // namespace

// Tests how subscribers, lines, diversions and I/O items read on the pages.
#include "server/pbxdata/pbx_display_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"

namespace
{

// Without a language table every text shows as its key.
class PbxDisplayTexts : public PbxTablesTest
{
  protected:
    // The base SetUp runs first because the lines after it use the pool it prepares. Subscriber 11
    // becomes the first one, so the name of subscriber n sits at index n - 11, and "#lines" and
    // "#vio" give the pool 8 lines and 4 I/O items.
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
        pool_->loaded = 1;
        pool_->description->first_subscriber = 11;
        set_values({{"#lines", 8}, {"#vio", 4}});
        out_ = safestring_new(32, 32);
    }
    void TearDown() override
    {
        safestring_free(out_);
        PbxTablesTest::TearDown();
    }
    // Clears the shared string first because extension_display_name appends to what is already
    // there, so without this each result would start with the one before.
    std::string extension(int subscriber, int with_number = 1)
    {
        safestring_clear(out_);
        extension_display_name(pool_, subscriber, out_, with_number);
        return safestring_cstr(out_);
    }
    std::string line_text(int line, int mode)
    {
        safestring_clear(out_);
        line_display_name(pool_, line, out_, mode);
        return safestring_cstr(out_);
    }
    // Line l in use on line port k (S0 record r, S0 number s) with a mode.
    std::uint8_t *line(int l, int k, int r, int s, int mode, const char *number, const char *suffix,
                       const char *description)
    {
        // The tables are linked by number: the line record names its port k, the port names S0
        // record r, and that record holds S0 number s, which is the index for the CFG_S0_EXT
        // elements. All three must agree for a text to find its way from one to the next.
        pbx_description *d = pool_->description;
        std::uint8_t *rec = d->lines[l];
        std::snprintf(reinterpret_cast<char *>(rec + LINE_NUMBER), LINE_NUMBER_LENGTH + 1, "%s", number);
        std::snprintf(reinterpret_cast<char *>(rec + LINE_SUFFIX), LINE_SUFFIX_LENGTH + 1, "%s", suffix);
        std::snprintf(reinterpret_cast<char *>(rec + LINE_NAME), LINE_NAME_LENGTH + 1, "%s", description);
        rec[LINE_IN_USE] = 1;
        rec[LINE_INDEX] = static_cast<std::uint8_t>(l);
        rec[LINE_PORT] = static_cast<std::uint8_t>(k);
        d->line_ports[k][LP_S0] = static_cast<std::uint8_t>(r);
        d->line_ports[k][LP_MODE] = static_cast<std::uint8_t>(mode);
        d->line_ports[k][LP_MASK + l / 8] |= static_cast<std::uint8_t>(1 << (l % 8));
        d->s0_ports[r][S0_NUMBER] = static_cast<std::uint8_t>(s);
        return rec;
    }
    // Builds the raw record: byte 0 marks it in use, byte 1 is the source, bytes 2 and 3 hold the
    // word with the low byte first (0x502 becomes 02 05), and the destination text starts at byte
    // 6. Keep the destination to 29 characters, as the copy is cut there while the stored length
    // counts the whole string and its terminator.
    void diversion(int n, int source, int word, const char *destination)
    {
        std::uint8_t bytes[40] = {1, static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(word),
                                  static_cast<std::uint8_t>(word >> 8)};
        std::snprintf(reinterpret_cast<char *>(bytes + 6), 30, "%s", destination);
        cfgp_set_data(pool_, CFG_DIVERSION_RECORD(n), static_cast<int>(6 + std::strlen(destination) + 1),
                      bytes);
    }
    // The string is filled with "stale" on purpose: unlike the subscriber and line texts, this one
    // must replace the old content, even for a missing record.
    std::string diversion_text(int n, int without_mode)
    {
        safestring_set(out_, "stale");
        diversion_display_name(pool_, n, without_mode, out_);
        return safestring_cstr(out_);
    }

    safestring *out_ = nullptr;
};

TEST_F(PbxDisplayTexts, SubscribersOfAUsablePool)
{
    // The zeroed array ends the name after its four converted bytes, which the strcpy below relies
    // on.
    char name[16] = {};
    latin1_to_pbx(name, "B\xfcro", 4); // stored in the PBX character set
    std::strcpy(pool_->description->subscriber_names[21 - 11], name);
    // A name is followed by the number in brackets only when asked for, and a subscriber without a
    // name shows just the number. 0, 241 and 242 give nothing, while 255 and 200 have fixed texts
    // that take no number.
    const struct {
        int subscriber, with_number;
        const char *expected;
    } cases[] = {
        {21, 1, "B\xfcro (21)"},
        {21, 0, "B\xfcro"},
        {22, 1, "22"},
        {0, 1, ""},
        {241, 1, ""},
        {242, 0, ""},
        {255, 1, "text_all"},
        {200, 1, "cfg_fax_switch"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extension(c.subscriber, c.with_number), c.expected) << c.subscriber;

    // The offset changes only the number shown, 21 + 100 = 121. The name is still found under
    // subscriber 21.
    pool_->description->number_offset = 100;
    EXPECT_EQ(extension(21), "B\xfcro (121)");
    EXPECT_EQ(extension(22), "122");

    // Text already in the string stays as it is.
    safestring_set(out_, "\xd6: ");
    extension_display_name(pool_, 21, out_, 0);
    EXPECT_STREQ(safestring_cstr(out_), "\xd6: B\xfcro");

    // Free numbering: subscriber 0 shows "-".
    pool_->description->first_subscriber = 0;
    // The offset of 100 from above is still set, yet the result is a dash and not 100.
    EXPECT_EQ(extension(0), "-");
}

TEST_F(PbxDisplayTexts, SubscribersWhileAReadFillsThePool)
{
    // With the pool locked, the texts must come from the stored elements and not from the
    // description. The name "Not this" goes into the description to catch a read from the wrong
    // place.
    pool_->locked = 1;
    std::strcpy(pool_->description->subscriber_names[21 - 11], "Not this");
    pool_set_string(pool_, CFG_SUBSCRIBER_NAME(21 - 11), "Lager", 0);
    EXPECT_EQ(extension(21), "Lager (21)");
    EXPECT_EQ(extension(22), "22");
    EXPECT_EQ(extension(0), "");
    // 255 loses its "text_all" here and shows as a plain number, while 200 keeps its text.
    EXPECT_EQ(extension(255), "255");
    EXPECT_EQ(extension(200), "cfg_fax_switch");

    // Free numbering: the element index is the subscriber, the number an element.
    pool_->description->first_subscriber = 0;
    pool_set_string(pool_, CFG_SUBSCRIBER_NAME(5), "Werkstatt", 0);
    pool_set_string(pool_, CFG_SUBSCRIBER_NUMBER(5), "35", 0);
    EXPECT_EQ(extension(5), "Werkstatt (35)");
    // Neither a name nor a number element was stored for 6, and the text falls back to "0", not to
    // the index.
    EXPECT_EQ(extension(6), "0");
}

TEST_F(PbxDisplayTexts, Lines)
{
    line(0, 0, 2, 7, LINE_MODE_PTP, "5550", "", "Zentrale");
    line(1, 0, 2, 7, LINE_MODE_PTP, "5550", "12", "");
    line(2, 1, 3, 8, LINE_MODE_PTMP, "5551234", "", "");
    pool_set_string(pool_, CFG_S0_EXT_NUMBER(7), "0", 0); // the point-to-point number of S0 port 7
    const struct {
        int line, mode;
        const char *expected;
    } cases[] = {
        {0, 0, "Zentrale"}, {0, 1, "5550-0 - Zentrale"}, {1, 0, "5550-12"},
        {1, 1, "5550-12"},  {2, 0, "5551234"},           {2, 1, "5551234"},
        {3, 1, ""},         {100, 0, "text_all"},        {101, 1, "-"},
        {250, 0, "-"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line_text(c.line, c.mode), c.expected) << c.line << " mode " << c.mode;

    safestring_clear(out_);
    // line_name joins number and suffix without the dash that line_display_name puts between them.
    line_name(pool_, 1, out_);
    EXPECT_STREQ(safestring_cstr(out_), "555012");

    // Lines have no fallback to stored elements: a locked pool gives empty texts, even for the
    // fixed text of 100.
    pool_->locked = 1;
    EXPECT_EQ(line_text(0, 1), "");
    EXPECT_EQ(line_text(100, 1), "");
    safestring_clear(out_);
    line_name(pool_, 0, out_);
    EXPECT_STREQ(safestring_cstr(out_), "");
}

TEST_F(PbxDisplayTexts, LineOfPointToPointGroup)
{
    line(0, 0, 2, 7, LINE_MODE_PTP, "5550", "", "");
    line(1, 1, 3, 8, LINE_MODE_PTP, "6660", "", "Filiale");
    pool_set_byte(pool_, CFG_S0_EXT_PTP_GROUP(7), 1, 0);
    pool_set_byte(pool_, CFG_S0_EXT_PTP_GROUP(8), 2, 0);
    EXPECT_STREQ(line_of_ptp_group(pool_, 1), "5550");
    EXPECT_STREQ(line_of_ptp_group(pool_, 2), "Filiale");
    EXPECT_EQ(line_of_ptp_group(pool_, 3), nullptr);
}

TEST_F(PbxDisplayTexts, Icons)
{
    // One kind bit picks the image, and 0x100 switches to the "_sec" image where there is one; the
    // door has none, so 0x20 and 0x120 look alike. Two kind bits together, as in 0x3, are
    // ambiguous, but 0x103 still gives the "_sec" user image.
    const struct {
        std::uint32_t kind;
        const char *image;
    } cases[] = {
        {0x8000, "/images/user_free.gif"},
        {0x1, "/images/user_user.gif"},
        {0x101, "/images/user_user_sec.gif"},
        {0x800000, "/images/user_systel.gif"},
        {0x8, "/images/user_systel_dect.gif"},
        {0x108, "/images/user_dect_sec.gif"},
        {0x20, "/images/user_door.gif"},
        {0x120, "/images/user_door.gif"},
        {0x140, "/images/user_relay_sec.gif"},
        {0x400000, "/images/user_box.gif"},
        {0x2000, "/images/user_dect.gif"},
        {0x40000, "/images/user_dect.gif"},
        {0x200000, "/images/user_batch_dial.gif"},
        {0x3, "/images/user_ambig.gif"},
        {0, "/images/user_ambig.gif"},
        {0x103, "/images/user_user_sec.gif"},
        {0x8001, "/images/user_ambig.gif"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(user_kind_icon(c.kind), c.image) << std::hex << c.kind;
    EXPECT_STREQ(phone_type_icon(0x4), "/images/user_systel.gif");
    EXPECT_STREQ(phone_type_icon(0x8), "/images/user_systel_dect.gif");
    EXPECT_STREQ(phone_type_icon(0x10), "/images/user_dect.gif");
    // 0x6 contains the 0x4 bit but does not get the image of 0x4; it falls back to the plain user
    // image.
    EXPECT_STREQ(phone_type_icon(0x6), "/images/user_user.gif");
}

TEST_F(PbxDisplayTexts, LeastCostRoutingColumns)
{
    // Starts from "stale" to show that the label replaces the old text, also when there is nothing
    // to show.
    auto label = [this](int column) {
        safestring_set(out_, "stale");
        lcr_profile_label(pool_, column, out_);
        return std::string(safestring_cstr(out_));
    };
    EXPECT_EQ(label(0), ""); // no profiles: nothing, and no division by zero
    set_values({{"#lcr_profiles_in_zone", 3}});
    // The column modulo the profiles per zone picks the day. With 3 profiles, column 5 gives 5 % 3
    // = 2, the Sunday profile.
    EXPECT_EQ(label(0), "text_day_mo_s-text_day_fri_s");
    EXPECT_EQ(label(1), "text_day_sat_s");
    EXPECT_EQ(label(5), "text_day_sun_s");
    set_values({{"#lcr_profiles_in_zone", 4}});
    set_features({{"lcr_fb", 1}});
    // With 4 profiles and "lcr_fb", each day range has a normal and a fallback column: 7 % 4 = 3
    // is the fallback of the weekend. The keys run together because no separator stands between
    // the two texts.
    EXPECT_EQ(label(1), "text_fallback_stext_day_mo_s-text_day_fri_s");
    EXPECT_EQ(label(2), "text_day_sat_s-text_day_sun_s");
    EXPECT_EQ(label(7), "text_fallback_stext_day_sat_s-text_day_sun_s");
}

TEST_F(PbxDisplayTexts, Diversions)
{
    std::strcpy(pool_->description->subscriber_names[21 - 11], "Chef");
    line(0, 0, 2, 7, LINE_MODE_PTMP, "5550", "", "Zentrale");
    pool_set_string(pool_, CFG_PHONEBOOK_NAME(4), "Notdienst", 0);
    // The 0x400 and 0x800 bits tell whether the source is a line or a subscriber, and with neither
    // set no source is shown, as in record 4. With 0x200 the destination "4" is a phone book entry
    // and shows as its name. The low digit selects the mode text, which is left out when
    // without_mode is 1.
    diversion(0, 0, 0x400 | 0x100 | 2, "01701234");
    diversion(1, 21, 0x800 | 0x000 | 1, "22");
    diversion(2, 21, 0x800 | 0x200, "4");
    diversion(3, 0, 0x400 | 0x300 | 3, "");
    diversion(4, 9, 0x000 | 0x100, "0301");
    EXPECT_EQ(diversion_text(0, 0), "Zentrale > 01701234 div_ext_mode_val_0x02");
    EXPECT_EQ(diversion_text(1, 1), "Chef > 22");
    EXPECT_EQ(diversion_text(2, 1), "Chef > Notdienst");
    EXPECT_EQ(diversion_text(3, 0), "Zentrale >  div_ext_mode_val_0x03");
    EXPECT_EQ(diversion_text(4, 1), " > 0301");
    EXPECT_EQ(diversion_text(9, 1), " > "); // missing record: no source, no number
}

TEST_F(PbxDisplayTexts, VirtualIoItems)
{
    const struct {
        const char *name;
        int type, number, output;
    } items[] = {{"Licht", 1, 31, 2}, {"", 2, 32, 2}, {"Tor", 0, 31, 5}, {"Alarm", 3, 0, 2}};
    for (int i = 0; i < 4; ++i) {
        pool_set_string(pool_, CFG_VIO_NAME(i), items[i].name, 0);
        pool_set_byte(pool_, CFG_VIO_TYPE(i), items[i].type, 0);
        pool_set_byte(pool_, CFG_VIO_NUMBER(i), items[i].number, 0);
        pool_set_byte(pool_, CFG_VIO_OPTION_8(i), items[i].output, 0);
    }
    // Items 0 and 2 both have number 31: the search returns the first of them, the count includes
    // both.
    EXPECT_EQ(vio_find_by_number(pool_, 31), 0);
    EXPECT_EQ(vio_find_by_number(pool_, 33), -1);
    EXPECT_EQ(vio_number_count(pool_, 31), 2);
    EXPECT_EQ(vio_has_type(pool_, 1), 1);
    // Item 1 is the only one of type 2, but it has no name, and the expected answer is 0.
    EXPECT_EQ(vio_has_type(pool_, 2), 0);

    auto name = [this](int i, int with_number) {
        safestring_clear(out_);
        vio_display_name(pool_, i, out_, with_number);
        return std::string(safestring_cstr(out_));
    };
    EXPECT_EQ(name(0, 1), "Licht (31)");
    EXPECT_EQ(name(0, 0), "Licht");
    EXPECT_EQ(name(1, 1), "32");

    auto of_output = [this](int output, int with_number) {
        safestring_clear(out_);
        vio_items_of_output(pool_, output, out_, with_number);
        return std::string(safestring_cstr(out_));
    };
    // Items are listed in index order. One without a name shows its number in either form, and
    // number 0 shows as "-" in the brackets.
    EXPECT_EQ(of_output(2, 0), "Licht, 32, Alarm");
    EXPECT_EQ(of_output(2, 1), "Licht (31), 32, Alarm (-)");
    EXPECT_EQ(of_output(5, 1), "Tor (31)");
    EXPECT_EQ(of_output(7, 1), "");

    char buffer[64];
    EXPECT_STREQ(vio_type_io_text(buffer, sizeof buffer, 1, 2, nullptr),
                 "cfg_vio_type_val_0x01 - cfg_vio_io_val_0x02");
    EXPECT_STREQ(vio_type_io_text(buffer, sizeof buffer, 1, 2, "(3)"),
                 "cfg_vio_type_val_0x01 - cfg_vio_io_val_0x02 (3)");
    // A buffer of 8 holds seven characters and the terminator, so the text is cut to "cfg_vio" and
    // still ends properly.
    EXPECT_STREQ(vio_type_io_text(buffer, 8, 1, 2, nullptr), "cfg_vio");
}

} // namespace

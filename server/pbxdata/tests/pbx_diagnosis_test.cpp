// Tests the diagnosis page fragment of one subscriber, escaped.
#include "server/pbxdata/pbx_diagnosis.h"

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

// Compares the HTML that pbx_diagnosis_text writes for one subscriber with complete expected
// strings. SetUp places subscriber 21 on port 4, line() and isdn_diversion() fill in the lines and
// diversions, and diagnosis() returns the fragment. Lines that ring the subscriber come first,
// each with its variants and active diversions, then a list of the subscriber's own settings. The
// comparisons are exact, so blanks and the order of the parts count as well.
const std::string nbsp9 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// Without a language table every text shows as its key.
class PbxDiagnosis : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        // The base class has to run first, because the steps after it need its pool.
        PbxTablesTest::SetUp();
        pool_with({});
        pool_->loaded = 1;
        pool_->description->first_subscriber = 11;
        // Tables by subscriber start at 11, so subscriber 21 is index 10. Phone settings are
        // stored by port, which is why the tests below set them on port 4.
        pool_->description->subscriber_first_port[21 - 11] = 4; // subscriber 21 on port 4
        set_values({{"#div_isdn", 4}});
        out_ = safestring_new(64, 64);
    }
    void TearDown() override
    {
        // The buffer is released before the base class takes down its own part.
        safestring_free(out_);
        PbxTablesTest::TearDown();
    }
    // Fills line record l byte by byte. The two lists are the subscribers of the first and the
    // second ringing variant, and second_selected is 1 when the second one applies.
    void line(int l, const char *number, const char *description, std::initializer_list<int> first,
              std::initializer_list<int> second, int second_selected)
    {
        std::uint8_t *rec = pool_->description->lines[l];
        // The size includes the terminating 0, so a longer number is cut to fit its field and
        // cannot run into the next one.
        std::snprintf(reinterpret_cast<char *>(rec + LINE_NUMBER), LINE_NUMBER_LENGTH + 1, "%s", number);
        std::snprintf(reinterpret_cast<char *>(rec + LINE_NAME), LINE_NAME_LENGTH + 1, "%s", description);
        rec[LINE_IN_USE] = 1;
        int i = 0;
        for (int s : first)
            rec[LINE_OPT11 + i++] = static_cast<std::uint8_t>(s);
        i = 0;
        for (int s : second)
            rec[LINE_OPT16 + i++] = static_cast<std::uint8_t>(s);
        rec[LINE_OPT5] = static_cast<std::uint8_t>(second_selected);
    }
    // Stores diversion j. The top bit of first_byte switches it on: 0x80 and 0x81 are active, 0x01
    // is not. The line it belongs to goes into an element of its own.
    void isdn_diversion(int j, int line, int first_byte, const char *number)
    {
        std::uint8_t bytes[32] = {static_cast<std::uint8_t>(first_byte)};
        std::snprintf(reinterpret_cast<char *>(bytes + 1), 30, "%s", number);
        // Counts the leading byte, the digits and the terminating 0, so "0170111" takes 7 + 2 = 9
        // bytes.
        cfgp_set_data(pool_, CFG_ISDN_DIVERSION(j), static_cast<int>(std::strlen(number) + 2), bytes);
        pool_set_byte(pool_, CFG_ISDN_DIVERSION_LINE(j), line, 0);
    }
    std::string diagnosis(int subscriber)
    {
        // Cleared first, because tests call this more than once and the new text would otherwise
        // follow the old.
        safestring_clear(out_);
        pbx_diagnosis_text(pool_, subscriber, out_);
        return safestring_cstr(out_);
    }

    safestring *out_ = nullptr;
};

TEST_F(PbxDiagnosis, SubscriberWithoutLinesOrSettings)
{
    // Subscriber 21 is in neither variant, so the whole line is left out and only the empty list
    // remains.
    line(0, "5550", "", {22, 23}, {24}, 0);
    EXPECT_EQ(diagnosis(21), "<ul></ul>");
    // Empty places of a variant do not stand for subscriber 0.
    EXPECT_EQ(diagnosis(0), "<ul></ul>");
}

TEST_F(PbxDiagnosis, LinesVariantsAndIsdnDiversions)
{
    line(0, "5550", "Zentrale", {22, 21}, {}, 0);
    // Found in the second variant only: nine blanks stand in place of the first variant's text.
    // The empty name also drops the dash after the number.
    line(3, "5553", "", {}, {21}, 1);
    // In both variants, of which the second is selected, so the first shows [ ] and the second
    // [X].
    line(5, "5555", "", {21}, {21}, 1);
    isdn_diversion(0, 0, 0x81, "0170111");
    isdn_diversion(1, 0, 0x01, "0170222"); // not active
    isdn_diversion(2, 3, 0x80, "0170333");
    EXPECT_EQ(diagnosis(21),
              "<span class=\"diagb\">5550 - Zentrale</span> -> page_profi_div_ext [0170111]<br>"
              "text_ava_1 [X]  <br>"
              "<span class=\"diagb\">5553</span> -> page_profi_div_ext [0170333]<br>" +
                  nbsp9 + "text_ava_2 [X] <br>" +
                  "<span class=\"diagb\">5555</span><br>"
                  "text_ava_1 [ ] text_ava_2 [X] <br>"
                  "<ul></ul>");

    // The second variant not selected.
    pool_->description->lines[3][LINE_OPT5] = 0;
    const std::string text = diagnosis(21);
    EXPECT_NE(text.find(nbsp9 + "text_ava_2 [ ]  <br>"), std::string::npos) << text;
}

TEST_F(PbxDiagnosis, OwnSettings)
{
    pool_set_byte(pool_, CFG_PHONE_MUTE_RING(4), 1, 0);
    pool_set_byte(pool_, CFG_PHONE_LOCKED(4), 1, 0);
    std::uint8_t divert[] = {0x80, '0', '3', '0', 0};
    // The diversion is stored by subscriber index, 21 - 11 = 10, while the two settings above use
    // the port.
    cfgp_set_data(pool_, CFG_SUBSCRIBER_DIVERSION(21 - 11), sizeof divert, divert);
    EXPECT_EQ(diagnosis(21), "<ul><li>cfg_phone_opt_phone_mute_ring<li>cfg_phone_lock"
                             "<li>page_profi_div_user [030]</ul>");

    pool_set_string(pool_, CFG_PERSONAL_CODE(4), "4711", 0);
    // All bits but the top one are set, which shows that the top bit alone switches the diversion
    // on.
    divert[0] = 0x7F; // diversion switched off
    cfgp_set_data(pool_, CFG_SUBSCRIBER_DIVERSION(21 - 11), sizeof divert, divert);
    pool_set_byte(pool_, CFG_PHONE_MUTE_RING(4), 0, 0);
    EXPECT_EQ(diagnosis(21), "<ul><li>cfg_phone_lock</ul>") << "the lock code never shows";
}

TEST_F(PbxDiagnosis, TextsFromTheConfigurationAreEscaped)
{
    // Number, name and diversion target each hold characters with a meaning in HTML, so every one
    // of the three places must escape its text.
    line(0, "55<0>", "R&D \"Lab\"", {21}, {}, 0);
    isdn_diversion(0, 0, 0x80, "<img src=x>");
    pool_set_byte(pool_, CFG_PHONE_LOCKED(4), 1, 0);
    // The code contains markup, but the expected text has just the lock entry: the code is left
    // out altogether, not merely escaped.
    pool_set_string(pool_, CFG_PERSONAL_CODE(4), "<script>alert(1)</script>", 0);
    const std::string text = diagnosis(21);
    EXPECT_EQ(text, "<span class=\"diagb\">55&lt;0&gt; - R&amp;D &quot;Lab&quot;</span>"
                    " -> page_profi_div_ext [&lt;img src=x&gt;]<br>text_ava_1 [X]  <br>"
                    "<ul><li>cfg_phone_lock</ul>");
}

} // namespace

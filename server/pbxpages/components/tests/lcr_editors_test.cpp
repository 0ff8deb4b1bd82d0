// Tests the least-cost-routing editor over a factory pool with fallback
// profiles: half hours painted from posted from/to rows with their
// carriers, refused times, prefix lines checked as a whole, the carrier
// buttons and colours, and which profiles are shown.
#include "server/pbxpages/components/lcr_editors.h"

#include <string>
#include <vector>

#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// A model with fallback profiles (four per zone).
constexpr const char *MODEL_WITH_FALLBACK = "PENDRA_C";

// The tests render the editor before they post, so a post meets a form like the one a browser
// would hold. post_entry shows the full path: open_profile sets the navigation variables, editor()
// builds the page from them, and post() sends the fields. The outcome is then read from the pool
// through half_hours or prefixes, from dirty() and from the error log. Those two logs outlive a
// single post, so a test with several posts has to call clean() or error_log_purge() in between.
class LcrEditors : public EditorTest
{
  protected:
    void SetUp() override
    {
        // The order matters: the pool is made for admin_ after the base set-up, and clean() comes
        // last so that nothing done while building the pool shows up in dirty().
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_FALLBACK, admin_);
        clean();
    }
    std::string editor()
    {
        return build([&] { return lcr_editor(page_, reg_); });
    }
    // The 48 carrier codes of profile row r.
    std::vector<int> half_hours(int r)
    {
        // The row packs two half hours into a byte, the earlier one in the high nibble. Byte 8
        // holds 08:00 (h = 16, shifted down) and 08:30 (h = 17, masked). at() throws if the row is
        // shorter than the 24 bytes that are read.
        const std::vector<int> b = bytes(63, 0, r);
        std::vector<int> out;
        for (int h = 0; h < 48; ++h)
            out.push_back(h % 2 ? b.at(h / 2) & 0x0F : b.at(h / 2) >> 4);
        return out;
    }
    static std::vector<int> day(std::initializer_list<std::pair<std::pair<int, int>, int>> runs)
    {
        // Starts from 15, the nibble of a half hour without a carrier, and paints runs that
        // include both ends. {{16, 35}, 2} is 08:00 to 18:00, since half hour 35 begins at 17:30.
        std::vector<int> out(48, 15);
        for (const auto &run : runs)
            for (int h = run.first.first; h <= run.first.second; ++h)
                out[static_cast<std::size_t>(h)] = run.second;
        return out;
    }
    void open_profile(int r, int z)
    {
        // Takes effect at the next editor() call, which reads the selection from these variables.
        nav_var("zone_active", std::to_string(z).c_str());
        nav_var("profile_active", std::to_string(r).c_str());
    }
    void post_entry(const std::string &start, const std::string &end, int carrier,
                    const std::string &rest = "")
    {
        open_profile(0, 0);
        editor();
        // Fields 200, 201 and 202 are the start, end and carrier of the empty entry row. Intervals
        // already shown have their own fields, which the caller adds through rest so that they are
        // posted along with the new one.
        std::string query = "cfg_63_200_0_0=" + start + "&cfg_63_201_0_0=" + end +
                            "&cfg_63_202_0_0=" + std::to_string(carrier);
        if (!rest.empty())
            query += "&" + rest;
        post(query.c_str());
    }
    std::vector<std::string> prefixes(int z)
    {
        std::vector<std::string> out;
        // Reads as many slots as the pool has for the zone, empty ones included. The size of the
        // result is therefore the capacity of the zone, which the prefix test uses to build a list
        // that is one line too long.
        const int n = editor_kit::pool_value(pool__, ("#lcr_prefixes_z" + std::to_string(z)).c_str());
        for (int k = 0; k < n; ++k) {
            char *text = nullptr;
            pool_get_string(pool__, 62, z, k, &text);
            // A slot without text counts as an empty string, so positions in the result stay equal
            // to slot numbers.
            out.push_back(text ? text : "");
            jx_free(text);
        }
        return out;
    }
};

TEST_F(LcrEditors, AnEntryRowPaintsItsHalfHoursWithTheCarrier)
{
    // An end before the start runs over midnight: 22:00 to 06:00 paints 44-47 and 0-11. 24:00 is
    // accepted as an end and closes the last half hour, 47. An empty start makes the row no entry
    // at all, whatever its end says.
    struct {
        const char *start;
        const char *end;
        int carrier;
        std::vector<int> expected;
    } cases[] = {
        {"08:00", "18:00", 2, day({{{16, 35}, 2}})},
        {"22:00", "06:00", 1, day({{{44, 47}, 1}, {{0, 11}, 1}})},
        {"23:30", "24:00", 0, day({{{47, 47}, 0}})},
        {"", "18:00", 2, day({})},
    };
    for (const auto &c : cases) {
        // Sets both nibbles of all 24 bytes to 15, so that the previous case leaves no painted
        // half hours behind. clean() follows for the same reason.
        std::fill_n(cfgdata_bytes(pool_lcr_profile_row(pool__, 63, 0, 0)), 24, 0xFF);
        clean();
        post_entry(c.start, c.end, c.carrier);
        EXPECT_EQ(half_hours(0), c.expected) << c.start << "-" << c.end;
        // A row that paints nothing must leave the element unmarked, not merely unchanged.
        if (*c.start)
            EXPECT_EQ(dirty(), std::vector<std::string>{"63,0,0"});
        else
            EXPECT_TRUE(dirty().empty());
    }
}

TEST_F(LcrEditors, IntervalsArePaintedAgainAfterTheDayIsCleared)
{
    post_entry("08:00", "18:00", 2);
    // Shown now: from 1, to 199, carrier 2.  Another carrier in the evening.
    post_entry("18:00", "22:00", 3, "cfg_63_1_0_0=08:00&cfg_63_199_0_0=18:00&cfg_63_2_0_0=2");
    // 18:00 is half hour 36, so the first interval stops at 35 and the second starts right behind
    // it without overlap.
    EXPECT_EQ(half_hours(0), day({{{16, 35}, 2}, {{36, 43}, 3}}));
    // The fields are renumbered when the intervals change. They count up from 1, except that the
    // end of the last interval takes 199: one interval gives 1, 199, 2 and two give 1, 2, 3, 4,
    // 199, 5. The next post has to use the new numbers.
    const std::string html = editor();
    EXPECT_NE(html.find("name=\"cfg_63_199_0_0\""), std::string::npos);
    // 08-18 is from 1 / to 2 / carrier 3, 18-22 from 4 / to 199 / carrier 5;
    // emptying the first start removes that interval.
    post("cfg_63_200_0_0=&cfg_63_201_0_0=&cfg_63_202_0_0=0&cfg_63_1_0_0=&cfg_63_2_0_0=18:00&cfg_63_3_0_0=2"
         "&cfg_63_4_0_0=18:00&cfg_63_199_0_0=22:00&cfg_63_5_0_0=3");
    EXPECT_EQ(half_hours(0), day({{{36, 43}, 3}}));
}

TEST_F(LcrEditors, ABadTimeRefusesTheForm)
{
    post_entry("08:00", "18:00", 2);
    clean();
    const std::vector<int> before = bytes(63, 0, 0);
    // An hour out of range, minutes out of range, and a time with three parts.
    for (const char *bad : {"25:00", "7:75", "1:2:3"}) {
        // Purged in every round, so that the count of 1 below belongs to this post alone.
        error_log_purge(log_);
        // The stored interval is posted along with the bad row. A refused form must leave the
        // painted day as it was, although a good form would have repainted it.
        post_entry(bad, "20:00", 1, "cfg_63_1_0_0=08:00&cfg_63_199_0_0=18:00&cfg_63_2_0_0=2");
        EXPECT_EQ(bytes(63, 0, 0), before) << bad;
        EXPECT_TRUE(dirty().empty()) << bad;
        EXPECT_EQ(log_->count, 1) << bad;
    }
    // A start of 24:00 is no time of day.
    error_log_purge(log_);
    // The entry row is empty here, so the one message can come only from the interval row. The
    // same 24:00 is valid as an end, as the first test shows.
    post_entry("", "", 0, "cfg_63_1_0_0=24:00&cfg_63_199_0_0=18:00&cfg_63_2_0_0=2");
    EXPECT_EQ(bytes(63, 0, 0), before);
    EXPECT_EQ(log_->count, 1);
}

TEST_F(LcrEditors, PrefixLinesAreTrimmedOrRefusedAsAWhole)
{
    nav_var("zone_active", "0");
    editor();
    // Mixes CR LF with bare LF line ends, blank lines, and spaces around 030. The blank lines take
    // no slot, so the two prefixes end up in slots 0 and 1.
    post("cfg_62_0_0_0=%0D%0A0201%0D%0A%0D%0A 030 %0A%0A");
    std::vector<std::string> stored = prefixes(0);
    // Stops the test before the fixed indexes below could run past the end.
    ASSERT_GE(stored.size(), 3u);
    EXPECT_EQ(stored[0], "0201");
    EXPECT_EQ(stored[1], "030");
    for (std::size_t k = 2; k < stored.size(); ++k)
        EXPECT_EQ(stored[k], "") << k;

    const std::string too_long = "cfg_62_0_0_0=12345678901234567";
    std::string too_many = "cfg_62_0_0_0=";
    // The bound is inclusive on purpose: it gives stored.size() + 1 lines, one more than the zone
    // has slots.
    for (std::size_t k = 0; k <= stored.size(); ++k)
        too_many += std::to_string(10 + k) + "%0A";
    for (const std::string &query : {too_long, too_many}) {
        clean();
        error_log_purge(log_);
        editor();
        post(query.c_str());
        // None of the lines may be stored, not even the leading ones that would have fitted.
        EXPECT_EQ(prefixes(0), stored) << query;
        EXPECT_TRUE(dirty().empty()) << query;
        EXPECT_EQ(log_->count, 1) << query;
    }
}

TEST_F(LcrEditors, CarrierButtonsAndColours)
{
    EXPECT_EQ(lcr_carrier_color(8, 0), 15);
    EXPECT_EQ(lcr_carrier_color(3, 1), 255);
    EXPECT_EQ(lcr_carrier_color(6, 2), 0x77);
    // One name carries markup to test the escaping. The name at index 2 is emptied so that its
    // label falls back to the number 3.
    pool_set_string(pool__, 60, 0, 0, "<b>Tel", 0);
    pool_set_string(pool__, 60, 0, 2, "", 0);
    std::string html = editor();
    EXPECT_NE(html.find("&lt;b&gt;Tel"), std::string::npos);
    // Both checks are needed: the escaped form must be there, and the raw tag must appear nowhere
    // else on the page.
    EXPECT_EQ(html.find("<b>Tel"), std::string::npos);
    EXPECT_NE(html.find("background-color:#ff00ff"), std::string::npos); // carrier 3's colour
    // An unnamed carrier is labelled with its number counted from 1.
    EXPECT_NE(html.find(std::string(editor_kit::text("cfg_lcr_carrier")) + " 3"), std::string::npos);
    // Opening a carrier shows its name and prefix inputs.
    lcr_carrier_select(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(1)));
    html = editor();
    EXPECT_NE(html.find("close_carrier_1"), std::string::npos);
    // The closing quote in the search text keeps edit_carrier_1 from matching a longer number such
    // as edit_carrier_10.
    EXPECT_EQ(html.find("edit_carrier_1\""), std::string::npos);
    EXPECT_NE(html.find("edit_carrier_0"), std::string::npos);
}

TEST_F(LcrEditors, AnOpenCarrierChoosesItsS0LineIndex)
{
    // Gives port 3 the name that the option "3 - Head" is expected to show; without a port the
    // rest of the test would mean nothing.
    ASSERT_GE(point_to_point_port("Head", 3), 0);
    // 255 is the value behind the "-" option. Starting from it makes the later post of 3 a real
    // change.
    pool_set_byte(pool__, 60, 3, 1, 255, 0);
    clean();
    lcr_carrier_select(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(1)));
    using options = std::vector<std::pair<std::string, std::string>>;
    struct {
        int feature;
        options offered;
    } const cases[] = {{0, {}}, {1, {{"255", "-"}, {"3", "3 - Head"}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.feature);
        variables_set_int(pool__->pbx_features, "lcr_s0", c.feature);
        const std::string html = editor();
        EXPECT_EQ(select_options(html, "cfg_60_3_1"), c.offered);
        // Compares two truth values, so the caption must be there with the feature and absent
        // without it.
        EXPECT_EQ(html.find(editor_kit::text("cfg_lcr_carrier_s0")) != std::string::npos, c.feature == 1);
    }
    // Depends on the order of the cases: the last one left the feature on and rendered the select
    // that this post answers.
    post("cfg_60_3_1=3");
    EXPECT_EQ(bytes(60, 3, 1).at(0), 3);
    EXPECT_EQ(dirty(), std::vector<std::string>{"60,3,1"});
}

TEST_F(LcrEditors, FallbackProfilesShowOnlyWithFallbackAttempts)
{
    pool_set_byte(pool__, 64, 0, 0, 0, 0);
    std::string html = editor();
    // Zone 1's profiles are 4-7: the fallback ones (odd) are hidden.
    EXPECT_NE(html.find("edit_profile_4\""), std::string::npos);
    EXPECT_EQ(html.find("edit_profile_5\""), std::string::npos);
    EXPECT_NE(html.find("edit_profile_6\""), std::string::npos);
    pool_set_byte(pool__, 64, 0, 0, 1, 0);
    html = editor();
    EXPECT_NE(html.find("edit_profile_5\""), std::string::npos);
    // Selecting a profile opens its zone alone; selecting it again closes it.
    lcr_profile_select(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(5 << 16 | 1)));
    html = editor();
    EXPECT_NE(html.find("cfg_63_200_5_0"), std::string::npos);
    // Profile 0 belongs to another zone, which is no longer listed while zone 1 is open.
    EXPECT_EQ(html.find("edit_profile_0\""), std::string::npos);
    lcr_profile_select(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(5 << 16 | 1)));
    EXPECT_STREQ(nav_var("profile_active"), "-1");
}

TEST_F(LcrEditors, AreaCodesOfACityZone)
{
    // Fills zone 2 from a built-in list: the prefix slots first get the single digits 2 to 9, and
    // the zone gets a name.
    lcr_zone_setup_area_codes(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(2)));
    const std::vector<std::string> stored = prefixes(2);
    // Guards begin() + 8 below. Slots after the eighth are not compared.
    ASSERT_GE(stored.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + 8),
              (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9"}));
    char *name = nullptr;
    pool_get_string(pool__, 61, 0, 2, &name);
    EXPECT_STREQ(name, "CITY-ONKZ");
    jx_free(name);
}

} // namespace

// Tests the line and port pages over a factory pool with ISDN line ports:
// the incoming-call table's rows (port order, multi-number lines, the way
// to the lines page when there are none), a post that reaches exactly one
// line element, the access-class rows by access mode, the prefix table,
// the phone-port pages' tests and callbacks, and what the external lines
// page writes after a post.
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/line_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/external_lines_editor.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/pbxpages/setup_pages.h"

namespace
{

// Builds the line and port pages over a session's pool, searches the HTML for field names and
// texts, posts single fields and then reads the pool's bytes and its list of changed elements.
// SetUp leaves port_ at the first ISDN line port, or below zero, which the tests that need lines
// rule out first. Tests shape the pool through two_lines(), value() and feature() before they
// build a page, since a page shows the pool as it stands at that moment. Posted handlers are
// called by hand, and clean() marks the point from which dirty() counts.
class LinePages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        pbx_info_lines(pool__);
        port_ = first_isdn_line_port();
    }
    void set_field(int port, int line, int field, const char *text)
    {
        // The binding is made for this one write and freed here; field 3 is the line's name.
        field_binding *b = new_field_binding(pool__, port, line, field);
        line_field_set(b, text, 4);
        field_binding_free(b);
    }
    // A point-to-point port with its main line and one further line,
    // named; the two line indexes, main first.
    std::vector<int> two_lines(const char *main_name, const char *other_name)
    {
        // Line -1 makes this a binding on the port itself, and field 1 is its mode. The mode is
        // passed as the address of an int, while set_field() passes text, so what the pointer must
        // refer to depends on the field.
        field_binding *b = new_field_binding(pool__, port_, -1, 1);
        const int mode = LINE_MODE_PTP;
        line_field_set(b, &mode, 4);
        field_binding_free(b);
        // The argument carries the port in its upper 16 bits with the lower 16 left zero: port 2
        // is passed as 0x20000.
        line_add(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(port_ << 16)));
        const int main = line_port_record(pool__, port_)[LP_MAIN];
        int other = -1;
        // The index of the added line isn't taken from line_add(), so the table is searched for a
        // used line on the same port that isn't the main one.
        for (int l = 0; l < PBX_LINES; ++l)
            if (l != main && line_record(pool__, l)[LINE_IN_USE] &&
                line_record(pool__, l)[LINE_PORT] == port_)
                other = l;
        set_field(port_, main, 3, main_name);
        set_field(port_, other, 3, other_name);
        return {main, other};
    }
    // This helper and the next overwrite variables of the pool itself, so a test can pose other
    // counts and features without loading another model.
    void value(const char *name, int v) { variables_set_int(pool__->pbx_values, name, v); }
    void feature(const char *name, int v) { variables_set_int(pool__->pbx_features, name, v); }
    int port_ = -1;
};

TEST_F(LinePages, WithoutLinesTheTableLeadsToTheLinesPage)
{
    // Print mode hides the button. The compact form hides it for kind 0 but keeps it for kind 2,
    // which fits the single button expected on the combined page below.
    struct {
        int kind, compact, print;
        bool button;
    } const cases[] = {
        {0, 0, 0, true}, {3, 0, 0, true}, {0, 1, 0, false}, {2, 1, 0, true}, {0, 0, 1, false},
    };
    for (const auto &c : cases) {
        reg_->print_mode = c.print;
        const std::string html = build([&] { return line_assignment_table(page_, reg_, c.kind, c.compact); });
        EXPECT_EQ(html.find("err_profi_lines") != std::string::npos, c.button)
            << c.kind << " " << c.compact << " " << c.print;
    }
    // The last case leaves print mode on, which would hide the button here too.
    reg_->print_mode = 0;
    feature("combine_ava", 1);
    EXPECT_EQ(count(page(profi_ava_combined_page), "img_err_profi_lines_img"), 1)
        << "once, under assignment 3";
}

TEST_F(LinePages, LinesStandByPortMainLineFirstAndNamesAreEscaped)
{
    ASSERT_GE(port_, 0);
    const std::vector<int> lines = two_lines("Zeta", "<i>Alpha");
    const std::string html = page(profi_ava_1_page);
    // The order on the page is read from the offsets of the two names. Both are checked against
    // npos first, because npos is the largest size_t and a missing second name would otherwise
    // pass the comparison.
    const std::size_t main = html.find("Zeta");
    const std::size_t other = html.find("&lt;i&gt;Alpha");
    ASSERT_NE(main, std::string::npos);
    ASSERT_NE(other, std::string::npos);
    EXPECT_LT(main, other) << "the port's main line first";
    EXPECT_EQ(html.find("<i>Alpha"), std::string::npos);
    EXPECT_EQ(html.find("err_profi_lines"), std::string::npos);
    EXPECT_NE(html.find("cfg_wt_-1_" + std::to_string(lines[0]) + "_9"), std::string::npos);

    // A secondary number has no row; its main number carries the marker.
    line_record(pool__, lines[0])[LINE_GROUP_STATE] = 2;
    // State 2 marks the main number of a group and 1 a number that belongs to it. Both are written
    // straight into the line records, without a post.
    line_record(pool__, lines[1])[LINE_GROUP_STATE] = 1;
    const std::string multi = page(profi_ava_2_page);
    EXPECT_NE(multi.find(std::string("Zeta (") + editor_kit::text("text_ava_multi") + ")"),
              std::string::npos);
    // The bare word is searched, so neither the escaped nor the raw form of the name may appear.
    EXPECT_EQ(multi.find("Alpha"), std::string::npos);
    EXPECT_EQ(multi.find("cfg_wt_-1_" + std::to_string(lines[1]) + "_99"), std::string::npos);
}

TEST_F(LinePages, CombinedPageSwitchesWithAssignmentOne)
{
    ASSERT_GE(port_, 0);
    const std::vector<int> lines = two_lines("Main", "Other");
    feature("combine_ava", 1);
    const std::string l = std::to_string(lines[0]);
    std::string html = page(profi_ava_combined_page);
    // Quotes inside the attribute are escaped, so the searched text has to be written that way
    // too. The number after the field name tells whether a click submits the page: 1 on the
    // combined page, 0 on the assignment's own page.
    const std::string toggle = "cb_h_toggle(&#39;cfg_wt_-1_" + l + "_9&#39;, ";
    EXPECT_NE(html.find(toggle + "1, "), std::string::npos) << "assignment 1 switches at once";
    EXPECT_NE(page(profi_ava_1_page).find(toggle + "0, "), std::string::npos) << "its own page: AJAX alone";
    html = page(profi_ava_combined_page);
    EXPECT_EQ(html.find("name=\"cfg_wt_-1_" + l + "_99\""), std::string::npos)
        << "assignment 2 only shows it";
    EXPECT_EQ(count(html, "<legend"), 0);
    // Both boxes read the one selector: assignment 2 shows active once 1 is not.
    std::vector<int> before = bytes(5, 5, lines[0]);
    post(("cfg_wt_-1_" + l + "_99=1").c_str());
    incoming_pages_posted(page_);
    EXPECT_EQ(bytes(5, 5, lines[0]), before) << "the display-only box takes no post";
    post(("cfg_wt_-1_" + l + "_9=0").c_str());
    html = page(profi_ava_combined_page);
    incoming_pages_posted(page_);
    // Unticking assignment 1 stores selector 1, under which assignment 2 is active. at() throws on
    // an empty element, so a selector that isn't there fails the test instead of being read out of
    // bounds.
    EXPECT_EQ(bytes(5, 5, lines[0]).at(0), 1);
}

TEST_F(LinePages, ActiveBoxPostReachesOnlyItsLineElement)
{
    ASSERT_GE(port_, 0);
    const std::vector<int> lines = two_lines("Main", "Other");
    // The lines as the PBX would hold them, clean.
    pbx_info_line_variants(pool__);
    // Whatever is marked after this call counts: filling the lines again, preparing and building
    // the page must not change an element, or the exact comparison at the end fails.
    clean();
    pbx_info_lines(pool__);
    incoming_pages_prepare(page_);
    page(profi_ava_1_page);
    // Assignment 1 unticked: assignment 2 active (selector 1).
    const std::string field = "cfg_wt_-1_" + std::to_string(lines[1]) + "_9";
    // Only the second line's box is posted. For line index 3 the post is cfg_wt_-1_3_9=0, the
    // stored selector is 1 and the list of changes is exactly 5,5,3.
    post((field + "=0").c_str());
    incoming_pages_posted(page_);
    EXPECT_EQ(bytes(5, 5, lines[1]).at(0), 1);
    EXPECT_EQ(dirty(), std::vector<std::string>{"5,5," + std::to_string(lines[1])});
}

TEST_F(LinePages, AssignmentThreeAndLineSettingsColumnsFollowTheFeatures)
{
    ASSERT_GE(port_, 0);
    const std::vector<int> lines = two_lines("Main", "Other");
    std::string html = page(profi_ava_3_page);
    EXPECT_NE(html.find("cfg_wt_-1_" + std::to_string(lines[0]) + "_10"), std::string::npos);
    EXPECT_NE(html.find("cfg_wt_-1_" + std::to_string(lines[0]) + "_11"), std::string::npos);

    // The features are read whenever a page is built, so one pool can show a column left out here
    // and a row coming and going below.
    feature("busy_on_busy", 0);
    feature("call_rhythm", 1);
    feature("call_rhythm_int", 1);
    html = page(profi_line_settings_page);
    EXPECT_EQ(html.find(editor_kit::text("cfg_busy_on_busy")), std::string::npos);
    EXPECT_NE(html.find("cfg_wt_-1_" + std::to_string(lines[0]) + "_12"), std::string::npos);
    EXPECT_NE(html.find("cfg_0_28_0"), std::string::npos) << "the internal call rhythm row";
    feature("call_rhythm_int", 0);
    EXPECT_EQ(page(profi_line_settings_page).find("cfg_0_28_0"), std::string::npos);
}

TEST_F(LinePages, SmsPageListsTheCentresAndTheTargets)
{
    feature("sms", 1);
    // Two entries mean indexes 0 and 1, so index 1 must be on the page and index 2 must not.
    value("#sms", 2);
    std::string html = page(profi_ava_sms_page);
    EXPECT_NE(html.find("cfg_4_2_1"), std::string::npos);
    EXPECT_NE(html.find("cfg_4_3_1"), std::string::npos);
    EXPECT_EQ(html.find("cfg_4_2_2"), std::string::npos);
    // The count stays at 2, so it is the feature alone that removes even the first entry.
    feature("sms", 0);
    html = page(profi_ava_sms_page);
    EXPECT_EQ(html.find("cfg_4_2_0"), std::string::npos);
}

TEST_F(LinePages, AccessClassRowsFollowTheAccessMode)
{
    feature("acl", 1);
    feature("one_line_pbx", 0);
    feature("skip_def_0", 0);
    value("#acl", 2);
    value("#acl_line_entries", 10);
    pool_set_string(pool__, 14, 0, 1, "Sales", 0);
    const int first = editor_kit::first_subscriber(pool__);
    // Subscriber 0 on one line, 1 on access list 1, 2 on every line.
    pool_set_word(pool__, 11, 7, 0, 3, 0);
    // The top bit marks an access list and the rest is its number: 0x8001 is 0x8000 plus list 1. A
    // plain small number such as 3 is one line, and 0xFFFF stands for every line although its top
    // bit is set too.
    pool_set_word(pool__, 11, 7, 1, 0x8001, 0);
    pool_set_word(pool__, 11, 7, 2, 0xFFFF, 0);
    std::string html = page(profi_access_class_page);
    EXPECT_NE(html.find("cfg_11_7_0_0"), std::string::npos);
    EXPECT_EQ(html.find("cfg_11_0_0_1"), std::string::npos) << "one single line: no primary line";
    EXPECT_NE(html.find("cfg_11_0_1_1"), std::string::npos);
    EXPECT_NE(html.find("cfg_11_0_2_1"), std::string::npos);
    EXPECT_NE(html.find("Sales"), std::string::npos) << "the access list offered";
    EXPECT_NE(html.find("cfg_11_1_0"), std::string::npos);

    feature("skip_def_0", 1);
    html = page(profi_access_class_page);
    // The closing quote ends the name, so that a search for cfg_11_1_1 can't be met by
    // cfg_11_1_10. The variable first only feeds the failure text.
    EXPECT_EQ(html.find("cfg_11_1_0\""), std::string::npos) << "no row for subscriber " << first;
    EXPECT_NE(html.find("cfg_11_1_1\""), std::string::npos);

    // Barring regions instead of the barred-prefix flag.
    feature("barring_regions", 1);
    html = page(profi_access_class_page);
    EXPECT_NE(html.find(editor_kit::keyed_text("cfg_barring_region_val", 0x08)), std::string::npos);
    EXPECT_EQ(html.find("id=\"cb_cfg_11_3_1\""), std::string::npos) << "no barred-prefix box";
    feature("barring_regions", 0);
    EXPECT_NE(page(profi_access_class_page).find("id=\"cb_cfg_11_3_1\""), std::string::npos);

    // Without access lists: the box of lines and the class, stored as posted.
    feature("acl", 0);
    html = page(profi_access_class_page);
    // Element 11,0 is now edited as part 0 of its field. With access lists it was part 1, beside
    // the word in element 11,7.
    EXPECT_NE(html.find("cfg_11_0_1_0"), std::string::npos);
    EXPECT_EQ(html.find("cfg_11_7_1_0"), std::string::npos);
    clean();
    post("cfg_11_1_1=5");
    EXPECT_EQ(bytes(11, 1, 1).at(0), 5);
    EXPECT_EQ(dirty(), std::vector<std::string>{"11,1,1"});
}

TEST_F(LinePages, PrefixTableHasTheLongerListsRows)
{
    value("barring_prefix_l", 6);
    // Three barred and one free prefix give three rows, with a free cell in the first row only.
    // Barred prefixes are elements 18,1 and free ones 18,0.
    value("#prefix_barred", 3);
    value("#prefix_free", 1);
    const std::string html = page(profi_prefixes_page);
    EXPECT_NE(html.find("cfg_18_1_2"), std::string::npos);
    EXPECT_EQ(html.find("cfg_18_1_3"), std::string::npos);
    EXPECT_NE(html.find("cfg_18_0_0"), std::string::npos);
    EXPECT_EQ(html.find("cfg_18_0_1"), std::string::npos) << "an empty cell past the free list";
    char label[160];
    // Labels count from 1, so the row with index 2 carries number 3.
    format_number_text(editor_kit::text("cfg_prefix_nr"), 3, label, sizeof label);
    EXPECT_NE(html.find(label), std::string::npos);
    EXPECT_NE(html.find("maxlength=\"6\""), std::string::npos);
}

TEST_F(LinePages, PhonePortPagesFollowTheirPoolValues)
{
    struct {
        int (*enabled)(navigator_page *);
        const char *name;
    } const cases[] = {{profi_phone_ports_analog_enabled, "has_analog"},
                       {profi_phone_ports_systel_enabled, "has_dsystel"},
                       {profi_phone_ports_dect_enabled, "has_dect"}};
    // Each value is set to 0 and then to 1, so the answer has to follow the pool and can't rest on
    // what the model started with.
    for (const auto &c : cases) {
        value(c.name, 0);
        EXPECT_EQ(c.enabled(page_), 0) << c.name;
        value(c.name, 1);
        EXPECT_EQ(c.enabled(page_), 1) << c.name;
    }
    // This has to come last: from here on the session has no pool, and value() would no longer
    // reach one that a page can see.
    cfgpool_manager_remove(cfg_pools, session_->id);
    EXPECT_EQ(profi_phone_ports_analog_enabled(page_), 0) << "no pool";
}

TEST_F(LinePages, PhonePortsPostRetitlesOnlyALoadedPool)
{
    // The handler is given page_, so it has to reach this page through the navigator. The title
    // "old" shows whether it was rewritten.
    navigator_page *ports =
        navigator_page_new("profi_phone_ports_analog", "old", "top", nullptr, editor_build_nothing, 1);
    navigator_add_page(nav_, ports);
    pool__->loaded = 0;
    phone_ports_posted(page_);
    EXPECT_STREQ(ports->title, "old");
    pool__->loaded = 1;
    phone_ports_posted(page_);
    EXPECT_NE(std::string(ports->title).find(editor_kit::text("text_analogue_dev")), std::string::npos);
    EXPECT_NE(page(profi_phone_ports_analog_page).find("cfg_wt_"), std::string::npos) << "the ports editor";
}

TEST_F(LinePages, LinesPostCopiesTheLocalPrefixIntoLanSlots)
{
    pool_set_string(pool__, 0, 1, 0, "0", 0);
    value("first_lan_slot", 1);
    value("#max_lan_modules", 2);
    auto lan_elements = [&] {
        std::vector<std::string> out;
        // An entry reads group, unit, index, and stoi stops at the first comma, so 56,52,0 yields
        // 56. Lower groups are left out, since only the copies in the LAN groups matter here.
        for (const std::string &d : dirty())
            if (std::stoi(d) >= 55)
                out.push_back(d);
        return out;
    };
    // A copy needs a loaded pool and one of the two features. With first slot 1 and two modules,
    // the copies go to groups 55 + 1 and 55 + 2.
    struct {
        int loaded, lan_on_pbx, lan_with_modules;
        std::vector<std::string> written;
    } const cases[] = {
        {1, 0, 0, {}},
        {0, 1, 0, {}},
        {1, 1, 0, {"56,52,0", "57,52,0"}},
        {1, 0, 1, {"56,52,0", "57,52,0"}},
    };
    for (const auto &c : cases) {
        // The copies of the case before are removed, or equal bytes would be left unwritten and
        // the last case would list nothing. Removing them before clean() keeps the removal itself
        // out of the list.
        for (int s = 1; s <= 2; ++s)
            cfgp_remove(pool__, 55 + s, 52, 0);
        clean();
        pool__->loaded = c.loaded;
        feature("lan_on_pbx", c.lan_on_pbx);
        feature("lan_with_modules", c.lan_with_modules);
        profi_lines_posted(page_);
        EXPECT_EQ(lan_elements(), c.written) << c.loaded << c.lan_on_pbx << c.lan_with_modules;
        if (!c.written.empty()) {
            std::vector<int> stored = bytes(56, 52, 0);
            // The element starts with kind byte 1, followed by the digit zero as 0x30. Resizing to
            // three bytes makes the comparison hold whether or not a closing zero is stored.
            stored.resize(3);
            EXPECT_EQ(stored, (std::vector<int>{1, 0x30, 0}));
        }
    }
    // Equal bytes are left unchanged.
    clean();
    // The last case left its feature on and both copies in place, so this call finds nothing to
    // change.
    profi_lines_posted(page_);
    EXPECT_TRUE(lan_elements().empty());
}

TEST_F(LinePages, LinesPostKeepsTheDecadeInTheDescription)
{
    pool_set_byte(pool__, 0, 0, 0, 30, 0);
    feature("dekade", 1);
    profi_lines_posted(page_);
    EXPECT_EQ(pool__->description->number_offset, 30);
    // The byte 30 is still in the pool; without the feature the offset goes back to 0 all the
    // same.
    feature("dekade", 0);
    profi_lines_posted(page_);
    EXPECT_EQ(pool__->description->number_offset, 0);
}

} // namespace

// Tests the number plan, groups and internal ISDN device pages over factory
// pools: the collision marks and warnings, range expansion and the refusal
// of a colliding post, the queue repair and the offered group modes, and
// the device rows of the ISDN buses.
#include "server/pbxpages/plan_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// A PBX with a free numbering plan, extended groups and internal ISDN buses.
constexpr const char *MODEL_FNP = "KOLVAN_F";

// Fixture whose helpers form one cycle: plan() seeds numbers and names and clears the change
// marks, page() draws a page, post_plan() sends the answer, and text_of() and dirty() read the
// outcome. A test sets its model first, because feature(), value() and plan() write through
// pool__.
class PlanPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
    }
    void feature(const char *name, int v) { variables_set_int(pool__->pbx_features, name, v); }
    void value(const char *name, int v) { variables_set_int(pool__->pbx_values, name, v); }
    // A plan of numbers and names by subscriber position, loaded like a read.
    void plan(std::initializer_list<std::pair<int, const char *>> numbers)
    {
        // Both texts of all 125 positions are emptied first, so numbers left by model defaults or
        // by an earlier case in the same test cannot collide with the new ones. Group 1 holds the
        // number, group 0 the name.
        for (int i = 0; i < 125; ++i) {
            pool_set_string(pool__, 15, 1, i, "", 0);
            pool_set_string(pool__, 15, 0, i, "", 0);
        }
        for (const auto &[i, n] : numbers)
            pool_set_string(pool__, 15, 1, i, n, 0);
        // The strings alone are not enough: the pool also keeps the numbers in its description, as
        // extension_numbers, and this call brings those in line with the strings. clean() comes
        // last so that dirty() later reports changes made by the post and not by this setup.
        pbx_info_load_numbers(pool__);
        clean();
    }
    std::string text_of(int u, int i)
    {
        // The text comes back as an allocated copy that must be freed here, so it is moved into a
        // std::string first. A missing or null entry gives the empty string, which the tests read
        // as "nothing stored".
        char *t = nullptr;
        std::string out;
        if (pool_get_string(pool__, 15, u, i, &t) && t)
            out = t;
        jx_free(t);
        return out;
    }
    // The class of the number input of subscriber position i.
    static std::string number_class(const std::string &html, int i)
    {
        // The closing quote is part of the search text, so position 1 does not match the input of
        // position 10 or 100.
        const std::string name = "name=\"cfg_15_1_" + std::to_string(i) + "\"";
        const std::size_t at = html.find(name);
        if (at == std::string::npos)
            return "";
        // The class attribute is written before the name, so the search runs backwards from the
        // name to the nearest one. The 7 skips the characters of class=" and the result ends at
        // the next quote.
        const std::size_t start = html.rfind("class=\"", at);
        return html.substr(start + 7, html.find('"', start + 7) - start - 7);
    }
    // Posts the query and runs the page's posted callback, as a request does.
    void post_plan(const char *query)
    {
        post(query);
        subscriber_numbers_posted(page_);
    }
};

// The mark goes to the later position, not to the longer number: 21 then 211 marks position 2, and
// so does 211 then 21. Equal numbers count as a collision too. 93 next to 21 is marked only while
// star substitution is on, since the number then may not begin with 9.
TEST_F(PlanPages, CollidingNumbersAreMarkedAfterTheFirst)
{
    session_pool_of(MODEL_FNP, admin_);
    ASSERT_TRUE(variables_get_int(pool__->pbx_features, "fnp"));
    pool_set_byte(pool__, 0, 17, 0, 0, 0);
    pool_set_byte(pool__, 0, 24, 0, 0, 0);
    struct {
        std::initializer_list<std::pair<int, const char *>> numbers;
        int star;
        std::vector<int> marked;
    } const cases[] = {
        {{{1, "21"}, {2, "211"}, {3, "22"}}, 0, {2}},
        {{{1, "211"}, {2, "21"}}, 0, {2}},
        {{{1, "22"}, {2, "22"}}, 0, {2}},
        {{{1, "21"}, {2, "93"}}, 1, {2}},
        {{{1, "21"}, {2, "93"}}, 0, {}},
        {{{1, "21"}, {2, "22"}}, 1, {}},
    };
    // Position 3 is checked even where a case gives it no number, so an empty input must stay
    // unmarked. The collision warning follows the marks, while the star warning follows the switch
    // alone: the last case has the switch on, nothing marked, and still expects the star text.
    for (const auto &c : cases) {
        plan(c.numbers);
        pool_set_byte(pool__, 0, 17, 0, c.star, 0);
        const std::string html = page(subscriber_numbers_page);
        for (int i = 1; i <= 3; ++i) {
            const bool marked = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
            EXPECT_EQ(number_class(html, i), marked ? "inputelementerror" : "inputelement") << i;
        }
        EXPECT_EQ(html.find("text_collision_warn") != std::string::npos, !c.marked.empty());
        EXPECT_EQ(html.find("text_starsubst_warn") != std::string::npos, c.star != 0);
        EXPECT_EQ(html.find("name=\"cfg_15_1_0\""), std::string::npos) << "subscriber 0 is never listed";
    }
}

TEST_F(PlanPages, RangesExpandOverTheFollowingSubscribers)
{
    session_pool_of(MODEL_FNP, admin_);
    pool_set_byte(pool__, 0, 17, 0, 0, 0);
    pool_set_byte(pool__, 0, 24, 0, 0, 0);
    // Index of the last subscriber the plan covers, 124 on a model with 125 or more. The check
    // below keeps the end-of-range positions clear of positions 4 to 8, which the other posts use.
    const int last = std::min(pool__->description->subscriber_count, 125) - 1;
    ASSERT_GT(last, 10);
    plan({{1, "21"}});
    page(subscriber_numbers_page);
    // A range may run downwards: 5-3 typed at position 4 gives 5, 4 and 3 to positions 4, 5 and 6.
    // The one posted name is spread along with it, each copy followed by its own number, as in
    // "Room 5". Position 7 lies past the range and must stay empty.
    post_plan("cfg_15_1_4=5-3&cfg_15_0_4=Room");
    for (const auto &[i, n] : {std::pair{4, "5"}, {5, "4"}, {6, "3"}}) {
        EXPECT_EQ(text_of(1, i), n);
        EXPECT_EQ(text_of(0, i), std::string("Room ") + n);
    }
    EXPECT_EQ(text_of(1, 7), "");
    EXPECT_EQ(pool__->description->extension_numbers[5], 4) << "the plan is loaded again";

    // Past the last subscriber the range stops; an empty name stays empty.
    plan({{1, "21"}});
    ASSERT_NE(page(subscriber_numbers_page).find("name=\"cfg_15_1_" + std::to_string(last) + "\""),
              std::string::npos)
        << last;
    // With last at 124 the range starts at 123, so only two of its hundred numbers find a
    // subscriber: 100 goes to 123 and 101 to 124. The rest are dropped without refusing the post.
    const std::string at_end = "cfg_15_1_" + std::to_string(last - 1) + "=100-199";
    post_plan(at_end.c_str());
    EXPECT_EQ(text_of(1, last - 1), "100");
    EXPECT_EQ(text_of(1, last), "101");
    EXPECT_EQ(text_of(0, last), "");

    // Ends below 1 are raised to 1; a long number keeps four digits.
    plan({{1, "31"}});
    page(subscriber_numbers_page);
    // The other number here is 31 instead of 21 because 2 would begin 21 and the post would be
    // refused as a collision. 0-2 is taken as 1-2, so two positions are filled, not three.
    post_plan("cfg_15_1_4=0-2");
    EXPECT_EQ(text_of(1, 4), "1");
    EXPECT_EQ(text_of(1, 5), "2");
    EXPECT_EQ(text_of(1, 6), "");
    plan({{1, "31"}});
    page(subscriber_numbers_page);
    post_plan("cfg_15_1_8=12345");
    EXPECT_EQ(text_of(1, 8), "1234");
}

TEST_F(PlanPages, ACollidingPostStoresNothingAndIsShownOnceMarked)
{
    session_pool_of(MODEL_FNP, admin_);
    pool_set_byte(pool__, 0, 17, 0, 0, 0);
    pool_set_byte(pool__, 0, 24, 0, 0, 0);
    plan({{1, "21"}, {2, "22"}});
    // The name is set after plan(), which empties the names, and needs its own clean() so that it
    // does not count as a change made by the post.
    pool_set_string(pool__, 15, 0, 2, "Bert", 0);
    clean();
    const char *const refused[] = {
        "cfg_15_1_3=211&cfg_15_0_2=Berta",   // 211 begins with 21
        "cfg_15_1_3=2&cfg_15_0_2=Berta",     // 2 begins 21 and 22
        "cfg_15_1_3=19-22&cfg_15_0_2=Berta", // the range reaches 21
    };
    // Each query pairs a bad number with a harmless rename, to show that the post is refused as a
    // whole: "Bert" must survive although the name itself was acceptable. One refusal adds one log
    // entry, even for 2, which collides with both 21 and 22.
    for (const char *query : refused) {
        page(subscriber_numbers_page);
        const int errors = log_->count;
        post_plan(query);
        EXPECT_TRUE(dirty().empty()) << query;
        EXPECT_EQ(text_of(0, 2), "Bert") << query;
        EXPECT_EQ(text_of(1, 3), "") << query;
        EXPECT_EQ(log_->count, errors + 1) << query;
        // The next page shows what was typed, marked; the one after it the plan.
        std::string html = page(subscriber_numbers_page);
        EXPECT_EQ(number_class(html, 3), "inputelementerror") << query;
        EXPECT_NE(html.find("value=\"Berta\""), std::string::npos) << query;
        html = page(subscriber_numbers_page);
        EXPECT_EQ(number_class(html, 3), "inputelement") << query;
        EXPECT_EQ(html.find("value=\"Berta\""), std::string::npos) << query;
    }
    // With star substitution a new number may not begin with 9.
    pool_set_byte(pool__, 0, 17, 0, 1, 0);
    clean();
    page(subscriber_numbers_page);
    post_plan("cfg_15_1_3=95");
    EXPECT_EQ(text_of(1, 3), "");
    // Corrected, the post is taken: only what changed is marked.
    page(subscriber_numbers_page);
    // 23 neither begins nor continues 21 or 22, so the same kind of post now goes through. The
    // marks are sorted before comparing, so the test does not depend on the order in which changes
    // are reported.
    post_plan("cfg_15_1_3=23&cfg_15_0_2=Berta");
    EXPECT_EQ(text_of(1, 3), "23");
    std::vector<std::string> changed = dirty();
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"15,0,2", "15,1,3"}));
}

TEST_F(PlanPages, TextsShownUnchangedAreNoChange)
{
    session_pool_of(MODEL_FNP, admin_);
    plan({{1, "21"}});
    // The input cannot show these as they are; posted back they change nothing.
    pool_set_string(pool__, 15, 0, 1, "<img src=x onerror=alert(1)>", 0);
    clean();
    const std::string html = page(subscriber_numbers_page);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos) << "escaped";
    // This is the stored name as the input would send it back: without the angle bracket and
    // equals sign, and cut to ten characters. The post must be compared with that shown form;
    // compared with the stored text, merely saving the page would overwrite the name.
    post_plan("cfg_15_0_1=img srcx o&cfg_15_1_1=21");
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(text_of(0, 1), "<img src=x onerror=alert(1)>");
}

TEST_F(PlanPages, NamesOnlyWithoutFreeNumbering)
{
    session_pool_of(MODEL_FNP, admin_);
    // With the feature off the page has no number inputs and becomes a plain list of names. It
    // then starts at position 0, which the numbered list leaves out, and a name posted for that
    // position must be stored.
    feature("fnp", 0);
    std::string html = page(subscriber_numbers_page);
    EXPECT_EQ(html.find("cfg_15_1_"), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_15_0_0\""), std::string::npos) << "from subscriber 0 on";
    EXPECT_NE(html.find("un_view"), std::string::npos);
    post_plan("cfg_15_0_0=Desk");
    EXPECT_EQ(text_of(0, 0), "Desk");
}

TEST_F(PlanPages, PageHeightSetsTheRowsPerColumn)
{
    session_pool_of(MODEL_FNP, admin_);
    plan({{1, "21"}});
    // 124 subscribers below the first: (height - 150) / 25 rows to a
    // column, at least 2, at most 101 columns.
    ASSERT_EQ(pool__->description->subscriber_count, 125);
    // Height 200 gives 50 / 25 = 2 rows and so 62 columns; 174 gives 0 rows, which is raised to 2.
    // Three rows need 42 columns because 124 / 3 is rounded up, and 1000 gives 34 rows and 4
    // columns. From 124 rows on, one column holds the list.
    struct {
        int height;
        int headers; // one per column
    } const cases[] = {
        {0, 62},   {200, 62},           {174, 62},          {150 + 25 * 3, 42}, {150 + 25 * 40, 4},
        {1000, 4}, {150 + 25 * 124, 1}, {150 + 25 * 200, 1}};
    for (const auto &c : cases) {
        variables_set_int(session_->vars, "page_height", c.height);
        const std::string html = page(subscriber_numbers_page);
        EXPECT_EQ(count(html, "cfg_user_number_name"), c.headers) << c.height;
    }
}

TEST_F(PlanPages, QueueRepairLooksAtEveryGroup)
{
    session_pool_of(MODEL_FNP, admin_);
    feature("ext_grp", 1);
    feature("qza_menu", 0);
    value("#groups", 40);
    value("am_active", 1);
    for (int j = 0; j < 40; ++j)
        pool_set_byte(pool__, 28, 0, j, 0, 0);
    // The owner of queue 0 sits far down the list, at group 25 of 40, so a search that stopped
    // early would take the queue for orphaned and clear it.
    pool_set_byte(pool__, 28, 0, 25, 30, 0); // group 25 is subscriber 30
    pool_set_byte(pool__, 67, 0, 0, 30, 0);  // owns queue 0
    pool_set_byte(pool__, 67, 0, 1, 31, 0);  // queue 1: no group is subscriber 31
    clean();
    // Drawing the page does the repair; nothing is posted. Queue 1 loses its owner because no
    // group belongs to subscriber 31, and only that record is marked as changed.
    page(profi_groups_page);
    EXPECT_EQ(bytes(67, 0, 0).at(0), 30);
    EXPECT_EQ(bytes(67, 0, 1).at(0), 0);
    EXPECT_EQ(dirty(), std::vector<std::string>{"67,0,1"});
    EXPECT_EQ(profi_groups_enabled(page_), variables_get_int(pool__->pbx_features, "groups") ? 1 : 0);
}

TEST_F(PlanPages, GroupRowsAndTheModesOffered)
{
    session_pool_of(MODEL_FNP, admin_);
    feature("ext_grp", 1);
    feature("qza_menu", 0);
    feature("group_options", 1);
    value("am_active", 1);
    const int groups = variables_get_int(pool__->pbx_values, "#groups");
    ASSERT_GE(groups, 3);
    // A group whose byte in 28,0 is 0 is free. With all of them free the page offers just the one
    // row for adding a group, and the print view leaves out even that row.
    for (int j = 0; j < groups; ++j)
        pool_set_byte(pool__, 28, 0, j, 0, 0);
    std::string html = page(profi_groups_page);
    EXPECT_EQ(count(html, "name=\"cfg_28_0_"), 1) << "one row to add a group";
    EXPECT_EQ(html.find("cfg_28_4_"), std::string::npos);
    reg_->print_mode = 1;
    EXPECT_EQ(count(page(profi_groups_page), "cfg_28_0_"), 0);
    reg_->print_mode = 0;

    // Two groups now exist, for subscribers 30 and 31, both in mode 0 and with both queues
    // unowned. Each group's mode list therefore still offers mode 2, the queue mode.
    pool_set_byte(pool__, 28, 0, 0, 30, 0);
    pool_set_byte(pool__, 28, 0, 1, 31, 0);
    pool_set_byte(pool__, 28, 3, 0, 0, 0);
    pool_set_byte(pool__, 28, 3, 1, 0, 0);
    pool_set_byte(pool__, 67, 0, 0, 0, 0);
    pool_set_byte(pool__, 67, 0, 1, 0, 0);
    html = page(profi_groups_page);
    EXPECT_EQ(count(html, "cfg_grp_mode_val_0x02"), 2) << "a queue is free for either group";
    EXPECT_NE(html.find("name=\"cfg_28_4_0_0\""), std::string::npos);
    EXPECT_EQ(html.find("cfg_ucd_accept"), std::string::npos);

    // Group 1 takes a queue by its mode; both queues taken, group 0 is offered no queue.
    post("cfg_28_3_1_1=2");
    EXPECT_EQ(bytes(67, 0, 0).at(0), 31);
    pool_set_byte(pool__, 67, 0, 1, 31, 0);
    html = page(profi_groups_page);
    EXPECT_EQ(count(html, "cfg_grp_mode_val_0x02"), 1) << "only the group in mode 2";
    EXPECT_EQ(count(html, "name=\"cfg_67_1_"), 2) << "group 1 shows both queues";
}

TEST_F(PlanPages, IsdnBusesListTheirDevicesAndOneEmptyEntry)
{
    session_pool_of(MODEL_FNP, admin_);
    pool__->module_count = 2;
    pool__->module_ids[0] = 85;
    pool__->module_ids[1] = 48;
    // The module list was just changed, so the features and then the default records are worked
    // out again before the page is prepared. The assertion on #s0_int confirms that the modules
    // did produce internal buses.
    pbx_set_features(pool__);
    reset_pool_defaults(pool__, 0, 0, 1);
    profi_isdn_devices_prepare(page_);
    ASSERT_GT(variables_get_int(pool__->pbx_values, "#s0_int"), 0);
    EXPECT_EQ(profi_isdn_devices_enabled(page_), 1);
    std::uint8_t *bus = internal_s0_record(pool__, 1);
    ASSERT_NE(bus, nullptr);
    // Subscribers 3 and 4 are written straight into the record of bus 1 as its first two devices.
    // Input names run cfg_wt_, bus, entry, field, so entries 0 and 1 are devices, entry 2 is the
    // empty one and entry 3 must not exist.
    bus[BUS_SUBSCRIBER + 0] = 3;
    bus[BUS_SUBSCRIBER + 1] = 4;
    std::string html = page(profi_isdn_devices_page);
    EXPECT_NE(html.find("name=\"cfg_wt_1_1_4\""), std::string::npos) << "the second device's type";
    EXPECT_NE(html.find("name=\"cfg_wt_1_2_1\""), std::string::npos) << "the empty entry";
    EXPECT_EQ(html.find("name=\"cfg_wt_1_2_4\""), std::string::npos) << "with the chooser only";
    EXPECT_EQ(html.find("name=\"cfg_wt_1_3_1\""), std::string::npos);
    EXPECT_EQ(count(html, "cfg_internal_s0_users"), 2) << "a header per module";

    // The posted devices reach the device elements.
    clean();
    post("cfg_wt_1_0_3=1");
    // The post alone leaves the value with the page's inputs; this callback carries it over to
    // element 9. The loop looks for the record whose byte in 9,1 is subscriber 3 and tests for an
    // empty result before reading it, then 9,3 at the same index must hold the posted 1.
    profi_isdn_devices_posted(page_);
    int found = -1;
    for (int j = 0; j < 80 && found < 0; ++j)
        if (!bytes(9, 1, j).empty() && bytes(9, 1, j).at(0) == 3)
            found = j;
    ASSERT_GE(found, 0);
    EXPECT_EQ(bytes(9, 3, found).at(0), 1);

    // Without free numbers: no empty entry, the note instead.
    value("#int_s0_extn", 0);
    html = page(profi_isdn_devices_page);
    EXPECT_NE(html.find("text_no_free_isdn"), std::string::npos);
}

} // namespace

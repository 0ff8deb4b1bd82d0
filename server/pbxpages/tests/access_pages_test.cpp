// Tests the access-list, world-clock, answering-machine and diagnosis
// pages on a factory pool: adding access lists until none is free and
// reusing the lowest freed entry, the name checks, the time-zone lists and
// the escaping of pool texts on the diagnosis page.
#include "server/pbxpages/access_pages.h"

#include <gtest/gtest.h>
#include <string>

#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// A recent firmware with access lists, the world clock and voice boxes.
constexpr const char *MODEL = "KOLVAN_F";
constexpr const char *HOSTILE = "<img src=x onerror=alert(1)>";

class AccessPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The frame's page menu lists the steps of the page's owner.
        under_top_page();
        session_pool_of(MODEL, admin_);
    }
    std::string page(void (*build_page)(navigator_page *, visual_registry *))
    {
        return this->build([&]() -> visual_object * {
            build_page(page_, reg_);
            return nullptr;
        });
    }
    std::string name(int g, int u, int i)
    {
        char *text = nullptr;
        pool_get_string(pool__, g, u, i, &text);
        std::string out = text ? text : "";
        jx_free(text);
        return out;
    }
    int errors() const { return log_->count; }
    // The options of the select with the field name.
    static std::string select_of(const std::string &html, const std::string &field)
    {
        const std::size_t at = html.find("name=\"" + field + "\"");
        if (at == std::string::npos)
            return {};
        return html.substr(at, html.find("</select>", at) - at);
    }
};

TEST_F(AccessPages, ListsFillUpAndTheLowestFreedEntryIsReused)
{
    variables_set_int(pool__->pbx_values, "#acl", 3);
    ASSERT_TRUE(editor_kit::feature(pool__, "acl"));
    std::string html = page(profi_acl_page);
    EXPECT_NE(html.find("add_acl"), std::string::npos);
    EXPECT_EQ(html.find("cfg_14_0_"), std::string::npos) << "no named list yet";

    for (int i = 0; i < 3; ++i)
        acl_entry_set(nav_, (i << 16) + 1);
    // A new list's name fits the 10 characters of its field and keeps
    // the list's number.
    for (int i = 0; i < 3; ++i) {
        const std::string n = name(14, 0, i);
        EXPECT_LE(n.size(), 10u) << n;
        EXPECT_EQ(n.substr(n.size() - 1), std::to_string(i + 1)) << n;
    }
    html = page(profi_acl_page);
    EXPECT_EQ(html.find("add_acl"), std::string::npos) << "every entry named: no add button";
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(html.find("name=\"cfg_14_0_" + std::to_string(i) + "\""), std::string::npos) << i;

    // A list with members, then deleted: the name and the members go.
    pool_set_block(pool__, 14, 1, 1, "\x02\x05\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10, 0);
    clean();
    acl_entry_set(nav_, 1 << 16);
    EXPECT_EQ(name(14, 0, 1), "");
    EXPECT_EQ(bytes(14, 1, 1), (std::vector<int>{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
    EXPECT_EQ(dirty(), (std::vector<std::string>{"14,0,1", "14,1,1"}));
    html = page(profi_acl_page);
    EXPECT_EQ(html.find("name=\"cfg_14_0_1\""), std::string::npos) << "the deleted row is gone";
    EXPECT_NE(html.find("add_acl"), std::string::npos) << "a free entry: the add button is back";

    // The page's add button names the lowest free entry.
    acl_entry_set(nav_, 0 << 16);
    html = page(profi_acl_page);
    post("add_acl=1&clicked=add_acl");
    EXPECT_FALSE(name(14, 0, 0).empty() && name(14, 0, 1).empty()) << "the click reached the callback";
    EXPECT_FALSE(name(14, 0, 0).empty()) << "entry 0 before entry 1";
    EXPECT_TRUE(name(14, 0, 1).empty());

    // Entries beyond "#acl" are left alone.
    acl_entry_set(nav_, (3 << 16) + 1);
    EXPECT_EQ(cfgp_find(pool__, 14, 0, 3) ? name(14, 0, 3) : "", "");
}

TEST_F(AccessPages, NamesAreCheckedAndAnEmptyNameFreesTheEntry)
{
    variables_set_int(pool__->pbx_values, "#acl", 2);
    acl_entry_set(nav_, (0 << 16) + 1);
    acl_entry_set(nav_, (1 << 16) + 1);
    const std::string first = name(14, 0, 0);
    struct {
        const char *posted;
        bool stored;
    } cases[] = {{"Sales", true}, {"0123456789", true}, {"01234567890", false}, {"a<b", false}};
    for (const auto &c : cases) {
        page(profi_acl_page);
        const int before = errors();
        post((std::string("cfg_14_0_0=") + c.posted).c_str());
        if (c.stored) {
            EXPECT_EQ(name(14, 0, 0), c.posted);
            EXPECT_EQ(errors(), before) << c.posted;
        } else {
            EXPECT_NE(name(14, 0, 0), c.posted);
            EXPECT_EQ(errors(), before + 1) << c.posted;
        }
    }
    page(profi_acl_page);
    post("cfg_14_0_1=");
    EXPECT_EQ(page(profi_acl_page).find("name=\"cfg_14_0_1\""), std::string::npos);
    (void)first;
}

TEST_F(AccessPages, StoredNamesShowAsText)
{
    variables_set_int(pool__->pbx_values, "#acl", 1);
    pool_set_string(pool__, 14, 0, 0, HOSTILE, 0);
    const std::string html = page(profi_acl_page);
    EXPECT_EQ(html.find(HOSTILE), std::string::npos);
    // The input shows the first ten characters, escaped.
    EXPECT_NE(html.find("value=\"&lt;img src=x\""), std::string::npos);
    // Posted back as shown, the name the page could not take stays as stored.
    clean();
    post("cfg_14_0_0=%3Cimg+src%3Dx");
    EXPECT_EQ(name(14, 0, 0), HOSTILE);
    EXPECT_TRUE(dirty().empty());
}

TEST_F(AccessPages, CopyDialogListsTheOtherListsByName)
{
    variables_set_int(pool__->pbx_values, "#acl", 4);
    const char *names[] = {"Sales", "", "Night <&>", "Staff"};
    for (int i = 0; i < 4; ++i)
        pool_set_string(pool__, 14, 0, i, names[i], 0);
    // The dialog of the first row lists the other named lists, escaped.
    nav_var("vtab_c_pb_page", "0");
    const std::string html = page(profi_acl_page);
    std::vector<std::string> listed;
    for (const auto &[value, text] : select_options(html, "vt_lb_pb_page"))
        listed.push_back(text);
    EXPECT_EQ(listed, (std::vector<std::string>{"Night &lt;&amp;&gt;", "Staff"}));
}

TEST_F(AccessPages, WorldClockZonesAndCities)
{
    ASSERT_TRUE(editor_kit::feature(pool__, "wt_clock"));
    pool_set_word(pool__, 0, 21, 0, 550, 0);
    pool_set_word(pool__, 66, 1, 2, -350, 0);
    pool_set_string(pool__, 66, 0, 0, "Berlin", 0);
    std::string html = page(profi_world_clock_page);
    const std::string local = select_of(html, "cfg_0_21_0");
    EXPECT_EQ(count(local, "<option"), 100);
    EXPECT_NE(local.find("selected"), std::string::npos);
    EXPECT_NE(local.substr(local.find("selected") - 40, 80).find("+5:30"), std::string::npos) << local;
    const std::string third = select_of(html, "cfg_66_1_2");
    EXPECT_EQ(count(third, "<option"), 100);
    EXPECT_NE(third.substr(third.find("selected") - 40, 80).find("-3:30"), std::string::npos);
    for (int n = 0; n < 4; ++n)
        EXPECT_NE(html.find("name=\"cfg_66_0_" + std::to_string(n) + "\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_0_21_0_\""), std::string::npos);
    EXPECT_NE(html.find("value=\"Berlin\""), std::string::npos);

    clean();
    post("cfg_66_1_0=-500");
    EXPECT_EQ(dirty(), (std::vector<std::string>{"66,1,0"}));
    int zone = 0;
    pool_get_word(pool__, 66, 1, 0, &zone, 0);
    EXPECT_EQ(static_cast<std::int16_t>(zone), -500);
    // A value the list does not offer is not taken.
    page(profi_world_clock_page);
    clean();
    post("cfg_66_1_0=-510&cfg_0_21_0=1300");
    EXPECT_TRUE(dirty().empty());

    page(profi_world_clock_page);
    clean();
    const int before = errors();
    const std::string city = name(66, 0, 1);
    post("cfg_66_0_1=ABCDEFGHIJKLMNOP"); // 16 characters
    EXPECT_EQ(name(66, 0, 1), city);
    EXPECT_EQ(errors(), before + 1);
    EXPECT_TRUE(dirty().empty());
    page(profi_world_clock_page);
    post("cfg_66_0_1=ABCDEFGHIJKLMNO");
    EXPECT_EQ(name(66, 0, 1), "ABCDEFGHIJKLMNO");
}

TEST_F(AccessPages, AnsweringMachinePageNeedsAMachineInUse)
{
    session_pool_of("KOLVAN_D", admin_); // voice boxes for its machines
    EXPECT_EQ(profi_tam_enabled(page_), 0);
    const int port = subscriber_port(pool__, extension_to_subscriber(pool__, 12));
    ASSERT_EQ(tam_add_for_port(pool__, port), 1);
    EXPECT_EQ(profi_tam_enabled(page_), editor_kit::feature(pool__, "tam") ? 1 : 0);
    EXPECT_NE(page(profi_tam_page).find("tam_index"), std::string::npos);
}

TEST_F(AccessPages, WakeupPageHoldsTheEditorAndTheDefaultSubmit)
{
    session_pool_of("KOLVAN_D", admin_); // extensions in use
    const std::string html = page(profi_wakeup_page);
    EXPECT_NE(html.find("name=\"cfg_50_"), std::string::npos) << "the wake-up rows";
    EXPECT_NE(html.find("type=\"submit\""), std::string::npos);
}

TEST_F(AccessPages, DiagnosisShowsUsedExtensionsWithEscapedTexts)
{
    const int first = editor_kit::first_subscriber(pool__);
    const int subscribers = pool__->description->subscriber_count;
    int s = first == 0 ? 1 : first;
    while (s < first + subscribers && subscriber_kind_of(pool__, s) == 0x8000)
        ++s;
    ASSERT_LT(s, first + subscribers);
    pool_set_string(pool__, 15, 0, s - first, HOSTILE, 0);
    pbx_info_load_numbers(pool__);
    const std::string html = page(profi_diagnosis_page);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("class=\"diag\""), std::string::npos);
    // One cell per extension in use; free ones are left out.
    int used = 0;
    for (int k = first == 0 ? 1 : first; k < first + subscribers; ++k)
        used += subscriber_kind_of(pool__, k) != 0x8000;
    EXPECT_EQ(count(html, "class=\"diag\""), used);
}

} // namespace

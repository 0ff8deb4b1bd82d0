/*
 * Checks which pages register_setup_pages puts into a navigator, depending on the logged-in user,
 * the pool's features and values, and the developer mode. After login() a test changes flags or
 * rights and calls steps(), which drops the old pages, registers anew and returns the step list;
 * navigator_find then sees the tree of that last call. A changed feature reaches the tree with the
 * next steps(), while the checks for offered and enabled pages ask the user's rights at once. The
 * fixture replaces the globals web_users and developer_mode and puts them back afterwards.
 */
#include "server/pbxpages/setup_pages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

namespace
{

class SetupPages : public ::testing::Test
{
  protected:
    // Both globals are saved before they are overwritten. web_users and users name the same
    // manager, because login() passes web_users to login_session but looks the result up through
    // users. Developer mode is forced to 0, since it changes the id of the phone-book page and
    // would break the expected lists.
    void SetUp() override
    {
        saved_users = web_users;
        saved_dev = developer_mode;
        developer_mode = 0;
        web_users = users = user_manager_new(nullptr);
        user_object *admin = user_manager_add(users, "admin", "Administrator");
        user_set_password(admin, "secret-a");
        user_object *anna = user_manager_add(users, "anna", "Anna");
        user_set_password(anna, "secret-b");
        session = session_object_new();
        navigator = navigator_new();
        // The session is linked while nobody is logged in. login() works later on this same
        // object, so the navigator sees the user without being linked again.
        navigator->session = session;
        pool = cfgp_new("test", "tovik", 0, 1);
    }
    // The navigator points to the session and is freed before it; the user manager follows.
    // web_users gets its saved pointer back last, so the freed manager does not stay in the global
    // for the next test.
    void TearDown() override
    {
        cfgp_free(pool);
        navigator_free(navigator);
        session_object_free(session);
        user_manager_free(users);
        web_users = saved_users;
        developer_mode = saved_dev;
    }
    void login(const char *name, const char *password)
    {
        // login_session takes only the password as an argument; the name has to be in the
        // session's variables under "user" before the call.
        variables_set(session->vars, "user", name);
        login_session(web_users, session, password);
        // A failing ASSERT in a helper leaves only the helper, so the calling test would run on
        // without a user.
        ASSERT_NE(user_of_session(users, session), nullptr);
    }
    // The steps of "top" in order, after a fresh registration.
    std::vector<std::string> steps()
    {
        // Without clearing, a page of an earlier registration could still be found and hide that a
        // condition no longer holds. Tests look their pages up again after this call instead of
        // keeping pointers across it.
        navigator_clear_pages(navigator);
        register_setup_pages(navigator, pool);
        navigator_page *top = navigator_find(navigator, "top");
        // A missing "top" and a "top" without steps both give an empty list. A test that must tell
        // them apart looks up "top" itself.
        return top ? top->steps : std::vector<std::string>{};
    }
    // Compares whole ids, not prefixes, so "profi_phonebook2" does not count as "profi_phonebook".
    bool has(const std::vector<std::string> &list, const char *id)
    {
        for (const std::string &s : list)
            if (s == id)
                return true;
        return false;
    }
    // Stores the text "1" or "0"; switching off leaves the name in the table with "0" rather than
    // removing it. The tree changes only with the next steps().
    void feature(const char *name, int on) { variables_set(pool->pbx_features, name, on ? "1" : "0"); }

    user_manager *users = nullptr;
    user_manager *saved_users = nullptr;
    int saved_dev = 0;
    session_object *session = nullptr;
    navigator_object *navigator = nullptr;
    cfg_pool *pool = nullptr;
};

TEST_F(SetupPages, NoUserNoPages)
{
    EXPECT_TRUE(steps().empty());
    // The empty list alone would also fit a tree without steps, as a user without rights gets;
    // here not even "top" may exist.
    EXPECT_EQ(navigator_find(navigator, "top"), nullptr);
}

TEST_F(SetupPages, ExpertTreeOrderAndUnconditionalPages)
{
    login("admin", "secret-a");
    std::vector<std::string> s = steps();
    // Without features: the unconditional rows in table order.
    const std::vector<std::string> expected = {"profi_virtual_io",
                                               "profi_dect_station",
                                               "eib_settings",
                                               "eib_objects",
                                               "eib_scenes",
                                               "network_wan",
                                               "network_lan",
                                               "network_sip",
                                               "network_iop",
                                               "profi_lines",
                                               "profi_phone_ports_analog",
                                               "profi_phone_ports_systel",
                                               "profi_phone_ports_dect",
                                               "profi_isdn_devices",
                                               "profi_door_relay",
                                               "profi_groups",
                                               "profi_user_name",
                                               "profi_ava_1",
                                               "profi_ava_2",
                                               "profi_ava_3",
                                               "profi_line_settings",
                                               "profi_access_class",
                                               "profi_prefixes",
                                               "profi_dial",
                                               "profi_systel_keys",
                                               "profi_systel_func",
                                               "profi_tam",
                                               "profi_phone_func",
                                               "profi_div_user",
                                               "profi_div_isdn",
                                               "profi_codes",
                                               "profi_hotline",
                                               "profi_event",
                                               "profi_remote_service",
                                               "profi_phonebook"};
    // The whole list is compared, so an added, a dropped and a moved page each fail the test. A
    // new page that needs no feature must be entered above at its place in the order.
    EXPECT_EQ(s, expected);
    navigator_page *top = navigator_find(navigator, "top");
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->parent, "profi");
    EXPECT_EQ(top->print_kind, 0);
    // Import/export pages exist but are no steps; their parent is "top".
    navigator_page *lcr = navigator_find(navigator, "profi_impexp_lcr");
    ASSERT_NE(lcr, nullptr);
    // This page is registered although the lcr feature is not set, so its presence says nothing
    // about the step "profi_lcr".
    EXPECT_STREQ(lcr->parent, "top");
    navigator_page *pb = navigator_find(navigator, "profi_impexp_pb");
    ASSERT_NE(pb, nullptr);
    std::vector<std::string> names;
    for (const auto &var : pb->vars)
        names.push_back(var.first);
    // Only the names of the page's variables are compared, in the order in which the page holds
    // them; a third variable would fail too.
    EXPECT_EQ(names, (std::vector<std::string>{"info1", "info2"}));
    EXPECT_EQ(navigator_find(navigator, "profi_impexp_holiday"), nullptr);
    EXPECT_EQ(navigator_find(navigator, "profi_systel_keys")->print_kind, 2);
    EXPECT_EQ(navigator_find(navigator, "profi_service_dect"), nullptr);
}

// Each row names the features to switch on and just the pages these add or take away, not the
// whole tree.
TEST_F(SetupPages, ExpertConditionsPerModel)
{
    login("admin", "secret-a");
    struct row {
        // Must not be empty: the failure messages use the first entry as the label of the row.
        std::vector<const char *> on; // features set
        std::vector<const char *> present;
        std::vector<const char *> absent;
    };
    // Some features act only together. With "fnp" alone the user-name page goes and no number plan
    // comes; "fnp_editable" in addition brings the number plan. Others replace pages: "div_ext"
    // gives one diversion page for two, and "combine_ava" leaves only the first of three.
    const row rows[] = {
        {{"fnp"}, {}, {"profi_number_plan", "profi_user_name"}},
        {{"fnp", "fnp_editable"}, {"profi_number_plan"}, {"profi_user_name"}},
        {{"div_ext"}, {"profi_div_ext"}, {"profi_div_user", "profi_div_isdn"}},
        {{"combine_ava"}, {"profi_ava_1"}, {"profi_ava_2", "profi_ava_3"}},
        {{"hw", "eib_v2", "acl", "qza_menu", "ava_sms", "vxp", "wakeup", "holiday", "timer", "lcr"},
         {"profi_hardware", "eib_actors", "profi_acl", "profi_qza", "profi_ava_sms", "profi_vxp",
          "profi_wakeup", "profi_holiday", "profi_timer", "profi_lcr"},
         {}},
        {{"diagnose", "services_ext"}, {"profi_service_systel"}, {"profi_diagnosis"}},
    };
    for (const row &r : rows) {
        // Without this the flags would pile up: "fnp" from the first row would still be set in the
        // third.
        variables_clear(pool->pbx_features);
        for (const char *f : r.on)
            feature(f, 1);
        std::vector<std::string> s = steps();
        for (const char *p : r.present)
            EXPECT_TRUE(has(s, p)) << p << " with " << r.on[0];
        for (const char *p : r.absent)
            EXPECT_FALSE(has(s, p)) << p << " with " << r.on[0];
    }
    // Group of the diversion page, holiday import page only with the feature.
    variables_clear(pool->pbx_features);
    feature("div_ext", 1);
    feature("holiday", 1);
    // Called for the rebuild alone; the returned list is not needed, because the checks below look
    // at single pages.
    steps();
    navigator_page *div = navigator_find(navigator, "profi_div_ext");
    ASSERT_NE(div, nullptr);
    // user_data is untyped. The cast holds for this page because it keeps its group there as a C
    // string.
    EXPECT_STREQ(static_cast<const char *>(div->user_data), "group_incoming");
    EXPECT_NE(navigator_find(navigator, "profi_impexp_holiday"), nullptr);
    // Developer mode renames the phone-book page.
    developer_mode = 1;
    // The mode is read during registration, so the new id appears only after this rebuild. The old
    // id must be gone, not stand beside the new one.
    std::vector<std::string> s = steps();
    EXPECT_TRUE(has(s, "profi_phonebook2"));
    EXPECT_FALSE(has(s, "profi_phonebook"));
}

// The features change a page's title or info text while its id stays, so links and lookups by id
// keep working. The four flags can be set together because the checks on one page do not depend on
// the flags of another.
TEST_F(SetupPages, AlternativeTitlesAndInfo)
{
    login("admin", "secret-a");
    feature("barring_ext", 1);
    feature("combine_ava", 1);
    feature("costs_limit", 1);
    feature("time_limit", 1);
    steps();
    EXPECT_STREQ(navigator_find(navigator, "profi_prefixes")->title, "page_profi_prefixes_ext");
    EXPECT_STREQ(navigator_page_var(navigator_find(navigator, "profi_prefixes"), "info"),
                 "info_profi_prefixes_ext");
    EXPECT_STREQ(navigator_find(navigator, "profi_ava_1")->title, "page_profi_ava_combined");
    // Combining changes the title only; the info text remains that of the plain first page.
    EXPECT_STREQ(navigator_page_var(navigator_find(navigator, "profi_ava_1"), "info"), "info_profi_ava_1");
    // With both limits set, the page keeps the id of the costs limit but takes the title of the
    // time limit.
    EXPECT_STREQ(navigator_find(navigator, "profi_costs_limit")->title, "page_profi_time_limit");
    EXPECT_NE(navigator_find(navigator, "profi_ava_1")->prepare, nullptr);
}

// The usb feature is set in both passes and only pool->loaded differs, so the changed titles come
// from the loaded state and not from the feature alone.
TEST_F(SetupPages, TitlesUpdateOnlyForLoadedPool)
{
    login("admin", "secret-a");
    feature("usb", 1);
    steps();
    EXPECT_STREQ(navigator_find(navigator, "profi_isdn_devices")->title, "page_profi_isdn_devices");
    pool->loaded = 1;
    steps();
    EXPECT_STREQ(navigator_find(navigator, "profi_isdn_devices")->title, "text_dev text_usb_dev");
    // The blank at the end is part of the expected title.
    EXPECT_STREQ(navigator_find(navigator, "network_wan")->title, "page_network_wan ");
    EXPECT_EQ(navigator_find(navigator, "profi_connection_list"), nullptr);
}

TEST_F(SetupPages, PersonalTreeGatedByRights)
{
    login("anna", "secret-b");
    // A user without rights still gets a "top" under "personal", unlike a session without a user;
    // it merely has no steps.
    EXPECT_TRUE(steps().empty());
    EXPECT_STREQ(navigator_find(navigator, "top")->parent, "personal");
    user_object *anna = user_manager_find(users, "anna");
    variables_set(anna->rights, "pd", "1");
    variables_set(anna->rights, "pk", "1");
    variables_set(anna->rights, "lcr", "1");
    // Three rights are given but one page comes: "pk" also needs the pool value "has_systel", and
    // "lcr" also needs the feature of that name. Both are set next.
    EXPECT_EQ(steps(), std::vector<std::string>{"personal_diversions"});
    variables_set(pool->pbx_values, "has_systel", "1");
    feature("lcr", 1);
    const std::vector<std::string> expected = {"personal_diversions", "personal_systel_keys", "profi_lcr"};
    EXPECT_EQ(steps(), expected);
    // The import page follows the LCR step into the personal tree.
    EXPECT_NE(navigator_find(navigator, "profi_impexp_lcr"), nullptr);
    EXPECT_EQ(navigator_find(navigator, "profi_hardware"), nullptr);
}

TEST_F(SetupPages, PagesOfferedFollowTheRights)
{
    // Nothing has been registered yet, so the answer must be 0 without a "top" to look at.
    EXPECT_EQ(setup_pages_offered(navigator), 0) << "no tree at all";
    login("anna", "secret-b");
    user_object *anna = user_manager_find(users, "anna");
    steps();
    EXPECT_EQ(setup_pages_offered(navigator), 0) << "rights that give no page";
    variables_set(anna->rights, "pd", "1");
    steps();
    EXPECT_EQ(setup_pages_offered(navigator), 1);
    // Taken away: asked anew without a rebuild.
    variables_remove(anna->rights, "pd");
    EXPECT_EQ(setup_pages_offered(navigator), 0);
    // The "admin" right goes into the same rights table. The next steps() then builds the
    // administrator's tree, with no new login.
    variables_set(anna->rights, "admin", "1");
    steps();
    EXPECT_EQ(setup_pages_offered(navigator), 1);
}

TEST_F(SetupPages, PagesFollowTheUsersRightsOnEveryRequest)
{
    // The page set stays until the next rebuild; each page asks anew.
    login("anna", "secret-b");
    user_object *anna = user_manager_find(users, "anna");
    variables_set(anna->rights, "pd", "1");
    variables_set(anna->rights, "ps", "1");
    ASSERT_EQ(steps(), (std::vector<std::string>{"personal_diversions", "personal_phone_options"}));
    // The pointer is used only up to the next steps(), which replaces the pages.
    navigator_page *diversions = navigator_find(navigator, "personal_diversions");
    EXPECT_TRUE(navigator_page_is_enabled(diversions));
    variables_remove(anna->rights, "pd");
    EXPECT_FALSE(navigator_page_is_enabled(diversions));
    EXPECT_TRUE(navigator_page_is_enabled(navigator_find(navigator, "personal_phone_options")));
    // An administrator's tree, then the right is taken away.
    variables_set(anna->rights, "admin", "1");
    // The right to this page is still there, but the tree was built for an ordinary user. Once the
    // user is an administrator, its personal pages are off until the rebuild.
    EXPECT_FALSE(navigator_page_is_enabled(navigator_find(navigator, "personal_phone_options")));
    steps();
    navigator_page *codes = navigator_find(navigator, "profi_codes");
    ASSERT_NE(codes, nullptr);
    EXPECT_TRUE(navigator_page_is_enabled(codes));
    variables_remove(anna->rights, "admin");
    EXPECT_FALSE(navigator_page_is_enabled(codes));
    // Pages outside the step list are checked as well, so knowing the id of an import page does
    // not get round the lost right.
    EXPECT_FALSE(navigator_page_is_enabled(navigator_find(navigator, "profi_impexp_lcr")));
}

TEST(SetupFrame, SlotClassAndNumberText)
{
    // A missing object and the slot number -1 must still give a usable class name.
    EXPECT_STREQ(slot_row_class(nullptr, -1), "sloteven");
    char out[64];
    format_number_text("User %i", 21, out, sizeof out);
    EXPECT_STREQ(out, "User 21");
    // A text with other conversions is copied unchanged. Handed to printf with the number 21, "%s"
    // would read it as a pointer and "%n" would write through one.
    format_number_text("%s %n", 21, out, sizeof out);
    EXPECT_STREQ(out, "%s %n");
}

} // namespace

// Tests the phone and diversion pages as built for a session's pool: when
// the system-phone pages are offered, the options and warnings the pages
// add to their editors, and the clean-up after a diversion post.
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/phone_pages.h"
#include "server/webdata/user_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/pbxpages/setup_pages.h"
#include "server/webdata/tests/session_login.h"

namespace
{

// Fixture for the phone pages. The global web_users is saved in a member initialiser, so before
// SetUp or a test can change it; as_anna points it at the fixture's own users, and TearDown puts
// it back.
class PhonePages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The frame's page menu lists the steps of the page's owner.
        under_top_page();
    }
    void TearDown() override
    {
        // The global goes back before the base tear-down, so that it no longer points at users_
        // while the base cleans up.
        web_users = saved_users_;
        EditorTest::TearDown();
    }
    // The session is Anna's, with these rights besides her phones.
    void as_anna(std::initializer_list<const char *> rights)
    {
        // The order matters: the login looks in web_users and compares the password, so the
        // manager is swapped and the password set before login_session runs. The final check
        // proves that the session really resolves to Anna. A failed ASSERT in this helper ends the
        // helper, not the test that called it.
        web_users = users_;
        user_set_password(anna_, "secret-b");
        for (const char *right : rights)
            variables_set(anna_->rights, right, "1");
        variables_set(session_->vars, "user", "anna");
        login_session(web_users, session_, "secret-b");
        ASSERT_EQ(user_of_session(users_, session_), anna_);
    }
    // Writes straight into the values of the session's pool and so overrides what the model gave.
    // A test has to call session_pool_of before this; the same holds for feature below.
    void value(const char *name, int v) { variables_set_int(pool__->pbx_values, name, v); }
    void feature(const char *name, int v) { variables_set_int(pool__->pbx_features, name, v); }
    user_manager *saved_users_ = web_users;
};

TEST_F(PhonePages, SystemPhonePagesNeedSystemPhonesOrKeyPorts)
{
    struct {
        const char *model;
        int has_systel; // -1: as the model says
        int expected;
    } const cases[] = {
        {MODEL_WITH_SYSTELS, -1, 1},
        {MODEL_WITHOUT_SYSTELS, -1, 0},
        {MODEL_WITHOUT_SYSTELS, 1, 1},
    };
    for (const auto &c : cases) {
        session_pool_of(c.model, admin_);
        // The first two rows keep the model's own value. The third forces 1 on a model without
        // system phones and expects 1, so the pool's value decides and not the model's name.
        if (c.has_systel >= 0)
            value("has_systel", c.has_systel);
        EXPECT_EQ(systel_pages_enabled(page_), c.expected) << c.model << " " << c.has_systel;
    }
    // The pool is set up anew because the last row left has_systel at 1. Key ports are the other
    // reason to offer the pages; a count of 0 shows that this model has neither, which is what the
    // second row's 0 rests on.
    session_pool_of(MODEL_WITHOUT_SYSTELS, admin_);
    EXPECT_EQ(key_device_port_count(pool__), 0);
    // With the session's pool gone, the question must still be answered, and with no.
    cfgpool_manager_remove(cfg_pools, session_->id);
    EXPECT_EQ(systel_pages_enabled(page_), 0) << "no pool";
}

TEST_F(PhonePages, PhoneFunctionOptionsNeedSystemPhones)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    // The model has system phones, so the 0 must be written over its value to reach the case
    // without them.
    value("has_systel", 0);
    std::string html = page(profi_phone_func_page);
    EXPECT_EQ(html.find("cfg_0_14_0"), std::string::npos);
    EXPECT_EQ(html.find("<legend"), std::string::npos) << "no empty options fieldset";

    value("has_systel", 1);
    // The two boxes have different conditions: cfg_0_14_0 needs system phones alone, while
    // cfg_1_15_0 also needs calllist_cb_access. Changing one setting at a time shows which box
    // depends on which.
    feature("calllist_cb_access", 0);
    html = page(profi_phone_func_page);
    EXPECT_NE(html.find("cfg_0_14_0"), std::string::npos);
    EXPECT_EQ(html.find("cfg_1_15_0"), std::string::npos);

    feature("calllist_cb_access", 1);
    html = page(profi_phone_func_page);
    EXPECT_NE(html.find("cfg_1_15_0"), std::string::npos);
}

TEST_F(PhonePages, CallerListBoxStoresTheInverse)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    value("has_systel", 1);
    feature("calllist_cb_access", 1);
    // The inversion applies to one box: cfg_0_14_0=1 stores 0 and cfg_0_14_0=0 stores 1, while
    // cfg_1_15_0 is stored as posted. The second pair guards against inverting both.
    struct {
        const char *query;
        int ogrp, ugrp, stored;
    } const cases[] = {
        {"cfg_0_14_0=1", 0, 14, 0},
        {"cfg_0_14_0=0", 0, 14, 1},
        {"cfg_1_15_0=1", 1, 15, 1},
        {"cfg_1_15_0=0", 1, 15, 0},
    };
    for (const auto &c : cases) {
        page(profi_phone_func_page);
        post(c.query);
        // This must be an ASSERT: at(0) on an empty vector throws, and the message with the query
        // would be lost.
        ASSERT_FALSE(bytes(c.ogrp, c.ugrp, 0).empty()) << c.query;
        EXPECT_EQ(bytes(c.ogrp, c.ugrp, 0).at(0), c.stored) << c.query;
    }
}

TEST_F(PhonePages, UserDiversionPageWarnsOfPartialRerouting)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    value("#ext_s0", 2);
    pool_set_byte(pool__, 12, 3, 0, 0, 0);
    pool_set_byte(pool__, 12, 3, 1, 1, 0);
    struct {
        int feature;
        bool warned;
    } const cases[] = {{0, false}, {1, true}};
    for (const auto &c : cases) {
        // The pool's data stays the same for both rows, so the warning can come or go through
        // partial_rr alone.
        feature("partial_rr", c.feature);
        const std::string html = page(profi_div_user_page);
        // Either the text key or its English wording counts as the warning. Comparing the result
        // with c.warned makes one statement check both its presence and its absence.
        EXPECT_EQ(html.find("text_partial_rr_warn") != std::string::npos ||
                      html.find("Partial rerouting") != std::string::npos,
                  c.warned)
            << c.feature;
    }
}

TEST_F(PhonePages, DiversionPostClearsInvalidRecords)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    cfg_data *record = diversion_for_source(pool__, 12);
    ASSERT_NE(record, nullptr);
    // The bytes are edited in place, and the same pointer is read after the clean-up, so the
    // checks below see the record itself. The clean() that follows the edits makes sure that a
    // dirty entry can come from diversion_pages_posted alone.
    std::uint8_t *b = cfgdata_bytes(record);
    b[0] = 1;
    b[2] = 0x01; // active, without a target
    b[3] = 0x81;
    b[6] = 0;
    clean();
    diversion_pages_posted(page_);
    // Bit 0x80 is set in the 0x81 written above and must be gone afterwards. The other bits of
    // that byte are left unchecked.
    EXPECT_EQ(b[3] & 0x80, 0) << "the record without a target is switched off";
    EXPECT_FALSE(dirty().empty());
}

TEST_F(PhonePages, PersonalTopOffersTheReadWithoutAPool)
{
    cfg_pool *pool = session_pool_of(MODEL_WITH_SYSTELS, anna_);
    struct {
        int loaded;
        bool button;
    } const cases[] = {{0, true}, {1, false}};
    for (const auto &c : cases) {
        // The pool exists in both rows; what the page goes by is its loaded flag. At 0 the page
        // shows the button and the text that offers the read, at 1 neither.
        pool->loaded = c.loaded;
        const std::string html = page(personal_top_page);
        EXPECT_EQ(html.find("mode_personal_off.gif") != std::string::npos, c.button) << c.loaded;
        const bool nopool_text = html.find("info_personal_top_nopool") != std::string::npos ||
                                 html.find("Read your settings") != std::string::npos;
        EXPECT_EQ(nopool_text, c.button) << c.loaded;
    }
}

TEST_F(PhonePages, PersonalTopSaysWhenThereIsNothingToSet)
{
    cfg_pool *pool = session_pool_of(MODEL_WITH_SYSTELS, anna_);
    // The pool counts as loaded, and the first build must not say "nothing". The later hit is then
    // due to the emptied steps of "top" and not to some other text on the page.
    pool->loaded = 1;
    // The key or its English text.
    EXPECT_EQ(page(personal_top_page).find("nothing"), std::string::npos);
    // Rights that give no page: the page says there is nothing to set.
    navigator_find(nav_, "top")->steps.clear();
    const std::string html = page(personal_top_page);
    EXPECT_NE(html.find("nothing"), std::string::npos) << html;
}

TEST_F(PhonePages, PersonalPhoneOptionsShowTheSystemPhoneFieldsetOnlyWithSystemPhones)
{
    as_anna({"ps"});
    session_pool_of(MODEL_WITH_SYSTELS, anna_);
    // The wake-up fieldset would add a legend of its own. With it off, the drop from 3 legends to
    // 2 is the system-phone fieldset.
    feature("wakeup", 0);
    value("has_systel", 1);
    EXPECT_EQ(count(page(personal_phone_options_page), "<legend"), 3);
    value("has_systel", 0);
    EXPECT_EQ(count(page(personal_phone_options_page), "<legend"), 2);
}

TEST_F(PhonePages, PersonalDiversionsFollowTheFeatureAndTheUsersPhones)
{
    as_anna({"pd"});
    session_pool_of(MODEL_WITH_SYSTELS, anna_);
    feature("div_ext", 0);
    std::string html = page(personal_diversions_page);
    // The underscore at the end of the searched name matters: without it, cfg_50_3_1 would also
    // match a subscriber 10 or 11.
    EXPECT_NE(html.find("cfg_50_3_1_"), std::string::npos) << "Anna's extension 12";
    EXPECT_EQ(html.find("cfg_50_3_2_"), std::string::npos) << "not her extension 13";
    EXPECT_EQ(html.find("cfg_53_"), std::string::npos);

    feature("div_ext", 1);
    nav_var("div_ext_sel", "0");
    html = page(personal_diversions_page);
    EXPECT_EQ(html.find("cfg_50_3_"), std::string::npos) << "the per-extension table instead";
}

TEST_F(PhonePages, PersonalWakeUpFieldsetListsOnlyTheUsersPhones)
{
    as_anna({"ps"});
    session_pool_of(MODEL_WITH_SYSTELS, anna_);
    feature("wakeup", 1);
    std::string html = page(personal_phone_options_page);
    EXPECT_NE(html.find("page_profi_wakeup"), std::string::npos);
    // Anna's extensions 12 and 15 are the subscribers 1 and 4.
    EXPECT_NE(html.find("cfg_50_6_1_"), std::string::npos) << html;
    EXPECT_NE(html.find("cfg_50_6_4_"), std::string::npos);
    EXPECT_EQ(html.find("cfg_50_6_2_"), std::string::npos);
    // A forged field of extension 13 changes nothing.
    clean();
    // The comparison shows that the stored bytes are the same, and the empty dirty list that
    // nothing was written at all, not even an equal value.
    const std::vector<int> before = bytes(50, 6, 2);
    post("cfg_50_6_2_0=06:30&cfg_50_6_2_1=1");
    EXPECT_EQ(bytes(50, 6, 2), before);
    EXPECT_TRUE(dirty().empty());
    feature("wakeup", 0);
    EXPECT_EQ(page(personal_phone_options_page).find("page_profi_wakeup"), std::string::npos);
}

TEST_F(PhonePages, PersonalPagesNeedTheirRightOnEveryRequest)
{
    struct {
        void (*build)(navigator_page *, visual_registry *);
        const char *right;
        const char *content; // a sign of the page's editor
    } const pages[] = {
        {personal_diversions_page, "pd", "text_help"},  {personal_vxp_page, "vxp", "text_help"},
        {personal_phone_options_page, "ps", "<legend"}, {personal_timer_page, "tmr", "text_help"},
        {personal_lcr_page, "lcr", "text_help"},        {personal_phonebook_page, "pb", "ajax_"},
    };
    // Anna starts without rights, and every row takes its right away again, so a page cannot open
    // through the right of an earlier row. No new login happens between the changes, which shows
    // that a right given or withdrawn counts from the next request.
    as_anna({});
    session_pool_of(MODEL_WITH_SYSTELS, anna_);
    for (const auto &p : pages) {
        EXPECT_EQ(page(p.build).find(p.content), std::string::npos) << p.right << ": no right, no content";
        variables_set(anna_->rights, p.right, "1");
        EXPECT_NE(page(p.build).find(p.content), std::string::npos) << p.right;
        variables_remove(anna_->rights, p.right);
        EXPECT_EQ(personal_right_held(page_, p.right), 0);
    }
    // An administrator has the expert tree, not these pages.
    variables_set(anna_->rights, "pd", "1");
    // Anna now holds both "pd" and "admin", and "admin" wins: the right counts as not held, and
    // the page stays without its editor.
    variables_set(anna_->rights, "admin", "1");
    EXPECT_EQ(personal_right_held(page_, "pd"), 0);
    EXPECT_EQ(page(personal_diversions_page).find("text_help"), std::string::npos);
}

} // namespace

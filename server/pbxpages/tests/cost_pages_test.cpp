// Tests the call-charge pages on a session's pool: which rows and
// fieldsets the features bring, the extension rows of the limit table,
// amounts in whole and decimal form, and a changed limit mode clearing
// every limit.
#include "server/pbxpages/cost_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// Each test shapes the session's pool directly, through features, stored bytes or the first
// subscriber, then builds a page and searches its HTML. A built page is a snapshot, so a changed
// setting shows only after another call of page().
class CostPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
    }
    // Overwrites the value in the pool's feature table, so a test doesn't depend on what the
    // chosen model brings.
    void feature(const char *name, int v) { variables_set_int(pool__->pbx_features, name, v); }
    void features(std::initializer_list<const char *> names, int v)
    {
        for (const char *n : names)
            feature(n, v);
    }
    // Reads the stored limit of row i, not the text shown for it. The start value 0 differs from
    // 0xFFFFFFFF, the value of a row without a limit.
    std::uint32_t limit(int i)
    {
        std::uint32_t v = 0;
        pool_get_dword(pool__, 16, 1, i, &v, 0);
        return v;
    }
};

TEST_F(CostPages, FieldsetsFollowTheFeatures)
{
    // Also holds names without a case of their own below, such as "lcr_charges" and "fax_switch":
    // they must be off too for the page to have no fieldset at all.
    const std::initializer_list<const char *> all = {"costs",      "floatcost", "lcr_charges",
                                                     "freq",       "costs_log", "cost_del",
                                                     "fax_switch", "sio_app",   "cti_if"};
    features(all, 0);
    std::string html = page(profi_connection_list_page);
    EXPECT_EQ(html.find("<fieldset"), std::string::npos) << "no empty fieldset";

    struct {
        const char *feature;
        const char *field;  // the element the row binds
        const char *legend; // its fieldset
    } const cases[] = {
        {"costs", "cfg_3_5_0", "group_costs"},    {"freq", "cfg_3_10_0", "group_costs"},
        {"costs_log", "cfg_3_8_0", "group_log"},  {"cost_del", "cfg_3_12_0", "group_log"},
        {"sio_app", "cfg_3_9_0", "group_serial"}, {"cti_if", "cfg_3_13_0", "group_cti"},
    };
    for (const auto &c : cases) {
        // Switching everything off again isolates the case, so exactly one fieldset must remain.
        // "costs" and "freq" share group_costs, and either alone has to bring it.
        features(all, 0);
        feature(c.feature, 1);
        html = page(profi_connection_list_page);
        EXPECT_NE(html.find(c.field), std::string::npos) << c.feature;
        EXPECT_NE(html.find(c.legend), std::string::npos) << c.feature;
        EXPECT_EQ(count(html, "<fieldset"), 1) << c.feature;
    }

    // Decimal places only with decimal amounts; "cent" only without.
    features(all, 0);
    feature("costs", 1);
    html = page(profi_connection_list_page);
    EXPECT_EQ(html.find("cfg_3_11_0"), std::string::npos);
    EXPECT_EQ(count(html, "text_cent"), 2);
    // "costs" stays on from the step before, so the vanished "text_cent" is due to "floatcost"
    // alone.
    feature("floatcost", 1);
    html = page(profi_connection_list_page);
    EXPECT_NE(html.find("cfg_3_11_0"), std::string::npos);
    EXPECT_EQ(count(html, "text_cent"), 0);
}

TEST_F(CostPages, SerialRowsFollowTheStoredValues)
{
    feature("sio_app", 1);
    // With 2 stored here the serial output row gives way to the controller's field, although
    // "sio_app" is on.
    pool_set_byte(pool__, 71, 0, 0, 2, 0); // the port serves the I/O controller
    std::string html = page(profi_connection_list_page);
    EXPECT_EQ(html.find("cfg_3_9_0"), std::string::npos);
    EXPECT_NE(html.find("cfg_vio_controller"), std::string::npos);

    pool_set_byte(pool__, 71, 0, 0, 0, 0);
    pool_set_byte(pool__, 3, 9, 0, 0, 0);
    html = page(profi_connection_list_page);
    EXPECT_NE(html.find("cfg_3_9_0"), std::string::npos);
    EXPECT_EQ(html.find("cfg_3_4_0"), std::string::npos) << "format only with serial output on";
    // The post goes to the page built just before, which offered cfg_3_9_0. The stored 1 brings
    // the format row at the next build.
    post("cfg_3_9_0=1");
    html = page(profi_connection_list_page);
    EXPECT_NE(html.find("cfg_3_4_0"), std::string::npos);

    feature("cti_if", 1);
    pool_set_byte(pool__, 3, 13, 0, 0, 0);
    html = page(profi_connection_list_page);
    EXPECT_EQ(html.find("cfg_3_14_0"), std::string::npos);
    pool_set_byte(pool__, 3, 13, 0, 1, 0);
    html = page(profi_connection_list_page);
    EXPECT_NE(html.find("cfg_3_14_0"), std::string::npos);
}

TEST_F(CostPages, LimitRowsStartAfterSubscriberZero)
{
    // Row i stands for subscriber first + i and stores its limit at index i;
    // with a first index of 0 subscriber 0 never gets a row.
    for (int first : {0, 11}) {
        pool__->description->first_subscriber = first;
        const std::string html = page(profi_costs_limit_page);
        // Compares two truth values: the field of row 0 must exist exactly when the first index
        // isn't 0. With 11, row 0 is subscriber 11.
        EXPECT_EQ(html.find("name=\"cfg_16_1_0_0\"") != std::string::npos, first != 0) << first;
        EXPECT_NE(html.find("name=\"cfg_16_1_1_0\""), std::string::npos) << first;
    }
}

TEST_F(CostPages, LimitAmountsAndPrintColumn)
{
    // A first index other than 0 gives row 0 an input, which the post to cfg_16_1_0_0 below needs.
    pool__->description->first_subscriber = 11;
    feature("floatcost", 1);
    feature("limit_mode", 1);
    pool_set_byte(pool__, 3, 11, 0, 2, 0); // two decimals
    pool_set_byte(pool__, 3, 16, 0, 1, 0); // cost limits
    pool_set_byte(pool__, 3, 9, 0, 0, 0);  // no serial output
    std::string html = page(profi_costs_limit_page);
    EXPECT_EQ(html.find("cfg_16_0_"), std::string::npos) << "no print cells without serial output";
    EXPECT_NE(html.find("cfg_costs_print"), std::string::npos) << "the header stays";

    // Amounts are stored as whole numbers scaled by the decimal places: with two, "12,5" becomes
    // 12 * 100 + 50 = 1250 and is shown again as "12,50". An empty amount is stored as 0xFFFFFFFF
    // and shown as "-".
    post("cfg_16_1_0_0=12,5&cfg_16_1_1_0=");
    EXPECT_EQ(limit(0), 1250u);
    EXPECT_EQ(limit(1), 0xFFFFFFFFu);
    html = page(profi_costs_limit_page);
    EXPECT_NE(html.find("value=\"12,50\""), std::string::npos);
    EXPECT_NE(html.find("value=\"-\""), std::string::npos);

    pool_set_byte(pool__, 3, 9, 0, 1, 0);
    html = page(profi_costs_limit_page);
    EXPECT_NE(html.find("cfg_16_0_0"), std::string::npos);
}

TEST_F(CostPages, ChangingTheLimitModeClearsEveryLimit)
{
    pool__->description->first_subscriber = 11;
    feature("limit_mode", 1);
    // Fixes the starting mode at 0, so that posting 0 is no change and posting 1 is one.
    pool_set_byte(pool__, 3, 16, 0, 0, 0);
    // Distinct limits 30, 31 and 32 show that a kept value belongs to its own row.
    for (int i = 0; i < 3; ++i)
        pool_set_dword(pool__, 16, 1, i, 30u + i, 0);
    page(profi_costs_limit_page);
    post("cfg_3_16_0=0"); // unchanged: limits stay
    EXPECT_EQ(limit(1), 31u);
    page(profi_costs_limit_page);
    post("cfg_3_16_0=1");
    // Checks every subscriber's limit, beyond the three set above, since the clearing must cover
    // the whole table.
    for (int i = 0; i < editor_kit::subscriber_count(pool__); ++i)
        EXPECT_EQ(limit(i), 0xFFFFFFFFu) << i;
}

} // namespace

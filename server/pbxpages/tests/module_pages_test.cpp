// Tests the hardware modules page on a pool of a model with module slots:
// the lock, choosing a module and the recomputation after it, and the
// exchange of two slots in two clicks.
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/module_pages.h"

#include <gtest/gtest.h>
#include <string>

#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

class ModulePages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
    }
    // Kolvan B: S0 ports in slot 1, analogue ports in slot 4.
    cfg_pool *modular(int origin)
    {
        cfgpool_manager_remove(cfg_pools, session_->id);
        cfg_pool *pool = cfgpool_manager_add(cfg_pools, session_->id, "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", "KOLVAN_B");
        pool->fw_major = 55;
        pool->module_count = 5;
        const int ids[5] = {82, 50, 63, 63, 58};
        for (int k = 0; k < 5; k++)
            pool->module_ids[k] = static_cast<std::int16_t>(ids[k]);
        pool->loaded = 1;
        pool->origin_kind = origin;
        pbx_set_features(pool);
        reset_pool_defaults(pool, 0, 0, 1);
        variables_set_int(pool->pbx_features, "can_swap_modules", 1);
        pool->user = admin_;
        pool_ = nullptr;
        pool__ = pool;
        return pool;
    }
    std::string page()
    {
        return build([&]() -> visual_object * {
            profi_hardware_page(page_, reg_);
            return nullptr;
        });
    }
    int module(int slot) { return slot_module_ids(pool__)[slot]; }
    // Whether the slot's type list is a form field (a disabled one is text).
    static bool editable(const std::string &html, int slot)
    {
        return html.find("name=\"cfg_wt_" + std::to_string(slot) + "_0_1\"") != std::string::npos;
    }
};

TEST_F(ModulePages, PoolFromThePbxOpensLockedUntilUnlocked)
{
    modular(1);
    std::string html = page();
    EXPECT_NE(html.find("text_hardware_modify_pbx"), std::string::npos);
    EXPECT_NE(html.find("text_unlock"), std::string::npos);
    EXPECT_FALSE(editable(html, 1)) << "a disabled list is shown as text";
    EXPECT_NE(html.find("module_val_0x0032"), std::string::npos);
    EXPECT_EQ(html.find("text_swap"), std::string::npos) << "no swap buttons while locked";

    hardware_edit_toggle(nav_, nullptr);
    EXPECT_STREQ(nav_var("hw_edit"), "1");
    html = page();
    EXPECT_EQ(html.find("text_hardware_modify_pbx"), std::string::npos);
    EXPECT_NE(html.find("text_lock"), std::string::npos);
    EXPECT_TRUE(editable(html, 1));
    EXPECT_NE(html.find("text_swap"), std::string::npos);

    hardware_edit_toggle(nav_, nullptr);
    EXPECT_STREQ(nav_var("hw_edit"), "0");
}

TEST_F(ModulePages, PoolFromAFileIsEditableWithoutUnlock)
{
    for (int origin : {0, 2}) {
        modular(origin);
        const std::string html = page();
        EXPECT_NE(html.find("text_hardware_modify_file"), std::string::npos) << origin;
        EXPECT_EQ(html.find("text_unlock"), std::string::npos) << origin;
        EXPECT_TRUE(editable(html, 1)) << origin;
    }
}

// A module or option choice posts the whole page, so that the second pass
// recomputes what the pool derives from its modules.
TEST_F(ModulePages, ChoicesSubmitThePageNotAnAjaxUpdate)
{
    cfg_pool *pool = modular(2);
    variables_set_int(pool->pbx_features, "vio", 1);
    variables_set_int(pool->pbx_features, "dect_station", 1);
    pool_set_byte(pool, CFG_VIO_ON, 1, 0);
    const std::string html = page();
    for (const char *name : {"cfg_wt_1_0_1", "cfg_71_0_0"})
        EXPECT_NE(html.find(std::string("onchange=\"do_submit_current(&#39;") + name + "&#39;)\""),
                  std::string::npos)
            << name;
    // The check box: submit 1, AJAX 0.
    EXPECT_NE(html.find("cb_h_toggle(&#39;cfg_0_27_0&#39;, 1, 0)"), std::string::npos);
    EXPECT_EQ(html.find("do_submit_ajax_form_current"), std::string::npos);
}

TEST_F(ModulePages, PrintShowsTheTableWithoutLockOrSwap)
{
    modular(2);
    reg_->print_mode = 1;
    const std::string html = page();
    reg_->print_mode = 0;
    EXPECT_EQ(html.find("text_hardware_modify_file"), std::string::npos);
    EXPECT_EQ(html.find("text_swap"), std::string::npos);
    EXPECT_NE(html.find("module_val_0x0032"), std::string::npos) << "the module table is printed";
}

TEST_F(ModulePages, TwoClicksExchangeOrCancel)
{
    cfg_pool *pool = modular(2);
    const int one = module(1), four = module(4);
    ASSERT_NE(one, four);

    // Without a source the target click does nothing.
    hardware_swap_target(nav_, reinterpret_cast<void *>(4));
    EXPECT_EQ(module(1), one);
    EXPECT_EQ(module(4), four);

    // The source clicked again cancels without touching the pool.
    clean();
    hardware_swap_source(nav_, reinterpret_cast<void *>(1));
    EXPECT_STREQ(nav_var("swap_src"), "1");
    const std::string html = page();
    EXPECT_NE(html.find("text_cancel"), std::string::npos);
    hardware_swap_target(nav_, reinterpret_cast<void *>(1));
    EXPECT_EQ(nav_var("swap_src"), nullptr);
    EXPECT_EQ(module(1), one);
    EXPECT_TRUE(dirty().empty());

    // Source then another slot exchanges and ends the state.
    hardware_swap_source(nav_, reinterpret_cast<void *>(1));
    hardware_swap_target(nav_, reinterpret_cast<void *>(4));
    EXPECT_EQ(nav_var("swap_src"), nullptr);
    EXPECT_EQ(pool->module_ids[1], four);
    EXPECT_EQ(pool->module_ids[4], one);

    // A second target click (say from another window) changes nothing.
    hardware_swap_target(nav_, reinterpret_cast<void *>(1));
    EXPECT_EQ(pool->module_ids[1], four);
    EXPECT_EQ(pool->module_ids[4], one);
}

TEST_F(ModulePages, ChosenModuleIsRecomputedKeepingExistingValues)
{
    cfg_pool *pool = modular(2);
    page_->second_pass = profi_hardware_second_pass;
    // A module type the slot offers other than its current one.
    int other = -1;
    for (const std::uint16_t *c = pool->description->slot_choices[1]; c && *c != 0xFFFF; ++c)
        if (*c != module(1) && module_allowed_in_slot(pool, 1, *c)) {
            other = *c;
            break;
        }
    ASSERT_NE(other, -1);
    pool_set_string(pool, CFG_LAN_IP_ADDRESS(1), "10.0.0.1", 0);
    page();
    post(("cfg_wt_1_0_1=" + std::to_string(other)).c_str());
    profi_hardware_second_pass(page_);
    EXPECT_EQ(module(1), other);
    EXPECT_EQ(pool->module_ids[1], other) << "the header follows the slot";
    char *ip = nullptr;
    pool_get_string(pool, CFG_LAN_IP_ADDRESS(1), &ip);
    EXPECT_STREQ(ip, "10.0.0.1") << "existing values are kept";
    jx_free(ip);
}

TEST_F(ModulePages, ForgedSlotOrModuleChangesNothing)
{
    cfg_pool *pool = modular(2);
    const int one = module(1);
    page();
    clean();
    for (const char *query :
         {"cfg_wt_20_0_1=50", "cfg_wt_1_0_1=9999", "cfg_wt_-1_0_1=50", "cfg_wt_1_0_1=abc"}) {
        post(query);
        EXPECT_EQ(module(1), one) << query;
        EXPECT_TRUE(dirty().empty()) << query;
    }
    EXPECT_EQ(pool->module_ids[1], one);
}

} // namespace

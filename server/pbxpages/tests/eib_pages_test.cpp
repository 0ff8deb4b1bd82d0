// Tests the building-bus pages as built for a session's pool: when they
// are offered, and which rows the objects and settings pages show.
#include "server/pbxpages/eib_pages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/setup_pages.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

namespace
{

// Builds the pages of a logged-in administrator's session and searches the HTML for field names,
// labels and their order. The fixture links its own user manager, session, navigator and pool, and
// puts the two managers into the globals web_users and cfg_pools for the length of a test. A test
// changes features, values or data blocks of the pool and then calls build(), which registers the
// pages anew, so each build reflects the pool as it is at that moment. What is kept in the
// navigator's variables, such as opened scenes, carries over from one build to the next.
class EibPages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_users = web_users;
        saved_pools = cfg_pools;
        web_users = users = user_manager_new(nullptr);
        user_set_password(user_manager_add(users, "admin", "Administrator"), "secret-a");
        session = session_object_new();
        variables_set(session->vars, "user", "admin");
        login_session(web_users, session, "secret-a");
        navigator = navigator_new();
        navigator->session = session;
        cfg_pools = pools = cfgpool_manager_new();
        pool = cfgpool_manager_add(pools, session->id, "admin", 0, 0);
        variables_set_int(pool->pbx_features, "eib", 1);
        variables_set_int(pool->pbx_values, "#eib_objects", 4);
        variables_set_int(pool->pbx_values, "#eib_locations", 2);
    }
    void TearDown() override
    {
        // The variant is a global setting that ObjectRowsFollowTheType switches on. Resetting it
        // here also covers a test that ends early, so the next one starts without the window type.
        ini_set("variant:eib_window", "0");
        // The navigator points to the session, so it goes before the session does.
        navigator_free(navigator);
        cfgpool_manager_free(pools);
        session_object_free(session);
        user_manager_free(users);
        web_users = saved_users;
        cfg_pools = saved_pools;
    }
    // Clears and registers again on every call, so a pointer from an earlier call must not be used
    // any more. The result is null for a page that was not registered, which differs from one that
    // is registered but disabled.
    navigator_page *page(const char *name)
    {
        navigator_clear_pages(navigator);
        register_setup_pages(navigator, pool);
        return navigator_find(navigator, name);
    }
    // The page's HTML as built for the current pool.
    std::string build(const char *name)
    {
        navigator_page *p = page(name);
        // An ASSERT macro returns without a value and so cannot be used in a function returning a
        // string; hence the EXPECT and the explicit return.
        EXPECT_NE(p, nullptr) << name;
        if (!p)
            return "";
        // Emptied first, so that a second build in the same test is not mixed with the elements of
        // the first.
        visual_registry_clear(navigator->registry);
        p->build(p, navigator->registry);
        visual_registry_reset_all(navigator->registry);
        html_object *form = visual_registry_build_form(navigator->registry, "/jxset");
        std::string html = html_to_string(form);
        html_free(form);
        return html;
    }
    // Writes object n as a 39-byte record: the type in byte 0, the group addresses from byte 29
    // on, low byte first. 0x0A03 becomes 03 0A in bytes 29 and 30. Five addresses fill the record
    // up to byte 38; a sixth would be written past its end.
    void object(int n, int type, std::vector<int> addresses = {})
    {
        std::vector<std::uint8_t> r(39, 0);
        r[0] = static_cast<std::uint8_t>(type);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            r[29 + 2 * i] = static_cast<std::uint8_t>(addresses[i] & 0xFF);
            r[30 + 2 * i] = static_cast<std::uint8_t>(addresses[i] >> 8);
        }
        cfgp_set_data(pool, 74, 0, n, 39, r.data());
    }
    // The positions of the texts in the HTML, -1 for a missing one.
    std::vector<long> positions(const std::string &html, const std::vector<std::string> &texts)
    {
        std::vector<long> out;
        for (const std::string &t : texts) {
            const auto at = html.find(t);
            out.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
        }
        return out;
    }

    // The fixture frees the managers, the session and the navigator. The saved pointers and the
    // pool are only borrowed.
    user_manager *users = nullptr, *saved_users = nullptr;
    cfgpool_manager *pools = nullptr, *saved_pools = nullptr;
    session_object *session = nullptr;
    navigator_object *navigator = nullptr;
    cfg_pool *pool = nullptr;
};

// Without the bus interface the three basic pages are still registered but disabled, whereas the
// actors page is missing altogether unless "eib_v2" is set too.
TEST_F(EibPages, OfferedOnlyWithABusInterface)
{
    struct {
        bool eib, v2;
        bool enabled, actors;
    } cases[] = {{true, false, true, false}, {true, true, true, true}, {false, false, false, false}};
    for (const auto &c : cases) {
        variables_set_int(pool->pbx_features, "eib", c.eib);
        variables_set_int(pool->pbx_features, "eib_v2", c.v2);
        for (const char *name : {"eib_settings", "eib_objects", "eib_scenes"}) {
            navigator_page *p = page(name);
            ASSERT_NE(p, nullptr) << name;
            EXPECT_EQ(navigator_page_is_enabled(p), c.enabled ? 1 : 0) << name;
            EXPECT_STREQ(static_cast<const char *>(p->user_data), "group_eib");
        }
        navigator_page *actors = page("eib_actors");
        EXPECT_EQ(actors != nullptr, c.actors);
        if (actors) {
            EXPECT_EQ(navigator_page_is_enabled(actors), 1);
        }
    }
    // Both features are off after the last case, and the loop has just asserted that these pages
    // exist in that state, so the pointers can be used unchecked.
    EXPECT_EQ(page("eib_objects")->posted, eib_objects_posted);
    EXPECT_EQ(page("eib_scenes")->posted, eib_scenes_posted);
}

TEST_F(EibPages, ObjectRowsFollowTheType)
{
    // Field names end in the object's index, counted from 0, and the element. Here object 0 is
    // unused, 1 is a dimmer and 2 a blind.
    object(0, 0);
    object(1, 2, {0x0A03, 0x0A04, 0x0A05});
    object(2, 3);
    // The name starts at byte 4 and is written straight into the pool's record. The six characters
    // bring no terminator; the zeros left by object() end the name.
    std::uint8_t *name = cfgdata_bytes(cfgp_find(pool, 74, 0, 2)) + 4;
    std::memcpy(name, "<b>&\"x", 6); // names are shown as text
    std::string html = build("eib_objects");
    EXPECT_NE(html.find("value=\"&lt;b&gt;&amp;&quot;x\""), std::string::npos);
    EXPECT_EQ(html.find("<b>&"), std::string::npos);
    // Unused object 1: its type only.
    EXPECT_NE(html.find("cfg_74_0_0_2"), std::string::npos);
    // The closing quote belongs to the search, as a longer name such as cfg_74_0_0_10 would match
    // without it.
    EXPECT_EQ(html.find("cfg_74_0_0_1\""), std::string::npos);
    EXPECT_EQ(html.find("cfg_74_0_0_5"), std::string::npos);
    // A dimmer: group addresses 1, 3 and 2 under their labels, then the feedback.
    const auto dimmer = positions(html, {"cfg_74_0_1_5", "cfg_74_0_1_7", "cfg_74_0_1_6", "cfg_74_0_1_4"});
    // The first position is compared with 0, so a missing field, at -1, fails as well as one out
    // of order.
    for (std::size_t i = 0; i < dimmer.size(); ++i)
        EXPECT_GT(dimmer[i], i ? dimmer[i - 1] : 0) << i;
    const auto labels = positions(html, {"cfg_eib_addr_type_val_0x00", "cfg_eib_addr_type_val_0x05",
                                         "cfg_eib_addr_type_val_0x01", "cfg_eib_addr_type_fb"});
    for (std::size_t i = 1; i < labels.size(); ++i)
        EXPECT_GT(labels[i], labels[i - 1]) << i;
    // 0x0A03 splits into 5, 3 and 8 bits: 1, 2 and 3.
    EXPECT_NE(html.find("value=\"1/2/3\""), std::string::npos);
    // A blind has no feedback address.
    EXPECT_EQ(html.find("cfg_74_0_2_4"), std::string::npos);
    EXPECT_NE(html.find("cfg_74_0_2_6"), std::string::npos);
    EXPECT_EQ(html.find("value=\"5\""), std::string::npos); // no window type

    // Once the window type is enabled, its object has one address and the feedback.
    ini_set("variant:eib_window", "1");
    object(3, 5);
    html = build("eib_objects");
    EXPECT_NE(html.find("value=\"5\""), std::string::npos);
    EXPECT_NE(html.find("cfg_74_0_3_5"), std::string::npos);
    EXPECT_EQ(html.find("cfg_74_0_3_6"), std::string::npos);
    EXPECT_NE(html.find("cfg_74_0_3_4"), std::string::npos);
    EXPECT_NE(html.find("cfg_eib_addr_type_val_0x06"), std::string::npos);
}

TEST_F(EibPages, UpdateIntervalsOnlyWhenThePbxSendsTheTime)
{
    struct {
        int mode;
        int intervals;
    } cases[] = {{0, 2}, {1, 0}};
    for (const auto &c : cases) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(c.mode), 0};
        cfgp_set_data(pool, 76, 1, 0, 2, bytes);
        const std::string html = build("eib_settings");
        int count = 0;
        // Each search starts one character after the last hit; starting at the hit itself would
        // never end.
        for (auto at = html.find("cfg_eib_update_interval"); at != std::string::npos;
             at = html.find("cfg_eib_update_interval", at + 1))
            ++count;
        EXPECT_EQ(count, c.intervals) << c.mode;
        EXPECT_NE(html.find("cfg_77_0_1"), std::string::npos); // both locations
        EXPECT_EQ(html.find("cfg_77_0_2"), std::string::npos);
    }
}

TEST_F(EibPages, ScenesOfEitherDataVersion)
{
    variables_set_int(pool->pbx_values, "#eib_scenes", 2);
    variables_set_int(pool->pbx_values, "#eib_scene_objects", 3);
    // First data version: scene 1's object rows, an on/off and a value object.
    const std::uint8_t on_off[] = {10, 0, 1, 0, 3, 10}, value[] = {60, 0, 40, 0, 0, 0};
    // The second number is 5 plus the object's position in the scene, the third the scene. Object
    // 2 of scene 1, at 75/7/1, gets no data and stands for the unused one.
    cfgp_set_data(pool, 75, 5, 1, 6, on_off);
    cfgp_set_data(pool, 75, 6, 1, 6, value);
    // Closed, a scene shows its name and number only.
    std::string html = build("eib_scenes");
    EXPECT_NE(html.find("cfg_75_0_1"), std::string::npos);
    EXPECT_EQ(html.find("cfg_75_5_1_10"), std::string::npos);
    EXPECT_EQ(html.find("text_less_options"), std::string::npos);
    variables_set_int(navigator->vars, "eib_scene_expander_0", 1);
    variables_set_int(navigator->vars, "eib_scene_expander_1", 1);
    html = build("eib_scenes");
    for (const char *field : {"cfg_75_0_1", "cfg_75_1_1", "cfg_75_5_1_10", "cfg_75_5_1_11", "cfg_75_5_1_12",
                              "cfg_75_6_1_12", "cfg_75_7_1_10"})
        EXPECT_NE(html.find(field), std::string::npos) << field;
    EXPECT_EQ(html.find("cfg_75_7_1_12"), std::string::npos); // no value for an unused object
    EXPECT_EQ(html.find("cfg_75_8_1_10"), std::string::npos); // three objects a scene
    EXPECT_NE(html.find("40%"), std::string::npos);
    EXPECT_NE(html.find("text_less_options"), std::string::npos);

    // Second data version: a table view over the scene's model and the list of new objects.
    variables_set_int(pool->pbx_features, "eib_v2", 1);
    std::vector<std::uint8_t> table(32, 0xFF);
    table[0] = table[1] = 0;
    cfgp_set_data(pool, 75, 2, 0, 32, table.data());
    // The same six bytes now serve as an object of the second version; its last two, 3 and 10, are
    // the address 0x0A03, shown as 1/2/3.
    cfgp_set_data(pool, 78, 0, 0, 6, on_off);
    html = build("eib_scenes");
    // The first version's blocks are still in the pool and the scenes still open, yet their fields
    // must be gone.
    EXPECT_EQ(html.find("cfg_75_5_1_10"), std::string::npos);
    EXPECT_NE(html.find("cfg_eib_scene_object_addr"), std::string::npos);
    EXPECT_NE(html.find("1/2/3"), std::string::npos);
    EXPECT_NE(html.find("text_new_entry"), std::string::npos);
}

} // namespace

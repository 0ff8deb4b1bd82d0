/*
 * Checks how smart-text tags turn into HTML: tags that choose between two texts by a feature or
 * pool value, and tags that print a value, a section heading or a wizard. The fixture registers
 * the tags and files a pool under the session's id; render() then builds a smart-text object with
 * the navigator's registry and returns its HTML as a string.
 */
#include "server/pbxpages/smart_text_tags.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"

namespace
{

class SmartTextTags : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        smart_text_tags_register();
        // The pool manager is a global that may exist already. Only one created here is freed in
        // TearDown.
        own_pools = !cfg_pools;
        if (own_pools)
            cfg_pools = cfgpool_manager_new();
        session = session_object_new();
        // The id must be filled in before the pool is added, as it is the key for adding and
        // removing it.
        std::strcpy(session->id, "abcdefabcdefabcdefabcdefabcdef12");
        navigator = navigator_new();
        navigator->session = session;
        pool = cfgpool_manager_add(cfg_pools, session->id, "tovik", 0, 1);
        variables_set(pool->pbx_features, "lcr", "1");
        variables_set(pool->pbx_values, "#lines", "0");
        variables_set(pool->pbx_values, "name", "<b>\\x{y}</b>");
    }
    void TearDown() override
    {
        navigator_free(navigator);
        // Needs session->id, so it comes before the session is freed.
        cfgpool_manager_remove(cfg_pools, session->id);
        session_object_free(session);
        if (own_pools) {
            cfgpool_manager_free(cfg_pools);
            cfg_pools = nullptr;
        }
        smart_text_tags_free();
    }
    std::string render(const char *text)
    {
        visual_object *w = visual_smarttext_new(navigator->registry, nullptr, text, nullptr, nullptr);
        html_object *tree = visual_object_render(w);
        std::string html = html_to_string(tree);
        html_free(tree);
        return html;
    }
    bool own_pools = false;
    session_object *session = nullptr;
    navigator_object *navigator = nullptr;
    cfg_pool *pool = nullptr;
};

TEST_F(SmartTextTags, ChooseByFeatureAndValue)
{
    struct row {
        const char *text;
        const char *shown;
        const char *hidden;
    };
    // A feature that is set picks the first group, otherwise the second; with no second group
    // nothing shows. Inner braces belong to the text, so "{{x}y}" yields "{x}y". An empty name or
    // missing groups show nothing.
    const row rows[] = {
        {"\\feature{lcr,{A1}{B1}}", "A1", "B1"},
        {"\\feature{x31,{A2}{B2}}", "B2", "A2"}, // unknown name reads 0
        {"\\feature{x31,{A3}}", nullptr, "A3"},
        {"\\tvalue{#lines,{{x}y}{zz}}", "zz", "{x}y"},
        {"\\feature{,{A4}{B4}}", nullptr, "A4"},
        {"\\feature{lcr}", nullptr, "lcr"},
    };
    for (const row &r : rows) {
        std::string html = render(r.text);
        if (r.shown) {
            EXPECT_NE(html.find(r.shown), std::string::npos) << r.text << " -> " << html;
        }
        EXPECT_EQ(html.find(r.hidden), std::string::npos) << r.text << " -> " << html;
    }
    // With 2 instead of 0 the same tag switches to its first group.
    variables_set(pool->pbx_values, "#lines", "2");
    EXPECT_NE(render("\\tvalue{#lines,{{x}y}{zz}}").find("{x}y"), std::string::npos);
}

TEST_F(SmartTextTags, ValueSectionAndWizardAreEscaped)
{
    std::string html = render("\\value{name}|\\value{missing}|\\section{<i>S</i>}");
    // The value holds markup and a tag of its own: the markup is escaped and "\x{y}" stays plain
    // text. The missing value leaves nothing between the bars.
    EXPECT_NE(html.find("&lt;b&gt;\\x{y}&lt;/b&gt;||"), std::string::npos) << html;
    EXPECT_NE(html.find("<p class=\"section\">&lt;i&gt;S&lt;/i&gt;</p>"), std::string::npos) << html;
    html = render("\\wizard{config}");
    EXPECT_NE(html.find("class=\"error\""), std::string::npos) << html;
    EXPECT_NE(html.find("wizard-error"), std::string::npos) << html;
}

} // namespace

// Smart text parsing: escapes, line breaks, calls of the function table,
// unknown names, nested arguments and word replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/variables.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

// Word callback for the replacement test. A null return leaves the word as it is. The two known
// topics come back in square brackets, so a replaced word can be told from the plain one in the
// HTML.
visual_object *topic_link(visual_registry *registry, void *, const char *word)
{
    if (std::strcmp(word, "call center") != 0 && std::strcmp(word, "PBX") != 0)
        return nullptr;
    return visual_generic_html(registry, (std::string("[") + word + "]").c_str());
}

class SmartText : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        smarttext_functions_init();
        nav = navigator_new();
        nav->browser = 1;
    }
    void TearDown() override
    {
        navigator_free(nav);
        smarttext_functions_release();
    }
    // Only the HTML tree is freed here. The widget is created in nav->registry, so a test may
    // render several texts one after another.
    std::string render(const char *text, smarttext_word_callback callback = nullptr)
    {
        visual_object *w = visual_smarttext_new(nav->registry, nullptr, text, callback, nullptr);
        html_object *tree = visual_object_render(w);
        std::string out = html_to_string(tree);
        html_free(tree);
        return out;
    }
    navigator_object *nav = nullptr;
};

TEST_F(SmartText, MarkupCases)
{
    struct Case {
        const char *text;
        const char *contains;
        const char *absent;
    };
    // Two layers of escaping meet here. The first text holds two backslashes before the n and must
    // give one backslash and a letter, while the second holds a real newline and must give a line
    // break. In the pjump case the quote of the argument becomes \x27 inside the script string,
    // and the quotes around that string become HTML entities.
    const Case cases[] = {
        {"a\\\\nb", "a\\nb", "<br>"},
        {"one\ntwo", "one<br>two", nullptr},
        {"x \\nosuch{arg} y", "x Error calling function nosuch y", nullptr},
        {"\\par{}", "<br>", "<br><br>"},
        {"\\par{9}", "", "<br>"},
        {"\\par{3}", "<br><br><br>", nullptr},
        {"\\link{page}", "no topic given", nullptr},
        {"\\pjump{page}", "no topic given", nullptr},
        {"\\img{/images/dot.gif,left}", "<img src=\"/images/dot.gif\" alt=\"\" align=\"left\">", nullptr},
        {"\\raw{<b>bold</b>}", "<b>bold</b>", nullptr},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>"},
        {"\\pjump{a');alert(1);//,Go}", "do_submit_parent_jump(&#39;a\\x27);", "a');alert"},
        {"end inside \\link{a,b", "sl_a", nullptr},
    };
    for (const Case &c : cases) {
        std::string html = render(c.text);
        EXPECT_NE(html.find(c.contains), std::string::npos) << c.text << " -> " << html;
        // A null entry means that the case has nothing to rule out.
        if (c.absent) {
            EXPECT_EQ(html.find(c.absent), std::string::npos) << c.text << " -> " << html;
        }
    }
}

TEST_F(SmartText, NestedCallsAndWordReplacement)
{
    // A "noglos" around a "link" keeps the inner call whole; words inside stay plain.
    std::string html = render("\\noglos{PBX \\link{a,PBX}} PBX", topic_link);
    EXPECT_NE(html.find("sl_a"), std::string::npos) << html;
    // Equal first and last positions mean at most one replaced word. The check after it is still
    // needed, because both searches also agree when nothing is found.
    EXPECT_EQ(html.find("[PBX]"), html.rfind("[PBX]")) << html;
    EXPECT_NE(html.find("[PBX]"), std::string::npos) << html;
    // A two-word topic at the end of a sentence: text, link, text from the full stop.
    html = render("Ask the call center. Now", topic_link);
    EXPECT_NE(html.find("Ask the [call center]. Now"), std::string::npos) << html;
}

TEST_F(SmartText, HintMarkerIsTakenOnce)
{
    variables_set(nav->vars, "hint_marker", "m1");
    // A marker that does not match must leave the stored one in place, or the next call could not
    // return 1. The match uses it up, so the same marker fails the second time.
    EXPECT_EQ(smarttext_take_hint_marker(nav, "m2"), 0);
    EXPECT_EQ(smarttext_take_hint_marker(nav, "m1"), 1);
    EXPECT_EQ(smarttext_take_hint_marker(nav, "m1"), 0);
}

} // namespace

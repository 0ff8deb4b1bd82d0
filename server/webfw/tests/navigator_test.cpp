/*
 * Exercises page navigation, wizards and browser detection. The fixture builds a fresh navigator
 * whose pages are switched on or off by one global set of names, so a test disables a page by
 * editing that set. A move has two stages: navigator_goto checks the name and records a pending
 * page, then navigator_commit makes it current and updates the histories. History 0 is the back
 * list, 1 the second trail and 2 the forward list. The death and browser tests do without the
 * fixture.
 */
#include "server/webfw/navigator.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/visual_object.h"

namespace
{

// File-wide because the enabled callback is a plain function that receives only the page and
// cannot reach the fixture.
std::set<std::string> disabled_pages;

int enabled_test(navigator_page *page)
{
    return disabled_pages.count(page->name) ? 0 : 1;
}

void build_nothing(navigator_page *, visual_registry *) {}

class Navigator : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The set outlives the fixture object, so names left by an earlier test would still
        // disable pages here.
        disabled_pages.clear();
        nav = navigator_new();
        for (const char *name : names) {
            navigator_page *page = navigator_page_new(name, name, "top", nullptr, build_nothing, 0);
            // The callback is asked again on later calls, which lets a test change the set after
            // setup and see the effect at once.
            page->enabled = enabled_test;
            navigator_add_page(nav, page);
        }
    }
    void TearDown() override { navigator_free(nav); }

    // Follows a plain link: goto with history 0, then commit. A failed ASSERT_EQ returns from this
    // helper only, so the calling test still runs on.
    void link(const char *page)
    {
        ASSERT_EQ(navigator_goto(nav, page, 0), 1) << page;
        navigator_commit(nav);
    }
    // Returns a copy, so a list saved before a commit can be compared with the list after it.
    std::vector<std::string> history(int index) { return *nav->history[index]; }

    static constexpr const char *names[] = {"top", "p0", "p1", "p2",  "p3",  "p4", "p5", "p6",
                                            "p7",  "p8", "p9", "p10", "p11", "s1", "s2", "s3"};
    navigator_object *nav = nullptr;
};

TEST_F(Navigator, ElevenLinksLeaveTenBackEntries)
{
    link("top");
    // Twelve pages are visited in total. Leaving top and p0 to p9 makes eleven entries, one more
    // than the list keeps.
    for (int i = 0; i <= 10; ++i)
        link(("p" + std::to_string(i)).c_str());
    EXPECT_STREQ(navigator_current(nav), "p10");
    ASSERT_EQ(navigator_history_count(nav, 0), 10);
    EXPECT_EQ(history(0).front(), "p0"); // "top" was dropped as the oldest
    EXPECT_EQ(history(0).back(), "p9");
}

TEST_F(Navigator, BackForwardAndLinkClearsForward)
{
    link("p1");
    link("p2");
    link("p3");
    // Back button: pop history 0, then go there without history.
    std::string back = navigator_history_pop(nav, 0);
    EXPECT_EQ(back, "p2");
    // With -1 the caller names no list. After a pop from list 0, the commit puts the page being
    // left, p3, on list 2 and does not push it on list 0 again.
    ASSERT_EQ(navigator_goto(nav, back.c_str(), -1), 1);
    navigator_commit(nav);
    EXPECT_STREQ(navigator_current(nav), "p2");
    EXPECT_EQ(history(2), (std::vector<std::string>{"p3"}));
    EXPECT_EQ(history(0), (std::vector<std::string>{"p1"}));
    // Forward button puts the page left on the back history.
    std::string fwd = navigator_history_pop(nav, 2);
    EXPECT_EQ(fwd, "p3");
    navigator_goto(nav, fwd.c_str(), -1);
    navigator_commit(nav);
    EXPECT_EQ(history(0), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(history(2).empty());
    // A second-trail link fills history 1; a plain link then clears it and the forward list.
    navigator_goto(nav, "p4", 1);
    navigator_commit(nav);
    EXPECT_EQ(history(1), (std::vector<std::string>{"p3"}));
    // Gives the forward list an entry, so that the next plain link has both lists to clear.
    navigator_history_push(nav, "p9", 2);
    link("p5");
    EXPECT_TRUE(history(1).empty());
    EXPECT_TRUE(history(2).empty());
    // An empty list pops as null. The pops stored in a std::string above therefore need a list
    // that holds something.
    EXPECT_EQ(navigator_history_pop(nav, 1), nullptr);
}

TEST_F(Navigator, GotoRefusalsAndStepSearch)
{
    link("top");
    navigator_add_step(nav, "top", "s1");
    navigator_add_step(nav, "top", "s2");
    navigator_add_step(nav, "top", "s3");
    disabled_pages = {"s1", "s2"};
    // A name starting with @ asks for a step of the current page; the text after it is ignored.
    // With s1 and s2 disabled the search ends at s3.
    ASSERT_EQ(navigator_goto(nav, "@anything", 0), 1);
    EXPECT_STREQ(navigator_pending(nav), "s3");
    disabled_pages = {"s1", "s2", "s3"};
    // With no enabled step left, the goto still succeeds but falls back to the current page, so no
    // page change is reported.
    ASSERT_EQ(navigator_goto(nav, "@", 0), 1);
    EXPECT_STREQ(navigator_pending(nav), "top");
    EXPECT_EQ(navigator_page_changed(nav), 0);
    navigator_commit(nav);
    // Missing, disabled and hostile names change nothing.
    for (const char *name : {"s1", "nope", "", "<script>", "../top"}) {
        EXPECT_EQ(navigator_goto(nav, name, 0), 0) << name;
        EXPECT_EQ(navigator_page_changed(nav), 0);
    }
    // Committing the current page again changes no history.
    auto before = history(0);
    navigator_goto(nav, "top", 0);
    navigator_commit(nav);
    EXPECT_EQ(history(0), before);

    navigator_page *s3 = navigator_find(nav, "s3");
    EXPECT_EQ(navigator_page_step(s3, 1), nullptr);
    // Step lookup goes by list order alone: s2 is returned although it is disabled at this point.
    // Running past either end, or asking for a page that is nobody's step, gives null.
    EXPECT_STREQ(navigator_page_step(s3, -1), "s2");
    EXPECT_EQ(navigator_page_step(s3, 2), nullptr);
    EXPECT_EQ(navigator_page_step(navigator_find(nav, "p1"), 1), nullptr);
    EXPECT_STREQ(navigator_page_first_step(navigator_find(nav, "top")), "s1");
}

TEST_F(Navigator, WizardPositionSkipsDisabledSteps)
{
    navigator_wizard *w = navigator_wizard_new(nav, "Done", "%i / %i");
    for (const char *s : {"p1", "p2", "p3"})
        navigator_wizard_add_step(w, s);
    // A step without a page is accepted here but is left out of the count below.
    navigator_wizard_add_step(w, "missing");
    disabled_pages = {"p2"};
    struct Case {
        const char *current;
        const char *next, *previous;
        int position, count;
    };
    // Only p1 and p3 count, so p3 is number 2 of 2 and its previous step is p1. The disabled p2
    // has position -1 and no neighbours, yet the count is still reported.
    const Case cases[] = {
        {"p3", nullptr, "p1", 2, 2},
        {"p1", "p3", nullptr, 1, 2},
        {"p2", nullptr, nullptr, -1, 2},
    };
    for (const Case &c : cases) {
        // The non-null start values show that the function itself writes null where there is no
        // neighbour.
        const char *next = "x", *previous = "x";
        int position = 0, count = 0;
        navigator_wizard_position(w, c.current, &next, &previous, &position, &count);
        EXPECT_EQ(next ? std::string(next) : "-", c.next ? c.next : "-") << c.current;
        EXPECT_EQ(previous ? std::string(previous) : "-", c.previous ? c.previous : "-") << c.current;
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_STREQ(navigator_wizard_first_enabled(w), "p1");
    // The navigator gets the wizard together with the function that frees it, so the test must not
    // free it as well.
    navigator_object_add(nav, "config", w,
                         [](void *p) { navigator_wizard_free(static_cast<navigator_wizard *>(p)); });
    EXPECT_EQ(navigator_object_get(nav, "config"), w);
    EXPECT_EQ(navigator_object_get(nav, "other"), nullptr);
}

// The position text's format comes from a language table: one whose
// conversions do not take two numbers is shown as it is.
TEST_F(Navigator, WizardPositionFormatIsChecked)
{
    const struct {
        const char *format, *shown;
    } cases[] = {
        {"%i / %i", "2 / 3"},         {"Schritt %d von %d", "Schritt 2 von 3"},
        {"step %i", "step 2"},        {"%s of %s", "%s of %s"},
        {"%i / %i %i", "%i / %i %i"}, {"%n%i", "%n%i"},
    };
    // The current page p2 is step 2 of 3. One number conversion is enough, as in step 2, but a
    // third one, a %s or a %n leaves the format unexpanded.
    for (const auto &c : cases) {
        navigator_wizard *w = navigator_wizard_new(nav, "Done", c.format);
        for (const char *step : {"p1", "p2", "p3"})
            navigator_wizard_add_step(w, step);
        visual_object *arrows = navigator_wizard_arrows(w, navigator_find(nav, "p2"), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr);
        html_object *html = visual_object_render(arrows);
        std::string text = html ? html_to_string(html) : "";
        html_free(html);
        // The leading bracket and the trailing newline pin the whole text, so extra characters
        // around it would not match.
        EXPECT_NE(text.find(">" + std::string(c.shown) + "\n"), std::string::npos) << c.format << "\n"
                                                                                   << text;
        navigator_wizard_free(w);
    }
}

TEST_F(Navigator, PageVariablesAndClicked)
{
    navigator_page *p = navigator_find(nav, "p1");
    navigator_page_set_var(p, "info", "first");
    navigator_page_set_var(p, "info", "second");
    // The first value set on a page stays; a second set under the same name does not replace it.
    EXPECT_STREQ(navigator_page_var(p, "info"), "first");
    EXPECT_STREQ(navigator_page_var(p, "none"), "");
    // The last argument is the answer while no clicked variable exists. Once it is set, its value
    // decides, even against a default of 0.
    EXPECT_EQ(navigator_clicked_is(nav, "b", 1), 1);
    EXPECT_EQ(navigator_clicked_is(nav, "b", 0), 0);
    variables_set(nav->vars, "clicked", "b");
    EXPECT_EQ(navigator_clicked_is(nav, "b", 0), 1);
}

TEST(NavigatorDeath, ProgrammingErrorsAreAssertions)
{
    navigator_object *nav = navigator_new();
    // EXPECT_DEATH runs the statement in a child process, so the navigator here stays usable for
    // the next checks and is freed normally.
    EXPECT_DEATH(navigator_history_push(nav, "x", 3), "Assertion failed");
    EXPECT_DEATH(navigator_back(nav), "Assertion failed");
    EXPECT_DEATH(navigator_add_step(nav, "nope", "x"), "Assertion failed");
    navigator_free(nav);
}

TEST(Browser, IdsAndPredicates)
{
    struct Case {
        const char *ua;
        int id;
    };
    // Specific names win over the Mozilla prefix: Konqueror gives 5 and not 1. MSIE 6.0 gives 40
    // on NT 5.1 but 4 on NT 5.0. The prefix must open the string, so xMozilla falls to 3, as do a
    // null and an unknown agent.
    const Case cases[] = {
        {nullptr, 3},
        {"Mozilla/5.0 (compatible; Konqueror/3.5)", 5},
        {"Mozilla/5.0 (Macintosh) Gecko Camino/1.0", 10},
        {"Opera/9.0 (Windows NT 5.1)", 9},
        {"Opera 8.0", 7},
        {"Opera 8.5", 8},
        {"Mozilla/4.0 (compatible; Opera 7.5)", 6},
        {"Mozilla/4.0 (compatible; MSIE 4.01)", 2},
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", 40},
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", 4},
        {"Mozilla/4.0 (compatible; MSIE 7.0)", 40},
        {"Mozilla/4.0 (compatible; MSIE 5.5)", 3},
        {"Mozilla/4.8 [en] (X11)", 0},
        {"Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/120", 1},
        {"xMozilla/5.0", 3},
        {"curl/8", 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(browser_id(c.ua), c.id) << (c.ua ? c.ua : "none");
    EXPECT_EQ(browser_access_key_mode(1), 1);
    EXPECT_EQ(browser_access_key_mode(40), 2);
    EXPECT_EQ(browser_access_key_mode(9), 0);
    EXPECT_EQ(browser_has_css_hover(4), 0);
    EXPECT_EQ(browser_supports_max_height(2), 0);
    EXPECT_EQ(browser_is_old_opera(8), 1);
    ajax_set_enabled(1);
    // Both the global switch and the browser must allow AJAX: id 5 is refused even while the
    // switch is on.
    EXPECT_EQ(ajax_usable(1), 1);
    EXPECT_EQ(ajax_usable(5), 0);
    ajax_set_enabled(0);
    EXPECT_EQ(ajax_usable(1), 0);
    // The switch is global, so it is turned on again for tests that run later in the same process.
    ajax_set_enabled(1);
}

} // namespace

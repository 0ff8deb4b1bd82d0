// Page furniture over a real navigator: title bar, error box, help box with
// glossary links (by AJAX), page menu groups, wizard box and small pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/glossary.h"
#include "server/base/key_value_char.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_strtab.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"

namespace
{

// The pages need a build callback, but these tests call the furniture functions directly and want
// no content from it.
void build_nothing(navigator_page *, visual_registry *) {}

// Sets up a navigator with a session, a glossary and a table of posted fields. Page top has the
// steps a, b, c and d, in that order. Tests build a widget, turn it into text with html, and
// simulate a click by filling the fields and running the registry's two dispatch calls.
class Furniture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        smarttext_functions_init();
        nav = navigator_new();
        // This is the id browser_id gives for a plain Mozilla/5.0 agent, and one for which
        // ajax_usable can return 1.
        nav->browser = 1;
        // Borrowed from the navigator, so TearDown does not free it separately.
        reg = nav->registry;
        session = session_object_new();
        nav->session = session;
        struct Row {
            const char *name;
            const char *group;
        };
        // The groups are uneven on purpose: b has none and stands between two pages of G1, which
        // the page menu test relies on.
        for (Row r :
             {Row{"top", nullptr}, Row{"a", "G1"}, Row{"b", nullptr}, Row{"c", "G1"}, Row{"d", "G2"}}) {
            navigator_page *page =
                navigator_page_new(r.name, r.name, "base", const_cast<char *>(r.group), build_nothing, 0);
            navigator_add_page(nav, page);
        }
        for (const char *step : {"a", "b", "c", "d"})
            navigator_add_step(nav, "top", step);
        navigator_set_current(nav, "top");
        glos = glos_new();
        // The glossary terms are the table's keys. The second one holds a quote, blanks and an
        // ampersand to exercise the escaping of links.
        hashtab_insert(glos->table, key_value_char_new("PBX", "x"));
        hashtab_insert(glos->table, key_value_char_new("O'Brien & co", "x"));
        fields = jx_strtab_new();
    }
    void TearDown() override
    {
        // The registry is given a pointer to the table, so it is detached before the table is
        // freed.
        visual_registry_set_posted(reg, nullptr);
        jx_strtab_free(fields);
        // The session is freed by the fixture itself, so the navigator lets go of it before its
        // own teardown.
        nav->session = nullptr;
        navigator_free(nav);
        session_object_free(session);
        glos_free(glos);
        smarttext_functions_release();
    }
    // Renders a widget to text. A widget that renders to no tree gives an empty string, and the
    // tree is freed once its text has been copied.
    std::string html(visual_object *w)
    {
        html_object *tree = visual_object_render(w);
        std::string out = tree ? html_to_string(tree) : "";
        html_free(tree);
        return out;
    }
    navigator_page *page(const char *name) { return navigator_find(nav, name); }

    navigator_object *nav = nullptr;
    visual_registry *reg = nullptr;
    session_object *session = nullptr;
    glossary *glos = nullptr;
    jx_strtab *fields = nullptr;
};

TEST_F(Furniture, TitleBarHistoryCells)
{
    // Only the forward list gets an entry. Both buttons are requested below, so the back cell must
    // hold a blank filler while the forward cell holds a button.
    navigator_history_push(nav, "a", 2);
    visual_object *menubar = nullptr;
    std::string out = html(page_title_bar(page("top"), reg, "/images/pixel.gif", "<i>sub</i>", nullptr,
                                          &menubar, TITLE_BAR_BACK | TITLE_BAR_FORWARD));
    ASSERT_NE(menubar, nullptr);
    EXPECT_NE(out.find("class=\"title_history\" width=\"22\">&nbsp;"), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"nav_forward\""), std::string::npos);
    EXPECT_EQ(out.find("name=\"nav_back\""), std::string::npos);
    EXPECT_NE(out.find("&lt;i&gt;sub&lt;/i&gt;"), std::string::npos);
}

TEST_F(Furniture, ErrorBoxShowsOnceAndKeepsConfirmable)
{
    // The global log pointer refers into this navigator, so it is reset at the end of the test,
    // before TearDown frees the navigator.
    current_error_log = nav->errors;
    error_log_add(nav->errors, ERROR_LOG_INFO, "<b>info</b>", "d1", 0);
    // The last argument makes the entry wait for a confirmation. The entry above, with 0, is gone
    // after being shown once.
    error_log_add(nav->errors, ERROR_LOG_ERROR, "err", "d2", 1);
    std::string first = html(page_error_box(page("top"), reg, "errorbox"));
    EXPECT_NE(first.find("&lt;b&gt;info&lt;/b&gt;"), std::string::npos) << first;
    EXPECT_NE(first.find("err"), std::string::npos);
    EXPECT_NE(first.find("<span>Ok</span>"), std::string::npos);
    std::string second = html(page_error_box(page("top"), reg, "errorbox"));
    EXPECT_EQ(second.find("info"), std::string::npos);
    EXPECT_NE(second.find("d2"), std::string::npos);
    // "Ok" removes the entry.
    jx_strtab_set(fields, "errok_1", "1");
    visual_registry_set_posted(reg, fields);
    visual_registry_dispatch_post(reg);
    visual_registry_dispatch_second(reg);
    // With nothing left to show, the function returns null instead of an empty box.
    EXPECT_EQ(page_error_box(page("top"), reg, "errorbox"), nullptr);
    current_error_log = nullptr;
}

TEST_F(Furniture, PageMenuGroupsSteps)
{
    std::string out = html(page_menu_of_page(page("top"), reg, "pagemenu", "menu", 0));
    // G1 holds a, b and c; G2 holds d.
    std::size_t g1 = out.find("<span class=\"group\">G1</span>");
    std::size_t g2 = out.find("<span class=\"group\">G2</span>");
    ASSERT_NE(g1, std::string::npos) << out;
    ASSERT_NE(g2, std::string::npos);
    // The heading text is 29 characters long, so the search from 30 starts behind it. It would
    // find a second G1 heading, which must not appear although c names G1 again after the
    // ungrouped b.
    EXPECT_EQ(out.find("G1", g1 + 30), std::string::npos);
    for (const char *name : {"goto_a", "goto_b", "goto_c"}) {
        std::size_t at = out.find(name);
        EXPECT_TRUE(at > g1 && at < g2) << name;
    }
    EXPECT_GT(out.find("goto_d"), g2);
    // The current page is a text, not a button.
    navigator_set_current(nav, "b");
    out = html(page_menu_of_parent(page("b"), reg, "pagemenu", "menu2", 0));
    EXPECT_EQ(out.find("goto_b"), std::string::npos);
    EXPECT_NE(out.find("class=\"currentpage\""), std::string::npos);
}

TEST_F(Furniture, HelpBoxOpensByAjaxWithGlossaryLinks)
{
    // The help text comes from the page's info variable, and the glossary terms inside it become
    // links when the box is open.
    navigator_page_set_var(page("top"), "info", "The PBX of O'Brien & co.");
    visual_object *box = page_helpbox(page("top"), reg, glos, "Help for");
    // The box must be known to the registry before the post is dispatched, since the reply below
    // sends this same widget again.
    visual_registry_add(reg, box);
    std::string closed = html(box);
    EXPECT_NE(closed.find("<span>Help for top</span>"), std::string::npos) << closed;
    // The AJAX click (the form posted with "ajax_p") toggles "help_visible"
    // and sends only the help box again.
    jx_strtab_set(fields, "ajax_o", "help");
    jx_strtab_set(fields, "ajax_p", "1");
    jx_strtab_set(fields, "help", "1");
    visual_registry_set_posted(reg, fields);
    visual_registry_dispatch_post(reg);
    visual_registry_dispatch_second(reg);
    EXPECT_STREQ(variables_get(nav->vars, "help_visible"), "1");
    safestring *reply = safestring_new(4096, 4096);
    visual_registry_ajax_reply(reg, reply);
    // Copied into a std::string first, because the reply buffer is freed on the next line.
    std::string script = safestring_cstr(reply);
    safestring_free(reply);
    EXPECT_NE(script.find("getElementById('ajax_" + std::string(box->id) + "')"), std::string::npos)
        << script;
    EXPECT_NE(script.find("The "), std::string::npos);
    // Rendering the same widget again now gives the open form, because help_visible was set by the
    // click.
    std::string open = html(box);
    // The address sits in a script string inside an HTML attribute: the ampersand before topic is
    // written as a script escape, and the quotes around the address as HTML entities.
    EXPECT_NE(open.find("open_glossary_window(&#39;/glossary?JXSID=" + std::string(session->id) +
                        "\\x26topic=PBX&#39;)"),
              std::string::npos)
        << open;
    // A topic with quote, blank and ampersand: URL-encoded, then JS-escaped.
    EXPECT_NE(open.find("topic=O\\x2527Brien\\x2520\\x2526\\x2520co&#39;"), std::string::npos) << open;
    EXPECT_NE(open.find(">O'Brien &amp; co</a>"), std::string::npos) << open;
}

TEST_F(Furniture, WizardArrows)
{
    navigator_wizard *wizard = navigator_wizard_new(nav, "<b>done</b>", "Step %i of %i");
    for (const char *step : {"a", "b", "c"})
        navigator_wizard_add_step(wizard, step);
    // Page d is not a step of this wizard, so nothing is drawn.
    EXPECT_EQ(html(navigator_wizard_arrows(wizard, page("d"), "wizard", nullptr, "text", nullptr, nullptr)),
              "");
    std::string middle =
        html(navigator_wizard_arrows(wizard, page("b"), "wizard", nullptr, "text", nullptr, nullptr));
    EXPECT_NE(middle.find("Step 2 of 3"), std::string::npos) << middle;
    EXPECT_NE(middle.find("arrow_u.gif"), std::string::npos);
    EXPECT_NE(middle.find("arrow_d.gif"), std::string::npos);
    std::string last =
        html(navigator_wizard_arrows(wizard, page("c"), "wizard", nullptr, "text", nullptr, nullptr));
    // On the last step there is no way forward, so the arrow is missing and the wizard's closing
    // text appears instead, escaped for HTML.
    EXPECT_EQ(last.find("arrow_d.gif"), std::string::npos);
    EXPECT_NE(last.find("&lt;b&gt;done&lt;/b&gt;"), std::string::npos) << last;
    navigator_wizard_free(wizard);
}

TEST_F(Furniture, SmallPieces)
{
    struct Case {
        visual_object *widget;
        const char *html;
    };
    // Each text is escaped for the place it lands in: HTML entities in the anchor's attribute, \x
    // escapes inside scripts. The colour is written as two hex digits per part, so 255, 0, 128
    // becomes ff0080. Zero breaks and a null focus name give no output.
    const Case cases[] = {
        {page_line_breaks(reg, 0), ""},
        {page_line_breaks(reg, 2), "<br><br>"},
        {page_color_swatch(reg, 255, 0, 128),
         "<span style=\"background-color: #ff0080\">&nbsp;&nbsp;</span>"},
        {page_anchor(reg, "v"), "<a name=\"v\">"},
        {page_anchor(reg, "\"><script>"), "<a name=\"&quot;&gt;&lt;script&gt;\">"},
        {page_set_focus(reg, "f');x('"),
         "<script type=\"text/javascript\">set_focus('f\\x27);x(\\x27')</script>"},
        {page_set_focus(reg, nullptr), ""},
        {page_jump_to_anchor(reg, "a\"b"),
         "<script language=\"javascript\">jump_to_anchor(\"#a\\x22b\")</script>"},
        {page_hidden_submit(reg), "<div style=\"visibility: hidden;\"><input type=\"submit\"></div>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(html(c.widget), c.html);
    // A directory that cannot be opened counts as holding no files.
    EXPECT_EQ(page_file_list("/nonexistent-dir", "*", nullptr, nullptr), 0);
}

// The ids of the buttons in the HTML, in order (their hidden fields' names).
std::vector<std::string> button_ids(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> ids;
    const std::string mark = "name=\"" + prefix;
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        // Skips the six characters of the name attribute up to its opening quote, so the prefix
        // stays in the id. With a match at 10, sibm_a is read from 16 up to the closing quote at
        // 22.
        std::size_t begin = at + 6;
        ids.push_back(out.substr(begin, out.find('"', begin) - begin));
    }
    return ids;
}

using Ids = std::vector<std::string>;

TEST_F(Furniture, SiblingMenuOffersTheOtherSteps)
{
    std::string out = html(page_sibling_menu(page("b"), reg));
    EXPECT_NE(out.find("class=\"popup\""), std::string::npos) << out;
    // The page itself is left out, and the others keep their step order.
    EXPECT_EQ(button_ids(out, "sibm_"), (Ids{"sibm_a", "sibm_c", "sibm_d"}));
    // A click goes to the step.
    jx_strtab_set(fields, "sibm_c", "1");
    visual_registry_set_posted(reg, fields);
    visual_registry_dispatch_post(reg);
    visual_registry_dispatch_second(reg);
    // The click only makes c the pending page; no commit has been done here.
    EXPECT_STREQ(navigator_pending(nav), "c");
}

TEST_F(Furniture, StepNavigationSharesThePageWidth)
{
    // The width is read from the session's variables. Page b has two buttons and 900 is split in
    // three, giving 300; a and d have one button and 900 is split in two, giving 450.
    variables_set(session->vars, "page_width", "900");
    const struct {
        const char *page;
        Ids ids;
        const char *cell; // the button cells' width
    } cases[] = {
        {"b", {"prev", "next"}, "width=\"300\""},
        {"a", {"next"}, "width=\"450\""},
        {"d", {"prev"}, "width=\"450\""},
    };
    for (const auto &c : cases) {
        std::string out = html(page_step_navigation(page(c.page), reg));
        Ids ids;
        // Looks for the ids in a fixed order, so the comparison checks which buttons are present,
        // not how they are placed.
        for (const char *id : {"prev", "next"})
            if (out.find("name=\"" + std::string(id) + "\"") != std::string::npos)
                ids.push_back(id);
        EXPECT_EQ(ids, c.ids) << c.page;
        EXPECT_NE(out.find(c.cell), std::string::npos) << c.page << out;
        EXPECT_NE(out.find("class=\"menu\""), std::string::npos) << c.page;
        // With a single button, front and back are the same id, so these two lines also demand
        // that the other image is absent.
        EXPECT_EQ(out.find("/images/nav_prev.gif") != std::string::npos, c.ids.front() == "prev") << c.page;
        EXPECT_EQ(out.find("/images/nav_next.gif") != std::string::npos, c.ids.back() == "next") << c.page;
    }
}

TEST_F(Furniture, ChildrenMenuOffersEveryStep)
{
    std::string out = html(page_children_menu(page("top"), reg));
    EXPECT_EQ(button_ids(out, "goto_"), (Ids{"goto_a", "goto_b", "goto_c", "goto_d"})) << out;
    // A page without steps yields no buttons.
    EXPECT_EQ(button_ids(html(page_children_menu(page("a"), reg)), "goto_"), Ids{});
}

// Global because the chooser's callback is a lambda without captures, which has no access to the
// test's locals.
std::vector<std::string> g_chosen;

TEST_F(Furniture, FileChooserListsTheMatchingFiles)
{
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/furnitureXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char *name : {"b.jxf", "a.jxf", "notes.txt", "C.JXF"})
        std::fclose(std::fopen((std::string(dir) + "/" + name).c_str(), "w"));
    g_chosen.clear();
    std::string out = html(page_file_chooser(
        reg, dir, "*.jxf",
        [](navigator_object *, void *, const char *value) { g_chosen.emplace_back(value); }, nullptr));
    // Three of the four files match: C.JXF is included, so the pattern ignores case.
    EXPECT_EQ(button_ids(out, "fn_"), (Ids{"fn_0", "fn_1", "fn_2"})) << out;
    for (const char *name : {"C.JXF", "a.jxf", "b.jxf"})
        EXPECT_NE(out.find(std::string(name) + "</a><br>"), std::string::npos) << name << out;
    EXPECT_EQ(out.find("notes.txt"), std::string::npos);
    EXPECT_NE(out.find("/images/file_jxf.gif"), std::string::npos);
    // A click hands the file's name to the callback.
    jx_strtab_set(fields, "fn_1", "a.jxf");
    visual_registry_set_posted(reg, fields);
    visual_registry_dispatch_post(reg);
    visual_registry_dispatch_second(reg);
    EXPECT_EQ(g_chosen, Ids{"a.jxf"});
    for (const char *name : {"b.jxf", "a.jxf", "notes.txt", "C.JXF"})
        std::remove((std::string(dir) + "/" + name).c_str());
    // rmdir removes only an empty directory, so the files have to go first.
    rmdir(dir);
}

} // namespace

// Containers, layouts, texts and buttons over a real navigator and registry.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// Log of the click callbacks. They are plain functions without access to the fixture, so the log
// is global and SetUp empties it for each test.
std::vector<std::string> events;

// Page builder for the registered pages. The tests need the page names as targets and never look
// at page content.
void build_nothing(navigator_page *, visual_registry *) {}

class Widgets : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        events.clear();
        nav = navigator_new();
        nav->browser = 1;
        reg = nav->registry;
        // These are the only names that work as page targets. "missing" in the target test relies
        // on not being in this list.
        for (const char *name : {"top", "a", "b", "c"})
            navigator_add_page(nav, navigator_page_new(name, name, "top", nullptr, build_nothing, 0));
        navigator_set_current(nav, "top");
        fields = jx_strtab_new();
    }
    void TearDown() override
    {
        // The registry holds a pointer to the posted fields, so it is taken away before the table
        // is freed. The registry itself comes from the navigator and is not freed separately.
        visual_registry_set_posted(reg, nullptr);
        jx_strtab_free(fields);
        navigator_free(nav);
    }
    std::string render(visual_object *w)
    {
        html_object *e = visual_object_render(w);
        // A widget that renders to no tree gives "(none)", which keeps it apart from one that
        // renders to an empty text.
        std::string s = e ? html_to_string(e) : "(none)";
        html_free(e);
        return s;
    }
    // Posts one field through both passes, as the page cycle does.
    void click(const char *query)
    {
        // The table is reused for every click. Without clearing, a field of the previous post
        // would be dispatched again. It is a member because the registry goes on pointing to it
        // after this call returns.
        jx_strtab_clear(fields);
        jx_http_query_parse(fields, query);
        visual_registry_set_posted(reg, fields);
        visual_registry_dispatch_post(reg);
        visual_registry_dispatch_second(reg);
    }
    visual_object *text(const char *t) { return visual_text_new(reg, nullptr, t, 0); }

    navigator_object *nav = nullptr;
    visual_registry *reg = nullptr;
    jx_strtab *fields = nullptr;
};

TEST_F(Widgets, ContainerRendering)
{
    visual_object *bare = visual_container_new(reg, nullptr, "c1");
    visual_container_add(bare, text("x<"));
    visual_container_add(bare, text("y"));
    // Without a class the container writes no element of its own, just its children in the order
    // they were added.
    EXPECT_EQ(render(bare), "x&lt;y");
    // The part before the @ becomes the class and the part after it the style.
    visual_object *div = visual_container_new(reg, "box@color:red", "c2");
    visual_container_add(div, text("z"));
    EXPECT_EQ(render(div), "<div class=\"box\" style=\"color:red\">z</div>");
    // Setting a legend, even a null one, turns the div into a fieldset. The legend element itself
    // appears only when there is a text.
    visual_container_set_legend(div, nullptr);
    EXPECT_EQ(render(div), "<fieldset class=\"box\" style=\"color:red\">z</fieldset>");
    visual_container_set_legend(div, "L<");
    EXPECT_EQ(render(div), "<fieldset class=\"box\" style=\"color:red\"><legend>L&lt;</legend>z</fieldset>");

    visual_object *a = visual_container_new(reg, nullptr, nullptr);
    visual_object *b = visual_container_new(reg, nullptr, nullptr);
    // Skips the five characters of "cont_" to get the number. The two ids are compared with each
    // other, not with fixed numbers, so the test does not depend on how many containers were made
    // earlier.
    int na = std::stoi(std::string(a->id).substr(5));
    EXPECT_EQ(std::string(b->id), "cont_" + std::to_string(na + 1));

    // Removing by id marks the child deleted; the purge frees it.
    visual_object *keep = text("keep");
    visual_object *drop = visual_text_new(reg, nullptr, "drop", 0);
    visual_container_add(a, keep);
    visual_container_add(a, drop);
    // A copy is needed because the purge frees the widget, and its id could no longer be read for
    // the lookup below.
    std::string drop_id = drop->id;
    visual_container_remove(a, drop_id.c_str());
    // The removed child is already left out of the output before the purge runs.
    EXPECT_EQ(render(a), "keep");
    EXPECT_EQ(visual_registry_purge(reg), 1);
    EXPECT_EQ(visual_registry_find(reg, drop_id.c_str()), nullptr);
    // A disabled container disables what it gets.
    visual_object_set_enabled(b, 0);
    visual_object *child = text("c");
    visual_container_add(b, child);
    EXPECT_EQ(child->flags & VO_ENABLED, 0u);
}

TEST_F(Widgets, LayoutRendering)
{
    // A row without cells counts as empty: no table is written, only the layout's hidden field.
    visual_object *empty = visual_layout_new(reg, nullptr, -1, "lay0");
    visual_layout_add_row(empty);
    EXPECT_EQ(render(empty), "<input type=\"hidden\" name=\"lay0\" value=\"\">");
    // Print mode drops the hidden field as well. The mode belongs to the registry, which the next
    // layout shares, so it is switched back afterwards.
    reg->print_mode = 1;
    EXPECT_EQ(render(empty), "");
    reg->print_mode = 0;

    // A negative size is a percentage and -1 means none: -100 comes out as a width of 100%, while
    // the 40 in the second row stays a plain 40.
    visual_object *lay = visual_layout_new(reg, "grid", -100, "lay1");
    visual_layout_set_align(lay, "center");
    visual_layout_set_cellpadding(lay, 3);
    visual_layout_row *r1 = visual_layout_add_row(lay);
    visual_layout_add_cell(r1, -100, -1, 2, 1, 10, text("wide"), "cell");
    visual_layout_row *r2 = visual_layout_add_row(lay);
    // A cell without a widget is still written, with the class "emptycell" and a non-breaking
    // space as its content, so the columns stay aligned with the row above.
    visual_layout_add_cell(r2, 40, -1, 1, 1, 6, nullptr, nullptr);
    visual_layout_add_cell(r2, -1, -1, 1, 1, 8, text("t"), nullptr);
    EXPECT_EQ(render(lay),
              "<div align=\"center\"><input type=\"hidden\" name=\"lay1\" value=\"\">"
              "<table class=\"grid\" width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"3\">"
              "\n<tr>\n<td valign=\"middle\" align=\"center\" colspan=\"2\" class=\"cell\" "
              "width=\"100%\">wide\n</td>\n</tr>"
              "\n<tr>\n<td class=\"emptycell\" valign=\"middle\" align=\"left\" width=\"40\">&nbsp;\n</td>"
              "\n<td valign=\"top\" align=\"center\">t\n</td>\n</tr></table></div>");
    EXPECT_EQ(visual_layout_data(lay)->size(), 2u);

    // The layout's own field keeps a non-empty value in the navigator.
    click("lay1=5");
    EXPECT_STREQ(variables_get(nav->vars, "lay1"), "5");
    // The hidden field is rendered without a value, so this is what it sends when something else
    // on the page submits. Storing that would wipe the 5 on the next unrelated click.
    click("lay1=");
    EXPECT_STREQ(variables_get(nav->vars, "lay1"), "5");
}

TEST_F(Widgets, DisabledLayoutDisablesItsWidgetsAndCopiesCommonCells)
{
    visual_object *lay = visual_layout_new(reg, nullptr, -1, "l");
    visual_object *btn = visual_nav_button_new(
        reg, {.class_style = nullptr, .kind = 0, .label = "Go", .id = "go", .target = "a"});
    visual_layout_add_cell(visual_layout_add_row(lay), -1, -1, 1, 1, 2, btn, nullptr);
    // Here the button is already in its cell when the layout is disabled, unlike the container
    // case above. The state has to reach it by the time the layout has been rendered, and it then
    // has no link.
    visual_object_set_enabled(lay, 0);
    std::string html = render(lay);
    EXPECT_EQ(btn->flags & VO_ENABLED, 0u);
    EXPECT_EQ(html.find("<a href"), std::string::npos) << html;

    int copies = 0;
    // The copy hook is a plain function pointer, so the lambda cannot capture the local count. It
    // goes through this static pointer, which is set anew on each run.
    static int *counter;
    counter = &copies;
    auto copy = [](visual_object *, visual_object *, int) {
        ++*counter;
        return 1;
    };
    visual_object *l1 = visual_layout_new(reg, nullptr, -1, nullptr);
    visual_object *l2 = visual_layout_new(reg, nullptr, -1, nullptr);
    // The target layout gets three cells in its first row and the source two.
    for (visual_object *l : {l1, l2}) {
        visual_layout_row *row = visual_layout_add_row(l);
        for (int i = 0; i < (l == l1 ? 3 : 2); ++i) {
            visual_object *t = text("v");
            visual_object_set_copy_hook(t, copy);
            visual_layout_add_cell(row, -1, -1, 1, 1, 2, t, nullptr);
        }
    }
    // Gives the target a second row that the source does not have. Copying pairs up the cells that
    // both layouts have, so the hook runs twice, and the extra cell and row do not make the copy
    // fail.
    visual_layout_add_row(l1);
    EXPECT_EQ(visual_object_copy_from(l1, l2, 0), 1);
    EXPECT_EQ(copies, 2);
}

TEST_F(Widgets, TextOptions)
{
    struct Case {
        const char *text;
        const char *class_style;
        int paragraph;
        const char *image;
        bool raw;
        bool image_title;
        const char *out;
    };
    // As an image title the text moves into the title attribute and is no longer written as
    // content. That is why the case without an image shows nothing, while the plain image case has
    // its text after the picture.
    const Case cases[] = {
        {"a<b", nullptr, 0, nullptr, false, false, "a&lt;b"},
        {"a<b", nullptr, 0, nullptr, true, false, "a<b"},
        {"t", "lbl", 1, nullptr, false, false, "<p><span class=\"lbl\">t</span></p>"},
        {"tip\"", nullptr, 0, "i.gif", false, true, "<img src=\"i.gif\" alt=\"\" title=\"tip&quot;\">"},
        {"tip", nullptr, 0, nullptr, false, true, ""},
        {"x", nullptr, 0, "i.gif", false, false, "<img src=\"i.gif\" alt=\"\" height=\"9\">x"},
    };
    for (const Case &c : cases) {
        visual_object *t = visual_text_new(reg, c.class_style, c.text, c.paragraph);
        // Searching backwards from position 0 is a test for a prefix: the generated id must start
        // with "text_".
        EXPECT_EQ(std::string(t->id).rfind("text_", 0), 0u);
        if (c.image)
            visual_text_set_image(t, c.image, c.image_title ? -1 : 9, -1);
        if (c.raw)
            visual_text_set_raw(t, 1);
        if (c.image_title)
            visual_text_as_image_title(t);
        EXPECT_EQ(render(t), c.out) << c.text;
    }
}

// The data pointer is the user_data given to the button, so a click on a button made with "u" logs
// "click:u".
void on_click(navigator_object *, void *data)
{
    events.push_back(std::string("click:") + static_cast<const char *>(data));
}

// Logs the posted value, which shows what the button hands on to its callback.
void on_text_click(navigator_object *, void *, const char *value)
{
    events.push_back(std::string("text:") + value);
}

TEST_F(Widgets, NavButtonTargets)
{
    struct Case {
        const char *target;
        const char *posted;
        const char *pending; // after the click, "-" none
        const char *forward; // navigator variable, "-" none
    };
    // A page name becomes the pending page, and a path is stored in the "forward" variable
    // instead. A page that is not registered and "location:" change nothing on the server.
    // "javascript:f()" contains no slash, so it is not taken for a URL and nothing is stored.
    const Case cases[] = {
        {"a", "1", "a", "-"},
        {"a", "0", "-", "-"},
        {"a", "", "-", "-"},
        {"missing", "1", "-", "-"},
        {"/menu", "1", "-", "/menu"},
        {"<2", "1", "-", "-"}, // empty second history: no change
        {"<", "1", "b", "-"},
        {">", "1", "-", "-"},
        {"location:/x", "1", "-", "-"},
        // A script target with "/" is a URL like any other: the help buttons'.
        {"javascript:open_help_window('/help/x.html')", "1", "-",
         "javascript:open_help_window('/help/x.html')"},
        {"javascript:f()", "1", "-", "-"},
    };
    int n = 0;
    for (const Case &c : cases) {
        events.clear();
        // Buttons of earlier rounds stay in the registry, so each round needs an id of its own,
        // such as "nb0" and then "nb1".
        std::string id = "nb" + std::to_string(n++);
        visual_object *b = visual_nav_button_new(reg, {.class_style = nullptr,
                                                       .kind = 0,
                                                       .label = "L",
                                                       .id = id.c_str(),
                                                       .target = c.target,
                                                       .click = on_click,
                                                       .user_data = const_cast<char *>("u")});
        // "clicked" reaches a connected slot on every click.
        visual_object *seen = visual_nav_button_new(reg, {.class_style = nullptr, .kind = 0, .label = "S"});
        // The state variable carries the round's id too, "seennb0" for the first, so every
        // receiver starts untoggled.
        visual_nav_button_set_toggle(seen, ("seen" + id).c_str(), nullptr, nullptr);
        ASSERT_EQ(s_object_connect(&b->base, "clicked", &seen->base, "set_toggled_on"), 1);
        variables_remove(nav->vars, "forward");
        // Empties all three histories and then puts "b" into the first. Every round starts with
        // exactly one entry to go back to, which is what "<" expects.
        for (int h = 0; h < 3; ++h)
            navigator_history_clear(nav, h);
        navigator_history_push(nav, "b", 0);
        click((id + "=" + c.posted).c_str());
        const char *pending = navigator_pending(nav);
        EXPECT_EQ(pending ? std::string(pending) : "-", c.pending) << c.target << " " << c.posted;
        const char *fwd = variables_get(nav->vars, "forward");
        EXPECT_EQ(fwd ? std::string(fwd) : "-", c.forward) << c.target;
        // A value of "0" or none at all is not a click. For a real click the callback and the
        // signal are expected whatever the target is, even if it leads nowhere.
        bool clicked = c.posted[0] == '1';
        EXPECT_EQ(events, clicked ? std::vector<std::string>{"click:u"} : std::vector<std::string>{})
            << c.target;
        EXPECT_EQ(visual_nav_button_is_toggled(seen), clicked ? 1 : 0) << c.target;
        // Uses up the pending page and returns to "top". Otherwise the page from the first case
        // would still be pending in the second, which expects none.
        navigator_commit(nav);
        navigator_set_current(nav, "top");
    }
}

TEST_F(Widgets, ToggleButtonStoresStateAndEmitsOnce)
{
    visual_object *t = visual_nav_button_new(
        reg, {.class_style = nullptr, .kind = 0, .label = "Off", .image = "off.gif", .id = "tg"});
    visual_nav_button_set_toggle(t, "tg_state", "On", "on.gif");
    EXPECT_EQ(visual_nav_button_is_toggled(t), 0);
    // A receiver for "toggled": the slot table of a second button.
    visual_object *r =
        visual_nav_button_new(reg, {.class_style = nullptr, .kind = 0, .label = "R", .id = "r"});
    visual_nav_button_set_toggle(r, "r_state", nullptr, nullptr);
    // "toggled" passes the new state along, so the receiver follows in both directions.
    // "set_toggled_on" in the test above only ever switches on.
    ASSERT_EQ(s_object_connect(&t->base, "toggled", &r->base, "set_toggled"), 1);
    click("tg=1");
    EXPECT_STREQ(variables_get(nav->vars, "tg_state"), "1");
    EXPECT_STREQ(variables_get(nav->vars, "r_state"), "1");
    std::string html = render(t);
    EXPECT_NE(html.find(">On</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"on.gif\""), std::string::npos) << html;
    // The same "1" is posted both times. It says that the button was clicked, not which state it
    // should take. The new state is the opposite of the stored one: first 1, then 0.
    click("tg=1");
    EXPECT_STREQ(variables_get(nav->vars, "tg_state"), "0");
    EXPECT_STREQ(variables_get(nav->vars, "r_state"), "0");
    EXPECT_NE(render(t).find(">Off</a>"), std::string::npos);
    // Setting the same state again emits nothing but marks the button changed.
    t->flags &= ~VO_CHANGED;
    visual_nav_button_set_toggled(t, 0);
    EXPECT_NE(t->flags & VO_CHANGED, 0u);
}

TEST_F(Widgets, LinkAndPushButtonRendering)
{
    // The ~ is not printed. It marks the next letter, here the v, to be underlined.
    visual_object *link = visual_nav_button_new(
        reg, {.class_style = "nav", .kind = 0, .label = "Sa~ve", .id = "sv", .target = "a"});
    visual_nav_button_set_accesskey(link, 'v');
    visual_nav_button_set_tooltip(link, "tip");
    std::string html = render(link);
    EXPECT_EQ(html, "<input type=\"hidden\" name=\"sv\" value=\"\"><a "
                    "href=\"javascript:do_submit(&#39;sv&#39;,&#39;1&#39;)\"  "
                    "class=\"nav\" title=\"ALT+V \" accesskey=\"v\">Sa<u>v</u>e</a>");
    nav->browser = 9; // no access-key mode: the tooltip is the title
    EXPECT_NE(render(link).find("title=\"tip\""), std::string::npos);

    visual_object *hostile = visual_nav_button_new(reg, {.class_style = nullptr,
                                                         .kind = 0,
                                                         .label = "<script>alert(1)</script>",
                                                         .id = "h'\"",
                                                         .target = "a"});
    visual_nav_button_set_confirm(hostile, "%27);alert(1);('");
    visual_nav_button_set_tooltip(hostile, "O'Brien");
    visual_object_set_ajax(hostile, 1);
    html = render(hostile);
    // Each text passes through two layers. For the script string a quote becomes \x27 and a
    // percent sign \x25, and the result is then escaped for the HTML attribute. The percent sign
    // matters because a browser decodes %27 in a javascript: link before running it, which would
    // end the string early. The label and the tooltip are not script and get only the HTML step.
    EXPECT_EQ(
        html,
        "<div style=\"display:inline\" id=\"ajax_h&#39;&quot;\"><input type=\"hidden\" name=\"h&#39;&quot;\" "
        "value=\"\">"
        "<a "
        "href=\"javascript:do_submit_cf_ajax_form(&#39;h\\x27\\x22&#39;,&#39;1&#39;,&#39;\\x2527);alert(1);"
        "(\\x27&#39;,1,1)\"  title=\"O&#39;Brien\">&lt;script&gt;alert(1)&lt;/script&gt;</a></div>");

    // Class and kind are left out here, so the defaults apply: a push button with the class
    // "pushbtn". Passing a null class, as the location button below does, gives no class at all.
    // The access key G comes from the ~ in the label, without a separate call.
    visual_object *push =
        visual_nav_button_new(reg, {.label = "~Go", .image = "i.gif", .id = "pb", .target = "b"});
    nav->browser = 1;
    EXPECT_EQ(render(push),
              "<input type=\"hidden\" name=\"pb\" value=\"\"><button class=\"pushbtn\" type=\"button\" "
              "onclick=\"do_submit(&#39;pb&#39;,&#39;1&#39;)\" accesskey=\"G\" title=\"ALT+G \"><img "
              "border=\"0\" src=\"i.gif\" alt=\"\">"
              "<span><span style=\"text-decoration: underline\">G</span>o</span></button>");
    nav->browser = 4; // no CSS hover, estimated width
    html = render(push);
    EXPECT_NE(html.find("onmouseover=\"this.className=&#39;pushbtn_hover&#39;\""), std::string::npos) << html;
    EXPECT_NE(html.find("style=\"width:6em\""), std::string::npos) << html;

    // This target is handled in the browser. The button sets the address itself, so it has no
    // hidden field and no submit call. The quotes in the URL are escaped for the script string
    // first and for the attribute second.
    visual_object *loc = visual_nav_button_new(
        reg, {.class_style = nullptr, .label = "", .id = "lc", .target = "location:/x?a=\"b\""});
    nav->browser = 1;
    EXPECT_EQ(render(loc), "<button type=\"button\" "
                           "onclick=\"window.location.href=&quot;/x?a=\\x22b\\x22&quot;\">&nbsp;</button>");

    visual_object *inactive = visual_nav_button_new(
        reg, {.class_style = nullptr, .kind = 0, .label = "Tab", .id = "tab", .target = "a"});
    visual_nav_button_set_inactive_class(inactive, "current");
    // With an inactive class the button becomes a plain span. Its hidden field goes too, so it has
    // nothing left to post.
    EXPECT_EQ(render(inactive), "<span class=\"current\">Tab</span>");
    // The same widget as above changes its form, because the browser mode is read at each
    // rendering and not when the button is made.
    nav->browser = 2; // a push button drawn as a link
    EXPECT_NE(render(push).find("<a href"), std::string::npos);
}

TEST_F(Widgets, TextButtonPostsItsValue)
{
    visual_object *tb = visual_text_button_new(reg, {.class_style = "tbtn",
                                                     .label = "Next",
                                                     .id = "tb",
                                                     .value = "v'1",
                                                     .target = "b",
                                                     .click = on_text_click});
    // The quote in the value is escaped only for the script in the link. The browser posts the
    // plain v'1, and that is what the callback receives below.
    EXPECT_EQ(render(tb),
              "<input type=\"hidden\" name=\"tb\" value=\"\"><a href=\"javascript:do_submit(&#39;tb&#39;,"
              "&#39;v\\x271&#39;)\"  class=\"tbtn\">Next</a>");
    // A field without a value means that some other widget submitted the form, so the callback
    // must not run.
    click("tb=");
    EXPECT_TRUE(events.empty());
    click("tb=v'1");
    EXPECT_EQ(events, (std::vector<std::string>{"text:v'1"}));
    EXPECT_STREQ(navigator_pending(nav), "b");
    visual_object *fw =
        visual_text_button_new(reg, {.label = "Out", .id = "fw", .value = "1", .target = "/menu"});
    (void)fw;
    click("fw=1");
    EXPECT_STREQ(variables_get(nav->vars, "forward"), "/menu");
}

} // namespace

// Generic widget, upload form, widget group and navigator variable binding.
#include <gtest/gtest.h>

#include <string>

#include "server/base/variables.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

class Generic : public ::testing::Test
{
  protected:
    // The registry belongs to the navigator, so widgets registered in a test need no cleanup of
    // their own beyond navigator_free.
    void SetUp() override
    {
        nav = navigator_new();
        nav->browser = 1;
        reg = nav->registry;
    }
    void TearDown() override { navigator_free(nav); }
    navigator_object *nav = nullptr;
    visual_registry *reg = nullptr;
};

TEST_F(Generic, RendersEqualIndependentCopies)
{
    visual_object *w = visual_generic_html(reg, "<b>x</b>");
    html_object *a = visual_object_render(w);
    html_object *b = visual_object_render(w);
    EXPECT_NE(a, b);
    EXPECT_EQ(html_to_string(a), html_to_string(b));
    // The first tree is freed before the second is read again. If the two shared nodes, the second
    // would now be damaged.
    html_free(a);
    EXPECT_NE(html_to_string(b).find("<b>x</b>"), std::string::npos);
    html_free(b);
}

TEST_F(Generic, UploadFormStandsAfterTheMainFormEscaped)
{
    visual_registry_add(
        reg, visual_upload_form_new(reg, "up@x", "/demo?JXSID=1", "text/\"x", "<b>File</b>", "Send \"it\""));
    // The main form is built first, and the upload form is then fetched from section 2. HTML forms
    // cannot be nested, so the upload form must not turn up inside the main one.
    html_object *form = visual_registry_build_form(reg, "/demo");
    std::string main = html_to_string(form);
    html_free(form);
    html_object *after = visual_registry_take_section(reg, 2);
    std::string extra = html_to_string(after);
    html_free(after);
    EXPECT_EQ(main.find("upload"), std::string::npos);
    EXPECT_NE(
        extra.find(
            "<form name=\"upload\" method=\"post\" action=\"/demo?JXSID=1\" "
            "enctype=\"multipart/form-data\"><table class=\"up@x\"><tr><td>&lt;b&gt;File&lt;/"
            "b&gt;</td><td><input name=\"userfile\" type=\"file\" accept=\"text/&quot;x\"></td><td><input "
            "type=\"submit\" value=\"Send &quot;it&quot;\"></td></tr></table></form>"),
        std::string::npos)
        << extra;
}

TEST_F(Generic, WidgetGroupEditModes)
{
    // One widget added to a group: the group's mode, whether the widget was enabled before, the
    // keep argument of visuals_box_add, and whether it is enabled afterwards.
    struct Case {
        int mode;
        int enabled_before;
        int keep;
        int enabled_after;
    };
    // Mode 0 disables a widget unless keep is set, mode -1 disables it even then, and mode 1
    // leaves it as it was. No mode enables a disabled widget: {1, 0, 1, 0} stays off.
    const Case cases[] = {{0, 1, 0, 0}, {0, 1, 1, 1}, {-1, 1, 0, 0}, {-1, 1, 1, 0},
                          {1, 1, 0, 1}, {1, 0, 1, 0}, {0, 0, 1, 0},  {-1, 0, 0, 0}};
    for (const Case &c : cases) {
        visuals_box *box = visuals_box_new();
        box->edit_mode = c.mode;
        visual_object *w = visual_text_new(reg, nullptr, "x", 0);
        visual_object_set_enabled(w, c.enabled_before);
        visuals_box_add(box, "w", w, 1, c.keep);
        EXPECT_EQ((w->flags & VO_ENABLED) != 0, c.enabled_after != 0) << c.mode << c.enabled_before << c.keep;
        // The group notes a focused widget in mode 1 only, and does so even for the case whose
        // widget is disabled.
        EXPECT_EQ(box->focused_id != nullptr, c.mode == 1) << c.mode;
        EXPECT_EQ(visuals_box_find(box, "w"), w);
        EXPECT_EQ(visuals_box_find(box, "never"), nullptr);
        visuals_box_clear(box);
        EXPECT_EQ(visuals_box_find(box, "w"), nullptr);
        visuals_box_free(box);
    }
}

TEST_F(Generic, NavigatorVariableBinding)
{
    session_object *session = session_object_new();
    nav->session = session;
    // The last two arguments differ between the bindings: with 0, 0 the value lives in the
    // navigator's variables as text, with 1, 1 in the session's as a number.
    navigator_var_binding *text = navigator_var_binding_new(nav, "id1", "t", 0, 0);
    navigator_var_binding *number = navigator_var_binding_new(nav, "id2", "n", 1, 1);
    // The getter receives the address of this pointer and can replace the string, so it starts as
    // a heap copy and ends with jx_free. A variable not yet set must overwrite the old content:
    // "old" becomes empty and 7 becomes 0.
    char *out = jx_strdup("old");
    navigator_var_binding_get(text, &out, 4);
    EXPECT_STREQ(out, "");
    int value = 7;
    navigator_var_binding_get(number, &value, 4);
    EXPECT_EQ(value, 0);
    navigator_var_binding_set(text, "hello", 4);
    value = -5;
    navigator_var_binding_set(number, &value, 4);
    EXPECT_STREQ(variables_get(nav->vars, "t"), "hello");
    EXPECT_STREQ(variables_get(session->vars, "n"), "-5");
    EXPECT_EQ(variables_get(nav->vars, "n"), nullptr);
    navigator_var_binding_get(text, &out, 4);
    EXPECT_STREQ(out, "hello");
    value = 0;
    navigator_var_binding_get(number, &value, 4);
    EXPECT_EQ(value, -5);
    EXPECT_STREQ(navigator_var_binding_id(text), "id1");
    jx_free(out);
    navigator_var_binding_free(text);
    navigator_var_binding_free(number);
    // The navigator outlives this test body and is freed in TearDown, so it must drop the session
    // before the session is freed.
    nav->session = nullptr;
    session_object_free(session);
}

} // namespace

/*
 * Checks how the widget registry numbers widgets, routes posted fields to them, answers AJAX
 * requests and assembles the page form, along with the widget flags these steps depend on. Each
 * fixture test gets a new navigator and works on the registry inside it. Test widgets register
 * themselves on creation and log their post calls in a shared list, with a prefix for the first or
 * second pass. A query string is parsed into a field table that the registry reads by pointer, so
 * a post has to be set before anything is dispatched or answered.
 */
#include "server/webfw/visual_registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_object.h"

namespace
{

// Kept at file level because the post callbacks receive nothing but the widget and the text. SetUp
// empties it so that no calls carry over between tests.
std::vector<std::string> seen;

// The label comes from private_data, so the rendered HTML shows which widget produced it.
html_object *render_label(visual_object *w)
{
    return html_new("b", nullptr, static_cast<const char *>(w->private_data), HTML_WITH_END);
}

void record_post(visual_object *w, const char *text)
{
    seen.push_back(std::string("1:") + w->id + "=" + text);
}

void record_second(visual_object *w, const char *text)
{
    seen.push_back(std::string("2:") + w->id + "=" + text);
}

int poll_yes(visual_object *)
{
    return 1;
}

class Registry : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        seen.clear();
        nav = navigator_new();
        reg = nav->registry;
        fields = jx_strtab_new();
    }
    // The registry holds a pointer to fields, so that is detached before the table is freed. The
    // registry itself goes with the navigator and is not freed separately.
    void TearDown() override
    {
        visual_registry_set_posted(reg, nullptr);
        jx_strtab_free(fields);
        navigator_free(nav);
    }
    // A null id asks for an automatic one. The label is stored as a pointer without a copy, so it
    // must live as long as the widget; the tests pass string literals.
    visual_object *widget(const char *id, const char *label = "w")
    {
        visual_object *w = visual_object_new(id, reg, nullptr, nullptr, record_post, render_label);
        w->post_second = record_second;
        w->private_data = const_cast<char *>(label);
        return w;
    }
    // One table is reused for all posts of a test, so it is cleared first to keep fields of an
    // earlier query out of the next.
    void post(const char *query)
    {
        jx_strtab_clear(fields);
        jx_http_query_parse(fields, query);
        visual_registry_set_posted(reg, fields);
    }
    // Joins the return value and the script text, so one comparison covers both: "1:" means
    // success with nothing to write, "0:" a failed request.
    std::string reply()
    {
        safestring *s = safestring_new(256, 256);
        int r = visual_registry_ajax_reply(reg, s);
        std::string out = std::to_string(r) + ":" + safestring_cstr(s);
        safestring_free(s);
        return out;
    }
    navigator_object *nav = nullptr;
    visual_registry *reg = nullptr;
    jx_strtab *fields = nullptr;
};

TEST_F(Registry, AutomaticIdsRestartAfterClear)
{
    EXPECT_STREQ(widget(nullptr)->id, "vo0");
    EXPECT_STREQ(widget(nullptr)->id, "vo1");
    EXPECT_STREQ(widget("named")->id, "named");
    // The named widget in between has not used up a number.
    EXPECT_STREQ(widget(nullptr)->id, "vo2");
    visual_registry_clear(reg);
    EXPECT_EQ(visual_registry_find(reg, "vo1"), nullptr);
    EXPECT_STREQ(widget(nullptr)->id, "vo0");
    // The counter stays within 31 bits: 0x7fffffff is still given out as 2147483647, and the next
    // id starts again at 0.
    reg->auto_id = 0x7fffffffu;
    EXPECT_STREQ(widget(nullptr)->id, "vo2147483647");
    EXPECT_STREQ(widget(nullptr)->id, "vo0"); // wraps, never overflows
}

TEST_F(Registry, DispatchNewestFieldFirstInBothPasses)
{
    widget("start");
    widget("end");
    widget("x");
    // The later end=10 replaces end=9, so end is delivered once. The fields unknown and JXSID
    // match no widget and are not counted, while the empty x still is, which makes 3. The second
    // pass starts only after the first has gone through all widgets.
    post("start=8&end=9&unknown=1&JXSID=abc&end=10&x=");
    EXPECT_EQ(visual_registry_dispatch_post(reg), 3);
    EXPECT_EQ(visual_registry_dispatch_second(reg), 3);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1:x=", "1:end=10", "1:start=8", "2:x=", "2:end=10", "2:start=8"}));
}

TEST_F(Registry, AjaxActionIgnoresUnknownObjects)
{
    widget("w1");
    struct Case {
        const char *query;
        int result;
    };
    const Case cases[] = {
        {"ajax_o=w1&ajax_a=go", 1},          {"ajax_o=w1", 0}, {"ajax_a=go", 0}, {"ajax_o=nope&ajax_a=go", 0},
        {"ajax_o=%3Cscript%3E&ajax_a=x", 0},
    };
    // Both ajax_o and ajax_a are needed, and the object must exist. The check after the loop
    // confirms that the other four queries reached no callback.
    for (const Case &c : cases) {
        post(c.query);
        EXPECT_EQ(visual_registry_ajax_action(reg), c.result) << c.query;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:w1=go"}));
}

TEST_F(Registry, AjaxReplyWritesChangedAjaxWidgetsOnly)
{
    visual_object *a = widget("a", "A");
    visual_object *b = widget("b", "B");
    visual_object *plain = widget("plain", "P");
    visual_object_set_ajax(a, 1);
    visual_object_set_ajax(b, 1);
    // Rendering everything once clears the new and changed flags, so that later replies contain
    // only what the test changes afterwards.
    visual_registry_reset_all(reg);
    for (visual_object *w : {a, b, plain})
        html_free(visual_object_render(w));

    // No widget is called timer, yet the reply succeeds, whereas the equally unregistered name
    // gone further down gives 0.
    post("ajax_o=timer&ajax_a=1");
    EXPECT_EQ(reply(), "1:");

    // A poll callback returning 1 is enough to have b written, without an explicit update. It is
    // removed again so that it does not affect the replies below.
    b->poll = poll_yes;
    EXPECT_EQ(reply(), "1:var o=document.getElementById('ajax_b'); if (o) {o.innerHTML=\"<b>B</b>\";} ");
    b->poll = nullptr;

    // The target is written even without the AJAX flag, but only when changed.
    post("ajax_o=plain&ajax_a=1");
    EXPECT_EQ(reply(), "1:");
    visual_object_update(plain);
    EXPECT_EQ(reply(), "1:var o=document.getElementById('ajax_plain'); if (o) {o.innerHTML=\"<b>P</b>\";} ");

    post("ajax_o=gone&ajax_a=1");
    EXPECT_EQ(reply(), "0:");

    // A new widget arrives inside its parent; a deleted one is never written.
    visual_object *fresh = widget("fresh");
    visual_object_set_ajax(fresh, 1);
    // Three widgets could be written here, but fresh is still flagged as new and b is marked
    // deleted, so only a appears in the reply.
    visual_object_update(a);
    visual_object_mark_deleted(b);
    visual_object_update(b);
    post("ajax_o=timer");
    EXPECT_EQ(reply(), "1:var o=document.getElementById('ajax_a'); if (o) {o.innerHTML=\"<b>A</b>\";} ");
    // A deleted widget stays registered until the purge, which returns how many it removed: 1 for
    // b, then 0.
    EXPECT_EQ(visual_registry_purge(reg), 1);
    EXPECT_EQ(visual_registry_find(reg, "b"), nullptr);
    EXPECT_EQ(visual_registry_purge(reg), 0);
}

// The markup ends up inside a double-quoted script string, so both quote kinds and the backslash
// get a backslash in front, and the line break becomes the two characters \n. A raw line break
// would end the string literal with a syntax error.
TEST_F(Registry, AjaxUpdateEscapesForAScriptString)
{
    visual_object *w = visual_object_new("q", reg, nullptr, nullptr, nullptr, [](visual_object *) {
        return html_new(nullptr, nullptr, "a\"b'c\\d\ne", HTML_NO_END);
    });
    safestring *s = safestring_new(64, 64);
    visual_registry_ajax_update(reg, w, s);
    EXPECT_STREQ(safestring_cstr(s),
                 "var o=document.getElementById('ajax_q'); if (o) {o.innerHTML=\"a\\\"b\\'c\\\\d\\ne\";} ");
    safestring_clear(s);
    // A hidden widget still produces an assignment, with an empty string, so that its old content
    // disappears from the page.
    visual_object_set_visible(w, 0);
    visual_registry_ajax_update(reg, w, s);
    EXPECT_STREQ(safestring_cstr(s), "var o=document.getElementById('ajax_q'); if (o) {o.innerHTML=\"\";} ");
    safestring_free(s);
}

TEST_F(Registry, FormSectionsAndScript)
{
    // Widgets keep the order in which they are added, and a null one is ignored. Head and
    // before-form elements are put in front of earlier ones, which is why h2 comes before h1 and
    // E2 before E1 below.
    visual_registry_add(reg, widget("w1", "one"));
    visual_registry_add(reg, widget("w2", "two"));
    visual_registry_add(reg, nullptr);
    visual_registry_add_form_head(reg, html_new("i", nullptr, "h1", HTML_WITH_END));
    visual_registry_add_form_head(reg, html_new("i", nullptr, "h2", HTML_WITH_END));
    visual_registry_add_before_form(reg, html_new("i", nullptr, "E1", HTML_WITH_END));
    visual_registry_add_before_form(reg, html_new("i", nullptr, "E2", HTML_WITH_END));
    html_object *form = visual_registry_build_form(reg, "/app?JXSID=x");
    EXPECT_EQ(html_to_string(form),
              "<form name=\"mainform\" method=\"post\" action=\"/app?JXSID=x\" "
              "onsubmit=\"return do_sim_ok()\"><i>h2</i><i>h1</i>"
              "<input type=\"hidden\" name=\"dummy\" value=\"\"><b>one</b><b>two</b></form>");
    html_free(form);
    // Section 1 holds the elements added before the form; section 2 was never filled and gives an
    // empty string. The test frees the object returned in both cases.
    html_object *before = visual_registry_take_section(reg, 1);
    EXPECT_EQ(html_to_string(before), "<i>E2</i><i>E1</i>");
    html_free(before);
    html_object *after = visual_registry_take_section(reg, 2);
    EXPECT_EQ(html_to_string(after), "");
    html_free(after);

    // Without an AJAX widget the script element stays empty. Switching on the flag for w1 alone
    // brings in the whole polling script, with the page address passed here.
    html_object *script = visual_registry_ajax_script(reg, "/app");
    EXPECT_EQ(html_to_string(script), "<script type=\"text/javascript\"/>");
    html_free(script);
    visual_object_set_ajax(visual_registry_find(reg, "w1"), 1);
    script = visual_registry_ajax_script(reg, "/app?JXSID=x");
    std::string text = html_to_string(script);
    html_free(script);
    for (const char *fn :
         {"var s_ajax_q", "vext_ajax_clear_poll_timer", "vext_ajax_start_poll_timer",
          "vext_ajax_rpc_completed", "function vext_ajax_rpc(", "vext_ajax_call", "vext_ajax_timer",
          "\"application/iajax\"", "5000", "vext_ajax_page_url = \"/app?JXSID=x\""})
        EXPECT_NE(text.find(fn), std::string::npos) << fn;
}

TEST_F(Registry, ObjectFlagsRenderAndCopy)
{
    visual_object *w = widget("w", "x");
    EXPECT_EQ(w->flags, 0x711u);
    // The element id is cut to 63 characters, the five of "ajax_" plus 58 of the 70, while lookup
    // by the full id still works. The hidden AJAX widget keeps its empty div, which gives a later
    // update a place to write to.
    std::string long_id(70, 'i');
    visual_object *hidden_ajax = widget(long_id.c_str());
    visual_object_set_ajax(hidden_ajax, 1);
    visual_object_set_visible(hidden_ajax, 0);
    html_object *e = visual_object_render(hidden_ajax);
    EXPECT_EQ(html_to_string(e),
              "<div style=\"display:inline\" id=\"ajax_" + std::string(58, 'i') + "\"></div>");
    html_free(e);
    EXPECT_EQ(visual_registry_find(reg, long_id.c_str()), hidden_ajax); // the field name is not cut
    visual_object_set_visible(w, 0);
    e = visual_object_render(w);
    EXPECT_EQ(html_to_string(e), "");
    html_free(e);
    EXPECT_EQ(visual_object_render_plain(w), nullptr);
    // Rendering clears both flags even though the hidden widget produced no output.
    EXPECT_EQ(w->flags & (VO_NEW | VO_CHANGED), 0u);
    visual_object_set_ajax(w, 0);
    EXPECT_NE(w->flags & VO_SUBMIT_ON_CHANGE, 0u);

    // The bodies are alike, but these are two separate functions. Copying is allowed only between
    // widgets with the same hook, so x accepts y and refuses z.
    auto copy_a = [](visual_object *, visual_object *, int) { return 1; };
    auto copy_b = [](visual_object *, visual_object *, int) { return 1; };
    visual_object *x = widget("x"), *y = widget("y"), *z = widget("z");
    visual_object_set_copy_hook(x, copy_a);
    visual_object_set_copy_hook(y, copy_a);
    visual_object_set_copy_hook(z, copy_b);
    EXPECT_EQ(visual_object_copy_from(x, z, 1), 0);
    EXPECT_EQ(visual_object_copy_from(x, y, 0), 1);
    // A disabled target refuses the copy unless the last argument is 1.
    visual_object_set_enabled(x, 0);
    EXPECT_EQ(visual_object_copy_from(x, y, 0), 0);
    EXPECT_EQ(visual_object_copy_from(x, y, 1), 1);
    EXPECT_EQ(visual_object_copy_from(nullptr, y, 1), 0);

    // The slots of the meta table reach the widget.
    visual_object_set_visible(x, 0);
    EXPECT_EQ(s_object_call_slot(&x->base, "show", nullptr, nullptr), 1);
    EXPECT_NE(x->flags & VO_VISIBLE, 0u);
    EXPECT_EQ(s_object_call_slot(&x->base, "hide", nullptr, nullptr), 1);
    EXPECT_EQ(x->flags & VO_VISIBLE, 0u);
    // Cleared by hand so that the check below can only pass if the update slot sets the flag
    // itself.
    x->flags &= ~VO_CHANGED;
    EXPECT_EQ(s_object_call_slot(&x->base, "update", nullptr, nullptr), 1);
    EXPECT_NE(x->flags & VO_CHANGED, 0u);
}

// Covers dispatch with no posted table set, a before-form element added during an AJAX reply, and
// rendering without a render callback. Each statement runs in a child process, so setting
// ajax_reply in the second does not reach the third or the navigator freed at the end.
TEST(RegistryDeath, MisuseIsAnAssertion)
{
    navigator_object *nav = navigator_new();
    EXPECT_DEATH(visual_registry_dispatch_post(nav->registry), "Assertion failed");
    EXPECT_DEATH(
        {
            nav->registry->ajax_reply = 1;
            visual_registry_add_before_form(nav->registry, html_new("i", nullptr, nullptr, 0));
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            visual_object *w = visual_object_new("a", nav->registry, nullptr, nullptr, nullptr, nullptr);
            visual_object_render(w);
        },
        "Assertion failed");
    navigator_free(nav);
}

} // namespace

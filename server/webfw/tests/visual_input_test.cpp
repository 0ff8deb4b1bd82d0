// Text input: allowed characters, filter, store-on-change, maxlength,
// password fields that never carry their value, rendering modes.
#include "server/webfw/visual_input.h"

#include <cctype>

#include "server/base/safestring.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// The widget keeps a pointer to the store, so the store must live as long as the widget is used.
// The defaults mean no length limit and no restriction on characters.
visual_object *input(visual_registry *reg, bound_store &s, int maxlength = -1, const char *allowed = nullptr)
{
    return visual_input_new(reg, {.class_style = "inp",
                                  .binding = {nullptr, store_set_text, store_get_text, store_id, &s},
                                  .size = 20,
                                  .maxlength = maxlength,
                                  .allowed = allowed});
}

TEST_F(ValueWidgets, InputPostsFilterAndStoreOnlyChanges)
{
    // The sets member is the expected number of calls of the store's setter, which tells "stored
    // the same text" apart from "stored nothing".
    struct row {
        const char *name;
        const char *allowed;
        const char *stored;
        const char *posted;
        bool every_post;
        const char *result;
        int sets;
    };
    // With an allowed set, other characters are dropped and the rest closes up: "+49 (30) 12*#<"
    // becomes "493012*#". The last two rows show that the posted text is compared with the stored
    // one before filtering: "<b>Lab</b>" comes back equal and is left alone, while "<b>Lab2</b>"
    // differs and is cut to "bLab2b".
    const row rows[] = {
        {"name drops the semicolon", name_chars(), "x", "Hello;World", false, "HelloWorld", 1},
        {"dial keeps digits star hash", dial_chars(), "", "+49 (30) 12*#<", false, "493012*#", 1},
        {"same text stores nothing", nullptr, "abc", "abc", false, "abc", 0},
        {"same text with flag 0x20 stores", nullptr, "abc", "abc", true, "abc", 1},
        {"hostile text is kept as data", nullptr, "", "<script>'\"", false, "<script>'\"", 1},
        {"umlauts are names", name_chars(), "", "M\xfcller-L\xfc\xdf", false, "M\xfcller-L\xfc\xdf", 1},
        {"stored text the set would change comes back unchanged", name_chars(), "<b>Lab</b>", "<b>Lab</b>",
         false, "<b>Lab</b>", 0},
        {"an edit of it is filtered", name_chars(), "<b>Lab</b>", "<b>Lab2</b>", false, "bLab2b", 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store s;
        s.text = r.stored;
        visual_object *w = input(reg, s, -1, r.allowed);
        if (r.every_post)
            visual_object_set_flag(w, VO_STORE_EVERY_POST, 1);
        visual_object_reset(w);
        std::string q = std::string("f=");
        for (const char *p = r.posted; *p; ++p) {
            char hex[4];
            // Every byte is percent-encoded, so separators and umlauts arrive as data. Without the
            // cast a negative char such as 0xFC would be widened to FFFFFFFC and cut off in the
            // buffer, which has room for "%FC" and its end.
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(*p));
            q += hex;
        }
        post(q.c_str());
        EXPECT_EQ(s.text, r.result);
        EXPECT_EQ(s.sets, r.sets);
        // The widget points to this round's store and answers to the same field name as the next
        // one, so it has to go before the round ends.
        visual_registry_clear(reg);
    }
}

TEST_F(ValueWidgets, InputEmitsTextChangedOnlyOnRealChange)
{
    bound_store s;
    s.text = "abc";
    visual_object *w = input(reg, s);
    // With this flag the setter runs even for an equal text. That separates the two effects:
    // posting "abc" again counts one set, yet sends no signal.
    visual_object_set_flag(w, VO_STORE_EVERY_POST, 1);
    visual_object_reset(w);
    // The signal carries the new text into a second input's "set_text".
    bound_store other;
    other.id = "g";
    visual_object *mirror = input(reg, other);
    visual_object_reset(mirror);
    s_object_connect(&w->base, "text_changed", &mirror->base, "set_text");
    post("f=abc");
    EXPECT_EQ(other.sets, 0);
    EXPECT_EQ(s.sets, 1);
    post("f=abd");
    EXPECT_EQ(other.text, "abd");
    EXPECT_EQ(other.sets, 1);
    // The mirror took its text from the signal and not from a post of its own, so it has to be
    // marked as changed for the page to show it.
    EXPECT_TRUE(mirror->flags & VO_CHANGED);
}

TEST_F(ValueWidgets, InputMaxlengthAndRendering)
{
    bound_store s;
    s.text = "abcdef";
    visual_object *w = input(reg, s, 4);
    visual_object_reset(w);
    // The limit already applies when the stored text is loaded: "abcdef" is held as "abcd", and
    // the rendered value follows the held text.
    EXPECT_STREQ(visual_input_text(w), "abcd");
    EXPECT_EQ(render(w),
              "<input class=\"inp\" type=\"text\" name=\"f\" size=\"20\" maxlength=\"4\" value=\"abcd\" "
              "onfocus=\"select();\" tabindex=\"1\">");
    visual_object_set_enabled(w, 0);
    EXPECT_NE(render(w).find("disabled=\"disabled\""), std::string::npos);
    // A disabled field ignores what is posted under its name, since a browser would not have sent
    // it.
    post("f=zz");
    EXPECT_EQ(s.sets, 0);
    // Print mode belongs to the registry and so affects all its widgets. It is switched back for
    // the second input below, which must render as a form field.
    reg->print_mode = 1;
    EXPECT_EQ(render(w), "<span class=\"inp\">abcd</span>");
    reg->print_mode = 0;

    bound_store h;
    h.id = "h";
    h.text = "\"><script>alert(1)</script>";
    visual_object *hostile = input(reg, h);
    visual_object_set_ajax(hostile, 1);
    visual_object_reset(hostile);
    std::string html = scripts(hostile);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("value=\"&quot;&gt;&lt;script&gt;"), std::string::npos) << html;
    EXPECT_NE(html.find("onchange=\"do_submit_current_ajax_onchange('h')\""), std::string::npos) << html;
}

// A field that posts itself when left: by AJAX where it is usable, else
// by submitting the form, so a typed value never waits for a post that
// may not come; the page mode always submits.
TEST_F(ValueWidgets, InputPostsItselfWhenLeft)
{
    struct row {
        const char *name;
        int mode;
        bool ajax_on;
        const char *onchange; // none: no onchange at all
    };
    const row rows[] = {
        {"plain field", 0, true, nullptr},
        {"plain field, AJAX off", 0, false, nullptr},
        {"AJAX mode", VI_POST_ON_LEAVE_AJAX, true, "do_submit_current_ajax_onchange('f')"},
        {"AJAX mode with AJAX off submits", VI_POST_ON_LEAVE_AJAX, false, "do_submit_current('f')"},
        {"page mode", VI_POST_ON_LEAVE_PAGE, true, "do_submit_current('f')"},
        {"page mode, AJAX off", VI_POST_ON_LEAVE_PAGE, false, "do_submit_current('f')"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The AJAX switch is global and not part of the fixture, which is why it is turned on
        // again after the last row.
        ajax_set_enabled(r.ajax_on);
        bound_store s;
        s.text = "x";
        visual_object *w = input(reg, s);
        if (r.mode)
            visual_input_set_post_on_leave(w, r.mode);
        // The key handler is requested in each row, also where it must not appear: it depends on
        // the AJAX post being in use. In the row "AJAX mode with AJAX off submits" the field posts
        // by do_submit_current('f') and gets no onkeyup.
        visual_input_set_ajax_keyup(w);
        visual_object_reset(w);
        const std::string html = scripts(w);
        if (!r.onchange) {
            EXPECT_EQ(html.find("onchange"), std::string::npos) << html;
        } else {
            EXPECT_NE(html.find(std::string("onchange=\"") + r.onchange + "\""), std::string::npos) << html;
        }
        // Only the AJAX post runs on every key.
        EXPECT_EQ(html.find("onkeyup") != std::string::npos,
                  r.onchange && std::string(r.onchange).find("ajax") != std::string::npos)
            << html;
        visual_registry_clear(reg);
    }
    ajax_set_enabled(1);
}

TEST_F(ValueWidgets, PasswordNeverCarriesItsValue)
{
    bound_store s;
    s.text = "s3cret";
    visual_object *w = input(reg, s);
    visual_input_set_password(w);
    visual_object_set_ajax(w, 1);
    visual_object_reset(w);
    std::string html = scripts(w);
    EXPECT_EQ(html.find("s3cret"), std::string::npos);
    EXPECT_NE(html.find("type=\"password\""), std::string::npos);
    EXPECT_NE(html.find("value=\"\""), std::string::npos);
    // An empty post keeps the stored password.
    post("f=");
    EXPECT_EQ(s.text, "s3cret");
    EXPECT_EQ(s.sets, 0);
    // The poll never reports it, so no AJAX update carries it.
    s.text = "changed";
    EXPECT_EQ(visual_object_poll(w), 0);
    safestring *out = safestring_new(256, 256);
    visual_registry_ajax_update(reg, w, out);
    EXPECT_EQ(std::string(safestring_cstr(out)).find("changed"), std::string::npos);
    safestring_free(out);
    // The "%3B" decodes to a semicolon, which stays because this input has no allowed set.
    post("f=new%3Bpw");
    EXPECT_EQ(s.text, "new;pw");
    EXPECT_EQ(s.sets, 1);
    reg->print_mode = 1;
    EXPECT_EQ(render(w).find("new"), std::string::npos);
}

TEST_F(ValueWidgets, InputFilterPollAndCopy)
{
    bound_store s;
    s.text = "a";
    visual_object *w = input(reg, s);
    // The filter reads the posted text and writes its result to the output string. The cast is
    // needed because toupper is undefined for negative values other than EOF.
    visual_input_set_filter(w, [](const char *posted, safestring *out) {
        for (const char *p = posted; *p; ++p)
            safestring_append_char(out, static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    });
    visual_object_reset(w);
    post("f=hello");
    EXPECT_EQ(s.text, "HELLO");
    // The widget remembers the filtered "HELLO" and not the posted "hello". Otherwise the poll
    // would report a change right after each post.
    EXPECT_EQ(visual_object_poll(w), 0);
    s.text = "other";
    EXPECT_EQ(visual_object_poll(w), 1);

    bound_store d;
    d.id = "d";
    visual_object *dest = input(reg, d);
    visual_object_reset(dest);
    // The store already says "other", but the copy delivers the text the source widget holds.
    // Polling reported the difference without loading it.
    EXPECT_EQ(visual_object_copy_from(dest, w, 0), 1);
    EXPECT_EQ(d.text, "HELLO");
}

TEST_F(ValueWidgets, TextareaShowsLinesAsText)
{
    bound_store s;
    s.text = "one\ntwo<\nthree";
    visual_object *w =
        visual_textarea_new(reg, {.class_style = "ta",
                                  .binding = {nullptr, store_set_text, store_get_text, store_id, &s},
                                  .columns = 30,
                                  .rows = 4});
    visual_object_reset(w);
    EXPECT_EQ(render(w),
              "<textarea class=\"ta\" name=\"f\" rows=\"4\" cols=\"30\">one\ntwo&lt;\nthree</textarea>");
    visual_input_set_read_only(w);
    // The limit counts lines of the text: of the three, the first two are shown, each in its own
    // span, and "three" is left out.
    visual_input_set_display_lines(w, 2);
    EXPECT_EQ(render(w), "<span class=\"ta\">one</span><br><span class=\"ta\">two&lt;</span><br>");
    EXPECT_EQ(w->copy, nullptr);
    EXPECT_EQ(w->poll, nullptr);
}

TEST_F(ValueWidgets, NameCharsFollowTheUtf8Mode)
{
    web_texts_set_utf8(0);
    EXPECT_NE(std::string(name_chars()).find("\xe4"), std::string::npos);
    // The mode is global, and name_chars() follows it at each call, so the set has to be fetched
    // after the switch. The last line of the test restores the single-byte mode for other tests.
    web_texts_set_utf8(1);
    EXPECT_NE(std::string(name_chars()).find("\xc3\xa4"), std::string::npos);
    bound_store s;
    visual_object *w = input(reg, s, -1, name_chars());
    visual_object_reset(w);
    // C3 BC is a complete two-byte character and stays. The later C3 is followed by 28, an opening
    // parenthesis and not a continuation byte, so both are dropped.
    post("f=M%C3%BCller%C3%28");
    EXPECT_EQ(s.text, "M\xc3\xbcller");
    web_texts_set_utf8(0);
}

} // namespace

// Checkbox: on/off values, signals, disabled and print rendering, escaping.
#include "server/webfw/visual_bool.h"

#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Checks a checkbox that stores one of two chosen integers for ticked and unticked. The widget is
// bound to a bound_store and loaded by a reset; a post of 1 means ticked, whatever number is then
// stored. Signals go to a listener object whose slots append to this string, so one comparison
// covers which signals came and in what order. The string is shared by all slots and has to be
// cleared before a post whose signals are compared.
std::string heard;

void hear_toggled(void *, void *, void *argument)
{
    // The pointer carries the number itself and is not an address to read from.
    heard += "toggled " + std::to_string(reinterpret_cast<intptr_t>(argument)) + "|";
}
void hear_checked(void *, void *, void *)
{
    heard += "checked|";
}
void hear_unchecked(void *, void *, void *)
{
    heard += "unchecked|";
}

// A receiver with three slots that record what it hears.
s_object *listener()
{
    static meta_table table;
    static const meta_entry own[] = {{"on_toggled", hear_toggled, 0},
                                     {"on_checked", hear_checked, 0},
                                     {"on_unchecked", hear_unchecked, 0}};
    // The table is static and is built on the first call only; a count of zero tells that this has
    // not happened yet.
    if (!table.count)
        meta_table_build(&table, &s_object_meta, own, 3);
    s_object *o = s_object_new(nullptr);
    // The listener's own table replaces the one it was created with, so that its three slots can
    // be connected by name.
    o->meta = &table;
    return o;
}

visual_object *checkbox(visual_registry *reg, bound_store &s, int on, int off)
{
    return visual_bool_new(reg, {.class_style = "cb",
                                 .binding = {nullptr, store_set_int, store_get_int, store_id, &s},
                                 .on_value = on,
                                 .off_value = off});
}

TEST_F(ValueWidgets, CheckboxPostsOnAndOffValues)
{
    struct row {
        const char *name;
        int on, off, stored;
        const char *posted;
        int result;
        const char *signals;
    };
    // The signal "toggled" carries the stored number, while "checked" and "unchecked" follow the
    // tick. With 0 as on value and 1 as off value, ticking therefore stores 0 and emits "toggled
    // 0" and then "checked".
    const row rows[] = {
        {"tick a bit mask", 64, 0, 0, "f=1", 64, "toggled 64|checked|"},
        {"posting 1 to a ticked box emits nothing", 64, 0, 64, "f=1", 64, ""},
        {"untick", 1, 0, 1, "f=0", 0, "toggled 0|unchecked|"},
        {"inverted flag ticks to 0", 0, 1, 1, "f=1", 0, "toggled 0|checked|"},
        {"anything but 1 is off", 1, 0, 1, "f=yes", 0, "toggled 0|unchecked|"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store s;
        s.value = r.stored;
        visual_object *w = checkbox(reg, s, r.on, r.off);
        visual_object_reset(w);
        s_object *ear = listener();
        s_object_connect(&w->base, "toggled", ear, "on_toggled");
        s_object_connect(&w->base, "checked", ear, "on_checked");
        s_object_connect(&w->base, "unchecked", ear, "on_unchecked");
        heard.clear();
        post(r.posted);
        EXPECT_EQ(s.value, r.result);
        // The setter runs once for every row, even where the value stays at 64 and no signal is
        // sent.
        EXPECT_EQ(s.sets, 1);
        EXPECT_EQ(heard, r.signals);
        // The widget is connected to the listener, so the registry is cleared while the listener
        // still exists.
        visual_registry_clear(reg);
        s_object_destroy(&ear->base);
        jx_free(ear);
    }
}

TEST_F(ValueWidgets, CheckboxRendering)
{
    bound_store s;
    s.value = 1;
    visual_object *w = checkbox(reg, s, 0, 1);
    visual_bool_set_label(w, "O'Brien <b>");
    visual_object_reset(w);
    std::string html = scripts(w);
    // The stored 1 is the off value here, so the box is not ticked and the hidden field holds 0.
    // Only the hidden field has a name, so the browser posts that one and not the checkbox itself.
    EXPECT_EQ(html, "<input type=\"hidden\" name=\"f\" value=\"0\"><input type=\"checkbox\" id=\"cb_f\" "
                    "tabindex=\"1\" onclick=\"cb_h_toggle('f', 0, 0)\"><label class=\"cb\" for=\"cb_f\">"
                    "O'Brien &lt;b&gt;</label>");
    visual_bool_set_confirm(w, "Really');alert(1);('?");
    html = scripts(w);
    EXPECT_NE(html.find("cb_h_toggle_cf(this, 'f', 0, 'Really\\x27);alert(1);(\\x27?', 0)"),
              std::string::npos)
        << html;
    reg->print_mode = 1;
    // Print mode leaves out the input fields and shows a dash for the unticked box.
    EXPECT_EQ(render(w), "<span class=\"cb\">O'Brien &lt;b&gt;</span>&nbsp;&nbsp;-&nbsp;");
    // Print mode ends before the post, so the missing setter call is due to the disabled widget
    // alone.
    reg->print_mode = 0;
    visual_object_set_enabled(w, 0);
    post("f=1");
    EXPECT_EQ(s.sets, 0);
}

TEST_F(ValueWidgets, CheckboxSubmitsThePageWhereItCannotUpdateByAjax)
{
    struct row {
        const char *name;
        int browser; // 0: a browser without AJAX
        bool ajax, submit_on_change;
        const char *onclick;
    };
    // The second argument of cb_h_toggle asks for a page submit, the third for an AJAX update. An
    // AJAX box in a browser without AJAX falls back from (0, 1) to (1, 0).
    const row rows[] = {
        {"AJAX box, AJAX browser: updated in place", 1, true, false, "cb_h_toggle('a', 0, 1)"},
        {"AJAX box, browser without AJAX: submits", 0, true, false, "cb_h_toggle('a', 1, 0)"},
        {"plain box: only its hidden field changes", 1, false, false, "cb_h_toggle('a', 0, 0)"},
        {"submit on change", 0, false, true, "cb_h_toggle('a', 1, 0)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store a;
        a.id = "a";
        visual_object *w = checkbox(reg, a, 1, 0);
        if (r.ajax)
            visual_object_set_ajax(w, 1);
        if (r.submit_on_change)
            w->flags |= VO_SUBMIT_ON_CHANGE;
        nav->browser = r.browser;
        visual_object_reset(w);
        EXPECT_NE(scripts(w).find(r.onclick), std::string::npos) << scripts(w);
        visual_registry_clear(reg);
    }
}

TEST_F(ValueWidgets, CheckboxPollAndCopy)
{
    bound_store s, d;
    d.id = "d";
    visual_object *w = checkbox(reg, s, 1, 0);
    visual_object *dest = checkbox(reg, d, 1, 0);
    visual_object_reset(w);
    EXPECT_EQ(visual_object_poll(w), 0);
    s.value = 1;
    // The poll reports that the store has moved away from the value loaded by the last reset.
    EXPECT_EQ(visual_object_poll(w), 1);
    // The source has to load the 1 first; the copy then reaches the store bound to the
    // destination, not just its widget.
    visual_object_reset(w);
    EXPECT_EQ(visual_object_copy_from(dest, w, 0), 1);
    EXPECT_EQ(d.value, 1);
}

} // namespace

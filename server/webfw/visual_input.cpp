/*
 * Moves text between a page field and a binding. A reset loads the text through the binding's
 * getter, a render writes it out as an element or as plain text, and a post goes through
 * post_text, which filters it and passes it to store, where the setter runs and the signal is
 * raised. The two slots take the same way as a post from the browser. The methods share one
 * input_record in the widget's private_data, which make creates and input_destroy frees.
 */
#include "server/webfw/visual_input.h"

#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/visual_registry.h"

visual_object_class visual_input_class_record;
meta_table visual_input_meta;

namespace
{

// The record owns text, which stays null until a reset or a post fills it. It does not own
// allowed: that string must live as long as the widget.
struct input_record {
    widget_binding binding;
    int size;
    int rows;
    int maxlength;
    char *text;
    const char *allowed;
    int password;
    int read_only;
    int ajax_keyup;
    int post_on_leave; // 0, or a post_on_leave mode
    int display_lines;
    int tab_index;
    int multi_line;
    visual_input_filter filter;
};

input_record *rec(visual_object *w)
{
    return static_cast<input_record *>(w->private_data);
}

void post_text(visual_object *w, const char *posted);

// A null argument counts as the empty text. Going through post_text means that a disabled field
// ignores the slot and that the allowed characters or the filter apply here too.
void slot_set_text(void *receiver, void *, void *argument)
{
    auto *w = static_cast<visual_object *>(receiver);
    post_text(w, static_cast<const char *>(argument) ? static_cast<const char *>(argument) : "");
    visual_object_update(w);
}

void slot_clear(void *receiver, void *, void *)
{
    auto *w = static_cast<visual_object *>(receiver);
    post_text(w, "");
    visual_object_update(w);
}

void class_init()
{
    if (visual_input_class_record.base.instance_size != 0)
        return;
    // The base record must be filled before it is copied below, since the copy is taken once and
    // the guard above stops a later run.
    visual_object_class_init();
    visual_input_class_record = visual_object_class_record;
    visual_input_class_record.base.parent = &visual_object_class_record.base;
    // text_changed has to stay first: store emits the entry at index visual_object_meta.count, the
    // first place after the inherited ones.
    static const meta_entry own[] = {
        {"text_changed", nullptr, 0},
        {"set_text", slot_set_text, 0},
        {"clear", slot_clear, 0},
    };
    meta_table_build(&visual_input_meta, &visual_object_meta, own, 3);
}

// Shortens the text in place, counted in bytes: with maxlength 5, "1234567" becomes "12345". A
// maxlength of 0 or -1 leaves it alone.
void cut(input_record *r)
{
    if (r->text && r->maxlength > 0 && std::strlen(r->text) > static_cast<std::size_t>(r->maxlength))
        r->text[r->maxlength] = 0;
}

void store(visual_object *w, input_record *r, char *fresh)
{
    // fresh is owned here.
    bool changed = !r->text || std::strcmp(fresh, r->text) != 0;
    if (!r->text || (w->flags & VO_STORE_EVERY_POST) || changed) {
        if (r->binding.set)
            r->binding.set(r->binding.user_data, fresh, 4);
        jx_free(r->text);
        r->text = fresh;
    } else {
        jx_free(fresh);
    }
    // Emitted after the swap, so receivers get the new string. Under VO_STORE_EVERY_POST an equal
    // text reaches the setter but raises no signal.
    if (changed)
        s_object_emit(&w->base, &w->base.meta->entries[visual_object_meta.count], r->text);
}

void post_text(visual_object *w, const char *posted)
{
    input_record *r = rec(w);
    if (!(w->flags & VO_ENABLED) || !posted)
        return;
    // A password field shows nothing, so an empty post means "unchanged".
    if (r->password && !*posted)
        return;
    // The shown text posted back as it was: nothing was typed, so a stored
    // text the allowed characters would change stays as it is.
    if (!r->password && r->text && !(w->flags & VO_STORE_EVERY_POST) && std::strcmp(posted, r->text) == 0)
        return;
    char *fresh;
    // The allowed characters win over a filter; the filter is asked only when there are none. With
    // dial_chars, "12-34" becomes "1234".
    if (r->allowed) {
        fresh = string_keep_chars(posted, r->allowed, web_texts_utf8());
    } else if (r->filter) {
        safestring *out = safestring_new(static_cast<std::int32_t>(std::strlen(posted) + 50), 128);
        r->filter(posted, out);
        // Copied because the safestring is freed next, while store keeps its string in the record.
        fresh = jx_strdup(safestring_cstr(out));
        safestring_free(out);
    } else {
        fresh = jx_strdup(posted);
    }
    if (r->password) {
        // Never compared with or kept as the shown text.
        if (*fresh && r->binding.set)
            r->binding.set(r->binding.user_data, fresh, 4);
        jx_free(fresh);
        return;
    }
    // The browser shows what was typed: when the allowed characters or the
    // filter changed it, an AJAX reply sends the stored text back.
    if (std::strcmp(fresh, posted) != 0)
        visual_object_mark_changed(w);
    store(w, r, fresh);
}

void input_post(visual_object *w, const char *text)
{
    post_text(w, text);
}

// Drops the old text first, so the getter finds a null pointer to fill. What it puts there becomes
// the record's own and is later freed with jx_free.
void input_reset(visual_object *w)
{
    input_record *r = rec(w);
    jx_free(r->text);
    r->text = nullptr;
    if (r->password)
        return; // the secret is never loaded into the page
    if (r->binding.get)
        r->binding.get(r->binding.user_data, &r->text, 4);
    cut(r);
}

// Compares the bound text with the shown one without storing it; taking it over is left to
// input_reset. A getter that gives no text counts as unchanged.
int input_poll(visual_object *w)
{
    input_record *r = rec(w);
    if (r->password || !r->binding.get)
        return 0;
    char *now = nullptr;
    r->binding.get(r->binding.user_data, &now, 4);
    int changed = now && (!r->text || std::strcmp(now, r->text) != 0);
    jx_free(now);
    return changed;
}

int input_copy(visual_object *destination, visual_object *source, int)
{
    input_record *d = rec(destination);
    input_record *s = rec(source);
    // Equal setters are the sign that both fields edit the same kind of setting. The text goes to
    // the destination's binding, not into its record.
    if (!d->binding.set || d->binding.set != s->binding.set || d->password || s->password)
        return 0;
    d->binding.set(d->binding.user_data, s->text ? s->text : "", 4);
    return 1;
}

html_object *input_render(visual_object *w)
{
    input_record *r = rec(w);
    const char *text = r->password ? "" : (r->text ? r->text : "");
    if (visual_object_print_mode(w) || r->read_only)
        return html_span(w->class_style, r->password ? "" : text);
    html_object *e = html_text_input(w->class_style, w->id, r->size, r->maxlength, text, r->password);
    if (!(w->flags & VO_ENABLED))
        html_set_attr(e, "disabled", "disabled");
    // With mode PAGE the form is submitted even where AJAX is active. With mode AJAX but AJAX
    // inactive, the second half of the condition below still gives a plain submit. With neither,
    // the field gets no onchange.
    const bool ajax = visual_object_ajax_active(w) && r->post_on_leave != VI_POST_ON_LEAVE_PAGE;
    if (ajax || r->post_on_leave) {
        safestring *s = safestring_new(128, 128);
        safestring_append(s, ajax ? "do_submit_current_ajax_onchange('" : "do_submit_current('");
        js_escape(s, w->id);
        safestring_append(s, "')");
        html_set_attr(e, "onchange", safestring_cstr(s));
        if (ajax && r->ajax_keyup)
            html_set_attr(e, "onkeyup", safestring_cstr(s));
        safestring_free(s);
    }
    html_set_attr(e, "onfocus", "select();");
    html_set_attr_int(e, "tabindex", r->tab_index);
    return e;
}

html_object *textarea_render(visual_object *w)
{
    input_record *r = rec(w);
    const char *text = r->text ? r->text : "";
    if ((w->flags & VO_ENABLED) && !visual_object_print_mode(w) && !r->read_only)
        return html_textarea(w->class_style, w->id, r->size, r->rows, text);
    // The default -1 shows the text in one piece; another number shows at most that many lines.
    if (r->display_lines == -1)
        return html_span(w->class_style, text);
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    const char *p = text;
    // With display_lines 2, "a\nb\nc" gives a and b, each followed by a br. An empty line in
    // between still gets its own span, while a final newline adds no further line.
    for (int n = 0; n < r->display_lines && *p; ++n) {
        const char *end = std::strchr(p, '\n');
        std::string line(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        html_append_child(fragment, html_span(w->class_style ? w->class_style : "", line.c_str()));
        html_append_child(fragment, html_new("br", nullptr, nullptr, HTML_NO_END));
        if (!end)
            break;
        p = end + 1;
    }
    return fragment;
}

// Frees the record and what it owns, not the widget itself. Clearing private_data makes a second
// call harmless, as the null test above then ends it.
void input_destroy(visual_object *w)
{
    input_record *r = rec(w);
    if (!r)
        return;
    jx_free(r->text);
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    jx_free(r);
    w->private_data = nullptr;
}

visual_object *make(visual_registry *registry, const char *class_style, widget_binding binding, int multi)
{
    class_init();
    const char *id = binding.id ? binding.id(binding.user_data) : nullptr;
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    visual_object_init(w, id, registry, class_style, input_reset, input_post,
                       multi ? textarea_render : input_render);
    w->base.base.class_rec = &visual_input_class_record.base;
    w->base.meta = &visual_input_meta;
    input_record *r = jx_new(input_record);
    std::memset(r, 0, sizeof *r);
    r->binding = binding;
    r->multi_line = multi;
    r->display_lines = -1;
    // Numbers are handed out on creation, so the order in which widgets are made is their tab
    // order.
    r->tab_index = registry->tab_index++;
    w->private_data = r;
    w->destroy = input_destroy;
    // Text areas get neither hook, so they take no part in copying or polling through this widget.
    if (!multi) {
        w->copy = input_copy;
        w->poll = input_poll;
    }
    return w;
}

input_record *checked(visual_object *w)
{
    // The destroy hook serves as the type mark: only make sets input_destroy here, so a match
    // means that private_data holds an input_record.
    JX_ASSERT(w && w->destroy == input_destroy);
    return rec(w);
}

} // namespace

visual_object *visual_input_new(visual_registry *registry, const visual_input_options &options)
{
    visual_object *w = make(registry, options.class_style, options.binding, 0);
    input_record *r = rec(w);
    r->size = options.size;
    r->maxlength = options.maxlength;
    r->allowed = options.allowed;
    return w;
}

visual_object *visual_textarea_new(visual_registry *registry, const visual_textarea_options &options)
{
    visual_object *w = make(registry, options.class_style, options.binding, 1);
    input_record *r = rec(w);
    r->size = options.columns;
    r->rows = options.rows;
    // 0 switches cut off, so a text loaded into a text area keeps its full length.
    r->maxlength = 0;
    r->allowed = options.allowed;
    return w;
}

// Must be called before the first reset, since it is this flag that keeps input_reset from loading
// the secret.
void visual_input_set_password(visual_object *input)
{
    checked(input)->password = 1;
}

void visual_input_set_read_only(visual_object *input)
{
    checked(input)->read_only = 1;
}

void visual_input_set_display_lines(visual_object *input, int lines)
{
    checked(input)->display_lines = lines;
}

// Has no effect on a widget that was given allowed characters.
void visual_input_set_filter(visual_object *input, visual_input_filter filter)
{
    checked(input)->filter = filter;
}

void visual_input_set_ajax_keyup(visual_object *input)
{
    checked(input)->ajax_keyup = 1;
}

void visual_input_set_post_on_leave(visual_object *input, int mode)
{
    input_record *r = checked(input);
    JX_ASSERT(!r->multi_line && (mode == VI_POST_ON_LEAVE_AJAX || mode == VI_POST_ON_LEAVE_PAGE));
    r->post_on_leave = mode;
    // Render picks the AJAX script only while AJAX is active for the widget, so this mode switches
    // it on. PAGE needs no such switch.
    if (mode == VI_POST_ON_LEAVE_AJAX)
        visual_object_set_ajax(input, 1);
}

// The string belongs to the widget and can be freed by the next post or reset, so a caller that
// needs it longer must copy it.
const char *visual_input_text(visual_object *input)
{
    return checked(input)->text;
}

const char *dial_chars()
{
    return "0123456789*#";
}

const char *name_chars()
{
    static const char latin1[] = "0123456789*#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "\xe4\xf6\xfc\xc4\xd6\xdc\xdf-+. ";
    static const char utf8[] = "0123456789*#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f-+. ";
    // The choice must match the encoding flag that post_text passes to string_keep_chars. The
    // widget keeps the pointer it got on creation.
    return web_texts_utf8() ? utf8 : latin1;
}

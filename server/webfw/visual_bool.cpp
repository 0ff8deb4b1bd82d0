/*
 * Implements a checkbox bound to an int, with a configurable value for on and for off. Reset loads
 * the value silently, post writes it to the binding and then signals the change, and poll signals
 * a change made elsewhere. The widget has its own class record and a signal table that extends the
 * one of visual_object. Class setup therefore has to come before the first instance, which the
 * constructor sees to.
 */
#include "server/webfw/visual_bool.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/visual_registry.h"

visual_object_class visual_bool_class_record;
meta_table visual_bool_meta;

namespace
{

// label and confirm are copies owned by the record. Whether the box is ticked is decided by
// comparing value with on.
struct bool_record {
    widget_binding binding;
    int value;
    int on;
    int off;
    char *label;
    char *confirm;
    int tab_index;
};

bool_record *rec(visual_object *w)
{
    return static_cast<bool_record *>(w->private_data);
}

// Runs its body once; the non-zero instance_size copied from the base record marks it as done. The
// base class must be initialised first, as its record is copied and its signal table extended.
void class_init()
{
    if (visual_bool_class_record.base.instance_size != 0)
        return;
    visual_object_class_init();
    visual_bool_class_record = visual_object_class_record;
    visual_bool_class_record.base.parent = &visual_object_class_record.base;
    static const meta_entry own[] = {
        {"toggled", nullptr, 0},
        {"checked", nullptr, 0},
        {"unchecked", nullptr, 0},
    };
    meta_table_build(&visual_bool_meta, &visual_object_meta, own, 3);
}

// The checkbox's signals follow the inherited ones, so its first is at index
// visual_object_meta.count. "toggled" carries the new value in its pointer argument, followed by
// "checked" or "unchecked". An unchanged value emits nothing.
void emit_change(visual_object *w, int old_value, int new_value)
{
    if (old_value == new_value)
        return;
    const meta_entry *own = &w->base.meta->entries[visual_object_meta.count];
    s_object_emit(&w->base, &own[0], reinterpret_cast<void *>(static_cast<std::intptr_t>(new_value)));
    s_object_emit(&w->base, &own[new_value == rec(w)->on ? 1 : 2], nullptr);
}

void bool_post(visual_object *w, const char *text)
{
    bool_record *r = rec(w);
    if (!(w->flags & VO_ENABLED) || !text)
        return;
    // Only the first character counts, matching the "1" or "0" that bool_render puts in the hidden
    // field.
    int fresh = text[0] == '1' ? r->on : r->off;
    if (r->binding.set)
        r->binding.set(r->binding.user_data, &fresh, 4);
    // Binding and widget both hold the new value before the signals go out, so a listener that
    // reads either one sees it.
    int old = r->value;
    r->value = fresh;
    emit_change(w, old, fresh);
}

void bool_reset(visual_object *w)
{
    bool_record *r = rec(w);
    if (r->binding.get)
        r->binding.get(r->binding.user_data, &r->value, 4);
}

// Returns 1 if the bound value differs from the displayed one. The new value goes out as a signal
// argument; r->value itself is loaded by bool_reset.
int bool_poll(visual_object *w)
{
    bool_record *r = rec(w);
    if (!r->binding.get)
        return 0;
    // Starting from the current value makes a getter that writes nothing count as no change.
    int now = r->value;
    r->binding.get(r->binding.user_data, &now, 4);
    if (now == r->value)
        return 0;
    emit_change(w, r->value, now);
    return 1;
}

int bool_copy(visual_object *destination, visual_object *source, int)
{
    bool_record *d = rec(destination);
    bool_record *s = rec(source);
    // Equal setters show that both boxes are bound to the same kind of value. The copy goes to the
    // destination's binding, not to its displayed value.
    if (!d->binding.set || d->binding.set != s->binding.set)
        return 0;
    int value = s->value;
    d->binding.set(d->binding.user_data, &value, 4);
    return 1;
}

html_object *bool_render(visual_object *w)
{
    bool_record *r = rec(w);
    // A value that is neither on nor off is shown as off.
    bool on = r->value == r->on;
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    if (!(w->flags & VO_ENABLED) || visual_object_print_mode(w)) {
        if (r->label) {
            html_object *span = html_span(w->class_style ? w->class_style : "", r->label);
            html_append_child(fragment, span);
            html_append_child(fragment, html_new(nullptr, nullptr, "&nbsp;", HTML_NO_END));
        }
        html_append_child(fragment,
                          html_new(nullptr, nullptr, on ? "&nbsp;X&nbsp;" : "&nbsp;-&nbsp;", HTML_NO_END));
        return fragment;
    }
    // Browsers do not submit an unticked checkbox, so the state travels in this hidden field named
    // after the widget.
    html_append_child(fragment, html_hidden_input(w->id, on ? "1" : "0"));
    html_object *box = html_checkbox(nullptr, nullptr, nullptr, nullptr, on);
    // The prefix keeps this id distinct from the widget's own; the label's "for" below refers to
    // it.
    const std::string box_id = std::string("cb_") + w->id;
    html_set_attr(box, "id", box_id.c_str());
    html_set_attr_int(box, "tabindex", r->tab_index);
    int ajax = visual_object_ajax_active(w);
    // Submits the whole form when AJAX was requested but is not active, or when the widget asks
    // for a submit on each change.
    int submit = ((w->flags & VO_AJAX) && !ajax) || (w->flags & VO_SUBMIT_ON_CHANGE) ? 1 : 0;
    safestring *s = safestring_new(128, 128);
    // Gives a call such as cb_h_toggle_cf(this, 'id', 0, 'text', 1) with a confirmation text, and
    // cb_h_toggle('id', 0, 1) without one.
    if (r->confirm) {
        safestring_append(s, "cb_h_toggle_cf(this, '");
        js_escape(s, w->id);
        safestring_append(s, "', ");
        safestring_append_int(s, submit);
        safestring_append(s, ", '");
        js_escape(s, r->confirm);
        safestring_append(s, "', ");
        safestring_append_int(s, ajax);
        safestring_append(s, ")");
    } else {
        safestring_append(s, "cb_h_toggle('");
        js_escape(s, w->id);
        safestring_append(s, "', ");
        safestring_append_int(s, submit);
        safestring_append(s, ", ");
        safestring_append_int(s, ajax);
        safestring_append(s, ")");
    }
    html_set_attr(box, "onclick", safestring_cstr(s));
    html_append_child(fragment, box);
    if (r->label) {
        html_object *label = html_new("label", w->class_style, html_encode(r->label), HTML_WITH_END);
        html_set_attr(label, "for", box_id.c_str());
        html_append_child(fragment, label);
    }
    safestring_free(s);
    return fragment;
}

// Releases the binding, both text copies and the record. The cleared private_data makes a second
// call return at once.
void bool_destroy(visual_object *w)
{
    bool_record *r = rec(w);
    if (!r)
        return;
    if (r->binding.free)
        r->binding.free(r->binding.user_data);
    jx_free(r->label);
    jx_free(r->confirm);
    jx_free(r);
    w->private_data = nullptr;
}

bool_record *checked(visual_object *w)
{
    // The destroy pointer tells a checkbox from other widgets before its record is used.
    JX_ASSERT(w && w->destroy == bool_destroy);
    return rec(w);
}

} // namespace

visual_object *visual_bool_new(visual_registry *registry, const visual_bool_options &options)
{
    class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    const widget_binding &b = options.binding;
    visual_object_init(w, b.id ? b.id(b.user_data) : nullptr, registry, options.class_style, bool_reset,
                       bool_post, bool_render);
    // The instance must point to this class's tables: emit_change indexes past the inherited
    // signals, which the base table alone would not have.
    w->base.base.class_rec = &visual_bool_class_record.base;
    w->base.meta = &visual_bool_meta;
    bool_record *r = jx_new(bool_record);
    r->binding = b;
    r->on = options.on_value;
    r->off = options.off_value;
    // Checkboxes are numbered in the order they are created, so creation order sets the tab order.
    r->tab_index = registry->tab_index++;
    w->private_data = r;
    w->destroy = bool_destroy;
    w->copy = bool_copy;
    w->poll = bool_poll;
    return w;
}

void visual_bool_set_label(visual_object *checkbox, const char *text)
{
    bool_record *r = checked(checkbox);
    // The old copy is released before it is replaced; null removes the label.
    jx_free(r->label);
    r->label = text ? jx_strdup(text) : nullptr;
}

void visual_bool_set_confirm(visual_object *checkbox, const char *text)
{
    bool_record *r = checked(checkbox);
    jx_free(r->confirm);
    // A text makes bool_render choose the confirming script; null goes back to the plain one.
    r->confirm = text ? jx_strdup(text) : nullptr;
}

// Returns the value last posted or loaded by reset, without asking the binding.
int visual_bool_value(visual_object *checkbox)
{
    return checked(checkbox)->value;
}

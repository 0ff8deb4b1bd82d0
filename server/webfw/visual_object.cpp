/*
 * Implements the common base of page widgets: lifetime, state flags, and dispatch to the hooks
 * that give a widget its behaviour. Creation builds the shared class record once, fills in the
 * widget and registers it. Update and remove go through the class record and by default just set
 * flags, which rendering or a later purge acts upon. Reset, post, poll, copy and render forward to
 * the hooks of the single widget. Destruction runs the widget's own hook first, then releases the
 * strings and the base object.
 */
#include "server/webfw/visual_object.h"

#include <cstring>
#include <string>

#include "server/base/class_descriptor.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

visual_object_class visual_object_class_record;
meta_table visual_object_meta;

namespace
{

// The argument is read as a truth value: a null pointer hides the widget, any other pointer shows
// it.
void slot_set_visible(void *receiver, void *, void *argument)
{
    visual_object_set_visible(static_cast<visual_object *>(receiver), argument != nullptr);
}

void slot_show(void *receiver, void *, void *)
{
    visual_object_set_visible(static_cast<visual_object *>(receiver), 1);
}

void slot_hide(void *receiver, void *, void *)
{
    visual_object_set_visible(static_cast<visual_object *>(receiver), 0);
}

void descriptor_destroy(void *value)
{
    visual_object_free(static_cast<visual_object *>(value));
}

// Ordering and hashing both use the id alone, so widgets with equal ids compare equal and hash
// alike. Both read the id without a null test, so it must be set before a widget is used as a key.
int descriptor_compare(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const visual_object *>(probe)->id,
                       static_cast<const visual_object *>(stored)->id);
}

std::uint32_t descriptor_hash(const void *value)
{
    // Each byte is taken as unsigned so that the result does not depend on the signedness of char;
    // overflow wraps modulo 2^32. The id "a" gives 5381 * 33 + 97 = 177670.
    std::uint32_t h = 5381;
    for (const char *p = static_cast<const visual_object *>(value)->id; *p; ++p)
        h = h * 33 + static_cast<unsigned char>(*p);
    return h;
}

} // namespace

void visual_object_class_init()
{
    // A nonzero instance size means the record is already built, so repeated calls cost nothing
    // and constructors can call this freely.
    if (visual_object_class_record.base.instance_size != 0)
        return;
    // The s_object record is built on the first s_object construction.
    s_object probe;
    s_object_init(&probe, nullptr);
    // The base record is copied whole first, and the fields that differ are overwritten
    // afterwards; the reverse order would lose them.
    visual_object_class_record.base = s_object_class;
    visual_object_class_record.base.instance_size = sizeof(visual_object);
    visual_object_class_record.base.parent = &s_object_class;
    visual_object_class_record.base.destroy = visual_object_destroy;
    visual_object_class_record.update = visual_object_mark_changed;
    visual_object_class_record.remove = visual_object_mark_deleted;
    s_object_destroy(&probe.base);
    // Three entries carry a function, while "update" carries the offset of its member in the class
    // record. The count passed to meta_table_build must match this array.
    static const meta_entry own[] = {
        {"set_visible", slot_set_visible, 0},
        {"update", nullptr, offsetof(visual_object_class, update)},
        {"show", slot_show, 0},
        {"hide", slot_hide, 0},
    };
    meta_table_build(&visual_object_meta, &s_object_meta, own, 4);
}

visual_object *visual_object_new(const char *id, visual_registry *registry, const char *class_style,
                                 visual_reset_hook reset, visual_post_hook post,
                                 visual_render_function render)
{
    // Zeroed memory leaves the hooks not passed here null, which the dispatch functions take as
    // absent.
    auto *widget = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    return visual_object_init(widget, id, registry, class_style, reset, post, render);
}

// Sets up memory the caller has allocated, which lets a widget type add its own hooks and private
// data. The id and class style are duplicated and either may be null; a missing id can be supplied
// later with visual_object_set_id.
visual_object *visual_object_init(visual_object *widget, const char *id, visual_registry *registry,
                                  const char *class_style, visual_reset_hook reset, visual_post_hook post,
                                  visual_render_function render)
{
    JX_ASSERT(widget && registry);
    visual_object_class_init();
    s_object_init(&widget->base, nullptr);
    // The class record and meta table are set after the base initialisation, so that later
    // dispatch reaches this class and not the plain s_object.
    widget->base.base.class_rec = &visual_object_class_record.base;
    widget->base.meta = &visual_object_meta;
    widget->reset = reset;
    widget->post = post;
    widget->render = render;
    widget->id = id ? jx_strdup(id) : nullptr;
    widget->class_style = class_style ? jx_strdup(class_style) : nullptr;
    widget->flags = VO_NEW_FLAGS;
    widget->registry = registry;
    // Registration comes last, when the id, flags and hooks passed in are in place.
    visual_registry_register(registry, widget);
    return widget;
}

// Releases what the widget holds but not the widget's memory, which visual_object_free does
// afterwards.
void visual_object_destroy(c_object *object)
{
    JX_ASSERT(object);
    auto *widget = reinterpret_cast<visual_object *>(object);
    // The hook comes first so that it can still read the id, the style and the private data.
    if (widget->destroy)
        widget->destroy(widget);
    jx_free(widget->id);
    widget->id = nullptr;
    jx_free(widget->class_style);
    widget->class_style = nullptr;
    s_object_destroy(object);
}

void visual_object_free(visual_object *widget)
{
    if (!widget)
        return;
    // Going through the class record lets a derived class run its own destroy function. A null
    // widget is accepted.
    widget->base.base.class_rec->destroy(&widget->base.base);
    jx_free(widget);
}

const class_descriptor *visual_object_descriptor()
{
    static const class_descriptor descriptor = {
        descriptor_destroy, descriptor_compare,   descriptor_hash, nullptr, nullptr,
        "visual_object",    sizeof(visual_object)};
    return &descriptor;
}

void visual_object_set_flag(visual_object *widget, std::uint32_t bits, int on)
{
    JX_ASSERT(widget);
    if (on)
        widget->flags |= bits;
    else
        widget->flags &= ~bits;
}

void visual_object_set_enabled(visual_object *widget, int on)
{
    visual_object_set_flag(widget, VO_ENABLED, on);
}

void visual_object_set_visible(visual_object *widget, int on)
{
    // The changed mark is set for hiding as well as showing, and even if the visibility was
    // already as asked.
    visual_object_set_flag(widget, VO_VISIBLE, on);
    widget->flags |= VO_CHANGED;
}

void visual_object_set_ajax(visual_object *widget, int on)
{
    JX_ASSERT(widget);
    // Switching ajax off also turns on submitting on change; switching it on again leaves that
    // flag as it is.
    if (on) {
        widget->flags |= VO_AJAX;
    } else {
        widget->flags &= ~VO_AJAX;
        widget->flags |= VO_SUBMIT_ON_CHANGE;
    }
}

void visual_object_set_id(visual_object *widget, const char *id)
{
    // An id can be given only once, to a widget created without one.
    JX_ASSERT(widget && !widget->id && id);
    widget->id = jx_strdup(id);
}

void visual_object_set_text(visual_object *widget, const char *class_style)
{
    JX_ASSERT(widget);
    // The old style is freed before the new one is duplicated, so the argument must not point into
    // the widget's current style. Null removes the style.
    jx_free(widget->class_style);
    widget->class_style = class_style ? jx_strdup(class_style) : nullptr;
}

void visual_object_set_destroy_hook(visual_object *widget, visual_destroy_hook hook)
{
    JX_ASSERT(widget);
    widget->destroy = hook;
}

void visual_object_set_copy_hook(visual_object *widget, visual_copy_hook hook)
{
    JX_ASSERT(widget);
    widget->copy = hook;
}

void visual_object_set_post_second(visual_object *widget, visual_post_hook hook)
{
    JX_ASSERT(widget);
    widget->post_second = hook;
}

void visual_object_set_poll_hook(visual_object *widget, visual_poll_hook hook)
{
    JX_ASSERT(widget);
    widget->poll = hook;
}

void visual_object_mark_changed(visual_object *widget)
{
    JX_ASSERT(widget);
    widget->flags |= VO_CHANGED;
}

void visual_object_mark_deleted(visual_object *widget)
{
    JX_ASSERT(widget);
    // Nothing is freed here: the widget is only flagged and its registry told that a purge is due,
    // so callers may still hold the pointer when this returns.
    widget->flags |= VO_DELETED;
    widget->registry->purge_pending = 1;
}

static const visual_object_class *class_of(const visual_object *widget)
{
    // The cast requires each widget's class record to begin with a visual_object_class, so a
    // derived class has to extend that struct.
    return reinterpret_cast<const visual_object_class *>(widget->base.base.class_rec);
}

void visual_object_update(visual_object *widget)
{
    JX_ASSERT(widget);
    class_of(widget)->update(widget);
}

void visual_object_remove(visual_object *widget)
{
    JX_ASSERT(widget);
    class_of(widget)->remove(widget);
}

void visual_object_reset(visual_object *widget)
{
    JX_ASSERT(widget);
    if (widget->reset)
        widget->reset(widget);
    // The pending mark is cleared even if the widget has no reset hook.
    widget->flags &= ~VO_RESET_PENDING;
}

void visual_object_post(visual_object *widget, const char *text)
{
    JX_ASSERT(widget);
    if (widget->post)
        widget->post(widget, text);
}

void visual_object_post_second(visual_object *widget, const char *text)
{
    JX_ASSERT(widget);
    if (widget->post_second)
        widget->post_second(widget, text);
}

int visual_object_poll(visual_object *widget)
{
    JX_ASSERT(widget);
    // A widget without a poll hook reports no change.
    return widget->poll ? widget->poll(widget) : 0;
}

html_object *visual_object_render(visual_object *widget)
{
    JX_ASSERT(widget && widget->render);
    // The marks are cleared before the render hook runs, so a change marked during rendering is
    // kept for the next round.
    widget->flags &= ~(VO_NEW | VO_CHANGED);
    if (widget->flags & VO_AJAX) {
        // An ajax widget gets its div even while hidden, just without content, so the page has an
        // element with that id to fill once the widget is shown.
        html_object *div = html_new("div", "@display:inline", nullptr, HTML_ALWAYS_END);
        // "ajax_" and the id, at most 63 bytes.
        std::string id = "ajax_";
        id.append(widget->id, strnlen(widget->id, 58));
        html_set_attr(div, "id", id.c_str());
        if (widget->flags & VO_VISIBLE)
            html_append_child(div, widget->render(widget));
        return div;
    }
    if (widget->flags & VO_VISIBLE)
        return widget->render(widget);
    return html_new(nullptr, nullptr, nullptr, HTML_NO_END);
}

// Renders without the ajax div. A hidden widget gives null here, where visual_object_render gives
// an empty element, so callers must test the result.
html_object *visual_object_render_plain(visual_object *widget)
{
    JX_ASSERT(widget && widget->render);
    widget->flags &= ~(VO_NEW | VO_CHANGED);
    if (!(widget->flags & VO_VISIBLE))
        return nullptr;
    return widget->render(widget);
}

navigator_object *visual_object_navigator(const visual_object *widget)
{
    return widget && widget->registry ? widget->registry->navigator : nullptr;
}

int visual_object_browser(const visual_object *widget)
{
    navigator_object *navigator = visual_object_navigator(widget);
    return navigator ? navigator->browser : -1;
}

int visual_object_print_mode(const visual_object *widget)
{
    return widget && widget->registry ? widget->registry->print_mode : 0;
}

int visual_object_ajax_active(visual_object *widget)
{
    JX_ASSERT(widget);
    // The flag alone is not enough, as the browser must support it too. Without a navigator the
    // browser is passed as -1.
    return (widget->flags & VO_AJAX) && ajax_usable(visual_object_browser(widget)) ? 1 : 0;
}

int visual_object_copy_from(visual_object *destination, visual_object *source, int force)
{
    // Sharing the same copy hook shows that both widgets are of one kind, so the hook can rely on
    // the layout of the private data on either side.
    if (!destination || !source || !destination->copy || destination->copy != source->copy)
        return 0;
    // Force overrides only the disabled state, not the checks above, and is also passed on to the
    // hook.
    if (!(destination->flags & VO_ENABLED) && !force)
        return 0;
    return destination->copy(destination, source, force);
}

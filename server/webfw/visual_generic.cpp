/*
 * Turns element trees, builder functions and an upload form into widgets, groups widgets by name,
 * and ties widget values to variables. The widgets keep their data in a private record that the
 * render function reads and the destroy hook deletes, so each constructor sets up both. The widget
 * group only refers to its widgets. A variable binding picks its variable set anew on each read or
 * write, then converts between the widget's value and the stored text.
 */
#include "server/webfw/visual_generic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

namespace
{

// Shared by all registries, so generic ids differ across pages too until the count passes
// 0x7fffffff and starts again at 0.
unsigned generic_counter = 0;

// The record owns the tree but not the three arguments, which are handed to the builder as they
// are.
struct generic_record {
    html_object *tree;
    visual_generic_builder builder;
    void *args[3];
};

// A builder takes precedence over the tree. The tree is copied for each rendering so that the
// widget can be rendered again; with neither, the result is null.
html_object *generic_render(visual_object *widget)
{
    auto *data = static_cast<generic_record *>(widget->private_data);
    if (data->builder)
        return data->builder(data->args[0], data->args[1], data->args[2]);
    return data->tree ? html_copy(data->tree) : nullptr;
}

// The tree is freed even if a builder has taken its place. Clearing the pointer makes a second
// call do nothing.
void generic_destroy(visual_object *widget)
{
    auto *data = static_cast<generic_record *>(widget->private_data);
    if (!data)
        return;
    html_free(data->tree);
    delete data;
    widget->private_data = nullptr;
}

struct upload_record {
    std::string action, types, label, button, class_text;
    void *user_data = nullptr;
};

// Writes a leading space, so it can directly follow a tag name or another attribute. Only the
// value is escaped; the name must be plain attribute text.
void append_attr(safestring *out, const char *name, const std::string &value)
{
    safestring_append(out, " ");
    safestring_append(out, name);
    safestring_append(out, "=\"");
    html_escape_attr(out, value.c_str(), 0);
    safestring_append(out, "\"");
}

// Forms cannot be nested in HTML, so this one is handed to the registry as an extra form and null
// is returned: nothing appears at the widget's own place.
html_object *upload_render(visual_object *widget)
{
    auto *data = static_cast<upload_record *>(widget->private_data);
    html_object *form = html_new("form", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(form, "name", "upload");
    html_set_attr(form, "method", "post");
    html_set_attr(form, "action", data->action.c_str());
    html_set_attr(form, "enctype", "multipart/form-data");
    // Label, types and button text are data: escaped like every other text.
    safestring *html = safestring_new(512, 256);
    safestring_append(html, "<table");
    append_attr(html, "class", data->class_text);
    safestring_append(html, "><tr><td>");
    html_escape_text(data->label.c_str(), 0, html, nullptr);
    safestring_append(html, "</td><td><input name=\"userfile\" type=\"file\"");
    append_attr(html, "accept", data->types);
    safestring_append(html, "></td><td><input type=\"submit\"");
    append_attr(html, "value", data->button);
    safestring_append(html, "></td></tr></table>");
    html_append_child(form, html_new(nullptr, nullptr, safestring_cstr(html), HTML_NO_END));
    safestring_free(html);
    visual_registry_add_extra_form(widget->registry, form);
    return nullptr;
}

void upload_destroy(visual_object *widget)
{
    delete static_cast<upload_record *>(widget->private_data);
    widget->private_data = nullptr;
}

// Only scope 1 means the session; any other value selects the navigator's variables. The result is
// null when there is no session, and callers have to allow for that.
variables *scope_vars(navigator_var_binding *b)
{
    if (b->scope == 1)
        return b->navigator->session ? b->navigator->session->vars : nullptr;
    return b->navigator->vars;
}

} // namespace

// The widget takes over the tree and frees it when destroyed, so the caller must not free it or
// give it to a second widget. The tree may be null if a builder is set later.
visual_object *visual_generic_new(visual_registry *registry, const char *class_style, html_object *tree)
{
    char id[32];
    std::snprintf(id, sizeof id, "gen_%u", generic_counter);
    generic_counter = generic_counter == 0x7fffffffu ? 0 : generic_counter + 1;
    visual_object *widget = visual_object_new(id, registry, class_style, nullptr, nullptr, generic_render);
    widget->private_data = new generic_record{tree, nullptr, {nullptr, nullptr, nullptr}};
    visual_object_set_destroy_hook(widget, generic_destroy);
    return widget;
}

visual_object *visual_generic_html(visual_registry *registry, const char *html)
{
    return visual_generic_new(registry, nullptr, html_new(nullptr, nullptr, html, HTML_NO_END));
}

void visual_generic_set_builder(visual_object *widget, visual_generic_builder builder, void *first,
                                void *second, void *third)
{
    // The render function identifies the kind of widget; on another kind the cast of the private
    // data below would read a foreign record.
    JX_ASSERT(widget && widget->render == generic_render);
    auto *data = static_cast<generic_record *>(widget->private_data);
    // A null builder brings the tree back into use. The arguments must stay valid for as long as
    // the widget can be rendered.
    data->builder = builder;
    data->args[0] = first;
    data->args[1] = second;
    data->args[2] = third;
}

visual_object *visual_upload_form_new(visual_registry *registry, const char *class_text, const char *action,
                                      const char *types, const char *label, const char *button_text)
{
    visual_object *widget = visual_object_new(nullptr, registry, nullptr, nullptr, nullptr, upload_render);
    auto text = [](const char *s) { return std::string(s ? s : ""); };
    // The fields are filled by position, and their order differs from the parameters: the class
    // text comes last here. They are all strings, so a swapped pair would still compile.
    widget->private_data = new upload_record{text(action),      text(types),      text(label),
                                             text(button_text), text(class_text), nullptr};
    visual_object_set_destroy_hook(widget, upload_destroy);
    return widget;
}

void visual_upload_form_set_handler(visual_object *form, visual_upload_handler handler, void *user_data)
{
    JX_ASSERT(form && form->render == upload_render);
    // The handler sits in the widget's general reset hook, not in the upload record; only its user
    // data is kept there.
    form->reset = handler;
    static_cast<upload_record *>(form->private_data)->user_data = user_data;
}

// The text belongs to the widget's record, so the pointer is good only while the widget exists.
const char *visual_upload_form_action(visual_object *form)
{
    JX_ASSERT(form && form->render == upload_render);
    return static_cast<upload_record *>(form->private_data)->action.c_str();
}

void *visual_upload_form_user_data(visual_object *form)
{
    JX_ASSERT(form && form->render == upload_render);
    return static_cast<upload_record *>(form->private_data)->user_data;
}

visuals_box *visuals_box_new()
{
    return new visuals_box;
}

// Deletes the group alone; the widgets in it are left as they are.
void visuals_box_free(visuals_box *box)
{
    delete box;
}

// Adding can disable a widget but does not enable one. In mode 1 an enabled widget stays enabled,
// in mode 0 only with keep_enabled, and in mode -1 it is disabled regardless. A name used twice
// refers to the later widget.
int visuals_box_add(visuals_box *box, const char *name, visual_object *widget, int may_take_focus,
                    int keep_enabled)
{
    JX_ASSERT(box && name && widget);
    if (widget->flags & VO_ENABLED) {
        bool stays = box->edit_mode != -1 && (box->edit_mode == 1 || keep_enabled);
        if (!stays)
            visual_object_set_enabled(widget, 0);
    }
    // The last widget added with may_take_focus wins. The id is borrowed from the widget, so it
    // must not be used after the widget is gone.
    if (may_take_focus && box->edit_mode == 1)
        box->focused_id = widget->id;
    box->entries[name] = widget;
    return 1;
}

visual_object *visuals_box_find(visuals_box *box, const char *name)
{
    auto it = box->entries.find(name ? name : "");
    return it == box->entries.end() ? nullptr : it->second;
}

// Forgets the widgets without destroying them and leaves the edit mode unchanged. The focus id
// goes too, as it points into one of them.
void visuals_box_clear(visuals_box *box)
{
    box->entries.clear();
    box->focused_id = nullptr;
}

navigator_var_binding *navigator_var_binding_new(navigator_object *navigator, const char *widget_id,
                                                 const char *name, int type, int scope)
{
    JX_ASSERT(navigator && widget_id && name);
    // One block for the record and both texts: a table page makes
    // thousands of bindings for each build.
    const std::size_t id_size = std::strlen(widget_id) + 1;
    const std::size_t name_size = std::strlen(name) + 1;
    auto *b =
        static_cast<navigator_var_binding *>(jx_alloc(sizeof(navigator_var_binding) + id_size + name_size));
    // The texts start right behind the record. For the id "w1" and the name "city" that is 3 + 5
    // bytes, terminators included, with the name at offset 3.
    char *texts = reinterpret_cast<char *>(b + 1);
    std::memcpy(texts, widget_id, id_size);
    std::memcpy(texts + id_size, name, name_size);
    *b = navigator_var_binding{navigator, texts, texts + id_size, type, scope};
    return b;
}

// The texts lie in the same block, so one call releases everything; the navigator is only referred
// to.
void navigator_var_binding_free(void *binding)
{
    jx_free(binding);
}

// The size is 4 for text as well and says nothing about its length. Without a variable set the
// value is dropped silently.
void navigator_var_binding_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<navigator_var_binding *>(binding);
    JX_ASSERT(b && size == 4);
    variables *vars = scope_vars(b);
    if (!vars)
        return;
    if (b->type == 0)
        variables_set(vars, b->name,
                      static_cast<const char *>(value) ? static_cast<const char *>(value) : "");
    else if (b->type == 1)
        variables_set_int(vars, b->name, *static_cast<const int *>(value));
}

// A missing variable or variable set reads as empty text or 0. Numbers are read up to the first
// character that does not fit: "12abc" gives 12 and "abc" gives 0.
void navigator_var_binding_get(void *binding, void *out, int size)
{
    auto *b = static_cast<navigator_var_binding *>(binding);
    JX_ASSERT(b && out && size == 4);
    variables *vars = scope_vars(b);
    const char *text = vars ? variables_get(vars, b->name) : nullptr;
    if (b->type == 0) {
        char **slot = static_cast<char **>(out);
        // The slot's former text is released here, so it must come from the same allocator; the
        // caller owns the copy that replaces it.
        jx_free(*slot);
        *slot = jx_strdup(text ? text : "");
    } else if (b->type == 1) {
        *static_cast<int *>(out) = text ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
    }
}

const char *navigator_var_binding_id(void *binding)
{
    return static_cast<navigator_var_binding *>(binding)->widget_id;
}

widget_binding navigator_var_binding_of(navigator_var_binding *binding)
{
    // Filled by position, so this order has to match the members of widget_binding. Passing the
    // free function along lets the widget release the binding.
    return widget_binding{navigator_var_binding_free, navigator_var_binding_set, navigator_var_binding_get,
                          navigator_var_binding_id, binding};
}

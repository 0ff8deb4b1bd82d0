// Small pieces of the toolkit.  The generic widget makes a ready element
// tree, or a function that builds one, into a widget so furniture, images
// and scripts stand in tables and containers.  The upload form writes its
// own multipart form after the main form; its handler reads the upload the
// page cycle stored when the page is built again.  The widget group collects
// a dialog's editable widgets by name and enables them by one edit mode.
// The navigator variable binding keeps a widget's value in a navigator (or
// session) variable.
#pragma once

#include <string>
#include <unordered_map>

#include "server/webfw/visual_object.h"

struct navigator_object;

typedef html_object *(*visual_generic_builder)(void *first, void *second, void *third);

visual_object *visual_generic_new(visual_registry *registry, const char *class_style, html_object *tree);
// A fragment whose text is the given HTML (trusted markup only).
visual_object *visual_generic_html(visual_registry *registry, const char *html);
void visual_generic_set_builder(visual_object *widget, visual_generic_builder builder, void *first,
                                void *second, void *third);

typedef void (*visual_upload_handler)(visual_object *form);
visual_object *visual_upload_form_new(visual_registry *registry, const char *class_text, const char *action,
                                      const char *types, const char *label, const char *button_text);
void visual_upload_form_set_handler(visual_object *form, visual_upload_handler handler, void *user_data);
const char *visual_upload_form_action(visual_object *form);
void *visual_upload_form_user_data(visual_object *form);

struct visuals_box {
    std::unordered_map<std::string, visual_object *> entries;
    int edit_mode = 0; // 1 edit, 0 view, -1 locked
    const char *focused_id = nullptr;
};
visuals_box *visuals_box_new();
void visuals_box_free(visuals_box *box);
int visuals_box_add(visuals_box *box, const char *name, visual_object *widget, int may_take_focus,
                    int keep_enabled);
visual_object *visuals_box_find(visuals_box *box, const char *name);
void visuals_box_clear(visuals_box *box);

struct navigator_var_binding {
    navigator_object *navigator;
    char *widget_id;
    char *name;
    int type;  // 0 text, 1 integer
    int scope; // 0 navigator variables, 1 session variables
};
navigator_var_binding *navigator_var_binding_new(navigator_object *navigator, const char *widget_id,
                                                 const char *name, int type, int scope);
void navigator_var_binding_free(void *binding);
void navigator_var_binding_set(void *binding, const void *value, int size);
void navigator_var_binding_get(void *binding, void *out, int size);
const char *navigator_var_binding_id(void *binding);
// The binding record filled with the four functions and the user data.
widget_binding navigator_var_binding_of(navigator_var_binding *binding);

// Checkbox: a two-state value through a widget_binding.  Ticked when the
// value equals the on value; a post stores the on or the off value.  The
// browser keeps the state in a hidden input named by the widget id that
// cb_h_toggle updates.  Signals: "toggled" (new value), "checked",
// "unchecked".
#pragma once

#include "server/webfw/visual_object.h"

extern visual_object_class visual_bool_class_record;
extern meta_table visual_bool_meta;

struct visual_bool_options {
    const char *class_style = nullptr;
    widget_binding binding{};
    int on_value = 1;
    int off_value = 0;
};
visual_object *visual_bool_new(visual_registry *registry, const visual_bool_options &options);
void visual_bool_set_label(visual_object *checkbox, const char *text);
void visual_bool_set_confirm(visual_object *checkbox, const char *text);
int visual_bool_value(visual_object *checkbox);

// Page elements that put one bound value on a page in a fixed form: the
// choice box of an external-access mode, a drop-down whose entries depend
// on the kind of the value, a value shown as read-only text, and the
// multi-choice box of the extensions in one subscriber set of an external
// line.  Each takes the page (for the session's pool) and the registry,
// and a binding that the new widget owns; the caller places the widget.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_page;
struct visual_registry;

visual_object *bound_choice_box(navigator_page *page, visual_registry *registry, widget_binding_free free,
                                widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                                void *binding);
// kind 0xFFFF: nothing to choose (an empty text; the binding is freed at
// once); bit 15: the access control lists; otherwise the external lines.
visual_object *bound_select_list(navigator_page *page, visual_registry *registry, int kind,
                                 widget_binding_free free, widget_binding_setter set,
                                 widget_binding_getter get, widget_binding_id id, void *binding);
visual_object *bound_text_display(navigator_page *page, visual_registry *registry, widget_binding_free free,
                                  widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                                  void *binding);
visual_object *bound_text_display_item(navigator_page *page, visual_registry *registry,
                                       widget_binding_free free, widget_binding_setter set,
                                       widget_binding_getter get, widget_binding_id id, void *binding);
// kind 0, 1, 2: the line's first, second or third subscriber set; any
// other kind (or a page without pool) gives none.
visual_object *extension_bingobox(navigator_page *page, visual_registry *registry, int line, int kind,
                                  int kind_mask, int layout, int expanded);

// Widget base class.  Every part of a page that renders itself, takes a
// posted value back or is refreshed by AJAX is a visual_object: an s_object
// with per-instance hooks, an id (also its form field name), a class_style
// text, a flag word, private data and the registry it was created in.
//
// Pages are rebuilt for every full request: a page's build function creates
// widgets into the navigator's registry, the page cycle resets them (each
// loads its value through its binding) and renders the top-level widgets;
// the posted form comes back to the widgets of that build by id (post hook,
// then second-pass hook) before the registry is cleared.  AJAX requests keep
// the widgets and send back only those that changed.
//
// Class record slots after the s_object record: update (marks changed),
// remove (marks deleted).  Meta table: "destroyed", "set_visible", "update",
// "show", "hide"; subclasses append their own entries.
#pragma once

#include <cstdint>

#include "server/base/s_object.h"

struct html_object;
struct visual_registry;
struct visual_object;
struct class_descriptor;

typedef void (*visual_reset_hook)(visual_object *widget);
typedef void (*visual_post_hook)(visual_object *widget, const char *text);
typedef html_object *(*visual_render_function)(visual_object *widget);
typedef int (*visual_copy_hook)(visual_object *destination, visual_object *source, int force);
typedef void (*visual_destroy_hook)(visual_object *widget);
typedef int (*visual_poll_hook)(visual_object *widget);

enum : std::uint32_t {
    VO_ENABLED = 0x1,
    VO_AJAX = 0x2,
    VO_SUBMIT_ON_CHANGE = 0x4,
    VO_VISIBLE = 0x10,
    VO_STORE_EVERY_POST = 0x20,
    VO_RESET_PENDING = 0x100,
    VO_CHANGED = 0x200,
    VO_NEW = 0x400,
    VO_DELETED = 0x800,
    VO_NEW_FLAGS = 0x711,
};

struct visual_object_class {
    class_record base;
    void (*update)(visual_object *widget);
    void (*remove)(visual_object *widget);
};

struct visual_object {
    s_object base;
    visual_reset_hook reset;
    visual_post_hook post;
    visual_post_hook post_second;
    visual_render_function render;
    visual_copy_hook copy;
    visual_destroy_hook destroy;
    visual_poll_hook poll;
    char *id;
    char *class_style;
    std::uint32_t flags;
    void *private_data;
    visual_registry *registry;
    visual_object *list_next; // place in a container or the top-level list
    void *list_owner;         // that container or list; none when not listed
};

// The binding through which value widgets reach their data.
typedef void (*widget_binding_free)(void *user_data);
typedef void (*widget_binding_setter)(void *user_data, const void *value, int size);
typedef void (*widget_binding_getter)(void *user_data, void *out, int size);
typedef const char *(*widget_binding_id)(void *user_data);
struct widget_binding {
    widget_binding_free free;
    widget_binding_setter set;
    widget_binding_getter get;
    widget_binding_id id;
    void *user_data;
};

extern visual_object_class visual_object_class_record;
extern meta_table visual_object_meta;

visual_object *visual_object_new(const char *id, visual_registry *registry, const char *class_style,
                                 visual_reset_hook reset, visual_post_hook post,
                                 visual_render_function render);
// Initialises a widget in place (memory from jx_calloc of the subclass's
// size) and registers it.
visual_object *visual_object_init(visual_object *widget, const char *id, visual_registry *registry,
                                  const char *class_style, visual_reset_hook reset, visual_post_hook post,
                                  visual_render_function render);
// Builds the base class record and meta table (once); subclasses call it
// before copying them.
void visual_object_class_init();
void visual_object_destroy(c_object *object);
// Destroys a widget through its class record and frees its memory.
void visual_object_free(visual_object *widget);
const class_descriptor *visual_object_descriptor();

void visual_object_set_flag(visual_object *widget, std::uint32_t bits, int on);
void visual_object_set_enabled(visual_object *widget, int on);
void visual_object_set_visible(visual_object *widget, int on);
void visual_object_set_ajax(visual_object *widget, int on);
void visual_object_set_id(visual_object *widget, const char *id);
void visual_object_set_text(visual_object *widget, const char *class_style);
void visual_object_set_destroy_hook(visual_object *widget, visual_destroy_hook hook);
void visual_object_set_copy_hook(visual_object *widget, visual_copy_hook hook);
void visual_object_set_post_second(visual_object *widget, visual_post_hook hook);
void visual_object_set_poll_hook(visual_object *widget, visual_poll_hook hook);
void visual_object_mark_changed(visual_object *widget);
void visual_object_mark_deleted(visual_object *widget);
// The class operations (a subclass's override runs).
void visual_object_update(visual_object *widget);
void visual_object_remove(visual_object *widget);

void visual_object_reset(visual_object *widget);
void visual_object_post(visual_object *widget, const char *text);
void visual_object_post_second(visual_object *widget, const char *text);
int visual_object_poll(visual_object *widget);
html_object *visual_object_render(visual_object *widget);
html_object *visual_object_render_plain(visual_object *widget);
int visual_object_ajax_active(visual_object *widget);
int visual_object_copy_from(visual_object *destination, visual_object *source, int force);

// The navigator of the widget's registry, and its browser id (-1 unknown).
struct navigator_object *visual_object_navigator(const visual_object *widget);
int visual_object_browser(const visual_object *widget);
int visual_object_print_mode(const visual_object *widget);

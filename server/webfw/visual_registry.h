// Widget registry: one per navigator.  It gives each widget an id, finds
// widgets by id when a form or an AJAX request comes back, hands the posted
// values to them, resets them from their bindings, frees the ones marked
// deleted, renders the top-level widgets into the page's main form, and
// writes the AJAX client script and the AJAX replies that replace changed
// widgets in the browser.  It also holds the toolkit's language table,
// which is process-wide.
//
// Nothing posted can end the process: fields, AJAX objects and arguments
// that name no widget are ignored.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct localizer;
struct html_object;
struct visual_object;
struct navigator_object;
struct jx_strtab;
struct safestring;

struct visual_registry {
    std::vector<visual_object *> widgets; // table order (creation order)
    // The widgets by id, made when a lookup needs it (read it through
    // visual_registry_find and _find_all): a page that no form comes back
    // to is built and cleared without one.  by_id holds the first indexed
    // widgets; the keys are the widgets' own ids.
    std::unordered_multimap<std::string_view, visual_object *> by_id;
    std::size_t indexed = 0;
    std::vector<visual_object *> top_level;
    std::vector<html_object *> before_form;
    std::vector<html_object *> after_form;
    std::vector<html_object *> form_head;
    navigator_object *navigator = nullptr;
    unsigned auto_id = 0; // wraps; never overflows
    int print_mode = 0;
    unsigned post_counter = 1;
    int tab_index = 1;
    const jx_strtab *posted = nullptr; // the request's form fields while it is served
    int ajax_reply = 0;
    int purge_pending = 0;
};

// Sets the toolkit's language table; called once (a second call is an
// internal error).  The table stays the caller's.
void visual_registry_set_localizer(localizer *loc);
void visual_registry_clear_localizer();
// The language table, or none before it was set.
localizer *visual_registry_localizer();

visual_registry *visual_registry_new(navigator_object *navigator);
void visual_registry_free(visual_registry *registry);
void visual_registry_register(visual_registry *registry, visual_object *widget);
visual_object *visual_registry_add(visual_registry *registry, visual_object *widget);
void visual_registry_add_before_form(visual_registry *registry, html_object *element);
void visual_registry_add_extra_form(visual_registry *registry, html_object *element);
void visual_registry_add_form_head(visual_registry *registry, html_object *element);
void visual_registry_clear(visual_registry *registry);
int visual_registry_purge(visual_registry *registry);
visual_object *visual_registry_find(visual_registry *registry, const char *id);
// Every widget under the id (those of an older build that wait for the
// purge share it), newest first.
std::vector<visual_object *> visual_registry_find_all(visual_registry *registry, const char *id);
// Posted fields of the request being served (none after it).
void visual_registry_set_posted(visual_registry *registry, const jx_strtab *fields);
int visual_registry_dispatch_post(visual_registry *registry);
int visual_registry_dispatch_second(visual_registry *registry);
int visual_registry_ajax_action(visual_registry *registry);
void visual_registry_reset_all(visual_registry *registry);
html_object *visual_registry_build_form(visual_registry *registry, const char *action);
html_object *visual_registry_take_section(visual_registry *registry, int section);
void visual_registry_ajax_update(visual_registry *registry, visual_object *widget, safestring *out);
int visual_registry_ajax_reply(visual_registry *registry, safestring *out);
html_object *visual_registry_ajax_script(visual_registry *registry, const char *page_url);

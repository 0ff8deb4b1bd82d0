/*
 * Keeps a navigator's widgets in creation order and carries values and markup between them and the
 * browser. Registering a widget only appends it; the id index catches up when a lookup needs it,
 * and purge and clear take widgets out of the lists before freeing them. Posted fields must be set
 * before a dispatch, which finds widgets by field name and runs their post hooks. For an AJAX
 * request, one function hands the argument to its widget and another writes script that replaces
 * the contents of changed widgets. Building the form or taking a section passes the collected
 * elements on to the returned tree.
 */
#include "server/webfw/visual_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/visual_object.h"

namespace
{
// Borrowed pointer shared by the whole process; nothing here frees it, so the caller's table must
// outlive its use or be cleared first.
localizer *toolkit_texts = nullptr;

// Brings by_id up to the widgets registered since it was last used.
void index_widgets(visual_registry *registry)
{
    auto &widgets = registry->widgets;
    // Starts where the last call stopped: with indexed at 5 and 8 widgets, only entries 5 to 7 are
    // added. The key is a view of the widget's own id, so that id must be non-null and must
    // outlive the entry.
    for (std::size_t i = registry->indexed; i < widgets.size(); ++i)
        registry->by_id.emplace(widgets[i]->id, widgets[i]);
    registry->indexed = widgets.size();
}

// Takes a widget out of the id index and the top-level list but leaves registry->widgets to the
// caller. It must run while the widget's id still exists, because the index is searched with it.
void forget(visual_registry *registry, visual_object *widget)
{
    if (widget->id) {
        auto range = registry->by_id.equal_range(widget->id);
        for (auto it = range.first; it != range.second; ++it) {
            // Several widgets can share an id, so the entry is picked by pointer; erasing by key
            // would drop the others too. The loop has to stop after the erase, which invalidates
            // the iterator.
            if (it->second == widget) {
                registry->by_id.erase(it);
                break;
            }
        }
    }
    auto &top = registry->top_level;
    top.erase(std::remove(top.begin(), top.end(), widget), top.end());
}

void free_elements(std::vector<html_object *> &list)
{
    for (html_object *e : list)
        html_free(e);
    list.clear();
}

// State passed through the table walk's void pointer: second selects the hook to run, and count
// rises for each posted field that found a widget.
struct dispatch_walk {
    visual_registry *registry;
    int second;
    int count;
};

int dispatch_one(const char *name, const char *value, void *data)
{
    auto *walk = static_cast<dispatch_walk *>(data);
    // Field names come from the browser, so one that matches no widget is passed over without
    // being counted.
    if (visual_object *widget = visual_registry_find(walk->registry, name)) {
        ++walk->count;
        if (walk->second)
            visual_object_post_second(widget, value);
        else
            visual_object_post(widget, value);
    }
    return 1;
}

// Shared body of both post passes. The posted fields must have been set, or the assertion fails;
// the result is the number of fields delivered, not of fields posted.
int dispatch(visual_registry *registry, int second)
{
    JX_ASSERT(registry && registry->posted);
    dispatch_walk walk{registry, second, 0};
    jx_strtab_walk_newest(registry->posted, dispatch_one, &walk);
    return walk.count;
}

const char *posted_field(const visual_registry *registry, const char *name)
{
    return registry->posted ? jx_strtab_get(registry->posted, name) : nullptr;
}

// A deleted widget stays in the registry until the purge frees it, so loops that reset or send
// widgets have to test for it.
bool alive(const visual_object *widget)
{
    return !(widget->flags & VO_DELETED);
}

// The page's AJAX client.  Its requests go out one at a time, in the order
// the user made them, each once the reply before it has been applied: the
// server sees them in the user's order, and no late reply to an older
// request replaces what a newer one showed (a table rebuilt anew whose
// fields the server no longer knows, so that what the user typed there
// would be dropped unseen).  The poll goes out only while nothing waits.
// s_ajax_q holds the requests not answered yet, the one out first.
const char *const ajax_client_script = R"JS(
var s_ajax_q = new Array();
var ajax_poll_timer = 0;
function vext_ajax_clear_poll_timer() {
  if (ajax_poll_timer) {
    try { clearTimeout(ajax_poll_timer); } catch (e) {}
    ajax_poll_timer = 0;
  }
}
function vext_ajax_start_poll_timer() {
  vext_ajax_clear_poll_timer();
  ajax_poll_timer = setTimeout(vext_ajax_timer, 5000);
}
function vext_ajax_send_next() {
  while (s_ajax_q.length && !s_ajax_q[0].xmlhttp) {
    var req = s_ajax_q[0];
    req.xmlhttp = vext_ajax_init_xmlhttp();
    if (!req.xmlhttp) {
      s_ajax_q.shift();
      continue;
    }
    req.xmlhttp.open("POST", vext_ajax_page_url, true);
    req.xmlhttp.setRequestHeader("Content-Type", "application/iajax");
    req.xmlhttp.onreadystatechange = function() { vext_ajax_rpc_completed(req); };
    req.xmlhttp.send(req.post_data);
  }
}
function vext_ajax_rpc_completed(req) {
  if (!req || !req.xmlhttp || req.xmlhttp.readyState != 4 || s_ajax_q[0] !== req)
    return;
  s_ajax_q.shift();
  try { eval(req.xmlhttp.responseText); } catch (e) {}
  vext_ajax_send_next();
  vext_ajax_start_poll_timer();
}
function vext_ajax_rpc(obj, args, clicked) {
  var post_data = "ajax_o=" + vext_escape(obj) + "&ajax_a=" + vext_escape(args) +
    "&ajax_c=" + vext_escape(clicked);
  return vext_ajax_call(post_data);
}
function vext_ajax_call(post_data) {
  s_ajax_q.push({post_data: post_data, xmlhttp: null});
  vext_ajax_send_next();
  return true;
}
function vext_ajax_timer() {
  if (s_ajax_q.length)
    vext_ajax_start_poll_timer();
  else
    vext_ajax_rpc("timer", "1", "");
}
vext_ajax_start_poll_timer();
)JS";

} // namespace

// The assertion allows a new table only while none is set; clearing the old one first makes
// another call possible.
void visual_registry_set_localizer(localizer *loc)
{
    JX_ASSERT(!toolkit_texts);
    toolkit_texts = loc;
}

void visual_registry_clear_localizer()
{
    toolkit_texts = nullptr;
}

localizer *visual_registry_localizer()
{
    return toolkit_texts;
}

visual_registry *visual_registry_new(navigator_object *navigator)
{
    auto *registry = new visual_registry;
    registry->navigator = navigator;
    return registry;
}

// Accepts null. The clear has to come before the delete, since the vectors hold plain pointers and
// would not free the widgets or elements themselves.
void visual_registry_free(visual_registry *registry)
{
    if (!registry)
        return;
    visual_registry_clear(registry);
    delete registry;
}

void visual_registry_register(visual_registry *registry, visual_object *widget)
{
    JX_ASSERT(registry && widget);
    // A widget without an id gets the next automatic one, vo0, then vo1 and so on. This happens
    // before the widget joins the list, because the index builds its keys from the ids.
    if (!widget->id) {
        char id[24];
        std::snprintf(id, sizeof id, "vo%u", registry->auto_id);
        // Unsigned arithmetic: the counter wraps to 0, never overflows.
        registry->auto_id = registry->auto_id == 0x7fffffffu ? 0 : registry->auto_id + 1;
        visual_object_set_id(widget, id);
    }
    registry->widgets.push_back(widget);
}

// Puts an already created widget on the list that build_form renders, and returns it so calls can
// be nested. It does not register the widget, and null is passed through. A widget may have one
// owner only, so one that already sits in a container fails the assertion.
visual_object *visual_registry_add(visual_registry *registry, visual_object *widget)
{
    JX_ASSERT(registry);
    if (!widget)
        return nullptr;
    JX_ASSERT(!widget->list_owner);
    widget->list_owner = registry;
    registry->top_level.push_back(widget);
    return widget;
}

// Common path for the three element lists. The registry owns the element from here until it is
// moved into a tree or freed by the clear. Adding is forbidden while an AJAX reply is written, as
// the reply carries widget contents and not these lists.
static void add_element(visual_registry *registry, std::vector<html_object *> &list, html_object *element)
{
    JX_ASSERT(registry && element && !registry->ajax_reply);
    list.push_back(element);
}

void visual_registry_add_before_form(visual_registry *registry, html_object *element)
{
    add_element(registry, registry->before_form, element);
}

void visual_registry_add_extra_form(visual_registry *registry, html_object *element)
{
    add_element(registry, registry->after_form, element);
}

void visual_registry_add_form_head(visual_registry *registry, html_object *element)
{
    add_element(registry, registry->form_head, element);
}

// Empties the registry for the next build but keeps the navigator, the posted fields, print_mode
// and post_counter.
void visual_registry_clear(visual_registry *registry)
{
    JX_ASSERT(registry);
    // Destroy hooks may still look their own widget up; take the list first.
    std::vector<visual_object *> widgets;
    widgets.swap(registry->widgets);
    // The index goes before the widgets are freed because its keys point into their ids.
    registry->by_id.clear();
    registry->indexed = 0;
    registry->top_level.clear();
    for (visual_object *widget : widgets)
        visual_object_free(widget);
    free_elements(registry->before_form);
    free_elements(registry->after_form);
    free_elements(registry->form_head);
    // Numbering restarts so that a build creating its unnamed widgets in the same order gives them
    // the same ids again.
    registry->auto_id = 0;
    registry->tab_index = 1;
    registry->purge_pending = 0;
}

// Frees the widgets marked deleted and returns 1, or returns 0 at once when purge_pending is not
// set. Pointers to deleted widgets must not be kept across this call.
int visual_registry_purge(visual_registry *registry)
{
    JX_ASSERT(registry);
    if (!registry->purge_pending)
        return 0;
    // The index must be complete first: indexed counts leading entries of the widget list, and
    // erasing from that list shifts the positions it refers to.
    index_widgets(registry);
    std::vector<visual_object *> doomed;
    auto &widgets = registry->widgets;
    for (auto it = widgets.begin(); it != widgets.end();) {
        if ((*it)->flags & VO_DELETED) {
            doomed.push_back(*it);
            it = widgets.erase(it);
        } else {
            ++it;
        }
    }
    for (visual_object *widget : doomed)
        forget(registry, widget);
    // The remaining widgets are all in the index, so the count is set to the new size. With 6
    // widgets and 2 doomed it becomes 4, and the next registration is indexed from there.
    registry->indexed = widgets.size();
    // Freeing comes last, so a destroy hook that looks something up meets an index without the
    // doomed widgets.
    for (visual_object *widget : doomed)
        visual_object_free(widget);
    registry->purge_pending = 0;
    return 1;
}

visual_object *visual_registry_find(visual_registry *registry, const char *id)
{
    if (!registry || !id)
        return nullptr;
    // Bringing the index up to date here lets a lookup see widgets that were created by a hook
    // moments before.
    index_widgets(registry);
    auto it = registry->by_id.find(id);
    return it == registry->by_id.end() ? nullptr : it->second;
}

std::vector<visual_object *> visual_registry_find_all(visual_registry *registry, const char *id)
{
    std::vector<visual_object *> found;
    if (!registry || !id)
        return found;
    index_widgets(registry);
    auto range = registry->by_id.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        found.push_back(it->second);
    return found;
}

// Stores the pointer only, so the table must stay alive until it is replaced or set back to null.
void visual_registry_set_posted(visual_registry *registry, const jx_strtab *fields)
{
    JX_ASSERT(registry);
    registry->posted = fields;
}

int visual_registry_dispatch_post(visual_registry *registry)
{
    return dispatch(registry, 0);
}

int visual_registry_dispatch_second(visual_registry *registry)
{
    return dispatch(registry, 1);
}

// Delivers ajax_a to the widget named by ajax_o through its ordinary post hook. It returns 0 when
// either field is missing or no widget has that id.
int visual_registry_ajax_action(visual_registry *registry)
{
    JX_ASSERT(registry && registry->posted);
    const char *object = posted_field(registry, "ajax_o");
    const char *argument = posted_field(registry, "ajax_a");
    if (!object || !argument)
        return 0;
    visual_object *widget = visual_registry_find(registry, object);
    if (!widget)
        return 0;
    visual_object_post(widget, argument);
    return 1;
}

void visual_registry_reset_all(visual_registry *registry)
{
    JX_ASSERT(registry);
    // Walks the live vector, so a reset hook must not register or purge widgets during this loop.
    for (visual_object *widget : registry->widgets)
        if (alive(widget))
            visual_object_reset(widget);
}

html_object *visual_registry_build_form(visual_registry *registry, const char *action)
{
    JX_ASSERT(registry);
    html_object *form = html_new("form", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(form, "name", "mainform");
    html_set_attr(form, "method", "post");
    html_set_attr(form, "action", action ? action : "");
    html_set_attr(form, "onsubmit", "return do_sim_ok()");
    html_append_child(form, html_hidden_input("dummy", ""));
    for (visual_object *widget : registry->top_level)
        html_append_child(form, visual_object_render(widget));
    // Runs after the widgets are rendered, so head elements added during rendering still get into
    // this form. The list is then cleared without freeing, because the form owns the elements now.
    for (html_object *e : registry->form_head)
        html_insert_child(form, e);
    registry->form_head.clear();
    return form;
}

// Section 1 is the elements before the form, section 2 those after it. They move into a fragment
// without a tag that the caller owns, so asking again gives an empty fragment.
html_object *visual_registry_take_section(visual_registry *registry, int section)
{
    JX_ASSERT(registry && (section == 1 || section == 2));
    auto &list = section == 1 ? registry->before_form : registry->after_form;
    html_object *fragment = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    for (html_object *e : list)
        html_insert_child(fragment, e);
    list.clear();
    return fragment;
}

// Appends script that refills the element ajax_ plus the widget's id, such as ajax_vo3 for vo3.
// The reset comes first so that the markup shows the current value. The if (o) test lets the
// browser skip an element it does not have, and a widget that renders nothing empties its element.
void visual_registry_ajax_update(visual_registry *registry, visual_object *widget, safestring *out)
{
    JX_ASSERT(registry && widget && out);
    visual_object_reset(widget);
    safestring_append(out, "var o=document.getElementById('ajax_");
    js_escape(out, widget->id);
    safestring_append(out, "'); if (o) {o.innerHTML=\"");
    if (html_object *tree = visual_object_render_plain(widget)) {
        safestring *html = safestring_new(4096, 1024);
        html_render(tree, html);
        html_free(tree);
        js_escape_update(out, safestring_cstr(html), html->length);
        safestring_free(html);
    }
    safestring_append(out, "\";} ");
}

// Writes the reply in a fixed order: the addressed widget if it changed, then polls, pending
// resets, and finally the changed AJAX widgets. An unknown object returns 0 and leaves out
// untouched; the name timer, or no ajax_o at all, runs the same steps without a target.
int visual_registry_ajax_reply(visual_registry *registry, safestring *out)
{
    JX_ASSERT(registry && out);
    visual_object *target = nullptr;
    const char *object = posted_field(registry, "ajax_o");
    if (object && std::strcmp(object, "timer") != 0) {
        target = visual_registry_find(registry, object);
        if (!target)
            return 0;
    }
    // Set for the length of the reply so that add_element rejects page elements; it has to be put
    // back to 0 before returning.
    registry->ajax_reply = 1;
    if (target && alive(target) && (target->flags & VO_CHANGED))
        visual_registry_ajax_update(registry, target, out);
    // Used both for polling and for sending, so widgets still flagged new, deleted ones and those
    // without AJAX take part in neither.
    auto polled = [](visual_object *w) { return alive(w) && !(w->flags & VO_NEW) && (w->flags & VO_AJAX); };
    // Updates may create widgets (children rebuilt on render): walk a copy.
    std::vector<visual_object *> widgets = registry->widgets;
    for (visual_object *widget : widgets)
        if (polled(widget) && visual_object_poll(widget))
            widget->flags |= VO_CHANGED | VO_RESET_PENDING;
    for (visual_object *widget : widgets)
        if (alive(widget) && (widget->flags & VO_RESET_PENDING))
            visual_object_reset(widget);
    for (visual_object *widget : widgets)
        if (polled(widget) && (widget->flags & VO_CHANGED))
            visual_registry_ajax_update(registry, widget, out);
    registry->ajax_reply = 0;
    return 1;
}

html_object *visual_registry_ajax_script(visual_registry *registry, const char *page_url)
{
    JX_ASSERT(registry);
    html_object *script = html_new("script", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(script, "type", "text/javascript");
    // Without an AJAX widget the script element stays empty, so such a page starts no poll timer.
    bool any = std::any_of(registry->widgets.begin(), registry->widgets.end(),
                           [](const visual_object *w) { return (w->flags & VO_AJAX) != 0; });
    if (!any)
        return script;
    safestring *text = safestring_new(4096, 1024);
    safestring_append(text, "\nvar vext_ajax_page_url = \"");
    js_escape(text, page_url ? page_url : "");
    safestring_append(text, "\";");
    safestring_append(text, ajax_client_script);
    html_set_text(script, safestring_cstr(text), text->length);
    safestring_free(text);
    return script;
}

/*
 * Builds the building-bus pages from the session's pool: page_start gives the content container,
 * and the page functions fill it with widgets whose bindings carry the converters that read and
 * write a pool element. Which widgets appear depends on the type, kind or mode stored in the pool
 * when the page is built, so the lists that choose an object's type or a scene object's kind
 * submit on change. With eib_v2 set, a scene's objects come from a model shown by a table view,
 * which asks a delegate for the editor of a cell; the actors page works the same way. Lists whose
 * argument comes from localized() must pass through owning(), which hands them that allocation.
 */
#include "server/pbxpages/eib_pages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/s_variant.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/eib_models.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webfw/mvc_extra.h"
#include "server/webfw/mvc_view.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

using editor_kit::numbered;
using editor_kit::page_start;

// Without a text table the key itself comes back, so the page still shows something readable as a
// label. The result may therefore be the caller's own pointer, and a key built in a temporary
// buffer has to outlive the use of the result.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

bool feature(cfg_pool *pool, const char *name)
{
    // A missing pool counts as a feature that is off, which lets eib_pages_enabled pass on the
    // session's pool unchecked. Any non-zero number turns the feature on.
    return pool && variables_get_int(pool->pbx_features, name) != 0;
}

int count_of(cfg_pool *pool, const char *name)
{
    // Without a pool the count is 0, so a loop bounded by it simply does not run.
    return pool ? variables_get_int(pool->pbx_values, name) : 0;
}

// Converters give back whether they changed something; widgets want void.
template <int (*F)(void *, const void *, int)> void setter(void *binding, const void *value, int size)
{
    // The converter is a template argument, so each instance is a plain function that fits the
    // widget's setter slot and needs no state beyond the binding. Its result is dropped: a widget
    // does not learn whether the value changed.
    F(binding, value, size);
}

// The frame, the help box, and the container the page's content goes to.
// --------------------------------------------------------------- entry lists

// A new argument of a localized list; the list that gets it owns it
// (visual_list_own_iterator_arg), since the language table may be
// replaced while the server runs.
visual_list_localized_arg *localized(const char *prefix, int first, int last)
{
    // Both bounds are inclusive: 0 and 1 give two entries, and the object type list reaches type 5
    // with last set to 5. The result must go to a list wrapped in owning(), or nothing here
    // releases it.
    auto *a = static_cast<visual_list_localized_arg *>(jx_calloc(sizeof(visual_list_localized_arg)));
    *a = {prefix, first, last, nullptr, setup_texts()};
    return a;
}

// Once asked for, the window type stays offered until the process ends.
bool window_type_offered()
{
    // The flag is only ever set, so an ini value that later goes back to "0" does not withdraw the
    // type. The ini value is still read on each call, which lets the type appear without a
    // restart.
    static bool offered = false;
    if (std::strcmp(ini_get("variant:eib_window", "0"), "1") == 0)
        offered = true;
    return offered;
}

// Wrap only lists whose argument came from localized(). The other arguments in use here are null,
// a number packed into a pointer or a static array, and a list must not take ownership of those.
// Returning the list lets the call wrap a constructor in place.
visual_object *owning(visual_object *list)
{
    visual_list_own_iterator_arg(list);
    return list;
}

// Offered for kind 60 in the second data version, while the first one offers the percent texts
// below. The closing nullptr ends the list, since no length is passed along with the array.
const char *const kValueTexts[] = {"0", "127", "255", nullptr};
const char *const kPercentTexts[] = {"0%",  "10%", "20%", "30%", "40%",  "50%",
                                     "60%", "70%", "80%", "90%", "100%", nullptr};

// "new entry", then the kinds of scene objects.
int new_scene_object_entries(visual_list_entry *entry, void *, void *)
{
    // The counter starts at -1 and is raised before use, so the calls give 0, 10 and 60 in turn.
    // With the counter at 2 the test 2 + 1 >= 3 ends the list. A further kind needs both a new
    // value here and a higher limit in that test.
    static const int values[] = {0, 10, 60};
    if (entry->counter < -1 || entry->counter + 1 >= 3)
        return 0;
    ++entry->counter;
    const int v = values[entry->counter];
    entry->value = v;
    // Value 0 keeps this key, the entry that stands for no choice yet; new_object_get returns the
    // same 0 to select it. The other values build their key from two hex digits: 10 gives
    // cfg_eib_scene_func_val_0x0a and 60 gives cfg_eib_scene_func_val_0x3c.
    std::string key = "text_new_entry";
    if (v) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "_0x%.2x", v);
        key = std::string("cfg_eib_scene_func_val") + hex;
    }
    // A text longer than the entry's buffer is cut and still terminated. The key string lives
    // until after this call, which matters because pbx_text may return that very pointer.
    std::snprintf(entry->text, sizeof entry->text, "%s", pbx_text(key.c_str()));
    return 1;
}

// --------------------------------------------------------------- bound widgets

key_param_binding *kp(cfg_pool *pool, int ogrp, int ugrp, int index, int part, int a = 0, int b = 0)
{
    // The CFG_ names that stand for a whole element expand to ogrp, ugrp and index together, so a
    // call such as kp(pool, CFG_EIB_OBJECT(n), 2) is complete and its 2 is the part.
    // CFG_EIB_SCENE_GROUP supplies ogrp alone, and its callers pass ugrp and index themselves.
    return new_key_param_binding(pool, ogrp, ugrp, index, part, a, b);
}

// Set and Get choose the converter pair at compile time, so one wrapper serves addresses,
// durations and object fields. The binding is handed over together with its free function, so
// callers must not release it.
template <int (*Set)(void *, const void *, int), void (*Get)(void *, void *, int)>
visual_object *input(visual_registry *registry, key_param_binding *binding, int size, int maxlength,
                     bool ajax, const char *allowed = nullptr)
{
    visual_object *w = visual_input_new(registry, {.binding = {key_param_binding_free, setter<Set>, Get,
                                                               key_param_binding_field_name, binding},
                                                   .size = size,
                                                   .maxlength = maxlength,
                                                   .allowed = allowed});
    visual_object_set_ajax(w, ajax ? 1 : 0);
    return w;
}

// Unlike input, this leaves ajax untouched; callers set what the list needs, such as submit on
// change. If the argument comes from localized(), the caller must also wrap the result in
// owning().
template <int (*Set)(void *, const void *, int), void (*Get)(void *, void *, int)>
visual_object *drop_down(visual_registry *registry, const char *class_style, key_param_binding *binding,
                         visual_list_iterator iterator, void *argument)
{
    return visual_list_new(registry, {.class_style = class_style,
                                      .binding = {key_param_binding_free, setter<Set>, Get,
                                                  key_param_binding_field_name, binding},
                                      .iterator = iterator,
                                      .argument = argument});
}

visual_object *item_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index, int size,
                          int maxlength)
{
    // Binds to a whole text element rather than to one part of it, which is why no part number is
    // passed. Input is limited to the characters name_chars() gives, as for the object names.
    item_binding *b = text_binding(pool, ogrp, ugrp, index);
    return visual_input_new(registry, {.binding = {item_binding_free, setter<item_binding_set>,
                                                   item_binding_get, item_binding_field_name, b},
                                       .size = size,
                                       .maxlength = maxlength,
                                       .allowed = name_chars()});
}

// An editable list of texts, keyed by text.
visual_object *text_combo(visual_registry *registry, widget_binding_free free, widget_binding_setter set,
                          widget_binding_getter get, widget_binding_id id, void *binding,
                          visual_list_iterator iterator, void *argument, int size)
{
    // Takes the binding as separate callbacks because it serves two kinds: key_param bindings for
    // the first data version's scene objects and mvc bindings for model cells. The setter then has
    // to accept text, so model cells are bound here as MVC_TEXT.
    visual_object *w = visual_list_new_combo(registry, {.binding = {free, set, get, id, binding},
                                                        .iterator = iterator,
                                                        .argument = argument,
                                                        .per_line = 150,
                                                        .input_size = size});
    visual_list_set_text_values(w);
    visual_object_set_ajax(w, 1);
    return w;
}

// The value editor of a scene object: on/off texts or the fixed values;
// none for other kinds.
visual_object *value_editor(visual_registry *registry, int kind, bool v2, widget_binding_free free,
                            widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                            void *binding)
{
    // The two texts are localized() entries 0 and 1, hence the owning() around this list. The
    // branch for kind 60 uses static arrays and must stay unwrapped.
    if (kind == 10)
        return owning(text_combo(registry, free, set, get, id, binding, visual_list_iter_localized,
                                 localized("text_on_val", 0, 1), 11));
    if (kind == 60)
        return text_combo(registry, free, set, get, id, binding, visual_list_iter_texts,
                          const_cast<char **>(v2 ? kValueTexts : kPercentTexts), 11);
    // The caller built the binding before the kind was looked at, and no widget has taken it over,
    // so it is released here. The function thus consumes the binding on every path, and a caller
    // that gets nullptr, for kind 0 say, has nothing to clean up.
    free(binding);
    return nullptr;
}

// Each call appends one row of two cells, so a table built this way has two columns and the order
// of calls is the order on the page.
void add_label_row(visual_object *table, const char *text_key, visual_object *widget,
                   const char *label_class = "optiontext")
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, pbx_text(text_key), label_class);
    visual_table_add_cell(row, widget, nullptr, -1, 0, 1, 1);
}

// --------------------------------------------------------------- model cells

// The cell binding's first member is the pool, as the entry lists expect.
mvc_binding *cell_binding(const mvc_index *index, int type, cfg_pool *pool)
{
    return mvc_binding_new(index->model, index->row, index->column, type, nullptr, pool);
}

// Reads another column of the row being edited, which is how an editor adapts to the kind or
// function chosen there. A cell without data reads as 0, and 0 selects no special editor in either
// delegate.
int cell_number(const mvc_index *index, int column)
{
    mvc_index at{index->model, index->row, column};
    s_variant *v = mvc_model_data(index->model, &at, MVC_ROLE_VALUE);
    const int n = v ? s_variant_uint16(v) : 0;
    s_variant_free(v);
    return n;
}

// Binds the cell as a 16-bit number and switches ajax on itself, so the editors can return the
// result directly. The iterator finds the pool as the binding's first member, see cell_binding.
visual_object *cell_list(visual_registry *registry, const char *class_style, const mvc_index *index,
                         cfg_pool *pool, visual_list_iterator iterator, void *argument)
{
    visual_object *w =
        visual_list_new(registry, {.class_style = class_style,
                                   .binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr,
                                               cell_binding(index, MVC_UINT16, pool)},
                                   .iterator = iterator,
                                   .argument = argument});
    visual_object_set_ajax(w, 1);
    return w;
}

visual_object *scene_editor(mvc_delegate *, visual_registry *registry, const mvc_index *index)
{
    // The index is checked before anything is read through it; without a model there is no pool
    // and no kind to choose an editor by.
    if (!index || !index->model)
        return nullptr;
    cfg_pool *pool = pbx_list_model_pool(index->model);
    // Column 0 holds the kind, and the editors of columns 1 and 2 both depend on it.
    const int kind = cell_number(index, 0);
    switch (index->column) {
    case 0: {
        visual_object *w = cell_list(registry, "listelement", index, pool, eib_scene_function_list, nullptr);
        // The kind is shown but cannot be changed here. It is chosen when the object is added,
        // through the list below the table on the scenes page.
        visual_object_set_enabled(w, 0);
        return w;
    }
    case 1:
        // The iterator's argument is the kind shifted up by 24 bits, not an address: kind 10
        // arrives as 0x0A000000 and kind 60 as 0x3C000000. As nothing was allocated, the list must
        // not be wrapped in owning().
        return text_combo(registry, mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr,
                          cell_binding(index, MVC_TEXT, pool), eib_group_address_list,
                          reinterpret_cast<void *>(static_cast<std::intptr_t>(kind << 24)), 10);
    case 2:
        // For a kind other than 10 or 60 value_editor frees the binding and returns nullptr, so
        // the cell gets no editor.
        return value_editor(registry, kind, true, mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr,
                            cell_binding(index, MVC_TEXT, pool));
    default:
        return nullptr;
    }
}

visual_object *actor_editor(mvc_delegate *delegate, visual_registry *registry, const mvc_index *index)
{
    if (!index || !index->model)
        return nullptr;
    cfg_pool *pool = pbx_list_model_pool(index->model);
    // Column 4 is the row's function. It decides whether column 0 has an active box and which
    // list, if any, column 5 offers.
    const int function = cell_number(index, 4);
    visual_object *w = nullptr;
    switch (index->column) {
    case 0:
        // Function 3 has no active box. Since this depends on column 4, a change there has to
        // refresh column 0 as well.
        if (function == 3)
            return nullptr;
        w = visual_bool_new(registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get,
                                                   nullptr, cell_binding(index, MVC_UINT16, pool)}});
        break;
    case 1:
    case 2: {
        // The same number serves as the visible width and as the length limit: 24 characters for
        // column 1 and 15 for column 2.
        const int size = index->column == 1 ? 24 : 15;
        w = visual_input_new(registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get,
                                                    nullptr, cell_binding(index, MVC_TEXT, pool)},
                                        .size = size,
                                        .maxlength = size});
        break;
    }
    case 3:
        return owning(cell_list(registry, "listelement", index, pool, visual_list_iter_localized,
                                localized("cfg_eib_trigger_val", 0, 1)));
    case 4: {
        w = owning(cell_list(registry, "listelement", index, pool, visual_list_iter_localized,
                             localized("cfg_eib_function_val", 0, 3)));
        // A new function brings its own parameter editor and the active box.
        auto *view = reinterpret_cast<s_object *>(delegate->base.parent);
        // Without a parent view the list still works, but nothing redraws the dependent cells.
        // With one, choosing a function makes the view ask for the editors of columns 5 and 0
        // again; changing from 1 to 2, for example, replaces the scene list by the timer group
        // list.
        if (view) {
            mvc_map_signal(index, 5, w, "selected", view, "update_editor");
            mvc_map_signal(index, 0, w, "selected", view, "update_editor");
        }
        return w;
    }
    // Function 1 refers to a scene and function 2 to a timer group. The other functions take no
    // parameter, so the cell stays without an editor.
    case 5:
        if (function == 1)
            return cell_list(registry, "listelement@width:14em", index, pool, eib_scene_list, nullptr);
        if (function == 2)
            return cell_list(registry, "listelement@width:14em", index, pool, timer_group_list, nullptr);
        return nullptr;
    default:
        return nullptr;
    }
    // Reached by columns 0, 1 and 2. The list columns return earlier because cell_list has already
    // switched ajax on.
    visual_object_set_ajax(w, 1);
    return w;
}

// Static storage keeps both records in place after a page function has passed their address on.
// Each goes with one editor function, so the two views must not share a record.
mvc_delegate_class scene_delegate_class;
mvc_delegate_class actor_delegate_class;

// The list of new scene objects reads "new entry" again after each choice.
void new_object_set(void *, const void *, int) {}

// The 0 written here is the value of the "new entry" line in new_scene_object_entries. The setter
// beside it stores nothing: a new object is created through the list's "selected" signal, not
// through the binding. The value is written as an int, so out has to have room for one.
void new_object_get(void *, void *out, int)
{
    *static_cast<int *>(out) = 0;
}

} // namespace

int eib_pages_enabled(navigator_page *page)
{
    return feature(session_pool(page->navigator), "eib") ? 1 : 0;
}

void eib_objects_posted(navigator_page *page)
{
    // Objects may have changed type with this post, and the bus devices are derived from them. A
    // session without a pool has nothing to recompute.
    if (cfg_pool *pool = session_pool(page->navigator))
        pbx_info_audio_door_vio(pool);
}

void eib_scenes_posted(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator))
        pbx_info_subscriber_kinds(pool);
}

void eib_settings_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = session_pool(page->navigator);
    // The frame is built before the pool is checked, so a session without a pool gets the page
    // frame with empty content instead of no page.
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    visual_object *table = nullptr;
    // page_fieldset_table returns the fieldset and stores the table inside it through the last
    // argument. The variable is reused for each group, so the rows of one group must be added
    // before the next call replaces it.
    visual_container_add(content,
                         page_fieldset_table(registry, nullptr, pbx_text("group_eib_address"), &table));
    add_label_row(
        table, "cfg_eib_addr",
        input<eib_address_set, eib_address_get>(registry, kp(pool, CFG_EIB_OWN_ADDRESS, 1), 15, 15, true));

    visual_container_add(content, page_fieldset_table(registry, nullptr, pbx_text("group_eib_time"), &table));
    visual_object *modes = owning(visual_list_new_box(
        registry, {.binding = {item_binding_free, setter<item_binding_set>, item_binding_get,
                               item_binding_field_name, byte_binding(pool, CFG_EIB_TIME_MODE)},
                   .iterator = visual_list_iter_localized,
                   .argument = localized("cfg_eib_time_mode_val", 0, 1),
                   .per_line = 2}));
    add_label_row(table, "cfg_eib_time_mode", modes);
    // The mode is read from the pool while the page is built, so the interval rows follow the
    // stored mode rather than a choice not yet stored. With mode 0 the time and the date address
    // are each followed by their own interval row; with another mode both intervals are left out.
    int mode = 0;
    pool_get_byte(pool, CFG_EIB_TIME_MODE, &mode, 0);
    add_label_row(
        table, "cfg_eib_time_addr",
        input<eib_address_set, eib_address_get>(registry, kp(pool, CFG_EIB_TIME_ADDRESS, 0), 15, 15, true));
    if (mode == 0)
        add_label_row(table, "cfg_eib_update_interval",
                      input<duration_set, duration_get>(registry, kp(pool, CFG_EIB_TIME_INTERVAL, 0, 0, 3600),
                                                        20, 20, false));
    add_label_row(
        table, "cfg_eib_date_addr",
        input<eib_address_set, eib_address_get>(registry, kp(pool, CFG_EIB_DATE_ADDRESS, 0), 20, 20, true));
    if (mode == 0)
        add_label_row(table, "cfg_eib_update_interval",
                      input<duration_set, duration_get>(registry, kp(pool, CFG_EIB_DATE_INTERVAL, 0, 0, 3600),
                                                        15, 15, false));

    visual_container_add(content,
                         page_fieldset_table(registry, nullptr, pbx_text("group_eib_location"), &table));
    visual_table_add_header_text(table, pbx_text("cfg_eib_location"), nullptr, 1, 255);
    visual_table_add_header_text(table, pbx_text("text_name"), nullptr, 1, 255);
    // The pool counts locations from 0 and the label from 1: element 0 is shown as number 1.
    const int locations = count_of(pool, "#eib_locations");
    for (int l = 0; l < locations; ++l) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, numbered("cfg_eib_location_nr", l + 1).c_str(), "tabcell");
        visual_table_add_cell(row, item_input(registry, pool, CFG_EIB_LOCATION_NAME(l), 24, 24), "tabcell",
                              -1, 0, 1, 1);
    }
}

namespace
{

// Object type -> (label value, group address slot), in page order.
struct address_row {
    int type, label, slot;
};
// The order here is the order on the page and need not follow the slots. An object of type 2 gets
// three rows with labels 0, 5 and 1, stored in slots 0, 2 and 1, so reordering rows is harmless
// while changing a slot number moves stored addresses.
constexpr address_row kAddressRows[] = {{1, 0, 0}, {2, 0, 0}, {2, 5, 2}, {2, 1, 1}, {3, 2, 0},
                                        {3, 3, 1}, {4, 2, 0}, {4, 4, 1}, {5, 6, 0}};

int object_type(cfg_pool *pool, int n)
{
    // The type is a 16-bit number with the low byte first: bytes 02 00 give 2. A missing element
    // or one shorter than two bytes gives 0, which the page treats as an object without a type.
    const cfg_data *e = cfgp_find(pool, CFG_EIB_OBJECT(n));
    return e && e->dl >= 2 ? cfgdata_bytes(e)[0] | cfgdata_bytes(e)[1] << 8 : 0;
}

} // namespace

void eib_objects_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = session_pool(page->navigator);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    const bool v2 = feature(pool, "eib_v2");
    // This limits what the list offers, not what the page can show: an object already stored with
    // type 5 still gets its address rows, because those are chosen by the stored type alone.
    const int last_type = window_type_offered() ? 5 : 4;
    visual_object *table = visual_table_new(registry, "@width:100%", nullptr, -1);
    visual_table_add_header_text(table, pbx_text("cfg_eib_object"), "vistableheader@width:10em", 1, 255);
    visual_table_add_header_text(table, pbx_text("cfg_eib_type_name"), "vistableheader@width:20em", 1, 255);
    visual_table_add_header_text(table, pbx_text("cfg_eib_adresses"), "vistableheader", 1, 255);
    visual_container_add(content, table);
    const int objects = count_of(pool, "#eib_objects");
    for (int n = 0; n < objects; ++n) {
        const int type = object_type(pool, n);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, numbered("cfg_eib_object_nr", n + 1).c_str(), "tabcell");

        visual_object *what = visual_table_new(registry, nullptr, nullptr, -1);
        visual_table_hide_header(what);
        // Part 2 of the object element is the type. The parts used further down are 1 for the
        // name, 3 for the location, 4 for the extra address, 5 and up for the group addresses and
        // 20 for the relay flag.
        visual_object *type_list = owning(drop_down<eib_object_set, eib_object_get>(
            registry, "listelement", kp(pool, CFG_EIB_OBJECT(n), 2), visual_list_iter_localized,
            localized("cfg_eib_object_type_val", 0, last_type)));
        // The remaining widgets of the row depend on the type, so a change posts the form and the
        // page is built anew from the stored type.
        visual_object_set_flag(type_list, VO_SUBMIT_ON_CHANGE, 1);
        add_label_row(what, "cfg_eib_object_type", type_list, "text@width:6em");
        visual_table_add_cell(row, what, "tabcell", -1, 0, 1, 1);
        // Without a type only the type list is useful. The empty cell keeps the row at three cells
        // like the others before the rest is skipped.
        if (type == 0) {
            visual_table_add_text_cell(row, "", "tabcell");
            continue;
        }
        add_label_row(what, "text_name",
                      input<eib_object_set, eib_object_get>(registry, kp(pool, CFG_EIB_OBJECT(n), 1), 24, 24,
                                                            false, name_chars()),
                      "text@width:6em");
        add_label_row(what, "cfg_eib_location",
                      drop_down<eib_object_set, eib_object_get>(registry, "listelement",
                                                                kp(pool, CFG_EIB_OBJECT(n), 3),
                                                                eib_location_list, nullptr),
                      "text@width:6em");
        // The relay box needs the second data version and type 1 or 2. It carries its own label,
        // so it is placed across both columns of the inner table instead of through add_label_row.
        if (v2 && (type == 1 || type == 2)) {
            visual_object *relay = visual_bool_new(
                registry, {.binding = {key_param_binding_free, setter<eib_object_set>, eib_object_get,
                                       key_param_binding_field_name, kp(pool, CFG_EIB_OBJECT(n), 20)}});
            visual_bool_set_label(relay, pbx_text("cfg_eib_relay"));
            visual_table_row *r = visual_table_add_row(what, nullptr);
            visual_table_add_cell(r, relay, nullptr, -1, 0, 2, 1);
        }

        visual_object *addresses = visual_table_new(registry, nullptr, nullptr, -1);
        visual_table_hide_header(addresses);
        for (const address_row &a : kAddressRows) {
            if (a.type != type)
                continue;
            char key[64];
            // The label number becomes two hex digits of the text key: label 5 gives
            // cfg_eib_addr_type_val_0x05.
            std::snprintf(key, sizeof key, "cfg_eib_addr_type_val_0x%.2x", a.label);
            // Slot 0 is part 5, slot 1 part 6 and slot 2 part 7. The slot is also passed by itself
            // as the binding's first extra number.
            add_label_row(addresses, key,
                          input<eib_object_set, eib_object_get>(
                              registry, kp(pool, CFG_EIB_OBJECT(n), 5 + a.slot, a.slot), 15, 15, true),
                          "tabcell@width:10em");
        }
        // This address is part 4 and lies outside the slots, so it cannot come from kAddressRows.
        // Types 3 and 4 do not have it.
        if (type == 1 || type == 2 || type == 5)
            add_label_row(
                addresses, "cfg_eib_addr_type_fb",
                input<eib_object_set, eib_object_get>(registry, kp(pool, CFG_EIB_OBJECT(n), 4), 15, 15, true),
                "tabcell@width:10em");
        visual_table_add_cell(row, addresses, "tabcell", -1, 0, 1, 1);
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

void eib_scenes_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    const bool v2 = feature(pool, "eib_v2");
    // A printed page has no expander. As the toggle is then missing, the objects of every scene
    // are left visible.
    const bool print = registry->print_mode != 0;
    visual_object *table = visual_table_new(registry, "@width:100%", nullptr, -1);
    visual_table_hide_header(table);
    visual_container_add(content, table);
    const int scenes = count_of(pool, "#eib_scenes");
    const int objects_v1 = count_of(pool, "#eib_scene_objects");
    for (int s = 0; s < scenes; ++s) {
        visual_object *scene = visual_table_new(registry, nullptr, nullptr, -1);
        visual_table_hide_header(scene);
        visual_table_add_cell(visual_table_add_row(table, nullptr), scene, nullptr, -1, 0, 1, 1);
        visual_table_row *first = visual_table_add_row(scene, nullptr);
        visual_table_add_text_cell(first, pbx_text("text_name"), "@vertical-align:top");
        visual_table_add_cell(first, item_input(registry, pool, CFG_EIB_SCENE_NAME(s), 14, 24), nullptr, -1,
                              0, 1, 1);
        visual_table_add_cell(first,
                              number_chooser_list(registry, item_binding_free, setter<item_binding_set>,
                                                  item_binding_get, item_binding_field_name,
                                                  byte_binding(pool, CFG_EIB_SCENE_SUBSCRIBER(s)), 0x8000, 1,
                                                  nullptr, -1),
                              nullptr, -1, 0, 1, 1);
        visual_object *expander = nullptr;
        if (!print) {
            char variable[64];
            // The scene number is part of the variable name, so each scene keeps its own open or
            // closed state.
            std::snprintf(variable, sizeof variable, "eib_scene_expander_%i", s);
            expander = visual_nav_button_new(
                registry, {.class_style = "toolbtn@width:7em", .label = pbx_text("text_more_options")});
            visual_nav_button_set_toggle(expander, variable, pbx_text("text_less_options"), nullptr);
            visual_nav_button_set_tooltip(expander, pbx_text("text_expander"));
            visual_object_set_ajax(expander, 1);
            visual_table_add_cell(first, expander, nullptr, -1, 0, 1, 1);
        }

        visual_object *objects = nullptr;
        if (v2) {
            objects = visual_container_new(registry, nullptr, nullptr);
            visual_object *view = mvc_table_view_new(registry);
            visual_object_set_text(view, "vistable");
            // New entries come from the separate list below, so the view's own button is switched
            // off. The remove buttons are left as they are, in contrast to the actors page.
            mvc_table_view_of(view)->flags &= ~(MVC_ROW_HEADER | MVC_NEW_BUTTON);
            mvc_view_set_delegate(view, mvc_delegate_of_view(view, &scene_delegate_class, scene_editor));
            // The model covers one scene, so the loop creates a model and a view for each. It is
            // kept in a variable because the list for new objects is connected to it further down.
            mvc_model *model = eib_scene_model_new(&view->base, pool, s);
            mvc_view_set_model(view, model);
            visual_container_add(objects, view);
            visual_object *add = visual_list_new(
                registry, {.class_style = "listelement@margin:4px",
                           .binding = {nullptr, new_object_set, new_object_get, nullptr, nullptr},
                           .iterator = new_scene_object_entries});
            visual_list_set_ajax_submit(add);
            visual_list_set_strict(add);
            visual_object_set_ajax(add, 1);
            // Choosing a kind sends it to the model, which adds the entry. This connection is what
            // creates the object, as the list's own setter does nothing.
            s_object_connect(&add->base, "selected", &model->base, "add_entry");
            visual_container_add(objects, add);
        } else {
            objects = visual_table_new(registry, nullptr, nullptr, -1);
            visual_table_set_empty_class(objects, "tabcell");
            for (const char *key : {"cfg_eib_scene_object", "cfg_eib_scene_object_type",
                                    "cfg_eib_scene_object_addr", "cfg_eib_scene_object_value"})
                visual_table_add_header_text(objects, pbx_text(key), nullptr, 1, 255);
            for (int j = 0; j < objects_v1; ++j) {
                // In the first data version an object is found by two numbers: ugrp is 5 plus the
                // object's position and the index is the scene. Object 0 of scene 2 is thus ugrp
                // 5, index 2. Parts 10, 11 and 12 are its kind, address and value.
                const int ugrp = 5 + j;
                const cfg_data *e = cfgp_find(pool, CFG_EIB_SCENE_GROUP, ugrp, s);
                // Decoded like object_type: low byte first, and 0 when the element is missing or
                // too short.
                const int kind = e && e->dl >= 2 ? cfgdata_bytes(e)[0] | cfgdata_bytes(e)[1] << 8 : 0;
                visual_table_row *row = visual_table_add_row(objects, nullptr);
                visual_table_add_text_cell(row, numbered("cfg_eib_object_nr", j + 1).c_str(),
                                           "tabcell@width:10em");
                visual_object *kinds = drop_down<eib_short_set, eib_short_get>(
                    registry, "listelement", kp(pool, CFG_EIB_SCENE_GROUP, ugrp, s, 10),
                    eib_scene_function_list, nullptr);
                // The address list and the value editor below are built for the stored kind, so a
                // change has to be posted before they can match it.
                visual_object_set_flag(kinds, VO_SUBMIT_ON_CHANGE, 1);
                visual_table_add_cell(row, kinds, nullptr, -1, 0, 1, 1);
                visual_table_add_cell(
                    row,
                    text_combo(registry, key_param_binding_free, setter<eib_short_set>, eib_short_get,
                               key_param_binding_field_name, kp(pool, CFG_EIB_SCENE_GROUP, ugrp, s, 11),
                               eib_group_address_list,
                               reinterpret_cast<void *>(static_cast<std::intptr_t>(kind << 24)), 10),
                    nullptr, -1, 0, 1, 1);
                // A kind without a value editor gives nullptr; the row then ends after the
                // address, and the binding has already been freed by value_editor.
                if (visual_object *value = value_editor(
                        registry, kind, false, key_param_binding_free, setter<eib_short_set>, eib_short_get,
                        key_param_binding_field_name, kp(pool, CFG_EIB_SCENE_GROUP, ugrp, s, 12)))
                    visual_table_add_cell(row, value, nullptr, -1, 0, 1, 1);
            }
        }
        visual_object_set_ajax(objects, 1);
        if (expander) {
            // The signal reports later toggles only, so the starting state has to be taken from
            // the button here. Without this line a closed scene would show its objects until the
            // first click.
            visual_object_set_visible(objects, visual_nav_button_is_toggled(expander));
            s_object_connect(&expander->base, "toggled", &objects->base, "set_visible");
        }
        visual_table_row *second = visual_table_add_row(scene, nullptr);
        // The objects take the width of four cells, matching the row above: label, name,
        // subscriber number and expander.
        visual_table_add_cell(second, objects, nullptr, -1, 0, 4, 1);
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

void eib_actors_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = session_pool(page->navigator);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    visual_object *view = mvc_table_view_new(registry);
    visual_object_set_text(view, "vistable");
    // Clears the new and the remove button as well as the row header, so this view offers neither
    // adding nor removing actors; their settings are edited in place through actor_editor.
    mvc_table_view_of(view)->flags &= ~(MVC_ROW_HEADER | MVC_NEW_BUTTON | MVC_REMOVE_BUTTONS);
    mvc_view_set_delegate(view, mvc_delegate_of_view(view, &actor_delegate_class, actor_editor));
    mvc_view_set_model(view, eib_actor_model_new(&view->base, pool));
    visual_container_add(content, view);
}

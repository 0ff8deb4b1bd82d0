/*
 * Supplies the PBX editor pages with lookups that tolerate absent data and with widgets tied to
 * one pool element. A page starts from its navigator's session pool, and features, limits and user
 * rights are then read from that pool; with a null pool those checks answer zero or false. The
 * widget builders create a fresh binding and hand it over together with the functions that free,
 * set, get and name it, so values are read and stored through the binding and not by code here.
 * The functions keep no state of their own between calls.
 */
#include "server/pbxpages/components/editor_kit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/tools.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace editor_kit
{

// Null when the page or its navigator is absent; the feature, value, rights and count lookups
// below accept that null.
cfg_pool *page_pool(navigator_page *page)
{
    return page && page->navigator ? session_pool(page->navigator) : nullptr;
}

visual_object *page_start(navigator_page *page, visual_registry *registry)
{
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    return content;
}

// Without a localizer the key itself comes back, so the result may point into the caller's own
// buffer and must not outlive it.
const char *text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

bool feature(cfg_pool *pool, const char *name)
{
    return pool && pool->pbx_features && variables_get_int(pool->pbx_features, name) != 0;
}

// A missing or negative value reads as 0, so callers can use the result as a count or limit.
int pool_value(cfg_pool *pool, const char *name)
{
    return pool && pool->pbx_values ? std::max(0, variables_get_int(pool->pbx_values, name)) : 0;
}

// A null pool is refused, while a pool without a user passes.
bool is_admin(cfg_pool *pool)
{
    // The server's own pools carry no user and are not limited.
    return pool && (!pool->user || user_is_admin(pool->user));
}

int nav_int(navigator_object *navigator, const char *name, int absent)
{
    // Presence is tested separately because a stored 0 must stay distinct from a variable that was
    // never set; only the latter gives the absent value.
    if (!navigator || !navigator->vars || !variables_get(navigator->vars, name))
        return absent;
    return variables_get_int(navigator->vars, name);
}

void nav_set_int(navigator_object *navigator, const char *name, int value)
{
    if (navigator && navigator->vars)
        variables_set_int(navigator->vars, name, value);
}

int byte_at(cfg_pool *pool, int ogrp, int ugrp, int index, int absent)
{
    // The result starts as the absent value, so it is defined even if the call below leaves it
    // untouched.
    int value = absent;
    pool_get_byte(pool, ogrp, ugrp, index, &value, absent);
    return value;
}

// The number travels in the pointer itself: nothing is allocated or freed, and the receiver must
// cast it back through intptr_t and never dereference it.
void *int_arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

std::string numbered(const char *key, int number)
{
    char out[256];
    format_number_text(text(key), number, out, sizeof out);
    return out;
}

// The value becomes at least two lower-case hex digits: prefix "text_on_val" with 1 gives the key
// "text_on_val_0x01", and 255 ends in "0xff". Keys are cut at 95 characters, so prefixes must stay
// well below that.
std::string keyed_text(const char *prefix, unsigned value)
{
    char key[96];
    std::snprintf(key, sizeof key, "%s_0x%.2x", prefix, value);
    // When no localizer exists, text returns the local key buffer; converting to a string here
    // copies it before the buffer goes out of scope.
    return text(key);
}

// Only the key is looked up in the texts; the detail is passed on as given.
void input_error(const char *key, const char *detail)
{
    error_log_add(current_error_log, ERROR_LOG_ERROR, text(key), detail, 0);
}

int first_subscriber(cfg_pool *pool)
{
    return pool && pool->description ? pool->description->first_subscriber : 0;
}

int subscriber_count(cfg_pool *pool)
{
    // The count from the description is forced into 0 to PBX_SUBSCRIBERS, so a loop over it cannot
    // exceed that bound whatever the description holds.
    return pool && pool->description ? std::clamp(pool->description->subscriber_count, 0, PBX_SUBSCRIBERS)
                                     : 0;
}

bool may_see(cfg_pool *pool, int subscriber)
{
    // A pool without a user sees every subscriber, a null pool none.
    if (!pool || !pool->user)
        return pool != nullptr;
    // The "phone" right lists extension numbers, not subscriber indexes, so the index is converted
    // before the comparison.
    return user_right_has_value(pool->user, "phone", subscriber_to_extension(pool, subscriber)) != 0;
}

// The offset counts only while the "dekade" feature is on, and a missing or empty element means 0.
// With extension 11 and a stored byte of 20 the result is 31; with the feature off it stays 11.
int decade_number(cfg_pool *pool, int subscriber)
{
    int decade = 0;
    if (feature(pool, "dekade")) {
        const cfg_data *e = cfgp_find(pool, CFG_NUMBER_OFFSET);
        decade = e && e->dl >= 1 ? cfgdata_bytes(e)[0] : 0;
    }
    return subscriber_to_extension(pool, subscriber) + decade;
}

namespace
{

// Makes a new binding for each widget; the builders pair it with item_binding_free, so one binding
// must not be shared between two widgets.
item_binding *item(cfg_pool *pool, int ogrp, int ugrp, int index, item_kind kind)
{
    return new_item_binding(pool, ogrp, ugrp, index, kind, 0, 0, 0, nullptr);
}

// Counterpart of item for values that are one part of an element; it has to be paired with the
// key_param_binding functions and never with the item ones.
key_param_binding *param(cfg_pool *pool, int ogrp, int ugrp, int index, int part)
{
    return new_key_param_binding(pool, ogrp, ugrp, index, part, 0, 0);
}

} // namespace

visual_object *item_check(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int index, item_kind kind, int on, int off)
{
    // The item converter returns an int, but the widget expects a setter returning void; as_setter
    // drops that result, so a refused change is not reported through this call.
    return visual_bool_new(registry,
                           {.class_style = class_style,
                            .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                        item_binding_field_name, item(pool, ogrp, ugrp, index, kind)},
                            .on_value = on,
                            .off_value = off});
}

visual_object *item_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                         int ugrp, int index, item_kind kind, visual_list_iterator entries, void *argument)
{
    return visual_list_new(registry,
                           {.class_style = class_style,
                            .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                        item_binding_field_name, item(pool, ogrp, ugrp, index, kind)},
                            .iterator = entries,
                            .argument = argument});
}

visual_object *item_box(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                        item_kind kind, visual_list_iterator entries, void *argument)
{
    return visual_list_new_box(registry,
                               {.class_style = "listelement",
                                .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                            item_binding_field_name, item(pool, ogrp, ugrp, index, kind)},
                                .iterator = entries,
                                .argument = argument});
}

visual_object *param_check(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                           int ugrp, int index, int part, widget_binding_setter set,
                           widget_binding_getter get, int on, int off)
{
    // Unlike the item widgets, the caller chooses the converters. The setter and getter must agree
    // on how they read the same part, or the box would show something other than what it stores.
    return visual_bool_new(registry,
                           {.class_style = class_style,
                            .binding = {key_param_binding_free, set, get, key_param_binding_field_name,
                                        param(pool, ogrp, ugrp, index, part)},
                            .on_value = on,
                            .off_value = off});
}

visual_object *param_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int index, int part, widget_binding_setter set, widget_binding_getter get,
                          visual_list_iterator entries, void *argument)
{
    return visual_list_new(registry,
                           {.class_style = class_style,
                            .binding = {key_param_binding_free, set, get, key_param_binding_field_name,
                                        param(pool, ogrp, ugrp, index, part)},
                            .iterator = entries,
                            .argument = argument});
}

visual_object *param_box(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                         int ugrp, int index, int part, widget_binding_setter set, widget_binding_getter get,
                         visual_list_iterator entries, void *argument, int per_line, int width)
{
    return visual_list_new_box(registry,
                               {.class_style = class_style,
                                .binding = {key_param_binding_free, set, get, key_param_binding_field_name,
                                            param(pool, ogrp, ugrp, index, part)},
                                .iterator = entries,
                                .argument = argument,
                                .per_line = per_line,
                                .width = width});
}

visual_object *param_input(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                           int ugrp, int index, int part, widget_binding_setter set,
                           widget_binding_getter get, int size, int maxlength)
{
    return visual_input_new(registry,
                            {.class_style = class_style,
                             .binding = {key_param_binding_free, set, get, key_param_binding_field_name,
                                         param(pool, ogrp, ugrp, index, part)},
                             .size = size,
                             .maxlength = maxlength});
}

void *keyed_range_arg(const char *prefix, int first, int last)
{
    auto *arg = static_cast<visual_list_localized_arg *>(jx_calloc(sizeof(visual_list_localized_arg)));
    // Only the prefix pointer is stored, not its characters, so the prefix must live as long as
    // the record; a string literal does.
    arg->prefix = prefix;
    arg->first = first;
    arg->last = last;
    arg->image = nullptr;
    arg->loc = setup_texts();
    return arg;
}

visual_table_row *subscriber_row(visual_object *table, cfg_pool *pool, int subscriber)
{
    return visual_table_add_row(table, subscriber_display_text(pool, subscriber).c_str());
}

void empty_cell(visual_table_row *row, const char *class_style)
{
    visual_table_add_text_cell(row, "", class_style);
}

void add_cell(visual_table_row *row, visual_object *widget, const char *class_style, int width, int align,
              int colspan)
{
    visual_table_add_cell(row, widget, class_style, width, align, colspan, 1);
}

// Null counts as fitting. Otherwise the text is filtered down to the allowed characters and
// compared with the original, so a single character outside the set refuses it. The length limit
// is inclusive and counts characters, not bytes.
bool text_fits(const char *text, const char *allowed, int maxlength)
{
    if (!text)
        return true;
    const int utf8 = web_texts_utf8();
    char *kept = string_keep_chars(text, allowed, utf8);
    // The comparison must happen before the filtered copy is freed; a null copy counts as a
    // mismatch.
    const bool same = kept && std::strcmp(kept, text) == 0;
    jx_free(kept);
    if (!same)
        return false;
    int characters = 0;
    // In UTF-8, continuation bytes (binary 10xxxxxx) are skipped: an a-umlaut stored as C3 A4
    // counts once, because only C3 passes the test. In Latin-1 each byte is one character.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c)
        if (!utf8 || (*c & 0xC0) != 0x80)
            ++characters;
    return characters <= maxlength;
}

} // namespace editor_kit

// Small pieces the PBX editors share: the session's pool of a page, the
// "pbx" texts, feature and value lookups, the subscriber walk with the
// user's visibility rule, and widgets bound to one pool element.  Every
// binding made here carries the pool, so every write runs through the
// converters and with them through the pool's access check.
#pragma once

#include <cstdint>
#include <string>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"

struct cfg_pool;
struct navigator_page;
struct navigator_object;
struct visual_registry;
struct visual_table_row;

namespace editor_kit
{

// Converters tell whether they changed something; widgets want void.
template <int (*F)(void *, const void *, int)> void as_setter(void *binding, const void *value, int size)
{
    F(binding, value, size);
}

cfg_pool *page_pool(navigator_page *page);
// The frame of a configuration page with its help box; the container for
// the page's content.
visual_object *page_start(navigator_page *page, visual_registry *registry);
const char *text(const char *key);
bool feature(cfg_pool *pool, const char *name);
int pool_value(cfg_pool *pool, const char *name);
// The first byte of an element, absent when there is none.
int byte_at(cfg_pool *pool, int ogrp, int ugrp, int index, int absent = 0);
// A number as the list iterators' and click callbacks' argument.
void *int_arg(int value);
bool is_admin(cfg_pool *pool);
int nav_int(navigator_object *navigator, const char *name, int absent);
void nav_set_int(navigator_object *navigator, const char *name, int value);
// The text of the key made by "%s_0x%.2x" of prefix and value.
std::string keyed_text(const char *prefix, unsigned value);
// The text of the key with its one "%i"/"%d" replaced by the number.
std::string numbered(const char *key, int number);
// A refused input: the user sees the reason in the page's error box.
void input_error(const char *key, const char *detail);

// The subscriber walk: F and the number of subscribers (none without a
// description), and whether the pool's user may see subscriber s.
int first_subscriber(cfg_pool *pool);
int subscriber_count(cfg_pool *pool);
bool may_see(cfg_pool *pool, int subscriber);
// Extension number plus the decade offset, as "(n)" labels show it.
int decade_number(cfg_pool *pool, int subscriber);

// Widgets over item bindings (of the kind the element holds).
visual_object *item_check(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int index, item_kind kind, int on = 1, int off = 0);
visual_object *item_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                         int ugrp, int index, item_kind kind, visual_list_iterator entries, void *argument);
visual_object *item_box(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                        item_kind kind, visual_list_iterator entries, void *argument);
// Widgets over key-parameter bindings with a converter pair.
visual_object *param_check(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                           int ugrp, int index, int part, widget_binding_setter set,
                           widget_binding_getter get, int on, int off);
visual_object *param_drop(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int index, int part, widget_binding_setter set, widget_binding_getter get,
                          visual_list_iterator entries, void *argument);
visual_object *param_box(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                         int ugrp, int index, int part, widget_binding_setter set, widget_binding_getter get,
                         visual_list_iterator entries, void *argument, int per_line, int width);
visual_object *param_input(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                           int ugrp, int index, int part, widget_binding_setter set,
                           widget_binding_getter get, int size, int maxlength);

// A new key-range record (prefix, range, the "pbx" texts) for
// visual_list_iter_localized; the list that gets it must own it
// (visual_list_own_iterator_arg).
void *keyed_range_arg(const char *prefix, int first, int last);

// A new row of the table named by the subscriber's display text, the name
// the table's row-copy dialog lists it by.
visual_table_row *subscriber_row(visual_object *table, cfg_pool *pool, int subscriber);
void empty_cell(visual_table_row *row, const char *class_style = "tabcell");
void add_cell(visual_table_row *row, visual_object *widget, const char *class_style = "tabcell",
              int width = -1, int align = 0, int colspan = 1);

// Text checks of the editors' free inputs: every character from the set
// (Latin-1) and at most maxlength of them.
bool text_fits(const char *text, const char *allowed, int maxlength);

} // namespace editor_kit

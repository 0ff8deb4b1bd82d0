/*
 * Builds five expert settings pages and handles the clicks that create or delete a line access
 * list. The access list, world clock and diagnosis pages read the page's pool and stop after the
 * bare frame when there is none; the other two leave their content to shared editors. Inputs are
 * bound to pool elements, so an edited value reaches the pool through its binding and not through
 * code in the page builder. The access list buttons work differently: each carries an entry index
 * and a create-or-delete mark packed into one integer, which the click handler hands to
 * acl_entry_set.
 */
#include "server/pbxpages/access_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_diagnosis.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/tam_editor.h"
#include "server/pbxpages/components/timer_editors.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_multilist.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

using editor_kit::numbered;

constexpr int ACL_NAME_LENGTH = 10;
constexpr int CITY_LENGTH = 15;
// Line choices of an access list: every line and "others".
constexpr int ACL_LINE_CHOICES = 0xFF0010;

// A text element that takes only names of the PBX's length: a longer text
// or one with other characters is refused and the element keeps its text.
// The input itself filters nothing, so a stored name the page cannot take
// is shown (escaped) and left alone unless the user changes it.
template <int Length> void checked_name_set(void *binding, const void *value, int size)
{
    // A null value is checked as an empty text, but the binding below still receives the original
    // pointer and size.
    const char *posted = value ? static_cast<const char *>(value) : "";
    if (!text_fits(posted, name_chars(), Length)) {
        // The length alone picks the message: 10 means an access list name, any other length a
        // city. A third kind of name, or a city field of length 10, would need its own way to
        // choose.
        input_error(Length == ACL_NAME_LENGTH ? "text_acl_name_refused" : "text_wtc_city_refused", posted);
        return;
    }
    item_binding_set(binding, value, size);
}

// The CFG_ macros at the call sites expand to ogrp, ugrp and index together. The maxlength only
// limits typing in the browser, so the setter checks the posted text against the same Length
// again.
template <int Length>
visual_object *name_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return visual_input_new(registry,
                            {.binding = {item_binding_free, checked_name_set<Length>, item_binding_get,
                                         item_binding_field_name, text_binding(pool, ogrp, ugrp, index)},
                             .size = Length,
                             .maxlength = Length});
}

// The string from pool_get_string belongs to the caller, so it is copied and then released with
// jx_free. A null result becomes an empty text, which the access list page takes as a free entry.
std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *value = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &value);
    std::string out = value ? value : "";
    jx_free(value);
    return out;
}

// The cap of 255 bounds the index, so that it fits the high half of the packed click value and its
// one-based number has at most three digits, which acl_default_name depends on.
int acl_count(cfg_pool *pool)
{
    return std::min(pool_value(pool, "#acl"), 0xFF);
}

// The button's user data is the packed integer itself made into a pointer by int_arg; it is never
// dereferenced, only turned back into the number.
void acl_entry_click(navigator_object *navigator, void *value)
{
    acl_entry_set(navigator, static_cast<int>(reinterpret_cast<std::intptr_t>(value)));
}

// Serves both the PBX's own zone and the zones of the cities. The element is bound as a signed
// word, and the choices come from time_zone_list.
visual_object *zone_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return visual_list_new(
        registry, {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                               item_binding_field_name, signed_word_binding(pool, ogrp, ugrp, index)},
                   .iterator = time_zone_list});
}

// A new list's name.  It must fit the name field, or the page would show a
// cut name while the whole one goes to the PBX: a translation too long for
// the field keeps its number and as much of its words as fits.
std::string acl_default_name(int i)
{
    // Must stay equal to the length of the name field, since a default name is written to the pool
    // without passing checked_name_set.
    constexpr std::size_t limit = ACL_NAME_LENGTH;
    std::string name = numbered("text_acl_def", i + 1);
    if (name.size() <= limit)
        return name;
    // For i = 11 and a text giving "Access list 12", the 14 characters exceed 10. The words before
    // the first digit are cut to 10 - 2 - 1 = 7, "Access ", the trailing blank goes, and the
    // result is "Access 12". With at most three digits the subtraction cannot fall below zero.
    const std::string number = std::to_string(i + 1);
    std::string words = name.substr(0, name.find_first_of("0123456789"));
    words.resize(std::min(words.size(), limit - number.size() - 1));
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    // A text that starts with the number leaves no words, so the name is the bare number.
    return words.empty() ? number : words + " " + number;
}

} // namespace

void acl_entry_set(navigator_object *navigator, int value)
{
    cfg_pool *pool = navigator ? session_pool(navigator) : nullptr;
    // A value of 196609 is 3 * 65536 + 1: entry 3 is written as a new list and its default name
    // carries the number 4. A value of 131072 clears entry 2. The other entries keep their index,
    // so a deletion leaves a gap that a later new list can fill.
    const int i = (value >> 16) & 0xFFFF;
    if (!pool || i >= acl_count(pool))
        return;
    // The defaults are written before the name, so the name set below is the one that remains.
    default_acl_entry(pool, i, 0);
    const std::string name = (value & 0xFFFF) ? acl_default_name(i) : "";
    pool_set_string(pool, CFG_ACL_NAME(i), name.c_str(), 0);
}

// Shows one row per named entry and, below the table, a button for a new list. The buttons are
// left out when the page is printed.
void profi_acl_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    const bool printing = registry->print_mode != 0;
    visual_object *box = visual_container_new(registry, "@text-align:left", nullptr);
    visual_container_add(content, box);
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_width(table, -100);
    visual_table_enable_copy(table, 0, visual_registry_localizer());
    visual_table_add_header_text(table, text("cfg_name"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_acl_members"), nullptr, 2, 255);
    visual_container_add(box, table);

    // The loop uses the same capped count as acl_entry_set, so a button made here names an entry
    // that the handler accepts.
    const int entries = acl_count(pool);
    const int members = pool_value(pool, "#acl_line_entries");
    // Stays -1 when every entry has a name; the button for a new list is then not shown.
    int free_entry = -1;
    for (int i = 0; i < entries; ++i) {
        const std::string name = element_text(pool, CFG_ACL_NAME(i));
        if (name.empty()) {
            if (free_entry < 0)
                free_entry = i;
            continue;
        }
        // The copy dialog names its rows by the list's name.
        visual_table_row *row = visual_table_add_row(table, name.c_str());
        add_cell(row, name_input<ACL_NAME_LENGTH>(registry, pool, CFG_ACL_NAME(i)), "tabcell@width:12em");
        visual_object *lines = visual_multilist_new(
            registry, {.binding = {key_param_binding_free, as_setter<acl_list_set>, acl_list_get,
                                   key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_ACL_LINES(i), 0, 0, 0)},
                       .iterator = line_list,
                       .argument = int_arg(ACL_LINE_CHOICES),
                       .max_chosen = members});
        visual_object_set_ajax(lines, 1);
        add_cell(row, lines);
        if (!printing) {
            char id[32];
            // The entry index makes the button's id unique within the page. The low half of its
            // click value is zero, which asks for deletion.
            std::snprintf(id, sizeof id, "del_acl_%i", i);
            visual_object *remove = visual_nav_button_new(registry, {.class_style = "flatbtn",
                                                                     .label = "",
                                                                     .image = "/images/delete_sm_off.gif",
                                                                     .id = id,
                                                                     .target = page->name,
                                                                     .click = acl_entry_click,
                                                                     .user_data = int_arg(i << 16)});
            visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
            add_cell(row, remove, "tabcell@width:2em");
        }
    }
    // With entries 0 and 1 named and 2 free, the click value is 2 * 65536 + 1 = 131073. The added
    // 1 is what separates creating from deleting.
    if (!printing && free_entry >= 0)
        visual_container_add(box,
                             visual_nav_button_new(registry, {.label = text("text_add_acl"),
                                                              .image = "/images/new_off.gif",
                                                              .id = "add_acl",
                                                              .target = page->name,
                                                              .click = acl_entry_click,
                                                              .user_data = int_arg((free_entry << 16) + 1)}));
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_tam_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    visual_container_add(content, tam_editor(page, registry));
}

int profi_tam_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    // The pool is tested first, so feature and tam_count are not called without one.
    return pool && feature(pool, "tam") && tam_count(pool) > 0 ? 1 : 0;
}

void profi_world_clock_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    visual_object *table = visual_table_new(registry, nullptr, "profi_lcr", 0);
    visual_table_set_width(table, -100);
    // The empty key stands for a blank heading over the column of zone labels and is not looked up
    // as a text.
    for (const char *key : {"", "cfg_wtc_city", "cfg_wtc_diff"})
        visual_table_add_header_text(table, key[0] ? text(key) : "", nullptr, 1, 255);
    visual_container_add(content, table);

    visual_table_row *row = visual_table_add_row(table, nullptr);
    add_cell(row, visual_text_new(registry, nullptr, text("cfg_wtc_zone_local"), 0));
    // The PBX's own zone has no city; the blank cell keeps its zone list in the same column as
    // those of the cities.
    add_cell(row, visual_text_new(registry, nullptr, "", 0));
    add_cell(row, zone_list(registry, pool, CFG_WORLD_CLOCK_OPTION));
    // The elements count from 0 and the labels from 1, so city element 0 is shown as zone 1.
    for (int n = 0; n < 4; ++n) {
        row = visual_table_add_row(table, nullptr);
        add_cell(row, visual_text_new(registry, nullptr, numbered("cfg_wtc_zone_nr", n + 1).c_str(), 0));
        add_cell(row, name_input<CITY_LENGTH>(registry, pool, CFG_WORLD_CLOCK_CITY(n)));
        add_cell(row, zone_list(registry, pool, CFG_WORLD_CLOCK_OFFSET(n)));
    }
}

void profi_wakeup_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    visual_container_add(content, wakeup_editor(page, registry));
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_diagnosis_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = page_start(page, registry);
    visual_object *layout = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_container_add(content, layout);
    // This return comes before the fragment is allocated, so nothing has to be freed here.
    if (!pool || !pool->description)
        return;
    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    // pbx_diagnosis_text escapes every text it takes from the pool; only
    // the system's own language texts carry markup.
    safestring *fragment = safestring_new(256, 256);
    // Subscriber 0 is skipped while the end stays the same: with first = 0 and count = 8 the loop
    // covers 1 to 7.
    for (int s = first == 0 ? 1 : first; s < first + count; ++s) {
        if (subscriber_kind_of(pool, s) == 0x8000)
            continue;
        visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0,
                               pbx_user_cell(page, registry, s, 1), "tabcell");
        // One buffer serves all extensions; without the clear, each explanation would also hold
        // those before it.
        safestring_clear(fragment);
        pbx_diagnosis_text(pool, s, fragment);
        visual_object *explained = visual_text_new(registry, "tabcell", safestring_cstr(fragment), 0);
        // Raw output lets the markup of the language texts through. It depends on the escaping
        // done by pbx_diagnosis_text, so a text added to the fragment here would have to be
        // escaped first.
        visual_text_set_raw(explained, 1);
        visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0, explained, "diag");
    }
    safestring_free(fragment);
}

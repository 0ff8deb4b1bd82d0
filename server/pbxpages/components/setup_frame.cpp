/*
 * Builds the layout shared by configuration pages and the small blocks that go into it. A page
 * first gets its content container from the frame, which has already placed it in the registered
 * layout, and then fills it with choosers and cells. The cell builders take the configuration pool
 * from the page's navigator, read the subscriber, port, slot or unit from it, and return a
 * finished visual object that the caller has to add. Number texts pass through one formatter that
 * replaces a placeholder by search instead of using the language text as a printf format.
 */
#include "server/pbxpages/components/setup_frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// Falls back to the key when there is no language table, so the cells can still be built.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// Null for a missing page or navigator. The cell builders test for it and then show less, or
// return nothing in the slot's case.
cfg_pool *pool_of(navigator_page *page)
{
    return page && page->navigator ? session_pool(page->navigator) : nullptr;
}

// A picture with an empty alternative text.
visual_object *picture(visual_registry *registry, const char *url)
{
    html_object *img = html_new("img", nullptr, nullptr, 0);
    html_set_attr(img, "src", url ? url : "");
    html_set_attr(img, "alt", "");
    return visual_generic_new(registry, nullptr, img);
}

// Writes into a fixed buffer of 256 bytes, so a longer language text is cut by format_number_text.
std::string user_number_text(int number)
{
    char buffer[256];
    format_number_text(pbx_text("cfg_user_nr"), number, buffer, sizeof buffer);
    return buffer;
}

} // namespace

void format_number_text(const char *text, int number, char *out, std::size_t size)
{
    // A null text counts as empty and gives an empty result.
    std::string result = text ? text : "";
    // "%i" is looked for first and "%d" only if there is none; the break keeps it to one
    // replacement. With number 21, "User %i" becomes "User 21", and a text without a placeholder
    // comes out unchanged.
    for (const char *conversion : {"%i", "%d"}) {
        std::size_t at = result.find(conversion);
        if (at != std::string::npos) {
            result.replace(at, 2, std::to_string(number));
            break;
        }
    }
    // The text is passed as an argument to "%s", so a percent sign left in it is plain output. The
    // result is cut to size, including the terminating zero.
    std::snprintf(out, size, "%s", result.c_str());
}

std::string subscriber_display_text(cfg_pool *pool, int subscriber)
{
    // The safestring belongs to this function; its text is copied into the std::string before it
    // is freed, so the result does not depend on it.
    safestring *out = safestring_new(64, 64);
    extension_display_name(pool, subscriber, out, 1);
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

visual_object *make_setup_page_frame(navigator_page *page, visual_registry *registry, int menu_flag)
{
    // When printing there is no menu at all, so menu_flag has no effect. The content container is
    // already in the registered layout when it is returned, and the caller must not add it to the
    // registry again.
    if (registry->print_mode) {
        visual_object *content = visual_container_new(registry, nullptr, nullptr);
        visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
        visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0, content, "textb");
        visual_registry_add(registry, panes);
        return content;
    }
    visual_object *menu = visual_container_new(registry, nullptr, nullptr);
    visual_object *content = visual_container_new(registry, nullptr, nullptr);
    visual_object *panes = visual_layout_new(registry, "@margin-top:2px;height:100%", -100, "panes");
    visual_layout_set_cellpadding(panes, 0);
    visual_layout_set_cellspacing(panes, 4);
    visual_layout_row *row = visual_layout_add_row(panes);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, menu, nullptr);
    visual_layout_add_cell(row, -100, -1, 1, 1, 8, content, "cfgframe");
    visual_registry_add(registry, panes);
    // The page named "top" builds the menu from itself and other pages take it from their parent.
    // An unnamed page is treated like one that is not "top".
    const bool own = page->name && std::strcmp(page->name, "top") == 0;
    visual_object *page_menu =
        own ? page_menu_of_page(page, registry, "pagemenu", "profi_sidebar", menu_flag)
            : page_menu_of_parent(page, registry, "pagemenu", "profi_sidebar", menu_flag);
    // Without a menu the left cell stays empty and the frame keeps its two columns.
    if (page_menu)
        visual_container_add(menu, page_menu);
    return content;
}

visual_object *setup_helpbox(navigator_page *page, visual_registry *registry)
{
    localizer *texts = setup_texts();
    return page_helpbox(page, registry, page_help_glossary(),
                        texts ? localize(texts, "text_help") : "text_help");
}

namespace
{

// The chooser's text conversion with the list's own filter.
int chooser_parse(const char *text, int, void *filter, void *binding, int)
{
    // The list's own integer arguments are dropped and zeros passed on; the filter is the one that
    // chooser_entries lists by, so typing and listing follow the same selection.
    return typed_number_value(text, 0, filter, binding, 0);
}

int chooser_entries(visual_list_entry *entry, void *filter, void *binding)
{
    return subscriber_list(entry, filter, binding);
}

} // namespace

visual_object *number_chooser_list(visual_registry *registry, widget_binding_free free,
                                   widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                                   void *binding, int kind_mask, int flags, int (*predicate)(cfg_pool *, int),
                                   int width)
{
    // A new filter is made per list because visual_list_own_iterator_arg below hands it over. It
    // must not be shared between lists or freed here.
    number_filter *filter = new_number_filter(kind_mask, flags, predicate);
    visual_object *list = visual_list_new_combo(registry, {.binding = {free, set, get, id, binding},
                                                           .iterator = chooser_entries,
                                                           .argument = filter,
                                                           .per_line = 150,
                                                           .width = width,
                                                           .input_size = 18,
                                                           .input_maxlength = 19,
                                                           .parse = chooser_parse});
    visual_list_own_iterator_arg(list);
    visual_list_set_height(list, 200);
    visual_object_set_ajax(list, 1);
    return list;
}

const char *slot_row_class(cfg_pool *pool, int slot)
{
    // Slot -1 and a null pool are ruled out before slot_attributes is called; the order of the
    // tests matters.
    return slot != -1 && pool && (slot_attributes(pool, slot) & 0x40) ? "slotodd" : "sloteven";
}

visual_object *pbx_user_cell(navigator_page *page, visual_registry *registry, int subscriber, int mode)
{
    cfg_pool *pool = pool_of(page);
    visual_object *cell = visual_container_new(registry, nullptr, nullptr);
    // Without a pool the picture for kind 0 is used, and the cell ends after it.
    const std::uint32_t kind = pool ? subscriber_kind_of(pool, subscriber) : 0;
    visual_container_add(cell, picture(registry, user_kind_icon(kind)));
    if (mode == -1 || !pool)
        return cell;
    std::string text;
    if (mode == 1) {
        text = subscriber_display_text(pool, subscriber);
    } else {
        // The PBX's number offset is added to the extension: extension 11 with an offset of 10
        // shows 21. Without a description the offset is 0.
        int offset = pool->description ? pool->description->number_offset : 0;
        text = user_number_text(subscriber_to_extension(pool, subscriber) + offset);
    }
    visual_container_add(cell, visual_text_new(registry, nullptr, text.c_str(), 0));
    return cell;
}

visual_object *pbx_port_cell(navigator_page *page, visual_registry *registry, int port, int with_name)
{
    cfg_pool *pool = pool_of(page);
    visual_object *cell = visual_container_new(registry, nullptr, nullptr);
    // Without a pool these stay 0 and false, which leads to the picture for kind 0 and the text
    // "-".
    const int kind = pool ? port_kind(pool, port) : 0;
    const int subscriber = pool ? port_subscriber(pool, port) : 0;
    const bool keys = pool && port_has_key_device(pool, port);
    // A port with a key device gets picture type 4, whatever its port kind is.
    visual_container_add(cell, picture(registry, phone_type_icon(keys ? 4 : kind)));
    std::string text = "-";
    if (subscriber != 0 && pool) {
        // Names are counted from the first subscriber: if that is 10, subscriber 12 has name index
        // 2. The name is only tested for presence here; the text shown comes from
        // subscriber_display_text.
        const char *name =
            subscriber_name(pool, subscriber - (pool->description ? pool->description->first_subscriber : 0));
        if (with_name && name)
            text = subscriber_display_text(pool, subscriber);
        else
            text = user_number_text(subscriber);
    }
    visual_container_add(cell, visual_text_new(registry, nullptr, text.c_str(), 0));
    return cell;
}

visual_object *pbx_slot_cell(navigator_page *page, visual_registry *registry, const char *class_style,
                             int slot)
{
    cfg_pool *pool = pool_of(page);
    if (!pool)
        return nullptr;
    // The slot's name is copied and the safestring freed before the empty test, so the early
    // return leaks nothing.
    safestring *name = safestring_new(32, 32);
    slot_display_name(pool, slot, name);
    std::string slot_text = safestring_cstr(name);
    safestring_free(name);
    if (slot_text.empty())
        return nullptr;
    html_object *table = html_table_new(class_style, 2, 2);
    html_set_attr(table, "width", "100%");
    html_set_attr(table, "cellspacing", "0");
    // Slot -1 has no role to look up, so its table is returned without a cell.
    if (slot != -1) {
        safestring *role = safestring_new(32, 32);
        slot_role_text(pool, slot, role);
        // An element without a tag holds the two spans together so that both fit into one table
        // cell. The role text must be encoded before its safestring is freed.
        html_object *fragment = html_new(nullptr, nullptr, nullptr, 0);
        html_append_child(fragment, html_new("span", "slotnr", html_encode(slot_text.c_str()), 1));
        html_append_child(fragment, html_new("span", "slotnrdetail", html_encode(safestring_cstr(role)), 1));
        safestring_free(role);
        html_table_set_cell(table, "slotnrdetail", 0, 0, -1, -1, 1, 2, 0, fragment);
    }
    return visual_generic_new(registry, class_style, table);
}

visual_object *pbx_unit_cell(navigator_page *page, visual_registry *registry, const char *class_style,
                             int unit, const char *prefix, const char *type_text)
{
    cfg_pool *pool = pool_of(page);
    // A PBX with the feature "simple_pbx" set shows no unit numbers, though the table keeps its
    // second column unless the unit is 0xFFFF.
    const bool simple = pool && variables_get_int(pool->pbx_features, "simple_pbx") != 0;
    html_object *table = html_table_new(class_style, 1, unit == 0xFFFF ? 1 : 2);
    html_set_attr(table, "width", "100%");
    html_set_attr(table, "cellspacing", "0");
    // Callers pass -1 for a unit byte of 255: no unit either.
    const bool numbered = !simple && unit >= 0 && unit != 0xFFFF && unit != 255;
    if (numbered) {
        // Prefix and number are joined by a blank: "Unit" and 3 give "Unit 3", and a null prefix
        // gives "3".
        std::string text = prefix ? std::string(prefix) + " " : std::string();
        text += std::to_string(unit);
        html_table_set_cell(table, "unitnr", 0, 1, -1, -1, 1, 1, 4,
                            html_new("span", "unitnr", html_encode(text.c_str()), 1));
    }
    // The type text goes in the first column in every case. It asks for width -1 beside a number
    // and -100 when it stands alone; a null type becomes an empty text.
    html_table_set_cell(table, "unittype", 0, 0, numbered ? -1 : -100, -1, 1, 1, 0,
                        html_new("span", "unittype", html_encode(type_text ? type_text : ""), 1));
    return visual_generic_new(registry, class_style, table);
}

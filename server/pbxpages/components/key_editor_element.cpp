#include "server/pbxpages/components/key_editor_element.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxpages/components/key_function_editor.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

constexpr int PHONE_PORTS = 116;
constexpr int KEY_TEMPLATES = 20;

const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

void *arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

int int_arg(const void *data)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(data));
}

template <int (*F)(void *, const void *, int)> void as_setter(void *binding, const void *value, int size)
{
    F(binding, value, size);
}

std::string var_name(const char *format, const char *page, int side)
{
    char name[160];
    std::snprintf(name, sizeof name, format, page ? page : "", side);
    return name;
}

int var_int(navigator_object *navigator, const std::string &name, int absent)
{
    const char *text = variables_get(navigator->vars, name.c_str());
    return text ? std::atoi(text) : absent;
}

// The current page of the navigator: its name names the variables, and
// its tree (personal or expert) decides what the user may do.
navigator_page *current_page(navigator_object *navigator)
{
    const char *name = navigator ? navigator_current(navigator) : nullptr;
    return name ? navigator_find(navigator, name) : nullptr;
}

int page_is_personal(const navigator_page *page)
{
    return page && page->parent && std::strcmp(page->parent, "personal") == 0;
}

user_object *session_user(cfg_pool *pool, navigator_object *navigator)
{
    if (navigator && navigator->session && web_users)
        if (user_object *user = user_of_session(web_users, navigator->session))
            return user;
    return pool ? pool->user : nullptr;
}

// The user holds the "phone" right for the subscriber's extension.
int holds_phone(cfg_pool *pool, navigator_object *navigator, int subscriber)
{
    user_object *user = session_user(pool, navigator);
    if (!user || subscriber == 0)
        return 0;
    const int offset = pool->description ? pool->description->number_offset : 0;
    return user_right_has_value(user, "phone", subscriber_to_extension(pool, subscriber) + offset) != 0;
}

int port_usable(cfg_pool *pool, int port)
{
    if (port < 0 || port >= PHONE_PORTS || port_subscriber(pool, port) == 0)
        return 0;
    const int kind = port_kind(pool, port);
    return kind & 0x61 ? port_has_key_device(pool, port) != 0 : (kind & 0xE) != 0;
}

int keybox_count(cfg_pool *pool)
{
    return std::min(variables_get_int(pool->pbx_values, "#keybox"), 255);
}

// A stored choice the side may show.
int target_usable(cfg_pool *pool, navigator_object *navigator, int number, int personal)
{
    if (number < 0)
        return 0;
    if (number < 500)
        return port_usable(pool, number) &&
               (!personal || holds_phone(pool, navigator, port_subscriber(pool, number)));
    if (number < 1000)
        return !personal && number - 500 < KEY_TEMPLATES;
    if (number < 1500)
        return number - 1000 < keybox_count(pool) &&
               (!personal || holds_phone(pool, navigator, keybox_subscriber(pool, number - 1000)));
    return !personal && number - 1500 < KEY_TEMPLATES;
}

visual_object *picture(visual_registry *registry, const char *url, const char *alt, int width)
{
    html_object *img = html_new("img", nullptr, nullptr, 0);
    html_set_attr(img, "src", url);
    html_set_attr(img, "alt", alt);
    if (width > 0)
        html_set_attr_int(img, "width", width);
    if (std::strcmp(url, "/images/pixel.gif") == 0 && width <= 0)
        html_set_attr(img, "height", "2");
    return visual_generic_new(registry, nullptr, img);
}

int key_code(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_pool *holder = button_template_pool(pool, ogrp);
    const cfg_data *key = holder ? cfgp_find(holder, ogrp, ugrp, index) : nullptr;
    return key && key->dl > 0 ? cfgdata_bytes(key)[0] : 0;
}

int edit_mode_list(visual_list_entry *entry, void *, void *)
{
    if (entry->counter < -1 || entry->counter >= 1)
        return 0;
    ++entry->counter;
    entry->value = entry->counter;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s",
                  pbx_text(entry->counter == 0 ? "text_key_edit_func" : "text_key_edit_tools"));
    return 1;
}

session_var_binding *var_binding(cfg_pool *pool, navigator_object *navigator, const std::string &name)
{
    return new_session_var_binding(pool, navigator, name.c_str(), name.c_str(), 1);
}

// Copies keys 0, 1, ... of one target onto the same positions of another
// until a copy fails.
void copy_layout(cfg_pool *pool, int from_ogrp, int from_index, int to_ogrp, int to_index)
{
    for (int position = 0; position < 256; ++position)
        if (!copy_key(pool, from_ogrp, position, from_index, to_ogrp, position, to_index))
            return;
}

} // namespace

int key_position(int row_block, int column, int level, int keys_per_level, int keys_per_row)
{
    return column + row_block * keys_per_row + (level == 1 ? keys_per_level : 0);
}

int key_editor_select_target(cfg_pool *pool, navigator_object *navigator, int side, const char *page_name,
                             int personal, key_target *target)
{
    if (!pool || !navigator)
        return 0;
    const std::string choice = var_name("key_%s_%i_phonesel", page_name, side);
    int number = var_int(navigator, choice, -1);
    if (!target_usable(pool, navigator, number, personal)) {
        variables_remove(navigator->vars, choice.c_str());
        number = -1;
        for (int port = 0; port < PHONE_PORTS && number < 0; ++port)
            if (port_has_keys(pool, port) && port_subscriber(pool, port) != 0 &&
                (!personal || holds_phone(pool, navigator, port_subscriber(pool, port))))
                number = port;
        if (number < 0)
            return 0;
        variables_set_int(navigator->vars, choice.c_str(), number);
    }
    key_target t{};
    t.number = number;
    int type = 5;
    if (number < 1000) {
        if (number < 500) {
            t.index = number;
            t.ogrp = port_key_group(pool, number);
            t.subscriber = port_subscriber(pool, number);
            t.port_kind = port_kind(pool, number);
            type = port_phone_type(pool, number);
        } else {
            t.index = number - 500;
            t.ogrp = 140;
            t.port_kind = 4;
            t.subscriber = pool->description
                               ? pool->description->first_subscriber + pool->description->subscriber_count - 1
                               : 10;
        }
        t.phone_type = type;
        t.keys_per_level = phone_type_supports(pool, type, 19);
        t.levels = phone_type_supports(pool, type, 13);
        t.keys_per_row = phone_type_supports(pool, type, 18);
        t.numbers = (t.port_kind & 0x8) != 0;
    } else {
        t.index = number < 1500 ? number - 1000 : number - 1500;
        t.ogrp = number < 1500 ? 48 : 148;
        t.keys_per_level = 30;
        t.levels = 1;
        t.keys_per_row = 2;
        t.numbers = 0;
        t.port_kind = 4;
        t.phone_type = 5;
        if (number < 1500) {
            t.subscriber = keybox_subscriber(pool, t.index);
            const int port = t.subscriber ? subscriber_port(pool, t.subscriber) : PBX_NONE;
            if (port != PBX_NONE && port >= 0 && port < PHONE_PORTS) {
                t.port_kind = port_kind(pool, port);
                t.phone_type = port_phone_type(pool, port);
            }
        }
    }
    // A phone type the table does not know still gets a drawable grid.
    if (t.keys_per_level <= 0)
        t.keys_per_level = 10;
    if (t.levels <= 0)
        t.levels = 1;
    if (t.keys_per_row <= 0)
        t.keys_per_row = 2;
    variables_set_int(navigator->vars, var_name("key_%s_%i_index", page_name, side).c_str(), t.index);
    variables_set_int(navigator->vars, var_name("key_%s_%i_ogrp", page_name, side).c_str(), t.ogrp);
    if (target)
        *target = t;
    return 1;
}

visual_object *key_phone_selector(navigator_page *page, visual_registry *registry, int side, int personal)
{
    cfg_pool *pool = session_pool(page->navigator);
    visual_object *layout = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellpadding(layout, 0);
    visual_layout_set_cellspacing(layout, 3);
    visual_layout_row *row = visual_layout_add_row(layout);
    if (!personal)
        visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                               visual_text_new(registry, "textb", pbx_text("text_keypad_select_tpl"), 0),
                               nullptr);
    int argument = 0xE0007;
    if (!pool || variables_get_int(pool->pbx_features, "keybox") != 1)
        argument -= 1;
    if (!personal)
        argument -= 2;
    visual_object *list = visual_list_new(
        registry,
        {.class_style = "listelement@width:20em;",
         .binding = {session_var_binding_free, as_setter<session_var_set>, session_var_get,
                     session_var_binding_field_name,
                     var_binding(pool, page->navigator, var_name("key_%s_%i_phonesel", page->name, side))},
         .iterator = key_phone_list,
         .argument = arg(argument)});
    visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, list, nullptr);
    return layout;
}

visual_object *key_layout_grid(navigator_page *page, visual_registry *registry, int enabled, int ogrp,
                               int index, int keys_per_level, int levels, int keys_per_row, int numbers,
                               int edit_mode, int side)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    // The column is as wide as its longest function name; a few pixels
    // each side keep that name off the button's border in every font.
    const char *button_class =
        browser_inline_key_buttons(navigator->browser)
            ? "pushbtn@margin:0px;padding:0px 4px;white-space:nowrap"
            : "pushbtn@display:block;width:100%;margin:0px;padding:0px 4px;white-space:nowrap";
    const int selected = var_int(navigator, var_name("key_%s_%i_ugrp", page->name, side), 255);
    visual_object *grid = visual_layout_new(registry, "keybox", 0, "keylayout");
    visual_layout_set_nowrap(grid, 1);
    if (!pool || keys_per_row <= 0)
        return grid;
    const int total = keys_per_level * levels;
    for (int first = 0; first < keys_per_level; first += keys_per_row) {
        const int block = first / keys_per_row;
        for (int level = 0; level < levels; ++level) {
            visual_layout_row *row = visual_layout_add_row(grid);
            for (int column = 0; column < keys_per_row; ++column) {
                const int pos = key_position(block, column, level, keys_per_level, keys_per_row);
                if (pos >= total)
                    break;
                if (level == 1) {
                    visual_layout_add_cell(row, -1, -1, 1, 1, 8,
                                           picture(registry, "/images/shift.gif", "Shift", 0), "keynr");
                } else if (numbers) {
                    const std::string number = std::to_string((pos + 1) % keys_per_level);
                    visual_layout_add_cell(row, -1, -1, 1, 1, 8,
                                           visual_text_new(registry, "keynr", number.c_str(), 0), "keynr");
                } else {
                    visual_layout_add_cell(row, -1, -1, 1, 1, 8,
                                           picture(registry, "/images/pixel.gif", "", 12), "keynr");
                }
                if (edit_mode != 0 && edit_mode != 1)
                    continue;
                const char *cell_class = pos == selected ? "bingosel" : "key";
                const key_function row_fn =
                    key_function_for_port(key_code(pool, ogrp, pos, index), pool, ogrp, index);
                char id[64];
                std::snprintf(id, sizeof id, "pkey_%i_%i_%i_%i", ogrp, pos, index, side);
                const std::string label = pbx_text(("cfg_key_val_" + std::to_string(row_fn.text_id)).c_str());
                visual_object *button =
                    visual_nav_button_new(registry, {.class_style = button_class,
                                                     .label = label.c_str(),
                                                     .id = id,
                                                     .click = key_clicked,
                                                     .user_data = arg(pos << 24 | side << 16)});
                visual_object_set_enabled(button, enabled);
                visual_layout_add_cell(row, -1, -1, 1, 1, 10, button, cell_class);

                char fg[7], bg[7];
                key_label_get(pool, ogrp, pos, index, nullptr, fg, bg);
                char style[128];
                std::snprintf(style, sizeof style, "inputelement@width:8em;color:#%s;background-color:#%s;",
                              fg, bg);
                visual_object *input = visual_input_new(
                    registry, {.class_style = style,
                               .binding = {key_param_binding_free, key_label_post, key_label_value,
                                           key_param_binding_field_name,
                                           new_key_param_binding(pool, ogrp, pos, index, 100, 0, 0)},
                               .size = 16,
                               .maxlength = 24});
                visual_layout_add_cell(row, -1, -1, 1, 1, 2, input, cell_class);
            }
        }
        if (first + keys_per_row < keys_per_level) {
            visual_layout_row *spacer = visual_layout_add_row(grid);
            visual_layout_add_cell(spacer, -1, 2, 3 * keys_per_row, 1, 0,
                                   picture(registry, "/images/pixel.gif", "", 0), nullptr);
        }
    }
    return grid;
}

visual_object *key_edit_mode_tabs(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = session_pool(page->navigator);
    visual_object *tabs =
        visual_list_new_box(registry, {.binding = {session_var_binding_free, as_setter<session_var_set>,
                                                   session_var_get, session_var_binding_field_name,
                                                   var_binding(pool, page->navigator, "key_edit_mode")},
                                       .iterator = edit_mode_list,
                                       .width = -100,
                                       .selected_class = "tabsel",
                                       .unselected_class = "tabunsel"});
    visual_list_set_cellspacing(tabs, 0);
    visual_list_set_cellpadding(tabs, 4);
    return tabs;
}

visual_object *key_tools_panel(navigator_page *page, visual_registry *registry, int left_ogrp, int step)
{
    const int personal = page_is_personal(page);
    visual_object *panel = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellpadding(panel, 1);
    visual_layout_set_cellspacing(panel, 2);
    const auto add = [&](visual_object *widget) {
        visual_layout_add_cell(visual_layout_add_row(panel), -1, -1, 1, 1, 0, widget, nullptr);
    };
    const auto tool = [&](const char *text, const char *image, int number) {
        add(visual_nav_button_new(registry, {.class_style = "pushbtn@text-align:left;width:100%",
                                             .label = pbx_text(text),
                                             .image = image,
                                             .click = key_tool_clicked,
                                             .user_data = arg(number)}));
    };
    const char *all_text = left_ogrp == 40 || left_ogrp == 84 || left_ogrp == 140
                               ? "text_key_tool_duplicate_systel_all"
                               : "text_key_tool_duplicate_keybox_all";
    if (step == -1) {
        tool("text_key_tool_copy", "/images/key_tool_copy.gif", 0);
        tool("text_key_tool_exchange", "/images/key_tool_exchange.gif", 1);
        if (!personal) {
            tool("text_key_tool_duplicate", "/images/key_tool_duplicate.gif", 2);
            tool(all_text, "/images/key_tool_duplicate.gif", 4);
        }
        return panel;
    }
    const std::string step_text = "text_key_tool_step_val_" + std::to_string(step);
    add(visual_text_new(registry, "textb", pbx_text(step_text.c_str()), 0));
    tool("text_key_tool_stop", "/images/key_tool_stop.gif", 6);
    if (step == 20)
        tool("text_key_tool_duplicate", "/images/key_tool_confirm.gif", 3);
    else if (step == 21)
        tool(all_text, "/images/key_tool_confirm.gif", 5);
    return panel;
}

visual_object *key_editor_element(navigator_page *page, visual_registry *registry, int personal)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    visual_object *element = visual_container_new(registry, nullptr, nullptr);
    const int mode = var_int(navigator, "key_edit_mode", 0);
    key_target left{}, right{};
    if (!key_editor_select_target(pool, navigator, 0, page->name, personal, &left)) {
        if (personal)
            visual_container_add(element,
                                 visual_text_new(registry, "textb", pbx_text("err_own_no_systel"), 0));
        else
            visual_container_add(element,
                                 visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                  .kind = 0,
                                                                  .label = pbx_text("err_no_systels"),
                                                                  .image = "/images/dot.gif",
                                                                  .target = "profi_phone_ports_systel"}));
        return element;
    }
    key_editor_select_target(pool, navigator, 1, page->name, personal, &right);

    visual_object *columns = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellspacing(columns, 4);
    visual_object *phones = visual_layout_new(registry, nullptr, 0, nullptr);
    visual_object *tools = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_row *row = visual_layout_add_row(columns);
    visual_layout_add_cell(row, -60, -1, 1, 1, 8, phones, nullptr);
    visual_layout_add_cell(row, -40, -1, 1, 1, 8, tools, nullptr);
    visual_layout_add_cell(visual_layout_add_row(tools), -1, -1, 1, 1, 0, key_edit_mode_tabs(page, registry),
                           nullptr);
    visual_container_add(element, columns);

    const auto add_phone = [&](visual_object *widget) {
        visual_layout_add_cell(visual_layout_add_row(phones), -1, -1, 1, 1, 0, widget, nullptr);
    };
    const auto grid = [&](const key_target &t, int enabled, int side) {
        return key_layout_grid(page, registry, enabled, t.ogrp, t.index, t.keys_per_level, t.levels,
                               t.keys_per_row, t.numbers, mode, side);
    };
    if (mode == 1) {
        int step = var_int(navigator, "key_tool_step", -1);
        if (personal && (step == 20 || step == 21))
            step = -1;
        const int left_enabled = step == 0 || step == 10;
        const int right_enabled = step == 1 || step == 11;
        add_phone(key_phone_selector(page, registry, 0, personal));
        add_phone(grid(left, left_enabled, 0));
        if (step != 21) {
            add_phone(key_phone_selector(page, registry, 1, personal));
            add_phone(grid(right, right_enabled, 1));
        }
        visual_layout_add_cell(visual_layout_add_row(tools), -1, -1, 1, 1, 0,
                               key_tools_panel(page, registry, left.ogrp, step), nullptr);
    } else if (mode == 0) {
        variables_remove(navigator->vars, "key_tool_step");
        add_phone(key_phone_selector(page, registry, 0, personal));
        add_phone(grid(left, 1, 0));
        const int selected = var_int(navigator, var_name("key_%s_%i_ugrp", page->name, 0), -1);
        if (selected >= 0 && selected < left.keys_per_level * left.levels) {
            visual_layout_add_cell(visual_layout_add_row(tools), -1, -1, 1, 1, 0,
                                   key_colour_panel(page, registry, left.ogrp, left.index), nullptr);
            visual_layout_add_cell(visual_layout_add_row(tools), -1, -1, 1, 1, 0,
                                   key_function_editor(page, registry, left.ogrp, selected, left.index,
                                                       left.subscriber, left.port_kind, left.phone_type),
                                   nullptr);
        }
    }
    return element;
}

void key_clicked(navigator_object *navigator, void *data)
{
    navigator_page *page = current_page(navigator);
    cfg_pool *pool = session_pool(navigator);
    if (!page || !pool)
        return;
    const int value = int_arg(data);
    const int position = (value >> 24) & 0xFF;
    const int side = (value >> 16) & 0xFF;
    if (side > 1)
        return;
    const int personal = page_is_personal(page);
    key_target left{}, right{};
    if (!key_editor_select_target(pool, navigator, 0, page->name, personal, &left) ||
        !key_editor_select_target(pool, navigator, 1, page->name, personal, &right))
        return;
    const key_target &clicked = side == 0 ? left : right;
    if (position >= clicked.keys_per_level * clicked.levels)
        return;
    variables_set_int(navigator->vars, var_name("key_%s_%i_ugrp", page->name, side).c_str(), position);

    if ((variables_get_int(navigator->vars, "key_group") & 0xFFFF) != 0xFFFF) {
        const int selected = var_int(navigator, var_name("key_%s_%i_ugrp", page->name, 0), -1);
        if (selected >= 0) {
            const key_function row = key_function_for_port(key_code(pool, left.ogrp, selected, left.index),
                                                           pool, left.ogrp, left.index);
            if (row.categories != 0)
                variables_set_int(navigator->vars, "key_group", 1 << lowest_bit_index(row.categories));
        }
    }
    if (var_int(navigator, "key_edit_mode", 0) != 1)
        return;
    const int step = var_int(navigator, "key_tool_step", -1);
    const int first = var_int(navigator, var_name("key_%s_%i_ugrp", page->name, 0), -1);
    const int second = var_int(navigator, var_name("key_%s_%i_ugrp", page->name, 1), -1);
    switch (step) {
    case 0:
        variables_set_int(navigator->vars, "key_tool_step", 1);
        break;
    case 1:
        if (first >= 0 && second >= 0)
            copy_key(pool, left.ogrp, first, left.index, right.ogrp, second, right.index);
        break;
    case 10:
        variables_set_int(navigator->vars, "key_tool_step", 11);
        break;
    case 11:
        if (first >= 0 && second >= 0)
            exchange_keys(pool, left.ogrp, first, left.index, right.ogrp, second, right.index);
        variables_set_int(navigator->vars, "key_tool_step", 10);
        break;
    default:
        break;
    }
}

void key_tool_clicked(navigator_object *navigator, void *data)
{
    navigator_page *page = current_page(navigator);
    cfg_pool *pool = session_pool(navigator);
    if (!page || !pool)
        return;
    const int tool = int_arg(data);
    const int personal = page_is_personal(page);
    // Duplicating onto other phones is for the expert page only.
    if (personal && tool != 0 && tool != 1 && tool != 6)
        return;
    int step = var_int(navigator, "key_tool_step", -1);
    key_target left{}, right{};
    const bool targets = key_editor_select_target(pool, navigator, 0, page->name, personal, &left) &&
                         key_editor_select_target(pool, navigator, 1, page->name, personal, &right);
    switch (tool) {
    case 0:
        step = 0;
        break;
    case 1:
        step = 10;
        break;
    case 2:
        step = 20;
        break;
    case 4:
        step = 21;
        break;
    case 6:
        step = -1;
        break;
    case 3:
        if (targets)
            copy_layout(pool, left.ogrp, left.index, right.ogrp, right.index);
        step = -1;
        break;
    case 5:
        if (targets) {
            const int group = left.ogrp > 100 ? left.ogrp - 100 : left.ogrp;
            const int count = group == 40 ? PHONE_PORTS : keybox_count(pool);
            for (int index = 0; index < count; ++index)
                if (group != left.ogrp || index != left.index)
                    copy_layout(pool, left.ogrp, left.index, group, index);
        }
        step = -1;
        break;
    default:
        return;
    }
    variables_set_int(navigator->vars, "key_tool_step", step);
    variables_remove(navigator->vars, var_name("key_%s_%i_ugrp", page->name, 0).c_str());
    variables_remove(navigator->vars, var_name("key_%s_%i_ugrp", page->name, 1).c_str());
}

void key_label_value(void *binding, void *out, int size)
{
    const auto *b = static_cast<const key_param_binding *>(binding);
    if (size != 4 || !b)
        return;
    char label[25];
    key_label_get(b->pool, b->ogrp, b->ugrp, b->index, label, nullptr, nullptr);
    if (label[0]) {
        *static_cast<char **>(out) = jx_strdup(label);
        return;
    }
    safestring *text = safestring_new(64, 64);
    key_display_text(b->pool, b->ogrp, b->ugrp, b->index, 1, text);
    *static_cast<char **>(out) = jx_strdup(safestring_cstr(text));
    safestring_free(text);
}

void key_label_post(void *binding, const void *value, int size)
{
    const auto *b = static_cast<const key_param_binding *>(binding);
    cfg_pool *pool = b ? b->pool : nullptr;
    if (size != 4 || !pool)
        return;
    if (pool->user && !cfgp_access_allowed(pool, pool->user, 0, b->ogrp, b->ugrp, b->index))
        return;
    cfg_pool *holder = button_template_pool(pool, b->ogrp);
    if (!holder)
        return;
    // The function was changed in this request: the posted label is the old one.
    char mark[32];
    std::snprintf(mark, sizeof mark, "%u_%u_%u", b->ogrp, b->ugrp, b->index);
    const char *ignored = variables_get(holder->page_state, "ignore_label");
    if (ignored && std::strcmp(ignored, mark) == 0) {
        variables_remove(holder->page_state, "ignore_label");
        return;
    }
    const char *posted = value ? static_cast<const char *>(value) : "";
    safestring *shown = safestring_new(64, 64);
    key_display_text(pool, b->ogrp, b->ugrp, b->index, 1, shown);
    char label[25], fg[7], bg[7];
    key_label_get(pool, b->ogrp, b->ugrp, b->index, label, fg, bg);
    char fresh[25] = {};
    if (std::strcmp(posted, safestring_cstr(shown)) != 0)
        std::snprintf(fresh, sizeof fresh, "%.24s", posted);
    safestring_free(shown);
    // A missing key gets no element for an empty label.
    if (!cfgp_find(holder, b->ogrp, b->ugrp, b->index) && fresh[0] == 0)
        return;
    key_label_set(pool, b->ogrp, b->ugrp, b->index, fresh, fg, bg, std::strcmp(fresh, label) != 0);
}

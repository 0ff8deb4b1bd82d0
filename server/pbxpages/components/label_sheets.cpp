/*
 * Prints paper label strips for the keys of phones and key boxes. label_sheet_options builds the
 * form for choosing devices and styles, and label_sheet_pdf later draws the chosen ones through
 * label_sheet_block. The two are linked only by navigator variables such as "print_keys_layout_7"
 * for port 7 or "print_keys_layout_b_2" for box 2. The form stores defaults for a ticked device,
 * and the PDF skips a device that lacks one of its four style variables. init_label_sheet_layouts
 * has to run before drawing, because the geometry comes from the table it fills.
 */
#include "server/pbxpages/components/label_sheets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/pdf_document.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// Zeroed until init_label_sheet_layouts runs. label_sheet_block draws nothing for a zeroed layout,
// since its column count is 0.
label_sheet_layout layouts[LABEL_SHEET_LAYOUTS];

// left, right, top, bottom, label height, label width, row gap, column gap,
// keys, levels, columns, numbered
constexpr label_sheet_layout kDefined[LABEL_SHEET_DEFINED] = {
    {0.2, 0.2, 0.2, 0.2, 10.84, 25.65, 0.7, 0.7, 10, 2, 2, 0},
    {0.2, 0.2, 0.2, 1.2, 12.24, 24.65, 0.7, 0.7, 10, 2, 2, 0},
    {0.4, 0.4, 0.4, 0.4, 4.64, 27, 0, 0, 10, 1, 1, 1},
    {0.2, 0.2, 0.2, 0.2, 10.813, 25.15, 0.7, 0.7, 30, 1, 2, 0},
    {0.2, 0.2, 0.2, 0.2, 11.14, 25.45, 0.7, 0.7, 10, 2, 2, 0},
    {0.2, 0.2, 0.2, 0.2, 11.31, 25.05, 0.7, 0.7, 30, 1, 2, 0},
    {0.2, 0.2, 0.2, 0.2, 11.14, 25.45, 0.7, 0.7, 10, 1, 2, 0},
    {0.2, 0.2, 0, 0, 10, 20, 1.2, 0, 6, 1, 1, 0},
};

} // namespace

void init_label_sheet_layouts()
{
    // Slots beyond the defined ones are reset to zero instead of being left as they are.
    for (int i = 0; i < LABEL_SHEET_LAYOUTS; ++i)
        layouts[i] = i < LABEL_SHEET_DEFINED ? kDefined[i] : label_sheet_layout{};
}

// Gives null for a number without a defined layout, which covers the -1 of a missing variable and
// the 255 of unselectable models. Callers have to check for it.
const label_sheet_layout *label_sheet_layout_get(int index)
{
    if (index < 0 || index >= LABEL_SHEET_DEFINED)
        return nullptr;
    return &layouts[index];
}

// The row with the null name ends the table and must stay last, because model_list has no other
// limit. Where a feature is named, it must be switched on before the model can be selected.
const label_model label_model_table[] = {
    {"Orbel A", 0, 4, 1, "orbela"}, {"Orbel B", 0, 6, 1, nullptr},   {"Orbel C", 0, 4, 1, nullptr},
    {"Orbel D", 0, 0, 1, nullptr},  {"Orbel E/F", 0, 1, 1, nullptr}, {"Orbel G", 1, 7, 1, "orbelg"},
    {"Feluno A", 2, 2, 1, nullptr}, {"Kesto A", 3, 3, 1, nullptr},   {"Kesto B", 3, 5, 1, nullptr},
    {"Lumeo A", 0, 0, 4, nullptr},  {"Lumeo B/C", 0, 1, 4, nullptr}, {"Lumeo H", 2, 2, 4, nullptr},
    {"Lumeo I", 3, 3, 4, nullptr},  {nullptr, 0, 0, 0, nullptr},
};

namespace
{

constexpr int PHONE_PORTS = 116;
// An A4 page in millimetres, the unit of the positions used for drawing.
constexpr double PAGE_WIDTH = 210, PAGE_HEIGHT = 297;

const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// The two selection buttons are worded in the configuration application's
// own table.
const char *jxset_text(const char *key)
{
    static localizer *texts = nullptr;
    // Remembers the attempt, not its success, so a missing or refused table is neither loaded nor
    // reported again.
    static bool tried = false;
    if (!tried) {
        tried = true;
        texts = loc_new();
        if (!loc_load(texts, "jxset", ui_language())) {
            if (errno != ENOENT) // a missing one the configuration's pages say
                jx_console_print_always(
                    (loc_load_refusal("language", std::string("jxset_") + ui_language() + ".lng", errno) +
                     "; the selection buttons show their keys")
                        .c_str());
            // Dropping the empty table makes this and later calls return the key itself.
            loc_free(texts);
            texts = nullptr;
        } else {
            // The table lives until the process ends. The lambda needs no capture, which atexit
            // could not accept, because texts is static.
            std::atexit([] { loc_free(texts); });
        }
    }
    return texts ? localize(texts, key) : key;
}

void *arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

template <int (*F)(void *, const void *, int)> void as_setter(void *binding, const void *value, int size)
{
    F(binding, value, size);
}

cfg_pool *pool_of(navigator_page *page)
{
    return page && page->navigator ? session_pool(page->navigator) : nullptr;
}

// The format must hold exactly one %i: "print_keys_%i" with 7 gives "print_keys_7". Results are
// cut at 63 characters.
std::string numbered(const char *format, int number)
{
    char name[64];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

// Null means that the variable does not exist, which callers treat differently from a stored 0.
const char *var(navigator_page *page, const std::string &name)
{
    return variables_get(page->navigator->vars, name.c_str());
}

// Stores the default when the variable is absent.
void ensure(navigator_page *page, const std::string &name, int value)
{
    if (!var(page, name))
        variables_set_int(page->navigator->vars, name.c_str(), value);
}

// The user of the web session comes first and the pool's user is the fallback; the result can
// still be null.
user_object *page_user(navigator_page *page, cfg_pool *pool)
{
    if (page->navigator->session && web_users)
        if (user_object *user = user_of_session(web_users, page->navigator->session))
            return user;
    return pool->user;
}

// The user may print the keys of this subscriber's phone.
int may_print(navigator_page *page, cfg_pool *pool, int subscriber)
{
    user_object *user = page_user(page, pool);
    if (!user)
        return 0;
    // Administrators pass before the subscriber is looked at, so for them even subscriber 0 is
    // accepted.
    if (user_is_admin(user))
        return 1;
    if (subscriber == 0)
        return 0;
    const int offset = pool->description ? pool->description->number_offset : 0;
    // The "phone" right lists numbers with the system's offset added, so extension 20 with offset
    // 100 is looked up as 120.
    return user_right_has_value(user, "phone", subscriber_to_extension(pool, subscriber) + offset) != 0;
}

// Entries of the layout chooser; argument edition << 24 | device type << 16.
int model_list(visual_list_entry *entry, void *argument, void *binding)
{
    // Reads the pool through the binding's first member, so this list works only with bindings
    // that begin with a cfg_pool pointer.
    cfg_pool *pool = binding ? *static_cast<cfg_pool **>(binding) : nullptr;
    if (entry->counter < -1)
        return 0;
    const int n = entry->counter + 1;
    const label_model &row = label_model_table[n];
    if (!row.name)
        return 0;
    entry->counter = n;
    const int a = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    // The argument 0x01030000 means edition 1 and device type 3. Edition 255 accepts models of
    // each edition.
    const int edition = (a >> 24) & 0xFF, type = (a >> 16) & 0xFF;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", row.name);
    entry->value = row.layout;
    // Models that do not fit stay visible but cannot be picked. The value 255 keeps them from
    // matching a stored layout, while a model that only lacks its feature keeps its layout number.
    if (row.device_type != type || (edition != 255 && row.edition != edition)) {
        entry->value = 255;
        entry->not_selectable = 1;
    } else if (row.feature && (!pool || variables_get_int(pool->pbx_features, row.feature) != 1)) {
        entry->not_selectable = 1;
    }
    return 1;
}

int frame_list(visual_list_entry *entry, void *, void *)
{
    static const char *const texts[] = {"text_frame_mode_black", "text_frame_mode_white",
                                        "text_frame_mode_gray"};
    static const char *const images[] = {"/images/print_frame_black.gif", "/images/print_frame_white.gif",
                                         "/images/print_frame_gray.gif"};
    if (entry->counter < -1 || entry->counter >= 2)
        return 0;
    // The values 0, 1 and 2 index the fills in label_sheet_block, so both orders have to stay the
    // same: black, white, gray.
    const int n = ++entry->counter;
    entry->value = n;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", pbx_text(texts[n]));
    entry->image = images[n];
    return 1;
}

// The form stores the index and the PDF uses the name, so reordering would change the font of
// stored choices. The names are standard PDF fonts.
constexpr const char *kFonts[] = {"Helvetica", "Times-Roman", "Courier"};

int font_list(visual_list_entry *entry, void *, void *)
{
    if (entry->counter < -1 || entry->counter >= 2)
        return 0;
    const int n = ++entry->counter;
    entry->value = n;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", kFonts[n]);
    return 1;
}

int size_list(visual_list_entry *entry, void *, void *)
{
    // Counters from -1 to 4 give the sizes 7 to 12, the same range that label_sheet_pdf accepts.
    if (entry->counter < -1 || entry->counter >= 5)
        return 0;
    const int n = ++entry->counter;
    entry->value = 7 + n;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%i", 7 + n);
    return 1;
}

void select_all(navigator_object *navigator, void *data)
{
    // Just leaves a note with 1 or 0. The next run of label_sheet_options copies it into the
    // single checkboxes and removes it.
    variables_set_int(navigator->vars, "keys_print_all",
                      static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
}

session_var_binding *binding(cfg_pool *pool, navigator_page *page, const std::string &name)
{
    // Makes a new binding on each call, as the widget that receives it also receives the function
    // that frees it.
    return new_session_var_binding(pool, page->navigator, name.c_str(), name.c_str(), 1);
}

visual_object *choice(visual_registry *registry, cfg_pool *pool, navigator_page *page,
                      const std::string &name, visual_list_iterator iterator, void *argument, bool box)
{
    visual_object *list =
        box ? visual_list_new_box(registry, {.binding = {session_var_binding_free, as_setter<session_var_set>,
                                                         session_var_get, session_var_binding_field_name,
                                                         binding(pool, page, name)},
                                             .iterator = iterator,
                                             .argument = argument,
                                             .width = 0})
            : visual_list_new(registry, {.binding = {session_var_binding_free, as_setter<session_var_set>,
                                                     session_var_get, session_var_binding_field_name,
                                                     binding(pool, page, name)},
                                         .iterator = iterator,
                                         .argument = argument});
    visual_object_set_ajax(list, 1);
    return list;
}

visual_object *checkbox(visual_registry *registry, cfg_pool *pool, navigator_page *page,
                        const std::string &name)
{
    visual_object *box = visual_bool_new(
        registry, {.binding = {session_var_binding_free, as_setter<session_var_set>, session_var_get,
                               session_var_binding_field_name, binding(pool, page, name)}});
    // Ticking a box has to submit the form, because the option cells are added only when the row
    // is built again.
    visual_object_set_flag(box, VO_SUBMIT_ON_CHANGE, 1);
    return box;
}

// The option cells of one phone or key box ("" or "b_" in the names).
void option_cells(visual_registry *registry, cfg_pool *pool, navigator_page *page, visual_table_row *row,
                  const char *infix, int number, int default_layout, int model_argument, bool phone,
                  const char *row_class)
{
    // The infix is joined to the format first and the number filled in afterwards: "b_" and 3 give
    // "print_keys_layout_b_3".
    const std::string layout = numbered(("print_keys_layout_" + std::string(infix) + "%i").c_str(), number);
    const std::string frame = numbered(("print_keys_frame_" + std::string(infix) + "%i").c_str(), number);
    const std::string font = numbered(("print_keys_font_" + std::string(infix) + "%i").c_str(), number);
    const std::string size = numbered(("print_keys_fontsize_" + std::string(infix) + "%i").c_str(), number);
    // The defaults are stored before the widgets are made, so a device has complete settings even
    // if the user changes nothing. An earlier choice is kept.
    ensure(page, layout, default_layout);
    ensure(page, frame, 0);
    ensure(page, font, 0);
    ensure(page, size, 10);
    visual_table_add_cell(row, choice(registry, pool, page, layout, model_list, arg(model_argument), true),
                          row_class, -1, 0, 1, 1);
    visual_table_add_cell(row, choice(registry, pool, page, frame, frame_list, nullptr, true), row_class, -1,
                          0, 1, 1);
    visual_table_add_cell(row, choice(registry, pool, page, font, font_list, nullptr, false), row_class, -1,
                          0, 1, 1);
    visual_table_add_cell(row, choice(registry, pool, page, size, size_list, nullptr, false), row_class, -1,
                          0, 1, 1);
    const label_sheet_layout *l = label_sheet_layout_get(std::atoi(var(page, layout)));
    // A choice between one and two levels makes sense only for a two-level layout. Key boxes get
    // no such cell, since the PDF draws them with one level.
    if (phone && l && l->levels == 2) {
        const std::string one = numbered("print_keys_one_layer_%i", number);
        ensure(page, one, 0);
        visual_table_add_cell(row, checkbox(registry, pool, page, one), row_class, -1, 0, 1, 1);
    }
}

// Adds rows for the key boxes attached to one port; 255 asks for those attached to none. The
// parity comes from the caller, so the row colours keep alternating between phones and boxes.
void keybox_rows(visual_registry *registry, cfg_pool *pool, navigator_page *page, visual_object *table,
                 int port, const char *print_all, int *parity)
{
    if (variables_get_int(pool->pbx_features, "keybox") != 1)
        return;
    const int boxes = std::min(variables_get_int(pool->pbx_values, "#keybox"), 255);
    for (int j = 0; j < boxes; ++j) {
        // 255 is also the default, so a box without a stored place is listed with the unattached
        // ones.
        int place = 255;
        pool_get_byte(pool, CFG_KEYBOX_PLACE(j), &place, 255);
        if (place != port || !may_print(page, pool, keybox_subscriber(pool, j)))
            continue;
        const char *row_class = (*parity)++ % 2 ? "vistableodd" : "vistableeven";
        char title[64];
        // Boxes are counted from 0 inside and from 1 on the page.
        format_number_text(pbx_text("cfg_keybox_nr"), j + 1, title, sizeof title);
        visual_table_row *row = visual_table_add_row(table, title);
        visual_object *name = visual_text_new(registry, nullptr, title, 0);
        visual_text_set_image(name, "/images/user_keybox.gif", 0, 0);
        visual_table_add_cell(row, name, row_class, -1, 0, 1, 1);
        const std::string print = numbered("print_keys_b_%i", j);
        // Must happen before the checkbox is built and before the test below, so that both see the
        // new state.
        if (print_all)
            variables_set(page->navigator->vars, print.c_str(), print_all);
        visual_table_add_cell(row, checkbox(registry, pool, page, print), row_class, -1, 0, 1, 1);
        // An unticked box ends after its checkbox. For a ticked one, 0x30000 selects device type
        // 3, and the edition goes into the top byte.
        if (variables_get_int(page->navigator->vars, print.c_str()) != 0)
            option_cells(registry, pool, page, row, "b_", j, label_layout_default(pool, port, 3),
                         (oem_variant & 0xFF) << 24 | 0x30000, false, row_class);
    }
}

// The number of a variable that must exist; -1 when it does not.
int required(navigator_page *page, const std::string &name)
{
    const char *text = var(page, name);
    return text ? std::atoi(text) : -1;
}

bool chosen(navigator_page *page, const std::string &name)
{
    const char *text = var(page, name);
    return text && text[0] != '0';
}

double mm_of_points(double points)
{
    // A point is 1/72 inch of 25.4 mm, so 10 points are about 3.53 mm.
    return points * 25.4 / 72.0;
}

} // namespace

// Returns red, green or blue, for component 0, 1 or 2, as a share from 0 to 1. Component 1 of
// "ff8000" is 0x80, or 128/255, about 0.5.
double hex_colour_component(const char *colour, int component)
{
    if (!colour || component < 0 || component > 2)
        return 0;
    const std::size_t length = std::strlen(colour);
    const std::size_t at = static_cast<std::size_t>(component) * 2;
    char digits[3] = {};
    // Missing or invalid digits count as '0', so a short or empty colour turns towards black
    // instead of failing.
    for (std::size_t i = 0; i < 2; ++i)
        digits[i] = at + i < length && std::isxdigit(static_cast<unsigned char>(colour[at + i]))
                        ? colour[at + i]
                        : '0';
    return static_cast<double>(std::strtol(digits, nullptr, 16)) / 255.0;
}

int label_layout_default(cfg_pool *pool, int port, int device_type)
{
    // The range is tested before the port reaches module_of_port; 255 stands for no port. Without
    // a module the code becomes -1, which matches no case and leads to the default layouts.
    const bool module = pool && port != 255 && port >= 0 && port < PHONE_PORTS &&
                        module_of_port(pool, port, nullptr, nullptr) != nullptr;
    const int code = module ? port_phone_type(pool, port) : -1;
    switch (device_type) {
    // Phones with a code not listed here get layout 0.
    case 0:
        switch (code) {
        case 3:
        case 4:
            return 1;
        case 7:
            return 2;
        case 10:
        case 34:
            return 6;
        case 11:
        case 13:
        case 32:
        case 33:
        case 40:
        case 41:
            return 4;
        default:
            return 0;
        }
    case 1:
        return code == 19 ? 7 : 0;
    case 2:
        return 2;
    // Key boxes arrive here as type 3. Four phone types give them layout 5; the rest, and boxes
    // without a module, get layout 3.
    default:
        if (!module)
            return 3;
        return code == 11 || code == 13 || code == 32 || code == 33 ? 5 : 3;
    }
}

visual_object *label_sheet_options(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = pool_of(page);
    visual_object *form = visual_container_new(registry, nullptr, nullptr);
    if (!pool)
        return form;
    const char *print_all_var = var(page, "keys_print_all");
    // Three states are told apart: empty when no button was pressed, "1" for all and "0" for none.
    // The copy is independent of the variable, which is removed further down.
    const std::string print_all = print_all_var ? (std::atoi(print_all_var) ? "1" : "0") : "";

    visual_object *buttons = visual_layout_new(registry, nullptr, 0, "pp");
    visual_layout_row *button_row = visual_layout_add_row(buttons);
    visual_layout_add_cell(button_row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn",
                                                            .label = jxset_text("text_sel_all"),
                                                            .click = select_all,
                                                            .user_data = arg(1)}),
                           nullptr);
    visual_layout_add_cell(button_row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn",
                                                            .label = jxset_text("text_sel_none"),
                                                            .click = select_all,
                                                            .user_data = arg(0)}),
                           nullptr);
    visual_container_add(form, buttons);

    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_enable_copy(table, 0, setup_texts());
    for (const char *header : {"text_system_phone", "text_print", "text_key_layout", "text_key_frame_mode",
                               "text_key_font", "text_key_font_size", "text_key_one_layer"})
        visual_table_add_header_text(table, pbx_text(header), nullptr, 1, 255);
    const char *all = print_all.empty() ? nullptr : print_all.c_str();
    int parity = 0;
    // Each port's row is followed by the boxes attached to it; boxes without a port come last.
    for (int port = 0; port < PHONE_PORTS; ++port) {
        if (!port_has_keys(pool, port))
            continue;
        // A key device makes type 1 even on a port of kind 8; otherwise kind 8 is type 2 and the
        // rest type 0.
        const int type = port_has_key_device(pool, port) ? 1 : port_kind(pool, port) == 8 ? 2 : 0;
        const int subscriber = port_subscriber(pool, port);
        // A row needs a subscriber that the user may print and whose kind is in the mask.
        if (subscriber != 0 && may_print(page, pool, subscriber) &&
            (subscriber_kind_of(pool, subscriber) & 0x832EFF)) {
            const char *row_class = parity++ % 2 ? "vistableodd" : "vistableeven";
            visual_table_row *row =
                visual_table_add_row(table, subscriber_display_text(pool, subscriber).c_str());
            visual_table_add_cell(row, pbx_port_cell(page, registry, port, 1), row_class, -1, 0, 1, 1);
            const std::string print = numbered("print_keys_%i", port);
            if (all)
                variables_set(page->navigator->vars, print.c_str(), all);
            visual_table_add_cell(row, checkbox(registry, pool, page, print), row_class, -1, 0, 1, 1);
            if (variables_get_int(page->navigator->vars, print.c_str()) != 0)
                option_cells(registry, pool, page, row, "", port, label_layout_default(pool, port, type),
                             (oem_variant & 0xFF) << 24 | type << 16, true, row_class);
        }
        // Runs even when the phone's own row was left out, because each box is checked against its
        // own subscriber.
        keybox_rows(registry, pool, page, table, port, all, &parity);
    }
    keybox_rows(registry, pool, page, table, 255, all, &parity);
    visual_container_add(form, table);
    // The note counts for one build only; if it stayed, it would undo single ticks each time the
    // page is built.
    variables_remove(page->navigator->vars, "keys_print_all");
    return form;
}

// Draws one device's strip at the cursor x, y and moves the cursor on. lowest_y keeps the bottom
// of the tallest strip in the current row, which is where the next row starts from.
void label_sheet_block(pdf_document *doc, cfg_pool *pool, const char *title, double *y, double *x,
                       double *lowest_y, int ogrp, int index, int layout, int frame_mode, int font,
                       int font_size, int one_level)
{
    const label_sheet_layout *l = label_sheet_layout_get(layout);
    // Besides an unknown layout this catches zero columns, by which the keys are divided below.
    if (!doc || !l || l->columns <= 0 || l->keys <= 0)
        return;
    const int levels = one_level ? 1 : l->levels;
    const int rows = l->keys / l->columns;
    // The column gap counts once, which fits because the layouts have one or two columns, and
    // those with one have no gap. Layout 0 is 0.2 + 0.2 + 0.7 + 2 * 25.65 = 52.4 mm wide.
    const double width = l->left_margin + l->right_margin + l->column_gap + l->columns * l->label_width;
    const double height = l->top_margin + l->bottom_margin + (rows - 1) * l->row_gap + rows * l->label_height;
    // Strips keep 20 mm from the right edge. With 52.4 mm strips x runs 20, 77.4, 134.8, and the
    // fourth starts a new row. The 10 mm below the last row leave space for the title.
    if (*x + width > PAGE_WIDTH - 20) {
        *x = 20;
        *y = *lowest_y + 10;
    }
    // Tested after the row change, since that can be what pushes the strip past the bottom. A new
    // page resets all three positions.
    if (*y + height > PAGE_HEIGHT - 20) {
        pdf_end_page(doc);
        pdf_begin_page(doc, PAGE_WIDTH, PAGE_HEIGHT);
        *x = *y = *lowest_y = 20;
    }
    static const double fills[3] = {0, 1, 0.796875};
    const double fill = fills[frame_mode >= 0 && frame_mode <= 2 ? frame_mode : 0];
    pdf_set_line(doc, 0.4, 0, 0);
    pdf_stroke_color(doc, 0.796875, 0.796875, 0.796875);
    pdf_fill_color(doc, fill, fill, fill);
    // The frame is painted first, so the labels lie on top and its fill shows through the margins
    // and gaps.
    pdf_rect(doc, *x, *y, width, height);
    pdf_set_font(doc, 10, "Helvetica");
    pdf_fill_color(doc, 0, 0, 0);
    pdf_text(doc, *x, *y - 2, title ? title : "", PDF_ALIGN_LEFT);

    const char *font_name = kFonts[font >= 0 && font <= 2 ? font : 0];
    pdf_set_line(doc, 0, 0, 0);
    // Measured once, at the first key, and reused, so the label texts line up whatever the width
    // of the later numbers.
    double number_width = -1;
    for (int k = 0; k < l->keys; ++k) {
        for (int level = 0; level < levels; ++level) {
            // Two levels share one label: a height of 10.84 mm gives each 5.42 mm.
            const double h = l->label_height / levels;
            // Keys run from left to right, then down: with two columns key 7 sits in column 1 of
            // row 3, both counted from 0.
            const double cell_x = *x + l->left_margin + (l->column_gap + l->label_width) * (k % l->columns);
            const double cell_y =
                *y + l->top_margin + (l->row_gap + l->label_height) * (k / l->columns) + level * h;
            // The upper level holds positions 0 to 9 and the lower one 10 to 19, so key 3 on the
            // second level is position 13.
            const int position = level == 0 ? k : k + 10;
            char label[25], fg[7], bg[7];
            key_label_get(pool, ogrp, position, index, label, fg, bg);
            std::string text = label;
            // A label typed by the user wins; otherwise the text of the key's function is shown.
            // It is copied into the string before the safestring is freed.
            if (text.empty()) {
                safestring *shown = safestring_new(64, 64);
                key_display_text(pool, ogrp, position, index, 1, shown);
                text = safestring_cstr(shown);
                safestring_free(shown);
            }
            pdf_fill_color(doc, hex_colour_component(bg, 0), hex_colour_component(bg, 1),
                           hex_colour_component(bg, 2));
            // The background must be drawn before the text, or it would cover it.
            pdf_rect(doc, cell_x, cell_y, l->label_width, h);
            pdf_fill_color(doc, hex_colour_component(fg, 0), hex_colour_component(fg, 1),
                           hex_colour_component(fg, 2));
            double text_x = cell_x + 1;
            double available = l->label_width;
            if (l->numbered) {
                // Sets the full size again, as the label before may have left a smaller font
                // behind.
                pdf_set_font(doc, font_size, font_name);
                // With 10 keys the numbers run 1 to 9 and then 0, like a telephone keypad.
                const std::string number = std::to_string((k + 1) % l->keys) + " ";
                if (number_width < 0)
                    number_width = pdf_from_points(doc, pdf_text_width(doc, number.c_str()));
                pdf_text(doc, cell_x + 1, cell_y + h / 2 + mm_of_points(font_size) / 2 - 0.5, number.c_str(),
                         PDF_ALIGN_LEFT);
                text_x += number_width;
                available -= number_width;
            }
            // Shrink the label to fit, never below 4 points.
            int size = font_size;
            pdf_set_font(doc, size, font_name);
            // Widths are cut to whole millimetres. With 25.65 mm available the limit is 23.9, so a
            // text measured as 24 shrinks and one measured as 23 stays.
            int measured = static_cast<int>(pdf_from_points(doc, pdf_text_width(doc, text.c_str())));
            while (measured > available - 1.75 && size > 4) {
                --size;
                // The smaller font has to be set before measuring, because the width depends on
                // the document's current font.
                pdf_set_font(doc, size, font_name);
                measured = static_cast<int>(pdf_from_points(doc, pdf_text_width(doc, text.c_str())));
            }
            // The baseline lies half the font height below the middle, less 0.5 mm: at 10 points
            // about 1.26 mm. Using the shrunk size keeps small labels centred too.
            pdf_text(doc, text_x, cell_y + h / 2 + mm_of_points(size) / 2 - 0.5, text.c_str(),
                     PDF_ALIGN_LEFT);
        }
    }
    *x += width + 5;
    // Grows only, so a low strip after a tall one does not pull the next row up into it.
    if (*y + height > *lowest_y)
        *lowest_y = *y + height;
}

void label_sheet_pdf(navigator_page *page, void *document)
{
    auto *doc = static_cast<pdf_document *>(document);
    cfg_pool *pool = pool_of(page);
    if (!doc || !pool)
        return;
    // A page is opened even when nothing is chosen. label_sheet_block leaves a page open after a
    // page change, which the closing call at the end relies on.
    pdf_begin_page(doc, PAGE_WIDTH, PAGE_HEIGHT);
    pdf_set_font(doc, 8, "Helvetica");
    pdf_text(doc, 20, 18, pbx_text("text_pdf_warning"), PDF_ALIGN_LEFT);
    // The first row starts at 30 so that its titles, 2 mm above it, clear the notice printed at
    // 18.
    double x = 20, y = 30, lowest = 20;
    // Options from the form are checked: an unknown layout draws nothing,
    // other values out of range fall back to their defaults.
    const auto size_of = [](int size) { return size >= 7 && size <= 12 ? size : 10; };
    const auto frame_of = [](int frame) { return frame >= 0 && frame <= 2 ? frame : 0; };
    for (int port = 0; port < PHONE_PORTS; ++port) {
        if (!(port_kind(pool, port) & 0xE) && !port_has_key_device(pool, port))
            continue;
        if (!chosen(page, numbered("print_keys_%i", port)))
            continue;
        const int layout = required(page, numbered("print_keys_layout_%i", port));
        const int frame = required(page, numbered("print_keys_frame_%i", port));
        const int font = required(page, numbered("print_keys_font_%i", port));
        const int size = required(page, numbered("print_keys_fontsize_%i", port));
        // Presence is tested separately, because size_of and frame_of would turn the -1 of a
        // missing variable into a valid default.
        if (!var(page, numbered("print_keys_layout_%i", port)) ||
            !var(page, numbered("print_keys_frame_%i", port)) ||
            !var(page, numbered("print_keys_font_%i", port)) ||
            !var(page, numbered("print_keys_fontsize_%i", port)))
            continue;
        const int subscriber = port_subscriber(pool, port);
        // The right to print is checked here as well, since the variables only say what was
        // ticked.
        if (!may_print(page, pool, subscriber))
            continue;
        // Exists only if the form offered the cell, so its absence means that the layout's own
        // levels are used.
        const char *one = var(page, numbered("print_keys_one_layer_%i", port));
        label_sheet_block(doc, pool, subscriber_display_text(pool, subscriber).c_str(), &y, &x, &lowest,
                          port_key_group(pool, port), port, layout, frame_of(frame), font, size_of(size),
                          one ? std::atoi(one) != 0 : 0);
    }
    const int boxes = std::min(variables_get_int(pool->pbx_values, "#keybox"), 255);
    for (int j = 0; j < boxes; ++j) {
        if (!chosen(page, numbered("print_keys_b_%i", j)))
            continue;
        if (!var(page, numbered("print_keys_layout_b_%i", j)) ||
            !var(page, numbered("print_keys_frame_b_%i", j)) ||
            !var(page, numbered("print_keys_font_b_%i", j)) ||
            !var(page, numbered("print_keys_fontsize_b_%i", j)))
            continue;
        if (!may_print(page, pool, keybox_subscriber(pool, j)))
            continue;
        char title[64];
        format_number_text(pbx_text("cfg_keybox_nr"), j + 1, title, sizeof title);
        // The labels of key boxes are in group 48, with the box number in place of the port. The
        // last argument forces a single level.
        label_sheet_block(doc, pool, title, &y, &x, &lowest, 48, j,
                          required(page, numbered("print_keys_layout_b_%i", j)),
                          frame_of(required(page, numbered("print_keys_frame_b_%i", j))),
                          required(page, numbered("print_keys_font_b_%i", j)),
                          size_of(required(page, numbered("print_keys_fontsize_b_%i", j))), 1);
    }
    pdf_end_page(doc);
}

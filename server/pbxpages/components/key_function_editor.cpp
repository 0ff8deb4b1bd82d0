/*
 * Builds the widgets through which a phone key gets its function, its parameters and its colours.
 * key_function_editor stacks a category list, the function chooser, a help text and
 * key_parameter_editor in one pop-up, while key_colour_panel makes buttons whose clicks end in
 * key_colour_clicked. They work on the session's cfg_pool, where the first byte of a key element
 * is the function code that decides which parameter widgets appear. The open category and palette
 * live in the navigator variables "key_group" and "key_edit_color_palette", so they carry over
 * from one build of the page to the next.
 */
#include "server/pbxpages/components/key_function_editor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/s_object.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

// Stays zeroed until chooser_class_init fills it, and a zero instance_size is how that function
// recognises the first call.
key_function_chooser_class key_function_chooser_class_record;

namespace
{

meta_table chooser_meta;

// Without a text table the key itself comes back, so the result may be the very pointer passed in.
// Callers that pass the c_str() of a temporary have to use the result within the same expression.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

std::string numbered_key(const char *prefix, int number)
{
    // The prefix "cfg_key_val" with number 12 gives the text key "cfg_key_val_12".
    return std::string(prefix) + "_" + std::to_string(number);
}

void *arg(int value)
{
    // The number travels inside the pointer value itself. There is no memory behind it, so a list
    // given such an argument must not be told to own it.
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

// Converters answer whether they changed something; widgets want nothing.
template <int (*F)(void *, const void *, int)> void as_setter(void *binding, const void *value, int size)
{
    F(binding, value, size);
}

// Gives the function code of a key, or 0 when there is no holding pool, no element or an element
// without data. Callers therefore cannot tell a missing key from one whose code is 0.
int key_code(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // The element is looked up in the pool button_template_pool names for this group, which can
    // differ from the session's pool.
    cfg_pool *holder = button_template_pool(pool, ogrp);
    const cfg_data *key = holder ? cfgp_find(holder, ogrp, ugrp, index) : nullptr;
    return key && key->dl > 0 ? cfgdata_bytes(key)[0] : 0;
}

// Lists and inputs bound to one parameter of the key.
struct key_ref {
    cfg_pool *pool;
    visual_registry *registry;
    // The code is a snapshot taken when the reference is made and goes into the bindings. After
    // the key's function changes, a new key_ref is needed.
    int ogrp, ugrp, index, code;

    // Part 0 carries the function itself, in the chooser's list; parts 1 and 2 carry its
    // parameters. The widget receives key_param_binding_free together with the binding, so two
    // widgets must not share one.
    key_param_binding *binding(int part) const
    {
        return new_key_param_binding(pool, ogrp, ugrp, index, part, code, 0);
    }
    visual_object *box(int part, visual_list_iterator iterator, void *argument, int per_line) const
    {
        return visual_list_new_box(
            registry, {.binding = {key_param_binding_free, as_setter<cfgid_key_set_func>, cfgid_key_get_func,
                                   key_param_binding_field_name, binding(part)},
                       .iterator = iterator,
                       .argument = argument,
                       .per_line = per_line,
                       .width = 0});
    }
    visual_object *drop(int part, visual_list_iterator iterator, void *argument) const
    {
        visual_object *list = visual_list_new(
            registry, {.binding = {key_param_binding_free, as_setter<cfgid_key_set_func>, cfgid_key_get_func,
                                   key_param_binding_field_name, binding(part)},
                       .iterator = iterator,
                       .argument = argument});
        // This flag is what sets drop apart from box: a new choice submits the form at once.
        visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
        return list;
    }
    // A value range whose texts are the prefix's language keys.
    static void *range(const char *prefix, int first, int last)
    {
        // The block belongs to whoever builds the list. Callers hand it on with
        // visual_list_own_iterator_arg right after creating the list, otherwise it would leak.
        auto *a = static_cast<visual_list_localized_arg *>(jx_calloc(sizeof(visual_list_localized_arg)));
        *a = {prefix, first, last, nullptr, setup_texts()};
        return a;
    }
    visual_object *range_drop(int part, const char *prefix, int first, int last) const
    {
        visual_object *list = drop(part, visual_list_iter_localized, range(prefix, first, last));
        visual_list_own_iterator_arg(list);
        return list;
    }
    // Offers subscribers whose kind is in kind_mask. The filter is allocated for this one list,
    // which takes it over below.
    visual_object *numbering(int part, int kind_mask, int flags, int per_line) const
    {
        visual_object *list =
            box(part, subscriber_list, new_number_filter(kind_mask, flags, nullptr), per_line);
        visual_list_own_iterator_arg(list);
        return list;
    }
    visual_object *input(int part, int size, int maxlength, const char *allowed) const
    {
        return visual_input_new(registry,
                                {.binding = {key_param_binding_free, as_setter<cfgid_key_set_func>,
                                             cfgid_key_get_func, key_param_binding_field_name, binding(part)},
                                 .size = size,
                                 .maxlength = maxlength,
                                 .allowed = allowed});
    }
};

visual_object *line_break(visual_registry *registry)
{
    return visual_generic_html(registry, "<br>");
}

int has_feature(cfg_pool *pool, const char *name)
{
    // Just the value 1 switches a feature on; other numbers count as off.
    return variables_get_int(pool->pbx_features, name) == 1;
}

// The subscriber kinds a kind's list offers when the row names none.
int own_kind_mask(int kind, int code)
{
    // Kinds 17, 18, 19 and 22 stand for a single bit, while 2 and 16 combine several. An unlisted
    // kind yields an empty mask.
    switch (kind) {
    case 2:
        return code == 69 ? 0x83249F | 0x20000 : 0x83249F;
    case 16:
        return 0x800086;
    case 17:
        return 0x20;
    case 18:
        return 0x40;
    case 19:
        return 0x80;
    case 22:
        return 0x800;
    default:
        return 0;
    }
}

// Serves as both the class's refill and its rebuild, so the first fill and a later "update" take
// the same path and read the current category and function code again.
void chooser_rebuild(visual_object *widget)
{
    // The cast relies on base being the first member of key_function_chooser, which gives widget
    // and chooser the same address.
    auto *chooser = reinterpret_cast<key_function_chooser *>(widget);
    // The old list goes before the checks, so a chooser that lacks a navigator or pool ends up
    // empty instead of showing outdated functions.
    visual_container_remove(widget, nullptr);
    navigator_object *navigator = widget->registry ? widget->registry->navigator : nullptr;
    if (!navigator || !chooser->pool)
        return;
    int category = variables_get_int(navigator->vars, "key_group");
    // The category sits in the low 16 bits, and zero there means none has been picked. The default
    // 1 is written back, so the category list bound to the same variable agrees with the chooser.
    if ((category & 0xFFFF) == 0) {
        category = 1;
        variables_set_int(navigator->vars, "key_group", 1);
    }
    // A mark left by this request's posted values must not reach the next one.
    variables_remove(chooser->pool->page_state, "ignore_label");
    // Group 140 can be held in another pool with a page_state of its own, so the mark has to go
    // there as well. The comparison avoids clearing the same pool twice.
    if (cfg_pool *templates = button_template_pool(chooser->pool, 140);
        templates && templates != chooser->pool)
        variables_remove(templates->page_state, "ignore_label");

    const int code = key_code(chooser->pool, chooser->ogrp, chooser->ugrp, chooser->index);
    key_ref key{chooser->pool, widget->registry, chooser->ogrp, chooser->ugrp, chooser->index, code};
    // The iterator gets phone type and category in one number: type 3 and category 2 give 0x30002.
    // Category 0xFFFF is laid out with 22 entries per line, others with 5.
    visual_object *list = visual_list_new_box(
        widget->registry, {.class_style = "key_function",
                           .binding = {key_param_binding_free, as_setter<cfgid_key_set_func>,
                                       cfgid_key_get_func, key_param_binding_field_name, key.binding(0)},
                           .iterator = key_function_list,
                           .argument = arg(chooser->phone_type << 16 | (category & 0xFFFF)),
                           .per_line = (category & 0xFFFF) == 0xFFFF ? 22 : 5,
                           .width = 0});
    visual_list_selected_clickable(list);
    visual_list_set_sorted(list);
    visual_container_add(widget, list);
}

void chooser_class_init()
{
    // Later calls return here, which lets the constructor call this function for each new chooser.
    if (key_function_chooser_class_record.base.base.base.instance_size != 0)
        return;
    // The parent record must be filled before it is copied; the chooser's own entries follow the
    // copy, because the copy would overwrite them.
    visual_container_class_init();
    key_function_chooser_class_record.base = visual_container_class_record;
    key_function_chooser_class_record.base.base.base.instance_size = sizeof(key_function_chooser);
    key_function_chooser_class_record.base.base.base.parent = &visual_container_class_record.base.base;
    // "update" refills the container, which is the rebuild.
    key_function_chooser_class_record.base.refill = chooser_rebuild;
    key_function_chooser_class_record.rebuild = chooser_rebuild;
    // The chooser adds no entries of its own to the table, hence the null list with length 0.
    meta_table_build(&chooser_meta, &visual_object_meta, nullptr, 0);
}

// Colours are six lower-case hex digits without "#". The panel finds the current one with strcmp,
// so the spelling has to match the stored label colour exactly.
constexpr const char *kPastel[] = {"e29191", "99dd92", "93d8b9", "94c4d3", "949ace", "b394cc", "cc96b1",
                                   "cca499", "dfe592", "ffa560", "6bff63", "65ffcc", "65c4ff", "656bff",
                                   "ad65ff", "ff65f4", "ff6584", "ff6565", "000000", "ffffff"};
constexpr const char *kBasic[] = {"ff0000", "ff00ff", "0000ff", "00ffff", "00ff00", "ffff00",
                                  "7f0000", "7f007f", "00007f", "007f7f", "007f00", "827f00",
                                  "000000", "333333", "666666", "999999", "cccccc", "ffffff"};

visual_object *colour_button(visual_registry *registry, int ogrp, int ugrp, int index, const char *colour,
                             char kind, bool current, const char *tooltip)
{
    char style[256];
    // Text and background share one colour, leaving a plain swatch. A dotted blue border marks the
    // colour the key has now, a silver one the rest.
    std::snprintf(style, sizeof style,
                  "flatbtn@width:1em;padding:0px;margin:1px;height:1.2em;background-color:#%s;color:#%s;"
                  "border:1px %s",
                  colour, colour, current ? "dotted blue;" : "solid silver;");
    auto *data = static_cast<key_colour_action *>(jx_calloc(sizeof(key_colour_action)));
    // The fields are narrower than int: index keeps 16 bits, ogrp and ugrp 8 bits each.
    data->index = static_cast<std::uint16_t>(index);
    data->ogrp = static_cast<std::uint8_t>(ogrp);
    data->ugrp = static_cast<std::uint8_t>(ugrp);
    // Kind 'F' with colour "ff0000" is stored as "Fff0000"; key_colour_clicked splits it again
    // into letter and colour.
    std::snprintf(data->action, sizeof data->action, "%c%s", kind, colour);
    visual_object *button = visual_nav_button_new(
        registry, {.class_style = style, .label = "", .click = key_colour_clicked, .user_data = data});
    // Passes the action block to the button, which needs it until the click arrives, long after
    // this function has returned.
    visual_nav_button_own_user_data(button);
    visual_nav_button_set_tooltip(button, tooltip);
    return button;
}

void report(navigator_object *navigator, int severity, const char *title, const char *message)
{
    // The navigator's own log is preferred and the current one is the fallback. With neither, the
    // message is dropped.
    error_log *log = navigator && navigator->errors ? navigator->errors : current_error_log;
    if (log)
        error_log_add(log, severity, pbx_text(title), pbx_text(message), 1);
}

} // namespace

const char *const *key_palette(int palette, int *count)
{
    // Numbers other than 1 select the pastel palette, so an odd value still yields a usable array.
    // The count is written on both paths and must not be null.
    if (palette == 1) {
        *count = static_cast<int>(std::size(kBasic));
        return kBasic;
    }
    *count = static_cast<int>(std::size(kPastel));
    return kPastel;
}

// Fills one entry per call and advances the counter itself. From -1 it yields 0 "pastel", then 1
// "basic", and at 1 it returns 0 to end the list.
int key_palette_list(visual_list_entry *entry, void *, void *)
{
    if (entry->counter < -1 || entry->counter >= 1)
        return 0;
    ++entry->counter;
    entry->value = entry->counter;
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", entry->counter == 0 ? "pastel" : "basic");
    return 1;
}

visual_object *key_function_chooser_new(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp,
                                        int index, int subscriber, int port_kind, int phone_type)
{
    // Must come first, because the object is pointed at the class record below and its rebuild
    // entry is called at the end.
    chooser_class_init();
    auto *chooser = static_cast<key_function_chooser *>(jx_calloc(sizeof(key_function_chooser)));
    visual_object *widget = visual_container_init(&chooser->base, registry, nullptr, nullptr);
    // The base constructor sets up a plain container, so the class record and meta table are
    // switched to the chooser's own afterwards.
    widget->base.base.class_rec = &key_function_chooser_class_record.base.base.base;
    widget->base.meta = &chooser_meta;
    chooser->pool = pool;
    chooser->ogrp = static_cast<std::uint8_t>(ogrp);
    chooser->ugrp = static_cast<std::uint8_t>(ugrp);
    chooser->index = static_cast<std::uint16_t>(index);
    chooser->subscriber = static_cast<std::uint16_t>(subscriber);
    chooser->port_kind = static_cast<std::uint16_t>(port_kind);
    chooser->phone_type = static_cast<std::uint16_t>(phone_type);
    // The first fill has to wait until the fields above are set, since the rebuild reads pool, key
    // position and phone type from them.
    key_function_chooser_class_record.rebuild(widget);
    return widget;
}

visual_object *key_function_editor(navigator_page *page, visual_registry *registry, int ogrp, int ugrp,
                                   int index, int subscriber, int port_kind, int phone_type)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    visual_object *outer = visual_container_new(registry, nullptr, nullptr);
    visual_object *popup = visual_container_new(registry, "popup", nullptr);
    visual_container_add(outer, popup);
    // Without a pool the caller still gets a widget, holding just an empty pop-up.
    if (!pool)
        return outer;

    // A pick is kept in "key_group", the variable chooser_rebuild reads. For phone type 5 the
    // iterator's argument is 0x5FFFF.
    visual_object *categories = visual_list_new_box(
        registry, {.class_style = "key_group",
                   .binding = {session_var_binding_free, as_setter<session_var_set>, session_var_get,
                               session_var_binding_field_name,
                               new_session_var_binding(pool, navigator, "key_group", "key_group", 1)},
                   .iterator = key_group_list,
                   .argument = arg(phone_type << 16 | 0xFFFF),
                   .per_line = 4,
                   .width = -100});
    visual_object_set_ajax(categories, 1);
    visual_container_add(popup, categories);
    visual_object *chooser =
        key_function_chooser_new(registry, pool, ogrp, ugrp, index, subscriber, port_kind, phone_type);
    visual_container_add(popup, chooser);
    // The connection merely triggers the rebuild; the chooser takes the category from the
    // variable, not from the signal.
    s_object_connect(&categories->base, "selected", &chooser->base, "update");

    // One text_id leads to both texts of the function: 12 gives "cfg_key_val_12" as legend and
    // "cfg_key_info_val_12" as help.
    const key_function row = key_function_for_port(key_code(pool, ogrp, ugrp, index), pool, ogrp, index);
    visual_object *about = visual_container_new(registry, nullptr, nullptr);
    visual_container_set_legend(about, pbx_text(numbered_key("cfg_key_val", row.text_id).c_str()));
    visual_container_add(about,
                         visual_smarttext_new(registry, "textb",
                                              pbx_text(numbered_key("cfg_key_info_val", row.text_id).c_str()),
                                              nullptr, nullptr));
    visual_container_add(
        about, key_parameter_editor(pool, page, registry, ogrp, ugrp, index, subscriber, port_kind));
    visual_container_add(popup, about);
    return outer;
}

// Turns the editor kind of the key's function into input widgets bound to parts 1 and 2 of the
// key. A kind without a case gives an empty container, so the caller can add the result unchecked.
visual_object *key_parameter_editor(cfg_pool *pool, navigator_page *, visual_registry *registry, int ogrp,
                                    int ugrp, int index, int subscriber, int)
{
    const int code = key_code(pool, ogrp, ugrp, index);
    const key_function row = key_function_for_port(code, pool, ogrp, index);
    // A function with an mps_kind whose key is held by another pool gets a notice instead of
    // widgets.
    if (row.mps_kind != 0 && button_template_pool(pool, ogrp) != pool)
        return visual_text_new(registry, "textb", pbx_text("text_mps_cannot_edit"), 0);

    visual_object *editor = visual_container_new(registry, nullptr, nullptr);
    const key_ref key{pool, registry, ogrp, ugrp, index, code};
    const auto add = [&](visual_object *w) { visual_container_add(editor, w); };
    const int options = static_cast<int>(row.editor_options);
    switch (row.editor_kind) {
    case 2:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22: {
        // The upper half of the options may name the subscriber kinds and the lower half holds the
        // filter flags: 0x00860400 means mask 0x86 with flags 0x400. With an empty upper half
        // own_kind_mask decides, whose masks may use bits above the sixteenth.
        const int mask =
            (options >> 16) & 0xFFFF ? (options >> 16) & 0xFFFF : own_kind_mask(row.editor_kind, code);
        add(key.numbering(1, mask, options & 0xFFFF, 200));
        break;
    }
    // Part 1 is a name of up to 16 characters and part 2 a number of up to 24. A number_kind of 62
    // changes only the second heading.
    case 6: {
        visual_object *table = visual_layout_new(registry, nullptr, 0, "dp");
        visual_layout_row *head = visual_layout_add_row(table);
        visual_layout_add_cell(head, -1, -1, 1, 1, 0,
                               visual_text_new(registry, nullptr, pbx_text("cfg_name"), 0), nullptr);
        visual_layout_add_cell(
            head, -1, -1, 1, 1, 0,
            visual_text_new(registry, nullptr,
                            pbx_text(row.number_kind == 62 ? "cfg_dtmf_digits" : "cfg_line_number"), 0),
            nullptr);
        visual_layout_row *fields = visual_layout_add_row(table);
        visual_layout_add_cell(fields, -1, -1, 1, 1, 0, key.input(1, 16, 16, name_chars()), "tabcell");
        visual_layout_add_cell(fields, -1, -1, 1, 1, 0, key.input(2, 24, 24, name_chars()), "tabcell");
        add(table);
        break;
    }
    // Part 2, the external zone, is offered in both cases, but "dnd_ext" moves its values from 0
    // to 2 up to 1 to 3 and brings other texts. Part 1 appears only with "sec_ext_no".
    case 8:
        if (has_feature(pool, "sec_ext_no")) {
            add(line_break(registry));
            add(key.range_drop(1, "cfg_key_op_int_zone_val", 0, 2));
        }
        add(line_break(registry));
        if (has_feature(pool, "dnd_ext"))
            add(key.range_drop(2, "cfg_key_op_ext_zone_7_val", 1, 3));
        else
            add(key.range_drop(2, "cfg_key_op_ext_zone_val", 0, 2));
        break;
    case 9:
        // The subscriber goes into the upper half of the argument and the low 16 option bits into
        // the lower half.
        add(key.box(1, line_list, arg(subscriber << 16 | (options & 0xFFFF)), 200));
        break;
    case 12: {
        visual_object *list = key.drop(1, phonebook_entry_list, nullptr);
        visual_list_set_sorted(list);
        add(list);
        break;
    }
    case 13:
        add(line_break(registry));
        add(key.drop(1, lcr_carrier_list, nullptr));
        break;
    case 14:
        add(line_break(registry));
        add(key.drop(1, timer_group_list, nullptr));
        if (has_feature(pool, "mufu")) {
            add(line_break(registry));
            visual_object *modes =
                key.box(2, visual_list_iter_localized, key_ref::range("cfg_key_op_mufu_val", 0, 2), 3);
            // The range block was allocated for this box, and box, unlike range_drop, does not
            // take it over by itself.
            visual_list_own_iterator_arg(modes);
            add(modes);
        }
        break;
    case 15:
        if (has_feature(pool, "sec_ext_no")) {
            add(line_break(registry));
            add(key.range_drop(1, "cfg_key_op_int_zone_val", 0, 2));
        }
        if (has_feature(pool, "call_waiting_ext")) {
            visual_object *waiting =
                key.box(1, visual_list_iter_localized, key_ref::range("cfg_phone_opt_cw_val", 1, 2), 1);
            visual_list_own_iterator_arg(waiting);
            add(waiting);
        }
        break;
    case 24: {
        // Bit 24 tells the list that the pool's user is not an administrator. With options 2 the
        // argument is 0x20000, or 0x1020000 for such a user.
        const int not_admin = pool->user && !user_is_admin(pool->user) ? 0x1000000 : 0;
        add(line_break(registry));
        add(key.drop(1, diversion_list, arg((options << 16) + not_admin)));
        break;
    }
    case 25:
        add(key.box(1, vio_led_list, nullptr, 200));
        break;
    case 26:
        add(line_break(registry));
        add(key.input(1, 6, 6, "0123456789*#"));
        break;
    case 27: {
        const cfg_data *element = cfgp_find(button_template_pool(pool, ogrp), ogrp, ugrp, index);
        // The second byte is read below as the number of the parameter record, so a shorter
        // element leaves the editor empty.
        if (!element || element->dl < 2)
            break;
        add(key.numbering(1, 4, 0x400, 5));
        int port = 0xFFFF;
        const cfg_data *entry = cfgp_find(pool, CFG_KEY_PARAM_RECORD(cfgdata_bytes(element)[1]));
        // 242 means that no subscriber is chosen, and a missing or too short record is treated the
        // same way.
        const int chosen = entry && entry->dl >= MPS_SIZE ? cfgdata_bytes(entry)[MPS_PARAMS] : 242;
        if (chosen != 242) {
            const int p = subscriber_port(pool, chosen);
            port = p == PBX_NONE ? 0xFFFF : p;
        }
        // Bit 16 is added to the port: port 5 gives 0x10005, and 0xFFFF for no port gives 0x1FFFF.
        add(key.box(2, tam_line_list, arg(port + 0x10000), 1));
        break;
    }
    case 28: {
        visual_list_iterator lists[] = {eib_object_list, eib_scene_list, eib_location_list, eib_actor_list};
        // Masking with 3 keeps the index inside the four lists; options 6, for instance, selects
        // eib_location_list.
        add(key.drop(1, lists[options & 3], nullptr));
        break;
    }
    case 29:
        add(key.drop(1, voicebox_list, arg(options)));
        break;
    default:
        break;
    }
    return editor;
}

visual_object *key_colour_panel(navigator_page *page, visual_registry *registry, int ogrp, int index)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    char variable[128];
    // The selected key position is kept per page: for a page named "phone" the variable is
    // "key_phone_0_ugrp".
    std::snprintf(variable, sizeof variable, "key_%s_0_ugrp", page->name);
    const int ugrp = variables_get_int(navigator->vars, variable);
    char fg[7], bg[7];
    // The label text is not needed here, hence the null. Each colour buffer holds six digits and
    // the terminator.
    key_label_get(pool, ogrp, ugrp, index, nullptr, fg, bg);
    const key_function row = key_function_for_port(key_code(pool, ogrp, ugrp, index), pool, ogrp, index);
    const int palette = variables_get_int(navigator->vars, "key_edit_color_palette") == 1 ? 1 : 0;
    int count = 0;
    const char *const *colours = key_palette(palette, &count);

    visual_object *panel = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellpadding(panel, 0);
    visual_layout_set_cellspacing(panel, 1);
    visual_object *head = visual_layout_new(registry, nullptr, 0, nullptr);
    visual_layout_row *head_row = visual_layout_add_row(head);
    visual_object *palettes = visual_list_new(
        registry, {.binding = {session_var_binding_free, as_setter<session_var_set>, session_var_get,
                               session_var_binding_field_name,
                               new_session_var_binding(pool, navigator, "key_edit_color_palette",
                                                       "key_edit_color_palette", 1)},
                   .iterator = key_palette_list});
    visual_object_set_flag(palettes, VO_SUBMIT_ON_CHANGE, 1);
    visual_layout_add_cell(head_row, -1, -1, 1, 1, 0, palettes, "menu");

    // The set-for-all text names the function; it is a text, never a format.
    std::string all_label = pbx_text("text_set_color_for_all");
    // Only the first "%s" is replaced, and a translation without one is used as it is.
    if (const std::size_t at = all_label.find("%s"); at != std::string::npos)
        all_label.replace(at, 2, pbx_text(numbered_key("cfg_key_val", row.text_id).c_str()));
    auto *all = static_cast<key_colour_action *>(jx_calloc(sizeof(key_colour_action)));
    all->index = static_cast<std::uint16_t>(index);
    all->ogrp = static_cast<std::uint8_t>(ogrp);
    all->ugrp = static_cast<std::uint8_t>(ugrp);
    // Freezes the key's colours as they are at build time, for example "Aff0000,ffffff"; a click
    // spreads exactly these.
    std::snprintf(all->action, sizeof all->action, "A%s,%s", fg, bg);
    visual_object *all_button = visual_nav_button_new(
        registry, {.label = all_label.c_str(), .click = key_colour_clicked, .user_data = all});
    visual_nav_button_own_user_data(all_button);
    visual_layout_add_cell(head_row, -1, -1, 1, 1, 0, all_button, "menu");
    // The heading spans as many columns as the palette has colours, because both rows below have
    // one cell per colour.
    visual_layout_add_cell(visual_layout_add_row(panel), -1, -1, count, 1, 0, head, nullptr);

    const struct {
        char kind;
        const char *current;
        const char *tooltip;
    } rows[] = {{'F', fg, "text_color_fg"}, {'B', bg, "text_color_bg"}};
    for (const auto &r : rows) {
        visual_layout_row *row_cells = visual_layout_add_row(panel);
        for (int i = 0; i < count; ++i) {
            const bool current = std::strcmp(colours[i], r.current) == 0;
            visual_layout_add_cell(
                row_cells, -1, -1, 1, 1, 0,
                colour_button(registry, ogrp, ugrp, index, colours[i], r.kind, current, pbx_text(r.tooltip)),
                nullptr);
        }
    }
    return panel;
}

// Carries out the action stored in a colour button. 'F' and 'B' recolour one key and remember the
// colours for the user, while 'A' recolours the keys with the same function and leaves the user's
// settings alone.
void key_colour_clicked(navigator_object *navigator, void *data)
{
    const auto *action = static_cast<const key_colour_action *>(data);
    cfg_pool *pool = session_pool(navigator);
    if (!action || !pool)
        return;
    const int ogrp = action->ogrp, ugrp = action->ugrp, index = action->index;
    char label[25], fg[7], bg[7];
    // key_label_set writes text and both colours together, so the present values are read first
    // and those not being changed are written back.
    key_label_get(pool, ogrp, ugrp, index, label, fg, bg);
    const std::string text = action->action;
    if (text.empty())
        return;
    const std::string colour = text.substr(1);
    if (text[0] == 'A') {
        const std::size_t comma = colour.find(',');
        const std::string new_fg = colour.substr(0, comma);
        const std::string new_bg = comma == std::string::npos ? "" : colour.substr(comma + 1);
        if (!key_colour_valid(new_fg.c_str()) || !key_colour_valid(new_bg.c_str()))
            return;
        // The clicked key's code is what the other keys are compared with.
        const int code = key_code(pool, ogrp, ugrp, index);
        cfg_pool *holder = button_template_pool(pool, ogrp);
        for (int position = 0; position < 256; ++position) {
            const cfg_data *key = holder ? cfgp_find(holder, ogrp, position, index) : nullptr;
            // The walk stops at the first position that is missing, empty or has code 0.
            if (!key || key->dl == 0 || cfgdata_bytes(key)[0] == 0)
                break;
            if (cfgdata_bytes(key)[0] != code)
                continue;
            char own[25], own_fg[7], own_bg[7];
            // Each matching key keeps its own text; just its colours are replaced.
            key_label_get(pool, ogrp, position, index, own, own_fg, own_bg);
            key_label_set(pool, ogrp, position, index, own, new_fg.c_str(), new_bg.c_str(), 1);
        }
        return;
    }
    if ((text[0] != 'F' && text[0] != 'B') || !key_colour_valid(colour.c_str()))
        return;
    // Overwrites the half that was clicked, so "Bffffff" leaves fg as it was read from the key.
    std::snprintf(text[0] == 'F' ? fg : bg, 7, "%s", colour.c_str());
    key_label_set(pool, ogrp, ugrp, index, label, fg, bg, 1);

    user_object *user =
        navigator->session && web_users ? user_of_session(web_users, navigator->session) : nullptr;
    // By now the key has its colour; without a known user there is simply nowhere to remember it.
    if (!user)
        return;
    const int code = key_code(pool, ogrp, ugrp, index);
    char name[64];
    // For function code 12 the settings are "jxset:btn_style:type_12:fg" and the same with "bg".
    // Both are stored even though a click changes one of them.
    std::snprintf(name, sizeof name, "jxset:btn_style:type_%i:fg", code);
    variables_set(user->settings, name, fg);
    std::snprintf(name, sizeof name, "jxset:btn_style:type_%i:bg", code);
    variables_set(user->settings, name, bg);
    // A failed save is reported, but the new colours stay in the pool and in the user's loaded
    // settings.
    if (!user_manager_save(web_users))
        report(navigator, ERROR_LOG_ERROR, "error", "text_key_colours_not_saved");
}

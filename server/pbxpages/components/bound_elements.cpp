/*
 * Wraps a value binding in a ready-made form widget and returns it unplaced. Four of the functions
 * pass on the caller's callbacks and binding; extension_bingobox builds its own binding from the
 * page's pool. The page argument is otherwise ignored, and bound_text_display_item simply forwards
 * to bound_text_display.
 */
#include "server/pbxpages/components/bound_elements.h"

#include <cstdint>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

visual_object *bound_choice_box(navigator_page *, visual_registry *registry, widget_binding_free free,
                                widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                                void *binding)
{
    // The choices are the localized texts for "cfg_ea_mode" over the range 0 to 2.
    visual_object *box = visual_list_new_box(registry, {.binding = {free, set, get, id, binding},
                                                        .iterator = visual_list_iter_localized,
                                                        .argument = keyed_range_arg("cfg_ea_mode", 0, 2)});
    // The range argument was allocated for this box, so the box has to take it over or nothing
    // would release it.
    visual_list_own_iterator_arg(box);
    return box;
}

visual_object *bound_select_list(navigator_page *, visual_registry *registry, int kind,
                                 widget_binding_free free, widget_binding_setter set,
                                 widget_binding_getter get, widget_binding_id id, void *binding)
{
    // Only the low 16 bits count, so a kind of -1 becomes 0xFFFF and takes the empty-text branch.
    // That value also has bit 15 set, which is why it is tested before the list is chosen.
    kind &= 0xFFFF;
    if (kind == 0xFFFF) {
        // No widget takes over the binding on this path, so it is released here; a binding without
        // a free callback is left alone.
        if (free)
            free(binding);
        return visual_text_new(registry, nullptr, "", 0);
    }
    visual_object *list =
        kind & 0x8000
            ? visual_list_new(registry, {.binding = {free, set, get, id, binding}, .iterator = acl_list})
            : visual_list_new(registry,
                              {.binding = {free, set, get, id, binding},
                               .iterator = line_list,
                               .argument = reinterpret_cast<void *>(static_cast<std::intptr_t>(0xFF0000))});
    // Both lists submit the form as soon as the selection changes.
    visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
    return list;
}

visual_object *bound_text_display(navigator_page *, visual_registry *registry, widget_binding_free free,
                                  widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                                  void *binding)
{
    visual_object *input = visual_input_new(registry, {.class_style = "@display:block",
                                                       .binding = {free, set, get, id, binding},
                                                       .size = 128,
                                                       .maxlength = 128});
    visual_input_set_read_only(input);
    // Shown as text, so nothing posted may reach the binding either.
    visual_object_set_enabled(input, 0);
    return input;
}

visual_object *bound_text_display_item(navigator_page *page, visual_registry *registry,
                                       widget_binding_free free, widget_binding_setter set,
                                       widget_binding_getter get, widget_binding_id id, void *binding)
{
    return bound_text_display(page, registry, free, set, get, id, binding);
}

visual_object *extension_bingobox(navigator_page *page, visual_registry *registry, int line, int kind,
                                  int kind_mask, int layout, int expanded)
{
    cfg_pool *pool = page_pool(page);
    // Tested before the binding and the filter are allocated, so a refused call leaves nothing to
    // release.
    if (!pool || kind < 0 || kind > 2)
        return nullptr;
    // The subscriber sets are fields 5, 6 and 7 of the line, hence kind + 5: kind 2 binds field 7.
    // At most five extensions can be selected.
    visual_object *box = visual_bingobox_new(
        registry, {.binding = {field_binding_free, as_setter<line_field_set>, line_field_get,
                               field_binding_field_name, new_field_binding(pool, -1, line, kind + 5)},
                   .iterator = subscriber_box,
                   .argument = new_user_filter(kind_mask, 0xFFFF, -1),
                   .entries = subscriber_count(pool),
                   .max_selected = 5,
                   .layout = layout});
    visual_bingobox_own_iterator_arg(box);
    visual_object_set_ajax(box, 1);
    if (!expanded)
        visual_bingobox_set_collapsible(box);
    return box;
}

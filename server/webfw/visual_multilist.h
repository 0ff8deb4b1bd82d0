// Multi-select list: an ordered list of chosen entries out of those an
// iterator offers (the list entry protocol of visual_list).  Chosen entries
// stand in one row with arrows moving them left and right, an optional flag
// check box, and a click removing them; when opened (navigator variable
// "ctrl_open"), a grid of the entries not chosen yet adds one at the end.
//
// Bound value: multilist_values, a count followed by that many 32-bit
// values; bit 31 of a value is its flag, the other bits name the entry.
// The getter is called with a pointer to a multilist_values pointer (size
// 4) and stores a jx_malloc'ed array there; the setter gets the array.
#pragma once

#include <cstdint>

#include "server/webfw/visual_list.h"

struct multilist_values {
    std::int32_t count;
    // followed by count std::uint32_t values
};

constexpr std::uint32_t MULTILIST_FLAG = 0x80000000u;

// A zeroed array with room for capacity values (jx_free frees it).
multilist_values *multilist_values_new(int capacity);
inline std::uint32_t *multilist_items(multilist_values *values)
{
    return reinterpret_cast<std::uint32_t *>(values + 1);
}
inline const std::uint32_t *multilist_items(const multilist_values *values)
{
    return reinterpret_cast<const std::uint32_t *>(values + 1);
}

visual_object *visual_multilist_new(visual_registry *registry, const char *class_style,
                                    widget_binding_free free, widget_binding_setter set,
                                    widget_binding_getter get, widget_binding_id id, void *user_data,
                                    visual_list_iterator iterator, void *argument, int rows, int width,
                                    int max_chosen, const char *chosen_class, const char *available_class);
void visual_multilist_own_iterator_arg(visual_object *list);
void visual_multilist_set_cellspacing(visual_object *list, int pixels);
void visual_multilist_set_sorted(visual_object *list);
// false: each chosen entry gets a flag check box; true: also added entries
// start with the flag set.
void visual_multilist_set_mode(visual_object *list, int flag_set_on_add);
// The displayed values, in order.
int visual_multilist_count(visual_object *list);
std::uint32_t visual_multilist_value(visual_object *list, int index);

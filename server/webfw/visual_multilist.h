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

struct visual_multilist_options {
    const char *class_style = "multilist";
    widget_binding binding{};
    visual_list_iterator iterator = nullptr; // required
    void *argument = nullptr;                // the iterator's argument
    int rows = 8;                            // of the grid of entries to add
    int width = -1;                          // of that grid in pixels; -1 none, -100 the full width
    int max_chosen = 0;                      // no entry is added beyond it
    const char *chosen_class = "bingosel";
    const char *available_class = "bingounsel";
};
visual_object *visual_multilist_new(visual_registry *registry, const visual_multilist_options &options);
void visual_multilist_own_iterator_arg(visual_object *list);
void visual_multilist_set_cellspacing(visual_object *list, int pixels);
void visual_multilist_set_sorted(visual_object *list);
// false: each chosen entry gets a flag check box; true: also added entries
// start with the flag set.
void visual_multilist_set_mode(visual_object *list, int flag_set_on_add);
// The displayed values, in order.
int visual_multilist_count(visual_object *list);
std::uint32_t visual_multilist_value(visual_object *list, int index);

// Bar chart and day timeline: display widgets drawn with nested tables and
// background colours.  The chart shows one bar per value, vertical or
// horizontal, scaled to the largest value, with labels that can be links.
// The timeline shows a row of cells coloured by up to 32 slots (a day in
// quarter hours), read through a widget_binding, optionally under a row of
// hour numbers.  Every text and colour is escaped.
#pragma once

#include <cstdint>

#include "server/webfw/visual_object.h"

struct navigator_object;

typedef void (*visual_bars_click)(navigator_object *navigator, const char *bar_id);

visual_object *visual_bars_new(visual_registry *registry, const char *class_style, int horizontal, int size,
                               int bar_length, int bar_thickness);
void visual_bars_add(visual_object *chart, const char *id, const char *label, const char *value_text,
                     float value, const char *colour, const char *cell_class);
void visual_bars_set_click(visual_object *chart, visual_bars_click callback);
void visual_bars_hide_values(visual_object *chart);
// value × 100 / largest, cut toward zero; 0 for a value of 0.
int visual_bars_percentage(float value, float largest);

// The cells a timeline shows: one slot number per cell (jx_malloc'ed).
struct timeline_cells {
    int count;
    unsigned char *slots;
};

struct visual_timeline_options {
    const char *class_style = "timeline"; // of the hour numbers
    widget_binding binding{};
    int cell_width = 1;                   // pixels
    int row_height = 1;                   // pixels
    int step = 4;                         // cells to an hour number
    int header = 1;                       // 1: the row of hour numbers
    const char *class_name = "timelinec"; // of the hour row and the slot cells
};
visual_object *visual_timeline_new(visual_registry *registry, const visual_timeline_options &options);
void visual_timeline_set_slot(visual_object *timeline, int slot, int red, int green, int blue,
                              const char *label);

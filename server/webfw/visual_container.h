// Container and layout widgets.  A container is an ordered list of child
// widgets written one after another inside a "div" (or a fieldset with a
// legend, or nothing); subclasses rebuild their children in `refill`.  A
// layout is a grid of rows and cells, each cell with size, spans, an
// alignment code, a class_style text and at most one widget, written as an
// HTML table.  Both pass enabling, copying and removal on to their
// children.  A widget is in at most one container or top-level list.
#pragma once

#include <vector>

#include "server/webfw/visual_object.h"

struct visual_container_class {
    visual_object_class base;
    void (*refill)(visual_object *container);
};

struct visual_container_data {
    std::vector<visual_object *> children;
    char *legend; // none: no fieldset
};

extern visual_container_class visual_container_class_record;
extern visual_object_class visual_layout_class_record;

visual_object *visual_container_new(visual_registry *registry, const char *class_style, const char *id);
// Initialises a container in place (subclasses allocate the memory).
visual_object *visual_container_init(visual_object *widget, visual_registry *registry,
                                     const char *class_style, const char *id);
void visual_container_class_init();
void visual_container_add(visual_object *container, visual_object *child);
// Unlinks every child (or those with the id) and removes it.
void visual_container_remove(visual_object *container, const char *id);
void visual_container_set_legend(visual_object *container, const char *legend);
void visual_container_refill(visual_object *container);
visual_container_data *visual_container_children(visual_object *container);

struct visual_layout_cell {
    visual_object *widget;
    char *class_style;
    int width;
    int height;
    int colspan;
    int rowspan;
    int align;
};

struct visual_layout_row {
    int span_sum = 0;
    std::vector<visual_layout_cell> cells;
};

struct visual_layout_record {
    std::vector<visual_layout_row *> rows;
    int width;
    int cellpadding = 2;
    int cellspacing = 0;
    const char *align = nullptr; // the caller's text
    int nowrap = 1;
};

visual_object *visual_layout_new(visual_registry *registry, const char *class_style, int width,
                                 const char *id);
visual_layout_row *visual_layout_add_row(visual_object *layout);
int visual_layout_add_cell(visual_layout_row *row, int width, int height, int colspan, int rowspan, int align,
                           visual_object *widget, const char *class_style);
// The layout's rows in order (callers add cells to the first row later).
std::vector<visual_layout_row *> *visual_layout_data(visual_object *layout);
void visual_layout_set_cellpadding(visual_object *layout, int value);
void visual_layout_set_cellspacing(visual_object *layout, int value);
void visual_layout_set_align(visual_object *layout, const char *align);
void visual_layout_set_nowrap(visual_object *layout, int mode);

// Table widget: rows of cells holding widgets under an optional header
// row, with paging, views (column sets chosen by a tab list) and a row-copy
// dialog that copies chosen columns of one row into other rows.  Page and
// dialog state live in navigator variables ("vtab_p_<id>", "vtab_c_<id>"),
// because the widget that takes a post is the one built for the previous
// response.  Posted page and row numbers are clamped to the rows.
#pragma once

#include <string>
#include <vector>

#include "server/webfw/visual_object.h"

struct localizer;

struct visual_table_cell {
    visual_object *widget;
    int width;
    int align;
    int colspan;
    int rowspan;
    char *class_style;
};

struct visual_table_row {
    visual_object *table;
    char *name;
    int span_sum;
    std::vector<visual_table_cell> cells;
};

visual_object *visual_table_new(visual_registry *registry, const char *class_style, const char *id,
                                int rows_per_page);
visual_table_row *visual_table_add_row(visual_object *table, const char *name);
std::vector<visual_table_row *> *visual_table_rows(visual_object *table);
int visual_table_row_count(visual_object *table);
void visual_table_add_cell(visual_table_row *row, visual_object *widget, const char *class_style, int width,
                           int align, int colspan, int rowspan);
void visual_table_add_text_cell(visual_table_row *row, const char *text, const char *class_style);
int visual_table_add_header(visual_object *table, visual_object *widget, const char *class_style, int colspan,
                            int view);
void visual_table_add_header_text(visual_object *table, const char *text, const char *class_style,
                                  int colspan, int view);
void visual_table_set_width(visual_object *table, int width);
void visual_table_set_nowrap(visual_object *table, int mode);
void visual_table_set_row_height(visual_object *table, int height);
void visual_table_set_header_height(visual_object *table, int height);
void visual_table_set_cellspacing(visual_object *table, int value);
void visual_table_set_cellpadding(visual_object *table, int value);
void visual_table_set_empty_class(visual_object *table, const char *class_style);
void visual_table_hide_header(visual_object *table);
void visual_table_enable_copy(visual_object *table, int force, localizer *loc);
int visual_table_add_view(visual_object *table, const char *name, int number);
void visual_table_set_view_tabs(visual_object *table, const char *variable, int default_view, int with_tabs);
// The view shown now (255 without views in use, -1 with none defined).
int visual_table_current_view(visual_object *table);
// The first row shown.
int visual_table_page(visual_object *table);

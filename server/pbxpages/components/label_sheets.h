// Key-label sheets: the paper strips beside the programmable keys of system
// phones and key boxes.  The strip geometry is a fixed table of layouts in
// millimetres, filled once when the configuration application starts; the
// options form and the PDF drawing read it.
#pragma once

#include <cstdint>

struct label_sheet_layout {
    double left_margin;   // block's left edge to the first column
    double right_margin;  // added once to the block width
    double top_margin;    // block's top edge to the first row
    double bottom_margin; // added once to the block height
    double label_height;  // one key's field, all levels together
    double label_width;
    double row_gap;
    double column_gap;
    std::int32_t keys;     // per level
    std::int32_t levels;   // 1 or 2 strips per field
    std::int32_t columns;  // keys per row
    std::int32_t numbered; // 1: the key number precedes each label
};

enum { LABEL_SHEET_LAYOUTS = 10, LABEL_SHEET_DEFINED = 8 };

// Fills the layout table: eight layouts, slots 8 and 9 all zero.
void init_label_sheet_layouts();
// The layout of that index, or none outside the defined layouts.
const label_sheet_layout *label_sheet_layout_get(int index);

struct cfg_pool;
struct navigator_page;
struct pdf_document;
struct visual_object;
struct visual_registry;

// One phone model of the layout chooser.
struct label_model {
    const char *name;
    int device_type; // 0 system phone, 1 key device, 2 port of kind 8, 3 key box
    int layout;
    int edition;
    const char *feature; // must be 1 in the pool's features; none: always
};
extern const label_model label_model_table[];

// The print-options form of the key pages: which phones and key boxes to
// print, with layout, frame colour, font and size per phone, all kept in
// navigator variables ("print_keys_%i", "print_keys_layout_%i", ... and
// "_b_" for key boxes).  Only phones of the user's own extensions are
// offered (all for administrators).
visual_object *label_sheet_options(navigator_page *page, visual_registry *registry);
// Draws one block of key labels per chosen phone and key box on A4 pages.
// The document is a pdf_document.
void label_sheet_pdf(navigator_page *page, void *document);
// The layout of a phone (device type 0-2) or key box (3) without a choice.
int label_layout_default(cfg_pool *pool, int port, int device_type);
// Draws one block at (x, y), starting a new row of blocks or a new page
// when it does not fit, and advances x and the lowest y drawn.  A layout
// outside the defined ones draws nothing.
void label_sheet_block(pdf_document *doc, cfg_pool *pool, const char *title, double *y, double *x,
                       double *lowest_y, int ogrp, int index, int layout, int frame_mode, int font,
                       int font_size, int one_level);
// Component 0-2 of a colour of six hex digits, from 0 to 1; missing digits give 0.
double hex_colour_component(const char *colour, int component);

// The key pages know the two callbacks by these names as well.
inline visual_object *key_labels_print(navigator_page *page, visual_registry *registry)
{
    return label_sheet_options(page, registry);
}
inline void key_labels_pdf(navigator_page *page, void *document)
{
    label_sheet_pdf(page, document);
}

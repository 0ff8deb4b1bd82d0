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

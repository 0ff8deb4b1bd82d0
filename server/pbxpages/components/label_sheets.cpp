#include "server/pbxpages/components/label_sheets.h"

namespace
{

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
    for (int i = 0; i < LABEL_SHEET_LAYOUTS; ++i)
        layouts[i] = i < LABEL_SHEET_DEFINED ? kDefined[i] : label_sheet_layout{};
}

const label_sheet_layout *label_sheet_layout_get(int index)
{
    if (index < 0 || index >= LABEL_SHEET_DEFINED)
        return nullptr;
    return &layouts[index];
}

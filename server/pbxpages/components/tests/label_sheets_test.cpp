#include "server/pbxpages/components/label_sheets.h"

#include <gtest/gtest.h>

namespace
{

// Block width and height as the sheet places them.
double block_width(const label_sheet_layout &l)
{
    return l.left_margin + l.right_margin + l.column_gap + l.columns * l.label_width;
}

double block_height(const label_sheet_layout &l)
{
    int rows = l.keys / l.columns;
    return l.top_margin + l.bottom_margin + (rows - 1) * l.row_gap + rows * l.label_height;
}

TEST(LabelSheets, LayoutTable)
{
    init_label_sheet_layouts();
    struct row {
        int index;
        double width, height;
        int keys, levels, columns, numbered;
    };
    const row rows[] = {
        {0, 52.4, 0.4 + 4 * 0.7 + 5 * 10.84, 10, 2, 2, 0},
        {1, 0.4 + 0.7 + 2 * 24.65, 1.4 + 4 * 0.7 + 5 * 12.24, 10, 2, 2, 0},
        {2, 0.8 + 27, 0.8 + 10 * 4.64, 10, 1, 1, 1},
        {3, 0.4 + 0.7 + 2 * 25.15, 0.4 + 14 * 0.7 + 15 * 10.813, 30, 1, 2, 0},
        {4, 0.4 + 0.7 + 2 * 25.45, 0.4 + 4 * 0.7 + 5 * 11.14, 10, 2, 2, 0},
        {5, 0.4 + 0.7 + 2 * 25.05, 0.4 + 14 * 0.7 + 15 * 11.31, 30, 1, 2, 0},
        {6, 0.4 + 0.7 + 2 * 25.45, 0.4 + 4 * 0.7 + 5 * 11.14, 10, 1, 2, 0},
        {7, 0.4 + 20, 5 * 1.2 + 6 * 10, 6, 1, 1, 0},
    };
    for (const row &r : rows) {
        const label_sheet_layout *l = label_sheet_layout_get(r.index);
        ASSERT_NE(l, nullptr) << r.index;
        EXPECT_NEAR(block_width(*l), r.width, 1e-9) << r.index;
        EXPECT_NEAR(block_height(*l), r.height, 1e-9) << r.index;
        EXPECT_EQ(l->keys, r.keys) << r.index;
        EXPECT_EQ(l->levels, r.levels) << r.index;
        EXPECT_EQ(l->columns, r.columns) << r.index;
        EXPECT_EQ(l->numbered, r.numbered) << r.index;
    }
    // Slots 8 and 9 stay empty and are never handed out, nor any index outside.
    for (int index : {-1, 8, 9, 10, 255})
        EXPECT_EQ(label_sheet_layout_get(index), nullptr) << index;
}

} // namespace

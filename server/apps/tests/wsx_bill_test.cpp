// The ring-buffer figures of the call-billing job function.
#include "server/apps/wsx_bill.h"

#include <gtest/gtest.h>

namespace
{

TEST(BillRingBuffer, FiguresFromKwG)
{
    struct {
        const char *value;
        bool argument;
        int size, level;
    } const cases[] = {
        {"G=5,120,500", false, 500, 120}, {"G=5,120,500", true, 500, 0}, {nullptr, false, -2, -2},
        {nullptr, true, -2, 0},           {"G", false, -1, -1},          {"G", true, -1, 0},
        {"G=5,120", false, -1, 120},      {"G=5", false, -1, -1},        {"G=", false, -1, -1},
    };
    for (const auto &c : cases) {
        int size = 99, level = 99;
        bill_fill_from_kw_g(c.value, c.argument, &size, &level);
        EXPECT_EQ(size, c.size) << (c.value ? c.value : "none") << c.argument;
        EXPECT_EQ(level, c.level) << (c.value ? c.value : "none") << c.argument;
    }
}

} // namespace

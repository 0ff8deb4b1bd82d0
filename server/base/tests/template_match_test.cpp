// Tests walking a template's named placeholders over a text.
#include "server/base/template_match.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gets the list through user_data and stores copies of both texts, so nothing depends on the
// pointers after the call.
void collect(const char *name, const char *value, void *user_data)
{
    static_cast<Pairs *>(user_data)->emplace_back(name, value);
}

TEST(TemplateMatchTest, WalksPlaceholders)
{
    struct Case {
        const char *tmpl;
        const char *text;
        int result;
        Pairs pairs;
    };
    const Case cases[] = {
        {"{VMAJ}.{VMIN}.{VREV}", "4.2.17", 3, {{"VMAJ", "4"}, {"VMIN", "2"}, {"VREV", "17"}}},
        {"{VMAJ}.{VMIN}.{VREV}", "4.2", 2, {{"VMAJ", "4"}, {"VMIN", "2"}}},
        {"{VMAJ}.{VMIN}.{VREV}", "4-2-17", 1, {{"VMAJ", "4-2-17"}}},
        {"v{VMAJ}", "w3", -1, {}},
        {"up_{OEM}_{VMAJ}.bin", "up_acme_5.bin", 2, {{"OEM", "acme"}, {"VMAJ", "5"}}},
        {"x{VMAJ", "x12", -2, {}},
        {"{}", "abc", 1, {{"", "abc"}}},
        {"{A}", "", 0, {}},
        {"a{b}c", "a{b}c", 0, {}}, // braces in the text are matched literally first
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tmpl << " over " << c.text);
        Pairs pairs;
        // The result counts the filled placeholders, while -1 reports literal text that differs
        // before the first one and -2 a brace that is never closed. A placeholder runs up to the
        // next literal: with no dot in "4-2-17", VMAJ takes everything and the result is 1.
        EXPECT_EQ(template_match(c.tmpl, c.text, collect, &pairs), c.result);
        EXPECT_EQ(pairs, c.pairs);
    }
    // Without a callback the placeholders are still counted.
    EXPECT_EQ(template_match("{A}.{B}", "1.2", nullptr, nullptr), 2);
}

} // namespace

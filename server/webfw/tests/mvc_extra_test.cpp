// Model cell bindings of every value type (what reaches the cell, what
// comes back, cells without a value) and the signal mapping to a cell.
#include "server/webfw/mvc_extra.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "server/base/class_descriptor.h"
#include "server/base/s_table.h"
#include "server/base/s_variant.h"
#include "server/base/safebuf.h"
#include "server/base/safestring.h"
#include "server/webfw/tests/value_widget_fixture.h"
#include "server/webfw/visual_text.h"

namespace
{

// Checks how value bindings move data between a C value and one cell of a table model, and how a
// mapped signal hands a cell index to a slot. The binding tests write through a binding, inspect
// the variant in the table directly, then read back through a binding, so both directions are
// checked apart. Other cases start from an empty cell or a text put there without a binding. The
// mapping test posts a button click and looks at the index its receiver copied.
const mvc_enum_entry kColours[] = {{"red", 1}, {"green", 2}, {"<blue>", 7}, {nullptr, 0}};

class Bindings : public ::testing::Test
{
  protected:
    // The table is handed to the model, so the fixture frees just the model; its 2 by 3 cells
    // start without values.
    void SetUp() override { model = mvc_table_model_new(nullptr, s_table_new(2, 3)); }
    void TearDown() override { mvc_model_free(model); }
    const s_variant *cell(int row, int column)
    {
        return s_table_get(mvc_table_model_table(model), row, column);
    }
    // Gives "(none)" for a missing variant and for one without a descriptor. The converted text is
    // a separate allocation, copied and then released with jx_free.
    std::string cell_text(int row, int column)
    {
        const s_variant *v = cell(row, column);
        if (!v || !v->descriptor)
            return "(none)";
        char *text = s_variant_to_string(v, nullptr, 0);
        std::string out = text;
        jx_free(text);
        return out;
    }
    mvc_model *model = nullptr;
};

TEST_F(Bindings, NumbersAndFlagsReachTheCellAndComeBack)
{
    // Narrow types keep the low bits: 0x18000 becomes 0x8000, which is -32768 as int16, and 0x1ff
    // becomes 0xff, 255. For MVC_YES_NO the value 5 is stored as "YES" and so comes back as 1, not
    // 5.
    struct {
        int type;
        int value;
        const char *descriptor; // of the cell's variant
        const char *stored;     // the cell's text
        int read;               // what the widget reads back
    } cases[] = {
        {MVC_INT32, -5, "cint32", "-5", -5},
        {MVC_UINT32, -1, "cuint32", "4294967295", -1},
        {MVC_INT16, 0x18000, "cint16", "-32768", -32768},
        {MVC_INT16, 0xffff, "cint16", "-1", -1},
        {MVC_UINT16, 0x1fffe, "cuint16", "65534", 65534},
        {MVC_BYTE, 0x1ff, "cbyte", "255", 255},
        {MVC_ON_OFF, 1, "cstring", "ON", 1},
        {MVC_ON_OFF, 0, "cstring", "OFF", 0},
        {MVC_YES_NO, 5, "cstring", "YES", 1},
        {MVC_YES_NO, 0, "cstring", "NO", 0},
        {MVC_INT_TEXT, -42, "cstring", "-42", -42},
        {MVC_ENUM, 7, "cstring", "<blue>", 7},
        {MVC_ENUM, 3, "cstring", "", -1}, // not in the table: no name, read back as unknown
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.value));
        // All cases share cell (1, 2), so each one also replaces a variant left by the case
        // before, often of another type.
        mvc_binding *b = mvc_binding_new(model, 1, 2, c.type, kColours, nullptr);
        mvc_binding_set(b, &c.value, 4);
        ASSERT_NE(cell(1, 2), nullptr);
        EXPECT_STREQ(cell(1, 2)->descriptor->type_name, c.descriptor);
        EXPECT_EQ(cell_text(1, 2), c.stored);
        // No case expects 12345, so a getter that leaves the variable untouched fails the check.
        int read = 12345;
        mvc_binding_get(b, &read, 4);
        EXPECT_EQ(read, c.read);
        mvc_binding_free(b);
    }
}

TEST_F(Bindings, TextsAndBytesReachTheCellAndComeBack)
{
    mvc_binding *text = mvc_binding_new(model, 0, 0, MVC_TEXT, nullptr, nullptr);
    // The setter takes the character pointer itself, the getter the address of one. The size 4 is
    // not a text length: all 11 characters arrive.
    mvc_binding_set(text, "O'Brien <b>", 4);
    EXPECT_EQ(cell_text(0, 0), "O'Brien <b>");
    char *read = jx_strdup("old"); // the getter replaces the text it is given
    mvc_binding_get(text, &read, 4);
    EXPECT_STREQ(read, "O'Brien <b>");

    mvc_binding *ss = mvc_binding_new(model, 0, 1, MVC_SAFESTRING, nullptr, nullptr);
    mvc_binding_set(ss, "line", 4);
    ASSERT_NE(s_variant_safestring(cell(0, 1)), nullptr);
    EXPECT_STREQ(safestring_cstr(s_variant_safestring(cell(0, 1))), "line");
    // The same pointer goes through three getters, each replacing the previous text, so one
    // jx_free after the last is enough.
    mvc_binding_get(ss, &read, 4);
    EXPECT_STREQ(read, "line");
    // A text cell is no safestring: it reads as "".
    mvc_binding *ss_on_text = mvc_binding_new(model, 0, 0, MVC_SAFESTRING, nullptr, nullptr);
    mvc_binding_get(ss_on_text, &read, 4);
    EXPECT_STREQ(read, "");
    jx_free(read);

    mvc_binding *bytes = mvc_binding_new(model, 1, 0, MVC_BYTES, nullptr, nullptr);
    // The zero in the middle shows that the size, not a terminator, decides how much is copied.
    const unsigned char six[6] = {1, 2, 0, 4, 5, 6};
    mvc_binding_set(bytes, six, 6);
    const safebuf *buf = s_variant_safebuf(cell(1, 0));
    ASSERT_NE(buf, nullptr);
    // The buffer's size counts one byte more than the six that were set, so the comparison below
    // is limited to six.
    EXPECT_EQ(buf->size, 7u);
    EXPECT_EQ(std::memcmp(buf->data, six, 6), 0);
    unsigned char back[6] = {9, 9, 9, 9, 9, 9};
    mvc_binding_get(bytes, back, 6);
    EXPECT_EQ(std::memcmp(back, six, 6), 0);
    // A larger buffer gets the cell's bytes and zeros after them.
    unsigned char wide[10];
    std::memset(wide, 9, sizeof wide);
    mvc_binding_get(bytes, wide, 10);
    EXPECT_EQ(std::memcmp(wide, six, 6), 0);
    EXPECT_EQ(wide[9], 0);
    for (mvc_binding *b : {text, ss, ss_on_text, bytes})
        mvc_binding_free(b);
}

TEST_F(Bindings, CellsWithoutValueAndForeignTexts)
{
    // Row 1 column 1 is empty.
    struct {
        // An empty cell differs from a cell holding "": MVC_ENUM reads 0 here but -1 for an empty
        // text, and MVC_YES_NO reads 0 here but 1.
        int type;
        int read;
    } empty[] = {{MVC_INT32, 0},  {MVC_UINT16, 0},   {MVC_ON_OFF, 0},
                 {MVC_YES_NO, 0}, {MVC_INT_TEXT, 0}, {MVC_ENUM, 0}};
    for (auto &c : empty) {
        mvc_binding *b = mvc_binding_new(model, 1, 1, c.type, kColours, nullptr);
        int read = 12345;
        mvc_binding_get(b, &read, 4);
        EXPECT_EQ(read, c.read) << c.type;
        mvc_binding_free(b);
    }
    mvc_binding *text = mvc_binding_new(model, 1, 1, MVC_TEXT, nullptr, nullptr);
    // Starting from null shows that the getter needs no earlier text to replace; its result still
    // has to be freed.
    char *read = nullptr;
    mvc_binding_get(text, &read, 4);
    EXPECT_STREQ(read, "");
    jx_free(read);
    mvc_binding_free(text);
    mvc_binding *bytes = mvc_binding_new(model, 1, 1, MVC_BYTES, nullptr, nullptr);
    unsigned char four[4] = {9, 9, 9, 9};
    mvc_binding_get(bytes, four, 4);
    // The OR is zero only if all four nines were overwritten with zeros.
    EXPECT_EQ(four[0] | four[1] | four[2] | four[3], 0);
    mvc_binding_free(bytes);

    // Texts that the flag and enumeration types did not write.
    struct {
        // Matching is exact: "no" is not "NO" and therefore reads as 1, and "Green" is not found
        // in the table. MVC_INT_TEXT takes the leading number and ignores the rest.
        int type;
        const char *text;
        int read;
    } texts[] = {{MVC_YES_NO, "NO", 0},   {MVC_YES_NO, "no", 1},          {MVC_YES_NO, "", 1},
                 {MVC_ON_OFF, "OFF", 0},  {MVC_ON_OFF, "maybe", 1},       {MVC_ENUM, "green", 2},
                 {MVC_ENUM, "Green", -1}, {MVC_INT_TEXT, "17 apples", 17}};
    for (auto &c : texts) {
        // Writes to the table directly, because a binding of these types could not produce such
        // texts.
        s_table_set(mvc_table_model_table(model), 0, 2,
                    s_variant_new(cstring_descriptor(), jx_strdup(c.text)));
        mvc_binding *b = mvc_binding_new(model, 0, 2, c.type, kColours, nullptr);
        int value = 12345;
        mvc_binding_get(b, &value, 4);
        EXPECT_EQ(value, c.read) << c.type << " " << c.text;
        mvc_binding_free(b);
    }
}

// Death tests run their statement in a child process, so the model and the binding remain usable
// here and are freed normally.
TEST_F(Bindings, WrongSizesAndTypesEndTheProcess)
{
    EXPECT_DEATH(mvc_binding_new(model, 0, 0, 12, nullptr, nullptr), "Assertion failed: mvc_extra.cpp");
    EXPECT_DEATH(mvc_binding_new(model, 0, 0, -1, nullptr, nullptr), "Assertion failed: mvc_extra.cpp");
    mvc_binding *b = mvc_binding_new(model, 0, 0, MVC_INT16, nullptr, nullptr);
    // The size must be that of the widget's 4-byte int even for MVC_INT16; the cell's own width of
    // 2 is refused.
    std::int16_t small = 1;
    EXPECT_DEATH(mvc_binding_set(b, &small, 2), "Assertion failed: mvc_extra.cpp");
    EXPECT_DEATH(mvc_binding_get(b, &small, 2), "Assertion failed: mvc_extra.cpp");
    mvc_binding_free(b);
}

// Receives the mapped index.
struct catcher {
    // Must stay the first member: the slot receives the object's address and casts it back to
    // catcher.
    s_object base;
    mvc_index got;
    int calls;
};
meta_table catcher_meta;
// Copies the index by value, so the checks do not depend on how long the argument lives.
void catch_index(void *receiver, void *, void *argument)
{
    auto *c = static_cast<catcher *>(receiver);
    c->got = *static_cast<mvc_index *>(argument);
    ++c->calls;
}

class MapSignal : public ValueWidgets
{
};

TEST_F(MapSignal, SlotReceivesTheCellIndex)
{
    if (!catcher_meta.entries) {
        static const meta_entry own[] = {{"take", catch_index, 0}};
        meta_table_build(&catcher_meta, &s_object_meta, own, 1);
    }
    catcher c{};
    s_object_init(&c.base, nullptr);
    // The slot name "take" is found through this table, so it has to be set before the mapping
    // calls.
    c.base.meta = &catcher_meta;
    mvc_model *model = mvc_table_model_new(nullptr, s_table_new(3, 8));
    visual_object *button = visual_nav_button_new(reg, {.label = "x", .id = "b1"});
    mvc_index index = {model, 2, 4};
    // The second argument replaces the index's column: (2, 4) with 5 arrives as row 2, column 5.
    // An unknown signal or slot gives null.
    EXPECT_NE(mvc_map_signal(&index, 5, button, "clicked", &c.base, "take"), nullptr);
    EXPECT_EQ(mvc_map_signal(&index, 5, button, "no_signal", &c.base, "take"), nullptr);
    EXPECT_EQ(mvc_map_signal(&index, 5, button, "clicked", &c.base, "no_slot"), nullptr);
    post("b1=1");
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.got.model, model);
    EXPECT_EQ(c.got.row, 2);
    EXPECT_EQ(c.got.column, 5);
    // The mapper and its index go with the button (the sanitizer checks).
    visual_registry_clear(reg);
    s_object_destroy(&c.base.base);
    mvc_model_free(model);
}

} // namespace

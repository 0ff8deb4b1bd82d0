// Tests the key editor through whole page cycles: a session pool with two
// system phones, the page built, a form posted to its widgets, the page
// built again; also the colour buttons and the users.xml they write.
#include "server/pbxpages/components/key_editor_element.h"
#include "server/webdata/user_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxpages/components/key_function_editor.h"
#include "server/pbxpages/components/tests/key_page_fixture.h"

namespace
{

using keytest::KeyEditorPage;

TEST_F(KeyEditorPage, ChoosingAFunctionStoresItsDefaultsAndKeepsThePostedLabel)
{
    login("admin", "secret-a");
    open("profi_systel_keys", 0);
    EXPECT_EQ(var("key_profi_systel_keys_0_phonesel"), "0") << "the first phone with keys";
    request("pkey_40_2_0_0=1");
    EXPECT_EQ(var("key_profi_systel_keys_0_ugrp"), "2");
    ASSERT_NE(find("cfg_40_2_0_0"), nullptr) << "the function chooser of the selected key";

    // Code 3 with the label typed in the same form: the function's bytes,
    // and the label is not restored over the new function.
    key_label_set(pool, 40, 2, 0, "Old", "000000", "ffffff", 0);
    build();
    request("cfg_40_2_0_0=3&cfg_40_2_0_100=Old");
    EXPECT_EQ(bytes(2, 0), (std::vector<std::uint8_t>{3, 0, 0}));
    EXPECT_EQ(label(2, 0), "|000000|ffffff");
    EXPECT_TRUE(cfgp_find(pool, 40, 2, 0)->flags & CFGDATA_DIRTY);
    // The next request's label is stored, cut to 24 characters.
    request("cfg_40_2_0_100=" + std::string(30, 'x'));
    EXPECT_EQ(label(2, 0), std::string(24, 'x') + "|000000|ffffff");
    // Posting back the text the input shows for an unlabelled key stores no label.
    request("cfg_40_2_0_100=");
    request("cfg_40_2_0_100=cfg_key_label_3");
    EXPECT_EQ(label(2, 0), "|000000|ffffff");
}

TEST_F(KeyEditorPage, SharedEntryFunctionTakesTheHighestFreeEntryOrWarnsWhenFull)
{
    login("admin", "secret-a");
    open("profi_systel_keys", 0);
    request("pkey_40_4_0_0=1");
    request("key_group=8"); // the category of the short-text function
    request("cfg_40_4_0_0=80");
    EXPECT_EQ(bytes(4, 0), (std::vector<std::uint8_t>{80, 47}));
    EXPECT_EQ(nav->errors->count, 0);

    for (int i = 0; i < 48; ++i)
        mps_record_data(pool, i)[0] = 1;
    request("pkey_40_5_0_0=1");
    request("key_group=8");
    request("cfg_40_5_0_0=80");
    EXPECT_EQ(bytes(5, 0)[0], 0) << "the key stays empty";
    ASSERT_EQ(nav->errors->count, 1);
    EXPECT_STREQ(error_log_first(nav->errors)->detail, "text_mps_table_full");
}

TEST_F(KeyEditorPage, ColourButtonsRecolourTheKeyAndRememberTheUsersChoice)
{
    login("admin", "secret-a");
    for (int position = 0; position < 4; ++position)
        key(position, 0, {3, 0, 0});
    key(4, 0, {0, 0});
    key(5, 0, {3, 0, 0}); // beyond the empty key: not recoloured
    key_label_set(pool, 40, 1, 0, "Mine", "000000", "ffffff", 0);
    open("profi_systel_keys", 0);
    request("pkey_40_1_0_0=1");

    visual_object *fg = with_style("background-color:#e29191;color:#e29191");
    ASSERT_NE(fg, nullptr);
    request(std::string(fg->id) + "=1");
    EXPECT_EQ(label(1, 0), "Mine|e29191|ffffff");
    EXPECT_NE(users_file().find("jxset:btn_style:type_3:fg"), std::string::npos) << users_file();
    EXPECT_NE(users_file().find("e29191"), std::string::npos);
    EXPECT_STREQ(variables_get(user_manager_find(web_users, "admin")->settings, "jxset:btn_style:type_3:bg"),
                 "ffffff");

    // "All keys of this function": keys 0 to 3 only, each keeping its label.
    visual_object *all = nullptr;
    for (visual_object *w : nav->registry->widgets)
        if (w->class_style && std::strcmp(w->class_style, "pushbtn") == 0 && !(w->flags & VO_DELETED))
            all = w;
    ASSERT_NE(all, nullptr);
    request(std::string(all->id) + "=1");
    for (int position : {0, 2, 3})
        EXPECT_EQ(label(position, 0), "|e29191|ffffff") << position;
    EXPECT_EQ(label(1, 0), "Mine|e29191|ffffff");
    EXPECT_EQ(label(5, 0), "|000000|ffffff");

    // A new key of that function starts with the user's colours.
    request("pkey_40_6_0_0=1");
    request("cfg_40_6_0_0=3");
    EXPECT_EQ(label(6, 0), "|e29191|ffffff");
}

TEST_F(KeyEditorPage, FailedSaveOfTheUsersFileIsReported)
{
    login("admin", "secret-a");
    user_manager_set_path(web_users, (dir / "missing" / "users.xml").c_str());
    open("profi_systel_keys", 0);
    request("pkey_40_0_0_0=1");
    visual_object *bg = with_style("background-color:#94c4d3");
    ASSERT_NE(bg, nullptr);
    // The second row of the palette sets the key colour.
    for (visual_object *w : nav->registry->widgets)
        if (w->class_style && std::strstr(w->class_style, "background-color:#94c4d3"))
            bg = w;
    request(std::string(bg->id) + "=1");
    EXPECT_EQ(label(0, 0), "|000000|94c4d3") << "the label is still written";
    ASSERT_EQ(nav->errors->count, 1);
    EXPECT_STREQ(error_log_first(nav->errors)->detail, "text_key_colours_not_saved");
}

TEST_F(KeyEditorPage, PersonalPageKeepsToTheUsersOwnPhones)
{
    login("anna", "secret-b");
    open("personal_systel_keys", 1);
    EXPECT_EQ(var("key_personal_systel_keys_0_phonesel"), "1") << "Anna holds extension 12 only";
    key(3, 0, {3, 0, 0});
    const auto before = bytes(3, 0);
    // A post that names the other extension's phone and its keys changes nothing.
    request("cfg_40_3_0_0=54&cfg_40_3_0_100=Hacked&pkey_40_3_0_0=1");
    EXPECT_EQ(bytes(3, 0), before);
    EXPECT_EQ(label(3, 0), "|000000|ffffff");
    variables_set(nav->vars, "key_personal_systel_keys_0_phonesel", "0");
    build();
    EXPECT_EQ(var("key_personal_systel_keys_0_phonesel"), "1")
        << "the stored choice is checked on every request";
    EXPECT_EQ(find("pkey_40_0_0_0"), nullptr);
    ASSERT_NE(find("pkey_40_0_1_0"), nullptr);
    // Templates are not offered on the personal page either.
    variables_set(nav->vars, "key_personal_systel_keys_0_phonesel", "502");
    build();
    EXPECT_EQ(var("key_personal_systel_keys_0_phonesel"), "1");
    // Nor are the duplicate tools.
    variables_set(nav->vars, "key_edit_mode", "1");
    build();
    EXPECT_EQ(page_html().find("text_key_tool_duplicate"), std::string::npos);
    EXPECT_NE(page_html().find("text_key_tool_copy"), std::string::npos);

    // Without any phone of her own the page says so.
    variables_set(web_users ? user_manager_find(web_users, "anna")->rights : nullptr, "phone", "#99#");
    build();
    EXPECT_NE(page_html().find("err_own_no_systel"), std::string::npos);
}

TEST_F(KeyEditorPage, ToolsCopyExchangeAndDuplicate)
{
    login("admin", "secret-a");
    key(0, 0, {3, 0, 0});
    key(1, 0, {54, 2, 0});
    key_label_set(pool, 40, 0, 0, "Copied", "000000", "ffffff", 0);
    variables_set(nav->vars, "key_edit_mode", "1");
    open("profi_systel_keys", 0);
    variables_set(nav->vars, "key_profi_systel_keys_1_phonesel", "1");
    build();

    visual_object *copy = nullptr;
    for (visual_object *w : nav->registry->widgets)
        if (w->class_style && std::strstr(w->class_style, "text-align:left") && !copy)
            copy = w;
    ASSERT_NE(copy, nullptr);
    request(std::string(copy->id) + "=1"); // tool 0: copy
    EXPECT_EQ(var("key_tool_step"), "0");
    request("pkey_40_0_0_0=1");
    EXPECT_EQ(var("key_tool_step"), "1");
    request("pkey_40_7_1_1=1");
    EXPECT_EQ(bytes(7, 1), (std::vector<std::uint8_t>{3, 0, 0}));
    EXPECT_EQ(label(7, 1), "Copied|000000|ffffff");
    EXPECT_EQ(var("key_tool_step"), "1") << "copying goes on";

    // Exchange: tool 1, first key on the left, second on the right.
    variables_set(nav->vars, "key_tool_step", "10");
    build();
    request("pkey_40_1_0_0=1");
    EXPECT_EQ(var("key_tool_step"), "11");
    request("pkey_40_7_1_1=1");
    EXPECT_EQ(bytes(1, 0), (std::vector<std::uint8_t>{3, 0, 0}));
    EXPECT_EQ(bytes(7, 1), (std::vector<std::uint8_t>{54, 2, 0}));
    EXPECT_EQ(var("key_tool_step"), "10");

    // Duplicate: the whole left layout onto the right phone.
    variables_set(nav->vars, "key_tool_step", "20");
    build();
    visual_object *confirm = nullptr;
    for (visual_object *w : nav->registry->widgets)
        if (w->class_style && std::strstr(w->class_style, "text-align:left"))
            confirm = w; // the last tool button confirms
    ASSERT_NE(confirm, nullptr);
    request(std::string(confirm->id) + "=1");
    for (int position = 0; position < 20; ++position)
        EXPECT_EQ(bytes(position, 1), bytes(position, 0)) << position;
    EXPECT_EQ(var("key_tool_step"), "-1");
    EXPECT_EQ(var("key_profi_systel_keys_0_ugrp"), "(none)");
}

TEST_F(KeyEditorPage, GridShowsNumbersShiftLevelAndEscapedLabels)
{
    login("admin", "secret-a");
    pool->description->port_kinds[0] = 8; // numbers are shown
    key(12, 0, {3, 0, 0});
    key_label_set(pool, 40, 12, 0, "<b>\"x\"</b>", "ff0000", "00ff00", 0);
    open("profi_systel_keys", 0);
    const std::string html = page_html();
    EXPECT_NE(html.find("/images/shift.gif"), std::string::npos);
    EXPECT_NE(html.find("color:#ff0000;background-color:#00ff00;"), std::string::npos);
    EXPECT_EQ(html.find("<b>\"x\""), std::string::npos) << "labels are escaped";
    EXPECT_NE(html.find("&lt;b&gt;"), std::string::npos);
    ASSERT_NE(find("pkey_40_12_0_0"), nullptr) << "level-1 key 2 is position 12";
    EXPECT_EQ(find("pkey_40_20_0_0"), nullptr);
    for (const char *number : {">1<", ">9<", ">0<"})
        EXPECT_NE(html.find(number), std::string::npos) << number;
}

TEST(KeyPosition, RowBlocksLevelsAndColumns)
{
    struct position_case {
        int block, column, level, per_level, per_row, position;
    } cases[] = {{0, 0, 0, 10, 2, 0}, {0, 1, 1, 10, 2, 11}, {4, 1, 0, 10, 2, 9}, {1, 2, 0, 6, 3, 5}};
    for (const position_case &c : cases)
        EXPECT_EQ(key_position(c.block, c.column, c.level, c.per_level, c.per_row), c.position);
}

} // namespace

namespace
{

using keytest::KeyEditorPage;

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(KeyEditorPage, FunctionEditorCategoriesParametersAndPalettes)
{
    login("admin", "secret-a");
    open("profi_systel_keys", 0);
    request("pkey_40_0_0_0=1");
    variables_remove(nav->vars, "key_group");
    build();
    EXPECT_EQ(var("key_group"), "1") << "no category: the first";

    // A name-and-number key shows both inputs under the call-number header;
    // the digit-string function under its own.
    for (const auto &[code, header] : {std::pair{20, "cfg_line_number"}, {62, "cfg_dtmf_digits"}}) {
        std::vector<std::uint8_t> data(46, 0);
        data[0] = static_cast<std::uint8_t>(code);
        key(0, 0, data);
        build();
        const std::string html = page_html();
        EXPECT_NE(html.find(header), std::string::npos) << code;
        EXPECT_NE(html.find("name=\"cfg_40_0_0_1\""), std::string::npos) << code;
        EXPECT_NE(html.find("name=\"cfg_40_0_0_2\""), std::string::npos) << code;
    }
    request("cfg_40_0_0_1=Pizza+Roma&cfg_40_0_0_2=0301234");
    EXPECT_NE(label(0, 0).find("|000000|ffffff"), std::string::npos);
    safestring *shown = safestring_new(32, 32);
    key_display_text(pool, 40, 0, 0, 1, shown);
    EXPECT_STREQ(safestring_cstr(shown), "Pizza Roma");
    safestring_free(shown);

    // Palette 1: eighteen buttons per row, the first row spanning them.
    EXPECT_EQ(count_of(page_html(), "flatbtn"), 40u);
    request("key_edit_color_palette=1");
    const std::string basic = page_html();
    EXPECT_EQ(count_of(basic, "flatbtn"), 36u);
    EXPECT_NE(basic.find("colspan=\"18\""), std::string::npos);

    // All categories: every function, 22 to a column (rows of the grid).
    const auto chooser_rows = [&] {
        const std::string html = page_html();
        const std::size_t from = html.find("class=\"key_function\"");
        const std::size_t to = html.find("</table>", from);
        return from == std::string::npos ? 0u : count_of(html.substr(from, to - from), "<tr");
    };
    EXPECT_EQ(chooser_rows(), 5u) << "one category: five to a column";
    request("key_group=65535");
    EXPECT_EQ(chooser_rows(), 22u);
    EXPECT_NE(page_html().find("cfg_key_val_80"), std::string::npos) << "every category is listed";

    // A voice-mail key while the shared table is full stays empty: no parameters.
    for (int i = 0; i < 48; ++i)
        mps_record_data(pool, i)[0] = 1;
    request("cfg_40_0_0_0=65");
    EXPECT_EQ(bytes(0, 0)[0], 0);
    EXPECT_EQ(page_html().find("name=\"cfg_40_0_0_1\""), std::string::npos);
}

TEST_F(KeyEditorPage, TargetsAreCheckedAndReplaced)
{
    login("admin", "secret-a");
    // A stored port without a subscriber gives way to the first phone.
    cfgp_remove(pool, 10, 0, 0);
    variables_set(nav->vars, "key_profi_systel_keys_0_phonesel", "0");
    open("profi_systel_keys", 0);
    EXPECT_EQ(var("key_profi_systel_keys_0_phonesel"), "1");
    EXPECT_EQ(var("key_profi_systel_keys_0_index"), "1");
    EXPECT_EQ(var("key_profi_systel_keys_0_ogrp"), "40");

    // Templates and key boxes resolve to their groups; unknown numbers do not.
    struct target_case {
        const char *stored;
        const char *number, *ogrp, *index;
    } cases[] = {{"503", "503", "140", "3"},  {"1501", "1501", "148", "1"}, {"1001", "1", "40", "1"},
                 {"519", "519", "140", "19"}, {"520", "1", "40", "1"},      {"abc", "1", "40", "1"}};
    for (const target_case &c : cases) {
        variables_set(nav->vars, "key_profi_systel_keys_0_phonesel", c.stored);
        build();
        EXPECT_EQ(var("key_profi_systel_keys_0_phonesel"), c.number) << c.stored;
        EXPECT_EQ(var("key_profi_systel_keys_0_ogrp"), c.ogrp) << c.stored;
        EXPECT_EQ(var("key_profi_systel_keys_0_index"), c.index) << c.stored;
    }
    // No phone with keys at all: the link to the phone ports page.
    cfgp_remove(pool, 10, 0, 1);
    build();
    EXPECT_NE(page_html().find("err_no_systels"), std::string::npos);
}

TEST_F(KeyEditorPage, DuplicateToAllFromATemplateAndTheConfirmStep)
{
    login("admin", "secret-a");
    button_templates_init("buttons.tpl");
    cfg_pool *templates = button_templates_pool_get();
    const std::uint8_t code3[] = {3, 0, 0}, code54[] = {54, 2, 0}, empty[] = {0, 0};
    cfgp_set_data(templates, 140, 0, 3, 3, code3);
    cfgp_set_data(templates, 140, 1, 3, 3, code54);
    cfgp_set_data(templates, 140, 2, 3, 2, empty);
    variables_set(nav->vars, "key_edit_mode", "1");
    variables_set(nav->vars, "key_profi_systel_keys_0_phonesel", "503");
    variables_set(nav->vars, "key_tool_step", "21");
    open("profi_systel_keys", 0);
    EXPECT_EQ(find("pkey_40_0_1_1"), nullptr) << "step 21 shows no right side";
    visual_object *confirm = nullptr;
    for (visual_object *w : nav->registry->widgets)
        if (w->class_style && std::strstr(w->class_style, "text-align:left"))
            confirm = w;
    ASSERT_NE(confirm, nullptr);
    request(std::string(confirm->id) + "=1");
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(bytes(0, port), (std::vector<std::uint8_t>{3, 0, 0})) << port;
        EXPECT_EQ(bytes(1, port), (std::vector<std::uint8_t>{54, 2, 0})) << port;
        EXPECT_EQ(bytes(2, port), (std::vector<std::uint8_t>{0, 0})) << port;
    }
    EXPECT_EQ(var("key_tool_step"), "-1");
    button_templates_free();
}

} // namespace

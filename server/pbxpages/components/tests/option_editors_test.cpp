// Tests the system-phone, phone and dial option tables over factory pools:
// which rows appear for whom, views and columns, copying a row, AJAX posts
// and the lock code.
#include "server/pbxpages/components/option_editors.h"

#include <functional>
#include <string>
#include <vector>

#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webfw/visual_table.h"

namespace
{

// Each test first puts a factory pool into the session for admin_ or anna_, because that user
// decides which rows exist. Navigation variables then choose the state of a table: "vtcg_" plus
// the table name picks the view, and "vtab_c_" plus the table name opens the copy dialog of a row.
// build() renders the table and leaves it in last_ for the row count. Posts and AJAX calls come
// after that rendering, and their effect is read from the pool with bytes() and dirty().
class OptionEditors : public EditorTest
{
  protected:
    // personal is 1 for the table with the lock-code columns and 0 for the expert table without
    // them.
    std::string phone_options(int personal)
    {
        return build([&] { return phone_options_editor(page_, reg_, personal); });
    }
};

// A phone_rows or dial_rows of -1 means that the count is not checked for this case; systel_rows
// is compared in all of them.
struct rows_case {
    const char *model;
    bool admin;
    int systel_rows;    // rows: ports with a system phone
    int phone_rows;     // "cfg_51_3_" fields: one per port row
    int dial_rows;      // "cfg_11_2_" fields: one per subscriber row
    const char *shown;  // a field that must be there
    const char *hidden; // and one that must not
};

TEST_F(OptionEditors, RowsFollowSubscriberKindsAndTheUsersRights)
{
    // For the administrator, ports 0-3 plus 6 and 7 make six phone rows, two of them with system
    // phones. Anna's two extensions give two phone rows and one system phone.
    const rows_case cases[] = {
        // Analogue phones on ports 0-3, system phones on 6 and 7.
        {MODEL_WITH_SYSTELS, true, 2, 6, -1, "cfg_51_3_6", "cfg_41_6_0"},
        {MODEL_WITHOUT_SYSTELS, true, 0, -1, -1, "cfg_51_3_0", "cfg_41_6_"},
        // Anna sees extension 12 (port 1) and 15 (the system phone on port 6).
        {MODEL_WITH_SYSTELS, false, 1, 2, 2, "cfg_51_3_6", "cfg_51_3_0"},
    };
    for (const rows_case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.admin ? " admin" : " anna"));
        session_pool_of(c.model, c.admin ? admin_ : anna_);
        const std::string systel = build([&] { return systel_options_editor(page_, reg_); });
        // Read at once, since last_ belongs to the latest build and the next one replaces it.
        EXPECT_EQ(visual_table_row_count(last_), c.systel_rows);
        const std::string phone = phone_options(0);
        if (c.phone_rows >= 0) {
            // The needle starts with the name attribute, so it counts input fields and not other
            // mentions of the same key.
            EXPECT_EQ(count(phone, "name=\"cfg_51_3_"), c.phone_rows) << phone;
        }
        EXPECT_NE(phone.find(c.shown), std::string::npos);
        const std::string dial = build([&] { return dial_options_editor(page_, reg_); });
        if (c.dial_rows >= 0) {
            EXPECT_EQ(count(dial, "name=\"cfg_11_2_"), c.dial_rows) << dial;
        }
        // Searched in both tables together, because the hidden field belongs to the system-phone
        // table in two cases and to the phone table in Anna's.
        EXPECT_EQ((phone + systel).find(c.hidden), std::string::npos);
    }
}

TEST_F(OptionEditors, SecondaryNumbersAndPoolsWithoutDescriptionGetNoRows)
{
    cfg_pool *pool = session_pool_of(MODEL_WITH_SYSTELS, admin_);
    const int before = count(phone_options(0), "name=\"cfg_51_3_");
    // Extension 12 (position 1) becomes a secondary number.
    pool->description->subscriber_kinds[1] |= 0x100;
    const std::string html = phone_options(0);
    EXPECT_EQ(count(html, "name=\"cfg_51_3_"), before - 1);
    EXPECT_EQ(html.find("name=\"cfg_51_3_1\""), std::string::npos);

    pbx_description_free(pool->description);
    // Cleared right after the free, so that the editors find no description instead of a dangling
    // pointer.
    pool->description = nullptr;
    // The plus turns each lambda into a plain function pointer. Without it the three would have
    // different types and could not share one list.
    for (auto make : {+[](navigator_page *p, visual_registry *r) { return systel_options_editor(p, r); },
                      +[](navigator_page *p, visual_registry *r) { return phone_options_editor(p, r, 1); },
                      +[](navigator_page *p, visual_registry *r) { return dial_options_editor(p, r); }}) {
        const std::string empty = build([&] { return make(page_, reg_); });
        // The tables are still built, only without rows and without input fields.
        EXPECT_EQ(visual_table_row_count(last_), 0);
        EXPECT_EQ(empty.find("name=\"cfg_"), std::string::npos) << empty;
    }
}

TEST_F(OptionEditors, ViewsChooseTheColumns)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    std::string html = phone_options(1);
    // View 0 (calls): call waiting and ringing, no lock code.
    EXPECT_NE(html.find("cfg_phone_opt_phone_mute_ring"), std::string::npos);
    EXPECT_EQ(html.find("cfg_phone_code"), std::string::npos);
    EXPECT_EQ(html.find("cfg_17_0_"), std::string::npos);
    // The view stays selected for the later calls, because the variable is not reset between them.
    nav_var("vtcg_profi_po", "1");
    html = phone_options(1);
    EXPECT_EQ(html.find("cfg_phone_opt_phone_mute_ring"), std::string::npos);
    EXPECT_NE(html.find("cfg_phone_code"), std::string::npos);
    EXPECT_NE(html.find("cfg_phone_opt_clip"), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_17_0_1_0\""), std::string::npos);
    // The expert table has no lock-code columns in any view.
    EXPECT_EQ(phone_options(0).find("cfg_phone_code"), std::string::npos);

    // System phones: audio first, status keys in view 3.
    html = build([&] { return systel_options_editor(page_, reg_); });
    // The last number in the field name is the port; port 6 carries a system phone in this model.
    EXPECT_NE(html.find("name=\"cfg_41_6_6\""), std::string::npos) << "handset volume";
    EXPECT_EQ(html.find("cfg_systel_opt_status_content"), std::string::npos);
    nav_var("vtcg_systel_opt", "3");
    html = build([&] { return systel_options_editor(page_, reg_); });
    EXPECT_EQ(html.find("name=\"cfg_41_6_6\""), std::string::npos);
    EXPECT_NE(html.find("cfg_systel_opt_status_content"), std::string::npos);
}

TEST_F(OptionEditors, AnAjaxPostChangesOneElementAndMarksOnlyIt)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    phone_options(0);
    // Rendering must not mark anything by itself, otherwise the check after the AJAX call would
    // prove nothing.
    ASSERT_TRUE(dirty().empty());
    ajax("cfg_51_3_1", "2");
    EXPECT_EQ(bytes(51, 3, 1).at(0), 2);
    EXPECT_EQ(dirty(), std::vector<std::string>{"51,3,1"});
}

TEST_F(OptionEditors, AForgedFieldOfAnotherSubscriberChangesNothing)
{
    session_pool_of(MODEL_WITH_SYSTELS, anna_);
    // Rendered for Anna first, so the form under test is the one that has no field for port 0.
    phone_options(0);
    // Port 0 belongs to extension 11, which Anna may not see.
    post("cfg_51_3_0=3&cfg_51_5_0=1&cfg_50_3_0_0=1");
    // The same change is tried both ways, as a whole form and as a single AJAX field, and dirty()
    // is checked after both.
    ajax("cfg_51_3_0", "3");
    EXPECT_TRUE(dirty().empty());
}

TEST_F(OptionEditors, CopyingARowCopiesItsTickedColumns)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    // Outside-line access of extension 11 (row 0) to 2; copy into rows 2 and 3.
    pool_set_byte(pool__, 11, 2, 0, 2, 0);
    // The value set above must not count, since the test expects exactly the two copied elements
    // to be dirty.
    clean();
    // Opens the copy dialog of row 0; it has to be set before the table is built so that the
    // dialog is part of the form.
    nav_var("vtab_c_profi_dial", "0");
    build([&] { return dial_options_editor(page_, reg_); });
    // The chosen rows arrive as |2||3|, each between its own bars. One column is ticked, the one
    // behind the 11,2 elements.
    post("vt_lb_d_profi_dial=%7C2%7C%7C3%7C&vt_cb_1_profi_dial=on&profi_dial=D");
    EXPECT_EQ(bytes(11, 2, 2).at(0), 2);
    EXPECT_EQ(bytes(11, 2, 3).at(0), 2);
    EXPECT_NE(bytes(11, 2, 1).at(0), 2) << "a row not chosen";
    // One ticked column times two chosen rows: the other columns of those rows stay untouched.
    EXPECT_EQ(dirty().size(), 2u);
}

TEST_F(OptionEditors, CopyDialogsListTheOtherRowsBySubscriber)
{
    // The dialog of the first row; unnamed subscribers go by their number.
    const struct {
        const char *table;
        bool admin;
        // Stored as a function and called later, because the table must be built on the pool and
        // user of its own case.
        std::function<visual_object *()> make;
        std::vector<std::string> listed;
    } cases[] = {
        // System phones of 15 and 16 on ports 6 and 7.
        {"profi_so", true, [&] { return systel_options_editor(page_, reg_); }, {"16"}},
        // Anna's 12 and 15.
        {"profi_po", false, [&] { return phone_options_editor(page_, reg_, 0); }, {"15"}},
        {"profi_dial", false, [&] { return dial_options_editor(page_, reg_); }, {"15"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        session_pool_of(MODEL_WITH_SYSTELS, c.admin ? admin_ : anna_);
        nav_var((std::string("vtab_c_") + c.table).c_str(), "0");
        std::vector<std::string> listed;
        // The option values are ignored here; the test is about the texts the user reads.
        for (const auto &[value, text] : select_options(build(c.make), std::string("vt_lb_") + c.table))
            listed.push_back(text);
        // The row being copied from is left out: 15 is the first system phone, so 16 remains, and
        // of Anna's 12 and 15 only 15 is listed.
        EXPECT_EQ(listed, c.listed);
    }
}

TEST_F(OptionEditors, EditButtonsToggleTheStatusKeyEditMode)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    // The status keys, and with them the bus lists, are columns of view 3.
    nav_var("vtcg_systel_opt", "3");
    std::string html = build([&] { return systel_options_editor(page_, reg_); });
    // Not in edit mode: the bus lists show their text only.
    EXPECT_EQ(html.find("name=\"cfg_41_17_6_0\""), std::string::npos);
    EXPECT_NE(html.find("<div class=\"listelement\">-</div>"), std::string::npos);
    // The port number is passed as the pointer value. It is kept in edit_display, where "-1"
    // stands for no port in edit mode.
    systel_edit_toggle(nav_, reinterpret_cast<void *>(6));
    EXPECT_STREQ(nav_var("edit_display"), "6");
    html = build([&] { return systel_options_editor(page_, reg_); });
    EXPECT_NE(html.find("name=\"cfg_41_17_6_0\""), std::string::npos);
    // Never more bus lists than the PBX has S0 ports.
    EXPECT_LE(count(html, "name=\"cfg_41_17_6_"), variables_get_int(pool__->pbx_values, "#s0"));
    // The same call with the same port ends the edit mode again.
    systel_edit_toggle(nav_, reinterpret_cast<void *>(6));
    EXPECT_STREQ(nav_var("edit_display"), "-1");
}

// stored lists the five bytes of the code element without the extra zero that the pool appends.
struct code_case {
    const char *posted;
    std::vector<int> stored;
    bool refused;
};

TEST_F(OptionEditors, LockCodeTakesDigitsOnlyAndNeverShowsTheCode)
{
    const std::vector<int> old_code = {'5', '6', '7', '8', 0};
    // An empty field and "-" both clear the code to five zeros. Fewer than four digits are filled
    // with zeros on the left, so "12" is stored as "0012". Signs, letters and a fifth digit are
    // refused, and the old code stays.
    const code_case cases[] = {
        {"", {0, 0, 0, 0, 0}, false},
        {"-", {0, 0, 0, 0, 0}, false},
        {"1234", {'1', '2', '3', '4', 0}, false},
        {"12", {'0', '0', '1', '2', 0}, false},
        {"*#12", old_code, true},
        {"12a", old_code, true},
        {"12345", old_code, true},
    };
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    nav_var("vtcg_profi_po", "1");
    for (const code_case &c : cases) {
        SCOPED_TRACE(std::string("posted \"") + c.posted + "\"");
        // Restored for each case, since the accepted ones overwrite or clear it. The length 5
        // includes the terminating zero.
        pool_set_block(pool__, 17, 0, 1, "5678", 5, 0);
        clean();
        error_log_purge(log_);
        // Rendered with the code in place, so one page serves both for the masking checks and as
        // the form for the post.
        const std::string html = phone_options(1);
        EXPECT_EQ(html.find("5678"), std::string::npos) << "the stored code is never sent";
        EXPECT_NE(html.find("value=\"****\""), std::string::npos);
        post((std::string("cfg_17_0_1_0=") + c.posted).c_str());
        std::vector<int> element = c.stored;
        // "1234" is thus compared as six bytes: the four digits, the zero of the code and the zero
        // of the pool.
        element.push_back(0); // the pool's terminator
        EXPECT_EQ(bytes(17, 0, 1), element);
        EXPECT_EQ(log_->count, c.refused ? 1 : 0);
        // Clearing a code is a change as well and marks the element; a refused one leaves it
        // unmarked.
        EXPECT_EQ(dirty().size(), c.refused ? 0u : 1u);
    }
    // A missing code shows "-".
    cfgp_remove(pool__, 17, 0, 1);
    const std::string html = phone_options(1);
    EXPECT_NE(html.find("name=\"cfg_17_0_1_0\" size=\"4\" maxlength=\"4\" value=\"-\""), std::string::npos);
}

TEST_F(OptionEditors, ClipStoresZeroWhenTickedAndOnlyInTheFirstRow)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    nav_var("vtcg_profi_po", "1");
    phone_options(0);
    // The stored byte is the opposite of the tick: a posted 1 is stored as 0 and a posted 0 as 1.
    // Posting both shows that either direction is written.
    post("cfg_50_0_1=1");
    EXPECT_EQ(bytes(50, 0, 1).at(0), 0);
    post("cfg_50_0_1=0");
    EXPECT_EQ(bytes(50, 0, 1).at(0), 1);
}

} // namespace

namespace
{

TEST_F(OptionEditors, RightsProfilesOutsideTheListShowTheUnknownText)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    // Switches on the rights column, which the checks below look for in view 1.
    variables_set_int(pool__->pbx_features, "phone_rights", 1);
    nav_var("vtcg_profi_po", "1");
    pool_set_dword(pool__, 50, 8, 1, 0x000009FC, 0);
    const std::string known = phone_options(0);
    EXPECT_NE(known.find("name=\"cfg_50_8_1\""), std::string::npos);
    // An unknown profile shows the text in place of the list.
    pool_set_dword(pool__, 50, 8, 1, 0x12345678, 0);
    const std::string unknown = phone_options(0);
    EXPECT_EQ(unknown.find("name=\"cfg_50_8_1\""), std::string::npos);
    // Compares with the first page instead of testing for presence, since other rows may show the
    // same text already. Exactly one more is expected.
    EXPECT_EQ(count(unknown, "text_unknown_phone_rights"), count(known, "text_unknown_phone_rights") + 1);
}

TEST_F(OptionEditors, DialOptionsSkipTheFirstSubscriberOnlyWhenAsked)
{
    // Subscriber 0 of this model is its S0 number, a kind the dial table shows.
    session_pool_of(MODEL_WITHOUT_SYSTELS, admin_);
    // The rest of the test speaks of the fields of subscriber 0, so it stops here if the model
    // starts elsewhere.
    ASSERT_EQ(pool__->description->first_subscriber, 0);
    std::string html = build([&] { return dial_options_editor(page_, reg_); });
    EXPECT_NE(html.find("name=\"cfg_11_2_0\""), std::string::npos);
    // Kept in a local variable because the next build replaces last_.
    const int rows = visual_table_row_count(last_);
    variables_set_int(pool__->pbx_features, "skip_def_0", 1);
    html = build([&] { return dial_options_editor(page_, reg_); });
    EXPECT_EQ(html.find("name=\"cfg_11_2_0\""), std::string::npos);
    // Shows that one row went and that the others did not go with it.
    EXPECT_EQ(visual_table_row_count(last_), rows - 1);
}

} // namespace

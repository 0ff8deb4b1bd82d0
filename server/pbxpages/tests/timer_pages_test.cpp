// Tests the timer, switchbox, events, batch-dial and CLIP-no-screening
// pages on a factory pool: record padding, the write-only switchbox code,
// opening, adding and deleting events, the batch-dial rows and their
// checks, and the two views of the CLIP numbers.
#include "server/pbxpages/timer_pages.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxpages/components/batch_dial_models.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

constexpr const char *MODEL = "KOLVAN_F";
constexpr const char *HOSTILE = "<img src=x>";

// Works on the pool of the editor fixture and adds a page() for builders without a return value,
// plus helpers to write an event and read a text.
class TimerPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // The frame's page menu lists the steps of the page's owner.
        under_top_page();
        session_pool_of(MODEL, admin_);
    }
    std::string page(void (*build_page)(navigator_page *, visual_registry *))
    {
        // build() expects a function that returns a visual object, while these builders return
        // nothing, so the lambda calls the builder and returns null.
        return build([&]() -> visual_object * {
            build_page(page_, reg_);
            return nullptr;
        });
    }
    void feature(const char *name, int on) { variables_set_int(pool__->pbx_features, name, on); }
    std::string text_of(int g, int u, int i)
    {
        char *text = nullptr;
        // The string handed out belongs to the caller and is released with jx_free. If none comes
        // back the result is "", so a missing element and an empty text look alike.
        pool_get_string(pool__, g, u, i, &text);
        std::string out = text ? text : "";
        jx_free(text);
        return out;
    }
    // An event record with the name and object (37 bytes).
    void event(int e, const char *name, int object)
    {
        std::vector<std::uint8_t> r(37, 0);
        // The name takes bytes 0 to 10, so at most 11 characters; the rest stays 0. HOSTILE has
        // exactly 11 and fits uncut.
        for (std::size_t k = 0; name[k] && k < 11; ++k)
            r[k] = static_cast<std::uint8_t>(name[k]);
        // Byte 15 decides whether the event is in use: 0 means free, whatever the name says.
        r[15] = static_cast<std::uint8_t>(object);
        pool_set_block(pool__, 46, 0, e, r.data(), 37, 0);
    }
    // A running total, so tests compare it with the value before a post.
    int errors() const { return log_->count; }
};

TEST_F(TimerPages, TimerRecordsAreCompletedAfterAPost)
{
    const std::uint8_t old_layout[40] = {'N', 'i', 'g', 'h', 't'};
    // A 40-byte record, shorter than the 47 bytes the page works with, and a missing one are the
    // two states to be completed.
    cfgp_set_data(pool__, 42, 0, 1, sizeof old_layout, old_layout);
    cfgp_remove(pool__, 42, 0, 2);
    clean();
    EXPECT_NE(page(profi_timer_page).find("cfgframe"), std::string::npos);
    // Called directly, without a form, so that the completion is the only thing that can write to
    // the pool.
    profi_timer_posted(page_);
    EXPECT_EQ(bytes(42, 0, 1).size(), 48u) << "47 bytes and the closing 0";
    EXPECT_EQ(bytes(42, 0, 1)[0], 'N');
    EXPECT_EQ(bytes(42, 0, 2).size(), 48u);
    EXPECT_EQ(bytes(42, 0, 2)[37], 2) << "a new record is a group of its own, not one of group 0";
    EXPECT_TRUE(dirty().empty()) << "completing a record is no change";
}

// The code goes in but never comes out: the page has the input field without the stored digits.
// Three digits are filled up with a leading zero, so 815 is stored as 0815.
TEST_F(TimerPages, SwitchboxCodeIsWriteOnly)
{
    const std::uint8_t code[5] = {'4', '7', '1', '1', 0};
    cfgp_set_data(pool__, 0, 2, 0, sizeof code, code);
    std::string html = page(profi_switchbox_page);
    EXPECT_EQ(html.find("4711"), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_0_2_0_0\""), std::string::npos);
    clean();
    post("cfg_0_2_0_0=815");
    EXPECT_EQ(dirty(), (std::vector<std::string>{"0,2,0"}));
    EXPECT_EQ(text_of(0, 2, 0), "0815");
    page(profi_switchbox_page);
    const int before = errors();
    post("cfg_0_2_0_0=12345");
    EXPECT_EQ(text_of(0, 2, 0), "0815") << "five digits are refused";
    EXPECT_EQ(errors(), before + 1);
}

TEST_F(TimerPages, SwitchboxNumbersAndCallBack)
{
    ASSERT_TRUE(editor_kit::feature(pool__, "switchbox_ext"));
    ASSERT_TRUE(editor_kit::feature(pool__, "switchbox_cb"));
    // The value 2 in record 1 selects the call back to another number; only this record then gets
    // the number field, and record 0 has none.
    pool_set_byte(pool__, 21, 1, 1, 2, 0);
    std::string html = page(profi_switchbox_page);
    for (int i = 0; i < editor_kit::pool_value(pool__, "#no_pin_numbers"); ++i)
        EXPECT_NE(html.find("name=\"cfg_21_0_" + std::to_string(i) + "\""), std::string::npos) << i;
    EXPECT_NE(html.find("name=\"cfg_21_2_1\""), std::string::npos) << "call back to another number";
    EXPECT_EQ(html.find("name=\"cfg_21_2_0\""), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_0_5_0\""), std::string::npos);

    clean();
    post("cfg_21_0_0=0301234");
    EXPECT_EQ(text_of(21, 0, 0), "0301234");
    EXPECT_EQ(dirty(), (std::vector<std::string>{"21,0,0"}));
    page(profi_switchbox_page);
    // A number that is too long is refused as a whole and not cut, so the earlier one stays.
    post("cfg_21_0_0=0123456789012345678901234"); // 25 digits
    EXPECT_EQ(text_of(21, 0, 0), "0301234");

    feature("switchbox_fix", 1);
    html = page(profi_switchbox_page);
    const std::size_t at = html.find("name=\"cfg_0_5_0\"");
    ASSERT_NE(at, std::string::npos);
    // The text from the name up to the next ">" is the rest of this one tag, so a disabled field
    // elsewhere cannot satisfy the check.
    EXPECT_NE(html.substr(at, html.find('>', at) - at).find("disabled"), std::string::npos)
        << "a fixed extension cannot be changed";
    // Takes away the choice of call back as well as its number, although record 1 still holds the
    // value 2.
    feature("switchbox_cb", 0);
    html = page(profi_switchbox_page);
    EXPECT_EQ(html.find("name=\"cfg_21_1_0\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_21_2_1\""), std::string::npos);
}

TEST_F(TimerPages, EventsOpenAddAndDelete)
{
    feature("dect", 1);
    EXPECT_EQ(profi_event_enabled(page_), 1);
    const int events = editor_kit::pool_value(pool__, "#events");
    // The test uses events 0 to 2.
    ASSERT_GE(events, 3);
    event(0, "Morning", 1);
    event(1, HOSTILE, 2);
    // An older 29-byte record of a free event.
    const std::uint8_t old_layout[29] = {'O', 'l', 'd'};
    // Bytes not given are 0, byte 15 among them, so this event is free in spite of its name.
    cfgp_set_data(pool__, 46, 0, 2, sizeof old_layout, old_layout);
    clean();

    std::string html = page(profi_event_page);
    EXPECT_NE(html.find("edit_nr_0"), std::string::npos);
    EXPECT_NE(html.find("edit_nr_1"), std::string::npos);
    EXPECT_EQ(html.find("edit_nr_2"), std::string::npos) << "a free event is not listed";
    EXPECT_EQ(html.find(HOSTILE), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(html.find("add_group"), std::string::npos);
    EXPECT_EQ(bytes(46, 0, 2).size(), 38u) << "padded to 37 bytes when read";
    EXPECT_EQ(bytes(46, 0, 2)[0], 'O');

    // Add: the first free event opens; nothing else is listed, no add button.
    event_select(nav_, 2);
    html = page(profi_event_page);
    // The opened event shows its fields though it has no object yet.
    EXPECT_NE(html.find("name=\"cfg_46_0_2_0\""), std::string::npos);
    EXPECT_NE(html.find("close_nr_2"), std::string::npos);
    EXPECT_EQ(html.find("edit_nr_0"), std::string::npos);
    EXPECT_EQ(html.find("add_group"), std::string::npos);
    post("cfg_46_0_2_0=Evening");
    EXPECT_EQ(bytes(46, 0, 2)[0], 'E');
    // Only the opened event is marked as changed; the two others keep their records untouched.
    EXPECT_EQ(dirty(), (std::vector<std::string>{"46,0,2"}));
    page(profi_event_page);
    const int before = errors();
    post("cfg_46_0_2_0=ABCDEFGHIJKL"); // 12 characters
    EXPECT_EQ(bytes(46, 0, 2)[0], 'E');
    EXPECT_EQ(errors(), before + 1);

    // Closed without an object, the new event stays free.
    event_select(nav_, -1);
    // The name "Evening" is stored, but the object is still 0, and only the object puts an event
    // in the list.
    html = page(profi_event_page);
    EXPECT_EQ(html.find("edit_nr_2"), std::string::npos);

    // Delete keeps everything but the object.
    clean();
    event_select(nav_, 0);
    // Taken after the event is opened and before it is deleted, so the comparison covers the
    // deletion alone.
    const std::vector<int> kept = bytes(46, 0, 0);
    event_delete(nav_, 0);
    std::vector<int> after = bytes(46, 0, 0);
    EXPECT_EQ(after[15], 0);
    // With the object put back, the records must match byte for byte, name included.
    after[15] = kept[15];
    EXPECT_EQ(after, kept);
    EXPECT_EQ(dirty(), (std::vector<std::string>{"46,0,0"}));
    // Deleting also closes the event, as -1 means that none is open.
    EXPECT_STREQ(nav_var("event_nr_active"), "-1");

    // Every event in use: no add button.
    for (int e = 0; e < events; ++e)
        event(e, "x", 1);
    EXPECT_EQ(page(profi_event_page).find("add_group"), std::string::npos);
    // The indexes run from 0 to events - 1, so this is the first one beyond the end.
    event_delete(nav_, events); // out of range: ignored
}

TEST_F(TimerPages, BatchDialRowsAndTheirChecks)
{
    std::string html = page(profi_batch_dial_page);
    for (int m = 0; m < 4; ++m)
        EXPECT_NE(html.find("name=\"cfg_85_0_" + std::to_string(m) + "\""), std::string::npos) << m;

    // Two rows are added through the model for service 1. The model can be freed before the page
    // is built, because the rows are in the pool.
    mvc_model *model = batch_dial_model_new(nullptr, pool__, 1);
    ASSERT_EQ(batch_dial_model_add(model), 1);
    ASSERT_EQ(batch_dial_model_add(model), 1);
    mvc_model_free(model);
    html = page(profi_batch_dial_page);
    // Rows of service 1 have the call count; the first row no up button,
    // the last no down button.
    EXPECT_EQ(count(html, "arrow_u_sm.gif"), 1);
    // With two rows there is one arrow of each kind; a third row would give two of each.
    EXPECT_EQ(count(html, "arrow_d_sm.gif"), 1);
    EXPECT_EQ(count(html, "<option value=\"10\""), 2) << "a call-count list per row";

    // The name input of the first row: a name of 24 characters is taken,
    // one of 25 refused.
    const std::size_t input = html.find("size=\"24\" maxlength=\"24\"");
    ASSERT_NE(input, std::string::npos);
    // The field name contains an entry number that is not known beforehand, so it is read from the
    // page: back from the size attribute to the nearest name attribute, then 6 characters on, the
    // length of the text before the value.
    const std::size_t name_at = html.rfind("name=\"", input) + 6;
    const std::string field = html.substr(name_at, html.find('"', name_at) - name_at);
    // The list for service 1 gives the entry of its first row, and the entry's name is stored
    // under that same number.
    const int e = bytes(85, 2, 1).at(0);
    post((field + "=ABCDEFGHIJKLMNOPQRSTUVWX").c_str());
    EXPECT_EQ(text_of(86, 0, e), "ABCDEFGHIJKLMNOPQRSTUVWX");
    page(profi_batch_dial_page);
    const int before = errors();
    post((field + "=ABCDEFGHIJKLMNOPQRSTUVWXY").c_str());
    EXPECT_EQ(text_of(86, 0, e), "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(errors(), before + 1);

    // A service without call counts drops the count editors of its row.
    batch_dial_entry_record(pool__, e)[0] = 0;
    // Byte 0 of the first entry has been set to 0 directly in the pool, so one of the two
    // call-count lists goes and the second row keeps its own.
    html = page(profi_batch_dial_page);
    EXPECT_EQ(count(html, "<option value=\"10\""), 1);
}

TEST_F(TimerPages, ClipNumbersViews)
{
    std::string html = page(profi_clip_no_screening_numbers_page);
    EXPECT_NE(html.find("name=\"cfg_50_9_"), std::string::npos) << "the extensions first";
    EXPECT_EQ(html.find("name=\"cfg_4_8_0\""), std::string::npos);
    // The chosen view is a navigator variable and stays set, so the later page() calls show the
    // numbers again.
    nav_var("vtcg_profi_cns", "1");
    html = page(profi_clip_no_screening_numbers_page);
    EXPECT_EQ(html.find("name=\"cfg_50_9_"), std::string::npos);
    for (int n = 0; n < 10; ++n) {
        EXPECT_NE(html.find("name=\"cfg_4_8_" + std::to_string(n) + "\""), std::string::npos) << n;
        EXPECT_NE(html.find("name=\"cfg_4_9_" + std::to_string(n) + "\""), std::string::npos) << n;
    }
    EXPECT_NE(html.find("vtcgl_profi_cns"), std::string::npos) << "the view tabs";
    clean();
    post("cfg_4_9_3=0301234");
    EXPECT_EQ(text_of(4, 9, 3), "0301234");
    // Only the posted number is marked as changed, although the form has twenty fields.
    EXPECT_EQ(dirty(), (std::vector<std::string>{"4,9,3"}));
    page(profi_clip_no_screening_numbers_page);
    // 25 digits are refused as a whole, and the number posted before stays.
    post("cfg_4_9_3=0123456789012345678901234"); // beyond msn_length
    EXPECT_EQ(text_of(4, 9, 3), "0301234");
}

} // namespace

// Tests the caller-dependent routing editor over a factory pool: entries
// grouped by extension under one switch, the user's visibility rule,
// adding into the first free record or refusing when none is left, the
// detail rows by action, and actions the record cannot hold.
#include "server/pbxpages/components/vxp_editor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// Caller-dependent routing and voice-box lines.
constexpr const char *MODEL_WITH_VXP = "KOLVAN_D";

// Wraps a record number in the pointer-sized argument the handlers take.
void *arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

class VxpEditor : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_VXP, admin_);
    }
    int port_of_extension(int extension)
    {
        return subscriber_port(pool__, extension_to_subscriber(pool__, extension));
    }
    // A port whose user is not one of Anna's extensions.
    int other_port()
    {
        // Takes the lowest port that qualifies. Ports whose lookup gives extension 0 are passed
        // over, as are 12 and 15, which belong to Anna.
        for (int p = 0; p < 64; ++p) {
            const int extension = subscriber_to_extension(pool__, port_subscriber(pool__, p));
            if (extension != 0 && extension != 12 && extension != 15)
                return p;
        }
        // No port from 0 to 63 qualified; a test can stop on the negative value.
        return -1;
    }
    // Writes the record bytes directly, without the editor's own handlers. Byte 0 marks the record
    // as in use, byte 1 is the port, with 255 for an entry without extension, and bytes 2 and 3
    // hold the flags with the low byte first: 0x114 is stored as 0x14, 0x01.
    void record(int v, int port, int flags)
    {
        std::uint8_t *r = cfgdata_bytes(pool_vxp_record(pool__, 65, 0, v));
        std::fill(r, r + VXP_SIZE, 0);
        r[0] = 1;
        r[1] = static_cast<std::uint8_t>(port);
        r[2] = static_cast<std::uint8_t>(flags & 0xFF);
        r[3] = static_cast<std::uint8_t>(flags >> 8);
    }
    std::string editor()
    {
        return build([&] { return vxp_editor(page_, reg_); });
    }
    // Gives the record numbers in the order the page shows them. Each shown entry is located by
    // its field ending in _7, and entries that are not on the page are left out.
    std::vector<int> row_order(const std::string &html)
    {
        std::vector<std::pair<std::size_t, int>> found;
        for (int v = 0; v < editor_kit::pool_value(pool__, "#vxp"); ++v) {
            // The underscore after the number keeps record 1 from matching the field of record 10.
            const std::size_t at = html.find("name=\"cfg_65_0_" + std::to_string(v) + "_7\"");
            if (at != std::string::npos)
                found.emplace_back(at, v);
        }
        // Pairs sort by their first member, the offset in the page, which puts the records in
        // display order.
        std::sort(found.begin(), found.end());
        std::vector<int> order;
        for (const auto &f : found)
            order.push_back(f.second);
        return order;
    }
};

TEST_F(VxpEditor, EntriesAreGroupedByExtensionUnderOneSwitch)
{
    const int p12 = port_of_extension(12);
    const int p15 = other_port();
    ASSERT_GE(p15, 0);
    ASSERT_NE(p12, p15);
    const int high = std::max(p12, p15), low = std::min(p12, p15);
    record(0, high, 0x01);
    record(1, 255, 0x01);
    record(2, high, 0x01);
    record(3, low, 0x01);
    const std::string html = editor();
    // Ports ascend, so record 3 with the low port leads. Records 0 and 2 share the high port and
    // keep their record order, and record 1 with port 255 comes last.
    EXPECT_EQ(row_order(html), (std::vector<int>{3, 0, 2, 1}));
    // One switch per extension, none for the entry without one.
    EXPECT_EQ(count(html, "name=\"cfg_10_17_"), 2);
    // The switch is indexed by port, not by record or extension number.
    EXPECT_NE(html.find("name=\"cfg_10_17_" + std::to_string(low) + "\""), std::string::npos);
}

TEST_F(VxpEditor, OtherUsersSeeOnlyTheirExtensionsAndFreeEntries)
{
    // Opened before the records are written, because record() fills whichever pool is current.
    session_pool_of(MODEL_WITH_VXP, anna_);
    record(0, port_of_extension(12), 0x01);
    record(1, other_port(), 0x01);
    record(2, 255, 0x01);
    EXPECT_EQ(row_order(editor()), (std::vector<int>{0, 2}));
}

TEST_F(VxpEditor, AddingTakesTheFirstFreeRecordOrSaysThereIsNone)
{
    record(0, 255, 0x01);
    std::string html = editor();
    EXPECT_NE(html.find(editor_kit::text("text_add_vxp")), std::string::npos);
    // Record 0 is in use, so record 1 is the first free one.
    vxp_add(nav_, arg(1));
    std::vector<int> r = bytes(65, 0, 1);
    ASSERT_GE(r.size(), 4u);
    // In use, no extension yet, and flag word 0x0001.
    EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + 4), (std::vector<int>{1, 255, 1, 0}));
    EXPECT_STREQ(nav_var("vxp_sel"), "1");
    // The new entry is open for editing.
    html = editor();
    EXPECT_NE(html.find("tabcell_selected"), std::string::npos);

    const int n = editor_kit::pool_value(pool__, "#vxp");
    // Fills every record, which must make the add button disappear.
    for (int v = 0; v < n; ++v)
        record(v, 255, 0x01);
    html = editor();
    EXPECT_EQ(html.find(editor_kit::text("text_add_vxp")), std::string::npos);
    clean();
    error_log_purge(log_);
    // Stands for a click on a page built earlier: it must change nothing and leave one message.
    vxp_add(nav_, arg(0));
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(log_->count, 1);
}

TEST_F(VxpEditor, DetailRowsFollowTheAction)
{
    // The flag word is 0x114. Fields 1 and 6 must appear, while field 5, which 0x10 alone would
    // bring up in record 1, must not.
    record(0, 255, 0x04 | 0x10 | 0x100); // diversion and ring pattern: diversion wins
    record(1, 255, 0x10);
    record(2, 255, 0x04 | 0x200);
    // The detail widgets carry their fields while the entry is open.
    nav_var("vxp_sel", "0");
    std::string html = editor();
    EXPECT_NE(html.find("name=\"cfg_65_0_0_1\""), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_65_0_0_6\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_65_0_0_5\""), std::string::npos);
    nav_var("vxp_sel", "1");
    html = editor();
    EXPECT_NE(html.find("name=\"cfg_65_0_1_5\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_65_0_1_1\""), std::string::npos);
    nav_var("vxp_sel", "2");
    html = editor();
    EXPECT_NE(html.find("name=\"cfg_65_0_2_5\""), std::string::npos); // phone-book destination
}

// The record is not reset between cases, so a refused action must leave the one stored before it:
// 0x20 and 0x200 both leave 0x10. Had 0x200 been stored, the low byte would read 0.
TEST_F(VxpEditor, ActionsTheRecordCannotHoldAreRefused)
{
    record(0, 255, 0x01);
    struct {
        int action;
        int stored; // low byte of the flag word afterwards
    } cases[] = {{0x04, 0x04}, {0x10, 0x10}, {0x20, 0x10}, {0x200, 0x10}, {0x02, 0x02}};
    for (const auto &c : cases) {
        error_log_purge(log_);
        key_param_binding *b = new_key_param_binding(pool__, 65, 0, 0, 0, 0, 0);
        vxp_checked_set(b, &c.action, 4);
        key_param_binding_free(b);
        EXPECT_EQ(bytes(65, 0, 0).at(2), c.stored) << c.action;
        // A refusal shows as a stored byte that differs from the action, and it must log exactly
        // one message.
        EXPECT_EQ(log_->count, c.action == c.stored ? 0 : 1) << c.action;
    }
}

TEST_F(VxpEditor, RemovingTheLastEntryOfAnExtensionClearsItsSwitch)
{
    const int p = port_of_extension(12);
    record(0, p, 0x01);
    record(1, p, 0x01);
    // All bits are set beforehand, so both an untouched and a cleared switch can be told apart.
    pool_set_word(pool__, 10, 17, p, 0xFFFF, 0);
    vxp_remove(nav_, arg(0));
    int sw = 0;
    pool_get_word(pool__, 10, 17, p, &sw, 0);
    // Record 1 still uses the port, so the switch has to survive the first removal.
    EXPECT_EQ(sw, 0xFFFF);
    vxp_remove(nav_, arg(1));
    pool_get_word(pool__, 10, 17, p, &sw, 0);
    EXPECT_EQ(sw, 0);
    // A zero in byte 0 makes the record free again.
    EXPECT_EQ(bytes(65, 0, 1).at(0), 0);
}

} // namespace

// Tests the diversion editors over factory pools: record layout of posted
// destinations, which entries each user sees and in which order, the
// source rule for users who are not administrators, adding and removing.
#include "server/pbxpages/components/diversion_editors.h"

#include <string>
#include <vector>

#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_table.h"

namespace
{

int allow_everything(cfg_pool *, user_object *, int, int, int, int)
{
    return 1;
}

class DiversionEditors : public EditorTest
{
  protected:
    // Diversion record d in use with the source kind, source and flags.
    void record(int d, int source_kind, int source, int destination_type = 0x100, const char *text = "")
    {
        cfg_data *e = pool_diversion_record(pool__, 53, 0, d);
        std::uint8_t *r = cfgdata_bytes(e);
        std::fill(r, r + DIV_SIZE, 0);
        r[0] = 1;
        r[1] = static_cast<std::uint8_t>(source);
        const int flags = 0x8001 | source_kind | destination_type;
        r[2] = static_cast<std::uint8_t>(flags & 0xFF);
        r[3] = static_cast<std::uint8_t>(flags >> 8);
        std::snprintf(reinterpret_cast<char *>(r + 6), 24, "%s", text);
    }
    std::string table()
    {
        return build([&] { return extension_diversions_editor(page_, reg_, 0x80251F); });
    }
    // The records in the order of their rows.
    std::vector<int> row_order(const std::string &html)
    {
        std::vector<std::pair<std::size_t, int>> found;
        for (int d = 0; d < 48; ++d) {
            const std::size_t at = html.find("id=\"ajax_cfg_53_0_" + std::to_string(d) + "_0\"");
            if (at != std::string::npos)
                found.emplace_back(at, d);
        }
        std::sort(found.begin(), found.end());
        std::vector<int> order;
        for (const auto &f : found)
            order.push_back(f.second);
        return order;
    }
};

TEST_F(DiversionEditors, AnExternalDestinationIsStoredInTheRecordLayout)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    record(0, 0x800, 12);
    clean();
    nav_var("div_ext_sel", "0");
    table();
    post("cfg_53_0_0_6=0301234");
    const std::vector<int> r = bytes(53, 0, 0);
    ASSERT_GE(r.size(), 14u);
    // In use, source 12, flag word 0x8901 (little end first), bill-for 0,
    // then the number.
    EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + 14),
              (std::vector<int>{1, 12, 0x01, 0x89, 0, 0, '0', '3', '0', '1', '2', '3', '4', 0}));
    EXPECT_EQ(dirty(), std::vector<std::string>{"53,0,0"});
}

TEST_F(DiversionEditors, UserDiversionsShowFreeTextForExternalDestinations)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    // Extension 12: external number; extension 13: an internal user.
    pool_set_block(pool__, 50, 3, 1, "\x83", 1, 0);
    pool_set_block(pool__, 50, 3, 2,
                   "\x81"
                   "14",
                   3, 0);
    clean();
    std::string html = build([&] { return user_diversions_editor(page_, reg_, 0x80251F); });
    EXPECT_NE(html.find("name=\"cfg_50_3_1_4\""), std::string::npos) << "free text";
    EXPECT_NE(html.find("/images/user_free.gif"), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_50_3_1_3\""), std::string::npos);
    EXPECT_NE(html.find("cfg_50_3_2_3"), std::string::npos) << "the extension chooser";
    post("cfg_50_3_1_4=0301234");
    EXPECT_EQ(bytes(50, 3, 1), (std::vector<int>{0x83, '0', '3', '0', '1', '2', '3', '4', 0}));
    EXPECT_EQ(dirty(), std::vector<std::string>{"50,3,1"});

    // Anna's rows: extensions 12 and 15 only.
    pool__->user = anna_;
    html = build([&] { return user_diversions_editor(page_, reg_, 0x80251F); });
    EXPECT_EQ(visual_table_row_count(visual_container_children(last_)->children.at(0)), 2);
    EXPECT_EQ(html.find("cfg_50_3_2_"), std::string::npos);
    // No subscriber of the kinds: the note instead of rows.
    html = build([&] { return user_diversions_editor(page_, reg_, 0x40); });
    EXPECT_NE(html.find("text_no_users"), std::string::npos);
}

TEST_F(DiversionEditors, PlainUsersCannotMakeALineTheSource)
{
    session_pool_of(MODEL_WITH_SYSTELS, anna_);
    // Even where the access rules would let the write through, the source
    // setter refuses the line kind to a user who is not an administrator.
    pool__->access = allow_everything;
    record(0, 0x800, 12);
    clean();
    nav_var("div_ext_sel", "0");
    const std::string html = table();
    ASSERT_NE(html.find("name=\"cfg_53_0_0_3\""), std::string::npos) << html;
    const std::vector<int> before = bytes(53, 0, 0);
    post("cfg_53_0_0_3=1024");
    EXPECT_EQ(bytes(53, 0, 0), before);
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(log_->count, 1);

    // An administrator may.
    pool__->user = admin_;
    table();
    post("cfg_53_0_0_3=1024");
    const std::vector<int> r = bytes(53, 0, 0);
    EXPECT_EQ((r[2] | r[3] << 8) & 0x0C00, 0x400);
    EXPECT_EQ(r[1], 0) << "the source is cleared with its kind";
}

TEST_F(DiversionEditors, EntriesAreOrderedAndShownOnlyToWhoMaySeeThem)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    record(0, 0x400, 2);  // a line
    record(1, 0x800, 0);  // no source yet
    record(2, 0x800, 13); // extension 13
    record(3, 0x800, 12); // extension 12 (Anna's)
    record(4, 0x800, 11);
    EXPECT_EQ(row_order(table()), (std::vector<int>{4, 3, 2, 0, 1}));
    pool__->user = anna_;
    EXPECT_EQ(row_order(table()), (std::vector<int>{3, 1}));
}

TEST_F(DiversionEditors, AddButtonAndHeaderFollowTheFreeRecords)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    std::string html = table();
    EXPECT_EQ(html.find("cfg_div_from"), std::string::npos) << "no entries: no header";
    EXPECT_NE(html.find("text_add_div"), std::string::npos);
    // Adding takes the first free record and puts it in edit mode.
    diversion_add(nav_, reinterpret_cast<void *>(0));
    EXPECT_STREQ(nav_var("div_ext_sel"), "0");
    EXPECT_EQ(bytes(53, 0, 0).at(0), 1);
    html = table();
    EXPECT_NE(html.find("cfg_div_from"), std::string::npos);
    for (int d = 0; d < 48; ++d)
        record(d, 0x800, 0);
    EXPECT_EQ(table().find("text_add_div"), std::string::npos) << "every record in use";
    diversion_remove(nav_, reinterpret_cast<void *>(5));
    EXPECT_EQ(bytes(53, 0, 5).at(0), 0);
    // A plain user cannot add or remove where the access rules forbid it.
    pool__->user = anna_;
    diversion_remove(nav_, reinterpret_cast<void *>(6));
    EXPECT_EQ(bytes(53, 0, 6).at(0), 1);
}

TEST_F(DiversionEditors, InternalOnlyKeepsTheTypeListsClosed)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    variables_set_int(pool__->pbx_features, "div_internal_only", 1);
    diversion_add(nav_, reinterpret_cast<void *>(0));
    const std::vector<int> r = bytes(53, 0, 0);
    EXPECT_EQ(r[2] | r[3] << 8, 0x0801);
    const std::string html = table();
    EXPECT_EQ(html.find("name=\"cfg_53_0_0_2\""), std::string::npos) << "destination type not editable";
    EXPECT_EQ(html.find("name=\"cfg_53_0_0_3\""), std::string::npos) << "source kind not editable";
}

TEST_F(DiversionEditors, IsdnDiversionsListEveryExtension)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    const std::string html = build([&] { return isdn_diversions_editor(page_, reg_); });
    EXPECT_EQ(visual_table_row_count(last_), variables_get_int(pool__->pbx_values, "#div_isdn"));
    EXPECT_NE(html.find("name=\"cfg_52_0_0_4\""), std::string::npos);
    const int flags = bytes(52, 0, 3).at(0);
    post("cfg_52_0_3_4=0301234");
    EXPECT_EQ(bytes(52, 0, 3), (std::vector<int>{flags, '0', '3', '0', '1', '2', '3', '4', 0}));
    EXPECT_EQ(dirty(), std::vector<std::string>{"52,0,3"});
}

} // namespace

namespace
{

TEST_F(DiversionEditors, DoorAndAlarmSourcesOfferOnlyTheFirstMode)
{
    session_pool_of(MODEL_WITH_SYSTELS, admin_);
    record(0, 0x800, 12);
    nav_var("div_ext_sel", "0");
    std::string html = table();
    EXPECT_NE(html.find("div_ext_mode_val_0x02"), std::string::npos);
    // Extension 12 becomes a door.
    pool__->description->subscriber_kinds[1] = 0x20;
    html = table();
    EXPECT_NE(html.find("div_ext_mode_val_0x01"), std::string::npos);
    EXPECT_EQ(html.find("div_ext_mode_val_0x02"), std::string::npos);
    EXPECT_EQ(html.find("div_ext_mode_val_0x04"), std::string::npos);
}

} // namespace

// Tests the external lines editor over a factory pool with ISDN line
// ports: the point-to-point layout, adding a line into the port's mask,
// removing the main line clearing the port, the message when no line
// record is left, the options behind the expander with the line indexes of
// the point-to-point group, the unit cell and the main number's row.
#include "server/pbxpages/components/external_lines_editor.h"

#include <string>
#include <vector>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

void *arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

class ExternalLinesEditor : public EditorTest
{
  protected:
    // The base set-up has to run first, since the session pool and the port lookup build on it.
    // port_ is negative when the pool has no ISDN line port, which is why the tests assert it
    // before using it as an index.
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        port_ = first_isdn_line_port();
    }
    // Switches the port through a field binding, as an edit would, instead of writing the record
    // directly. The tests rely on the port having exactly one line afterwards, its main line.
    void make_point_to_point()
    {
        field_binding *b = new_field_binding(pool__, port_, -1, 1);
        const int mode = LINE_MODE_PTP;
        line_field_set(b, &mode, 4);
        field_binding_free(b);
    }
    std::vector<int> lines_of_port()
    {
        std::vector<int> out;
        const std::uint8_t *lp = line_port_record(pool__, port_);
        for (int n = 0; n < PBX_LINES; ++n)
            if ((lp[LP_MASK + n / 8] >> (n % 8)) & 1)
                out.push_back(n);
        return out;
    }
    // Builds the page anew on each call, so a text fetched before a change to the pool is out of
    // date and must be fetched again.
    std::string editor()
    {
        return build([&] { return external_lines_editor(page_, reg_); });
    }
    int port_ = -1;
};

TEST_F(ExternalLinesEditor, AddingALineAttachesARecordToThePortsMask)
{
    ASSERT_GE(port_, 0);
    make_point_to_point();
    const std::vector<int> main = lines_of_port();
    ASSERT_EQ(main.size(), 1u);
    std::string html = editor();
    EXPECT_NE(html.find(editor_kit::text("cfg_ptp_nr")), std::string::npos);
    EXPECT_NE(html.find(editor_kit::text("cfg_s0_external_new_line_ddi")), std::string::npos);

    line_add(nav_, arg(port_ << 16));
    const std::vector<int> now = lines_of_port();
    ASSERT_EQ(now.size(), 2u);
    // The new record may have a lower number than the main line, so its place in the sorted list
    // doesn't tell which one was added.
    const int added = now[0] == main[0] ? now[1] : now[0];
    const std::uint8_t *line = line_record(pool__, added);
    EXPECT_EQ(line[LINE_IN_USE], 1);
    EXPECT_EQ(line[LINE_PORT], port_);
    // The further line is the first direct-dial-in number; the main line
    // has no remove button.
    html = editor();
    char label[160];
    format_number_text(editor_kit::text("cfg_ptp_ddi_nr"), 1, label, sizeof label);
    EXPECT_NE(html.find(label), std::string::npos);
    EXPECT_EQ(count(html, "delete_sm_off.gif"), 1);
}

TEST_F(ExternalLinesEditor, RemovingTheMainLineClearsThePortsLines)
{
    ASSERT_GE(port_, 0);
    make_point_to_point();
    line_add(nav_, arg(port_ << 16));
    line_add(nav_, arg(port_ << 16));
    const std::vector<int> before = lines_of_port();
    ASSERT_EQ(before.size(), 3u);
    // The port record names its main line by record number; that line need not be the first in the
    // mask.
    const int main = line_port_record(pool__, port_)[LP_MAIN];
    // A further line alone is detached.
    const int further = before[0] == main ? before[1] : before[0];
    line_remove(nav_, arg(port_ << 16 | further));
    EXPECT_EQ(lines_of_port().size(), 2u);
    EXPECT_EQ(line_record(pool__, further)[LINE_IN_USE], 0);
    // Removing the main line must also release the further line still attached, so the port ends
    // up with an empty mask.
    line_remove(nav_, arg(port_ << 16 | main));
    EXPECT_TRUE(lines_of_port().empty());
    // The list from before the removals also covers the line detached first, so no record may stay
    // in use.
    for (int n : before)
        EXPECT_EQ(line_record(pool__, n)[LINE_IN_USE], 0) << n;
}

TEST_F(ExternalLinesEditor, NoFreeLineRecordGivesTheMessage)
{
    ASSERT_GE(port_, 0);
    make_point_to_point();
    // Ends only because each add takes one free record. The port then holds all that were left.
    while (line_free_record(pool__))
        line_add(nav_, arg(port_ << 16));
    const std::vector<int> full = lines_of_port();
    const std::string html = editor();
    EXPECT_EQ(html.find(editor_kit::text("cfg_s0_external_new_line_ddi")), std::string::npos);
    char none[160];
    // The message counts the further lines only, so the main line is subtracted.
    format_number_text(editor_kit::text("err_lines_empty"), static_cast<int>(full.size()) - 1, none,
                       sizeof none);
    EXPECT_NE(html.find(none), std::string::npos);
    // Emptying the log first makes the count below belong to this one refused add.
    error_log_purge(log_);
    line_add(nav_, arg(port_ << 16));
    EXPECT_EQ(lines_of_port(), full);
    EXPECT_EQ(log_->count, 1);
}

TEST_F(ExternalLinesEditor, OptionsOpenBehindTheExpander)
{
    ASSERT_GE(port_, 0);
    make_point_to_point();
    // The expander and the field names use the number stored in the S0 record, reached through the
    // line port record, and not the line port's own index.
    const int p = s0_port_record(pool__, line_port_record(pool__, port_)[LP_S0])[S0_NUMBER];
    std::string html = editor();
    EXPECT_NE(html.find(editor_kit::text("text_more_options")), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_12_0_" + std::to_string(p) + "\""), std::string::npos);
    line_expander_toggle(nav_, arg(p));
    html = editor();
    EXPECT_NE(html.find(editor_kit::text("text_less_options")), std::string::npos);
    EXPECT_NE(html.find("cfg_12_0_" + std::to_string(p)), std::string::npos);
    line_expander_toggle(nav_, arg(p));
    // The second toggle stores "0" and does not remove the variable.
    EXPECT_STREQ(nav_var(("line_expander_" + std::to_string(p)).c_str()), "0");
}

TEST_F(ExternalLinesEditor, PointToPointGroupOffersNoneThenTheIndexesWithALine)
{
    const int port = point_to_point_port("Head", 2);
    ASSERT_GE(port, 0);
    const int p = s0_port_record(pool__, line_port_record(pool__, port)[LP_S0])[S0_NUMBER];
    variables_set_int(pool__->pbx_features, "ptp_group_ext", 1);
    // The group field is among the options behind the expander, so it has to be opened before the
    // select can be found.
    line_expander_toggle(nav_, arg(p));
    const std::string field = "cfg_12_2_" + std::to_string(p);
    using options = std::vector<std::pair<std::string, std::string>>;
    // "-" is the group byte's 0; indexes no port's line is in are hidden.
    EXPECT_EQ(select_options(editor(), field), (options{{"0", "-"}, {"2", "2 - Head"}}));
    // With the group byte at 0 no port's line is in index 2 any more, so that option disappears
    // and only "-" is left.
    pool_set_byte(pool__, 12, 2, p, 0, 0);
    EXPECT_EQ(select_options(editor(), field), (options{{"0", "-"}}));
    // Clears the dirty marks left by the set-up, so that any mark found after the post comes from
    // the post.
    clean();
    post((field + "=0").c_str());
    EXPECT_TRUE(dirty().empty()) << "the shown none posted back changes nothing";
}

TEST_F(ExternalLinesEditor, UnitCellShowsTheUnitNumberUnlessNone)
{
    ASSERT_GE(port_, 0);
    make_point_to_point();
    // 255 stands for no unit, while 0 is a real unit number and must be shown.
    struct {
        int unit;
        bool shown;
    } const cases[] = {{255, false}, {2, true}, {0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        line_port_record(pool__, port_)[LP_SHOWN] = static_cast<std::uint8_t>(c.unit);
        const std::string html = editor();
        // Together with the count below, this makes sure that 255 is printed neither as -1 nor as
        // 255.
        EXPECT_EQ(html.find("class=\"unitnr\">-1<"), std::string::npos);
        EXPECT_EQ(count(html, "<span class=\"unitnr\">" + std::to_string(c.unit) + "</span>"),
                  c.shown ? 1 : 0)
            << html;
    }
}

TEST_F(ExternalLinesEditor, NumbersAfterTheLocalPrefixFollowADash)
{
    ASSERT_GE(port_, 0);
    make_point_to_point();
    line_add(nav_, arg(port_ << 16));
    // The dashes depend on this setting, so it must be set before the page is built.
    variables_set_int(pool__->pbx_features, "msn_ac_prefix", 1);
    const std::string html = editor();
    // The main number's row and the further line's row: a dash after the
    // disabled prefix and one after the number.
    char further[160];
    format_number_text(editor_kit::text("cfg_ptp_ddi_nr"), 1, further, sizeof further);
    for (const std::string &label : {std::string(editor_kit::text("cfg_ptp_nr")), std::string(further)}) {
        SCOPED_TRACE(label);
        const std::size_t at = html.find(label);
        ASSERT_NE(at, std::string::npos);
        // Cuts the text from the label to the end of its table row, so that dashes of other rows
        // are not counted.
        const std::string row = html.substr(at, html.find("</tr>", at) - at);
        EXPECT_EQ(count(row, ">-</span>"), 2) << row;
    }
}

} // namespace

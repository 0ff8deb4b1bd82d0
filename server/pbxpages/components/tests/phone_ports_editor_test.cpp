// Tests the phone ports editor over a factory pool with analogue and ISDN
// ports: the layout by module and view, writes through the port converter,
// the door-intercom and music-on-hold ports, the simple-PBX limits, the
// user's phone right, shared headers and the link shown without ports.
#include "server/pbxpages/components/phone_ports_editor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webfw/visual_list.h"

namespace
{

// Bit of a module's kind. It picks the module under test in SetUp and is the default mask handed
// to the editor.
constexpr int ANALOGUE = 0x4;

class PhonePortsEditor : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        // Takes the first module with the analogue bit and at least one port. Slot 255 ends the
        // list of modules, so records behind it are not looked at. If none fits, analogue_ stays
        // -1.
        for (int k = 0; k < PBX_PORT_GROUPS - 1 && analogue_ < 0; ++k) {
            const port_group *g = module_record(pool__, k);
            if (!g || g->slot == 255)
                break;
            if ((g->kind & ANALOGUE) && g->port_count > 0)
                analogue_ = k;
        }
    }
    // Valid only once analogue_ is 0 or more, which is why the tests assert that before anything
    // else.
    port_group *module() { return module_record(pool__, analogue_); }
    // Renders the page for the current state of the pool. Features, port types and the user have
    // to be set before the call, and the tests build a page before they post to it.
    std::string editor(int mask = ANALOGUE)
    {
        return build([&] { return phone_ports_editor(page_, reg_, mask); });
    }
    // Builds a widget name from module, position within the module and field number: module 1,
    // port 0, field 21 gives cfg_wt_1_0_21. In these tests field 21 is the phone type, 1 the first
    // number and 2 the second.
    static std::string field(int k, int pos, int f)
    {
        return "cfg_wt_" + std::to_string(k) + "_" + std::to_string(pos) + "_" + std::to_string(f);
    }
    void feature(const char *name, int on) { variables_set_int(pool__->pbx_features, name, on); }
    // Ports of the module with a port type, as the editor lists them.
    int listed_ports()
    {
        int n = 0;
        for (int pos = 0; pos < module()->port_count; ++pos)
            n += module()->port_type[pos] != 0;
        return n;
    }
    int analogue_ = -1;
};

TEST_F(PhonePortsEditor, ListsEveryPortOfTheModuleWithItsWidgets)
{
    ASSERT_GE(analogue_, 0);
    const std::string html = editor();
    EXPECT_NE(html.find("port_options_" + std::to_string(analogue_)), std::string::npos);
    EXPECT_EQ(html.find(editor_kit::text("err_no_phone_ports")), std::string::npos);
    int rows = 0;
    for (int pos = 0; pos < module()->port_count; ++pos)
        if (html.find("\"" + field(analogue_, pos, 21) + "\"") != std::string::npos)
            ++rows;
    EXPECT_EQ(rows, listed_ports());
    // Without this, a page with no rows would agree with a module that has no listed ports.
    EXPECT_GT(rows, 0);
}

TEST_F(PhonePortsEditor, PostedValuesGoThroughThePortConverter)
{
    ASSERT_GE(analogue_, 0);
    // Position 0 may have port type 0 and so no widgets; the first listed port is used. The
    // assertion behind the loop covers a module without one.
    int pos = 0;
    while (pos < module()->port_count && module()->port_type[pos] == 0)
        ++pos;
    ASSERT_LT(pos, module()->port_count);
    module()->terminal[pos] = 16; // an analogue phone: every analogue option is editable
    // The feature and the ability bits are set before the page is built, since they decide which
    // option widgets can be changed.
    feature("anlg_clip", 1);
    module()->abilities |= 0x3;
    editor();
    const std::string fax = std::to_string(528);
    // The type is posted alone and the page built anew, so that the options posted next belong to
    // a page showing type 528.
    post((field(analogue_, pos, 21) + "=" + fax).c_str());
    EXPECT_EQ(module()->terminal[pos], 528);

    editor();
    struct option {
        int field;
        const char *value;
        int stored;
    } options[] = {{32, "40", 40}, {31, "1", 1}, {34, "1", 1}};
    std::string query;
    // Joins the three options into one query, with "&" before the second and third, so that a
    // single post has to write each value to its own field.
    for (const option &o : options)
        query += (query.empty() ? "" : "&") + field(analogue_, pos, o.field) + "=" + o.value;
    post(query.c_str());
    EXPECT_EQ(module()->opt4[pos], 40) << "flash time";
    EXPECT_EQ(module()->opt7[pos], 1) << "caller identification";
    EXPECT_EQ(module()->opt6[pos], 1) << "send zero";
}

TEST_F(PhonePortsEditor, DoorIntercomAndMusicOnHoldPorts)
{
    ASSERT_GE(analogue_, 0);
    ASSERT_GE(module()->port_count, 2);
    module()->port_type[0] = PORT_TYPE_DOOR_VOICE;
    module()->terminal[0] = 9 << 8;
    module()->port_type[1] = PORT_TYPE_MOH;
    module()->terminal[1] = 10 << 8;
    // The feature governs the explaining texts only. The two ports get no phone type widget in
    // either row, so their special use cannot be overwritten from this page.
    struct row {
        int ab_tfe;
        bool texts;
    } rows[] = {{0, false}, {1, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.ab_tfe);
        feature("ab_tfe", r.ab_tfe);
        const std::string html = editor();
        EXPECT_EQ(html.find(editor_kit::text("text_used_as_tfe")) != std::string::npos, r.texts);
        EXPECT_EQ(html.find(editor_kit::text("text_used_as_moh")) != std::string::npos, r.texts);
        for (int pos = 0; pos < 2; ++pos)
            EXPECT_EQ(html.find("\"" + field(analogue_, pos, 21) + "\""), std::string::npos)
                << "no widgets for port " << pos;
    }
}

TEST_F(PhonePortsEditor, SimplePbxShowsNumbersThatCannotBeChanged)
{
    ASSERT_GE(analogue_, 0);
    int pos = 0;
    while (pos < module()->port_count && module()->port_type[pos] == 0)
        ++pos;
    ASSERT_LT(pos, module()->port_count);
    // The second number stays enabled in both rows, so that its missing widget in the second row
    // can come only from simple_pbx.
    feature("sec_ext_no", 1);
    struct row {
        int simple;
        bool tabs;
        // The row with simple_pbx on has to stay last: the post after the loop relies on the
        // feature and the page that this row leaves behind.
        bool second;
    } rows[] = {{0, true, true}, {1, false, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.simple);
        feature("simple_pbx", r.simple);
        const std::string html = editor();
        EXPECT_EQ(html.find(editor_kit::text("cfg_og_phone_type")) != std::string::npos, r.tabs);
        EXPECT_EQ(html.find("\"" + field(analogue_, pos, 2) + "\"") != std::string::npos, r.second);
    }
    const int before = module()->primary[pos];
    // Picks a number that differs from the stored one, since posting the same number would look
    // like a refused write.
    const int other = before == 12 ? 13 : 12;
    post((field(analogue_, pos, 1) + "=" + std::to_string(other)).c_str());
    EXPECT_EQ(module()->primary[pos], before);
}

TEST_F(PhonePortsEditor, FixedPhoneTypesAndReadOnlyModulesCannotBeChanged)
{
    ASSERT_GE(analogue_, 0);
    std::vector<int> ports;
    // Two listed ports are needed: one gets its type fixed, the other shows that the mark holds
    // for that port alone.
    for (int pos = 0; pos < module()->port_count && ports.size() < 2; ++pos)
        if (module()->port_type[pos] != 0)
            ports.push_back(pos);
    ASSERT_EQ(ports.size(), 2u);
    const int fixed = ports[0], free_port = ports[1];
    const std::string fax = std::to_string(528);
    struct row {
        const char *name;
        bool fixed_first, read_only;
        bool first_type_changes, second_type_changes, number_changes;
    };
    // A posted type is taken only from an enabled drop-down.
    const row rows[] = {
        {"nothing marked", false, false, true, true, true},
        {"first port's type fixed", true, false, false, true, true},
        {"module read-only", false, true, false, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Both types go back to 16 in each round, as the round before may have left 528, which
        // would hide a refused post.
        module()->terminal[fixed] = 16;
        module()->terminal[free_port] = 16;
        module()->fixed_type[fixed] = r.fixed_first ? 1 : 0;
        module()->read_only = r.read_only ? 1 : 0;
        // A widget that cannot be changed renders as text or as a disabled field.
        const std::string html = editor();
        // Finds the widget by its name, cuts out the tag from the "<" before it to the ">" behind
        // it and looks for "disabled" there. A field that is missing because it was rendered as
        // text also counts as not enabled.
        auto enabled = [&](int pos, int f) {
            const std::size_t at = html.find("name=\"" + field(analogue_, pos, f) + "\"");
            if (at == std::string::npos)
                return false;
            const std::size_t open = html.rfind('<', at), close = html.find('>', at);
            return html.substr(open, close - open).find("disabled") == std::string::npos;
        };
        // A fixed type locks only the type: in the second row the number of that port can still be
        // changed. A read-only module locks both.
        EXPECT_EQ(enabled(fixed, 1), r.number_changes);
        EXPECT_EQ(enabled(fixed, 21), r.first_type_changes);
        EXPECT_EQ(enabled(free_port, 21), r.second_type_changes);
        // Both ports are posted in one query, so refusing the first must not keep the second from
        // being written.
        post((field(analogue_, fixed, 21) + "=" + fax + "&" + field(analogue_, free_port, 21) + "=" + fax)
                 .c_str());
        EXPECT_EQ(module()->terminal[fixed] == 528, r.first_type_changes);
        EXPECT_EQ(module()->terminal[free_port] == 528, r.second_type_changes);
    }
    module()->fixed_type[fixed] = 0;
    module()->read_only = 0;
}

TEST_F(PhonePortsEditor, UsersSeeOnlyThePortsOfTheirNumbers)
{
    ASSERT_GE(analogue_, 0);
    const int all = listed_ports();
    // The user is changed before the build, because the page is filtered by the rights of the
    // pool's user.
    pool__->user = anna_;
    const std::string anna = editor();
    int mine = 0;
    for (int pos = 0; pos < module()->port_count; ++pos) {
        if (module()->port_type[pos] == 0)
            continue;
        // port_subscriber takes a port number of the whole PBX, hence first_port plus the position
        // within the module.
        const int s = port_subscriber(pool__, module()->first_port + pos);
        const bool shown = anna.find("\"" + field(analogue_, pos, 21) + "\"") != std::string::npos;
        EXPECT_EQ(shown, editor_kit::may_see(pool__, s)) << "port " << pos;
        mine += shown;
    }
    // Guards the comparison above, which would also hold if the user could see every port.
    EXPECT_LT(mine, all) << "Anna holds only two extensions";
}

TEST_F(PhonePortsEditor, ModulesOfOneSlotAndAbilitiesShareOneHeader)
{
    ASSERT_GE(analogue_, 0);
    const std::string header = editor_kit::text("cfg_phone_type");
    // The number of headers before the copy is the measure for both later checks, so the test does
    // not depend on how many the factory pool yields.
    const int before = count(editor(), "vistableheader\">" + header);
    ASSERT_GT(before, 0);
    int end = 0;
    while (end < PBX_PORT_GROUPS - 1 && module_record(pool__, end)->slot != 255)
        ++end;
    // Two records are needed behind the last used one: the first takes the copy, the second the
    // new end mark.
    ASSERT_LT(end + 1, PBX_PORT_GROUPS - 1);
    *module_record(pool__, end) = *module();
    // The copy overwrote the old end mark, so it is set again one record further on; the list
    // would otherwise run into whatever follows.
    module_record(pool__, end + 1)->slot = 255;
    const std::string html = editor();
    EXPECT_NE(html.find("port_options_" + std::to_string(end)), std::string::npos);
    EXPECT_EQ(count(html, "vistableheader\">" + header), before) << "the copy shows no header";

    // Flipping the bit makes the abilities differ from the original whichever state it had, while
    // the slot stays the same.
    module_record(pool__, end)->abilities ^= 0x4;
    EXPECT_EQ(count(editor(), "vistableheader\">" + header), before + 1) << "other abilities: own header";
}

TEST_F(PhonePortsEditor, NoMatchingModuleLinksToTheHardwarePage)
{
    const std::string none = editor_kit::text("err_no_phone_ports");
    // No module matches this mask, so the page offers a link in place of an empty table. On paper
    // a link is of no use, and print mode drops the message as well.
    std::string html = editor(0x8000);
    EXPECT_NE(html.find(none), std::string::npos);
    EXPECT_NE(html.find("navbutton"), std::string::npos);
    reg_->print_mode = 1;
    html = editor(0x8000);
    EXPECT_EQ(html.find(none), std::string::npos);
    reg_->print_mode = 0;
    EXPECT_EQ(editor(ANALOGUE).find(none), std::string::npos);
}

TEST_F(PhonePortsEditor, AnaloguePortsOfferTheAnalogueTypesOfTheirOwnModule)
{
    // The analogue module shares its slot with the system phone ports.
    ASSERT_GE(analogue_, 0);
    ASSERT_GT(analogue_, 0);
    // Module 0 has the same slot but other ports. Choosing the types by slot instead of by the
    // bound module would therefore offer the system phone types here.
    ASSERT_EQ(module_record(pool__, 0)->slot, module()->slot);
    field_binding *bound = new_field_binding(pool__, analogue_, 0, 21);
    std::vector<int> offered;
    visual_list_entry e{};
    // The counter of -1 starts the walk; each call then fills in the next entry until the function
    // returns 0.
    e.counter = -1;
    // The argument is a number carried in a pointer, 0x01000000, not an address that may be read.
    void *argument = reinterpret_cast<void *>(static_cast<std::intptr_t>(0x01 << 24));
    while (phone_type_entries(&e, argument, bound))
        if (!e.kind)
            offered.push_back(e.value);
    field_binding_free(bound);
    struct row {
        int value;
        bool expected;
    } rows[] = {{16, true}, {528, true}, {3, false}, {4, false}};
    for (const row &r : rows)
        EXPECT_EQ(std::find(offered.begin(), offered.end(), r.value) != offered.end(), r.expected) << r.value;

    const std::string html = editor();
    EXPECT_NE(html.find("<option value=\"528\""), std::string::npos);
}

} // namespace

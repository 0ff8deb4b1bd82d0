// Tests the answering-machine editor over a factory pool with voice boxes:
// the machine chosen on the first visit, adding a voice box at the first
// empty position with its name, the single-channel rules, and the message
// when no voice box is left.
#include "server/pbxpages/components/tam_editor.h"

#include <string>
#include <vector>

#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// Answering machines with a pool of voice boxes.
constexpr const char *MODEL_WITH_VOICEBOXES = "KOLVAN_D";

// Handlers take their argument as void *. Going through intptr_t keeps the cast between integer
// and pointer at equal size.
void *arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

class TamEditor : public EditorTest
{
  protected:
    // The port lookup reads the pool, so it comes after the session pool of the wanted model is in
    // place.
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_VOICEBOXES, admin_);
        port12_ = subscriber_port(pool__, extension_to_subscriber(pool__, 12));
    }
    std::string editor()
    {
        return build([&] { return tam_editor(page_, reg_); });
    }
    // One byte per position of machine t, so positions(t).at(1) is the number of the voice box at
    // position 1.
    std::vector<int> positions(int t) { return bytes(80, 2, t); }
    int machine_of_12()
    {
        // ASSERT_EQ would not compile here because it returns void. A failed add is therefore only
        // reported, and the caller still gets the result of the lookup.
        EXPECT_EQ(tam_add_for_port(pool__, port12_), 1);
        return tam_find_by_port(pool__, port12_);
    }
    int port12_ = 0;
};

TEST_F(TamEditor, WithoutMachinesOnlyTheChooserIsShown)
{
    const std::string html = editor();
    EXPECT_NE(html.find("name=\"tam_index\""), std::string::npos);
    EXPECT_EQ(html.find("cfg_81_"), std::string::npos);
    EXPECT_EQ(html.find(editor_kit::text("text_add_tam_voicebox")), std::string::npos);
    // Nothing could be selected, so building the page must leave the navigation variable unset.
    EXPECT_EQ(nav_var("tam_index"), nullptr);
}

TEST_F(TamEditor, TheFirstVisitSelectsTheFirstMachine)
{
    const int t = machine_of_12();
    ASSERT_GE(t, 0);
    const std::string html = editor();
    // Building the page is what stores the selection; the test never sets it itself.
    EXPECT_STREQ(nav_var("tam_index"), std::to_string(t).c_str());
    const int v = positions(t).at(0);
    EXPECT_NE(html.find("name=\"cfg_81_6_" + std::to_string(v) + "\""), std::string::npos);
}

TEST_F(TamEditor, AddingAVoiceBoxFillsTheFirstEmptyPositionAndNamesIt)
{
    const int t = machine_of_12();
    std::string html = editor();
    // Single channel: the box at position 0 cannot be removed.
    EXPECT_EQ(count(html, "delete_sm_off.gif"), 0);
    EXPECT_NE(html.find(editor_kit::text("text_add_tam_voicebox")), std::string::npos);
    // Read before the click, since the click takes this box and the search would then give another
    // answer.
    const int free_box = tam_voicebox_free(pool__);
    ASSERT_GE(free_box, 0);
    // The argument packs the machine into the high half and the position into the low half:
    // machine 2, position 1 is 0x20001.
    tam_voicebox_add_click(nav_, arg(t << 16 | 1));
    std::vector<int> p = positions(t);
    EXPECT_EQ(p.at(1), free_box);
    char *name = nullptr;
    pool_get_string(pool__, 81, 6, free_box, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STRNE(name, "");
    // The string was allocated for the caller, who has to release it.
    jx_free(name);
    html = editor();
    EXPECT_EQ(count(html, "delete_sm_off.gif"), 1);
    // The position is taken now: a second click on the old page changes
    // nothing and says so.
    error_log_purge(log_);
    // Clears the traces of the first add, so that dirty() and the log show only what the second
    // click does.
    clean();
    tam_voicebox_add_click(nav_, arg(t << 16 | 1));
    EXPECT_EQ(positions(t), p);
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(log_->count, 1);
}

TEST_F(TamEditor, NoFreeVoiceBoxGivesNoAddButtonAndAMessage)
{
    const int t = machine_of_12();
    const int boxes = editor_kit::pool_value(pool__, "#tam_voicebox");
    for (int v = 0; v < boxes; ++v) {
        std::uint32_t flags = 0;
        pool_get_dword(pool__, 81, 1, v, &flags, 0);
        // Bit 0x8000 marks a box as taken. It is ORed in so that the other flags of the box stay
        // as they were, and with it set on every box the search below turns negative.
        pool_set_dword(pool__, 81, 1, v, flags | 0x8000, 0);
    }
    ASSERT_LT(tam_voicebox_free(pool__), 0);
    const std::string html = editor();
    EXPECT_EQ(html.find(editor_kit::text("text_add_tam_voicebox")), std::string::npos);
    clean();
    // Emptied after the page was built, so the single message counted at the end comes from the
    // click.
    error_log_purge(log_);
    const std::vector<int> before = positions(t);
    tam_voicebox_add_click(nav_, arg(t << 16 | 2));
    EXPECT_EQ(positions(t), before);
    EXPECT_EQ(log_->count, 1);
}

TEST_F(TamEditor, RowsFollowTheUsageOfTheBox)
{
    const int t = machine_of_12();
    // The cases run on a second box at position 1, and the box the machine came with keeps its own
    // flags.
    tam_voicebox_add_click(nav_, arg(t << 16 | 1));
    const int v = positions(t).at(1);
    struct {
        std::uint32_t flags;
        bool rings;
        bool forwarding;
        bool flag_0040;
    } cases[] = {
        {0x8000 | 0x4000, false, false, false},
        {0x8000 | 0x4000 | 0x100, false, false, true},
        {0x8000 | 0x1000, true, false, false},
        {0x8000 | 0x2000 | 0x0002, true, true, false},
    };
    for (const auto &c : cases) {
        // Replaces the whole flag word, so no case inherits bits from the one before.
        pool_set_dword(pool__, 81, 1, v, c.flags, 0);
        const std::string html = editor();
        const std::string box = std::to_string(v);
        EXPECT_EQ(html.find("name=\"cfg_81_2_" + box + "_0\"") != std::string::npos, c.rings) << c.flags;
        EXPECT_EQ(html.find("cfg_81_0_" + box + "_0") != std::string::npos, c.forwarding) << c.flags;
        // The field name ends in the mask written in decimal: 0x0040 is 64.
        EXPECT_EQ(html.find("name=\"cfg_81_1_" + box + "_64\"") != std::string::npos, c.flag_0040) << c.flags;
    }
}

// The cases build on each other because the flags are set only once, to 0x9100. Mask 0x500 with
// value 0x400 clears 0x100 and sets 0x400, giving 0x9400; mask 0x30 with 0xFFFF then adds just
// 0x30, giving 0x9430. Reordering the cases changes the expected words.
TEST_F(TamEditor, FlagWidgetsStoreOnlyTheirBits)
{
    const int t = machine_of_12();
    const int v = positions(t).at(0);
    pool_set_dword(pool__, 81, 1, v, 0x8000 | 0x1000 | 0x0100, 0);
    struct {
        int mask;
        int value;
        std::uint32_t expected;
    } cases[] = {
        {0x0080, 0x0080, 0x8000 | 0x1000 | 0x0100 | 0x0080},
        {0x0080, 0, 0x8000 | 0x1000 | 0x0100},
        {0x500, 0x400, 0x8000 | 0x1000 | 0x0400},
        {0x30, 0xFFFF, 0x8000 | 0x1000 | 0x0400 | 0x30}, // bits outside the mask stay out
    };
    for (const auto &c : cases) {
        key_param_binding *b = new_key_param_binding(pool__, 81, 1, v, c.mask, 0, 0);
        // The setter gets the value as raw bytes with their length, here the four bytes of an int.
        tam_flags_set(b, &c.value, 4);
        key_param_binding_free(b);
        std::uint32_t flags = 0;
        pool_get_dword(pool__, 81, 1, v, &flags, 0);
        EXPECT_EQ(flags, c.expected) << c.mask << " " << c.value;
    }
}

} // namespace

// Tests the codes, hotline, other-settings, X.31 and attendant pages as
// built for a session's pool: codes never shown and checked before they are
// stored, the rows each feature brings, the clamped timings, the hidden
// options behind the configured access code, and the attendant's variants,
// modes and action targets.
#include "server/pbxpages/system_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/pbxpages/components/code_inputs.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/settings/settings.h"

namespace
{

constexpr const char *MODEL = "KOLVAN_F";

// Pool, navigator, registry, error log and the helpers page(), post() and bytes() come with the
// editor fixture. A test sets pool data, builds a page, posts form text to it, and reads the pool
// or the HTML.
class SystemPages : public EditorTest
{
  protected:
    // The base class goes first, since the pool is made for its admin_. The settings are replaced
    // by an empty table, so a code configured elsewhere cannot decide the hidden-options test.
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
        saved_config_ = server_config;
        server_config = jx_strtab_new();
        session_pool_of(MODEL, admin_);
    }
    // Undoes SetUp in reverse: the test's own table is freed and the saved one put back before the
    // base class cleans up.
    void TearDown() override
    {
        jx_strtab_free(server_config);
        server_config = saved_config_;
        EditorTest::TearDown();
    }
    void value(const char *name, int v) { variables_set_int(pool__->pbx_values, name, v); }
    void feature(const char *name, int v) { variables_set_int(pool__->pbx_features, name, v); }
    // Writes the bytes as they are, without the checks a posted field passes through, so a test
    // can start from any stored state.
    void set(int g, int u, int i, std::vector<std::uint8_t> data)
    {
        pool_set_block(pool__, g, u, i, data.data(), static_cast<int>(data.size()), 0);
    }
    static bool has(const std::string &html, const std::string &what)
    {
        return html.find(what) != std::string::npos;
    }
    // The element's bytes as the page stored them, without the closing
    // byte the pool adds.
    std::vector<int> head(int g, int u, int i, std::size_t n)
    {
        std::vector<int> all = bytes(g, u, i);
        // A shorter element stays short and is not filled up with zeros; otherwise a missing
        // element would pass for one that holds zeros.
        all.resize(std::min(all.size(), n));
        return all;
    }

    jx_strtab *saved_config_ = nullptr;
};

// Reads exactly four characters, so the text must have at least four. "0007" gives the bytes 48,
// 48, 48, 55 and the closing 0.
std::vector<int> code_bytes(const char *digits)
{
    std::vector<int> out(digits, digits + 4);
    out.push_back(0);
    return out;
}

// Short numbers are filled with leading zeros, and an empty field or "-" clears the code. Letters,
// a fifth digit or a stray "*" are refused.
TEST_F(SystemPages, CodesArePostedCheckedAndStored)
{
    struct {
        const char *posted;
        std::vector<int> stored; // empty: refused, the code stays
    } const cases[] = {
        {"7", code_bytes("0007")},
        {"0042", code_bytes("0042")},
        {"", {0, 0, 0, 0, 0}},
        {"-", {0, 0, 0, 0, 0}},
        {"12a", {}},
        {"12345", {}},
        {"12*", {}},
        {"****", {}}, // the mask posted back keeps the code
    };
    feature("conn_code", 1);
    for (const auto &c : cases) {
        set(3, 0, 0, {'1', '2', '3', '4', 0});
        // The log is emptied for each case, so the count below belongs to this post alone.
        error_log_purge(log_);
        page(profi_codes_page);
        post((std::string("cfg_3_0_0_0=") + c.posted).c_str());
        // An empty list stands for "unchanged", so the code set at the top of the loop is expected
        // back.
        const std::vector<int> expected = c.stored.empty() ? code_bytes("1234") : c.stored;
        EXPECT_EQ(head(3, 0, 0, 5), expected) << c.posted;
        // The mask keeps the code as a refusal does, but must log no error: a browser sends it
        // with every untouched field.
        const bool refused = c.stored.empty() && std::string(c.posted) != "****";
        EXPECT_EQ(log_->count, refused ? 1 : 0) << c.posted;
    }
    EXPECT_EQ(code_text_storable("1234"), 1);
    EXPECT_EQ(code_text_storable("12 4"), 0);
}

TEST_F(SystemPages, CodesPageAndItsPrintShowNoStoredCode)
{
    feature("conn_code", 1);
    feature("alarm", 1);
    set(1, 0, 0, {'1', '2', '3', '4', 0});
    set(3, 0, 0, {'5', '6', '7', '8', 0});
    set(68, 0, 0, {0, 0, 0, 0, 0});
    // The port is given to a subscriber first, because the page lists port codes by subscriber.
    const int port = 10;
    pool_set_byte(pool__, 10, 0, port, editor_kit::first_subscriber(pool__) + 3, 0);
    set(17, 0, port, {'4', '3', '2', '1', 0});
    // Both forms of the page are built from the same data, since the print could leak a code that
    // the input fields hide.
    for (int print : {0, 1}) {
        reg_->print_mode = print;
        const std::string html = page(profi_codes_page);
        for (const char *code : {"1234", "5678", "4321"})
            EXPECT_FALSE(has(html, code)) << code << " print " << print;
        EXPECT_TRUE(has(html, "****")) << print;
        if (!print) {
            // "-" is also the text that clears a code, so posting an untouched unset field back
            // leaves it unset.
            EXPECT_TRUE(has(html, "value=\"-\"")) << "the unset alarm code";
            EXPECT_TRUE(has(html, "cfg_68_0_0_0"));
            EXPECT_TRUE(has(html, "cfg_17_0_" + std::to_string(port) + "_0"));
        }
    }
    // The registry is used again below, so print mode has to be switched off first.
    reg_->print_mode = 0;
    feature("conn_code", 0);
    feature("alarm", 0);
    const std::string html = page(profi_codes_page);
    EXPECT_FALSE(has(html, "cfg_3_0_0_0"));
    EXPECT_FALSE(has(html, "cfg_68_0_0_0"));
    // The first code depends on neither feature and must stay when the other two go.
    EXPECT_TRUE(has(html, "cfg_1_0_0_0"));
}

TEST_F(SystemPages, EveryPortOfASubscriberGetsARow)
{
    const int subscriber = editor_kit::first_subscriber(pool__) + 3;
    const int count = variables_get_int(pool__->pbx_values, "#port");
    // Port 12 is the highest index used below, so the model needs at least 13 ports.
    ASSERT_GT(count, 12);
    for (int p : {10, 11, 12})
        pool_set_byte(pool__, 10, 0, p, subscriber, 0);
    std::uint8_t ports[5];
    // The buffer has room for five, but the result is the number of ports found, here 3.
    ASSERT_EQ(subscriber_ports(pool__, subscriber, ports, 5), 3);
    const std::string html = page(profi_codes_page);
    for (int p : {10, 11, 12}) {
        EXPECT_TRUE(has(html, "cfg_17_0_" + std::to_string(p) + "_0")) << p;
        EXPECT_TRUE(has(html, "cfg_51_2_" + std::to_string(p))) << p;
    }
}

// The flag "emerg_no" raises the call destinations from two to four. The SMS centres need "sms"
// and disappear with "ava_sms", as the third case shows; the time server follows "tmsrv" alone.
TEST_F(SystemPages, HotlineRowsFollowTheFeatures)
{
    struct {
        int emerg_no, ava_sms, sms, tmsrv;
        int destinations;
        bool centres, time_server;
    } const cases[] = {
        {0, 0, 1, 1, 2, true, true},
        {1, 0, 1, 0, 4, true, false},
        {1, 1, 1, 1, 4, false, true},
        {1, 0, 0, 1, 4, false, true},
    };
    value("#sms", 3);
    // Every flag is set in each case, also to 0, so nothing is carried over from the case before.
    for (const auto &c : cases) {
        feature("emerg_no", c.emerg_no);
        feature("ava_sms", c.ava_sms);
        feature("sms", c.sms);
        feature("tmsrv", c.tmsrv);
        const std::string html = page(profi_hotline_page);
        const std::string label =
            std::to_string(c.emerg_no) + std::to_string(c.ava_sms) + std::to_string(c.sms);
        // The closing quote in the searched text keeps a longer field name that begins the same
        // way from matching.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(has(html, "cfg_4_1_" + std::to_string(i) + "\""), i < c.destinations) << label << i;
        EXPECT_EQ(has(html, "cfg_4_3_2\""), c.centres) << label;
        EXPECT_EQ(has(html, "cfg_0_22_0\""), c.time_server) << label;
    }
}

TEST_F(SystemPages, PoolTextsShowEscaped)
{
    const char *hostile = "<img src=x onerror=alert(1)>";
    pool_set_string(pool__, 4, 0, 0, hostile, 0);
    const std::string html = page(profi_hotline_page);
    EXPECT_FALSE(has(html, hostile));
    // The cut comes before the escaping: "<img src=x onerr" has 16 characters, and only then does
    // "<" grow to "&lt;". The other way round the entity would use up part of the 16.
    EXPECT_TRUE(has(html, "value=\"&lt;img src=x onerr\"")) << "cut to the 16 characters of a name";
}

// Words are stored low byte first: 5000 is limited to 3600, which is 0x0E10 and so the bytes 0x10,
// 0x0E. In the same field 1 is raised to 2. The one-byte field stops at 240 and keeps 30.
TEST_F(SystemPages, TimingsAreClamped)
{
    feature("timings", 1);
    struct {
        const char *field;
        const char *posted;
        int g, u;
        std::vector<int> stored;
    } const cases[] = {
        {"cfg_2_0_0_1", "5000", 2, 0, {0x10, 0x0E}}, // 3600
        {"cfg_2_0_0_1", "1", 2, 0, {2, 0}},
        {"cfg_2_2_0_8", "300", 2, 2, {240}},
        {"cfg_2_2_0_8", "30", 2, 2, {30}},
    };
    for (const auto &c : cases) {
        page(profi_other_page);
        post((std::string(c.field) + "=" + c.posted).c_str());
        EXPECT_EQ(head(c.g, c.u, 0, c.stored.size()), c.stored) << c.field << "=" << c.posted;
    }
}

TEST_F(SystemPages, TimingPostedBackUnchangedStoresNothing)
{
    feature("timings", 1);
    // One timing has no record and the other holds 0, below the lowest value of 2. Both show as "0
    // s", and sending that back must neither create the record nor raise the 0 to 2.
    cfgp_remove(pool__, 2, 1, 0);
    pool_set_word(pool__, 2, 0, 0, 0, 0);
    const std::string html = page(profi_other_page);
    EXPECT_TRUE(has(html, "name=\"cfg_2_1_0_1\""));
    // Empties the list of changed elements, so only what the posts write is seen.
    clean();
    // What the browser sends back for "0 s".
    post("cfg_2_0_0_1=0+s&cfg_2_1_0_1=0+s");
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(cfgp_find(pool__, 2, 1, 0), nullptr);
    post("cfg_2_0_0_1=");
    EXPECT_EQ(head(2, 0, 0, 2), (std::vector<int>{2, 0})) << "an emptied field takes the lowest value";
}

// With the setting missing or empty a built-in code opens the options; once a code is configured,
// the built-in one no longer works. The right code is not enough without an administrator.
TEST_F(SystemPages, HiddenOptionsNeedTheConfiguredCodeAndAnAdministrator)
{
    struct {
        const char *setting; // none: missing
        const char *typed;
        bool admin;
        bool shown;
    } const cases[] = {
        {nullptr, "0000", true, false},  {nullptr, "7283", true, true}, {nullptr, "7283", false, false},
        {"", "7283", true, true},        {"4711", "7283", true, false}, {"4711", "4711", true, true},
        {nullptr, nullptr, true, false},
    };
    for (const auto &c : cases) {
        // Settings and navigator variables outlive a case, so both are reset; a null entry must
        // mean "missing", not "as before".
        jx_strtab_clear(server_config);
        if (c.setting)
            jx_strtab_set(server_config, "jxset:hidden-options-code", c.setting);
        if (c.typed)
            nav_var("hidden_options", c.typed);
        else
            variables_remove(nav_->vars, "hidden_options");
        // The administrator check goes by the pool's user, so this switches the role without a new
        // login.
        pool__->user = c.admin ? admin_ : anna_;
        const std::string html = page(profi_other_page);
        EXPECT_EQ(has(html, "cfg_0_37_0"), c.shown)
            << (c.setting ? c.setting : "-") << " " << (c.typed ? c.typed : "-") << " " << c.admin;
    }
}

TEST_F(SystemPages, BellOpensItsOwnFieldsetBeforeTheSwitchingSettings)
{
    // Each of these could bring rows or fieldsets of its own; with all of them off, what appears
    // below is due to the bell.
    for (const char *name :
         {"park_code", "vst_makeln", "star_replace", "sub_pbx", "national_number", "switch_settings",
          "led_notime", "moh", "ext_speaker", "timings", "voicebox_dtmf"})
        feature(name, 0);
    feature("bell", 1);
    std::string html = page(profi_other_page);
    // The title can stand elsewhere on the page, so the search starts at the first legend. Without
    // a legend the start is npos and the result is npos as well, which the assertion catches.
    const std::size_t other = html.find(editor_kit::text("page_profi_other"), html.find("<legend"));
    const std::size_t switching = html.find(editor_kit::text("cfg_switching_settings"));
    ASSERT_NE(other, std::string::npos);
    ASSERT_NE(switching, std::string::npos) << "shown though it has no rows";
    EXPECT_LT(other, switching);
    EXPECT_TRUE(has(html, "cfg_0_6_0"));

    feature("bell", 0);
    html = page(profi_other_page);
    EXPECT_FALSE(has(html, editor_kit::text("cfg_switching_settings")));
    // A single row is enough to bring the fieldset back without the bell.
    feature("park_code", 1);
    html = page(profi_other_page);
    EXPECT_TRUE(has(html, editor_kit::text("cfg_switching_settings")));
}

// Two conditions nest: "moh" brings the music setting, and the volume needs "am_active" in
// addition.
TEST_F(SystemPages, MusicOnHoldVolumeNeedsTheAnnouncementModule)
{
    feature("moh", 1);
    value("am_active", 0);
    EXPECT_FALSE(has(page(profi_other_page), "cfg_1_8_0"));
    value("am_active", 1);
    const std::string html = page(profi_other_page);
    EXPECT_TRUE(has(html, "cfg_1_2_0"));
    EXPECT_TRUE(has(html, "cfg_1_8_0"));
    feature("moh", 0);
    EXPECT_FALSE(has(page(profi_other_page), "cfg_1_2_0"));
}

TEST_F(SystemPages, RegistryListsTheRecordsInUseAndTheFirstFreeOne)
{
    value("#reg", 5);
    for (int n = 0; n < 5; ++n)
        cfgp_remove(pool__, 25, 0, n);
    // With no record at all the first one is still offered, so there is a row to fill in.
    EXPECT_EQ(registry_rows(pool__), (std::vector<int>{0}));
    set(25, 0, 0, {'A', 'B', 0, 0, 1, 0, 0, 0});
    set(25, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0});
    set(25, 0, 2, {'C', 0, 0, 0, 2, 0, 0, 0});
    // Record 1 is blank and thus the first free one; record 2 is in use and listed after the gap.
    // Records 3 and 4 are free too but stay out.
    EXPECT_EQ(registry_rows(pool__), (std::vector<int>{0, 1, 2}));
}

TEST_F(SystemPages, X31NeedsInternalS0PortsAndTheFeature)
{
    struct {
        int ports, x31, enabled;
    } const cases[] = {{2, 1, 1}, {0, 1, 0}, {2, 0, 0}};
    for (const auto &c : cases) {
        value("#s0_int", c.ports);
        feature("x31", c.x31);
        EXPECT_EQ(profi_x31_enabled(page_), c.enabled) << c.ports << c.x31;
    }
    // The last case left the feature off, and the page is built all the same: the enabled check is
    // separate, and the builder does not repeat it.
    const std::string html = page(profi_x31_page);
    for (const char *field : {"cfg_43_0_1", "cfg_43_2_1", "cfg_43_1_1", "cfg_43_4_1", "cfg_43_3_1"})
        EXPECT_TRUE(has(html, field)) << field;
}

TEST_F(SystemPages, AttendantShowsTheChosenVariantAndMode)
{
    value("am_active", 1);
    EXPECT_EQ(profi_qza_enabled(page_), 1);
    value("#qza_channels", 2);
    // The mode belongs to the variant's record: record 0 gets mode 0 and record 1 mode 1, so
    // switching the variant also switches the rows.
    pool_set_byte(pool__, 67, 7, 0, 0, 0);
    pool_set_byte(pool__, 67, 7, 1, 1, 0);
    std::string html = page(profi_qza_page);
    EXPECT_TRUE(has(html, "cfg_67_1_0\""));
    EXPECT_FALSE(has(html, "cfg_67_15_0_0")) << "no DTMF table in mode 0";
    EXPECT_TRUE(has(html, "cfg_67_9_0_1")) << "forward to the group";
    EXPECT_TRUE(has(html, "cfg_67_0_2\"")) << "channel 1, variant 0";

    // The variant is page state: switching it shows record 1, the pool stays.
    clean();
    post("qza_variant_0=1");
    // The choice is kept in the navigator, so the next page() shows record 1.
    EXPECT_STREQ(nav_var("qza_variant_0"), "1");
    EXPECT_TRUE(dirty().empty());
    html = page(profi_qza_page);
    EXPECT_FALSE(has(html, "cfg_67_1_1\"")) << "mode 1: no accept row";
    EXPECT_TRUE(has(html, "cfg_67_15_1_0"));
    EXPECT_TRUE(has(html, "cfg_67_24_1_0"));
    EXPECT_TRUE(has(html, "cfg_67_14_1\""));
    EXPECT_TRUE(has(html, "cfg_67_8_1_5"));
}

// The first byte is the action and the second its target. The target is stored in all cases, but
// its field appears only for actions 4 and 5.
TEST_F(SystemPages, QueueActionBringsItsTarget)
{
    value("am_active", 1);
    pool_set_byte(pool__, 67, 7, 0, 0, 0);
    struct {
        int action;
        bool target;
    } const cases[] = {{0, false}, {4, true}, {5, true}};
    for (const auto &c : cases) {
        set(67, 11, 0, {static_cast<std::uint8_t>(c.action), 1});
        EXPECT_EQ(has(page(profi_qza_page), "cfg_67_11_0_1"), c.target) << c.action;
    }
}

TEST_F(SystemPages, AttendantTimesAreClamped)
{
    value("am_active", 1);
    pool_set_byte(pool__, 67, 7, 0, 0, 0);
    page(profi_qza_page);
    // Both fields go in one post and have their own limits: 5000 becomes 3600 (0x10, 0x0E), and 5
    // is raised to 10.
    post("cfg_67_10_0_5=5000&cfg_2_7_0_5=5");
    EXPECT_EQ(head(67, 10, 0, 2), (std::vector<int>{0x10, 0x0E}));
    EXPECT_EQ(head(2, 7, 0, 2), (std::vector<int>{10, 0}));
}

} // namespace

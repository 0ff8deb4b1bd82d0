// Tests the interconnection, remote service and service pages on a pool of
// a model with a LAN module and a DECT base module: what each page shows,
// the access records' add and delete buttons, the write-only service code,
// the checked numbers, and the service actions' job scripts with their
// refusals.
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/service_pages.h"
#include "server/webdata/user_manager.h"

#include "server/pbxpages/network_pages.h"

#include <gtest/gtest.h>
#include <string>

#include "server/base/glossary.h"
#include "server/base/key_value_char.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webfw/page_furniture.h"

namespace
{

constexpr int LAN_SLOT = 1;
constexpr int DECT_SLOT = 2;
// Element number of the LAN module's records, 55 plus its slot: 56 here. That is why the input and
// button names in these tests read cfg_56_ and lan_acc_add_56_.
constexpr int E = 55 + LAN_SLOT;

// Fixture for pages that depend on who is logged in and where the pool came from. modular() builds
// the pool and logs the user in, set_record() seeds access records, click() runs a button's
// callback, and script() shows the job that the click left in the session.
class ServicePages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // web_users is a global, so the previous manager is kept and put back in TearDown(),
        // before the base fixture is taken down. The two passwords must be the same strings that
        // modular() logs in with.
        saved_users_ = web_users;
        web_users = users_;
        user_set_password(admin_, "secret-a");
        user_set_password(anna_, "secret-b");
        under_top_page();
    }
    void TearDown() override
    {
        web_users = saved_users_;
        EditorTest::TearDown();
    }
    // Kolvan F at firmware 70: the base module, a LAN module whose option 3
    // gives two access and two sub-PBX channels, a DECT base module.
    cfg_pool *modular(int origin, user_object *user)
    {
        // The session's pool is replaced, so a pointer from an earlier modular() call must not be
        // used afterwards. Tests that call it more than once go on with pool__ or the new return
        // value.
        cfgpool_manager_remove(cfg_pools, session_->id);
        cfg_pool *pool = cfgpool_manager_add(cfg_pools, session_->id, "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", "KOLVAN_F");
        pool->fw_major = 70;
        pool->module_count = 3;
        // The order fixes the slots: index 1 is LAN_SLOT. The LAN module is entered as 179, which
        // is module 176 with its option 3 added.
        const int ids[3] = {85, 179, 59};
        for (int k = 0; k < 3; k++)
            pool->module_ids[k] = static_cast<std::int16_t>(ids[k]);
        pool->loaded = 1;
        // Where the pool came from: 1 stands for a pool read from the PBX, the only origin for
        // which these tests expect service actions to run. 0 and 2 are used for the refusals.
        pool->origin_kind = origin;
        // Model, firmware and modules are filled in before this point because the features are
        // worked out from them, and the default records come after the features.
        pbx_set_features(pool);
        reset_pool_defaults(pool, 0, 0, 1);
        pool->user = user;
        // The session's user, logged in.
        variables_set(session_->vars, "user", user->name);
        // Every user other than the administrator is logged in with the second password, so only
        // admin_ and anna_ can be passed. The check that follows stops a failed login from looking
        // like a refused action later on.
        login_session(web_users, session_, user == admin_ ? "secret-a" : "secret-b");
        EXPECT_EQ(user_of_session(web_users, session_), user);
        pool_ = nullptr;
        // set_record() and the tests' own checks work through pool__, so it has to point at the
        // new pool before anything is seeded.
        pool__ = pool;
        return pool;
    }
    // The job script the session holds, its steps joined by "|".
    std::string script()
    {
        std::string out;
        // Steps are numbered from job1, not job0. Each one is followed by a bar, the last
        // included, so an expected script ends in "|"; a step that is counted but not set shows up
        // as an empty piece.
        const int n = variables_get_int(session_->vars, "num_jobs");
        for (int k = 1; k <= n; ++k) {
            const char *step = variables_get(session_->vars, ("job" + std::to_string(k)).c_str());
            out += std::string(step ? step : "") + "|";
        }
        return out;
    }
    void set_record(int g, int n, const char *address, int ports)
    {
        // Builds a 48-byte access record: the address starts at byte 1 and the four port bytes are
        // 42 to 45. The address may have up to 40 characters, so that a zero still ends it before
        // the ports. Bit q of ports sets byte 42 + q to 3; ports = 1 sets byte 42 and leaves the
        // other three at 0.
        std::uint8_t r[48] = {};
        std::memcpy(r + 1, address, std::strlen(address));
        for (int q = 0; q < 4; ++q)
            r[42 + q] = ports & (1 << q) ? 3 : 0;
        pool_set_block(pool__, E, g, n, r, 48, 0);
    }
    void click(void (*callback)(navigator_object *, void *), std::uintptr_t data)
    {
        // The callbacks take their argument as a packed number in the pointer value, not as an
        // address, so there is nothing to allocate or free.
        callback(nav_, reinterpret_cast<void *>(data));
    }
    // Whether the push button with the id in its click script is disabled.
    static bool button_disabled(const std::string &html, const char *id)
    {
        // The id stands in the click script between escaped quotes, and matching both of them
        // keeps one id from matching a longer one. The tag is then cut from the <button before it
        // to the next > and searched for "disabled". An id that is not on the page also gives
        // false, so a test expecting an enabled button has to check for the id as well.
        const std::size_t at = html.find(std::string("&#39;") + id + "&#39;");
        const std::size_t start = html.rfind("<button", at);
        const std::size_t end = html.find('>', at);
        return at != std::string::npos && start != std::string::npos &&
               html.substr(start, end - start).find("disabled") != std::string::npos;
    }
    user_manager *saved_users_ = nullptr;
};

TEST_F(ServicePages, InterconnectionShowsBothSidesAndTheAccessRecords)
{
    cfg_pool *pool = modular(1, admin_);
    // The rows and add buttons below depend on the module having channels of both kinds, so a
    // wrong module setup stops the test here and not at some missing row.
    ASSERT_EQ(slot_lan_channels(pool, LAN_SLOT, 3), 2);
    ASSERT_EQ(slot_lan_channels(pool, LAN_SLOT, 2), 2);
    page_->enabled = network_iop_enabled;
    EXPECT_EQ(network_iop_enabled(page_), 1);
    // One record in each group. The second one uses index 4 to show that a row is named by its
    // record number, cfg_56_17_4_0, and not by its place in the list.
    set_record(16, 0, "10.1.2.3", 0);
    set_record(17, 4, "<img src=x onerror=alert(1)>", 0);
    const std::string html = page(network_iop_page);
    EXPECT_NE(html.find("value=\"10.1.2.3\""), std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos) << "the address is escaped";
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_56_16_0_0\""), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_56_17_4_0\""), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_56_16_1_0\""), std::string::npos) << "a free record has no row";
    // Add buttons name the first free record of each group.
    EXPECT_NE(html.find("lan_acc_add_56_16"), std::string::npos);
    EXPECT_NE(html.find("lan_acc_add_56_17"), std::string::npos);
    EXPECT_STREQ(nav_var("vtcg_lan_options_1"), "0") << "the access view first";
    EXPECT_EQ(html.find("cfg_iop_server_active"), std::string::npos) << "no side switches on module 176";
    // Module 176 on a firmware that reads its part again.
    EXPECT_NE(html.find("text_update"), std::string::npos);
    // Same modules and user, but with origin 2, so the missing update text can only come from
    // where the pool was read. The earlier pool pointer is no longer valid after this call.
    modular(2, admin_);
    EXPECT_EQ(page(network_iop_page).find("text_update"), std::string::npos)
        << "only for a pool from the PBX";
}

TEST_F(ServicePages, AccessGroupEditAddAndDeleteMarkTheTable)
{
    cfg_pool *pool = modular(1, admin_);
    set_record(16, 0, "10.1.2.3", 1);
    page(network_iop_page);
    clean();
    post("cfg_56_16_0_0=192.168.7.9");
    // Byte 1 is the first character of the address, and the text read from there must be the
    // complete new one. The old address was shorter, so nothing of it can remain behind the end.
    EXPECT_EQ(bytes(E, 16, 0)[1], '1');
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cfgdata_bytes(cfgp_find(pool, E, 16, 0))) + 1),
              "192.168.7.9");
    // The PBX takes the access table only whole: all 30 records go.
    EXPECT_EQ(dirty().size(), 30u);
    for (const std::string &d : dirty())
        EXPECT_EQ(d.rfind("56,16,", 0), 0u) << d;

    clean();
    // The argument packs element, group, record and action into one byte each, from the top down:
    // 56, 16, 1 and 1 make 0x38100101. A last byte of 1 adds the entry and 0 deletes it.
    click(lan_access_entry_button, static_cast<std::uintptr_t>(E << 24 | 16 << 16 | 1 << 8 | 1));
    // A new entry gets "?" as its address. An empty address would mean a free record, and the page
    // would draw no row in which the user could type the real one.
    EXPECT_EQ(bytes(E, 16, 1)[1], '?');
    EXPECT_EQ(bytes(E, 16, 1)[2], 0);
    EXPECT_EQ(dirty().size(), 30u);
    std::string html = page(network_iop_page);
    EXPECT_NE(html.find("name=\"cfg_56_16_1_0\""), std::string::npos) << "the new entry is a row";

    clean();
    // Deleting clears all 48 bytes, ports included, and marks the table as a whole just as an edit
    // does.
    click(lan_access_entry_button, static_cast<std::uintptr_t>(E << 24 | 16 << 16 | 0 << 8 | 0));
    const std::vector<int> zeroed = bytes(E, 16, 0);
    ASSERT_GE(zeroed.size(), 48u);
    EXPECT_EQ(std::vector<int>(zeroed.begin(), zeroed.begin() + 48), std::vector<int>(48, 0));
    EXPECT_EQ(dirty().size(), 30u);

    // A plain user's session changes nothing, nor does data outside the tables.
    clean();
    // Record 2 in group 16 would be a valid add, so only the user can be the reason for this
    // refusal. The administrator is put back before the next two clicks, which must fail on their
    // data alone: group 18 is neither access group, and record 40 is beyond the 30 of a group.
    pool->user = anna_;
    click(lan_access_entry_button, static_cast<std::uintptr_t>(E << 24 | 16 << 16 | 2 << 8 | 1));
    pool->user = admin_;
    click(lan_access_entry_button, static_cast<std::uintptr_t>(E << 24 | 18 << 16 | 0 << 8 | 1));
    click(lan_access_entry_button, static_cast<std::uintptr_t>(E << 24 | 16 << 16 | 40 << 8 | 1));
    EXPECT_TRUE(dirty().empty());
}

TEST_F(ServicePages, FullAccessGroupHasNoAddButton)
{
    modular(1, admin_);
    // With all 30 records of group 16 in use there is no free one for an add button to name. Group
    // 17 is left empty and keeps its button, so the groups are counted separately.
    for (int n = 0; n < 30; ++n)
        set_record(16, n, "host", 0);
    const std::string html = page(network_iop_page);
    EXPECT_EQ(html.find("lan_acc_add_56_16"), std::string::npos);
    EXPECT_NE(html.find("lan_acc_add_56_17"), std::string::npos);
}

TEST_F(ServicePages, RemoteServiceCodeIsWriteOnly)
{
    cfg_pool *pool = modular(1, admin_);
    // The code is stored as its four digits and a closing zero, five bytes. The page may say that
    // a code is set but must show neither the digits nor a row of stars.
    pool_set_block(pool, 26, 14, 0, "4711", 5, 0);
    pool_set_string(pool, 26, 1, 0, "0301234", 0);
    std::string html = page(profi_remote_service_page);
    EXPECT_EQ(html.find("4711"), std::string::npos) << "the code never reaches the page";
    EXPECT_EQ(html.find("****"), std::string::npos);
    EXPECT_NE(html.find("text_rem_srv_code_set"), std::string::npos);
    EXPECT_NE(html.find("value=\"0301234\""), std::string::npos);

    reg_->print_mode = 1;
    html = page(profi_remote_service_page);
    reg_->print_mode = 0;
    EXPECT_EQ(html.find("cfg_rem_srv_code"), std::string::npos) << "print leaves the code out";

    // An empty post keeps the code; a new one replaces it.
    page(profi_remote_service_page);
    clean();
    // The input is always drawn empty, so an empty value means "not touched". Taken as a new code,
    // it would wipe the stored one each time the page was saved for some other field.
    post("cfg_26_14_0_0=");
    EXPECT_TRUE(dirty().empty());
    post("cfg_26_14_0_0=1234");
    const std::vector<int> code = bytes(26, 14, 0);
    ASSERT_GE(code.size(), 5u);
    EXPECT_EQ(std::vector<int>(code.begin(), code.begin() + 5), (std::vector<int>{'1', '2', '3', '4', 0}));
    EXPECT_EQ(dirty(), std::vector<std::string>{"26,14,0"});
}

TEST_F(ServicePages, RemoteServiceShowsBothAdministratorLinesAndThePbxInformation)
{
    cfg_pool *pool = modular(1, admin_);
    ASSERT_EQ(variables_get_int(pool->pbx_features, "pbx_infos"), 1);
    pool_set_string(pool, 19, 7, 0, "Anna Admin", 0);
    pool_set_string(pool, 19, 8, 0, "Room 12", 0);
    // A value that begins with a star is drawn in the error class without the star: "*low" becomes
    // "low". A line with an empty name is skipped even if it has a value. Index 39 checks the far
    // end of the list, and its name checks the escaping.
    struct {
        int i;
        const char *name, *value;
    } lines[] = {
        {0, "Fan", "ok"}, {1, "Battery", "*low"}, {2, "", "no name: no row"}, {39, "<b>Last</b>", "*"}};
    for (const auto &l : lines) {
        pool_set_string(pool, 29, 0, l.i, l.name, 0);
        pool_set_string(pool, 29, 1, l.i, l.value, 0);
    }
    const std::string html = page(profi_remote_service_page);
    EXPECT_NE(html.find("value=\"Room 12\""), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_19_8_0\""), std::string::npos);
    EXPECT_NE(html.find(">Fan<"), std::string::npos);
    EXPECT_NE(html.find("class=\"tabcell\">ok<"), std::string::npos);
    EXPECT_NE(html.find("class=\"error\">low<"), std::string::npos) << "a marked value is a fault, unmarked";
    EXPECT_EQ(html.find("*low"), std::string::npos);
    EXPECT_EQ(html.find("no name: no row"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Last&lt;/b&gt;"), std::string::npos);
    EXPECT_TRUE(html.find("<input type=\"submit\">") != std::string::npos ||
                html.find("<input type=\"image\"") != std::string::npos)
        << "a default submit: Enter in a field posts the page";

    clean();
    // The plus sign is the form encoding of a space, so the posted value is "Room 14". The other
    // line, 19,7,0, is not in the query and must not be marked.
    post("cfg_19_8_0=Room+14");
    EXPECT_EQ(dirty(), std::vector<std::string>{"19,8,0"});
}

TEST_F(ServicePages, HelpBoxLinksTheWordsOfTheHelpGlossary)
{
    modular(1, admin_);
    glossary *glos = glos_new();
    hashtab_insert(glos->table, key_value_char_new("PBX", "x"));
    // The link needs three things together: an info text containing the word, a visible help box
    // and a glossary with the word as a key.
    navigator_page_set_var(page_, "info", "Remote access to the PBX");
    variables_set(nav_->vars, "help_visible", "1");
    page_set_help_glossary(glos);
    const std::string html = page(profi_remote_service_page);
    // The page code keeps the glossary pointer after the page is drawn, so it is reset before the
    // glossary is freed. Otherwise the next page with a help box would read freed memory.
    page_set_help_glossary(nullptr);
    glos_free(glos);
    EXPECT_NE(html.find("topic=PBX"), std::string::npos) << html.substr(0, 2000);
    EXPECT_NE(html.find(">PBX</a>"), std::string::npos);
}

TEST_F(ServicePages, BadNumbersAndCodesAreRefusedUnchanged)
{
    cfg_pool *pool = modular(1, admin_);
    pool_set_block(pool, 26, 14, 0, "4711", 5, 0);
    pool_set_string(pool, 26, 1, 0, "0301234", 0);
    // The number is refused for markup characters, sent here percent-encoded, and for a length of
    // 25 digits. The code cases are too short, contain letters, contain a star, and are too long,
    // which leaves exactly four digits as the accepted form. ugrp names the record to compare.
    struct {
        const char *query;
        int ugrp;
    } cases[] = {
        {"cfg_26_1_0=12%3Cb%3E", 1}, {"cfg_26_1_0=1234567890123456789012345", 1},
        {"cfg_26_14_0_0=12", 14},    {"cfg_26_14_0_0=12ab", 14},
        {"cfg_26_14_0_0=12*4", 14},  {"cfg_26_14_0_0=12345", 14},
    };
    for (const auto &c : cases) {
        page(profi_remote_service_page);
        clean();
        const std::vector<int> before = bytes(26, c.ugrp, 0);
        // The log is emptied for every case, so an entry found after the post belongs to this
        // query and not to the one before.
        error_log_purge(log_);
        post(c.query);
        EXPECT_EQ(bytes(26, c.ugrp, 0), before) << c.query;
        EXPECT_TRUE(dirty().empty()) << c.query;
        EXPECT_NE(error_log_first(log_), nullptr) << "an input error for " << c.query;
    }
    page(profi_remote_service_page);
    clean();
    // A valid number goes through the same path, which shows that the refusals above come from the
    // values and not from the field.
    post("cfg_26_1_0=0899");
    EXPECT_EQ(dirty(), std::vector<std::string>{"26,1,0"});
}

TEST_F(ServicePages, DectActionsWriteOneCommandJob)
{
    modular(1, admin_);
    const std::string html = page(profi_service_dect_page);
    EXPECT_NE(html.find("dect_18_2_8"), std::string::npos);
    EXPECT_NE(html.find("dect_18_2_9"), std::string::npos);
    EXPECT_NE(html.find("dect_18_2_10"), std::string::npos);
    EXPECT_FALSE(button_disabled(html, "dect_18_2_8"));
    EXPECT_EQ(html.find("dect_19_"), std::string::npos) << "no updates without the remote edition";
    EXPECT_NE(html.find("text_update"), std::string::npos);

    // The click data holds the kind in the top byte, then the station and the action. The job
    // carries six bytes in hex: the kind, a zero, then station and action with the low byte first.
    // Kind 18, station 3 and action 8 therefore become 12 00 03 00 08 00.
    struct {
        std::uintptr_t data;
        const char *step;
    } cases[] = {
        {18u << 24 | 3u << 16 | 8u << 8, "job_gen 0 71 6 120003000800"},
        {16u << 24 | 5u << 16 | 9u << 8, "job_gen 0 71 6 100005000900"},
        {18u << 24 | 2u << 16 | 10u << 8, "job_gen 0 71 6 120002000a00"},
    };
    for (const auto &c : cases) {
        // The previous script is dropped so that script() shows this click alone. Each job is
        // framed by a connect and a disconnect step, with the command between them.
        variables_remove(session_->vars, "num_jobs");
        click(dect_service_action, c.data);
        EXPECT_EQ(script(), std::string("job_connect 1 c|job_rvd 0 action|") + c.step + "|job_connect 1 d|");
    }
    variables_remove(session_->vars, "num_jobs");
    // 300 does not fit into one byte, so this checks that the number is taken whole from bit 16
    // upwards. 300 is 0x012c and appears in the job as 2c 01.
    click(systel_update_action, 300u << 16);
    EXPECT_NE(script().find("job_gen 0 71 6 20002c010100"), std::string::npos) << script();
    variables_remove(session_->vars, "num_jobs");
    click(lan_module_service_action, 0);
    EXPECT_NE(script().find("job_gen 0 71 6 400000000000"), std::string::npos);
    variables_remove(session_->vars, "num_jobs");
    click(s0_status_reset_action, 0);
    EXPECT_NE(script().find("job_gen 0 71 6 300000000000"), std::string::npos);
}

TEST_F(ServicePages, ActionsRefusedForFilePoolsAndPlainUsers)
{
    // A pool not read from a PBX greys every button and the click refuses.
    for (int origin : {0, 2}) {
        // The administrator is logged in for both origins, so the pool's origin is the only reason
        // to refuse. Greying a button does not stop a request sent by other means, which is why
        // the callbacks are also called directly and must leave no job behind.
        modular(origin, admin_);
        const std::string html = page(profi_service_dect_page);
        EXPECT_EQ(html.find("text_update"), std::string::npos) << origin;
        EXPECT_NE(html.find("dect_18_2_8"), std::string::npos) << origin;
        EXPECT_TRUE(button_disabled(html, "dect_18_2_8")) << origin;
        EXPECT_TRUE(button_disabled(page(profi_service_s0s_page), "s0_reset")) << origin;
        variables_remove(session_->vars, "num_jobs");
        click(dect_service_action, 18u << 24 | 2u << 16 | 8u << 8);
        click(s0_status_reset_action, 0);
        EXPECT_EQ(variables_get(session_->vars, "num_jobs"), nullptr) << origin;
        EXPECT_STREQ(nav_var("forward"), "") << "the browser stays " << origin;
    }
    // A plain user's session: no administrator behind the navigator.
    modular(1, anna_);
    variables_remove(session_->vars, "num_jobs");
    click(dect_service_action, 18u << 24 | 2u << 16 | 8u << 8);
    click(lan_module_service_action, 0);
    click(systel_update_action, 6u << 16);
    EXPECT_EQ(variables_get(session_->vars, "num_jobs"), nullptr);
}

TEST_F(ServicePages, DectStationsListedWhenSwitchedOnAndSet)
{
    cfg_pool *pool = modular(1, admin_);
    const std::uint8_t identity[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // Station 1 gets an identity and its byte in 44,3. Station 0 has both 44,3 and 44,6 at zero
    // and so must not be listed even when stations are on. The switch in 0,27 comes first: while
    // it is 0, station 1 is hidden too.
    pool_set_block(pool, 44, 4, 1, identity, 5, 0);
    pool_set_byte(pool, 44, 3, 1, 1, 0);
    pool_set_byte(pool, 44, 3, 0, 0, 0);
    pool_set_byte(pool, 44, 6, 0, 0, 0);
    pool_set_byte(pool, 0, 27, 0, 0, 0);
    std::string html = page(profi_service_dect_page);
    EXPECT_EQ(html.find("dect_16_"), std::string::npos) << "stations off";
    pool_set_byte(pool, 0, 27, 0, 1, 0);
    html = page(profi_service_dect_page);
    EXPECT_EQ(html.find("dect_16_0_"), std::string::npos) << "station 0 has neither byte";
    EXPECT_NE(html.find("dect_16_1_8"), std::string::npos);
    // The expected text comes from the same formatter, given all five bytes, so a shortened
    // identity on the page would not match. The returned string is allocated and is freed after
    // the check.
    char *rfpi = rfpi_text(identity, 5);
    EXPECT_NE(html.find(rfpi), std::string::npos) << "the whole identity";
    jx_free(rfpi);
}

TEST_F(ServicePages, LanModuleAndS0PagesShowTheirModules)
{
    cfg_pool *pool = modular(1, admin_);
    // The enabled callback is set on the page as well as called directly, so the page is drawn
    // under the same condition that the check tests.
    page_->enabled = lan_module_enabled;
    EXPECT_EQ(lan_module_enabled(page_), 1);
    std::string html = page(profi_service_lan_module_page);
    EXPECT_NE(html.find("cfg_wan_ip"), std::string::npos);
    // 0x00b0 is 176, the module number without its option, although the pool holds 179. The name
    // text is therefore looked up by the base number.
    EXPECT_NE(html.find("module_val_0x00b0"), std::string::npos);
    EXPECT_NE(html.find("lm_service"), std::string::npos);

    html = page(profi_service_s0s_page);
    EXPECT_NE(html.find("s0_reset"), std::string::npos);
    EXPECT_NE(html.find("cfg_s0_status_now"), std::string::npos);
    (void)pool;
}

} // namespace

// Tests the LAN, WAN and SIP pages and the DECT stations page on a pool of
// a model with a LAN/SIP module and DECT stations: the filters and checks
// of the inputs, write-only keys and passwords, one post changing one
// element, the SIP accounts' lines, and the stations' identity, ports and
// removal.
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/dect_pages.h"
#include "server/pbxpages/network_pages.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

// Checks network and DECT station input from three sides: the filters and server-side checks as
// plain functions, the built HTML, and the pool's bytes after a post. A posted text is filtered,
// then checked and only then stored, so a refused value must leave both the element and the list
// of changes as they were. The page tests start with lan_pool(), because the fixture's helpers and
// the pages work on the pool it makes. The module's settings are kept as a kind byte followed by
// the value, which typed() and typed_byte() write and setting() reads back.
constexpr int POSITION = 1; // the LAN/SIP module's slot
// The module's settings have an element group of their own, 55 plus the slot, so slot 1 gives
// group 56.
constexpr int G = 55 + POSITION;

std::string filtered(void (*filter)(const char *, safestring *), const char *text)
{
    // The filter writes into a buffer that the caller owns, and the result is copied out before
    // that buffer is freed.
    safestring *out = safestring_new(64, 64);
    filter(text, out);
    std::string result = safestring_cstr(out);
    safestring_free(out);
    return result;
}

TEST(NetworkFilters, KeysAndAddresses)
{
    struct {
        void (*filter)(const char *, safestring *);
        const char *in;
        const char *out;
    } cases[] = {
        {wpa_key_filter, "abc def-12!", "abcdef12"},
        {wpa_key_filter, "", ""},
        {wpa_key_filter, "<b>key\"1'", "bkey1"},
        {wep_key_filter, "short key!", "short key!"},
        {wep_key_filter, "0123456789abcd", "0123456789abcd"},
        {wep_key_filter, "01:23:45:67:89:AB:CD", "0123456789abcd"},
        {wep_key_filter, "XYZ-0A0B0C0D0E0F-X", "0a0b0c0d0e0f"},
        {ip_address_filter, "10.1", "10.0.0.1"},
        {ip_address_filter, "192.168.001.010", "192.168.1.10"}, // leading zeros are still decimal
        {ip_address_filter, "010.8.09.1", "10.8.9.1"},
        {ip_address_filter, "172.16.258", "172.16.1.2"}, // the last part fills the bytes left
        {ip_address_filter, "4294967295", "255.255.255.255"},
        {ip_address_filter, "4294967296", "4294967296"},
        {ip_address_filter, "1.2.65536", "1.2.65536"},
        {ip_address_filter, "1..2", "1..2"},
        {ip_address_filter, "1.2.3.", "1.2.3."},
        {ip_address_filter, "192.168.1.20", "192.168.1.20"},
        {ip_address_filter, "192.168.1.300", "192.168.1.300"}, // passed on for the setter to refuse
        {ip_address_filter, "host.example", "host.example"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(filtered(c.filter, c.in), c.out) << c.in;
}

TEST(NetworkFilters, ServerSideChecks)
{
    struct {
        const char *text;
        bool ip, host, number;
    } cases[] = {
        {"192.168.1.1", true, true, false},          {"10.1", true, true, false},
        {"192.168.1.300", false, true, false},       {"1.2.3.4.5", false, true, false},
        {"0x0a.1.2.3", false, true, false},          {"", false, true, true},
        {"192.168.001.010", true, true, false},      {"256.1", false, true, false},
        {"sip.voipnet.example", false, true, false}, {"sip.example:5060", false, true, false},
        {"sip.example:99999", false, false, false},  {"-bad.example", false, false, false},
        {"bad-.example", false, false, false},       {"a..b", false, false, false},
        {"<img src=x>", false, false, false},        {"host;rm -rf", false, false, false},
        {"+49301234", false, false, true},           {"0301234*#", false, false, true},
        {"030 1234", false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(network_ip_valid(c.text), c.ip) << c.text;
        EXPECT_EQ(network_host_valid(c.text), c.host) << c.text;
        EXPECT_EQ(network_number_valid(c.text), c.number) << c.text;
    }
}

// Gives the tests a pool with a module in slot POSITION and short ways to write and read its
// elements. SetUp doesn't build that pool, so a test has to call lan_pool() before typed(), wlan()
// or a page.
class NetworkPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        under_top_page();
    }
    // Kolvan D with S0 ports in slot 0 and a LAN/SIP module in slot 1.
    cfg_pool *lan_pool(std::array<int, 5> ids = {82, 2736, 63, 63, 58})
    {
        // The pool under the session's id is removed before a new one is added under the same id.
        // A pointer returned by an earlier call in the same test must not be used after this.
        cfgpool_manager_remove(cfg_pools, session_->id);
        cfg_pool *pool = cfgpool_manager_add(cfg_pools, session_->id, "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", "KOLVAN_D");
        pool->fw_major = 70;
        pool->module_count = 5;
        // The model, firmware and module ids are in place before the features are set and the
        // defaults written, as both calls learn the model only through the pool. The page prints
        // the ids in hex: 2736 appears as 0x0ab0.
        for (int k = 0; k < 5; k++)
            pool->module_ids[k] = static_cast<std::int16_t>(ids[k]);
        pool->loaded = 1;
        pool->origin_kind = 1;
        pbx_set_features(pool);
        reset_pool_defaults(pool, 0, 0, 1);
        pool->user = admin_;
        pool_ = nullptr;
        // The helpers go through pool__, so it has to follow the new pool.
        pool__ = pool;
        return pool;
    }
    void typed(int g, int u, int i, const std::string &text)
    {
        // Kind byte 1 marks a text. The length leaves out a closing zero, so 10.1 is stored as
        // five bytes.
        const std::string data = "\x01" + text;
        pool_set_block(pool__, g, u, i, data.data(), static_cast<int>(data.size()), 0);
    }
    void typed_byte(int g, int u, int i, int value)
    {
        // Kind byte 3 marks a single byte, and the value is cut to 8 bits.
        const std::uint8_t data[2] = {3, static_cast<std::uint8_t>(value)};
        pool_set_block(pool__, g, u, i, data, 2, 0);
    }
    // The text after the kind byte.
    std::string setting(int g, int u, int i)
    {
        std::string out;
        // Reading ends at a zero byte or at the end of the element, so a text stored without a
        // closing zero is read correctly. An element of one byte or none gives an empty text.
        std::vector<int> b = bytes(g, u, i);
        for (std::size_t n = 1; n < b.size() && b[n]; ++n)
            out += static_cast<char>(b[n]);
        return out;
    }
    std::string field(int g, int u, int i, int part = 0)
    {
        // The last number picks a part where one element has several inputs. For example, field(G,
        // 2, 0) gives cfg_56_2_0_0.
        return "cfg_" + std::to_string(g) + "_" + std::to_string(u) + "_" + std::to_string(i) + "_" +
               std::to_string(part);
    }
    // The log's next id grows with each entry, so a test notes it before a post and compares it
    // afterwards.
    int errors() { return log_->next_id; }
    // Whether the input tag of the field carries the disabled attribute.
    static bool disabled(const std::string &html, const std::string &name)
    {
        // The name only gives a place inside the tag. The search goes back to the opening bracket
        // and on to the closing one, so that a neighbouring field's attribute isn't taken for this
        // one's. A field missing from the page counts as not disabled.
        const std::size_t at = html.find("name=\"" + name + "\"");
        if (at == std::string::npos)
            return false;
        const std::size_t begin = html.rfind('<', at), end = html.find('>', at);
        return html.substr(begin, end - begin).find("disabled") != std::string::npos;
    }
    // Must come after lan_pool(), which sets up the features of a new pool.
    void wlan() { variables_set_int(pool__->pbx_features, "wlan", 1); }
};

TEST_F(NetworkPages, PagesAreOfferedByTheModules)
{
    cfg_pool *pool = lan_pool();
    // The answers below depend on the slot table, so the test first makes sure that the id from
    // the pool header has arrived there.
    ASSERT_EQ(slot_module_ids(pool)[POSITION], 2736);
    EXPECT_EQ(lan_module_enabled(page_), 1);
    EXPECT_EQ(network_wan_enabled(page_), 1);
    EXPECT_EQ(network_sip_enabled(page_), 1);
    // Only the module in slot 1 differs now, and page_ is the same, so the three answers have to
    // come from the session's present pool.
    lan_pool({82, 63, 63, 63, 58});
    EXPECT_EQ(lan_module_enabled(page_), 0);
    EXPECT_EQ(network_wan_enabled(page_), 0);
    EXPECT_EQ(network_sip_enabled(page_), 0);
}

TEST_F(NetworkPages, LanAddressIsCheckedAndOnlyItChanges)
{
    lan_pool();
    typed(G, 2, 0, "192.168.5.2");
    std::string html = page(network_lan_page);
    EXPECT_NE(html.find("value=\"192.168.5.2\""), std::string::npos);
    EXPECT_NE(html.find("module_val_0x0ab0"), std::string::npos);
    clean();
    const std::string ip = field(G, 2, 0);

    const int before = errors();
    post((ip + "=192.168.1.300").c_str());
    EXPECT_EQ(setting(G, 2, 0), "192.168.5.2");
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(errors(), before + 1) << "an input error";
    page(network_lan_page);
    post((ip + "=%3Cimg+src%3Dx%3E").c_str());
    EXPECT_EQ(setting(G, 2, 0), "192.168.5.2");

    // The gateway takes an address or a host name, nothing else.
    page(network_lan_page);
    // The code %3B is a semicolon, so the posted text is gw;x, which is not a host name.
    post((field(G, 4, 0) + "=gw%3Bx").c_str());
    EXPECT_TRUE(dirty().empty());
    page(network_lan_page);
    post((field(G, 4, 0) + "=192.168.5.1").c_str());
    EXPECT_EQ(setting(G, 4, 0), "192.168.5.1");
    // Drops the accepted gateway from the list, so that the last comparison sees the address
    // alone.
    clean();

    page(network_lan_page);
    // The short form is written out before it is stored, so the pool holds 10.0.0.1.
    post((ip + "=10.1").c_str());
    EXPECT_EQ(setting(G, 2, 0), "10.0.0.1");
    EXPECT_EQ(dirty(), std::vector<std::string>{std::to_string(G) + ",2,0"});
}

TEST_F(NetworkPages, WlanKeyIsWriteOnlyAndChecked)
{
    lan_pool();
    wlan();
    // Elements 60, 64 and 65 hold the WLAN switch, the encryption type and the key. The first two
    // decide whether the key has a row and which rules it follows.
    typed_byte(G, 60, 0, 1);
    typed_byte(G, 64, 0, 3); // WPA
    typed(G, 65, 0, "storedSecretKey1");
    std::string html = page(network_lan_page);
    const std::string key = field(G, 65, 0);
    EXPECT_EQ(html.find("storedSecretKey1"), std::string::npos);
    EXPECT_NE(html.find("name=\"" + key + "\""), std::string::npos);
    EXPECT_NE(html.find("type=\"password\""), std::string::npos);
    EXPECT_NE(html.find("text_secret_set"), std::string::npos);
    clean();

    // Seven letters and digits, once the rest is dropped: refused.
    const int before = errors();
    // The plus sign decodes to a space. Without the space, the hyphen and the exclamation mark,
    // abcdefg is left, one character short of the eight needed.
    post((key + "=ab+cd-ef!g").c_str());
    EXPECT_EQ(setting(G, 65, 0), "storedSecretKey1");
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(errors(), before + 1);
    // An empty post keeps the key.
    page(network_lan_page);
    // The stored key isn't sent to the page, so an untouched form comes back with this field
    // empty. Storing that would erase the key.
    post((key + "=").c_str());
    EXPECT_EQ(setting(G, 65, 0), "storedSecretKey1");
    // Eight: stored without the dropped characters.
    page(network_lan_page);
    // The space and the hyphen fall out and the ten characters newKey1234 remain.
    post((key + "=new+Key-1234").c_str());
    EXPECT_EQ(setting(G, 65, 0), "newKey1234");
    // The list was last cleared before the refused and the empty post, so it also shows that
    // neither of them wrote anything.
    EXPECT_EQ(dirty(), std::vector<std::string>{std::to_string(G) + ",65,0"});

    // Print shows neither the key nor its field.
    reg_->print_mode = 1;
    html = page(network_lan_page);
    // Print mode stays set until it is put back, and would affect every page built later with
    // reg_.
    reg_->print_mode = 0;
    EXPECT_EQ(html.find("newKey1234"), std::string::npos);
    EXPECT_EQ(html.find(key), std::string::npos);
}

TEST_F(NetworkPages, WlanOffHidesItsRowsAndWepKeyIsFiltered)
{
    lan_pool();
    wlan();
    typed_byte(G, 60, 0, 0);
    std::string html = page(network_lan_page);
    // The switch itself has to stay on the page while WLAN is off, or it could not be turned on
    // again there.
    EXPECT_NE(html.find("cfg_wlan_active"), std::string::npos);
    EXPECT_EQ(html.find("cfg_wlan_ssid"), std::string::npos);
    EXPECT_EQ(html.find("cfg_wlan_crypt"), std::string::npos);
    typed_byte(G, 60, 0, 1);
    // The key stays in element 65 for both encryption types. Type 2 gives it the WEP label and
    // filter, so below the colons go and the letters turn to lower case.
    typed_byte(G, 64, 0, 2); // WEP
    html = page(network_lan_page);
    EXPECT_NE(html.find("cfg_wlan_ssid"), std::string::npos);
    EXPECT_NE(html.find("cfg_wlan_key_wep"), std::string::npos);
    post((field(G, 65, 0) + "=01:23:45:67:89:AB:CD").c_str());
    EXPECT_EQ(setting(G, 65, 0), "0123456789abcd");
}

TEST_F(NetworkPages, SipAccountsShowNumbersHidePasswordsAndGetLines)
{
    cfg_pool *pool = lan_pool();
    page_->posted = network_sip_posted;
    // Elements 56, 35, 38 and 37 are the SIP switch and the number, gateway and password of an
    // account, whose index is the last number.
    typed_byte(G, 56, 0, 1);
    typed(G, 35, 0, "4930111");
    typed(G, 38, 0, "sip.voipnet.example");
    typed(G, 37, 0, "sipSecret");
    std::string html = page(network_sip_page);
    EXPECT_NE(html.find("value=\"4930111\""), std::string::npos);
    EXPECT_NE(html.find("sip.voipnet.example"), std::string::npos);
    EXPECT_EQ(html.find("sipSecret"), std::string::npos);
    EXPECT_NE(html.find("text_secret_set"), std::string::npos);
    // One input for each account's number: a second one of the same name would send the number
    // twice.
    EXPECT_EQ(count(html, "name=\"" + field(G, 35, 0) + "\""), 1);
    EXPECT_NE(html.find(field(G, 35, 9)), std::string::npos) << "ten accounts";
    clean();

    // A typed gateway that is no preset is stored; a bad host is refused.
    post((field(G, 38, 0) + "=sip.other.example%3A5060").c_str());
    // The code %3A is the colon before the port, and host and port are stored together as one
    // text.
    EXPECT_EQ(setting(G, 38, 0), "sip.other.example:5060");
    EXPECT_EQ(dirty(), std::vector<std::string>{std::to_string(G) + ",38,0"});
    page(network_sip_page);
    post((field(G, 38, 0) + "=%3Cscript%3E").c_str());
    EXPECT_EQ(setting(G, 38, 0), "sip.other.example:5060");
    page(network_sip_page);
    // The text 49 30 x is refused as a whole and the old number stays; the wrong characters are
    // not dropped one by one.
    post((field(G, 35, 0) + "=49+30+x").c_str());
    EXPECT_EQ(setting(G, 35, 0), "4930111");

    // A new password reaches the pool, never the page.
    page(network_sip_page);
    post((field(G, 37, 0) + "=fresh").c_str());
    EXPECT_EQ(setting(G, 37, 0), "fresh");
    html = page(network_sip_page);
    EXPECT_EQ(html.find("fresh"), std::string::npos);

    // After the post the account has a line named after it.
    network_sip_posted(page_);
    // The index of the account's line isn't known, so the whole table is searched. The record
    // holds the number as zero-terminated text from LINE_NUMBER on, and the in-use mark is tested
    // first so that text left in a free record doesn't count.
    bool found = false;
    for (int l = 0; l < PBX_LINES; ++l)
        if (pool->description->lines[l][LINE_IN_USE] &&
            std::string(reinterpret_cast<const char *>(pool->description->lines[l] + LINE_NUMBER)) ==
                "4930111")
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(NetworkPages, SipOffDisablesAccountsAndDropsStatusRows)
{
    lan_pool();
    // While SIP is off, the account fields stay on the page but can't be edited, whereas the
    // status part of element 42 is left out altogether.
    typed_byte(G, 56, 0, 0);
    std::string html = page(network_sip_page);
    EXPECT_TRUE(disabled(html, field(G, 35, 0)));
    EXPECT_TRUE(disabled(html, field(G, 36, 0)));
    EXPECT_EQ(html.find(field(G, 42, 0, 1)), std::string::npos);
    typed_byte(G, 56, 0, 1);
    html = page(network_sip_page);
    EXPECT_FALSE(disabled(html, field(G, 35, 0)));
    EXPECT_NE(html.find(field(G, 42, 0, 1)), std::string::npos) << "status rows";
}

TEST_F(NetworkPages, WanShowsOnlyTheSwitchWhileDslIsOff)
{
    lan_pool();
    typed_byte(G, 33, 0, 0);
    std::string html = page(network_wan_page);
    EXPECT_NE(html.find("cfg_dsl_enabled"), std::string::npos);
    EXPECT_EQ(html.find("group_adsl"), std::string::npos);
    typed_byte(G, 33, 0, 1);
    // Element 29 chooses between always on (0) and a connection with a time-out (1), and element
    // 28 set to 1 takes the login rows away. The two are changed one at a time below, so that each
    // difference in the page has one cause.
    typed_byte(G, 28, 0, 0);
    typed_byte(G, 29, 0, 0);
    // A password has to be stored first, or the check that it stays off the page would prove
    // nothing.
    typed(G, 23, 0, "dslSecret");
    html = page(network_wan_page);
    EXPECT_NE(html.find("group_adsl"), std::string::npos);
    EXPECT_EQ(html.find("cfg_dsl_to"), std::string::npos) << "no time-out while always on";
    EXPECT_EQ(html.find("dslSecret"), std::string::npos);
    typed_byte(G, 29, 0, 1);
    html = page(network_wan_page);
    EXPECT_NE(html.find("cfg_dsl_to"), std::string::npos);
    typed_byte(G, 28, 0, 1);
    html = page(network_wan_page);
    EXPECT_EQ(html.find("cfg_dsl_login"), std::string::npos) << "no login rows";
}

TEST_F(NetworkPages, IspDialInOnALanModule)
{
    // With module 176 in the slot, the WAN page edits a dial-in connection, whose number is in
    // element 10 and password in element 12.
    cfg_pool *pool = lan_pool({82, 176, 63, 63, 58});
    ASSERT_EQ(slot_module_ids(pool)[POSITION], 176);
    typed(G, 10, 0, "0191011");
    typed(G, 12, 0, "ispSecret");
    std::string html = page(network_wan_page);
    EXPECT_NE(html.find("value=\"0191011\""), std::string::npos);
    // A width without a percent sign would be in pixels.
    EXPECT_EQ(html.find("width=\"100\""), std::string::npos) << "widths in percent";
    EXPECT_EQ(html.find("ispSecret"), std::string::npos);
    EXPECT_NE(html.find("text_secret_set"), std::string::npos);
    clean();
    post((field(G, 12, 0) + "=newIsp").c_str());
    EXPECT_EQ(setting(G, 12, 0), "newIsp");
    EXPECT_EQ(dirty(), std::vector<std::string>{std::to_string(G) + ",12,0"});
    page(network_wan_page);
    post((field(G, 10, 0) + "=01x91").c_str()); // the allowed characters drop the x
    // The letter is dropped and the rest is stored, unlike the SIP number, where one wrong
    // character refuses the whole post.
    EXPECT_EQ(setting(G, 10, 0), "0191");
    (void)pool;
}

TEST_F(NetworkPages, DhcpClientHasNoGatewayAndAFixedAddress)
{
    lan_pool({82, 176, 63, 63, 58});
    // With element 7 at 1 the module is a DHCP client: its address is shown but can't be edited,
    // and gateway and name server have no rows. The DHCP group stays, without the choice of acting
    // as a server.
    typed_byte(G, 7, 0, 1);
    std::string html = page(network_lan_page);
    EXPECT_EQ(html.find("cfg_lan_dgw"), std::string::npos);
    EXPECT_EQ(html.find("cfg_lan_dns"), std::string::npos);
    EXPECT_TRUE(disabled(html, field(G, 2, 0)));
    EXPECT_NE(html.find("group_dhcp"), std::string::npos);
    EXPECT_EQ(html.find("cfg_lan_enable_dhcp_server"), std::string::npos);
    typed_byte(G, 7, 0, 0);
    html = page(network_lan_page);
    EXPECT_NE(html.find("cfg_lan_dgw"), std::string::npos);
    EXPECT_FALSE(disabled(html, field(G, 2, 0)));
}

// ---------------------------------------------------------------- DECT stations

class DectPages : public NetworkPages
{
  protected:
    void identity(int j, std::initializer_list<int> id)
    {
        // The identity is stored without a kind byte and is as long as the list given, so a list
        // of three bytes makes a short element.
        std::vector<std::uint8_t> data(id.begin(), id.end());
        pool_set_block(pool__, 44, 4, j, data.data(), static_cast<int>(data.size()), 0);
    }
};

TEST_F(DectPages, StationsShowNamesAndIdentityLocksPorts)
{
    cfg_pool *pool = lan_pool();
    pool_set_byte(pool, CFG_DECT_STATIONS_ON, 1, 0);
    EXPECT_EQ(profi_dect_station_enabled(page_), 1);
    pool_set_string(pool, 44, 0, 0, "Hall <b>", 0);
    pool_set_string(pool, 44, 0, 1, "Yard", 0);
    identity(1, {0x01, 0xFF, 0x00, 0x00, 0x00}); // sums to 0 as signed bytes, still an identity
    std::string html = page(profi_dect_station_page);
    EXPECT_NE(html.find("value=\"Hall &lt;b&gt;\""), std::string::npos);
    EXPECT_NE(html.find("value=\"Yard\""), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_44_1_0\""), std::string::npos) << "no identity: ports editable";
    EXPECT_EQ(html.find("name=\"cfg_44_1_1\""), std::string::npos) << "identity: ports locked";
    EXPECT_TRUE(dect_station_has_identity(pool, 1));
    // Five zero bytes are no identity, so the length alone doesn't decide. Nor do bytes other than
    // zero, as the three-byte element below shows.
    identity(1, {0, 0, 0, 0, 0});
    EXPECT_FALSE(dect_station_has_identity(pool, 1));
    identity(1, {1, 2, 3}); // too short to be one
    EXPECT_FALSE(dect_station_has_identity(pool, 1));
    // The variable html still holds the page built before the last two identity() calls, which
    // changed only the pool. It has one cross for each station row, and outside multicell mode the
    // rows follow the single-cell count.
    EXPECT_EQ(count(html, "text_remove_cross"),
              variables_get_int(pool->pbx_values, "#dect_station_singlecell"));
    for (const char *pixels : {"width=\"100\"", "width=\"50\""})
        EXPECT_EQ(html.find(pixels), std::string::npos) << pixels << ": widths in percent";

    // One name edit changes that element alone.
    clean();
    post("cfg_44_0_1=Gate");
    EXPECT_EQ(dirty(), std::vector<std::string>{"44,0,1"});
}

TEST_F(DectPages, RemoveClearsAllButTheName)
{
    cfg_pool *pool = lan_pool();
    pool_set_byte(pool, CFG_DECT_STATIONS_ON, 1, 0);
    pool_set_string(pool, 44, 0, 0, "Hall", 0);
    identity(0, {1, 2, 3, 4, 5});
    // Port 0 here and the 1 in the next line differ from what removal leaves, 255 and 0, so that
    // the change can be seen.
    pool_set_byte(pool, 44, 1, 0, 0, 0);
    pool_set_byte(pool, 44, 3, 0, 1, 0);
    pool_set_string(pool, 44, 5, 0, "0a1b", 0);
    // The station's index travels as the pointer value itself, so station 0 arrives as a null
    // pointer and is still a real station.
    dect_station_remove(nav_, reinterpret_cast<void *>(0));
    EXPECT_FALSE(dect_station_has_identity(pool, 0));
    // The value 255 means that no port is chosen.
    EXPECT_EQ(bytes(44, 1, 0)[0], 255);
    EXPECT_EQ(bytes(44, 2, 0)[0], 255);
    EXPECT_EQ(bytes(44, 3, 0)[0], 0);
    EXPECT_EQ(bytes(44, 6, 0)[0], 0);
    // An empty text is kept as one zero byte. The braces make a vector with the single element 0,
    // not an empty one.
    EXPECT_EQ(bytes(44, 5, 0), std::vector<int>{0});
    EXPECT_EQ(bytes(44, 0, 0)[0], 'H');
    // A station past the table is no station.
    clean();
    dect_station_remove(nav_, reinterpret_cast<void *>(40));
    EXPECT_TRUE(dirty().empty());
}

TEST_F(DectPages, MulticellChangesTheRowsAndSamePortTwiceIsShown)
{
    cfg_pool *pool = lan_pool();
    ASSERT_TRUE(variables_get_int(pool->pbx_features, "dect_multicell"));
    pool_set_byte(pool, CFG_DECT_STATIONS_ON, 1, 0);
    const int single = variables_get_int(pool->pbx_values, "#dect_station_singlecell");
    const int multi = variables_get_int(pool->pbx_values, "#dect_station");
    // The two counts must differ, or the number of crosses could not tell the two modes apart.
    ASSERT_LT(single, multi);
    // Both ports of station 0 are set to port 2, which brings up the message about the same port.
    pool_set_byte(pool, 44, 1, 0, 2, 0);
    pool_set_byte(pool, 44, 2, 0, 2, 0);
    std::string html = page(profi_dect_station_page);
    EXPECT_EQ(count(html, "text_remove_cross"), single);
    EXPECT_NE(html.find("text_dect_same_s0"), std::string::npos);
    EXPECT_EQ(html.find("cfg_dect_multicell"), std::string::npos) << "no station can work in multicell";

    // The value 4 in element 44,7 makes station 0 able to work in multicell mode, and one such
    // station is enough for the switch to be offered.
    pool_set_byte(pool, 44, 7, 0, 4, 0);
    html = page(profi_dect_station_page);
    EXPECT_NE(html.find("cfg_dect_multicell"), std::string::npos);
    post("cfg_0_29_0=1");
    // The post changes the mode at once, so the next page has a row for each station of the larger
    // count.
    EXPECT_EQ(dect_multicell_mode(pool), 1);
    html = page(profi_dect_station_page);
    EXPECT_EQ(count(html, "text_remove_cross"), multi);

    // "-" as the first port never counts as chosen twice.
    pool_set_byte(pool, 44, 1, 0, 255, 0);
    // Both ports now hold 255 and are equal as bytes, yet no port is used twice, so the message
    // must not come from comparing the values alone.
    pool_set_byte(pool, 44, 2, 0, 255, 0);
    html = page(profi_dect_station_page);
    EXPECT_EQ(html.find("text_dect_same_s0"), std::string::npos);
}

} // namespace

// Tests the widget bindings and converters, called as their widgets call
// them (sizes and value forms of each widget).
#include "server/pbxbindings/pbx_extra.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"

namespace
{

// Takes ownership: the text is copied into the string and then freed, so the pointer must not be
// used again. Null becomes "(none)", which keeps a getter that delivered nothing distinct from one
// that delivered an empty text.
std::string take(char *text)
{
    std::string s = text ? text : "(none)";
    jx_free(text);
    return s;
}

// Copies the element exactly as stored, dl bytes long, so a comparison also covers padding. A
// missing element gives an empty vector, so indexing the result with [0] needs an element that
// exists.
std::vector<int> bytes_of(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
    if (!e)
        return {};
    return std::vector<int>(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl);
}

class PbxExtra : public PbxTablesTest
{
  protected:
    // Falls back to pool_with for an empty pool when the fixture has none yet, so tests and kp()
    // can call it without a setup step.
    cfg_pool *pool() { return pool_ ? pool_ : pool_with({}); }
    // Text setter and getter through a key_param_binding, as a text input.
    int set_text(pbx_binding_setter set, key_param_binding b, const char *text) { return set(&b, text, 4); }
    // The getter hands back an allocated string through a pointer to the char pointer. The size 4
    // is what a text widget passes and does not limit the length of the text.
    std::string get_text(pbx_binding_getter get, key_param_binding b)
    {
        // Starts as null so that a getter which writes nothing shows up as "(none)".
        char *out = nullptr;
        get(&b, &out, 4);
        return take(out);
    }
    // def survives when the getter leaves its output alone. The key tests rely on this and expect
    // -99 for a binding that does not match.
    int get_int(pbx_binding_getter get, void *b, int def = -99)
    {
        int v = def;
        get(b, &v, 4);
        return v;
    }
    // The part comes before a and b here, while the struct takes it last. The element macros
    // expand to the first three arguments, so in kp(CFG_PHONE_KEY(3, 0), 1, k14) the 1 is the part
    // and k14 is a.
    key_param_binding kp(int ogrp, int ugrp, int index, int part = 0, int a = 0, int b = 0)
    {
        return key_param_binding{pool(),
                                 static_cast<std::uint8_t>(ogrp),
                                 static_cast<std::uint8_t>(ugrp),
                                 static_cast<std::uint16_t>(index),
                                 a,
                                 b,
                                 part};
    }
};

TEST_F(PbxExtra, ItemBindingDefaultsNamesAndTypes)
{
    cfg_pool *p = pool();
    // Values read while element 4/2/7 does not exist: an unsigned word answers -1, the other kinds
    // here answer 0.
    struct get_case {
        item_kind type;
        int expected;
    } gets[] = {{item_kind::byte, 0},
                {item_kind::flag, 0},
                {item_kind::word, -1},
                {item_kind::signed_word, 0},
                {item_kind::dword, 0}};
    for (const get_case &c : gets) {
        item_binding *b = new_item_binding(p, 4, 2, 7, c.type, 0, 0, 0, nullptr);
        EXPECT_EQ(get_int(item_binding_get, b), c.expected) << static_cast<int>(c.type);
        EXPECT_STREQ(item_binding_field_name(b), "cfg_4_2_7");
        item_binding_free(b);
    }
    // The part (2) is appended to the name, so several widgets on one element post under different
    // names; a and b (1 and 480) do not appear in it.
    key_param_binding *k = new_key_param_binding(p, 42, 255, 3, 2, 1, 480);
    EXPECT_STREQ(key_param_binding_field_name(k), "cfg_42_255_3_2");
    key_param_binding_free(k);
    field_binding *f = new_field_binding(p, 1, 2, 3);
    EXPECT_STREQ(field_binding_field_name(f), "cfg_wt_1_2_3");
    field_binding_free(f);
    field_binding_free(nullptr);

    // Reversed block, signed word, text.
    item_binding *rev = new_item_binding(p, 4, 2, 8, item_kind::reversed_block, 0, 0, 0, nullptr);
    // Three posted bytes are stored back to front and the element ends in a zero: 1, 2, 3 becomes
    // 3, 2, 1, 0. Reading with the same size 3 turns them round again and leaves the padding out.
    const std::uint8_t in[3] = {1, 2, 3};
    EXPECT_EQ(item_binding_set(rev, in, 3), 1);
    EXPECT_EQ(bytes_of(p, 4, 2, 8), (std::vector<int>{3, 2, 1, 0}));
    std::uint8_t back[3] = {};
    item_binding_get(rev, back, 3);
    EXPECT_EQ(std::vector<int>(back, back + 3), (std::vector<int>{1, 2, 3}));
    item_binding_free(rev);
    item_binding *signed_word = new_item_binding(p, 4, 2, 9, item_kind::signed_word, 0, 0, 0, nullptr);
    // Checks the sign extension: -5 is kept as the 16-bit pattern 0xFFFB and must not come back as
    // 65531.
    const int minus = -5;
    item_binding_set(signed_word, &minus, 4);
    EXPECT_EQ(get_int(item_binding_get, signed_word), -5);
    item_binding_free(signed_word);
    item_binding *text = new_item_binding(p, 4, 2, 10, item_kind::text, 0, 0, 0, nullptr);
    // The text is longer than the size 4 passed with it, so the setter has to go by the terminator
    // and not by the size.
    EXPECT_EQ(item_binding_set(text, "Müller", 4), 1);
    char *out = nullptr;
    item_binding_get(text, &out, 4);
    EXPECT_EQ(take(out), "Müller");
    item_binding_free(text);
}

// Shared by the tests that install count_after. Each of them zeroes after_calls first, as the
// counters live on between tests.
int after_calls = 0, after_result = -1;
// Hook for after_set: counts its calls and keeps the setter's result, 1 for a change and 0 for
// none.
void count_after(item_binding *, int result)
{
    after_calls++;
    after_result = result;
}

TEST_F(PbxExtra, ItemBindingClampResetAndAfterSet)
{
    cfg_pool *p = pool();
    // The range is packed into one number, minimum in the upper 16 bits and maximum in the lower:
    // 10 to 3600. The 1 before it turns clamping on, the 1 after it asks for a reset on change.
    item_binding *b = new_item_binding(p, 4, 3, 0, item_kind::word, 1, 10u << 16 | 3600u, 1, count_after);
    // Values outside the range are moved to the nearer limit instead of being refused: 3 becomes
    // 10 and 5000 becomes 3600.
    struct clamp_case {
        int posted, stored;
    } cases[] = {{3, 10}, {5000, 3600}, {600, 600}};
    for (const clamp_case &c : cases) {
        item_binding_set(b, &c.posted, 4);
        EXPECT_EQ(get_int(item_binding_get, b), c.stored);
    }
    // The stores in the loop have already raised the flag and run the hook, so both are cleared
    // before the checks below. The loop ended with 600 stored.
    p->reset_required = 0;
    after_calls = 0;
    const int same = 600;
    // Posting the stored value again reports no change and asks for no reset, yet the hook still
    // runs and is told 0.
    EXPECT_EQ(item_binding_set(b, &same, 4), 0);
    EXPECT_EQ(p->reset_required, 0);
    EXPECT_EQ(after_calls, 1);
    EXPECT_EQ(after_result, 0);
    const int other = 700;
    EXPECT_EQ(item_binding_set(b, &other, 4), 1);
    EXPECT_EQ(p->reset_required, 1);
    EXPECT_EQ(after_result, 1);
    item_binding_free(b);
}

TEST_F(PbxExtra, TypedItemBindingsCarryTheirKindAndOptions)
{
    cfg_pool *p = pool();
    using factory = item_binding *(*)(cfg_pool *, int, int, int, item_options);
    // Pairs each typed factory with the kind its binding must carry, so a factory wired to the
    // wrong kind is caught here.
    struct kind_case {
        factory make;
        item_kind kind;
    } kinds[] = {{byte_binding, item_kind::byte},   {flag_binding, item_kind::flag},
                 {word_binding, item_kind::word},   {signed_word_binding, item_kind::signed_word},
                 {text_binding, item_kind::text},   {dword_binding, item_kind::dword},
                 {block_binding, item_kind::block}, {reversed_block_binding, item_kind::reversed_block}};
    for (const kind_case &c : kinds) {
        // Empty options must leave clamping, reset and hook switched off.
        item_binding *b = c.make(p, 4, 5, 6, {});
        EXPECT_EQ(b->value_type, c.kind) << static_cast<int>(c.kind);
        EXPECT_EQ(b->clamp, 0);
        EXPECT_EQ(b->reset_required, 0);
        EXPECT_EQ(b->after_set, nullptr);
        EXPECT_STREQ(item_binding_field_name(b), "cfg_4_5_6");
        item_binding_free(b);
    }

    // Options given by name have to reach the binding: the store raises the pool's reset flag and
    // calls the hook once.
    item_binding *b = flag_binding(p, 4, 5, 7, {.reset_required = 1, .after_set = count_after});
    p->reset_required = 0;
    after_calls = 0;
    const int on = 1;
    EXPECT_EQ(item_binding_set(b, &on, 4), 1);
    EXPECT_EQ(p->reset_required, 1);
    EXPECT_EQ(after_calls, 1);
    EXPECT_EQ(get_int(item_binding_get, b), 1);
    item_binding_free(b);
}

// Grants mode 1 for every element and refuses the other modes for group 4. The refused stores
// below therefore show that setters ask with a mode other than 1.
int refuse_group_4(cfg_pool *, user_object *, int mode, int ogrp, int, int)
{
    return mode == 1 || ogrp != 4;
}

TEST_F(PbxExtra, SettersHonourTheAccessRuleOfThePoolsUser)
{
    cfg_pool *p = pool();
    user_object user{};
    // The rule counts while the pool has a user. The last check clears the user and the same store
    // into group 4 succeeds, although the callback is still installed.
    p->user = &user;
    p->access = refuse_group_4;
    const int v = 9;
    item_binding *refused = new_item_binding(p, 4, 0, 0, item_kind::byte, 0, 0, 0, nullptr);
    EXPECT_EQ(item_binding_set(refused, &v, 4), 0);
    // A refused store must not leave an element behind, not even one with a default value.
    EXPECT_FALSE(cfgp_find(p, 4, 0, 0));
    item_binding_free(refused);
    EXPECT_EQ(set_text(duration_set, kp(4, 1, 0, 0, 0, 100), "50"), 0);
    EXPECT_FALSE(cfgp_find(p, 4, 1, 0));
    item_binding *allowed = new_item_binding(p, 5, 0, 0, item_kind::byte, 0, 0, 0, nullptr);
    EXPECT_EQ(item_binding_set(allowed, &v, 4), 1);
    item_binding_free(allowed);
    // The server's own calls carry no user.
    p->user = nullptr;
    EXPECT_EQ(set_text(duration_set, kp(4, 1, 0, 0, 0, 100), "50"), 1);
}

TEST_F(PbxExtra, SessionPoolIsNamedAfterTheSessionId)
{
    // The pool manager is a global, so the test puts its own in place and restores the saved one
    // at the end; otherwise later tests would work on a freed manager.
    cfgpool_manager *saved = cfg_pools;
    cfg_pools = cfgpool_manager_new();
    session_object *session = session_object_new();
    std::snprintf(session->id, sizeof session->id, "%s", "0123456789abcdef0123456789abcdef");
    // This local hides the fixture's pool() for the rest of the test.
    cfg_pool *pool = cfgpool_manager_add(cfg_pools, session->id, "admin", 0, 0);
    // A second pool shows that the lookup goes by name: once the session id no longer matches, the
    // result must be null and not this pool.
    cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);

    navigator_object *navigator = navigator_new();
    EXPECT_EQ(session_pool(navigator), nullptr); // no session yet
    navigator->session = session;
    EXPECT_EQ(session_pool(navigator), pool);
    // Changing one character of the id is enough to lose the pool, as the name has to match the
    // whole id.
    session->id[0] = 'f';
    EXPECT_EQ(session_pool(navigator), nullptr);
    EXPECT_EQ(session_pool(nullptr), nullptr);

    // The navigator still points at the session, so it goes first. The session is freed separately
    // by the test that created it.
    navigator_free(navigator);
    session_object_free(session);
    cfgpool_manager_free(cfg_pools);
    cfg_pools = saved;
}

TEST_F(PbxExtra, SessionVariables)
{
    navigator_object *nav = navigator_new();
    // "view" is the name of the posted field and "un_view" the navigator variable behind it. The
    // last argument selects the value form: 1 for an int, 0 for a text.
    session_var_binding *number = new_session_var_binding(pool(), nav, "view", "un_view", 1);
    EXPECT_STREQ(session_var_binding_field_name(number), "view");
    EXPECT_EQ(get_int(session_var_get, number), 0);
    // The number is read from the leading digits, so "12ab" gives 12; a variable that is not set
    // gave 0 above.
    variables_set(nav->vars, "un_view", "12ab");
    EXPECT_EQ(get_int(session_var_get, number), 12);
    const int seven = 7;
    session_var_set(number, &seven, 4);
    EXPECT_STREQ(variables_get(nav->vars, "un_view"), "7");
    session_var_binding *text = new_session_var_binding(pool(), nav, "f", "pb_sort", 0);
    char *out = nullptr;
    session_var_get(text, &out, 4);
    // An unset variable yields an allocated empty string. A null would have come back as "(none)".
    EXPECT_EQ(take(out), "");
    session_var_set(text, "name", 4);
    session_var_get(text, &out, 4);
    EXPECT_EQ(take(out), "name");
    session_var_binding_free(number);
    session_var_binding_free(text);
    navigator_free(nav);
    // Accepts a null binding and reports no change.
    EXPECT_EQ(ignore_set(nullptr, "x", 4), 0);
}

TEST_F(PbxExtra, MoneyTexts)
{
    // Amounts count the smallest unit: 100005 with two decimals is "1000,05". The value -1 stands
    // for no entry and prints "-", while -5 must keep its sign although its whole part is 0.
    struct to_case {
        int amount, decimals;
        const char *text;
    } tos[] = {{-1, 2, "-"},   {7, 0, "7"},      {100005, 2, "1000,05"}, {1234, 2, "12,34"},
               {5, 2, "0,05"}, {-5, 2, "-0,05"}, {-1234, 2, "-12,34"},   {-7, 0, "-7"}};
    for (const to_case &c : tos)
        EXPECT_EQ(take(cost_to_text(pool(), c.amount, c.decimals)), c.text) << c.amount;
    // "-" and an empty text become -1 when no_entry is set; without it "-" is 0. Missing decimals
    // are filled up, so "12,5" gives 1250. With more decimals than allowed the whole fraction is
    // dropped, not rounded: "12,345" gives 1200. A negative amount gives 0.
    struct from_case {
        const char *text;
        int no_entry, decimals, amount;
    } froms[] = {{"3,", 0, 2, 300},    {"-", 1, 2, -1},        {"-", 0, 2, 0},        {"", 1, 2, -1},
                 {"12,5", 0, 2, 1250}, {"12,345", 0, 2, 1200}, {"12,34", 0, 2, 1234}, {"abc", 0, 2, 0},
                 {"-5", 0, 2, 0},      {"7", 0, 0, 7},         {"--5", 0, 2, 0},      {"12,5", 0, 0, 12},
                 {"0,999", 0, 2, 0},   {"1,005", 0, 3, 1005}};
    for (const from_case &c : froms)
        EXPECT_EQ(cost_from_text(pool(), c.text, c.no_entry, c.decimals), c.amount) << c.text;
    // The pool's decimals: byte (3, 11, 0), 2 when missing.
    EXPECT_EQ(cost_from_text(pool(), "1,5", 0, 255), 150);
    // The 255 passed as decimals asks for the pool's own setting, so with three digits the same
    // "1,5" is now 1500 instead of 150.
    pool_set_byte(pool(), CFG_CURRENCY_DIGITS, 3, 0);
    EXPECT_EQ(cost_from_text(pool(), "1,5", 0, 255), 1500);
}

TEST_F(PbxExtra, CostElementsByGroup)
{
    cfg_pool *p = pool();
    // The feature decides how group 3 texts are read and shown: with it 3/2 takes "1,25", without
    // it 3/5 takes the whole number "42".
    variables_set_int(p->pbx_features, "floatcost", 1);
    EXPECT_EQ(set_text(cost_set, kp(3, 2, 0), "1,25"), 1);
    EXPECT_EQ(get_text(cost_get, kp(3, 2, 0)), "1,25");
    // An empty text is stored as no entry, hence the "-" when it is read back.
    EXPECT_EQ(set_text(cost_set, kp(16, 1, 4), ""), 1);
    EXPECT_EQ(get_text(cost_get, kp(16, 1, 4)), "-");
    EXPECT_EQ(set_text(cost_set, kp(61, 0, 1), "0,07"), 1);
    EXPECT_EQ(get_text(cost_get, kp(61, 0, 1)), "0,07");
    variables_set_int(p->pbx_features, "floatcost", 0);
    EXPECT_EQ(set_text(cost_set, kp(3, 5, 0), "42"), 1);
    EXPECT_EQ(get_text(cost_get, kp(3, 5, 0)), "42");
    EXPECT_EQ(set_text(cost_set, kp(3, 7, 0), "42"), 0); // other subgroups are left alone
    // Neither the accepted amounts nor the ignored subgroup may log a warning.
    EXPECT_EQ(warnings(), 0);
}

TEST_F(PbxExtra, CostsTheElementCannotHoldAreRefused)
{
    // Each refused with one warning; the stored amount stays as it was.
    struct {
        // kept is both the amount stored beforehand and the one expected afterwards. 70000 is over
        // the 65535 of a 16-bit word, and so is "999,99", which counts as 99999. The very long
        // numbers do not even fit a 32-bit int.
        int floatcost, ogrp, ugrp;
        const char *text, *kept;
    } const cases[] = {
        {0, 3, 5, "70000", "42"},
        {0, 3, 5, "-5", "42"},
        {0, 3, 5, "--5", "42"},
        {1, 3, 2, "--0,05", "0,42"},
        {1, 3, 2, "999,99", "0,42"},
        {1, 3, 2, "-0,05", "0,42"},
        {0, 16, 1, "999999999999999", "42"},
        {1, 61, 0, "99999999999", "0,42"},
    };
    cfg_pool *p = pool();
    for (const auto &c : cases) {
        variables_set_int(p->pbx_features, "floatcost", c.floatcost);
        set_text(cost_set, kp(c.ogrp, c.ugrp, 0), c.floatcost ? "0,42" : "42");
        // Stops the test if the first amount was not stored, since "unchanged" would prove nothing
        // after that.
        ASSERT_EQ(get_text(cost_get, kp(c.ogrp, c.ugrp, 0)), c.kept) << c.text;
        // A fresh log: without language tables every warning reads alike.
        error_log_free(log_);
        // Both pointers are replaced together; otherwise one of them would still refer to the log
        // just freed.
        current_error_log = log_ = error_log_new();
        EXPECT_EQ(set_text(cost_set, kp(c.ogrp, c.ugrp, 0), c.text), 0) << c.text;
        EXPECT_EQ(get_text(cost_get, kp(c.ogrp, c.ugrp, 0)), c.kept) << c.text;
        EXPECT_EQ(warnings(), 1) << c.text;
    }
    // The largest amounts that fit are taken.
    variables_set_int(p->pbx_features, "floatcost", 1);
    // "655,35" is 65535, the top of a 16-bit word; one unit more would not fit.
    EXPECT_EQ(set_text(cost_set, kp(3, 2, 0), "655,35"), 1);
    EXPECT_EQ(get_text(cost_get, kp(3, 2, 0)), "655,35");
}

TEST_F(PbxExtra, DurationsAndCodes)
{
    // The binding carries the limits, minimum 10 in a and maximum in b. "5 s" is read as 5 and
    // raised to 10, "-1" gives the maximum 3600, and "300" is cut to 240.
    struct duration_case {
        const char *text;
        int part, stored;
    } cases[] = {{"5 s", 0, 10}, {"-1", 0, 3600}, {"90", 0, 90}, {"300", 8, 240}};
    for (const duration_case &c : cases) {
        // Bit 8 of the part selects storage in a byte instead of a word, so the maximum has to
        // stay within 255. The value is read back in the matching width below.
        const int maximum = c.part & 8 ? 240 : 3600;
        set_text(duration_set, kp(4, 4, 0, c.part, 10, maximum), c.text);
        int v = 0;
        if (c.part & 8)
            pool_get_byte(pool(), 4, 4, 0, &v, 0);
        else
            pool_get_word(pool(), 4, 4, 0, &v, 0);
        EXPECT_EQ(v, c.stored) << c.text;
        // The next case may store the same element in another width, so each one starts without
        // it.
        cfgp_remove(pool(), 4, 4, 0);
    }
    set_text(duration_set, kp(4, 4, 0, 2, 1, 60), "5");
    // Part 2 shows another unit. The text key itself appears here instead of a translated word.
    EXPECT_EQ(get_text(duration_get, kp(4, 4, 0, 2, 1, 60)), "5 text_m_short");

    // Codes: stored as four digits, never shown.
    EXPECT_EQ(get_text(code_get, kp(CFG_ACCESS_CODE)), "-");
    // Short codes are filled with leading zeros, so "7" becomes 0007; longer ones are cut after
    // four digits, so "12345" keeps 1234. Two zero bytes follow the digits in both cases.
    set_text(code_set, kp(CFG_ACCESS_CODE), "7");
    EXPECT_EQ(bytes_of(pool(), CFG_ACCESS_CODE), (std::vector<int>{'0', '0', '0', '7', 0, 0}));
    set_text(code_set, kp(CFG_ACCESS_CODE), "12345");
    EXPECT_EQ(bytes_of(pool(), CFG_ACCESS_CODE), (std::vector<int>{'1', '2', '3', '4', 0, 0}));
    // The getter returns a mask, and the test checks that it holds no digit at all.
    const std::string shown = get_text(code_get, kp(CFG_ACCESS_CODE));
    EXPECT_EQ(shown.find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(set_text(code_set, kp(CFG_ACCESS_CODE), shown.c_str()),
              0); // the mask posted back keeps the code
    EXPECT_EQ(bytes_of(pool(), CFG_ACCESS_CODE)[0], '1');
    // Posting "-" clears the code, and the getter then shows "-" instead of the mask.
    set_text(code_set, kp(CFG_ACCESS_CODE), "-");
    EXPECT_EQ(get_text(code_get, kp(CFG_ACCESS_CODE)), "-");
}

TEST_F(PbxExtra, ThreeStateWordsAndMaskedValues)
{
    // Mode 0 picks the state: 0 gives 0xFFFF, 1 a word without the top bit, 2 a word with it. A
    // change of state drops the old value, so 0x8005 becomes 0, while the same state keeps it.
    // Mode 1 replaces the value under the top bit: 0x8005 with 7 becomes 0x8007. Mode 3 changes
    // nothing.
    struct tri_case {
        int word, mode, value, result;
    } cases[] = {{5, 0, 1, 5},
                 {0x8005, 0, 1, 0},
                 {0xFFFF, 0, 2, 0x8000},
                 {0x8005, 1, 7, 0x8007},
                 {0x1234, 0, 0, 0xFFFF},
                 {0x8001, 0, 2, 0x8001},
                 {7, 3, 1, 7}};
    for (const tri_case &c : cases)
        EXPECT_EQ(tristate_encode(c.word, c.mode, c.value), c.result) << c.word << " " << c.mode;
    EXPECT_EQ(tristate_decode(0xFFFF, 0), 0);
    // The same word read in both modes: mode 0 gives state 2 because the top bit is set, mode 1
    // gives the value 3 below it.
    EXPECT_EQ(tristate_decode(0x8003, 0), 2);
    EXPECT_EQ(tristate_decode(0x8003, 1), 3);

    // The part holds the bit mask. Values are passed in place, not shifted down, so 0x3000 is
    // written and read as it stands.
    key_param_binding b = kp(81, 1, 0, 0x7000);
    const int v = 0x3000;
    pool_set_dword(pool(), 81, 1, 0, 0x0F0F0F0F, 0);
    masked_dword_set(&b, &v, 4);
    EXPECT_EQ(get_int(masked_dword_get, &b), 0x3000);
    std::uint32_t d = 0;
    pool_get_dword(pool(), 81, 1, 0, &d, 0);
    // Bits outside 0x7000 must survive: 0x0F0F0F0F with 0x3000 put in gives 0x0F0F3F0F.
    EXPECT_EQ(d, 0x0F0F3F0Fu);

    // Line set (bit set of 32) and primary line of an access class.
    key_param_binding set = kp(14, 2, 1, 0), primary = kp(14, 2, 1, 1);
    const std::uint8_t lines[4] = {0x05, 0, 0, 0x80};
    EXPECT_EQ(mask_and_byte_set(&set, lines, 4), 1);
    const int three = 3;
    EXPECT_EQ(mask_and_byte_set(&primary, &three, 4), 1);
    EXPECT_EQ(mask_and_byte_set(&primary, &three, 4), 0);
    // Part 0 covers the first four bytes and part 1 the fifth, so storing the primary line leaves
    // the set untouched.
    EXPECT_EQ(bytes_of(pool(), 14, 2, 1), (std::vector<int>{5, 0, 0, 0x80, 3}));
}

TEST_F(PbxExtra, MemberLists)
{
    // A zero byte is an empty place and is skipped when reading. The top bit of a member byte
    // moves to the top bit of the list entry, so 0x85 becomes 0x80000005.
    const std::uint8_t raw[3] = {0x85, 0, 0x07};
    pool_set_block(pool(), CFG_GROUP_MEMBERS(0), raw, 3, 0);
    key_param_binding b = kp(CFG_GROUP_MEMBERS(0));
    multilist_value *list = nullptr;
    member_list_get(&b, &list, 4);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(static_cast<unsigned>(list->entries[0]), 0x80000005u);
    EXPECT_EQ(list->entries[1], 7);
    // Writing the same list back still counts as a change, because the gap closes: 0x85, 0, 7
    // becomes 0x85, 7 and the element is filled with zeros to twelve bytes.
    EXPECT_EQ(member_list_set(&b, list, 4), 1);
    EXPECT_EQ(bytes_of(pool(), CFG_GROUP_MEMBERS(0)),
              (std::vector<int>{0x85, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The getter allocates the list and the caller frees it.
    jx_free(list);

    key_param_binding acl = kp(14, 1, 2);
    // Posted out of order on purpose: the entries are stored in ascending order and the free
    // places up to the tenth are filled with 255. Reading skips those, so the count is 3 again.
    const multilist_value posted{3, {3, 254, 5}};
    acl_list_set(&acl, &posted, 4);
    EXPECT_EQ(bytes_of(pool(), 14, 1, 2),
              (std::vector<int>{3, 5, 254, 255, 255, 255, 255, 255, 255, 255, 0, 0}));
    acl_list_get(&acl, &list, 4);
    EXPECT_EQ(list->count, 3);
    jx_free(list);
}

TEST_F(PbxExtra, AddressesAndIdentities)
{
    // Five bytes are needed for an identity; four give "?", as does a missing element below. In
    // the six-byte element the sixth byte does not change the text.
    EXPECT_EQ(take(rfpi_text(std::vector<std::uint8_t>{0, 0, 0, 0, 9}.data(), 5)), "0000000000011");
    EXPECT_EQ(take(rfpi_text(std::vector<std::uint8_t>{0, 0, 0, 0}.data(), 4)), "?");
    const std::uint8_t six[6] = {0, 0, 0, 0, 9, 1};
    pool_set_block(pool(), 45, 3, 0, six, 6, 0);
    EXPECT_EQ(get_text(rfpi_get, kp(45, 3, 0)), "0000000000011");
    EXPECT_EQ(get_text(rfpi_get, kp(45, 3, 1)), "?");

    // The current value starts outside the network of the address, so a new one is derived: the
    // last argument 1 gives the host after the address, 0 the last usable host. A current value
    // inside the network is returned unchanged.
    in_addr mask{}, address{}, current{};
    inet_pton(AF_INET, "255.255.255.0", &mask);
    inet_pton(AF_INET, "192.168.1.10", &address);
    inet_pton(AF_INET, "10.0.0.1", &current);
    EXPECT_STREQ(ip_to_text(derive_range_address(mask.s_addr, address.s_addr, current.s_addr, 1)),
                 "192.168.1.11");
    EXPECT_STREQ(ip_to_text(derive_range_address(mask.s_addr, address.s_addr, current.s_addr, 0)),
                 "192.168.1.254");
    inet_pton(AF_INET, "192.168.1.50", &current);
    EXPECT_EQ(derive_range_address(mask.s_addr, address.s_addr, current.s_addr, 1), current.s_addr);

    // Octets with leading zeros are read as decimal numbers and written without them. Text that is
    // no address, or an octet over 255, becomes the address with all bits set.
    for (auto [in, expected] :
         {std::pair{"192.168.001.010", "192.168.1.10"}, std::pair{"hello", "255.255.255.255"},
          std::pair{"1.2.3.400", "255.255.255.255"}}) {
        safestring *out = safestring_new(64, 64);
        ip_text_filter(in, out);
        EXPECT_STREQ(safestring_cstr(out), expected) << in;
        safestring_free(out);
    }

    // Part 0 takes a group address written with slashes, part 1 one written with dots.
    EXPECT_EQ(set_text(eib_address_set, kp(78, 1, 0, 0), "1/2/3"), 1);
    EXPECT_EQ(get_text(eib_address_get, kp(78, 1, 0, 0)), "1/2/3");
    EXPECT_EQ(set_text(eib_address_set, kp(78, 1, 1, 1), "1.1.20"), 1);
    EXPECT_EQ(get_text(eib_address_get, kp(78, 1, 1, 1)), "1.1.20");
    // A named object on the group address shows its name.
    variables_set_int(pool()->pbx_values, "#eib_objects", 1);
    // The name starts at offset 4 and the group address sits at 31 and 32, low byte first: 1/2/3
    // is 2048 + 512 + 3 = 2563, stored as 0x03, 0x0A.
    std::uint8_t object[35] = {};
    std::memcpy(object + 4, "Licht", 5);
    const int group = 1 * 2048 + 2 * 256 + 3;
    object[31] = group & 0xFF;
    object[32] = group >> 8;
    cfgp_set_data(pool(), CFG_EIB_OBJECT(0), 35, object);
    EXPECT_EQ(get_text(eib_address_get, kp(78, 1, 0, 0)), "1/2/3 (Licht)");
    set_text(eib_address_set, kp(78, 1, 0, 0), "-");
    EXPECT_EQ(get_text(eib_address_get, kp(78, 1, 0, 0)), "-");
}

TEST_F(PbxExtra, PortMarkerKeepsTheVoicePort)
{
    cfg_pool *p = pool();
    variables_set_int(p->pbx_values, "tfe_voice_port", 4);
    pool_set_byte(p, CFG_PORT_DEVICE_FUNCTION(4), 3, 0);
    // The part is 0 and a is 9. Clearing the box while the port holds function 3 must leave that
    // function alone and report no change.
    key_param_binding b = kp(CFG_PORT_DEVICE_FUNCTION(4), 0, 9);
    const int unchecked = 0, checked = 1;
    EXPECT_EQ(port_marker_set(&b, &unchecked, 4), 0);
    EXPECT_EQ(bytes_of(p, CFG_PORT_DEVICE_FUNCTION(4))[0], 3);
    p->reset_required = 0;
    EXPECT_EQ(port_marker_set(&b, &checked, 4), 1);
    EXPECT_EQ(p->reset_required, 1);
    EXPECT_EQ(get_int(port_marker_get, &b), 1);
    // The same post that did nothing before now counts as a change, because the box had been set
    // in between.
    EXPECT_EQ(port_marker_set(&b, &unchecked, 4), 1);
    EXPECT_EQ(get_int(port_marker_get, &b), 0);
}

TEST_F(PbxExtra, VirtualItemsMarkThePageState)
{
    cfg_pool *p = pool();
    key_param_binding kind = kp(69, 2, 3);
    const int v = 0x02050000;
    EXPECT_EQ(vio_item_set(&kind, &v, 4), 1);
    EXPECT_EQ(get_int(vio_item_get, &kind), v);
    // Storing an item also notes its index, as text, in the page state.
    EXPECT_STREQ(variables_get(p->page_state, "vio_index_jump"), "3");
    key_param_binding bits = kp(69, 5, 3, 2);
    const int bit5 = 0x20;
    EXPECT_EQ(vio_item_set(&bits, &bit5, 4), 1);
    EXPECT_EQ(get_int(vio_item_get, &bits), 0x20);
}

TEST_F(PbxExtra, DoorFieldsAsTheirWidgetsCallThem)
{
    cfg_pool *p = pool();
    // Bit n of the widget's set means subscriber 11 + n, so entries 0, 2 and 40 are stored as 11,
    // 13 and 51.
    p->description->first_subscriber = 11;
    // Points at the device record itself, so the checks read through it what the setters have
    // stored.
    door_device *d = door_device_record(p, 2);
    ASSERT_TRUE(d);
    field_binding kind10{p, 2, 1, 10};
    std::uint8_t set[13] = {};
    set[0] = 0x05;  // entries 0 and 2
    set[5] = 0x01;  // entry 40
    set[12] = 0x01; // entry 96: past five subscribers? no, only the fourth
    set[12] = 0;
    EXPECT_EQ(door_field_set(&kind10, set, 13), 1);
    // The set is turned into a row of five subscriber numbers, and the places left over are 0.
    EXPECT_EQ(std::vector<int>(d->opt5[1], d->opt5[1] + 5), (std::vector<int>{11, 13, 51, 0, 0}));
    std::uint8_t back[13];
    door_field_get(&kind10, back, 13);
    EXPECT_EQ(std::vector<int>(back, back + 13), std::vector<int>(set, set + 13));
    // A stored subscriber outside the widget's set is not shown.
    d->opt5[1][3] = 250;
    // Subscriber 250 would be bit 239, but the 13 bytes hold 104 bits. The getter has to drop it
    // instead of writing past the buffer.
    door_field_get(&kind10, back, 13);
    EXPECT_EQ(std::vector<int>(back, back + 13), std::vector<int>(set, set + 13));

    field_binding kind18{p, 2, 0, 18};
    // Times are kept in seconds between 1 and 64800: 20:15:00 would be 72900 and is cut to 18
    // hours, and midnight is raised to 1.
    struct time_case {
        const char *text;
        int seconds;
    } times[] = {{"20:15:00", 64800}, {"00:00:00", 1}, {"00:01:30", 90}};
    for (const time_case &c : times) {
        door_field_set(&kind18, c.text, 4);
        EXPECT_EQ(d->opt23[0], c.seconds) << c.text;
    }
    field_binding kind1{p, 2, 3, 1};
    // The result for function 256 depends on the module: with id 40 the field becomes 0, with id
    // 41 it becomes 255. The id therefore has to be set before the store.
    const int function = 256;
    d->module_id = 40;
    door_field_set(&kind1, &function, 4);
    EXPECT_EQ(d->linked[3], 0);
    d->module_id = 41;
    door_field_set(&kind1, &function, 4);
    EXPECT_EQ(d->linked[3], 255);
    field_binding kind17{p, 2, 3, 17};
    // This kind covers the top three bits and keeps the lower five: 0x1F with 5 put on top is 0xA0
    // + 0x1F = 0xBF.
    d->linked[3] = 0x1F;
    const int top = 5;
    door_field_set(&kind17, &top, 4);
    EXPECT_EQ(d->linked[3], 0xBF);
    EXPECT_EQ(get_int(door_field_get, &kind17), 5);
}

TEST_F(PbxExtra, SlotAndLineFields)
{
    cfg_pool *p = pool();
    field_binding option{p, 3, 0, 3}, module{p, 3, 0, 1};
    // 0x41 has bits 0 and 6 set; the bit binding further down asks for bit 6.
    const int options = 0x41;
    slot_field_set(&option, &options, 4);
    const int same = p->description->slot_module_ids[3];
    // Posting the module already in the slot is no change and must leave the options as they are.
    EXPECT_EQ(slot_field_set(&module, &same, 4), 0);
    EXPECT_EQ(p->description->slot_module_options[3], 0x41);
    field_binding bit{p, 3, 6, 2};
    EXPECT_EQ(get_int(slot_field_get, &bit), 1);

    // A line port going from mode 0 to 1 takes a free line record.
    p->description->lines[0][LINE_INDEX] = 0;
    variables_set_int(p->pbx_values, "#lines", 4);
    field_binding mode{p, 0, 0, 1};
    p->reset_required = 0;
    const int ptp = LINE_MODE_PTP;
    EXPECT_EQ(line_field_set(&mode, &ptp, 4), 1);
    EXPECT_EQ(p->reset_required, 1);
    EXPECT_EQ(p->description->line_ports[0][LP_MODE], LINE_MODE_PTP);
    // One post changes two tables: the port gets its mode and the line record is marked as used.
    EXPECT_EQ(p->description->lines[0][LINE_IN_USE], 1);
    field_binding description{p, 0, 0, 3};
    char *text = nullptr;
    line_field_get(&description, &text, 4);
    EXPECT_EQ(take(text), "text_reception");
    field_binding name{p, 0, 0, 2};
    // Names longer than the field are cut to 25 bytes.
    line_field_set(&name, "A very long line name that is cut here", 4);
    line_field_get(&name, &text, 4);
    EXPECT_EQ(take(text).size(), 25u);
}

// Adds helpers for the phone key editor, whose bindings read the bytes after the function code
// differently for each kind of function.
class PbxKeyParams : public PbxExtra
{
  protected:
    // A key code whose function has the editor kind, or -1.
    int code_of_kind(int kind)
    {
        // Fixed before the first lookup, since the lookup is given the pool too.
        pool()->fw_major = 55;
        // Starts at 1 because key code 0 is the key without a function in these tests. Comparing
        // the returned code skips codes for which the lookup answers with another function.
        for (int code = 1; code < 100; code++)
            if (key_function_for_port(code, pool(), CFG_PHONE_KEY_GROUP, 0).editor_kind == kind &&
                key_function_for_port(code, pool(), CFG_PHONE_KEY_GROUP, 0).code == code)
                return code;
        return -1;
    }
    // Writes the function code and its first parameter byte, then clears the change marks, so that
    // a dirty flag seen later comes from the setter under test.
    void put_key(int code, int b1)
    {
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(b1)};
        cfgp_set_data(pool(), CFG_PHONE_KEY(3, 0), 2, data);
        cfgp_clean(pool());
    }
};

TEST_F(PbxKeyParams, BitFieldsOfByteOne)
{
    const int k14 = code_of_kind(14);
    ASSERT_GE(k14, 0);
    put_key(k14, 0xC5);
    // The a value names the function the widget was made for; the binding works as long as the key
    // still has that function.
    key_param_binding p1 = kp(CFG_PHONE_KEY(3, 0), 1, k14), p2 = kp(CFG_PHONE_KEY(3, 0), 2, k14);
    // 0xC5 is 11 000101 in binary: part 1 is the low six bits, 5, and part 2 the top two, 3.
    // Setting part 2 to 1 gives 01 000101, which is 0x45.
    EXPECT_EQ(get_int(cfgid_key_get_func, &p1), 5);
    EXPECT_EQ(get_int(cfgid_key_get_func, &p2), 3);
    const int one = 1;
    EXPECT_EQ(cfgid_key_set_func(&p2, &one, 4), 1);
    EXPECT_EQ(bytes_of(pool(), CFG_PHONE_KEY(3, 0))[1], 0x45);

    const int k8 = code_of_kind(8);
    ASSERT_GE(k8, 0);
    put_key(k8, 0x21);
    p1 = kp(CFG_PHONE_KEY(3, 0), 1, k8);
    p2 = kp(CFG_PHONE_KEY(3, 0), 2, k8);
    // Without the feature part 1 is the whole byte, 0x21. With it the byte is split, and the parts
    // read 1 and 2.
    EXPECT_EQ(get_int(cfgid_key_get_func, &p1), 0x21);
    variables_set_int(pool()->pbx_features, "sec_ext_no", 1);
    EXPECT_EQ(get_int(cfgid_key_get_func, &p1), 1);
    EXPECT_EQ(get_int(cfgid_key_get_func, &p2), 2);
}

TEST_F(PbxKeyParams, SameValueMarksDirtyKeepsLabelAndMismatchIsIgnored)
{
    const int k2 = code_of_kind(2);
    ASSERT_GE(k2, 0);
    put_key(k2, 7);
    key_label_set(pool(), CFG_PHONE_KEY(3, 0), "Label", "111111", "222222", 0);
    key_param_binding p1 = kp(CFG_PHONE_KEY(3, 0), 1, k2);
    const int seven = 7;
    // An unchanged parameter returns 0 but still marks the element dirty, and the label stays.
    EXPECT_EQ(cfgid_key_set_func(&p1, &seven, 4), 0);
    EXPECT_TRUE(cfgp_find(pool(), CFG_PHONE_KEY(3, 0))->flags & CFGDATA_DIRTY);
    char label[25], fg[7], bg[7];
    key_label_get(pool(), CFG_PHONE_KEY(3, 0), label, fg, bg);
    EXPECT_STREQ(label, "Label");
    const int eight = 8;
    // A new parameter empties the label text and keeps its colours. The key's address is noted in
    // the page state under ignore_label.
    EXPECT_EQ(cfgid_key_set_func(&p1, &eight, 4), 1);
    key_label_get(pool(), CFG_PHONE_KEY(3, 0), label, fg, bg);
    EXPECT_STREQ(label, "");
    EXPECT_STREQ(fg, "111111");
    EXPECT_STREQ(variables_get(pool()->page_state, "ignore_label"), "40_3_0");

    // Clears the mark left by the stores above, or the check for a clean element below would fail.
    cfgp_clean(pool());
    // Built for another function code than the key has: the setter must leave both the byte and
    // the dirty mark alone, and the getter must not write its output.
    key_param_binding wrong = kp(CFG_PHONE_KEY(3, 0), 1, k2 + 1);
    EXPECT_EQ(cfgid_key_set_func(&wrong, &seven, 4), 0);
    EXPECT_EQ(bytes_of(pool(), CFG_PHONE_KEY(3, 0))[1], 8);
    EXPECT_FALSE(cfgp_find(pool(), CFG_PHONE_KEY(3, 0))->flags & CFGDATA_DIRTY);
    EXPECT_EQ(get_int(cfgid_key_get_func, &wrong), -99);
}

TEST_F(PbxKeyParams, NewFunctionGetsAnEmptyLabelColouredFromTheUser)
{
    const int k2 = code_of_kind(2);
    ASSERT_GE(k2, 0);
    put_key(0, 0);
    // Part 0 is the function code itself, so this binding needs no function to match.
    key_param_binding p0 = kp(CFG_PHONE_KEY(3, 0), 0);
    EXPECT_EQ(cfgid_key_set_func(&p0, &k2, 4), 1);
    EXPECT_EQ(get_int(cfgid_key_get_func, &p0), k2);
    char label[25], fg[7], bg[7];
    // Choosing a function creates the label entry, black on white when no user supplies colours.
    EXPECT_EQ(key_label_get(pool(), CFG_PHONE_KEY(3, 0), label, fg, bg), 1);
    EXPECT_STREQ(fg, "000000");
    EXPECT_STREQ(bg, "ffffff");

    user_object user{};
    user.settings = variables_new();
    char name[64];
    // The user's colour setting is looked up by function code, so its name is built from k2.
    std::snprintf(name, sizeof name, "jxset:btn_style:type_%i:fg", k2);
    variables_set(user.settings, name, "ff0000");
    pool()->user = &user;
    // With a user set the pool asks the access rule, so one that grants everything is installed to
    // let the store through.
    pool()->access = [](cfg_pool *, user_object *, int, int, int, int) { return 1; };
    // The code is the same as before, yet the store returns 1 and the label takes its colour anew
    // from the user's settings.
    EXPECT_EQ(cfgid_key_set_func(&p0, &k2, 4), 1);
    key_label_get(pool(), CFG_PHONE_KEY(3, 0), label, fg, bg);
    EXPECT_STREQ(fg, "ff0000");
    // The user is a local, so the pool must let go of it before the test ends and its settings are
    // freed.
    pool()->user = nullptr;
    variables_free(user.settings);
}

} // namespace

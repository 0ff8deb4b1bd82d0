// Tests the timer and wake-up editors over factory pools: the day painted
// from posted from/to rows in every record of a group, refused times that
// leave the day as it was, the group list, adding and removing functions,
// and the wake-up time's hour and minute bits.
#include "server/pbxpages/components/timer_editors.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/pbxpages/components/time_inputs.h"
#include "server/webfw/visual_table.h"

namespace
{

// Wake-up calls and holidays.
constexpr const char *MODEL_WITH_WAKEUP = "KOLVAN_D";

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int q = from; q <= to; ++q)
        out.push_back(q);
    return out;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TimerEditors : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        // Records 0 and 3 make group 0; group 0 switches object 1.
        set_byte(3, 37, 0);
        set_byte(0, 26, 1);
        clean();
    }
    void set_byte(int t, int at, int value)
    {
        cfgdata_bytes(pool_timer_record(pool__, 42, 0, t))[at] = static_cast<std::uint8_t>(value);
    }
    std::vector<int> slots(int t)
    {
        const std::vector<int> r = bytes(42, 0, t);
        std::vector<int> on;
        for (int q = 0; q < 96; ++q)
            if ((r.at(14 + q / 8) >> (7 - q % 8)) & 1)
                on.push_back(q);
        return on;
    }
    std::string editor()
    {
        return build([&] { return timer_editor(page_, reg_, 0); });
    }
    // Opens group 0 and posts the entry row and the fields of its
    // intervals (name=value pairs, the page's own field names).
    void post_times(const std::string &start, const std::string &end, const std::string &rest = "")
    {
        nav_var("tmr_group_active", "0");
        editor();
        std::string query = "cfg_42_253_0_2=" + start + "&cfg_42_254_0_2=" + end;
        if (!rest.empty())
            query += "&" + rest;
        post(query.c_str());
    }
};

TEST_F(TimerEditors, TimeTextsOfTheFromAndToFields)
{
    struct {
        const char *text;
        bool end;
        int minutes;
    } cases[] = {
        {"08:00", false, 480}, {"7", false, 420},     {"7:30", false, 450}, {"07.05", false, 425},
        {"730", false, 450},   {"2359", false, 1439}, {"", false, -1},      {" 8:00", false, -1},
        {"24:00", true, 1440}, {"24:00", false, -2},  {"24:01", true, -2},  {"25:00", true, -2},
        {"7:75", false, -2},   {"1:2:3", false, -2},  {"12345", false, -2}, {":30", false, -2},
        {"8:", false, -2},     {"8a", false, -2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(time_inputs::parse_minutes(c.text, c.end), c.minutes) << c.text << " end " << c.end;
}

TEST_F(TimerEditors, PostedIntervalsPaintTheDayOfEveryRecordOfTheGroup)
{
    post_times("08:00", "12:00");
    EXPECT_EQ(slots(0), range(32, 47));
    EXPECT_EQ(slots(3), range(32, 47));
    EXPECT_TRUE(slots(1).empty()); // another group
    // The page now shows the interval as from 1 / to 255; a second one is
    // typed into the entry row.
    post_times("13:00", "17:00", "cfg_42_1_0_2=08:00&cfg_42_255_0_2=12:00");
    EXPECT_EQ(slots(0), range(32, 47) + range(52, 67));
    EXPECT_EQ(slots(3), slots(0));
    const std::string html = editor();
    EXPECT_NE(html.find("value=\"13:00\""), std::string::npos);
    EXPECT_NE(html.find("value=\"17:00\""), std::string::npos);
}

TEST_F(TimerEditors, IntervalsOfOneEntryRow)
{
    struct {
        const char *start;
        const char *end;
        std::vector<int> on;
    } cases[] = {
        {"22:00", "02:00", range(0, 7) + range(88, 95)},
        {"7", "9", range(28, 35)},
        {"23:00", "00:00", range(92, 95)},
        {"23:00", "24:00", range(92, 95)},
        {"", "12:00", {}}, // no start: nothing is added
    };
    for (const auto &c : cases) {
        set_byte(0, 14, 0);
        std::fill_n(cfgdata_bytes(pool_timer_record(pool__, 42, 0, 0)) + 14, 12, 0);
        post_times(c.start, c.end);
        EXPECT_EQ(slots(0), c.on) << c.start << "-" << c.end;
    }
}

TEST_F(TimerEditors, EmptyingAStartRemovesItsInterval)
{
    post_times("08:00", "12:00");
    post_times("13:00", "17:00", "cfg_42_1_0_2=08:00&cfg_42_255_0_2=12:00");
    // Now 08-12 is from 1 / to 2, 13-17 from 3 / to 255.
    post_times("", "", "cfg_42_1_0_2=&cfg_42_2_0_2=12:00&cfg_42_3_0_2=13:00&cfg_42_255_0_2=17:00");
    EXPECT_EQ(slots(0), range(52, 67));
}

TEST_F(TimerEditors, ABadTimeRefusesTheFormAndKeepsTheDay)
{
    post_times("08:00", "12:00");
    clean();
    const std::vector<int> before = bytes(42, 0, 0);
    struct {
        const char *start;
        const char *end;
        const char *rest;
    } cases[] = {
        {"25:00", "26:00", "cfg_42_1_0_2=08:00&cfg_42_255_0_2=12:00"},
        {"7:75", "9:00", "cfg_42_1_0_2=08:00&cfg_42_255_0_2=12:00"},
        {"", "", "cfg_42_1_0_2=24:00&cfg_42_255_0_2=12:00"},
        {"13:00", "17:00", "cfg_42_1_0_2=08:00&cfg_42_255_0_2=99"},
    };
    for (const auto &c : cases) {
        error_log_purge(log_);
        post_times(c.start, c.end, c.rest);
        EXPECT_EQ(bytes(42, 0, 0), before) << c.start << " " << c.rest;
        EXPECT_EQ(slots(3), range(32, 47));
        EXPECT_TRUE(dirty().empty()) << c.start << " " << c.rest;
        EXPECT_EQ(log_->count, 1) << c.start << " " << c.rest;
    }
}

TEST_F(TimerEditors, AnUnchangedDayIsNotSentAgain)
{
    post_times("08:00", "12:00");
    clean();
    post_times("", "", "cfg_42_1_0_2=08:00&cfg_42_255_0_2=12:00");
    EXPECT_EQ(slots(0), range(32, 47));
    EXPECT_TRUE(dirty().empty());
}

TEST_F(TimerEditors, GroupsWithoutFunctionsWaitForTheAddButton)
{
    std::memcpy(cfgdata_bytes(pool_timer_record(pool__, 42, 0, 0)), "<i>Night", 9);
    std::string html = editor();
    EXPECT_NE(html.find("&lt;i&gt;Night (1)"), std::string::npos);
    EXPECT_EQ(html.find("<i>Night"), std::string::npos);
    // Group 1 (record 0 has object 1) is listed; the others have none.
    EXPECT_NE(html.find("edit_grp_0"), std::string::npos);
    EXPECT_EQ(html.find("edit_grp_1\""), std::string::npos);
    EXPECT_NE(html.find("add_group"), std::string::npos);
    // The add button opens the first group without functions.
    timer_group_select(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(1)));
    html = editor();
    EXPECT_NE(html.find("cfg_42_253_1_2"), std::string::npos);
    EXPECT_EQ(html.find("edit_grp_0"), std::string::npos);
    EXPECT_NE(html.find("close_grp_1"), std::string::npos);
    // Every record in use: the list says there are no timers to add.
    for (int t = 0; t < editor_kit::pool_value(pool__, "#tmr"); ++t)
        set_byte(t, 26, 1);
    nav_var("tmr_group_active", "-1");
    html = editor();
    EXPECT_EQ(html.find("add_group"), std::string::npos);
}

TEST_F(TimerEditors, AddingAndRemovingFunctions)
{
    set_byte(0, 35, 3);
    set_byte(0, 13, 0x1F);
    clean();
    // Record 5 (its own group, no object) joins group 0 with its settings.
    timer_function_add(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(5 << 16 | 0)));
    std::vector<int> r = bytes(42, 0, 5);
    EXPECT_EQ(r[37], 0);
    EXPECT_EQ(r[13], 0x1F);
    EXPECT_EQ(r[26], 0);
    EXPECT_EQ(r[35], 0);
    EXPECT_EQ(dirty(), std::vector<std::string>{"42,0,5"});
    // Taken meanwhile: a message, nothing changes.
    clean();
    error_log_purge(log_);
    timer_function_add(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(5 << 16 | 0)));
    EXPECT_EQ(bytes(42, 0, 5), r);
    EXPECT_TRUE(dirty().empty());
    EXPECT_EQ(log_->count, 1);
    // Removing moves the record to the group given, as a free function.
    set_byte(5, 26, 2);
    timer_function_remove(nav_, reinterpret_cast<void *>(static_cast<std::intptr_t>(5 << 16 | 9)));
    r = bytes(42, 0, 5);
    EXPECT_EQ(r[0], '-');
    EXPECT_EQ(r[26], 0);
    EXPECT_EQ(r[37], 9);
    EXPECT_EQ(r[38], 0);
}

TEST_F(TimerEditors, WakeUpTimeSetsOneHourAndOneMinuteBit)
{
    session_pool_of(MODEL_WITH_WAKEUP, admin_);
    const std::string html = build([&] { return wakeup_editor(page_, reg_); });
    EXPECT_NE(html.find("cfg_50_6_1_0"), std::string::npos);
    // Factory record: no bits, shown as 00:00.
    EXPECT_NE(html.find("value=\"00:00\""), std::string::npos);
    post("cfg_50_6_1_0=07:30");
    std::vector<int> r = bytes(50, 6, 1);
    ASSERT_GE(r.size(), 13u);
    // Hour 7: bit 7 of byte 3; minute 30: bit 6 of byte 11 - 3.
    EXPECT_EQ(std::vector<int>(r.begin() + 1, r.begin() + 12),
              (std::vector<int>{0, 0, 0x80, 0, 0, 0, 0, 0x40, 0, 0, 0}));
    EXPECT_EQ(r[0], 1);
    for (const char *bad : {"24:00", "25:00", "7:75", "1:2:3"}) {
        error_log_purge(log_);
        clean();
        build([&] { return wakeup_editor(page_, reg_); });
        post((std::string("cfg_50_6_1_0=") + bad).c_str());
        EXPECT_EQ(bytes(50, 6, 1), r) << bad;
        EXPECT_TRUE(dirty().empty()) << bad;
        EXPECT_EQ(log_->count, 1) << bad;
    }
}

TEST_F(TimerEditors, WakeUpRowsFollowThePhoneRight)
{
    // Rows are named after their subscribers (display texts of unnamed
    // ones); Anna holds 12 and 15, which has no phone here.
    const struct {
        user_object *user;
        std::vector<std::string> rows;
        std::vector<std::string> times; // the time fields, by subscriber offset
    } cases[] = {
        {admin_, {"11", "12", "13"}, {"cfg_50_6_1_0", "cfg_50_6_2_0", "cfg_50_6_3_0"}},
        {anna_, {"12"}, {"cfg_50_6_2_0"}},
    };
    static const std::regex time_field("name=\"(cfg_50_6_\\d+_0)\"");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user->name);
        session_pool_of(MODEL_WITH_WAKEUP, c.user);
        const std::string html = build([&] { return wakeup_editor(page_, reg_); });
        std::vector<std::string> rows;
        for (const visual_table_row *row : *visual_table_rows(last_))
            rows.emplace_back(row->name ? row->name : "");
        EXPECT_EQ(rows, c.rows);
        std::vector<std::string> times;
        for (std::sregex_iterator it(html.begin(), html.end(), time_field), end; it != end; ++it)
            times.push_back((*it)[1]);
        EXPECT_EQ(times, c.times);
    }
}

TEST_F(TimerEditors, AWakeUpRowIsCopiedIntoTheChosenRows)
{
    session_pool_of(MODEL_WITH_WAKEUP, admin_);
    // Extension 11 (offset 1): active, 07:30 on Mondays, checked in.
    build([&] { return wakeup_editor(page_, reg_); });
    post("cfg_50_5_1=1&cfg_50_6_1_0=07:30&cfg_50_6_1_1=1");
    pool_set_byte(pool__, 50, 4, 1, 1, 0);
    clean();
    nav_var("vtab_c_profi_wakeup", "0");
    std::vector<std::string> listed;
    for (const auto &[value, text] :
         select_options(build([&] { return wakeup_editor(page_, reg_); }), "vt_lb_profi_wakeup"))
        listed.push_back(value + " " + text);
    EXPECT_EQ(listed, (std::vector<std::string>{"1 12", "2 13"}));
    // Every column ticked, into the row of 13 (offset 3).
    post(
        "vt_lb_d_profi_wakeup=%7C2%7C&vt_cb_1_profi_wakeup=on&vt_cb_2_profi_wakeup=on&vt_cb_3_profi_wakeup=on"
        "&vt_cb_4_profi_wakeup=on&vt_cb_5_profi_wakeup=on&profi_wakeup=D");
    std::vector<int> copied = bytes(50, 6, 1);
    copied.at(0) = 3;
    EXPECT_EQ(bytes(50, 6, 3), copied);
    EXPECT_EQ(bytes(50, 5, 3).at(0), 1);
    // The check-in state is the PBX's; the row of 12 was not chosen.
    std::vector<std::string> changed = dirty();
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"50,5,3", "50,6,3", "50,7,3"}));
}

} // namespace

// The ring-buffer figures of the call-billing job function and the
// variables and handlers of a new navigator.
#include "server/apps/wsx_bill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "server/base/variables.h"
#include "server/records/bill_db.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_extra_db.h"

namespace
{

TEST(BillRingBuffer, FiguresFromKwG)
{
    // The level is the second number after "G=" and the size the third, so "G=5,120,500" gives 120
    // and 500. A missing number yields -1 and a missing value -2, each figure on its own:
    // "G=5,120" has level 120 but size -1. With the argument flag set the level is 0 whatever the
    // value holds.
    struct {
        const char *value;
        bool argument;
        int size, level;
    } const cases[] = {
        {"G=5,120,500", false, 500, 120}, {"G=5,120,500", true, 500, 0}, {nullptr, false, -2, -2},
        {nullptr, true, -2, 0},           {"G", false, -1, -1},          {"G", true, -1, 0},
        {"G=5,120", false, -1, 120},      {"G=5", false, -1, -1},        {"G=", false, -1, -1},
    };
    for (const auto &c : cases) {
        // No row expects 99, so an output the function failed to write would be noticed.
        int size = 99, level = 99;
        bill_fill_from_kw_g(c.value, c.argument, &size, &level);
        EXPECT_EQ(size, c.size) << (c.value ? c.value : "none") << c.argument;
        EXPECT_EQ(level, c.level) << (c.value ? c.value : "none") << c.argument;
    }
}

} // namespace

namespace
{

namespace fs = std::filesystem;

TEST(BillNavigator, VariablesAndHandlers)
{
    // The process id in the name keeps test runs going on at the same time from sharing a database
    // file.
    const fs::path file = fs::temp_directory_path() / ("wsx_bill_test." + std::to_string(getpid()) + ".db");
    // A file left by an earlier run with the same id would otherwise be opened with its old
    // contents.
    fs::remove(file);
    databases = db_manager_new();
    ASSERT_NE(db_open(databases, "bill", file.c_str(), bill_db_upgrade), nullptr);
    // Both editions run against the same open database, each with a session and navigator of its
    // own. The edition is set before bill_navigator_setup, whose choice of calc_mode depends on
    // it.
    for (int edition : {1, 2}) {
        SCOPED_TRACE(edition);
        oem_variant = edition;
        session_object *session = session_object_new();
        navigator_object *nav = navigator_new();
        nav->session = session;
        bill_navigator_setup(nav);
        EXPECT_EQ(variables_get_int(nav->vars, "use_pb"), 1);
        EXPECT_STREQ(variables_get(nav->vars, "bill_arch"), "stdbill");
        // Edition 2 has no cost calculation: durations from the start.
        if (edition == 2)
            EXPECT_STREQ(variables_get(nav->vars, "calc_mode"), "1");
        else
            EXPECT_EQ(variables_get(nav->vars, "calc_mode"), nullptr);
        for (const char *name : {"vh_bill", "vh_filter", "vh_filter_users", "vh_filter_inout", "vh_archives",
                                 "vh_jumper", "vh_stat_prog_detail", "vh_meta", "vh_objects"})
            EXPECT_NE(vh_find(nav, name), nullptr) << name;
        EXPECT_EQ(variables_get_int(vh_find(nav, "vh_bill")->vars, "limit_offset"), -1);
        // The archive list is loaded; the pages are there.
        EXPECT_EQ(vh_find(nav, "vh_archives")->rows->size(), 2u);
        EXPECT_NE(navigator_find(nav, "top"), nullptr);
        EXPECT_NE(navigator_find(nav, "page_bill_print_html"), nullptr);
        // The navigator goes first because it still points to the session.
        navigator_free(nav);
        session_object_free(session);
    }
    // Both globals outlive this test, so edition 2 and the pointer to the freed manager must not
    // be left to tests that run later in the same process.
    oem_variant = 1;
    db_manager_free(databases);
    databases = nullptr;
    fs::remove(file);
}

} // namespace

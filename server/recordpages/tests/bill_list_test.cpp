// The call-billing record list's window, the statistics' sums, the time
// texts of filter rows and buttons, and the rights of the pane actions.
#include "server/recordpages/bill_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "server/apps/wsx_bill.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/recordpages/bill_panes.h"
#include "server/recordpages/bill_print.h"
#include "server/records/bill_db.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"

namespace
{

// The interface language for one scope (SOCK_LNG, when set, would win).
struct language_scope {
    // The language to go back to, "de" if none was set.
    std::string saved;
    // After the constructor this just tells whether the variable was set: unsetenv may invalidate
    // the text it points to, so env_saved keeps a copy. env_saved is built from env and has to
    // stay declared after it.
    const char *env;
    std::string env_saved;
    explicit language_scope(const char *language)
        : saved(ini_get("variant:lng", "de")), env(std::getenv("SOCK_LNG")), env_saved(env ? env : "")
    {
        unsetenv("SOCK_LNG");
        ini_set("variant:lng", language);
    }
    ~language_scope()
    {
        // The destructor also runs when a fatal assertion leaves the test early, so the next test
        // finds its language and environment unchanged.
        ini_set("variant:lng", saved.c_str());
        if (env)
            setenv("SOCK_LNG", env_saved.c_str(), 1);
    }
};

TEST(BillTexts, DurationsPeriodsMonthsAndInlinedValues)
{
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5. Hours go on past 24 and may take three digits, as in
    // 360000 / 3600 = 100; a negative duration is shown as zero.
    struct {
        long long seconds;
        const char *text;
    } const durations[] = {{0, "00:00:00"}, {3725, "01:02:05"}, {360000, "100:00:00"}, {-5, "00:00:00"}};
    for (const auto &c : durations)
        EXPECT_EQ(bill_hms(c.seconds), c.text) << c.seconds;

    // Every period ends at the last second of its last day.
    struct {
        // A day of 0 means the whole month, a month of 0 the whole year. The last day follows the
        // calendar: February 2008 ends on the 29th because it is a leap year.
        int year, month, day;
        const char *from, *to;
    } const periods[] = {
        {2009, 3, 14, "2009-03-14 00:00:00", "2009-03-14 23:59:59"},
        {2009, 3, 0, "2009-03-01 00:00:00", "2009-03-31 23:59:59"},
        {2008, 2, 0, "2008-02-01 00:00:00", "2008-02-29 23:59:59"},
        {2009, 0, 0, "2009-01-01 00:00:00", "2009-12-31 23:59:59"},
    };
    for (const auto &c : periods) {
        std::string from, to;
        bill_period(c.year, c.month, c.day, &from, &to);
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
    }

    // The text must be four digits, a hyphen and a month from 01 to 12, with nothing after it. The
    // trailing apostrophe and the missing text are refused like any other mismatch.
    struct {
        const char *text;
        bool month;
    } const months[] = {{"2008-02", true},  {"2008-12", true},   {"2008-13", false},  {"2008-00", false},
                        {"2008-2", false},  {"2008-02'", false}, {"08-02-01", false}, {"", false},
                        {"2008x02", false}, {nullptr, false}};
    for (const auto &c : months)
        EXPECT_EQ(bill_is_month(c.text), c.month) << (c.text ? c.text : "none");

    // Texts are quoted by the engine; a "?" inside a value stays as it is.
    EXPECT_EQ(bill_inline_values(
                  "user IN (?,?) AND number LIKE ? ESCAPE '\\'",
                  {bill_value::of(11LL), bill_value::of(12LL), bill_value::of(std::string("0'3?%"))}),
              "user IN (11,12) AND number LIKE '0''3?%' ESCAPE '\\'");
    // No condition stays no condition, with nothing added around it.
    EXPECT_EQ(bill_inline_values("", {}), "");
}

// Costs are written with a decimal comma in every language but English;
// the CSV export always takes a comma.
TEST(BillTexts, AmountsInThePageLanguagesNumberFormat)
{
    // Amounts are rounded to two decimals, so 0.006 gives 0,01 and 12.346 gives 12.35, and
    // thousands are not grouped. A comma argument of 1 or 0 overrides the language: 1234.5 in
    // English still becomes 1234,50.
    struct {
        const char *language;
        double value;
        int comma; // -1: the language's
        const char *text;
    } const cases[] = {
        {"de", 150, -1, "150,00"},  {"en", 150, -1, "150.00"},    {"it", 1.5, -1, "1,50"},
        {"de", 0.006, -1, "0,01"},  {"en", 1234.5, 1, "1234,50"}, {"de", -2.25, -1, "-2,25"},
        {"de", 12.346, 0, "12.35"},
    };
    for (const auto &c : cases) {
        // The language is read when the amount is written, so the scope has to open before the
        // call. It closes at the end of each pass.
        const language_scope scope(c.language);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.comma < 0 ? bill_amount(c.value) : bill_amount(c.value, c.comma), c.text);
    }
}

namespace fs = std::filesystem;

// Tests start with an empty bill database and the administrator logged in. The configuration is
// not set up here: a test that needs cfg_pools creates it, frees it and sets it back to null
// itself, because TearDown leaves it alone.
class BillList : public ::testing::Test
{
  protected:
    fs::path file;
    sqlite3 *db = nullptr;
    session_object *session = nullptr;
    navigator_object *nav = nullptr;

    void SetUp() override
    {
        file = fs::temp_directory_path() / ("bill_list_test." + std::to_string(getpid()) + ".db");
        fs::remove(file);
        databases = db_manager_new();
        db = db_open(databases, "bill", file.c_str(), bill_db_upgrade);
        ASSERT_NE(db, nullptr);
        web_users = user_manager_new(nullptr);
        user_set_password(user_manager_add(web_users, "admin", nullptr), "pw");
        user_object *anna = user_manager_add(web_users, "anna", nullptr);
        user_set_password(anna, "pw");
        // anna may use the billing pages but is no administrator, which is the difference the
        // tests of the actions rely on.
        variables_set(anna->rights, "bill", "1");
        // Comes last, because the login needs the users and the navigator's handlers need the open
        // database.
        login("admin");
    }
    void TearDown() override
    {
        // The navigator points to the session and its handlers use the database, so the order here
        // is navigator, session, users, database and then the file.
        navigator_free(nav);
        session_object_free(session);
        user_manager_free(web_users);
        web_users = nullptr;
        db_manager_free(databases);
        databases = nullptr;
        fs::remove(file);
    }

    void login(const char *name)
    {
        if (nav)
            navigator_free(nav);
        if (session)
            session_object_free(session);
        session = session_object_new();
        variables_set(session->vars, "user", name);
        login_session(web_users, session, "pw");
        nav = navigator_new();
        nav->session = session;
        // Sets up the handlers the tests look up by name, such as vh_bill, vh_jumper and
        // vh_filter_time. They belong to this navigator, so a pointer to one is no longer valid
        // after the next login().
        bill_navigator_setup(nav);
    }

    // A failed ASSERT leaves this helper but not the test that called it; the test goes on and is
    // reported as failed.
    void exec(const std::string &sql)
    {
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    // Returns the first column of the first row. No row and a statement that does not compile both
    // give an empty string, so compare with a value that is not empty. The column must not be
    // NULL, as a string cannot be assigned from a null pointer.
    std::string scalar(const std::string &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        // Also right after a failed prepare: stmt is then null, and sqlite3_finalize does nothing
        // with null.
        sqlite3_finalize(stmt);
        return out;
    }

    // Renders in two steps, from the widget to a tree and from the tree to text. The text is
    // copied before its buffer is freed; the widget stays with its owner, the registry or a group.
    std::string html(visual_object *widget)
    {
        html_object *tree = visual_object_render(widget);
        safestring *out = safestring_new(1024, 1024);
        html_render(tree, out);
        std::string text = safestring_cstr(out);
        safestring_free(out);
        html_free(tree);
        return text;
    }

    // Looked up at each call, since login() replaces the navigator and its pages.
    navigator_page *top() { return navigator_find(nav, "top"); }
};

TEST_F(BillList, WindowOfRecordsAndMonthRows)
{
    struct {
        const char *what;
        int months, per_month, rows;
        // The window shows the end of the list, so offset + shown = total in each case: 15 + 10 =
        // 25. With 14 months one of the ten rows goes to the month links, which leaves 9 records
        // from offset 5 on.
        int offset, shown, total;
    } const cases[] = {
        {"25 records in 3 months", 3, 0, 10, 15, 10, 25},
        {"14 months take one row", 14, 1, 10, 5, 9, 14},
        {"no record", 0, 0, 10, 0, 0, 0},
        {"fewer records than rows", 1, 4, 10, 0, 4, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one database, so each starts by emptying the table.
        exec("delete from stdbill");
        int id = 0;
        for (int m = 0; m < c.months; ++m) {
            // A per_month of 0 stands for an uneven spread: 5 records in the first month and 10 in
            // each later one, so three months hold 5 + 10 + 10 = 25.
            const int count = c.per_month ? c.per_month : (m == 0 ? 5 : 10);
            for (int i = 0; i < count; ++i) {
                char time[40];
                // Months run on from January 2007: m = 13 gives 2007 + 1 and 13 % 12 + 1, which is
                // 2008-02. With at most ten records a month the day stays valid.
                std::snprintf(time, sizeof time, "%.4i-%.2i-%.2i 10:00:00", 2007 + m / 12, m % 12 + 1, i + 1);
                exec("insert into stdbill (id, time, user, costs) values (" + std::to_string(++id) + ", '" +
                     time + "', 11, 0.5)");
            }
        }
        // Puts the window back to the end; the navigator and its variables are shared by the
        // cases.
        variables_set_int(nav->vars, "skip_count", 0);
        visual_object *list = bill_record_list(top(), nav->registry, "tabcell", c.rows);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(variables_get_int(vh_find(nav, "vh_bill")->vars, "limit_offset"), c.offset);
        EXPECT_EQ(static_cast<int>(vh_find(nav, "vh_bill")->rows->size()), c.shown);
        // The count is that of all records, not of those in the window.
        EXPECT_EQ(variables_get_int(nav->vars, "count"), c.total);
        EXPECT_EQ(static_cast<int>(vh_find(nav, "vh_jumper")->rows->size()), c.months);
        // The end link is selected: the window is at the end.
        EXPECT_NE(html(list).find("bingosel\"><input type=\"hidden\" name=\"to_end\""), std::string::npos);
        // Drops the widgets of this case before the next one builds its own in the same registry.
        visual_registry_clear(nav->registry);
    }
}

TEST_F(BillList, SumsAreExactOverManyRecords)
{
    // One transaction for all inserts; otherwise each of the 100000 would be committed to the file
    // on its own, which is very slow.
    exec("begin");
    for (int i = 0; i < 100000; ++i)
        exec("insert into stdbill (id, time, user, line, lineno, costs, duration, project_id) values (" +
             std::to_string(i) + ", '2009-01-01 00:00:00', " + std::to_string(11 + i % 3) +
             ", '1', 1, 0.01, 1, 0)");
    exec("commit");
    // The sum in the page language's number format.
    for (const auto &[language, sum] : {std::pair{"en", "1000.00 "}, std::pair{"de", "1000,00 "}}) {
        const language_scope scope(language);
        // The total must be the same whichever way the records are grouped. By user, kind 0, it
        // has to add up three bars of 33334, 33333 and 33333 records; line and project are the
        // same in all records. 0.01 has no exact binary form, so errors could build up over the
        // sum.
        for (int kind : {0, 1, 2}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(kind));
            variables_set_int(nav->vars, "skip_count", 0);
            const std::string text = html(bill_comparison_chart(top(), nav->registry, "tabcell", -100, kind));
            EXPECT_NE(text.find(std::string("textb\">") + sum), std::string::npos)
                << text.substr(text.size() - 600);
            // Counts the records behind the bars, not the bars.
            EXPECT_EQ(variables_get_int(nav->vars, "count"), 100000);
        }
    }
    // Durations: 100000 seconds as hours beyond a day.
    variables_set_int(nav->vars, "calc_mode", 1);
    const std::string text = html(bill_comparison_chart(top(), nav->registry, "tabcell", -100, 0));
    EXPECT_NE(text.find("textb\">27:46:40"), std::string::npos);
}

// Bars are labelled by what the records hold: a project text as it is, a
// project number as a number ("-" for none), a line the configuration does
// not name (none is loaded here) by the record's line text or number.
TEST_F(BillList, ComparisonLabelsShowProjectsAndLines)
{
    exec("insert into stdbill (id, time, user, line, lineno, costs, duration, project_id) values "
         "(1, '2009-01-01 00:00:00', 11, 'Amt1', 1, 1.5, 90, 'Alpha'), "
         "(2, '2009-01-01 00:00:00', 11, '', 2, 1, 10, '0042'), "
         "(3, '2009-01-01 00:00:00', 12, 'Amt1', 1, 2, 20, ''), "
         "(4, '2009-01-01 00:00:00', 12, '', 2, 2, 20, '0')");
    // Kind 2 groups by project: '0042' is shown as 42, while the empty text and '0' both become
    // "-". Kind 1 groups by line: records 1 and 3 have the text Amt1, the other two have none and
    // show their number 2.
    const struct {
        int kind;
        std::vector<std::string> labels, absent;
    } cases[] = {
        {2, {"Alpha", "42", "-"}, {"0042"}},
        {1, {"Amt1", "2"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        variables_set_int(nav->vars, "skip_count", 0);
        const std::string text = html(bill_comparison_chart(top(), nav->registry, "tabcell", -100, c.kind));
        // A bar's label is the text of its first cell.
        for (const std::string &label : c.labels)
            EXPECT_NE(text.find("\">" + label + "\n"), std::string::npos) << label << "\n" << text;
        // The number has to replace the stored text, so 0042 must not appear as a label of its
        // own.
        for (const std::string &label : c.absent)
            EXPECT_EQ(text.find("\">" + label + "\n"), std::string::npos) << label;
        visual_registry_clear(nav->registry);
    }
}

TEST_F(BillList, TimeFilterRowTexts)
{
    // A range of whole days gets a short text: a full year, a full month, one day, or first and
    // last day. An end at 23:59:00 counts as the end of the day like 23:59:59. A start at 08:00
    // fits none of these and needs two calendars, and so does a row being edited, even for a full
    // year. The month appears here as its text key, month_name_2.
    struct {
        const char *p1, *p2;
        bool edit;
        const char *text; // none: two calendars
    } const cases[] = {
        {"2009-01-01 00:00:00", "2009-12-31 23:59:59", false, "2009"},
        {"2009-01-01 00:00:00", "2009-12-31 23:59:00", false, "2009"},
        {"2008-02-01 00:00:00", "2008-02-29 23:59:59", false, "month_name_2 2008"},
        {"2009-03-14 00:00:00", "2009-03-14 23:59:59", false, "14.03.2009"},
        {"2009-03-14 00:00:00", "2009-03-16 23:59:59", false, "14.03.2009 - 16.03.2009"},
        {"2009-03-14 08:00:00", "2009-03-14 23:59:59", false, nullptr},
        {"2009-01-01 00:00:00", "2009-12-31 23:59:59", true, nullptr},
    };
    db_value_handler *handler = vh_find(nav, "vh_filter_time");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.p1) + " " + c.p2);
        // The row is added in memory and has no counterpart in the table; its state decides
        // between text and calendars.
        dbvh_row *row = dbvh_add_row(handler, c.edit ? DBVH_EDIT : DBVH_CLEAN);
        variables_set(row->values, "p1", c.p1);
        variables_set(row->values, "p2", c.p2);
        visuals_box *group = visuals_box_new();
        filter_time_row_render(row, nav, group);
        EXPECT_NE(visuals_box_find(group, "active"), nullptr);
        if (c.text) {
            ASSERT_NE(visuals_box_find(group, "p1"), nullptr);
            // The short text stands in p1 for both ends, so there must be no p2 beside it.
            EXPECT_EQ(visuals_box_find(group, "p2"), nullptr);
            // The ">" ties the match to the start of the text: without it "2009" would also be
            // found at the end of a date.
            EXPECT_NE(html(visuals_box_find(group, "p1")).find(std::string(">") + c.text), std::string::npos);
        } else {
            EXPECT_NE(visuals_box_find(group, "p1"), nullptr);
            EXPECT_NE(visuals_box_find(group, "p2"), nullptr);
        }
        // The group goes before the row it was rendered from. Removing the row leaves the handler
        // empty for the next case.
        visuals_box_free(group);
        dbvh_remove_row(row);
    }
}

TEST_F(BillList, ActionsOfAdministratorsAreRefusedToOthers)
{
    exec("insert into stdbill (id, time, user) values (1, '2009-01-01 00:00:00', 11)");
    login("anna");
    // The refusal gives no result to check, so the test looks at the table. The same holds for the
    // new row and the move below.
    bill_delete_records_click(nav, nullptr);
    EXPECT_EQ(scalar("select count(*) from stdbill"), "1");
    archive_new_row(nav, nullptr);
    // The two archives a new database starts with; an accepted call would have added a third row.
    EXPECT_EQ(vh_find(nav, "vh_archives")->rows->size(), 2u);
    // Stands in for a row picked on the page. It belongs to no handler, so its values are freed by
    // hand below.
    dbvh_row fake{};
    fake.values = variables_new();
    variables_set(fake.values, "tablename", "trash");
    archive_move_click(nav, &fake);
    EXPECT_EQ(scalar("select count(*) from trash"), "0");
    variables_set(fake.values, "archivename", "mine");
    // Calling the insert directly shows that it checks the right itself: a user who gets past the
    // refused new row still cannot create an archive.
    EXPECT_EQ(archive_insert(vh_find(nav, "vh_archives"), &fake), 0);
    EXPECT_EQ(scalar("select count(*) from archive"), "2");
    variables_free(fake.values);

    // A filter row is written with the session's user, whatever it says.
    db_value_handler *numbers = vh_find(nav, "vh_filter_number");
    filter_number_new_row(nav, nullptr);
    ASSERT_EQ(numbers->rows->size(), 1u);
    dbvh_row *row = numbers->rows->front();
    // Plays a form that sends another user's name. The owner stored must still be anna.
    variables_set(row->values, "owner", "admin");
    variables_set(row->values, "p1", "030");
    // The row is confirmed first and then written by the commit of its handler.
    dbvh_row_confirm(row);
    dbvh_commit_rows(numbers);
    EXPECT_EQ(scalar("select owner || '|' || p1 from filter"), "anna|030");

    // The administrator may.
    login("admin");
    // anna's filter for 030 is still stored. It does not narrow what the administrator deletes, so
    // the one record goes although its number does not match.
    bill_delete_records_click(nav, nullptr);
    EXPECT_EQ(scalar("select count(*) from stdbill"), "0");
}

TEST_F(BillList, UserBoxOffersTheExtensionsTheUserHoldsPhoneFor)
{
    cfg_pools = cfgpool_manager_new();
    cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    local->description = pbx_description_new();
    local->description->first_subscriber = 11;
    local->description->subscriber_count = 10;
    local->description->subscriber_kinds[3] = 32768; // subscriber 14 is not in use
    variables_set(user_manager_find(web_users, "anna")->rights, "phone", "#11#12#");
    // Walks the choices the way a box does: position starts at -1, each call moves to the next
    // one, and false ends the list. The result lists the positions on offer.
    auto offered = [&](bool loaded) {
        local->loaded = loaded ? 1 : 0;
        std::string out;
        bingobox_entry entry{};
        entry.position = -1;
        for (;;) {
            // Has to be cleared before each call, or one unavailable choice would hide those after
            // it.
            entry.unavailable = 0;
            if (!bill_user_options(&entry, nav, nav))
                break;
            if (!entry.unavailable)
                out += std::to_string(entry.position) + " ";
        }
        return out;
    };
    // Position 0 is extension 11. anna gets 11 and 12, the administrator all but position 3, which
    // is 14. Without a loaded configuration nothing is offered, not even the extensions she holds.
    struct {
        const char *user;
        bool loaded;
        const char *entries;
    } const cases[] = {
        {"anna", true, "0 1 "},
        {"admin", true, "0 1 2 4 5 6 7 8 9 "}, // every extension in use
        {"anna", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        login(c.user);
        EXPECT_EQ(offered(c.loaded), c.entries);
    }
    // TearDown does not free the configuration, and later tests count on finding none.
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
}

// The line column names every record's line: the name the record
// brought, its line text, what the configuration calls the line now, or
// the line's index.
TEST_F(BillList, RecordListNamesEveryLine)
{
    // Each record lacks one source more than the one before: 1 has a name, 2 a line text, 3 just
    // an index the configuration knows, and 4 an index it does not know.
    exec("insert into stdbill (id, time, user, line, lineno, linename, costs) values "
         "(1, '2009-01-01 10:00:00', 11, '0301', 1, 'Main', 1), "
         "(2, '2009-01-01 11:00:00', 11, '0302', 2, '', 1), "
         "(3, '2009-01-01 12:00:00', 11, '', 3, '', 1), "
         "(4, '2009-01-01 13:00:00', 11, '', 4, '', 1)");
    cfg_pools = cfgpool_manager_new();
    cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    local->description = pbx_description_new();
    local->loaded = 1;
    // The number of line slots; slot 3, filled below, has to lie within it.
    variables_set_int(local->pbx_values, "#lines", 8);
    // A line is a block of raw bytes with fields at fixed offsets. The size passed to snprintf is
    // the field length plus one for the closing zero.
    std::uint8_t *line = local->description->lines[3];
    std::snprintf(reinterpret_cast<char *>(line + LINE_NUMBER), LINE_NUMBER_LENGTH + 1, "%s", "0303");
    line[LINE_IN_USE] = 1;
    // Ties the slot to record 3 through its lineno of 3, so that record is shown as 0303.
    line[LINE_INDEX] = 3;
    // Five rows are enough for the four records, so each label has to be in the output.
    const std::string list = html(bill_record_list(top(), nav->registry, "tabcell", 5));
    // The signs around the label make it the whole text of a cell; a bare "4" would be found in
    // many places.
    for (const char *label : {"Main", "0302", "0303", "4"})
        EXPECT_NE(list.find(std::string(">") + label + "<"), std::string::npos) << label << "\n" << list;
    visual_registry_clear(nav->registry);
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
}

// The record table and the panes keep each cell on one line and take the
// class the page passes; the line filter offers lines with their numbers.
TEST_F(BillList, TablesKeepCellsOnOneLineAndTheLineListShowsNumbers)
{
    // No record is inserted in this test, so the cells counted below are those of rows without a
    // record.
    const std::string list = html(bill_record_list(top(), nav->registry, "tabcell", 5));
    const std::size_t begin = list.find("name=\"bill_list\"");
    ASSERT_NE(begin, std::string::npos) << list;
    // Cuts the record table out of the page, from its name to its closing tag, to keep cells of
    // other tables out of the count.
    const std::string table = list.substr(begin, list.find("</table>", begin) - begin);
    // The records' cells keep their lines; the headings may wrap, so that
    // long ones (German) leave the columns room.
    const std::size_t records = table.find("<tr", table.find("<tr") + 1);
    ASSERT_NE(records, std::string::npos) << table;
    std::size_t headings = 0, cells = 0, nowrap = 0;
    for (std::size_t at = table.find("<td"); at != std::string::npos; at = table.find("<td", at + 1)) {
        const bool kept = table.compare(at, 10, "<td nowrap") == 0;
        // Cells before the second row belong to the headings and must not carry nowrap.
        if (at < records) {
            ++headings;
            EXPECT_FALSE(kept) << table.substr(at, 80);
            continue;
        }
        ++cells;
        nowrap += kept;
    }
    // Both counts must be above zero, or the comparison that follows would hold for a table
    // without any cells.
    EXPECT_GT(headings, 0u);
    EXPECT_GT(cells, 0u);
    EXPECT_EQ(nowrap, cells);
    visual_registry_clear(nav->registry);

    const std::string pane = html(bill_line_pane(top(), nav->registry, "vistableheader"));
    EXPECT_NE(pane.find("class=\"vistableheader\""), std::string::npos) << pane;
    visual_registry_clear(nav->registry);

    cfg_pools = cfgpool_manager_new();
    cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    local->description = pbx_description_new();
    local->loaded = 1;
    variables_set_int(local->pbx_values, "#lines", 8);
    // One slot of eight is filled, with number, name and index; the others are not in use and must
    // not be offered.
    std::uint8_t *line = local->description->lines[2];
    std::snprintf(reinterpret_cast<char *>(line + LINE_NUMBER), LINE_NUMBER_LENGTH + 1, "%s", "0301");
    std::snprintf(reinterpret_cast<char *>(line + LINE_NAME), LINE_NAME_LENGTH + 1, "%s", "Office");
    line[LINE_IN_USE] = 1;
    line[LINE_INDEX] = 2;
    visual_list_entry entry{};
    // The list is walked from -1 on, each call filling in the next entry until the result is
    // false.
    entry.counter = -1;
    std::string offered;
    while (bill_line_options(&entry, nullptr, nullptr))
        offered += std::to_string(entry.value) + ":" + entry.text + ";";
    // The value is the line's index, the text its number and name.
    EXPECT_EQ(offered, "2:0301 - Office;");
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
}

} // namespace

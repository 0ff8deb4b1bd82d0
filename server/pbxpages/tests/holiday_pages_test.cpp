// Tests the holiday calendars' iCalendar file (reading events into free
// slots of a calendar's year, the export and its round trip) and the
// holiday pages built for a session's pool.  The time zone is pinned to one
// with daylight saving: dates must not move with it.
#include "server/pbxpages/holiday_pages.h"
#include "server/webdata/user_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webdata/tests/session_login.h"

namespace
{

// Checks the calendar file at two levels. The IcsFile tests pass text and a vector of slots
// straight to the reader and look at the slot writes it returns, with no pool involved. The
// HolidayPages tests go through a session's pool: they fill slots, export them, upload files
// through the import page and compare the pool's bytes. In both, a slot is four bytes, first day
// and month, then last day and month, the latter two zero for a single day. The zone is set before
// the first test runs and stays for the whole program.
class PinnedZone : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        setenv("TZ", "Europe/Berlin", 1);
        // The C library takes over a changed TZ for certain only after this call.
        tzset();
    }
};
// The variable exists only to make the registration run during static initialization, before the
// tests start. The test framework owns the environment and deletes it.
const auto *const pinned = ::testing::AddGlobalTestEnvironment(new PinnedZone);

// The end is the day after the last one, as iCalendar has it: "20240101" to "20240102" is one day.
// An empty end or summary leaves its line out.
std::string event(const std::string &start, const std::string &end, const std::string &summary = "")
{
    std::string text = "BEGIN:VEVENT\r\n";
    if (!summary.empty())
        text += "SUMMARY:" + summary + "\r\n";
    text += "DTSTART;VALUE=DATE:" + start + "\r\n";
    if (!end.empty())
        text += "DTEND;VALUE=DATE:" + end + "\r\n";
    return text + "END:VEVENT\r\n";
}

std::string calendar(const std::string &events)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n";
}

TEST(IcsFile, LineDates)
{
    // A year is returned without its century, 2024 as 24. The colon inside the quoted zone name
    // must not be taken for the one before the date. The rejected lines have a digit too few, no
    // colon, month 13, 29 February in a common year, and a sign in place of a digit.
    struct date_case {
        const char *line;
        int ok, year, month, day;
    } cases[] = {
        {"DTSTART;VALUE=DATE:20240101", 1, 24, 1, 1},
        {"DTSTART:20241231T235959Z", 1, 24, 12, 31},
        {"DTSTART;TZID=\"Europe:Berlin\":20230630T090000", 1, 23, 6, 30},
        {"DTSTART:2024010", 0, 0, 0, 0},
        {"DTSTART 20240101", 0, 0, 0, 0},
        {"DTSTART:20241301", 0, 0, 0, 0},
        {"DTSTART:20230229", 0, 0, 0, 0},
        {"DTSTART:-0240101", 0, 0, 0, 0},
    };
    for (const date_case &c : cases) {
        SCOPED_TRACE(c.line);
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(ics_line_date(c.line, &y, &m, &d), c.ok);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
}

// read counts the events met in the file, stored those that got a slot; an event outside the
// calendar's year counts only for the first.
struct import_case {
    const char *what;
    std::string text;
    int year;
    int read, stored;
    std::vector<holiday_slot> slots; // the first slots after the import
};

// Events are cut to the year. 30 December 2023 up to, but not including, 3 January 2024 gives 1 to
// 2 January in 2024 and 30 to 31 December in 2023. With an end of 1 January 2024 the last day is
// 31 December, so nothing is left for 2024. The 26th and 27th of October 2024 last 49 hours in the
// pinned zone, so days must not be counted as 24 hours of local time.
TEST(IcsFile, EventsGoIntoTheCalendarsYear)
{
    const import_case cases[] = {
        {"one day", calendar(event("20240101", "20240102")), 2024, 1, 1, {{1, 1, 0, 0}}},
        {"over new year into 2024", calendar(event("20231230", "20240103")), 2024, 1, 1, {{1, 1, 2, 1}}},
        {"over new year into 2023", calendar(event("20231230", "20240103")), 2023, 1, 1, {{30, 12, 31, 12}}},
        {"ends before the year", calendar(event("20231230", "20240101")), 2024, 1, 0, {{0, 0, 0, 0}}},
        {"other year skipped, slot reused",
         calendar(event("20250101", "20250102") + event("20240501", "")),
         2024,
         2,
         1,
         {{1, 5, 0, 0}, {0, 0, 0, 0}}},
        {"date-time start, no end",
         calendar("BEGIN:VEVENT\r\nDTSTART:20240105T100000Z\r\nEND:VEVENT\r\n"),
         2024,
         1,
         1,
         {{5, 1, 0, 0}}},
        {"day of the clock change", calendar(event("20240331", "20240401")), 2024, 1, 1, {{31, 3, 0, 0}}},
        {"two days over the clock change",
         calendar(event("20241026", "20241028")),
         2024,
         1,
         1,
         {{26, 10, 27, 10}}},
        {"no start: nothing stored",
         calendar("BEGIN:VEVENT\r\nDTSTART:2024\r\nEND:VEVENT\r\n"),
         2024,
         1,
         0,
         {{0, 0, 0, 0}}},
        {"empty upload", "", 2024, 0, 0, {{0, 0, 0, 0}}},
        {"folded lines, lower-case names",
         "begin:vcalendar\r\nbegin:vevent\r\nsummary:Long\r\n  Day\r\ndtstart;value=date:2024\r\n 0"
         "601\nDtEnd;Value=Date:20240603\r\nend:vevent\r\n",
         2024,
         1,
         1,
         {{1, 6, 2, 6}}},
    };
    for (const import_case &c : cases) {
        SCOPED_TRACE(c.what);
        holiday_import_result r = holiday_ics_read(c.text, c.year, std::vector<holiday_slot>(4));
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.read, c.read);
        EXPECT_EQ(r.stored, c.stored);
        std::vector<holiday_slot> slots(4);
        // The reader only lists what is to be written; applying the list to empty slots shows the
        // calendar as it would become.
        for (const holiday_slot_write &w : r.writes)
            slots[static_cast<std::size_t>(w.slot)] = w.bytes;
        for (std::size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(slots[i], c.slots[i]) << i;
    }
}

TEST(IcsFile, NamesSlotsAndBounds)
{
    // Taken slots stay; events fill the free ones from the lowest.
    std::vector<holiday_slot> slots = {{1, 1, 0, 0}, {}, {3, 3, 0, 0}, {}};
    holiday_import_result r = holiday_ics_read(calendar(event("20240501", "", "F\xC3\xAAte\\, 1") +
                                                        "BEGIN:VEVENT\r\nSUMMARY:A\r\n"
                                                        "SUMMARY:B\r\nDTSTART:20240502\r\nEND:VEVENT\r\n" +
                                                        event("20240503", "")),
                                               2024, slots);
    // Asserted, since the two writes are indexed next.
    ASSERT_EQ(r.writes.size(), 2U);
    EXPECT_EQ(r.writes[0].slot, 1);
    // The UTF-8 pair C3 AA becomes the single byte EA, and the escaped comma loses its backslash.
    EXPECT_EQ(r.writes[0].name, "F\xEAte, 1");
    EXPECT_EQ(r.writes[1].slot, 3);
    EXPECT_EQ(r.writes[1].name, "AB"); // two summaries joined
    // The calendar is full at the third event: it is read, not stored.
    EXPECT_EQ(r.read, 3);
    EXPECT_EQ(r.stored, 2);

    const std::string many = [] {
        std::string text;
        // One line more than the limit, so the text exceeds it even without the calendar in front.
        for (int i = 0; i <= kIcsMaxLines; ++i)
            text += "X:1\n";
        return text;
    }();
    std::string folds = "SUMMARY:";
    for (int i = 0; i < 20; ++i)
        folds += "\r\n " + std::string(500, 'x');
    struct bad_case {
        const char *what;
        std::string text;
        int error, line;
    } bad[] = {
        {"long line", calendar(event("20240101", "")) + std::string(kIcsMaxLineLength + 1, 'x') + "\r\n",
         ICS_IMP_LONG_LINE, 7},
        {"long unfolded line", calendar(event("20240101", "")) + folds, ICS_IMP_LONG_LINE, 24},
        {"too many lines", calendar(event("20240101", "")) + many, ICS_IMP_TOO_MANY_LINES, kIcsMaxLines + 1},
    };
    for (const bad_case &c : bad) {
        SCOPED_TRACE(c.what);
        r = holiday_ics_read(c.text, 2024, std::vector<holiday_slot>(4));
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.line, c.line);
        // A good event precedes each bad line, yet nothing may be handed out for writing: a file
        // counts as a whole or not at all.
        EXPECT_TRUE(r.writes.empty());
        EXPECT_EQ(r.stored, 0);
    }
}

// Swaps the base fixture's users in as the global ones and gives the pool two calendars of eight
// empty slots. Tests start as the administrator and can change the user with login().
class HolidayPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        saved_users_ = web_users;
        web_users = users_;
        user_set_password(admin_, "secret-a");
        user_set_password(anna_, "secret-b");
        under_top_page();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        variables_set_int(pool__->pbx_features, "holiday", 1);
        variables_set_int(pool__->pbx_values, "#holiday", 8);
        // The years of the two calendars, 2024 and 2025. The import test relies on their being
        // different.
        pool_set_byte(pool__, 1, 12, 0, 24, 0);
        pool_set_byte(pool__, 1, 13, 0, 25, 0);
        const std::uint8_t zeros[4] = {};
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 8; ++s)
                pool_set_block(pool__, 73, c, s, zeros, 4, 0);
        // Comes after all the setup writes, so that dirty() reports only what the test itself
        // changes.
        clean();
        login("admin", "secret-a");
    }
    void TearDown() override
    {
        web_users = saved_users_;
        EditorTest::TearDown();
    }
    void login(const char *user, const char *password)
    {
        variables_set(session_->vars, "user", user);
        login_session(web_users, session_, password);
        ASSERT_NE(user_of_session(web_users, session_), nullptr);
    }
    // The import happens while the page is built: the calendar is chosen and the file's text put
    // into "upload_data" beforehand, and the HTML returned is that of the same build. The
    // calendar's number travels in the pointer argument.
    std::string upload(int calendar, const std::string &text)
    {
        holiday_select_calendar(nav_, reinterpret_cast<void *>(std::intptr_t{calendar}));
        safestring *data = safestring_new(256, 256);
        safestring_append_bytes(data, text.data(), text.size());
        variables_set_ss(nav_->vars, "upload_data", data);
        safestring_free(data);
        return page(profi_impexp_holiday_page);
    }
    std::string exported(int calendar)
    {
        variables_set_int(nav_->vars, "download_p1", calendar);
        safestring *out = safestring_new(256, 256);
        profi_impexp_holiday_download(page_, out);
        std::string text(safestring_cstr(out), out->length);
        safestring_free(out);
        return text;
    }
    // Writes the dates as a block, then the name through the setter of the page's own field. The
    // name is kept as the entry's extra text, beside the four date bytes.
    void holiday(int c, int s, holiday_slot b, const char *name)
    {
        pool_set_block(pool__, 73, c, s, b.data(), 4, 0);
        apply_part_setter(pool__, 73, c, s, 2, 0, 0, name, 4, holiday_field_set);
    }
    user_manager *saved_users_ = nullptr;
};

TEST_F(HolidayPages, ExportIsValidAndReadsBackUnchanged)
{
    // Each of the 80 characters takes two octets in UTF-8, 160 in all, so the summary has to be
    // folded. The comma, semicolon and backslash need escaping.
    const std::string long_name = "Sankt " + std::string(80, '\xE4') + ", Tag; \\";
    // Slots 1 and 3 are used and 0 and 2 left free, so that the later import shows the gaps
    // closing.
    holiday(0, 1, {24, 12, 26, 12}, "Christmas");
    holiday(0, 3, {31, 12, 0, 0}, long_name.c_str());
    holiday(1, 0, {1, 1, 0, 0}, "Other calendar");
    const std::string file = holiday_ics_export(pool__, 0, 1734048000); // 2024-12-13 00:00 UTC
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the file. The last day, 26 December, is written as an end on the 27th.
    EXPECT_EQ(file.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vextor//devezer//EN\r\n"
                         "X-WR-CALNAME;VALUE=TEXT:PBX Calendar\r\nMETHOD:PUBLISH\r\nBEGIN:VEVENT\r\n"
                         "UID:jxsuite-1@devezer\r\nSUMMARY:Christmas\r\nDTSTAMP:20241213T000000Z\r\n"
                         "DTSTART;VALUE=DATE:20241224\r\nDTEND;VALUE=DATE:20241227\r\n"
                         "CATEGORIES:PBX Holiday\r\nEND:VEVENT\r\n",
                         0),
              0U)
        << file;
    // The day after 31 December falls into the next year.
    EXPECT_NE(file.find("DTSTART;VALUE=DATE:20241231\r\nDTEND;VALUE=DATE:20250101\r\n"), std::string::npos);
    EXPECT_EQ(file.find("Other calendar"), std::string::npos);
    // The size is checked first, as the subtraction would wrap around for a shorter text.
    EXPECT_TRUE(file.size() >= 15 && file.compare(file.size() - 15, 15, "END:VCALENDAR\r\n") == 0);
    // Every line within 75 octets, UTF-8 sequences kept whole.
    for (std::size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) {
        EXPECT_LE(end - at, 75U) << file.substr(at, end - at);
        // The first octet of a line, after the space of a folded one, must not be of the form
        // 10xxxxxx; that would be the rest of a character split by the fold.
        EXPECT_NE(static_cast<unsigned char>(file[at + (file[at] == ' ' ? 1 : 0)]) & 0xC0, 0x80U);
    }
    EXPECT_NE(file.find("\\, Tag\\; \\\\"), std::string::npos);

    // Cleared and imported, the calendar is as before (slots compacted).
    holiday_clear_calendar(nav_, nullptr);
    // The null argument stands for calendar 0.
    EXPECT_EQ(bytes(73, 0, 1), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(73, 1, 0), (std::vector<int>{1, 1, 0, 0, 0})); // the other calendar stays
    const std::string html = upload(0, file);
    EXPECT_NE(html.find("text_ics_file_upload_result"), std::string::npos) << html;
    EXPECT_EQ(bytes(73, 0, 0), (std::vector<int>{24, 12, 26, 12, 0}));
    EXPECT_EQ(bytes(73, 0, 1), (std::vector<int>{31, 12, 0, 0, 0}));
    const cfg_data *named = cfgp_find(pool__, 73, 0, 1);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::string(named->extra), long_name);
    // The upload is used up by the import, so building the page again does not repeat it.
    EXPECT_EQ(nav_var("upload_data"), nullptr);
    // Exported again, only the slot numbers in the UIDs differ.
    std::string expected = file;
    // Old and new UID parts are both 10 characters long. The stamp stays equal because the same
    // time is passed.
    expected.replace(expected.find("jxsuite-1@"), 10, "jxsuite-0@");
    expected.replace(expected.find("jxsuite-3@"), 10, "jxsuite-1@");
    EXPECT_EQ(holiday_ics_export(pool__, 0, 1734048000), expected);
}

TEST_F(HolidayPages, ImportPageWritesOnlyWholeFiles)
{
    std::string html = page(profi_impexp_holiday_page);
    EXPECT_NE(html.find("text_ics_file_upload"), std::string::npos);
    EXPECT_EQ(html.find("ics_ok"), std::string::npos);

    html = upload(1, calendar(event("20240101", "") + event("20250301", "20250303", "Spring")) +
                         std::string(kIcsMaxLineLength + 1, 'x'));
    EXPECT_NE(html.find("text_ics_err_0x01"), std::string::npos);
    EXPECT_TRUE(dirty().empty());

    html = upload(1, calendar(event("20240101", "") + event("20250301", "20250303", "Spring")));
    EXPECT_NE(html.find("ics_ok"), std::string::npos);
    EXPECT_EQ(bytes(73, 1, 0), (std::vector<int>{1, 3, 2, 3, 0})); // calendar 1 is of 2025
    // The event of 2024 does not fit calendar 1 and takes no slot, so the one of 2025 went into
    // slot 0 and this one stays empty.
    EXPECT_EQ(bytes(73, 1, 1), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(73, 0, 0), (std::vector<int>{0, 0, 0, 0, 0}));

    login("anna", "secret-b");
    EXPECT_EQ(exported(1), "");
    // The import before has left changed entries; they must be cleared for the last check to speak
    // for this upload alone.
    clean();
    html = upload(0, calendar(event("20240101", "")));
    EXPECT_NE(html.find("text_holiday_admin_only"), std::string::npos);
    EXPECT_TRUE(dirty().empty());
}

TEST_F(HolidayPages, PageShowsBothCalendarsWithTheirTools)
{
    holiday(0, 2, {3, 10, 0, 0}, "Unity <b>");
    std::string html = page(profi_holiday_page);
    // cfg_73_1_7_2 is the name field of the second calendar's last slot, and cfg_1_13_0 that
    // calendar's year, so finding them shows that both tables are built to the end.
    for (const char *key :
         {"text_ul_cal", "text_dl_cal", "text_cl_cal", "text_cl_cal_cf", "filename=holiday.ics", "p1=1",
          "text_cal_from", "cfg_73_1_7_2", "cfg_1_13_0", "sloteven", "slotodd"})
        EXPECT_NE(html.find(key), std::string::npos) << key;
    EXPECT_EQ(html.find("Unity <b>"), std::string::npos); // names are shown as text
    EXPECT_NE(html.find("Unity &lt;b&gt;"), std::string::npos);
    EXPECT_STREQ(variables_get(session_->vars, "dl_for_task"), "jxset");
    reg_->print_mode = 1;
    html = page(profi_holiday_page);
    EXPECT_EQ(html.find("text_ul_cal"), std::string::npos);
}

} // namespace

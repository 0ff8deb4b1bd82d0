// The two yearly holiday calendars of the PBX: the expert page that edits
// them, the download of one calendar as the iCalendar file "holiday.ics"
// and the dialog page that imports such a file into one calendar.
//
// Dates are calendar arithmetic on yyyymmdd numbers, free of time zones
// and daylight saving; only the export's time stamp reads the clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct safestring;
struct visual_registry;

// Bounds of an uploaded calendar (its size is bounded by the web server's
// "server:max-post"); a line is one line of the file before unfolding, an
// unfolded line is bounded too.
constexpr std::size_t kIcsMaxLineLength = 1024;
constexpr std::size_t kIcsMaxUnfoldedLength = 8192;
constexpr int kIcsMaxLines = 100000;

// Reasons a file is refused; the page shows key "text_ics_err_0xNN".
enum ics_import_error : int {
    ICS_IMP_OK = 0,
    ICS_IMP_LONG_LINE = 1,     // a line over its bound
    ICS_IMP_TOO_MANY_LINES = 2 // more than kIcsMaxLines lines
};

// Slot bytes: start day, start month, end day, end month (start month 0:
// free; end month 0: one day).
using holiday_slot = std::array<std::uint8_t, 4>;

struct holiday_slot_write {
    int slot;
    holiday_slot bytes;
    std::string name; // Latin-1; empty: the name is left as it is
};

struct holiday_import_result {
    std::vector<holiday_slot_write> writes; // empty after an error
    int error = ICS_IMP_OK;
    int line = 0; // 1-based line of the file
    int read = 0;
    int stored = 0;
};

// The date of a DTSTART or DTEND line: the first eight characters of its
// value as year, month and day; the year is stored minus 2000.  0 when the
// line has no value or the value does not begin with a real date.
int ics_line_date(std::string_view line, int *year, int *month, int *day);

// Reads a whole iCalendar text into a calendar of the year (full year,
// e.g. 2024) whose slots hold the given bytes; events go on the lowest
// free slots.
holiday_import_result holiday_ics_read(const std::string &text, int year,
                                       const std::vector<holiday_slot> &slots);
// Writes the result into calendar c of the pool.
void holiday_ics_apply(cfg_pool *pool, int calendar, const holiday_import_result &result);
// Calendar c of the pool as an iCalendar text; stamp is the time of the
// export.
std::string holiday_ics_export(cfg_pool *pool, int calendar, std::time_t stamp);

void profi_holiday_page(navigator_page *page, visual_registry *registry);
void profi_holiday_posted(navigator_page *page);
void profi_impexp_holiday_page(navigator_page *page, visual_registry *registry);
void profi_impexp_holiday_download(navigator_page *page, safestring *out);

// Click callbacks; the argument is the calendar number.
void holiday_select_calendar(navigator_object *navigator, void *calendar);
void holiday_clear_calendar(navigator_object *navigator, void *calendar);

/*
 * Shows, clears, exports and imports the two holiday calendars of the session's pool, where a slot
 * has four date bytes and a name. The page binds its widgets straight to the pool. An import takes
 * two steps: the reader turns iCalendar text into a list of slot writes without touching the pool,
 * then the apply step stores the list unless there was an error, so a refused file changes
 * nothing. The upload button puts the calendar number into "cal_nr" for the dialog page, which
 * shows a form while "upload_data" is absent and imports once it is set. Dates in between are
 * yyyymmdd numbers.
 */
#include "server/pbxpages/holiday_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/utf8.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_calendar.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// Longest name, in Latin-1 bytes, that an import passes on; the cut is made after the conversion
// from UTF-8.
constexpr std::size_t kMaxName = 254;
constexpr std::size_t kFoldAt = 75; // octets of a content line before it is folded

// Without a localizer the key itself is returned, so callers get a printable text in either case.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// A number other than 1 becomes calendar 0, so the callbacks address one of the two calendars
// whatever the argument holds.
int calendar_of(void *argument)
{
    return reinterpret_cast<std::intptr_t>(argument) == 1 ? 1 : 0;
}

void *calendar_arg(int calendar)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(calendar));
}

// A missing pool or value table counts as no slots, which lets callers loop without a check of
// their own. The clamp turns a negative count into 0.
int slot_count(cfg_pool *pool)
{
    const int n = pool && pool->pbx_values ? variables_get_int(pool->pbx_values, "#holiday") : 0;
    return std::clamp(n, 0, 0xFFFF);
}

// The calendar's year byte (years counted from 2000).
int year_byte(cfg_pool *pool, int calendar)
{
    // Stays 0, the year 2000, if the read delivers nothing; the clamp keeps the full year within
    // 2000 to 2099.
    int year = 0;
    pool_get_byte(pool, CFG_CALENDAR_YEAR(calendar), &year, 0);
    return std::clamp(year, 0, 99);
}

// A missing element yields four zeros, which read as a free slot. The copy is limited to the
// element's own length, so one of two bytes gives a start date with end month 0, a one-day
// holiday.
holiday_slot slot_bytes(cfg_pool *pool, int calendar, int slot)
{
    holiday_slot bytes{};
    if (const cfg_data *e = cfgp_find(pool, CFG_HOLIDAY_GROUP, calendar, slot))
        std::memcpy(bytes.data(), cfgdata_bytes(e), std::min<std::size_t>(e->dl, bytes.size()));
    return bytes;
}

// Puts the parts into one number, 2024, 5 and 1 giving 20240501, so that comparing two numbers
// compares the dates. Nothing is checked here; impossible days have to be caught with
// jx_date_valid.
long make_date(int year, int month, int day)
{
    return static_cast<long>(year) * 10000 + month * 100 + day;
}

// The value of a content line: behind the first colon outside a quoted
// parameter value.
std::string_view value_of(std::string_view line)
{
    // The quotes are tracked because a parameter may contain a colon: in DTSTART;X="a:b":20240501
    // the value is 20240501. The result is a view into the line and lives no longer than the
    // line's text.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return line.substr(i + 1);
    }
    return {};
}

// Needed beside value_of, which returns an empty view both for a line without a colon and for one
// with nothing behind it.
bool has_value(std::string_view line)
{
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted)
            return true;
    }
    return false;
}

// The property name in upper case.
std::string name_of(std::string_view line)
{
    // The name ends at the first semicolon or colon, so "dtstart;VALUE=DATE:20240501" gives
    // "DTSTART"; a line with neither is taken whole. Only ASCII letters are raised, which keeps
    // the result independent of the locale.
    std::string name(line.substr(0, line.find_first_of(";:")));
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

std::string_view without_blanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// TEXT values escape backslash, comma, semicolon and line breaks.
std::string escape_text(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == ',' || c == ';')
            out += '\\';
        // A raw line feed would end the content line, so it is written as a backslash and an n.
        // With the carriage return dropped below, a CR LF pair gives a single escape.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r')
            continue;
        out += c;
    }
    return out;
}

std::string unescape_text(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Escapes are consumed in pairs, so an escaped backslash followed by n stays a backslash
        // and an n. An escaped line break becomes a blank, which keeps the name on one line; a
        // lone backslash at the end is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' || next == 'N' ? ' ' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A content line with CR LF, folded at 75 octets without cutting a UTF-8
// sequence; a continuation line begins with one blank.
std::string folded(std::string_view line)
{
    std::string out;
    std::size_t room = kFoldAt;
    while (line.size() > room) {
        // The octet at the cut would begin the next piece. Octets of the form 10xxxxxx lie inside
        // a UTF-8 sequence, so the cut moves back to the start of the character; the lower bound
        // of 1 ensures that the loop makes progress.
        std::size_t cut = room;
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        // The leading blank counts towards the 75 octets, so later pieces hold 74. An ASCII line
        // of 160 octets is split into 75, 74 and 11.
        room = kFoldAt - 1;
    }
    out.append(line);
    out += "\r\n";
    return out;
}

bool may_transfer(navigator_object *navigator)
{
    return navigator && jxset_user_is_admin(navigator);
}

std::string error_text(const holiday_import_result &result)
{
    char line[160];
    localize_snprintf(setup_texts(), "text_pb_imp_line", line, sizeof line, result.line);
    return std::string(line) + " " +
           pbx_text(loc_key_hex8("text_ics_err", static_cast<std::uint32_t>(result.error)));
}

// Part 0 is the first day and part 1 the last. Both ends of the year range are the calendar's
// year, because a slot stores day and month but no year.
visual_object *calendar_picker(visual_registry *registry, cfg_pool *pool, int calendar, int slot, int part,
                               int year)
{
    visual_object *picker = visual_calendar_new(
        registry, {.binding = {key_param_binding_free, editor_kit::as_setter<holiday_field_set>,
                               holiday_field_get, key_param_binding_field_name,
                               new_key_param_binding(pool, CFG_HOLIDAY_GROUP, calendar, slot, part, 0, 0)},
                   .header_class = "tabcell",
                   .loc = setup_texts()});
    visual_calendar_set_binary(picker);
    visual_calendar_set_years(picker, year, year);
    visual_calendar_set_popup(picker);
    visual_object_set_ajax(picker, 1);
    return picker;
}

} // namespace

int ics_line_date(std::string_view line, int *year, int *month, int *day)
{
    if (!has_value(line))
        return 0;
    const std::string_view value = value_of(line);
    // The digit check comes before the conversion, so std::stoi below cannot throw. What follows
    // the eighth character is ignored: 20240501T080000Z gives 1 May 2024, with no time zone shift.
    if (value.size() < 8 ||
        !std::all_of(value.begin(), value.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int y = std::stoi(std::string(value.substr(0, 4)));
    const int m = std::stoi(std::string(value.substr(4, 2)));
    const int d = std::stoi(std::string(value.substr(6, 2)));
    // The results are written behind this test, so a refused date such as 20240230 leaves the
    // caller's earlier values alone.
    if (!jx_date_valid(make_date(y, m, d)))
        return 0;
    *year = y - 2000;
    *month = m;
    *day = d;
    return 1;
}

holiday_import_result holiday_ics_read(const std::string &text, int year,
                                       const std::vector<holiday_slot> &slots)
{
    // Works in two passes: the text is first split and unfolded into whole content lines, then a
    // small state machine walks over these and collects the events. The slots are read, not
    // changed.
    holiday_import_result result;
    // The physical lines, each with its line number; continuation lines
    // (beginning with a blank or a tab) join the line before.
    struct logical {
        int line;
        std::string text;
    };
    std::vector<logical> lines;
    int line_no = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::string_view line(text.data() + start, end - start);
        // Without a final line feed, end is the text size, so start passes it and the loop ends. A
        // text that does end in a line feed gives no extra empty line.
        start = end + 1;
        ++line_no;
        // Discards what was collected and reports the current line, so an error result carries no
        // writes.
        auto fail = [&](int error) {
            result = {};
            result.error = error;
            result.line = line_no;
            return result;
        };
        if (line_no > kIcsMaxLines)
            return fail(ICS_IMP_TOO_MANY_LINES);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kIcsMaxLineLength)
            return fail(ICS_IMP_LONG_LINE);
        // A first line that begins with a blank has nothing to join and is kept as a line of its
        // own. One blank is the fold mark and is dropped; further blanks belong to the text.
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back().text.append(line.substr(1));
            // The joined length has its own bound, as a long run of short continuation lines would
            // pass the test of the single line.
            if (lines.back().text.size() > kIcsMaxUnfoldedLength)
                return fail(ICS_IMP_LONG_LINE);
        } else {
            lines.push_back({line_no, std::string(line)});
        }
    }

    std::vector<bool> taken(slots.size());
    for (std::size_t s = 0; s < slots.size(); ++s)
        taken[s] = slots[s][1] != 0;
    std::size_t cursor = 0;
    bool in_event = false;
    int sy = 0, sm = 0, sd = 0, ey = 0, em = 0, ed = 0;
    bool have_start = false, have_end = false;
    std::string name;
    const long first_of_year = make_date(year, 1, 1), last_of_year = make_date(year, 12, 31);
    for (const logical &l : lines) {
        const std::string property = name_of(l.text);
        if (!in_event) {
            if (property != "BEGIN" || !same_text(without_blanks(value_of(l.text)), "VEVENT"))
                continue;
            // Counted before a slot is looked for, so the first event that finds no room is still
            // included and later ones are not. With one free slot and five valid events, read ends
            // at 2 and stored at 1.
            ++result.read;
            // The cursor only moves forward, since the slots behind it are taken. An event that is
            // dropped leaves its slot free for the next one.
            while (cursor < slots.size() && taken[cursor])
                ++cursor;
            if (cursor >= slots.size())
                break; // the calendar is full: the rest is not read
            in_event = true;
            // The dates of the previous event remain in sy to ed; clearing these flags is what
            // keeps them from being used again.
            have_start = have_end = false;
            name.clear();
            continue;
        }
        if (property == "SUMMARY" && has_value(l.text)) {
            name += unescape_text(value_of(l.text));
        } else if (property == "DTSTART") {
            // The old flag survives a line without a usable date, because ics_line_date then
            // leaves the earlier date in place.
            have_start = ics_line_date(l.text, &sy, &sm, &sd) || have_start;
        } else if (property == "DTEND") {
            have_end = ics_line_date(l.text, &ey, &em, &ed) || have_end;
        } else if (property == "END" && same_text(without_blanks(value_of(l.text)), "VEVENT")) {
            // An event is placed at its END line, since its properties may come in any order. One
            // that the text breaks off before END is not stored.
            in_event = false;
            if (!have_start)
                continue; // nothing to place
            // DTEND is exclusive: the holiday's last day is the day before.
            long first = make_date(2000 + sy, sm, sd);
            long last = have_end ? jx_date_sub_days(make_date(2000 + ey, em, ed), 1) : first;
            // DTSTART 20241224 with DTEND 20241227 gives 24 to 26 December. An end equal to the
            // start would put the last day before the first, so it becomes a one-day holiday.
            if (last < first)
                last = first;
            if (last < first_of_year || first > last_of_year)
                continue; // not in this calendar's year
            // An event across the turn of the year is cut: one lasting from 30 December 2024 to 2
            // January 2025 is stored as 30 to 31 December in a 2024 calendar and as 1 to 2 January
            // in a 2025 one.
            first = std::max(first, first_of_year);
            last = std::min(last, last_of_year);
            holiday_slot bytes{static_cast<std::uint8_t>(jx_date_day(first)),
                               static_cast<std::uint8_t>(jx_date_month(first)), 0, 0};
            // The end bytes stay 0 for a single day, which is how holiday_ics_export recognises
            // one.
            if (last != first) {
                bytes[2] = static_cast<std::uint8_t>(jx_date_day(last));
                bytes[3] = static_cast<std::uint8_t>(jx_date_month(last));
            }
            std::string latin;
            // The conversion returns a buffer that has to be freed here. If it returns null the
            // name is empty and the event is still stored.
            if (!name.empty()) {
                int length = 0;
                char *converted =
                    utf8_to_latin1(name.data(), static_cast<int>(name.size()), &length, "utf-8");
                latin.assign(converted ? converted : "", converted ? static_cast<std::size_t>(length) : 0);
                jx_free(converted);
                // find gives npos when there is no zero byte, so kMaxName is then the smaller
                // value. A zero byte ends the name because it is handed on as a C string later.
                latin = latin.substr(0, std::min(latin.find('\0'), kMaxName));
            }
            result.writes.push_back({static_cast<int>(cursor), bytes, latin});
            taken[cursor] = true;
            ++result.stored;
        }
    }
    return result;
}

void holiday_ics_apply(cfg_pool *pool, int calendar, const holiday_import_result &result)
{
    if (!pool || result.error != ICS_IMP_OK)
        return;
    for (const holiday_slot_write &w : result.writes) {
        pool_set_block(pool, CFG_HOLIDAY_GROUP, calendar, w.slot, w.bytes.data(), 4, 0);
        // The name is part 2 of the element and goes through the field's setter. An empty name is
        // skipped and does not erase one already stored.
        if (!w.name.empty())
            apply_part_setter(pool, CFG_HOLIDAY_GROUP, calendar, w.slot, 2, 0, 0, w.name.c_str(), 4,
                              holiday_field_set);
    }
}

std::string holiday_ics_export(cfg_pool *pool, int calendar, std::time_t stamp)
{
    const int year = 2000 + year_byte(pool, calendar);
    std::tm utc{};
    // The time stamp ends in Z and therefore has to be in UTC.
    gmtime_r(&stamp, &utc);
    char dtstamp[32];
    std::strftime(dtstamp, sizeof dtstamp, "%Y%m%dT%H%M%SZ", &utc);

    std::string out;
    for (const char *line : {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Vextor//devezer//EN",
                             "X-WR-CALNAME;VALUE=TEXT:PBX Calendar", "METHOD:PUBLISH"})
        out += folded(line);
    const int slots = slot_count(pool);
    for (int s = 0; s < slots; ++s) {
        const holiday_slot b = slot_bytes(pool, calendar, s);
        if (b[1] == 0)
            continue;
        // A slot has no year of its own, so its validity depends on the calendar's: 29 February is
        // written for 2024 and left out for 2023.
        const long first = make_date(year, b[1], b[0]);
        if (!jx_date_valid(first))
            continue; // no date to write
        long last = b[3] ? make_date(year, b[3], b[2]) : first;
        // An end that is no real date or lies before the start is treated like a missing one, so
        // the event covers at least its first day.
        if (!jx_date_valid(last) || last < first)
            last = first;
        std::string name;
        // The name lies in the element's extra bytes, which need not end in a zero; strnlen stops
        // at the stored length.
        if (const cfg_data *e = cfgp_find(pool, CFG_HOLIDAY_GROUP, calendar, s); e && e->extra_length) {
            const std::string latin(e->extra, strnlen(e->extra, e->extra_length));
            int length = 0;
            char *utf8 = utf8_from_latin1(latin.data(), static_cast<int>(latin.size()), &length, "utf-8");
            name = utf8 ? utf8 : "";
            jx_free(utf8);
        }
        char date[64];
        out += folded("BEGIN:VEVENT");
        // Built from the slot number, so a slot keeps its UID from one export to the next.
        out += folded("UID:jxsuite-" + std::to_string(s) + "@devezer");
        out += folded("SUMMARY:" + escape_text(name));
        out += folded(std::string("DTSTAMP:") + dtstamp);
        std::snprintf(date, sizeof date, "DTSTART;VALUE=DATE:%08li", first);
        out += folded(date);
        // DTEND names the day after the last one: a holiday on 31 December 2024 gets 20250101. The
        // step has to be made on the date, as 20241231 plus 1 is none; the import takes the day
        // off again.
        std::snprintf(date, sizeof date, "DTEND;VALUE=DATE:%08li", jx_date_add_days(last, 1));
        out += folded(date);
        out += folded("CATEGORIES:PBX Holiday");
        out += folded("END:VEVENT");
    }
    out += folded("END:VCALENDAR");
    return out;
}

// The import dialog reads this variable to find its target calendar.
void holiday_select_calendar(navigator_object *navigator, void *calendar)
{
    variables_set_int(navigator->vars, "cal_nr", calendar_of(calendar));
}

void holiday_clear_calendar(navigator_object *navigator, void *calendar)
{
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    const int c = calendar_of(calendar);
    const std::uint8_t zeros[4] = {};
    for (int s = 0; s < slot_count(pool); ++s) {
        pool_set_block(pool, CFG_HOLIDAY_GROUP, c, s, zeros, 4, 0);
        const cfg_data *e = cfgp_find(pool, CFG_HOLIDAY_GROUP, c, s);
        // The name is stored apart from the four bytes and would otherwise remain after the dates
        // are gone. Slots without a name need no call of the setter.
        if (e && e->extra_length && e->extra[0])
            apply_part_setter(pool, CFG_HOLIDAY_GROUP, c, s, 2, 0, 0, "", 4, holiday_field_set);
    }
}

void profi_holiday_posted(navigator_page *) {}

void profi_holiday_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    session_object *session = navigator ? navigator->session : nullptr;
    if (session)
        variables_set(session->vars, "dl_for_task", "jxset");
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    cfg_pool *pool = session_pool(navigator);
    if (!pool) {
        visual_registry_add(registry, page_hidden_submit(registry));
        return;
    }
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_width(table, -100);
    const char *cell_class[2] = {"sloteven", "slotodd"};

    for (int c = 0; c < 2; ++c) {
        visual_object *years = editor_kit::item_drop(
            registry, "listelement", pool, CFG_CALENDAR_YEAR(c), item_kind::byte,
            visual_list_iter_range_offset,
            reinterpret_cast<void *>(static_cast<std::uintptr_t>(0u << 24 | 99u << 16 | 2000u)));
        // The date pickers below are built for the chosen year, so a change submits the page at
        // once and has them rebuilt.
        visual_object_set_flag(years, VO_SUBMIT_ON_CHANGE, 1);
        visual_table_add_header(table, years, nullptr, 3, 255);
    }

    if (!registry->print_mode) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        for (int c = 0; c < 2; ++c) {
            const char *style = "toolbtn@width:100%;display:block";
            visual_object *tools = visual_container_new(registry, nullptr, nullptr);
            const std::string n = std::to_string(c);
            visual_container_add(tools, visual_nav_button_new(registry, {.class_style = style,
                                                                         .label = pbx_text("text_ul_cal"),
                                                                         .id = ("cal_ul_" + n).c_str(),
                                                                         .target = "profi_impexp_holiday",
                                                                         .click = holiday_select_calendar,
                                                                         .user_data = calendar_arg(c)}));
            // The download is a plain address, so it carries the session id and, in p1, the
            // calendar number for profi_impexp_holiday_download.
            const std::string download = std::string("location:/download?JXSID=") +
                                         (session ? session->id : "") +
                                         "&page=profi_impexp_holiday&filename=holiday.ics&mimetype=text/"
                                         "calendar&p1=" +
                                         n;
            visual_container_add(tools, visual_nav_button_new(registry, {.class_style = style,
                                                                         .label = pbx_text("text_dl_cal"),
                                                                         .id = ("cal_dl_" + n).c_str(),
                                                                         .target = download.c_str()}));
            visual_object *clear = visual_nav_button_new(registry, {.class_style = style,
                                                                    .label = pbx_text("text_cl_cal"),
                                                                    .id = ("cal_cl_" + n).c_str(),
                                                                    .click = holiday_clear_calendar,
                                                                    .user_data = calendar_arg(c)});
            // The click empties the whole calendar, so it asks first.
            visual_nav_button_set_confirm(clear, pbx_text("text_cl_cal_cf"));
            visual_container_add(tools, clear);
            visual_table_add_cell(row, tools, "tabcell", -1, 0, 3, 1);
        }
    }

    visual_table_row *titles = visual_table_add_row(table, nullptr);
    for (int c = 0; c < 2; ++c)
        for (const char *key : {"text_cal_from", "text_cal_to", "text_cal_name"})
            visual_table_add_cell(titles, visual_text_new(registry, "textb", pbx_text(key), 0), cell_class[c],
                                  -1, 0, 1, 1);

    const int years[2] = {2000 + year_byte(pool, 0), 2000 + year_byte(pool, 1)};
    // One row holds slot s of both calendars side by side, with first day, last day and name for
    // each. The title row above relies on the same order.
    for (int s = 0; s < slot_count(pool); ++s) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        for (int c = 0; c < 2; ++c) {
            visual_table_add_cell(row, calendar_picker(registry, pool, c, s, 0, years[c]), cell_class[c], -1,
                                  0, 1, 1);
            visual_table_add_cell(row, calendar_picker(registry, pool, c, s, 1, years[c]), cell_class[c], -1,
                                  0, 1, 1);
            visual_table_add_cell(
                row,
                visual_input_new(
                    registry, {.binding = {key_param_binding_free, editor_kit::as_setter<holiday_field_set>,
                                           holiday_field_get, key_param_binding_field_name,
                                           new_key_param_binding(pool, CFG_HOLIDAY_GROUP, c, s, 2, 0, 0)},
                               .size = 20,
                               .maxlength = 40,
                               .allowed = name_chars()}),
                cell_class[c], -1, 0, 1, 1);
        }
    }
    visual_container_add(content, table);
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_impexp_holiday_download(navigator_page *page, safestring *out)
{
    navigator_object *navigator = page->navigator;
    // A user without the right, or a session without a pool, gets no output at all; out is left as
    // it was.
    if (!may_transfer(navigator))
        return;
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    const int calendar = variables_get_int(navigator->vars, "download_p1") == 1 ? 1 : 0;
    const std::string text = holiday_ics_export(pool, calendar, std::time(nullptr));
    safestring_append_bytes(out, text.data(), text.size());
}

void profi_impexp_holiday_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    if (!may_transfer(navigator)) {
        // A refused upload is dropped as well, so it does not wait in the navigator for a later
        // visit.
        variables_remove(navigator->vars, "upload_data");
        visual_registry_add(registry,
                            visual_text_new(registry, "error", pbx_text("text_holiday_admin_only"), 0));
        return;
    }
    cfg_pool *pool = session_pool(navigator);
    const int calendar = variables_get_int(navigator->vars, "cal_nr") == 1 ? 1 : 0;
    const int year = 2000 + year_byte(pool, calendar);
    safestring *data = variables_get_ss(navigator->vars, "upload_data");
    visual_registry_add(registry, page_line_breaks(registry, 1));
    if (!data) {
        char info[256];
        localize_snprintf(setup_texts(), "text_ics_file_upload", info, sizeof info, year);
        visual_registry_add(registry, visual_text_new(registry, "text", info, 0));
        visual_registry_add(registry, page_line_breaks(registry, 3));
        std::string action = "/jxset";
        if (navigator->session)
            action += std::string("?JXSID=") + navigator->session->id;
        visual_registry_add(registry,
                            visual_upload_form_new(registry, "dialog", action.c_str(), "text/calendar",
                                                   pbx_text("text_ics_file"), pbx_text("text_post")));
        return;
    }
    std::vector<holiday_slot> slots;
    for (int s = 0; s < slot_count(pool); ++s)
        slots.push_back(slot_bytes(pool, calendar, s));
    // Built with the stored length, so a zero byte in the upload does not cut the text short.
    const holiday_import_result result =
        holiday_ics_read(std::string(safestring_cstr(data), data->length), year, slots);
    // Removed after the last use of data, which comes from this variable, and before the result is
    // shown, so that building the page again does not import the file a second time.
    variables_remove(navigator->vars, "upload_data");
    if (result.error != ICS_IMP_OK || !pool) {
        visual_registry_add(registry, visual_text_new(registry, "error", error_text(result).c_str(), 0));
        visual_registry_add(registry, visual_nav_button_new(registry, {.label = "",
                                                                       .image = "/images/cancel_off.gif",
                                                                       .id = "ics_cancel",
                                                                       .target = "<"}));
        return;
    }
    holiday_ics_apply(pool, calendar, result);
    // Events without a start date or outside the calendar's year count as read but not as stored,
    // so the two numbers can differ.
    char label[256];
    localize_snprintf(setup_texts(), "text_ics_file_upload_result", label, sizeof label, result.stored,
                      result.read);
    visual_registry_add(
        registry,
        visual_nav_button_new(
            registry, {.label = label, .image = "/images/ok_off.gif", .id = "ics_ok", .target = "<"}));
}

// Calendar: posts of clicks and typed texts (also out of range), text and
// binary bindings, year range, week count and escaping of names.
#include "server/webfw/visual_calendar.h"

#include <cstring>

#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/webfw/tests/value_widget_fixture.h"

namespace
{

// Checks a date widget that is bound either to a text, through bound_store, or to two 32-bit
// numbers, through pair_store. Each test sets up the store and the widget's options before
// visual_object_reset loads the value, then renders the widget or posts to it. Posts are compared
// by what the setter wrote and, for texts, by how often it was called, which tells a value written
// back unchanged from one never written. Renderings are searched for the date field, the day links
// and the popup.
struct pair_store {
    std::int32_t pair[2] = {0, 0};
    int sets = 0;
};
void pair_set(void *user, const void *value, int)
{
    auto *s = static_cast<pair_store *>(user);
    // The eight bytes are the two numbers of the pair: the date first, then the time.
    std::memcpy(s->pair, value, 8);
    ++s->sets;
}
void pair_get(void *user, void *out, int)
{
    std::memcpy(out, static_cast<pair_store *>(user)->pair, 8);
}
const char *cal_id(void *)
{
    return "c";
}

class Calendar : public ValueWidgets
{
  protected:
    visual_object *text_calendar(bound_store &s, int with_time)
    {
        // The posts of these tests name the field "c", so the store's default id is replaced
        // before the widget is made.
        s.id = "c";
        visual_object *w =
            visual_calendar_new(reg, {.class_style = "cal",
                                      .binding = {nullptr, store_set_text, store_get_text, store_id, &s},
                                      .with_time = with_time});
        visual_calendar_set_years(w, 1996, 2010);
        visual_object_reset(w);
        return w;
    }
};

TEST_F(Calendar, Posts)
{
    struct row {
        const char *name;
        const char *bound;
        // The parts are joined by %7C, a coded vertical bar: an action, the date text and the time
        // text. M, D and Y choose a month, day or year relative to the date that follows; an empty
        // action takes the typed texts.
        const char *posted;
        const char *stored; // nullptr: the setter is not called
    };
    // A day beyond the month's end is cut to its last day: month 2 on 31 January 2004 gives the
    // 29th, and 2003 on a leap day gives the 28th. Day 0 becomes 1. A month, year or typed text
    // that is not valid keeps the old value, a dash for the date stores zeros, and an empty time
    // text stores midnight.
    const row rows[] = {
        {"month 2 on 31 January", "2004-01-31 10:00:00", "c=M2%7C31.1.2004%7C10:0", "2004-02-29 10:00:00"},
        {"day", "2004-02-01 10:00:00", "c=D29%7C1.2.2004%7C10:0", "2004-02-29 10:00:00"},
        {"year of a leap day", "2004-02-29 10:00:00", "c=Y2003%7C29.2.2004%7C10:0", "2003-02-28 10:00:00"},
        {"typed date and time", "2004-01-31 10:00:00", "c=%7C15.3.2005%7C08:30", "2005-03-15 08:30:00"},
        {"no date", "2004-01-31 10:00:00", "c=%7C-%7C-", "0000-00-00 00:00:00"},
        {"month 13", "2004-01-31 10:00:00", "c=M13%7C31.1.2004%7C", "2004-01-31 00:00:00"},
        {"day 40", "2004-01-15 10:00:00", "c=D40%7C15.1.2004%7C10:0", "2004-01-31 10:00:00"},
        {"day 30 in February", "2004-02-01 10:00:00", "c=D30%7C1.2.2004%7C10:0", "2004-02-29 10:00:00"},
        {"day 0", "2004-02-15 10:00:00", "c=D0%7C15.2.2004%7C10:0", "2004-02-01 10:00:00"},
        {"year 99999", "2004-01-31 10:00:00", "c=Y99999%7C31.1.2004%7C10:0", "2004-01-31 10:00:00"},
        {"invalid typed date", "2004-01-31 10:00:00", "c=%7C31.2.2004%7C10:0", "2004-01-31 10:00:00"},
        {"invalid typed time", "2004-01-31 10:00:00", "c=%7C31.1.2004%7C25:99", "2004-01-31 10:00:00"},
        {"garbage", "2004-01-31 10:00:00", "c=Mx%7Cabc%7Cdef", "2004-01-31 10:00:00"},
        {"without time text no setter", "2004-01-31 10:00:00", "c=%7C1.2.2004", nullptr},
        {"action only", "2004-01-31 10:00:00", "c=o", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store s;
        s.text = r.bound;
        // The returned widget is not needed, since the post reaches it through the registry.
        text_calendar(s, 1);
        post(r.posted);
        if (r.stored) {
            EXPECT_EQ(s.text, r.stored);
            // One call is expected even where the input was refused, because the old value is then
            // written back.
            EXPECT_EQ(s.sets, 1);
        } else {
            EXPECT_EQ(s.sets, 0);
        }
        visual_registry_clear(reg);
    }
}

TEST_F(Calendar, EmptyTextIsNoDate)
{
    // A value never set (a new contact's birthday) shows no date, not 1900.
    for (const char *bound : {"", "0000-00-00"}) {
        SCOPED_TRACE(bound);
        bound_store s;
        s.text = bound;
        visual_object *w = text_calendar(s, 0);
        // Both the empty text and the zero date have to load as 0, the number for no date.
        EXPECT_EQ(visual_calendar_value(w).date, 0);
        std::string html = render(w);
        EXPECT_NE(html.find("value=\"--.--.----\""), std::string::npos) << html;
        EXPECT_EQ(html.find("1900"), std::string::npos) << html;
        visual_registry_clear(reg);
    }
}

TEST_F(Calendar, BinaryBindingAndFixedYear)
{
    pair_store s;
    // The date is written as year, month and day in one number; the time begins with hours and
    // minutes, so 11:15 is later stored as 11150000.
    s.pair[0] = 20040131;
    s.pair[1] = 10000000;
    visual_object *w = visual_calendar_new(
        reg, {.class_style = "cal", .binding = {nullptr, pair_set, pair_get, cal_id, &s}, .with_time = 1});
    visual_calendar_set_binary(w);
    // Equal first and last years fix the year. The field then shows only day and month, six
    // characters as in "31.01.", and the 1999 typed below is stored as 2004.
    visual_calendar_set_years(w, 2004, 2004);
    visual_object_reset(w);
    std::string html = render(w);
    EXPECT_NE(html.find("value=\"31.01.\""), std::string::npos) << html;
    EXPECT_NE(html.find("size=\"6\""), std::string::npos);
    post("c=%7C3.3.1999%7C11:15");
    EXPECT_EQ(s.pair[0], 20040303);
    EXPECT_EQ(s.pair[1], 11150000);
    // bound numbers that are no date are not taken
    s.pair[0] = 20041399;
    // The number 20041399 has month 13 and day 99, so the reset keeps the date of the last post.
    visual_object_reset(w);
    EXPECT_EQ(visual_calendar_value(w).date, 20040303);
}

TEST_F(Calendar, Rendering)
{
    struct row {
        const char *name;
        const char *bound;
        int weeks; // 0: no day grid
        const char *shows;
    };
    // Weeks start on Monday. August 2010 has one day in its first week, 28 in the next four and 2
    // in a sixth; the 28 days of February 2010 fill exactly four. The year 2020 lies beyond the
    // 2010 set by text_calendar, yet it must be listed and selected.
    const row rows[] = {
        {"no date", "0000-00-00", 0, "--.--.----"},
        {"August 2010 starts on a Sunday", "2010-08-05", 6, "05.08.2010"},
        {"February 2010 starts on a Monday", "2010-02-05", 4, "05.02.2010"},
        {"year outside the range listed last", "2020-06-01", 5, "<option value=\"2020\" selected"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bound_store s;
        s.text = r.bound;
        visual_object *w = text_calendar(s, 0);
        std::string html = render(w);
        EXPECT_NE(html.find(r.shows), std::string::npos) << html;
        int links = 0;
        for (std::size_t at = 0; (at = html.find("cal_day(", at)) != std::string::npos; ++at)
            ++links;
        // Without a date there is no day grid and so no day link.
        EXPECT_EQ(links > 0, r.weeks > 0);
        int blank_rows = 0;
        for (std::size_t at = 0; (at = html.find("&nbsp;", at)) != std::string::npos; ++at)
            ++blank_rows;
        // The grid keeps the height of six weeks, and each unused week adds seven blank cells:
        // February 2010 expects (6 - 4) * 7 + 2 = 16, August 2010 only the 2.
        if (r.weeks) {
            // plus the two unused cells beside the date field
            EXPECT_EQ(blank_rows, (6 - r.weeks) * 7 + 2);
        }
        visual_registry_clear(reg);
    }
}

TEST_F(Calendar, PopupOpensAndNamesAreEscaped)
{
    localizer *loc = loc_new();
    bound_store s;
    s.text = "2004-01-31";
    s.id = "c";
    visual_object *w =
        visual_calendar_new(reg, {.class_style = "cal",
                                  .binding = {nullptr, store_set_text, store_get_text, store_id, &s},
                                  .loc = loc});
    visual_calendar_set_popup(w);
    visual_object_reset(w);
    // The popup is closed until ctrl_open holds its id, so the month controls are missing at
    // first.
    EXPECT_EQ(render(w).find("cal_month("), std::string::npos);
    variables_set(nav->vars, "ctrl_open", "c");
    std::string html = render(w);
    EXPECT_NE(html.find("cal_month("), std::string::npos);
    // without a language table the keys show, cut and escaped
    EXPECT_NE(html.find(">mon<"), std::string::npos) << html;
    variables_set(nav->vars, "ctrl_open", "other");
    // The calendar was last rendered open, so the poll asks for it to be sent again once another
    // widget has taken over ctrl_open.
    EXPECT_EQ(visual_object_poll(w), 1);
    loc_free(loc);
}

} // namespace

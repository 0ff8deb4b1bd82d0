// Calendar: a date picker with an optional time field.  A text field for
// the date (and one for the time) and, while open, a year selection, a
// month grid and a day grid, all clickable; the page script cal_* rewrites
// the widget's hidden field ("action|date|time") and submits it.  The
// bound value is a text ("yyyy-mm-dd" or "yyyy-mm-dd hh:mm:00") or, after
// visual_calendar_set_binary, two 32-bit numbers: yyyymmdd and hhmmsscc.
// Posted numbers and texts outside the calendar's ranges are ignored.
#pragma once

#include "server/webfw/visual_object.h"

struct localizer;

struct calendar_value {
    long date; // yyyymmdd, 0 = no date
    long time; // hhmmsscc
};

struct visual_calendar_options {
    const char *class_style = "text";
    widget_binding binding{};
    const char *selected_class = "bingosel"; // the shown month and day
    const char *other_class = "bingounsel";
    const char *header_class = "vistableheader"; // the day names
    int with_time = 0;                           // 1: a time field beside the date
    localizer *loc = nullptr;
};
visual_object *visual_calendar_new(visual_registry *registry, const visual_calendar_options &options);
void visual_calendar_set_years(visual_object *calendar, int first_year, int last_year);
void visual_calendar_set_popup(visual_object *calendar);
void visual_calendar_set_binary(visual_object *calendar);
// Reads the bound value into out (left as it is where the value says nothing).
void visual_calendar_read(visual_object *calendar, calendar_value *out);
// The shown date and time.
calendar_value visual_calendar_value(visual_object *calendar);

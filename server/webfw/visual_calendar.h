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

visual_object *visual_calendar_new(visual_registry *registry, const char *class_style,
                                   widget_binding_free free, widget_binding_setter set,
                                   widget_binding_getter get, widget_binding_id id, void *user_data,
                                   const char *selected_class, const char *other_class,
                                   const char *header_class, int with_time, localizer *loc);
void visual_calendar_set_years(visual_object *calendar, int first_year, int last_year);
void visual_calendar_set_popup(visual_object *calendar);
void visual_calendar_set_binary(visual_object *calendar);
// Reads the bound value into out (left as it is where the value says nothing).
void visual_calendar_read(visual_object *calendar, calendar_value *out);
// The shown date and time.
calendar_value visual_calendar_value(visual_object *calendar);

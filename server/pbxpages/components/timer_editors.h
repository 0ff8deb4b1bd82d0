// Page elements of the PBX's time switches.  The timer editor lists the
// timer groups, each with its day timeline (96 quarter hours) and its
// functions, and opens one group at a time for editing: the on-times as
// from/to rows, name, active switch, weekdays and the functions with
// their objects, numbers and actions.  The wake-up editor is one row per
// user the session may see: active, time, weekdays, holidays, check-in.
//
// Times are checked before any of them reaches the record: hours 0-23,
// minutes 0-59, and "24:00" only as the end of an interval; one bad time
// refuses the whole form and leaves the day as it was.
#pragma once

#include "server/webfw/visual_object.h"

struct cfg_pool;
struct navigator_page;
struct navigator_object;
struct visual_registry;

// expert: 0 on expert pages, 1 on personal ones (not used).
visual_object *timer_editor(navigator_page *page, visual_registry *registry, int expert);
visual_object *wakeup_editor(navigator_page *page, visual_registry *registry);
// A from (edge 1) or to (edge 2) field of record t's day; sequence orders
// the fields of a form (255 the last end edge, 253/254 the empty row).
visual_object *timer_time_input(visual_registry *registry, cfg_pool *pool, int minutes, int t, int edge,
                                int sequence);

// Click callbacks.  Select: the group (-1 closes).  Remove and add: record
// t << 16 | group g.
void timer_group_select(navigator_object *navigator, void *g);
void timer_function_remove(navigator_object *navigator, void *tg);
void timer_function_add(navigator_object *navigator, void *tg);

// The checked setters of the time fields.
void timer_edge_checked_set(void *binding, const void *value, int size);
void wakeup_checked_set(void *binding, const void *value, int size);

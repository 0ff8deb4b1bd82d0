// Expert pages of the PBX's timed and scheduled functions: the timers, the
// switchbox (remote switching by a code, and the numbers that may use it
// without PIN), the events that bind a DECT user to a timer object, the
// batch-dial (emergency) lists and the numbers extensions may send as
// caller number without screening.
//
// The events page lists the used events or shows one opened for editing
// (navigator variable "event_nr_active", -1 or absent: none); a new event
// is the first free one opened, and stays free until it gets an object.
#pragma once

struct navigator_object;
struct navigator_page;
struct visual_registry;

void profi_timer_page(navigator_page *page, visual_registry *registry);
// Every timer record below "#tmr" exists with its full length.
void profi_timer_posted(navigator_page *page);

void profi_switchbox_page(navigator_page *page, visual_registry *registry);
// Recomputes the subscriber kinds (the switchbox extension is one).
void profi_switchbox_posted(navigator_page *page);

void profi_event_page(navigator_page *page, visual_registry *registry);
int profi_event_enabled(navigator_page *page);
// Opens event number (-1 closes).
void event_select(navigator_object *navigator, int number);
// Frees the event (its object byte only) and closes it.
void event_delete(navigator_object *navigator, int event);

void profi_batch_dial_page(navigator_page *page, visual_registry *registry);
void profi_batch_dial_posted(navigator_page *page);

void profi_clip_no_screening_numbers_page(navigator_page *page, visual_registry *registry);
int profi_clip_no_screening_numbers_enabled(navigator_page *page);

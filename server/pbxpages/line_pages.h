// The line and port pages of the expert tree: which extensions ring for a
// call on each external line (three alternative assignments), the lines'
// ringing options and SMS centres; what each extension may dial (line
// access, access class, barred and free prefixes); the physical phone
// ports of each family; and the external lines themselves.  The pages
// host the editors of the page components and keep the pool's derived
// line and port tables in step with what the editors changed.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_page;
struct visual_registry;

// The table of the incoming-call pages: one row per line that has a
// display text (secondary numbers of a multi-number line left out), one
// column set per kind: 0, 1, 2 assignment 1, 2, 3; 3 line settings; 4 SMS
// target.  compact: the combined page (one-column boxes, no folding).
visual_object *line_assignment_table(navigator_page *page, visual_registry *registry, int kind, int compact);

void profi_ava_combined_page(navigator_page *page, visual_registry *registry);
void profi_ava_1_page(navigator_page *page, visual_registry *registry);
void profi_ava_2_page(navigator_page *page, visual_registry *registry);
void profi_ava_3_page(navigator_page *page, visual_registry *registry);
void profi_ava_sms_page(navigator_page *page, visual_registry *registry);
void profi_line_settings_page(navigator_page *page, visual_registry *registry);

void profi_access_class_page(navigator_page *page, visual_registry *registry);
void profi_prefixes_page(navigator_page *page, visual_registry *registry);

// The phone-port pages: the frame, help box and the ports editor for the
// port kinds of the mask.
void phone_ports_page_frame(navigator_page *page, visual_registry *registry, int kind_mask);
void profi_phone_ports_analog_page(navigator_page *page, visual_registry *registry);
void profi_phone_ports_systel_page(navigator_page *page, visual_registry *registry);
void profi_phone_ports_dect_page(navigator_page *page, visual_registry *registry);
int profi_phone_ports_analog_enabled(navigator_page *page);
int profi_phone_ports_systel_enabled(navigator_page *page);
int profi_phone_ports_dect_enabled(navigator_page *page);
// Before the page: the physical port table afresh.  After a post: the
// ports' phone types, the tables that depend on them and the page titles.
void phone_ports_prepare(navigator_page *page);
void phone_ports_posted(navigator_page *page);

void profi_lines_page(navigator_page *page, visual_registry *registry);
// Before the page: S0 ports and lines afresh from the elements.  After a
// post: the lines back into their elements, the decade into the
// description and the local prefix into every LAN module slot.
void profi_lines_prepare(navigator_page *page);
void profi_lines_posted(navigator_page *page);

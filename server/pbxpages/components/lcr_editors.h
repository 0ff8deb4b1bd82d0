// Page elements of least-cost routing: the carriers (name, dial prefix,
// optionally an S0 port) as buttons in their fixed colours, one open for
// editing; the zones with their dialled prefixes, name and charge; and per
// zone the day profiles, each a timeline of 48 half hours coloured by
// carrier, one open for editing as from/to rows with a carrier each.
//
// From/to rows are applied as a whole form: hours 0-23, minutes 0-59 and
// "24:00" only as an end, else the profile keeps its half hours.  Prefix
// lines must be dial characters, at most 16 of them, and no more lines
// than the zone's table holds, else the zone keeps its prefixes.
#pragma once

#include "server/webfw/visual_object.h"

struct cfg_pool;
struct navigator_page;
struct navigator_object;
struct visual_registry;

visual_object *lcr_editor(navigator_page *page, visual_registry *registry);
visual_object *lcr_carrier_table(navigator_page *page, visual_registry *registry);
// A byte of the fixed colour table: rows 0-8 (row 8 is "no carrier"),
// component 0 the carrier code, 1-3 red, green, blue.
int lcr_carrier_color(int row, int component);
// A from (edge 1) or to (edge 2) field of profile row r.
visual_object *lcr_time_input(visual_registry *registry, cfg_pool *pool, int minutes, int row, int edge,
                              int sequence);

// Click callbacks.
void lcr_carrier_select(navigator_object *navigator, void *c);
void lcr_zone_select(navigator_object *navigator, void *z);
// r << 16 | z.
void lcr_profile_select(navigator_object *navigator, void *rz);
void lcr_zone_setup_area_codes(navigator_object *navigator, void *z);

// Checked setters of the profile fields and the prefix lines; the charge
// per minute of a zone ("-" or empty: none).
void lcr_profile_checked_set(void *binding, const void *value, int size);
void lcr_prefix_checked_set(void *binding, const void *value, int size);
void lcr_charge_get(void *binding, void *out, int size);
void lcr_charge_set(void *binding, const void *value, int size);

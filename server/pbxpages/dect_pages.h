// The DECT stations page of the expert tree: per base station the S0 port
// or ports that feed it with their active flags, its name, its radio
// identity and firmware, a button that removes the station, and the
// multicell option.  A station's ports can change only while it has no
// identity (all five identity bytes 0).
#pragma once

struct navigator_object;
struct navigator_page;
struct visual_registry;

int profi_dect_station_enabled(navigator_page *page);
void profi_dect_station_page(navigator_page *page, visual_registry *registry);
void profi_dect_station_second_pass(navigator_page *page);
// Click callback of a remove button; the station travels as the button's
// own data.  Clears identity, ports, active flags and firmware, keeps the
// name.
void dect_station_remove(navigator_object *navigator, void *station);

// Whether station j has a registered identity.
bool dect_station_has_identity(struct cfg_pool *pool, int station);

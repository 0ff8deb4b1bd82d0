// Page element of the internal phone ports, module by module: each port's
// internal number(s), phone type and DECT handset and, in a second view,
// its analogue options; above them the system-wide caller-identification
// options.  Ports whose subscriber the user may not see are not listed.
#pragma once

#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"

struct navigator_page;
struct visual_registry;

// kind_mask selects the modules by their kind flags; bit 0x4 also shows
// the analogue options.
visual_object *phone_ports_editor(navigator_page *page, visual_registry *registry, int kind_mask);

// The port's phone types for a widget bound through the phone-port
// converter (user data: its field_binding).  Argument: fixed-type byte << 16
// | model kind << 24.
int phone_type_entries(visual_list_entry *entry, void *argument, void *binding);

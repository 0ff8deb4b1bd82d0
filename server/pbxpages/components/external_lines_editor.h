// Page element of the external lines: every external line port, module
// by module, with its mode, its lines (the main point-to-point number and
// its direct-dial-in extensions, multipoint numbers, analogue lines) and
// the port's options behind an expander.  Adding a line takes a free line
// record; with none left the page says so and nothing changes.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_page;
struct navigator_object;
struct visual_registry;

visual_object *external_lines_editor(navigator_page *page, visual_registry *registry);

// Click callbacks.  Remove: line port << 16 | line; add: line port << 16;
// toggle: the S0 port index.
void line_remove(navigator_object *navigator, void *port_line);
void line_add(navigator_object *navigator, void *port);
void line_expander_toggle(navigator_object *navigator, void *s0_port);

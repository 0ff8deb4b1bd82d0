// Page elements that edit the PBX's call diversions: the simple diversion
// of each user, the diversion of the ISDN extensions in the network, and
// the diversion table whose entries each name a source (a user or an
// external line), a destination, a mode and an active switch.  Rows appear
// only for what the session's user may see; only administrators see or
// choose an external line as a source, and the source setter refuses that
// kind for everybody else.
#pragma once

#include <cstdint>

#include "server/webfw/visual_object.h"

struct navigator_page;
struct navigator_object;
struct visual_registry;
struct visuals_box;

visual_object *user_diversions_editor(navigator_page *page, visual_registry *registry, int kind_mask);
visual_object *isdn_diversions_editor(navigator_page *page, visual_registry *registry);
// The third argument is not used.
visual_object *extension_diversions_editor(navigator_page *page, visual_registry *registry, int mask);
// Fills box (emptied first) with the widgets "active", "dest_type" and
// "dest" of diversion record d (record: its bytes, or none to read them);
// editable enables them, batch 1 offers the batch-dial destinations.
void diversion_row_widgets(navigator_page *page, visual_registry *registry, visuals_box *box, int editable,
                           int batch, int d, const std::uint8_t *record);

// Click callbacks (user data: the record index).
void diversion_select_toggle(navigator_object *navigator, void *d);
void diversion_add(navigator_object *navigator, void *d);
void diversion_remove(navigator_object *navigator, void *d);

// The diversion converter with the source rule: a source kind of an
// external line from a user who is not an administrator is refused.
void diversion_checked_set(void *binding, const void *value, int size);

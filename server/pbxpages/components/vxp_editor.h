// Page element of caller-dependent routing: the entries grouped by the
// extension they apply to, an active switch per extension, one entry open
// for editing at a time (extension, caller's phone-book entry, action and
// its details).  Entries of extensions the session's user may not see are
// left out; an action the record cannot hold is refused, not cut.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_page;
struct navigator_object;
struct visual_registry;

visual_object *vxp_editor(navigator_page *page, visual_registry *registry);

// Click callbacks (user data: the record index).
void vxp_select_toggle(navigator_object *navigator, void *v);
void vxp_add(navigator_object *navigator, void *v);
void vxp_remove(navigator_object *navigator, void *v);

// The record converter with the action check.
void vxp_checked_set(void *binding, const void *value, int size);

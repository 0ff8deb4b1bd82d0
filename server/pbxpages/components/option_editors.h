// Wide tables with one row per phone and one column per setting: the
// audio, display and status-key options of system phones, the phone
// options (call waiting, ringing, caller list, CLIP/COLP, room monitoring,
// rights profile and, on the personal page, the lock code) and the dial
// options.  Rows appear only for subscribers the session's user may see;
// every widget is bound straight to its pool element.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_page;
struct navigator_object;
struct visual_registry;

visual_object *systel_options_editor(navigator_page *page, visual_registry *registry);
// personal 1: the personal page's table with the lock-code columns.
visual_object *phone_options_editor(navigator_page *page, visual_registry *registry, int personal);
visual_object *dial_options_editor(navigator_page *page, visual_registry *registry);
// Click callback of a system-phone row's edit buttons (user data: the
// port): enters that row's edit mode, or leaves it when it is the one.
void systel_edit_toggle(navigator_object *navigator, void *port);

// The lock code's setter: "" or a text with "-" clears the code, one to
// four digits set it, the masked text shown for a set code keeps it; any
// other text is refused with an input error and changes nothing.
void lock_code_set(void *binding, const void *value, int size);

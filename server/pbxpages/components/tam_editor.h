// Page element of the answering machines: the machine chooser, its channel
// mode and the voice boxes at its six positions with their options (name,
// usage, rings, external access, forwarding, recording and playback,
// callback message, info extension, flags); voice boxes are added at the
// first empty position and removed from theirs.  A machine whose user the
// session may not see shows only the chooser.
#pragma once

#include "server/webfw/visual_object.h"

struct cfg_pool;
struct navigator_page;
struct navigator_object;
struct visual_registry;

visual_object *tam_editor(navigator_page *page, visual_registry *registry);
// Appends the callback, info-extension and flag rows of voice box v.
void tam_box_options(navigator_page *page, visual_registry *registry, cfg_pool *pool, visual_object *table,
                     int single_channel, int v, int usage);
// The low 16 bits of the box's flags; whether they share a bit with mask.
int tam_box_flags(cfg_pool *pool, int v);
int tam_box_has_flag(cfg_pool *pool, int v, int mask);
// False for a subscriber whose first port has phone type 12.
int tam_info_extension_filter(cfg_pool *pool, int subscriber);

// Click callbacks (user data: machine << 16 | position).
void tam_voicebox_remove_click(navigator_object *navigator, void *tp);
void tam_voicebox_add_click(navigator_object *navigator, void *tp);

// The flags element under a mask (the binding's part): only the mask's
// bits are stored.
void tam_flags_set(void *binding, const void *value, int size);

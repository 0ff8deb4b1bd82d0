// The page tree of the configuration application: the expert tree for
// administrators, the personal tree (gated by the user's rights) for every
// other user.  Which pages exist depends on the pool's features and values
// and on the user; each tree page is a step of "top" in table order, which
// is also the page menu's order.  Titles, menu groups and info texts come
// from the PBX language table.
#pragma once

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct visual_registry;

// Registers the tree for the navigator's session user; nothing without a
// user.
void register_setup_pages(navigator_object *navigator, cfg_pool *pool);

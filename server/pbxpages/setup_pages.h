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
// 1 when the registered tree offers the user at least one page beside
// "top"; a user whose rights give none has nothing to set or send.
int setup_pages_offered(navigator_object *navigator);

// Build function of the expert "top": with a loaded pool it names the PBX
// and leads into the pages, without one it offers the three ways to a
// configuration (receive, new, load).
void profi_top_page(navigator_page *page, visual_registry *registry);
// Click callbacks of the top page.
void hidden_options_reset(navigator_object *navigator);
void help_visible_set(navigator_object *navigator);
// Titles of the expert pages that describe the PBX in the pool; only pages
// present in the navigator change.
void page_titles_update(navigator_object *navigator, cfg_pool *pool);
// Prepare and posted/second-pass callbacks of the incoming-call pages.
void incoming_pages_prepare(navigator_page *page);
void incoming_pages_posted(navigator_page *page);

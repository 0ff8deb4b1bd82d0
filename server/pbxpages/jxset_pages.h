// The page tree of the configuration application and the PBX reads it
// starts.  The configuration pages proper (expert and personal trees) are
// registered by register_setup_pages; here the application's frame pages
// and the pool pages.
#pragma once

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct visual_registry;
struct safestring;

// Registers the configuration pages for the navigator's session pool: "top"
// and the trees the pool's user may see.
void register_setup_pages(navigator_object *navigator, cfg_pool *pool);

// Put the job script that reads the attached PBX's configuration into the
// navigator's session and the way back to the application.
void jxset_read_pbx(navigator_object *navigator, int force);
void jxset_read_pbx_user(navigator_object *navigator, int force);

// Builders of the application's own pages.
void jxset_page_not_found(navigator_page *page, visual_registry *registry);
void jxset_page_invalid(navigator_page *page, visual_registry *registry);
void jxset_page_nothing(navigator_page *page, visual_registry *registry);
void jxset_page_pool(navigator_page *page, visual_registry *registry);
// "page_pool_save_as": the session pool as a pool file.
void jxset_pool_download(navigator_page *page, safestring *out);

// The language table of the configuration application ("jxset").
void jxset_pages_set_language(struct localizer *texts);

// The configuration application's own pages (error pages, print selection,
// pool pages), the PBX reads it starts and the actions of its toolbar.  The
// configuration pages proper are registered by register_setup_pages.
#pragma once

#include "server/pbxpages/setup_pages.h"

struct cfg_pool;
struct localizer;
struct navigator_object;
struct navigator_page;
struct visual_registry;
struct safestring;

// Put the job script that reads the attached PBX's configuration into the
// navigator's session and the way back to the application.
void jxset_read_pbx(navigator_object *navigator, int force);
void jxset_read_pbx_user(navigator_object *navigator, int force);

// Builders of the application's own pages.
void jxset_page_not_found(navigator_page *page, visual_registry *registry);
void jxset_page_invalid(navigator_page *page, visual_registry *registry);
void jxset_page_nothing(navigator_page *page, visual_registry *registry);
void jxset_page_pool(navigator_page *page, visual_registry *registry);
// Receive page: the quick read (when the local pool file exists, with its
// time) and the full read of the attached PBX, both through the job page.
void page_pool_pbx_recv_page(navigator_page *page, visual_registry *registry);
// "page_pool_save_as": the session pool as a pool file, or as its ASCII
// dump when the navigator's "download_p1" is "ascii".
void jxset_pool_download(navigator_page *page, safestring *out);
// One line per element, "GGG UUU IIII [LLL] =" and " xx" per byte, ordered
// by the signed key group << 24 | subgroup << 16 | index.
void pool_ascii_dump(cfg_pool *pool, safestring *out);

// Print selection: the steps of "top" of one print kind (1 HTML, 2 PDF),
// each a check box bound to "print_page_<page>", and the button that opens
// the print window.
void print_selection(navigator_page *page, visual_registry *registry, int kind);
void page_print_html_page(navigator_page *page, visual_registry *registry);
void page_print_pdf_page(navigator_page *page, visual_registry *registry);
// HTML, and PDF too when the pool has system phones.
void page_print_html_pdf_page(navigator_page *page, visual_registry *registry);
// Click data: the print kind in the low 16 bits, the value (0 or 1) above.
void print_select_all(navigator_object *navigator, void *data);

// Toolbar actions; the click data of the send actions is the merge flag
// (1: only the changed elements are written).
void write_local_pbx_action(navigator_object *navigator, void *merge);
void write_remote_pbx_action(navigator_object *navigator, void *merge);
// Origin PBX: write the changes; origin file: save to it; back to the page.
void pool_save_action(navigator_object *navigator, void *data);
void remember_return_page(navigator_object *navigator, void *data);
// Empties the session pool (the recover button of the integrity report).
void pool_reset_action(navigator_object *navigator, void *data);

// The language table of the configuration application ("jxset").
void jxset_pages_set_language(localizer *texts);

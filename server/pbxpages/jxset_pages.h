// The configuration application's own pages (error pages, print selection,
// pool pages), the PBX reads it starts and the actions of its toolbar.  The
// configuration pages proper are registered by register_setup_pages.
#pragma once

#include <ctime>
#include <string>

#include "server/pbxpages/setup_pages.h"

struct cfg_pool;
struct localizer;
struct navigator_object;
struct navigator_page;
struct visual_registry;
struct safestring;
struct visual_object;

// Builders of the application's own pages.
void not_found_page(navigator_page *page, visual_registry *registry);
void invalid_page(navigator_page *page, visual_registry *registry);
void data_integrity_page(navigator_page *page, visual_registry *registry);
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

// The language table of the configuration application ("jxset").
void jxset_pages_set_language(localizer *texts);
localizer *jxset_texts();
const char *jxset_text(const char *key);

// The pool of the navigator's session, none before the application made it.
cfg_pool *jxset_pool(navigator_object *navigator);
// 1 when the session's user is an administrator now: the application's
// pool pages and their callbacks ask on every request, so a right taken
// away counts at once.
int jxset_user_is_admin(navigator_object *navigator);
int jxset_admin_page_enabled(navigator_page *page);
// The application's own pages, after the tree: error pages, print
// selection, new pool, load, receive, send and save as.
void jxset_register_app_pages(navigator_object *navigator);

// ---------------------------------------------------------------- pool files

// The file directory ("path:files", relative to the working directory
// unless absolute), without a trailing slash.
std::string pool_file_directory();
// A name the pool pages take: a plain name inside the file directory (no
// path, quote, backslash or control character, no leading dot).
int pool_file_name_valid(const char *name);
// The typed name with ".jxf" appended unless it ends in it (any case).
std::string pool_file_name(const char *typed);
// The text with every character a plain name may not hold left out, and
// leading dots.
std::string clean_file_name(const std::string &name);
// The default save-as name of the pattern: #A model, #B PBX name, #D #M #Y
// today, #N remote number, # and another character that character; cleaned
// to a plain name.
std::string file_name_from_pattern(const char *pattern, cfg_pool *pool, const std::tm &today);

// The file table of a directory: the files matching the pattern (also in
// upper case) in name order, each a button that calls click with the file
// name, its model and firmware, date and a delete button; with the filter
// on, an input for "file_filter".
typedef void (*visual_text_button_click)(navigator_object *navigator, void *user_data, const char *value);
visual_object *server_file_list(navigator_page *page, visual_registry *registry, const char *directory,
                                const char *pattern, const char *target, visual_text_button_click click,
                                void *click_data, int filter);
// Click callbacks of the file table; a name that is not a listed pool file
// is refused with a message.
void file_delete_clicked(navigator_object *navigator, const char *name);
void load_file_clicked(navigator_object *navigator, void *data, const char *name);
void file_name_clicked(navigator_object *navigator, void *variable, const char *name);

void page_pool_load_page(navigator_page *page, visual_registry *registry);
// Stores an upload in a new file of the file directory (0600, created
// exclusively) and loads it by the job page; a file without a pool file
// header is refused at once.
void pool_upload_handler(visual_object *form);

void page_pool_save_as_page(navigator_page *page, visual_registry *registry);
void save_as_clicked(navigator_object *navigator);
// The session pool as a pool file, or as its ASCII dump when the
// navigator's "download_p1" is "ascii"; nothing for a user who is not an
// administrator.
void page_pool_save_as_download(navigator_page *page, safestring *out);

void page_pool_new_page(navigator_page *page, visual_registry *registry);
// A change of model resets the firmware to the model's newest.
void page_pool_new_posted(navigator_page *page);
void pool_create_clicked(navigator_object *navigator);
struct visual_list_entry;
// Selector: group << 24 (models), group << 24 | model type << 16 (firmware).
int model_list_entries(visual_list_entry *entry, void *selector, void *user_data);
int firmware_list_entries(visual_list_entry *entry, void *selector, void *user_data);

// ---------------------------------------------------------------- transfers

// Put the job script that reads the attached PBX's configuration into the
// navigator's session and the way back to the application.  Force 1 always
// reads the PBX; otherwise the local pool is copied, unless it was never
// read and no read runs: then this read marks it.
void jxset_read_pbx(navigator_object *navigator, int force);
void jxset_read_pbx_user(navigator_object *navigator, int force);
// Re-reads the records of the mask (64 virtual I/O, 1024 DECT, 16384 LAN
// module, 65535 all), after writing the pool's pending changes.
void read_part_local(navigator_object *navigator, unsigned mask);
void read_part_remote(navigator_object *navigator, unsigned mask);
// A push button that re-reads the mask's records from the PBX the pool
// came from, through the job page.
visual_object *read_from_pbx_button(navigator_page *page, visual_registry *registry, const char *label,
                                    unsigned mask);
void read_remote_pbx_action(navigator_object *navigator, void *data);

// Receive page: the quick read (when the local pool file exists, with its
// time) and the full read of the attached PBX, both through the job page.
void page_pool_pbx_recv_page(navigator_page *page, visual_registry *registry);
void page_pool_pbx_send_page(navigator_page *page, visual_registry *registry);

// Toolbar actions; the click data of the send actions is the merge flag
// (1: only the changed elements are written).
void write_local_pbx_action(navigator_object *navigator, void *merge);
void write_local_pbx_return_action(navigator_object *navigator, void *merge);
void write_remote_pbx_action(navigator_object *navigator, void *merge);
// Origin PBX: write the changes; origin file: save to it; back to the page.
void pool_save_action(navigator_object *navigator, void *data);
void remember_return_page(navigator_object *navigator, void *data);
// Empties the session pool (the recover button of the integrity report).
void pool_reset_action(navigator_object *navigator, void *data);

// "remote:numbers": at most ten, most recent first, digits only, no number
// twice.
void remote_numbers_add(const char *number);
void remote_numbers_remove(const char *number);
void remote_number_clicked(navigator_object *navigator, const char *number);
visual_object *remote_numbers_table(navigator_page *page, visual_registry *registry);

// The service code ("admin:service_code"): stored only when it is one to
// four dial characters, and saved at once; 1 when stored.
const char *service_code_get();
int service_code_set(const char *typed);

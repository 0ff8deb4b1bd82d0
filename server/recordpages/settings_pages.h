// The settings pages: the frame every page shares (page menu on the left,
// content on the right) and the build and posted functions the settings
// application registers.  Value widgets are bound to the numbered settings
// fields (settings_fields.h); texts come from the language table "settings".
#pragma once

#include <string>

#include "server/webfw/visual_input.h"

struct localizer;
struct navigator_page;
struct navigator_object;
struct visual_list_entry;
struct visual_object;
struct visual_registry;

// The language table the pages take their texts from (the application's).
void settings_pages_set_language(localizer *texts);
const char *settings_text(const char *key);
// The directory's port the contact page names (set at start-up).
void settings_pages_set_ldap_port(int port);

// The two panes of every page; returns the right one for the content.
visual_object *settings_page_frame(navigator_page *page, visual_registry *registry);

void settings_page_welcome(navigator_page *page, visual_registry *registry);
void settings_page_sorry(navigator_page *page, visual_registry *registry);
void settings_page_ui(navigator_page *page, visual_registry *registry);
void settings_page_update(navigator_page *page, visual_registry *registry);
void settings_page_pbx_code(navigator_page *page, visual_registry *registry);
void settings_page_cfg(navigator_page *page, visual_registry *registry);
void settings_page_bill(navigator_page *page, visual_registry *registry);
void settings_page_contact(navigator_page *page, visual_registry *registry);
// Posted callback of the pages with settings fields and no callback of
// their own: a field's AJAX post reaches jxsock.ini with its request.
void settings_fields_posted(navigator_page *page);
void settings_bill_posted(navigator_page *page);
void settings_page_interface(navigator_page *page, visual_registry *registry);
void settings_interface_posted(navigator_page *page);
void settings_page_ethbridge_search(navigator_page *page, visual_registry *registry);
// The frame, the help box and one line break; the right pane.
visual_object *settings_page_start(navigator_page *page, visual_registry *registry);
// A text input bound to a settings field; it stores a typed value as the
// field is left (mode: VI_POST_ON_LEAVE_AJAX or _PAGE, visual_input.h).
visual_object *settings_field_input(visual_registry *registry, int field, int size, int maxlength,
                                    const char *allowed = nullptr, int mode = VI_POST_ON_LEAVE_AJAX);

// Click callbacks: a mode button (its owned specification), the device
// server page's search (interface and broadcast address), delete (the
// position) and add buttons.
void settings_apply_interface(navigator_object *navigator, void *device_spec);
void ethbridge_search_click(navigator_object *navigator, void *addresses);
void ethbridge_delete_click(navigator_object *navigator, void *position);
void ethbridge_add_click(navigator_object *navigator, void *unused);
// The caller-list read of the contact page, through the job page.
void settings_read_callerlist_click(navigator_object *navigator, void *unused);

// Click callback of the language switch: the server restarts once the
// reply is out.
void settings_request_restart(navigator_object *navigator, void *user_data);
// 1 once a page asked for a restart; the application clears it when it
// has asked the timer for the shutdown alarm.
int settings_restart_requested();
void settings_restart_clear();

// Entry iterators of the lists.
int serial_speed_iterator(visual_list_entry *entry, void *argument, void *user_data);
int callerlist_days_iterator(visual_list_entry *entry, void *argument, void *user_data);
int schedule_day_iterator(visual_list_entry *entry, void *argument, void *user_data);
// Files "settings_*.lng" of the working directory; each iteration that
// starts at -1 reads the directory afresh into the entry's cursor.
int language_file_iterator(visual_list_entry *entry, void *argument, void *user_data);

// The next due times of a cron text from now, "<br>" after each, at most
// count within days.
void cron_preview(std::string &out, const char *cron, int count, int days);

// The expert pages of PBX interconnection and maintenance: the LAN
// interconnection of PBXs (access groups and sub-PBX connections of each
// LAN module), the remote service settings, and the four service pages
// (DECT registration, system-phone update, LAN-module service access, S0
// status) whose buttons start one PBX action through the job page.
//
// Service actions are an administrator's: every click callback asks again,
// refuses a pool that was not read from a PBX, and takes its parameters
// only from the button's own data.  The remote service code is write-only:
// the page shows whether one is set, never the digits.
#pragma once

struct navigator_object;
struct navigator_page;
struct visual_registry;

// LAN interconnection.
void network_iop_page(navigator_page *page, visual_registry *registry);
void network_iop_posted(navigator_page *page);
int network_iop_enabled(navigator_page *page);
// Add (action 1) or delete (action 0) an access record; the data packs
// group << 24 | subgroup << 16 | record << 8 | action.
void lan_access_entry_button(navigator_object *navigator, void *data);

// Remote service.
void profi_remote_service_page(navigator_page *page, visual_registry *registry);
void profi_remote_service_posted(navigator_page *page);

// Service pages.
void profi_service_systel_page(navigator_page *page, visual_registry *registry);
void profi_service_dect_page(navigator_page *page, visual_registry *registry);
void profi_service_lan_module_page(navigator_page *page, visual_registry *registry);
void profi_service_s0s_page(navigator_page *page, visual_registry *registry);

// Click callbacks.  DECT data: p1 << 24 | p2 << 16 | p3 << 8; system
// phone data: port << 16.
void dect_service_action(navigator_object *navigator, void *data);
void systel_update_action(navigator_object *navigator, void *data);
void lan_module_service_action(navigator_object *navigator, void *data);
void s0_status_reset_action(navigator_object *navigator, void *data);

// The network pages of the expert tree: the LAN, WLAN and DHCP settings,
// the internet access (ISP dial-in or DSL) and the SIP accounts of the LAN
// modules.  The three share one frame and one table with a block per
// module slot; each page supplies the block.  Every setting of the module
// at position p lives in element group 55 + p.
//
// Keys and passwords are write-only: their fields render empty with a
// "set" mark when a value is stored, print leaves them out, and only a
// newly posted value reaches the pool.  Addresses, host names and numbers
// are checked here: a bad one is an input error and leaves the element as
// it was.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_page;
struct safestring;
struct visual_registry;

// Builds the block of the module at a position; none when it has nothing
// to show for the page.
typedef visual_object *(*network_slot_builder)(navigator_page *page, visual_registry *registry, int position);

int lan_module_enabled(navigator_page *page);
int network_wan_enabled(navigator_page *page);
int network_sip_enabled(navigator_page *page);

void network_lan_page(navigator_page *page, visual_registry *registry);
void network_wan_page(navigator_page *page, visual_registry *registry);
void network_sip_page(navigator_page *page, visual_registry *registry);
// After a post of the SIP page: the accounts get their line records.
void network_sip_posted(navigator_page *page);

void network_page_frame(navigator_page *page, visual_registry *registry, network_slot_builder builder,
                        int function);
visual_object *network_slot_table(navigator_page *page, visual_registry *registry,
                                  network_slot_builder builder, int function);
visual_object *lan_settings_block(navigator_page *page, visual_registry *registry, int position);
visual_object *wan_settings_block(navigator_page *page, visual_registry *registry, int position);
visual_object *sip_accounts_block(navigator_page *page, visual_registry *registry, int position);

// Key filters of the WLAN key inputs.  WPA keeps letters and digits (the
// setter refuses a key shorter than eight); WEP keeps a text shorter than
// 14 characters as typed, a longer one as its hexadecimal digits in lower
// case.
void wpa_key_filter(const char *text, safestring *out);
void wep_key_filter(const char *text, safestring *out);
// A dotted IPv4 address in canonical form (inet_aton's shorter forms such
// as "10.1" are accepted, every part read as decimal); other text passes
// unchanged for the setter to refuse.
void ip_address_filter(const char *text, safestring *out);

// The server-side checks of the text inputs.  An address is dotted decimal
// in one of the forms the filter above takes.
bool network_ip_valid(const char *text);
bool network_host_valid(const char *text);
bool network_number_valid(const char *text);

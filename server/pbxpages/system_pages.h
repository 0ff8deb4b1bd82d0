// System pages of the expert tree: the PBX's codes (setup, connection and
// alarm codes, per phone port a personal code and a phone lock), the
// hotline page (emergency line, hotline destinations, SMS service centres,
// time server), the other settings (music on hold, switching settings,
// bell, announcement outputs, line timings, voice-box DTMF strings,
// country and registry in the remote-PBX edition, two hidden options),
// the X.31 data connections and the attendant's channels.
//
// Codes are write-only on every page: an input shows only whether a code
// is set.  The hidden options appear only to an administrator whose
// navigator variable "hidden_options" holds the access code of the
// setting "jxset:hidden-options-code" (server configuration, "7283" when
// missing or empty).
#pragma once

#include <vector>

struct cfg_pool;
struct navigator_page;
struct visual_registry;

void profi_codes_page(navigator_page *page, visual_registry *registry);
void profi_hotline_page(navigator_page *page, visual_registry *registry);

void profi_other_page(navigator_page *page, visual_registry *registry);
// Recomputes the subscriber kinds (the bell and announcement extensions
// change them).
void profi_other_posted(navigator_page *page);

void profi_x31_page(navigator_page *page, visual_registry *registry);
// 1 when the PBX has internal S0 ports and the feature "x31".
int profi_x31_enabled(navigator_page *page);

// The attendant: per channel the record of the variant chosen in the
// navigator variable "qza_variant_<channel>" (page state only).
void profi_qza_page(navigator_page *page, visual_registry *registry);
void profi_qza_posted(navigator_page *page);
// 1 while the announcement module is active (value "am_active").
int profi_qza_enabled(navigator_page *page);

// The registry records the remote-PBX edition lists: every record whose key
// is set and the first free one.
std::vector<int> registry_rows(cfg_pool *pool);

// The access code that reveals the hidden options.
const char *hidden_options_code();

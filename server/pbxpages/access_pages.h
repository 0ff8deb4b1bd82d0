// Expert pages of the line access lists, the answering machines, the world
// clock, the wake-up calls and the per-extension diagnosis.
//
// Access lists are named sets of external lines; an entry without a name
// is free, and a new list takes the lowest free entry.  The world clock
// holds the PBX's own time zone and four cities with theirs.  The
// diagnosis page shows, per extension in use, how its calls are handled,
// as HTML built only from escaped texts.
#pragma once

struct navigator_object;
struct navigator_page;
struct visual_registry;

void profi_acl_page(navigator_page *page, visual_registry *registry);
void profi_tam_page(navigator_page *page, visual_registry *registry);
// Answering machines exist and at least one is in use.
int profi_tam_enabled(navigator_page *page);
void profi_world_clock_page(navigator_page *page, visual_registry *registry);
void profi_wakeup_page(navigator_page *page, visual_registry *registry);
void profi_diagnosis_page(navigator_page *page, visual_registry *registry);

// Entry value >> 16 is written anew with no members; a nonzero low half
// names it with the default name (a new list), zero leaves it unnamed
// (deleted).  Entries beyond the pool's "#acl" are ignored.
void acl_entry_set(navigator_object *navigator, int value);

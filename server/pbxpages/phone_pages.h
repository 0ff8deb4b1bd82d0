// The phone pages of the expert tree: the programmable keys and the
// options of system phones, the functions of ordinary phones, and the
// diversions of users, ISDN devices and extensions, and the dial settings.  Each hosts one editor
// of the page components and adds the few options and warnings those
// editors leave out.
#pragma once

struct navigator_page;
struct visual_registry;

void profi_systel_keys_page(navigator_page *page, visual_registry *registry);
void profi_systel_func_page(navigator_page *page, visual_registry *registry);
void profi_phone_func_page(navigator_page *page, visual_registry *registry);
void profi_div_user_page(navigator_page *page, visual_registry *registry);
void profi_div_isdn_page(navigator_page *page, visual_registry *registry);
void profi_div_ext_page(navigator_page *page, visual_registry *registry);
// The line-9 option (with the star-substitution warning) and the dial options.
void profi_dial_page(navigator_page *page, visual_registry *registry);

// The system-phone pages exist for a PBX with system phones or with a port
// of the key-capable phone type.
int systel_pages_enabled(navigator_page *page);
// The voice-box (caller-dependent routing) entries.
void profi_vxp_page(navigator_page *page, visual_registry *registry);

// Every post of a user or extension diversion page clears the diversion
// records that became invalid.
void diversion_pages_posted(navigator_page *page);

// The personal tree: the start page (reads the user's settings from the
// PBX when the session has no pool yet) and the editor pages; the editors
// show only the extensions whose "phone" right the user holds.  Each
// editor page asks on every request whether the session's user still
// holds the page's right (and is no administrator) and stays empty when
// not.
void personal_top_page(navigator_page *page, visual_registry *registry);
void personal_diversions_page(navigator_page *page, visual_registry *registry);
void personal_vxp_page(navigator_page *page, visual_registry *registry);
void personal_systel_keys_page(navigator_page *page, visual_registry *registry);
void personal_phone_options_page(navigator_page *page, visual_registry *registry);
void personal_timer_page(navigator_page *page, visual_registry *registry);
void personal_phonebook_page(navigator_page *page, visual_registry *registry);
void personal_lcr_page(navigator_page *page, visual_registry *registry);
// The label sheets of the personal key page, under the same right.
struct visual_object;
visual_object *personal_key_labels_print(navigator_page *page, visual_registry *registry);
void personal_key_labels_pdf(navigator_page *page, void *document);
// 1 when the session's user is no administrator and holds the right.
int personal_right_held(navigator_page *page, const char *right);

// The expert pages of the internal numbering: the number plan with the
// subscribers' names, the call groups with their members and queues, and
// the devices on the internal ISDN buses.
//
// The number plan takes a post as a whole: ranges typed as "A-B" are
// expanded over the following subscribers, and when a changed number is
// the beginning of another (or begins with the "9" that star substitution
// or the line-9 option reserve), nothing of the post is stored; the page
// then shows the refused texts marked once, with the reason in its error
// box.
#pragma once

struct navigator_page;
struct visual_registry;

void subscriber_numbers_page(navigator_page *page, visual_registry *registry);
void subscriber_numbers_posted(navigator_page *page);

void profi_groups_page(navigator_page *page, visual_registry *registry);
int profi_groups_enabled(navigator_page *page);
void profi_groups_posted(navigator_page *page);

void profi_isdn_devices_page(navigator_page *page, visual_registry *registry);
int profi_isdn_devices_enabled(navigator_page *page);
void profi_isdn_devices_prepare(navigator_page *page);
void profi_isdn_devices_posted(navigator_page *page);

// The contact application's three pages: the contact list ("top") with its
// letter and text filter, paging, toolbar and dial-for list; one contact
// ("page_contact") with its numbers, addresses and notes; and the PBX
// phone-book link of one number ("page_contact_pb").  Each page has a build
// function and a second pass that writes the rows a request changed, in
// the order the contact first, then its numbers, addresses and notes.  The
// row widgets and writes are the row editors' (contact_editors.h).
#pragma once

struct navigator_page;
struct visual_registry;

void contact_page_top(navigator_page *page, visual_registry *registry);
void contact_page_top_second(navigator_page *page);
void contact_page_contact(navigator_page *page, visual_registry *registry);
void contact_page_contact_second(navigator_page *page);
void contact_page_pb(navigator_page *page, visual_registry *registry);
void contact_page_pb_second(navigator_page *page);

// Rows per page of the list for a page height: (height - 110) / 24, at least 1.
int contact_rows_per_page(int page_height);

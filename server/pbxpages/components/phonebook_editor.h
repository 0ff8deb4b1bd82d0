// The page element of the PBX's own phone book: a bar of initial letters
// with a search mask and a sort switch, a row for filling in a new entry,
// and a paged table of the matching entries with their name and number
// inputs, the vanity digits of the name and a delete button.  Inputs are
// bound to the entries' pool elements; names and numbers are checked on the
// server (name or dial characters, the PBX's lengths), and a refused value
// leaves the entry as it was.  The search mask is plain text.
#pragma once

#include "server/webfw/visual_object.h"

struct cfg_data;
struct cfg_pool;
struct html_object;
struct navigator_object;
struct navigator_page;
struct visual_list_entry;
struct visual_registry;

// no_list 1 leaves out the letter bar and the table.
visual_object *phonebook_editor(navigator_page *page, visual_registry *registry, int no_list);
visual_object *phonebook_letter_bar(navigator_page *page, visual_registry *registry, int per_row,
                                    const char *letters_present, int free_count, int entry_count);
// Click callbacks; user data: the letter's code ('*' shows all), the page step.
void phonebook_letter_clicked(navigator_object *navigator, void *character);
void phonebook_page_clicked(navigator_object *navigator, void *delta);
// The vanity digits of the entry's name, with a note and the other
// entries when they share the digits (a choice of them with_choices).
html_object *phonebook_vanity_cell(cfg_pool *pool, cfg_data *name_element, int with_choices);
// Entries of the new-entry drop-down (argument: the pool); used entries
// are not selectable.
int phonebook_free_entries(visual_list_entry *entry, void *pool, void *binding);
// Case-insensitive by name, leading blanks skipped; true when a sorts first.
bool phonebook_compare_names(const char *a, const char *b);

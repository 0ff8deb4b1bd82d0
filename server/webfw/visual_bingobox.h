// Bingo box: a grid of entries, each switched on or off by a click and kept
// as one bit of a bound bit set (entry i is bit i % 8 of byte i / 8).
// Options: an all/none cell, a maximum of selected entries, a collapsed
// form showing only the selected entries until opened (the open widget of a
// navigator is its variable "ctrl_open"), and a text for no selection.
// Every click goes to the server by AJAX and changes one bit or all of them.
#pragma once

#include "server/webfw/visual_object.h"

constexpr int BINGOBOX_TEXT_SIZE = 128;

// Filled by the entry iterator once per call.  position is -1 before the
// first call; the iterator advances it and it is the entry's bit number.
struct bingobox_entry {
    char text[BINGOBOX_TEXT_SIZE];
    int position;
    int unavailable;   // 1: the entry is not offered
    int not_clickable; // 1: shown but not clickable
    const char *image; // optional, shown with the entry
};
// Returns 1 for an entry, 0 at the end.
typedef int (*bingobox_iterator)(bingobox_entry *entry, void *argument, void *user_data);

constexpr int BINGOBOX_NO_LIMIT = 65535;

struct visual_bingobox_options {
    const char *class_style = nullptr;
    widget_binding binding{};
    bingobox_iterator iterator = nullptr; // required
    void *argument = nullptr;             // the iterator's argument
    int entries = 0;                      // bits in the bound set
    int max_selected = BINGOBOX_NO_LIMIT;
    int layout = 1; // rows of the grid; -k: k entries to a row
    const char *selected_class = "bingosel";
    const char *unselected_class = "bingounsel";
};
visual_object *visual_bingobox_new(visual_registry *registry, const visual_bingobox_options &options);
void visual_bingobox_own_iterator_arg(visual_object *box);
void visual_bingobox_set_collapsible(visual_object *box);
void visual_bingobox_set_collapsible_rows(visual_object *box, int limit);
void visual_bingobox_set_all_label(visual_object *box, const char *text);
void visual_bingobox_keep_unavailable_bits(visual_object *box);
void visual_bingobox_set_empty_text(visual_object *box, const char *text);
// The displayed bits ((entries - 1) / 8 + 1 bytes).
const unsigned char *visual_bingobox_bits(visual_object *box);

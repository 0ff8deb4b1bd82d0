// List widget: one value chosen out of entries that an iterator supplies,
// stored through a widget_binding.  Three renderings share one record: the
// drop-down ("select"), the box of clickable cells (tabs, letter bars,
// choice grids) and the editable list (an input with a pop-up of entries,
// one open per navigator, kept in the navigator variable "ctrl_open").
//
// The iterator protocol: the list calls iterator(entry, argument, user
// data) until it returns 0.  The counter starts at -1 and is the
// iterator's to advance; -2 asks for the current value's entry only (value
// holds it).  Before each call kind, not-selectable, text and image are
// cleared; counter, value and cursor keep what the iterator left.
//
// Posted values stay within the entries the page offered: a drop-down or
// box stores a value only when an entry carries it (kind-1 entries count
// unless strict); an editable list turns typed text into a value through
// its parse function.  Signal "selected": the value (as a number) or the
// text of text-keyed lists.
#pragma once

#include <cstdint>

#include "server/webfw/visual_object.h"

struct localizer;

enum { VISUAL_LIST_TEXT_SIZE = 130 };

struct visual_list_entry {
    std::int32_t counter;
    unsigned char kind; // 0 entry, 1 listed only while current, 2 line break
    unsigned char not_selectable;
    char text[VISUAL_LIST_TEXT_SIZE];
    const char *image;
    std::int32_t value;
    void *cursor;
};

typedef int (*visual_list_iterator)(visual_list_entry *entry, void *argument, void *user_data);
typedef int (*visual_list_parse)(const char *text, int zero, void *argument, void *user_data, int zero2);
typedef void (*visual_list_on_select)(navigator_object *navigator, void *argument);
typedef int (*visual_list_confirm_test)(int value);

enum : std::uint32_t {
    VL_SORTED = 0x1,
    VL_SHOW_DISABLED = 0x2,
    VL_STRICT = 0x4,
    VL_TEXT_AS_TITLE = 0x8,
    VL_SELECTED_CLICKABLE = 0x10,
    VL_BY_ROWS = 0x20,
    VL_NO_CELL_WIDTH = 0x40,
    VL_TEXT_VALUES = 0x100,
    VL_COMBO = 0x200,
    VL_AJAX_SUBMIT = 0x400,
};

extern visual_object_class visual_list_class_record;
extern meta_table visual_list_meta;

// The drop-down.
struct visual_list_options {
    const char *class_style = "listelement";
    widget_binding binding{};
    visual_list_iterator iterator = nullptr; // required
    void *argument = nullptr;                // the iterator's argument
};
visual_object *visual_list_new(visual_registry *registry, const visual_list_options &options);
visual_object *visual_list_init(visual_object *widget, visual_registry *registry,
                                const visual_list_options &options);

// The box of cells: per_line cells to a column (to a row with
// visual_list_set_by_rows), the current entry's cell in selected_class.
struct visual_list_box_options {
    const char *class_style = nullptr;
    widget_binding binding{};
    visual_list_iterator iterator = nullptr; // required
    void *argument = nullptr;                // the iterator's argument
    int per_line = 1;                        // at least 1
    int width = -1;                          // of the grid in pixels; -1 none, -100 the full width
    const char *selected_class = "bingosel";
    const char *unselected_class = "bingounsel";
};
visual_object *visual_list_new_box(visual_registry *registry, const visual_list_box_options &options);
visual_object *visual_list_init_box(visual_object *widget, visual_registry *registry,
                                    const visual_list_box_options &options);

// The editable list: the box's options for its pop-up, then its input.
struct visual_list_combo_options {
    const char *class_style = "inputelement";
    widget_binding binding{};
    visual_list_iterator iterator = nullptr; // required
    void *argument = nullptr;                // the iterator's argument
    int per_line = 10;                       // at least 1
    int width = -1;                          // of the grid in pixels; -1 none, -100 the full width
    const char *selected_class = "bingosel";
    const char *unselected_class = "bingounsel";
    int input_size = -1;               // -1: the text shows without an input
    int input_maxlength = -1;          // -1: no limit
    visual_list_parse parse = nullptr; // typed text to a value; none: read as a number
};
visual_object *visual_list_new_combo(visual_registry *registry, const visual_list_combo_options &options);
visual_object *visual_list_init_combo(visual_object *widget, visual_registry *registry,
                                      const visual_list_combo_options &options);

void visual_list_own_iterator_arg(visual_object *list);
void visual_list_set_sorted(visual_object *list);
void visual_list_show_when_disabled(visual_object *list);
void visual_list_set_strict(visual_object *list);
void visual_list_text_as_title(visual_object *list);
void visual_list_selected_clickable(visual_object *list);
void visual_list_set_by_rows(visual_object *list);
void visual_list_no_cell_width(visual_object *list);
void visual_list_set_text_values(visual_object *list);
void visual_list_set_ajax_submit(visual_object *list);
void visual_list_set_confirm(visual_object *list, const char *text);
void visual_list_set_confirm_test(visual_object *list, visual_list_confirm_test test);
void visual_list_set_on_select(visual_object *list, visual_list_on_select callback, void *argument);
void visual_list_set_width(visual_object *list, int width);
void visual_list_set_height(visual_object *list, int height);
void visual_list_set_cellspacing(visual_object *list, int value);
void visual_list_set_cellpadding(visual_object *list, int value);
void visual_list_set_input_size(visual_object *list, int size);
void visual_list_set_unknown_text(visual_object *list, const char *text);
// The current value and text (text-keyed lists; none when unset).
int visual_list_value(visual_object *list);
const char *visual_list_text(visual_object *list);
// 1 when an entry (kind 0; kind 1 too with with_hidden) carries the value.
int visual_list_has_value(visual_object *list, int value, int with_hidden);

// Standard iterators.
// Argument: first value << 16 | last value.
int visual_list_iter_range(visual_list_entry *entry, void *argument, void *user_data);
// Argument: first << 24 | last << 16 | display offset.
int visual_list_iter_range_offset(visual_list_entry *entry, void *argument, void *user_data);
struct visual_list_localized_arg {
    const char *prefix;
    int first;
    int last;
    const char *image;
    localizer *loc;
};
int visual_list_iter_localized(visual_list_entry *entry, void *argument, void *user_data);
struct visual_list_labelled_arg {
    const char *label;
    int first;
    int last;
    int offset;
    const char *image;
    localizer *loc;
};
int visual_list_iter_labelled(visual_list_entry *entry, void *argument, void *user_data);
struct visual_list_array_arg {
    const char *prefix;
    const int *values;
    int terminator;
    const char *image;
    localizer *loc;
};
int visual_list_iter_localized_array(visual_list_entry *entry, void *argument, void *user_data);
int visual_list_iter_localized_array16(visual_list_entry *entry, void *argument, void *user_data);
int visual_list_iter_localized_array32(visual_list_entry *entry, void *argument, void *user_data);
// Argument: texts ending with none (or none).
int visual_list_iter_texts(visual_list_entry *entry, void *argument, void *user_data);

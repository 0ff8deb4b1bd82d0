// Text input widget: a single-line field, a password field or a text area
// bound through a widget_binding.  What the user may type is limited to a
// set of allowed characters (dial_chars, name_chars) or passed through a
// filter; a post stores the text when it changed (or always with
// VO_STORE_EVERY_POST) and emits "text_changed".
//
// Password fields are write-only: they render empty, an empty post keeps
// the stored password, only a non-empty post reaches the setter, and the
// poll never reports them, so no AJAX reply carries the secret.
#pragma once

#include "server/webfw/visual_object.h"

struct safestring;

typedef void (*visual_input_filter)(const char *posted, safestring *out);

extern visual_object_class visual_input_class_record;
extern meta_table visual_input_meta;

struct visual_input_options {
    const char *class_style = "inputelement";
    widget_binding binding{};
    // Width in characters.
    int size = 0;
    // -1: no limit; a longer stored text is cut to it.
    int maxlength = -1;
    // A post keeps only these characters (nullptr: all of them).
    const char *allowed = nullptr;
};
visual_object *visual_input_new(visual_registry *registry, const visual_input_options &options);
struct visual_textarea_options {
    const char *class_style = nullptr;
    widget_binding binding{};
    int columns = 0;
    int rows = 0;
    const char *allowed = nullptr; // the characters one may type; none: any
};
visual_object *visual_textarea_new(visual_registry *registry, const visual_textarea_options &options);
void visual_input_set_password(visual_object *input);
void visual_input_set_read_only(visual_object *input);
void visual_input_set_display_lines(visual_object *input, int lines);
void visual_input_set_filter(visual_object *input, visual_input_filter filter);
void visual_input_set_ajax_keyup(visual_object *input);
// A field that posts itself when it is left, so that a typed value does
// not wait for a later post that may never come (the browser closed, the
// user gone elsewhere).  AJAX: posted by AJAX where the browser and the
// server's switch allow it, else by submitting the form.  PAGE: always by
// submitting the form, for a value the rest of the page is built from.
enum { VI_POST_ON_LEAVE_AJAX = 1, VI_POST_ON_LEAVE_PAGE = 2 };
void visual_input_set_post_on_leave(visual_object *input, int mode);
// The current text (none before the first reset).
const char *visual_input_text(visual_object *input);

// "0123456789*#".
const char *dial_chars();
// Digits, "*#", letters, the German umlauts and sharp s (as ISO-8859-1
// bytes, or UTF-8 sequences in the web texts' UTF-8 mode) and "-+. ".
const char *name_chars();

// Smart text: help and hint texts with a small markup, parsed once into
// child widgets.  A line feed is a line break; "\name{argument}" calls a
// function of the process-wide table (links to pages, images, line breaks,
// raw HTML); "\\" is a backslash.  An unknown name shows as text.  A word
// callback may turn words and phrases of the plain text into widgets (the
// help box makes glossary topics into links).  Plain text is escaped like
// every other text widget; only "raw" and "img" place markup, and the texts
// come from the program's own help files.
#pragma once

#include "server/webfw/visual_object.h"

struct navigator_object;

typedef visual_object *(*smarttext_word_callback)(visual_registry *registry, void *user_data,
                                                  const char *word);
typedef visual_object *(*smarttext_handler)(const char *argument, visual_object *smarttext);

visual_object *visual_smarttext_new(visual_registry *registry, const char *class_style, const char *text,
                                    smarttext_word_callback callback, void *user_data);
int visual_smarttext_parse(visual_object *widget, const char *text);

void smarttext_functions_init();
void smarttext_functions_release();
int smarttext_register_function(const char *name, smarttext_handler handler);
int smarttext_take_hint_marker(navigator_object *navigator, const char *name);

// Walks a template with named placeholders in braces ("{VMAJ}.{VMIN}") over
// a text and hands each placeholder's value to a callback.
#pragma once

typedef void (*template_match_callback)(const char *name, const char *value, void *user_data);

// Number of placeholders matched (the walk ends quietly when either text
// runs out); -1 when a literal character differs; -2 for an unclosed brace.
int template_match(const char *tmpl, const char *text, template_match_callback callback, void *user_data);

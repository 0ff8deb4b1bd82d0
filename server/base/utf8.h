// Conversions between ISO-8859-1 and UTF-8.  Both return a new
// NUL-terminated text (jx_free it).  length -1 means text is NUL-terminated.
// With charset none the text is copied unchanged and out_length is not set;
// any charset name switches the conversion on (its content is not looked at).
#pragma once

char *utf8_from_latin1(const char *text, int length, int *out_length, const char *charset);
// Strict decoder: one- and two-byte sequences up to U+00FF convert; other
// valid sequences, overlong forms, stray continuation bytes and invalid
// bytes become '?'; a sequence cut off by the end of the text adds nothing.
char *utf8_to_latin1(const char *text, int length, int *out_length, const char *charset);

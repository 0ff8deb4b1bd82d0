// The one escaper of the page toolkit.  Every widget that places data in a
// page goes through these functions; no widget formats data into HTML or
// script itself.  Element text from data is HTML-escaped (with "&"), attribute
// values are escaped for double-quoted attributes (with "'"), and a value that
// goes into a script string (javascript: links, event attributes, inline
// scripts) is JS-escaped first and then attribute-escaped when it stands in
// an attribute.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct safestring;

// Appends the value for a double-quoted attribute: '"', "&", "<", ">" and
// "'" as entities; with href set a space becomes "%20".  None appends nothing.
void html_escape_attr(safestring *out, const char *value, int href);
void html_escape_attr(safestring *out, std::string_view value, int href);

// The same, appended to a string (texts built in one piece).
void html_escape_attr(std::string *out, const char *value, int href);

// The number of leading bytes of the value that html_escape_attr writes as
// they are; value[n] is 0 when nothing in it needs escaping.  Lets a writer
// copy a plain value (the usual case) in one piece.
std::size_t html_escape_attr_plain(const char *value, int href);

// Appends element text: "&", "<", ">" and '"' as entities.  A "~" marks the
// next character as access key: it is written underlined ("<u>" ... "</u>")
// when underline is set, else plainly, and stored in *key (when key is
// given); a "~" at the very end is dropped.  Returns the end of value.
const char *html_escape_text(const char *value, int underline, safestring *out, char *key);

// Appends the value with "~" marks removed (the character after a mark kept,
// a mark at the end dropped), escaped for an attribute or element text.
void html_escape_label_plain(safestring *out, const char *value);

// HTML entity encoding of a text (as shown in spans): '"', "&", "<", ">",
// the characters 161 to 255 and the bytes 145 and 146 as their named
// entities (the ISO-8859-15 ones where it differs from ISO-8859-1, as pages
// are ISO-8859-15), everything else unchanged.  The result is cut at max
// bytes; an entity that does not fit is left out.  Returns a shared buffer
// valid until the next call.
const char *html_encode(const char *text, std::size_t max = 1023);
// The same encoding appended to a string, cut at max bytes of its own.
void html_encode_append(std::string *out, const char *text, std::size_t max = 1023);

// The number of leading bytes of the text that html_encode writes as they
// are (as html_escape_attr_plain).
std::size_t html_encode_plain(const char *text);

// Appends the value for a JavaScript string in single or double quotes:
// backslash, quotes, "<", ">", "&", "%" and control bytes as \xHH ("%"
// because browsers percent-decode javascript: URLs).  Bytes from 128 stay.
void js_escape(safestring *out, const char *value);

// Appends the value for the double-quoted string of an AJAX update: LF as
// \n, CR as \r, '"', "'" and backslash preceded by a backslash.
void js_escape_update(safestring *out, const char *value, std::size_t length);

// XML trees: elements with attributes, text and child elements, read with
// expat and written back as an XML 1.0 document.
//
// Texts are bytes in ISO-8859-1, as everywhere in the server.  The reader
// takes a document in the encoding it declares (its declaration or
// byte-order mark; UTF-8 without either, as XML has it) and hands out its
// texts in ISO-8859-1 (characters beyond it become '?').  Two kinds of
// document are read byte for byte as ISO-8859-1 instead: one that declares
// no encoding and is no UTF-8 (this server wrote such files before it
// declared their encoding), and one that declares an encoding expat does
// not know.  The writer declares ISO-8859-1 and writes the bytes as they
// are, or declares UTF-8 and writes the characters so when asked; it escapes markup characters and drops the
// control characters that XML 1.0 cannot carry, so what it writes always reads back.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "server/platform/jx_list.h"

struct jx_xml_attribute {
    jx_list link;
    char *name;
    char *value;
};

struct jx_xml {
    jx_list link; // place among the parent's children
    jx_xml *parent;
    char *name; // element name; none for a text node
    char *text; // content of a text node; none for an element
    jx_list children;
    jx_list attrs;
    // Where the parser found the element: the byte offsets of its start
    // tag's "<" and just past its end tag, in the data it was parsed from;
    // -1 for an element made by jx_xml_new.  A caller can so change one
    // element of a document in its text and keep every other byte.
    long long source_begin;
    long long source_end;
};

// New element appended to parent (none: a lone root); a text that is not
// none becomes its first text node.
jx_xml *jx_xml_new(jx_xml *parent, const char *name, const char *text);
// Appends a text node to an element.
jx_xml *jx_xml_add_text(jx_xml *element, const char *text);
// Unlinks the item from its parent and frees it with everything below it.
void jx_xml_free(jx_xml *item);

// Sets or replaces an attribute.
void jx_xml_set_attr(jx_xml *element, const char *name, const char *value);
// The attribute's value, or none.
const char *jx_xml_attr(const jx_xml *element, const char *name);

// Child elements in document order (text nodes are skipped); none at the end.
jx_xml *jx_xml_first_element(const jx_xml *element);
jx_xml *jx_xml_next_element(const jx_xml *element);
// New text of the element's own text nodes joined, or none when it has none.
char *jx_xml_text(const jx_xml *element);

// The document's root element, or none when the data is not well formed or
// nests deeper than 256 elements; error (optional, size bytes) gets the
// reason.
jx_xml *jx_xml_parse(const char *data, std::size_t length, char *error, std::size_t error_size);
jx_xml *jx_xml_load_file(const char *path, char *error, std::size_t error_size);
// The bytes of a file jx_xml_load_file would read (none when it cannot be
// read or is too large, with the reason in error); length gets their
// number.  New text with a zero byte after them.
char *jx_xml_read_file(const char *path, std::size_t *length, char *error, std::size_t error_size);

// The document: "<?xml version="1.0" encoding="ISO-8859-1"?>", a line end,
// the tree indented by two blanks per level and a line end.  New text;
// length (optional) gets its length.
char *jx_xml_to_text(const jx_xml *root, std::size_t *length);
// The same in the given encoding: "UTF-8" (any case) writes the texts'
// characters in UTF-8 and declares it; anything else, or none, is
// ISO-8859-1.
char *jx_xml_to_text_in(const jx_xml *root, const char *encoding, std::size_t *length);
// Writes the document to a temporary file beside path with the given mode
// and renames it into place; 1, or 0 when it cannot be written or is
// larger than jx_xml_load_file reads (the old file then stays).
int jx_xml_save_file(const jx_xml *root, const char *path, mode_t mode);
// The same in the given encoding (jx_xml_to_text_in).
int jx_xml_save_file_in(const jx_xml *root, const char *path, mode_t mode, const char *encoding);
// The encoding a document's XML declaration names, as written there (new
// text), or none when it names none.
char *jx_xml_declared_encoding(const char *data, std::size_t length);

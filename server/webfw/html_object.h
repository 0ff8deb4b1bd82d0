// HTML element tree.  All HTML the server sends is built as a tree of
// elements and serialized in one pass into a safestring: an element has a
// tag (none = a fragment that writes only its text and children), ordered
// attributes, a text written unchanged (callers escape data first through
// html_escape.h) and owned children, and writes itself through its render
// function, so tables with a cell grid, the head and link buttons write
// their own form.  Serialization does not change the tree.
//
// class_style texts carry a class and an inline style split at the first
// "@": "pushbtn@width:100px"; "@text-align:left" is a style only.
//
// Alignment codes of cells: bits 0-1 vertical (0 top, 1 bottom, 2 middle,
// 3 none), bits 2-3 horizontal (0 left, 1 right, 2 center, 3 none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include "server/webfw/html_escape.h"

struct safestring;
struct html_object;
struct html_arena;

typedef void (*html_render_function)(html_object *element, safestring *out);
typedef void (*html_destroy_hook)(html_object *element);

enum {
    HTML_TEXT_AFTER = 1,   // write the text after the children
    HTML_END_TAG = 2,      // the element has an end tag
    HTML_EXPLICIT_END = 4, // never self-close
};

// End-tag modes of html_new.
enum { HTML_NO_END = 0, HTML_WITH_END = 1, HTML_ALWAYS_END = 2 };

struct html_attribute {
    const char *name; // caller's constant text
    char *value;      // owned copy, or none for a bare attribute
};

struct html_object {
    html_object *parent;
    std::pmr::vector<html_object *> children;
    std::pmr::vector<html_attribute> attributes;
    html_destroy_hook destroy;
    html_render_function render;
    const char *tag; // caller's constant text, or none
    unsigned flags;
    char *text;         // owned unless borrowed; set it through html_set_text
    bool text_borrowed; // copies share their original's text
    void *private_data;
    html_arena *arena; // holds the element, its lists and texts; none: the heap
};

// Arenas.  A page is tens of thousands of small objects (elements, their
// lists, texts and attribute values) made for one reply and dropped after
// it: while an arena is current, html_new and html_copy take them from the
// arena, and the arena releases them all at once.  html_free of such an
// element still runs its destroy hook and detaches it, but releases no
// memory; the arena's memory goes when the arena is closed and none of its
// elements is left, so an element kept beyond its page keeps the arena
// (not a dangling pointer) until it is freed too.
html_arena *html_arena_open();
void html_arena_close(html_arena *arena); // none is ignored

// Makes the arena current for its lifetime (none: the heap), then the one
// that was current before.
class html_arena_scope
{
  public:
    explicit html_arena_scope(html_arena *arena);
    ~html_arena_scope();
    html_arena_scope(const html_arena_scope &) = delete;
    html_arena_scope &operator=(const html_arena_scope &) = delete;

  private:
    html_arena *previous_;
};

html_object *html_new(const char *tag, const char *class_style, const char *text, int end_mode);
html_object *html_copy(const html_object *element);
void html_free(html_object *element); // none is ignored
// Replaces the element's text with a copy of length bytes of text (none
// clears it).
void html_set_text(html_object *element, const char *text, std::size_t length);
void html_set_destroy_hook(html_object *element, html_destroy_hook hook);
void html_set_render(html_object *element, html_render_function render);
int html_set_attr(html_object *element, const char *name, const char *value);
void html_set_attr_int(html_object *element, const char *name, int value);
void html_set_class_style(html_object *element, const char *class_style);
// New texts (jx_free them); none class_style gives empty parts.
void html_split_class_style(const char *class_style, char **class_part, char **style_part);
void html_set_title(html_object *element, const char *text);
void html_append_child(html_object *parent, html_object *child);
void html_insert_child(html_object *parent, html_object *child);
void html_render(const html_object *element, safestring *out);
void html_render_children(const html_object *element, safestring *out);
void html_default_render(html_object *element, safestring *out);
void html_open_tag(const html_object *element, safestring *out, int self_close);
void html_write_attrs(const html_object *element, safestring *out);
void html_close_tag(const html_object *element, safestring *out);
const char *html_valign_name(int code);
const char *html_align_name(int code);
// The serialized tree as a std::string (tests and AJAX updates).
std::string html_to_string(const html_object *element);

// Tables.  Width and height: -1 none, -100 "100%", other values below -1
// percentages, 0 and above pixels.
html_object *html_table_new(const char *class_style, int rows, int columns);
void html_table_set_cell(html_object *table, const char *class_style, int row, int column, int width,
                         int height, int colspan, int rowspan, int align, html_object *element);
void html_table_set_empty_class(html_object *table, const char *class_style);
// 0 every cell nowrap, 1 none, 2 all but the first row, 4 from the third column on.
void html_table_set_nowrap(html_object *table, int mode);
void html_table_set_columns(html_object *table, int count);

// Form inputs and other factories.
html_object *html_image_link(const char *id, const char *suffix, const char *image, const char *rollover,
                             const char *link_text, const char *script);
html_object *html_hidden_input(const char *name, const char *value);
html_object *html_text_input(const char *class_style, const char *name, int size, int maxlength,
                             const char *value, int password);
html_object *html_textarea(const char *class_style, const char *name, int columns, int rows,
                           const char *text);
html_object *html_checkbox(const char *class_style, const char *name, const char *text, const char *value,
                           int checked);
html_object *html_radio(const char *class_style, const char *name, const char *text, const char *value,
                        int checked);
// The text is encoded (html_encode) and cut at 1023 bytes.
html_object *html_span(const char *class_style, const char *text);
html_object *html_width_table(int width, html_object *element);
html_object *html_two_cell_table(const char *class_style, html_object *first, html_object *second);
html_object *html_fieldset(const char *class_style, const char *legend);
html_object *html_head(const char *title, const char *script_source);

// Link buttons.  As link: <a href=...> with the label (its "~" letter
// underlined and given as accesskey); as image: an <img> followed by the
// label text.  The href is an attribute value: a javascript: href must hold
// JS-escaped data only.
html_object *html_link_button(const char *label, const char *id, const char *image, const char *rollover,
                              const char *href, int as_link);
void html_link_no_accesskey(html_object *button);
void html_link_set_mode(html_object *button, int mode);

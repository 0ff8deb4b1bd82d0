// PDF writer.  A pdf_document writes a PDF 1.3 file as plain text into a
// safestring: pages of three objects each (page, content stream, stream
// length), text in the standard Type1 fonts Helvetica, Times-Roman and
// Courier measured with the AFM files in "afm/" of the working directory,
// lines, rectangles, colours and JPEG images; pdf_finish then writes the
// catalog (1), the page tree (2), the resources (3), the image and font
// objects, the cross-reference table and the trailer.  Nothing is
// compressed and no font is embedded; text bytes are WinAnsi.
//
// Drawing operations take lengths in the document's unit, measured from the
// top-left corner of the page with y growing downward (pdf_image excepted).
// Offsets in the cross-reference table count from the document's first
// byte, so a caller may write HTTP header lines into the output first.
//
// Every object number the file refers to is written: pdf_finish ends a page
// still open, pdf_begin_page ends the page before it, an image refused when
// added is never referenced, and one that cannot be read at finish is
// replaced by a one-pixel placeholder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct safestring;

enum { PDF_UNIT_MM = 0, PDF_UNIT_CM = 1, PDF_UNIT_INCH = 2, PDF_UNIT_POINT = 3 };
enum { PDF_ALIGN_LEFT = 0, PDF_ALIGN_RIGHT = 1, PDF_ALIGN_CENTER = 2 };

// Widths of one font's 256 codes in thousandths of the font size.
struct font_width {
    std::string name;
    std::int16_t widths[256];
};

struct pdf_image_entry {
    std::string name; // "Im%i"
    std::string path;
};

struct pdf_document {
    std::map<std::string, std::string> font_files;  // base font -> AFM file
    std::vector<long> object_offsets;               // by object number; -1 never written
    std::vector<std::string> fonts_used;            // in order of first selection
    std::vector<pdf_image_entry> images;            // in order of addition
    std::map<std::string, font_width> width_tables; // loaded once per font
    safestring *out;
    bool own_output;
    long byte_count;    // bytes written by this document
    int page_count;     // pages begun
    int object_counter; // next object number
    long content_start; // byte count where the open page's stream began
    bool page_open;
    bool finished;
    double page_width, page_height; // points
    double text_x, text_y;          // points, for pdf_text_line (y from the page's top)
    double text_matrix[4];          // rotation or skew of pdf_text_line
    int font_size;
    std::string font;
    bool font_on_page;
    int image_counter;
    double line_width; // document unit
    int unit;
};

pdf_document *pdf_new(safestring *out);
void pdf_free(pdf_document *doc);
void pdf_set_unit(pdf_document *doc, int unit);
double pdf_to_points(const pdf_document *doc, double length);
double pdf_from_points(const pdf_document *doc, double length);

void pdf_begin_page(pdf_document *doc, double width, double height);
void pdf_end_page(pdf_document *doc);

// Size in points; name none keeps the current font.
void pdf_set_font(pdf_document *doc, int size, const char *name);
// Width of the text in the current font, in points.
double pdf_text_width(pdf_document *doc, const char *text);
// One line with its baseline at (x, y); alignment PDF_ALIGN_*.  The string
// operand holds at most 1022 bytes of the escaped text.
void pdf_text(pdf_document *doc, double x, double y, const char *text, int alignment);
// Next line below the kept text position, in the matrix of the last
// pdf_text_rotate or pdf_text_skew (upright at first).
void pdf_text_line(pdf_document *doc, const char *text);
// Wraps the text into the box, justifying full lines; 1 when all of it was
// written, 0 when the box was full first.
int pdf_text_block(pdf_document *doc, const char *text, double x, double y, double width, double height);
void pdf_text_rotate(pdf_document *doc, double degrees);
void pdf_text_skew(pdf_document *doc, double degrees_a, double degrees_b);

void pdf_set_line(pdf_document *doc, double width, int dash_on, int dash_off);
void pdf_line(pdf_document *doc, double x1, double y1, double x2, double y2);
void pdf_arrow(pdf_document *doc, double x1, double y1, double x2, double y2, double head_length);
void pdf_move_to(pdf_document *doc, double x, double y);
void pdf_line_to(pdf_document *doc, double x, double y);
void pdf_close_fill_stroke(pdf_document *doc);
// Extends down from (x, y); stroked and filled while the line width is not
// 0, else only filled.
void pdf_rect(pdf_document *doc, double x, double y, double width, double height);
void pdf_fill_color(pdf_document *doc, double red, double green, double blue);
void pdf_stroke_color(pdf_document *doc, double red, double green, double blue);

// Places a JPEG file; y is the image's lower edge from the page's foot.
// 1, or 0 when the file cannot be read or has no SOF0 to SOF3 segment
// (nothing is written then).
int pdf_image(pdf_document *doc, const char *path, double x, double y, double width, double height);

// Reads width, height and component count from the JPEG bytes; 0 when
// they hold no frame header (the bytes are never read past their end).
int pdf_jpeg_size(const unsigned char *data, std::size_t size, int *width, int *height, int *components);

void pdf_finish(pdf_document *doc);

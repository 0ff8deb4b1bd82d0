// Layout frames over a pdf_document.  A tree of frames (a document frame
// holding page frames holding text, table, group and query-table frames) is
// built, then the document frame is rendered once and produces as many
// pages as the content needs.  Each frame renders into an area and reports
// the area it used; a frame that has drawn everything it has is done, and
// frames not done are rendered again on the next page.  Page frames repeat
// their furniture (children flagged PDF_FRAME_FURNITURE) on every page.
//
// Render functions return 1, or 0 when something failed (a query that the
// engine refused, content that can never fit); pdf_frame_render of the
// document frame then returns 0 after finishing what it could, so a print
// page can report the failure instead of sending a cut document as success.
// Content that can never fit on an empty page ends the document with
// "PDF Error" in the current error log rather than adding pages without end.
#pragma once

#include <string>
#include <vector>

struct pdf_document;
struct sqlite3;

// In document units, x from the left and y from the top of the page.
struct pdf_frame_area {
    double x, y, width, height;
};

constexpr pdf_frame_area PDF_FRAME_UNUSED = {-1, -1, -1, -1};

enum { PDF_FRAME_FURNITURE = 1 };
enum { PDF_PLACE_TOP = 4, PDF_PLACE_BOTTOM = 8 };
enum { PDF_BORDER_TOP = 1, PDF_BORDER_LEFT = 2, PDF_BORDER_BOTTOM = 4, PDF_BORDER_RIGHT = 8 };

struct pdf_frame;
typedef int (*pdf_frame_render_fn)(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used);
typedef int (*pdf_frame_break_fn)(pdf_frame *frame, pdf_frame_area *area);
typedef void (*pdf_frame_destroy_fn)(pdf_frame *frame);

struct pdf_frame {
    pdf_frame *parent;
    std::vector<pdf_frame *> children; // in the order added; owned
    int placement;                     // furniture: PDF_PLACE_TOP or PDF_PLACE_BOTTOM
    int flags;                         // PDF_FRAME_FURNITURE
    pdf_frame_render_fn render;
    pdf_frame_break_fn page_break; // page frames only
    pdf_frame_destroy_fn destroy;
    pdf_document *doc;
    double page_width, page_height; // page frames; -1 otherwise
    double margin_left, margin_right, margin_top, margin_bottom;
    const char *font_name; // by reference
    int font_size;
    int done;
    void *private_data;
};

pdf_frame *pdf_frame_new(pdf_document *doc);
// Runs the destroy hook, frees the children first to last, unlinks and
// frees the frame; none is ignored.
void pdf_frame_free(pdf_frame *frame);
// The render function's result; 0 for a frame without one.
int pdf_frame_render(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used);
int pdf_frame_add_child(pdf_frame *parent, pdf_frame *child);
void pdf_frame_set_font(pdf_frame *frame, const char *name, int size);
pdf_frame *pdf_frame_root(pdf_frame *frame);

pdf_frame *pdf_frame_document_new(pdf_document *doc);
// Margins: left, right, top, bottom, or none for 0.
pdf_frame *pdf_frame_page_new(pdf_document *doc, int page_width, int page_height, const double *margins,
                              double header_gap, double footer_gap);
// "#p" in the text becomes the page number.
pdf_frame *pdf_frame_text_new(pdf_document *doc, const char *text, int alignment);
pdf_frame *pdf_frame_group_new(pdf_document *doc);

struct pdf_table_row;
pdf_frame *pdf_frame_table_new(pdf_document *doc, double min_height, double spacing, double gap);
// Height -1: as tall as the row's tallest cell.
pdf_table_row *pdf_frame_table_add_row(pdf_frame *table, double height);
// Width -1: the rest of the row.  The content frame becomes a child of the
// table.  The three further sizes are kept for the caller; the layout does
// not use them.
int pdf_frame_table_add_cell(pdf_table_row *row, pdf_frame *content, double width, int borders,
                             double border_distance, double line_width, double size1, double size2,
                             double size3);

// Query table: runs the SQL text on the database and prints one line per
// result row through the row printer, the header printer at the top of
// every page, breaking pages through the page frame above it.  Both
// printers get the current row's columns.
typedef void (*pdf_frame_db_printer)(pdf_frame *frame, pdf_frame_area *cursor, int columns, char **values,
                                     void *user);
pdf_frame *pdf_frame_db_new(pdf_document *doc, sqlite3 *db, const char *sql, pdf_frame_db_printer row_printer,
                            pdf_frame_db_printer header_printer, void *user);
// Prints one column of a line (none prints an empty text) and moves the
// cursor right by the column width.
void pdf_frame_db_cell(pdf_frame *frame, pdf_frame_area *cursor, const char *text, double column_width,
                       int alignment);

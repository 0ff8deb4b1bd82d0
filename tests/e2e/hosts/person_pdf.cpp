/*
 * Builds a tree of frames for an A4 page layout, renders it into the caller's document and frees
 * the tree. The page holds a page-number line, a table of headings and a query frame, added in
 * that order. The query frame gets person_row() as its row callback, which writes a name cell and
 * an amount cell. The document and the database stay with the caller.
 */
#include "tests/e2e/hosts/person_pdf.h"

#include "server/webfw/pdf_document.h"
#include "server/webfw/pdf_frames.h"

namespace
{

void person_row(pdf_frame *frame, pdf_frame_area *cursor, int columns, char **values, void *)
{
    if (columns < 2)
        return;
    pdf_frame_db_cell(frame, cursor, values[0], 100, PDF_ALIGN_LEFT);
    pdf_frame_db_cell(frame, cursor, values[1], 50, PDF_ALIGN_RIGHT);
}

pdf_frame *heading(pdf_document *doc, const char *text, int alignment)
{
    pdf_frame *f = pdf_frame_text_new(doc, text, alignment);
    pdf_frame_set_font(f, "Helvetica", 10);
    return f;
}

} // namespace

int person_pdf_render(pdf_document *doc, sqlite3 *db)
{
    pdf_set_unit(doc, PDF_UNIT_MM);
    pdf_frame *root = pdf_frame_document_new(doc);
    const double margins[4] = {20, 20, 20, 20};
    pdf_frame *page = pdf_frame_page_new(doc, 210, 297, margins, 5, 0);
    pdf_frame_add_child(root, page);

    pdf_frame *number = pdf_frame_text_new(doc, "Page #p", PDF_ALIGN_RIGHT);
    number->flags = PDF_FRAME_FURNITURE;
    number->placement = PDF_PLACE_TOP;
    pdf_frame_add_child(page, number);

    pdf_frame *table = pdf_frame_table_new(doc, 0, 0, 0);
    pdf_table_row *row = pdf_frame_table_add_row(table, -1);
    const int all = PDF_BORDER_TOP | PDF_BORDER_LEFT | PDF_BORDER_BOTTOM | PDF_BORDER_RIGHT;
    // The widths 100 and 50 must match those in person_row(), or the headings no longer stand over
    // their columns; together they fit the 210 - 20 - 20 = 170 mm between the margins.
    pdf_frame_table_add_cell(row, heading(doc, "Name", PDF_ALIGN_LEFT), 100, all, 1, 0.3, 0, 0, 0);
    pdf_frame_table_add_cell(row, heading(doc, "Amount", PDF_ALIGN_LEFT), 50, all, 1, 0.3, 0, 0, 0);
    pdf_frame_add_child(page, table);

    pdf_frame *rows = pdf_frame_db_new(doc, db, "SELECT name, amount FROM person ORDER BY rowid", person_row,
                                       nullptr, nullptr);
    pdf_frame_set_font(rows, "Helvetica", 8);
    pdf_frame_add_child(page, rows);

    pdf_frame_area area = {0, 0, 0, 0}, used = PDF_FRAME_UNUSED;
    int ok = pdf_frame_render(root, &area, &used);
    pdf_frame_free(root);
    return ok;
}

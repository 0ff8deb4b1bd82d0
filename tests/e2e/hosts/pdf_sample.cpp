// Test program: writes PDF documents with the PDF writer and the layout
// frames, for the tests that read them back with qpdf and poppler.  It runs
// in a directory holding afm/.
//
//   pdf_sample persons OUT.pdf DB.sqlite  a person list: "Page #p" on top of
//                                         every page, a bordered table of
//                                         headings and a query table of
//                                         "SELECT name, amount FROM person"
//                                         with the amounts right-aligned
//   pdf_sample shapes OUT.pdf             one page with a red rectangle
//   pdf_sample image OUT.pdf JPEG         one page with the JPEG at 50,50 mm
//                                         from the foot, 100 x 70 mm
//
// Exit status 0 when the document was rendered without failure.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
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

int persons(pdf_document *doc, const char *db_path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", db_path);
        sqlite3_close(db);
        return 0;
    }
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
    sqlite3_close(db);
    return ok;
}

void shapes(pdf_document *doc)
{
    pdf_set_unit(doc, PDF_UNIT_MM);
    pdf_begin_page(doc, 100, 70);
    pdf_set_line(doc, 0, 1, 0);
    pdf_fill_color(doc, 0.9, 0.1, 0.1);
    pdf_rect(doc, 0, 0, 100, 70);
    pdf_fill_color(doc, 1, 1, 1);
    pdf_set_font(doc, 24, "Times-Roman");
    pdf_text(doc, 50, 40, "JPEG", PDF_ALIGN_CENTER);
}

int image(pdf_document *doc, const char *jpeg)
{
    pdf_set_unit(doc, PDF_UNIT_MM);
    pdf_begin_page(doc, 210, 297);
    pdf_text(doc, 20, 20, "An image below", PDF_ALIGN_LEFT);
    return pdf_image(doc, jpeg, 50, 50, 100, 70);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: pdf_sample persons|shapes|image OUT [DB|JPEG]\n");
        return 2;
    }
    std::string mode = argv[1];
    error_log *log = error_log_new();
    current_error_log = log;
    pdf_document *doc = pdf_new(nullptr);
    int ok = 1;
    if (mode == "persons" && argc == 4)
        ok = persons(doc, argv[3]);
    else if (mode == "shapes")
        shapes(doc);
    else if (mode == "image" && argc == 4)
        ok = image(doc, argv[3]);
    else
        ok = 0;
    pdf_finish(doc);
    for (error_log_entry *e = error_log_first(log); e; e = error_log_next(log, e))
        std::fprintf(stderr, "%s: %s\n", e->message, e->detail ? e->detail : "");
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(safestring_data(doc->out), 1, doc->out->length, out) != doc->out->length)
        ok = 0;
    if (out)
        std::fclose(out);
    pdf_free(doc);
    current_error_log = nullptr;
    error_log_free(log);
    return ok ? 0 : 1;
}

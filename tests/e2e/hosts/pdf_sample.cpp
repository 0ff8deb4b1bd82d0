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
#include "tests/e2e/hosts/person_pdf.h"

namespace
{

int persons(pdf_document *doc, const char *db_path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", db_path);
        sqlite3_close(db);
        return 0;
    }
    int ok = person_pdf_render(doc, db);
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

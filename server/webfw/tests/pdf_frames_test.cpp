/*
 * Checks how a tree of frames is laid out on pages by rendering it into a real PDF and reading the
 * positions back. The fixture creates a document in millimetres, an error log and a root frame; a
 * test hangs pages, texts, tables or queries below the root and calls render(), which also
 * finishes the document and therefore works once per SetUp. The texts found on the pages are
 * compared with positions worked out in millimetres and converted by pdf_x and pdf_y. Query tables
 * take their rows from an SQLite database in memory, and layout and SQL failures are read from the
 * log.
 */
#include "server/webfw/pdf_frames.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/webfw/pdf_document.h"
#include "server/webfw/tests/pdf_test_util.h"

namespace
{

using pdftest::shown_text;

// Points per millimetre, 72 / 25.4 rounded to five decimals.
constexpr double kMm = 2.83465;
constexpr double kPageHeight = 297 * kMm;

// A PDF y of a top-down mm position, as the writer prints it.
double pdf_y(double mm)
{
    // Printing with two decimals and parsing again gives the very double that is parsed from the
    // PDF, so tests can compare without a tolerance. For 20 mm: 841.89 - 56.69 = 785.20.
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", kPageHeight - mm * kMm);
    return std::stod(b);
}
// Like pdf_y but without the flip, as x runs from the left edge in both systems: 20 mm give 56.69.
double pdf_x(double mm)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", mm * kMm);
    return std::stod(b);
}

class PdfFrames : public pdftest::InBuildDir
{
  protected:
    void SetUp() override
    {
        InBuildDir::SetUp();
        doc = pdf_new(nullptr);
        pdf_set_unit(doc, PDF_UNIT_MM);
        log = error_log_new();
        // Layout and query errors go to this global log, so it is set before any frame exists and
        // cleared in TearDown before the log is freed.
        current_error_log = log;
        root = pdf_frame_document_new(doc);
    }
    void TearDown() override
    {
        // The frames were created with a pointer to the document, so they go first. Freeing the
        // root is enough for the frames hung below it; tests do not free them one by one.
        pdf_frame_free(root);
        pdf_free(doc);
        current_error_log = nullptr;
        error_log_free(log);
        InBuildDir::TearDown();
    }

    pdf_frame *page(double left, double right, double top, double bottom, double header_gap = 0)
    {
        // The order is left, right, top, bottom, in millimetres, and a call such as page(20, 20,
        // 33.5, 33.5) relies on it.
        const double margins[4] = {left, right, top, bottom};
        pdf_frame *p = pdf_frame_page_new(doc, 210, 297, margins, header_gap, 0);
        pdf_frame_add_child(root, p);
        return p;
    }

    // With a null parent the frame is left unattached, for the caller to put into a table cell.
    pdf_frame *text(pdf_frame *parent, const char *t, int size = 10, int alignment = PDF_ALIGN_LEFT)
    {
        pdf_frame *f = pdf_frame_text_new(doc, t, alignment);
        pdf_frame_set_font(f, "Helvetica", size);
        if (parent)
            pdf_frame_add_child(parent, f);
        return f;
    }

    // Turns a text into furniture, which is placed at the top or foot of the page instead of in
    // the flow, and is repeated on the pages that follow. Both fields have to be set before
    // rendering.
    pdf_frame *furniture(pdf_frame *page_frame, const char *t, int placement)
    {
        pdf_frame *f = text(page_frame, t);
        f->flags = PDF_FRAME_FURNITURE;
        f->placement = placement;
        return f;
    }

    // Renders, finishes and returns the texts of every page.
    std::vector<std::vector<shown_text>> render(int expect_ok = 1)
    {
        // The area starts at zero because the page frames bring their own size and margins.
        pdf_frame_area area = {0, 0, 0, 0}, used = PDF_FRAME_UNUSED;
        EXPECT_EQ(pdf_frame_render(root, &area, &used), expect_ok);
        // Finished even when rendering reported failure, so that tests can look at the pages made
        // up to that point and the file structure is checked in those cases too.
        pdf_finish(doc);
        output = pdftest::text_of(doc->out);
        pdftest::expect_xref_sound(output);
        std::vector<std::vector<shown_text>> pages;
        for (const std::string &s : pdftest::page_streams(output))
            pages.push_back(pdftest::texts_of(s));
        EXPECT_EQ(static_cast<int>(pages.size()), doc->page_count);
        return pages;
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> r;
        // Gives "message: detail" for each entry, oldest first as the log hands them out; an entry
        // without detail ends in a colon and a blank.
        for (error_log_entry *e = error_log_first(log); e; e = error_log_next(log, e))
            r.push_back(std::string(e->message) + ": " + (e->detail ? e->detail : ""));
        return r;
    }

    pdf_document *doc;
    error_log *log;
    pdf_frame *root;
    std::string output;
};

// Returns the first match or null. The pointer leads into the page's vector, so that vector must
// outlive it.
const shown_text *find(const std::vector<shown_text> &page, const std::string &t)
{
    for (const shown_text &s : page)
        if (s.text == t)
            return &s;
    return nullptr;
}

// A table of one fixed row whose single cell holds a text.
pdf_frame *fixed_table(PdfFrames *, pdf_document *doc, const char *label, double height)
{
    pdf_frame *t = pdf_frame_table_new(doc, 0, 0, 0);
    pdf_table_row *row = pdf_frame_table_add_row(t, height);
    // The width -1 lets the cell take the rest of the row, here the full width, and the zeros
    // leave it without borders. The row height alone decides how much room the table needs.
    pdf_frame_table_add_cell(row, pdf_frame_text_new(doc, label, PDF_ALIGN_LEFT), -1, 0, 0, 0, 0, 0, 0);
    return t;
}

TEST_F(PdfFrames, PageNumbersCountAndTablesMoveWholeToTheNextPage)
{
    pdf_frame *p = page(20, 20, 20, 20, 5);
    // "#p" becomes the page number; "#x" and a lone "#" are not placeholders and must come out
    // unchanged.
    furniture(p, "Page #p of #x #", PDF_PLACE_TOP);
    // Free area: 257 - 3.53 (furniture line) - 5 (gap) = 248.47; two tables
    // of 100 fit, the third goes whole to the next page.
    for (const char *label : {"T1", "T2", "T3", "T4", "T5"})
        pdf_frame_add_child(p, fixed_table(this, doc, label, 100));
    auto pages = render();
    ASSERT_EQ(pages.size(), 3u);
    // A text of size 10 is 10 / 2.83465 = 3.53 mm high, and its baseline lies that far below its
    // top. The free area therefore starts at 20 + 3.53 + 5 = 28.53 mm.
    const double line = 10 / kMm;
    const double top = 20 + line + 5; // free area's top
    const char *on_page[3][2] = {{"T1", "T2"}, {"T3", "T4"}, {"T5", nullptr}};
    for (int i = 0; i < 3; ++i) {
        std::string number = "Page " + std::to_string(i + 1) + " of #x #";
        const shown_text *head = find(pages[i], number);
        ASSERT_TRUE(head) << number;
        EXPECT_DOUBLE_EQ(head->y, pdf_y(20 + line));
        for (int k = 0; k < 2; ++k) {
            if (!on_page[i][k])
                continue;
            const shown_text *t = find(pages[i], on_page[i][k]);
            ASSERT_TRUE(t) << on_page[i][k];
            EXPECT_DOUBLE_EQ(t->x, pdf_x(20));
            EXPECT_DOUBLE_EQ(t->y, pdf_y(top + 100 * k + line));
        }
        // The count includes the head line, so a table drawn twice or split over two pages would
        // be noticed.
        EXPECT_EQ(pages[i].size(), on_page[i][1] ? 3u : 2u);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(PdfFrames, BottomFurnitureSitsAtThePageFoot)
{
    pdf_frame *p = page(20, 20, 20, 20);
    furniture(p, "foot #p", PDF_PLACE_BOTTOM);
    text(p, "body");
    auto pages = render();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 2u);
    EXPECT_EQ(pages[0][0].text, "foot 1");
    // Bottom furniture has its baseline on the lower margin, 277 mm from the top. It is written
    // before the body although it stands below it, hence index 0.
    EXPECT_DOUBLE_EQ(pages[0][0].y, pdf_y(297 - 20));
    EXPECT_EQ(pages[0][1].text, "body");
    // Furniture at the foot takes no room at the top: the body starts right at the upper margin.
    EXPECT_DOUBLE_EQ(pages[0][1].y, pdf_y(20 + 10 / kMm));
}

// Exact comparison works because both sides went through the same two-decimal text. The direction
// counts: a line drawn from its other end is a different segment.
struct segment {
    double x1, y1, x2, y2;
    bool operator==(const segment &o) const = default;
};

std::vector<segment> lines_of(const std::string &stream)
{
    // Matches a move, a line and a stroke that follow each other directly; coordinates with a
    // minus sign are not recognised.
    static const std::regex re(R"(([0-9.]+) ([0-9.]+) m\n([0-9.]+) ([0-9.]+) l\nS\n)");
    std::vector<segment> r;
    for (auto it = std::sregex_iterator(stream.begin(), stream.end(), re); it != std::sregex_iterator(); ++it)
        r.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return r;
}

TEST_F(PdfFrames, AutomaticWidthsRowHeightsAndBorders)
{
    pdf_frame *p = page(20, 20, 20, 20);
    pdf_frame *t = pdf_frame_table_new(doc, 0, 0, 0);
    pdf_table_row *row = pdf_frame_table_add_row(t, -1);
    // The cell is 50 wide with borders on its four sides (15) drawn 0.2 mm thick. In the stream
    // that thickness is 0.2 * 2.83465 = 0.57 points, which the last check looks for.
    pdf_frame_table_add_cell(row, text(nullptr, "small", 10), 50, 15, 0, 0.2, 0, 0, 0);
    pdf_frame_table_add_cell(row, text(nullptr, "tall", 20), -1, 15, 0, 0.2, 0, 0, 0);
    pdf_frame_add_child(p, t);
    text(p, "after");
    auto pages = render();
    ASSERT_EQ(pages.size(), 1u);
    const double small = 10 / kMm, tall = 20 / kMm;
    EXPECT_DOUBLE_EQ(find(pages[0], "small")->x, pdf_x(20));
    EXPECT_DOUBLE_EQ(find(pages[0], "tall")->x, pdf_x(70));
    // The row is as tall as its tallest cell; what follows starts below it.
    EXPECT_DOUBLE_EQ(find(pages[0], "after")->y, pdf_y(20 + tall + small));
    // The first cell's borders use the height reached at its turn; the
    // second cell takes the rest of the row: 120 wide, to x 190.
    std::vector<segment> expected = {
        {pdf_x(20), pdf_y(20), pdf_x(70), pdf_y(20)},
        {pdf_x(70), pdf_y(20), pdf_x(70), pdf_y(20 + small)},
        {pdf_x(20), pdf_y(20 + small), pdf_x(70), pdf_y(20 + small)},
        {pdf_x(20), pdf_y(20), pdf_x(20), pdf_y(20 + small)},
        {pdf_x(70), pdf_y(20), pdf_x(190), pdf_y(20)},
        {pdf_x(190), pdf_y(20), pdf_x(190), pdf_y(20 + tall)},
        {pdf_x(70), pdf_y(20 + tall), pdf_x(190), pdf_y(20 + tall)},
        {pdf_x(70), pdf_y(20), pdf_x(70), pdf_y(20 + tall)},
    };
    std::string stream = pdftest::page_streams(output).at(0);
    EXPECT_EQ(lines_of(stream), expected);
    EXPECT_NE(stream.find("0.57 w\n[1 0] 0 d\n"), std::string::npos);
}

// Both texts start at the group's top, 20 + 2 = 22 mm, instead of one below the other. The group
// is as high as its taller child, 20 points or 7.06 mm, and "below" starts after that height and
// the bottom margin of 3.
TEST_F(PdfFrames, GroupChildrenShareTheirArea)
{
    pdf_frame *p = page(20, 20, 20, 20);
    pdf_frame *g = pdf_frame_group_new(doc);
    g->margin_top = 2;
    g->margin_bottom = 3;
    pdf_frame_add_child(p, g);
    text(g, "left", 10);
    text(g, "right", 20, PDF_ALIGN_RIGHT);
    text(p, "below");
    auto pages = render();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_DOUBLE_EQ(find(pages[0], "left")->y, pdf_y(22 + 10 / kMm));
    EXPECT_DOUBLE_EQ(find(pages[0], "right")->y, pdf_y(22 + 20 / kMm));
    EXPECT_DOUBLE_EQ(find(pages[0], "below")->y, pdf_y(20 + 2 + 20 / kMm + 3 + 10 / kMm));
}

// A frame that does not fit moves to a fresh page once. If it does not fit there either, rendering
// stops with a single error instead of adding pages without end, and later frames are not drawn. A
// table of 300 mm and a line of 1000 points (353 mm) both exceed the 257 mm between the margins.
TEST_F(PdfFrames, ContentThatNeverFitsEndsTheDocument)
{
    struct Case {
        const char *name;
        double min_height; // table; 0: a text line too tall instead
    };
    for (const Case c : {Case{"table", 300}, Case{"text", 0}}) {
        SCOPED_TRACE(c.name);
        // The second case needs a new document and an empty log, since render() finishes the
        // document and errors() must show a single entry. The framework's own TearDown then cleans
        // up after the last case.
        TearDown();
        SetUp();
        pdf_frame *p = page(20, 20, 20, 20);
        furniture(p, "Page #p", PDF_PLACE_TOP);
        text(p, "fits");
        if (c.min_height > 0)
            pdf_frame_add_child(p, pdf_frame_table_new(doc, c.min_height, 0, 0));
        else
            text(p, "huge", 1000);
        text(p, "never");
        auto pages = render(0);
        // The first page holds what fits; the second shows the frame cannot
        // be placed even on an empty page.
        EXPECT_EQ(pages.size(), 2u);
        EXPECT_EQ(errors(), std::vector<std::string>{"PDF Error: content does not fit on an empty page"});
        EXPECT_EQ(output.find("(never)"), std::string::npos);
    }
}

// ---- query tables

struct printed {
    std::vector<std::vector<shown_text>> pages;
};

// Each cell call moves the cursor to the right, so the order of the calls is the order of the
// columns. The widths 60 and 40 must match those in row_printer for the header to stand above its
// columns.
void header_printer(pdf_frame *frame, pdf_frame_area *cursor, int, char **, void *)
{
    pdf_frame_db_cell(frame, cursor, "Name", 60, PDF_ALIGN_LEFT);
    pdf_frame_db_cell(frame, cursor, "Amount", 40, PDF_ALIGN_RIGHT);
}

void row_printer(pdf_frame *frame, pdf_frame_area *cursor, int columns, char **values, void *)
{
    // A failed assertion leaves this callback, not the test; rendering goes on with an empty row,
    // and the failure is still recorded.
    ASSERT_EQ(columns, 2);
    pdf_frame_db_cell(frame, cursor, values[0], 60, PDF_ALIGN_LEFT);
    pdf_frame_db_cell(frame, cursor, values[1], 40, PDF_ALIGN_RIGHT);
}

class PdfQueryTable : public PdfFrames
{
  protected:
    void SetUp() override
    {
        PdfFrames::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        // Fills 150 rows with amounts of different lengths: P1 has 37.01, P150 has 5550.50. They
        // are stored as text, so the two decimals reach the page as written here.
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE person(name TEXT, amount TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                         "INSERT INTO person SELECT 'P' || i, printf('%d.%02d', i * 37, i % 100) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
    }
    void TearDown() override
    {
        sqlite3_close(db);
        PdfFrames::TearDown();
    }

    // Creating the frame does not run the statement; rows are fetched while the tree is rendered.
    // The size 8 set here decides the row pitch the tests calculate with.
    pdf_frame *query(pdf_frame *parent, const char *sql)
    {
        pdf_frame *q = pdf_frame_db_new(doc, db, sql, row_printer, header_printer, nullptr);
        pdf_frame_set_font(q, "Helvetica", 8);
        pdf_frame_add_child(parent, q);
        return q;
    }

    sqlite3 *db = nullptr;
};

// Counts data rows by the "P" their names start with; neither header text begins with it. An empty
// text is harmless, as its first character reads as zero.
int rows_on(const std::vector<shown_text> &page)
{
    int n = 0;
    for (const shown_text &t : page)
        n += t.text[0] == 'P' ? 1 : 0;
    return n;
}

TEST_F(PdfQueryTable, RowsBreakPagesWithTheHeaderOnEach)
{
    // 297 - 33.5 - 33.5 = 230 mm free; pitch 0.8 + 8 points = 3.62 mm.
    pdf_frame *p = page(20, 20, 33.5, 33.5);
    query(p, "SELECT name, amount FROM person ORDER BY rowid");
    text(p, "end");
    auto pages = render();
    ASSERT_EQ(pages.size(), 3u);
    // 63 + 61 + 26 = 150, so no row is lost or printed twice at a page break. The second page
    // therefore starts with P64 and the third with P125.
    EXPECT_EQ(rows_on(pages[0]), 63);
    EXPECT_EQ(rows_on(pages[1]), 61);
    EXPECT_EQ(rows_on(pages[2]), 26);
    // A row is 0.8 + 2.82 = 3.62 mm high, with the baseline 1 mm above its lower edge. The header
    // takes one such row and 2 mm more.
    const double line = 8 / kMm, pitch = 0.8 + line;
    for (auto &pg : pages) {
        ASSERT_TRUE(find(pg, "Name"));
        EXPECT_DOUBLE_EQ(find(pg, "Name")->y, pdf_y(33.5 + line - 1));
    }
    EXPECT_DOUBLE_EQ(find(pages[0], "P1")->y, pdf_y(33.5 + pitch + 2 + line - 1));
    EXPECT_DOUBLE_EQ(find(pages[1], "P64")->y, pdf_y(33.5 + pitch + 2 + line - 1));
    EXPECT_DOUBLE_EQ(find(pages[2], "P126")->x, pdf_x(20));
    // What follows the table starts below its last row, on its last page.
    EXPECT_DOUBLE_EQ(find(pages[2], "end")->y, pdf_y(33.5 + 27 * pitch + 2 + 10 / kMm));
    EXPECT_TRUE(errors().empty());
}

TEST_F(PdfQueryTable, AmountsEndAtOneX)
{
    pdf_frame *p = page(20, 20, 20, 20);
    query(p, "SELECT name, amount FROM person WHERE rowid IN (1, 9, 27, 150)");
    auto pages = render();
    ASSERT_EQ(pages.size(), 1u);
    // The document is finished but not yet freed, so it can still measure. Font and size must be
    // those of the table for the widths to fit the printed positions.
    pdf_set_font(doc, 8, "Helvetica");
    int amounts = 0;
    for (const shown_text &t : pages[0]) {
        // Names start at 20 mm and the amount column at 80, where right-aligned text begins beyond
        // 90; anything left of that is a name.
        if (t.x < pdf_x(90))
            continue;
        ++amounts;
        std::string plain = std::regex_replace(t.text, std::regex(R"(\\(.))"), "$1");
        // The start differs from row to row, but start plus width must be the same: the column's
        // right edge at 120 mm less 1 mm of padding, or 337.32 points. The tolerance allows for
        // positions printed with two decimals.
        EXPECT_NEAR(t.x + pdf_text_width(doc, plain.c_str()), (20 + 60 + 40 - 1) * kMm, 0.01) << t.text;
    }
    EXPECT_EQ(amounts, 5); // header and four rows
}

// A failing statement makes render() return 0 but does not end the document: the row fetched
// before the error stays, and the frame after the table is still drawn. Content that fits nowhere,
// in contrast, stops the layout.
TEST_F(PdfQueryTable, FailingQueryKeepsItsRowsAndReportsFailure)
{
    pdf_frame *p = page(20, 20, 20, 20);
    // The second row overflows while it is computed.
    query(p, "SELECT 'P1', '1' UNION ALL SELECT 'P2', abs(-9223372036854775807 - 1)");
    text(p, "after");
    // Capturing starts right before rendering, because that is when the query runs and the message
    // is printed.
    testing::internal::CaptureStderr();
    auto pages = render(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "OHOH: integer overflow\n");
    EXPECT_EQ(errors(), std::vector<std::string>{"SQL Error: integer overflow"});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(find(pages[0], "P1"));
    EXPECT_FALSE(find(pages[0], "P2"));
    EXPECT_TRUE(find(pages[0], "after"));
}

TEST_F(PdfQueryTable, RowsThatCannotFitEndTheDocument)
{
    // 2 mm of free area: not one row fits on a fresh page.
    pdf_frame *p = page(20, 20, 147, 148);
    query(p, "SELECT name, amount FROM person");
    auto pages = render(0);
    EXPECT_LE(pages.size(), 2u);
    EXPECT_EQ(errors(), std::vector<std::string>{"PDF Error: content does not fit on an empty page"});
}

} // namespace

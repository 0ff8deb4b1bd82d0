/*
 * Runs small documents through the PDF writer in memory and compares the bytes that come out,
 * because object numbers, byte offsets and lengths in a PDF have to agree with one another. A
 * typical case creates a document, begins a page, draws, and passes the document to finished(),
 * which returns the text that is then searched for the expected operators. Text widths come from
 * metric files in an afm directory below the current one, so the working directory a fixture sets
 * decides which fonts can be measured. JPEG header parsing is tested on raw bytes, without a
 * document.
 */
#include "server/webfw/pdf_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/base/safestring.h"
#include "server/webfw/tests/pdf_test_util.h"
#include <jx_test_paths.h>

namespace
{

namespace fs = std::filesystem;
using pdftest::text_of;

// Adds nothing to InBuildDir; tests that need a chosen set of metric files use PdfOwnMetrics
// instead.
class PdfDocument : public pdftest::InBuildDir
{
};

// Consumes the document: the caller must not touch doc afterwards. The text is copied out between
// finishing, which completes the file, and freeing, after which doc->out can no longer be reached
// through doc.
std::string finished(pdf_document *doc)
{
    pdf_finish(doc);
    std::string s = text_of(doc->out);
    pdf_free(doc);
    return s;
}

// The whole file of a one-page Helvetica document, built from the pieces
// the format prescribes; offsets are those of the pieces in this text.
std::string expected_one_page()
{
    // The text was placed 20 below the top of a page 100 high, and PDF counts y from the bottom,
    // so the matrix holds 100 - 20 = 80.
    std::string content = "BT\n/Helvetica 12 Tf\n0 Tr\n12 TL\n1 0 0 1 10.00 80.00 Tm\n(Hi) Tj\nET\n";
    // Listed in file order, not by number. The page and its stream (4 to 6) come first, while the
    // catalog, page tree and resources use the fixed numbers 1 to 3 but are written later, when
    // the page count and fonts are known. The stream refers to object 6 for its length, which
    // therefore can follow the data.
    std::vector<std::pair<int, std::string>> objects = {
        {4, "4 0 obj\n<</Type /Page\n/Parent 2 0 R\n/Resources 3 0 R\n/MediaBox [0 0 200.00 100.00]\n"
            "/Contents [5 0 R ]\n>>\nendobj\n\n"},
        {5, "5 0 obj\n<</Length 6 0 R\n>>\nstream\n" + content + "endstream\nendobj\n\n"},
        {6, "6 0 obj\n" + std::to_string(content.size()) + "\nendobj\n\n"},
        {1, "1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n\n"},
        {2, "2 0 obj\n<<\n/Type /Pages\n/Count 1\n/Kids [4 0 R ]\n>>\nendobj\n\n"},
        {3,
         "3 0 obj\n<<\n/ProcSet[/PDF /Text /ImageC]\n/XObject <<   >>\n/Font <<\n/Helvetica 7 0 R \n>>\n>>\n"
         "endobj\n\n"},
        {7, "7 0 obj\n<<\n/Type /Font\n/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Name /Helvetica\n"
            "/BaseFont /Helvetica\n>>\nendobj\n\n"},
    };
    std::string doc = "%PDF-1.3\n";
    // Indexed by object number. Entry 0 stays unused, because the table's first line is the fixed
    // head of the free list.
    long offsets[8] = {};
    for (auto &[nr, text] : objects) {
        // Taken before the text is appended, so that it points at the first byte of "nr 0 obj".
        offsets[nr] = static_cast<long>(doc.size());
        doc += text;
    }
    long xref = static_cast<long>(doc.size());
    doc += "xref\n0 8\n0000000000 65535 f \n";
    for (int i = 1; i < 8; ++i) {
        char line[32];
        // A cross-reference entry is exactly 20 bytes: ten digits, a blank, five digits, a blank,
        // the letter, a blank and a newline. Readers find an entry by multiplying, so the blank
        // before the newline counts.
        std::snprintf(line, sizeof line, "%010li 00000 n \n", offsets[i]);
        doc += line;
    }
    doc += "trailer\n<<\n/Size 8\n/Root 1 0 R \n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return doc;
}

// The same expected text serves both headers. Offsets must therefore count from "%PDF", not from
// the start of the buffer; otherwise the second round would differ in its table and in startxref.
TEST_F(PdfDocument, OnePageHelveticaByteForByteAlsoBehindHeaderLines)
{
    for (const char *header : {"", "HTTP/1.0 200 OK\r\nContent-Type: application/pdf\r\n\r\n"}) {
        safestring *out = safestring_new(64, 64);
        safestring_append(out, header);
        pdf_document *doc = pdf_new(out);
        pdf_begin_page(doc, 200, 100);
        pdf_text(doc, 10, 20, "Hi", PDF_ALIGN_LEFT);
        pdf_end_page(doc);
        pdf_finish(doc);
        pdf_free(doc);
        // Read after pdf_free: a buffer handed to pdf_new stays with the caller, who also frees
        // it.
        EXPECT_EQ(text_of(out), header + expected_one_page());
        // The second argument is the number of bytes in front of the PDF, by which the offsets in
        // the file are shifted against the buffer.
        pdftest::expect_xref_sound(text_of(out), std::strlen(header));
        safestring_free(out);
    }
}

// Sizes are converted to points at the time of the call, so changing the unit later leaves the
// page height alone: the rectangles given in inches are still measured from the top of a page 297
// mm high.
TEST_F(PdfDocument, UnitsConvertSizesAndPositions)
{
    pdf_document *doc = pdf_new(nullptr);
    pdf_set_unit(doc, PDF_UNIT_MM);
    pdf_begin_page(doc, 210, 297);
    // In points, x is 10 * 72 / 25.4 = 28.35, and y is 841.89 - 56.69 = 785.20, as 20 mm are
    // counted down from the top edge.
    pdf_line(doc, 10, 20, 30, 50);
    pdf_set_unit(doc, PDF_UNIT_INCH);
    // One inch down gives y = 841.89 - 72 = 769.89. The height is written as -36 because the
    // rectangle extends downwards from that point, while PDF's y grows upwards.
    pdf_rect(doc, 1, 1, 2, 0.5);
    // With line width 0 the next rectangle is filled but not stroked, so its operator changes from
    // B to f. The dash lengths 2 and 3 reach the output as given, without conversion from inches.
    pdf_set_line(doc, 0, 2, 3);
    pdf_rect(doc, 1, 1, 2, 0.5);
    pdf_fill_color(doc, 1, 0.5, 0);
    pdf_stroke_color(doc, 0, 0.25, 1);
    std::string s = finished(doc);
    EXPECT_NE(s.find("/MediaBox [0 0 595.28 841.89]\n"), std::string::npos);
    EXPECT_NE(s.find("28.35 785.20 m\n85.04 700.16 l\nS\n"), std::string::npos);
    EXPECT_NE(s.find("72.00 769.89 144.00 -36.00 re\nB\n"), std::string::npos);
    EXPECT_NE(s.find("0.00 w\n[2 3] 0 d\n72.00 769.89 144.00 -36.00 re\nf\n"), std::string::npos);
    EXPECT_NE(s.find("1.00 0.50 0.00 rg\n0.00 0.25 1.00 RG\n"), std::string::npos);
}

TEST_F(PdfDocument, TextIsEscapedAlignedAndCut)
{
    pdf_document *doc = pdf_new(nullptr);
    pdf_begin_page(doc, 200, 200);
    pdf_text(doc, 0, 0, "a(b)c\\d", PDF_ALIGN_LEFT);
    // A null name leaves Helvetica in use, and just the size changes.
    pdf_set_font(doc, 20, nullptr);
    // Fatal on failure, as the x positions checked below rest on it. A "c" is 500 thousandths
    // wide, so two at size 20 take 20 points: right alignment at 100 starts at 80, centring at 90.
    ASSERT_DOUBLE_EQ(pdf_text_width(doc, "cc"), 20.0);
    pdf_text(doc, 100, 50, "cc", PDF_ALIGN_RIGHT);
    pdf_text(doc, 100, 60, "cc", PDF_ALIGN_CENTER);
    pdf_text(doc, 0, 70, std::string(2000, 'a').c_str(), PDF_ALIGN_LEFT);
    // One plain byte followed by parentheses makes the two-byte escapes start at odd offsets, so
    // the limit is met in the middle of an escape if the writer does not watch for it.
    pdf_text(doc, 0, 80, ("a" + std::string(600, '(')).c_str(), PDF_ALIGN_LEFT);
    std::string s = finished(doc);
    EXPECT_NE(s.find("(a\\(b\\)c\\\\d) Tj\n"), std::string::npos);
    EXPECT_NE(s.find("1 0 0 1 80.00 150.00 Tm\n(cc)"), std::string::npos);
    EXPECT_NE(s.find("1 0 0 1 90.00 140.00 Tm\n(cc)"), std::string::npos);
    // 1022 plain bytes; an escape starting at byte 1021 still ends at 1023.
    EXPECT_NE(s.find("(" + std::string(1022, 'a') + ") Tj"), std::string::npos);
    // The "a" and 511 escapes make 1 + 2 * 511 = 1023 bytes. The rest of the 600 parentheses is
    // dropped, and the last backslash keeps its parenthesis; a lone one would escape the closing
    // parenthesis of the string.
    std::string escapes;
    for (int i = 0; i < 511; ++i)
        escapes += "\\(";
    EXPECT_NE(s.find("(a" + escapes + ") Tj"), std::string::npos);
}

// A width is the sum of the glyph widths, in thousandths, times the size. Parentheses and
// backslashes are measured as the single characters they show, not as the escaped pairs written to
// the file: "()\" gives 944 * 10 / 1000 = 9.44.
TEST_F(PdfDocument, WidthsComeFromTheMetricsInWinAnsiCodes)
{
    struct Case {
        const char *font;
        const char *text;
        double width; // at size 10
    };
    const Case cases[] = {
        {"Helvetica", "\xe4", 5.56},  // adieresis
        {"Helvetica", "\xc4", 6.67},  // Adieresis
        {"Helvetica", "\xdf", 6.11},  // germandbls
        {"Helvetica", "()\\", 9.44},  // 333 + 333 + 278
        {"Times-Roman", "Ab", 12.22}, // 722 + 500
        {"Courier", "\xe4\xdf(x", 24.0},
    };
    pdf_document *doc = pdf_new(nullptr);
    for (const Case &c : cases) {
        pdf_set_font(doc, 10, c.font);
        EXPECT_NEAR(pdf_text_width(doc, c.text), c.width, 1e-9) << c.font << " " << c.text;
    }
    pdf_free(doc);
}

// Works in a temporary directory that at first holds a single metric file, the one for Courier.
// Tests add or delete files there to control which fonts have widths, and can use relative names
// for other files.
class PdfOwnMetrics : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("pdf-afm-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "afm");
        fs::copy_file(fs::path(JX_BINARY_DIR) / "afm/pcrr8a.afm", dir_ / "afm/pcrr8a.afm");
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // Leave the directory before deleting it; the process would otherwise be left with a
        // current directory that no longer exists, and some systems refuse the removal.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_, old_;
};

TEST_F(PdfOwnMetrics, CourierIsLoadedOnceAndListedOnce)
{
    pdf_document *doc = pdf_new(nullptr);
    pdf_begin_page(doc, 100, 100);
    pdf_set_font(doc, 10, "Courier");
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "abc"), 18.0);
    // With the file gone, a second selection can give 18 again (three glyphs of 600 at size 10)
    // just from metrics already in memory.
    fs::remove(dir_ / "afm/pcrr8a.afm");
    pdf_set_font(doc, 10, "Courier");
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "abc"), 18.0); // not read again
    // The text is 18 wide and ends at 100, so it starts at 82.
    pdf_text(doc, 100, 10, "abc", PDF_ALIGN_RIGHT);
    // A font without metrics measures 0, so right alignment stays at x.
    pdf_set_font(doc, 10, "Times-Roman");
    EXPECT_EQ(pdf_text_width(doc, "abc"), 0.0);
    pdf_text(doc, 100, 20, "abc", PDF_ALIGN_RIGHT);
    std::string s = finished(doc);
    EXPECT_NE(s.find("1 0 0 1 82.00 90.00 Tm\n(abc)"), std::string::npos);
    EXPECT_NE(s.find("1 0 0 1 100.00 80.00 Tm\n(abc)"), std::string::npos);
    size_t courier = 0;
    // Stepping one byte past a match keeps find from returning it again. The newline in the
    // pattern keeps longer names that begin with Courier from being counted.
    for (size_t at = 0; (at = s.find("/BaseFont /Courier\n", at)) != std::string::npos; ++at)
        ++courier;
    EXPECT_EQ(courier, 1u);
    // Helvetica (selected at creation), Courier and Times: objects 7, 8, 9.
    EXPECT_NE(s.find("/Font <<\n/Helvetica 7 0 R \n/Courier 8 0 R \n/Times-Roman 9 0 R \n>>"),
              std::string::npos);
    pdftest::expect_xref_sound(s);
}

TEST_F(PdfOwnMetrics, UncodedGlyphsAreFoundByName)
{
    // Lines outside StartCharMetrics and EndCharMetrics must be ignored: the first A (700) loses
    // to the second (600), and B has no width. Glyphs with code -1 are matched by name to their
    // WinAnsi codes, and one without a WX entry measures 0. The temporary stream closes at the end
    // of this statement, so the file is complete before the document is created.
    std::ofstream(dir_ / "afm/phvr8a.afm") << "StartFontMetrics 2.0\nC 65 ; WX 700 ; N A ; B 0 0 0 0 ;\n"
                                              "StartCharMetrics 4\n"
                                              "C 65 ; WX 600 ; N A ; B 0 0 0 0 ;\n"
                                              "C -1 ; WX 500 ; N germandbls ; B 0 0 0 0 ;\n"
                                              "C -1 ; WX 400 ; N Udieresis ; B 0 0 0 0 ;\n"
                                              "C -1 ; N odieresis ; B 0 0 0 0 ;\n"
                                              "EndCharMetrics\nC 66 ; WX 900 ; N B ; B 0 0 0 0 ;\n";
    pdf_document *doc = pdf_new(nullptr);
    pdf_set_font(doc, 10, nullptr);
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "A"), 6.0);
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "\xdf"), 5.0);
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "\xdc"), 4.0);
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "\xf6"), 0.0);
    EXPECT_DOUBLE_EQ(pdf_text_width(doc, "B"), 0.0);
    pdf_free(doc);
}

TEST_F(PdfDocument, EveryReferencedObjectExists)
{
    // A page left open, a page begun over an open one and nothing drawn.
    pdf_document *doc = pdf_new(nullptr);
    pdf_begin_page(doc, 100, 100);
    pdf_text(doc, 10, 10, "one", 0);
    // Beginning a page closes the one still open. That page keeps objects 4 to 6, so the second
    // page becomes object 7, as the Kids array below shows. Finishing closes the second page in
    // the same way.
    pdf_begin_page(doc, 100, 100);
    pdf_text(doc, 10, 10, "two", 0);
    std::string s = finished(doc);
    EXPECT_NE(s.find("/Kids [4 0 R 7 0 R ]"), std::string::npos);
    pdftest::expect_xref_sound(s);

    std::string empty = finished(pdf_new(nullptr));
    EXPECT_NE(empty.find("/Count 0\n/Kids []"), std::string::npos);
    pdftest::expect_xref_sound(empty);
}

// Builds the string from a range rather than a literal, so that zero bytes are kept and do not end
// it.
std::string jpeg(std::initializer_list<int> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// SOI, an APP0 segment of 4 bytes, then a frame header of 17 bytes.
std::string small_jpeg(int sof, int components)
{
    // A segment length counts its own two bytes. In the frame header 0x0011 is 17: length 2,
    // precision 1, height 2 (0x0030 = 48), width 2 (0x0140 = 320), component count 1 and nine
    // bytes of component data, appended below as zeros. The nine stay even when one component is
    // asked for.
    std::string s = jpeg({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, sof, 0x00, 0x11, 8, 0x00, 0x30,
                          0x01, 0x40, components});
    s += std::string(9, '\0');
    return s;
}

TEST(PdfJpeg, FrameHeaderIsReadWithinTheBytes)
{
    struct Case {
        const char *name;
        std::string bytes;
        int ok, width, height, components;
    };
    // The refused cases aim at ways a scan can leave the data or fail to advance. Cutting at 14
    // bytes ends the data after the first byte of the height, and a segment length of 1 is
    // impossible because the field itself takes two bytes.
    const Case cases[] = {
        {"baseline", small_jpeg(0xC0, 3), 1, 320, 48, 3},
        {"progressive", small_jpeg(0xC2, 1), 1, 320, 48, 1},
        {"arithmetic SOF9 is not taken", small_jpeg(0xC9, 3), 0, 0, 0, 0},
        {"empty", "", 0, 0, 0, 0},
        {"SOI only", jpeg({0xFF, 0xD8}), 0, 0, 0, 0},
        {"not a JPEG", "GIF89a....", 0, 0, 0, 0},
        {"frame header cut short", small_jpeg(0xC0, 3).substr(0, 14), 0, 0, 0, 0},
        {"segment length past the end", jpeg({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0}), 0, 0, 0, 0},
        {"segment length below 2", jpeg({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0}), 0, 0, 0, 0},
        {"no marker byte", jpeg({0xFF, 0xD8, 0x12, 0x34, 0x00, 0x04, 0, 0}), 0, 0, 0, 0},
        {"scan before any frame", jpeg({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x04, 0, 0}), 0, 0, 0, 0},
        {"zero height", jpeg({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 0, 0, 5, 3}), 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0, n = 0;
        // An own copy, so that a read past the end is caught by the sanitizer.
        std::vector<unsigned char> data(c.bytes.begin(), c.bytes.end());
        int ok = pdf_jpeg_size(data.data(), data.size(), &w, &h, &n);
        EXPECT_EQ(ok, c.ok) << c.name;
        // Sizes are compared just for accepted headers; a refused one promises nothing about them.
        if (ok) {
            EXPECT_EQ(w, c.width) << c.name;
            EXPECT_EQ(h, c.height) << c.name;
            EXPECT_EQ(n, c.components) << c.name;
        }
    }
}

TEST_F(PdfOwnMetrics, ImagesAreRefusedOrReplacedButNeverDangling)
{
    std::ofstream("good.jpg", std::ios::binary) << small_jpeg(0xC0, 3);
    std::ofstream("gray.jpg", std::ios::binary) << small_jpeg(0xC0, 1);
    std::ofstream("gone.jpg", std::ios::binary) << small_jpeg(0xC0, 3);
    // A segment length of 0xFFFF in a file of six bytes, so the header scan finds no frame.
    std::ofstream("bad.jpg", std::ios::binary) << "\xff\xd8\xff\xe0\xff\xff";
    pdf_document *doc = pdf_new(nullptr);
    pdf_begin_page(doc, 100, 100);
    // Refused images get no number: good.jpg, gone.jpg and gray.jpg become Im1, Im2 and Im3,
    // although two refusals lie between the first and the second.
    EXPECT_EQ(pdf_image(doc, "good.jpg", 1, 2, 30, 40), 1);
    EXPECT_EQ(pdf_image(doc, "bad.jpg", 1, 2, 30, 40), 0);
    EXPECT_EQ(pdf_image(doc, "missing.jpg", 1, 2, 30, 40), 0);
    EXPECT_EQ(pdf_image(doc, "gone.jpg", 1, 2, 30, 40), 1);
    EXPECT_EQ(pdf_image(doc, "gray.jpg", 1, 2, 30, 40), 1);
    // Deleted after it was accepted but before finishing, when the image data is written. Im2 is
    // already named in the page stream by then, so an image of 1 by 1 takes its place.
    fs::remove("gone.jpg");
    std::string s = finished(doc);
    // The y of an image goes into the matrix as given, 2.00 from the bottom of the page, unlike
    // the y of text and lines, which is counted from the top.
    EXPECT_NE(s.find("q 30.00 0 0 40.00 1.00 2.00 cm /Im1 Do Q\n"), std::string::npos);
    EXPECT_NE(s.find("/Im2 Do"), std::string::npos);
    EXPECT_NE(s.find("/Im3 Do"), std::string::npos);
    EXPECT_EQ(s.find("/Im4"), std::string::npos);
    // Images 7/8, 9/10, 11/12; the fonts follow.
    EXPECT_NE(s.find("/XObject << /Im1 7 0 R /Im2 9 0 R /Im3 11 0 R   >>\n/Font <<\n/Helvetica 13 0 R \n"),
              std::string::npos);
    // The file is embedded byte for byte. Its length object holds 27, the size of the JPEG alone;
    // the newline in front of endstream is not counted.
    std::string good = small_jpeg(0xC0, 3);
    EXPECT_NE(
        s.find("/Name /Im1 /Width 320 /Height 48\n/BitsPerComponent 8 /ColorSpace /DeviceRGB /Length 8 0 R "
               "/Filter /DCTDecode >>\nstream\n" +
               good + "\nendstream\nendobj\n8 0 obj\n" + std::to_string(good.size()) + "\nendobj\n"),
        std::string::npos);
    EXPECT_NE(s.find("/Name /Im2 /Width 1 /Height 1\n"), std::string::npos);
    // The component count from the frame header picks the colour space: one gives DeviceGray here,
    // three gave DeviceRGB for Im1.
    EXPECT_NE(s.find("/Name /Im3 /Width 320 /Height 48\n/BitsPerComponent 8 /ColorSpace /DeviceGray"),
              std::string::npos);
    pdftest::expect_xref_sound(s);
}

// The result is 1 when the whole text was placed and 0 when the foot of the box stopped it. A
// justified line is written word by word, each with its own position, while a line that is not
// stretched is written as one string.
TEST_F(PdfDocument, TextBlockWrapsJustifiesAndStopsAtTheBoxFoot)
{
    pdf_document *doc = pdf_new(nullptr);
    pdf_begin_page(doc, 300, 300);
    pdf_set_font(doc, 10, "Courier"); // 6 points a character
    // 60 points hold ten characters.
    EXPECT_EQ(pdf_text_block(doc, "aaa bb cc dd-eeee ffffff\rgg hh ii", 10, 0, 60, 100), 1);
    EXPECT_EQ(pdf_text_block(doc, "one two three four five six seven", 100, 0, 60, 25), 0);
    EXPECT_EQ(pdf_text_block(doc, "abcdefghijklmnopqrstu", 200, 0, 60, 100), 1);
    // One page was begun, so one stream is expected; at() throws if there is none instead of
    // reading past the vector.
    std::string stream = pdftest::page_streams(finished(doc)).at(0);
    std::vector<pdftest::shown_text> t = pdftest::texts_of(stream);
    std::vector<std::string> shown;
    // x is kept in hundredths of a point to show the justification gaps; y is turned back into a
    // distance from the top of the page, which is 300 high.
    for (auto &s : t)
        shown.push_back(s.text + "@" + std::to_string(static_cast<int>(s.x * 100)) + "," +
                        std::to_string(static_cast<int>(300 - s.y)));
    const std::vector<std::string> expected = {
        // "aaa bb cc" justified over 60 points: 54 wide, 3 points more per gap.
        "aaa@1000,10", "bb@3700,10", "cc@5800,10",
        // "dd-eeee": one word; "ffffff" ends on the carriage return.
        "dd-eeee@1000,20", "ffffff@1000,30", "gg hh ii@1000,40",
        // "three four" fills the width, but the blank after it is not
        // reached, so the line breaks after "three".  Two lines fit into
        // 25 points; the third baseline would be at 30.
        "one@10000,10", "two@14200,10", "three@10000,20",
        // A word wider than the box is cut where it overflows.
        "abcdefghij@20000,10", "klmnopqrst@20000,20", "u@20000,30"};
    EXPECT_EQ(shown, expected);
}

// Consecutive lines step down by 10, but setting a rotation or a skew starts again at the top left
// corner, 0 200. The skew also replaces the rotation instead of adding to it: its matrix is 1 0 1
// 1, with tan 45 = 1, and has no trace of the 90 degrees. The ' operator moves to the next line
// before it shows the text, so the glyphs stand one leading beyond the printed origin.
TEST_F(PdfDocument, RotatedLinesFollowTheirOwnDirection)
{
    pdf_document *doc = pdf_new(nullptr);
    pdf_begin_page(doc, 200, 200);
    pdf_set_font(doc, 10, nullptr);
    pdf_text_line(doc, "first");
    pdf_text_line(doc, "second");
    pdf_text_rotate(doc, 90);
    pdf_text_line(doc, "down");
    pdf_text_skew(doc, 0, 45);
    pdf_text_line(doc, "slanted");
    std::string s = finished(doc);
    EXPECT_NE(s.find("1.00 0.00 0.00 1.00 0.00 200.00 Tm\n(first) '\n"), std::string::npos);
    EXPECT_NE(s.find("1.00 0.00 0.00 1.00 0.00 190.00 Tm\n(second) '\n"), std::string::npos);
    EXPECT_NE(s.find("-0.00 -1.00 1.00 -0.00 0.00 200.00 Tm\n(down) '\n"), std::string::npos);
    EXPECT_NE(s.find("1.00 0.00 1.00 1.00 0.00 200.00 Tm\n(slanted) '\n"), std::string::npos);
}

} // namespace

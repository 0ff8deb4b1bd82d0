/*
 * Builds a PDF as text appended to a safestring and counts the bytes as they go out, because
 * stream lengths and the cross-reference table are taken from that count. pdf_new writes the
 * header line, pdf_begin_page and pdf_end_page bracket a content stream, and drawing calls append
 * operators to it, mostly turning top-down lengths into PDF's bottom-up points. Fonts and images
 * are only noted while pages are written; pdf_finish emits their objects afterwards, under numbers
 * worked out in advance. Object numbers must therefore be handed out in one fixed order: pages,
 * then images, then fonts.
 */
#include "server/webfw/pdf_document.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"

namespace
{

constexpr double kPi = 3.141592654;
constexpr std::size_t kTextBuffer = 1024;
constexpr std::size_t kTextLimit = 1022; // no escaped character starts here or later

// The writers here all end in this function, so byte_count stays equal to the bytes the document
// has appended. Object offsets and stream lengths are read from it; bytes put into out another way
// while pages are being written would shift them.
void emit_bytes(pdf_document *doc, const void *bytes, std::size_t count)
{
    JX_ASSERT(safestring_append_bytes(doc->out, bytes, count));
    doc->byte_count += static_cast<long>(count);
}

void emit(pdf_document *doc, const char *text)
{
    emit_bytes(doc, text, std::strlen(text));
}

// Formats into a fixed buffer of 256 bytes and asserts that the result fitted, so it suits short
// operator lines. Text of open length goes through emit_bytes instead, as in string_operand.
[[gnu::format(printf, 2, 3)]] void emitf(pdf_document *doc, const char *format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    JX_ASSERT(n >= 0 && static_cast<std::size_t>(n) < sizeof buffer);
    emit_bytes(doc, buffer, static_cast<std::size_t>(n));
}

// Notes the current byte as the object's start, so the call has to come right before its "N 0 obj"
// line. Skipped numbers are filled with -1: recording object 4 first makes five entries, and 1 to
// 3 stay at -1 until pdf_finish writes them.
void record_offset(pdf_document *doc, int object)
{
    if (doc->object_offsets.size() <= static_cast<std::size_t>(object))
        doc->object_offsets.resize(object + 1, -1);
    doc->object_offsets[object] = doc->byte_count;
}

// PDF's y of a top-down length in the document unit.
double flip(const pdf_document *doc, double y)
{
    // page_height is already in points, so only y is converted. On a page of 842 points with the
    // unit at inches, y = 1 becomes 842 - 72 = 770.
    return doc->page_height - pdf_to_points(doc, y);
}

// The string operand of a text: "(", ")" and "\" escaped, cut so that no
// character starts at byte 1022 or later.
std::string escape_text(const char *text)
{
    std::string s;
    s.reserve(kTextBuffer);
    // The limit is tested against the escaped output, not the input: a text of 600 "(" stops after
    // 511 of them, at 1022 bytes. A backslash and the character it escapes are added in the same
    // round, so the cut cannot leave a backslash alone at the end.
    for (const char *p = text; *p && s.size() < kTextLimit; ++p) {
        if (*p == '(' || *p == ')' || *p == '\\')
            s += '\\';
        s += *p;
    }
    return s;
}

// Glyphs the metrics list without a code that still have a WinAnsi one.
struct named_code {
    const char *name;
    int code;
};
constexpr named_code kNamedCodes[] = {
    {"adieresis", 228}, {"Adieresis", 196}, {"odieresis", 246},  {"Odieresis", 214},
    {"udieresis", 252}, {"Udieresis", 220}, {"germandbls", 223},
};

// Fills the table from the character lines of the font's AFM file. It is cleared first, so a font
// without an entry in font_files or with a file that cannot be opened keeps width 0 for all codes;
// text in it can still be written, but measures as 0 wide.
void load_afm(pdf_document *doc, font_width &table)
{
    std::memset(table.widths, 0, sizeof table.widths);
    auto file = doc->font_files.find(table.name);
    if (file == doc->font_files.end())
        return;
    std::string path = "afm/" + file->second;
    std::FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return;
    char line[1024];
    bool in_metrics = false;
    while (std::fgets(line, sizeof line, f)) {
        // Header lines are passed over until the metrics section starts; the line that starts it
        // holds no glyph and is skipped too.
        if (!in_metrics) {
            in_metrics = std::strncmp(line, "StartCharMetrics", 16) == 0;
            continue;
        }
        if (std::strncmp(line, "EndCharMetrics", 14) == 0)
            break;
        if (line[0] != 'C' || line[1] != ' ')
            continue;
        const char *wx = std::strstr(line, "WX");
        if (!wx || !wx[2])
            continue;
        // In a line like "C 32 ; WX 278 ; N space ; B ..." the code 32 is read after "C " and the
        // width 278 after "WX ".
        int code = std::atoi(line + 2);
        int width = std::atoi(wx + 3);
        // Codes outside 1 to 255, such as the -1 that AFM gives a glyph without a code, go on to
        // the lookup by glyph name below. Code 0 would end a C string, so its width is not needed.
        if (code >= 1 && code <= 255) {
            table.widths[code] = static_cast<std::int16_t>(width);
            continue;
        }
        const char *name = std::strstr(line, "; N");
        if (!name || !name[3])
            continue;
        // Steps over "; N " to the first letter of the name, which runs up to the " ; B" of the
        // bounding box.
        name += 4;
        const char *end = std::strstr(name, " ; B");
        if (!end)
            continue;
        std::string_view glyph(name, static_cast<std::size_t>(end - name));
        for (const named_code &n : kNamedCodes)
            if (glyph == n.name)
                table.widths[n.code] = static_cast<std::int16_t>(width);
    }
    std::fclose(f);
}

// Null when the current font has no table. pdf_set_font makes one for each font it selects, even
// if the AFM file is absent.
const font_width *current_widths(const pdf_document *doc)
{
    auto it = doc->width_tables.find(doc->font);
    return it == doc->width_tables.end() ? nullptr : &it->second;
}

// Result in points: a width of 500 at size 12 is 500 / 1000 * 12 = 6.
double char_width(const pdf_document *doc, const font_width *table, unsigned char c)
{
    return table->widths[c] / 1000.0 * doc->font_size;
}

bool read_file(const std::string &path, std::string &bytes)
{
    // Binary mode and stream buffer iterators copy the bytes unchanged, white space included, as
    // JPEG data needs.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

// With a null out the document creates its own output and pdf_free releases it, so the text must
// be taken from doc->out before then. A safestring passed in stays with the caller.
pdf_document *pdf_new(safestring *out)
{
    auto *doc = new pdf_document{};
    doc->font_files = {{"Helvetica", "phvr8a.afm"}, {"Times-Roman", "ptmr8a.afm"}, {"Courier", "pcrr8a.afm"}};
    doc->own_output = out == nullptr;
    doc->out = out ? out : safestring_new(2048, 1024);
    // Numbers 1 to 3 are kept for the catalog, the page tree and the resources. Pages already
    // refer to 2 and 3, though pdf_finish writes them only after the last page.
    doc->object_counter = 4;
    doc->font_size = 8;
    doc->image_counter = 1;
    doc->line_width = 1.0;
    doc->unit = PDF_UNIT_POINT;
    doc->text_matrix[0] = doc->text_matrix[3] = 1;
    emit(doc, "%PDF-1.3\n");
    // Gives the document a current font with a width table from the start, so text can be measured
    // before any other font is chosen. The size of 8 set above becomes 12 here.
    pdf_set_font(doc, 12, "Helvetica");
    return doc;
}

void pdf_free(pdf_document *doc)
{
    if (!doc)
        return;
    if (doc->own_output)
        safestring_free(doc->out);
    delete doc;
}

// Values outside the enum leave the unit as it is. Only later conversions change; the page size
// and the kept text position are stored in points.
void pdf_set_unit(pdf_document *doc, int unit)
{
    if (unit >= PDF_UNIT_MM && unit <= PDF_UNIT_POINT)
        doc->unit = unit;
}

// In millimetres, 210 becomes 210 * 2.83465 = 595.28 points. An unknown unit is treated as points.
double pdf_to_points(const pdf_document *doc, double length)
{
    switch (doc->unit) {
    case PDF_UNIT_MM:
        return length * 2.83465;
    case PDF_UNIT_CM:
        return length * 28.3465;
    case PDF_UNIT_INCH:
        return length * 72;
    default:
        return length;
    }
}

// Turns measured text widths, which are in points, back into the unit that pdf_text expects for x.
// In millimetres, 12 points become about 4.23.
double pdf_from_points(const pdf_document *doc, double length)
{
    switch (doc->unit) {
    case PDF_UNIT_MM:
        return length * 0.35277723881;
    case PDF_UNIT_CM:
        return length * 0.035277723881;
    case PDF_UNIT_INCH:
        return length * 0.013888888889;
    default:
        return length;
    }
}

// Takes three numbers in a row for page, content stream and stream length: the first page gets 4,
// 5 and 6, the second 7, 8 and 9. pdf_finish computes the page list from this pattern, so no other
// object may take a number between pages. After pdf_finish the call does nothing.
void pdf_begin_page(pdf_document *doc, double width, double height)
{
    if (doc->finished)
        return;
    if (doc->page_open)
        pdf_end_page(doc);
    doc->page_width = pdf_to_points(doc, width);
    doc->page_height = pdf_to_points(doc, height);
    doc->text_x = 0;
    doc->text_y = 0;
    doc->page_count++;
    int p = doc->object_counter;
    doc->object_counter += 3;
    record_offset(doc, p);
    emitf(doc, "%i 0 obj\n", p);
    emit(doc, "<</Type /Page\n/Parent 2 0 R\n/Resources 3 0 R\n");
    emitf(doc, "/MediaBox [0 0 %.2f %.2f]\n", doc->page_width, doc->page_height);
    emitf(doc, "/Contents [%i 0 R ]\n>>\nendobj\n\n", p + 1);
    record_offset(doc, p + 1);
    // The length is not known before the content is written, so the stream refers to object p + 2,
    // which pdf_end_page writes.
    emitf(doc, "%i 0 obj\n<</Length %i 0 R\n>>\nstream\n", p + 1, p + 2);
    doc->content_start = doc->byte_count;
    // Makes the first text on the page go through pdf_set_font again.
    doc->font_on_page = false;
    doc->page_open = true;
}

// Does nothing when no page is open, so pdf_begin_page and pdf_finish can call it without harm
// after an explicit call.
void pdf_end_page(pdf_document *doc)
{
    if (!doc->page_open)
        return;
    // Measured before "endstream" is emitted, so that the length covers only the content.
    long length = doc->byte_count - doc->content_start;
    // Gives back the page's first number, which holds as long as nothing has taken a number since
    // pdf_begin_page.
    int p = doc->object_counter - 3;
    emit(doc, "endstream\nendobj\n\n");
    record_offset(doc, p + 2);
    emitf(doc, "%i 0 obj\n%li\nendobj\n\n", p + 2, length);
    doc->page_open = false;
}

// Changes only the document's state; font_lines writes the operator with each text. The font joins
// fonts_used once, and pdf_finish builds the font resources from that list, so a font must be
// selected here before text refers to it.
void pdf_set_font(pdf_document *doc, int size, const char *name)
{
    if (name)
        doc->font = name;
    doc->font_size = size;
    bool used = false;
    for (const std::string &f : doc->fonts_used)
        used = used || f == doc->font;
    if (!used)
        doc->fonts_used.push_back(doc->font);
    // The entry is made before loading, so a font whose AFM file cannot be opened is not tried
    // again. The map keeps the reference valid while load_afm fills the table.
    if (!doc->width_tables.count(doc->font)) {
        font_width &table = doc->width_tables[doc->font];
        table.name = doc->font;
        load_afm(doc, table);
    }
    doc->font_on_page = true;
}

// Adds the widths as integers and scales the sum once: codes of 500 and 250 at size 12 give 750 /
// 1000 * 12 = 9 points. Without a table for the current font the assertion handler is called.
double pdf_text_width(pdf_document *doc, const char *text)
{
    const font_width *table = current_widths(doc);
    if (!table)
        jx_assert_fail("pdf_printer", __LINE__);
    long sum = 0;
    // Read as unsigned so that WinAnsi codes from 128 up index the table instead of becoming
    // negative.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        sum += table->widths[*p];
    return sum / 1000.0 * doc->font_size;
}

namespace
{

// Written inside every text object, so a text does not depend on the font a previous one left
// behind. TL, the line distance, equals the font size; the "'" operator of pdf_text_line moves by
// it.
void font_lines(pdf_document *doc)
{
    if (!doc->font_on_page)
        pdf_set_font(doc, doc->font_size, nullptr);
    emitf(doc, "/%s %i Tf\n0 Tr\n%i TL\n", doc->font.c_str(), doc->font_size, doc->font_size);
}

// The closing parenthesis belongs to op, so callers pass ") Tj\n" or ") '\n".
void string_operand(pdf_document *doc, const char *text, const char *op)
{
    std::string escaped = escape_text(text);
    emit(doc, "(");
    emit_bytes(doc, escaped.data(), escaped.size());
    emit(doc, op);
}

} // namespace

// PDF places text by its left end, so for right and centre alignment x is moved back by the whole
// or half the measured width, converted to the document unit. The matrix is a plain shift, so the
// rotation kept for pdf_text_line has no effect here.
void pdf_text(pdf_document *doc, double x, double y, const char *text, int alignment)
{
    emit(doc, "BT\n");
    if (!doc->font_on_page)
        pdf_set_font(doc, doc->font_size, nullptr);
    if (alignment == PDF_ALIGN_RIGHT)
        x -= pdf_from_points(doc, pdf_text_width(doc, text));
    else if (alignment == PDF_ALIGN_CENTER)
        x -= pdf_from_points(doc, pdf_text_width(doc, text)) / 2;
    font_lines(doc);
    emitf(doc, "1 0 0 1 %.2f %.2f Tm\n", pdf_to_points(doc, x), flip(doc, y));
    string_operand(doc, text, ") Tj\n");
    emit(doc, "ET\n");
}

// The kept position starts at the page's top-left corner. Upright at size 12, the first call sets
// the matrix at the top edge and shows its text 12 points below; the second starts from 12 and
// shows at 24.
void pdf_text_line(pdf_document *doc, const char *text)
{
    // The matrix is set at the kept position; "'" then moves one line down
    // in the text's own direction before showing the text.
    const double *m = doc->text_matrix;
    emit(doc, "BT\n");
    font_lines(doc);
    emitf(doc, "%.2f %.2f %.2f %.2f %.2f %.2f Tm\n", m[0], m[1], m[2], m[3], doc->text_x,
          doc->page_height - doc->text_y);
    string_operand(doc, text, ") '\n");
    emit(doc, "ET\n");
    // Repeats the step that "'" made, a move of (0, -size) through the matrix. text_y counts
    // downward, hence its plus sign.
    doc->text_x -= m[2] * doc->font_size;
    doc->text_y += m[3] * doc->font_size;
}

// Positive angles turn clockwise, because the angle is negated for PDF's upward y: at 90 degrees
// the text runs down the page. The kept position goes back to the top-left corner.
void pdf_text_rotate(pdf_document *doc, double degrees)
{
    double a = -degrees * kPi / 180;
    double *m = doc->text_matrix;
    m[0] = std::cos(a);
    m[1] = std::sin(a);
    m[2] = -std::sin(a);
    m[3] = std::cos(a);
    doc->text_x = 0;
    doc->text_y = 0;
}

// degrees_a slopes the baseline, upward when positive, and degrees_b leans the upright strokes to
// the right. This replaces an earlier rotation instead of adding to it, and resets the kept
// position.
void pdf_text_skew(pdf_document *doc, double degrees_a, double degrees_b)
{
    double *m = doc->text_matrix;
    m[0] = 1;
    m[1] = std::tan(degrees_a * kPi / 180);
    m[2] = std::tan(degrees_b * kPi / 180);
    m[3] = 1;
    doc->text_x = 0;
    doc->text_y = 0;
}

// Takes one line per round, cuts it, writes it through pdf_text and moves on to the next start.
// Widths are compared in points, while x and y stay in the document unit. An empty text writes
// nothing and returns 1.
int pdf_text_block(pdf_document *doc, const char *text, double x, double y, double width, double height)
{
    const font_width *table = current_widths(doc);
    if (!table)
        jx_assert_fail("pdf_printer", __LINE__);
    const double box = pdf_to_points(doc, width);
    const double box_height = pdf_to_points(doc, height);
    const double size = doc->font_size;
    const double blank = char_width(doc, table, ' ');
    auto is_break = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-'; };
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };

    const std::size_t length = std::strlen(text);
    std::size_t start = 0;
    double baseline = size; // points below y
    while (start < length) {
        // Gather one line: up to the box width, a line end or the text's end.
        long line_width = 0;
        std::size_t i = start;
        std::size_t last_break = std::string::npos;
        bool forced = false;
        while (i < length) {
            char c = text[i];
            if (c == '\r' || c == '\n') {
                forced = true;
                break;
            }
            long w = static_cast<long>(char_width(doc, table, static_cast<unsigned char>(c)));
            // The first character is accepted even if wider than the box, so each round consumes
            // something and the loop ends.
            if (line_width + w > box && i > start)
                break;
            if (is_break(c))
                last_break = i;
            line_width += w;
            ++i;
        }
        std::size_t cut, next;
        bool last = i >= length;
        // At a line end the text is cut before it and the next line starts after it, with "\r\n"
        // taken as one. At the end of the text everything left goes on this line.
        if (forced || last) {
            cut = i;
            next = i;
            if (forced) {
                next = i + 1;
                if (text[i] == '\r' && next < length && text[next] == '\n')
                    ++next;
            }
        } else if (last_break != std::string::npos && last_break > start) {
            // A hyphen stays on its line; a blank goes with neither.
            cut = text[last_break] == '-' ? last_break + 1 : last_break;
            next = last_break + 1;
        } else {
            cut = i; // a word wider than the box is cut where it overflows
            next = i;
        }
        std::string line(text + start, cut - start);
        std::vector<std::string> words;
        for (std::size_t p = 0; p < line.size();) {
            while (p < line.size() && is_blank(line[p]))
                ++p;
            std::size_t q = p;
            while (q < line.size() && !is_blank(line[q]))
                ++q;
            if (q > p)
                words.emplace_back(line, p, q - p);
            p = q;
        }
        double y_line = y + pdf_from_points(doc, baseline);
        // The last line, a line ended by a line break and a line with fewer than two words stay
        // left-aligned; there is no gap to stretch or no reason to.
        if (words.size() < 2 || last || forced) {
            pdf_text(doc, x, y_line, line.c_str(), PDF_ALIGN_LEFT);
        } else {
            double used = pdf_text_width(doc, line.c_str());
            // What the line leaves free is shared among its gaps: a box of 200 points, a line of
            // 180 and five words give 20 / 4 = 5 more points per gap.
            double extra = (box - used) / static_cast<double>(words.size() - 1);
            double at = x;
            for (const std::string &w : words) {
                pdf_text(doc, at, y_line, w.c_str(), PDF_ALIGN_LEFT);
                at += pdf_from_points(doc, pdf_text_width(doc, w.c_str()) + blank + extra);
            }
        }
        start = next;
        // Blanks at a wrap are dropped, but those after a line break in the text are kept as
        // indentation.
        if (!forced)
            while (start < length && is_blank(text[start]))
                ++start;
        if (start >= length)
            return 1;
        baseline += size;
        // Tested after a line is written, so the first line appears however low the box is. With a
        // height of 30 points and size 12, baselines 12 and 24 are used, and 36 ends the block
        // with 0.
        if (baseline >= box_height)
            return 0;
    }
    return 1;
}

// dash_on and dash_off are the lengths of stroke and gap in points, not converted; 1 and 0 give a
// solid line. The width is kept because pdf_rect chooses its operator by it.
void pdf_set_line(pdf_document *doc, double width, int dash_on, int dash_off)
{
    emitf(doc, "%.2f w\n[%i %i] 0 d\n", pdf_to_points(doc, width), dash_on, dash_off);
    doc->line_width = width;
}

void pdf_line(pdf_document *doc, double x1, double y1, double x2, double y2)
{
    emitf(doc, "%.2f %.2f m\n%.2f %.2f l\nS\n", pdf_to_points(doc, x1), flip(doc, y1), pdf_to_points(doc, x2),
          flip(doc, y2));
}

void pdf_arrow(pdf_document *doc, double x1, double y1, double x2, double y2, double head_length)
{
    pdf_line(doc, x1, y1, x2, y2);
    double back = std::atan2(y1 - y2, x1 - x2);
    for (double turn : {0.5, -0.5})
        pdf_line(doc, x2, y2, x2 + head_length * std::cos(back + turn),
                 y2 + head_length * std::sin(back + turn));
}

// Starts a path that pdf_line_to extends and pdf_close_fill_stroke closes and paints; nothing
// shows until then.
void pdf_move_to(pdf_document *doc, double x, double y)
{
    emitf(doc, "%.2f %.2f m\n", pdf_to_points(doc, x), flip(doc, y));
}

void pdf_line_to(pdf_document *doc, double x, double y)
{
    emitf(doc, "%.2f %.2f l\n", pdf_to_points(doc, x), flip(doc, y));
}

void pdf_close_fill_stroke(pdf_document *doc)
{
    emit(doc, "b\n");
}

void pdf_rect(pdf_document *doc, double x, double y, double width, double height)
{
    // The height is negated because PDF's y grows upward while the rectangle extends down from y.
    emitf(doc, "%.2f %.2f %.2f %.2f re\n", pdf_to_points(doc, x), flip(doc, y), pdf_to_points(doc, width),
          -pdf_to_points(doc, height));
    emit(doc, doc->line_width != 0 ? "B\n" : "f\n");
}

// Components run from 0 to 1. This colour also fills text, as the text written here uses rendering
// mode 0.
void pdf_fill_color(pdf_document *doc, double red, double green, double blue)
{
    emitf(doc, "%.2f %.2f %.2f rg\n", red, green, blue);
}

void pdf_stroke_color(pdf_document *doc, double red, double green, double blue)
{
    emitf(doc, "%.2f %.2f %.2f RG\n", red, green, blue);
}

// Walks the JPEG segments from the start marker until a frame header gives the size. The outputs
// are set only when one is reached, so callers may use them only after a result of 1.
int pdf_jpeg_size(const unsigned char *data, std::size_t size, int *width, int *height, int *components)
{
    auto u16 = [data](std::size_t at) { return (data[at] << 8) | data[at + 1]; };
    if (size < 2 || u16(0) != 0xFFD8)
        return 0;
    std::size_t at = 2;
    while (at + 4 <= size) {
        int marker = u16(at);
        if ((marker & 0xFF00) != 0xFF00 || marker == 0xFFD9 || marker == 0xFFDA)
            return 0; // no frame header before the image data
        // The length counts its own two bytes, so a smaller value cannot be valid.
        std::size_t length = static_cast<std::size_t>(u16(at + 2));
        if (length < 2)
            return 0;
        // From the marker, the height is at offset 5, the width at 7 and the component count at 9,
        // so ten bytes have to be present.
        if (marker >= 0xFFC0 && marker <= 0xFFC3) {
            // length, precision, height, width, component count
            if (at + 2 + 8 > size)
                return 0;
            *height = u16(at + 5);
            *width = u16(at + 7);
            *components = data[at + 9];
            return *width > 0 && *height > 0 ? 1 : 0;
        }
        // Skips the marker and the segment: at offset 2, a length of 16 leads to offset 20.
        at += 2 + length;
    }
    return 0;
}

// Checks the file now but keeps only its name and path; write_image reads it again in pdf_finish,
// so it should stay in place until then.
int pdf_image(pdf_document *doc, const char *path, double x, double y, double width, double height)
{
    std::string bytes;
    int w, h, components;
    if (!path || !read_file(path, bytes) ||
        !pdf_jpeg_size(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &w, &h,
                       &components))
        return 0;
    std::string name = "Im" + std::to_string(doc->image_counter++);
    doc->images.push_back({name, path});
    // An image fills a unit square, which the matrix scales to width and height and moves to (x,
    // y). q and Q keep the matrix from affecting what follows.
    emitf(doc, "q %.2f 0 0 %.2f %.2f %.2f cm /%s Do Q\n", pdf_to_points(doc, width),
          pdf_to_points(doc, height), pdf_to_points(doc, x), pdf_to_points(doc, y), name.c_str());
    return 1;
}

namespace
{

const char *color_space(int components)
{
    switch (components) {
    case 1:
        return "DeviceGray";
    case 4:
        return "DeviceCMYK";
    default:
        return "DeviceRGB";
    }
}

// Takes two numbers, for the image and its length, in both branches. pdf_finish has already put
// the first into the resources, so that count must not change.
void write_image(pdf_document *doc, const pdf_image_entry &image)
{
    int o = doc->object_counter;
    std::string bytes;
    int w = 0, h = 0, components = 0;
    bool readable =
        read_file(image.path, bytes) && pdf_jpeg_size(reinterpret_cast<const unsigned char *>(bytes.data()),
                                                      bytes.size(), &w, &h, &components);
    record_offset(doc, o);
    if (readable) {
        emitf(doc, "%i 0 obj\n<< /Type /XObject /Subtype /Image /Name /%s /Width %i /Height %i\n", o,
              image.name.c_str(), w, h);
        emitf(doc, "/BitsPerComponent 8 /ColorSpace /%s /Length %i 0 R /Filter /DCTDecode >>\nstream\n",
              color_space(components), o + 1);
    } else {
        // The file went away after it was placed: one white pixel keeps
        // the references to this object and its length valid.
        bytes.assign("\xff\xff\xff", 3);
        emitf(doc, "%i 0 obj\n<< /Type /XObject /Subtype /Image /Name /%s /Width 1 /Height 1\n", o,
              image.name.c_str());
        emitf(doc, "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Length %i 0 R >>\nstream\n", o + 1);
    }
    emit_bytes(doc, bytes.data(), bytes.size());
    emit(doc, "\nendstream\nendobj\n");
    record_offset(doc, o + 1);
    // Counts the image bytes only, not the newline emitted before "endstream".
    emitf(doc, "%i 0 obj\n%zu\nendobj\n", o + 1, bytes.size());
    doc->object_counter += 2;
}

} // namespace

// Closes the last page and writes the remaining objects, then the table that locates them. A
// second call does nothing.
void pdf_finish(pdf_document *doc)
{
    if (doc->finished)
        return;
    pdf_end_page(doc);
    doc->finished = true;
    // The first number free after the pages. Resources are written before the objects they name,
    // so image k is expected at n + 2k and font j at n + 2m + j. With two pages, one image and one
    // font, n is 10, the image takes 10 and 11, and the font 12.
    const int n = doc->object_counter;
    const int m = static_cast<int>(doc->images.size());

    record_offset(doc, 1);
    emit(doc, "1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n\n");

    record_offset(doc, 2);
    emitf(doc, "2 0 obj\n<<\n/Type /Pages\n/Count %i\n/Kids [", doc->page_count);
    // Follows the three numbers per page: 4, 7, 10 and so on.
    for (int i = 0; i < doc->page_count; ++i)
        emitf(doc, "%i 0 R ", 3 * i + 4);
    emit(doc, "]\n>>\nendobj\n\n");

    record_offset(doc, 3);
    emit(doc, "3 0 obj\n<<\n/ProcSet[/PDF /Text /ImageC]\n/XObject << ");
    for (int k = 0; k < m; ++k)
        emitf(doc, "/%s %i 0 R ", doc->images[k].name.c_str(), n + 2 * k);
    emit(doc, "  >>\n/Font <<\n");
    for (std::size_t j = 0; j < doc->fonts_used.size(); ++j)
        emitf(doc, "/%s %i 0 R \n", doc->fonts_used[j].c_str(), n + 2 * m + static_cast<int>(j));
    emit(doc, ">>\n>>\nendobj\n\n");

    for (const pdf_image_entry &image : doc->images)
        write_image(doc, image);

    // Must run after the images and in the order of fonts_used, to match the numbers in the
    // resources. The resource name equals the base font name, which is what font_lines writes.
    for (const std::string &font : doc->fonts_used) {
        int o = doc->object_counter++;
        record_offset(doc, o);
        emitf(doc, "%i 0 obj\n<<\n/Type /Font\n/Subtype /Type1\n/Encoding /WinAnsiEncoding\n", o);
        emitf(doc, "/Name /%s\n/BaseFont /%s\n>>\nendobj\n\n", font.c_str(), font.c_str());
    }

    const long xref = doc->byte_count;
    const int c = doc->object_counter;
    // Object 0 is the head of the free list, as the format demands. c is one more than the highest
    // number, so it counts object 0 as well.
    emitf(doc, "xref\n0 %i\n0000000000 65535 f \n", c);
    for (int i = 1; i < c; ++i) {
        long offset = static_cast<std::size_t>(i) < doc->object_offsets.size() ? doc->object_offsets[i] : -1;
        // Each entry is exactly 20 bytes including the space before the newline, since readers
        // find an entry by its position.
        emitf(doc, "%010li 00000 n \n", offset < 0 ? 0 : offset);
    }
    emitf(doc, "trailer\n<<\n/Size %i\n/Root 1 0 R \n>>\nstartxref\n%li\n%%%%EOF\n", c, xref);
}

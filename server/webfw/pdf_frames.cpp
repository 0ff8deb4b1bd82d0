/*
 * Lays out a tree of frames onto PDF pages. A parent hands a child the free area, the child draws
 * and reports the area it used, and its done flag says whether it has to be offered another page.
 * The document frame repeats its page frames until they are done; a page frame opens a page, draws
 * the furniture and then its content from top to bottom. Text, table and group frames wait for a
 * new page when they or their children do not fit, while the query table asks the page frame for
 * new pages in the middle of its own rendering.
 */
#include "server/webfw/pdf_frames.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/webfw/pdf_document.h"

namespace
{

// Space kept between furniture and content, below a header and above a footer.
struct page_data {
    double header_gap, footer_gap;
};

struct text_data {
    std::string text;
    int alignment;
};

struct table_data;

// content is rendered by the table but freed as a child of the table's frame. A width of -1 takes
// what is left of the row; borders is a set of PDF_BORDER_* bits.
struct table_cell {
    pdf_frame *content;
    double width;
    int borders;
    double border_distance;
    double line_width;
    double sizes[3];
};

} // namespace

// height -1 means as high as the tallest cell. table leads back to the frame, so that adding a
// cell can make its content a child there.
struct pdf_table_row {
    std::vector<table_cell> cells;
    pdf_frame *table;
    double height;
};

namespace
{

// Owns the rows, which table_destroy deletes. min_height is the room that must be free before the
// table starts.
struct table_data {
    std::vector<pdf_table_row *> rows;
    double min_height, spacing, gap;
};

// State that db_row needs between rows, because SQLite passes it a single pointer. area and used
// belong to the caller of db_render and are set only while the query runs; rows_printed counts
// from the top of the current page.
struct db_data {
    sqlite3 *db;
    std::string sql;
    pdf_frame_db_printer row_printer, header_printer;
    void *user;
    double line_gap;
    double line_height;
    int rows_printed;
    int rows_per_page;
    bool header_pending;
    pdf_frame_area *area, *used;
    bool stuck; // a row could not be placed even on a fresh page
};

// Added above and below each row: in millimetres at font size 10 the row pitch is 2 * 0.4 + 3.53 =
// 4.33.
constexpr double kLineGap = 0.4;

void report_no_fit()
{
    error_log_add(current_error_log, ERROR_LOG_ERROR, "PDF Error", "content does not fit on an empty page",
                  0);
}

// Frames below this one that are done, furniture left out.
int done_count(const pdf_frame *frame)
{
    int n = 0;
    for (const pdf_frame *c : frame->children)
        if (!(c->flags & PDF_FRAME_FURNITURE))
            n += (c->done ? 1 : 0) + done_count(c);
    return n;
}

// Needed before a frame measures or writes, since frames share the document's current font and
// another may have changed it.
void set_frame_font(pdf_frame *frame)
{
    pdf_set_font(frame->doc, frame->font_size, frame->font_name);
}

// ---- document frame

int document_render(pdf_frame *frame, pdf_frame_area *, pdf_frame_area *)
{
    int ok = 1;
    // Each round gives every unfinished child one more rendering, for a page frame one more page.
    // done is set first and withdrawn if a child is still open.
    for (;;) {
        frame->done = 1;
        bool stuck = false;
        for (pdf_frame *child : frame->children) {
            if (child->done)
                continue;
            // Taken before rendering and compared afterwards: finishing anything below the child
            // counts as progress, even if the child itself stays open.
            int before = done_count(child);
            pdf_frame_area area = {0, 0, child->page_width, child->page_height};
            pdf_frame_area used = PDF_FRAME_UNUSED;
            if (!pdf_frame_render(child, &area, &used))
                ok = 0;
            if (!child->done) {
                frame->done = 0;
                // Every page of a page frame offers the same free area, so a
                // page on which nothing was completed repeats forever.
                stuck = stuck || done_count(child) == before;
            }
        }
        if (frame->done)
            return ok;
        if (stuck) {
            report_no_fit();
            return 0;
        }
    }
}

// ---- page frame

// Undoes what was written since the mark: bottom furniture is rendered once
// to learn its height, then again at the page's foot.
struct output_mark {
    std::uint32_t length;
    long byte_count;
    std::string font;
    int font_size;
    bool font_on_page;
};

output_mark mark_output(const pdf_document *doc)
{
    return {doc->out->length, doc->byte_count, doc->font, doc->font_size, doc->font_on_page};
}

// Length and byte_count go back together, so that offsets and stream lengths still match the
// output. The zero ends the text at its new length, and the font returns to what it was before the
// trial rendering.
void rewind_output(pdf_document *doc, const output_mark &m)
{
    doc->out->length = m.length;
    doc->out->buffer[m.length] = 0;
    doc->byte_count = m.byte_count;
    doc->font = m.font;
    doc->font_size = m.font_size;
    doc->font_on_page = m.font_on_page;
}

// Opens a page, sets area to the space inside the margins and shrinks it by each furniture frame
// in turn, so a later one lies inside an earlier one. Furniture is drawn on each page whatever its
// done flag says.
void start_page(pdf_frame *frame, pdf_frame_area *area)
{
    const auto *pd = static_cast<const page_data *>(frame->private_data);
    // Assumes that the page completes everything; page_render clears it when a child is left over.
    frame->done = 1;
    *area = {frame->margin_left, frame->margin_top,
             frame->page_width - frame->margin_left - frame->margin_right,
             frame->page_height - frame->margin_top - frame->margin_bottom};
    pdf_begin_page(frame->doc, frame->page_width, frame->page_height);
    for (pdf_frame *child : frame->children) {
        if (!(child->flags & PDF_FRAME_FURNITURE))
            continue;
        pdf_frame_area used = PDF_FRAME_UNUSED;
        if (child->placement == PDF_PLACE_BOTTOM) {
            output_mark mark = mark_output(frame->doc);
            pdf_frame_render(child, area, &used);
            rewind_output(frame->doc, mark);
            double h = std::max(used.height, 0.0);
            // Set flush with the lower end of the free area: with y 10, height 277 and a footer 4
            // high, the foot starts at 283. A gap of 3 then leaves a height of 270 for content.
            pdf_frame_area foot = {area->x, area->y + area->height - h, area->width, h};
            used = PDF_FRAME_UNUSED;
            pdf_frame_render(child, &foot, &used);
            area->height -= h + pd->footer_gap;
        } else {
            pdf_frame_render(child, area, &used);
            // A negative used height means that nothing was placed, so it counts as 0; the gap is
            // still taken.
            double h = std::max(used.height, 0.0) + pd->header_gap;
            area->y += h;
            area->height -= h;
        }
    }
}

// Called from inside a child's rendering. The new page gets its furniture at once, and the
// caller's area is overwritten with the free space there.
int page_break(pdf_frame *frame, pdf_frame_area *area)
{
    pdf_end_page(frame->doc);
    start_page(frame, area);
    return 1;
}

// Renders one page. Children that are already done are passed over, so a later call goes on where
// the last page stopped.
int page_render(pdf_frame *frame, pdf_frame_area *, pdf_frame_area *used)
{
    int ok = 1;
    pdf_frame_area area;
    start_page(frame, &area);
    for (pdf_frame *child : frame->children) {
        if ((child->flags & PDF_FRAME_FURNITURE) || child->done)
            continue;
        pdf_frame_area child_used = PDF_FRAME_UNUSED;
        if (!pdf_frame_render(child, &area, &child_used))
            ok = 0;
        if (child_used.height >= 0) {
            // Measured from where the child ended: after a page break inside
            // it that is on a later page than where it began.
            double bottom = area.y + area.height;
            area.y = (child_used.y >= 0 ? child_used.y : area.y) + child_used.height;
            area.height = bottom - area.y;
        }
        // Later children wait as well, which keeps the content in order across pages.
        if (!child->done) {
            frame->done = 0;
            break;
        }
    }
    *used = area;
    pdf_end_page(frame->doc);
    return ok;
}

void page_destroy(pdf_frame *frame)
{
    delete static_cast<page_data *>(frame->private_data);
}

// ---- text frame

int text_render(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used)
{
    const auto *td = static_cast<const text_data *>(frame->private_data);
    pdf_document *doc = frame->doc;
    set_frame_font(frame);
    double line_height = pdf_from_points(doc, frame->font_size);
    *used = {area->x, area->y, area->width, line_height};
    // done stays unset, and the result is still 1 because running out of room is not an error.
    // used has been filled in already, so a parent sees the height the line needs.
    if (line_height > area->height)
        return 1; // waits for the next page
    std::string text;
    const std::string &t = td->text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // "#p" becomes the number of pages begun so far: "Page #p" prints as "Page 3" on the third
        // page. The stored text is unchanged, so furniture shows the right number on each page.
        if (t[i] == '#' && i + 1 < t.size() && t[i + 1] == 'p') {
            text += std::to_string(doc->page_count);
            ++i;
        } else {
            text += t[i];
        }
    }
    // x is the point that the alignment refers to: left edge, right edge or middle. pdf_text
    // subtracts the text's width itself.
    double x = area->x;
    if (td->alignment == PDF_ALIGN_RIGHT)
        x += area->width;
    else if (td->alignment == PDF_ALIGN_CENTER)
        x += area->width / 2;
    // Text is painted in the fill colour, so a colour left by earlier drawing would show without
    // this.
    pdf_fill_color(doc, 0, 0, 0);
    pdf_text(doc, x, area->y + line_height, text.c_str(), td->alignment);
    frame->done = 1;
    return 1;
}

void text_destroy(pdf_frame *frame)
{
    delete static_cast<text_data *>(frame->private_data);
}

// ---- table frame

int table_render(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used)
{
    const auto *td = static_cast<const table_data *>(frame->private_data);
    pdf_document *doc = frame->doc;
    double fixed = 0;
    // Only rows of fixed height can be added up beforehand; the height of automatic rows is known
    // after their cells are drawn. min_height lets the caller ask for enough room for those.
    for (const pdf_table_row *row : td->rows)
        if (row->height != -1)
            fixed += row->height;
    if (area->height < fixed || area->height < td->min_height)
        return 1; // never split: the whole table waits for the next page
    const double s = td->spacing;
    int ok = 1;
    double y = area->y;
    for (const pdf_table_row *row : td->rows) {
        double x = area->x;
        const bool automatic = row->height == -1;
        double h = automatic ? 0 : row->height;
        for (const table_cell &cell : row->cells) {
            // Computed before the spacing is added to x. A width of -1 reaches from here to the
            // right edge of the area, so it suits the last cell of a row.
            double w = cell.width == -1 ? area->x + area->width - x : cell.width;
            x += s;
            pdf_frame_area cell_area = {x, y + s, w, area->height};
            // The content moves in from a border on its top or left; for the bottom and right the
            // distance is added to the used size below.
            if (cell.borders & PDF_BORDER_TOP)
                cell_area.y += cell.border_distance;
            if (cell.borders & PDF_BORDER_LEFT)
                cell_area.x += cell.border_distance;
            pdf_frame_area cell_used = PDF_FRAME_UNUSED;
            if (!pdf_frame_render(cell.content, &cell_area, &cell_used))
                ok = 0;
            if (cell.borders & PDF_BORDER_BOTTOM)
                cell_used.height += cell.border_distance;
            if (cell.borders & PDF_BORDER_RIGHT)
                cell_used.width += cell.border_distance;
            if (automatic)
                h = std::max(h, cell_used.height);
            if (cell.borders) {
                pdf_set_line(doc, cell.line_width, 1, 0);
                const double top = y + s, foot = y + s + h;
                if (cell.borders & PDF_BORDER_TOP)
                    pdf_line(doc, x, top, x + w, top);
                if (cell.borders & PDF_BORDER_RIGHT)
                    pdf_line(doc, x + w, top, x + w, foot);
                if (cell.borders & PDF_BORDER_BOTTOM)
                    pdf_line(doc, x, foot, x + w, foot);
                if (cell.borders & PDF_BORDER_LEFT)
                    pdf_line(doc, x, top, x, foot);
            }
            // With width 50, spacing 1 and gap 2 the next cell starts 54 to the right of this one,
            // as its own spacing is added at the top of the loop.
            x += w + s + td->gap;
        }
        y += s + h + s + td->gap;
    }
    *used = {area->x, area->y, area->width, y - area->y};
    frame->done = 1;
    return ok;
}

// Deletes the rows but not the cell contents, which pdf_frame_free releases as children of the
// table.
void table_destroy(pdf_frame *frame)
{
    auto *td = static_cast<table_data *>(frame->private_data);
    for (pdf_table_row *row : td->rows)
        delete row;
    delete td;
}

// ---- group frame

int group_render(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used)
{
    // All children get this same inner area, so they lie over each other instead of following one
    // another.
    pdf_frame_area inner = {area->x + frame->margin_left, area->y + frame->margin_top,
                            area->width - frame->margin_left - frame->margin_right,
                            area->height - frame->margin_top - frame->margin_bottom};
    int ok = 1;
    double height = 0;
    frame->done = 1;
    for (pdf_frame *child : frame->children) {
        if (child->done)
            continue;
        // A copy, so that a child changing its area does not move its siblings.
        pdf_frame_area child_area = inner;
        pdf_frame_area child_used = PDF_FRAME_UNUSED;
        if (!pdf_frame_render(child, &child_area, &child_used))
            ok = 0;
        // Height down to the lowest child: with inner.y at 20, a child at 20 of height 15 gives
        // 15, and one at 30 of height 10 raises it to 20.
        if (child_used.height >= 0)
            height = std::max(height, child_used.y - inner.y + child_used.height);
        // One open child keeps the group open. On the next page only the open ones are drawn,
        // because done children are skipped.
        if (!child->done)
            frame->done = 0;
    }
    height = std::min(height + frame->margin_top + frame->margin_bottom, area->height);
    *used = {area->x, area->y, area->width, height};
    return ok;
}

// ---- query-table frame

pdf_frame *page_breaker(pdf_frame *frame)
{
    // The nearest ancestor that can start a page; null when the table does not stand below a page
    // frame.
    for (pdf_frame *f = frame->parent; f; f = f->parent)
        if (f->page_break)
            return f;
    return nullptr;
}

// Called by sqlite3_exec for each result row. It starts a new page when the current one is full,
// prints the header where one is due, then the row. A result other than 0 stops the query, and
// stuck tells db_render why.
int db_row(void *context, int columns, char **values, char **)
{
    auto *frame = static_cast<pdf_frame *>(context);
    auto *q = static_cast<db_data *>(frame->private_data);
    pdf_frame_area *a = q->area;
    const double pitch = 2 * q->line_gap + q->line_height;
    if (q->rows_printed >= q->rows_per_page) {
        pdf_frame *page = page_breaker(frame);
        if (!page) {
            q->stuck = true;
            return 1;
        }
        page->page_break(page, a);
        // The break has replaced the area, so the capacity is worked out anew, with two row
        // pitches held back for the header and the offset below it. A height of 250 at a pitch of
        // 5 allows 48 rows.
        q->rows_per_page = static_cast<int>(a->height / pitch) - 2;
        q->rows_printed = 0;
        // Drawing the furniture of the new page may have changed the current font.
        set_frame_font(frame);
        q->header_pending = true;
        if (q->rows_per_page < 1) {
            q->stuck = true;
            return 1;
        }
    }
    if (q->header_pending) {
        // A cursor of its own, because pdf_frame_db_cell moves it along the columns and the row
        // has to start again at the left. The header waits for a first row, so an empty result
        // prints none.
        pdf_frame_area cursor = {a->x, a->y, a->width, q->line_height};
        if (q->header_printer)
            q->header_printer(frame, &cursor, columns, values, q->user);
        q->header_pending = false;
    }
    // The header takes the first pitch, and rows start 2 units below it. At a pitch of 5 the first
    // row lies 7 below the top of the area, the second 12.
    pdf_frame_area cursor = {a->x, a->y + (q->rows_printed + 1) * pitch + 2, a->width, q->line_height};
    if (q->row_printer)
        q->row_printer(frame, &cursor, columns, values, q->user);
    // used is renewed after each row and refers to the page that row is on, which is how the page
    // frame finds the end of the table after a break.
    q->rows_printed++;
    *q->used = {a->x, a->y, a->width, cursor.y + pitch - a->y};
    return 0;
}

// Runs the whole query in one call, going through as many pages as it needs.
int db_render(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used)
{
    auto *q = static_cast<db_data *>(frame->private_data);
    set_frame_font(frame);
    q->line_height = pdf_from_points(frame->doc, frame->font_size);
    q->area = area;
    q->used = used;
    // Less than one pitch of free height gives 0, and then the first row starts a new page.
    q->rows_per_page = static_cast<int>(area->height / (2 * q->line_gap + q->line_height));
    q->rows_printed = 0;
    q->header_pending = true;
    q->stuck = false;
    char *message = nullptr;
    // Without a database the query is reported as misuse through the same path as a failing one.
    int rc = q->db ? sqlite3_exec(q->db, q->sql.c_str(), db_row, frame, &message) : SQLITE_MISUSE;
    // Set even after a failure; otherwise the page frame would render the table again and repeat
    // the query.
    frame->done = 1;
    int ok = 1;
    // Tested first, because a stopped query also returns an error code and would be reported as an
    // SQL error.
    if (q->stuck) {
        report_no_fit();
        ok = 0;
    } else if (rc != SQLITE_OK) {
        const char *text = message ? message : sqlite3_errstr(rc);
        std::fprintf(stderr, "OHOH: %s\n", text);
        error_log_add(current_error_log, ERROR_LOG_ERROR, "SQL Error", text, 0);
        ok = 0;
    }
    sqlite3_free(message);
    // Both point to areas of the caller, which need not outlive this call.
    q->area = q->used = nullptr;
    return ok;
}

void db_destroy(pdf_frame *frame)
{
    delete static_cast<db_data *>(frame->private_data);
}

// The frame takes over data, and destroy has to delete it as the type it was created with.
pdf_frame *typed_frame(pdf_document *doc, pdf_frame_render_fn render, pdf_frame_destroy_fn destroy,
                       void *data)
{
    pdf_frame *frame = pdf_frame_new(doc);
    frame->render = render;
    frame->destroy = destroy;
    frame->private_data = data;
    return frame;
}

} // namespace

// A bare frame has no render function, so pdf_frame_render returns 0 for it until one is set.
pdf_frame *pdf_frame_new(pdf_document *doc)
{
    auto *frame = new pdf_frame{};
    frame->doc = doc;
    frame->page_width = frame->page_height = -1;
    frame->font_name = "Helvetica";
    frame->font_size = 10;
    return frame;
}

// Frees the frame with everything below it and takes it out of its parent's list, so a part of a
// tree can be freed alone. The document it draws into is left untouched.
void pdf_frame_free(pdf_frame *frame)
{
    if (!frame)
        return;
    if (frame->destroy)
        frame->destroy(frame);
    std::vector<pdf_frame *> children;
    // The list is emptied and each child's parent cleared first; otherwise a child would remove
    // itself from the list being walked.
    children.swap(frame->children);
    for (pdf_frame *child : children) {
        child->parent = nullptr;
        pdf_frame_free(child);
    }
    if (frame->parent) {
        auto &siblings = frame->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), frame), siblings.end());
    }
    delete frame;
}

int pdf_frame_render(pdf_frame *frame, pdf_frame_area *area, pdf_frame_area *used)
{
    return frame && frame->render ? frame->render(frame, area, used) : 0;
}

// The parent frees the child from now on, so a frame may have only one parent and be added only
// once.
int pdf_frame_add_child(pdf_frame *parent, pdf_frame *child)
{
    child->parent = parent;
    parent->children.push_back(child);
    return 1;
}

void pdf_frame_set_font(pdf_frame *frame, const char *name, int size)
{
    frame->font_name = name;
    frame->font_size = size;
}

pdf_frame *pdf_frame_root(pdf_frame *frame)
{
    while (frame && frame->parent)
        frame = frame->parent;
    return frame;
}

pdf_frame *pdf_frame_document_new(pdf_document *doc)
{
    return typed_frame(doc, document_render, nullptr, nullptr);
}

// Size, margins and gaps are in the document's unit. margins holds left, right, top and bottom in
// that order; null leaves the values of pdf_frame_new.
pdf_frame *pdf_frame_page_new(pdf_document *doc, int page_width, int page_height, const double *margins,
                              double header_gap, double footer_gap)
{
    pdf_frame *frame = typed_frame(doc, page_render, page_destroy, new page_data{header_gap, footer_gap});
    frame->page_break = page_break;
    frame->page_width = page_width;
    frame->page_height = page_height;
    if (margins) {
        frame->margin_left = margins[0];
        frame->margin_right = margins[1];
        frame->margin_top = margins[2];
        frame->margin_bottom = margins[3];
    }
    return frame;
}

pdf_frame *pdf_frame_text_new(pdf_document *doc, const char *text, int alignment)
{
    return typed_frame(doc, text_render, text_destroy, new text_data{text ? text : "", alignment});
}

pdf_frame *pdf_frame_group_new(pdf_document *doc)
{
    return typed_frame(doc, group_render, nullptr, nullptr);
}

pdf_frame *pdf_frame_table_new(pdf_document *doc, double min_height, double spacing, double gap)
{
    return typed_frame(doc, table_render, table_destroy, new table_data{{}, min_height, spacing, gap});
}

// The row belongs to the table and is valid until the table is freed. A height of -1 makes it
// automatic.
pdf_table_row *pdf_frame_table_add_row(pdf_frame *table, double height)
{
    auto *td = static_cast<table_data *>(table->private_data);
    auto *row = new pdf_table_row{{}, table, height};
    td->rows.push_back(row);
    return row;
}

// Makes content a child of the table, so the caller must not add it elsewhere or free it
// separately.
int pdf_frame_table_add_cell(pdf_table_row *row, pdf_frame *content, double width, int borders,
                             double border_distance, double line_width, double size1, double size2,
                             double size3)
{
    row->cells.push_back({content, width, borders, border_distance, line_width, {size1, size2, size3}});
    pdf_frame_add_child(row->table, content);
    return 1;
}

// Only stores what db_render needs; the query runs when the frame is rendered, so db and user have
// to be valid until then. The database is not closed with the frame.
pdf_frame *pdf_frame_db_new(pdf_document *doc, sqlite3 *db, const char *sql, pdf_frame_db_printer row_printer,
                            pdf_frame_db_printer header_printer, void *user)
{
    auto *q = new db_data{};
    q->db = db;
    q->sql = sql ? sql : "";
    q->row_printer = row_printer;
    q->header_printer = header_printer;
    q->user = user;
    q->line_gap = kLineGap;
    return typed_frame(doc, db_render, db_destroy, q);
}

// Meant for row and header printers: it writes one column and moves the cursor to the next, so
// calls go from left to right. With x at 10 and a width of 30, right-aligned text ends at 39 and
// the next column starts at 40.
void pdf_frame_db_cell(pdf_frame *frame, pdf_frame_area *cursor, const char *text, double column_width,
                       int alignment)
{
    double x = cursor->x;
    if (alignment == PDF_ALIGN_RIGHT)
        x += column_width - 1;
    else if (alignment == PDF_ALIGN_CENTER)
        x += column_width / 2;
    // The baseline lies 1 unit above the cursor's foot. SQLite hands over NULL values as null
    // pointers, which print as empty text.
    pdf_text(frame->doc, x, cursor->y + cursor->height - 1, text ? text : "", alignment);
    cursor->x += column_width;
}

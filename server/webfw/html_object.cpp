/*
 * Builds trees of page elements and writes them out as HTML. Factories create elements through
 * html_new, callers add attributes and children, and html_render walks the tree, writing each
 * element through its render function; plain elements and table grids share one buffered writer.
 * Elements come from the heap or, while an html_arena_scope sets one, from the current arena,
 * whose memory is released as a whole once it is closed and its last element is freed. Freeing an
 * element frees its children, and kinds with private data release that in a destroy hook. The
 * current arena and the kept blocks are globals without a lock.
 */
#include "server/webfw/html_object.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// The blocks of released arenas, kept for the next ones.  A large page's
// arena takes tens of megabytes of fresh mappings, and faulting them in
// again for every page cost the kernel more than the page cost to build.
// An arena asks for the same growing block sizes every time, so a block
// is taken again only at its exact size; at most kKeep bytes are kept.
class kept_blocks final : public std::pmr::memory_resource
{
  public:
    // Created on first use and shared by all arenas. The list has no lock, so two arenas must not
    // take or return blocks at the same time.
    static kept_blocks &instance()
    {
        static kept_blocks blocks;
        return blocks;
    }

    ~kept_blocks()
    {
        // Only blocks that no arena holds are in the list, so each is returned to the heap once.
        for (const block &b : blocks_)
            std::pmr::new_delete_resource()->deallocate(b.memory, b.size, b.alignment);
    }

  private:
    static constexpr std::size_t kKeep = 64 * 1024 * 1024;

    struct block {
        void *memory;
        std::size_t size;
        std::size_t alignment;
    };

    void *do_allocate(std::size_t size, std::size_t alignment) override
    {
        // A block that is handed out leaves the list and its size leaves kept_, so kept_ stays the
        // sum of the sizes in the list.
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->size == size && it->alignment == alignment) {
                void *memory = it->memory;
                kept_ -= size;
                blocks_.erase(it);
                return memory;
            }
        return std::pmr::new_delete_resource()->allocate(size, alignment);
    }

    void do_deallocate(void *memory, std::size_t size, std::size_t alignment) override
    {
        // A block that would pass the limit goes back to the heap. With 60 MiB kept, a block of 4
        // MiB is still kept, since the sum is exactly 64, but one of 5 MiB is not.
        if (kept_ + size > kKeep) {
            std::pmr::new_delete_resource()->deallocate(memory, size, alignment);
            return;
        }
        blocks_.push_back({memory, size, alignment});
        kept_ += size;
    }

    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override
    {
        return this == &other;
    }

    std::vector<block> blocks_;
    std::size_t kept_ = 0;
};

} // namespace

// Deleted when it is closed and live is 0, by whichever comes last: html_arena_close or the
// html_free of the last element. The elements of a closed arena therefore stay valid until they
// are freed.
struct html_arena {
    // The first block holds a small page; larger ones take more blocks,
    // each larger than the one before.
    std::pmr::monotonic_buffer_resource memory{64 * 1024, &kept_blocks::instance()};
    std::size_t live = 0; // elements not yet freed
    bool closed = false;
};

namespace
{

html_arena *g_arena = nullptr; // current: new elements come from it

// Used for the texts in private data. They are on the heap even when the element is in an arena,
// because the destroy hooks release them with jx_free.
char *dup_or_none(const char *text)
{
    return text ? jx_strdup(text) : nullptr;
}

// Texts of an element live where the element does.
char *copy_text(html_arena *arena, const char *text, std::size_t length)
{
    if (!arena)
        return jx_strndup(text, length);
    // Alignment 1 packs the texts without gaps. Exactly length bytes are read, so the source needs
    // no 0 byte; the copy gets its own.
    auto *copy = static_cast<char *>(arena->memory.allocate(length + 1, 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *copy_or_none(html_arena *arena, const char *text)
{
    return text ? copy_text(arena, text, std::strlen(text)) : nullptr;
}

void release_text(const html_object *element, char *text)
{
    // An arena does not take back single texts. One that is replaced in an arena element keeps its
    // space until the whole arena goes.
    if (!element->arena)
        jx_free(text);
}

html_object *new_element()
{
    // The arena is fixed when the element is created. Its texts, children and attributes keep
    // using it even after another arena has become current.
    html_arena *arena = g_arena;
    if (!arena)
        return new html_object{};
    void *memory = arena->memory.allocate(sizeof(html_object), alignof(html_object));
    // Balanced by the decrement in html_free; the arena cannot be deleted while this count is
    // above 0.
    ++arena->live;
    // The vectors are given the arena as well, so they grow in it and not on the heap. As the
    // object is built in place, html_free ends it with an explicit destructor call instead of
    // delete.
    return new (memory) html_object{.parent = nullptr,
                                    .children = std::pmr::vector<html_object *>(&arena->memory),
                                    .attributes = std::pmr::vector<html_attribute>(&arena->memory),
                                    .destroy = nullptr,
                                    .render = nullptr,
                                    .tag = nullptr,
                                    .flags = 0,
                                    .text = nullptr,
                                    .text_borrowed = false,
                                    .private_data = nullptr,
                                    .arena = arena};
}

bool empty(const char *text)
{
    return !text || !*text;
}

// The class and style parts of a class_style text, in place (none when
// absent).
struct class_style_parts {
    // These point into the text that was split and are valid only as long as it is. The class part
    // ends at the "@", not at a 0 byte, so its length has to be used.
    const char *cls = nullptr;
    std::size_t cls_length = 0;
    const char *style = nullptr;
    std::size_t style_length = 0;
};

class_style_parts split_class_style(const char *class_style)
{
    class_style_parts parts;
    if (!class_style)
        return parts;
    // The first "@" divides the text: "box@color:red" gives class "box" and style "color:red",
    // "box" gives a class only and "@color:red" a style only.
    const char *at = std::strchr(class_style, '@');
    if (!at) {
        parts.cls = class_style;
        parts.cls_length = std::strlen(class_style);
        return parts;
    }
    if (at != class_style) {
        parts.cls = class_style;
        parts.cls_length = static_cast<std::size_t>(at - class_style);
    }
    // "box@" has no style part, but "@" alone gives an empty one.
    if (at[1] || at == class_style) {
        parts.style = at + 1;
        parts.style_length = std::strlen(at + 1);
    }
    return parts;
}

// The name is kept as a pointer and must outlive the element, as a literal does; the value is
// copied. A value of none is stored as none, and the attribute is then written as a bare name.
void add_attr(html_object *element, const char *name, const char *value, std::size_t length)
{
    // Most elements carry a few attributes: one allocation, not three.
    if (element->attributes.empty())
        element->attributes.reserve(4);
    element->attributes.push_back({name, value ? copy_text(element->arena, value, length) : nullptr});
}

// Serialization writes through a buffer of its own and hands the
// safestring large pieces: a page is hundreds of thousands of pieces of a
// few bytes each, and an append of its own for each cost more than the
// bytes.  Whatever writes to the safestring directly (a render function of
// another kind) takes it through out(), which first hands over what is
// buffered, so the order of the bytes is kept.
class html_writer
{
  public:
    explicit html_writer(safestring *out) : out_(out) {}
    // The last bytes reach the safestring only here, so a writer has to end before its output is
    // read or appended to directly.
    ~html_writer() { flush(); }
    // A copy would hold the same buffered bytes and write them a second time.
    html_writer(const html_writer &) = delete;
    html_writer &operator=(const html_writer &) = delete;

    void put(std::string_view bytes)
    {
        // Compares with the room left behind end_, so the copy below cannot run past the buffer.
        if (bytes.size() > static_cast<std::size_t>(buffer_ + sizeof buffer_ - end_)) {
            spill(bytes);
            return;
        }
        std::memcpy(end_, bytes.data(), bytes.size());
        end_ += bytes.size();
    }

    void put(char c)
    {
        // An emptied buffer has room again, so one byte fits after this.
        if (end_ == buffer_ + sizeof buffer_)
            flush();
        *end_++ = c;
    }

    void put_int(int value)
    {
        // A 32-bit int takes at most 11 characters, "-2147483648", so the conversion fits.
        char number[16];
        put({number,
             static_cast<std::size_t>(std::to_chars(number, number + sizeof number, value).ptr - number)});
    }

    // An attribute value, escaped (html_escape_attr): the value up to its
    // 0 byte, or its first length bytes.
    void put_attr(const char *value, int href, std::size_t length = std::string_view::npos)
    {
        // The scan runs to the first byte to escape or to the 0 byte and ignores length, so the
        // value has to end with a 0 byte even when a length is given.
        const std::size_t plain = html_escape_attr_plain(value, href);
        // The scan reached the 0 byte: the whole value is plain, and its length is now known
        // without a strlen.
        if (length == std::string_view::npos && !value[plain])
            length = plain;
        // The plain run can be longer than the part wanted. For the class of "box@color:red" it is
        // 13 bytes, but length is 3, so only "box" is written.
        if (plain >= length) {
            put({value, length});
            return;
        }
        // The plain start goes into the buffer first. out() then flushes it before the escaper
        // appends the rest directly, which keeps the two in order.
        put({value, plain});
        if (length == std::string_view::npos)
            html_escape_attr(out(), value + plain, href);
        else
            html_escape_attr(out(), std::string_view(value + plain, length - plain), href);
    }

    // The result may be written to only until the next put. After that, bytes waiting in the
    // buffer would come out behind those written directly.
    safestring *out()
    {
        flush();
        return out_;
    }

  private:
    void flush()
    {
        if (end_ != buffer_)
            safestring_append_bytes(out_, buffer_, static_cast<std::size_t>(end_ - buffer_));
        end_ = buffer_;
    }

    void spill(std::string_view bytes)
    {
        flush();
        // The buffer is empty here. A piece over 4096 bytes goes straight to the safestring
        // without being copied twice; a smaller one fits and starts the new buffer.
        if (bytes.size() > sizeof buffer_ / 2) {
            safestring_append_bytes(out_, bytes.data(), bytes.size());
            return;
        }
        std::memcpy(end_, bytes.data(), bytes.size());
        end_ += bytes.size();
    }

    safestring *out_;
    char buffer_[8192];
    // Next free byte; it stays between buffer_ and the end of buffer_, and may equal the end when
    // the buffer is full.
    char *end_ = buffer_;
};

// Declared ahead because write_children and write_element call each other.
void write_element(html_writer &w, const html_object *element);

void write_attrs(html_writer &w, const html_object *element)
{
    for (const html_attribute &a : element->attributes) {
        w.put(' ');
        w.put(a.name);
        // Without a value only the name is written, as for "checked". An empty value is different
        // and gives name="".
        if (a.value) {
            w.put("=\"");
            // In an href a space becomes "%20". Testing the first letter spares the strcmp for
            // names that do not start with 'h'.
            w.put_attr(a.value, a.name[0] == 'h' && std::strcmp(a.name, "href") == 0);
            w.put('"');
        }
    }
}

void write_open_tag(html_writer &w, const html_object *element, bool self_close)
{
    // An element without a tag is only a holder for text and children; its attributes are not
    // written either.
    if (!element->tag)
        return;
    w.put('<');
    w.put(element->tag);
    write_attrs(w, element);
    w.put(self_close ? std::string_view("/>") : std::string_view(">"));
}

void write_close_tag(html_writer &w, const html_object *element)
{
    if (!element->tag)
        return;
    w.put("</");
    w.put(element->tag);
    w.put('>');
}

void write_children(html_writer &w, const html_object *element)
{
    for (const html_object *child : element->children)
        write_element(w, child);
}

void write_default(html_writer &w, const html_object *element)
{
    bool no_content = empty(element->text) && element->children.empty();
    // A span without text and children leaves nothing in the page, not even its attributes. An
    // empty text counts as no text.
    if (no_content && element->tag && std::strcmp(element->tag, "span") == 0)
        return;
    // An empty "td" made with HTML_WITH_END becomes "<td/>", while HTML_ALWAYS_END gives
    // "<table></table>". With HTML_NO_END there is neither a slash nor an end tag, as in
    // "<input>".
    bool self_close = (element->flags & HTML_END_TAG) && !(element->flags & HTML_EXPLICIT_END) && no_content;
    write_open_tag(w, element, self_close);
    // The text goes out as it is, so whoever sets it has to escape it first, as html_span does
    // with html_encode.
    if (element->text && !(element->flags & HTML_TEXT_AFTER))
        w.put(element->text);
    write_children(w, element);
    // With HTML_TEXT_AFTER the text follows the children, which puts the label of an image link
    // behind its image.
    if (element->text && (element->flags & HTML_TEXT_AFTER))
        w.put(element->text);
    if (!self_close && (element->flags & HTML_END_TAG))
        write_close_tag(w, element);
}

// ---- table grid -----------------------------------------------------------

struct html_cell {
    // Only points to the element; it is owned as a child of the table and freed with the other
    // children.
    html_object *element = nullptr;
    char *class_style = nullptr;
    // In width and height -1 means not given, and values below it are percentages; write_size
    // turns them into attributes.
    std::int16_t width = -1;
    std::int16_t height = -1;
    // A span of 0 marks a cell covered by a neighbour's colspan or rowspan; write_table leaves it
    // out.
    std::uint8_t colspan = 1;
    std::uint8_t rowspan = 1;
    // The low two bits are the vertical code, the next two the horizontal one: 6 is binary 0110,
    // so "middle" and "right".
    std::uint8_t align = 0;
};

struct html_table_data {
    int rows = 0;
    int columns = 0;
    // How many columns are written, at most columns. The grid keeps its full width, so cells
    // further right keep their content.
    int written_columns = 0;
    std::vector<html_cell> cells;
    // Kept as a pointer, not copied.
    const char *empty_class = "emptycell";
    int nowrap = 1;
    // Cells lie row by row: with 3 columns, row 2 and column 1 are at index 7. The caller checks
    // the ranges.
    html_cell &at(int r, int c) { return cells[static_cast<std::size_t>(r * columns + c)]; }
};

void table_destroy(html_object *table)
{
    auto *data = static_cast<html_table_data *>(table->private_data);
    if (!data)
        return;
    // Only the class texts are released here; html_free has already freed the elements in the
    // cells. It needs the table's arena pointer, so the hook must run before the table itself
    // goes.
    for (html_cell &cell : data->cells)
        release_text(table, cell.class_style);
    // The grid is on the heap even when the table is in an arena, so dropping the arena alone
    // would not release it.
    delete data;
    table->private_data = nullptr;
}

void write_class_style_attrs(html_writer &w, const char *class_style)
{
    class_style_parts parts = split_class_style(class_style);
    if (parts.cls) {
        w.put(" class=\"");
        // The length ends the class at the "@", where the style part begins.
        w.put_attr(parts.cls, 0, parts.cls_length);
        w.put('"');
    }
    if (parts.style) {
        w.put(" style=\"");
        w.put_attr(parts.style, 0, parts.style_length);
        w.put('"');
    }
}

// name="value", name="value%" for a percentage (below -1) or nothing (-1).
void write_size(html_writer &w, std::string_view name, int value)
{
    if (value == -1)
        return;
    w.put(' ');
    w.put(name);
    w.put("=\"");
    // A width of 40 is written as "40" and one of -40 as "40%"; 0 is written as "0".
    w.put_int(value == -100 ? 100 : value < -1 ? -value : value);
    w.put(value < -1 ? std::string_view("%\"") : std::string_view("\""));
}

bool cell_nowrap(int mode, int row, int column)
{
    // Mode 0 keeps all cells from wrapping, 2 those below the first row, 4 those from the third
    // column on. Other values, among them the default 1, let all cells wrap.
    switch (mode) {
    case 0:
        return true;
    case 2:
        return row > 0;
    case 4:
        return column >= 2;
    default:
        return false;
    }
}

void write_table(html_writer &w, const html_object *table)
{
    auto *data = static_cast<html_table_data *>(table->private_data);
    write_open_tag(w, table, false);
    for (int r = 0; r < data->rows; ++r) {
        w.put("\n<tr>");
        for (int c = 0; c < data->written_columns; ++c) {
            html_cell &cell = data->at(r, c);
            // The cell that spans over this one takes its place, so writing a "td" here would push
            // the rest of the row to the right.
            if (cell.colspan == 0 || cell.rowspan == 0)
                continue;
            w.put("\n<td");
            if (cell_nowrap(data->nowrap, r, c))
                w.put(" nowrap");
            // An empty class of none is allowed: it has no parts, so nothing is written.
            if (!cell.element)
                write_class_style_attrs(w, data->empty_class);
            w.put(" valign=\"");
            w.put(html_valign_name(cell.align));
            w.put("\" align=\"");
            w.put(html_align_name(cell.align));
            w.put('"');
            if (cell.colspan != 1) {
                w.put(" colspan=\"");
                w.put_int(cell.colspan);
                w.put('"');
            }
            if (cell.rowspan != 1) {
                w.put(" rowspan=\"");
                w.put_int(cell.rowspan);
                w.put('"');
            }
            if (cell.class_style)
                write_class_style_attrs(w, cell.class_style);
            write_size(w, "width", cell.width);
            write_size(w, "height", cell.height);
            w.put('>');
            // A cell without an element gets a space that does not collapse, so that it still has
            // content.
            if (cell.element)
                write_element(w, cell.element);
            else
                w.put("&nbsp;");
            w.put("\n</td>");
        }
        w.put("\n</tr>");
    }
    write_close_tag(w, table);
}

// Its address also marks an element as a table grid: write_element and table_data compare against
// it.
void table_render(html_object *table, safestring *out)
{
    html_writer w(out);
    write_table(w, table);
}

// The element through its render function; the two that write most of a
// page (plain elements and table grids) write into the caller's writer.
void write_element(html_writer &w, const html_object *element)
{
    JX_ASSERT(element);
    // Going through html_default_render or table_render instead would put a new writer with its 8
    // KB buffer on the stack for each level of nesting.
    if (element->render == html_default_render)
        write_default(w, element);
    else if (element->render == table_render)
        write_table(w, element);
    else
        element->render(const_cast<html_object *>(element), w.out());
}

// ---- head -----------------------------------------------------------------

struct html_head_data {
    // Both texts are heap copies in raw form; they are escaped when the head is written.
    char *title;
    char *script;
};

void head_destroy(html_object *head)
{
    auto *data = static_cast<html_head_data *>(head->private_data);
    if (!data)
        return;
    jx_free(data->title);
    jx_free(data->script);
    delete data;
    head->private_data = nullptr;
}

void head_render(html_object *head, safestring *out)
{
    auto *data = static_cast<html_head_data *>(head->private_data);
    html_open_tag(head, out, 0);
    if (data->title) {
        safestring_append(out, "\n<title>");
        // A "~" is a mark here too: it is dropped and the character after it is kept.
        html_escape_text(data->title, 0, out, nullptr);
        safestring_append(out, "\n</title>");
    }
    // Children come between title and script. The call uses a writer of its own that has flushed
    // when it returns, so the direct appends below stay in order.
    html_render_children(head, out);
    if (data->script) {
        safestring_append(out, "\n<script src=\"");
        html_escape_attr(out, data->script, 1);
        safestring_append(out, "\" type=\"text/javascript\">\n</script>");
    }
    safestring_append(out, "</head>");
}

// ---- link button ----------------------------------------------------------

struct html_link_data {
    char *label;
    char *href;
    char *id;
    char *rollover;
    char *image;
    int mode;
    int no_accesskey;
    int as_link;
};

void link_destroy(html_object *button)
{
    auto *data = static_cast<html_link_data *>(button->private_data);
    if (!data)
        return;
    for (char *t : {data->label, data->href, data->id, data->rollover, data->image})
        jx_free(t);
    delete data;
    button->private_data = nullptr;
}

// btn_set_image('<name>', '<image>') inside a double-quoted attribute.
void append_image_swap(safestring *out, const char *event, const char *prefix, const char *name,
                       const char *image)
{
    // Two layers of escaping. Name and image are escaped for the single-quoted script strings,
    // then the whole script for the attribute, which turns its own quotes into "&#39;". The
    // browser undoes the outer layer before it runs the script. The prefix is not JS-escaped and
    // has to be a plain literal.
    safestring *script = safestring_new(128, 128);
    safestring_append(script, "btn_set_image('");
    safestring_append(script, prefix);
    js_escape(script, name);
    safestring_append(script, "', '");
    js_escape(script, image);
    safestring_append(script, "')");
    safestring_append(out, " ");
    safestring_append(out, event);
    safestring_append(out, "=\"");
    html_escape_attr(out, safestring_cstr(script), 0);
    safestring_append(out, "\"");
    safestring_free(script);
}

void link_render(html_object *button, safestring *out)
{
    auto *data = static_cast<html_link_data *>(button->private_data);
    // Without as_link there is no "a" element, so href, rollover and access key are not written,
    // only the image and the label.
    if (!data->as_link) {
        if (!empty(data->image)) {
            safestring_append(out, "<img alt=\"\" border=\"0\" src=\"");
            html_escape_attr(out, data->image, 0);
            safestring_append(out, "\" ");
            if (data->id) {
                safestring_append(out, "name=\"");
                html_escape_attr(out, data->id, 0);
                safestring_append(out, "\" ");
            }
            // The button's own attributes go on the image here, so without an image they are not
            // written. In the link form they go on the "a".
            html_write_attrs(button, out);
            safestring_append(out, ">");
        }
        // Removes the "~" marks, as there is no link that could take an access key.
        html_escape_label_plain(out, data->label);
        return;
    }
    // The label is cut at 254 bytes of escaped text; a piece that no longer
    // fits is left out.
    safestring *label = safestring_new(256, 256);
    char key = 0;
    if (data->label) {
        for (const char *p = data->label; *p; ++p) {
            // Length before this piece. At 250 bytes an "&" would add the 5 bytes of "&amp;" and
            // reach 255, so the label ends before it.
            std::uint32_t before = label->length;
            // One character, or a mark together with its character. Escaping piece by piece means
            // that the cut cannot fall inside an entity or between "<u>" and "</u>".
            char piece[3] = {p[0], 0, 0};
            if (p[0] == '~' && p[1] && !data->no_accesskey) {
                piece[1] = p[1];
                ++p;
            }
            safestring *one = safestring_new(32, 32);
            if (data->no_accesskey)
                html_escape_attr(one, piece, 0); // a literal "~", still escaped text
            else
                html_escape_text(piece, 1, one, &key);
            if (before + one->length > 254) {
                safestring_free(one);
                break;
            }
            safestring_append_ss(label, one);
            safestring_free(one);
        }
    }
    safestring_append(out, "<a href=\"");
    html_escape_attr(out, data->href, 1);
    safestring_append(out, "\" ");
    html_write_attrs(button, out);
    if (!empty(data->rollover)) {
        // "img_" and the id must match the name given to the image below, or the script does not
        // find it. The second call puts the normal image back when the pointer leaves.
        append_image_swap(out, "onmouseover", "img_", data->id, data->rollover);
        append_image_swap(out, "onmouseout", "img_", data->id, data->image);
    }
    // Still 0 when the label had no mark or access keys are switched off.
    if (key) {
        char k[2] = {key, 0};
        safestring_append(out, " accesskey=\"");
        html_escape_attr(out, k, 0);
        safestring_append(out, "\"");
    }
    safestring_append(out, ">");
    if (!empty(data->image)) {
        safestring_append(out, "<img alt=\"\" border=\"0\" src=\"");
        html_escape_attr(out, data->image, 0);
        safestring_append(out, "\"");
        if (data->id) {
            safestring_append(out, " name=\"img_");
            html_escape_attr(out, data->id, 0);
            safestring_append(out, "\"");
        }
        safestring_append(out, ">");
    }
    // Already escaped piece by piece above; escaping it again would show the entities as text.
    safestring_append_ss(out, label);
    safestring_append(out, "</a>");
    safestring_free(label);
}

} // namespace

// ---- arenas ---------------------------------------------------------------

html_arena *html_arena_open()
{
    // Opening does not make the arena current; that takes an html_arena_scope. The caller has to
    // close it with html_arena_close.
    return new html_arena;
}

void html_arena_close(html_arena *arena)
{
    if (!arena)
        return;
    // New elements must not come from a closed arena, so they come from the heap from here on.
    if (g_arena == arena)
        g_arena = nullptr;
    arena->closed = true;
    // If elements are left, the html_free of the last one deletes the arena.
    if (arena->live == 0)
        delete arena;
}

// Scopes nest, each putting back the arena it found. That arena must not be closed in the
// meantime, as it would become current again. Passing none makes the heap current for the scope.
html_arena_scope::html_arena_scope(html_arena *arena) : previous_(g_arena)
{
    g_arena = arena;
}

html_arena_scope::~html_arena_scope()
{
    g_arena = previous_;
}

// ---- element --------------------------------------------------------------

html_object *html_new(const char *tag, const char *class_style, const char *text, int end_mode)
{
    // The tag is kept as a pointer and must outlive the element. The text is copied but not
    // escaped, so it has to be markup already.
    html_object *e = new_element();
    e->render = html_default_render;
    e->tag = tag;
    e->flags = end_mode == HTML_WITH_END     ? HTML_END_TAG
               : end_mode == HTML_ALWAYS_END ? HTML_END_TAG | HTML_EXPLICIT_END
                                             : 0;
    if (class_style)
        html_set_class_style(e, class_style);
    e->text = copy_or_none(e->arena, text);
    return e;
}

html_object *html_copy(const html_object *element)
{
    JX_ASSERT(element);
    html_object *e = new_element();
    e->render = element->render;
    e->tag = element->tag;
    e->flags = element->flags;
    // The copy shares private data and text with the original but does not get its destroy hook,
    // so only the original releases them. The original has to live at least as long as the copy. A
    // copied table writes the original's cells through the shared grid.
    e->private_data = element->private_data;
    e->text = element->text;
    e->text_borrowed = true;
    // Values are copied, not shared, because html_free releases them for each heap element.
    for (const html_attribute &a : element->attributes)
        e->attributes.push_back({a.name, copy_or_none(e->arena, a.value)});
    for (const html_object *child : element->children)
        html_append_child(e, html_copy(child));
    return e;
}

void html_free(html_object *element)
{
    if (!element)
        return;
    for (html_object *child : element->children) {
        // Cleared first so that the child does not look for itself in the parent's list and erase
        // from it while this loop runs over it.
        child->parent = nullptr;
        html_free(child);
    }
    element->children.clear();
    if (!element->arena)
        for (html_attribute &a : element->attributes)
            jx_free(a.value);
    // Runs after the children are gone, while private data, arena pointer and text are still in
    // place.
    if (element->destroy)
        element->destroy(element);
    // A borrowed text belongs to the element this one was copied from.
    if (!element->text_borrowed)
        release_text(element, element->text);
    // Still set only when an element is freed on its own; it then takes itself out of its parent's
    // list, so the parent does not free it again.
    if (element->parent) {
        auto &siblings = element->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), element), siblings.end());
    }
    // Read before the destructor runs, because the element must not be touched afterwards.
    html_arena *arena = element->arena;
    if (!arena) {
        delete element;
        return;
    }
    element->~html_object();
    // The last element of a closed arena deletes it, and with it the memory this element was in.
    if (--arena->live == 0 && arena->closed)
        delete arena;
}

void html_set_text(html_object *element, const char *text, std::size_t length)
{
    JX_ASSERT(element);
    // The old text goes before the new one is copied, so text must not point into the element's
    // current text. In an html_copy the borrowed text is left to its owner.
    if (!element->text_borrowed)
        release_text(element, element->text);
    element->text = text ? copy_text(element->arena, text, length) : nullptr;
    element->text_borrowed = false;
}

void html_set_destroy_hook(html_object *element, html_destroy_hook hook)
{
    JX_ASSERT(element);
    // Replaces the hook that is there. Tables, heads and link buttons release their private data
    // through theirs, so a new hook has to take over that work.
    element->destroy = hook;
}

void html_set_render(html_object *element, html_render_function render)
{
    JX_ASSERT(element && render);
    element->render = render;
}

int html_set_attr(html_object *element, const char *name, const char *value)
{
    JX_ASSERT(element && name);
    // Appends without looking for the name, so each name should be set once per element.
    add_attr(element, name, value, value ? std::strlen(value) : 0);
    return 1;
}

void html_set_attr_int(html_object *element, const char *name, int value)
{
    JX_ASSERT(element && name);
    char number[16];
    // The digits have no 0 byte at the end; the length is passed and copy_text adds one.
    add_attr(element, name, number,
             static_cast<std::size_t>(std::to_chars(number, number + sizeof number, value).ptr - number));
}

void html_split_class_style(const char *class_style, char **class_part, char **style_part)
{
    // Both results are separate copies that the caller has to free; a part that is absent gives
    // none.
    class_style_parts parts = split_class_style(class_style);
    *class_part = parts.cls ? jx_strndup(parts.cls, parts.cls_length) : nullptr;
    *style_part = parts.style ? jx_strndup(parts.style, parts.style_length) : nullptr;
}

void html_set_class_style(html_object *element, const char *class_style)
{
    JX_ASSERT(element);
    // With a class_style of none both parts are none and no attribute is added.
    class_style_parts parts = split_class_style(class_style);
    if (parts.cls)
        add_attr(element, "class", parts.cls, parts.cls_length);
    if (parts.style)
        add_attr(element, "style", parts.style, parts.style_length);
}

void html_set_title(html_object *element, const char *text)
{
    html_set_attr(element, "title", text);
}

void html_append_child(html_object *parent, html_object *child)
{
    JX_ASSERT(parent);
    // None is ignored, so the result of a factory such as html_image_link can be passed on
    // unchecked.
    if (!child)
        return;
    // An element has one parent at most; with two it would be freed twice.
    JX_ASSERT(!child->parent);
    child->parent = parent;
    parent->children.push_back(child);
}

void html_insert_child(html_object *parent, html_object *child)
{
    JX_ASSERT(parent);
    if (!child)
        return;
    JX_ASSERT(!child->parent);
    child->parent = parent;
    parent->children.insert(parent->children.begin(), child);
}

void html_render(const html_object *element, safestring *out)
{
    JX_ASSERT(element && out);
    // The writer ends with this function, so all bytes are in out when it returns.
    html_writer w(out);
    write_element(w, element);
}

void html_render_children(const html_object *element, safestring *out)
{
    html_writer w(out);
    write_children(w, element);
}

// Its address marks plain elements for write_element, which calls write_default itself. This body
// serves callers that hold only a safestring.
void html_default_render(html_object *element, safestring *out)
{
    html_writer w(out);
    write_default(w, element);
}

void html_open_tag(const html_object *element, safestring *out, int self_close)
{
    html_writer w(out);
    write_open_tag(w, element, self_close != 0);
}

void html_write_attrs(const html_object *element, safestring *out)
{
    html_writer w(out);
    write_attrs(w, element);
}

void html_close_tag(const html_object *element, safestring *out)
{
    html_writer w(out);
    write_close_tag(w, element);
}

const char *html_valign_name(int code)
{
    static const char *const names[] = {"top", "bottom", "middle", ""};
    // The mask keeps any code within the table; 3 gives an empty name.
    return names[code & 3];
}

const char *html_align_name(int code)
{
    static const char *const names[] = {"left", "right", "center", ""};
    // Uses the two bits above the vertical code: 9 is binary 1001, so 2 here, "center", and 1
    // above, "bottom".
    return names[(code >> 2) & 3];
}

std::string html_to_string(const html_object *element)
{
    safestring *s = safestring_new(4096, 1024);
    html_render(element, s);
    std::string result(safestring_cstr(s), s->length);
    safestring_free(s);
    return result;
}

// ---- tables ---------------------------------------------------------------

html_object *html_table_new(const char *class_style, int rows, int columns)
{
    JX_ASSERT(rows >= 0 && columns >= 0);
    html_object *table = html_new("table", class_style, nullptr, HTML_ALWAYS_END);
    auto *data = new html_table_data;
    data->rows = rows;
    data->columns = columns;
    data->written_columns = columns;
    // A cell that is never set keeps its defaults and is written with "&nbsp;" and the empty
    // class. With 0 rows only the table tags are written.
    data->cells.resize(static_cast<std::size_t>(rows * columns));
    table->private_data = data;
    table->destroy = table_destroy;
    table->render = table_render;
    return table;
}

static html_table_data *table_data(html_object *table)
{
    // The render function tells a grid from other elements, such as the plain "table" of
    // html_width_table, which has no private data.
    JX_ASSERT(table && table->render == table_render && table->private_data);
    return static_cast<html_table_data *>(table->private_data);
}

void html_table_set_cell(html_object *table, const char *class_style, int row, int column, int width,
                         int height, int colspan, int rowspan, int align, html_object *element)
{
    html_table_data *data = table_data(table);
    JX_ASSERT(row >= 0 && row < data->rows && column >= 0 && column < data->columns);
    html_cell &cell = data->at(row, column);
    // A cell that already has a class text must not be set again, as the pointer to the first copy
    // would be lost.
    JX_ASSERT(!cell.class_style);
    // Spans are stored in 8 bits, and 0 is reserved for covered cells.
    JX_ASSERT(colspan >= 1 && colspan <= 255 && rowspan >= 1 && rowspan <= 255);
    JX_ASSERT(align >= 0 && align <= 15);
    if (element) {
        // Children of a table are written only through the grid.
        html_append_child(table, element);
        cell.element = element;
    }
    cell.class_style = copy_or_none(table->arena, class_style);
    // Spans end at the edge of the grid: at column 2 of 4 a colspan of 5 becomes 2. The marking
    // below relies on this to stay inside the cells.
    colspan = std::min(colspan, data->columns - column);
    rowspan = std::min(rowspan, data->rows - row);
    // With colspan 3 at column 1, columns 2 and 3 of the row are marked as covered.
    for (int c = column + 1; c < column + colspan; ++c)
        data->at(row, c).colspan = 0;
    for (int r = row + 1; r < row + rowspan; ++r)
        data->at(r, column).rowspan = 0;
    cell.colspan = static_cast<std::uint8_t>(colspan);
    cell.rowspan = static_cast<std::uint8_t>(rowspan);
    // Width and height are stored in 16 bits, so they must lie between -32768 and 32767.
    cell.width = static_cast<std::int16_t>(width);
    cell.height = static_cast<std::int16_t>(height);
    cell.align = static_cast<std::uint8_t>(align);
}

void html_table_set_empty_class(html_object *table, const char *class_style)
{
    // The text is not copied and must stay valid until the table has been written for the last
    // time.
    table_data(table)->empty_class = class_style;
}

void html_table_set_nowrap(html_object *table, int mode)
{
    table_data(table)->nowrap = mode;
}

void html_table_set_columns(html_object *table, int count)
{
    html_table_data *data = table_data(table);
    JX_ASSERT(count >= 0);
    // A larger count is ignored. Only writing is limited, so with 5 columns the count can go to 3
    // and later back to 5 without losing cells.
    if (count <= data->columns)
        data->written_columns = count;
}

// ---- factories ------------------------------------------------------------

html_object *html_image_link(const char *id, const char *suffix, const char *image, const char *rollover,
                             const char *link_text, const char *script)
{
    // An id makes a link and an image makes an "img"; with both the image goes into the link. With
    // neither the result is none.
    html_object *link = nullptr;
    if (id) {
        link = html_new("a", nullptr, link_text, HTML_WITH_END);
        link->flags |= HTML_TEXT_AFTER;
        // The script is code and is only escaped for the attribute when written. Data inside it
        // has to be JS-escaped by the caller.
        std::string href = std::string("javascript:") + (script ? script : "");
        html_set_attr(link, "href", href.c_str());
    }
    if (!image)
        return link;
    html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
    html_set_attr(img, "src", image);
    html_set_attr(img, "border", "0");
    html_set_attr(img, "alt", "");
    if (rollover) {
        // The rollover events sit on the link and the image name is built from the id, so both are
        // needed.
        JX_ASSERT(id && link);
        // Id "save" and suffix "2" give "save_img2", the name the scripts below use to find the
        // image.
        std::string name = std::string(id) + "_img" + (suffix ? suffix : "");
        html_set_attr(img, "name", name.c_str());
        safestring *s = safestring_new(128, 128);
        // The first pass sets onmouseover with the rollover image, the second onmouseout with the
        // normal one. html_set_attr copies the script, so one buffer serves both.
        for (int over = 1; over >= 0; --over) {
            safestring_clear(s);
            safestring_append(s, "btn_set_image('");
            js_escape(s, name.c_str());
            safestring_append(s, "', '");
            js_escape(s, over ? rollover : image);
            safestring_append(s, "')");
            html_set_attr(link, over ? "onmouseover" : "onmouseout", safestring_cstr(s));
        }
        safestring_free(s);
    }
    if (!link)
        return img;
    html_append_child(link, img);
    return link;
}

html_object *html_hidden_input(const char *name, const char *value)
{
    html_object *e = html_new("input", nullptr, nullptr, HTML_NO_END);
    html_set_attr(e, "type", "hidden");
    html_set_attr(e, "name", name);
    // Without a value the attribute is left out, whereas html_text_input writes an empty one.
    if (value)
        html_set_attr(e, "value", value);
    return e;
}

html_object *html_text_input(const char *class_style, const char *name, int size, int maxlength,
                             const char *value, int password)
{
    html_object *e = html_new("input", class_style, nullptr, HTML_NO_END);
    html_set_attr(e, "type", password ? "password" : "text");
    html_set_attr(e, "name", name);
    html_set_attr_int(e, "size", size);
    // -1 means no limit is written.
    if (maxlength != -1)
        html_set_attr_int(e, "maxlength", maxlength);
    html_set_attr(e, "value", value ? value : "");
    return e;
}

html_object *html_textarea(const char *class_style, const char *name, int columns, int rows, const char *text)
{
    // The text is data: escaped; "~" has no meaning in a textarea.
    safestring *s = safestring_new(256, 256);
    // Taken one character at a time so that html_escape_text does the escaping but does not see a
    // "~", which it would drop.
    for (const char *p = text ? text : ""; *p; ++p) {
        char one[2] = {*p, 0};
        if (*p == '~')
            safestring_append(s, "~");
        else
            html_escape_text(one, 0, s, nullptr);
    }
    // Needs HTML_ALWAYS_END: browsers do not take "<textarea/>" as closed and would read the rest
    // of the page as its text.
    html_object *e = html_new("textarea", class_style, safestring_cstr(s), HTML_ALWAYS_END);
    safestring_free(s);
    html_set_attr(e, "name", name);
    html_set_attr_int(e, "rows", rows);
    html_set_attr_int(e, "cols", columns);
    return e;
}

static html_object *choice_input(const char *type, const char *class_style, const char *name,
                                 const char *text, const char *value, int checked)
{
    html_object *e = html_new("input", class_style, nullptr, HTML_NO_END);
    e->flags |= HTML_TEXT_AFTER;
    html_set_attr(e, "type", type);
    if (name)
        html_set_attr(e, "name", name);
    if (value)
        html_set_attr(e, "value", value);
    // A value of none writes the bare name "checked".
    if (checked)
        html_set_attr(e, "checked", nullptr);
    if (text) {
        // Cut at 1023 bytes by html_encode's default. The result is in its shared buffer, so it is
        // copied into the element at once.
        const char *encoded = html_encode(text);
        html_set_text(e, encoded, std::strlen(encoded));
    }
    return e;
}

html_object *html_checkbox(const char *class_style, const char *name, const char *text, const char *value,
                           int checked)
{
    return choice_input("checkbox", class_style, name, text, value, checked);
}

html_object *html_radio(const char *class_style, const char *name, const char *text, const char *value,
                        int checked)
{
    return choice_input("radio", class_style, name, text, value, checked);
}

html_object *html_span(const char *class_style, const char *text)
{
    // Gives an element that writes nothing instead of none, so the caller can still add children
    // to it.
    if (!text)
        return html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    const char *encoded = html_encode(text);
    if (class_style)
        return html_new("span", class_style, encoded, HTML_WITH_END);
    // Without a class the text needs no tag around it and goes into the page bare.
    return html_new(nullptr, nullptr, encoded, HTML_NO_END);
}

html_object *html_width_table(int width, html_object *element)
{
    // Built from plain elements, not from a grid, so the html_table_ functions cannot be used on
    // it. With no element the cell is written as "<td width="50"/>" for a width of 50.
    html_object *table = html_new("table", nullptr, nullptr, HTML_WITH_END);
    html_object *tr = html_new("tr", nullptr, nullptr, HTML_WITH_END);
    html_object *td = html_new("td", nullptr, nullptr, HTML_WITH_END);
    html_set_attr_int(td, "width", width);
    html_append_child(td, element);
    html_append_child(tr, td);
    html_append_child(table, tr);
    return table;
}

html_object *html_two_cell_table(const char *class_style, html_object *first, html_object *second)
{
    html_object *table = html_new("table", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(table, "cellspacing", "1");
    html_set_attr(table, "cellpadding", "0");
    html_object *tr = html_new("tr", nullptr, nullptr, HTML_WITH_END);
    html_object *a = html_new("td", nullptr, nullptr, HTML_WITH_END);
    // class_style applies to the second cell only.
    html_object *b = html_new("td", class_style, nullptr, HTML_WITH_END);
    html_append_child(a, first);
    html_append_child(b, second);
    html_append_child(tr, a);
    html_append_child(tr, b);
    html_append_child(table, tr);
    return table;
}

html_object *html_fieldset(const char *class_style, const char *legend)
{
    html_object *set = html_new("fieldset", class_style, nullptr, HTML_WITH_END);
    // html_new copies the encoded legend before anything can call html_encode again.
    if (legend)
        html_append_child(set, html_new("legend", nullptr, html_encode(legend), HTML_WITH_END));
    return set;
}

html_object *html_head(const char *title, const char *script_source)
{
    html_object *head = html_new("head", nullptr, nullptr, HTML_WITH_END);
    // Title and script address are stored raw, unlike the text of html_new, because head_render
    // escapes them.
    head->private_data = new html_head_data{dup_or_none(title), dup_or_none(script_source)};
    head->destroy = head_destroy;
    head->render = head_render;
    return head;
}

html_object *html_link_button(const char *label, const char *id, const char *image, const char *rollover,
                              const char *href, int as_link)
{
    // Without a tag, because link_render decides between an "a" and bare content.
    html_object *button = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    // The order follows the fields of html_link_data, not the parameters. The five texts have the
    // same type, so a swapped pair would still compile.
    button->private_data = new html_link_data{dup_or_none(label),
                                              dup_or_none(href),
                                              dup_or_none(id),
                                              dup_or_none(rollover),
                                              dup_or_none(image),
                                              0,
                                              0,
                                              as_link};
    button->destroy = link_destroy;
    button->render = link_render;
    return button;
}

void html_link_no_accesskey(html_object *button)
{
    JX_ASSERT(button && button->render == link_render);
    // In the link form a "~" is then written as an ordinary character. Without as_link the marks
    // are still removed.
    static_cast<html_link_data *>(button->private_data)->no_accesskey = 1;
}

void html_link_set_mode(html_object *button, int mode)
{
    JX_ASSERT(button && button->render == link_render);
    static_cast<html_link_data *>(button->private_data)->mode = mode;
}

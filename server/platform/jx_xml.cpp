/*
 * Builds, searches and writes a tree of elements and text nodes held in linked lists. Parsing runs
 * expat over a block of memory; its callbacks share one parse_context, hang new nodes under the
 * current element and turn expat's UTF-8 into ISO-8859-1, in which the tree keeps its texts. A
 * node with a name is an element and one without is text, and both the readers and the writer go
 * by that alone. Writing collects the document in one string, converted to UTF-8 at the end if
 * asked for. Loading and saving files obey the same size bound.
 */
#include "server/platform/jx_xml.h"

#include "server/platform/jx_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/platform/jx_mem.h"

namespace
{

// Trees are freed and written by recursion, one call per level, so this bound also limits the
// stack a parsed tree can take.
constexpr int max_depth = 256;
constexpr long max_elements = 1000000;
constexpr long max_file_size = JX_PATH_LIST_MAX_BYTES;

// The cast holds only while link is the first member of jx_xml; attr_of relies on the same layout
// for attributes.
jx_xml *item_of(jx_list *link)
{
    return reinterpret_cast<jx_xml *>(link);
}
jx_xml_attribute *attr_of(jx_list *link)
{
    return reinterpret_cast<jx_xml_attribute *>(link);
}

jx_xml *new_item(jx_xml *parent)
{
    jx_xml *item = jx_new(jx_xml);
    jx_list_reset(&item->link);
    jx_list_reset(&item->children);
    jx_list_reset(&item->attrs);
    item->parent = parent;
    // -1 marks an item that has no place in a source text; only on_start fills in real offsets.
    item->source_begin = item->source_end = -1;
    // Linking before the list head puts the item last, so children stay in document order.
    if (parent)
        jx_list_link_before(&parent->children, &item->link);
    return item;
}

// Expat hands out UTF-8; the server's texts are ISO-8859-1.
std::string to_latin1(const char *utf8, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length;) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < length) {
            // Five bits of the first byte and six of the second: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            // Results above 0xFF have no ISO-8859-1 byte and become a question mark.
            unsigned code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
            i += 2;
        } else {
            // Characters of three or four bytes cannot fit in ISO-8859-1, so the whole sequence is
            // skipped for a single question mark. A stray byte counts as one character, which
            // keeps the loop moving.
            int extra = (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
            out += '?';
            i += 1 + extra;
        }
    }
    return out;
}

std::string to_latin1(const char *utf8)
{
    return to_latin1(utf8, std::strlen(utf8));
}

// State shared by the expat callbacks during one parse. Expat may deliver one stretch of text in
// several calls, so it gathers in pending_text until the next start or end tag. error is set only
// when a callback itself stops the parser.
struct parse_context {
    XML_Parser parser;
    jx_xml *document; // pseudo item holding the root element
    jx_xml *current;
    int depth;
    long elements;
    std::string pending_text;
    const char *error;
};

void flush_text(parse_context &ctx)
{
    if (ctx.pending_text.empty())
        return;
    jx_xml *node = new_item(ctx.current);
    node->text = jx_strndup(ctx.pending_text.data(), ctx.pending_text.size());
    ctx.pending_text.clear();
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attrs)
{
    auto &ctx = *static_cast<parse_context *>(data);
    if (ctx.depth >= max_depth) {
        ctx.error = "elements nested too deep";
        // XML_FALSE makes the stop final: XML_Parse then fails, and jx_xml_parse reports
        // ctx.error.
        XML_StopParser(ctx.parser, XML_FALSE);
        return;
    }
    if (++ctx.elements > max_elements) {
        ctx.error = "too many elements";
        XML_StopParser(ctx.parser, XML_FALSE);
        return;
    }
    // The text read so far precedes this element under the same parent, so its node must be made
    // before the element's.
    flush_text(ctx);
    jx_xml *element = new_item(ctx.current);
    element->source_begin = XML_GetCurrentByteIndex(ctx.parser);
    // The end of the start tag, which is the element's end when it is empty.
    element->source_end = element->source_begin + XML_GetCurrentByteCount(ctx.parser);
    element->name = jx_strdup(to_latin1(name).c_str());
    for (int i = 0; attrs[i] && attrs[i + 1]; i += 2)
        jx_xml_set_attr(element, to_latin1(attrs[i]).c_str(), to_latin1(attrs[i + 1]).c_str());
    ctx.current = element;
    ++ctx.depth;
}

void XMLCALL on_end(void *data, const XML_Char *)
{
    auto &ctx = *static_cast<parse_context *>(data);
    flush_text(ctx);
    // For an empty element such as <a/> the end event covers no bytes, and the end set by on_start
    // stands. For <a>x</a> at offset 0 the start tag gives 3, then the end tag at index 4 with 4
    // bytes moves the end to 8.
    if (const int count = XML_GetCurrentByteCount(ctx.parser); count > 0)
        ctx.current->source_end = XML_GetCurrentByteIndex(ctx.parser) + count;
    // The root's parent is the pseudo item, so current still points at an item after the root
    // closes.
    ctx.current = ctx.current->parent;
    --ctx.depth;
}

void XMLCALL on_text(void *data, const XML_Char *text, int length)
{
    auto &ctx = *static_cast<parse_context *>(data);
    if (ctx.current != ctx.document)
        ctx.pending_text += to_latin1(text, static_cast<std::size_t>(length));
}

// An encoding expat does not know is read byte for byte as ISO-8859-1,
// as every document was before declarations were honoured.
int XMLCALL unknown_as_latin1(void *, const XML_Char *, XML_Encoding *info)
{
    // Each byte maps to the code point of the same number, which is ISO-8859-1. No entry announces
    // a longer sequence, so no convert function is needed.
    for (int i = 0; i < 256; ++i)
        info->map[i] = i;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// Accepts only well-formed UTF-8. The narrowed second byte after E0 and F0 excludes overlong
// forms, after ED the surrogates, and after F4 code points past U+10FFFF. An ISO-8859-1 text
// usually fails early: E9 followed by a blank asks for a second byte of at least 0x80 and finds
// 0x20.
bool valid_utf8(const unsigned char *p, std::size_t length)
{
    for (std::size_t i = 0; i < length;) {
        const unsigned c = p[i];
        std::size_t extra;
        unsigned low = 0x80, high = 0xBF; // the second byte's range
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else
            return false;
        // A sequence cut off by the end of the data is invalid; this test also keeps the loop
        // below inside the block.
        if (length - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned b = p[i + k];
            if (k == 1 ? b < low || b > high : b < 0x80 || b > 0xBF)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// The encoding the parser is told to read in, or none to let the document
// say: its byte-order mark or declaration, else UTF-8.  A document that says
// nothing and is no UTF-8 was written by this server before it declared its
// encoding: its bytes are ISO-8859-1.
const char *forced_encoding(const char *data, std::size_t length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    if (length >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)))
        return nullptr;
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return nullptr;
    const std::string_view text(data, length);
    if (text.substr(0, 5) == "<?xml") {
        // Only the declaration is searched, so the word "encoding" in the body does not count.
        // Without a closing "?>" the whole text is searched.
        const std::string_view declaration = text.substr(0, text.find("?>"));
        if (declaration.find("encoding") != std::string_view::npos)
            return nullptr;
    }
    // Plain ASCII and empty input pass as UTF-8, which is expat's default.
    return valid_utf8(p, length) ? nullptr : "ISO-8859-1";
}

void set_error(char *error, std::size_t size, const char *text)
{
    if (error && size > 0)
        std::snprintf(error, size, "%s", text);
}

void append_escaped(std::string &out, const char *text, bool attribute)
{
    for (const char *p = text; *p; ++p) {
        // Unsigned matters: as negative chars, bytes from 0x80 up would fail the test against 0x20
        // below and be dropped.
        auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            // Attribute values are written between double quotes, so a quote must be escaped there
            // but may stand in text.
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r':
            out += "&#13;"; // a reader turns a bare CR into LF
            break;
        case '\t':
        case '\n':
            // Attribute values are normalised to blanks on reading.
            if (attribute)
                out += c == '\t' ? "&#9;" : "&#10;";
            else
                out += static_cast<char>(c);
            break;
        default:
            // XML 1.0 cannot carry other control characters, not even as
            // references; dropping them keeps the document readable.
            if (c >= 0x20)
                out += static_cast<char>(c);
            break;
        }
    }
}

bool is_blank(const char *text)
{
    for (const char *p = text; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
    return true;
}

// Appends the item and, by recursion, everything below it. indent says whether the item starts on
// a line of its own; level counts the nesting even where nothing is indented, so that deeper
// elements which do lay out their children get the right margin.
void write_item(std::string &out, const jx_xml *item, int level, bool indent)
{
    if (!item->name) {
        append_escaped(out, item->text, false);
        return;
    }
    if (indent)
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += '<';
    out += item->name;
    for (jx_list *l = item->attrs.next; l != &item->attrs; l = l->next) {
        const jx_xml_attribute *attr = attr_of(l);
        out += ' ';
        out += attr->name;
        out += "=\"";
        append_escaped(out, attr->value, true);
        out += '"';
    }
    if (jx_list_empty(&item->children)) {
        out += "/>";
    } else {
        out += '>';
        // Element children are laid out on lines of their own unless text
        // that matters sits between them: indentation would change it.
        bool has_elements = false;
        bool has_text = false;
        for (jx_list *l = item->children.next; l != &item->children; l = l->next) {
            const jx_xml *child = item_of(l);
            if (child->name)
                has_elements = true;
            else if (!is_blank(child->text))
                has_text = true;
        }
        // With layout on, blank text nodes are skipped and replaced by fresh line breaks, so
        // loading and saving an indented file again does not pile up blank lines. An element
        // holding only blank text has no layout and keeps its blanks.
        bool layout = has_elements && !has_text;
        for (jx_list *l = item->children.next; l != &item->children; l = l->next) {
            const jx_xml *child = item_of(l);
            if (layout && !child->name)
                continue;
            if (layout)
                out += '\n';
            write_item(out, child, level + 1, layout);
        }
        if (layout) {
            out += '\n';
            out.append(static_cast<std::size_t>(level) * 2, ' ');
        }
        out += "</";
        out += item->name;
        out += '>';
    }
}

} // namespace

jx_xml *jx_xml_new(jx_xml *parent, const char *name, const char *text)
{
    jx_xml *element = new_item(parent);
    // A null name becomes the empty text, since a null name pointer would make the item a text
    // node.
    element->name = jx_strdup(name ? name : "");
    if (text)
        jx_xml_add_text(element, text);
    return element;
}

jx_xml *jx_xml_add_text(jx_xml *element, const char *text)
{
    jx_xml *node = new_item(element);
    node->text = jx_strdup(text ? text : "");
    return node;
}

// Frees the item with its attributes and its whole subtree, and takes it out of its parent's list,
// so one branch can be removed from a tree that lives on.
void jx_xml_free(jx_xml *item)
{
    if (!item)
        return;
    // The recursive call unlinks the child it frees, so the first child is a new one each time and
    // the loop ends.
    while (!jx_list_empty(&item->children))
        jx_xml_free(item_of(item->children.next));
    while (!jx_list_empty(&item->attrs)) {
        jx_xml_attribute *attr = attr_of(jx_list_unlink(item->attrs.next));
        jx_free(attr->name);
        jx_free(attr->value);
        jx_free(attr);
    }
    jx_list_unlink(&item->link);
    jx_free(item->name);
    jx_free(item->text);
    jx_free(item);
}

// Replaces the value of an attribute with exactly this name, keeping its place in the order, or
// appends a new one. A null value is stored as the empty text.
void jx_xml_set_attr(jx_xml *element, const char *name, const char *value)
{
    for (jx_list *l = element->attrs.next; l != &element->attrs; l = l->next) {
        jx_xml_attribute *attr = attr_of(l);
        if (std::strcmp(attr->name, name) == 0) {
            jx_free(attr->value);
            attr->value = jx_strdup(value ? value : "");
            return;
        }
    }
    jx_xml_attribute *attr = jx_new(jx_xml_attribute);
    jx_list_reset(&attr->link);
    attr->name = jx_strdup(name);
    attr->value = jx_strdup(value ? value : "");
    jx_list_link_before(&element->attrs, &attr->link);
}

// Names are compared with case. The result belongs to the attribute and ends when its value is
// replaced or its element freed.
const char *jx_xml_attr(const jx_xml *element, const char *name)
{
    for (jx_list *l = element->attrs.next; l != &element->attrs; l = l->next)
        if (std::strcmp(attr_of(l)->name, name) == 0)
            return attr_of(l)->value;
    return nullptr;
}

jx_xml *jx_xml_first_element(const jx_xml *element)
{
    for (jx_list *l = element->children.next; l != &element->children; l = l->next)
        if (item_of(l)->name)
            return item_of(l);
    return nullptr;
}

jx_xml *jx_xml_next_element(const jx_xml *element)
{
    if (!element->parent)
        return nullptr;
    // The list is circular and its head sits inside the parent, not in an item, so the walk must
    // stop there before casting.
    const jx_list *head = &element->parent->children;
    for (jx_list *l = element->link.next; l != head; l = l->next)
        if (item_of(l)->name)
            return item_of(l);
    return nullptr;
}

// Joins the element's own text nodes, leaving out text inside child elements: <a>x<b>y</b>z</a>
// gives "xz". Null means there is no text node at all, which differs from an empty one. The caller
// frees the copy.
char *jx_xml_text(const jx_xml *element)
{
    std::string text;
    bool any = false;
    for (jx_list *l = element->children.next; l != &element->children; l = l->next) {
        if (!item_of(l)->name) {
            text += item_of(l)->text;
            any = true;
        }
    }
    return any ? jx_strdup(text.c_str()) : nullptr;
}

jx_xml *jx_xml_parse(const char *data, std::size_t length, char *error, std::size_t error_size)
{
    XML_Parser parser = XML_ParserCreate(forced_encoding(data, length));
    if (!parser) {
        set_error(error, error_size, "no memory for the parser");
        return nullptr;
    }
    parse_context ctx{parser, new_item(nullptr), nullptr, 0, 0, {}, nullptr};
    // Starting at the pseudo item lets on_start hang the root like any other element.
    ctx.current = ctx.document;
    XML_SetUserData(parser, &ctx);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetUnknownEncodingHandler(parser, unknown_as_latin1, nullptr);

    bool ok = true;
    // Fed in pieces: expat takes an int length.
    constexpr std::size_t chunk = 1 << 20;
    std::size_t offset = 0;
    // The body runs once even for empty input, so expat gets its final call and reports the
    // missing document as an error.
    do {
        std::size_t n = length - offset < chunk ? length - offset : chunk;
        // Tells expat that no more data follows: 2.5 MiB goes in as pieces of 1, 1 and 0.5 MiB,
        // with only the third marked last.
        bool last = offset + n == length;
        if (XML_Parse(parser, data + offset, static_cast<int>(n), last) != XML_STATUS_OK) {
            ok = false;
            if (error && error_size > 0) {
                // A limit hit in a callback has its own reason, where expat would only report an
                // aborted parse. The message is made before the parser is freed, because the error
                // code and line come from it.
                if (ctx.error)
                    set_error(error, error_size, ctx.error);
                else
                    std::snprintf(error, error_size, "%s at line %lu",
                                  XML_ErrorString(XML_GetErrorCode(parser)),
                                  static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
            }
            break;
        }
        offset += n;
    } while (offset < length);
    XML_ParserFree(parser);

    jx_xml *root = ok ? jx_xml_first_element(ctx.document) : nullptr;
    if (root) {
        // The root must leave the pseudo item's list before that item is freed, or it would go
        // with it. After a failed parse the root stays linked, and freeing the pseudo item clears
        // away the partial tree.
        jx_list_unlink(&root->link);
        root->parent = nullptr;
    } else if (ok) {
        set_error(error, error_size, "no root element");
    }
    jx_xml_free(ctx.document);
    return root;
}

char *jx_xml_read_file(const char *path, std::size_t *length, char *error, std::size_t error_size)
{
    // Only a regular file, within the bound: a pipe in its place would stop
    // the reader for good, a device feed it without end.
    std::FILE *file = jx_path_fopen_regular(path, max_file_size);
    if (!file) {
        set_error(error, error_size, errno == EFBIG ? "file too large" : jx_path_open_error(errno));
        return nullptr;
    }
    std::string data;
    char buffer[8192];
    std::size_t n;
    bool too_big = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        data.append(buffer, n);
        // Counted again while reading, as the file may grow after it was opened.
        if (static_cast<long>(data.size()) > max_file_size) {
            too_big = true;
            break;
        }
    }
    // The error flag must be read before fclose ends the stream.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || too_big) {
        set_error(error, error_size, too_big ? "file too large" : "read error");
        return nullptr;
    }
    if (length)
        *length = data.size();
    // Copied whole: a UTF-16 document holds zero bytes.
    auto *copy = static_cast<char *>(jx_alloc(data.size() + 1));
    std::memcpy(copy, data.data(), data.size());
    // The added zero byte lets the data serve as a C string too; it is not counted in length.
    copy[data.size()] = '\0';
    return copy;
}

jx_xml *jx_xml_load_file(const char *path, char *error, std::size_t error_size)
{
    std::size_t length = 0;
    char *data = jx_xml_read_file(path, &length, error, error_size);
    // jx_xml_read_file has already filled in the error text.
    if (!data)
        return nullptr;
    jx_xml *root = jx_xml_parse(data, length, error, error_size);
    jx_free(data);
    return root;
}

// Returns the encoding name as the XML declaration spells it, in a copy the caller frees, or null
// when there is no declaration or it names none. The bytes are searched as ASCII, so a UTF-16
// document gives null.
char *jx_xml_declared_encoding(const char *data, std::size_t length)
{
    std::string_view text(data, length);
    if (text.substr(0, 3) == "\xef\xbb\xbf")
        text.remove_prefix(3);
    if (text.substr(0, 5) != "<?xml")
        return nullptr;
    text = text.substr(0, text.find("?>"));
    std::size_t at = text.find("encoding");
    if (at == std::string_view::npos)
        return nullptr;
    at = text.find_first_of("'\"", at);
    if (at == std::string_view::npos)
        return nullptr;
    // The value ends at the same kind of quote that opened it, so both 'UTF-8' and "UTF-8" give
    // UTF-8.
    const std::size_t end = text.find(text[at], at + 1);
    if (end == std::string_view::npos)
        return nullptr;
    return jx_strndup(text.data() + at + 1, end - at - 1);
}

char *jx_xml_to_text_in(const jx_xml *root, const char *encoding, std::size_t *length)
{
    // Only UTF-8, in any case, is honoured; another name or null writes ISO-8859-1, and the
    // declaration says which was used.
    const bool utf8 = encoding && strcasecmp(encoding, "UTF-8") == 0;
    std::string out = "<?xml version=\"1.0\" encoding=\"";
    out += utf8 ? "UTF-8" : "ISO-8859-1";
    out += "\"?>\n";
    write_item(out, root, 0, true);
    out += '\n';
    if (utf8) {
        // Markup is ASCII; every text byte beyond it is one ISO-8859-1
        // character.
        std::string converted;
        // Leaves room for one byte in eight to double; the string grows if more do.
        converted.reserve(out.size() + out.size() / 8);
        for (char c : out) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                converted += c;
            } else {
                // The top two bits go into the first byte and the low six into the second: E9
                // becomes C3 A9, the reverse of to_latin1.
                converted += static_cast<char>(0xC0 | (b >> 6));
                converted += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        out.swap(converted);
    }
    if (length)
        *length = out.size();
    return jx_strndup(out.data(), out.size());
}

char *jx_xml_to_text(const jx_xml *root, std::size_t *length)
{
    return jx_xml_to_text_in(root, nullptr, length);
}

int jx_xml_save_file_in(const jx_xml *root, const char *path, mode_t mode, const char *encoding)
{
    std::size_t length = 0;
    char *text = jx_xml_to_text_in(root, encoding, &length);
    // A file the loader would refuse is never written: the old one stays.
    if (length > static_cast<std::size_t>(max_file_size)) {
        // Returns 0 with the path untouched. The length tested is that of the encoded text, so
        // UTF-8 may exceed the bound where ISO-8859-1 fits.
        jx_free(text);
        return 0;
    }
    const int ok = jx_path_write_file(path, text, length, mode);
    jx_free(text);
    return ok;
}

int jx_xml_save_file(const jx_xml *root, const char *path, mode_t mode)
{
    return jx_xml_save_file_in(root, path, mode, nullptr);
}

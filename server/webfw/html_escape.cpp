/*
 * Turns raw bytes into text that can stand in HTML attributes, element text or script strings. The
 * attribute and text encoders copy runs of plain bytes whole and replace the others one by one;
 * small predicates, expanded into tables, decide which bytes are plain. The functions that measure
 * a plain prefix are built on the same predicates, so they agree with the encoders. Output is
 * appended to what the caller passes in, except for html_encode, which returns a static buffer.
 */
#include "server/webfw/html_escape.h"

#include <cstring>
#include <string>
#include <string_view>

#include "server/base/safestring.h"

namespace
{

// Named entities of HTML 4 for the bytes 160 to 255 of ISO-8859-1.
constexpr const char *latin1_entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// None means the byte needs no entity here. The apostrophe is not covered, so callers writing
// attribute values handle it before they ask.
const char *text_entity(unsigned char c)
{
    switch (c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

// Pages are sent as ISO-8859-15: its eight own characters get their own
// entities, not those of the ISO-8859-1 characters they replace.
const char *latin9_entity(unsigned char c)
{
    // Has to be asked before latin1_entities: 0xA4 is index 4 there and would come out as "curren"
    // instead of the euro sign.
    switch (c) {
    case 0xA4:
        return "&euro;";
    case 0xA6:
        return "&Scaron;";
    case 0xA8:
        return "&scaron;";
    case 0xB4:
        // HTML 4 has no names for these two letters, hence the numbers.
        return "&#381;";
    case 0xB8:
        return "&#382;";
    case 0xBC:
        return "&OElig;";
    case 0xBD:
        return "&oelig;";
    case 0xBE:
        return "&Yuml;";
    default:
        return nullptr;
    }
}

void append_text_char(safestring *out, char c)
{
    if (const char *e = text_entity(static_cast<unsigned char>(c)))
        safestring_append(out, e);
    else
        safestring_append_char(out, c);
}

} // namespace

namespace
{

void append(safestring *out, const char *bytes, std::size_t size)
{
    safestring_append_bytes(out, bytes, size);
}

void append(std::string *out, const char *bytes, std::size_t size)
{
    out->append(bytes, size);
}

// Bytes that an attribute value, or an encoded text, writes as they are.
constexpr bool plain_in_attr(unsigned char c)
{
    // A space counts as not plain although only links replace it. One table then serves both
    // modes, and escape_attr decides by href.
    return c != '"' && c != '&' && c != '<' && c != '>' && c != '\'' && c != ' ';
}

constexpr bool plain_in_text(unsigned char c)
{
    // Byte 160 still passes as it is; the named entities start at 161.
    return c < 161 && c != '"' && c != '&' && c != '<' && c != '>' && c != 145 && c != 146;
}

// The constructor is constexpr, so the tables are built at compile time and a scan costs one
// lookup per byte.
template <bool (*plain)(unsigned char)> struct byte_table {
    bool plain_byte[256] = {};
    constexpr byte_table()
    {
        for (int c = 0; c < 256; ++c)
            plain_byte[c] = plain(static_cast<unsigned char>(c));
    }
};

constexpr byte_table<plain_in_attr> kAttrPlain;
constexpr byte_table<plain_in_text> kTextPlain;

// The same, ending at the 0 byte of a text, for the scans of plain runs.
constexpr bool attr_run(unsigned char c)
{
    // The plain predicates accept the 0 byte, as a string_view may contain one; the run predicates
    // refuse it, so a scan without a length stops there.
    return c && (plain_in_attr(c) || c == ' ');
}

constexpr bool link_run(unsigned char c)
{
    return c && plain_in_attr(c);
}

constexpr bool text_run(unsigned char c)
{
    return c && plain_in_text(c);
}

constexpr byte_table<attr_run> kAttrRun;
constexpr byte_table<link_run> kLinkRun;
constexpr byte_table<text_run> kTextRun;

template <class Out> void escape_attr(Out *out, std::string_view value, int href)
{
    // Runs of plain characters go out in one piece.
    const char *run = value.data();
    // For "a<b" the loop stops at "<", writes the run "a", then "&lt;", and starts a new run at
    // "b", which goes out after the loop.
    const char *p = run;
    for (const char *end = p + value.size(); p < end; ++p) {
        if (kAttrPlain.plain_byte[static_cast<unsigned char>(*p)])
            continue;
        const char *entity = *p == '\''          ? "&#39;"
                             : href && *p == ' ' ? "%20"
                                                 : text_entity(static_cast<unsigned char>(*p));
        // Only a space outside a link gets here; it stays part of the run.
        if (!entity)
            continue;
        if (p > run)
            append(out, run, static_cast<std::size_t>(p - run));
        append(out, entity, std::strlen(entity));
        run = p + 1;
    }
    if (p > run)
        append(out, run, static_cast<std::size_t>(p - run));
}

} // namespace

std::size_t html_escape_attr_plain(const char *value, int href)
{
    const auto *p = reinterpret_cast<const unsigned char *>(value);
    const bool *plain = href ? kLinkRun.plain_byte : kAttrRun.plain_byte;
    while (plain[*p])
        ++p;
    return static_cast<std::size_t>(p - reinterpret_cast<const unsigned char *>(value));
}

std::size_t html_encode_plain(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (kTextRun.plain_byte[*p])
        ++p;
    return static_cast<std::size_t>(p - reinterpret_cast<const unsigned char *>(text));
}

void html_escape_attr(safestring *out, const char *value, int href)
{
    // A string_view must not be built from a null pointer, so none is caught first.
    if (value)
        escape_attr(out, value, href);
}

void html_escape_attr(safestring *out, std::string_view value, int href)
{
    escape_attr(out, value, href);
}

void html_escape_attr(std::string *out, const char *value, int href)
{
    if (value)
        escape_attr(out, value, href);
}

const char *html_escape_text(const char *value, int underline, safestring *out, char *key)
{
    if (!value)
        return value;
    const char *p = value;
    // "~Save" with underline gives "<u>S</u>ave" and sets *key to 'S'. "~~" writes one "~", as the
    // second is the marked character. With several marks the last one sets *key; without a mark
    // *key is left alone.
    for (; *p; ++p) {
        if (*p == '~') {
            if (!p[1])
                continue; // a mark at the very end is dropped
            ++p;
            if (key)
                *key = *p;
            if (underline)
                safestring_append(out, "<u>");
            append_text_char(out, *p);
            if (underline)
                safestring_append(out, "</u>");
            continue;
        }
        append_text_char(out, *p);
    }
    return p;
}

void html_escape_label_plain(safestring *out, const char *value)
{
    if (!value)
        return;
    for (const char *p = value; *p; ++p) {
        if (*p == '~') {
            if (!p[1])
                break;
            ++p;
        }
        if (*p == '\'')
            safestring_append(out, "&#39;");
        else
            append_text_char(out, *p);
    }
}

void html_encode_append(std::string *out, const char *text, std::size_t max)
{
    if (!text)
        return;
    // Counts down what may still be added, whatever out held before. With max 5, "ab&c" leaves 3
    // after "ab"; "&amp;" needs 5, so encoding ends there and "c" is not tried.
    std::size_t room = max;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        // Plain characters go out as one run, as far as they fit.
        const unsigned char *run = p;
        while (*p && kTextPlain.plain_byte[*p])
            ++p;
        auto length = static_cast<std::size_t>(p - run);
        if (length) {
            if (length > room) {
                out->append(reinterpret_cast<const char *>(run), room);
                return;
            }
            out->append(reinterpret_cast<const char *>(run), length);
            room -= length;
            continue;
        }
        const char *entity = text_entity(*p);
        if (!entity)
            entity = latin9_entity(*p);
        // These two lie below 160, so they need an entity here; the table index further down would
        // be negative for them.
        if (!entity && *p == 145)
            entity = "&lsquo;";
        else if (!entity && *p == 146)
            entity = "&rsquo;";
        if (entity) {
            std::size_t size = std::strlen(entity);
            if (size > room)
                return;
            out->append(entity, size);
            room -= size;
        } else {
            // "&name;" of the byte's named entity
            const char *name = latin1_entities[*p - 160];
            // The 2 stands for "&" and ";". Byte 233 is index 73, "eacute", and takes 8 bytes.
            std::size_t size = std::strlen(name) + 2;
            if (size > room)
                return;
            out->push_back('&');
            out->append(name, size - 2);
            out->push_back(';');
            room -= size;
        }
        ++p;
    }
}

const char *html_encode(const char *text, std::size_t max)
{
    // Shared by all callers. The text must not be an earlier result, because the buffer is cleared
    // before the text is read.
    static std::string buffer;
    buffer.clear();
    html_encode_append(&buffer, text, max);
    return buffer.c_str();
}

void js_escape(safestring *out, const char *value)
{
    if (!value)
        return;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
        unsigned char c = *p;
        // Escaping "<" keeps a "</script>" in the data from ending an inline script. No quote,
        // "&", "<" or ">" of the value is left, so a later html_escape_attr does not alter it,
        // apart from spaces in links.
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' ||
            c == '%') {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            // "<" is 0x3C: the high half gives '3', the low half 'C', together \x3C. There is no 0
            // byte at the end, so the size is passed.
            const char hex[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
            safestring_append_bytes(out, hex, sizeof hex);
        } else {
            safestring_append_char(out, static_cast<char>(c));
        }
    }
}

void js_escape_update(safestring *out, const char *value, std::size_t length)
{
    // Goes by length, so a 0 byte does not end the value. "<", ">", "&" and "%" stay as they are,
    // unlike in js_escape, so markup arrives in the script as markup.
    for (std::size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (c == '\n')
            safestring_append(out, "\\n");
        else if (c == '\r')
            safestring_append(out, "\\r");
        else {
            if (c == '"' || c == '\'' || c == '\\')
                safestring_append_char(out, '\\');
            safestring_append_char(out, c);
        }
    }
}

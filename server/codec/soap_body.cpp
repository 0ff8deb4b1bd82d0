// The SOAP body gate: encoding to UTF-8, the declaration rewritten, then
// one expat pass over the very text the library will get.
#include "server/codec/soap_body.h"

#include <cstdint>
#include <cstring>

#include <expat.h>

namespace
{

bool xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The encodings expat reads without help, as the library would get them.
enum class encoding { none, utf8, utf16, utf16le, utf16be, latin1, ascii, other };

encoding encoding_named(std::string_view name)
{
    if (same_name(name, "UTF-8"))
        return encoding::utf8;
    if (same_name(name, "UTF-16"))
        return encoding::utf16;
    if (same_name(name, "UTF-16LE"))
        return encoding::utf16le;
    if (same_name(name, "UTF-16BE"))
        return encoding::utf16be;
    if (same_name(name, "ISO-8859-1"))
        return encoding::latin1;
    if (same_name(name, "US-ASCII"))
        return encoding::ascii;
    return encoding::other;
}

void append_utf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 to UTF-8; false on an odd length or an unpaired surrogate.
bool utf16_to_utf8(std::string_view in, bool big_endian, std::string &out)
{
    if (in.size() % 2)
        return false;
    out.reserve(in.size() / 2 + in.size() / 4);
    auto unit = [&](std::size_t at) {
        const auto hi = static_cast<unsigned char>(in[at + (big_endian ? 0 : 1)]);
        const auto lo = static_cast<unsigned char>(in[at + (big_endian ? 1 : 0)]);
        return static_cast<std::uint32_t>(hi << 8 | lo);
    };
    for (std::size_t at = 0; at < in.size(); at += 2) {
        std::uint32_t c = unit(at);
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (at + 4 > in.size())
                return false;
            const std::uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        append_utf8(out, c);
    }
    return true;
}

void append_latin1(std::string &out, std::string_view in)
{
    for (char ch : in)
        append_utf8(out, static_cast<unsigned char>(ch));
}

// The XML declaration at the start of text: where its encoding's value
// lies.  False when text opens a declaration that is not well-formed.
struct declaration {
    bool present = false;
    std::size_t value_at = 0, value_end = 0; // the encoding's value; empty: none
};

bool read_declaration(std::string_view text, declaration &decl)
{
    if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !xml_space(text[5]))
        return true;
    decl.present = true;
    std::size_t at = 5;
    for (;;) {
        const std::size_t before = at;
        while (at < text.size() && xml_space(text[at]))
            ++at;
        if (text.substr(at, 2) == "?>")
            return true;
        if (at == before)
            return false; // pseudo-attributes are separated by white space
        const std::size_t name_at = at;
        while (at < text.size() &&
               ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z')))
            ++at;
        const std::string_view name = text.substr(name_at, at - name_at);
        while (at < text.size() && xml_space(text[at]))
            ++at;
        if (name.empty() || at >= text.size() || text[at] != '=')
            return false;
        ++at;
        while (at < text.size() && xml_space(text[at]))
            ++at;
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return false;
        const char quote = text[at++];
        const std::size_t end = text.find(quote, at);
        if (end == std::string_view::npos)
            return false;
        if (name == "encoding") {
            decl.value_at = at;
            decl.value_end = end;
        }
        at = end + 1;
    }
}

// --------------------------------------------------------- the bounds

struct body_check {
    XML_Parser parser = nullptr;
    const soap_body_bounds *bounds = nullptr;
    const char *refusal = nullptr;
    int depth = 0;
    long elements = 0;
};

void refuse(body_check *check, const char *why)
{
    if (!check->refusal)
        check->refusal = why;
    XML_StopParser(check->parser, XML_FALSE);
}

void XMLCALL check_element(void *data, const XML_Char *, const XML_Char **attributes)
{
    auto *check = static_cast<body_check *>(data);
    if (++check->depth > check->bounds->max_depth) {
        refuse(check, "elements nested too deep");
        return;
    }
    if (++check->elements > check->bounds->max_elements) {
        refuse(check, "too many elements");
        return;
    }
    for (int i = 0; attributes[i]; i += 2) {
        const char *colon = std::strrchr(attributes[i], ':');
        const char *local = colon ? colon + 1 : attributes[i];
        if (std::strcmp(local, "arrayType") == 0 && attributes[i + 1] &&
            std::strlen(attributes[i + 1]) > SOAP_BODY_MAX_ARRAY_TYPE) {
            refuse(check, "array type too long");
            return;
        }
    }
}

void XMLCALL check_element_end(void *data, const XML_Char *)
{
    --static_cast<body_check *>(data)->depth;
}

// A SOAP body has no use for a document type, and its entities are how a
// few hundred bytes become megabytes: the check ends at its declaration.
void XMLCALL check_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    refuse(static_cast<body_check *>(data), "document type not allowed");
}

void check_text(soap_body_result &result, const soap_body_bounds &bounds)
{
    body_check check;
    check.bounds = &bounds;
    // The text and its declaration say UTF-8: the library's parser, which
    // follows the declaration, reads what this one reads.
    check.parser = XML_ParserCreate("UTF-8");
    if (!check.parser) {
        result.verdict = soap_body_verdict::refused;
        result.refusal = "out of memory";
        return;
    }
    XML_SetUserData(check.parser, &check);
    XML_SetElementHandler(check.parser, check_element, check_element_end);
    XML_SetStartDoctypeDeclHandler(check.parser, check_doctype);
    if (XML_Parse(check.parser, result.text.data(), static_cast<int>(result.text.size()), 1) ==
        XML_STATUS_ERROR) {
        if (check.refusal) {
            result.verdict = soap_body_verdict::refused;
            result.refusal = check.refusal;
        } else {
            result.verdict = soap_body_verdict::malformed;
            result.line = XML_GetCurrentLineNumber(check.parser);
            result.column = XML_GetCurrentColumnNumber(check.parser);
            result.index = static_cast<long>(XML_GetCurrentByteIndex(check.parser));
            result.count = XML_GetCurrentByteCount(check.parser);
            result.error = static_cast<int>(XML_GetErrorCode(check.parser));
            result.description = XML_ErrorString(XML_GetErrorCode(check.parser));
        }
    }
    XML_ParserFree(check.parser);
}

soap_body_result refusal(soap_body_verdict verdict, const char *why)
{
    soap_body_result result;
    result.verdict = verdict;
    result.refusal = why;
    return result;
}

} // namespace

soap_body_result soap_body_prepare(std::string_view body, const soap_body_bounds &bounds)
{
    // Any text grows at most twice in UTF-8 (ISO-8859-1); more is refused
    // before it is copied.
    if (body.size() > 2 * bounds.max_bytes + 4)
        return refusal(soap_body_verdict::too_large, "request too large");

    // The encoding family: a byte order mark, or the first character '<'
    // in two bytes, else bytes of an ASCII-based encoding.
    auto byte = [&](std::size_t i) { return i < body.size() ? static_cast<unsigned char>(body[i]) : 0x100u; };
    encoding family = encoding::none;
    std::string_view rest = body;
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        family = encoding::utf8;
        rest.remove_prefix(3);
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        family = encoding::utf16be;
        rest.remove_prefix(2);
    } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
        family = encoding::utf16le;
        rest.remove_prefix(2);
    } else if (byte(0) == 0x00 && byte(1) == '<') {
        family = encoding::utf16be;
    } else if (byte(0) == '<' && byte(1) == 0x00) {
        family = encoding::utf16le;
    }
    const bool wide = family == encoding::utf16le || family == encoding::utf16be;
    std::string decoded;
    if (wide) {
        if (!utf16_to_utf8(rest, family == encoding::utf16be, decoded))
            return refusal(soap_body_verdict::invalid_encoding, "not UTF-16");
        rest = decoded;
    }

    declaration decl;
    if (!read_declaration(rest, decl)) {
        soap_body_result result;
        result.verdict = soap_body_verdict::malformed;
        result.text = std::string(rest);
        result.line = 1;
        result.column = 0;
        result.index = 0;
        result.error = static_cast<int>(XML_ERROR_XML_DECL);
        result.description = XML_ErrorString(XML_ERROR_XML_DECL);
        return result;
    }
    const bool declared = decl.present && decl.value_end > decl.value_at;
    const encoding named = declared
                               ? encoding_named(rest.substr(decl.value_at, decl.value_end - decl.value_at))
                               : encoding::none;
    bool latin1 = false;
    if (named == encoding::other)
        return refusal(soap_body_verdict::unknown_encoding, "encoding not supported");
    if (wide) {
        const bool fits = named == encoding::none || named == encoding::utf16 || named == family;
        if (!fits)
            return refusal(soap_body_verdict::invalid_encoding, "encoding differs from the byte order mark");
    } else if (family == encoding::utf8) {
        if (named != encoding::none && named != encoding::utf8)
            return refusal(soap_body_verdict::invalid_encoding, "encoding differs from the byte order mark");
    } else if (named == encoding::utf16 || named == encoding::utf16le || named == encoding::utf16be) {
        return refusal(soap_body_verdict::invalid_encoding, "not UTF-16");
    } else if (named == encoding::ascii) {
        for (char c : rest)
            if (static_cast<unsigned char>(c) >= 0x80)
                return refusal(soap_body_verdict::invalid_encoding, "not US-ASCII");
    } else if (named == encoding::latin1) {
        latin1 = true;
    }

    soap_body_result result;
    std::string &text = result.text;
    auto append = [&](std::string_view part) {
        if (latin1)
            append_latin1(text, part);
        else
            text.append(part);
    };
    if (declared) {
        text.reserve(rest.size() + (latin1 ? rest.size() / 8 : 0) + 8);
        append(rest.substr(0, decl.value_at));
        text += "UTF-8";
        append(rest.substr(decl.value_end));
    } else {
        append(rest);
    }
    if (text.size() > bounds.max_bytes) {
        text.clear();
        text.shrink_to_fit();
        result.verdict = soap_body_verdict::too_large;
        result.refusal = "request too large";
        return result;
    }
    check_text(result, bounds);
    return result;
}

int soap_body_fault_code(soap_body_verdict verdict)
{
    switch (verdict) {
    case soap_body_verdict::ok:
        return 0;
    case soap_body_verdict::malformed:
        return -32700;
    case soap_body_verdict::unknown_encoding:
        return -32701;
    case soap_body_verdict::invalid_encoding:
        return -32702;
    case soap_body_verdict::too_large:
    case soap_body_verdict::refused:
        break;
    }
    return -32600;
}

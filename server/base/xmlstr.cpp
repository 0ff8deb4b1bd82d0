#include "server/base/xmlstr.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr unsigned char kEscape = 0x03;
constexpr int kMaxCountField = 15;

} // namespace

// Appends text with '"' and '\' preceded by a backslash.  Escaping the
// backslash too keeps a value ending in one from eating its closing quote,
// so outside text can never end a value early or inject an attribute.
int xmlstr_put_escaped(safestring *s, const char *text)
{
    int ok = 1;
    const char *run = text;
    // A line break inside a value never splits the line: LF and CR go as
    // \n and \r, the form the client's line codec reads.  The server's own
    // reader keeps \n as written, so such values go out only, to clients.
    for (const char *p = text;; ++p) {
        if (*p && *p != '"' && *p != '\\' && *p != '\n' && *p != '\r')
            continue;
        ok &= safestring_append_bytes(s, run, static_cast<std::size_t>(p - run));
        if (!*p)
            return ok;
        ok &= safestring_append_char(s, '\\');
        ok &= safestring_append_char(s, *p == '\n' ? 'n' : *p == '\r' ? 'r' : *p);
        run = p + 1;
    }
}

namespace
{

int append_escaped_bytes(safestring *s, const unsigned char *bytes, std::size_t count)
{
    int ok = 1;
    std::size_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char code;
        switch (bytes[i]) {
        case 0x00:
            code = 0x04;
            break;
        case 0x03:
            code = 0x03;
            break;
        case 0x0A:
            code = 0x01;
            break;
        case 0x0D:
            code = 0x02;
            break;
        default:
            continue;
        }
        ok &= safestring_append_bytes(s, bytes + run, i - run);
        ok &= safestring_append_char(s, static_cast<char>(kEscape));
        ok &= safestring_append_char(s, code);
        run = i + 1;
    }
    ok &= safestring_append_bytes(s, bytes + run, count - run);
    return ok;
}

// The reader fills fixed strings as far as they go and drops the rest.
void append_clipped(safestring *s, const void *bytes, std::size_t count)
{
    if (safestring_append_bytes(s, bytes, count))
        return;
    std::size_t room = s->capacity - s->length;
    if (room > 0)
        safestring_append_bytes(s, bytes, room < count ? room : count);
}

// Text parts of a line end at the line's end or at a 0 byte; byte values
// are bounded by the line's end only.
struct cursor_view {
    const unsigned char *bytes;
    int32_t end; // index of the copy's terminating 0
    bool at_end(int32_t pos) const { return pos >= end || bytes[pos] == 0; }
};

int read_byte_value(const cursor_view &line, int32_t &pos, safestring *value)
{
    int32_t field = pos;
    while (pos - field < kMaxCountField && !line.at_end(pos) && line.bytes[pos] != '|')
        ++pos;
    if (line.at_end(pos) || line.bytes[pos] != '|')
        return -1;
    unsigned long long count = 0;
    for (int32_t i = field; i < pos && line.bytes[i] >= '0' && line.bytes[i] <= '9'; ++i)
        count = count * 10 + (line.bytes[i] - '0');
    ++pos;
    // Decoded whole and appended once: per-byte appends would grow the
    // string one step at a time.
    std::string bytes;
    for (; count > 0; --count) {
        if (pos >= line.end)
            return -1;
        unsigned char b = line.bytes[pos++];
        if (b != kEscape) {
            bytes.push_back(static_cast<char>(b));
            continue;
        }
        if (pos >= line.end)
            return -1;
        switch (line.bytes[pos++]) {
        case 0x01:
            bytes.push_back('\n');
            break;
        case 0x02:
            bytes.push_back('\r');
            break;
        case 0x03:
            bytes.push_back(static_cast<char>(kEscape));
            break;
        case 0x04:
            bytes.push_back('\0');
            break;
        default:
            break; // unknown pair: consumed, yields nothing
        }
    }
    if (pos >= line.end || line.bytes[pos] != '|')
        return -1;
    ++pos;
    append_clipped(value, bytes.data(), bytes.size());
    return 1;
}

int read_text_value(const cursor_view &line, int32_t &pos, safestring *value)
{
    while (!line.at_end(pos) && line.bytes[pos] != '"')
        ++pos;
    if (line.at_end(pos))
        return -1;
    ++pos;
    for (;;) {
        int32_t run = pos;
        while (!line.at_end(pos) && line.bytes[pos] != '"' && line.bytes[pos] != '\\')
            ++pos;
        append_clipped(value, line.bytes + run, static_cast<std::size_t>(pos - run));
        if (line.at_end(pos))
            return -1;
        if (line.bytes[pos] == '"') {
            ++pos;
            return 1;
        }
        // A backslash escapes a quote or a backslash; alone it is taken as is.
        unsigned char next = pos + 1 < line.end ? line.bytes[pos + 1] : 0;
        if (next == '"' || next == '\\') {
            safestring_append_char(value, static_cast<char>(next));
            pos += 2;
        } else {
            safestring_append_char(value, '\\');
            ++pos;
        }
    }
}

} // namespace

int xmlstr_put(safestring *s, const char *name, const char *value)
{
    JX_ASSERT(s);
    JX_ASSERT(name);
    int ok = safestring_append(s, name);
    ok &= safestring_append_bytes(s, "=\"", 2);
    ok &= xmlstr_put_escaped(s, value ? value : "");
    ok &= safestring_append_bytes(s, "\" ", 2);
    return ok;
}

int xmlstr_put_int(safestring *s, const char *name, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    return xmlstr_put(s, name, text);
}

int xmlstr_put_data(safestring *s, const char *name, const void *bytes, std::size_t count)
{
    JX_ASSERT(s);
    JX_ASSERT(name);
    JX_ASSERT(bytes || count == 0);
    char length[24];
    std::snprintf(length, sizeof length, "|%zu|", count);
    int ok = safestring_append(s, name);
    ok &= safestring_append(s, length);
    ok &= append_escaped_bytes(s, static_cast<const unsigned char *>(bytes), count);
    ok &= safestring_append_bytes(s, "| ", 2);
    return ok;
}

xmlstr *xmlstr_new(const void *line, int32_t length, safestring *command)
{
    JX_ASSERT(command);
    safestring_clear(command);
    if (!line || length <= 0)
        return nullptr;
    const auto *bytes = static_cast<const unsigned char *>(line);
    cursor_view view{bytes, length};
    int32_t pos = 0;
    while (!view.at_end(pos) && bytes[pos] == ' ')
        ++pos;
    if (view.at_end(pos))
        return nullptr;
    int32_t word = pos;
    while (!view.at_end(pos) && bytes[pos] != ' ')
        ++pos;
    append_clipped(command, bytes + word, static_cast<std::size_t>(pos - word));

    xmlstr *reader = jx_new(xmlstr);
    reader->size = length + 1;
    reader->copy = static_cast<char *>(jx_alloc(static_cast<std::size_t>(reader->size)));
    std::memcpy(reader->copy, line, static_cast<std::size_t>(length));
    reader->copy[length] = 0;
    reader->cursor = pos;
    return reader;
}

xmlstr *xmlstr_new_ss(const safestring *line, safestring *command)
{
    JX_ASSERT(line);
    return xmlstr_new(safestring_data(line), static_cast<int32_t>(line->length + 1), command);
}

int xmlstr_next(xmlstr *reader, safestring *name, safestring *value)
{
    JX_ASSERT(reader);
    JX_ASSERT(name && value);
    safestring_clear(name);
    safestring_clear(value);
    cursor_view line{reinterpret_cast<const unsigned char *>(reader->copy), reader->size - 1};
    int32_t pos = reader->cursor;
    while (!line.at_end(pos) && line.bytes[pos] == ' ')
        ++pos;
    if (line.at_end(pos)) {
        reader->cursor = pos;
        return 0;
    }
    // Blanks inside a name are dropped.
    for (; !line.at_end(pos) && line.bytes[pos] != '=' && line.bytes[pos] != '|'; ++pos)
        if (line.bytes[pos] != ' ')
            safestring_append_char(name, static_cast<char>(line.bytes[pos]));
    int result;
    if (line.at_end(pos))
        result = -1;
    else if (line.bytes[pos++] == '|')
        result = read_byte_value(line, pos, value);
    else
        result = read_text_value(line, pos, value);
    reader->cursor = pos;
    return result;
}

void xmlstr_free(xmlstr *reader)
{
    if (!reader)
        return;
    jx_free(reader->copy);
    jx_free(reader);
}

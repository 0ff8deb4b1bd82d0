/*
 * Turns a request context into the reply's header text, along with error pages, byte-range part
 * headers and an HTML directory listing. Header text goes through one bounded writer into the
 * caller's buffer, and the status index picks both the status line and the branch taken in
 * http_format_header. For ranges, http_parse_ranges fills the set that the header, part and footer
 * formatters then read. A listing is written to a temporary file and put into the context as if it
 * were the file asked for, so it has to be made before the header is formatted. Dates are kept in
 * statics that no lock here guards, so calls must not overlap.
 */
#include "server/web/http_response.h"

#include "server/platform/jx_date.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_text.h"
#include "server/web/http_cgi.h"
#include "server/web/http_kept.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

// The position is the status index, so the order must match the HTTP_INDEX_ constants: entry 6 is
// 302 for HTTP_INDEX_FOUND and entry 13 is 404 for HTTP_INDEX_NOT_FOUND. The codes need not ascend
// (416 follows 502), but code below compares an index with HTTP_LAST_SUCCESS_INDEX, so a new error
// status belongs after that index.
const http_status http_status_table[HTTP_STATUS_COUNT] = {
    {"200", "Ok"},
    {"201", "Created"},
    {"202", "Accepted"},
    {"204", "No content"},
    {"206", "Partial content"},
    {"301", "Moved"},
    {"302", "Found"},
    {"303", "Method"},
    {"304", "Not modified"},
    {"400", "Bad request"},
    {"401", "Unauthorized"},
    {"402", "Payment required"},
    {"403", "Forbidden"},
    {"404", "Not found"},
    {"412", "Precondition failed"},
    {"413", "Request entity too large"},
    {"500", "Internal error"},
    {"501", "Not implemented"},
    {"502", "Service temporarily overloaded"},
    {"416", "Range not satisfiable"},
    {"414", "Request-URI too long"},
    {"431", "Request header fields too large"},
    {"408", "Request timeout"},
};

namespace
{

// Largest error page piece read from a file.
constexpr std::size_t kErrorPieceMax = 127500;
// A header file over this size adds nothing at all; it is not cut to fit.
constexpr std::size_t kHeaderFileMax = 1024;

// Bounded appender over a caller's buffer: output past the end is dropped,
// the text always ends with a NUL.
struct writer {
    // The caller's memory: the writer never frees it, and it must outlive the writer.
    char *buffer;
    std::size_t size;
    // Bytes of text so far, without the NUL. It stays below size whenever size is not 0, so there
    // is a byte left for the NUL.
    std::size_t length = 0;

    // A start above 0 appends to text already in the buffer. The NUL is written at start, so
    // whatever stood beyond it is cut off.
    writer(char *b, std::size_t s, std::size_t start = 0) : buffer(b), size(s), length(start)
    {
        // A start at or past the end is pulled back to the last byte, which keeps the room
        // computed in add from wrapping around.
        if (size && length >= size)
            length = size - 1;
        if (size)
            buffer[length] = '\0';
    }
    void add(std::string_view text)
    {
        // With size 0 not even a NUL fits, and size - 1 below would wrap to a huge room.
        if (!size)
            return;
        // One byte is held back for the NUL: with size 10 and length 7 the room is 2, so a text of
        // 5 bytes is cut to its first 2.
        std::size_t room = size - 1 - length;
        std::size_t n = std::min(room, text.size());
        std::memcpy(buffer + length, text.data(), n);
        length += n;
        buffer[length] = '\0';
    }
    void format(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[1200];
        va_list args, again;
        va_start(args, fmt);
        // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
        // copy. Both ways out of the function must end that copy.
        va_copy(again, args);
        int n = std::vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        // vsnprintf returns the full length without the NUL, so a result of 1199 still fits the
        // 1200 bytes and 1200 is the first that does not.
        if (n > 0 && static_cast<std::size_t>(n) >= sizeof line) {
            // A long line (a Location with a long URL) is written whole: a
            // line cut short would lose its CR LF and spoil the header.
            std::string whole(static_cast<std::size_t>(n) + 1, '\0');
            std::vsnprintf(whole.data(), whole.size(), fmt, again);
            va_end(again);
            add(std::string_view(whole.data(), static_cast<std::size_t>(n)));
            return;
        }
        va_end(again);
        // A negative result is a formatting error and adds nothing.
        if (n > 0)
            add(std::string_view(line, static_cast<std::size_t>(n)));
    }
    void number(long value)
    {
        // A 64-bit long takes at most 20 characters, sign included. to_chars writes no NUL, so the
        // length comes from the pointer it returns.
        char text[24];
        auto result = std::to_chars(text, text + sizeof text, value);
        add(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
    }
};

// The HTTP date of a time, kept for the last time asked: every reply of a
// second has the same Date, and a file served often the same modification
// time.
struct date_cache {
    // The starting value marks an empty cache. It is also the time value for failure, which
    // file_mtime refuses, so a file's date never matches it by accident.
    std::time_t when = -1;
    char text[JX_HTTP_DATE_SIZE] = "";

    // The pointer leads into this object and its text changes with the next call for another time,
    // so callers copy it into the header at once.
    const char *of(std::time_t t)
    {
        if (t != when) {
            jx_http_date_format(t, JX_HTTP_DATE_RFC1123, text);
            when = t;
        }
        return text;
    }
};

// A context without a configuration of its own falls back to the server's, so every lookup here
// goes through this function instead of reading context->config.
const jx_strtab *config_of(const http_context *context)
{
    return context->config ? context->config : server_config;
}

// Callers take an empty text as "not set" and look at the first character without testing for
// null.
const char *setting(const http_context *context, const char *key)
{
    return http_config_get(config_of(context), key);
}

// A status outside the table becomes the internal error, so the result can index http_status_table
// without a further check.
int status_index(const http_context *context)
{
    return context->status >= 0 && context->status < HTTP_STATUS_COUNT ? context->status
                                                                       : HTTP_INDEX_INTERNAL_ERROR;
}

std::string http_date(std::time_t when)
{
    char text[JX_HTTP_DATE_SIZE];
    return jx_http_date_format(when, JX_HTTP_DATE_RFC1123, text);
}

// The file's modification time from the context's local date and time.
bool file_mtime(const http_context *context, std::time_t *when)
{
    // A date of 0 means no file date is known; http_directory_listing sets it so before it looks
    // at the new file.
    if (context->file_date <= 0)
        return false;
    std::time_t t = jx_time_from_local(context->file_date, context->file_time, nullptr);
    if (t == static_cast<std::time_t>(-1))
        return false;
    *when = t;
    return true;
}

// Whole content of a small file; false when it cannot be read or is larger
// than limit.
bool read_file(const std::string &path, std::size_t limit, std::string *out)
{
    // A regular file only: the event thread never waits on a pipe.
    int fd = jx_path_open_regular(path.c_str(), static_cast<long long>(limit));
    if (fd < 0)
        return false;
    out->clear();
    char chunk[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            // A read interrupted by a signal has failed in nothing and is simply repeated.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out->append(chunk, static_cast<std::size_t>(n));
        // Checked again while reading, since the file can grow after it was opened. Exactly limit
        // bytes still pass. On failure out may hold part of the file, which file_kept throws away.
        if (out->size() > limit) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// A small file the answers add (error pages, extension headers), as read
// at most a second ago: a flood of refusals or of one extension's files
// costs no open and read per request.  False when missing, unreadable or
// over limit, kept so as well.
const std::string *file_kept(const std::string &path, std::size_t limit)
{
    static http_kept<std::pair<bool, std::string>> kept;
    // The function given here does the reading when there is no fresh answer for the path. A
    // failure is stored as false with an empty text, so a missing file is not looked for again on
    // each request.
    const auto &[ok, text] = kept.get(path, [&] {
        std::string read;
        const bool found = read_file(path, limit, &read);
        return std::pair{found, found ? std::move(read) : std::string()};
    });
    // Points into the kept entry and is no copy: use the text at once and do not hold the pointer
    // across requests.
    return ok ? &text : nullptr;
}

// Copies the kept text for callers that go on to use it as their own; out is left untouched when
// there is none.
bool read_file_kept(const std::string &path, std::size_t limit, std::string *out)
{
    const std::string *text = file_kept(path, limit);
    if (text)
        *out = *text;
    return text != nullptr;
}

// An error page piece: "@file" is the file's content, anything else itself;
// false when missing.
bool error_piece(const http_context *context, const char *key, std::string *out)
{
    const char *value = setting(context, key);
    if (!*value)
        return false;
    if (*value != '@') {
        *out = value;
        return true;
    }
    // Everything after the "@" is taken as the path as it stands.
    return read_file_kept(value + 1, kErrorPieceMax, out);
}

// The header file of the request's extension, appended unchanged.  Most
// extensions have none: what a file held (or that it was missing) is kept
// for a second, so a request costs no open of a header file.
void add_extension_header(const http_context *context, writer &out)
{
    const char *ext = context->extension;
    // The extension becomes part of a file name below, and a slash in it would lead into another
    // directory.
    if (!ext || !*ext || std::strchr(ext, '/'))
        return;
    const char *dir = http_settings_of(config_of(context)).header_dir;
    if (!*dir)
        return;
    static std::string path; // its room is kept: a request builds no text
    path.assign(dir);
    if (path.back() != '/')
        path += '/';
    // With the directory "/etc/h" and the extension ".gif" the file is "/etc/h/header.gif". Its
    // text goes between the header lines as it is, so it must bring its own CR LF and no blank
    // line.
    path += "header";
    path += ext;
    if (const std::string *text = file_kept(path, kHeaderFileMax))
        out.add(*text);
}

void add_last_modified(const http_context *context, writer &out)
{
    // Local date and time to a time costs a look at the time zone: the last
    // file's answer is kept.
    static long cached_date = -1, cached_time = -1;
    static std::time_t cached_when = 0;
    static bool cached_ok = false;
    // One file's date and time are remembered, the failure to convert them too. cached_when counts
    // only while cached_ok is set, because file_mtime leaves it alone when it fails.
    if (context->file_date != cached_date || context->file_time != cached_time) {
        cached_ok = file_mtime(context, &cached_when);
        cached_date = context->file_date;
        cached_time = context->file_time;
    }
    if (!cached_ok)
        return;
    static date_cache modified;
    out.add("Last-modified: ");
    out.add(modified.of(cached_when));
    out.add("\r\n");
}

// Reply header lines of CGI, filter and web application replies.
void add_reply_headers(const http_context *context, writer &out, bool with_length)
{
    const jx_strtab *table = context->reply_headers;
    if (!jx_strtab_get(table, "content-type"))
        out.add("Content-type: text/html\r\n");
    // A length given by the reply itself wins. When the size is unknown (-1) and the reply gave
    // none, no length line is written.
    if (with_length && !jx_strtab_get(table, "content-length") && context->content_size >= 0)
        out.format("Content-length: %ld\r\n", context->content_size - context->content_offset);
    const char *name = nullptr;
    const char *value = nullptr;
    while (table && jx_strtab_next(table, name, &name, &value)) {
        // The caller writes its own length, and a second one from the table would contradict it.
        // The comparison is exact, so it relies on the table holding names in lower case.
        if (!with_length && std::strcmp(name, "content-length") == 0)
            continue;
        std::string line = name;
        // Only the first letter is raised: "content-type" goes out as "Content-type".
        if (!line.empty())
            line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        out.add(line);
        out.add(": ");
        out.add(value);
        out.add("\r\n");
    }
}

// Both kinds of quote are replaced as well, so the result fits inside an attribute value and not
// only between tags.
std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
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
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Percent-encodes everything but unreserved characters and "/".
std::string url_escape(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Through unsigned char, because a negative char would give a negative index into hex. The
        // byte 0xC3 becomes "%C3": 0xC3 >> 4 is 12, the "C", and 0xC3 & 15 is 3.
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct dir_entry {
    std::string name;
    bool directory;
    long size;
    std::time_t mtime;
};

// The first letter of how picks the order: s by size, t by time, x by extension, anything else by
// name. A capital letter reverses it, so "S" puts the largest first. Equal entries fall back to
// the name.
void sort_entries(std::vector<dir_entry> &entries, const char *how)
{
    char key = how && *how ? *how : 'n';
    bool descending = std::isupper(static_cast<unsigned char>(key));
    auto extension = [](const std::string &name) {
        std::size_t dot = name.rfind('.');
        // A name without a dot has the empty extension and sorts before those with one.
        return dot == std::string::npos ? std::string() : name.substr(dot);
    };
    auto less = [&](const dir_entry &a, const dir_entry &b) {
        switch (std::tolower(static_cast<unsigned char>(key))) {
        case 's':
            if (a.size != b.size)
                return a.size < b.size;
            break;
        case 't':
            if (a.mtime != b.mtime)
                return a.mtime < b.mtime;
            break;
        case 'x': {
            std::string ea = extension(a.name), eb = extension(b.name);
            if (ea != eb)
                return ea < eb;
            break;
        }
        default:
            break;
        }
        return a.name < b.name;
    };
    // Descending swaps the arguments instead of negating the result: a negated less would call
    // equal entries smaller than each other, which std::sort does not allow.
    std::sort(entries.begin(), entries.end(),
              [&](const dir_entry &a, const dir_entry &b) { return descending ? less(b, a) : less(a, b); });
}

// Takes digits only, so a sign or a blank inside is refused. The limit of 18 digits keeps n within
// a 64-bit long with no overflow test in the loop. value is written only on success.
bool parse_number(std::string_view text, long *value)
{
    if (text.empty() || text.size() > 18)
        return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

std::string trim(std::string_view text)
{
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string_view::npos)
        return {};
    std::size_t b = text.find_last_not_of(" \t");
    return std::string(text.substr(a, b - a + 1));
}

} // namespace

namespace
{

// ".GIF" is looked up as "mime:gif" and a file without an extension as "mime:."; when that key is
// not set, "mime:default" answers.
const char *mime_type_of(const http_context *context)
{
    std::string key = "mime:";
    const char *ext = context->extension;
    if (ext && *ext) {
        std::string lower = *ext == '.' ? ext + 1 : ext;
        jx_strlwc(lower.data());
        key += lower;
    } else {
        key += '.';
    }
    const char *type = http_config_get(config_of(context), key.c_str());
    return *type ? type : http_config_get(config_of(context), "mime:default");
}

} // namespace

const char *http_mime_type(const http_context *context)
{
    // Kept per extension while the table and the defaults are unchanged.
    static http_answers<const char *> answers;
    // What is kept is the pointer that the lookup gave, not a copy of its text. Both tables'
    // versions are therefore part of the stamp, and a change to either one makes the kept pointers
    // count no more.
    const http_answers<const char *>::stamp when{jx_strtab_version(config_of(context)),
                                                 jx_strtab_version(http_defaults())};
    const char *ext = context->extension ? context->extension : "";
    if (const char *const *kept = answers.find(when, ext))
        return *kept;
    return answers.keep(when, ext, mime_type_of(context));
}

// Appends to the text already in buffer, which must end with a NUL, and returns only the number of
// bytes added. It writes the last header lines, the blank line and then the page, so nothing may
// be added to the header after it.
std::size_t http_format_error_page(http_context *context, char *buffer, std::size_t size)
{
    writer out(buffer, size, std::strlen(buffer));
    std::size_t begin = out.length;
    int index = status_index(context);
    std::string body;
    // A success status that comes here gets an empty body and a length of 0.
    if (index > HTTP_LAST_SUCCESS_INDEX) {
        const http_status &status = http_status_table[index];
        std::string header, text, footer;
        bool have_header = error_piece(context, "server:error-header", &header);
        bool have_footer = error_piece(context, "server:error-footer", &footer);
        std::string text_key = std::string("server:text-") + status.code;
        bool have_text = error_piece(context, text_key.c_str(), &text);
        // Pieces that would not fit the page give way to the built-in ones.
        std::size_t total = (have_header ? header.size() : 0) + (have_text ? text.size() : 0) +
                            (have_footer ? footer.size() : 0);
        // The three pieces are dropped together, so a configured header never ends up with the
        // built-in footer for lack of space. The 64 bytes leave room for the line ends and other
        // small additions.
        if (total > kErrorPieceMax || total + 64 > HTTP_ERROR_PAGE_MAX)
            have_header = have_text = have_footer = false;
        body = have_header ? header : "<HTML><TITLE>Error</TITLE><BODY><H2>";
        body += "\r\n";
        if (have_text) {
            body += text;
            body += "\r\n";
        } else {
            body += "HTTP/1.1 ";
            body += status.code;
            body += ": ";
            body += status.phrase;
            body += "\r\n";
        }
        if (const char *cgi_text = http_cgi_error_text(context->cgi_error)) {
            body += "<BR>";
            body += cgi_text;
            body += "\r\n";
        }
        body += have_footer ? footer : "</H2></BODY></HTML>";
    }
    // The CGI error text is shown once; a second page formatted for the same context does without
    // it.
    context->cgi_error = 0;
    out.format("Content-length: %zu\r\n", body.size());
    out.add("Content-type: text/html\r\n\r\n");
    // A HEAD reply announces the length the body would have but carries none of it.
    if (context->method != HTTP_HEAD)
        out.add(body);
    return out.length - begin;
}

// Writes the whole header with its blank line, and for error statuses the page behind it. Returns
// the length of the text in buffer, which is cut when size is too small. ranges may be null and
// matters only for 206 and 416.
std::size_t http_format_header(http_context *context, char *buffer, std::size_t size,
                               const http_range_set *ranges)
{
    if (!size)
        return 0;
    buffer[0] = '\0';
    // The reply brings its own header, so none is written. Nothing here knows that reply's length,
    // so the connection is not kept either.
    if (context->own_header) {
        context->keep_alive = 0;
        return 0;
    }
    writer out(buffer, size);
    int index = status_index(context);
    // A status line from the program's output replaces code and phrase only; the branches below
    // still go by the status index.
    if (context->status_text && *context->status_text)
        out.format("HTTP/1.1 %s\r\n", context->status_text);
    else {
        out.add("HTTP/1.1 ");
        out.add(http_status_table[index].code);
        out.add(" ");
        out.add(http_status_table[index].phrase);
        out.add("\r\n");
    }
    out.add("Server: Jxweb\r\n");
    static date_cache now;
    out.add("Date: ");
    out.add(now.of(std::time(nullptr)));
    out.add("\r\n");
    // An error status announces Close even when keep_alive is set. The field itself is not changed
    // here.
    if (context->keep_alive && index <= HTTP_LAST_SUCCESS_INDEX) {
        out.add("Connection: Keep-alive\r\nKeep-alive: timeout=");
        out.number(http_settings_of(config_of(context)).timeout);
        out.add(", max=");
        out.number(context->keep_alive_count);
        out.add("\r\n");
    } else
        out.add("Connection: Close\r\n");

    // Each branch has to end the header with a blank line: the first three write it themselves,
    // the others leave it to http_format_error_page.
    switch (index) {
    case HTTP_INDEX_OK:
        if (context->url_kind == HTTP_KIND_CGI || context->url_kind == HTTP_KIND_WSX) {
            add_reply_headers(context, out, true);
        } else if (context->url_kind == HTTP_KIND_FILTER) {
            add_reply_headers(context, out, true);
            add_last_modified(context, out);
        } else {
            add_extension_header(context, out);
            out.add("Content-type: ");
            out.add(http_mime_type(context));
            out.add("\r\nContent-length: ");
            // The offset is the part of the file in front of what is sent: a size of 1000 and an
            // offset of 200 announce 800. An unknown size (-1) is announced as 0.
            long length = context->content_size >= 0 ? context->content_size - context->content_offset : 0;
            out.number(std::max(0L, length));
            out.add("\r\n");
            add_last_modified(context, out);
        }
        out.add("\r\n");
        break;
    case HTTP_INDEX_PARTIAL_CONTENT:
        add_extension_header(context, out);
        add_last_modified(context, out);
        // A single range goes out as plain content with its own Content-range, both ends included:
        // the last 500 of 1000 bytes are "500-999/1000". With several ranges these lines stand in
        // each part instead.
        if (ranges && ranges->ranges.size() == 1) {
            const http_range &r = ranges->ranges.front();
            out.format("Content-type: %s\r\n", http_mime_type(context));
            out.format("Content-range: bytes %ld-%ld/%ld\r\n", r.start, r.end, ranges->file_size);
        } else {
            out.format("Content-type: multipart/byteranges; boundary=%s\r\n", HTTP_RANGE_BOUNDARY);
        }
        if (ranges)
            out.format("Content-length: %ld\r\n", http_range_body_length(context, ranges));
        out.add("\r\n");
        break;
    case HTTP_INDEX_FOUND: {
        // Nothing follows a redirect: its length is 0 whatever the reply said.
        add_reply_headers(context, out, false);
        out.add("Content-length: 0\r\n");
        // The full URL is a new text that belongs to this function and must be freed after use.
        char *location = http_full_url(context, context->url ? context->url : "/", "");
        out.format("Location: %s\r\n", location);
        jx_free(location);
        out.add("\r\n");
        break;
    }
    case HTTP_INDEX_UNAUTHORIZED: {
        const char *realm = context->realm && *context->realm ? context->realm
                            : context->url                    ? context->url
                                                              : "";
        std::string quoted;
        // A quote would end the realm's quoted text early, and a CR or LF would begin a new header
        // line, so these characters are left out.
        for (const char *p = realm; *p; ++p)
            if (*p != '"' && *p != '\r' && *p != '\n')
                quoted += *p;
        out.format("WWW-authenticate: Basic realm=\"%s\"\r\n", quoted.c_str());
        // The page is appended to the same buffer without the writer knowing, so its length must
        // be taken from the buffer again afterwards.
        http_format_error_page(context, buffer, size);
        out.length = std::strlen(buffer);
        break;
    }
    case HTTP_INDEX_RANGE_NOT_SATISFIABLE:
        // Without a range set the size comes from the context, where -1 for unknown is shown as 0.
        out.format("Content-range: bytes */%ld\r\n",
                   ranges ? ranges->file_size : std::max(0L, context->content_size));
        http_format_error_page(context, buffer, size);
        out.length = std::strlen(buffer);
        break;
    default:
        http_format_error_page(context, buffer, size);
        out.length = std::strlen(buffer);
        break;
    }
    return out.length;
}

// Returns 1, meaning "send the file", when the header is missing or unreadable or the file has no
// known time. With a readable date, a file changed in that very second counts as not modified.
int http_modified_since(const http_context *context, const char *header)
{
    const char *value = http_header_value(context, header);
    std::time_t since = 0, mtime = 0;
    if (!*value || !jx_http_date_parse(value, &since) || !file_mtime(context, &mtime))
        return 1;
    return mtime > since ? 1 : 0;
}

// The opposite test, yet 1 is again the answer when nothing can be compared: a missing or
// unreadable header must not make the precondition fail.
int http_unchanged_since(const http_context *context, const char *header)
{
    const char *value = http_header_value(context, header);
    std::time_t since = 0, mtime = 0;
    if (!*value || !jx_http_date_parse(value, &since) || !file_mtime(context, &mtime))
        return 1;
    return mtime > since ? 0 : 1;
}

http_conditional http_check_conditional_get(const http_context *context)
{
    // With this setting at "0" a default page is sent whatever dates the request names.
    if (context->default_page && std::strcmp(setting(context, "server:cache-defaults"), "0") == 0)
        return HTTP_COND_OK;
    if (!http_modified_since(context, "if-modified-since"))
        return HTTP_COND_NOT_MODIFIED;
    if (!http_unchanged_since(context, "if-unmodified-since"))
        return HTTP_COND_PRECONDITION;
    return HTTP_COND_OK;
}

// HTTP_RANGE_NONE means the header is ignored and the whole file goes out;
// HTTP_RANGE_UNSATISFIABLE means it was well formed but no range touches the file. For 1000 bytes,
// "bytes=-200" gives 800-999, "bytes=500-" gives 500-999, "bytes=1000-" is unsatisfiable and
// "bytes=5-2" is ignored.
http_range_result http_parse_ranges(const char *header, long file_size, http_range_set *set)
{
    set->ranges.clear();
    set->file_size = file_size;
    // A header that is ignored leaves no ranges behind, also when some
    // came before the fault.
    auto ignored = [set] {
        set->ranges.clear();
        return HTTP_RANGE_NONE;
    };
    std::string_view text(header ? header : "");
    if (text.substr(0, 6) != "bytes=")
        return ignored();
    text.remove_prefix(6);
    bool any = false;
    while (true) {
        std::size_t comma = text.find(',');
        std::string spec = trim(text.substr(0, comma));
        // Empty list elements are skipped, but a list of nothing else leaves any unset and is
        // ignored.
        if (!spec.empty()) {
            std::size_t dash = spec.find('-');
            if (dash == std::string::npos)
                return ignored();
            std::string_view first = std::string_view(spec).substr(0, dash);
            std::string_view last = std::string_view(spec).substr(dash + 1);
            long a = 0, b = 0;
            any = true;
            if (first.empty()) {
                // Suffix: the last b bytes.
                if (!parse_number(last, &b))
                    return ignored();
                // "-0" is well formed but asks for nothing: it counts for any and adds no range,
                // so alone it makes the request unsatisfiable.
                if (b > 0 && file_size > 0)
                    set->ranges.push_back({std::max(0L, file_size - b), file_size - 1});
            } else {
                if (!parse_number(first, &a))
                    return ignored();
                // An open end becomes the largest long and is cut to the last byte of the file
                // below.
                if (last.empty())
                    b = LONG_MAX;
                else if (!parse_number(last, &b) || b < a)
                    return ignored();
                // A range that begins past the end is dropped without spoiling the others in the
                // list.
                if (a < file_size)
                    set->ranges.push_back({a, std::min(b, file_size - 1)});
            }
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (!any)
        return ignored();
    // Many parts, or parts that ask for more than the file holds (overlaps),
    // would make one short request send the file many times over: such a
    // list is ignored and the file goes once, whole.
    // A list whose size, or whose multipart body with its part headers,
    // does not fit a long (a huge sparse file) is ignored the same way.
    if (set->ranges.size() > HTTP_RANGE_MAX_PARTS)
        return ignored();
    long total = 0;
    // For 1000 bytes, "0-599,400-999" adds up to 1200 and is ignored, while "0-99,50-149" overlaps
    // but asks for only 200 and is kept.
    for (const http_range &r : set->ranges)
        if (__builtin_add_overflow(total, r.end - r.start + 1, &total) || total > file_size)
            return ignored();
    // Room for one part header per range and one more for the closing boundary.
    const long headers = static_cast<long>((set->ranges.size() + 1) * HTTP_RANGE_PART_HEADER_MAX);
    if (set->ranges.size() >= 2 && total > LONG_MAX - headers)
        return ignored();
    return set->ranges.empty() ? HTTP_RANGE_UNSATISFIABLE : HTTP_RANGE_OK;
}

std::size_t http_format_range_part(const http_context *context, const http_range_set *set, std::size_t i,
                                   char *buffer, std::size_t size)
{
    writer out(buffer, size);
    // A single range is sent without part headers, so this gives 0 and leaves buffer empty;
    // http_range_body_length relies on that.
    if (set->ranges.size() < 2 || i >= set->ranges.size())
        return 0;
    const http_range &r = set->ranges[i];
    out.format("\r\n--%s\r\nContent-type: %s\r\nContent-range: bytes %ld-%ld/%ld\r\n\r\n",
               HTTP_RANGE_BOUNDARY, http_mime_type(context), r.start, r.end, set->file_size);
    return out.length;
}

std::size_t http_format_range_footer(const http_range_set *set, char *buffer, std::size_t size)
{
    writer out(buffer, size);
    if (set->ranges.size() >= 2)
        out.format("\r\n--%s--\r\n", HTTP_RANGE_BOUNDARY);
    return out.length;
}

// Formats each part header and the footer for real and counts them, so the announced length
// follows from the same code that writes them. A sender must use the same set and an equally large
// buffer, or the two could differ.
long http_range_body_length(const http_context *context, const http_range_set *set)
{
    char part[HTTP_RANGE_PART_HEADER_MAX];
    long total = 0;
    for (std::size_t i = 0; i < set->ranges.size(); ++i) {
        total += set->ranges[i].end - set->ranges[i].start + 1;
        total += static_cast<long>(http_format_range_part(context, set, i, part, sizeof part));
    }
    total += static_cast<long>(http_format_range_footer(set, part, sizeof part));
    return total;
}

// Returns 1 with the context pointing at the generated page. Every return of 0 comes before the
// first change to the context, so after a failure it still describes the directory.
int http_directory_listing(http_context *context)
{
    std::string dir = context->file_name ? context->file_name : "";
    if (dir.empty())
        return 0;
    // The directory listed is the one checked, not one swapped in since.
    const int dir_fd = jx_path_open_inside(context->file_root, dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    DIR *handle = dir_fd >= 0 ? fdopendir(dir_fd) : nullptr;
    // Once fdopendir succeeds the descriptor belongs to handle and closedir closes it; only when
    // it fails must it be closed here. dir_fd stays usable for fstatat until then.
    if (!handle) {
        if (dir_fd >= 0)
            close(dir_fd);
        return 0;
    }
    std::vector<dir_entry> entries;
    while (dirent *entry = readdir(handle)) {
        if (entry->d_name[0] == '.') // hidden files, "." and ".."
            continue;
        struct stat st {
        };
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A link is shown with the size, time and kind of what it points to, and one that leads
        // nowhere is left out.
        if (S_ISLNK(st.st_mode) && fstatat(dir_fd, entry->d_name, &st, 0) != 0)
            continue;
        entries.push_back({entry->d_name, S_ISDIR(st.st_mode), static_cast<long>(st.st_size), st.st_mtime});
    }
    closedir(handle);
    sort_entries(entries, setting(context, "server:dirsort"));

    std::string temp_dir = setting(context, "server:temp-dir");
    if (temp_dir.empty())
        temp_dir = ".";
    char leaf[64];
    // The name comes from the socket number, so open connections do not share a file, and a later
    // listing on the same socket overwrites the earlier one.
    std::snprintf(leaf, sizeof leaf, HTTP_LISTING_NAME, static_cast<long>(context->socket));
    std::string path = temp_dir + "/" + leaf;
    // A link already standing under this name is not followed: the open fails and no listing is
    // made.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;

    // At least 20, so that width - 4 in the heading cannot wrap; a longer name widens the column
    // for all.
    std::size_t width = 20;
    for (const dir_entry &e : entries)
        width = std::max(width, e.name.size());
    std::string url = context->url ? context->url : "/";
    std::string page = "<HTML><BODY><H2>File list of " + html_escape(url) + " directory</H2><PRE>";
    page += "<B>Name" + std::string(width - 4, ' ') + "Size         Last Modified<BR><HR>";
    if (url != "/") {
        std::string parent = url;
        if (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        // Without its final slash, "/a/b/" is cut after the last remaining one and gives "/a/";
        // "/a/" gives "/".
        parent.erase(parent.rfind('/') + 1);
        std::string href = html_escape(url_escape(parent));
        page += "<A HREF=\"" + href + "\">" + html_escape(parent) + "</A>\r\n\r\n";
    }
    std::string base_href = url_escape(url);
    for (const dir_entry &e : entries) {
        // The name is joined to the URL with no slash between, so the links are right only for a
        // URL that ends in "/".
        page +=
            "<A HREF=\"" + html_escape(base_href + url_escape(e.name)) + "\">" + html_escape(e.name) + "</A>";
        page += std::string(width - e.name.size(), ' ');
        char size_text[40];
        if (e.directory)
            std::snprintf(size_text, sizeof size_text, "Directory    ");
        else if (e.size <= 99998)
            std::snprintf(size_text, sizeof size_text, "%5ld bytes  ", e.size);
        else if (e.size / 1024 <= 99998)
            std::snprintf(size_text, sizeof size_text, "%5ld Kb     ", e.size / 1024);
        else
            std::snprintf(size_text, sizeof size_text, "%5ld Mb     ", e.size / (1024 * 1024));
        page += size_text;
        page += http_date(e.mtime);
        page += "\r\n";
    }
    page += "</PRE>\r\n</BODY></HTML>\r\n";

    bool ok = true;
    for (std::size_t done = 0; done < page.size();) {
        // write may take only part of the page, so it goes on from done until everything is out.
        ssize_t n = write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(path.c_str());
        return 0;
    }
    // From here the context describes the generated page. The root must change along with the file
    // name, as the name has to stay inside it, and temp_file has the page deleted after the
    // request.
    jx_free(context->file_name);
    context->file_name = jx_strdup(path.c_str());
    jx_free(context->file_root);
    context->file_root = jx_strdup(temp_dir.c_str());
    context->temp_file = 1;
    context->url_kind = HTTP_KIND_FILE;
    jx_free(context->extension);
    context->extension = jx_strdup(".htm");
    jx_free(context->url);
    context->url = jx_strdup(("/" + std::string(leaf)).c_str());
    // The directory's own values are cleared first, so none of them can be taken for the page's
    // when http_file_info looks at the new file.
    context->file_date = context->file_time = 0;
    context->content_size = -1;
    context->content_offset = 0;
    http_file_info(context);
    return 1;
}

// CGI URLs and ordinary ones have separate switches, and only the value "1" allows a listing. The
// switch is tested first, so no file is written when listings are off. A refused or failed listing
// both end as 403.
int http_make_directory_listing(http_context *context)
{
    const char *key = context->cgi_url ? "cgi:dirlist" : "security:dirlist";
    if (std::strcmp(setting(context, key), "1") != 0 || !http_directory_listing(context)) {
        context->status = HTTP_INDEX_FORBIDDEN;
        return 0;
    }
    return 1;
}

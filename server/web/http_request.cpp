#include "server/web/http_request.h"

#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_socket.h"
#include "server/platform/jx_text.h"
#include "server/web/http_access.h"
#include "server/web/http_cgi.h"
#include "server/web/http_kept.h"
#include "server/web/http_webmask.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

http_wsx_finder_fn wsx_finder = nullptr;

// Matched in any case.
constexpr std::string_view kMethods[] = {"get", "head", "post", "put", "delete", "move", "copy"};

void set_text(char **field, std::string_view text)
{
    jx_free(*field);
    *field = jx_strndup(text.data(), text.size());
}

void clear_text(char **field)
{
    jx_free(*field);
    *field = nullptr;
}

const jx_strtab *config_of(const http_context *context)
{
    return context->config ? context->config : server_config;
}

const char *setting(const http_context *context, const char *key)
{
    return http_config_get(config_of(context), key);
}

bool setting_on(const http_context *context, const char *key)
{
    return std::strcmp(setting(context, key), "1") == 0;
}

char lower_char(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// isalnum in the C locale the server's character classes run in, without a
// library call per byte.
bool ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A field name's bit in http_context::header_names, the same in any case.
unsigned long long header_bit(std::string_view name)
{
    if (name.empty())
        return 1;
    const unsigned hash = static_cast<unsigned>(name.size()) * 7u +
                          static_cast<unsigned char>(lower_char(name.front())) * 3u +
                          static_cast<unsigned char>(lower_char(name.back()));
    return 1ull << (hash & 63u);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = lower_char(c);
    return out;
}

// The first of two bytes (a line's end, a word's end): a plain scan, where
// find_first_of asks memchr about every byte of the text.
std::size_t find_either(std::string_view text, char a, char b)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == a || text[i] == b)
            return i;
    return std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

struct file_facts {
    bool exists = false;
    bool directory = false;
    bool readable = false;
    bool executable = false;
};

file_facts facts_of_stat(bool exists, const struct stat &st)
{
    file_facts facts;
    if (!exists)
        return facts;
    facts.exists = true;
    facts.directory = S_ISDIR(st.st_mode);
    facts.readable = (st.st_mode & S_IRUSR) != 0;
    facts.executable = (st.st_mode & S_IXUSR) != 0 && !facts.directory;
    return facts;
}

file_facts facts_of(const std::string &path)
{
    struct stat st {
    };
    return facts_of_stat(!path.empty() && stat(path.c_str(), &st) == 0, st);
}

// Extension of the last segment of a path, from its last ".", or "".
std::string_view extension_of(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot);
}

// Reads a Content-Length value: decimal digits only, fitting a long.
bool parse_length(std::string_view text, long *value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 18)
        return false;
    long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

// One header line (without its line end) split into its name as sent and
// its value, leading blanks skipped; false for a line without ":".
bool header_field(std::string_view line, std::string_view *name, std::string_view *value)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    *name = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    *value = rest;
    return true;
}

// Whether a name equals a lower-case one in any case.
bool same_name(std::string_view name, std::string_view lower_name)
{
    if (name.size() != lower_name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower_char(name[i]) != lower_name[i])
            return false;
    return true;
}

// A Host value goes into redirects, program environments and pages: only
// the characters of a host name, an address and a port, and not too long.
bool host_name_valid(std::string_view value)
{
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
        value.remove_suffix(1);
    if (value.size() > HTTP_HOST_MAX)
        return false;
    for (char c : value)
        if (!ascii_alnum(c) && !std::strchr(".-_:[]", c))
            return false;
    return true;
}

// End of the header block: offset after the first CR LF CR LF, else LF LF.
std::size_t header_end(std::string_view buffer)
{
    std::size_t crlf = buffer.find("\r\n\r\n");
    if (crlf != std::string_view::npos)
        return crlf + 4;
    std::size_t lf = buffer.find("\n\n");
    if (lf != std::string_view::npos)
        return lf + 2;
    return std::string_view::npos;
}

// A byte the logged request line keeps as it is: no blank, no control byte.
bool logged_as_is(char c)
{
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
}

// The request line as received, for the log: every blank but the first and
// last escaped when there are at least two, and every control byte (a NUL,
// a CR inside the line), cut at HTTP_URL_MAX characters.
// Writes it into out, which holds HTTP_URL_MAX + 3 bytes; answers its length.
std::size_t escape_request_line(std::string_view line, char *out)
{
    std::size_t first = line.find(' ');
    std::size_t last = line.rfind(' ');
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size() && n < HTTP_URL_MAX; ++i) {
        // A run of bytes kept as they are goes at once.
        const std::size_t room = std::min(line.size() - i, HTTP_URL_MAX - n);
        std::size_t run = 0;
        while (run < room && logged_as_is(line[i + run]))
            ++run;
        std::memcpy(out + n, line.data() + i, run);
        n += run;
        i += run;
        if (i == line.size() || n == HTTP_URL_MAX)
            break;
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == ' ' && first != last && i != first && i != last) {
            std::memcpy(out + n, "%20", 3);
            n += 3;
        } else if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out[n++] = '%';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        } else
            out[n++] = line[i];
    }
    return std::min(n, HTTP_URL_MAX);
}

bool language_token(std::string_view token)
{
    if (token.empty() || token.size() > 16)
        return false;
    for (char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return true;
}

// The file name must stay inside the directory it was mapped into.
bool file_confined(const http_context *context)
{
    if (!context->file_name || !context->file_root)
        return false;
    return (context->file_leaf_plain ? jx_path_inside_plain_leaf(context->file_root, context->file_name)
                                     : jx_path_inside(context->file_root, context->file_name)) == 1;
}

// Header tables of requests that ended, kept cleared (with their entries'
// nodes) for the next requests: every request fills one.
constexpr std::size_t kSpareHeaderTables = 8;
jx_strtab *spare_header_tables[kSpareHeaderTables];
std::size_t spare_header_count = 0;

jx_strtab *take_header_table()
{
    return spare_header_count ? spare_header_tables[--spare_header_count] : jx_strtab_new();
}

void keep_header_table(jx_strtab *table)
{
    if (!table)
        return;
    if (spare_header_count == kSpareHeaderTables || jx_strtab_count(table) > 32) {
        jx_strtab_free(table);
        return;
    }
    jx_strtab_clear(table);
    spare_header_tables[spare_header_count++] = table;
}

// The host's texts of the request that ended last, for the next request,
// which mostly goes to the same host.
struct host_texts {
    char *vhost = nullptr;
    char *rootdir = nullptr;
    char *cgidir = nullptr;
    char *webmask = nullptr;
};
host_texts spare_host_texts;

void keep_host_texts(http_context *context)
{
    // With tracked allocation (-M) nothing is kept past its request.
    const bool keep = !jx_mem_tracking();
    for (auto [field, spare] : {std::pair{&context->vhost, &spare_host_texts.vhost},
                                std::pair{&context->rootdir, &spare_host_texts.rootdir},
                                std::pair{&context->cgidir, &spare_host_texts.cgidir},
                                std::pair{&context->webmask, &spare_host_texts.webmask}}) {
        if (!*field)
            continue;
        jx_free(*spare);
        *spare = keep ? *field : nullptr;
        if (!keep)
            jx_free(*field);
        *field = nullptr;
    }
}

// Sets the field to the text, taking the spare copy when it holds the same.
void take_host_text(char **field, char **spare, const char *text)
{
    if (!*field && *spare && std::strcmp(*spare, text) == 0) {
        *field = *spare;
        *spare = nullptr;
        return;
    }
    set_text(field, text);
}

} // namespace

void http_context_init(http_context *context, const jx_strtab *config)
{
    *context = http_context{};
    context->config = config;
    context->socket = -1;
    context->content_size = -1;
    context->status = HTTP_INDEX_OK;
    context->method = HTTP_GET;
    const http_settings &settings = http_settings_of(config_of(context));
    context->read_timeout = context->write_timeout = settings.timeout;
    context->keep_alive_count = settings.keep_alive_max;
}

void http_context_free(http_context *context)
{
    http_close_cgi(context);
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = nullptr;
    // Looked up only for a request that left a file behind.
    const bool debug = (context->posted_file || context->temp_file) && setting_on(context, "cgi:debug");
    if (context->posted_file && !debug)
        unlink(context->posted_file);
    // Directory listings are always removed; program output is kept while
    // CGI debugging is on.
    if (context->temp_file && context->file_name && (context->url_kind == HTTP_KIND_FILE || !debug))
        unlink(context->file_name);
    keep_header_table(context->headers);
    keep_host_texts(context);
    jx_strtab_free(context->reply_headers);
    jx_strtab_free(context->cgi_env);
    char **texts[] = {&context->request_line, &context->url,         &context->query,
                      &context->extension,    &context->file_name,   &context->username,
                      &context->password,     &context->realm,       &context->vhost,
                      &context->script_path,  &context->script_name, &context->path_info,
                      &context->body,         &context->referer,     &context->posted_file,
                      &context->status_text,  &context->wsx_agent,   &context->rootdir,
                      &context->cgidir,       &context->webmask,     &context->file_root};
    for (char **text : texts)
        if (*text) // most are never set
            clear_text(text);
    context->headers = context->reply_headers = context->cgi_env = nullptr;
}

int http_request_header_info(const char *buffer, std::size_t length, std::size_t *header_length,
                             long *content_length, int *multipart)
{
    std::string_view data(buffer, length);
    std::size_t end = header_end(data);
    if (end == std::string_view::npos)
        return data.size() > HTTP_HEADER_MAX ? HTTP_INDEX_TOO_LARGE : -1;
    if (end > HTTP_HEADER_MAX)
        return HTTP_INDEX_TOO_LARGE;
    *header_length = end;
    *content_length = 0;
    *multipart = 0;
    bool have_length = false;
    bool chunked = false;
    std::string_view rest = data.substr(0, end);
    // A NUL, or a CR that does not end a line, would let a name or a value
    // end early or start a line of its own further on.
    if (rest.find('\0') != std::string_view::npos)
        return HTTP_INDEX_BAD_REQUEST;
    for (std::size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r', cr + 1))
        if (cr + 1 < rest.size() && rest[cr + 1] != '\n')
            return HTTP_INDEX_BAD_REQUEST;
    std::size_t eol = rest.find('\n');
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1); // request line
    while (!rest.empty()) {
        eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        // A folded line, or blanks between a name and its colon, is read
        // differently by other parsers on the way: refused, never guessed.
        if (line.front() == ' ' || line.front() == '\t')
            return HTTP_INDEX_BAD_REQUEST;
        std::string_view name;
        std::string_view value;
        if (!header_field(line, &name, &value))
            continue;
        if (name.empty() || find_either(name, ' ', '\t') != std::string_view::npos)
            return HTTP_INDEX_BAD_REQUEST;
        if (same_name(name, "transfer-encoding")) {
            chunked = true;
        } else if (same_name(name, "host")) {
            if (!host_name_valid(value))
                return HTTP_INDEX_BAD_REQUEST;
        } else if (same_name(name, "content-length")) {
            long parsed = 0;
            if (!parse_length(value, &parsed) || (have_length && parsed != *content_length))
                return HTTP_INDEX_BAD_REQUEST;
            *content_length = parsed;
            have_length = true;
        } else if (same_name(name, "content-type")) {
            *multipart = value.size() >= 9 && same_name(value.substr(0, 9), "multipart");
        }
    }
    // Bodies come with a Content-Length only; a transfer coding would leave
    // the body to be read as the next request.
    if (chunked)
        return have_length ? HTTP_INDEX_BAD_REQUEST : HTTP_INDEX_NOT_IMPLEMENTED;
    return 0;
}

bool http_request_expects_continue(const char *buffer, std::size_t header_length)
{
    std::string_view rest(buffer, header_length);
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // An HTTP/1.0 client does not know the interim answer.
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos || line.substr(space + 1) == "HTTP/1.0" ||
        line.substr(space + 1, 5) != "HTTP/")
        return false;
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    while (!rest.empty()) {
        eol = rest.find('\n');
        line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view name;
        std::string_view value;
        if (!header_field(line, &name, &value) || !same_name(name, "expect"))
            continue;
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (lower(value) == "100-continue")
            return true;
    }
    return false;
}

namespace
{

// The method word of the request line; false (status set) for none or an
// unknown one.
bool parse_request_method(http_context *context, std::string_view line)
{
    std::string_view method = line.substr(0, find_either(line, ' ', '\t'));
    if (method.empty()) {
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        return false;
    }
    int found = -1;
    for (int i = 0; i < 7; ++i)
        if (same_name(method, kMethods[i]))
            found = i;
    if (found < 0) {
        context->status = HTTP_INDEX_NOT_IMPLEMENTED;
        return false;
    }
    context->method = found;
    return true;
}

// The target of a request line: its second word, without the version.
std::string_view request_target(std::string_view line)
{
    std::size_t word_end = find_either(line, ' ', '\t');
    std::string_view target = word_end == std::string_view::npos ? std::string_view() : line.substr(word_end);
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
        target.remove_prefix(1);
    while (!target.empty() && target.back() == '\r')
        target.remove_suffix(1);
    if (target.size() >= 8 && starts_with(target.substr(target.size() - 8), "HTTP/")) {
        target.remove_suffix(8);
        while (!target.empty() && (target.back() == ' ' || target.back() == '\t'))
            target.remove_suffix(1);
    }
    return target;
}

// The second step of decode_target_path alone, for a path whose escapes
// are decoded (size bytes).
bool normalise_decoded_path(char *text, std::size_t *size)
{
    if (std::memchr(text, '\\', *size))
        std::replace(text, text + *size, '\\', '/');
    if (std::memchr(text, '\0', *size) || !jx_path_normalise(text))
        return false;
    *size = std::strlen(text);
    return true;
}

// Decodes a target's path (without its query), held as a C text, in place;
// *size gets its decoded length, and once it is accepted its normalised
// length. False for a path that is refused, never mapped: a decoded NUL or a
// dot segment climbing above the start (also written as %2e%2e or with %2f).
bool decode_target_path(char *text, std::size_t *size)
{
    *size = jx_http_unescape(text);
    return normalise_decoded_path(text, size);
}

bool target_path(std::string_view target, std::string *path)
{
    path->assign(target.substr(0, target.find('?')));
    std::size_t size = 0;
    const bool accepted = decode_target_path(path->data(), &size);
    path->resize(size);
    return accepted;
}

// The target of the request line: the rest of the line without the
// protocol word, split into the decoded path (url, extension) and the
// query; false (status set) when it is too long or climbs out.
bool parse_request_target(http_context *context, std::string_view line)
{
    const std::string_view target = request_target(line);
    if (target.size() > HTTP_URL_MAX) {
        set_text(&context->url, target.substr(0, 80));
        context->status = HTTP_INDEX_TOO_LARGE;
        return false;
    }
    std::size_t question = target.find('?');
    if (question != std::string_view::npos)
        set_text(&context->query, target.substr(question + 1));
    // Decoded in the url's own copy.
    const std::string_view raw = target.substr(0, question);
    char *url = static_cast<char *>(jx_alloc(raw.size() + 1));
    if (!raw.empty())
        std::memcpy(url, raw.data(), raw.size());
    url[raw.size()] = '\0';
    std::size_t size = 0;
    const bool accepted = decode_target_path(url, &size);
    jx_free(context->url);
    context->url = url; // a refused one up to its first NUL, for the log
    if (!accepted) {
        context->status = HTTP_INDEX_BAD_REQUEST;
        return false;
    }
    const std::string_view path(url, size);
    std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos)
        set_text(&context->extension, path.substr(dot));
    return true;
}

// The keep-alive decision from the Connection field's value as the table
// holds it.
void check_keep_alive(http_context *context, std::string_view connection)
{
    context->close_asked = connection.size() >= 5 && same_name(connection.substr(0, 5), "close");
    const bool close = context->close_asked && (connection.size() == 5 || !ascii_alnum(connection[5]));
    context->keep_alive =
        http_settings_of(config_of(context)).keep_alive && !close && context->keep_alive_count > 1;
    if (context->keep_alive && context->socket >= 0)
        socket_nodelay(context->socket);
}

// The user and password of a "Basic" Authorization value as the table holds it.
void parse_authorization(http_context *context, std::string_view value)
{
    if (!starts_with(value, "Basic "))
        return;
    std::string encoded(value.substr(6, 1000));
    unsigned char decoded[1024];
    std::size_t count = 0;
    if (!jx_base64_decode(encoded.c_str(), decoded, sizeof decoded, &count))
        return;
    std::string_view text(reinterpret_cast<const char *>(decoded), count);
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return;
    set_text(&context->username, lower(text.substr(0, colon)));
    std::string password(text.substr(colon + 1));
    if (std::strcmp(setting(context, "security:password-case"), "0") == 0)
        password = lower(password);
    set_text(&context->password, password);
}

// The fields the parse itself acts on, as the table holds them (the last
// line of a name, read up to a NUL as the table's text is): no look-up in
// the table after filling it.
struct request_fields {
    long content_length = 0;
    std::string_view connection;
    std::string_view authorization;
};

std::string_view as_table_text(std::string_view value)
{
    return value.substr(0, value.find('\0'));
}

// The header lines after the request line (the block ends at `end`) into
// the context's table, the Content-Length and the fields the parse acts on
// into *fields; false (status set) for a bad or twice-differing length.
bool parse_header_lines(http_context *context, std::string_view data, std::size_t eol, std::size_t end,
                        request_fields *fields)
{
    long *content_length = &fields->content_length;
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : data.substr(0, end);
    if (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    bool have_length = false;
    unsigned long long names = header_bit("content-length");
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view header = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!header.empty() && header.back() == '\r')
            header.remove_suffix(1);
        if (header.empty())
            break;
        std::string_view sent;
        std::string_view value;
        if (!header_field(header, &sent, &value))
            continue;
        // The table holds the names lower-cased (short: on the stack).
        char buffer[64];
        std::string long_name;
        char *lowered = buffer;
        if (sent.size() > sizeof buffer) {
            long_name.resize(sent.size());
            lowered = long_name.data();
        }
        for (std::size_t i = 0; i < sent.size(); ++i)
            lowered[i] = lower_char(sent[i]);
        const std::string_view name(lowered, sent.size());
        if (name == "content-length") {
            long parsed = 0;
            if (!parse_length(value, &parsed) || (have_length && parsed != *content_length)) {
                context->status = HTTP_INDEX_BAD_REQUEST;
                return false;
            }
            *content_length = parsed;
            have_length = true;
        }
        if (name == "referer") {
            set_text(&context->referer, value);
            value = value.substr(0, value.find('?'));
        } else if (name == "connection") {
            fields->connection = as_table_text(value);
        } else if (name == "authorization") {
            fields->authorization = as_table_text(value);
        }
        jx_strtab_set_text(context->headers, name, value);
        names |= header_bit(name);
    }
    context->header_names = names;
    context->header_version = jx_strtab_version(context->headers);
    return true;
}

// The body held in the buffer after the header block, never more than the
// buffer has; a body spooled to a file stays there.
void take_buffered_body(http_context *context, std::string_view data, std::size_t end, long content_length)
{
    if (context->posted_file || content_length <= 0 || end > data.size())
        return;
    std::size_t available = data.size() - end;
    std::size_t take = std::min<std::size_t>(available, static_cast<std::size_t>(content_length));
    // Byte for byte: a binary body may hold zero bytes, which a text copy
    // would stop at while body_length still counted them.
    jx_free(context->body);
    context->body = static_cast<char *>(jx_alloc(take + 1));
    std::memcpy(context->body, data.data() + end, take);
    context->body[take] = '\0';
    context->body_length = static_cast<long>(take);
}

} // namespace

int http_parse_request(http_context *context, const char *buffer, std::size_t length)
{
    if (context->headers)
        jx_strtab_clear(context->headers);
    else
        context->headers = take_header_table();
    jx_strtab_set_text(context->headers, "content-length", "0");
    context->status = HTTP_INDEX_OK;

    std::string_view data(buffer ? buffer : "", buffer ? length : 0);
    // The log takes the whole line up to its end, also where a bare CR cut
    // it short for the parse.
    const std::size_t nl = data.find('\n');
    std::string_view received = data.substr(0, nl);
    const std::size_t cr = received.find('\r');
    const std::size_t eol = cr != std::string_view::npos ? cr : nl;
    std::string_view line = data.substr(0, eol);
    if (!received.empty() && received.back() == '\r')
        received.remove_suffix(1);
    char escaped[HTTP_URL_MAX + 3];
    set_text(&context->request_line, std::string_view(escaped, escape_request_line(received, escaped)));
    if (!parse_request_method(context, line) || !parse_request_target(context, line))
        return 0;

    // Header lines up to the first empty line.
    std::size_t end = header_end(data);
    if (end == std::string_view::npos)
        end = data.size();
    if (end > HTTP_HEADER_MAX) {
        context->status = HTTP_INDEX_TOO_LARGE;
        return 0;
    }
    request_fields fields;
    if (!parse_header_lines(context, data, eol, end, &fields))
        return 0;
    take_buffered_body(context, data, end, fields.content_length);

    check_keep_alive(context, fields.connection);
    parse_authorization(context, fields.authorization);
    return 1;
}

bool http_decode_path(std::string_view target, std::string_view base, std::string *path)
{
    path->assign(target.substr(0, target.find('?')));
    path->resize(jx_http_unescape(path->data()));
    // Joined once decoded: the base is, and is not decoded again.
    if (path->empty() || path->front() != '/')
        path->insert(0, std::string(base) + "/");
    std::size_t size = path->size();
    const bool accepted = normalise_decoded_path(path->data(), &size);
    path->resize(accepted ? size : 0);
    return accepted;
}

bool http_request_line_path(std::string_view line, std::string *path)
{
    const std::string_view target = request_target(line);
    return target.size() <= HTTP_URL_MAX && target_path(target, path);
}

http_event http_request_event(const http_context *context, int parsed)
{
    if (!parsed)
        return HTTP_EV_ERROR;
    switch (context->method) {
    case HTTP_GET:
    case HTTP_HEAD:
        return HTTP_EV_GET_REQUEST;
    case HTTP_POST:
        return HTTP_EV_POST_REQUEST;
    default:
        return HTTP_EV_UPDATE_REQUEST;
    }
}

const char *http_header_value(const http_context *context, const char *name)
{
    // The table holds the field names lower-cased; the server's own callers
    // ask in lower case, and only another name is lower-cased (on the stack,
    // field names being short).
    const std::size_t size = name ? std::strlen(name) : 0;
    if (context->header_version && context->header_version == jx_strtab_version(context->headers) &&
        !(context->header_names & header_bit(std::string_view(name ? name : "", size))))
        return "";
    if (name && std::none_of(name, name + size, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        const char *value = jx_strtab_get(context->headers, name);
        return value ? value : "";
    }
    char key[64];
    std::string long_key;
    char *out = key;
    if (size >= sizeof key) {
        long_key.resize(size);
        out = long_key.data();
    }
    for (std::size_t i = 0; i < size; ++i)
        out[i] = lower_char(name[i]);
    out[size] = '\0';
    const char *value = jx_strtab_get(context->headers, out);
    return value ? value : "";
}

void http_check_keep_alive(http_context *context)
{
    check_keep_alive(context, http_header_value(context, "connection"));
}

void http_parse_authorization(http_context *context)
{
    parse_authorization(context, http_header_value(context, "authorization"));
}

void http_select_host(http_context *context, const http_host *host)
{
    context->config = host->config;
    context->passwords = host->passwords;
    context->access_log = host->access_log.queue;
    context->error_log = host->error_log.queue;
    context->cgi_log = host->cgi_log.queue;
    take_host_text(&context->vhost, &spare_host_texts.vhost, host->name);
    take_host_text(&context->rootdir, &spare_host_texts.rootdir, host->rootdir);
    take_host_text(&context->cgidir, &spare_host_texts.cgidir, host->cgidir);
    take_host_text(&context->webmask, &spare_host_texts.webmask, host->webmask ? host->webmask : "");
    context->read_timeout = context->write_timeout = http_settings_of(config_of(context)).timeout;
}

namespace
{

// The host a Host value (none: absent) and a local address chose, while the
// host table is unchanged: each request asks, mostly with the same values.
struct host_choice {
    unsigned long long generation = 0;
    bool has_header = false;
    std::string header;
    std::string local;
    bool has_local = false;
    http_host *host = nullptr;
    bool found = false;
};
constexpr std::size_t kHostChoices = 4;
host_choice host_choices[kHostChoices];
std::size_t next_host_choice = 0;

http_host *choose_host(const char *header, const char *local_address, bool *found)
{
    http_host *host = nullptr;
    if (header) {
        std::string name = lower(header);
        std::size_t colon = name.rfind(':');
        if (colon != std::string::npos)
            name.erase(colon);
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        http_trace("Looking for VH using Host value: %s", name.c_str());
        host = http_host_find(name.c_str());
    }
    if (!host && local_address) {
        http_trace(" - looking for VH using IP address: %s", local_address);
        host = http_host_find(local_address);
    }
    *found = host != nullptr;
    if (!host) {
        http_trace("- using default virtual host values");
        host = http_host_find(HTTP_BASE_HOST);
    }
    return host;
}

} // namespace

int http_resolve_virtual_hostname(http_context *context, const char *local_address)
{
    const char *header = jx_strtab_get(context->headers, "host");
    const unsigned long long generation = http_host_generation();
    http_host *host = nullptr;
    bool found = false;
    host_choice *kept = nullptr;
    // The trace tells each look-up: it is made anew while the trace is on.
    if (!http_trace_on()) {
        for (host_choice &choice : host_choices)
            if (choice.generation == generation && choice.has_header == (header != nullptr) &&
                choice.has_local == (local_address != nullptr) && (!header || choice.header == header) &&
                (!local_address || choice.local == local_address)) {
                kept = &choice;
                break;
            }
    }
    if (kept) {
        host = kept->host;
        found = kept->found;
    } else {
        host = choose_host(header, local_address, &found);
        host_choice &choice = host_choices[next_host_choice];
        next_host_choice = (next_host_choice + 1) % kHostChoices;
        choice = host_choice{generation,
                             header != nullptr,
                             header ? header : "",
                             local_address ? local_address : "",
                             local_address != nullptr,
                             host,
                             found};
    }
    context->host_found = found;
    if (!host)
        return 0;
    http_select_host(context, host);
    return 1;
}

http_event http_check_client_ip_allowed(http_context *context, const char *local_address,
                                        const char *peer_address)
{
    if (http_webmask_allows(context->webmask, local_address, peer_address))
        return HTTP_EV_OK;
    context->status = HTTP_INDEX_FORBIDDEN;
    return HTTP_EV_FORBIDDEN;
}

void http_set_wsx_finder(http_wsx_finder_fn fn)
{
    wsx_finder = fn;
}

const char *http_find_filter(const http_context *context)
{
    if (!context->extension || !*context->extension)
        return nullptr;
    // Kept per extension while the table and the defaults are unchanged.
    static http_answers<const char *> answers;
    const jx_strtab *config = config_of(context);
    const http_answers<const char *>::stamp when{jx_strtab_version(config),
                                                 jx_strtab_version(http_defaults())};
    if (const char *const *kept = answers.find(when, context->extension))
        return *kept;
    // Both names live side by side, so that the configuration keeps an
    // answer for each (its answers are kept by the key's address): two
    // temporaries at one address took each other's place on every request.
    const std::string ext = lower(context->extension);
    const std::string with_dot = "filter:" + ext;
    const char *program = http_config_get(config, with_dot.c_str());
    if (!*program && ext.front() == '.') {
        const std::string without_dot = "filter:" + ext.substr(1);
        program = http_config_get(config, without_dot.c_str());
    }
    return answers.keep(when, context->extension, *program ? program : nullptr);
}

namespace
{

// Whether a "cgi-alias" entry maps the URL, kept while the table is unchanged.
bool cgi_alias_of(const jx_strtab *config, const char *url)
{
    static http_answers<bool> answers;
    const http_answers<bool>::stamp when{jx_strtab_version(config), 0};
    if (const bool *kept = answers.find(when, url))
        return *kept;
    const char *rest = nullptr;
    return answers.keep(when, url, http_match_alias(config, url, "cgi-alias", &rest) != nullptr);
}

} // namespace

http_event http_resolve_url(http_context *context)
{
    context->cgi_url = 0;
    context->target_kind = HTTP_URL_NOT_FOUND;
    if (!context->url) {
        context->status = HTTP_INDEX_NOT_FOUND;
        return HTTP_EV_NOT_FOUND;
    }
    const char *url = context->url;
    http_trace("Resolving URL request: %s", url);
    if (url[0] != '/') {
        http_trace(" - URL is illegal, does not start with '/'");
        context->status = HTTP_INDEX_NOT_FOUND;
        return HTTP_EV_NOT_FOUND;
    }
    if (wsx_finder) {
        if (const char *agent = wsx_finder(context)) {
            set_text(&context->wsx_agent, agent);
            context->url_kind = HTTP_KIND_WSX;
            context->target_kind = HTTP_URL_WSX;
            http_trace(" - URL refers to WSX '%s' with PATH-INFO='%s'", agent,
                       context->path_info ? context->path_info : "");
            return HTTP_EV_WSX;
        }
    }
    if (const char *filter = http_find_filter(context)) {
        context->url_kind = HTTP_KIND_FILTER;
        context->target_kind = HTTP_URL_FILTER;
        http_trace(" - URL handled by filter '%s'", filter);
        return HTTP_EV_FILTER;
    }
    const http_settings &settings = http_settings_of(config_of(context));
    const char *cgi_url = settings.cgi_url;
    bool cgi = (settings.cgi_wildcard && *cgi_url && std::strstr(url, cgi_url)) ||
               (*cgi_url && starts_with(url, cgi_url)) || cgi_alias_of(config_of(context), url);
    if (!cgi) {
        http_trace(" - URL refers to a normal HTML file");
        context->target_kind = HTTP_URL_FILE;
        return HTTP_EV_HTML;
    }
    http_trace(" - URL is refers to a CGI");
    context->cgi_url = 1;
    context->url_kind = HTTP_KIND_CGI;
    context->target_kind = HTTP_URL_CGI;
    if (settings.cgi_enabled)
        return HTTP_EV_CGI;
    http_trace(" - but CGIs are disabled for this virtual host");
    context->status = HTTP_INDEX_NOT_FOUND;
    return HTTP_EV_NOT_FOUND;
}

namespace
{

std::string alias_path_of(const jx_strtab *config, const char *rootdir, const char *cgidir, const char *url,
                          const char *cgi_url, int cgi, std::string *base)
{
    std::string dir;
    std::string rest;
    const char *alias = nullptr;
    const char *after = nullptr;
    if (cgi)
        alias = http_match_alias(config, url, "cgi-alias", &after);
    // Files are served from the "alias" directories too (the contact images
    // and the client updates of the variable directory live there).
    if (!alias)
        alias = http_match_alias(config, url, "alias", &after);
    if (alias) {
        dir = alias;
        rest = after ? after : "";
    } else {
        std::size_t n = cgi_url ? std::strlen(cgi_url) : 0;
        if (n && std::strncmp(url, cgi_url, n) == 0 && url[n] == '/') {
            dir = cgidir ? cgidir : "";
            rest = url + n;
        } else {
            dir = rootdir ? rootdir : "";
            rest = url;
        }
    }
    jx_path_normalise(dir.data());
    dir.resize(std::strlen(dir.c_str()));
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (base)
        *base = dir.empty() ? "." : dir;
    std::string result = dir;
    if (!rest.empty() && rest.front() != '/')
        result += '/';
    return result + rest;
}

struct alias_answer {
    std::string file;
    std::string base;
};

// A URL's file and the directory it must stay in, kept while the host's
// table (its aliases) is unchanged: the same few URLs are asked for again.
const alias_answer &kept_alias_path(const jx_strtab *config, const char *rootdir, const char *cgidir,
                                    const char *url, const char *cgi_url, int cgi)
{
    static http_answers<alias_answer> answers;
    static std::string key;
    key.clear();
    for (const char *part : {url, rootdir, cgidir, cgi_url})
        key.append(part ? part : "").push_back('\0');
    key.push_back(cgi ? '1' : '0');
    const http_answers<alias_answer>::stamp when{jx_strtab_version(config), 0};
    if (const alias_answer *kept = answers.find(when, key))
        return *kept;
    alias_answer answer;
    answer.file = alias_path_of(config, rootdir, cgidir, url, cgi_url, cgi, &answer.base);
    return answers.keep(when, key, std::move(answer));
}

} // namespace

std::string http_alias_path(const jx_strtab *config, const char *rootdir, const char *cgidir, const char *url,
                            const char *cgi_url, int cgi, std::string *base)
{
    const alias_answer &answer = kept_alias_path(config, rootdir, cgidir, url, cgi_url, cgi);
    if (base)
        *base = answer.base;
    return answer.file;
}

std::string http_find_alternative(const http_context *context, const char *file)
{
    auto usable = [](const std::string &path) {
        file_facts facts = facts_of(path);
        return facts.exists && facts.readable;
    };
    std::string name(file ? file : "");
    if (usable(name))
        return name;
    http_trace("Look for alternatives for: %s", name.c_str());
    std::string_view ext = extension_of(name);
    std::string stem = name.substr(0, name.size() - ext.size());
    bool html =
        jx_lexcmp(std::string(ext).c_str(), ".htm") == 0 || jx_lexcmp(std::string(ext).c_str(), ".html") == 0;
    if (html) {
        for (const char *alt : {".htm", ".html"}) {
            std::string candidate = stem + alt;
            http_trace(" - trying %s", candidate.c_str());
            if (usable(candidate))
                return candidate;
        }
    }
    std::string languages = http_header_value(context, "accept-language");
    for (char &c : languages)
        if (c == ',')
            c = ' ';
    std::string_view list(languages);
    while (!list.empty()) {
        std::size_t start = list.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        list.remove_prefix(start);
        std::size_t end = find_either(list, ' ', '\t');
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end);
        std::string_view language = entry.substr(0, entry.find(';'));
        if (!language_token(language)) // language names become file names
            continue;
        std::vector<std::string> exts;
        if (html) {
            exts = {".htm", ".html"};
        } else {
            exts = {std::string(ext)};
        }
        for (const std::string &e : exts) {
            for (char sep : {'.', '_'}) {
                std::string candidate = stem + e + sep + std::string(language);
                http_trace(" - trying %s", candidate.c_str());
                if (usable(candidate))
                    return candidate;
            }
        }
    }
    return {};
}

namespace
{

void file_info_of(http_context *context, bool exists, const struct stat &st)
{
    if (exists && context->file_date == 0 && context->file_time == 0) {
        // The same few files are asked for again and again: their local
        // time is kept for the last modification time seen.
        static time_t last_mtime = -1;
        static long last_date = 0;
        static long last_time = 0;
        if (st.st_mtime != last_mtime) {
            struct tm tm {
            };
            localtime_r(&st.st_mtime, &tm);
            last_date = (tm.tm_year + 1900) * 10000L + (tm.tm_mon + 1) * 100L + tm.tm_mday;
            last_time = tm.tm_hour * 1000000L + tm.tm_min * 10000L + tm.tm_sec * 100L;
            last_mtime = st.st_mtime;
        }
        context->file_date = last_date;
        context->file_time = last_time;
    }
    if (context->content_size == -1 && exists)
        context->content_size = static_cast<long>(st.st_size);
    if (exists) {
        context->file_device = static_cast<unsigned long long>(st.st_dev);
        context->file_inode = static_cast<unsigned long long>(st.st_ino);
        context->file_mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        context->file_ctime_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    }
}

} // namespace

void http_file_info(http_context *context)
{
    struct stat st {
    };
    bool exists = context->file_name && stat(context->file_name, &st) == 0;
    file_info_of(context, exists, st);
}

namespace
{

// Maps the url to the file; *looked says whether the stat in *st is that of
// the file name set (1 found, 0 not there, -1 not looked at), so the check
// that follows need not repeat it.
void map_url(http_context *context, struct stat *st, int *looked)
{
    *looked = -1;
    const alias_answer &alias =
        kept_alias_path(config_of(context), context->rootdir, context->cgidir, context->url,
                        http_settings_of(config_of(context)).cgi_url, context->cgi_url);
    set_text(&context->file_root, alias.base);
    // The alias answer's file name, unless the script's path info or an
    // alternative changes it.
    std::string changed;
    const std::string *name = &alias.file;

    if (context->cgi_url) {
        changed = alias.file;
        name = &changed;
        std::string &file = changed;
        // The script is the segment after the deepest directory; whatever
        // follows it is path info.
        std::size_t cut = file.size();
        while ((cut = file.rfind('/', cut - 1)) != std::string::npos && cut > 0) {
            std::string left = file.substr(0, cut);
            if (facts_of(left).directory) {
                std::string right = file.substr(cut);
                std::size_t next = right.find('/', 1);
                std::string info = next == std::string::npos ? "" : right.substr(next);
                set_text(&context->script_path, left);
                set_text(&context->path_info, info);
                file.resize(file.size() - info.size());
                std::string url(context->url);
                if (!info.empty() && url.size() >= info.size() &&
                    url.compare(url.size() - info.size(), info.size(), info) == 0)
                    url.resize(url.size() - info.size());
                set_text(&context->script_name, url);
                break;
            }
        }
    } else if (context->url_kind == HTTP_KIND_FILTER) {
        const char *filter = http_find_filter(context);
        set_text(&context->script_name, filter ? filter : "");
        std::string_view url(context->url);
        set_text(&context->path_info, url.substr(0, url.rfind('/')));
        std::size_t slash = name->rfind('/');
        set_text(&context->script_path, slash == std::string::npos ? "" : name->substr(0, slash));
    } else {
        std::string_view ext = extension_of(*name);
        if (ext.empty())
            clear_text(&context->extension);
        else if (!context->extension || ext != context->extension) // mostly the URL's own
            set_text(&context->extension, ext);
    }

    context->file_leaf_plain = 0;
    if (!name->empty() && name->back() != '/') {
        const std::string &file = *name;
        // One look tells the file and whether its name ends in a link (the
        // confinement check then need not look at that segment again).
        bool found = lstat(file.c_str(), st) == 0;
        if (found && S_ISLNK(st->st_mode))
            found = stat(file.c_str(), st) == 0;
        else
            context->file_leaf_plain = found ? 1 : 0;
        *looked = found ? 1 : 0;
        file_facts facts = facts_of_stat(found, *st);
        if (!facts.readable && !facts.executable) {
            std::string alternative = http_find_alternative(context, file.c_str());
            if (!alternative.empty()) {
                changed = std::move(alternative);
                name = &changed;
                *looked = -1;
                context->file_leaf_plain = 0;
            }
        }
    }
    set_text(&context->file_name, *name);
}

} // namespace

const char *http_method_name(int method, const char *fallback)
{
    static constexpr const char *kNames[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "MOVE", "COPY"};
    return method >= 0 && method <= HTTP_COPY ? kNames[method] : fallback;
}

void http_map_url(http_context *context)
{
    struct stat st {
    };
    int looked = -1;
    map_url(context, &st, &looked);
}

http_event http_check_file_or_directory(http_context *context)
{
    struct stat st {
    };
    int looked = -1;
    map_url(context, &st, &looked);
    // One look at the file gives both its dates and size and its kind.
    bool exists = false;
    if (looked >= 0 && context->file_name)
        exists = looked == 1;
    else
        exists = context->file_name && stat(context->file_name, &st) == 0;
    file_info_of(context, exists, st);
    if (!context->file_name) {
        http_trace("- insufficient memory");
        context->status = HTTP_INDEX_OVERLOADED;
        return HTTP_EV_ERROR;
    }
    if (!file_confined(context)) {
        http_trace("- request refers to an illegal filename");
        context->status = HTTP_INDEX_FORBIDDEN;
        return HTTP_EV_ERROR;
    }
    // An update's temporary file is nobody's: not there to a reader, not
    // to be written by a request.
    if (context->url && http_update_temporary(context->url)) {
        http_trace("- request refers to an update's temporary file");
        context->status =
            context->method == HTTP_GET || context->method == HTTP_HEAD || context->method == HTTP_POST
                ? HTTP_INDEX_NOT_FOUND
                : HTTP_INDEX_FORBIDDEN;
        return HTTP_EV_ERROR;
    }
    file_facts facts = facts_of_stat(exists, st);
    if (context->cgi_url) {
        if (facts.executable) {
            http_trace("- CGI request refers to an executable file");
            return HTTP_EV_EXECUTABLE;
        }
        if (facts.exists && facts.readable && !facts.directory && setting_on(context, "cgi:mixed-url")) {
            http_trace("- CGI request refers to a resource file");
            context->url_kind = HTTP_KIND_FILE;
            return HTTP_EV_FILE;
        }
    }
    if (!facts.directory) {
        if (facts.exists && facts.readable) {
            http_trace("- request refers to a normal readable file");
            return HTTP_EV_FILE;
        }
        http_trace("- requested file '%s' not found", context->file_name);
        context->status = HTTP_INDEX_NOT_FOUND;
        return HTTP_EV_NOT_FOUND;
    }
    std::string_view url(context->url);
    if (!url.empty() && url.back() == '/') {
        http_trace("- request refers to a directory name");
        context->url_kind = HTTP_KIND_FILE;
        return HTTP_EV_DIRECTORY;
    }
    char *full = http_full_url(context, context->url, "/");
    set_text(&context->url, full);
    jx_free(full);
    http_trace("- request redirected to %s", context->url);
    context->status = HTTP_INDEX_FOUND;
    context->url_kind = HTTP_KIND_FILE;
    return HTTP_EV_ERROR;
}

http_event http_find_default_page(http_context *context)
{
    std::string dir = context->file_name ? context->file_name : "";
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    for (int i = 1; i <= 31; ++i) {
        std::string key = "server:default" + std::to_string(i);
        const char *name = setting(context, key.c_str());
        if (!*name)
            break;
        std::string found = http_find_alternative(context, (dir + name).c_str());
        if (found.empty() || facts_of(found).directory)
            continue;
        std::string leaf = found.substr(found.rfind('/') + 1);
        set_text(&context->url, std::string(context->url ? context->url : "") + leaf);
        std::string_view ext = extension_of(leaf);
        if (ext.empty())
            clear_text(&context->extension);
        else
            set_text(&context->extension, ext);
        context->default_page = 1;
        // The directory's size, date and identity must not stand for the page's.
        context->file_date = context->file_time = 0;
        context->content_size = -1;
        context->file_device = context->file_inode = 0;
        context->file_mtime_ns = context->file_ctime_ns = 0;
        return HTTP_EV_FILE;
    }
    return HTTP_EV_NOT_FOUND;
}

std::string http_host_name(const http_context *context)
{
    std::string name = http_header_value(context, "host");
    if (name.empty())
        name = setting(context, "server:hostname");
    if (name.empty()) {
        char host[256] = "";
        if (gethostname(host, sizeof host - 1) == 0)
            name = host;
        if (name.empty())
            name = "localhost";
    }
    std::size_t colon = name.find(':');
    if (colon != std::string::npos)
        name.erase(colon);
    return name;
}

char *http_full_url(const http_context *context, const char *target, const char *append)
{
    std::string_view t(target ? target : "");
    std::size_t colon = t.find(':');
    bool has_scheme = colon != std::string_view::npos && colon > 0;
    for (std::size_t i = 0; has_scheme && i < colon; ++i) {
        char c = t[i];
        has_scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    std::string url;
    if (has_scheme) {
        url = t;
    } else {
        url = "http://" + http_host_name(context);
        if (context->port != 80)
            url += ":" + std::to_string(context->port);
        if (t.empty() || t.front() != '/')
            url += '/';
        url += t;
        url += append ? append : "";
    }
    return jx_strdup(url.c_str());
}

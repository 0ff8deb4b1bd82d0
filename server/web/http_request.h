// Request parsing and URL resolution: the per-request http_context, the
// parsing of a request held in the connection's buffer, the choice of the
// virtual host, the client address check and the decisions on what a URL
// refers to.  The HTTP agent's dialog modules call these functions and raise
// the event they return.
#pragma once

#include "server/platform/jx_strtab.h"
#include "server/web/http_config.h"

#include <cstddef>
#include <string>
#include <string_view>

// Status indexes this module sets (indexes into the response status table).
enum {
    HTTP_INDEX_OK = 0,
    HTTP_INDEX_FOUND = 6,
    HTTP_INDEX_BAD_REQUEST = 9,
    HTTP_INDEX_FORBIDDEN = 12,
    HTTP_INDEX_NOT_FOUND = 13,
    HTTP_INDEX_TOO_LARGE = 15,
    HTTP_INDEX_INTERNAL_ERROR = 16,
    HTTP_INDEX_NOT_IMPLEMENTED = 17,
    HTTP_INDEX_OVERLOADED = 18,
};

enum http_method { HTTP_GET, HTTP_HEAD, HTTP_POST, HTTP_PUT, HTTP_DELETE, HTTP_MOVE, HTTP_COPY };
// The method's word ("PUT"); fallback for a number that is none.
const char *http_method_name(int method, const char *fallback);

// URL kind of the response header.
enum { HTTP_KIND_FILE = 0, HTTP_KIND_CGI = 1, HTTP_KIND_WSX = 2, HTTP_KIND_FILTER = 3 };
// Result of "Get-Url-Type" as the agent records it.
enum { HTTP_URL_NOT_FOUND = 0, HTTP_URL_FILE, HTTP_URL_CGI, HTTP_URL_WSX, HTTP_URL_FILTER };

// Dialog events the modules raise.
enum http_event {
    HTTP_EV_OK,
    HTTP_EV_ERROR,
    HTTP_EV_GET_REQUEST,
    HTTP_EV_POST_REQUEST,
    HTTP_EV_UPDATE_REQUEST,
    HTTP_EV_FORBIDDEN,
    HTTP_EV_NOT_FOUND,
    HTTP_EV_WSX,
    HTTP_EV_FILTER,
    HTTP_EV_CGI,
    HTTP_EV_HTML,
    HTTP_EV_EXECUTABLE,
    HTTP_EV_FILE,
    HTTP_EV_DIRECTORY,
    HTTP_EV_UNAUTHORIZED,
};

// Longest request target and request line kept.
constexpr std::size_t HTTP_URL_MAX = 1024;
// Longest Host header value accepted.
constexpr std::size_t HTTP_HOST_MAX = 255;
// Largest header block (request line and header lines) parsed.
constexpr std::size_t HTTP_HEADER_MAX = 32768;

struct http_context {
    int status; // status index
    int method;
    int keep_alive_count;
    int port;
    int url_kind; // HTTP_KIND_*
    int cgi_error;
    int socket;
    const char *peer_address; // the client's, as accepted (none: asked of the socket)
    char *request_line;
    char *url;
    char *query;
    char *extension;
    char *file_name;
    char *username;
    char *password;
    char *realm;
    char *vhost;
    char *script_path;
    char *script_name;
    char *path_info;
    char *body;
    long body_length;
    char *referer;
    char *posted_file; // temporary file holding the body
    char *status_text; // from CGI output
    jx_strtab *cgi_env;
    char *wsx_agent;
    char *rootdir;
    char *cgidir;
    char *webmask;
    char *file_root; // directory the file name must stay inside
    int temp_file;   // file name is generated: delete after the request
    int keep_alive;
    int close_asked; // the Connection field begins with "close"
    int host_found;
    int default_page;
    int own_header;
    long file_date;
    long file_time;
    long content_size; // -1 unknown
    long content_offset;
    // What the request's look at the file saw (all 0 when it saw none): a
    // file whose identity and change times are unchanged has the same bytes.
    unsigned long long file_device;
    unsigned long long file_inode;
    long long file_mtime_ns;
    long long file_ctime_ns;
    int file_leaf_plain; // that look saw the name's last segment is no link
    jx_strtab *headers;
    // The field names the parse put in headers, a bit per name's
    // http_header_bit, while headers is at header_version: a request asks
    // for some eight fields it mostly did not send, and an absent one is
    // answered without a look in the table.
    unsigned long long header_names;
    unsigned long long header_version;
    jx_strtab *reply_headers;
    int read_timeout;
    int write_timeout;
    // Host selection and the agent's record of the resolution.
    const jx_strtab *config;
    const jx_strtab *passwords;
    smt_qid access_log;
    smt_qid error_log;
    int cgi_url;     // the URL is a CGI URL
    int target_kind; // HTTP_URL_*
    // Access control: the user's password was checked for this request.
    int authenticated;
    // CGI and filter programs.
    int process;           // process id, 0 none
    int cgi_stderr = -1;   // the program's standard error, a file without a name (above 2)
    smt_qid cgi_log;       // the programs' error log (cgi:errlog) of the host
    long long deadline_ms; // the program is ended after this moment
    int redirects;         // local redirects of program output so far
    // Web application replies held in memory.
    char *reply_body;
    long reply_size;
    int reply_keep; // the body stays the application's
};

// Resets the context: GET, status 200, everything cleared; timeouts and the
// keep-alive count from the configuration (server_config when none).
void http_context_init(http_context *context, const jx_strtab *config);
// Frees the context's texts and tables and deletes its temporary files.
void http_context_free(http_context *context);

// Locates the header of a request in the buffer.  Returns -1 while the blank
// line has not arrived, else 0 with the header length (blank line included),
// the announced body length and whether the body is multipart; a conflicting
// or malformed Content-Length, a NUL or a stray CR, a folded line, blanks
// before a colon or a Host that is no host name give HTTP_INDEX_BAD_REQUEST, a Transfer-Encoding
// HTTP_INDEX_NOT_IMPLEMENTED (HTTP_INDEX_BAD_REQUEST beside a Content-Length),
// a header block over HTTP_HEADER_MAX HTTP_INDEX_TOO_LARGE.
int http_request_header_info(const char *buffer, std::size_t length, std::size_t *header_length,
                             long *content_length, int *multipart);

// Whether the request's header (its first header_length bytes, as
// http_request_header_info found them) asks for "100 Continue" before it
// sends its body: "Expect: 100-continue" from an HTTP/1.1 client.
bool http_request_expects_continue(const char *buffer, std::size_t header_length);
// "Parse-Http-Request": 1 when the request was understood; else the status
// is set.  The buffer holds length bytes (the body may be partial).
int http_parse_request(http_context *context, const char *buffer, std::size_t length);
// A path of a target header (Destination, Content-Location) decoded as a
// request line's is, its query cut off; a relative one is taken below base,
// a decoded path.  False when the decoding refuses it (a NUL, a climb above
// the start).
bool http_decode_path(std::string_view target, std::string_view base, std::string *path);
// The decoded path of a request line's target (no query), as
// "Parse-Http-Request" maps it; false when that refuses it.
bool http_request_line_path(std::string_view line, std::string *path);
// The event "Parse-Http-Request" raises after parsing.
http_event http_request_event(const http_context *context, int parsed);
const char *http_header_value(const http_context *context, const char *name);
void http_check_keep_alive(http_context *context);
void http_parse_authorization(http_context *context);

// "Resolve-Virtual-Hostname": 1 with the host selected, 0 when not even
// the base host exists.
int http_resolve_virtual_hostname(http_context *context, const char *local_address);
void http_select_host(http_context *context, const http_host *host);

// "Check-Client-Ip-Allowed": HTTP_EV_OK or HTTP_EV_FORBIDDEN.
http_event http_check_client_ip_allowed(http_context *context, const char *local_address,
                                        const char *peer_address);

// Web application lookup, installed by the web application dispatch: the
// agent that serves the URL (setting the path info), or none.
typedef const char *(*http_wsx_finder_fn)(http_context *context);
void http_set_wsx_finder(http_wsx_finder_fn fn);

// "Get-Url-Type".
http_event http_resolve_url(http_context *context);
// "Check-File-Or-Directory".
http_event http_check_file_or_directory(http_context *context);
// "Get-Default-Web-Page": HTTP_EV_FILE or HTTP_EV_NOT_FOUND.
http_event http_find_default_page(http_context *context);

const char *http_find_filter(const http_context *context);
void http_map_url(http_context *context);
// The file a URL maps to; base gets the directory it must stay inside.
std::string http_alias_path(const jx_strtab *config, const char *rootdir, const char *cgidir, const char *url,
                            const char *cgi_url, int cgi, std::string *base);
// The first existing readable alternative of the file, or the empty text.
std::string http_find_alternative(const http_context *context, const char *file);
void http_file_info(http_context *context);
// Absolute URL of the target (new text, caller frees with jx_free).
char *http_full_url(const http_context *context, const char *target, const char *append);
std::string http_host_name(const http_context *context);

// CGI and filter programs: temporary files, the CGI environment (which web
// applications get as well), the start of the program without a shell, its
// polling and ending, and the reading of the header lines at the start of
// program output and of web application replies.
#pragma once

#include "server/web/http_request.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Name/value pairs in order; names may repeat.
typedef std::vector<std::pair<std::string, std::string>> http_env;

// CGI error indexes: the text shown under the error page's heading.
enum {
    HTTP_CGI_NO_RESOURCES = 1,
    HTTP_CGI_ARGS_TOO_LONG = 2,
    HTTP_CGI_NO_STDIN = 3,
    HTTP_CGI_NOT_FOUND = 4,
    HTTP_CGI_ERROR_STATUS = 5,
    HTTP_CGI_INTERRUPTED = 6,
    HTTP_CGI_INTERNAL = 7,
};
// The text of an index, or none.
const char *http_cgi_error_text(int index);

// server:temp-dir joined with "pipe%04d" of the server-wide counter (1 to
// 10000, then 1 again) and "." with the extension.
std::string http_temp_name(const http_context *context, const char *extension);
// Whether a file name (without its directory) is one http_temp_name gives
// with that extension.
bool http_is_temp_name(std::string_view name, std::string_view extension);
// Whether a file name (without its directory) is one the server numbers in
// server:temp-dir: a program's input, output or errors (pipe0001.cgi, .cgo,
// .cge, .flt),
// a directory listing (tmp00012.htm) or an FTP listing (ls000001.ftp).
// The spooled bodies' are smthttp_is_spool_name's.
bool http_is_counted_temp_name(std::string_view name);

// An environment name: upper-cased, every character that is not a letter or
// digit replaced by "_".
std::string http_env_name(std::string_view name);

// The request's CGI environment; whole_url puts the URL (else the path
// info) behind the document root in Path-Translated.
http_env http_cgi_environment(const http_context *context, int whole_url);

// What http_create_cgi and http_create_filter give when a descriptor they
// open for the request's connection is refused for its budget
// (tcp_file_admit): nothing runs, and the request is answered "busy".
constexpr int HTTP_CGI_REFUSED = -2;

// Start the program for the request: 0, HTTP_CGI_REFUSED, or -1 with the
// CGI error index set.
int http_create_cgi(http_context *context);
int http_create_filter(http_context *context);

enum http_cgi_result { HTTP_CGI_RUNNING, HTTP_CGI_ENDED, HTTP_CGI_FAILED };
// Polls the program (a program that ended is reaped and forgotten, what it
// wrote on its standard error sent to the programs' error log).
http_cgi_result http_cgi_state(http_context *context);
// 1 when the program's deadline has passed.
int http_cgi_overdue(const http_context *context);
// Ends a program that still runs (SIGTERM, up to five seconds, SIGKILL).
void http_close_cgi(http_context *context);

// A line for a log about the request's program: the program's URL, then
// the text, with every control character shown as "%XX" as the other logs
// show them (a line stays one line).  The log thread puts the date and
// time in front.
std::string http_cgi_log_line(const http_context *context, std::string_view text);

// Reads the header lines at the start of the request's reply file.  1 when
// they ask for a local redirect (the file is then deleted and forgotten);
// -1 when they take more than HTTP_HEADER_MAX bytes (none is kept: the
// request is answered 500, the reason in the error log).
int http_reparse_output(http_context *context);
// One header line of program output; 1 for a local redirect.
int http_parse_output_header(http_context *context, const char *name, const char *value);
// Prepares the context for serving the URL a local redirect named: 0, or -1
// when the redirects of one request go round in circles.
int http_prepare_local_redirect(http_context *context);

// A web application reply held in memory: "HTTP/" and a whole response, or
// a header block (header lines, possibly none, ended by an empty line) and
// the body.  0, or -1 when the reply has no header block.
int http_reparse_body(http_context *context);

// Responses of the HTTP agent: the status table, the response header with
// its error page, content types, conditional requests, byte ranges and
// directory listings.  Everything here works on the request's http_context
// and writes into the caller's buffer; the agent sends what is built.
#pragma once

#include "server/web/http_request.h"

#include <cstddef>
#include <vector>

struct http_status {
    const char *code;
    const char *phrase;
};

// Status indexes not named by the request module.
enum {
    HTTP_INDEX_CREATED = 1,
    HTTP_INDEX_ACCEPTED = 2,
    HTTP_INDEX_NO_CONTENT = 3,
    HTTP_INDEX_PARTIAL_CONTENT = 4,
    HTTP_INDEX_MOVED = 5,
    HTTP_INDEX_METHOD = 7,
    HTTP_INDEX_NOT_MODIFIED = 8,
    HTTP_INDEX_UNAUTHORIZED = 10,
    HTTP_INDEX_PAYMENT_REQUIRED = 11,
    HTTP_INDEX_PRECONDITION = 14,
    // Past the indexes a web application may send: used by the agent only.
    HTTP_INDEX_RANGE_NOT_SATISFIABLE = 19,
    // Request line or header block over the server's limits.
    HTTP_INDEX_URI_TOO_LONG = 20,
    HTTP_INDEX_HEADERS_TOO_LARGE = 21,
    // A body that came too slowly.
    HTTP_INDEX_REQUEST_TIMEOUT = 22,
};

constexpr int HTTP_STATUS_COUNT = 23;
// Indexes above this one are errors: error page, connection closed.
constexpr int HTTP_LAST_SUCCESS_INDEX = 8;
extern const http_status http_status_table[HTTP_STATUS_COUNT];

// Work buffer size in which an error page body is composed.
constexpr std::size_t HTTP_ERROR_PAGE_MAX = 4096;
constexpr const char *HTTP_RANGE_BOUNDARY = "JXWEB_DELIVERS";

// One byte range to send, both ends inclusive and inside the file.
struct http_range {
    long start;
    long end;
};

// The ranges of a 206 reply: one range is sent with its own Content-range
// header, several as multipart/byteranges.
struct http_range_set {
    std::vector<http_range> ranges;
    long file_size;
};

// Writes the whole response header, and for an error page its body, for the
// context's status into buffer (size bytes, NUL included); ranges is used by
// 206 only.  Returns the length written (0 for a reply that carries its own
// header).  Output is cut at the buffer's size.
std::size_t http_format_header(http_context *context, char *buffer, std::size_t size,
                               const http_range_set *ranges = nullptr);
// Appends the error page (Content-length, Content-type, blank line, body) for
// the context's status; for statuses up to 8 the body is empty.  Returns the
// length appended.
std::size_t http_format_error_page(http_context *context, char *buffer, std::size_t size);

// Content type of the request's file by its extension.
const char *http_mime_type(const http_context *context);

// Conditional dates against the request's file: 1 (modified / unchanged, or
// no usable header) or 0.
int http_modified_since(const http_context *context, const char *header);
int http_unchanged_since(const http_context *context, const char *header);

// "Check-For-Conditional-Get".
enum http_conditional { HTTP_COND_OK, HTTP_COND_NOT_MODIFIED, HTTP_COND_PRECONDITION };
http_conditional http_check_conditional_get(const http_context *context);

// Reads a "bytes=" range list against a file of the given size.
enum http_range_result {
    HTTP_RANGE_NONE,          // no Range header, not "bytes=", or malformed: send the whole file
    HTTP_RANGE_OK,            // ranges filled, 206
    HTTP_RANGE_UNSATISFIABLE, // every range lies past the end: 416
};
// Most parts a range list may ask for before it is ignored.
constexpr std::size_t HTTP_RANGE_MAX_PARTS = 32;
// Room for one part header or the closing delimiter of a multipart reply.
constexpr std::size_t HTTP_RANGE_PART_HEADER_MAX = 512;
http_range_result http_parse_ranges(const char *header, long file_size, http_range_set *set);
// Bytes of the 206 body: the parts with their part headers and the closing
// delimiter for several ranges, the one range's bytes otherwise.
long http_range_body_length(const http_context *context, const http_range_set *set);
// The part header written before range i of a multipart reply ("" for a
// single range); returns its length.
std::size_t http_format_range_part(const http_context *context, const http_range_set *set, std::size_t i,
                                   char *buffer, std::size_t size);
// The closing delimiter after the last part ("" for a single range).
std::size_t http_format_range_footer(const http_range_set *set, char *buffer, std::size_t size);

// The name of a directory listing's file: the connection's socket number.
constexpr const char HTTP_LISTING_NAME[] = "tmp%05ld.htm";
// Writes the listing of the request's directory into HTTP_LISTING_NAME in
// server:temp-dir, which becomes the request's file and URL.  1, or 0 when the directory cannot be read or
// the listing cannot be written.
int http_directory_listing(http_context *context);
// "Make-Directory-Listing": listing allowed for this URL and written.
int http_make_directory_listing(http_context *context);

// HTTP helpers: URL decoding, query texts, Base64, HTTP dates and the
// address-permission test of webmasks.
#pragma once

#include "server/platform/jx_strtab.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Decodes every "%" followed by two hexadecimal digits in place; other
// percent signs stay.  Returns the decoded length (a decoded NUL byte ends
// the C text early; the length tells).
std::size_t jx_http_unescape(char *text);
// The reverse for a text kept on one line of a file: control bytes, DEL
// and "%" written as "%" and two hexadecimal digits.
std::string jx_http_escape_line(std::string_view text);

// Parses a query or form text into the table: a leading "&" is ignored,
// pairs are separated by "&" or ";", "+" is a space, "%" and two hex digits
// a byte (a decoded carriage return is dropped), each pair splits at its
// first "="; pairs without "=" are ignored and a repeated name keeps its
// last value.  Returns the number of pairs stored.
int jx_http_query_parse(jx_strtab *table, const char *query);
// The same for a text that need not end with a NUL (a body, read whole).
int jx_http_query_parse_text(jx_strtab *table, std::string_view query);
// The same in two steps: the decoded pairs in order, touching no server data
// (a worker may parse a large body), then their storing in the table.
using jx_http_pairs = std::vector<std::pair<std::string, std::string>>;
jx_http_pairs jx_http_query_pairs(std::string_view query);
void jx_http_pairs_store(jx_strtab *table, const jx_http_pairs &pairs);

// Base64 (RFC 2045).  Encode: a new text (caller frees with jx_free).
char *jx_base64_encode(const void *data, std::size_t size);
// Decode: line breaks and blanks are skipped; 1 with the bytes and their
// count (plus a terminating zero, so out_size must leave room for it), 0 for
// a character outside the alphabet, bad padding or a result too large.
int jx_base64_decode(const char *text, unsigned char *out, std::size_t out_size, std::size_t *decoded);

// The three date forms of HTTP/1.1, all in Greenwich time.
enum jx_http_date_form {
    JX_HTTP_DATE_RFC1123, // Sun, 06 Nov 1994 08:49:37 GMT
    JX_HTTP_DATE_RFC850,  // Sunday, 06-Nov-94 08:49:37 GMT
    JX_HTTP_DATE_ASCTIME, // Sun Nov  6 08:49:37 1994
};
constexpr std::size_t JX_HTTP_DATE_SIZE = 40;
// Writes the date into a buffer of JX_HTTP_DATE_SIZE bytes; returns it.
char *jx_http_date_format(std::time_t when, jx_http_date_form form, char *buffer);
// Reads a date in any of the three forms (RFC 850 two-digit years count as
// 19yy from 70, else 20yy).  1 with the time, 0 when it cannot be read.
int jx_http_date_parse(const char *text, std::time_t *when);

// Webmask permission test: patterns separated by blanks or commas, each an
// IPv4 address or the start of one ending in "*", "!" in front to deny;
// "*" alone permits everyone.  The first matching pattern decides; with no
// match the address is not permitted.
int jx_address_permitted(const char *address, const char *mask);

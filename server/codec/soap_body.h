// A SOAP body made safe for xmlrpc-epi before the library sees it: the one
// gate of the server's requests and the client's replies.
//
// The library parses with expat, which honours the body's declared
// encoding, and keeps what it read in fixed buffers and a tree it leaks
// when the parse fails.  So the body is first converted to UTF-8 by its
// encoding (a byte order mark, or the XML declaration: UTF-8, UTF-16 with
// or without a mark, ISO-8859-1, US-ASCII) and the declaration rewritten
// to say UTF-8; every bound below is then measured in the bytes the library
// will hold, and the library is handed exactly the text that was checked.
// A body the library would fail on (not well-formed, a document type, an
// encoding it cannot read or bytes that do not belong to the declared
// encoding) is refused here.
//
// Depends on expat only, so that server and client share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct soap_body_bounds {
    std::size_t max_bytes; // of the UTF-8 text, the declaration included
    int max_depth;         // nesting of elements
    long max_elements;
};

enum class soap_body_verdict {
    ok,
    too_large,        // more than max_bytes
    unknown_encoding, // an encoding the library cannot be given
    invalid_encoding, // bytes that are not of the declared encoding
    refused,          // a bound or a document type
    malformed,        // not well-formed XML
};

// The longest "arrayType" attribute value (any prefix) let through.  The
// library copies the part before '[' into a buffer of 30 bytes unchecked;
// real types ("xsd:string[12]", "xsd1:ContactObject[20]") are shorter.
constexpr std::size_t SOAP_BODY_MAX_ARRAY_TYPE = 29;

struct soap_body_result {
    soap_body_verdict verdict = soap_body_verdict::ok;
    // Why the body is refused, in a few words (none when ok or malformed).
    const char *refusal = nullptr;
    // The body as the library must read it: UTF-8, its declaration (if
    // any) naming UTF-8, no byte order mark.  Also kept when malformed,
    // the text the positions below refer to.
    std::string text;
    // Where expat stopped on a malformed body, its error code and words.
    int error = 0;
    unsigned long line = 0, column = 0;
    long index = -1;
    int count = 0;
    const char *description = nullptr;
};

soap_body_result soap_body_prepare(std::string_view body, const soap_body_bounds &bounds);

// The library's own fault code for a refusal: -32700 for a body that is not
// well-formed, -32701 for an encoding it does not read, -32702 for bytes
// not of the declared encoding, -32600 for a bound or a document type; 0
// when the body may be parsed.
int soap_body_fault_code(soap_body_verdict verdict);

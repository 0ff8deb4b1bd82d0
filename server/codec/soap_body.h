// The SOAP body gate: the one way a received SOAP body reaches xmlrpc-epi,
// for the server's requests and the client's replies.
//
// The library's own parser is not safe on hostile input: it leaks its tree
// when a parse fails or a vector turns into a scalar, copies array types
// into fixed buffers and follows the body's encoding its own way.  So the
// library never sees received bytes.  The body is parsed once with expat,
// which detects its encoding (a byte order mark, the declaration, or
// neither) and refuses encodings it does not know; the text the library is
// handed is then written from that parse's events: UTF-8 with one fixed
// declaration and no mark, element and type names canonical (resolved
// through their namespaces: "SOAP-ENV:", "SOAP-ENC:", "xsd:", "xsi:", other
// prefixes dropped), only the attributes the library reads (the type and
// the array type), text escaped.  Only the shape the service speaks is
// written: an envelope whose body holds one call of a known method (the
// server) or one reply (the client).  Every bound is measured on what is
// written.  Values the library reads at fixed places are checked first: a
// date ("xsd:timeInstant", also as the item type of what the library reads
// as an array: typed, and not as "xsd:struct") must
// be an ISO 8601 date and time that exists, with no zone (UTC), "Z" or an
// offset, and lie within what the library reads right (1970-01-01T00:00:00Z
// to 2038-01-19T03:14:07Z); it is written as that instant in UTC in the one
// form the library reads exactly ("20261211T09:30:00+00:00").  A
// "SOAP-ENC:base64" value must hold only base64 characters and white space;
// any other is refused.  A boolean
// whose text begins with 't' ("true") is written "1", which the library
// reads as a number.  Prefixes are looked up by name, so a body's cost does
// not grow with the declarations in scope, and the declarations themselves
// are bounded.
//
// Expat reads a start tag whole before it reports any of it: before expat
// sees the body, one linear scan of the received bytes measures each start
// tag (its bytes and its namespace declarations) and refuses the body at
// the first tag beyond the bounds.  The text is written into one block
// reserved for the body's size.
//
// Depends on expat only, so that server and client share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct soap_body_bounds {
    std::size_t max_bytes; // of the written text, the declaration included
    int max_depth;         // nesting of elements
    long max_elements;
    // Namespace declarations on one element, and in the whole body.
    int max_element_namespaces = 64;
    long max_namespaces = 25000;
    // The bytes of one start tag, as received (real ones are a few hundred).
    std::size_t max_tag_bytes = 64 * 1024;
};

// What the body must be.  A call: its method element's local name must be
// one that is_method accepts (the server passes its method table; a name
// the library would take for a reply never is).  A reply: one response
// element ("...Response") holding at most one value, or one fault.
struct soap_body_shape {
    bool reply = false;
    bool (*is_method)(std::string_view name) = nullptr;
};

enum class soap_body_verdict {
    ok,
    too_large,        // more than max_bytes
    unknown_encoding, // an encoding expat does not know
    invalid_encoding, // bytes or a declaration that do not fit the encoding
    refused,          // a bound, a document type or a shape not taken
    malformed,        // not well-formed XML (or its namespaces)
    unknown_method,   // a well-formed call of a method the service lacks
    must_understand,  // a header entry for this receiver that demands to be understood
};

// The fault code a receiver answers a header entry with that carries
// mustUnderstand="1" and is meant for it (no actor, or the next one): the
// service understands none.  Other header entries are ignored; the library
// never sees the Header.
constexpr const char *SOAP_BODY_MUST_UNDERSTAND = "SOAP-ENV:MustUnderstand";

// The longest array type ("SOAP-ENC:arrayType", as written) let through.
// The library copies it into a buffer of 30 bytes unchecked; real types
// ("xsd:string[12]", "ContactObject[20]") are shorter.
constexpr std::size_t SOAP_BODY_MAX_ARRAY_TYPE = 29;

// The element the client's reply value is written in: a call of this name,
// since the library leaks the head of a reply holding one scalar value.
constexpr const char *SOAP_BODY_REPLY_ELEMENT = "reply";

// What the gate did for one body, for the tests that prove its cost grows
// with the body's size only.
struct soap_body_counts {
    long scanned = 0;         // units of the received bytes the scan looked at
    long start_tags = 0;      // start tags it measured
    long declarations = 0;    // namespace declarations expat reported
    long lookups = 0;         // prefixes looked up
    long probes = 0;          // declarations compared in those look-ups
    std::size_t reserved = 0; // bytes reserved for the text, at once
    int regrowths = 0;        // times the text outgrew its block
};

struct soap_body_result {
    soap_body_verdict verdict = soap_body_verdict::ok;
    // Why the body is refused, in a few words (none when ok or malformed).
    const char *refusal = nullptr;
    // The text the library may parse (ok only): a SOAP-ENV:Envelope with
    // one SOAP-ENV:Body holding the call element (the method's local name)
    // or, for a reply, the element SOAP_BODY_REPLY_ELEMENT or a
    // SOAP-ENV:Fault.
    std::string text;
    // The call's method (local name), also when unknown_method; for a reply
    // the response element's local name, or "Fault".
    std::string method;
    // The call's parameters, or the reply's values (0 or 1); a fault's
    // members.  The library leaks a call element without any: such a body
    // is answered without it (text is then empty).
    int values = 0;
    bool fault = false;
    // Where expat stopped on a malformed body (positions in the received
    // bytes), its error code and words.
    int error = 0;
    unsigned long line = 0, column = 0;
    long index = -1;
    int count = 0;
    const char *description = nullptr;
    soap_body_counts counts;
};

soap_body_result soap_body_prepare(std::string_view body, const soap_body_bounds &bounds,
                                   const soap_body_shape &shape);

// The library's own fault code for a refusal: -32700 for a body that is not
// well-formed, -32701 for an encoding it does not read, -32702 for bytes
// not of the declared encoding (or a UTF-8 mark before another declared
// encoding), -32600 for a bound, a document type, a shape or a value not
// taken (and for must_understand, whose fault is SOAP_BODY_MUST_UNDERSTAND),
// -32601 for an unknown method; 0 when the body may be parsed.
int soap_body_fault_code(soap_body_verdict verdict);

// The SOAP body gate: one namespace-aware expat parse of the received
// bytes, whose events write the text the library gets.
#include "server/codec/soap_body.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include <expat.h>
#include <strings.h>

namespace
{

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view kActorNext = "http://schemas.xmlsoap.org/soap/actor/next";
constexpr std::string_view kSchemaNs[] = {"http://www.w3.org/1999/XMLSchema",
                                          "http://www.w3.org/2000/10/XMLSchema",
                                          "http://www.w3.org/2001/XMLSchema"};
constexpr std::string_view kInstanceNs[] = {"http://www.w3.org/1999/XMLSchema-instance",
                                            "http://www.w3.org/2000/10/XMLSchema-instance",
                                            "http://www.w3.org/2001/XMLSchema-instance"};

constexpr const char *kTooManyOnOneElement = "too many namespace declarations on one element";

// Between a namespace and a local name in expat's names: no name character,
// so the last one splits them.
constexpr char kSeparator = '|';

constexpr const char *kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"><SOAP-ENV:Body>";
constexpr const char *kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

bool is_schema(std::string_view ns)
{
    for (std::string_view s : kSchemaNs)
        if (ns == s)
            return true;
    return false;
}

bool is_instance(std::string_view ns)
{
    for (std::string_view s : kInstanceNs)
        if (ns == s)
            return true;
    return false;
}

// The canonical prefix of a namespace the library knows by its prefix, or
// none.
const char *canonical_prefix(std::string_view ns)
{
    if (is_schema(ns))
        return "xsd:";
    if (is_instance(ns))
        return "xsi:";
    if (ns == kEncodingNs)
        return "SOAP-ENC:";
    return nullptr;
}

struct expanded {
    std::string_view ns, local;
};

expanded split_name(const XML_Char *name)
{
    const std::string_view text = name;
    const std::size_t at = text.rfind(kSeparator);
    if (at == std::string_view::npos)
        return {{}, text};
    return {text.substr(0, at), text.substr(at + 1)};
}

// "esponse" anywhere, in any case: the library takes such a call for a
// reply (by "esponse", or by "response" in any case where it is built so).
bool names_a_reply(std::string_view name)
{
    constexpr std::string_view word = "esponse";
    for (std::size_t i = 0; i + word.size() <= name.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && (name[i + k] | 0x20) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// Markup escaped; in an attribute value also the white space a parser
// would turn into spaces, so the library reads the value as written.  The
// runs between them are appended whole; the writing ends once the text is
// longer than limit (its bound: such a body is refused).
void append_escaped(std::string &out, std::string_view text, bool attribute = false,
                    std::size_t limit = std::string::npos)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char *entity = nullptr;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\r': // kept as sent, not turned into a line feed
            entity = "&#13;";
            break;
        case '\n':
            entity = attribute ? "&#10;" : nullptr;
            break;
        case '\t':
            entity = attribute ? "&#9;" : nullptr;
            break;
        default:
            break;
        }
        if (!entity)
            continue;
        out.append(text.data() + run, i - run);
        out += entity;
        run = i + 1;
        if (out.size() > limit)
            return;
    }
    out.append(text.data() + run, text.size() - run);
}

// What the library reads from a scalar value's text at fixed places.
enum class scalar { any, date, base64, boolean };

// By the type as written (the library compares it as text; it reads
// "xsd:dateTime" as no value at all).
scalar scalar_of(std::string_view type)
{
    if (type == "xsd:timeInstant")
        return scalar::date;
    if (type == "SOAP-ENC:base64")
        return scalar::base64;
    if (type == "xsd:boolean")
        return scalar::boolean;
    return scalar::any;
}

// A date as received: ISO 8601 with or without its dashes, "T", the time
// with its colons, then no zone (UTC), "Z", or an offset "+HH:MM", "-HH:MM",
// "+HHMM", "-HHMM" of at most 14 hours.  Nothing else (fractions, the basic
// time form, white space, no text at all) is taken, nor a day the calendar
// lacks (30 February), hour 24 or a leap second.
enum class date_reading { ok, form, no_such_day, range };

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
long long days_from_civil(int year, int month, int day)
{
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long of_era = year - era * 400;
    const long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long days = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + days - 719468;
}

bool leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The library reads a date at fixed places of its text: "YYYYMMDDTHH:MM:SS"
// and then always bytes 18 to 22 for a zone, past the end of a shorter
// text; it drops every '-' into a buffer it does not end (so that the bytes
// left there are read), and it applies no zone it reads.  Its sum of days
// truncates leap days before 1970 and its seconds are 32 bits.  So it is
// handed every date in the one form it reads exactly, the instant in UTC
// with a zone that changes nothing: "20261211T09:30:00+00:00".  The range
// is where it reads that form as the right second: 1970-01-01T00:00:00Z to
// 2038-01-19T03:14:07Z.
constexpr std::size_t kLibraryDateSize = 23;
constexpr long long kLibraryFirstSecond = 0, kLibraryLastSecond = 2147483647LL;

date_reading read_date(std::string_view text, std::string *written)
{
    std::size_t at = 0;
    const auto number = [&](int digits, int low, int high, int *out) {
        int n = 0;
        for (int i = 0; i < digits; ++i, ++at) {
            if (at >= text.size() || text[at] < '0' || text[at] > '9')
                return false;
            n = n * 10 + (text[at] - '0');
        }
        *out = n;
        return n >= low && n <= high;
    };
    const auto literal = [&](char c) {
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!number(4, 0, 9999, &year))
        return date_reading::form;
    const bool dashes = literal('-');
    if (!number(2, 1, 12, &month) || (dashes && !literal('-')) || !number(2, 1, 31, &day) || !literal('T') ||
        !number(2, 0, 23, &hour) || !literal(':') || !number(2, 0, 59, &minute) || !literal(':') ||
        !number(2, 0, 59, &second))
        return date_reading::form;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > kMonthDays[month - 1] + (month == 2 && leap_year(year)))
        return date_reading::no_such_day;
    int offset = 0; // minutes east of UTC
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '+' ? 1 : -1;
        int hours, minutes;
        if (!number(2, 0, 14, &hours))
            return date_reading::form;
        literal(':');
        if (!number(2, 0, 59, &minutes) || hours * 60 + minutes > 14 * 60)
            return date_reading::form;
        offset = sign * (hours * 60 + minutes);
    } else if (at < text.size()) {
        literal('Z');
    }
    if (at != text.size())
        return date_reading::form;
    const long long seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset * 60LL;
    if (seconds < kLibraryFirstSecond || seconds > kLibraryLastSecond)
        return date_reading::range;
    // The instant in UTC: within the range, the civil date of its day.
    const long long days = seconds / 86400, of_day = seconds % 86400;
    const long long z = days + 719468, era = z / 146097, of_era = z - era * 146097;
    const long long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const long long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long mp = (5 * of_year + 2) / 153;
    const int utc_day = static_cast<int>(of_year - (153 * mp + 2) / 5 + 1);
    const int utc_month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int utc_year = static_cast<int>(year_of_era + era * 400 + (utc_month <= 2));
    char out[32];
    const int n = std::snprintf(out, sizeof out, "%04d%02d%02dT%02d:%02d:%02d+00:00", utc_year, utc_month,
                                utc_day, static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                                static_cast<int>(of_day % 60));
    if (n != static_cast<int>(kLibraryDateSize))
        return date_reading::range;
    written->assign(out, kLibraryDateSize);
    return date_reading::ok;
}

// The library's decoder indexes its table with each byte, signed.
bool is_base64_text(std::string_view text)
{
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9', letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (!digit && !letter && c != '+' && c != '/' && c != '=' && c != ' ' && c != '\t' && c != '\r' &&
            c != '\n')
            return false;
    }
    return true;
}

enum class role { envelope, header, header_entry, body, call, value };

// A boolean's text, as far as the library's reading goes: the text begins
// with 't' (written "1"), or it does not (written as sent).
enum class truth { undecided, written_one, as_sent };

// Longest date text kept for its check; a longer one is not a date.
constexpr std::size_t kMaxDateText = 32;

// The declarations in scope, innermost last (they end in the reverse
// order), and each prefix's innermost one by name: a look-up costs the
// same however many are in scope.
struct namespace_scope {
    struct declaration {
        std::string prefix, uri;
        long shadowed; // the prefix's declaration this one hides, or -1
    };
    std::deque<declaration> declarations; // stable: the index keys point into it
    std::unordered_map<std::string_view, long> innermost;

    void push(std::string_view prefix, std::string_view uri)
    {
        declarations.push_back({std::string(prefix), std::string(uri), -1});
        declaration &added = declarations.back();
        const long index = static_cast<long>(declarations.size()) - 1;
        const auto [at, inserted] = innermost.try_emplace(added.prefix, index);
        if (!inserted) {
            added.shadowed = at->second;
            at->second = index;
        }
    }
    void pop()
    {
        const declaration &last = declarations.back();
        if (last.shadowed < 0)
            innermost.erase(last.prefix);
        else
            innermost[last.prefix] = last.shadowed;
        declarations.pop_back();
    }
    const std::string *find(std::string_view prefix, soap_body_counts *counts) const
    {
        ++counts->lookups;
        counts->probes += static_cast<long>(innermost.bucket_size(innermost.bucket(prefix)));
        const auto at = innermost.find(prefix);
        return at == innermost.end() ? nullptr : &declarations[static_cast<std::size_t>(at->second)].uri;
    }
};

struct writer {
    XML_Parser parser = nullptr;
    const soap_body_bounds *bounds = nullptr;
    const soap_body_shape *shape = nullptr;
    soap_body_result *result = nullptr;
    const char *refusal = nullptr;
    soap_body_verdict verdict = soap_body_verdict::refused; // of the refusal
    bool stopped = false;                                   // by a bound or a document type
    bool utf8_mark = false;                                 // the body starts with one
    int depth = 0;
    int element_namespaces = 0; // declared since the last start tag
    long namespaces = 0;
    bool unknown_method = false;
    long elements = 0;
    bool have_header = false, have_body = false, have_call = false;
    std::string &out;
    // Open elements: their role and the name written for their end tag; for
    // a value what its text must be (read), what its items' must be (items,
    // by an array type), whether it holds elements, and a date's text.
    struct open {
        open(role kind_, std::string name_) : kind(kind_), name(std::move(name_)) {}
        role kind;
        std::string name;
        scalar read = scalar::any;
        scalar items = scalar::any;
        bool compound = false;
        bool unreadable = false;
        truth boolean = truth::undecided;
        std::string date;
    };
    std::vector<open> stack;
    namespace_scope scope;
    std::size_t capacity = 0; // of the text's block, to count its regrowths

    explicit writer(std::string &text) : out(text) {}
};

// A shape the service does not speak: nothing more is written, but the
// parse goes on, so that a body that is not well-formed is told as such.
void refuse(writer *w, const char *why, soap_body_verdict verdict = soap_body_verdict::refused)
{
    if (!w->refusal) {
        w->refusal = why;
        w->verdict = verdict;
    }
}

// A bound or a document type: the parse ends here.
void stop(writer *w, const char *why, soap_body_verdict verdict = soap_body_verdict::refused)
{
    refuse(w, why, verdict);
    w->stopped = true;
    XML_StopParser(w->parser, XML_FALSE);
}

bool writing(const writer *w)
{
    return !w->unknown_method && !w->refusal;
}

void check_size(writer *w)
{
    if (w->out.capacity() != w->capacity) {
        w->capacity = w->out.capacity();
        ++w->result->counts.regrowths;
    }
    if (w->out.size() > w->bounds->max_bytes)
        stop(w, "request too large", soap_body_verdict::too_large);
}

// The namespace a prefix of an attribute value stands for; false when it
// is not declared.
bool resolve_prefix(const writer *w, std::string_view prefix, std::string_view *ns)
{
    const std::string *uri = w->scope.find(prefix, &w->result->counts);
    if (!uri)
        return false;
    *ns = *uri;
    return true;
}

// A type named in an attribute value ("xsd:int"): in a namespace the
// library knows by its prefix, written with that prefix; any other (the
// server's own "xsd1:ContactObject", whose prefix it never declares) as
// sent, which is how the library has always read it.  A type it does not
// know makes an empty value or a plain struct.
std::string canonical_type(const writer *w, std::string_view qname)
{
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos)
        return std::string(qname);
    std::string_view ns;
    const char *canonical = resolve_prefix(w, qname.substr(0, colon), &ns) ? canonical_prefix(ns) : nullptr;
    if (!canonical)
        return std::string(qname);
    return std::string(canonical) + std::string(qname.substr(colon + 1));
}

// Declarations come before the start tag that holds them.
void XMLCALL on_namespace_start(void *data, const XML_Char *prefix, const XML_Char *uri)
{
    auto *w = static_cast<writer *>(data);
    if (w->stopped)
        return; // expat reports the rest of the start tag's declarations
    // The scan before the parse refuses a start tag of more already; the
    // body's declarations in all are counted here.
    if (++w->element_namespaces > w->bounds->max_element_namespaces) {
        stop(w, kTooManyOnOneElement);
        return;
    }
    if (++w->namespaces > w->bounds->max_namespaces) {
        stop(w, "too many namespace declarations");
        return;
    }
    ++w->result->counts.declarations;
    w->scope.push(prefix ? prefix : "", uri ? uri : "");
}

// Expat ends an element's declarations last first, after its children's.
void XMLCALL on_namespace_end(void *data, const XML_Char *)
{
    auto *w = static_cast<writer *>(data);
    if (!w->scope.declarations.empty())
        w->scope.pop();
}

// A UTF-8 mark says the bytes are UTF-8: a declaration of another encoding
// contradicts it (expat would read the bytes as the declaration says).
void XMLCALL on_declaration(void *data, const XML_Char *, const XML_Char *encoding, int)
{
    auto *w = static_cast<writer *>(data);
    if (w->utf8_mark && encoding && strcasecmp(encoding, "UTF-8") != 0)
        stop(w, "encoding differs from the byte order mark", soap_body_verdict::invalid_encoding);
}

// SOAP 1.1, 4.2.3: a header entry meant for this receiver (no actor, or
// the next one) that carries mustUnderstand="1" gets the MustUnderstand
// fault; any other entry is ignored.
void start_header_entry(writer *w, const XML_Char **attributes)
{
    bool must = false, for_us = true;
    for (int i = 0; attributes[i]; i += 2) {
        const expanded key = split_name(attributes[i]);
        if (key.ns != kEnvelopeNs)
            continue;
        if (key.local == "mustUnderstand")
            must = std::string_view(attributes[i + 1]) == "1";
        else if (key.local == "actor")
            for_us = std::string_view(attributes[i + 1]) == kActorNext;
    }
    if (must && for_us)
        refuse(w, "header entry not understood", soap_body_verdict::must_understand);
    w->stack.push_back({role::header_entry, {}});
}

// A value element: its canonical name, the type and array type the library
// reads (other attributes are of no use to it), its start tag written.
void start_value(writer *w, expanded name, const XML_Char **attributes)
{
    // The library types an element named after a type by its name; any
    // other element is named by its local name (a member's name).
    const char *prefix = canonical_prefix(name.ns);
    if (prefix && std::strcmp(prefix, "xsi:") == 0)
        prefix = nullptr;
    const std::string written = std::string(prefix ? prefix : "") + std::string(name.local);
    std::string type, array_type;
    bool have_type = false, have_array_type = false;
    for (int i = 0; attributes[i]; i += 2) {
        const expanded key = split_name(attributes[i]);
        const std::string_view value = attributes[i + 1];
        if (is_instance(key.ns) && key.local == "type") {
            if (have_type) {
                refuse(w, "attribute repeated");
                return;
            }
            have_type = true;
            type = canonical_type(w, value);
        } else if (key.ns == kEncodingNs && key.local == "arrayType") {
            if (have_array_type) {
                refuse(w, "attribute repeated");
                return;
            }
            have_array_type = true;
            // "type[n]", dimensions as the library ignores them, but digits.
            const std::size_t bracket = value.find('[');
            const std::string_view dims = bracket == std::string_view::npos ? "" : value.substr(bracket);
            if (dims.empty() || dims.back() != ']' ||
                dims.find_first_not_of("0123456789,[] ") != std::string_view::npos) {
                refuse(w, "array type not taken");
                return;
            }
            array_type = canonical_type(w, value.substr(0, bracket)) + std::string(dims);
            if (array_type.size() > SOAP_BODY_MAX_ARRAY_TYPE) {
                refuse(w, "array type too long");
                return;
            }
        }
    }
    // The library types a scalar by its type attribute, else by its name,
    // else by its array's item type.
    writer::open value{role::value, written};
    writer::open &parent = w->stack.back();
    if (have_type)
        value.read = scalar_of(type);
    else if (prefix)
        value.read = scalar_of(written);
    else if (parent.kind == role::value)
        value.read = parent.items;
    // Its items take the array type's item type only where the library
    // reads it as an array: typed, not as a struct.  Untyped or
    // "xsd:struct", it is a struct whose untyped items are strings.
    const bool typed = have_type || prefix;
    if (have_array_type && typed && (have_type ? type : written) != "xsd:struct")
        value.items = scalar_of(std::string_view(array_type).substr(0, array_type.find('[')));
    parent.compound = true;
    w->stack.push_back(std::move(value));
    if (!writing(w))
        return;
    w->out += '<';
    w->out += written;
    if (have_type) {
        w->out += " xsi:type=\"";
        append_escaped(w->out, type, true);
        w->out += '"';
    }
    if (have_array_type) {
        w->out += " SOAP-ENC:arrayType=\"";
        append_escaped(w->out, array_type, true);
        w->out += '"';
    }
    w->out += '>';
    check_size(w);
}

void XMLCALL on_start(void *data, const XML_Char *raw_name, const XML_Char **attributes)
{
    auto *w = static_cast<writer *>(data);
    w->element_namespaces = 0;
    if (++w->depth > w->bounds->max_depth) {
        stop(w, "elements nested too deep");
        return;
    }
    if (++w->elements > w->bounds->max_elements) {
        stop(w, "too many elements");
        return;
    }
    if (w->refusal)
        return;
    const expanded name = split_name(raw_name);
    const bool envelope_ns = name.ns == kEnvelopeNs;
    if (w->stack.empty()) {
        if (!envelope_ns || name.local != "Envelope") {
            refuse(w, "not a SOAP envelope");
            return;
        }
        w->stack.push_back({role::envelope, {}});
        return;
    }
    const role parent = w->stack.back().kind;
    switch (parent) {
    case role::envelope:
        if (envelope_ns && name.local == "Header" && !w->have_header && !w->have_body) {
            w->have_header = true;
            w->stack.push_back({role::header, {}});
        } else if (envelope_ns && name.local == "Body" && !w->have_body) {
            w->have_body = true;
            w->stack.push_back({role::body, {}});
        } else {
            refuse(w, "not a SOAP envelope");
        }
        return;
    case role::header:
        start_header_entry(w, attributes);
        return;
    case role::header_entry:
        w->stack.push_back({role::header_entry, {}});
        return;
    case role::body:
        if (w->have_call) {
            refuse(w, w->shape->reply ? "more than one reply" : "more than one call");
            return;
        }
        w->have_call = true;
        w->result->method = std::string(name.local);
        if (w->shape->reply) {
            if (envelope_ns && name.local == "Fault") {
                w->result->fault = true;
                w->stack.push_back({role::call, "SOAP-ENV:Fault"});
            } else if (name.local.size() > 8 && name.local.substr(name.local.size() - 8) == "Response") {
                w->stack.push_back({role::call, SOAP_BODY_REPLY_ELEMENT});
            } else {
                refuse(w, "not a reply");
                return;
            }
        } else {
            if (names_a_reply(name.local)) {
                refuse(w, "a reply where a call belongs");
                return;
            }
            if (!w->shape->is_method || !w->shape->is_method(name.local))
                w->unknown_method = true; // parsed on: a broken body is told as such
            w->stack.push_back({role::call, std::string(name.local)});
        }
        if (writing(w)) {
            w->out += '<';
            w->out += w->stack.back().name;
            w->out += '>';
        }
        return;
    case role::call:
        ++w->result->values;
        if (w->shape->reply && !w->result->fault && w->result->values > 1) {
            refuse(w, "reply of more than one value");
            return;
        }
        start_value(w, name, attributes);
        return;
    case role::value:
        start_value(w, name, attributes);
        return;
    }
}

void XMLCALL on_end(void *data, const XML_Char *)
{
    auto *w = static_cast<writer *>(data);
    --w->depth;
    if (w->refusal || w->stack.empty())
        return;
    const writer::open top = std::move(w->stack.back());
    w->stack.pop_back();
    std::string date_text; // a date as the library is handed it
    if (top.kind == role::value && !top.compound) {
        if (top.read == scalar::date) {
            const date_reading reading =
                top.unreadable ? date_reading::form : read_date(top.date, &date_text);
            if (reading != date_reading::ok) {
                refuse(w, reading == date_reading::form          ? "date not in ISO 8601 form"
                          : reading == date_reading::no_such_day ? "date names no such day"
                                                                 : "date out of range");
                return;
            }
        }
        if (top.read == scalar::base64 && top.unreadable) {
            refuse(w, "base64 value holds other characters");
            return;
        }
    }
    if ((top.kind != role::call && top.kind != role::value) || !writing(w))
        return;
    w->out += date_text;
    w->out += "</";
    w->out += top.name;
    w->out += '>';
    check_size(w);
}

// Text only inside values: the library reads no other, and text beside the
// call element is what makes it leak.
void XMLCALL on_text(void *data, const XML_Char *text, int length)
{
    auto *w = static_cast<writer *>(data);
    if (w->stack.empty() || w->stack.back().kind != role::value || !writing(w))
        return;
    std::string_view piece(text, static_cast<std::size_t>(length));
    writer::open &value = w->stack.back();
    if (value.read == scalar::boolean && value.boolean != truth::as_sent) {
        // The library reads the number at the start of the text: "true"
        // would be false.  The white space before it is kept.
        if (value.boolean == truth::written_one)
            return;
        const std::size_t first = piece.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos) {
            value.boolean = piece[first] == 't' ? truth::written_one : truth::as_sent;
            if (value.boolean == truth::written_one) {
                append_escaped(w->out, piece.substr(0, first));
                w->out += '1';
                check_size(w);
                return;
            }
        }
    } else if (value.read == scalar::date) {
        // Written when it ends, as the library reads it; the text of a
        // compound value is of no use to the library.
        if (value.date.size() + piece.size() > kMaxDateText)
            value.unreadable = true;
        else
            value.date += piece;
        return;
    } else if (value.read == scalar::base64 && !is_base64_text(piece)) {
        value.unreadable = true;
    }
    append_escaped(w->out, piece, false, w->bounds->max_bytes);
    check_size(w);
}

// A SOAP body has no use for a document type, and its entities are how a
// few hundred bytes become megabytes: the parse ends at its declaration.
void XMLCALL on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    stop(static_cast<writer *>(data), "document type not allowed");
}

// The received bytes as expat reads them, unit by unit: bytes, or UTF-16
// code units when a byte order mark says so or, as expat detects it, a
// zero byte comes first (big-endian) or second (little-endian).  Markup is
// ASCII in each, and no unit of another character equals an ASCII one.
class body_units
{
  public:
    body_units(std::string_view body, soap_body_counts *counts)
        : bytes_(reinterpret_cast<const unsigned char *>(body.data())), counts_(counts)
    {
        const std::size_t n = body.size();
        if (n >= 2 && ((bytes_[0] == 0xFE && bytes_[1] == 0xFF) || bytes_[0] == 0))
            width_ = 2, big_endian_ = true;
        else if (n >= 2 && ((bytes_[0] == 0xFF && bytes_[1] == 0xFE) || bytes_[1] == 0))
            width_ = 2;
        size_ = n / width_;
    }
    std::size_t size() const { return size_; }
    std::size_t width() const { return width_; }
    unsigned operator[](std::size_t i) const
    {
        if (width_ == 1)
            return bytes_[i];
        const unsigned a = bytes_[2 * i], b = bytes_[2 * i + 1];
        return big_endian_ ? (a << 8 | b) : (b << 8 | a);
    }
    // The first unit c at or after from, or size(); the units passed are
    // counted as looked at.
    std::size_t find(unsigned c, std::size_t from) const
    {
        std::size_t at = from;
        if (width_ == 1) {
            const void *hit =
                from < size_ ? std::memchr(bytes_ + from, static_cast<int>(c), size_ - from) : nullptr;
            at = hit ? static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - bytes_) : size_;
        } else {
            while (at < size_ && (*this)[at] != c)
                ++at;
        }
        counts_->scanned += static_cast<long>(std::min(at + 1, size_) - std::min(from, size_));
        return at;
    }
    bool matches(std::size_t at, std::string_view text) const
    {
        if (at > size_ || size_ - at < text.size())
            return false;
        for (std::size_t k = 0; k < text.size(); ++k)
            if ((*this)[at + k] != static_cast<unsigned char>(text[k]))
                return false;
        return true;
    }
    // Past the end of a construct that closes with text ("-->"), or size().
    std::size_t past(std::string_view text, std::size_t from) const
    {
        for (std::size_t at = find('>', from); at < size_; at = find('>', at + 1))
            if (at + 1 >= from + text.size() && matches(at + 1 - text.size(), text))
                return at + 1;
        return size_;
    }
    soap_body_counts *counts() const { return counts_; }

  private:
    const unsigned char *bytes_;
    soap_body_counts *counts_;
    std::size_t size_ = 0;
    std::size_t width_ = 1;
    bool big_endian_ = false;
};

bool is_space(unsigned c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Measures the start tag whose '<' is at open: the refusal when it is beyond
// the bounds, else none; *end gets the unit after its '>' (or size()).
const char *measure_start_tag(const body_units &u, std::size_t open, const soap_body_bounds &bounds,
                              std::size_t *end)
{
    ++u.counts()->start_tags;
    const std::size_t most = std::max<std::size_t>(bounds.max_tag_bytes / u.width(), 1);
    int declarations = 0;
    std::size_t name = open + 1; // where the name being read begins
    bool after_space = false;
    unsigned quote = 0;
    for (std::size_t at = open + 1; at < u.size(); ++at) {
        ++u.counts()->scanned;
        if (at - open + 1 > most)
            return "start tag too long";
        const unsigned c = u[at];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '>') {
            *end = at + 1;
            return nullptr;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            // "xmlns" or "xmlns:p" before it declares a namespace.
            const bool declaration = at - name >= 5 && u.matches(name, "xmlns") &&
                                     (u[name + 5] == ':' || u[name + 5] == '=' || is_space(u[name + 5]));
            if (declaration && ++declarations > bounds.max_element_namespaces)
                return kTooManyOnOneElement;
        } else if (is_space(c)) {
            after_space = true;
        } else if (after_space) {
            name = at;
            after_space = false;
        }
    }
    *end = u.size();
    return nullptr;
}

// One pass over the received bytes before expat reads them: each start tag
// is measured, comments, processing instructions, sections of character
// data and end tags skipped; the scan ends at a document type, which the
// parse refuses at its start.  The refusal, or none.
const char *scan_start_tags(std::string_view body, const soap_body_bounds &bounds, soap_body_counts *counts)
{
    const body_units u(body, counts);
    std::size_t at = 0;
    while ((at = u.find('<', at)) < u.size()) {
        const std::size_t open = at;
        if (u.matches(open + 1, "/")) {
            at = u.find('>', open + 1) + 1;
        } else if (u.matches(open + 1, "?")) {
            at = u.past("?>", open + 2);
        } else if (u.matches(open + 1, "!--")) {
            at = u.past("-->", open + 4);
        } else if (u.matches(open + 1, "![CDATA[")) {
            at = u.past("]]>", open + 9);
        } else if (u.matches(open + 1, "!")) {
            return nullptr;
        } else if (const char *why = measure_start_tag(u, open, bounds, &at)) {
            return why;
        }
    }
    return nullptr;
}

soap_body_result refusal(soap_body_verdict verdict, const char *why)
{
    soap_body_result result;
    result.verdict = verdict;
    result.refusal = why;
    return result;
}

} // namespace

soap_body_result soap_body_prepare(std::string_view body, const soap_body_bounds &bounds,
                                   const soap_body_shape &shape)
{
    // UTF-16 of ASCII text halves once written; anything longer than twice
    // the bound cannot fit and is refused before it is parsed.
    if (body.size() > 2 * bounds.max_bytes + 4)
        return refusal(soap_body_verdict::too_large, "request too large");

    soap_body_result result;
    if (const char *why = scan_start_tags(body, bounds, &result.counts)) {
        result.verdict = soap_body_verdict::refused;
        result.refusal = why;
        return result;
    }
    writer w(result.text);
    w.bounds = &bounds;
    w.shape = &shape;
    w.result = &result;
    // No encoding given: expat detects it by the rules of XML,
    // and without an unknown-encoding handler refuses any it does not know.
    w.parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!w.parser)
        return refusal(soap_body_verdict::refused, "out of memory");
    XML_SetUserData(w.parser, &w);
    XML_SetElementHandler(w.parser, on_start, on_end);
    XML_SetCharacterDataHandler(w.parser, on_text);
    XML_SetNamespaceDeclHandler(w.parser, on_namespace_start, on_namespace_end);
    XML_SetStartDoctypeDeclHandler(w.parser, on_doctype);
    XML_SetXmlDeclHandler(w.parser, on_declaration);
    w.utf8_mark = body.substr(0, 3) == "\xEF\xBB\xBF";
    // One block for the text: what is written is rarely longer than what
    // was received (a body that grows past it only regrows the block), and
    // never longer than the bound.
    const std::size_t frame = std::strlen(kHead) + std::strlen(kTail);
    result.text.reserve(std::min(body.size(), bounds.max_bytes) + frame + 1);
    result.counts.reserved = result.text.capacity();
    w.capacity = result.text.capacity();
    result.text = kHead;
    const XML_Status status = XML_Parse(w.parser, body.data(), static_cast<int>(body.size()), 1);
    if (status == XML_STATUS_ERROR && !w.stopped) {
        const XML_Error code = XML_GetErrorCode(w.parser);
        if (code == XML_ERROR_UNKNOWN_ENCODING) {
            result.verdict = soap_body_verdict::unknown_encoding;
            result.refusal = "encoding not supported";
        } else if (code == XML_ERROR_INCORRECT_ENCODING) {
            result.verdict = soap_body_verdict::invalid_encoding;
            result.refusal = "encoding differs from the bytes";
        } else {
            result.verdict = soap_body_verdict::malformed;
            result.line = XML_GetCurrentLineNumber(w.parser);
            result.column = XML_GetCurrentColumnNumber(w.parser);
            result.index = static_cast<long>(XML_GetCurrentByteIndex(w.parser));
            result.count = XML_GetCurrentByteCount(w.parser);
            result.error = static_cast<int>(code);
            result.description = XML_ErrorString(code);
        }
    } else if (w.refusal) {
        result.verdict = w.verdict;
        result.refusal = w.refusal;
    } else if (!w.have_body) {
        result.verdict = soap_body_verdict::refused;
        result.refusal = "no SOAP body";
    } else if (!w.have_call) {
        result.verdict = soap_body_verdict::refused;
        result.refusal = shape.reply ? "no reply" : "no call";
    } else if (w.unknown_method) {
        result.verdict = soap_body_verdict::unknown_method;
        result.refusal = "method not found";
    } else if (result.fault && result.values == 0) {
        // A fault of no members would leak like an empty call; it says nothing.
        result.verdict = soap_body_verdict::refused;
        result.refusal = "empty fault";
    }
    XML_ParserFree(w.parser);
    if (result.verdict == soap_body_verdict::ok && result.values > 0) {
        result.text += kTail;
        if (result.text.size() > bounds.max_bytes) {
            result.verdict = soap_body_verdict::too_large;
            result.refusal = "request too large";
        }
    }
    if (result.verdict != soap_body_verdict::ok || result.values == 0) {
        result.text.clear();
        result.text.shrink_to_fit();
    }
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
    case soap_body_verdict::unknown_method:
        return -32601;
    case soap_body_verdict::too_large:
    case soap_body_verdict::refused:
    case soap_body_verdict::must_understand:
        break;
    }
    return -32600;
}

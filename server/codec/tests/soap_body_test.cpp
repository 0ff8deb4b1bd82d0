// Tests the SOAP body gate: every encoding expat reads becomes the same
// written text; the hostile shapes (second byte order marks, UTF-16 the old
// gate did not take for UTF-16, calls named like replies, the library's
// other dialects, headers, unknown types, long array types) are refused;
// and every body the gate takes parses in xmlrpc-epi without an error (a
// leak would fail the test under LeakSanitizer).
#include "server/codec/soap_body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <xmlrpc.h>

namespace
{

// The first three bounds are the written text's size in bytes, the depth of nesting and the number
// of elements. They are kept small so that the bounds test can reach them with short bodies, and
// kBounds.max_bytes is also read there to build a text of exactly the limit.
constexpr soap_body_bounds kBounds{4096, 10, 60};

// The gate asks this predicate whether a call's element names a known method, and a false answer
// becomes the verdict unknown_method. It compares the local name: a call sent as ns:add is taken
// and reported as "add".
bool test_method(std::string_view name)
{
    return name == "add" || name == "contactLookupByName";
}

// The first member selects calls or replies. For a call the second names the known methods.
const soap_body_shape kCall{false, test_method};
// A reply has no list of names behind it, hence the null predicate: addResponse and xResponse are
// both taken, while an element such as add is refused.
const soap_body_shape kReply{true, nullptr};

// ASCII or UTF-8 of the Latin-1 range as UTF-16.
std::string utf16(const std::string &text, bool big_endian, bool mark)
{
    std::string out;
    // The mark is the character U+FEFF in the chosen byte order. Without it a reader has to tell
    // the encoding from the zero bytes around the first characters, which the cases without a mark
    // rely on.
    if (mark)
        out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned c = static_cast<unsigned char>(text[i]);
        // Joins a two-byte UTF-8 sequence into one character and steps over its second byte. For
        // C3 BC, 0xC3 & 0x1F is 3, shifted to 0xC0, and 0xBC & 0x3F is 0x3C, which together give
        // 0xFC. Bytes below 0xC0 go through as they are.
        if (c >= 0xC0)
            c = (c & 0x1F) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F);
        // One character becomes one 16-bit unit. For 0xFC the halves are 00 and FC, written FC 00
        // in little-endian order and 00 FC in big-endian order.
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

// The gate writes its envelope with these four declarations, in this order and spacing, so the
// expected texts depend on this string to the byte. Other tests count on there being four of them:
// a bound of four on one element just lets the envelope in, and 150,000 more make 150,004.
const std::string kNamespaces = " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
                                " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
                                " xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\""
                                " xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"";

// Serves both as input and, through written(), as expected output. It holds no white space between
// the tags, as the gate's own text has none there.
std::string envelope(const std::string &body)
{
    return "<SOAP-ENV:Envelope" + kNamespaces + "><SOAP-ENV:Body>" + body +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Puts a declaration before the envelope without converting anything, so the caller must supply
// bytes that are really in that encoding, or deliberately are not.
std::string declared(const std::string &encoding, const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + envelope(body);
}

// What the gate writes around a call.
std::string written(const std::string &call)
{
    // Whatever encoding the body came in, the written text is UTF-8 and says so in its
    // declaration.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + envelope(call);
}

// The literal is split before the "e" because a hexadecimal escape takes as many hex digits as
// follow: "\x9Fe" would be read as one escape too large for a char. The Latin-1 text below is
// split for the same reason.
const std::string kCallUtf8 = "<add><s xsi:type=\"xsd:string\">Gr\xC3\xBC\xC3\x9F"
                              "e</s></add>";
// The same word with one byte for each of its two letters beyond ASCII, FC and DF. Declared as
// ISO-8859-1 it must come out as kCallUtf8; sent without a declaration it is invalid UTF-8.
const std::string kCallLatin1 = "<add><s xsi:type=\"xsd:string\">Gr\xFC\xDF"
                                "e</s></add>";
// Holds nothing beyond ASCII, for the encodings that cannot carry the other word and for refusals
// that must come from the declaration and not from the text.
const std::string kCallAscii = "<add><s xsi:type=\"xsd:string\">Gruesse</s></add>";

// One row of a table: the received bytes, the verdict expected and the text that must result.
// Refused rows leave the text empty, and so does an accepted body without values, for which the
// gate writes nothing.
struct gate_case {
    const char *name;
    std::string body;
    soap_body_verdict verdict;
    std::string text;              // the written text when ok and with values
    // check() does not compare this. The test of the namespace bounds reads it, because two
    // different bounds there lead to the same verdict.
    const char *refusal = nullptr; // why, where a case says
};

// Runs one row. The ASSERT inside returns from this helper and not from the test, so a wrong
// verdict skips the comparisons for its row and the caller's loop goes on to the next one.
void check(const gate_case &c, const soap_body_shape &shape)
{
    SCOPED_TRACE(c.name);
    const soap_body_result r = soap_body_prepare(c.body, kBounds, shape);
    // The verdict comes first because the later checks depend on it; on a mismatch the message
    // shows the gate's reason and whatever text it wrote.
    ASSERT_EQ(r.verdict, c.verdict) << (r.refusal ? r.refusal : "") << " " << r.text;
    if (c.verdict == soap_body_verdict::ok) {
        EXPECT_EQ(r.text, c.text);
    } else {
        // A body that is not taken must leave no partial text behind, even when the fault lies
        // near its end and much has been read by then.
        EXPECT_TRUE(r.text.empty());
        // A malformed body is explained by its line, description and index instead, as the last
        // test of the file checks, so a missing refusal is allowed for that verdict.
        if (c.verdict != soap_body_verdict::malformed) {
            EXPECT_NE(r.refusal, nullptr);
        }
    }
}

TEST(SoapBodyGate, EveryEncodingIsWrittenAsTheSameUtf8)
{
    // Without a declaration or a mark, XML is read as UTF-8.
    const std::string doc = envelope(kCallUtf8);
    // Accepted rows differ in their bytes and agree in the text, apart from the US-ASCII one.
    // Among the refusals, unknown_encoding means a name the gate does not take, and
    // invalid_encoding a known name that contradicts the bytes, such as UTF-16 declared on one
    // byte per character. The surrogate row passes a length of 2 to std::string because its first
    // byte is zero and would otherwise end the string; it puts D800 straight before a "<", where
    // its second half would have to follow.
    const gate_case cases[] = {
        {"UTF-8, no declaration", doc, soap_body_verdict::ok, written(kCallUtf8)},
        {"UTF-8 declared", declared("UTF-8", kCallUtf8), soap_body_verdict::ok, written(kCallUtf8)},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + doc, soap_body_verdict::ok, written(kCallUtf8)},
        {"ISO-8859-1", declared("iso-8859-1", kCallLatin1), soap_body_verdict::ok, written(kCallUtf8)},
        {"US-ASCII", declared("US-ASCII", kCallAscii), soap_body_verdict::ok, written(kCallAscii)},
        {"UTF-16LE with a mark", utf16(declared("UTF-16", kCallUtf8), false, true), soap_body_verdict::ok,
         written(kCallUtf8)},
        {"UTF-16BE with a mark", utf16(doc, true, true), soap_body_verdict::ok, written(kCallUtf8)},
        {"UTF-16LE without a mark", utf16(doc, false, false), soap_body_verdict::ok, written(kCallUtf8)},
        {"UTF-16BE without a mark", utf16(declared("UTF-16BE", kCallUtf8), true, false),
         soap_body_verdict::ok, written(kCallUtf8)},
        // 20 00 3C 00: expat reads UTF-16 where the old gate saw bytes.
        {"UTF-16LE, white space first", utf16("  " + doc, false, false), soap_body_verdict::ok,
         written(kCallUtf8)},
        {"a UTF-8 mark, UTF-8 declared", "\xEF\xBB\xBF" + declared("utf-8", kCallUtf8), soap_body_verdict::ok,
         written(kCallUtf8)},
        // Refused.
        {"unknown encoding", declared("KOI8-R", kCallAscii), soap_body_verdict::unknown_encoding, ""},
        {"Windows-1252", declared("windows-1252", kCallAscii), soap_body_verdict::unknown_encoding, ""},
        {"UTF-16 declared on bytes", declared("UTF-16", kCallAscii), soap_body_verdict::invalid_encoding, ""},
        // The mark says UTF-8; expat would read the bytes as the declaration says.
        {"a UTF-8 mark, ISO-8859-1 declared", "\xEF\xBB\xBF" + declared("ISO-8859-1", kCallUtf8),
         soap_body_verdict::invalid_encoding, ""},
        {"a UTF-8 mark, US-ASCII declared", "\xEF\xBB\xBF" + declared("US-ASCII", kCallAscii),
         soap_body_verdict::invalid_encoding, ""},
        {"US-ASCII holding a byte above 0x7F", declared("US-ASCII", kCallUtf8), soap_body_verdict::malformed,
         ""},
        {"invalid UTF-8", envelope(kCallLatin1), soap_body_verdict::malformed, ""},
        {"UTF-16 odd length", utf16(doc, false, true) + "x", soap_body_verdict::malformed, ""},
        {"UTF-16 lone surrogate",
         utf16(envelope("<add><s>"), false, true) + std::string("\x00\xD8", 2) +
             utf16("</s></add></SOAP-ENV:Body></SOAP-ENV:Envelope>", false, false),
         soap_body_verdict::malformed, ""},
    };
    for (const gate_case &c : cases)
        check(c, kCall);
}

TEST(SoapBodyGate, HostileShapesAreRefused)
{
    // Byte E9 is a letter in ISO-8859-1, but followed by "<" it is no valid UTF-8, so what this
    // body means hangs on its declaration being honoured.
    const std::string latin1 =
        declared("ISO-8859-1", "<add><c SOAP-ENC:arrayType=\"xsd:string[1]\"><i>\xE9</i></c></add>");
    // C3 A9 is a valid UTF-8 sequence and lies outside US-ASCII, so here too the reading depends
    // on whether the declaration or a mark decides.
    const std::string ascii = declared("US-ASCII", "<add><c>\xC3\xA9</c></add>");
    // Well-formedness is settled before the method name: noSuchMethod gives unknown_method, yet
    // with a mismatched end tag inside it gives malformed. The long array type counts 11 bytes for
    // "xsd:string[", 18 digits and the closing bracket, 30 in all. The row with two type
    // attributes is well-formed XML, since the two prefixes name different namespaces, but the
    // gate reads both as the same attribute and refuses the pair.
    const gate_case cases[] = {
        // A second mark is a character before the declaration.
        {"two UTF-8 marks, ISO-8859-1", "\xEF\xBB\xBF\xEF\xBB\xBF" + latin1, soap_body_verdict::malformed,
         ""},
        {"two UTF-8 marks, US-ASCII", "\xEF\xBB\xBF\xEF\xBB\xBF" + ascii, soap_body_verdict::malformed, ""},
        {"two UTF-8 marks, no declaration", "\xEF\xBB\xBF\xEF\xBB\xBF" + envelope(kCallUtf8),
         soap_body_verdict::malformed, ""},
        {"UTF-16 mark and U+FEFF",
         "\xFF\xFE" + utf16("\xEF\xBB\xBF", false, false) + utf16(latin1, false, false),
         soap_body_verdict::malformed, ""},
        {"UTF-16 inside UTF-16", utf16(utf16(envelope(kCallAscii), false, true), false, true),
         soap_body_verdict::malformed, ""},
        {"UTF-16 inside UTF-16, no marks", utf16(utf16(envelope(kCallAscii), false, false), false, false),
         soap_body_verdict::malformed, ""},
        // The library takes these for replies and leaks every parameter after the first.
        {"call named like a reply", envelope("<addResponse><a>1</a><b>2</b></addResponse>"),
         soap_body_verdict::refused, ""},
        {"call with esponse inside", envelope("<xesponsex><a>1</a></xesponsex>"), soap_body_verdict::refused,
         ""},
        // The library's other dialects.
        {"simpleRPC",
         "<simpleRPC version=\"0.9\"><methodCall><methodName>add</methodName><vector type=\"x\">"
         "<scalar>1</scalar></vector></methodCall></simpleRPC>",
         soap_body_verdict::refused, ""},
        {"XML-RPC", "<methodCall><methodName>add</methodName></methodCall>", soap_body_verdict::refused, ""},
        {"envelope without its namespace", "<Envelope><Body><add/></Body></Envelope>",
         soap_body_verdict::refused, ""},
        {"unbound prefix", "<SOAP-ENV:Envelope><SOAP-ENV:Body><add/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         soap_body_verdict::malformed, ""},
        {"document type", "<!DOCTYPE e [<!ENTITY x \"y\">]>" + envelope("<add><a>&x;</a></add>"),
         soap_body_verdict::refused, ""},
        {"two headers",
         "<SOAP-ENV:Envelope" + kNamespaces +
             "><SOAP-ENV:Header/><SOAP-ENV:Header/><SOAP-ENV:Body><add/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         soap_body_verdict::refused, ""},
        {"two calls", envelope("<add><a>1</a></add><add><a>2</a></add>"), soap_body_verdict::refused, ""},
        {"no call", envelope(" "), soap_body_verdict::refused, ""},
        {"no body", "<SOAP-ENV:Envelope" + kNamespaces + "/>", soap_body_verdict::refused, ""},
        {"two bodies",
         "<SOAP-ENV:Envelope" + kNamespaces +
             "><SOAP-ENV:Body><add/></SOAP-ENV:Body><SOAP-ENV:Body/></SOAP-ENV:Envelope>",
         soap_body_verdict::refused, ""},
        {"element beside the body",
         "<SOAP-ENV:Envelope" + kNamespaces +
             "><SOAP-ENV:Body><add/></SOAP-ENV:Body><x/></SOAP-ENV:Envelope>",
         soap_body_verdict::refused, ""},
        {"two type attributes",
         envelope("<add><a xmlns:x2=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xsi:type=\"xsd:int\" x2:type=\"xsd:string\">1</a></add>"),
         soap_body_verdict::refused, ""},
        {"array type of 30 bytes",
         envelope("<add><a SOAP-ENC:arrayType=\"xsd:string[" + std::string(18, '1') + "]\"><i/></a></add>"),
         soap_body_verdict::refused, ""},
        {"array type with markup", envelope("<add><a SOAP-ENC:arrayType=\"xsd:int[1]&lt;\"><i/></a></add>"),
         soap_body_verdict::refused, ""},
        {"array type without dimensions", envelope("<add><a SOAP-ENC:arrayType=\"xsd:int\"><i/></a></add>"),
         soap_body_verdict::refused, ""},
        {"unknown method", envelope("<noSuchMethod><a>1</a></noSuchMethod>"),
         soap_body_verdict::unknown_method, ""},
        {"unknown method, not well-formed", envelope("<noSuchMethod><a>1</b></noSuchMethod>"),
         soap_body_verdict::malformed, ""},
        {"not XML", "hello", soap_body_verdict::malformed, ""},
        {"empty", "", soap_body_verdict::malformed, ""},
    };
    for (const gate_case &c : cases)
        check(c, kCall);
}

TEST(SoapBodyGate, NamesAndTypesAreWrittenCanonically)
{
    // Uses other prefixes for the known namespaces, the 2001 schema in place of the 1999 one, a
    // service prefix on the call, and attributes the written text does not carry: id, href and
    // encodingStyle. The array type also stands before the type, while the expected text has them
    // the other way round.
    const std::string other = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                              "xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                              "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:types\">"
                              "<soap:Header/><soap:Body><ns0:add xmlns:ns0=\"urn:service\" "
                              "soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                              "<ns0:a i:type=\"xs:int\" id=\"r1\" href=\"#r2\">1</ns0:a>"
                              "<l enc:arrayType=\"t:Contact[2]\" i:type=\"enc:Array\"><item><n>x</n></item>"
                              "<xs:string>y</xs:string></l></ns0:add></soap:Body></soap:Envelope>";
    // The expected texts show the rules of the writing. Known namespaces get the fixed prefixes,
    // other prefixes are dropped from element names but kept inside type values, and an empty tag
    // becomes a start and an end tag. A carriage return stays a character reference because a raw
    // one would be read back as a line feed, and a tab in an attribute because a raw one would be
    // read back as a space.
    const gate_case cases[] = {
        {"other prefixes and the 2001 schema", other, soap_body_verdict::ok,
         written("<add><a xsi:type=\"xsd:int\">1</a><l xsi:type=\"SOAP-ENC:Array\" "
                 "SOAP-ENC:arrayType=\"t:Contact[2]\">"
                 "<item><n>x</n></item><xsd:string>y</xsd:string></l></add>")},
        {"text escaped, CDATA, comments and processing instructions",
         envelope("<add><!-- c --><?pi x?><a>&lt;&amp;&gt;&quot;&#13;<![CDATA[<b>&]]></a></add>"),
         soap_body_verdict::ok, written("<add><a>&lt;&amp;&gt;&quot;&#13;&lt;b&gt;&amp;</a></add>")},
        {"types the library does not read",
         envelope("<add><a xsi:type=\"xsd:long\">1</a><b><xsd:long>1</xsd:long></b></add>"),
         soap_body_verdict::ok,
         written("<add><a xsi:type=\"xsd:long\">1</a><b><xsd:long>1</xsd:long></b></add>")},
        {"types of other or undeclared prefixes kept as sent",
         envelope("<add><a xsi:type=\"q:int\">1</a><l "
                  "SOAP-ENC:arrayType=\"xsd1:ContactObject[20]\"><i/></l></add>"),
         soap_body_verdict::ok,
         written("<add><a xsi:type=\"q:int\">1</a><l "
                 "SOAP-ENC:arrayType=\"xsd1:ContactObject[20]\"><i></i></l></add>")},
        {"white space in a type kept as sent", envelope("<add><a xsi:type=\"xsd:int&#9;\">1</a></add>"),
         soap_body_verdict::ok, written("<add><a xsi:type=\"xsd:int&#9;\">1</a></add>")},
        {"text beside the call dropped", envelope("x<add>y<a>1</a>z</add>"), soap_body_verdict::ok,
         written("<add><a>1</a></add>")},
        {"repeated and empty members", envelope("<add><a/><a></a><b xsi:type=\"xsd:int\"/></add>"),
         soap_body_verdict::ok, written("<add><a></a><a></a><b xsi:type=\"xsd:int\"></b></add>")},
        {"a call without parameters", envelope("<contactLookupByName> </contactLookupByName>"),
         soap_body_verdict::ok, ""},
    };
    for (const gate_case &c : cases)
        check(c, kCall);
    // Checks what the table cannot: for a call without parameters the text is empty, so the method
    // name, without its prefix, and the count of zero are what the caller has to go by.
    const soap_body_result r = soap_body_prepare(envelope("<ns:add xmlns:ns=\"urn:x\"/>"), kBounds, kCall);
    EXPECT_EQ(r.verdict, soap_body_verdict::ok);
    EXPECT_EQ(r.method, "add");
    EXPECT_EQ(r.values, 0);
}

TEST(SoapBodyGate, RepliesAreOneValueOrOneFault)
{
    // The fault keeps its own element in the written text, whereas an ordinary reply is moved into
    // an element named reply.
    const std::string fault =
        "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>x</faultstring>"
        "</SOAP-ENV:Fault>";
    // A reply's element is renamed to reply, a name without "esponse", so that the library reads
    // it as a call with one parameter. A struct counts as one value however many members it has,
    // two values side by side are refused, and a reply without a value is taken with an empty
    // text. A fault holding just white space is refused.
    const gate_case cases[] = {
        {"one scalar", envelope("<addResponse><v xsi:type=\"xsd:int\">3</v></addResponse>"),
         soap_body_verdict::ok, written("<reply><v xsi:type=\"xsd:int\">3</v></reply>")},
        {"one struct", envelope("<xResponse><s><a>1</a><b>2</b></s></xResponse>"), soap_body_verdict::ok,
         written("<reply><s><a>1</a><b>2</b></s></reply>")},
        {"a fault", envelope(fault), soap_body_verdict::ok, written(fault)},
        {"no value", envelope("<addResponse/>"), soap_body_verdict::ok, ""},
        {"two values", envelope("<addResponse><a>1</a><b>2</b></addResponse>"), soap_body_verdict::refused,
         ""},
        {"an empty fault", envelope("<SOAP-ENV:Fault> </SOAP-ENV:Fault>"), soap_body_verdict::refused, ""},
        {"a call", envelope("<add><a>1</a></add>"), soap_body_verdict::refused, ""},
        {"two replies", envelope("<aResponse/><bResponse/>"), soap_body_verdict::refused, ""},
        {"simpleRPC",
         "<simpleRPC><methodResponse><vector type=\"x\"><scalar>1</scalar></vector></methodResponse>"
         "</simpleRPC>",
         soap_body_verdict::refused, ""},
    };
    for (const gate_case &c : cases)
        check(c, kReply);
}

// The bounds are measured on the written text.
TEST(SoapBodyGate, BoundsAreMeasuredOnWhatIsWritten)
{
    // 28 characters of Latin-1, one beyond ASCII: 29 bytes written; one
    // more is 30, which the library overruns its buffer with.
    const auto array = [](int n) {
        // With n of 23 the type is K, the two bytes of the letter beyond ASCII, 23 x and the three
        // bytes of "[1]": 1 + 2 + 23 + 3 = 29. One more x makes 30.
        return declared("ISO-8859-1",
                        "<add><a SOAP-ENC:arrayType=\"K\xE9" + std::string(n, 'x') + "[1]\"><i/></a></add>");
    };
    EXPECT_EQ(soap_body_prepare(array(23), kBounds, kCall).verdict, soap_body_verdict::ok);
    EXPECT_EQ(soap_body_prepare(array(24), kBounds, kCall).verdict, soap_body_verdict::refused);
    // Prefixes of the known namespaces count as written: "xsd:" for "s:".
    const auto schema = [](int n) {
        // As received, "s:" with 22 x and "[1]" is 27 bytes. Written with "xsd:" it is 29 and
        // passes; 23 x give 28 received and 30 written, and are refused.
        return envelope("<add><a xmlns:s=\"http://www.w3.org/2001/XMLSchema\" SOAP-ENC:arrayType=\"s:" +
                        std::string(n, 'x') + "[1]\"><i/></a></add>");
    };
    EXPECT_EQ(soap_body_prepare(schema(22), kBounds, kCall).verdict, soap_body_verdict::ok);
    EXPECT_EQ(soap_body_prepare(schema(23), kBounds, kCall).verdict, soap_body_verdict::refused);
    // The brackets must hold a dimension: this type is far below the length bound and is refused
    // for the letter inside them.
    EXPECT_EQ(soap_body_prepare(envelope("<add><a SOAP-ENC:arrayType=\"xsd:int[x]\"><i/></a></add>"), kBounds,
                                kCall)
                  .verdict,
              soap_body_verdict::refused);

    // Size: the written text, which ISO-8859-1 beyond ASCII doubles.
    const std::size_t room = kBounds.max_bytes - written("<add><a></a></add>").size();
    // room is what max_bytes leaves after the frame with an empty element, so this text fills the
    // bound to the byte. The next two lines show that the bound itself is still allowed.
    const std::string exact = envelope("<add><a>" + std::string(room, 'x') + "</a></add>");
    EXPECT_EQ(soap_body_prepare(exact, kBounds, kCall).verdict, soap_body_verdict::ok);
    EXPECT_EQ(soap_body_prepare(exact, kBounds, kCall).text.size(), kBounds.max_bytes);
    // One byte past the bound turns the verdict to too_large.
    const std::string over = envelope("<add><a>" + std::string(room + 1, 'x') + "</a></add>");
    EXPECT_EQ(soap_body_prepare(over, kBounds, kCall).verdict, soap_body_verdict::too_large);
    // Received, this body is well under max_bytes. Written, its room / 2 + 1 letters take two
    // bytes each, which is at least room + 1. A check of the received size alone would let it
    // through.
    const std::string latin1 =
        declared("ISO-8859-1", "<add><a>" + std::string(room / 2 + 1, '\xE9') + "</a></add>");
    EXPECT_EQ(soap_body_prepare(latin1, kBounds, kCall).verdict, soap_body_verdict::too_large);
    // Escaping grows the text too.
    const std::string markup = envelope("<add><a>" + std::string(room / 4 + 1, '>') + "</a></add>");
    // Each ">" is written as the four bytes "&gt;", so room / 4 + 1 of them come to more than
    // room.
    EXPECT_EQ(soap_body_prepare(markup, kBounds, kCall).verdict, soap_body_verdict::too_large);
    // These 8,197 spaces would write no text at all, so this verdict can only come from a limit on
    // the received bytes. That limit has to lie well above max_bytes, because a UTF-16 body takes
    // two bytes for a character that is written as one.
    EXPECT_EQ(soap_body_prepare(std::string(2 * kBounds.max_bytes + 5, ' '), kBounds, kCall).verdict,
              soap_body_verdict::too_large);

    // Both strings leave add open; the end tag is added where the envelope is built, after the
    // loops have run.
    std::string deep = "<add>", many = "<add>";
    // Envelope, Body, add and eight nested elements are eleven levels, one beyond the bound of
    // ten. The second loop closes them again, so that depth is the sole reason for the refusal.
    for (int i = 0; i < 8; ++i)
        deep += "<a>";
    for (int i = 0; i < 8; ++i)
        deep += "</a>";
    // Sixty members and the three elements around them make 63 elements against a bound of 60, at
    // a depth of four.
    for (int i = 0; i < 60; ++i)
        many += "<a/>";
    const soap_body_result too_deep = soap_body_prepare(envelope(deep + "</add>"), kBounds, kCall);
    EXPECT_EQ(too_deep.verdict, soap_body_verdict::refused);
    // Both refusals share one verdict, so the reason is compared as well; otherwise one bound
    // could stand in for the other unnoticed.
    EXPECT_STREQ(too_deep.refusal, "elements nested too deep");
    const soap_body_result too_many = soap_body_prepare(envelope(many + "</add>"), kBounds, kCall);
    EXPECT_EQ(too_many.verdict, soap_body_verdict::refused);
    EXPECT_STREQ(too_many.refusal, "too many elements");
}

// The contract with the library: whatever the gate takes, xmlrpc-epi
// parses as the same call (or the reply in its call element) without an
// error, and frees all of it.
TEST(SoapBodyGate, WhatTheGateTakesTheLibraryParsesWhole)
{
    // The second body gathers what may trip the library: empty elements typed as base64, boolean,
    // double and null, an empty array item, and a struct with an empty member. The third arrives
    // as UTF-16 with white space in front.
    const std::string bodies[] = {
        envelope(kCallUtf8),
        declared("ISO-8859-1",
                 "<add><a SOAP-ENC:arrayType=\"xsd:int[2]\" xsi:type=\"SOAP-ENC:Array\">"
                 "<i></i><i>3</i></a><b xsi:type=\"SOAP-ENC:base64\"/><c xsi:type=\"xsd:boolean\"/>"
                 "<d xsi:type=\"xsd:double\"/><e xsi:type=\"xsd:timeInstant\">20261211T09:30:00Z</e>"
                 "<f xsi:type=\"xsi:null\"/><g><h>\xE9</h><h/></g></add>"),
        utf16("  " + envelope("<contactLookupByName><a>1</a></contactLookupByName>"), false, false),
    };
    for (const std::string &body : bodies) {
        const soap_body_result r = soap_body_prepare(body, kBounds, kCall);
        ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
        // The braces set all options to zero or null, and the encoding alone is then named, to
        // match the UTF-8 the gate writes.
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
        options.xml_elem_opts.encoding = "UTF-8";
        // The library takes the length as an int. The cast keeps the value because kBounds limits
        // the text to 4,096 bytes.
        XMLRPC_REQUEST request =
            XMLRPC_REQUEST_FromXML(r.text.data(), static_cast<int>(r.text.size()), &options);
        ASSERT_NE(request, nullptr);
        // A request that is not null can still carry an error, so both are checked.
        EXPECT_EQ(XMLRPC_RequestGetError(request), nullptr);
        EXPECT_EQ(XMLRPC_RequestGetRequestType(request), xmlrpc_request_call);
        EXPECT_STREQ(XMLRPC_RequestGetMethodName(request), r.method.c_str());
        // The gate counts the elements directly under the call, which the library must find as its
        // parameters. In the second body these are a to g; the i and h elements belong to their
        // parents and do not count.
        EXPECT_EQ(XMLRPC_VectorSize(XMLRPC_RequestGetData(request)), r.values);
        // The 1 asks the library to free the parsed values along with the request, so nothing
        // taken from the request may be used after this line. Left out, it would leak and
        // LeakSanitizer would fail the test for it.
        XMLRPC_RequestFree(request, 1);
    }
    // One reply goes to the library inside a call element and one as a fault. The method name and
    // the request type are therefore not compared in the loop below; the count of values is.
    const std::string replies[] = {
        envelope("<addResponse><v xsi:type=\"xsd:int\">3</v></addResponse>"),
        envelope(
            "<SOAP-ENV:Fault><faultcode>c</faultcode><faultstring>s</faultstring><detail/></SOAP-ENV:Fault>"),
    };
    for (const std::string &body : replies) {
        const soap_body_result r = soap_body_prepare(body, kBounds, kReply);
        ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
        options.xml_elem_opts.encoding = "UTF-8";
        XMLRPC_REQUEST request =
            XMLRPC_REQUEST_FromXML(r.text.data(), static_cast<int>(r.text.size()), &options);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(XMLRPC_RequestGetError(request), nullptr);
        EXPECT_EQ(XMLRPC_VectorSize(XMLRPC_RequestGetData(request)), r.values);
        XMLRPC_RequestFree(request, 1);
    }
}

// Parsed by the library as the gate's caller would; false on an error.
bool library_parses(const std::string &text)
{
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
    options.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(text.data(), static_cast<int>(text.size()), &options);
    // Worked out before the request is freed. The null test comes first so that the error is asked
    // for only from a request that exists.
    const bool parsed = request && !XMLRPC_RequestGetError(request);
    XMLRPC_RequestFree(request, 1);
    return parsed;
}

// SOAP 1.1, 4.2.3: header entries are ignored unless one meant for this
// receiver demands to be understood.  The Header is never written.
TEST(SoapBodyGate, HeaderEntriesAreIgnoredUnlessTheyMustBeUnderstood)
{
    // Places the entries in a Header before the Body. The call has a default because most rows
    // vary nothing but the header.
    const auto with_header = [](const std::string &entries, const std::string &call = "<add><a>1</a></add>") {
        return "<SOAP-ENV:Envelope" + kNamespaces + "><SOAP-ENV:Header>" + entries +
               "</SOAP-ENV:Header><SOAP-ENV:Body>" + call + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    // The text expected from the accepted rows: it holds the call and no trace of a Header,
    // whatever the entries were.
    const std::string call = written("<add><a>1</a></add>");
    // The attribute counts when it is in the envelope's namespace, stands on a direct child of the
    // Header, is 1, and the entry names no actor or the "next" one. In the row with a mismatched
    // end tag the verdict is malformed, so a refused entry does not end the judging of the rest of
    // the body. Keep the order of the rows: the lines after the loop pick the first and the third
    // by index.
    const gate_case cases[] = {
        {"an entry", with_header("<t:Trans xmlns:t=\"urn:t\">5<x>y</x></t:Trans>"), soap_body_verdict::ok,
         call},
        {"mustUnderstand 0", with_header("<t SOAP-ENV:mustUnderstand=\"0\">5</t>"), soap_body_verdict::ok,
         call},
        {"mustUnderstand 1", with_header("<t SOAP-ENV:mustUnderstand=\"1\">5</t>"),
         soap_body_verdict::must_understand, ""},
        {"mustUnderstand 1 after an entry", with_header("<s/><t SOAP-ENV:mustUnderstand=\"1\"/>"),
         soap_body_verdict::must_understand, ""},
        {"mustUnderstand 1 for the next actor",
         with_header("<t SOAP-ENV:mustUnderstand=\"1\" "
                     "SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"/>"),
         soap_body_verdict::must_understand, ""},
        {"mustUnderstand 1 for another actor",
         with_header("<t SOAP-ENV:mustUnderstand=\"1\" SOAP-ENV:actor=\"urn:elsewhere\"/>"),
         soap_body_verdict::ok, call},
        {"mustUnderstand without the envelope's namespace", with_header("<t mustUnderstand=\"1\"/>"),
         soap_body_verdict::ok, call},
        {"mustUnderstand inside an entry", with_header("<t><u SOAP-ENV:mustUnderstand=\"1\"/></t>"),
         soap_body_verdict::ok, call},
        {"mustUnderstand 1, not well-formed after it",
         with_header("<t SOAP-ENV:mustUnderstand=\"1\"/>", "<add><a>1</b></add>"),
         soap_body_verdict::malformed, ""},
        {"an empty header", with_header(""), soap_body_verdict::ok, call},
    };
    for (const gate_case &c : cases)
        check(c, kCall);
    const soap_body_result r = soap_body_prepare(cases[2].body, kBounds, kCall);
    EXPECT_STREQ(r.refusal, "header entry not understood");
    // Replies follow the same rule: the entry decides even though this reply holds no value and
    // would otherwise be taken.
    EXPECT_EQ(soap_body_prepare(with_header("<t SOAP-ENV:mustUnderstand=\"1\"/>", "<addResponse/>"), kBounds,
                                kReply)
                  .verdict,
              soap_body_verdict::must_understand);
    // An entry with text and a child of its own leaves nothing in the text that would disturb the
    // library.
    EXPECT_TRUE(library_parses(soap_body_prepare(cases[0].body, kBounds, kCall).text));
}

// The first parameter of the call the library parses from the text.
XMLRPC_VALUE_TYPE_EASY first_param(const std::string &text, long long *time = nullptr)
{
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
    options.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(text.data(), static_cast<int>(text.size()), &options);
    // Rewinding the data gives its first entry, here the first parameter. Nothing checks the
    // request on the way, so pass only a text that the gate has taken and that holds a parameter.
    XMLRPC_VALUE value = XMLRPC_VectorRewind(XMLRPC_RequestGetData(request));
    const XMLRPC_VALUE_TYPE_EASY type = XMLRPC_GetValueTypeEasy(value);
    // The value belongs to the request, so its type and time are copied out before the request is
    // freed.
    if (time)
        *time = static_cast<long long>(XMLRPC_GetValueDateTime(value));
    XMLRPC_RequestFree(request, 1);
    return type;
}

// Values the library reads at fixed places: dates in the form it reads and
// within what its clock holds, base64 of base64 characters; on calls and
// replies alike.
TEST(SoapBodyGate, DatesAndBase64AreTakenOnlyInTheFormTheLibraryReads)
{
    // Builds a call with a single typed parameter. The text goes in as it is given, so a row may
    // put entities or raw bytes in it.
    const auto typed = [](const std::string &type, const std::string &text) {
        return "<add><d xsi:type=\"" + type + "\">" + text + "</d></add>";
    };
    const auto date = [&](const std::string &text) { return typed("xsd:timeInstant", text); };
    const auto base64 = [&](const std::string &text) { return typed("SOAP-ENC:base64", text); };
    // The reasons are compared as whole strings, since bad form, a date out of range and bad
    // base64 share one verdict.
    constexpr const char *kForm = "date not in ISO 8601 form", *kRange = "date out of range",
                         *kBase64 = "base64 value holds other characters";
    // A row with a reason must be refused with exactly that reason; a row without one must be
    // taken and must also parse in the library.
    struct value_case {
        const char *name;
        std::string call;
        const char *refusal; // none: taken
    };
    // The range is judged on the instant after the zone is applied: 17:14:07+14:00 is 03:14:07 in
    // UTC, the last second allowed, whereas 03:14:07-00:01 is 03:15:07 and too late. Form comes
    // before range, so hour 24 on the last day is a matter of form. An item's own type goes before
    // the item type of its array, which is why "x" typed as a string passes in an array of dates.
    const value_case cases[] = {
        {"the library's own form", date("20261211T09:30:00Z"), nullptr},
        {"extended form", date("2026-12-11T09:30:00"), nullptr},
        {"an offset", date("2026-12-11T09:30:00+01:00"), nullptr},
        {"a negative offset without colon", date("20261211T09:30:00-0500"), nullptr},
        {"dateTime", typed("xsd:dateTime", "2026-12-11T09:30:00Z"), nullptr},
        {"a date inside a compound value is not read as one",
         "<add><d xsi:type=\"xsd:timeInstant\"><e>x</e></d></add>", nullptr},
        {"a string that looks like nothing", typed("xsd:string", "x"), nullptr},
        {"base64", base64("R3L8w59l"), nullptr},
        {"base64 with white space", base64("R3L8\r\nw59l =\t"), nullptr},
        {"base64 empty", base64(""), nullptr},
        // The edges of what the library reads right (seconds in 32 bits, leap
        // days from 1970 on), the zone applied.
        {"the first second it reads right", date("1970-01-01T00:00:00Z"), nullptr},
        {"the last second it holds", date("20380119T03:14:07Z"), nullptr},
        {"the last second, in another zone", date("2038-01-19T17:14:07+14:00"), nullptr},
        {"a second before the first", date("1969-12-31T23:59:59Z"), kRange},
        {"the first second of its clock", date("1901-12-13T20:45:52Z"), kRange},
        {"the first second, in another zone", date("1970-01-01T00:00:00+00:01"), kRange},
        {"the last second, one minute west", date("2038-01-19T03:14:07-00:01"), kRange},
        {"a second after the last", date("2038-01-19T03:14:08Z"), kRange},
        {"hour 24 of the last day", date("2038-01-19T24:00:00"), kForm},
        {"2040", date("2040-01-01T00:00:00"), kRange},
        {"1900", date("19000101T00:00:00"), kRange},
        {"year 0", date("0000-01-01T00:00:00"), kRange},
        {"year 9999", date("9999-12-31T23:59:59"), kRange},
        // Hostile: the library indexes its month table with these bytes or
        // reads past the text (or, with none, a buffer it never filled).
        {"empty", date(""), kForm},
        {"an empty element", "<add><d xsi:type=\"xsd:timeInstant\"/></add>", kForm},
        {"an empty dateTime, which the library reads as no value", typed("xsd:dateTime", ""), nullptr},
        {"white space only", date("  "), kForm},
        {"month 13", date("2026-13-11T09:30:00"), kForm},
        {"month 0", date("20260011T09:30:00"), kForm},
        {"letters", date("xxxx-xx-xxTxx:xx:xx"), kForm},
        {"one byte", date("x"), kForm},
        {"a date only", date("2026-12-11"), kForm},
        {"one dash", date("2026-1211T09:30:00"), kForm},
        {"fractions", date("2026-12-11T09:30:00.5Z"), kForm},
        {"basic time", date("20261211T093000"), kForm},
        {"white space first", date(" 2026-12-11T09:30:00"), kForm},
        {"text after the zone", date("2026-12-11T09:30:00Zx"), kForm},
        {"long", date("2026-12-11T09:30:00+01:00" + std::string(100, '0')), kForm},
        {"bytes above 0x7F", date("2026-12-11T09:30:00\xC3\xA9"), kForm},
        {"a date by its element name", "<add><xsd:timeInstant>\xC3\xA9</xsd:timeInstant></add>", kForm},
        {"an empty date by its element name", "<add><xsd:timeInstant/></add>", kForm},
        {"a date by another schema prefix",
         "<add><d xmlns:s=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"s:timeInstant\">99</d></add>",
         kForm},
        {"a date by its array's item type",
         "<add><l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:timeInstant[2]\">"
         "<i>20261211T09:30:00Z</i><i>x</i></l></add>",
         kForm},
        {"an empty date by its array's item type",
         "<add><l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:timeInstant[1]\"><i/></l></add>",
         kForm},
        {"a date out of range by its array's item type",
         "<add><l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:timeInstant[1]\">"
         "<i>20400101T00:00:00Z</i></l></add>",
         kRange},
        {"an item typed otherwise than its array",
         "<add><l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:timeInstant[1]\">"
         "<i xsi:type=\"xsd:string\">x</i></l></add>",
         nullptr},
        {"base64 above 0x7F", base64("R3L8\xC3\xA9"), kBase64},
        {"base64 with markup", base64("R3L8&amp;"), kBase64},
        {"base64 by its array's item type",
         "<add><l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"SOAP-ENC:base64[1]\"><i>$</i></l></add>",
         kBase64},
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(c.name);
        const soap_body_result r = soap_body_prepare(envelope(c.call), kBounds, kCall);
        if (c.refusal) {
            EXPECT_EQ(r.verdict, soap_body_verdict::refused);
            EXPECT_STREQ(r.refusal, c.refusal);
            // For this verdict the client is answered with the fault code for an invalid request,
            // whatever the reason was.
            EXPECT_EQ(soap_body_fault_code(r.verdict), -32600);
            continue;
        }
        ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
        // Being taken by the gate is not enough: the library has to read the written text without
        // an error too.
        EXPECT_TRUE(library_parses(r.text));
    }
    // The library reads the edges as the seconds they are.
    long long seconds = 0;
    // The last second fits a signed 32-bit count exactly, 2147483647 being 2^31 - 1, and the first
    // is 0. Reading both back shows that the library neither wraps nor shifts them.
    const soap_body_result last = soap_body_prepare(envelope(date("2038-01-19T03:14:07Z")), kBounds, kCall);
    ASSERT_EQ(first_param(last.text, &seconds), xmlrpc_type_datetime);
    EXPECT_EQ(seconds, 2147483647LL);
    const soap_body_result epoch = soap_body_prepare(envelope(date("19700101T00:00:00Z")), kBounds, kCall);
    ASSERT_EQ(first_param(epoch.text, &seconds), xmlrpc_type_datetime);
    EXPECT_EQ(seconds, 0);

    // The client's replies pass the same checks.
    const auto reply = [](const std::string &text) {
        // Wraps the date in a reply and judges it with kReply, so that a check made for calls
        // alone would show here.
        return soap_body_prepare(
            envelope("<xResponse><t xsi:type=\"xsd:timeInstant\">" + text + "</t></xResponse>"), kBounds,
            kReply);
    };
    const struct {
        const char *text, *refusal;
    } replies[] = {{"2026-13-11T09:30:00", kForm},
                   {"", kForm},
                   {"2040-01-01T00:00:00Z", kRange},
                   {"1969-12-31T23:59:59Z", kRange},
                   {"20261211T09:30:00Z", nullptr}};
    for (const auto &c : replies) {
        SCOPED_TRACE(c.text);
        const soap_body_result r = reply(c.text);
        if (c.refusal) {
            EXPECT_EQ(r.verdict, soap_body_verdict::refused);
            EXPECT_STREQ(r.refusal, c.refusal);
        } else {
            ASSERT_EQ(r.verdict, soap_body_verdict::ok);
            EXPECT_TRUE(library_parses(r.text));
        }
    }
}

// The library reads bytes 18 to 22 of a date for a zone whatever its
// length, drops each '-' into a buffer it does not end, applies no zone and
// moves a day that does not exist to another: every date reaches it as the
// instant in UTC in the one form of 23 bytes it reads exactly, or is
// refused.  Calls and the client's replies alike.
TEST(SoapBodyGate, DatesReachTheLibraryAsTheInstantTheyName)
{
    constexpr const char *kForm = "date not in ISO 8601 form", *kRange = "date out of range",
                         *kNoDay = "date names no such day";
    // A null in written marks a refusal, and the seconds beside it are not used. In the rows that
    // are taken, the library must return those seconds for the written text, which proves the zone
    // was worked into the date and not just dropped.
    const struct {
        const char *text;
        const char *written; // none: refused
        long long seconds;   // what the library returns for the written text
        const char *refusal;
    } cases[] = {
        {"20091213T10:00:00Z", "20091213T10:00:00+00:00", 1260698400, nullptr},
        {"2009-12-13T10:00:00Z", "20091213T10:00:00+00:00", 1260698400, nullptr},
        {"2009-12-13T10:00:00", "20091213T10:00:00+00:00", 1260698400, nullptr},
        {"2009-12-13T11:00:00+01:00", "20091213T10:00:00+00:00", 1260698400, nullptr},
        {"20091213T11:00:00+0100", "20091213T10:00:00+00:00", 1260698400, nullptr},
        {"2009-12-13T05:00:00-05:00", "20091213T10:00:00+00:00", 1260698400, nullptr},
        {"2009-12-13T00:30:00+01:00", "20091212T23:30:00+00:00", 1260660600, nullptr},
        {"2009-12-31T23:30:00-0100", "20100101T00:30:00+00:00", 1262305800, nullptr},
        {"2009-03-01T00:30:00+01:00", "20090228T23:30:00+00:00", 1235863800, nullptr},
        {"2008-02-29T12:00:00Z", "20080229T12:00:00+00:00", 1204286400, nullptr},
        {"2000-02-29T00:00:00Z", "20000229T00:00:00+00:00", 951782400, nullptr},
        {"1970-01-01T00:00:00Z", "19700101T00:00:00+00:00", 0, nullptr},
        {"2038-01-19T03:14:07Z", "20380119T03:14:07+00:00", 2147483647, nullptr},
        {"2038-01-19T17:14:07+14:00", "20380119T03:14:07+00:00", 2147483647, nullptr},
        // The library's clock begins here, but its leap days before 1970
        // come out a day late; with its '-' bytes the text read as 2037.
        {"19011213T20:45:52Z", nullptr, 0, kRange},
        {"1901-12-13T20:45:52Z", nullptr, 0, kRange},
        {"1968-01-01T00:00:00Z", nullptr, 0, kRange},
        {"2038-01-19T03:14:08Z", nullptr, 0, kRange},
        {"2038-01-19T04:14:08+01:00", nullptr, 0, kRange},
        // Days and times that do not exist: the library moved them.  A day
        // its month lacks is told as such.
        {"2009-02-30T10:00:00", nullptr, 0, kNoDay},
        {"2009-02-29T10:00:00", nullptr, 0, kNoDay},
        {"2100-02-29T10:00:00", nullptr, 0, kNoDay},
        {"2009-04-31T10:00:00", nullptr, 0, kNoDay},
        {"20090631T10:00:00Z", nullptr, 0, kNoDay},
        {"2009-12-32T10:00:00", nullptr, 0, kForm},
        {"2009-12-13T24:00:00", nullptr, 0, kForm},
        {"2009-12-13T23:60:00", nullptr, 0, kForm},
        {"2009-12-13T23:59:60Z", nullptr, 0, kForm},
        {"2009-12-13T10:00:00+14:01", nullptr, 0, kForm},
        {"2009-12-13T10:00:00+1", nullptr, 0, kForm},
        {"2009-12-13T10:00:00+01:0", nullptr, 0, kForm},
        {"2009-12-13T10:00:00z", nullptr, 0, kForm},
        {"2009-12-13T10:00:00Z+01:00", nullptr, 0, kForm},
    };
    for (const auto &c : cases) {
        // Each date goes through as a call and as a reply, with the same element around it, so one
        // table holds both sides to the same result.
        for (const bool reply : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (reply ? " (reply)" : " (call)"));
            const std::string value = "<d xsi:type=\"xsd:timeInstant\">" + std::string(c.text) + "</d>";
            const soap_body_result r = soap_body_prepare(
                envelope(reply ? "<xResponse>" + value + "</xResponse>" : "<add>" + value + "</add>"),
                kBounds, reply ? kReply : kCall);
            // A refused date ends here: there is no text to look into or to hand to the library.
            if (!c.written) {
                EXPECT_EQ(r.verdict, soap_body_verdict::refused);
                EXPECT_STREQ(r.refusal, c.refusal);
                EXPECT_EQ(soap_body_fault_code(r.verdict), -32600);
                continue;
            }
            ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
            // The search includes the ">" before the date and the end tag after it, so the element
            // must hold the new form and nothing of what was sent.
            EXPECT_NE(r.text.find(std::string(">") + c.written + "</d>"), std::string::npos) << r.text;
            // Starts at a value that no row expects. With 0 here, the row for the epoch would pass
            // even if the time had not been filled in.
            long long seconds = -1;
            ASSERT_EQ(first_param(r.text, &seconds), xmlrpc_type_datetime);
            EXPECT_EQ(seconds, c.seconds);
        }
    }
    // Only the date is rewritten: a compound value typed as a date keeps its
    // elements, without the text beside them.
    const soap_body_result compound = soap_body_prepare(
        envelope("<add><d xsi:type=\"xsd:timeInstant\">x<e>y</e>z</d></add>"), kBounds, kCall);
    ASSERT_EQ(compound.verdict, soap_body_verdict::ok);
    EXPECT_NE(compound.text.find("<d xsi:type=\"xsd:timeInstant\"><e>y</e></d>"), std::string::npos)
        << compound.text;
}

// An element with an array type is an array to the library only when it is
// typed, and not as "xsd:struct": untyped or a struct, its untyped items
// are strings, and reach the application byte for byte, however they
// look.  Where the library reads an array, its item type holds as before.
// Calls and the client's replies alike.
TEST(SoapBodyGate, ItemsAreReadByTheirArrayTypeOnlyWhereTheLibraryReadsAnArray)
{
    // This date would change if it were written anew, to 04:00 in UTC, so finding it as sent
    // proves that the gate left it alone.
    constexpr const char *kZoned = "2026-12-11T09:30:00+05:30";
    // Each row puts one item into an element with an array type and states what the library must
    // make of the item. Taken rows are parsed and the item's type is compared; the type given in
    // the refused row is a filler.
    const struct {
        const char *name;
        std::string start; // the array's start tag
        std::string item;  // the one item's text
        XMLRPC_VALUE_TYPE_EASY read;
        const char *refusal; // none: taken
    } cases[] = {
        {"untyped, of dates", R"(<l SOAP-ENC:arrayType="xsd:timeInstant[1]">)", kZoned, xmlrpc_type_string,
         nullptr},
        {"untyped, of dates, a word", R"(<l SOAP-ENC:arrayType="xsd:timeInstant[1]">)", "soon",
         xmlrpc_type_string, nullptr},
        {"untyped, of dates, empty", R"(<l SOAP-ENC:arrayType="xsd:timeInstant[1]">)", "", xmlrpc_type_string,
         nullptr},
        {"a struct of dates", R"(<l xsi:type="xsd:struct" SOAP-ENC:arrayType="xsd:timeInstant[1]">)", kZoned,
         xmlrpc_type_string, nullptr},
        {"a struct of dates by another prefix",
         R"(<l xmlns:s="http://www.w3.org/1999/XMLSchema" xsi:type="s:struct" )"
         R"(SOAP-ENC:arrayType="s:timeInstant[1]">)",
         kZoned, xmlrpc_type_string, nullptr},
        {"untyped, of base64", R"(<l SOAP-ENC:arrayType="SOAP-ENC:base64[1]">)", "$ not base64 &amp; ]",
         xmlrpc_type_string, nullptr},
        {"untyped, of booleans", R"(<l SOAP-ENC:arrayType="xsd:boolean[1]">)", "true", xmlrpc_type_string,
         nullptr},
        // Arrays to the library: their items are dates, checked as before.
        {"an array of dates", R"(<l xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:timeInstant[1]">)",
         kZoned, xmlrpc_type_datetime, nullptr},
        {"an array by its element name", R"(<SOAP-ENC:Array SOAP-ENC:arrayType="xsd:timeInstant[1]">)",
         kZoned, xmlrpc_type_datetime, nullptr},
        {"an array typed otherwise", R"(<l xsi:type="xsd:int" SOAP-ENC:arrayType="xsd:timeInstant[1]">)",
         kZoned, xmlrpc_type_datetime, nullptr},
        {"an array of xsd:dateTime, which the library reads as no value",
         R"(<l xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:dateTime[1]">)", kZoned, xmlrpc_type_empty,
         nullptr},
        {"an array of dates, a word",
         R"(<l xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:timeInstant[1]">)", "soon", xmlrpc_type_none,
         "date not in ISO 8601 form"},
    };
    for (const auto &c : cases) {
        for (const bool reply : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reply ? " (reply)" : " (call)"));
            // The table gives start tags only, so the end tag is chosen from them. Two element
            // names occur, l and SOAP-ENC:Array; a row with a third would need a branch here.
            const std::string end = c.start.starts_with("<l") ? "</l>" : "</SOAP-ENC:Array>";
            const std::string value = c.start + "<i>" + c.item + "</i>" + end;
            const soap_body_result r = soap_body_prepare(
                envelope(reply ? "<xResponse>" + value + "</xResponse>" : "<add>" + value + "</add>"),
                kBounds, reply ? kReply : kCall);
            if (c.refusal) {
                EXPECT_EQ(r.verdict, soap_body_verdict::refused);
                EXPECT_STREQ(r.refusal, c.refusal);
                continue;
            }
            ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
            // Only what the library reads as a date is written anew.
            if (c.read != xmlrpc_type_datetime) {
                // The item must stand in the written text exactly as sent, with its entity still
                // an entity.
                EXPECT_NE(r.text.find("<i>" + c.item + "</i>"), std::string::npos) << r.text;
            }
            STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
            options.xml_elem_opts.encoding = "UTF-8";
            XMLRPC_REQUEST request =
                XMLRPC_REQUEST_FromXML(r.text.data(), static_cast<int>(r.text.size()), &options);
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(XMLRPC_RequestGetError(request), nullptr);
            // The first rewind gives the parameter, which is the array or struct, and the second
            // gives its first item. Both belong to the request and stay valid until it is freed.
            XMLRPC_VALUE item = XMLRPC_VectorRewind(XMLRPC_VectorRewind(XMLRPC_RequestGetData(request)));
            EXPECT_EQ(XMLRPC_GetValueTypeEasy(item), c.read);
            if (c.read == xmlrpc_type_string) {
                // The text as sent, its markup resolved.
                std::string sent = c.item;
                // The parser resolves the entity, so the string it returns has a plain "&" where
                // the item had "&amp;". The search starts over after each replacement, which is
                // right only as long as no row holds an ampersand escaped twice.
                for (std::size_t at; (at = sent.find("&amp;")) != std::string::npos;)
                    sent.replace(at, 5, "&");
                // The pointer may be null for the row with an empty item; an empty literal takes
                // its place then, as std::string must not be built from a null pointer. The length
                // comes from the library, so the whole value is compared and not just the part
                // before a zero byte.
                const char *got = XMLRPC_GetValueString(item);
                EXPECT_EQ(
                    std::string(got ? got : "", static_cast<std::size_t>(XMLRPC_GetValueStringLen(item))),
                    sent);
            } else if (c.read == xmlrpc_type_datetime) {
                // 09:30 at +05:30 is 04:00 UTC.
                EXPECT_EQ(static_cast<long long>(XMLRPC_GetValueDateTime(item)), 1796961600LL);
            }
            XMLRPC_RequestFree(request, 1);
        }
    }
}

// A boolean reads as the library reads a number; one whose text begins with
// 't' ("true") is written "1", so that it is not read as 0.
TEST(SoapBodyGate, BooleansAreWrittenAsTheLibraryReadsThem)
{
    // truth is the value the library must return, and -1 marks rows whose first parameter is no
    // boolean, an array and a string, for which only the written text is compared.
    const struct {
        const char *call, *written;
        int truth;
    } cases[] = {
        {"<b xsi:type=\"xsd:boolean\">true</b>", "<b xsi:type=\"xsd:boolean\">1</b>", 1},
        {"<b xsi:type=\"xsd:boolean\">\n t</b>", "<b xsi:type=\"xsd:boolean\">\n 1</b>", 1},
        {"<b xsi:type=\"xsd:boolean\">1</b>", "<b xsi:type=\"xsd:boolean\">1</b>", 1},
        {"<b xsi:type=\"xsd:boolean\">false</b>", "<b xsi:type=\"xsd:boolean\">false</b>", 0},
        {"<b xsi:type=\"xsd:boolean\">True</b>", "<b xsi:type=\"xsd:boolean\">True</b>", 0},
        {"<b xsi:type=\"xsd:boolean\"/>", "<b xsi:type=\"xsd:boolean\"></b>", 0},
        {"<b xsi:type=\"xsd:boolean\">t<!-- -->rue</b>", "<b xsi:type=\"xsd:boolean\">1</b>", 1},
        {"<xsd:boolean>true</xsd:boolean>", "<xsd:boolean>1</xsd:boolean>", 1},
        {"<l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:boolean[1]\"><i>true</i></l>",
         "<l xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:boolean[1]\"><i>1</i></l>", -1},
        {"<b xsi:type=\"xsd:string\">true</b>", "<b xsi:type=\"xsd:string\">true</b>", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        const soap_body_result r =
            soap_body_prepare(envelope(std::string("<add>") + c.call + "</add>"), kBounds, kCall);
        ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
        EXPECT_EQ(r.text, written(std::string("<add>") + c.written + "</add>"));
        // The rest reads the first parameter as a boolean, which would be meaningless for an array
        // or a string.
        if (c.truth < 0)
            continue;
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
        options.xml_elem_opts.encoding = "UTF-8";
        XMLRPC_REQUEST request =
            XMLRPC_REQUEST_FromXML(r.text.data(), static_cast<int>(r.text.size()), &options);
        XMLRPC_VALUE value = XMLRPC_VectorRewind(XMLRPC_RequestGetData(request));
        EXPECT_EQ(XMLRPC_GetValueTypeEasy(value), xmlrpc_type_boolean);
        EXPECT_EQ(XMLRPC_GetValueBoolean(value), c.truth);
        XMLRPC_RequestFree(request, 1);
    }
}

// Declarations are bounded on one element and in all; prefixes resolve to
// their innermost declaration and come back when it ends.
TEST(SoapBodyGate, NamespaceDeclarationsAreBoundedAndScoped)
{
    // Gives n declarations with distinct prefixes, numbered from the second argument on, so that
    // two elements of one body can declare different ones.
    const auto declarations = [](int n, int from = 0) {
        std::string text;
        for (int i = from; i < from + n; ++i)
            text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return text;
    };
    // The last two bounds are set here: four declarations on one element and eight in the body.
    // The first cannot be lower than four, because the envelope's own tag carries that many.
    const soap_body_bounds bounds{4096, 10, 60, 4, 8};
    // The envelope's declarations count towards the total: 4 + 2 + 2 = 8 is taken and 4 + 2 + 3 =
    // 9 is refused, although no element in that row goes beyond four.
    const gate_case cases[] = {
        {"as many as one element may declare", envelope("<add><a" + declarations(4) + ">1</a></add>"),
         soap_body_verdict::ok, written("<add><a>1</a></add>")},
        {"one more on one element", envelope("<add><a" + declarations(5) + ">1</a></add>"),
         soap_body_verdict::refused, "", "too many namespace declarations on one element"},
        // The envelope's own four and four more are eight in all.
        {"as many as a body may declare",
         envelope("<add><a" + declarations(2) + ">1</a><b" + declarations(2, 2) + ">2</b></add>"),
         soap_body_verdict::ok, written("<add><a>1</a><b>2</b></add>")},
        {"one more in the body",
         envelope("<add><a" + declarations(2) + ">1</a><b" + declarations(3, 2) + ">2</b></add>"),
         soap_body_verdict::refused, "", "too many namespace declarations"},
    };
    // Does not use check(), because the bounds differ from kBounds and the reason has to be
    // compared to tell the two limits apart.
    for (const gate_case &c : cases) {
        SCOPED_TRACE(c.name);
        const soap_body_result r = soap_body_prepare(c.body, bounds, kCall);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.text, c.text);
        if (c.verdict != soap_body_verdict::ok) {
            EXPECT_STREQ(r.refusal, c.refusal);
        }
    }
    // The default bounds take what real envelopes declare.
    const soap_body_bounds defaults{4096, 10, 60};
    // With the bounds left out, one element may hold 64 declarations; the next check shows that 65
    // are refused. The 64 and the envelope's four must also fit the default total.
    EXPECT_EQ(
        soap_body_prepare(envelope("<add><a" + declarations(64) + ">1</a></add>"), defaults, kCall).verdict,
        soap_body_verdict::ok);
    EXPECT_EQ(
        soap_body_prepare(envelope("<add><a" + declarations(65) + ">1</a></add>"), defaults, kCall).verdict,
        soap_body_verdict::refused);

    // Inside a, p is bound to another namespace, so "p:int" is kept as sent. In b the outer
    // binding holds again and the type is written as "xsd:int". Had the inner one outlived its
    // element, both would come out alike.
    const gate_case scoped = {
        "a prefix declared again inside, then back",
        envelope(
            "<add xmlns:p=\"http://www.w3.org/2001/XMLSchema\"><a xmlns:p=\"urn:x\" xsi:type=\"p:int\">1</a>"
            "<b xsi:type=\"p:int\">2</b></add>"),
        soap_body_verdict::ok,
        written("<add><a xsi:type=\"p:int\">1</a><b xsi:type=\"xsd:int\">2</b></add>")};
    check(scoped, kCall);
}

// 24,000 typed members under n namespace declarations on the envelope.
std::string declared_members(int declarations)
{
    std::string body = "<SOAP-ENV:Envelope" + kNamespaces;
    body.reserve(3200000);
    // The prefixes differ and the name they stand for is the same one-letter string, which keeps
    // the body legal and the declarations short.
    for (int i = 0; i < declarations; ++i)
        body += " xmlns:n" + std::to_string(i) + "=\"u\"";
    body += "><SOAP-ENV:Body><add>";
    for (int i = 0; i < 24000; ++i)
        body += "<a xsi:type=\"xsd:int\">1</a>";
    return body + "</add></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A prefix is looked up by name: with 150,000 declarations in scope each of
// 24,000 typed members compares about as many declarations as with four (a
// scan through them compared 150,000 each, seconds of work).
TEST(SoapBodyGate, PrefixLookupDoesNotGrowWithTheDeclarationsInScope)
{
    // The bounds are raised far enough for the single huge start tag to reach the parser: 150,004
    // declarations against 200,000, and a tag of more than two million bytes against 8 MiB.
    const soap_body_bounds bounds{8 << 20, 10, 30000, 200000, 200000, 8 << 20};
    const std::string body = declared_members(150000);
    // Makes sure the body is as large as intended; with a small one the comparisons below would
    // prove little.
    EXPECT_GT(body.size(), 3000000u);
    const soap_body_result few = soap_body_prepare(declared_members(0), bounds, kCall);
    const soap_body_result many = soap_body_prepare(body, bounds, kCall);
    // Both results must meet the same limits, so the cost for a typed member cannot depend on how
    // much is declared around it.
    for (const soap_body_result *r : {&few, &many}) {
        ASSERT_EQ(r->verdict, soap_body_verdict::ok) << (r->refusal ? r->refusal : "");
        EXPECT_EQ(r->values, 24000);
        // One lookup for the prefix in each member's type value; the prefixes of element and
        // attribute names do not add to this count.
        EXPECT_EQ(r->counts.lookups, 24000);
        // One bucket's few declarations each (a scan: all in scope).
        EXPECT_LE(r->counts.probes, 16 * r->counts.lookups);
    }
    EXPECT_EQ(few.counts.declarations, 4);
    EXPECT_EQ(many.counts.declarations, 150004);
    // Work is compared through counters and not by time, so the result does not depend on the
    // speed of the machine.
    EXPECT_LE(many.counts.probes, 16 * few.counts.probes);
    // The scan looked at each byte once, and measured every start tag.
    EXPECT_LE(many.counts.scanned, static_cast<long>(body.size()));
    // The 24,000 members and the Envelope, Body and add around them.
    EXPECT_EQ(many.counts.start_tags, 24003);

    // With the service's bounds the same body is refused at its envelope,
    // before expat reads it: the scan stops at the 65th declaration.
    const soap_body_result bounded = soap_body_prepare(body, soap_body_bounds{8 << 20, 10, 30000}, kCall);
    // This envelope is refused by the scan that runs ahead of the parser. That is why the counters
    // the parse would fill, declarations and lookups, are still zero, and why fewer than 2,000 of
    // the three million bytes have been looked at.
    EXPECT_STREQ(bounded.refusal, "too many namespace declarations on one element");
    EXPECT_EQ(bounded.counts.declarations, 0);
    EXPECT_EQ(bounded.counts.lookups, 0);
    EXPECT_LT(bounded.counts.scanned, 2000);
}

// Expat reads a start tag whole before it reports any of it: a scan of the
// received bytes measures each one first, so that expat never sees a start
// tag beyond the bounds.  The scan is linear and skips what is not a start
// tag (a '>' or "xmlns" inside comments, character data, instructions or
// attribute values), in any encoding expat reads.
TEST(SoapBodyGate, StartTagsBeyondTheBoundsAreRefusedBeforeExpatReadsThem)
{
    const auto declarations = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        return text;
    };
    // The report's body: 4 MiB, 250,810 declarations on one element.
    std::string huge = "<SOAP-ENV:Envelope" + kNamespaces;
    // Stops 100 bytes short of 4 MiB, which leaves room for the closing part added next.
    for (int i = 0; huge.size() < 4 * 1024 * 1024 - 100; ++i)
        huge += " xmlns:n" + std::to_string(i) + "=\"u\"";
    huge += "><SOAP-ENV:Body><add><a>1</a></add></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const soap_body_bounds service{8 << 20, 64, 25000};
    const soap_body_result r = soap_body_prepare(huge, service, kCall);
    EXPECT_STREQ(r.refusal, "too many namespace declarations on one element");
    EXPECT_EQ(r.counts.declarations, 0);
    EXPECT_LT(r.counts.scanned, 2000);

    // Four declarations for one element is the tight bound here. The total of 100 stays out of
    // reach, so a refusal by count can come only from a single tag, and 1,024 bytes is the limit
    // for a tag's length.
    const soap_body_bounds bounds{1 << 20, 10, 60, 4, 100, 1024};
    // A value that holds a ">" and five declarations. A scan that did not follow the quotes would
    // end the tag early or count five against the bound of four; the single quotes inside must not
    // end the value either.
    const std::string quoted_xmlns =
        " note=\"> xmlns:a='1' xmlns:b='2' xmlns:c='3' xmlns:d='4' xmlns:e='5'\"";
    // Each pair of rows sits on both sides of a bound. In the length rows the frame of the tag,
    // from "<" to ">", takes 8 bytes, so 1024 - 8 characters make exactly 1,024 bytes and one more
    // is refused. The default namespace counts as a declaration, which makes five with the four
    // prefixes. The tag that is not closed is left to the parser.
    const struct {
        const char *name;
        std::string body;
        const char *refusal; // none: taken
    } cases[] = {
        {"as many declarations as one tag may hold", envelope("<add><a" + declarations(4) + ">1</a></add>"),
         nullptr},
        {"one more", envelope("<add><a" + declarations(5) + ">1</a></add>"),
         "too many namespace declarations on one element"},
        {"the default namespace counts",
         envelope("<add><a xmlns=\"urn:x\"" + declarations(4) + ">1</a></add>"),
         "too many namespace declarations on one element"},
        {"in UTF-16", utf16(envelope("<add><a" + declarations(5) + ">1</a></add>"), false, true),
         "too many namespace declarations on one element"},
        {"in UTF-16 without a mark",
         utf16(envelope("<add><a" + declarations(5) + ">1</a></add>"), true, false),
         "too many namespace declarations on one element"},
        {"declarations inside a value", envelope("<add><a" + quoted_xmlns + ">1</a></add>"), nullptr},
        {"declarations inside a comment", envelope("<add><!-- <a" + declarations(9) + "> --><a>1</a></add>"),
         nullptr},
        {"declarations inside character data",
         envelope("<add><a><![CDATA[<b" + declarations(9) + ">]]></a></add>"), nullptr},
        {"declarations inside an instruction",
         envelope("<add><?p <b" + declarations(9) + "> ?><a>1</a></add>"), nullptr},
        {"attributes that are no declarations",
         envelope("<add><a xmlnsx=\"1\" b=\"xmlns:c\" e=\"3\" f=\"4\" g=\"5\">1</a></add>"), nullptr},
        {"a tag of as many bytes as the bound",
         envelope("<add><a n=\"" + std::string(1024 - 8, 'x') + "\">1</a></add>"), nullptr},
        {"a byte more", envelope("<add><a n=\"" + std::string(1024 - 7, 'x') + "\">1</a></add>"),
         "start tag too long"},
        {"a long name",
         envelope("<add><a" + std::string(1100, 'a') + ">1</a" + std::string(1100, 'a') + "></add>"),
         "start tag too long"},
        {"a long end tag is not measured", envelope("<add><a>1</a></add" + std::string(1100, ' ') + ">"),
         nullptr},
        {"long text is not measured", envelope("<add><a>" + std::string(100000, '>') + "</a></add>"),
         nullptr},
        {"a tag never closed", "<SOAP-ENV:Envelope" + kNamespaces, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const soap_body_result result = soap_body_prepare(c.body, bounds, kCall);
        if (c.refusal) {
            EXPECT_EQ(result.verdict, soap_body_verdict::refused);
            EXPECT_STREQ(result.refusal, c.refusal);
        } else {
            // Demands no more than that the bounds did not refuse the body, because the row with
            // the unclosed tag is still malformed.
            EXPECT_NE(result.verdict, soap_body_verdict::refused) << result.refusal;
        }
        // The scan may not look at a byte twice, whether it finishes or stops at a refusal.
        EXPECT_LE(result.counts.scanned, static_cast<long>(c.body.size()));
    }
    // A document type ends the scan: the parse refuses it at its start.
    const soap_body_result doctype = soap_body_prepare("<!DOCTYPE a [<!ENTITY e \"<b" + declarations(9) +
                                                           ">\">]>" + envelope("<add><a>1</a></add>"),
                                                       bounds, kCall);
    // The entity's value holds nine declarations, over the bound of four. The reason names the
    // document type and not the count, so the scan did not look into it.
    EXPECT_STREQ(doctype.refusal, "document type not allowed");

    // Linear: twice the body, twice the scan, each byte looked at once.
    const auto plain = [](int members) {
        // Gives each member a name of its own and adds a long text in proportion to their number,
        // so tags and character data both double when the count does.
        std::string call = "<add>";
        for (int i = 0; i < members; ++i)
            call += "<m" + std::to_string(i) + " xsi:type=\"xsd:int\">1</m" + std::to_string(i) + ">";
        return envelope(call + "<s>" + std::string(members * 100, 'x') + "</s></add>");
    };
    const soap_body_bounds large{64 << 20, 10, 1000000};
    const std::string one = plain(12000), two = plain(24000);
    const soap_body_result first = soap_body_prepare(one, large, kCall),
                           second = soap_body_prepare(two, large, kCall);
    ASSERT_EQ(first.verdict, soap_body_verdict::ok);
    ASSERT_EQ(second.verdict, soap_body_verdict::ok);
    EXPECT_LE(first.counts.scanned, static_cast<long>(one.size()));
    EXPECT_LE(second.counts.scanned, static_cast<long>(two.size()));
    // Envelope, Body, add and s are there once in either body. Without these four the tags are the
    // members, 12,000 and 24,000.
    EXPECT_EQ(second.counts.start_tags - 4, 2 * (first.counts.start_tags - 4));
}

// The text is written into one block reserved for the body's size: a body
// that does not grow in the writing never regrows it.
TEST(SoapBodyGate, TheTextIsWrittenIntoOneBlock)
{
    std::string call = "<add>";
    for (int i = 0; i < 24000; ++i)
        call += "<m" + std::to_string(i) + " xsi:type=\"xsd:int\">1</m" + std::to_string(i) + ">";
    // The two entities at the end are written back at the length they came in, so this body does
    // not grow although it contains markup.
    const std::string body = declared("UTF-8", call + "<s xsi:type=\"xsd:string\">" +
                                                   std::string(2500000, 'x') + "&amp;&lt;</s></add>");
    const soap_body_bounds bounds{4 << 20, 10, 25000};
    const soap_body_result r = soap_body_prepare(body, bounds, kCall);
    ASSERT_EQ(r.verdict, soap_body_verdict::ok) << (r.refusal ? r.refusal : "");
    EXPECT_GT(body.size(), 3000000u);
    // No regrowth means that the first reservation was enough. The next two lines hold it between
    // the size of the text and the size of the body plus 1,024 bytes, so it cannot be met by
    // reserving far too much.
    EXPECT_EQ(r.counts.regrowths, 0);
    EXPECT_GE(r.counts.reserved, r.text.size());
    EXPECT_LE(r.counts.reserved, body.size() + 1024);
    EXPECT_TRUE(library_parses(r.text));
    // In UTF-16 the text is half the body: still one block.
    const soap_body_result wide =
        soap_body_prepare(utf16(envelope("<add><a>1</a></add>"), false, true), kBounds, kCall);
    ASSERT_EQ(wide.verdict, soap_body_verdict::ok);
    // The received body is longer than its text, so a block sized by the received bytes is large
    // enough.
    EXPECT_EQ(wide.counts.regrowths, 0);
    // Markup written as entities grows past the body's size: the block
    // regrows, and the counter shows it.
    const soap_body_result grown =
        soap_body_prepare(envelope("<add><a>" + std::string(2000, '>') + "</a></add>"),
                          soap_body_bounds{1 << 20, 10, 60}, kCall);
    // The 2,000 characters arrive as one byte each and are written as 8,000, more than the block
    // reserved for the body's size can take. The result is still correct; the counter merely has
    // to tell.
    ASSERT_EQ(grown.verdict, soap_body_verdict::ok);
    EXPECT_GE(grown.counts.regrowths, 1);
}

// Callers send these numbers to clients, so the verdicts must keep them. An accepted body maps to
// 0, and a body that is too large shares its code with one that is refused.
TEST(SoapBodyGate, FaultCodesAreTheLibrarys)
{
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::ok), 0);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::malformed), -32700);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::unknown_encoding), -32701);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::invalid_encoding), -32702);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::unknown_method), -32601);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::refused), -32600);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::too_large), -32600);
}

TEST(SoapBodyGate, MalformedBodiesSayWhere)
{
    const soap_body_result r = soap_body_prepare(envelope("<add>\n<a></b></add>"), kBounds, kCall);
    ASSERT_EQ(r.verdict, soap_body_verdict::malformed);
    // Lines count from 1. The line feed after the add tag puts the mismatched end tag on the
    // second.
    EXPECT_EQ(r.line, 2u);
    // The description says what is wrong and the index where in the bytes; the index is above zero
    // because the error comes after the envelope's start.
    EXPECT_NE(r.description, nullptr);
    EXPECT_GT(r.index, 0);
}

} // namespace

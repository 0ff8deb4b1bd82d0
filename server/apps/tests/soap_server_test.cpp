// The SOAP request cycle without HTTP: parameters as the methods read
// them (types, booleans, ISO-8859-1 texts), "add", faults and the UTF-8
// answer.
#include "server/apps/soap_server.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "server/base/safestring.h"

namespace
{

std::string envelope(const std::string &method, const std::string &params)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body><" +
           method + ">" + params + "</" + method + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string handle(const std::string &body)
{
    safestring *out = safestring_new(1024, 1024);
    soap_handle(body.data(), body.size(), nullptr, out);
    std::string text(safestring_cstr(out), out->length);
    safestring_free(out);
    return text;
}

// The probe answers under a name of the method table: the body gate takes
// calls of the service's methods only.
constexpr const char *kProbe = "contactGetFieldInfo";
const std::string kProbeResponse = std::string("<") + kProbe + "Response>";

// Answers what the helpers read of the parameters "b", "i", "s" and "n".
XMLRPC_VALUE probe(XMLRPC_SERVER, XMLRPC_REQUEST request, void *)
{
    XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
    const char *s = soap_string(params, "s");
    int length = 0;
    const char *bytes = soap_base64(params, "n", &length);
    std::string hex = bytes ? "" : "(none)";
    for (int k = 0; bytes && k < length; ++k)
        hex += "0123456789abcdef"[(bytes[k] >> 4) & 15], hex += "0123456789abcdef"[bytes[k] & 15];
    std::string text = std::string("b=") + (soap_bool(params, "b") ? "1" : "0") +
                       " i=" + std::to_string(soap_int(params, "i")) + " s=" + (s ? s : "(none)") +
                       " n=" + hex;
    return XMLRPC_CreateValueString("probe", text.c_str(), 0);
}

class SoapServerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        soap_server_create();
        soap_register_add(soap_server());
        XMLRPC_ServerRegisterMethod(soap_server(), kProbe, probe);
    }
    void TearDown() override { soap_server_free(); }
};

TEST_F(SoapServerTest, ParametersReadByNameAndType)
{
    struct row {
        const char *params, *expected;
    } rows[] = {
        {"<b xsi:type=\"xsd:boolean\">true</b>", "b=1 i=0 s=(none) n=(none)"},
        {"<b xsi:type=\"xsd:boolean\">t</b>", "b=1 "},
        {"<b xsi:type=\"xsd:boolean\">1</b>", "b=1 "},
        {"<b xsi:type=\"xsd:boolean\">2</b>", "b=1 "},
        {"<b xsi:type=\"xsd:boolean\">false</b>", "b=0 "},
        {"<b xsi:type=\"xsd:boolean\">yes</b>", "b=0 "},
        {"<b>true</b>", "b=0 "}, // an untyped member is a string
        {"<x><b xsi:type=\"xsd:boolean\">true</b></x><b xsi:type=\"xsd:boolean\">0</b>", "b=0 "},
        {"<i xsi:type=\"xsd:int\">42</i><s>text</s>", "b=0 i=42 s=text "},
        {"<i>42</i><s xsi:type=\"xsd:int\">7</s>", "b=0 i=0 s=(none) "},
        {"<s/>", "b=0 i=0 s= "},
        {"<n xsi:type=\"SOAP-ENC:base64\">AAEC</n>", "n=000102"},
        // UTF-8 in, ISO-8859-1 to the method; what it cannot hold is '?'.
        {"<s>M\xc3\xbcller \xe2\x82\xac</s>", "s=M\xfcller ? "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.params);
        std::string answer = handle(envelope(kProbe, r.params));
        // The answer goes out in UTF-8.
        std::string want;
        for (const char *p = r.expected; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                want += static_cast<char>(0xC0 | (c >> 6));
                want += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                want += *p;
            }
        }
        EXPECT_NE(answer.find(kProbeResponse), std::string::npos) << answer;
        EXPECT_NE(answer.find(want), std::string::npos) << answer;
    }
}

TEST_F(SoapServerTest, AddFaultsAndNoServer)
{
    EXPECT_NE(handle(envelope("add", "<a xsi:type=\"xsd:int\">3</a><b xsi:type=\"xsd:int\">4</b>"
                                     "<c xsi:type=\"xsd:int\">100</c>"))
                  .find(">7<"),
              std::string::npos);
    EXPECT_NE(handle(envelope("add", "<a xsi:type=\"xsd:double\">-2.9</a><b xsi:type=\"xsd:int\">4</b>"))
                  .find(">2<"),
              std::string::npos);
    EXPECT_NE(handle(envelope("add", "<a>5</a><b xsi:type=\"xsd:int\">4</b>")).find(">4<"),
              std::string::npos);
    // Sums beyond the int range wrap; doubles beyond it are held to it.
    const struct {
        const char *params, *sum;
    } edges[] = {
        {"<a xsi:type=\"xsd:int\">2147483647</a><b xsi:type=\"xsd:int\">1</b>", ">-2147483648<"},
        {"<a xsi:type=\"xsd:double\">1e300</a>", ">2147483647<"},
        {"<a xsi:type=\"xsd:double\">-1e300</a><b xsi:type=\"xsd:int\">-1</b>", ">2147483647<"},
        {"<a xsi:type=\"xsd:double\">nan</a><b xsi:type=\"xsd:int\">3</b>", ">3<"},
    };
    for (const auto &e : edges)
        EXPECT_NE(handle(envelope("add", e.params)).find(e.sum), std::string::npos) << e.params;
    std::string unknown = handle(envelope("contactLookupByName", "<s>x</s>"));
    EXPECT_NE(unknown.find("method not found"), std::string::npos) << unknown;
    std::string broken = handle("<SOAP-ENV:Envelope");
    EXPECT_NE(broken.find("SOAP-ENV:Fault"), std::string::npos) << broken;
    // Bodies that are not well-formed never reach the library's parser
    // (which leaks its partial tree on them); they answer its parse fault.
    for (const char *body : {"<SOAP-ENV:Envelope", "<a><b></a>", "", "<a>&bogus;</a>", "\xff\xfe<a/>"}) {
        std::string answer = handle(body);
        EXPECT_NE(answer.find("SOAP-ENV:Fault"), std::string::npos) << body << answer;
        EXPECT_NE(answer.find("parse error. not well formed."), std::string::npos) << body << answer;
    }
    EXPECT_NE(handle("<a><b></a>").find("mismatched tag"), std::string::npos);
    // An array type longer than the library's fixed buffer is refused
    // before the library copies it.
    std::string long_type =
        handle(envelope("add", "<l SOAP-ENC:arrayType=\"xsd:" + std::string(26, 'U') +
                                   "[2]\" xsi:type=\"SOAP-ENC:Array\"><item>a</item></l>"));
    EXPECT_NE(long_type.find("array type too long"), std::string::npos) << long_type;
    // A date the library would read from a buffer it never filled, or that
    // its clock cannot hold, is refused as an invalid request.
    for (const auto &[text, refusal] : {std::pair{"", "date not in ISO 8601 form"},
                                        std::pair{"2009-02-30T10:00:00", "date names no such day"},
                                        std::pair{"2040-01-01T00:00:00Z", "date out of range"}}) {
        const std::string answer =
            handle(envelope(kProbe, std::string("<d xsi:type=\"xsd:timeInstant\">") + text + "</d>"));
        EXPECT_NE(answer.find(refusal), std::string::npos) << answer;
        // -32600, the library's invalid request, which names the client.
        EXPECT_NE(answer.find("xml-rpc not conforming to spec"), std::string::npos) << answer;
        EXPECT_NE(answer.find("SOAP-ENV:Client"), std::string::npos) << answer;
        EXPECT_EQ(answer.find(kProbeResponse), std::string::npos) << answer;
    }

    XMLRPC_VALUE slot = XMLRPC_CreateValueInt("status", 1);
    soap_fault(&slot, "invalid login");
    EXPECT_EQ(XMLRPC_GetValueFaultCode(slot), -32500);
    EXPECT_STREQ(XMLRPC_GetValueFaultString(slot), "application error.\n\ninvalid login");
    XMLRPC_CleanupValue(slot);

    soap_server_free();
    safestring *out = safestring_new(64, 64);
    EXPECT_EQ(soap_handle("x", 1, nullptr, out), 0);
    EXPECT_EQ(out->length, 0u);
    safestring_free(out);
    soap_server_create();
}

// A body in another encoding is read as expat reads it and handed on in
// UTF-8, or refused with the library's fault before it sees it: an
// ISO-8859-1 array type of 28 bytes, 30 once converted, once overran the
// library's buffer past a check that counted 28; a US-ASCII body holding
// UTF-8 bytes failed in the library and left its tree behind (the test
// binary's leak check sees it).
TEST_F(SoapServerTest, DeclaredEncodings)
{
    const auto declared = [](const std::string &encoding, const std::string &params) {
        std::string body = envelope(kProbe, params);
        body.replace(body.find("UTF-8"), 5, encoding);
        return body;
    };
    struct row {
        std::string body;
        const char *expected;
    } rows[] = {
        {declared("ISO-8859-1", "<s a=\"\xe9\">M\xfcller</s>"), "s=M\xc3\xbcller "},
        {declared("iso-8859-1", "<l SOAP-ENC:arrayType=\"xsd:stringgggggggggggggg\xe9[1]\"><i/></l><s>x</s>"),
         "s=x "},
        {declared("ISO-8859-1", "<l SOAP-ENC:arrayType=\"xsd:stringggggggggggggg\xc3\xa9[1]\"><i/></l>"),
         "array type too long"},
        {declared("US-ASCII", "<s>plain</s>"), "s=plain "},
        {declared("US-ASCII", "<s>M\xc3\xbcller</s>"), "parse error. not well formed."},
        {declared("UTF-16", "<s>x</s>"), "parse error. invalid character for encoding"},
        {declared("KOI8-R", "<s>x</s>"), "parse error. unknown encoding"},
        {"\xef\xbb\xbf" + envelope(kProbe, "<s>M\xc3\xbcller</s>"), "s=M\xc3\xbcller "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.body);
        const std::string answer = handle(r.body);
        EXPECT_NE(answer.find(r.expected), std::string::npos) << answer;
    }
    // UTF-16, with and without its mark.
    std::string utf16 = "\xff\xfe";
    for (char c : declared("UTF-16", "<s>x</s>"))
        utf16 += c, utf16 += '\0';
    EXPECT_NE(handle(utf16).find("s=x "), std::string::npos);
    EXPECT_NE(handle(utf16.substr(2)).find("s=x "), std::string::npos);
}

// Envelopes whose first two levels hold an element without child elements
// (the library's own parse leaves 56 bytes behind for each; the test
// binary's leak check fails on them) or more than one call: only one call
// in one body is taken, and parameters are read from the call element.
TEST_F(SoapServerTest, EnvelopeLevelsWithoutChildElements)
{
    const std::string open =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">";
    const std::string close = "</SOAP-ENV:Envelope>";
    const std::string add = "<add><a xsi:type=\"xsd:int\">3</a><b xsi:type=\"xsd:int\">4</b></add>";
    struct row {
        std::string inner;
        const char *expected;
    } rows[] = {
        {"<SOAP-ENV:Body></SOAP-ENV:Body>", "no call"},
        {"<SOAP-ENV:Body/>", "no call"},
        {"<SOAP-ENV:Body>only text</SOAP-ENV:Body>", "no call"},
        {"", "no SOAP body"},
        {"<SOAP-ENV:Body><add/></SOAP-ENV:Body>", "<addResponse>"},
        {"<SOAP-ENV:Body><ns1:add xmlns:ns1=\"urn:x\">text</ns1:add></SOAP-ENV:Body>", "<addResponse>"},
        {"<SOAP-ENV:Body><nothere/></SOAP-ENV:Body>", "method not found"},
        {"<SOAP-ENV:Header/><SOAP-ENV:Body>" + add + "</SOAP-ENV:Body>", ">7<"},
        // Header entries are ignored unless they must be understood.
        {"<SOAP-ENV:Header><t>1</t></SOAP-ENV:Header><SOAP-ENV:Body>" + add + "</SOAP-ENV:Body>", ">7<"},
        {"<SOAP-ENV:Header><t SOAP-ENV:mustUnderstand=\"1\">1</t></SOAP-ENV:Header><SOAP-ENV:Body>" + add +
             "</SOAP-ENV:Body>",
         "<faultcode xsi:type=\"xsd:string\">SOAP-ENV:MustUnderstand</faultcode>"},
        {"<SOAP-ENV:Body><add/>" + add + "</SOAP-ENV:Body>", "more than one call"},
        {"<SOAP-ENV:Body>" + add + "</SOAP-ENV:Body><x/>", "not a SOAP envelope"},
        {"<SOAP-ENV:Body><addResponse><a>1</a><b>2</b></addResponse></SOAP-ENV:Body>",
         "a reply where a call belongs"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.inner);
        const std::string answer = handle(open + r.inner + close);
        EXPECT_NE(answer.find(r.expected), std::string::npos) << answer;
    }
    EXPECT_NE(handle(open + "<SOAP-ENV:Body><add/></SOAP-ENV:Body>" + close).find(">0<"), std::string::npos);
}

// A call of an unknown method is answered without the library's parser,
// which printed its complaints about the empty text.
TEST_F(SoapServerTest, UnknownMethodPrintsNothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string answer = handle(envelope("noSuchMethod", "<a xsi:type=\"xsd:int\">1</a>"));
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(answer.find("method not found"), std::string::npos) << answer;
    EXPECT_EQ(printed.find("expat"), std::string::npos) << printed;
}

// A document type never reaches the library: its entities are how a few
// hundred bytes became megabytes, and the call rebuilt around an entity
// reference was broken XML that the library leaked on (the test binary's
// leak check fails on any such leak).
TEST_F(SoapServerTest, DocumentTypesAreRefused)
{
    const std::string call = envelope("add", "<a xsi:type=\"xsd:int\">&e;</a><b xsi:type=\"xsd:int\">2</b>");
    const std::string head = "<?xml version=\"1.0\"?>";
    const std::string body = call.substr(call.find("<SOAP-ENV:Envelope"));
    const std::string laughs = "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY e \"&c;&c;&c;&c;\">";
    const std::string doctypes[] = {
        "<!DOCTYPE x [<!ENTITY e \"1\">]>",
        "<!DOCTYPE x [" + laughs + "]>",
        "<!DOCTYPE x SYSTEM \"file:///etc/passwd\">",
        "<!DOCTYPE x [<!ENTITY % p \"<!ENTITY e 'v'>\"> %p;]>",
        "<!DOCTYPE SOAP-ENV:Envelope>",
    };
    for (const std::string &doctype : doctypes) {
        SCOPED_TRACE(doctype);
        const std::string answer = handle(head + doctype + body);
        EXPECT_NE(answer.find("SOAP-ENV:Fault"), std::string::npos) << answer;
        EXPECT_NE(answer.find("document type not allowed"), std::string::npos) << answer;
    }
    // Without a document type an entity reference is simply not XML.
    const std::string answer = handle(head + body);
    EXPECT_NE(answer.find("parse error. not well formed."), std::string::npos) << answer;
}

// What anyone may send is bounded far below what the library could hold,
// yet well above the largest real call: a contact import of 20 contacts,
// each with ten numbers and three addresses.
TEST_F(SoapServerTest, ElementAndSizeBounds)
{
    std::string contacts;
    for (int c = 0; c < 20; ++c) {
        contacts += "<item><name>Name</name><firstname>F</firstname><company>C</company>"
                    "<communications SOAP-ENC:arrayType=\"xsd:item[10]\" xsi:type=\"SOAP-ENC:Array\">";
        for (int n = 0; n < 10; ++n)
            contacts += "<item><number>0301234</number><type>telephone</type><kind>business</kind>"
                        "<description>d</description><rings xsi:type=\"xsd:int\">0</rings></item>";
        contacts += "</communications><addresses SOAP-ENC:arrayType=\"xsd:item[3]\" "
                    "xsi:type=\"SOAP-ENC:Array\">";
        for (int a = 0; a < 3; ++a)
            contacts += "<item><street>S</street><zip>1</zip><city>B</city><country>D</country>"
                        "<province>P</province><kind>private</kind></item>";
        contacts += "</addresses></item>";
    }
    const std::string import =
        envelope(kProbe, "<contacts SOAP-ENC:arrayType=\"xsd:item[20]\" xsi:type=\"SOAP-ENC:Array\">" +
                             contacts + "</contacts><s>ok</s>");
    EXPECT_NE(handle(import).find("s=ok"), std::string::npos);

    std::string flat;
    for (int i = 0; i < 25000; ++i)
        flat += "<a/>";
    std::string answer = handle(envelope("add", flat));
    EXPECT_NE(answer.find("too many elements"), std::string::npos) << answer.substr(0, 400);
    EXPECT_NE(answer.find("SOAP-ENV:Client"), std::string::npos);

    // The largest body taken is taken whole; one byte more is refused.
    const std::string empty = envelope(kProbe, "<s></s>");
    const std::string exact =
        envelope(kProbe, "<s>" + std::string(SOAP_MAX_BODY - empty.size(), 'x') + "</s>");
    ASSERT_EQ(exact.size(), SOAP_MAX_BODY);
    EXPECT_NE(handle(exact).find(kProbeResponse), std::string::npos);
    answer = handle(envelope(kProbe, "<s>" + std::string(SOAP_MAX_BODY - empty.size() + 1, 'x') + "</s>"));
    EXPECT_NE(answer.find("request too large"), std::string::npos) << answer.substr(0, 400);
}

// A body of 3.1 MB (24,000 typed members and a 2.5 MB string) reaches the
// library as the text the gate wrote into one block of the body's size,
// after one scan of its bytes: no part of the way grows with more than its
// size.
TEST_F(SoapServerTest, ALargeBodyIsWrittenOnceForTheLibrary)
{
    std::string members;
    for (int i = 0; i < 24000; ++i)
        members += "<m xsi:type=\"xsd:int\">1</m>";
    const std::string body = envelope("add", "<a xsi:type=\"xsd:int\">1</a><b xsi:type=\"xsd:int\">2</b>" +
                                                 members + "<s>" + std::string(2500000, 'x') + "</s>");
    ASSERT_GT(body.size(), 3100000u);
    std::unique_ptr<soap_parsed> parsed = soap_parse(body.data(), body.size());
    ASSERT_TRUE(parsed && parsed->request && !parsed->refused);
    EXPECT_EQ(parsed->gate.regrowths, 0);
    EXPECT_LE(parsed->gate.reserved, body.size() + 1024);
    EXPECT_LE(parsed->gate.scanned, static_cast<long>(body.size()));
    EXPECT_EQ(parsed->gate.lookups, 24002);
    safestring *out = safestring_new(1024, 1024);
    EXPECT_EQ(soap_handle(body.data(), body.size(), nullptr, out, nullptr, parsed.get()), 1);
    EXPECT_NE(std::string(safestring_cstr(out), out->length).find(">3<"), std::string::npos);
    safestring_free(out);
}

// A body parsed on another thread is answered on this one, once, its
// texts converted once.
TEST_F(SoapServerTest, ParsedElsewhereAnsweredHere)
{
    std::unique_ptr<soap_parsed> parsed;
    const std::string body = envelope(kProbe, "<s>M\xc3\xbcller</s><i xsi:type=\"xsd:int\">3</i>");
    std::thread([&] { parsed = soap_parse(body.data(), body.size()); }).join();
    ASSERT_TRUE(parsed && parsed->request && !parsed->refused);
    safestring *out = safestring_new(1024, 1024);
    EXPECT_EQ(soap_handle(body.data(), body.size(), nullptr, out, nullptr, parsed.get()), 1);
    const std::string answer(safestring_cstr(out), out->length);
    safestring_free(out);
    EXPECT_NE(answer.find("i=3 s=M\xc3\xbcller "), std::string::npos) << answer;
    EXPECT_EQ(parsed->request, nullptr);

    const std::string refused = "<!DOCTYPE x><a/>";
    std::thread([&] { parsed = soap_parse(refused.data(), refused.size()); }).join();
    ASSERT_TRUE(parsed && parsed->refused && !parsed->request);
    // Never answered: its fault goes with it.
}

} // namespace

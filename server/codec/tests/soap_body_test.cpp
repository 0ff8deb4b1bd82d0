// Tests the SOAP body gate: each encoding converted to the UTF-8 text the
// library gets, the declaration rewritten, and every body the library
// would overrun, fail on or read differently refused first.
#include "server/codec/soap_body.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

constexpr soap_body_bounds kBounds{4096, 8, 50};

std::string utf16(const std::string &ascii_or_utf8, bool big_endian, bool mark)
{
    // Enough for these cases: ASCII and the Latin-1 range from UTF-8.
    std::string out;
    if (mark)
        out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t i = 0; i < ascii_or_utf8.size(); ++i) {
        unsigned c = static_cast<unsigned char>(ascii_or_utf8[i]);
        if (c >= 0xC0) {
            c = (c & 0x1F) << 6 | (static_cast<unsigned char>(ascii_or_utf8[++i]) & 0x3F);
        }
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

// An array type of 28 characters in ISO-8859-1, one of them beyond ASCII:
// 29 bytes in UTF-8.
const std::string kArray28 = "xsd:stringgggggggggggggg\xE9[1]";
const std::string kDoc = "<e><a t=\"\xC3\xA9\">\xC3\xA9</a></e>";

struct prepare_case {
    const char *name;
    std::string body;
    soap_body_verdict verdict;
    std::string text; // expected library text when ok
};

TEST(SoapBody, EncodingsBecomeTheUtf8TheLibraryReads)
{
    const std::string decl8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const prepare_case cases[] = {
        {"no declaration", kDoc, soap_body_verdict::ok, kDoc},
        {"UTF-8 declared", decl8 + kDoc, soap_body_verdict::ok, decl8 + kDoc},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + kDoc, soap_body_verdict::ok, kDoc},
        {"ISO-8859-1 converted", "<?xml version='1.0' encoding='iso-8859-1' ?><e><a t=\"\xE9\">\xE9</a></e>",
         soap_body_verdict::ok, "<?xml version='1.0' encoding='UTF-8' ?>" + kDoc},
        {"US-ASCII of ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><e>x</e>", soap_body_verdict::ok,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e>x</e>"},
        {"UTF-16LE with a mark", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kDoc, false, true),
         soap_body_verdict::ok, decl8 + kDoc},
        {"UTF-16BE with a mark", utf16(kDoc, true, true), soap_body_verdict::ok, kDoc},
        {"UTF-16LE without a mark", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kDoc, false, false),
         soap_body_verdict::ok, decl8 + kDoc},
        {"UTF-16BE without a mark",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>" + kDoc, true, false), soap_body_verdict::ok,
         decl8 + kDoc},
        // Refused before the library.
        {"US-ASCII holding a UTF-8 byte", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><e>\xC3\xA9</e>",
         soap_body_verdict::invalid_encoding, ""},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><e/>",
         soap_body_verdict::unknown_encoding, ""},
        {"Windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><e/>",
         soap_body_verdict::unknown_encoding, ""},
        {"UTF-16 declared on bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><e/>",
         soap_body_verdict::invalid_encoding, ""},
        {"mark and declaration differ", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><e/>",
         soap_body_verdict::invalid_encoding, ""},
        {"UTF-16 odd length", utf16(kDoc, false, true) + "x", soap_body_verdict::invalid_encoding, ""},
        {"UTF-16 lone surrogate", std::string("\xFF\xFE<\0e\0\x00\xD8/\0>\0", 12),
         soap_body_verdict::invalid_encoding, ""},
        {"broken declaration", "<?xml version=\"1.0\" encoding=UTF-8?><e/>", soap_body_verdict::malformed,
         ""},
        {"invalid UTF-8", "<e>\xE9</e>", soap_body_verdict::malformed, ""},
        {"not XML", "hello", soap_body_verdict::malformed, ""},
        {"empty", "", soap_body_verdict::malformed, ""},
        {"unclosed", "<e><a>", soap_body_verdict::malformed, ""},
        {"document type", "<!DOCTYPE e [<!ENTITY x \"y\">]><e>&x;</e>", soap_body_verdict::refused, ""},
        {"too deep", "<a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a>",
         soap_body_verdict::refused, ""},
        {"too many elements",
         "<e>" + std::string(50 * 4, ' ') +
             [] {
                 std::string s;
                 for (int i = 0; i < 50; ++i)
                     s += "<a/>";
                 return s;
             }() +
             "</e>",
         soap_body_verdict::refused, ""},
    };
    for (const prepare_case &c : cases) {
        SCOPED_TRACE(c.name);
        const soap_body_result r = soap_body_prepare(c.body, kBounds);
        EXPECT_EQ(r.verdict, c.verdict) << (r.refusal ? r.refusal : "");
        if (c.verdict == soap_body_verdict::ok) {
            EXPECT_EQ(r.text, c.text);
        } else if (c.verdict != soap_body_verdict::malformed) {
            EXPECT_NE(r.refusal, nullptr);
        }
    }
}

// The array type is measured in the bytes the library holds.  The 28
// bytes "...\xC3\xA9[1]" declared ISO-8859-1 are two characters beyond
// ASCII, 30 bytes once converted: they once overran the library's 30-byte
// buffer past a check that counted 28.
TEST(SoapBody, ArrayTypeIsMeasuredInUtf8Bytes)
{
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><e a:arrayType=\"";
    struct {
        std::string type;
        soap_body_verdict verdict;
    } cases[] = {
        {kArray28, soap_body_verdict::ok},
        {"xsd:stringggggggggggggg\xC3\xA9[1]", soap_body_verdict::refused},
        {"xsd:stringgggggggggggggg\xE9\xE9[1]", soap_body_verdict::refused},
        {std::string(29, 'x'), soap_body_verdict::ok},
        {std::string(30, 'x'), soap_body_verdict::refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const soap_body_result r = soap_body_prepare(latin1 + c.type + "\"><i/></e>", kBounds);
        EXPECT_EQ(r.verdict, c.verdict);
    }
    // Through a UTF-8 body the same: the bound is on UTF-8 bytes.
    const soap_body_result r =
        soap_body_prepare("<e arrayType=\"" + std::string(28, 'x') + "\xC3\xA9\"/>", kBounds);
    EXPECT_EQ(r.verdict, soap_body_verdict::refused);
}

TEST(SoapBody, SizeIsBoundedInUtf8BytesAndAcceptsTheBoundItself)
{
    const std::string open = "<e>", close = "</e>";
    const std::string exact = open + std::string(kBounds.max_bytes - 7, 'x') + close;
    EXPECT_EQ(soap_body_prepare(exact, kBounds).verdict, soap_body_verdict::ok);
    EXPECT_EQ(soap_body_prepare(open + "x" + exact.substr(3), kBounds).verdict, soap_body_verdict::too_large);
    // Half the bound in ISO-8859-1 beyond ASCII doubles to just over it.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><e>" +
                               std::string(kBounds.max_bytes / 2, '\xE9') + "</e>";
    EXPECT_EQ(soap_body_prepare(latin1, kBounds).verdict, soap_body_verdict::too_large);
}

TEST(SoapBody, MalformedBodiesSayWhere)
{
    const soap_body_result r = soap_body_prepare("<e>\n<a></b></e>", kBounds);
    ASSERT_EQ(r.verdict, soap_body_verdict::malformed);
    EXPECT_EQ(r.line, 2u);
    EXPECT_NE(r.description, nullptr);
    EXPECT_GT(r.index, 0);
}

TEST(SoapBody, FaultCodesAreTheLibrarys)
{
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::ok), 0);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::malformed), -32700);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::unknown_encoding), -32701);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::invalid_encoding), -32702);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::refused), -32600);
    EXPECT_EQ(soap_body_fault_code(soap_body_verdict::too_large), -32600);
}

} // namespace

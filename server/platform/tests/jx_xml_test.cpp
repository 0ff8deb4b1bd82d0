// Tests XML trees: writing, round trips and refused documents.
#include "server/platform/jx_xml.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "server/platform/jx_mem.h"

namespace
{

std::string text_of(const jx_xml *element)
{
    char *text = jx_xml_text(element);
    std::string out = text ? text : "<none>";
    jx_free(text);
    return out;
}

// Copies the written document into a std::string and frees the writer's buffer, so the tests have
// nothing to clean up but the tree.
std::string to_text(const jx_xml *root)
{
    char *text = jx_xml_to_text(root, nullptr);
    std::string out = text;
    jx_free(text);
    return out;
}

// Passes the size along with the bytes, so a document holding NUL bytes, such as the UTF-16 one
// below, reaches the parser whole. The caller owns the returned tree; error, if given, is
// overwritten on each call.
jx_xml *parse(const std::string &data, std::string *error = nullptr)
{
    char buffer[200] = "";
    jx_xml *root = jx_xml_parse(data.data(), data.size(), buffer, sizeof buffer);
    if (error)
        *error = buffer;
    return root;
}

TEST(JxXml, WritesDeclarationAndLayout)
{
    // A parent given to jx_xml_new takes the new element as its child, so freeing the root at the
    // end frees the whole tree.
    jx_xml *root = jx_xml_new(nullptr, "users", nullptr);
    jx_xml *user = jx_xml_new(root, "user", nullptr);
    jx_xml_new(user, "name", "anna");
    jx_xml_set_attr(jx_xml_new(user, "right", "1"), "name", "admin");
    jx_xml_new(user, "empty", nullptr);
    // Each level indents by two blanks. An element with text stays on one line, and one with
    // neither text nor children closes itself.
    EXPECT_EQ(to_text(root), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                             "<users>\n"
                             "  <user>\n"
                             "    <name>anna</name>\n"
                             "    <right name=\"admin\">1</right>\n"
                             "    <empty/>\n"
                             "  </user>\n"
                             "</users>\n");
    jx_xml_free(root);
}

// Texts and attribute values that only survive when the writer escapes them.
TEST(JxXml, RoundTripKeepsEveryTextByte)
{
    // An XML parser turns a raw "\r\n" into "\n", and raw tabs and line ends within attributes
    // into blanks. Those values come back unchanged only if the writer uses character references
    // for them.
    const char *values[] = {
        "<b>&amp; \"quoted\" 'single'</b>",
        "  leading and trailing blanks  ",
        "line one\nline two\r\nwith\ttab",
        "M\xfcller \xe4\xf6\xdf", // ISO-8859-1 bytes
        "]]> and &#38; as text",
        "",
    };
    jx_xml *root = jx_xml_new(nullptr, "root", nullptr);
    for (const char *value : values) {
        // The same value goes in as text and as attribute, because the two follow different rules
        // for quotes and white space.
        jx_xml *item = jx_xml_new(root, "item", value);
        jx_xml_set_attr(item, "key", value);
    }
    std::string text = to_text(root);
    jx_xml_free(root);

    std::string error;
    jx_xml *read = parse(text, &error);
    ASSERT_NE(read, nullptr) << error;
    jx_xml *item = jx_xml_first_element(read);
    for (const char *value : values) {
        ASSERT_NE(item, nullptr);
        // An empty text reads back as no text at all, while the empty attribute checked below
        // stays an empty string.
        EXPECT_EQ(text_of(item), *value ? value : "<none>");
        ASSERT_NE(jx_xml_attr(item, "key"), nullptr);
        EXPECT_STREQ(jx_xml_attr(item, "key"), value);
        item = jx_xml_next_element(item);
    }
    EXPECT_EQ(item, nullptr);
    jx_xml_free(read);
}

TEST(JxXml, ControlCharactersAreDroppedSoTheFileStaysReadable)
{
    // The literal is split because a hex escape takes in every hex digit that follows: "\x01b"
    // would be one escape. The "\x02y" below needs no split, as y is not a hex digit.
    jx_xml *root = jx_xml_new(nullptr, "root",
                              "a\x01"
                              "b\x1f"
                              "c");
    jx_xml_set_attr(root, "v", "x\x02y");
    std::string text = to_text(root);
    jx_xml_free(root);
    // XML 1.0 does not allow these characters even as references, so one left in the text would
    // make this parse fail.
    jx_xml *read = parse(text);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text_of(read), "abc");
    EXPECT_STREQ(jx_xml_attr(read, "v"), "xy");
    jx_xml_free(read);
}

TEST(JxXml, ReaderAcceptsAnyWellFormedLayout)
{
    // Single quotes, uneven blanks, comments before and inside elements, CDATA and an explicit end
    // tag on an empty element are all forms the writer above does not produce.
    jx_xml *root = parse("<?xml version='1.0' encoding='UTF-8'?>\n<!-- users -->\n"
                         "<a x='1'   y=\"2\"><b>t<!-- c -->u</b><c><![CDATA[<raw>]]></c>"
                         "<d>&#xe9;&#x263a;</d><e></e></a>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "a");
    EXPECT_STREQ(jx_xml_attr(root, "x"), "1");
    EXPECT_STREQ(jx_xml_attr(root, "y"), "2");
    EXPECT_EQ(jx_xml_attr(root, "z"), nullptr);
    jx_xml *b = jx_xml_first_element(root);
    // The comment splits the text in two pieces, which must be joined again: "t" and "u" give
    // "tu".
    EXPECT_EQ(text_of(b), "tu");
    jx_xml *c = jx_xml_next_element(b);
    EXPECT_EQ(text_of(c), "<raw>");
    jx_xml *d = jx_xml_next_element(c);
    // U+00E9 fits in one ISO-8859-1 byte and is kept; U+263A does not fit.
    EXPECT_EQ(text_of(d), "\xe9?"); // beyond ISO-8859-1: '?'
    jx_xml *e = jx_xml_next_element(d);
    EXPECT_EQ(text_of(e), "<none>");
    EXPECT_EQ(jx_xml_next_element(e), nullptr);
    jx_xml_free(root);
}

// A document is read in the encoding it declares; texts come out in
// ISO-8859-1.  Files this server wrote before it declared theirs (no
// declaration, ISO-8859-1 bytes) still read as they were written.
TEST(JxXml, ReaderHonoursTheDeclaredEncoding)
{
    // The length is given because the text holds NUL bytes and would otherwise end at the first
    // one. It is 2 bytes of byte-order mark and 13 characters of 2 bytes, 28 in all.
    const std::string utf16le("\xff\xfe<\0a\0>\0J\0\xfc\0r\0g\0e\0n\0<\0/\0a\0>\0", 28);
    // The same two bytes \xc3\xbc become the one byte \xfc when read as UTF-8, but stay two
    // characters under a declared ISO-8859-1. Falling back to ISO-8859-1 is only for documents
    // that declare no encoding; a UTF-8 declaration that the bytes contradict is an error.
    struct {
        std::string data;
        const char *text; // none: refused
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>J\xc3\xbcrgen</a>", "J\xfcrgen"},
        {"<?xml version='1.0' encoding='utf-8'?><a>J\xc3\xbcrgen</a>", "J\xfcrgen"},
        {"<?xml version=\"1.0\"?><a>J\xc3\xbcrgen \xe2\x82\xac</a>", "J\xfcrgen ?"}, // UTF-8 by default
        {"<a>J\xc3\xbcrgen</a>", "J\xfcrgen"},
        {"\xef\xbb\xbf<a>J\xc3\xbcrgen</a>", "J\xfcrgen"}, // byte-order mark
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>J\xfcrgen \xc3\xbc</a>", "J\xfcrgen \xc3\xbc"},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>Jurgen</a>", "Jurgen"},
        {utf16le, "J\xfcrgen"},
        // Written by this server before it declared ISO-8859-1.
        {"<?xml version=\"1.0\"?><a>J\xfcrgen</a>", "J\xfcrgen"},
        {"<a>J\xfcrgen \xc3</a>", "J\xfcrgen \xc3"},
        // An encoding the parser does not know: byte for byte, as before.
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>J\xfcrgen</a>", "J\xfcrgen"},
        // Declared UTF-8 but not UTF-8: refused, never guessed.
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>J\xfcrgen</a>", nullptr},
    };
    for (const auto &c : cases) {
        std::string error;
        jx_xml *root = parse(c.data, &error);
        if (!c.text) {
            EXPECT_EQ(root, nullptr) << c.data;
            // A refusal must also say why, so an empty message fails the test.
            EXPECT_NE(error, "") << c.data;
        } else {
            ASSERT_NE(root, nullptr) << c.data << ": " << error;
            EXPECT_EQ(text_of(root), c.text) << c.data;
        }
        jx_xml_free(root);
    }
}

// What the writer writes says what it is: other XML tools read the same
// texts.
TEST(JxXml, WrittenDocumentDeclaresItsBytes)
{
    jx_xml *root = jx_xml_new(nullptr, "a", "J\xfcrgen");
    jx_xml_set_attr(root, "n", "\xe9");
    std::string text = to_text(root);
    jx_xml_free(root);
    // The byte stands in the output as itself, not as a character reference, so the declared
    // encoding has to match it.
    EXPECT_NE(text.find("J\xfcrgen"), std::string::npos);
    jx_xml *read = parse(text);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text_of(read), "J\xfcrgen");
    EXPECT_STREQ(jx_xml_attr(read, "n"), "\xe9");
    jx_xml_free(read);
}

// Asked for UTF-8, the writer writes the same texts as UTF-8 and says so.
TEST(JxXml, WriterKeepsAUtf8Declaration)
{
    jx_xml *root = jx_xml_new(nullptr, "a", "J\xfcrgen <\xdf>");
    jx_xml_set_attr(root, "n", "\xe9");
    // The encoding name is matched without regard to case and declared in capitals. Each byte
    // above 127 becomes two: \xfc is written as \xc3\xbc.
    char *text = jx_xml_to_text_in(root, "utf-8", nullptr);
    EXPECT_STREQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<a n=\"\xc3\xa9\">J\xc3\xbcrgen &lt;\xc3\x9f&gt;</a>\n");
    jx_xml *read = parse(text);
    // Freed before the tree is looked at: the tree must hold its own copies of names and texts.
    jx_free(text);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text_of(read), "J\xfcrgen <\xdf>");
    EXPECT_STREQ(jx_xml_attr(read, "n"), "\xe9");
    jx_xml_free(read);
    // An encoding the writer does not offer falls back to ISO-8859-1, for the declaration and the
    // bytes alike.
    text = jx_xml_to_text_in(root, "windows-1252", nullptr);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(std::string(text).rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a n=\"\xe9\">", 0),
              0u);
    jx_free(text);
    jx_xml_free(root);

    // The name comes back as the document spells it, even after a byte-order mark. An encoding
    // attribute on an element does not count, and neither does a value whose closing quote is
    // missing.
    struct {
        std::string data;
        const char *declared; // none: none declared
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "UTF-8"},
        {"\xef\xbb\xbf<?xml version='1.0' encoding='iso-8859-1' ?><a/>", "iso-8859-1"},
        {"<?xml version=\"1.0\"?><a encoding=\"UTF-8\"/>", nullptr},
        {"<a/>", nullptr},
        {"<?xml version=\"1.0\" encoding=\"UTF-8", nullptr},
    };
    for (const auto &c : cases) {
        char *declared = jx_xml_declared_encoding(c.data.data(), c.data.size());
        // Both sides use "-" for none, because a std::string cannot be built from a null pointer.
        EXPECT_EQ(declared ? std::string(declared) : "-", c.declared ? c.declared : "-") << c.data;
        jx_free(declared);
    }
}

// Each parsed element knows the bytes of its markup in the source.
TEST(JxXml, ElementsKnowWhereTheyStand)
{
    const std::string data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n"
                             "<a x=\"1\">\n  <b>J\xc3\xbcrgen</b><c/><c  k='v' /><d>t<e>u</e></d>\n</a>\n";
    jx_xml *root = parse(data);
    ASSERT_NE(root, nullptr);
    // source_begin and source_end count bytes of the source, with the end just past the closing
    // ">". The two-byte letter in <b> therefore shifts everything after it by two, not one.
    auto markup = [&](const jx_xml *element) {
        return data.substr(static_cast<std::size_t>(element->source_begin),
                           static_cast<std::size_t>(element->source_end - element->source_begin));
    };
    EXPECT_EQ(markup(root).substr(0, 9), "<a x=\"1\">");
    EXPECT_EQ(markup(root).substr(markup(root).size() - 4), "</a>");
    // The line break and blanks before <b> are text, which jx_xml_first_element steps over.
    jx_xml *b = jx_xml_first_element(root);
    EXPECT_EQ(markup(b), "<b>J\xc3\xbcrgen</b>");
    jx_xml *c = jx_xml_next_element(b);
    EXPECT_EQ(markup(c), "<c/>");
    jx_xml *c2 = jx_xml_next_element(c);
    // The markup is the source itself, with its double blank and single quotes, not a rewritten
    // form.
    EXPECT_EQ(markup(c2), "<c  k='v' />");
    jx_xml *d = jx_xml_next_element(c2);
    EXPECT_EQ(markup(d), "<d>t<e>u</e></d>");
    EXPECT_EQ(markup(jx_xml_first_element(d)), "<e>u</e>");
    jx_xml_free(root);

    // An element made in code has no source, which -1 in both fields tells. Check for it before
    // using them as offsets.
    jx_xml *made = jx_xml_new(nullptr, "m", nullptr);
    EXPECT_EQ(made->source_begin, -1);
    EXPECT_EQ(made->source_end, -1);
    jx_xml_free(made);
}

TEST(JxXml, MalformedDocumentsAreRefused)
{
    // In order: no content, no element, no end tag, a wrong end tag, crossed tags, two roots, an
    // unquoted attribute value and an undefined entity.
    const char *cases[] = {"",         "just text",         "<a>", "<a></b>", "<a><b></a></b>", "<a/><b/>",
                           "<a x=1/>", "<a>&undefined;</a>"};
    for (const char *data : cases) {
        std::string error;
        jx_xml *root = parse(data, &error);
        EXPECT_EQ(root, nullptr) << data;
        EXPECT_FALSE(error.empty()) << data;
        jx_xml_free(root);
    }
}

TEST(JxXml, NestingDepthIsBounded)
{
    // The root counts as the first level: nested(1) is "<n></n>". So 256 levels are the most that
    // pass, and 257 the fewest that fail.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<n>";
        for (int i = 0; i < depth; ++i)
            s += "</n>";
        return s;
    };
    jx_xml *ok = parse(nested(256));
    EXPECT_NE(ok, nullptr);
    jx_xml_free(ok);
    std::string error;
    EXPECT_EQ(parse(nested(257), &error), nullptr);
    // The exact message shows that the depth limit refused the document, not a syntax error.
    EXPECT_EQ(error, "elements nested too deep");
}

// Gives each test a new directory of its own, so file_count sees only what that test wrote.
class JxXmlFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/jx_xml_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        DIR *d = opendir(dir.c_str());
        // TearDown runs even when SetUp failed; dir is then empty and opendir returns null.
        if (d) {
            // rmdir removes only an empty directory, so the files have to go first.
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    // Counts the entries whose names do not begin with a dot, which leaves out "." and "..".
    int file_count()
    {
        int n = 0;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    std::string dir;
};

TEST_F(JxXmlFile, SaveReplacesTheFileWithModeAndLoadsBack)
{
    std::string path = dir + "/users.xml";
    // The second round saves over the file of the first, so the load below must find "second".
    for (const char *value : {"first", "second"}) {
        jx_xml *root = jx_xml_new(nullptr, "users", value);
        ASSERT_EQ(jx_xml_save_file(root, path.c_str(), 0600), 1);
        jx_xml_free(root);
    }
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_count(), 1); // no temporary file left behind

    jx_xml *read = jx_xml_load_file(path.c_str(), nullptr, 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text_of(read), "second");
    jx_xml_free(read);
}

TEST_F(JxXmlFile, FailuresReportZeroOrNone)
{
    jx_xml *root = jx_xml_new(nullptr, "users", nullptr);
    EXPECT_EQ(jx_xml_save_file(root, (dir + "/missing/users.xml").c_str(), 0600), 0);
    jx_xml_free(root);
    // Starts empty, so a first character other than NUL can only come from the failed load.
    char error[100] = "";
    EXPECT_EQ(jx_xml_load_file((dir + "/none.xml").c_str(), error, sizeof error), nullptr);
    EXPECT_NE(error[0], '\0');
}

} // namespace

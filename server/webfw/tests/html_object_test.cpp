/*
 * Builds HTML elements and compares what they write, byte for byte, with expected texts. The first
 * tests take the escapers alone, for text, attributes, links and scripts; the later ones build
 * element trees with tables, buttons, form fields and copies, which pass their contents through
 * the same rules. Most trees end in render(), which writes the tree and frees it, so an element
 * must not be used after that call. The last tests cover arenas, which supply the memory of
 * elements made while a scope is active, and the assertions that stop misuse of a table grid.
 */
#include "server/webfw/html_object.h"

#include <gtest/gtest.h>
#include <string>

#include "server/base/safestring.h"

namespace
{

// Takes ownership of the element. The text is copied out before the free, and a second render of
// the same element would read freed memory.
std::string render(html_object *e)
{
    std::string s = html_to_string(e);
    html_free(e);
    return s;
}

// Runs one escaper on a fresh string. The result is built from the recorded length and not up to
// the first zero byte, so a length that disagrees with the text shows up as a difference.
std::string escaped(void (*fn)(safestring *, const char *), const char *value)
{
    safestring *s = safestring_new(64, 64);
    fn(s, value);
    std::string r(safestring_cstr(s), s->length);
    safestring_free(s);
    return r;
}

TEST(HtmlEscape, OneEscaperForTextAttributesAndScripts)
{
    // One input with the four forms it takes, since what has to be escaped depends on where the
    // value lands.
    struct Case {
        const char *value;
        const char *text;   // html_escape_text without underline
        const char *attr;   // html_escape_attr
        const char *href;   // html_escape_attr with the href rule
        const char *script; // js_escape
    };
    // The apostrophe stays in text but becomes &#39; in attributes, and a space becomes %20 only
    // under the href rule. Scripts get \xNN for quotes, markup, backslashes and control
    // characters. The percent sign is escaped there too, as %27 in a javascript: link would be
    // decoded to a quote before the script is read: "%27" gives "\x2527". Bytes from 0x80 up pass
    // unchanged.
    const Case cases[] = {
        {"a b", "a b", "a b", "a%20b", "a b"},
        {"\"&<>", "&quot;&amp;&lt;&gt;", "&quot;&amp;&lt;&gt;", "&quot;&amp;&lt;&gt;",
         "\\x22\\x26\\x3C\\x3E"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E"},
        {"O'Brien", "O'Brien", "O&#39;Brien", "O&#39;Brien", "O\\x27Brien"},
        {"a\"b\\c", "a&quot;b\\c", "a&quot;b\\c", "a&quot;b\\c", "a\\x22b\\x5Cc"},
        {"%27);alert(1);('", "%27);alert(1);('", "%27);alert(1);(&#39;", "%27);alert(1);(&#39;",
         "\\x2527);alert(1);(\\x27"},
        {"line\nbreak\x01", "line\nbreak\x01", "line\nbreak\x01", "line\nbreak\x01", "line\\x0Abreak\\x01"},
        {"\xe9\xa4", "\xe9\xa4", "\xe9\xa4", "\xe9\xa4", "\xe9\xa4"},
    };
    for (const Case &c : cases) {
        safestring *s = safestring_new(64, 64);
        // The last argument receives the access key; null is allowed when the caller has no use
        // for it.
        html_escape_text(c.value, 0, s, nullptr);
        EXPECT_EQ(std::string(safestring_cstr(s)), c.text) << c.value;
        safestring_free(s);
        // The lambda fixes the href argument, because escaped() takes functions of two arguments.
        // It captures nothing, which is what lets it convert to a plain function pointer.
        EXPECT_EQ(escaped([](safestring *o, const char *v) { html_escape_attr(o, v, 0); }, c.value), c.attr);
        EXPECT_EQ(escaped([](safestring *o, const char *v) { html_escape_attr(o, v, 1); }, c.value), c.href);
        EXPECT_EQ(escaped(js_escape, c.value), c.script);
    }
    // A null value writes nothing.
    EXPECT_EQ(escaped([](safestring *o, const char *v) { html_escape_attr(o, v, 0); }, nullptr), "");
}

TEST(HtmlEscape, EncodeNamesEntitiesAndCutsWhole)
{
    struct Case {
        const char *text;
        // Limit in bytes of output, not of input, and without the closing zero: "ab&c" needs 7 for
        // "ab&amp;".
        std::size_t max;
        const char *out;
    };
    // Text is one byte per character. 0xA4 is the euro sign and 0xBD the oe ligature, as in ISO
    // 8859-15, while 0x91 and 0x92 are the Windows quotation marks. The apostrophe and the
    // no-break space 0xA0 are left as they are.
    const Case cases[] = {
        {"Entry 42", 1023, "Entry 42"},
        {"\"&<>'", 1023, "&quot;&amp;&lt;&gt;'"},
        {"caf\xe9 \xa4 \xbd", 1023, "caf&eacute; &euro; &oelig;"},
        {"\x91q\x92 \xa0", 1023, "&lsquo;q&rsquo; \xa0"},
        {"ab&c", 3, "ab"},      // an entity that does not fit is left out, with all after it
        {"ab&c", 7, "ab&amp;"}, // exactly full
        {"abcdef", 4, "abcd"},
        {"", 1023, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(html_encode(c.text, c.max)), c.out) << c.text;
    EXPECT_EQ(std::string(html_encode(nullptr)), "");
}

TEST(HtmlEscape, PlainRunsEndWhereEscapingStarts)
{
    // For each value, the number of leading bytes that can be written without any change, under
    // each of the three rules.
    struct Case {
        const char *value;
        std::size_t attr; // html_escape_attr_plain
        std::size_t href; // the same with the href rule
        std::size_t text; // html_encode_plain
    };
    // "Entry 42" is plain to its end except under the href rule, which stops at the space after 5
    // bytes. The e with acute accent ends the run in text, where it becomes an entity, but not in
    // attributes, so "caf\xe9" gives 4, 4 and 3.
    const Case cases[] = {
        {"Entry 42", 8, 5, 8}, {"", 0, 0, 0},       {"a\"b", 1, 1, 1},  {"x'y", 1, 1, 3},
        {"caf\xe9", 4, 4, 3},  {"\xa0 <", 2, 1, 2}, {"&amp;", 0, 0, 0}, {"a\x91", 2, 2, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(html_escape_attr_plain(c.value, 0), c.attr) << c.value;
        EXPECT_EQ(html_escape_attr_plain(c.value, 1), c.href) << c.value;
        EXPECT_EQ(html_encode_plain(c.value), c.text) << c.value;
        // The run is written unchanged, and the byte that ends it early is
        // not.
        const auto attr = [](const std::string &v, int href) {
            safestring *o = safestring_new(64, 64);
            html_escape_attr(o, v.c_str(), href);
            std::string r(safestring_cstr(o), o->length);
            safestring_free(o);
            return r;
        };
        const std::string value = c.value;
        // Holds the run lengths against the real escaper, so the two cannot drift apart: a run
        // that is too long fails the first comparison, one that is too short fails the second.
        for (int href = 0; href < 2; ++href) {
            const std::size_t run = href ? c.href : c.attr;
            EXPECT_EQ(attr(value.substr(0, run), href), value.substr(0, run));
            // A run that reaches the end of the value has no byte after it to check.
            if (run < value.size()) {
                EXPECT_NE(attr(value.substr(run, 1), href), value.substr(run, 1)) << c.value;
            }
        }
        EXPECT_EQ(std::string(html_encode(value.substr(0, c.text).c_str())), value.substr(0, c.text));
        if (c.text < value.size()) {
            EXPECT_NE(std::string(html_encode(value.substr(c.text, 1).c_str())), value.substr(c.text, 1));
        }
    }
}

TEST(HtmlEscape, AccessKeyMark)
{
    // A tilde in a label marks the character after it as the access key.
    struct Case {
        const char *label;
        int underline;
        const char *out;
        char key;
    };
    // The key is reported even when nothing is underlined. A tilde at the end marks nothing and is
    // dropped. A marked "<" is escaped inside the underline, while the key stays the raw
    // character.
    const Case cases[] = {
        {"Sa~ve", 1, "Sa<u>v</u>e", 'v'}, {"Sa~ve", 0, "Save", 'v'}, {"end~", 1, "end", 0},
        {"~<x", 1, "<u>&lt;</u>x", '<'},  {"plain", 1, "plain", 0},
    };
    for (const Case &c : cases) {
        safestring *s = safestring_new(64, 64);
        // Set back to 0 for each label, so a label without a mark cannot show the key of the one
        // before.
        char key = 0;
        html_escape_text(c.label, c.underline, s, &key);
        EXPECT_EQ(std::string(safestring_cstr(s)), c.out) << c.label;
        EXPECT_EQ(key, c.key) << c.label;
        safestring_free(s);
    }
}

TEST(HtmlEscape, AjaxUpdateString)
{
    safestring *s = safestring_new(64, 64);
    const char html[] = "a\"b'c\\d\ne\rf";
    // Takes a length, so the closing zero is left out of the count. Quotes, backslashes and line
    // ends get the short backslash forms here, not the \xNN forms of js_escape.
    js_escape_update(s, html, sizeof html - 1);
    EXPECT_STREQ(safestring_cstr(s), "a\\\"b\\'c\\\\d\\ne\\rf");
    safestring_free(s);
}

TEST(HtmlObject, SerializationAndSelfClosing)
{
    struct Case {
        html_object *element;
        const char *out;
    };
    html_object *attrs = html_new("a", nullptr, nullptr, HTML_WITH_END);
    // The href rule is chosen by the attribute's name: the space becomes %20 here but stays a
    // space in the title below.
    html_set_attr(attrs, "href", "x y.html?a=\"&");
    html_set_attr(attrs, "title", "x y\"&");
    // An attribute with a null value is written as its bare name.
    html_set_attr(attrs, "checked", nullptr);
    html_object *span = html_new("span", "cls", nullptr, HTML_WITH_END);
    html_set_attr(span, "id", "s");
    html_object *after = html_new("p", nullptr, "T", HTML_WITH_END);
    // Puts the element's own text behind its children; without the flag the text comes first.
    after->flags |= HTML_TEXT_AFTER;
    html_append_child(after, html_new("b", nullptr, "c", HTML_WITH_END));
    // An empty element closes itself under HTML_WITH_END, gets both tags under HTML_ALWAYS_END and
    // only the opening one under HTML_NO_END; an empty span writes nothing, even with an id. The
    // class argument splits at "@" into class and style: "c@" gives no style, but "@" alone gives
    // an empty one. Without a tag name only the text is written. In the text input, -1 leaves out
    // the maximum length and the final 1 makes it a password field.
    const Case cases[] = {
        {html_new("td", nullptr, nullptr, HTML_WITH_END), "<td/>"},
        {html_new("td", nullptr, nullptr, HTML_ALWAYS_END), "<td></td>"},
        {html_new("input", nullptr, nullptr, HTML_NO_END), "<input>"},
        {html_new("textarea", nullptr, "", HTML_ALWAYS_END), "<textarea></textarea>"},
        {span, ""},
        {attrs, "<a href=\"x%20y.html?a=&quot;&amp;\" title=\"x y&quot;&amp;\" checked/>"},
        {html_new("div", "@width:100%", nullptr, HTML_ALWAYS_END), "<div style=\"width:100%\"></div>"},
        {html_new("div", "pushbtn@width:100px", nullptr, HTML_ALWAYS_END),
         "<div class=\"pushbtn\" style=\"width:100px\"></div>"},
        {html_new("div", "emptycell", nullptr, HTML_ALWAYS_END), "<div class=\"emptycell\"></div>"},
        {html_new("div", "c@", nullptr, HTML_ALWAYS_END), "<div class=\"c\"></div>"},
        {html_new("div", "@", nullptr, HTML_ALWAYS_END), "<div style=\"\"></div>"},
        {html_new("div", "", nullptr, HTML_ALWAYS_END), "<div class=\"\"></div>"},
        {html_new(nullptr, nullptr, "frag", HTML_NO_END), "frag"},
        {after, "<p><b>c</b>T</p>"},
        {html_hidden_input("n", "v\"'"), "<input type=\"hidden\" name=\"n\" value=\"v&quot;&#39;\">"},
        {html_text_input("c", "f", 10, -1, "x", 1),
         "<input class=\"c\" type=\"password\" name=\"f\" size=\"10\" value=\"x\">"},
        {html_textarea(nullptr, "t", 20, 3, "<b>~x"),
         "<textarea name=\"t\" rows=\"3\" cols=\"20\">&lt;b&gt;~x</textarea>"},
        {html_checkbox(nullptr, "cb", "<on>", "1", 1),
         "<input type=\"checkbox\" name=\"cb\" value=\"1\" checked>&lt;on&gt;"},
        {html_fieldset(nullptr, "L&"), "<fieldset><legend>L&amp;</legend></fieldset>"},
        {html_head("T<", "/lib/jsfuncs.js"),
         "<head>\n<title>T&lt;\n</title>\n<script src=\"/lib/jsfuncs.js\" "
         "type=\"text/javascript\">\n</script></head>"},
    };
    // The elements were made while the table was filled, and render() frees them, so each entry
    // can be used once.
    for (const Case &c : cases)
        EXPECT_EQ(render(c.element), c.out);
}

TEST(HtmlObject, LargeTreesWriteInOrderThroughEveryRenderFunction)
{
    // Long texts, many small pieces and elements with render functions of
    // their own (grid, link button) mixed in one tree, with escapes inside
    // class and style parts.
    html_object *root = html_new("div", "q\"1@w<2", std::string(6000, 'a').c_str(), HTML_WITH_END);
    // The class argument splits at "@" into the class q"1 and the style w<2, and each part is
    // escaped by itself.
    std::string expected = "<div class=\"q&quot;1\" style=\"w&lt;2\">" + std::string(6000, 'a');
    for (int i = 0; i < 3; ++i) {
        html_object *table = html_table_new(nullptr, 1, 2);
        // The link button sits in a cell and writes itself, so its output has to land between the
        // pieces the table writes before and after it.
        html_table_set_cell(table, "c'@x", 0, 0, -1, -1, 1, 1, 0,
                            html_link_button("L", nullptr, nullptr, nullptr, "h i", 1));
        html_table_set_cell(table, nullptr, 0, 1, -1, -1, 1, 1, 0,
                            html_new("p", nullptr, std::string(3000, 'p').c_str(), HTML_WITH_END));
        html_append_child(root, table);
        expected += "<table>\n<tr>\n<td valign=\"top\" align=\"left\" class=\"c&#39;\" style=\"x\">"
                    "<a href=\"h%20i\" >L</a>\n</td>\n<td valign=\"top\" align=\"left\"><p>" +
                    std::string(3000, 'p') + "</p>\n</td>\n</tr></table>";
        // Thousands of small elements follow the long texts, so both kinds of write meet wherever
        // the output buffer has to grow. An empty text counts as no content, so each closes
        // itself, as in <b n="0"/>.
        for (int k = 0; k < 2000; ++k) {
            html_object *b = html_new("b", nullptr, "", HTML_WITH_END);
            html_set_attr_int(b, "n", k);
            html_append_child(root, b);
            expected += "<b n=\"" + std::to_string(k) + "\"/>";
        }
    }
    expected += "</div>";
    EXPECT_EQ(render(root), expected);
}

TEST(HtmlObject, CopySharesTextAndKeepsOriginal)
{
    html_object *e = html_new("p", "c", "text", HTML_WITH_END);
    html_append_child(e, html_new("b", nullptr, "x", HTML_WITH_END));
    html_object *copy = html_copy(e);
    // Compares pointers, not contents: the copy refers to the same text. Freeing the copy must
    // therefore leave that text alive for the original, which the last render reads.
    EXPECT_EQ(copy->text, e->text);
    EXPECT_EQ(html_to_string(copy), html_to_string(e));
    html_free(copy);
    EXPECT_EQ(render(e), "<p class=\"c\">text<b>x</b></p>");
}

TEST(HtmlObject, SpanEncodesAndCuts)
{
    // Unlike html_new, which takes its text as finished markup, a span encodes its text. Without a
    // class only the text is written, with no tag around it, and null writes nothing.
    EXPECT_EQ(render(html_span("c", "gr\xfc\xdf <&>\"")),
              "<span class=\"c\">gr&uuml;&szlig; &lt;&amp;&gt;&quot;</span>");
    EXPECT_EQ(render(html_span(nullptr, "a\x91q\x92")), "a&lsquo;q&rsquo;");
    EXPECT_EQ(render(html_span(nullptr, nullptr)), "");
    EXPECT_EQ(render(html_span(nullptr, "\xa4\xa6\xbe\xa0")), "&euro;&Scaron;&Yuml;\xa0");
    // The encoded text is cut at 1023 bytes. After 1022 letters there is room for one byte, so the
    // five of "&amp;" are left out whole.
    std::string longtext(1022, 'a');
    longtext += "&";
    EXPECT_EQ(render(html_span(nullptr, longtext.c_str())), std::string(1022, 'a'));
    std::string exact(1023, 'b');
    EXPECT_EQ(render(html_span(nullptr, (exact + "c").c_str())), exact);
}

TEST(HtmlObject, TableGridSpansSizesAndNowrap)
{
    html_object *t = html_table_new("grid", 2, 4);
    // A negative size is a percentage and a positive one is plain, so -50 and 20 give width="50%"
    // and height="20", while -1 means none. The cell asks for 3 columns from column 2 of 4 and is
    // cut to the 2 that are left.
    html_table_set_cell(t, "w", 0, 2, -50, 20, 3, 1, 10, html_new("b", nullptr, "x", HTML_WITH_END));
    // Spans two rows, so the second row writes only three cells. It is set after the cell to its
    // right: the order of the calls does not matter. Without content it becomes an empty cell that
    // still keeps its width and alignment.
    html_table_set_cell(t, nullptr, 0, 0, -100, -1, 1, 2, 6, nullptr);
    EXPECT_EQ(render(t), "<table class=\"grid\">"
                         "\n<tr>"
                         "\n<td class=\"emptycell\" valign=\"middle\" align=\"right\" rowspan=\"2\" "
                         "width=\"100%\">&nbsp;\n</td>"
                         "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
                         "\n<td valign=\"middle\" align=\"center\" colspan=\"2\" class=\"w\" width=\"50%\" "
                         "height=\"20\"><b>x</b>\n</td>"
                         "\n</tr>"
                         "\n<tr>"
                         "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
                         "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
                         "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
                         "\n</tr></table>");

    struct Case {
        int mode;
        int columns;
        const char *expected;
    };
    // In a grid of two rows and three columns, mode 0 puts nowrap on all cells and mode 1 on none,
    // mode 2 leaves it off the first row, and mode 4 sets it in the last column only. With the
    // column count lowered to 1 each row writes one cell.
    const Case modes[] = {
        {0, 3, "<td nowrap><td nowrap><td nowrap><td nowrap><td nowrap><td nowrap>"},
        {1, 3, "<td><td><td><td><td><td>"},
        {2, 3, "<td><td><td><td nowrap><td nowrap><td nowrap>"},
        {4, 3, "<td><td><td nowrap><td><td><td nowrap>"},
        {1, 1, "<td><td>"},
    };
    for (const Case &c : modes) {
        html_object *g = html_table_new(nullptr, 2, 3);
        html_table_set_empty_class(g, "@");
        html_table_set_nowrap(g, c.mode);
        html_table_set_columns(g, c.columns);
        html_table_set_columns(g, 9); // larger than the grid: ignored
        std::string s = render(g), compact;
        // Reduces the output to its cells and whether " nowrap", 7 characters, comes right after
        // the tag name; the rest of the markup does not matter here.
        for (std::size_t p = s.find("<td"); p != std::string::npos; p = s.find("<td", p + 1))
            compact += s.compare(p + 3, 7, " nowrap") == 0 ? "<td nowrap>" : "<td>";
        EXPECT_EQ(compact, c.expected) << c.mode;
    }
}

TEST(HtmlObject, LinkButtonAsLinkAndImage)
{
    // Quotes of the script become &#39; in the attribute, and the browser turns them back before
    // running it. The marked letter is underlined and also becomes the accesskey.
    EXPECT_EQ(render(html_link_button("Sa~ve", "b1", nullptr, nullptr, "javascript:do_submit('b1','1')", 1)),
              "<a href=\"javascript:do_submit(&#39;b1&#39;,&#39;1&#39;)\"  accesskey=\"v\">Sa<u>v</u>e</a>");
    // With 0 as the last argument there is no link: the image and the label are written plain,
    // with neither an underline nor an access key.
    EXPECT_EQ(render(html_link_button("Sa~ve", "b1", "i.gif", nullptr, nullptr, 0)),
              "<img alt=\"\" border=\"0\" src=\"i.gif\" name=\"b1\" >Save");
    // With a second image the button swaps pictures under the mouse. The image is named "img_"
    // plus the button's name, and both handlers use that same name; moving out puts the first
    // picture back.
    html_object *hover = html_link_button("<x>", "b2", "a.gif", "b.gif", "go page.html", 1);
    EXPECT_EQ(html_to_string(hover), html_to_string(hover)); // rendering keeps the label
    EXPECT_EQ(render(hover),
              "<a href=\"go%20page.html\"  onmouseover=\"btn_set_image(&#39;img_b2&#39;, &#39;b.gif&#39;)\""
              " onmouseout=\"btn_set_image(&#39;img_b2&#39;, &#39;a.gif&#39;)\">"
              "<img alt=\"\" border=\"0\" src=\"a.gif\" name=\"img_b2\">&lt;x&gt;</a>");
    html_object *raw = html_link_button("a~b", nullptr, nullptr, nullptr, "h", 1);
    // Makes the tilde an ordinary character, for labels that hold data and not a caption with a
    // mark. Markup in the label is still escaped, as the next case shows.
    html_link_no_accesskey(raw);
    EXPECT_EQ(render(raw), "<a href=\"h\" >a~b</a>");
    html_object *data = html_link_button("<script>~", nullptr, nullptr, nullptr, "h", 1);
    html_link_no_accesskey(data);
    EXPECT_EQ(render(data), "<a href=\"h\" >&lt;script&gt;~</a>");
    // The written label is cut at 254 bytes, so 300 letters lose their last 46.
    std::string longlabel(300, 'x');
    std::string out = render(html_link_button(longlabel.c_str(), nullptr, nullptr, nullptr, "h", 1));
    EXPECT_EQ(out, "<a href=\"h\" >" + std::string(254, 'x') + "</a>");
    // An entity that would cross the cut is left out whole.
    std::string amp(253, 'y');
    out = render(html_link_button((amp + "&z").c_str(), nullptr, nullptr, nullptr, "h", 1));
    EXPECT_EQ(out, "<a href=\"h\" >" + amp + "</a>");
}

TEST(HtmlObject, ImageLinkAndAlignNames)
{
    // The image name is the id, "_img" and the number, here "id_img2", and the mouse handlers
    // refer to it. The script gets its javascript: prefix from the function.
    EXPECT_EQ(render(html_image_link("id", "2", "a.gif", "b.gif", "T", "f()")),
              "<a href=\"javascript:f()\" onmouseover=\"btn_set_image(&#39;id_img2&#39;, &#39;b.gif&#39;)\""
              " onmouseout=\"btn_set_image(&#39;id_img2&#39;, &#39;a.gif&#39;)\">"
              "<img src=\"a.gif\" border=\"0\" alt=\"\" name=\"id_img2\">T</a>");
    // Without a script there is no link around the image, and without an id no name.
    EXPECT_EQ(render(html_image_link(nullptr, nullptr, "a.gif", nullptr, nullptr, nullptr)),
              "<img src=\"a.gif\" border=\"0\" alt=\"\">");
    // The codes add up from bits: 2 is middle, 4 is right and 8 is center, with top and left when
    // none is set. So 6 is middle and right, 10 is middle and center. 15 is no valid combination
    // and gives empty names for both.
    const struct {
        int code;
        const char *valign, *align;
    } codes[] = {{2, "middle", "left"},
                 {6, "middle", "right"},
                 {10, "middle", "center"},
                 {8, "top", "center"},
                 {15, "", ""}};
    for (const auto &c : codes) {
        EXPECT_STREQ(html_valign_name(c.code), c.valign);
        EXPECT_STREQ(html_align_name(c.code), c.align);
    }
}

// A tree of every kind of element, texts, attributes and copies.
html_object *sample_tree()
{
    html_object *root = html_new("div", "c@width:1px", "<pre>", HTML_WITH_END);
    html_set_attr(root, "title", "x\"&'");
    html_set_attr_int(root, "tabindex", -12);
    html_object *table = html_table_new("grid@border:0", 2, 2);
    html_table_set_cell(table, "cell@x", 0, 0, -40, 7, 2, 1, 6, html_checkbox("k", "cb", "<on>", "1", 1));
    html_table_set_cell(table, nullptr, 1, 1, -100, -1, 1, 1, 0, html_text_input(nullptr, "t", 5, 9, "v", 0));
    html_append_child(root, table);
    html_object *select = html_new("select", nullptr, nullptr, HTML_WITH_END);
    const char options[] = "<option value=\"1\">a</option>";
    // Sets the text by length, without the closing zero, and as finished markup: the option tags
    // are written unescaped.
    html_set_text(select, options, sizeof options - 1);
    html_append_child(root, select);
    html_object *replaced = html_new("p", nullptr, "first", HTML_WITH_END);
    // The new text takes the place of the first one, which must not appear in the output.
    html_set_text(replaced, "second", 6);
    html_append_child(root, replaced);
    html_append_child(root, html_link_button("Sa~ve", "b", "i.gif", "j.gif", "go x", 1));
    html_append_child(root, html_head("T", "s.js"));
    // The copy stands in the same tree as its original and shares its text, so freeing the tree
    // meets that text twice.
    html_object *copied = html_copy(replaced);
    html_append_child(root, copied);
    // Freed while the tree is still being built; the elements around it must not be disturbed.
    html_free(html_new("i", "dropped", "gone", HTML_WITH_END));
    return root;
}

TEST(HtmlObject, ArenaElementsWriteTheSameAndGoWithTheArena)
{
    // Made before any arena is open, so the expected text comes from ordinary heap elements.
    const std::string expected = render(sample_tree());
    html_object *kept = nullptr;
    html_arena *arena = html_arena_open();
    {
        // Until the scope ends, new elements take their memory from this arena, also those made
        // inside helpers such as html_table_new.
        html_arena_scope scope(arena);
        html_object *tree = sample_tree();
        EXPECT_EQ(tree->arena, arena);
        {
            html_arena_scope heap(nullptr); // a scope may put the heap back
            html_object *own = html_new("b", nullptr, "heap", HTML_WITH_END);
            EXPECT_EQ(own->arena, nullptr);
            html_free(own);
        }
        EXPECT_EQ(render(tree), expected);
        // Left alive on purpose: it is rendered and freed only after the arena has been closed.
        kept = html_new("em", "k", "kept", HTML_WITH_END);
    }
    // With the scope over, new elements come from the heap again.
    html_object *after = html_new("b", nullptr, nullptr, HTML_WITH_END);
    EXPECT_EQ(after->arena, nullptr);
    html_free(after);
    // An element kept beyond its page keeps the arena's memory: a released
    // arena would show here as a use after free under the sanitizer, or as
    // the next arena's elements written over it; one never released as a
    // leak.
    html_arena_close(arena);
    html_arena *next = html_arena_open();
    {
        html_arena_scope scope(next);
        html_free(sample_tree());
    }
    html_arena_close(next);
    // The element still reads correctly after its arena was closed and another was filled and
    // closed. Freeing it here gives up the last use of the first arena.
    EXPECT_EQ(render(kept), "<em class=\"k\">kept</em>");
    // Closing null is allowed and does nothing.
    html_arena_close(nullptr);
}

TEST(HtmlObjectDeath, GridMisuseIsAnAssertion)
{
    // Row 1 does not exist in a grid of one row, as rows count from 0. The statement runs in a
    // child process, so the abort does not end the test program.
    EXPECT_DEATH(
        {
            html_object *t = html_table_new(nullptr, 1, 1);
            html_table_set_cell(t, nullptr, 1, 0, -1, -1, 1, 1, 0, nullptr);
        },
        "Assertion failed");
    // A cell may be set once; the second call would otherwise have to drop the content of the
    // first.
    EXPECT_DEATH(
        {
            html_object *t = html_table_new(nullptr, 1, 1);
            html_table_set_cell(t, "a", 0, 0, -1, -1, 1, 1, 0, nullptr);
            html_table_set_cell(t, "b", 0, 0, -1, -1, 1, 1, 0, nullptr);
        },
        "Assertion failed");
    // A span that reaches past the grid is normally cut to fit, as in the table test above, but
    // 256 is refused outright.
    EXPECT_DEATH(
        {
            html_object *t = html_table_new(nullptr, 1, 1);
            html_table_set_cell(t, nullptr, 0, 0, -1, -1, 256, 1, 0, nullptr);
        },
        "Assertion failed");
}

} // namespace

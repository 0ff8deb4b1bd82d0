"""The table view on the demo application's table page (a table model of
25 rows, 22 to 27 allowed, 10 a page), behind the real HTTP agent: with
curl (clicks the page no longer offers, pages it never offered and
inserts beyond the maximum change nothing and leave the server answering)
and in headless Chromium (the pager shows 1 2 3, page 3 holds rows 21-25,
the new-row button adds a row until the maximum, remove buttons remove
rows until the minimum, edits reach the model, hostile names show as
text)."""

import os
import re

from browser import ARTIFACTS, BrowserTestCase, unittest
from webdemo import WebHostMixin, WebHostTestCase


HOSTILE = ["<script>alert(1)</script>", "O'Brien", "a\"b\\c"]


def button_ids(page, image):
    """Ids of the push buttons that show image, in page order."""
    return re.findall(r"do_submit_ajax_form\(&#39;(vo\d+)&#39;,&#39;1&#39;,[01],1\)\"[^>]*><img border=\"0\" "
                      r"src=\"/images/%s\"" % re.escape(image), page.decode("latin-1"))


class TableCurlTest(WebHostTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=6000)
        _, _, self.page, self.sid = self.login()
        self.open_page("jump_page=table&")
        self.assertIn(b"<title>Table model", self.page)

    def open_page(self, extra=""):
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', self.page)
        status, _, self.page = self.curl("/demo?JXSID=" + self.sid, "-d",
                                         extra + "post_cookie=" + cookie.group(1).decode())
        self.assertEqual(status, 200)
        self.view = re.search(rb'id="ajax_mvct_pager_(vo\d+)"', self.page).group(1).decode()

    def echo(self, name):
        self.open_page()
        return re.search(r'id="echo_%s">([^<]*)</span>' % name, self.page.decode("latin-1")).group(1)

    def click(self, widget, value="1"):
        """A click as the page's script posts it: the form with the field set."""
        status, _, body = self.curl("/demo?JXSID=" + self.sid, "-H", "Content-Type: application/iajax",
                                    "--data-urlencode", "%s=%s" % (widget, value), "-d", "ajax_p=1",
                                    "--data-urlencode", "ajax_o=" + widget, "--data-urlencode", "ajax_a=" + value)
        self.assertEqual(status, 200)
        return body.decode("latin-1")

    def test_page_shows_one_page_with_hostile_names_escaped(self):
        page = self.page.decode("latin-1")
        self.assertEqual(len(re.findall(r'id="ajax_%s_\d+_0"' % self.view, page)), 10)
        self.assertNotIn("<script>alert(1)", page)
        self.assertIn('value="&lt;script&gt;alert(1)&lt;/script&gt;"', page)
        self.assertIn('value="O&#39;Brien"', page)
        self.assertEqual(len(button_ids(self.page, "delete_sm_off.gif")), 10)
        self.assertEqual(len(button_ids(self.page, "new_off.gif")), 1)

    def test_posts_outside_the_offer_change_nothing(self):
        pager = "mvct_pager_" + self.view
        # Pages the pager does not offer: no new table is sent.
        for value in ("7", "-1", "x", "3", ""):
            with self.subTest(page=value):
                reply = self.click(pager, value)
                self.assertNotIn("ajax_%s_" % self.view, reply)
        reply = self.click(pager, "2")
        self.assertIn("Row 21", reply)
        self.assertIn("Row 25", reply)
        self.assertNotIn("Row 11", reply)
        self.assertNotIn("Row 20\\", reply)

        # Inserts stop at the maximum of 27 rows, even when the hidden
        # button is still clicked.
        self.open_page()
        add = button_ids(self.page, "new_off.gif")[0]
        for _ in range(4):
            self.click(add)
        self.assertEqual(self.echo("rows"), "27")
        self.assertEqual(button_ids(self.page, "new_off.gif"), [])

        # A remove button of a table already replaced does nothing.
        first = button_ids(self.page, "delete_sm_off.gif")[0]
        self.click(first)
        self.click(first)
        self.assertEqual(self.echo("rows"), "26")
        self.assertTrue(self.echo("names").startswith("O'Brien|"))
        # Unknown widgets and a remove click of a row past the end.
        self.click("vo99999")
        self.click(self.view + "_99_0")
        self.assertEqual(self.echo("rows"), "26")
        self.assertIsNone(self.proc.poll())


class TableBrowserTest(WebHostMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=6000)
        b = self.b = self.browser
        b.login(self.url("/login.html"), "demo", "secret")
        b.wait_new_page(lambda: b.click("xpath://a[contains(@href, \"'goto_table'\")]"))
        self.assertEqual(b.title(), "Table model")
        self.find_view()

    def find_view(self):
        self.view = self.b.js("return document.querySelector('[id^=ajax_mvct_pager_]').id.substring(16);")

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def echo(self, name):
        return self.b.js("var e = document.getElementById('echo_' + arguments[0]);"
                         "return e ? e.textContent : null;", name)

    def wait_echo(self, name, value):
        try:
            self.b.wait_for(lambda: self.echo(name) == value, "echo %s = %r" % (name, value))
        except AssertionError:
            self.fail("echo %s = %r, wanted %r" % (name, self.echo(name), value))

    def shown_rows(self):
        """Row header numbers of the table shown now."""
        return self.b.js("return Array.prototype.map.call(document.querySelectorAll("
                         "'#ajax_' + arguments[0] + ' td.vistableheaderv'), function (c) {"
                         " return c.textContent.trim(); }).join(',');", self.view)

    def names(self):
        return self.b.js("return Array.prototype.map.call(document.querySelectorAll("
                         "'#ajax_' + arguments[0] + ' input.inputelement'), function (i) {"
                         " return i.value; }).join('|');", self.view)

    def pager_texts(self):
        return self.b.js("return Array.prototype.map.call(document.querySelectorAll("
                         "'#ajax_mvct_pager_' + arguments[0] + ' td'), function (c) {"
                         " return c.textContent.trim(); }).join(' ');", self.view)

    def buttons(self, image):
        return self.b.find_all("xpath://div[@id='ajax_%s']//button[img[@src='/images/%s']]" % (self.view, image))

    def page_link(self, number):
        return "xpath://div[@id='ajax_mvct_pager_%s']//a[normalize-space(.)='%s']" % (self.view, number)

    def test_pages_new_rows_and_removal(self):
        b = self.b
        b.js("window.__jx_marker = 'kept';")
        self.assertEqual(self.pager_texts(), "1 2 3")
        self.assertEqual(self.shown_rows(), ",".join(str(i) for i in range(1, 11)))
        b.click(self.page_link(3))
        b.wait_for(lambda: self.shown_rows() == "21,22,23,24,25", "page 3")
        self.assertEqual(self.names(), "Row 21|Row 22|Row 23|Row 24|Row 25")
        b.screenshot(os.path.join(ARTIFACTS, "table_demo.png"))

        # The new-row button adds rows until the maximum of 27, then hides.
        b.click(self.buttons("new_off.gif")[0])
        self.wait_echo("rows", "26")
        b.wait_for(lambda: self.shown_rows() == "21,22,23,24,25,26", "the new row on page 3")
        self.assertEqual(self.names().split("|")[-1], "New row")
        b.click(self.buttons("new_off.gif")[0])
        self.wait_echo("rows", "27")
        b.wait_for(lambda: not self.buttons("new_off.gif"), "the new-row button hidden")
        self.assertEqual(self.pager_texts(), "1 2 3")

        # Remove buttons remove rows until the minimum of 22.
        b.click(self.buttons("delete_sm_off.gif")[1])
        self.wait_echo("rows", "26")
        b.wait_for(lambda: self.names() == "Row 21|Row 23|Row 24|Row 25|New row|New row", "row 22 removed")
        b.wait_for(lambda: len(self.buttons("new_off.gif")) == 1, "the new-row button back")
        for rows in (25, 24, 23, 22):
            b.click(self.buttons("delete_sm_off.gif")[0])
            self.wait_echo("rows", str(rows))
        b.wait_for(lambda: self.shown_rows() == "21,22", "the last page")
        self.assertEqual(self.buttons("delete_sm_off.gif"), [])
        self.assertEqual(self.pager_texts(), "1 2 3")
        self.assertEqual(b.js("return window.__jx_marker"), "kept")

    def test_edits_reach_the_model_and_names_show_as_text(self):
        b = self.b
        self.assertEqual(self.names().split("|")[:3], HOSTILE)
        self.assertFalse(b.exists("xpath://script[contains(., 'alert(1)')]"))
        # A typed name, as a user types and leaves the field.
        field = b.find("xpath://div[@id='ajax_%s_3_0']//input" % self.view)
        b.js("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'));",
             field, "Edited")
        b.wait_for(lambda: "|Edited|" in (self.echo("names") or ""), "the stored name")
        # The check box of row 5 ("NO") and the count of row 1.
        b.click("xpath://div[@id='ajax_%s_4_1']//input[@type='checkbox']" % self.view)
        b.wait_for(lambda: (self.echo("values") or "").split(" ")[4] == "YES/4", "the stored flag")
        b.select("xpath://div[@id='ajax_%s_0_2']//select" % self.view, ["7"])
        b.wait_for(lambda: (self.echo("values") or "").split(" ")[0] == "NO/7", "the stored count")
        # The edits are the model's: a new page build shows them.
        b.wait_new_page(lambda: b.js("document.forms['mainform'].submit();"))
        self.find_view()
        self.assertEqual(self.names().split("|")[3], "Edited")


if __name__ == "__main__":
    unittest.main()

"""The value widgets and the table widget on the demo application's widget
page, behind the real HTTP agent: in headless Chromium (AJAX posts that
replace only the changed field, checkbox, drop-down, tabs, the editable
list, paging, the row-copy dialog, a stale form, hostile names shown as
text) and with curl (no password in the page, hostile and out-of-range
posts)."""

import os
import re

from browser import ARTIFACTS, BrowserTestCase, unittest
from webdemo import WebHostMixin, WebHostTestCase

NAMES = ["<script>alert(1)</script>", "O'Brien", "a\"b\\c", "%27);alert(1);('", "Plain"]


class WidgetsCurlTest(WebHostTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=6000)
        _, _, page, self.sid = self.login()
        self.page = self.post("jump_page=widgets", page)
        self.assertIn(b"<title>Widgets", self.page)

    def post(self, fields, page=None, *extra):
        page = page if page is not None else self.page
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        status, _, body = self.curl("/demo?JXSID=" + self.sid, "-d", fields + "&post_cookie=" + cookie, *extra)
        self.assertEqual(status, 200)
        self.assertTrue(body.rstrip().endswith(b"</html>"), body[-200:])
        self.page = body
        return body

    def echo(self, name, page=None):
        m = re.search(rb'id="echo_%s">([^<]*)</span>' % name.encode(), page or self.page)
        return m.group(1).decode("latin-1") if m else None

    def echoes(self):
        return dict(re.findall(r'id="echo_([a-z0-9_]+)">([^<]*)</span>', self.page.decode("latin-1")))

    def test_password_is_write_only(self):
        self.post("w_pw=topsecret&w_name=Ann")
        self.assertEqual(self.echo("w_pw"), "set")
        self.assertEqual(self.echo("w_name"), "Ann")
        self.assertNotIn(b"topsecret", self.page)
        self.assertIn(b'type="password" name="w_pw" size="20" value=""', self.page)
        # An empty post keeps it; the AJAX poll never carries it.
        self.post("w_pw=")
        self.assertEqual(self.echo("w_pw"), "set")
        status, _, body = self.curl("/demo?JXSID=" + self.sid, "-H", "Content-Type: application/iajax",
                                    "-d", "ajax_o=w_pw&ajax_a=other")
        self.assertNotIn(b"topsecret", body)
        self.assertNotIn(b"other", body)

    def test_hostile_posts_change_nothing_else(self):
        self.post("w_strict=2&w_dd=Plain&w_name=Ann&r3_v=kept")
        before = self.echoes()
        page_rows = re.findall(rb'name="(r\d+)_v"', self.page)
        cases = [
            ("page -5", "wtable=j-5"),
            ("page 99999", "wtable=j99999"),
            ("page overflow", "wtable=j99999999999999999999999"),
            ("copy row 77", "wtable=c77"),
            ("copy without dialog", "wtable=D&vt_lb_d_wtable=%7C3%7C&vt_cb_1_wtable=on"),
            ("strict value no entry has", "w_strict=77"),
            ("strict overflow", "w_strict=99999999999999999999"),
            ("text no entry has", "w_dd=unknown"),
            ("box text no entry has", "w_box=%3Cb%3E"),
            ("view no tab has", "vtcgl_wtable=9"),
            ("100,000 characters", "w_text=" + "x" * 100000),
        ]
        for name, fields in cases:
            with self.subTest(name):
                self.post(fields)
                after = self.echoes()
                changed = {k for k in after if after[k] != before.get(k)}
                self.assertLessEqual(changed, {"w_text"}, (name, changed))
                self.assertEqual(re.findall(rb'name="(r\d+)_v"', self.page), page_rows)
                self.assertNotIn(b'name="vt_lb_wtable"', self.page)
        # The text area holds the whole text again.
        area = re.search(rb'name="w_text"[^>]*>(x*)</textarea>', self.page)
        self.assertEqual(len(area.group(1)), 100000)
        self.assertIsNone(self.proc.poll())


class WidgetsBrowserTest(WebHostMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=6000)
        b = self.b = self.browser
        b.login(self.url("/login.html"), "demo", "secret")
        b.wait_new_page(lambda: b.click("xpath://a[contains(@href, \"'goto_widgets'\")]"))
        self.assertEqual(b.title(), "Widgets")

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def echo(self, name):
        return self.b.text("#echo_" + name)

    def wait_echo(self, name, value):
        self.b.wait_for(lambda: self.echo(name) == value, "echo %s = %r" % (name, value))

    def submit(self, selector):
        self.b.wait_new_page(lambda: self.b.click(selector))

    def shown_rows(self):
        return [e.get_attribute("name") for e in self.b.find_all("xpath://input[substring(@name, string-length(@name) - 1) = '_v']")]

    def test_ajax_widgets_reach_their_values(self):
        b = self.b
        b.screenshot(os.path.join(ARTIFACTS, "widgets_demo.png"))
        b.js("window.__jx_marker = 'kept'; document.getElementsByName('w_dial')[0].setAttribute('data-m', '1');"
             "document.getElementsByName('w_name')[0].setAttribute('data-m', '1');")
        b.type("name:w_name", "Hello;World")
        self.wait_echo("w_name", "HelloWorld")
        b.wait_for(lambda: b.value("w_name") == "HelloWorld", "the name field replaced")
        # Only that field was replaced: no new page, the neighbour untouched.
        self.assertEqual(b.js("return window.__jx_marker"), "kept")
        self.assertEqual(b.attr("name:w_dial", "data-m"), "1")
        self.assertIsNone(b.attr("name:w_name", "data-m"))
        b.click("#cb_w_cb1")
        self.wait_echo("w_cb1", "1")
        b.select("name:w_strict", ["3"])
        self.wait_echo("w_strict", "3")
        b.select("name:w_dd", ["O'Brien"])
        self.wait_echo("w_dd", "O'Brien")
        # The drop-downs keep showing the chosen entries.
        self.assertEqual(b.value("w_strict"), "3")
        self.assertEqual(b.value("w_dd"), "O'Brien")
        # A tab click changes the table's view by AJAX.
        self.assertTrue(b.exists("name:r0_v"))
        b.click("link:Flags")
        self.wait_echo("view", "1")
        b.wait_for(lambda: not b.exists("name:r0_v") and b.exists("#cb_r0_c"), "the Flags view")
        # The editable list opens and a pick reaches the value.
        b.click("xpath://div[@class='combolist_edit']/a")
        b.wait_for(lambda: b.exists("xpath://div[contains(@class,'combolist_list')]//a[normalize-space(.)='Plain']"),
                   "the open list")
        b.click("xpath://div[contains(@class,'combolist_list')]//a[normalize-space(.)='Plain']")
        self.wait_echo("w_combo", "Plain")
        # Clicking O'Brien's box entry stores the name.
        b.click("xpath://div[@id='ajax_w_box']//a[normalize-space(.)=\"O'Brien\"]")
        self.wait_echo("w_box", "O'Brien")
        self.assertEqual(b.js("return window.__jx_marker"), "kept")
        self.assertEqual(b.value("w_strict"), "3")
        self.assertEqual(b.value("w_dd"), "O'Brien")
        b.screenshot(os.path.join(ARTIFACTS, "widgets_demo_after.png"))

    def test_paging_and_copy_dialog(self):
        b = self.b
        expect = lambda first, last: ["r%d_v" % i for i in range(first - 1, last)]
        self.assertEqual(self.shown_rows(), expect(1, 20))
        self.submit("xpath://a[contains(@href, \"'j20'\")]")
        self.assertEqual(self.shown_rows(), expect(21, 40))
        self.submit("xpath://a[contains(@href, \"'j40'\")]")
        self.assertEqual(self.shown_rows(), expect(41, 45))
        self.assertTrue(b.exists("img[src='/images/page_down_dis.gif']"))
        self.submit("xpath://a[contains(@href, \"'j20'\")]")
        self.assertEqual(self.shown_rows(), expect(21, 40))
        self.submit("xpath://a[contains(@href, \"'j0'\")]")
        self.assertEqual(self.shown_rows(), expect(1, 20))
        # Copy row 2 (O'Brien) into rows 4 and 5.
        b.type("name:r1_v", "copied", commit=False)
        self.submit("xpath://a[contains(@href, \"'c1'\")]")
        self.assertEqual([o.text for o in b.find_all("xpath://select[@name='vt_lb_wtable']/option")][:4],
                         [NAMES[0], NAMES[2], NAMES[3], NAMES[4]])
        self.assertTrue(b.find("#vt_cb_1_wtable").is_selected())
        b.select("name:vt_lb_wtable", ["3", "4"])
        self.submit("xpath://button[normalize-space(.)='Copy']")
        self.assertEqual(self.echo("r3_v"), "copied")
        self.assertEqual(b.value("r4_v"), "copied")
        self.assertEqual(b.value("r2_v"), "")
        self.assertFalse(b.exists("name:vt_lb_wtable"))

    def test_stale_form_changes_nothing(self):
        b = self.b
        stale = b.value("post_cookie")
        b.type("name:w_dial", "123", commit=False)
        self.submit("xpath://a[contains(@href, \"'j20'\")]")
        self.assertEqual(self.echo("w_dial"), "123")
        # The same form posted again with its old cookie.
        b.js("document.forms['mainform'].elements['post_cookie'].value = arguments[0];", stale)
        b.type("name:w_dial", "999", commit=False)
        b.js("document.getElementsByName('w_cb1')[0].value = '1';")
        b.wait_new_page(lambda: b.js("jx_submit(false);"))
        self.assertEqual(self.echo("w_dial"), "123")
        self.assertEqual(self.echo("w_cb1"), "0")

    def test_hostile_names_show_as_text(self):
        b = self.b
        self.assertEqual([o.text for o in b.find_all("xpath://select[@name='w_dd']/option")], NAMES)
        box = [a.text for a in b.find_all("xpath://div[@id='ajax_w_box']//td")]
        self.assertEqual(box, NAMES)
        cells = [e.text for e in b.find_all("xpath://table[contains(@class,'grid')]//tr/td[1]//span")][:5]
        self.assertEqual([c for c in cells if c in NAMES], NAMES)
        self.assertEqual(b.text("xpath://label[@for='cb_w_cb1']"), "O'Brien <b>agrees</b>")
        self.assertFalse(b.exists("xpath://script[contains(., 'alert(1)')]"))


if __name__ == "__main__":
    unittest.main()

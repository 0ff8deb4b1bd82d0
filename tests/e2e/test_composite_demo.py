"""The composite widgets on the demo application's composite page, behind
the real HTTP agent: with curl (AJAX posts the page never offered leave
the server answering and the bound values unchanged) and in headless
Chromium (bingo clicks, the collapsed box, the calendar popup and typed
dates, the multi-select, hostile names shown as text)."""

import os
import re
import time

from browser import ARTIFACTS, BrowserTestCase, unittest
from webdemo import WebHostMixin, WebHostTestCase


ALL_LABEL = "<script>alert(1)</script> O'Brien %27);alert(1);('"


class CompositeCurlTest(WebHostTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=6000)
        _, _, page, self.sid = self.login()
        self.assertIsNotNone(self.sid, page[:2000])
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        status, _, self.page = self.curl("/demo?JXSID=" + self.sid, "-d",
                                         "jump_page=composite&post_cookie=" + cookie)
        self.assertIn(b"<title>Composite widgets", self.page)

    def ajax(self, widget, argument):
        status, _, body = self.curl("/demo?JXSID=" + self.sid, "-H", "Content-Type: application/iajax",
                                    "--data-urlencode", "ajax_o=" + widget,
                                    "--data-urlencode", "ajax_a=" + argument)
        self.assertEqual(status, 200)
        return body

    def echoes(self):
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', self.page).group(1).decode()
        status, _, self.page = self.curl("/demo?JXSID=" + self.sid, "-d", "post_cookie=" + cookie)
        self.assertEqual(status, 200)
        return dict(re.findall(r'id="echo_(c_[a-z0-9_]+)">([^<]*)</span>', self.page.decode("latin-1")))

    def test_posts_outside_the_offer_change_nothing(self):
        self.ajax("c_bingo", "s 3")
        self.ajax("c_multi", "a2")
        before = self.echoes()
        self.assertEqual(before["c_bingo"], "3")
        self.assertEqual(before["c_multi"], "2f")
        cases = [
            ("c_bingo", "s 999"), ("c_bingo", "s -1"), ("c_bingo", "u x"), ("c_bingo", "s 31"),
            ("c_cal", "M13|31.1.2004|10:00"), ("c_cal", "D40|31.1.2004|10:00"),
            ("c_cal", "Y99999|31.1.2004|10:00"), ("c_cal", "|31.2.2004|25:99"),
            ("c_multi", "a999999"), ("c_multi", "r77"), ("c_multi", "a-5"),
            ("c_calbin", "M0|x|y"),
        ]
        for widget, argument in cases:
            with self.subTest(widget=widget, argument=argument):
                self.ajax(widget, argument)
                after = self.echoes()
                self.assertEqual(after, before)
        # "a" sets the offered entries only: entry 31 is not offered.
        self.ajax("c_bingo", "a")
        bits = self.echoes()["c_bingo"].split(",")
        self.assertEqual(len(bits), 31)
        self.assertNotIn("31", bits)
        self.assertIsNone(self.proc.poll())

    def test_hostile_names_are_escaped(self):
        self.assertNotIn(b"<script>alert(1)", self.page)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", self.page)
        self.assertNotIn(b"do_submit_ajax('%27", self.page)


class CompositeBrowserTest(WebHostMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=6000)
        b = self.b = self.browser
        b.login(self.url("/login.html"), "demo", "secret")
        b.wait_new_page(lambda: b.click("xpath://a[contains(@href, \"'goto_composite'\")]"))
        self.assertEqual(b.title(), "Composite widgets")

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def echo(self, name):
        # An AJAX reply may replace the echo while it is read.
        return self.b.js("var e = document.getElementById('echo_' + arguments[0]);"
                         "return e ? e.textContent : null;", name)

    def wait_echo(self, name, value):
        try:
            self.b.wait_for(lambda: self.echo(name) == value, "echo")
        except AssertionError:
            self.fail("echo %s = %r, wanted %r; %s" % (name, self.echo(name), value,
                                                     self.b.js("return document.getElementById('ajax_' + arguments[0]).innerHTML.substring(0, 600)", name)))

    def type(self, name, text):
        # As a user types and leaves the field (clearing it first would
        # itself post the empty field and replace the widget).
        self.b.js("var f = document.getElementsByName(arguments[0])[0]; f.value = arguments[1];"
                  "f.dispatchEvent(new Event('change'));", name, text)

    def click_until(self, selector, name, value):
        # A click may land on a widget an AJAX reply is just replacing.
        for _ in range(5):
            self.b.click(selector)
            try:
                self.b.wait_for(lambda: self.echo(name) == value, "echo", timeout=3)
                return
            except AssertionError:
                pass
        self.wait_echo(name, value)
    def entry(self, widget, text):
        return "xpath://div[@id='ajax_%s']//a[normalize-space(.)=\"%s\"]" % (widget, text)

    def test_bingo_box(self):
        b = self.b
        b.screenshot(os.path.join(ARTIFACTS, "composite_demo.png"))
        b.js("window.__jx_marker = 'kept';")
        b.click(self.entry("c_bingo", "Entry 5"))
        self.wait_echo("c_bingo", "5")
        b.click(self.entry("c_bingo", "O'Brien"))
        self.wait_echo("c_bingo", "1,5")
        b.click(self.entry("c_bingo", "Entry 5"))
        self.wait_echo("c_bingo", "1")
        for name, bits in (("Entry 6", "1,6"), ("Entry 7", "1,6,7"), ("Entry 8", "1,6,7,8")):
            b.click(self.entry("c_bingo", name))
            self.wait_echo("c_bingo", bits)
        # At the maximum the other entries are plain text.
        b.wait_for(lambda: not b.exists(self.entry("c_bingo", "Entry 9")), "Entry 9 as plain text")
        self.assertTrue(b.exists("xpath://div[@id='ajax_c_bingo']//td[normalize-space(.)='Entry 9']"))
        # The all/none cell (named like a script) sets and clears.
        b.click(self.entry("c_bingo", ALL_LABEL))
        b.wait_for(lambda: len((self.echo("c_bingo") or "").split(",")) == 31, "all offered entries")
        self.click_until(self.entry("c_bingo", ALL_LABEL), "c_bingo", "(none)")
        self.assertEqual(b.js("return window.__jx_marker"), "kept")

    def test_collapsible_widgets_and_multi_select(self):
        b = self.b
        # The collapsed box shows its selected entries only.
        self.assertFalse(b.exists(self.entry("c_bingo2", "Entry 9")))
        b.click("xpath://div[@id='ajax_c_bingo2']//a[@class='imgbtn']")
        b.wait_for(lambda: b.exists(self.entry("c_bingo2", "Entry 9")), "the open box")
        # Opening the multi-select closes the box at the next poll.
        b.click("xpath://div[@id='ajax_c_multi']//a[@class='imgbtn']")
        b.wait_for(lambda: b.exists(self.entry("c_multi", "Member 6")), "the open grid")
        b.wait_for(lambda: not b.exists(self.entry("c_bingo2", "Entry 9")), "the box closed")
        # Adding sets the flag (mode 2).
        b.click(self.entry("c_multi", "Member 6"))
        self.wait_echo("c_multi", "6f")
        b.click(self.entry("c_multi", "O'Brien"))
        self.wait_echo("c_multi", "6f,2f")
        b.click(self.entry("c_multi", "Member 8"))
        self.wait_echo("c_multi", "6f,2f,8f")
        # Right of the last goes to the front; left of the first to the end.
        b.click("xpath://div[@id='ajax_c_multi']//a[contains(@href, \"'+2147483656'\")]")
        self.wait_echo("c_multi", "8f,2f,6f")
        b.click("xpath://div[@id='ajax_c_multi']//a[contains(@href, \"'-2147483656'\")]")
        self.wait_echo("c_multi", "6f,2f,8f")
        # Flip a flag, then remove the entry.
        b.click("xpath://div[@id='ajax_c_multi']//input[@type='checkbox' and contains(@onclick, \"'t-2147483646'\")]")
        self.wait_echo("c_multi", "6f,2,8f")
        b.click(self.entry("c_multi", "O'Brien"))
        self.wait_echo("c_multi", "6f,8f")

    def test_calendar(self):
        b = self.b
        self.assertEqual(b.value("c_cal_d_inp"), "31.01.2004")
        b.click("xpath://div[@id='ajax_c_cal']//a[@class='imgbtn']")
        b.wait_for(lambda: b.exists("xpath://div[@id='ajax_c_cal']//a[contains(@href, 'cal_month')]"), "the popup")
        b.click("xpath://div[@id='ajax_c_cal']//a[contains(@href, \"cal_month('c_cal','2'\")]")
        self.wait_echo("c_cal", "2004-02-29 10:00:00")
        b.wait_for(lambda: b.value("c_cal_d_inp") == "29.02.2004", "the date field")
        self.type("c_cal_d_inp", "15.03.2005")
        self.wait_echo("c_cal", "2005-03-15 10:00:00")
        b.wait_for(lambda: b.value("c_cal_d_inp") == "15.03.2005", "the date field")
        self.type("c_cal_t_inp", "08:30")
        self.wait_echo("c_cal", "2005-03-15 08:30:00")
        # The number pair and the one-year calendar.
        self.type("c_calbin_d_inp", "06.09.2010")
        self.wait_echo("c_calbin", "20100906 12300000")
        self.assertEqual(b.attr("name:c_cal1y_d_inp", "size"), "6")
        self.type("c_cal1y_d_inp", "01.12.")
        self.wait_echo("c_cal1y", "2004-12-01")

    def test_hostile_names_show_as_text(self):
        b = self.b
        self.assertTrue(b.exists(self.entry("c_bingo", "O'Brien")))
        self.assertTrue(b.exists(self.entry("c_bingo", "%27);alert(1);('")))
        self.assertFalse(b.exists("xpath://script[contains(., 'alert(1)')]"))
        b.click(self.entry("c_bingo", "%27);alert(1);('"))
        self.wait_echo("c_bingo", "3")


if __name__ == "__main__":
    unittest.main()

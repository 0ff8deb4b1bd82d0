"""The page toolkit in a real browser: the widget sample page (layouts,
containers, texts, link, push, toggle and navigation buttons, AJAX widgets)
rendered by tests/e2e/hosts/widget_sample, served with the real
web/lib/jsfuncs.js, clicked in headless Chromium; the test server records
what the page posts.  Also: the HTTP agent serves /lib and /images."""

import os
import re
import shutil

from browser import ARTIFACTS, BrowserTestCase, unittest
from httptools import HttpHostTestCase
from jxharness import SOURCE_DIR
from widgethost import WidgetHost

HOSTILE = ["<script>alert(1)</script>", "O'Brien", "a\"b\\c", "%27);alert(1);('"]
PAGE_FIELDS = ("page_width", "page_height", "scroll_x", "scroll_y")


class WidgetPageTest(BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.host = WidgetHost(self)
        self.b = self.browser
        self.b.open(self.host.url("/sample"))
        self.assertEqual(self.b.title(), "Widget sample")

    def tearDown(self):
        # Every test ends on a page that stayed clean.
        self.assertEqual(self.b.title(), "Widget sample" if self.b.exists("#count") else "Second page")
        self.assertNoPageErrors()
        super().tearDown()

    def form_post(self, after):
        """The first form post after `after` posts (the AJAX poll may post meanwhile)."""
        return self.host.wait_post(lambda p: p.content_type != "application/iajax", after=after)

    def click_and_load(self, selector):
        before = self.host.post_count()
        self.b.wait_new_page(lambda: self.b.click(selector))
        return self.form_post(before)

    def assert_page_fields(self, post):
        for name in PAGE_FIELDS:
            self.assertRegex(post.fields.get(name, ""), r"^\d+$", name)
        self.assertGreater(int(post.fields["page_width"]), 600)
        self.assertGreater(int(post.fields["page_height"]), 300)

    def test_sample_page_shows_every_widget_without_errors(self):
        b = self.b
        shot = b.screenshot(os.path.join(ARTIFACTS, "widget_sample.png"))
        self.assertTrue(os.path.getsize(shot) > 0)
        self.assertEqual([e.text for e in b.find_all("span.hostile")], HOSTILE)
        self.assertEqual([e.text for e in b.find_all("legend")], ["Labels", "Buttons", "AJAX", "Page functions"])
        # Our images load: every img has a size.
        sizes = b.js("return Array.from(document.images).map(i => [i.src, i.complete && i.naturalWidth > 0]);")
        self.assertTrue(sizes and all(ok for _, ok in sizes), sizes)
        # The AJAX widgets stand in their wrappers; the client script polls.
        self.assertEqual(b.attr("id:ajax_counter", "style"), "display: inline;")
        self.assertTrue(b.js("return typeof vext_ajax_rpc == 'function' && typeof do_submit == 'function';"))
        # The link button's label underlines its access key.
        self.assertEqual(b.attr("xpath://a[u='L']", "accesskey"), "L")

    def test_link_button_posts_its_field_and_the_page_fields(self):
        b = self.b
        b.js("window.scrollTo(0, 0);")
        post = self.click_and_load("xpath://a[u='L']")
        self.assertEqual(post.content_type, "application/x-www-form-urlencoded")
        self.assertEqual(post.fields["link1"], "1")
        self.assertEqual(post.fields["post_cookie"], "1")
        self.assertEqual(post.fields["cur_page"], "sample")
        self.assert_page_fields(post)
        # The form's fields keep their order; the click field is one of them.
        names = [n for n, _ in post.field_list]
        self.assertEqual(names[:10], ["jump_page", "scroll_x", "scroll_y", "page_height", "page_width",
                                      "post_cookie", "sim_ajax", "clicked", "cur_page", "dummy"])
        self.assertEqual(b.text(".lastclick"), "= link1")
        # The next form carries the next cookie.
        post = self.click_and_load("xpath://button[span/span='P']")
        self.assertEqual(post.fields["push1"], "1")
        self.assertEqual(post.fields["post_cookie"], "2")
        self.assertEqual(b.text(".lastclick"), "= push1")

    def test_navigation_and_toggle_buttons(self):
        b = self.b
        self.assertIn("toggle_off.gif", b.attr("xpath://a[contains(., 'Switch on')]/img", "src"))
        post = self.click_and_load("xpath://a[contains(., 'Switch on')]")
        self.assertEqual(post.fields["tog1"], "1")
        self.assertIn("toggle_on.gif", b.attr("xpath://a[contains(., 'Switch off')]/img", "src"))
        self.click_and_load("xpath://a[contains(., 'Switch off')]")
        self.assertTrue(b.exists("xpath://a[contains(., 'Switch on')]"))

        post = self.click_and_load("xpath://button[contains(., 'Next page')]")
        self.assertEqual(post.fields["next1"], "1")
        self.assertEqual(b.title(), "Second page")
        post = self.click_and_load("xpath://a[contains(., 'Back')]")
        self.assertEqual(post.fields["back"], "1")
        self.assertEqual(b.title(), "Widget sample")

    def test_ajax_button_replaces_only_its_widget(self):
        b = self.b
        b.js("window.__jx_page_marker = 'kept'; document.querySelector('.title').setAttribute('data-mark', '1');")
        others = b.js("return document.getElementById('labels') ? '' : "
                      "Array.from(document.querySelectorAll('fieldset')).slice(0, 2).map(f => f.outerHTML).join('');")
        before = self.host.post_count()
        b.click("xpath://span[@id='count']//a")
        post = self.host.wait_post(lambda p: p.fields.get("ajax_o") == "counter", after=before)
        self.assertEqual(post.content_type, "application/iajax")
        self.assertEqual(post.body, b"ajax_o=counter&ajax_a=inc&ajax_c=counter")
        b.wait_for(lambda: b.text("#count").startswith("Count: 1"), "the counter's update")
        self.assertEqual(re.findall(rb"getElementById\('([^']*)'\)", post.reply), [b"ajax_counter"])
        # No reload: the page keeps what the test put in it; the rest is unchanged.
        self.assertEqual(b.js("return window.__jx_page_marker;"), "kept")
        self.assertEqual(b.attr(".title", "data-mark"), "1")
        self.assertEqual(b.js("return Array.from(document.querySelectorAll('fieldset')).slice(0, 2)"
                              ".map(f => f.outerHTML).join('');"), others)

        # The whole form by AJAX: the button's field, ajax_p and the page fields.
        before = self.host.post_count()
        b.click("xpath://button[contains(., 'Form by AJAX')]")
        post = self.host.wait_post(lambda p: p.fields.get("ajax_o") == "ajaxform", after=before)
        self.assertEqual(post.content_type, "application/iajax")
        self.assertEqual((post.fields["ajax_p"], post.fields["ajax_a"], post.fields["ajax_c"]), ("1", "1", "ajaxform"))
        self.assertEqual(post.fields["ajaxform"], "1")
        self.assert_page_fields(post)
        b.wait_for(lambda: b.text("#count").startswith("Count: 2"), "the form's update")
        self.assertEqual(b.value("ajaxform"), "")  # the click is not posted again
        self.assertEqual(b.js("return window.__jx_page_marker;"), "kept")

    def test_ajax_poll_timer_posts_timer(self):
        before = self.host.post_count()
        post = self.host.wait_post(lambda p: p.fields.get("ajax_o") == "timer", after=before, timeout=12)
        self.assertEqual(post.body, b"ajax_o=timer&ajax_a=1&ajax_c=")
        self.assertEqual(post.reply, b"")

    def test_vext_escape_posts_latin9_bytes(self):
        b = self.b
        self.assertEqual(b.js("return vext_escape(arguments[0]);", "a+b \u20ac\u00e9&="), "a%2Bb%20%A4%E9%26%3D")
        self.assertEqual(b.js("return vext_escape(arguments[0]);", "\u00a4\u0160\u2603x"), "%3F%A6%3Fx")
        before = self.host.post_count()
        b.js("do_submit_ajax('echo', arguments[0], 1);", "a+b \u20ac\u00e9&=")
        post = self.host.wait_post(lambda p: p.fields.get("ajax_o") == "echo", after=before)
        self.assertIn(b"ajax_a=a%2Bb%20%A4%E9%26%3D&", post.body)
        self.assertEqual(post.bytes_of("ajax_a"), b"a+b \xa4\xe9&=")
        b.wait_for(lambda: b.text("#echo_text") == "a+b \u20ac\u00e9&=", "the echo")

    def test_ajax_requests_go_out_one_at_a_time_in_the_users_order(self):
        """A request waits for the reply before it, so the server gets them in
        the order the user made them, every one, and the page applies the
        replies in that order."""
        b = self.b
        # No poll in flight or due: the three changes come alone.
        b.js("vext_ajax_clear_poll_timer();")
        b.wait_ajax()
        before = self.host.post_count()
        # Made at once: the first goes out, the others wait for its reply.
        sent = b.js("do_submit_ajax('echo', 'first', 1); do_submit_ajax('echo', 'second', 1);"
                    "do_submit_ajax('echo', 'third', 1);"
                    "return s_ajax_q.map(function (r) { return !!r.xmlhttp; });")
        self.assertEqual(sent, [True, False, False])
        b.wait_ajax()
        b.wait_for(lambda: b.text("#echo_text") == "third", "the last echo")
        self.host.wait_post(lambda p: p.fields.get("ajax_a") == "third", after=before)
        echoes = [p.fields.get("ajax_a") for p in self.host.posts_since(before) if p.fields.get("ajax_o") == "echo"]
        self.assertEqual(echoes, ["first", "second", "third"])

    def test_checkbox_list_and_calendar_functions(self):
        b = self.b
        b.click("id:cb_chk")
        self.assertEqual(b.value("chk"), "1")
        b.click("id:cb_chk")
        self.assertEqual(b.value("chk"), "0")
        b.js("cb_select_all('cb_chk|missing', 1);")
        self.assertTrue(b.find("id:cb_chk").is_selected())
        b.js("cb_select_all('cb_chk', 0);")
        self.assertFalse(b.find("id:cb_chk").is_selected())

        b.select("id:ms", ["a", "c"])
        b.js("ms_lb_to_hf('ms', 'ms_hf');")
        self.assertEqual(b.value("ms_hf"), "|a||c|")

        b.type("name:cal_d_inp", "01.02.2005")
        self.assertEqual(b.value("cal"), "|01.02.2005|12:30")
        b.type("name:cal_t_inp", "08:15")
        self.assertEqual(b.value("cal"), "|01.02.2005|08:15")
        before = self.host.post_count()
        b.js("cal_month('cal', 3, 1);")
        post = self.host.wait_post(lambda p: p.fields.get("ajax_o") == "cal", after=before)
        self.assertEqual(post.fields["ajax_a"], "M3|01.02.2005|08:15")
        b.js("cal_year('cal', 2006, 1);")
        post = self.host.wait_post(lambda p: p.fields.get("ajax_a", "").startswith("Y"), after=before)
        self.assertEqual(post.fields["ajax_a"], "Y2006|01.02.2005|08:15")
        post = self.click_and_load("xpath://a[@class='imgbtn']")  # cal_open('cal','o',0) submits
        self.assertEqual(post.fields["cal"], "o|01.02.2005|08:15")
        b.js("cal_inp_time('cal', '23:59');")
        before = self.host.post_count()
        b.wait_new_page(lambda: b.js("cal_day('cal', 5, 0);"))
        post = self.form_post(before)
        self.assertEqual(post.fields["cal"], "D5|31.1.2004|23:59")
        self.assert_page_fields(post)

    def test_hostile_labels_show_as_text_and_post_unchanged(self):
        b = self.b
        for n, text in enumerate(HOSTILE, 1):
            link = b.find("xpath:(//input[@name='hb%d']/following-sibling::a)[1]" % n)
            self.assertEqual(link.text, text)
            post = self.click_and_load(link)
            self.assertEqual(post.fields["hb%d" % n], text)
            self.assertEqual(b.text(".lastvalue"), "= " + text)
            nav = b.find("xpath:(//input[@name='hn%d']/following-sibling::a)[1]" % n)
            self.assertEqual(nav.get_attribute("title"), text)
            self.assertEqual(nav.text, text)
            post = self.click_and_load(nav)
            self.assertEqual(post.fields["hn%d" % n], "1")
            self.assertEqual(b.text(".lastclick"), "= " + text)
            self.assertEqual(b.title(), "Widget sample")
            self.assertEqual(b.js("return document.querySelectorAll('script').length;"), 2)
        self.assertEqual(b.dialogs(), [])


class StaticResourcesTest(HttpHostTestCase):
    """The HTTP agent serves the page resources at /lib and /images."""

    def test_lib_and_images(self):
        # The style sheet type comes from the shipped jxsock.cfg's [mime] section.
        self.start_host("mime:css=text/css")
        for sub in ("lib", "images"):
            shutil.copytree(os.path.join(SOURCE_DIR, "web", sub), os.path.join(self.root, sub))
        cases = [("/lib/jsfuncs.js", "javascript"), ("/lib/styles_base.css", "text/css"),
                 ("/images/arrow_u.gif", "image/gif"), ("/images/pixel.gif", "image/gif")]
        for path, kind in cases:
            status, headers, body = self.curl(path)
            self.assertEqual(status, 200, path)
            self.assertIn(kind, headers.get("content-type", ""), path)
            with open(os.path.join(SOURCE_DIR, "web", path.lstrip("/")), "rb") as f:
                self.assertEqual(body, f.read(), path)
        status, _, _ = self.curl("/lib/../../etc/passwd")
        self.assertNotEqual(status, 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)

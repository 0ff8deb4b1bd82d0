"""The page cycle end to end: the demo web application behind the real
HTTP agent, checked with curl (login, headers and hidden fields, the
redirection to the login, the "return" value, AJAX polls, uploads, spooled
bodies) and in headless Chromium (furniture, confirmable messages, the help
box by AJAX with glossary links, history and wizard buttons, the poll, and
hostile texts shown as text)."""

import os
import re
import time

from browser import ARTIFACTS, BrowserTestCase, unittest
from webdemo import WebHostMixin, WebHostTestCase

HOSTILE = "<script>alert(1)</script> O'Brien %27);alert(1);('"
HIDDEN_ORDER = ["jump_page", "scroll_x", "scroll_y", "page_height", "page_width", "post_cookie", "sim_ajax",
                "clicked", "cur_page", "dummy"]


class DemoCurlTest(WebHostTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=400)

    def test_login_answers_the_page_with_its_headers_and_hidden_fields(self):
        status, headers, body, sid = self.login()
        self.assertEqual(status, 200)
        self.assertIsNotNone(sid, body[:400])
        self.assertEqual(headers.get("pragma"), "no-cache")
        self.assertEqual(headers.get("cache-control"), "no-cache, must-revalidate")
        self.assertEqual(headers.get("expires"), "Mon, 26 Jul 1997 05:00:00 GMT")
        self.assertTrue(body.startswith(b'<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" '
                                        b'"http://www.w3.org/TR/html4/strict.dtd">\n<html>'), body[:120])
        names = re.findall(rb'<input type="hidden" name="([a-z_]+)"', body)
        self.assertEqual([n.decode() for n in names[:10]], HIDDEN_ORDER)
        self.assertIn(b'name="cur_page" value="top"', body)
        self.assertIn(b'onload="restore_pos(0, 0)"', body)
        # The password never reaches the page.
        self.assertNotIn(b"secret", body)
        # The session id leads back to the same navigator.
        status, _, body = self.curl("/demo?JXSID=" + sid)
        self.assertIn(b"Demo start", body)

    def test_wrong_password_and_unknown_sessions_go_to_the_login(self):
        cases = [
            ("wrong password", ["--data-urlencode", "USER=demo", "--data-urlencode", "PWD=nope"]),
            ("unknown user", ["--data-urlencode", "USER=nobody", "--data-urlencode", "PWD=secret"]),
            ("no session", []),
            ("unknown session", ["-d", "JXSID=12345678901234567890123456789012"]),
            ("overlong session", ["-d", "JXSID=" + "1" * 200]),
        ]
        for name, args in cases:
            with self.subTest(name):
                status, _, body = self.curl("/demo", *args, "--data-urlencode", "return=http://evil.example/")
                self.assertEqual(status, 200)
                self.assertIn(b'<body onload="auto_submit(500)">', body)
                self.assertIn(b'<form name="mainform" method="post" action="/login">', body)
                self.assertIn(b'<input type="hidden" name="return" value="/demo">', body)
                self.assertNotIn(b"evil.example", body)
                self.assertNotIn(b"nope", body)
        # A good login with a foreign "return" never shows it either.
        _, _, body, sid = self.login("demo", "secret", "--data-urlencode", "return=http://evil.example/")
        self.assertIsNotNone(sid)
        self.assertNotIn(b"evil.example", body)

    def test_ajax_timer_poll_answers_an_update_only_after_the_value_changed(self):
        _, _, page, sid = self.login()
        shown = re.search(rb"Value (\d+)", page).group(1)
        replies = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            status, headers, body = self.curl("/demo?JXSID=" + sid, "-H", "Content-Type: application/iajax",
                                              "-d", "ajax_o=timer&ajax_a=1")
            self.assertEqual(status, 200)
            replies.append(body)
            if body:
                break
            time.sleep(0.3)
        # Nothing until the host changed the value, then exactly one update.
        self.assertTrue(replies[-1], "no update within two minutes")
        self.assertTrue(all(r == b"" for r in replies[:-1]))
        update = replies[-1].decode("latin-1")
        self.assertEqual(update.count("getElementById("), 1, update)
        self.assertIn("ajax_demo_value", update)
        self.assertNotIn("Value %s<" % shown.decode(), update)
        # The next poll has nothing new (unless the timer struck again).
        status, _, body = self.curl("/demo?JXSID=" + sid, "-H", "Content-Type: application/iajax",
                                    "-d", "ajax_o=timer&ajax_a=1")
        self.assertIn(body.count(b"getElementById("), (0, 1))

    def test_multipart_upload_reaches_the_handler_byte_for_byte(self):
        _, _, page, sid = self.login()
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        status, _, page = self.curl("/demo?JXSID=" + sid, "-d", "jump_page=upload&post_cookie=" + cookie)
        self.assertIn(b'enctype="multipart/form-data"', page)
        # Small and beyond what a request holds in memory; ending in a line
        # feed like the one the server closes its spool file with.
        for data in (bytes(range(256)) * 40 + b"\r\n--not-the-boundary\r\n\x00end",
                     bytes(range(256)) * 1200 + b"last line\n", b"\n"):
            with self.subTest(length=len(data)):
                path = self.write("in/a.bin", data)
                status, _, page = self.curl("/demo?JXSID=" + sid, "-F", "userfile=@%s;filename=a.bin" % path)
                self.assertEqual(status, 200)
                self.assertEqual(self.read("upload.bin"), data)
                self.assertIn(("%d bytes from a.bin" % len(data)).encode(), page)

    def test_malformed_multipart_gives_no_upload(self):
        _, _, page, sid = self.login()
        bodies = [
            b"garbage without boundary line",
            b"--XyZ\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"a\"\r\n",  # headers unended
            b"--XyZ\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nno closing delimiter",
            b"",
        ]
        for body in bodies:
            with self.subTest(body=body[:20]):
                path = self.write("in/body", body)
                status, _, page = self.curl("/demo?JXSID=" + sid, "-H",
                                            "Content-Type: multipart/form-data; boundary=XyZ",
                                            "--data-binary", "@" + path)
                self.assertEqual(status, 200)
                self.assertIn(b"Demo", page)
                self.assertFalse(os.path.exists(self.path("upload.bin")))
        self.assertIsNone(self.proc.poll())

    def test_body_naming_a_file_is_only_a_body(self):
        _, _, _, sid = self.login()
        victim = self.write("victim.txt", b"keep me")
        status, _, page = self.curl("/demo?JXSID=" + sid, "-H", "Content-Type: application/x-www-form-urlencoded",
                                    "--data-binary", "@" + self.write("in/at", ("@" + victim).encode()))
        self.assertEqual(status, 200)
        self.assertEqual(self.read("victim.txt"), b"keep me")
        self.assertIsNone(self.proc.poll())

    def test_hostile_numbers_and_cookies_end_nothing(self):
        _, _, _, sid = self.login()
        fields = ("page_width=99999999999999999999&page_height=-99999999999999999999&scroll_x=9" + "9" * 40 +
                  "&scroll_y=-1&post_cookie=18446744073709551617&sim_ajax=abc&jump_page=%00&cur_page=")
        status, _, page = self.curl("/demo?JXSID=" + sid, "-d", fields, "-H", "Cookie: a=1; UID=ab\"<x>;c=2")
        self.assertEqual(status, 200)
        self.assertIn(b"restore_pos(2147483647, -1)", page)
        status, headers, _ = self.curl("/demo?JXSID=" + sid, "-H", "Cookie: a=1; UID=0123; b=2")
        self.assertEqual(headers.get("set-cookie"), "UID=0123")
        status, headers, _ = self.curl("/demo?JXSID=" + sid, "-H", "Cookie: UID=a\"b\\\\c,d")
        self.assertEqual(headers.get("set-cookie"), "UID=abcd")
        self.assertIsNone(self.proc.poll())

    def test_forward_page_posts_to_the_target_once(self):
        _, _, page, sid = self.login()
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        _, _, page = self.curl("/demo?JXSID=" + sid, "-d", "jump_page=forward&post_cookie=" + cookie)
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        _, _, page = self.curl("/demo?JXSID=" + sid, "-d", "to_echo=1&post_cookie=" + cookie)
        self.assertIn(b'<body onload="auto_submit(100)">', page)
        self.assertIn(b'<form name="mainform" method="post" action="/echo/forwarded">'
                      b'<input type="hidden" name="dummy" value=""></form>', page)
        _, _, page = self.curl("/demo?JXSID=" + sid)
        self.assertIn(b"restore_pos(", page)


class DemoBrowserTest(WebHostMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=300)
        self.b = self.browser

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def login(self, user="demo"):
        self.b.login(self.url("/login.html"), user, "secret")
        self.assertRegex(self.b.js("return document.forms['mainform'].action"), r"/demo\?JXSID=\d{32}$")

    def nav(self, name):
        """The link or push button that posts the widget field name."""
        return "xpath://a[contains(@href, \"'%s'\")] | //button[contains(@onclick, \"'%s'\")]" % (name, name)

    def submit(self, selector):
        self.b.wait_new_page(lambda: self.b.click(selector))

    def test_start_page_furniture_and_confirmable_message(self):
        b = self.b
        self.login()
        self.assertEqual(b.title(), "Demo start")
        b.screenshot(os.path.join(ARTIFACTS, "web_demo_start.png"))
        self.assertEqual(b.text("td.title_path"), "Demo start")
        self.assertEqual([e.text for e in b.find_all("span.group")], ["Tools", "Wizard"])
        self.assertTrue(b.exists(self.nav("goto_w1")))
        box = b.text("table.errorbox")
        self.assertIn("Welcome to the demo", box)
        self.assertIn("A demo error", box)
        sizes = b.js("return Array.from(document.images).map(i => [i.src, i.complete && i.naturalWidth > 0]);")
        self.assertTrue(all(ok for _, ok in sizes), sizes)
        # The error shows once; the confirmable message stays until "Ok".
        self.submit(self.nav("goto_upload"))
        self.assertEqual(b.title(), "Upload")
        self.assertIn("Welcome to the demo", b.text("table.errorbox"))
        self.assertNotIn("A demo error", b.text("table.errorbox"))
        self.submit("xpath://table[contains(@class,'errorbox')]//button[span='Ok']")
        self.assertFalse(b.exists("table.errorbox"))

    def test_help_box_opens_by_ajax_with_a_glossary_link(self):
        b = self.b
        self.login()
        b.js("window.__jx_help_marker = 'kept';")
        b.click("xpath://div[@id='ajax_help']//button")
        b.wait_for(lambda: "PBX status" in b.text("div.helpbox"), "the help text")
        self.assertEqual(b.js("return window.__jx_help_marker || ''"), "kept")
        links = b.find_all("a.helplink")
        self.assertEqual([a.text for a in links], ["PBX", "Extension"])
        href = b.js("return arguments[0].getAttribute('href');", links[0])
        self.assertRegex(href, r"^javascript:open_glossary_window\('/glossary\?JXSID=\d{32}\\x26topic=PBX'\)$")

    def test_history_and_wizard_buttons(self):
        b = self.b
        self.login()
        self.submit(self.nav("goto_w1"))
        self.assertEqual(b.title(), "First step")
        self.assertIn("Step 1 of 3", b.text("table.wizard"))
        self.submit("xpath://table[contains(@class,'wizard')]//button[span='Second step']")
        self.assertEqual(b.title(), "Second step")
        self.submit(self.nav("nav_back"))
        self.assertEqual(b.title(), "First step")
        self.submit(self.nav("nav_forward"))
        self.assertEqual(b.title(), "Second step")
        self.submit("xpath://table[contains(@class,'wizard')]//button[span='Last step']")
        self.assertIn("Wizard done", b.text("table.wizard"))
        self.submit("xpath://table[contains(@class,'wizard')]//button[span='Second step']")
        self.assertEqual(b.title(), "Second step")

    def test_poll_shows_the_hosts_new_value(self):
        b = self.b
        self.login()
        b.js("window.__jx_poll_marker = 'kept';")
        first = b.text("span.demo_value")
        b.wait_for(lambda: b.text("span.demo_value") != first, "a new value", timeout=11)
        self.assertEqual(b.js("return window.__jx_poll_marker || ''"), "kept")

    def test_hostile_texts_show_as_text(self):
        b = self.b
        self.login("mallory")
        self.assertEqual(b.title(), HOSTILE)
        self.assertEqual(b.text("td.title_path"), HOSTILE)
        self.assertEqual(b.text("span.title_sub"), HOSTILE)
        self.assertEqual([e.text for e in b.find_all("span.group")], [HOSTILE])
        self.assertIn(HOSTILE, b.text("table.errorbox"))
        self.assertIn("O'Brien", b.text("table.errorbox"))
        b.click("xpath://div[@id='ajax_help']//button")
        # The closed help's button shows the hostile title too: wait for the
        # opened help, whose text holds the glossary's link.
        b.wait_for(lambda: b.find_all("a.helplink"), "the help text")
        self.assertIn(HOSTILE.replace(" O'Brien", ""), b.text("div.helpbox").replace(" O'Brien", ""))
        self.assertEqual([a.text for a in b.find_all("a.helplink")], ["O'Brien"])
        self.assertFalse(b.exists("xpath://script[contains(., 'alert(1)')]"))
        # Clicking the glossary link of a hostile word runs no injected script.
        self.submit(self.nav("goto_w1"))
        self.assertEqual(b.title(), HOSTILE)


if __name__ == "__main__":
    unittest.main()

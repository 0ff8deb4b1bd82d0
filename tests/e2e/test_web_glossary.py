"""The glossary in headless Chromium: the way in through the login, a
reference topic, the contents sorted without regard to case, and the back
button over a five-deep history."""

import re

from browser import BrowserTestCase
from jxharness import main
from webapps import ADMIN_PW, JxsockWebMixin

JS_TOPIC_LINKS = ("return Array.from(document.querySelectorAll('[name^=glos_]'))"
                  ".map(e => e.nextElementSibling.textContent.trim());")


class WebGlossaryTest(JxsockWebMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock()
        b = self.browser
        b.login(self.url("/glossary"), "admin", ADMIN_PW, "user", "pw",
                lambda: "/glossary" in b.driver.current_url and b.exists("name:help"), "glossary")
        self.sid = re.search(r"JXSID=(\d{32})", b.driver.current_url).group(1)

    def topic(self):
        return self.browser.text(".topic")

    def press(self, script):
        b = self.browser
        b.wait_new_page(lambda: b.js(script))

    def click_topic(self, name):
        self.press("Array.from(document.querySelectorAll('[name^=glos_]'))"
                   ".find(e => e.nextElementSibling.textContent.trim() == %r).nextElementSibling.click();" % name)

    def click_named(self, name):
        self.press("document.querySelector('[name=%s]').nextElementSibling.click();" % name)

    def test_contents_sorted_without_case_and_references_left_out(self):
        self.click_named("nav_contents")
        self.assertEqual(self.topic(), "Contents")
        self.assertEqual(self.browser.js(JS_TOPIC_LINKS),
                         ["alarm clock", "Call forwarding", "DE-Vezer Set", "Extension", "External line", "MSN"])
        letters = [e.text for e in self.browser.find_all(".helpletter span, span.helpletter")]
        self.assertEqual([t for t in letters if t], ["A", "C", "D", "E", "M"])
        self.assertNoPageErrors()

    def test_reference_shows_the_topic_it_names(self):
        b = self.browser
        b.open(self.url("/glossary?JXSID=%s&topic=MSN" % self.sid))
        b.wait_for(lambda: b.exists("name:help"), "topic page")
        self.assertEqual(self.topic(), "MSN")
        self.assertFalse(b.exists("name:nav_back"))
        b.open(self.url("/glossary?JXSID=%s&topic=diversion" % self.sid))
        b.wait_for(lambda: b.exists("name:help"), "topic page")
        self.assertEqual(self.topic(), "Call forwarding")
        self.assertIn("sends the calls of an Extension", b.text("body"))
        links = b.js(JS_TOPIC_LINKS)
        self.assertIn("Extension", links)
        self.assertNotIn("Call forwarding", links)  # not linked within its own text
        # The topic asked for by the request keeps the one shown before.
        self.click_named("nav_back")
        self.assertEqual(self.topic(), "MSN")
        self.assertNoPageErrors()

    def test_back_five_times_after_six_clicks(self):
        b = self.browser
        self.click_named("nav_contents")
        self.assertFalse(b.exists("name:nav_back"))
        for step in ("Extension", None, "MSN", None, "External line", None):
            if step:
                self.click_topic(step)
                self.assertEqual(self.topic(), step)
            else:
                self.click_named("nav_contents")
                self.assertEqual(self.topic(), "Contents")
        for expected in ("External line", "Contents", "MSN", "Contents", "Extension"):
            self.assertTrue(b.exists("name:nav_back"), expected)
            self.click_named("nav_back")
            self.assertEqual(self.topic(), expected)
        self.assertFalse(b.exists("name:nav_back"))
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

"""The web applications in a German run, in headless Chromium with jxsock,
jxmedia and pbxsim: the browser titles of the call-billing and contact
applications are German like every other page's, the billing pages name the
call-by-call carrier with one word, and the function names on the phone key
page fit their buttons (a screenshot of the page goes to the artifacts)."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW

# Byte 0 of a key element: the function "phone book entry", the longest
# German function name of the page's defaults.
PHONE_BOOK_ENTRY = "1f ff ff"


class GermanPagesTest(JxsetFixture, BrowserTestCase):
    def start_jxsock(self, settings="", anna_rights="", language="en", base=None, args=()):
        super().start_jxsock(settings=settings + '[app]\n    bill_n = "1"\n    contact = "1"\n',
                             anna_rights=anna_rights, language="de", base=base, args=args)

    def setUp(self):
        super().setUp()
        self.start_all("--fw", "43.1")
        self.sid = self.browser_login("admin", ADMIN_PW)

    def test_titles_words_and_key_buttons(self):
        b = self.browser
        for path, title in (("/bill", "Gebührenerfassung - admin"), ("/contact", "Kontakte - admin")):
            b.open(self.url("%s?JXSID=%s" % (path, self.sid)))
            b.wait_for(lambda: b.title() == title, title)
        b.open(self.url("/bill?JXSID=" + self.sid))
        body = b.text("body")
        self.assertEqual(body.count("Netzbetreiber"), 2, body)  # the column and the filter pane
        self.assertNotIn("Anbieter", body)

        # A pool of the model's defaults with the longest function name on a key.
        b.open(self.url("/jxset?JXSID=" + self.sid))
        final = self.run_job(self.job_client(), 'create num="2" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                                'job2="job_cfgpool 0 origin %s pbx local"' % (self.sid, self.sid))
        self.assertEqual(final["state"], "5", final)
        self.assertEqual(self.cfg.ask('set_hex pool="%s" ogrp="40" ugrp="0" index="0" value="%s"'
                                      % (self.sid, PHONE_BOOK_ENTRY)), "ok")
        self.open_page("profi_systel_keys")
        b.screenshot(os.path.join(ARTIFACTS, "german_phone_keys.png"))
        # Each function name with room to spare inside its button.
        buttons = b.js("return Array.from(document.querySelectorAll(\"button[onclick*='pkey_']\"))"
                       ".map(e => [e.innerText.trim(), e.firstElementChild.getBoundingClientRect().width,"
                       "           e.clientWidth, e.scrollWidth]);")
        self.assertIn("Telefonbucheintrag", [name for name, *_ in buttons])
        for name, text, inner, scrolled in buttons:
            self.assertLessEqual(scrolled, inner, name)
            self.assertLessEqual(text + 4, inner, name)
        self.assertEqual(b.console_errors(), [])


if __name__ == "__main__":
    main()

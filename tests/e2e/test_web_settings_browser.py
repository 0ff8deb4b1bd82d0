"""Settings application in headless Chromium: an administrator walks the
page menu to the user-interface page and switches AJAX off with its
checkbox, which lands in var/jxsock.ini; a plain user sees the apology
page only."""

import os
import re
import time

from browser import BrowserTestCase
from jxharness import main
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, hidden, jxsid


class WebSettingsBrowserTest(JxsockWebMixin, BrowserTestCase):
    def login(self, user, password):
        _, body = self.curl("/login")
        sid = jxsid(body)
        _, page = self.curl("/login?JXSID=" + sid, "-d", "cur_page=" + hidden(body, "cur_page"), "-d",
                            "post_cookie=" + hidden(body, "post_cookie"), "--data-urlencode", "user=" + user,
                            "--data-urlencode", "pw=" + password)
        sid = jxsid(page)  # a login goes on under a new session id
        return sid

    def ajax_setting(self):
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), encoding="latin-1") as f:
            match = re.search(r'\[Ui\][^\[]*?Ajax = "([^"]*)"', f.read(), re.I)
        return match.group(1) if match else None

    def test_admin_switches_ajax_off_and_plain_user_gets_the_apology(self):
        self.start_jxsock()
        b = self.browser
        b.open(self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW)))
        self.assertEqual(b.title(), "Settings")
        menu = b.text("#ajax_profi_sidebar")
        for entry in ("PBX interface", "Users and rights", "User interface", "Updates", "PBX access code",
                      "Configuration files"):
            self.assertIn(entry, menu)
        b.wait_new_page(lambda: b.click("xpath://a[contains(@href, \"'goto_page_ui'\")]"))
        self.assertTrue(b.exists("#cb_cfg_45"))
        self.assertTrue(b.find("#cb_cfg_45").is_selected())
        b.wait_new_page(lambda: b.click("#cb_cfg_45"))
        deadline = time.monotonic() + 10
        while self.ajax_setting() != "0" and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.ajax_setting(), "0")
        self.assertFalse(b.find("#cb_cfg_45").is_selected())
        self.assertNoPageErrors()

        b.open(self.url("/settings?JXSID=" + self.login("anna", ANNA_PW)))
        self.assertIn("Sorry, you have no access to the settings.", b.text("body"))
        self.assertFalse(b.exists("#ajax_profi_sidebar"))


if __name__ == "__main__":
    main()

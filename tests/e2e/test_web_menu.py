"""The menu in headless Chromium: from /menu through the login form and
back, and the application buttons over a table of jxsock.ini settings and
user rights.  Screenshots of the login and menu pages go to the artifacts."""

import os
import re

from browser import ARTIFACTS, BrowserTestCase, unittest
from jxharness import main
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

# (name, jxsock.ini text, rights of anna, user logging in or None, buttons shown)
CASES = [
    ("defaults_admin", "", "", "admin", ["app_jxset", "app_settings", "app_login"]),
    ("defaults_plain_user", "", "", "anna", ["app_jxset", "app_login"]),
    ("bill_without_right", '[app]\n    bill_n = "1"\n', "", "anna", ["app_jxset", "app_login"]),
    ("bill_with_right", '[app]\n    bill_n = "1"\n', '<right name="bill">1</right>', "anna",
     ["app_jxset", "app_bill", "app_login"]),
    ("bill_for_admin", '[app]\n    bill_n = "1"\n    bill = "1"\n', "", "admin",
     ["app_jxset", "app_jxbill", "app_bill", "app_settings", "app_login"]),
    ("contact_phone_user_right_no_usermanager",
     '[app]\n    contact = "1"\n    phone = "1"\n[variant]\n    usermanager = "0"\n',
     '<right name="user">1</right>', "anna", ["app_jxset", "app_phone", "app_contact", "app_settings"]),
    ("session_without_user", '[app]\n    bill_n = "1"\n', "", None, ["app_jxset", "app_login"]),
]


class WebMenuTest(JxsockWebMixin, BrowserTestCase):
    def log_in_from_menu(self, user, password):
        b = self.browser
        b.login(self.url("/menu"), user, password, "user", "pw",
                lambda: "/menu" in b.driver.current_url and b.exists("name:app_jxset"), "menu")

    def buttons(self):
        return self.browser.js(
            "return Array.from(document.querySelectorAll('[name^=app_]')).map(e => e.name);")

    def test_buttons_follow_settings_and_rights(self):
        passwords = {"admin": ADMIN_PW, "anna": ANNA_PW}
        for name, settings, rights, user, expected in CASES:
            with self.subTest(name):
                self.start_jxsock(settings, rights)
                try:
                    if user:
                        self.log_in_from_menu(user, passwords[user])
                    else:
                        b = self.browser
                        b.open(self.url("/login"))
                        sid = re.search(r"JXSID=(\d{32})", b.source()).group(1)
                        b.open(self.url("/menu?JXSID=" + sid))
                    self.assertEqual(self.buttons(), expected)
                    text = self.browser.text("body")
                    self.assertRegex(text, r"SQLite Version 3\.\d+")
                    self.assertNoPageErrors()
                finally:
                    self.stop(self.proc)

    def test_login_and_menu_pages_look_right(self):
        self.start_jxsock()
        b = self.browser
        b.open(self.url("/login"))
        b.wait_for(lambda: b.exists("name:pw"), "login form")
        b.screenshot(os.path.join(ARTIFACTS, "login_page.png"))
        b.type("name:user", "admin", commit=False)
        b.type("name:pw", "wrong", commit=False)
        b.find("name:pw").submit()
        b.wait_for(lambda: b.exists(".error_box"), "error box")
        # The typed name stays for the next try, the password never does.
        self.assertEqual(b.value("user"), "admin")
        self.assertEqual(b.value("pw"), "")
        b.screenshot(os.path.join(ARTIFACTS, "login_error.png"))
        self.log_in_from_menu("admin", ADMIN_PW)
        b.screenshot(os.path.join(ARTIFACTS, "menu_page.png"))
        self.assertIn("PBX configuration", b.text("body"))
        # The login button leads to a new login form.
        b.js("do_submit('app_login','1');")
        b.wait_for(lambda: "/login" in b.driver.current_url and b.exists("name:pw"), "new login form")
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

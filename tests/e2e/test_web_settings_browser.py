"""Settings application in headless Chromium: an administrator walks the
page menu to the user-interface page and switches AJAX off with its
checkbox, which lands in var/jxsock.ini; a plain user sees the apology
page only.  A hand edit of jxsock.ini under the running server survives a
change on the page; the contact settings say what the user "#ldap" means
for anonymous LDAP reads, before and after it exists, and ldapsearch
agrees; a name or password typed on the users page is stored when the
field is left, and a new user's row says that it cannot log in until a
password is set, a password too long to store is told when it is left; every settings text field is stored when it is left,
with AJAX and without; the interface page marks the link in use although
no entry of its list offers it; settings and call billing lead back to
the menu."""

import os
import re
import subprocess
import time

from browser import BrowserTestCase
from selenium.webdriver.common.by import By
from jxharness import main
from mediatools import wait_for
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, jxsid


class WebSettingsBrowserTest(JxsockWebMixin, BrowserTestCase):
    def login(self, user, password):
        sid = jxsid(self.form_login(user, password)[1])  # a log-in goes on under a new session id
        return sid

    def ajax_setting(self):
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), encoding="latin-1") as f:
            match = re.search(r'\[Ui\][^\[]*?Ajax = "([^"]*)"', f.read(), re.I)
        return match.group(1) if match else None

    def ini_text(self):
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), encoding="latin-1") as f:
            return f.read()

    def wait_ajax_setting(self, value):
        wait_for(lambda: self.ajax_setting() == value, timeout=10)
        self.assertEqual(self.ajax_setting(), value)

    def users_xml(self):
        with open(os.path.join(self.workdir, "var", "users.xml"), encoding="latin-1") as f:
            return f.read()

    def goto(self, page):
        b = self.browser
        b.wait_new_page(lambda: b.click("xpath://a[contains(@href, \"'goto_%s'\")]" % page))

    def type_over(self, name, text):
        """Types over a field's selected text, as a user does: a name field
        posts itself when it is left, and clearing it first would post an
        empty name."""
        b = self.browser
        b.js("arguments[0].focus(); arguments[0].select();", b.find("name:" + name))
        b.type("name:" + name, text, clear=False)

    def anonymous_ldap_search(self):
        """ldapsearch's exit code for an anonymous search: 0 read, 49 refused."""
        return subprocess.run(["ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:%d" % (self.base + 389), "-b",
                               "dc=contact", "(cn=*)"], capture_output=True, text=True, timeout=30).returncode

    def test_hand_edit_of_the_settings_file_survives_a_change_on_the_page(self):
        self.start_jxsock()
        b = self.browser
        b.open(self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW)))
        self.goto("page_ui")
        # The administrator adds a section while the server runs.
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "a", encoding="latin-1") as f:
            f.write('[Ldap]\n    sizelimit = "20"\n')
        b.wait_new_page(lambda: b.click("#cb_cfg_45"))
        self.wait_ajax_setting("0")
        self.assertRegex(self.ini_text(), r'\[Ldap\]\s*\n\s*Sizelimit = "20"')
        self.assertFalse(b.find("#cb_cfg_45").is_selected())
        # A later edit of a key the page also writes: both stay.
        text = self.ini_text().replace('Sizelimit = "20"', 'Sizelimit = "30"')
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w", encoding="latin-1") as f:
            f.write(text)
        b.wait_new_page(lambda: b.click("#cb_cfg_45"))
        self.wait_ajax_setting("1")
        self.assertRegex(self.ini_text(), r'Sizelimit = "30"')
        self.assertNotIn('"20"', self.ini_text())
        self.assertNoPageErrors()

    def test_contact_settings_tell_what_the_ldap_user_means(self):
        self.start_jxsock(settings='[app]\n    contact = "1"\n[variant]\n    ldap = "1"\n[contact]\n    ldap = "1"\n')
        self.wait_listening(self.base + 389, proc=self.proc)
        b = self.browser
        b.open(self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW)))
        self.goto("page_contact_settings")
        text = b.text("body")
        self.assertIn('There is no user "#ldap": anonymous binds are refused', text)
        self.assertNotIn("protect the directory", text)
        self.assertEqual(self.anonymous_ldap_search(), 49)

        # The administrator adds a user and names it "#ldap" without a
        # password; going on to the contact settings posts the name.
        self.goto("page_users")
        names = lambda: [e.get_attribute("value") for e in b.find_all("input[name^='um_'][name$='_0']")]
        before = names()
        b.wait_new_page(lambda: b.click("xpath://button[contains(@onclick, \"'um_add'\")]"))
        new = [e for e in b.find_all("input[name^='um_'][name$='_0']") if e.get_attribute("value") not in before]
        self.assertEqual(len(new), 1)
        self.type_over(new[0].get_attribute("name"), "#ldap")
        self.goto("page_contact_settings")
        self.assertIn("<name>#ldap</name>", self.users_xml())
        text = b.text("body")
        self.assertIn('A user "#ldap" exists: while it has no password, anyone may read the directory', text)
        self.assertNotIn("There is no user", text)
        self.assertEqual(self.anonymous_ldap_search(), 0)
        self.assertNoPageErrors()

    def test_users_page_stores_a_typed_name_when_the_field_is_left(self):
        self.start_jxsock()
        b = self.browser
        url = self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW))
        b.open(url)
        self.goto("page_users")
        names = lambda: [e.get_attribute("value") for e in b.find_all("input[name^='um_'][name$='_0']")]
        before = names()
        b.wait_new_page(lambda: b.click("xpath://button[contains(@onclick, \"'um_add'\")]"))
        field = [e for e in b.find_all("input[name^='um_'][name$='_0']") if e.get_attribute("value") not in before]
        self.assertEqual(len(field), 1)
        field = field[0].get_attribute("name")
        added = b.value(field)
        # Nothing else is clicked or submitted: leaving the field stores it.
        # A name another user has is refused and the field shows the old one.
        for typed, kept in (("Bertha", "Bertha"), ("anna", "Bertha"), ("Bertha Z", "Bertha Z")):
            self.type_over(field, typed)
            b.wait_for(lambda: "<name>%s</name>" % kept in self.users_xml(), "%r in users.xml" % kept)
            b.wait_for(lambda: b.value(field) == kept, "the field showing %r" % kept)
        self.assertNotIn("<name>%s</name>" % added, self.users_xml())
        self.assertEqual(self.users_xml().count("<name>anna</name>"), 1)
        # A password typed and left is stored the same way, as a hash, with
        # nothing else clicked: the browser may be closed right after.
        password = "Bertha-Trial-Pw7"
        entry = lambda: (re.search(r"<name>Bertha Z</name>(.*?)</user>", self.users_xml(), re.S) or [None, ""])[1]
        self.assertNotIn("<password_hash>", entry())
        b.type("name:" + field[:-1] + "1", password)
        b.wait_for(lambda: "<password_hash>" in entry(), "a password stored for Bertha Z")
        self.assertNotIn(password, self.users_xml())
        b.open(url)
        self.assertEqual(b.value(field), "Bertha Z")
        self.assertEqual(b.value(field[:-1] + "1"), "")
        self.assertNoPageErrors()

    # Text fields of the settings pages: (page, field, typed, section, key).
    TEXT_FIELDS = (("page_update", "cfg_40", "http://updates.example/win.tgz", "update", "url_windows"),
                   ("page_contact_settings", "cfg_25", "43", "contact", "country_code"),
                   ("page_cfg_settings", "cfg_3", "pool files", "path", "files"))

    def check_text_fields_stored_when_left(self, ajax):
        """Typed and left, nothing else clicked: the value is in jxsock.ini,
        so closing the browser then loses nothing.  With AJAX the field
        posts itself; without, leaving it submits the page."""
        self.start_jxsock(settings='[app]\n    contact = "1"\n[ui]\n    ajax = "%s"\n' % ("1" if ajax else "0"))
        b = self.browser
        url = self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW))
        b.open(url)
        for page, field, typed, section, key in self.TEXT_FIELDS + (("page_pbx_code", "cfg_0", "12*4", "admin",
                                                                     "pbx_code"),):
            with self.subTest(field=field):
                self.goto(page)
                self.assertNotEqual(self.ini_value_of(section, key), typed)
                if ajax:
                    self.type_over(field, typed)
                else:
                    b.wait_new_page(lambda: self.type_over(field, typed))
                if key == "pbx_code":
                    # Stored scrambled, shown masked.
                    b.wait_for(lambda: len(self.ini_value_of(section, key) or "") == 8, "a stored code")
                    self.assertNotIn(typed, self.ini_text())
                else:
                    b.wait_for(lambda: self.ini_value_of(section, key) == typed, "%s stored" % key)
                # What is stored is what the page shows when it comes again.
                b.open(url)
                self.assertEqual(b.value(field), "xxxx" if key == "pbx_code" else typed)
        self.assertNoPageErrors()

    def test_settings_text_fields_are_stored_when_left(self):
        self.check_text_fields_stored_when_left(ajax=True)

    def test_settings_text_fields_are_stored_when_left_without_ajax(self):
        self.check_text_fields_stored_when_left(ajax=False)

    def test_new_user_shows_it_cannot_log_in_until_a_password_is_set(self):
        self.start_jxsock()
        b = self.browser
        b.open(self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW)))
        self.goto("page_users")
        pending = "No password yet: this user cannot log in."
        self.assertNotIn(pending, b.text("body"))
        names = lambda: [e.get_attribute("name") for e in b.find_all("input[name^='um_'][name$='_0']")]
        before = names()
        b.wait_new_page(lambda: b.click("xpath://button[contains(@onclick, \"'um_add'\")]"))
        field = [n for n in names() if n not in before]
        self.assertEqual(len(field), 1)
        # The new row, and only it, says that the user cannot log in.
        self.assertEqual(b.text("body").count(pending), 1)
        row = b.find("xpath://tr[.//input[@name='%s']]" % field[0])
        self.assertIn(pending, row.text)
        name = b.value(field[0])
        self.assertIn("<name>%s</name>" % name, self.users_xml())
        # A password typed and left: stored, and the page comes back without the note.
        b.wait_new_page(lambda: b.type("name:" + field[0][:-1] + "1", "New-User-Pw5"))
        self.assertNotIn(pending, b.text("body"))
        entry = re.search(r"<name>%s</name>(.*?)</user>" % re.escape(name), self.users_xml(), re.S).group(1)
        self.assertIn("<password_hash>", entry)
        self.assertNoPageErrors()

    def test_password_too_long_is_told_when_the_field_is_left(self):
        self.start_jxsock()
        b = self.browser
        b.open(self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW)))
        self.goto("page_users")
        before = self.users_xml()
        field = [e.get_attribute("name") for e in b.find_all("input[name^='um_'][name$='_0']")
                 if e.get_attribute("value") == "anna"][0][:-1] + "1"
        # Anna has a password: leaving her field brings the whole page
        # back, which says that the password was not changed.
        b.wait_new_page(lambda: b.type("name:" + field, "p" * 512))
        self.assertIn("The password was not changed: a password can be at most 511 bytes long.", b.text("body"))
        self.assertEqual(self.users_xml(), before)
        self.assertNoPageErrors()

    def test_interface_page_marks_the_link_in_use(self):
        link = "ethbridge,a,127.0.0.1/5051/5050"
        self.start_jxsock(settings='[device]\n    interface = "%s"\n' % link)
        b = self.browser
        b.open(self.url("/settings?JXSID=" + self.login("admin", ADMIN_PW)))
        self.goto("page_interface")
        # The link's row: its name in bold, its info text beside it.
        row = b.find("xpath://tr[td/span[@class='textb' and text()='%s']]" % link)
        self.assertIn("The link in use, as set in jxsock.ini", row.text)
        self.assertNotIn("/dev/ttyS0", [e.text for e in b.find_all("span.textb")])
        # Exactly one mode on the page is selected: this link's "active".
        selected = b.find_all("a.bingosel")
        self.assertEqual([e.text for e in selected], ["active"])
        self.assertEqual(row.find_elements(By.CSS_SELECTOR, "a.bingosel"), selected)
        self.assertEqual(self.ini_value_of("device", "interface"), link)
        self.assertNoPageErrors()

    def ini_value_of(self, section, key):
        match = re.search(r'\[%s\][^\[]*?\n\s*%s = "([^"]*)"' % (section, key), self.ini_text(), re.I)
        return match.group(1) if match else None

    def test_settings_and_call_billing_lead_back_to_the_menu(self):
        self.start_jxsock(settings='[app]\n    bill_n = "1"\n')
        b = self.browser
        sid = self.login("admin", ADMIN_PW)
        for app, title in (("/settings", "Settings"), ("/bill", "Bill - admin")):
            b.open(self.url(app + "?JXSID=" + sid))
            self.assertEqual(b.title(), title)
            self.assertEqual(b.attr("xpath://a[contains(@href, \"'app_menu'\")]", "accesskey"), "m")
            b.click("xpath://a[contains(@href, \"'app_menu'\")]")
            # The post is answered with a page that goes on to the menu.
            b.wait_for(lambda: b.title() == "Menu" and "/menu" in b.driver.current_url and
                       b.js("return document.readyState") == "complete", "the menu")
        self.assertNoPageErrors()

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

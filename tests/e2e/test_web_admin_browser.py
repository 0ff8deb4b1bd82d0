"""The web applications as a new administrator meets them, in headless
Chromium with jxsock, jxmedia and pbxsim: a password longer than 16
characters logs in through the form; English pages carry no German text and
name the PBX's firmware; every link of the menu and the icon answer; the
administrator sees the configuration the server holds; sending it to the
PBX is confirmed; the users grid shows the rights a user has; selected
grid cells and the page tree stay readable."""

import os
import subprocess

import webapps
from browser import BrowserTestCase
from jxharness import SOURCE_DIR, main
from test_control import Client
from test_pbx_config import READ_JOB
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW, ANNA_PW

# Longer than the 16 characters the log-in field once allowed.
LONG_PW = "A-forty-character-password-for-the-web-1"
WAY = "xpath://button[contains(@onclick, \"'%s'\")]"


class WebAdminBrowserTest(JxsetFixture, BrowserTestCase):
    def use_users(self, anna_password):
        """users.xml with anna's password replaced, for the next start."""
        saved = webapps.USERS
        webapps.USERS = saved.replace(ANNA_PW, anna_password)
        self.addCleanup(setattr, webapps, "USERS", saved)

    def test_long_password_english_pages_and_menu_links(self):
        self.assertEqual(len(LONG_PW), 40)
        self.use_users(LONG_PW)
        self.start_all("--fw", "43.1")
        b = self.browser
        # The whole password reaches the server.
        anna = self.browser_login("anna", LONG_PW)
        source = b.source()
        # The warning for a browser without scripts is in the run's language.
        self.assertIn("Please enable JavaScript to use the configurator.", source)
        self.assertNotIn("Konfigurator benutzen", source)

        # Every link of the menu answers, and so does the icon the browser asks for.
        links = b.js("return Array.from(document.querySelectorAll('a[href]')).map(a => a.getAttribute('href'))"
                     ".filter(h => h.startsWith('/'));")
        for link in links + ["/favicon.ico"]:
            status, _ = self.curl(link)
            self.assertEqual(status, 200, link)
        self.assertNotIn("/license_sfl.txt", links)
        with open(os.path.join(SOURCE_DIR, "etc", "webpages", "favicon.ico"), "rb") as f:
            self.assertEqual(f.read(4), b"\x00\x00\x01\x00")

        # The configuration names the firmware the table does not know.
        b.open(self.url("/jxset?JXSID=" + anna))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_sub") and
                   b.text(".title_sub"), "back in the configuration", timeout=90)
        self.assertEqual(b.text(".title_sub"), "Kolvan A V43.1")
        # English pages show no German (the warning for a browser without
        # scripts, its one text, is not shown).
        self.assertNotIn("Sie m", b.text("body"))
        self.assertNoPageErrors()

    def test_administrator_sees_the_configuration_read_by_the_control_port(self):
        # bob's users.xml gives him every extension ("*") without being an
        # administrator.
        saved = webapps.USERS
        webapps.USERS = saved.replace("</users>", '  <user><name>bob</name><password>Bob-Trial-Pw1</password>'
                                      '<right name="phone">*</right></user>\n</users>')
        self.addCleanup(setattr, webapps, "USERS", saved)
        self.start_all("--fw", "43.1")
        job, reply = Client.logged_in(self.base + 81, "jobadmin:" + ADMIN_PW)
        self.addCleanup(job.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(self.run_job(job, READ_JOB)["state"], "5")
        b = self.browser
        self.sid = self.browser_login("admin", ADMIN_PW)
        b.open(self.url("/jxset?JXSID=" + self.sid))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".pbxname"), "the loaded pool",
                   timeout=90)
        self.assertTrue(b.text(".pbxname").startswith("Kolvan A"), b.text(".pbxname"))
        self.assertNotIn("There is no configuration yet", b.text("body"))
        self.assertTrue(self.pool_state(self.sid).startswith("ok "), self.pool_state(self.sid))

        # Sending: the job page returns, and the page says that it was written.
        self.assertTrue(b.exists(WAY % "pool_pbx_send"))
        b.wait_new_page(lambda: b.click(WAY % "pool_pbx_send"))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and
                   "The configuration was written to the PBX." in b.text("body"), "confirmation", timeout=90)
        # Once: the next page has no confirmation.
        b.open(self.url("/jxset?JXSID=" + self.sid))
        b.wait_for(lambda: b.exists(".pbxname"), "top page")
        self.assertNotIn("The configuration was written to the PBX.", b.text("body"))

        # The users grid: anna holds no extension, and the grid says so
        # (CTI refuses her every one); the administrator acts for all.
        b.open(self.url("/settings?JXSID=%s&jump_page=page_users" % self.sid))
        b.wait_for(lambda: b.exists("input[value='anna']"), "users grid")
        def row_lines(user):
            row = b.js("var e = document.querySelector(\"input[value='%s']\");"
                       "while (e && !(e.tagName == 'TR' && e.innerText.includes('Notify only'))) e = e.parentElement;"
                       "return e ? e.innerText : null;" % user)
            self.assertIsNotNone(row, user)
            return [line.strip() for line in row.split("\n")]
        lines = row_lines("anna")
        self.assertIn("none", lines)
        self.assertNotIn("all", lines)
        # bob's "*" is every extension: the grid says "all", as for the
        # administrator, and not "none".
        lines = row_lines("bob")
        self.assertIn("all", lines)
        self.assertNotIn("none", lines)
        # Chosen cells are dark text on their pale background.
        colours = set(b.js("return Array.from(document.querySelectorAll('.bingosel'))"
                           ".map(e => getComputedStyle(e).color);"))
        self.assertTrue(colours)
        self.assertNotIn("rgb(255, 255, 255)", colours)

        # The page tree: a group's name never wraps its "+" onto a line of its own.
        b.open(self.url("/jxset?JXSID=" + self.sid))
        b.wait_for(lambda: b.exists(".pbxname"), "top page")
        groups = b.find_all("a.group")
        self.assertTrue(groups)
        for group in groups:
            lines = b.js("return arguments[0].getClientRects().length;", group)
            self.assertEqual(lines, 1, group.text)
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

"""The personal pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim: user "anna" (rights pd, ps and
her phone 21) reads the PBX into her own pool without asking; her
diversions page lists only extension 21; fields forged for extension 22
change nothing; her wake-up time is the one element that "send" writes;
an administrator's page reached by URL is not found."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
import test_pbx_eib_pages
from test_pbx_config import ACCESS_CODE, DATA_TCP, SETUP_UDP
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW, ANNA_PW
from test_control import Client

MODEL = "KOLVAN_F"
MODULES = "85,48"
ANNA_RIGHTS = ('<right name="pd">1</right><right name="ps">1</right><right name="pk">1</right>'
               '<right name="phone">#21#</right>')
SEND = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"


def hex_text(value):
    return " ".join("%02X" % b for b in value.encode("latin-1") + b"\0")


def diversion(source, number):
    """A diversion record in use: from the subscriber to an external number."""
    data = bytes([1, source, 0x01, 0x89, 0, 0]) + number.encode("latin-1")
    return " ".join("%02X" % b for b in data.ljust(30, b"\0"))


STORE = [ACCESS_CODE,
         "15 1 1 " + hex_text("21"), "15 0 1 " + hex_text("Anna"),
         "15 1 2 " + hex_text("22"), "15 0 2 " + hex_text("Bert"),
         "53 0 0 " + diversion(1, "0301111"),
         "53 0 1 " + diversion(2, "0302222")] \
    + ["9 %d %d %02X 00" % (u, d, v) for d, s in ((0, 1), (1, 2)) for u, v in ((0, 1), (1, s), (2, 0), (3, 0), (4, 0))]
# (Anna's and Bert's phones are ISDN devices on an internal bus.)


class PersonalPagesTest(JxsetFixture, BrowserTestCase):
    browser_login = test_pbx_eib_pages.EibPagesTest.browser_login
    open_page = test_pbx_eib_pages.EibPagesTest.open_page
    element = test_pbx_eib_pages.EibPagesTest.element
    element_bytes = test_pbx_eib_pages.EibPagesTest.element_bytes
    stored_lines = test_pbx_eib_pages.EibPagesTest.stored_lines

    def start_all(self, *sim_options, model=MODEL):
        # As the shared fixture, with Anna's rights.
        self.sim = self.start_sim(*sim_options, model=model)
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        self.start_jxsock(settings='[path]\n    files = "files"\n[device]\n    interface = "%s"\n' % spec,
                          anna_rights=ANNA_RIGHTS, base=self.base, args=("-S",))
        self.wait_device_ready(1)
        self.cfg = Client(self.base + 81)
        self.addCleanup(self.cfg.close)
        self.assertTrue(self.cfg.ask("cfgadmin:" + ADMIN_PW).startswith("ok "))

    def setUp(self):
        super().setUp()
        store = os.path.join(self.workdir, "store.txt")
        with open(store, "w") as f:
            f.write("\n".join(STORE) + "\n")
        self.start_all("--fw", "70", "--store", store, "--modules", MODULES)
        self.sid = self.browser_login("anna", ANNA_PW)
        b = self.browser
        # Her pool is read from the PBX through the job page, unasked.
        b.open(self.url("/jxset?JXSID=" + self.sid))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar")
                   and self.pool_state(self.sid).startswith("ok"), "the read PBX", timeout=90)

    def forge(self, name, value):
        """Adds a field the page does not have and submits the form."""
        b = self.browser
        b.js("var f = document.forms['mainform']; var i = document.createElement('input');"
             "i.type = 'hidden'; i.name = arguments[0]; i.value = arguments[1]; f.appendChild(i);",
             name, value)
        b.wait_new_page(lambda: b.js("document.forms['mainform'].submit();"))

    def page_errors(self):
        return [e for e in self.browser.console_errors() if "/images/user_" not in e]

    def test_diversions_show_only_her_extension(self):
        b = self.browser
        self.open_page("personal_diversions")
        b.screenshot(os.path.join(ARTIFACTS, "personal_diversions.png"))
        source = b.source()
        self.assertIn("cfg_53_0_0_", source)
        self.assertNotIn("cfg_53_0_1_", source, "Bert's diversion")
        self.assertEqual(b.value("cfg_53_0_0_7"), "Anna (21)")
        self.assertNotIn("Bert", b.text("body"))
        self.assertNotIn("0302222", source)

        before = self.element_bytes(53, 0, 1)
        self.forge("cfg_53_0_1_6", "0309999")
        b.wait_for(lambda: b.value("cur_page") == "personal_diversions", "the page again")
        self.assertEqual(self.element_bytes(53, 0, 1), before)
        self.assertNotIn("blue", b.attr(SEND, "style") or "", "nothing to send")
        self.assertEqual(self.page_errors(), [])

    def test_wake_up_time_of_her_phone_is_sent_alone(self):
        b = self.browser
        self.open_page("personal_phone_options")
        b.screenshot(os.path.join(ARTIFACTS, "personal_phone_options.png"))
        self.assertIn("Wake-up calls", b.text("body"))
        self.assertTrue(b.exists("name:cfg_50_6_1_0"), "her wake-up time")
        self.assertFalse(b.exists("name:cfg_50_6_2_0"), "not Bert's")
        before = self.element_bytes(50, 6, 2)
        self.forge("cfg_50_6_2_0", "07:15")
        b.wait_for(lambda: b.value("cur_page") == "personal_phone_options", "the page again")
        self.assertEqual(self.element_bytes(50, 6, 2), before)

        b.js("arguments[0].value = '06:45';", b.find("name:cfg_50_6_1_0"))
        b.wait_new_page(lambda: b.js("document.forms['mainform'].submit();"))
        b.wait_for(lambda: b.exists("name:cfg_50_6_1_0") and b.value("cfg_50_6_1_0") == "06:45", "the time kept")
        self.assertIn("blue", b.attr(SEND, "style") or "")
        record = self.element_bytes(50, 6, 1)
        sent_before = self.stored_lines()
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        written = self.stored_lines()[len(sent_before):]
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 50 6 1 " + " ".join("%02x" % x for x in record)), written)
        self.assertEqual(self.page_errors(), [])

    def test_administrator_page_by_url_is_not_found(self):
        b = self.browser
        b.open(self.url("/jxset?JXSID=%s&jump_page=profi_number_plan" % self.sid))
        b.screenshot(os.path.join(ARTIFACTS, "personal_not_found.png"))
        # No such page in her tree: the start page instead.
        self.assertEqual(b.value("cur_page"), "top")
        self.assertIn("My settings", b.text("body"))
        self.assertNotIn("cfg_15_1_", b.source())


if __name__ == "__main__":
    main()

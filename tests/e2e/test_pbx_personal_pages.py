"""The personal pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim: user "anna" (rights pd, ps and
her phone 21) reads the PBX into her own pool without asking; her
diversions page lists only extension 21; her key page offers only her
phone; fields forged for extension 22 change nothing; her wake-up time is
the one element that "send" writes; an administrator's page reached by URL
is not hers; a user whose rights give no page is told there is nothing to
set and gets no send button.  The administrator's key page over the same
PBX sends a key's change alone."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture
from webapps import ANNA_PW

MODEL = "KOLVAN_F"
MODULES = "85,48,56"  # after the fixture's modules: analogue ports 24 to 31 on the last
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
    + ["10 0 24 01 00", "10 13 24 13 00", "10 0 25 02 00", "10 13 25 13 00"]  # Anna's and Bert's key phones


class PersonalPagesTest(JxsetFixture, BrowserTestCase):
    anna_rights = ANNA_RIGHTS

    def setUp(self):
        super().setUp()
        store = os.path.join(self.workdir, "store.txt")
        with open(store, "w") as f:
            f.write("\n".join(STORE) + "\n")
        self.start_all("--fw", "70", "--store", store, "--modules", MODULES, model=MODEL)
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

    def test_key_page_offers_only_her_phone(self):
        b = self.browser
        self.open_page("personal_systel_keys")
        b.screenshot(os.path.join(ARTIFACTS, "personal_keys.png"))
        phones = b.find_all("xpath://select[option[contains(., 'Anna (21)')]]/option")
        self.assertEqual([o.text for o in phones], ["Anna (21)"])
        self.assertNotIn("Bert", b.source())
        self.assertTrue(b.exists("name:cfg_84_0_24_100"), "her phone's keys")
        before = self.element_bytes(84, 0, 25)
        self.forge("cfg_84_0_25_100", "Forged")
        b.wait_for(lambda: b.value("cur_page") == "personal_systel_keys", "the page again")
        self.assertEqual(self.element_bytes(84, 0, 25), before)
        self.assertNotIn("blue", b.attr(SEND, "style") or "", "nothing to send")

    def test_administrator_page_by_url_is_not_found(self):
        b = self.browser
        b.open(self.url("/jxset?JXSID=%s&jump_page=profi_number_plan" % self.sid))
        b.screenshot(os.path.join(ARTIFACTS, "personal_not_found.png"))
        # No such page in her tree: the not-found page, nothing of the number plan.
        self.assertEqual(b.value("cur_page"), "not_found")
        self.assertIn("The page was not found.", b.text("body"))
        self.assertNotIn("cfg_15_1_", b.source())


class NothingToSetTest(JxsetFixture, BrowserTestCase):
    """A user whose rights give no page of the personal tree: "My settings"
    says there is nothing to set and offers no send."""
    anna_rights = '<right name="phone">#21#</right>'

    def test_my_settings_say_there_is_nothing_to_set(self):
        store = os.path.join(self.workdir, "store.txt")
        with open(store, "w") as f:
            f.write("\n".join(STORE) + "\n")
        self.start_all("--fw", "70", "--store", store, "--modules", MODULES, model=MODEL)
        sid = self.browser_login("anna", ANNA_PW)
        b = self.browser
        b.open(self.url("/jxset?JXSID=" + sid))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar")
                   and self.pool_state(sid).startswith("ok"), "the read PBX", timeout=90)
        b.open(self.url("/jxset?JXSID=" + sid))
        b.screenshot(os.path.join(ARTIFACTS, "personal_nothing_to_set.png"))
        self.assertEqual(b.value("cur_page"), "top")
        self.assertIn("There is nothing for you to set here", b.text("body"))
        self.assertFalse(b.exists(SEND), "nothing to send")
        self.assertEqual([e for e in b.console_errors() if "/images/user_" not in e], [])


class ExpertKeyPageTest(JxsetFixture, BrowserTestCase):
    """The administrator's key page over the same PBX: a label typed on a
    key changes that key alone, and "send" writes that one key element."""

    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", "--modules", MODULES, model=MODEL)

    def test_key_label_is_sent_alone(self):
        b = self.browser
        self.open_page("profi_systel_keys")
        b.screenshot(os.path.join(ARTIFACTS, "expert_keys.png"))
        phones = [o.text for o in b.find_all("xpath://select[option[contains(., 'Anna (21)')]]/option")]
        self.assertIn("Bert (22)", phones)
        name = "cfg_84_0_24_100"
        b.js("arguments[0].value = 'Desk';", b.find("name:" + name))
        b.wait_new_page(lambda: b.js("document.forms['mainform'].submit();"))
        b.wait_for(lambda: b.exists("name:" + name) and b.value(name) == "Desk", "the label kept")
        self.assertIn("blue", b.attr(SEND, "style") or "")
        sent_before = self.stored_lines()
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        written = self.stored_lines()[len(sent_before):]
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 84 0 24 "), written)
        self.open_page("profi_systel_keys")
        self.assertEqual(b.value(name), "Desk")


if __name__ == "__main__":
    main()

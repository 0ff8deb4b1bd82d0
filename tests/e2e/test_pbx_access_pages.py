"""The access-list and world-clock pages of the configuration application
in headless Chromium, with jxsock, jxmedia and pbxsim playing a PBX with
access lists: the pages show the PBX's lists and time zones; adding lists
until every entry is named hides the add button, deleting one brings it
back and the next list takes the lowest free entry; a list renamed or a
city's zone changed marks only that element, and sending the changes
writes exactly it to the PBX; a city name of 16 characters is refused; a
stored list name holding markup shows as text.  The diagnosis page is not
in the standard edition's tree: the widget sample host shows it over
extension names that hold markup, which show as text."""

import os
import re

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture
from widgethost import WidgetHost

MODEL = "KOLVAN_F"
MODULES = "85"
ACL_ENTRIES = 125  # "#acl" of the model's firmware
FREE = (5, 124)    # the entries the PBX leaves free
HOSTILE = "<img src=x onerror=alert(1)>"
BUTTON = "xpath://button[contains(@onclick, \"'%s'\")]"


def text_hex(text):
    """A PBX text element: the characters and a closing 0 byte."""
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


def word_hex(value):
    return " ".join("%02X" % b for b in (value & 0xFFFF).to_bytes(2, "little") + b"\0")


def acl_name(i):
    return HOSTILE if i == 0 else "List %d" % i


def store_lines():
    lines = [ACCESS_CODE,
             "0 21 0 " + word_hex(550),  # the PBX's zone: +5:30
             "66 0 0 " + text_hex("Berlin"),
             "66 1 0 " + word_hex(100),
             "66 0 1 " + text_hex("Tokyo"),
             "66 1 1 " + word_hex(900)]
    for i in range(ACL_ENTRIES):
        name = "" if i in FREE else acl_name(i)
        lines.append("14 0 %d %s" % (i, text_hex(name)))
        members = "00 01" if i == 1 else "FF FF"
        lines.append("14 1 %d %s FF FF FF FF FF FF FF FF 00" % (i, members))
    return lines


class PbxPagesMixin:
    """The access-list and timer page tests' own steps: starting their PBX,
    pressing a button, submitting a field and sending changes from the
    page's toolbar."""

    def start_pbx(self, lines, *sim_options):
        self.start_with_store(lines, *sim_options, model=self.MODEL)

    def press(self, button_id, page):
        b = self.browser
        b.wait_new_page(lambda: b.click(BUTTON % button_id))
        b.wait_for(lambda: b.value("cur_page") == page, "page " + page)

    def submit(self, field, page):
        """Submits the page's form from a text field, as Enter does."""
        b = self.browser
        b.wait_new_page(lambda: b.js("arguments[0].form.submit();", b.find("name:" + field)))
        b.wait_for(lambda: b.value("cur_page") == page, "page " + page)

    def send_changes(self):
        """Sends the pool's changes; the store lines the PBX received."""
        b = self.browser
        before = self.stored_lines()
        self.open_page(b.value("cur_page"))  # the toolbar as a new page shows it
        send = BUTTON % "pool_pbx_send"
        self.assertIn("blue", b.attr(send, "style") or "", "changes to send")
        b.wait_new_page(lambda: b.click(send))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent",
                   timeout=90)
        return self.stored_lines()[len(before):]

    def assertNoScript(self):
        """No dialog came up and no markup from the configuration became an element."""
        b = self.browser
        self.assertEqual(b.dialogs(), [])
        self.assertFalse(b.js("return document.querySelectorAll('img[src=\"x\"]').length > 0"))


class AccessPagesTest(PbxPagesMixin, JxsetFixture, BrowserTestCase):
    MODEL = MODEL

    def setUp(self):
        super().setUp()
        self.start_pbx(store_lines(), "--fw", "70", "--modules", MODULES)

    def acl_rows(self):
        return sorted(int(m) for m in re.findall(r'name="cfg_14_0_(\d+)"', self.browser.source()))

    def test_lists_fill_up_and_the_lowest_freed_entry_is_reused(self):
        b = self.browser
        self.open_page("profi_acl")
        b.screenshot(os.path.join(ARTIFACTS, "acl.png"))
        self.assertEqual(self.acl_rows(), [i for i in range(ACL_ENTRIES) if i not in FREE])
        self.assertEqual(b.value("cfg_14_0_3"), "List 3")
        self.assertIn("&lt;img src=x", b.source())  # the stored name, as text
        self.assertNoScript()

        self.press("add_acl", "profi_acl")
        self.assertIn(5, self.acl_rows())
        self.assertEqual(self.element_bytes(14, 1, 5), [0xFF] * 10 + [0])
        self.press("add_acl", "profi_acl")
        self.assertEqual(self.acl_rows(), list(range(ACL_ENTRIES)))
        # A new list's name fits its field: the page shows what the PBX gets.
        for i in FREE:
            stored = bytes(self.element_bytes(14, 0, i)[:-1]).decode("latin-1")
            self.assertLessEqual(len(stored), 10, stored)
            self.assertTrue(stored.endswith(str(i + 1)), stored)
            self.assertEqual(b.value("cfg_14_0_%d" % i), stored)
        self.assertFalse(b.exists(BUTTON % "add_acl"), "every entry named: no add button")

        self.press("del_acl_7", "profi_acl")
        self.assertNotIn(7, self.acl_rows())
        self.assertEqual(self.element_bytes(14, 0, 7), [0])
        self.assertTrue(b.exists(BUTTON % "add_acl"), "the add button is back")
        self.press("add_acl", "profi_acl")
        self.assertIn(7, self.acl_rows())
        self.assertNotEqual(self.element_bytes(14, 0, 7), [0])
        self.assertNoPageErrors()

    def test_copy_dialog_names_the_other_lists(self):
        b = self.browser
        self.open_page("profi_acl")
        # The copy dialog of list 1 offers the other lists by their names, as text.
        b.wait_new_page(lambda: b.js("do_submit('profi_acl', 'c1');"))
        b.screenshot(os.path.join(ARTIFACTS, "acl_copy.png"))
        options = b.find_all("xpath://select[@name='vt_lb_profi_acl']/option")
        offered = [o.get_attribute("textContent") for o in options]
        self.assertEqual(offered, [acl_name(i) for i in range(ACL_ENTRIES) if i not in FREE and i != 1])
        self.assertNoScript()

    def test_a_renamed_list_is_the_only_change_sent(self):
        b = self.browser
        self.open_page("profi_acl")
        b.type("name:cfg_14_0_3", "Sales", commit=False)
        self.submit("cfg_14_0_3", "profi_acl")
        self.assertEqual(b.value("cfg_14_0_3"), "Sales")
        written = self.send_changes()
        self.assertEqual(written, ["store 14 0 3 " + text_hex("Sales").lower()])
        self.assertNoPageErrors()

    def test_world_clock_shows_and_takes_the_zones(self):
        b = self.browser
        self.open_page("profi_world_clock")
        b.screenshot(os.path.join(ARTIFACTS, "world_clock.png"))
        shown = "return document.getElementsByName(arguments[0])[0].selectedOptions[0].text;"
        options = "return document.getElementsByName(arguments[0])[0].options.length;"
        self.assertEqual(b.js(shown, "cfg_0_21_0").strip(), "+5:30")
        self.assertEqual(b.js(shown, "cfg_66_1_0").strip(), "+1:00")
        for field in ["cfg_0_21_0"] + ["cfg_66_1_%d" % n for n in range(4)]:
            self.assertEqual(b.js(options, field), 100, field)
        self.assertEqual(b.value("cfg_66_0_0"), "Berlin")
        self.assertEqual(b.value("cfg_66_0_1"), "Tokyo")

        # 16 characters, past the field's own limit: refused, nothing changes.
        b.js("var f = document.getElementsByName('cfg_66_0_1')[0];"
             "f.removeAttribute('maxlength'); f.value = 'ABCDEFGHIJKLMNOP';")
        self.submit("cfg_66_0_1", "profi_world_clock")
        self.assertEqual(self.element_bytes(66, 0, 1)[:5], list(b"Tokyo"))
        self.assertEqual(b.value("cfg_66_0_1"), "Tokyo")
        self.assertIn("at most 15", b.text("body"))

        b.select("name:cfg_66_1_1", ["-500"])
        self.submit("cfg_66_0_1", "profi_world_clock")
        self.assertEqual(b.js(shown, "cfg_66_1_1").strip(), "-5:00")
        written = self.send_changes()
        self.assertEqual(written, ["store 66 1 1 " + word_hex(-500).lower()])
        self.assertNoPageErrors()

    def test_diagnosis_is_not_in_the_standard_edition(self):
        b = self.browser
        b.open(self.url("/jxset?JXSID=%s&jump_page=profi_diagnosis" % self.sid))
        self.assertNotEqual(b.value("cur_page"), "profi_diagnosis")


class DiagnosisPageTest(BrowserTestCase):
    def test_extension_names_with_markup_show_as_text(self):
        host = WidgetHost(self, ("diagnosis",))
        b = self.browser
        b.open(host.url("/sample"))
        b.wait_for(lambda: b.exists("td.diag"), "the diagnosis")
        b.screenshot(os.path.join(ARTIFACTS, "diagnosis.png"))
        self.assertIn(HOSTILE, b.text("body"))
        self.assertEqual(b.dialogs(), [])
        self.assertFalse(b.js("return document.querySelectorAll('img[src=\"x\"]').length > 0"))
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

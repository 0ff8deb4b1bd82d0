"""The phone-port, external-line, incoming-call and access-class pages of
the configuration application in headless Chromium, with jxsock, jxmedia
and pbxsim playing a PBX with ISDN line ports, analogue and system-phone
ports: each page shows the configuration read from the PBX; one edit saved
on the page marks the configuration changed, and sending the changes
writes exactly that element to the PBX.  Names from the PBX show as text."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW

MODEL = "KOLVAN_B"
# ISDN line ports in slots 0 and 1; three analogue-capable ports (16-18)
# and a pair of digital system-phone ports (20, 21) in slot 2.
MODULES = "82,50,63,63,58"
SEND = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"
SCRIPT_NAME = "<img src=x onerror=alert(1)>"


def text(value):
    return " ".join("%02X" % c for c in value.encode("latin-1") + b"\0")


def hex_text(value):
    return " ".join("%02x" % c for c in value.encode("latin-1") + b"\0")


# Byte elements carry a closing 0 byte, as the PBX sends them.
def store(fax_name):
    return [ACCESS_CODE,
         "0 1 0 " + text("030"),
         # Line 0: multipoint on S0 port 0, assignment 1 rings 11 and 12;
         # line 1: multipoint on S0 port 2, assignment 2 active.
         "5 0 0 00 00", "5 1 0 02 00", "5 2 0 " + text("Office"), "5 3 0 " + text("5551234"),
         "5 11 0 0B 00", "5 12 0 0C 00",
         "5 0 1 02 00", "5 1 1 02 00", "5 2 1 " + text(fax_name), "5 3 1 " + text("5559876"),
         "5 5 1 01 00",
         # Phones 11, 12 and 13 on the analogue-capable ports, 13 a fax; 14 on a system-phone port.
         "10 0 16 0B 00", "10 0 17 0C 00", "10 0 18 0D 00", "10 2 18 02 00", "10 0 20 0E 00",
         "15 0 0 " + text(SCRIPT_NAME), "15 0 1 " + text("Bob"), "15 0 2 " + text("Carol"),
         # Access classes of 11 to 14.
         "11 1 0 04 00", "11 1 1 06 00", "11 1 2 02 00", "11 1 3 05 00"]


class LinePagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        # The lines page edits line names with the characters a name may
        # have: there the PBX's second line has a plain name.
        fax = "Fax" if "lines_page" in self._testMethodName else "<i>Fax"
        path = os.path.join(self.workdir, "store.txt")
        with open(path, "w") as f:
            f.write("\n".join(store(fax)) + "\n")
        self.start_all("--fw", "43.1", "--store", path, "--modules", MODULES, model=MODEL)
        self.sid = self.browser_login("admin", ADMIN_PW)
        self.read_pbx()

    def send_button_marked(self):
        return "blue" in (self.browser.attr(SEND, "style") or "")

    def send_changes(self):
        """Sends the changes; the elements the PBX stored."""
        b = self.browser
        before = self.stored_lines()
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        return self.stored_lines()[len(before):]

    def submit_field(self, name, value):
        b = self.browser
        field = b.find("name:" + name)
        field.clear()
        field.send_keys(value)
        b.wait_new_page(lambda: field.submit())

    def test_phone_ports_page_shows_the_ports_and_sends_one_phone_type(self):
        b = self.browser
        self.assertFalse(self.send_button_marked(), "nothing to send after the read")
        self.open_page("profi_phone_ports_analog")
        b.screenshot(os.path.join(ARTIFACTS, "phone_ports_analog.png"))
        # The ports' phones from the PBX: 11, 12 and the fax 13.
        self.assertEqual([b.value("cfg_wt_0_%d_1" % pos) for pos in range(3)],
                         [SCRIPT_NAME + " (11)", "Bob (12)", "Carol (13)"])
        self.assertEqual(b.value("cfg_wt_0_2_21"), "528")
        self.assertEqual(b.value("cfg_wt_0_1_21"), "0")
        self.assertNotIn("profi_phone_ports_dect", b.source(), "no DECT page without DECT ports")

        b.wait_new_page(lambda: b.select("name:cfg_wt_0_1_21", ["528"]))
        b.wait_for(lambda: b.value("cfg_wt_0_1_21") == "528", "the fax shown")
        self.assertTrue(self.send_button_marked())
        self.assertEqual(self.element_bytes(10, 2, 17)[:1], [2])
        written = self.send_changes()
        self.assertEqual(written, ["store 10 2 17 02 00"])

        self.open_page("profi_phone_ports_systel")
        self.assertIn("14", b.value("cfg_wt_1_0_1"))
        self.assertNoPageErrors()

    def test_lines_page_shows_the_lines_and_sends_one_name(self):
        b = self.browser
        self.open_page("profi_lines")
        b.screenshot(os.path.join(ARTIFACTS, "external_lines.png"))
        self.assertEqual(b.value("cfg_0_1_0"), "030")
        names = {e.get_attribute("value"): e.get_attribute("name")
                 for e in b.find_all("input[name$='_3'][name^='cfg_wt_']")}
        self.assertIn("Office", names)
        self.assertIn("Fax", names)
        self.assertIn("5551234", [e.get_attribute("value") for e in b.find_all("input[name^='cfg_wt_']")])

        self.submit_field(names["Office"], "Front desk")
        b.wait_for(lambda: b.value(names["Office"]) == "Front desk", "the name shown again")
        self.assertTrue(self.send_button_marked())
        written = self.send_changes()
        self.assertEqual(written, ["store 5 2 0 " + hex_text("Front desk")])
        self.assertNoPageErrors()

    def test_incoming_calls_page_shows_the_assignment_and_sends_one_line(self):
        b = self.browser
        self.open_page("profi_ava_1")
        b.screenshot(os.path.join(ARTIFACTS, "incoming_calls.png"))
        rows = b.text("#ajax_profi_ava") if b.exists("#ajax_profi_ava") else b.text("body")
        office = rows.find("5551234")
        fax = rows.find("<i>Fax")
        self.assertGreaterEqual(office, 0, rows)
        self.assertGreater(fax, office, "the lines by port")
        self.assertFalse(b.exists("i"), "the line name is text")
        # Assignment 1 is active on line 0 (box ticked), assignment 2 on line 1.
        self.assertEqual(b.value("cfg_wt_-1_0_9"), "1")
        self.assertEqual(b.value("cfg_wt_-1_1_9"), "0")
        self.assertNotIn("err_profi_lines", b.source())

        box = b.find("xpath://input[@type='checkbox'][following-sibling::input[@name='cfg_wt_-1_0_9']] | "
                     "//input[@type='checkbox'][preceding-sibling::input[@name='cfg_wt_-1_0_9']]")
        b.click(box)
        self.wait_ajax()
        b.wait_for(lambda: self.element_bytes(5, 5, 0)[:1] == [1], "the stored selector")
        self.open_page("profi_ava_1")
        self.assertEqual(b.value("cfg_wt_-1_0_9"), "0")
        self.assertTrue(self.send_button_marked())
        written = self.send_changes()
        self.assertEqual(written, ["store 5 5 0 01 00"])
        self.assertNoPageErrors()

    def test_access_class_page_shows_the_classes_and_sends_one(self):
        b = self.browser
        self.open_page("profi_access_class")
        b.screenshot(os.path.join(ARTIFACTS, "access_class.png"))
        self.assertEqual([b.value("cfg_11_1_%d" % i) for i in range(3)], ["4", "6", "2"])
        self.assertIn(SCRIPT_NAME, b.text("body"))
        self.assertFalse(b.exists("img[src='x']"), "the name is text")
        self.assertTrue(b.exists("xpath://a[contains(@href, \"'profi_dial'\") or contains(., 'Dial settings')]"))

        b.select("name:cfg_11_1_1", ["5"])
        b.wait_new_page(lambda: b.find("name:cfg_11_1_1").submit())
        b.wait_for(lambda: b.value("cfg_11_1_1") == "5", "the class shown again")
        self.assertTrue(self.send_button_marked())
        written = self.send_changes()
        self.assertEqual(written, ["store 11 1 1 05 00"])
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

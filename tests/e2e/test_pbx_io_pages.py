"""The door, relay and alarm page and the virtual I/O page of the
configuration application in headless Chromium, with jxsock, jxmedia and
pbxsim playing a PBX with a door and alarm module and a virtual I/O
controller: both pages show the PBX's values; a door mode chosen and a
virtual I/O item renamed each change only their own element, and sending
the changes writes exactly that element to the PBX; a virtual I/O item and
a door's subscriber named with markup show as text and run no script."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_F"
MODULES = "85,2604"  # the base module and the door and alarm module
XSS = "<img src=x onerror=alert(1)>"
ENTRIES = 48  # door and relay entries of the firmware
# The door bell input 1 of the module (at module position 3 of the model's
# layout): unit type 0x2C, sub 3.
DOOR_ADDRESS = 3 + 3 * 16 + 0x2C * 256
SEND = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"


def text_hex(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


def byte(v):
    return "%02X 00" % v  # numbers carry a closing 0 byte


def word(v):
    return "%02X %02X 00" % (v & 0xFF, v >> 8)


def door_entries():
    """Every door and relay entry as the page writes it back: entry 0 is the
    door bell input 1 of the module (relay mode 9 and time 3, which a mode
    change sets), the others are empty."""
    lines = []
    for e in range(ENTRIES):
        values = {u: byte(0) for u in (1, 2, 3, 4, 10, 24, 25, 26, 27, 28, 29, 30) + tuple(range(5, 10)) +
                  tuple(range(11, 16))}
        values[0] = word(0)
        values[23] = word(3)
        if e == 0:
            values.update({0: word(DOOR_ADDRESS), 2: byte(1), 18: byte(9),
                           19: byte(0), 20: byte(0), 21: byte(0), 22: byte(0)})
        lines += ["22 %d %d %s" % (u, e, v) for u, v in sorted(values.items())]
    return lines


def vio_item(i, name, mode_group, kind, number, group):
    return ["69 0 %d %s" % (i, text_hex(name)), "69 1 %d %s" % (i, byte(mode_group)),
            "69 2 %d %s" % (i, byte(kind)), "69 4 %d %s" % (i, byte(number)), "69 5 %d %s" % (i, byte(0)),
            "69 8 %d %s" % (i, byte(group))]


# A controller in operation (mode 4) with a door contact named with markup
# (sensor group 1, a door device of the door page) and a lamp (output
# group 2).
STORE = ([ACCESS_CODE, "0 33 0 " + byte(0), "0 34 0 " + byte(0), "71 0 0 " + byte(3), "71 1 0 " + byte(4),
          "71 2 0 " + word(0)]
         + vio_item(0, XSS, 1, 1, 5, 1) + vio_item(1, "Lamp", 2, 7, 6, 2) + door_entries())


class IoPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", "--modules", MODULES, model=MODEL)

    def send_changes(self):
        b = self.browser
        before = self.stored_lines()
        self.assertIn("blue", b.attr(SEND, "style") or "", "the send button marks changes")
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        return self.stored_lines()[len(before):]

    def assertShownAsText(self, in_text=True):
        b = self.browser
        self.assertNotIn(XSS, b.source())
        self.assertEqual(b.js("return document.querySelectorAll('img[src=x]').length"), 0, "no element made")
        if in_text:
            self.assertIn(XSS, b.text("body"), "the name shows as text")
        self.assertEqual(b.dialogs(), [], "no script ran")

    def test_door_page_shows_the_doors_and_sends_a_changed_mode(self):
        b = self.browser
        self.open_page("profi_door_relay")
        b.screenshot(os.path.join(ARTIFACTS, "door_relay.png"))
        source = b.source()
        # Devices of the module in slot 1, the door bell input 1 first, and
        # the virtual I/O sensor group with its item.
        self.assertIn('name="cfg_wt_0_0_1"', source)
        self.assertIn("dr_mode_4_wire_door_ext.gif", source)
        self.assertIn("dr_mode_alarm.gif", source)
        self.assertIn("Door bell", b.text("body"))
        self.assertShownAsText()
        # The chosen mode is the current (not clickable) entry.
        alarm = "xpath://*[contains(@onclick, \"'cfg_wt_0_0_1',64\") or contains(@href, \"'cfg_wt_0_0_1',64\")]"
        bell = "xpath://*[contains(@onclick, \"'cfg_wt_0_0_1',32\") or contains(@href, \"'cfg_wt_0_0_1',32\")]"
        self.assertTrue(b.exists(alarm))
        self.assertFalse(b.exists(bell), "the current mode")
        self.assertNotIn("blue", b.attr(SEND, "style") or "")

        script = (b.attr(alarm, "onclick") or "") + (b.attr(alarm, "href") or "")
        self.assertIn("do_submit_cf(", script, "a mode change asks first")
        b.wait_new_page(lambda: b.click(alarm))
        b.wait_for(lambda: b.value("cur_page") == "profi_door_relay", "the door page again")
        self.assertTrue(b.exists(bell), "alarm mode now, bell input offered")
        self.assertFalse(b.exists(alarm))
        self.assertIn("Active", b.text("body"), "the alarm input's options")
        written = self.send_changes()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 22 1 0 03 00"), written)

    def test_virtual_io_page_shows_the_items_and_sends_a_renamed_one(self):
        b = self.browser
        self.open_page("profi_virtual_io")
        b.screenshot(os.path.join(ARTIFACTS, "virtual_io.png"))
        self.assertEqual(b.value("cfg_69_0_1"), "Lamp")
        self.assertEqual(b.value("cfg_69_0_0"), XSS[:16], "the name in its field (16 characters), as text")
        self.assertShownAsText(in_text=False)
        body = b.text("body")
        self.assertIn("2 of 53", body)
        self.assertNotIn("blue", b.attr(SEND, "style") or "")

        # The item with markup in its name is renamed.
        field = b.find("name:cfg_69_0_0")
        field.clear()
        field.send_keys("Garden")
        b.wait_new_page(lambda: b.find("name:cfg_69_0_0").submit())
        b.wait_for(lambda: b.value("cur_page") == "profi_virtual_io", "the virtual I/O page again")
        self.assertEqual(b.value("cfg_69_0_0"), "Garden")
        self.assertEqual(b.value("cfg_69_0_1"), "Lamp")
        written = self.send_changes()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 69 0 0 " + text_hex("Garden").lower()), written)
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

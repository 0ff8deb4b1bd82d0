"""The timer, events and batch-dial pages of the configuration application
in headless Chromium, with jxsock, jxmedia and pbxsim playing a PBX with a
DECT module: each page shows the PBX's timer function, event and batch-dial
entry; one edit on each marks only that element, and sending the changes
writes exactly it to the PBX."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_access_pages import BUTTON, PbxPagesMixin, text_hex
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_F"
MODULES = "85,59"  # the base module and DECT
TIMERS = 20  # "#tmr" of the model's firmware


def hex_of(data):
    return " ".join("%02X" % b for b in data)


def timer_record(name, object_code, on, off, group=0, active=1):
    r = bytearray(47)
    r[0:len(name)] = name.encode("latin-1")
    r[13] = 0x7F  # every weekday
    r[14] = 0xFF  # on from 0:00 to 2:00
    r[26] = object_code
    r[35], r[36], r[37], r[38] = on, off, group, active
    return hex_of(r + b"\0")


def event_record(name, user, object_code, on, off, active=1):
    r = bytearray(37)
    r[0:len(name)] = name.encode("latin-1")
    r[14], r[15] = user, object_code
    r[24:26] = on.to_bytes(2, "little")
    r[26:28] = off.to_bytes(2, "little")
    r[28] = active
    return hex_of(r + b"\0")


def batch_record(service, calls):
    r = bytearray(12)
    r[0:2] = service.to_bytes(2, "little")
    r[2:4] = calls.to_bytes(2, "little")
    r[6] = 0x80  # in use
    return hex_of(r + b"\0")


# The free timer functions are each a group of their own, as the PBX
# keeps them.
FREE_TIMERS = ["42 0 %d %s" % (t, hex_of(bytes(37) + bytes([t]) + bytes(10))) for t in range(1, TIMERS)]
STORE = [ACCESS_CODE,
         "42 0 0 " + timer_record("Night", 1, 0, 1)] + FREE_TIMERS + [
         "46 0 0 " + event_record("Wake", 0, 1, 0, 1),
         "46 0 1 " + event_record("<img src=x>", 0, 1, 1, 0),
         "85 2 0 00 FF FF FF FF FF FF FF 00",  # message number 1: entry 0
         "85 3 0 01 00 00 00 00 00 00 00 00",  # active
         "86 0 0 " + text_hex("Fire"),
         "86 1 0 " + text_hex("0301234"),
         "86 2 0 " + batch_record(1, 3)]


class TimerPagesTest(PbxPagesMixin, JxsetFixture, BrowserTestCase):
    MODEL = MODEL

    def setUp(self):
        super().setUp()
        self.start_pbx(STORE, "--fw", "70", "--modules", MODULES)

    def test_a_timer_function_edit_is_the_only_change_sent(self):
        b = self.browser
        self.open_page("profi_timer")
        self.assertIn("Night (1)", b.text("body"))
        self.press("edit_grp_0", "profi_timer")
        b.screenshot(os.path.join(ARTIFACTS, "timer_open.png"))
        self.assertEqual(b.value("cfg_42_0_0_0"), "Night")
        self.assertEqual(b.value("cfg_42_0_0_5"), "0")
        b.select("name:cfg_42_0_0_5", ["1"])
        self.submit("cfg_42_0_0_0", "profi_timer")
        self.assertEqual(self.element_bytes(42, 0, 0)[35], 1)
        written = self.send_changes()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 42 0 0 "), written)
        self.assertEqual(written[0].split()[4 + 35], "01")
        self.assertNoPageErrors()

    def test_an_event_edit_is_the_only_change_sent(self):
        b = self.browser
        self.open_page("profi_event")
        self.assertIn("Wake", b.text("body"))
        self.assertIn("<img src=x>", b.text("body"))  # a stored name with markup, as text
        self.assertNoScript()
        self.assertTrue(b.exists(BUTTON % "add_group"), "free events to add")
        self.press("edit_nr_0", "profi_event")
        b.screenshot(os.path.join(ARTIFACTS, "event_open.png"))
        self.assertEqual(b.value("cfg_46_0_0_0"), "Wake")
        self.assertFalse(b.exists(BUTTON % "add_group"), "no add button while an event is open")
        b.type("name:cfg_46_0_0_0", "Alarm", commit=False)
        self.submit("cfg_46_0_0_0", "profi_event")
        self.assertEqual(b.value("cfg_46_0_0_0"), "Alarm")
        written = self.send_changes()
        self.assertEqual(written, ["store 46 0 0 " + event_record("Alarm", 0, 1, 0, 1).lower()])
        self.assertNoPageErrors()

    def test_a_batch_dial_entry_edit_is_the_only_change_sent(self):
        b = self.browser
        self.open_page("profi_batch_dial")
        b.screenshot(os.path.join(ARTIFACTS, "batch_dial.png"))
        name = b.find("xpath:(//div[substring(@id, string-length(@id) - 3) = '_0_2']//input)[1]")
        self.assertEqual(name.get_attribute("value"), "Fire")
        address = b.find("xpath:(//div[substring(@id, string-length(@id) - 3) = '_0_3']//input)[1]")
        self.assertEqual(address.get_attribute("value"), "0301234")
        b.js("arguments[0].focus(); arguments[0].select();", name)
        name.send_keys("Flood")
        b.js("arguments[0].blur();", name)
        self.wait_ajax()
        b.wait_for(lambda: self.element_bytes(86, 0, 0)[:5] == list(b"Flood"), "the stored name")
        written = self.send_changes()
        self.assertEqual(written, ["store 86 0 0 " + text_hex("Flood").lower()])
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

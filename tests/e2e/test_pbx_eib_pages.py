"""The building-bus pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim playing a PBX with a bus
interface module: the objects page shows the PBX's objects; a group
address typed into an object marks that object changed, and sending the
changes writes exactly that element to the PBX; a scene object added and
removed in the browser leaves the scene's table as it was."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

EIB_MODEL = "KOLVAN_F"
EIB_MODULES = "85,2617"  # the base module and the building-bus interface


def object_record(kind, name, addresses, feedback=0):
    """An object record of the second data version (39 bytes) as hex."""
    data = kind.to_bytes(2, "little") + bytes(2) + name.encode("latin-1").ljust(25, b"\0")
    for address in (addresses + [0, 0, 0])[:3]:
        data += address.to_bytes(2, "little")
    data += feedback.to_bytes(2, "little") + bytes(2)
    return " ".join("%02X" % b for b in data)


def group(main_group, middle, sub):
    return main_group * 2048 + middle * 256 + sub


def actor_record(name, address, active, function, parameter, trigger):
    data = name.encode("latin-1").ljust(25, b"\0")
    for word in (address, active, function, parameter, trigger):
        data += word.to_bytes(2, "little")
    return " ".join("%02X" % b for b in data)


# Object 0: a switch "Hall" on 1/2/4; object 1: a dimmer "Desk" on 2/0/1,
# 2/0/2 and 2/0/3; scene 0 holds one on/off object (record 0) on 1/2/4.
# The interface is 1.1.1, the bus sends the time (mode 1); actor 0 starts
# scene 0, actor 1 makes an alarm call.
STORE = [ACCESS_CODE,
         "76 0 0 01 11 00",  # numbers carry a closing 0 byte
         "76 1 0 01 00",
         "77 0 0 47 72 6F 75 6E 64 00",
         "79 0 0 " + actor_record("Door", group(1, 2, 4), 1, 1, 0, 1),
         "79 0 1 " + actor_record("Alarm", group(3, 0, 1), 1, 3, 0, 0),
         "74 0 0 " + object_record(1, "Hall", [group(1, 2, 4)]),
         "74 0 1 " + object_record(2, "Desk", [group(2, 0, 1), group(2, 0, 2), group(2, 0, 3)]),
         "75 0 0 4C 69 67 68 74 00",
         "75 2 0 00 00" + " FF FF" * 15,
         "78 0 0 0A 00 01 00 04 0A"]


class EibPagesTest(JxsetFixture, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", "--modules", EIB_MODULES, model=EIB_MODEL)

    def test_objects_page_edits_one_object_and_sends_only_it(self):
        b = self.browser
        self.assertIn("Building control", b.text("#ajax_profi_sidebar"))  # the bus pages' menu group
        self.open_page("eib_objects")
        b.screenshot(os.path.join(ARTIFACTS, "eib_objects.png"))
        # The PBX's objects with their names and group addresses.
        self.assertEqual(b.value("cfg_74_0_0_1"), "Hall")
        self.assertEqual(b.value("cfg_74_0_1_1"), "Desk")
        self.assertEqual(b.value("cfg_74_0_0_5"), "1/2/4")
        self.assertEqual([b.value("cfg_74_0_1_%d" % p) for p in (5, 6, 7)], ["2/0/1", "2/0/2", "2/0/3"])
        self.assertFalse(b.exists("name:cfg_74_0_2_1"), "an unused object shows only its type")
        self.assertIn("Dimmer", b.text("body"))
        send = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"
        self.assertNotIn("blue", b.attr(send, "style") or "")  # nothing to send yet

        before = self.stored_lines()
        field = b.find("name:cfg_74_0_0_5")
        b.js("arguments[0].focus(); arguments[0].select();", field)
        field.send_keys("1/2/3")
        b.js("arguments[0].blur();", field)
        self.wait_ajax()
        b.wait_for(lambda: self.element_bytes(74, 0, 0)[29:31] == [0x03, 0x0A], "the stored address")
        # Saved: the page comes back with the changed value and the send button marks changes.
        self.open_page("eib_objects")
        self.assertEqual(b.value("cfg_74_0_0_5"), "1/2/3")
        self.assertIn("blue", b.attr(send, "style") or "")

        b.wait_new_page(lambda: b.click(send))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent",
                   timeout=90)
        written = self.stored_lines()[len(before):]
        self.assertEqual(len(written), 1, written)
        expected = object_record(1, "Hall", [group(1, 2, 3)]).lower()
        self.assertTrue(written[0].startswith("store 74 0 0 " + expected), (written, expected))
        self.assertNoPageErrors()

    def test_scene_object_added_and_removed_leaves_the_table(self):
        b = self.browser
        table_before = self.element_bytes(75, 2, 0)
        self.assertEqual(table_before, [0, 0] + [0xFF] * 30)
        self.open_page("eib_scenes")
        self.assertEqual(b.value("cfg_75_0_0"), "Light")
        # Scene 0's objects open under its expander.
        b.click("xpath:(//button[contains(., 'More')])[1]")
        b.wait_for(lambda: b.exists("xpath://select[option[.='- add -']]"), "the scene's objects")
        rows = lambda: len(b.find_all("xpath:(//table[contains(@class,'vistable')])[1]//tr")) - 1
        b.wait_for(lambda: rows() == 1, "one object")
        self.assertIn("1/2/4 (Hall)", b.source())
        b.screenshot(os.path.join(ARTIFACTS, "eib_scenes.png"))

        b.select("xpath:(//select[option[.='- add -']])[1]", ["10"])
        b.wait_for(lambda: rows() == 2, "the added object")
        self.assertEqual(self.element_bytes(75, 2, 0)[:6], [0, 0, 1, 0, 0xFF, 0xFF])
        self.assertEqual(self.element_bytes(78, 0, 1)[:2], [10, 0])

        removes = "xpath:(//table[contains(@class,'vistable')])[1]//button[img[contains(@src,'delete')]]"
        b.wait_for(lambda: len(b.find_all(removes)) == 2, "remove buttons")
        b.click(b.find_all(removes)[1])
        b.wait_for(lambda: rows() == 1, "the object removed")
        self.assertEqual(self.element_bytes(75, 2, 0)[:32], table_before)
        self.assertEqual(self.element_bytes(78, 0, 1)[:2], [0, 0])  # the record is free again
        self.assertNoPageErrors()

    def test_settings_page_shows_and_takes_the_interface(self):
        b = self.browser
        self.open_page("eib_settings")
        address = "name:cfg_76_0_0_1"
        self.assertIn("Physical address", b.text("fieldset"))
        self.assertEqual(b.value("cfg_76_0_0_1"), "1.1.1")
        self.assertEqual(b.value("cfg_77_0_0"), "Ground")
        self.assertIn("Location 16", b.text("body"))
        self.assertNotIn("Sent every", b.text("body"))  # the bus sends the time
        field = b.find(address)
        b.js("arguments[0].focus(); arguments[0].select();", field)
        field.send_keys("2.3.4")
        b.js("arguments[0].blur();", field)
        b.wait_for(lambda: self.element_bytes(76, 0, 0)[:2] == [0x04, 0x23], "the stored address")
        # With the PBX sending the time, both intervals are offered.
        b.click("xpath://td[contains(@class,'bingounsel')][contains(., 'PBX sends the time')]")
        b.wait_for(lambda: self.element_bytes(76, 1, 0)[:1] == [0], "the stored time mode")
        self.open_page("eib_settings")
        self.assertEqual(b.text("body").count("Sent every"), 2)
        b.screenshot(os.path.join(ARTIFACTS, "eib_settings.png"))
        self.assertNoPageErrors()

    def test_actor_function_brings_its_parameter_editor(self):
        b = self.browser
        self.open_page("eib_actors")
        cell = lambda row, column: "div[id$='_%d_%d']" % (row, column)
        self.assertEqual(len(b.find_all("table.vistable tr")), 17)  # the header and 16 actors
        self.assertTrue(b.exists(cell(0, 0) + " input"), "an active box")
        self.assertFalse(b.exists(cell(1, 0) + " input"), "no active box for an alarm call")
        self.assertFalse(b.exists(cell(1, 5) + " select"), "no parameter for an alarm call")
        self.assertIn("Light", b.text(cell(0, 5)))  # the scenes to start
        self.assertEqual(b.find(cell(0, 1) + " input").get_attribute("value"), "Door")
        self.assertEqual(b.find(cell(0, 2) + " input").get_attribute("value"), "1/2/4 (Hall)")
        b.screenshot(os.path.join(ARTIFACTS, "eib_actors.png"))

        b.select(cell(0, 4) + " select", ["2"])  # switch a timer group
        b.wait_for(lambda: self.element_bytes(79, 0, 0)[29:33] == [2, 0, 0, 0], "the stored function")
        b.wait_for(lambda: "Light" not in b.text(cell(0, 5)), "the timer groups")
        self.assertTrue(b.exists(cell(0, 5) + " select"))
        b.select(cell(0, 4) + " select", ["3"])
        b.wait_for(lambda: not b.exists(cell(0, 0) + " input"), "no active box")
        self.assertFalse(b.exists(cell(0, 5) + " select"))
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

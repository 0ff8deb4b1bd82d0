"""The LAN interconnection, remote service and DECT service pages of the
configuration application in headless Chromium, with jxsock, jxmedia and
pbxsim playing a PBX with a LAN module and a DECT base module: the pages
show the PBX's values (a hostile access address as text); an access-group
entry and a remote service number, each edited and sent, change exactly
that element in the PBX; the service code never reaches the page; a DECT
registration sends command 71 with its six parameter bytes; Enter in a
field of the remote service page posts it, which also shows the PBX's
information lines; a plain user reaching the service page by URL gets the
not-found page."""

import os
import re

from selenium.webdriver.common.keys import Keys

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from mediatools import frame, wait_for
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture
from webapps import ANNA_PW

MODEL = "KOLVAN_F"
# The base module, a LAN module (176 with option 3: two access and two
# sub-PBX channels) and a DECT base module; the model places the LAN module
# in slot 3, so its settings are the element group 55 + 3.
MODULES = "85,179,59"
LAN = 55 + 3
BUTTON = "xpath://button[contains(@onclick, \"'%s'\")]"
HOSTILE = "<img src=x onerror=alert(1)>"


def text_hex(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


def access_record(address, ports=0):
    data = bytearray(48)
    data[1:1 + len(address)] = address.encode("latin-1")
    for q in range(4):
        data[42 + q] = 3 if ports & (1 << q) else 0
    return " ".join("%02X" % b for b in data)


STORE = [ACCESS_CODE,
         "26 0 0 01 00",  # a byte carries a closing 0 byte
         "26 1 0 " + text_hex("0301234"),
         "26 2 0 " + text_hex("0307777"),
         "26 14 0 " + text_hex("4711"),
         "19 6 0 " + text_hex("Office PBX"),
         "19 8 0 " + text_hex("Room 12"),
         "29 0 0 " + text_hex("Fan"), "29 1 0 " + text_hex("running"),
         "29 0 1 " + text_hex("Battery"), "29 1 1 " + text_hex("*low")]
STORE += ["%d 16 %d %s" % (LAN, n, access_record("10.1.2.3" if n == 0 else "")) for n in range(30)]
STORE += ["%d 17 %d %s" % (LAN, n, access_record(HOSTILE if n == 0 else "")) for n in range(30)]


class ServicePagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.dump = os.path.join(self.workdir, "dump.txt")
        self.start_with_store(STORE, "--fw", "70", "--dump", self.dump, "--modules", MODULES, "--ack", model=MODEL)

    def pbx_elements(self):
        """The PBX's configuration as pbxsim dumps it: key -> hex data."""
        self.sim.stdin.write(b"dump\n")
        self.sim.stdin.flush()
        wait_for(lambda: os.path.exists(self.dump) and os.path.getsize(self.dump) > 0, 10)
        elements = {}
        with open(self.dump) as f:
            for line in f:
                parts = line.split(None, 3)
                if len(parts) == 4:
                    elements[tuple(int(p) for p in parts[:3])] = parts[3].strip().lower()
        return elements

    def send_changes(self):
        b = self.browser
        send = BUTTON % "pool_pbx_send"
        self.assertIn("blue", b.attr(send, "style") or "", "the send button marks changes")
        b.wait_new_page(lambda: b.click(send))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)

    def edit(self, name, value):
        """Types the value into the field and posts the page's form."""
        b = self.browser
        field = b.find("name:" + name)
        b.js("arguments[0].focus(); arguments[0].select();", field)
        field.send_keys(value)
        b.wait_new_page(lambda: b.js("document.mainform.submit();"))

    def changed(self, before, after):
        return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))

    def test_access_group_entry_edited_and_sent(self):
        b = self.browser
        self.open_page("network_iop")
        b.screenshot(os.path.join(ARTIFACTS, "network_iop.png"))
        self.assertEqual(b.value("cfg_%d_16_0_0" % LAN), "10.1.2.3")
        # The hostile address of group 17 shows as text; no script runs.
        self.assertEqual(b.value("cfg_%d_17_0_0" % LAN), HOSTILE)
        self.assertFalse(b.exists("name:cfg_%d_16_1_0" % LAN), "a free record has no row")
        self.assertTrue(b.exists(BUTTON % ("lan_acc_add_%d_16" % LAN)))
        self.assertNotIn("blue", b.attr(BUTTON % "pool_pbx_send", "style") or "", "nothing to send yet")

        before = self.pbx_elements()
        written_before = len(self.stored_lines())
        self.edit("cfg_%d_16_0_0" % LAN, "192.168.5.77")
        self.assertEqual(b.value("cfg_%d_16_0_0" % LAN), "192.168.5.77")
        self.send_changes()
        # The PBX takes the access table whole: its records go, only the
        # edited one differs.
        written = self.stored_lines()[written_before:]
        self.assertEqual(sorted(tuple(int(x) for x in l.split()[1:4]) for l in written),
                         [(LAN, 16, n) for n in range(30)], written)
        after = self.pbx_elements()
        self.assertEqual(self.changed(before, after), [(LAN, 16, 0)])
        self.assertTrue(after[(LAN, 16, 0)].startswith(access_record("192.168.5.77")[:3 * 13].lower()),
                        after[(LAN, 16, 0)])
        self.assertEqual(b.dialogs(), [])
        self.assertNoPageErrors()

    def test_remote_service_number_edited_and_sent_code_write_only(self):
        b = self.browser
        self.open_page("profi_remote_service")
        b.screenshot(os.path.join(ARTIFACTS, "remote_service.png"))
        self.assertEqual(b.value("cfg_26_1_0"), "0301234")
        self.assertEqual(b.value("cfg_26_2_0"), "0307777")
        self.assertEqual(b.value("cfg_19_6_0"), "Office PBX")
        self.assertEqual(b.value("cfg_19_8_0"), "Room 12")
        # The PBX's information lines; a fault it marks with "*" as an error.
        self.assertIn("Fan", b.text("body"))
        self.assertIn("running", b.text("body"))
        self.assertEqual(b.text("xpath://td[normalize-space()='Battery']/following-sibling::td//*[@class='error']"
                                " | //td[normalize-space()='Battery']/following-sibling::td[@class='error']"),
                         "low")
        # The service code: an empty field with a mark, the digits nowhere.
        self.assertEqual(b.value("cfg_26_14_0_0"), "")
        self.assertNotIn("4711", b.source())
        self.assertIn("a code is set", b.text("body"))

        # A number with characters no number takes is refused unchanged.
        self.edit("cfg_26_1_0", "12<b>")
        self.assertIn("Remote service numbers take", b.text("body"))
        self.assertEqual(self.element_hex(26, 1, 0), text_hex("0301234"))

        before = self.pbx_elements()
        written_before = len(self.stored_lines())
        self.open_page("profi_remote_service")
        # Enter in the field posts the page (its default submit).
        field = b.find("name:cfg_26_1_0")
        b.js("arguments[0].focus(); arguments[0].select();", field)
        field.send_keys("0899123")
        b.wait_new_page(lambda: field.send_keys(Keys.ENTER))
        self.assertEqual(b.value("cfg_26_1_0"), "0899123")
        self.send_changes()
        written = self.stored_lines()[written_before:]
        self.assertEqual([l.split()[1:4] for l in written], [["26", "1", "0"]], written)
        after = self.pbx_elements()
        self.assertEqual(self.changed(before, after), [(26, 1, 0)])
        self.assertEqual(after[(26, 1, 0)], text_hex("0899123").lower())
        self.assertNoPageErrors()

    def element_hex(self, ogrp, ugrp, index):
        reply = self.cfg.ask('get_hex pool="%s" ogrp="%d" ugrp="%d" index="%d"' % (self.sid, ogrp, ugrp, index))
        match = re.search(r'value="([^"]*)"', reply)
        return match.group(1).strip().upper() if match else reply

    def test_dect_registration_sends_command_71(self):
        b = self.browser
        self.open_page("profi_service_dect")
        b.screenshot(os.path.join(ARTIFACTS, "service_dect.png"))
        ids = re.findall(r"'(dect_18_(\d+)_8)'", b.source())
        self.assertEqual(len(ids), 1, "one DECT base module")
        button, position = ids[0][0], int(ids[0][1])
        self.assertFalse(b.exists(BUTTON % "dect_19_%d_5" % position), "no update without the remote edition")
        b.wait_new_page(lambda: b.click(BUTTON % button))
        params = bytes([18, 0, position, 0, 8, 0])

        def command():
            with open(self.simlog) as f:
                return [l.rstrip() for l in f if l.startswith("rx ") and " op=47 " in l]
        wait_for(lambda: command(), 60)
        lines = command()
        self.assertEqual(len(lines), 1, lines)
        m = re.match(r"rx (f0 03 02 ([0-9a-f]{2}) .*) ; op=47 val=01 ", lines[0])
        self.assertIsNotNone(m, lines[0])
        self.assertEqual(m.group(1), frame(int(m.group(2), 16), 0x47, 1, bytes([6]) + params + b"\0").hex(" "))

    def test_plain_user_gets_not_found_for_the_service_page(self):
        sid = self.login("anna", ANNA_PW)
        status, page = self.curl("/jxset?JXSID=%s&jump_page=profi_service_dect" % sid)
        if b"auto_submit(" in page:
            self.follow_job(sid)
            status, page = self.curl("/jxset?JXSID=%s&jump_page=profi_service_dect" % sid)
        self.assertEqual(status, 200)
        self.assertIn(b"The page was not found.", page)
        self.assertNotIn(b"dect_18_", page)


if __name__ == "__main__":
    main()

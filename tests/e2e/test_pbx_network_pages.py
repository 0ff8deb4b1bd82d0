"""The LAN, SIP and DECT stations pages of the configuration application in
headless Chromium, with jxsock, jxmedia and pbxsim playing a PBX with a
LAN/SIP module, wireless LAN and DECT stations, read by the job: the pages
show the PBX's values; one edit (the LAN address, a SIP gateway, a
station's name) marks that element alone changed and sending the changes
writes exactly that element; a bad address and a short WPA key are refused
with the element unchanged; no stored key or password reaches the page,
while a new one typed there reaches the pool."""

import os
import subprocess

from browser import ARTIFACTS, BrowserTestCase
from jxharness import binary, main
from test_pbx_config import ACCESS_CODE, DATA_TCP, SETUP_UDP
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_J"
MODULES = "82,2736,63,63"  # S0 ports in slot 0, the LAN/SIP module in slot 1
G = 56  # the settings of the module at position 1
SEND = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"
XSS = "<img src=x onerror=alert(1)>"


def typed(text):
    """A LAN-module text element: kind byte 1, the text, a closing 0."""
    return " ".join("%02X" % b for b in b"\x01" + text.encode("latin-1") + b"\0")


def text_element(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


def lan_settings():
    """Every element the LAN and SIP pages show, as a PBX sends them."""
    texts = {0: "office lan", 2: "192.168.5.2", 3: "255.255.255.0", 4: "192.168.5.1", 5: "192.168.5.1",
             61: "office", 65: "storedWlanKey9"}
    lines = ["%d %d 0 %s" % (G, sub, typed(text)) for sub, text in texts.items()]
    lines += ["%d 8 %d %s" % (G, i, typed(address)) for i, address in enumerate(["192.168.5.100",
                                                                                "192.168.5.200"])]
    # DHCP server off, wireless LAN on with the SSID sent, channel 6, WPA;
    # SIP accounts on.
    lines += ["%d %d 0 03 %02X" % (G, sub, value) for sub, value in
              [(7, 0), (60, 1), (62, 1), (63, 6), (64, 3), (56, 1)]]
    lines += ["%d 6 0 03 00 11 22 33 44 55" % G, "%d 39 0 %s" % (G, typed("0"))]
    accounts = {35: ["4930111", "4930222", "", ""], 36: [XSS, "", "", ""], 37: ["storedSipPw", "", "", ""],
                38: ["sip.voipnet.example", "", "", ""], 41: ["", "", "", ""], 50: ["", "", "", ""]}
    for sub, values in accounts.items():
        lines += ["%d %d %d %s" % (G, sub, i, typed(text)) for i, text in enumerate(values)]
    return lines


STORE = [ACCESS_CODE,
         "6 0 1 02 03 03 07 00 00 00 00",  # the module's channels: the last one SIP
         "0 27 0 01 00",  # DECT stations in use
         "44 0 0 " + text_element("Hall"),
         "44 1 0 FF 00", "44 2 0 FF 00", "44 3 0 00 00", "44 6 0 00 00"] + lan_settings()


class NetworkPagesTest(JxsetFixture, BrowserTestCase):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", "--modules", MODULES, model=MODEL)

    def start_sim(self, *sim_options, model=MODEL, name="pbxsim"):
        # The shared fixture's default modules would come first in the
        # list; this PBX has only its own.
        self.simlog = os.path.join(self.workdir, name + ".frames")
        sim = self.start([binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", model]
                         + list(sim_options), name=name, stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        return sim

    def settle(self, page):
        """Posts the page once and sends what that derived: the simulated
        PBX holds only the elements of the store, and a post recomputes
        the tables (lines, ports) the others follow from."""
        b = self.browser
        self.open_page(page)
        b.wait_new_page(lambda: b.js("document.forms['mainform'].submit();"))
        b.wait_for(lambda: b.value("cur_page") == page, "the page again")
        if "blue" in (b.attr(SEND, "style") or ""):
            self.send_and_written()
        self.open_page(page)
        self.assertNotIn("blue", b.attr(SEND, "style") or "", "nothing left to send")

    def setting(self, ugrp, index=0):
        """The text of a LAN-module element after its kind byte."""
        data = self.element_bytes(G, ugrp, index)[1:]
        return bytes(data).split(b"\0")[0].decode("latin-1")

    def edit(self, name, text):
        b = self.browser
        field = b.find("name:" + name)
        b.js("arguments[0].focus(); arguments[0].select();", field)
        field.send_keys(text)
        b.js("arguments[0].blur();", field)
        self.wait_ajax()

    def send_and_written(self):
        """Sends the changes; the elements the PBX stored."""
        b = self.browser
        before = self.stored_lines()
        self.assertIn("blue", b.attr(SEND, "style") or "", "changes to send")
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        return [" ".join(l.split()[1:4]) for l in self.stored_lines()[len(before):]]

    def test_sip_fields_at_full_size_fit_the_window(self):
        """The SIP accounts' fields have the sizes their values need, drawn
        no narrower, and the page still fits a 1,280 px window (in German
        too: the page crawl)."""
        b = self.browser
        self.open_page("network_sip")
        sizes = [int(b.attr("name:cfg_%d_%d_0_0" % (G, sub), "size")) for sub in (35, 38, 50, 36, 37, 41)]
        self.assertEqual(sizes, [16, 16, 16, 20, 16, 16])
        self.assertEqual(b.attr("name:cfg_%d_36_0_0" % G, "maxlength"), "60")
        width, room = b.js("var e = document.documentElement; return [Math.max(e.scrollWidth,"
                           " document.body.scrollWidth), e.clientWidth];")
        self.assertLessEqual(width, room)  # the room left beside a vertical scroll bar
        # No field is drawn narrower than its size asks for.
        for sub in (35, 36, 37, 41):
            field = b.find("name:cfg_%d_%d_0_0" % (G, sub))
            self.assertGreaterEqual(field.size["width"], b.js(
                "var probe = document.createElement('input'); probe.size = arguments[0].size;"
                "probe.className = arguments[0].className; arguments[0].parentNode.appendChild(probe);"
                "var w = probe.offsetWidth; probe.remove(); return w;", field) - 1, sub)

    def test_lan_page_address_and_wlan_key(self):
        b = self.browser
        self.open_page("network_lan")
        b.screenshot(os.path.join(ARTIFACTS, "network_lan.png"))
        ip, key = "cfg_%d_2_0_0" % G, "cfg_%d_65_0_0" % G
        self.assertEqual(b.value(ip), "192.168.5.2")
        self.assertEqual(b.value("cfg_%d_3_0_0" % G), "255.255.255.0")
        # The stored key is nowhere in the page; its field is empty with a mark.
        self.assertNotIn("storedWlanKey9", b.source())
        self.assertEqual(b.attr("name:" + key, "value") or "", "")
        self.assertEqual(b.attr("name:" + key, "type"), "password")
        self.assertIn("(set)", b.text("body"))
        self.assertNotIn("blue", b.attr(SEND, "style") or "")

        # Refused: no address, a key of seven letters and digits.
        self.edit(ip, "192.168.1.300")
        b.wait_for(lambda: b.value(ip) == "192.168.5.2", "the stored address shown again")
        self.edit(key, "abc-1234")
        self.assertEqual(self.setting(2), "192.168.5.2")
        self.assertEqual(self.setting(65), "storedWlanKey9")
        self.open_page("network_lan")
        self.assertNotIn("blue", b.attr(SEND, "style") or "", "nothing changed")

        self.edit(ip, "192.168.5.9")
        b.wait_for(lambda: self.setting(2) == "192.168.5.9", "the stored address")
        self.open_page("network_lan")
        self.assertEqual(b.value(ip), "192.168.5.9")
        self.assertEqual(self.send_and_written(), ["%d 2 0" % G])

        # A new key typed in the page reaches the pool, and never the page.
        self.open_page("network_lan")
        self.edit(key, "fresh Key 2026")
        b.wait_for(lambda: self.setting(65) == "freshKey2026", "the new key")
        self.open_page("network_lan")
        self.assertNotIn("freshKey2026", b.source())
        self.assertNoPageErrors()

    def test_sip_page_gateway_and_password(self):
        b = self.browser
        self.settle("network_sip")
        b.screenshot(os.path.join(ARTIFACTS, "network_sip.png"))
        self.assertEqual(b.value("cfg_%d_35_0_0" % G), "4930111")
        self.assertEqual(b.value("cfg_%d_35_1_0" % G), "4930222")
        self.assertEqual(b.value("cfg_%d_36_0_0" % G), XSS, "a text, not markup")
        self.assertFalse(b.exists("xpath://img[@src='x']"))
        gateway, password = "cfg_%d_38_0_0" % G, "cfg_%d_37_0_0" % G
        self.assertEqual(b.value(gateway), "sip.voipnet.example")
        self.assertNotIn("storedSipPw", b.source())
        self.assertEqual(b.attr("name:" + password, "value") or "", "")

        self.edit(gateway, "bad host!")
        self.assertEqual(self.setting(38), "sip.voipnet.example")
        self.edit(gateway, "sip.other.example")
        b.wait_for(lambda: self.setting(38) == "sip.other.example", "the stored gateway")
        self.open_page("network_sip")
        self.assertEqual(b.value(gateway), "sip.other.example")
        self.assertEqual(self.send_and_written(), ["%d 38 0" % G])

        self.open_page("network_sip")
        b.find("name:" + password).send_keys("newSipPw")
        b.wait_new_page(lambda: b.find("name:" + password).submit())
        b.wait_for(lambda: b.value("cur_page") == "network_sip", "the SIP page again")
        b.wait_for(lambda: self.setting(37) == "newSipPw", "the new password")
        self.assertNotIn("newSipPw", b.source())
        self.assertEqual(b.attr("name:" + password, "value") or "", "")
        self.assertNoPageErrors()

    def test_dect_station_name(self):
        b = self.browser
        self.settle("profi_dect_station")
        b.screenshot(os.path.join(ARTIFACTS, "dect_stations.png"))
        self.assertEqual(b.value("cfg_44_0_0"), "Hall")
        self.assertEqual(b.value("cfg_44_1_0"), "255", "no S0 port yet")
        self.assertTrue(b.find("name:cfg_44_1_0").is_enabled(), "the ports of a station without identity")
        self.edit("cfg_44_0_0", "Gate")
        b.wait_for(lambda: self.element_bytes(44, 0, 0)[:4] == list(b"Gate"), "the stored name")
        self.open_page("profi_dect_station")
        self.assertEqual(b.value("cfg_44_0_0"), "Gate")
        self.assertEqual(self.send_and_written(), ["44 0 0"])
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

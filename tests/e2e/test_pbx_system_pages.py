"""The codes, hotline, other-settings and attendant pages of the
configuration application in headless Chromium, with jxsock, jxmedia and
pbxsim playing a PBX with an announcement module, its configuration read by
the job: the pages show the PBX's values, codes only as set or unset (in
the page and in its print); a new connection code, a music-on-hold source
and an attendant mode each mark one element changed, and sending the
changes writes exactly that element to the PBX.  The hidden options open
for the access code typed on the top page."""

import os
import re

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_F"  # announcement module on board
MODULES = "85,24"  # eight analogue phone ports in slot 1
HOSTILE = "<img src=x onerror=alert(1)>"
SEND = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"


def text_hex(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


# Setup code 1234 (ACCESS_CODE), connection code 5678; two hotline destinations, the second named
# with markup; music on hold off at volume 4; attendant channel 0 in uniform
# call distribution with greeting 2 and queue announcement 3.
STORE = [ACCESS_CODE,
         "3 0 0 35 36 37 38 00",
         "67 9 0 01 00",
         "67 9 2 01 00",
         "4 0 0 " + text_hex("Doctor"),
         "4 1 0 " + text_hex("0301234"),
         "4 0 1 " + text_hex(HOSTILE),
         "1 2 0 00 00",
         "1 8 0 04 00",
         "67 7 0 00 00",
         "67 1 0 00 00",
         "67 2 0 00 00",
         "67 3 0 00 00",
         "67 4 0 02 00",
         "67 5 0 03 00",
         "67 4 2 01 00",
         "67 5 2 01 00"]
# Every port of the first 32 belongs to a subscriber and has the personal code 4321.
STORE += ["10 0 %d %02X 00" % (p, 10 + p) for p in range(32)]
STORE += ["17 0 %d 34 33 32 31 00" % p for p in range(32)]
CODES = ("1234", "5678", "4321")


def without_session_ids(text):
    """The page without its session ids: 32 random hex digits may hold a
    code's four by chance."""
    return re.sub(r"JXSID=[0-9a-fA-F]+", "JXSID=", text)


class SystemPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.dump = os.path.join(self.workdir, "dump.txt")
        self.start_with_store(STORE, "--fw", "70", "--dump", self.dump, "--modules", MODULES, model=MODEL)

    def send_from_top(self):
        """Sends the changes from the top page (a page without fields) and
        gives the elements the PBX stored."""
        b = self.browser
        before = self.stored_lines()
        self.open_page("top")
        self.assertIn("blue", b.attr(SEND, "style") or "", "changes to send")
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent",
                   timeout=90)
        return self.stored_lines()[len(before):]

    def dumped(self):
        """The PBX's configuration after the last write, as element -> bytes."""
        with open(self.dump) as f:
            return {tuple(line.split()[:3]): [int(x, 16) for x in line.split()[3:]]
                    for line in f if line.strip()}

    def assertOnlyChanged(self, key, data):
        after = self.dumped()
        before = {tuple(line.split()[:3]): [int(x, 16) for x in line.split()[3:]] for line in STORE}
        changed = {k for k in set(after) | set(before) if after.get(k) != before.get(k)}
        self.assertEqual(changed, {key}, (after, before))
        self.assertEqual(after[key][:len(data)], data)

    def test_codes_page_hides_the_codes_and_sends_the_new_connection_code(self):
        b = self.browser
        self.open_page("profi_codes")
        b.screenshot(os.path.join(ARTIFACTS, "system_codes.png"))
        source = b.source()
        for code in CODES:
            self.assertNotIn(code, without_session_ids(source))
        self.assertEqual(b.value("cfg_1_0_0_0"), "****")
        self.assertEqual(b.value("cfg_3_0_0_0"), "****")
        ports = re.findall(r'name="cfg_17_0_(\d+)_0"', source)
        self.assertTrue(ports, "a row per phone port")
        self.assertEqual({b.value("cfg_17_0_%s_0" % p) for p in ports}, {"****"})

        # Refused: the code stays, the page says why.
        field = b.type("name:cfg_3_0_0_0", "12a", commit=False)
        b.wait_new_page(lambda: field.submit())
        self.assertIn("four digits", b.text("body"))
        self.assertEqual(self.element_bytes(3, 0, 0)[:5], [0x35, 0x36, 0x37, 0x38, 0])

        field = b.type("name:cfg_3_0_0_0", "4321", commit=False)
        b.wait_new_page(lambda: field.submit())
        self.assertEqual(self.element_bytes(3, 0, 0)[:5], [0x34, 0x33, 0x32, 0x31, 0])
        self.assertEqual(b.value("cfg_3_0_0_0"), "****")

        # Neither the page's print shows a code.
        self.open_page("page_print_html_pdf")
        b.wait_new_page(lambda: b.click("#cb_pp_profi_codes"))
        self.assertEqual(b.value("pp_profi_codes"), "1")
        status, printed = self.curl("/print?JXSID=" + self.sid)
        self.assertEqual(status, 200)
        printed = printed.decode("latin-1")
        self.assertIn(">Codes<", printed)
        self.assertIn("****", printed)
        for code in CODES:
            self.assertNotIn(code, without_session_ids(printed))

        written = self.send_from_top()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 3 0 0 34 33 32 31 00"), written)
        self.assertOnlyChanged(("3", "0", "0"), [0x34, 0x33, 0x32, 0x31, 0])
        self.assertNoPageErrors()

    def test_hotline_page_shows_the_destinations_as_text(self):
        b = self.browser
        self.open_page("profi_hotline")
        b.screenshot(os.path.join(ARTIFACTS, "system_hotline.png"))
        self.assertEqual(b.value("cfg_4_0_0"), "Doctor")
        self.assertEqual(b.value("cfg_4_1_0"), "0301234")
        self.assertEqual(b.value("cfg_4_0_1"), HOSTILE[:16])  # a name's 16 characters, as text
        self.assertFalse(b.exists("img[src='x']"))
        self.assertNoPageErrors()

    def test_music_on_hold_source_is_sent_alone(self):
        b = self.browser
        self.open_page("profi_other")
        b.screenshot(os.path.join(ARTIFACTS, "system_other.png"))
        self.assertEqual(b.value("cfg_1_2_0"), "0")
        self.assertIn("Volume of the music on hold", b.text("body"))
        self.assertNotIn("Hidden options", b.text("body"))
        b.wait_new_page(lambda: b.select("name:cfg_1_2_0", ["1"]))
        self.assertEqual(b.value("cfg_1_2_0"), "1")
        self.assertEqual(self.element_bytes(1, 2, 0)[:1], [1])
        written = self.send_from_top()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 1 2 0 01"), written)
        self.assertOnlyChanged(("1", "2", "0"), [1])
        self.assertNoPageErrors()

    def test_hidden_options_open_with_the_access_code(self):
        b = self.browser
        self.open_page("top")
        # The top page's hidden link (access key y) opens the access-code input.
        b.wait_new_page(lambda: b.js("arguments[0].click();", b.find("[accesskey='y']")))
        field = b.type("name:eel", "7283", commit=False)
        b.wait_new_page(lambda: field.submit())
        self.open_page("profi_other")
        self.assertIn("Hidden options", b.text("body"))
        self.assertTrue(b.exists("name:cfg_0_37_0"))
        self.assertNoPageErrors()

    def test_attendant_mode_is_sent_alone(self):
        b = self.browser
        self.open_page("profi_qza")
        b.screenshot(os.path.join(ARTIFACTS, "system_qza.png"))
        self.assertEqual(b.value("cfg_67_4_0"), "2")
        self.assertEqual(b.value("cfg_67_5_0"), "3")
        self.assertTrue(b.exists("name:cfg_67_1_0"), "the accept row of uniform call distribution")
        self.assertFalse(b.exists("name:cfg_67_15_0_0"))
        menu = "xpath://td[contains(@class, 'bingo')][contains(., 'DTMF menu')]"
        b.wait_new_page(lambda: b.click(menu))
        b.wait_for(lambda: b.exists("name:cfg_67_15_0_0"), "the DTMF table")
        self.assertFalse(b.exists("name:cfg_67_1_0"))
        self.assertEqual(self.element_bytes(67, 7, 0)[:1], [1])
        written = self.send_from_top()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 67 7 0 01"), written)
        self.assertOnlyChanged(("67", "7", "0"), [1])
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

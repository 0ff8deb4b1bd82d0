"""The least-cost routing pages of the configuration application in
headless Chromium, with jxsock, jxmedia and pbxsim playing a PBX with S0
bytes and fallback tries, read into the session's pool: "export.lcr"
uploaded and downloaded again is the same file with its S0 bytes, a file
naming a carrier the PBX lacks is refused at its line and changes nothing,
and one carrier edit is the only element "send changes" writes."""

import os
import subprocess

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_F"
BUTTON = "xpath://button[contains(@onclick, \"'%s'\")]"
LINK = "xpath://*[contains(@onclick, \"'%s'\")] | //a[contains(@href, \"'%s'\")]"


def text_hex(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


# Carrier 0 "Red" with its prefix and S0 byte 3, carrier 1 on S0 byte 0;
# zone 1 with two prefixes; profile row 1 on carrier 1 all day.
STORE = [ACCESS_CODE,
         "60 0 0 " + text_hex("Red"),
         "60 1 0 " + text_hex("01010"),
         "60 3 0 03 00",  # bytes carry a closing 0 byte
         "60 3 1 00 00",
         "61 0 1 " + text_hex("Mobile"),
         "62 1 0 " + text_hex("0171"),
         "62 1 1 " + text_hex("0160"),
         "63 0 1 " + " ".join(["11"] * 24),
         "64 0 0 02 00"]


class LcrPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", model=MODEL)

    def download(self):
        status, body = self.curl("/download?JXSID=%s&page=profi_impexp_lcr&filename=export.lcr"
                                 "&mimetype=application/octet-stream" % self.sid)
        self.assertEqual(status, 200)
        return body

    def upload(self, data, name):
        b = self.browser
        self.open_page("profi_impexp_lcr")
        path = os.path.join(self.workdir, name)
        with open(path, "wb") as f:
            f.write(data)
        b.find("name:userfile").send_keys(path)
        b.wait_new_page(lambda: b.find("xpath://form[@name='upload']//input[@type='submit']").click())
        return b.text("body")

    def tables(self):
        """Every LCR element of the session's pool."""
        return {(g, u, i): self.element(g, u, i)
                for g, u, n in ((60, 0, 8), (60, 1, 8), (60, 3, 8), (61, 0, 8), (62, 1, 80), (63, 0, 32),
                                (64, 0, 1))
                for i in range(n)}

    def test_download_upload_download_keeps_the_file(self):
        b = self.browser
        self.open_page("profi_lcr")
        body = b.text("body")
        self.assertIn("Load a routing file", body)
        self.assertIn("Save as a routing file", body)
        self.assertIn("export.lcr", b.source())

        first = self.download()
        self.assertTrue(first.startswith(b"JX-LCR\r\nver=4\r\nCARRIER 0\r\n  name=Red\r\n  number=01010\r\n"), first)
        self.assertIn(b"  s0=3\r\n", first)
        self.assertIn(b"CARRIER 1\r\n", first)
        self.assertIn(b"ZONE 1\r\n  name=Mobile\r\n  {\r\n  0171\r\n  0160\r\n  }\r\n", first)
        self.assertIn(b"  " + b"1" * 48 + b"\r\n", first)
        self.assertTrue(first.endswith(b"  fallbackTries=2\r\n"), first[-60:])
        path = os.path.join(self.workdir, "first.lcr")
        with open(path, "wb") as f:
            f.write(first)

        body = self.upload(first, "upload.lcr")
        b.screenshot(os.path.join(ARTIFACTS, "lcr_upload_ok.png"))
        self.assertIn("The routing tables were loaded from the file.", body)
        self.assertEqual(self.element_bytes(60, 3, 0), [3, 0])
        self.assertEqual(self.element_bytes(60, 3, 1), [0, 0])
        second = os.path.join(self.workdir, "second.lcr")
        with open(second, "wb") as f:
            f.write(self.download())
        self.assertEqual(subprocess.run(["cmp", path, second]).returncode, 0)
        self.assertNoPageErrors()

    def test_a_file_naming_carrier_99_is_refused_at_its_line(self):
        b = self.browser
        self.open_page("profi_lcr")
        first = self.download()
        before = self.tables()
        lines = first.split(b"\r\n")
        at = lines.index(b"CARRIER 3")
        lines[at] = b"CARRIER 99"
        body = self.upload(b"\r\n".join(lines), "bad.lcr")
        b.screenshot(os.path.join(ARTIFACTS, "lcr_upload_error.png"))
        self.assertIn("The file was not loaded; the routing tables are unchanged.", body)
        self.assertIn("Line %d: the PBX has no such carrier." % (at + 1), body)
        self.assertEqual(self.tables(), before)
        self.assertEqual(self.download(), first)
        self.assertNoPageErrors()

    def test_one_carrier_edit_is_the_only_element_sent(self):
        b = self.browser
        self.open_page("profi_lcr")
        b.wait_new_page(lambda: b.click(LINK % ("edit_carrier_2", "edit_carrier_2")))
        b.type("name:cfg_60_1_2", "0190", commit=False)
        b.wait_new_page(lambda: b.click(BUTTON % "close_carrier_2"))
        b.wait_for(lambda: self.element_bytes(60, 1, 2) == list(b"0190\0"), "the stored prefix")
        send = BUTTON % "pool_pbx_send"
        self.assertIn("blue", b.attr(send, "style") or "")
        before = self.stored_lines()
        b.wait_new_page(lambda: b.click(send))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent",
                   timeout=90)
        written = self.stored_lines()[len(before):]
        self.assertEqual(written, ["store 60 1 2 30 31 39 30 00"])
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

"""The phone-book pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim, over a pool of the model's
defaults: the page lists the book with its tool buttons, "export.txt"
holds the used entries, an uploaded file is previewed before it is
written, and a file with a bad line names the line and writes nothing."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW


def hex_text(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


class PhonebookPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_all("--fw", "43.1")
        self.sid = self.browser_login("admin", ADMIN_PW)
        self.browser.open(self.url("/jxset?JXSID=" + self.sid))
        final = self.run_job(self.job_client(), 'create num="2" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                                'job2="job_cfgpool 0 origin %s pbx local"' % (self.sid, self.sid))
        self.assertEqual(final["state"], "5", final)

    def set_text(self, ugrp, index, text):
        reply = self.cfg.ask('set_hex pool="%s" ogrp="30" ugrp="%d" index="%d" value="%s"'
                             % (self.sid, ugrp, index, hex_text(text)))
        self.assertEqual(reply, "ok")

    def name(self, index):
        data = bytes(self.element_bytes(30, 0, index))
        return data.split(b"\0")[0].decode("latin-1")

    def upload(self, text):
        b = self.browser
        path = os.path.join(self.workdir, "book.txt")
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        b.find("name:userfile").send_keys(path)
        b.wait_new_page(lambda: b.find("xpath://form[@name='upload']//input[@type='submit']").click())

    def export(self):
        status, body = self.curl("/download?JXSID=%s&page=profi_impexp_pb&filename=export.txt"
                                 "&mimetype=application/octet-stream" % self.sid)
        self.assertEqual(status, 200)
        return body

    def test_export_preview_and_import(self):
        b = self.browser
        self.set_text(0, 3, "Anna <b>")
        self.set_text(1, 3, "12")
        self.set_text(0, 9, "Bert")
        self.open_page("profi_phonebook")
        b.screenshot(os.path.join(ARTIFACTS, "phonebook.png"))
        body = b.text("body")
        for label in ("Load a phone-book file", "Save the phone book as a file", "Clear the phone book"):
            self.assertIn(label, body)
        self.assertIn("export.txt", b.source())

        exported = self.export()
        self.assertTrue(exported.startswith(b'"003"\t"Anna <b>"\t"12"\r\n'), exported)
        self.assertIn(b'"009"\t"Bert"\t""\r\n', exported)

        # A bad line 3: the preview names it, offers no import, writes nothing.
        self.open_page("profi_impexp_pb")
        self.upload('"Carl"\t"1"\n"Dora"\t"2"\n"Emil"\n')
        b.screenshot(os.path.join(ARTIFACTS, "phonebook_import_error.png"))
        self.assertIn("Line 3:", b.text("body"))
        self.assertIn("Nothing was imported", b.text("body"))
        self.assertNotIn("Import these entries", b.text("body"))
        self.assertEqual(self.name(0), "")

        # A good file goes on the free entries after the preview is confirmed.
        # The file stays in preview until it is cancelled.
        self.open_page("profi_impexp_pb")
        self.assertIn("Line 3:", b.text("body"))
        b.wait_new_page(lambda: b.click("xpath://button[contains(@onclick, \"'pb_imp_cancel'\")]"))
        self.open_page("profi_impexp_pb")
        self.upload('"Carl"\t"1"\r\n"Dora"\t"2"\r\n')
        self.assertIn("Import these entries", b.text("body"))
        self.assertIn("Dora", b.text("body"))
        self.assertEqual(self.name(0), "")
        b.screenshot(os.path.join(ARTIFACTS, "phonebook_preview.png"))
        b.wait_new_page(lambda: b.click("xpath://*[contains(@onclick, \"'pb_imp_start'\")] | "
                                        "//a[contains(@href, \"'pb_imp_start'\")]"))
        self.assertIn("The phone book was imported", b.text("body"))
        self.assertEqual((self.name(0), self.name(1), self.name(3)), ("Carl", "Dora", "Anna <b>"))
        self.assertEqual(b.console_errors(), [])


if __name__ == "__main__":
    main()

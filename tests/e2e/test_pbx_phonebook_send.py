"""The phone book of a configuration read from pbxsim, in headless
Chromium with jxsock and jxmedia: a new entry saved on the page is the only
thing "send changes" writes; "export.txt" uploaded again with its entry
numbers gives the same book; an upload over the web server's post limit is
refused and changes nothing; and the developer's form of the page (entries
with their numbers and a filter) sends one edited number alone."""

import os

from selenium.common.exceptions import StaleElementReferenceException

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
import test_pbx_phonebook_pages
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_D"
MAX_POST = 4096
hex_text = test_pbx_phonebook_pages.hex_text


class PhonebookSendFixture(JxsetFixture, BrowserTestCase):
    upload = test_pbx_phonebook_pages.PhonebookPagesTest.upload
    export = test_pbx_phonebook_pages.PhonebookPagesTest.export
    name = test_pbx_phonebook_pages.PhonebookPagesTest.name
    settings = ""
    web_config = ""

    def setUp(self):
        super().setUp()
        # The classic book (names and numbers by entry) and the same entries
        # in the extended layout (names; numbers with a link to their entry).
        lines = [ACCESS_CODE, "30 0 3 " + hex_text("Anna"), "30 1 3 " + hex_text("12"),
                 "30 0 9 " + hex_text("Bert"), "30 1 9 " + hex_text("0301")]
        for entry, name, number in ((3, "Anna", "12"), (9, "Bert", "0301")):
            lines += ["31 0 %d %s" % (entry, hex_text(name)), "32 0 %d %s" % (entry, hex_text(number)),
                      "32 1 %d %02X 00 10 01" % (entry, entry)]
        if self.web_config:
            with open(os.path.join(self.workdir, "defaults.cfg"), "w") as f:
                f.write(self.web_config)
        self.start_with_store(lines, "--fw", "70", model=MODEL, settings=self.settings)


class PhonebookSendTest(PhonebookSendFixture):
    web_config = "[server]\n    max-post = %d\n" % MAX_POST

    def test_new_entry_is_sent_alone(self):
        b = self.browser
        self.open_page("profi_phonebook")
        self.assertEqual(b.value("cfg_30_0_3"), "Anna")
        self.assertEqual(b.value("cfg_30_1_9"), "0301")
        # The new-entry row offers the first free entry.
        b.type("name:cfg_30_0_0", "Carl", commit=False)
        b.type("name:cfg_30_1_0", "0302", commit=False)
        b.wait_new_page(lambda: b.find("name:cfg_30_1_0").submit())
        b.screenshot(os.path.join(ARTIFACTS, "phonebook_new_entry.png"))
        self.assertEqual(self.name(0), "Carl")
        written = sorted(self.send_changes())
        self.assertEqual(written, ["store 30 0 0 " + hex_text("Carl").lower(),
                                   "store 30 1 0 " + hex_text("0302").lower()], written)
        self.assertNoPageErrors()

    def test_numbered_upload_of_the_export_and_a_file_over_the_limit(self):
        b = self.browser
        exported = self.export()
        self.assertEqual(exported, b'"003"\t"Anna"\t"12"\r\n"009"\t"Bert"\t"0301"\r\n')
        self.open_page("profi_phonebook")
        b.wait_new_page(lambda: b.click("xpath://button[contains(@onclick, \"'pb_clear_all'\")]"))
        self.assertEqual((self.name(3), self.name(9)), ("", ""))

        # The file as it was downloaded, read with its entry numbers.
        self.open_page("profi_impexp_pb")
        if not b.find("#cb_pb_imp_an").is_selected():
            b.wait_new_page(lambda: b.click("#cb_pb_imp_an"))
        self.upload(exported.decode("latin-1"))
        self.assertIn("Import these entries", b.text("body"))
        b.wait_new_page(lambda: b.click("xpath://*[contains(@onclick, \"'pb_imp_start'\")] | "
                                        "//a[contains(@href, \"'pb_imp_start'\")]"))
        self.assertIn("The phone book was imported", b.text("body"))
        self.assertEqual(self.export(), exported)

        # A file over the post limit never reaches the page: the pool keeps its book.
        path = os.path.join(self.workdir, "big.txt")
        with open(path, "wb") as f:
            f.write(b'"Zora"\t"1"\r\n' * (MAX_POST // 10))
        status, _ = self.curl("/jxset?JXSID=" + self.sid, "-F", "userfile=@%s;type=text/plain" % path)
        self.assertEqual(status, 413)
        self.assertEqual(self.export(), exported)


    def test_import_is_written_once_however_often_the_page_is_built(self):
        b = self.browser
        self.open_page("profi_impexp_pb")
        self.upload('"Carl"\t"1"\r\n"Dora"\t"2"\r\n')
        b.wait_new_page(lambda: b.click("xpath://*[contains(@onclick, \"'pb_imp_start'\")] | "
                                        "//a[contains(@href, \"'pb_imp_start'\")]"))
        self.assertIn("The phone book was imported", b.text("body"))
        # The page built again in its importing state: loaded anew, and
        # reached again from another page.
        self.open_page("profi_impexp_pb")
        self.assertIn("The phone book was imported", b.text("body"))
        self.open_page("profi_phonebook")
        self.open_page("profi_impexp_pb")
        self.assertIn("The phone book was imported", b.text("body"))
        self.assertEqual([self.name(n) for n in range(7)], ["Carl", "Dora", "", "Anna", "", "", ""])
        written = sorted(self.send_changes())
        self.assertEqual(written, sorted("store 30 %d %d %s" % (u, n, hex_text(t).lower())
                                         for n, pair in ((0, ("Carl", "1")), (1, ("Dora", "2")))
                                         for u, t in enumerate(pair)), written)
        self.assertNoPageErrors()


class DeveloperPhonebookTest(PhonebookSendFixture):
    settings = "[variant]\n    dev = 1\n"

    def values(self):
        """The texts of the page's inputs, read in one go (AJAX replies
        replace the elements)."""
        return self.browser.js("return Array.from(document.querySelectorAll('input')).map(e => e.value);")

    def test_filter_and_one_number_sent_alone(self):
        b = self.browser
        self.open_page("profi_phonebook2")
        b.screenshot(os.path.join(ARTIFACTS, "phonebook_contacts.png"))
        names = self.values()
        self.assertIn("Anna", names)
        self.assertIn("Bert", names)
        source = b.source()
        self.assertIn("Load a phone-book file", b.text("body"))
        self.assertIn("export.txt", source)

        # Typing into the filter narrows the book at each key.
        search = b.find("name:pb_filter")
        search.send_keys("Be")
        b.wait_for(lambda: "Anna" not in self.values(), "the filter")
        # Leaving the field sends it once more; the table is rebuilt by that
        # reply, which the page applies before it sends anything else.
        b.js("arguments[0].blur();", search)
        b.wait_ajax()
        self.assertIn("Bert", self.values())
        # Bert's number, edited in his own table of numbers: its change goes
        # out after every reply before it, to the fields the server knows.
        # Should the poll's reply still replace the table while the edit is
        # typed, the edit is made again in the new one (a field still
        # showing it is emptied first, so that leaving it sends the change
        # once more).
        def stored():
            return bytes(self.element_bytes(32, 0, 9)).startswith(b"0399")
        def number_fields():
            return [e for e in b.find_all("input") if e.get_attribute("value") in ("0301", "0399")]
        for attempt in range(5):
            # While the table is being replaced it has neither.
            numbers = b.wait_for(lambda: stored() or number_fields(), "Bert's number or its stored edit")
            if numbers is True:
                break
            self.assertEqual(len(numbers), 1)
            field = numbers[0]
            try:
                b.js("if (arguments[0].value == '0399') arguments[0].value = '';"
                     "arguments[0].focus(); arguments[0].select();", field)
                field.send_keys("0399")
                b.js("arguments[0].blur();", field)
            except StaleElementReferenceException:
                continue
            # The change's reply came once no request waits.
            b.wait_ajax()
            if stored():
                break
        b.wait_for(stored, "the stored number")
        written = self.send_changes()
        self.assertEqual(written, ["store 32 0 9 " + hex_text("0399").lower()], written)
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()

"""The demo application's person table: the row-set editor in headless
Chromium (action bars, inputs bound to columns, a drop-down filled by a
query, the engine's errors in the error box) checked against the SQLite
file with the sqlite3 shell, and the person list answered as a PDF document
checked with qpdf and poppler."""

import os
import re
import sqlite3
import subprocess

from browser import ARTIFACTS, BrowserTestCase, unittest
from jxharness import install_afm
from webdemo import WebHostMixin, WebHostTestCase

ROWS = 150
# Names the PDF writer must carry through as WinAnsi bytes and escapes.
SPECIAL = ["Müller (Köln)", "Groß\\Weiß", "Ärger ) und ( Übel", "Jörg \\(x\\)"]


def name_of(i):
    return "%s #%d" % (SPECIAL[i // 10 % len(SPECIAL)], i) if i % 10 == 0 else "Person %03d" % i


def amount_of(i):
    return i * 37 % 5000 * (1 if i % 3 else 10)


class PersonPdfTest(WebHostTestCase):
    def setUp(self):
        super().setUp()
        install_afm(self.workdir)
        self.start_web_host()

    def tool(self, *argv):
        p = subprocess.run(list(argv), cwd=self.workdir, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, "%s: %s %s" % (argv, p.stdout, p.stderr))
        return p

    def fill(self):
        db = sqlite3.connect(self.db_path())
        db.execute("DELETE FROM person")
        for i in range(1, ROWS + 1):
            # The writer takes text bytes as WinAnsi: store Latin-1 bytes.
            db.execute("INSERT INTO person (name, amount, dept) VALUES (CAST(? AS TEXT), ?, 1)",
                       (name_of(i).encode("latin-1"), amount_of(i)))
        db.commit()
        db.close()

    def fetch_pdf(self):
        _, _, page, sid = self.login()
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        status, headers, body = self.curl("/demo?JXSID=" + sid, "-d", "jump_page=pdf&post_cookie=" + cookie)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("content-type"), "application/pdf")
        self.assertTrue(body.startswith(b"%PDF-"), body[:40])
        path = os.path.join(self.workdir, "persons.pdf")
        with open(path, "wb") as f:
            f.write(body)
        # The navigator is back on the person page.
        status, _, page = self.curl("/demo?JXSID=" + sid)
        self.assertIn(b"<title>Persons", page)
        return path

    def test_person_list_as_pdf(self):
        self.fill()
        path = self.fetch_pdf()
        out = self.tool("qpdf", "--check", path).stdout.decode()
        self.assertIn("No syntax or stream encoding errors found", out)

        # Rows of 3.62 mm: 67 on the first page below the headings, 66 on the others.
        info = self.tool("pdfinfo", path).stdout.decode()
        self.assertRegex(info, r"Pages:\s+3\n")
        self.assertRegex(info, r"Page size:\s+595.28 x 841.89 pts \(A4\)")
        pages = self.tool("pdftotext", "-layout", path, "-").stdout.decode("utf-8").split("\f")
        for n in (1, 2, 3):
            self.assertIn("Page %d" % n, pages[n - 1])
        self.assertNotIn("Page 4", "".join(pages))
        text = "".join(pages)
        for i in range(1, ROWS + 1):
            self.assertIn(name_of(i), text)

        # Right-aligned amounts of every width end at one x.
        bbox = self.tool("pdftotext", "-bbox", path, "-").stdout.decode("utf-8")
        amounts = set(str(amount_of(i)) for i in range(1, ROWS + 1))
        # The amount column starts 120 mm (340 pt) from the left.
        right = [float(m.group(2)) for m in re.finditer(
            r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">(\d+)</word>', bbox)
            if m.group(3) in amounts and float(m.group(1)) > 300]
        self.assertEqual(len(right), ROWS)
        self.assertLess(max(right) - min(right), 0.5, right)

        # A picture of the first page for a look by hand.
        self.tool("pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", path, os.path.join(ARTIFACTS, "demo_persons"))

    def test_refused_query_sends_no_document(self):
        subprocess.run(["sqlite3", self.db_path(), "ALTER TABLE person RENAME TO people"], check=True)
        _, _, page, sid = self.login()
        cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
        status, headers, body = self.curl("/demo?JXSID=" + sid, "-d", "jump_page=pdf&post_cookie=" + cookie)
        self.assertEqual(status, 200)
        self.assertNotEqual(headers.get("content-type"), "application/pdf")
        self.assertIn(b"SQL Error", body)
        self.assertIn(b"no such table: person", body)


class PersonEditorTest(WebHostMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host()
        self.b = self.browser
        self.b.login(self.url("/login.html"), "demo", "secret")
        self.submit("xpath://a[contains(@href, \"'goto_persons'\")]")
        self.assertEqual(self.b.title(), "Persons")

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def submit(self, selector):
        self.b.wait_new_page(lambda: self.b.click(selector))

    def row_button(self, name, image):
        """The action bar button (by image) of the row showing name."""
        return ("xpath://table[@class='grid']//tr[td/span[text()=%s]]//img[contains(@src, '/%s_off.gif')]/.."
                % (xpath_text(name), image))

    def bar_button(self, image):
        return "xpath://table[@class='grid']//img[contains(@src, '/%s_off.gif')]/.." % image

    def name_input(self):
        return "table.grid input[name^='db_vh_person_'][name$='_name']"

    def edit(self, old, new, dept=None):
        self.submit(self.row_button(old, "edit"))
        self.b.type(self.name_input(), new)
        if dept is not None:
            self.b.select("table.grid select[name$='_dept']", [dept])
        self.submit(self.bar_button("ok"))

    def shown_names(self):
        return [e.text for e in self.b.find_all("xpath://table[@class='grid']//tr/td[1]/span")]

    def test_edit_delete_and_new_rows_through_the_action_bars(self):
        b = self.b
        self.assertEqual(oct(os.stat(self.db_path()).st_mode & 0o777), "0o600")
        self.assertEqual(subprocess.run(["stat", "-c", "%a", self.db_path()], capture_output=True,
                                        text=True).stdout.strip(), "600")
        self.assertEqual(self.shown_names(), ["Ann", "Bob"])
        images = b.js("return Array.from(document.images).map(i => [i.src, i.complete && i.naturalWidth > 0]);")
        self.assertTrue(all(ok for _, ok in images), images)

        # The drop-down's entries come from the department query.
        self.submit(self.row_button("Ann", "edit"))
        options = b.js("return Array.from(document.querySelectorAll('table.grid select option'))"
                       ".map(o => [o.value, o.text, o.selected]);")
        self.assertEqual(options, [["1", "Sales", True], ["2", "R&D <lab>", False]])
        self.submit(self.bar_button("cancel"))

        # Hostile names are stored exactly and shown as text.
        self.edit("Ann", "O'Brien <b>x</b>", dept="2")
        self.edit("Bob", "'); DROP TABLE person;--")
        self.assertEqual(self.sqlite("SELECT id, name, dept FROM person ORDER BY id"),
                         ["1|O'Brien <b>x</b>|2", "2|'); DROP TABLE person;--|2"])
        self.assertEqual(self.shown_names(), ["O'Brien <b>x</b>", "'); DROP TABLE person;--"])
        self.assertFalse(b.exists("table.grid b"))
        b.screenshot(os.path.join(ARTIFACTS, "web_db_persons.png"))

        # A name the UNIQUE constraint refuses: the engine's message, and the edit stays.
        self.edit("'); DROP TABLE person;--", "O'Brien <b>x</b>")
        box = b.text("table.errorbox")
        self.assertIn("SQL Error", box)
        self.assertIn("UNIQUE constraint failed: person.name", box)
        self.assertEqual(b.find(self.name_input()).get_attribute("value"), "O'Brien <b>x</b>")
        self.assertTrue(b.exists(self.bar_button("ok")))
        self.assertEqual(self.sqlite("SELECT name FROM person WHERE id = 2"), ["'); DROP TABLE person;--"])
        self.submit(self.bar_button("cancel"))
        self.assertEqual(self.shown_names(), ["O'Brien <b>x</b>", "'); DROP TABLE person;--"])

        # Delete asks first; cancel keeps the row, ok removes it.
        self.submit(self.row_button("O'Brien <b>x</b>", "delete"))
        self.assertIn("Delete this person?", b.text("table.grid"))
        self.submit(self.bar_button("cancel"))
        self.assertEqual(self.sqlite("SELECT count(*) FROM person"), ["2"])
        self.submit(self.row_button("O'Brien <b>x</b>", "delete"))
        self.submit(self.bar_button("ok"))
        self.assertEqual(self.sqlite("SELECT id FROM person"), ["2"])
        self.assertEqual(self.shown_names(), ["'); DROP TABLE person;--"])

        # A new row gets its automatic key.
        self.submit("xpath://button[span='New']")
        b.type(self.name_input(), "Neu")
        b.type("table.grid input[name$='_amount']", "42")
        self.submit(self.bar_button("ok"))
        self.assertEqual(self.sqlite("SELECT id, name, amount FROM person ORDER BY id"),
                         ["2|'); DROP TABLE person;--|75", "3|Neu|42"])
        self.assertEqual(self.shown_names(), ["'); DROP TABLE person;--", "Neu"])
        self.assertEqual(subprocess.run(["stat", "-c", "%a", self.db_path()], capture_output=True,
                                        text=True).stdout.strip(), "600")


def xpath_text(text):
    """An XPath literal for any text."""
    if "'" not in text:
        return "'%s'" % text
    return "concat(%s)" % ", \"'\", ".join("'%s'" % part for part in text.split("'"))


if __name__ == "__main__":
    unittest.main()

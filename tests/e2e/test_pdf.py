"""PDF documents written by the PDF writer and the layout frames, read back
with qpdf and poppler: a person list over an SQLite file, broken into pages
by a query table, and a page with an embedded JPEG."""

import os
import re
import sqlite3
import subprocess

from jxharness import ProcessTestCase, binary, install_afm, main

ROWS = 150
# Names the writer must carry through as WinAnsi bytes and escapes.
SPECIAL = ["Müller (Köln)", "Groß\\Weiß", "Ärger ) und ( Übel", "Jörg \\(x\\)"]


def name_of(i):
    return SPECIAL[i % len(SPECIAL)] if i % 10 == 0 else "Person %03d" % i


def amount_of(i):
    return "%d.%02d" % (i * 37 % 5000, i % 100)


class PdfTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        install_afm(self.workdir)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def run_tool(self, argv, ok=True):
        p = subprocess.run(argv, cwd=self.workdir, capture_output=True, timeout=60)
        if ok:
            self.assertEqual(p.returncode, 0, "%s: %s %s" % (argv, p.stdout, p.stderr))
        return p

    def sample(self, *args):
        return self.run_tool([binary("tests/e2e/hosts/pdf_sample")] + list(args))

    def assert_clean(self, pdf):
        p = self.run_tool(["qpdf", "--check", pdf])
        out = p.stdout.decode()
        self.assertIn("No syntax or stream encoding errors found", out)
        self.assertEqual(p.stderr, b"")

    def make_persons(self):
        db = sqlite3.connect(self.path("persons.db"))
        db.execute("CREATE TABLE person(name TEXT, amount TEXT)")
        # The writer takes text bytes as WinAnsi: store Latin-1 bytes.
        db.text_factory = bytes
        for i in range(1, ROWS + 1):
            db.execute("INSERT INTO person VALUES (CAST(? AS TEXT), ?)",
                       (name_of(i).encode("latin-1"), amount_of(i)))
        db.commit()
        db.close()

    def test_person_list_pages(self):
        self.make_persons()
        self.sample("persons", "persons.pdf", "persons.db")
        self.assert_clean("persons.pdf")

        # 248.47 mm free below "Page N" and its gap; the headings take
        # 1 + 3.53 + 1 mm on the first page.  Rows of 3.62 mm: 67 on the
        # first page, 66 on the others.
        info = self.run_tool(["pdfinfo", "persons.pdf"]).stdout.decode()
        self.assertRegex(info, r"Pages:\s+3\n")
        self.assertRegex(info, r"Page size:\s+595.28 x 841.89 pts \(A4\)")

        text = self.run_tool(["pdftotext", "-layout", "persons.pdf", "-"]).stdout.decode("utf-8")
        pages = text.split("\f")
        for n in (1, 2, 3):
            self.assertIn("Page %d" % n, pages[n - 1])
        self.assertNotIn("Page 4", text)
        for i in range(1, ROWS + 1):
            self.assertIn(name_of(i), text)
        self.assertIn("Person 067", pages[0])
        self.assertIn("Person 068", pages[1])
        self.assertIn("Person 133", pages[1])
        self.assertIn("Person 134", pages[2])

        # Right-aligned amounts end at one x.
        bbox = self.run_tool(["pdftotext", "-bbox", "persons.pdf", "-"]).stdout.decode("utf-8")
        amounts = set(amount_of(i) for i in range(1, ROWS + 1))
        right = []
        for m in re.finditer(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>',
                             bbox):
            if m.group(3) in amounts:
                right.append(float(m.group(2)))
        self.assertEqual(len(right), ROWS)
        self.assertLess(max(right) - min(right), 0.5, right)

        # A picture of the first page, kept for a look by hand.
        self.run_tool(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "persons.pdf", "persons"])
        self.assertTrue(os.path.getsize(self.path("persons-1.png")) > 1000)
        keep = os.environ.get("JX_PDF_KEEP")
        if keep:
            subprocess.run(["cp", self.path("persons-1.png"), self.path("persons.pdf"), keep], check=True)

    def test_image_embeds_and_shows(self):
        # The JPEG: a page of our own (a red field), rendered by pdftoppm.
        self.sample("shapes", "shapes.pdf")
        self.assert_clean("shapes.pdf")
        self.run_tool(["pdftoppm", "-jpeg", "-r", "40", "-singlefile", "shapes.pdf", "shape"])
        jpeg = self.path("shape.jpg")
        self.assertTrue(os.path.getsize(jpeg) > 100)

        self.sample("image", "image.pdf", jpeg)
        self.assert_clean("image.pdf")
        listing = self.run_tool(["pdfimages", "-list", "image.pdf"]).stdout.decode()
        rows = [l.split() for l in listing.splitlines()[2:]]
        self.assertEqual(len(rows), 1, listing)
        # 100 x 70 mm at 40 dpi, rounded up by pdftoppm.
        self.assertEqual(rows[0][2:7], ["image", "158", "111", "rgb", "3"])
        self.assertEqual(rows[0][8], "jpeg")
        with open(jpeg, "rb") as f:
            data = f.read()
        with open(self.path("image.pdf"), "rb") as f:
            self.assertIn(data, f.read())

        # Rendered at 72 dpi a pixel is a point: the image covers x 141.7 to
        # 425.2 and, from the top, 841.9 - 141.7 - 198.4 to 841.9 - 141.7.
        self.run_tool(["pdftoppm", "-r", "72", "-singlefile", "image.pdf", "page"])
        width, height, pixels = read_ppm(self.path("page.ppm"))

        def rgb(x, y):
            at = (y * width + x) * 3
            return tuple(pixels[at:at + 3])

        for x, y in ((160, 520), (400, 520), (160, 690), (400, 690)):
            r, g, b = rgb(x, y)
            self.assertTrue(r > 180 and g < 80 and b < 80, (x, y, r, g, b))
        for x, y in ((100, 600), (500, 600), (280, 480), (280, 760)):
            self.assertEqual(rgb(x, y), (255, 255, 255), (x, y))

    def test_unreadable_image_is_refused(self):
        with open(self.path("bad.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF")
        p = self.run_tool([binary("tests/e2e/hosts/pdf_sample"), "image", "bad.pdf", "bad.jpg"], ok=False)
        self.assertEqual(p.returncode, 1)
        self.assert_clean("bad.pdf")
        text = self.run_tool(["pdftotext", "bad.pdf", "-"]).stdout.decode()
        self.assertIn("An image below", text)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(m.group(1)), int(m.group(2))
    return width, height, data[m.end():]


if __name__ == "__main__":
    main()

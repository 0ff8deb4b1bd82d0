"""Contact import and export from the built client (client_host impexp, the
import and export window offscreen) against jxsock's SOAP service with the
contact application on.  25 contacts seeded by SOAP are exported in sets
of 10 and saved in "key" and "pos" layout (golden files); delimited files
are imported in sets of 20 and checked in contact.db with sqlite3, files
and a map with CR LF line ends arrive whole, quoted values survive a round
trip, hostile lines are refused by line number, an undo deletes in sets of
50, and a server killed mid-import is reported."""

import os
import signal
import subprocess
import time

from jxharness import main
from mediatools import wait_for
from test_soap import ADMIN, SoapTestBase, contact_struct, with_login
from webapps import ADMIN_PW

HERE = os.path.dirname(os.path.abspath(__file__))
LSAN_SUPP = os.path.join(HERE, "..", "..", "client", "core", "tests", "lsan.supp")

KEY_MAP = ("#info:Standard\n#sep:;\n#mode:key\n#header:1\ncontact_name=Name\ncontact_firstname=First\n"
           "contact_company=Company\nfon_business=Phone\naddress_city_private=City\n")
POS_MAP = "#info:Positional\n#sep:,\n#mode:pos\n#header:1\nfon_business=Tel\ncontact_name=Nachname\n"
# Saved on a system that ends lines with CR LF.
CRLF_MAP = "#info:Windows\r\n#sep:;\r\n#mode:pos\r\n#header:0\r\ncontact_name=Name\r\nfon_business=Phone\r\n"


class ClientImportExportTest(SoapTestBase):
    def setUp(self):
        super().setUp()
        self.start_server()
        seeds = [contact_struct("Person%02d" % i, "First%02d" % i, "Co%02d" % i,
                                numbers=[("030 1000%02d" % i, "fon", "business")],
                                addresses=[{"city": "Bonn", "kind": "private"}]) for i in range(25)]
        a = self.ok("contactImportContacts", with_login(ADMIN, contacts=seeds, checkdup=True))
        self.assertEqual([s["state"] for s in a.result["status"].value], [1] * 25)
        self.home = os.path.join(self.workdir, "client")
        os.makedirs(self.home)
        for name, text in (("diruzava.map", KEY_MAP), ("pos.map", POS_MAP), ("windows.map", CRLF_MAP)):
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(text.encode())
        self.host = self.start([self.binary("tests/e2e/hosts/client_host"), "impexp", "127.0.0.1",
                                str(self.base + 81), "admin", ADMIN_PW, str(self.port)], name="impexp",
                               cwd=self.home, stdin=subprocess.PIPE,
                               env={"HOME": self.home, "QT_QPA_PLATFORM": "offscreen",
                                    "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
        self.addCleanup(self.host.stdin.close)
        ready = self.wait_event("impexp", "ready", proc=self.host)
        self.assertEqual(ready["maps"], ["Standard", "Positional", "Windows", "text_no_mapping"])
        self.assertEqual((ready["map"], ready["message"]), ("Standard", ""))
        # The export page's catalogue follows the field information.
        found = []

        def catalogue():
            found[:] = [self.run_command("fields", "fields")[0]]
            return found[0]["count"] > 7

        self.assertTrue(wait_for(catalogue, timeout=30), found)
        self.fields = found[0]

    def command(self, line):
        self.host.stdin.write((line + "\n").encode("utf-8"))
        self.host.stdin.flush()

    def run_command(self, line, kind, timeout=60):
        """Sends a command and returns the first new event of that kind."""
        mark = len(self.events("impexp"))
        self.command(line)
        found = []

        def check():
            found[:] = [e for e in self.events("impexp")[mark:] if e["event"] == kind]
            return bool(found) or self.host.poll() is not None

        self.assertTrue(wait_for(check, timeout=timeout), self.output("impexp")[-3000:])
        self.assertTrue(found, self.output("impexp")[-3000:])
        return found[0], self.events("impexp")[mark:]

    def sets(self, events, prefix):
        return [int(e["text"].split()[-1]) for e in events
                if e["event"] == "debug" and e["text"].startswith(prefix)]

    def write(self, name, data):
        path = os.path.join(self.workdir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def golden(self, name):
        return self.read(os.path.join(HERE, "golden", name))

    def count(self, pattern):
        return self.db().execute("SELECT count(*) FROM contact WHERE name LIKE ?", (pattern,)).fetchone()[0]

    def export_and_save(self, name):
        done, events = self.run_command("export", "export")
        path = os.path.join(self.workdir, name)
        saved, _ = self.run_command("save " + path, "saved")
        self.assertTrue(saved["ok"], saved)
        return done, events, path

    def test_export_in_sets_key_and_pos_layouts(self):
        # The seeds' richest contact: one business number, one private address.
        self.assertEqual(self.fields["count"], 7 + 1 + 6, self.fields)
        self.assertEqual(self.fields["selected"], ["contact_name", "contact_firstname", "contact_company",
                                                   "fon (kind_business)", "address_city (kind_private)"])
        done, events, path = self.export_and_save("key.csv")
        self.assertEqual((done["rows"], done["columns"], done["step"]), (25, 5, 3), done)
        self.assertEqual(self.sets(events, "ExportForm: set"), [10, 10, 5, 0])
        self.assertEqual(self.read(path), self.golden("impexp_key.csv"))

        self.run_command("map Positional", "done")
        done, events, path = self.export_and_save("pos.csv")
        self.assertEqual((done["rows"], done["columns"]), (25, 2), done)
        self.assertEqual(self.read(path), self.golden("impexp_pos.csv"))

        # A file that cannot be written: reported, nothing left behind.
        saved, _ = self.run_command("save " + os.path.join(self.workdir, "missing", "x.csv"), "saved")
        self.assertFalse(saved["ok"])
        self.assertEqual(saved["message"].split(":")[0], "error_file_open")
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "missing")))

    def test_every_number_and_address_gets_a_column(self):
        self.ok("contactImportContacts", with_login(ADMIN, contacts=[contact_struct(
            "Zed", numbers=[("111", "fon", "business"), ("z@x", "email", "private"), ("222", "fon", "business")])]))
        found = []

        def catalogue():
            found[:] = [self.run_command("fields", "fields")[0]]
            return found[0]["count"] == 7 + 2 + 1 + 6

        self.command("fieldinfo")
        self.assertTrue(wait_for(catalogue, timeout=30), found)
        self.run_command("selectall", "done")
        done, _, path = self.export_and_save("all.csv")
        self.assertEqual((done["rows"], done["columns"]), (26, 16), done)
        lines = self.read(path).decode().split("\n")
        header = lines[0].split(";")
        # Names the map has, else the client's own map names.
        self.assertEqual(header[:4], ["Name", "First", "contact_middlename", "contact_title"])
        for name in ("Phone", "fon_business_1", "email_private", "City", "address_street_private"):
            self.assertIn(name, header)
        zed = dict(zip(header, [l for l in lines if l.startswith("Zed;")][0].split(";")))
        self.assertEqual((zed["Phone"], zed["fon_business_1"], zed["email_private"], zed["City"]),
                         ("111", "222", "z@x", ""), zed)
        # The rows are sorted by the first column.
        names = [l.split(";")[0] for l in lines[1:] if l]
        self.assertEqual(names, sorted(names))

    def test_import_sets_quoting_hostile_lines_and_undo(self):
        rows = "".join("Imp%02d;IF%02d;040 2000%02d;Hamburg\n" % (i, i, i) for i in range(45))
        path = self.write("in45.csv", ("Name;First;Phone;City\n" + rows).encode())
        columns, _ = self.run_command("file " + path, "columns")
        self.assertEqual(columns["columns"], [["Name", "contact_name"], ["First", "contact_firstname"],
                                              ["Phone", "fon_business"], ["City", "address_city_private"]])
        result, events = self.run_command("import", "import")
        self.assertEqual(self.sets(events, "ImportForm: contactImportContacts"), [20, 20, 5])
        self.assertEqual((result["imported"], result["total"], result["duplicates"], result["refused"],
                          result["undo"]), (45, 45, 0, [], 45), result)
        con = self.db()
        self.assertEqual(self.count("Imp%"), 45)
        self.assertEqual(con.execute("SELECT c.firstname, m.number, a.city FROM contact c "
                                     "JOIN communication m ON m.id = c.id JOIN address a ON a.id = c.id "
                                     "WHERE c.name = 'Imp07'").fetchone(), (b"IF07", b"040 200007", b"Hamburg"))
        # The same file again: every line a duplicate, nothing to undo.
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["duplicates"], result["undo"], result["undo_enabled"]),
                         (0, 45, 0, False), result)

        # A quoted value holding the separator and a line break, whole both ways.
        quoted = b'"Semi;colon\nBreak ""q""";Q;;K\xc3\xb6ln\n'
        path = self.write("quoted.csv", b"Name;First;Phone;City\n" + quoted)
        self.run_command("file " + path, "columns")
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["total"]), (1, 1), result)
        self.assertEqual(con.execute("SELECT firstname FROM contact WHERE name = ?",
                                     ('Semi;colon\nBreak "q"',)).fetchone(), (b"Q",))
        _, _, out = self.export_and_save("roundtrip.csv")
        self.assertIn(b'\n"Semi;colon\nBreak ""q""";Q;;;K\xc3\xb6ln\n', self.read(out))

        # One over-long line is refused by its number; one that is not UTF-8
        # is read as Windows-1252, as a spreadsheet on another system saves it.
        data = (b"Name;First\nOk1;A\n" + b"L" * 70000 + b";x\n" + b"M\xfcller Bad;B\nOk2;C\n")
        path = self.write("hostile.csv", data)
        self.run_command("file " + path, "columns")
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["total"], result["refused"]), (3, 4, [3]), result)
        self.assertIn("3", result["message"])
        self.assertEqual(self.count("Ok_"), 2)
        self.assertEqual(con.execute("SELECT name FROM contact WHERE firstname = 'B'").fetchone(),
                         (b"M\xfcller Bad",))

        # Undo of 120 ids: sets of 50, 50 and 20, all gone.
        path = self.write("undo.csv", ("Name;First\n" + "".join("Undo%03d;U\n" % i for i in range(120))).encode())
        self.run_command("file " + path, "columns")
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["undo"]), (120, 120), result)
        self.assertEqual(self.count("Undo%"), 120)
        result, events = self.run_command("undo", "undo")
        self.assertEqual(self.sets(events, "ImportForm: contactDeleteContacts"), [50, 50, 20])
        self.assertEqual((result["undo"], result["undo_enabled"]), (0, False), result)
        self.assertEqual(self.count("Undo%"), 0)
        self.assertEqual(self.count("Imp%"), 45)

    def test_crlf_files_and_map_arrive_whole(self):
        # Files as spreadsheet programs on other systems write them: CR LF
        # line ends, and a last line without any.
        con = self.db()

        def stored(name):
            row = con.execute("SELECT c.firstname, m.number, a.city FROM contact c "
                              "LEFT JOIN communication m ON m.id = c.id LEFT JOIN address a ON a.id = c.id "
                              "WHERE c.name = ?", (name,)).fetchone()
            return tuple(v.decode() if isinstance(v, bytes) else v for v in row) if row else None

        for eol, prefix in (("\r\n", "Crlf"), ("\n", "Lf")):
            lines = ["Name;First;Phone;City"] + ["%s%d;F%d;030 77%d;Essen" % (prefix, i, i, i) for i in range(3)]
            path = self.write(prefix + ".csv", (eol.join(lines)).encode())
            columns, _ = self.run_command("file " + path, "columns")
            self.assertEqual(columns["columns"], [["Name", "contact_name"], ["First", "contact_firstname"],
                                                  ["Phone", "fon_business"], ["City", "address_city_private"]])
            result, _ = self.run_command("import", "import")
            self.assertEqual((result["imported"], result["total"], result["refused"]), (3, 3, []), result)
            for i in range(3):
                self.assertEqual(stored("%s%d" % (prefix, i)), ("F%d" % i, "030 77%d" % i, "Essen"), prefix)

        # The map saved with CR LF: listed by its name, its pairs by position.
        self.run_command("map Windows", "done")
        path = self.write("pos_crlf.csv", b"Win0;040 880\r\nWin1;040 881\r\n")
        columns, _ = self.run_command("file " + path, "columns")
        self.assertEqual(columns["columns"], [["Name", "contact_name"], ["Phone", "fon_business"]])
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["total"]), (2, 2), result)
        self.assertEqual([stored("Win%d" % i)[1] for i in range(2)], ["040 880", "040 881"])
        self.assertIsNone(con.execute("SELECT 1 FROM contact WHERE name LIKE '%' || char(13) || '%'").fetchone())

    def test_vcard_file_is_imported_card_by_card(self):
        cards = "".join("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Vcard%02d;Anna\r\nTEL;WORK:040 3000%02d\r\nEND:VCARD\r\n"
                        % (i, i) for i in range(23)).encode()
        # By the extension, and by the content under another name; both bring
        # their own fields, none to assign.
        for name, prefix in (("cards.vcf", "Vcard"), ("cards.txt", "Vtext")):
            path = self.write(name, cards.replace(b"Vcard", prefix.encode()))
            columns, _ = self.run_command("file " + path, "columns")
            self.assertEqual(columns["columns"], [], columns)
            result, events = self.run_command("import", "import")
            self.assertEqual(self.sets(events, "ImportForm: contactImportContacts"), [20, 3])
            self.assertEqual((result["imported"], result["total"], result["refused"]), (23, 23, []), result)
            self.assertEqual(self.count(prefix + "%"), 23)
        con = self.db()
        self.assertEqual(con.execute("SELECT c.firstname, m.number FROM contact c JOIN communication m "
                                     "ON m.id = c.id WHERE c.name = 'Vcard07'").fetchone(), (b"Anna", b"040 300007"))
        self.assertIsNone(con.execute("SELECT 1 FROM contact WHERE name LIKE 'BEGIN%'").fetchone())

    def empty_contacts(self):
        return self.db().execute(
            "SELECT count(*) FROM contact c WHERE coalesce(c.name, '') = '' AND coalesce(c.firstname, '') = '' "
            "AND coalesce(c.company, '') = '' AND NOT EXISTS (SELECT 1 FROM communication m WHERE m.id = c.id) "
            "AND NOT EXISTS (SELECT 1 FROM address a WHERE a.id = c.id)").fetchone()[0]

    def test_ldif_file_is_imported_entry_by_entry(self):
        # As ldapsearch prints a directory: comments, the version, the
        # directory's own entry, folded lines, a base64 value, a repeated
        # attribute.  By the extension, and by the content under a text name.
        people = "".join("dn: cn=Ldif%02d Anna,ou=contacts,dc=example\nobjectClass: inetOrgPerson\n"
                         "cn: Ldif%02d Anna\nsn: Ldif%02d\ngivenName: Anna\no: Firma %02d\n"
                         "telephoneNumber: 040 4000%02d\nmail: a%02d@example.org\nmail: b%02d@examp\n"
                         " le.org\nl: Hamburg\n\n" % ((i,) * 7) for i in range(23))
        umlaut = ("dn: cn=Mueller,ou=contacts,dc=example\nsn:: " + "TcO8bGxlcg==" +
                  "\ngivenName:: SsO8cmdlbg==\nmobile: 0171 555\n\n")
        head = ("# extended LDIF\nversion: 1\n\ndn: ou=contacts,dc=example\nobjectClass: organizationalUnit\n"
                "ou: contacts\n\n")
        con = self.db()
        for name, prefix, extra in (("contacts.ldif", "Ldif", umlaut), ("contacts.txt", "Ltxt", "")):
            path = self.write(name, (head + people.replace("Ldif", prefix) + extra).encode())
            columns, _ = self.run_command("file " + path, "columns")
            self.assertEqual((columns["columns"], columns["start"]), ([], True), columns)
            result, events = self.run_command("import", "import")
            total = 23 + (1 if extra else 0)
            self.assertEqual(self.sets(events, "ImportForm: contactImportContacts"), [20, total - 20])
            self.assertEqual((result["imported"], result["total"], result["duplicates"], result["refused"]),
                             (total, total, 0, []), result)
            self.assertEqual(self.count(prefix + "%"), 23)
            self.assertEqual(con.execute("SELECT firstname, company FROM contact WHERE name = ?",
                                         (prefix + "07",)).fetchone(), (b"Anna", b"Firma 07"))
            numbers = {n for (n,) in con.execute("SELECT m.number FROM contact c JOIN communication m "
                                                 "ON m.id = c.id WHERE c.name = ?", (prefix + "07",))}
            self.assertEqual(numbers, {b"040 400007", b"a07@example.org", b"b07@example.org"})
            self.assertEqual(con.execute("SELECT a.city FROM contact c JOIN address a ON a.id = c.id "
                                         "WHERE c.name = ?", (prefix + "07",)).fetchone(), (b"Hamburg",))
        # Stored as the vCard import stores umlauts (one byte each).
        self.assertEqual([tuple(v.decode("latin-1") for v in row) for row in
                          con.execute("SELECT name, firstname FROM contact WHERE name LIKE 'M%ller'")],
                         [("M\u00fcller", "J\u00fcrgen")])
        self.assertEqual(self.empty_contacts(), 0)
        # A directory without a person: refused with its reason, nothing to start.
        path = self.write("base.ldif", b"version: 1\n\ndn: dc=example\nobjectClass: domain\ndc: example\n")
        columns, _ = self.run_command("file " + path, "columns")
        self.assertEqual((columns["start"], columns["message"]), (False, "ldif_no_contacts"), columns)

    def test_empty_lines_become_no_contact(self):
        path = self.write("blank.csv", b"Name;First;Phone;City\nBlank1;A;;\n;;;\n\nBlank2;B;;\n")
        self.run_command("file " + path, "columns")
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["total"], result["refused"]), (2, 4, [3, 4]), result)
        self.assertEqual(self.count("Blank%"), 2)
        self.assertEqual(self.empty_contacts(), 0)

    def test_phone_export_with_folded_quoted_printable_arrives_whole(self):
        # A vCard 2.1 export as phones and mail programs write it: quoted-
        # printable values broken over lines with a trailing "=", umlauts in
        # UTF-8 and in Latin-1.  No part of a folded value may be lost or
        # become a field of its own.
        fixture = os.path.join(os.path.dirname(__file__), "..", "..", "client", "contacts", "tests", "data",
                               "folded_qp.vcf")
        with open(fixture, "rb") as f:
            path = self.write("phone.vcf", f.read())
        self.run_command("file " + path, "columns")
        result, _ = self.run_command("import", "import")
        self.assertEqual((result["imported"], result["refused"]), (result["total"], []), result)
        con = self.db()

        def text(value):
            return value.decode("latin-1") if isinstance(value, bytes) else value

        people = {text(n): text(f) for n, f in con.execute("SELECT name, firstname FROM contact")}
        self.assertEqual(people.get("M\u00fcller"), "J\u00fcrgen", people)
        self.assertEqual(people.get("J\u00e4ger"), "Bj\u00f6rn", people)
        addresses = [tuple(text(v) for v in row)
                     for row in con.execute("SELECT street, zip, city, country FROM address ORDER BY addr_id")]
        self.assertIn(("K\u00f6nigsallee 5", "40212", "D\u00fcsseldorf", "Deutschland"), addresses)
        self.assertTrue(any(city == "M\u00fcnchen" and zip_code == "80331" and street.startswith("Gro\u00dfe Stra\u00dfe 12")
                            for street, zip_code, city, _ in addresses), addresses)
        numbers = {text(n) for (n,) in con.execute("SELECT number FROM communication")}
        self.assertTrue({"+49 30 1234567", "+49 171 7654321", "0211 998877"} <= numbers, numbers)
        self.assertIsNone(con.execute("SELECT 1 FROM contact WHERE name LIKE '%=%' OR name LIKE 'eb%'"
                                      " OR name LIKE 'nchen%'").fetchone())

    def test_server_lost_mid_import_is_reported(self):
        path = self.write("stop.csv", ("Name;First\n" + "".join("Stop%04d;S\n" % i for i in range(10000))).encode())
        self.run_command("file " + path, "columns")
        mark = len(self.events("impexp"))
        self.command("import")
        self.assertTrue(wait_for(lambda: len(self.sets(self.events("impexp")[mark:],
                                                       "ImportForm: contactImportContacts")) >= 4, timeout=60))
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(10)
        result = self.wait_event("impexp", "import", proc=self.host, timeout=60)
        self.assertGreater(result["undo"], 0, result)
        self.assertTrue(result["undo_enabled"], result)
        self.assertLess(result["undo"], 10000, result)
        words = result["message"].split()
        self.assertEqual(words[0], "import_stopped", result)
        lines, ids = int(words[1]), int(words[2])
        self.assertEqual(ids, result["undo"])
        self.assertEqual(lines % 20, 0)
        self.assertGreaterEqual(lines, ids)
        # What the server stored before it went: the undoable ids, plus at
        # most the set whose answer was lost.
        stored = self.count("Stop%")
        self.assertTrue(ids <= stored <= ids + 20, (ids, stored))


if __name__ == "__main__":
    main()

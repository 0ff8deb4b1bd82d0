"""The SOAP service of jxsock under /soap, called with plain SOAP 1.1
envelopes the way the desktop client calls it: log-in and faults, contacts
(import, look-ups, images, delete, export), the caller list, reminders,
scratch notes, dialling, sessions, settings and the update check.  Every
answer is read with zeep's XML loader; the contact database is checked and
seeded with sqlite3 beside the running server."""

import os
import shutil
import socket
import sqlite3
import time

import pbxstore
import test_cti
import test_pbx_config as pbx
from mediatools import wait_for
from jxharness import ProcessTestCase, main
from soaptools import call, envelope
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

ADMIN = {"user": "admin", "pwd": ADMIN_PW}
ANNA = {"user": "anna", "pwd": ANNA_PW}
ANNA_RIGHTS = '<right name="phone">#21#</right>'
# What one contactImportContacts call may cost (server/apps/soap_contact.cpp):
# a contact counts as two numbers or addresses.
MAX_IMPORT_COST = 300
IMPORT_CONTACT_COST = 2
# An element's texts cost one for each full IMPORT_TEXT_BYTES.
IMPORT_TEXT_BYTES = 256

# Every method that logs its caller in, with parameters enough to run.
LOGIN_METHODS = [
    "contactLookupByName", "contactLookupById", "contactLookupByNumber", "contactLookupComplex",
    "contactSetImage", "contactImportContacts", "contactDeleteContacts", "contactPutScratch",
    "contactGetScratch", "contactGetCallerList", "contactDeleteFromCallerList", "contactUpdateCallerList",
    "contactPutReminder", "contactGetReminderList", "contactDeleteFromReminderList", "contactGetFieldInfo",
    "contactAssignNumberToContact", "contactDial", "contactGetExtInfos", "pbxGetExtInfos",
    "pbxSetExtImages", "devezerGetUserList", "devezerSaveSettings", "devezerLoadSettings",
    "devezerUpdateCheck",
]


def with_login(login, **params):
    out = dict(login)
    out.update(params)
    return out


class SoapTestBase(ProcessTestCase, JxsockWebMixin):
    def start_server(self, settings="", dbf=None):
        self.dbf = os.path.join(self.workdir, "var", "dbf")
        # The contact application brings every method but "add".
        path = ('[app]\n    contact = "1"\n[path]\n    files = "files"\n' +
                ('    dbf = "%s"\n' % dbf if dbf else ""))
        self.start_jxsock(settings=path + settings, anna_rights=ANNA_RIGHTS)
        self.db_path = os.path.join(self.dbf, "contact.db")

    def soap(self, method, params=None, **kw):
        answer = call(self.port, method, params, **kw)
        self.assertEqual(answer.status, 200, answer.raw)
        return answer

    def ok(self, method, params=None, **kw):
        answer = self.soap(method, params, **kw)
        self.assertIsNone(answer.fault, answer.raw)
        return answer

    def db(self):
        con = sqlite3.connect(self.db_path, timeout=10)
        con.text_factory = bytes
        self.addCleanup(con.close)
        return con

    def sessions(self):
        """The session ids the control server lists: the lines after
        "sessions:" up to the answer to the logout behind it."""
        give_up = time.monotonic() + 120
        while True:
            sock = socket.create_connection(("127.0.0.1", self.base + 81), timeout=60)
            try:
                sock.sendall(("ctladmin:%s\n" % ADMIN_PW).encode())
                data = b""
                while b"\n" not in data:
                    chunk = sock.recv(4096)
                    self.assertTrue(chunk, data)
                    data += chunk
                if b"server busy" in data and time.monotonic() < give_up:
                    time.sleep(0.2)  # the log-in is tried again, as a client does
                    continue
                sock.sendall(b"sessions\nlogout\n")
                while b"\nok\n" not in data[data.find(b"sessions:"):]:
                    chunk = sock.recv(4096)
                    self.assertTrue(chunk, data)
                    data += chunk
            finally:
                sock.close()
            break
        lines = data.decode("latin-1").splitlines()
        start = lines.index("sessions:")
        return [line.split("(")[0] for line in lines[start + 1:] if "(" in line]


class SoapTransportTest(SoapTestBase):
    def test_add_faults_and_every_method_checks_the_login(self):
        self.start_server()
        # "add": the first two members in order, ints or truncated doubles.
        a = self.ok("add", [("x", 3), ("y", 4)])
        self.assertEqual((a.method, a.result.type, a.result.value), ("addResponse", "int", 7))
        raw = envelope("add", [("a", 1)]).replace(b"<a xsi:type=\"xsd:int\">1</a>",
                                                    b"<a xsi:type=\"xsd:double\">2.9</a><b xsi:type=\"xsd:int\">1</b>")
        self.assertEqual(self.ok("add", raw=raw).result.value, 3)

        for method in LOGIN_METHODS:
            for login in ({"user": "admin", "pwd": "wrong"}, {}, {"sid": "1" * 32}):
                with self.subTest(method=method, login=login):
                    a = self.soap(method, login)
                    self.assertIsNotNone(a.fault, a.raw)
                    # A wrong or missing login is the client's mistake.
                    self.assertEqual(a.fault["faultcode"], "SOAP-ENV:Client")
                    self.assertIn("invalid login", a.fault["faultstring"])
            # A good log-in clears the address's failures: no answer waits.
            self.ok("devezerGetUserList", ADMIN)
        for method in ("contactExport", "contactExportStart"):
            a = self.soap(method, ADMIN)
            self.assertEqual(a.fault["faultcode"], "SOAP-ENV:Client")
            self.assertIn("session required", a.fault["faultstring"])

        a = self.soap("noSuchMethod", ADMIN)
        self.assertIn("method not found", a.fault["faultstring"])
        a = self.soap("x", raw=b"<not xml")
        self.assertIsNotNone(a.fault)
        # No body: 404; the server goes on.
        status, _ = self.curl("/soap", "-X", "POST", "--data-binary", "")
        self.assertEqual(status, 404)
        self.assertEqual(self.ok("add", [("x", 1), ("y", 1)]).result.value, 2)

    def test_bodies_nested_too_deep_or_too_large_are_refused_before_parsing(self):
        self.start_server()
        deep = 50000
        cases = [
            ("nested", b"<a>" * deep + b"1" + b"</a>" * deep, "elements nested too deep"),
            ("many", b"<a/>" * 600000, "too many elements"),
        ]
        for what, inner, fault in cases:
            raw = envelope("add", [("x", 1)]).replace(b'<x xsi:type="xsd:int">1</x>', inner)
            answer = self.soap("add", raw=raw)
            self.assertIsNotNone(answer.fault, what)
            self.assertEqual(answer.fault["faultcode"], "SOAP-ENV:Client", what)
            self.assertIn(fault, answer.fault["faultstring"], what)
        # The server goes on, and a request of ordinary depth still works.
        self.assertIsNone(self.proc.poll())
        self.assertEqual(self.ok("add", [("x", 2), ("y", 3)]).result.value, 5)

    def test_sessions(self):
        self.start_server()
        before = self.sessions()
        bad = self.ok("devezerCreateSession", {"user": "admin", "pwd": "wrong"})
        self.assertEqual(bad.name, "response")
        self.assertEqual(bad.result.names, ["version", "valid"])
        self.assertEqual(bad.result["valid"].value, False)
        self.assertEqual(bad.result["version"].value, "3.3.20")
        self.assertEqual(self.sessions(), before)

        good = self.ok("devezerCreateSession", {"user": "anna", "pwd": ANNA_PW}).result
        self.assertEqual(good.names, ["version", "sid", "timenow", "expires", "valid"])
        sid = good["sid"].value
        self.assertEqual(len(sid), 32)
        self.assertEqual((good["timenow"].type, good["expires"].type, good["valid"].value), ("int", "int", True))
        self.assertAlmostEqual(good["expires"].value - good["timenow"].value, 7200, delta=5)
        self.assertIn(sid, self.sessions())

        valid = self.ok("devezerValidateSession", {"sid": sid})
        self.assertEqual((valid.name, valid.result.type, valid.result.value), ("valid", "boolean", True))
        self.assertFalse(self.ok("devezerValidateSession", {"sid": "2" * 32}).result.value)
        self.assertFalse(self.ok("devezerValidateSession", {}).result.value)
        # The session logs in every method; "user" and "pwd" do without one.
        users = self.ok("devezerGetUserList", {"sid": sid})
        self.assertEqual(users.name, "userlist")
        self.assertEqual(sorted(users.result.value), ["admin", "anna"])
        self.assertEqual(sorted(self.ok("devezerGetUserList", ANNA).result.value), ["admin", "anna"])


class SoapOffTest(SoapTestBase):
    def test_variant_soap_off(self):
        self.start_server('[variant]\n    soap = "0"\n')
        # No agent has the alias: the HTTP server refuses the request.
        self.assertEqual(self.curl("/soap")[0], 404)
        self.assertNotEqual(call(self.port, "add", [("x", 1), ("y", 2)]).status, 200)

    def test_contact_database_off_leaves_only_add(self):
        # "path:dbf" names a file: the contact database cannot be opened.
        os.makedirs(os.path.join(self.workdir, "var"), exist_ok=True)
        blocker = os.path.join(self.workdir, "var", "nodir")
        open(blocker, "w").close()
        self.start_server(dbf=blocker)
        self.assertEqual(self.ok("add", [("x", 1), ("y", 2)]).result.value, 3)
        for method in LOGIN_METHODS + ["devezerCreateSession", "contactExport"]:
            with self.subTest(method=method):
                a = self.soap(method, ADMIN)
                self.assertIn("method not found", a.fault["faultstring"])


def contact_struct(name, firstname="", company="", numbers=(), addresses=()):
    return {"name": name, "firstname": firstname, "company": company, "title": "",
            "communications": [{"number": n, "type": t, "kind": k} for n, t, k in numbers],
            "addresses": [dict(a) for a in addresses]}


class SoapContactTest(SoapTestBase):
    def setUp(self):
        super().setUp()
        self.start_server()

    def seed(self, owner, count, prefix, permissions=1, number=None):
        con = self.db()
        ids = []
        for i in range(count):
            cur = con.execute("INSERT INTO contact (name, firstname, company, owner, permissions) "
                              "VALUES (?, 'Extra', '', ?, ?)", ("%s%02d" % (prefix, i), owner, permissions))
            ids.append(cur.lastrowid)
            if number:
                con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                            "VALUES (?, ?, ?, 0, 1)", (cur.lastrowid, number + "%02d" % i, number + "%02d" % i))
        con.commit()
        return ids

    def names(self, answer):
        self.assertEqual(answer.result.type, "array", answer.raw)
        return [c["name"] for c in answer.result.value]

    def test_import_utf8_stored_latin1_and_checkdup(self):
        müller = contact_struct("Müller", "Jürgen", "Bäcker & Söhne <GmbH>",
                                numbers=[("030 123456", "fon", "business"), ("0171 555", "mobile", "private")],
                                addresses=[{"street": "Hauptstraße 1", "zip": "10115", "city": "Berlin",
                                            "country": "DE", "province": "", "kind": "private"}])
        a = self.ok("contactImportContacts", with_login(ADMIN, contacts=[müller, contact_struct("Euro €")],
                                                        echo=True, checkdup=True))
        self.assertEqual(a.name, "response")
        self.assertEqual(a.result.names, ["contacts", "status"])
        status = a.result["status"].value
        self.assertEqual([s["state"] for s in status], [1, 1])
        mid = status[0]["id"]
        echo = a.result["contacts"]["0"]
        self.assertEqual(echo.names, ["id", "name", "firstname", "company", "title", "permissions",
                                      "communications", "addresses"])
        self.assertEqual([echo[n].type for n in echo.names],
                         ["string"] * 5 + ["int", "array", "array"])
        self.assertEqual((echo["name"].value, echo["company"].value), ("Müller", "Bäcker & Söhne <GmbH>"))
        self.assertEqual(echo["permissions"].value, 0)
        comm = echo["communications"]["0"]
        # The empty description column is left out.
        self.assertEqual(comm.names, ["number", "realnumber", "powerdial", "rings", "type", "type_desc", "kind",
                                      "kind_desc"])
        self.assertEqual([comm[n].type for n in comm.names], ["string", "string", "int", "int"] + ["string"] * 4)
        self.assertEqual([c["type"] for c in echo["communications"].value], ["fon", "mobile"])
        self.assertEqual(echo["addresses"].value[0]["street"], "Hauptstraße 1")
        self.assertEqual(echo["addresses"].value[0]["kind"], "private")
        # The file holds ISO-8859-1; what ISO-8859-1 cannot hold is "?".
        con = self.db()
        self.assertEqual(con.execute("SELECT name, firstname, owner FROM contact WHERE id = ?", (int(mid),)).fetchone(),
                         (b"M\xfcller", b"J\xfcrgen", b"admin"))
        self.assertEqual(con.execute("SELECT name FROM contact WHERE id = ?", (int(status[1]["id"]),)).fetchone(),
                         (b"Euro ?",))
        self.assertEqual(con.execute("SELECT street FROM address WHERE id = ?", (int(mid),)).fetchone(),
                         (b"Hauptstra\xdfe 1",))
        # The answer goes out in UTF-8.
        found = self.ok("contactLookupByName", with_login(ADMIN, name="Müller"))
        self.assertIn("Müller".encode("utf-8"), found.raw)
        self.assertEqual(self.names(found), ["Müller"])

        # checkdup: the same name, first name and company is the contact found.
        again = self.ok("contactImportContacts", with_login(ADMIN, contacts=[müller, müller], checkdup=True))
        self.assertEqual([(s["state"], s["id"]) for s in again.result["status"].value], [(2, mid), (2, mid)])
        twice = self.ok("contactImportContacts", with_login(ADMIN, contacts=[contact_struct("Neu"),
                                                                             contact_struct("Neu")],
                                                            checkdup=True, create_public=True))
        first, second = twice.result["status"].value
        self.assertEqual((first["state"], second["state"], second["id"]), (1, 2, first["id"]))
        self.assertEqual(con.execute("SELECT permissions FROM contact WHERE id = ?",
                                     (int(first["id"]),)).fetchone(), (3,))

    def test_import_bound_counts_numbers_and_addresses(self):
        """One import runs on the server's event thread to its end: the bound
        counts the rows it writes (contacts, numbers, addresses), and a call
        beyond it is refused whole."""
        con = self.db()

        def stored():
            return [con.execute("SELECT count(*) FROM %s" % t).fetchone()[0]
                    for t in ("contact", "communication", "address")]

        def wide(tag, contacts, numbers, addresses=0):
            address = {"street": "S", "zip": "1", "city": "B", "country": "D", "province": "", "kind": "private"}
            return [contact_struct("%s%d" % (tag, i),
                                   numbers=[("030%d%03d" % (i, n), "fon", "business") for n in range(numbers)],
                                   addresses=[address] * addresses)
                    for i in range(contacts)]

        def imported(contacts):
            return self.soap("contactImportContacts", with_login(ADMIN, contacts=contacts, checkdup=True))

        before = stored()
        # 100 contacts of 60 numbers each: few contacts, but 6,100 rows.
        refused = imported(wide("Wide", 100, 60))
        self.assertIn("too many contacts", refused.fault["faultstring"])
        self.assertEqual(stored(), before)
        # Exactly the bound is taken; one address more is refused, nothing stored.
        numbers = MAX_IMPORT_COST // 20 - IMPORT_CONTACT_COST - 2
        at_bound = wide("Edge", 20, numbers, 2)
        self.assertEqual(sum(IMPORT_CONTACT_COST + len(c["communications"]) + len(c["addresses"])
                             for c in at_bound), MAX_IMPORT_COST)
        over = list(at_bound)
        over[-1] = dict(over[-1], addresses=over[-1]["addresses"] * 2)
        refused = imported(over)
        self.assertIn("too many contacts", refused.fault["faultstring"])
        self.assertEqual(stored(), before)
        taken = imported(at_bound)
        self.assertIsNone(taken.fault, taken.raw[:300])
        self.assertEqual(len(taken.result["status"].value), 20)
        self.assertEqual(stored(), [before[0] + 20, before[1] + 20 * numbers, before[2] + 40])

        # Texts count by their length: 100 contacts with names of 30,000
        # characters held the event thread for seconds; now refused whole.
        before = stored()
        refused = imported([contact_struct("%d%s" % (i, "N" * 30000)) for i in range(100)])
        self.assertIn("too many contacts", refused.fault["faultstring"])
        self.assertEqual(stored(), before)
        # One contact with one long text, in each kind of element, at the
        # bound and one byte over it.
        free = MAX_IMPORT_COST - IMPORT_CONTACT_COST
        address = {"street": "", "zip": "1", "city": "B", "country": "D", "province": "", "kind": "private"}
        cases = [
            ("name", free, lambda text: contact_struct(text)),
            ("number", free - 1, lambda text: contact_struct("Num", numbers=[(text, "fon", "business")])),
            ("street", free - 1, lambda text: contact_struct("Street", addresses=[dict(address, street=text)])),
        ]
        for where, units, contact in cases:
            with self.subTest(where=where):
                # The short texts beside it ("fon", "business", "B" ...) stay
                # within the free bytes of their element.
                at_bound = units * IMPORT_TEXT_BYTES + IMPORT_TEXT_BYTES - 32
                refused = imported([contact("9" * (units + 1) * IMPORT_TEXT_BYTES)])
                self.assertIn("too many contacts", refused.fault["faultstring"])
                taken = imported([contact("9" * at_bound)])
                self.assertIsNone(taken.fault, taken.raw[:300])

    def test_lookups(self):
        self.seed("admin", 35, "Person", permissions=1, number="0301")
        self.seed("admin", 2, "Secret", permissions=0)
        ab = self.seed("anna", 1, "Ab", permissions=0)[0]
        multi = self.seed("admin", 1, "Multi", permissions=3)[0]
        con = self.db()
        for n in ("0899001", "0899002", "0899003"):
            con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                        "VALUES (?, ?, ?, 0, 0)", (multi, n, n))
        con.commit()
        cases = [
            # (method, login, params, expected names or a count)
            ("contactLookupByName", ANNA, {"name": "Person"}, 30),
            ("contactLookupByName", ANNA, {"name": "Person0", "desc": True}, ["Person09", "Person08", "Person07",
                                                                           "Person06", "Person05", "Person04",
                                                                           "Person03", "Person02", "Person01",
                                                                           "Person00"]),
            ("contactLookupByName", ANNA, {"name": "erson01"}, ["Person01"]),  # 3+ characters: both sides
            ("contactLookupByName", ANNA, {"name": "er"}, []),  # 2 characters: trailing wildcard only
            ("contactLookupByName", ANNA, {"name": "Ab"}, ["Ab00"]),
            ("contactLookupByName", ANNA, {"name": "person01", "exact": True}, ["Person01"]),
            ("contactLookupByName", ANNA, {"name": "Person0", "exact": True}, []),
            ("contactLookupByName", ANNA, {"name": "Person01,Extra"}, ["Person01"]),
            ("contactLookupByName", ANNA, {"name": "Secret"}, []),
            ("contactLookupByName", ADMIN, {"name": "Secret"}, ["Secret00", "Secret01"]),
            ("contactLookupByName", ANNA, {"name": "Person01", "writeable": True}, []),
            ("contactLookupByName", ANNA, {"name": "Multi", "writeable": True}, ["Multi00"]),
            ("contactLookupByName", ANNA, {"name": "x' OR '1'='1"}, []),
            ("contactLookupById", ANNA, {"id": str(ab)}, ["Ab00"]),
            ("contactLookupById", ANNA, {"id": str(ab) + " OR 1=1"}, []),
            ("contactLookupById", ANNA, {"id": "", "name": "Ab"}, ["Ab00"]),
            ("contactLookupByNumber", ANNA, {"number": "0301"}, 30),
            ("contactLookupByNumber", ANNA, {"number": "030101"}, ["Person01"]),
            ("contactLookupByNumber", ANNA, {"number": "0301", "exact": True}, []),
            ("contactLookupByNumber", ANNA, {"number": "08990"}, ["Multi00"]),  # three numbers, one contact
            ("contactLookupByNumber", ANNA, {"number": ""}, []),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "contact", "attribute": "name",
                                                            "value": "Person1"}]}, 10),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "communication", "attribute": "number",
                                                            "value": "08990"}]}, ["Multi00"]),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "contact", "attribute": "firstname",
                                                            "value": "Extra"},
                                                           {"table": "communication",
                                                            "attribute": "realnumber", "value": "030102"}]},
             ["Person02"]),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "contact", "attribute": "name",
                                                            "value": ""}]}, []),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "contact", "attribute": "name"}]}, []),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "contact; drop table note",
                                                            "attribute": "name", "value": "P"}]}, []),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "contact", "attribute": "name) or (1",
                                                            "value": "P"}]}, []),
            ("contactLookupComplex", ANNA, {"conditions": [{"table": "note", "attribute": "note",
                                                            "value": "P"}]}, []),
        ]
        for method, login, params, expected in cases:
            with self.subTest(method=method, params=params):
                a = self.ok(method, with_login(login, **params))
                self.assertEqual(a.name, "contacts")
                names = self.names(a)
                self.assertEqual(len(names), len(set(names)), names)
                if isinstance(expected, int):
                    self.assertEqual(len(names), expected, names)
                else:
                    self.assertEqual(names if method != "contactLookupByName" or params.get("desc")
                                     else sorted(names), expected)
        tables = {r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertIn(b"note", tables)
        self.assertEqual(con.execute("SELECT count(*) FROM contact").fetchone(), (39,))

    def test_delete_export_assign_and_field_info(self):
        annas = self.seed("anna", 3, "Anna", permissions=3, number="0401")
        admins = self.seed("admin", 4, "Adm", permissions=1)
        con = self.db()
        con.execute("INSERT INTO note (owner, id, title, note) VALUES ('anna', ?, 't', 'n')", (annas[0],))
        con.commit()
        # An administrator who does not own a contact deletes nothing.
        a = self.ok("contactDeleteContacts", with_login(ADMIN, ids=[str(annas[0]), "x", str(annas[1]) + ";"]))
        self.assertEqual((a.name, a.result.type, a.result.value), ("status", "int", 0))
        self.assertEqual(con.execute("SELECT count(*) FROM contact WHERE owner = 'anna'").fetchone(), (3,))
        a = self.ok("contactDeleteContacts", with_login(ANNA, ids=[str(annas[0]), str(admins[0])]))
        self.assertEqual(a.result.value, 1)
        for table in ("contact", "communication", "note"):
            self.assertEqual(con.execute("SELECT count(*) FROM %s WHERE id = ?" % table, (annas[0],)).fetchone(),
                             (0,), table)
        self.assertEqual(con.execute("SELECT count(*) FROM contact WHERE id = ?", (admins[0],)).fetchone(), (1,))

        # Assign: only to a contact the caller may write.
        a = self.ok("contactAssignNumberToContact", with_login(ANNA, id=str(admins[1]), number="0999"))
        self.assertEqual((a.name, a.result.value), ("response", {"contacts": []}))
        a = self.ok("contactAssignNumberToContact", with_login(ANNA, id=str(annas[1]), number="0999 12"))
        contact = a.result["contacts"].value[0]
        self.assertEqual(contact["id"], str(annas[1]))
        self.assertIn("0999 12", [c["number"] for c in contact["communications"]])

        info = self.ok("contactGetFieldInfo", ADMIN)
        self.assertEqual((info.name, info.result.names), ("info", ["communication", "address"]))
        row = info.result["communication"]["0"]
        self.assertEqual(row.names, ["c", "type_desc", "type", "kind_desc", "kind"])
        self.assertEqual(row["c"].type, "int")
        self.assertIn({"c": 2, "type_desc": "Phone", "type": "fon", "kind_desc": "business", "kind": "business"},
                      info.result["communication"].value)

        # Export in pages of two; the task ends after the last page.
        sid = self.ok("devezerCreateSession", ANNA).result["sid"].value
        start = self.ok("contactExportStart", {"sid": sid, "conditions": ["Adm", 5], "max_in_set": 2})
        self.assertEqual((start.name, start.result.type, start.result.value), ("count", "int", 4))
        pages = []
        for _ in range(2):
            page = self.ok("contactExport", {"sid": sid})
            self.assertEqual(page.name, "contacts")
            pages.append(self.names(page))
        self.assertEqual(sorted(pages[0] + pages[1]), ["Adm00", "Adm01", "Adm02", "Adm03"])
        self.assertIsNone(self.ok("contactExport", {"sid": sid}).result)
        self.assertIsNone(self.ok("contactExport", {"sid": "3" * 32}).result)


class SoapImageTest(SoapTestBase):
    def tree(self):
        # Logs and the key templates (saved by the server's own 5 s clock
        # after its first start) come and go by themselves.
        out = set()
        for root, dirs, files in os.walk(self.workdir):
            for f in files:
                if not f.endswith(".log") and f != "buttons.tpl":
                    out.add(os.path.join(root, f))
        return out

    def test_contact_and_extension_images(self):
        self.start_server()
        con = self.db()
        own = con.execute("INSERT INTO contact (name, owner, permissions) VALUES ('Own', 'anna', 0)").lastrowid
        other = con.execute("INSERT INTO contact (name, owner, permissions) VALUES ('Other', 'admin', 1)").lastrowid
        con.commit()
        image = bytes(range(256)) * 40 + b"\x00end"
        a = self.ok("contactSetImage", with_login(ANNA, id=str(own), token="t1", image=image))
        self.assertEqual((a.name, a.result.type, a.result.value), ("status", "int", 1))
        path = os.path.join(self.workdir, "var", "images", "con_%d.img" % own)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), image)
        status, body = self.curl("/contactimages/con_%d.img" % own)
        self.assertEqual((status, body), (200, image))
        found = self.ok("contactLookupById", with_login(ANNA, id=str(own), addimage=True))
        self.assertEqual(found.result["0"]["image"].type, "base64")
        self.assertEqual(found.result.value[0]["image"], image)
        self.assertNotIn("image", self.ok("contactLookupById", with_login(ANNA, id=str(own))).result["0"])

        before = self.tree()
        for bad_id in ("%d/../../x" % own, "../x", str(other), "-1", ""):
            with self.subTest(id=bad_id):
                a = self.ok("contactSetImage", with_login(ANNA, id=bad_id, image=b"evil"))
                self.assertEqual(a.result.value, 0)
        self.assertEqual(self.tree(), before)

        # No image removes the file.
        self.assertEqual(self.ok("contactSetImage", with_login(ANNA, id=str(own))).result.value, 1)
        self.assertFalse(os.path.exists(path))

        # Extension images: only extensions the caller may use.
        a = self.ok("pbxSetExtImages", with_login(ANNA, token="t2", exts=[
            {"number": "21", "image": b"ext21"}, {"number": "22", "image": b"ext22"},
            {"number": "21/../../x", "image": b"evil"}, {"image": b"nonumber"}]))
        self.assertEqual((a.name, a.result.value), ("status", 1))
        images = os.path.join(self.workdir, "var", "images")
        self.assertEqual(sorted(os.listdir(images)), ["ext_0021.img"])
        with open(os.path.join(images, "ext_0021.img"), "rb") as f:
            self.assertEqual(f.read(), b"ext21")
        # A file that cannot be written is reported: "images" is no directory.
        shutil.rmtree(images)
        open(images, "w").close()
        self.assertEqual(self.ok("pbxSetExtImages", with_login(ADMIN, exts=[{"number": "30", "image": b"x"}])
                                 ).result.value, 0)
        self.assertEqual(self.ok("contactSetImage", with_login(ANNA, id=str(own), image=b"x")).result.value, 0)
        # Without a loaded configuration the extension list is empty.
        infos = self.ok("pbxGetExtInfos", with_login(ANNA, exts=[1, 2]))
        self.assertEqual((infos.name, infos.result.value), ("ext_info", []))


# Caller-list rows: number -> (extension, time, incoming, internal, state).
CALLS = {
    "111": (21, "2026-12-10T10:00:00", 1, 0, 0),  # missed, external
    "#22": (21, "2026-12-10T11:00:00", 1, 1, 0),  # missed, internal
    "333": (21, "2026-12-11T09:00:00", 0, 0, 1),  # outgoing, reached
    "444": (21, "2026-12-12T09:00:00", 1, 0, 1),  # incoming, answered
    "555": (22, "2026-12-12T10:00:00", 1, 0, 0),  # another extension
}


class SoapCallerListTest(SoapTestBase):
    def seed_calls(self):
        con = self.db()
        for number, (ext, t, incoming, internal, state) in CALLS.items():
            con.execute("INSERT INTO callerlist (time, source, pbx_user, number, incoming, internal, line, id, "
                        "comm_id, state, duration, winner) VALUES (?, 1, ?, ?, ?, ?, 'L1', -1, -1, ?, 5, -1)",
                        (t, ext, number, incoming, internal, state))
        con.commit()
        return {r[1].decode(): r[0] for r in con.execute("SELECT entry_id, number FROM callerlist")}

    def numbers(self, answer):
        return [c["number"] for c in answer.result["callerlist"].value]

    def test_caller_list(self):
        self.start_server()
        ids = self.seed_calls()
        all21 = ["444", "333", "#22", "111"]
        cases = [
            ({}, all21),
            ({"offset": ids["333"]}, ["444", "333"]),
            ({"offset": 0}, all21),
            ({"offset": -5}, all21),
            ({"outgoing": 1}, ["444", "#22", "111"]),  # the filter's values select incoming 1
            ({"outgoing": 2}, ["333"]),
            ({"outgoing": 3}, all21),
            ({"intern": 1}, ["#22"]),
            ({"intern": 2}, ["444", "333", "111"]),
            ({"reached": 1}, ["444", "333"]),
            ({"reached": 2}, ["#22", "111"]),
            ({"timelimit": "2026-12-11T00:00:00"}, ["444", "333"]),
            ({"timelimit": "x' OR '1'='1"}, []),
            ({"outgoing": 1, "reached": 2, "intern": 2}, ["111"]),
        ]
        for params, expected in cases:
            with self.subTest(params=params):
                a = self.ok("contactGetCallerList", with_login(ANNA, ext="21", **params))
                self.assertEqual(a.name, "response")
                self.assertEqual(self.numbers(a), expected)
        a = self.ok("contactGetCallerList", with_login(ANNA, ext="21"))
        self.assertEqual(a.result.names, ["callerlist", "missed", "latest"])
        call = a.result["callerlist"]["0"]
        self.assertEqual(call.names, ["entry_id", "number", "time", "line", "source", "incoming", "internal",
                                      "state", "mark", "duration", "winner"])
        self.assertEqual([call[n].type for n in call.names], ["int"] + ["string"] * 3 + ["int"] * 7)
        self.assertEqual((call["entry_id"].value, call["duration"].value, call["winner"].value),
                         (ids["444"], 5, -1))
        # Missed calls: external ones, or all with checkmissedinternal.
        missed = [
            ({}, 1, "2026-12-10T10:00:00"),
            ({"checkmissedinternal": True}, 2, "2026-12-10T11:00:00"),
            ({"checkformissed": "2026-12-10T10:30:00"}, 0, None),
            ({"checkformissed": "2026-12-10T10:30:00", "checkmissedinternal": True}, 1, "2026-12-10T11:00:00"),
        ]
        for params, count, latest in missed:
            with self.subTest(missed=params):
                r = self.ok("contactGetCallerList", with_login(ANNA, ext="21", **params)).result
                self.assertEqual((r["missed"].type, r["missed"].value), ("int", count))
                self.assertEqual(r["latest"].value if "latest" in r else None, latest)
        # Another extension: nothing for anna, the rows for an administrator.
        denied = self.ok("contactGetCallerList", with_login(ANNA, ext="22")).result
        self.assertEqual((denied.names, denied["callerlist"].value), (["callerlist"], []))
        self.assertEqual(self.numbers(self.ok("contactGetCallerList", with_login(ADMIN, ext="22"))), ["555"])

        # Deletes take rows of the named extension only; marks only rows of
        # extensions the caller may use.
        a = self.ok("contactDeleteFromCallerList", with_login(ANNA, ext="21", entry_id=[ids["111"], ids["555"]]))
        self.assertIsNone(a.result)
        # An extension without the right: nothing goes, and the answer says so.
        a = self.soap("contactDeleteFromCallerList", with_login(ANNA, ext="22", entry_id=[ids["555"]]))
        self.assertEqual(a.fault["faultcode"], "SOAP-ENV:Client", a.raw)
        self.assertIn("no right to this extension", a.fault["faultstring"])
        self.ok("contactUpdateCallerList", with_login(ANNA, entry_id=[ids["333"], ids["555"]]))
        con = self.db()
        rows = {r[0].decode(): r[1] for r in con.execute("SELECT number, mark FROM callerlist")}
        self.assertEqual(rows, {"#22": None, "333": 1, "444": None, "555": None})

    def test_reminders_scratch_notes_and_dial(self):
        self.start_server()
        con = self.db()
        readable = con.execute("INSERT INTO contact (name, owner, permissions) VALUES ('Lesbar', 'admin', 1)"
                               ).lastrowid
        private = con.execute("INSERT INTO contact (name, owner, permissions) VALUES ('Privat', 'admin', 0)"
                              ).lastrowid
        con.commit()

        def reminder(rid, contact, comment, user="anna", by="anna"):
            return {"reminder_id": rid, "created_by": by, "user": user, "id": str(contact),
                    "due_on": "2026-12-24T10:00:00", "comment": comment, "number": "0301"}

        a = self.ok("contactPutReminder", with_login(ANNA, reminder=reminder(-1, readable, "call back")))
        self.assertEqual((a.name, a.result.type, a.result.value), ("ok", "boolean", True))
        self.ok("contactPutReminder", with_login(ADMIN, reminder=reminder(-1, private, "from admin", by="admin")))
        own = con.execute("SELECT reminder_id FROM reminder WHERE comment = 'call back'").fetchone()[0]
        # Another user's reminder id makes a new reminder.
        self.ok("contactPutReminder", with_login(ADMIN, reminder=reminder(own, readable, "changed?", by="admin")))
        self.assertEqual(con.execute("SELECT comment FROM reminder WHERE reminder_id = ?", (own,)).fetchone(),
                         (b"call back",))
        self.ok("contactPutReminder", with_login(ANNA, reminder=reminder(own, readable, "call back soon")))
        self.assertEqual(con.execute("SELECT comment FROM reminder WHERE reminder_id = ?", (own,)).fetchone(),
                         (b"call back soon",))

        listed = self.ok("contactGetReminderList", ANNA)
        self.assertEqual(listed.name, "reminder")
        by_comment = {r["comment"].value: r for r in listed.result.members.values()}
        self.assertEqual(sorted(by_comment), ["call back soon", "changed?", "from admin"])
        first = by_comment["call back soon"]
        self.assertEqual(first.names, ["reminder_id", "created_by", "user", "due_on", "comment", "number",
                                       "contact"])
        self.assertEqual((first["reminder_id"].type, first["contact"]["name"].value), ("int", "Lesbar"))
        # A contact the caller may not read is not shown.
        self.assertNotIn("contact", by_comment["from admin"])
        self.assertEqual(self.ok("contactGetReminderList", ADMIN).result.value, [])

        # Deletes take only the caller's own reminders.
        self.ok("contactDeleteFromReminderList", with_login(ADMIN, reminder_id=own))
        self.assertEqual(con.execute("SELECT count(*) FROM reminder WHERE reminder_id = ?", (own,)).fetchone(),
                         (1,))
        self.assertIsNone(self.ok("contactDeleteFromReminderList", with_login(ANNA, reminder_id=own)).result)
        self.assertEqual(con.execute("SELECT count(*) FROM reminder WHERE reminder_id = ?", (own,)).fetchone(),
                         (0,))

        # Scratch notes: nothing is stored before the note exists.
        note = {"id": str(readable), "text": "Rückruf"}
        put = self.ok("contactPutScratch", with_login(ANNA, note=note))
        self.assertEqual((put.name, put.result.value), ("ok", False))
        self.assertEqual(con.execute("SELECT count(*) FROM note").fetchone(), (0,))
        got = self.ok("contactGetScratch", with_login(ANNA, id=str(readable)))
        self.assertEqual(got.name, "note")
        self.assertEqual(got.result.names, ["id", "note_id", "title", "text"])
        self.assertEqual((got.result["title"].value, got.result["text"].value), ("__SCRATCH_BUFFER__", ""))
        self.assertTrue(self.ok("contactPutScratch", with_login(ANNA, note=note)).result.value)
        self.assertEqual(self.ok("contactGetScratch", with_login(ANNA, id=str(readable))).result["text"].value,
                         "Rückruf")
        self.assertEqual(self.ok("contactGetScratch", with_login(ADMIN, id=str(readable))).result["text"].value, "")
        self.assertEqual(con.execute("SELECT owner, note FROM note ORDER BY note_id").fetchall(),
                         [(b"anna", b"R\xfcckruf"), (b"admin", b"")])

        # Dialling: only from an extension the caller may use.
        for extn, expected in (("21", True), ("22", False), ("", False)):
            with self.subTest(extn=extn):
                a = self.ok("contactDial", with_login(ANNA, number="0301234", extn=extn))
                self.assertEqual((a.name, a.result.type, a.result.value), ("response", "boolean", expected))


class SoapSettingsTest(SoapTestBase):
    def test_settings_and_update_check(self):
        self.start_server()
        settings = [{"key": "grp:k", "value": "v1"}, {"key": "plain", "value": "v2"},
                    {"key": "a:b:c", "value": "v3"}, {"key": "gone", "value": "x"}]
        a = self.ok("devezerSaveSettings", with_login(ANNA, app="jxclient", token="t", settings=settings))
        self.assertEqual((a.name, a.result.value), ("ok", True))
        self.ok("devezerSaveSettings", with_login(ANNA, app="jxclient", settings=[{"key": "gone"}]))
        self.ok("devezerSaveSettings", with_login(ANNA, app="other", settings=[{"key": "k", "value": "o"}]))
        loaded = self.ok("devezerLoadSettings", with_login(ANNA, app="jxclient"))
        self.assertEqual(loaded.name, "settings")
        self.assertEqual(loaded.result["0"].names, ["key", "value"])
        entries = {e["key"]: e["value"] for e in loaded.result.value}
        # A fourth part of the stored name is dropped.
        self.assertEqual(entries, {"grp:k": "v1", "plain": "v2", "a:b": "v3"})
        self.assertEqual(self.ok("devezerLoadSettings", with_login(ADMIN, app="jxclient")).result.value, [])
        # No key: the setting named by the application and ":" (no value removes it).
        self.ok("devezerSaveSettings", with_login(ADMIN, app="jxclient", settings=[{"value": "bare"}]))
        self.assertEqual(self.ok("devezerLoadSettings", with_login(ADMIN, app="jxclient")).result.value,
                         [{"key": "", "value": "bare"}])
        self.ok("devezerSaveSettings", with_login(ADMIN, app="jxclient", settings=[{}]))
        self.assertEqual(self.ok("devezerLoadSettings", with_login(ADMIN, app="jxclient")).result.value, [])
        with open(os.path.join(self.workdir, "var", "users.xml"), encoding="latin-1") as f:
            self.assertIn("v1", f.read())

        # What a user keeps is bounded per value and in all: more is refused
        # whole, and users.xml stays loadable.
        big = "x" * (64 * 1024 + 1)
        nearly = "y" * (62 * 1024)
        for settings in ([{"key": "big", "value": big}],
                         [{"key": "k%d" % i, "value": nearly} for i in range(18)],
                         [{"key": "ok", "value": "1"}, {"key": "k" * (64 * 1024 + 1), "value": "1"}]):
            a = self.soap("devezerSaveSettings", with_login(ANNA, app="jxclient", settings=settings))
            self.assertIsNotNone(a.fault)
            self.assertIn("settings too large", a.fault["faultstring"])
        self.assertEqual({e["key"]: e["value"] for e in
                          self.ok("devezerLoadSettings", with_login(ANNA, app="jxclient")).result.value},
                         {"grp:k": "v1", "plain": "v2", "a:b": "v3"})
        # Sixteen values of 62 KiB fit; a value replaced counts once.
        self.ok("devezerSaveSettings", with_login(ANNA, app="bulk", settings=[
            {"key": "k%d" % i, "value": nearly} for i in range(16)]))
        self.ok("devezerSaveSettings", with_login(ANNA, app="bulk", settings=[{"key": "k0", "value": nearly}]))
        a = self.soap("devezerSaveSettings", with_login(ANNA, app="bulk", settings=[{"key": "k99", "value": nearly}]))
        self.assertIn("settings too large", a.fault["faultstring"])
        self.assertLess(os.path.getsize(os.path.join(self.workdir, "var", "users.xml")), 2 * 1024 * 1024)
        self.ok("devezerSaveSettings", with_login(ANNA, app="bulk", settings=[{"key": "k%d" % i}
                                                                              for i in range(16)]))

        # Update check: without update.xml only mode and code.
        check = {"oem": "x", "version": "2.1.5", "os": "windows", "lng": "en"}
        a = self.ok("devezerUpdateCheck", with_login(ANNA, **check))
        self.assertEqual(a.name, "result")
        self.assertEqual(a.result.value, {"mode": 0, "update_code": 1})
        var = os.path.join(self.workdir, "var")
        with open(os.path.join(var, "update.xml"), "w") as f:
            f.write('<updates><match os="windows"><pattern>jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz</pattern>'
                    '<info>Neu</info><mode>auto</mode><info lng="en">New</info></match></updates>')
        os.makedirs(os.path.join(var, "updates"))
        for name in ("jxclient-x-2.1.5.tgz", "jxclient-x-2.10.0.tgz"):
            with open(os.path.join(var, "updates", name), "w") as f:
                f.write(name)
        r = self.ok("devezerUpdateCheck", with_login(ANNA, **check)).result
        self.assertEqual(r.names, ["url", "info", "version", "mode", "update_code"])
        self.assertEqual((r["info"].value, r["version"].value, r["mode"].value, r["update_code"].value),
                         ("New", "2.10.0", 2, 4))
        url = r["url"].value
        self.assertTrue(url.endswith("/updates/jxclient-x-2.10.0.tgz"), url)
        status, body = self.curl(url[url.index("/updates/"):])
        self.assertEqual((status, body), (200, b"jxclient-x-2.10.0.tgz"))
        r = self.ok("devezerUpdateCheck", with_login(ANNA, **dict(check, version="2.1", lng="de"))).result
        self.assertEqual((r["info"].value, r["update_code"].value), ("Neu", 6))
        r = self.ok("devezerUpdateCheck", with_login(ANNA, **dict(check, os="linux"))).result
        self.assertEqual(r.value, {"mode": 0, "update_code": 3})


class SoapExtInfoTest(pbx.PbxFixture):
    """Extension infos from a configuration read from pbxsim."""

    more_settings = '[app]\n    contact = "1"\n'

    def test_ext_infos(self):
        store = os.path.join(self.workdir, "pbx.store")
        pbxstore.write_store(store)
        self.sim, jobs = self.start_all("--fw", "43.1", "--store", store)
        final = self.run_job(jobs, pbx.READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        port = self.base + 80
        admin = {"user": "admin", "pwd": pbx.PASSWORD}
        first = call(port, "contactGetExtInfos", with_login(admin, exts=[0, 1, 10, 11, 12, 13, 128]))
        self.assertIsNone(first.fault, first.raw)
        self.assertEqual(first.name, "ext_info")
        infos = first.result.members
        self.assertTrue(infos, first.raw)
        info = infos["0"]
        self.assertEqual(info.names, ["ext", "number", "name", "type"])
        self.assertEqual([info[n].type for n in info.names], ["int", "string", "string", "int"])
        # One entry per index asked for that has an extension (this PBX's
        # subscribers start at 11), numbered by the configuration.
        self.assertEqual([i["ext"].value for i in infos.values()], [11, 12, 13])
        self.assertEqual(len({i["number"].value for i in infos.values()}), 3)
        self.assertTrue(info["number"].value.isdigit())
        number = info["number"].value
        # The picture set over SOAP comes back with the extension.
        status = call(port, "pbxSetExtImages", with_login(admin, exts=[{"number": number, "image": b"pic"}]))
        self.assertEqual(status.result.value, 1)
        again = call(port, "pbxGetExtInfos", with_login(admin, exts=[11])).result["0"]
        self.assertEqual((again.names[-1], again["image"].value), ("image", b"pic"))


class SoapCtiTest(test_cti.CtiFixture):
    """Dialling and change notices through the CTI relay, with pbxsim as the PBX."""

    more_settings = '[app]\n    contact = "1"\n'

    def test_dial_and_change_notices(self):
        port = self.base + 80
        bob = {"user": "bob", "pwd": test_cti.BOB_PW}
        listener = self.client("ctibob", test_cti.BOB_PW)
        a = call(port, "contactDial", with_login(bob, number="123", extn="12"))
        self.assertEqual((a.name, a.result.value), ("response", True), a.raw)
        self.assertTrue(wait_for(lambda: any(l.startswith(("cti cmd P0012DIAL", "cti cmd P12DIAL")) and
                                             l.endswith("123") for l in self.sim_lines()), timeout=60),
                        self.diagnostics())
        self.assertFalse(call(port, "contactDial", with_login(bob, number="456", extn="20")).result.value)
        # The PBX gets the commands in order: once a dial after the refused
        # one has come, the refused one would have come before it.
        self.assertTrue(call(port, "contactDial", with_login(bob, number="789", extn="12")).result.value)
        self.assertTrue(wait_for(lambda: any(l.endswith("789") for l in self.sim_lines()), timeout=60),
                        self.diagnostics())
        self.assertFalse([l for l in self.sim_lines() if "456" in l])

        # A picture set over SOAP is announced to the clients with its token.
        status = call(port, "pbxSetExtImages", with_login(bob, token="tok1", exts=[{"number": "12",
                                                                                    "image": b"p"}]))
        self.assertEqual(status.result.value, 1)
        line = ""
        while "ext_images" not in line:
            line = listener.line()
        self.assertIn('key="ext_images"', line)
        self.assertIn('token="tok1"', line)
        self.assertTrue(line.startswith("||@bob|*|changed"), line)


if __name__ == "__main__":
    main()

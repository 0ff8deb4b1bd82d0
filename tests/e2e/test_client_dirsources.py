"""The client's directory lookup sources from the built test host
(client_host "dirsources"), each against a stand-in the test starts:

- LDAP: a slapd of its own on the loopback, filled by slapadd, searched
  through the real ldapsearch (behind a wrapper that records its command
  line from /proc before it execs ldapsearch);
- ODBC: unixODBC with the SQLite driver over a database file, configured in
  the test directory;
- the directory server: a line server that greets, logs every request and
  answers from the test's script;

and the lookup preference page without marker files."""

import base64
import json
import os
import shutil
import socket
import sqlite3
import struct
import subprocess
import threading

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from slapdtools import slapadd, slapd_argv, slapd_config

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")
PASSWORD = "dir-secret-7"

PEOPLE = """dn: dc=test
objectClass: top
objectClass: dcObject
objectClass: organization
dc: test
o: test

dn: uid=1,dc=test
objectClass: inetOrgPerson
uid: 1
cn: Anna Abcdef
sn: Abcdef
givenName: Anna
o: Acme
telephoneNumber: 030 1111
telephoneNumber: 030 1112
mobile: 0171 222
facsimileTelephoneNumber: 030 1119
mail: anna@example.com
mail: anna.abcdef@example.org

dn: uid=2,dc=test
objectClass: inetOrgPerson
uid: 2
cn: Bert Xabcdy
sn: Xabcdy
givenName: Bert
telephoneNumber: 030 2222

dn: uid=3,dc=test
objectClass: inetOrgPerson
uid: 3
cn: Carl Other
sn: Other
givenName: Carl
telephoneNumber: 040 3333

"""


def qstring(text):
    """A Qt data-stream string: null as 0xFFFFFFFF, else the UTF-16 byte count and code units."""
    if text is None:
        return struct.pack(">I", 0xFFFFFFFF)
    raw = text.encode("utf-16-be")
    return struct.pack(">I", len(raw)) + raw


def assignment(entries):
    """The stored column assignment: (column, field, type, kind, category, index) or (column,)."""
    out = struct.pack(">I", len(entries))
    for e in entries:
        out += struct.pack(">i", 1) + qstring(e[0]) + struct.pack(">i", 1)
        if len(e) == 1:
            out += qstring(None) * 4 + struct.pack(">ii", 0, 0)
        else:
            _, field, type_, kind, category, index = e
            out += (qstring(field) + qstring(field) + qstring(type_) + qstring(kind)
                    + struct.pack(">ii", category, index))
    return base64.b64encode(out).decode()


class LineServer:
    """Plays the directory server: greets, logs each request (its lines up
    to "."), answers with script(request) unless silent."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.script = lambda request: b"0\n.\n"
        self.silent = False
        self.conns = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self.talk, args=(conn,), daemon=True).start()

    def talk(self, conn):
        conn.sendall(b"test directory\n7\n.\n")
        buf, current = b"", []
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                current.append(line.decode("latin-1"))
                if line == b".":
                    request, current = current, []
                    self.requests.append(request)
                    if not self.silent:
                        conn.sendall(self.script(request))

    def selects(self):
        return ["/".join(r[1:-1]) for r in self.requests if r and r[0] == "SELECT Addresses"]

    def close(self):
        self.running = False
        self.sock.close()
        for c in self.conns:
            c.close()


class ClientDirSourcesTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.home = os.path.join(self.workdir, "client")
        os.makedirs(self.home)
        # Marker files: their content is not read.
        for marker in ("klicktel.ini", "odbc.ini"):
            open(os.path.join(self.home, marker), "w").close()
        self.setup_slapd()
        self.setup_odbc()
        self.directory = LineServer()
        self.addCleanup(self.directory.close)
        self.client = self.start_host(self.home, "client")

    def start_host(self, cwd, name):
        os.makedirs(os.path.join(cwd, "tmp"))
        env = {"HOME": cwd, "TMPDIR": os.path.join(cwd, "tmp"), "QT_QPA_PLATFORM": "offscreen", "ODBCSYSINI": self.odbc_dir,
               "ODBCINI": os.path.join(self.odbc_dir, "user.ini"),
               "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)}
        proc = self.start([self.binary("tests/e2e/hosts/client_host"), "dirsources"], name=name, cwd=cwd,
                          stdin=subprocess.PIPE, env=env)
        self.addCleanup(proc.stdin.close)
        self.wait_event(name, "ready", proc=proc)
        return proc

    def setup_slapd(self):
        root = os.path.join(self.workdir, "slapd")
        os.makedirs(root)
        conf = slapd_config(root, "dc=test", "cn=admin,dc=test", PASSWORD,
                            indexes=("objectClass eq", "cn eq,sub", "telephoneNumber eq,sub"))
        ldif = os.path.join(root, "people.ldif")
        with open(ldif, "w") as f:
            f.write(PEOPLE)
        slapadd(conf, ldif)
        self.ldap_port = self.port_base() + 389
        self.slapd = self.start(slapd_argv(conf, self.ldap_port, 256), name="slapd")
        self.wait_listening(self.ldap_port, proc=self.slapd)
        # ldapsearch behind a wrapper that keeps its command line.
        self.cmdlines = os.path.join(self.workdir, "cmdlines")
        self.wrapper = os.path.join(self.workdir, "ldapsearch-wrapper")
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\ntr '\\0' ' ' < /proc/$$/cmdline >> %s\necho >> %s\nexec %s \"$@\"\n"
                    % (self.cmdlines, self.cmdlines, shutil.which("ldapsearch")))
        os.chmod(self.wrapper, 0o755)

    def setup_odbc(self):
        self.odbc_dir = os.path.join(self.workdir, "odbc")
        os.makedirs(self.odbc_dir)
        db = os.path.join(self.odbc_dir, "people.db")
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE People (LastName TEXT, FirstName TEXT, Phone TEXT, Mobile TEXT)")
        con.executemany("INSERT INTO People VALUES (?,?,?,?)",
                        [("Smith", "John", "030 1234", "0171 55"), ("O'Brien", "Pat", "040 1", ""),
                         ("OBrien", "Sam", "", ""), ("%Rate", "Pro", "", ""), ("Rate", "Plain", "", "")])
        con.commit()
        con.close()
        with open(os.path.join(self.odbc_dir, "odbcinst.ini"), "w") as f:
            f.write("[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\n")
        with open(os.path.join(self.odbc_dir, "odbc.ini"), "w") as f:
            f.write("[people]\nDriver=SQLite3\nDatabase=%s\n" % db)
        open(os.path.join(self.odbc_dir, "user.ini"), "w").close()

    def send(self, line, proc=None):
        proc = proc or self.client
        proc.stdin.write((line + "\n").encode())
        proc.stdin.flush()

    def lookup(self, sources, conditions, mode=0, timeout=30):
        """Runs a lookup; returns its reports once the last one has come."""
        mark = len(self.events("client"))
        self.send("lookup %d %s %s" % (mode, sources, json.dumps(conditions)))
        reports = []

        def done():
            evs = self.events("client")[mark:]
            started = [e for e in evs if e["event"] == "started"]
            if not started:
                return False
            reports[:] = [e for e in evs if e["event"] == "report" and e["id"] == started[0]["id"]]
            return any(r["done"] for r in reports)

        self.assertTrue(wait_for(done, timeout=timeout), self.output("client")[-3000:])
        return reports

    def contacts(self, sources, conditions, **kw):
        return [c for r in self.lookup(sources, conditions, **kw) for c in r["contacts"]]

    def set(self, group, key, value):
        self.send("set %s %s %s" % (group, key, value))

    def use_ldap(self, path=None):
        for key, value in (("enable", "1"), ("path", path or self.wrapper), ("host", "127.0.0.1"),
                           ("port", str(self.ldap_port)), ("bind_dn", "cn=admin,dc=test"), ("pwd", PASSWORD),
                           ("base_dn", "dc=test"), ("args", "-x"), ("filter", "(objectclass=person)")):
            self.set("ldap", key, value)

    def test_ldap_lookups(self):
        self.use_ldap()
        found = self.contacts("ldap", {"number": "030"})
        self.assertEqual(sorted(c["name"] for c in found), ["Abcdef", "Xabcdy"])
        anna = [c for c in found if c["name"] == "Abcdef"][0]
        self.assertEqual(anna["firstname"], "Anna")
        self.assertEqual(anna["company"], "Acme")
        # Every value of a multi-valued attribute, in the directory's order.
        self.assertEqual(anna["comms"], ["email/business/anna@example.com", "email/business/anna.abcdef@example.org",
                                         "fon/business/030 1111", "fon/business/030 1112",
                                         "mobile/business/0171 222", "fax/business/030 1119"])
        # One record per entry of the real program's output.
        direct = subprocess.run(["ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:%d" % self.ldap_port,
                                 "-b", "dc=test", "(&(objectclass=person)(telephoneNumber=030*))", "dn"],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual(len(found), direct.count("dn: "))

        self.assertEqual(sorted(c["name"] for c in self.contacts("ldap", {"name": "abcd"})), ["Abcdef", "Xabcdy"])
        self.assertEqual(self.contacts("ldap", {"name": "a*)(cn=*"}), [])
        # slapd saw the hostile value as a value.
        log = self.output("slapd")
        filters = [line for line in log.splitlines() if "SRCH" in line and "filter=" in line]
        hostile = [f for f in filters if "cn=*a" in f.lower()]
        self.assertTrue(hostile, log[-3000:])
        self.assertIn("\\2a\\29\\28cn=\\2a", hostile[-1].lower())

        # ldapsearch's command line never held the password, and it bound.
        with open(self.cmdlines) as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        self.assertEqual(len(lines), 3)
        for line in lines:
            self.assertNotIn(PASSWORD, line)
            self.assertIn(" -y ", line)
            self.assertIn(" -H ldap://127.0.0.1:%d " % self.ldap_port, line)
        # The password files (made in TMPDIR) are gone once each search ended.
        self.assertEqual([n for n in os.listdir(os.path.join(self.home, "tmp")) if n.startswith("jxclient-ldap-")], [])

    def test_ldap_missing_program(self):
        self.use_ldap(path=os.path.join(self.workdir, "no-ldapsearch"))
        found = self.contacts("ldap", {"name": "abcd"})
        self.assertEqual(len(found), 1)
        self.assertTrue(found[0]["unknown"])
        self.assertIn("-y ***", found[0]["name"])
        self.assertNotIn(PASSWORD, found[0]["name"])

    def test_odbc_lookups(self):
        self.set("odbc", "enable", "1")
        self.set("odbc", "dsn", "people")
        self.set("odbc", "table", "People")
        self.set("odbc", "to_upper", "1")
        self.set("odbc", "assignment", assignment([("LastName", "contact_name", None, None, 1, 0),
                                                   ("FirstName", "contact_firstname", None, None, 1, 0),
                                                   ("Phone", "fon", "fon", "business", 2, 0),
                                                   ("Mobile", "mobile", "mobile", "business", 2, 0)]))
        smith = self.contacts("odbc", {"name": "smi"})
        self.assertEqual([(c["name"], c["firstname"]) for c in smith], [("Smith", "John")])
        self.assertEqual(smith[0]["comms"], ["fon/business/030 1234", "mobile/business/0171 55"])
        self.assertEqual([c["name"] for c in self.contacts("odbc", {"name": "O'Brien"})], ["O'Brien"])
        self.assertEqual([c["name"] for c in self.contacts("odbc", {"name": "%"})], ["%Rate"])
        self.assertEqual([c["name"] for c in self.contacts("odbc", {"number": "0171"})], ["Smith"])
        # No assigned column for a condition: empty, and the table is untouched.
        self.assertEqual(self.contacts("odbc", {"address_zip": "1"}), [])

    def directory_answers(self, hits_for):
        def script(request):
            if request[0] == "RESULTS":
                return ("Hans|Meier|030|12345|0|Hauptstr.|5|10115|Berlin|0\r\n"
                        "Anna|Frei|040|777||Weg|1|20095|Hamburg|1\r\n.\r\n").encode()
            answer = hits_for(request)
            return (answer if isinstance(answer, str) else "%d\r\n.\r\n" % answer).encode()
        self.directory.script = script

    def use_directory(self):
        self.set("klicktel", "host", "127.0.0.1")
        self.set("klicktel", "port", str(self.directory.port))
        self.set("klicktel", "enable", "1")

    def test_directory_server(self):
        self.use_directory()
        # DDI: the whole number first, exact, then shortened with "$".
        self.directory_answers(lambda r: 0)
        self.assertEqual(self.contacts("klicktel", {"number": "0301234567"}), [])
        self.assertEqual(self.directory.selects(),
                         ["FIELD_Phone_No=0301234567/PARAM_PHONE_NO=EXACT", "FIELD_Phone_No=030123456$",
                          "FIELD_Phone_No=03012345$", "FIELD_Phone_No=0301234$"])
        del self.directory.requests[:]
        # A mobile number, DDI off, {number, name}, name and city: one select each.
        self.contacts("klicktel", {"number": "01711234567"})
        self.set("klicktel", "ddi_search", "0")
        self.contacts("klicktel", {"number": "0409876543"})
        self.set("klicktel", "ddi_search", "1")
        self.contacts("klicktel", {"number": "0301234567", "name": "Meier"})
        self.contacts("klicktel", {"name": "Meier", "city": "Berlin"})
        self.assertEqual(self.directory.selects(),
                         ["FIELD_Phone_No=01711234567/PARAM_PHONE_NO=EXACT",
                          "FIELD_Phone_No=0409876543/PARAM_PHONE_NO=EXACT",
                          "FIELD_Phone_No=0301234567/FIELD_Last_Name=Meier", "FIELD_Last_Name=Meier/FIELD_City=Berlin"])
        # 45 hits: records 0 to 30; a refused identity is dropped for a number.
        del self.directory.requests[:]
        self.directory_answers(lambda r: 45)
        found = self.contacts("klicktel", {"number": "0301234567"})
        self.assertEqual([c["name"] for c in found], ["Meier"])
        self.assertIn("END=30", self.directory.requests[-1])
        self.assertEqual([c["name"] for c in self.contacts("klicktel", {"name": "Frei"})], ["Meier", "Frei"])
        # A value cannot end a request.
        del self.directory.requests[:]
        self.directory_answers(lambda r: 0)
        self.contacts("klicktel", {"name": "x\n.\nRESULTS"})
        self.assertEqual(self.directory.requests, [["SELECT Addresses", "FIELD_Last_Name=x.RESULTS", "."]])
        # "Lizenz" in an error line of a DDI search reaches the error log.
        self.directory_answers(lambda r: "E:Keine Lizenz\r\n.\r\n")
        mark = len(self.events("client"))
        self.assertEqual(self.contacts("klicktel", {"number": "0301234567"}), [])
        logged = [e for e in self.events("client")[mark:] if e["event"] == "errorlog"]
        self.assertEqual([(e["text"], e["class"]) for e in logged], [("KlickTel: Keine Lizenz", 1)])
        # A silent server: the lookup ends empty after the bound.
        self.send("bound 500")
        self.directory.silent = True
        self.assertEqual(self.contacts("klicktel", {"name": "Meier"}, timeout=120), [])

    def test_preference_page(self):
        # Without marker files only LDAP is shown.
        bare = os.path.join(self.workdir, "bare")
        os.makedirs(bare)
        host = self.start_host(bare, "bare")
        self.send("set ldap enable 1", host)
        self.send("prefs", host)
        page = self.wait_event("bare", "prefs", proc=host)
        self.assertEqual(page["boxes"], [{"key": "ldap", "title": "LDAP", "checked": True}])
        mark = len(self.events("bare"))
        self.send("toggle ldap", host)
        self.send("apply", host)
        self.send("get ldap enable", host)
        self.send("get ldap filter", host)
        self.assertTrue(wait_for(lambda: len([e for e in self.events("bare")[mark:] if e["event"] == "value"]) == 2))
        evs = self.events("bare")[mark:]
        self.assertEqual([e["groups"] for e in evs if e["event"] == "announced"], [["ldap"]])
        self.assertEqual([e["value"] for e in evs if e["event"] == "value"], ["0", "(objectclass=person)"])
        # With both marker files: LDAP, the directory server, ODBC.
        self.send("prefs")
        page = self.wait_event("client", "prefs", proc=self.client)
        self.assertEqual([b["key"] for b in page["boxes"]], ["ldap", "klicktel", "odbc"])


if __name__ == "__main__":
    main()

"""The contact database, the /rpc interface with its contact actions and
click-to-dial, against a real jxsock with "app:contact" on: the file as
sqlite3 sees it (new, restarted, old versions, a failing upgrade), every
/rpc answer parsed as XML, the access rule over a table of lookups, hostile
names stored and found literally, and a dial request reaching the desktop
client registered from 127.0.0.1."""

import hashlib
import os
import socket
import subprocess
import urllib.parse
import xml.etree.ElementTree as ET

import jxharness
from jxharness import LDAP_BUSY, again_while_busy, web_busy
from test_control import Client
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

PCT_PW = "Web-Pct-Pw3"
SETTINGS = '[app]\n    contact = "1"\n'
# anna holds extension 21; a third user is named "%".
RIGHTS = ('<right name="phone">#21#</right></user>'
          '<user><name>%%</name><password>%s</password>' % PCT_PW)
PASSWORDS = {"admin": ADMIN_PW, "anna": ANNA_PW, "%": PCT_PW}

# The tables as an older server left them (version 2: types 0 to 4, no
# caller list; version 5: info rows and an old caller list).
FIXTURE_V2 = """
CREATE TABLE contact (id INTEGER PRIMARY KEY, name TEXT, firstname TEXT, middlename TEXT, title TEXT,
  company TEXT, position TEXT, lng_id INTEGER, greeting_id INTEGER, birthday DATE, owner TEXT,
  permissions INTEGER, pb_id INTEGER);
CREATE TABLE communication (comm_id INTEGER PRIMARY KEY, id INTEGER, number TEXT, realnumber TEXT,
  description TEXT, type_id INTEGER, kind_id INTEGER, standard INTEGER, powerdial INTEGER,
  pb_index INTEGER, pb_name TEXT, rings INTEGER);
CREATE TABLE commkind (kind_id INTEGER, lng_id INTEGER, kind TEXT, description TEXT);
CREATE TABLE commtype (type_id INTEGER, lng_id INTEGER, type TEXT, description TEXT);
INSERT INTO commtype VALUES (0, 1, 'fon', 'Phone');
CREATE TABLE address (addr_id INTEGER PRIMARY KEY, id INTEGER, kind_id INTEGER, street TEXT, zip TEXT,
  city TEXT, country TEXT, province TEXT, description TEXT);
CREATE TABLE addrkind (kind_id INTEGER, lng_id INTEGER, description TEXT);
CREATE TABLE meta (key TEXT, value TEXT);
INSERT INTO meta VALUES ('sync_ts', 0);
INSERT INTO contact (id, name, owner, permissions) VALUES (7, 'Muster', 'admin', 1);
"""
FIXTURE_V5 = FIXTURE_V2 + """
INSERT INTO commtype VALUES (5, 1, 'info', 'Info');
CREATE TABLE callerlist (entry_id INTEGER, time TIMESTAMP, number TEXT);
INSERT INTO callerlist VALUES (1, '2001-01-01T00:00:00', '123');
"""


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class WebContactTest(JxsockWebMixin, jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.db = os.path.join(self.workdir, "var", "dbf", "contact.db")

    def sql(self, query):
        out = subprocess.run(["sqlite3", self.db, query], capture_output=True, check=True)
        return out.stdout.decode("latin-1").strip()

    def rpc(self, login, action, **args):
        """The parsed answer of one action as login (a session by USER/PWD)."""
        fields = {"action": action, "USER": login, "PWD": PASSWORDS[login]}
        fields.update(args)
        status, body = again_while_busy(
            lambda: self.curl("/rpc", "--data", urllib.parse.urlencode(fields, encoding="latin-1")),
            lambda answer: web_busy(*answer))
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'), body)
        return ET.fromstring(body)

    def ids(self, root):
        return [c.findtext("id") for c in root.findall("contact")]

    # ---------------------------------------------------------------- file

    def test_new_file_restart_and_old_versions(self):
        self.start_jxsock(SETTINGS)
        self.assertEqual(self.rpc("admin", "echo_test").tag, "result")
        self.assertEqual(self.sql("SELECT value FROM meta WHERE key='version'"), "11")
        self.assertEqual(self.sql("SELECT count(*) FROM commtype"), "24")
        self.assertEqual(self.sql("SELECT v FROM ainc"), "1")
        self.assertEqual(oct(os.stat(self.db).st_mode & 0o777), "0o600")
        self.stop(self.proc)
        before = md5(self.db)
        self.start_jxsock(SETTINGS)
        self.assertEqual(self.curl("/contact?call=1")[1], b"<ok/>")
        self.stop(self.proc)
        self.assertEqual(md5(self.db), before)

        for version, fixture in ((2, FIXTURE_V2), (5, FIXTURE_V5)):
            with self.subTest(version=version):
                os.remove(self.db)
                self.sql(fixture + "INSERT INTO meta VALUES ('version', %d);" % version)
                self.start_jxsock(SETTINGS)
                self.assertEqual(self.ids(self.rpc("anna", "lookup_by_name", name="Mus")), ["7"])
                self.stop(self.proc)
                self.assertEqual(self.sql("SELECT value FROM meta WHERE key='version'"), "11")
                self.assertEqual(self.sql("SELECT count(*) FROM commtype WHERE type_id=5"),
                                 "4" if version == 2 else "1")
                self.assertEqual(self.sql("SELECT count(*) FROM callerlist"), "0")
                self.assertEqual(self.sql("SELECT count(*) FROM sqlite_master WHERE name IN "
                                          "('address_id', 'comunication_id', 'callerlist_insert', 'ainc_get')"), "4")

    def test_failing_upgrade_leaves_the_file_and_the_application_off(self):
        os.makedirs(os.path.dirname(self.db))
        # The index step of the upgrade meets an index of that name.
        self.sql(FIXTURE_V5 + "INSERT INTO meta VALUES ('version', 5);"
                 "CREATE INDEX address_id ON address (city);")
        before = md5(self.db)
        self.start_jxsock(SETTINGS, args=("-S",))
        # The application is off before the port opens: the database is
        # decided at start-up, its alias installed only once it is open.
        for query in ("/contact", "/contact?call=123"):
            status, page = self.curl(query)
            self.assertEqual(status, 404, page[:500])
        # /rpc stays, without the contact actions.
        self.assertEqual(ET.tostring(self.rpc("admin", "lookup_by_name", name="Mus")), b"<error>1</error>")
        self.stop(self.proc)
        self.assertEqual(md5(self.db), before)
        self.assertIn("could not open contact database: contact disabled", self.output("jxsock"))

    # ----------------------------------------------------------------- rpc

    def test_rpc_session_errors_and_user(self):
        self.start_jxsock(SETTINGS, RIGHTS)
        for query in ("/rpc?action=echo_test", "/rpc?action=echo_test&JXSID=" + "1" * 32,
                      "/rpc?action=echo_test&USER=anna&PWD=wrong"):
            status, body = self.curl(query)
            self.assertEqual(body, b"<error>\n<code>15</code>\n</error>", query)
            ET.fromstring(body)
        self.assertEqual(ET.tostring(self.rpc("anna", "no_such_action")), b"<error>1</error>")
        self.assertEqual(ET.tostring(self.rpc("anna", "")), b"<error>1</error>")

        # "jx_user" is the session's user; the credentials are not echoed.
        echo = self.rpc("anna", "echo_test", jx_user="admin", x="a&<\"'>b")
        self.assertEqual([e.text for e in echo.find("echo").findall("jx_user")], ["anna"])
        self.assertEqual(echo.find("echo").findtext("x"), "a&<\"'>b")
        self.assertIsNone(echo.find("echo").find("PWD"))
        # A parameter whose name is no XML name is left out.
        self.assertIsNone(self.rpc("anna", "echo_test", **{"1bad": "x"}).find("echo").find("1bad"))
        # The password reaches no log.
        self.stop(self.proc)
        for name in os.listdir(self.workdir):
            if name.endswith(".log"):
                with open(os.path.join(self.workdir, name), "rb") as f:
                    self.assertNotIn(ANNA_PW.encode(), f.read(), name)

    def test_lookups_follow_the_access_rule(self):
        self.start_jxsock(SETTINGS, RIGHTS)
        self.sql("""
            INSERT INTO contact (id, name, firstname, company, owner, permissions) VALUES
              (1, 'Abel', '', '', 'anna', 0), (2, 'Abbott', '', '', 'admin', 0),
              (3, 'Abraham', '', '', 'admin', 1), (4, 'Zabc', '', '', 'admin', 3),
              (5, 'Miller', 'Labcx', '', 'admin', 1), (6, 'Other', '', 'xabcx', 'admin', 0);
            INSERT INTO communication (id, number, realnumber, type_id, kind_id, powerdial) VALUES
              (2, '0301111', '0301111', 0, 1, 0), (3, '0302222', '0302222', 1, 0, 2),
              (3, '0303333', '0303333', 2, 1, 1);
        """)
        cases = [
            ("anna", "ab", 0, ["3", "1"]),
            ("anna", "ab", 1, ["1"]),
            ("anna", "abc", 0, ["4", "5"]),
            ("anna", "abc", 1, ["4"]),
            ("admin", "ab", 0, ["3", "1", "2"]),
            ("admin", "abc", 0, ["4", "6", "5"]),
            ("%", "ab", 0, ["3"]),
            ("%", "ab", 1, []),
            ("%", "%", 0, []),
            ("anna", "", 0, []),
        ]
        for user, name, writeable, expected in cases:
            with self.subTest(user=user, name=name, writeable=writeable):
                self.assertEqual(self.ids(self.rpc(user, "lookup_by_name", name=name, writeable=writeable)),
                                 expected)
        # By number: another user's private contact stays hidden.
        self.assertEqual(self.ids(self.rpc("anna", "lookup_by_number", number="0301111")), [])
        self.assertEqual(self.ids(self.rpc("admin", "lookup_by_number", number="0301111")), ["2"])
        found = self.rpc("anna", "lookup_by_number", number="030")
        self.assertEqual(self.ids(found), ["3", "3"])  # once per matching number
        comm = [[c.findtext(k) for k in ("number", "powerdial", "type", "type_desc", "kind", "kind_desc")]
                for c in found.find("contact").findall("communication")]
        self.assertEqual(comm, [["0303333", "1", "email", "E-Mail", "business", "business"],
                                ["0302222", "2", "mobile", "Mobile", "private", "private"]])
        self.assertEqual(self.ids(self.rpc("anna", "lookup_by_number", number="abc")), [])

        # A number goes only to a contact the user may change.
        self.assertEqual(self.ids(self.rpc("anna", "assign_to_contact", id=3, number="0171 9")), [])
        self.assertEqual(self.ids(self.rpc("anna", "assign_to_contact", id=4, number="0171 9")), ["4"])
        self.assertEqual(self.sql("SELECT group_concat(id || '/' || type_id) FROM communication "
                                  "WHERE number = '0171 9'"), "4/0")

    def test_new_contacts_and_hostile_names(self):
        self.start_jxsock(SETTINGS, RIGHTS)
        for public, permissions in ((0, 0), (1, 3), (2, 1), (None, 0)):
            args = {"name": "Pub%s" % public, "number": "030 12345"}
            if public is not None:
                args["create_public"] = public
            contact = self.rpc("anna", "insert_new_contact", **args).find("contact")
            self.assertEqual(self.sql("SELECT permissions || ' ' || owner FROM contact WHERE id=%s"
                                      % contact.findtext("id")), "%d anna" % permissions)
        contact = self.rpc("anna", "insert_new_contact", name="Handy", number="0171 2345678").find("contact")
        self.assertEqual(contact.find("communication").findtext("type"), "mobile")
        self.assertEqual(self.sql("SELECT type_id || ' ' || kind_id || ' ' || pb_index FROM communication "
                                  "WHERE id=%s" % contact.findtext("id")), "1 1 -1")

        names = ["O'Brien", "%s%n", "'); drop table contact;--", "M\xfcller \"x\" <&>"]
        for name in names:
            self.rpc("anna", "insert_new_contact", name=name, firstname=name, company=name, number="0301")
        for name in names:
            with self.subTest(name=name):
                found = self.rpc("anna", "lookup_by_name", name=name).findall("contact")
                self.assertEqual([c.findtext("name") for c in found], [name])
                self.assertEqual(found[0].findtext("firstname"), name)
        self.assertEqual(self.sql("SELECT count(*) FROM contact"), str(5 + len(names)))
        self.assertEqual(self.sql("PRAGMA integrity_check"), "ok")

    def test_scratch_reminders_and_caller_list(self):
        self.start_jxsock(SETTINGS, RIGHTS)
        self.sql("INSERT INTO contact (id, name, owner, permissions) VALUES (1, 'Open', 'admin', 1),"
                 " (2, 'Secret', 'admin', 0);")
        # The scratch note is made on first reading, then changed.
        self.assertEqual(self.rpc("anna", "get_scratch", id=1, data="first").find("scratch").findtext("data"),
                         "first")
        self.rpc("anna", "put_scratch", id=1, data="second")
        self.assertEqual(self.rpc("anna", "get_scratch", id=1).find("scratch").findtext("data"), "second")
        self.assertEqual(self.rpc("admin", "get_scratch", id=1).find("scratch").findtext("data"), "")
        self.assertRegex(self.sql("SELECT date FROM note WHERE owner='anna'"), r"^\d\d-\d\d-\d\d$")

        r1 = self.rpc("anna", "add_reminder", user="anna", contact_id=1, number="1", comment="c1",
                      due_on="2026-01-02").findtext("reminder_id")
        r2 = self.rpc("anna", "add_reminder", user="anna", contact_id=2, number="2", comment="c2",
                      due_on="2026-01-01").findtext("reminder_id")
        r3 = self.rpc("admin", "add_reminder", user="admin", contact_id=-1, comment="c3").findtext("reminder_id")
        reminders = self.rpc("anna", "get_reminders").findall("reminder")
        self.assertEqual([r.findtext("reminder_id") for r in reminders], [r2, r1])
        # The private contact of another user is not shown with its reminder.
        self.assertEqual([self.ids(r) for r in reminders], [[], ["1"]])
        self.assertEqual(reminders[1].findtext("created_by"), "anna")
        self.assertEqual([self.ids(r) for r in self.rpc("admin", "get_reminders").findall("reminder")], [[]])

        # Only a reminder the user created or is reminded by changes.
        self.assertEqual(self.rpc("anna", "edit_reminder", reminder_id=r3, user="anna").findall("reminder_id"), [])
        self.assertEqual([e.text for e in self.rpc("anna", "edit_reminder", reminder_id=r1, user="anna",
                                                   comment="new").findall("reminder_id")], [r1])
        self.assertEqual(self.sql("SELECT comment FROM reminder WHERE reminder_id=%s" % r1), "new")
        self.rpc("anna", "del_reminder", reminder_id=r3)
        self.rpc("anna", "del_reminder", reminder_id=r2)
        self.assertEqual(self.sql("SELECT group_concat(reminder_id) FROM reminder ORDER BY reminder_id"),
                         "%s,%s" % (r1, r3))

        self.sql("INSERT INTO callerlist (time, source, pbx_user, number, incoming, internal, line, id, comm_id,"
                 " state, duration, winner) VALUES ('2026-01-01T10:00:00', 1, 21, '030', 1, 0, 'L1', 1, 5, 1, 9, 21),"
                 " ('2026-01-01T09:00:00', 0, 21, '#22', 1, 1, '', -1, -1, 0, 0, -1),"
                 " ('2026-01-01T11:00:00', 1, 22, '031', 1, 0, '', -1, -1, 0, 0, -1);")
        entries = self.rpc("anna", "get_callerlist", pbx_user=21).findall("entry")
        self.assertEqual([e.findtext("number") for e in entries], ["#22", "030"])
        self.assertEqual([child.tag for child in entries[1]],
                         ["entry_id", "contact", "entry_id", "time", "source", "pbx_user", "number",
                          "called_users", "line", "id", "comm_id", "incoming"])
        self.assertEqual(entries[1].findtext("called_users"), "")
        self.assertEqual([e.findtext("entry_id") for e in entries], ["2", "1"])
        # Extension 22 is not anna's; the administrator sees every extension.
        self.assertEqual(self.rpc("anna", "get_callerlist", pbx_user=22).findall("entry"), [])
        self.assertEqual(len(self.rpc("admin", "get_callerlist", pbx_user=22).findall("entry")), 1)

    # ------------------------------------------------------ click-to-dial

    def test_contacts_made_over_rpc_are_in_the_directory(self):
        self.start_jxsock(SETTINGS + '[variant]\n    ldap = "1"\n[contact]\n    ldap = "1"\n')
        self.wait_listening(self.base + 389, proc=self.proc)
        made = self.rpc("admin", "insert_new_contact", name="M\xfcller", firstname="Hans",
                        number="030 1234567").find("contact")
        self.rpc("admin", "insert_new_contact", name="Schmidt", firstname="Berta", number="040 555")

        def ldapsearch(*args):
            r = again_while_busy(
                lambda: subprocess.run(["ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H",
                                        "ldap://127.0.0.1:%d" % (self.base + 389), "-b", "dc=contact",
                                        "-D", "uid=admin,dc=contact", "-w", ADMIN_PW, *args],
                                       capture_output=True, text=True, timeout=30),
                lambda r: r.returncode == LDAP_BUSY)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r.stdout

        found = ldapsearch("(cn=Hans*)", "cn", "telephoneNumber")
        self.assertIn("dn: id=%s\n" % made.findtext("id"), found)
        # "Hans Müller" in UTF-8, base64 in LDIF.
        self.assertIn("cn:: SGFucyBNw7xsbGVy\n", found)
        self.assertNotIn("Schmidt", ldapsearch("(cn=Hans*)"))
        self.assertIn("dn: id=%s\n" % made.findtext("id"), ldapsearch("(telephoneNumber=030 1234567)"))

    def test_click_to_dial(self):
        self.start_jxsock(SETTINGS)
        cti, reply = Client.logged_in(self.base + 81, "ctiadmin:" + ADMIN_PW)
        self.addCleanup(cti.close)
        self.assertTrue(reply.startswith("ok "), reply)

        out = subprocess.run(["curl", "-s", "-S", "-i", "--max-time", "20",
                              self.url("/contact?call=030%2012345-67")], capture_output=True, timeout=30)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        self.assertEqual(body, b"<ok/>")
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        self.assertNotIn(b"set-cookie", head.lower())
        self.assertEqual(cti.line(), 'dial num="1" num1="0301234567"')
        # A request from another address reaches no client here; the next
        # line this client reads is the one of its own address.
        self.assertEqual(self.curl("/contact?call=999", "--interface", "127.0.0.2")[1], b"<ok/>")
        self.assertEqual(self.curl("/contact?call=111")[1], b"<ok/>")
        self.assertEqual(cti.line(), 'dial num="1" num1="111"')

        # No session was made for it.
        ctl, reply = Client.logged_in(self.base + 81, "ctladmin:" + ADMIN_PW)
        self.addCleanup(ctl.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(ctl.ask("sessions"), "sessions:")
        ctl.sock.settimeout(1.0)
        with self.assertRaises(socket.timeout):
            ctl.line()

        # With a session the application answers its page.
        status, page = again_while_busy(lambda: self.curl("/contact?USER=admin&PWD=" + ADMIN_PW),
                                        lambda answer: web_busy(*answer))
        self.assertEqual(status, 200)
        self.assertIn(b"<title>Contact - admin", page)
        # Without a loaded PBX configuration the error box warns.
        self.assertIn(b"The PBX configuration is not loaded", page)
        # Without a session the browser is sent to log in, and back.
        status, page = self.curl("/contact")
        self.assertIn(b'action="/login"', page)
        self.assertIn(b'name="return" value="/contact"', page)


if __name__ == "__main__":
    jxharness.main()

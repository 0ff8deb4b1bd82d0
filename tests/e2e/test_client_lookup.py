"""The client's contact wizard and bookmark list from the built client test
host (client_host "wizard" and "bookmarks") against a real jxsock with the
contact application.  The wizard's three paths store or change contacts
over /soap, checked with sqlite3 on the contact database; a dropped session
shows the error text.  Bookmarks are kept in the server-stored settings:
two added bookmarks survive a restart of the client objects and, once the
contacts are fetched, save back to the same text."""

import os
import sqlite3
import subprocess

from jxharness import main
from mediatools import wait_for
from test_soap import ADMIN, SoapTestBase, contact_struct, with_login
from webapps import ADMIN_PW

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")

CHOICE, FORM, ASSIGN, RESULT = range(4)


class ClientLookupBase(SoapTestBase):
    def setUp(self):
        super().setUp()
        self.start_server()
        self.home = os.path.join(self.workdir, "client")
        os.makedirs(self.home, exist_ok=True)
        self.runs = 0

    def host(self, mode):
        self.runs += 1
        name = "%s%d" % (mode, self.runs)
        proc = self.start([self.binary("tests/e2e/hosts/client_host"), mode, "127.0.0.1", str(self.base + 81),
                           "admin", ADMIN_PW, str(self.port)],
                          name=name, cwd=self.home, stdin=subprocess.PIPE,
                          env={"HOME": self.home, "QT_QPA_PLATFORM": "offscreen",
                               "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
        self.addCleanup(proc.stdin.close)
        self.wait_event(name, "ready", proc=proc)
        return name, proc

    def send(self, host, line):
        name, proc = host
        mark = len(self.events(name))
        proc.stdin.write((line + "\n").encode())
        proc.stdin.flush()
        return mark

    def next_event(self, host, mark, kind, predicate=lambda e: True, timeout=20):
        name, _ = host
        found = []

        def check():
            for e in self.events(name)[mark:]:
                if e["event"] == kind and predicate(e):
                    found.append(e)
                    return True
            return False

        self.assertTrue(wait_for(check, timeout=timeout), self.output(name)[-4000:])
        return found[0]

    def command(self, host, line, kind="state"):
        return self.next_event(host, self.send(host, line), kind)

    def quit(self, host):
        self.send(host, "quit")
        self.assertEqual(host[1].wait(timeout=30), 0, self.output(host[0])[-4000:])

    def query(self, sql, args=()):
        con = sqlite3.connect(self.db_path, timeout=10)
        try:
            return con.execute(sql, args).fetchall()
        finally:
            con.close()

    def store_contacts(self, *contacts):
        status = self.ok("contactImportContacts", with_login(ADMIN, contacts=list(contacts))).result["status"].value
        self.assertEqual([s["state"] for s in status], [1] * len(contacts))
        return [s["id"] for s in status]


class ClientWizardTest(ClientLookupBase):
    def finish(self, host, line):
        """Sends the command that reaches the result page and returns the
        answer's label event."""
        mark = self.send(host, line)
        state = self.next_event(host, mark, "state")
        self.assertEqual(state["page"], RESULT, state)
        return self.next_event(host, mark, "label", lambda e: e["text"] != "contacting_db")

    def wait_rows(self, host, predicate):
        """Waits until the assign page's rows satisfy the predicate (the
        search starts 500 ms after the last change)."""
        self.assertTrue(wait_for(lambda: predicate(self.command(host, "state")["rows"]), timeout=20),
                        self.output(host[0])[-3000:])

    def test_import_and_create(self):
        host = self.host("wizard")
        # A contact from another directory: import is chosen, Next stores it.
        state = self.command(host, "open external Brown 040555012")
        self.assertEqual((state["page"], state["import"], state["import_enabled"]), (CHOICE, True, True))
        label = self.finish(host, "next")
        self.assertEqual(label["text"], "contact_created")
        self.assertNotEqual(label["contact"]["id"], "-1")
        self.assertEqual(label["contact"]["source"], "devezer")
        state = self.command(host, "state")
        self.assertEqual((state["finish"], state["back"], state["cancel"]), (True, False, False))
        rows = self.query("SELECT c.id, c.name, c.permissions, m.number FROM contact c "
                          "JOIN communication m ON m.id = c.id WHERE c.name = 'Brown'")
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual((str(rows[0][0]), rows[0][3]), (label["contact"]["id"], "040555012"))
        public = rows[0][2]

        # An unknown number: import is off, "create" leads to the form.
        state = self.command(host, "open unknown 0301234567")
        self.assertEqual((state["create"], state["import"], state["import_enabled"]), (True, False, False))
        state = self.command(host, "next")
        self.assertEqual((state["page"], state["mode"]), (FORM, 1))
        self.command(host, "form Miller|Anna|Dr.|Acme")
        label = self.finish(host, "next")
        self.assertEqual(label["text"], "contact_created")
        rows = self.query("SELECT c.firstname, c.title, c.company, c.permissions, m.number FROM contact c "
                          "JOIN communication m ON m.id = c.id WHERE c.name = 'Miller'")
        self.assertEqual(rows, [("Anna", "Dr.", "Acme", public, "0301234567")])
        self.assertEqual(label["contact"]["numbers"], ["0301234567"])
        self.quit(host)

    def test_assign_and_fault(self):
        [smith] = self.store_contacts(contact_struct("Smith", "Sam", numbers=[("040 111", "fon", "business")]))
        host = self.host("wizard")
        self.command(host, "open unknown 0309998")
        self.command(host, "choose assign")
        state = self.command(host, "next")
        self.assertEqual((state["page"], state["mode"], state["next"]), (ASSIGN, 0, False))
        # An extension is never a contact to assign to.
        self.command(host, "search #21")
        self.wait_rows(host, lambda rows: rows and rows[0]["name"] != "" and rows[0]["id"] == "-1")
        state = self.command(host, "pick 0")
        self.assertEqual(state["contact"]["numbers"], ["#21"])
        self.assertFalse(state["next"])
        # A stored contact found by name opens Next.
        self.command(host, "search Smith")
        self.wait_rows(host, lambda rows: rows and rows[0]["id"] == smith)
        state = self.command(host, "pick 0")
        self.assertEqual((state["contact"]["id"], state["next"]), (smith, True))
        # Back on the first page the choice is undone; again to the search.
        state = self.command(host, "back")
        self.assertEqual((state["page"], state["contact"]["id"]), (CHOICE, "-1"))
        state = self.command(host, "next")
        self.assertFalse(state["next"])
        state = self.command(host, "pick 0")
        self.assertTrue(state["next"])
        label = self.finish(host, "next")
        self.assertEqual(label["text"], "number_assigned")
        numbers = [r[0] for r in self.query("SELECT number FROM communication WHERE id = ?", (int(smith),))]
        self.assertEqual(sorted(numbers), ["0309998", "040 111"])

        # Without a session the server refuses: the error text, Finish open.
        self.command(host, "nosid")
        self.command(host, "open unknown 0307777")
        self.command(host, "next")
        self.command(host, "form Nobody|||")
        label = self.finish(host, "next")
        self.assertEqual(label["text"], "contact_error")
        state = self.command(host, "state")
        self.assertEqual((state["finish"], state["back"]), (True, True))
        self.assertEqual(self.query("SELECT id FROM contact WHERE name = 'Nobody'"), [])
        self.quit(host)


class ClientBookmarksTest(ClientLookupBase):
    def test_bookmarks_survive_a_restart(self):
        [miller, faxonly] = self.store_contacts(
            contact_struct("Miller", "Anna", numbers=[("030 5551234", "fon", "business")]),
            contact_struct("Faxonly", numbers=[("030 4440", "fax", "business")]))
        host = self.host("bookmarks")
        first = self.next_event(host, 0, "bookmarks")
        self.assertEqual(first["rows"], [])
        self.command(host, "add %s devezer 0305551234" % miller, "added")
        added = self.command(host, "add -1 ldap 0401234", "added")
        expected = "%s$devezer&0305551234|-1$ldap&0401234" % miller
        self.assertEqual(added["stored"], expected)
        saved = self.command(host, "save", "saved")
        self.assertEqual(saved["stored"], expected)
        self.quit(host)

        # New client objects: the list comes from the server.
        host = self.host("bookmarks")
        loaded = self.next_event(host, 0, "bookmarks", lambda e: e["rows"])
        self.assertEqual([r["entry"] for r in loaded["rows"]], expected.split("|"))
        # Once the configuration values are in and the contacts fetched, the
        # rows show the stored contact and save back to the same text.
        self.next_event(host, 0, "cfg", lambda e: e["loaded"], timeout=60)
        self.send(host, "refresh")
        self.assertTrue(wait_for(lambda: self.command(host, "list", "list")["rows"][0]["contact"]["name"] ==
                                 "Miller", timeout=30), self.output(host[0])[-3000:])
        listed = self.command(host, "list", "list")
        self.assertEqual(listed["rows"][0]["text"], "Anna Miller \n030 5551234")  # names end in a blank
        self.assertEqual([r["entry"] for r in listed["rows"]], expected.split("|"))
        saved = self.command(host, "save", "saved")
        self.assertEqual(saved["stored"], expected)

        # A number the stored contact no longer has: its first telephone shows.
        added = self.command(host, "add %s devezer 0309999" % miller, "added")
        self.assertEqual(added["rows"][-1]["entry"], "%s$devezer&030 5551234" % miller)
        self.assertEqual(added["rows"][-1]["text"], "Anna Miller \n030 5551234")
        # With no telephone, e-mail or web entry left the number reads "?"
        # once the contact has been fetched.
        self.send(host, "add %s devezer 0301111" % faxonly)
        self.assertTrue(wait_for(lambda: self.command(host, "list", "list")["rows"][-1]["entry"] ==
                                 "%s$devezer&?" % faxonly, timeout=20), self.output(host[0])[-3000:])
        self.quit(host)


if __name__ == "__main__":
    main()

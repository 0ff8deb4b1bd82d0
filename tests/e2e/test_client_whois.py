"""Caller lookup from the built client (client_host "whois": the search
dialog, the result list and the contact-database source) against a real
jxsock with the contact application.  Contacts are stored through jxsock's
SOAP interface (a plain contactImportContacts POST); the client logs in
on the control port and looks them up over /soap with its session id: a
stored number, a name (with a trailing blank: exactly that name), a field
search, a number nobody knows (its own row stays) and searches that find
nothing ("noresults")."""

import os
import subprocess
import time

from jxharness import main
from mediatools import wait_for
from test_soap import ADMIN, SoapTestBase, contact_struct, with_login
from webapps import ADMIN_PW

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")


class ClientWhoIsTest(SoapTestBase):
    def setUp(self):
        super().setUp()
        self.start_server()
        contacts = [
            contact_struct("Miller", "Anna", "Acme", numbers=[("030 5551234", "fon", "business"),
                                                                 ("0171 9876", "mobile", "private")],
                           addresses=[{"street": "Hauptstr. 1", "zip": "10115", "city": "Berlin",
                                       "country": "DE", "province": "", "kind": "business"}]),
            contact_struct("Millerson", "Bob", numbers=[("040 777888", "fon", "business")],
                           addresses=[{"street": "Elbweg 2", "zip": "20095", "city": "Hamburg",
                                       "country": "DE", "province": "", "kind": "private"}]),
        ]
        status = self.ok("contactImportContacts", with_login(ADMIN, contacts=contacts)).result["status"].value
        self.assertEqual([s["state"] for s in status], [1, 1])
        self.ids = {"Miller": status[0]["id"], "Millerson": status[1]["id"]}

        home = os.path.join(self.workdir, "client")
        os.makedirs(home, exist_ok=True)
        self.client = self.start([self.binary("tests/e2e/hosts/client_host"), "whois", "127.0.0.1",
                                  str(self.base + 81), "admin", ADMIN_PW, str(self.port)],
                                 name="client", cwd=home, stdin=subprocess.PIPE,
                                 env={"HOME": home, "QT_QPA_PLATFORM": "offscreen",
                                      "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
        self.addCleanup(self.client.stdin.close)
        self.wait_event("client", "ready", proc=self.client)

    def send(self, line):
        self.client.stdin.write((line + "\n").encode())
        self.client.stdin.flush()

    def settled_rows(self, line, predicate, timeout=20):
        """Sends the line and returns the rows of the first change after it
        that the predicate accepts."""
        mark = len(self.events("client"))
        self.send(line)
        found = []

        def check():
            for e in self.events("client")[mark:]:
                if e["event"] == "rows" and predicate(e["rows"]):
                    found.append(e["rows"])
                    return True
            return False

        self.assertTrue(wait_for(check, timeout=timeout), self.output("client")[-4000:])
        return found[0], self.events("client")[mark:]

    @staticmethod
    def contacts(rows):
        return [r for r in rows if r["type"] == "ContactItem"]

    def found(self, rows):
        return all(r["type"] == "ContactItem" and r["id"] not in ("", "-1") for r in rows) and rows

    def test_lookups_show_stored_contacts(self):
        # A stored number: the found contact replaces the number's own row.
        rows, events = self.settled_rows("type 0305551234", self.found)
        self.assertEqual([(r["text"], r["id"], r["source"]) for r in rows],
                         [("Anna Miller Acme", self.ids["Miller"], "devezer")], rows)
        self.assertEqual(rows[0]["numbers"], ["030 5551234", "0171 9876"])
        searches = [e for e in events if e["event"] == "search"]
        self.assertEqual(searches[0]["sources"], ["devezer"])
        self.assertEqual(searches[0]["conditions"], "number=0305551234")

        # A name: both; with a trailing blank exactly that name.
        rows, _ = self.settled_rows("type Miller", lambda r: self.found(r) and len(r) == 2)
        self.assertEqual(sorted(r["text"] for r in rows), ["Anna Miller Acme", "Bob Millerson"])
        rows, events = self.settled_rows("type Miller ", lambda r: self.found(r) and len(r) == 1)
        self.assertEqual([r["id"] for r in rows], [self.ids["Miller"]])
        self.assertIn({"event": "search", "sources": ["devezer"], "conditions": "name=Miller "},
                      [e for e in events if e["event"] == "search"])

        # A field search of the contact database.
        rows, events = self.settled_rows("field address.city Hamburg", lambda r: self.found(r) and
                                         r[0]["id"] == self.ids["Millerson"])
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(rows[0]["numbers"], ["040 777888"])
        self.assertIn("address.city=Hamburg", [e.get("conditions") for e in events])

    def test_nothing_found(self):
        # A number nobody knows keeps its own row, without "noresults".
        rows, _ = self.settled_rows("type 089 424242", lambda r: r and r[0]["text"] == "number_unknown")
        self.assertEqual(rows[0]["numbers"], ["089424242"])
        time.sleep(1.5)  # the lookup has long answered
        last = [e for e in self.events("client") if e["event"] == "rows"][-1]
        self.assertEqual(last["rows"][0]["text"], "number_unknown")
        self.assertNotIn("no_entry", [e["event"] for e in self.events("client")])

        # A name nobody has, and an emptied input: "noresults".
        rows, events = self.settled_rows("type Nobody", lambda r: [x["text"] for x in r] == ["noresults"])
        self.assertIn("lookup", [r["text"] for e in events if e["event"] == "rows" for r in e["rows"]])
        self.assertIn("no_entry", [e["event"] for e in events])
        self.settled_rows("type Miller", self.found)
        rows, events = self.settled_rows("type ", lambda r: [x["text"] for x in r] == ["noresults"])
        self.assertIn({"event": "search", "sources": ["devezer"], "conditions": ""},
                      [e for e in events if e["event"] == "search"])
        self.send("quit")
        self.assertEqual(self.client.wait(timeout=20), 0)


if __name__ == "__main__":
    main()

"""The client's call rows and call journal from the built client core
(client_host) against jxsock with jxmedia and pbxsim, on the fixture of
test_cti.  A call ringing at the watched extension 11 gives the call view
one row with the caller's number, which hides after its ten-second
countdown and leaves with the call.  Two calls at 11, one answered and one
missed, reach the call manager through the server's "callinglog"; the
journal is read through jxsock's own /soap (contactGetCallerList,
contactDeleteFromCallerList).  Confirming clears the missed count; a
deleted entry is gone for a second client too; a user without the right
to the extension gets the server's refusal and keeps the rows."""

import os
import subprocess
import time

import jxharness
import test_cti
from mediatools import wait_for

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")


class ClientJournalTest(test_cti.CtiFixture):
    # The contact application brings the SOAP methods.
    more_settings = '[app]\n    contact = "1"\n'

    def host(self, name, *args):
        home = os.path.join(self.workdir, name)
        os.makedirs(home, exist_ok=True)
        return self.start([self.binary("tests/e2e/hosts/client_host")] + [str(a) for a in args], name=name,
                          cwd=home, stdin=subprocess.PIPE,
                          env={"HOME": home, "QT_QPA_PLATFORM": "offscreen",
                               "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})

    def command(self, proc, line):
        proc.stdin.write((line + "\n").encode())
        proc.stdin.flush()

    def wait_for_event(self, name, predicate, since=0, timeout=30):
        found = []

        def check():
            for e in self.events(name)[since:]:
                if predicate(e):
                    found.append(e)
                    return True
            return False

        self.assertTrue(wait_for(check, timeout=timeout), self.output(name)[-3000:] + self.diagnostics())
        return found[0]

    def test_call_view_row_counts_down_and_leaves(self):
        self.host("view", "callview", "127.0.0.1", self.base + 81, "admin", test_cti.ADMIN_PW, "21", "11")
        self.wait_for_event("view", lambda e: e["event"] == "login_ok")
        # Timed from before the call, which the row's count-down starts after.
        started = time.monotonic()
        self.pbx("cti X 1030123456 00110005 Amt1")
        shown = self.wait_for_event("view", lambda e: e["event"] == "rows" and e["rows"])
        self.assertEqual(len(shown["rows"]), 1, shown)
        row = shown["rows"][0]
        self.assertEqual((row["call_id"], row["visible"], row["counting"]), (5, True, True), shown)
        self.assertTrue(row["number"].endswith("30123456"), shown)
        mark = len(self.events("view"))
        hidden = self.wait_for_event("view", lambda e: e["event"] == "rows" and e["visible"] == 0, since=mark,
                                     timeout=120)
        self.assertEqual([r["call_id"] for r in hidden["rows"]], [5], hidden)
        self.assertGreaterEqual(time.monotonic() - started, 8)
        # The call ends: the row goes.
        mark = len(self.events("view"))
        self.pbx("cti X 21052 00110005 -")
        self.wait_for_event("view", lambda e: e["event"] == "rows" and not e["rows"], since=mark)

    def test_journal_fetch_confirm_and_delete(self):
        first = self.host("first", "journal", "127.0.0.1", self.base + 81, "admin", test_cti.ADMIN_PW,
                          self.base + 80, "11")
        self.wait_for_event("first", lambda e: e["event"] == "journal")

        # Answered at 11, then a call that rings and ends unanswered.
        for record in ("1030123456 00110005 Amt1", "21042 00110005 -", "21052 00110005 -"):
            self.pbx("cti X " + record)
        self.wait_for_event("first", lambda e: e["event"] == "journal" and len(e["entries"]) == 1, timeout=20)
        for record in ("1030999888 00110006 Amt1", "21052 00110006 -"):
            self.pbx("cti X " + record)
        both = self.wait_for_event("first", lambda e: e["event"] == "journal" and len(e["entries"]) == 2,
                                   timeout=20)
        entries = both["entries"]
        self.assertGreater(entries[0]["id"], entries[1]["id"], both)  # newest first
        self.assertEqual([e["missed"] for e in entries], [True, False], both)
        self.assertTrue(entries[0]["number"].endswith("30999888"), both)
        self.assertEqual(both["kind"], "new")
        self.assertEqual(self.events("first")[-1], {"event": "missed", "count": 1})

        mark = len(self.events("first"))
        self.command(first, "confirm")
        self.wait_for_event("first", lambda e: e["event"] == "missed" and e["count"] == 0, since=mark)

        answered = entries[1]["id"]
        mark = len(self.events("first"))
        self.command(first, "delete %d" % answered)
        self.wait_for_event("first", lambda e: e["event"] == "deleted" and e["ids"] == [answered], since=mark)
        self.assertEqual(self.sql("select count(*) from callerlist where entry_id = %d" % answered), "0")

        self.host("second", "journal", "127.0.0.1", self.base + 81, "admin", test_cti.ADMIN_PW,
                  self.base + 80, "11")
        fetched = self.wait_for_event("second", lambda e: e["event"] == "journal")
        self.assertEqual([e["id"] for e in fetched["entries"]], [entries[0]["id"]], fetched)
        self.assertEqual(self.output("jxsock").count("wsx_soap: method contactDeleteFromCallerList"), 1)
        self.command(first, "quit")

        # A user without the right to 11 deletes nothing there: the server's
        # fault reaches the client, which logs it, reloads and drops no row.
        missed = entries[0]["id"]
        bob = self.host("bob", "journal", "127.0.0.1", self.base + 81, "bob", test_cti.BOB_PW, self.base + 80, "11")
        self.wait_for_event("bob", lambda e: e["event"] == "journal")
        mark = len(self.events("bob"))
        self.command(bob, "delete %d" % missed)
        error = self.wait_for_event("bob", lambda e: e["event"] == "errorlog", since=mark)
        self.assertIn("no right to this extension", error["text"])
        self.wait_for_event("bob", lambda e: e["event"] == "journal" and e["kind"] == "full", since=mark)
        self.assertNotIn("deleted", [e["event"] for e in self.events("bob")])
        self.assertEqual(self.sql("select count(*) from callerlist where entry_id = %d" % missed), "1")
        self.command(bob, "quit")


if __name__ == "__main__":
    jxharness.main()

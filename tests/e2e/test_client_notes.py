"""Notes and reminders from the built client (client_host "reminders" and
"notes": the reminder manager with the reminder list tab, the note manager
with the notes window) against a real jxsock with the contact application.
The client logs in on the control port and calls /soap with its session id;
what it stored is read back by sqlite3 on the contact database and by plain
SOAP posts.  The client's clock is fixed at 2026-12-12 10:00."""

import os
import subprocess

from jxharness import main
from mediatools import wait_for
from test_soap import ADMIN, SoapTestBase, contact_struct, with_login
from webapps import ADMIN_PW

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")


class ClientNotesTest(SoapTestBase):
    def setUp(self):
        super().setUp()
        self.start_server()

    def host(self, mode):
        home = os.path.join(self.workdir, mode)
        os.makedirs(home, exist_ok=True)
        proc = self.start([self.binary("tests/e2e/hosts/client_host"), mode, "127.0.0.1", str(self.base + 81),
                           "admin", ADMIN_PW, str(self.port)],
                          name=mode, cwd=home, stdin=subprocess.PIPE,
                          env={"HOME": home, "QT_QPA_PLATFORM": "offscreen",
                               "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
        self.addCleanup(proc.stdin.close)
        self.wait_event(mode, "ready", proc=proc)
        self.proc_of = getattr(self, "proc_of", {})
        self.proc_of[mode] = proc
        return proc

    def send(self, mode, line):
        self.proc_of[mode].stdin.write((line + "\n").encode())
        self.proc_of[mode].stdin.flush()

    def after(self, mode, line, predicate, timeout=20):
        """Sends the line; the first event after it that the predicate
        accepts, and every event after the line."""
        mark = len(self.events(mode))
        self.send(mode, line)
        found = []

        def check():
            for e in self.events(mode)[mark:]:
                if predicate(e):
                    found.append(e)
                    return True
            return False

        self.assertTrue(wait_for(check, timeout=timeout), self.output(mode)[-4000:])
        return found[0], self.events(mode)[mark:]

    def sqlite(self, query):
        out = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", "-separator", "|", self.db_path, query], capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        return [line.split("|") for line in out.stdout.splitlines()]

    @staticmethod
    def full_list(n):
        return lambda e: e["event"] == "reminders" and len(e["list"]) == n

    def test_reminders_store_due_count_and_delete(self):
        self.host("reminders")
        self.send("reminders", "clock 2026-12-12T10:00:00")
        # Each store is followed by a reload and update().
        _, events = self.after("reminders", "put 2026-12-11T15:00:00 0301234 call back yesterday",
                               self.full_list(1))
        self.assertEqual([e["event"] for e in events if e["event"] in ("reminders", "due")][:2],
                         ["reminders", "due"], events)
        self.after("reminders", "put 2026-12-12T09:00:00 #21 ask about today", self.full_list(2))
        listed, events = self.after("reminders", "put 2026-12-13T09:00:00 - tomorrow's", self.full_list(3))
        due = [e for e in events if e["event"] == "due"]
        self.assertEqual(due[-1]["count"], 2, events)
        self.assertEqual(listed["lines"], 3)
        by_comment = {r["comment"]: r for r in listed["list"]}
        self.assertEqual(by_comment["ask about today"]["internal"], True)
        self.assertEqual(by_comment["call back yesterday"]["known"], False)
        self.assertEqual({r["created_by"] for r in listed["list"]}, {"admin"})

        rows = self.sqlite("SELECT comment, number, due_on, user, created_by FROM reminder ORDER BY due_on")
        self.assertEqual(rows, [["call back yesterday", "0301234", "2026-12-11T15:00:00", "admin", "admin"],
                                ["ask about today", "#21", "2026-12-12T09:00:00", "admin", "admin"],
                                ["tomorrow's", "", "2026-12-13T09:00:00", "admin", "admin"]])

        # Acknowledged: the next reload reports none due.
        self.send("reminders", "ack")
        _, events = self.after("reminders", "reload", lambda e: e["event"] == "due")
        self.assertEqual([e["count"] for e in events if e["event"] == "due"], [0])

        # Tomorrow's falls due on the next day.
        self.send("reminders", "clock 2026-12-13T09:30:00")
        found, _ = self.after("reminders", "reload", lambda e: e["event"] == "due")
        self.assertEqual(found["count"], 1)

        # Two of them selected in the tab and deleted: two deletes, two reloads.
        ids = [str(r["id"]) for r in listed["list"] if r["comment"] != "tomorrow's"]
        self.send("reminders", "select " + " ".join(ids))
        left, events = self.after("reminders", "delete", self.full_list(1))
        self.assertEqual(left["list"][0]["comment"], "tomorrow's")
        self.assertEqual(left["lines"], 1)
        self.assertEqual(self.sqlite("SELECT comment FROM reminder"), [["tomorrow's"]])
        self.send("reminders", "select " + str(left["list"][0]["id"]))
        empty, _ = self.after("reminders", "delete", self.full_list(0))
        self.assertEqual(empty["lines"], 0)
        self.assertEqual(self.sqlite("SELECT count(*) FROM reminder"), [["0"]])

    def test_two_selected_reminders_make_two_deletes(self):
        self.host("reminders")
        self.after("reminders", "put 2026-12-14T09:00:00 0301 first", self.full_list(1))
        listed, _ = self.after("reminders", "put 2026-12-14T10:00:00 0302 second", self.full_list(2))
        self.send("reminders", "select %d %d" % tuple(r["id"] for r in listed["list"]))
        mark = len(self.events("reminders"))
        self.send("reminders", "delete")

        # Each delete's reply starts its own reload: two lists follow.
        def lists():
            return [e for e in self.events("reminders")[mark:] if e["event"] == "reminders"]

        self.assertTrue(wait_for(lambda: len(lists()) >= 2, timeout=20), self.output("reminders")[-3000:])
        self.assertTrue(wait_for(lambda: not lists()[-1]["list"], timeout=20), lists())
        self.assertEqual(lists()[-1]["lines"], 0)
        self.assertEqual(self.sqlite("SELECT count(*) FROM reminder"), [["0"]])

    def store_contact(self, name):
        status = self.ok("contactImportContacts",
                         with_login(ADMIN, contacts=[contact_struct(name, "Anna", numbers=[("0301", "fon", "business")])]
                                    )).result["status"].value
        return str(status[0]["id"])

    def scratch(self, contact_id):
        return self.ok("contactGetScratch", with_login(ADMIN, id=contact_id)).result.value

    def test_note_saved_cached_and_shown_literally(self):
        first = self.store_contact("Miller")
        second = self.store_contact("Baker")
        self.host("notes")
        # Not cached: a fetch, then the note (the server makes an empty one).
        note, events = self.after("notes", "open %s Miller" % first, lambda e: e["event"] == "note")
        self.assertIn("wait", [e["event"] for e in events])
        self.assertEqual((note["id"], note["text"]), (first, ""))

        # Saved from the window: a plain SOAP post reads it back.
        self.send("notes", "type %s <b>x</b> and more" % first)
        self.send("notes", "save %s" % first)
        self.assertTrue(wait_for(lambda: self.scratch(first)["text"] == "<b>x</b> and more", timeout=10),
                        self.scratch(first))
        self.assertEqual(self.sqlite("SELECT note FROM note WHERE id = %s" % first), [["<b>x</b> and more"]])

        # Reopened while its page is open: from the cache, no request.
        note, events = self.after("notes", "open %s Miller" % first, lambda e: e["event"] == "done")
        self.assertNotIn("wait", [e["event"] for e in events], events)
        self.assertIn("note", [e["event"] for e in events], events)

        # A note holding markup shows its characters.
        self.ok("contactGetScratch", with_login(ADMIN, id=second))
        note_row = self.scratch(second)
        self.ok("contactPutScratch", with_login(ADMIN, note={"note_id": note_row["note_id"], "text": "<b>x</b>",
                                                             "id": second}))
        self.after("notes", "open %s Baker" % second, lambda e: e["event"] == "note" and e["id"] == second)
        page, _ = self.after("notes", "show %s" % second, lambda e: e["event"] == "page")
        self.assertEqual(page["plain"], "<b>x</b>")
        self.assertFalse(page["bold"])
        self.assertEqual(page["pages"], 2)
        self.assertEqual(page["tab"], "Baker ")


if __name__ == "__main__":
    main()

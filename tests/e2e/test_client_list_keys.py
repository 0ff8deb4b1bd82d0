"""The jxclient program on a real X server (Xvfb) under a window manager,
logged in as alice (phone right 12) against jxsock with pbxsim, keys sent
with xdotool as a desk user types them: a row chosen on the call journal
(F7, Home, Down 0-4 times) stays the one Return dials while a missed call
or an ended call arrives meanwhile; digits typed on the lookup tab's result
list (after Down) and a number pasted with Ctrl+V on the journal and on the
reminder list are dialled as typed; after a menu opened with a click and
closed with Escape, the digits typed at once go on in the lookup field."""

import os
import re
import signal
import subprocess
import time

import jxharness
import test_client_xwindow
from mediatools import wait_for

# A generous deadline for what the desk shows on a loaded machine, never a
# measure.
DEADLINE = 90


class ClientListKeysTest(test_client_xwindow.ClientXWindowTest):
    # The pop-up's own case lives in test_client_xwindow.
    test_small_pop_up_opens_on_a_real_click = None

    def setUp(self):
        super().setUp()
        self.call_id = 20

    def journal_rows(self):
        """The journal's numbers at 12, newest first, as the client sorts
        them (by the call's time; the calls are a second apart)."""
        rows = self.sql("select number from callerlist where pbx_user = 12 order by time desc, entry_id desc")
        return rows.splitlines()

    def journal_shown(self, out):
        """Whether the client's journal (its output, out()) shows every call
        the server wrote."""
        lines = [l for l in out().splitlines() if "call journal: " in l]
        rows = re.search(r"call journal: (\d+) rows", lines[-1]) if lines else None
        return bool(rows) and int(rows.group(1)) == len(self.journal_rows())

    def call(self, number, answered):
        """A call from number rings at 12, is answered or not, and ends."""
        self.call_id += 1
        ref = "0012%04d" % self.call_id
        records = ["1%s %s Amt1" % (number, ref)]
        if answered:
            records.append("21042 %s -" % ref)
        records.append("21052 %s -" % ref)
        before = len(self.journal_rows())
        for record in records:
            self.pbx("cti X " + record)
        self.assertTrue(wait_for(lambda: len(self.journal_rows()) > before, timeout=DEADLINE), self.diagnostics())

    def desk(self, settings=()):
        """The client started (settings: more lines of its settings file)
        and its window active; the process, a reader of its output and the
        window's id."""
        client, out = self.start_client(settings=settings)
        window = []
        self.assertTrue(wait_for(lambda: window.extend(self.xdotool("search", "--onlyvisible", "--name",
                                                                     "Eridod").split()) or window, timeout=DEADLINE),
                        out()[-3000:])
        self.xdotool("windowactivate", "--sync", window[0])
        self.assertTrue(wait_for(lambda: self.xdotool("getactivewindow").strip() == window[0], timeout=DEADLINE),
                        out()[-3000:])
        return client, out, window[0]

    def test_each_list_dials_what_was_typed_or_chosen(self):
        self.start_x()
        # Older calls, a second apart, so the journal's order is the times'.
        for number in ("030111111", "030222222", "031433333", "030444444", "030555555"):
            second = int(time.time())
            self.call(number, False)
            self.assertTrue(wait_for(lambda: int(time.time()) > second, timeout=DEADLINE))
        client, out, window = self.desk()
        dials = lambda: [l for l in self.sim_lines() if re.match(r"cti cmd P0*12DIAL", l)]
        dialled = lambda number: [l for l in dials() if re.match(r"cti cmd P0*12DIAL\d%s$" % number, l)]
        shown = lambda number: any("connection tab: " in l and number in l for l in out().splitlines())
        journal_lines = lambda: [l for l in out().splitlines() if "call journal: " in l]
        journal_in_step = lambda: self.journal_shown(out)

        def dial_went_out(number, since):
            sim_seen = len(self.sim_lines())
            self.assertTrue(wait_for(lambda: len(dials()) > since, timeout=DEADLINE),
                            out()[-3000:] + self.diagnostics())
            self.assertTrue(dialled(number), "\n".join(dials()[since:]) + "\n" + self.diagnostics())
            self.assertEqual(len(dials()), since + 1, "\n".join(dials()[since:]))
            print("dialled %s: %s" % (number, dialled(number)[-1]))
            # The far end answers; the user hangs up (the PBX ends the
            # call), which the journal gets as an ended call.
            self.assertTrue(wait_for(lambda: shown(number), timeout=DEADLINE), out()[-3000:] + self.diagnostics())
            connected = lambda: [l for l in self.sim_lines()[sim_seen:] if re.match(r"cti record 21042 0012", l)]
            self.assertTrue(wait_for(connected, timeout=DEADLINE), self.diagnostics())
            self.pbx("cti X 21052 %s -" % connected()[-1].split()[3])
            self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:] + self.diagnostics())

        # The journal: a row chosen with Home and Down stays the one Return
        # dials while a call arrives, missed or answered and ended.
        self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
        for downs in range(5):
            # The tab is shown while F7 is handled, before the next key.
            self.xdotool("key", "F7")
            self.xdotool("key", "Home")
            for _ in range(downs):
                self.xdotool("key", "Down")
            chosen = self.journal_rows()[downs]
            # The call arrives after the keys (the PBX, the server and a
            # reload of the journal lie between them).
            arriving = "0407776%02d" % downs
            self.call(arriving, answered=downs % 2 == 1)
            self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
            print("journal after the call from %s: %s" % (arriving, journal_lines()[-1].split("call journal: ")[-1]))
            since = len(dials())
            self.xdotool("key", "Return")
            dial_went_out(chosen, since)
            self.assertFalse(dialled(arriving), "\n".join(dials()))

        # Digits typed on the lookup list after Down are the number.
        for number in ("0309944", "0401234", "03099", "0307777", "0305550123"):
            self.xdotool("key", "F5")
            self.xdotool("key", "Escape")
            self.xdotool("type", "--delay", "30", "030")
            self.assertTrue(wait_for(lambda: out().count("WhoIsDeVezer: lookup by number 030\n") > 0,
                                     timeout=DEADLINE), out()[-3000:])
            self.xdotool("key", "Down")
            self.xdotool("type", "--delay", "30", number)
            since = len(dials())
            self.xdotool("key", "Return")
            dial_went_out(number, since)

        # A number pasted on the journal (F7, Home) and on the reminder list.
        for page, number in (("F7", "0309977"), ("F8", "0309978")):
            subprocess.run(["xclip", "-selection", "clipboard"], input=number.encode(),
                           env=dict(os.environ, **self.xenv), timeout=20, check=True)
            self.xdotool("key", page)
            self.xdotool("key", "Home")
            self.xdotool("key", "ctrl+v")
            since = len(dials())
            self.xdotool("key", "Return")
            dial_went_out(number, since)

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


    def test_chosen_row_kept_through_restore_and_server_restart(self):
        """A row chosen on the journal (F7, Home, Down, Down) stays the one
        Return dials when the window manager minimises and restores the
        window, and when jxsock is killed (kill -9) and started again (the
        tabs give way to the status history and come back at the client's
        log-in): a missed call arriving after is not dialled."""
        self.start_x()
        for number in ("030111111", "030222222", "031433333", "030444444", "030555555"):
            second = int(time.time())
            self.call(number, False)
            self.assertTrue(wait_for(lambda: int(time.time()) > second, timeout=DEADLINE))
        client, out, window = self.desk()
        dials = lambda: [l for l in self.sim_lines() if re.match(r"cti cmd P0*12DIAL", l)]
        dialled = lambda number: [l for l in dials() if re.match(r"cti cmd P0*12DIAL\d%s$" % number, l)]
        journal_lines = lambda: [l for l in out().splitlines() if "call journal: " in l]
        journal_in_step = lambda: self.journal_shown(out)

        def choose_third():
            self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
            for key in ("F7", "Home", "Down", "Down"):
                self.xdotool("key", key)
            return self.journal_rows()[2]

        def missed_call_then_return(chosen, arriving):
            self.call(arriving, answered=False)
            self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
            print("journal after the call from %s: %s" % (arriving, journal_lines()[-1].split("call journal: ")[-1]))
            since = len(dials())
            sim_seen = len(self.sim_lines())
            self.xdotool("key", "Return")
            self.assertTrue(wait_for(lambda: len(dials()) > since, timeout=DEADLINE),
                            out()[-3000:] + self.diagnostics())
            print("pbxsim: %s" % "\n".join(dials()[since:]))
            self.assertEqual(len(dials()), since + 1, "\n".join(dials()[since:]))
            self.assertTrue(dialled(chosen), "\n".join(dials()[since:]) + "\n" + self.diagnostics())
            self.assertFalse(dialled(arriving), "\n".join(dials()))
            # The far end answers and the PBX ends the call (the journal's
            # next row).
            connected = lambda: [l for l in self.sim_lines()[sim_seen:] if re.match(r"cti record 21042 0012", l)]
            self.assertTrue(wait_for(connected, timeout=DEADLINE), self.diagnostics())
            self.pbx("cti X 21052 %s -" % connected()[-1].split()[3])
            self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:] + self.diagnostics())

        # Minimised and restored by the window manager.
        chosen = choose_third()
        self.xdotool("windowminimize", "--sync", window)
        self.assertTrue(wait_for(lambda: window not in self.xdotool("search", "--onlyvisible", "--name",
                                                                     "Eridod").split(), timeout=DEADLINE))
        self.xdotool("windowactivate", "--sync", window)
        self.assertTrue(wait_for(lambda: self.xdotool("getactivewindow").strip() == window, timeout=DEADLINE))
        missed_call_then_return(chosen, "040777481")

        # jxsock killed and started again: the tabs go and come back.
        chosen = choose_third()
        mark = len(out())
        self.server.kill()
        self.server.wait()
        self.start_server("jxsock-2")
        self.assertTrue(wait_for(lambda: "main window: tabs shown" in out()[mark:], timeout=DEADLINE),
                        out()[-4000:] + self.diagnostics())
        print("after the restart: %s" % [l for l in out()[mark:].splitlines() if "call journal: " in l][-1:])
        missed_call_then_return(chosen, "040777482")

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])

    def test_escape_from_a_clicked_menu(self):
        self.start_x()
        client, out, window = self.desk()
        dials = lambda: [l for l in self.sim_lines() if re.match(r"cti cmd P0*12DIAL", l)]
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "30", "03017031")
        self.assertTrue(wait_for(lambda: "WhoIsDeVezer: lookup by number 03017031" in out(), timeout=DEADLINE),
                        out()[-3000:])
        # A click on File (the menu bar's first title), Escape, and the next
        # digits at once.
        shown = lambda: self.xdotool("search", "--onlyvisible", "--pid", str(client.pid)).split()
        before = len(shown())
        self.xdotool("mousemove", "--window", window, "20", "10", "click", "1")
        # Escape once the menu's window shows (it takes the keys then).
        self.assertTrue(wait_for(lambda: len(shown()) > before, timeout=DEADLINE), out()[-3000:])
        self.xdotool("key", "Escape")
        self.xdotool("type", "--delay", "30", "03017032")
        since = len(dials())
        self.xdotool("key", "Return")
        self.assertTrue(wait_for(lambda: len(dials()) > since, timeout=DEADLINE), out()[-3000:] + self.diagnostics())
        print("dialled: %s" % dials()[since:])
        self.assertTrue(re.match(r"cti cmd P0*12DIAL\d0301703103017032$", dials()[since]), dials()[since:])
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


if __name__ == "__main__":
    jxharness.main()

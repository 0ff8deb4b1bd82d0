"""Held keys at a real X server: jxclient on Xvfb under openbox, logged in
as alice (phone right 12) against jxsock with pbxsim, keys held with
xdotool keydown and keyup so that the X server repeats them itself (a
release and a press with one timestamp every 40 ms after 660 ms, as Xvfb
does by default).  A key that dials, answers, hangs up or deletes acts once
a press: a held Return on the journal sends one dial and no answer (the
repeats reach the Calls view the dial brings up); on the Calls view with a
call ringing, a held Return sends one answer and a held Escape one hang-up;
a held Delete on the journal deletes one record.  What reached the PBX is
read from pbxsim's log.  Keys typed on the Calls view during a call: the
digits 1 to 4 are its own keys, the first other one starts the number in
the lookup field, where the rest goes; F5 and the whole number dial it."""

import collections
import re
import signal
import time

import jxharness
import test_client_list_keys
from mediatools import wait_for

DEADLINE = 90
# As long as a user leans on a key: 20 repeats and more at Xvfb's rate.
HOLD_SECONDS = 1.5
# A dial's command (line prefix and number); the call commands begin 21.
DIAL = r"(?!21)\d"


class ClientHeldKeysTest(test_client_list_keys.ClientListKeysTest):
    # The cases of the classes this one borrows its desk from run there.
    test_small_pop_up_opens_on_a_real_click = None
    test_each_list_dials_what_was_typed_or_chosen = None
    test_chosen_row_kept_through_restore_and_server_restart = None
    test_escape_from_a_clicked_menu = None

    def hold(self, key, seconds=HOLD_SECONDS):
        """The key held down for seconds (the X server repeats it) and let go."""
        self.xdotool("keydown", key, "sleep", str(seconds), "keyup", key)

    def commands(self, pattern):
        return [l for l in self.sim_lines() if re.match(r"cti cmd P0*12DIAL" + pattern, l)]

    def typed_after(self, out, number):
        """Types 43 and number on the Calls view and waits for the lookup of
        number: the keys after a hold are handled once that shows, so every
        repeat before them has been too.  (4 and 3 are the view's switch
        keys, with no call to switch to; the first digit of number starts
        the number in the lookup field.)"""
        seen = out().count("WhoIsDeVezer: lookup by number %s\n" % number)
        self.xdotool("type", "--delay", "30", "43" + number)
        self.assertTrue(wait_for(lambda: out().count("WhoIsDeVezer: lookup by number %s\n" % number) > seen,
                                 timeout=DEADLINE), out()[-3000:])

    def test_held_return_on_the_journal_dials_once_and_held_delete_deletes_once(self):
        self.start_x()
        # Calls a second apart, so that the journal's order is the times'.
        for number in ("030111111", "030222222", "030333333", "030444444", "030555555", "030666666"):
            second = int(time.time())
            self.call(number, False)
            self.assertTrue(wait_for(lambda: int(time.time()) > second, timeout=DEADLINE))
        client, out, window = self.desk()
        journal_in_step = lambda: self.journal_shown(out)

        self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
        # A row chosen and Return held: the dial brings up the Calls view
        # with the call ringing at the far end, where the repeats arrive.
        for key in ("F7", "Home", "Down"):
            self.xdotool("key", key)
        chosen = self.journal_rows()[1]
        sim_seen = len(self.sim_lines())
        self.hold("Return")
        self.assertTrue(wait_for(lambda: self.commands(DIAL), timeout=DEADLINE), out()[-3000:] + self.diagnostics())
        # The keys typed after the hold go to the Calls view (the dial moved
        # the focus there), the first digit that is not its own to the number.
        self.typed_after(out, "0309911")
        sent = [l for l in self.sim_lines()[sim_seen:] if l.startswith("cti cmd")]
        print("pbxsim after the held Return: %s" % sent)
        self.assertEqual(len(self.commands(DIAL)), 1, sent)
        self.assertTrue(self.commands(r"\d%s$" % chosen), sent)
        self.assertEqual(self.commands("21040"), [], sent)
        # The far end answered meanwhile; the PBX ends the call.
        connected = lambda: [l for l in self.sim_lines()[sim_seen:] if re.match(r"cti record 21042 0012", l)]
        self.assertTrue(wait_for(connected, timeout=DEADLINE), self.diagnostics())
        self.pbx("cti X 21052 %s -" % connected()[-1].split()[3])
        self.assertTrue(wait_for(lambda: len(self.journal_rows()) == 7 and journal_in_step(), timeout=DEADLINE),
                        out()[-3000:] + self.diagnostics())

        # Delete held on the journal's first row: one record goes.
        before = self.journal_rows()
        self.xdotool("key", "F7")
        self.xdotool("key", "Home")
        self.hold("Delete", 1.0)
        self.assertTrue(wait_for(lambda: len(self.journal_rows()) < len(before), timeout=DEADLINE),
                        out()[-3000:] + self.diagnostics())
        # The digits typed on the journal are a number for the lookup field:
        # once its lookup shows, the deletes of every repeat went out.
        seen = out().count("WhoIsDeVezer: lookup by number 0309912\n")
        self.xdotool("type", "--delay", "30", "0309912")
        self.assertTrue(wait_for(lambda: out().count("WhoIsDeVezer: lookup by number 0309912\n") > seen,
                                 timeout=DEADLINE), out()[-3000:])
        # A call arriving after them: the journal the client reloads then
        # agrees with the server's.
        self.call("040777999", False)
        self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:] + self.diagnostics())
        after = self.journal_rows()
        print("journal before the held Delete: %s, after it and a call: %s" % (before, after))
        self.assertIn("040777999", after)
        gone = collections.Counter(before) - collections.Counter(after)
        self.assertEqual(sum(gone.values()), 1, (before, after))
        self.assertEqual(len(after), len(before), (before, after))

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])

    def test_held_return_and_escape_on_a_ringing_call_act_once(self):
        self.start_x()
        client, out, window = self.desk()
        # A call from outside rings at 12 (the PBX keeps it ringing whatever
        # the client sends).
        self.pbx("cti X 1030123456 00120005 Amt1")
        self.assertTrue(wait_for(lambda: "connection tab: 12 is called by 030123456" in out(), timeout=DEADLINE),
                        out()[-3000:])
        sim_seen = len(self.sim_lines())
        sent = lambda: [l for l in self.sim_lines()[sim_seen:] if l.startswith("cti cmd")]

        # Return held on the Calls view answers once.
        self.xdotool("key", "F6")
        self.hold("Return")
        self.assertTrue(wait_for(lambda: self.commands("21040"), timeout=DEADLINE), out()[-3000:] + self.diagnostics())
        self.typed_after(out, "0309921")
        print("pbxsim after the held Return: %s" % sent())
        self.assertEqual(self.commands("21040"), ["cti cmd P0012DIAL2104001"], sent())
        self.assertEqual(self.commands("2105"), [], sent())

        # Escape held hangs up once.
        self.xdotool("key", "F6")
        self.hold("Escape")
        self.assertTrue(wait_for(lambda: self.commands("2105"), timeout=DEADLINE), out()[-3000:] + self.diagnostics())
        self.xdotool("key", "F6")
        self.typed_after(out, "0309922")
        print("pbxsim after the held Escape: %s" % sent())
        self.assertEqual(len(self.commands("2105")), 1, sent())
        self.assertEqual(len(self.commands("21040")), 1, sent())

        # A number that begins with the view's keys is typed in the lookup
        # field (F5) and dialled whole, the call still ringing.
        self.xdotool("key", "F6")
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "30", "4309977")
        self.assertTrue(wait_for(lambda: "WhoIsDeVezer: lookup by number 4309977\n" in out(), timeout=DEADLINE),
                        out()[-3000:])
        self.xdotool("key", "Return")
        self.assertTrue(wait_for(lambda: self.commands(r"\d4309977$"), timeout=DEADLINE),
                        out()[-3000:] + self.diagnostics())
        print("pbxsim after F5, 4309977 and Return: %s" % sent())

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


if __name__ == "__main__":
    jxharness.main()

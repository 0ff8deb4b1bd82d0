"""The jxclient program on a real X server (Xvfb) under a window manager,
logged in as alice (phone right 12) against jxsock with pbxsim, on an
English and a German desk: in the lookup tab a number typed with real keys
(xdotool) and followed at once by Return dials that number, not the one the
list showed from the search before, whose pause had not yet passed; F5 with
the focus in the result list (after Down, after a dialog opened from the
list closed) takes the number typed next into the search field, and Return
after F5 alone dials nothing."""

import re
import signal

import jxharness
import test_client_xwindow
from mediatools import wait_for

# A generous deadline for what the desk shows on a loaded machine, never a
# measure.
DEADLINE = 90


class ClientLookupKeysTest(test_client_xwindow.ClientXWindowTest):
    # The pop-up's own case lives in test_client_xwindow.
    test_small_pop_up_opens_on_a_real_click = None

    def test_return_at_once_dials_the_typed_number(self):
        self.lookup_keys()

    def test_german_desk(self):
        self.lookup_keys("de_DE.UTF-8")

    def lookup_keys(self, lang=None):
        self.start_x()
        client, out = self.start_client(lang)
        window = []
        self.assertTrue(wait_for(lambda: window.extend(self.xdotool("search", "--onlyvisible", "--name",
                                                                     "Eridod").split()) or window, timeout=DEADLINE),
                        out()[-3000:])
        self.xdotool("windowactivate", "--sync", window[0])
        # Keys go to the window that has the focus when the X server takes
        # them: the window manager hands it back after a dialog only later.
        active = lambda: wait_for(lambda: self.xdotool("getactivewindow").strip() == window[0], timeout=DEADLINE)
        self.assertTrue(active(), out()[-3000:])
        dials = lambda: [l for l in self.sim_lines() if re.match(r"cti cmd P0*12DIAL", l)]
        dialled = lambda number: any(re.match(r"cti cmd P0*12DIAL\d%s$" % number, l) for l in dials())
        # The client takes the next dial once the PBX shows the call of the last.
        shown = lambda number: any("connection tab: " in l and number in l for l in out().splitlines())

        def dial_went_out(number):
            self.assertTrue(wait_for(lambda: dialled(number), timeout=DEADLINE), out()[-3000:] + self.diagnostics())
            self.assertTrue(wait_for(lambda: shown(number), timeout=DEADLINE), out()[-3000:] + self.diagnostics())

        # A first number, searched: its row shows selected in the list.
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "30", "0305550001")
        self.assertTrue(wait_for(lambda: "WhoIsDeVezer: lookup by number 0305550001" in out(), timeout=DEADLINE),
                        out()[-3000:])
        # The next one typed over it, Return at once after the last digit.
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "30", "0309876543")
        self.xdotool("key", "Return")
        dial_went_out("0309876543")
        self.assertFalse(dialled("0305550001"), "\n".join(self.sim_lines()[-20:]))

        # A dial shows the Calls tab: F5 brings the lookup tab back, Down puts
        # the focus in its list; then F5, a number at full speed, Return.
        self.xdotool("key", "F5")
        self.xdotool("key", "Down")
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "0", "0401112222")
        self.xdotool("key", "Return")
        dial_went_out("0401112222")
        # A dialog opened from the list (a reminder, Alt+V) and closed again:
        # the focus is back in the list.
        self.xdotool("key", "F5")
        self.xdotool("key", "Down")
        self.xdotool("key", "alt+v")
        title = "^Erinnerung$" if lang else "^Reminder$"
        self.assertTrue(wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", title).strip(),
                                 timeout=DEADLINE), out()[-3000:])
        self.xdotool("key", "Escape")
        self.assertTrue(wait_for(lambda: not self.xdotool("search", "--onlyvisible", "--name", title).strip(),
                                 timeout=DEADLINE), out()[-3000:])
        self.assertTrue(active(), out()[-3000:])
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "0", "0402223333")
        self.xdotool("key", "Return")
        dial_went_out("0402223333")
        # F5 and Return with nothing typed: nothing new is dialled (a dial
        # would show the Calls tab, and the number typed next would find no
        # search field).
        before = len(dials())
        self.xdotool("key", "F5")
        self.xdotool("key", "Down")
        self.xdotool("key", "F5")
        self.xdotool("key", "Return")
        self.xdotool("type", "--delay", "30", "0403334444")
        looked_up = lambda: "WhoIsDeVezer: lookup by number 0403334444" in out()
        self.assertTrue(wait_for(lambda: looked_up() or len(dials()) > before, timeout=DEADLINE), out()[-3000:])
        self.assertEqual(len(dials()), before, "\n".join(self.sim_lines()[-20:]))
        self.assertTrue(wait_for(looked_up, timeout=DEADLINE), out()[-3000:])
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


if __name__ == "__main__":
    jxharness.main()

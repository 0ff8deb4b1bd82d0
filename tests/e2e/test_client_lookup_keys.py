"""The jxclient program on a real X server (Xvfb) under a window manager,
logged in as alice (phone right 12) against jxsock with pbxsim: in the
lookup tab a number typed with real keys (xdotool) and followed at once by
Return dials that number, not the one the list showed from the search
before, whose pause had not yet passed."""

import re
import signal

import jxharness
import test_client_xwindow
from mediatools import wait_for


class ClientLookupKeysTest(test_client_xwindow.ClientXWindowTest):
    # The pop-up's own case lives in test_client_xwindow.
    test_small_pop_up_opens_on_a_real_click = None

    def test_return_at_once_dials_the_typed_number(self):
        self.start_x()
        client, out = self.start_client()
        window = []
        self.assertTrue(wait_for(lambda: window.extend(self.xdotool("search", "--onlyvisible", "--name",
                                                                     "Eridod").split()) or window, timeout=20),
                        out()[-3000:])
        self.xdotool("windowactivate", "--sync", window[0])

        # A first number, searched: its row shows selected in the list.
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "30", "0305550001")
        self.assertTrue(wait_for(lambda: "WhoIsDeVezer: lookup by number 0305550001" in out(), timeout=20),
                        out()[-3000:])
        # The next one typed over it, Return at once after the last digit.
        self.xdotool("key", "F5")
        self.xdotool("type", "--delay", "30", "0309876543")
        self.xdotool("key", "Return")
        dialled = lambda number: any(re.match(r"cti cmd P0*12DIAL\d%s$" % number, l) for l in self.sim_lines())
        self.assertTrue(wait_for(lambda: dialled("0309876543"), timeout=20), out()[-3000:] + self.diagnostics())
        self.assertFalse(dialled("0305550001"), "\n".join(self.sim_lines()[-20:]))
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


if __name__ == "__main__":
    jxharness.main()

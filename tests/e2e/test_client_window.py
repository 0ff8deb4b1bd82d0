"""The jxclient main window against a real jxsock: its status lamp turns
green after the login, red with "connection_to_host_lost" (not the port
advice of "connection_to_host_failed": this port worked) in the status
history when jxsock stops, and green again when jxsock comes back, and while the server's link to the PBX
is down its status line says so and that F3 goes on without it (read from
the client's debug output).  Under a real X server (xvfb-run) the
window's position is written to the settings file when the client quits
and restored at the next start; a position off the screen is pulled back."""

import os
import shutil
import signal
import subprocess
import unittest

import jxharness
import test_cti
from mediatools import wait_for
from test_client_main import children, client_env, process_name, write_settings


class ClientWindowTest(test_cti.CtiFixture):
    def logged_in_client(self):
        """jxclient logged in to the server as admin (its lamp green); the
        process and a reader of its output."""
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        write_settings(home, ["server:host=127.0.0.1", "server:port=%d" % (self.base + 81),
                              "server:http_port=%d" % (self.base + 80), "server:user=admin",
                              "server:password=" + test_cti.ADMIN_PW])
        client = self.start([self.binary("client/jxclient/jxclient"), "-S", "-o"], cwd=home,
                            env=client_env(home), name="jxclient")
        out = lambda: self.output("jxclient")
        self.assertTrue(wait_for(lambda: "status lamp: green" in out(), timeout=60), out()[-4000:])
        return client, out

    def test_lamp_follows_the_server(self):
        client, out = self.logged_in_client()
        self.assertIn("status: ZO-Zivav Eridod 3.3.20 connection_to_host\n", out())
        seen = len(out())

        self.stop(self.server)
        self.assertTrue(wait_for(lambda: "status lamp: red" in out()[seen:], timeout=30), out()[-4000:])
        history = [l for l in out()[seen:].splitlines() if l.startswith("status: ")]
        self.assertTrue(any("connection_to_host_lost" in l for l in history), history)
        self.assertFalse(any("connection_to_host_failed" in l for l in history), history)
        seen = len(out())

        self.start_server()
        # The connection manager retries every 10 seconds.
        self.assertTrue(wait_for(lambda: "status lamp: green" in out()[seen:], timeout=60), out()[-4000:])

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])

    def test_status_line_says_the_pbx_link_is_down(self):
        # The server's link to the PBX goes down while the client is logged
        # in: the status line says so and how to go on (F3), not only
        # "logged in"; the link back brings the plain log-in line back.
        client, out = self.logged_in_client()
        seen = len(out())

        self.stop(self.sim)
        down = "status: ZO-Zivav Eridod 3.3.20 connection_to_host_no_cti no_cti_howto\n"
        self.assertTrue(wait_for(lambda: down in out()[seen:], timeout=90), out()[-4000:] + self.diagnostics())
        self.assertIn("status lamp: red", out()[seen:])
        seen = len(out())

        self.start_sim(name="pbxsim-again")
        self.assertTrue(wait_for(lambda: "status: ZO-Zivav Eridod 3.3.20 connection_to_host\n" in out()[seen:],
                                 timeout=90), out()[-4000:] + self.diagnostics())
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])



@unittest.skipUnless(shutil.which("xvfb-run"), "needs xvfb-run (scripts/install-deps installs xvfb)")
class ClientWindowGeometryTest(jxharness.ProcessTestCase):
    def run_client(self, home, name):
        env = client_env(home)
        env["QT_QPA_PLATFORM"] = "xcb"
        client = self.start(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                             self.binary("client/jxclient/jxclient"), "-S", "-o"],
                            cwd=home, env=env, name=name)
        # The window exists once it has asked for its server (none here).
        self.assertTrue(wait_for(lambda: "connection manager" in self.output(name), timeout=60),
                        self.output(name)[-3000:])
        # xvfb-run waits for the client: the signal goes to the client itself.
        pids = [p for p in children(client.pid) if process_name(p) == "jxclient"]
        self.assertEqual(len(pids), 1, pids)
        os.kill(pids[0], signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, self.output(name)[-3000:])

    def settings(self, home):
        with open(os.path.join(home, ".qt", "jxclient")) as f:
            return dict(l.split("=", 1) for l in f.read().splitlines() if "=" in l)

    def test_position_is_kept_and_pulled_onto_the_screen(self):
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        base = ["server:host=127.0.0.1", "server:port=1", "server:user=admin", "server:password="]
        for x, y, expected in ((200, 150, ("200", "150")), (5000, 100, ("40", "100")),
                               (1024, -3, ("40", "40"))):
            write_settings(home, base + ["window:win_x=%d" % x, "window:win_y=%d" % y,
                                         "window:win_w=400", "window:win_h=300"])
            self.run_client(home, "client-%d" % x)
            got = self.settings(home)
            self.assertEqual((got["window:win_x"], got["window:win_y"]), expected, got)
            self.assertEqual(got["window:win_w"], "400")
            self.assertTrue(got.get("window:docks"), got)
        # The written position comes back at the next start.
        self.run_client(home, "client-again")
        self.assertEqual(self.settings(home)["window:win_x"], "40")


if __name__ == "__main__":
    jxharness.main()

"""The client's server-stored settings from the built client core
(client_host) against a real jxsock: the login on "ses", then
devezerLoadSettings / devezerSaveSettings on jxsock's own /soap.

A location-based setting saved by one client is found by another client at
the same address; one stored for another address is not.  What the server
stores is read back with its own SOAP load.  The server's faults (an
unknown session, an unknown method) reach the client's SOAP calls as
faults with the server's code and text."""

import os
import stat

from jxharness import SERVICES, ProcessTestCase, binary, main
from soaptools import call

ADMIN_PW = "Client-Settings-Pw1"
ADMIN = {"user": "admin", "pwd": ADMIN_PW}
# xmlrpc-epi's parser leaks a little on some replies; the suppressions
# name its functions only.
LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
""" % ADMIN_PW
# The contact application brings the SOAP methods.
SETTINGS = """[app]
    contact = "1"
[path]
    files = "files"
"""


class ClientSettingsTest(ProcessTestCase):
    def start_server(self):
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        base = self.port_base(SERVICES)
        proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(base)], name="jxsock")
        self.wait_listening(base + 81, proc=proc)
        self.wait_listening(base + 80, proc=proc)
        return base

    def soap(self, base, method, **params):
        answer = call(base + 80, method, dict(ADMIN, **params))
        self.assertEqual(answer.status, 200, answer.raw)
        self.assertIsNone(answer.fault, answer.raw)
        return answer

    def stored(self, base):
        """The client's settings as the server's SOAP load returns them."""
        result = self.soap(base, "devezerLoadSettings", app="jxclient").result
        return sorted((e["key"], e["value"]) for e in (result.value if result else []))

    def client(self, name, host, base, *write):
        home = os.path.join(self.workdir, name)
        os.makedirs(home, exist_ok=True)
        proc = self.start([binary("tests/e2e/hosts/client_host"), "settings", host, str(base + 81), "admin",
                           ADMIN_PW, str(base + 80)] + list(write),
                          name=name, cwd=home,
                          env={"HOME": home, "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
        self.assertEqual(proc.wait(40), 0, self.output(name) + self.output("jxsock")[-3000:])
        return home

    def test_location_based_setting_follows_the_address(self):
        base = self.start_server()

        home = self.client("first", "127.0.0.1", base, "idle", "5")
        loaded = self.wait_event("first", "loaded")
        self.assertEqual((loaded["ip"], loaded["values"]), ("127.0.0.1", {}))
        self.assertEqual(self.wait_event("first", "saved")["values"], {"preferences:idle": "5"})
        # The server's stored settings, as its load returns them, hold the
        # key with the place.
        self.assertIn(("preferences:idle@127.0.0.1", "5"), self.stored(base))
        self.assertNotIn("preferences:idle", [k for k, _ in self.stored(base)])

        # The local file holds the local groups only, mode 0600 in a 0700 ".qt".
        path = os.path.join(home, ".qt", "jxclient")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        with open(path, "rb") as f:
            lines = f.read().decode().splitlines()
        self.assertEqual(lines, sorted(lines))
        self.assertIn("server:location_based=1", lines)
        self.assertFalse([l for l in lines if not l.startswith("server:")], lines)

        self.client("same_address", "127.0.0.1", base)
        loaded = self.wait_event("same_address", "loaded")
        self.assertEqual((loaded["ip"], loaded["values"]), ("127.0.0.1", {"preferences:idle": "5"}))

        # Every loopback connection leaves from 127.0.0.1, so the workstation
        # at another address is played by the stored data: the value now
        # belongs to 10.9.8.7 (an entry without a value removes a setting),
        # and this workstation must not see it.
        self.soap(base, "devezerSaveSettings", app="jxclient", token="t",
                  settings=[{"key": "preferences:idle@127.0.0.1"},
                            {"key": "preferences:idle@10.9.8.7", "value": "5"}])
        self.assertIn(("preferences:idle@10.9.8.7", "5"), self.stored(base))
        self.assertNotIn("preferences:idle@127.0.0.1", [k for k, _ in self.stored(base)])
        self.client("other_address", "127.0.0.1", base)
        loaded = self.wait_event("other_address", "loaded")
        self.assertEqual((loaded["ip"], loaded["values"]), ("127.0.0.1", {}))

        # An unknown session is refused with the login fault.
        answer = call(base + 80, "devezerLoadSettings", {"sid": "no-such-session", "app": "jxclient"})
        self.assertIn("invalid login", (answer.fault or {}).get("faultstring", ""), answer.raw)

    def test_server_faults_reach_the_client(self):
        base = self.start_server()
        for name, method, code, text in (
                ("unknown_session", "devezerLoadSettings", -32500, "invalid login"),
                ("unknown_method", "noSuchMethod", -32601, "method not found")):
            with self.subTest(method=method):
                proc = self.start([binary("tests/e2e/hosts/client_host"), "soapfault", "127.0.0.1", str(base + 80),
                                   method, "no-such-session"], name=name,
                                  env={"LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
                self.assertEqual(proc.wait(40), 0, self.output(name))
                fault = self.wait_event(name, "fault")
                self.assertEqual(fault["error"], 4, fault)  # a SOAP fault, not a transport error
                self.assertEqual(fault["code"], code, fault)
                self.assertIn(text, fault["text"], fault)


if __name__ == "__main__":
    main()

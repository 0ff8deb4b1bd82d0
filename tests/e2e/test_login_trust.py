"""Trust that survives a restart: the addresses a user logged in from and
the browsers that got a device cookie are kept in the server's variable
directory; after a restart, during a flood of wrong log-ins for "admin"
from a thousand addresses (or of made-up names from many more), the
administrator's right log-in from an address he used before, and from a
new address with a browser he used before, waits in the lane of trusted
log-ins and gets in every time, on the web, the control port and LDAP.
The seconds each took go to standard error for the record."""
import http.client
import os
import re
import socket
import statistics
import sys
import time
import urllib.parse

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from test_login_under_load import ADMIN_DN, BUSY, ControlFlood
from test_password_guessing import SETTINGS
from test_slow_password import bind_request, read_bind_result
from webapps import ADMIN_PW, JxsockWebMixin, form_action, hidden, jxsid

ADMIN_SOURCE = "127.0.99.1"
# A browser the administrator used before, now on another address.
BROWSER_SOURCE = "127.0.99.2"
ROUNDS = int(os.environ.get("JX_TRUST_ROUNDS", "20"))
DEVICE = re.compile(r"^Set-cookie: (JXDEVICE=[^;\r\n]+)", re.I | re.M)


class RandomNameFlood(ControlFlood):
    """Wrong log-ins, each for a made-up name."""

    def open(self, selector, source):
        self.user = b"guess%d" % self.guesses
        super().open(selector, source)


class LoginTrustTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock(settings=SETTINGS)
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)

    def restart(self):
        self.stop(self.proc)
        self.start_jxsock(settings=SETTINGS, base=self.base)
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)

    # ------------------------------------------------ the administrator

    def control_login(self, source):
        with socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                      source_address=(source, 0)) as s:
            s.sendall(b"cfgadmin:%s\n" % ADMIN_PW.encode())
            return s.makefile("rb").readline().decode("latin-1").rstrip("\n")

    def web_login(self, source, cookie=None):
        """("ok" or what came instead, the device cookie set by the reply)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        headers = {"Cookie": cookie} if cookie else {}
        try:
            conn.request("GET", "/login", headers=headers)
            body = conn.getresponse().read()
            form = urllib.parse.urlencode({"cur_page": hidden(body, "cur_page"),
                                           "post_cookie": hidden(body, "post_cookie"), "user": "admin",
                                           "pw": ADMIN_PW})
            conn.request("POST", "/login?JXSID=" + jxsid(body), body=form,
                         headers=dict(headers, **{"Content-Type": "application/x-www-form-urlencoded"}))
            answer = conn.getresponse()
            body = answer.read()
            head = "\n".join("%s: %s" % kv for kv in answer.getheaders())
        finally:
            conn.close()
        found = DEVICE.search(head)
        ok = re.match(r"^/menu\?JXSID=\d{32}$", form_action(body) or "")
        return ("ok" if ok else body[:80]), (found.group(1) if found else None)

    def ldap_bind(self, source):
        with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60,
                                      source_address=(source, 0)) as s:
            s.sendall(bind_request(1, ADMIN_DN, ADMIN_PW))
            return read_bind_result(s)

    def rounds(self, label, cookie):
        services = {
            "web, known address": lambda: self.web_login(ADMIN_SOURCE)[0] == "ok",
            "web, known browser on a new address": lambda: self.web_login(BROWSER_SOURCE, cookie)[0] == "ok",
            "control, known address": lambda: self.control_login(ADMIN_SOURCE).startswith("ok "),
            "LDAP, known address": lambda: self.ldap_bind(ADMIN_SOURCE) == 0,
        }
        took = {name: [] for name in services}
        failed = []
        for _ in range(ROUNDS):
            for name, login in services.items():
                started = time.monotonic()
                if not login():
                    failed.append(name)
                took[name].append(time.monotonic() - started)
        for name, times in took.items():
            print("%s: %s %d of %d, median %.2f s, max %.2f s" %
                  (label, name, ROUNDS - failed.count(name), ROUNDS, statistics.median(times), max(times)),
                  file=sys.stderr)
        self.assertEqual(failed, [], label)

    def before_the_restart(self):
        """The administrator logs in from his machine on each service and
        with his browser; the browser keeps its device cookie."""
        self.assertTrue(self.control_login(ADMIN_SOURCE).startswith("ok "))
        self.assertEqual(self.ldap_bind(ADMIN_SOURCE), 0)
        outcome, cookie = self.web_login(ADMIN_SOURCE)
        self.assertEqual(outcome, "ok")
        self.assertIsNotNone(cookie)
        self.assertRegex(cookie, r"^JXDEVICE=[0-9a-f]+\.\d+\.[0-9a-f]{32}$")
        # Kept private in the variable directory: addresses, never passwords.
        known = os.path.join(self.workdir, "var", "login_known")

        def known_text():
            try:
                with open(known) as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        # The file is written by a thread of the server soon after the log-in.
        self.assertTrue(wait_for(lambda: "%s\tadmin\n" % ADMIN_SOURCE in known_text(), timeout=60))
        self.assertEqual(os.stat(known).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.join(self.workdir, "var", "device.key")).st_mode & 0o777, 0o600)
        text = known_text()
        self.assertNotIn(ADMIN_PW, text)
        return cookie

    def flood_then_rounds(self, flood, label, cookie):
        flood.start()
        self.addCleanup(flood.stop)
        # The untrusted checks' queue is full once guesses are answered busy.
        self.assertTrue(wait_for(lambda: flood.replies.get(BUSY, 0) > 0, timeout=120), flood.replies)
        self.rounds(label, cookie)
        flood.stop()
        print("%s: %d guesses, replies %r" % (label, flood.guesses, flood.replies), file=sys.stderr)

    def test_a_flood_at_admin_after_a_restart_keeps_him_out_nowhere(self):
        cookie = self.before_the_restart()
        self.restart()
        addresses = ["127.1.%d.%d" % (a // 250, 1 + a % 250) for a in range(1000)]
        self.flood_then_rounds(ControlFlood(self.base + 81, addresses, user=b"admin"),
                               "after a restart, 2 wrong log-ins for admin from 1,000 addresses", cookie)
        # A stranger's address gets no cookie's trust from a forged or
        # foreign cookie: refused to none, it is only not trusted.
        self.assertEqual(self.web_login("127.0.97.1", "JXDEVICE=61646d696e.1.00")[0], "ok")

    def test_a_flood_of_made_up_names_keeps_nobody_out(self):
        cookie = self.before_the_restart()
        self.restart()
        count = int(os.environ.get("JX_TRUST_FLOOD_ADDRESSES", "2000"))
        addresses = ["127.3.%d.%d" % (a // 250, 1 + a % 250) for a in range(count)]
        self.flood_then_rounds(RandomNameFlood(self.base + 81, addresses, per_address=1),
                               "after a restart, made-up names from %d addresses" % count, cookie)


if __name__ == "__main__":
    main()

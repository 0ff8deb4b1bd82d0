"""Guessing passwords at a running jxsock: every service that checks a
password (the web log-in, SOAP, the LDAP bind, the control port and a
"ses" session check) counts the failures of one client address together,
and the answer to a failure waits longer the more there were; a good
log-in clears them.  Failures are logged with the user and the address,
never the password."""

import http.client
import os
import re
import select
import socket
import subprocess
import threading
import time
import urllib.parse

from jxharness import BUSY_REPLY, LDAP_BUSY, ProcessTestCase, again_while_busy, main
from mediatools import wait_for
from soaptools import call
from test_control import BUSY_LINE as BUSY
from test_control import Client, first_line
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

REFUSED = 'err code="20" info="authentication failed"'

SETTINGS = """[app]
    contact = "1"
[path]
    files = "files"
[variant]
    ldap = "1"
[contact]
    ldap = "1"
"""

GUESSES = ["guess-%d-x" % i for i in range(8)]


class PasswordGuessingTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock(settings=SETTINGS, args=("-S",))
        self.wait_listening(self.base + 389, proc=self.proc)

    def timed(self, action):
        started = time.monotonic()
        result = action()
        return result, time.monotonic() - started

    # A log-in answered busy was not checked, nor counted: each of these
    # logs in again then, as the clients do.
    def web_login(self, user, password):
        return self.form_login(user, password)[1]

    def soap_login(self, password):
        def attempt():
            answer = call(self.port, "devezerGetUserList", {"user": "admin", "pwd": password})
            return answer.fault["faultstring"].split("\n")[-1] if answer.fault else "ok"
        return again_while_busy(attempt, lambda fault: fault == BUSY_REPLY)

    def ldap_bind(self, password):
        return again_while_busy(
            lambda: subprocess.run(["ldapsearch", "-x", "-H", "ldap://127.0.0.1:%d" % (self.base + 389), "-D",
                                    "uid=anna,dc=contact", "-w", password, "-b", "dc=contact", "(cn=nobody)"],
                                   capture_output=True, text=True, timeout=30).returncode,
            lambda code: code == LDAP_BUSY)

    def control_login(self, password):
        c, reply = Client.logged_in(self.base + 81, "cfganna:" + password)
        self.addCleanup(c.close)
        return reply

    def test_failures_of_every_service_slow_the_address_down(self):
        ses, reply = Client.logged_in(self.base + 81, "sesanna:" + ANNA_PW)
        self.addCleanup(ses.close)
        self.assertTrue(reply.startswith("ok "), reply)
        sid = ses.ask("create").split('"')[1]
        self.assertEqual(ses.ask('set_var sid="%s" key="user" value="anna"' % sid), "ok")

        def ses_check(password):
            self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, password)), "ok")
            return ses.ask('check sid="%s"' % sid)

        # (service, the attempt, its refusal, the least wait of this failure in a row)
        steps = [
            ("ses", lambda: ses_check(GUESSES[0]), 'ok state="nouser" ', 0),
            ("web", lambda: b"error_box" in self.web_login("admin", GUESSES[1]), True, 0),
            ("soap", lambda: self.soap_login(GUESSES[2]), "invalid login", 0.45),
            ("ldap", lambda: self.ldap_bind(GUESSES[3]), 49, 0.9),
            ("ses", lambda: ses_check(GUESSES[4]), 'ok state="nouser" ', 1.8),
            ("control", lambda: self.control_login(GUESSES[5]), 'err code="20" info="authentication failed"',
             2.8),
            ("web", lambda: b"error_box" in self.web_login("admin", GUESSES[6]), True, 2.8),
        ]
        for number, (service, attempt, refusal, least) in enumerate(steps, 1):
            result, took = self.timed(attempt)
            self.assertEqual(result, refusal, service)
            self.assertGreaterEqual(took, least, "failure %d (%s) answered after %.2f s" % (number, service, took))

        # The right password still gets in; it clears the failures of its own
        # user (admin: web, SOAP, web), while anna's stay counted.
        self.assertRegex(form_action(self.web_login("admin", ADMIN_PW)), r"^/menu\?JXSID=\d{32}$")
        self.assertEqual(self.soap_login(GUESSES[7]), "invalid login")

        log = self.logs()
        # Counted on the console alone: the log files hold its lines again.
        counts = [int(n) for n in re.findall(r"login failed: user \"[^\"]*\" from 127\.0\.0\.1 \((\d+) in a row\)",
                                             self.output("jxsock"))]
        self.assertEqual(counts, list(range(1, len(steps) + 1)) + [len(steps) - 3 + 1])
        # A bind names its account, not the spelling of its DN.
        for service, user in (("wsx_login", "admin"), ("wsx_soap", "admin"), ("ldap", "anna"),
                              ("jxinf", "anna"), ("duvuve", "anna")):
            self.assertIn('%s: login failed: user "%s" from 127.0.0.1' % (service, user), log)
        for guess in GUESSES:
            self.assertNotIn(guess, log)
        self.assertNotIn(ANNA_PW, log)
        self.assertNotIn(ADMIN_PW, log)

    def logs(self):
        """The console and the server's log files."""
        log = self.output("jxsock")
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name != "jxsock.log":
                    with open(os.path.join(root, name), "rb") as f:
                        log += f.read().decode("latin-1")
        return log

    def control_from(self, source, login):
        """A control connection from the loopback address source that has
        sent the log-in line."""
        s = socket.socket()
        self.addCleanup(s.close)
        s.settimeout(120)
        s.bind((source, 0))
        s.connect(("127.0.0.1", self.base + 81))
        s.sendall(login.encode() + b"\n")
        return s

    def answer(self, s):
        return first_line(s)

    def timed_control(self, source, login):
        started = time.monotonic()
        reply = self.answer(self.control_from(source, login))
        return reply, time.monotonic() - started

    @staticmethod
    def replies_so_far(socks):
        """The first lines that have come on the sockets until now, unwaited."""
        poller = select.poll()
        for s in socks:
            poller.register(s, select.POLLIN)
        by_fd = {s.fileno(): s for s in socks}
        lines = []
        for fd, _ in poller.poll(0):
            try:
                data = by_fd[fd].recv(4096, socket.MSG_DONTWAIT)
            except OSError:
                continue
            if data:
                lines.append(data.split(b"\n", 1)[0].decode("latin-1"))
        return lines

    def test_a_flood_of_wrong_passwords_does_not_lock_the_right_one_out(self):
        # 640 wrong log-ins from 80 addresses are sent before the right one:
        # checks are taken address by address (and a user name has a few
        # places), so the right password is checked after a round of the
        # addresses at most, not behind the flood's queue.  Counted by the
        # flood's refusals that came before it, not by a time.
        flood = [self.control_from("127.0.%d.%d" % (10 + a // 200, 1 + a % 200), "cfganna:wrong-%d" % k)
                 for a in range(80) for k in range(8)]
        reply = self.answer(self.control_from("127.0.9.10", "cfgadmin:" + ADMIN_PW))
        before = self.replies_so_far(flood)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertLessEqual(set(before), {REFUSED, BUSY}, before)
        self.assertLess(before.count(REFUSED), 160, "refusals of the flood before the right password")
        # The flood goes; what it left queued goes with it.
        for s in flood:
            s.close()
        reply = self.answer(self.control_from("127.0.9.11", "cfgadmin:" + ADMIN_PW))
        self.assertTrue(reply.startswith("ok "), reply)

    def web_guess(self, password):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            conn.request("GET", "/login")
            body = conn.getresponse().read()
            form = urllib.parse.urlencode({"cur_page": hidden(body, "cur_page"),
                                           "post_cookie": hidden(body, "post_cookie"), "user": "admin",
                                           "pw": password})
            conn.request("POST", "/login?JXSID=" + jxsid(body), body=form,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            body = conn.getresponse().read()
        finally:
            conn.close()
        if b"The server is busy right now" in body:
            # Not checked (the address's places are taken): no refusal.
            time.sleep(0.25)
            return False
        return b"error_box" in body

    def test_parallel_guesses_are_no_faster_than_serial_ones(self):
        # Eight guessers from one address: its checks run one at a time, each
        # after the delay of the one before, as a lone guesser's would.  Run
        # side by side, eight checks every delay (three seconds at most) would
        # pass the bound below; more guessers only make the last of them wait
        # out every check queued before it (a whole minute for 24 on a loaded
        # machine), which proves nothing more.
        refusals = []
        stop = time.monotonic() + 15
        errors = []

        def guess(n):
            i = 0
            while time.monotonic() < stop:
                try:
                    if self.web_guess("par-%d-%d" % (n, i)):
                        refusals.append(time.monotonic())
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(repr(e))
                    return
                i += 1

        started = time.monotonic()
        threads = [threading.Thread(target=guess, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        within = [t for t in refusals if t <= stop]
        self.assertGreater(len(within), 0)
        # Serially: two at once, then 0.5, 1, 2 and 3 s apart: 8 in 15 s.
        self.assertLess(len(within) / (stop - started), 1.0, len(within))

    def test_ones_own_log_in_does_not_forget_the_guesses_at_another(self):
        for _ in range(3):
            for guess in ("own-1", "own-2"):
                self.assertEqual(self.timed_control("127.0.8.1", "cfgadmin:" + guess)[0], REFUSED)
            self.assertTrue(self.timed_control("127.0.8.1", "cfganna:" + ANNA_PW)[0].startswith("ok "))
        self.assertEqual(self.timed_control("127.0.8.1", "cfgadmin:own-3")[0], REFUSED)
        line = 'duvuve: login failed: user "admin" from 127.0.8.1 (7 in a row)'
        wait_for(lambda: line in self.logs(), timeout=30)
        self.assertIn(line, self.logs())

    def test_an_unknown_user_is_refused_as_slowly_as_a_known_one(self):
        # Each from an address of its own, so that no delay adds to it.
        known = min(self.timed_control("127.0.7.%d" % i, "cfganna:wrong")[1] for i in range(1, 6))
        unknown = min(self.timed_control("127.0.7.%d" % i, "cfgnobody:wrong")[1] for i in range(11, 16))
        # Both pay for a hash; a refusal without one takes a hundredth of it.
        self.assertGreater(unknown, known / 3, (known, unknown))

    def test_a_session_is_no_way_to_try_other_users_passwords(self):
        ses, reply = Client.logged_in(self.base + 81, "sesanna:" + ANNA_PW)
        self.addCleanup(ses.close)
        self.assertTrue(reply.startswith("ok "), reply)
        sid = ses.ask("create").split('"')[1]
        self.assertEqual(ses.ask('set_var sid="%s" key="user" value="admin"' % sid),
                         'err code="13" info="access denied"')
        self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, ADMIN_PW)), "ok")
        self.assertEqual(ses.ask('check sid="%s"' % sid), 'ok state="nouser" ')


if __name__ == "__main__":
    main()

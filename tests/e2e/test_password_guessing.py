"""Guessing passwords at a running jxsock: every service that checks a
password (the web log-in, SOAP, the LDAP bind, the control port and a
"ses" session check) counts the failures of one client address together,
and the answer to a failure waits longer the more there were; a good
log-in clears them.  Failures are logged with the user and the address,
never the password."""

import os
import re
import subprocess
import time

from jxharness import ProcessTestCase, main
from soaptools import call
from test_control import Client
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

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
        self.start_jxsock(settings=SETTINGS)
        self.wait_listening(self.base + 389, proc=self.proc)

    def timed(self, action):
        started = time.monotonic()
        result = action()
        return result, time.monotonic() - started

    def web_login(self, user, password):
        _, body = self.curl("/login")
        return self.curl("/login?JXSID=" + jxsid(body), "-d", "cur_page=" + hidden(body, "cur_page"), "-d",
                         "post_cookie=" + hidden(body, "post_cookie"), "--data-urlencode", "user=" + user,
                         "--data-urlencode", "pw=" + password)[1]

    def soap_login(self, password):
        answer = call(self.port, "devezerGetUserList", {"user": "admin", "pwd": password})
        return answer.fault["faultstring"].split("\n")[-1] if answer.fault else "ok"

    def ldap_bind(self, password):
        out = subprocess.run(["ldapsearch", "-x", "-H", "ldap://127.0.0.1:%d" % (self.base + 389), "-D",
                              "uid=anna,dc=contact", "-w", password, "-b", "dc=contact", "(cn=nobody)"],
                             capture_output=True, text=True, timeout=30)
        return out.returncode

    def control_login(self, password):
        c = Client(self.base + 81)
        self.addCleanup(c.close)
        return c.ask("cfganna:" + password)

    def test_failures_of_every_service_slow_the_address_down(self):
        ses = Client(self.base + 81)
        self.addCleanup(ses.close)
        self.assertTrue(ses.ask("sesanna:" + ANNA_PW).startswith("ok "))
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
            ("control", lambda: self.control_login(GUESSES[5]), 'err code="20" info="authentification failed"',
             2.8),
            ("web", lambda: b"error_box" in self.web_login("admin", GUESSES[6]), True, 2.8),
        ]
        for number, (service, attempt, refusal, least) in enumerate(steps, 1):
            result, took = self.timed(attempt)
            self.assertEqual(result, refusal, service)
            self.assertGreaterEqual(took, least, "failure %d (%s) answered after %.2f s" % (number, service, took))

        # The right password still gets in and clears the count.
        self.assertRegex(form_action(self.web_login("admin", ADMIN_PW)), r"^/menu\?JXSID=\d{32}$")
        self.assertEqual(self.soap_login(GUESSES[7]), "invalid login")

        log = self.output("jxsock")
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name != "jxsock.log":
                    with open(os.path.join(root, name), "rb") as f:
                        log += f.read().decode("latin-1")
        counts = [int(n) for n in re.findall(r"login failed: user \"[^\"]*\" from 127\.0\.0\.1 \((\d+) in a row\)", log)]
        self.assertEqual(counts, list(range(1, len(steps) + 1)) + [1])
        for service, user in (("wsx_login", "admin"), ("wsx_soap", "admin"), ("ldap", "uid=anna,dc=contact"),
                              ("jxinf", "anna"), ("duvuve", "anna")):
            self.assertIn('%s: login failed: user "%s" from 127.0.0.1' % (service, user), log)
        for guess in GUESSES:
            self.assertNotIn(guess, log)
        self.assertNotIn(ANNA_PW, log)
        self.assertNotIn(ADMIN_PW, log)

    def test_a_session_is_no_way_to_try_other_users_passwords(self):
        ses = Client(self.base + 81)
        self.addCleanup(ses.close)
        self.assertTrue(ses.ask("sesanna:" + ANNA_PW).startswith("ok "))
        sid = ses.ask("create").split('"')[1]
        self.assertEqual(ses.ask('set_var sid="%s" key="user" value="admin"' % sid),
                         'err code="13" info="access denied"')
        self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, ADMIN_PW)), "ok")
        self.assertEqual(ses.ask('check sid="%s"' % sid), 'ok state="nouser" ')


if __name__ == "__main__":
    main()

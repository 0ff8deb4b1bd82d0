"""The console of jxsock: on the terminal only with -S, always in
logs/console.log, each line on its own line; under a flood of SOAP requests
without a session lines of the same kind are counted, not each written,
while the lines of a logged-in client's calls are all there."""

import http.client
import os
import re
import shutil

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from soaptools import call, envelope
from test_control import Client
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

FLOOD = 200


STAMP = r"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: )?"
# Sources of console and debug-log lines; one never follows another's text
# on the same line.
SOURCES = ("pbxbtntp_load", "cfgp_read", "pbx_set_features", "jxcti", "wsx_soap", "smthttp", "Enabled")
RUN_ON = re.compile(r"\S(%s)[: ]" % "|".join(SOURCES))


class ConsoleRepeatsTest(ProcessTestCase, JxsockWebMixin):
    def run_calls(self):
        """Three SOAP calls and a CTI dial; their lines in logs/console.log."""
        sid = call(self.port, "devezerCreateSession", {"user": "admin", "pwd": ADMIN_PW}).result["sid"].value
        for _ in range(2):
            self.assertIsNone(call(self.port, "devezerGetUserList", {"sid": sid}).fault)
        cti, reply = Client.logged_in(self.base + 81, "ctiadmin:" + ADMIN_PW)
        self.addCleanup(cti.close)
        self.assertTrue(reply.startswith("ok "), reply)
        cti.ask('setup_req user="21" prefix="0" number="123"')
        path = os.path.join(self.workdir, "logs", "console.log")

        def captured():
            with open(path, encoding="latin-1") as f:
                return f.read()
        self.assertTrue(wait_for(lambda: "jxcti: cmd: setup_req" in captured() and
                                 captured().count("wsx_soap: method devezerGetUserList ") == 2, timeout=30),
                        captured()[-3000:])
        return captured()

    def test_terminal_shows_console_lines_only_with_S_each_on_its_own_line(self):
        os.makedirs(os.path.join(self.workdir, "logs"))
        self.start_jxsock(settings='[app]\n    contact = "1"\n')
        captured = self.run_calls()
        self.assertEqual(self.stop(self.proc), 0)
        terminal = self.output("jxsock")
        for text in ("wsx_soap: SOAP-Request", "wsx_soap: method", "jxcti: cmd:", "smthttp: listening on",
                     "Enabled SOAP"):
            self.assertIn(text, captured)
            self.assertNotIn(text, terminal)
        # What the terminal keeps: the banner, the first start's notice that
        # the users file's clear passwords were hashed (the file is the
        # operator's own), and the stop.
        self.assertEqual([re.sub("^" + STAMP, "", l) for l in terminal.splitlines()], ["jxsock - DE-Vezer communication server",
                                                 "Uses SQLite (public domain), xmlrpc-epi and expat (MIT licence).",
                                                 "var/users.xml: clear passwords replaced by their hashes",
                                                 "shutting down..."])

        self.start_jxsock(settings='[app]\n    contact = "1"\n', args=("-S",))
        self.run_calls()
        self.assertEqual(self.stop(self.proc), 0)
        lines = self.output("jxsock").splitlines()
        for pattern in (r"pbxbtntp_load: (failed )?var/buttons\.tpl$", r'jxcti: cmd: setup_req user="21"',
                        "wsx_soap: method devezerGetUserList"):
            self.assertTrue(any(re.match(STAMP + pattern, l) for l in lines), (pattern, lines))
        self.assertEqual([l for l in lines if RUN_ON.search(l)], [])

    def test_flood_without_session_writes_a_bounded_number_of_lines(self):
        # -S: the console to standard output.
        self.start_jxsock(settings='[app]\n    contact = "1"\n', args=("-S",))
        # Requests anyone can send: no session, a session nobody has, a
        # method nobody offers, a body that is no XML.
        bodies = [
            envelope("contactLookupByName", {"name": "x"}),
            envelope("devezerValidateSession", {"sid": "7" * 32}),
            envelope("noSuchMethod", {}),
            b"<not-soap",
        ]
        before = len(self.output("jxsock"))
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        for i in range(FLOOD):
            body = bodies[i % len(bodies)]
            conn.request("POST", "/soap", body=body, headers={
                "Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"x"', "Connection": "close"})
            answer = conn.getresponse()
            answer.read()
            conn.close()
            self.assertEqual(answer.status, 200)

        # A logged-in client's calls are each written, after the flood too.
        login = call(self.port, "devezerCreateSession", {"user": "anna", "pwd": ANNA_PW})
        sid = login.result["sid"].value
        for _ in range(2):
            self.assertIsNone(call(self.port, "devezerGetUserList", {"sid": sid}).fault)
        self.assertTrue(wait_for(
            lambda: self.output("jxsock").count("wsx_soap: method devezerGetUserList ") == 2, timeout=30),
            self.output("jxsock")[-3000:])

        lines = [l for l in self.output("jxsock")[before:].splitlines() if "wsx_soap" in l]
        # The first line of each kind, the log-in's and the two calls'; the
        # 600 lines of the flood are only counted.
        self.assertLessEqual(len(lines), 8, "\n".join(lines))
        self.assertEqual(sum("devezerGetUserList" in l for l in lines), 2)


class ConsoleCycleTest(ProcessTestCase, JxsockWebMixin):
    # A bound of 1 KiB, which a few calls pass.

    # cycle-how, cycle-arg and the line the console log says of the argument.
    CASES = (
        ("rename", "co%yy%mm%dd.log", None),
        # The old console stays in logs/, as every other log does.
        ("rename", "../co%yy%mm%dd.log", 'console capture: cycle-arg "../co%yy%mm%dd.log" leads out of the log '
                                         'directory; cycled as "co%yy%mm%dd.log" there'),
        ("delete", "co%yy%mm%dd.log", None),
    )

    def test_console_log_is_cycled_before_its_size_and_keeps_every_line(self):
        """Before a line would take the console log past console:cycle-size
        it is moved aside under its dated name (co<yymmdd>.log, then _000
        ...) in the log directory, or removed, and begun anew with that
        line: every line is in one of the files (with "delete", every line
        after the last cycle is in console.log), none lost."""
        logs = os.path.join(self.workdir, "logs")
        calls = 20

        def cycled(directory=logs):
            return sorted(n for n in os.listdir(directory) if re.fullmatch(r"co\d{6}\.log(_\d{3})?", n))

        def text(name):
            with open(os.path.join(logs, name), encoding="latin-1") as f:
                return f.read()

        def method_lines():
            return sum(text(n).count("wsx_soap: method devezerGetUserList ") for n in cycled() + ["console.log"])
        for how, arg, said in self.CASES:
            with self.subTest(how=how, arg=arg):
                shutil.rmtree(logs, ignore_errors=True)
                os.makedirs(logs)
                self.more_config = '[console]\n    cycle-size = "1"\n    cycle-how = "%s"\n    cycle-arg = "%s"\n' \
                    % (how, arg)
                self.start_jxsock(settings='[app]\n    contact = "1"\n')
                proc = self.proc
                self.addCleanup(self.stop, proc)
                sid = call(self.port, "devezerCreateSession", {"user": "admin", "pwd": ADMIN_PW}).result["sid"].value
                for _ in range(calls):
                    self.assertIsNone(call(self.port, "devezerGetUserList", {"sid": sid}).fault)
                if how == "delete":
                    # The last call's line is there, the file within its bound.
                    self.assertTrue(wait_for(lambda: "wsx_soap: method devezerGetUserList " in text("console.log"),
                                             timeout=60), text("console.log"))
                    self.assertEqual(cycled(), [])
                else:
                    self.assertTrue(wait_for(lambda: len(cycled()) >= 2 and method_lines() == calls, timeout=60),
                                    (cycled(), method_lines()))
                    self.assertEqual(cycled(self.workdir), [])
                for name in cycled():
                    self.assertLessEqual(os.path.getsize(os.path.join(logs, name)), 1024, name)
                    self.assertEqual(os.stat(os.path.join(logs, name)).st_mode & 0o777, 0o600, name)
                self.assertLessEqual(os.path.getsize(os.path.join(logs, "console.log")), 1024)
                self.assertEqual(os.stat(os.path.join(logs, "console.log")).st_mode & 0o777, 0o600)
                if said:
                    self.assertIn(said, text("console.log") + "".join(text(n) for n in cycled()))
                self.assertEqual(self.stop(proc), 0)

    def test_a_cycle_that_cannot_rename_keeps_every_line(self):
        """A cycle-arg in a directory the log directory does not hold is
        said at the start; each cycle that cannot rename says so, and every
        line stays in console.log."""
        logs = os.path.join(self.workdir, "logs")
        os.makedirs(logs, exist_ok=True)
        calls = 20
        self.more_config = '[console]\n    cycle-size = "1"\n    cycle-arg = "sub/co%yy%mm%dd.log"\n'
        self.start_jxsock(settings='[app]\n    contact = "1"\n')
        path = os.path.join(logs, "console.log")

        def console():
            with open(path, encoding="latin-1") as f:
                return f.read()
        sid = call(self.port, "devezerCreateSession", {"user": "admin", "pwd": ADMIN_PW}).result["sid"].value
        for _ in range(calls):
            self.assertIsNone(call(self.port, "devezerGetUserList", {"sid": sid}).fault)
        self.assertTrue(wait_for(lambda: console().count("wsx_soap: method devezerGetUserList ") == calls,
                                 timeout=60), console())
        self.assertRegex(console(), r'console capture: cycle-arg "sub/co%yy%mm%dd\.log" names the directory '
                                    r'(\./)?logs/sub, which does not exist; until it does, the console log keeps '
                                    r'its lines past its bound')
        self.assertRegex(console(), r"console capture: cannot rename (\./)?logs/console\.log to (\./)?logs/sub/"
                                    r"co\d{6}\.log: No such file or directory; its lines stay in it")
        self.assertEqual([n for n in os.listdir(logs) if re.fullmatch(r"co\d{6}\.log(_\d{3})?", n)], [])
        self.assertEqual(self.stop(self.proc), 0)


if __name__ == "__main__":
    main()

"""A web session given its user and password over the control port ("ses"
set_var) and used before its first "check", door by door: a web page, an
RPC call and a SOAP call each wait for the log-in gate's check of the
password and are served, and the later check answers valid; uses at once
share one check; a wrong password is refused at every use and logged once.
One jxsock serves the whole table."""

import os
import re
import threading
import time
import unittest
import urllib.parse
from dataclasses import dataclass
from typing import Callable

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from soaptools import Answer, envelope
from test_login_gate import BUSY, OK, REFUSED, LineClient, http_connection, http_status
from test_password_guessing import SETTINGS
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action

# How often a use answered "busy" is tried again, as the clients do.
BUSY_TRIES = 20


def page(t, source, sid):
    conn = http_connection(t.port, source)
    try:
        conn.request("GET", "/settings?JXSID=" + sid)
        reply = conn.getresponse()
        body = reply.read()
    finally:
        conn.close()
    action = form_action(body) or ""
    if reply.status == 200 and action.startswith("/settings"):
        return OK
    if reply.status == 200 and action == "/login":
        return REFUSED  # forwarded to the log-in
    return http_status(reply.status) if reply.status != 200 else "page %r" % body[:200]


def rpc(t, source, sid):
    conn = http_connection(t.port, source)
    try:
        conn.request("GET", "/rpc?" + urllib.parse.urlencode({"action": "echo_test", "JXSID": sid}))
        reply = conn.getresponse()
        body = reply.read()
    finally:
        conn.close()
    if reply.status == 200 and b"<jx_user>anna</jx_user>" in body:
        return OK
    if re.fullmatch(rb"<error>\n<code>\d+</code>\n</error>", body):
        return REFUSED
    return http_status(reply.status) if reply.status != 200 else body.decode("latin-1")


def soap(t, source, sid):
    conn = http_connection(t.port, source)
    try:
        conn.request("POST", "/soap", body=envelope("devezerGetUserList", {"sid": sid}),
                     headers={"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"devezerGetUserList"'})
        reply = conn.getresponse()
        answer = Answer(reply.status, reply.read())
    finally:
        conn.close()
    if answer.status != 200:
        # A SOAP client is told busy by the fault alone: a bare status is none.
        return "HTTP %d" % answer.status
    if not answer.fault:
        return OK if "anna" in answer.result.value else repr(answer.result.value)
    text = answer.fault["faultstring"].split("\n")[-1]
    return {"invalid login": REFUSED, "server busy": BUSY}.get(text, text)


@dataclass
class Door:
    name: str
    use: Callable  # (test, source address, sid) -> OK, REFUSED, BUSY or what else came
    # What the session's check answers after a refused use: the web
    # applications log a session without user out.
    after_refusal: str


DOORS = [
    Door("web page", page, "invalid"),
    Door("RPC call", rpc, "invalid"),
    Door("SOAP call", soap, "nouser"),
]


def source(prop, number):
    """A loopback address of its own for each door and property."""
    return "127.%d.%d.9" % (60 + prop, number + 1)


class _Processes(JxsockWebMixin, ProcessTestCase):
    """The server the table's tests share, started once for the file."""

    def start_all(self):
        self.setUp()
        self.start_jxsock(settings=SETTINGS)
        self.wait_listening(self.base + 81, proc=self.proc)

    def log_texts(self):
        """The console and each log file jxsock wrote, one text each."""
        texts = [self.output("jxsock")]
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name != "jxsock.log":
                    with open(os.path.join(root, name), "rb") as f:
                        texts.append(f.read().decode("latin-1"))
        return texts

    def logs(self):
        return "".join(self.log_texts())

    def stop_all(self):
        self.stop(self.proc)
        console = self.output("jxsock")
        stopped = self.doCleanups()
        for bad in ("Sanitizer", "runtime error"):
            assert bad not in console, "sanitizer report:\n" + console[max(0, console.index(bad) - 2000):][:6000]
        assert stopped, "the server did not stop cleanly"


class SessionPendingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.processes = _Processes()
        try:
            cls.processes.again_on_another_base(cls.processes.start_all)
        except BaseException:
            cls.processes.doCleanups()
            raise
        cls.base, cls.port = cls.processes.base, cls.processes.port

    @classmethod
    def tearDownClass(cls):
        cls.processes.stop_all()

    def logs(self):
        return self.processes.logs()

    def session(self, address, password):
        """A session of anna's, made and given its password over the control
        port by the administrator; (control connection, sid)."""
        c = LineClient(self.base + 81, address)
        self.addCleanup(c.close)
        self.assertTrue(c.ask("sesadmin:" + ADMIN_PW).startswith("ok "))
        sid = c.ask("create").split('"')[1]
        self.assertEqual(c.ask('set_var sid="%s" key="user" value="anna"' % sid), "ok")
        self.assertEqual(c.ask('set_var sid="%s" key="password" value="%s"' % (sid, password)), "ok")
        return c, sid

    def use(self, door, address, sid):
        for _ in range(BUSY_TRIES):
            verdict = door.use(self, address, sid)
            if verdict != BUSY:
                return verdict
            time.sleep(0.2)
        return verdict

    def check(self, c, sid):
        return c.ask('check sid="%s"' % sid)

    def failures(self):
        # The console's lines are also kept in logs/console.log: each place
        # holds a failure once.
        return max(len(re.findall(r'login failed: user "anna" from ', text))
                   for text in self.processes.log_texts())

    def settle_log(self, address):
        """Waits until a failure of the gate caused after everything before
        it is in the log: the lines come out in the event thread's order."""
        c = LineClient(self.base + 81, address)
        try:
            self.assertEqual(c.ask("ctlmarker:Not-The-Password").split(" ")[0], "err")
        finally:
            c.close()
        wait_for(lambda: 'user "marker" from %s' % address in self.logs(), timeout=20)

    # ------------------------------------------------------------ properties

    def test_a_use_before_the_check_is_served(self):
        for number, door in enumerate(DOORS):
            with self.subTest(door=door.name):
                c, sid = self.session(source(1, number), ANNA_PW)
                self.assertEqual(self.use(door, source(1, number), sid), OK)
                self.assertEqual(self.use(door, source(1, number), sid), OK)
                self.assertEqual(self.check(c, sid), 'ok state="valid" ')
                self.assertEqual(c.ask('get_right sid="%s" right="admin"' % sid), 'ok value="" ')
        self.assertNotIn(ANNA_PW, self.logs())

    def test_a_wrong_password_is_refused_at_every_use_and_logged_once(self):
        for number, door in enumerate(DOORS):
            with self.subTest(door=door.name):
                self.settle_log(source(2, 10 + number))
                before = self.failures()
                guess = "Wrong-Pending-%d" % number
                c, sid = self.session(source(2, number), guess)
                for _ in range(3):
                    self.assertEqual(self.use(door, source(2, number), sid), REFUSED)
                self.assertEqual(self.check(c, sid), 'ok state="%s" ' % door.after_refusal)
                self.settle_log(source(2, 20 + number))
                self.assertEqual(self.failures() - before, 1)
                self.assertNotIn(guess, self.logs())

    def test_uses_at_once_share_one_check(self):
        # Every door three times and the session's check, all at once, as a
        # client opens its pages and calls right after handing the password in.
        for prop, password, verdict, states in ((3, ANNA_PW, OK, ["valid"]),
                                                (4, "Wrong-At-Once", REFUSED, ["nouser", "invalid"])):
            with self.subTest(password=verdict):
                self.settle_log(source(prop, 30))
                before = self.failures()
                c, sid = self.session(source(prop, 0), password)
                got = {}
                start = threading.Barrier(len(DOORS) * 3 + 1)

                def run(key, door, address):
                    start.wait(30)
                    got[key] = self.use(door, address, sid)

                threads = [threading.Thread(target=run, args=((door.name, k), door, source(prop, 1 + k)))
                           for door in DOORS for k in range(3)]
                for thread in threads:
                    thread.start()
                start.wait(30)
                reply = self.check(c, sid)
                for thread in threads:
                    thread.join(60)
                self.assertIn(reply, ['ok state="%s" ' % state for state in states])
                self.assertEqual(got, {(door.name, k): verdict for door in DOORS for k in range(3)})
                self.settle_log(source(prop, 31))
                self.assertEqual(self.failures() - before, 0 if verdict == OK else 1)


if __name__ == "__main__":
    main()

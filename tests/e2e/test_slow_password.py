"""Password checks against a slow hash: the hash runs off the server's
event thread, so other clients are served while an LDAP bind, a "ses"
session check, an FTP log-in or a SOAP call's log-in waits for it, and a
password that matched once is not hashed again, on any connection (a
different password is)."""

import crypt
import os
import select
import socket
import subprocess
import time
from unittest import mock

import webapps
from jxharness import ProcessTestCase, again_while_busy, main
from mediatools import cpu_seconds
from soaptools import Answer, envelope
from test_control import Client, busy
from webapps import JxsockWebMixin

SETTINGS = """[app]
    contact = "1"
[path]
    files = "files"
[variant]
    ldap = "1"
[contact]
    ldap = "1"
"""

BERT_PW = "Bert-Slow-Pw3"
# Many rounds: one check takes a noticeable time.
BERT_HASH = crypt.crypt(BERT_PW, "$6$rounds=1500000$ldapslow$")
# Slower still: a check that outlasts the control port's log-in deadline.
CARL_PW = "Carl-Slower-Pw4"
CARL_HASH = crypt.crypt(CARL_PW, "$6$rounds=4000000$ctlslow$")
# A password that matched once is confirmed without a hash: each service
# below checks one that has not, under a hash (a salt) of its own.
SLOW = {name: crypt.crypt(BERT_PW, "$6$rounds=1500000$%s$" % name) for name in ("dora", "emil", "fritz", "ftp")}
USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>
  <user><name>bert</name><password_hash>%s</password_hash>%%s</user>
  <user><name>carl</name><password_hash>%s</password_hash></user>
%s</users>
""" % (webapps.ADMIN_PW, BERT_HASH, CARL_HASH,
       "".join("  <user><name>%s</name><password_hash>%s</password_hash></user>\n" % (name, SLOW[name])
               for name in ("dora", "emil", "fritz")))
DN = "uid=bert,dc=contact"
# How long a client waits for a check's answer: the password workers run
# below the event thread's priority, so beside a busy machine one of these
# hashes takes a minute or more.
ANSWER_WAIT = 600
FTP_USERS = """[bert]
    password = "%s"
    access = "*"
""" % SLOW["ftp"]


def ber(tag, content):
    assert len(content) < 128
    return bytes([tag, len(content)]) + content


def bind_request(message_id, dn, password):
    op = ber(0x02, b"\x03") + ber(0x04, dn.encode()) + ber(0x80, password.encode())
    return ber(0x30, ber(0x02, bytes([message_id])) + ber(0x60, op))


def read_bind_result(sock):
    """The result code of one bind response."""
    data = b""
    while len(data) < 2 or len(data) < 2 + data[1]:
        chunk = sock.recv(1024)
        if not chunk:
            raise AssertionError("connection closed")
        data += chunk
    at = data.index(b"\x61")
    code = data.index(b"\x0a\x01", at)
    return data[code + 2]


class SlowPasswordTest(JxsockWebMixin, ProcessTestCase):
    more_config = """[jxsock]
    ftp-dir = "ftproot"
[ftp]
    enabled = "1"
[control]
    login-timeout = "1"
"""

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.workdir, "ftproot"))
        with open(os.path.join(self.workdir, "ftpusers.aut"), "w") as f:
            f.write(FTP_USERS)
        with mock.patch.object(webapps, "USERS", USERS):
            self.start_jxsock(settings=SETTINGS)
        with open(os.path.join(self.workdir, "webpages", "plain.txt"), "w") as f:
            f.write("plain\n")
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 21, proc=self.proc)

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.base + 389), timeout=ANSWER_WAIT)
        self.addCleanup(sock.close)
        return sock

    def timed_bind(self, sock, message_id, password):
        started = time.monotonic()
        sock.sendall(bind_request(message_id, DN, password))
        code = read_bind_result(sock)
        return code, time.monotonic() - started

    def start_bind(self):
        sock = self.connect()
        sock.sendall(bind_request(1, DN, BERT_PW))
        return sock, lambda: read_bind_result(sock), 0

    def start_ses_check(self):
        # The administrator names the session's user: the check is dora's.
        ses, reply = Client.logged_in(self.base + 81, "sesadmin:" + webapps.ADMIN_PW, timeout=ANSWER_WAIT)
        self.addCleanup(ses.close)
        self.assertTrue(reply.startswith("ok "), reply)
        sid = ses.ask("create").split('"')[1]
        self.assertEqual(ses.ask('set_var sid="%s" key="user" value="dora"' % sid), "ok")
        self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, BERT_PW)), "ok")
        ses.send('check sid="%s"' % sid)
        return ses.sock, ses.line, 'ok state="valid" '

    def start_ftp_login(self):
        sock = socket.create_connection(("127.0.0.1", self.base + 21), timeout=ANSWER_WAIT)
        self.addCleanup(sock.close)
        reader = sock.makefile("rb")
        self.addCleanup(reader.close)
        self.assertTrue(reader.readline().startswith(b"220"))
        sock.sendall(b"USER bert\r\n")
        self.assertTrue(reader.readline().startswith(b"331"))
        sock.sendall(b"PASS %s\r\n" % BERT_PW.encode())
        return sock, lambda: reader.readline()[:3], b"230"

    def start_soap(self, method, want, user):
        """A SOAP call with the user's name and password; its answer is the
        named result member's value, or the fault's text."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_WAIT)
        self.addCleanup(sock.close)
        body = envelope(method, {"user": user, "pwd": BERT_PW})
        sock.sendall(b"POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))

        def answer():
            data = b""
            while chunk := sock.recv(65536):
                data += chunk
            head, _, content = data.partition(b"\r\n\r\n")
            got = Answer(int(head.split()[1]), content)
            if got.fault:
                return got.fault["faultstring"]
            return got.result[want].value if want in got.result else got.result.value

        return sock, answer

    def start_soap_call(self):
        sock, answer = self.start_soap("devezerGetUserList", "", "emil")
        return sock, lambda: "emil" in answer(), True

    def start_soap_session(self):
        sock, answer = self.start_soap("devezerCreateSession", "valid", "fritz")
        return sock, answer, True

    def test_other_clients_are_served_while_a_password_is_hashed(self):
        # A wrong password, so that bert's right one is still to be hashed.
        code, hash_time = self.timed_bind(self.connect(), 1, "Wrong-Pw")
        self.assertEqual(code, 49)
        self.assertGreater(hash_time, 0.2, "the hash should take a while")
        for service, start in (("ldap", self.start_bind), ("ses", self.start_ses_check),
                               ("ftp", self.start_ftp_login), ("soap", self.start_soap_call),
                               ("soap session", self.start_soap_session)):
            with self.subTest(service=service):
                sock, answer, want = start()
                started = time.monotonic()
                out = subprocess.run(["curl", "-s", "--max-time", "20", self.url("/plain.txt")],
                                     capture_output=True, timeout=30)
                served = time.monotonic() - started
                self.assertEqual(out.stdout, b"plain\n")
                # The file came while the check was still out: had the event
                # thread hashed, the answer would have been there first.  How
                # long the file took proves nothing more, and load stretches it.
                pending, _, _ = select.select([sock], [], [], 0)
                self.assertFalse(pending, "the file came before the password was checked (%.2f s)" % served)
                self.assertEqual(answer(), want)

    def test_a_log_in_line_in_time_is_answered_however_long_its_check_takes(self):
        # The log-in deadline (a second here) is the client's to meet: the
        # line is in at once, and the server's own hashing, longer than the
        # deadline, must not cost the client its connection.
        started = time.monotonic()
        c, reply = Client.logged_in(self.base + 81, "sescarl:" + CARL_PW, timeout=ANSWER_WAIT)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertGreater(time.monotonic() - started, 1.0, "the check should outlast the deadline")
        # A connection that sends no log-in line still goes at the deadline.
        silent = socket.create_connection(("127.0.0.1", self.base + 81), timeout=30)
        self.addCleanup(silent.close)
        self.assertEqual(silent.recv(16), b"")

    def test_a_client_that_stops_sending_after_its_log_in_gets_the_answer(self):
        # Some clients and scripts shut their side down once the request is
        # sent: the connection is still open, and the answer is theirs.
        # Each door checks a password no check confirmed before, so that
        # every one of them waits for a hash of its own.  (LDAP and FTP end
        # a connection whose input ends, whatever waits: a client's close
        # looks the same to them.)
        def web():
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_WAIT)
            self.addCleanup(sock.close)
            sock.sendall(b"GET /login?USER=dora&PWD=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % BERT_PW.encode())
            return sock, lambda: sock.makefile("rb").readline().split()[1], {b"200", b"302", b"303"}

        def soap():
            sock, answer = self.start_soap("devezerGetUserList", "", "emil")
            return sock, lambda: "emil" in answer(), {True}

        def ses():
            sock, answer, want = self.start_ses_check()
            return sock, answer, {want}

        for door, start in (("web", web), ("soap", soap), ("ses", ses)):
            with self.subTest(door=door):
                sock, answer, want = start()
                sock.shutdown(socket.SHUT_WR)
                self.assertIn(answer(), want)

    def test_a_control_client_that_stops_sending_gets_its_answer(self):
        # The log-in line, or a session's check, then the end of the
        # client's sending: the check runs (a hash no check confirmed before;
        # the log-in's outlasts its deadline) and its answer, a right
        # password's or a wrong one's after its delay, is the client's; then
        # the connection ends.
        def log_in(line):
            def attempt():
                c = Client(self.base + 81, ANSWER_WAIT)
                self.addCleanup(c.close)
                c.send(line)
                c.sock.shutdown(socket.SHUT_WR)
                return c, c.line()
            return again_while_busy(attempt, lambda answer: busy(answer[1]))

        def session_check(user, password):
            ses, reply = Client.logged_in(self.base + 81, "sesadmin:" + webapps.ADMIN_PW, timeout=ANSWER_WAIT)
            self.addCleanup(ses.close)
            self.assertTrue(reply.startswith("ok "), reply)
            sid = ses.ask("create").split('"')[1]
            self.assertEqual(ses.ask('set_var sid="%s" key="user" value="%s"' % (sid, user)), "ok")
            self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, password)), "ok")
            ses.send('check sid="%s"' % sid)
            ses.sock.shutdown(socket.SHUT_WR)
            return ses, ses.line()

        cases = [
            # (what, its start, the answer begins)
            ("log-in", lambda: log_in("sescarl:" + CARL_PW), "ok "),
            ("wrong log-in", lambda: log_in("sesfritz:Wrong-Fritz-Pw"), 'err code="20" '),
            ("session", lambda: session_check("emil", BERT_PW), 'ok state="valid" '),
            ("wrong session", lambda: session_check("dora", "Wrong-Dora-Pw"), 'ok state="nouser" '),
        ]
        for what, start, want in cases:
            with self.subTest(what=what):
                c, reply = start()
                self.assertTrue(reply.startswith(want), reply)
                self.assertTrue(c.closed())

    def bind_work(self, sock, message_id, password):
        """The result of a bind and the server's CPU seconds meanwhile: the
        work a hash costs, which load does not stretch as it does time."""
        before = cpu_seconds(self.proc.pid)
        code, _ = self.timed_bind(sock, message_id, password)
        return code, cpu_seconds(self.proc.pid) - before

    def test_a_right_password_is_hashed_once(self):
        sock = self.connect()
        code, _ = self.bind_work(sock, 1, BERT_PW)
        self.assertEqual(code, 0)
        # Bert's address is known now: his later checks are hashed in the
        # trusted lane; a wrong password there is the hash to measure against.
        code, first = self.bind_work(sock, 2, "First-Wrong-Pw")
        self.assertEqual(code, 49)
        cases = [
            # (password, result code, hashed again)
            (BERT_PW, 0, False),
            (BERT_PW, 0, False),
            ("Wrong-Pw", 49, True),
            (BERT_PW, 0, False),  # confirmed by what the server remembers
            (BERT_PW, 0, False),
        ]
        # One line parts the binds that hash from those that do not: each
        # hash costs about the same CPU, a kept bind next to none.
        split = first / 4
        for number, (password, want, hashed) in enumerate(cases, start=3):
            with self.subTest(number=number, password=password):
                code, work = self.bind_work(sock, number, password)
                self.assertEqual(code, want)
                if hashed:
                    self.assertGreater(work, split)
                else:
                    self.assertLess(work, split)
        # A new connection too; another password is hashed.
        code, work = self.bind_work(self.connect(), 1, BERT_PW)
        self.assertEqual(code, 0)
        self.assertLess(work, split)
        code, work = self.bind_work(self.connect(), 1, "Other-Wrong-Pw")
        self.assertEqual(code, 49)
        self.assertGreater(work, split)


if __name__ == "__main__":
    main()

"""What a log-in waiting for its password check holds stays within the
bounds: SOAP calls whose password waits keep their bodies within the bound
of bodies held (beyond it they are told the server is busy), and an LDAP
client that streams behind a bind being checked is disconnected instead of
buffered.  Peak memory figures go to standard error for the record."""
import os
import socket
import sys
import threading
import time
from unittest import mock

import webapps
from jxharness import ProcessTestCase, main
from soaptools import Answer, envelope
from test_slow_password import DN, SETTINGS, USERS, bind_request
from webapps import JxsockWebMixin

# The users of the slow hashes: each check takes a second or more, so the
# calls below all wait at once.
SLOW_USERS = ["bert", "carl", "dora", "emil", "fritz"]
# A body just under the SOAP bound (4 MiB).
BODY_BYTES = 4 * 1024 * 1024 - 4096
# How many such calls at once (more for the record: JX_BOUNDS_SOAP_CALLS).
CALLS = int(os.environ.get("JX_BOUNDS_SOAP_CALLS", "24"))


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class LoginBoundsTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        with mock.patch.object(webapps, "USERS", USERS):
            self.start_jxsock(settings=SETTINGS)
        self.wait_listening(self.base + 389, proc=self.proc)

    def soap_call(self, source, user, results):
        body = envelope("devezerGetUserList", {"user": user, "pwd": "Wrong-Pw9", "data": ""})
        body = body.replace(b"<data", b"<pad>" + b"p" * (BODY_BYTES - len(body) - 11) + b"</pad><data", 1)
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=120, source_address=(source, 0)) as s:
                s.sendall(b"POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                          b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
            head, _, content = data.partition(b"\r\n\r\n")
            got = Answer(int(head.split()[1]), content)
            results.append(got.fault["faultstring"].rsplit("\n", 1)[-1] if got.fault else "answered")
        except OSError as e:
            results.append("error: %s" % e)

    def test_soap_bodies_waiting_for_their_check_stay_within_the_bound(self):
        before = peak_kib(self.proc.pid)
        results = []
        threads = [threading.Thread(target=self.soap_call, args=("127.6.%d.%d" % (i // 250, 1 + i % 250),
                                                                 SLOW_USERS[i % 5], results))
                   for i in range(CALLS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        after = peak_kib(self.proc.pid)
        print("%d wrong-password SOAP calls of %d bytes: %r; peak resident %d -> %d MiB" %
              (CALLS, BODY_BYTES, {r: results.count(r) for r in set(results)}, before // 1024, after // 1024),
              file=sys.stderr)
        self.assertEqual(len(results), CALLS)
        self.assertLessEqual(set(results), {"invalid login", "server busy"})
        # At most the bound's worth (32 MiB: 8 bodies) wait at once.
        self.assertGreaterEqual(results.count("server busy"), CALLS - 8 - 4)
        self.assertGreater(results.count("invalid login"), 0)

    def test_a_stream_behind_a_bind_being_checked_is_disconnected(self):
        before = peak_kib(self.proc.pid)
        closed = []

        def stream():
            with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60) as s:
                s.sendall(bind_request(1, DN, "Wrong-Pw9"))  # bert's slow hash
                sent = 0
                chunk = b"\x30" * 65536
                try:
                    while sent < 64 * 1024 * 1024:
                        s.sendall(chunk)
                        sent += len(chunk)
                except OSError:
                    pass
                closed.append(sent)

        threads = [threading.Thread(target=stream) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        after = peak_kib(self.proc.pid)
        print("8 LDAP streams behind a bind: sent %r bytes before the close; peak resident %d -> %d MiB" %
              (closed, before // 1024, after // 1024), file=sys.stderr)
        self.assertEqual(len(closed), 8)
        # Closed long before 64 MiB each: the server read at most a message
        # ahead, plus what the sockets' buffers took.
        for sent in closed:
            self.assertLess(sent, 32 * 1024 * 1024)
        # The server is still there and answers.
        with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60) as s:
            s.sendall(bind_request(1, DN, "Wrong-Pw9"))
            self.assertTrue(s.recv(64))


if __name__ == "__main__":
    main()

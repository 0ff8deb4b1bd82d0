"""A log-in with a large unread tail behind it: a web log-in with 240 KB of
pipelined requests, a SOAP call with 4 MiB more, a control log-in line with
240 KB of lines.  While its password waits for the (slow) check, the
connection may hold one request's worth ahead, no more: beyond it the
connection is closed and its check dropped unrun, so a flood that stops
leaves nothing to hash.  A client that sends one small request ahead is
served it after its log-in's answer."""

import socket
import sys
import time
from unittest import mock

import webapps
from jxharness import ProcessTestCase, main
from mediatools import wait_for
from soaptools import envelope
from test_slow_password import BERT_PW, SETTINGS, USERS

# The users of the slow hashes: each check takes a second or more, so the
# checks of a flood wait in the queue long after its clients are gone.
SLOW_USERS = [b"bert", b"dora", b"emil", b"fritz"]
FLOOD = 12
TAIL = 240 * 1024


def web_login(user, n):
    return b"GET /login?USER=%s&PWD=wrong-%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (user, n)


def web_tail():
    request = b"GET /lib/none.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    return request * (TAIL // len(request))


def soap_login(user, n):
    body = envelope("devezerGetUserList", {"user": user.decode(), "pwd": "wrong-%d" % n, "data": ""})
    return (b"POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
            b"Content-Length: %d\r\n\r\n%s" % (len(body), body))


def control_login(user, n):
    return b"cfg%s:wrong-%d\n" % (user, n)


def statuses(data):
    """Status codes of the responses in the bytes, read by Content-length."""
    codes = []
    while data.startswith(b"HTTP/1.1 "):
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        codes.append(int(lines[0].split()[1]))
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        data = rest[length:]
    return codes


class LoginTailsTest(webapps.JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        with mock.patch.object(webapps, "USERS", USERS):
            self.start_jxsock(settings=SETTINGS, args=("-S",))
        self.wait_listening(self.base + 81, proc=self.proc)

    def failures_logged(self):
        return self.output("jxsock").count("login failed")

    def wait_quiet(self):
        """Waits until no failure was logged for three seconds; the count."""
        last = [self.failures_logged(), time.monotonic()]

        def quiet():
            now = self.failures_logged()
            if now != last[0]:
                last[:] = [now, time.monotonic()]
            return time.monotonic() - last[1] >= 3

        self.assertTrue(wait_for(quiet, timeout=120))
        return last[0]

    def flood(self, net, port, login, tail):
        """FLOOD connections, each from an address of its own, send a wrong
        log-in of a slow user and then as much of the tail as the sockets
        take; then all of them go.  The failures logged since."""
        before = self.wait_quiet()
        sockets = []
        for n in range(FLOOD):
            s = socket.create_connection(("127.0.0.1", port), timeout=30,
                                         source_address=("127.7.%d.%d" % (net, n + 1), 0))
            sockets.append(s)
            s.sendall(login(SLOW_USERS[n % len(SLOW_USERS)], n))
            s.setblocking(False)
            sent = 0
            deadline = time.monotonic() + 2
            while sent < len(tail) and time.monotonic() < deadline:
                try:
                    sent += s.send(tail[sent:sent + 65536])
                except BlockingIOError:
                    time.sleep(0.01)
                except OSError:
                    break  # closed by the server: it will not read on
        for s in sockets:
            s.close()
        after = self.wait_quiet() - before
        return after

    def test_a_flood_with_large_tails_leaves_no_check_behind(self):
        cases = [
            ("web", self.port, web_login, web_tail()),
            ("SOAP", self.port, soap_login, b"x" * (4 * 1024 * 1024)),
            ("control", self.base + 81, control_login, (b"y" * 127 + b"\n") * (TAIL // 128)),
        ]
        for net, (door, port, login, tail) in enumerate(cases):
            with self.subTest(door=door):
                logged = self.flood(net, port, login, tail)
                print("%s: %d log-ins with a tail of %d bytes: %d failures logged" % (door, FLOOD, len(tail), logged),
                      file=sys.stderr)
                # At most the checks the two password workers took in the
                # moment before their connections were closed; without the
                # bound every one of them is hashed once the tail is read.
                self.assertLessEqual(logged, 4)
        self.assertIsNone(self.proc.poll())

    def test_one_request_ahead_of_a_waiting_log_in_is_served_after_it(self):
        # The web: the slow check of a wrong password, and a request sent
        # while it waits.
        with socket.create_connection(("127.0.0.1", self.port), timeout=60,
                                      source_address=("127.7.250.1", 0)) as s:
            s.sendall(web_login(b"bert", 0))
            time.sleep(0.3)
            s.sendall(b"GET /images/pixel.gif HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        self.assertEqual(statuses(data), [200, 200], data[:300])
        # The control port: bert's right password is checked slowly; a line
        # sent meanwhile is answered once he is in.
        with socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                      source_address=("127.7.250.2", 0)) as s:
            s.sendall(b"cfgbert:%s\n" % BERT_PW.encode())
            time.sleep(0.3)
            s.sendall(b"logout\n")
            lines = s.makefile("rb")
            self.assertTrue(lines.readline().startswith(b"ok "))
            self.assertEqual(lines.readline(), b"ok\n")


if __name__ == "__main__":
    main()

"""Request bodies on their way to a web application: the application may
refuse a body at its header (here the test application "wsx_echo" with a
bound of 300,000 bytes of bodies held), and is then answered before any of
the body is sent, the body dropped as it comes; bodies read into memory or
spooled to a file reach the application whole, and a request pipelined
behind either is served after it."""

import os
import select
import socket
from unittest import mock

from httptools import HttpHostTestCase
from mediatools import wait_for
from test_login_tails import statuses
from test_web_doors_bodies import expect_post, read_head, request_head, status_of

PAGE = b"pipelined page"
BOUND = 300000


def post(path, length, extra=b""):
    return (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Length: %d\r\n%s\r\n" % (path.encode(), length, extra))


def read_all(sock):
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def read_response(sock):
    """One response, read by its Content-length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


class HttpBodiesTest(HttpHostTestCase):
    def setUp(self):
        super().setUp()
        self.write("webpages/a.txt", PAGE)
        self.write("cgi-bin/count.sh", "#!/bin/sh\necho 'Content-Type: text/plain'\necho\nwc -c\n", 0o755)
        self.write("cgi-bin/secret.sh", "#!/bin/sh\necho 'Content-Type: text/plain'\necho\nwc -c\n", 0o755)
        self.write("jxweb.aut", "[/cgi-bin/secret.sh]\nrealm=Secret\nalice=wonderland\n"
                   "[/up]\nrealm=Uploads\nhttp-update=1\nalice=wonderland\n"
                   "[/lan]\nall=*\nhttp-update=1\nwebmask=10.*\n")
        os.makedirs(self.path("webpages", "up"))
        with mock.patch.dict(os.environ, {"WSX_ECHO_BODIES_MOST": str(BOUND)}):
            self.start_host("server:temp-dir=" + self.path("temp"), "security:filename=" + self.path("jxweb.aut"))

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.addCleanup(s.close)
        return s

    def test_a_body_beyond_the_applications_bound_is_answered_at_its_header(self):
        # Two bodies of 200,000 bytes, each header with a little of its body:
        # the first the server reads is taken and counts from its header
        # on, the other is answered at once, its body not sent yet.
        pair = [self.connect(), self.connect()]
        for s in pair:
            s.sendall(post("/echo/pair", 200000, b"Connection: close\r\n") + b"h" * 1000)
        ready, _, _ = select.select(pair, [], [], 30)
        self.assertEqual(len(ready), 1)
        refused = ready[0]
        held = pair[1] if refused is pair[0] else pair[0]
        answer = read_response(refused)
        self.assertEqual(statuses(answer), [200], answer[:200])
        self.assertTrue(answer.endswith(b"\r\n\r\nbusy"), answer[-200:])
        self.assertIn(b"Connection: Close", answer)
        # What the refused client still sends is dropped, not kept: the
        # connection ends once the client has closed its side.
        try:
            refused.sendall(b"r" * (2 * 1024 * 1024))
            refused.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.assertEqual(read_all(refused), b"")
        # The body taken goes on and reaches the application whole.
        held.sendall(b"h" * 199000)
        answer = read_all(held)
        self.assertEqual(statuses(answer), [200])
        self.assertIn(b"body=file:" + b"h" * 200000 + b"\n", answer)
        # Once its connection has ended its bytes no longer count: a body as
        # large as the bound is taken.
        again = self.connect()
        again.sendall(post("/echo/again", BOUND) + b"a" * BOUND)
        self.assertIn(b"body=file:" + b"a" * BOUND, read_response(again))
        # A body alone beyond the bound is refused however little is held.
        too_big = self.connect()
        too_big.sendall(post("/echo/big", BOUND + 1))
        self.assertTrue(read_response(too_big).endswith(b"busy"))

    def test_a_client_that_expects_100_continue_is_answered_before_its_body(self):
        alice = b"Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n"  # alice:wonderland
        # path, body length, more header lines, interim answer expected, final status
        cases = [
            ("/echo/small", 5000, b"", True, 200),
            ("/echo/spooled", 200000, b"", True, 200),
            ("/cgi-bin/count.sh", 70000, b"", True, 200),
            ("/cgi-bin/secret.sh", 70000, alice, True, 200),
            # Refused at the header, before the body: a static page takes
            # none, a protected place asks for a password first.
            ("/a.txt", 100, b"", False, 400),
            ("/cgi-bin/secret.sh", 70000, b"", False, 401),
        ]
        for path, length, extra, interim, status in cases:
            with self.subTest(path=path, status=status):
                got = expect_post(self.connect(), path, b"b" * length, content_type=b"text/plain", extra=extra)
                self.assertEqual(got[:2], (interim, status), got[2][:300])
                if status == 200 and path.startswith("/cgi-bin"):
                    # The program's input is the body and the server's line feed.
                    self.assertEqual(int(got[2]), length + 1)
        # Refused at the header, nothing of the body sent: beyond the
        # application's bound of bodies held, and beyond the server's bound.
        s = self.connect()
        s.sendall(request_head("/cgi-bin/secret.sh", 70000, content_type=b"text/plain"))
        head, _ = read_head(s)
        self.assertIn(b'WWW-authenticate: Basic realm="Secret"', head)
        for path, length, status in [("/echo/big", BOUND + 1, 200), ("/a.txt", 1 << 40, 413)]:
            with self.subTest(path=path, length=length):
                s = self.connect()
                s.sendall(request_head(path, length, content_type=b"text/plain"))
                head, _ = read_head(s)
                self.assertEqual(status_of(head), status, head)

    def test_a_body_refused_at_its_header_is_answered_and_logged_as_without_one(self):
        # Each request is sent twice: without a body (read and answered as
        # any), and with "Expect: 100-continue" and a body, which gets the
        # same answer at its header, no "100 Continue", none of it read;
        # both answers are in the access log (and the refusals in the
        # error log) once the host is known.
        cases = [
            # method, path, status, logged
            (b"POST", "/a.txt", 400, True),  # a plain file takes no body
            (b"POST", "/nosuch.txt", 400, True),  # nor a missing one
            (b"POST", "/cgi-bin/secret.sh", 401, True),
            (b"POST", "/cgi-bin/nosuch.sh", 404, True),
            (b"PUT", "/up/new.txt", 401, True),  # an update without a password
            (b"PUT", "/a.txt", 403, True),  # a place that takes no update
            (b"PUT", "/lan/new.txt", 403, True),  # the web mask does not let this address in
            (b"PUT", "/cgi-bin/count.sh", 400, True),  # no update of a program
            (b"POST", "/a%00b.txt", 400, True),  # refused with its request line: under the default host
        ]
        for method, path, status, _ in cases:
            with self.subTest(method=method, path=path):
                s = self.connect()
                s.sendall(b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                          % (method, path.encode()))
                self.assertEqual(status_of(read_head(s)[0]), status)
                got = expect_post(self.connect(), path, b"b" * 70000, content_type=b"text/plain", method=method)
                self.assertEqual(got[:2], (False, status), got[2][:300])
        # Beyond the server's bound: 413 at the header, logged too.
        s = self.connect()
        s.sendall(request_head("/echo/huge", 1 << 40, content_type=b"text/plain"))
        self.assertEqual(status_of(read_head(s)[0]), 413)

        def lines(name):
            path = self.path("logs", name)
            if not os.path.exists(path):
                return ""
            with open(path, encoding="latin-1") as f:
                return f.read()

        def logged(text, method, path, status):
            return text.count('"%s %s HTTP/1.1" %d ' % (method.decode(), path, status))

        expected = [(m, p, st, 2 if log else 0) for m, p, st, log in cases] + [(b"POST", "/echo/huge", 413, 1)]
        wait_for(lambda: all(logged(lines(log), *case[:3]) >= case[3] for case in expected if case[2] != 401
                             for log in ("access.log", "errors.log")), timeout=60)
        for log in ("access.log", "errors.log"):
            text = lines(log)
            for method, path, status, count in expected:
                # The error log takes no 401.
                want = 0 if log == "errors.log" and status == 401 else count
                with self.subTest(log=log, method=method, path=path):
                    self.assertEqual(logged(text, method, path, status), want, text[-2000:])

    def test_requests_pipelined_behind_bodies_are_served_after_them(self):
        cases = [("in memory", 5000), ("spooled to a file", 200000)]
        for name, length in cases:
            with self.subTest(body=name):
                s = self.connect()
                body = bytes((i * 7) % 251 for i in range(length))
                s.sendall(post("/echo/first", length) + body + b"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Connection: close\r\n\r\n")
                data = read_all(s)
                self.assertEqual(statuses(data), [200, 200], data[:200])
                self.assertTrue(data.endswith(b"\r\n\r\n" + PAGE), data[-100:])
                echoed = b"body=file:" if length > 131072 else b"body="
                self.assertIn(echoed + body[:1000], data)
        # A body that outgrows the application's bound alone is refused, and
        # the request behind it is never read as a request of its own.
        s = self.connect()
        s.sendall(post("/echo/big", BOUND + 10) + b"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(statuses(read_all(s)), [200])


if __name__ == "__main__":
    from jxharness import main
    main()

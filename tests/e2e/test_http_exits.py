"""How a web connection ends: an error answer to a client that goes on
sending still arrives (the connection drains, never resets); a body that
comes too slowly is answered 408 and logged; request lines the server
refuses are logged as they were received."""

import socket
import time

from httptools import HttpHostTestCase
from jxharness import main
from mediatools import wait_for

PAGE = b"hello world 0123456789"
BEHIND = b"x" * 10000  # what the client sends after its request


def read_answer(sock):
    """What the server sends until it closes; None when the connection was
    reset under it."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return None
        if not chunk:
            return data
        data += chunk


def status_of(answer):
    first = answer.split(b"\r\n", 1)[0].split()
    return int(first[1]) if len(first) > 1 else 0


class HttpExitsTest(HttpHostTestCase):
    def setUp(self):
        super().setUp()
        self.write("webpages/a.txt", PAGE)
        self.write("webpages/docs/index.htm", "<p>docs</p>")
        self.write("webpages/private/a.htm", "<p>private</p>")
        self.write("webpages/lan/a.htm", "<p>lan</p>")
        self.write("cgi-bin/count.sh", "#!/bin/sh\necho 'Content-Type: text/plain'\necho\nwc -c\n", 0o755)
        self.write("jxweb.aut", "[/private]\nrealm=Private\nalice=wonderland\n"
                   "[/lan]\nall=*\nwebmask=10.*\n")
        # The idle time-out long, the body's grace short: only the body's
        # rate ends a slow body.
        self.start_host("server:timeout=30", "server:body-grace=1", "server:body-min-rate=500",
                        "server:temp-dir=" + self.path("temp"), "security:filename=" + self.path("jxweb.aut"),
                        'accesslog:format=$(status) "$(request)"')

    def send(self, data, timeout=30):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        self.addCleanup(sock.close)
        sock.sendall(data)
        return sock

    def access_lines(self, count):
        access = self.path("logs", "access.log")
        lines = []

        def enough():
            nonlocal lines
            try:
                with open(access, encoding="latin-1") as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                return False
            return len(lines) >= count
        wait_for(enough, timeout=30)
        return lines

    def test_error_answers_to_a_client_still_sending_arrive_whole(self):
        cases = [
            # request, status
            (b"GET /missing.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
            (b"GET /private/a.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 401),
            (b"GET /lan/a.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 403),
            (b"PUT /docs/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 403),
            (b"GET /a%00b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400),
        ]
        for request, status in cases:
            for attempt in range(5):
                answer = read_answer(self.send(request + BEHIND))
                self.assertIsNotNone(answer, "%r #%d: the connection was reset" % (request, attempt))
                self.assertEqual(status_of(answer), status, request)
                head, _, body = answer.partition(b"\r\n\r\n")
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        self.assertEqual(len(body), int(line.split(b":")[1]), request)
        status, _, body = self.curl("/a.txt")
        self.assertEqual((status, body), (200, PAGE))

    def test_a_body_that_comes_too_slowly_is_answered_408_and_logged(self):
        head = (b"POST /cgi-bin/count.sh HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                b"Content-Length: 100000\r\n\r\n")
        # Nothing of the body after its grace; a little, then nothing (below
        # the rate); a trickle below the rate.
        cases = [("silent", b"", 0), ("stalled", b"a" * 100, 0), ("trickled", b"a" * 10, 20)]
        for name, first, trickles in cases:
            sock = self.send(head + first)
            try:
                for _ in range(trickles):
                    sock.sendall(b"b")
                    time.sleep(0.2)
            except (BrokenPipeError, ConnectionResetError):
                pass
            answer = read_answer(sock)
            self.assertIsNotNone(answer, name)
            self.assertEqual(status_of(answer), 408, (name, answer[:200]))
        lines = self.access_lines(len(cases))
        self.assertEqual(lines.count('408 "POST /cgi-bin/count.sh HTTP/1.1"'), len(cases), lines)

    def test_refused_request_lines_are_logged_as_received(self):
        cases = [
            # request line, logged
            (b"GET /a%00b HTTP/1.1", '400 "GET /a%00b HTTP/1.1"'),
            (b"GET /a\rb HTTP/1.1", '400 "GET /a%0Db HTTP/1.1"'),
            (b"GET /a.txt\rX HTTP/1.1", '400 "GET /a.txt%0DX HTTP/1.1"'),
        ]
        for line, _ in cases:
            answer = read_answer(self.send(line + b"\r\nHost: x\r\n\r\n"))
            self.assertEqual(status_of(answer), 400, line)
        lines = self.access_lines(len(cases))
        self.assertEqual(lines, [logged for _, logged in cases])


if __name__ == "__main__":
    main()

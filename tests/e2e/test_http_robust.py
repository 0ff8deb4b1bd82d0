"""The HTTP agent against hostile and broken clients: raw requests that other
parsers read differently, absurd ranges, encoded traversal, slow and
vanishing clients, clients that go on sending after their request was
refused.  After each attack the server still serves a plain GET."""

import os
import signal
import socket
import threading
import time
import unittest

from httptools import HttpHostTestCase, open_descriptors, reset_burst, tcp_sockets
from mediatools import wait_for

PAGE = b"hello world 0123456789"
MIB = 1 << 20
BIG = bytes((i * 13 + 5) % 256 for i in range(100000))
BURSTS = 3  # of 300 connections reset at once

PASSWORDS = """
[/upload]
http-update=1
alice=wonderland
"""
ALICE = "Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n"  # alice:wonderland


class HttpRobustTest(HttpHostTestCase):
    def setUp(self):
        super().setUp()
        self.write("webpages/a.txt", PAGE)
        self.write("webpages/big.bin", BIG)
        self.write("webpages/docs/index.htm", "<p>docs</p>")
        self.write("webpages/upload/u.txt", "UUU")
        self.write("secret.txt", "TOP-SECRET")
        self.write("jxweb.aut", PASSWORDS)
        os.symlink(self.path("secret.txt"), self.path("webpages", "upload", "out.txt"))
        self.start_host("server:timeout=2", "server:temp-dir=" + self.path("temp"),
                        "security:filename=" + self.path("jxweb.aut"))

    def exchange(self, request, timeout=10, half_close=True):
        """Sends the bytes, half-closes (unless told not to), and reads until
        the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as sock:
            sock.sendall(request)
            if half_close:
                sock.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                try:
                    chunk = sock.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                data += chunk
                if len(data) > 4 * len(BIG):
                    break  # far more than any answer here should be
        return data

    @staticmethod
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
            data = rest[length:] if not lines[0].startswith("HTTP/1.1 206") else b""
        return codes

    def assert_serving(self):
        status, _, body = self.curl("/a.txt")
        self.assertEqual((status, body), (200, PAGE))
        self.assertIsNone(self.proc.poll())

    def test_request_shapes(self):
        # Each request is answered with exactly these statuses; anything the
        # server reads differently from a proxy in front of it is refused, so
        # no second request hides in a body.
        smuggled = b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
        cases = [
            (b"POST /a.txt HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
             [400]),
            (b"GET /a.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, [501]),
            (b"GET /a.txt HTTP/1.1\r\nContent-Length : 34\r\n\r\n" + smuggled, [400]),
            (b"GET /a.txt HTTP/1.1\r\nX: y\r\n Content-Length: 34\r\n\r\n" + smuggled, [400]),
            (b"GET /a.txt HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 34\r\n\r\n" + smuggled, [400]),
            (b"GET /a.txt HTTP/1.1\r\nContent-Length: -1\r\n\r\n", [400]),
            (b"GET /a.txt HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", [400]),
            (b"GET /a.txt HTTP/1.1\r\nX: a\x00b\r\n\r\n", [400]),
            (b"GET /a.txt\x00.htm HTTP/1.1\r\n\r\n", [400]),
            (b"GET /docs HTTP/1.1\r\nHost: a\rSet-Cookie: x=1\r\n\r\n", [400]),
            (b"GET /docs HTTP/1.1\r\nHost: " + b"h" * 300 + b"\r\n\r\n", [400]),
            # Pipelined in one segment: three answers in order.
            (b"GET /a.txt HTTP/1.1\r\n\r\nGET /a.txt HTTP/1.1\r\n\r\nGET /nope HTTP/1.1\r\n\r\n", [200, 200, 404]),
            (b"get /a.txt HTTP/1.1\r\n\r\n", [200]),
            (b"GET /a.txt\r\n\r\n", [200]),
            (b"GET /a.txt HTTP/1.1\nNoColon\n\n", [200]),
            (b"BREW /a.txt HTTP/1.1\r\n\r\n", [501]),
            (b"\r\n\r\n\r\n", []),
            (b"GET /a.txt HTTP/1.1\r\nIf-Modified-Since: garbage 99:99\r\n\r\n", [200]),
            (b"GET /a.txt HTTP/1.1\r\nAuthorization: Basic !!!!\r\n\r\n", [200]),
            (b"GET /a.txt HTTP/1.1\r\nAuthorization: Basic YWJj\r\n\r\n", [200]),
        ]
        for request, expected in cases:
            data = self.exchange(request)
            self.assertEqual(self.statuses(data), expected, request[:80])
        self.assert_serving()

    def test_paths_stay_inside_the_root(self):
        for path in ["/%252e%252e/secret.txt", "/%c0%ae%c0%ae/secret.txt", "/docs/%2e%2e/%2e%2e/secret.txt",
                     "/..%2fsecret.txt", "/cgi-bin/../../secret.txt", "/cgi-bin/%2e%2e%2f%2e%2e%2fsecret.txt",
                     "/upload/out.txt", "http://x/../secret.txt", "/a.txt%00.htm"]:
            data = self.exchange(("GET %s HTTP/1.1\r\n\r\n" % path).encode())
            self.assertNotIn(b"TOP-SECRET", data, path)
            self.assertIn(self.statuses(data)[0], (400, 403, 404), path)
        # Updates, authorised, that name a target outside their directory,
        # also with escaped separators and dots: refused.
        refused = (400, 403, 404)
        for method, headers, expected in [
                ("PUT", "Content-Location: ../../secret.txt\r\n", refused),
                ("PUT", "Content-Location: %2e%2e/%2e%2e/secret.txt\r\n", refused),
                ("MOVE", "Destination: http://x/../secret.txt\r\n", refused),
                ("PUT", "Content-Location: out.txt\r\n", refused),
                ("COPY", "Destination: /upload/..%2f..%2fsecret.txt\r\n", refused)]:
            # A client that closes its side is gone to the log-in gate, which
            # drops its password check: these stay open for the answer.
            request = "%s /upload/u.txt HTTP/1.1\r\nConnection: close\r\n%s%sContent-Length: 4\r\n\r\nEVIL" % (
                method, ALICE, headers)
            data = self.exchange(request.encode(), half_close=False)
            self.assertIn(self.statuses(data)[0], expected, headers)
        self.assertEqual(sorted(os.listdir(self.path("webpages", "upload"))),
                         ["out.txt", "u.txt"])
        self.assertEqual(sorted(os.listdir(self.workdir)),
                         sorted(["webpages", "temp", "logs", "cgi-bin", "secret.txt", "jxweb.aut"] +
                                [n for n in os.listdir(self.workdir) if n.endswith((".out", ".err", ".log"))]))
        self.assertEqual(self.read("secret.txt"), b"TOP-SECRET")
        self.assertEqual(self.read("webpages/upload/u.txt"), b"UUU")
        self.assert_serving()

    def test_absurd_ranges(self):
        cases = [
            ("bytes=-0", 416, None),
            ("bytes=5-2", 200, PAGE),
            ("bytes=99999999999999999999-", 200, PAGE),
            ("bytes=999999999999999999-", 416, None),
            ("bytes=0-999999999999999999", 206, PAGE),
            ("bytes=-999999999999999999", 206, PAGE),
            ("bytes=2-4", 206, PAGE[2:5]),
        ]
        for spec, expected, body in cases:
            status, _, got = self.curl("/a.txt", "-H", "Range: " + spec)
            self.assertEqual(status, expected, spec)
            if body is not None:
                self.assertEqual(got, body, spec)
        # A long list of whole-file ranges is ignored: the file goes once.
        spec = "bytes=" + ",".join(["0-"] * 2000)
        data = self.exchange(("GET /big.bin HTTP/1.1\r\nRange: %s\r\n\r\n" % spec).encode())
        self.assertEqual(self.statuses(data), [200])
        self.assertLess(len(data), len(BIG) + 1000)
        self.assertTrue(data.endswith(BIG))
        self.assert_serving()

    def test_long_host_and_url_give_an_intact_redirect(self):
        deep = "/" + "/".join(["d" * 200] * 5)  # with the host, a Location line of over 1200 bytes
        os.makedirs(self.root + deep)
        host = "h" * 250
        data = self.exchange(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (deep, host)).encode())
        head, sep, _ = data.partition(b"\r\n\r\n")
        self.assertEqual(sep, b"\r\n\r\n")
        self.assertIn(("\r\nLocation: http://%s:%d%s/" % (host, self.port, deep)).encode(), head + b"\r\n")
        self.assertEqual(self.statuses(data), [302])

    def test_request_split_byte_by_byte(self):
        request = b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for byte in request:
                sock.sendall(bytes([byte]))
                time.sleep(0.005)
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(self.statuses(data), [200])
        self.assertTrue(data.endswith(PAGE))

    def test_slow_header_is_cut_off(self):
        # A byte now and then, each within the timeout, does not keep the
        # connection past the timeout for the whole header.
        request = b"GET /a.txt HTTP/1.1\r\nX-Slow: " + b"s" * 100
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            started = time.monotonic()
            closed = None
            for byte in request:
                try:
                    sock.sendall(bytes([byte]))
                    time.sleep(0.5)
                    sock.setblocking(False)
                    try:
                        if sock.recv(100) == b"":
                            closed = time.monotonic() - started
                            break
                    except BlockingIOError:
                        pass
                    finally:
                        sock.setblocking(True)
                except (BrokenPipeError, ConnectionResetError):
                    closed = time.monotonic() - started
                    break
                if time.monotonic() - started > 8:
                    break
        self.assertIsNotNone(closed)
        self.assertLess(closed, 5)
        self.assert_serving()

    def test_many_connections_opened_and_dropped(self):
        # Bursts of connections reset at once (half requests, silent ones and
        # downloads of a large file, each reset as its answer begins): every
        # one is closed with its file, and the server holds the descriptors
        # it held before.  A download reset before its file's first step
        # must still end its transfer.
        self.write("webpages/large.bin", b"L" * (4 * MIB))
        status, _, body = self.curl("/large.bin")
        self.assertEqual((status, len(body)), (200, 4 * MIB))
        self.assert_serving()
        pid = self.proc.pid
        before = open_descriptors(pid)
        for burst in range(BURSTS):
            begun = reset_burst(self.port, "/large.bin")
            self.assert_serving()
            # Each dropped connection needs a turn of its thread to be
            # noticed: generous for a loaded machine (the fault kept them
            # for good).
            back = wait_for(lambda: open_descriptors(pid) <= before, 90)
            held = (open_descriptors(pid) - before, open_descriptors(pid, "large.bin"))
            self.assertTrue(back, "burst %d (%d downloads begun): %d descriptors more, %d of the file"
                            % (burst, begun, *held))
            self.assertEqual(held[1], 0)
        self.assertNotIn("is not accepted", self.output("http_host"))

    def server_end(self, sock):
        """The socket inode of the server's end of the connection, once the
        server has accepted it (an end not accepted has inode 0)."""
        def find():
            for row in tcp_sockets("sport = :%d and dport = :%d" % (self.port, sock.getsockname()[1])):
                if row.inode != "0":
                    return row.inode
            return None

        found = []
        self.assertTrue(wait_for(lambda: found.append(find()) or found[-1], 10))
        return found[-1]

    def server_holds(self, inode):
        """Whether the server still has a descriptor of the socket."""
        fds = "/proc/%d/fd" % self.proc.pid
        try:
            names = os.listdir(fds)
        except FileNotFoundError:
            return False
        for name in names:
            try:
                if os.readlink(os.path.join(fds, name)) == "socket:[%s]" % inode:
                    return True
            except FileNotFoundError:
                pass
        return False

    @staticmethod
    def read_to_end(sock):
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk

    def refused_while_sending(self, head, how):
        """Sends the head of a request the server refuses before reading it
        whole, then the rest of it: "at once" (1 MiB, the answer read only
        once the server has closed), "trickled" (1 KiB each 0.2 s after the
        answer) or "flooded" (as fast as the server takes it).  Returns the
        answer (None: the connection was reset under it), the seconds from
        the answer (at once: the last send) until the server closed, and the
        bytes sent after it."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(head)
            end = self.server_end(sock)
            sent, started = 0, time.monotonic()
            try:
                if how == "at once":
                    sock.sendall(b"x" * MIB)
                    sent = MIB
                    started = time.monotonic()  # the server has all but the last bytes
                    self.assertTrue(wait_for(lambda: not self.server_holds(end), 15))
                    closed = time.monotonic()
                    return self.read_to_end(sock), closed - started, sent
                # The server half-closes: the answer ends while the client sends.
                answer = self.read_to_end(sock)
                started = time.monotonic()
                try:
                    while self.server_holds(end) and time.monotonic() - started < 15:
                        block = MIB if how == "flooded" else 1024
                        sock.sendall(b"x" * block)
                        sent += block
                        if how == "trickled":
                            time.sleep(0.2)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.assertTrue(wait_for(lambda: not self.server_holds(end), 15))
                return answer, time.monotonic() - started, sent
            except (BrokenPipeError, ConnectionResetError):
                return None, time.monotonic() - started, sent

    def test_refused_before_read_whole_the_answer_arrives_and_the_server_closes(self):
        # An answer written before the request is in (its body or header too
        # large) once went with an immediate close: the unread input made the
        # kernel reset the connection, and the client lost the answer.  The
        # server half-closes, drops what still comes and closes when no input
        # came for 2 s, after 5 s at most, or after 16 MiB.  Load stretches
        # what the client measures, so the rules are told apart by bytes
        # and by one close against another, not by bounds on seconds.
        post = b"POST /a.txt HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (1 << 30)
        header = b"GET /a.txt HTTP/1.1\r\nX-Long: " + b"h" * 40000
        cases = [
            # head, how the rest comes, status
            (post, "at once", 413),
            (header, "at once", 431),
            (post, "trickled", 413),
            (post, "flooded", 413),
        ]
        closed = {}
        for head, how, status in cases:
            answer, closed[status, how], sent = self.refused_while_sending(head, how)
            print("%d %s: closed after %.2f s, %d bytes sent" % (status, how, closed[status, how], sent))
            self.assertIsNotNone(answer, "%d %s: the connection was reset" % (status, how))
            self.assertEqual(self.statuses(answer), [status], how)
            self.assertIn(b"connection: close", answer.lower())
            if how == "at once":
                # The server's 2 s without input start after its last read,
                # which comes after the client's last send.
                self.assertGreaterEqual(closed[status, how], 1.5, "%d %s" % (status, how))
            if how == "flooded":
                # Ended by the 16 MiB: what the two socket buffers held on
                # top, no more (a flood until the 5 s most sends far more).
                self.assertGreaterEqual(sent, 16 * MIB)
                self.assertLess(sent, 40 * MIB)
        # Input that keeps coming holds the connection until its most, well
        # past the 2 s without input that end a client gone quiet.
        most = closed[413, "trickled"]
        for key in ((413, "at once"), (431, "at once")):
            self.assertLess(closed[key], 0.8 * most, "%s closed after %.2f s, the trickled one after %.2f s"
                            % (key, closed[key], most))
        self.assert_serving()

    def test_a_lingering_connection_ends_with_the_server(self):
        # A client that keeps sending keeps a lingering connection until its
        # most, 5 s from when the server refused the request.  The stop must
        # not wait for that: the server is gone before the linger could have
        # ended by itself (its clock starts after the head was sent, on the
        # same monotonic clock as the test's).
        linger_most = 5.0
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sent = time.monotonic()
            sock.sendall(b"POST /a.txt HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n" + b"x" * 1000)
            end = self.server_end(sock)
            self.assertEqual(self.statuses(self.read_to_end(sock)), [413])
            self.assertTrue(self.server_holds(end))
            done = threading.Event()

            def trickle():
                # Well within the linger's 2 s idle limit, so only its most
                # or the stop can end it.
                try:
                    while not done.wait(0.2):
                        sock.sendall(b"x")
                except OSError:
                    pass

            sender = threading.Thread(target=trickle)
            sender.start()
            try:
                self.proc.send_signal(signal.SIGTERM)
                self.assertTrue(wait_for(lambda: self.proc.poll() is not None, 60))
                gone = time.monotonic()
            finally:
                done.set()
                sender.join()
            self.assertEqual(self.proc.returncode, 0)
            self.assertLess(gone, sent + linger_most,
                            "the stop waited for the linger: the server ended %.2f s after the head" % (gone - sent))


if __name__ == "__main__":
    unittest.main()

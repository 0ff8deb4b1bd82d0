"""The HTTP agent serving files: real curl and raw sockets against the test
host, which runs the kernel with the HTTP agent on a port base of its own."""

import email.utils
import os
import socket
import subprocess
import threading
import time
import unittest

from jxharness import ANSWER_DEADLINE, ProcessTestCase
from mediatools import wait_for

FILE_BYTES = bytes((i * 7 + 3) % 256 for i in range(1000))
MTIME = 1000000000  # 2001-09-09 01:46:40 GMT


class HttpStaticTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.workdir, "webpages")
        os.makedirs(os.path.join(self.root, "docs"))
        os.makedirs(os.path.join(self.root, "list"))
        os.makedirs(os.path.join(self.workdir, "temp"))
        os.makedirs(os.path.join(self.workdir, "logs"))
        self.write("data.bin", FILE_BYTES)
        os.utime(os.path.join(self.root, "data.bin"), (MTIME, MTIME))
        self.write("docs/index.htm", b"<p>docs index</p>")
        self.write("list/<b>&x.txt", b"x")
        self.write("list/plain.txt", b"plain")
        with open(os.path.join(self.workdir, "secret.txt"), "wb") as f:
            f.write(b"TOP-SECRET")
        os.symlink(os.path.join(self.workdir, "secret.txt"), os.path.join(self.root, "link.txt"))
        self.base = self.port_base()
        self.port = self.base + 80
        self.proc = self.start([self.binary("tests/e2e/hosts/http_host"), "-b", str(self.base), "-r", self.root,
                                "-s", "server:max-post=4096", "-s", "security:dirlist=1"])
        self.wait_listening(self.port, proc=self.proc)

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def curl(self, *args):
        """(status, headers dict with lower-case names, body bytes, stderr)."""
        out = subprocess.run(["curl", "-s", "-S", "-D", "-", "--max-time", str(ANSWER_DEADLINE), *args],
                             capture_output=True, timeout=ANSWER_DEADLINE + 10)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else 0
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return status, headers, body, out.stderr.decode("latin-1")

    def raw(self, request, sock=None):
        """Sends raw bytes and reads one response (header and Content-length body)."""
        own = sock is None
        if own:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE)
        try:
            sock.sendall(request)
            return self.read_response(sock)
        finally:
            if own:
                sock.close()

    def read_response(self, sock, head_request=False):
        """One response; bytes after it stay kept for the socket's next call."""
        pending = self.__dict__.setdefault("_pending", {})
        data = pending.pop(sock.fileno(), b"")
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = 0 if head_request else int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        pending[sock.fileno()] = body[length:]
        status = int(lines[0].split()[1]) if lines[0].startswith("HTTP/") else 0
        return status, headers, body[:length]

    def assert_serving(self):
        status, _, body, _ = self.curl(self.url("/data.bin"))
        self.assertEqual(status, 200)
        self.assertEqual(body, FILE_BYTES)

    def test_file_with_length_and_type(self):
        status, headers, body, _ = self.curl(self.url("/data.bin"))
        self.assertEqual(status, 200)
        self.assertEqual(body, FILE_BYTES)
        self.assertEqual(headers["content-length"], "1000")
        self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertEqual(email.utils.parsedate_to_datetime(headers["last-modified"]).timestamp(), MTIME)
        # HEAD: the same header, no body.
        with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as sock:
            sock.sendall(b"HEAD /data.bin HTTP/1.1\r\n\r\nGET /docs/ HTTP/1.1\r\n\r\n")
            status, headers, _ = self.read_response(sock, head_request=True)
            self.assertEqual((status, headers["content-length"]), (200, "1000"))
            # The next response follows at once: the HEAD had no body.
            status, _, body = self.read_response(sock)
            self.assertEqual((status, body), (200, b"<p>docs index</p>"))

    def test_directory_redirect_default_page_and_listing(self):
        status, headers, body, _ = self.curl(self.url("/docs"))
        self.assertEqual(status, 302)
        self.assertEqual(headers["location"], "http://127.0.0.1:%d/docs/" % self.port)
        self.assertEqual(headers["content-length"], "0")
        status, _, body, _ = self.curl(self.url("/docs/"))
        self.assertEqual((status, body), (200, b"<p>docs index</p>"))
        status, headers, body, _ = self.curl(self.url("/list/"))
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html")
        self.assertIn(b'<A HREF="/list/%3Cb%3E%26x.txt">&lt;b&gt;&amp;x.txt</A>', body)
        self.assertIn(b'<A HREF="/list/plain.txt">plain.txt</A>', body)
        self.assertNotIn(b"<b>", body)
        # The listing's file went with the request.
        wait_for(lambda: not os.listdir(os.path.join(self.workdir, "temp")))
        self.assertEqual(os.listdir(os.path.join(self.workdir, "temp")), [])

    def test_not_found_page(self):
        status, headers, body, _ = self.curl(self.url("/missing.htm"))
        self.assertEqual(status, 404)
        self.assertEqual(headers["connection"], "Close")
        self.assertEqual(body, b"<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 404: Not found\r\n"
                               b"</H2></BODY></HTML>")
        self.assertEqual(int(headers["content-length"]), len(body))

    def test_if_modified_since(self):
        cases = [(MTIME, 304), (MTIME + 3600, 304), (MTIME - 3600, 200)]
        for when, expect in cases:
            date = email.utils.formatdate(when, usegmt=True)
            status, headers, body, _ = self.curl("-H", "If-Modified-Since: " + date, self.url("/data.bin"))
            self.assertEqual(status, expect, date)
            if expect == 304:
                self.assertEqual(body, b"")

    def test_ranges(self):
        cases = [("100-199", 100, 199), ("-10", 990, 999), ("995-", 995, 999), ("0-0", 0, 0), ("900-5000", 900, 999)]
        for spec, start, end in cases:
            status, headers, body, _ = self.curl("-r", spec, self.url("/data.bin"))
            self.assertEqual(status, 206, spec)
            self.assertEqual(headers["content-range"], "bytes %d-%d/1000" % (start, end), spec)
            self.assertEqual(int(headers["content-length"]), end - start + 1, spec)
            self.assertEqual(body, FILE_BYTES[start:end + 1], spec)
        status, headers, _, _ = self.curl("-r", "1000-", self.url("/data.bin"))
        self.assertEqual(status, 416)
        self.assertEqual(headers["content-range"], "bytes */1000")
        # Two ranges: multipart with a length that matches what arrives.
        status, headers, body, _ = self.curl("-r", "0-9,20-29", self.url("/data.bin"))
        self.assertEqual(status, 206)
        self.assertTrue(headers["content-type"].startswith("multipart/byteranges; boundary="))
        self.assertEqual(int(headers["content-length"]), len(body))
        self.assertIn(b"Content-range: bytes 20-29/1000\r\n\r\n" + FILE_BYTES[20:30], body)
        self.assertTrue(body.endswith(b"--\r\n"))

    def test_keep_alive_reuses_connection(self):
        status, _, _, err = self.curl("-v", self.url("/data.bin"), "-o", "/dev/null", self.url("/docs/"),
                                      "-o", "/dev/null")
        self.assertIn("Re-using existing connection", err)
        self.assertEqual(err.count("Connected to"), 1)
        # Two requests sent at once on one socket are both answered in order.
        with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as sock:
            sock.sendall(b"GET /docs/index.htm HTTP/1.1\r\nHost: x\r\n\r\n"
                         b"GET /data.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            first = self.read_response(sock)
            second = self.read_response(sock)
            self.assertEqual((first[0], first[2]), (200, b"<p>docs index</p>"))
            self.assertEqual((second[0], second[2]), (200, FILE_BYTES))
            self.assertEqual(second[1]["connection"], "Keep-alive")
        # "Connection: close" is honoured.
        status, headers, _ = self.raw(b"GET /data.bin HTTP/1.1\r\nConnection: close\r\n\r\n")
        self.assertEqual((status, headers["connection"]), (200, "Close"))

    def test_file_sizes_on_one_connection(self):
        # Small files go out with the header, larger ones by transfer; sizes
        # around the bound of one write, mixed on one kept-alive connection,
        # each arrive whole and nothing of one response runs into the next.
        sizes = [0, 1, 4000, 65000, 65400, 65535, 65536, 300000]
        for size in sizes:
            self.write("size%d.bin" % size, bytes((i * 13 + size) % 251 for i in range(size)))
        with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as sock:
            for size in sizes + list(reversed(sizes)):
                sock.sendall(b"GET /size%d.bin HTTP/1.1\r\nHost: x\r\n\r\n" % size)
                status, headers, body = self.read_response(sock)
                self.assertEqual((status, headers["content-length"]), (200, str(size)), size)
                self.assertEqual(body, bytes((i * 13 + size) % 251 for i in range(size)), size)
                sock.sendall(b"HEAD /data.bin HTTP/1.1\r\nHost: x\r\n\r\n")
                status, headers, _ = self.read_response(sock, head_request=True)
                self.assertEqual((status, headers["content-length"]), (200, "1000"))
        self.assert_serving()

    def test_changed_file_is_served_anew(self):
        # Small files are served from memory while they are unchanged: a
        # rewrite of the same size, a file put in its place and a file made
        # unreadable are each seen by the next request.
        path = os.path.join(self.root, "changing.txt")
        self.write("changing.txt", b"first version")
        for _ in range(2):
            self.assertEqual(self.curl(self.url("/changing.txt"))[2], b"first version")
        self.write("changing.txt", b"other content")
        self.assertEqual(self.curl(self.url("/changing.txt"))[2], b"other content")
        with open(path + ".new", "wb") as f:
            f.write(b"third content")
        os.rename(path + ".new", path)
        self.assertEqual(self.curl(self.url("/changing.txt"))[2], b"third content")
        os.chmod(path, 0)
        if os.geteuid() != 0:  # root reads it anyway
            status, _, body, _ = self.curl(self.url("/changing.txt"))
            self.assertNotEqual(body, b"third content")
        os.chmod(path, 0o644)
        os.remove(path)
        self.assertEqual(self.curl(self.url("/changing.txt"))[0], 404)
        self.assert_serving()

    def test_traversal_refused(self):
        for path in ["/../secret.txt", "/docs/../../secret.txt", "/%2e%2e/secret.txt", "/docs/..%2f..%2fsecret.txt",
                     "/..%5csecret.txt", "/%2E%2E%2Fsecret.txt", "/link.txt"]:
            status, _, body, _ = self.curl("--path-as-is", self.url(path))
            self.assertIn(status, (400, 403, 404), path)
            self.assertNotIn(b"TOP-SECRET", body, path)
            status, _, body = self.raw(("GET %s HTTP/1.0\r\n\r\n" % path).encode())
            self.assertIn(status, (400, 403, 404), path)
            self.assertNotIn(b"TOP-SECRET", body, path)
        self.assert_serving()

    def test_links_swapped_into_the_root_serve_nothing_outside(self):
        """A file and a directory flipped between their own and a link out of
        the root while a client pipelines requests for them: no byte from
        outside is served; links that stay inside are served."""
        marker = b"OUTSIDE-THE-ROOT-7f3a."
        outside = os.path.join(self.workdir, "outside")
        os.makedirs(os.path.join(outside, "d"))
        race = os.path.join(self.root, "race")
        os.makedirs(os.path.join(race, "d"))
        # A small file goes out with its header, a large one by the transfer.
        sizes = {"f.txt": 900, "big.bin": 300000}
        for name, size in sizes.items():
            for where in (outside, os.path.join(outside, "d")):
                with open(os.path.join(where, name), "wb") as f:
                    f.write((marker * (size // len(marker) + 1))[:size])
            for where in (race, os.path.join(race, "d")):
                with open(os.path.join(where, name), "wb") as f:
                    f.write(b"i" * size)
        os.symlink(os.path.join(race, "d", "f.txt"), os.path.join(race, "in-link.txt"))
        os.symlink("d", os.path.join(race, "in-dir"))

        stop = threading.Event()

        def flip():
            own = {name: os.path.join(race, "own-" + name) for name in sizes}
            for name, path in own.items():
                os.link(os.path.join(race, name), path)
            while not stop.is_set():
                for name in sizes:
                    # Swapped by rename: the name never goes missing.
                    temp = os.path.join(race, "tmp-link")
                    os.symlink(os.path.join(outside, name), temp)
                    os.rename(temp, os.path.join(race, name))
                    os.link(own[name], os.path.join(race, "tmp-file"))
                    os.rename(os.path.join(race, "tmp-file"), os.path.join(race, name))
                os.rename(os.path.join(race, "d"), os.path.join(race, "d-own"))
                os.symlink(os.path.join(outside, "d"), os.path.join(race, "d"))
                os.unlink(os.path.join(race, "d"))
                os.rename(os.path.join(race, "d-own"), os.path.join(race, "d"))

        paths = ["/race/f.txt", "/race/big.bin", "/race/d/f.txt", "/race/d/big.bin"]
        batch = b"".join(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % p.encode() for p in paths * 5)
        batch += b"GET /race/f.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        flipper = threading.Thread(target=flip)
        flipper.start()
        leaked = batches = 0
        try:
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as sock:
                    sock.sendall(batch)
                    got = b""
                    while True:
                        chunk = sock.recv(1 << 20)
                        if not chunk:
                            break
                        got += chunk
                batches += 1
                # Across a chunk boundary a part of the marker still tells.
                leaked += marker[:12] in got
        finally:
            stop.set()
            flipper.join()
        self.assertEqual(leaked, 0, "%d of %d batches served bytes from outside" % (leaked, batches))
        for path, body in (("/race/in-link.txt", b"i" * 900), ("/race/in-dir/big.bin", b"i" * 300000),
                           ("/race/f.txt", b"i" * 900), ("/race/d/big.bin", b"i" * 300000)):
            status, _, got, _ = self.curl(self.url(path))
            self.assertEqual((status, got == body), (200, True), path)
        self.assert_serving()

    def test_limits(self):
        status, _, body = self.raw(b"GET /data.bin HTTP/1.1\r\nX-big: " + b"a" * 40000 + b"\r\n\r\n")
        self.assertEqual(status, 431)
        status, _, _ = self.raw(b"GET /" + b"a" * 2000 + b" HTTP/1.1\r\n\r\n")
        self.assertEqual(status, 414)
        status, _, _ = self.raw(b"GET /" + b"a" * 40000)
        self.assertEqual(status, 414)
        status, _, _ = self.raw(b"POST /x.htm HTTP/1.1\r\nContent-Length: 5000\r\n\r\n")
        self.assertEqual(status, 413)
        status, _, _ = self.raw(b"BREW /pot HTTP/1.1\r\n\r\n")
        self.assertEqual(status, 501)
        status, _, _ = self.raw(b"GET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
        self.assertEqual(status, 400)
        # A client that goes away half way does not disturb the server.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(b"GET /data.bin HTTP/1.1\r\nHost:")
        self.assert_serving()
        self.assertIsNone(self.proc.poll())

    def test_out_of_descriptors_sheds_connections(self):
        # More connections than the process may have descriptors: the ones
        # it cannot take are closed at once, the others served, and the
        # server goes on.
        self.stop(self.proc)
        self.proc = self.start(["prlimit", "--nofile=48:48", self.binary("tests/e2e/hosts/http_host"),
                                "-b", str(self.base), "-r", self.root], name="http_host_fds")
        self.wait_listening(self.port, proc=self.proc)
        socks = []
        try:
            for _ in range(120):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                socks.append(sock)
                sock.sendall(b"GET /data.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            answered = 0
            for sock in socks:
                try:
                    status, _, body = self.read_response(sock)
                    if status == 200 and body == FILE_BYTES:
                        answered += 1
                except OSError:
                    pass
            self.assertGreater(answered, 0)
            self.assertLess(answered, len(socks))
        finally:
            for sock in socks:
                sock.close()
        self.assertIsNone(self.proc.poll())
        self.assert_serving()
        logged = self.output("http_host_fds")
        console = os.path.join(self.workdir, "logs", "console.log")
        if os.path.exists(console):
            logged += open(console, encoding="latin-1").read()
        # Strangers (nobody logged in from here) are refused before the last
        # descriptors, and a listener that runs out all the same backs off.
        self.assertRegex(logged, "could not accept connection: Too many open files|"
                                 "strangers refused for descriptors: 16 of 48 open files kept")

    def test_requests_are_logged(self):
        self.curl(self.url("/data.bin?PWD=geheim&a=1"))
        self.curl(self.url("/missing.htm"))
        access = os.path.join(self.workdir, "logs", "access.log")
        errors = os.path.join(self.workdir, "logs", "errors.log")
        def logged():
            try:
                with open(access) as f:
                    return os.path.exists(errors) and f.read().count("\n") >= 2
            except FileNotFoundError:
                return False
        wait_for(logged, timeout=60)
        with open(access) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn('"GET /data.bin?PWD=***&a=1 HTTP/1.1" 200 1000', lines[0])
        self.assertIn('"GET /missing.htm HTTP/1.1" 404', lines[1])
        self.assertNotIn("geheim", "".join(lines))
        with open(errors) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("/missing.htm", lines[0])

    def restart_with(self, *settings):
        self.stop(self.proc)
        argv = [self.binary("tests/e2e/hosts/http_host"), "-b", str(self.base), "-r", self.root]
        for setting in settings:
            argv += ["-s", setting]
        self.proc = self.start(argv, name="http_host2")
        self.wait_listening(self.port, proc=self.proc)

    def test_large_body_goes_to_temporary_file(self):
        # A body too large for the buffer is spooled and removed with the
        # request; a POST to a plain file is refused.
        self.restart_with("server:max-post=1000000")
        body = b"z" * 200000
        status, _, _ = self.raw(b"POST /data.bin HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual(status, 400)
        wait_for(lambda: not os.listdir(os.path.join(self.workdir, "temp")))
        self.assertEqual(os.listdir(os.path.join(self.workdir, "temp")), [])
        self.assert_serving()

    def test_connection_limit_and_idle_timeout(self):
        self.restart_with("server:limit=1", "server:timeout=1")

        def held_connection():
            """A connection that holds the only connection thread: the
            port check's own connection may still hold it for a moment, and
            a connection taken meanwhile is closed."""
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(b"GET /data.bin HTTP/1.1\r\n")  # incomplete
                s.settimeout(0.3)
                try:
                    closed = s.recv(100) == b""
                except socket.timeout:
                    s.settimeout(10)
                    return s
                except ConnectionResetError:
                    closed = True
                self.assertTrue(closed)
                s.close()
            self.fail("no connection was held")

        with held_connection() as first:
            with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as second:
                second.sendall(b"GET /data.bin HTTP/1.1\r\n\r\n")
                try:
                    self.assertEqual(second.recv(100), b"")  # closed without a response
                except ConnectionResetError:
                    pass
            # The idle connection is closed after the timeout, without a response.
            first.settimeout(120)
            self.assertEqual(first.recv(100), b"")
        self.assert_serving()

    def test_stops_on_sigterm(self):
        # Also with a connection open and a request half read.
        idle = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(idle.close)
        idle.sendall(b"GET /data.bin HTTP/1.1\r\n")
        time.sleep(0.3)
        self.assertEqual(self.stop(self.proc), 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()


if __name__ == "__main__":
    unittest.main()

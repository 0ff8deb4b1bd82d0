"""Access control and resource updates of the HTTP agent: Basic realms from
the password file, webmasks of protected paths and authorised PUT, DELETE,
MOVE and COPY, checked with curl against the test host."""

import base64
import http.client
import os
import re
import select
import socket
import subprocess
import time
import unittest
import warnings

from httptools import HttpHostTestCase
from mediatools import wait_for

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt
    BOB_HASH = crypt.crypt("bobs-pass", "$6$e2esalt$")
    # Many rounds: one check takes a noticeable time.
    SLOW_HASH = crypt.crypt("slow-pass", "$6$rounds=1500000$httpslow$")

PASSWORDS = """
[/private]
realm=Members only
alice=wonderland
bob=%s
carol=-

[/upload]
realm=Uploads
http-update=1
alice=wonderland

[/readonly]
alice=wonderland

[/lan]
all=*
webmask=10.*

[/open]
all=*

[/maskfile]
all=*
webmask=@%s

[/slow]
slow=%s
""" % (BOB_HASH, "/no/such/mask/file", SLOW_HASH)


class HttpAccessTest(HttpHostTestCase):
    def setUp(self):
        super().setUp()
        self.write("jxweb.aut", PASSWORDS)
        for name in ("private/a.htm", "privateer.htm", "readonly/r.txt", "lan/x.htm", "open/o.htm",
                     "maskfile/m.htm", "pub.txt", "slow/s.htm"):
            self.write("webpages/" + name, "content of " + name)
        os.makedirs(self.path("webpages", "upload", "sub"))
        self.write("outside.txt", "outside")
        os.symlink(self.path("outside.txt"), self.path("webpages", "upload", "link.txt"))
        self.start_host("security:filename=" + self.path("jxweb.aut"), "security:superuser=root-pass")

    def test_realm_users_and_passwords(self):
        status, headers, _ = self.curl("/private/a.htm")
        self.assertEqual(status, 401)
        self.assertEqual(headers["www-authenticate"], 'Basic realm="Members only"')
        cases = [
            ("alice:wonderland", 200),
            ("ALICE:wonderland", 200),  # user names in any case
            ("alice:Wonderland", 401),
            ("bob:bobs-pass", 200),      # stored as a crypt(3) hash
            ("bob:" + BOB_HASH, 401),    # the hash is no password
            ("carol:-", 401),            # "-" never matches
            ("realm:Members only", 401), # reserved key
            ("nobody:root-pass", 200),   # the superuser's password
            ("alice:root-pass", 200),    # opens under a user's name too
            ("bob:root-pass", 200),
            ("dave:", 401),
        ]
        for credentials, expected in cases:
            status, _, body = self.curl("/private/a.htm", "-u", credentials)
            self.assertEqual(status, expected, credentials)
            if expected == 200:
                self.assertEqual(body, b"content of private/a.htm")
        # A section protects its path and what lies below, not a longer name.
        self.assertEqual(self.curl("/privateer.htm")[0], 200)
        self.assertEqual(self.curl("/pub.txt")[0], 200)

    def test_webmasks_of_protected_paths(self):
        self.assertEqual(self.curl("/open/o.htm")[0], 200)
        # 127.0.0.1 is outside 10.*: refused whatever the password.
        self.assertEqual(self.curl("/lan/x.htm")[0], 403)
        self.assertEqual(self.curl("/lan/x.htm", "-u", "alice:wonderland")[0], 403)
        # A mask file that cannot be read lets nobody in.
        self.assertEqual(self.curl("/maskfile/m.htm")[0], 403)

    def test_put_requires_the_update_permission(self):
        status, _, _ = self.curl("/upload/new.txt", "-u", "alice:wonderland", "-X", "PUT",
                                 "--data-binary", "first version")
        self.assertEqual(status, 201)
        self.assertEqual(self.read("webpages/upload/new.txt"), b"first version")
        status, _, _ = self.curl("/upload/new.txt", "-u", "alice:wonderland", "-X", "PUT",
                                 "--data-binary", "second")
        self.assertEqual(status, 200)
        self.assertEqual(self.read("webpages/upload/new.txt"), b"second")
        refused = [
            ("/upload/x.txt", []),                                # no credentials
            ("/upload/x.txt", ["-u", "alice:wrong"]),
            ("/readonly/x.txt", ["-u", "alice:wonderland"]),      # no http-update
            ("/pub2.txt", ["-u", "alice:wonderland"]),            # not protected at all
            ("/upload/link.txt", ["-u", "alice:wonderland"]),     # a link out of the root
        ]
        for path, auth in refused:
            status, _, _ = self.curl(path, *auth, "-X", "PUT", "--data-binary", "evil")
            self.assertIn(status, (401, 403), path)
        self.assertEqual(self.curl("/upload/x.txt", "-X", "PUT", "--data-binary", "x")[0], 401)
        # The superuser's password opens the path but updates nothing, also
        # under the name of a user who may.
        for auth in ("alice:root-pass", "nobody:root-pass"):
            self.assertEqual(self.curl("/upload/x.txt", "-u", auth, "-X", "PUT", "--data-binary", "x")[0], 403,
                             auth)
            self.assertEqual(self.curl("/upload/new.txt", "-u", auth)[0], 200, auth)
        self.assertEqual(self.curl("/readonly/x.txt", "-u", "alice:wonderland", "-X", "PUT",
                                   "--data-binary", "x")[0], 403)
        self.assertFalse(os.path.exists(self.path("webpages", "upload", "x.txt")))
        self.assertFalse(os.path.exists(self.path("webpages", "pub2.txt")))
        self.assertEqual(self.read("outside.txt"), b"outside")

    def test_an_updates_temporary_files_are_nobodys(self):
        # Files an update writes before it puts them in place, and those a
        # crash left behind (the web door's and an FTP upload's): never
        # served, written, moved, copied onto or removed by a request, as a
        # name of the request or as the target it names.
        left = {".jxweb-update.4242.0": b"half a new file", ".jxftp-upload.7": b"half an upload"}
        for name, data in left.items():
            self.write("webpages/upload/" + name, data)
        self.write("webpages/upload/ok.txt", "ok")
        auth = ["-u", "alice:wonderland"]
        cases = [
            # (path, curl arguments, status)
            ("/upload/.jxweb-update.4242.0", auth, 404),
            ("/upload/.jxweb-update.4242.0", auth + ["-I"], 404),
            ("/upload/.jxftp-upload.7", auth, 404),
            ("/upload/.jxweb-update.4242.0/x.txt", auth, 404),
            ("/upload/.jxweb-update.4242.0", auth + ["-X", "PUT", "--data-binary", "evil"], 403),
            ("/upload/.jxweb-update.9.9", auth + ["-X", "PUT", "--data-binary", "evil"], 403),
            ("/upload/.jxftp-upload.7", auth + ["-X", "DELETE"], 403),
            ("/upload/.jxweb-update.4242.0", auth + ["-X", "MOVE", "-H", "Destination: moved.txt"], 403),
            ("/upload/.jxweb-update.4242.0", auth + ["-X", "COPY", "-H", "Destination: copied.txt"], 403),
            ("/upload/ok.txt", auth + ["-X", "COPY", "-H", "Destination: .jxweb-update.4242.0"], 403),
            ("/upload/ok.txt", auth + ["-X", "MOVE", "-H", "Destination: .jxftp-upload.7"], 403),
            ("/upload/ok.txt", auth + ["-X", "PUT", "-H", "Content-Location: .jxweb-update.1.1",
                                       "--data-binary", "evil"], 403),
        ]
        for path, args, expected in cases:
            status, _, body = self.curl(path, *args)
            self.assertEqual(status, expected, (path, args))
            self.assertNotIn(b"half a", body, (path, args))
        for name, data in left.items():
            self.assertEqual(self.read("webpages/upload/" + name), data, name)
        self.assertEqual(sorted(os.listdir(self.path("webpages", "upload"))),
                         sorted(list(left) + ["link.txt", "ok.txt", "sub"]))
        self.assertEqual(self.read("webpages/upload/ok.txt"), b"ok")
        # An update still works beside them.
        self.assertEqual(self.curl("/upload/ok.txt", *auth, "-X", "PUT", "--data-binary", "new")[0], 200)
        self.assertEqual(self.read("webpages/upload/ok.txt"), b"new")

    def test_update_permission_does_not_outlive_its_request(self):
        # One connection: an authorised PUT, then a PUT without credentials.
        auth = base64.b64encode(b"alice:wonderland").decode()
        requests = ("PUT /upload/a.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n"
                    "Content-Length: 2\r\n\r\nok"
                    "PUT /pub.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nevil" % auth).encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(requests)
            data = b""
            while data.count(b"HTTP/1.1 ") < 2:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertTrue(data.startswith(b"HTTP/1.1 201 "), data)
        self.assertIn(b"HTTP/1.1 403 ", data)
        self.assertEqual(self.read("webpages/upload/a.txt"), b"ok")
        self.assertEqual(self.read("webpages/pub.txt"), b"content of pub.txt")

    def test_large_put_is_stored_exactly(self):
        data = bytes((i * 31 + 7) % 256 for i in range(300000))
        self.write("big.bin", data)
        status, _, _ = self.curl("/upload/big.bin", "-u", "alice:wonderland", "-T", self.path("big.bin"))
        self.assertEqual(status, 201)
        self.assertEqual(self.read("webpages/upload/big.bin"), data)
        # The spooled body goes when the request is done, just after its reply.
        wait_for(lambda: not os.listdir(self.path("temp")), timeout=30)
        self.assertEqual(os.listdir(self.path("temp")), [])

    def test_delete_move_copy(self):
        auth = ["-u", "alice:wonderland"]
        self.write("webpages/upload/a.txt", "AAA")
        self.write("webpages/upload/b.txt", "BBB")
        cases = [
            (["-X", "COPY", "-H", "Destination: c.txt"], "/upload/a.txt", 200),
            (["-X", "MOVE", "-H", "Destination: /upload/sub/a.txt"], "/upload/a.txt", 403),
            (["-X", "MOVE", "-H", "Destination: ../a.txt"], "/upload/a.txt", 403),
            (["-X", "MOVE", "-H", "Destination: b.txt", "-H", "Overwrite: F"], "/upload/a.txt", 412),
            (["-X", "MOVE", "-H", "Destination: d.txt"], "/upload/a.txt", 200),
            (["-X", "MOVE", "-H", "Destination: e.txt"], "/upload/a.txt", 404),
            (["-X", "DELETE"], "/upload/b.txt", 200),
            (["-X", "DELETE"], "/upload/b.txt", 404),
            (["-X", "PUT", "-H", "Content-Encoding: gzip", "--data-binary", "x"], "/upload/f.txt", 501),
            (["-X", "PUT", "-H", "Content-Disposition: x", "--data-binary", "x"], "/upload/f.txt", 400),
        ]
        for args, path, expected in cases:
            status, _, _ = self.curl(path, *auth, *args)
            self.assertEqual(status, expected, (path, args))
        listing = sorted(os.listdir(self.path("webpages", "upload")))
        self.assertEqual(listing, ["c.txt", "d.txt", "link.txt", "sub"])
        self.assertEqual(self.read("webpages/upload/c.txt"), b"AAA")
        self.assertEqual(self.read("webpages/upload/d.txt"), b"AAA")
        self.assertEqual(os.listdir(self.path("webpages", "upload", "sub")), [])

    def test_targets_are_decoded_uris(self):
        # A Destination (or Content-Location) names its file as a URL does:
        # what a COPY or MOVE made is served again at the name it gave.
        auth = ["-u", "alice:wonderland"]
        self.write("webpages/upload/a.txt", "AAA")
        own = "http://127.0.0.1:%d" % self.port
        cases = [
            # (method, target header, status, file made and served at that URL)
            ("COPY", "Destination: /upload/My%20File.txt", 200, "/upload/My%20File.txt"),
            ("COPY", "Destination: Two%20Words.txt", 200, "/upload/Two%20Words.txt"),
            ("COPY", "Destination: %s/upload/abs%%20copy.txt" % own, 200, "/upload/abs%20copy.txt"),
            ("COPY", "Destination: /upload/%zz%4.txt", 200, "/upload/%25zz%254.txt"),
            ("PUT", "Content-Location: put%20here.txt", 201, "/upload/put%20here.txt"),
            ("COPY", "Destination: http://elsewhere.example:%d/upload/x.txt" % self.port, 403, None),
            ("COPY", "Destination: http://127.0.0.1:1/upload/x.txt", 403, None),
            ("COPY", "Destination: /upload/sub%2Fx.txt", 403, None),
            ("COPY", "Destination: %2e%2e/x.txt", 403, None),
            ("COPY", "Destination: /upload/%2e%2e/%2e%2e/x.txt", 400, None),
            ("COPY", "Destination: /upload/x%00.txt", 400, None),
            ("COPY", "Destination: /upload/%2Ejxweb-update.1.0", 403, None),
        ]
        for method, header, expected, made in cases:
            args = ["-X", method, "-H", header]
            if method == "PUT":
                args += ["--data-binary", "AAA"]
            status, _, _ = self.curl("/upload/a.txt", *auth, *args)
            self.assertEqual(status, expected, header)
            if made:
                status, _, body = self.curl(made, *auth)
                self.assertEqual((status, body), (200, b"AAA"), made)
        # A MOVE to an absolute URI of this server.
        self.assertEqual(self.curl("/upload/My%20File.txt", *auth, "-X", "MOVE", "-H",
                                   "Destination: %s/upload/moved%%21.txt" % own)[0], 200)
        self.assertEqual(sorted(os.listdir(self.path("webpages", "upload"))),
                         ["%zz%4.txt", "Two Words.txt", "a.txt", "abs copy.txt", "link.txt", "moved!.txt",
                          "put here.txt", "sub"])
        self.assertEqual(os.listdir(self.path("webpages", "upload", "sub")), [])
        for outside in ("x.txt", "webpages/x.txt"):
            self.assertFalse(os.path.exists(self.path(outside)), outside)

    def access_lines(self, count):
        access = self.path("logs", "access.log")
        deadline = time.monotonic() + 10
        lines = []
        while time.monotonic() < deadline:
            if os.path.exists(access):
                with open(access, encoding="latin-1") as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    break
            time.sleep(0.1)
        return lines

    def test_log_has_bytes_sent_and_only_verified_users(self):
        self.write("webpages/pub/big.txt", "x" * 35149)
        last = self.curl("/pub/big.txt")[1]["last-modified"]
        cases = [
            # (curl arguments, status, logged user, logged bytes: None = what curl got)
            ([], 200, "-", 35149),
            (["-r", "0-9"], 206, "-", 10),
            # Two ranges go out as a multipart body: its parts' heads count too.
            (["-r", "0-9,20-24"], 206, "-", None),
            (["-H", "If-Modified-Since: " + last], 304, "-", 0),
            (["-I"], 200, "-", 0),
            # An unprotected path: the name is never checked, so never logged.
            (["-u", "mallory:x"], 200, "-", 35149),
        ]
        for i, (args, status, user, sent) in enumerate(cases):
            got, size = HttpLogTest.received(self, "/pub/big.txt", *args)
            self.assertEqual(got, status, args)
            self.assertEqual(size, sent if sent is not None else size, args)
            cases[i] = (args, status, user, size)
        self.assertGreater(cases[2][3], 15)
        self.assertEqual(self.curl("/private/a.htm", "-u", "eve:guess")[0], 401)
        self.assertEqual(self.curl("/private/a.htm", "-u", "alice:wonderland")[0], 200)
        lines = self.access_lines(len(cases) + 3)
        self.assertEqual(len(lines), len(cases) + 3, lines)
        for (args, status, user, sent), line in zip(cases, lines[1:]):
            self.assertRegex(line, r'^127\.0\.0\.1 - %s \[.*\] "(GET|HEAD) /pub/big\.txt HTTP/1\.1" %d %d "'
                             % (user, status, sent), args)
        self.assertRegex(lines[-2], r' - - \[.*" 401 ')
        self.assertRegex(lines[-1], r' - alice \[.*" 200 ')
        self.assertNotIn("mallory", "".join(lines))
        self.assertNotIn("eve", "".join(lines))

    def log_lines(self, name, count):
        """The first `count` lines of logs/<name>, once it has them."""
        log = self.path("logs", name)

        def lines():
            if not os.path.exists(log):
                return []
            with open(log, "rb") as f:
                return f.read().split(b"\n")[:-1]
        wait_for(lambda: len(lines()) >= count, timeout=30)
        return lines()

    def test_header_fields_and_paths_are_escaped_in_the_logs(self):
        # Each field a client writes, with each byte that could end its
        # quotes, break its line or drive a terminal: the access and error
        # logs show it as "%XX", and the CLFX line keeps its eight fields.
        byte_kinds = ((b"\x1b", "%1B"), (b"\x07", "%07"), (b"\r", "%0D"), (b'"', "%22"))
        field_kinds = ("path", "user-agent", "referer")
        cases = []
        for field in field_kinds:
            for byte, escaped in byte_kinds:
                n = len(cases)
                path, agent, referer = b"/nosuch-%d" % n, b"probe", b"http://r/"
                if field == "path":
                    path += b"-a" + byte + b"b"
                elif field == "user-agent":
                    agent += b"-a" + byte + b"b"
                else:
                    referer += b"-a" + byte + b"b"
                request = b"GET " + path + b" HTTP/1.1"
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                    s.sendall(request + b"\r\nHost: x\r\nUser-Agent: " + agent + b"\r\nReferer: " + referer +
                              b"\r\nConnection: close\r\n\r\n")
                    status = s.recv(4096).split(b" ", 2)[1]
                unescaped = lambda text: text.decode("latin-1").replace(byte.decode("latin-1"), escaped)
                cases.append(((field, byte), status.decode(), unescaped(request), unescaped(referer),
                              unescaped(agent)))
        clfx = re.compile(r'^127\.0\.0\.1 - - \[[^\]]+\] "([^"]*)" (\d{3}) \d+ "([^"]*)" "([^"]*)"$')
        for log in ("access.log", "errors.log"):
            lines = self.log_lines(log, len(cases))
            self.assertEqual(len(lines), len(cases), (log, lines))
            for (kind, status, request, referer, agent), line in zip(cases, lines):
                text = line.decode("latin-1")
                match = clfx.match(text)
                self.assertIsNotNone(match, (log, kind, text))
                self.assertEqual(match.groups(), (request, status, referer, agent), (log, kind))
                self.assertFalse(re.search(r'[\x00-\x1f\x7f]', text), (log, kind, text))

    def test_failed_logins_are_delayed_per_address(self):
        # The third failure in a row waits half a second, then each twice as
        # long (the throttle's own tests hold the figures).  What the server
        # counted is in its log (below); that a refusal is held is shown by
        # order, not by a time: the client's clock starts before the
        # server's delay does, so a client's time is no proof of it.
        for _ in range(4):
            self.assertEqual(self.curl("/private/a.htm", "-u", "alice:secret-guess")[0], 401)
        # The fifth waits two seconds, and the server goes on serving others
        # meanwhile: a request sent after it is answered first.
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as slow:
            slow.sendall(b"GET /private/a.htm HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n"
                         % base64.b64encode(b"alice:again"))
            other = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                other.request("GET", "/pub.txt")
                self.assertEqual(other.getresponse().status, 200)
            finally:
                other.close()
            pending, _, _ = select.select([slow], [], [], 0)
            self.assertFalse(pending, "the refusal was not held")
            self.assertIn(b" 401 ", slow.recv(4096))
        # A good login forgets the failures: the next one is the first in a
        # row again.
        self.assertEqual(self.curl("/private/a.htm", "-u", "alice:wonderland")[0], 200)
        self.assertEqual(self.curl("/private/a.htm", "-u", "alice:wrong")[0], 401)

        def logged():
            text = self.output("http_host")
            console = self.path("logs", "console.log")
            if os.path.exists(console):
                text += open(console, encoding="latin-1").read()
            return text

        line = 'smthttp: login failed: user "alice" from 127.0.0.1 (%d in a row)'
        wait_for(lambda: line % 1 in logged().split(line % 5, 1)[-1], timeout=30)
        text = logged()
        for count in range(1, 6):
            self.assertIn(line % count, text)
        self.assertIn(line % 1, text.split(line % 5, 1)[-1])
        for password in ("secret-guess", "again", "wrong"):
            self.assertNotIn(password, text)

    def basic_request(self, credentials, path="/slow/s.htm"):
        """A connection that has sent a GET with the credentials."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        self.addCleanup(sock.close)
        sock.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n"
                     % (path.encode(), base64.b64encode(credentials)))
        return sock

    def status_of(self, sock):
        data = b""
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return int(data.split()[1]) if data.startswith(b"HTTP/") else 0

    def test_a_slow_hash_holds_no_other_request(self):
        # A wrong password first: the right one is still to be hashed.
        started = time.monotonic()
        self.assertEqual(self.curl("/slow/s.htm", "-u", "slow:wrong")[0], 401)
        self.assertGreater(time.monotonic() - started, 0.2, "the hash should take a while")
        sock = self.basic_request(b"slow:slow-pass")
        self.assertEqual(self.curl("/pub.txt")[0], 200)
        # The file came while the check was still out: had the event thread
        # hashed, the answer would have been there first.
        pending, _, _ = select.select([sock], [], [], 0)
        self.assertFalse(pending, "the file came before the password was checked")
        self.assertEqual(self.status_of(sock), 200)

    def test_checks_beyond_the_address_share_are_answered_busy(self):
        # One address's checks wait their turn, a few at most: the others
        # are not checked (nor counted) and get the server's "overloaded"
        # (502) at once, long before the first check's slow hash is done.
        socks = [self.basic_request(b"slow:wrong-%d" % i) for i in range(10)]
        answered = {}
        while 401 not in answered.values():
            ready, _, _ = select.select([s for s in socks if s not in answered], [], [], 60)
            self.assertTrue(ready, answered)
            for sock in ready:
                answered[sock] = self.status_of(sock)
        statuses = sorted(answered.values())
        self.assertIn(502, statuses)
        self.assertEqual(set(statuses), {401, 502}, statuses)
        # The checks still waiting go with their connections, unhashed.
        for sock in socks:
            sock.close()
        line = 'smthttp: login failed: user "slow" from 127.0.0.1 (1 in a row)'
        self.assertTrue(wait_for(lambda: line in self.output("http_host")), line)

    def test_failed_privilege_drop_ends_the_server(self):
        base = self.port_base()
        proc = self.start([self.binary("tests/e2e/hosts/http_host"), "-b", str(base), "-r", self.root,
                           "-s", "security:setuid=1", "-s", "security:setuid-user=no-such-user-jx"],
                          name="fatal_host")
        proc.wait(timeout=20)
        self.assertIn("no such user/group: no-such-user-jx", self.output("fatal_host"))
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", base + 80), timeout=2).close()

    def test_clear_passwords_wait_for_no_hash(self):
        # Six slow hashes from six addresses keep both check workers busy
        # and four more waiting; a path whose password is kept in the clear
        # is compared at once: its page comes while the last slow checks
        # (two hashes behind the running ones) are still unanswered.
        slow = []
        for i in range(6):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=60,
                                         source_address=("127.0.6.%d" % (i + 1), 0))
            self.addCleanup(s.close)
            s.sendall(b"GET /slow/s.htm HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n"
                      % base64.b64encode(b"slow:wrong-%d" % i))
            slow.append(s)
        for credentials, expected in (("alice:wonderland", 200), ("nobody:root-pass", 200)):
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=("127.0.6.20", 0))
            try:
                conn.request("GET", "/private/a.htm",
                             headers={"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()})
                answer = conn.getresponse()
                self.assertEqual((answer.status, answer.read()), (expected, b"content of private/a.htm"))
            finally:
                conn.close()
        self.assertEqual(select.select(slow[4:], [], [], 0)[0], [], "answered before the clear password")
        # Each slow one is refused, or (not taken in time) told the server
        # is busy; the hashes run below everything else on a busy machine: a
        # generous deadline.
        for s in slow:
            s.settimeout(300)
            self.assertIn(s.recv(4096).split(b" ", 2)[1], (b"401", b"502", b"503"))


class HttpUpdateFailureTest(HttpHostTestCase):
    """Updates onto an existing file whose new content cannot be written
    whole: the host may write no file past 64 KiB (as on a full disk), and
    each new file is larger."""

    LIMIT = 65536

    def setUp(self):
        super().setUp()
        self.write("jxweb.aut", "[/upload]\nhttp-update=1\nalice=wonderland\n")
        for name in ("webpages", "temp", "logs", "cgi-bin"):
            os.makedirs(self.path(name), exist_ok=True)
        self.root = self.path("webpages")
        self.base = self.port_base()
        self.port = self.base + 80
        # The host ignores SIGXFSZ: a write past the limit fails (EFBIG).
        self.proc = self.start(["prlimit", "--fsize=%d" % self.LIMIT, self.binary("tests/e2e/hosts/http_host"),
                                "-b", str(self.base), "-r", self.root, "-s",
                                "security:filename=" + self.path("jxweb.aut")], name="http_host")
        self.wait_listening(self.port, proc=self.proc)

    def test_a_failed_update_leaves_the_old_file_whole(self):
        old = bytes((i * 7 + 3) % 256 for i in range(20000))
        new = bytes((i * 31 + 7) % 256 for i in range(100000))  # held in memory, not spooled
        self.write("new.bin", new)
        # Spooled to a file, which the limit stops as it stops the new file.
        self.write("large.bin", bytes((i * 13 + 5) % 256 for i in range(300000)))
        self.write("webpages/upload/big.bin", new)
        auth = ["-u", "alice:wonderland"]
        cases = [
            ("PUT", ["-X", "PUT", "--data-binary", "@" + self.path("new.bin")], "/upload/a.bin", ""),
            ("PUT", ["-X", "PUT", "--data-binary", "@" + self.path("large.bin")], "/upload/a.bin",
             " its body could not be kept;"),
            ("COPY", ["-X", "COPY", "-H", "Destination: a.bin"], "/upload/big.bin", ""),
        ]
        for method, args, path, spooled in cases:
            with self.subTest(method=method, spooled=spooled):
                self.write("webpages/upload/a.bin", old)
                before = self.output("http_host")
                status, _, _ = self.curl(path, *auth, *args)
                self.assertEqual(status, 403)
                self.assertEqual(self.read("webpages/upload/a.bin"), old)
                self.assertEqual(sorted(os.listdir(self.path("webpages", "upload"))), ["a.bin", "big.bin"])
                # The client is told 403, whether the body was held or
                # spooled; the operator's line names the write error.
                line = ('smthttp: %s of "%s" from 127.0.0.1 failed: File too large;%s the files stay as they were'
                        % (method, path, spooled))
                self.assertTrue(wait_for(lambda: line in self.output("http_host")[len(before):], timeout=30),
                                self.output("http_host")[-2000:])
                wait_for(lambda: not os.listdir(self.path("temp")), timeout=30)
                self.assertEqual(os.listdir(self.path("temp")), [])
        # A move replaces the target in one step: nothing is written.
        status, _, _ = self.curl("/upload/big.bin", *auth, "-X", "MOVE", "-H", "Destination: a.bin")
        self.assertEqual(status, 200)
        self.assertEqual(self.read("webpages/upload/a.bin"), new)
        self.assertEqual(os.listdir(self.path("webpages", "upload")), ["a.bin"])


class HttpLocalAddressTest(HttpHostTestCase):
    """The address a client reached is asked of its connection only where a
    request needs it (a host mask of "local", a log line that shows it):
    each connection gets its own, also on a kept connection."""

    def setUp(self):
        super().setUp()
        self.write("webpages/p.htm", "page")
        self.start_host("accesslog:format=$(ipsrv) $(ipcli) $(status)", "security:webmask=local")

    def test_each_connection_has_the_address_it_reached(self):
        cases = [
            # (the client's address, the address it reaches, requests on one connection, status)
            ("127.0.0.1", "127.0.0.1", 1, 200),
            ("127.0.0.2", "127.0.0.1", 1, 403),
            ("127.0.0.2", "127.0.0.2", 2, 200),
            ("127.0.0.1", "127.0.0.3", 1, 403),
            ("127.0.0.3", "127.0.0.3", 3, 200),
        ]
        expected = []
        for source, target, count, status in cases:
            url = "http://%s:%d/p.htm" % (target, self.port)
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null",
                                  "-w", "%{http_code} %{num_connects}\n", "--max-time", "20",
                                  "--interface", source, *([url] * count)],
                                 capture_output=True, text=True, timeout=30)
            # One connection for all of them: a 403 ends it only where the
            # server says so, and none does here.
            self.assertEqual(out.stdout.split("\n")[:count],
                             ["%d %d" % (status, 1 if n == 0 else 0) for n in range(count)], (source, target))
            expected += ["%s %s %d" % (target, source, status)] * count
        access = self.path("logs", "access.log")

        def lines():
            if not os.path.exists(access):
                return []
            with open(access, encoding="latin-1") as f:
                return f.read().splitlines()
        wait_for(lambda: len(lines()) >= len(expected))
        self.assertEqual(lines(), expected)


class HttpLogTest(HttpHostTestCase):
    """The access log's bytes and times, and the debug logs, with a template
    that shows the status, the bytes sent, the time and the request."""

    def setUp(self):
        super().setUp()
        self.write("webpages/pub/big.txt", "x" * 35149)
        self.write("webpages/dir/index.htm", "<p>index</p>")
        self.start_host("accesslog:format=$(status) $(sent) $(time) $(request)", "server:debug=1",
                        "server:debug-dir=" + self.path("logs"))

    def access_lines(self, count):
        access = self.path("logs", "access.log")

        def lines():
            if not os.path.exists(access):
                return []
            with open(access, encoding="latin-1") as f:
                return f.read().splitlines()
        wait_for(lambda: len(lines()) >= count)
        return lines()

    def received(self, path, *args):
        """(status, body bytes curl received)."""
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                              "--max-time", "20", *args, self.url(path)], capture_output=True, text=True,
                             timeout=30)
        status, size = out.stdout.split()
        return int(status), int(size)

    def test_bytes_sent_are_those_that_went_out(self):
        cases = [
            # (path, curl arguments, status)
            ("/pub/big.txt", [], 200),
            ("/pub/big.txt", ["-r", "0-9,20-24"], 206),
            ("/pub/big.txt", ["-I"], 200),
            ("/dir", [], 302),  # a directory: a redirect without body
            ("/nosuch.htm", [], 404),  # the error page goes out
            ("/nosuch.htm", ["-I"], 404),
            ("/echo?a=1", [], 200),  # a web application's reply
        ]
        received = []
        for path, args, status in cases:
            got, size = self.received(path, *args)
            self.assertEqual(got, status, (path, args))
            received.append(size)
        self.assertGreater(received[4], 0)
        lines = self.access_lines(len(cases))
        self.assertEqual(len(lines), len(cases), lines)
        for (path, args, status), sent, line in zip(cases, received, lines):
            fields = line.split(" ")
            self.assertEqual(fields[0], str(status), line)
            self.assertEqual(int(fields[1]), sent, (path, args, line))

    def test_each_request_of_a_kept_connection_is_timed_alone(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        self.addCleanup(conn.close)
        idle = 2.5
        for n in range(2):
            if n:
                time.sleep(idle)  # the connection waits; the request has not begun
            conn.request("GET", "/pub/big.txt")
            reply = conn.getresponse()
            reply.read()
            self.assertEqual(reply.status, 200)
        lines = self.access_lines(2)
        self.assertEqual(len(lines), 2, lines)
        self.assertLess(int(lines[1].split(" ")[2]), idle * 1000 - 500, lines)

    def test_debug_logs_hold_the_headers_without_secrets(self):
        self.assertEqual(self.curl("/pub/big.txt?PWD=hunter2&x=1", "-u", "alice:wonderland",
                                   "-H", "Cookie: JXSID=98765432123")[0], 200)
        request_log, header_log = self.path("logs", "request.log"), self.path("logs", "header.log")
        wait_for(lambda: os.path.exists(request_log) and os.path.exists(header_log))
        with open(request_log, encoding="latin-1", newline="") as f:
            request = f.read()
        with open(header_log, encoding="latin-1") as f:
            header = f.read()
        self.assertIn("GET /pub/big.txt?PWD=***&x=1 HTTP/1.1\r\n", request)
        self.assertIn("Authorization: ***", request)
        self.assertIn("Cookie: ***", request)
        self.assertTrue(request.endswith("\n\n"), request[-20:])
        for secret in ("hunter2", "98765432123", base64.b64encode(b"alice:wonderland").decode()):
            self.assertNotIn(secret, request)
        self.assertIn("HTTP/1.1 200 ", header)
        self.assertIn("Content-length: 35149", header)
        self.assertEqual(os.stat(request_log).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()

"""Request bodies at jxsock's web doors, as a client that sends
"Expect: 100-continue" sees them: the SOAP service, /rpc and the log-in
form answer "100 Continue" before a body they will read, and their final
answer at once, before any of the body is sent, to one they refuse (longer
than the door takes; for SOAP also one beyond the bound of bodies held,
told "server busy" as a SOAP fault).  And requests pipelined behind a call
of each door are all answered, however many bytes they take, and a
pipeline longer than a connection's keep-alive count gets every answer
sent before the connection ends (read by their count, not by time).  A
stop or restart leaves no body spooled to a file behind, and a start
removes those a crash left."""

import os
import re
import select
import socket
import threading
import time
import urllib.parse

from jxharness import ProcessTestCase, again_while_busy, main, web_busy
from mediatools import wait_for
from soaptools import Answer, envelope
from test_control import Client
from webapps import ADMIN_PW, JxsockWebMixin, hidden, jxsid

# A generous deadline for an answer on a loaded machine, never a measure.
DEADLINE = 120
SOAP_MOST = 4 * 1024 * 1024
RPC_MOST = 256 * 1024
# Bodies held that the SOAP door lets in at once (their bytes together).
SOAP_HELD_MOST = 8 * SOAP_MOST
# The first line of each run of the server.
BANNER = "jxsock - DE-Vezer communication server"
# A request body the server spools to a file of its own.
SPOOL_NAME = re.compile(r"^post[A-Za-z0-9]{6}\.cgi$")


def request_head(path, length, content_type=b"text/xml; charset=utf-8", version=b"HTTP/1.1", extra=b"",
                 method=b"POST"):
    return (b"%s %s %s\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
            b"Expect: 100-continue\r\n%s\r\n" % (method, path.encode(), version, content_type, length, extra))


def read_head(sock, data=b""):
    """Reads up to the end of a response head: (head, bytes after it)."""
    while b"\r\n\r\n" not in data:
        ready, _, _ = select.select([sock], [], [], DEADLINE)
        if not ready:
            raise AssertionError("no answer within %d s" % DEADLINE)
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed after %r" % data[:200])
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def status_of(head):
    return int(head.split(b"\r\n", 1)[0].split()[1])


def read_body(sock, head, rest):
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest[:length], rest[length:]


def expect_post(sock, path, body, **head_args):
    """Sends the head with "Expect: 100-continue", waits for the server's
    first answer, and sends the body only after "100 Continue": (whether the
    interim answer came, final status, final body)."""
    sock.sendall(request_head(path, len(body), **head_args))
    head, rest = read_head(sock)
    interim = status_of(head) == 100
    if interim:
        sock.sendall(body)
        head, rest = read_head(sock, rest)
    content, _ = read_body(sock, head, rest)
    return interim, status_of(head), content


def count_answers(data):
    """Status codes of the responses in the bytes, read by Content-length."""
    codes = []
    while data.startswith(b"HTTP/1.1 "):
        head, _, rest = data.partition(b"\r\n\r\n")
        codes.append(status_of(head))
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        data = rest[length:]
    return codes


def read_until_closed(sock):
    data = b""
    while True:
        ready, _, _ = select.select([sock], [], [], DEADLINE)
        if not ready:
            raise AssertionError("connection still open after %d s" % DEADLINE)
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            raise AssertionError("connection reset after %d bytes" % len(data))
        if not chunk:
            return data
        data += chunk


def padded_get(path, pad, close=False):
    return (b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: %s\r\n%s\r\n" %
            (path.encode(), b"p" * pad, b"Connection: close\r\n" if close else b""))


class WebDoorsBodiesTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        # The contact application brings /rpc.
        self.start_jxsock(settings='[app]\n    contact = "1"\n')

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=DEADLINE)
        self.addCleanup(s.close)
        return s

    def soap_fault(self, content):
        return Answer(200, content).fault

    def test_each_door_answers_before_its_body_is_sent(self):
        add = envelope("add", [("x", 3), ("y", 4)])
        form = b"user=admin&pw=wrong"
        form_type = b"application/x-www-form-urlencoded"
        cases = [
            # door, path, body, content type, interim answer expected, final status
            ("soap", "/soap", add, b"text/xml; charset=utf-8", True, 200),
            ("rpc", "/rpc", b"action=nothing", form_type, True, 200),
            ("log-in form", "/login", form, form_type, True, 200),
        ]
        for door, path, body, content_type, interim, status in cases:
            with self.subTest(door=door):
                got = expect_post(self.connect(), path, body, content_type=content_type)
                self.assertEqual(got[:2], (interim, status), got[2][:300])
                if door == "soap":
                    self.assertIn(b">7</", got[2])
        # Longer than the door takes: 413 at once, nothing of it sent.
        for door, path, length in [("soap", "/soap", SOAP_MOST + 1), ("rpc", "/rpc", RPC_MOST + 1)]:
            with self.subTest(door=door, length=length):
                s = self.connect()
                s.sendall(request_head(path, length))
                head, _ = read_head(s)
                self.assertEqual(status_of(head), 413, head)
        # An HTTP/1.0 client is never sent the interim answer.
        s = self.connect()
        s.sendall(request_head("/soap", len(add), version=b"HTTP/1.0") + add)
        head, _ = read_head(s)
        self.assertEqual(status_of(head), 200, head)

    def spooled_form_login(self, password, pad_at):
        """Logs in with a form padded beyond what a request holds in memory
        (128 KiB), the padding at the given place among the fields (the
        password last but where the padding follows it), from a fresh form
        again while the server answers busy; (status, page)."""
        body_file = os.path.join(self.workdir, "form")

        def attempt():
            status, page = self.curl("/login")
            if not jxsid(page):
                return status, page
            fields = [("cur_page", hidden(page, "cur_page")), ("post_cookie", hidden(page, "post_cookie")),
                      ("user", "admin"), ("pw", password)]
            fields.insert(pad_at if pad_at >= 0 else len(fields), ("pad", "x" * 300000))
            with open(body_file, "w") as f:
                f.write("&".join("%s=%s" % (k, urllib.parse.quote_plus(v)) for k, v in fields))
            return self.curl("/login?JXSID=" + jxsid(page), "--data-binary", "@" + body_file)
        return again_while_busy(attempt, lambda answer: web_busy(*answer))

    def test_spooled_forms_and_uploads_reach_the_application_whole(self):
        # Beyond what a request holds in memory a body is spooled and read,
        # and a form parsed, by a worker: every field is there as sent, the
        # last one too (the spool file's closing line feed is the server's).
        for pad_at in (0, 2, -1):
            for password, logged_in in [(ADMIN_PW, True), ("wrong", False)]:
                with self.subTest(pad_at=pad_at, password=password):
                    status, page = self.spooled_form_login(password, pad_at)
                    self.assertEqual(status, 200)
                    self.assertEqual(b'name="pw"' not in page, logged_in, page[:500])
        # An upload is spooled whatever its size: the settings' picture.
        sid = jxsid(self.form_login()[1])
        picture = os.path.join(self.workdir, "p.bin")
        with open(picture, "wb") as f:
            f.write(bytes(range(256)) * 800)
        status, page = self.curl("/login?JXSID=" + sid, "-F", "userfile=@%s;filename=p.bin" % picture)
        self.assertEqual(status, 200, page[:300])

    def spool_files(self):
        temp = os.path.join(self.workdir, "temp")
        return sorted(n for n in os.listdir(temp) if SPOOL_NAME.match(n)) if os.path.isdir(temp) else []

    def hold_spooled_forms(self, count):
        """Connections that each sent the head of a large form and part of
        its body, which the server spools to a file and waits for the rest
        of: once every file is there."""
        form_type = b"application/x-www-form-urlencoded"
        holders = []
        for _ in range(count):
            s = self.connect()
            s.sendall(request_head("/login", 4 * 1024 * 1024, content_type=form_type))
            head, _ = read_head(s)
            self.assertEqual(status_of(head), 100, head)
            s.sendall(b"pad=" + b"x" * 300000)
            holders.append(s)
        deadline = time.monotonic() + DEADLINE
        while len(self.spool_files()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(len(self.spool_files()), count)
        return holders

    def send_spooled_forms(self, count):
        """Whole large forms, sent at once on connections of their own and
        left unanswered: the server hands each to the log-in application
        with its file."""
        form_type = b"application/x-www-form-urlencoded"
        body = b"user=admin&pad=" + b"x" * (1024 * 1024)
        socks = [self.connect() for _ in range(count)]
        # Sent whole without waiting for "100 Continue", as a client may.
        request = request_head("/login", len(body), content_type=form_type) + body
        senders = [threading.Thread(target=s.sendall, args=(request,)) for s in socks]
        for t in senders:
            t.start()
        for t in senders:
            t.join(DEADLINE)
        return socks

    def test_a_stop_or_restart_leaves_no_spooled_body_behind(self):
        self.wait_listening(self.base + 81, proc=self.proc)
        admin, reply = Client.logged_in(self.base + 81, "ctladmin:" + ADMIN_PW)
        self.addCleanup(admin.close)
        self.assertTrue(reply.startswith("ok"), reply)
        for how in ("restart", "SIGTERM"):
            with self.subTest(how=how):
                holders = self.hold_spooled_forms(8) + self.send_spooled_forms(16)
                if how == "restart":
                    admin.send("restart")
                    # The run ends with every connection (reset: the rest of
                    # its body was never read), and the next one listens
                    # again.
                    for h in holders:
                        try:
                            read_until_closed(h)
                        except AssertionError as reset:
                            self.assertIn("connection reset", str(reset))
                    deadline = time.monotonic() + DEADLINE
                    while self.output("jxsock").count(BANNER) < 2 and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.wait_listening(self.port, proc=self.proc)
                    self.assertEqual(self.form_login()[0], 200)
                else:
                    self.assertEqual(self.stop(self.proc, timeout=DEADLINE), 0, self.output("jxsock"))
                self.assertEqual(self.spool_files(), [])

    def test_the_start_clears_the_spooled_bodies_a_crash_left(self):
        # Only the server's own spool files, programs' inputs and outputs and
        # listings, by their name, in its own temporary directory: nothing
        # else of a similar name, no link nor what it leads to.
        self.stop(self.proc)
        temp = os.path.join(self.workdir, "temp")
        os.makedirs(temp, exist_ok=True)
        outside = os.path.join(self.workdir, "outside.txt")
        removed = ["postAbC123.cgi", "postzzzzzz.cgi", "pipe0001.cgi", "pipe0420.cgi", "pipe9999.cgi",
                   "pipe10000.cgi", "pipe0001.cgo", "postAbC123.cgo", "pipe0421.flt", "tmp00012.htm",
                   "ls000007.ftp"]
        links = ["postLinked.cgi", "pipe0002.cgi"]
        folders = ["postFolder.cgi", "pipe0003.cgi"]
        kept = ["postAbC12.cgi", "postAbC1234.cgi", "report.cgi", "postAbC123.txt", "postAb-123.cgi",
                "pipe0000.cgi", "pipe001.cgi", "pipe00001.cgi", "pipe10001.cgi", "pipe12a4.cgi",
                "pipe0004.cgi.txt", "pipe0005.cgi~", "xpipe0006.cgi", "pipe0007.txt", "postAbC123.flt",
                "tmp0012.htm", "ls0007.ftp", "ls065536.ftp"]
        for name in removed + kept:
            with open(os.path.join(temp, name), "w") as f:
                f.write("pad=x\n")
        with open(outside, "w") as f:
            f.write("not the server's\n")
        for name in links:
            os.symlink(outside, os.path.join(temp, name))
        for name in folders:
            os.mkdir(os.path.join(temp, name))
        kept += links + folders
        beside = ["postAbC123.cgi", "pipe0001.cgi"]
        for name in beside:
            with open(os.path.join(self.workdir, name), "w") as f:
                f.write("beside the temporary directory\n")
        self.start_jxsock(settings='[app]\n    contact = "1"\n', base=self.base)
        self.assertEqual(sorted(os.listdir(temp)), sorted(kept))
        for name in beside:
            self.assertTrue(os.path.exists(os.path.join(self.workdir, name)), name)
        with open(outside) as f:
            self.assertEqual(f.read(), "not the server's\n")

    def test_a_soap_body_beyond_the_bodies_held_is_told_busy_at_its_header(self):
        # Bodies that fill the bound are told to come: they count from their
        # header on, while their bytes are still to be sent.
        holders = []
        for _ in range(SOAP_HELD_MOST // SOAP_MOST):
            s = self.connect()
            s.sendall(request_head("/soap", SOAP_MOST))
            head, _ = read_head(s)
            self.assertEqual(status_of(head), 100, head)
            holders.append(s)
        # One more is answered "server busy" at once, its body not sent.
        s = self.connect()
        s.sendall(request_head("/soap", 1000))
        head, rest = read_head(s)
        self.assertEqual(status_of(head), 200, head)
        content, _ = read_body(s, head, rest)
        self.assertEqual(self.soap_fault(content)["faultstring"].rsplit("\n", 1)[-1], "server busy", content)
        # Answered at its header, and logged as any answer.
        access = os.path.join(self.workdir, "logs", "access.log")

        def soap_lines():
            if not os.path.exists(access):
                return []
            with open(access, encoding="latin-1") as f:
                return [line for line in f if '"POST /soap HTTP/1.1" 200 ' in line]
        self.assertTrue(wait_for(lambda: len(soap_lines()) >= 1, timeout=60), soap_lines())
        # Once the holders leave, their bytes no longer count.
        for h in holders:
            h.close()
        add = envelope("add", [("x", 1), ("y", 1)])
        deadline_rounds = 600
        for _ in range(deadline_rounds):
            interim, status, content = expect_post(self.connect(), "/soap", add)
            if interim:
                break
            select.select([], [], [], 0.2)
        self.assertTrue(interim, content)
        self.assertEqual(status, 200)

    def test_requests_pipelined_behind_a_call_of_each_door_are_all_answered(self):
        add = envelope("add", [("x", 3), ("y", 4)])
        first = {
            "log-in page": b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "soap": (b"POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                     b"Content-Length: %d\r\n\r\n%s" % (len(add), add)),
            "rpc": (b"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    b"Content-Length: 14\r\n\r\naction=nothing"),
        }
        # More than 32 KiB behind the first request: ten requests of 4 KiB.
        behind = b"".join(padded_get("/favicon.ico", 4000) for _ in range(9)) + \
            padded_get("/favicon.ico", 4000, close=True)
        for door, request in first.items():
            with self.subTest(door=door):
                s = self.connect()
                s.sendall(request + behind)
                self.assertEqual(len(count_answers(read_until_closed(s))), 11)

    def test_a_pipeline_longer_than_the_keep_alive_count_gets_every_answer_sent(self):
        # The connection ends after its 50th answer; the requests behind are
        # still coming, and none of the 50 answers may be lost to a reset.
        s = self.connect()
        s.sendall(b"".join(padded_get("/favicon.ico", 10) for _ in range(80)))
        codes = count_answers(read_until_closed(s))
        self.assertEqual(codes, [200] * 50)


if __name__ == "__main__":
    main()

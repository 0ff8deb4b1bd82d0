"""Every file a request holds counts where it is opened: the web host under
a limit of 256 open files, its numbers below the administrator's reserve
taken by strangers' idle connections.  A stranger's request whose file
(a file sent, a program's files, a spooled body) would take a number of
the reserve is told busy (503), and access.log says 503; with numbers
free below the reserve, a spooled body and a program's captured errors
are held there, never in the reserve.  The server itself under the same
limit: an account's body is spooled into the lower half of the reserve,
the administrator's into his own."""

import os
import re
import socket

from httptools import HttpHostTestCase
from jxharness import ProcessTestCase, again_while_busy, main
from mediatools import wait_for
import test_login_under_load
from test_login_under_load import ADMIN_SOURCE, BUSY
from webapps import ANNA_PW, JxsockWebMixin

LIMIT = 256
# The last sixty-fourth of the limit is the process's own; below it, an
# eighth of the limit is kept for the administrator: no stranger's
# descriptor may take a number from here up.
KEPT_FROM = LIMIT - LIMIT // 64 - LIMIT // 8
SOURCES = ["127.0.6.%d" % n for n in range(1, 33)]
TEMP_FILE = re.compile(r"/temp/(post\w+\.cg[io]|pipe\d+\.cg[ioe]|pipe\d+\.flt|tmp\d+\.htm)")
HOLD_SCRIPT = """#!/bin/sh
n=0
while [ ! -e '%s' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
echo 'Content-Type: text/plain'
echo
echo released
"""
BODY_SIZE = 1 << 20


class Descriptors:
    """The numbers a started process (self.proc) holds, and what fills them."""

    def descriptors(self):
        """The process's descriptors: number -> what it names."""
        held = {}
        where = "/proc/%d/fd" % self.proc.pid
        for name in os.listdir(where):
            try:
                held[int(name)] = os.readlink(os.path.join(where, name))
            except OSError:
                pass  # closed meanwhile
        return held

    def free_below_reserve(self):
        held = self.descriptors()
        return [n for n in range(KEPT_FROM) if n not in held]

    def temp_files(self):
        return {n: target for n, target in self.descriptors().items() if TEMP_FILE.search(target)}

    def connect(self, source=None):
        s = socket.socket()
        s.bind((source or SOURCES[len(self.idle) % len(SOURCES)], 0))
        s.settimeout(60)
        s.connect(("127.0.0.1", self.port))
        self.idle.append(s)
        return s

    def close_all(self):
        for s in self.idle:
            s.close()

    def fill(self):
        """Strangers' idle connections until every number below the reserve
        is taken (those taken where they may not go are refused)."""
        def filled():
            free = self.free_below_reserve()
            if free:
                for _ in free:
                    self.connect()
                wait_for(lambda: not self.free_below_reserve(), timeout=5)
            return not self.free_below_reserve()
        self.assertTrue(wait_for(filled, timeout=120), self.free_below_reserve())

    def status_of(self, s):
        """The status of the answer the connection got; None for none yet,
        0 for an end or bytes that are no answer."""
        s.settimeout(0.2)
        try:
            data = s.recv(65536, socket.MSG_PEEK)
        except (socket.timeout, BlockingIOError):
            return None
        except OSError:
            return 0
        finally:
            s.settimeout(60)
        if not data:
            return 0
        match = re.match(rb"HTTP/1\.[01] (\d{3}) ", data)
        return int(match.group(1)) if match else (None if b"\r\n" not in data else 0)


class FilesBudgetTest(Descriptors, HttpHostTestCase):
    def setUp(self):
        super().setUp()
        self.release = self.path("release")
        self.write("cgi-bin/hold.sh", HOLD_SCRIPT % self.release, 0o755)
        self.write("webpages/big.bin", bytes(200000))
        self.root = self.path("webpages")
        for name in ("temp", "logs"):
            os.makedirs(self.path(name), exist_ok=True)
        self.base = self.port_base()
        self.port = self.base + 80
        self.proc = self.start(["prlimit", "--nofile=%d:%d" % (LIMIT, LIMIT),
                                self.binary("tests/e2e/hosts/http_host"), "-b", str(self.base), "-r", self.root,
                                "-s", "server:timeout=600", "-s", "server:per-address=0"], name="http_host")
        self.wait_listening(self.port, proc=self.proc)
        self.idle = []
        self.addCleanup(self.close_all)
        # The programs still waiting end with the test.
        self.addCleanup(lambda: open(self.release, "w").close())

    def take_idle(self):
        """One of the idle connections the host holds: it was told nothing
        (those refused at the accept were told busy) and was not shed."""
        for s in reversed(self.idle):
            if self.status_of(s) is None:
                self.idle.remove(s)
                return s
        self.fail("no idle connection left")

    def access_lines(self):
        path = self.path("logs", "access.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as f:
            return f.read().splitlines()

    def logged_status(self, request_line, field=0):
        """The status access.log gives the request, once it has it (field
        1: the size)."""
        def found():
            return [line for line in self.access_lines() if '"%s HTTP/1.1"' % request_line in line]
        self.assertTrue(wait_for(found, timeout=30), (request_line, self.access_lines()))
        return found()[-1].split('HTTP/1.1" ', 1)[1].split(" ")[field]

    def test_a_strangers_file_in_the_reserve_is_answered_busy_and_logged_so(self):
        cases = [
            ("GET /big.bin", b""),  # a file its transfer sends
            ("GET /cgi-bin/hold.sh", b""),  # a program's input, output and errors
            # A body spooled to a file: the answer comes before the body.
            ("POST /cgi-bin/hold.sh", b"Content-Length: %d\r\n" % BODY_SIZE),
        ]
        for request_line, more in cases:
            with self.subTest(request=request_line):
                self.fill()
                s = self.take_idle()
                s.sendall(request_line.encode() + b" HTTP/1.1\r\nHost: x\r\n" + more + b"\r\n" +
                          (b"x" * 1000 if more else b""))
                wait_for(lambda: self.status_of(s) is not None or self.temp_files().keys() - range(KEPT_FROM),
                         timeout=30)
                in_reserve = {n: t for n, t in self.temp_files().items() if n >= KEPT_FROM}
                self.assertEqual(in_reserve, {})
                self.assertEqual(self.status_of(s), 503)
                answer = b""
                while chunk := s.recv(65536):
                    answer += chunk
                s.close()
                self.assertEqual(self.logged_status(request_line), "503")
                # Its size is the body the client got, as every line's is.
                self.assertEqual(int(self.logged_status(request_line, 1)), len(answer.split(b"\r\n\r\n", 1)[1]))

    def test_a_strangers_held_body_and_program_stay_below_the_reserve(self):
        self.fill()
        # Room below the reserve for a body and a program.
        for s in self.idle[:12]:
            s.close()
        del self.idle[:12]
        self.assertTrue(wait_for(lambda: len(self.free_below_reserve()) >= 12, timeout=60))
        poster, program = self.take_idle(), self.take_idle()
        poster.sendall(b"POST /cgi-bin/hold.sh HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % BODY_SIZE +
                       b"x" * 1000)
        program.sendall(b"GET /cgi-bin/hold.sh HTTP/1.1\r\nHost: x\r\n\r\n")
        # While both are held: the body in its file, the program running
        # with its errors captured.
        def held():
            targets = self.temp_files().values()
            return (any(re.search(r"/post\w+\.cgi$", t) for t in targets) and
                    any(re.search(r"/pipe\d+\.cge \(deleted\)$", t) for t in targets))
        self.assertTrue(wait_for(held, timeout=60), self.temp_files())
        self.assertEqual({n: t for n, t in self.temp_files().items() if n >= KEPT_FROM}, {})
        self.assertIsNone(self.status_of(poster))
        # Released, the program answers.
        open(self.release, "w").close()
        self.assertTrue(wait_for(lambda: self.status_of(program) is not None, timeout=60))
        self.assertEqual(self.status_of(program), 200)
        self.assertEqual(self.logged_status("GET /cgi-bin/hold.sh"), "200")


class StandingsTest(Descriptors, JxsockWebMixin, ProcessTestCase):
    more_config = """[server]
    timeout = "600"
    per-address = "0"
"""
    control_login = test_login_under_load.LoginUnderLoadTest.control_login

    def test_a_body_is_spooled_where_its_address_may_go(self):
        self.start_jxsock(settings='[app]\n    contact = "1"\n', wrapper=["prlimit", "--nofile=%d:%d" % (LIMIT, LIMIT)])
        self.idle = []
        self.addCleanup(self.close_all)
        # The administrator's machine and anna's logged in before.
        anna_source = "127.0.98.1"
        for source, password, user in ((ADMIN_SOURCE, None, "admin"), (anna_source, ANNA_PW, "anna")):
            args = (source,) if password is None else (source, password, user)
            self.assertTrue(again_while_busy(lambda: self.control_login(*args),
                                             lambda line: line == BUSY).startswith("ok "))
        for source in (anna_source, ADMIN_SOURCE):
            with self.subTest(source=source):
                # The server's own files may free a number below the reserve
                # at any time: a body spooled there proves nothing, and is
                # tried again.
                places = []
                while len(places) < 5 and not any(n >= KEPT_FROM for n in places):
                    places.append(self.spooled_at(source))
                self.assertGreaterEqual(max(places), KEPT_FROM, places)

    def spooled_at(self, source):
        """The number a large body from the source is spooled at while every
        number below the reserve is a stranger's; it is never refused."""
        # Its connection first, below the reserve (taken into the reserve,
        # it would shed a stranger's and free a number below).
        if self.idle and not self.free_below_reserve():
            self.idle.pop(0).close()
            self.assertTrue(wait_for(self.free_below_reserve, timeout=60))
        s = self.connect(source)
        self.fill()
        held = set(self.temp_files())
        s.sendall(b"POST /soap HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                  b"Content-Length: %d\r\n\r\n" % BODY_SIZE + b" " * 1000)
        # Where the body's file was taken, seen while it is held.
        taken = {}
        def spooled():
            taken.update({n: t for n, t in self.temp_files().items() if n not in held})
            return taken
        self.assertTrue(wait_for(lambda: spooled() or self.status_of(s) is not None, timeout=60))
        self.assertIsNone(self.status_of(s), s.recv(4096, socket.MSG_PEEK))
        return min(taken)

if __name__ == "__main__":
    main()

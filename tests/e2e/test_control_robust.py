"""The control port against hostile and broken clients: malformed, split,
over-long and binary lines, cancel lines the job manager reads differently
from their first bytes, a client that never reads its replies, many
connections dropped mid-line, login floods, log-ins piling up beyond what
the server hears (new addresses are told "busy" at once, known ones are
heard).  After each attack the server still answers a normal login and
job."""

import os
import socket
import threading
import time

from jxharness import ProcessTestCase, binary, main
from mediatools import wait_for
from test_control import CONFIG, PASSWORD, SETTINGS, Client, attributes

SENTINEL = b'progress nr="999"\n'
NO_JOB = 'err code="4"'
TOO_LONG = 'err code="1" info="request too long"'


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class ControlServerCase(ProcessTestCase):
    more_config = ""  # more of jxsock.cfg

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG + self.more_config)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        self.base = self.port_base()
        # Freed memory goes straight back, so that the size of the process
        # shows what it holds.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=0"}
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(self.base)], env=env,
                               name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)

    def client(self, login=None):
        c = Client(self.base + 81)
        self.addCleanup(c.close)
        if login:
            reply = c.ask(login)
            self.assertTrue(reply.startswith("ok "), reply)
        return c

    def connect_from(self, source):
        s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=10, source_address=(source, 0))
        self.addCleanup(s.close)
        return s

    def assert_still_serving(self):
        c = self.client("jobadmin:" + PASSWORD)
        nr = attributes(c.ask('create num="1" job1="job_cfgpool 0 nochanges"'))["nr"]
        deadline = time.monotonic() + 10
        while True:
            state = attributes(c.ask('progress nr="%s"' % nr))["state"]
            if state in ("4", "5") or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(state, "5")
        c.send("quit")
        self.assertTrue(c.closed())


class ControlRobustTest(ControlServerCase):
    def test_hostile_job_lines_get_one_reply_each_in_order(self):
        c = self.client("jobadmin:" + PASSWORD)
        ring = 5120
        # Bytes sent, then the replies they must produce before the
        # sentinel's reply.  Lines the manager does not answer (a cancel
        # it accepts, a line refused for a zero byte, an empty line) must
        # neither hang the connection nor shift later replies.
        cases = [
            (b' cancel nr="0"\n', []),
            (b'cancel   nr="0"   \n', []),
            (b'cancel\n', []),
            (b'cancel nr="0\n', ['err code="5"']),
            (b'cancel nr\n', ['err code="5"']),
            (b'cancel\tnr="0"\n', ['err code="6"']),
            (b'   \n', ['err code="5"']),
            (b'create num="1 job1="x"\n', ['err code="5"']),
            (b'create num="abc"\n', ['err code="2"']),
            (b'create num|3|abc|\n', ['err code="2"']),
            (b'create num|999|abc|\n', ['err code="5"']),
            (b'get nr="0"\n', ['err code="3"']),
            (b'progress nr="-1"\n', [NO_JOB]),
            (b'progress nr="99999999999999999999"\n', [NO_JOB]),
            (b'get nr="2147483647" key="a\\"b"\n', [NO_JOB]),
            (b'\\\n', ['err code="6"']),
            (b'\xff\xfe\x80 nr="\xc3\x28"\n', ['err code="6"']),
            (b'shut\x00down\n', []),
            (b'\x00\n', []),
            (b'\r\n\n\r\r\n', []),
            (b'pro\rgress nr="999"\r\n', [NO_JOB]),
            (b'x' * 1024 + b'\n', ['err code="6"']),
            (b'x' * 1025 + b'\n', [TOO_LONG]),
            (b'x' * (ring - 1) + b'\n', [TOO_LONG]),
            (b'x' * ring + b'\n', [TOO_LONG]),
            (b'x' * (ring + 1) + b' ' + SENTINEL, [TOO_LONG]),
            (b'x' * 3000 + b'\x00' + b'y' * 3000 + b'\n', [TOO_LONG]),
            (SENTINEL * 300, [NO_JOB] * 300),
        ]
        for sent, replies in cases:
            c.sock.sendall(sent + SENTINEL)
            got = [c.line() for _ in range(len(replies) + 1)]
            self.assertEqual(got, replies + [NO_JOB], sent[:60])
        # A negative step count makes a job without steps that ends done.
        reply = c.ask('create num="-1"')
        self.assertRegex(reply, r'^ok nr="\d+" $')
        nr = attributes(reply)["nr"]
        self.assertEqual(attributes(c.ask('progress nr="%s"' % nr))["state"], "5")
        # A line dribbled in byte by byte.
        for b in b'get nr="0" key="k"\r\n':
            c.sock.sendall(bytes([b]))
        self.assertEqual(c.line(), 'ok value="" ')
        self.assertEqual(c.buffer, b"")
        self.assert_still_serving()

    def test_a_client_that_never_reads_is_held_back(self):
        c = self.client("stoadmin:" + PASSWORD)
        value = "v" * 990
        self.assertEqual(c.ask('set key="k" subkey="s" value="%s"' % value), "ok")
        count = 30000
        lines = b'get key="k" subkey="s"\n' * count
        sender = threading.Thread(target=c.sock.sendall, args=(lines,), daemon=True)
        before = rss_kib(self.proc.pid)
        sender.start()
        time.sleep(4)
        grown = rss_kib(self.proc.pid) - before
        # Every reply is about 1 KiB: a server that kept on reading would
        # now hold tens of MiB of unwritten replies.
        self.assertLess(grown, 12 * 1024, "server grew by %d KiB" % grown)
        # Other clients are served meanwhile.
        other = self.client("stoadmin:" + PASSWORD)
        self.assertEqual(other.ask('get key="k" subkey="none"'), 'err code="13" info="invalid subkey"')
        # Once the client reads, every reply comes, whole and in order.
        expected = 'inf value="%s" ' % value
        for i in range(count):
            self.assertEqual(c.line(), expected, i)
        sender.join(10)
        self.assertEqual(c.ask('get key="k" subkey="none"'), 'err code="13" info="invalid subkey"')
        self.assert_still_serving()

    def test_connection_floods_and_login_cycles(self):
        fd_dir = "/proc/%d/fd" % self.proc.pid
        self.assert_still_serving()
        fds_before = len(os.listdir(fd_dir))
        # Connections dropped before, in and after the login line (each
        # password check costs a hash, so few of them log in).
        for i in range(120):
            s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=10)
            if i % 2 == 1:
                s.sendall(b"jobadm")
            elif i % 30 == 0:
                s.sendall(("jobadmin:%s\ncreate num=\"1\" job1=\"job_cf" % PASSWORD).encode())
            s.close()
        # The server takes the dropped connections in batches; until their
        # threads have seen them go, they hold the address's few places and
        # a new connection from it is closed at once.
        def served():
            c = Client(self.base + 81)
            try:
                return c.ask("ctladmin:wrong") == 'err code="20" info="authentification failed"'
            except OSError:
                return False
            finally:
                c.close()

        self.assertTrue(wait_for(served, timeout=30))
        # Wrong logins: each answered and closed.
        for i in range(10):
            c = Client(self.base + 81)
            self.assertEqual(c.ask("ctladmin:wrong%d" % i), 'err code="20" info="authentification failed"')
            self.assertTrue(c.closed())
            c.close()
        # Logout and login again on one connection, across services.
        c = self.client()
        for service in ("job", "ctl", "sto", "ses", "cfg", "bil") * 2:
            self.assertTrue(c.ask("%sadmin:%s" % (service, PASSWORD)).startswith("ok "), service)
            self.assertEqual(c.ask("logout"), "ok")
        c.close()
        # Before a login, "quit" and "logout" are login lines of no service.
        for line in ("quit", "logout", "shutdown"):
            c = Client(self.base + 81)
            self.assertEqual(c.ask(line), 'err code="11" info="invalid client type"')
            self.assertTrue(c.closed())
            c.close()
        self.assert_still_serving()
        deadline = time.monotonic() + 10
        while len(os.listdir(fd_dir)) > fds_before and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(len(os.listdir(fd_dir)), fds_before)


BUSY = 'err code="21" info="server busy"'


class ControlSaturationTest(ControlServerCase):
    """Two log-ins waiting for their answer saturate this server."""

    more_config = """[control]
    pending-logins = "2"
"""

    def first_line(self, s):
        data = b""
        while b"\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.split(b"\n", 1)[0].decode("latin-1")

    def log_in_from(self, source, line):
        s = self.connect_from(source)
        s.sendall(line.encode() + b"\n")
        reply = self.first_line(s)
        s.close()
        return reply

    def test_a_saturated_server_tells_new_addresses_busy_and_hears_known_ones(self):
        desk = "127.0.99.1"  # the administrator's desk: known once he logged in from it
        self.assertTrue(self.log_in_from(desk, "cfgadmin:" + PASSWORD).startswith("ok "))
        # Two connections that never send their log-in line hold the places.
        idle = [self.connect_from("127.0.60.%d" % n) for n in (1, 2)]

        def told_busy_unheard():
            # A connection from a new address, no line sent: told at once.
            s = self.connect_from("127.0.60.3")
            s.settimeout(1)
            try:
                return self.first_line(s) == BUSY
            except OSError:
                return False  # heard, waiting for its line
            finally:
                s.close()

        self.assertTrue(wait_for(told_busy_unheard, timeout=30))
        # The desk is taken and heard meanwhile, its wrong and right log-ins
        # answered as ever.
        self.assertEqual(self.log_in_from(desk, "cfgadmin:wrong"), 'err code="20" info="authentification failed"')
        for _ in range(3):
            self.assertTrue(self.log_in_from(desk, "cfgadmin:" + PASSWORD).startswith("ok "))
        self.assertEqual(self.log_in_from("127.0.60.4", "cfgadmin:" + PASSWORD), BUSY)
        # Once the waiting ones go, every address is heard again.
        for s in idle:
            s.close()
        self.assertTrue(wait_for(lambda: self.log_in_from("127.0.60.5", "cfgadmin:" + PASSWORD).startswith("ok "),
                                 timeout=30))
        self.assert_still_serving()


if __name__ == "__main__":
    main()

"""The control port against hostile and broken clients: malformed, split,
over-long and binary lines, cancel lines the job manager reads differently
from their first bytes, a client that never reads its replies, many
connections dropped mid-line, login floods, log-ins piling up beyond what
the server hears (new addresses are told "busy" at once, known ones are
heard), idle connections that must not count as log-ins, lines sent ahead
of a log-in's answer.  After each attack the server still answers a normal
login and job."""

import crypt
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

from httptools import server_end, watched_for_input
from jxharness import ProcessTestCase, again_while_busy, binary, main
from mediatools import wait_for
from test_control import BUSY_LINE as BUSY
from test_control import CONFIG, LOGIN_WAIT, PASSWORD, SETTINGS, Client, attributes, first_line

SENTINEL = b'progress nr="999"\n'
NO_JOB = 'err code="4"'
TOO_LONG = 'err code="1" info="request too long"'


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# A user whose password takes long to check (a second or more): its log-in
# lines wait for their answer long enough to be seen waiting.
SLOW_PW = "Slow-Ctl-Pw5"
SLOW_USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>
%s</users>
""" % (PASSWORD, "".join("  <user><name>%s</name><password_hash>%s</password_hash></user>\n"
                         % (name, crypt.crypt(SLOW_PW, "$6$rounds=1000000$%s$" % name))
                         for name in ("slow", "slower", "slowest")))


class ControlServerCase(ProcessTestCase):
    more_config = ""  # more of jxsock.cfg
    users = None  # var/users.xml, when the test needs users of its own
    echo = False  # console lines on the output (-S)
    environment = {}  # more of jxsock's environment

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG + self.more_config)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        if self.users:
            with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
                f.write(self.users)
        self.base = self.port_base()
        # Freed memory goes straight back, so that the size of the process
        # shows what it holds.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=0", **self.environment}
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(self.base)] + ["-S"] * self.echo,
                               env=env, name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)

    def client(self, login=None):
        """A connection, logged in when a log-in line is given (again after
        "busy", as a client does: a slow user's check may hold the workers)."""
        def attempt():
            c = Client(self.base + 81)
            self.addCleanup(c.close)
            return c, c.ask(login) if login else None

        c, reply = again_while_busy(attempt, lambda answer: answer[1] == BUSY)
        if login:
            self.assertTrue(reply.startswith("ok "), reply)
        return c

    def connect_from(self, source):
        s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=LOGIN_WAIT,
                                     source_address=(source, 0))
        self.addCleanup(s.close)
        return s

    def assert_still_serving(self):
        c = self.client("jobadmin:" + PASSWORD)
        nr = attributes(c.ask('create num="1" job1="job_cfgpool 0 nochanges"'))["nr"]
        state = None

        def ended():
            nonlocal state
            state = attributes(c.ask('progress nr="%s"' % nr))["state"]
            return state in ("4", "5")

        wait_for(ended, timeout=120)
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
        # Every line was read by the server, so the sender has ended.
        sender.join(60)
        self.assertFalse(sender.is_alive())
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
                return c.ask("ctlnoone:wrong") == 'err code="20" info="authentification failed"'
            except (OSError, EOFError):  # closed at once: reset, or ended before the line came
                return False
            finally:
                c.close()

        self.assertTrue(wait_for(served, timeout=120))
        # Wrong logins: each answered and closed.  (At a name that is no
        # account: wrong passwords at "admin" from his own address would
        # end its trust there, and its few checks a minute answer busy.)
        for i in range(10):
            c = Client(self.base + 81)
            self.assertEqual(c.ask("ctlnoone:wrong%d" % i), 'err code="20" info="authentification failed"')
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
        self.assertTrue(wait_for(lambda: len(os.listdir(fd_dir)) <= fds_before, timeout=60),
                        (fds_before, os.listdir(fd_dir)))


class ControlSaturationTest(ControlServerCase):
    """Two log-in lines waiting for their answer saturate this server."""

    more_config = """[control]
    pending-logins = "2"
"""
    users = SLOW_USERS
    echo = True

    def log_in_from(self, source, line):
        s = self.connect_from(source)
        s.sendall(line.encode() + b"\n")
        reply = first_line(s)
        s.close()
        return reply

    def flood(self, threads=4):
        """Wrong log-ins at the slow user from ever new addresses, each waiting
        for its slow check, until the test ends; a new address each time, so
        that no address's failures slow its own next try."""
        stop = threading.Event()
        counter = iter(range(1, 1 << 30))
        lock = threading.Lock()

        def run():
            while not stop.is_set():
                with lock:
                    n = next(counter)
                source = "127.0.%d.%d" % (61 + n // 250 % 20, 1 + n % 250)
                try:
                    self.log_in_from(source, "cfgslow:wrong-%d" % n)
                except OSError:
                    pass

        workers = [threading.Thread(target=run) for _ in range(threads)]
        for w in workers:
            w.start()

        def end():
            stop.set()
            for w in workers:
                w.join(120)

        self.addCleanup(end)
        return end

    def test_a_saturated_server_tells_new_addresses_busy_and_hears_known_ones(self):
        desk = "127.0.99.1"  # the administrator's desk: known once he logged in from it
        self.assertTrue(self.log_in_from(desk, "cfgadmin:" + PASSWORD).startswith("ok "))
        end_flood = self.flood()
        probes = iter(range(1 << 30))

        def told_busy_unheard():
            # A connection from a new address, no line sent: told at once.
            s = self.connect_from("127.0.60.%d" % (1 + next(probes) % 249))
            s.settimeout(1)
            try:
                return first_line(s) == BUSY
            except OSError:
                return False  # heard, waiting for its line
            finally:
                s.close()

        self.assertTrue(wait_for(told_busy_unheard, timeout=60))
        # The desk is taken and heard meanwhile, its wrong and right log-ins
        # answered as ever (or "busy" by the queue of checks, as to anyone,
        # never unheard).
        def from_desk(line):
            return again_while_busy(lambda: self.log_in_from(desk, line), lambda reply: reply == BUSY)

        self.assertEqual(from_desk("cfgadmin:wrong"), 'err code="20" info="authentification failed"')
        for _ in range(3):
            self.assertTrue(from_desk("cfgadmin:" + PASSWORD).startswith("ok "))
        # Once the waiting ones go, every address is heard again.
        end_flood()
        self.assertTrue(wait_for(lambda: self.log_in_from("127.0.60.250", "cfgadmin:" + PASSWORD).startswith("ok "),
                                 timeout=60))
        self.assertIn("duvuve: log-ins pile up", self.output("jxsock"))
        self.assert_still_serving()


class ControlIdleConnectionTest(ControlServerCase):
    """Connections that send no line are no log-ins waiting: however many
    there are, a log-in from a new address is heard."""

    more_config = """[control]
    pending-logins = "2"
    login-timeout = "600"
"""
    echo = True

    def test_idle_connections_lock_no_one_out(self):
        idle = []
        # Twelve idle connections from three addresses, and three that sent
        # half a log-in line: five times the bound.
        for a in (1, 2, 3):
            for i in range(5):
                s = self.connect_from("127.0.70.%d" % a)
                if i == 0:
                    s.sendall(b"cfgadm")
                idle.append(s)
        # The server has taken every one of them (each has its end there).
        self.assertTrue(wait_for(lambda: all(server_end(self.proc.pid, self.base + 81, s) is not None for s in idle),
                                 timeout=60))
        for n in range(3):
            # A right log-in from a new address each time: "busy" could only
            # come from the queue of checks (a loaded machine), never at accept.
            def attempt():
                s = self.connect_from("127.0.71.%d" % (n + 1))
                s.sendall(("cfgadmin:%s\n" % PASSWORD).encode())
                reply = first_line(s)
                s.close()
                return reply

            reply = again_while_busy(attempt, lambda r: r == BUSY)
            self.assertTrue(reply.startswith("ok "), reply)
        self.assertNotIn("duvuve: log-ins pile up", self.output("jxsock"))
        # The idle ones are still open: a line from one of them is heard.
        idle[1].sendall(("cfgadmin:%s\n" % PASSWORD).encode())
        self.assertTrue(first_line(idle[1]).startswith("ok "))


class ControlLinesAheadTest(ControlServerCase):
    """Lines sent behind a log-in line, before its answer, are held and
    handled once the log-in is answered; more than the input ring holds
    ends the connection."""

    users = SLOW_USERS

    def test_lines_sent_ahead_of_the_login_answer(self):
        def sets(count, width):
            return ["set key=\"k\" subkey=\"s%d\" value=\"%s\"" % (i, "v" * width) for i in range(count)]

        cases = [
            # (user, lines behind the log-in line, about that many bytes)
            ("slow", sets(30, 60), 3000),    # the check takes a second: held meanwhile
            ("slower", sets(40, 75), 4000),
            ("admin", sets(45, 75), 4400),  # a quick check: the same answers
        ]
        for user, lines, size in cases:
            with self.subTest(user=user, size=size):
                ahead = "".join(line + "\n" for line in lines)
                self.assertGreaterEqual(len(ahead), size - 200)
                self.assertLess(len(ahead), 5120 - 100)
                password = PASSWORD if user == "admin" else SLOW_PW
                c = again_while_busy(lambda: self.pipelined("sto%s:%s\n" % (user, password) + ahead),
                                     lambda c: bool(c) and c[0] == BUSY)
                self.assertTrue(c and c[0].startswith("ok "), c)
                self.assertEqual(c[1:], ["ok"] * len(lines))
                # The connection goes on as any other.
                sock = c.sock
                sock.sendall(b'get key="k" subkey="s7"\n')
                self.assertEqual(first_line(sock), 'inf value="%s" ' % ("v" * (60 if user == "slow" else 75)))

    def pipelined(self, text):
        """Sends the text at once and reads every reply line until the
        server has answered each line or closed: the lines, with the socket
        in .sock."""
        s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=60)
        self.addCleanup(s.close)
        s.sendall(text.encode())
        expected = text.count("\n")
        data = b""
        while data.count(b"\n") < expected:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if data.startswith(b"err "):
                break
        replies = _Replies(data.decode("latin-1").split("\n")[:-1] if data else [])
        replies.sock = s
        return replies

    def test_a_stream_behind_a_login_line_is_closed_unanswered(self):
        # The slowest user's check (a second at least) is still running
        # when the stream comes in: more than the ring holds closes the
        # connection, and the log-in is never answered.
        s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=60)
        self.addCleanup(s.close)
        stream = ("stoslowest:%s\n" % SLOW_PW) + "".join('get key="k" subkey="s%d"\n' % i for i in range(400))
        self.assertGreater(len(stream), 8000)
        s.sendall(stream.encode())
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
        self.assertEqual(data, b"")
        self.assert_still_serving()


# Users whose first log-in is each one password check (a right password
# checked once is known to the process afterwards, and takes no worker).
LATE_PW = "Late-Ctl-Pw7"
LATE_USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>
%s</users>
""" % (PASSWORD, "".join("  <user><name>late%d</name><password_hash>%s</password_hash></user>\n"
                         % (n, crypt.crypt(LATE_PW, "$6$rounds=1000$late%d$" % n)) for n in range(16)))


class ControlCheckPastDeadlineTest(ControlServerCase):
    """A log-in line that came in time is the server's to answer, however
    long its check takes: each check here is held on its worker three
    times the log-in deadline, and the client waits, half-closes or closes
    before the check, before the deadline or after it."""

    users = LATE_USERS
    more_config = """[control]
    login-timeout = "1"
"""
    environment = {"JX_TEST_CHECK_PAUSE_MS": "3000"}
    echo = True

    def test_a_right_log_in_checked_past_its_deadline_is_answered_right(self):
        cases = [
            # (service, what the client does, seconds after its line)
            ("sto", "wait", 0),
            ("cti", "wait", 0),
            ("sto", "half-close", 0),
            ("sto", "half-close", 0.5),
            ("cti", "half-close", 2),
            ("sto", "half-close", 2),
            ("sto", "close", 0),
            ("sto", "close", 0.5),
            ("cti", "close", 2),
            ("cfg", "close", 2),
        ]
        for n, (service, action, after) in enumerate(cases):
            with self.subTest(service=service, action=action, after=after):
                def attempt():
                    s = self.connect_from("127.0.72.%d" % (n + 1))
                    s.settimeout(120)
                    s.sendall(("%slate%d:%s\n" % (service, n, LATE_PW)).encode())
                    if action != "wait":
                        if after:
                            time.sleep(after)
                        if action == "close":
                            s.close()
                            return None
                        s.shutdown(socket.SHUT_WR)
                    return first_line(s)

                # One check at a time: the workers are few, and a check that
                # waits for one too long is answered busy.
                answer = again_while_busy(attempt, lambda line: line == BUSY)
                if action != "close":
                    self.assertTrue(answer.startswith("ok "), answer)
        # Nobody's right password was counted as a failure, the closed
        # ones' included.
        self.assertNotIn("login failed", self.output("jxsock"))
        self.assert_still_serving()

    def test_a_log_in_line_the_server_reads_after_its_deadline_is_answered(self):
        # The line comes in time, but the server looks at it only after the
        # deadline: held meanwhile, as a loaded machine may keep it, at each
        # point of its accept and first read.  The points are the server's
        # own state, seen while it is held: its descriptors, its epoll set,
        # the function a debugger stopped it in.
        port = self.base + 81
        pid = self.proc.pid
        # Those a debugger stops it at come last: a process gdb holds takes
        # SIGSTOP and SIGCONT through gdb.
        points = ["before the accept", "its read watched", "accepted, not yet in its thread",
                  "its read asked, not yet taken by the socket layer"]
        debugger = None
        for n, point in enumerate(points):
            with self.subTest(point=point):
                if point in ("accepted, not yet in its thread", "its read asked, not yet taken by the socket layer"):
                    if not shutil.which("gdb"):
                        continue  # only a debugger stops the server there
                    debugger = debugger or Debugger(self, pid)
                    where = "take_connection" if point.startswith("accepted") else "prepare_client"
                    hold = debugger.held_in(where, finish=not point.startswith("accepted"))
                    s = self.connect_from("127.0.73.%d" % (n + 1))
                    held = hold()
                    # The server holds the connection; no read is watched yet.
                    fd = server_end(pid, port, s)
                    self.assertIsNotNone(fd, held)
                    self.assertFalse(watched_for_input(pid, fd), held)
                    resume = debugger.go_on
                else:
                    # A failure while it is held leaves it running for the stop.
                    self.addCleanup(os.kill, pid, signal.SIGCONT)
                    if point == "before the accept":
                        os.kill(pid, signal.SIGSTOP)
                        s = self.connect_from("127.0.73.%d" % (n + 1))
                        self.assertIsNone(server_end(pid, port, s))
                    else:
                        s = self.connect_from("127.0.73.%d" % (n + 1))
                        self.assertTrue(wait_for(lambda: (fd := server_end(pid, port, s)) is not None
                                                 and watched_for_input(pid, fd), timeout=60))
                        os.kill(pid, signal.SIGSTOP)

                    def resume():
                        os.kill(pid, signal.SIGCONT)
                try:
                    s.sendall(("stolate%d:%s\n" % (12 + n, LATE_PW)).encode())
                    time.sleep(2.5)  # past the deadline of one second
                finally:
                    resume()
                s.settimeout(120)
                reply = first_line(s)
                self.assertTrue(reply.startswith("ok "), reply)
        self.assert_still_serving()


class Debugger:
    """gdb attached to the running server: stops it (all of it) where a
    function of the control door is reached, and lets it go on (detached,
    so that it runs as it does without gdb)."""

    def __init__(self, case, pid):
        self.pid = pid
        self.proc = subprocess.Popen(["gdb", "-q", "-nx"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.seen = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.attached = False
        self.running = False
        case.addCleanup(self.close)
        for command in ("set pagination off", "set confirm off"):
            self.command(command)

    def _read(self):
        for line in self.proc.stdout:
            with self.seen:
                self.lines.append(line.rstrip("\n"))
                self.seen.notify_all()

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def said(self, marker, timeout=300):
        """What gdb said up to the marker (which an echo command may set)."""
        with self.seen:
            if not self.seen.wait_for(lambda: any(marker in line for line in self.lines), timeout):
                raise AssertionError("gdb: no %r in:\n%s" % (marker, "\n".join(self.lines[-40:])))
            text = "\n".join(self.lines)
            self.lines.clear()
            return text

    def held_in(self, function, finish):
        """Attaches, sets the stop and lets the server run into it; the
        returned call waits until it is held there (returned from the
        function when finish), and gives what gdb said."""
        self.command("attach %d" % self.pid)
        self.command("handle all nostop noprint pass")
        self.command("break jxctrl.cpp:%s" % function)
        self.command("echo set\\n")
        self.said("set")
        self.attached = self.running = True
        self.command("continue")

        def hold():
            said = self.said("hit Breakpoint")
            self.running = False
            if finish:
                self.command("finish")
                self.command("echo held\\n")
                said += self.said("held")
            return said
        return hold

    def go_on(self):
        self.command("delete")
        self.command("detach")
        self.command("echo detached\\n")
        self.said("detached")
        self.attached = False

    def close(self):
        if self.proc.poll() is None:
            if self.running:
                os.kill(self.proc.pid, signal.SIGINT)
            if self.attached:
                self.command("detach")
            self.command("quit")
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()


class _Replies(list):
    sock = None


if __name__ == "__main__":
    main()

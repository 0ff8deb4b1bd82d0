"""The control server on port base + 81 with a plain TCP client: logins to
the "job" and "ctl" services, jobs that initialise, save and load a pool
file, refused agents and file names, administrator commands."""

import os
import re
import select
import selectors
import socket
import struct
import subprocess
import time

from jxharness import BUSY_REPLY, LOGIN_DEADLINE, ProcessTestCase, again_while_busy, binary, main
from mediatools import wait_for

PASSWORD = "Ctl-Test-Pw1"

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
""" % PASSWORD

SETTINGS = """[path]
    files = "files"
"""

ATTRIBUTE = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')

# How long a client waits for a log-in's answer: a refusal comes after a
# worker's hash and the throttle's delay, which a busy machine stretches.
LOGIN_WAIT = LOGIN_DEADLINE


class Client:
    """One control-protocol connection that reads reply lines.  A reply may
    wait behind log-in checks (other clients', or ones of connections the
    test closed, which are still hashed), so the time-out only ends a wait
    for what does not come."""

    def __init__(self, port, timeout=LOGIN_WAIT, rcvbuf=None, source=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        try:
            if source:
                self.sock.bind((source, 0))
            self.sock.connect(("127.0.0.1", port))
        except BaseException:
            self.sock.close()
            raise
        self.buffer = b""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("connection closed; pending %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1")

    def ask(self, line):
        self.send(line)
        return self.line()

    def closed(self):
        """True when the server has closed the connection (no more bytes)."""
        try:
            return self.sock.recv(4096) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()

    @classmethod
    def logged_in(cls, port, login, timeout=LOGIN_WAIT, rcvbuf=None, source=None):
        """A connection that has sent the log-in line ("<service><user>:<password>")
        and its reply; on a new connection again while the server answers
        that it is busy (it closes the connection then), as the clients do."""
        def attempt():
            c = cls(port, timeout, rcvbuf, source)
            try:
                reply = c.ask(login)
            except BaseException:
                c.close()
                raise
            if busy(reply):
                c.close()
            return c, reply
        return again_while_busy(attempt, lambda answer: busy(answer[1]))


# A control-port log-in refused for want of room: tried again, as the clients do.
BUSY_LINE = 'err code="21" info="server busy"'


def first_line(s):
    """The first line a raw socket gets ("" when it closes first)."""
    data = b""
    while b"\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n", 1)[0].decode("latin-1")


def busy(reply):
    """Whether a control-port reply says that the server had no room for the log-in's check."""
    return reply.startswith('err code="21" ') and BUSY_REPLY in reply


def attributes(reply):
    return dict(ATTRIBUTE.findall(reply))


class ControlServerTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        self.base = self.port_base()
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)

    def client(self, login=None):
        if login:
            c, reply = Client.logged_in(self.base + 81, login)
            self.addCleanup(c.close)
            self.assertTrue(reply.startswith("ok "), reply)
        else:
            c = Client(self.base + 81)
            self.addCleanup(c.close)
        return c

    def wait_job(self, c, nr, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            reply = attributes(c.ask('progress nr="%s"' % nr))
            if reply["state"] in ("4", "5") or time.monotonic() > deadline:
                return reply
            time.sleep(0.05)

    def test_logins(self):
        c, reply = Client.logged_in(self.base + 81, "jobadmin:" + PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(attributes(reply)["id"], "jxsock")
        self.assertEqual(attributes(reply)["user"], "admin")
        self.assertIn("|set|", attributes(reply)["apps"])

        cases = [
            ("jobadmin:wrong", 'err code="20" info="authentification failed"'),
            ("jobadmin", 'err code="20" info="authentification failed"'),
            ("xyzadmin:" + PASSWORD, 'err code="11" info="invalid client type"'),
        ]
        for login, expected in cases:
            c = self.client()
            self.assertEqual(c.ask(login), expected, login)
            self.assertTrue(c.closed(), login)

        # "logout" makes the next line a login again.
        c = self.client("ctladmin:" + PASSWORD)
        self.assertEqual(c.ask("logout"), "ok")
        self.assertEqual(c.ask("ctladmin:nope"), 'err code="20" info="authentification failed"')

    def test_failed_logins_are_delayed_and_logged_without_the_password(self):
        # The guesses come from an address the administrator never logged
        # in from: at his own, a few wrong passwords end its trust for him,
        # and beyond a few a minute its checks are answered busy.
        guesser = "127.0.0.2"

        def refused(password):
            c = Client(self.base + 81, LOGIN_WAIT, source=guesser)
            self.assertEqual(c.ask("cfgadmin:" + password), 'err code="20" info="authentification failed"')
            self.assertTrue(c.closed())
            c.close()

        # The third failure in a row waits half a second, then each twice as
        # long (the throttle's own tests hold the figures).  How many
        # failures the server counted is in its log (below); that a refusal
        # is held is shown by order, not by a time: the client's clock
        # starts before the server's delay does.  Once the server has
        # logged the fifth failure, a connection logged in before the
        # failures is answered while that refusal (two seconds) waits.
        line = 'duvuve: login failed: user "admin" from ' + guesser + ' (%d in a row)'
        other = self.client("jobadmin:" + PASSWORD)
        for i in range(4):
            refused("guess-%d" % i)
        held = Client(self.base + 81, LOGIN_WAIT, source=guesser)
        self.addCleanup(held.close)
        held.send("cfgadmin:guess-4")
        self.assertTrue(wait_for(lambda: line % 5 in self.output("jxsock"), timeout=30), line % 5)
        self.assertEqual(other.ask('progress nr="999"'), 'err code="4"')
        pending, _, _ = select.select([held.sock], [], [], 0)
        self.assertFalse(pending, "the refusal was not held")
        self.assertEqual(held.line(), 'err code="20" info="authentification failed"')
        self.assertTrue(held.closed())
        # Lines sent during the delay wait; the connection ends after the refusal.
        c = Client(self.base + 81, LOGIN_WAIT, source=guesser)
        c.send("cfgadmin:guess-5\nget_meta pool=\"local\" func=\"pbx_id\"")
        self.assertEqual(c.line(), 'err code="20" info="authentification failed"')
        self.assertTrue(c.closed())
        c.close()
        # A good login forgets the failures: the next one is the first in a
        # row again (the count the server logs, which no load can change).
        c, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD, source=guesser)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        refused("guess-again")

        def logs():
            text = self.output("jxsock")
            for root, _, files in os.walk(self.workdir):
                for name in files:
                    if name.endswith(".log"):
                        with open(os.path.join(root, name), "rb") as f:
                            text += f.read().decode("latin-1")
            return text

        # The order is read on the terminal alone: console.log holds the same
        # lines again, so across both a 1 could follow a 6 of the other copy.
        wait_for(lambda: line % 1 in self.output("jxsock").split(line % 6, 1)[-1], timeout=30)
        terminal = self.output("jxsock")
        for count in range(1, 6):
            self.assertIn(line % count, terminal)
        self.assertIn(line % 6, terminal)
        self.assertIn(line % 1, terminal.split(line % 6, 1)[-1])
        self.assertNotIn("guess-", logs())

    def test_connections_do_not_flood_the_console(self):
        # Anyone may open connections at will: each writes at most one line
        # (at its end), and a run of them is counted, not written each.
        for _ in range(12):
            c, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
            self.assertTrue(reply.startswith("ok "), reply)
            c.send("quit")
            self.assertTrue(c.closed())
            c.close()
        self.client("cfgadmin:" + PASSWORD)
        text = self.output("jxsock")
        self.assertNotIn("duvuve: accept connection", text)
        self.assertNotIn("duvuve: alive", text)
        self.assertLessEqual(text.count("duvuve: close connection"), 2, text)

    def test_close_line_counts_the_connection_that_closes(self):
        # The first close of a run is written (the start-up probe's or this
        # client's; later ones of the minute are counted): the connection
        # that closes is still alive then, so it never says "alive 0".
        c, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        c.send("quit")
        self.assertTrue(c.closed())
        line = re.compile(r"duvuve: close connection: \d+ \(alive (\d+)\)")
        wait_for(lambda: line.search(self.output("jxsock")))
        self.assertGreaterEqual(int(line.search(self.output("jxsock")).group(1)), 1, self.output("jxsock"))

    def test_listen_backlog(self):
        # Clients reconnect together, floods come from many addresses: the
        # accept queue holds 4096, or what the system allows.
        with open("/proc/sys/net/core/somaxconn") as f:
            cap = int(f.read())
        out = subprocess.run(["ss", "-ltnH", "sport = :%d" % (self.base + 81)], capture_output=True,
                             text=True, check=True).stdout.split()
        self.assertEqual(out[2], str(min(4096, cap)), out)

    def test_a_burst_of_log_ins_from_many_addresses_loses_no_connection(self):
        # Two wrong log-ins from each of 1,000 addresses at once: every
        # connection is taken and answered, and no SYN (nor data behind a
        # dropped handshake) had to be sent again, which on loopback only an
        # overflowing accept queue causes.
        with open("/proc/sys/net/core/somaxconn") as f:
            if int(f.read()) < 2000:
                self.skipTest("the system caps accept queues below the burst")
        selector = selectors.DefaultSelector()
        for n in range(2000):
            s = socket.socket()
            s.setblocking(False)
            s.bind(("127.5.%d.%d" % (n // 2 // 250, 1 + n // 2 % 250), 0))
            s.connect_ex(("127.0.0.1", self.base + 81))
            selector.register(s, selectors.EVENT_WRITE, [b""])
        answers = {}
        sent_again = 0
        deadline = time.monotonic() + 300
        while selector.get_map() and time.monotonic() < deadline:
            for key, events in selector.select(1):
                s, state = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    s.send(b"cfgnobody:wrong\n")
                    selector.modify(s, selectors.EVENT_READ, state)
                    continue
                try:
                    chunk = s.recv(4096)
                except ConnectionResetError:
                    chunk = b""
                state[0] += chunk
                if chunk and b"\n" not in state[0]:
                    continue
                answer = state[0].split(b"\n", 1)[0].decode("latin-1") if chunk else "closed"
                answers[answer] = answers.get(answer, 0) + 1
                # struct tcp_info: tcpi_total_retrans at byte 100.
                sent_again += struct.unpack_from("I", s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104), 100)[0]
                selector.unregister(s)
                s.close()
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        self.assertEqual(sum(answers.values()), 2000, answers)
        self.assertLessEqual(set(answers), {'err code="20" info="authentification failed"',
                                            'err code="21" info="server busy"'}, answers)
        self.assertEqual(sent_again, 0, answers)

    def test_pool_job_saves_and_loads_a_file(self):
        c = self.client("jobadmin:" + PASSWORD)
        reply = c.ask('create num="3" job1="job_cfgpool 0 init local KOLVAN_A 43 0" '
                      'job2="job_cfgpool 0 save local \\"test.jxf\\" clean" '
                      'job3="job_cfgpool 0 load local \\"test.jxf\\""')
        nr = attributes(reply)["nr"]
        # Two requests in one segment are both answered, in order.
        c.sock.sendall(('get nr="%s" key="none"\nget nr="%s" key="none"\n' % (nr, nr)).encode())
        self.assertEqual(c.line(), 'ok value="" ')
        self.assertEqual(c.line(), 'ok value="" ')
        final = self.wait_job(c, nr)
        self.assertEqual(final["state"], "5", final)
        self.assertEqual(final["err_code"], "0", final)
        with open(os.path.join(self.workdir, "files", "test.jxf"), "rb") as f:
            self.assertTrue(f.read().startswith(b"RI-Dir web"))

        # The same load of a file outside the file directory is refused.
        outside = os.path.join(self.workdir, "var", "test.jxf")
        for name in ("../var/test.jxf", outside):
            reply = c.ask('create num="1" job1="job_cfgpool 0 save local \\"%s\\""' % name)
            final = self.wait_job(c, attributes(reply)["nr"])
            self.assertEqual((final["state"], final["err_code"]), ("4", "15"), name)
        self.assertFalse(os.path.exists(outside))

        # A cancel gets no reply; the progress right after it is answered.
        c.send('cancel nr="%s"' % nr)
        self.assertEqual(attributes(c.ask('progress nr="%s"' % nr))["state"], "5")

    def test_unknown_agent_fails_the_job(self):
        c = self.client("jobadmin:" + PASSWORD)
        nr = attributes(c.ask('create num="2" job1="no_such_agent 0 x" job2="job_cfgpool 1 nochanges"'))["nr"]
        final = self.wait_job(c, nr)
        self.assertEqual(final["state"], "4", final)
        # Agents of the kernel are no job agents either.
        nr = attributes(c.ask('create num="1" job1="smtoper 0"'))["nr"]
        self.assertEqual(self.wait_job(c, nr)["state"], "4")
        # The manager goes on with the next job.
        nr = attributes(c.ask('create num="1" job1="job_cfgpool 0 nochanges"'))["nr"]
        self.assertEqual(self.wait_job(c, nr)["state"], "5")
        self.assertEqual(c.ask("bogus"), 'err code="6"')
        self.assertEqual(c.ask('progress nr="999"'), 'err code="4"')

    def test_overlong_line_is_refused_whole(self):
        c = self.client("jobadmin:" + PASSWORD)
        # The tail of an over-long line must not run as a command of its own.
        c.send("x" * 1500 + ' progress nr="0"')
        self.assertEqual(c.line(), 'err code="1" info="request too long"')
        self.assertEqual(c.ask('progress nr="999"'), 'err code="4"')
        c.send("y" * 1024)
        self.assertEqual(c.ask('progress nr="999"'), 'err code="6"')  # the 1024-character line itself

    def test_ctl_sessions_and_shutdown(self):
        c = self.client("ctladmin:" + PASSWORD)
        self.assertEqual(c.ask("sessions"), "sessions:")
        c.send("shutdown")
        self.assertTrue(c.closed())
        self.assertEqual(self.proc.wait(timeout=20), 0, self.output("jxsock"))
        self.assertIn("shutting down...", self.output("jxsock"))


if __name__ == "__main__":
    main()

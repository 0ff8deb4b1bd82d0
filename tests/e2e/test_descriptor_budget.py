"""Descriptors are a budget: jxsock under a limit of 1,024 open files, eight
stranger addresses each holding 64 slow readers of a 4 MiB file (each a
socket and a file), and the administrator still gets in from his own
address, on the web, the control port and the LDAP bind, every time, while
the readers are held; the console says once that strangers are refused for
descriptors.  A start raises a lower soft limit to the hard one and says
so."""

import os
import re
import resource
import socket
import threading
import time

from httptools import open_sockets
from jxharness import ProcessTestCase, main
from mediatools import wait_for
import test_login_under_load
from test_login_under_load import ADMIN_SOURCE, admin_door_failures
from test_password_guessing import SETTINGS
from test_web_slow_readers import big_file, slow_reader
from webapps import JxsockWebMixin

ADDRESSES = ["127.0.0.%d" % n for n in range(2, 10)]
PER_ADDRESS = 64
ROUNDS = 10
# The readers take 8 KiB at this interval, well within the server's
# time-out for an answer nobody takes (20 s here), so that it never ends
# them.
READ_EVERY = 4
LIMIT = ["prlimit", "--nofile=1024:1024"]


def console(workdir):
    path = os.path.join(workdir, "logs", "console.log")
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


class Readers:
    """Slow readers from each stranger address, each taking 8 KiB every
    READ_EVERY seconds on a thread of its own until stop().  Each is noted
    once its answer began (or it was refused)."""

    def __init__(self, port):
        self.sockets = []
        for source in ADDRESSES:
            for _ in range(PER_ADDRESS):
                self.sockets.append(slow_reader(port, source))
        self.answered = set()  # its first bytes came, or its end
        self.closed = set()
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def take(self, s, most):
        """Reads up to most bytes of the reader, noting what it sees."""
        try:
            data = s.recv(most, socket.MSG_DONTWAIT)
        except BlockingIOError:
            return False
        except OSError:
            data = b""
        with self.lock:
            self.answered.add(s)
            if not data:
                self.closed.add(s)
        return bool(data)

    def run(self):
        last = 0.0
        while not self.done.wait(0.2):
            # The readers not answered yet are looked at often, the others
            # read every READ_EVERY seconds.
            now = time.monotonic()
            due = now - last >= READ_EVERY
            if due:
                last = now
            for s in self.sockets:
                if s not in self.closed and (due or s not in self.answered):
                    self.take(s, 8192)

    def settled(self):
        """Every reader has its answer begun, or was refused."""
        with self.lock:
            return len(self.answered) == len(self.sockets)

    def stop(self):
        self.done.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


class AdminLogins(JxsockWebMixin):
    """jxsock under a limit of open files, with LDAP, and the
    administrator's log-ins from his own machine (which logged in before)."""

    # The log-ins of the administrator under load (test classes are not
    # imported here, or their tests would run in this file too).
    control_login = test_login_under_load.LoginUnderLoadTest.control_login
    web_login = test_login_under_load.LoginUnderLoadTest.web_login
    ldap_bind = test_login_under_load.LoginUnderLoadTest.ldap_bind

    def start_limited(self, limit):
        self.start_jxsock(settings=SETTINGS, args=("-S",), wrapper=["prlimit", "--nofile=" + limit])
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)

    def told(self, pattern):
        return re.findall(pattern, console(self.workdir))


class DescriptorBudgetTest(AdminLogins, ProcessTestCase):
    more_config = """[server]
    timeout = "20"
"""

    def setUp(self):
        # The readers' sockets are the test's descriptors too.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        super().setUp()
        self.start_limited("1024:1024")
        with open(os.path.join(self.workdir, "webpages", "big4.bin"), "wb") as f:
            f.write(big_file())
        self.assertTrue(self.control_login(ADMIN_SOURCE).startswith("ok "))

    def held(self):
        """The connections jxsock holds beyond its own sockets."""
        return open_sockets(self.proc.pid) - self.own_sockets

    def admin_gets_in_while_readers_are_held(self):
        self.own_sockets = open_sockets(self.proc.pid)
        readers = Readers(self.port)
        self.addCleanup(readers.stop)
        self.assertTrue(wait_for(readers.settled, timeout=120))
        held = self.held()
        # More than a few are held: the descriptors are the strangers' but
        # for the reserve.
        self.assertGreater(held, 200)
        failed = []
        for _ in range(ROUNDS):
            # Told busy, he tries again, as his client would.
            failed += admin_door_failures(self)
        self.assertEqual(failed, [])
        # ... while the readers were held (strangers shed for the
        # administrator are a few).
        self.assertGreater(self.held(), held - 8 * ROUNDS)
        return readers

    def test_the_administrator_gets_in_while_strangers_hold_every_descriptor_they_may(self):
        self.admin_gets_in_while_readers_are_held()
        # Told once: an address's bound, or the reserve, or both.
        by_address = self.told(r"smthttp: connection from 127\.0\.0\.\d refused for descriptors: its \d+ "
                               r"connections hold \d+, the bound of an address")
        reserve = self.told(r"strangers refused for descriptors: 128 of 1024 open files kept")
        self.assertLessEqual(len(by_address), 1)
        self.assertLessEqual(len(reserve), 1)
        self.assertGreaterEqual(len(by_address) + len(reserve), 1, console(self.workdir))


class ReserveTest(DescriptorBudgetTest):
    # No bound per address (the operator's choice): the readers would take
    # every descriptor of the process but for the reserve.
    more_config = """[server]
    timeout = "20"
    per-address = "0"
"""

    def test_the_administrator_gets_in_while_strangers_hold_every_descriptor_they_may(self):
        readers = self.admin_gets_in_while_readers_are_held()
        self.assertEqual(len(self.told(r"strangers refused for descriptors: 128 of 1024 open files kept")), 1,
                         console(self.workdir))
        # Once the readers are gone and the strangers quiet, the episode's
        # end is told with its count.
        readers.stop()
        self.assertTrue(wait_for(lambda: self.told(r"jxsock: connections refused or shed for descriptors: "
                                                   r"[\d,]+ from \d\d:\d\d:\d\d to \d\d:\d\d:\d\d"),
                                 timeout=60), console(self.workdir))


class StartTest(AdminLogins, ProcessTestCase):
    def test_a_start_raises_the_soft_limit_to_the_hard_one(self):
        self.start_limited("256:1024")
        self.assertTrue(wait_for(lambda: "jxsock: open files: limit raised from 256 to the hard limit 1024"
                                 in console(self.workdir), timeout=30), console(self.workdir))
        with open("/proc/%d/limits" % self.proc.pid) as f:
            limits = f.read()
        self.assertRegex(limits, r"Max open files\s+1024\s+1024")


if __name__ == "__main__":
    main()

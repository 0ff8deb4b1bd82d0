"""A file counts where it is taken: jxsock under a limit of 1,024 open
files, 32 stranger addresses each with connections that ask for a 4 MiB
file 0-5 s after connecting and read it slowly, with idle control and LDAP
sockets; a stranger's file that would take a number kept for the
administrator is refused, so his web log-in, control log-in, LDAP bind and
browser from a new address each get in every time.  The console tells of
descriptors in a few lines an episode, however long it lasts."""

import random
import re
import select
import socket
import sys
import threading

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from test_descriptor_budget import console
from test_reserve_accounts import ReserveForTheAdministrator, SlowReading, connect

ADDRESSES = ["127.0.4.%d" % n for n in range(1, 33)]
PER_ADDRESS = 28
REQUEST = b"GET /big4.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


class LateReaders(SlowReading):
    """Connections from each stranger address whose request comes 0-5 s
    after the connection, then read slowly; idle control and LDAP sockets
    beside them."""

    def __init__(self, base, port):
        rng = random.Random(7)
        self.readers, self.others = [], []
        self.lock = threading.Lock()
        self.asked = 0
        for source in ADDRESSES:
            for _ in range(PER_ADDRESS):
                s = connect(port, source, receive_buffer=4096)
                self.readers.append(s)
                threading.Timer(rng.uniform(0, 5), self.ask, (s,)).start()
            for _ in range(2):
                self.others.append(connect(base + 81, source))
            self.others.append(connect(base + 389, source))
        self.start_reading()

    def ask(self, s):
        try:
            s.sendall(REQUEST)
        except OSError:
            pass  # refused or shed meanwhile
        with self.lock:
            self.asked += 1

    def all_asked(self):
        with self.lock:
            return self.asked == len(self.readers)



# The LDAP door's answer to a connection refused for the reserve: the
# unsolicited notice of disconnection (message 0, an extended response)
# with busy (51), as a bind it has no room for is answered.
NOTICE_OF_DISCONNECTION = (b"\x30\x2f\x02\x01\x00\x78\x2a\x0a\x01\x33\x04\x00\x04\x0bserver busy"
                           b"\x8a\x161.3.6.1.4.1.1466.20036")


class StrangersFilesTest(ReserveForTheAdministrator, ProcessTestCase):
    # The web door's bound per address as shipped.
    more_config = """[server]
    timeout = "30"
"""

    def test_strangers_files_cannot_take_the_administrators_descriptors(self):
        readers = LateReaders(self.base, self.port)
        self.addCleanup(readers.stop)
        self.assertTrue(wait_for(readers.all_asked, timeout=60))
        self.assertEqual(self.admin_rounds(), [], console(self.workdir))
        self.assertEqual(self.ldap_refusal(), NOTICE_OF_DISCONNECTION)
        # However many were refused, shed or put off while the files were
        # held: a few lines an episode (its start and its end), not one a
        # refusal or a back-off.
        lines = [line for line in console(self.workdir).splitlines() if "descriptors" in line]
        print("\n".join(lines), file=sys.stderr)
        self.assertGreaterEqual(len(lines), 1, console(self.workdir))
        self.assertLessEqual(len(lines), 8, "\n".join(lines))
        self.assertEqual(len(re.findall("accepting connections again", console(self.workdir))), 0)

    def ldap_refusal(self):
        """What a new stranger's LDAP connection is told when the reserve
        refuses it: new strangers' connections are kept open, a batch at a
        time, until their numbers reach the reserve (one taken is not
        answered before a request)."""
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for batch in range(16):
            fresh = []
            for n in range(40):
                s = socket.socket()
                s.bind(("127.0.%d.%d" % (5 + batch, n + 1), 0))
                s.setblocking(False)
                try:
                    s.connect(("127.0.0.1", self.base + 389))
                except BlockingIOError:
                    pass
                fresh.append(s)
            held += fresh
            poller = select.poll()
            for s in fresh:
                poller.register(s, select.POLLIN)
            by_fd = {s.fileno(): s for s in fresh}
            for fd, _ in poller.poll(2000):
                s = by_fd[fd]
                try:
                    data = s.recv(4096)
                except OSError:
                    continue
                if data:
                    return data
        return None


if __name__ == "__main__":
    main()

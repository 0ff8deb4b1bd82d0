"""The file of known addresses (var/login_known) under log-ins from new
addresses: written whole or not at all, so jxsock killed at any moment of
its writes leaves the old file or a new one, every line a row, never a
torn one; the next start reads it back.  In most rounds the writer stops
with half of its temporary file written (JX_TEST_KNOWN_WRITE_PAUSE_MS) and
the kill lands there every time; the others are killed at a moment of
their own."""
import os
import random
import re
import signal
import sys
import threading
import time

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from webapps import JxsockWebMixin

USERS = 4096
PER_USER = 16
ADMIN_SOURCE = "127.0.99.1"
ROUNDS = 6
PAUSED_ROUNDS = 4
PAUSE_MS = 3600 * 1000  # the writer waits for the kill
ROW = re.compile(r"^(\d+\.\d+\.\d+\.\d+)\t([^\t]+)$")


def seed(path):
    """USERS users with PER_USER addresses each, the administrator one of them."""
    with open(path, "w") as f:
        for row in range(PER_USER):
            for u in range(USERS - 1):
                n = u * PER_USER + row
                f.write("10.%d.%d.%d\tuser%04d\n" % (n >> 16 & 255, n >> 8 & 255, n & 255, u))
        f.write("%s\tadmin\n" % ADMIN_SOURCE)
    os.chmod(path, 0o600)


def rows_of(path):
    """The rows of the file, or the reason it is not a whole one."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    if not text.endswith("\n"):
        return "no line feed at its end"
    rows = []
    for line in text[:-1].split("\n"):
        match = ROW.match(line)
        if not match:
            return "a line that is no row: %r" % line[:80]
        rows.append(match.groups())
    return rows


def temporaries(path):
    """The temporary files of writes beside the file."""
    name = os.path.basename(path) + "."
    return {n for n in os.listdir(os.path.dirname(path)) if n.startswith(name)}


class LoginKnownFileTest(JxsockWebMixin, ProcessTestCase):
    def control_login(self, source):
        """True once in, after "busy" as often as it comes."""
        return self.control_login_from(source).startswith("ok ")

    def test_a_kill_at_any_moment_leaves_a_whole_file(self):
        known = os.path.join(self.workdir, "var", "login_known")
        os.makedirs(os.path.dirname(known), exist_ok=True)
        seed(known)
        rng = random.Random(124)
        fresh = iter("127.%d.%d.%d" % (40 + n // 62500, n // 250 % 250, 1 + n % 250) for n in range(100000))
        lock = threading.Lock()
        mid_write = 0
        for round_ in range(ROUNDS):
            paused = round_ < PAUSED_ROUNDS
            self.start_jxsock(base=getattr(self, "base", None),
                              env={"JX_TEST_KNOWN_WRITE_PAUSE_MS": str(PAUSE_MS)} if paused else None)
            self.wait_listening(self.base + 81, proc=self.proc)
            if round_:
                # The file read back whole: none of its lines skipped.
                self.assertNotIn("lines that are no rows", self.output("jxsock"))
            done = []
            stop = threading.Event()
            size = os.path.getsize(known)
            left = temporaries(known)  # by the kills before

            def writing():
                if temporaries(known) - left:
                    return True
                try:
                    return os.path.getsize(known) != size
                except FileNotFoundError:
                    return True

            def size_of(name):
                try:
                    return os.path.getsize(os.path.join(os.path.dirname(known), name))
                except FileNotFoundError:
                    return 0

            def logins():
                while not stop.is_set():
                    with lock:
                        source = next(fresh)
                    try:
                        if self.control_login(source):
                            done.append(source)
                    except OSError:
                        return  # killed

            threads = [threading.Thread(target=logins) for _ in range(6)]
            for t in threads:
                t.start()
            try:
                self.assertTrue(wait_for(lambda: len(done) >= 1, timeout=120), "no log-in went through")
                if paused:
                    # The writer holds half of the 1.4 MB file in its
                    # temporary file until the kill.
                    self.assertTrue(wait_for(lambda: any(size_of(n) for n in temporaries(known) - left),
                                             timeout=120), "round %d: no write began" % round_)
                else:
                    deadline = time.monotonic() + rng.uniform(0.5, 3)
                    while not writing() and time.monotonic() < deadline:
                        pass
                self.proc.send_signal(signal.SIGKILL)
                self.proc.wait()
                torn = [n for n in temporaries(known) - left if size_of(n) < size]
                if paused:
                    self.assertTrue(torn, "round %d: the kill came after the write" % round_)
                mid_write += bool(torn)
            finally:
                stop.set()
                for t in threads:
                    t.join()
            rows = rows_of(known)
            self.assertIsInstance(rows, list, "round %d: %s" % (round_, rows))
            users = {}
            for address, user in rows:
                users.setdefault(user, []).append(address)
            self.assertEqual(len(users), USERS, "round %d" % round_)
            self.assertTrue(all(len(a) == PER_USER for u, a in users.items() if u != "admin"))
            self.assertLessEqual(len(users["admin"]), PER_USER)
            self.assertEqual(os.stat(known).st_mode & 0o777, 0o600)
        print("killed with half a temporary file written in %d of %d rounds" % (mid_write, ROUNDS),
              file=sys.stderr)
        # A clean stop writes what was pending: the last log-in is in the file.
        self.start_jxsock(base=self.base)
        self.wait_listening(self.base + 81, proc=self.proc)
        last = next(fresh)
        self.assertTrue(self.control_login(last))
        self.stop(self.proc)
        rows = rows_of(known)
        self.assertIsInstance(rows, list, rows)
        self.assertEqual(rows[-1], (last, "admin"))


if __name__ == "__main__":
    main()

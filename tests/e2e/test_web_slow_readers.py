"""Slow readers at the web door: clients that ask for a large file and then
read nothing (a small receive window) hold no request at the door, so that
a new address still gets the log-in page and a user her log-in; each is
closed once it took no byte for "server:timeout" (shortened here), and the
server's descriptors come back.  A reader that keeps taking bytes, slower
than the file could be sent, gets all of it."""

import hashlib
import os
import re
import select
import socket
import threading
import time

from httptools import open_sockets
from jxharness import ProcessTestCase, main
from mediatools import wait_for
from webapps import ANNA_PW, JxsockWebMixin

FILE_SIZE = 4 << 20
ADDRESSES = 8
PER_ADDRESS = 32


def big_file():
    return bytes((i * 31 + 7) % 251 for i in range(FILE_SIZE))


def slow_reader(port, source, receive_buffer=4096, path="/big4.bin"):
    """A connection with a small receive buffer that asks for the file."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(60)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
    return s


def read_all(s):
    """What the connection delivers until the server ends it."""
    data = b""
    while True:
        try:
            chunk = s.recv(1 << 20)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def body_of(answer):
    return answer.partition(b"\r\n\r\n")[2]


class SlowReaderMixin(JxsockWebMixin):
    def start_with_file(self):
        self.start_jxsock()
        self.data = big_file()
        with open(os.path.join(self.workdir, "webpages", "big4.bin"), "wb") as f:
            f.write(self.data)

    def socket_count(self):
        return open_sockets(self.proc.pid, self.port)


class ReaderKeeper(threading.Thread):
    """Takes a few KiB from each slow reader every second or so, far slower
    than the file could be sent, so that none goes a whole time-out without
    taking a byte: they are held however long the rest of the test takes.
    Once stopped, they read nothing more.  What each took is kept."""

    def __init__(self, readers):
        super().__init__(daemon=True)
        self.readers = readers
        self.taken = {s.fileno(): b"" for s in readers}
        self.ended = set()
        self.halt = threading.Event()
        self.start()

    def run(self):
        while not self.halt.wait(1.0):
            for s in self.readers:
                if s.fileno() in self.ended:
                    continue
                readable, _, _ = select.select([s], [], [], 0)
                if not readable:
                    continue
                try:
                    chunk = s.recv(8192)
                except OSError:
                    chunk = b""
                if chunk:
                    self.taken[s.fileno()] += chunk
                else:
                    self.ended.add(s.fileno())

    def stop(self):
        self.halt.set()
        self.join()


class SlowReadersTest(SlowReaderMixin, ProcessTestCase):
    # Once they stop reading, the readers are closed after this.
    more_config = """[server]
    timeout = "20"
"""

    def test_slow_readers_keep_no_one_out_and_are_closed(self):
        self.start_with_file()
        before = self.socket_count()
        readers = []
        for a in range(1, ADDRESSES + 1):
            for _ in range(PER_ADDRESS):
                s = slow_reader(self.port, "127.0.84.%d" % a)
                self.addCleanup(s.close)
                readers.append(s)
        keeper = ReaderKeeper(readers)
        self.addCleanup(keeper.stop)
        total = ADDRESSES * PER_ADDRESS
        # Every one taken and its answer begun (its first bytes arrived).
        self.assertTrue(wait_for(lambda: self.socket_count() >= before + total, timeout=120),
                        (before, self.socket_count()))
        self.assertTrue(wait_for(lambda: all(len(t) >= 12 for t in keeper.taken.values()), timeout=120))
        self.assertEqual({t[:12] for t in keeper.taken.values()}, {b"HTTP/1.1 200"})
        # A new address gets the log-in page and a user her log-in, 20 of
        # 20 at the first try.
        for n in range(1, 21):
            source = "127.0.85.%d" % n
            self.assert_logs_in_at_first_try(source, "anna", ANNA_PW, n)
        # ... while every slow reader was still held, none of them served to
        # the end.
        keeper.stop()
        self.assertEqual(keeper.ended, set())
        self.assertGreaterEqual(self.socket_count(), before + total)
        # Now that they read nothing, the server closes every one (its
        # descriptors come back to their count), and drops what it held:
        # each got its answer cut short.
        self.assertTrue(wait_for(lambda: self.socket_count() <= before, timeout=120),
                        (before, self.socket_count()))
        for s in readers:
            answer = keeper.taken[s.fileno()] + read_all(s)
            self.assertLess(len(body_of(answer)), FILE_SIZE)
        status, page = self.curl("/login")
        self.assertEqual(status, 200)


class CutAnswerTest(SlowReaderMixin, ProcessTestCase):
    more_config = """[server]
    timeout = "2"
"""

    def test_an_answer_cut_by_its_time_out_is_told_in_the_error_log(self):
        """The access log has the answer's line as it began (the whole
        file); once the write time-out cuts it, the error log has a line of
        its own format with the request and the bytes the client got."""
        self.start_with_file()
        before = self.socket_count()
        s = slow_reader(self.port, "127.0.87.1")
        self.addCleanup(s.close)
        # The client's small buffer takes what it holds, and the client
        # reads nothing: the server ends the connection after its time-out.
        # That the answer began is told by its first bytes, which stay: the
        # connection's socket may be gone again before a look at the
        # server's sockets on a busy machine.
        self.assertEqual(s.recv(12, socket.MSG_PEEK), b"HTTP/1.1 200")
        self.assertTrue(wait_for(lambda: self.socket_count() <= before, timeout=120),
                        (before, self.socket_count()))
        got = len(body_of(read_all(s)))
        self.assertGreater(got, 0)
        self.assertLess(got, FILE_SIZE)
        request = '"GET /big4.bin HTTP/1.1" 200 '

        def lines(name):
            path = os.path.join(self.workdir, "logs", name)
            if not os.path.exists(path):
                return []
            with open(path, encoding="latin-1") as f:
                return [line for line in f.read().splitlines() if request in line]
        self.assertTrue(wait_for(lambda: lines("errors.log"), timeout=60), lines("errors.log"))
        [cut] = lines("errors.log")
        self.assertRegex(cut, r'^127\.0\.87\.1 - - \[[^\]]+\] "GET /big4\.bin HTTP/1\.1" 200 \d+ "[^"]*" "[^"]*"$')
        sent = int(re.search(r'" 200 (\d+) ', cut).group(1))
        # What the client acknowledged: all it got, less any last bytes
        # whose acknowledgement had not come back yet.
        self.assertGreater(sent, 0)
        self.assertLessEqual(sent, got)
        self.assertEqual([int(re.search(r'" 200 (\d+) ', line).group(1)) for line in lines("access.log")],
                         [FILE_SIZE])


class SteadyReaderTest(SlowReaderMixin, ProcessTestCase):
    # Far shorter than the whole transfer takes.
    more_config = """[server]
    timeout = "2"
"""

    def test_a_reader_that_keeps_taking_bytes_gets_the_whole_file(self):
        self.start_with_file()
        s = slow_reader(self.port, "127.0.86.1", receive_buffer=0)
        self.addCleanup(s.close)
        # 32 KiB every 50 ms: several times the time-out in all, never a
        # pause near it.
        answer = b""
        while True:
            try:
                chunk = s.recv(32768)
            except ConnectionResetError:
                break
            if not chunk:
                break
            answer += chunk
            if len(body_of(answer)) >= FILE_SIZE:
                break
            time.sleep(0.05)
        body = body_of(answer)
        self.assertEqual(len(body), FILE_SIZE)
        self.assertEqual(hashlib.sha256(body).digest(), hashlib.sha256(self.data).digest())


if __name__ == "__main__":
    main()

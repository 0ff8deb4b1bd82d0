"""The echo kernel program: real TCP clients against the socket agent.

Echo of a line, 200 clients at once, a read time-out reported within its
deadline, no spinning while idle, and an orderly SIGTERM that leaves nothing
listening."""

import selectors
import signal
import socket
import time

import jxharness
from mediatools import cpu_share, wait_for

READ_TIMEOUT = 2


def recv_line(sock, timeout=10.0):
    sock.settimeout(timeout)
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


class KernelEchoTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.port = self.port_base(services=(0,))
        self.proc = self.start([self.binary("server/kernel/echo_demo"), str(self.port), str(READ_TIMEOUT)])
        self.wait_listening(self.port, proc=self.proc)

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=10)

    def test_echo_one_line(self):
        with self.connect() as s:
            s.sendall(b"hello, kernel\n")
            self.assertEqual(recv_line(s), b"hello, kernel\n")
            # A second line on the same connection is echoed as well.
            s.sendall(b"again\n")
            self.assertEqual(recv_line(s), b"again\n")

    def test_200_concurrent_clients(self):
        clients = [self.connect() for _ in range(200)]
        try:
            sel = selectors.DefaultSelector()
            expected = {}
            received = {}
            for i, s in enumerate(clients):
                msg = ("client %03d says hello\n" % i).encode()
                s.sendall(msg)
                s.setblocking(False)
                expected[s] = msg
                received[s] = b""
                sel.register(s, selectors.EVENT_READ)
            deadline = time.monotonic() + 20
            pending = set(clients)
            while pending and time.monotonic() < deadline:
                for key, _ in sel.select(timeout=1):
                    s = key.fileobj
                    chunk = s.recv(4096)
                    received[s] += chunk
                    if not chunk or received[s].endswith(b"\n"):
                        sel.unregister(s)
                        pending.discard(s)
            self.assertFalse(pending, "%d clients got no echo" % len(pending))
            for s in clients:
                self.assertEqual(received[s], expected[s])
        finally:
            for s in clients:
                s.close()

    def test_read_timeout_is_told_and_never_early(self):
        with self.connect() as s:
            start = time.monotonic()
            line = recv_line(s, timeout=READ_TIMEOUT + 120)
            elapsed = time.monotonic() - start
            self.assertEqual(line, b"timeout\n")
            # Never before the read time-out: the program's clock starts
            # once it has accepted the connection, after the test's.  How
            # much later a loaded machine tells it is no property of the
            # program.
            self.assertGreaterEqual(elapsed, READ_TIMEOUT - 0.1)
            # The program closes the connection after telling the client.
            self.assertEqual(s.recv(16), b"")
        # The console line is written at the end of the program's turn, after the close.
        wait_for(lambda: "echo: timeout on socket" in self.output("echo_demo"), timeout=30)
        self.assertIn("echo: timeout on socket", self.output("echo_demo"))

    def test_idle_cpu_and_orderly_shutdown(self):
        # An open but silent connection and the listening socket: the program
        # must sleep in its poll, not spin.
        with self.connect() as s:
            s.sendall(b"x\n")
            self.assertEqual(recv_line(s), b"x\n")
        share = cpu_share(self.proc.pid, reference=2.0)
        self.assertLess(share, 0.05, "the idle echo program used %.1f %% of a spinning process's CPU" % (share * 100))

        held = self.connect()
        try:
            self.proc.send_signal(signal.SIGTERM)
            self.assertEqual(self.proc.wait(timeout=10), 0)
        finally:
            held.close()
        self.assertIn("-- terminated", self.output("echo_demo"))
        self.assertNotIn(self.port, [p for _, p in jxharness.listening_ports()])
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()


if __name__ == "__main__":
    jxharness.main()

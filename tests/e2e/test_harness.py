"""The harness itself: a started program is seen listening and is stopped."""

import socket
import sys

import jxharness


class HarnessTest(jxharness.ProcessTestCase):
    def test_start_wait_and_stop(self):
        base = self.port_base()
        port = base + 80
        server = ("import socket,signal,sys\n"
                  "signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))\n"
                  "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                  "s.bind(('127.0.0.1', %d)); s.listen()\n"
                  "while True:\n c,_=s.accept(); c.sendall(c.recv(100)); c.close()\n" % port)
        proc = self.start([sys.executable, "-c", server], name="echo")
        self.wait_listening(port, proc=proc)
        self.assertIn(("127.0.0.1", port), jxharness.listening_ports(proc.pid))
        with socket.create_connection(("127.0.0.1", port)) as c:
            c.sendall(b"ping")
            self.assertEqual(c.recv(100), b"ping")
        self.assertEqual(self.stop(proc), 0)
        self.assertTrue(jxharness.port_free(port))

    def test_a_process_that_ends_early_is_reported(self):
        proc = self.start([sys.executable, "-c", "pass"], name="quits")
        with self.assertRaises(AssertionError):
            self.wait_listening(self.port_base() + 80, timeout=5, proc=proc)


if __name__ == "__main__":
    jxharness.main()

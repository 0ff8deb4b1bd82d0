"""The harness itself: a started program is seen listening and is stopped;
a port base is one test process's alone while it holds it."""

import os
import socket
import subprocess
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

    def test_a_port_base_is_reserved_for_one_process(self):
        def other(code):
            """What another test process's harness does with the base."""
            script = "import sys; sys.path.insert(0, %r); import jxharness\n%s" % (os.path.dirname(__file__), code)
            return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                  timeout=60).stdout.split()
        base = self.port_base()
        self.assertEqual(other("print(jxharness._reserve(%d))" % base), ["False"])
        jxharness.release_port_base(base)
        self.assertEqual(other("print(jxharness._reserve(%d))" % base), ["True"])  # and its process ends
        # A base whose holder ended is free again; one held is not, here either.
        self.assertTrue(jxharness._reserve(base))
        self.assertFalse(jxharness._reserve(base))
        jxharness.release_port_base(base)
        # Many processes after the same base, each holding what it got until
        # all have tried: one gets it.
        racers = [subprocess.Popen([sys.executable, "-c",
                                    "import sys; sys.path.insert(0, %r); import jxharness\n"
                                    "print(jxharness._reserve(%d), flush=True); sys.stdin.read()"
                                    % (os.path.dirname(__file__), base)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for _ in range(8)]
        outcomes = [racer.stdout.readline().strip() for racer in racers]
        for racer in racers:
            racer.communicate(timeout=60)
        self.assertEqual(sorted(outcomes), ["False"] * 7 + ["True"], outcomes)

    def test_a_process_that_ends_early_is_reported(self):
        proc = self.start([sys.executable, "-c", "pass"], name="quits")
        with self.assertRaises(AssertionError):
            self.wait_listening(self.port_base() + 80, timeout=5, proc=proc)


if __name__ == "__main__":
    jxharness.main()

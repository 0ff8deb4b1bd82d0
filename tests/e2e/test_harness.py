"""The harness itself: a started program is seen listening and is stopped;
a server whose stop needs the kill fails the test, naming what it did; a
port base is one test process's alone while it holds it; a port another
program takes after the base's check sends the test to another base."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import jxharness


def echo_server(port, on_taken="raise"):
    """A small server's program text: echoes what a connection sends on the
    port.  A taken port ends it with the error, or (on_taken "stay") leaves
    it running without a port, as a server whose one service failed."""
    return ("import socket,signal,sys,time\n"
            "signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))\n"
            "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "try:\n s.bind(('127.0.0.1', %d)); s.listen()\n"
            "except OSError as e:\n"
            " print('echo: cannot listen:', e, flush=True)\n"
            " if %r == 'raise': raise\n"
            " while True: time.sleep(1)\n"
            "while True:\n c,_=s.accept(); c.sendall(c.recv(100)); c.close()\n" % (port, on_taken))


class HarnessTest(jxharness.ProcessTestCase):
    squatted = None  # the base another program took a port of, once

    def test_start_wait_and_stop(self):
        base = self.port_base()
        port = base + 80
        proc = self.start([sys.executable, "-c", echo_server(port)], name="echo")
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

    def test_a_process_that_ends_early_is_reported_with_its_output(self):
        proc = self.start([sys.executable, "-c", "print('the reason it ends'); raise SystemExit(1)"], name="quits")
        with self.assertRaises(AssertionError) as failed:
            self.wait_listening(self.port_base() + 80, timeout=60, proc=proc)
        self.assertNotIsInstance(failed.exception, jxharness.PortTaken)
        self.assertIn("ended with 1", str(failed.exception))
        self.assertIn("the reason it ends", str(failed.exception))

    def test_a_server_whose_stop_needs_the_kill_fails_naming_its_lines_and_threads(self):
        # SIGTERM ignored: its stop never ends by itself.
        program = ("import signal,time\n"
                   "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                   "print('serving', flush=True)\n"
                   "print('the last line before the stop', flush=True)\n"
                   "while True: time.sleep(1)\n")
        started = {}
        for name in ("stubborn", "other"):
            started[name] = self.start([sys.executable, "-c", program], name=name)
            deadline = time.monotonic() + 60
            while "the last line" not in self.output(name) and time.monotonic() < deadline:
                time.sleep(0.05)
        server = started["stubborn"]
        server.server = True
        with self.assertRaises(jxharness.StopNeededKill) as failed:
            self.stop(server, timeout=1)
        text = str(failed.exception)
        self.assertIn("(pid %d) did not end within 1 s of SIGTERM and was killed" % server.pid, text)
        self.assertIn("the last line before the stop", text)
        self.assertEqual(server.returncode, -signal.SIGKILL)
        if shutil.which("gdb"):
            self.assertRegex(text, r"(?m)^#0 ", "its threads' stacks")
        else:
            self.assertIn("no gdb here", text)
        # A program that is no server is killed as before, failing nothing.
        self.assertEqual(self.stop(started["other"], timeout=1), -signal.SIGKILL)

    def squat(self, port):
        """Another program, outside the suite, its reservations and this
        test's processes (its starter ends at once), takes the port (binds
        it, and listens unless self.squat_listens is False); it holds it
        until the test's class is done.  False when it could not take it (in
        use)."""
        # A listener takes the port past the connections of an earlier user
        # still in TIME_WAIT, as servers do; one only bound must not let
        # another bind beside it.
        listens = getattr(self, "squat_listens", True)
        program = ("import os,socket,sys\n"
                   "if os.fork(): os._exit(0)\n"
                   "s=socket.socket()\n"
                   "if %r: s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                   "try: s.bind(('0.0.0.0', %d))\n"
                   "except OSError: print('in use', flush=True); sys.exit()\n"
                   "if %r: s.listen()\n"
                   "print('taken', flush=True); sys.stdin.read()\n" % (listens, port, listens))
        squatter = subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True)
        self.addClassCleanup(squatter.stdout.close)
        self.addClassCleanup(squatter.stdin.close)
        self.assertEqual(squatter.wait(timeout=60), 0)
        said = squatter.stdout.readline().strip()
        self.assertIn(said, ("taken", "in use"))
        return said == "taken"

    def port_base(self, services=jxharness.SERVICES):
        # A test with a squatted base: the first base it gets is taken at
        # once after its check.
        # One only bound cannot take a port an earlier user's connections
        # still hold in TIME_WAIT: the test then squats the next base it gets.
        base = super().port_base(services)
        if self.squatted == ():
            for _ in range(20):
                if self.squat(base + 80):
                    self.squatted = base
                    break
                base = super().port_base(services)
            self.assertNotEqual(self.squatted, (), "no base whose port another program could take")
        return base

    def test_a_port_taken_after_the_check_sends_the_test_to_another_base(self):
        """Whether the other program listens on the port or only holds it,
        whether the test's program ends on the taken port or stays up
        without it (the other program answering in its place), the test
        goes on on another base, where it passes."""
        for listens, on_taken in ((True, "raise"), (True, "stay"), (False, "raise")):
            with self.subTest(listens=listens, on_taken=on_taken):
                self.squatted = ()
                self.squat_listens = listens
                self.check_echo_on_another_base(on_taken)

    def check_echo_on_another_base(self, on_taken):
        attempts = []

        def start():
            base = self.port_base()
            attempts.append(base)
            proc = self.start([sys.executable, "-c", echo_server(base + 80, on_taken)], name="echo")
            self.wait_listening(base + 80, proc=proc)
            return base, proc

        base, proc = self.again_on_another_base(start, fresh=lambda: (self.doCleanups(), self.setUp()))
        self.assertEqual(len(attempts), 2, attempts)
        self.assertEqual(attempts[0], self.squatted)
        self.assertNotEqual(base, self.squatted)
        with socket.create_connection(("127.0.0.1", base + 80)) as c:
            c.sendall(b"ping")
            self.assertEqual(c.recv(100), b"ping")
        self.assertEqual(self.stop(proc), 0)
        # The other program keeps its port.
        self.assertFalse(jxharness.port_free(self.squatted + 80))

    def test_a_test_whose_base_is_taken_runs_again_on_another(self):
        """The same without a word of the test: its start (here in the test
        itself) fails on the taken port, and the harness runs the test again
        from its setUp on another base."""
        if self.squatted is None:
            self.squatted = ()
        self.runs = getattr(self, "runs", 0) + 1
        base = self.port_base()
        proc = self.start([sys.executable, "-c", echo_server(base + 80)], name="echo")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.runs, 2)
        self.assertNotEqual(base, self.squatted)
        with socket.create_connection(("127.0.0.1", base + 80)) as c:
            c.sendall(b"pong")
            self.assertEqual(c.recv(100), b"pong")


if __name__ == "__main__":
    jxharness.main()

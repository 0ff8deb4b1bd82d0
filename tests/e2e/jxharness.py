"""Shared harness of the process-level tests.

A test starts the real programs in a temporary working directory on a port
base of its own, waits until they listen, talks to them with real clients and
stops every process it started (SIGTERM, then SIGKILL after a bound), also
when the test fails.

    from jxharness import ProcessTestCase

    class EchoTest(ProcessTestCase):
        def test_echo(self):
            base = self.port_base()
            p = self.start([self.binary("server/main/jxsock"), "-b", str(base), "-m"])
            self.wait_listening(base + 80, proc=p)
"""

import os
import random
import signal
import socket
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("JX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build-test"))
SOURCE_DIR = os.environ.get("JX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# Service numbers the server adds to its port base.
SERVICES = (1, 10, 21, 80, 81, 389)


def binary(rel):
    """Path of a built program, relative to the build directory."""
    path = os.path.join(BUILD_DIR, rel)
    if not os.access(path, os.X_OK):
        raise FileNotFoundError("not built: " + path)
    return path


def port_free(port, host="127.0.0.1", kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port_base(services=SERVICES, low=20000, high=60000):
    """A port base (a multiple of 100) whose service ports are all free."""
    rnd = random.Random(os.getpid() ^ int(time.time() * 1000))
    for _ in range(500):
        base = rnd.randrange(low // 100, high // 100) * 100
        if all(port_free(base + s) and port_free(base + s, kind=socket.SOCK_DGRAM) for s in services):
            return base
    raise RuntimeError("no free port base found")


def wait_listening(port, timeout=20.0, host="127.0.0.1", proc=None):
    """Waits until a TCP connect to the port succeeds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise AssertionError("process %s ended with %s before listening on %d"
                                 % (proc.args, proc.returncode, port))
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError("nothing listens on %s:%d after %.0f s" % (host, port, timeout))


def listening_ports(pid=None):
    """(address, port) of every listening TCP socket, from `ss -ltnp`."""
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 4:
            continue
        if pid is not None and ("pid=%d," % pid) not in line:
            continue
        addr, _, port = parts[3].rpartition(":")
        result.append((addr.strip("[]"), int(port)))
    return result


def stop_process(proc, timeout=10.0):
    """SIGTERM, then SIGKILL after the bound; returns the exit status."""
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


class ProcessTestCase(unittest.TestCase):
    """A test case that owns a temporary directory and the processes it starts."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="jx-e2e-")
        self.workdir = self._tmp.name
        self._procs = []
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for proc, log in reversed(self._procs):
            stop_process(proc)
            log.close()
        self._tmp.cleanup()

    binary = staticmethod(binary)
    wait_listening = staticmethod(wait_listening)

    def port_base(self, services=SERVICES):
        return free_port_base(services)

    def start(self, argv, cwd=None, env=None, name=None, stdin=subprocess.DEVNULL):
        """Starts a program; its output goes to <workdir>/<name>.log."""
        name = name or os.path.basename(argv[0])
        log = open(os.path.join(self.workdir, name + ".log"), "wb")
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        proc = subprocess.Popen(argv, cwd=cwd or self.workdir, env=full_env,
                                stdin=stdin, stdout=log, stderr=subprocess.STDOUT)
        self._procs.append((proc, log))
        return proc

    def stop(self, proc, timeout=10.0):
        return stop_process(proc, timeout)

    def output(self, name):
        """What a started program wrote so far."""
        with open(os.path.join(self.workdir, name + ".log"), "rb") as f:
            return f.read().decode("latin-1")


def main():
    unittest.main(verbosity=2)

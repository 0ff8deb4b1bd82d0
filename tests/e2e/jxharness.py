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

import fcntl
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("JX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build-test"))
SOURCE_DIR = os.environ.get("JX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# Tests of time rules (an idle link, session expiry) run the rules with
# spans shortened through the server's "test:" settings; the long runs
# (CTest label "slow") set JX_E2E_REAL_TIMES=1 and wait the real spans.
REAL_TIMES = os.environ.get("JX_E2E_REAL_TIMES") == "1"

# The PBX stand-ins need none of the waits a real PBX and device server
# take while the link starts: the media program's ethbridge driver waits
# JXMEDIA_REBOOT_WAIT_MS instead of the three seconds a device server takes
# to restart; the server gives the PBX "test:link-speed-wait-cs" instead of
# three seconds before it switches the line speed, and opens a lost link
# again after "test:link-retry-cs" instead of ten seconds (three: time
# enough for a test to see the link lost).  The long runs keep the real
# waits.
TEST_ENVIRONMENT = {} if REAL_TIMES else {"JXMEDIA_REBOOT_WAIT_MS": "100"}
TEST_SPANS = {} if REAL_TIMES else {"link-speed-wait-cs": "10", "link-retry-cs": "300"}

# Every jxsock a test starts runs its language tables in test mode: each key
# a page asked for and found no text of (a raw key a user would see) is
# written to <workdir>/<name>.missing-keys, and the test fails when the
# file holds any once its processes are stopped.
MISSING_KEYS = ".missing-keys"

# Service numbers the server adds to its port base.
SERVICES = (1, 10, 21, 80, 81, 389)


# The tests run the daemon built with the test hooks (server/base/test_hooks.h,
# target jxsock-test): binary("server/main/jxsock") names it.  jxsock itself,
# what every build makes and ships, obeys no hook; shipped=True names it.
DAEMON = "server/main/jxsock"
TEST_DAEMON = "server/main/test/jxsock"


def binary(rel, shipped=False):
    """Path of a built program, relative to the build directory."""
    if rel == DAEMON and not shipped:
        rel = TEST_DAEMON
    path = os.path.join(BUILD_DIR, rel)
    if not os.access(path, os.X_OK):
        raise FileNotFoundError("not built: " + path)
    return path


def install_afm(workdir):
    """Copies the PDF writer's font metrics (built into <build>/afm) to
    afm/ of a program's working directory."""
    source = os.path.join(BUILD_DIR, "afm")
    target = os.path.join(workdir, "afm")
    os.makedirs(target, exist_ok=True)
    for name in ("phvr8a.afm", "ptmr8a.afm", "pcrr8a.afm"):
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))


def install_language_files(workdir):
    """The server's language tables and help glossaries, as the build made
    them, in the directory jxsock runs in; files a test wrote stay."""
    lang = os.path.join(BUILD_DIR, "lang")
    if not os.path.isdir(lang):
        return
    for name in os.listdir(lang):
        target = os.path.join(workdir, name)
        if not os.path.exists(target):
            shutil.copy(os.path.join(lang, name), target)


def add_test_spans(workdir):
    """Appends TEST_SPANS to the jxsock.cfg a test wrote in the directory
    jxsock runs in, where the test set none of them itself; without a
    jxsock.cfg the server runs on its defaults."""
    path = os.path.join(workdir, "jxsock.cfg")
    if not TEST_SPANS or not os.path.exists(path):
        return
    with open(path) as f:
        text = f.read()
    missing = [key for key in TEST_SPANS if key not in text]
    if missing:
        with open(path, "a") as f:
            f.write("\n[test]\n" + "".join('    %s = "%s"\n' % (key, TEST_SPANS[key]) for key in missing))


def port_free(port, host="0.0.0.0", kind=socket.SOCK_STREAM):
    """Whether the port can be bound; on every address unless a host is
    named, as the server binds its web and control ports."""
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


# Bases are reserved with a file each, so that tests running in parallel
# never pick the same one: a base is the test process's while it holds the
# lock of the base's file, which ends with the process at the latest.  The
# files are never removed (a file removed while another process opens it
# could be locked twice).  A file also names its holder, so that a harness
# of the former kind (a file that exists and names a live process) keeps
# its bases too.
_RESERVATIONS = os.path.join(tempfile.gettempdir(), "jx-e2e-ports")
_held = {}  # base -> descriptor of its locked file
_held_services = {}  # base -> the services it was found free for


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _reserve(base):
    os.makedirs(_RESERVATIONS, exist_ok=True)
    fd = os.open(os.path.join(_RESERVATIONS, str(base)), os.O_CREAT | os.O_RDWR | os.O_CLOEXEC, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    try:
        owner = int(os.pread(fd, 32, 0).strip() or b"0")
    except ValueError:
        owner = 0
    if owner and owner != os.getpid() and _pid_alive(owner):
        os.close(fd)
        return False
    mine = str(os.getpid()).encode()
    os.pwrite(fd, mine, 0)
    os.ftruncate(fd, len(mine))
    _held[base] = fd
    return True


def release_port_base(base):
    _held_services.pop(base, None)
    fd = _held.pop(base, None)
    if fd is not None:
        os.ftruncate(fd, 0)
        os.close(fd)


def _ephemeral_range():
    """The kernel's range of ports for outgoing connections, both ends."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split()[:2])
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port_base(services=SERVICES, low=10100, high=None):
    """A port base (a multiple of 100) whose service ports are all free,
    reserved for this process until release_port_base.  Bases lie below the
    ports the kernel hands out to outgoing connections, which other tests
    open by the thousand, and above 10080, the highest port Chromium refuses
    to load pages from (base 10000 put the web server there); where the
    kernel's range leaves no room below it, above it."""
    if high is None:
        ephemeral_low, ephemeral_high = _ephemeral_range()
        high = min(60000, ephemeral_low) - max(services) - 1
        if high // 100 <= low // 100:
            low, high = ephemeral_high + 100, 65535 - max(services)
        if high // 100 <= low // 100:
            raise RuntimeError("no port bases outside the ephemeral range %d-%d" % (ephemeral_low, ephemeral_high))
    rnd = random.Random(os.getpid() ^ int(time.time() * 1000))
    for _ in range(500):
        base = rnd.randrange(low // 100, high // 100) * 100
        # The desktop client picks its local server's base from these itself.
        if 30000 <= base <= 49000 and base % 1000 == 0:
            continue
        if not _reserve(base):
            continue
        if all(port_free(base + s) and port_free(base + s, kind=socket.SOCK_DGRAM) for s in services):
            _held_services[base] = tuple(services)
            return base
        release_port_base(base)
    raise RuntimeError("no free port base found")


def loopback_address(base, net):
    """A loopback address 127.<net>.x.y of the test that holds the port base
    alone: for services on fixed ports (DNS, the device-server search)."""
    n = base // 100
    return "127.%d.%d.%d" % (net, n // 250, n % 250 + 2)


class PortTaken(AssertionError):
    """A started program found a port of the test's base taken by a program
    outside the suite, which reads no reservation: the check of the base and
    the program's start lie apart.  The test runs again on another base
    (ProcessTestCase.again_on_another_base)."""


# How many bases a test tries before a taken port fails it.
PORT_ATTEMPTS = 5
# How much of a program's output a failure of its start shows.
OUTPUT_TAIL = 4000


def output_tail(proc, size=OUTPUT_TAIL):
    """The end of what a program started by ProcessTestCase.start wrote."""
    path = getattr(proc, "log_path", None)
    if not path:
        return "(output not kept)"
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - size))
            return f.read().decode("latin-1")
    except OSError as error:
        return "(output unreadable: %s)" % error


def _own_pids():
    """This process and every process below it."""
    pids, todo = set(), [os.getpid()]
    while todo:
        pid = todo.pop()
        if pid in pids:
            continue
        pids.add(pid)
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    todo += [int(child) for child in f.read().split()]
            except (OSError, ValueError):
                pass
    return pids


def _own_sockets():
    """The inodes of the sockets this process and those below it hold; None
    when the descriptors of one of them cannot be read (another user's)."""
    inodes = set()
    for pid in _own_pids():
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except FileNotFoundError:
            continue  # ended meanwhile
        except OSError:
            return None
        for fd in fds:
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    return inodes


def _bound_sockets(ports):
    """(port, inode) of every listening TCP socket and bound UDP socket on
    one of the ports (a TCP socket only bound is in no table)."""
    found = []
    for table, states in (("tcp", ("0A",)), ("tcp6", ("0A",)), ("udp", ("07",)), ("udp6", ("07",))):
        try:
            with open("/proc/net/" + table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    port = int(fields[1].rsplit(":", 1)[1], 16)
                    if port in ports and fields[3] in states:
                        found.append((port, fields[9]))
        except (OSError, StopIteration, IndexError, ValueError):
            pass
    return found


def foreign_port(ports=None):
    """A port of the bases this process holds (or of ports) that a program
    outside this process and those below it listens on or has bound; None
    when there is none (or whose it is cannot be told)."""
    if ports is None:
        ports = {base + s for base, services in _held_services.items() for s in services}
    bound = _bound_sockets(set(ports))
    own = _own_sockets() if bound else None
    if own is None:
        return None  # nobody's, or not known whose
    for port, inode in bound:
        if inode not in own:
            return port
    return None


def wait_listening(port, timeout=60.0, host="127.0.0.1", proc=None):
    """Waits until a TCP connect to the port succeeds.  The deadline only
    stops a start that hangs: a sanitized jxsock spends one to two seconds
    of CPU before it listens, which on a machine loaded eight-fold is 15
    to 25 s.  With the program started (proc): a program that ends first
    (or never listens) fails the wait with the end of its output; when a port of the test's
    bases was taken by a program outside the test (it listens there, or the
    program ended saying its address was in use, or that one answers in
    its place), the wait raises PortTaken.  (A test that makes its own
    program meet a port it holds itself does not wait for it to listen.)"""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            tail = output_tail(proc)
            message = "process %s ended with %s before listening on %d" % (proc.args, proc.returncode, port)
            taken = foreign_port()
            if taken is not None or "Address already in use" in tail:
                raise PortTaken("%s: %s taken by another program; its output ends:\n%s"
                                % (message, "port %d" % taken if taken is not None else "a port", tail))
            raise AssertionError("%s; its output ends:\n%s" % (message, tail))
        try:
            with socket.create_connection((host, port), timeout=0.5):
                pass
        except OSError:
            time.sleep(0.05)
            continue
        if proc is not None and foreign_port({port}) is not None:
            raise PortTaken("another program listens on port %d, which %s was to open"
                            % (port, os.path.basename(str(proc.args[0]))))
        return
    raise AssertionError("nothing listens on %s:%d after %.0f s%s" % (
        host, port, timeout, "" if proc is None else "; the output of %s ends:\n%s" % (proc.args, output_tail(proc))))


# A log-in the server has no room to check right now (its queue of password
# checks is full, or the client's connection went before the check ran) is
# answered "busy", never refused: a user's client logs in again after a
# pause, and so does every helper of these tests that logs in.  The web log-in
# form says so in the page's language; a log-in by USER and PWD in an address
# (and a web server out of room) answers "502 Service temporarily overloaded".
WEB_BUSY_TEXTS = (b"The server is busy right now", b"Der Server ist gerade ausgelastet")
BUSY_STATUSES = (502, 503)
# What the control port, the CTI and SQLite services, SOAP and LDAP say;
# LDAP's result code (ldapsearch's exit status).
BUSY_REPLY = "server busy"
LDAP_BUSY = 51
# How long a helper keeps logging in again: the longest a loaded machine
# keeps a test's log-ins waiting, never a measure of the server's speed.
BUSY_DEADLINE = 240.0
# How long one request that logs in may wait for its answer: a worker's hash
# and the refusal's delay, which a machine loaded many times over stretches
# to tens of seconds; never a measure of the server's speed.
LOGIN_DEADLINE = 120
# How long a request that does not log in may wait for its answer (a page,
# a file, a program's output): what a server does meanwhile on a machine
# loaded many times over, never a measure of its speed; it ends only a wait
# for a server that hangs.
ANSWER_DEADLINE = 120


def request_deadline(path, args):
    """How long a curl request (its path and arguments) waits for its answer:
    LOGIN_DEADLINE when it carries a password (-u, PWD in the address, a
    posted pw or PWD field), else ANSWER_DEADLINE."""
    logs_in = "-u" in args or "--user" in args or "PWD=" in path or any(
        isinstance(a, str) and a.startswith(("pw=", "PWD=")) for a in args)
    return LOGIN_DEADLINE if logs_in else ANSWER_DEADLINE


def web_busy(status, body):
    """Whether a web answer (HTTP status, body bytes) says the server is busy."""
    return status in BUSY_STATUSES or any(text in body for text in WEB_BUSY_TEXTS)


def again_while_busy(attempt, busy, timeout=BUSY_DEADLINE, pause=0.25):
    """Runs attempt() again, after a pause, while busy(its answer) holds, as a
    user's client logs in again after a busy answer; the first answer that
    is not busy (or the last one when the deadline has passed, for the
    caller's assertions to show)."""
    deadline = time.monotonic() + timeout
    while True:
        answer = attempt()
        if not busy(answer) or time.monotonic() >= deadline:
            return answer
        time.sleep(pause)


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


class StopNeededKill(AssertionError):
    """A server did not end within its bound after SIGTERM and was killed:
    its stop waited for something.  The failure names it with the server's
    last console lines and its threads' stacks, so that the cause is seen."""


# How long gdb may take to show a server's threads before its kill.
STACKS_BOUND = 120.0
# The console lines a failed stop shows.
STOP_LINES = 40


def thread_stacks(pid):
    """Every thread's stack of the running process, by gdb where it is
    installed."""
    gdb = shutil.which("gdb")
    if not gdb:
        return "(no gdb here: the threads' stacks were not taken)"
    try:
        shown = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=STACKS_BOUND)
    except subprocess.TimeoutExpired:
        return "(gdb showed no stacks within %d s)" % STACKS_BOUND
    except OSError as error:
        return "(gdb did not run: %s)" % error
    return shown.stdout.decode("latin-1")


def stop_process(proc, timeout=10.0):
    """SIGTERM, then SIGKILL after the bound; returns the exit status.  A
    server (a jxsock ProcessTestCase.start started) that needed the kill
    raises StopNeededKill once it is gone, with its last console lines and
    the stacks of its threads as they were before the kill."""
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stacks = thread_stacks(proc.pid) if getattr(proc, "server", False) else None
            proc.kill()
            proc.wait()
            if stacks is not None:
                lines = output_tail(proc, 64 * 1024).splitlines()[-STOP_LINES:]
                raise StopNeededKill("%s (pid %d) did not end within %g s of SIGTERM and was killed\n"
                                     "its last console lines:\n%s\nits threads before the kill:\n%s"
                                     % (proc.args[0] if isinstance(proc.args, list) else proc.args, proc.pid,
                                        timeout, "\n".join(lines), stacks))
    return proc.returncode


class ProcessTestCase(unittest.TestCase):
    """A test case that owns a temporary directory and the processes it starts."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="jx-e2e-")
        self.workdir = self._tmp.name
        self._procs = []
        self._bases = []
        self._missing_key_records = []
        self.addCleanup(self._cleanup)

    def again_on_another_base(self, attempt, fresh=None):
        """Runs attempt(), which starts a test's programs on a base of
        self.port_base; when a port of that base turns out taken by a
        program outside the suite (PortTaken), fresh() ends what was started
        (by default the cleanups: every process stopped, its base given
        back, the test's directory removed) and makes the start afresh, and
        attempt runs again: on another base, since the taken one is not
        free.  What attempt returned."""
        for attempt_number in range(1, PORT_ATTEMPTS + 1):
            try:
                return attempt()
            except PortTaken as taken:
                if attempt_number == PORT_ATTEMPTS:
                    raise
                sys.stderr.write("%s: %s\nagain on another port base\n" % (self.id(), taken))
                (fresh or self.doCleanups)()

    # A port taken by another program between the base's check and a
    # program's start fails no test: the start, or the test from its setUp,
    # runs again on another base.
    def _callSetUp(self):
        self.again_on_another_base(super()._callSetUp)

    def _callTestMethod(self, method):
        def afresh():
            self._callTearDown()
            self.doCleanups()
            self._callSetUp()

        self.again_on_another_base(lambda: super(ProcessTestCase, self)._callTestMethod(method), afresh)

    def _cleanup(self):
        # Every process is stopped, a killed server's failure told after.
        killed = []
        for proc, log in reversed(self._procs):
            try:
                stop_process(proc)
            except StopNeededKill as error:
                killed.append(str(error))
            log.close()
        for base in self._bases:
            release_port_base(base)
        try:
            missing = self.missing_keys()
        finally:
            self._tmp.cleanup()
        self.assertEqual(missing, [], "language keys looked up without a text (table key)")
        if killed:
            raise StopNeededKill("\n\n".join(killed))

    def missing_keys(self):
        """The "table key" lines the started servers recorded so far."""
        lines = []
        for path in self._missing_key_records:
            if os.path.exists(path):
                with open(path, encoding="latin-1") as f:
                    lines += [line.rstrip("\n") for line in f if line.strip()]
        return sorted(set(lines))

    binary = staticmethod(binary)
    wait_listening = staticmethod(wait_listening)

    def port_base(self, services=SERVICES):
        base = free_port_base(services)
        self._bases.append(base)
        return base

    def start(self, argv, cwd=None, env=None, name=None, stdin=subprocess.DEVNULL):
        """Starts a program; its output goes to <workdir>/<name>.log.  jxsock
        gets the language files and the test spans in its directory."""
        name = name or os.path.basename(argv[0])
        # jxsock itself, or under a wrapper that sets its limits (prlimit).
        daemon = "jxsock" in (os.path.basename(arg) for arg in argv[:3])
        if daemon:
            install_language_files(cwd or self.workdir)
            add_test_spans(cwd or self.workdir)
        log = open(os.path.join(self.workdir, name + ".log"), "wb")
        full_env = dict(os.environ)
        full_env.update(TEST_ENVIRONMENT)
        if daemon:
            record = os.path.join(self.workdir, name + MISSING_KEYS)
            if record not in self._missing_key_records:
                self._missing_key_records.append(record)
            full_env["JX_MISSING_KEYS"] = record
        if env:
            full_env.update(env)
        proc = subprocess.Popen(argv, cwd=cwd or self.workdir, env=full_env,
                                stdin=stdin, stdout=log, stderr=subprocess.STDOUT)
        proc.log_path = log.name  # for the output_tail of a failed start
        proc.server = daemon  # a stop that needs the kill fails the test
        self._procs.append((proc, log))
        return proc

    def stop(self, proc, timeout=10.0):
        return stop_process(proc, timeout)

    def output(self, name):
        """What a started program wrote so far."""
        with open(os.path.join(self.workdir, name + ".log"), "rb") as f:
            return f.read().decode("latin-1")

    # Test hosts (client_host ...) print what they observe as one JSON
    # object a line, with its kind under "event"; other lines are debug output.
    def events(self, name):
        """The JSON events a started test host printed so far, in order.  A
        line the host is still writing (a long one goes out in parts) waits
        for its end.  An event line is UTF-8 (a host that printed other
        8-bit bytes is read as Latin-1)."""
        with open(os.path.join(self.workdir, name + ".log"), "rb") as f:
            data = f.read()
        events = []
        for line in data[:data.rfind(b"\n") + 1].splitlines():
            if line.startswith(b"{"):
                try:
                    text = line.decode("utf-8")
                except UnicodeDecodeError:
                    text = line.decode("latin-1")
                events.append(json.loads(text))
        return events

    def wait_event(self, name, kind, proc=None, timeout=30.0):
        """The first event of that kind; fails the test when none comes in
        time or the host ends without it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            ended = proc is not None and proc.poll() is not None
            for event in self.events(name):
                if event.get("event") == kind:
                    return event
            if ended:
                break
            time.sleep(0.05)
        self.fail("no %r event from %s; output:\n%s" % (kind, name, self.output(name)))


def _cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _cases(item)
        else:
            yield item


class _PartProgram(unittest.TestProgram):
    """unittest.main that runs one part of a script's cases when
    JX_E2E_PART is "i/n" (CTest splits a long script into n cases that
    ctest -j runs side by side): the cases in their load order, dealt in
    turn, the part i of n taking the i-th of every n.  Each case is in
    exactly one part, a case added to the script included."""

    def createTests(self, *args, **kwargs):
        super().createTests(*args, **kwargs)
        part = os.environ.get("JX_E2E_PART")
        if not part:
            return
        index, count = (int(v) for v in part.split("/"))
        if not 0 <= index < count:
            raise SystemExit("JX_E2E_PART %s: the part must lie below the count" % part)
        # A flat suite: its run still gives each class its setUpClass and
        # tearDownClass around its cases.
        self.test = unittest.TestSuite(case for k, case in enumerate(_cases(self.test)) if k % count == index)


def main():
    _PartProgram(verbosity=2)

"""A stop waits for no work whose answer nobody will read: a large SOAP
body's parse and a spooled form's read, each caught under way on its worker
and held there (the worker thread stopped through ptrace, as a worker that
the machine's load leaves no CPU is held at its low priority), do not hold
the stop.  The proof is the order of events: the held worker dies only with
the process, so the server's end while it is held shows that the stop did
not wait for its job.  A worker counts as under way only when its own stack
holds a frame of the job's functions (its frame pointers walked while the
whole server is stopped): an idle worker, which the stop rightly joins, is
never the one held."""

import ctypes
import os
import platform
import re
import signal
import socket
import struct
import subprocess
import threading
import time

from jxharness import ProcessTestCase, main
from webapps import ADMIN_PW, JxsockWebMixin, hidden, jxsid

# A generous deadline for a condition on a loaded machine, never a measure.
DEADLINE = 120
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_GETREGSET = 0x4204
PTRACE_DETACH = 17
NT_PRSTATUS = 1
WALL = 0x40000000  # waitpid's __WALL: a traced thread of another process
# Where the general registers' set (NT_PRSTATUS) keeps the program counter,
# the stack pointer, the frame pointer and the link register (none on
# x86_64: a call leaves its return address on the stack).
REGISTERS = {"x86_64": {"pc": 16, "sp": 19, "fp": 4, "lr": None},
             "aarch64": {"pc": 32, "sp": 31, "fp": 29, "lr": 30}}[platform.machine()]
# The deepest a frame walk goes: the job's frames lie well within it.
MAX_FRAMES = 512

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long


class _IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("length", ctypes.c_size_t)]


def ptrace(request, tid, addr=None, data=None):
    if _libc.ptrace(request, tid, addr, data) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def registers(tid):
    """The general registers of a thread in a ptrace stop."""
    words = (ctypes.c_uint64 * 64)()
    vec = _IoVec(ctypes.cast(words, ctypes.c_void_p), ctypes.sizeof(words))
    ptrace(PTRACE_GETREGSET, tid, NT_PRSTATUS, ctypes.addressof(vec))
    return list(words)[:vec.length // 8]


def task_field(pid, tid, name):
    with open("/proc/%d/task/%d/%s" % (pid, tid, name)) as f:
        return f.read()


def code_ranges(pid, program, patterns):
    """Where the functions whose names match the patterns lie in the running
    program: (start, end) addresses, read from its symbol table and placed
    where the process mapped it."""
    listed = subprocess.run(["nm", "-C", "-S", "--defined-only", program], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, check=True).stdout.decode("latin-1")
    wanted = [re.compile(p) for p in patterns]
    symbols = []
    for line in listed.splitlines():
        fields = line.split(None, 3)
        if len(fields) == 4 and fields[2] in "tTwW" and any(w.search(fields[3]) for w in wanted):
            symbols.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    real = os.path.realpath(program)
    base = None
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[5] == real and int(fields[2], 16) == 0:
                base = int(fields[0].split("-")[0], 16)
                break
    assert base is not None, "%s is not mapped in process %d" % (program, pid)
    # A position-independent program's symbols count from its first page.
    with open(program, "rb") as f:
        elf_type = struct.unpack("<H", f.read(18)[16:18])[0]
    offset = base if elf_type == 3 else 0  # ET_DYN
    return [(offset + start, offset + start + size, name) for start, size, name in symbols]


def stack_of(pid, sp):
    """The mapping that holds the stack pointer: (start, end)."""
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            start, end = (int(a, 16) for a in line.split()[0].split("-"))
            if start <= sp < end:
                return start, end
    return None


def job_frame(pid, tid, ranges):
    """The job's function the stopped thread is running, as its own stack
    shows it (the program counter, the link register, then each frame
    record the frame pointers chain, from the innermost frame outwards), or
    None.  A chain that leaves the thread's stack ends the walk: a frame
    pointer that a library used for something else shows no job."""
    regs = registers(tid)

    def named(address):
        for start, end, name in ranges:
            if start <= address < end:
                return name
        return None

    found = named(regs[REGISTERS["pc"]])
    if not found and REGISTERS["lr"] is not None:
        found = named(regs[REGISTERS["lr"]])
    stack = stack_of(pid, regs[REGISTERS["sp"]])
    if found or not stack:
        return found
    fp = regs[REGISTERS["fp"]]
    with open("/proc/%d/task/%d/mem" % (pid, tid), "rb", buffering=0) as mem:
        for _ in range(MAX_FRAMES):
            if fp % 8 or not regs[REGISTERS["sp"]] <= fp < stack[1] - 16:
                return None
            mem.seek(fp)
            next_fp, returns_to = struct.unpack("<QQ", mem.read(16))
            found = named(returns_to - 1)
            if found:
                return found
            if next_fp <= fp:
                return None
            fp = next_fp
    return None


def workers(pid):
    """The threads that run the server's other work (not password checks)."""
    found = []
    for name in os.listdir("/proc/%d/task" % pid):
        try:
            if task_field(pid, int(name), "comm").strip() == "jxsock-work":
                found.append(int(name))
        except FileNotFoundError:
            continue
    return found


def all_stopped(pid):
    for name in os.listdir("/proc/%d/task" % pid):
        try:
            state = task_field(pid, int(name), "stat").rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            continue
        if state not in ("T", "t"):
            return False
    return True


def form_body(size):
    """A log-in form beyond what a request holds in memory: spooled, and
    read and parsed by a worker (many short fields: a long parse)."""
    pairs = b"&".join(b"f%d=v" % n for n in range(size // 8))
    return b"user=admin&pw=wrong&" + pairs


def soap_body(members):
    """A SOAP call large enough to be parsed on a worker."""
    return (b'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
            b'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            b'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
            b'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema">'
            b'<SOAP-ENV:Body><add><a xsi:type="xsd:int">1</a><b xsi:type="xsd:int">2</b>' +
            b'<m xsi:type="xsd:int">1</m>' * members + b"</add></SOAP-ENV:Body></SOAP-ENV:Envelope>")


class StopLeavesWorkTest(JxsockWebMixin, ProcessTestCase):
    cases = [
        # (job, path, content type, body, the job's functions: the one a
        # worker is handed and the one it calls)
        ("a large SOAP body's parse", "/soap", b"text/xml; charset=utf-8", soap_body(120000),
         [r"(^|::)hold_for_parse\(.*\)::\{lambda\(\)#1\}::operator\(\)", r"(^|::)parse_body\("]),
        ("a spooled form's read", "/login", b"application/x-www-form-urlencoded", form_body(6 * 1024 * 1024),
         [r"(^|::)read_on_worker\(.*\)::\{lambda\(\)#1\}::operator\(\)", r"(^|::)read_spooled\("]),
    ]

    def post(self, path, content_type, body):
        """Sends the request on a thread of its own; its socket stays open
        (the answer is nobody's concern here)."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=DEADLINE)
        self.addCleanup(s.close)
        head = (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                % (path.encode(), content_type, len(body)))
        sender = threading.Thread(target=lambda: s.sendall(head + body), daemon=True)
        sender.start()
        return s

    def look_for_the_job(self, pid, ranges):
        """With the whole server stopped: the worker whose stack holds a
        frame of the job, seized and held, with that frame's function; or
        None, every worker let go (they go on with the server's SIGCONT)."""
        for tid in workers(pid):
            try:
                ptrace(PTRACE_SEIZE, tid)
            except OSError:
                continue  # ended meanwhile
            try:
                ptrace(PTRACE_INTERRUPT, tid)
                # Its stop in the tracer's hands, from the server's stop.
                deadline = time.monotonic() + DEADLINE
                while os.waitpid(tid, os.WNOHANG | WALL)[0] == 0:
                    self.assertLess(time.monotonic(), deadline, "worker %d never stopped for the look" % tid)
                    time.sleep(0.001)
                frame = job_frame(pid, tid, ranges)
            except BaseException:
                self.let_go(tid)
                raise
            if frame:
                self.addCleanup(self.let_go, tid)
                return tid, frame
            self.let_go(tid)
        return None

    def hold_a_worker_in_its_job(self, path, content_type, body, ranges):
        """Posts until a worker is seen in the middle of the request's job
        (with the whole server stopped, a frame of the job on the worker's
        own stack), and holds that worker there: its thread id and the
        function of the job that it was seen in."""
        pid = self.proc.pid
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            s = self.post(path, content_type, body)
            s.setblocking(False)
            while time.monotonic() < deadline:
                os.kill(pid, signal.SIGSTOP)
                try:
                    while not all_stopped(pid):
                        time.sleep(0.001)
                    caught = self.look_for_the_job(pid, ranges)
                    if caught:
                        return caught
                finally:
                    os.kill(pid, signal.SIGCONT)
                try:
                    if s.recv(1, socket.MSG_PEEK):
                        break  # answered before a look found its job: again
                except BlockingIOError:
                    pass
                time.sleep(0.002)
        self.fail("no worker was seen in the job within %d s" % DEADLINE)

    def let_go(self, tid):
        """A held worker goes on (the test failed before the server ended),
        or, ended with its process, is taken by the test, its tracer (the
        process cannot be taken before)."""
        try:
            ptrace(PTRACE_DETACH, tid)
        except OSError:
            try:
                os.waitpid(tid, os.WNOHANG | WALL)
            except ChildProcessError:
                pass

    def held_worker_ended(self, tid):
        """Whether the held worker ended (with its process) within the
        deadline; the test, its tracer, takes its end."""
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            got, status = os.waitpid(tid, os.WNOHANG | WALL)
            if got and (os.WIFEXITED(status) or os.WIFSIGNALED(status)):
                return True
            time.sleep(0.05)
        return False

    def test_a_stop_ends_while_a_job_is_held_under_way(self):
        for job, path, content_type, body, functions in self.cases:
            with self.subTest(job=job):
                # Its leaks are not looked for: a thread held by the test
                # cannot be looked at by the leak check either.
                asan = os.environ.get("ASAN_OPTIONS", "")
                self.start_jxsock(env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
                self.assertTrue(workers(self.proc.pid))
                program = os.readlink("/proc/%d/exe" % self.proc.pid)
                ranges = code_ranges(self.proc.pid, program, functions)
                unnamed = [f for f in functions if not any(re.search(f, name) for _, _, name in ranges)]
                self.assertEqual(unnamed, [], "the program names every function of the job")
                tid, frame = self.hold_a_worker_in_its_job(path, content_type, body, ranges)
                self.proc.send_signal(signal.SIGTERM)
                # The held worker ends only with its process: the stop did
                # not wait for its job.
                self.assertTrue(self.held_worker_ended(tid), "the stop waits for the job held in %s" % frame)
                self.assertEqual(self.proc.wait(timeout=DEADLINE), 0, self.output("jxsock")[-3000:])
                self.stop(self.proc)

    def test_tracked_memory_ends_clean_while_a_parse_is_held(self):
        # With -M the end of a run lists what the server left allocated;
        # a SOAP body held in memory (8 to 128 KB) being parsed on a worker
        # is the job's, not a leak of the run, and the worker's free of it
        # once let go does not race the event thread's list.  A stop, and
        # a language switch (the run ends and the server starts again).
        body = soap_body(4400)
        self.assertTrue(64 * 1024 < len(body) < 120 * 1024)
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"}
        banner = "jxsock - DE-Vezer communication server"
        for how in ("stop", "language switch"):
            with self.subTest(how=how):
                self.start_jxsock(args=("-M",), env=env)
                if how == "language switch":
                    sid = jxsid(self.form_login("admin", ADMIN_PW)[1])
                    _, page = self.curl("/settings?JXSID=" + sid)
                    page = self.settings_post(sid, page, goto_page_ui="1")
                    self.assertEqual(hidden(page, "cur_page"), "page_ui")
                program = os.readlink("/proc/%d/exe" % self.proc.pid)
                ranges = code_ranges(self.proc.pid, program, self.cases[0][4])
                tid, _ = self.hold_a_worker_in_its_job("/soap", b"text/xml; charset=utf-8", body, ranges)
                if how == "stop":
                    self.proc.send_signal(signal.SIGTERM)
                    self.assertTrue(self.held_worker_ended(tid))
                else:
                    self.settings_post(sid, page, lng_switch="1")
                    deadline = time.monotonic() + DEADLINE
                    while (self.output("jxsock").count(banner) < 2 and self.proc.poll() is None and
                           "Clean-memory assertion failed" not in self.output("jxsock") and
                           time.monotonic() < deadline):
                        time.sleep(0.05)
                    self.assertNotIn("Clean-memory assertion failed", self.output("jxsock"))
                    self.assertEqual(self.output("jxsock").count(banner), 2, self.output("jxsock")[-3000:])
                    self.wait_listening(self.port, proc=self.proc)
                    # The held worker ends its job and frees the body while
                    # the new run allocates; the new run then stops.
                    self.let_go(tid)
                    self.assertEqual(self.curl("/login")[0], 200)
                    self.proc.send_signal(signal.SIGTERM)
                self.assertEqual(self.proc.wait(timeout=DEADLINE), 0, self.output("jxsock")[-3000:])
                self.assertNotIn("Clean-memory assertion failed", self.output("jxsock"))
                self.stop(self.proc)


if __name__ == "__main__":
    main()

"""A stop waits for no work whose answer nobody will read: a large SOAP
body's parse and a spooled form's read, each caught under way on its worker
and held there (the worker thread stopped through ptrace, as a worker that
the machine's load leaves no CPU is held at its low priority), do not hold
the stop.  The proof is the order of events: the held worker dies only with
the process, so the server's end while it is held shows that the stop did
not wait for its job."""

import ctypes
import os
import platform
import signal
import socket
import threading
import time

from jxharness import ProcessTestCase, main
from webapps import ADMIN_PW, JxsockWebMixin, hidden, jxsid

# A generous deadline for a condition on a loaded machine, never a measure.
DEADLINE = 120
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_DETACH = 17
WALL = 0x40000000  # waitpid's __WALL: a traced thread of another process
# The system call a worker waits in while it has no job.
FUTEX = {"x86_64": 202, "aarch64": 98}[platform.machine()]

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long


def ptrace(request, tid):
    if _libc.ptrace(request, tid, None, None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def task_field(pid, tid, name):
    with open("/proc/%d/task/%d/%s" % (pid, tid, name)) as f:
        return f.read()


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


def in_parser(pid, call):
    """Whether a stopped thread (its /proc syscall fields) is outside any
    system call, in the code of expat or xmlrpc-epi."""
    if len(call) < 3 or call[0] != "-1":
        return False
    pc = int(call[2], 16)
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and "x" in fields[1] and ("libexpat" in fields[5] or "libxmlrpc" in fields[5]):
                low, high = (int(x, 16) for x in fields[0].split("-"))
                if low <= pc < high:
                    return True
    return False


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
        # (job, path, content type, body)
        ("a large SOAP body's parse", "/soap", b"text/xml; charset=utf-8", soap_body(120000)),
        ("a spooled form's read", "/login", b"application/x-www-form-urlencoded", form_body(6 * 1024 * 1024)),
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

    def hold_a_worker_in_its_job(self, path, content_type, body, in_user_code=False):
        """Posts until a worker is seen in the middle of the request's job
        (with the whole server stopped, the worker outside its wait for
        work), and holds that worker there: its thread id.  in_user_code:
        only a worker seen running the XML libraries' code, surely in the
        parse (one held between jobs may hold the work queue's lock, which
        the stop takes)."""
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
                    for tid in workers(pid):
                        call = task_field(pid, tid, "syscall").split()
                        if (in_parser(pid, call) if in_user_code else call[0] not in (str(FUTEX), "running")):
                            ptrace(PTRACE_SEIZE, tid)
                            ptrace(PTRACE_INTERRUPT, tid)
                            self.addCleanup(self.let_go, tid)
                            return tid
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
        for job, path, content_type, body in self.cases:
            with self.subTest(job=job):
                # Its leaks are not looked for: a thread held by the test
                # cannot be looked at by the leak check either.
                asan = os.environ.get("ASAN_OPTIONS", "")
                self.start_jxsock(env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"})
                self.assertTrue(workers(self.proc.pid))
                tid = self.hold_a_worker_in_its_job(path, content_type, body)
                self.proc.send_signal(signal.SIGTERM)
                # The held worker ends only with its process: the stop did
                # not wait for its job.
                self.assertTrue(self.held_worker_ended(tid), "the stop waits for the held job")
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
                tid = self.hold_a_worker_in_its_job("/soap", b"text/xml; charset=utf-8", body, in_user_code=True)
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

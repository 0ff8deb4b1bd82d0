#!/usr/bin/python3
"""The control port under a flood of wrong log-ins with random names.

Starts jxsock (-m, no media process, LDAP on) in a temporary directory on a
free port base; the administrator logs in once on the control port from his
own address (127.0.99.1), so that his password is remembered.  Then
--addresses loopback addresses (127.3.0.1 ...) each keep --per-address
wrong log-ins in flight for --seconds, every one with a new random name
(the door is the control port, or with --door web the URL parameters of
/login), each answered one followed by the next from the same address (a
"busy" one after a quarter of a second).  The flood runs in --procs
processes of its own, so that its Python work is not the server's.

During the flood the administrator's right log-in is timed --rounds times
on the control port (and on the web and the LDAP bind for comparison, each
from his own address; "busy" is tried again after a quarter of a second).
Printed: per service the log-ins in within 2 s, median and max seconds;
the control port's accept queue (Recv-Q of its listening socket, sampled
every 0.2 s: median and max of its 4,096); the flood's answers a second and
the server's CPU time per answered connection, all threads and the event
thread alone.  Goal: the administrator in
on control within 2 s, 20 of 20, and a control connection costing about
what a web one does (compare --door control with --door web).

With --door readers there is no flood: --reader-addresses loopback
addresses (127.0.0.2 ...) each hold --readers connections reading a 4 MiB
file 8 KiB every --read-every seconds (so that the write deadline never
ends them), and the administrator's log-ins are timed while they are held;
--nofile starts jxsock under that limit of open files (prlimit, soft and
hard).  Goal: under --nofile 1024, 8 x 64 readers, the administrator in
on all three within 2 s, 10 of 10:

    bench/control_flood.py --door readers --nofile 1024 --rounds 10 --seconds 0

What it showed (debug build with sanitizers, the machine shared with other
builds, load 30-40): before the descriptor budget, the readers took 1,023
of jxsock's 1,024 descriptors and the administrator's web log-in and LDAP
bind did not get in within 60 s (his control log-in did, once); after, 506
readers answered and jxsock at its 1,024 descriptors, the administrator in
10 of 10 within 2 s on each: control median 0.002 s (max 0.057 s), web
0.016 s (0.029 s), LDAP 0.002 s (0.004 s).

Loopback only (sources 127.x.y.z); the count of addresses is bounded and
every loop stops by itself.  Run by hand with a release build:

    bench/control_flood.py [--binary build/server/main/jxsock] [--door control|web]
                           [--addresses 10000] [--per-address 1] [--seconds 30]
                           [--rounds 20] [--procs 4] [--pending-logins N] [--web-pending-logins N]
                           [--cpu LIST] [--perf FILE]

What it showed (release build, 8 cores, defaults unless named), the tree
before and after the control port was made cheaper and sheds new addresses
when saturated:
  quiet machine: event thread 71-76 -> 55-58 us per control connection
    (a web log-in: 229 us), 13,000-13,900 -> 16,800-18,000 answers/s,
    administrator 20 of 20 within 2 s both (median 0.32 -> 0.21-0.26 s);
  the machine shared with other builds (load 20-50, the event thread
    getting 30-60 % of a core): before 7 of 20, 1 of 5 and 19 of 20 within
    2 s (max 6.8 s), after 10 of 10 twice, 16 and 19 of 20 (max 3.5 s);
  --per-address 2 --procs 6 (more connections than the server can even
    refuse on loopback): the accept queue stays full both before and after
    and an unlucky SYN of the administrator is dropped and sent again
    (17-19 of 20 within 2 s, max 2.4-3.8 s).
--door web --cpu 6 (jxsock and its password workers on one CPU), the tree
before and after the web door sheds new addresses at accept, load 43-83
(other builds): event thread 458 -> 103-130 us per answered connection
(a refused log-in by USER and PWD, or a "busy" at the door), the
administrator within 2 s 0 of 8 -> 0-6 of 20 (median 6.5 -> 3.1-4.0 s):
the event thread had 23 % of its CPU, the workers the rest, and the
accept queue stayed full (4,097) before and after.
"""

import argparse
import glob
import http.client
import multiprocessing
import os
import random
import re
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from password_stall import stop, wait_port  # noqa: E402
from test_slow_password import bind_request, read_bind_result  # noqa: E402
import benchports  # noqa: E402

ADMIN_PW = "Bench-Admin-Pw1"
ADMIN_SOURCE = "127.0.99.1"
BUSY = b'err code="21" info="server busy"'
WEB_BUSY = b"The server is busy right now"
RETRY_PAUSE = 0.25
GIVE_UP = 60.0


def free_base():
    return benchports.free_base()


def flood_address(n):
    return "127.3.%d.%d" % (n // 250, 1 + n % 250)


def random_name(rng):
    return "u%08x" % rng.getrandbits(32)


def flood_worker(door, port, addresses, per_address, stop, answered, busy):
    """Keeps per_address wrong log-ins in flight from each address until
    stop is set; counts the answers (and the busy ones among them)."""
    rng = random.Random(os.getpid())
    selector = selectors.DefaultSelector()
    later = []
    local_answered = local_busy = 0

    def request(name):
        if door == "control":
            return b"cfg%s:wrong-%d\n" % (name.encode(), rng.getrandbits(20))
        query = urllib.parse.urlencode({"USER": name, "PWD": "wrong-%d" % rng.getrandbits(20)})
        return ("GET /login?%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % query).encode()

    def open_one(source):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", port))
        except OSError:
            s.close()
            later.append((time.monotonic() + RETRY_PAUSE, source))
            return
        selector.register(s, selectors.EVENT_WRITE, [source, b""])

    for source in addresses:
        for _ in range(per_address):
            open_one(source)
    while not stop.is_set():
        now = time.monotonic()
        due = [source for when, source in later if when <= now]
        later[:] = [(when, source) for when, source in later if when > now]
        for source in due:
            open_one(source)
        for key, events in selector.select(0.05):
            s, state = key.fileobj, key.data
            if events & selectors.EVENT_WRITE:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    try:
                        s.send(request(random_name(rng)))
                        selector.modify(s, selectors.EVENT_READ, state)
                        continue
                    except OSError:
                        pass
                reply = b""
            else:
                try:
                    chunk = s.recv(65536)
                except OSError:
                    chunk = b""
                state[1] += chunk
                if chunk and (b"\n" not in state[1] if door == "control" else True):
                    continue
                reply = state[1]
            selector.unregister(s)
            s.close()
            if reply:
                local_answered += 1
            was_busy = BUSY in reply or WEB_BUSY in reply or b" 503 " in reply.split(b"\n", 1)[0]
            if was_busy:
                local_busy += 1
            if was_busy or not reply:
                later.append((time.monotonic() + RETRY_PAUSE, state[0]))
            else:
                open_one(state[0])
            if local_answered >= 64:
                with answered.get_lock():
                    answered.value += local_answered
                with busy.get_lock():
                    busy.value += local_busy
                local_answered = local_busy = 0
    with answered.get_lock():
        answered.value += local_answered
    with busy.get_lock():
        busy.value += local_busy
    for key in list(selector.get_map().values()):
        key.fileobj.close()


def control_try(base, source):
    with socket.create_connection(("127.0.0.1", base + 81), timeout=GIVE_UP, source_address=(source, 0)) as s:
        s.sendall(("cfgadmin:%s\n" % ADMIN_PW).encode())
        line = s.makefile("rb").readline().rstrip(b"\n")
    return "ok" if line.startswith(b"ok ") else "busy" if line == BUSY else line.decode("latin-1")


def web_try(base, source):
    conn = http.client.HTTPConnection("127.0.0.1", base + 80, timeout=GIVE_UP, source_address=(source, 0))
    try:
        conn.request("GET", "/login")
        body = conn.getresponse().read()
        sid = re.search(rb"JXSID=(\d{32})", body).group(1).decode()
        fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
                  for name in ("cur_page", "post_cookie")}
        fields.update(user="admin", pw=ADMIN_PW)
        conn.request("POST", "/login?JXSID=" + sid, urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        page = answer.read()
    finally:
        conn.close()
    if b"/menu?JXSID=" in page:
        return "ok"
    return "busy" if WEB_BUSY in page or answer.status in (502, 503) else "refused %d" % answer.status


def ldap_try(base, source):
    with socket.create_connection(("127.0.0.1", base + 389), timeout=GIVE_UP, source_address=(source, 0)) as s:
        s.sendall(bind_request(1, "uid=admin,dc=contact", ADMIN_PW))
        code = read_bind_result(s)
    return "ok" if code == 0 else "busy" if code == 51 else "refused %s" % code


def until_in(attempt):
    """Seconds until the log-in is through (None: refused or given up)."""
    started = time.monotonic()
    while time.monotonic() - started < GIVE_UP:
        try:
            outcome = attempt()
        except OSError as e:
            outcome = "error %s" % e
        if outcome == "ok":
            return time.monotonic() - started
        if outcome != "busy" and not outcome.startswith("error"):
            print("  refused: %s" % outcome)
            return None
        time.sleep(RETRY_PAUSE)
    return None


def accept_queue(port):
    """The listening socket's accept queue now (its Recv-Q), or None."""
    try:
        out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True,
                             timeout=5).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1].isdigit():
            return int(fields[1])
    return None


def cpu_seconds(pid, tid=None):
    """CPU seconds of the process, or of one of its threads (the event
    thread's id is the process's)."""
    path = "/proc/%d/stat" % pid if tid is None else "/proc/%d/task/%d/stat" % (pid, tid)
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def slow_readers(port, args, stop):
    """--reader-addresses x --readers connections (127.0.0.2 ...) that ask
    for the 4 MiB file and take 8 KiB of it every --read-every seconds on a
    thread until stop is set; the sockets."""
    readers = []
    for n in range(args.reader_addresses):
        for _ in range(args.readers):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind(("127.0.0.%d" % (2 + n), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /big4.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            readers.append(s)

    def read():
        while not stop.wait(args.read_every):
            for s in readers:
                try:
                    s.recv(8192, socket.MSG_DONTWAIT)
                except OSError:
                    pass
    threading.Thread(target=read, daemon=True).start()
    return readers


def settled(s):
    try:
        s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def held_readers(readers):
    count = 0
    for s in readers:
        try:
            count += s.recv(12, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"HTTP/1.1 200"
        except OSError:
            pass
    return count


def run(base, proc, args):
    stop = multiprocessing.Event()
    answered = multiprocessing.Value("q", 0)
    busy = multiprocessing.Value("q", 0)
    port = base + 81 if args.door == "control" else base + 80
    addresses = [flood_address(n) for n in range(args.addresses)]
    shares = [addresses[i::args.procs] for i in range(args.procs)]
    readers = []
    if args.door == "readers":
        readers = slow_readers(port, args, stop)
        shares = []
        # Each reader's answer begun, or the reader refused.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not all(settled(s) for s in readers):
            time.sleep(0.2)
        descriptors = len(os.listdir("/proc/%d/fd" % proc.pid))
        print("readers: %d x %d, %d answers begun, jxsock holds %d descriptors"
              % (args.reader_addresses, args.readers, held_readers(readers), descriptors))
    workers = [multiprocessing.Process(target=flood_worker,
                                       args=(args.door, port, share, args.per_address, stop, answered, busy),
                                       daemon=True) for share in shares]
    for w in workers:
        w.start()
    queue = []
    results = {name: [] for name in args.services}
    tries = {"control": lambda: control_try(base, ADMIN_SOURCE), "web": lambda: web_try(base, ADMIN_SOURCE),
             "ldap": lambda: ldap_try(base, ADMIN_SOURCE)}
    try:
        time.sleep(3.0)  # the flood in full swing
        cpu0, event0 = cpu_seconds(proc.pid), cpu_seconds(proc.pid, proc.pid)
        answered0, t0 = answered.value, time.monotonic()
        next_sample = 0.0
        rounds = 0
        while rounds < args.rounds or time.monotonic() - t0 < args.seconds:
            if rounds < args.rounds:
                for name in args.services:
                    results[name].append(until_in(tries[name]))
                    sample = accept_queue(port)
                    if sample is not None:
                        queue.append(sample)
                rounds += 1
            if time.monotonic() >= next_sample:
                sample = accept_queue(port)
                if sample is not None:
                    queue.append(sample)
                next_sample = time.monotonic() + 0.2
            time.sleep(0.05 if rounds >= args.rounds else 0.3)
        cpu1, event1 = cpu_seconds(proc.pid), cpu_seconds(proc.pid, proc.pid)
        answered1, t1 = answered.value, time.monotonic()
        if readers:
            print("readers: %d answers still coming after the rounds" % held_readers(readers))
    finally:
        stop.set()
        for w in workers:
            w.join(30)
            if w.is_alive():
                w.kill()
        for s in readers:
            s.close()
    rate = (answered1 - answered0) / (t1 - t0)
    print("flood: %d addresses x %d on %s, random names, %.0f s: %.0f answers a second (%d busy in all)"
          % (args.addresses, args.per_address, args.door, t1 - t0, rate, busy.value))
    if answered1 > answered0:
        print("server CPU: %.2f s in %.1f s, %.0f us per answered connection; event thread %.2f s, %.0f us each"
              % (cpu1 - cpu0, t1 - t0, 1e6 * (cpu1 - cpu0) / (answered1 - answered0), event1 - event0,
                 1e6 * (event1 - event0) / (answered1 - answered0)))
    if queue:
        print("%s accept queue: median %d, max %d of 4096 (%d samples)"
              % (args.door, statistics.median(queue), max(queue), len(queue)))
    worst_ok = True
    for name, took in results.items():
        done = [t for t in took if t is not None]
        within = sum(1 for t in done if t <= 2.0)
        if done:
            print("admin %-7s from his address: %d of %d in within 2 s, median %.3f s, max %.3f s"
                  % (name, within, len(took), statistics.median(done), max(done)))
        else:
            print("admin %-7s from his address: none of %d in" % (name, len(took)))
        if (name == args.door or args.door == "readers") and (within < len(took) or not done or max(done) > 5.0):
            worst_ok = False
    return worst_ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--door", choices=("control", "web", "readers"), default="control",
                        help="readers: no flood, slow readers of a 4 MiB file instead")
    parser.add_argument("--reader-addresses", type=int, default=8)
    parser.add_argument("--readers", type=int, default=64, help="slow readers per address")
    parser.add_argument("--read-every", type=float, default=20.0, help="seconds between a reader's 8 KiB")
    parser.add_argument("--nofile", type=int, default=0, help="jxsock's limit of open files, soft and hard")
    parser.add_argument("--addresses", type=int, default=10000)
    parser.add_argument("--per-address", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--procs", type=int, default=4)
    parser.add_argument("--services", default="control,web,ldap")
    parser.add_argument("--perf", default="", help="record the server with perf into this file")
    parser.add_argument("--pending-logins", type=int, default=0, help='the setting "control:pending-logins"')
    parser.add_argument("--web-pending-logins", type=int, default=0, help='the setting "server:pending-logins"')
    parser.add_argument("--cpu", default="", help="pin jxsock to these CPUs (taskset -c)")
    args = parser.parse_args()
    args.addresses = max(1, min(args.addresses, 60000))
    args.services = [s for s in args.services.split(",") if s]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="jx-controlflood-")
    proc = perf = None
    try:
        for sub in ("var", "webpages", "logs", "files"):
            os.makedirs(os.path.join(work, sub))
        with open(os.path.join(work, "webpages", "big4.bin"), "wb") as f:
            f.write(bytes((i * 31 + 7) % 251 for i in range(4 << 20)))
        with open(os.path.join(work, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n')
            if args.pending_logins:
                f.write('[control]\n    pending-logins = "%d"\n' % args.pending_logins)
            if args.web_pending_logins:
                f.write('[server]\n    pending-logins = "%d"\n' % args.web_pending_logins)
        with open(os.path.join(work, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users><user><name>admin</name><password>%s</password>'
                    '<right name="admin">1</right></user></users>\n' % ADMIN_PW)
        lang = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.binary)))), "lang")
        for table in glob.glob(os.path.join(lang, "*.lng")) + glob.glob(os.path.join(lang, "*.hlp")):
            shutil.copy(table, work)
        with open(os.path.join(work, "var", "jxsock.ini"), "w") as f:
            f.write('[variant]\n    lng = "en"\n    ldap = "1"\n[app]\n    contact = "1"\n[path]\n'
                    '    files = "files"\n[contact]\n    ldap = "1"\n')
        base = free_base()
        with open(os.path.join(work, "jxsock.log"), "wb") as out:
            pin = ["taskset", "-c", args.cpu] if args.cpu else []
            if args.nofile:
                pin += ["prlimit", "--nofile=%d:%d" % (args.nofile, args.nofile)]
            proc = subprocess.Popen(pin + [os.path.abspath(args.binary), "-m", "-b", str(base)], cwd=work, stdout=out,
                                    stderr=subprocess.STDOUT, env=dict(os.environ, SOCK_LNG="en"))
        try:
            for port in (80, 81, 389):
                wait_port(base + port, proc)
        except SystemExit:
            with open(os.path.join(work, "jxsock.log"), "rb") as f:
                sys.stderr.write(f.read()[-2000:].decode("latin-1"))
            raise
        if until_in(lambda: control_try(base, ADMIN_SOURCE)) is None:
            raise SystemExit("the administrator's first log-in failed")
        if args.perf:
            perf = subprocess.Popen(["perf", "record", "-g", "-o", args.perf, "-p",
                                     str(proc.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ok = run(base, proc, args)
        print("administrator on %s within 2 s every time, none over 5 s: %s"
              % ("every service" if args.door == "readers" else args.door, "yes" if ok else "NO"))
        return 0 if ok else 1
    finally:
        if perf and perf.poll() is None:
            perf.send_signal(2)
            perf.wait(60)
        stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

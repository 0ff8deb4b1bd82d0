#!/usr/bin/python3
"""What a request costs jxsock's one event thread, next to nginx on the same CPU.

static: a file from jxsock and from nginx (one worker), both pinned with
taskset to the one CPU --cpu, wrk on the other CPUs: a new connection for
each request ("Connection: close") and keep-alive (both servers close a
connection after --keepalive requests), 64 and 16 connections at once, in
--rounds rounds that run jxsock and nginx in turn.  --files names the files'
sizes (1k, 256k, 4m; 1k unless told); each server in turn goes first in a
round.  Per run: requests/s, the server's CPU time per request (the run
time of all its threads in /proc/PID/task/*/schedstat, in ns; nginx: its
worker), the part of it in user space (the ticks of /proc/PID/stat) and
jxsock's longest turn of the event thread.  Per load: the median of the
rounds' ratios nginx CPU / jxsock CPU per request (>= 1: jxsock spends no
more than nginx).

login: a var/login_known of 4,096 users x 16 addresses (1.4 MB); the
administrator logs in --logins times from his known address, then as many
times from a new address each (127.0.x.y), one after the other, on the
control port and with the web form.  Per run: the event thread's CPU per
log-in (the main thread's /proc/PID/task/PID/schedstat; the password hash
and the file's writer run on other threads), wall time, its longest turn,
and the ratio new / known (<= 2: a new address costs at most twice a known
one).  Then how long jxsock takes to start with a file of 200,000 users.

instructions: the user-space instructions jxsock and nginx execute per
request under callgrind, --requests of the page one at a time (a new
connection each, then keep-alive): a count that does not depend on the
machine's load.  --concurrent N counts under wrk's N connections for
--seconds instead: what one wake of the server finds is served together,
as under the static loads, and the count moves with the pace of the run.

syscalls: the system calls (all, and by name), the packets sent in the
server's own time and the context switches per request of each server under the static mode's loads (16 connections),
counted by the kernel's tracepoints (perf stat -p, all of jxsock's threads,
nginx's worker) for each file of --files, in --rounds rounds in turn.

The event thread's turns come from the kernel's histogram (JX_TURN_HISTOGRAM,
see server/kernel/smtlib.h): before each load the longest is reset, after it
the longest and the busiest buckets are read.  Everything runs on the
loopback; the script installs wrk and nginx-light when missing (as root).

    bench/event_thread.py [--mode static|login|instructions|syscalls|all] [--no-build] [--cpu 1]
                          [--seconds 10] [--rounds 3] [--keepalive 50] [--logins 200]
                          [--requests 2000] [--keep DIR] [--jxsock-only] [--files 1k,256k,4m]
"""

import argparse
import glob
import http.client
import os
import random
import re
import resource
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from password_stall import stop, wait_port  # noqa: E402
import benchports  # noqa: E402

ADMIN_PW = "Bench-Admin-Pw1"
ADMIN_SOURCE = "127.0.99.1"
BUSY = "busy"
RETRY_PAUSE = 0.25
TICK = os.sysconf("SC_CLK_TCK")

# smt_turn_stats: magic, turns, longest_us, 32 buckets (powers of two of us).
TURN_FORMAT = "<8sQQ32Q"
TURN_SIZE = struct.calcsize(TURN_FORMAT)
LONGEST_OFFSET = 16

# The static files by the size --files names: (URL path, size in bytes).
FILES = {"1k": ("/small.txt", 1024), "256k": ("/f256k.bin", 256 * 1024), "4m": ("/f4m.bin", 4 * 1024 * 1024)}


# ------------------------------------------------------------------ set-up


def free_base():
    return benchports.free_base(benchports.SERVER_SERVICES + (90,))


def need(command, package):
    if shutil.which(command):
        return
    if os.geteuid() != 0:
        raise SystemExit("event_thread: %s missing and not root to install %s" % (command, package))
    print("event_thread: installing %s" % package, flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    cmd = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", package]
    for attempt in range(10):  # another apt may hold the lock for a while
        if subprocess.call(cmd, env=env, stdout=subprocess.DEVNULL) == 0:
            return
        if attempt == 0:
            subprocess.call(["apt-get", "update", "-qq"], env=env, stdout=subprocess.DEVNULL)
        time.sleep(6)
    raise SystemExit("event_thread: cannot install %s" % package)


def build(build_dir):
    subprocess.check_call(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                           "-DJX_TESTS=OFF", "-DJX_BENCH=ON"], stdout=subprocess.DEVNULL)
    # jxsock-test (server/main/test/jxsock): the daemon that keeps the turn
    # histogram, a test hook.
    subprocess.check_call(["cmake", "--build", build_dir, "-j", "4", "--target", "jxsock-test", "lang"],
                          stdout=subprocess.DEVNULL)


def jxsock_dir(work, build_dir, cfg, users=None):
    for sub in ("var", "webpages", "logs", "temp", "files"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    for table in glob.glob(os.path.join(build_dir, "lang", "*.lng")) + \
            glob.glob(os.path.join(build_dir, "lang", "*.hlp")):
        shutil.copy(table, work)
    with open(os.path.join(work, "jxsock.cfg"), "w") as f:
        f.write(cfg)
    if users:
        with open(os.path.join(work, "var", "users.xml"), "w") as f:
            f.write(users)


def start_jxsock(binary, work, base, cpu, turns, *more):
    log = open(os.path.join(work, "jxsock.log"), "wb")
    env = dict(os.environ, SOCK_LNG="en", JX_TURN_HISTOGRAM=turns)
    proc = subprocess.Popen(["taskset", "-c", str(cpu), binary, "-m", "-b", str(base), *more], cwd=work, stdout=log,
                            stderr=subprocess.STDOUT, env=env)
    log.close()
    return proc


# ------------------------------------------------------------ measurements

def cpu_ticks(pid):
    """(utime, stime) of the process in clock ticks (fields 14, 15 of stat)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])


def cpu_ns(pid):
    """CPU time of all the process's threads in ns (schedstat): the ticks of
    stat are 10 ms, a few per cent of a run's few hundred ms."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            total += thread_ns(pid, int(tid))
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def thread_ns(pid, tid=None):
    with open("/proc/%d/task/%d/schedstat" % (pid, tid or pid)) as f:
        return int(f.read().split()[0])


class Turns:
    """The kernel's turn histogram in the file it maps."""

    def __init__(self, path):
        self.path = path

    def read(self):
        with open(self.path, "rb") as f:
            magic, turns, longest, *buckets = struct.unpack(TURN_FORMAT, f.read(TURN_SIZE))
        if magic != b"JXTURNS1":
            raise SystemExit("event_thread: %s is no turn histogram" % self.path)
        return turns, longest, buckets

    def start(self):
        self.before = None
        if not os.path.exists(self.path):
            return  # a jxsock without the histogram
        with open(self.path, "r+b") as f:
            f.seek(LONGEST_OFFSET)
            f.write(struct.pack("<Q", 0))
        self.before = self.read()

    def finish(self):
        """(turns, longest us, us under which 99 % and 99.9 % of the turns ended)."""
        if self.before is None:
            return 0, -1, -1, -1
        turns, longest, buckets = self.read()
        delta = [b - a for a, b in zip(self.before[2], buckets)]
        count = turns - self.before[0]

        def under(share):
            seen = 0
            for k, n in enumerate(delta):
                seen += n
                if count and seen >= share * count:
                    return 1 << k
            return 0
        return count, longest, under(0.99), under(0.999)


def us(value):
    return "%d us" % value if value >= 0 else "-"


def wrk(port, conns, seconds, close, other_cpus, path="/small.txt"):
    cmd = ["taskset", "-c", other_cpus, "wrk", "-t", "2", "-c", str(conns), "-d", "%ds" % seconds,
           "--timeout", "10s"]
    if close:
        cmd += ["-H", "Connection: close"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    # wrk's own CPU: on the loopback a sender also does its receiver's
    # protocol work, so what a server spends depends on how much of each
    # answer it sends itself and how much goes out on the client's
    # acknowledgements, in the client's time.
    global last_client_seconds
    last_client_seconds = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return requests, sum(map(int, errors.groups())) if errors else 0, int(bad.group(1)) if bad else 0


last_client_seconds = 0.0


def run_static(pid, port, conns, seconds, close, other_cpus, turns=None, path="/small.txt"):
    if turns:
        turns.start()
    user, system = cpu_ticks(pid)
    ns = cpu_ns(pid)
    started = time.monotonic()
    requests, errors, bad = wrk(port, conns, seconds, close, other_cpus, path)
    took = time.monotonic() - started
    ns_after = cpu_ns(pid)
    user_after, system_after = cpu_ticks(pid)
    per_request = 1e6 / TICK / max(requests, 1)
    result = {"rps": requests / took, "us": (ns_after - ns) / 1e3 / max(requests, 1),
              "user": (user_after - user) * per_request, "errors": errors, "bad": bad,
              "client": last_client_seconds * 1e6 / max(requests, 1)}
    if turns:
        result["turns"] = turns.finish()
    return result


# ------------------------------------------------------------------ static

def static_trees(args, work, jx_port, ng_port):
    """jxsock's and nginx's directories serving the same 1 KB page and the
    larger files of FILES; returns (jxsock's directory, nginx's
    configuration, the page)."""
    jx = os.path.join(work, "jxsock")
    ng = os.path.join(work, "nginx")
    os.makedirs(ng)
    # nginx's worker may run as another user: the tree must be readable.
    os.chmod(os.path.dirname(work), 0o755)
    os.chmod(work, 0o755)
    jxsock_dir(jx, args.build, '[server]\n    log-dir = "logs"\n    keep-alive-max = "%d"\n'
               '    per-address = "0"\n[security]\n    filename = ""\n[ftp]\n    enabled = "0"\n'
               '[jxsock]\n    var-dir = "var"\n    admin-password = ""\n' % args.keepalive)
    page = os.path.join(jx, "webpages", "small.txt")
    with open(page, "wb") as f:
        f.write((b"0123456789abcdef" * 64)[:1023] + b"\n")
    rng = random.Random(1)
    for path, size in FILES.values():
        if path != "/small.txt":
            with open(os.path.join(jx, "webpages", path[1:]), "wb") as f:
                f.write(rng.randbytes(size))
    subprocess.call(["chmod", "-R", "a+rX", work])
    conf = os.path.join(ng, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes 1;
daemon off;
pid {ng}/nginx.pid;
error_log {ng}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log {ng}/access.log;
    client_body_temp_path {ng}/body;
    proxy_temp_path {ng}/proxy;
    fastcgi_temp_path {ng}/fastcgi;
    uwsgi_temp_path {ng}/uwsgi;
    scgi_temp_path {ng}/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_requests {ka};
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
""".format(ng=ng, ka=args.keepalive, port=ng_port, root=os.path.join(jx, "webpages")))
    return jx, conf, page


class Servers:
    """jxsock (and --before's jxsock) and nginx with one worker, all pinned to
    --cpu, serving the same tree; stopped by stop()."""

    def __init__(self, args, binary, work):
        need("nginx", "nginx-light")
        self.procs = []
        base = free_base()
        self.ng_port = base + 90
        jx, conf, self.page = static_trees(args, work, base + 80, self.ng_port)
        ng = os.path.dirname(conf)
        # name, pid to measure, port, turn histogram
        self.jx = []
        if args.before:  # a tree of its own, copied before either starts
            shutil.copytree(jx, os.path.join(work, "before"))
        try:
            for name, path in (("jxsock", binary), ("before", args.before)):
                if not path:
                    continue
                directory = jx
                if name == "before":
                    base = free_base()
                    directory = os.path.join(work, "before")
                turns = os.path.join(work, "turns." + name)
                proc = start_jxsock(path, directory, base, args.cpu, turns)
                self.procs.append(proc)
                wait_port(base + 80, proc)
                self.jx.append((name, proc.pid, base + 80, Turns(turns)))
            nginx = subprocess.Popen(["taskset", "-c", str(args.cpu), shutil.which("nginx"), "-c", conf, "-p", ng],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            self.procs.append(nginx)
            wait_port(self.ng_port, nginx)
            self.worker = None
            for _ in range(50):
                children = subprocess.run(["pgrep", "-P", str(nginx.pid)], capture_output=True,
                                          text=True).stdout.split()
                if children:
                    self.worker = int(children[0])
                    break
                time.sleep(0.1)
            if not self.worker:
                raise SystemExit("event_thread: nginx started no worker")
            webpages = os.path.dirname(self.page)
            for path, _ in FILES.values():
                with open(os.path.join(webpages, path[1:]), "rb") as f:
                    want = f.read()
                for port in [j[2] for j in self.jx] + [self.ng_port]:
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    conn.request("GET", path)
                    if conn.getresponse().read() != want:
                        raise SystemExit("event_thread: port %d does not serve %s" % (port, path))
                    conn.close()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for p in self.procs:
            stop(p)


def static_mode(args, binary, work):
    need("wrk", "wrk")
    other = ",".join(str(c) for c in range(os.cpu_count()) if c != args.cpu) or str(args.cpu)
    servers = Servers(args, binary, work)
    try:
        jx_pid = servers.jx[0][1]
        rss_before = rss_kb(jx_pid)
        print("static files %s, jxsock%s and nginx (one worker) on CPU %d, wrk on %s, %d s a run, "
              "keep-alive %d requests a connection" % (",".join(args.files), " (and before)" if args.before else "",
                                                      args.cpu, other, args.seconds, args.keepalive))
        print("%-5s %-5s %-10s %5s %-7s %10s %11s %8s %10s %7s %7s %11s %9s" %
              ("round", "file", "load", "conns", "server", "req/s", "CPU us/req", "of user", "wrk us/req", "errors",
               "non-2xx", "longest", "p99.9 <") + " %7s" % "sysload")
        summary = []
        for size in args.files:
            path = FILES[size][0]
            for close in args.loads:
                load = "new conn" if close else "keep-alive"
                for conns in args.conns:
                    per = {}  # server -> list of runs
                    for rnd in range(1, args.rounds + 1):
                        order = [(name, pid, port, turns) for name, pid, port, turns in servers.jx]
                        order.insert(1, ("nginx", servers.worker, servers.ng_port, None))
                        # Each server in turn goes first: a drift of the
                        # machine within a round weighs on none of them alone.
                        shift = (rnd - 1) % len(order)
                        order = order[shift:] + order[:shift]
                        for name, pid, port, turns in order:
                            r = run_static(pid, port, conns, args.seconds, close, other, turns, path)
                            top, p999 = (r["turns"][1], r["turns"][3]) if turns else (-1, -1)
                            print("%-5d %-5s %-10s %5d %-7s %10.0f %11.1f %8.1f %10.1f %7d %7d %11s %9s %7.1f" %
                                  (rnd, size, load, conns, name, r["rps"], r["us"], r["user"], r["client"], r["errors"],
                                   r["bad"], us(top) if turns else "", us(p999) if turns else "", machine_load()),
                                  flush=True)
                            r["load"] = machine_load()
                            per.setdefault(name, []).append(r)
                    summary.append((size, load, conns, per))
        print()
        print("medians of the rounds (lowest - highest); ratio: nginx CPU / jxsock CPU per request of the same round")
        print("%-5s %-10s %5s %-7s %22s %22s %12s %22s %12s" % ("file", "load", "conns", "server", "us/req",
                                                              "nginx / this", "req/s", "with wrk's us/req",
                                                              "sysload"))
        for size, load, conns, per in summary:
            for name in [j[0] for j in servers.jx] + ["nginx"]:
                runs = per[name]
                cpu = [r["us"] for r in runs]
                ratios = [g["us"] / r["us"] for g, r in zip(per["nginx"], runs)]
                loads = [r["load"] for r in runs]
                both = [r["us"] + r["client"] for r in runs]
                print("%-5s %-10s %5d %-7s %22s %22s %12.0f %22s %12s" %
                      (size, load, conns, name, spread(cpu, "%.1f"), spread(ratios, "%.2f"),
                       statistics.median(r["rps"] for r in runs), spread(both, "%.1f"),
                       "%.0f-%.0f" % (min(loads), max(loads))))
        print("jxsock resident: %.1f MB before the loads, %.1f MB after them" %
              (rss_before / 1024, settled_rss(jx_pid) / 1024))
    finally:
        servers.stop()


def spread(values, form):
    return (form + " (" + form + "-" + form + ")") % (statistics.median(values), min(values), max(values))


# Counted per request by the kernel's tracepoints (perf stat).
COUNTED = ("raw_syscalls:sys_enter", "net:net_dev_xmit", "syscalls:sys_enter_sendfile64", "syscalls:sys_enter_epoll_ctl",
           "syscalls:sys_enter_epoll_wait", "syscalls:sys_enter_epoll_pwait", "syscalls:sys_enter_getsockopt",
           "syscalls:sys_enter_setsockopt", "syscalls:sys_enter_writev", "syscalls:sys_enter_write",
           "syscalls:sys_enter_sendto", "syscalls:sys_enter_read", "syscalls:sys_enter_recvfrom",
           "context-switches")


def syscalls_mode(args, binary, work):
    """System calls and context switches per request under the static
    loads (16 connections), from the kernel's counts for the server's
    process (jxsock: all its threads; nginx: its worker)."""
    need("wrk", "wrk")
    if not shutil.which("perf"):
        raise SystemExit("event_thread: --mode syscalls needs perf")
    other = ",".join(str(c) for c in range(os.cpu_count()) if c != args.cpu) or str(args.cpu)
    servers = Servers(args, binary, work)
    try:
        results = {}
        for size in args.files:
            path = FILES[size][0]
            for close in args.loads:
                load = "new conn" if close else "keep-alive"
                for rnd in range(args.rounds):
                    order = [(name, pid, port) for name, pid, port, _ in servers.jx]
                    order.insert(1, ("nginx", servers.worker, servers.ng_port))
                    for name, pid, port in order:
                        out = os.path.join(work, "perf.out")
                        perf = subprocess.Popen(["perf", "stat", "-x", ",", "-o", out, "-e", ",".join(COUNTED),
                                                 "-p", str(pid)], stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL)
                        time.sleep(0.5)  # perf attached
                        requests, _, _ = wrk(port, 16, args.seconds, close, other, path)
                        perf.send_signal(2)
                        perf.wait()
                        counts = {}
                        with open(out) as f:
                            for line in f:
                                fields = line.strip().split(",")
                                if len(fields) > 2 and fields[0].replace(".", "").isdigit():
                                    counts[fields[2]] = float(fields[0]) / max(requests, 1)
                        results.setdefault((size, load, name), []).append(counts)
                        print("%-5s %-10s %-7s %s  sysload %.1f" % (size, load, name, " ".join(
                            "%s=%.2f" % (short(e), counts.get(e, -1)) for e in COUNTED), machine_load()), flush=True)
        print()
        print("medians per request, 16 connections")
        print("%-5s %-10s %-7s " % ("file", "load", "server") + " ".join("%9s" % short(e) for e in COUNTED))
        for (size, load, name), runs in results.items():
            print("%-5s %-10s %-7s " % (size, load, name) + " ".join(
                "%9.2f" % statistics.median(r.get(e, -1) for r in runs) for e in COUNTED))
    finally:
        servers.stop()


def short(event):
    return event.split(":")[-1].replace("sys_enter_", "").replace("sys_enter", "all").replace(
        "context-switches", "switches").replace("net_dev_xmit", "packets")


def machine_load():
    """The machine's one-minute load average, printed beside each run."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def settled_rss(pid):
    """Once steady for longer than jxsock waits between two returns of its
    free heap to the system."""
    last, since, deadline = rss_kb(pid), time.monotonic(), time.monotonic() + 10
    while time.monotonic() < deadline and time.monotonic() - since < 2.5:
        time.sleep(0.05)
        now = rss_kb(pid)
        if now != last:
            last, since = now, time.monotonic()
    return last


# ------------------------------------------------------------ instructions

def fetch_all(port, requests, per_connection, want, path="/small.txt"):
    """requests GETs of the file one after the other, per_connection on each
    connection (1: "Connection: close" on each); every answer checked."""
    done = 0
    while done < requests:
        n = min(per_connection, requests - done)
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            f = s.makefile("rb")
            for k in range(n):
                last = k == n - 1
                s.sendall(b"GET %s HTTP/1.1\r\nHost: bench\r\n%s\r\n" %
                          (path.encode(), b"Connection: close\r\n" if last else b""))
                length = None
                while True:
                    line = f.readline()
                    if line in (b"\r\n", b""):
                        break
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                if length is None or f.read(length) != want:
                    raise SystemExit("event_thread: a wrong answer under callgrind")
            if f.read(1):
                raise SystemExit("event_thread: more than the answer under callgrind")
        done += n


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise SystemExit("event_thread: no total in %s" % path)


def instructions_mode(args, binary, work):
    """Instructions each server executes per request under callgrind: the
    same requests, one at a time, so the count does not depend on the
    machine's load."""
    need("nginx", "nginx-light")
    need("valgrind", "valgrind")
    base = free_base()
    jx_port, ng_port = base + 80, base + 90
    jx, conf, page = static_trees(args, work, jx_port, ng_port)
    with open(conf) as f:
        text = f.read()
    with open(conf, "w") as f:
        f.write("master_process off;\n" + text)  # the one process serves, as its worker would
    wants = {}
    for size in args.files:
        with open(os.path.join(os.path.dirname(page), FILES[size][0][1:]), "rb") as f:
            wants[size] = f.read()
    out = os.path.join(work, "callgrind")
    os.makedirs(out)
    servers = (("jxsock", [binary, "-m", "-b", str(base)], jx, jx_port),
               ("nginx", [shutil.which("nginx"), "-c", conf, "-p", os.path.dirname(conf)], None, ng_port))
    if args.jxsock_only:
        servers = servers[:1]
    if args.concurrent:
        need("wrk", "wrk")
        other_cpus = ",".join(str(c) for c in range(os.cpu_count()) if c != args.cpu) or str(args.cpu)
        print("instructions per request under callgrind, wrk's %d connections for %d s after %d requests to warm "
              "up, keep-alive %d requests a connection" % (args.concurrent, args.seconds, args.requests // 4,
                                                         args.keepalive))
    else:
        print("instructions per request under callgrind, %d requests one at a time after %d to warm up, "
              "keep-alive %d requests a connection" % (args.requests, args.requests // 4, args.keepalive))
    counts = {}
    for name, cmd, cwd, port in servers:
        log = open(os.path.join(work, name + ".log"), "wb")
        proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=%s/%s.%%p" % (out, name),
                                 *cmd], cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                env=dict(os.environ, SOCK_LNG="en"))
        log.close()
        try:
            wait_port(port, proc, 180)
            dumps = 0
            for size, load, per in ((size, load, per) for size in args.files
                                    for load, per in (("new conn", 1), ("keep-alive", args.keepalive))):
                if len(args.files) > 1 or size != "1k":
                    load = "%s %s" % (size, load)
                counts.setdefault(load, {})[name] = []
                path, want = FILES[size][0], wants[size]
                for _ in range(args.rounds):
                    fetch_all(port, args.requests // 4, per, want, path)
                    subprocess.check_call(["callgrind_control", "-z", str(proc.pid)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                    if args.concurrent:
                        # wrk's connections at once: what a wake finds
                        # together is counted as served together.
                        requests, errors, bad = wrk(port, args.concurrent, args.seconds, per == 1, other_cpus, path)
                        if errors or bad:
                            raise SystemExit("event_thread: %d errors, %d bad answers under callgrind" % (errors, bad))
                    else:
                        requests = args.requests
                        fetch_all(port, requests, per, want, path)
                    subprocess.check_call(["callgrind_control", "-d", str(proc.pid)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                    dumps += 1
                    total = callgrind_total("%s/%s.%d.%d" % (out, name, proc.pid, dumps))
                    counts[load][name].append(total / max(requests, 1))
                    print("%-15s %-7s %10.0f" % (load, name, counts[load][name][-1]), flush=True)
        finally:
            stop(proc)
    if args.keep:
        # The dumps for callgrind_annotate: NAME.PID.N, one per count.
        os.makedirs(args.keep, exist_ok=True)
        for dump in glob.glob(os.path.join(out, "*")):
            shutil.copy(dump, args.keep)
    print()
    if args.jxsock_only:
        for load, by in counts.items():
            print("%-15s jxsock instr/req %10.0f" % (load, statistics.median(by["jxsock"])))
        return
    print("%-15s %18s %18s %14s" % ("load", "jxsock instr/req", "nginx instr/req", "nginx / jxsock"))
    for load, by in counts.items():
        jxi, ngi = statistics.median(by["jxsock"]), statistics.median(by["nginx"])
        print("%-15s %18.0f %18.0f %14.2f" % (load, jxi, ngi, ngi / jxi))


# ------------------------------------------------------------------- login

def control_try(base, source):
    with socket.create_connection(("127.0.0.1", base + 81), timeout=60, source_address=(source, 0)) as s:
        s.sendall(("cfgadmin:%s\n" % ADMIN_PW).encode())
        line = s.makefile("rb").readline().decode("latin-1").rstrip("\n")
    return "ok" if line.startswith("ok ") else BUSY if "busy" in line else line


def web_try(base, source):
    conn = http.client.HTTPConnection("127.0.0.1", base + 80, timeout=60, source_address=(source, 0))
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
    return BUSY if b"busy" in page.lower() or answer.status == 502 else "refused %d" % answer.status


def log_in(attempt, source):
    for _ in range(200):
        outcome = attempt(source)
        if outcome == "ok":
            return
        if outcome != BUSY:
            raise SystemExit("event_thread: log-in from %s refused: %s" % (source, outcome))
        time.sleep(RETRY_PAUSE)
    raise SystemExit("event_thread: log-in from %s still busy" % source)


def known_file(path, users, per_user):
    """users x per_user rows, oldest first; the administrator's address last."""
    with open(path, "w") as f:
        for row in range(per_user):
            for u in range(users - 1):
                n = u * per_user + row
                f.write("10.%d.%d.%d\tbench%05d\n" % (n >> 16 & 255, n >> 8 & 255, n & 255, u))
        f.write("%s\tadmin\n" % ADMIN_SOURCE)
    os.chmod(path, 0o600)


def login_mode(args, binary, work):
    users = ('<?xml version="1.0"?>\n<users><user><name>admin</name><password>%s</password>'
             '<right name="admin">1</right></user></users>\n' % ADMIN_PW)
    cfg = '[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n[ftp]\n    enabled = "0"\n'
    jxsock_dir(work, args.build, cfg, users)
    known = os.path.join(work, "var", "login_known")
    known_file(known, 4096, 16)
    print("login: var/login_known of 4,096 users x 16 addresses (%.2f MB), %d log-ins each, one at a time, "
          "jxsock on CPUs %d,%d" % (os.path.getsize(known) / 1e6, args.logins, args.cpu,
                                   (args.cpu + 1) % os.cpu_count()))
    turns_file = os.path.join(work, "turns")
    base = free_base()
    # Two CPUs: the password checks and the file's writer run beside the
    # event thread, as on any machine with more than one core.
    cpus = "%d,%d" % (args.cpu, (args.cpu + 1) % os.cpu_count())
    proc = start_jxsock(binary, work, base, cpus, turns_file)
    fresh = ("127.0.%d.%d" % (1 + n // 250, 1 + n % 250) for n in range(60000))
    try:
        wait_port(base + 80, proc)
        wait_port(base + 81, proc)
        turns = Turns(turns_file)
        print("%-5s %-8s %-14s %15s %12s %14s %12s" % ("round", "door", "from", "event us/login", "wall ms",
                                                       "longest turn", "p99.9 <"))
        for door, attempt in (("control", lambda s: control_try(base, s)), ("web", lambda s: web_try(base, s))):
            log_in(attempt, ADMIN_SOURCE)  # warm
            cost = {"known address": [], "new address": []}
            for rnd in range(args.rounds):
                for where in cost:
                    turns.start()
                    before = thread_ns(proc.pid)
                    started = time.monotonic()
                    for _ in range(args.logins):
                        log_in(attempt, ADMIN_SOURCE if where == "known address" else next(fresh))
                    took = time.monotonic() - started
                    cost[where].append((thread_ns(proc.pid) - before) / 1e3 / args.logins)
                    _, longest, _, p999 = turns.finish()
                    print("%-5d %-8s %-14s %15.1f %12.2f %14s %12s" %
                          (rnd + 1, door, where, cost[where][-1], took * 1e3 / args.logins, us(longest), us(p999)),
                          flush=True)
            known_us, new_us = statistics.median(cost["known address"]), statistics.median(cost["new address"])
            print("%-8s median event us/login: known %.1f, new %.1f; new / known: %.2f" %
                  (door, known_us, new_us, new_us / known_us))
    finally:
        stop(proc)

    # Start-up with a file far beyond the bounds: read to them, and said.
    known_file(known, 200000, 1)
    for name in glob.glob(known + ".*"):
        os.remove(name)
    started = time.monotonic()
    base = free_base()
    proc = start_jxsock(binary, work, base, args.cpu, turns_file, "-S")  # console lines to its output
    try:
        wait_port(base + 80, proc)
        took = time.monotonic() - started
    finally:
        stop(proc)
    with open(os.path.join(work, "jxsock.log"), "rb") as f:
        said = [line for line in f.read().decode("latin-1").splitlines() if "login_known" in line]
    print("start with a login_known of 200,000 users (%.1f MB): listening after %.2f s; %s" %
          (os.path.getsize(known) / 1e6, took, said[0].strip() if said else "nothing said"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("static", "login", "instructions", "syscalls", "all"), default="all")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--binary", help="another jxsock to measure (its build's lang/ is still --build's)")
    parser.add_argument("--cpu", type=int, default=1)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keepalive", type=int, default=50)
    parser.add_argument("--logins", type=int, default=200)
    parser.add_argument("--requests", type=int, default=2000, help="per count in --mode instructions")
    parser.add_argument("--keep", help="--mode instructions: copy the callgrind dumps into this directory")
    parser.add_argument("--jxsock-only", action="store_true", help="--mode instructions: leave nginx out")
    parser.add_argument("--concurrent", type=int, default=0,
                        help="--mode instructions: count under wrk with this many connections for --seconds")
    parser.add_argument("--files", default="1k", help="static, syscalls: the files' sizes, of " + ",".join(FILES))
    parser.add_argument("--loads", default="close,keep-alive", help="static, syscalls: close, keep-alive or both")
    parser.add_argument("--conns", default="64,16", help="static: connections at once, each in turn")
    parser.add_argument("--before", help="static, syscalls: another jxsock measured in the same rounds")
    args = parser.parse_args()
    args.files = args.files.split(",")
    if any(f not in FILES for f in args.files):
        parser.error("--files: sizes of " + ",".join(FILES))
    args.loads = [load == "close" for load in args.loads.split(",")]
    args.conns = [int(c) for c in args.conns.split(",")]
    if args.before:
        args.before = os.path.abspath(args.before)
    args.build = os.path.abspath(args.build)
    if not args.no_build and not args.binary:
        build(args.build)
    binary = os.path.abspath(args.binary) if args.binary else os.path.join(args.build, "server", "main", "test", "jxsock")
    if not os.access(binary, os.X_OK):
        raise SystemExit("event_thread: %s not built" % binary)
    try:
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    except (ValueError, OSError):
        pass
    work = tempfile.mkdtemp(prefix="jx-event-thread-")
    try:
        if args.mode in ("static", "all"):
            static_mode(args, binary, os.path.join(work, "static"))
            print()
        if args.mode in ("login", "all"):
            login_mode(args, binary, os.path.join(work, "login"))
        if args.mode == "instructions":
            instructions_mode(args, binary, os.path.join(work, "instructions"))
        if args.mode == "syscalls":
            syscalls_mode(args, binary, os.path.join(work, "syscalls"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fan-out of CTI records to many desktop clients, against the bare sending
limit of the machine.

Two sides are measured in alternating rounds (--rounds, at least 5 for a
figure), each behind its own jxmedia and pbxsim (a PBX behind a simulated
device server), with the same clients and the same readers:

- jxsock: CLIENTS cti clients log in on jxsock's control port, every second
  one in difference mode.
- bare: bench/cti_bare_send takes the same logins on a port of its own and
  opens the device through jxmedia as jxsock's link does; for each record
  that arrives, every client gets the very bytes jxsock sends it (its event
  line and its call list in its own mode, taken from jxsock by a capture
  run with one client of each mode before the rounds), with one plain
  non-blocking send() from one thread, and nothing else.

pbxsim sends incoming calls at RATE records a second.  For every record and
every client the time from handing the record to pbxsim (a line on its
standard input) to the client's "incomingcall" line is taken.  On both
sides it covers the same path up to the sender: pbxsim's frame on TCP to
jxmedia, jxmedia's message on the media link; then on the jxsock side the
framer, the call manager and jxsock's fan-out, on the bare side the search
for the record's number in the relayed bytes and the bare fan-out; and on
both the readers' recv.  So the sides differ by what jxsock does with a
record beyond sending it.  The CPU per record is the side's own process
only (jxsock or the bare sender; not jxmedia and pbxsim), the scheduler's
run time of its threads from /proc between the end of the logins and the
last line read.

The report gives per round p50, p99 and max of the latencies, "first" and
"burst" (earliest client of a record, and earliest to latest, medians over
the records), the CPU per record and the records per second that reached
every client; then per side the median and the spread (lowest-highest) over
the rounds, and the ratios jxsock/bare of the same round pairs.  The bytes
each client got from its first to its last "incomingcall" line are counted
on both sides and must agree.

The clients are read by --readers processes (by default two fewer than the
machine has CPUs, at most 8).  With --stuck every round has one more client
that logs in and never reads; by default one round of each side with it
follows the others.  On a machine of four CPUs or more, jxsock (or the bare
sender) runs on CPU 0, jxmedia and pbxsim on CPU 1 and the readers on the
others (--no-pin leaves the placing to the system).  --perf DIR records
each side's process with perf record -g while it serves the records.  Run
by hand:

    bench/cti_fanout_bench.py [--build build-bench] [--clients 500] [--rate 20] [--records 200]
                              [--rounds 5] [--readers 8] [--stuck] [--perf DIR]

The build tree needs jxsock, jxmedia, pbxsim, lang and cti_bare_send
(configured with -DJX_BENCH=ON).
"""

import argparse
import glob
import json
import os
import re
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

import benchports

PASSWORD = "Bench-Bob-Pw1"
FROM = re.compile(rb'(?m)^incomingcall from="1030(\d+)"')
SIDES = ("jxsock", "bare")


def free_base():
    return benchports.free_base(benchports.SERVER_SERVICES + (50, 51, 82))


def wait_port(port, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("port %d not listening" % port)


def ask(sock, line):
    sock.sendall(line.encode() + b"\n")
    data = b""
    while b"\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise SystemExit("connection closed after %r" % line)
        data += chunk
    return data.split(b"\n", 1)[0].decode()


def login(port, diff=False, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    reply = ask(s, "ctibob:" + PASSWORD)
    if not reply.startswith("ok "):
        raise SystemExit("login: " + reply)
    if diff and ask(s, "diff") != "ok":
        raise SystemExit("diff refused")
    return s


def read_lines(clients, records, ready):
    """Reads the clients' lines until each has every record or all stay
    silent for 20 s; per client the arrival time of each record's line and
    the bytes from the start of its first "incomingcall" line to the end of
    its last.  ready() is called once the reading can begin."""
    sel = selectors.DefaultSelector()
    buffers = {}
    got = {}
    offset = {}  # bytes received before the buffer
    span = {}  # [start of the first line, end of the last]
    for c in clients:
        c.setblocking(False)
        sel.register(c, selectors.EVENT_READ)
        buffers[c] = b""
        got[c] = {}
        offset[c] = 0
        span[c] = [None, None]
    ready()
    last_line = time.monotonic()
    while any(len(v) < records for v in got.values()) and time.monotonic() - last_line < 20:
        # Every ready socket is read and its arrival time taken before any
        # line is looked at, so that searching one client's lines does not
        # delay the clock of the next.
        arrived = []
        for key, _ in sel.select(0.5):
            c = key.fileobj
            try:
                # Under the allocator's mmap threshold: a larger buffer was
                # mapped and unmapped by every call of a fresh process, and
                # a first run measured its readers instead of the server.
                chunk = c.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                sel.unregister(c)
                continue
            arrived.append((c, chunk, time.monotonic()))
        for c, chunk, t in arrived:
            last_line = max(last_line, t)
            # Only whole lines are searched; the rest waits for its end.
            data = buffers[c] + chunk
            end = data.rfind(b"\n") + 1
            for m in FROM.finditer(data, 0, end):
                seq = int(m.group(1))
                got[c][seq] = t
                if span[c][0] is None:
                    span[c][0] = offset[c] + m.start()
                if seq == records - 1:
                    span[c][1] = offset[c] + data.index(b"\n", m.end()) + 1
            buffers[c] = data[end:]
            offset[c] += end
    spans = [span[c][1] - span[c][0] for c in clients if None not in span[c]]
    return {"got": [got[c] for c in clients], "last": last_line, "bytes": sum(spans)}


def resident_kib(pid):
    """The process's resident memory in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """CPU time (user and system) the process's threads have used so far,
    in nanoseconds from the scheduler rather than clock ticks: a tick is
    10 ms, a few percent of a run's CPU time."""
    total = 0
    for task in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(task) as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def pinned(cpus):
    """A preexec function that keeps a started program on cpus, or none."""
    if not cpus:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def record_line(seq):
    """pbxsim's command for record seq: an incoming external call on one of
    20 call ids of extension 12."""
    return "cti X 1030%07d 0012%04d Amt1\n" % (seq, seq % 20 + 1)


def start_link(args, paths, tmp, base, procs):
    """jxmedia and pbxsim (a PBX behind a simulated device server) on the
    link CPU; returns pbxsim and the device jxmedia is to open."""
    procs.append(subprocess.Popen([paths["media"], "-p", str(base)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, cwd=tmp,
                                  env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
                                  preexec_fn=pinned(args.cpus["link"])))
    wait_port(base + 1)
    sim = subprocess.Popen([paths["sim"], "--tcp", str(base + 51), "--udp", str(base + 50), "--log",
                            os.path.join(tmp, "pbxsim.log"), "--model", "KOLVAN_B", "--modules", "10,11",
                            "--fw", "50"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=tmp,
                           preexec_fn=pinned(args.cpus["link"]))
    procs.append(sim)
    wait_port(base + 51)
    return sim, "ethbridge,a,127.0.0.1/%d/%d" % (base + 51, base + 50)


def stop_all(procs):
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()


class JxsockSide:
    """jxmedia, pbxsim and jxsock in a directory of their own."""

    def __init__(self, args, paths, tmp):
        self.args, self.paths, self.tmp = args, paths, tmp
        self.procs = []

    def start(self):
        args, paths, tmp = self.args, self.paths, self.tmp
        base = free_base()
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(tmp, sub))
        # The server stops without its language and help tables in its directory.
        tables = glob.glob(os.path.join(os.path.dirname(paths["jxsock"]), "..", "..", "lang", "*.[lh][nl][gp]"))
        if not tables:
            raise SystemExit("no language tables beside %s (build the target lang)" % paths["jxsock"])
        for table in tables:
            shutil.copy(table, tmp)
        self.sim, device = start_link(args, paths, tmp, base, self.procs)
        with open(os.path.join(tmp, "jxsock.cfg"), "w") as f:
            # Every client comes from 127.0.0.1: no per-address limit.
            f.write('[jxsock]\n    var-dir = "var"\n    admin-password = "%s"\n[security]\n    filename = ""\n'
                    '[control]\n    per-address = "0"\n' % PASSWORD)
        with open(os.path.join(tmp, "var", "jxsock.ini"), "w") as f:
            f.write('[device]\n    interface = "%s"\n[path]\n    files = "files"\n' % device)
        with open(os.path.join(tmp, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users><user><name>bob</name><password>%s</password>'
                    '<right name="phone">#12#</right></user></users>\n' % PASSWORD)
        self.server = subprocess.Popen([paths["jxsock"], "-m", "-b", str(base)], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, cwd=tmp,
                                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
                                       preexec_fn=pinned(args.cpus["server"]))
        self.procs.append(self.server)
        self.port = base + 81
        wait_port(self.port)
        probe = login(self.port)
        deadline = time.monotonic() + 60
        while ask(probe, "ping") != 'ping_ok cti="1"':
            if time.monotonic() > deadline:
                raise SystemExit("the CTI link did not come up")
            time.sleep(0.2)
        probe.close()

    def go(self):
        pass

    def send(self, seq):
        self.sim.stdin.write(record_line(seq).encode())
        self.sim.stdin.flush()

    def stop(self):
        stop_all(self.procs)


class BareSide(JxsockSide):
    """bench/cti_bare_send with the texts of the capture run, behind the
    same jxmedia and pbxsim."""

    def start(self):
        base = free_base()
        self.sim, device = start_link(self.args, self.paths, self.tmp, base, self.procs)
        self.port = base + 82
        self.server = subprocess.Popen([self.paths["bare"], str(self.port), self.args.texts, str(base + 1), device],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       preexec_fn=pinned(self.args.cpus["server"]))
        self.procs.append(self.server)
        if self.server.stdout.readline() != b"open\n":
            raise SystemExit("the media process did not open the device")
        wait_port(self.port)

    def go(self):
        self.server.stdin.write(b"go\n")
        self.server.stdin.flush()

    def stop(self):
        self.server.stdin.close()
        try:
            self.server.wait(10)
        except subprocess.TimeoutExpired:
            self.server.kill()
        stop_all(self.procs[:-1])


def capture(args, paths, path):
    """Runs jxsock with one client of each mode and writes what each gets
    for every record to path: per record "FULL DIFF", then both texts."""
    with tempfile.TemporaryDirectory(prefix="jx-bench-") as tmp:
        side = JxsockSide(args, paths, tmp)
        clients = []
        try:
            side.start()
            clients = [login(side.port), login(side.port, diff=True)]
            data = [b"", b""]
            # One record more: its line ends the last measured record's texts.
            for seq in range(args.records + 1):
                side.send(seq)
                time.sleep(0.01)
            want = b'incomingcall from="1030%07d"' % args.records
            deadline = time.monotonic() + 30
            for i, c in enumerate(clients):
                c.settimeout(5)
                while want not in data[i]:
                    if time.monotonic() > deadline:
                        raise SystemExit("capture: client %d did not get every record" % i)
                    data[i] += c.recv(65536)
        finally:
            for c in clients:
                c.close()
            side.stop()
    texts = [[], []]
    for i in range(2):
        starts = [m.start() for m in FROM.finditer(data[i])]
        seqs = [int(m.group(1)) for m in FROM.finditer(data[i])]
        if seqs[:args.records + 1] != list(range(args.records + 1)):
            raise SystemExit("capture: client %d got the records out of order" % i)
        texts[i] = [data[i][starts[k]:starts[k + 1]] for k in range(args.records)]
    with open(path, "wb") as f:
        for full, diff in zip(*texts):
            f.write(b"%d %d\n" % (len(full), len(diff)) + full + diff)
    return sum(len(t) for t in texts[0]), sum(len(t) for t in texts[1])


def run(args, paths, kind, stuck, number):
    with tempfile.TemporaryDirectory(prefix="jx-bench-") as tmp:
        side = (JxsockSide if kind == "jxsock" else BareSide)(args, paths, tmp)
        clients = []
        try:
            side.start()
            server = side.server
            for i in range(args.clients):
                clients.append(login(side.port, diff=i % 2 == 1))
            never = login(side.port, rcvbuf=4096) if stuck else None
            side.go()
            # Readers in several processes, so that no single reader's loop over
            # 500 sockets is what gets measured; time.monotonic is one clock
            # for all processes of the machine.
            rss_before = resident_kib(server.pid)
            profile = None
            if args.perf:
                # The call graphs of the measured part only.
                profile = subprocess.Popen(["perf", "record", "-q", "-g", "-p", str(server.pid), "-o",
                                            os.path.join(args.perf, "%s%s-%d.data" % (kind, "-stuck" if stuck else "", number))],
                                           stdout=subprocess.DEVNULL)
                time.sleep(1)
            cpu_before = cpu_seconds(server.pid)
            readers = []
            for part in range(args.readers):
                mine = clients[part::args.readers]
                rfd, wfd = os.pipe()
                pid = os.fork()
                if pid == 0:
                    # A reader never returns into the parent's clean-up.
                    try:
                        os.close(rfd)
                        result = read_lines(mine, args.records, lambda: os.write(wfd, b"R"))
                        with os.fdopen(wfd, "w") as out:
                            json.dump(result, out)
                    finally:
                        os._exit(0)
                os.close(wfd)
                readers.append((pid, rfd))
            # The first record waits for every reader: one still starting
            # would put its own start-up into the latencies.
            for pid, rfd in readers:
                if os.read(rfd, 1) != b"R":
                    raise SystemExit("a reader ended before reading")
            sent = {}
            interval = 1.0 / args.rate
            start = time.monotonic()
            next_send = start
            for seq in range(args.records):
                time.sleep(max(0.0, next_send - time.monotonic()))
                sent[seq] = time.monotonic()
                side.send(seq)
                next_send += interval
            latencies = []
            early = []  # of the first ten records: what a warm-up costs
            arrivals = {}  # seq -> [earliest, latest]
            served = 0
            received = 0
            last_line = start
            for pid, rfd in readers:
                with os.fdopen(rfd) as f:
                    result = json.load(f)
                os.waitpid(pid, 0)
                received += result["bytes"]
                for seqs in result["got"]:
                    served += len(seqs) >= args.records
                    for q, t in seqs.items():
                        q = int(q)
                        latencies.append(t - sent[q])
                        if q < 10:
                            early.append(t - sent[q])
                        span = arrivals.setdefault(q, [t, t])
                        span[0], span[1] = min(span[0], t), max(span[1], t)
                last_line = max(last_line, result["last"])
            cpu_per_record = (cpu_seconds(server.pid) - cpu_before) / args.records
            if profile:
                profile.send_signal(signal.SIGINT)
                profile.wait()
            elapsed = last_line - start
            dropped = None
            if never:
                never.settimeout(10)
                try:
                    while never.recv(65536):
                        pass
                    dropped = True
                except (ConnectionResetError, socket.timeout):
                    dropped = False
            if not latencies:
                raise SystemExit("%s: no client got a record" % kind)
            return {
                "side": kind, "clients": args.clients, "served": served, "lines": len(latencies),
                "bytes": received,
                "p50": percentile(latencies, 0.50) * 1000, "p99": percentile(latencies, 0.99) * 1000,
                "max": max(latencies) * 1000, "early": max(early, default=0) * 1000,
                "first": statistics.median(sent_span[0] - sent[q] for q, sent_span in arrivals.items()) * 1000,
                "burst": statistics.median(b - a for a, b in arrivals.values()) * 1000,
                "rps": args.records / elapsed if elapsed > 0 else 0,
                "stuck": stuck, "dropped": dropped,
                "rss_before": rss_before, "rss_after": resident_kib(server.pid), "cpu": cpu_per_record * 1000,
            }
        finally:
            for c in clients:
                c.close()
            side.stop()


KEYS = ("p50", "p99", "max", "cpu")


def spread(values, digits=2):
    return "%.*f [%.*f-%.*f]" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def report(results, stuck):
    """Per side the median and spread over the rounds; the ratios of the
    round pairs."""
    label = " + 1 that never reads" if stuck else ""
    for kind in SIDES:
        rs = [r for r in results if r["side"] == kind]
        print("%-6s%s over %d rounds: %s" % (kind, label, len(rs), ", ".join(
            "%s %s" % (k, spread([r[k] for r in rs])) for k in KEYS + ("first", "burst"))))
    pairs = list(zip([r for r in results if r["side"] == "jxsock"], [r for r in results if r["side"] == "bare"]))
    print("jxsock/bare%s over %d round pairs: %s" % (label, len(pairs), ", ".join(
        "%s %s" % (k, spread([a[k] / b[k] for a, b in pairs if b[k] > 0])) for k in KEYS)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build-bench"))
    ap.add_argument("--clients", type=int, default=500)
    ap.add_argument("--rate", type=float, default=20)
    ap.add_argument("--records", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=5, help="rounds of each side, alternating")
    # The readers stand for the clients' machines: they leave one CPU to
    # jxsock and one to pbxsim, so that waking them does not take the
    # server's CPU from it in the middle of a fan-out.
    ap.add_argument("--readers", type=int, default=max(1, min(8, (os.cpu_count() or 1) - 2)),
                    help="processes reading the clients' lines")
    ap.add_argument("--stuck", action="store_true", help="only rounds with one client that never reads")
    ap.add_argument("--no-pin", action="store_true", help="no CPU placing")
    ap.add_argument("--perf", metavar="DIR",
                    help="perf record -g of each side's process while it serves the records, into DIR/SIDE[-stuck]-ROUND.data")
    args = ap.parse_args()
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
    cpus = sorted(os.sched_getaffinity(0))
    args.cpus = {"server": None, "link": None}
    if not args.no_pin and len(cpus) >= 4:
        args.cpus = {"server": {cpus[0]}, "link": {cpus[1]}}
        os.sched_setaffinity(0, set(cpus[2:]))  # this process and its readers
    tools = {"media": "media/jxmedia/jxmedia", "sim": "tools/pbxsim/pbxsim", "jxsock": "server/main/jxsock",
             "bare": "bench/cti_bare_send"}
    paths = {k: os.path.abspath(os.path.join(args.build, v)) for k, v in tools.items()}
    for p in paths.values():
        if not os.path.exists(p):
            raise SystemExit("missing %s (build it first; the bare sender needs -DJX_BENCH=ON)" % p)
    with tempfile.TemporaryDirectory(prefix="jx-bench-texts-") as texts_dir:
        args.texts = os.path.join(texts_dir, "texts")
        full, diff = capture(args, paths, args.texts)
        print("captured from jxsock: %d bytes a full-list client, %d bytes a difference-mode client over %d records"
              % (full, diff, args.records))
        for stuck in ((True,) if args.stuck else (False, True)):
            rounds = args.rounds if stuck == args.stuck else 1
            results = []
            for n in range(rounds):
                # Alternating which side goes first, so that a drift of the
                # machine's load weighs on both alike.
                for kind in (SIDES if n % 2 == 0 else SIDES[::-1]):
                    r = run(args, paths, kind, stuck, n)
                    results.append(r)
                    print("%(side)-6s clients %(clients)d (half in difference mode)%(extra)s: every record at "
                          "%(served)d clients, %(lines)d lines, %(bytes)d bytes, latency p50 %(p50).2f ms "
                          "p99 %(p99).2f ms max %(max).2f ms (max of the first ten records %(early).1f ms), "
                          "first %(first).2f ms, burst %(burst).2f ms, %(rps).1f records/s, CPU %(cpu).2f ms a record, "
                          "resident %(rss_before)d KiB after the logins, %(rss_after)d KiB at the end"
                          % dict(r, extra=" + 1 that never reads (dropped: %s)" % r["dropped"] if stuck else ""),
                          flush=True)
            sizes = {r["bytes"] for r in results}
            if len(sizes) != 1:
                print("WARNING: the sides' clients got different bytes: %s" % sorted(sizes))
            report(results, stuck)


if __name__ == "__main__":
    main()

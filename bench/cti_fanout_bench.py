#!/usr/bin/env python3
"""Fan-out of CTI records to many desktop clients.

Starts jxmedia, pbxsim (a PBX behind a simulated device server) and jxsock,
logs in CLIENTS cti clients on the control port (every second one in
difference mode), then has pbxsim send incoming calls at RATE records a
second.  For every record and every client the time from handing the record
to pbxsim to the client's "incomingcall" line is taken; the report gives
p50, p99 and max of these and the records per second that reached every
client.  The clients are read by --readers processes (by default two fewer
than the machine has CPUs, at most 8).  With --stuck one more client logs in and never reads.  On a machine
of four CPUs or more, jxsock runs on CPU 0, jxmedia and pbxsim on CPU 1 and the readers on the others
(--no-pin leaves the placing to the system).  Run by hand:

    bench/cti_fanout_bench.py [--build build-test] [--clients 500] [--rate 20] [--records 200] [--readers 8] [--stuck]
"""

import argparse
import glob
import json
import os
import re
import selectors
import shutil
import socket
import subprocess
import tempfile
import time

PASSWORD = "Bench-Bob-Pw1"
FROM = re.compile(rb'(?m)^incomingcall from="1030(\d+)"')


def free_base():
    for base in range(32000, 60000, 100):
        ok = True
        for svc, kind in ((1, socket.SOCK_STREAM), (10, socket.SOCK_STREAM), (51, socket.SOCK_STREAM),
                          (50, socket.SOCK_DGRAM), (80, socket.SOCK_STREAM), (81, socket.SOCK_STREAM)):
            s = socket.socket(socket.AF_INET, kind)
            try:
                s.bind(("127.0.0.1", base + svc))
            except OSError:
                ok = False
            finally:
                s.close()
        if ok:
            return base
    raise SystemExit("no free port base")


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


def read_lines(clients, records):
    """Reads the clients' lines until each has every record or all stay
    silent for 20 s; per client the arrival time of each record's line."""
    sel = selectors.DefaultSelector()
    buffers = {}
    got = {}
    for c in clients:
        c.setblocking(False)
        sel.register(c, selectors.EVENT_READ)
        buffers[c] = b""
        got[c] = {}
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
            buffers[c] = data[end:]
            for m in FROM.finditer(data, 0, end):
                got[c][int(m.group(1))] = t
    return {"got": [got[c] for c in clients], "last": last_line}


def resident_kib(pid):
    """The process's resident memory in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def pinned(cpus):
    """A preexec function that keeps a started program on cpus, or none."""
    if not cpus:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def run(args, paths, stuck):
    base = free_base()
    procs = []
    with tempfile.TemporaryDirectory(prefix="jx-bench-") as tmp:
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(tmp, sub))
        # The server stops without its language and help tables in its directory.
        for table in glob.glob(os.path.join(os.path.dirname(paths["jxsock"]), "..", "..", "lang", "*.[lh][nl][gp]")):
            shutil.copy(table, tmp)
        device = "ethbridge,a,127.0.0.1/%d/%d" % (base + 51, base + 50)
        with open(os.path.join(tmp, "jxsock.cfg"), "w") as f:
            # Every client comes from 127.0.0.1: no per-address limit.
            f.write('[jxsock]\n    var-dir = "var"\n    admin-password = "%s"\n[security]\n    filename = ""\n'
                    '[control]\n    per-address = "0"\n' % PASSWORD)
        with open(os.path.join(tmp, "var", "jxsock.ini"), "w") as f:
            f.write('[device]\n    interface = "%s"\n[path]\n    files = "files"\n' % device)
        with open(os.path.join(tmp, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users><user><name>bob</name><password>%s</password>'
                    '<right name="phone">#12#</right></user></users>\n' % PASSWORD)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        clients = []
        try:
            procs.append(subprocess.Popen([paths["media"], "-p", str(base)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, cwd=tmp, env=env,
                                          preexec_fn=pinned(args.cpus["link"])))
            wait_port(base + 1)
            sim = subprocess.Popen([paths["sim"], "--tcp", str(base + 51), "--udp", str(base + 50), "--log",
                                    os.path.join(tmp, "pbxsim.log"), "--model", "KOLVAN_B", "--modules", "10,11",
                                    "--fw", "50"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=tmp,
                                   preexec_fn=pinned(args.cpus["link"]))
            procs.append(sim)
            wait_port(base + 51)
            server = subprocess.Popen([paths["jxsock"], "-m", "-b", str(base)], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, cwd=tmp, env=env,
                                      preexec_fn=pinned(args.cpus["server"]))
            procs.append(server)
            wait_port(base + 81)
            probe = login(base + 81)
            deadline = time.monotonic() + 60
            while ask(probe, "ping") != 'ping_ok cti="1"':
                if time.monotonic() > deadline:
                    raise SystemExit("the CTI link did not come up")
                time.sleep(0.2)
            probe.close()
            for i in range(args.clients):
                clients.append(login(base + 81, diff=i % 2 == 1))
            never = login(base + 81, rcvbuf=4096) if stuck else None
            # Readers in several processes, so that no single reader's loop over
            # 500 sockets is what gets measured; time.monotonic is one clock
            # for all processes of the machine.
            rss_before = resident_kib(server.pid)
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
                        result = read_lines(mine, args.records)
                        with os.fdopen(wfd, "w") as out:
                            json.dump(result, out)
                    finally:
                        os._exit(0)
                os.close(wfd)
                readers.append((pid, rfd))
            sent = {}
            interval = 1.0 / args.rate
            start = time.monotonic()
            next_send = start
            for seq in range(args.records):
                time.sleep(max(0.0, next_send - time.monotonic()))
                sent[seq] = time.monotonic()
                sim.stdin.write(("cti X 1030%07d 0012%04d Amt1\n" % (seq, seq % 20 + 1)).encode())
                sim.stdin.flush()
                next_send += interval
            latencies = []
            early = []  # of the first ten records: what a warm-up costs
            served = 0
            last_line = start
            for pid, rfd in readers:
                with os.fdopen(rfd) as f:
                    result = json.load(f)
                os.waitpid(pid, 0)
                for seqs in result["got"]:
                    served += len(seqs) >= args.records
                    latencies.extend(t - sent[int(q)] for q, t in seqs.items())
                    early.extend(t - sent[int(q)] for q, t in seqs.items() if int(q) < 10)
                last_line = max(last_line, result["last"])
            cpu_per_record = (cpu_seconds(server.pid) - cpu_before) / args.records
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
            return {
                "clients": args.clients, "served": served, "lines": len(latencies),
                "p50": percentile(latencies, 0.50) * 1000, "p99": percentile(latencies, 0.99) * 1000,
                "max": max(latencies) * 1000, "early": max(early, default=0) * 1000, "rps": args.records / elapsed if elapsed > 0 else 0,
                "stuck": stuck, "dropped": dropped,
                "rss_before": rss_before, "rss_after": resident_kib(server.pid), "cpu": cpu_per_record * 1000,
            }
        finally:
            for c in clients:
                c.close()
            for p in reversed(procs):
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build-test"))
    ap.add_argument("--clients", type=int, default=500)
    ap.add_argument("--rate", type=float, default=20)
    ap.add_argument("--records", type=int, default=200)
    # The readers stand for the clients' machines: they leave one CPU to
    # jxsock and one to pbxsim, so that waking them does not take the
    # server's CPU from it in the middle of a fan-out.
    ap.add_argument("--readers", type=int, default=max(1, min(8, (os.cpu_count() or 1) - 2)),
                    help="processes reading the clients' lines")
    ap.add_argument("--stuck", action="store_true", help="only the run with one client that never reads")
    ap.add_argument("--no-pin", action="store_true", help="no CPU placing")
    args = ap.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    args.cpus = {"server": None, "link": None}
    if not args.no_pin and len(cpus) >= 4:
        args.cpus = {"server": {cpus[0]}, "link": {cpus[1]}}
        os.sched_setaffinity(0, set(cpus[2:]))  # this process and its readers
    tools = {"media": "media/jxmedia/jxmedia", "sim": "tools/pbxsim/pbxsim", "jxsock": "server/main/jxsock"}
    paths = {k: os.path.abspath(os.path.join(args.build, v)) for k, v in tools.items()}
    for p in paths.values():
        if not os.path.exists(p):
            raise SystemExit("missing %s (build it first)" % p)
    for stuck in ((True,) if args.stuck else (False, True)):
        r = run(args, paths, stuck)
        print("clients %(clients)d (half in difference mode)%(extra)s: every record at %(served)d clients, "
              "%(lines)d lines, latency p50 %(p50).1f ms p99 %(p99).1f ms max %(max).1f ms "
              "(max of the first ten records %(early).1f ms), %(rps).1f records/s, "
              "jxsock CPU %(cpu).2f ms a record, "
              "jxsock resident %(rss_before)d KiB after the logins, %(rss_after)d KiB at the end"
              % dict(r, extra=" + 1 that never reads (dropped: %s)" % r["dropped"] if stuck else ""))


if __name__ == "__main__":
    main()

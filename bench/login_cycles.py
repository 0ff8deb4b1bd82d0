#!/usr/bin/python3
"""Log-ins and log-outs on open control connections, for a minute.

Starts jxsock (-m, no media process) in a temporary directory on a free
port base, with the administrator and the low-rights account "anna" (as
login_flood.py does).  Then, for each count of --connections (1 and 8),
on a fresh start: that many control connections of anna's, each from an
address of its own (127.0.97.N) and driven by a process of its own, repeat
"cfganna:PASSWORD" and "logout" for --seconds (60), each line answered
before the next is sent.  Only the first log-in is hashed: a password that
matched is confirmed at once after, so what a cycle costs is the server's
bookkeeping of a log-in and a log-out.

Printed per count: cycles a second over the first --window seconds (after
the first second) and over the last, and their ratio (goal: 0.9 or more);
the event thread's CPU a cycle over the same windows (goal: the last within
1.1 x the first; unlike the rate it does not move with the machine's load,
which the clients share); jxsock's resident memory at the end of the first
window, at the end, and once the connections closed (goal: flat after the
first seconds); the event thread's CPU seconds over the run; every 10 s the
rate and the memory.
Loopback only; every loop stops by itself.  Run by hand with a release
build (its language tables too):

    cmake --build build --target jxsock lang
    bench/login_cycles.py [--binary build/server/main/jxsock] [--connections 1,8]
                          [--seconds 60] [--window 10] [--cpu LIST]

--cpu pins jxsock to those CPUs (taskset -c).  Figures: bench/README.md.
"""

import argparse
import multiprocessing
import os
import shutil
import socket
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchports import free_base, release  # noqa: E402
from control_flood import cpu_seconds  # noqa: E402
from login_flood import ANNA_PW, BUSY, load, prepare, start  # noqa: E402
from password_stall import stop  # noqa: E402

RETRY_PAUSE = 0.25


def source_of(n):
    return "127.0.97.%d" % (n + 1)


def cycle(s, lines, login):
    """One log-in and its log-out; False when the log-in was told "busy"
    (tried again after a pause)."""
    s.sendall(login)
    line = lines.readline()
    if BUSY.encode() in line:
        time.sleep(RETRY_PAUSE)
        return False
    if not line.startswith(b"ok "):
        raise OSError("log-in answered %r" % line[:80])
    s.sendall(b"logout\n")
    line = lines.readline()
    if line != b"ok\n":
        raise OSError("log-out answered %r" % line[:80])
    return True


def cycler(port, source, seconds, counts, slot, errors, ready, go):
    """One connection's log-in and log-out, one after the other, until the
    time is up; its cycles counted in counts[slot] as they are done.  The
    first (the hashed one) is done before the clock starts."""
    login = b"cfganna:%s\n" % ANNA_PW.encode()
    s = None
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        lines = s.makefile("rb")
        while not cycle(s, lines, login):
            pass
    except OSError as e:
        errors.put("%s: %s" % (source, e))
        if s:
            s.close()
        return
    finally:
        ready.release()
    go.wait()
    done = 0
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            for _ in range(16):
                done += cycle(s, lines, login)
            counts[slot] = done
    except OSError as e:
        errors.put("%s: %s" % (source, e))
    finally:
        s.close()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def window(samples, start, end):
    """Cycles a second, and the event thread's microseconds of CPU a cycle,
    between the samples nearest the two times."""
    first = min(samples, key=lambda s: abs(s[0] - start))
    last = min(samples, key=lambda s: abs(s[0] - end))
    cycles = last[1] - first[1]
    if last[0] <= first[0] or cycles <= 0:
        return 0.0, 0.0
    return cycles / (last[0] - first[0]), 1e6 * (last[3] - first[3]) / cycles


def run(args, connections):
    work = tempfile.mkdtemp(prefix="jx-logincycles-")
    base = free_base()
    proc = None
    try:
        prepare(work, args.binary, 0)
        proc = start(work, args, base)
        counts = multiprocessing.Array("q", connections, lock=False)
        errors = multiprocessing.Queue()
        ready = multiprocessing.Semaphore(0)
        go = multiprocessing.Event()
        workers = [multiprocessing.Process(target=cycler, daemon=True,
                                           args=(base + 81, source_of(n), args.seconds, counts, n, errors,
                                                 ready, go))
                   for n in range(connections)]
        for w in workers:
            w.start()
        for _ in workers:
            ready.acquire()
        samples = []  # (seconds since the start, cycles, resident kB, event thread's CPU seconds)
        loads = [load()]
        event0 = cpu_seconds(proc.pid, proc.pid)
        t0 = time.monotonic()
        go.set()
        while any(w.is_alive() for w in workers):
            now = time.monotonic() - t0
            samples.append((now, sum(counts), rss_kb(proc.pid), cpu_seconds(proc.pid, proc.pid)))
            if len(samples) % 10 == 0:
                loads.append(load())
            time.sleep(max(0.0, len(samples) - (time.monotonic() - t0)))
        for w in workers:
            w.join()
        event = cpu_seconds(proc.pid, proc.pid) - event0
        elapsed = samples[-1][0]
        # The server sees the connections end and closes them.
        time.sleep(2.0)
        closed_kb = rss_kb(proc.pid)
        failed = []
        while not errors.empty():
            failed.append(errors.get())
    finally:
        stop(proc)
        release(base)
        shutil.rmtree(work, ignore_errors=True)
    width = args.window
    begin, begin_us = window(samples, 1.0, 1.0 + width)
    end, end_us = window(samples, elapsed - width, elapsed)
    at_window = min(samples, key=lambda s: abs(s[0] - (1.0 + width)))[2]
    print("%d connection%s, %.0f s, %d cycles (load %s .. %s)"
          % (connections, "" if connections == 1 else "s", elapsed, samples[-1][1], loads[0], loads[-1]))
    for t, cycles, kb, _ in samples:
        if t > 0 and round(t) % 10 == 0 and abs(t - round(t)) < 0.5:
            previous = min(samples, key=lambda s: abs(s[0] - (t - 1.0)))
            print("  %3.0f s: %6.0f cycles/s, resident %d kB"
                  % (t, (cycles - previous[1]) / (t - previous[0]) if t > previous[0] else 0, kb))
    print("  cycles/s: first %.0f s %.0f, last %.0f s %.0f, last / first %.2f"
          % (width, begin, width, end, end / begin if begin else 0.0))
    print("  event thread's CPU a cycle: first %.0f s %.1f us, last %.0f s %.1f us, last / first %.2f"
          % (width, begin_us, width, end_us, end_us / begin_us if begin_us else 0.0))
    print("  resident: %d kB after %.0f s, %d kB at the end (%+d kB), %d kB once the connections closed"
          % (at_window, 1.0 + width, samples[-1][2], samples[-1][2] - at_window, closed_kb))
    print("  event thread: %.1f s of CPU in %.0f s" % (event, elapsed))
    for line in failed:
        print("  failed: %s" % line)
    sys.stdout.flush()
    return not failed and begin > 0 and end >= 0.9 * begin and end_us <= 1.1 * begin_us


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--connections", default="1,8")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--window", type=float, default=10)
    parser.add_argument("--cpu", default="", help="pin jxsock to these CPUs (taskset -c)")
    args = parser.parse_args()
    ok = True
    for count in (int(c) for c in args.connections.split(",") if c):
        ok = run(args, max(1, min(count, 250))) and ok
    print("the rate and the CPU a cycle at the end within 10 %% of the start on every count: %s"
          % ("yes" if ok else "NO"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

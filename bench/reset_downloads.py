#!/usr/bin/env python3
"""Reset downloads: does jxsock give back every connection a client reset?

Starts jxsock (-m, no media process) in a temporary directory on a free
port base with a 4 MiB file in its web root, then runs --rounds rounds of
one burst each: --connections connections at once from ten loopback
addresses, a third with half a request, a third downloading the file, a
third silent, every one reset (SO_LINGER 0), a download as soon as its
answer begins.  After each burst it waits until the server holds no more
descriptors than before the burst, at most the web server's time-out
(--timeout, written to jxsock.cfg) and a grace of --grace seconds, and
notes the seconds that took, or what was still held.

Per round: downloads whose answer had begun, seconds until the descriptors
came back, descriptors still held (sockets, copies of the file).  At the
end: the rounds that came back within the time-out, the median and the
largest time, the descriptors before the first round and after the last,
and the console's "is not accepted" lines.  Run by hand:

    bench/reset_downloads.py [--binary build/server/main/jxsock] [--rounds 100]
                             [--connections 300] [--timeout 10]
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from httptools import open_descriptors, open_sockets, reset_burst  # noqa: E402
import benchports  # noqa: E402
from password_stall import start_web_jxsock, stop, wait_port  # noqa: E402

FILE = "large.bin"
SIZE = 4 << 20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--connections", type=int, default=300)
    parser.add_argument("--timeout", type=int, default=10, help="the web server's time-out (s)")
    parser.add_argument("--grace", type=float, default=5, help="seconds waited beyond the time-out")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="jx-reset-")
    proc = base = None
    try:
        # Below the kernel's range of outgoing ports: the bursts' own
        # connections and other programs' take those.
        base = benchports.free_base()
        proc = start_web_jxsock(args.binary, work, base, args.timeout,
                                {"index.html": b"<p>index</p>\n", FILE: b"R" * SIZE})
        port = base + 80
        try:
            wait_port(port, proc)
        except SystemExit:
            with open(os.path.join(work, "jxsock.out"), errors="replace") as f:
                sys.stderr.write(f.read()[-2000:])
            raise
        # One whole download first: whatever the server opens once is open.
        subprocess.run(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/%s" % (port, FILE)], check=True)
        time.sleep(1)

        times, failed = [], 0
        first = open_descriptors(proc.pid)
        print("round  begun  seconds  held(fds/sockets/file)")
        for n in range(1, args.rounds + 1):
            before = open_descriptors(proc.pid)
            begun = reset_burst(port, "/" + FILE, args.connections)
            started = time.monotonic()
            deadline = started + args.timeout + args.grace
            while open_descriptors(proc.pid) > before and time.monotonic() < deadline:
                time.sleep(0.05)
            took = time.monotonic() - started
            extra = open_descriptors(proc.pid) - before
            if extra > 0 or took > args.timeout:
                failed += 1
                print("%5d  %5d  %7s  %d/%d/%d" % (n, begun, "-" if extra > 0 else "%.2f" % took, extra,
                                                   open_sockets(proc.pid), open_descriptors(proc.pid, FILE)))
            else:
                times.append(took)
                print("%5d  %5d  %7.2f  0" % (n, begun, took))
            sys.stdout.flush()
            if proc.poll() is not None:
                raise SystemExit("jxsock ended: %s" % proc.returncode)
        console = ""
        logs = glob.glob(os.path.join(work, "**", "console.log"), recursive=True)
        for name in logs:
            with open(name, errors="replace") as f:
                console += f.read()
        print("rounds back within the time-out (%d s): %d of %d" % (args.timeout, len(times), args.rounds))
        print("descriptors before the first round: %d, after the last: %d" % (first, open_descriptors(proc.pid)))
        if times:
            print("seconds until back: median %.2f, largest %.2f" % (statistics.median(times), max(times)))
        print('console "is not accepted" lines: %d (%d console.log)' % (console.count("is not accepted"), len(logs)))
        return 1 if failed else 0
    finally:
        stop(proc)
        if base is not None:
            benchports.release(base)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

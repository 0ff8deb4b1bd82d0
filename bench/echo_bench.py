#!/usr/bin/env python3
"""Load client for the echo kernel program (server/kernel/echo_demo).

Starts echo_demo on a free port, then for each connection count keeps that
many TCP connections busy for a while, each sending one 32-byte line and
waiting for its echo before the next (closed loop), and prints requests per
second and latency percentiles.  Run by hand:

    bench/echo_bench.py [--binary build/server/kernel/echo_demo]
                        [--connections 1,100,1000] [--seconds 5] [--workers 4]
"""

import argparse
import multiprocessing
import os
import selectors
import socket
import subprocess
import sys
import time

LINE = b"x" * 31 + b"\n"


def worker(port, connections, seconds, out):
    socks = []
    for _ in range(connections):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        socks.append(s)
    sel = selectors.DefaultSelector()
    sent_at = {}
    got = {}
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
        got[s] = 0
        sent_at[s] = time.perf_counter()
        s.send(LINE)
    latencies = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        for key, _ in sel.select(timeout=0.5):
            s = key.fileobj
            data = s.recv(4096)
            if not data:
                raise SystemExit("connection closed by the server")
            got[s] += len(data)
            if got[s] >= len(LINE):
                now = time.perf_counter()
                latencies.append(now - sent_at[s])
                got[s] = 0
                sent_at[s] = now
                s.send(LINE)
    for s in socks:
        s.close()
    out.put(latencies)


def run(port, connections, seconds, workers):
    workers = max(1, min(workers, connections))
    out = multiprocessing.Queue()
    shares = [connections // workers + (1 if i < connections % workers else 0) for i in range(workers)]
    procs = [multiprocessing.Process(target=worker, args=(port, n, seconds, out)) for n in shares]
    for p in procs:
        p.start()
    latencies = []
    for _ in procs:
        latencies += out.get()
    for p in procs:
        p.join()
    latencies.sort()
    n = len(latencies)

    def pct(q):
        return latencies[min(n - 1, int(q * n))] * 1000 if n else float("nan")

    return n / seconds, pct(0.5), pct(0.99)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "server", "kernel", "echo_demo"))
    ap.add_argument("--connections", default="1,100,1000")
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--workers", type=int, default=4)
    args = ap.parse_args()

    port = free_port()
    server = subprocess.Popen([args.binary, str(port), "600"], stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    sys.exit("echo_demo does not listen")
                time.sleep(0.05)
        print("%12s %14s %10s %10s" % ("connections", "requests/s", "p50 ms", "p99 ms"))
        for c in (int(x) for x in args.connections.split(",")):
            rps, p50, p99 = run(port, c, args.seconds, args.workers)
            print("%12d %14.0f %10.3f %10.3f" % (c, rps, p50, p99), flush=True)
    finally:
        server.terminate()
        server.wait(timeout=10)


if __name__ == "__main__":
    main()

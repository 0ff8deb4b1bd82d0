#!/usr/bin/env python3
"""Resident memory of a web server around idle keep-alive connections.

Opens CONNS connections to 127.0.0.1:PORT, sends one keep-alive request for
PATH on each and reads its reply, then holds them all idle; reports the
server process's resident memory (VmRSS of PID) before, while they are held
and after they are closed again, in kB, as "before held after" on one line.

    bench/idle_memory.py --port 17080 --pid 1234 [--conns 1000] [--path /small.txt]
"""

import argparse
import re
import socket
import time


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS for %d" % pid)


def settled_rss(pid, seconds=10.0, steady=2.5):
    """The resident memory once it has not changed for `steady` seconds:
    longer than jxsock waits between two returns of its free heap to the
    system (at most once a second, from a thread of its own)."""
    deadline = time.monotonic() + seconds
    last, since = rss_kb(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = rss_kb(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= steady:
            break
    return last


def read_reply(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise SystemExit("connection closed before the reply")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    want = int(m.group(1)) if m else 0
    while len(body) < want:
        chunk = sock.recv(65536)
        if not chunk:
            raise SystemExit("connection closed in the reply body")
        body += chunk


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--conns", type=int, default=1000)
    ap.add_argument("--path", default="/small.txt")
    args = ap.parse_args()

    before = settled_rss(args.pid)
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n" % args.path).encode()
    socks = []
    try:
        for _ in range(args.conns):
            s = socket.create_connection(("127.0.0.1", args.port), timeout=30)
            s.sendall(request)
            socks.append(s)
        for s in socks:
            read_reply(s)
        held = settled_rss(args.pid)
    finally:
        for s in socks:
            s.close()
    after = settled_rss(args.pid)
    print(before, held, after)


if __name__ == "__main__":
    main()

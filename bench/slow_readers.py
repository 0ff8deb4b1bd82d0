#!/usr/bin/env python3
"""Slow readers: do clients that ask for a large file and never read it
keep anyone out of the web door, and are they let go?

Starts jxsock (-m, no media process) in a temporary directory on a free
port base with a 4 MiB file (big4.bin) in its web root and the web
server's time-out --timeout (written to jxsock.cfg).  For each load of
--loads (addresses x connections, default 4x32 and 8x32) it opens that many
connections from loopback addresses, each with a 4 KiB receive buffer,
asks for the file and reads nothing.  Once the server holds them all it
takes --samples samples from new addresses: the log-in page (200 with a
session id) and the administrator's right log-in through the form.  Then it
waits until the server has closed every slow reader (the client sees its
connection end), notes the seconds from the request to each close, and
waits for the server's descriptors to come back.

Beside the loads, one reader with the same receive buffer takes
--steady-rate bytes a second (default 4096) of the same file from the
start (0: none); it should get the whole file, however long that takes.

Per load: samples served (log-in page, right log-in), samples taken while
every slow reader was still held, seconds from request to close (median,
largest), descriptors before / while held / after.  Run by hand:

    bench/slow_readers.py [--binary build/server/main/jxsock] [--timeout 30]
                          [--loads 4x32,8x32] [--samples 20] [--steady-rate 4096]
"""

import argparse
import http.client
import os
import re
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from httptools import open_descriptors  # noqa: E402
import benchports  # noqa: E402
from password_stall import PASSWORD, start_web_jxsock, stop, wait_port  # noqa: E402

FILE = "big4.bin"
SIZE = 4 << 20
TCP_ESTABLISHED = 1


def slow_reader(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(("GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % FILE).encode())
    return s


def ended(s):
    """The server ended the connection (FIN or reset), read or not."""
    state = struct.unpack("B", s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1))[0]
    return state != TCP_ESTABLISHED


def sample(port, source):
    """(log-in page served, right log-in served) from a new address."""
    page_ok = login_ok = False
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120, source_address=(source, 0))
        conn.request("GET", "/login")
        answer = conn.getresponse()
        body = answer.read()
        sid = re.search(rb"JXSID=(\d{32})", body)
        page_ok = answer.status == 200 and sid is not None
        if page_ok:
            fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
                      for name in ("cur_page", "post_cookie")}
            fields.update(user="admin", pw=PASSWORD)
            conn.request("POST", "/login?JXSID=" + sid.group(1).decode(), urllib.parse.urlencode(fields),
                         {"Content-Type": "application/x-www-form-urlencoded"})
            answer = conn.getresponse()
            login_ok = answer.status == 200 and b"/menu?JXSID=" in answer.read()
        conn.close()
    except (OSError, http.client.HTTPException):
        pass
    return page_ok, login_ok


def steady_reader(port, rate, result):
    s = slow_reader(port, "127.0.89.1")
    started = time.monotonic()
    got = b""
    try:
        while True:
            chunk = s.recv(rate)
            if not chunk:
                break
            got += chunk
            if len(got.partition(b"\r\n\r\n")[2]) >= SIZE:
                break
            time.sleep(len(chunk) / rate)
    except OSError as e:
        result["error"] = str(e)
    s.close()
    result["body"] = len(got.partition(b"\r\n\r\n")[2])
    result["seconds"] = time.monotonic() - started


def run_load(port, pid, addresses, per_address, samples, load_index):
    before = open_descriptors(pid)
    readers, opened = [], []
    for a in range(1, addresses + 1):
        for _ in range(per_address):
            readers.append(slow_reader(port, "127.0.%d.%d" % (100 + load_index, a)))
            opened.append(time.monotonic())
    total = len(readers)
    deadline = time.monotonic() + 120
    while open_descriptors(pid) < before + total and time.monotonic() < deadline:
        time.sleep(0.05)
    held = open_descriptors(pid)
    pages = logins = while_held = 0
    for n in range(1, samples + 1):
        page_ok, login_ok = sample(port, "127.0.%d.%d" % (120 + load_index, n))
        pages += page_ok
        logins += login_ok
        while_held += not any(ended(s) for s in readers)
    closed = [None] * total
    deadline = time.monotonic() + 600
    while None in closed and time.monotonic() < deadline:
        for i, s in enumerate(readers):
            if closed[i] is None and ended(s):
                closed[i] = time.monotonic() - opened[i]
        time.sleep(0.1)
    for s in readers:
        s.close()
    deadline = time.monotonic() + 120
    while open_descriptors(pid) > before and time.monotonic() < deadline:
        time.sleep(0.1)
    after = open_descriptors(pid)
    done = [c for c in closed if c is not None]
    print("%dx%d: log-in page %d/%d, right log-in %d/%d, samples while all held %d/%d" %
          (addresses, per_address, pages, samples, logins, samples, while_held, samples))
    if done:
        print("  closed %d of %d; seconds from request to close: median %.1f, largest %.1f" %
              (len(done), total, statistics.median(done), max(done)))
    else:
        print("  closed 0 of %d" % total)
    print("  descriptors before %d, while held %d, after %d" % (before, held, after))
    sys.stdout.flush()
    return pages == samples and logins == samples and len(done) == total and after <= before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--timeout", type=int, default=30, help="the web server's time-out (s)")
    parser.add_argument("--loads", default="4x32,8x32", help="addresses x connections, comma-separated")
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--steady-rate", type=int, default=4096, help="bytes a second, 0: no steady reader")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="jx-slow-")
    proc = base = None
    try:
        base = benchports.free_base()
        proc = start_web_jxsock(args.binary, work, base, args.timeout, {FILE: b"S" * SIZE})
        port = base + 80
        wait_port(port, proc)
        steady, result = None, {}
        if args.steady_rate:
            steady = threading.Thread(target=steady_reader, args=(port, args.steady_rate, result), daemon=True)
            steady.start()
            # Its connection is counted among the descriptors before each load.
            time.sleep(2)
        ok = True
        for i, load in enumerate(args.loads.split(",")):
            addresses, per_address = (int(x) for x in load.split("x"))
            ok &= run_load(port, proc.pid, addresses, per_address, args.samples, i)
            if proc.poll() is not None:
                raise SystemExit("jxsock ended: %s" % proc.returncode)
        if steady:
            steady.join()
            print("steady reader at %d bytes/s: %d of %d bytes in %.0f s%s" %
                  (args.steady_rate, result.get("body", 0), SIZE, result.get("seconds", 0),
                   " (%s)" % result["error"] if "error" in result else ""))
            ok &= result.get("body") == SIZE
        return 0 if ok else 1
    finally:
        stop(proc)
        if base is not None:
            benchports.release(base)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

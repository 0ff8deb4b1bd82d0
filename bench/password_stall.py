#!/usr/bin/env python3
"""Static-file latency of jxsock while clients guess passwords.

Starts jxsock (-m, no media process) in a temporary directory on a free
port base, measures the latency of GET /index.html (one connection per
request, one every 10 ms for 20 s) with no other load, then again while 8
clients (threads) keep sending wrong passwords, and prints p50, p99 and
the ratio of the p99s (goal: within 2x).  The guessing clients log in on
the control port ("cfgadmin:WRONG", the default) or post the web log-in
form (--service web).  Each guessing loop is a process of its own: as
threads of this one their Python work would hold the measuring loop up
and count as the server's.

With --flood N, wrong log-ins come instead from N loopback addresses
(127.0.100.1 ...), --loops connections each, for --seconds (default 40),
and the administrator's right log-in on the web and on the control port,
each from an address of its own without failures, is timed every two
seconds during the flood and once right after it (goal: within 15 s).
Run by hand:

    bench/password_stall.py [--binary build/server/main/jxsock] [--seconds 20]
                            [--loops 8] [--service control|web] [--flood 40]
"""

import argparse
import glob
import http.client
import multiprocessing
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import benchports

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "Bench-Admin-Pw1"


def free_base():
    return benchports.free_base()


def wait_port(port, proc, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit("jxsock ended: %s" % proc.returncode)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("jxsock does not listen on %d" % port)


def start_web_jxsock(binary, work, base, timeout, files):
    """Starts jxsock (binary, a built tree's) in the new directory work on
    port base: English, the administrator with PASSWORD, `server:timeout`
    timeout and files (name: bytes) in its web root; the process."""
    for sub in ("var", "webpages", "logs"):
        os.makedirs(os.path.join(work, sub))
    with open(os.path.join(work, "jxsock.cfg"), "w") as f:
        f.write('[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n'
                '[server]\n    timeout = "%d"\n' % timeout)
    with open(os.path.join(work, "var", "users.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<users><user><name>admin</name><password>%s</password>'
                '<right name="admin">1</right></user></users>\n' % PASSWORD)
    with open(os.path.join(work, "var", "jxsock.ini"), "w") as f:
        f.write('[variant]\n    lng = "en"\n')
    for name, data in files.items():
        with open(os.path.join(work, "webpages", name), "wb") as f:
            f.write(data)
    lang = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary)))), "lang")
    for table in glob.glob(os.path.join(lang, "*.lng")) + glob.glob(os.path.join(lang, "*.hlp")):
        shutil.copy(table, work)
    return subprocess.Popen([os.path.abspath(binary), "-m", "-b", str(base)], cwd=work,
                            stdout=open(os.path.join(work, "jxsock.out"), "wb"), stderr=subprocess.STDOUT,
                            env=dict(os.environ, SOCK_LNG="en"))


def stop(proc):
    """Stops a server a benchmark started, killed when it does not end."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def static_latencies(port, seconds):
    """One request every 10 ms for the given time."""
    out = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.01)
        started = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/index.html")
        reply = conn.getresponse()
        reply.read()
        conn.close()
        if reply.status != 200:
            raise SystemExit("static file: status %d" % reply.status)
        out.append(time.perf_counter() - started)
    return out


def guess_control(port, stop, counter):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(b"cfgadmin:wrong-guess\n")
                s.recv(256)
            with counter.get_lock():
                counter.value += 1
        except OSError:
            time.sleep(0.05)


def guess_web(port, stop, counter):
    while not stop.is_set():
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", "/login")
            body = conn.getresponse().read()
            sid = re.search(rb"JXSID=(\d{32})", body).group(1).decode()
            fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
                      for name in ("cur_page", "post_cookie")}
            fields.update(user="admin", pw="wrong-guess")
            conn.request("POST", "/login?JXSID=" + sid, urllib.parse.urlencode(fields),
                         {"Content-Type": "application/x-www-form-urlencoded"})
            conn.getresponse().read()
            conn.close()
            with counter.get_lock():
                counter.value += 1
        except (OSError, AttributeError, http.client.HTTPException):
            time.sleep(0.05)


def guess_from(source, service, port, loops, stop, counter):
    """One flooding address: loops connections guessing in parallel."""

    def loop():
        while not stop.is_set():
            try:
                if service == "control":
                    with socket.create_connection(("127.0.0.1", port), timeout=120,
                                                  source_address=(source, 0)) as s:
                        s.sendall(b"cfgadmin:wrong-guess\n")
                        s.recv(256)
                else:
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120, source_address=(source, 0))
                    conn.request("GET", "/login")
                    body = conn.getresponse().read()
                    sid = re.search(rb"JXSID=(\d{32})", body).group(1).decode()
                    fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
                              for name in ("cur_page", "post_cookie")}
                    fields.update(user="admin", pw="wrong-guess")
                    conn.request("POST", "/login?JXSID=" + sid, urllib.parse.urlencode(fields),
                                 {"Content-Type": "application/x-www-form-urlencoded"})
                    conn.getresponse().read()
                    conn.close()
                with counter.get_lock():
                    counter.value += 1
            except (OSError, AttributeError, http.client.HTTPException):
                time.sleep(0.05)

    threads = [threading.Thread(target=loop, daemon=True) for _ in range(loops)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def right_web_login(port, source):
    """Seconds until the administrator's right web log-in is through."""
    started = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600, source_address=(source, 0))
    conn.request("GET", "/login")
    body = conn.getresponse().read()
    sid = re.search(rb"JXSID=(\d{32})", body).group(1).decode()
    fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
              for name in ("cur_page", "post_cookie")}
    fields.update(user="admin", pw=PASSWORD)
    conn.request("POST", "/login?JXSID=" + sid, urllib.parse.urlencode(fields),
                 {"Content-Type": "application/x-www-form-urlencoded"})
    page = conn.getresponse().read()
    conn.close()
    if b"/menu?JXSID=" not in page:
        raise SystemExit("right web log-in refused")
    return time.monotonic() - started


def right_control_login(port, source):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=600, source_address=(source, 0)) as s:
        s.sendall(("cfgadmin:%s\n" % PASSWORD).encode())
        reply = s.recv(256)
    if not reply.startswith(b"ok "):
        raise SystemExit("right control log-in refused: %r" % reply)
    return time.monotonic() - started


def flood(base, args):
    port = base + 81 if args.service == "control" else base + 80
    stop = multiprocessing.Event()
    counter = multiprocessing.Value("l", 0)
    procs = [multiprocessing.Process(target=guess_from,
                                     args=("127.0.100.%d" % (i + 1), args.service, port, args.loops, stop, counter),
                                     daemon=True) for i in range(args.flood)]
    for p in procs:
        p.start()
    web, control = [], []
    fresh = iter("127.0.200.%d" % i for i in range(1, 250))
    started = time.monotonic()
    try:
        time.sleep(1.0)
        while time.monotonic() - started < args.seconds:
            web.append(right_web_login(base + 80, next(fresh)))
            control.append(right_control_login(base + 81, next(fresh)))
            time.sleep(2.0)
        guesses = counter.value / (time.monotonic() - started)
    finally:
        stop.set()
        for p in procs:
            p.kill()
            p.join()
    after_web = right_web_login(base + 80, next(fresh))
    after_control = right_control_login(base + 81, next(fresh))
    print("flood: %d addresses x %d %s connections, %.0f s, %.1f wrong passwords answered a second"
          % (args.flood, args.loops, args.service, args.seconds, guesses))
    print("right log-in during the flood: web max %.2f s (median %.2f, %d tries), control max %.2f s (median %.2f)"
          % (max(web), percentile(web, 50), len(web), max(control), percentile(control, 50)))
    print("right log-in right after it:   web %.2f s, control %.2f s" % (after_web, after_control))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--loops", type=int, default=8)
    parser.add_argument("--service", choices=("control", "web"), default="control")
    parser.add_argument("--flood", type=int, default=0, help="flooding addresses (0: the latency run)")
    args = parser.parse_args()
    if args.flood and "--seconds" not in sys.argv:
        args.seconds = 40

    work = tempfile.mkdtemp(prefix="jx-pwstall-")
    proc = None
    try:
        for sub in ("var", "webpages", "logs"):
            os.makedirs(os.path.join(work, sub))
        with open(os.path.join(work, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n')
        with open(os.path.join(work, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users><user><name>admin</name><password>%s</password>'
                    '<right name="admin">1</right></user></users>\n' % PASSWORD)
        with open(os.path.join(work, "webpages", "index.html"), "w") as f:
            f.write("<p>index</p>\n")
        lang = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.binary)))), "lang")
        for table in glob.glob(os.path.join(lang, "*.lng")) + glob.glob(os.path.join(lang, "*.hlp")):
            shutil.copy(table, work)
        with open(os.path.join(work, "var", "jxsock.ini"), "w") as f:
            f.write('[variant]\n    lng = "en"\n')
        base = free_base()
        proc = subprocess.Popen([os.path.abspath(args.binary), "-m", "-b", str(base)], cwd=work, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=dict(os.environ, SOCK_LNG="en"))
        wait_port(base + 80, proc)
        wait_port(base + 81, proc)
        if args.flood:
            flood(base, args)
            return 0

        static_latencies(base + 80, 1)  # warm-up
        quiet = static_latencies(base + 80, args.seconds)

        stop = multiprocessing.Event()
        counter = multiprocessing.Value("l", 0)
        guess = guess_control if args.service == "control" else guess_web
        port = base + 81 if args.service == "control" else base + 80
        loops = [multiprocessing.Process(target=guess, args=(port, stop, counter), daemon=True)
                 for _ in range(args.loops)]
        for loop in loops:
            loop.start()
        try:
            time.sleep(1.0)
            started = time.monotonic()
            before = counter.value
            loaded = static_latencies(base + 80, args.seconds)
            guesses = (counter.value - before) / (time.monotonic() - started)
        finally:
            stop.set()
            for loop in loops:
                loop.join(timeout=10)
                if loop.is_alive():
                    loop.kill()
                    loop.join()

        def ms(v):
            return "%.2f ms" % (v * 1000)

        print("static file, no guessing:        p50 %s  p99 %s" % (ms(percentile(quiet, 50)),
                                                                   ms(percentile(quiet, 99))))
        print("static file, %d %s guessers:  p50 %s  p99 %s  (%.1f wrong passwords answered a second)"
              % (args.loops, args.service, ms(percentile(loaded, 50)), ms(percentile(loaded, 99)), guesses))
        print("p99 ratio: %.2f" % (percentile(loaded, 99) / percentile(quiet, 99)))
    finally:
        stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

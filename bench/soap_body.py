#!/usr/bin/env python3
"""The server's CPU for one large SOAP body.

Starts jxsock (-m, no media process, the contact application on) in a
temporary directory on a free port base and posts, one at a time, each of
these bodies to /soap:

- plain: an "add" call of 3.1 MB without a log-in, 24,000 typed members and
  a 2.5 MB string (answered 3);
- declarations: the same size, 150,000 namespace declarations on the
  envelope and 24,000 typed members (refused: too many declarations on one
  element);
- lookup: a contact look-up by a name of 4 MB, in a session (no password
  hashed), answered with no contacts.

For each body the CPU of the whole process (utime + stime of
/proc/<pid>/stat, all threads) and of the event thread (its run time in
/proc/<pid>/task/<pid>/schedstat) are read before and after each call, over
--rounds calls after two to warm up; the report gives the mean per call,
the lowest and the highest.  Goal: plain and declarations at most 0.3 s of
the process's CPU each on a quiet machine with a release build; the look-up
under 20 ms of the event thread besides its SQLite work (which a pattern
this long ends at once).  Run by hand after a release build
(cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF;
cmake --build build --target jxsock lang):

    bench/soap_body.py [--binary build/server/main/jxsock] [--rounds 10]

With --burst N[,N...] it measures instead what a burst of large calls
costs everyone else: N wrong-password calls of 4 MiB at once (each from an
address of its own, no log-in, without "Expect: 100-continue" unless
--expect), while another process fetches a 1 KB static page on a new
connection every 10 ms; per burst the pages' waits (median, 99th
percentile, longest) and how the calls were answered.  jxsock is pinned
with taskset to --cpus (e.g. 0 or 0,1), the clients to the other CPUs:

    bench/soap_body.py --burst 48,192 --cpus 0 --rounds 3
    bench/soap_body.py --burst 48,192 --cpus 0,1 --rounds 3

Burst figures, release builds, 15 December 2026, the 8-core machine shared
with other engineers' builds and tests (load 20 to 58 during the runs),
longest static page wait of each run (one line a round):

    calls  jxsock on   before (9d4d2bdf)          after
    48     CPU 0       1.171, 0.087, 0.977 s      0.037, 0.074 s
    192    CPU 0       2.089, 0.979 s             0.071, 0.169 s
    48     CPU 0,1     0.979, 0.495 s             0.278, 0.065, 0.096, 0.037, 0.060 s
    192    CPU 0,1     0.513, 0.767 s             0.050, 0.085 s

With --expect (after, CPU 0, load 79): 48 calls 0.033 s, 192 calls 0.026 s.

With --memory it measures instead what bursts leave resident: a static
page is fetched every 0.1 s throughout, and jxsock's resident memory
(VmRSS) is read at the start, at the highest during each burst and 5 s
after its last answer, for
- 24 wrong-password log-ins of 4 MiB each, all at once (a session call
  whose password is followed by a 4 MiB string member);
- one form POST of 20 MiB to a page (/menu, no session).
Goal: under 40 MB 5 s after each (release build).

    bench/soap_body.py --memory [--binary build/server/main/jxsock] [--rounds 3]

Figures, release builds side by side in one run (8 cores, load 10 from
other work), mean of 10 calls, process CPU / event thread:

    body           before (5b969bc9)     after
    plain          0.086 s / 16.7 ms     0.036 s / 6.9 ms
    declarations   0.328 s / 17.3 ms     0.004 s / 4.0 ms
    lookup         0.085 s / 44.3 ms     0.014 s / 7.0 ms   (before: up to 145 ms)
"""

import argparse
import glob
import http.client
import multiprocessing
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from password_stall import stop
import benchports  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "Bench-Admin-Pw1"
TICK = os.sysconf("SC_CLK_TCK")
NAMESPACES = (b'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
              b'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
              b'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema"')


def envelope(call, declarations=b""):
    return (b'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope ' + NAMESPACES + declarations +
            b"><SOAP-ENV:Body>" + call + b"</SOAP-ENV:Body></SOAP-ENV:Envelope>")


def plain_body():
    members = b'<m xsi:type="xsd:int">1</m>' * 24000
    return envelope(b'<add><a xsi:type="xsd:int">1</a><b xsi:type="xsd:int">2</b>' + members +
                    b'<s xsi:type="xsd:string">' + b"x" * 2500000 + b"</s></add>")


def declarations_body():
    declarations = b"".join(b' xmlns:n%d="u"' % i for i in range(150000))
    members = b'<a xsi:type="xsd:int">1</a>' * 24000
    return envelope(b"<add>" + members + b"</add>", b" " + declarations)


def lookup_body(sid):
    return envelope(b'<contactLookupByName><sid xsi:type="xsd:string">' + sid.encode() +
                    b'</sid><name xsi:type="xsd:string">' + b"x" * (4 * 1024 * 1024 - 1000) +
                    b"</name></contactLookupByName>")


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


def process_cpu(pid):
    """Seconds of CPU of every thread of the process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def event_thread_cpu(pid):
    """Seconds the event thread (the process's first) ran."""
    with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
        return int(f.read().split()[0]) / 1e9


def post(port, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        connection.request("POST", "/soap", body, {"Content-Type": "text/xml; charset=utf-8",
                                                   "SOAPAction": '""'})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise SystemExit("no VmRSS for %d" % pid)


def wrong_login_body(n):
    return envelope(b'<devezerCreateSession><user xsi:type="xsd:string">admin</user>'
                    b'<pwd xsi:type="xsd:string">wrong-%d</pwd><pad xsi:type="xsd:string">' % n +
                    b"x" * (4 * 1024 * 1024 - 700) + b"</pad></devezerCreateSession>")


def static_pages(port, stop, served, waits):
    """A static page every 0.1 s until stop, counting the answers and
    recording how long each took."""
    while not stop.wait(0.1):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        start = time.monotonic()
        try:
            connection.request("GET", "/small.txt")
            response = connection.getresponse()
            response.read()
            served[response.status] = served.get(response.status, 0) + 1
            waits.append(time.monotonic() - start)
        except OSError:
            served["error"] = served.get("error", 0) + 1
        finally:
            connection.close()


def memory_burst(pid, port, requests):
    """Sends the requests (path, body, content type) all at once; the statuses and the
    highest resident memory seen meanwhile."""
    statuses = {}
    lock = threading.Lock()

    def one(path, body, content_type):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        try:
            connection.request("POST", path, body, {"Content-Type": content_type, "SOAPAction": '""'})
            response = connection.getresponse()
            response.read()
            status = response.status
        except OSError as e:
            status = type(e).__name__
        finally:
            connection.close()
        with lock:
            statuses[status] = statuses.get(status, 0) + 1

    threads = [threading.Thread(target=one, args=r) for r in requests]
    for t in threads:
        t.start()
    peak = rss_mb(pid)
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_mb(pid))
        time.sleep(0.02)
    for t in threads:
        t.join()
    return statuses, peak


def memory_mode(pid, port, rounds):
    soap, form = "text/xml; charset=utf-8", "application/x-www-form-urlencoded"
    bursts = [("24 x 4 MiB log-ins", [("/soap", wrong_login_body(n), soap) for n in range(24)]),
              ("one 20 MiB POST", [("/menu", b"x=" + b"y" * (20 * 1024 * 1024 - 2), form)])]
    stop = threading.Event()
    served, waits = {}, []
    pages = threading.Thread(target=static_pages, args=(port, stop, served, waits))
    pages.start()
    try:
        time.sleep(2)
        print("resident at the start: %.1f MB" % rss_mb(pid))
        for round_ in range(rounds):
            for name, requests in bursts:
                statuses, peak = memory_burst(pid, port, requests)
                time.sleep(5)
                print("round %d  %-20s answers %s  resident: highest %.1f MB, 5 s after %.1f MB"
                      % (round_ + 1, name, statuses, peak, rss_mb(pid)))
    finally:
        stop.set()
        pages.join()
    waits.sort()
    print("static pages meanwhile: %s, waited median %.1f ms, p99 %.1f ms, longest %.1f ms"
          % (served, waits[len(waits) // 2] * 1000, waits[len(waits) * 99 // 100] * 1000, waits[-1] * 1000))


def measure(pid, port, body, check, rounds):
    for _ in range(2):
        check(*post(port, body))
    process, event = [], []
    for _ in range(rounds):
        p, e = process_cpu(pid), event_thread_cpu(pid)
        check(*post(port, body))
        # The answer is sent after the request's state is freed; what is
        # left (the connection's close) is no part of the body's cost.
        process.append(process_cpu(pid) - p)
        event.append(event_thread_cpu(pid) - e)
    return process, event


def wrong_password_call(size):
    call = (b'<devezerGetUserList><user xsi:type="xsd:string">admin</user>'
            b'<pwd xsi:type="xsd:string">Wrong-Pw9</pwd><data xsi:type="xsd:string">')
    end = b"</data></devezerGetUserList>"
    body = envelope(call + end)
    return envelope(call + b"x" * (size - len(body)) + end)


def fetch_pages(port, stop, waits):
    """In a process of its own (no lock shared with the callers): a static
    page on a new connection every 10 ms until stop is set; each wait in
    seconds goes to waits."""
    request = b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    while not stop.is_set():
        started = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                s.sendall(request)
                while s.recv(65536):
                    pass
            waits.put(time.monotonic() - started)
        except OSError:
            waits.put(-1.0)
        time.sleep(max(0.0, 0.01 - (time.monotonic() - started)))


def burst_call(port, source, request, expect, outcomes):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=600, source_address=(source, 0)) as s:
            head, _, body = request.partition(b"\r\n\r\n")
            data = b""
            if expect:
                s.sendall(head + b"\r\nExpect: 100-continue\r\n\r\n")
                data = s.recv(65536)
                if data.startswith(b"HTTP/1.1 100"):
                    data = data.partition(b"\r\n\r\n")[2]
                    s.sendall(body)
            else:
                try:
                    s.sendall(request)
                except OSError:
                    pass  # answered before the body was all sent
            try:
                while chunk := s.recv(65536):
                    data += chunk
            except ConnectionResetError:
                pass
        if b"invalid login" in data:
            outcomes.append("invalid login")
        elif b"server busy" in data:
            outcomes.append("server busy")
        else:
            outcomes.append(data.split(b"\r\n", 1)[0].decode("latin-1") or "nothing")
    except OSError as e:
        outcomes.append("error %s" % e.__class__.__name__)


def burst(port, count, expect):
    """count calls at once while pages are fetched: the pages' waits and
    the calls' outcomes."""
    body = wrong_password_call(4 * 1024 * 1024 - 4096)
    request = (b"POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
               b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)) + body
    stop = multiprocessing.Event()
    waits = multiprocessing.Queue()
    fetcher = multiprocessing.Process(target=fetch_pages, args=(port, stop, waits))
    fetcher.start()
    time.sleep(0.5)
    outcomes = []
    threads = [threading.Thread(target=burst_call, args=(port, "127.%d.%d.%d" % (40 + i // 250 // 250, i // 250 % 250,
                                                                              1 + i % 250),
                                                         request, expect, outcomes))
               for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.5)
    stop.set()
    fetcher.join()
    got = []
    while not waits.empty():
        got.append(waits.get())
    return got, outcomes


def run_bursts(args, port):
    counts = [int(n) for n in args.burst.split(",")]
    print("jxsock %s on CPU %s, %s, load before %.1f" % (args.binary, args.cpus,
                                                           "Expect: 100-continue" if args.expect else "no Expect",
                                                           os.getloadavg()[0]))
    for count in counts:
        for round_ in range(args.rounds or 10):
            waits, outcomes = burst(port, count, args.expect)
            ok = sorted(w for w in waits if w >= 0)
            failed = len(waits) - len(ok)
            p99 = ok[min(len(ok) - 1, int(len(ok) * 0.99))] if ok else float("nan")
            print("%3d calls, round %d: %4d pages, wait median %.3f s, p99 %.3f s, longest %.3f s%s; calls %r; "
                  "load %.1f" % (count, round_ + 1, len(ok), statistics.median(ok) if ok else float("nan"), p99,
                                 ok[-1] if ok else float("nan"), ", %d failed" % failed if failed else "",
                                 {o: outcomes.count(o) for o in sorted(set(outcomes))}, os.getloadavg()[0]))
            sys.stdout.flush()
            time.sleep(7)  # every check of the burst answered or timed out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--rounds", type=int, help="calls of each body (10), bursts with --burst (10) or with --memory (3)")
    parser.add_argument("--burst", help="calls at once, e.g. 48,192: the static pages' waits meanwhile")
    parser.add_argument("--cpus", default="0", help="the CPUs jxsock is pinned to in --burst (taskset -c)")
    parser.add_argument("--expect", action="store_true", help="the calls send Expect: 100-continue")
    parser.add_argument("--memory", action="store_true", help="resident memory after bursts")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="jx-soapbody-")
    proc = None
    try:
        for sub in ("var", "webpages", "logs"):
            os.makedirs(os.path.join(work, sub))
        with open(os.path.join(work, "webpages", "small.txt"), "w") as f:
            f.write("x" * 1023 + "\n")
        with open(os.path.join(work, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n')
        with open(os.path.join(work, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users><user><name>admin</name><password>%s</password>'
                    '<right name="admin">1</right></user></users>\n' % PASSWORD)
        lang = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.binary)))), "lang")
        for table in glob.glob(os.path.join(lang, "*.lng")) + glob.glob(os.path.join(lang, "*.hlp")):
            shutil.copy(table, work)
        with open(os.path.join(work, "var", "jxsock.ini"), "w") as f:
            f.write('[variant]\n    lng = "en"\n[app]\n    contact = "1"\n')
        base = free_base()
        command = [os.path.abspath(args.binary), "-m", "-b", str(base)]
        if args.burst:
            with open(os.path.join(work, "webpages", "page.html"), "wb") as f:
                f.write(b"<p>" + b"x" * 1017 + b"</p>")
            command = ["taskset", "-c", args.cpus] + command
            jx_cpus = set(int(c) for c in args.cpus.split(","))
            others = set(range(os.cpu_count())) - jx_cpus
            if others:
                os.sched_setaffinity(0, others)
        proc = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(base + 80, proc)
        port = base + 80
        if args.burst:
            run_bursts(args, port)
            return 0

        def answered(value):
            def check(status, reply):
                if status != 200 or (b">%d<" % value) not in reply:
                    raise SystemExit("unexpected answer %d: %r" % (status, reply[:300]))
            return check

        def refused(text):
            def check(status, reply):
                if status != 200 or text not in reply:
                    raise SystemExit("unexpected answer %d: %r" % (status, reply[:300]))
            return check

        def no_contacts(status, reply):
            if status != 200 or b"Fault" in reply or b"contactLookupByNameResponse" not in reply:
                raise SystemExit("unexpected answer %d: %r" % (status, reply[:300]))

        session = None
        while session is None:
            status, reply = post(port, envelope(b'<devezerCreateSession><user xsi:type="xsd:string">admin</user>'
                                                b'<pwd xsi:type="xsd:string">' + PASSWORD.encode() +
                                                b"</pwd></devezerCreateSession>"))
            found = re.search(rb"<sid[^>]*>([0-9a-f]{32})<", reply)
            if found:
                session = found.group(1).decode()
            elif b"server busy" in reply:
                time.sleep(0.2)
            else:
                raise SystemExit("no session: %r" % reply[:300])

        if args.memory:
            print("jxsock %s" % args.binary)
            memory_mode(proc.pid, port, args.rounds or 3)
            return 0
        bodies = [("plain", plain_body(), answered(3)),
                  ("declarations", declarations_body(), refused(b"too many namespace declarations")),
                  ("lookup", lookup_body(session), no_contacts)]
        print("jxsock %s, %d rounds each" % (args.binary, args.rounds or 10))
        for name, body, check in bodies:
            process, event = measure(proc.pid, port, body, check, args.rounds or 10)
            print("%-13s %8d bytes  process CPU %.3f s a call (%.3f-%.3f)  event thread %.1f ms (%.1f-%.1f)"
                  % (name, len(body), statistics.mean(process), min(process), max(process),
                     statistics.mean(event) * 1000, min(event) * 1000, max(event) * 1000))
        return 0
    finally:
        stop(proc)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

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
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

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
    for _ in range(200):
        base = random.randrange(20000, 30000, 100)
        ok = True
        for port in (base + 80, base + 81):
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    ok = False
        if ok:
            return base
    raise SystemExit("no free port base")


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="jx-soapbody-")
    proc = None
    try:
        for sub in ("var", "webpages", "logs"):
            os.makedirs(os.path.join(work, sub))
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
        proc = subprocess.Popen([os.path.abspath(args.binary), "-m", "-b", str(base)], cwd=work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(base + 80, proc)
        port = base + 80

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

        bodies = [("plain", plain_body(), answered(3)),
                  ("declarations", declarations_body(), refused(b"too many namespace declarations")),
                  ("lookup", lookup_body(session), no_contacts)]
        print("jxsock %s, %d rounds each" % (args.binary, args.rounds))
        for name, body, check in bodies:
            process, event = measure(proc.pid, port, body, check, args.rounds)
            print("%-13s %8d bytes  process CPU %.3f s a call (%.3f-%.3f)  event thread %.1f ms (%.1f-%.1f)"
                  % (name, len(body), statistics.mean(process), min(process), max(process),
                     statistics.mean(event) * 1000, min(event) * 1000, max(event) * 1000))
        return 0
    finally:
        if proc:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The administrator's right log-in during floods of wrong log-ins.

Starts jxsock (-m, no media process, LDAP on) in a temporary directory on a
free port base; the administrator logs in once (on the control port, from
his own address 127.0.99.1), and a low-rights account "anna" logs in once
from each of twelve addresses.  Then two floods of wrong control log-ins
for "anna", one after the other, each for --seconds:

  A. 2 wrong log-ins in flight from each of 1,000 addresses (127.1.x.y),
     each answered one followed by the next (kept up);
  B. the twelve addresses anna logged in from, 32 in flight each.

During each, the administrator's right log-in on the web (form post), the
control port and the LDAP bind is timed --rounds times from his own address
and from a new address each time; a "busy" answer is tried again after a
quarter of a second, as the desktop client does.  Printed per service:
successes, median and max seconds until in, median and max tries.  After
each flood: the failures the server still logged once it stopped, and how
long until it was quiet.  Goal: every log-in in, within 2 s.  Loopback only;
every loop stops by itself.  Run by hand:

    bench/login_flood.py [--binary build/server/main/jxsock] [--seconds 20] [--rounds 10]
"""

import argparse
import glob
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from password_stall import free_base, wait_port  # noqa: E402
from test_login_under_load import BUSY, WEB_BUSY, ControlFlood  # noqa: E402
from test_slow_password import bind_request, read_bind_result  # noqa: E402

ADMIN_PW = "Bench-Admin-Pw1"
ANNA_PW = "Bench-Anna-Pw2"
ADMIN_SOURCE = "127.0.99.1"
ANNA_SOURCES = ["127.2.0.%d" % (a + 1) for a in range(12)]
RETRY_PAUSE = 0.25
GIVE_UP = 60.0


def control_try(base, source, user, password):
    with socket.create_connection(("127.0.0.1", base + 81), timeout=GIVE_UP, source_address=(source, 0)) as s:
        s.sendall(("cfg%s:%s\n" % (user, password)).encode())
        line = s.makefile("rb").readline().decode("latin-1").rstrip("\n")
    return "ok" if line.startswith("ok ") else "busy" if line == BUSY else line


def web_try(base, source):
    conn = http.client.HTTPConnection("127.0.0.1", base + 80, timeout=GIVE_UP, source_address=(source, 0))
    try:
        conn.request("GET", "/login")
        body = conn.getresponse().read()
        sid = re.search(rb"JXSID=(\d{32})", body).group(1).decode()
        fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
                  for name in ("cur_page", "post_cookie")}
        fields.update(user="admin", pw=ADMIN_PW)
        conn.request("POST", "/login?JXSID=" + sid, urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        page = answer.read()
    finally:
        conn.close()
    if b"/menu?JXSID=" in page:
        return "ok"
    return "busy" if WEB_BUSY in page or answer.status == 502 else "refused %d" % answer.status


def ldap_try(base, source):
    with socket.create_connection(("127.0.0.1", base + 389), timeout=GIVE_UP, source_address=(source, 0)) as s:
        s.sendall(bind_request(1, "uid=admin,dc=contact", ADMIN_PW))
        code = read_bind_result(s)
    return "ok" if code == 0 else "busy" if code == 51 else "refused %s" % code


def until_in(attempt):
    """Seconds and tries until the log-in is through (None: refused or
    given up)."""
    started = time.monotonic()
    tries = 0
    while time.monotonic() - started < GIVE_UP:
        tries += 1
        try:
            outcome = attempt()
        except OSError as e:
            outcome = "error %s" % e
        if outcome == "ok":
            return time.monotonic() - started, tries
        if outcome != "busy":
            print("  refused: %s" % outcome)
            return None, tries
        time.sleep(RETRY_PAUSE)
    return None, tries


def measure(base, label, rounds):
    fresh = iter("127.0.%d.%d" % (200 - n // 250, 1 + n % 250) for n in range(10000))
    services = {"web": lambda s: web_try(base, s), "control": lambda s: control_try(base, s, "admin", ADMIN_PW),
                "LDAP": lambda s: ldap_try(base, s)}
    worst = 0.0
    failed = 0
    for where in ("own address", "new address"):
        for name, attempt in services.items():
            took, tries = [], []
            for _ in range(rounds):
                source = ADMIN_SOURCE if where == "own address" else next(fresh)
                seconds, n = until_in(lambda: attempt(source))
                tries.append(n)
                if seconds is None:
                    failed += 1
                else:
                    took.append(seconds)
                    worst = max(worst, seconds)
            if took:
                print("%s: admin %-7s from his %s: %d of %d in, median %.3f s, max %.3f s, tries median %g max %d"
                      % (label, name, where, len(took), rounds, statistics.median(took), max(took),
                         statistics.median(tries), max(tries)))
            else:
                print("%s: admin %-7s from his %s: none of %d in" % (label, name, where, rounds))
    return worst, failed


def failures_logged(log):
    with open(log, "rb") as f:
        return f.read().count(b"login failed")


def run_flood(base, log, label, flood, seconds, rounds):
    flood.start()
    try:
        deadline = time.monotonic() + 120
        while flood.replies.get(BUSY, 0) == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        started = time.monotonic()
        result = measure(base, label, rounds)
        while time.monotonic() - started < seconds:
            time.sleep(0.2)
    finally:
        flood.stop()
    stopped_at = time.monotonic()
    stopped = failures_logged(log)
    last, last_at = stopped, stopped_at
    while time.monotonic() - last_at < 3 and time.monotonic() - stopped_at < 120:
        time.sleep(0.05)
        now = failures_logged(log)
        if now != last:
            last, last_at = now, time.monotonic()
    print("%s: %d guesses, replies %s" % (label, flood.guesses, flood.replies))
    print("%s: after it stopped, %d failures logged, the last %.2f s after" %
          (label, last - stopped, last_at - stopped_at if last != stopped else 0.0))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="jx-loginflood-")
    proc = None
    try:
        for sub in ("var", "webpages", "logs", "files"):
            os.makedirs(os.path.join(work, sub))
        with open(os.path.join(work, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n')
        with open(os.path.join(work, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users><user><name>admin</name><password>%s</password>'
                    '<right name="admin">1</right></user><user><name>anna</name><password>%s</password>'
                    '<right name="user">1</right></user></users>\n' % (ADMIN_PW, ANNA_PW))
        lang = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.binary)))), "lang")
        for table in glob.glob(os.path.join(lang, "*.lng")) + glob.glob(os.path.join(lang, "*.hlp")):
            shutil.copy(table, work)
        with open(os.path.join(work, "var", "jxsock.ini"), "w") as f:
            f.write('[variant]\n    lng = "en"\n    ldap = "1"\n[app]\n    contact = "1"\n[path]\n'
                    '    files = "files"\n[contact]\n    ldap = "1"\n')
        base = free_base()
        log = os.path.join(work, "jxsock.log")
        with open(log, "wb") as out:
            proc = subprocess.Popen([os.path.abspath(args.binary), "-m", "-b", str(base)], cwd=work, stdout=out,
                                    stderr=subprocess.STDOUT, env=dict(os.environ, SOCK_LNG="en"))
        for port in (80, 81, 389):
            wait_port(base + port, proc)
        if control_try(base, ADMIN_SOURCE, "admin", ADMIN_PW) != "ok":
            raise SystemExit("the administrator's first log-in failed")
        for source in ANNA_SOURCES:
            if control_try(base, source, "anna", ANNA_PW) != "ok":
                raise SystemExit("anna's log-in failed")

        worst_a, failed_a = run_flood(base, log, "flood A (1,000 addresses x 2)",
                                      ControlFlood(base + 81, ["127.1.%d.%d" % (a // 250, 1 + a % 250)
                                                               for a in range(1000)]),
                                      args.seconds, args.rounds)
        worst_b, failed_b = run_flood(base, log, "flood B (12 known addresses x 32)",
                                      ControlFlood(base + 81, ANNA_SOURCES, per_address=32),
                                      args.seconds, args.rounds)
        worst, failed = max(worst_a, worst_b), failed_a + failed_b
        print("every log-in in within 2 s: %s (slowest %.3f s, %d not in)" %
              ("yes" if failed == 0 and worst <= 2.0 else "NO", worst, failed))
        return 0 if failed == 0 and worst <= 2.0 else 1
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

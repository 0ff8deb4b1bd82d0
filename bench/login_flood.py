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
long until it was quiet.  Goal: every log-in in, within 2 s.

With --restart: the administrator right after a restart during floods.
The users file holds SHA-512 crypt hashes of 400,000 rounds (--hash
sha512), or clear passwords the server hashes at its start as it stores
them (--hash server).  Eight accounts (user1 .. user8, --accounts) and the
administrator log in once on the web from addresses of their own
(127.0.95.N, 127.0.99.1), the administrator on the control port and by LDAP
too, so that their known addresses (var/login_known) and device cookies
(var/device.key) are on disk.  Then, in a process of their own on the CPUs
jxsock is not pinned to: each account's cookie with wrong passwords
(/login?USER=..&PWD=..) from ever new addresses, --in-flight (160) in all,
and 2 wrong control log-ins at "admin" from each of 1,000 addresses; a
refused or unanswered connection comes again after a quarter of a second,
as clients reconnect.  Once both are told "busy", jxsock is stopped
(SIGTERM) and started again in the same directory, --restarts times (20);
each time, once the floods are told "busy" again (their checks queued
first), the administrator's right log-ins from his address at all four
doors at once (web form without and with his cookie, control port, LDAP
bind; a thread each, "busy" tried again after a quarter of a second) are
timed from the round's start, --rounds times (5).  Only the first round
after a start is hashed (a password that matched once is confirmed at once
after): the first rounds are summed up per door at the end.  Then the
stranger behind his address (a NAT), each on a fresh start: 3, then 10
wrong control log-ins at made-up names from 127.0.99.1, then 3 at "admin";
after each, the administrator's (hashed) control log-in from there.  Goal:
within 2 s, every round of every door and after each stranger: after the
wrong passwords at "admin" his address has lost its trust for him, yet its
few checks a minute keep their lane, ahead of the flood.  Loopback only;
every loop stops by itself.  Run by hand:

    bench/login_flood.py [--binary build/server/main/jxsock] [--seconds 20] [--rounds 10]
    bench/login_flood.py --restart [--rounds 5] [--restarts 20] [--accounts 8] [--in-flight 160]
                         [--hash sha512|server] [--settle 5] [--cpu LIST] [--keep]

--cpu pins jxsock (with its password workers) to those CPUs (taskset -c);
with --restart it is one CPU (the last) unless given ('' for none).  --keep
leaves the work directory with its logs.  The binary's build needs its
language tables too (cmake --build build --target jxsock lang).  Figures:
bench/README.md.
"""

import argparse
import glob
import http.client
import multiprocessing
import os
import random
import re
import resource
import shutil
import socket
import statistics
import string
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import warnings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchports import free_base  # noqa: E402
from password_stall import stop, wait_port  # noqa: E402
from test_login_trust import DEVICE, CookieFlood  # noqa: E402
from test_login_under_load import BUSY, WEB_BUSY, ControlFlood  # noqa: E402
from test_slow_password import bind_request, read_bind_result  # noqa: E402

ADMIN_PW = "Bench-Admin-Pw1"
ANNA_PW = "Bench-Anna-Pw2"
ADMIN_SOURCE = "127.0.99.1"
ANNA_SOURCES = ["127.2.0.%d" % (a + 1) for a in range(12)]
RETRY_PAUSE = 0.25
GIVE_UP = 60.0
SHA512_ROUNDS = 400000


def control_try(base, source, user, password):
    with socket.create_connection(("127.0.0.1", base + 81), timeout=GIVE_UP, source_address=(source, 0)) as s:
        s.sendall(("cfg%s:%s\n" % (user, password)).encode())
        line = s.makefile("rb").readline().decode("latin-1").rstrip("\n")
    return "ok" if line.startswith("ok ") else "busy" if line == BUSY else line


def web_try(base, source, cookie=None, user="admin", password=ADMIN_PW, jar=None):
    """The log-in form posted (with the browser's Cookie header, if any);
    the device cookie the answer sets goes to jar."""
    conn = http.client.HTTPConnection("127.0.0.1", base + 80, timeout=GIVE_UP, source_address=(source, 0))
    headers = {"Cookie": cookie} if cookie else {}
    try:
        conn.request("GET", "/login", headers=headers)
        answer = conn.getresponse()
        body = answer.read()
        if answer.status in (502, 503):
            return "busy"
        sid = re.search(rb"JXSID=(\d{32})", body).group(1).decode()
        fields = {name: re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body).group(1).decode()
                  for name in ("cur_page", "post_cookie")}
        fields.update(user=user, pw=password)
        conn.request("POST", "/login?JXSID=" + sid, urllib.parse.urlencode(fields),
                     dict(headers, **{"Content-Type": "application/x-www-form-urlencoded"}))
        answer = conn.getresponse()
        page = answer.read()
    finally:
        conn.close()
    if jar is not None:
        found = DEVICE.search("\n".join("%s: %s" % kv for kv in answer.getheaders()))
        if found:
            jar.append(found.group(1))
    if b"/menu?JXSID=" in page:
        return "ok"
    return "busy" if WEB_BUSY in page or answer.status in (502, 503) else "refused %d" % answer.status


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


def failures_logged(work):
    """The failures in the server's console log (and the files it cycled)."""
    count = 0
    for path in glob.glob(os.path.join(work, "logs", "console.log*")):
        with open(path, "rb") as f:
            count += f.read().count(b"login failed")
    return count


def run_flood(base, work, label, flood, seconds, rounds):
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
    stopped = failures_logged(work)
    last, last_at = stopped, stopped_at
    while time.monotonic() - last_at < 3 and time.monotonic() - stopped_at < 120:
        time.sleep(0.05)
        now = failures_logged(work)
        if now != last:
            last, last_at = now, time.monotonic()
    print("%s: %d guesses, replies %s" % (label, flood.guesses, flood.replies))
    print("%s: after it stopped, %d failures logged, the last %.2f s after" %
          (label, last - stopped, last_at - stopped_at if last != stopped else 0.0))
    return result


def flood_a_addresses():
    return ["127.1.%d.%d" % (a // 250, 1 + a % 250) for a in range(1000)]


class ResumingControlFlood(ControlFlood):
    """Flood A that outlives a restart: a guess whose connection was refused
    or closed unanswered comes again after the busy pause, as a client
    reconnects, instead of at once."""

    down = False

    def count(self, reply):
        super().count(reply)
        self.down = reply in ("no connection", "closed")

    def open(self, selector, source):
        if self.down:
            self.down = False
            self.later.append((time.monotonic() + self.busy_pause, source))
            return
        try:
            super().open(selector, source)
        except OSError:
            self.later.append((time.monotonic() + self.busy_pause, source))


class ResumingCookieFlood(CookieFlood):
    """An account's device-cookie flood that outlives a restart the same
    way; a door's "busy" (503) waits the pause too."""

    down = False

    def answered(self, number, reply):
        super().answered(number, reply)
        self.down = reply in (503, "no connection", "closed")

    def open(self, selector):
        if self.down:
            self.down = False
            self.later.append(time.monotonic() + self.busy_pause)
            return
        try:
            super().open(selector)
        except OSError:
            self.later.append(time.monotonic() + self.busy_pause)


def account_source(n):
    return "127.0.95.%d" % n


def account(n):
    return "user%d" % n, "Bench-User-%d-Pw" % n


def restart_floods(base, cookies, in_flight, stopping, control_busy, cookie_busy, cpus):
    """The floods of --restart, in a process of their own (their Python work
    would slow the timed log-ins), on the CPUs jxsock is not pinned to:
    each of the accounts' cookies with wrong passwords on the web from ever
    new addresses, in_flight in all, and 2 wrong log-ins at "admin" on the
    control port from each of 1,000 addresses; control_busy and cookie_busy
    count their busy answers (the checks' queues are full)."""
    if cpus:
        os.sched_setaffinity(0, cpus)
    per = max(1, in_flight // max(1, len(cookies)))
    floods = [ResumingCookieFlood(base + 80, account(n)[0], cookie, net=5 + n, in_flight=per)
              for n, cookie in enumerate(cookies, 1)]
    control = ResumingControlFlood(base + 81, flood_a_addresses(), user=b"admin")
    for flood in floods + [control]:
        flood.start()
    while not stopping.wait(0.05):
        control_busy.value = control.replies.get(BUSY, 0)
        cookie_busy.value = sum(f.answers.get(502, 0) for f in floods)
    for flood in floods + [control]:
        flood.stop()
    answers = {}
    for flood in floods:
        for reply, n in flood.answers.items():
            answers[reply] = answers.get(reply, 0) + n
    print("cookie floods: %d requests, answers %s" % (sum(f.opened for f in floods), answers))
    print("flood at admin: %d guesses, replies %s" % (control.guesses, control.replies))
    sys.stdout.flush()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def sha512_crypt(password):
    """SHA-512 crypt(3) of SHA512_ROUNDS rounds, with a salt of its own."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
    salt = "".join(random.choice(string.ascii_letters + string.digits) for _ in range(16))
    return crypt.crypt(password, "$6$rounds=%d$%s" % (SHA512_ROUNDS, salt))


def prepare(work, binary, accounts, hashing="server"):
    """The work directory.  hashing "server": the users' passwords in the
    clear, which the server replaces at its start by hashes as it stores
    them; "sha512": the file holds SHA-512 crypt hashes of SHA512_ROUNDS
    rounds."""
    for sub in ("var", "webpages", "logs", "files"):
        os.makedirs(os.path.join(work, sub))
    with open(os.path.join(work, "jxsock.cfg"), "w") as f:
        f.write('[jxsock]\n    var-dir = "var"\n[security]\n    filename = ""\n')
    users = [("admin", ADMIN_PW, "admin"), ("anna", ANNA_PW, "user")]
    users += [account(n) + ("user",) for n in range(1, accounts + 1)]
    if hashing == "sha512":
        with multiprocessing.Pool(min(len(users), os.cpu_count() or 1)) as pool:
            hashes = pool.map(sha512_crypt, [u[1] for u in users])
        entries = ['<user><name>%s</name><password_hash>%s</password_hash><right name="%s">1</right></user>'
                   % (u[0], h, u[2]) for u, h in zip(users, hashes)]
    else:
        entries = ['<user><name>%s</name><password>%s</password><right name="%s">1</right></user>' % u
                   for u in users]
    with open(os.path.join(work, "var", "users.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<users>%s</users>\n' % "".join(entries))
    lang = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary)))), "lang")
    for table in glob.glob(os.path.join(lang, "*.lng")) + glob.glob(os.path.join(lang, "*.hlp")):
        shutil.copy(table, work)
    with open(os.path.join(work, "var", "jxsock.ini"), "w") as f:
        f.write('[variant]\n    lng = "en"\n    ldap = "1"\n[app]\n    contact = "1"\n[path]\n'
                '    files = "files"\n[contact]\n    ldap = "1"\n')


def start(work, args, base):
    """jxsock on the work directory (pinned with --cpu), its output added to
    jxsock.log; back once it listens on the web, control and LDAP ports."""
    pin = ["taskset", "-c", args.cpu] if args.cpu else []
    with open(os.path.join(work, "jxsock.log"), "ab") as out:
        proc = subprocess.Popen(pin + [os.path.abspath(args.binary), "-m", "-b", str(base)], cwd=work, stdout=out,
                                stderr=subprocess.STDOUT, env=dict(os.environ, SOCK_LNG="en"))
    try:
        for port in (80, 81, 389):
            wait_port(base + port, proc)
    except SystemExit:
        stop(proc)
        raise
    return proc


def restart(work, args, base, proc, label, busy):
    """jxsock stopped and started again during the floods; back once both
    floods are told "busy" again, their checks queued before any other."""
    stopping = time.monotonic()
    stop(proc)
    stopped = time.monotonic()
    before = [b.value for b in busy]
    proc = start(work, args, base)
    listening = time.monotonic()
    while any(b.value == v for b, v in zip(busy, before)) and time.monotonic() - listening < 20:
        time.sleep(0.01)
    print("%s: restarted during the floods (stopped in %.2f s, listening %.2f s later, floods busy again "
          "%.2f s after), load %s" % (label, stopped - stopping, listening - stopped, time.monotonic() - listening,
                                      load()))
    return proc


def report(label, took, tries, rounds):
    done = [t for t in took if t is not None]
    within = sum(1 for t in done if t <= 2.0)
    if done:
        print("%s: %d of %d in within 2 s, median %.3f s, max %.3f s, tries median %g max %d"
              % (label, within, rounds, statistics.median(done), max(done), statistics.median(tries), max(tries)))
    else:
        print("%s: none of %d in" % (label, rounds))
    return within


def after_restart(base, cookie, rounds):
    """The administrator's right log-ins from his address right after a
    restart, all four doors at once in each round (a thread each, timed
    from the round's start): the first round's are hashed (one hash for
    all, when the server takes them together), the later ones confirmed
    at once.  Each door's seconds in the first round, and whether every
    round of every door was in within 2 s."""
    doors = {"web": lambda: web_try(base, ADMIN_SOURCE),
             "web + cookie": lambda: web_try(base, ADMIN_SOURCE, cookie),
             "control": lambda: control_try(base, ADMIN_SOURCE, "admin", ADMIN_PW),
             "LDAP": lambda: ldap_try(base, ADMIN_SOURCE)}
    took = {name: [] for name in doors}
    tries = {name: [] for name in doors}
    for _ in range(rounds):
        results = {}
        threads = [threading.Thread(target=lambda n=name, a=attempt: results.__setitem__(n, until_in(a)))
                   for name, attempt in doors.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name in doors:
            took[name].append(results[name][0])
            tries[name].append(results[name][1])
    first = {name: took[name][0] for name in doors}
    print("  the first log-ins, all doors at once: %s" % ", ".join(
        "%s %s (%d tries)" % (name, "not in" if first[name] is None else "%.3f s" % first[name], tries[name][0])
        for name in doors))
    within = {name: report("  admin %-12s from his address, %d rounds" % (name, rounds), took[name], tries[name],
                           rounds)
              for name in doors}
    return first, all(w == rounds for w in within.values())


def stranger(base, name, count):
    """count wrong log-ins on the control port from the administrator's
    address, each answered (tried again after busy): seconds taken."""
    started = time.monotonic()
    answered = 0
    while answered < count and time.monotonic() - started < GIVE_UP * count:
        try:
            outcome = control_try(base, ADMIN_SOURCE, name(answered), "wrong-%d" % answered)
        except OSError:
            outcome = "busy"
        if outcome == "busy":
            time.sleep(RETRY_PAUSE)
        else:
            answered += 1
    return time.monotonic() - started, answered


def pinned_cpus(cpu):
    """The CPUs of a taskset list ("3", "2,5", "4-7")."""
    cpus = set()
    for part in filter(None, cpu.split(",")):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def restart_mode(args, work, base):
    prepare(work, args.binary, args.accounts, args.hash)
    proc = start(work, args, base)
    floods = None
    stop_floods = multiprocessing.Event()
    control_busy = multiprocessing.Value("q", 0)
    cookie_busy = multiprocessing.Value("q", 0)
    try:
        jar = []
        for attempt in (lambda: web_try(base, ADMIN_SOURCE, jar=jar),
                        lambda: control_try(base, ADMIN_SOURCE, "admin", ADMIN_PW),
                        lambda: ldap_try(base, ADMIN_SOURCE)):
            if until_in(attempt)[0] is None:
                raise SystemExit("the administrator's first log-ins failed")
        cookies = []
        for n in range(1, args.accounts + 1):
            user, password = account(n)
            if until_in(lambda: web_try(base, account_source(n), user=user, password=password, jar=cookies))[0] is None:
                raise SystemExit("%s's log-in failed" % user)
        if len(jar) != 1 or len(cookies) != args.accounts:
            raise SystemExit("no device cookie at a web log-in")
        cookie = jar[0]
        rows = ["%s\tadmin\n" % ADMIN_SOURCE] + ["%s\t%s\n" % (account_source(n), account(n)[0])
                                                  for n in range(1, args.accounts + 1)]

        def known():
            try:
                with open(os.path.join(work, "var", "login_known")) as f:
                    text = f.read()
            except FileNotFoundError:
                return False
            return all(row in text for row in rows)
        deadline = time.monotonic() + 60
        while not known():
            if time.monotonic() > deadline:
                raise SystemExit("the known addresses never reached var/login_known")
            time.sleep(0.1)

        others = sorted(set(os.sched_getaffinity(0)) - pinned_cpus(args.cpu))
        floods = multiprocessing.Process(target=restart_floods,
                                         args=(base, cookies, args.in_flight, stop_floods, control_busy, cookie_busy,
                                               others))
        floods.start()
        deadline = time.monotonic() + 120
        while (control_busy.value == 0 or cookie_busy.value == 0) and time.monotonic() < deadline:
            time.sleep(0.1)
        print("floods: %d accounts' cookies, %d in flight on the web; 1,000 addresses x 2 at admin on control; "
              "load %s" % (args.accounts, args.in_flight, load()))
        time.sleep(args.settle)

        ok = True
        firsts = {}
        loads = []
        for n in range(args.restarts):
            proc = restart(work, args, base, proc, "restart %d" % (n + 1), (control_busy, cookie_busy))
            first, all_in = after_restart(base, cookie, args.rounds)
            for name, seconds in first.items():
                firsts.setdefault(name, []).append(seconds)
            ok = ok and all_in
            loads.append(float(load().split()[0]))
            print("  load %s" % load())
        print("the first log-ins after %d restarts, all doors at once (load %.1f-%.1f):" %
              (args.restarts, min(loads), max(loads)))
        for name, seconds in firsts.items():
            done = [t for t in seconds if t is not None]
            print("  %-12s %d of %d within 2 s, median %s, max %s" % (
                name, sum(1 for t in done if t <= 2.0), len(seconds),
                "%.2f s" % statistics.median(done) if done else "-", "%.2f s" % max(done) if done else "-"))

        # A stranger behind the administrator's address (a NAT): each probe
        # on a fresh start, so that the administrator's log-in after it is
        # hashed, in whichever lane his address's trust still puts it.
        for label, name, count in (("3 wrong at made-up names", lambda i: "nat%d-%d" % (count, i), 3),
                                   ("10 wrong at made-up names", lambda i: "nat%d-%d" % (count, i), 10),
                                   ('3 wrong at "admin"', lambda i: "admin", 3)):
            proc = restart(work, args, base, proc, "NAT, " + label, (control_busy, cookie_busy))
            seconds, answered = stranger(base, name, count)
            took, tries = until_in(lambda: control_try(base, ADMIN_SOURCE, "admin", ADMIN_PW))
            print("  the stranger's %d answered in %.2f s; then admin on control from his address: %s, %d tries; "
                  "load %s" % (answered, seconds, "not in" if took is None else "%.3f s" % took, tries, load()))
            ok = ok and took is not None and took <= 2.0
        stop_floods.set()
        floods.join(120)
        print("the administrator within 2 s every time after the restarts and the strangers behind his address: %s"
              % ("yes" if ok else "NO"))
        return 0 if ok else 1
    finally:
        stop_floods.set()
        if floods is not None and floods.is_alive():
            floods.join(120)
            if floods.is_alive():
                floods.kill()
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "server", "main", "jxsock"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=None, help="10, or 20 with --restart")
    parser.add_argument("--restart", action="store_true",
                        help="the administrator right after a restart during device-cookie floods")
    parser.add_argument("--accounts", type=int, default=8, help="--restart: accounts whose cookies flood")
    parser.add_argument("--in-flight", type=int, default=160, help="--restart: the cookie floods' requests")
    parser.add_argument("--restarts", type=int, default=20, help="--restart: restarts")
    parser.add_argument("--hash", choices=("sha512", "server"), default="sha512",
                        help="--restart: the users file's hashes: SHA-512 crypt of 400,000 rounds, or the "
                        "server's own (clear passwords it hashes at its start)")
    parser.add_argument("--settle", type=float, default=5, help="--restart: seconds of flood before the restart")
    parser.add_argument("--cpu", default=None,
                        help="pin jxsock to these CPUs (taskset -c); --restart: one CPU (the last) unless given, "
                        "'' for none")
    parser.add_argument("--keep", action="store_true", help="keep the work directory (its logs)")
    args = parser.parse_args()
    args.rounds = args.rounds or (5 if args.restart else 10)
    if args.cpu is None:
        args.cpu = str(max(os.sched_getaffinity(0))) if args.restart else ""
    args.accounts = max(1, min(args.accounts, 100))
    args.restarts = max(1, min(args.restarts, 40))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="jx-loginflood-")
    print("load %s, jxsock %s" % (load(), "on CPUs " + args.cpu if args.cpu else "unpinned"))
    try:
        base = free_base()
        if args.restart:
            return restart_mode(args, work, base)
        return flood_mode(args, work, base)
    finally:
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def flood_mode(args, work, base):
    prepare(work, args.binary, 0)
    proc = start(work, args, base)
    try:
        if control_try(base, ADMIN_SOURCE, "admin", ADMIN_PW) != "ok":
            raise SystemExit("the administrator's first log-in failed")
        for source in ANNA_SOURCES:
            if control_try(base, source, "anna", ANNA_PW) != "ok":
                raise SystemExit("anna's log-in failed")

        worst_a, failed_a = run_flood(base, work, "flood A (1,000 addresses x 2)",
                                      ControlFlood(base + 81, flood_a_addresses()), args.seconds, args.rounds)
        worst_b, failed_b = run_flood(base, work, "flood B (12 known addresses x 32)",
                                      ControlFlood(base + 81, ANNA_SOURCES, per_address=32),
                                      args.seconds, args.rounds)
        worst, failed = max(worst_a, worst_b), failed_a + failed_b
        print("every log-in in within 2 s: %s (slowest %.3f s, %d not in)" %
              ("yes" if failed == 0 and worst <= 2.0 else "NO", worst, failed))
        return 0 if failed == 0 and worst <= 2.0 else 1
    finally:
        stop(proc)


if __name__ == "__main__":
    sys.exit(main())

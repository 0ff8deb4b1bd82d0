#!/usr/bin/env python3
"""LDAP directory against slapd on the loopback.

Loads N contacts (default 10,000) into a fresh contact.db and the same
people into a slapd that this script starts with its own configuration
(mdb, indexes on cn, sn and telephoneNumber) on a free loopback port; starts
jxsock on another port base.  Both log every request to a file of their own
(slapd its "stats" level, jxsock its console and debug log).  Then each
filter kind is run by C connections at once (default 20, each bound, each
its own process), against one server and then the other, for a few
seconds; the rounds alternate which server goes first:

    equality   (cn=<first> <name>)          one match
    prefix     (cn=<first> <name>*)         one match
    substring  (cn=*me<4 digits>*)          ten matches
    phone      (telephoneNumber=<number>)   one match
    final      (telephoneNumber=*+49 30 <7 digits>)   one match: the end
               of a number as the PBX delivers a caller's (slapd, which
               does not normalise numbers, is given *030 <7 digits>)
    final-national (telephoneNumber=*030 <7 digits>)   one match
    any-number (telephoneNumber=*<7 digits>*)  one match
    final-digits (telephoneNumber=*<last 8 digits>)   one match
    common-any (telephoneNumber=*030*)      every contact: a piece every
               number holds
    common-initial (telephoneNumber=030*)   every contact
    any-zero   (telephoneNumber=*0*)        every contact: a piece too
               short for any index, the scan of every number
    any-thousand (telephoneNumber=*0301<3 digits>*)   1,000 matches

and prints searches per second of both, the median ratio jxsock/slapd
over the rounds and its spread (lowest and highest).  Simple binds with
the right password are measured the same way, in two kinds:

    bind       a new connection for each bind (connect, bind, close)
    rebind     binds again and again on one connection

with binds per second and the median p50 and p99 of a bind's time (from
the request to its result) over the rounds.  slapd checks the same
password hash as jxsock (its root password is "{CRYPT}" and the hash
jxsock stored), so both do the same hashing; --slapd-plain gives slapd
the password in clear instead.  Everything it starts is stopped at the
end.  Run by hand (a release build is best):

    bench/ldap_bench.py [--jxsock build/server/main/jxsock] [--contacts 10000]
                        [--connections 20] [--addresses 1] [--seconds 3] [--rounds 3]
                        [--kinds equality,prefix,substring,phone,final,final-national,any-number,
                                 final-digits,common-any,common-initial,any-zero,any-thousand,bind,rebind]
                        [--nice -10]
                        [--instructions N] [--before OTHER-JXSOCK] [--keep]
"""

import argparse
import glob
import multiprocessing
import re
import os
import random
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from slapdtools import slapadd, slapd_argv, slapd_config  # noqa: E402
import benchports  # noqa: E402

PASSWORD = "bench-secret-1"
FIRST = ["Hans", "Anna", "Bert", "Clara", "Dieter", "Eva", "Frank", "Greta", "Heinz", "Ilse",
         "Jürgen", "Karin", "Lars", "Maria", "Nils", "Olga", "Paul", "Rita", "Sven", "Ute"]


def ber(tag, content):
    n = len(content)
    if n < 128:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + content


def integer(tag, v):
    raw = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return ber(tag, raw)


def octets(text, tag=0x04):
    return ber(tag, text.encode())


def message(msgid, op):
    return ber(0x30, integer(0x02, msgid) + op)


def bind_request(msgid, dn, password):
    return message(msgid, ber(0x60, integer(0x02, 3) + octets(dn) + octets(password, 0x80)))


def search_request(msgid, base, filt):
    body = (octets(base) + integer(0x0A, 2) + integer(0x0A, 0) + integer(0x02, 0) + integer(0x02, 0)
            + ber(0x01, b"\x00") + filt + ber(0x30, b""))
    return message(msgid, ber(0x63, body))


def substring_initial(attr, value):
    return ber(0xA4, octets(attr) + ber(0x30, octets(value, 0x80)))


def substring_any(attr, value):
    return ber(0xA4, octets(attr) + ber(0x30, octets(value, 0x81)))


def substring_final(attr, value):
    return ber(0xA4, octets(attr) + ber(0x30, octets(value, 0x82)))


def equality(attr, value):
    return ber(0xA3, octets(attr) + octets(value))


def present(attr):
    return octets(attr, 0x87)


class Client:
    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()
        self.msgid = 0

    def _message(self):
        while True:
            if len(self.buf) >= 2:
                first = self.buf[1]
                if first < 0x80:
                    n = 2 + first
                else:
                    k = first & 0x7F
                    n = 2 + k + int.from_bytes(self.buf[2:2 + k], "big") if len(self.buf) >= 2 + k else None
                if n is not None and len(self.buf) >= n:
                    msg = bytes(self.buf[:n])
                    del self.buf[:n]
                    return msg
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError("server closed the connection")
            self.buf += chunk

    @staticmethod
    def _op(msg):
        head = 2 if msg[1] < 0x80 else 2 + (msg[1] & 0x7F)
        idlen = msg[head + 1]
        return msg[head + 2 + idlen], msg[head + 2 + idlen + 1:]

    def bind(self, dn, password):
        self.msgid += 1
        self.sock.sendall(bind_request(self.msgid, dn, password))
        op, rest = self._op(self._message())
        skip = 1 if rest[0] < 0x80 else 1 + (rest[0] & 0x7F)
        code = rest[skip + 2]
        if op != 0x61 or code != 0:
            raise RuntimeError("bind failed: %d" % code)

    def search(self, base, filt):
        """Number of entries."""
        self.msgid += 1
        self.sock.sendall(search_request(self.msgid, base, filt))
        entries = 0
        while True:
            op, _ = self._op(self._message())
            if op == 0x64:
                entries += 1
            elif op == 0x65:
                return entries


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("process ended early")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d does not listen" % port)


def people(n):
    rnd = random.Random(39)
    for i in range(n):
        first = FIRST[i % len(FIRST)]
        last = "Name%05d" % i
        number = "030 %07d" % (1000000 + i)
        real = "030%07d" % (1000000 + i)
        yield i + 1, first, last, number, real, "p%d@example.com" % i, rnd.random()


def load_contact_db(path, n):
    con = sqlite3.connect(path)
    for cid, first, last, number, real, mail, _ in people(n):
        con.execute("INSERT INTO contact (id, name, firstname, owner, permissions) "
                    "VALUES (?, CAST(? AS TEXT), CAST(? AS TEXT), 'admin', 1)",
                    (cid, last.encode("latin-1"), first.encode("latin-1")))
        con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                    "VALUES (?, ?, ?, 0, 1, 1)", (cid, number, real))
        con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                    "VALUES (?, ?, ?, 2, 1, 0)", (cid, mail, mail))
    con.commit()
    con.close()


def slapd_setup(root, n, port, rootpw, wrap=()):
    conf = slapd_config(root, "dc=contact", "cn=admin,dc=contact", rootpw,
                        indexes=("objectClass eq", "cn eq,sub", "telephoneNumber eq"))
    ldif = os.path.join(root, "data.ldif")
    with open(ldif, "w", encoding="utf-8") as f:
        f.write("dn: dc=contact\nobjectClass: top\nobjectClass: dcObject\nobjectClass: organization\n"
                "dc: contact\no: contact\n\n")
        for cid, first, last, number, real, mail, _ in people(n):
            f.write("dn: uid=%d,dc=contact\nobjectClass: inetOrgPerson\nuid: %d\ncn: %s %s\nsn: %s\n"
                    "givenName: %s\ntelephoneNumber: %s\nmail: %s\n\n"
                    % (cid, cid, first, last, last, first, number, mail))
    slapadd(conf, ldif)
    log = open(os.path.join(root, "slapd.log"), "wb")
    return subprocess.Popen([*wrap, *slapd_argv(conf, port, loglevel=256)], stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)


def set_autogroup_nice(pid, nice):
    """Each server runs in a session of its own: with the kernel's
    autogroups the scheduler shares a CPU between sessions first, and a
    server in the bench's session would get the share of one task among
    the connections' 20 (a server of many threads more than one of one).
    The session's niceness is set as well where the kernel has autogroups."""
    try:
        with open("/proc/%d/autogroup" % pid, "w") as f:
            f.write(str(nice))
    except OSError:
        pass


def jxsock_setup(root, binary, n, base, wrap=()):
    for sub in ("var", "webpages", "files", "dbf"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    with open(os.path.join(root, "jxsock.cfg"), "w") as f:
        # No limit of connections per address, as slapd has none: the bind
        # loops open one after the other from the same address.
        f.write('[jxsock]\n    var-dir = "var"\n    admin-password = "%s"\n[security]\n    filename = ""\n'
                '[ldap]\n    per-address = "0"\n' % PASSWORD)
    with open(os.path.join(root, "var", "jxsock.ini"), "w") as f:
        # No size limit, as slapd has none for its root DN.
        f.write('[path]\n    dbf = "%s"\n[variant]\n    ldap = "1"\n[contact]\n    ldap = "1"\n'
                '[ldap]\n    sizelimit = "0"\n'
                % os.path.join(root, "dbf"))
    # The server stops without its language and help tables in its directory.
    for table in glob.glob(os.path.join(os.path.dirname(binary), "..", "..", "lang", "*.[lh][nl][gp]")):
        shutil.copy(table, root)
    log = open(os.path.join(root, "jxsock.log"), "wb")
    # The server makes contact.db with its own schema at its first start;
    # the contacts go into that file before the measured run.
    first = subprocess.Popen([binary, "-m", "-b", str(base)], cwd=root, stdout=log, stderr=subprocess.STDOUT)
    path = os.path.join(root, "dbf", "contact.db")
    deadline = time.monotonic() + 30
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    first.terminate()
    first.wait(timeout=30)
    load_contact_db(path, n)
    with open(os.path.join(root, "var", "users.xml"), encoding="latin-1") as f:
        stored = re.search(r"<password_hash>([^<]+)</password_hash>", f.read()).group(1)
    # The console (a line per request and per attribute handed out) and the
    # debug log go to files, as slapd's request log does.
    console = open(os.path.join(root, "console.log"), "wb")
    return subprocess.Popen([*wrap, binary, "-m", "-b", str(base)], cwd=root, stdout=console, stderr=log,
                            start_new_session=True), stored


SEARCHES = ("equality", "prefix", "substring", "phone", "final", "final-national", "any-number", "final-digits",
            "common-any", "common-initial", "any-zero", "any-thousand")
BINDS = ("bind", "rebind")
KINDS = SEARCHES + BINDS


def search_filter(kind, i, n, server="jxsock"):
    k = (i * 7919) % n
    first = FIRST[k % len(FIRST)]
    if kind == "equality":
        return equality("cn", "%s Name%05d" % (first, k))
    if kind == "prefix":
        return substring_initial("cn", "%s Name%05d" % (first, k))
    if kind == "substring":
        return substring_any("cn", "me%04d" % (k // 10))
    if kind == "final" and server != "slapd":
        return substring_final("telephoneNumber", "+49 30 %07d" % (1000000 + k))
    if kind in ("final", "final-national"):
        return substring_final("telephoneNumber", "030 %07d" % (1000000 + k))
    if kind == "any-number":
        return substring_any("telephoneNumber", "%07d" % (1000000 + k))
    if kind == "final-digits":
        return substring_final("telephoneNumber", "0%07d" % (1000000 + k))
    if kind == "common-any":
        return substring_any("telephoneNumber", "030")
    if kind == "common-initial":
        return substring_initial("telephoneNumber", "030")
    if kind == "any-zero":
        return substring_any("telephoneNumber", "0")
    if kind == "any-thousand":
        return substring_any("telephoneNumber", "0301%03d" % (k % (n // 1000 or 1)))
    return equality("telephoneNumber", "030 %07d" % (1000000 + k))


def bind_worker(port, dn, kind, seconds, go, out, source):
    """Binds until the time is up: each on a new connection, or all on one
    (bound once before the clock starts); the time of each bind."""
    c = None
    if kind == "rebind":
        c = Client(port, source)
        c.bind(dn, PASSWORD)
    out.put(("ready", 0))
    go.wait()
    times = []
    stop = time.perf_counter() + seconds
    try:
        while time.perf_counter() < stop:
            if kind == "bind":
                c = Client(port, source)
            started = time.perf_counter()
            c.bind(dn, PASSWORD)
            times.append(time.perf_counter() - started)
            if kind == "bind":
                c.sock.close()
    except (OSError, EOFError, RuntimeError) as e:
        out.put(("failed", "%s: %s" % (kind, e)))
        return
    out.put(("ok", times))


def worker(port, dn, base, kind, n, seconds, go, offset, out, source, server):
    """One connection: bound first, then searches of one kind until the
    time is up."""
    if kind in BINDS:
        bind_worker(port, dn, kind, seconds, go, out, source)
        return
    c = Client(port, source)
    c.bind(dn, PASSWORD)
    out.put(("ready", 0))
    go.wait()
    calls = 0
    stop = time.perf_counter() + seconds
    i = offset
    while time.perf_counter() < stop:
        if c.search(base, search_filter(kind, i, n, server)) < 1:
            out.put(("miss", kind))
            return
        calls += 1
        i += 1
    out.put(("ok", calls))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def cpu_seconds(pid):
    """User and system time of a process and all its threads so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(name, server, kind, n, seconds, connections, addresses):
    """Operations per second of C connections at once, all bound before the
    clock starts (for binds: with the p50 and p99 of a bind's time), and the
    server's CPU time per operation.  The connections come from the first A
    loopback addresses in turn."""
    port, dn, base, pid = server
    out = multiprocessing.Queue()
    go = multiprocessing.Event()
    procs = [multiprocessing.Process(target=worker, args=(port, dn, base, kind, n, seconds, go, w * 997, out,
                                                          "127.0.0.%d" % (1 + w % addresses), name))
             for w in range(connections)]
    for p in procs:
        p.start()
    for _ in procs:
        status, _ = out.get(timeout=120)
        if status != "ready":
            raise RuntimeError("a connection did not bind")
    cpu_before = cpu_seconds(pid)
    go.set()
    started = time.perf_counter()
    total = 0
    times = []
    for _ in procs:
        status, value = out.get(timeout=seconds + 60)
        if status == "failed":
            raise RuntimeError(value)
        if status != "ok":
            raise RuntimeError("a %s search found nothing" % value)
        if kind in BINDS:
            times += value
            total += len(value)
        else:
            total += value
    # A bind can take longer than the load lasts: binds are counted over
    # the time until the last one came back.
    elapsed = time.perf_counter() - started
    cpu = (cpu_seconds(pid) - cpu_before) / max(total, 1)
    for p in procs:
        p.join()
    if kind in BINDS:
        return total / elapsed, percentile(times, 50), percentile(times, 99), cpu
    return total / seconds, cpu


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError("no total in %s" % path)


def instructions(args, kinds, servers, grind):
    """Instructions each server executes per search under callgrind (all its
    threads): N searches of a kind one after the other on one bound
    connection, after the same N to warm up, so the count does not depend on the
    machine's load."""
    print("%d contacts, instructions per search under callgrind, %d searches one at a time after the same to warm "
          "up, %d rounds" % (args.contacts, args.instructions, args.rounds))
    counts = {}
    dumps = {}
    for r in range(args.rounds):
        for kind in kinds:
            for name, (port, dn, base, pid) in servers:
                c = Client(port)
                c.bind(dn, PASSWORD)
                # The warm-up runs the filters measured after it, as the
                # steady load of the rate runs has seen them before.
                for i in range(args.instructions):
                    c.search(base, search_filter(kind, i + r * 997, args.contacts, name))
                subprocess.check_call(["callgrind_control", "-z", str(pid)], stdout=subprocess.DEVNULL)
                for i in range(args.instructions):
                    if c.search(base, search_filter(kind, i + r * 997, args.contacts, name)) < 1:
                        raise RuntimeError("a %s search found nothing" % kind)
                subprocess.check_call(["callgrind_control", "-d", str(pid)], stdout=subprocess.DEVNULL)
                c.sock.close()
                dumps[name] = dumps.get(name, 0) + 1
                total = callgrind_total("%s/%s.%d.%d" % (grind, name, pid, dumps[name]))
                counts.setdefault(kind, {}).setdefault(name, []).append(total / args.instructions)
                print("%-10s %-7s %10.0f" % (kind, name, counts[kind][name][-1]), flush=True)
    print("%-10s %18s %18s %14s" % ("filter", "jxsock instr/op", "slapd instr/op", "slapd / jxsock"))
    for kind in kinds:
        theirs = statistics.median(counts[kind]["slapd"])
        for name in [n for n, _ in servers if n != "slapd"]:
            ours = statistics.median(counts[kind][name])
            print("%-10s %18.0f %18.0f %14.2f" % (kind if name == "jxsock" else kind + " (before)", ours, theirs,
                                                  theirs / ours))


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "server", "main", "jxsock")
    ap.add_argument("--jxsock", default=default)
    ap.add_argument("--contacts", type=int, default=10000)
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--connections", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    # jxsock checks one password of a client address at a time (a guessing
    # flood from one address waits its turn); several addresses stand for
    # several desks.
    ap.add_argument("--addresses", type=int, default=1, help="loopback addresses the connections come from")
    ap.add_argument("--kinds", default=",".join(KINDS), help="filter and bind kinds to run, comma-separated")
    ap.add_argument("--instructions", type=int, default=0, metavar="N",
                    help="count the instructions per search under callgrind, N searches one at a time a round")
    ap.add_argument("--nice", type=int, default=0,
                    help="niceness of both servers and the connections (below 0 needs root)")
    ap.add_argument("--before", metavar="JXSOCK", help="a second jxsock (another tree) measured in the same rounds")
    ap.add_argument("--keep", action="store_true", help="keep the work directory (logs, callgrind dumps)")
    ap.add_argument("--slapd-plain", action="store_true", help="slapd's root password in clear, not hashed")
    # Both servers share one CPU, so that slapd's threads get no more of the
    # machine than jxsock's one event thread; the connections run elsewhere.
    ap.add_argument("--pin", type=int, default=0 if (os.cpu_count() or 1) >= 4 else -1,
                    help="CPU both servers are pinned to (-1: none)")
    args = ap.parse_args()
    if not shutil.which("slapd"):
        sys.exit("slapd is missing: scripts/install-deps installs it")
    root = tempfile.mkdtemp(prefix="ldap-bench-")
    procs = []
    try:
        bases = [benchports.free_base(), benchports.free_base()]
        base = bases[0]
        grind = os.path.join(root, "callgrind")
        os.makedirs(grind)

        def wrap(name):
            if not args.instructions:
                return ()
            return ("valgrind", "--tool=callgrind", "--callgrind-out-file=%s/%s.%%p" % (grind, name))

        jx, stored = jxsock_setup(os.path.join(root, "jx"), os.path.abspath(args.jxsock), args.contacts, base,
                                  wrap("jxsock"))
        procs.append(jx)
        jxb = None
        if args.before:
            # A second tree in the same rounds: load and CPU change too much
            # between runs for two runs to compare.
            jxb, _ = jxsock_setup(os.path.join(root, "jx-before"), os.path.abspath(args.before), args.contacts,
                                  bases[1], wrap("before"))
            procs.append(jxb)
        servers = [p for p in (jx, jxb) if p]
        slapd_port = free_port()
        os.makedirs(os.path.join(root, "slapd"))
        slapd = slapd_setup(os.path.join(root, "slapd"), args.contacts, slapd_port,
                            PASSWORD if args.slapd_plain else "{CRYPT}" + stored, wrap("slapd"))
        procs.append(slapd)
        if args.pin >= 0 and not args.instructions:
            others = set(range(os.cpu_count())) - {args.pin}
            for p in servers + [slapd]:
                for task in os.listdir("/proc/%d/task" % p.pid):
                    os.sched_setaffinity(int(task), {args.pin})
            os.sched_setaffinity(0, others)  # the connections inherit it
        if args.nice:
            # Ahead of other work on a shared machine: both servers (their
            # threads made later inherit it) and the connections alike.
            for p in servers + [slapd]:
                for task in os.listdir("/proc/%d/task" % p.pid):
                    os.setpriority(os.PRIO_PROCESS, int(task), args.nice)
                set_autogroup_nice(p.pid, args.nice)
            os.setpriority(os.PRIO_PROCESS, 0, args.nice)
        wait_port(slapd_port, slapd, 300 if args.instructions else 30)
        named = [("jxsock", (base + 389, "uid=admin,dc=contact", "dc=contact", jx.pid)),
                 ("slapd", (slapd_port, "cn=admin,dc=contact", "dc=contact", slapd.pid))]
        if jxb:
            named.append(("before", (bases[1] + 389, "uid=admin,dc=contact", "dc=contact", jxb.pid)))
        for port, proc in zip((base + 389, bases[-1] + 389), servers):
            wait_port(port, proc, 300 if args.instructions else 30)
        # Warm-up and a check that each holds every contact.
        for _, (port, dn, sbase, _) in named:
            c = Client(port)
            c.bind(dn, PASSWORD)
            got = c.search(sbase, present("objectClass"))
            if got < args.contacts:
                raise RuntimeError("full dump gave %d of %d entries" % (got, args.contacts))
            c.sock.close()
        kinds = [k for k in args.kinds.split(",") if k in KINDS]
        if args.instructions:
            instructions(args, [k for k in kinds if k in SEARCHES], named, grind)
            return
        rates = {k: {name: [] for name, _ in named} for k in kinds}
        for r in range(args.rounds):
            # Each round another server goes first.
            order = named[r % len(named):] + named[:r % len(named)]
            for kind in kinds:
                for name, server in order:
                    rates[kind][name].append(measure(name, server, kind, args.contacts, args.seconds,
                                                     args.connections, args.addresses))
        print("%d contacts, %d connections from %d address(es), %.0f s per load, %d rounds"
              % (args.contacts, args.connections, args.addresses, args.seconds, args.rounds))
        print("load average at the end: %.1f %.1f %.1f" % os.getloadavg())
        print("servers pinned to CPU %s, the connections to the others" % args.pin if args.pin >= 0
              else "servers and connections placed by the system")
        if args.nice:
            print("servers and connections at niceness %d" % args.nice)
        print("%-10s %12s %12s %8s %15s %22s" % ("filter", "jxsock/s", "slapd/s", "ratio", "spread",
                                                 "CPU us/op jxsock slapd"))
        for kind in kinds:
            if kind in BINDS:
                continue
            for name in [n for n, _ in named if n != "slapd"]:
                ours, theirs = rates[kind][name], rates[kind]["slapd"]
                ratios = sorted(a[0] / b[0] for a, b in zip(ours, theirs))
                cpu = sorted(b[1] / a[1] for a, b in zip(ours, theirs))
                print("%-10s %12.0f %12.0f %8.2f %7.2f - %5.2f %15.0f %6.0f   CPU ratio %.2f (%.2f - %.2f)"
                      % (kind if name == "jxsock" else kind + " (before)",
                         statistics.median(o[0] for o in ours), statistics.median(t[0] for t in theirs),
                         statistics.median(ratios), ratios[0], ratios[-1],
                         statistics.median(o[1] for o in ours) * 1e6, statistics.median(t[1] for t in theirs) * 1e6,
                         statistics.median(cpu), cpu[0], cpu[-1]))
        binds = [k for k in kinds if k in BINDS]
        if binds:
            print("slapd's root password: %s" % ("in clear" if args.slapd_plain else "the same hash as jxsock's"))
            print("%-10s %10s %10s %7s %13s %17s %17s" % ("bind", "jxsock/s", "slapd/s", "ratio", "spread",
                                                        "jxsock p50/p99", "slapd p50/p99"))
        for kind in binds:
            ours, theirs = rates[kind]["jxsock"], rates[kind]["slapd"]
            ratios = sorted(a[0] / b[0] for a, b in zip(ours, theirs))

            def ms(samples, i):
                return statistics.median(sample[i] for sample in samples) * 1000

            print("%-10s %10.1f %10.1f %7.2f %5.2f - %5.2f %7.1f/%6.1f ms %7.1f/%6.1f ms"
                  % (kind, statistics.median(o[0] for o in ours), statistics.median(t[0] for t in theirs),
                     statistics.median(ratios), ratios[0], ratios[-1], ms(ours, 1), ms(ours, 2),
                     ms(theirs, 1), ms(theirs, 2)))
    finally:
        for p in procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if args.keep:
            print("work directory kept: %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

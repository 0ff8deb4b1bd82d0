#!/usr/bin/env python3
"""Number lookups through the client's directory sources against the
programs they stand on, in one run:

    LDAP   the "ldap" source (client_host dirsources, which runs ldapsearch)
           against a slapd of its own holding N entries (default 10,000),
           compared with ldapsearch run directly with the same filter;
    ODBC   the "odbc" source over unixODBC and the SQLite driver against a
           table of M rows (default 100,000), compared with the sqlite3
           shell running the same query.

Each figure is the mean time of one lookup, and the ratio ours / theirs.
Everything it starts is stopped at the end.  Run by hand:

    bench/dirsources_bench.py [--host build/tests/e2e/hosts/client_host]
                              [--entries 10000] [--rows 100000] [--lookups 20]
"""

import argparse
import base64
import json
import os
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from slapdtools import slapadd, slapd_argv, slapd_config  # noqa: E402

PASSWORD = "bench-secret-1"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("slapd ended early")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d does not listen" % port)


def number(i):
    return "030 %07d" % (1000000 + i)


def qstring(text):
    if text is None:
        return struct.pack(">I", 0xFFFFFFFF)
    raw = text.encode("utf-16-be")
    return struct.pack(">I", len(raw)) + raw


def assignment():
    rows = [("LastName", "contact_name", None, None, 1), ("FirstName", "contact_firstname", None, None, 1),
            ("Phone", "fon", "fon", "business", 2)]
    out = struct.pack(">I", len(rows))
    for column, field, type_, kind, category in rows:
        out += (struct.pack(">i", 1) + qstring(column) + struct.pack(">i", 1) + qstring(field) + qstring(field)
                + qstring(type_) + qstring(kind) + struct.pack(">ii", category, 0))
    return base64.b64encode(out).decode()


class Host:
    def __init__(self, binary, cwd, env):
        self.proc = subprocess.Popen([binary, "dirsources"], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.event("ready")

    def event(self, kind):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("client_host ended")
            if line.startswith(b"{"):
                e = json.loads(line)
                if e["event"] == kind:
                    return e

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def lookup(self, source, conditions):
        self.send("lookup 0 %s %s" % (source, json.dumps(conditions)))
        return self.event("report")

    def stop(self):
        self.send("quit")
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def mean_time(fn, n):
    start = time.perf_counter()
    for i in range(n):
        fn(i)
    return (time.perf_counter() - start) / n


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default=os.path.join(here, "..", "build", "tests", "e2e", "hosts", "client_host"))
    ap.add_argument("--entries", type=int, default=10000)
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--lookups", type=int, default=20)
    args = ap.parse_args()
    for program in ("slapd", "slapadd", "ldapsearch", "sqlite3"):
        if not shutil.which(program):
            sys.exit("%s is missing: scripts/install-deps installs it" % program)
    root = tempfile.mkdtemp(prefix="dirsources-bench-")
    procs, host = [], None
    try:
        # slapd with N people.
        conf = slapd_config(root, "dc=bench", "cn=admin,dc=bench", PASSWORD,
                            indexes=("objectClass eq", "cn eq,sub", "telephoneNumber eq,sub"))
        ldif = os.path.join(root, "people.ldif")
        with open(ldif, "w") as f:
            f.write("dn: dc=bench\nobjectClass: top\nobjectClass: dcObject\nobjectClass: organization\n"
                    "dc: bench\no: bench\n\n")
            for i in range(args.entries):
                f.write("dn: uid=%d,dc=bench\nobjectClass: inetOrgPerson\nuid: %d\ncn: P%d\nsn: P%d\n"
                        "telephoneNumber: %s\n\n" % (i, i, i, i, number(i)))
        slapadd(conf, ldif)
        port = free_port()
        slapd = subprocess.Popen(slapd_argv(conf, port), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(slapd)
        wait_port(port, slapd)

        # The SQLite data source with M rows.
        odbc = os.path.join(root, "odbc")
        os.makedirs(odbc)
        db = os.path.join(odbc, "people.db")
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE People (LastName TEXT, FirstName TEXT, Phone TEXT)")
        con.executemany("INSERT INTO People VALUES (?,?,?)",
                        (("P%d" % i, "F%d" % i, number(i).replace(" ", "")) for i in range(args.rows)))
        con.commit()
        con.close()
        with open(os.path.join(odbc, "odbcinst.ini"), "w") as f:
            f.write("[SQLite3]\nDriver=libsqlite3odbc.so\n")
        with open(os.path.join(odbc, "odbc.ini"), "w") as f:
            f.write("[bench]\nDriver=SQLite3\nDatabase=%s\n" % db)
        home = os.path.join(root, "client")
        os.makedirs(home)
        open(os.path.join(home, "odbc.ini"), "w").close()
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen", ODBCSYSINI=odbc,
                   ODBCINI=os.path.join(odbc, "user.ini"), ASAN_OPTIONS="detect_leaks=0")
        host = Host(os.path.abspath(args.host), home, env)
        settings = {"ldap": {"enable": "1", "path": shutil.which("ldapsearch"), "host": "127.0.0.1",
                             "port": str(port), "bind_dn": "cn=admin,dc=bench", "pwd": PASSWORD,
                             "base_dn": "dc=bench", "args": "-x", "filter": "(objectclass=person)",
                             "fields_number": "telephoneNumber"},
                    "odbc": {"enable": "1", "dsn": "bench", "table": "People", "assignment": assignment()}}
        for group, values in settings.items():
            for key, value in values.items():
                host.send("set %s %s %s" % (group, key, value))

        n = args.lookups
        pick = lambda i: (i * 7919) % min(args.entries, args.rows)  # noqa: E731
        digits = lambda i: number(pick(i)).replace(" ", "")  # noqa: E731
        # Warm-up, and each lookup finds its one person.
        for source in ("ldap", "odbc"):
            found = host.lookup(source, {"number": digits(0)})["contacts"]
            if len(found) != 1:
                raise RuntimeError("%s found %d contacts" % (source, len(found)))

        pwfile = os.path.join(root, "pw")
        with open(pwfile, "w") as f:
            f.write(PASSWORD)
        os.chmod(pwfile, 0o600)

        def ldapsearch(i):
            subprocess.run(["ldapsearch", "-x", "-L", "-z", "30", "-H", "ldap://127.0.0.1:%d" % port, "-D",
                            "cn=admin,dc=bench", "-y", pwfile, "-b", "dc=bench",
                            "(&(objectclass=person)(telephoneNumber=%s*))" % digits(i)],
                           check=True, stdout=subprocess.DEVNULL)

        def sqlite_shell(i):
            subprocess.run(["sqlite3", db, "SELECT LastName, FirstName, Phone FROM People WHERE "
                            "(Phone LIKE '%s%%' ESCAPE '\\')" % digits(i)], check=True, stdout=subprocess.DEVNULL)

        rows = [
            ("LDAP number lookup (%d entries)" % args.entries,
             mean_time(lambda i: host.lookup("ldap", {"number": digits(i)}), n), mean_time(ldapsearch, n),
             "ldapsearch"),
            ("ODBC number lookup (%d rows)" % args.rows,
             mean_time(lambda i: host.lookup("odbc", {"number": digits(i)}), n), mean_time(sqlite_shell, n),
             "sqlite3 shell"),
        ]
        print("%d lookups each, mean time per lookup" % n)
        print("%-36s %10s %10s %7s  %s" % ("lookup", "ours ms", "theirs ms", "ratio", "theirs"))
        for label, ours, theirs, what in rows:
            print("%-36s %10.1f %10.1f %7.2f  %s" % (label, ours * 1000, theirs * 1000, ours / theirs, what))
    finally:
        if host:
            host.stop()
        for p in procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The index of the numbers' places at jxsock's start, with N contacts
(default 20,000, each a phone number and a mail address: 2 N numbers).

Loads the contacts as bench/ldap_bench.py does, then starts the server four
times, each after another program (Python's sqlite3) did one thing to the
file while the server was stopped: nothing (the index is kept), drop one of
the index's triggers, rebuild the number table (copy, drop, create, insert
back: the triggers go with it), nothing again.  Prints the console's
"contact database" lines of each start: the build's reason and time, and
none where the index was kept.

    bench/contact_index_rebuild.py [--jxsock build-bench/server/main/jxsock] [--contacts 20000]
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import benchports
import ldap_bench


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--jxsock", default=os.path.join(here, "..", "build", "server", "main", "jxsock"))
    ap.add_argument("--contacts", type=int, default=20000)
    args = ap.parse_args()
    binary = os.path.abspath(args.jxsock)
    root = tempfile.mkdtemp(prefix="index-rebuild-")
    try:
        base = benchports.free_base()
        proc, _ = ldap_bench.jxsock_setup(root, binary, args.contacts, base)
        ldap_bench.wait_port(base + 389, proc)
        proc.terminate()
        proc.wait(30)
        path = os.path.join(root, "dbf", "contact.db")

        def rebuild(con):
            create = con.execute("SELECT sql FROM sqlite_master WHERE name = 'communication'").fetchone()[0]
            con.executescript("BEGIN; CREATE TABLE copy AS SELECT * FROM communication; DROP TABLE communication; "
                              + create + "; INSERT INTO communication SELECT * FROM copy; DROP TABLE copy; COMMIT;")

        for label, change in (("kept", None),
                              ("a trigger dropped", lambda con: con.executescript(
                                  "DROP TRIGGER communication_tail_update;")),
                              ("number table rebuilt", rebuild),
                              ("kept", None)):
            if change:
                con = sqlite3.connect(path)
                change(con)
                con.close()
            logs = os.path.join(root, "logs")
            shutil.rmtree(logs, ignore_errors=True)
            with open(os.path.join(root, "console.log"), "wb") as out:
                p = subprocess.Popen([binary, "-m", "-b", str(base)], cwd=root, stdout=out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
                ldap_bench.wait_port(base + 389, p)
                time.sleep(1.5)  # the console's lines reach their file within a second
                p.terminate()
                p.wait(30)
            lines = [line.strip() for name in sorted(os.listdir(logs))
                     for line in open(os.path.join(logs, name), encoding="latin-1") if "contact database" in line]
            print("%-22s %s" % (label, "; ".join(lines) or "(no line)"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Row-set page of the web framework: the demo application's page that loads
# every person row of its SQLite file with dbvh_select and shows them all in
# a table of text, served by tests/e2e/hosts/web_host over 10,000 rows of
# five columns, against the sqlite3 shell giving the same rows of the same
# file as HTML (sqlite3 -html), in the same run.  Median of each; both
# timed from the same client (a kept-alive HTTP request, a started sqlite3).
#
#   bench/rowset_page.sh            builds build-bench/ (Release) first
#   JX_BENCH_NO_BUILD=1 ...         uses the web_host already in build-bench/
#   JX_BENCH_RUNS=30 ...            requests (and sqlite3 runs) measured
#   JX_BENCH_PORT_BASE=17200 ...    web_host on base+80
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${JX_BENCH_BUILD:-$ROOT/build-bench}
RUNS=${JX_BENCH_RUNS:-30}
BASE=${JX_BENCH_PORT_BASE:-17200}
JX_PORT=$((BASE + 80))

command -v sqlite3 >/dev/null || { echo "rowset_page: sqlite3 missing (scripts/install-deps)" >&2; exit 1; }
if [ -z "${JX_BENCH_NO_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=ON >/dev/null
    cmake --build "$BUILD" -j4 --target web_host >/dev/null
fi
HOST=$BUILD/tests/e2e/hosts/web_host
[ -x "$HOST" ] || { echo "rowset_page: $HOST not built" >&2; exit 1; }

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if port_taken "$JX_PORT"; then
    echo "rowset_page: port $JX_PORT is in use; set JX_BENCH_PORT_BASE" >&2
    exit 1
fi

WORK=$(mktemp -d /tmp/jx-rowset-bench.XXXXXX)
PID=
cleanup() {
    if [ -n "$PID" ]; then
        kill -TERM "$PID" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$PID" 2>/dev/null || true
        wait "$PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/webpages" "$WORK/temp"
cp -r "$ROOT/web/lib" "$ROOT/web/images" "$WORK/webpages/"
# Run in the work directory: the host writes its logs there.
(cd "$WORK" && exec "$HOST" -b "$BASE" -r "$WORK/webpages" -w "$WORK" -t 360000 >"$WORK/host.out" 2>&1) &
PID=$!
for _ in $(seq 100); do port_taken "$JX_PORT" && break; sleep 0.1; done
DB=$WORK/var/demo.sqlite
[ -f "$DB" ] || { echo "rowset_page: no person file" >&2; exit 1; }

python3 - "$DB" "http://127.0.0.1:$JX_PORT/demo" "$RUNS" <<'EOF'
import http.client
import re
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse

db_path, url, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ROWS = 10000
QUERY = "SELECT id, name, city, amount, dept FROM person ORDER BY id"

db = sqlite3.connect(db_path)
db.execute("DELETE FROM person")
db.executemany("INSERT INTO person (name, city, amount, dept) VALUES (?, ?, ?, ?)",
               [("Person %05d" % i, "City %d" % (i % 97), i * 37 % 100000, 1 + i % 2) for i in range(ROWS)])
db.commit()
db.close()

u = urllib.parse.urlsplit(url)
conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)


def request(method, path, body=None):
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    conn.request(method, path, body, headers)
    r = conn.getresponse()
    return r.status, r.read()


_, page = request("POST", u.path, "USER=demo&PWD=secret")
sid = re.search(rb"JXSID=(\d{32})", page).group(1).decode()
cookie = re.search(rb'name="post_cookie" value="(\d+)"', page).group(1).decode()
path = "%s?JXSID=%s" % (u.path, sid)
status, page = request("POST", path, "jump_page=rowset&post_cookie=" + cookie)
if status != 200 or b"<title>All persons" not in page or page.count(b"Person ") != ROWS:
    sys.exit("rowset_page: the page does not show the rows")

page_times = []
for _ in range(runs):
    t = time.perf_counter()
    status, body = request("GET", path)
    page_times.append((time.perf_counter() - t) * 1000)
if status != 200 or body.count(b"Person ") != ROWS:
    sys.exit("rowset_page: a reload lost rows")

html_times = []
for _ in range(runs):
    t = time.perf_counter()
    out = subprocess.run(["sqlite3", "-html", db_path, QUERY], capture_output=True, check=True).stdout
    html_times.append((time.perf_counter() - t) * 1000)
if out.count(b"<TR>") != ROWS:
    sys.exit("rowset_page: sqlite3 gave %d rows" % out.count(b"<TR>"))

page_ms, html_ms = statistics.median(page_times), statistics.median(html_times)
print("rows: %d of five columns; page %d bytes, sqlite3 -html %d bytes" % (ROWS, len(body), len(out)))
print("%-46s %10s %6s" % ("measure", "median ms", "runs"))
print("%-46s %10.2f %6d" % ("serve the row-set page (dbvh_select, table)", page_ms, runs))
print("%-46s %10.2f %6d" % ("sqlite3 -html on the same file", html_ms, runs))
print("ratio page / sqlite3 -html: %.1f" % (page_ms / html_ms))
EOF

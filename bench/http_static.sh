#!/usr/bin/env bash
# Static-file throughput of jxsock's web server next to nginx with one
# worker: the same small (~1 KB) and 1 MB files, wrk with 64 connections
# against both, then 1,000 connections against jxsock to count socket
# errors, and the resident memory of both around 1,000 idle keep-alive
# connections.  Everything runs on the loopback and stops when the script ends.
#
#   bench/http_static.sh            builds build/ (Release) first
#   JX_BENCH_NO_BUILD=1 ...         uses the jxsock already in build/
#   JX_BENCH_SECONDS=10 ...         length of each wrk run
#   JX_BENCH_PORT_BASE=17000 ...    jxsock on base+80, nginx on base+90
#   JX_BENCH_THREADS=4 ...          wrk threads
#   JX_BENCH_KEEPALIVE=50 ...       requests per connection before the
#                                   server closes it, the same for both
#                                   (jxsock's keep-alive-max default)
#   JX_BENCH_ROUNDS=5 ...           rounds per file; each round runs jxsock
#                                   then nginx, so that a machine whose speed
#                                   drifts during the run weighs on both alike
#
# Each run also reports the CPU time the server process (nginx: its worker)
# spent per request; the ratio is the median of the rounds' ratios.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${JX_BENCH_BUILD:-$ROOT/build}
SECONDS_PER_RUN=${JX_BENCH_SECONDS:-10}
BASE=${JX_BENCH_PORT_BASE:-17000}
THREADS=${JX_BENCH_THREADS:-4}
KEEPALIVE=${JX_BENCH_KEEPALIVE:-50}
ROUNDS=${JX_BENCH_ROUNDS:-5}
JX_PORT=$((BASE + 80))
NGINX_PORT=$((BASE + 90))

need() {
    local cmd=$1 pkg=$2
    command -v "$cmd" >/dev/null 2>&1 && return 0
    echo "http_static: installing $pkg"
    [ "$(id -u)" -eq 0 ] || { echo "http_static: $cmd missing and not root" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null; }
}
need wrk wrk
need nginx nginx-light
NGINX=$(command -v nginx)

if [ -z "${JX_BENCH_NO_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target jxsock lang >/dev/null
fi
JXSOCK=$BUILD/server/main/jxsock
[ -x "$JXSOCK" ] || { echo "http_static: $JXSOCK not built" >&2; exit 1; }

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for p in "$JX_PORT" "$NGINX_PORT"; do
    if port_taken "$p"; then
        echo "http_static: port $p is in use; set JX_BENCH_PORT_BASE" >&2
        exit 1
    fi
done

# As many descriptors as allowed: 1,000 connections on each side and files.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

WORK=$(mktemp -d /tmp/jx-http-bench.XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# nginx's worker may run as another user: the tree must be readable.
chmod 755 "$WORK"
JX_DIR=$WORK/jxsock
WEB=$JX_DIR/webpages
mkdir -p "$WEB" "$JX_DIR/var" "$JX_DIR/logs" "$JX_DIR/temp" "$WORK/nginx"
# The server stops without its language and help tables in its directory.
cp "$BUILD"/lang/*.lng "$BUILD"/lang/*.hlp "$JX_DIR"/
cat >"$JX_DIR/jxsock.cfg" <<EOF
[server]
    log-dir = "logs"
    keep-alive-max = "$KEEPALIVE"
    per-address = "0"
[security]
    filename = ""
[ftp]
    enabled = "0"
[jxsock]
    var-dir = "var"
    admin-password = ""
EOF
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$WEB/small.txt"
head -c 1048576 /dev/urandom >"$WEB/large.bin"
chmod -R a+rX "$WORK"

cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log $WORK/nginx/access.log;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_requests $KEEPALIVE;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WEB;
    }
}
EOF

(cd "$JX_DIR" && exec "$JXSOCK" -m -b "$BASE" >"$WORK/jxsock.out" 2>&1) &
PIDS+=($!)
"$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)

wait_port() {
    for _ in $(seq 100); do
        port_taken "$1" && return 0
        sleep 0.1
    done
    echo "http_static: nothing listens on port $1" >&2
    cat "$WORK/jxsock.out" "$WORK/nginx.out" >&2
    exit 1
}
wait_port "$JX_PORT"
wait_port "$NGINX_PORT"

# Both must serve the same bytes before they are measured.
for port in "$JX_PORT" "$NGINX_PORT"; do
    for f in small.txt large.bin; do
        if ! curl -s -f "http://127.0.0.1:$port/$f" | cmp -s - "$WEB/$f"; then
            echo "http_static: port $port does not serve $f correctly" >&2
            exit 1
        fi
    done
done

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
TICK=$(getconf CLK_TCK)

JX_PID=${PIDS[0]}
NGINX_WORKER=""
for _ in $(seq 50); do
    NGINX_WORKER=$(pgrep -P "${PIDS[1]}" | head -n 1) && [ -n "$NGINX_WORKER" ] && break
    sleep 0.1
done
[ -n "$NGINX_WORKER" ] || { echo "http_static: nginx started no worker" >&2; exit 1; }

# Resident memory around 1,000 idle keep-alive connections, each after one
# request: before, while held and after they closed (nginx: its worker).
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
read -r jx_idle jx_held jx_closed < <(python3 "$ROOT/bench/idle_memory.py" --port "$JX_PORT" --pid "$JX_PID" --conns 1000)
read -r ng_idle ng_held ng_closed < <(python3 "$ROOT/bench/idle_memory.py" --port "$NGINX_PORT" --pid "$NGINX_WORKER" --conns 1000)
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
echo "resident memory (MB)        idle  1000 idle keep-alive  after they closed"
printf '%-22s %10s %21s %18s\n' jxsock "$(mb "$jx_idle")" "$(mb "$jx_held")" "$(mb "$jx_closed")"
printf '%-22s %10s %21s %18s\n' "nginx (worker)" "$(mb "$ng_idle")" "$(mb "$ng_held")" "$(mb "$ng_closed")"
echo "ratio jxsock/nginx with 1000 idle keep-alive connections: $(awk -v a="$jx_held" -v b="$ng_held" 'BEGIN { printf "%.2f", a / b }')"
echo

# wrk run: prints "requests/s socket-errors non-2xx cpu-us-per-request" of
# one run against the server process pid.
measure() {
    local port=$1 file=$2 conns=$3 pid=$4 out before after
    before=$(cpu_ticks "$pid")
    out=$(wrk -t "$THREADS" -c "$conns" -d "${SECONDS_PER_RUN}s" --timeout 10s \
        "http://127.0.0.1:$port/$file" 2>&1)
    after=$(cpu_ticks "$pid")
    echo "$out" >>"$WORK/wrk.log"
    local rps errors bad requests cpu
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
    bad=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
    cpu=$(awk -v t="$((after - before))" -v n="${requests:-0}" -v hz="$TICK" \
        'BEGIN { if (n > 0) printf "%.1f", t * 1e6 / hz / n; else print "-" }')
    echo "${rps:-0} ${errors:-0} ${bad:-0} $cpu"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

echo "both servers close a connection after $KEEPALIVE requests; $ROUNDS rounds per file"
printf '%-6s %-10s %-10s %6s %14s %8s %8s %12s\n' round server file conns "requests/s" errors non-2xx "CPU us/req"
declare -A RATIOS
for file in small.txt large.bin; do
    RATIOS[$file]=""
    for round in $(seq "$ROUNDS"); do
        read -r jx_rps errors bad cpu < <(measure "$JX_PORT" "$file" 64 "$JX_PID")
        printf '%-6s %-10s %-10s %6d %14s %8s %8s %12s\n' "$round" jxsock "$file" 64 "$jx_rps" "$errors" "$bad" "$cpu"
        read -r ng_rps errors bad cpu < <(measure "$NGINX_PORT" "$file" 64 "$NGINX_WORKER")
        printf '%-6s %-10s %-10s %6d %14s %8s %8s %12s\n' "$round" nginx "$file" 64 "$ng_rps" "$errors" "$bad" "$cpu"
        RATIOS[$file]+=" $(ratio "$jx_rps" "$ng_rps")"
    done
done
read -r rps errors bad cpu < <(measure "$JX_PORT" large.bin 1000 "$JX_PID")
printf '%-6s %-10s %-10s %6d %14s %8s %8s %12s\n' - jxsock large.bin 1000 "$rps" "$errors" "$bad" "$cpu"
read -r rps errors bad cpu < <(measure "$JX_PORT" small.txt 1000 "$JX_PID")
printf '%-6s %-10s %-10s %6d %14s %8s %8s %12s\n' - jxsock small.txt 1000 "$rps" "$errors" "$bad" "$cpu"
echo
for file in small.txt large.bin; do
    echo "ratio jxsock/nginx $file: $(median <<<"${RATIOS[$file]}") (median of${RATIOS[$file]})"
done
echo "socket errors at 1000 connections (jxsock): $errors"
for _ in $(seq 20); do
    a=$(rss_kb "$JX_PID"); sleep 0.25; b=$(rss_kb "$JX_PID"); [ "$a" = "$b" ] && break
done
echo "jxsock resident after the runs: $(mb "$(rss_kb "$JX_PID")") MB (idle at start: $(mb "$jx_idle") MB)"
# Still answering after the load.
if curl -s -f -o /dev/null --max-time 10 "http://127.0.0.1:$JX_PORT/small.txt"; then
    echo "jxsock still serving: yes"
else
    echo "jxsock still serving: NO"
    exit 1
fi

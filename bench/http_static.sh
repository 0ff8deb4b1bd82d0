#!/usr/bin/env bash
# Static-file throughput of jxsock's web server next to nginx with one
# worker: the same small (~1 KB) and 1 MB files, wrk with 64 connections
# against both, then 1,000 connections against jxsock to count socket
# errors.  Everything runs on the loopback and stops when the script ends.
#
#   bench/http_static.sh            builds build/ (Release) first
#   JX_BENCH_NO_BUILD=1 ...         uses the jxsock already in build/
#   JX_BENCH_SECONDS=10 ...         length of each wrk run
#   JX_BENCH_PORT_BASE=17000 ...    jxsock on base+80, nginx on base+90
#   JX_BENCH_THREADS=4 ...          wrk threads
#   JX_BENCH_KEEPALIVE=50 ...       requests per connection before the
#                                   server closes it, the same for both
#                                   (jxsock's keep-alive-max default)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${JX_BENCH_BUILD:-$ROOT/build}
SECONDS_PER_RUN=${JX_BENCH_SECONDS:-10}
BASE=${JX_BENCH_PORT_BASE:-17000}
THREADS=${JX_BENCH_THREADS:-4}
KEEPALIVE=${JX_BENCH_KEEPALIVE:-50}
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

# wrk run: prints "requests/s socket-errors non-2xx" of one run.
measure() {
    local port=$1 file=$2 conns=$3 out
    out=$(wrk -t "$THREADS" -c "$conns" -d "${SECONDS_PER_RUN}s" --timeout 10s \
        "http://127.0.0.1:$port/$file" 2>&1)
    echo "$out" >>"$WORK/wrk.log"
    local rps errors bad
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
    bad=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
    echo "${rps:-0} ${errors:-0} ${bad:-0}"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "both servers close a connection after $KEEPALIVE requests"
printf '%-10s %-10s %6s %14s %8s %8s\n' server file conns "requests/s" errors non-2xx
declare -A RPS
for file in small.txt large.bin; do
    for who in jxsock nginx; do
        port=$JX_PORT
        [ "$who" = nginx ] && port=$NGINX_PORT
        read -r rps errors bad < <(measure "$port" "$file" 64)
        RPS[$who:$file]=$rps
        printf '%-10s %-10s %6d %14s %8s %8s\n' "$who" "$file" 64 "$rps" "$errors" "$bad"
    done
done
read -r rps errors bad < <(measure "$JX_PORT" small.txt 1000)
printf '%-10s %-10s %6d %14s %8s %8s\n' jxsock small.txt 1000 "$rps" "$errors" "$bad"
echo
echo "ratio jxsock/nginx small.txt: $(ratio "${RPS[jxsock:small.txt]}" "${RPS[nginx:small.txt]}")"
echo "ratio jxsock/nginx large.bin: $(ratio "${RPS[jxsock:large.bin]}" "${RPS[nginx:large.bin]}")"
echo "socket errors at 1000 connections (jxsock): $errors"
# Still answering after the load.
if curl -s -f -o /dev/null --max-time 10 "http://127.0.0.1:$JX_PORT/small.txt"; then
    echo "jxsock still serving: yes"
else
    echo "jxsock still serving: NO"
    exit 1
fi

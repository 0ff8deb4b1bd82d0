#!/usr/bin/env bash
# Page build of the web framework: the demo application's table page of
# 1,000 rows with eight widgets each (text inputs, checkboxes, drop-downs
# of 100 entries), served by tests/e2e/hosts/web_host.  Measures with wrk
# on one connection the median time to build and serve the page, the
# median time of an AJAX timer reply on it, and nginx (one worker) serving
# the same page bytes saved from one reply, in rounds that alternate which
# goes first (median and spread of nginx's time over the page's), and the
# peak resident memory of web_host.
#
#   bench/page_build.sh            builds build-bench/ (Release) first
#   JX_BENCH_NO_BUILD=1 ...         uses the web_host already in build-bench/
#   JX_BENCH_SECONDS=10 ...         length of each wrk run
#   JX_BENCH_ROUNDS=5 ...           rounds of page and nginx, in turn first
#   JX_BENCH_CPU=0 ...              CPU both servers are pinned to (-1: none)
#   JX_BENCH_PORT_BASE=17100 ...    web_host on base+80, nginx on base+90
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${JX_BENCH_BUILD:-$ROOT/build-bench}
SECONDS_PER_RUN=${JX_BENCH_SECONDS:-10}
ROUNDS=${JX_BENCH_ROUNDS:-5}
# Both servers on one CPU, wrk on the others (-1: placed by the system).
CPU=${JX_BENCH_CPU:-$(($(nproc) >= 4 ? 0 : -1))}
PIN=() WRK_PIN=()
if ((CPU >= 0)); then
    PIN=(taskset -c "$CPU")
    WRK_PIN=(taskset -c "$(seq -s, 0 $(($(nproc) - 1)) | tr , '\n' | grep -vx "$CPU" | paste -sd,)")
fi
BASE=${JX_BENCH_PORT_BASE:-17100}
JX_PORT=$((BASE + 80))
NGINX_PORT=$((BASE + 90))

need() {
    local cmd=$1 pkg=$2
    command -v "$cmd" >/dev/null 2>&1 && return 0
    echo "page_build: installing $pkg"
    [ "$(id -u)" -eq 0 ] || { echo "page_build: $cmd missing and not root" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null; }
}
need wrk wrk
need nginx nginx-light
NGINX=$(command -v nginx)

if [ -z "${JX_BENCH_NO_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=ON >/dev/null
    cmake --build "$BUILD" -j4 --target web_host >/dev/null
fi
HOST=$BUILD/tests/e2e/hosts/web_host
[ -x "$HOST" ] || { echo "page_build: $HOST not built" >&2; exit 1; }

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for p in "$JX_PORT" "$NGINX_PORT"; do
    if port_taken "$p"; then
        echo "page_build: port $p is in use; set JX_BENCH_PORT_BASE" >&2
        exit 1
    fi
done

WORK=$(mktemp -d /tmp/jx-page-bench.XXXXXX)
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

chmod 755 "$WORK"
mkdir -p "$WORK/webpages" "$WORK/temp" "$WORK/nginx/root"
cp -r "$ROOT/web/lib" "$ROOT/web/images" "$WORK/webpages/"
# The demo value changes once an hour: timer replies find nothing new.
"${PIN[@]}" "$HOST" -b "$BASE" -r "$WORK/webpages" -w "$WORK" -t 360000 >"$WORK/host.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do port_taken "$JX_PORT" && break; sleep 0.1; done

URL="http://127.0.0.1:$JX_PORT/demo"
page=$(curl -s -d USER=demo -d PWD=secret "$URL")
SID=$(grep -o 'JXSID=[0-9]\{32\}' <<<"$page" | head -1)
COOKIE=$(grep -o 'name="post_cookie" value="[0-9]*"' <<<"$page" | grep -o '[0-9]\+')
curl -s -o "$WORK/nginx/root/page.html" -d "jump_page=bigtable&post_cookie=$COOKIE" "$URL?$SID"
grep -q '<title>Big table' "$WORK/nginx/root/page.html" || { echo "page_build: no table page" >&2; exit 1; }
# The bytes of a plain reload, as nginx will serve them.
curl -s -o "$WORK/nginx/root/page.html" "$URL?$SID"
BYTES=$(stat -c %s "$WORK/nginx/root/page.html")
WIDGETS=$(grep -o 'name="b[0-9]*_[0-9]"' "$WORK/nginx/root/page.html" | sort -u | wc -l)
chmod -R a+rX "$WORK/nginx"

cat >"$WORK/nginx/nginx.conf" <<EOF2
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    default_type text/html;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/nginx/root;
    }
}
EOF2
"${PIN[@]}" "$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >"$WORK/nginx.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do port_taken "$NGINX_PORT" && break; sleep 0.1; done

cat >"$WORK/ajax.lua" <<'EOF2'
wrk.method = "POST"
wrk.body = "ajax_o=timer&ajax_a=1"
wrk.headers["Content-Type"] = "application/iajax"
EOF2

# Median latency in milliseconds and requests of one wrk run on one connection.
median() {
    local out
    out=$("${WRK_PIN[@]}" wrk -t1 -c1 -d "${SECONDS_PER_RUN}s" --timeout 30s --latency "$@" 2>&1)
    echo "$out" >>"$WORK/wrk.log"
    awk '/^ +50%/ { v = $2; if (v ~ /us$/) { sub("us", "", v); v /= 1000 } else if (v ~ /ms$/) { sub("ms", "", v) }
                    else if (v ~ /s$/) { sub("s", "", v); v *= 1000 } printf "%.3f", v }' <<<"$out"
    printf ' '
    awk '/requests in/ { print $1 }' <<<"$out"
}

# Rounds that alternate which of the two goes first; each round's speed of
# the page build against nginx (nginx's median over the page's, 1 = as fast).
pages=() nginxs=() ratios=()
for round in $(seq "$ROUNDS"); do
    if ((round % 2)); then
        read -r page_ms page_n < <(median "$URL?$SID")
        read -r nginx_ms nginx_n < <(median "http://127.0.0.1:$NGINX_PORT/page.html")
    else
        read -r nginx_ms nginx_n < <(median "http://127.0.0.1:$NGINX_PORT/page.html")
        read -r page_ms page_n < <(median "$URL?$SID")
    fi
    pages+=("$page_ms") nginxs+=("$nginx_ms")
    ratios+=("$(awk -v a="$nginx_ms" -v b="$page_ms" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
    echo "round $round: page $page_ms ms ($page_n requests), nginx $nginx_ms ms ($nginx_n requests), speed ${ratios[-1]}"
done
read -r ajax_ms ajax_n < <(median -s "$WORK/ajax.lua" "$URL?$SID")
mid() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "page: $BYTES bytes, $WIDGETS bound widgets, $ROUNDS rounds of ${SECONDS_PER_RUN} s," \
    "$( ((CPU >= 0)) && echo "both servers on CPU $CPU" || echo "servers placed by the system")"
printf '%-34s %12s\n' measure "median ms"
printf '%-34s %12s\n' "build and serve the page" "$(mid "${pages[@]}")"
printf '%-34s %12s\n' "AJAX timer reply on the page" "$ajax_ms"
printf '%-34s %12s\n' "nginx serving the same bytes" "$(mid "${nginxs[@]}")"
echo "page build speed against nginx (nginx ms / page ms): median $(mid "${ratios[@]}")" \
    "[$(printf '%s\n' "${ratios[@]}" | sort -g | head -1) - $(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)]"
awk -v a="$ajax_ms" -v b="$(mid "${nginxs[@]}")" 'BEGIN { if (b > 0) printf "ratio AJAX reply / nginx: %.1f\n", a / b }'
curl -s -f -o /dev/null --max-time 30 "$URL?$SID" && echo "web_host still serving: yes"
awk '/^VmHWM:/ { printf "web_host peak resident: %.1f MB\n", $2 / 1024 } /^VmRSS:/ { printf "web_host resident now: %.1f MB\n", $2 / 1024 }' "/proc/${PIDS[0]}/status"

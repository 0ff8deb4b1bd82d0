#!/usr/bin/env bash
# FTP download throughput of jxsock next to vsftpd: one 1 GiB file fetched
# with curl (passive, binary) from each server on the loopback, three times
# each, in one run.  Prints every rate, the mean of each server and the
# ratio jxsock/vsftpd.  Both servers run in the foreground with their own
# configuration in a temporary directory and stop when the script ends.
#
#   bench/ftp_download.sh            builds build/ (Release) first
#   JX_BENCH_NO_BUILD=1 ...          uses the jxsock already in build/
#   JX_BENCH_PORT_BASE=17000 ...     jxsock on base+21 (data base+30...),
#                                    vsftpd on base+90 (data base+91...)
#   JX_BENCH_SIZE_MB=1024 ...        size of the file
#   JX_BENCH_RUNS=3 ...              fetches per server
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${JX_BENCH_BUILD:-$ROOT/build}
BASE=${JX_BENCH_PORT_BASE:-17000}
SIZE_MB=${JX_BENCH_SIZE_MB:-1024}
RUNS=${JX_BENCH_RUNS:-3}
JX_PORT=$((BASE + 21))
VS_PORT=$((BASE + 90))

need() {
    local cmd=$1 pkg=$2
    command -v "$cmd" >/dev/null 2>&1 && return 0
    echo "ftp_download: installing $pkg"
    [ "$(id -u)" -eq 0 ] || { echo "ftp_download: $cmd missing and not root" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null; }
}
need curl curl
PATH=$PATH:/usr/sbin
need vsftpd vsftpd
VSFTPD=$(command -v vsftpd)

if [ -z "${JX_BENCH_NO_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target jxsock lang >/dev/null
fi
JXSOCK=$BUILD/server/main/jxsock
[ -x "$JXSOCK" ] || { echo "ftp_download: $JXSOCK not built" >&2; exit 1; }

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for p in "$JX_PORT" "$((BASE + 80))" "$VS_PORT"; do
    if port_taken "$p"; then
        echo "ftp_download: port $p is in use; set JX_BENCH_PORT_BASE" >&2
        exit 1
    fi
done

WORK=$(mktemp -d /tmp/jx-ftp-bench.XXXXXX)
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
JX_DIR=$WORK/jxsock
FILES=$WORK/files
mkdir -p "$JX_DIR/var" "$JX_DIR/logs" "$JX_DIR/temp" "$JX_DIR/webpages" "$FILES" "$WORK/vsftpd/empty"
# The server stops without its language and help tables in its directory.
cp "$BUILD"/lang/*.lng "$BUILD"/lang/*.hlp "$JX_DIR"/
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$FILES/big.bin"
chmod -R a+rX "$FILES"
# The anonymous root of vsftpd must not be writable by its user.
chmod 555 "$FILES"

cat >"$JX_DIR/jxsock.cfg" <<EOF
[server]
    log-dir = "logs"
    temp-dir = "temp"
[security]
    filename = ""
[ftp]
    data-port = "30"
[jxsock]
    var-dir = "var"
    admin-password = ""
    ftp-dir = "$FILES"
EOF
cat >"$JX_DIR/ftpusers.aut" <<'EOF'
[bench]
    password = "bench-pass"
    access = "G"
EOF

cat >"$WORK/vsftpd/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VS_PORT
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$FILES
local_enable=NO
write_enable=NO
pasv_enable=YES
pasv_min_port=$((VS_PORT + 1))
pasv_max_port=$((VS_PORT + 9))
secure_chroot_dir=$WORK/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=NO
use_sendfile=YES
EOF

(cd "$JX_DIR" && exec "$JXSOCK" -m -b "$BASE" >"$WORK/jxsock.out" 2>&1) &
PIDS+=($!)
"$VSFTPD" "$WORK/vsftpd/vsftpd.conf" >"$WORK/vsftpd.out" 2>&1 &
PIDS+=($!)

wait_port() {
    for _ in $(seq 100); do
        port_taken "$1" && return 0
        sleep 0.1
    done
    echo "ftp_download: nothing listens on port $1" >&2
    cat "$WORK/jxsock.out" "$WORK/vsftpd.out" >&2
    exit 1
}
wait_port "$JX_PORT"
wait_port "$VS_PORT"

jx_url="ftp://127.0.0.1:$JX_PORT/big.bin"
vs_url="ftp://127.0.0.1:$VS_PORT/big.bin"
# Both must serve the same bytes before they are measured.
for who in jxsock vsftpd; do
    url=$jx_url user=(--user bench:bench-pass)
    [ "$who" = vsftpd ] && url=$vs_url user=(--user anonymous:)
    if ! curl -s -f --ftp-pasv "${user[@]}" -r 0-1048575 "$url" | cmp -s - <(head -c 1048576 "$FILES/big.bin"); then
        echo "ftp_download: $who does not serve big.bin correctly" >&2
        exit 1
    fi
done

# One fetch: bytes per second.
fetch() {
    local url=$1
    shift
    curl -s -f --ftp-pasv "$@" -o /dev/null -w '%{speed_download}\n' "$url"
}
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

printf '%-8s %4s %12s\n' server run "MB/s"
declare -A SUM=([jxsock]=0 [vsftpd]=0)
for run in $(seq "$RUNS"); do
    for who in jxsock vsftpd; do
        if [ "$who" = jxsock ]; then
            rate=$(fetch "$jx_url" --user bench:bench-pass)
        else
            rate=$(fetch "$vs_url" --user anonymous:)
        fi
        SUM[$who]=$(awk -v a="${SUM[$who]}" -v b="$rate" 'BEGIN { print a + b }')
        printf '%-8s %4d %12s\n' "$who" "$run" "$(mb "$rate")"
    done
done
jx_mean=$(awk -v s="${SUM[jxsock]}" -v n="$RUNS" 'BEGIN { print s / n }')
vs_mean=$(awk -v s="${SUM[vsftpd]}" -v n="$RUNS" 'BEGIN { print s / n }')
echo
echo "mean jxsock: $(mb "$jx_mean") MB/s"
echo "mean vsftpd: $(mb "$vs_mean") MB/s"
echo "ratio jxsock/vsftpd: $(awk -v a="$jx_mean" -v b="$vs_mean" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"

#!/usr/bin/env bash
# FTP transfers of jxsock next to vsftpd on the loopback, both logging every
# transfer to a file of their own:
#   download  one 1 GiB file fetched with curl (passive, binary)
#   upload    the same file stored with curl into an upload directory
#   small     200 files of 4 KB: one listing and 200 downloads on one
#             control connection (Python's ftplib)
# Each load runs RUNS times per server; the rounds alternate which server
# goes first.  Prints every figure, the median ratio jxsock/vsftpd of each
# load and its spread (lowest and highest).  Both servers run in the
# foreground with their own configuration in a temporary directory and
# stop when the script ends.
#
#   bench/ftp_download.sh            builds build/ (Release) first
#   JX_BENCH_NO_BUILD=1 ...          uses the jxsock already in build/
#   JX_BENCH_PORT_BASE=17000 ...     jxsock on base+21 (data base+30...),
#                                    vsftpd on base+90 (data base+91...)
#   JX_BENCH_SIZE_MB=1024 ...        size of the large file
#   JX_BENCH_RUNS=3 ...              rounds
#   JX_BENCH_LOADS="download upload small" ...   the loads to run
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${JX_BENCH_BUILD:-$ROOT/build}
BASE=${JX_BENCH_PORT_BASE:-17000}
SIZE_MB=${JX_BENCH_SIZE_MB:-1024}
RUNS=${JX_BENCH_RUNS:-3}
LOADS=${JX_BENCH_LOADS:-download upload small}
JX_PORT=$((BASE + 21))
VS_PORT=$((BASE + 90))
SMALL_FILES=200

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
mkdir -p "$JX_DIR/var" "$JX_DIR/logs" "$JX_DIR/temp" "$JX_DIR/webpages" "$FILES/incoming" "$FILES/small" \
    "$WORK/vsftpd/empty"
# The server stops without its language and help tables in its directory.
cp "$BUILD"/lang/*.lng "$BUILD"/lang/*.hlp "$JX_DIR"/
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$FILES/big.bin"
for i in $(seq -w 1 "$SMALL_FILES"); do
    head -c 4096 /dev/urandom >"$FILES/small/f$i.bin"
done
chmod -R a+rX "$FILES"
# The anonymous root of vsftpd must not be writable by its user; uploads go
# to a directory of their own.
chmod 555 "$FILES"
chmod 777 "$FILES/incoming"

cat >"$JX_DIR/jxsock.cfg" <<EOF
[server]
    log-dir = "logs"
    temp-dir = "temp"
[security]
    filename = ""
[ftp]
    data-port = "30"
[ftplog]
    enabled = "1"
    filename = "ftp.log"
[jxsock]
    var-dir = "var"
    admin-password = ""
    ftp-dir = "$FILES"
EOF
cat >"$JX_DIR/ftpusers.aut" <<'EOF'
[bench]
    password = "bench-pass"
    access = "*"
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
anon_upload_enable=YES
anon_umask=022
local_enable=NO
write_enable=YES
pasv_enable=YES
pasv_min_port=$((VS_PORT + 1))
pasv_max_port=$((VS_PORT + 9))
secure_chroot_dir=$WORK/vsftpd/empty
seccomp_sandbox=NO
xferlog_enable=YES
xferlog_std_format=YES
xferlog_file=$WORK/vsftpd/xfer.log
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

port_of() { [ "$1" = jxsock ] && echo "$JX_PORT" || echo "$VS_PORT"; }
user_of() { [ "$1" = jxsock ] && echo "bench:bench-pass" || echo "anonymous:"; }

# Both must serve the same bytes before they are measured.
for who in jxsock vsftpd; do
    url="ftp://127.0.0.1:$(port_of $who)/big.bin"
    if ! curl -s -f --ftp-pasv --user "$(user_of $who)" -r 0-1048575 "$url" | cmp -s - <(head -c 1048576 "$FILES/big.bin"); then
        echo "ftp_download: $who does not serve big.bin correctly" >&2
        exit 1
    fi
done

# One load against one server: a figure where higher is better (bytes per
# second, or rounds of the small files per second).
UPLOADS=0
run_load() {
    local load=$1 who=$2 port user
    port=$(port_of "$who")
    user=$(user_of "$who")
    case $load in
    download)
        curl -s -f --ftp-pasv --user "$user" -o /dev/null -w '%{speed_download}\n' \
            "ftp://127.0.0.1:$port/big.bin"
        ;;
    upload)
        UPLOADS=$((UPLOADS + 1))
        local name="incoming/up-$who-$UPLOADS.bin"
        # Each upload starts with no dirty pages of the one before: the
        # kernel's write-back would otherwise slow whoever comes next.
        sync
        curl -s -f --ftp-pasv --user "$user" -T "$FILES/big.bin" -o /dev/null -w '%{speed_upload}\n' \
            "ftp://127.0.0.1:$port/$name"
        cmp -s "$FILES/big.bin" "$FILES/$name" || { echo "ftp_download: $who stored a different file" >&2; exit 1; }
        rm -f "$FILES/$name"
        ;;
    small)
        python3 - "$port" "${user%%:*}" "${user#*:}" "$SMALL_FILES" <<'PY'
import ftplib, sys, time
port, user, password, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port, timeout=60)
ftp.login(user, password)
start = time.perf_counter()
names = sorted(n.rsplit("/", 1)[-1] for n in ftp.nlst("small"))
got = 0
for name in names:
    chunks = []
    ftp.retrbinary("RETR small/" + name, chunks.append)
    got += sum(len(c) for c in chunks)
elapsed = time.perf_counter() - start
ftp.quit()
if len(names) != count or got != count * 4096:
    sys.exit("small files: %d names, %d bytes" % (len(names), got))
print(1.0 / elapsed)
PY
        ;;
    esac
}

show() {
    local load=$1 value=$2
    case $load in
    small) awk -v v="$value" 'BEGIN { printf "%.2f s", 1 / v }' ;;
    *) awk -v b="$value" 'BEGIN { printf "%.1f MB/s", b / 1048576 }' ;;
    esac
}

declare -A FIG
printf '%-9s %-7s %4s %14s\n' load server run figure
for run in $(seq "$RUNS"); do
    order="jxsock vsftpd"
    [ $((run % 2)) -eq 0 ] && order="vsftpd jxsock"
    for load in $LOADS; do
        for who in $order; do
            value=$(run_load "$load" "$who")
            FIG[$load,$who,$run]=$value
            printf '%-9s %-7s %4d %14s\n' "$load" "$who" "$run" "$(show "$load" "$value")"
        done
    done
done

echo
printf '%-9s %14s %14s %7s %13s\n' load jxsock vsftpd ratio spread
for load in $LOADS; do
    jx=() vs=() ratios=()
    for run in $(seq "$RUNS"); do
        jx+=("${FIG[$load,jxsock,$run]}")
        vs+=("${FIG[$load,vsftpd,$run]}")
        ratios+=("$(awk -v a="${FIG[$load,jxsock,$run]}" -v b="${FIG[$load,vsftpd,$run]}" 'BEGIN { printf "%.4f", a / b }')")
    done
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
    high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
    printf '%-9s %14s %14s %7.2f %6.2f-%-6.2f\n' "$load" "$(show "$load" "$(median "${jx[@]}")")" \
        "$(show "$load" "$(median "${vs[@]}")")" "$(median "${ratios[@]}")" "$low" "$high"
done
echo "(transfer logs: jxsock $(wc -l <"$JX_DIR/logs/ftp.log" 2>/dev/null || echo 0) lines," \
    "vsftpd $(wc -l <"$WORK/vsftpd/xfer.log" 2>/dev/null || echo 0) lines)"

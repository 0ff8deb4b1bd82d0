#!/usr/bin/env python3
"""Reads a full configuration from pbxsim over the real link and compares
the time with the physical limit of the line.

Starts jxmedia, pbxsim playing a PBX with a large configuration store and
pacing its line at the speed that the link is switched to (--pace auto: the
speed of the protocol-2 switch's speed frame, 10 bits a byte, both
directions), and the test host pbx_host, which probes the link, switches it
and runs one read job (version request, listing, unlock).  The bytes of the
read job on the line (from pbxsim's frame log) divided by the line speed
are the limit; the report gives the job's time against it.  Run by hand:

    bench/pbx_read_bench.py [--build build] [--elements 6000] [--speed 115200]
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import benchports

MODEL = "KOLVAN_A"
READ_JOB = ('create num="3" job1="job_rvd 0 set_r" job2="job_set_r 0 local" '
            'job3="job_cfgpool 1 unlock local"')


def free_base():
    return benchports.free_base(benchports.SERVER_SERVICES + (50, 51))


def wait_port(port, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("port %d not listening" % port)


def job_bytes(log_lines):
    """Bytes on the line from the job's version request to its end."""
    total, counting = 0, False
    versions = 0
    for line in log_lines:
        if not (line.startswith("rx ") or line.startswith("tx ")):
            continue
        if line.startswith("rx ") and " op=20 " in line:
            versions += 1
            counting = versions == 2  # the first one is the probe's
        if counting:
            hexpart = line[3:].split(" ;")[0]
            total += len(hexpart.split())
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--elements", type=int, default=6000)
    ap.add_argument("--speed", type=int, default=115200)
    args = ap.parse_args()
    tools = {"media": "media/jxmedia/jxmedia", "sim": "tools/pbxsim/pbxsim", "host": "tests/e2e/hosts/pbx_host"}
    paths = {k: os.path.abspath(os.path.join(args.build, v)) for k, v in tools.items()}
    for p in paths.values():
        if not os.path.exists(p):
            raise SystemExit("missing %s (build it first)" % p)
    base = free_base()
    procs = []
    with tempfile.TemporaryDirectory(prefix="jx-bench-") as tmp:
        simlog = os.path.join(tmp, "pbxsim.frames")
        try:
            procs.append(subprocess.Popen([paths["media"], "-p", str(base)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, cwd=tmp))
            wait_port(base + 1)
            procs.append(subprocess.Popen([paths["sim"], "--tcp", str(base + 51), "--udp", str(base + 50), "--log",
                                           simlog, "--model", MODEL, "--fw", "43", "--generate",
                                           str(args.elements), "--pace", "auto"],
                                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd=tmp))
            wait_port(base + 51)
            device = "ethbridge,a,127.0.0.1/%d/%d" % (base + 51, base + 50)
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
            ini = os.path.join(tmp, "jxsock.ini")
            with open(ini, "w") as f:
                f.write("[device]\n    serialspeed = \"%d\"\n" % args.speed)
            host = subprocess.run([paths["host"], "-b", str(base), "-d", device, "-j", READ_JOB],
                                  capture_output=True, text=True, cwd=tmp, env=env, timeout=900)
        finally:
            for p in reversed(procs):
                p.terminate()
                p.wait()
        out = [l for l in host.stdout.splitlines() if l.startswith("host: job")]
        if not out:
            raise SystemExit("no job result:\n" + host.stdout[-3000:])
        fields = dict(w.split("=", 1) for w in out[0].split(" text=")[0].split()[3:])
        with open(simlog) as f:
            lines = f.read().splitlines()
        speeds = [int(l.split()[1]) for l in lines if l.startswith("speed ")]
        baud = speeds[-1] if speeds else 9600
        wire = job_bytes(lines)
        limit = wire * 10.0 / baud
        seconds = int(fields["ms"]) / 1000.0
        print("elements %s  state %s err %s" % (fields["progress"], fields["state"], fields["err"]))
        if fields["state"] != "5":
            print("the read failed; the last of the host's output and of the line:")
            print("\n".join(host.stdout.splitlines()[-25:]))
            print("\n".join(lines[-25:]))
        print("line %d baud  bytes on the line %d  limit %.2f s  measured %.2f s  ratio %.3f"
              % (baud, wire, limit, seconds, seconds / limit if limit else float("nan")))


if __name__ == "__main__":
    main()

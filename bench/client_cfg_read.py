#!/usr/bin/env python3
"""Times the client's configuration transfer (CfgManager::updateCfg: 526
tasks, one request in flight at a time) over loopback against 526 times
one measured round trip of the same server.

Starts jxmedia, pbxsim (with the client's small test configuration) and
jxsock, fills pool "local" by a read job, measures the round trip of a
single get_str on the "cfg" service (median of 500), then runs the client
test host's "cfg" mode several times and reports the median transfer time
from its login to the end of the batch.  Run by hand after a build:

    bench/client_cfg_read.py [--build build-test] [--runs 7]
"""

import argparse
import json
import os
import statistics
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

parser = argparse.ArgumentParser()
parser.add_argument("--build", default=os.path.join(HERE, "..", "build-test"))
parser.add_argument("--runs", type=int, default=7)
ARGS = parser.parse_args()
os.environ["JX_BUILD_DIR"] = os.path.abspath(ARGS.build)

import jxharness  # noqa: E402  (after the build directory is chosen)
import pbxstore  # noqa: E402
import test_pbx_config as pbx  # noqa: E402
from test_control import Client  # noqa: E402

jxharness.BUILD_DIR = os.environ["JX_BUILD_DIR"]


class Bench(jxharness.ProcessTestCase):
    start_all = pbx.PbxConfigTest.start_all
    run_job = pbx.PbxConfigTest.run_job

    def test_transfer_against_round_trips(self):
        self.base = self.port_base(services=(1, 10, 80, 81, pbx.SETUP_UDP, pbx.DATA_TCP))
        media = self.start([jxharness.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=media)
        store = os.path.join(self.workdir, "pbx.store")
        pbxstore.write_store(store)
        _, jobs = self.start_all("--fw", "43.1", "--store", store)
        final = self.run_job(jobs, pbx.READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)

        c = Client(self.base + 81)
        self.addCleanup(c.close)
        self.assertTrue(c.ask("cfgadmin:" + pbx.PASSWORD).startswith("ok "))
        trips = []
        for _ in range(500):
            t = time.perf_counter()
            c.ask('get_str pool="local" ogrp="15" ugrp="0" index="0"')
            trips.append(time.perf_counter() - t)
        rtt = statistics.median(trips)

        transfers = []
        for n in range(ARGS.runs):
            name = "client_host%d" % n
            proc = self.start([jxharness.binary("tests/e2e/hosts/client_host"), "cfg", "127.0.0.1",
                               str(self.base + 81), "admin", pbx.PASSWORD], name=name)
            progress = self.wait_event(name, "progress", proc=proc, timeout=60)
            self.assertEqual((progress["received"], progress["total"]), (526, 526))
            transfers.append(progress["elapsed_us"] / 1e6)
            proc.wait(timeout=10)
        transfer = statistics.median(transfers)
        bound = 526 * rtt
        print("\nclient_cfg_read: round trip %.1f us (median of 500)" % (rtt * 1e6))
        print("client_cfg_read: 526 reads %.1f ms (median of %d runs: %s)"
              % (transfer * 1e3, len(transfers), ", ".join("%.1f" % (t * 1e3) for t in transfers)))
        print("client_cfg_read: 526 x round trip %.1f ms; ratio %.2f" % (bound * 1e3, transfer / bound))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=1)

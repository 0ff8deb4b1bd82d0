"""An idle link to the PBX stays up: the server pings the PBX after 10 s
without sending and restarts the link after 30 s without receiving, so a
PBX that answers the pings keeps one link for as long as the server runs.
Five minutes of idle link, then a read job on the same link."""

import time

from test_pbx_config import READ_JOB, PbxFixture
from jxharness import main

IDLE_SECONDS = 300


class PbxIdleTest(PbxFixture):
    def test_idle_link_stays_up(self):
        sim, c = self.start_all("--fw", "43.1", "--generate", "50")
        with open(self.simlog) as f:
            connects = f.read().count("tcp connected")  # the speed switch reconnects once
        deadline = time.monotonic() + IDLE_SECONDS
        while time.monotonic() < deadline:
            out = self.output("jxsock")
            self.assertEqual(out.count("jxframer: device ready"), 1, out[-3000:])
            self.assertNotIn("PROT2_RECEIVE_TIMEOUT", out)
            c.ask('progress nr="0"')  # the control connection stays too
            time.sleep(5)
        with open(self.simlog) as f:
            log = f.read()
        self.assertEqual(log.count("tcp connected"), connects, log[-3000:])
        pings = [l for l in log.splitlines() if l.startswith("rx ") and " op=77 " in l]
        self.assertGreaterEqual(len(pings), IDLE_SECONDS // 10 - 3)
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertEqual(self.output("jxsock").count("jxframer: device ready"), 1)


if __name__ == "__main__":
    main()

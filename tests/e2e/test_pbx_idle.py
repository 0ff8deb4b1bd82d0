"""An idle link to the PBX stays up: the server pings the PBX after 10 s
without sending and restarts the link after 30 s without receiving, so a
PBX that answers the pings keeps one link for as long as the server runs.

The default run proves the rule with the spans shortened to 2 s and 10 s
(the server's "test:" settings): 40 s of idle link, a ping only after 2 s
without sending, then a read job on the same link.  The long run
(JX_E2E_REAL_TIMES=1) idles the link for five minutes at the real spans."""

import time

from test_pbx_config import READ_JOB, PbxFixture
from jxharness import REAL_TIMES, main

# Spans in seconds and the pings an idle run sees at least (the supervision
# ticks once a second, so a ping comes a span and up to two ticks after the
# last frame sent).
if REAL_TIMES:
    SEND_IDLE, RECEIVE_TIMEOUT, IDLE_SECONDS, MIN_PINGS = 10, 30, 300, 27
else:
    SEND_IDLE, RECEIVE_TIMEOUT, IDLE_SECONDS, MIN_PINGS = 2, 10, 40, 11


class PbxIdleTest(PbxFixture):
    more_config = "" if REAL_TIMES else (
        '[test]\n    link-send-idle = "%d"\n    link-receive-timeout = "%d"\n' % (SEND_IDLE, RECEIVE_TIMEOUT))

    def pings(self):
        with open(self.simlog) as f:
            return sum(1 for l in f if l.startswith("rx ") and " op=77 " in l)

    def test_idle_link_stays_up(self):
        sim, c = self.start_all("--fw", "43.1", "--generate", "50")
        with open(self.simlog) as f:
            connects = f.read().count("tcp connected")  # the speed switch reconnects once
        seen, ping_times = self.pings(), []
        deadline = time.monotonic() + IDLE_SECONDS
        next_check = 0
        while time.monotonic() < deadline:
            now = time.monotonic()
            if now >= next_check:
                out = self.output("jxsock")
                self.assertEqual(out.count("jxframer: device ready"), 1, out[-3000:])
                self.assertNotIn("PROT2_RECEIVE_TIMEOUT", out)
                c.ask('progress nr="0"')  # the control connection stays too
                next_check = now + 5
            pings = self.pings()
            ping_times += [now] * (pings - seen)
            seen = pings
            time.sleep(0.2)
        with open(self.simlog) as f:
            log = f.read()
        self.assertEqual(log.count("tcp connected"), connects, log[-3000:])
        self.assertGreaterEqual(len(ping_times), MIN_PINGS, log[-3000:])
        gaps = [b - a for a, b in zip(ping_times, ping_times[1:])]
        self.assertGreaterEqual(min(gaps), SEND_IDLE - 0.5, gaps)  # never before the span
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertEqual(self.output("jxsock").count("jxframer: device ready"), 1)


if __name__ == "__main__":
    main()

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

# Spans in seconds and the pings an idle run waits for (the supervision
# ticks once a second, so a ping comes a span and up to two ticks after the
# last frame sent: IDLE_SECONDS on a quiet machine, longer on a loaded one,
# many times the receive time-out either way).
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
        first = self.pings()
        started = time.monotonic()
        deadline = started + 10 * IDLE_SECONDS  # only against a link that never pings
        next_check = 0
        while self.pings() - first < MIN_PINGS:
            now = time.monotonic()
            self.assertLess(now, deadline, "%d pings" % (self.pings() - first))
            if now >= next_check:
                out = self.output("jxsock")
                self.assertEqual(out.count("jxframer: device ready"), 1, out[-3000:])
                self.assertNotIn("PROT2_RECEIVE_TIMEOUT", out)
                c.ask('progress nr="0"')  # the control connection stays too
                next_check = now + 5
            time.sleep(0.2)
        idle = time.monotonic() - started
        pings = self.pings() - first
        with open(self.simlog) as f:
            log = f.read()
        self.assertEqual(log.count("tcp connected"), connects, log[-3000:])
        # Never before the span: no more pings than spans in the time the
        # test watched (timed from before the first, which load only
        # lengthens), the one due at the start aside.
        self.assertLessEqual(pings, idle / SEND_IDLE + 1, "%d pings in %.1f s" % (pings, idle))
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertEqual(self.output("jxsock").count("jxframer: device ready"), 1)


if __name__ == "__main__":
    main()

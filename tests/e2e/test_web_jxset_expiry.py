"""An expired web session takes its configuration pool with it, and only
its own: two sessions of one user open "/jxset"; the first one's session
stops authenticating (its password variable is overwritten through the
control service), so the server's expiry sweep drops it after its idle
time, and with it the pool named by its id.  The sweep runs every 2 s
(the server's "test:session-sweep") instead of every 120 s, unless
JX_E2E_REAL_TIMES=1 (the long run)."""

import time

from jxharness import REAL_TIMES, main
from test_control import Client
from test_web_jxset import JxsetFixture
from webapps import ANNA_PW

SWEEP_SECONDS = 120 if REAL_TIMES else 2
# Idle time of a session without a valid user (30 s) plus one sweep period
# and some slack for a loaded machine.
EXPIRY_BOUND = 30 + SWEEP_SECONDS + 50


class WebJxsetExpiryTest(JxsetFixture):
    more_config = "" if REAL_TIMES else '[test]\n    session-sweep = "%d"\n' % SWEEP_SECONDS

    def test_expired_session_takes_only_its_pool(self):
        self.start_all("--fw", "43.1")
        gone = self.login("anna", ANNA_PW)
        kept = self.login("anna", ANNA_PW)
        for sid in (gone, kept):
            status, _ = self.curl("/jxset?JXSID=" + sid)
            self.assertEqual(status, 200)
            self.assertIn("pool not in valid state", self.pool_state(sid))

        ses, reply = Client.logged_in(self.base + 81, "sesanna:" + ANNA_PW)
        self.addCleanup(ses.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(ses.ask('set_var sid="%s" key="password" value="forgotten"' % gone), "ok")
        self.assertEqual(ses.ask('check sid="%s"' % gone), 'ok state="nouser" ')

        deadline = time.monotonic() + EXPIRY_BOUND
        while "pool not found" not in self.pool_state(gone):
            self.assertLess(time.monotonic(), deadline, "the expired session's pool is still there")
            # The other session stays in use, as a browser on its pages would.
            self.assertEqual(ses.ask('check sid="%s"' % kept), 'ok state="valid" ')
            time.sleep(0.5)
        self.assertEqual(ses.ask('check sid="%s"' % gone), 'ok state="invalid" ')
        self.assertIn("pool not in valid state", self.pool_state(kept))
        self.assertIn("expired session: %s" % gone, self.output("jxsock"))
        status, _ = self.curl("/jxset?JXSID=" + kept)
        self.assertEqual(status, 200)


if __name__ == "__main__":
    main()

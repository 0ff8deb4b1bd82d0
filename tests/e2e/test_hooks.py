"""The test hooks (a file the kernel keeps its turns in, ones the socket
agent and the log-in gate keep their counts in, the record of language
keys without a text, a pause in the middle of a write or before a
password's hash, the pid file of a start in the background) are obeyed
only by the daemon built for the tests (target jxsock-test,
server/main/test/jxsock): jxsock, which every build makes (`make run`, a
plain configure, `make test`), ignores them whatever its environment
holds, and does not even hold their names."""

import os

from jxharness import ProcessTestCase, binary, main
from webapps import JxsockWebMixin

HOOKS = (b"JX_TURN_HISTOGRAM", b"JX_MISSING_KEYS", b"JX_TEST_KNOWN_WRITE_PAUSE_MS", b"JX_TEST_PID_FILE",
         b"JX_SOCK_COUNTS", b"JX_LOGIN_COUNTS", b"JX_TEST_CHECK_PAUSE_MS")


class TestHooksTest(JxsockWebMixin, ProcessTestCase):
    def test_only_the_test_daemon_obeys_a_hook(self):
        for shipped in (True, False):
            with self.subTest(shipped=shipped):
                turns = os.path.join(self.workdir, "turns-%s" % shipped)
                self.start_jxsock(shipped=shipped, env={"JX_TURN_HISTOGRAM": turns})
                status, _ = self.curl("/login")
                self.assertEqual(status, 200)
                self.assertEqual(self.stop(self.proc), 0, self.output("jxsock"))
                if shipped:
                    self.assertFalse(os.path.exists(turns), "jxsock kept the turn histogram")
                else:
                    with open(turns, "rb") as f:
                        self.assertEqual(f.read(8), b"JXTURNS1")

    def test_the_shipped_daemon_holds_no_hook_name(self):
        # The daemon's link never takes the hooks' reader, in any build: the
        # names it would look up are not in the program at all.
        for shipped in (True, False):
            with self.subTest(shipped=shipped):
                with open(binary("server/main/jxsock", shipped=shipped), "rb") as f:
                    program = f.read()
                found = [name for name in HOOKS if name in program]
                self.assertEqual(found, [] if shipped else list(HOOKS))


if __name__ == "__main__":
    main()

"""The media program killed while the server manages it: jxsock starts it
again and brings the PBX link back, and its other services (the web pages
above all) keep answering all the while.  A media program that comes up
only after the link's first attempts is linked as soon as it answers, not
after the link's retry pause."""

import os
import signal
import threading
import time
import urllib.request

from jxharness import ProcessTestCase, binary, main
from mediatools import media_pid
from test_control import Client, attributes
from test_pbx_config import READ_JOB, PbxFixture

PASSWORD = "Pbx-Test-Pw1"  # the fixture's


class MediaRestartTest(PbxFixture):
    def setUp(self):
        # The server starts the media program itself, not the fixture.
        ProcessTestCase.setUp(self)
        self.base = self.port_base(services=(1, 10, 80, 81, 50, 51))

    def start_managed(self, media_dir=None, config=""):
        sim = self.start_sim("--fw", "43.1", "--generate", "300")
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n    admin-password = "%s"\n[security]\n    filename = ""\n'
                    % PASSWORD + config)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write('[path]\n    files = "files"\n[device]\n    interface = "ethbridge,a,127.0.0.1/%d/%d"\n'
                    % (self.base + 51, self.base + 50))
        media_dir = media_dir or os.path.dirname(binary("media/jxmedia/jxmedia"))
        self.proc = self.start([binary("server/main/jxsock"), "-S", "-b", str(self.base)],
                               env={"PATH": media_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")},
                               name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)
        self.wait_device_ready(1)
        self.addCleanup(self.kill_media_left)
        return sim

    def kill_media_left(self):
        pid = media_pid(self.base)
        if pid:
            os.kill(pid, signal.SIGKILL)

    def login_page_status(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/login" % (self.base + 80), timeout=5) as r:
                return r.status
        except OSError as e:
            return str(e)

    def test_killed_media_program_is_started_again_and_the_link_comes_back(self):
        self.start_managed()
        c, reply = Client.logged_in(self.base + 81, "jobadmin:" + PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(self.run_job(c, READ_JOB)["state"], "5", self.output("jxsock"))

        # A user on the web pages all the while.
        failures, stop = [], threading.Event()

        def browse():
            while not stop.is_set():
                status = self.login_page_status()
                if status != 200:
                    failures.append(status)
                stop.wait(0.2)

        browser = threading.Thread(target=browse)
        browser.start()
        try:
            first = media_pid(self.base)
            self.assertIsNotNone(first)
            os.kill(first, signal.SIGKILL)
            # Jobs that need the link fail (err 11) until it is back; then
            # a read succeeds again.
            deadline = time.monotonic() + 60
            while True:
                final = self.run_job(c, READ_JOB)
                if final["state"] == "5":
                    break
                self.assertEqual(final["state"], "4", final)
                self.assertLess(time.monotonic(), deadline, self.output("jxsock")[-3000:])
                time.sleep(0.5)
        finally:
            stop.set()
            browser.join()
        self.assertEqual(failures, [])
        self.assertIsNone(self.proc.poll())
        second = media_pid(self.base)
        self.assertNotIn(second, (None, first))
        out = self.output("jxsock")
        self.assertIn("jxmedia ended by signal 9; starting it again", out)
        self.assertIn("jxmedia started again (pid %d)" % second, out)
        # The restarted program is the server's: told to end with it.
        self.assertEqual(self.stop(self.proc, timeout=20), 0)
        self.assertTrue(wait_gone(second))

    def test_media_program_up_late_is_linked_as_soon_as_it_answers(self):
        # The media program listens only after the start has stopped
        # waiting for it (ten seconds) and the link's two attempts (one
        # second apart) have failed; the pause before the next attempt keeps
        # its real length.
        late = os.path.join(self.workdir, "late")
        os.makedirs(late)
        with open(os.path.join(late, "jxmedia"), "w") as f:
            f.write("#!/bin/sh\nsleep 13\nexec %s \"$@\"\n" % binary("media/jxmedia/jxmedia"))
        os.chmod(os.path.join(late, "jxmedia"), 0o755)
        pause = 10
        self.start_managed(late, '[test]\n    link-retry-cs = "%d"\n' % (pause * 100))
        out = self.output("jxsock")
        # The first attempt was refused: expected while the media program
        # starts, so only noted (the debug output is on), not reported.
        self.assertIn("jxmedia does not listen on its media link (port %d) yet; the link tries again until it does"
                      % (self.base + 1), out)
        self.assertIn("jxframer: media program not listening yet", out)
        self.assertNotIn("jxframer: could not open connection", out)
        # The media program's first answer (its keepalive link) ended the
        # pause: the link was opened from it, and so the device was ready.
        lines = out.splitlines()

        def first(text):
            return next((n for n, line in enumerate(lines) if text in line), len(lines))

        answered = first("jxframer: media program answers; opening the link without waiting")
        self.assertLess(answered, len(lines), out[-3000:])
        self.assertLess(answered, first("jxframer: device ready"), out[-3000:])
        c, reply = Client.logged_in(self.base + 81, "jobadmin:" + PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(self.run_job(c, READ_JOB)["state"], "5", out)


def wait_gone(pid, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.1)
    return False


if __name__ == "__main__":
    main()

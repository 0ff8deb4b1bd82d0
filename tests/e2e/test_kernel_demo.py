"""The demo kernel program: agents pass events, the server idles without
spinning, and SIGTERM shuts it down in order with exit status 0."""

import os
import signal
import time

import jxharness


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


class KernelDemoTest(jxharness.ProcessTestCase):
    def wait_output(self, text, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output("kernel_demo"):
                return
            time.sleep(0.05)
        self.fail("no %r in output:\n%s" % (text, self.output("kernel_demo")))

    def test_rally_idle_and_orderly_shutdown(self):
        proc = self.start([self.binary("server/kernel/kernel_demo")])
        self.wait_output("demo: 1000 round trips")

        ticks = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(proc.pid)
        time.sleep(3.0)
        used = cpu_ticks(proc.pid) - before
        self.assertLessEqual(used / ticks, 0.03, "idle demo used %d ticks in 3 s" % used)

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=10), 0)
        out = self.output("kernel_demo")
        self.assertRegex(out, r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: demo: started\n")
        self.assertIn(": -- terminated\n", out)

        with open(os.path.join(self.workdir, "demo.log")) as f:
            log = f.read()
        self.assertRegex(log, r"[ \d]\d/\d\d/\d\d [ \d]\d:\d\d:\d\d: demo: 1000 round trips\n")
        self.assertEqual(os.stat(os.path.join(self.workdir, "demo.log")).st_mode & 0o777, 0o600)


if __name__ == "__main__":
    jxharness.main()

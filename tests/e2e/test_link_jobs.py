"""The link control jobs end to end: jxsock (its framer created by the
start job from the device setting), a real jxmedia with the ethbridge
driver and pbxsim on loopback; jobs come in on the control server's "job"
service as a client sends them."""

import os
import re
import socket
import subprocess
import time

import jxharness
from mediatools import frame, wait_for
from test_control import Client, attributes

PASSWORD = "Link-Test-Pw1"
SETUP_UDP = 50  # service numbers of the simulated device server
DATA_TCP = 51

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
""" % PASSWORD

SETTINGS = """[device]
    interface = "%s"
[path]
    files = "files"
"""

MODEL = "KOLVAN_A"
GEN_JOB = ('create num="3" job1="job_connect 0 c" job2="job_gen 0 112 3 0a0b0c" '
           'job3="job_connect 1 d"')
GEN_DATA = b"\x03\x0a\x0b\x0c\x00"  # count, data, closing zero


class LinkJobsTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=jxharness.SERVICES + (SETUP_UDP, DATA_TCP))
        self.spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS % self.spec)
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)

    def start_sim(self):
        """A PBX that passes the link's probe and switch to protocol 2 and
        acknowledges every other frame."""
        self.simlog = os.path.join(self.workdir, "pbxsim.frames")
        self.sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                               "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", MODEL,
                               "--modules", "10,11", "--link-layer", "--ack"], name="pbxsim", stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=self.sim)

    def fault(self, name, count):
        """Faults start once the link is up, so that the probe passes."""
        self.sim.stdin.write(("fault %s %s\n" % (name, count)).encode())
        self.sim.stdin.flush()
        self.assertTrue(wait_for(lambda: "fault %s %s" % (name, count) in self.sim_lines(), timeout=10))

    def start_server(self, name="jxsock", ready=True):
        self.server_name = name
        self.server = self.start([self.binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)],
                                 name=name)
        self.wait_listening(self.base + 81, proc=self.server)
        self.client, reply = Client.logged_in(self.base + 81, "jobadmin:" + PASSWORD)
        self.addCleanup(self.client.close)
        self.assertTrue(reply.startswith("ok "), reply)
        if ready:
            self.assertTrue(wait_for(lambda: "jxframer: device ready" in self.output(name), timeout=60),
                            self.diagnostics())

    def create(self, line):
        reply = self.client.ask(line)
        self.assertTrue(reply.startswith("ok "), reply)
        return attributes(reply)["nr"]

    def wait_job(self, nr, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            reply = attributes(self.client.ask('progress nr="%s"' % nr))
            if reply["state"] in ("4", "5") or time.monotonic() > deadline:
                return reply
            time.sleep(0.05)

    def sim_lines(self):
        with open(self.simlog) as f:
            return f.read().splitlines()

    def received(self, opcode):
        return [l for l in self.sim_lines() if l.startswith("rx ") and (" op=%02x " % opcode) in l]

    def diagnostics(self):
        return self.output(getattr(self, "server_name", "jxsock"))[-4000:] + "\n--- pbxsim\n" + "\n".join(self.sim_lines()[-40:])

    def assert_gen_frames(self, lines):
        """Every logged frame is the job_gen frame, byte for byte, with a
        valid checksum and its own block number in both places."""
        for line in lines:
            m = re.match(r"rx (f0 03 02 ([0-9a-f]{2}) .*) ; op=70 val=01 blocks=(\w\w)/(\w\w) fcs=ok$", line)
            self.assertIsNotNone(m, line)
            block = int(m.group(2), 16)
            self.assertEqual(m.group(1), frame(block, 0x70, 1, GEN_DATA).hex(" "), line)
            self.assertEqual(m.group(3), m.group(4), line)

    def test_connect_send_disconnect(self):
        self.start_sim()
        self.start_server()
        # The framer of the start job, then quit and made again by a job.
        nr = self.create('create num="2" job1="job_framer_ctrl 0 quit local" '
                         'job2="job_framer_ctrl 0 create local %s"' % self.spec)
        final = self.wait_job(nr)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), str(final) + self.diagnostics())

        final = self.wait_job(self.create(GEN_JOB))
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), str(final) + self.diagnostics())
        sent = self.received(0x70)
        self.assertEqual(len(sent), 1, self.diagnostics())
        self.assert_gen_frames(sent)

        # Device texts that name no known driver, or a serial "device" that
        # is a plain file, never reach the media process.
        for spec in ("bogus,a,127.0.0.1/1/2", "serial,p,/etc/passwd"):
            final = self.wait_job(self.create('create num="1" job1="job_framer_ctrl 0 create other %s"' % spec))
            self.assertEqual((final["state"], final["err_code"]), ("4", "9"), spec)
        self.assertNotIn("bogus", self.output("jxmedia"))
        self.assertNotIn("/etc/passwd", self.output("jxmedia"))

    def test_every_checksum_corrupted(self):
        self.start_sim()
        self.start_server()
        self.fault("corrupt", "all")
        final = self.wait_job(self.create(GEN_JOB), timeout=90)
        # The framer's time-out after its repeats; the disconnect still ran.
        self.assertEqual((final["state"], final["err_code"]), ("4", "2"), str(final) + self.diagnostics())
        self.assertEqual(len(self.received(0x70)), 1, self.diagnostics())
        self.assertEqual(len(self.received(0x02)), 49, self.diagnostics())

    def test_withheld_answers_repeat_the_frame(self):
        self.start_sim()
        self.start_server()
        self.fault("withhold", "2")
        final = self.wait_job(self.create(GEN_JOB))
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), str(final) + self.diagnostics())
        sent = self.received(0x70)
        self.assertEqual(len(sent), 3, self.diagnostics())
        self.assertEqual(len(set(sent)), 1, "repeats differ:\n" + "\n".join(sent))
        self.assert_gen_frames(sent)

    def test_server_restarts_while_the_media_program_runs_on(self):
        # The media program outlives each server.  Until it has closed the
        # old server's device, the device server takes no other connection:
        # the new server's device opens, and is lost while the link's probe
        # waits for its first answer.  The test holds the one connection
        # the device server takes, in place of the old device, until that
        # has happened.  The start job ends all the same (the link not
        # ready yet), and a job after it runs once the link is up.
        self.start_sim()
        self.start_server()
        for round in range(1, 4):
            mark = len(self.sim_lines())
            since = lambda: self.sim_lines()[mark:]
            self.stop(self.server)
            self.client.close()
            self.assertTrue(wait_for(lambda: "tcp closed" in since(), timeout=20), self.diagnostics())
            held = socket.create_connection(("127.0.0.1", self.base + DATA_TCP))
            self.addCleanup(held.close)
            self.assertTrue(wait_for(lambda: "tcp connected" in since(), timeout=20))
            name = "jxsock%d" % round
            self.start_server(name, ready=False)
            self.assertTrue(wait_for(lambda: "tcp refused" in since(), timeout=60), self.diagnostics())
            held.close()
            self.assertTrue(wait_for(lambda: "jxframer: device ready" in self.output(name), timeout=60),
                            self.diagnostics())
            start = self.wait_job(0)
            self.assertIn(start["state"], ("4", "5"), "round %d: %s\n%s" % (round, start, self.diagnostics()))
            final = self.wait_job(self.create(GEN_JOB))
            self.assertEqual((final["state"], final["err_code"]), ("5", "0"),
                             "round %d: %s\n%s" % (round, final, self.diagnostics()))

    def test_killing_the_media_process_fails_the_step(self):
        self.start_sim()
        self.start_server()
        self.fault("withhold", "all")
        nr = self.create(GEN_JOB)
        self.assertTrue(wait_for(lambda: self.received(0x70), timeout=30), self.diagnostics())
        repeats = self.output("jxsock").count("jxframer: timeout repeat")
        self.media.kill()
        final = self.wait_job(nr, timeout=10)
        self.assertEqual((final["state"], final["err_code"]), ("4", "11"), str(final) + self.diagnostics())
        # The step failed by the lost link, not after the answer time-out
        # (3 s) and its repeats: no repeat was started after the kill.
        self.assertEqual(self.output("jxsock").count("jxframer: timeout repeat"), repeats, self.diagnostics())


if __name__ == "__main__":
    jxharness.main()

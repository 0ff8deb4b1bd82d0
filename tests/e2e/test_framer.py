"""The framer end to end: framer_host (kernel and framer agent) opens the
link through a real jxmedia with the ethbridge driver to pbxsim on
loopback, sends one frame and reports the result.  pbxsim gives the PBX's
link-level answers and injects the faults."""

import os
import re
import subprocess
import time

import jxharness
from mediatools import frame, wait_for

SETUP_UDP = 50  # service numbers of the simulated device server
DATA_TCP = 51


class FramerTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=(1, 10, SETUP_UDP, DATA_TCP))
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)

    def start_sim(self, *faults):
        self.simlog = os.path.join(self.workdir, "pbxsim.frames")
        sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--link-layer", "--ack"]
                         + list(faults), name="pbxsim", stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        return sim

    def sim_lines(self):
        with open(self.simlog) as f:
            return f.read().splitlines()

    def received(self, opcode):
        """The frames pbxsim received with that opcode, as logged."""
        return [l for l in self.sim_lines() if l.startswith("rx ") and (" op=%02x " % opcode) in l]

    def run_host(self, opcode, data=b"", timeout=60):
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        argv = [self.binary("tests/e2e/hosts/framer_host"), "-b", str(self.base), "-d", spec, "-o", str(opcode)]
        if data:
            argv += ["-x", data.hex()]
        self.host = self.start(argv, name="host")
        try:
            self.host.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("framer_host did not end:\n" + self.output("host"))
        return self.results()

    def results(self):
        return [l[len("host: "):] for l in self.output("host").splitlines() if l.startswith("host: ")]

    def test_frame_goes_out_with_block_number_and_checksum(self):
        self.start_sim()
        results = self.run_host(112, b"\x0a\x0b\x0c")
        self.assertEqual(results, ["ready", "sent", "FRAMER_READ_OK op=70 val=01 data="], self.output("host"))
        self.assertEqual(self.host.returncode, 0)
        # The first frame after the link opened carries block number 20.
        expected = frame(0x14, 0x70, 1, b"\x0a\x0b\x0c")
        self.assertEqual(self.received(0x70),
                         ["rx %s ; op=70 val=01 blocks=14/14 fcs=ok" % expected.hex(" ")])

    def test_faults_and_repeats(self):
        cases = [
            # name, pbxsim options, result, frames of the request pbxsim saw
            ("every checksum corrupted", ["--corrupt", "all"], "FRAMER_TIMEOUT", 1),
            ("first answer with a wrong block number", ["--wrong-block", "1"], "FRAMER_READ_OK op=70 val=01 data=", 2),
            ("answers split across reads", ["--split", "2"], "FRAMER_READ_OK op=70 val=01 data=", 1),
            ("first checksum corrupted", ["--corrupt", "1"], "FRAMER_READ_OK op=70 val=01 data=", 1),
        ]
        for name, options, result, frames in cases:
            with self.subTest(name):
                sim = self.start_sim(*options)
                results = self.run_host(112, b"\x01")
                self.assertEqual(results[-1], result, self.output("host"))
                sent = self.received(0x70)
                self.assertEqual(len(sent), frames, "\n".join(self.sim_lines()))
                self.assertEqual(len(set(l.split(" ; ")[0] for l in sent)), 1, "repeats differ")
                if name == "every checksum corrupted":
                    # The framer asked 49 times for the answer again, then gave up.
                    self.assertEqual(len(self.received(0x02)), 49)
                    self.assertIn("jxframer: fcs/blocknum repeat 49", self.output("host"))
                self.stop(sim)
                self.stop(self.host)

    def test_withheld_answers_repeat_the_frame_with_its_block_number(self):
        self.start_sim("--withhold", "2")
        start = time.monotonic()
        results = self.run_host(112, b"\x01")
        self.assertEqual(results[-1], "FRAMER_READ_OK op=70 val=01 data=", self.output("host"))
        sent = self.received(0x70)
        self.assertEqual(len(sent), 3, "\n".join(self.sim_lines()))
        expected = frame(0x14, 0x70, 1, b"\x01")
        for line in sent:
            self.assertEqual(line, "rx %s ; op=70 val=01 blocks=14/14 fcs=ok" % expected.hex(" "))
        # Two answer time-outs of 3 seconds each.
        self.assertGreater(time.monotonic() - start, 5.5)
        self.assertEqual(len(re.findall(r"jxframer: timeout repeat \d", self.output("host"))), 2)

    def test_killing_the_media_process_fails_the_waiting_request(self):
        self.start_sim("--withhold", "all")
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        host = self.start([self.binary("tests/e2e/hosts/framer_host"), "-b", str(self.base), "-d", spec,
                           "-o", "112"], name="host")
        self.assertTrue(wait_for(lambda: self.received(0x70), timeout=30), self.output("host"))
        repeats = self.output("host").count("jxframer: timeout repeat")
        self.media.kill()
        host.wait(timeout=10)
        # Failed by the lost link, not after the answer time-out (3 s) and
        # its repeats: no repeat was started after the kill.
        self.assertEqual(self.output("host").count("jxframer: timeout repeat"), repeats, self.output("host"))
        self.assertEqual(self.results()[-1], "FRAMER_DEVICE_NOT_READY", self.output("host"))
        self.assertEqual(host.returncode, 1)


if __name__ == "__main__":
    jxharness.main()

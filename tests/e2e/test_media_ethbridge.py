"""jxmedia with the ethbridge driver against pbxsim as the device server:
the UDP setup exchange, frames relayed over TCP, speed changes, a lost
data connection and broken setup records."""

import os
import subprocess
import time

import jxharness
from mediatools import MediaLink, cpu_share, frame, reply, wait_for

SETUP_UDP = 50  # service numbers of the simulated device server
DATA_TCP = 51


class MediaEthbridgeTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=(1, 10, SETUP_UDP, DATA_TCP))
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)
        self.sims = 0

    def start_sim(self, *extra, rules=""):
        self.sims += 1
        name = "pbxsim%d" % self.sims
        script = os.path.join(self.workdir, name + ".rules")
        with open(script, "w") as f:
            f.write(rules)
        self.simlog = os.path.join(self.workdir, name + ".frames")
        sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--script", script]
                         + list(extra), name=name, stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        return sim

    def sim_lines(self):
        with open(self.simlog) as f:
            return f.read().splitlines()

    def wait_line(self, text, timeout=10):
        ok = wait_for(lambda: any(text in l for l in self.sim_lines()), timeout)
        self.assertTrue(ok, "pbxsim never logged %r:\n%s" % (text, "\n".join(self.sim_lines())))

    def command(self, sim, line):
        sim.stdin.write(line.encode() + b"\n")
        sim.stdin.flush()

    def spec(self):
        return b"ethbridge,a,127.0.0.1/%d/%d:" % (self.base + DATA_TCP, self.base + SETUP_UDP)

    def open_link(self):
        link = MediaLink(self.base + 1, timeout=30)
        self.addCleanup(link.close)
        link.send(b"I" + self.spec())
        self.assertEqual(link.message(timeout=20), reply("O"))
        return link

    def test_setup_exchange_and_frames_both_ways(self):
        sim = self.start_sim(rules="# the version request gets its answer\n"
                                   "on 20 reply 20 01 4142\n"
                                   "on 23 01 00 raw 03 02 15 00 15 0d\n")
        link = self.open_link()
        lines = self.sim_lines()
        self.assertIn("udp-rx 00 00 00 f8", lines)
        self.assertIn("setup speed code 2 high 4", lines)
        self.assertIn("tcp connected", lines)

        request = frame(0x14, 0x20, 1, b"\x00\x02")
        link.send(b"W" + request)
        answer = frame(0x14, 0x20, 1, b"AB", lead=False)
        self.assertEqual(link.data_until(answer), answer)
        self.wait_line("rx " + request.hex(" ") + " ; op=20 val=01 blocks=14/14 fcs=ok")
        self.wait_line("tx " + answer.hex(" "))

        # A frame with a bad checksum is logged as such and not answered.
        bad = bytearray(frame(0x15, 0x20, 1, b"\x00"))
        bad[4] ^= 0xFF
        link.send(b"W" + bytes(bad))
        self.wait_line("fcs=bad")

        # Unsolicited frames from the PBX side (a CTI message).
        self.command(sim, "send 72 01 0d0c41")
        cti = frame(0xDE, 0x72, 1, b"\x0d\x0c\x41", lead=False)
        self.assertEqual(link.data_until(cti), cti)

    def test_speed_change_rewrites_the_setup_and_reconnects(self):
        sim = self.start_sim(rules="on 77 reply 77 01 0000\n")
        link = self.open_link()
        self.wait_line("tcp connected")
        connects = self.sim_lines().count("tcp connected")
        link.send(b"P57600")
        self.assertEqual(link.message(timeout=20), reply("O"))
        self.wait_line("setup speed code 9 high 4")
        # A loaded machine may need a second connect attempt; what matters is
        # that the data connection was opened again after the new setup.
        self.assertTrue(wait_for(lambda: self.sim_lines().count("tcp connected") > connects, 10),
                        "\n".join(self.sim_lines()))
        ping = frame(0xDE, 0x77, 1, b"\x00\x00")
        link.send(b"W" + ping)
        self.assertEqual(link.data_until(ping[1:]), ping[1:])

    def test_closed_data_connection_is_reported_as_lost(self):
        sim = self.start_sim()
        link = self.open_link()
        self.command(sim, "close")
        self.assertTrue(link.closed(timeout=60))
        # The terminal says what happened and that the link comes back.
        self.assertTrue(wait_for(lambda: "PBX link lost" in self.output("jxmedia"), 30), self.output("jxmedia"))
        self.assertIn("the server opens the link again, retrying every 10 s", self.output("jxmedia"))
        self.assertNotIn("fatal error", self.output("jxmedia"))
        # It sleeps rather than spin on the dead descriptor.
        share = cpu_share(self.media.pid)
        self.assertLess(share, 0.2, "the media program used %.0f %% of a spinning process's CPU" % (share * 100))
        # The device server can be used again by a new connection.
        self.open_link()

    def test_broken_setup_records_fail_the_open(self):
        cases = [
            ("123 bytes", ["--setup-size", "123"], "setup record size mismatch 123 should be 124"),
            ("125 bytes", ["--setup-size", "125"], "setup record size mismatch 125 should be 124"),
            ("wrong kind", ["--setup-kind", "f7"], "ethbridge: invalid setup record"),
        ]
        for name, options, logged in cases:
            with self.subTest(name):
                sim = self.start_sim(*options)
                link = MediaLink(self.base + 1)
                try:
                    link.send(b"I" + self.spec())
                    self.assertEqual(link.message(timeout=10), reply("E", 5))
                    # Passive: the same failure comes with "C".
                    link.send(b"Iethbridge,p," + self.spec().split(b",", 2)[2])
                    self.assertEqual(link.message(), reply("O"))
                    link.send(b"C")
                    self.assertEqual(link.message(timeout=10), reply("E", 7))
                finally:
                    link.close()
                self.assertIn(logged, self.output("jxmedia"))
                self.stop(sim)

    def test_silent_device_server_times_out(self):
        self.start_sim("--setup-silent")
        link = MediaLink(self.base + 1)
        self.addCleanup(link.close)
        start = time.monotonic()
        link.send(b"I" + self.spec())
        self.assertEqual(link.message(timeout=60), reply("E", 5))
        self.assertGreater(time.monotonic() - start, 4.5)
        self.assertIn("ethbridge: setup record timeout", self.output("jxmedia"))


if __name__ == "__main__":
    jxharness.main()

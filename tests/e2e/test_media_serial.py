"""jxmedia with the serial driver over a pty pair: commands, data, errors,
shutdown and the addresses it listens on."""

import os
import socket
import time

import jxharness
from mediatools import MediaLink, PtyPair, cpu_share, frame, read_fd_until, reply, wait_for


class MediaSerialTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=(1, 10))
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p%d" % self.base], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)
        self.wait_listening(self.base + 10, proc=self.media)

    def pty(self):
        p = PtyPair()
        self.addCleanup(p.close)
        self.pair = p
        return p.device, p.master

    def link(self):
        link = MediaLink(self.base + 1)
        self.addCleanup(link.close)
        return link

    def test_listens_on_loopback_only(self):
        ports = jxharness.listening_ports(self.media.pid)
        self.assertEqual(sorted(ports), [("127.0.0.1", self.base + 1), ("127.0.0.1", self.base + 10)])

    def test_bytes_pass_both_ways(self):
        device, fd = self.pty()
        link = self.link()
        link.send(b"Iserial,a," + device.encode() + b":")
        self.assertEqual(link.message(), reply("O"))

        ping = frame(0xDE, 0x77, 1, b"\x00\x00")
        link.send(b"W" + ping)
        self.assertEqual(read_fd_until(fd, ping), ping)

        answer = frame(0x14, 0x20, 1, b"\x02\x03 version", lead=False)
        os.write(fd, answer)
        self.assertEqual(link.data_until(answer), answer)

        link.send(b"P19200")
        self.assertEqual(link.message(), reply("O"))
        link.send(b"U")
        self.assertEqual(link.message(), reply("O"))
        # Without a device, a write is refused.
        link.send(b"W" + ping)
        self.assertEqual(link.message(), reply("E", 4))

    def test_dumps_only_with_the_debug_switch_and_never_raw_bytes(self):
        data = b"\x1b[2J\x9b\xff ok"
        for switch in ([], ["-d"], ["-S"]):
            with self.subTest(switch=switch):
                self.stop(self.media)
                name = "jxmedia" + "".join(switch)
                self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p%d" % self.base] + switch,
                                        name=name)
                self.wait_listening(self.base + 1, proc=self.media)
                device, fd = self.pty()
                link = self.link()
                link.send(b"Iserial,a," + device.encode() + b":")
                self.assertEqual(link.message(), reply("O"))
                link.send(b"W" + data)
                self.assertEqual(read_fd_until(fd, data), data)
                os.write(fd, data)
                self.assertEqual(link.data_until(data), data)
                link.send(b"U")
                self.assertEqual(link.message(), reply("O"))
                with open(os.path.join(self.workdir, name + ".log"), "rb") as f:
                    out = f.read()
                self.assertTrue(all(32 <= b < 127 or b == 10 for b in out), out)
                # The trace of every command only with -S: a console without
                # it stays quiet while the link runs.
                self.assertEqual(b"comm_master" in out, switch == ["-S"], out)
                if switch == ["-S"]:
                    self.assertIn(b"W length", out)
                if switch == ["-d"]:
                    self.assertIn(b"1b 5b 32 4a 9b ff 20 6f 6b", out)
                    self.assertIn(b"\n.[2J.. ok\n", out)
                    self.assertIn(b"[r]", out)
                else:
                    self.assertNotIn(b"[x]", out)
                    self.assertNotIn(b"[r]", out)
                    self.assertNotIn(b"9b ff", out)

    def test_passive_device_opens_on_connect(self):
        device, fd = self.pty()
        link = self.link()
        link.send(b"Iserial,p," + device.encode() + b":fc")
        self.assertEqual(link.message(), reply("O"))
        link.send(b"Wxx")  # not open before "C"
        self.assertEqual(link.message(), reply("E", 10))
        link.send(b"C")
        self.assertEqual(link.message(), reply("C"))
        link.send(b"Whello")
        self.assertEqual(read_fd_until(fd, b"hello"), b"hello")
        link.send(b"D")
        self.assertEqual(link.message(), reply("D"))
        link.send(b"Wxx")
        self.assertEqual(link.message(), reply("E", 10))

    def test_error_codes(self):
        cases = [
            ("before init", [b"Wab", b"P9600", b"C", b"D", b"U"], [reply("E", 4)] * 5),
            ("no comma", [b"Iserial"], [reply("E", 3)]),
            ("unknown driver", [b"Icapi_b,p,9997:"], [reply("E", 2)]),
            ("missing active port", [b"Iserial,a,/nonexistent/tty:"], [reply("E", 5)]),
            ("missing passive port", [b"Iserial,p,/nonexistent/tty:", b"C", b"Iserial,a,x:"],
             [reply("O"), reply("E", 7), reply("E", 0)]),
            ("unknown letter ignored", [b"Xyz", b"U"], [reply("E", 4)]),
        ]
        for name, commands, replies in cases:
            with self.subTest(name):
                link = MediaLink(self.base + 1)
                try:
                    for c in commands:
                        link.send(c)
                    for want in replies:
                        self.assertEqual(link.message(), want)
                finally:
                    link.close()

    def test_message_lengths(self):
        device, fd = self.pty()
        link = self.link()
        link.send(b"Iserial,a," + device.encode() + b":")
        self.assertEqual(link.message(), reply("O"))
        data = bytes(range(256)) + bytes(range(255))  # 511 bytes: payload 512
        link.send(b"W" + data)
        self.assertEqual(read_fd_until(fd, data), data)

        link.send_raw(b"\x02\x01" + b"W" * 513)
        self.assertEqual(link.message(), reply("E", 9))
        self.assertTrue(link.closed())
        # The process goes on and the port can be opened again.
        again = self.link()
        again.send(b"Iserial,a," + device.encode() + b":")
        self.assertEqual(again.message(), reply("O"))
        self.assertIsNone(self.media.poll())

    def test_lost_port_ends_the_connection(self):
        device, fd = self.pty()
        link = self.link()
        link.send(b"Iserial,a," + device.encode() + b":")
        self.assertEqual(link.message(), reply("O"))
        self.pair.close()
        self.assertTrue(link.closed(timeout=60))
        # It sleeps rather than spin on the dead descriptor.
        share = cpu_share(self.media.pid)
        self.assertLess(share, 0.2, "the media program used %.0f %% of a spinning process's CPU" % (share * 100))

    def test_pbxsim_on_a_pty_answers_frames(self):
        rules = os.path.join(self.workdir, "pty.rules")
        with open(rules, "w") as f:
            f.write("on 20 reply 20 01 4142\n")
        frames = os.path.join(self.workdir, "pty.frames")
        sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--pty", "--log", frames, "--script", rules],
                         name="pbxsim")
        self.assertTrue(wait_for(lambda: "pty " in self.output("pbxsim")), self.output("pbxsim"))
        device = self.output("pbxsim").split("pty ", 1)[1].split()[0]
        link = self.link()
        link.send(b"Iserial,a," + device.encode() + b":")
        self.assertEqual(link.message(), reply("O"))
        request = frame(0x16, 0x20, 1, b"\x0d")
        link.send(b"W" + request)
        answer = frame(0x16, 0x20, 1, b"AB", lead=False)
        self.assertEqual(link.data_until(answer), answer)
        with open(frames) as f:
            log = f.read()
        self.assertIn("rx " + request.hex(" ") + " ; op=20 val=01 blocks=16/16 fcs=ok", log)
        self.assertEqual(self.stop(sim), 0)

    def test_shutdown_on_keepalive(self):
        device, fd = self.pty()
        link = self.link()
        link.send(b"Iserial,a," + device.encode() + b":")
        self.assertEqual(link.message(), reply("O"))
        with socket.create_connection(("127.0.0.1", self.base + 10)) as ka:
            ka.sendall(b"shut")
            time.sleep(0.2)
            ka.sendall(b"down")
            self.assertTrue(link.closed(timeout=60))
            self.assertEqual(self.media.wait(timeout=10), 0)
        out = self.output("jxmedia")
        self.assertIn("serial: module left", out)
        self.assertTrue(jxharness.port_free(self.base + 1))


if __name__ == "__main__":
    jxharness.main()

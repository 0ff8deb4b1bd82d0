"""The transfer agent over loopback: a kernel program sends a file to, or
receives one from, a real TCP client through the transfer, socket and timer
agents.  Whole files arrive byte-identical, byte ranges exactly, text mode
converts line ends both ways, a receive with a maximum stores that many
bytes and reports the cut, and a bandwidth pipe paces a transfer."""

import os
import socket
import time

import jxharness

MB = 1024 * 1024


class KernelTransferTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.port = self.port_base(services=(0,))

    def path(self, name):
        return os.path.join(self.workdir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def transfer(self, *args):
        """Starts the program and connects to it as its one client."""
        self.proc = self.start([self.binary("server/kernel/transfer_demo"), str(self.port)] + list(args))
        deadline = time.monotonic() + 20
        while True:
            if self.proc.poll() is not None:
                self.fail("transfer_demo ended early:\n" + self.output("transfer_demo"))
            try:
                return socket.create_connection(("127.0.0.1", self.port), timeout=30)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def receive_all(self, sock):
        chunks = []
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)

    def reply(self):
        """The program's reply line; the program has ended with status 0."""
        self.assertEqual(self.proc.wait(timeout=120), 0, self.output("transfer_demo"))
        lines = [l for l in self.output("transfer_demo").splitlines() if l.startswith("TRAN_")]
        self.assertEqual(len(lines), 1, self.output("transfer_demo"))
        return lines[0]

    def put(self, *args):
        with self.transfer("put", *args) as s:
            data = self.receive_all(s)
        return data, self.reply()

    def get(self, data, *args):
        with self.transfer("get", *args) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            s.settimeout(120)
            self.assertEqual(s.recv(1), b"")  # closed after the reply
        return self.reply()

    def test_whole_file_arrives_byte_identical(self):
        data = os.urandom(MB)
        self.write("f", data)
        got, reply = self.put(self.path("f"))
        self.assertEqual(got, data)
        self.assertEqual(reply, "TRAN_PUTF_OK %d" % MB)

        reply = self.get(data, self.path("in"))
        self.assertEqual(reply, "TRAN_GETF_OK %d" % MB)
        self.assertEqual(self.read("in"), data)

    def test_byte_range_arrives_exactly(self):
        data = os.urandom(100000)
        self.write("f", data)
        for start, end in ((1000, 1999), (0, 0), (99990, 200000)):
            with self.subTest(start=start, end=end):
                got, reply = self.put(self.path("f"), "-s", str(start), "-e", str(end))
                self.assertEqual(got, data[start:end + 1])
                self.assertEqual(reply, "TRAN_PUTF_OK %d" % len(data[start:end + 1]))

    def test_text_mode_converts_line_ends_both_ways(self):
        text = b"first line\nsecond\r\n\x1athird\x00with a NUL\n" * 5000
        self.write("t", text)
        got, reply = self.put(self.path("t"), "-t")
        expected = text.replace(b"\r", b"").replace(b"\x1a", b"").replace(b"\n", b"\r\n")
        self.assertEqual(got, expected)
        self.assertEqual(reply, "TRAN_PUTF_OK %d" % len(expected))

        reply = self.get(expected, self.path("back"), "-t")
        stored = expected.replace(b"\r", b"")
        self.assertEqual(self.read("back"), stored)
        self.assertEqual(reply, "TRAN_GETF_OK %d" % len(stored))

    def test_receive_with_maximum_stores_that_many_and_reports_the_cut(self):
        data = os.urandom(200000)
        reply = self.get(data, self.path("in"), "-m", "70000")
        self.assertEqual(self.read("in"), data[:70000])
        self.assertTrue(reply.startswith("TRAN_ERROR "), reply)
        self.assertIn("70000 bytes stored", reply)

        # Data that fit are reported as stored.
        reply = self.get(data[:70000], self.path("in2"), "-m", "70000")
        self.assertEqual(reply, "TRAN_GETF_OK 70000")
        self.assertEqual(self.read("in2"), data[:70000])

    def test_bandwidth_pipe_paces_a_transfer(self):
        data = os.urandom(MB)
        self.write("f", data)
        began = time.monotonic()
        got, reply = self.put(self.path("f"), "-r", "102400")
        took = time.monotonic() - began
        self.assertEqual(got, data)
        self.assertEqual(reply, "TRAN_PUTF_OK %d" % MB)
        # Paced: never faster than the rate (10 s for 1 MiB at 100 KiB/s),
        # however fast the machine; how much slower a loaded one is, is no
        # property of the pipe.
        self.assertGreater(took, 7.0)

        # Receiving goes through the pipe's input side.
        data = os.urandom(300 * 1024)
        began = time.monotonic()
        reply = self.get(data, self.path("in"), "-r", "102400")
        took = time.monotonic() - began
        self.assertEqual(reply, "TRAN_GETF_OK %d" % len(data))
        self.assertEqual(self.read("in"), data)
        self.assertGreater(took, 1.5)


if __name__ == "__main__":
    jxharness.main()

"""The PBX configuration through the whole daemon: jxsock creates the link
"local" at start-up on a device server played by pbxsim (through a real
jxmedia), the link is probed and switched to protocol 2 ("device ready"),
a read job sent on the control server's "job" service fills pool "local",
and PBXs of another protocol version or firmware are refused with their
error values.  The write of changed elements over the same path is covered
by test_pbx_link.py (pool edits need the configuration services)."""

import os
import re
import socket
import subprocess
import time
import unittest

from jxharness import ProcessTestCase, SOURCE_DIR, binary, main

PASSWORD = "Pbx-Test-Pw1"
SETUP_UDP = 50
DATA_TCP = 51
MODEL = "KOLVAN_A"
ATTRIBUTE = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')
READ_JOB = ('create num="4" job1="job_connect 0 c" job2="job_rvd 0 set_r" job3="job_set_r 0 local" '
            'job4="job_cfgpool 1 unlock local"')


def attributes(reply):
    return dict(ATTRIBUTE.findall(reply))


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("connection closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1")

    def close(self):
        self.sock.close()


class PbxConfigTest(ProcessTestCase):
    def setUp(self):
        # The link is created at start-up by the link control job agents.
        if not os.path.exists(os.path.join(SOURCE_DIR, "server", "link", "job_framer_ctrl.cpp")):
            raise unittest.SkipTest("needs the link control job agents (job_framer_ctrl, job_connect), "
                                    "which this tree does not have yet")
        super().setUp()
        self.base = self.port_base(services=(1, 10, 80, 81, SETUP_UDP, DATA_TCP))
        self.media = self.start([binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)

    def start_all(self, *sim_options):
        self.simlog = os.path.join(self.workdir, "pbxsim.frames")
        sim = self.start([binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", MODEL,
                          "--modules", "10,11"] + list(sim_options), name="pbxsim", stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n    admin-password = "%s"\n[security]\n    filename = ""\n'
                    % PASSWORD)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write('[path]\n    files = "files"\n[device]\n    interface = "%s"\n' % spec)
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)
        deadline = time.monotonic() + 60
        while "jxframer: device ready" not in self.output("jxsock"):
            self.assertLess(time.monotonic(), deadline, self.output("jxsock"))
            time.sleep(0.2)
        c = Client(self.base + 81)
        self.addCleanup(c.close)
        self.assertTrue(c.ask("jobadmin:" + PASSWORD).startswith("ok "))
        return sim, c

    def run_job(self, c, line, timeout=60.0):
        nr = attributes(c.ask(line))["nr"]
        deadline = time.monotonic() + timeout
        while True:
            reply = attributes(c.ask('progress nr="%s"' % nr))
            if reply["state"] in ("4", "5") or time.monotonic() > deadline:
                return reply
            time.sleep(0.1)

    def test_read_job_fills_the_local_pool(self):
        # Enough elements that the block numbers of both sides wrap twice.
        sim, c = self.start_all("--fw", "43.1", "--generate", "3500")
        with open(self.simlog) as f:
            ops = [int(l.split(" op=")[1][:2], 16) for l in f if l.startswith("rx ")]
        self.assertEqual(ops[:3], [0x20, 0x23, 0x76])  # probed and switched to protocol 2
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"], final["progress"]), ("5", "0", "3500"), final)

    def test_unsupported_pbx_is_refused(self):
        for options, err in ((["--protocol", "20", "--fw", "43"], "18"), (["--fw", "99"], "14")):
            with self.subTest(options=options):
                sim, c = self.start_all(*options)
                final = self.run_job(c, READ_JOB)
                self.assertEqual((final["state"], final["err_code"]), ("4", err), final)
                for proc in (self.proc, sim):
                    self.stop(proc)


if __name__ == "__main__":
    main()

"""The PBX configuration through the whole daemon: jxsock creates the link
"local" at start-up on a device server played by pbxsim (through a real
jxmedia), the link is probed and switched to protocol 2 ("device ready"),
a read job sent on the control server's "job" service fills pool "local",
an element changed over the "cfg" service is written back alone, and PBXs
of another protocol version or firmware are refused with their error
values."""

import glob
import os
import shutil
import subprocess
import time

from jxharness import ProcessTestCase, binary, main
from test_control import Client, attributes

PASSWORD = "Pbx-Test-Pw1"
SETUP_UDP = 50
DATA_TCP = 51
MODEL = "KOLVAN_A"
READ_JOB = ('create num="5" job1="job_connect 0 c" job2="job_rvd 0 set_r" job3="job_set_r 0 local" '
            'job4="job_cfgpool 0 features local" job5="job_cfgpool 1 unlock local"')
WRITE_JOB = ('create num="4" job1="job_connect 0 c" job2="job_rvd 0 set_w" job3="job_set_w 0 local,dirty" '
             'job4="job_connect 1 d"')


class PbxFixture(ProcessTestCase):
    """jxmedia, pbxsim as the PBX on a device-server port and jxsock with
    its link to it; start_all waits for the link to be ready."""

    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=(1, 10, 80, 81, SETUP_UDP, DATA_TCP))
        self.media = self.start([binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)

    def start_all(self, *sim_options, language=None):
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
        for table in glob.glob(os.path.join(binary("lang"), "jxjob_*.lng")):
            shutil.copy(table, self.workdir)
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write('[path]\n    files = "files"\n[device]\n    interface = "%s"\n' % spec)
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)]
                               + (["-l", language] if language else []), name="jxsock")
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


class PbxConfigTest(PbxFixture):
    def test_read_job_fills_the_local_pool(self):
        # Enough elements that the block numbers of both sides wrap twice.
        sim, c = self.start_all("--fw", "43.1", "--generate", "3500")
        with open(self.simlog) as f:
            ops = [int(l.split(" op=")[1][:2], 16) for l in f if l.startswith("rx ")]
        self.assertEqual(ops[:3], [0x20, 0x23, 0x76])  # probed and switched to protocol 2
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"], final["progress"]), ("5", "0", "3500"), final)

    def test_changed_element_is_written_back(self):
        sim, c = self.start_all("--fw", "43.1", "--generate", "300")
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        cfg = Client(self.base + 81)
        self.addCleanup(cfg.close)
        self.assertTrue(cfg.ask("cfgadmin:" + PASSWORD).startswith("ok "))
        self.assertEqual(cfg.ask('set_hex pool="local" ogrp="1" ugrp="1" index="5" value="01 02 03"'), "ok")
        final = self.run_job(c, WRITE_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        with open(self.simlog) as f:
            stored = [l.rstrip() for l in f if l.startswith("store ")]
        self.assertEqual(stored, ["store 1 1 5 01 02 03 00"])  # only the changed element went out

    def test_failed_or_cancelled_read_keeps_the_pool(self):
        def cancel(sim, c, nr):
            c.send('cancel nr="%s"' % nr)  # answered by nothing: progress tells the end

        def drop_link(sim, c, nr):
            sim.stdin.write(b"close\n")
            sim.stdin.flush()

        for name, action in (("cancel", cancel), ("link lost", drop_link)):
            with self.subTest(name):
                sim, c = self.start_all("--fw", "43.1", "--generate", "300")
                final = self.run_job(c, READ_JOB)
                self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
                cfg = Client(self.base + 81)
                self.addCleanup(cfg.close)
                self.assertTrue(cfg.ask("cfgadmin:" + PASSWORD).startswith("ok "))
                pbx_id = cfg.ask('get_meta pool="local" func="pbx_id"')
                element = cfg.ask('get_hex pool="local" ogrp="1" ugrp="1" index="5"')
                self.assertTrue(pbx_id.startswith("ok ") and element.startswith("hex len="), (pbx_id, element))

                sim.stdin.write(b"pace 2400\n")  # slow enough to act in the middle of the listing
                sim.stdin.flush()
                nr = attributes(c.ask(READ_JOB))["nr"]
                deadline = time.monotonic() + 60
                while True:
                    reply = attributes(c.ask('progress nr="%s"' % nr))
                    if int(reply.get("progress", "0")) > 0:
                        break
                    self.assertLess(time.monotonic(), deadline, reply)
                    time.sleep(0.05)
                action(sim, c, nr)
                while reply["state"] not in ("4", "5"):
                    self.assertLess(time.monotonic(), deadline, reply)
                    time.sleep(0.1)
                    reply = attributes(c.ask('progress nr="%s"' % nr))
                self.assertEqual(reply["state"], "4", reply)
                if name == "cancel":  # the interface language is German unless chosen
                    self.assertTrue(reply["text_list"].endswith("eFehler Grund: abgebrochen"), reply)
                self.assertEqual(cfg.ask('get_meta pool="local" func="pbx_id"'), pbx_id)
                self.assertEqual(cfg.ask('get_hex pool="local" ogrp="1" ugrp="1" index="5"'), element)
                for proc in (self.proc, sim):
                    self.stop(proc)

    def test_job_while_the_link_reopens_fails_at_once_with_the_reason(self):
        sim, c = self.start_all("--fw", "43.1", "--generate", "50", language="en")
        ready = self.output("jxsock").count("jxframer: device ready")
        # The PBX's line drops, and later the PBX is gone for good: a job sent
        # meanwhile ends at once and says why, and never hangs.
        for step in ("close", "quit"):
            with self.subTest(step):
                lost = self.output("jxsock").count("connect_state=255")
                sim.stdin.write(step.encode() + b"\n")
                sim.stdin.flush()
                deadline = time.monotonic() + 30
                while self.output("jxsock").count("connect_state=255") == lost:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)
                started = time.monotonic()
                final = self.run_job(c, READ_JOB, timeout=30)
                self.assertLess(time.monotonic() - started, 5, final)
                self.assertEqual((final["state"], final["err_code"]), ("4", "11"), final)
                self.assertTrue(final["text_list"].endswith("eError reason: the link to the PBX is not ready"), final)
                if step == "close":
                    # Once the link is back the same job runs.
                    deadline = time.monotonic() + 60
                    while self.output("jxsock").count("jxframer: device ready") == ready:
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.2)
                    final = self.run_job(c, READ_JOB)
                    self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)

    def test_unsupported_pbx_is_refused(self):
        cases = ((["--protocol", "20", "--fw", "43"], "18", "the PBX speaks another protocol version"),
                 (["--fw", "99"], "14", "the PBX's firmware version is not supported for its model"))
        for options, err, reason in cases:
            with self.subTest(options=options):
                sim, c = self.start_all(*options, language="en")
                final = self.run_job(c, READ_JOB)
                self.assertEqual((final["state"], final["err_code"]), ("4", err), final)
                self.assertIn("oConnecting to the PBX",
                              final["text_list"])
                self.assertTrue(final["text_list"].endswith("eError reason: " + reason), final)
                for proc in (self.proc, sim):
                    self.stop(proc)


if __name__ == "__main__":
    main()

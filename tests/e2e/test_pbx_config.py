"""The PBX configuration through the whole daemon: jxsock creates the link
"local" at start-up on a device server played by pbxsim (through a real
jxmedia), the link is probed and switched to protocol 2 ("device ready"),
a read job sent on the control server's "job" service fills pool "local",
an element changed over the "cfg" service is written back alone, and PBXs
of another protocol version or firmware are refused with their error
values.  A pool read from an older PBX is converted and written to a newer
one; one of a newer PBX is refused for an older one (error 21) and nothing
is written."""

import glob
import os
import re
import shutil
import subprocess
import time

from jxharness import BUSY_DEADLINE, ProcessTestCase, binary, main
from test_control import Client, attributes

PASSWORD = "Pbx-Test-Pw1"
SETUP_UDP = 50
DATA_TCP = 51
MODEL = "KOLVAN_A"
ACCESS_CODE = "1 0 0 31 32 33 34 00"  # the PBX's access code, set as in service
READ_JOB = ('create num="5" job1="job_connect 0 c" job2="job_rvd 0 set_r" job3="job_set_r 0 local" '
            'job4="job_cfgpool 0 features local" job5="job_cfgpool 1 unlock local"')


def device_settings(base):
    """jxsock.ini lines of the files directory and the link to pbxsim's
    device server at the port base."""
    return ('[path]\n    files = "files"\n[device]\n    interface = "ethbridge,a,127.0.0.1/%d/%d"\n'
            % (base + DATA_TCP, base + SETUP_UDP))


WRITE_JOB = ('create num="4" job1="job_connect 0 c" job2="job_rvd 0 set_w" job3="job_set_w 0 local,dirty" '
             'job4="job_connect 1 d"')


class PbxFixture(ProcessTestCase):
    """jxmedia, pbxsim as the PBX on a device-server port and jxsock with
    its link to it; start_all waits for the link to be ready."""

    more_settings = ""  # more of jxsock.ini
    more_config = ""  # more of jxsock.cfg

    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=(1, 10, 80, 81, SETUP_UDP, DATA_TCP))
        self.media = self.start([binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)

    def start_sim(self, *sim_options, model=MODEL, name="pbxsim"):
        self.simlog = os.path.join(self.workdir, name + ".frames")
        sim = self.start([binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", model,
                          "--modules", "10,11"] + list(sim_options), name=name, stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        return sim

    def start_all(self, *sim_options, model=MODEL, language=None):
        sim = self.start_sim(*sim_options, model=model)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write('[jxsock]\n    var-dir = "var"\n    admin-password = "%s"\n[security]\n    filename = ""\n'
                    % PASSWORD + self.more_config)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        for table in glob.glob(os.path.join(binary("lang"), "jxjob_*.lng")):
            shutil.copy(table, self.workdir)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(device_settings(self.base) + self.more_settings)
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)]
                               + (["-l", language] if language else []), name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)
        self.wait_device_ready(1)
        c, reply = Client.logged_in(self.base + 81, "jobadmin:" + PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        return sim, c

    def wait_device_ready(self, times):
        """Waits until the link has been ready that many times.  The wait
        ends the test only when the link stops working: while the server
        notes its steps (jxsock runs with -S) or the PBX takes frames, the
        link is getting ready, however slowly a loaded machine runs it; a
        minute with neither means it is stuck.  A link that keeps repeating
        without getting ready is stopped by the harness's longest wait."""
        last_work, work = time.monotonic(), None
        end = last_work + BUSY_DEADLINE
        while self.output("jxsock").count("jxframer: device ready") < times:
            now = time.monotonic()
            seen = (len(self.output("jxsock")),
                    os.path.getsize(self.simlog) if os.path.exists(self.simlog) else 0)
            if seen != work:
                last_work, work = now, seen
            self.assertLess(now - last_work, 60, "the link did nothing for a minute:\n" + self.output("jxsock"))
            self.assertLess(now, end, "the link kept working without getting ready:\n" + self.output("jxsock"))
            time.sleep(0.2)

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
        cfg, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
        self.addCleanup(cfg.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(cfg.ask('set_hex pool="local" ogrp="1" ugrp="1" index="5" value="01 02 03"'), "ok")
        final = self.run_job(c, WRITE_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        with open(self.simlog) as f:
            stored = [l.rstrip() for l in f if l.startswith("store ")]
        self.assertEqual(stored, ["store 1 1 5 01 02 03 00"])  # only the changed element went out

    def test_recompute_keeps_the_answering_machine_module(self):
        # Module 35 is its own base: the read's recompute writes it back as 35.
        sim, c = self.start_all("--fw", "49.0", "--modules", "82,35,63,63,63", model="KOLVAN_B")
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        cfg, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
        self.addCleanup(cfg.close)
        self.assertTrue(reply.startswith("ok "), reply)
        count = int(re.search(r'value="(\d+)"', cfg.ask('get_meta pool="local" func="pbx_mod_num"')).group(1))
        modules = [re.search(r'value="(\w*)"', cfg.ask('get_meta pool="local" func="pbx_mod_%d"' % k)).group(1)
                   for k in range(count)]
        self.assertIn("23", modules)
        self.assertNotIn("22", modules)

    def test_recompute_stores_the_lan_channel_switches_of_the_module(self):
        # Slot 3 holds a LAN module with option 3 (channels 1 and 2 on); the
        # PBX still stores the switches of option 0.  The read's recompute
        # gives the pool the module's switches.
        store = os.path.join(self.workdir, "store.txt")
        with open(store, "w") as f:
            f.write(ACCESS_CODE + "\n58 9 0 04 02 02 02 02\n")
        sim, c = self.start_all("--fw", "70", "--store", store, "--modules", "81,179", model="KOLVAN_D")
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        cfg, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
        self.addCleanup(cfg.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(cfg.ask('get_hex pool="local" ogrp="58" ugrp="9" index="0"'),
                         'hex len="6" value="04 01 01 02 02 00"')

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
                cfg, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
                self.addCleanup(cfg.close)
                self.assertTrue(reply.startswith("ok "), reply)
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
                # Failed with the link's reason, not run once the link is
                # back (nor left waiting): the outcome tells it, not a time.
                final = self.run_job(c, READ_JOB, timeout=120)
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

    def convert_and_write(self, store_lines, old_fw, new_fw, model):
        """Reads the pool at the old firmware, restarts the PBX at the new one
        and runs the converting write job; returns the job's end, the dump
        of the new PBX's store and the pool file saved before."""
        store = os.path.join(self.workdir, "store.txt")
        with open(store, "w") as f:
            f.write("\n".join(store_lines) + "\n")
        dump = os.path.join(self.workdir, "pbx.dump")
        sim, c = self.start_all("--fw", old_fw, "--store", store, model=model)
        self.jobs = c
        final = self.run_job(c, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        saved = self.run_job(c, 'create num="1" job1="job_cfgpool 0 save local before.cfg"')
        self.assertEqual((saved["state"], saved["err_code"]), ("5", "0"), saved)
        self.stop(sim)
        # The newer PBX starts from its own configuration: its access code only.
        fresh = os.path.join(self.workdir, "fresh.txt")
        with open(fresh, "w") as f:
            f.write(ACCESS_CODE + "\n")
        sim = self.start_sim("--fw", new_fw, "--store", fresh, "--dump", dump, model=model, name="pbxsim2")
        self.wait_device_ready(2)
        ses, reply = Client.logged_in(self.base + 81, "sesadmin:" + PASSWORD)
        self.addCleanup(ses.close)
        sid = attributes(ses.ask("create"))["sid"] if reply.startswith("ok ") else ""
        self.assertRegex(sid, r"^[0-9]{32}$")
        final = self.run_job(c, 'create num="5" job1="job_connect 0 c" job2="job_rvd 0 set_w" '
                                'job3="job_cfgpool 0 convert local %s" job4="job_set_w 0 local" '
                                'job5="job_connect 1 d"' % sid)
        elements = {}
        if os.path.exists(dump):
            with open(dump) as f:
                for line in f:
                    g, u, i, *data = line.split()
                    elements[(int(g), int(u), int(i))] = "".join(data).upper()
        return final, elements, os.path.join(self.workdir, "files", "before.cfg")

    def test_pool_is_converted_and_written_to_a_newer_pbx(self):
        store = [ACCESS_CODE,
                 "19 0 0 36 2E 30 00",       # the firmware text, dropped by the conversion
                 "11 7 3 07 00 00",          # an access class, replaced
                 "68 2 0 05 00",             # an alarm time in minutes, becomes seconds
                 "30 0 0 41 6C 70 68 61 00", # a classic phone-book entry
                 "30 1 0 30 33 30 31 00"]
        final, elements, _ = self.convert_and_write(store, "56", "70", "KOLVAN_D")
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertTrue(elements, "nothing was written")
        for i in (0, 3, 124):
            self.assertTrue(elements.get((11, 7, i), "").startswith("FFFF"), elements.get((11, 7, i)))
        self.assertTrue(elements[(68, 2, 0)].startswith("2C01"), elements[(68, 2, 0)])  # 300
        self.assertTrue(elements[(31, 0, 0)].startswith("416C706861"), elements[(31, 0, 0)])
        self.assertTrue(elements[(32, 0, 0)].startswith("30333031"), elements[(32, 0, 0)])
        self.assertEqual(elements[(32, 1, 0)][:8], "00001001")
        self.assertIn((31, 1, 0), elements)
        self.assertNotIn((19, 0, 0), elements)  # the old firmware text was dropped

    def test_pool_of_a_newer_pbx_is_not_written_to_an_older_one(self):
        final, elements, saved = self.convert_and_write([ACCESS_CODE, "11 7 3 07 00 00"], "48", "45",
                                                          "KOLVAN_B")
        self.assertEqual((final["state"], final["err_code"]), ("4", "21"), final)
        self.assertEqual(elements, {})
        with open(self.simlog) as f:
            self.assertFalse([l for l in f if l.startswith("store ")])
        # The refused conversion left the pool as it was read.
        again = self.run_job(self.jobs, 'create num="1" job1="job_cfgpool 0 save local after.cfg"')
        self.assertEqual((again["state"], again["err_code"]), ("5", "0"), again)
        with open(saved, "rb") as f, open(os.path.join(os.path.dirname(saved), "after.cfg"), "rb") as g:
            self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    main()

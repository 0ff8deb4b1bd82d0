"""The PBX conversation over the real link: pbx_host (kernel, framer,
protocol-2 switch, job manager and the PBX job agents) reaches pbxsim
playing a PBX through a real jxmedia with the ethbridge driver.  The link
is probed and switched to protocol 2, a read job fills pool "local" from
the simulator's store, a write job sends back only the changed element,
and PBXs of another protocol version or firmware are refused."""

import os
import subprocess

import jxharness

SETUP_UDP = 50  # service numbers of the simulated device server
DATA_TCP = 51
MODEL = "KOLVAN_A"  # firmware 43 and 44 in the model table
READ_JOB = ('create num="3" job1="job_rvd 0 set_r" job2="job_set_r 0 local" '
            'job3="job_cfgpool 1 unlock local"')
WRITE_JOB = 'create num="2" job1="job_rvd 0 set_w" job2="job_set_w 0 local,dirty"'


class PbxLinkTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=(1, 10, SETUP_UDP, DATA_TCP))
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)
        self.simlog = os.path.join(self.workdir, "pbxsim.frames")
        self.store = os.path.join(self.workdir, "store.txt")
        self.dump = os.path.join(self.workdir, "pool.txt")

    def start_sim(self, *options):
        sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                          "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", MODEL,
                          "--modules", "10,11", "--dump", self.store] + list(options),
                         name="pbxsim", stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=sim)
        return sim

    def run_host(self, *jobs, edits=(), timeout=90):
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        argv = [self.binary("tests/e2e/hosts/pbx_host"), "-b", str(self.base), "-d", spec, "-p", self.dump]
        for job in jobs:
            argv += ["-j", job]
        for edit in edits:
            argv += ["-e", edit]
        host = self.start(argv, name="host")
        try:
            host.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("pbx_host did not end:\n" + self.output("host"))
        return [l[len("host: "):] for l in self.output("host").splitlines() if l.startswith("host: ")]

    def sim_lines(self):
        with open(self.simlog) as f:
            return f.read().splitlines()

    def received_ops(self):
        return [int(l.split(" op=")[1][:2], 16) for l in self.sim_lines() if l.startswith("rx ")]

    @staticmethod
    def job_fields(line):
        return dict(w.split("=", 1) for w in line.split(" text=")[0].split()[2:])

    def test_probe_read_and_dirty_write(self):
        self.start_sim("--fw", "43.2", "--generate", "400")
        lines = self.run_host(READ_JOB, WRITE_JOB, edits=["1 0 5 0a0b0c"])
        self.assertEqual(lines[0], "ready", lines)
        self.assertEqual(lines[-1], "done", lines)
        # The probe switched the link: version request, confirmation,
        # protocol-2 opcode, CTI login, speed switch, quit.
        ops = self.received_ops()
        self.assertEqual(ops[:6], [0x20, 0x23, 0x76, 0x72, 0x45, 0x28], ops)
        self.assertIn("jxframer: device ready", self.output("host"))

        read = self.job_fields(lines[1])
        self.assertEqual((read["state"], read["err"], read["progress"], read["max"]), ("5", "0", "400", "400"))
        with open(self.dump) as f:
            pool = sorted(f.read().splitlines())
        # The store as the simulator dumps it after the write holds the edit.
        with open(self.store) as f:
            store = f.read().splitlines()
        self.assertEqual(len(pool), 400)
        self.assertIn("1 0 5 0a 0b 0c", store)
        self.assertEqual(sorted(store), pool)  # everything else as read

        write = self.job_fields(lines[2])
        self.assertEqual((write["state"], write["err"]), ("5", "0"), lines[2])
        stored = [l for l in self.sim_lines() if l.startswith("store ")]
        self.assertEqual(stored, ["store 1 0 5 0a 0b 0c"])  # only the changed element went out

    def test_unsupported_pbx_is_refused(self):
        cases = [(["--protocol", "20", "--fw", "43"], "18"),  # another protocol version
                 (["--fw", "99"], "14")]                       # firmware outside the model's range
        for options, err in cases:
            with self.subTest(options=options):
                sim = self.start_sim(*options)
                lines = self.run_host(READ_JOB)
                self.stop(sim)
                fields = self.job_fields(lines[1])
                self.assertEqual((fields["state"], fields["err"]), ("4", err), lines)
                # The configuration was never asked for.
                self.assertNotIn(16, self.received_ops())


if __name__ == "__main__":
    jxharness.main()

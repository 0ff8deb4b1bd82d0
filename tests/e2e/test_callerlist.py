"""The caller list and the call records end to end: jxsock opens contact.db at start-up, the
caller-list job reads pbxsim's caller list over jxmedia (ethbridge,
protocol 2) and writes one row per port, checked with sqlite3; a PBX of
firmware 48 ends the job with error 24 and never gets the request;
malformed listings end the read with rows before them kept.  The
call-record job fills the bill pool that the "bil" service shows."""

import os
import subprocess

import jxharness
from mediatools import wait_for
from test_control import Client, attributes
from test_link_jobs import CONFIG, DATA_TCP, PASSWORD, SETTINGS, SETUP_UDP

CALLERLIST_JOB = ('create num="4" job1="job_connect 0 c" job2="job_rvd 0 set_r" job3="job_callerlist 0 0" '
                  'job4="job_connect 1 d"')
# 2026-01-02 03:04:05 in PBX seconds since 1996-01-01.
SECONDS = 946868645
BILL_JOB = ('create num="4" job1="job_connect 0 c" job2="job_rvd 0 set_r" job3="job_bill 0 local 17" '
            'job4="job_connect 1 d"')
# Incoming call 5 (id word 0x2005) with 32-bit costs, an outgoing one with a
# number of 40 digits and a long project text, and a third.
BILLS = ("0x0004 %d 3 1 75 70000 0301234 Alpha\n"
         "0x2005 %d 4 2 10 5 %s %s\n"
         "0x0006 %d 5 0 1 1 77\n")
CALLS = "%d 0,9 030-12345 Amt 1\n%d 3 0171234 Line two\n%d 5 0555 Third\n" % (SECONDS, SECONDS, SECONDS)


class CallerListTest(jxharness.ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=jxharness.SERVICES + (SETUP_UDP, DATA_TCP))
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            # Rows of any age stay, so that the fixed call time is kept.
            f.write(SETTINGS % spec + "[cti]\n    days = \"20000\"\n")
        self.calls = os.path.join(self.workdir, "calls.txt")
        with open(self.calls, "w") as f:
            f.write(CALLS)
        self.bills = os.path.join(self.workdir, "bills.txt")
        with open(self.bills, "w") as f:
            f.write(BILLS % (SECONDS, SECONDS, "9" * 40, "P" * 20, SECONDS))
        self.db = os.path.join(self.workdir, "var", "dbf", "contact.db")
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)

    def start_all(self, *sim_options):
        self.simlog = os.path.join(self.workdir, "pbxsim.frames")
        self.sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                               "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", "KOLVAN_B",
                               "--modules", "10,11", "--callerlist", self.calls, "--bills", self.bills] + list(sim_options),
                              name="pbxsim", stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=self.sim)
        self.server = self.start([self.binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)],
                                 name="jxsock")
        self.wait_listening(self.base + 81, proc=self.server)
        self.client, reply = Client.logged_in(self.base + 81, "jobadmin:" + PASSWORD)
        self.addCleanup(self.client.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertTrue(wait_for(lambda: "jxframer: device ready" in self.output("jxsock"), timeout=60),
                        self.diagnostics())

    def run_job(self, job=CALLERLIST_JOB):
        reply = self.client.ask(job)
        self.assertTrue(reply.startswith("ok "), reply)
        nr = attributes(reply)["nr"]
        final = {}
        self.assertTrue(wait_for(lambda: final.update(attributes(self.client.ask('progress nr="%s"' % nr)))
                                 or final.get("state") in ("4", "5"), timeout=60), self.diagnostics())
        self.nr = nr
        return final

    def sql(self, query):
        out = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", self.db, query], capture_output=True, text=True, check=True)
        return out.stdout.strip()

    def sim_lines(self):
        with open(self.simlog) as f:
            return f.read().splitlines()

    def diagnostics(self):
        return self.output("jxsock")[-3000:] + "\n--- pbxsim\n" + "\n".join(self.sim_lines()[-30:])

    def test_rows_per_port_in_a_new_database(self):
        self.start_all("--fw", "50")
        # Created at start-up, private, at version 11.
        self.assertEqual(os.stat(self.db).st_mode & 0o777, 0o600)
        self.assertEqual(self.sql("select value from meta where key='version'"), "11")
        cti, reply = Client.logged_in(self.base + 81, "ctiadmin:" + PASSWORD)
        self.addCleanup(cti.close)
        self.assertTrue(reply.startswith("ok "), reply)
        final = self.run_job()
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), str(final) + self.diagnostics())
        # The desktop clients are told to reload the stored list.
        line = ""
        while not line.startswith("||@"):
            line = cti.line()
        self.assertEqual(line, "||@#jxsock|*|callinglog ")
        rows = self.sql("select entry_id, number, line, time, source, incoming, internal, state, winner"
                        " from callerlist order by entry_id").splitlines()
        self.assertEqual(rows, [
            "1|03012345|Amt 1|2026-01-02T03:04:05|0|1|0|0|-1",
            "2|03012345|Amt 1|2026-01-02T03:04:05|0|1|0|0|-1",
            "3|0171234|Line two|2026-01-02T03:04:05|0|1|0|0|-1",
            "4|0555|Third|2026-01-02T03:04:05|0|1|0|0|-1",
        ])
        # Ports 0 and 9 gave one row each; without a configuration read the
        # ports' subscribers are unknown, so the extension is the same.
        self.assertEqual(self.sql("select count(*) from callerlist where number='03012345'"), "2")

    def test_old_firmware_gets_no_request(self):
        self.start_all("--fw", "48")
        final = self.run_job()
        self.assertEqual((final["state"], final["err_code"]), ("4", "24"), str(final) + self.diagnostics())
        self.assertFalse([l for l in self.sim_lines() if " op=34 " in l], self.diagnostics())
        self.assertEqual(self.sql("select count(*) from callerlist"), "0")

    def test_malformed_listings(self):
        for fault, err, rows in (("past", "6", "0"), ("opcode", "24", "3")):
            with self.subTest(fault=fault):
                self.start_all("--fw", "50", "--callerlist-fault", fault)
                final = self.run_job()
                self.assertEqual((final["state"], final["err_code"]), ("4", err), str(final) + self.diagnostics())
                # The rows of the frames before the fault stay (the first
                # frame holds the two-port call and one more).
                self.assertEqual(self.sql("select count(*) from callerlist"), rows)
                # The server goes on: it still answers.
                self.assertTrue(self.client.ask('progress nr="1"'))
                self.stop(self.server)
                self.stop(self.sim)
                self.client.close()
                os.remove(self.db)

    def bil(self, line):
        c, reply = Client.logged_in(self.base + 81, "biladmin:" + PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        return c, c.ask(line)

    def test_call_records_with_two_word_costs(self):
        self.start_all("--fw", "50", "--bill-two-words")
        final = self.run_job(BILL_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), str(final) + self.diagnostics())
        self.assertEqual(attributes(self.client.ask('get nr="%s" key="last_id"' % self.nr))["value"], "6")
        # The request resumed after the given last id.
        self.assertIn("bill request 2 last_id 17", self.sim_lines())
        c, info = self.bil('info pool="local"')
        self.assertEqual(attributes(info)["num"], "3")
        records = [attributes(c.ask('next pool="local"')) for _ in range(3)]
        self.assertEqual([(r["id"], r["in"], r["costs"]) for r in records],
                         [("4", "0", "70000"), ("5", "1", "5"), ("6", "0", "1")])
        self.assertEqual(records[0]["project"], "Alpha")
        self.assertEqual(records[1]["number"], "9" * 31)
        self.assertEqual(records[1]["project"], "P" * 15)
        self.assertEqual(records[1]["date"], "2026-01-02")

    def test_call_record_id_word_is_last_id(self):
        with open(self.bills, "w") as f:
            f.write("0x2005 %d 4 2 10 5 0301234\n" % SECONDS)
        self.start_all("--fw", "50")
        final = self.run_job(BILL_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), str(final) + self.diagnostics())
        self.assertEqual(attributes(self.client.ask('get nr="%s" key="last_id"' % self.nr))["value"], "8197")
        _, record = self.bil('next pool="local"')
        self.assertEqual((attributes(record)["id"], attributes(record)["in"]), ("5", "1"))


if __name__ == "__main__":
    jxharness.main()

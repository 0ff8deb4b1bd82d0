"""The CTI relay end to end: jxsock with jxmedia and pbxsim (ethbridge,
protocol 2), desktop clients on the control port logged in to "cti" and
"dis".  pbxsim sends CTI frames from its standard input and logs the CTI
commands it gets; the clients see event lines, call lists (full and
difference), raw lines, dispatch lines and "callinglog" once an ended call
is in the caller list (checked with sqlite3).  Faulty frames, commands for
another user's extension and a client that never reads leave the server
serving everyone else."""

import os
import re
import subprocess
import time

import jxharness
from mediatools import wait_for
from test_control import Client, attributes
from test_link_jobs import DATA_TCP, SETUP_UDP

ADMIN_PW = "Cti-Admin-Pw1"
BOB_PW = "Cti-Bob-Pw2"
CONFIG = """[jxsock]
    var-dir = "var"
[security]
    filename = ""
"""
SETTINGS = """[device]
    interface = "%s"
[path]
    files = "files"
"""
USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>
  <user><name>bob</name><password>%s</password><right name="phone">#12#13#</right></user>
</users>
""" % (ADMIN_PW, BOB_PW)


class CtiFixture(jxharness.ProcessTestCase):
    """jxsock with jxmedia and pbxsim, the clients' log-ins and the PBX's
    records: the relay's tests below and the desktop client's tests use it."""

    users = USERS
    more_settings = ""  # more of jxsock.ini
    sim_options = ()  # more pbxsim options
    sim_modules = ("--modules", "10,11")  # the PBX's modules (none: pbxsim's own for --extensions)

    def setUp(self):
        super().setUp()
        self.base = self.port_base(services=jxharness.SERVICES + (SETUP_UDP, DATA_TCP))
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        self.ini = os.path.join(self.workdir, "var", "jxsock.ini")
        with open(self.ini, "w") as f:
            f.write(SETTINGS % spec + self.more_settings)
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write(self.users)
        self.db = os.path.join(self.workdir, "var", "dbf", "contact.db")
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia")
        self.wait_listening(self.base + 1, proc=self.media)
        self.simlog = os.path.join(self.workdir, "pbxsim.frames")
        self.start_sim()
        self.start_server()
        probe = self.client("ctiadmin", ADMIN_PW)
        self.assertTrue(wait_for(lambda: probe.ask("ping") == 'ping_ok cti="1"', timeout=60), self.diagnostics())

    def start_server(self, name="jxsock"):
        """Starts jxsock (again, after a test stopped it), its output in
        <name>.log, and waits until its control port listens."""
        self.server = self.start([self.binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name=name)
        self.wait_listening(self.base + 81, proc=self.server)

    def start_sim(self, name="pbxsim"):
        """Starts the PBX simulator (again, after a stop: a new log name keeps
        the first one's output)."""
        self.sim = self.start([self.binary("tools/pbxsim/pbxsim"), "--tcp", str(self.base + DATA_TCP),
                               "--udp", str(self.base + SETUP_UDP), "--log", self.simlog, "--model", "KOLVAN_B",
                               "--fw", "50"] + list(self.sim_modules) + list(self.sim_options), name=name,
                              stdin=subprocess.PIPE)
        self.wait_listening(self.base + DATA_TCP, proc=self.sim)

    def client(self, login, password, rcvbuf=None):
        c, reply = Client.logged_in(self.base + 81, login + ":" + password, rcvbuf=rcvbuf)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        return c

    def pbx(self, line):
        self.sim.stdin.write((line + "\n").encode())
        self.sim.stdin.flush()

    def sim_lines(self):
        with open(self.simlog) as f:
            return f.read().splitlines()

    def diagnostics(self):
        return self.output("jxsock")[-3000:] + "\n--- pbxsim\n" + "\n".join(self.sim_lines()[-20:])

    def lines_until(self, c, end):
        got = []
        while True:
            line = c.line()
            got.append(line)
            if line.startswith(end):
                return got

    def reply(self, c, line):
        """The reply to a request, past the lines the calls bring meanwhile."""
        c.send(line)
        while True:
            got = c.line()
            if got.startswith(("ok", "err ", "ping_ok")):
                return got

    def settings(self):
        with open(self.ini) as f:
            return f.read().lower()

    def sql(self, query):
        # The server may be writing: wait for its lock rather than fail.
        out = subprocess.run(["sqlite3", "-cmd", ".timeout 10000", self.db, query], capture_output=True, text=True,
                             check=True)
        return out.stdout.strip()


class CtiTest(CtiFixture):
    def test_calls_lists_commands_and_dispatch(self):
        bob = self.client("ctibob", BOB_PW)
        diff = self.client("ctibob", BOB_PW)
        raw = self.client("ctiadmin", ADMIN_PW)
        self.assertEqual(diff.ask("diff"), "ok")
        self.assertEqual(raw.ask("raw"), "ok")
        # Raw lines are for administrators.
        self.assertEqual(bob.ask("raw"), 'err code="12" info="not allowed"')

        # An incoming external call at extension 12, call id 5.
        self.pbx("cti X 1030123456 00120005 Amt1")
        got = self.lines_until(bob, "list_end")
        self.assertTrue(got[0].startswith("incomingcall "), got)
        self.assertEqual(attributes(got[0])["from"], "1030123456")
        self.assertEqual(got[1], "list_begin")
        entry = attributes(got[2])
        self.assertEqual((entry["user"], entry["call_id"], entry["state"], entry["prefix"], entry["msn"]),
                         ("12", "5", "2", "1", "Amt1"), got)
        got = self.lines_until(diff, "modify_end")
        self.assertTrue(got[1].startswith("list_modify "), got)
        self.assertEqual(raw.line(), 'raw_ix i1="1030123456" i2="00120005" i3="Amt1" ')
        # The first X record switched the format to extended, saved once.
        self.assertIn('ver = "3"', self.settings())

        # Alert changes no row: the difference client gets the event only.
        self.pbx("cti X 21032 00120005 -")
        self.assertTrue(diff.line().startswith("alert_ind "))
        self.pbx("cti X 21042 00120005 -")
        got = self.lines_until(diff, "modify_end")
        self.assertTrue(got[0].startswith("connect_ind "), got)
        self.assertEqual(attributes(got[1])["state"], "1", got)
        self.pbx("cti X 21052 00120005 -")
        for c in (bob, diff, raw):
            line = ""
            while not line.startswith("||@"):
                line = c.line()
            self.assertEqual(line, "||@#jxsock|*|callinglog ")
        self.assertEqual(self.sql("select source, pbx_user, winner, incoming, internal, line, number from callerlist"),
                         "1|12|12|1|0|Amt1|030123456")

        # Frame commands: the user written %04i under X, as given under S.
        # The PBX answers a dial with the records of the call (here: 123 is
        # no extension, so not reachable), which reach every client.
        self.assertEqual(bob.ask('setup_req user="12" prefix="0" number="123"'), "ok")
        self.assertTrue(wait_for(lambda: "cti cmd P0012DIAL0123" in self.sim_lines(), timeout=10))
        self.assertEqual(raw.line(), 'raw_ix i1="00012" i2="0123" i3="" ')
        self.assertEqual(raw.line(), 'raw_ix i1="2105217" i2="00120123" i3="" ')
        self.assertEqual(self.reply(bob, 'setup_req user="20" prefix="0" number="123"'),
                         'err code="12" info="extension not allowed"')
        self.assertEqual(self.reply(bob, 'setup_req user="12" number="123"'), 'err code="12" info="Prefix invalid"')
        self.assertEqual(self.reply(bob, 'frobnicate'), 'err code="12" info="invalid request name"')
        self.pbx("cti S 9 - -")
        self.assertEqual(raw.line(), 'raw_in i1="9" i2="" i3="" ')
        self.assertIn('ver = "2"', self.settings())
        self.assertEqual(self.reply(bob, 'setup_req user="12" prefix="0" number="123"'), "ok")
        self.assertTrue(wait_for(lambda: "cti cmd P12DIAL0123" in self.sim_lines(), timeout=10))
        self.assertFalse([l for l in self.sim_lines() if l.startswith(("cti cmd P0020", "cti cmd P20"))])

        # A dispatch line to every cti client.
        dis = self.client("disbob", BOB_PW)
        dis.send("*|hello")
        for c in (bob, diff, raw):
            line = ""
            while not line.startswith("||@bob|"):
                line = c.line()
            self.assertEqual(line, "||@bob|*|hello")
        self.assertEqual(dis.ask("nobody|hello"), 'err code="12" info="invalid receiver!"')
        # Online users are the registered ones.
        ses = self.client("sesadmin", ADMIN_PW)
        users = attributes(ses.ask('get_users online="1"'))["users"].split(",")
        self.assertEqual(sorted(users), ["admin", "bob"])

    def test_calls_cleared_before_the_answer_are_in_the_journal(self):
        bob = self.client("ctibob", BOB_PW)
        # 12 dials out, the far end rings, 12 hangs up; then 12 calls 13,
        # which rings and is cleared by 12.
        for record in ("5030123456 00120009 Amt1", "21032 00120009 -", "2105216 00120009 -",
                       "00012 0013 -", "21032 00120013 -", "2105216 00120013 -"):
            self.pbx("cti X " + record)
        rows = "select pbx_user, incoming, internal, state, winner, number from callerlist order by pbx_user, internal"
        self.assertTrue(wait_for(lambda: len(self.sql(rows).splitlines()) == 3, timeout=30),
                        self.sql(rows) + self.diagnostics())
        self.assertEqual(self.sql(rows).splitlines(),
                         ["12|0|0|0|-1|030123456", "12|0|1|0|-1|#13", "13|1|1|0|-1|#12"])

    def test_transferred_call_is_written_at_the_transfer_and_the_last_disconnect(self):
        bob = self.client("ctibob", BOB_PW)
        # An external call answered at 12, a consultation call 12 -> 13
        # answered, then the transfer of the external call to 13.
        for record in ("1030123456 00120007 Amt1", "21042 00120007 -", "0012 0013 -", "21042 00130012 -",
                       "2205276 00130007 1030123456"):
            self.pbx("cti X " + record)
        line = ""
        while not line.startswith("||@"):
            line = bob.line()
        self.assertEqual(line, "||@#jxsock|*|callinglog ")
        self.assertEqual(self.sql("select pbx_user, winner from callerlist where internal=0"), "12|12")
        self.assertEqual(self.sql("select count(*) from callerlist where internal=1"), "2")
        bob.send("dump")
        rows = [attributes(l) for l in self.lines_until(bob, "list_end") if l.startswith("list_entry ")]
        self.assertIn(("13", "7", "1", "030123456"), [(r["user"], r["call_id"], r["state"], r["peer"]) for r in rows])
        self.pbx("cti X 21052 00130007 -")
        line = ""
        while not line.startswith("||@"):
            line = bob.line()
        self.assertEqual(self.sql("select pbx_user, winner from callerlist where internal=0 order by entry_id"),
                         "12|12\n13|13")

    def test_scripted_calls_at_a_steady_rate(self):
        diff = self.client("ctibob", BOB_PW)
        self.assertEqual(diff.ask("diff"), "ok")
        calls = 25
        self.pbx("cti-calls %d 100 13" % calls)
        self.assertTrue(wait_for(lambda: "cti calls sent" in self.sim_lines(), timeout=30), self.diagnostics())
        events = {"incomingcall": 0, "alert_ind": 0, "connect_ind": 0, "disconnect_ind": 0}
        deadline = time.time() + 30
        while events["disconnect_ind"] < calls and time.time() < deadline:
            word = diff.line().split(" ", 1)[0]
            if word in events:
                events[word] += 1
        self.assertEqual(events, dict.fromkeys(events, calls))
        # Every ended call becomes one caller-list row of extension 13.
        self.assertTrue(wait_for(lambda: self.sql("select count(*) from callerlist") == str(calls), timeout=15),
                        self.diagnostics())
        self.assertEqual(self.sql("select distinct pbx_user, incoming, internal from callerlist"), "13|1|0")
        self.pbx("cti-calls 0 100")
        self.assertTrue(wait_for(lambda: "error expected: cti-calls N RATE [EXTENSION]" in self.sim_lines()))

    def test_faulty_frames_end_only_their_frame(self):
        raw = self.client("ctiadmin", ADMIN_PW)
        self.assertEqual(raw.ask("raw"), "ok")
        for fault in ("past", "noci", "kind", "text"):
            with self.subTest(fault=fault):
                self.pbx("cti-fault " + fault)
                self.pbx("cti X 7%s - -" % fault)
                self.assertEqual(raw.line(), 'raw_ix i1="7%s" i2="" i3="" ' % fault, self.diagnostics())
        # Fewer records than announced: the one there is taken.
        self.pbx("cti-fault fewer")
        self.assertEqual(raw.line(), 'raw_ix i1="9" i2="9" i3="9" ')
        # Line breaks stay inside their value; a zero byte ends a text.
        self.pbx("cti-fault nul")
        self.assertEqual(raw.line(), 'raw_ix i1="1\\n2" i2="" i3="3\\r4" ')
        self.assertEqual(raw.ask("ping"), 'ping_ok cti="1"')

    def test_clients_of_one_user_and_mode_get_the_same_bytes(self):
        # A fan-out joins each user's and mode's lines once and hands the
        # copy to each of its clients: interleaved users and modes must each
        # get their own, whole and in order, also from frames of five records.
        kinds = [("ctibob", BOB_PW, False), ("ctibob", BOB_PW, True), ("ctiadmin", ADMIN_PW, False),
                 ("ctiadmin", ADMIN_PW, True)] * 2
        clients = [self.client(login, password) for login, password, _ in kinds]
        for c, (_, _, diff) in zip(clients, kinds):
            if diff:
                self.assertEqual(c.ask("diff"), "ok")
        raw = self.client("ctiadmin", ADMIN_PW)
        self.assertEqual(raw.ask("raw"), "ok")
        self.pbx("cti X 1030123456 00120005 Amt1")
        self.pbx("cti-flood 10")
        records = 11
        got = []
        for c, (_, _, diff) in zip(clients, kinds):
            lines, calls = [], 0
            while calls < records or not lines[-1].startswith("modify_end" if diff else "list_end"):
                lines.append(c.line())
                calls += lines[-1].startswith("incomingcall ")
            got.append(lines)
        for i in range(4):
            self.assertEqual(got[i], got[i + 4], kinds[i])
        # Both users see extension 12: the same full list, the same changes.
        self.assertEqual(got[0], got[2])
        self.assertEqual(got[1], got[3])
        self.assertEqual(sum(line == "list_begin" for line in got[0]), records)
        self.assertEqual(sum(line.startswith("list_modify ") for line in got[1]), records)
        self.assertFalse([line for line in got[1] if line.startswith(("list_begin", "list_entry"))])
        self.assertEqual(sum(raw.line().startswith("raw_ix ") for _ in range(records)), records)

    def test_client_that_never_reads_is_dropped(self):
        reader = self.client("ctibob", BOB_PW)
        stuck = self.client("ctibob", BOB_PW, rcvbuf=4096)
        records = 10000
        self.pbx("cti-flood %d" % records)
        seen = 0
        while seen < records:
            if reader.line().startswith("incomingcall "):
                seen += 1
        self.lines_until(reader, "list_end")
        self.assertTrue(wait_for(lambda: "does not read its lines" in self.output("jxsock"), timeout=20),
                        self.diagnostics())
        # What was written before the drop still arrives, then the end.
        stuck.sock.settimeout(20)
        try:
            while stuck.sock.recv(65536):
                pass
        except ConnectionResetError:
            pass
        self.assertEqual(reader.ask("ping"), 'ping_ok cti="1"')


if __name__ == "__main__":
    jxharness.main()

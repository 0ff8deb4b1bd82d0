"""The jxclient program itself, offscreen.  Against jxsock with jxmedia and
pbxsim (the fixture of test_cti) it logs in on cti, then ses, then cfg and
dis, finishes the configuration transfer and shows a call ringing at its
extension in its connection tab and call pop-up; SIGTERM ends it with exit code 0.  With -s
it runs its own jxsock on the first free port base from 30000 (web on
127.0.0.1 only), logs in with the password it generated, and leaves nothing
running after SIGTERM.  A first start with an empty HOME writes the server
defaults without a password; a first-start dialog ended by a signal keeps
none."""

import os
import re
import signal
import socket
import stat
import subprocess

import jxharness
from httptools import tcp_sockets
import soaptools
import test_cti
from mediatools import wait_for
from test_control import attributes

LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")


def client_env(home):
    # SOAP requests still in flight when the loop ends go with the process:
    # the leak check of the whole program would count them.
    return {"HOME": home, "QT_QPA_PLATFORM": "offscreen", "ASAN_OPTIONS": "detect_leaks=0",
            "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)}


def write_settings(home, lines):
    os.makedirs(os.path.join(home, ".qt"), mode=0o700, exist_ok=True)
    path = os.path.join(home, ".qt", "jxclient")
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in sorted(lines)))
    os.chmod(path, 0o600)


def listening(port):
    """The local addresses a TCP port listens on, as the kernel's tables
    write them ("0100007F" for 127.0.0.1)."""
    found = []
    for row in tcp_sockets("-4", "state", "listening", "sport = :%d" % port):
        found.append("%08X" % int.from_bytes(socket.inet_aton(row.local), "little"))
    for row in tcp_sockets("-6", "state", "listening", "sport = :%d" % port):
        found.append(row.local)
    return found


ALICE_PW = "Cti-Alice-Pw3"
# alice may act for 12 only.
USERS = test_cti.USERS.replace("</users>", "  <user><name>alice</name><password>%s</password>"
                               "<right name=\"phone\">#12#</right></user>\n</users>" % ALICE_PW)
# The read job of the trial: pool "local" from the PBX's configuration.
READ_JOB = ('create num="5" job1="job_connect 0 c" job2="job_rvd 0 set_r" job3="job_set_r 0 local" '
            'job4="job_cfgpool 0 features local" job5="job_cfgpool 1 unlock local"')


def read_configuration(test, notify=None):
    """Runs the read job on the control port until it ends; its final progress
    line.  With notify, the job ends by telling the desktop clients on behalf
    of that user, as the server's own read scripts do."""
    jobs = test.client("jobadmin", test_cti.ADMIN_PW)
    job = READ_JOB
    if notify:
        job = job.replace('num="5"', 'num="6"') + ' job6="job_func 0 client_cfg_notify %s"' % notify
    nr = attributes(jobs.ask(job))["nr"]
    final = {}
    # A hang guard: a restarted server's start jobs come first on a loaded machine.
    wait_for(lambda: final.update(attributes(jobs.ask('progress nr="%s"' % nr))) or final["state"] in ("4", "5"),
             timeout=180)
    return final


class ClientMainTest(test_cti.CtiFixture):
    more_settings = '[app]\n    contact = "1"\n'  # the server's /soap for the stored settings
    users = USERS
    # The PBX has a numbering plan (11 to 16) on modules of its own.
    sim_modules = ()
    sim_options = ("--extensions", "6")

    def jxclient(self, home, *args, name="jxclient"):
        return self.start([self.binary("client/jxclient/jxclient")] + list(args), cwd=home,
                          env=client_env(home), name=name)

    def test_logs_in_in_order_and_shows_a_ringing_call(self):
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        write_settings(home, ["server:host=127.0.0.1", "server:port=%d" % (self.base + 81),
                              "server:http_port=%d" % (self.base + 80), "server:user=admin",
                              "server:password=" + test_cti.ADMIN_PW])
        # The own extension is a server-stored setting (not bound to a place:
        # server:location_based is off).
        saved = soaptools.call(self.base + 80, "devezerSaveSettings", {
            "user": "admin", "pwd": test_cti.ADMIN_PW, "app": "jxclient",
            "settings": [{"key": "preferences:client", "value": "11"}]})
        self.assertIsNone(saved.fault, saved.raw)
        client = self.jxclient(home, "-S", "-o")
        out = lambda: self.output("jxclient")
        self.assertTrue(wait_for(lambda: "cfg_manager: finished transfer" in out(), timeout=60),
                        out()[-4000:] + self.diagnostics())
        self.assertTrue(wait_for(lambda: "login dis accepted" in out(), timeout=20), out()[-4000:])
        logins = re.findall(r"jxsock_connection: login (\w+) accepted", out())
        self.assertEqual(logins[:2], ["cti", "ses"], logins)
        self.assertEqual(sorted(logins[2:4]), ["cfg", "dis"], logins)

        # A call ringing at 11 shows in the connection tab and gets its row
        # in the main window's call pop-up.
        self.pbx("cti X 1030123456 00110005 Amt1")
        self.assertTrue(wait_for(lambda: "connection tab: 11 is_called_by 030123456" in out(), timeout=20),
                        out()[-4000:] + self.diagnostics())
        self.assertTrue(wait_for(lambda: "CallView: add window for callId 5" in out(), timeout=20),
                        out()[-4000:] + self.diagnostics())

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])
        self.assertIn("quitting...", out())

    def start_as(self, user, password, home, own_extension, name, settings=()):
        """jxclient logged in as user, with that own extension stored (None: none stored)
        and more local settings ("group:key=value")."""
        os.makedirs(home, exist_ok=True)
        write_settings(home, ["server:host=127.0.0.1", "server:port=%d" % (self.base + 81),
                              "server:http_port=%d" % (self.base + 80), "server:user=" + user,
                              "server:password=" + password] + list(settings))
        if own_extension is not None:
            saved = soaptools.call(self.base + 80, "devezerSaveSettings", {
                "user": user, "pwd": password, "app": "jxclient",
                "settings": [{"key": "preferences:client", "value": own_extension}]})
            self.assertIsNone(saved.fault, saved.raw)
        client = self.jxclient(home, "-S", "-o", name=name)
        self.assertTrue(wait_for(lambda: "cfg_manager: finished transfer" in self.output(name), timeout=60),
                        self.output(name)[-4000:] + self.diagnostics())
        return client

    def start_as_bob(self, home, own_extension, name):
        """jxclient logged in as bob (phone right 12 and 13) with that own extension."""
        return self.start_as("bob", test_cti.BOB_PW, home, own_extension, name)

    def dial_from_own_client(self, number, user="bob", password=test_cti.BOB_PW):
        """A dial line from another client of the user's (as his web page would send it)."""
        other = self.client("dis" + user, password)
        other.send('@%s|dial num="1" num1="%s"' % (user, number))

    def test_pbx_extension_of_the_right_is_offered_and_dials(self):
        final = read_configuration(self)
        self.assertEqual((final.get("state"), final.get("err_code")), ("5", "0"), final)
        # The server names the simulator's extensions with their kinds: none is free.
        infos = soaptools.call(self.base + 80, "pbxGetExtInfos", {
            "user": "alice", "pwd": ALICE_PW, "exts": list(range(1, 129))})
        self.assertIsNone(infos.fault, infos.raw)
        kinds = {i["number"]: i["type"] for i in infos.result.value}
        self.assertEqual(sorted(kinds), ["11", "12", "13", "14", "15", "16"], kinds)
        self.assertFalse([n for n, kind in kinds.items() if kind == 0 or kind & 0x8000], kinds)

        # alice has stored no own extension: the chooser offers her only 12
        # and takes it.
        client = self.start_as("alice", ALICE_PW, os.path.join(self.workdir, "alice"), None, "alice")
        out = lambda: self.output("alice")
        self.assertTrue(wait_for(lambda: "extension_client_select: offering 12\n" in out(), timeout=30),
                        out()[-4000:] + self.diagnostics())
        self.assertTrue(wait_for(lambda: "extension_client_select: selecting fallback 12" in out(), timeout=10),
                        out()[-4000:])
        # Her dial goes out from 12, and a call for 12 shows.
        self.dial_from_own_client("0301234", "alice", ALICE_PW)
        self.assertTrue(wait_for(lambda: any(re.match(r"cti cmd P0*12DIAL\d0301234$", l) for l in self.sim_lines()),
                                 timeout=20), out()[-4000:] + self.diagnostics())
        self.pbx("cti X 1030123456 00120007 Amt1")
        self.assertTrue(wait_for(lambda: "connection tab: 12 is_called_by 030123456" in out(), timeout=20),
                        out()[-4000:] + self.diagnostics())
        self.assertNotIn("command refused", out())
        # Her dials work: nothing says that calls of 12 cannot be controlled,
        # neither before nor after the configuration arrived.
        self.assertNotIn("own extension 12 not allowed", out())
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])

    def test_server_restart_and_new_read_refill_the_chooser(self):
        read_configuration(self)
        client = self.start_as("alice", ALICE_PW, os.path.join(self.workdir, "alice"), None, "alice")
        out = lambda: self.output("alice")
        self.assertTrue(wait_for(lambda: "extension_client_select: offering 12\n" in out(), timeout=30),
                        out()[-4000:] + self.diagnostics())

        # While the server is down alice's right moves from 12 to 13; the
        # restarted server has not read the PBX yet when she logs in again.
        # The media program goes with the server, as the one a server starts
        # itself does.
        self.stop(self.server)
        self.stop(self.media)
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write(USERS.replace("#12#</right></user>\n</users>", "#13#</right></user>\n</users>"))
        mark = len(out())
        self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)], name="jxmedia2")
        self.wait_listening(self.base + 1, proc=self.media)
        self.start_server("jxsock2")
        # The notice of the read comes on the dispatch connection.
        self.assertTrue(wait_for(lambda: "login cfg accepted" in out()[mark:] and "login dis accepted" in out()[mark:],
                                 timeout=60), out()[-4000:])
        probe = self.client("ctiadmin", test_cti.ADMIN_PW)
        self.assertTrue(wait_for(lambda: probe.ask("ping") == 'ping_ok cti="1"', timeout=60), self.diagnostics())

        # The read tells the clients; the configuration comes again and the
        # chooser offers 13 without a new log-in.
        logins = out()[mark:].count("login cti accepted")
        # Marked before the read: the client may take the new configuration
        # before the job's last progress answer.
        read_mark = len(out())
        final = read_configuration(self, notify="alice")
        self.assertEqual((final.get("state"), final.get("err_code")), ("5", "0"), final)
        # The chooser is filled on every change of the client's cache, so a
        # fill after the mark may still come from the log-in.  What the read
        # promises: a transfer after it, and the chooser filled from that
        # transfer offers 13.
        finished = "cfg_manager: finished transfer"
        self.assertTrue(wait_for(lambda: finished in out()[read_mark:], timeout=90),
                        out()[-4000:] + self.diagnostics())
        transfer = read_mark + out()[read_mark:].index(finished)
        # The transfer empties the client's cache at once (a fill offers
        # nothing) and the cache fills again from the new configuration.
        offers = lambda: re.findall(r"extension_client_select: offering (.*)\n", out()[transfer:])
        self.assertTrue(wait_for(lambda: offers()[-1:] == ["13"], timeout=60),
                        "%s\n%s%s" % (offers(), out()[-4000:], self.diagnostics()))
        self.assertEqual(out()[mark:].count("login cti accepted"), logins)
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])

    def test_killed_server_leaves_dial_for_and_names(self):
        """kill -9 of jxsock and a restart, three times, the PBX's link coming
        back after the client's log-in: the restarted server answers an
        empty extension list until it has read the PBX (its link is up
        before that).  "Dial for" offers 12 all the while, never nothing,
        and the main window keeps the size the user gave it through the
        link-down view and the view without call control."""
        read_configuration(self)
        home = os.path.join(self.workdir, "alice")
        # A size on the offscreen screen (800 x 600), above the tabs' minimum.
        client = self.start_as("alice", ALICE_PW, home, None, "alice",
                               settings=["window:win_w=780", "window:win_h=454"])
        out = lambda: self.output("alice")
        self.assertTrue(wait_for(lambda: "extension_client_select: offering 12\n" in out(), timeout=30),
                        out()[-4000:] + self.diagnostics())
        for round_ in (1, 2, 3):
            mark = len(out())
            self.server.kill()
            self.server.wait()
            self.stop(self.media)
            self.stop(self.sim)
            self.media = self.start([self.binary("media/jxmedia/jxmedia"), "-p", str(self.base)],
                                    name="jxmedia-%d" % round_)
            self.wait_listening(self.base + 1, proc=self.media)
            self.start_server("jxsock-%d" % round_)
            # Logged in again while the server has no link to the PBX: the
            # view without call control, then the PBX comes back.
            self.assertTrue(wait_for(lambda: "connection_to_host_no_cti" in out()[mark:], timeout=60),
                            out()[-4000:] + self.diagnostics())
            self.start_sim(name="pbxsim-%d" % round_)
            probe = self.client("ctiadmin", test_cti.ADMIN_PW)
            self.assertTrue(wait_for(lambda: probe.ask("ping") == 'ping_ok cti="1"', timeout=60),
                            self.diagnostics())
            empty = soaptools.call(self.base + 80, "pbxGetExtInfos", {
                "user": "alice", "pwd": ALICE_PW, "exts": list(range(1, 129))})
            self.assertIsNone(empty.fault, empty.raw)
            self.assertFalse(empty.result.value if empty.result else None, empty.raw)
            # The client logs in again and asks the restarted server, whose
            # link is up and whose answer is empty.
            answers = lambda: out()[mark:].count("info_extension: soapResult")
            self.assertTrue(wait_for(lambda: "login ses accepted" in out()[mark:] and answers() >= 1, timeout=60),
                            out()[-4000:] + self.diagnostics())
            read_mark = len(out())
            final = read_configuration(self, notify="alice")
            self.assertEqual((final.get("state"), final.get("err_code")), ("5", "0"), final)
            self.assertTrue(wait_for(lambda: "cfg_manager: finished transfer" in out()[read_mark:], timeout=90),
                            out()[-4000:] + self.diagnostics())
            offers = lambda since: re.findall(r"extension_client_select: offering (.*)\n", out()[since:])
            # The new configuration's list fills the chooser again.
            self.assertTrue(wait_for(lambda: answers() >= 2 and offers(read_mark)[-1:] == ["12"], timeout=60),
                            "%s\n%s" % (offers(mark), out()[-4000:]))
            self.assertEqual(set(offers(mark)), {"12"}, "%s\n%s" % (offers(mark), out()[-4000:]))
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])
        # The size the client wrote at its end.
        with open(os.path.join(home, ".qt", "jxclient")) as f:
            stored = dict(l.split("=", 1) for l in f.read().splitlines() if "=" in l)
        self.assertEqual((stored.get("window:win_w"), stored.get("window:win_h")), ("780", "454"), stored)

    def test_own_extension_outside_the_right_is_reported_and_refused(self):
        home = os.path.join(self.workdir, "bob")
        client = self.start_as_bob(home, "11", "bob11")
        out = lambda: self.output("bob11")
        # The status bar says that calls of 11 cannot be controlled here.
        self.assertTrue(wait_for(lambda: "own extension 11 not allowed" in out(), timeout=30), out()[-4000:])
        # A dial for 11 is refused by the server: the reason reaches the user.
        self.dial_from_own_client("0301234")
        self.assertTrue(wait_for(lambda: "command refused: extension not allowed" in out(), timeout=20),
                        out()[-4000:] + self.diagnostics())
        self.assertFalse([l for l in self.sim_lines() if re.match(r"cti cmd P0*11DIAL", l)])
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])

        # With 12, the own extension of the right, the same dial goes out and
        # a call for 12 shows.
        client = self.start_as_bob(home, "12", "bob12")
        out = lambda: self.output("bob12")
        self.dial_from_own_client("0301234")
        self.assertTrue(wait_for(lambda: any(re.match(r"cti cmd P0*12DIAL\d0301234$", l) for l in self.sim_lines()),
                                 timeout=20), self.diagnostics())
        self.pbx("cti X 1030123456 00120005 Amt1")
        self.assertTrue(wait_for(lambda: "connection tab: 12 is_called_by 030123456" in out(), timeout=20),
                        out()[-4000:] + self.diagnostics())
        self.assertNotIn("own extension 12 not allowed", out())
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])

    def test_first_start_writes_server_defaults(self):
        home = os.path.join(self.workdir, "first")
        os.makedirs(home)
        client = self.jxclient(home, "-o", name="first")
        path = os.path.join(home, ".qt", "jxclient")
        self.assertTrue(wait_for(lambda: os.path.exists(path), timeout=20), self.output("first"))
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, self.output("first"))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertIn("server:host=127.0.0.1", lines)
        self.assertIn("server:user=admin", lines)
        self.assertFalse([l for l in lines if l.startswith("server:password") and l != "server:password="], lines)
        # Without -S the client writes no debug output.
        self.assertNotIn("jxsock_connection", self.output("first"))


def children(pid):
    """The ids of the processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def process_alive(pid):
    """True while pid exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class FirstStartTest(jxharness.ProcessTestCase):
    def test_signal_ends_the_client_while_the_first_preferences_are_open(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            home = os.path.join(self.workdir, "home-%d" % sig)
            os.makedirs(home)
            # No host yet (a first start), and ports nothing listens on.
            base = self.port_base()
            write_settings(home, ["server:port=%d" % (base + 81), "server:http_port=%d" % (base + 80)])
            name = "jxclient-%d" % sig
            client = self.start([self.binary("client/jxclient/jxclient"), "-S"], cwd=home, env=client_env(home),
                                name=name)
            out = lambda: self.output(name)
            self.assertTrue(wait_for(lambda: "preferences dialog open" in out(), timeout=30), out()[-3000:])
            # No log-in with the defaults before the dialog is confirmed.
            self.assertNotIn("connection manager connecting to", out())
            self.assertIn("connection manager: held, no login yet", out())
            client.send_signal(sig)
            self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])
            self.assertIn("quitting...", out())
            # The first-start defaults were no one's choice: none is kept, so
            # the next start opens the dialog again.
            with open(os.path.join(home, ".qt", "jxclient")) as f:
                lines = f.read().splitlines()
            self.assertIn("server:host=", lines)
            self.assertFalse([l for l in lines if l.startswith(("server:host=", "server:user=")) and
                              not l.endswith("=")], lines)


# The client looks for its server's base at 30000, 31000, ... 49000 (inside
# the ports the kernel hands out to outgoing connections): the first whose
# ports it can listen on, closed again before its server binds them.
CLIENT_BASES = range(30000, 50000, 1000)
CLIENT_SERVICES = (1, 10, 80, 81)


def _socket_on(port, listen):
    """A socket on the port on every address, listening or only bound; None
    when the port is not free.  A bound one is bound before SO_REUSEADDR is
    set: only a port nobody holds in any way is taken (not one a test of
    another checkout holds the same way), and the client and its server,
    which set it, may still bind it."""
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if listen:
            s.listen(1)
        return s
    except OSError:
        s.close()
        return None


class LocalServerTest(jxharness.ProcessTestCase):
    def hold_client_base(self):
        """The base the client will find, held by the test until it ends:
        its ports bound, never listening, so that the client's probes and
        its server still bind them while nothing else can (an outgoing
        connection of another test in between would take one).  Each base
        before it keeps one port listened on."""
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for base in CLIENT_BASES:
            holders = [_socket_on(base + s, listen=False) for s in CLIENT_SERVICES]
            if all(holders):
                held += holders
                return base
            for h in holders:
                if h:
                    h.close()
            for s in CLIENT_SERVICES:
                listener = _socket_on(base + s, listen=True)
                if listener:
                    held.append(listener)
                    break
        self.fail("no client port base to hold")

    def test_runs_its_own_server_and_leaves_nothing(self):
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        expected_base = self.hold_client_base()
        client = self.start([self.binary("client/jxclient/jxclient"), "-S", "-s", "-o"], cwd=home,
                            env=client_env(home), name="jxclient")
        out = lambda: self.output("jxclient")
        self.assertTrue(wait_for(lambda: re.search(r"using portbase (\d+)", out()), timeout=30), out())
        base = int(re.search(r"using portbase (\d+)", out()).group(1))
        self.assertEqual(base, expected_base)
        self.assertTrue(wait_for(lambda: listening(base + 81) and listening(base + 80), timeout=60), out())
        # The web server listens on the loopback address only.
        self.assertEqual(listening(base + 80), ["0100007F"], out())
        # The first connect waits for the server; then cti and ses log in
        # with the generated password.
        self.assertTrue(wait_for(lambda: "login ses accepted" in out(), timeout=60), out()[-4000:])
        cfg = os.path.join(home, ".qt", "jxclient-server", "jxsock.cfg")
        self.assertEqual(stat.S_IMODE(os.stat(cfg).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(cfg)).st_mode), 0o700)
        with open(cfg) as f:
            password = re.search(r'admin-password = "(\w+)"', f.read()).group(1)
        self.assertNotIn(password, out())
        pid = int(re.search(r"terminating PID (\d+)", out()).group(1)) if "terminating PID" in out() else None
        self.assertIsNone(pid)

        # The server and the media program it started; the port base is the
        # client's own choice, so other tests may use its ports meanwhile:
        # what must end are these processes.
        server_pids = [p for p in children(client.pid) if process_name(p) == "jxsock"]
        self.assertEqual(len(server_pids), 1, out()[-3000:])
        media_pids = [p for p in children(server_pids[0]) if process_name(p) == "jxmedia"]
        self.assertEqual(len(media_pids), 1, out()[-3000:])

        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-4000:])
        server_pid = int(re.search(r"terminating PID (\d+)", out()).group(1))
        self.assertEqual(server_pid, server_pids[0])
        # A media program that never heard the keepalive word (the link may
        # not be up a second after the start) is stopped by the server after
        # ten seconds and then takes a few more to unload its drivers.
        for pid in server_pids + media_pids:
            self.assertTrue(wait_for(lambda: not process_alive(pid), timeout=30), (pid, out()[-3000:]))


if __name__ == "__main__":
    jxharness.main()

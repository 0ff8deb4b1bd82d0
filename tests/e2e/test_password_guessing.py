"""Guessing passwords at a running jxsock: every service that checks a
password (the web log-in, SOAP, the LDAP bind, the control port and a
"ses" session check) counts the failures of one client address together,
and the answer to a failure waits longer the more there were; a good
log-in clears them.  Failures are logged with the user and the address,
never the password."""

import http.client
import os
import re
import select
import socket
import struct
import subprocess
import threading
import time
import urllib.parse

from jxharness import (BUSY_DEADLINE, BUSY_REPLY, LDAP_BUSY, LOGIN_DEADLINE, ProcessTestCase, again_while_busy,
                       main, web_busy)
from httptools import tcp_sockets
from mediatools import cpu_seconds, wait_for
from soaptools import call
from test_control import BUSY_LINE as BUSY
from test_control import Client, first_line
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

REFUSED = 'err code="20" info="authentification failed"'

SETTINGS = """[app]
    contact = "1"
[path]
    files = "files"
[variant]
    ldap = "1"
[contact]
    ldap = "1"
"""

GUESSES = ["guess-%d-x" % i for i in range(8)]

# The log-in gate's counts (JX_LOGIN_COUNTS): "JXGATE01", then these, 64-bit:
# the untrusted checks the workers took, those taken while another of their
# address was under way, and those taken before their address's delay had
# passed.
GATE_COUNTS = ("taken", "overlapped", "early")


def server_side(port):
    """The connections to the port that the server holds: {client port:
    unread bytes}, and how many wait to be accepted."""
    held, queued = {}, 0
    for row in tcp_sockets("sport = :%d" % port):
        if row.state == "LISTEN":
            queued = row.unread  # the connections not accepted yet
        elif row.state in ("ESTAB", "CLOSE-WAIT") and row.inode != "0":  # accepted, open on the server's side
            held[int(row.peer_port)] = row.unread
    return held, queued


def unread_at(port):
    """Connections to the port that the server has not accepted, or whose
    bytes it has not read yet."""
    held, queued = server_side(port)
    return queued + sum(1 for unread in held.values() if unread)


def read_by_server(port, sock):
    """Whether the server has accepted the connection and read what it sent."""
    return server_side(port)[0].get(sock.getsockname()[1]) == 0


# The guesses that came after a check and may be refused before it, once it
# is taken: the other worker hashes them beside its hash, one at a time (a
# loaded machine gave one worker four times the CPU of the other).
BESIDE = 8


class GuessStream:
    """Wrong log-ins for names that are no account, each from an address of
    its own, kept coming on a few connections at once (a new one as each is
    answered), as a flood goes on: there is always one waiting for the next
    free worker.  One thread polls them and the right log-in's connection,
    so that what came first is what it read first."""

    SLOTS = 6

    def __init__(self, test, port):
        self.test = test
        self.port = port
        self.sent = 0
        self.refused = 0
        self.open = {}  # socket: the number it was sent as
        self.after = None  # guesses numbered from here on came after the right log-in
        self.overtaken = 0

    def fill(self):
        while len(self.open) < self.SLOTS:
            n = self.sent
            self.sent += 1
            s = socket.socket()
            try:
                s.settimeout(30)
                s.bind(("127.0.%d.%d" % (20 + n // 200, 1 + n % 200), 0))
                s.connect(("127.0.0.1", self.port))
                s.sendall(b"cfgnobody-%d:guess-%d\n" % (n, n))
            except OSError:
                s.close()
                raise
            self.open[s] = n

    def turn(self, right=None):
        """Reads the answers that have come (waiting a little for one); the
        right log-in's first line when it has come, before the guesses' of
        the same look (which are then not counted)."""
        self.fill()
        poller = select.poll()
        by_fd = {s.fileno(): s for s in self.open}
        for s in self.open:
            poller.register(s, select.POLLIN)
        if right is not None:
            poller.register(right, select.POLLIN)
        ready = {fd for fd, _ in poller.poll(100)}
        if right is not None and right.fileno() in ready:
            return first_line(right)
        for fd in ready:
            s = by_fd[fd]
            n = self.open.pop(s)
            try:
                line = s.recv(4096).split(b"\n", 1)[0].decode("latin-1")
            except OSError:
                line = ""
            s.close()
            self.test.assertIn(line, (REFUSED, BUSY, ""))
            if line == REFUSED:
                self.refused += 1
                self.overtaken += self.after is not None and n >= self.after
        return None

    def until_answered(self, right):
        """The right log-in's first line; self.overtaken counts the guesses
        sent after the server had read it that were refused before."""
        self.after, self.overtaken = None, 0
        while True:
            if self.after is None and read_by_server(self.port, right):
                self.after = self.sent
            line = self.turn(right)
            if line is not None:
                return line

    def close(self):
        for s in self.open:
            s.close()
        self.open.clear()


class PasswordGuessingTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.counts = os.path.join(self.workdir, "login-counts")
        self.start_jxsock(settings=SETTINGS, args=("-S",), env={"JX_LOGIN_COUNTS": self.counts})
        self.wait_listening(self.base + 389, proc=self.proc)

    def timed(self, action):
        started = time.monotonic()
        result = action()
        return result, time.monotonic() - started

    # A log-in answered busy was not checked, nor counted: each of these
    # logs in again then, as the clients do.
    def web_login(self, user, password):
        return self.form_login(user, password)[1]

    def soap_login(self, password):
        def attempt():
            answer = call(self.port, "devezerGetUserList", {"user": "admin", "pwd": password})
            return answer.fault["faultstring"].split("\n")[-1] if answer.fault else "ok"
        return again_while_busy(attempt, lambda fault: fault == BUSY_REPLY)

    def ldap_bind(self, password):
        return again_while_busy(
            lambda: subprocess.run(["ldapsearch", "-x", "-H", "ldap://127.0.0.1:%d" % (self.base + 389), "-D",
                                    "uid=anna,dc=contact", "-w", password, "-b", "dc=contact", "(cn=nobody)"],
                                   capture_output=True, text=True, timeout=LOGIN_DEADLINE).returncode,
            lambda code: code == LDAP_BUSY)

    def control_login(self, password):
        c, reply = Client.logged_in(self.base + 81, "cfganna:" + password)
        self.addCleanup(c.close)
        return reply

    def test_failures_of_every_service_slow_the_address_down(self):
        ses, reply = Client.logged_in(self.base + 81, "sesanna:" + ANNA_PW)
        self.addCleanup(ses.close)
        self.assertTrue(reply.startswith("ok "), reply)
        sid = ses.ask("create").split('"')[1]
        self.assertEqual(ses.ask('set_var sid="%s" key="user" value="anna"' % sid), "ok")

        def ses_check(password):
            self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, password)), "ok")
            return ses.ask('check sid="%s"' % sid)

        # (service, the attempt, its refusal, the least wait of this failure in a row)
        steps = [
            ("ses", lambda: ses_check(GUESSES[0]), 'ok state="nouser" ', 0),
            ("web", lambda: b"error_box" in self.web_login("admin", GUESSES[1]), True, 0),
            ("soap", lambda: self.soap_login(GUESSES[2]), "invalid login", 0.45),
            ("ldap", lambda: self.ldap_bind(GUESSES[3]), 49, 0.9),
            ("ses", lambda: ses_check(GUESSES[4]), 'ok state="nouser" ', 1.8),
            ("control", lambda: self.control_login(GUESSES[5]), 'err code="20" info="authentification failed"',
             2.8),
            ("web", lambda: b"error_box" in self.web_login("admin", GUESSES[6]), True, 2.8),
        ]
        spans = []  # when each step ran, to set beside the console's time stamps on a mismatch
        for number, (service, attempt, refusal, least) in enumerate(steps, 1):
            began = time.strftime("%H:%M:%S")
            result, took = self.timed(attempt)
            spans.append("step %d (%s): %s to %s" % (number, service, began, time.strftime("%H:%M:%S")))
            self.assertEqual(result, refusal, service)
            self.assertGreaterEqual(took, least, "failure %d (%s) answered after %.2f s" % (number, service, took))

        # The right password still gets in; it clears the failures of its own
        # user (admin: web, SOAP, web), while anna's stay counted.
        began = time.strftime("%H:%M:%S")
        self.assertRegex(form_action(self.web_login("admin", ADMIN_PW)), r"^/menu\?JXSID=\d{32}$")
        self.assertEqual(self.soap_login(GUESSES[7]), "invalid login")
        spans.append("right log-in and soap: %s to %s" % (began, time.strftime("%H:%M:%S")))

        log = self.logs()
        # Counted on the console alone: the log files hold its lines again.
        failures = re.findall(r"^.*\S+: login failed: user \"[^\"]*\" from 127\.0\.0\.1 \(\d+ in a row\)$",
                              self.output("jxsock"), re.M)
        counts = [int(re.search(r"\((\d+) in a row", line).group(1)) for line in failures]
        # On a mismatch, the lines name the doors that counted each failure
        # and when (set beside when each step ran), and the access log shows
        # each web and SOAP request with its status (a request answered busy
        # and made again shows twice).
        self.assertEqual(counts, list(range(1, len(steps) + 1)) + [len(steps) - 3 + 1],
                         "\n".join(failures + spans + [self.access_log()]))
        # A bind names its account, not the spelling of its DN.
        for service, user in (("wsx_login", "admin"), ("wsx_soap", "admin"), ("ldap", "anna"),
                              ("jxinf", "anna"), ("duvuve", "anna")):
            self.assertIn('%s: login failed: user "%s" from 127.0.0.1' % (service, user), log)
        for guess in GUESSES:
            self.assertNotIn(guess, log)
        self.assertNotIn(ANNA_PW, log)
        self.assertNotIn(ADMIN_PW, log)

    def access_log(self):
        try:
            with open(os.path.join(self.workdir, "logs", "access.log"), encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return "(no access.log)"

    def logs(self):
        """The console and the server's log files."""
        log = self.output("jxsock")
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name != "jxsock.log":
                    with open(os.path.join(root, name), "rb") as f:
                        log += f.read().decode("latin-1")
        return log

    def control_from(self, source, login):
        """A control connection from the loopback address source that has
        sent the log-in line."""
        s = socket.socket()
        self.addCleanup(s.close)
        s.settimeout(120)
        s.bind((source, 0))
        s.connect(("127.0.0.1", self.base + 81))
        s.sendall(login.encode() + b"\n")
        return s

    def answer(self, s):
        return first_line(s)

    def control_reply(self, source, login):
        """The answer to a control log-in from the address, logging in again
        while the server answers busy."""
        return again_while_busy(lambda: self.answer(self.control_from(source, login)), lambda line: line == BUSY)

    @staticmethod
    def replies_so_far(socks):
        """The first lines that have come on the sockets until now, unwaited."""
        poller = select.poll()
        for s in socks:
            poller.register(s, select.POLLIN)
        by_fd = {s.fileno(): s for s in socks}
        lines = []
        for fd, _ in poller.poll(0):
            try:
                data = by_fd[fd].recv(4096, socket.MSG_DONTWAIT)
            except OSError:
                continue
            if data:
                lines.append(data.split(b"\n", 1)[0].decode("latin-1"))
        return lines

    def test_a_flood_of_wrong_passwords_does_not_lock_the_right_one_out(self):
        # 640 wrong log-ins from 80 addresses are queued before the right one,
        # and more keep coming from new addresses while it waits.  The checks
        # queued ahead of it take one turn each at most (a user name has a few
        # places, so that is a few hashes); the ones that came after it go
        # after it.  Counted by the log-ins sent after the server had read the
        # right one and refused before its answer: a refusal of the flood
        # queued ahead proves nothing (one hash refuses the same guess at every
        # address at once, and how many such hashes end before the right
        # answer depends on the machine), one that overtook it does.
        port = self.base + 81
        flood = [self.control_from("127.0.%d.%d" % (10 + a // 200, 1 + a % 200), "cfganna:wrong-%d" % k)
                 for a in range(80) for k in range(8)]
        self.assertTrue(wait_for(lambda: unread_at(port) == 0, 120), "the flood was not read")
        before = self.replies_so_far(flood)
        self.assertLessEqual(set(before), {REFUSED, BUSY}, before)

        stream = GuessStream(self, port)
        self.addCleanup(stream.close)
        deadline = time.monotonic() + BUSY_DEADLINE
        # The workers are taken by the stream: the right log-in has to wait.
        while not stream.refused and time.monotonic() < deadline:
            stream.turn()
        self.assertGreater(stream.refused, 0, "the stream of guesses never reached a worker")
        overtaken = []
        while True:
            right = self.control_from("127.0.9.10", "cfgadmin:" + ADMIN_PW)
            reply = stream.until_answered(right)
            overtaken.append(stream.overtaken)
            if reply != BUSY or stream.overtaken or time.monotonic() >= deadline:
                break
        # What came after it runs only once it is taken, beside its hash on
        # the other worker: while it waits (a try answered busy) none does.
        # A gate that let them go first would refuse the guesses the stream
        # sends while it waits, and let it in only when none is waiting.
        self.assertEqual(overtaken[:-1], [0] * (len(overtaken) - 1),
                         "guesses refused before the right log-in that came after it, per try")
        self.assertLessEqual(overtaken[-1], BESIDE, "guesses refused before the right log-in that came after it, "
                             "per try: %s" % overtaken)
        self.assertTrue(reply.startswith("ok "), reply)
        # The flood goes; what it left queued goes with it.
        stream.close()
        for s in flood:
            s.close()
        reply = self.answer(self.control_from("127.0.9.11", "cfgadmin:" + ADMIN_PW))
        self.assertTrue(reply.startswith("ok "), reply)

    def web_guess(self, password):
        """Whether the server refused the guess: False when it answered
        busy (the guess was not checked), after the pause a client takes."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            conn.request("GET", "/login")
            answer = conn.getresponse()
            body = answer.read()
            if not web_busy(answer.status, body):
                form = urllib.parse.urlencode({"cur_page": hidden(body, "cur_page"),
                                               "post_cookie": hidden(body, "post_cookie"), "user": "admin",
                                               "pw": password})
                conn.request("POST", "/login?JXSID=" + jxsid(body), body=form,
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
                answer = conn.getresponse()
                body = answer.read()
        finally:
            conn.close()
        if web_busy(answer.status, body):
            time.sleep(0.25)
            return False
        self.assertIn(b"error_box", body)
        return True

    def gate_counts(self):
        """The log-in gate's counts (JX_LOGIN_COUNTS)."""
        with open(self.counts, "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"JXGATE01")
        return dict(zip(GATE_COUNTS, struct.unpack("=%dQ" % len(GATE_COUNTS), data[8:])))

    def test_parallel_guesses_are_no_faster_than_serial_ones(self):
        # Eight guessers from one address: its checks run one at a time,
        # each after the delay of the one before, as a lone guesser's would
        # (the delays grow from the third failure in a row on).  Told by the
        # gate's own account of every check a worker took, not by a time,
        # which a loaded machine stretches however the checks are served.
        wanted = 6
        refusals = []
        done = threading.Event()
        errors = []

        def guess(n):
            i = 0
            while not done.is_set():
                try:
                    if self.web_guess("par-%d-%d" % (n, i)):
                        refusals.append(n)
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(repr(e))
                    done.set()
                    return
                if len(refusals) >= wanted:
                    done.set()
                i += 1

        threads = [threading.Thread(target=guess, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        # A hash may take twenty seconds on a loaded machine.
        done.wait(600)
        done.set()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertGreaterEqual(len(refusals), wanted, "refusals within the deadline")
        counts = self.gate_counts()
        self.assertGreaterEqual(counts["taken"], len(refusals), counts)
        self.assertEqual((counts["overlapped"], counts["early"]), (0, 0), counts)

    def test_ones_own_log_in_does_not_forget_the_guesses_at_another(self):
        for _ in range(3):
            for guess in ("own-1", "own-2"):
                self.assertEqual(self.control_reply("127.0.8.1", "cfgadmin:" + guess), REFUSED)
            self.assertTrue(self.control_reply("127.0.8.1", "cfganna:" + ANNA_PW).startswith("ok "))
        self.assertEqual(self.control_reply("127.0.8.1", "cfgadmin:own-3"), REFUSED)
        line = 'duvuve: login failed: user "admin" from 127.0.8.1 (7 in a row)'
        wait_for(lambda: line in self.logs(), timeout=120)
        self.assertIn(line, self.logs())

    def hashing_cpu(self):
        """The CPU seconds of the server's threads that run below its event
        thread: the workers that hash passwords (and other work, none here)."""
        pid = self.proc.pid

        def nice(tid):
            """The thread's nice value; None for one that has ended (no worker)."""
            try:
                with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
                    return int(f.read().rsplit(")", 1)[1].split()[16])
            except FileNotFoundError:
                return None

        events = nice(pid)
        niced = [(tid, nice(tid)) for tid in map(int, os.listdir("/proc/%d/task" % pid))]
        return sum(cpu_seconds(pid, tid) for tid, value in niced if value is not None and value > events)

    def test_an_unknown_user_is_refused_as_slowly_as_a_known_one(self):
        # Both pay for a hash of the same cost: the work done off the event
        # thread (the hashing workers') per refusal is the same whether the
        # name is an account or not.  Work, unlike time, does not stretch
        # on a loaded machine, where one hash may take ten times another.
        # Each from an address of its own, so that no delay comes between;
        # in turns, so that what a worker's first hash costs more falls on
        # either.
        work = {"anna": 0.0, "nobody": 0.0}
        for i in range(1, 6):
            for n, name in enumerate(work):
                before = self.hashing_cpu()
                reply = self.control_reply("127.0.7.%d" % (10 * n + i), "cfg%s:wrong" % name)
                self.assertEqual(reply, REFUSED, name)
                work[name] += self.hashing_cpu() - before
        self.assertGreater(work["anna"], 0, work)
        # A refusal without the hash costs the workers next to nothing.
        self.assertGreater(work["nobody"], work["anna"] / 3, work)

    def test_a_session_is_no_way_to_try_other_users_passwords(self):
        ses, reply = Client.logged_in(self.base + 81, "sesanna:" + ANNA_PW)
        self.addCleanup(ses.close)
        self.assertTrue(reply.startswith("ok "), reply)
        sid = ses.ask("create").split('"')[1]
        self.assertEqual(ses.ask('set_var sid="%s" key="user" value="admin"' % sid),
                         'err code="13" info="access denied"')
        self.assertEqual(ses.ask('set_var sid="%s" key="password" value="%s"' % (sid, ADMIN_PW)), "ok")
        self.assertEqual(ses.ask('check sid="%s"' % sid), 'ok state="nouser" ')


if __name__ == "__main__":
    main()

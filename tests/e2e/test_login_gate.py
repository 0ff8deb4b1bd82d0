"""The log-in gate, door by door: every service of the server where a
password is checked (the web form, a log-in by URL parameters, SOAP, the
control port's services, a "ses" session's check, LDAP binds, FTP, a
password-protected web path and the SQL query server) refuses a wrong
password and logs it in the gate's one line, naming the account and never
the password; slows the third failure in a row of an address down; and
hashes on the password workers, so that other clients are served while a
slow hash is checked.  One jxsock (and the SQL query server's test host)
serves the whole table.  Each door's case is its own: every password tried
is tried once (an equal check would take another's hash along), and a
client answered busy tries again, as the clients do.  A second jxsock holds
every check on its worker past the doors' time-outs, a third past a
session's idle time: a client waiting for its check is no idle client."""

import base64
import http.client
import os
import re
import socket
import struct
import threading
import time
import unittest
import urllib.parse
import warnings
from dataclasses import dataclass
from typing import Callable
from unittest import mock

import webapps
from jxharness import ProcessTestCase, again_while_busy, main
from mediatools import cpu_seconds, wait_for
from soaptools import Answer, envelope
from test_password_guessing import SETTINGS
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt

OK, REFUSED, BUSY = "ok", "refused", "busy"

# Cheap hashes for the users whose passwords are tried often; a slow one
# (a check costs a second of CPU or so) for the user of the third property.
FAST = {name: crypt.crypt(pw, "$6$rounds=1000$gate%s$" % name) for name, pw in
        (("admin", ADMIN_PW), ("anna", ANNA_PW))}
SLOW_PW = "Slow-Gate-Pw5"
SLOW_SALT = "$6$rounds=1000000$gateslow$"

# How long a client waits for an answer.  The password workers run below
# the event thread's priority: beside a busy machine a slow hash takes a
# minute or more, so only a client that waits far longer tells a check
# left unanswered.
ANSWER_WAIT = 600

CONFIG = """[jxsock]
    var-dir = "var"
    ftp-dir = "ftproot"
[security]
    filename = "%s"
[ftp]
    enabled = "1"
"""
USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password_hash>%s</password_hash><right name="admin">1</right></user>
  <user><name>anna</name><password_hash>%s</password_hash>%%s</user>
  <user><name>slow</name><password_hash>%%s</password_hash></user>
</users>
""" % (FAST["admin"], FAST["anna"])
# The SQL query server lets administrators in only.
SQL_USERS = """<?xml version="1.0"?>
<users>
  <user><name>anna</name><password_hash>%s</password_hash><right name="admin">1</right></user>
  <user><name>slow</name><password_hash>%%s</password_hash><right name="admin">1</right></user>
</users>
""" % FAST["anna"]
FTP_USERS = """[anna]
    password = "%s"
    access = "*"
[slow]
    password = "%%s"
    access = "*"
""" % FAST["anna"]
PASSWORDS = """[/private]
realm=Members
anna=%s
slow=%%s
""" % FAST["anna"]

# The delay of the third failure in a row of an address (half a second),
# less what the clock may lose.
THIRD_DELAY = 0.45


# The threads the password checks run on.
PASSWORD_WORKERS = ("jxsock-check", "jxsock-trusted")


def thread_cpu(pid):
    """Each thread of the process, (name, thread id) -> the CPU seconds it
    used so far."""
    used = {}
    for name in os.listdir("/proc/%d/task" % pid):
        tid = int(name)
        try:
            with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
                comm = f.read().strip()
            used[(comm, tid)] = cpu_seconds(pid, tid)
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended meanwhile
    return used


def cpu_growth(before, after):
    """What each thread used between two looks (a thread started meanwhile:
    all it used)."""
    return {thread: used - before.get(thread, 0.0) for thread, used in after.items()}


def http_connection(port, source):
    return http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_WAIT, source_address=(source, 0))


def http_status(status):
    return BUSY if status in (502, 503) else "HTTP %d" % status


class LineClient:
    """A control-port connection from a loopback address of the test's
    choosing."""

    def __init__(self, port, source):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WAIT,
                                             source_address=(source, 0))
        self.lines = self.sock.makefile("rb")

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        return self.lines.readline().decode("latin-1").rstrip("\n")

    def close(self):
        self.lines.close()
        self.sock.close()


def control_verdict(reply):
    if reply.startswith("ok "):
        return OK
    if reply.startswith('err code="20" '):
        return REFUSED
    if reply.startswith('err code="21" '):
        return BUSY
    return reply


def ber(tag, content):
    assert len(content) < 128
    return bytes([tag, len(content)]) + content


def bind_request(dn, password):
    op = ber(0x02, b"\x03") + ber(0x04, dn.encode()) + ber(0x80, password.encode())
    return ber(0x30, ber(0x02, b"\x01") + ber(0x60, op))


def bind_result(sock):
    data = b""
    while len(data) < 2 or len(data) < 2 + data[1]:
        chunk = sock.recv(1024)
        if not chunk:
            raise AssertionError("LDAP connection closed")
        data += chunk
    at = data.index(b"\x61")
    return data[data.index(b"\x0a\x01", at) + 2]


def sql_frame(kind, payload=b""):
    body = kind + payload
    return struct.pack(">I", len(body)) + body


def sql_query(sql):
    return sql_frame(b"q", sql.encode() + b"\0")


def sql_login(user, password):
    return sql_frame(b"l", user.encode() + b"\0" + password.encode() + b"\0")


class SqlConnection:
    """A connection to the SQL query server that reads whole frames."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_WAIT,
                                             source_address=(source, 0))
        self.buffer = b""

    def frame(self):
        """(type, payload) of the next frame."""
        while len(self.buffer) < 4 or len(self.buffer) < 4 + struct.unpack(">I", self.buffer[:4])[0]:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("SQL connection closed; got %r" % self.buffer)
            self.buffer += chunk
        length = struct.unpack(">I", self.buffer[:4])[0]
        body, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
        return body[:1], body[1:]

    def close(self):
        self.sock.close()


def nothing():
    pass


def until_answered(attempt):
    """attempt()'s verdict, asked again after a busy one (a check the
    server had no room or no worker for: unchecked and uncounted)."""
    return again_while_busy(attempt, lambda verdict: verdict == BUSY, timeout=ANSWER_WAIT)


@dataclass
class Door:
    name: str
    log: str  # the door's name in the gate's log line
    # (test, source address, typed name, password, sent) -> OK, REFUSED,
    # BUSY or what else came; sent() once the password is on its way.
    attempt: Callable
    # The names an account is typed as at the door, the first the plain one.
    spellings: Callable = lambda user: [user]
    sql: bool = False  # served by the SQL query server's host

    def answer(self, t, source, user, password, sent=nothing):
        return until_answered(lambda: self.attempt(t, source, user, password, sent))


# ------------------------------------------------------------------ doors

def web_form(t, source, user, password, sent=nothing):
    conn = http_connection(t.port, source)
    try:
        conn.request("GET", "/login")
        body = conn.getresponse().read()
        form = urllib.parse.urlencode({"cur_page": hidden(body, "cur_page"),
                                       "post_cookie": hidden(body, "post_cookie"), "user": user, "pw": password})
        conn.request("POST", "/login?JXSID=" + jxsid(body), body=form,
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        sent()
        reply = conn.getresponse()
        body = reply.read()
    finally:
        conn.close()
    if re.fullmatch(r"/menu\?JXSID=\d{32}", form_action(body) or ""):
        return OK
    if b"The server is busy right now" in body:
        return BUSY
    return REFUSED if b"error_box" in body else http_status(reply.status)


def url_get(t, source, path, sent):
    conn = http_connection(t.port, source)
    try:
        conn.request("GET", path)
        sent()
        reply = conn.getresponse()
        return reply.status, reply.read()
    finally:
        conn.close()


def url_login(t, source, user, password, sent=nothing):
    status, body = url_get(t, source, "/login?" + urllib.parse.urlencode({"USER": user, "PWD": password}), sent)
    action = form_action(body) or ""
    if re.fullmatch(r"/menu\?JXSID=\d{32}", action):
        return OK
    if b"The server is busy right now" in body:
        return BUSY
    # Refused: the log-in form again.
    return REFUSED if action.startswith("/login?JXSID=") and b'name="pw"' in body else http_status(status)


def url_rpc(t, source, user, password, sent=nothing):
    query = urllib.parse.urlencode({"action": "echo_test", "USER": user, "PWD": password})
    status, body = url_get(t, source, "/rpc?" + query, sent)
    if status == 200 and b"<echo>" in body and b"<jx_user>%s</jx_user>" % user.encode() in body:
        return OK
    if body == b"<error>\n<code>15</code>\n</error>":
        return REFUSED
    return http_status(status) if status != 200 else body.decode("latin-1")


def soap(t, source, user, password, sent=nothing):
    body = envelope("devezerGetUserList", {"user": user, "pwd": password})
    conn = http_connection(t.port, source)
    try:
        conn.request("POST", "/soap", body=body, headers={"Content-Type": "text/xml; charset=utf-8",
                                                          "SOAPAction": '"devezerGetUserList"'})
        sent()
        reply = conn.getresponse()
        answer = Answer(reply.status, reply.read())
    finally:
        conn.close()
    if answer.status != 200:
        # A SOAP client is told busy by the fault alone: a bare status is none.
        return "HTTP %d" % answer.status
    if not answer.fault:
        return OK
    text = answer.fault["faultstring"].split("\n")[-1]
    return {"invalid login": REFUSED, "server busy": BUSY}.get(text, text)


def control_service(service):
    def attempt(t, source, user, password, sent=nothing):
        c = LineClient(t.base + 81, source)
        try:
            c.sock.sendall(("%s%s:%s\n" % (service, user, password)).encode())
            sent()
            return control_verdict(c.lines.readline().decode("latin-1").rstrip("\n"))
        finally:
            c.close()
    return attempt


def ses_check(t, source, user, password, sent=nothing):
    # The administrator's session, from the same address, names the user
    # whose password it checks.
    c = LineClient(t.base + 81, source)
    try:
        reply = c.ask("sesadmin:" + ADMIN_PW)
        t.assertTrue(reply.startswith("ok "), reply)
        sid = c.ask("create").split('"')[1]
        t.assertEqual(c.ask('set_var sid="%s" key="user" value="%s"' % (sid, user)), "ok")
        t.assertEqual(c.ask('set_var sid="%s" key="password" value="%s"' % (sid, password)), "ok")
        c.sock.sendall(b'check sid="%s"\n' % sid.encode())
        sent()
        reply = c.lines.readline().decode("latin-1").rstrip("\n")
    finally:
        c.close()
    if reply == 'ok state="valid" ':
        return OK
    if reply == 'ok state="nouser" ':
        return REFUSED
    return BUSY if "server busy" in reply else reply


def ldap_dns(user):
    # Two spellings of one account: the bind names the user of its "uid=".
    return ["uid=%s,dc=contact" % user, "uid=%s,ou=x,dc=contact" % user]


def any_case(user):
    # FTP accounts and the users of a web path are named in any case.
    return [user, user.upper()]


def ldap_bind(t, source, dn, password, sent=nothing):
    with socket.create_connection(("127.0.0.1", t.base + 389), timeout=ANSWER_WAIT,
                                  source_address=(source, 0)) as s:
        s.sendall(bind_request(dn, password))
        sent()
        code = bind_result(s)
    return {0: OK, 49: REFUSED, 51: BUSY}.get(code, "LDAP result %d" % code)


def ftp_login(t, source, user, password, sent=nothing):
    with socket.create_connection(("127.0.0.1", t.base + 21), timeout=ANSWER_WAIT,
                                  source_address=(source, 0)) as s:
        lines = s.makefile("rb")

        def reply():
            while True:
                line = lines.readline()
                if not line:
                    return b"closed"
                if line[:3].isdigit() and line[3:4] == b" ":
                    return line[:3]

        greeting = reply()
        if greeting != b"220":
            return "greeting " + greeting.decode("latin-1")
        s.sendall(b"USER %s\r\n" % user.encode())
        code = reply()
        if code != b"331":
            return "USER answered " + code.decode("latin-1")
        s.sendall(b"PASS %s\r\n" % password.encode())
        sent()
        code = reply()
        lines.close()
    return {b"230": OK, b"530": REFUSED, b"421": BUSY}.get(code, "PASS answered " + code.decode("latin-1"))


def basic_auth(t, source, user, password, sent=nothing):
    credentials = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    conn = http_connection(t.port, source)
    try:
        conn.request("GET", "/private/page.htm", headers={"Authorization": "Basic " + credentials})
        sent()
        reply = conn.getresponse()
        body = reply.read()
    finally:
        conn.close()
    if reply.status == 200 and body == b"private page\n":
        return OK
    return REFUSED if reply.status == 401 else http_status(reply.status)


def sql_service(t, source, user, password, sent=nothing):
    conn = SqlConnection(t.sql_port, source)
    try:
        conn.sock.sendall(sql_login(user, password) + sql_query("select 1 as n"))
        sent()
        kind, payload = conn.frame()
    finally:
        conn.close()
    if kind == b"h":
        return OK
    if kind == b"e":
        return {b"authentification failed": REFUSED, b"server busy": BUSY}.get(payload, payload.decode())
    return "frame %r" % kind


DOORS = [
    Door("web form", "wsx_login", web_form),
    Door("URL parameters of /login", "wsx_login", url_login),
    Door("URL parameters of /rpc", "wsx_rpc", url_rpc),
    Door("SOAP", "wsx_soap", soap),
    Door("control port", "duvuve", control_service("cfg")),
    Door("control ses service", "duvuve", control_service("ses")),
    Door("ses session check", "jxinf", ses_check),
    Door("CTI service", "duvuve", control_service("cti")),
    Door("LDAP bind", "ldap", ldap_bind, spellings=ldap_dns),
    # A refused FTP password is answered after two seconds at least.
    Door("FTP", "smtftpc", ftp_login, spellings=any_case),
    Door("web path with Basic auth", "smthttp", basic_auth, spellings=any_case),
    Door("SQL query server", "sqlitesrv", sql_service, sql=True),
]


def source(prop, number):
    """A loopback address of its own for each door and property, so that no
    failure counts for another."""
    return "127.%d.%d.%d" % (40 + prop, number + 1, 7)


class _Processes(JxsockWebMixin, ProcessTestCase):
    """The programs a table's tests share, started once for the file."""

    def start_all(self, slow_hash, config="", env=None, sql=True):
        """config: more of jxsock.cfg; env: jxsock's environment; sql: the
        SQL query server's host too."""
        self.setUp()
        self.host = None
        aut = os.path.join(self.workdir, "jxweb.aut")
        with open(aut, "w") as f:
            f.write(PASSWORDS % slow_hash)
        os.makedirs(os.path.join(self.workdir, "webpages", "private"))
        with open(os.path.join(self.workdir, "webpages", "private", "page.htm"), "w") as f:
            f.write("private page\n")
        os.makedirs(os.path.join(self.workdir, "ftproot"))
        with open(os.path.join(self.workdir, "ftpusers.aut"), "w") as f:
            f.write(FTP_USERS % slow_hash)
        if sql:
            sql_users = os.path.join(self.workdir, "sql_users.xml")
            with open(sql_users, "w") as f:
                f.write(SQL_USERS % slow_hash)
            # The SQL query server's host first: it starts while jxsock does.
            self.sql_base = self.port_base((88,))
            self.sql_port = self.sql_base + 88
            os.makedirs(os.path.join(self.workdir, "sql"))
            self.host = self.start([self.binary("tests/e2e/hosts/sqlitesrv_host"), "-b", str(self.sql_base),
                                    "-f", os.path.join(self.workdir, "sql", "gate.db"), "-a", ADMIN_PW, "-u",
                                    "User-Gate-Pw6", "-U", sql_users], cwd=os.path.join(self.workdir, "sql"),
                                   name="sqlhost")
        with mock.patch.object(webapps, "CONFIG", CONFIG % aut + config), \
                mock.patch.object(webapps, "USERS", USERS % ("%s", slow_hash)):
            self.start_jxsock(settings=SETTINGS, anna_rights='<right name="phone">#21#</right>', env=env)
        with open(os.path.join(self.workdir, "webpages", "plain.txt"), "w") as f:
            f.write("plain\n")
        for port in (self.base + 81, self.base + 389, self.base + 21):
            self.wait_listening(port, proc=self.proc)
        if sql:
            self.wait_listening(self.sql_port, proc=self.host)

    def logs(self):
        """The console and the log files jxsock and the host wrote."""
        text = self.output("jxsock") + (self.output("sqlhost") if self.host else "")
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name not in ("jxsock.log", "sqlhost.log"):
                    with open(os.path.join(root, name), "rb") as f:
                        text += f.read().decode("latin-1")
        return text

    def stop_all(self):
        self.stop(self.proc)
        console = self.output("jxsock")
        if self.host:
            self.stop(self.host)
            console += self.output("sqlhost")
        missing = self.missing_keys()
        stopped = self.doCleanups()
        for bad in ("Sanitizer", "runtime error"):
            assert bad not in console, "sanitizer report:\n" + console[max(0, console.index(bad) - 2000):][:6000]
        assert not missing, "language keys looked up without a text: %s" % missing
        assert stopped, "the shared processes did not stop cleanly"


def shared_processes(case, slow_hash, **options):
    """Starts the programs a test class shares (_Processes.start_all's
    options) and gives the class their ports."""
    case.processes = _Processes()
    try:
        case.processes.again_on_another_base(lambda: case.processes.start_all(slow_hash, **options))
    except BaseException:
        case.processes.doCleanups()
        raise
    case.base, case.port = case.processes.base, case.processes.port
    case.sql_port = getattr(case.processes, "sql_port", None)


class LoginGateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.process_time()
        slow_hash = crypt.crypt(SLOW_PW, SLOW_SALT)
        # The CPU one check of the slow hash costs.
        cls.hash_cpu = time.process_time() - started
        shared_processes(cls, slow_hash)

    @classmethod
    def tearDownClass(cls):
        cls.processes.stop_all()

    def logs(self):
        return self.processes.logs()

    def logged(self, door, user, address, count):
        line = '%s: login failed: user "%s" from %s (%d in a row)' % (door.log, user, address, count)
        wait_for(lambda: line in self.logs(), timeout=ANSWER_WAIT)
        self.assertIn(line, self.logs())

    def timed(self, door, address, typed, password):
        """The verdict and how long its answer took (the last attempt's,
        after busy ones)."""
        took = []

        def attempt():
            started = time.monotonic()
            verdict = door.attempt(self, address, typed, password)
            took[:] = [time.monotonic() - started]
            return verdict
        return until_answered(attempt), took[0]

    # ------------------------------------------------------------ properties

    def test_a_wrong_password_is_refused_and_logged_with_its_account(self):
        for number, door in enumerate(DOORS):
            with self.subTest(door=door.name):
                address = source(1, number)
                guesses = []
                for count, typed in enumerate(door.spellings("anna"), 1):
                    guess = "Wrong-%d-of-door-%d" % (count, number)
                    guesses.append(guess)
                    self.assertEqual(door.answer(self, address, typed, guess), REFUSED, typed)
                    # However the name was typed, the line names the account.
                    self.logged(door, "anna", address, count)
                self.assertEqual(door.answer(self, address, door.spellings("anna")[0], ANNA_PW), OK)
                log = self.logs()
                for guess in guesses:
                    self.assertNotIn(guess, log)
        log = self.logs()
        for password in (ANNA_PW, ADMIN_PW):
            self.assertNotIn(password, log)

    def test_the_third_failure_in_a_row_is_delayed(self):
        # The third failure in a row of an address waits half a second (FTP
        # answers every refusal after two seconds: there the log's count
        # shows the gate's throttle).  The server holds the answer back, so
        # load only lengthens what the client measures.
        for number, door in enumerate(DOORS):
            with self.subTest(door=door.name):
                address = source(2, number)
                typed = door.spellings("anna")[0]
                times = []
                for count in range(1, 4):
                    verdict, took = self.timed(door, address, typed, "Guess-%d-of-door-%d" % (count, number))
                    self.assertEqual(verdict, REFUSED, count)
                    times.append(took)
                self.assertGreaterEqual(times[2], THIRD_DELAY, times)
                self.logged(door, "anna", address, 3)
                self.assertNotIn("Guess-3-of-door-%d" % number, self.logs())

    def test_a_slow_hash_is_checked_while_others_are_served(self):
        for number, door in enumerate(DOORS):
            with self.subTest(door=door.name):
                # A wrong password of the door's own: it is hashed however
                # often it is tried, and no other door's check shares it.
                self.check_off_the_event_thread(door, source(3, number), "Not-The-Slow-Pw-%d" % number)

    def check_off_the_event_thread(self, door, address, password):
        outcome = {}
        sent = threading.Event()

        def slow_log_in():
            try:
                outcome["verdict"] = door.answer(self, address, door.spellings("slow")[0], password, sent.set)
            except Exception as e:  # noqa: BLE001 - raised again below
                outcome["error"] = e
            sent.set()

        probe = self.sql_probe() if door.sql else self.static_page
        # The program that checks, and its event thread (its first).
        pid = (self.processes.host if door.sql else self.processes.proc).pid
        thread = threading.Thread(target=slow_log_in)
        thread.start()
        self.addCleanup(thread.join)
        self.assertTrue(sent.wait(ANSWER_WAIT), "the log-in was never sent")
        # From here on the check is the program's work.
        before = thread_cpu(pid)
        # A page asked for while the check is out; the event thread serves it.
        probe()
        thread.join(ANSWER_WAIT)
        self.assertFalse(thread.is_alive(), "the check never ended")
        if "error" in outcome:
            raise outcome["error"]
        self.assertEqual(outcome["verdict"], REFUSED)
        grown = cpu_growth(before, thread_cpu(pid))
        # The threads that ran the check show it: the password workers'
        # CPU grew by about what the test's own check of the hash cost (a
        # refusal without the hash costs them none), and the event thread,
        # which only read the log-in, served the page and answered
        # meanwhile, grew by less than the hash cost them in the same run.
        # CPU, unlike time, does not stretch under load, and the event
        # thread is held against the workers' own count, which a sanitizer
        # slows alike; what one hash costs varies with what the core's
        # neighbours run, hence the factor.
        on_workers = sum(used for (name, _), used in grown.items() if name in PASSWORD_WORKERS)
        on_events = sum(used for (_, tid), used in grown.items() if tid == pid)
        shown = ", ".join("%s %d: %.2f s" % (name, tid, used) for (name, tid), used in sorted(grown.items()) if used)
        self.assertGreaterEqual(on_workers, self.hash_cpu / 4, "the hash cost %.2f s of CPU in the test; "
                                "the program's threads used %s" % (self.hash_cpu, shown))
        self.assertLess(on_events, on_workers, "the event thread used more CPU than the password workers, "
                        "which ran the hash: %s" % shown)

    def static_page(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWER_WAIT)
        try:
            conn.request("GET", "/plain.txt")
            body = conn.getresponse().read()
        finally:
            conn.close()
        self.assertEqual(body, b"plain\n")

    def sql_probe(self):
        """A query on a connection logged in before: the SQL query server
        runs in a process of its own, whose event thread it shows."""
        conn = SqlConnection(self.sql_port)
        self.addCleanup(conn.close)
        conn.sock.sendall(sql_login("anna", ANNA_PW))

        def probe():
            conn.sock.sendall(sql_query("select 2 as n"))
            frames = [conn.frame() for _ in range(3)]
            self.assertEqual(frames, [(b"h", b"\x01n\0"), (b"r", b"\x012\0"), (b"s", b"")])
        probe()
        return probe


# The doors whose time-outs a check can outlast: the LDAP connection's
# idle time, the control port's log-in deadline, and a logged-in control
# connection's idle time while its session's password is checked.
TIMED_DOORS = [door for door in DOORS if door.name in ("LDAP bind", "control port", "ses session check")]
# Each two seconds (room for a loaded client between its lines); every
# check is held on its worker three times as long.
SHORT_TIME_OUTS = """[control]
    login-timeout = "2"
    idle-timeout = "2"
[test]
    ldap-idle = "2"
"""
CHECK_PAUSE_MS = 6000


class WaitingCheckTest(unittest.TestCase):
    """A client whose password check is still under way when its door's
    idle time or log-in deadline passes is no idle client, nor late: its
    log-in came in time, and the server owes it the answer."""

    @classmethod
    def setUpClass(cls):
        shared_processes(cls, FAST["anna"], config=SHORT_TIME_OUTS,
                         env={"JX_TEST_CHECK_PAUSE_MS": str(CHECK_PAUSE_MS)}, sql=False)

    @classmethod
    def tearDownClass(cls):
        cls.processes.stop_all()

    def test_a_check_outlasting_the_doors_time_outs_is_answered(self):
        for number, door in enumerate(TIMED_DOORS):
            with self.subTest(door=door.name):
                verdict = door.answer(self, source(4, number), door.spellings("anna")[0], "Waited-For-%d" % number)
                self.assertEqual(verdict, REFUSED)


class SessionCheckTest(unittest.TestCase):
    """A session whose password check is under way when the expiry sweep
    comes is not idle: its client waits for the check's answer."""

    @classmethod
    def setUpClass(cls):
        # Held past a session's idle time (30 s, which no setting shortens);
        # the sweep runs every second.
        shared_processes(cls, FAST["anna"], config='[test]\n    session-sweep = "1"\n',
                         env={"JX_TEST_CHECK_PAUSE_MS": "35000"}, sql=False)

    @classmethod
    def tearDownClass(cls):
        cls.processes.stop_all()

    def test_a_session_checked_past_its_idle_time_gets_the_answer(self):
        self.assertEqual(ses_check(self, source(6, 0), "anna", "Checked-Past-Idle"), REFUSED)


if __name__ == "__main__":
    main()

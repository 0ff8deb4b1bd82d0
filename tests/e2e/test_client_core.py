"""The client's core objects (client_host) against a real jxsock and against
stand-in servers: the "ses" login with rights and profile values, a refused
login, request values with quotes and backslashes, line breaks kept off the
login line, connect failures, and an endless line from the server.  A
password the server refuses is not tried again by the session check, only
after the user stores another."""

import os
import socket
import subprocess
import threading
import time

from jxharness import ProcessTestCase, binary, main
from mediatools import wait_for

ADMIN_PW = "Client-Admin-Pw1"

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
""" % ADMIN_PW

SETTINGS = """[device]
    interface = "ethbridge,p,10.1.1.1"
[contact]
    country_code = "41"
    mobile_codes = "075,076"
"""


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class StandIn:
    """A one-connection control server that records what the client sends;
    a script function talks to the accepted socket."""

    def __init__(self, script):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(20)
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(script,), daemon=True)
        self.thread.start()

    def _run(self, script):
        try:
            conn, _ = self.listener.accept()
            with conn:
                conn.settimeout(20)
                script(self, conn)
        except Exception as e:  # reported by the test
            self.error = e

    def read_line(self, conn):
        while b"\n" not in self.received[self._consumed:]:
            chunk = conn.recv(4096)
            if not chunk:
                raise EOFError("closed")
            self.received += chunk
        end = self.received.index(b"\n", self._consumed) + 1
        line = self.received[self._consumed:end]
        self._consumed = end
        return line

    _consumed = 0

    def close(self):
        self.listener.close()
        self.thread.join(25)


class ClientCoreTest(ProcessTestCase):
    def host(self, *args, name="client_host", env=None, **kw):
        return self.start([binary("tests/e2e/hosts/client_host")] + list(args), name=name, env=env, **kw)

    def events(self, name="client_host"):
        return super().events(name)

    def wait_event(self, kind, name="client_host", proc=None, timeout=30):
        return super().wait_event(name, kind, proc=proc, timeout=timeout)

    def start_server(self):
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        base = self.port_base()
        proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(base)], name="jxsock")
        self.wait_listening(base + 81, proc=proc)
        return base

    def stand_in(self, script):
        s = StandIn(script)
        self.addCleanup(s.close)
        return s

    def test_session_login_against_jxsock(self):
        base = self.start_server()
        proc = self.host("session", "127.0.0.1", str(base + 81), "admin", ADMIN_PW)
        self.assertEqual(proc.wait(30), 0, self.output("client_host"))
        login = self.wait_event("login_state")
        self.assertEqual((login["version"], login["success"]), ("3.3.20", 1))
        s = self.wait_event("session")
        self.assertRegex(s["sid"], r"^\S{8,}$")
        self.assertTrue(s["admin"])  # get_right admin answered "1"
        self.assertIn("admin", s["users"].split(","))
        self.assertEqual(s["ip"], "127.0.0.1")
        self.assertEqual(s["profile"], {
            "device:interface": "ethbridge,p,10.1.1.1",
            "contact:country_code": "41",
            "contact:foreign_prefix": "00",  # absent on the server: the default
            "contact:mobile_codes": "075,076",
        })
        self.assertEqual(self.wait_event("exit")["sid"], s["sid"])

    def test_wrong_password_gives_no_session(self):
        base = self.start_server()
        proc = self.host("session", "127.0.0.1", str(base + 81), "admin", "wrong")
        login = self.wait_event("login_state", proc=proc)
        # The server's reason comes with the refusal.
        self.assertEqual((login["version"], login["success"]), ("authentification failed", 0))
        time.sleep(0.5)
        self.stop(proc)
        kinds = [e["event"] for e in self.events()]
        self.assertNotIn("ready", kinds)
        self.assertNotIn("session", kinds)
        self.assertNotIn("loggedIn", kinds)

    def test_refused_password_is_not_tried_again(self):
        base = self.start_server()
        # The session checked every 200 ms instead of every 30 s.
        proc = self.host("relogin", "127.0.0.1", str(base + 81), "admin", ADMIN_PW, "200", stdin=subprocess.PIPE)
        self.addCleanup(proc.stdin.close)

        def count(kind, success=None):
            return len([e for e in self.events() if e["event"] == kind and
                        (success is None or e.get("success") == success)])

        self.wait_event("ready", proc=proc)
        self.assertTrue(wait_for(lambda: count("check") >= 3, timeout=30), self.output("client_host")[-2000:])
        # The user stores a wrong password: one refusal, then quiet, however
        # many check intervals and reconnect periods pass.
        proc.stdin.write(b"password wrong-one\n")
        proc.stdin.flush()
        self.assertTrue(wait_for(lambda: count("login_state", 0) == 1, timeout=60))
        checks = count("check")
        self.assertFalse(wait_for(lambda: count("login_state", 0) > 1, timeout=25),
                         [e for e in self.events() if e["event"] == "login_state"])
        self.assertEqual(count("check"), checks)
        self.assertEqual(count("ready"), 1)
        # Another password from the user: tried at once, and it logs in.
        proc.stdin.write(("password %s\n" % ADMIN_PW).encode())
        proc.stdin.flush()
        self.assertTrue(wait_for(lambda: count("ready") == 2, timeout=60), self.output("client_host")[-2000:])
        self.assertEqual(count("login_state", 0), 1)
        self.stop(proc)

    def session_stand_in(self):
        def script(s, conn):
            s.read_line(conn)  # login line
            conn.sendall(b'ok id="jxsock" version="3.3.20" apps="|set|" \n')
            s.read_line(conn)  # create
            conn.sendall(b'ok sid="S1"\n')
            s.read_line(conn)  # set_var user
            conn.sendall(b"ok\n")
            s.read_line(conn)  # set_var password
            conn.sendall(b'err code="13" info="invalid session"\n')
            time.sleep(0.5)
            conn.settimeout(0.5)
            try:
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    s.received += chunk
            except socket.timeout:
                pass
        return self.stand_in(script)

    def test_password_with_quote_and_backslash_stays_one_value(self):
        s = self.session_stand_in()
        password = 'p"w\\d" user="x'
        proc = self.host("session", "127.0.0.1", str(s.port), "an\\na", password)
        self.wait_event("report_error", proc=proc)
        s.close()
        self.assertIsNone(s.error)
        lines = s.received.split(b"\n")
        self.assertEqual(lines[-1], b"")  # nothing after the last line end
        self.assertEqual(lines[:-1], [
            b'sesan\\na:p"w\\d" user="x',  # the login line carries no escapes
            b"create",
            b'set_var sid="S1" key="user" value="an\\\\na"',
            b'set_var sid="S1" key="password" value="p\\"w\\\\d\\" user=\\"x"',
        ])

    def test_line_break_in_password_is_never_sent(self):
        def script(s, conn):
            conn.settimeout(1.5)
            try:
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    s.received += chunk
            except socket.timeout:
                pass
        for password in ('p"w\\d\ncreate', "pw\rquit"):
            s = self.stand_in(script)
            name = "client_host_%d" % s.port
            proc = self.host("session", "127.0.0.1", str(s.port), "admin", password, name=name)
            login = self.wait_event("login_state", name=name, proc=proc)
            self.assertEqual((login["version"], login["success"]), ("", 0))
            s.close()
            self.stop(proc)
            self.assertEqual(s.received, b"", repr(password))

    def test_connect_failures(self):
        proc = self.host("connect", "no-such-host.invalid", "81", name="unresolved")
        self.assertEqual(self.wait_event("error", name="unresolved", proc=proc)["code"], 1)
        # Bound, never listening: refused; held to the end, so that no other
        # program takes the port meanwhile.
        closed = socket.socket()
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        proc = self.host("connect", "127.0.0.1", str(port), name="refused")
        self.assertEqual(self.wait_event("error", name="refused", proc=proc)["code"], 0)
        # The control connection reports the same codes.
        proc = self.host("session", "no-such-host.invalid", "81", "admin", "x", name="session_unresolved")
        self.assertEqual(self.wait_event("error", name="session_unresolved", proc=proc)["code"], 1)
        proc = self.host("session", "127.0.0.1", str(port), "admin", "x", name="session_refused")
        self.assertEqual(self.wait_event("error", name="session_refused", proc=proc)["code"], 0)

    def test_endless_line_keeps_memory_bounded(self):
        total = 96 * 1024 * 1024
        state = {}

        def script(s, conn):
            s.read_line(conn)
            conn.sendall(b'ok id="jxsock" version="3.3.20"\n')
            time.sleep(0.3)
            state["before"] = rss_kb(state["pid"])
            chunk = b"x" * (1024 * 1024)
            for _ in range(total // len(chunk)):
                conn.sendall(chunk)
            state["after"] = rss_kb(state["pid"])
            conn.sendall(b'\nok value="good"\nbye\n')
            time.sleep(1)

        s = self.stand_in(script)
        # The sanitizer's quarantine of freed blocks is not the client's memory.
        proc = self.host("lines", "127.0.0.1", str(s.port), "cfg", "admin", "pw",
                         env={"ASAN_OPTIONS": "quarantine_size_mb=4"})
        state["pid"] = proc.pid
        # The end only guards against a hang: 96 MB through a sanitized
        # client can take minutes on a loaded machine, and the bound that
        # matters is the memory below.
        self.assertEqual(proc.wait(300), 0, self.output("client_host"))
        s.close()
        self.assertIsNone(s.error)
        lines = [e for e in self.events() if e["event"] == "line"]
        self.assertEqual([(e["command"], e["value"]) for e in lines], [("ok", "good"), ("bye", "")])
        self.assertLessEqual(lines[0]["maxPending"], 64 * 1024)
        log = [e for e in self.events() if e["event"] == "errorlog"]
        self.assertEqual(len(log), 1, log)
        growth = state["after"] - state["before"]
        self.assertLess(growth, 24 * 1024, "RSS grew by %d KiB for %d MiB sent" % (growth, total >> 20))


if __name__ == "__main__":
    main()

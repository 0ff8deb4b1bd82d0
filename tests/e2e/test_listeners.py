"""Every listening service of jxsock (web, control, LDAP, FTP) under the
loads that used to take it down or hold it: descriptors running out, one
address holding many connections, clients that never log in or trickle a
request body, and the one bind address of all services."""

import os
import re
import socket
import subprocess
import time
import urllib.request

from jxharness import ProcessTestCase, binary, install_language_files, main
from mediatools import wait_for
from test_control import Client

PASSWORD = "Listen-Test-Pw1"

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
    ftp-dir = "ftproot"
[security]
    filename = ""
[ftp]
    enabled = "1"
%s"""

SETTINGS = """[path]
    files = "files"
    dbf = "%s"
[variant]
    ldap = "1"
[contact]
    ldap = "1"
"""

# An anonymous LDAP bind request (message 1, version 3).
LDAP_BIND = bytes.fromhex("300c020101600702010304008000")
LDAP_BIND_RESPONSE = 0x61


def wait_until(condition, timeout=60.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def closed_by_server(sock, timeout=5.0):
    """True when the server closes the connection within the time, after
    at most one refusal line (FTP says "421" and why)."""
    sock.settimeout(timeout)
    try:
        data = sock.recv(4096)
        if data.startswith(b"421 ") and data.endswith(b"\r\n"):
            data = sock.recv(4096)
        return data == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def trickle_until_closed(sock, limit):
    """Sends a byte every 0.2 s until the server closes the connection;
    the seconds that took (the limit when it never does)."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        try:
            sock.sendall(b"x")
        except (BrokenPipeError, ConnectionResetError):
            break
        if closed_by_server(sock, timeout=0.2):
            break
    return time.monotonic() - started


class ListenerTest(ProcessTestCase):
    def start_server(self, extra_config="", nofile=None):
        for sub in ("var", "webpages", "files", "dbf", "ftproot"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "webpages", "index.html"), "w") as f:
            f.write("<html>listeners</html>\n")
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG % (PASSWORD, extra_config))
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS % os.path.join(self.workdir, "dbf"))
        self.base = self.port_base()
        argv = [binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)]
        if nofile:
            # prlimit sets the limit of the server alone, not of this test.
            argv = ["prlimit", "--nofile=%d:%d" % (nofile, nofile)] + argv
        install_language_files(self.workdir)
        self.proc = self.start(argv, name="jxsock")
        for service in (80, 81, 389, 21):
            self.wait_listening(self.base + service, proc=self.proc)

    def connect(self, service, timeout=10):
        return socket.create_connection(("127.0.0.1", self.base + service), timeout=timeout)

    def assert_http(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/index.html" % (self.base + 80), timeout=10) as r:
            self.assertEqual(r.status, 200)

    def assert_control(self):
        c, reply = Client.logged_in(self.base + 81, "ctladmin:" + PASSWORD)
        try:
            self.assertTrue(reply.startswith("ok "), reply)
        finally:
            c.close()

    def ldap_bind(self, sock):
        sock.sendall(LDAP_BIND)
        data = sock.recv(4096)
        self.assertGreater(len(data), 4, data)
        self.assertEqual(data[2:5], b"\x02\x01\x01")
        self.assertEqual(data[5], LDAP_BIND_RESPONSE, data.hex())

    def ftp_greeting(self, sock):
        self.assertTrue(sock.recv(4096).startswith(b"220"))

    def test_every_listener_survives_running_out_of_descriptors(self):
        # No per-address limit: the control connections alone take every
        # descriptor the server has.
        self.start_server('[control]\n    per-address = "0"\n', nofile=64)
        # From an address the administrator logged in from: strangers could
        # not take the descriptors kept for such ones.
        self.assert_control()
        flood = []
        try:
            for _ in range(80):
                flood.append(self.connect(81))
            self.assertTrue(wait_until(lambda: "could not accept connection: Too many open files"
                                       in self.output("jxsock")), self.output("jxsock"))
            # Clients of each service wait in the accept queues meanwhile.
            waiting = {service: self.connect(service) for service in (80, 389, 21)}
            time.sleep(0.5)  # several back-off rounds while nothing can be taken
            self.assertIsNone(self.proc.poll())
        finally:
            for s in flood:
                s.close()
        # With descriptors free again every waiting client is served.
        waiting[80].sendall(b"GET /index.html HTTP/1.0\r\n\r\n")
        self.assertRegex(waiting[80].recv(4096), rb"^HTTP/1\.. 200")
        self.ldap_bind(waiting[389])
        self.ftp_greeting(waiting[21])
        for s in waiting.values():
            s.close()
        self.assert_http()
        self.assert_control()
        with self.connect(389) as s:
            self.ldap_bind(s)
        # The shortage is told once: when it began, then, once quiet, its
        # end with how many accepts it put off; never a line a back-off.
        self.assertTrue(wait_until(lambda: re.search(r"accepts put off for want of descriptors: [\d,]+ from",
                                                     self.output("jxsock"))), self.output("jxsock"))
        # One a service at most (each has its own listener).
        self.assertLessEqual(len(re.findall(r"could not accept connection: Too many open files",
                                            self.output("jxsock"))), 4, self.output("jxsock"))
        self.assertNotIn("accepting connections again", self.output("jxsock"))

    def test_one_address_cannot_take_every_connection(self):
        self.start_server('[server]\n    per-address = "3"\n[control]\n    per-address = "3"\n'
                          '[ldap]\n    per-address = "3"\n[ftp]\n    per-address = "3"\n')
        for service in (80, 81, 389, 21):
            with self.subTest(service=service):
                held = [self.connect(service) for _ in range(3)]
                try:
                    if service == 21:
                        for s in held:
                            self.ftp_greeting(s)
                    # Each connection over the limit is closed at once ...
                    over = self.connect(service)
                    self.assertTrue(closed_by_server(over))
                    over.close()
                    # ... while those held are still served.
                    if service == 389:
                        self.ldap_bind(held[0])
                    elif service == 80:
                        held[0].sendall(b"GET /index.html HTTP/1.0\r\n\r\n")
                        self.assertRegex(held[0].recv(4096), rb"^HTTP/1\.. 200")
                finally:
                    for s in held:
                        s.close()
                # A connection given back makes room for the next one.
                self.assertTrue(wait_until(lambda: self.served_again(service)), self.output("jxsock"))
        self.assertIn("refused for descriptors: its 3 connections hold 3", self.output("jxsock"))

    def served_again(self, service):
        with self.connect(service) as s:
            if service == 80:
                s.sendall(b"GET /index.html HTTP/1.0\r\n\r\n")
            elif service == 81:
                s.sendall(("ctladmin:%s\n" % PASSWORD).encode())
            elif service == 389:
                s.sendall(LDAP_BIND)
            s.settimeout(5)
            try:
                return s.recv(4096) != b""
            except ConnectionResetError:
                return False

    def test_log_in_deadline_and_request_deadline(self):
        self.start_server('[control]\n    login-timeout = "1"\n'
                          '[server]\n    request-timeout = "1"\n    request-rate = "1000000"\n')
        silent = self.connect(81)
        partial = self.connect(81)
        partial.sendall(b"jobadm")
        logged_in, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
        self.addCleanup(logged_in.close)
        self.assertTrue(reply.startswith("ok "), reply)
        for sock in (silent, partial):
            self.assertTrue(closed_by_server(sock, timeout=60))
            sock.close()
        # A log-in line and a body, each trickled a byte each 0.2 s, well
        # within any read's time-out: the log-in deadline holds from the
        # connection and the whole body has its own deadline, so each
        # connection is closed while the bytes still come (a close at all
        # tells it: the trickle never lets a read's time-out pass).
        for service, head in ((81, b"jobadm"),
                              (80, b"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n")):
            with self.subTest(service=service), self.connect(service) as sock:
                sock.sendall(head)
                self.assertLess(trickle_until_closed(sock, limit=60), 60)
        # After the log-in no deadline applies (desktop clients stay quiet).
        time.sleep(1.5)
        self.assertEqual(logged_in.ask("logout"), "ok")
        self.assert_http()

    def test_a_logged_in_client_has_its_idle_time_not_the_log_in_deadline(self):
        # The password is checked on a worker; the read asked for meanwhile
        # must not keep the log-in deadline once the log-in is through.
        self.start_server('[control]\n    login-timeout = "1"\n    idle-timeout = "4"\n')
        # Timed from before the connection, which the server's clocks all
        # start after: the close comes at the idle time after the log-in
        # (a lower bound, which load only lengthens), not at the log-in
        # deadline a second after the connection came.
        connecting = time.monotonic()
        client, reply = Client.logged_in(self.base + 81, "ctiadmin:" + PASSWORD)
        self.addCleanup(client.close)
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertTrue(closed_by_server(client.sock, timeout=120))
        self.assertGreaterEqual(time.monotonic() - connecting, 3.5)

    def test_every_service_binds_to_the_one_address(self):
        for address, bound in (("127.0.0.1", "127.0.0.1"), ("*", "0.0.0.0")):
            with self.subTest(address=address):
                self.start_server('[server]\n    ipaddress = "%s"\n' % address)
                out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
                for service in (80, 81, 389, 21):
                    self.assertRegex(out, r"\s%s:%d\s" % (re.escape(bound), self.base + service))
                # The console's lines go out at the end of the server's turn.
                line = "web server binding to address %s" % bound
                self.assertTrue(wait_for(lambda: line in self.output("jxsock"), timeout=30), self.output("jxsock"))
                self.assertEqual(self.stop(self.proc), 0)


if __name__ == "__main__":
    main()

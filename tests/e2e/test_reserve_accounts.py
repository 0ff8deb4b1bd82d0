"""The descriptors kept for the administrator are his: jxsock under a limit
of 1,024 open files, with no bound per address on the web (the operator's
choice), eight addresses known by another account's log-in (an FTP
account's, or a web user's without rights) each holding a mix (slow
readers of a 4 MiB file, never-readers, slow bodies, half headers, idle
control and LDAP sockets) that would take every descriptor; the
administrator's web log-in from his address, his control log-in, his LDAP
bind and his browser with its device cookie from a new address each get
in, every time (told busy, each tries again, as its client does)."""

import ftplib
import http.client
import os
import resource
import select
import socket
import threading
import urllib.parse
import warnings

from jxharness import ProcessTestCase, again_while_busy, main
from mediatools import wait_for
import test_login_under_load
from test_descriptor_budget import console
from test_login_under_load import ADMIN_SOURCE, admin_door_failures
from test_password_guessing import SETTINGS
from test_web_slow_readers import big_file, slow_reader
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt

ADDRESSES = ["127.0.3.%d" % n for n in range(1, 9)]
ROUNDS = 20
READ_EVERY = 4
FTP_USERS = """[alice]
    password = "%s"
    access = "*"
""" % crypt.crypt("alice-pass", "$6$ftpsalt$")


def connect(port, source, payload=b"", receive_buffer=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(60)
    s.bind((source, 0))
    try:
        s.connect(("127.0.0.1", port))
        if payload:
            s.sendall(payload)
    except OSError:
        pass  # refused for the reserve: it holds nothing
    return s


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class SlowReading:
    """Keeps self.readers reading slowly (8 KiB every READ_EVERY seconds)
    from start_reading() until stop(), which closes them and self.others."""

    def start_reading(self):
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(READ_EVERY):
            for s in self.readers:
                try:
                    s.recv(8192, socket.MSG_DONTWAIT)
                except OSError:
                    pass

    def stop(self):
        self.done.set()
        self.thread.join()
        for s in self.readers + self.others:
            s.close()


class Hold(SlowReading):
    """The mix each address holds, its readers reading slowly."""

    def __init__(self, base, port, addresses, readers):
        self.readers, self.others = [], []
        for source in addresses:
            for _ in range(readers):
                self.readers.append(slow_reader(port, source))
            for _ in range(8):
                self.others.append(connect(port, source, b"GET /big4.bin HTTP/1.1\r\nHost: x\r\n\r\n", 4096))
                self.others.append(connect(port, source, b"POST /x HTTP/1.1\r\nHost: x\r\n"
                                                         b"Content-Length: 100000\r\n\r\nsome"))
                self.others.append(connect(port, source, b"GET / HTTP/1.1\r\nHo"))
                self.others.append(connect(base + 81, source))
            for _ in range(4):
                self.others.append(connect(base + 389, source))
        self.start_reading()


class Knocking:
    """Half headers from the addresses, a few more every turn until stop():
    those the server takes stay (it holds a half header as long as its
    time-out), those it refuses are closed as it answers them.  Whatever
    room the mix leaves (its own refused connections hold descriptors
    only until the server has closed them) is taken again at once, so the
    others' share stays spent."""

    def __init__(self, port, addresses):
        self.port, self.addresses = port, addresses
        self.open = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        n = 0
        while not self.done.wait(0.1):
            poll = select.poll()
            for s in self.open:
                poll.register(s, select.POLLIN)
            answered = {fd for fd, _ in poll.poll(0)}
            for s in [s for s in self.open if s.fileno() in answered]:
                s.close()
                self.open.remove(s)
            for _ in range(4):
                n += 1
                self.open.append(connect(self.port, self.addresses[n % len(self.addresses)],
                                         b"GET / HTTP/1.1\r\nHo"))

    def stop(self):
        self.done.set()
        self.thread.join()
        for s in self.open:
            s.close()


class ReserveForTheAdministrator(JxsockWebMixin):
    # The mix stays held for the whole test, however long a busy machine
    # takes for it: its idle sockets wait on these deadlines (the control
    # door's log-in line, the web's header, body and write, the LDAP door's
    # idle time), each far longer than the test.
    more_config = """[jxsock]
    ftp-dir = "ftproot"
[server]
    timeout = "600"
    per-address = "0"
[control]
    login-timeout = "600"
[test]
    ldap-idle = "600"
[ftp]
    enabled = "1"
"""
    control_login = test_login_under_load.LoginUnderLoadTest.control_login
    web_login = test_login_under_load.LoginUnderLoadTest.web_login
    ldap_bind = test_login_under_load.LoginUnderLoadTest.ldap_bind

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        super().setUp()
        os.makedirs(os.path.join(self.workdir, "ftproot"))
        with open(os.path.join(self.workdir, "ftpusers.aut"), "w") as f:
            f.write(FTP_USERS)
        self.start_jxsock(settings=SETTINGS, args=("-S",), wrapper=["prlimit", "--nofile=1024:1024"])
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)
        if "ftp-dir" in self.more_config:
            self.wait_listening(self.base + 21, proc=self.proc)
        with open(os.path.join(self.workdir, "webpages", "big4.bin"), "wb") as f:
            f.write(big_file())
        # His own machine logged in before, and his browser has its cookie.
        self.assertTrue(self.control_login(ADMIN_SOURCE).startswith("ok "))
        self.cookie = self.browser_cookie()

    def browser_cookie(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(ADMIN_SOURCE, 0))
        try:
            conn.request("GET", "/login?" + urllib.parse.urlencode({"USER": "admin", "PWD": ADMIN_PW}))
            answer = conn.getresponse()
            answer.read()
            cookie = answer.getheader("Set-Cookie") or ""
        finally:
            conn.close()
        self.assertTrue(cookie.startswith("JXDEVICE="), cookie)
        return cookie.split(";")[0]

    def cookie_login(self, source):
        """A log-in by URL of his browser from a new address: the status."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        try:
            conn.request("GET", "/login?" + urllib.parse.urlencode({"USER": "admin", "PWD": ADMIN_PW}),
                         headers={"Cookie": self.cookie})
            answer = conn.getresponse()
            answer.read()
            return answer.status, answer.getheader("Set-Cookie") or ""
        except (ConnectionError, http.client.HTTPException):
            return 503, ""
        finally:
            conn.close()

    def admin_gets_in(self, hold_readers):
        hold = Hold(self.base, self.port, ADDRESSES, hold_readers)
        self.addCleanup(hold.stop)
        # The descriptors are taken but for what is kept for him: other
        # accounts' addresses are refused where only he may go.
        self.assertTrue(wait_for(lambda: "accounts refused for descriptors: the upper 64 of 1024 open files kept"
                                 in console(self.workdir), timeout=120), console(self.workdir))
        # The mix's own refused connections hold descriptors only until the
        # server has closed them: the room they leave is taken again by the
        # accounts' addresses, before and throughout his rounds.
        knocking = Knocking(self.port, ADDRESSES)
        self.addCleanup(knocking.stop)
        spent = lambda: open_descriptors(self.proc.pid) > 1024 - 128
        self.assertTrue(wait_for(spent, timeout=120), open_descriptors(self.proc.pid))
        self.assertEqual(self.admin_rounds(), [], console(self.workdir))
        # ... and the others still hold every descriptor they may.
        self.assertTrue(wait_for(spent, timeout=120), open_descriptors(self.proc.pid))

    def admin_rounds(self):
        """His log-ins at each door, ROUNDS times: the doors that failed."""
        failed = []
        for n in range(ROUNDS):
            failed += admin_door_failures(self)
            source = "127.0.97.%d" % (n + 1)
            status, cookie = again_while_busy(lambda: self.cookie_login(source), lambda answer: answer[0] == 503)
            if status != 200 or "JXDEVICE=" not in cookie:
                failed.append("device")
        return failed


class FtpAccountsTest(ReserveForTheAdministrator, ProcessTestCase):
    def test_addresses_an_ftp_account_logged_in_from_cannot_spend_the_reserve(self):
        for source in ADDRESSES:
            ftp = ftplib.FTP(source_address=(source, 0))
            ftp.connect("127.0.0.1", self.base + 21, timeout=60)
            self.assertTrue(ftp.login("alice", "alice-pass").startswith("230"))
            ftp.quit()
        self.admin_gets_in(56)


class UserAccountsTest(ReserveForTheAdministrator, ProcessTestCase):
    def test_addresses_a_user_without_rights_logged_in_from_cannot_spend_the_reserve(self):
        for source in ADDRESSES:
            self.assertEqual(again_while_busy(lambda: self.web_login(source, ANNA_PW, "anna"),
                                              lambda answer: answer[1] == "busy"), (200, "ok"))
        self.admin_gets_in(56)


if __name__ == "__main__":
    main()

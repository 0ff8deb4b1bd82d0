"""An FTP session's passive port is one of its descriptors: jxsock under a
limit of 256 open files, every number below the administrator's reserve
taken by the sessions of an FTP account and by strangers' idle web
connections, and 40 sessions each sending PASV without connecting.  No
listener takes a number of the administrator's half of the reserve or one
of the process's own; a PASV refused so is told the door's busy answer;
no door's accept fails for want of descriptors."""

import ftplib
import os
import re
import socket

from httptools import tcp_sockets
from jxharness import ProcessTestCase, again_while_busy, main
import test_ftp
from test_ftp import CONFIG, USERS
from test_http_files_budget import KEPT_FROM, LIMIT, Descriptors

SESSIONS = 40
# The administrator's half of the reserve, then the process's own numbers.
ADMINS_FROM = KEPT_FROM + (LIMIT // 8) // 2
ACCOUNT_SOURCES = ["127.0.8.%d" % n for n in range(1, 9)]
BUSY = "421 Service not available at present: the server is busy"
DATA_PORT = 30  # test_ftp's "ftp:data-port"


def listening_ports():
    """Inode -> port of every IPv4 socket listening on this machine."""
    return {row.inode: row.local_port for row in tcp_sockets("-4", "state", "listening")}


class PassiveBudgetTest(Descriptors, ProcessTestCase):
    check_console = test_ftp.FtpTest.check_console
    log_lines = test_ftp.FtpTest.log_lines
    assert_logged = test_ftp.FtpTest.assert_logged

    def start_budgeted(self):
        for d in ("var", "webpages", "logs", "temp", "ftproot"):
            os.makedirs(os.path.join(self.workdir, d))
        with open(os.path.join(self.workdir, "ftpusers.aut"), "w") as f:
            f.write(USERS)
        config = CONFIG % {"ftp_dir": '    ftp-dir = "ftproot"', "limit": 60, "enabled": 1, "timeout": 600,
                           "per_address": 0}
        # Idle web connections stay (the server's time-out), from any
        # number of them an address holds.
        config = config.replace("[server]\n", '[server]\n    timeout = "600"\n    per-address = "0"\n', 1)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(config)
        self.base = self.port_base()
        self.ftp_port = self.base + 21
        self.port = self.base + 80
        self.proc = self.start(["prlimit", "--nofile=%d:%d" % (LIMIT, LIMIT),
                                self.binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)],
                               env={"PATH": "/usr/bin:/bin"}, name="jxsock")
        self.wait_listening(self.port, proc=self.proc)
        self.wait_listening(self.ftp_port, proc=self.proc)
        self.addCleanup(self.check_console)
        self.idle = []
        self.addCleanup(self.close_all)

    def session(self, source):
        def attempt():
            ftp = ftplib.FTP(source_address=(source, 0))
            try:
                ftp.connect("127.0.0.1", self.ftp_port, timeout=120)
                return ftp, ftp.login("alice", "alice-pass")
            except ftplib.error_temp as e:  # 421: no room for the check
                ftp.close()
                return None, str(e)
        ftp, reply = again_while_busy(attempt, lambda answer: answer[0] is None)
        self.assertTrue(reply.startswith("230"), reply)
        self.addCleanup(ftp.close)
        return ftp

    def listeners(self):
        """Number -> port of the process's passive listening sockets."""
        ports = listening_ports()
        found = {}
        for number, target in self.descriptors().items():
            match = re.match(r"socket:\[(\d+)\]$", target)
            port = ports.get(match.group(1)) if match else None
            if port is not None and port >= self.base + DATA_PORT and port < self.base + DATA_PORT + 400:
                found[number] = port
        return found

    def test_passive_ports_stay_where_the_sessions_standing_may_go(self):
        self.start_budgeted()
        sessions = [self.session(ACCOUNT_SOURCES[n % len(ACCOUNT_SOURCES)]) for n in range(SESSIONS)]
        self.fill()
        replies = []
        for ftp in sessions:
            try:
                replies.append(ftp.sendcmd("PASV"))
            except ftplib.error_temp as e:
                replies.append(str(e))
            except EOFError:
                replies.append("closed")
        listeners = self.listeners()
        self.assertEqual({n: p for n, p in listeners.items() if n >= ADMINS_FROM}, {}, listeners)
        # Each open, or refused with the door's busy answer; some were
        # taken into the lower half of the reserve, some refused.
        self.assertEqual([r for r in replies if not r.startswith("227 ") and r != BUSY], [], replies)
        self.assertIn(BUSY, replies)
        self.assertTrue(any(n >= KEPT_FROM for n in listeners), listeners)
        self.assertNotIn("could not accept connection", self.output("jxsock"))
        # A stranger's new session would take a number of the reserve: the
        # listener tells it busy before any session starts.
        stranger = socket.create_connection(("127.0.0.1", self.ftp_port), timeout=60,
                                            source_address=("127.0.9.1", 0))
        self.addCleanup(stranger.close)
        with stranger.makefile("rb") as f:
            self.assertEqual(f.readline().decode("latin-1"), BUSY + "\r\n")
        # Each of these 421 answers is logged, in the FTP log and its error
        # log, from the address it went to.
        busy = {}
        for n, reply in enumerate(replies):
            if reply == BUSY:
                source = ACCOUNT_SOURCES[n % len(ACCOUNT_SOURCES)]
                busy[source] = busy.get(source, 0) + 1
        for source, count in list(busy.items()) + [("127.0.9.1", 1)]:
            self.assert_logged(source, "421", count)


if __name__ == "__main__":
    main()

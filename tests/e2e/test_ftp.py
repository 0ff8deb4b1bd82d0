"""The daemon's FTP server with real clients: curl, lftp and Python's ftplib
against jxsock serving a directory of the test, passive and active, with
users, rights and quotas from the test's user and directory files, and the
bad input a hostile client sends."""

import concurrent.futures
import crypt
import ftplib
import glob
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time

from jxharness import ProcessTestCase, again_while_busy, main
from mediatools import wait_for

ALICE_HASH = crypt.crypt("alice-pass", "$6$ftpsalt$")
# Many rounds: one check takes a noticeable time.
SLOW_HASH = crypt.crypt("slow-pass", "$6$rounds=1500000$ftpslow$")

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "admin-pass"
%(ftp_dir)s
[security]
    filename = ""
[server]
    log-dir = "logs"
    temp-dir = "temp"
    debug = "1"
    debug-dir = "logs"
[ftp]
    enabled = "%(enabled)s"
    data-port = "30"
    timeout = "%(timeout)s"
    limit = "%(limit)s"
    # Every client here is 127.0.0.1: the limit of all sessions is tested.
    per-address = "%(per_address)s"
[ftplog]
    filename = "ftp.log"
[ftperrlog]
    filename = "ftperr.log"
"""

USERS = """[alice]
    password = "%s"
    access = "*"
[uploader]
    password = "up-pass"
    root = "drop"
    access = "U"
[quota]
    password = "q-pass"
    root = "quota"
    access = "*"
    use-quotas = "1"
    soft-quota = "1"
    hard-quota = "2"
[full]
    password = "full-pass"
    root = "full"
    access = "*"
    use-quotas = "1"
    soft-quota = "1"
    hard-quota = "2"
[nopass]
    password = ""
    access = "*"
[dash]
    password = "-"
    access = "*"
[slow]
    password = "%s"
    access = "*"
""" % (ALICE_HASH, SLOW_HASH)

MB = 1024 * 1024


class FtpTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.workdir, "ftproot")
        for d in ("var", "webpages", "logs", "temp", "ftproot/pub", "ftproot/drop", "ftproot/quota",
                  "ftproot/full"):
            os.makedirs(os.path.join(self.workdir, d))
        with open(os.path.join(self.workdir, "ftpusers.aut"), "w") as f:
            f.write(USERS)
        self.random = os.urandom(MB)
        self.put_file("pub/random.bin", self.random)
        self.put_file("hello.txt", b"hello\n")
        self.put_file("drop/existing.txt", b"old\n")
        self.put_file("full/big.bin", b"x" * (3 * MB))
        os.symlink("/etc", os.path.join(self.root, "etc-link"))
        os.symlink("/etc/passwd", os.path.join(self.root, "passwd-link"))
        self.base = None

    def put_file(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def start_server(self, ftp_dir=True, limit=25, timeout=60, enabled=1, per_address=0, ftp_extra=""):
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            config = CONFIG % {"ftp_dir": '    ftp-dir = "ftproot"' if ftp_dir else "", "limit": limit,
                               "enabled": enabled, "timeout": timeout, "per_address": per_address}
            f.write(config.replace("[ftplog]", ftp_extra + "[ftplog]", 1))
        self.base = self.port_base()
        self.port = self.base + 21
        self.proc = self.start([self.binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)],
                               env={"PATH": "/usr/bin:/bin"})
        self.wait_listening(self.base + 80, proc=self.proc)
        if ftp_dir and enabled:
            self.wait_listening(self.port, proc=self.proc)
        self.addCleanup(self.check_console)

    def check_console(self):
        """After the server ended: no dialog fault and no sanitizer report."""
        self.stop(self.proc)
        text = self.output("jxsock")
        for bad in ("is not accepted", "out of range", "Dialog-Call overflow", "Dialog-Return underflow",
                    "Sanitizer", "runtime error"):
            self.assertNotIn(bad, text)

    def url(self, path=""):
        return "ftp://127.0.0.1:%d/%s" % (self.port, path)

    # A log-in the server has no room to check is answered "421" (busy):
    # the clients below log in again then.
    def curl(self, *args, user="alice:alice-pass"):
        return again_while_busy(
            lambda: subprocess.run(["curl", "-sS", "--max-time", "30", "--user", user, *args],
                                   capture_output=True, timeout=60, cwd=self.workdir),
            lambda done: done.returncode != 0 and b" 421" in done.stderr)

    def lftp(self, script, user="alice,alice-pass"):
        return again_while_busy(
            lambda: subprocess.run(["lftp", "-u", user, "-p", str(self.port), "127.0.0.1", "-e",
                                    "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
                                    + script + "; bye"],
                                   capture_output=True, timeout=90, cwd=self.workdir),
            lambda done: done.returncode != 0 and b"421 " in done.stderr)

    def client(self, user="alice", password="alice-pass"):
        def attempt():
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port, timeout=20)
            try:
                if user:
                    ftp.login(user, password)
            except ftplib.error_temp as e:
                ftp.close()
                return None, e
            return ftp, None
        ftp, busy = again_while_busy(attempt, lambda answer: answer[1] is not None and str(answer[1]).startswith("421"))
        if busy:
            raise busy
        self.addCleanup(ftp.close)
        return ftp

    def raw(self, source="127.0.0.1"):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20, source_address=(source, 0))
        self.addCleanup(s.close)
        f = s.makefile("rb")
        self.addCleanup(f.close)
        return s, f

    @staticmethod
    def reply(f):
        """One whole reply: its last line."""
        line = f.readline().decode("latin-1")
        if len(line) > 3 and line[3] == "-":
            code = line[:3]
            while not (line.startswith(code + " ") or not line):
                line = f.readline().decode("latin-1")
        return line

    def logs_text(self):
        text = ""
        for name in glob.glob(os.path.join(self.workdir, "logs", "*")) + [
                os.path.join(self.workdir, "jxsock.log")]:
            with open(name, "rb") as f:
                text += f.read().decode("latin-1")
        return text

    def log_lines(self, source, status):
        """Log name -> the lines of the FTP log and of its error log from the
        address with the status."""
        found = {}
        for log in ("ftp.log", "ftperr.log"):
            path = os.path.join(self.workdir, "logs", log)
            text = ""
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text = f.read().decode("latin-1")
            found[log] = [line for line in text.split("\n")
                          if line.startswith(source + " ") and re.search(r'" %s \d+ ' % status, line)]
        return found

    def assert_logged(self, source, status, count):
        """Each log holds count lines from the address with the status (the
        lines of a request are written within a second or so)."""
        wait_for(lambda: all(len(lines) >= count for lines in self.log_lines(source, status).values()),
                 timeout=30)
        lines = self.log_lines(source, status)
        self.assertEqual({log: len(found) for log, found in lines.items()},
                         {"ftp.log": count, "ftperr.log": count}, lines)
        return lines

    # ------------------------------------------------------------ clients

    def test_curl_and_lftp_passive_and_active(self):
        self.start_server()
        local = os.path.join(self.workdir, "local.bin")
        with open(local, "wb") as f:
            f.write(os.urandom(MB))
        for mode in ([], ["-P", "-"]):
            # EPSV/EPRT are refused with 500 and curl falls back to PASV/PORT.
            out = self.curl("-v", *mode, self.url())
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn(b"random.bin", self.curl(*mode, self.url("pub/")).stdout)
            self.assertRegex(out.stderr, rb"< 500 'E(PSV|PRT)[^']*' is not a valid command")
            got = self.curl(*mode, self.url("pub/random.bin"))
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, self.random)
            name = "pub/up%s.bin" % ("active" if mode else "passive")
            up = self.curl(*mode, "-T", local, self.url(name))
            self.assertEqual(up.returncode, 0, up.stderr)
            with open(local, "rb") as a, open(os.path.join(self.root, name), "rb") as b:
                self.assertEqual(a.read(), b.read())
        # Resume: the rest of a partly fetched file.
        part = os.path.join(self.workdir, "part.bin")
        with open(part, "wb") as f:
            f.write(self.random[:300000])
        out = self.curl("-C", "-", "-o", part, self.url("pub/random.bin"))
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(part, "rb") as f:
            self.assertEqual(f.read(), self.random)
        # An upload restarted at an offset goes on in the file as it is.
        ftp = self.client()
        ftp.storbinary("STOR pub/resumed.bin", _reader(self.random[:300000]))
        ftp.storbinary("STOR pub/resumed.bin", _reader(self.random[300000:]), rest=300000)
        with open(os.path.join(self.root, "pub", "resumed.bin"), "rb") as f:
            self.assertEqual(f.read(), self.random)

        for passive in ("on", "off"):
            out = self.lftp("set ftp:passive-mode %s; mkdir newdir; cd newdir; put local.bin -o a.bin; "
                            "mv a.bin b.bin; get b.bin -o back-%s.bin; ls; quote SIZE b.bin; rm b.bin; "
                            "cd ..; rmdir newdir; ls" % (passive, passive))
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn(b"b.bin", out.stdout)
            self.assertIn(b"213 1048576", out.stdout)
            with open(local, "rb") as a, open(os.path.join(self.workdir, "back-%s.bin" % passive), "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertFalse(os.path.exists(os.path.join(self.root, "newdir")))
        # Listing files are gone after their transfers (the last with its
        # session, which ends just after the client has gone).
        wait_for(lambda: not os.listdir(os.path.join(self.workdir, "temp")), timeout=30)
        self.assertEqual(os.listdir(os.path.join(self.workdir, "temp")), [])

        # The log has the sessions; no log, trace or console line holds a password.
        self.stop(self.proc)
        with open(os.path.join(self.workdir, "logs", "ftp.log")) as f:
            log = f.read()
        self.assertIn("alice", log)
        self.assertIn("pub/random.bin", log)
        # A listing is logged under the directory listed, not under the
        # temporary file that carried it.
        self.assertRegex(log, r'"ftp://127\.0\.0\.1/\S*ftproot/pub/?" 226 ')
        self.assertNotRegex(log, r"ls\d{6}\.ftp")
        text = self.logs_text()
        self.assertIn("FTP input: PASS ***", text)
        self.assertNotIn("alice-pass", text)

    # ------------------------------------------------------ rights, quotas

    def test_rights_and_quotas(self):
        self.start_server()
        ftp = self.client("uploader", "up-pass")
        ftp.storbinary("STOR new.txt", _reader(b"new\n"))
        with open(os.path.join(self.root, "drop", "new.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new\n")
        with self.assertRaisesRegex(ftplib.error_perm, "^553"):
            ftp.storbinary("STOR existing.txt", _reader(b"replaced\n"))
        with open(os.path.join(self.root, "drop", "existing.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old\n")
        with self.assertRaisesRegex(ftplib.error_perm, "^553"):
            ftp.retrbinary("RETR existing.txt", lambda b: None)
        # curl ends its session with QUIT.
        with open(os.path.join(self.workdir, "up.txt"), "wb") as f:
            f.write(b"replaced\n")
        out = self.curl("-T", os.path.join(self.workdir, "up.txt"), self.url("existing.txt"), user="uploader:up-pass")
        self.assertIn(b"553", out.stderr)

        # Over the hard quota: 452 before any data connection.
        full = self.client("full", "full-pass")
        full.sendcmd("PASV")
        with self.assertRaisesRegex(ftplib.error_temp, "^452"):
            full.sendcmd("STOR more.bin")
        self.assertFalse(os.path.exists(os.path.join(self.root, "full", "more.bin")))
        welcome = full.sendcmd("NOOP")
        self.assertTrue(welcome.startswith("200"))

        # Within the quota an upload passes; one beyond the rest is refused
        # with 452 and leaves nothing behind: no new file, an existing file
        # as it was, an appended one at its old size, no temporary file.
        q = self.client("quota", "q-pass")
        qdir = os.path.join(self.root, "quota")
        q.storbinary("STOR one.bin", _reader(b"a" * (MB + 1)))
        q.storbinary("STOR keep.bin", _reader(b"k" * 10))
        for command, name, before in (("STOR", "two.bin", None), ("STOR", "keep.bin", b"k" * 10),
                                      ("APPE", "keep.bin", b"k" * 10)):
            with self.assertRaisesRegex(ftplib.error_temp, "^452"):
                q.storbinary("%s %s" % (command, name), _reader(b"b" * (MB + MB // 2)))
            path = os.path.join(qdir, name)
            if before is None:
                self.assertFalse(os.path.exists(path), command)
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before, command)
        # Exactly at the hard quota nothing may be stored: not even an empty file.
        q.storbinary("STOR fill.bin", _reader(b"f" * (MB - 11)))
        with self.assertRaisesRegex(ftplib.error_temp, "^452"):
            q.storbinary("STOR zero.bin", _reader(b"z"))
        self.assertEqual(sorted(os.listdir(qdir)), ["fill.bin", "keep.bin", "one.bin"])
        # The warnings of the soft quota come inside the PWD reply.
        pwd = q.sendcmd("PWD")
        self.assertIn("257-***  Warning - FTP disk quota exceeded  ***", pwd)
        self.assertTrue(pwd.splitlines()[-1].startswith('257 "/"'), pwd)

        # Each refusal is logged once, with the status it was answered.
        self.stop(self.proc)
        with open(os.path.join(self.workdir, "logs", "ftp.log")) as f:
            refused = [line for line in f if "existing.txt" in line]
        self.assertEqual(len(refused), 3, refused)
        self.assertTrue(all(" 553 " in line for line in refused), refused)

    # -------------------------------------------------------- bad input

    def test_paths_stay_inside_the_root(self):
        self.start_server()
        out = self.curl("--path-as-is", self.url("../../etc/passwd"))
        self.assertNotEqual(out.returncode, 0)
        self.assertNotIn(b"root:", out.stdout)
        ftp = self.client()
        self.assertTrue(ftp.sendcmd("CWD ../..").startswith("250"))
        self.assertEqual(ftp.pwd(), "/")
        with self.assertRaisesRegex(ftplib.error_perm, "^550"):
            ftp.cwd("etc-link")
        self.assertEqual(ftp.pwd(), "/")
        for name in ("etc-link/passwd", "passwd-link", "../etc/passwd", "/../../etc/passwd"):
            with self.assertRaisesRegex(ftplib.error_perm, "^550", msg=name):
                ftp.retrbinary("RETR " + name, lambda b: None)
            with self.assertRaisesRegex(ftplib.error_perm, "^550", msg=name):
                ftp.sendcmd("SIZE " + name)
        for name in ("etc-link/jx-ftp-test", "passwd-link"):
            with self.assertRaisesRegex(ftplib.error_perm, "^553", msg=name):
                ftp.storbinary("STOR " + name, _reader(b"x"))
        with self.assertRaisesRegex(ftplib.error_perm, "^553"):
            ftp.sendcmd("MKD etc-link/jx-ftp-dir")
        with self.assertRaisesRegex(ftplib.error_perm, "^553"):
            ftp.sendcmd("DELE passwd-link")
        self.assertFalse(os.path.exists("/etc/jx-ftp-test"))
        self.assertTrue(os.path.islink(os.path.join(self.root, "passwd-link")))
        listing = []
        ftp.retrlines("LIST etc-link", listing.append)
        self.assertFalse(any("passwd" in line for line in listing))

    def test_an_updates_temporary_files_are_nobodys(self):
        # An upload's temporary file, or the web door's where both serve one
        # tree, left by a crash: never listed, fetched, stored, renamed or
        # removed by a client.
        left = {".jxweb-update.4242.0": b"half a new file", ".jxftp-upload.7": b"half an upload"}
        for name, data in left.items():
            self.put_file("pub/" + name, data)
        self.start_server()
        ftp = self.client()
        ftp.cwd("pub")
        for name in left:
            with self.subTest(name=name):
                with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                    ftp.retrbinary("RETR " + name, lambda b: None)
                with self.assertRaisesRegex(ftplib.error_perm, "^550"):
                    ftp.sendcmd("SIZE " + name)
                with self.assertRaisesRegex(ftplib.error_perm, "^55[03]"):
                    ftp.storbinary("STOR " + name, _reader(b"evil"))
                with self.assertRaisesRegex(ftplib.error_perm, "^55[03]"):
                    ftp.sendcmd("DELE " + name)
                with self.assertRaisesRegex(ftplib.error_perm, "^55[03]"):
                    ftp.sendcmd("RNFR " + name)
                ftp.sendcmd("RNFR random.bin")
                with self.assertRaises(ftplib.error_perm):
                    ftp.sendcmd("RNTO " + name)
        listing = []
        ftp.retrlines("LIST", listing.append)
        self.assertFalse(any(".jx" in line for line in listing), listing)
        self.assertIn("random.bin", ftp.nlst())
        for name, data in left.items():
            with open(os.path.join(self.root, "pub", name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "pub"))), sorted(list(left) + ["random.bin"]))

    def test_links_swapped_in_lead_nowhere_outside(self):
        """A file and a directory flipped between their own and a link out of
        the root while a client downloads, lists and uploads there: nothing
        from outside is sent, listed or written."""
        marker = b"OUTSIDE-THE-ROOT-7f3a."
        outside = os.path.join(self.workdir, "outside")
        os.makedirs(os.path.join(outside, "d"))
        for path in (os.path.join(outside, "f.txt"), os.path.join(outside, "d", "f.txt"),
                     os.path.join(outside, "d", "outside-only.txt")):
            with open(path, "wb") as f:
                f.write(marker * 40)
        race = os.path.join(self.root, "race")
        os.makedirs(os.path.join(race, "d"))
        self.put_file("race/f.txt", b"i" * 880)
        self.put_file("race/d/f.txt", b"i" * 880)
        os.link(os.path.join(race, "f.txt"), os.path.join(race, "own-f.txt"))
        self.start_server()
        ftp = self.client()
        stop = threading.Event()

        # A check and its open lie further apart than in the web server:
        # each state is held a moment, so either may be met.
        def flip():
            while not stop.is_set():
                os.symlink(os.path.join(outside, "f.txt"), os.path.join(race, "tmp-link"))
                os.rename(os.path.join(race, "tmp-link"), os.path.join(race, "f.txt"))
                os.rename(os.path.join(race, "d"), os.path.join(race, "d-own"))
                os.symlink(os.path.join(outside, "d"), os.path.join(race, "d"))
                time.sleep(0.002)
                os.link(os.path.join(race, "own-f.txt"), os.path.join(race, "tmp-file"))
                os.rename(os.path.join(race, "tmp-file"), os.path.join(race, "f.txt"))
                os.unlink(os.path.join(race, "d"))
                os.rename(os.path.join(race, "d-own"), os.path.join(race, "d"))
                time.sleep(0.002)

        flipper = threading.Thread(target=flip)
        flipper.start()
        got, listed, rounds = [], [], 0
        try:
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                rounds += 1
                for command in ("RETR race/f.txt", "RETR race/d/f.txt", "LIST race/d", "STOR race/d/up.txt",
                                "DELE race/d/up.txt"):
                    try:
                        if command.startswith("RETR"):
                            ftp.retrbinary(command, got.append)
                        elif command.startswith("LIST"):
                            ftp.retrlines(command, listed.append)
                        elif command.startswith("STOR"):
                            ftp.storbinary(command, _reader(b"up"))
                        else:
                            ftp.sendcmd(command)
                    except ftplib.error_perm:
                        pass  # refused while it was a link, or missing between flips
                    except ftplib.error_temp:
                        pass
        finally:
            stop.set()
            flipper.join()
        self.assertGreater(rounds, 1)
        self.assertEqual(sum(marker[:12] in data for data in got), 0, "downloads from outside")
        self.assertEqual([line for line in listed if "outside-only" in line], [])
        self.assertEqual(sorted(os.listdir(os.path.join(outside, "d"))), ["f.txt", "outside-only.txt"])
        with open(os.path.join(outside, "d", "f.txt"), "rb") as f:
            self.assertEqual(f.read(), marker * 40)
        # Links that stay inside are still followed.
        os.symlink("d", os.path.join(race, "in-dir"))
        self.put_file("race/d/f.txt", b"i" * 880)
        data = []
        ftp.retrbinary("RETR race/in-dir/f.txt", data.append)
        self.assertEqual(b"".join(data), b"i" * 880)

    def test_start_warns_of_roots_outside_the_ftp_directory(self):
        # A leading "/" is a path of the machine: "/" serves all of it.
        with open(os.path.join(self.workdir, "ftpusers.aut"), "a") as f:
            f.write('[wide]\n    password = "wide-pass"\n    root = "/"\n    access = "G"\n'
                    '[up]\n    password = "up-pass"\n    root = "../var"\n    access = "G"\n')
        self.start_server()
        console = os.path.join(self.workdir, "logs", "console.log")
        deadline = time.monotonic() + 20
        def said():
            with open(console, errors="replace") as f:
                return [line for line in f if "lies outside" in line]
        while len(said()) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        lines = said()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(any("'wide'" in line and "reaches '/'" in line for line in lines), lines)
        self.assertTrue(any("'up'" in line for line in lines), lines)
        # The user does reach what the warning says.
        ftp = self.client("wide", "wide-pass")
        self.assertIn("etc", ftp.nlst("/"))
        ftp.quit()

    def test_a_list_of_users_beyond_a_settings_files_bound_is_read(self):
        # Two MiB of users, twice a settings file's bound, far within the
        # bound of a list of users; the user written last logs in.
        filler = "".join('[user%05d]\n    password = "-"\n    access = "G"\n    ; %s\n' % (n, "p" * 160)
                         for n in range(11000))
        self.assertGreater(len(filler), 2 * MB)
        with open(os.path.join(self.workdir, "ftpusers.aut"), "a") as f:
            f.write(filler + '[late]\n    password = "%s"\n    access = "*"\n' % ALICE_HASH)
        self.start_server()
        ftp = self.client("late", "alice-pass")
        self.assertIn("hello.txt", ftp.nlst())
        ftp.quit()
        self.assertNotIn("ftpusers.aut: not read", self.output("jxsock"))

    def test_port_and_passive_peers(self):
        self.start_server()
        ftp = self.client()
        # PORT to another address or a privileged port: refused, nobody called.
        spy = socket.socket()
        spy.bind(("127.0.0.2", 0))
        spy.listen(1)
        spy.settimeout(1.0)
        self.addCleanup(spy.close)
        spy_port = spy.getsockname()[1]
        for param in ("127,0,0,2,%d,%d" % (spy_port >> 8, spy_port & 255), "127,0,0,1,0,21"):
            with self.assertRaisesRegex(ftplib.error_perm, "^504"):
                ftp.sendcmd("PORT " + param)
        with self.assertRaisesRegex(ftplib.error_perm, "^501"):
            ftp.sendcmd("PORT 1,2,3,4")
        with self.assertRaisesRegex(ftplib.error_perm, "^503"):
            ftp.sendcmd("RETR hello.txt")
        with self.assertRaises(socket.timeout):
            spy.accept()
        for word in ("EPSV", "EPRT |1|127.0.0.1|4000|"):
            with self.assertRaisesRegex(ftplib.error_perm, "^500"):
                ftp.sendcmd(word)

        # A passive port takes no connection from another address.
        host, port = ftplib.parse227(ftp.sendcmd("PASV"))
        intruder = socket.socket()
        intruder.bind(("127.0.0.2", 0))
        intruder.settimeout(5)
        intruder.connect((host, port))
        ftp.putcmd("RETR hello.txt")
        self.assertEqual(intruder.recv(100), b"")
        intruder.close()
        data = socket.create_connection((host, port), timeout=10)
        self.assertTrue(ftp.getresp().startswith("150"))
        got = b""
        while chunk := data.recv(4096):
            got += chunk
        data.close()
        self.assertEqual(got, b"hello\r\n")  # ASCII, the default type
        self.assertTrue(ftp.getresp().startswith("226"))

    def test_logins_and_hostile_lines(self):
        self.start_server(limit=25)
        for user, password in (("alice", "wrong"), ("nopass", ""), ("dash", "-"), ("anonymous", "a@b.c"),
                               ("nosuchuser", "x")):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port, timeout=20)
            self.addCleanup(ftp.close)
            began = time.monotonic()
            with self.assertRaisesRegex(ftplib.error_perm, "^530", msg=user):
                ftp.login(user, password)
            if user == "alice":
                self.assertGreaterEqual(time.monotonic() - began, 1.5)
            ftp.close()

        other = self.client()
        # A line that never ends ends only its own session.
        s, f = self.raw()
        self.assertTrue(self.reply(f).startswith("220"))
        s.sendall(b"A" * 5000)
        self.assertTrue(closed(f))
        # Commands in any case, a bare line feed, a line in pieces.
        s, f = self.raw()
        self.reply(f)
        s.sendall(b"user alice\n")
        self.assertTrue(self.reply(f).startswith("331"))
        s.sendall(b"PA")
        time.sleep(0.2)
        s.sendall(b"SS alice-pass\r\n")
        self.assertTrue(self.reply(f).startswith("230"))
        s.sendall(b"PWDX\r\nXCUP\r\nCWD \\pub//\r\nPWD\r\n")
        self.assertTrue(self.reply(f).startswith("500"))
        self.assertTrue(self.reply(f).startswith("502"))
        self.assertTrue(self.reply(f).startswith("250"))
        self.assertEqual(self.reply(f), '257 "/pub" is the current directory\r\n')
        self.assertTrue(other.sendcmd("NOOP").startswith("200"))

        # The 26th connection at the limit of 25 is closed without a reply:
        # the sessions above are gone, "other" and 24 new ones are held.
        f.close()
        s.close()

        def greeted():
            # Until the server has seen the sessions above end, a new one
            # may find no place and be closed: taken again then.
            deadline = time.monotonic() + 120
            while True:
                s, f = self.raw()
                line = self.reply(f)
                if line.startswith("220") or time.monotonic() > deadline:
                    return (s, f), line
                time.sleep(0.2)
        held = []
        for _ in range(24):
            session, line = greeted()
            held.append(session)
            self.assertTrue(line.startswith("220"), line)
        s, f = self.raw()
        self.assertTrue(closed(f))
        self.assertTrue(other.sendcmd("NOOP").startswith("200"))

    def test_connections_beyond_the_limit_are_closed_and_logged(self):
        # Beyond "ftp:limit" a connection is closed at once without a
        # reply; each is a 421 line in both logs, as every refusal, from
        # whichever address; the console tells the episode once.  A place
        # that frees is taken again.
        self.start_server(limit=4)
        held = [self.client() for _ in range(4)]
        for i in range(6):
            s, f = self.raw("127.0.8.%d" % (i % 2 + 1))
            self.assertTrue(closed(f))
        for source in ("127.0.8.1", "127.0.8.2"):
            for log, lines in self.assert_logged(source, "421", 3).items():
                for logged in lines:
                    self.assertIn('"ftp://%s/" 421 ' % source, logged, log)
        line = "smtftpc: connection from 127.0.8.1 refused: the service holds its limit of 4 sessions"
        self.assertTrue(wait_for(lambda: line in self.output("jxsock"), timeout=30), line)
        self.assertEqual(self.output("jxsock").count("refused: the service holds its limit"), 1)
        self.assertTrue(held[0].sendcmd("NOOP").startswith("200"))
        held.pop().quit()

        def greeted():
            s, f = self.raw("127.0.8.3")
            return self.reply(f)
        # The server sees the session end a moment after its QUIT.
        self.assertTrue(wait_for(lambda: greeted().startswith("220"), timeout=60))

    def failed_login(self, source, user, password):
        """The reply to a wrong password and how long it took."""
        s, f = self.raw(source)
        self.assertTrue(self.reply(f).startswith("220"))
        s.sendall(b"USER %s\r\n" % user.encode())
        self.assertTrue(self.reply(f).startswith("331"))
        started = time.monotonic()
        s.sendall(b"PASS %s\r\n" % password.encode())
        return self.reply(f), time.monotonic() - started

    def test_wrong_passwords_are_logged_and_delayed_per_address(self):
        # A refusal takes two seconds, or the delay of the client's address
        # when that is longer: the failures of an address count together at
        # every door (the control port's are quicker to make), and the sixth
        # waits three seconds.
        self.start_server()
        source = "127.0.4.1"
        for i in range(5):
            s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=20, source_address=(source, 0))
            self.addCleanup(s.close)
            s.sendall(b"cfgadmin:guess-%d\n" % i)
            self.assertIn(b"authentification failed", s.makefile("rb").readline())
            s.close()
        reply, took = self.failed_login(source, "alice", "guess-ftp")
        self.assertTrue(reply.startswith("530"), reply)
        # Past the two seconds of every refusal; the server's timer starts
        # from its own clock, which may read a hair before the test's send.
        self.assertGreaterEqual(took, 2.8)
        # A wrong password from another address is refused after the usual
        # two seconds, and counted there alone.
        reply, took = self.failed_login("127.0.4.2", "nosuchuser", "guess-other")
        self.assertTrue(reply.startswith("530"), reply)
        self.assertGreaterEqual(took, 1.5)
        lines = ['smtftpc: login failed: user "alice" from 127.0.4.1 (6 in a row)',
                 'smtftpc: login failed: user "nosuchuser" from 127.0.4.2 (1 in a row)']
        self.assertTrue(wait_for(lambda: all(line in self.output("jxsock") for line in lines), timeout=30),
                        lines)
        for guess in ("guess-ftp", "guess-other"):
            self.assertNotIn(guess, self.output("jxsock") + self.logs_text())

    def test_user_names_are_escaped_in_the_logs(self):
        # A user name with a byte that could break the log's line or drive
        # a terminal is logged as "%XX", in the FTP log and its error log;
        # so are the blanks and brackets that would make a field of their
        # own there (a false date), where the user stands without quotes.
        # The console's "login failed" line shows the same bytes the same
        # way, inside its quotes.
        self.start_server()
        cases = ((b"\x1b", "%1B"), (b"\x07", "%07"), (b"\r", "%0D"), (b'"', "%22"),
                 (b" [01/jan/1999:00:00:00 +0000] ", "%20%5B01/jan/1999:00:00:00%20+0000%5D%20"))
        console = ('ev%1Be-0', 'ev%07e-1', 'ev%0De-2', 'ev%22e-3', 'ev [01/jan/1999:00:00:00 +0000] e-4')

        def refused(i):
            def attempt():
                s, f = self.raw("127.0.6.%d" % (i + 1))
                self.assertTrue(self.reply(f).startswith("220"))
                s.sendall(b"USER ev%se-%d\r\n" % (cases[i][0], i))
                self.assertTrue(self.reply(f).startswith("331"))
                s.sendall(b"PASS wrong\r\n")
                return self.reply(f)
            return again_while_busy(attempt, lambda reply: reply.startswith("421"))

        # Each refusal takes its seconds: the four wait together.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            for reply in pool.map(refused, range(len(cases))):
                self.assertTrue(reply.startswith("530"), reply)
        expected = sorted("ev%se-%d" % (escaped, i) for i, (_, escaped) in enumerate(cases))
        for log in ("ftp.log", "ftperr.log"):
            path = os.path.join(self.workdir, "logs", log)

            def lines():
                if not os.path.exists(path):
                    return []
                with open(path, "rb") as f:
                    return [line.decode("latin-1") for line in f.read().split(b"\n")[:-1] if b" - ev" in line]
            wait_for(lambda: len(lines()) >= len(cases), timeout=30)
            self.assertEqual(sorted(line.split(" ")[2] for line in lines()), expected, (log, lines()))
            for line in lines():
                self.assertRegex(line, r'^127\.0\.6\.\d - \S+ \[[^\]]+\] "[^"]*" 530 \d+ "[^"]*" "[^"]*"$')
                self.assertNotRegex(line, r"[\x00-\x1f\x7f]")
        lines = ['smtftpc: login failed: user "%s" from 127.0.6.%d (1 in a row)' % (name, i + 1)
                 for i, name in enumerate(console)]
        self.assertTrue(wait_for(lambda: all(line in self.output("jxsock") for line in lines), timeout=30),
                        [line for line in lines if line not in self.output("jxsock")])

    def test_checks_beyond_the_address_share_are_answered_busy(self):
        # One address's checks wait their turn, a few at most: the others
        # are not checked (nor counted) and get 421 at once, long before
        # the first check's slow hash is done.
        self.start_server(limit=40)
        sessions = []
        for i in range(10):
            s, f = self.raw("127.0.4.3")
            self.assertTrue(self.reply(f).startswith("220"))
            s.sendall(b"USER slow\r\n")
            self.assertTrue(self.reply(f).startswith("331"))
            sessions.append((s, f))
        for i, (s, f) in enumerate(sessions):
            s.sendall(b"PASS wrong-%d\r\n" % i)
        answered = {}
        while not any(code == "530" for code in answered.values()):
            ready, _, _ = select.select([s for s, _ in sessions if s not in answered], [], [], 60)
            self.assertTrue(ready, answered)
            for s, f in sessions:
                if s in ready:
                    answered[s] = self.reply(f)[:3]
        self.assertIn("421", answered.values())
        self.assertEqual(set(answered.values()), {"421", "530"}, answered)
        # Every 421 is logged, in the FTP log and its error log.
        self.assert_logged("127.0.4.3", "421", list(answered.values()).count("421"))
        line = 'smtftpc: login failed: user "slow" from 127.0.4.3 (1 in a row)'
        self.assertTrue(wait_for(lambda: line in self.output("jxsock")), line)

    def test_clear_passwords_wait_for_no_hash(self):
        # Six slow hashes from six addresses keep both check workers busy
        # and four more waiting; an account whose password is kept in the
        # clear is compared at once: its 230 comes while the last slow
        # checks (two hashes behind the running ones) are still unanswered,
        # and a wrong one is refused and counted as any.
        self.start_server(limit=40)
        slow = []
        for i in range(6):
            s, f = self.raw("127.0.6.%d" % (i + 1))
            self.assertTrue(self.reply(f).startswith("220"))
            s.sendall(b"USER slow\r\n")
            self.assertTrue(self.reply(f).startswith("331"))
            slow.append((s, f))
        for i, (s, f) in enumerate(slow):
            s.sendall(b"PASS wrong-%d\r\n" % i)

        def login(source, password):
            s, f = self.raw(source)
            self.assertTrue(self.reply(f).startswith("220"))
            s.sendall(b"USER uploader\r\n")
            self.assertTrue(self.reply(f).startswith("331"))
            s.sendall(b"PASS %s\r\n" % password.encode())
            return self.reply(f)

        self.assertTrue(login("127.0.6.20", "up-pass").startswith("230"))
        last = [s for s, _ in slow[4:]]
        self.assertEqual(select.select(last, [], [], 0)[0], [], "answered before the clear password")
        self.assertTrue(login("127.0.6.21", "wrong").startswith("530"))
        line = 'smtftpc: login failed: user "uploader" from 127.0.6.21 (1 in a row)'
        self.assertTrue(wait_for(lambda: line in self.output("jxsock"), timeout=30), line)
        # The slow ones are refused, or told the server is busy; the hashes
        # run below everything else on a busy machine: a generous deadline.
        for s, f in slow:
            s.settimeout(300)
            self.assertIn(self.reply(f)[:3], ("530", "421"))

    def test_a_few_addresses_cannot_take_every_session(self):
        # An address may hold a quarter of "ftp:limit" at most, whatever
        # "ftp:per-address" says, and a quarter of the limit is kept for
        # addresses that hold none: five addresses, each within its share,
        # leave room for others.
        self.start_server(limit=25, per_address=8)
        taken = []
        for a in range(5):
            taken.append(0)
            for _ in range(8):
                s, f = self.raw("127.0.5.%d" % (a + 1))
                line = f.readline()
                if line.startswith(b"421 "):
                    break
                self.assertTrue(line.startswith(b"220"), line)
                taken[-1] += 1
        self.assertEqual(taken, [6, 6, 6, 1, 1])
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20, source_address=("127.0.5.9", 0))
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("alice", "alice-pass").startswith("230"))

    def test_ten_addresses_cannot_fill_the_default_limit(self):
        # By default an address holds two sessions: ten addresses that
        # open all they can leave room in the 25 sessions for others (the
        # tenth's second would take a place kept for newcomers).
        self.start_server(limit=25, per_address="")
        taken = []
        for a in range(10):
            taken.append(0)
            for _ in range(4):
                s, f = self.raw("127.0.6.%d" % (a + 1))
                line = f.readline()
                if not line.startswith(b"220"):
                    # Refused with the reason, then closed.
                    self.assertEqual(line, b"421 Service not available at present: too many sessions from your "
                                           b"address\r\n")
                    self.assertEqual(f.readline(), b"")
                    break
                taken[-1] += 1
        self.assertEqual(taken, [2] * 9 + [1])
        # A client sees the reason: the third session of an address.
        ftp = ftplib.FTP()
        with self.assertRaisesRegex(ftplib.error_temp, "^421 .*too many sessions from your address"):
            ftp.connect("127.0.0.1", self.port, timeout=20, source_address=("127.0.6.1", 0))
        ftp.close()
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20, source_address=("127.0.6.99", 0))
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.login("alice", "alice-pass").startswith("230"))

    def test_abort_and_sigterm_during_downloads(self):
        self.put_file("pub/huge.bin", b"z" * (64 * MB))
        self.start_server()
        ftp = self.client()
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("RETR pub/huge.bin")
        self.assertEqual(len(conn.recv(1000)) > 0, True)
        self.assertTrue(ftp.abort().startswith("426"))
        conn.close()
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
        self.assertEqual(ftp.size("hello.txt"), 6)

        # An aborted upload leaves nothing behind, no temporary file either;
        # a file it would have replaced stays as it was.
        for name, before in (("pub/aborted.bin", None), ("hello.txt", b"hello\n")):
            conn = ftp.transfercmd("STOR " + name)
            conn.sendall(b"u" * MB)
            self.assertTrue(ftp.abort().startswith("426"))
            conn.close()
            self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
            path = os.path.join(self.root, name)
            if before is None:
                self.assertFalse(os.path.exists(path))
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)
        left = [n for _, _, names in os.walk(self.root) for n in names if n.startswith(".jxftp-upload.")]
        self.assertEqual(left, [])

        # A download nobody reads holds the transfer; SIGTERM still ends it all.
        conn = ftp.transfercmd("RETR pub/huge.bin")
        conn.recv(1000)
        self.addCleanup(conn.close)
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=120)

    def test_a_download_its_client_stopped_reading_ends_after_the_time_out(self):
        # 5 seconds are raised to 10.  The client takes the first bytes and
        # then nothing: the server ends the transfer, drops what it held
        # (the data connection ends short of the file) and answers 426;
        # the session goes on.
        self.put_file("pub/huge.bin", b"z" * (64 * MB))
        self.start_server(timeout=5)
        ftp = self.client()
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("RETR pub/huge.bin")
        self.addCleanup(conn.close)
        self.assertTrue(len(conn.recv(1000)) > 0)
        ftp.sock.settimeout(300)
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.voidresp()
        self.assertTrue(str(refused.exception).startswith("426"), refused.exception)
        got = 1000
        conn.settimeout(60)
        try:
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                got += len(chunk)
        except ConnectionResetError:
            pass
        self.assertLess(got, 64 * MB)
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))

    def test_sigterm_while_sessions_end(self):
        # SIGTERM that falls while sessions are ending must not take a
        # session that already ended; the window is short, so several rounds
        # with the signal a little later each time.
        for i in range(30):
            self.start_server()
            conns = []
            for _ in range(25):
                conns.append(self.raw())
                self.assertTrue(self.reply(conns[-1][1]).startswith("220"))
            for s, f in conns:
                f.close()
                s.close()
            time.sleep((i % 10) * 0.001)
            self.proc.send_signal(signal.SIGTERM)
            self.check_console()

    def test_idle_time_out(self):
        # 5 seconds are raised to 10; an idle session then gets 421 and ends.
        self.start_server(timeout=5)
        # Timed from before the connection: the server's idle clock starts
        # when it has accepted it, so the 421 never comes sooner than this.
        began = time.monotonic()
        s, f = self.raw()
        s.settimeout(120)
        self.assertTrue(self.reply(f).startswith("220"))
        self.assertTrue(self.reply(f).startswith("421"))
        self.assertGreaterEqual(time.monotonic() - began, 9)
        self.assertTrue(closed(f))

    def test_every_refusal_at_the_door_and_the_idle_time_out_are_logged(self):
        # Each 421 is logged as the replies from 421 on are, in the FTP log
        # and in its error log: an address the webmask refuses, the session
        # beyond an address's share (refused by the listener before any
        # session starts), and an idle session's end.
        self.start_server(timeout=5, per_address=1, ftp_extra='    webmask = "!127.0.9.* *"\n')
        idle, idle_f = self.raw("127.0.6.1")
        self.assertTrue(self.reply(idle_f).startswith("220"))
        cases = (("127.0.9.9", "421 Service not available at present\r\n"),
                 ("127.0.6.1", "421 Service not available at present: too many sessions from your address\r\n"))
        for source, answer in cases:
            s, f = self.raw(source)
            self.assertEqual(f.readline().decode("latin-1"), answer)
            self.assertTrue(closed(f))
        idle.settimeout(120)
        self.assertTrue(self.reply(idle_f).startswith("421"))
        self.assertTrue(closed(idle_f))
        self.assert_logged("127.0.9.9", "421", 1)
        lines = self.assert_logged("127.0.6.1", "421", 2)
        # The refused one named no command; the idle one's log names none
        # either (it sent nothing), both as FTP requests of the address.
        for line in lines["ftperr.log"]:
            self.assertRegex(line, r'^127\.0\.6\.1 - - \[[^\]]+\] "[^"]*ftp://127\.0\.6\.1/[^"]*" 421 ')

    def test_no_ftp_port_without_ftp_dir_or_when_disabled(self):
        for ftp_dir, enabled in ((False, 1), (True, 0)):
            self.start_server(ftp_dir=ftp_dir, enabled=enabled)
            time.sleep(1)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
            self.stop(self.proc)


def closed(f):
    """True when the server closed the connection without a reply."""
    try:
        return f.read() == b""
    except ConnectionResetError:
        return True


def _reader(data):
    import io
    return io.BytesIO(data)


if __name__ == "__main__":
    main()

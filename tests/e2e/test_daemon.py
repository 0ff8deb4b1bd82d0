"""The server daemon jxsock as a process: start-up in a prepared working
directory, the media program it manages, its configuration files, the first
administrator, the pid file and an orderly end on SIGTERM."""

import fcntl
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time
import urllib.request
import warnings

from jxharness import SOURCE_DIR, ProcessTestCase, binary, install_language_files, listening_ports, main
from mediatools import media_pid, wait_for

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
"""

INDEX = "<html><body>jxsock test page</body></html>\n"

GENERATED = re.compile(r'Generated password of user "admin": (\S+)')

# Told "shutdown" on the keepalive link, the media program ends within its
# driver modules' unload pause (a few seconds); the daemon waits for it, 10 s
# before it says it kills it.  Only a deadline for a stop that never comes.
MEDIA_STOP_DEADLINE = 60.0

OPENED = "keepalive: opened connection"

NO_CONFIG = "jxsock: configuration file jxsock.cfg not found; using the built-in defaults"


def shipped_config():
    """etc/jxsock.cfg as the tree ships it: the committed file, since an
    administrator may have changed his copy in this clone; without a git
    history (an unpacked archive), the file as it is."""
    try:
        shown = subprocess.run(["git", "-C", SOURCE_DIR, "show", "HEAD:etc/jxsock.cfg"], capture_output=True,
                               timeout=60)
        if shown.returncode == 0:
            return shown.stdout
    except (OSError, subprocess.TimeoutExpired):
        pass
    with open(os.path.join(SOURCE_DIR, "etc", "jxsock.cfg"), "rb") as f:
        return f.read()


def port_listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def pid_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class DaemonTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.jxsock = binary("server/main/jxsock")
        self.media_dir = os.path.dirname(binary("media/jxmedia/jxmedia"))

    def prepare(self, password=""):
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG % password)
        os.makedirs(os.path.join(self.workdir, "var"), exist_ok=True)
        os.makedirs(os.path.join(self.workdir, "webpages"), exist_ok=True)
        with open(os.path.join(self.workdir, "webpages", "index.html"), "w") as f:
            f.write(INDEX)

    def env_without_media(self):
        return {"PATH": "/usr/bin:/bin"}

    def env_with_media(self):
        return {"PATH": self.media_dir + ":/usr/bin:/bin"}

    def run_once(self, args, env=None, timeout=30):
        """Runs jxsock to its end (for start-ups that must fail)."""
        full_env = dict(os.environ)
        full_env.update(env or self.env_without_media())
        return subprocess.run([self.jxsock] + args, cwd=self.workdir, env=full_env,
                              capture_output=True, text=True, timeout=timeout)

    def wait_output(self, name, text, count=1, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.output(name).count(text) >= count:
                return
            time.sleep(0.1)
        self.fail("%r not seen %d times in:\n%s" % (text, count, self.output(name)))

    def wait_console(self, text, timeout=60.0):
        # A running server's console lines reach logs/console.log within
        # about a second, not at once: wait for the line.
        path = os.path.join(self.workdir, "logs", "console.log")
        deadline = time.monotonic() + timeout
        content = ""
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, encoding="latin-1") as f:
                    content = f.read()
                if text in content:
                    return
            time.sleep(0.1)
        self.fail("%r not in console.log:\n%s" % (text, content))

    def kill_on_cleanup(self, pid):
        self.addCleanup(lambda: pid_alive(pid) and os.kill(pid, signal.SIGKILL))

    def assert_nothing_listens(self, base, services=(1, 10, 80)):
        for service in services:
            self.assertFalse(port_listening(base + service), "port base + %d still listens" % service)

    def test_serves_http_and_ends_on_sigterm(self):
        self.prepare()
        base = self.port_base()
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media())
        self.wait_listening(base + 80, proc=proc)
        with urllib.request.urlopen("http://127.0.0.1:%d/index.html" % (base + 80), timeout=10) as reply:
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.read().decode(), INDEX)
        # -m: no media program is started; the SQL query server is never started.
        self.assertFalse(port_listening(base + 1))
        self.assertFalse(port_listening(base + 88))
        pid = proc.pid
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        self.assertEqual(listening_ports(pid), [])
        self.assert_nothing_listens(base)
        self.assertIn("shutting down...", self.output("jxsock"))

    def test_access_log_format_of_its_own_as_the_readme_writes_it(self):
        # The settings file reads $(NAME) as the environment's; the
        # template comes from there, taken as it is.
        self.prepare()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "a") as f:
            f.write('[accesslog]\n    format = "$(JX_ACCESS_FORMAT)"\n')
        base = self.port_base()
        env = dict(self.env_without_media(), JX_ACCESS_FORMAT='$(status) $(sent) "$(request)"')
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=env)
        self.wait_listening(base + 80, proc=proc)
        with urllib.request.urlopen("http://127.0.0.1:%d/index.html" % (base + 80), timeout=10) as reply:
            self.assertEqual(reply.status, 200)
        # Written at most a second after the answer; the stop writes it too.
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        with open(os.path.join(self.workdir, "logs", "access.log"), encoding="latin-1") as f:
            self.assertEqual(f.read(), '200 %d "GET /index.html HTTP/1.1"\n' % len(INDEX))

    def test_an_empty_access_log_format_is_refused_for_the_default(self):
        # The README's template, started without its variable: the setting
        # is empty, and an empty line a request would say nothing.
        self.prepare()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "a") as f:
            f.write('[accesslog]\n    format = "$(JX_ACCESS_FORMAT)"\n')
        base = self.port_base()
        env = self.env_without_media()
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=env)
        self.wait_listening(base + 80, proc=proc)
        self.wait_console("smthttp: accesslog:format is empty; access.log is written in the default format CLFX")
        with urllib.request.urlopen("http://127.0.0.1:%d/index.html" % (base + 80), timeout=10) as reply:
            self.assertEqual(reply.status, 200)
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        with open(os.path.join(self.workdir, "logs", "access.log"), encoding="latin-1") as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        # The common log format, extended: client, ..., request, status, size.
        self.assertRegex(lines[0], r'^127\.0\.0\.1 .*"GET /index\.html HTTP/1\.1" 200 %d\b' % len(INDEX))

    def test_the_leftover_of_an_update_killed_midway_goes_at_the_next_start(self):
        self.prepare()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "a") as f:
            f.write('[security]\n    filename = "jxweb.aut"\n[server]\n    max-post = "1073741824"\n')
        with open(os.path.join(self.workdir, "jxweb.aut"), "w") as f:
            f.write("[/upload]\nhttp-update=1\nalice=wonderland\n")
        upload = os.path.join(self.workdir, "webpages", "upload")
        os.makedirs(upload)
        with open(os.path.join(upload, "report.bin"), "wb") as f:
            f.write(b"old report")

        def names():
            return sorted(os.listdir(upload))

        def plant(name):
            with open(os.path.join(upload, name), "wb") as f:
                f.write(b"somebody's")
        # A process of that id is gone.
        gone = subprocess.Popen(["true"])
        gone.wait()
        base = self.port_base()
        first = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="first")
        self.wait_listening(base + 80, proc=first)
        # Kept at every start: names of another form, a file that a server
        # elsewhere (another host sharing the directory) holds locked while it
        # writes it, and the file of a live server of the same program.
        kept = [".jxweb-update.%d.0.bak" % gone.pid, ".jxweb-update.x%d.0" % gone.pid, ".jxweb-update.%d" % gone.pid,
                ".jxweb-update.%d.1" % gone.pid, ".jxweb-update.%d.9" % first.pid]
        for name in kept:
            plant(name)
        held = open(os.path.join(upload, ".jxweb-update.%d.1" % gone.pid), "rb")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        # A second server sharing the web root starts while the first runs.
        other = os.path.join(self.workdir, "other")
        os.makedirs(os.path.join(other, "var"))
        shutil.copy(os.path.join(self.workdir, "jxsock.cfg"), other)
        shutil.copy(os.path.join(self.workdir, "jxweb.aut"), other)
        os.symlink(os.path.join(self.workdir, "webpages"), os.path.join(other, "webpages"))
        other_base = self.port_base()
        second = self.start([self.jxsock, "-m", "-b", str(other_base)], cwd=other, env=self.env_without_media(),
                            name="second")
        self.wait_listening(other_base + 80, proc=second)
        self.assertEqual(self.stop(second), 0, self.output("second"))
        self.assertEqual(names(), sorted(kept + ["report.bin"]))
        self.assertNotIn("jxsock: removed", self.output("second"))
        # A PUT whose new file is being written when the server is killed.
        # Its window is the copy of a large body: larger ones until it is
        # seen (the body is spooled first, then copied beside the target).
        body = os.path.join(self.workdir, "body.bin")
        caught = None
        for size in (64 << 20, 256 << 20, 768 << 20):
            with open(body, "wb") as f:
                f.truncate(size)
            with open(os.path.join(upload, "report.bin"), "wb") as f:
                f.write(b"old report")
            curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-u", "alice:wonderland", "-T", body,
                                     "http://127.0.0.1:%d/upload/report.bin" % (base + 80)])
            prefix = ".jxweb-update.%d." % first.pid
            while curl.poll() is None and caught is None:
                caught = next((n for n in os.listdir(upload) if n.startswith(prefix) and n != prefix + "9"), None)
            if caught:
                first.send_signal(signal.SIGKILL)
            curl.wait(timeout=120)
            if caught:
                break
        self.assertIsNotNone(caught, "no update's file seen while the PUTs were answered")
        first.wait(timeout=30)
        self.assertIn(caught, names())
        with open(os.path.join(upload, "report.bin"), "rb") as f:
            self.assertEqual(f.read(), b"old report")
        # The next start removes the dead server's files, and says so.
        again = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="again")
        self.wait_listening(base + 80, proc=again)
        self.assertEqual(names(), sorted(kept[:-1] + ["report.bin"]))
        for name in (caught, ".jxweb-update.%d.9" % first.pid):
            line = "jxsock: removed webpages/upload/%s, the unfinished file of an update an ended server made" % name
            self.assertIn(line, self.output("again"))
            self.wait_console(line)
        self.assertEqual(self.stop(again), 0, self.output("again"))
        # The lock released, the file is taken at the next start.
        held.close()
        again = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="third")
        self.wait_listening(base + 80, proc=again)
        self.assertEqual(self.stop(again), 0, self.output("third"))
        self.assertEqual(names(), sorted(kept[:3] + ["report.bin"]))

    def test_manages_the_media_program(self):
        self.prepare()
        base = self.port_base()
        # -M: the keepalive and cron agents leave no allocation behind either.
        proc = self.start([self.jxsock, "-S", "-M", "-b", str(base)], env=self.env_with_media())
        for service in (1, 10):
            self.wait_listening(base + service, proc=proc)
        self.wait_listening(base + 80, proc=proc)
        media = media_pid(base)
        self.kill_on_cleanup(media)
        self.wait_output("jxsock", OPENED)
        # The media ports are local only and belong to the media program.
        owners = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
        for service in (1, 10):
            line = [l for l in owners.splitlines() if ":%d " % (base + service) in l]
            self.assertTrue(line, owners)
            self.assertIn("127.0.0.1:%d" % (base + service), line[0])
            self.assertIn('"jxmedia"', line[0])
        # The media program ends because the keepalive link told it to, and
        # the daemon ends once it has, without its patience running out.
        self.assertEqual(self.stop(proc, timeout=MEDIA_STOP_DEADLINE), 0, self.output("jxsock"))
        self.assertIn("jxmedia: shutdown requested", self.output("jxsock"))
        self.assertNotIn("try to kill jxmedia", self.output("jxsock"))
        self.assertIn("close databases", self.output("jxsock"))
        self.assertNotIn("Clean-memory assertion failed", self.output("jxsock"))
        self.assertFalse(pid_alive(media))
        self.assert_nothing_listens(base)

    def test_console_lines_reach_the_terminal_and_the_file(self):
        # With -S: the terminal shows every line of logs/console.log (the
        # operator's lines included) and the file every line of the server's
        # own on the terminal.
        self.prepare("Console-Test-Pw1")
        os.makedirs(os.path.join(self.workdir, "logs"))
        base = self.port_base()
        proc = self.start([self.jxsock, "-S", "-b", str(base)], env=self.env_with_media())
        self.wait_output("jxsock", OPENED)
        self.kill_on_cleanup(media_pid(base))
        self.assertEqual(self.stop(proc, timeout=MEDIA_STOP_DEADLINE), 0, self.output("jxsock"))
        terminal = self.output("jxsock").splitlines()
        with open(os.path.join(self.workdir, "logs", "console.log"), encoding="latin-1") as f:
            captured = f.read().splitlines()
        for text in ("smthttp: listening on", "duvuve: listening on", OPENED):
            self.assertTrue(any(text in line for line in captured), (text, captured))
        self.assertEqual([line for line in captured if line not in terminal], [], terminal)
        for text in ("jxsock - DE-Vezer communication server", "shutting down..."):
            self.assertTrue(any(line.endswith(text) for line in captured), (text, captured))

    def test_media_program_ends_with_a_killed_server(self):
        self.prepare()
        base = self.port_base()
        proc = self.start([self.jxsock, "-b", str(base)], env=self.env_with_media(), name="killed")
        for service in (1, 10, 80):
            self.wait_listening(base + service, proc=proc)
        media = media_pid(base)
        self.kill_on_cleanup(media)
        proc.kill()
        proc.wait(timeout=10)
        deadline = time.monotonic() + 10
        while pid_alive(media) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(pid_alive(media), "jxmedia outlived its server")
        self.assert_nothing_listens(base, (1, 10))
        # The next start takes the media ports with a media program of its own.
        again = self.start([self.jxsock, "-b", str(base)], env=self.env_with_media(), name="again")
        for service in (1, 10, 80):
            self.wait_listening(base + service, proc=again)
        self.kill_on_cleanup(media_pid(base))
        self.assertNotEqual(media_pid(base), media)
        self.assertEqual(self.stop(again, timeout=MEDIA_STOP_DEADLINE), 0, self.output("again"))
        self.assert_nothing_listens(base)

    def test_media_program_of_another_run_is_not_reused(self):
        self.prepare()
        base = self.port_base()
        # Started by anything but the server, it runs on its own.
        media = self.start([binary("media/jxmedia/jxmedia"), "-p%d" % base], name="jxmedia")
        for service in (1, 10):
            self.wait_listening(base + service, proc=media)
        result = self.run_once(["-b", str(base)], env=self.env_with_media())
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("cannot use media port %d" % (base + 1), result.stderr)
        self.assertIn("earlier run", result.stderr)
        self.assertEqual(media_pid(base), media.pid)
        self.assertIsNone(media.poll())

    def test_lost_media_program_is_started_again_and_the_link_reconnects(self):
        self.prepare()
        base = self.port_base()
        proc = self.start([self.jxsock, "-S", "-b", str(base)], env=self.env_with_media())
        self.wait_listening(base + 10, proc=proc)
        self.wait_output("jxsock", OPENED)
        first = media_pid(base)
        self.kill_on_cleanup(first)
        os.kill(first, signal.SIGKILL)

        # The server starts the program again at once and the link comes
        # back; it keeps serving meanwhile.
        self.wait_output("jxsock", "jxmedia ended by signal 9; starting it again", timeout=20)
        self.wait_output("jxsock", OPENED, count=2, timeout=20)
        with urllib.request.urlopen("http://127.0.0.1:%d/index.html" % (base + 80), timeout=10) as reply:
            self.assertEqual(reply.status, 200)
        self.assertIsNone(proc.poll())
        second = media_pid(base)
        self.kill_on_cleanup(second)
        self.assertNotEqual(second, first)
        self.assertIn("jxmedia started again (pid %d)" % second, self.output("jxsock"))

        # The new program is told "shutdown" when the server ends.
        self.assertEqual(self.stop(proc, timeout=MEDIA_STOP_DEADLINE), 0, self.output("jxsock"))
        self.assertIn("jxmedia: shutdown requested", self.output("jxsock"))
        self.assertFalse(pid_alive(second))
        self.assert_nothing_listens(base)

    def test_media_program_that_cannot_be_started_again_ends_the_server(self):
        self.prepare()
        base = self.port_base()
        # The program is found through a directory of its own, emptied once
        # it runs.
        bin_dir = os.path.join(self.workdir, "bin")
        os.makedirs(bin_dir)
        os.symlink(binary("media/jxmedia/jxmedia"), os.path.join(bin_dir, "jxmedia"))
        proc = self.start([self.jxsock, "-S", "-b", str(base)], env={"PATH": bin_dir + ":/usr/bin:/bin"})
        self.wait_listening(base + 10, proc=proc)
        self.wait_output("jxsock", OPENED)
        first = media_pid(base)
        self.kill_on_cleanup(first)
        os.remove(os.path.join(bin_dir, "jxmedia"))
        os.kill(first, signal.SIGKILL)
        self.assertEqual(proc.wait(timeout=30), 0, self.output("jxsock"))
        self.assertIn("could not start jxmedia: No such file or directory", self.output("jxsock"))
        self.assert_nothing_listens(base)

    def test_media_program_that_never_listens(self):
        # The start waits for the media link's port: SIGTERM ends that wait
        # and says so; a program that does not listen within the wait's
        # bound is told in the console log, and the server runs on.
        self.prepare()
        bin_dir = os.path.join(self.workdir, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "jxmedia"), "w") as f:
            f.write("#!/bin/sh\necho $$ > jxmedia.tmp && mv jxmedia.tmp jxmedia.pid\nexec sleep 300\n")
        os.chmod(os.path.join(bin_dir, "jxmedia"), 0o755)
        started = os.path.join(self.workdir, "jxmedia.pid")
        for case in ("stopped", "waited"):
            with self.subTest(case=case):
                if os.path.exists(started):
                    os.remove(started)
                base = self.port_base()
                proc = self.start([self.jxsock, "-b", str(base)], env={"PATH": bin_dir + ":/usr/bin:/bin"},
                                  name="jxsock-" + case)
                self.assertTrue(wait_for(lambda: os.path.exists(started) or proc.poll() is not None, timeout=60),
                                self.output("jxsock-" + case))
                with open(started) as f:
                    media = int(f.read())
                self.kill_on_cleanup(media)
                if case == "stopped":
                    proc.send_signal(signal.SIGTERM)
                    self.assertEqual(proc.wait(timeout=60), 0, self.output("jxsock-" + case))
                    self.wait_console("jxsock: stopped during the start, as a signal asked")
                else:
                    self.wait_console("jxmedia does not listen on its media link (port %d) yet; the link tries "
                                      "again until it does" % (base + 1))
                    self.wait_listening(base + 80, proc=proc)
                    self.assertEqual(self.stop(proc, timeout=MEDIA_STOP_DEADLINE), 0, self.output("jxsock-" + case))
                self.assertTrue(wait_for(lambda: not pid_alive(media), timeout=60))
                self.assert_nothing_listens(base)

    def test_language_choice(self):
        self.prepare()
        base = self.port_base()
        with open(os.path.join(self.workdir, "pbx_fr.lng"), "w") as f:
            f.write("")
        # A localization comes with the glossary's texts, without which the
        # server stops.
        for english, french in (("glossary_en.lng", "glossary_fr.lng"), ("pbx_meltra_en.hlp", "pbx_meltra_fr.hlp")):
            shutil.copy(os.path.join(binary("lang"), english), os.path.join(self.workdir, french))
        for language, expected in (("xx", "locale: xx... no localization found, using english."),
                                   ("fr", "locale: fr... found localization.")):
            proc = self.start([self.jxsock, "-m", "-l", language, "-b", str(base)],
                              env=self.env_without_media(), name=language)
            self.wait_listening(base + 80, proc=proc)
            self.assertEqual(self.stop(proc), 0)
            self.assertIn(expected, self.output(language))

    def test_usage_touches_nothing(self):
        # Asking for help or mistyping an option in an empty directory
        # prints the usage and leaves the directory empty.
        empty = os.path.join(self.workdir, "empty")
        for args, status, stream in ((["--help"], 0, "stdout"), (["-h"], 0, "stdout"),
                                     (["-b", "6000", "--port"], 2, "stderr"), (["-x"], 2, "stderr")):
            os.makedirs(empty, exist_ok=True)
            out = subprocess.run([self.jxsock] + args, cwd=empty, capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, status, (args, out.stdout, out.stderr))
            self.assertIn("usage: ", getattr(out, stream), args)
            self.assertIn("-b BASE", getattr(out, stream), args)
            self.assertNotIn("password", out.stdout + out.stderr, args)
            self.assertEqual(os.listdir(empty), [], args)

    def test_normal_start_reports_no_device_error(self):
        # The server starts the media program itself and reaches pbxsim; an
        # attempt made before the media program listens would be no device
        # error and is not reported as one.
        self.prepare()
        base = self.port_base(services=(1, 10, 80, 81, 50, 51))
        sim = self.start([binary("tools/pbxsim/pbxsim"), "--tcp", str(base + 51), "--udp", str(base + 50),
                          "--model", "KOLVAN_A", "--log", os.path.join(self.workdir, "sim.log")], name="pbxsim",
                         stdin=subprocess.PIPE)
        self.wait_listening(base + 51, proc=sim)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write('[device]\n    interface = "ethbridge,a,127.0.0.1/%d/%d"\n' % (base + 51, base + 50))
        proc = self.start([self.jxsock, "-S", "-b", str(base)], env=self.env_with_media(), name="jxsock")
        self.wait_output("jxsock", "jxframer: device ready", timeout=90)
        self.assertNotIn("error (un)initializing device", self.output("jxsock"))
        # The start waits for the media program's link: the device job does
        # not fail on an attempt made before it listens.
        self.assertNotIn("jxjob: job 0 step 0 failed", self.output("jxsock"))
        self.assertEqual(self.stop(proc, timeout=30), 0)

    def test_startup_failures_end_with_a_message(self):
        base = self.port_base()
        self.prepare()
        install_language_files(self.workdir)

        # No media program along PATH.
        result = self.run_once(["-b", str(base)])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Could not start media socket", result.stderr)
        self.assertIn("jxmedia", result.stderr)
        self.assert_nothing_listens(base)

        # The HTTP port is taken by another program.
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", base + 80))
        holder.listen(1)
        try:
            result = self.run_once(["-m", "-b", str(base)])
        finally:
            holder.close()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("port %d" % (base + 80), result.stderr)

        # The control port, or a media port (most often held by the jxmedia
        # of an earlier run), taken by another program: nothing starts.
        cases = (("0.0.0.0", 81, ["-m"], "control port"), ("127.0.0.1", 1, [], "media port"),
                 ("127.0.0.1", 10, [], "media port"))
        for address, service, options, text in cases:
            with self.subTest(service=service):
                holder = socket.socket()
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind((address, base + service))
                holder.listen(1)
                try:
                    result = self.run_once(options + ["-b", str(base)], env=self.env_with_media())
                finally:
                    holder.close()
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("cannot use %s %d" % (text, base + service), result.stderr)
                self.assert_nothing_listens(base)
                self.assertIsNone(media_pid(base))

    def test_web_server_that_cannot_serve_ends_the_run_as_a_failure(self):
        # Told to give up its rights to a user the system lacks, the web
        # server cannot serve once the kernel runs: the run ends non-zero
        # with the reason on the terminal and in the console log.
        base = self.port_base()
        self.prepare()
        install_language_files(self.workdir)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "a") as f:
            f.write('    setuid = "1"\n    setuid-user = "jx-no-such-user"\n    setuid-group = ""\n')
        result = self.run_once(["-m", "-b", str(base)], timeout=120)
        reason = "smthttp: no such user/group: jx-no-such-user/"
        self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("jxsock: the web server stopped: " + reason, result.stderr)
        with open(os.path.join(self.workdir, "logs", "console.log")) as f:
            self.assertIn(reason, f.read())
        self.assert_nothing_listens(base, (80, 81))

    def test_generated_password_is_printed_only_once_stored(self):
        base = self.port_base()
        self.prepare()
        install_language_files(self.workdir)
        users = os.path.join(self.workdir, "var", "users.xml")

        # No media program along PATH: the start fails after the password
        # was stored, and the printed one is the stored one.
        result = self.run_once(["-b", str(base)])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("could not start jxmedia", result.stderr)
        passwords = GENERATED.findall(result.stdout)
        self.assertEqual(len(passwords), 1, result.stdout)
        with open(users) as f:
            stored = re.search(r"<password_hash>([^<]+)</password_hash>", f.read()).group(1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import crypt
        self.assertEqual(crypt.crypt(passwords[0], stored), stored)
        result = self.run_once(["-b", str(base)])
        self.assertEqual(GENERATED.findall(result.stdout), [], result.stdout)

        # No variable directory, and none can be made: nothing could keep a
        # password, so none is printed and the server does not start.
        shutil.rmtree(os.path.join(self.workdir, "var"))
        cfg = os.path.join(self.workdir, "jxsock.cfg")
        cases = (("var", "var", "Not a directory"),  # a file in its place
                 ("missing/var", None, "No such file or directory"),
                 ("var/sub", "var", "Not a directory"))
        for var_dir, plain_file, reason in cases:
            with self.subTest(var_dir=var_dir):
                with open(cfg, "w") as f:
                    f.write(CONFIG.replace('"var"', '"%s"' % var_dir) % "")
                if plain_file:
                    with open(os.path.join(self.workdir, plain_file), "w") as f:
                        f.write("not a directory\n")
                result = self.run_once(["-m", "-b", str(base)])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("cannot make the variable directory %s (%s); not started" % (var_dir, reason),
                              result.stderr)
                self.assertEqual(GENERATED.findall(result.stdout + result.stderr), [], result.stdout)
                self.assert_nothing_listens(base)
                if plain_file:
                    os.remove(os.path.join(self.workdir, plain_file))

    def test_first_start_in_a_new_directory_with_the_shipped_configuration(self):
        # The shipped jxsock.cfg and the language files every start needs:
        # without a web root the start stops at once and says why.
        with open(os.path.join(self.workdir, "jxsock.cfg"), "wb") as f:
            f.write(shipped_config())
        install_language_files(self.workdir)
        base = self.port_base()
        result = self.run_once(["-m", "-b", str(base)])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the web root webpages/ is missing (No such file or directory); not started", result.stderr)
        self.assertEqual(GENERATED.findall(result.stdout), [])
        self.assert_nothing_listens(base, (80, 81))
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "var", "users.xml")))
        # The web server's own console line says it in the console log.
        logs = os.path.join(self.workdir, "logs")
        console = os.path.join(logs, "console.log")
        with open(console) as f:
            self.assertIn("webpages directory 'webpages' not found - No such file or directory", f.read())
        # With an (empty) web root the server makes its variable directory
        # for its user alone and keeps the first administrator there.
        os.mkdir(os.path.join(self.workdir, "webpages"))
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media())
        self.wait_listening(base + 80, proc=proc)
        var = os.path.join(self.workdir, "var")
        self.assertTrue(os.path.isdir(var))
        self.assertEqual(stat.S_IMODE(os.stat(var).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(var, "users.xml")).st_mode), 0o600)
        self.assertEqual(len(GENERATED.findall(self.output("jxsock"))), 1, self.output("jxsock"))
        # The console log goes to the shipped log directory, made as the
        # variable one is; it shows contact data, so it is the user's alone.
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        shutil.rmtree(logs)
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="logs")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(stat.S_IMODE(os.stat(logs).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(console).st_mode), 0o600)
        self.wait_console("jxsock - DE-Vezer communication server")
        self.assertEqual(self.stop(proc), 0, self.output("logs"))
        # An existing directory is left as it is.
        os.chmod(var, 0o750)
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="again")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0, self.output("again"))
        self.assertEqual(stat.S_IMODE(os.stat(var).st_mode), 0o750)
        # The last run's console log is kept beside, as private as it was.
        self.assertEqual(stat.S_IMODE(os.stat(console + ".1").st_mode), 0o600)
        self.assertEqual(GENERATED.findall(self.output("again")), [])

    def test_start_without_a_file_it_needs_stops_before_any_user_is_made(self):
        # No jxsock.cfg: the built-in defaults hold, whose password file for
        # protected paths (jxweb.aut) the shipped tree does not have.  Each
        # file the start needs, missing, stops it before the first user is
        # made, non-zero, with the reason on the terminal and in the
        # console log.
        base = self.port_base()
        install_language_files(self.workdir)
        os.makedirs(os.path.join(self.workdir, "webpages"))
        with open(os.path.join(self.workdir, "webpages", "index.html"), "w") as f:
            f.write(INDEX)
        with open(os.path.join(self.workdir, "jxweb.aut"), "w") as f:
            f.write("[/private]\nrealm=Private\n")
        aside = os.path.join(self.workdir, "aside")
        os.mkdir(aside)
        users = os.path.join(self.workdir, "users.xml")  # no variable directory set
        console = os.path.join(self.workdir, "logs", "console.log")
        cases = (("jxweb.aut", "the web server's password file (setting security:filename) cannot be read: "
                               "'jxweb.aut' not found - No such file or directory"),
                 ("webpages", "the web root webpages/ is missing (No such file or directory); not started"),
                 (".hlp", "missing help file: pbx_"),
                 ("glossary_", "missing language file: glossary_"))
        for pattern, reason in cases:
            with self.subTest(missing=pattern):
                moved = [name for name in os.listdir(self.workdir) if pattern in name]
                self.assertTrue(moved)
                for name in moved:
                    os.rename(os.path.join(self.workdir, name), os.path.join(aside, name))
                result = self.run_once(["-m", "-b", str(base)])
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertIn("not started", result.stderr)
                with open(console) as f:
                    text = f.read()
                self.assertIn(reason, text)
                # The missing configuration file is said in it too.
                self.assertIn("%s\n" % NO_CONFIG, text)
                self.assert_nothing_listens(base, (80, 81))
                # No password was printed that the next start could not
                # read back.
                self.assertEqual(GENERATED.findall(result.stdout + result.stderr), [], result.stdout)
                self.assertFalse(os.path.exists(users))
                for name in moved:
                    os.rename(os.path.join(aside, name), os.path.join(self.workdir, name))
        # With every file in place the same directory starts on the built-in
        # defaults, and its first start prints the password.
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media())
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        self.assertIn(NO_CONFIG, self.output("jxsock"))
        self.assertEqual(len(GENERATED.findall(self.output("jxsock"))), 1, self.output("jxsock"))
        self.assertTrue(os.path.exists(users))

    def test_users_file_with_clear_passwords_is_rewritten_keeping_what_it_holds(self):
        # A users file kept by hand with another tool: UTF-8 as declared, a
        # comment, attributes and an element the server does not know.
        self.prepare()
        install_language_files(self.workdir)
        users = os.path.join(self.workdir, "var", "users.xml")
        with open(users, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    "<!-- desk users, kept by hand -->\n"
                    '<users site="north">\n'
                    '  <user kind="desk"><name>admin</name><password>Admin-Pw-1</password>'
                    "<right name=\"admin\">1</right></user>\n"
                    "  <user><name>Jürgen</name><full_name>Jürgen Groß</full_name>"
                    "<password>schön-1</password><room>2.14</room></user>\n"
                    "</users>\n")
        base = self.port_base()
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media())
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        self.assertIn("var/users.xml: clear passwords replaced by their hashes", self.output("jxsock"))
        self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)

        import xml.dom.minidom
        with open(users, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'), raw)
        document = xml.dom.minidom.parseString(raw)
        root = document.documentElement
        self.assertEqual(root.getAttribute("site"), "north")
        comments = [node.data for node in document.childNodes if node.nodeType == node.COMMENT_NODE]
        self.assertEqual(comments, [" desk users, kept by hand "])
        names = [node.firstChild.data for node in root.getElementsByTagName("name")]
        self.assertEqual(names, ["admin", "Jürgen"])
        self.assertEqual(root.getElementsByTagName("full_name")[0].firstChild.data, "Jürgen Groß")
        self.assertEqual(root.getElementsByTagName("room")[0].firstChild.data, "2.14")
        self.assertEqual(root.getElementsByTagName("user")[0].getAttribute("kind"), "desk")
        self.assertEqual(root.getElementsByTagName("password"), [])
        self.assertNotIn(b"Admin-Pw-1", raw)
        hashes = [node.firstChild.data for node in root.getElementsByTagName("password_hash")]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import crypt
        self.assertEqual(len(hashes), 2)
        self.assertEqual(crypt.crypt("Admin-Pw-1", hashes[0]), hashes[0])
        self.assertRegex(hashes[1], r"^\$(y|6)\$")

        # The next start reads the same file and writes nothing.
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="again")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0, self.output("again"))
        self.assertNotIn("clear passwords replaced", self.output("again"))
        with open(users, "rb") as f:
            self.assertEqual(f.read(), raw)

    def test_configuration_file(self):
        base = self.port_base()
        self.prepare()
        cfg = os.path.join(self.workdir, "jxsock.cfg")

        # Present but not readable: a clear error, nothing starts.
        os.remove(cfg)
        os.mkdir(cfg)
        result = self.run_once(["-m", "-b", str(base)])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("jxsock.cfg", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "var", "users.xml")))
        os.rmdir(cfg)
        if os.geteuid() != 0:
            with open(cfg, "w") as f:
                f.write(CONFIG % "")
            os.chmod(cfg, 0)
            result = self.run_once(["-m", "-b", str(base)])
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("jxsock.cfg", result.stderr)
            os.remove(cfg)

        # Missing: built-in defaults, merged with the defaults file.  Without
        # "jxsock:var-dir" the users file is in the working directory.
        with open(os.path.join(self.workdir, "defaults.cfg"), "w") as f:
            f.write('[security]\nfilename=""\n')
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media())
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        self.assertIn(NO_CONFIG, self.output("jxsock"))
        # Also in the console log, for who reads the log and not the terminal.
        with open(os.path.join(self.workdir, "logs", "console.log")) as f:
            self.assertIn("%s\n" % NO_CONFIG, f.read())
        self.assertTrue(os.path.exists(os.path.join(self.workdir, "users.xml")))

    def test_first_administrator(self):
        base = self.port_base()
        self.prepare()
        users = os.path.join(self.workdir, "var", "users.xml")

        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="first")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0)
        passwords = GENERATED.findall(self.output("first"))
        self.assertEqual(len(passwords), 1, self.output("first"))
        self.assertGreaterEqual(len(passwords[0]), 12)
        with open(users) as f:
            text = f.read()
        self.assertIn("<name>admin</name>", text)
        self.assertNotIn(passwords[0], text)
        self.assertRegex(text, r"<password_hash>\$[^<]+</password_hash>")
        self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)

        # A second start keeps the administrator and prints nothing.
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="second")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0)
        self.assertEqual(GENERATED.findall(self.output("second")), [])
        with open(users) as f:
            self.assertEqual(f.read(), text)

        # A configured password is used and stored only as a hash.
        os.remove(users)
        self.prepare(password="Conf1gured-Pw")
        proc = self.start([self.jxsock, "-m", "-b", str(base)], env=self.env_without_media(), name="third")
        self.wait_listening(base + 80, proc=proc)
        self.assertEqual(self.stop(proc), 0)
        self.assertEqual(GENERATED.findall(self.output("third")), [])
        with open(users) as f:
            text = f.read()
        self.assertIn("<name>admin</name>", text)
        self.assertNotIn("Conf1gured-Pw", text)
        self.assertNotIn("admin-password", self.output("third"))

        # Changed after the first start, the setting is not used, and the
        # server says so while it runs (the output is a file, not a
        # terminal), once also where -S shows the console's lines; a short
        # one is not warned about, as it is not used.
        self.prepare(password="short")
        short = "jxsock: warning: the setting jxsock:admin-password is shorter than 8 characters"
        not_used = 'jxsock:admin-password sets only the first password of "admin"'
        for name, args in (("fourth", []), ("fourth-S", ["-S"])):
            proc = self.start([self.jxsock, "-m", *args, "-b", str(base)], env=self.env_without_media(), name=name)
            self.wait_listening(base + 80, proc=proc)
            # The console log too, for who reads the log and not the terminal.
            self.wait_console(not_used)
            self.assertEqual(self.stop(proc), 0)
            self.assertEqual(self.output(name).count(not_used), 1, self.output(name))
            self.assertNotIn(short, self.output(name))
            with open(os.path.join(self.workdir, "logs", "console.log")) as f:
                console = f.read()
            self.assertEqual(console.count(not_used), 1, console)
            self.assertNotIn(short, console)
        with open(users) as f:
            self.assertEqual(f.read(), text)

        # The first administrator's short password is warned about, once on
        # the terminal and in the console log.
        os.rename(users, users + ".kept")
        proc = self.start([self.jxsock, "-m", "-S", "-b", str(base)], env=self.env_without_media(), name="short")
        self.wait_listening(base + 80, proc=proc)
        self.wait_console(short + "\n")
        self.assertEqual(self.stop(proc), 0)
        self.assertEqual(self.output("short").count(short), 1, self.output("short"))
        os.replace(users + ".kept", users)

        # A damaged file is never replaced: the server refuses to start and
        # names the file and the line.
        damaged = text.replace("</user>", "", 1)
        with open(users, "w") as f:
            f.write(damaged)
        result = self.run_once(["-m", "-b", str(base)])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(users.split(self.workdir + "/")[1], result.stderr)
        self.assertRegex(result.stderr, r"damaged \(.* at line \d+\)")
        with open(users) as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(GENERATED.findall(result.stdout), [])
        self.assert_nothing_listens(base)

    def test_tracked_memory_run_ends_clean(self):
        self.prepare()
        base = self.port_base()
        proc = self.start([self.jxsock, "-M", "-m", "-b", str(base)], env=self.env_without_media())
        self.wait_listening(base + 80, proc=proc)
        with urllib.request.urlopen("http://127.0.0.1:%d/index.html" % (base + 80), timeout=10) as reply:
            reply.read()
        self.assertEqual(self.stop(proc), 0, self.output("jxsock"))
        self.assertNotIn("Clean-memory assertion failed", self.output("jxsock"))
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "memtrace.lst")))

    def test_background_with_pid_file(self):
        # A pid file of the test's own: runs side by side never read (and
        # stop) each other's server through the system's one.
        pid_file = os.path.join(self.workdir, "jxsock.pid")
        self.prepare()
        base = self.port_base()
        parent = self.start([self.jxsock, "-s", "-m", "-b", str(base)],
                            env=dict(self.env_without_media(), JX_TEST_PID_FILE=pid_file))
        # Deadlines for a start and an end that hang, generous for a loaded machine.
        self.assertEqual(parent.wait(timeout=60), 0)
        # The file is made before its line is written: wait for the line.
        def pid_text():
            try:
                with open(pid_file) as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not re.match(r"^\d+\n$", pid_text()):
            time.sleep(0.05)
        text = pid_text()
        self.assertRegex(text, r"^\d+\n$")
        pid = int(text)
        self.addCleanup(lambda: pid_alive(pid) and os.kill(pid, signal.SIGKILL))
        self.assertNotEqual(pid, parent.pid)
        self.wait_listening(base + 80)
        self.assertIn((("0.0.0.0", base + 80)), listening_ports(pid))
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and pid_alive(pid):
            time.sleep(0.05)
        self.assertFalse(pid_alive(pid))
        self.assertFalse(os.path.exists(pid_file))
        self.assert_nothing_listens(base)


if __name__ == "__main__":
    main()

"""jxsock with its web applications for curl and browser tests: a working
directory with users, settings, the language tables and the web
resources, and helpers that scrape JXSID, cur_page and post_cookie."""

import glob
import os
import re
import shutil
import socket
import subprocess

from jxharness import BUSY_REPLY, LOGIN_DEADLINE, SOURCE_DIR, again_while_busy, binary, request_deadline, web_busy

ADMIN_PW = "Web-Admin-Pw1"
ANNA_PW = "Web-Anna-Pw2"
WEB_DIR = os.path.realpath(os.path.join(SOURCE_DIR, "web"))
# The control port's answer to a log-in it has no room to check now.
CONTROL_BUSY = 'err code="21" info="%s"' % BUSY_REPLY

CONFIG = """[jxsock]
    var-dir = "var"
[security]
    filename = ""
"""

USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>
  <user><name>anna</name><password>%s</password>%%s</user>
</users>
""" % (ADMIN_PW, ANNA_PW)


class JxsockWebMixin:
    """Starts jxsock (no media process) with the given jxsock.ini text and
    the rights of "anna" (XML of <right> elements)."""

    more_config = ""  # more of jxsock.cfg

    def start_jxsock(self, settings="", anna_rights="", language="en", base=None, args=(), env=None, shipped=False,
                     wrapper=()):
        """wrapper: a command jxsock runs under (prlimit and its options)."""
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        for name in ("lib", "images", "help"):
            target = os.path.join(self.workdir, "webpages", name)
            if not os.path.isdir(target):
                shutil.copytree(os.path.join(WEB_DIR, name), target)
        shutil.copy(os.path.join(WEB_DIR, "images", "pixel.gif"),
                    os.path.join(self.workdir, "webpages", "favicon.ico"))
        for table in glob.glob(os.path.join(binary("lang"), "*.lng")):
            shutil.copy(table, self.workdir)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG + self.more_config)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write("[variant]\n    lng = \"%s\"\n" % language + settings)
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write(USERS % anna_rights)
        self.base = base or self.port_base()
        self.port = self.base + 80
        self.proc = self.start([*wrapper, binary("server/main/jxsock", shipped=shipped), "-m", *args, "-b",
                                str(self.base)],
                               name="jxsock",
                               env=env)
        self.wait_listening(self.port, proc=self.proc)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def curl(self, path, *args):
        """(status, body bytes); 0 and what came when no answer came in time
        (request_deadline)."""
        deadline = request_deadline(path, args)
        out = subprocess.run(["curl", "-s", "-S", "-D", "-", "--max-time", str(deadline), "-H", "Expect:", *args,
                              self.url(path)], capture_output=True, timeout=deadline + 10)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        first = head.split(b"\r\n", 1)[0].split()
        return (int(first[1]) if len(first) > 1 else 0), body

    def form_login(self, user="admin", password=ADMIN_PW, *extra):
        """Logs in through the log-in form as a browser does, from a fresh
        form again while the server answers that it is busy; (status, page):
        a logged-in page goes on under the new session id (jxsid(page)), a
        refused log-in shows the form again.  extra: more curl arguments of
        the post."""
        def attempt():
            status, body = self.curl("/login")
            if not jxsid(body):
                return status, body
            return self.curl("/login?JXSID=" + jxsid(body), "-d", "cur_page=%s" % hidden(body, "cur_page"),
                             "-d", "post_cookie=%s" % hidden(body, "post_cookie"), "--data-urlencode",
                             "user=" + user, "--data-urlencode", "pw=" + password, *extra)
        return again_while_busy(attempt, lambda answer: web_busy(*answer))

    def console_log(self):
        """The server's console log (logs/console.log) as written so far."""
        try:
            with open(os.path.join(self.workdir, "logs", "console.log"), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def control_login_from(self, source, password=ADMIN_PW):
        """The control port's answer to the administrator's log-in from the
        address source, again after "busy" as a client does."""
        def attempt():
            with socket.create_connection(("127.0.0.1", self.base + 81), timeout=LOGIN_DEADLINE,
                                          source_address=(source, 0)) as s:
                s.sendall(b"cfgadmin:%s\n" % password.encode())
                return s.makefile("rb").readline().decode("latin-1").rstrip("\n")
        return again_while_busy(attempt, lambda line: line == CONTROL_BUSY)

    def assert_logs_in_at_first_try(self, source, user, password, note=None):
        """From the address source, the log-in page and the user's right
        log-in are each served at the first try (no "busy")."""
        status, page = self.curl("/login", "--interface", source)
        self.assertEqual(status, 200, page[:300])
        self.assertIsNotNone(jxsid(page), page[:300])
        status, page = self.curl("/login?JXSID=" + jxsid(page), "--interface", source,
                                 "-d", "cur_page=%s" % hidden(page, "cur_page"),
                                 "-d", "post_cookie=%s" % hidden(page, "post_cookie"),
                                 "--data-urlencode", "user=" + user, "--data-urlencode", "pw=" + password)
        self.assertEqual(status, 200, page[:300])
        self.assertIn(b"/menu?JXSID=", page, note)

    def settings_post(self, sid, body, **fields):
        """Posts the settings form of the page body with the given fields, as
        its page would; the new page (the answer must be 200)."""
        args = ["-d", "cur_page=" + hidden(body, "cur_page"), "-d", "post_cookie=" + hidden(body, "post_cookie")]
        for name, value in fields.items():
            args += ["--data-urlencode", "%s=%s" % (name, value)]
        status, reply = self.curl("/settings?JXSID=" + sid, *args)
        self.assertEqual(status, 200)
        return reply


def form_action(body):
    match = re.search(rb'<form[^>]*action="([^"]*)"', body)
    return match.group(1).decode() if match else None


def hidden(body, name):
    match = re.search(rb'name="%s" value="([^"]*)"' % name.encode(), body)
    return match.group(1).decode() if match else None


def jxsid(body):
    match = re.search(rb"JXSID=(\d{32})", body)
    return match.group(1).decode() if match else None

"""The web applications' test host (tests/e2e/hosts/web_host) with the
test application "demo" at /demo and the echo application at /echo, served
with the real web/lib and web/images, and a plain login form at
/login.html that posts USER and PWD to /demo."""

import os
import re
import shutil
import subprocess

from httptools import HttpHostTestCase
from jxharness import SOURCE_DIR, again_while_busy, web_busy

WEB_DIR = os.path.realpath(os.path.join(SOURCE_DIR, "web"))
LOGIN_FORM = ("<html><head><title>Login</title></head><body>"
              "<form method=\"post\" action=\"/demo\">"
              "<input name=\"USER\"><input name=\"PWD\" type=\"password\">"
              "<input type=\"submit\" value=\"Login\"></form></body></html>")


class WebHostMixin:
    """Starts web_host for the test; the demo value changes every period_csecs."""

    def start_web_host(self, period_csecs=500):
        self.root = os.path.join(self.workdir, "webpages")
        for name in ("webpages", "temp"):
            os.makedirs(os.path.join(self.workdir, name), exist_ok=True)
        # Copies: the server follows no link out of its root.
        for name in ("lib", "images"):
            shutil.copytree(os.path.join(WEB_DIR, name), os.path.join(self.root, name))
        shutil.copy(os.path.join(WEB_DIR, "images", "pixel.gif"), os.path.join(self.root, "favicon.ico"))
        with open(os.path.join(self.root, "login.html"), "w") as f:
            f.write(LOGIN_FORM)
        self.base = self.port_base()
        self.port = self.base + 80
        self.proc = self.start([self.binary("tests/e2e/hosts/web_host"), "-b", str(self.base), "-r", self.root,
                                "-w", self.workdir, "-t", str(period_csecs)])
        self.wait_listening(self.port, proc=self.proc)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def db_path(self):
        """The demo's person file in the host's variable directory."""
        return os.path.join(self.workdir, "var", "demo.sqlite")

    def sqlite(self, sql):
        """The sqlite3 shell's output lines for SQL on the person file."""
        p = subprocess.run(["sqlite3", self.db_path(), sql], capture_output=True, timeout=30, check=True)
        return p.stdout.decode("latin-1").splitlines()


class WebHostTestCase(WebHostMixin, HttpHostTestCase):
    """curl against the demo application."""

    def login(self, user="demo", password="secret", *extra):
        """Posts USER and PWD to /demo, again while the server answers that
        it is busy; (status, headers, body, JXSID of the logged-in page or
        None)."""
        status, headers, body = again_while_busy(
            lambda: self.curl("/demo", "--data-urlencode", "USER=" + user, "--data-urlencode", "PWD=" + password,
                              *extra),
            lambda answer: web_busy(answer[0], answer[2]))
        match = re.search(rb'action="/demo\?JXSID=(\d{32})"', body)
        return status, headers, body, match.group(1).decode() if match else None

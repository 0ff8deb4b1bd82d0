"""Helpers for the HTTP agent's process-level tests: the test host with a
web root of its own, and curl as the client."""

import os
import subprocess

from jxharness import ProcessTestCase, again_while_busy, web_busy


class HttpHostTestCase(ProcessTestCase):
    """Runs tests/e2e/hosts/http_host in the test's directory, with the web
    root <workdir>/webpages, temporary files in <workdir>/temp and CGI
    programs in <workdir>/cgi-bin."""

    def start_host(self, *settings):
        self.root = os.path.join(self.workdir, "webpages")
        for name in ("webpages", "temp", "logs", "cgi-bin"):
            os.makedirs(os.path.join(self.workdir, name), exist_ok=True)
        self.base = self.port_base()
        self.port = self.base + 80
        argv = [self.binary("tests/e2e/hosts/http_host"), "-b", str(self.base), "-r", self.root]
        for setting in settings:
            argv += ["-s", setting]
        self.proc = self.start(argv)
        self.wait_listening(self.port, proc=self.proc)

    def path(self, *names):
        return os.path.join(self.workdir, *names)

    def write(self, name, data, mode=None):
        """Writes a file below the test's directory."""
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        if mode is not None:
            os.chmod(full, mode)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def curl(self, path, *args):
        """(status, headers dict with lower-case names, body bytes).  A
        request that logs in (-u) is sent again while the server answers
        that it has no room to check the password."""
        if "-u" in args or "--user" in args:
            return again_while_busy(lambda: self.curl_once(path, *args),
                                    lambda answer: web_busy(answer[0], answer[2]))
        return self.curl_once(path, *args)

    def curl_once(self, path, *args):
        out = subprocess.run(["curl", "-s", "-S", "-D", "-", "--max-time", "20", "-H", "Expect:", *args,
                              self.url(path)],
                             capture_output=True, timeout=30)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else 0
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return status, headers, body

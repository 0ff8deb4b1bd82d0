"""Test web server of the page-toolkit tests.

Serves the widget sample page rendered by tests/e2e/hosts/widget_sample at
/sample (GET and POST, AJAX posts included), the real web resources of
web/lib and web/images at /lib and /images, and records every post: its
content type, raw body, decoded fields and the reply.

    host = WidgetHost(test_case)        # started; stopped by the test's cleanup
    host = WidgetHost(test_case, ("phonebook",))  # the phone-book element instead
    browser.open(host.url("/sample"))
    post = host.wait_post(lambda p: "link1" in p.fields)
"""

import http.server
import os
import subprocess
import threading
import time
import urllib.parse

from jxharness import SOURCE_DIR, binary

WEB_DIR = os.path.realpath(os.path.join(SOURCE_DIR, "web"))
TYPES = {".js": "application/javascript", ".css": "text/css", ".gif": "image/gif", ".png": "image/png",
         ".html": "text/html"}


class Post:
    """One recorded post."""

    def __init__(self, path, content_type, body):
        self.path = path
        self.content_type = content_type
        self.body = body  # raw bytes as sent
        pairs = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True, encoding="latin-1")
        self.field_list = pairs
        self.fields = dict(pairs)
        self.reply = b""

    def bytes_of(self, name):
        """A field's value as the bytes the browser sent (percent-decoded)."""
        return self.fields[name].encode("latin-1")

    def __repr__(self):
        return "Post(%s, %s, %r)" % (self.path, self.content_type, self.body[:200])


class WidgetHost:
    def __init__(self, test, args=()):
        self._lock = threading.Lock()
        self.posts = []
        self._log = open(os.path.join(test.workdir, "widget_sample.log"), "wb")
        self._sample = subprocess.Popen([binary("tests/e2e/hosts/widget_sample"), *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self._log)
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                host._serve(self, b"")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                host._serve(self, self.rfile.read(length))

        self.port = test.port_base(services=(80,)) + 80
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        test.addCleanup(self.stop)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        if self._sample.poll() is None:
            self._sample.stdin.close()
            try:
                self._sample.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._sample.kill()
                self._sample.wait()
        self._sample.stdout.close()
        self._log.close()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    # -- recorded posts -----------------------------------------------------

    def post_count(self):
        with self._lock:
            return len(self.posts)

    def posts_since(self, after):
        """The posts after the first `after`, in the order they came."""
        with self._lock:
            return list(self.posts[after:])

    def wait_post(self, match=lambda p: True, after=0, timeout=15.0):
        """The first post after the first `after` posts that matches."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                for p in self.posts[after:]:
                    if match(p):
                        return p
            time.sleep(0.05)
        raise AssertionError("no matching post; posts: %r" % self.posts[after:])

    # -- serving ------------------------------------------------------------

    def _ask_sample(self, content_type, body):
        with self._lock:
            self._sample.stdin.write(content_type.encode("latin-1") + b"\n" + str(len(body)).encode() + b"\n" + body)
            self._sample.stdin.flush()
            reply_type = self._sample.stdout.readline().decode("latin-1").strip()
            length = int(self._sample.stdout.readline())
            return reply_type, self._sample.stdout.read(length)

    def _serve(self, handler, body):
        path = urllib.parse.urlsplit(handler.path).path
        if path in ("/", "/sample"):
            content_type = handler.headers.get("Content-Type", "") if handler.command == "POST" else ""
            post = None
            if handler.command == "POST":
                post = Post(path, content_type, body)
                with self._lock:
                    self.posts.append(post)
            reply_type, reply = self._ask_sample(content_type or "", body)
            if post is not None:
                post.reply = reply
            return self._reply(handler, 200, reply_type, reply)
        if path == "/favicon.ico":
            return self._reply(handler, 204, "image/x-icon", b"")
        for prefix in ("/lib/", "/images/"):
            if path.startswith(prefix):
                full = os.path.realpath(os.path.join(WEB_DIR, path.lstrip("/")))
                if full.startswith(WEB_DIR + os.sep) and os.path.isfile(full):
                    with open(full, "rb") as f:
                        data = f.read()
                    return self._reply(handler, 200, TYPES.get(os.path.splitext(full)[1], "application/octet-stream"),
                                       data)
        return self._reply(handler, 404, "text/plain", b"not found")

    @staticmethod
    def _reply(handler, status, content_type, data):
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(data)))
        handler.send_header("Cache-Control", "no-cache")
        handler.end_headers()
        if handler.command != "HEAD":
            handler.wfile.write(data)

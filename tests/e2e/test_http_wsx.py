"""Web application dispatch of the HTTP agent: requests under the alias
/echo go to the test host's echo application as WSX_REQBIN and its replies
come back as HTTP responses; checked with curl."""

import os
import socket
import time
import unittest

from httptools import HttpHostTestCase
from mediatools import wait_for


class HttpWsxTest(HttpHostTestCase):
    def setUp(self):
        super().setUp()
        self.write("webpages/echo/index.htm", "the directory, never served")
        self.write("jxweb.aut", "[/echo/guarded]\nrealm=Guarded\nalice=wonderland\n")
        self.start_host("wsx:ghost=no_such_agent", "security:filename=" + self.path("jxweb.aut"))

    def fields(self, body):
        """The echo's lines: url, query, vhost, file, body and env:/cfg: entries."""
        text = body.decode("latin-1")
        head, _, rest = text.partition("body=")
        values = {"body": rest}
        for line in head.splitlines():
            name, _, value = line.partition("=")
            values.setdefault(name, value)
        return values

    def test_alias_path_info_query_and_environment(self):
        status, headers, body = self.curl("/echo/sub/path?x=1&y=two", "-A", "e2e-agent",
                                          "-b", "UID=42")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain")
        self.assertEqual(headers["x-echo"], "1")
        self.assertEqual(int(headers["content-length"]), len(body))
        f = self.fields(body)
        self.assertEqual(f["url"], "/echo/sub/path")
        self.assertEqual(f["query"], "x=1&y=two")
        self.assertEqual(f["vhost"], "")
        self.assertEqual(f["file"], "/echo/sub/path")
        self.assertEqual(f["body"], "")
        for entry in ("env:PATH_INFO=/sub/path", "env:SCRIPT_NAME=/echo/sub/path", "env:SCRIPT_PATH=",
                      "env:USER_AGENT=e2e-agent", "env:COOKIE=UID=42", "env:REQUEST_METHOD=GET",
                      "env:GATEWAY_INTERFACE=CGI/1.1", "cfg:wsx:ghost=no_such_agent"):
            self.assertIn(entry + "\n", body.decode(), entry)
        # The alias in any case; a longer name is no match; the directory of
        # the same name is never served.
        self.assertEqual(self.fields(self.curl("/ECHO")[2])["url"], "/ECHO")
        self.assertEqual(self.curl("/echox")[0], 404)
        self.assertEqual(self.fields(self.curl("/echo/index.htm")[2])["url"], "/echo/index.htm")

    def test_body_starting_with_at_is_only_a_body(self):
        secret = self.write("secret.txt", "do not read me")
        before = os.stat(secret)
        # --data-raw: curl itself must not read the file either.
        status, _, body = self.curl("/echo", "--data-raw", "@" + secret, "-H",
                                    "Content-Type: text/plain")
        self.assertEqual(status, 200)
        self.assertEqual(self.fields(body)["body"], "@" + secret)
        after = os.stat(secret)
        self.assertTrue(os.path.exists(secret))
        self.assertEqual(self.read("secret.txt"), b"do not read me")
        self.assertEqual((after.st_mtime_ns, after.st_size), (before.st_mtime_ns, before.st_size))

    def test_large_and_multipart_bodies_arrive_in_a_file(self):
        data = b"L" * 200000
        self.write("large.txt", data)
        status, _, body = self.curl("/echo", "--data-binary", "@" + self.path("large.txt"))
        self.assertEqual(status, 200)
        self.assertEqual(self.fields(body)["body"], "file:" + data.decode() + "\n")
        status, _, body = self.curl("/echo", "-F", "field=value")
        self.assertEqual(status, 200)
        self.assertTrue(self.fields(body)["body"].startswith("file:--"))
        self.assertIn('name="field"', self.fields(body)["body"])
        # The application deleted the files it was given.
        wait_for(lambda: not os.listdir(self.path("temp")))
        self.assertEqual(os.listdir(self.path("temp")), [])

    def test_replies(self):
        cases = [
            ("/echo/error?18", 502),
            ("/echo/error?13", 404),
            ("/echo/error?99", 500),  # no status of the table: 500
            ("/echo/bare", 500),      # a reply without its header block
            ("/ghost/x", 501),        # no thread "main" for the agent
            ("/echo/guarded/x", 401),
        ]
        for path, expected in cases:
            self.assertEqual(self.curl(path)[0], expected, path)
        status, headers, _ = self.curl("/echo/redirect?http://example.com/next")
        self.assertEqual((status, headers["location"]), (302, "http://example.com/next"))
        status, _, body = self.curl("/echo/bin?q")
        self.assertEqual((status, self.fields(body)["query"]), (200, "q"))
        status, _, body = self.curl("/echo/guarded/x", "-u", "alice:wonderland")
        self.assertEqual(status, 200)
        self.assertIn(b"env:REMOTE_USER=alice\n", body)

    def test_head_and_keep_alive(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(b"HEAD /echo/a HTTP/1.1\r\nHost: x\r\n\r\nGET /echo/b HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            deadline = time.monotonic() + 10
            while b"body=" not in data and time.monotonic() < deadline:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        first, _, rest = data.partition(b"\r\n\r\n")
        self.assertTrue(first.startswith(b"HTTP/1.1 200"), data)
        # Nothing of the HEAD's page: the next response follows at once.
        self.assertTrue(rest.startswith(b"HTTP/1.1 200"), data)
        self.assertIn(b"url=/echo/b\n", rest)
        self.assertNotIn(b"url=/echo/a", data)


if __name__ == "__main__":
    unittest.main()

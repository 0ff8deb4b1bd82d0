"""CGI and filter programs of the HTTP agent: the CGI/1.1 environment with
the form fields, arguments without a shell, output header lines, local
redirects and the time-out, checked with curl against the test host."""

import ctypes
import os
import pwd
import re
import shutil
import socket
import threading
import time
import unittest

from httptools import HttpHostTestCase
from jxharness import ANSWER_DEADLINE
from mediatools import wait_for

_libc = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD = -100
_RENAME_EXCHANGE = 2


def exchange(a, b):
    """Swaps two names in one step (renameat2 RENAME_EXCHANGE): the name
    never lacks a file, as an attacker's swap would leave it."""
    if _libc.renameat2(_AT_FDCWD, a.encode(), _AT_FDCWD, b.encode(), _RENAME_EXCHANGE) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))

ENV_SCRIPT = r"""#!/bin/sh
echo "Content-Type: text/plain"
echo
for name in GATEWAY_INTERFACE SERVER_SOFTWARE REQUEST_METHOD SCRIPT_NAME PATH_INFO QUERY_STRING \
            CONTENT_LENGTH SERVER_PORT DOCUMENT_ROOT FORM_A FORM_B REMOTE_USER HTTP_PROXY \
            HTTP_AUTHORIZATION HTTP_X_TEST SITE; do
    eval "value=\${$name-(unset)}"
    echo "$name=$value"
done
echo "argc=$#"
for arg in "$@"; do echo "arg=$arg"; done
echo "stdin:"
cat
"""

SCRIPTS = {
    "env.sh": ENV_SCRIPT,
    "slow.sh": "#!/bin/sh\nsleep 600\necho 'Content-Type: text/plain'\necho\necho late\n",
    "local.sh": "#!/bin/sh\necho 'Location: /page.htm'\necho\n",
    "away.sh": "#!/bin/sh\necho 'Location: http://example.com/elsewhere'\necho\necho 'moved'\n",
    "loop.sh": "#!/bin/sh\necho 'Location: /cgi-bin/loop.sh'\necho\n",
    "status.sh": "#!/bin/sh\necho 'Status: 404 Not here'\necho 'Content-Type: text/plain'\necho\necho gone\n",
    # Status texts with blanks, brackets and quotes, the first with a code.
    "forged.sh": "#!/bin/sh\necho 'Status: 200 OK - - [01/Jan/2026:00:00:00 +0000] \"forged\" 3'\n"
                 "echo 'Content-Type: text/plain'\necho\necho forged\n",
    "nocode.sh": "#!/bin/sh\necho 'Status: forged [01/Jan/2026:00:00:00 +0000] \"x\" 3'\n"
                 "echo 'Content-Type: text/plain'\necho\necho nocode\n",
    "whole.sh": "#!/bin/sh\nprintf 'HTTP/1.0 200 OK\\r\\nX-Own: yes\\r\\nContent-Length: 5\\r\\n\\r\\nwhole'\n",
    "fails.sh": "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho partial\nexit 3\n",
    "killed.sh": "#!/bin/sh\nkill -9 $$\n",
    "upper.sh": "#!/bin/sh\necho 'Content-Type: text/plain'\necho\ntr a-z A-Z < \"$1\"\n",
    "copy.sh": "#!/bin/sh\necho 'Content-Type: text/plain'\necho\ncat\n",
    # Its helpers are found beside it, by the name it was run by.
    "helped.sh": "#!/bin/sh\n. \"$(dirname \"$0\")/common.inc\"\necho 'Content-Type: text/plain'\necho\n"
                 "echo \"$greeting\"\necho \"$0\"\n",
    "common.inc": "greeting=hello-from-the-helper\n",
    # Writes on its standard error, also by the name the environment gives.
    "errs.sh": "#!/bin/sh\necho 'first problem' >&2\nprintf 'second\\033[2J\\r\\n' >&2\n"
               "echo 'by name' >> \"$CGI_STDERR\"\necho 'Content-Type: text/plain'\necho\necho done\n",
    "noisy.sh": "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' e >&2\necho 'Content-Type: text/plain'\n"
                "echo\necho done\n",
    # A header line of $1 bytes with its CR LF.
    "long.sh": "#!/bin/sh\nv=$(head -c $(($1 - 10)) /dev/zero | tr '\\0' v)\n"
               "printf 'X-Long: %s\\r\\nContent-Type: text/plain\\r\\n\\r\\nok' \"$v\"\n",
}


class HttpCgiTest(HttpHostTestCase):
    def setUp(self):
        super().setUp()
        for name, text in SCRIPTS.items():
            self.write("cgi-bin/" + name, text, 0o755)
        self.write("webpages/page.htm", "<p>the page</p>")
        self.write("webpages/doc.up", "shout this\n")
        self.write("jxweb.aut", "[/cgi-bin/env.sh/secure]\nalice=wonderland\n")
        # A program's run takes seconds on a loaded machine: the server's
        # time-out ("502") comes only for a program that hangs, and before
        # its client gives up.
        self.start_cgi_host(ANSWER_DEADLINE // 2)

    def start_cgi_host(self, timeout):
        self.start_host("cgi:timeout=%d" % timeout, "cgi:passargs=1", "cgi-environment:site=e2e",
                        "filter:up=" + self.path("cgi-bin", "upper.sh"),
                        "filter:copy=" + self.path("cgi-bin", "copy.sh"),
                        "security:filename=" + self.path("jxweb.aut"))

    def env_of(self, body):
        values = {}
        args = []
        text = body.decode()
        head, _, stdin = text.partition("stdin:\n")
        for line in head.splitlines():
            name, _, value = line.partition("=")
            if name == "arg":
                args.append(value)
            else:
                values[name] = value
        return values, args, stdin

    def test_post_form_fields_and_environment(self):
        status, headers, body = self.curl("/cgi-bin/env.sh/more/info", "-d", "a=1&b=two+words",
                                          "-H", "X-Test: yes", "-H", "Proxy: http://evil.example:1",
                                          "-u", "mallory:secret")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain")
        env, args, stdin = self.env_of(body)
        expected = {
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": "Jxweb",
            "REQUEST_METHOD": "POST",
            "SCRIPT_NAME": "/cgi-bin/env.sh",
            "PATH_INFO": "/more/info",
            "CONTENT_LENGTH": "15",
            "SERVER_PORT": str(self.port),
            "DOCUMENT_ROOT": os.path.realpath(self.root),
            "FORM_A": "1",
            "FORM_B": "two words",
            "HTTP_X_TEST": "yes",
            "SITE": "e2e",
            # The password was not checked: no user; and neither the
            # credentials nor a "Proxy" header reach the program.
            "REMOTE_USER": "-",
            "HTTP_PROXY": "(unset)",
            "HTTP_AUTHORIZATION": "(unset)",
        }
        for name, value in expected.items():
            self.assertEqual(env.get(name), value, name)
        self.assertEqual(args, [])
        self.assertEqual(stdin, "a=1&b=two+words\n")
        wait_for(lambda: not os.listdir(self.path("temp")))
        # The requests' files go with them, the captured errors too.
        self.assertTrue(wait_for(lambda: os.listdir(self.path("temp")) == [], timeout=60),
                        os.listdir(self.path("temp")))

    def test_remote_user_after_a_checked_password(self):
        self.assertEqual(self.curl("/cgi-bin/env.sh/secure")[0], 401)
        status, _, body = self.curl("/cgi-bin/env.sh/secure", "-u", "alice:wonderland")
        self.assertEqual(status, 200)
        self.assertEqual(self.env_of(body)[0]["REMOTE_USER"], "alice")

    def test_query_words_become_arguments_without_a_shell(self):
        cases = [
            ("one+two", ["one", "two"]),
            ("a=1&b=2", []),                   # a form query gives no arguments
            ("-rf+%2F+keep", ["%2F", "keep"]), # options never reach the program
            ("x;touch+pwned|id", ["x;touch", "pwned", "id"]),
        ]
        for query, expected in cases:
            status, _, body = self.curl("/cgi-bin/env.sh?" + query)
            self.assertEqual(status, 200, query)
            env, args, _ = self.env_of(body)
            self.assertEqual(args, expected, query)
            self.assertEqual(env["QUERY_STRING"], query)
        self.assertFalse(os.path.exists(self.path("cgi-bin", "pwned")))

    def test_output_header_lines(self):
        # A local Location serves that path; no 302 goes out.
        status, headers, body = self.curl("/cgi-bin/local.sh")
        self.assertEqual((status, body), (200, b"<p>the page</p>"))
        status, headers, body = self.curl("/cgi-bin/away.sh")
        self.assertEqual(status, 302)
        self.assertEqual(headers["location"], "http://example.com/elsewhere")
        status, _, body = self.curl("/cgi-bin/status.sh")
        self.assertEqual((status, body), (404, b"gone\n"))
        status, headers, body = self.curl("/cgi-bin/whole.sh")
        self.assertEqual((status, headers.get("x-own"), body), (200, "yes", b"whole"))
        self.assertNotIn("server", headers)
        # The exit code does not matter; the output is the answer.
        self.assertEqual(self.curl("/cgi-bin/fails.sh")[:3:2], (200, b"partial\n"))

    def test_a_status_text_is_one_field_of_the_access_log(self):
        """A program's "Status:" text is the client's status line; the
        access log keeps its code, a number as CLF has it, and a text
        without a code stays one field: no program makes fields of its
        own (a false date a log reader takes)."""
        cases = [
            # (script, status field)
            ("status.sh", "404"),
            ("forged.sh", "200"),
            ("nocode.sh", "forged%20%5B01/Jan/2026:00:00:00%20+0000%5D%20%22x%22%203"),
        ]
        for script, _ in cases:
            with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as sock:
                sock.sendall(b"GET /cgi-bin/%s HTTP/1.0\r\n\r\n" % script.encode())
                while sock.recv(4096):
                    pass
        clfx = re.compile(r'^127\.0\.0\.1 - - \[[^\]]+\] "GET /cgi-bin/(?P<script>\S+) HTTP/1\.0" '
                          r'(?P<status>\S+) \d+ "[^"]*" "[^"]*"$')

        def lines():
            try:
                with open(self.path("logs", "access.log"), encoding="latin-1") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        self.assertTrue(wait_for(lambda: len(lines()) >= len(cases), timeout=60), lines())
        logged = {}
        for line in lines():
            match = clfx.match(line)
            self.assertIsNotNone(match, line)
            logged[match.group("script")] = match.group("status")
        self.assertEqual(logged, dict(cases))

    def test_a_script_finds_its_helpers_by_its_own_name(self):
        # A script reached through a link that stays inside is the file the
        # link leads to.
        os.symlink("helped.sh", self.path("cgi-bin", "linked.sh"))
        for url in ("/cgi-bin/helped.sh", "/cgi-bin/linked.sh"):
            status, _, body = self.curl(url)
            self.assertEqual(status, 200, body)
            greeting, zero = body.decode().splitlines()
            self.assertEqual(greeting, "hello-from-the-helper")
            self.assertEqual(zero, "./helped.sh")

    def test_a_helper_beside_the_scripts_is_served_and_one_outside_is_not(self):
        # As the README warns: a readable file in the programs' directory
        # that is no program is sent as it is.  Its safe place is beside
        # that directory, found through the script's own name as well, also
        # from the working directory that cgi:workdir names.
        self.write("cgi-bin/plain.inc", "token=kept-from-the-web\n", 0o644)
        self.write("cgi-lib/common.inc", "greeting=hello-from-outside\n", 0o644)
        self.write("cgi-bin/outside.sh", "#!/bin/sh\n. \"$(dirname \"$0\")/../cgi-lib/common.inc\"\n"
                   "echo 'Content-Type: text/plain'\necho\necho \"$greeting\"\n", 0o755)
        os.makedirs(self.path("elsewhere"))
        for run in ("in its directory", "in cgi:workdir"):
            if run == "in cgi:workdir":
                self.stop(self.proc)
                self.start_host("cgi:workdir=" + self.path("elsewhere"))
            status, _, body = self.curl("/cgi-bin/plain.inc")
            self.assertEqual((status, body), (200, b"token=kept-from-the-web\n"), run)
            status, _, body = self.curl("/cgi-bin/outside.sh")
            self.assertEqual((status, body), (200, b"hello-from-outside\n"), run)
            # Outside the web root: no URL reaches it.
            for url in ("/cgi-bin/../cgi-lib/common.inc", "/cgi-lib/common.inc", "/../cgi-lib/common.inc"):
                self.assertIn(self.curl(url, "--path-as-is")[0], (400, 404), (run, url))

    def test_long_output_header_lines_are_whole_or_refused(self):
        # A header line is passed on whole up to the bound of a header; one
        # beyond it fails the program (500, no word of load), and the error
        # log says why.
        for length, status in [(4089, 200), (4090, 200), (4097, 200), (20000, 200), (32700, 200),
                               (32800, 500), (100000, 500)]:
            with self.subTest(length=length):
                got, headers, body = self.curl("/cgi-bin/long.sh?%d" % length)
                self.assertEqual(got, status)
                if status == 200:
                    self.assertEqual(headers.get("x-long"), "v" * (length - 10))
                    self.assertEqual(body, b"ok")
                else:
                    self.assertNotIn("x-long", headers)
                    self.assertNotIn(b"overloaded", body.lower())
                    self.assertIn(b"Internal server error while running CGI", body)

        def error_log():
            try:
                with open(self.path("logs", "errors.log"), encoding="latin-1") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        def refused():
            text = error_log()
            return [n for n in (32800, 100000) if '"GET /cgi-bin/long.sh?%d HTTP/1.1" 500 ' % n in text]
        self.assertTrue(wait_for(lambda: len(refused()) == 2, timeout=60), refused())
        # errors.log keeps its format, every line one a log reader parses;
        # the reason is the operator's, in the console and jxweb.log.
        for line in error_log().splitlines():
            self.assertRegex(line, r'^\S+ - \S+ \[[^\]]+\] "[^"]*" \d{3} \d+( "[^"]*" "[^"]*")?$')
        reason = "smthttp: /cgi-bin/long.sh: program output header longer than 32768 bytes"

        def reasons(text):
            return [line for line in text.splitlines() if line.endswith(reason)]
        self.assertTrue(wait_for(lambda: len(reasons(self.output("http_host"))) == 2, timeout=60),
                        self.output("http_host"))
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("logs", "jxweb.log")) and len(
            reasons(self.read("logs/jxweb.log").decode("latin-1"))) == 2, timeout=60))

    def test_standard_error_goes_to_the_log_directory_stamped_and_bounded(self):
        """What a program writes on its standard error is a line each in
        cgierr.log of the log directory, with the time and the program, a
        control character shown as "%XX" as in the other logs, never ending
        a line; one run's share is bounded.
        Nothing is written in the server's working directory."""
        for url in ("/cgi-bin/errs.sh", "/cgi-bin/noisy.sh"):
            self.assertEqual(self.curl(url)[2], b"done\n")

        def logged():
            try:
                with open(self.path("logs", "cgierr.log"), encoding="latin-1") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        self.assertTrue(wait_for(lambda: len(logged()) >= 4 and "left out" in logged()[-1], timeout=60), logged())
        lines = logged()
        stamp = r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: "
        for line in lines:
            self.assertRegex(line, stamp)
        texts = [line.split(": ", 1)[1] for line in lines]
        self.assertEqual(texts[:3], ["/cgi-bin/errs.sh: first problem", "/cgi-bin/errs.sh: second%1B[2J",
                                     "/cgi-bin/errs.sh: by name"])
        self.assertRegex(texts[3], r"^/cgi-bin/noisy\.sh: e{4000,}$")
        self.assertEqual(texts[-1], "/cgi-bin/noisy.sh: (%d more bytes left out)" % (100000 - 4096))
        self.assertEqual(len(texts), 5)
        self.assertFalse(os.path.exists(self.path("cgierr.log")))
        # The requests' files go with them, the captured errors too.
        self.assertTrue(wait_for(lambda: os.listdir(self.path("temp")) == [], timeout=60),
                        os.listdir(self.path("temp")))

    def test_failures(self):
        status, _, body = self.curl("/cgi-bin/killed.sh")
        self.assertEqual(status, 500)
        self.assertIn(b"CGI process was interrupted before ending", body)
        status, _, _ = self.curl("/cgi-bin/loop.sh")
        self.assertEqual(status, 500)
        # Overdue (cgi:timeout is a second, the program takes ten minutes):
        # answered 502 long before the program would have answered, which
        # the status tells without a clock.
        self.stop(self.proc)
        self.start_cgi_host(1)
        status, _, _ = self.curl("/cgi-bin/slow.sh")
        self.assertEqual(status, 502)
        # The server goes on serving.
        self.assertEqual(self.curl("/page.htm")[0], 200)

    def requests_while(self, step, url, rounds):
        """Runs step over and over while rounds connections each ask for url
        five times, pipelined; returns every byte answered."""
        stop = threading.Event()
        steps = [0]

        def change():
            while not stop.is_set():
                step()
                steps[0] += 1

        request = b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % url.encode() * 4
        request += b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % url.encode()
        changer = threading.Thread(target=change)
        changer.start()
        got = []
        try:
            for _ in range(rounds):
                with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_DEADLINE) as sock:
                    sock.sendall(request)
                    while True:
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        got.append(chunk)
        finally:
            stop.set()
            changer.join()
        self.assertGreater(steps[0], 0)
        return b"".join(got)

    def flip_while_requested(self, race, own, outside, url):
        """Flips race between a hard link to own and a symbolic link to
        outside while 100 connections ask for url five times each."""
        os.link(own, race)
        temp = race + ".tmp"

        def flip():
            os.symlink(outside, temp)
            os.rename(temp, race)
            os.link(own, temp)
            os.rename(temp, race)
        return self.requests_while(flip, url, 100)

    def test_script_swapped_for_a_link_out_never_runs(self):
        """A program flipped between its own file and a link to a program
        out of the CGI directory while requests for it arrive: the program
        outside never runs (what runs is the file checked); a link that
        stays inside still runs, a script's that leads out does not.  (A
        script runs by its name in the directory checked, which its
        interpreter opens again: a link swapped in for that name between the
        start and that open is not refused; whoever can swap it can put a
        script there.)"""
        # Both print their arguments' values: echo the names, printenv what
        # the server gave the program under them.
        query = "GATEWAY_INTERFACE"
        marker = b"CGI/1.1"
        outside = self.path("outside", "evil")
        own = self.path("cgi-bin", "own")
        os.makedirs(os.path.dirname(outside))
        shutil.copy(shutil.which("printenv"), outside)
        shutil.copy(shutil.which("echo"), own)
        answers = self.flip_while_requested(self.path("cgi-bin", "race"), own, outside, "/cgi-bin/race?" + query)
        self.assertEqual(answers.count(marker), 0, "the program outside ran")
        self.assertIn(query.encode(), answers)
        self.write("outside/evil.sh", b"#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho %s\n" % marker, 0o755)
        self.write("cgi-bin/own.sh", "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho inside\n", 0o755)
        os.symlink("own.sh", self.path("cgi-bin", "in-link.sh"))
        os.symlink(self.path("outside", "evil.sh"), self.path("cgi-bin", "out-link.sh"))
        self.assertEqual(self.curl("/cgi-bin/in-link.sh")[2], b"inside\n")
        status, _, body = self.curl("/cgi-bin/out-link.sh")
        self.assertNotEqual(status, 200)
        self.assertNotIn(marker, body)

    def test_directory_swapped_for_a_link_out_runs_nothing_outside(self):
        """A directory of the CGI tree exchanged with a link to a directory
        outside while requests for a script in it arrive: what runs is the
        script in the directory checked, never the one outside, and its
        helpers are found beside it by its own name."""
        marker = b"OUTSIDE-THE-ROOT-d5e1"
        script = "#!/bin/sh\n. \"$(dirname \"$0\")/said.inc\"\necho 'Content-Type: text/plain'\necho\necho \"$said\"\n"
        self.write("cgi-bin/rd/who.sh", script, 0o755)
        self.write("cgi-bin/rd/said.inc", "said=inside\n")
        self.write("outside/rd/who.sh", "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho %s\n"
                   % marker.decode(), 0o755)
        self.write("outside/rd/said.inc", "said=%s\n" % marker.decode())
        os.symlink(self.path("outside", "rd"), self.path("cgi-bin", "rd-link"))
        answers = self.requests_while(lambda: exchange(self.path("cgi-bin", "rd"), self.path("cgi-bin", "rd-link")),
                                      "/cgi-bin/rd/who.sh", 60)
        self.assertEqual(answers.count(marker), 0, "a script outside the root ran")
        self.assertIn(b"inside", answers)

    def test_file_swapped_for_a_link_out_never_reaches_its_filter(self):
        """The file a filter program reads on its input is the one checked:
        flipped to a link out of the web root while requests arrive, the
        text outside is never served; a link that stays inside still is."""
        marker = b"OUTSIDE-THE-ROOT-c41d"
        outside = self.write("outside/secret.copy", marker + b"\n")
        own = self.write("webpages/own.copy", "inside\n")
        os.symlink("own.copy", self.path("webpages", "in-link.copy"))
        answers = self.flip_while_requested(self.path("webpages", "race.copy"), own, outside, "/race.copy")
        self.assertEqual(answers.count(marker), 0, "the file outside was filtered")
        self.assertIn(b"inside", answers)
        self.assertEqual(self.curl("/in-link.copy")[2], b"inside\n")

    def test_filter_program(self):
        status, headers, body = self.curl("/doc.up")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain")
        self.assertEqual(body, b"SHOUT THIS\n")


class CgiUserTest(HttpHostTestCase):
    """A server running as root runs its programs as security:cgi-username.
    Such a program writes to the place CGI_STDERR names, as one of the
    server's own user does, and its lines reach cgierr.log in their order,
    whichever way they were written."""

    def test_a_program_of_its_own_user_writes_where_cgi_stderr_names(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        nobody = pwd.getpwnam("nobody")
        self.write("cgi-bin/errs.sh", "#!/bin/sh\necho first >&2\n"
                   "if echo 'by name' >> \"$CGI_STDERR\"; then result=written; else result=refused; fi\n"
                   "echo after >&2\necho 'Content-Type: text/plain'\necho\necho \"$(id -u) $result\"\n", 0o755)
        self.start_host("security:cgi-username=nobody")
        status, _, body = self.curl("/cgi-bin/errs.sh")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"%d written\n" % nobody.pw_uid)

        def logged():
            try:
                with open(self.path("logs", "cgierr.log"), encoding="latin-1") as f:
                    return [line.split(": ", 1)[1] for line in f.read().splitlines()]
            except FileNotFoundError:
                return []
        self.assertTrue(wait_for(lambda: len(logged()) >= 3, timeout=60), logged())
        self.assertEqual(logged(), ["/cgi-bin/errs.sh: first", "/cgi-bin/errs.sh: by name",
                                    "/cgi-bin/errs.sh: after"])


class HostReloadedUnderARequestTest(HttpHostTestCase):
    """A virtual host whose file changes is reloaded at the configuration
    clock's tick, while a request of it may still be under way: that
    request ends on the host's new settings, never on the freed ones."""

    def test_a_request_under_way_follows_its_reloaded_host(self):
        # The program says when it runs and ends once the file has been read
        # again, which the markers tell without a clock.
        self.write("cgi-bin/waits.sh",
                   "#!/bin/sh\ntouch \"%s\"\nwhile [ ! -e \"%s\" ]; do sleep 0.2; done\n"
                   "echo 'Content-Type: text/plain'\necho\necho \"done $SITE\"\n"
                   % (self.path("started"), self.path("reloaded")), 0o755)
        self.write("cgi-bin/site.sh", "#!/bin/sh\necho 'Content-Type: text/plain'\necho\necho \"$SITE\"\n", 0o755)
        self.write("webpages/page.htm", "<p>the page</p>")
        host_file = self.write("vh.cfg", "[cgi-environment]\nsite=first\n")
        self.start_host("server:refresh=1", "cgi:timeout=120", "virtual-hosts:vh.test=" + host_file)
        answer = {}

        def ask():
            answer["reply"] = self.curl_once("/cgi-bin/waits.sh", "-H", "Host: vh.test", deadline=120)

        asker = threading.Thread(target=ask)
        asker.start()
        self.addCleanup(asker.join)
        self.assertTrue(wait_for(lambda: os.path.exists(self.path("started")), timeout=60))
        self.write("vh.cfg", "[cgi-environment]\nsite=second\n")
        later = time.time() + 5
        os.utime(host_file, (later, later))
        # The clock's tick reads the file again: the host's next request
        # runs on its new settings.
        self.assertTrue(wait_for(lambda: self.curl("/cgi-bin/site.sh", "-H", "Host: vh.test")[2] == b"second\n",
                                 timeout=90, step=0.5))
        self.write("reloaded", "")
        asker.join(150)
        status, _, body = answer["reply"]
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"done"), body)
        self.assertEqual(self.curl("/page.htm", "-H", "Host: vh.test")[0], 200)

if __name__ == "__main__":
    unittest.main()

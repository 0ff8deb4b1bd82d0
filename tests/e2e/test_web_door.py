"""The web door under a pile of log-ins: with "server:pending-logins" set to
one, a request held for its password check saturates the server; a
connection from an address nobody logged in from is then answered "503"
with Retry-After as soon as it is taken, while the administrator's known
address and a browser with his device cookie (from a new address) are
heard.  Once the checks are over, every address is heard again."""

import crypt
import http.client
import os
import re
import select
import socket
import threading
import time
import urllib.parse

import webapps
from httptools import open_sockets
from jxharness import ProcessTestCase, again_while_busy, main, web_busy
from mediatools import wait_for
from webapps import ANNA_PW, JxsockWebMixin

# Many rounds: a check takes a noticeable time on the password workers.
SLOW_PW = "Carl-Slow-Pw5"
SLOW_HASH = crypt.crypt(SLOW_PW, "$6$rounds=1500000$doorslow$")
DESK = "127.0.99.1"  # the administrator's desk
TRAVELLER = "127.0.98.1"  # where the administrator's browser goes next
KEEPERS = ["127.0.61.%d" % n for n in range(1, 9)]


class WebDoorTest(JxsockWebMixin, ProcessTestCase):
    more_config = """[server]
    pending-logins = "1"
"""

    def setUp(self):
        super().setUp()
        # The slow account beside anna (her rights are the text inside her
        # element).
        self.start_jxsock(anna_rights="</user>\n  <user><name>carl</name><password_hash>%s</password_hash>"
                          % SLOW_HASH, language="de")
        self.stop_keepers = threading.Event()
        self.keepers = []

    def tearDown(self):
        self.stop_keepers.set()
        for t in self.keepers:
            t.join(60)
        super().tearDown()

    def get(self, source, path="/favicon.ico", cookie=None, pad=0, body=None):
        """(status, Retry-After or None) of a GET from the source address
        (a header line of pad bytes after the cookie; body: a list the
        answer's body is put in)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        try:
            headers = {"Cookie": cookie} if cookie else {}
            if pad:
                headers["X-Pad"] = "p" * pad
            conn.request("GET", path, headers=headers)
            answer = conn.getresponse()
            content = answer.read()
            if body is not None:
                body.append(content)
            return answer.status, answer.getheader("Retry-After")
        except (OSError, http.client.HTTPException):
            return 0, None
        finally:
            conn.close()

    def keep_checks_waiting(self):
        """Wrong log-ins at the slow account from the keepers' addresses, each
        sent again once answered, until the test ends."""
        def keeper(source):
            while not self.stop_keepers.is_set():
                query = urllib.parse.urlencode({"USER": "carl", "PWD": "wrong-%s" % source})
                self.get(source, "/login?" + query)
                time.sleep(0.05)
        for source in KEEPERS:
            t = threading.Thread(target=keeper, args=(source,), daemon=True)
            t.start()
            self.keepers.append(t)

    def device_cookie(self):
        """The administrator logs in with the form from his desk: his address
        is known from then on, and his browser gets its device cookie."""
        jar = os.path.join(self.workdir, "cookies.txt")

        def attempt():
            status, body = self.curl("/login", "--interface", DESK)
            if not webapps.jxsid(body):
                return status, body
            return self.curl("/login?JXSID=" + webapps.jxsid(body), "--interface", DESK, "-c", jar,
                             "-d", "cur_page=%s" % webapps.hidden(body, "cur_page"),
                             "-d", "post_cookie=%s" % webapps.hidden(body, "post_cookie"),
                             "--data-urlencode", "user=admin", "--data-urlencode", "pw=" + webapps.ADMIN_PW)
        status, page = again_while_busy(attempt, lambda answer: web_busy(*answer))
        self.assertIn(b"/menu?JXSID=", page)
        with open(jar) as f:
            match = re.search(r"\tJXDEVICE\t(\S+)", f.read())
        self.assertIsNotNone(match)
        return "JXDEVICE=" + match.group(1)

    def test_saturated_door_tells_strangers_busy_and_hears_known_clients(self):
        cookie = self.device_cookie()
        self.keep_checks_waiting()

        busy_pages = []

        def stranger_busy(n):
            status, retry = self.get("127.0.62.%d" % n, body=busy_pages)
            return status == 503 and retry is not None and int(retry) >= 1

        # The known desk and the cookie are heard between two strangers told
        # busy, so while the door was saturated; the cookie also behind a
        # header longer than the door's first look at a connection takes.
        heard = []

        def sandwich():
            if not stranger_busy(1):
                return False
            desk = self.get(DESK)[0]
            if not stranger_busy(2):
                return False
            traveller = self.get(TRAVELLER, cookie=cookie)[0]
            if not stranger_busy(3):
                return False
            long_header = self.get(TRAVELLER, cookie=cookie, pad=9000)[0]
            if not stranger_busy(4):
                return False
            heard.append((desk, traveller, long_header))
            return True

        self.assertTrue(wait_for(sandwich, timeout=240), "the door never told a stranger busy")
        self.assertEqual(heard[-1], (200, 200, 200))
        # The busy page speaks the server's language.
        self.assertIn(b"Der Server ist gerade ausgelastet", busy_pages[-1])
        # A forged cookie is no cookie.
        self.assertTrue(wait_for(lambda: self.get(TRAVELLER, cookie="JXDEVICE=61646d696e.1.00")[0] == 503,
                                 timeout=240))
        # A stranger sending its request in pieces is looked at once its
        # header is in: told busy too.
        def slow_stranger_busy():
            with socket.create_connection(("127.0.0.1", self.port), timeout=60,
                                          source_address=("127.0.62.9", 0)) as s:
                time.sleep(0.2)  # taken before its header came
                s.sendall(b"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n")
                time.sleep(0.2)
                s.sendall(b"\r\n")
                data = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            return data.startswith(b"HTTP/1.1 503 ")
        self.assertTrue(wait_for(slow_stranger_busy, timeout=240))
        # Once the checks are over, strangers are heard again.
        self.stop_keepers.set()
        for t in self.keepers:
            t.join(120)
        self.assertTrue(wait_for(lambda: self.get("127.0.62.4")[0] == 200, timeout=240))
        # The busy answers are in no request's log: the console tells their
        # episode once it was quiet, with its count.
        console = os.path.join(self.workdir, "logs", "console.log")

        def episodes():
            with open(console, "rb") as f:
                return re.findall(rb"smthttp: clients of new addresses told busy: ([\d,]+) from "
                                  rb"\d\d:\d\d:\d\d to \d\d:\d\d:\d\d", f.read())
        self.assertTrue(wait_for(episodes, timeout=120))
        self.assertGreaterEqual(sum(int(n.replace(b",", b"")) for n in episodes()), 5)


class AddressShareTest(JxsockWebMixin, ProcessTestCase):
    """Log-ins waiting for their checks from three addresses, more of them
    than the door's bound: each address counts for a quarter of the bound at
    most, so that strangers are still heard."""

    more_config = """[server]
    pending-logins = "12"
"""
    get = WebDoorTest.get

    def test_three_addresses_cannot_fill_the_door(self):
        self.start_jxsock(anna_rights="</user>\n  <user><name>carl</name><password_hash>%s</password_hash>"
                          % SLOW_HASH)
        stop = threading.Event()
        answers = []

        def keeper(source, n):
            while not stop.is_set():
                query = urllib.parse.urlencode({"USER": "carl", "PWD": "wrong-%s-%d" % (source, n)})
                answers.append(self.get(source, "/login?" + query)[0])
        keepers = [threading.Thread(target=keeper, args=("127.0.72.%d" % a, n), daemon=True)
                   for a in range(1, 4) for n in range(16)]
        for t in keepers:
            t.start()
        try:
            # The checks are running (a few answered already).
            self.assertTrue(wait_for(lambda: len(answers) >= 3, timeout=240), answers)
            heard = [self.get("127.0.73.%d" % n)[0] for n in range(1, 21)]
            self.assertEqual(heard, [200] * 20)
        finally:
            stop.set()
            for t in keepers:
                t.join(120)


# Slow bodies: a log-in form announced long, a little of it sent, then
# nothing, from a few addresses.
SLOW_SOURCES = ["127.0.70.%d" % n for n in range(1, 4)]
SLOW_COUNT = 130


class SlowBodiesTest(JxsockWebMixin, ProcessTestCase):
    """Bodies still coming are no log-ins waiting: they never fill the
    door's bound, and one that comes slower than the bound of its rate
    (after a grace, shortened here; the idle time-out and the whole
    request's time-out set long so that only the rate ends them) is
    closed."""

    more_config = """[server]
    timeout = "300"
    body-grace = "30"
    request-timeout = "900"
"""

    def socket_count(self):
        return open_sockets(self.proc.pid, self.port)

    def test_slow_bodies_from_a_few_addresses_keep_no_one_out_and_are_closed(self):
        self.start_jxsock()
        before = self.socket_count()
        head = (b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: 100000\r\n\r\nuser=anna&")
        slow = []
        for i in range(SLOW_COUNT):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=60,
                                         source_address=(SLOW_SOURCES[i % len(SLOW_SOURCES)], 0))
            self.addCleanup(s.close)
            s.sendall(head)
            slow.append(s)
        # Every one taken by the server.
        self.assertTrue(wait_for(lambda: self.socket_count() >= before + SLOW_COUNT, timeout=120),
                        (before, self.socket_count()))
        # Meanwhile each new address gets the log-in page, and a user her
        # log-in, at the first try.
        for n in range(1, 21):
            source = "127.0.71.%d" % n
            self.assert_logs_in_at_first_try(source, "anna", ANNA_PW, n)
            if n == 1:
                # Served while every slow body was still held (their grace is
                # long beside one log-in).
                self.assertEqual(select.select(slow, [], [], 0)[0], [])
        # The slow bodies are closed by the server (their rate), unanswered.
        for s in slow:
            ready, _, _ = select.select([s], [], [], 300)
            self.assertTrue(ready, "a slow body is still held")
            try:
                while s.recv(65536):
                    pass
            except ConnectionResetError:
                pass


if __name__ == "__main__":
    main()

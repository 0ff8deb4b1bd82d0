"""Trust that survives a restart: the addresses a user logged in from and
the browsers that got a device cookie are kept in the server's variable
directory; after a restart, during a flood of wrong log-ins for "admin"
from a thousand addresses (or of made-up names from many more), the
administrator's right log-in from an address he used before, and from a
new address with a browser he used before (a stale cookie in front of
his), waits in the lane of trusted log-ins and gets in every time, on the
web, the control port and LDAP.  Trust is lost by whoever abuses it: one
account's cookie sent with wrong passwords from ever new addresses keeps
nobody out and leaves no request of its own unanswered.  A damaged key of
the cookies, or a file of lost trusts out of its bounds, is said on the
console.  The seconds each took go to standard
error for the record."""
import http.client
import itertools
import os
import re
import secrets
import selectors
import shutil
import socket
import statistics
import struct
import sys
import threading
import time
import urllib.parse
import warnings
from unittest import mock

import webapps

from jxharness import ProcessTestCase, binary, main
from mediatools import wait_for
from test_login_under_load import ADMIN_DN, BUSY, WEB_BUSY, ControlFlood
from test_password_guessing import SETTINGS
from test_slow_password import bind_request, read_bind_result
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

ADMIN_SOURCE = "127.0.99.1"
# A browser the administrator used before, now on another address.
BROWSER_SOURCE = "127.0.99.2"
ROUNDS = int(os.environ.get("JX_TRUST_ROUNDS", "20"))
DEVICE = re.compile(r"^Set-cookie: (JXDEVICE=[^;\r\n]+)", re.I | re.M)
# A cookie of the administrator's that this server never made.
FORGED = "JXDEVICE=61646d696e.1.00"

# The socket agent's counts (JX_SOCK_COUNTS): "JXSOCK01", then these, 64-bit.
SOCK_COUNTS = ("epoll_changes", "entries_made", "progress_asks", "identity_looks", "closed_looks",
               "outlived_requests")

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt


def stored(password):
    """The password as the user manager stores it (yescrypt at its default
    cost).  A device cookie holds while its account keeps its stored hash,
    and a file with clear passwords is hashed anew at every start: the
    users here are kept as a saved file keeps them."""
    salt = "".join(secrets.choice("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
                   for _ in range(22))
    hashed = crypt.crypt(password, "$y$j9T$%s$" % salt)
    return hashed if hashed.startswith("$y$") else crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))


def user_element(name, password):
    return "<user><name>%s</name><password_hash>%s</password_hash></user>\n" % (name, stored(password))


USERS = webapps.USERS
for _pw in (ADMIN_PW, ANNA_PW):
    USERS = USERS.replace("<password>%s</password>" % _pw, "<password_hash>%s</password_hash>" % stored(_pw))


class RandomNameFlood(ControlFlood):
    """Wrong log-ins, each for a made-up name."""

    def open(self, selector, source):
        self.user = b"guess%d" % self.guesses
        super().open(selector, source)


class CookieFlood:
    """Wrong web log-ins by address (/login?USER=..&PWD=..) for one account,
    each with that account's device cookie and from the next of ever new
    loopback addresses 127.<net>.x.y, `in_flight` at once until stop():
    each answer brings the next request, a busy one (502) after a pause.
    answers counts them by HTTP status ("closed" for a connection closed
    without one); requests are numbered as they are opened."""

    busy_pause = 0.25

    def __init__(self, port, user, cookie, net, in_flight=48):
        self.port = port
        self.request = ("GET /login?USER=%s&PWD=wrong-%%d HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n"
                        "Connection: close\r\n\r\n" % (user, cookie))
        self.in_flight = in_flight
        self.sources = ("127.%d.%d.%d" % (net, n // 250 % 250, 1 + n % 250) for n in itertools.count())
        self.answers = {}
        self.opened = 0
        self.waiting = set()  # numbers of the requests not answered yet
        self.lock = threading.Lock()
        self.stopping = False
        self.later = []  # when to open a request again after a busy answer
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping = True
        self.thread.join(60)

    def oldest_waiting(self):
        with self.lock:
            return min(self.waiting) if self.waiting else None

    def open(self, selector):
        s = socket.socket()
        s.setblocking(False)
        s.bind((next(self.sources), 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        with self.lock:
            self.opened += 1
            self.waiting.add(self.opened)
        selector.register(s, selectors.EVENT_WRITE, [self.opened, b""])

    def answered(self, number, reply):
        with self.lock:
            self.answers[reply] = self.answers.get(reply, 0) + 1
            self.waiting.discard(number)

    def run(self):
        selector = selectors.DefaultSelector()
        for _ in range(self.in_flight):
            self.open(selector)
        while not self.stopping:
            now = time.monotonic()
            for _ in [when for when in self.later if when <= now]:
                self.open(selector)
            self.later = [when for when in self.later if when > now]
            for key, events in selector.select(0.05):
                s, state = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                        try:
                            s.sendall((self.request % state[0]).encode())
                            selector.modify(s, selectors.EVENT_READ, state)
                            continue
                        except OSError:
                            pass
                    reply = "no connection"
                else:
                    try:
                        chunk = s.recv(65536)
                    except OSError:
                        chunk = b""
                    if chunk:
                        state[1] += chunk
                        continue
                    status = re.match(rb"HTTP/1\.[01] (\d{3}) ", state[1])
                    reply = int(status.group(1)) if status else "closed"
                self.answered(state[0], reply)
                selector.unregister(s)
                s.close()
                if reply == 502:
                    self.later.append(time.monotonic() + self.busy_pause)
                else:
                    self.open(selector)
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        selector.close()


class LoginTrustTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        # Where the socket agent keeps its counts, also after a restart.
        self.sock_env = {"JX_SOCK_COUNTS": os.path.join(self.workdir, "sock-counts")}
        with mock.patch.object(webapps, "USERS", USERS):
            self.start_jxsock(settings=SETTINGS, env=self.sock_env)
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)

    def restart(self):
        """The server again, on its files as they are now."""
        self.stop(self.proc)
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(self.base)], name="jxsock",
                               env=self.sock_env)
        self.wait_listening(self.port, proc=self.proc)
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)

    def add_users(self, count):
        """Adds users ("userN" with the password "User-N-Pw") and restarts
        the server: [(name, password)]."""
        users = [("user%d" % n, "User-%d-Pw" % n) for n in range(1, count + 1)]
        self.stop(self.proc)
        path = os.path.join(self.workdir, "var", "users.xml")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("</users>", "".join(user_element(*u) for u in users) + "</users>"))
        self.restart()
        return users

    def assert_no_request_met_a_closed_descriptor(self, label):
        """Connections closed by the hundred while their reads and writes
        were on the way to the socket agent: it never looked at a number
        that was closed, nor needed to ask the system what a number is
        (every descriptor the server hands it is a socket of its own)."""
        with open(self.sock_env["JX_SOCK_COUNTS"], "rb") as f:
            data = f.read(8 + 8 * len(SOCK_COUNTS))
        self.assertEqual(data[:8], b"JXSOCK01")
        counts = dict(zip(SOCK_COUNTS, struct.unpack("=%dQ" % len(SOCK_COUNTS), data[8:])))
        print("%s: socket agent %r" % (label, counts), file=sys.stderr)
        self.assertEqual(counts["closed_looks"], 0, counts)
        self.assertEqual(counts["identity_looks"], 0, counts)

    # ------------------------------------------------ the administrator

    def control_login(self, source, password=ADMIN_PW):
        with socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                      source_address=(source, 0)) as s:
            s.sendall(b"cfgadmin:%s\n" % password.encode())
            return s.makefile("rb").readline().decode("latin-1").rstrip("\n")



    def web_login(self, source, cookie=None, user="admin", password=ADMIN_PW):
        """("ok", "busy" or what came instead, the device cookie set by the
        reply)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        headers = {"Cookie": cookie} if cookie else {}
        try:
            conn.request("GET", "/login", headers=headers)
            body = conn.getresponse().read()
            form = urllib.parse.urlencode({"cur_page": hidden(body, "cur_page"),
                                           "post_cookie": hidden(body, "post_cookie"), "user": user,
                                           "pw": password})
            conn.request("POST", "/login?JXSID=" + jxsid(body), body=form,
                         headers=dict(headers, **{"Content-Type": "application/x-www-form-urlencoded"}))
            answer = conn.getresponse()
            body = answer.read()
            head = "\n".join("%s: %s" % kv for kv in answer.getheaders())
        finally:
            conn.close()
        found = DEVICE.search(head)
        ok = re.match(r"^/menu\?JXSID=\d{32}$", form_action(body) or "")
        return ("ok" if ok else "busy" if WEB_BUSY in body else body[:80]), (found.group(1) if found else None)

    def web_login_in_time(self, source, user="admin", password=ADMIN_PW, deadline=120):
        """The web log-in without a cookie, tried again after "busy" (as a
        browser's user would) until the generous deadline: what came last."""
        until = time.monotonic() + deadline
        while True:
            outcome = self.web_login(source, None, user, password)[0]
            if outcome != "busy" or time.monotonic() > until:
                return outcome
            time.sleep(0.25)

    def browser_login(self, user, password, source):
        """A log-in by address of a browser: its device cookie."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        try:
            conn.request("GET", "/login?" + urllib.parse.urlencode({"USER": user, "PWD": password}))
            answer = conn.getresponse()
            answer.read()
            head = "\n".join("%s: %s" % kv for kv in answer.getheaders())
        finally:
            conn.close()
        found = DEVICE.search(head)
        self.assertIsNotNone(found, head)
        return found.group(1)

    def ldap_bind(self, source):
        with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60,
                                      source_address=(source, 0)) as s:
            s.sendall(bind_request(1, ADMIN_DN, ADMIN_PW))
            return read_bind_result(s)

    def rounds(self, label, cookie):
        # The browser first: its check is the one hashed (a password that
        # matched once is confirmed at once after), and only the valid
        # cookie behind the forged one can make it trusted.
        services = {
            "web, known browser on a new address":
                lambda: self.web_login(BROWSER_SOURCE, FORGED + "; " + cookie)[0] == "ok",
            "web, known address": lambda: self.web_login(ADMIN_SOURCE)[0] == "ok",
            "control, known address": lambda: self.control_login(ADMIN_SOURCE).startswith("ok "),
            "LDAP, known address": lambda: self.ldap_bind(ADMIN_SOURCE) == 0,
        }
        took = {name: [] for name in services}
        failed = []
        for _ in range(ROUNDS):
            for name, login in services.items():
                started = time.monotonic()
                if not login():
                    failed.append(name)
                took[name].append(time.monotonic() - started)
        for name, times in took.items():
            print("%s: %s %d of %d, median %.2f s, max %.2f s" %
                  (label, name, ROUNDS - failed.count(name), ROUNDS, statistics.median(times), max(times)),
                  file=sys.stderr)
        self.assertEqual(failed, [], label)

    def before_the_restart(self):
        """The administrator logs in from his machine on each service and
        with his browser; the browser keeps its device cookie."""
        self.assertTrue(self.control_login(ADMIN_SOURCE).startswith("ok "))
        self.assertEqual(self.ldap_bind(ADMIN_SOURCE), 0)
        outcome, cookie = self.web_login(ADMIN_SOURCE)
        self.assertEqual(outcome, "ok")
        self.assertIsNotNone(cookie)
        self.assertRegex(cookie, r"^JXDEVICE=[0-9a-f]+\.\d+\.[0-9a-f]{32}$")
        # Kept private in the variable directory: addresses, never passwords.
        known = os.path.join(self.workdir, "var", "login_known")

        def known_text():
            try:
                with open(known) as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        # The file is written by a thread of the server soon after the log-in.
        self.assertTrue(wait_for(lambda: "%s\tadmin\n" % ADMIN_SOURCE in known_text(), timeout=60))
        self.assertEqual(os.stat(known).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.join(self.workdir, "var", "device.key")).st_mode & 0o777, 0o600)
        text = known_text()
        self.assertNotIn(ADMIN_PW, text)
        return cookie

    def flood_then_rounds(self, flood, label, cookie):
        flood.start()
        self.addCleanup(flood.stop)
        # The untrusted checks' queue is full once guesses are answered busy.
        self.assertTrue(wait_for(lambda: flood.replies.get(BUSY, 0) > 0, timeout=120), flood.replies)
        self.rounds(label, cookie)
        flood.stop()
        print("%s: %d guesses, replies %r" % (label, flood.guesses, flood.replies), file=sys.stderr)
        self.assert_no_request_met_a_closed_descriptor(label)

    def test_floods_at_admin_and_with_other_accounts_cookies_after_a_restart_keep_him_out_nowhere(self):
        """Eight accounts' browsers send their own cookies with wrong
        passwords from ever new addresses, 8 in flight each, while a
        thousand addresses guess at "admin": those cookies soon lose their
        trust, and the trusted places they held are no account's to keep,
        so the administrator's trusted log-ins go on."""
        accounts = self.add_users(8)
        cookies = [self.browser_login(user, password, "127.0.95.%d" % n)
                   for n, (user, password) in enumerate(accounts, 1)]
        cookie = self.before_the_restart()
        self.restart()
        floods = [CookieFlood(self.port, user, account_cookie, net=5 + n, in_flight=8)
                  for n, ((user, _), account_cookie) in enumerate(zip(accounts, cookies))]
        for flood in floods:
            flood.start()
            self.addCleanup(flood.stop)
        addresses = ["127.1.%d.%d" % (a // 250, 1 + a % 250) for a in range(1000)]
        self.flood_then_rounds(ControlFlood(self.base + 81, addresses, user=b"admin"),
                               "after a restart, 8 accounts' cookies and 2 wrong log-ins for admin "
                               "from 1,000 addresses", cookie)
        for flood in floods:
            flood.stop()
            self.assertEqual(flood.answers.get("closed", 0), 0, flood.answers)
        print("the 8 accounts' cookie floods: answers %r" % [f.answers for f in floods], file=sys.stderr)
        # A stranger's address gets no cookie's trust from a forged or
        # foreign cookie: refused to none, it is only not trusted.
        self.assertEqual(self.web_login("127.0.97.1", FORGED)[0], "ok")

    def test_one_accounts_cookie_with_wrong_passwords_keeps_nobody_out(self):
        """anna's own device cookie, sent with wrong passwords from ever new
        addresses, 48 in flight: its trust is soon lost, so its checks wait
        with everyone else's.  Other users from new addresses without a
        cookie get in (5 of 5, trying again after "busy"), the administrator
        from his machine too, each password checked in the queue (none
        matched before since the restart), and every request of the flood
        is answered while it goes on."""
        cookie = self.browser_login("anna", ANNA_PW, "127.0.98.1")
        self.assertTrue(self.control_login(ADMIN_SOURCE).startswith("ok "))
        # Five more users; the restart forgets every password that matched.
        others = self.add_users(5)
        flood = CookieFlood(self.port, "anna", cookie, net=4)
        flood.start()
        self.addCleanup(flood.stop)
        # The flood fills what it may: its further requests are told "busy".
        self.assertTrue(wait_for(lambda: flood.answers.get(502, 0) > 0, timeout=120), flood.answers)
        mark = flood.opened
        took = {}
        logins = [("user from a new address, no cookie", "127.0.96.%d" % n, user, password)
                  for n, (user, password) in enumerate(others, 1)]
        logins.append(("administrator from his machine", ADMIN_SOURCE, "admin", ADMIN_PW))
        for label, source, user, password in logins:
            started = time.monotonic()
            self.assertEqual(self.web_login_in_time(source, user, password), "ok", (label, user))
            took.setdefault(label, []).append(time.monotonic() - started)
        # Every request the flood had sent by then has its answer, while
        # the flood goes on: none waits without end.
        self.assertTrue(wait_for(lambda: (flood.oldest_waiting() or mark + 1) > mark, timeout=60),
                        (flood.oldest_waiting(), mark, flood.answers))
        flood.stop()
        for label, times in took.items():
            print("anna's cookie flood: %s: %d of %d, median %.2f s, max %.2f s" %
                  (label, len(times), len(times), statistics.median(times), max(times)), file=sys.stderr)
        print("anna's cookie flood: %d requests, answers %r" % (flood.opened, flood.answers), file=sys.stderr)
        self.assertEqual(flood.answers.get("closed", 0), 0, flood.answers)
        self.assert_no_request_met_a_closed_descriptor("anna's cookie flood")

    def test_a_damaged_device_key_is_said(self):
        """A key cut short is said and replaced by a new key; a directory in
        its place is said and left alone, and the log-in goes on without
        cookies."""
        key = os.path.join(self.workdir, "var", "device.key")
        for damage, said in (("cut short", "was cut short; a new key is made"),
                             ("a directory", "is a directory, not a key; cookies are off")):
            self.stop(self.proc)
            os.remove(key)
            if damage == "a directory":
                os.mkdir(key)
            else:
                with open(key, "wb") as f:
                    f.write(b"12345")
            self.restart()
            self.assertRegex(self.output("jxsock"), r"device cookies: \S*device\.key " + re.escape(said))
            outcome, cookie = self.web_login(ADMIN_SOURCE)
            self.assertEqual(outcome, "ok", damage)
            if damage == "a directory":
                self.assertTrue(os.path.isdir(key))
                self.assertIsNone(cookie)
            else:
                self.assertEqual(os.path.getsize(key), 32)
                self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
                self.assertIsNotNone(cookie)
        shutil.rmtree(key)

    def test_a_damaged_distrust_file_is_said(self):
        """The file of lost trusts as a start reads it: numbers that would
        overflow at the next failure are clamped, lines that are no rows are
        skipped, rows beyond the bound dropped, each said on the console
        with the line; the server goes on and writes the file back within
        the bound.  A directory in its place is said and the log-in goes on."""
        lost = os.path.join(self.workdir, "var", "login_distrust")
        self.assertTrue(self.control_login_from(ADMIN_SOURCE).startswith("ok "))
        # Three wrong passwords from the administrator's known address: that
        # trust is lost, and written down.
        for _ in range(3):
            self.assertFalse(self.control_login_from(ADMIN_SOURCE, "wrong").startswith("ok "))

        def rows():
            try:
                with open(lost) as f:
                    return f.read().splitlines()
            except (FileNotFoundError, IsADirectoryError):
                return []
        self.assertTrue(wait_for(lambda: any(ADMIN_SOURCE in r for r in rows()), timeout=60), rows())
        key = [r for r in rows() if ADMIN_SOURCE in r][0].split("\t", 3)[3]
        self.stop(self.proc)
        now = int(time.time())
        beyond = 1000
        with open(lost, "w") as f:
            for n in range(4096 + beyond):
                f.write("%d\t3\t%d\tc%064x\n" % (now + 600, now, n))
            f.write("no row\n")
            f.write("%d\t2147483647\t-9223372036854775808\t%s\n" % (now + 10 ** 9, key))
        self.restart()
        said = ("login_distrust: 4096 lost trusts read, the rest beyond the bound of 4096 dropped (%d rows); "
                "1 lines that are no rows skipped (the first at line %d); 1 rows with numbers out of range "
                "clamped (the first at line %d)" % (beyond + 1, 4096 + beyond + 1, 4096 + beyond + 2))
        self.assertTrue(wait_for(lambda: said in self.console_log(), timeout=60), self.console_log()[-2000:])
        # The next failure counts on that row (a sanitizer build would end
        # the process at an overflow); the right password gives it back, and
        # the file is written with the rows kept alone.
        self.assertFalse(self.control_login_from(ADMIN_SOURCE, "wrong").startswith("ok "))
        self.assertTrue(self.control_login_from(ADMIN_SOURCE).startswith("ok "))
        self.assertTrue(wait_for(lambda: len(rows()) == 4095, timeout=60), len(rows()))
        self.assertIsNone(self.proc.poll())
        self.stop(self.proc)
        os.remove(lost)
        os.mkdir(lost)
        self.restart()
        said = re.compile(r"login: cannot read \S*login_distrust: Is a directory")
        self.assertTrue(wait_for(lambda: said.search(self.console_log()), timeout=60), self.console_log()[-2000:])
        self.assertTrue(self.control_login_from("127.0.99.3").startswith("ok "))
        self.assertTrue(os.path.isdir(lost))
        os.rmdir(lost)

    def test_a_flood_of_made_up_names_keeps_nobody_out(self):
        cookie = self.before_the_restart()
        self.restart()
        count = int(os.environ.get("JX_TRUST_FLOOD_ADDRESSES", "2000"))
        addresses = ["127.3.%d.%d" % (a // 250, 1 + a % 250) for a in range(count)]
        self.flood_then_rounds(RandomNameFlood(self.base + 81, addresses, per_address=1),
                               "after a restart, made-up names from %d addresses" % count, cookie)


if __name__ == "__main__":
    main()

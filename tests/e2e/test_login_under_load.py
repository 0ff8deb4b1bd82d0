"""The administrator's log-in under load, on the web, the control port and
the LDAP bind: a flood of wrong log-ins from a thousand addresses keeps the
password checks' queue full, or a dozen addresses that logged in before
keep 32 wrong log-ins each in flight, yet the administrator, who logged in
since the server started, gets in every time from his own address and
from new ones; a user who has not is told at worst that the server is busy
(never that the password was wrong); once the flood stops nothing it left
is checked; large SOAP bodies without a log-in, parsed on workers, never
hold a check up.

The figures (successes and seconds) go to standard error for the record;
load stretches them, so beyond the generous deadlines of the clients only
success is asserted."""

import concurrent.futures
import http.client
import re
import selectors
import socket
import statistics
import struct
import sys
import threading
import time
import urllib.parse

from jxharness import BUSY_STATUSES, ProcessTestCase, again_while_busy, main, web_busy
from mediatools import wait_for
from soaptools import envelope
from test_control import BUSY_LINE as BUSY
from test_control import first_line
from test_password_guessing import REFUSED, SETTINGS
from test_slow_password import bind_request, read_bind_result
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

# The web log-in form's line when its password could not be checked now.
WEB_BUSY = b"The server is busy right now"
ADMIN_DN = "uid=admin,dc=contact"
# The administrator's own machine: it logged in before the load begins.
ADMIN_SOURCE = "127.0.99.1"
ROUNDS = 8


def admin_door_failures(case, source=ADMIN_SOURCE):
    """One right log-in of the administrator at each door (web, control,
    LDAP bind) from the address, told busy and trying again as his clients
    do: the doors that failed.  case has the log-ins of LoginUnderLoadTest."""
    failed = []
    if again_while_busy(lambda: case.web_login(source), lambda answer: answer[1] == "busy") != (200, "ok"):
        failed.append("web")
    if not again_while_busy(lambda: case.control_login(source), lambda line: line == BUSY).startswith("ok "):
        failed.append("control")
    if case.ldap_bind(source) != 0:
        failed.append("ldap")
    return failed


class ControlFlood:
    """Wrong control log-ins from many loopback addresses, `per_address` in
    flight from each; every answer is followed by the next guess until
    stop(), a busy one after a pause (at once, the flood would measure how
    fast the port takes connections, a limit of its own, not the password
    checks).  replies counts the answers by their line."""

    busy_pause = 0.25

    def __init__(self, port, addresses, per_address=2, user=b"anna"):
        self.port = port
        self.addresses = addresses
        self.per_address = per_address
        self.user = user
        self.replies = {}
        self.guesses = 0
        self.stopping = False
        self.later = []  # (when, source) of guesses to come again
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping = True
        self.thread.join(60)

    def count(self, reply):
        self.replies[reply] = self.replies.get(reply, 0) + 1

    def open(self, selector, source):
        s = socket.socket()
        s.setblocking(False)
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        self.guesses += 1
        selector.register(s, selectors.EVENT_WRITE, [source, b""])

    def run(self):
        selector = selectors.DefaultSelector()
        for source in self.addresses:
            for _ in range(self.per_address):
                self.open(selector, source)
        while not self.stopping:
            now = time.monotonic()
            due = [source for when, source in self.later if when <= now]
            self.later = [(when, source) for when, source in self.later if when > now]
            for source in due:
                self.open(selector, source)
            for key, events in selector.select(0.05):
                s, state = key.fileobj, key.data
                if events & selectors.EVENT_WRITE:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                        try:
                            s.send(b"cfg%s:flood-%d\n" % (self.user, self.guesses))
                            selector.modify(s, selectors.EVENT_READ, state)
                            continue
                        except OSError:
                            pass
                    reply = "no connection"
                else:
                    try:
                        chunk = s.recv(4096)
                    except OSError:
                        chunk = b""
                    state[1] += chunk
                    if chunk and b"\n" not in state[1]:
                        continue
                    reply = state[1].split(b"\n", 1)[0].decode("latin-1") if chunk else "closed"
                self.count(reply)
                selector.unregister(s)
                s.close()
                if reply == BUSY:
                    self.later.append((time.monotonic() + self.busy_pause, state[0]))
                else:
                    self.open(selector, state[0])
        # The guessers go: a reset, which ends the checks they left queued.
        # (A close without one looks like a client that only stopped
        # sending, whose log-in is still answered.)
        for key in list(selector.get_map().values()):
            key.fileobj.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            key.fileobj.close()
        selector.close()


class LoginUnderLoadTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock(settings=SETTINGS, args=("-S",))
        self.wait_listening(self.base + 389, proc=self.proc)
        self.wait_listening(self.base + 81, proc=self.proc)
        # The administrator's machine has logged in before.
        self.assertTrue(self.control_login(ADMIN_SOURCE).startswith("ok "))

    # Each log-in from the source address: (succeeded, what came back).

    def control_login(self, source, password=ADMIN_PW, user="admin"):
        with socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                      source_address=(source, 0)) as s:
            s.sendall(b"cfg%s:%s\n" % (user.encode(), password.encode()))
            return first_line(s)

    def web_login(self, source, password=ADMIN_PW, user="admin"):
        """The HTTP status and the log-in's outcome: "ok", "busy", "refused"
        or the body's start."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        try:
            conn.request("GET", "/login")
            page = conn.getresponse()
            body = page.read()
            if not jxsid(body):
                # Told busy at the door: no form to post.
                return page.status, "busy" if web_busy(page.status, body) else body[:80]
            form = urllib.parse.urlencode({"cur_page": hidden(body, "cur_page"),
                                           "post_cookie": hidden(body, "post_cookie"), "user": user,
                                           "pw": password})
            conn.request("POST", "/login?JXSID=" + jxsid(body), body=form,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            answer = conn.getresponse()
            body = answer.read()
        finally:
            conn.close()
        if re.match(r"^/menu\?JXSID=\d{32}$", form_action(body) or ""):
            return answer.status, "ok"
        if WEB_BUSY in body:
            # The form again with the typed name, never the password.
            self.assertEqual(re.findall(rb'name="user" id="user" size="16" maxlength="32" value="([^"]*)"', body),
                             [user.encode()])
            self.assertNotIn(password.encode(), body)
            return answer.status, "busy"
        if web_busy(answer.status, body):
            # No worker took the check in time: the server's "overloaded"
            # answer, after which a client tries again.
            return answer.status, "busy"
        return answer.status, "refused" if b"error_box" in body else body[:80]

    def login_page(self, source):
        """The log-in page alone, for the time the web server takes without
        a password check."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60, source_address=(source, 0))
        try:
            conn.request("GET", "/login")
            answer = conn.getresponse()
            return answer.status, answer.read()
        finally:
            conn.close()

    def ldap_bind(self, source, password=ADMIN_PW):
        with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60,
                                      source_address=(source, 0)) as s:
            s.sendall(bind_request(1, ADMIN_DN, password))
            return read_bind_result(s)

    def admin_rounds(self, label, new_addresses=False):
        """The administrator's right log-in, ROUNDS times on each service
        from the known address (or each time from a new one): every one
        succeeds; the seconds each took are reported, beside those of the
        log-in page alone."""
        fresh = iter("127.0.%d.%d" % (97 - n // 250, 1 + n % 250) for n in range(10000))
        source = (lambda: next(fresh)) if new_addresses else (lambda: ADMIN_SOURCE)

        def page_alone():
            # A new address may be told busy at the door while the checks'
            # queue is full: he tries again, as his browser would.  His own
            # address never is.
            status, _ = again_while_busy(lambda: self.login_page(source()),
                                         lambda answer: new_addresses and web_busy(*answer))
            return status == 200

        services = {
            "log-in page alone": page_alone,
            # Told busy, he tries again, as his client would.
            "admin web log-in": lambda: again_while_busy(lambda: self.web_login(source()),
                                                         lambda answer: answer[1] == "busy") == (200, "ok"),
            "admin control log-in": lambda: again_while_busy(lambda: self.control_login(source()),
                                                             lambda line: line == BUSY).startswith("ok "),
            "admin LDAP bind": lambda: self.ldap_bind(source()) == 0,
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

    def test_a_flood_of_wrong_log_ins_never_refuses_the_right_password(self):
        addresses = ["127.1.%d.%d" % (a // 250, 1 + a % 250) for a in range(1000)]
        flood = ControlFlood(self.base + 81, addresses)
        flood.start()
        self.addCleanup(flood.stop)
        # The queue is full once checks are answered busy.
        self.assertTrue(wait_for(lambda: flood.replies.get(BUSY, 0) > 0, timeout=120), flood.replies)

        self.admin_rounds("flood of 1,000 addresses")
        # He logged in since the start: from new addresses too.
        self.admin_rounds("flood of 1,000 addresses, admin from new addresses", new_addresses=True)

        # A user who has not logged in since the start gets in or is told
        # to come again: never refused, never counted as a failure.  The
        # web form comes back with the user name, never the password.
        fresh = {"control": [], "web": [], "ldap": []}
        for i in range(ROUNDS):
            source = "127.0.98.%d" % (i + 1)
            with socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                          source_address=(source, 0)) as s:
                s.sendall(b"cfganna:%s\n" % ANNA_PW.encode())
                fresh["control"].append(s.makefile("rb").readline().decode("latin-1").rstrip("\n"))
            fresh["web"].append(self.web_login(source, user="anna", password=ANNA_PW))
        flood.stop()
        print("flood: %d guesses, replies %r; anna from new addresses: %r" % (flood.guesses, flood.replies, fresh),
              file=sys.stderr)
        for reply in fresh["control"]:
            self.assertTrue(reply.startswith("ok ") or reply == BUSY, reply)
        # Told busy: by the form; at the door, before the request, while
        # strangers' checks fill the queue (the flood's do) and nobody
        # logged in from the address; or when no worker took the check in
        # time, by the "overloaded" answer.
        told_busy = ((200, "busy"),) + tuple((status, "busy") for status in BUSY_STATUSES)
        for status, outcome in fresh["web"]:
            self.assertIn((status, outcome), ((200, "ok"),) + told_busy)
        # The flood's own answers: its wrong passwords refused, or busy.
        self.assertLessEqual(set(flood.replies), {REFUSED, BUSY, "closed", "no connection"})
        self.assertGreater(flood.replies.get(REFUSED, 0), 0)
        log = self.output("jxsock")
        self.assertNotIn('user "admin" from', log)
        self.assertNotIn('user "uid=admin,dc=contact" from', log)

    def mark(self, name):
        """A log-in without a password under the name, from the
        administrator's machine: refused without a hash in the gate's next
        turn, its "login failed" line marks a point in the order the gate
        answers in, however late lines reach the log under load."""
        line = again_while_busy(lambda: self.control_login(ADMIN_SOURCE, password="", user=name),
                                lambda answer: answer == BUSY)
        self.assertEqual(line, REFUSED)
        return 'login failed: user "%s" from' % name

    def test_a_dozen_known_addresses_with_many_guesses_in_flight(self):
        # Each logged in once with the low-rights account, then keeps 32
        # wrong log-ins in flight: an address has a few places in the queue,
        # so the administrator is not kept out, from his own address or a new
        # one; once the guessers go, what they left queued is dropped
        # unchecked.
        addresses = ["127.2.0.%d" % (a + 1) for a in range(12)]
        for source in addresses:
            with socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                          source_address=(source, 0)) as s:
                s.sendall(b"cfganna:%s\n" % ANNA_PW.encode())
                self.assertTrue(s.makefile("rb").readline().startswith(b"ok "))
        flood = ControlFlood(self.base + 81, addresses, per_address=32)
        flood.start()
        self.addCleanup(flood.stop)
        self.assertTrue(wait_for(lambda: flood.replies.get(BUSY, 0) > 0, timeout=120), flood.replies)
        self.admin_rounds("12 known addresses, 32 guesses each in flight")
        self.admin_rounds("12 known addresses, admin from new addresses", new_addresses=True)
        flood.stop()
        # Every connection of the flood is closed now: a failure the gate
        # answers after this mark is one it checked after the guessers went.
        gone = self.mark("guessers-gone")

        # An address's checks are taken one at a time in the order they
        # came, so once one more wrong guess from each address is answered,
        # nothing the flood left there can still be checked.  Each has a
        # password of its own: an equal guess would share another address's
        # turn.
        def last_guess(n):
            return again_while_busy(lambda: self.control_login(addresses[n], "last-guess-%d" % n, "anna"),
                                    lambda answer: answer == BUSY)

        with concurrent.futures.ThreadPoolExecutor(len(addresses)) as pool:
            self.assertEqual(set(pool.map(last_guess, range(len(addresses)))), {REFUSED})
        answered = self.mark("guesses-answered")
        # Its line in the log: every line the gate gave before it is there.
        self.assertTrue(wait_for(lambda: answered in self.output("jxsock"), timeout=120))
        log = self.output("jxsock")
        after = log[log.index(gone):log.index(answered)]
        lines = re.findall(r'.*login failed: user "anna" from 127\.2\.0\..*', after)
        checked = len(lines) - len(addresses)
        print("flood: %d guesses, replies %r; its checks answered after it went: %d" %
              (flood.guesses, flood.replies, checked), file=sys.stderr)
        # At most the checks being hashed as it went (two workers in each
        # lane), against the dozens it left queued were they checked.
        self.assertLessEqual(checked, 4, "\n".join(lines))

    def test_large_bodies_without_a_log_in_do_not_hold_log_ins_up(self):
        items = ["value-%05d" % i for i in range(2000)]
        body = envelope("devezerGetUserList", {"data": items})
        body = body.replace(b"value-00000", b"v" * (96 * 1024 - len(body) + 11), 1)
        self.assertEqual(len(body), 96 * 1024)
        stopping = threading.Event()
        answered = []

        def loop():
            while not stopping.is_set():
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                try:
                    conn.request("POST", "/soap", body=body, headers={"Content-Type": "text/xml; charset=utf-8"})
                    answered.append(conn.getresponse().status)
                except OSError as e:
                    answered.append(repr(e))
                finally:
                    conn.close()

        loops = [threading.Thread(target=loop, daemon=True) for _ in range(24)]
        for t in loops:
            t.start()

        def stop():
            stopping.set()
            for t in loops:
                t.join(120)

        self.addCleanup(stop)
        self.assertTrue(wait_for(lambda: len(answered) >= 24, timeout=120))
        self.admin_rounds("24 loops of a 96 KB SOAP body")
        stop()
        print("SOAP bodies answered: %d, %r" % (len(answered), sorted(set(map(str, answered)))), file=sys.stderr)


if __name__ == "__main__":
    main()

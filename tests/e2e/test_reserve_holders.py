"""Each holder's share of the descriptors is bounded, and no holder is shed
for another of its own standing.

- jxsock under a limit of 1,024 open files: 16 addresses x 64 idle
  keep-alive connections whose requests show the administrator's device
  cookie (with and without 32 stranger addresses holding half headers).
  The cookie vouches for a browser's few connections only: the last
  numbers stay the process's own (no connection holds one, no "Too many
  open files" for a file of its own), and the administrator's web log-in,
  control log-in and LDAP bind from his address each get in, 20 of 20.
- jxsock under a limit of 256: a user without rights, logged in from 8
  addresses, fills the numbers her addresses may take and keeps knocking;
  her refused connections shed only her own, never user1's control-port
  client, which still gets its answers.
- jxsock under a limit of 256: strangers below the reserve, strangers at
  user1's address knocking at the control port, strangers at the
  administrator's address and at a second administrator's filling the
  reserve: none of them has logged in, and user1's logged-in desk client
  is never shed for them."""

import os
import re
import resource
import select
import signal
import socket

from jxharness import ProcessTestCase, again_while_busy, main
from mediatools import wait_for
from test_descriptor_budget import console
import test_login_under_load
from test_login_under_load import ADMIN_SOURCE, BUSY, admin_door_failures
from test_password_guessing import SETTINGS
from test_reserve_accounts import ReserveForTheAdministrator, connect
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

ROUNDS = 20
COOKIE_ADDRESSES = ["127.0.7.%d" % n for n in range(1, 17)]
COOKIE_CONNECTIONS = 64
STRANGER_ADDRESSES = ["127.0.8.%d" % n for n in range(1, 33)]
HALF_HEADERS = 8
LIMIT = 1024
# The numbers at the top kept for the process's own files under that limit.
OWN = 16


def sockets_at_or_above(pid, lowest):
    """The process's socket descriptors numbered lowest or more."""
    found = []
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            if int(name) >= lowest and os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                found.append(int(name))
        except OSError:
            pass  # closed meanwhile
    return found


def ended(s):
    """Whether the server ended the connection (its end or a reset)."""
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class DeviceCookieTest(ReserveForTheAdministrator, ProcessTestCase):
    # The web door's bound per address as shipped (64); idle connections
    # stay for the whole test.
    more_config = """[server]
    timeout = "600"
"""

    def hold(self, sockets):
        self.addCleanup(lambda: [s.close() for s in sockets])
        return sockets

    def cookie_connections(self):
        request = b"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n" % self.cookie.encode()
        return self.hold([connect(self.port, source, request)
                          for source in COOKIE_ADDRESSES for _ in range(COOKIE_CONNECTIONS)])

    def known_address_rounds(self):
        """His log-ins from his own address at each door, ROUNDS times: the
        doors that failed (told busy, he tries again, as his clients do)."""
        failed = []
        for _ in range(ROUNDS):
            failed += admin_door_failures(self)
        return failed

    def stopped(self):
        """The server stopped until the cleanup (or resume()): connections
        wait in its accept queue with their requests in, as they do at a
        busy server."""
        self.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(self.resume)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def check_the_cookie_is_bounded(self):
        self.cookie_connections()
        self.resume()
        # Beyond the few the cookie vouches for (each of which sheds a
        # stranger's connection as it is taken into the reserve), its
        # connections stand as their addresses do: strangers', refused in
        # the reserve.
        told = re.compile(r"smthttp: strangers(' connections shed| refused) for descriptors: .*128 of 1024 open files")
        self.assertTrue(wait_for(lambda: told.search(console(self.workdir)), timeout=120), console(self.workdir))
        self.assertEqual(sockets_at_or_above(self.proc.pid, LIMIT - OWN), [])
        self.assertEqual(self.known_address_rounds(), [], console(self.workdir))
        self.assertEqual(sockets_at_or_above(self.proc.pid, LIMIT - OWN), [])
        # Nothing ran out: neither a file of the process's own nor an accept.
        self.assertEqual([line for line in console(self.workdir).splitlines() if "Too many open files" in line],
                         [])

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.workdir, "webpages", "index.htm"), "w") as f:
            f.write("<html><body>index</body></html>\n")

    def test_a_device_cookie_vouches_for_a_few_connections(self):
        self.stopped()
        self.check_the_cookie_is_bounded()

    def test_a_device_cookie_beside_strangers_half_headers(self):
        self.stopped()
        self.hold([connect(self.port, source, b"GET / HTTP/1.1\r\nHo")
                   for source in STRANGER_ADDRESSES for _ in range(HALF_HEADERS)])
        self.check_the_cookie_is_bounded()


# user1, a user without rights, beside anna (the harness's users.xml holds
# her rights inside her element: user1's follows it there).
USER1_PW = "Desk-User1-Pw3"
WITH_USER1 = "</user>\n  <user><name>user1</name><password>%s</password>" % USER1_PW
ANNA_ADDRESSES = ["127.0.9.%d" % n for n in range(1, 9)]
DESK_SOURCE = "127.0.9.100"
NO_POOL = 'err code="13" info="pool not found"'


class DeskUnderLimit(JxsockWebMixin):
    """jxsock under a limit of 256 with the users given (beside anna), and
    user1's desk client."""
    more_config = """[server]
    timeout = "600"
"""
    users = WITH_USER1

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        super().setUp()
        self.start_jxsock(settings=SETTINGS, anna_rights=self.users, args=("-S",),
                          wrapper=["prlimit", "--nofile=256:256"])
        self.wait_listening(self.base + 81, proc=self.proc)

    def desk_client(self):
        """user1's control-port client, logged in: the socket and a reader."""
        while True:
            s = socket.create_connection(("127.0.0.1", self.base + 81), timeout=60,
                                         source_address=(DESK_SOURCE, 0))
            s.sendall(b"cfguser1:%s\n" % USER1_PW.encode())
            reader = s.makefile("rb")
            line = reader.readline().decode("latin-1").rstrip("\n")
            if line != BUSY:
                self.assertTrue(line.startswith("ok "), line)
                self.addCleanup(s.close)
                return s, reader
            s.close()

    def ask(self, desk, line):
        s, reader = desk
        s.sendall(line.encode() + b"\n")
        return reader.readline().decode("latin-1").rstrip("\n")


class AccountRefusalsTest(DeskUnderLimit, ProcessTestCase):
    web_login = test_login_under_load.LoginUnderLoadTest.web_login

    def test_an_accounts_refusals_never_shed_another_accounts_client(self):
        for source in ANNA_ADDRESSES:
            self.assertEqual(again_while_busy(lambda: self.web_login(source, ANNA_PW, "anna"),
                                              lambda answer: answer[1] == "busy"), (200, "ok"))
        # user1 logged in from his desk before: his address is known when
        # the desk client connects again.
        self.desk_client()[0].close()
        desk = self.desk_client()
        self.assertEqual(self.ask(desk, 'get_meta pool="nope" func="pbx_id"'), NO_POOL)
        # Her addresses fill every number they may take (64 each at most).
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for source in ANNA_ADDRESSES:
            held += [connect(self.port, source) for _ in range(64)]
        self.assertTrue(wait_for(lambda: "refused for descriptors" in console(self.workdir), timeout=120),
                        console(self.workdir))

        # She keeps knocking until her refusals shed her own connections
        # (those held long enough to be shed).
        def knock_until_her_own_are_shed():
            for n in range(64):
                connect(self.port, ANNA_ADDRESSES[n % len(ANNA_ADDRESSES)]).close()
            readable, _, _ = select.select(held, [], [], 0.5)
            return any(ended(s) for s in readable)

        self.assertTrue(wait_for(knock_until_her_own_are_shed, timeout=180), console(self.workdir))
        # user1's desk client was never shed: it still gets its answers.
        self.assertEqual(self.ask(desk, 'get_meta pool="nope" func="pbx_id"'), NO_POOL)
        # The console names whose connections were refused: hers, an
        # account's, not strangers'.
        refused = [line for line in console(self.workdir).splitlines() if "refused for descriptors" in line]
        self.assertTrue([line for line in refused if "accounts refused" in line], "\n".join(refused))
        self.assertFalse([line for line in refused if "strangers refused" in line], "\n".join(refused))


# Beside user1, admin2: a second account with an administrator's rights.
ADMIN2_PW = "Second-Admin-Pw5"
WITH_ADMIN2 = ('</user>\n  <user><name>admin2</name><password>%s</password><right name="admin">1</right></user>'
               '\n  <user><name>user1</name><password>%s</password>' % (ADMIN2_PW, USER1_PW))
ADMIN2_SOURCE = "127.0.9.101"
FILL_ADDRESSES = ["127.0.10.%d" % n for n in range(1, 13)]
HALF_HEADER = b"GET / HTTP/1.1\r\nHo"


class Knocks:
    """Connections from one address, each kept open until the server
    answers it (shed, refused or timed out)."""

    def __init__(self, port, source, payload=b""):
        self.port, self.source, self.payload = port, source, payload
        self.open = []
        self.want = 0  # the strangers' connections put back up to

    def fill(self):
        while len(self.open) < self.want:
            self.knock()

    def knock(self):
        self.open.append(connect(self.port, self.source, self.payload))

    def drop_ended(self):
        """Closes those the server answered: it sends nothing but a refusal
        ("busy") before it ends one."""
        poll = select.poll()
        for s in self.open:
            poll.register(s, select.POLLIN)
        answered = {fd for fd, _ in poll.poll(0)}
        for s in [s for s in self.open if s.fileno() in answered]:
            s.close()
            self.open.remove(s)

    def close(self):
        for s in self.open:
            s.close()


# Knocks from each knocking address a round.
KNOCKS = 5


class LoggedInDeskTest(DeskUnderLimit, ProcessTestCase):
    """Under a limit of 256: strangers fill every number below the reserve,
    then strangers at user1's address knock at the control port, and
    strangers at the administrator's address and at admin2's (without
    their passwords) fill the reserve and knock on, while the strangers'
    connections shed for them are put back.  Their refusals shed
    connections without a log-in, never user1's logged-in desk client."""
    users = WITH_ADMIN2

    def control_login(self, source, user, password):
        return again_while_busy(lambda: test_login_under_load.LoginUnderLoadTest.control_login(
            self, source, password, user), lambda line: line == BUSY)

    def test_nobody_without_a_log_in_sheds_a_logged_in_desk_client(self):
        # Each administrator logged in from his address before.
        self.assertTrue(self.control_login(ADMIN_SOURCE, "admin", ADMIN_PW).startswith("ok "))
        self.assertTrue(self.control_login(ADMIN2_SOURCE, "admin2", ADMIN2_PW).startswith("ok "))
        self.desk_client()[0].close()
        desk = self.desk_client()
        self.assertEqual(self.ask(desk, 'get_meta pool="nope" func="pbx_id"'), NO_POOL)
        strangers = [Knocks(self.port, source, HALF_HEADER) for source in FILL_ADDRESSES]
        knockers = [Knocks(self.base + 81, DESK_SOURCE), Knocks(self.port, ADMIN_SOURCE, HALF_HEADER),
                    Knocks(self.port, ADMIN2_SOURCE, HALF_HEADER)]
        self.addCleanup(lambda: [k.close() for k in strangers + knockers])

        def fill_until_refused():
            for k in strangers:
                k.knock()
            return "strangers refused for descriptors" in console(self.workdir)

        self.assertTrue(wait_for(fill_until_refused, timeout=120, step=0), console(self.workdir))
        for k in strangers:
            k.drop_ended()
            k.want = len(k.open)

        def round_until(shed):
            """Knocks a round, putting back the strangers' connections
            ended; whether every one of those given is shed."""
            for k in strangers + knockers:
                k.drop_ended()
            for k in strangers:
                k.fill()
            for k in knockers:
                for _ in range(KNOCKS):
                    k.knock()
            return all(s.fileno() < 0 for s in shed)

        # Until the strangers held at first are all shed (once held long),
        # and those put back meanwhile too: in between, refusals find no
        # stranger held long, and shed what else they may.
        for _ in range(2):
            generation = [s for k in strangers for s in k.open]
            self.assertTrue(wait_for(lambda: round_until(generation), timeout=300), console(self.workdir))
        told = console(self.workdir)
        # user1's desk client still answers.
        self.assertEqual(self.ask(desk, 'get_meta pool="nope" func="pbx_id"'), NO_POOL, told)
        self.assertNotIn("user1's, logged in", told)


if __name__ == "__main__":
    main()

"""Answers of the LDAP directory, the control port and the SQL query server
to clients that stop reading: a client that asks for a large answer with a
small receive buffer and never reads is closed once it took no byte for the
service's time-out (shortened here), and the server's descriptors come
back; a client that keeps reading, for a long while slower than one of the
server's writes could go out within the time-out, gets the whole answer."""

import os
import socket
import sqlite3
import time

from httptools import server_end
from jxharness import ProcessTestCase, again_while_busy, binary, main
from mediatools import wait_for
from test_control import CONFIG as CONTROL_CONFIG
from test_control import PASSWORD as CONTROL_PW
from test_control import SETTINGS as CONTROL_SETTINGS
from test_control import Client
from test_ldap import ADMIN_PW as LDAP_ADMIN_PW
from test_ldap import CONFIG as LDAP_CONFIG
from test_ldap import SETTINGS as LDAP_SETTINGS
from test_ldap import users_xml
from test_sqlitesrv import ADMIN_PW as SQL_ADMIN_PW
from test_sqlitesrv import USER_PW as SQL_USER_PW
from test_sqlitesrv import Conn, frame, login, query

# The services' time-out in these tests, in seconds.
SPAN = 3
# An answer no socket buffer holds.
LARGE = 4 << 20
# The steady reader waits a moment (the server's buffers fill), then takes
# this many bytes after each pause, far shorter than SPAN, for SLOW_FOR
# seconds: slower than a write of 64 KiB could go out within SPAN.  Then it
# takes the rest at once.
FIRST_PAUSE = 1.0
STEP_BYTES = 2048
STEP_PAUSE = 0.2
SLOW_FOR = 4 * SPAN


def small_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(60)
    s.connect(("127.0.0.1", port))
    return s


def read_steadily(s, done):
    """Reads as the steady reader does until done(bytes) holds or the server
    ends the connection; what was read."""
    time.sleep(FIRST_PAUSE)
    slow_until = time.monotonic() + SLOW_FOR
    data = b""
    while not done(data):
        slow = time.monotonic() < slow_until
        try:
            chunk = s.recv(STEP_BYTES if slow else 1 << 20)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
        if slow:
            time.sleep(STEP_PAUSE)
    return data


def ended(s):
    """Whether the server ended the connection (after any bytes)."""
    s.settimeout(60)
    try:
        while s.recv(1 << 20):
            pass
    except ConnectionResetError:
        pass
    except socket.timeout:
        return False
    return True


class DeadlineChecks:
    """What every service must do; each case provides proc, log_name,
    ask() -> (a socket with a small receive buffer that asked for an answer
    of LARGE bytes, done(bytes read) predicate) and assert_still_serving()."""

    def test_a_client_that_never_reads_is_closed(self):
        s, _ = self.ask()
        self.addCleanup(s.close)
        # Closed once it took no byte for the time-out: the server resets
        # the connection, which the client sees without reading (a read
        # would be the progress that keeps it open; the socket count alone
        # can drop early when another connection of the set-up ends).
        self.assertTrue(wait_for(lambda: s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0,
                                 timeout=120, step=0.2))
        # What the server held for it is gone.
        self.assertTrue(wait_for(lambda: server_end(self.proc.pid, self.port, s) is None, timeout=120))
        self.assertTrue(ended(s))
        self.assert_still_serving()
        self.assertNotIn("not accepted", self.output(self.log_name))

    def test_a_client_that_reads_steadily_gets_the_whole_answer(self):
        s, done = self.ask()
        self.addCleanup(s.close)
        data = read_steadily(s, done)
        self.assertTrue(done(data), len(data))
        self.assert_still_serving()
        self.assertNotIn("not accepted", self.output(self.log_name))


# ------------------------------------------------------------------- LDAP

def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + content


def ldap_message(msgid, op):
    return tlv(0x30, tlv(0x02, bytes([msgid])) + op)


def ldap_messages(data):
    """The operation tags of the whole messages in data."""
    ops = []
    at = 0
    while at + 2 <= len(data):
        first = data[at + 1]
        if first < 0x80:
            head, length = 2, first
        else:
            k = first & 0x7F
            if at + 2 + k > len(data):
                break
            head, length = 2 + k, int.from_bytes(data[at + 2:at + 2 + k], "big")
        if at + head + length > len(data):
            break
        inner = data[at + head:at + head + length]
        ops.append(inner[2 + inner[1]])  # after the message id
        at += head + length
    return ops


# Contacts of about 4 KiB each, a few of them named "Few".
COMPANY = "c" * 4000
FEW = 16
MANY = LARGE // 4096


class LdapDeadlineTest(DeadlineChecks, ProcessTestCase):
    log_name = "jxsock"

    def setUp(self):
        super().setUp()
        for sub in ("var", "webpages", "files", "dbf"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(LDAP_CONFIG + '[test]\n    ldap-idle = "%d"\n' % SPAN)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(LDAP_SETTINGS % os.path.join(self.workdir, "dbf") + '[ldap]\n    sizelimit = "0"\n')
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write(users_xml(False))
        os.chmod(os.path.join(self.workdir, "var", "users.xml"), 0o600)
        self.base = self.port_base()
        self.port = self.base + 389
        # The server makes contact.db at its first start; the contacts go in then.
        self.stop(self.start_server("jxsock-first"))
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        con.executemany("INSERT INTO contact (name, firstname, company, owner, permissions) VALUES (?,?,?,'admin',1)",
                        [("Big%05d" % i, "Few" if i < FEW else "Many", COMPANY) for i in range(MANY)])
        con.commit()
        con.close()
        self.proc = self.start_server("jxsock")

    def start_server(self, name):
        proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name=name)
        self.wait_listening(self.port, proc=proc)
        return proc

    def bound(self, rcvbuf_small=True):
        def attempt():
            s = small_socket(self.port) if rcvbuf_small else socket.create_connection(("127.0.0.1", self.port))
            s.settimeout(60)
            bind = tlv(0x60, tlv(0x02, b"\x03") + tlv(0x04, b"uid=admin,dc=contact") + tlv(0x80, LDAP_ADMIN_PW.encode()))
            s.sendall(ldap_message(1, bind))
            answer = s.recv(4096)
            if b"busy" in answer:
                s.close()
            return s, answer
        s, answer = again_while_busy(attempt, lambda a: b"busy" in a[1])
        self.assertEqual(ldap_messages(answer), [0x61], answer)
        self.assertIn(b"\x0a\x01\x00", answer)  # success
        return s

    def search(self, s, given_name):
        filt = tlv(0xA3, tlv(0x04, b"givenName") + tlv(0x04, given_name))
        body = (tlv(0x04, b"dc=contact") + tlv(0x0A, b"\x02") + tlv(0x0A, b"\x00") + tlv(0x02, b"\x00") +
                tlv(0x02, b"\x00") + tlv(0x01, b"\x00") + filt + tlv(0x30, tlv(0x04, b"o")))
        s.sendall(ldap_message(2, tlv(0x63, body)))

    def ask(self):
        s = self.bound()
        self.search(s, b"Many")
        def done(data):
            ops = ldap_messages(data)
            return ops[-1:] == [0x65] and ops.count(0x64) == MANY - FEW
        return s, done

    def assert_still_serving(self):
        s = self.bound(rcvbuf_small=False)
        self.addCleanup(s.close)
        self.search(s, b"Few")
        data = b""
        while ldap_messages(data)[-1:] != [0x65]:
            chunk = s.recv(1 << 20)
            self.assertTrue(chunk)
            data += chunk
        self.assertEqual(ldap_messages(data).count(0x64), FEW)


# ------------------------------------------------------------ control port

VALUE = "v" * 990
ANSWER_LINE = ('inf value="%s" \n' % VALUE).encode()


class ControlDeadlineTest(DeadlineChecks, ProcessTestCase):
    log_name = "jxsock"

    def setUp(self):
        super().setUp()
        # A client that stops reading with its read pending is also closed by
        # an idle time-out; without one (the default) only the write's
        # deadline, then 30 s, ends it.
        idle = 0 if "never_reads" in self._testMethodName else SPAN
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONTROL_CONFIG + '[control]\n    idle-timeout = "%d"\n' % idle)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(CONTROL_SETTINGS)
        self.base = self.port_base()
        self.port = self.base + 81  # the control port
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name="jxsock")
        self.wait_listening(self.port, proc=self.proc)
        c = self.client()
        self.assertEqual(c.ask('set key="k" subkey="s" value="%s"' % VALUE), "ok")
        c.close()

    def client(self, rcvbuf=None):
        c, reply = Client.logged_in(self.base + 81, "stoadmin:" + CONTROL_PW, rcvbuf=rcvbuf)
        self.assertTrue(reply.startswith("ok "), reply)
        return c

    def ask(self):
        c = self.client(rcvbuf=4096)
        count = LARGE // len(ANSWER_LINE)
        try:
            c.sock.sendall(b'get key="k" subkey="s"\n' * count)
        except OSError:
            pass  # closed while its requests were still going in
        total = count * len(ANSWER_LINE)
        return c.sock, lambda data: len(data) >= total and data == ANSWER_LINE * count

    def assert_still_serving(self):
        c = self.client()
        self.addCleanup(c.close)
        self.assertEqual(c.ask('get key="k" subkey="s"').encode() + b"\n", ANSWER_LINE)


# -------------------------------------------------------- SQL query server

class SqlDeadlineTest(DeadlineChecks, ProcessTestCase):
    # The host runs the server's defaults: its time-out is the log-in
    # time-out, 10 seconds.
    log_name = "host"

    def setUp(self):
        super().setUp()
        self.db = os.path.join(self.workdir, "demo.db")
        sqlite3.connect(self.db).close()
        self.base = self.port_base((88,))
        self.port = self.base + 88
        self.proc = self.start([self.binary("tests/e2e/hosts/sqlitesrv_host"), "-b", str(self.base), "-f", self.db,
                                "-a", SQL_ADMIN_PW, "-u", SQL_USER_PW], name="host")
        self.wait_listening(self.port, proc=self.proc)

    def logged_in(self, sock_maker):
        def attempt():
            conn = Conn(self.port)
            conn.sock.close()
            conn.sock = sock_maker()
            conn.send(login("admin", SQL_ADMIN_PW) + query("select 1 as n"))
            return conn, conn.result()
        conn, answer = again_while_busy(attempt, lambda a: a[1][:1] == [("e", "server busy")])
        self.assertEqual(answer, [("h", ["n"]), ("r", ["1"]), ("s", None)])
        return conn

    def ask(self):
        conn = self.logged_in(lambda: small_socket(self.port))
        rows = LARGE // 1000
        conn.send(query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %d) "
                        "SELECT x, hex(zeroblob(496)) AS pad FROM c" % rows))
        last_row = frame(b"r", bytes([2]) + b"%d\0" % rows + b"00" * 496 + b"\0")
        return conn.sock, lambda data: data.endswith(last_row + frame(b"s"))

    def assert_still_serving(self):
        conn = self.logged_in(lambda: socket.create_connection(("127.0.0.1", self.port), timeout=60))
        self.addCleanup(conn.close)


if __name__ == "__main__":
    main()

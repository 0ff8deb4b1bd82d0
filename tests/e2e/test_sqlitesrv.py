"""The SQL query server: framed queries on 127.0.0.1:BASE+88 against the
sqlite3 shell's answer for the same file, login, framing and refusals."""

import crypt
import os
import select
import socket
import sqlite3
import struct
import subprocess
import time
import unittest

from jxharness import BUSY_REPLY, ProcessTestCase, again_while_busy, listening_ports, main
from mediatools import wait_for

ADMIN_PW = "admin-secret"
USER_PW = "user-secret"
SLOW_PW = "slow-secret"
# An administrator whose hash has many rounds: one check takes a while.
USERS = """<?xml version="1.0"?>
<users>
  <user><name>slow</name><password_hash>%s</password_hash><right name="admin">1</right></user>
</users>
""" % crypt.crypt(SLOW_PW, "$6$rounds=1500000$sqlslow$")


def frame(kind, payload=b""):
    body = kind + payload
    return struct.pack(">I", len(body)) + body


def login(user, password):
    return frame(b"l", user.encode() + b"\0" + password.encode() + b"\0")


def query(sql):
    return frame(b"q", sql.encode() + b"\0")


class Conn:
    def __init__(self, port):
        # Generous: a log-in's answer waits for a worker's hash, which a busy
        # machine can hold back long; closed() only waits this long on failure.
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def frame(self):
        while len(self.buf) < 4:
            self._fill()
        (length,) = struct.unpack(">I", self.buf[:4])
        while len(self.buf) < 4 + length:
            self._fill()
        body, self.buf = self.buf[4:4 + length], self.buf[4 + length:]
        return body[:1].decode(), body[1:]

    def result(self):
        """Frames up to and including "s": [(type, texts or text)]."""
        out = []
        while True:
            kind, payload = self.frame()
            if kind in "hr":
                texts = payload[1:].split(b"\0")[:-1]
                self.check(payload[0] >= len(texts), payload)  # texts past the limit are left out
                out.append((kind, [t.decode() for t in texts]))
            elif kind == "e":
                out.append((kind, payload.decode()))
            else:
                out.append((kind, None))
            if kind == "s":
                return out

    def check(self, ok, what):
        if not ok:
            raise AssertionError(what)

    def closed(self):
        """True when the server closed the connection (after any frames)."""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return True
                self.buf += data
        except ConnectionResetError:  # closed with the client's unread bytes
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def shell_rows(path, sql):
    """Header and rows as the sqlite3 shell prints them (NULL as empty)."""
    out = subprocess.run(["sqlite3", "-batch", "-header", "-separator", "\x1f", "-newline", "\x1e", path, sql],
                         capture_output=True, text=True, check=True).stdout
    lines = [line for line in out.split("\x1e") if line != ""]
    return [line.split("\x1f") for line in lines]


class SqliteServerTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.db = os.path.join(self.workdir, "demo.db")
        con = sqlite3.connect(self.db)
        con.executescript(
            "CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT UNIQUE, note TEXT);"
            "INSERT INTO person (name, note) VALUES ('Ann', 'first'), ('O''Brien <b>x</b>', NULL),"
            " ('Zoe', 'third');")
        con.commit()
        con.close()
        users = os.path.join(self.workdir, "more_users.xml")
        with open(users, "w") as f:
            f.write(USERS)
        self.base = self.port_base((88,))
        self.port = self.base + 88
        self.host = self.start([self.binary("tests/e2e/hosts/sqlitesrv_host"), "-b", str(self.base), "-f", self.db,
                                "-a", ADMIN_PW, "-u", USER_PW, "-U", users, "-Q"], name="host")
        self.wait_listening(self.port, proc=self.host)

    def connect(self):
        conn = Conn(self.port)
        self.addCleanup(conn.close)
        return conn

    def logged_in(self, first, user="admin", password=ADMIN_PW):
        """A connection that sent the log-in and the first frames with it:
        on a new connection again while the server answers that it is busy
        (it closes the connection then), as a client does.  The answer to
        the first frames is left to be read."""
        def attempt():
            conn = self.connect()
            conn.send(login(user, password) + first)
            kind, payload = conn.frame()
            # Put back for the caller.
            conn.buf = struct.pack(">I", 1 + len(payload)) + kind.encode() + payload + conn.buf
            return conn, (kind, payload)
        return again_while_busy(attempt, lambda answer: answer[1] == ("e", BUSY_REPLY.encode()))[0]

    def test_listens_on_loopback_only(self):
        ports = [addr for addr, port in listening_ports(self.host.pid) if port == self.port]
        self.assertEqual(ports, ["127.0.0.1"])

    def test_login_is_required(self):
        for first in (query("select * from person"), login("admin", "wrong"), login("user", USER_PW),
                      frame(b"l", b"admin")):
            conn = self.connect()
            conn.send(first + query("select * from person"))
            kind, text = conn.frame()
            self.assertEqual((kind, text), ("e", b"authentification failed"))
            self.assertTrue(conn.closed(), first)
            self.assertEqual(conn.buf, b"")

    def test_wrong_passwords_are_logged_and_delayed(self):
        # The third failure in a row from an address waits half a second,
        # then each twice as long (the throttle's own tests hold the
        # figures).  What the server counted is in its log; that a refusal
        # is held is shown by order, not by a time: the client's clock
        # starts before the server's delay does.  Once the server has
        # logged the fifth failure, a connection logged in before the
        # failures is served while that refusal (two seconds) waits.
        line = 'sqlitesrv: login failed: user "admin" from 127.0.0.1 (%d in a row)'
        conn = self.logged_in(query("select 1 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["1"]), ("s", None)])
        for i in range(4):
            refused = self.connect()
            refused.send(login("admin", "guess-%d" % i))
            self.assertEqual(refused.frame(), ("e", b"authentification failed"))
            self.assertTrue(refused.closed())
        held = self.connect()
        held.send(login("admin", "guess-4"))
        self.assertTrue(wait_for(lambda: line % 5 in self.output("host")), line % 5)
        conn.send(query("select 2 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["2"]), ("s", None)])
        pending, _, _ = select.select([held.sock], [], [], 0)
        self.assertFalse(pending, "the refusal was not held")
        self.assertEqual(held.frame(), ("e", b"authentification failed"))
        self.assertTrue(held.closed())
        # The right password still gets in.
        conn = self.logged_in(query("select 1 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["1"]), ("s", None)])
        for count in range(1, 6):
            self.assertIn(line % count, self.output("host"))
        for i in range(5):
            self.assertNotIn("guess-%d" % i, self.output("host"))

    def test_a_slow_hash_holds_no_other_connection(self):
        conn = self.logged_in(query("select 1 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["1"]), ("s", None)])
        slow = self.connect()
        slow.send(login("slow", SLOW_PW) + query("select 2 as n"))
        conn.send(query("select 3 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["3"]), ("s", None)])
        # The other connection's answer came while the check was still out:
        # had the event thread hashed, this one would have come first.
        pending, _, _ = select.select([slow.sock], [], [], 0)
        self.assertFalse(pending, "the query was answered after the password was checked")
        self.assertEqual(slow.result(), [("h", ["n"]), ("r", ["2"]), ("s", None)])

    def test_checks_beyond_the_address_share_are_answered_busy(self):
        # One address's checks wait their turn, a few at most: the others
        # are not checked (nor counted) and told so at once, long before
        # the first check's slow hash is done.
        conns = []
        for i in range(10):
            conns.append(self.connect())
            conns[-1].send(login("slow", "wrong-%d" % i))
        answered = {}
        while b"authentification failed" not in answered.values():
            ready, _, _ = select.select([c.sock for c in conns if c not in answered], [], [], 60)
            self.assertTrue(ready, answered)
            for conn in conns:
                if conn.sock in ready:
                    kind, text = conn.frame()
                    self.assertEqual(kind, "e")
                    answered[conn] = text
                    self.assertTrue(conn.closed())
        self.assertIn(b"server busy", answered.values())
        self.assertEqual(set(answered.values()), {b"server busy", b"authentification failed"})
        line = 'sqlitesrv: login failed: user "slow" from 127.0.0.1 (1 in a row)'
        self.assertTrue(wait_for(lambda: line in self.output("host")), line)

    def test_results_match_the_shell(self):
        conn = self.logged_in(query("select 1 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["1"]), ("s", None)])
        for sql in ("select * from person order by id", "select name, note, id*2 as twice from person order by name",
                    "select count(*) as n from person"):
            conn.send(query(sql))
            got = conn.result()
            kinds = [k for k, _ in got]
            self.assertEqual(kinds, ["h"] + ["r"] * (len(got) - 2) + ["s"], got)
            self.assertEqual([texts for _, texts in got[:-1]], shell_rows(self.db, sql), sql)
        conn.send(query("select 1 where 0"))
        self.assertEqual(conn.result(), [("s", None)])

    def test_errors_and_refused_files(self):
        conn = self.logged_in(query("select 1 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["1"]), ("s", None)])
        outside = os.path.join(self.workdir, "outside.db")
        cases = [
            ("select nope from person", "no such column: nope"),
            ("ATTACH '%s' AS x" % outside, "authoriz"),
            ("DETACH main", "authoriz"),
            ("VACUUM INTO '%s'" % outside, "authoriz"),
            ("INSERT INTO person (name) VALUES ('Ann')", "UNIQUE constraint failed: person.name"),
        ]
        for sql, message in cases:
            conn.send(query(sql))
            got = conn.result()
            self.assertEqual(got[-1], ("s", None), sql)
            self.assertIn(message, got[-2][1], sql)
            self.assertEqual(got[-2][0], "e", sql)
        self.assertFalse(os.path.exists(outside))
        # Other frame types are ignored; the connection goes on.
        conn.send(frame(b"x", b"junk") + query("select count(*) from person"))
        self.assertEqual(conn.result(), [("h", ["count(*)"]), ("r", ["3"]), ("s", None)])

    def test_split_and_joined_frames(self):
        conn = self.connect()
        data = login("admin", ADMIN_PW) + query("select name from person where id=1")
        for byte in data:  # one byte a write
            conn.send(bytes([byte]))
            time.sleep(0.002)
        self.assertEqual(conn.result(), [("h", ["name"]), ("r", ["Ann"]), ("s", None)])
        conn.send(query("select id from person where id=2") + query("select note from person where id=2"))
        self.assertEqual(conn.result(), [("h", ["id"]), ("r", ["2"]), ("s", None)])
        self.assertEqual(conn.result(), [("h", ["note"]), ("r", [""]), ("s", None)])
        # A frame of the largest size is taken.
        sql = "select '" + "x" * 1900 + "' as v"
        conn.send(query(sql.ljust(2041)))
        got = conn.result()
        self.assertEqual(got[1], ("r", ["x" * 1900]))

    def test_many_queries_in_one_write(self):
        conn = self.logged_in(b"".join(query("select %d as n" % i) for i in range(300)))
        for i in range(300):
            self.assertEqual(conn.result(), [("h", ["n"]), ("r", [str(i)]), ("s", None)])

    def test_oversized_frame_is_refused(self):
        conn = self.logged_in(query("select 1 as n"))
        self.assertEqual(conn.result(), [("h", ["n"]), ("r", ["1"]), ("s", None)])
        conn.send(struct.pack(">I", 2044) + b"q" + b"x" * 2043)
        self.assertEqual(conn.frame(), ("e", b"frame too long"))
        self.assertTrue(conn.closed())
        # The server goes on serving others.
        other = self.logged_in(query("select 7 as n"))
        self.assertEqual(other.result(), [("h", ["n"]), ("r", ["7"]), ("s", None)])

    def test_long_values_are_cut(self):
        conn = self.logged_in(query("select printf('%.3000c', 'y') as a, 'b' as b"))
        got = conn.result()
        self.assertEqual(got[0], ("h", ["a", "b"]))
        kind, payload = got[1]
        self.assertEqual(kind, "r")
        self.assertEqual(payload, ["y" * 2040])  # count byte + 2040 + terminator = 2042; "b" left out

    def test_log_shows_queries_but_not_passwords(self):
        conn = self.logged_in(query("select 'logged' as v"))
        conn.result()
        deadline = time.time() + 5
        while "sqlitesrv: select 'logged' as v" not in self.output("host") and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn("sqlitesrv: select 'logged' as v", self.output("host"))
        self.assertNotIn(ADMIN_PW, self.output("host"))


if __name__ == "__main__":
    main()

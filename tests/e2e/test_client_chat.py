"""Chat and file transfer between desktop clients (client_host chat) through
a real jxsock: messages to everybody and to one user, text that must arrive
unchanged and show as plain text with its one link opened through the
browser script, characters beyond Latin-1 in texts and file names, files
carried block by block and checked by hash, refusals and time-outs, aborts
that leave no partial file, hostile names and blocks from a third client,
a sender that dies mid-way, and desks that chat on after the server was
killed and started again."""

import base64
import hashlib
import json
import os
import stat
import subprocess
import time

import jxharness
import test_cti
from mediatools import wait_for

ALICE_PW = "Chat-Alice-Pw1"
BOB_PW = "Chat-Bob-Pw2"
CAROL_PW = "Chat-Carol-Pw3"

BROWSER = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > browser.args.tmp && mv browser.args.tmp browser.args
"""


def user(name, pw, ext):
    return ('  <user><name>%s</name><password>%s</password><right name="phone">#%s#</right>'
            '<right name="chat">1</right></user>\n' % (name, pw, ext))


class ClientChatTest(test_cti.CtiFixture):
    users = ('<?xml version="1.0"?>\n<users>\n  <user><name>admin</name><password>%s</password>'
             '<right name="admin">1</right></user>\n' % test_cti.ADMIN_PW + user("alice", ALICE_PW, 11) +
             user("bob", BOB_PW, 12) + user("carol", CAROL_PW, 13) + "</users>\n")

    def host(self, name, pw, check_ms=None):
        home = os.path.join(self.workdir, name)
        os.makedirs(home, exist_ok=True)
        script = os.path.join(home, "browser.sh")
        with open(script, "w") as f:
            f.write(BROWSER)
        os.chmod(script, stat.S_IRWXU)
        proc = self.start([self.binary("tests/e2e/hosts/client_host"), "chat", "127.0.0.1", str(self.base + 81),
                           name, pw] + ([str(check_ms)] if check_ms else []), cwd=home, name=name,
                          stdin=subprocess.PIPE,
                          env={"QT_LOGGING_RULES": "*.debug=false", "HOME": home})
        proc.home = home
        proc.log = name
        self.wait_event(name, "ready", proc=proc, timeout=60)
        return proc

    def send(self, proc, line):
        proc.stdin.write((line + "\n").encode())
        proc.stdin.flush()

    def wait(self, proc, predicate, since=0, timeout=30):
        found = []

        def check():
            for e in self.events(proc.log)[since:]:
                if predicate(e):
                    found.append(e)
                    return True
            return False

        self.assertTrue(wait_for(check, timeout=timeout), self.output(proc.log)[-3000:])
        return found[0]

    def mark(self, proc):
        return len(self.events(proc.log))

    def of(self, proc, kind, since=0):
        return [e for e in self.events(proc.log)[since:] if e["event"] == kind]

    def transfers(self, proc):
        since = self.mark(proc)
        self.send(proc, "transfers")
        return self.wait(proc, lambda e: e["event"] == "transfers", since)["count"]

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path

    def raw(self, prefix, name, pw):
        return self.client(prefix + name, pw)

    def routed(self, client, predicate, timeout=20):
        deadline = time.time() + timeout
        client.sock.settimeout(timeout)
        while time.time() < deadline:
            line = client.line()
            if line.startswith("||@") and predicate(line):
                return line
        self.fail("no routed line")

    def test_chat_between_two_clients(self):
        alice = self.host("alice", ALICE_PW)
        bob = self.host("bob", BOB_PW)
        a0, b0 = self.mark(alice), self.mark(bob)

        self.send(alice, "say * " + json.dumps("hello all"))
        for proc, since in ((alice, a0), (bob, b0)):
            e = self.wait(proc, lambda e: e["event"] == "incoming" and e["text"] == "hello all", since)
            self.assertEqual((e["sender"], e["receiver"]), ("alice", "*"))

        # A private message reaches only bob; alice sees it at once with a null sender.
        a1, b1 = self.mark(alice), self.mark(bob)
        hard = 'quote " back \\ slash\nnext line'
        self.send(alice, "say bob " + json.dumps(hard))
        e = self.wait(bob, lambda e: e["event"] == "incoming" and e["receiver"] == "bob", b1)
        self.assertEqual((e["sender"], e["senderNull"], e["text"]), ("alice", False, hard))
        mine = self.wait(alice, lambda e: e["event"] == "incoming", a1)
        self.assertEqual((mine["senderNull"], mine["receiver"], mine["text"]), (True, "bob", hard))
        time.sleep(0.5)
        self.assertEqual(len(self.of(alice, "incoming", a1)), 1)

        # Markup shows literally; one link, handed to the browser script as is.
        text = "<b>x</b><img src=file:///etc/passwd> www.example.com"
        b2 = self.mark(bob)
        self.send(alice, "say bob " + json.dumps(text))
        self.wait(bob, lambda e: e["event"] == "incoming" and e["text"] == text, b2)
        self.send(bob, "view")
        view = self.wait(bob, lambda e: e["event"] == "view", b2)
        self.assertTrue(view["plain"].endswith("alice (whisper): " + text), view)
        self.assertEqual(view["anchors"], ["www.example.com"])
        self.send(bob, "click 0")
        args = os.path.join(bob.home, "browser.args")
        self.assertTrue(wait_for(lambda: os.path.exists(args), timeout=10))
        with open(args) as f:
            self.assertEqual(f.read().splitlines(), ["http://www.example.com", "k"])

    def room(self, proc):
        since = self.mark(proc)
        self.send(proc, "room")
        return self.wait(proc, lambda e: e["event"] == "room", since)

    def room_ready(self, proc, other):
        """Whether the room shows the other user online, "*" in hand and
        Send enabled."""
        room = self.room(proc)
        return room["send"] and room["current"] == "*" and {"name": other, "online": True} in room["rows"]

    def test_chat_after_server_restarts(self):
        """The server killed and started again, twice, under two chatting
        desks: each desk logs in again by itself, its room comes back with
        the other online and Send enabled, and what the user types and sends
        arrives."""
        alice = self.host("alice", ALICE_PW, check_ms=500)
        bob = self.host("bob", BOB_PW, check_ms=500)
        for round_ in (1, 2):
            self.server.kill()
            self.server.wait()
            self.start_server("jxsock-%d" % round_)
            for proc, other in ((alice, "bob"), (bob, "alice")):
                self.assertTrue(wait_for(lambda: self.room_ready(proc, other), timeout=120),
                                "%s\n%s" % (self.room(proc), self.diagnostics()))
            # Sent at once by the room; it arrives once bob's chat connection
            # is in again, so the user sends again until it has.
            b0 = self.mark(bob)
            texts = []

            def arrived():
                texts.append("after restart %d, try %d" % (round_, len(texts) + 1))
                since = self.mark(alice)
                self.send(alice, "type " + json.dumps(texts[-1]))
                self.assertEqual(self.wait(alice, lambda e: e["event"] == "typed", since)["left"], "")
                return wait_for(lambda: any(e["text"] in texts for e in self.of(bob, "incoming", b0)), timeout=2)
            self.assertTrue(wait_for(arrived, timeout=120), self.output("bob")[-3000:])
            e = next(e for e in self.of(bob, "incoming", b0) if e["text"] in texts)
            self.assertEqual((e["sender"], e["receiver"]), ("alice", "*"))

    def test_every_character_arrives(self):
        alice = self.host("alice", ALICE_PW)
        bob = self.host("bob", BOB_PW)
        watcher = self.raw("cti", "carol", CAROL_PW)
        text = "Gr\u00fc\u00dfe \u20ac 5 \u041f\u0440\u0438\u0432\u0435\u0442"
        for target in ("*", "bob"):
            b0 = self.mark(bob)
            self.send(alice, "say %s %s" % (target, json.dumps(text)))
            e = self.wait(bob, lambda e: e["event"] == "incoming" and e["receiver"] == target, b0)
            self.assertEqual((e["sender"], e["text"]), ("alice", text))
        # The server relays the bytes unchanged: UTF-8 after the target.
        line = self.routed(watcher, lambda l: "chat" in l).encode("latin-1")
        self.assertEqual(line, b'||@alice|*|chat message="' + text.encode() + b'"')

        # A line of an older client, in Latin-1, still reads.
        b1 = self.mark(bob)
        self.raw("dis", "carol", CAROL_PW).sock.sendall(b'*|chat message="Gr\xfc\xdfe"\n')
        e = self.wait(bob, lambda e: e["event"] == "incoming" and e["sender"] == "carol", b1)
        self.assertEqual(e["text"], "Gr\u00fc\u00dfe")

        # An offered file's name arrives whole and names the saved file.
        inbox = os.path.join(self.workdir, "inbox")
        os.makedirs(inbox)
        name = text + ".txt"
        offer = self.offer(alice, bob, self.write(os.path.join(alice.home, name), b"content"), "save " + inbox)
        self.assertEqual(os.path.basename(offer["file"]), name)
        target = os.path.join(inbox, name)
        self.assertTrue(wait_for(lambda: self.transfers(bob) == 0 and os.path.exists(target), timeout=60),
                        (os.listdir(inbox), self.output("bob")[-2000:]))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"content")

    def offer(self, alice, bob, path, policy):
        b0 = self.mark(bob)
        self.send(bob, "policy " + policy)
        self.send(alice, "offer bob " + path)
        return self.wait(bob, lambda e: e["event"] == "offer", b0)

    def test_file_transfers(self):
        alice = self.host("alice", ALICE_PW)
        bob = self.host("bob", BOB_PW)
        inbox = os.path.join(self.workdir, "inbox")
        os.makedirs(inbox)

        # 300 KB, accepted: equal hash, one "put" per 256 bytes.
        data = os.urandom(300 * 1024)
        source = self.write(os.path.join(alice.home, "big.bin"), data)
        a0 = self.mark(alice)
        offer = self.offer(alice, bob, source, "save " + inbox)
        self.assertEqual((offer["user"], offer["length"]), ("alice", str(len(data))))
        target = os.path.join(inbox, "big.bin")
        self.assertTrue(wait_for(lambda: self.transfers(bob) == 0 and os.path.exists(target), timeout=120),
                        self.output("bob")[-2000:])
        with open(target, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(data).hexdigest())
        self.assertEqual(len(self.of(alice, "put", a0)), (len(data) + 255) // 256)
        self.assertEqual(os.listdir(inbox), ["big.bin"])

        # Exactly 256 bytes: one put of 349 characters.
        a1 = self.mark(alice)
        self.offer(alice, bob, self.write(os.path.join(alice.home, "b256"), os.urandom(256)), "save " + inbox)
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(inbox, "b256")), timeout=30))
        self.wait(alice, lambda e: e["event"] == "put", a1)
        time.sleep(0.3)  # time for a second put, which must not come
        self.assertEqual([e["currentlength"] for e in self.of(alice, "put", a1)], ["349"])

        # A refusal reaches alice: which file, and that bob refused it.
        a2 = self.mark(alice)
        self.offer(alice, bob, source, "reject")
        notice = self.wait(alice, lambda e: e["event"] == "notice", a2)
        self.assertEqual((notice["title"], notice["text"], notice["info"]),
                         ("offer_refused_title", "big.bin", "bob offer_refused"))

        # Unanswered: refused after the (shortened) time-out; alice is told
        # that bob did not answer, and bob that the offer ran out.
        a3 = self.mark(alice)
        b3 = self.mark(bob)
        self.send(bob, "timeout 1500")
        self.offer(alice, bob, source, "none")
        notice = self.wait(alice, lambda e: e["event"] == "notice" and e["title"] == "offer_unanswered_title", a3, timeout=15)
        self.assertEqual((notice["text"], notice["info"]), ("big.bin", "bob offer_not_answered"))
        told = self.wait(bob, lambda e: e["event"] == "notice" and e["title"] == "offer_expired_title", b3, timeout=15)
        self.assertEqual((told["text"], told["info"]), ("big.bin", "offer_expired"))
        self.assertEqual(self.transfers(bob), 0)
        self.send(bob, "timeout 30000")

        # bob aborts mid-way: no partial file, an existing file unchanged.
        existing = self.write(os.path.join(inbox, "keep.bin"), b"old content")
        self.write(os.path.join(alice.home, "keep.bin"), os.urandom(200 * 1024))
        self.send(bob, "abortafter 20480")
        self.offer(alice, bob, os.path.join(alice.home, "keep.bin"), "save " + inbox)
        self.wait(bob, lambda e: e["event"] == "aborted", timeout=60)
        self.assertTrue(wait_for(lambda: self.transfers(alice) == 0, timeout=10))
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"old content")
        self.assertEqual(sorted(os.listdir(inbox)), ["b256", "big.bin", "keep.bin"])

        # carol's client: hostile names, a stranger's put and abort, an oversized block.
        dis = self.raw("dis", "carol", CAROL_PW)
        cti = self.raw("cti", "carol", CAROL_PW)
        self.send(bob, "policy save " + inbox)
        landed = {"../../.bashrc": ".bashrc", "a\\\\b": "b", "": "received_file"}
        for n, (name, expect) in enumerate(landed.items()):
            token = "carol%d" % n
            dis.send('@bob|file_trans token="%s" op="trans" offset="0" length="3" file="%s" ip="127.0.0.1" '
                     'user="bob"' % (token, name))
            get = self.routed(cti, lambda l: token in l and 'op="get"' in l)
            self.assertTrue(get.startswith("||@bob|"), get)
            if n == 0:
                # alice knows the token too: her put and abort change nothing.
                dis_alice = self.raw("dis", "alice", ALICE_PW)
                dis_alice.send('@bob|file_trans token="%s" op="put" data="eHl6\\n" currentlength="5" user="bob"'
                               % token)
                dis_alice.send('@bob|file_trans token="%s" op="abort" user="bob"' % token)
                time.sleep(0.5)
                self.assertEqual(self.transfers(bob), 1)
            dis.send('@bob|file_trans token="%s" op="put" data="YWJj\\n" currentlength="5" user="bob"' % token)
            path = os.path.join(inbox, expect)
            self.assertTrue(wait_for(lambda: os.path.exists(path), timeout=10), (name, os.listdir(inbox)))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"abc")
        self.assertFalse(os.path.exists(os.path.join(self.workdir, ".bashrc")))

        # A block longer than 256 bytes ends the transfer with the notice.
        b4 = self.mark(bob)
        dis.send('@bob|file_trans token="over" op="trans" offset="0" length="1000" file="over.bin" ip="127.0.0.1" '
                 'user="bob"')
        self.routed(cti, lambda l: "over" in l and 'op="get"' in l)
        block = base64.b64encode(b"z" * 300).decode()
        dis.send('@bob|file_trans token="over" op="put" data="%s" currentlength="%d" user="bob"'
                 % (block, len(block)))
        notice = self.wait(bob, lambda e: e["event"] == "notice", b4)
        self.assertEqual(notice["title"], "abort_file_transfer")
        self.routed(cti, lambda l: "over" in l and 'op="abort"' in l)
        self.assertFalse(os.path.exists(os.path.join(inbox, "over.bin")))
        self.assertEqual(self.transfers(bob), 0)

    def test_sender_dying_mid_way_gives_one_stall_notice(self):
        alice = self.host("alice", ALICE_PW)
        bob = self.host("bob", BOB_PW)
        inbox = os.path.join(self.workdir, "inbox")
        os.makedirs(inbox)
        self.send(bob, "watchdog 1000")
        source = self.write(os.path.join(alice.home, "slow.bin"), os.urandom(4 * 1024 * 1024))
        b0 = self.mark(bob)
        self.offer(alice, bob, source, "save " + inbox)
        self.wait(bob, lambda e: e["event"] == "step" and e["kb"] >= 8, b0, timeout=60)
        alice.kill()
        alice.wait()
        self.wait(bob, lambda e: e["event"] == "notice", b0, timeout=60)
        time.sleep(3)  # time for a second notice, which must not come
        notices = self.of(bob, "notice", b0)
        self.assertEqual([n["title"] for n in notices], ["abort_file_transfer"])
        self.assertEqual(notices[0]["text"], "slow.bin")
        self.assertTrue(wait_for(lambda: os.listdir(inbox) == []), os.listdir(inbox))


if __name__ == "__main__":
    jxharness.main()

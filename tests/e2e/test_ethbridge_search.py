"""The device-server search job against a UDP responder on port 30718 of a
loopback address of the test's own (never the LAN): jobs come in on the
control server's job service.  Replies enter ethbridge.ini with name,
address and data port; short, 0xF7 and 29-byte replies change nothing;
names are cleaned of quotes and control characters; a flood keeps the list
bounded and the server answering; cancel leaves the file as it was; no
"bc=" ends with error 10."""

import os
import socket
import struct
import threading
import time

from jxharness import ProcessTestCase, loopback_address, main
from mediatools import wait_for
from test_control import Client, attributes
from webapps import ADMIN_PW, JxsockWebMixin

SEARCH_PORT = 30718  # the device servers' own port, both ends


def search_addresses(base):
    """The server's and the responder's loopback addresses, derived from the
    test's port base: the search port is fixed, so another test (or another
    checkout's) searching at the same time must not share them."""
    return loopback_address(base, 73), loopback_address(base, 72)


def name_reply(name):
    data = bytearray(60)
    data[3] = 0xD6
    data[29:29 + len(name)] = name
    return bytes(data)


def settings_reply(port, length=30):
    data = bytearray(max(length, 26))
    data[3] = 0xF9
    data[24:26] = struct.pack("<H", port)
    return bytes(data[:length])


class Responder(threading.Thread):
    """Answers every query datagram with the replies of `answer(code)`."""

    def __init__(self, address, answer):
        super().__init__(daemon=True)
        self.answer = answer
        self.queries = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, SEARCH_PORT))
        self.sock.settimeout(0.2)
        self.running = True

    def run(self):
        while self.running:
            try:
                data, sender = self.sock.recvfrom(64)
            except socket.timeout:
                continue
            except OSError:
                return
            self.queries.append(data)
            for reply in self.answer(data[3] if len(data) > 3 else None):
                self.sock.sendto(reply, sender)

    def stop(self):
        self.running = False
        self.join(2)
        self.sock.close()


class EthbridgeSearchTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock()
        self.ini = os.path.join(self.workdir, "var", "ethbridge.ini")
        self.interface, self.responder = search_addresses(self.base)
        self.search = 'create num="1" job1="job_ethbridge_search 0 bc=%s/%s"' % (self.interface, self.responder)
        self.client, reply = Client.logged_in(self.base + 81, "jobadmin:" + ADMIN_PW)
        self.addCleanup(self.client.close)
        self.assertTrue(reply.startswith("ok "), reply)

    def respond(self, answer):
        responder = Responder(self.responder, answer)
        responder.start()
        self.addCleanup(responder.stop)
        return responder

    def run_job(self, line=None, timeout=30):
        reply = self.client.ask(line or self.search)
        self.assertTrue(reply.startswith("ok "), reply)
        nr = attributes(reply)["nr"]
        deadline = time.monotonic() + timeout
        while True:
            state = attributes(self.client.ask('progress nr="%s"' % nr))
            if state["state"] in ("4", "5") or time.monotonic() > deadline:
                return nr, state
            time.sleep(0.1)

    def read_ini(self):
        with open(self.ini) as f:
            return f.read()

    def entries(self):
        values = {}
        with open(self.ini) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key] = value.strip('"')
        return [(values.get("eb%d_name" % i), values.get("eb%d_ip" % i), values.get("eb%d_port" % i))
                for i in range(int(values["count"]))], values

    def test_replies_enter_the_list(self):
        def answer(code):
            if code == 0xF6:
                return [name_reply(b'Dev"ice\nOne'), b"\x00\x00", settings_reply(1, 29), b"\x00\x00\x00\xf7" + b"x" * 40]
            if code == 0xF8:
                return [settings_reply(10001)]
            return []
        responder = self.respond(answer)
        started = time.monotonic()
        _, state = self.run_job()
        self.assertEqual((state["state"], state["err_code"]), ("5", "0"), state)
        # The search listens its twenty half-second turns; a timer may fire a
        # hair before the test's clock says, never a turn early.
        self.assertGreaterEqual(time.monotonic() - started, 9.5)
        self.assertEqual(sorted(q[3] for q in responder.queries), [0xE6, 0xF6, 0xF8])
        self.assertTrue(all(q[:3] == b"\0\0\0" and len(q) == 4 for q in responder.queries))
        entries, _ = self.entries()
        self.assertEqual(entries, [("DeviceOne", self.responder, "10001")])
        self.assertEqual(os.stat(self.ini).st_mode & 0o777, 0o600)
        # A second search adds to what is known and reads the cleaned name back.
        _, state = self.run_job()
        self.assertEqual(self.entries()[0], entries)

    def test_flood_keeps_the_list_bounded(self):
        # 10,000 replies, each claiming its own name; one sender address, so
        # one entry, and the server keeps answering meanwhile.
        flood = [name_reply(b"flood%05d" % i) for i in range(10000)]
        self.respond(lambda code: flood if code == 0xF6 else [])
        nr, state = self.run_job()
        self.assertEqual((state["state"], state["err_code"]), ("5", "0"), state)
        # One result text for the entry, not one per datagram.
        self.assertLess(state["text_list"].count("ethbridge_result"), 50)
        entries, _ = self.entries()
        self.assertEqual(len(entries), 1)
        self.assertTrue(entries[0][0].startswith("flood"))
        self.assertTrue(self.client.ask('progress nr="%s"' % nr).startswith("ok "))

    def test_cancel_and_bad_arguments(self):
        with open(self.ini, "w") as f:
            f.write('count="1"\neb0_name="kept"\neb0_ip="10.1.1.1"\neb0_port="1"\n')
        os.chmod(self.ini, 0o600)
        before = self.read_ini()
        self.respond(lambda code: [name_reply(b"new")] if code == 0xF6 else [])
        reply = self.client.ask(self.search)
        nr = attributes(reply)["nr"]
        time.sleep(1.5)
        self.client.send('cancel nr="%s"' % nr)
        # The job hears of the cancel on its next turn, not before the
        # control agent answers the progress asked right after it.
        progress = lambda: attributes(self.client.ask('progress nr="%s"' % nr))
        wait_for(lambda: progress()["state"] != "2", timeout=30)
        state = progress()
        self.assertEqual((state["state"], state["err_code"]), ("4", "5"), state)
        time.sleep(1)
        self.assertEqual(self.read_ini(), before)
        for line in ('create num="1" job1="job_ethbridge_search 0 x=1"',
                     'create num="1" job1="job_ethbridge_search 0 bc=10.255.255.254/10.255.255.255"'):
            _, state = self.run_job(line)
            self.assertEqual((state["state"], state["err_code"]), ("4", "10"), (line, state))
        self.assertEqual(self.read_ini(), before)


if __name__ == "__main__":
    main()

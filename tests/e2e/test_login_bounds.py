"""What a log-in waiting for its password check holds stays within the
bounds: SOAP calls whose password waits keep their bodies within the bound
of bodies held (beyond it they are told the server is busy), and an LDAP
client that streams behind a bind being checked is disconnected instead of
buffered.  Peak memory figures go to standard error for the record.

How many calls find room depends on how fast they come (a check that ends
makes room for the next): the SOAP case asserts what holds however they
come, that every call is answered, with its check's answer or "busy", and
that the server's peak is that of the few bodies the bound lets wait, in
units of what one call alone costs it."""
import os
import socket
import sys
import threading
from unittest import mock

import webapps
from jxharness import ProcessTestCase, main
from soaptools import Answer, envelope
from test_slow_password import DN, SETTINGS, USERS, bind_request
from webapps import JxsockWebMixin

# The users of the slow hashes: each check takes a second or more, so the
# calls below all wait at once.
SLOW_USERS = ["bert", "carl", "dora", "emil", "fritz"]
# A body just under the SOAP bound (4 MiB).
BODY_BYTES = 4 * 1024 * 1024 - 4096
# How many such calls at once (more for the record: JX_BOUNDS_SOAP_CALLS).
CALLS = int(os.environ.get("JX_BOUNDS_SOAP_CALLS", "32"))
# The peak of those calls together, in units of one call alone (its body
# and every copy made while it is parsed): the bound lets 8 bodies wait,
# and the others are answered busy at their header, their bodies dropped
# as they come; about 3 units were measured at load 50 to 80 (5 to 6.5
# while the others' bodies were still read in and parsed before their
# refusal).  Every call's body held would take 16 units and more.
HELD_AT_MOST = 14


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak_kib(pid):
    return status_kib(pid, "VmHWM")


def resident_kib(pid):
    return status_kib(pid, "VmRSS")


def reset_peak(pid):
    """The peak (VmHWM) starts again from what the process holds now."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


class LoginBoundsTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        # The sanitizer's quarantine keeps freed blocks for a while: no part
        # of the server's own memory.
        asan = os.environ.get("ASAN_OPTIONS", "")
        with mock.patch.object(webapps, "USERS", USERS):
            self.start_jxsock(settings=SETTINGS,
                              env={"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=0"})
        self.wait_listening(self.base + 389, proc=self.proc)

    @staticmethod
    def soap_request(user):
        body = envelope("devezerGetUserList", {"user": user, "pwd": "Wrong-Pw9", "data": ""})
        body = body.replace(b"<data", b"<pad>" + b"p" * (BODY_BYTES - len(body) - 11) + b"</pad><data", 1)
        return memoryview(b"POST /soap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                          b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))

    def soap_call(self, source, request, results, together):
        """One call; every call's last byte goes once all calls have sent
        the rest (together, a barrier), so that their bodies are in at once.
        Its outcome as a client sees it: the call's answer ("answered"), the
        fault's text ("invalid login", "server busy"), or what else came
        (an HTTP status without a fault, an error)."""
        try:
            # The server reads the bodies and answers them one at a time:
            # the last one waits long on a loaded machine.
            with socket.create_connection(("127.0.0.1", self.port), timeout=900, source_address=(source, 0)) as s:
                # A body refused at its header is answered before it is all
                # sent, and the server stops reading it a while later: the
                # answer is what counts.
                try:
                    s.sendall(request[:-1])
                except OSError:
                    pass
                together.wait()
                try:
                    s.sendall(request[-1:])
                except OSError:
                    pass
                data = b""
                try:
                    while chunk := s.recv(65536):
                        data += chunk
                except ConnectionResetError:
                    pass
            head, _, content = data.partition(b"\r\n\r\n")
            got = Answer(int(head.split()[1]), content)
            if got.fault:
                results.append(got.fault["faultstring"].rsplit("\n", 1)[-1])
            else:
                results.append("answered" if got.status == 200 else "HTTP %d" % got.status)
        except (OSError, threading.BrokenBarrierError, IndexError, ValueError) as e:
            together.abort()
            results.append("error: %r" % e)

    def calls_at_once(self, count, net):
        """count wrong-password calls at once, each from an address of its
        own in 127.<net>.0.0/16; their outcomes, and how much the server's
        resident memory rose at its peak meanwhile (KiB)."""
        pid = self.proc.pid
        reset_peak(pid)
        before = resident_kib(pid)
        results = []
        together = threading.Barrier(count, timeout=900)
        requests = [self.soap_request(user) for user in SLOW_USERS]
        threads = [threading.Thread(target=self.soap_call, args=("127.%d.%d.%d" % (net, i // 250, 1 + i % 250),
                                                                 requests[i % len(requests)], results, together))
                   for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(1000)
        self.assertFalse([t for t in threads if t.is_alive()], "calls left unanswered")
        return results, peak_kib(pid) - before

    def test_soap_bodies_waiting_for_their_check_stay_within_the_bound(self):
        # The first call of the run sets up what every later one shares.
        self.assertEqual(self.calls_at_once(1, 5)[0], ["invalid login"])
        # What one call costs the server: its body and what its check holds.
        results, one = self.calls_at_once(1, 6)
        self.assertEqual(results, ["invalid login"])
        results, many = self.calls_at_once(CALLS, 7)
        print("%d wrong-password SOAP calls of %d bytes at once: %r; the peak rose by %d MiB, %.1f times as much "
              "as for one call alone (%d MiB)" % (CALLS, BODY_BYTES, {r: results.count(r) for r in set(results)},
                                                  many // 1024, many / max(one, 1), one // 1024), file=sys.stderr)
        # Every call is answered as a SOAP client may be: its check's answer,
        # or the "server busy" fault when the bodies waiting already fill the
        # bound or no worker took its check in time (never a bare HTTP
        # status, never no answer); the first to come finds room.
        self.assertEqual(len(results), CALLS)
        self.assertLessEqual(set(results), {"invalid login", "server busy"}, results)
        self.assertIn("invalid login", results)
        # At most the bound's worth (32 MiB: 8 bodies) wait at once, plus
        # the few the server is answering busy: far less than every call's.
        self.assertLess(many, HELD_AT_MOST * one, "%d KiB for %d calls, %d KiB for one" % (many, CALLS, one))

    def test_a_stream_behind_a_bind_being_checked_is_disconnected(self):
        before = peak_kib(self.proc.pid)
        closed = []

        def stream():
            with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60) as s:
                s.sendall(bind_request(1, DN, "Wrong-Pw9"))  # bert's slow hash
                sent = 0
                chunk = b"\x30" * 65536
                try:
                    while sent < 64 * 1024 * 1024:
                        s.sendall(chunk)
                        sent += len(chunk)
                except OSError:
                    pass
                closed.append(sent)

        threads = [threading.Thread(target=stream) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        after = peak_kib(self.proc.pid)
        print("8 LDAP streams behind a bind: sent %r bytes before the close; peak resident %d -> %d MiB" %
              (closed, before // 1024, after // 1024), file=sys.stderr)
        self.assertEqual(len(closed), 8)
        # Closed long before 64 MiB each: the server read at most a message
        # ahead, plus what the sockets' buffers took.
        for sent in closed:
            self.assertLess(sent, 32 * 1024 * 1024)
        # The server is still there and answers.
        with socket.create_connection(("127.0.0.1", self.base + 389), timeout=60) as s:
            s.sendall(bind_request(1, DN, "Wrong-Pw9"))
            self.assertTrue(s.recv(64))


if __name__ == "__main__":
    main()

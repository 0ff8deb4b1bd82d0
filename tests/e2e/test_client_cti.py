"""The client's call-control manager (client_host cti) against jxsock with
jxmedia and pbxsim, on the fixture of test_cti: the host logs in on "cti",
sees a call ringing at its extension 11, answers it and dials; pbxsim gets
the command frames the server builds from the client's pairs.  When jxsock
goes away the manager retries every 10 s and logs in again once it is back.
The connection tab (client_host conntab) shows the ringing call, answers it
with its pick-up button and draws the ringing party (checked on a grab); a
dial shows the call pbxsim places for it, answered and hung up."""

import json
import os
import re
import struct
import subprocess
import time
import zlib

import jxharness
import test_cti
from mediatools import wait_for

CAROL_PW = "Cti-Carol-Pw3"


def png_pixels(path):
    """The pixels of an 8-bit RGB or RGBA PNG as (width, height, rows of (r, g, b))."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


class ClientCtiTest(test_cti.CtiFixture):
    users = test_cti.USERS.replace(
        "</users>", '  <user><name>carol</name><password>%s</password><right name="phone">#11#</right></user>\n'
        "</users>" % CAROL_PW)

    def host_events(self):
        return self.events("client_host")

    def command(self, line):
        self.host.stdin.write((line + "\n").encode())
        self.host.stdin.flush()

    def wait_list(self, predicate, since=0, timeout=20):
        found = []

        def check():
            for e in self.host_events()[since:]:
                if e["event"] == "list" and predicate(e["connections"]):
                    found.append(e)
                    return True
            return False

        self.assertTrue(wait_for(check, timeout=timeout), self.output("client_host")[-3000:] + self.diagnostics())
        return found[0]

    def commands(self):
        return [l for l in self.sim_lines() if l.startswith("cti cmd ")]

    def logins(self):
        return [e for e in self.host_events() if e["event"] == "login_state"]

    def test_login_answer_dial_and_reconnect(self):
        self.host = self.start([self.binary("tests/e2e/hosts/client_host"), "cti", "127.0.0.1",
                                str(self.base + 81), "carol", CAROL_PW], name="client_host", stdin=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: any(e["success"] == 1 for e in self.logins()), timeout=20),
                        self.output("client_host"))

        # An incoming external call at 11, call id 5: ringing (state 2) in the host's list.
        self.pbx("cti X 1030123456 00110005 Amt1")
        self.wait_list(lambda cs: any(c["user"] == "11" and c["call_id"] == 5 and c["state"] == 2 for c in cs))

        # The answer becomes a command frame at pbxsim; the next records show the call active.
        before = len(self.commands())
        self.command("answer")
        self.assertTrue(wait_for(lambda: self.commands()[before:], timeout=10), self.diagnostics())
        self.assertEqual(self.commands()[before:], ["cti cmd P0011DIAL2104001"], self.diagnostics())
        mark = len(self.host_events())
        self.pbx("cti X 21042 00110005 -")
        self.wait_list(lambda cs: any(c["user"] == "11" and c["call_id"] == 5 and c["state"] == 1 for c in cs),
                       since=mark)

        # Dialling 0301234 from 11.
        self.command("dial 0301234")
        self.assertTrue(wait_for(lambda: self.commands()[before + 1:] == ["cti cmd P0011DIAL10301234"], timeout=10),
                        self.diagnostics())

        # jxsock goes away: the manager reports the loss and retries every 10 s.
        # Timed from before the stop, which the client's loss comes after.
        connecting = self.output("client_host").count("connection manager connecting to")
        lost = time.monotonic()
        self.stop(self.server)
        self.assertTrue(wait_for(lambda: any(e["success"] == -1 for e in self.logins()), timeout=60),
                        self.output("client_host"))
        self.assertTrue(wait_for(lambda: self.output("client_host").count("connection manager connecting to")
                                 > connecting, timeout=120), self.output("client_host")[-3000:])
        # Not before the retry period: seen 10 s after the loss at the
        # earliest (load only makes it later), less the 5 % a coarse Qt
        # timer may fire early.
        self.assertGreaterEqual(time.monotonic() - lost, 9.5)
        self.start_server("jxsock2")
        self.assertTrue(wait_for(lambda: [e for e in self.logins() if e["success"] == 1][1:], timeout=120),
                        self.output("client_host")[-3000:])

    def tab_state(self):
        mark = len(self.host_events())
        self.command("state")
        found = []
        self.assertTrue(wait_for(lambda: found.extend(e for e in self.host_events()[mark:] if e["event"] == "tab")
                                 or found, timeout=10), self.output("client_host")[-3000:])
        return found[0]

    def test_connection_tab_answers_a_ringing_call(self):
        self.host = self.start([self.binary("tests/e2e/hosts/client_host"), "conntab", "127.0.0.1",
                                str(self.base + 81), "carol", CAROL_PW], name="client_host", stdin=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: any(e["success"] == 1 for e in self.logins()), timeout=20),
                        self.output("client_host"))

        # pbxsim rings 11 from outside (call 5): the tab offers to take it and turns hang-up into reject.
        self.pbx("cti X 1030123456 00110005 Amt1")
        self.wait_list(lambda cs: any(c["user"] == "11" and c["call_id"] == 5 and c["state"] == 2 for c in cs))
        states = []

        def ringing_shown():
            states.append(self.tab_state())
            a = states[-1]["actions"]
            return a["pickup"]["enabled"] and a["hangup"]["text"] == "reject" and len(states[-1]["groups"]) == 2
        self.assertTrue(wait_for(ringing_shown, timeout=10), states[-1:])
        tab = states[-1]
        self.assertEqual(tab["dialinfo"], "11 is_called_by 030123456")
        party, own = tab["groups"]
        self.assertEqual(party["party"], "030123456")
        self.assertEqual((party["type"], party["call_id"], party["x"], party["y"]), ("ExtensionActionCalled", 5, 0, 1))
        self.assertEqual((own["type"], own["x"], own["y"]), ("ExtensionActionInit", 0, 0))
        self.assertEqual(tab["lines"], ["#ffcc00"])

        # A grab of the tab shows the ringing party: the line to it in the alerted colour.
        png = os.path.join(self.workdir, "ringing.png")
        mark = len(self.host_events())
        self.command("grab " + png)
        self.assertTrue(wait_for(lambda: any(e["event"] == "grabbed" for e in self.host_events()[mark:]), timeout=10))
        self.assertTrue([e for e in self.host_events()[mark:] if e["event"] == "grabbed"][0]["saved"])
        width, height, rows = png_pixels(png)
        self.assertEqual((width, height), (900, 420))
        alerted = sum(1 for row in rows for px in row if px == (0xff, 0xcc, 0x00))
        self.assertGreater(alerted, 100, "no line in the alerted colour in " + png)

        # The tab's pick-up button sends the answer pair; pbxsim gets it as its CTI command.
        before = len(self.commands())
        self.command("click pickup")
        self.assertTrue(wait_for(lambda: self.commands()[before:], timeout=10), self.diagnostics())
        self.assertEqual(self.commands()[before:], ["cti cmd P0011DIAL2104001"], self.diagnostics())
        mark = len(self.host_events())
        self.pbx("cti X 21042 00110005 -")
        self.wait_list(lambda cs: any(c["user"] == "11" and c["call_id"] == 5 and c["state"] == 1 for c in cs),
                       since=mark)
        self.assertTrue(wait_for(lambda: self.tab_state()["actions"]["hangup"]["text"] == "hangup", timeout=10))
        tab = self.tab_state()
        self.assertEqual(tab["dialinfo"], "connected_with 030123456")
        self.assertEqual(tab["lines"], ["#ff0000"])

    def test_dial_shows_the_call_the_pbx_places(self):
        self.host = self.start([self.binary("tests/e2e/hosts/client_host"), "conntab", "127.0.0.1",
                                str(self.base + 81), "carol", CAROL_PW], name="client_host", stdin=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: any(e["success"] == 1 for e in self.logins()), timeout=20),
                        self.output("client_host"))
        # Well below the time the outside party takes to answer: the call's
        # records, not a lucky wait, must end the dialling.
        self.command("bound 2000")
        mark = len(self.host_events())
        self.command("dial 0301234")
        shown = []

        def showing(text):
            shown.append(self.tab_state()["dialinfo"])
            return shown[-1] == text

        # pbxsim places the call: it rings at the far end, then is answered.
        self.assertTrue(wait_for(lambda: showing("0301234 calling") or shown[-1].startswith("connected_with"),
                                 timeout=10), shown[-3:] + [self.diagnostics()])
        self.assertTrue(wait_for(lambda: showing("connected_with 0301234"), timeout=15),
                        shown[-3:] + [self.diagnostics()])
        self.assertTrue(any(re.fullmatch(r"cti dial 11 to 0301234 call \d+", l) for l in self.sim_lines()))
        # The hang-up clears it at the PBX, and the line says so.
        self.command("click hangup")
        self.assertTrue(wait_for(lambda: showing("disconnected"), timeout=15), shown[-3:] + [self.diagnostics()])
        self.assertNotIn("dial_unanswered", shown)
        self.assertEqual([e for e in self.host_events()[mark:] if e["event"] == "errorlog"], [])

    def test_dial_while_the_pbx_link_is_down_is_refused_or_given_up(self):
        self.host = self.start([self.binary("tests/e2e/hosts/client_host"), "conntab", "127.0.0.1",
                                str(self.base + 81), "carol", CAROL_PW], name="client_host", stdin=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: any(e["success"] == 1 for e in self.logins()), timeout=20),
                        self.output("client_host"))
        self.command("bound 8000")
        # The PBX goes away and stays away (a closed connection alone is
        # taken up again within a second): the link is down until it returns.
        self.stop(self.sim)
        shown = []

        def outcome(since):
            text = self.tab_state()["dialinfo"]
            shown.append(text)
            return text.startswith("command_refused") or text == "dial_unanswered"

        # The first dial may be the write that finds the link gone: refused
        # by the server, or given up by the client after its bound; never
        # "trying" for good.
        self.command("dial 0301234")
        self.assertTrue(wait_for(lambda: outcome(0), timeout=30), shown[-3:] + [self.diagnostics()])
        # While the link is down the server refuses at once, with the reason.
        refusals = self.output("client_host").count("command refused: PBX link not up")
        self.command("dial 0305678")
        self.assertTrue(wait_for(lambda: self.output("client_host").count("command refused: PBX link not up")
                                 > refusals, timeout=60), self.output("client_host")[-3000:] + self.diagnostics())
        self.assertTrue(wait_for(lambda: self.tab_state()["dialinfo"].startswith("command_refused"), timeout=60))
        self.assertFalse([c for c in self.commands() if c.endswith("DIAL10305678")])
        # The PBX returns, the link comes back and a dial goes out again.
        self.start_sim(name="pbxsim-again")
        probe = self.client("ctiadmin", test_cti.ADMIN_PW)
        self.assertTrue(wait_for(lambda: probe.ask("ping") == 'ping_ok cti="1"', timeout=60), self.diagnostics())
        self.command("dial 0309999")
        # The new PBX has sent no extended record yet: the short form is as good.
        self.assertTrue(wait_for(lambda: any(re.fullmatch(r"cti cmd P(00)?11DIAL10309999", c)
                                             for c in self.commands()), timeout=20), self.diagnostics())


if __name__ == "__main__":
    jxharness.main()

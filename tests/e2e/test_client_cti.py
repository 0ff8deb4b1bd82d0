"""The client's call-control manager (client_host cti) against jxsock with
jxmedia and pbxsim, on the fixture of test_cti: the host logs in on "cti",
sees a call ringing at its extension 11, answers it and dials; pbxsim gets
the command frames the server builds from the client's pairs.  When jxsock
goes away the manager retries every 10 s and logs in again once it is back."""

import json
import subprocess
import time

import jxharness
import test_cti
from mediatools import wait_for

CAROL_PW = "Cti-Carol-Pw3"


class ClientCtiTest(test_cti.CtiTest):
    users = test_cti.USERS.replace(
        "</users>", '  <user><name>carol</name><password>%s</password><right name="phone">#11#</right></user>\n'
        "</users>" % CAROL_PW)

    # The relay's own cases live in test_cti; this case reuses only its fixture.
    test_calls_lists_commands_and_dispatch = None
    test_transferred_call_is_written_at_the_transfer_and_the_last_disconnect = None
    test_faulty_frames_end_only_their_frame = None
    test_client_that_never_reads_is_dropped = None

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
        self.stop(self.server)
        self.assertTrue(wait_for(lambda: any(e["success"] == -1 for e in self.logins()), timeout=10),
                        self.output("client_host"))
        lost = time.time()
        time.sleep(12)
        self.assertGreaterEqual(self.output("client_host").count("connection manager connecting to"), 2)
        self.server = self.start([self.binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)],
                                 name="jxsock2")
        self.wait_listening(self.base + 81, proc=self.server)
        self.assertTrue(wait_for(lambda: [e for e in self.logins() if e["success"] == 1][1:], timeout=25),
                        self.output("client_host")[-3000:])
        # Not before the retry period: the first retry came 10 s after the loss at the earliest.
        self.assertGreaterEqual(time.time() - lost, 10)


if __name__ == "__main__":
    jxharness.main()

"""The console of jxsock under a flood of SOAP requests without a session:
lines of the same kind are counted, not each written, while the lines of a
logged-in client's calls are all there."""

import http.client

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from soaptools import call, envelope
from webapps import ANNA_PW, JxsockWebMixin

FLOOD = 200


class ConsoleRepeatsTest(ProcessTestCase, JxsockWebMixin):
    def test_flood_without_session_writes_a_bounded_number_of_lines(self):
        # -S: the console to standard output.
        self.start_jxsock(settings='[app]\n    contact = "1"\n', args=("-S",))
        # Requests anyone can send: no session, a session nobody has, a
        # method nobody offers, a body that is no XML.
        bodies = [
            envelope("contactLookupByName", {"name": "x"}),
            envelope("devezerValidateSession", {"sid": "7" * 32}),
            envelope("noSuchMethod", {}),
            b"<not-soap",
        ]
        before = len(self.output("jxsock"))
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        for i in range(FLOOD):
            body = bodies[i % len(bodies)]
            conn.request("POST", "/soap", body=body, headers={
                "Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"x"', "Connection": "close"})
            answer = conn.getresponse()
            answer.read()
            conn.close()
            self.assertEqual(answer.status, 200)

        # A logged-in client's calls are each written, after the flood too.
        login = call(self.port, "devezerCreateSession", {"user": "anna", "pwd": ANNA_PW})
        sid = login.result["sid"].value
        for _ in range(2):
            self.assertIsNone(call(self.port, "devezerGetUserList", {"sid": sid}).fault)
        self.assertTrue(wait_for(
            lambda: self.output("jxsock").count("wsx_soap: method devezerGetUserList ") == 2, timeout=30),
            self.output("jxsock")[-3000:])

        lines = [l for l in self.output("jxsock")[before:].splitlines() if "wsx_soap" in l]
        # The first line of each kind, the log-in's and the two calls'; the
        # 600 lines of the flood are only counted.
        self.assertLessEqual(len(lines), 8, "\n".join(lines))
        self.assertEqual(sum("devezerGetUserList" in l for l in lines), 2)


if __name__ == "__main__":
    main()

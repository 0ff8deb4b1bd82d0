"""Client names in the access log: the test host runs the HTTP agent with
name translation on and its name server pointed at a dnsmasq of the test's
own, listening on a loopback address only.  curl connects from other
loopback addresses, one of which dnsmasq knows a pointer record for."""

import os
import re
import shutil
import subprocess
import time
import unittest

from jxharness import ProcessTestCase, loopback_address

CLF = re.compile(r'^(?P<client>\S+) - - \[\d{2}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4}'
                 r':\d{2}:\d{2}:\d{2} [+-]\d{4}\] "(?P<request>[^"]*)" (?P<status>\d{3}) (?P<sent>\d+)$')


class HttpReverseLookupTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("dnsmasq") or (os.path.exists("/usr/sbin/dnsmasq") or None),
                             "dnsmasq is missing (scripts/install-deps installs it)")
        self.root = os.path.join(self.workdir, "webpages")
        os.makedirs(self.root)
        os.makedirs(os.path.join(self.workdir, "logs"))
        with open(os.path.join(self.root, "index.html"), "w") as f:
            f.write("hello\n")
        self.base = self.port_base()
        # Loopback addresses of this test alone, derived from its port base.
        self.dns_address = loopback_address(self.base, 53)
        self.known_client = loopback_address(self.base, 77)
        self.unknown_client = loopback_address(self.base, 78)
        reverse = ".".join(reversed(self.known_client.split("."))) + ".in-addr.arpa"
        dnsmasq = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
        self.dns = self.start([dnsmasq, "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                               "--bind-interfaces", "--listen-address=" + self.dns_address, "--port=53",
                               "--pid-file=", "--user=root", "--log-queries", "--local-ttl=300",
                               "--ptr-record=%s,client-e2e.example.test" % reverse], name="dnsmasq")
        self.wait_for_dns()
        self.proc = self.start([self.binary("tests/e2e/hosts/http_host"), "-b", str(self.base), "-r", self.root,
                                "-s", "accesslog:translate=1", "-s", "accesslog:format=CLF",
                                "-s", "rdns:primary-server=" + self.dns_address,
                                "-s", "rdns:recurse-lookups=1"])
        self.port = self.base + 80
        self.wait_listening(self.port, proc=self.proc)

    def wait_for_dns(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.dns.poll() is not None:
                self.fail("dnsmasq ended: " + self.output("dnsmasq"))
            if "started" in self.output("dnsmasq"):
                return
            time.sleep(0.05)
        self.fail("dnsmasq did not start: " + self.output("dnsmasq"))

    def get(self, source, path):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                              "--interface", source, "http://127.0.0.1:%d%s" % (self.port, path)],
                             capture_output=True, text=True, timeout=30)
        return out.stdout

    def access_lines(self, count):
        path = os.path.join(self.workdir, "logs", "access.log")
        deadline = time.monotonic() + 20
        lines = []
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    break
            time.sleep(0.1)
        return lines

    def test_access_log_shows_the_resolved_name(self):
        self.assertEqual(self.get(self.known_client, "/index.html?PWD=secret&x=1"), "200")
        self.assertEqual(self.get(self.unknown_client, "/index.html"), "200")
        lines = self.access_lines(2)
        self.assertEqual(len(lines), 2, lines)
        first, second = (CLF.match(line) for line in lines)
        self.assertIsNotNone(first, lines[0])
        self.assertIsNotNone(second, lines[1])
        self.assertEqual(first.group("client"), "client-e2e.example.test")
        self.assertEqual(first.group("request"), "GET /index.html?PWD=***&x=1 HTTP/1.1")
        self.assertEqual((first.group("status"), first.group("sent")), ("200", "6"))
        # No record for the other address: the address itself is logged.
        self.assertEqual(second.group("client"), self.unknown_client)
        # The name server was asked over UDP on its loopback address.
        self.assertIn("query[PTR]", self.output("dnsmasq"))
        for name in os.listdir(os.path.join(self.workdir, "logs")):
            with open(os.path.join(self.workdir, "logs", name), errors="replace") as f:
                self.assertNotIn("secret", f.read(), name)

    def test_repeated_client_is_answered_from_the_cache(self):
        for _ in range(3):
            self.assertEqual(self.get(self.known_client, "/index.html"), "200")
        lines = self.access_lines(3)
        self.assertEqual(len(lines), 3, lines)
        for line in lines:
            self.assertTrue(line.startswith("client-e2e.example.test - "), line)
        reverse = ".".join(reversed(self.known_client.split("."))) + ".in-addr.arpa"
        self.assertEqual(self.output("dnsmasq").count("query[PTR] " + reverse), 1)


if __name__ == "__main__":
    unittest.main()

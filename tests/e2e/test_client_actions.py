"""The main window's actions toward a real jxsock (with jxmedia and pbxsim,
the fixture of test_cti), driven through client_host actions: the server's
click-to-dial makes the running client dial (pbxsim gets the command), the
billing application opens in the stand-in browser.sh with a session id the
server accepts, a contact picture chosen in the client comes back from the
server's image alias as a 50 x 50 PNG, and the update check offers the
server's newer package, fetches it, checks its SHA-256 and hands it to the
stand-in open.sh only when the user confirms."""

import hashlib
import json
import os
import sqlite3
import subprocess

import jxharness
import soaptools
import test_cti
from mediatools import wait_for
from test_client_cti import CAROL_PW, png_pixels

RECORDER = "#!/bin/sh\nprintf '%%s\\0' \"$@\" > %s.tmp && mv %s.tmp %s\n"
PACKAGE = "jxclient-devezer-3.4.0.tgz"


class ClientActionsTest(test_cti.CtiFixture):
    users = test_cti.USERS.replace(
        "</users>", '  <user><name>carol</name><password>%s</password><right name="phone">#11#</right></user>\n'
        "</users>" % CAROL_PW)
    more_settings = '[app]\n    contact = "1"\n'

    def setUp(self):
        super().setUp()
        # The fixture's probe is a "cti" client from this address too; the
        # server's click-to-dial goes to the first one, which must be ours.
        for function, _, _ in list(self._cleanups):
            if type(getattr(function, "__self__", None)).__name__ == "Client":
                function()
        self.home = os.path.join(self.workdir, "home")
        os.makedirs(self.home, exist_ok=True)
        for script, out in (("browser.sh", "browser.out"), ("open.sh", "open.out")):
            path = os.path.join(self.workdir, script)
            with open(path, "w") as f:
                f.write(RECORDER % (out, out, out))
            os.chmod(path, 0o700)

    def start_host(self, name="client_host"):
        self.host_name = name
        self.host = self.start([self.binary("tests/e2e/hosts/client_host"), "actions", "127.0.0.1",
                                str(self.base + 81), "carol", CAROL_PW, str(self.base + 80)],
                               name=name, stdin=subprocess.PIPE, env={"HOME": self.home})
        self.wait_event(lambda e: e["event"] == "ready", timeout=30)

    def host_events(self):
        return self.events(self.host_name)

    def wait_event(self, predicate, since=0, timeout=20):
        found = []

        def check():
            found.extend(e for e in self.host_events()[since:] if predicate(e))
            return bool(found)

        self.assertTrue(wait_for(check, timeout=timeout),
                        self.output(self.host_name)[-4000:] + self.diagnostics())
        return found[0]

    def command(self, line):
        mark = len(self.host_events())
        self.host.stdin.write((line + "\n").encode())
        self.host.stdin.flush()
        self.wait_event(lambda e: e["event"] == "done", since=mark)
        return mark

    def recorded(self, name, timeout=10):
        path = os.path.join(self.workdir, name)
        if not wait_for(lambda: os.path.exists(path), timeout=timeout):
            return None
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return [a.decode() for a in data.split(b"\0")[:-1]]

    def commands(self):
        return [l for l in self.sim_lines() if l.startswith("cti cmd ")]

    def test_click_to_dial_web_application_and_picture(self):
        self.start_host()

        # The server's click-to-dial for this address: the client dials it from 11.
        before = len(self.commands())
        mark = len(self.host_events())
        status, body = self.curl_get("/contact?call=030%201234")
        self.assertEqual((status, body), (200, b"<ok/>"))
        dial = self.wait_event(lambda e: e["event"] == "dial", since=mark)
        self.assertEqual((dial["index"], dial["numbers"]), (0, [["0301234", 1]]))
        self.assertTrue(wait_for(lambda: any("DIAL" in c and c.endswith("0301234")
                                             for c in self.commands()[before:]), timeout=10), self.diagnostics())

        # The billing application, logged in with the client's session.
        self.command("appbill")
        args = self.recorded("browser.out")
        self.assertIsNotNone(args)
        prefix = "http://127.0.0.1:%d/bill?JXSID=" % (self.base + 80)
        self.assertEqual(len(args), 2, args)
        self.assertTrue(args[0].startswith(prefix), args)
        self.assertEqual(args[1], "k")
        sid = args[0][len(prefix):]
        self.assertTrue(sid)
        answer = soaptools.call(self.base + 80, "devezerGetUserList", {"sid": sid})
        self.assertIsNone(answer.fault, answer.raw)
        bogus = soaptools.call(self.base + 80, "devezerGetUserList", {"sid": sid + "x"})
        self.assertIsNotNone(bogus.fault)

        # A picture for carol's contact: stored scaled to 50 x 50 as PNG; the
        # server's notice comes back to the client.
        con = sqlite3.connect(self.db, timeout=10)
        own = con.execute("INSERT INTO contact (name, owner, permissions) VALUES ('Pic', 'carol', 0)").lastrowid
        con.commit()
        con.close()
        picture = os.path.join(self.workdir, "face.ppm")
        with open(picture, "wb") as f:
            f.write(b"P6 120 120 255\n" + bytes([10, 200, 30]) * (120 * 120))
        mark = self.command("upload %d %s" % (own, picture))
        self.wait_event(lambda e: e["event"] == "dispatch" and e["command"] == "changed", since=mark)
        status, image = self.curl_get("/contactimages/con_%d.img" % own)
        self.assertEqual(status, 200)
        path = os.path.join(self.workdir, "stored.png")
        with open(path, "wb") as f:
            f.write(image)
        width, height, rows = png_pixels(path)
        self.assertEqual((width, height), (50, 50))
        self.assertEqual(rows[25][25], (10, 200, 30))

        # A dial line from another user's client is not acted on.
        mark = len(self.host_events())
        other = self.client("disadmin", test_cti.ADMIN_PW)
        other.send('@carol|dial num="1" num1="0309999"')
        self.wait_event(lambda e: e["event"] == "dispatch" and e["command"] == "dial", since=mark)
        self.assertFalse([e for e in self.host_events()[mark:] if e["event"] == "dial"])

    def write_update(self, package, hash_text):
        var = os.path.join(self.workdir, "var")
        with open(os.path.join(var, "update.xml"), "w") as f:
            f.write('<updates><match os="linux"><pattern>jxclient-{OEM}-{VMAJ}.{VMIN}.{VREV}.tgz</pattern>'
                    '<info>New client</info><mode>auto</mode></match></updates>')
        os.makedirs(os.path.join(var, "updates"), exist_ok=True)
        with open(os.path.join(var, "updates", PACKAGE), "wb") as f:
            f.write(package)
        with open(os.path.join(var, "updates", PACKAGE + ".sha256"), "w") as f:
            f.write(hash_text)

    def test_update_check(self):
        package = b"new client package " * 4000
        self.write_update(package, hashlib.sha256(package).hexdigest() + "  " + PACKAGE + "\n")
        local = os.path.join(self.home, "update_" + PACKAGE)
        self.start_host()

        # Offered, confirmed, fetched and verified; nothing runs before "install".
        self.command("answer install")
        mark = self.command("checkupdate")
        box = self.wait_event(lambda e: e["event"] == "box", since=mark)
        self.assertEqual(box["text"], "install_update")
        done = self.wait_event(lambda e: e["event"] == "update" and e["state"] in (4, 6), since=mark)
        self.assertEqual((done["state"], done["version"], done["file"]), (4, "3.4.0", local), done)
        self.assertEqual(done["delete_file"], local)
        with open(local, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertEqual(os.stat(local).st_mode & 0o777, 0o600)
        self.assertIsNone(self.recorded("open.out", timeout=1))
        self.command("install")
        self.assertEqual(self.recorded("open.out"), [local])

        # The next start removes the package it left.
        self.command("quit")
        self.host.wait(timeout=20)
        self.start_host("client_host2")
        self.command("answer install")
        self.command("set update delete_file " + local)
        self.command("cleanup")
        self.assertFalse(os.path.exists(local))

        # A package whose hash does not match is deleted and never started.
        self.write_update(package, "0" * 64 + "  " + PACKAGE + "\n")
        mark = self.command("checkupdate")
        done = self.wait_event(lambda e: e["event"] == "update" and e["state"] in (4, 6), since=mark)
        self.assertEqual((done["state"], done["error"]), (6, "update_bad_hash"), done)
        self.assertFalse(os.path.exists(local))
        self.assertEqual(done["delete_file"], "")
        self.command("install")
        self.assertIsNone(self.recorded("open.out", timeout=2))

    def curl_get(self, path):
        out = subprocess.run(["curl", "-s", "-S", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20",
                              "http://127.0.0.1:%d%s" % (self.base + 80, path)], capture_output=True, timeout=30)
        body, _, code = out.stdout.rpartition(b"\n")
        return int(code or 0), body


if __name__ == "__main__":
    jxharness.main()

"""Passwords too long to store (crypt(3) hashes none of 512 bytes or
more) at every door where one is typed: the users page refuses them with a
message in the page's language, SOAP and the control port refuse the log-in,
a users file that holds one starts with its line named, the setting
jxsock:admin-password stops the first start before anyone is made.  The
server never aborts."""

import os
import re
import subprocess

from jxharness import ProcessTestCase, binary, install_language_files, main, wait_listening
from soaptools import call
from test_control import Client
from webapps import ADMIN_PW, ANNA_PW, CONFIG, JxsockWebMixin, hidden, jxsid

# The longest password that is stored, and lengths that are not.
LONGEST = 511
TOO_LONG = (512, 100 * 1024)

REFUSED = {
    "en": b"The password was not changed: a password can be at most 511 bytes long.",
    "de": b"Das Passwort wurde nicht ge&auml;ndert: ein Passwort darf h&ouml;chstens 511 Byte lang sein.",
}


class LongPasswordTest(JxsockWebMixin, ProcessTestCase):
    def assert_serving(self):
        """The server is alive and still logs the administrator in."""
        self.assertIsNone(self.proc.poll(), self.output("jxsock"))
        client, reply = Client.logged_in(self.base + 81, "ctladmin:" + ADMIN_PW)
        client.close()
        self.assertTrue(reply.startswith("ok "), reply)

    def users_xml(self):
        with open(os.path.join(self.workdir, "var", "users.xml"), encoding="latin-1") as f:
            return f.read()

    def test_users_page_refuses_them_with_a_message(self):
        for language in ("en", "de"):
            with self.subTest(language=language):
                self.start_jxsock(language=language)
                sid = jxsid(self.form_login("admin", ADMIN_PW)[1])
                status, body = self.curl("/settings?JXSID=" + sid)
                self.assertEqual(status, 200)
                body = self.settings_post(sid, body, goto_page_users="1")
                self.assertEqual(hidden(body, "cur_page"), "page_users")
                anna = [re.search(rb'name="um_(\d+)_0"', tag).group(1).decode()
                        for tag in re.findall(rb"<input[^>]*>", body) if b'value="anna"' in tag]
                self.assertEqual(len(anna), 1, body)
                field = "um_%s_1" % anna[0]
                before = self.users_xml()
                for length in TOO_LONG:
                    body = self.settings_post(sid, body, **{field: "p" * length})
                    self.assertIn(REFUSED[language], body, length)
                    self.assertEqual(self.users_xml(), before)
                    self.assert_serving()
                client, reply = Client.logged_in(self.base + 81, "ctlanna:" + ANNA_PW)
                client.close()
                self.assertTrue(reply.startswith("ok "), reply)
                # The longest that can be stored is taken, without a message.
                body = self.settings_post(sid, body, **{field: "q" * LONGEST})
                self.assertNotIn(REFUSED[language], body)
                self.assertNotEqual(self.users_xml(), before)
                client, reply = Client.logged_in(self.base + 81, "ctlanna:" + "q" * LONGEST)
                client.close()
                self.assertTrue(reply.startswith("ok "), reply)
                self.assertEqual(self.stop(self.proc), 0)

    def test_soap_and_control_refuse_the_log_in(self):
        self.start_jxsock(settings='[app]\n    contact = "1"\n')
        for length in TOO_LONG:
            with self.subTest(door="soap", length=length):
                answer = call(self.port, "devezerLoadSettings", {"user": "admin", "pwd": "s" * length,
                                                                 "app": "jxclient"})
                self.assertEqual(answer.status, 200, answer.raw)
                self.assertIn("invalid login", answer.fault["faultstring"])
                self.assert_serving()
            with self.subTest(door="control", length=length):
                client, reply = Client.logged_in(self.base + 81, "ctladmin:" + "c" * length)
                client.close()
                # A log-in line holds at most 1024 characters.
                self.assertEqual(reply, 'err code="20" info="authentification failed"' if length < 1024
                                 else 'err code="1" info="request too long"')
                self.assert_serving()
        answer = call(self.port, "devezerLoadSettings", {"user": "admin", "pwd": ADMIN_PW, "app": "jxclient"})
        self.assertIsNone(answer.fault, answer.raw)

    def test_users_file_holding_them_starts_and_names_their_lines(self):
        # Users "long" and "huge" on lines 5 and 6 of the file.
        extra = "".join("</user>\n  <user><name>%s</name><password>%s</password><room>%s</room>" % (name, "x" * n, name)
                        for name, n in zip(("long", "huge"), TOO_LONG))
        self.start_jxsock(anna_rights=extra)
        out = self.output("jxsock")
        for line, name in ((5, "long"), (6, "huge")):
            self.assertIn('var/users.xml:%d: the password of user "%s" is longer than 511 bytes and cannot be '
                          'stored' % (line, name), out)
        text = self.users_xml()
        self.assertNotIn("x" * 512, text)
        self.assertEqual(text.count("<password_hash/>"), 2)
        for name in ("long", "huge"):
            self.assertIn("<room>%s</room>" % name, text)
        self.assert_serving()
        client, reply = Client.logged_in(self.base + 81, "ctllong:" + "x" * 512)
        client.close()
        self.assertEqual(reply, 'err code="20" info="authentification failed"')
        self.assertEqual(self.stop(self.proc), 0)

    def test_admin_password_setting_stops_the_first_start(self):
        for sub in ("var", "webpages"):
            os.makedirs(os.path.join(self.workdir, sub))
        install_language_files(self.workdir)
        users = os.path.join(self.workdir, "var", "users.xml")
        for length in TOO_LONG:
            with self.subTest(length=length):
                with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
                    f.write(CONFIG.replace('var-dir = "var"', 'var-dir = "var"\n    admin-password = "%s"'
                                           % ("a" * length)))
                result = subprocess.run([binary("server/main/jxsock"), "-m", "-b", str(self.port_base())],
                                        cwd=self.workdir, capture_output=True, text=True, timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotEqual(result.returncode, 134, result.stderr)
                # The reason is on the terminal and in the console log, like
                # every stop's.
                reason = "the setting jxsock:admin-password is longer than 511 bytes"
                self.assertIn(reason, result.stderr)
                with open(os.path.join(self.workdir, "logs", "console.log"), encoding="latin-1") as f:
                    self.assertIn(reason, f.read())
                self.assertFalse(os.path.exists(users))
        # One that fits makes the first administrator with it.
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG.replace('var-dir = "var"', 'var-dir = "var"\n    admin-password = "%s"' % ("a" * LONGEST)))
        self.base = self.port_base()
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(self.base)], name="jxsock")
        wait_listening(self.base + 80, proc=self.proc)
        client, reply = Client.logged_in(self.base + 81, "ctladmin:" + "a" * LONGEST)
        client.close()
        self.assertTrue(reply.startswith("ok "), reply)
        self.assertEqual(self.stop(self.proc), 0)


if __name__ == "__main__":
    main()

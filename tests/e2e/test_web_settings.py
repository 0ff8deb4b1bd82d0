"""Settings application against a real jxsock with curl: the page trees of
an administrator, a holder of the right "user" and a plain user; posts of
the settings pages land in var/jxsock.ini (mode 0600) with their
normalisations; the access code is stored scrambled and never shown; a
forged post of a plain user changes nothing; the LDAP switch opens and
closes port base + 389; the language switch restarts the server once,
about a second after its reply."""

import http.client
import os
import re
import socket
import stat
import subprocess
import time

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, hidden, jxsid

PAGES = ("page_ui", "page_update", "page_pbx_code", "page_cfg_settings", "page_bill_settings",
         "page_contact_settings")


class WebSettingsTest(JxsockWebMixin, ProcessTestCase):
    def login(self, user, password):
        sid = jxsid(self.form_login(user, password)[1])  # a log-in goes on under a new session id
        status, body = self.curl("/settings?JXSID=" + sid)
        self.assertEqual(status, 200)
        return sid, body

    def open_page(self, sid, body, page):
        reply = self.settings_post(sid, body, **{"goto_" + page: "1"})
        self.assertEqual(hidden(reply, "cur_page"), page)
        return reply

    def ini(self):
        path = os.path.join(self.workdir, "var", "jxsock.ini")
        with open(path, encoding="latin-1") as f:
            text = f.read()
        return text, stat.S_IMODE(os.stat(path).st_mode)

    def ini_value(self, section, key):
        text, _ = self.ini()
        match = re.search(r'\[%s\][^\[]*?\n\s*%s = "([^"]*)"' % (section, key), text, re.I)
        return match.group(1) if match else None

    def ini_values(self):
        values, section = {}, ""
        for line in self.ini()[0].split("#*END")[-1].splitlines():
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]").lower()
            elif "=" in line:
                key, value = line.split("=", 1)
                values[section + ":" + key.strip().lower()] = value.strip().strip('"')
        return values

    def input_value(self, body, name):
        match = re.search(rb'name="%s"[^>]*value="([^"]*)"' % name.encode(), body)
        return match.group(1) if match else None

    def code_shown(self, body):
        return self.input_value(body, "cfg_0")

    def menu(self, body):
        return [p for p in PAGES if b'name="goto_%s"' % p.encode() in body]

    def test_page_trees_by_rights(self):
        self.start_jxsock(settings='[app]\n    bill_n = "1"\n', anna_rights='<right name="user">1</right>')
        _, admin = self.login("admin", ADMIN_PW)
        self.assertEqual(self.menu(admin), ["page_ui", "page_update", "page_pbx_code", "page_cfg_settings",
                                            "page_bill_settings"])
        self.assertIn(b"<title>Settings", admin)
        _, anna = self.login("anna", ANNA_PW)
        self.assertEqual(self.menu(anna), [])
        self.assertNotIn(b"Sorry", anna)

    def test_plain_user_gets_the_apology_and_forged_posts_change_nothing(self):
        self.start_jxsock()
        before = self.ini_values()
        sid, body = self.login("anna", ANNA_PW)
        self.assertIn(b"Sorry, you have no access to the settings.", body)
        self.assertEqual(self.menu(body), [])
        forged = {"cfg_0": "1234", "cfg_3": "/etc", "cfg_45": "0", "cfg_34": "25956", "lng_switch": "1"}
        for page in ("page_pbx_code", "page_cfg_settings", "page_ui", "top"):
            reply = self.settings_post(sid, body, cur_page=page, **forged)
            self.assertEqual(hidden(reply, "cur_page"), "top")
        # A forged page name in the form itself.
        self.curl("/settings?JXSID=" + sid, "-d", "cur_page=page_pbx_code", "-d", "cfg_0=4321")
        self.assertEqual(self.ini_values(), before)
        self.assertEqual(self.ini()[1], 0o600)
        self.assertIsNone(self.proc.poll())

    def test_fields_land_in_jxsock_ini(self):
        self.start_jxsock(settings='[app]\n    bill_n = "1"\n[bill]\n    schedule_active = "1"\n')
        sid, body = self.login("admin", ADMIN_PW)
        cases = [
            # page, field, posted, section, key, stored
            ("page_bill_settings", "cfg_28", "7:5", "bill", "schedule_time", "07:05"),
            ("page_bill_settings", "cfg_28", "75:80", "bill", "schedule_time", "07:05"),  # refused
            ("page_bill_settings", "cfg_28", "8", "bill", "schedule_time", "08:00"),
            ("page_bill_settings", "cfg_10", "01013", "bill", "cbc_prefix_1", "01013"),
            ("page_ui", "cfg_34", "25701", "variant", "lng", "de"),
            ("page_ui", "cfg_45", "0", "ui", "ajax", "0"),
            ("page_ui", "cfg_45", "1", "ui", "ajax", "1"),
            ("page_cfg_settings", "cfg_5", "1", "variant", "legacy", "1"),
            ("page_cfg_settings", "cfg_5", "0", "variant", "legacy", "0"),
            ("page_cfg_settings", "cfg_3", "cfgfiles", "path", "files", "cfgfiles"),
            ("page_update", "cfg_40", "http://updates.example/win", "update", "url_windows",
             "http://updates.example/win"),
        ]
        for page, field, posted, section, key, stored in cases:
            body = self.open_page(sid, body, page)
            body = self.settings_post(sid, body, **{field: posted})
            self.assertEqual(self.ini_value(section, key), stored, (field, posted))
            self.assertEqual(self.ini()[1], 0o600)
        # The language list offers the shipped tables; the page shows the stored one.
        body = self.open_page(sid, body, "page_ui")
        self.assertIn(b'<option value="25701" selected>Deutsch</option>', body)
        self.assertIn(b'<option value="25966">English</option>', body)
        # A cron schedule shows its next due times; a refused one says so.
        body = self.open_page(sid, body, "page_bill_settings")
        body = self.settings_post(sid, body, cfg_30="0 6 * * *")
        self.assertEqual(self.ini_value("bill", "schedule_cron"), "0 6 * * *")
        self.assertGreaterEqual(body.count(b":06:00:00<br>") + body.count(b" 06:00:00<br>"), 14)
        body = self.settings_post(sid, body, cfg_30="99 99 * * *")
        self.assertIn(b"The schedule is invalid.", body)
        # A schedule time outside the day is refused, and the page says so.
        body = self.settings_post(sid, body, cfg_30="")
        body = self.settings_post(sid, body, cfg_28="75:80")
        self.assertIn(b"The time must lie between 00:00 and 23:59", body)
        self.assertEqual(self.ini_value("bill", "schedule_time"), "08:00")

    def test_access_code_is_scrambled_and_never_shown(self):
        self.start_jxsock()
        sid, body = self.login("admin", ADMIN_PW)
        body = self.open_page(sid, body, "page_pbx_code")
        self.assertEqual(self.code_shown(body), b"")
        body = self.settings_post(sid, body, cfg_0="4*1#")
        stored = self.ini_value("admin", "pbx_code")
        self.assertEqual(len(stored), 8)
        self.assertNotIn("4*1#", self.ini()[0])
        self.assertNotIn(b"4*1#", body)
        self.assertEqual(self.code_shown(body), b"xxxx")
        for other in PAGES[:4]:
            body = self.open_page(sid, body, other)
            self.assertNotIn(b"4*1#", body)
        body = self.open_page(sid, body, "page_pbx_code")
        # The mask posted back and malformed codes keep the code.
        for posted in ("xxxx", "4*1#1", "4a"):
            body = self.settings_post(sid, body, cfg_0=posted)
            self.assertEqual(self.ini_value("admin", "pbx_code"), stored, posted)
        body = self.settings_post(sid, body, cfg_0="")
        self.assertEqual(self.ini_value("admin", "pbx_code"), "")
        self.assertEqual(self.code_shown(body), b"")

    def ldap_answers(self):
        r = subprocess.run(["ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:%d" % (self.base + 389), "-s",
                            "base", "-b", "", "(objectClass=*)"], capture_output=True, text=True, timeout=30)
        return r.returncode != 255

    def test_ldap_switch_opens_and_closes_the_port(self):
        self.start_jxsock(settings='[app]\n    contact = "1"\n[variant]\n    ldap = "1"\n')
        self.assertFalse(self.ldap_answers())
        sid, body = self.login("admin", ADMIN_PW)
        body = self.open_page(sid, body, "page_contact_settings")
        # A passive interface cannot read the PBX's caller list.
        self.assertIn(b"Only with an active PBX interface.", body)
        self.assertIn(b"Read the caller list of the PBX", body)
        body = self.settings_post(sid, body, cfg_33="1")
        self.assertEqual(self.ini_value("contact", "ldap"), "1")
        self.assertTrue(self.ldap_answers())
        self.assertIn(b"The LDAP directory answers on port %d." % (self.base + 389), body)
        body = self.settings_post(sid, body, cfg_33="0")
        self.assertEqual(self.ini_value("contact", "ldap"), "0")
        deadline = time.monotonic() + 60
        while self.ldap_answers() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(self.ldap_answers())

    def test_language_switch_restarts_once_a_second_later(self):
        self.start_jxsock()
        banner = "jxsock - DE-Vezer communication server"
        self.assertEqual(self.output("jxsock").count(banner), 1)
        sid, body = self.login("admin", ADMIN_PW)
        body = self.open_page(sid, body, "page_ui")
        body = self.settings_post(sid, body, cfg_34="25701")
        sent = time.monotonic()
        reply = self.settings_post(sid, body, lng_switch="1")
        self.assertIn(b"</html>", reply)
        self.assertEqual(self.output("jxsock").count(banner), 1)
        deadline = sent + 120
        while self.output("jxsock").count(banner) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.output("jxsock").count(banner), 2)
        self.assertGreaterEqual(time.monotonic() - sent, 0.9)
        self.wait_listening(self.port, proc=self.proc)
        time.sleep(2)
        self.assertEqual(self.output("jxsock").count(banner), 2)
        self.assertIsNone(self.proc.poll())
        self.assertEqual(self.ini_value("variant", "lng"), "de")

    def test_interface_and_device_server_pages(self):
        self.start_jxsock(settings='[device]\n    en_ethbridge = "1"\n    interface = "ethbridge,a,10.0.0.2/10002"\n')
        with open(os.path.join(self.workdir, "var", "ethbridge.ini"), "w") as f:
            f.write('count="2"\neb0_name="one"\neb0_ip="10.0.0.1"\neb0_port="10001"\n'
                    'eb1_name="two<b>"\neb1_ip="10.0.0.2"\neb1_port="10002"\n')
        sid, body = self.login("admin", ADMIN_PW)
        body = self.open_page(sid, body, "page_interface")
        self.assertIn(b"one (10.0.0.1)", body)
        self.assertIn(b"two&lt;b&gt; (10.0.0.2)", body)
        self.assertNotIn(b"two<b>", body)
        # The current device server shows its line speed below it.
        self.assertIn(b'name="cfg_22"', body)
        self.assertIn(b'name="ethbridge_search"', body)
        body = self.settings_post(sid, body, ethbridge_search="1")
        self.assertEqual(hidden(body, "cur_page"), "page_ethbridge_search")
        self.assertIn(b"10.0.0.1", body)
        # Delete fills the new-entry inputs; add enters them again.
        body = self.settings_post(sid, body, eb_del_0="1")
        self.assertEqual(self.ethbridge(), ["two<b>|10.0.0.2|10002"])
        self.assertEqual(self.input_value(body, "ethbridge_new_ip"), b"10.0.0.1")
        self.assertEqual(self.input_value(body, "ethbridge_new_port"), b"10001")
        body = self.settings_post(sid, body, ethbridge_new_name="o\"ne", ethbridge_new_ip="10.0.0.1",
                         ethbridge_new_port="x", eb_add="1")
        self.assertEqual(self.ethbridge(), ["two<b>|10.0.0.2|10002", "one|10.0.0.1|0"])

    def users_xml(self):
        with open(os.path.join(self.workdir, "var", "users.xml"), encoding="latin-1") as f:
            return f.read()

    def user_id(self, name):
        match = re.search(r"<user>(?:(?!</user>).)*<name>%s</name>(?:(?!</user>).)*</user>" % name,
                          self.users_xml(), re.S)
        self.assertIsNotNone(match, name)
        return re.search(r"<user_id>(\w+)</user_id>", match.group(0)).group(1)

    def control_login(self, name, password):
        from test_control import Client
        client, reply = Client.logged_in(self.base + 81, "ses%s:%s" % (name, password))
        try:
            return reply.startswith("ok ")
        finally:
            client.close()

    def test_users_page_adds_users_without_password_and_keeps_secrets(self):
        self.start_jxsock(anna_rights='<right name="user">1</right>')
        sid, body = self.login("admin", ADMIN_PW)
        body = self.open_page(sid, body, "page_users")
        self.assertIn(b"The PBX configuration has not been read yet.", body)
        body = self.settings_post(sid, body, um_add="1")
        # The numbering starts at the highest user number (0 in this users.xml).
        self.assertIn("<name>user0</name>", self.users_xml())
        self.assertFalse(self.control_login("user0", ""))
        self.assertFalse(self.control_login("user0", "x"))
        uid = self.user_id("user0")
        secret = "User1-Secret-Pw"
        body = self.settings_post(sid, body, **{"um_%s_1" % uid: secret})
        users = self.users_xml()
        self.assertNotIn(secret, users)
        self.assertTrue(self.control_login("user0", secret))
        hashes = re.findall(r"\$[0-9a-z]+\$[^<\s]+", users)
        self.assertTrue(hashes)
        for page in ("page_users", "page_ui"):
            body = self.open_page(sid, body, page)
            self.assertNotIn(secret.encode(), body)
            for h in hashes:
                self.assertNotIn(h.encode(), body)
        # Renaming to a "#" switch is for administrators; a "user" holder
        # cannot rename, grant "admin" to or delete administrators.
        anna_sid, anna = self.login("anna", ANNA_PW)
        self.assertEqual(self.menu(anna), [])
        anna = self.settings_post(anna_sid, anna, goto_page_users="1")
        self.assertEqual(hidden(anna, "cur_page"), "page_users")
        self.assertNotIn(b">admin<", anna.replace(b"Administrator", b""))
        anna_id = self.user_id("anna")
        admin_id = self.user_id("admin")
        before = self.users_xml()
        anna = self.settings_post(anna_sid, anna, **{"um_%s_3" % anna_id: "s 10", "um_%s_0" % admin_id: "taken",
                                            "um_%s_1" % admin_id: "Stolen-Pw1", "um_del_%s" % admin_id: "1",
                                            "um_%s_0" % uid: "#ldap"})
        self.assertEqual(self.users_xml(), before)
        self.assertTrue(self.control_login("admin", ADMIN_PW))
        # The administrator renames the new user to "#ldap" and deletes it
        # again; a desktop client hears of the change.
        from test_control import Client
        cti, reply = Client.logged_in(self.base + 81, "cti%s:%s" % ("admin", ADMIN_PW))
        self.addCleanup(cti.close)
        self.assertTrue(reply.startswith("ok "), reply)
        body = self.open_page(sid, body, "page_users")
        body = self.settings_post(sid, body, **{"um_%s_0" % uid: "#ldap"})
        self.assertIn("<name>#ldap</name>", self.users_xml())
        line = ""
        while "changed" not in line:
            line = cti.line()
        self.assertEqual(line.strip(), '||@#jxsock|*|changed key="rights"')
        body = self.settings_post(sid, body, **{"um_del_%s" % uid: "1"})
        body = self.open_page(sid, body, "page_ui")
        body = self.open_page(sid, body, "page_users")
        self.assertNotIn("#ldap", self.users_xml())

    def test_a_removed_users_sessions_end_at_once(self):
        password = "Second-Admin-Pw5"
        # Kept-alive connections outlive the wait below unless their end
        # comes with his removal.
        self.more_config = '[server]\n    timeout = "600"\n'
        self.start_jxsock(anna_rights='</user>\n  <user><name>admin2</name><password>%s</password>'
                                      '<right name="admin">1</right>' % password)
        from test_control import Client
        # admin2, an administrator, holds control sessions (jobs, CTI,
        # configuration) and a web connection kept alive on his session.
        sessions = []
        for service in ("job", "cti", "cfg"):
            client, reply = Client.logged_in(self.base + 81, "%sadmin2:%s" % (service, password))
            self.addCleanup(client.close)
            self.assertTrue(reply.startswith("ok "), reply)
            sessions.append(client)
        his_sid, _ = self.login("admin2", password)
        web = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        self.addCleanup(web.close)
        web.request("GET", "/settings?JXSID=" + his_sid)
        answer = web.getresponse()
        self.assertEqual(answer.status, 200)
        self.assertIn(b'name="goto_page_users"', answer.read())
        # Pages that go on without checking their user (the menu, the
        # log-in page with his session) mark their connection his too.
        pages = []
        for path in ("/menu", "/login"):
            page = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            self.addCleanup(page.close)
            page.request("GET", "%s?JXSID=%s" % (path, his_sid))
            answer = page.getresponse()
            answer.read()
            self.assertNotEqual(answer.getheader("Connection", "").lower(), "close", path)
            pages.append(page)
        # The administrator removes him on the users page.
        sid, body = self.login("admin", ADMIN_PW)
        body = self.open_page(sid, body, "page_users")
        his_id = [re.search(rb'name="um_(\w+)_0"', tag).group(1).decode()
                  for tag in re.findall(rb"<input[^>]*>", body) if b'value="admin2"' in tag]
        self.assertEqual(len(his_id), 1, body)
        self.settings_post(sid, body, **{"um_del_%s" % his_id[0]: "1"})
        self.assertNotIn("<name>admin2</name>", self.users_xml())

        def ended(s):
            """Whether the server ends the connection (what it still sends,
            a CTI client's events, read past)."""
            try:
                while s.recv(4096):
                    pass
                return True
            except ConnectionResetError:
                return True
            except socket.timeout:
                return False

        self.assertEqual([ended(client.sock) for client in sessions], [True] * len(sessions))
        self.assertTrue(ended(web.sock))
        self.assertEqual([ended(page.sock) for page in pages], [True] * len(pages))
        # One console line names him and what ended, by door: his three
        # control sessions and at least his three web connections (any of
        # his log-in's own the server had not seen closed yet counts too).
        removed = re.compile(r'settings: user "admin2" removed; (\d+) connections of his ended \(([^)]*)\)')
        wait_for(lambda: removed.search(self.console_log()), timeout=30)
        line = removed.search(self.console_log())
        self.assertTrue(line, self.console_log()[-2000:])
        doors = dict((name, int(count)) for name, count in
                     (part.rsplit(" ", 1) for part in line.group(2).split(", ")))
        self.assertEqual(doors.get("duvuve"), 3, line.group(0))
        self.assertGreaterEqual(doors.get("smthttp", 0), 3, line.group(0))
        self.assertEqual(int(line.group(1)), sum(doors.values()), line.group(0))
        # His session logs nobody in any more.
        status, body = self.curl("/settings?JXSID=" + his_sid)
        self.assertNotIn(b'name="goto_page_users"', body)

    def ethbridge(self):
        values = {}
        with open(os.path.join(self.workdir, "var", "ethbridge.ini")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key] = value.strip('"')
        return ["%s|%s|%s" % (values["eb%d_name" % i], values["eb%d_ip" % i], values["eb%d_port" % i])
                for i in range(int(values["count"]))]


if __name__ == "__main__":
    main()

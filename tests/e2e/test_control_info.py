"""The storage, session, configuration and bill services of the control
port with a plain TCP client against jxsock: logins, per-user storage,
session creation and its cap, configuration values of a pool loaded from a
pool file, and the bill pool."""

import os
import re

from jxharness import ProcessTestCase, binary, main
from test_control import Client, attributes

ADMIN_PW = "Info-Admin-Pw1"
ANNA_PW = "Info-Anna-Pw2"
SESSIONS_PER_USER = 16

CONFIG = """[jxsock]
    var-dir = "var"
[security]
    filename = ""
"""

SETTINGS = """[path]
    files = "files"
[contact]
    country_code = "41"
[admin]
    pbx_code = "6162636465666768"
"""

USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>
  <user><name>anna</name><password>%s</password><right name="chat">1</right></user>
</users>
""" % (ADMIN_PW, ANNA_PW)


class ControlInfoTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write(USERS)
        self.base = self.port_base()
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name="jxsock")
        self.wait_listening(self.base + 81, proc=self.proc)

    def client(self, login):
        c, reply = Client.logged_in(self.base + 81, login)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        return c

    def test_wrong_password_is_refused_on_each_service(self):
        for service in ("sto", "ses", "cfg", "bil"):
            c, reply = Client.logged_in(self.base + 81, service + "anna:wrong")
            self.addCleanup(c.close)
            self.assertEqual(reply, 'err code="20" info="authentification failed"', service)
            self.assertTrue(c.closed(), service)
            reply = self.client(service + "anna:" + ANNA_PW)
            self.assertEqual(reply.ask("frobnicate"), 'err code="13" info="Invalid command"', service)

    def test_job_service_tells_a_user_that_the_right_is_missing(self):
        cases = [
            ("jobanna:wrong", 'err code="20" info="authentification failed"'),
            ("jobanna:" + ANNA_PW,
             'err code="20" info="authentification failed: the job service needs an administrator"'),
        ]
        for login, expected in cases:
            c, reply = Client.logged_in(self.base + 81, login)
            self.addCleanup(c.close)
            self.assertEqual(reply, expected, login)
            self.assertTrue(c.closed(), login)

    def test_storage_is_kept_per_user(self):
        anna = self.client("stoanna:" + ANNA_PW)
        admin = self.client("stoadmin:" + ADMIN_PW)
        self.assertEqual(anna.ask('set key="prefs" subkey="color" value="red"'), "ok")
        self.assertEqual(anna.ask('get key="prefs" subkey="color"'), 'inf value="red" ')
        self.assertEqual(admin.ask('get key="prefs" subkey="color"'), 'err code="13" info="invalid key"')
        self.assertEqual(admin.ask('set key="prefs" subkey="color" value="blue"'), "ok")
        # Several requests in one segment are answered in order, errors included.
        anna.sock.sendall(b'get key="prefs" subkey="none"\nget key="prefs" subkey="color"\n'
                          b'destroy key="nothing"\ndel key="prefs" subkey="color"\n')
        self.assertEqual(anna.line(), 'err code="13" info="invalid subkey"')
        self.assertEqual(anna.line(), 'inf value="red" ')
        self.assertEqual(anna.line(), "ok")
        self.assertEqual(admin.ask('get key="prefs" subkey="color"'), 'inf value="blue" ')

    def test_session_login_rights_profile_and_cap(self):
        c = self.client("sesanna:" + ANNA_PW)
        sid = attributes(c.ask("create"))["sid"]
        self.assertRegex(sid, r"^[0-9]{32}$")
        self.assertEqual(c.ask('check sid="%s"' % sid), 'ok state="nouser" ')
        self.assertEqual(c.ask('set_var sid="%s" key="user" value="anna"' % sid), "ok")
        self.assertEqual(c.ask('set_var sid="%s" key="password" value="%s"' % (sid, ANNA_PW)), "ok")
        self.assertEqual(c.ask('check sid="%s"' % sid), 'ok state="valid" ')
        # The job script of a session is written by the server's pages only.
        for key in ("job1", "job12", "job_nr", "num_jobs", "return", "return_page", "return_rebuild"):
            self.assertEqual(c.ask('set_var sid="%s" key="%s" value="x"' % (sid, key)),
                             'err code="13" info="server values"', key)
        self.assertEqual(c.ask('set_var sid="%s" key="jobless" value="x"' % sid), "ok")
        self.assertEqual(c.ask('get_right sid="%s" right="chat"' % sid), 'ok value="1" ')
        self.assertEqual(c.ask('get_var sid="%s" key="password"' % sid),
                         'err code="13" info="writeonly values"')
        self.assertEqual(c.ask('get_right sid="1" right="chat"'), 'err code="13" info="invalid session"')
        users = attributes(c.ask('get_users right="chat"'))["users"].split(",")
        self.assertEqual(sorted(users), ["admin", "anna"])

        self.assertEqual(c.ask('get_profile key="contact:country_code" def="49"'), 'ok value="41" ')
        self.assertEqual(c.ask('get_profile key="contact:mobile_codes" def="016,017"'), 'ok value="016,017" ')
        self.assertEqual(c.ask('get_profile key="admin:pbx_code" def=""'), 'err code="13" info="access denied"')

        # The web session list shows the new session to the administrator.
        ctl = self.client("ctladmin:" + ADMIN_PW)
        ctl.send("sessions")
        self.assertEqual(ctl.line(), "sessions:")
        self.assertIn(sid, ctl.line())

        for _ in range(SESSIONS_PER_USER - 1):
            self.assertTrue(c.ask("create").startswith("ok sid="))
        self.assertEqual(c.ask("create"), 'err code="13" info="too many sessions"')
        # The cap is per user.
        other = self.client("sesadmin:" + ADMIN_PW)
        self.assertTrue(other.ask("create").startswith("ok sid="))
        self.assertNotIn(ANNA_PW, self.output("jxsock"))

    def test_a_session_is_changed_only_by_its_own_user_or_an_administrator(self):
        anna = self.client("sesanna:" + ANNA_PW)
        admin = self.client("sesadmin:" + ADMIN_PW)
        # A session the administrator made and logged in to.
        theirs = attributes(admin.ask("create"))["sid"]
        self.assertEqual(admin.ask('set_var sid="%s" key="user" value="admin"' % theirs), "ok")
        self.assertEqual(admin.ask('set_var sid="%s" key="password" value="%s"' % (theirs, ADMIN_PW)), "ok")
        self.assertEqual(admin.ask('check sid="%s"' % theirs), 'ok state="valid" ')
        # One made by the administrator that nobody is logged in to yet.
        fresh = attributes(admin.ask("create"))["sid"]
        refused = 'err code="13" info="access denied"'
        for sid in (theirs, fresh):
            for line in ('set_var sid="%s" key="user" value="anna"', 'set_var sid="%s" key="password" value="x"',
                         'set_var sid="%s" key="dl_for_task" value="menu"',
                         'set_task_data sid="%s" task="t" data="x"'):
                self.assertEqual(anna.ask(line % sid), refused, line % sid)
        self.assertEqual(admin.ask('check sid="%s"' % theirs), 'ok state="valid" ')
        self.assertEqual(admin.ask('get_var sid="%s" key="dl_for_task"' % theirs), "bin")
        self.assertEqual(admin.line(), "0")
        # Whether another user's session is valid, and what it may do, is not
        # told: to anna it does not exist (and her asking renews nothing).
        self.assertEqual(anna.ask('check sid="%s"' % theirs), 'ok state="invalid" ')
        self.assertEqual(anna.ask('get_right sid="%s" right="admin"' % theirs),
                         'err code="13" info="invalid session"')
        self.assertEqual(admin.ask('get_right sid="%s" right="admin"' % theirs), 'ok value="1" ')
        # Its own session: anna sets what she likes, but names no one else.
        own = attributes(anna.ask("create"))["sid"]
        self.assertEqual(anna.ask('set_var sid="%s" key="user" value="admin"' % own), refused)
        self.assertEqual(anna.ask('set_var sid="%s" key="user" value="anna"' % own), "ok")
        self.assertEqual(anna.ask('set_var sid="%s" key="password" value="%s"' % (own, ANNA_PW)), "ok")
        self.assertEqual(anna.ask('check sid="%s"' % own), 'ok state="valid" ')
        self.assertEqual(anna.ask('set_task_data sid="%s" task="t" data="x"' % own), "ok")
        self.assertEqual(anna.ask('get_right sid="%s" right="chat"' % own), 'ok value="1" ')
        # The administrator may change any session, and is told about it.
        self.assertEqual(admin.ask('set_var sid="%s" key="print_for_task" value="menu"' % own), "ok")
        self.assertEqual(admin.ask('check sid="%s"' % own), 'ok state="valid" ')

    def test_configuration_of_a_loaded_pool(self):
        job = self.client("jobadmin:" + ADMIN_PW)
        cfg = self.client("cfgadmin:" + ADMIN_PW)
        self.assertEqual(cfg.ask('get_meta pool="local" func="pbx_id"'),
                         'err code="13" info="pool not in valid state"')
        reply = job.ask('create num="3" job1="job_cfgpool 0 init local KOLVAN_A 43 0" '
                        'job2="job_cfgpool 0 save local \\"info.jxf\\" clean" '
                        'job3="job_cfgpool 0 load local \\"info.jxf\\""')
        nr = attributes(reply)["nr"]
        for _ in range(200):
            final = attributes(job.ask('progress nr="%s"' % nr))
            if final["state"] in ("4", "5"):
                break
        self.assertEqual(final["state"], "5", final)

        self.assertEqual(cfg.ask('get_meta pool="local" func="pbx_id"'), 'ok value="KOLVAN_A" ')
        self.assertEqual(cfg.ask('get_meta pool="local" func="pbx_gv"'), 'ok value="43" ')
        self.assertEqual(cfg.ask('get_meta pool="nope" func="pbx_id"'), 'err code="13" info="pool not found"')
        self.assertEqual(cfg.ask('set_hex pool="local" ogrp="7" ugrp="1" index="300" value="01 ab ff"'), "ok")
        self.assertEqual(cfg.ask('get_hex pool="local" ogrp="7" ugrp="1" index="300"'),
                         'hex len="4" value="01 ab ff 00"')
        self.assertEqual(cfg.ask('get_str_w pool="local" ogrp="7" ugrp="1" index="300"'), 'ok value="43777"')
        self.assertEqual(cfg.ask('get_hex pool="local" ogrp="7" ugrp="1" index="301"'),
                         'err code="13" info="data not found"')

        # Another user reads the element but may not change it.
        anna = self.client("cfganna:" + ANNA_PW)
        self.assertEqual(anna.ask('get_str_b pool="local" ogrp="7" ugrp="1" index="300"'), 'ok value="1"')
        self.assertEqual(anna.ask('set_hex pool="local" ogrp="7" ugrp="1" index="300" value="00"'),
                         'err code="13" info="access denied"')

    def test_bill_pool(self):
        c = self.client("biladmin:" + ADMIN_PW)
        self.assertEqual(c.ask('info pool="local"'), 'ok num="0" fill_level="-1" fill_max="-1" ')
        for _ in range(2):
            self.assertEqual(c.ask('next pool="local"'), 'err code="13" info="end of list"')
        self.assertEqual(c.ask('rewind pool="local"'), "ok")
        self.assertEqual(c.ask('info pool="other"'), 'err code="13" info="pool not found"')
        self.assertEqual(c.ask("info"), 'err code="13" info="no pool"')
        # The connection ends after quit once every reply is written.
        c.sock.sendall(b'info pool="local"\nquit\n')
        self.assertTrue(c.line().startswith("ok num="))
        self.assertTrue(c.closed())


if __name__ == "__main__":
    main()

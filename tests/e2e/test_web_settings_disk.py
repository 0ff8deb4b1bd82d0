"""The settings application when jxsock.ini and users.xml cannot be
written (a full disk, played by a file size limit on the server): the
administrator is told, nothing claims success, and once writing works again
the next request stores what was kept in memory."""

import os
import re
import resource

from jxharness import ProcessTestCase, main
from webapps import ADMIN_PW, JxsockWebMixin, hidden, jxsid

NOT_SAVED = b"The settings could not be saved"


class SettingsDiskTest(JxsockWebMixin, ProcessTestCase):
    def login(self):
        sid = jxsid(self.form_login("admin", ADMIN_PW)[1])  # a log-in goes on under a new session id
        status, body = self.curl("/settings?JXSID=" + sid)
        self.assertEqual(status, 200)
        return sid, body

    def read(self, name):
        with open(os.path.join(self.workdir, "var", name), encoding="latin-1") as f:
            return f.read()

    def ajax_setting(self):
        match = re.search(r'\[Ui\][^\[]*?\n\s*Ajax = "([^"]*)"', self.read("jxsock.ini"), re.I)
        return match.group(1) if match else None

    def disk_full(self, full):
        # Only the soft limit moves, so that it can be raised again.
        _, hard = resource.prlimit(self.proc.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.proc.pid, resource.RLIMIT_FSIZE, (16 if full else hard, hard))

    def test_failed_writes_are_reported_and_written_once_possible(self):
        self.start_jxsock()
        sid, body = self.login()
        body = self.settings_post(sid, body, goto_page_ui="1")
        body = self.settings_post(sid, body, cfg_45="1")
        self.assertEqual(self.ajax_setting(), "1")
        ini, users = self.read("jxsock.ini"), self.read("users.xml")

        self.disk_full(True)
        body = self.settings_post(sid, body, cfg_45="0")
        self.assertIn(NOT_SAVED, body)
        body = self.settings_post(sid, body, goto_page_users="1")
        self.assertEqual(hidden(body, "cur_page"), "page_users")
        body = self.settings_post(sid, body, um_add="1")
        self.assertIn(NOT_SAVED, body)
        # The files are whole and as they were; the server goes on.
        self.assertEqual(self.read("jxsock.ini"), ini)
        self.assertEqual(self.read("users.xml"), users)
        self.assertEqual([n for n in os.listdir(os.path.join(self.workdir, "var")) if ".XXX" in n or
                          re.search(r"\.\w{6}$", n)], [])
        self.assertIsNone(self.proc.poll())

        self.disk_full(False)
        body = self.settings_post(sid, body, goto_page_ui="1")
        self.assertNotIn(NOT_SAVED, body)
        self.assertEqual(self.ajax_setting(), "0")
        self.assertIn("<name>user0</name>", self.read("users.xml"))


if __name__ == "__main__":
    main()

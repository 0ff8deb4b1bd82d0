"""Job application of jxsock with curl: the progress page is only for a
session whose user is logged in, a session without a job script is still
answered once, and every edition of the server starts with its help
glossary."""

from jxharness import ProcessTestCase, binary, main
from webapps import ADMIN_PW, JxsockWebMixin, jxsid

INVALID = b'<span class="error">Invalid session id </span>'


class WebJobTest(JxsockWebMixin, ProcessTestCase):
    def login(self, user="admin", password=ADMIN_PW):
        sid = jxsid(self.form_login(user, password)[1])  # a log-in goes on under a new session id
        return sid

    def test_job_page_needs_a_logged_in_session(self):
        self.start_jxsock()
        _, body = self.curl("/login")
        anonymous = jxsid(body)
        for query in ("", "?c=1", "?JXSID=12345678901234567890123456789012", "?JXSID=" + anonymous,
                      "?JXSID=" + anonymous + "&cancel=1"):
            status, page = self.curl("/job" + query)
            self.assertEqual(status, 200, query)
            self.assertIn(INVALID, page, query)
            self.assertNotIn(b"auto_submit", page, query)
            self.assertNotIn(b"/job", page, query)  # no refresh form

    def test_session_without_job_script_is_answered_once(self):
        self.start_jxsock()
        sid = self.login()
        for _ in range(3):  # every request is a client of its own
            status, page = self.curl("/job?JXSID=" + sid)
            self.assertEqual(status, 200)
            self.assertTrue(page.startswith(b"<!DOCTYPE HTML PUBLIC"), page[:80])
            self.assertIn(b"/lib/styles_job.css", page)
            self.assertIn(INVALID, page)  # the job manager refused an empty script
        # The server goes on serving after the clients ended.
        status, _ = self.curl("/menu?JXSID=" + sid)
        self.assertEqual(status, 200)


class EditionStartTest(JxsockWebMixin, ProcessTestCase):
    def test_every_edition_starts_with_its_help_glossary(self):
        for edition in (1, 2, 4):
            with self.subTest(edition=edition):
                self.start_jxsock(settings="    oem = \"%d\"\n" % edition, args=("-S",))
                _, body = self.curl("/login")
                self.assertIsNotNone(jxsid(body))
                self.assertNotIn("missing help file", self.output("jxsock"))
                self.assertEqual(self.stop(self.proc), 0)


if __name__ == "__main__":
    main()

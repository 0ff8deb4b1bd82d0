"""Print and download applications of jxsock with curl: both need a
logged-in session user and a navigator of the named application; the
configuration's pool answers administrators only; the file name and type
are checked, and anything refused is a 404 with nothing sent."""

import glob
import os

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from test_control import Client
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, jxsid


class WebPrintDownloadTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock(args=("-S",))
        self.ses, reply = Client.logged_in(self.base + 81, "sesadmin:" + ADMIN_PW)
        self.addCleanup(self.ses.close)
        self.assertTrue(reply.startswith("ok "), reply)

    def login(self, user, password):
        sid = jxsid(self.form_login(user, password)[1])  # a log-in goes on under a new session id
        self.curl("/menu?JXSID=" + sid)  # the menu's navigator
        return sid

    def set_var(self, sid, key, value):
        self.assertEqual(self.ses.ask('set_var sid="%s" key="%s" value="%s"' % (sid, key, value)), "ok")

    def console(self):
        """The server's operator lines: its output, its console capture and
        its server log, wherever the settings put them."""
        text = self.output("jxsock")
        for path in glob.glob(os.path.join(self.workdir, "**", "*.log"), recursive=True):
            if os.path.basename(path) in ("console.log", "jxweb.log"):
                with open(path, encoding="latin-1") as f:
                    text += f.read()
        return text

    def head_and_body(self, path, *args):
        import subprocess
        out = subprocess.run(["curl", "-s", "-D", "-", "--max-time", "20", *args, self.url(path)],
                             capture_output=True, timeout=30)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        return head.decode("latin-1"), body

    def test_download_of_a_page_and_its_refusals(self):
        admin = self.login("admin", ADMIN_PW)
        self.set_var(admin, "dl_for_task", "menu")
        query = "/download?JXSID=%s&page=top&filename=%s&mimetype=%s"
        head, _ = self.head_and_body(query % (admin, "export.csv", "text/csv"))
        self.assertIn(" 200 ", head.splitlines()[0])
        self.assertIn('filename="export.csv"', head)
        self.assertIn("content-type: text/csv", head.lower())

        anonymous = jxsid(self.curl("/login")[1])
        cases = [
            ("/download", "bare"),
            ("/download?JXSID=12345678901234567890123456789012&page=top&filename=a.csv&mimetype=text/csv",
             "unknown session"),
            (query % (anonymous, "a.csv", "text/csv"), "no user"),
            (query % (admin, "a%0d%0aX-Evil:%201.csv", "text/csv"), "CR/LF file name"),
            (query % (admin, "a%22b.csv", "text/csv"), "quote in file name"),
            (query % (admin, "", "text/csv"), "empty file name"),
            (query % (admin, "a.csv", "text/html"), "type not offered"),
            ("/download?JXSID=%s&page=nosuch&filename=a.csv&mimetype=text/csv" % admin, "no such page"),
            ("/download?JXSID=%s&filename=a.csv&mimetype=text/csv" % admin, "no page"),
        ]
        for path, what in cases:
            head, body = self.head_and_body(path)
            self.assertIn(" 404 ", head.splitlines()[0], what)
            self.assertNotIn("X-Evil", head, what)
            self.assertNotIn("Content-disposition", head, what)
        # The operator reads how each request's session was found, never the id.
        notices = ("WSX_DOWNLOAD: no session id", "WSX_DOWNLOAD: invalid session id ***",
                   "WSX_DOWNLOAD: valid session id ***")
        self.assertTrue(wait_for(lambda: all(n in self.console() for n in notices)),
                        self.console()[-2000:])
        for secret in (admin, anonymous, "12345678901234567890123456789012"):
            self.assertNotIn(secret, self.console())

    def test_pool_download_answers_administrators_only(self):
        # The configuration's navigator is the default; a session without
        # one gets 404 as well.
        for user, password in (("admin", ADMIN_PW), ("anna", ANNA_PW)):
            sid = self.login(user, password)
            status, _ = self.curl("/download?JXSID=%s&page=top&filename=pool.jxf&mimetype="
                                  "application/octet-stream" % sid)
            self.assertEqual(status, 404, user)
        anna = self.login("anna", ANNA_PW)
        self.set_var(anna, "dl_for_task", "jxset")
        status, _ = self.curl("/download?JXSID=%s&page=top&filename=pool.jxf&mimetype=application/octet-stream"
                              % anna)
        self.assertEqual(status, 404)

    def test_print_and_pdfprint(self):
        admin = self.login("admin", ADMIN_PW)
        status, _ = self.curl("/print?JXSID=" + admin)
        self.assertEqual(status, 404)  # no configuration navigator
        self.set_var(admin, "print_for_task", "menu")
        head, body = self.head_and_body("/print?JXSID=" + admin)
        self.assertIn(" 200 ", head.splitlines()[0])
        self.assertTrue(body.startswith(b"<html><head>"), body[:60])
        self.assertIn(b"/lib/styles_print.css", body)
        self.assertTrue(body.endswith(b"</body></html>"), body[-40:])

        head, body = self.head_and_body("/pdfprint?filename=menu.pdf&JXSID=" + admin)
        self.assertIn(" 200 ", head.splitlines()[0])
        self.assertIn("application/pdf", head)
        self.assertIn('filename="menu.pdf"', head)
        self.assertTrue(body.startswith(b"%PDF-"), body[:20])
        for bad in ("", "a%0d%0ab.pdf", "../x.pdf"):
            status, _ = self.curl("/pdfprint?filename=%s&JXSID=%s" % (bad, admin))
            self.assertEqual(status, 404, bad)
        anonymous = jxsid(self.curl("/login")[1])
        for path in ("/print", "/print?JXSID=" + anonymous, "/pdfprint?filename=a.pdf&JXSID=" + anonymous):
            status, _ = self.curl(path)
            self.assertEqual(status, 404, path)
        notices = ("WSX_PRINT: no session id", "WSX_PRINT: valid session id ***")
        self.assertTrue(wait_for(lambda: all(n in self.console() for n in notices)),
                        self.console()[-2000:])
        self.assertNotIn(admin, self.console())


if __name__ == "__main__":
    main()

"""Login and menu applications of jxsock with curl: the forward of a
request without session to /login, right and wrong logins, the return
target kept when it is an installed alias and replaced otherwise, and an
already logged-in session going on at once."""

import http.client
import os
import re
import threading

from jxharness import ProcessTestCase, again_while_busy, binary, main, web_busy
from mediatools import wait_for
from webapps import ADMIN_PW, JxsockWebMixin, form_action, hidden, jxsid


class WebLoginTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock()

    def open_login(self, query=""):
        status, body = self.curl("/login" + query)
        self.assertEqual(status, 200)
        return body

    def post_login(self, body, user, password, ret=None):
        """Posts the log-in form of body; while the answer says that the
        server is busy, the form it shows again (the same session)."""
        form = [body]

        def attempt():
            body = form[0]
            fields = ["-d", "cur_page=" + hidden(body, "cur_page"), "-d",
                      "post_cookie=" + hidden(body, "post_cookie"), "--data-urlencode", "user=" + user,
                      "--data-urlencode", "pw=" + password]
            if ret is not None:
                fields += ["--data-urlencode", "return=" + ret]
            answer = self.curl("/login?JXSID=" + jxsid(body), *fields)
            if jxsid(answer[1]) and hidden(answer[1], "post_cookie"):
                form[0] = answer[1]
            return answer
        return again_while_busy(attempt, lambda answer: web_busy(*answer))

    def test_menu_without_session_posts_to_login_with_return(self):
        for query in ("", "?JXSID=12345678901234567890123456789012"):
            status, body = self.curl("/menu" + query)
            self.assertEqual(status, 200, query)
            self.assertEqual(form_action(body), "/login", query)
            self.assertEqual(hidden(body, "return"), "/menu", query)
            self.assertIn(b"auto_submit(500)", body)

    def test_first_login_page_has_form_and_no_error(self):
        body = self.open_login()
        self.assertIsNotNone(jxsid(body))
        self.assertEqual(hidden(body, "cur_page"), "top")
        self.assertIn(b'name="user"', body)
        self.assertIn(b'type="password"', body)
        self.assertNotIn(b"error_box", body)
        # The run is English: so is the warning for a browser without scripts.
        self.assertIn(b"<noscript><font color=\"red\"><span class=\"error\">Please enable JavaScript", body)

    def logged_in_sid(self, page, target="/menu"):
        """The session id the login's reply sends the browser on with."""
        action = form_action(page)
        self.assertRegex(action, r"^%s\?JXSID=\d{32}$" % target)
        return jxsid(page)

    def test_right_and_wrong_logins(self):
        body = self.open_login()
        status, page = self.post_login(body, "admin", "wrong")
        self.assertEqual(status, 200)
        self.assertIn(b"error_box", page)
        self.assertIn(b"The user name or the password is wrong.", page)
        self.assertNotIn(b"wrong", page.replace(b"is wrong", b""))  # the password is not echoed
        # The typed name stays in the form, escaped, to be corrected.
        for typed, shown in (("admin", b"admin"), ('an"na<', b"an&quot;na&lt;")):
            status, page = self.post_login(page, typed, "wrong")
            self.assertIn(b"The user name or the password is wrong.", page)
            self.assertEqual(re.findall(rb'name="user" id="user" size="16" maxlength="32" value="([^"]*)"', page),
                             [shown])

        status, page = self.post_login(page, "admin", ADMIN_PW)
        sid = self.logged_in_sid(page)
        status, menu = self.curl("/menu?JXSID=" + sid)
        self.assertIn(b"app_jxset", menu)
        self.assertIn(b"app_settings", menu)

    def test_log_ins_by_address_say_what_became_of_them(self):
        # USER and PWD in the address, on the menu and on the login page: a
        # refused one gets the log-in page with the failure text and the
        # typed name, as a refused form does, never the menu's welcome.
        cases = [
            ("right", "admin", ADMIN_PW, True),
            ("wrong", "admin", "wrong", False),
            ("unknown user", "nobody", "secret", False),
            ("empty password", "admin", "", False),
        ]
        for path in ("/menu", "/login"):
            for name, user, password, granted in cases:
                with self.subTest(path=path, case=name):
                    query = "%s?USER=%s&PWD=%s" % (path, user, password)
                    status, page = again_while_busy(lambda: self.curl(query), lambda answer: web_busy(*answer))
                    self.assertEqual(status, 200)
                    if granted:
                        self.assertNotIn(b"error_box", page)
                        if path == "/menu":
                            self.assertIn(b"app_settings", page)
                        else:
                            self.logged_in_sid(page)
                        continue
                    self.assertIn(b"error_box", page)
                    self.assertIn(b"The user name or the password is wrong.", page)
                    self.assertRegex(page, rb"<title>\s*Login\s*</title>")
                    self.assertNotIn(b"app_jxset", page)
                    self.assertNotIn(b"app_settings", page)
                    self.assertRegex(form_action(page), r"^/login\?JXSID=\d{32}$")
                    self.assertEqual(re.findall(rb'name="user" id="user" size="16" maxlength="32" value="([^"]*)"',
                                                page), [user.encode()])
                    if password:
                        self.assertNotIn(password.encode(), page.replace(b"is wrong", b""))
            # The form of the refused page logs in.
            _, page = again_while_busy(lambda: self.curl(path + "?USER=admin&PWD=wrong"),
                                       lambda answer: web_busy(*answer))
            _, page = self.post_login(page, "admin", ADMIN_PW)
            _, menu = self.curl("/menu?JXSID=" + self.logged_in_sid(page))
            self.assertIn(b"app_settings", menu)

    def test_login_never_keeps_the_session_id_it_came_with(self):
        # An id handed to a victim before the login (by a link or a planted
        # cookie) must not become a logged-in session.
        body = self.open_login()
        planted = jxsid(body)
        _, page = self.post_login(body, "admin", ADMIN_PW)
        sid = self.logged_in_sid(page)
        self.assertNotEqual(sid, planted)
        for query in ("/menu?JXSID=" + planted, "/jxset?JXSID=" + planted):
            _, forward = self.curl(query)
            self.assertEqual(form_action(forward), "/login", query)
        _, menu = self.curl("/menu?JXSID=" + sid)
        self.assertIn(b"app_jxset", menu)
        # An id the server never issued gets a fresh session, never adopted.
        forged = "12345678901234567890123456789012"
        body = self.open_login("?JXSID=" + forged)
        _, page = self.post_login(body, "admin", ADMIN_PW)
        sid = self.logged_in_sid(page)
        self.assertNotIn(sid, (forged, jxsid(body)))
        _, forward = self.curl("/menu?JXSID=" + forged)
        self.assertEqual(form_action(forward), "/login")

    def test_return_is_kept_for_an_alias_and_replaced_otherwise(self):
        cases = [("/login", "/login"), ("/menu", "/menu"), ("http://x/", "/menu"), ("//x", "/menu"),
                 ("/nosuchapp", "/menu"), ("/menu\r\nX: y", "/menu"), ("", "/menu")]
        for ret, expected in cases:
            body = self.open_login()
            _, page = self.post_login(body, "admin", ADMIN_PW, ret)
            sid = self.logged_in_sid(page, expected)
            # The navigator forgets the target: the next visit goes to the menu.
            _, again = self.curl("/login?JXSID=" + sid)
            self.assertEqual(form_action(again), "/menu?JXSID=" + sid, ret)

    def test_logged_in_session_on_login_redirects_at_once(self):
        body = self.open_login()
        _, page = self.post_login(body, "admin", ADMIN_PW)
        sid = self.logged_in_sid(page)
        status, page = self.curl("/login?JXSID=" + sid)
        self.assertEqual(status, 200)
        self.assertEqual(form_action(page), "/menu?JXSID=" + sid)
        self.assertNotIn(b'name="pw"', page)

    def test_ajax_posts_to_login_and_menu_get_full_pages(self):
        body = self.open_login()
        sid = jxsid(body)
        ajax = ["-H", "Content-Type: application/iajax", "-d", "ajax_o=timer&ajax_a=1"]
        status, page = self.curl("/login?JXSID=" + sid, *ajax)
        self.assertEqual(status, 200)
        self.assertIn(b'name="pw"', page)
        _, page = self.post_login(body, "admin", ADMIN_PW)
        sid = self.logged_in_sid(page)
        status, page = self.curl("/menu?JXSID=" + sid)
        status, page = self.curl("/menu?JXSID=" + sid, *ajax)
        self.assertEqual(status, 200)
        self.assertIn(b"<html>", page)
        self.assertIn(b'name="app_jxset"', page)

    def headers(self, path):
        import subprocess
        out = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "--max-time", "20", self.url(path)],
                             capture_output=True, timeout=30).stdout.decode("latin-1")
        lines = out.split("\r\n")
        return int(lines[0].split()[1]), [l.lower() for l in lines[1:] if l]

    def test_pages_refuse_foreign_frames_and_resource_directories_are_not_listed(self):
        body = self.open_login()
        _, page = self.post_login(body, "admin", ADMIN_PW)
        sid = self.logged_in_sid(page)
        for path in ("/login", "/menu?JXSID=" + sid, "/menu", "/settings?JXSID=" + sid):
            status, headers = self.headers(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers.count("x-frame-options: sameorigin"), 1, path)
        # Static files are left as they were.
        status, headers = self.headers("/lib/jsfuncs.js")
        self.assertEqual(status, 200)
        self.assertFalse([h for h in headers if h.startswith("x-frame-options")])
        for path in ("/lib/", "/images/"):
            status, _ = self.headers(path)
            self.assertEqual(status, 403, path)

    def test_unknown_session_on_login_gives_new_session_and_invalid_page(self):
        stale = "12345678901234567890123456789012"
        body = self.open_login("?JXSID=" + stale)
        self.assertEqual(hidden(body, "cur_page"), "invalid")
        self.assertNotEqual(jxsid(body), stale)
        self.assertIn(b"Your session has expired", body)


class MissingTextsTest(JxsockWebMixin, ProcessTestCase):
    def test_missing_glossary_texts_stop_the_server_naming_the_file(self):
        self.start_jxsock()
        self.stop(self.proc)
        proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name="nolang",
                          env={"SOCK_LNG": "xx"})
        # An orderly shutdown, and a failed start's status.
        self.assertNotEqual(proc.wait(timeout=60), 0)
        log = self.output("nolang")
        # Both files the glossary needs are named at once, before the start
        # goes on; login and menu would go on without their tables.
        self.assertIn("missing language file: glossary_xx.lng", log)
        self.assertIn("missing help file: pbx_meltra_xx.hlp", log)
        self.assertNotIn("missing language file: login_xx.lng", log)
        self.assertNotIn("smthttp: listening on", log)


class TrackedMemoryTest(JxsockWebMixin, ProcessTestCase):
    """With tracked allocation (-M) a run gives back every block it took:
    the class data built on a first log-in and the first pages stays for
    the process, the rest goes, and the shutdown's check passes."""

    def test_login_pages_and_shutdown_end_clean(self):
        self.start_jxsock(args=("-M",))
        body = WebLoginTest.open_login(self)
        _, page = WebLoginTest.post_login(self, body, "admin", ADMIN_PW)
        sid = WebLoginTest.logged_in_sid(self, page)
        for path in ("/menu", "/jxset", "/settings"):
            status, _ = self.curl(path + "?JXSID=" + sid)
            self.assertEqual(status, 200, path)
        self.assertEqual(self.stop(self.proc), 0, self.output("jxsock")[-4000:])
        self.assertNotIn("Clean-memory assertion failed", self.output("jxsock"))
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "memtrace.lst")))

    def test_sigterm_under_load_ends_clean(self):
        # Pages still on their way to connections that the shutdown ends
        # are given back too.
        self.start_jxsock(args=("-M",))
        body = WebLoginTest.open_login(self)
        _, page = WebLoginTest.post_login(self, body, "admin", ADMIN_PW)
        sid = WebLoginTest.logged_in_sid(self, page)
        answered = []
        stopping = threading.Event()

        def load(path):
            while not stopping.is_set():
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                try:
                    conn.request("GET", path)
                    answered.append(conn.getresponse().status)
                except OSError:
                    pass
                finally:
                    conn.close()

        paths = ["/menu", "/settings", "/jxset", "/login"]
        clients = [threading.Thread(target=load, args=(paths[n % len(paths)] + "?JXSID=" + sid,), daemon=True)
                   for n in range(48)]
        for client in clients:
            client.start()
        try:
            self.assertTrue(wait_for(lambda: len(answered) >= 100, timeout=120), len(answered))
            self.assertEqual(self.stop(self.proc, timeout=60), 0, self.output("jxsock")[-4000:])
        finally:
            stopping.set()
            for client in clients:
                client.join(30)
        self.assertNotIn("Clean-memory assertion failed", self.output("jxsock"))
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "memtrace.lst")))


if __name__ == "__main__":
    main()

"""Configuration application with jxsock, jxmedia and pbxsim: a user who
is not an administrator opening "/jxset" with an empty pool goes to the job
page, which reads the PBX into the session's own pool and posts back;
cancel ends the job failed; every session has a pool of its own; the
administrator downloads the session pool as a pool file, nobody else."""

import re
import time

from jxharness import main
from test_control import Client
from test_pbx_config import DATA_TCP, SETUP_UDP, PbxFixture
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid


class WebJxsetTest(JxsockWebMixin, PbxFixture):
    def start_all(self, *sim_options):
        self.sim = self.start_sim(*sim_options)
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        self.start_jxsock(settings='[path]\n    files = "files"\n[device]\n    interface = "%s"\n' % spec,
                          base=self.base, args=("-S",))
        self.wait_device_ready(1)
        self.cfg = Client(self.base + 81)
        self.addCleanup(self.cfg.close)
        self.assertTrue(self.cfg.ask("cfgadmin:" + ADMIN_PW).startswith("ok "))

    def login(self, user, password):
        _, body = self.curl("/login")
        sid = jxsid(body)
        self.curl("/login?JXSID=" + sid, "-d", "cur_page=" + hidden(body, "cur_page"), "-d",
                  "post_cookie=" + hidden(body, "post_cookie"), "--data-urlencode", "user=" + user,
                  "--data-urlencode", "pw=" + password)
        return sid

    def pool_state(self, sid):
        return self.cfg.ask('get_meta pool="%s" func="x"' % sid)

    def follow_job(self, sid, cancel=False, timeout=60):
        """Follows the job page as the browser would; the last page."""
        deadline = time.monotonic() + timeout
        path = "/job?JXSID=" + sid + ("&cancel=1" if cancel else "")
        while True:
            status, page = self.curl(path)
            self.assertEqual(status, 200)
            if b"auto_submit(" not in page or form_action(page) != "/job":
                return page
            self.assertLess(time.monotonic(), deadline, page)
            path = "/job?JXSID=%s&c=%s" % (sid, hidden(page, "c"))
            time.sleep(0.2)

    def test_user_reads_the_pbx_through_the_job_page(self):
        self.start_all("--fw", "43.1", "--generate", "300")
        anna = self.login("anna", ANNA_PW)
        status, page = self.curl("/jxset?JXSID=" + anna)
        self.assertEqual(status, 200)
        self.assertEqual(form_action(page), "/job?JXSID=" + anna)
        self.assertIn(b"auto_submit(100)", page)
        self.assertIn("pool not in valid state", self.pool_state(anna))

        done = self.follow_job(anna)
        self.assertIn(b"auto_submit(0)", done)
        self.assertEqual(form_action(done), "/jxset?JXSID=" + anna)
        self.assertEqual(hidden(done, "JXSID"), anna)
        self.assertEqual(hidden(done, "return_page"), "@")
        self.assertEqual(hidden(done, "return_rebuild"), "1")
        self.assertTrue(self.pool_state(anna).startswith("ok"), self.pool_state(anna))

        # Posted back: the pool is loaded, no new read.
        status, page = self.curl("/jxset?JXSID=" + anna, "-d", "return_page=@", "-d", "return_rebuild=1")
        self.assertEqual(status, 200)
        self.assertNotIn(b"/job?JXSID", page)
        # return_page and return_rebuild were passed back once.
        status, again = self.curl("/job?JXSID=" + anna)
        self.assertEqual(hidden(again, "return_page"), "")

        # A second session has a pool of its own, still empty.
        other = self.login("anna", ANNA_PW)
        self.curl("/jxset?JXSID=" + other)
        self.assertIn("pool not in valid state", self.pool_state(other))
        self.assertTrue(self.pool_state(anna).startswith("ok"))
        self.assertIn("pool not found", self.pool_state("12345678901234567890123456789012"))

        # The pool holds the access code: only an administrator downloads it.
        query = "/download?JXSID=%s&page=page_pool_save_as&filename=%s&mimetype=application/octet-stream"
        status, _ = self.curl(query % (anna, "pool.jxf"))
        self.assertEqual(status, 404)
        admin = self.login("admin", ADMIN_PW)
        self.curl("/jxset?JXSID=" + admin)
        self.assertIn("pool not in valid state", self.pool_state(admin))  # no read without always-on
        jobs = Client(self.base + 81)
        self.addCleanup(jobs.close)
        self.assertTrue(jobs.ask("jobadmin:" + ADMIN_PW).startswith("ok "))
        final = self.run_job(jobs, 'create num="1" job1="job_cfgpool 0 copy local %s 1 0"' % admin)
        self.assertEqual(final["state"], "5", final)
        status, body = self.curl(query % (admin, "pool.jxf"))
        self.assertEqual(status, 200)
        with open(self.workdir + "/files/pool.jxf", "wb") as f:
            f.write(body)
        # The pool reader loads it: into the other session's empty pool.
        final = self.run_job(jobs, 'create num="1" job1="job_cfgpool 0 load %s \\"pool.jxf\\""' % other)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertTrue(self.pool_state(other).startswith("ok"), self.pool_state(other))
        for bad in ("pool%0d%0a.jxf", "../pool.jxf", ""):
            status, _ = self.curl(query % (admin, bad))
            self.assertEqual(status, 404, bad)
        status, _ = self.curl("/download")
        self.assertEqual(status, 404)

    def test_cancel_ends_the_job_failed(self):
        self.start_all("--fw", "43.1", "--generate", "30000")
        anna = self.login("anna", ANNA_PW)
        self.curl("/jxset?JXSID=" + anna)
        status, first = self.curl("/job?JXSID=" + anna)
        self.assertIn(b"auto_submit(0)", first)  # this request created the job
        self.assertIn(b"do_submit('cancel', '1')", first)
        page = self.follow_job(anna, cancel=True)
        self.assertNotIn(b"auto_submit", page)
        self.assertIn(b"window.location.href='/jxset?JXSID=%s" % anna.encode(), page)
        self.assertIn(b"/images/job_err.gif", page)


if __name__ == "__main__":
    main()
